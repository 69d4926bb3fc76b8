// Stand-ins of the camera-block drivers for the daemon until the real drivers
// come: no serial line, no log, no state. Each command is taken as a block
// that accepts it (0) and each getter reads 0, as the core expects of an idle
// block; ispOrvel_SetDigitalOutClock refuses a code other than 0-2 (-1), as
// the driver does. Tests link the recording fakes (fakes/fake_modules.cpp).
#include "module_services.h"

int ispOrvel_SetDigitalOutClock(int code) { return (code < 0 || code > 2) ? -1 : 0; }
int ispOrvel_SoftReset() { return 0; }
int ispOrvel_Reset(int) { return 0; }
int ispOrvel_SetResolution(int) { return 0; }
int ispOrvel_GetFlipMirror(int* value) {
  if (!value) return -1;
  *value = 0;
  return 0;
}
int ispOrvel_GetFNR(int* value) {
  if (!value) return -1;
  *value = 0;
  return 0;
}
int ispOrvel_SetAperture(int, int) { return 0; }
int ispOrvel_SetFNR(int, int) { return 0; }
int ispOrvel_SetFlipMirror(int, int) { return 0; }
int ispOrvel_SetFocusLimit(int) { return 0; }
int ispOrvel_SetAutoFocus(int) { return 0; }
int ispOrvel_SetDZoom(int) { return 0; }
int ispOrvel_SetAEMode(int, int, int, int, int) { return 0; }
int ispOrvel_SetDSSLimit(int) { return 0; }
int ispOrvel_SetAGCGain(int) { return 0; }
int ispOrvel_SetExposure(int) { return 0; }
int ispOrvel_SetShutter(int) { return 0; }
int ispOrvel_SetBLC(int, int) { return 0; }
int ispOrvel_SetWDR(int) { return 0; }
int ispOrvel_SetWDRLevel(int) { return 0; }
int ispOrvel_SetWhiteBalance(int, int, int) { return 0; }
int ispLG1905_SetIspReset(int) { return 0; }
int ispLG1905_SetBrightness(int) { return 0; }
int ispLG1905_SetSharpness(int) { return 0; }
int ispLG1905_SetDZoomPIP(int) { return 0; }
int ispLG1905_SetStabilizer(int) { return 0; }
int ispLG1905_SetTitle(int, const char*, int, int) { return 0; }
int ispLG1905_SetDEffect(int, int) { return 0; }
int ispLG1905_IrisAdjust() { return 0; }
int ispLG1905_SetDayNight(int, int, int) { return 0; }
int ispLG1905_SetAEMode(int) { return 0; }
int ispLG1905_SetShutterLimit(int) { return 0; }
int ispLG1905_SetWhiteBalance(int, int, int, int) { return 0; }
int ispLG1905_SetBLCMode(int) { return 0; }
int ispLG1905_SetWDR(int) { return 0; }
int ispLG1905_SetBLC(int) { return 0; }
int ispLG1905_SetHSBLC(int) { return 0; }
int ispLG1905_SetAGC(int) { return 0; }
int ispLG1905_SetSensUp(int, int) { return 0; }
int ispLG1905_SetShutterSpeed(int) { return 0; }
int ispLG1905_Set3DDNR(int) { return 0; }
int ispLG1905_SetPrivacyMaskMode(int) { return 0; }
int ispLG1905_SetPrivacyMaskRcpMode(int) { return 0; }
int ispLG1905_SetPrivacyMaskColor(int, int, int, int) { return 0; }
int ispLG1905_Language_Mode(int) { return 0; }
