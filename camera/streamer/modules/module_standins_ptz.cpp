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
int ispFCB_GetFocusAuto(int* on) {
  if (on) *on = 0;
  return 0;
}
int ispFCB_FocusOnePush() { return 0; }
int ispFCB_SetFocusAuto(int) { return 0; }
int ispFCB_SetAFMode(int) { return 0; }
int ispFCB_ZoomTele(int) { return 0; }
int ispFCB_ZoomWide(int) { return 0; }
int ispFCB_ZoomStop() { return 0; }
int ispFCB_FocusFar(int) { return 0; }
int ispFCB_FocusNear(int) { return 0; }
int ispFCB_FocusStop() { return 0; }
int ispFCB_IrisUp() { return 0; }
int ispFCB_IrisDown() { return 0; }
int ispFCB_GetZoomPosition() { return 0; }
int ispFCB_SetZoomPosition(int) { return 0; }
int ispFCB_GetZoomLevel(int* position) {
  if (position) *position = 0;
  return 1;
}
int ispFCB_ShowZoomLevel(int) { return 0; }
int ispFCB_ShowZoomPosition(int) { return 0; }
int ispFCB_GetGpio0() { return 0; }
int ispFCB_GetGpio66() { return 0; }
int ispFCB_SetOsdString(int, const char*) { return 0; }
int ispFCB_SetTitlePosition(int, int, int, int) { return 0; }
int ispFCB_ClearTitleLines(int, int) { return 0; }
int ispZKR_GetAFMode(int* mode) {
  if (mode) *mode = 0;
  return 0;
}
int ispZKR_ZoomTele(int) { return 0; }
int ispZKR_ZoomWide(int) { return 0; }
int ispZKR_ZoomStop() { return 0; }
int ispZKR_FocusFar(int) { return 0; }
int ispZKR_FocusNear(int) { return 0; }
int ispZKR_FocusStop() { return 0; }
int ispZKR_GetAEMode(int* mode) {
  if (mode) *mode = 0;
  return 0;
}
int ispZKR_IrisUp() { return 0; }
int ispZKR_IrisDown() { return 0; }
int ispZKR_ReFocus() { return 0; }
int ispZKR_GetZoomPosition() { return 0; }
int ispZKR_SetZoomPosition(int) { return 0; }
int ispZKR_GetZoomLevel(int* position) {
  if (position) *position = 0;
  return 1;
}
int ispZKR_ShowZoomLevel(int) { return 0; }
int ispZKR_GetICRStatus(int* status) {
  if (status) *status = 0;
  return 0;
}
int ispZKR_GetGpio66() { return 0; }
