// Hand-over of the process's setting and model to the codec command layer.
#pragma once

struct GlobalSetting;
struct ModelParam;

void ExtApi_SetSettingPointer(GlobalSetting* setting);
void ExtApi_SetModel(const ModelParam* model);
