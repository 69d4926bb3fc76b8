// Hooks of the codec command layer and the live RTSP server that the process
// frame calls; they keep the pointers until those modules land.
#include "codec_setup.h"

namespace {
GlobalSetting* g_extapiSetting;
const ModelParam* g_extapiModel;
GlobalSetting* g_rtspSetting;
}  // namespace

void ExtApi_SetSettingPointer(GlobalSetting* setting) { g_extapiSetting = setting; }
void ExtApi_SetModel(const ModelParam* model) { g_extapiModel = model; }
void RTSPServerPortingSetSetting(GlobalSetting* setting) { g_rtspSetting = setting; }
