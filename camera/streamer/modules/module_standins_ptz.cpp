// Stand-ins of the driver operations the PTZ thread calls, for the daemon
// until the drivers come: each command is taken (0), each getter reads 0
// (a level or ratio of 1, a zoom position of 0), the day/night state reads
// day. No line, no log, no state.
#include "module_services.h"

int ispOrvel_GetZoomRatio(int* position) {
  if (position) *position = 0;
  return 1;
}
int ispOrvel_GetDayNightState() { return 0; }
int ispOrvel_SetIrLines(int) { return 0; }
int ispOrvel_SetDayNight(int, int, int) { return 0; }
int ispOrvel_ZoomIn() { return 0; }
int ispOrvel_ZoomOut() { return 0; }
int ispOrvel_ZoomStop() { return 0; }
int ispOrvel_GetAutoFocus(int* on) {
  if (on) *on = 0;
  return 0;
}
int ispOrvel_FocusFar() { return 0; }
int ispOrvel_FocusNear() { return 0; }
int ispOrvel_FocusStop() { return 0; }
int ispOrvel_ExposureUp() { return 0; }
int ispOrvel_ExposureDown() { return 0; }
int ispOrvel_SavePreset(int) { return 0; }
int ispOrvel_GotoPreset(int) { return 0; }
int ispOrvel_GetGpio66() { return 0; }
int ispOrvel_Init() { return 0; }
int ispLG1905_Init() { return 1; }
int ispLG1905_OsdKey(int, int) { return 0; }
