// Stand-ins of the setting groups, lens actions, supervision, dome OSD and
// setup menu (ptz_thread.h) until their code is merged; weak, doing nothing.
#include "ptz_thread.h"

#define PTZ_STANDIN __attribute__((weak))

PTZ_STANDIN int streamerPTZ_HandleGroup(uint32_t, uint32_t, const uint8_t*) { return 0; }
PTZ_STANDIN int streamerPTZ_SetDomeDayNight(int) { return 0; }
PTZ_STANDIN void streamerPTZ_LensBuiltinRequest(int, int) {}
PTZ_STANDIN void streamerPTZ_LensOnvifRecord(int, int) {}
PTZ_STANDIN void streamerPTZ_LensCommand(uint32_t) {}
PTZ_STANDIN void streamerPTZ_LensEventPreset(uint32_t) {}
PTZ_STANDIN int streamerPTZ_ZoomOrvel(int) { return 0; }
PTZ_STANDIN void streamerPTZ_PresetPosition(int, int) {}
PTZ_STANDIN void streamerPTZ_Periodic(int) {}
PTZ_STANDIN void streamerPTZ_ResetClocks() {}
PTZ_STANDIN int streamerPTZ_RefreshDomeInfo(int) { return 0; }
PTZ_STANDIN int streamerPTZ_CameraSetupMenu(int, uint32_t*, char*, int32_t*) { return 0; }
