// Stand-ins of the camera-block drivers for the daemon until the real drivers
// come: no serial line, no log, no state. Each command is taken as a block
// that accepts it (0) and each getter reads 0, as the core expects of an idle
// block. The dome and LG1905 drivers are real (orvel_*.cpp, lg1905_*.cpp).
// Tests link the recording fakes (fakes/fake_modules.cpp).
#include "module_services.h"

// Lets the daemon link and run its camera control paths with the ispFCB and ispZKR functions
// answered by constants, so calls never reach a device. The functions are independent: nothing is
// stored, no call must come before another, and a set is not seen by a later get. Pointer getters
// write their 0 through the argument and return a status, while ispFCB_GetModelCode and
// ispFCB_GetICR return the reading itself. Parameter lists must match the declarations exactly,
// because C++ would take a differing list as a new overload and leave the declared function
// undefined at link time.
int ispFCB_Init() { return 0; }
int ispFCB_GetModelCode() { return 0; }
// The return value is the status and the mode goes out through the pointer. A null pointer gives
// -1 with nothing written, the one failure these getters have.
int ispFCB_GetMonitorMode(int* mode) {
  if (!mode) return -1;
  *mode = 0;
  return 0;
}
// Both arguments are unnamed and dropped: after ispFCB_SetMonitorMode(5, 1), ispFCB_GetMonitorMode
// still gives 0.
int ispFCB_SetMonitorMode(int, int) { return 0; }
int ispFCB_GetSyncMode(int* mode) {
  if (!mode) return -1;
  *mode = 0;
  return 0;
}
int ispFCB_SetSyncMode(int) { return 0; }
int ispFCB_GetProtectAF(int* flag) {
  if (!flag) return -1;
  *flag = 0;
  return 0;
}
int ispFCB_SetProtectAF(int) { return 0; }
int ispFCB_EnterAdjustMode() { return 0; }
int ispFCB_ReleaseAdjustProtect() { return 0; }
int ispFCB_SetAFModeAdjustData(int) { return 0; }
int ispFCB_GetAFModeAdjustData(int* value) {
  if (!value) return -1;
  *value = 0;
  return 0;
}
int ispFCB_SetPanTiltAngle(int, int) { return 0; }
int ispFCB_Initialize(int) { return 0; }
int ispFCB_GetAEMode(int* mode) {
  if (!mode) return -1;
  *mode = 0;
  return 0;
}
// Values are not range-checked here or in the setters that follow, so a 0 from them says nothing
// about whether a setting is valid.
int ispFCB_SetAEMode(int) { return 0; }
int ispFCB_SetAEResponse(int) { return 0; }
int ispFCB_SetGainLimit(int) { return 0; }
int ispFCB_SetAutoSlowShutter(int) { return 0; }
int ispFCB_SetSpotAE(int) { return 0; }
int ispFCB_SetSpotAEPosition(int, int) { return 0; }
int ispFCB_SetBackLight(int) { return 0; }
int ispFCB_SetShutter(int) { return 0; }
int ispFCB_SetIris(int) { return 0; }
int ispFCB_SetGain(int) { return 0; }
int ispFCB_SetBright(int) { return 0; }
int ispFCB_SetWDMode(int) { return 0; }
int ispFCB_SetWhiteBalance(int) { return 0; }
int ispFCB_SetRGain(int) { return 0; }
int ispFCB_SetBGain(int) { return 0; }
int ispFCB_SetExpCompOnOff(int) { return 0; }
int ispFCB_SetExpComp(int) { return 0; }
int ispFCB_SetAperture(int) { return 0; }
int ispFCB_SetColorGain(int) { return 0; }
int ispFCB_SetHighResolution(int) { return 0; }
int ispFCB_SetHighSensitivity(int) { return 0; }
int ispFCB_SetGamma(int) { return 0; }
int ispFCB_SetPictureEffect(int) { return 0; }
int ispFCB_SetChromaSuppress(int) { return 0; }
int ispFCB_SetMirror(int) { return 0; }
int ispFCB_SetPictureFlip(int) { return 0; }
int ispFCB_SetNoiseReduction(int) { return 0; }
int ispFCB_SetDZoom(int) { return 0; }
int ispFCB_SetAFSensitivity(int) { return 0; }
// Gives 0 whatever ispFCB_SetPictureEffect was last called with; a caller that compares the two
// sees a match only for 0.
int ispFCB_GetPictureEffect(int* value) {
  if (!value) return -1;
  *value = 0;
  return 0;
}
int ispFCB_GetGamma(int* value) {
  if (!value) return -1;
  *value = 0;
  return 0;
}
int ispFCB_SetFocusModeModel3(int, int, int, int) { return 0; }
int ispFCB_SetFocusModeModel4(int, int, int, int) { return 0; }
// Takes no pointer: the 0 is the state itself, so this form has no separate error result.
int ispFCB_GetICR() { return 0; }
int ispFCB_SetICR(int) { return 0; }
int ispFCB_SetAutoICR(int) { return 0; }
int ispFCB_SetAutoICRLevel(int) { return 0; }
int ispFCB_SetIRMode(int) { return 0; }
int ispFCB_SetIRCorrection(int) { return 0; }
int ispZKR_Init() { return 0; }
int ispZKR_GetMonitorMode(int* mode) {
  if (!mode) return -1;
  *mode = 0;
  return 0;
}
// Takes one argument where ispFCB_SetMonitorMode takes two, so calls for the two blocks cannot be
// swapped by changing the prefix alone.
int ispZKR_SetMonitorMode(int) { return 0; }
int ispZKR_GetCVBSMode(int* mode) {
  if (!mode) return -1;
  *mode = 0;
  return 0;
}
int ispZKR_SetCVBSMode(int) { return 0; }
int ispZKR_SetLensShading(int) { return 0; }
int ispZKR_LensInitialize() { return 0; }
int ispZKR_SetAEMode(int) { return 0; }
int ispZKR_SetGain(int) { return 0; }
int ispZKR_SetDSS(int) { return 0; }
int ispZKR_SetIris(int) { return 0; }
int ispZKR_SetShutter(int) { return 0; }
int ispZKR_SetBLC(int) { return 0; }
int ispZKR_SetBLCArea(int, int, int, int) { return 0; }
int ispZKR_SetWDR(int) { return 0; }
int ispZKR_SetWDRGainWeight(int, int) { return 0; }
int ispZKR_SetDWDR(int) { return 0; }
int ispZKR_SetWhiteBalance(int) { return 0; }
int ispZKR_SetRGain(int) { return 0; }
int ispZKR_SetBGain(int) { return 0; }
int ispZKR_SetWBColorTemp(int) { return 0; }
int ispZKR_SetBrightness(int) { return 0; }
int ispZKR_SetAperture(int) { return 0; }
int ispZKR_SetColorGain(int) { return 0; }
int ispZKR_SetGamma(int) { return 0; }
int ispZKR_SetDefog(int) { return 0; }
int ispZKR_SetFlip(int) { return 0; }
int ispZKR_SetMirror(int) { return 0; }
int ispZKR_SetDNRLevel(int) { return 0; }
int ispZKR_SetHighLightMask(int) { return 0; }
int ispZKR_SetHighLightMaskArea(int, int, int, int) { return 0; }
int ispZKR_SetAFMode(int) { return 0; }
int ispZKR_SetFocusNearLimit(int) { return 0; }
int ispZKR_SetDZoomMode(int) { return 0; }
int ispZKR_SetDayNightMode(int) { return 0; }
int ispZKR_SetDayNightAuto(int, int, int, int) { return 0; }
int ispZKR_SetIRMode(int) { return 0; }
// Five integers here against four in ispZKR_SetBLCArea and ispZKR_SetHighLightMaskArea.
int ispZKR_SetMaskArea(int, int, int, int, int) { return 0; }
int ispZKR_SetMaskColor(int, int) { return 0; }
int ispZKR_SetMaskUse(int, int) { return 0; }
int ispZKR_SetMaskDisplay(int) { return 0; }
int ispZKR_SetMaskOff() { return 0; }
