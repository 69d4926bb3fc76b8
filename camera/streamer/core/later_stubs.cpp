// Hooks of the codec command layer that the process frame calls; they keep
// the pointers until that layer lands.
#include "codec_setup.h"

namespace {
GlobalSetting* g_extapiSetting;
const ModelParam* g_extapiModel;
}  // namespace

void ExtApi_SetSettingPointer(GlobalSetting* setting) { g_extapiSetting = setting; }
void ExtApi_SetModel(const ModelParam* model) { g_extapiModel = model; }
