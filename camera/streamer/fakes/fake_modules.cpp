// Recording fakes of the camera-block drivers (see fake_log.h).
// Replaced by the real drivers; keep this file apart so it can go.
//
// Defaults: every getter writes 0 into its out-parameter (fake_set_out to
// change); ispFCB_GetModelCode and ispFCB_GetICR return their scripted result
// (0 unless set). ispOrvel_SetDigitalOutClock refuses codes other than 0-2
// with -1, as the driver does.
//
// Lock marking (off by default): a test that installs a probe with
// fake_modules_SetLockProbe gets " [lock]" after every module and dome-line
// call made while the probe reports the camera-module lock held.
#include <atomic>

#include "module_services.h"

#include "fake_log.h"

namespace {
// Turns a driver call into a log line and a scripted answer, so that a test can check which calls
// were made, in what order and under which lock. The named functions hand their arguments to
// fake_call_marked, which builds the line, asks the probe whether to mark it, appends it to the
// shared log and looks up the result. Functions with an out-pointer go through fake_get, which
// adds the scripted value. No setter stores its arguments anywhere but in the log, so it does not
// change what a getter reports.
std::atomic<int (*)()> g_lockProbe{nullptr};
}  // namespace

// Null turns marking off again. Lines already logged keep the form they had, and fake_reset() does
// not remove the probe, so a test that installs one has to clear it itself.
void fake_modules_SetLockProbe(int (*probe)()) { g_lockProbe.store(probe); }

// Loads the pointer once, so the null test and the call use the same probe even if another thread
// replaces it in between. It has external linkage, unlike the helpers below, so fakes in another
// source file can mark their lines by the same rule.
bool fake_modules_LockMarked() {
  int (*probe)() = g_lockProbe.load();
  return probe && probe() != 0;
}

namespace {

// Does the work of fake_call, but holds the line back until the mark is decided, because a stored
// line cannot be extended. With a probe that returns 1, ispFCB_SetGain(5) is logged as
// "ispFCB_SetGain(5) [lock]"; with none, or with one that returns 0, the suffix is absent.
template <class... Args>
int fake_call_marked(const char* name, const Args&... args) {
  std::string line = fake_line(name, args...);
  // The probe runs before fake_append takes the log's mutex, so a probe that uses the log itself
  // does not deadlock.
  if (fake_modules_LockMarked()) line += " [lock]";
  fake_append(std::move(line));
  // The lookup uses the bare name, so a marked call finds the same scripted result as an unmarked
  // one.
  return fake_result(name);
}

// Getter: logs the call, writes the scripted value on success.
int fake_get(const char* name, int* out) {
  // The call is logged before the pointer is checked, so a getter called with null still leaves a
  // line, such as "ispFCB_GetGamma()".
  int rc = fake_call_marked(name);
  // A null pointer gives -1 whatever result was scripted.
  if (!out) return -1;
  // With a non-zero scripted result the caller's variable is left untouched, so a test of a failed
  // read sees the value the caller had put there.
  if (rc == 0) *out = fake_out(name, 0);
  return rc;
}

}  // namespace

int ispOrvel_SetDigitalOutClock(int code) {
  // Logged before the range test, so a refused code shows up too: 3 leaves
  // "ispOrvel_SetDigitalOutClock(3)" and returns -1 even when the scripted result is 0. Codes 0 to
  // 2 return the scripted result.
  int rc = fake_call_marked("ispOrvel_SetDigitalOutClock", code);
  return (code < 0 || code > 2) ? -1 : rc;
}
int ispOrvel_SoftReset() { return fake_call_marked("ispOrvel_SoftReset"); }
int ispOrvel_Reset(int video_standard) { return fake_call_marked("ispOrvel_Reset", video_standard); }
// There is no range test here or in the setters that follow: an unusual value is logged as given
// and the scripted result is returned.
int ispOrvel_SetResolution(int resolution) { return fake_call_marked("ispOrvel_SetResolution", resolution); }
int ispOrvel_GetFlipMirror(int* value) { return fake_get("ispOrvel_GetFlipMirror", value); }
int ispOrvel_GetFNR(int* value) { return fake_get("ispOrvel_GetFNR", value); }
int ispOrvel_SetAperture(int auto_flag, int level) {
  return fake_call_marked("ispOrvel_SetAperture", auto_flag, level);
}
int ispOrvel_SetFNR(int mode, int level) { return fake_call_marked("ispOrvel_SetFNR", mode, level); }
int ispOrvel_SetFlipMirror(int flip, int mirror) { return fake_call_marked("ispOrvel_SetFlipMirror", flip, mirror); }
int ispOrvel_SetFocusLimit(int near_limit) { return fake_call_marked("ispOrvel_SetFocusLimit", near_limit); }
int ispOrvel_SetAutoFocus(int on) { return fake_call_marked("ispOrvel_SetAutoFocus", on); }
int ispOrvel_SetDZoom(int value) { return fake_call_marked("ispOrvel_SetDZoom", value); }
// Five plain integers are easy to swap at the call, and the log keeps them in parameter order:
// mode 1, slow shutter off, day/night 2 at level 5 and IR 0 read "ispOrvel_SetAEMode(1,0,2,5,0)".
int ispOrvel_SetAEMode(int ae_mode, int dss_on, int daynight_mode, int daynight_level, int ir_mode) {
  return fake_call_marked("ispOrvel_SetAEMode", ae_mode, dss_on, daynight_mode, daynight_level, ir_mode);
}
int ispOrvel_SetDSSLimit(int limit) { return fake_call_marked("ispOrvel_SetDSSLimit", limit); }
int ispOrvel_SetAGCGain(int gain) { return fake_call_marked("ispOrvel_SetAGCGain", gain); }
int ispOrvel_SetExposure(int level) { return fake_call_marked("ispOrvel_SetExposure", level); }
int ispOrvel_SetShutter(int speed) { return fake_call_marked("ispOrvel_SetShutter", speed); }
int ispOrvel_SetBLC(int on, int level) { return fake_call_marked("ispOrvel_SetBLC", on, level); }
int ispOrvel_SetWDR(int on) { return fake_call_marked("ispOrvel_SetWDR", on); }
int ispOrvel_SetWDRLevel(int level) { return fake_call_marked("ispOrvel_SetWDRLevel", level); }
int ispOrvel_SetWhiteBalance(int mode, int r_gain, int b_gain) {
  return fake_call_marked("ispOrvel_SetWhiteBalance", mode, r_gain, b_gain);
}
int ispLG1905_SetIspReset(int which) { return fake_call_marked("ispLG1905_SetIspReset", which); }
int ispLG1905_SetBrightness(int value) { return fake_call_marked("ispLG1905_SetBrightness", value); }
int ispLG1905_SetSharpness(int value) { return fake_call_marked("ispLG1905_SetSharpness", value); }
int ispLG1905_SetDZoomPIP(int mode) { return fake_call_marked("ispLG1905_SetDZoomPIP", mode); }
int ispLG1905_SetStabilizer(int on) { return fake_call_marked("ispLG1905_SetStabilizer", on); }
// At most 21 bytes of the title are read, fewer if a NUL comes first, so the text need not be
// terminated within that length. Title "A" switched on at 2,3 is logged as
// ispLG1905_SetTitle(1,"A",2,3). A null title prints as "", the same as an empty one.
int ispLG1905_SetTitle(int on, const char* title, int x, int y) {
  return fake_call_marked("ispLG1905_SetTitle", on, FakeText{title, 21}, x, y);
}
int ispLG1905_SetDEffect(int selector, int value) { return fake_call_marked("ispLG1905_SetDEffect", selector, value); }
int ispLG1905_IrisAdjust() { return fake_call_marked("ispLG1905_IrisAdjust"); }
int ispLG1905_SetDayNight(int mode, int level, int dwell) {
  return fake_call_marked("ispLG1905_SetDayNight", mode, level, dwell);
}
int ispLG1905_SetAEMode(int mode) { return fake_call_marked("ispLG1905_SetAEMode", mode); }
int ispLG1905_SetShutterLimit(int limit) { return fake_call_marked("ispLG1905_SetShutterLimit", limit); }
// The argument named zero is logged like the others and not checked, so a test can see what the
// caller really passed.
int ispLG1905_SetWhiteBalance(int mode, int zero, int r_gain, int b_gain) {
  return fake_call_marked("ispLG1905_SetWhiteBalance", mode, zero, r_gain, b_gain);
}
int ispLG1905_SetBLCMode(int mode) { return fake_call_marked("ispLG1905_SetBLCMode", mode); }
int ispLG1905_SetWDR(int level) { return fake_call_marked("ispLG1905_SetWDR", level); }
int ispLG1905_SetBLC(int level) { return fake_call_marked("ispLG1905_SetBLC", level); }
int ispLG1905_SetHSBLC(int level) { return fake_call_marked("ispLG1905_SetHSBLC", level); }
int ispLG1905_SetAGC(int mode) { return fake_call_marked("ispLG1905_SetAGC", mode); }
int ispLG1905_SetSensUp(int mode, int level) { return fake_call_marked("ispLG1905_SetSensUp", mode, level); }
int ispLG1905_SetShutterSpeed(int index) { return fake_call_marked("ispLG1905_SetShutterSpeed", index); }
int ispLG1905_Set3DDNR(int level) { return fake_call_marked("ispLG1905_Set3DDNR", level); }
int ispLG1905_SetPrivacyMaskMode(int mode) { return fake_call_marked("ispLG1905_SetPrivacyMaskMode", mode); }
int ispLG1905_SetPrivacyMaskRcpMode(int mode) { return fake_call_marked("ispLG1905_SetPrivacyMaskRcpMode", mode); }
// The colour parts are integers and therefore appear in decimal, not in the hex used for byte
// buffers: 255, 0, 16 with transparency 1 end the line as "(255,0,16,1)".
int ispLG1905_SetPrivacyMaskColor(int r, int g, int b, int transparency) {
  return fake_call_marked("ispLG1905_SetPrivacyMaskColor", r, g, b, transparency);
}
int ispLG1905_Language_Mode(int code) { return fake_call_marked("ispLG1905_Language_Mode", code); }
int ispFCB_Init() { return fake_call_marked("ispFCB_Init"); }
// The code is the return value, so it is scripted with fake_set_result; a value given to
// fake_set_out under this name is never read.
int ispFCB_GetModelCode() { return fake_call_marked("ispFCB_GetModelCode"); }
// Reports the scripted mode, not the one last passed to ispFCB_SetMonitorMode. A caller that reads
// the mode back after setting it sees 0 until the test scripts the new value.
int ispFCB_GetMonitorMode(int* mode) { return fake_get("ispFCB_GetMonitorMode", mode); }
int ispFCB_SetMonitorMode(int model_number, int mode) {
  return fake_call_marked("ispFCB_SetMonitorMode", model_number, mode);
}
int ispFCB_GetSyncMode(int* mode) { return fake_get("ispFCB_GetSyncMode", mode); }
int ispFCB_SetSyncMode(int mode) { return fake_call_marked("ispFCB_SetSyncMode", mode); }
int ispFCB_GetProtectAF(int* flag) { return fake_get("ispFCB_GetProtectAF", flag); }
int ispFCB_SetProtectAF(int flag) { return fake_call_marked("ispFCB_SetProtectAF", flag); }
int ispFCB_EnterAdjustMode() { return fake_call_marked("ispFCB_EnterAdjustMode"); }
int ispFCB_ReleaseAdjustProtect() { return fake_call_marked("ispFCB_ReleaseAdjustProtect"); }
// The setter and getter of this value have separate names and so separate scripts: failing the
// write leaves the read working, and the reverse.
int ispFCB_SetAFModeAdjustData(int value) { return fake_call_marked("ispFCB_SetAFModeAdjustData", value); }
int ispFCB_GetAFModeAdjustData(int* value) { return fake_get("ispFCB_GetAFModeAdjustData", value); }
// Negative angles keep their sign, so pan -5 and tilt 10 are logged as
// "ispFCB_SetPanTiltAngle(-5,10)".
int ispFCB_SetPanTiltAngle(int pan, int tilt) { return fake_call_marked("ispFCB_SetPanTiltAngle", pan, tilt); }
// Names are matched whole, so a result scripted for ispFCB_Init does not apply here.
int ispFCB_Initialize(int what) { return fake_call_marked("ispFCB_Initialize", what); }
int ispFCB_GetAEMode(int* mode) { return fake_get("ispFCB_GetAEMode", mode); }
int ispFCB_SetAEMode(int code) { return fake_call_marked("ispFCB_SetAEMode", code); }
int ispFCB_SetAEResponse(int value) { return fake_call_marked("ispFCB_SetAEResponse", value); }
int ispFCB_SetGainLimit(int value) { return fake_call_marked("ispFCB_SetGainLimit", value); }
// Switches are ints in the log as well, so on appears as 1 and off as 0, and another number would
// appear unchanged.
int ispFCB_SetAutoSlowShutter(int on) { return fake_call_marked("ispFCB_SetAutoSlowShutter", on); }
int ispFCB_SetSpotAE(int on) { return fake_call_marked("ispFCB_SetSpotAE", on); }
int ispFCB_SetSpotAEPosition(int x, int y) { return fake_call_marked("ispFCB_SetSpotAEPosition", x, y); }
int ispFCB_SetBackLight(int on) { return fake_call_marked("ispFCB_SetBackLight", on); }
int ispFCB_SetShutter(int value) { return fake_call_marked("ispFCB_SetShutter", value); }
int ispFCB_SetIris(int value) { return fake_call_marked("ispFCB_SetIris", value); }
int ispFCB_SetGain(int value) { return fake_call_marked("ispFCB_SetGain", value); }
int ispFCB_SetBright(int value) { return fake_call_marked("ispFCB_SetBright", value); }
int ispFCB_SetWDMode(int mode) { return fake_call_marked("ispFCB_SetWDMode", mode); }
int ispFCB_SetWhiteBalance(int mode) { return fake_call_marked("ispFCB_SetWhiteBalance", mode); }
int ispFCB_SetRGain(int value) { return fake_call_marked("ispFCB_SetRGain", value); }
int ispFCB_SetBGain(int value) { return fake_call_marked("ispFCB_SetBGain", value); }
int ispFCB_SetExpCompOnOff(int on) { return fake_call_marked("ispFCB_SetExpCompOnOff", on); }
int ispFCB_SetExpComp(int value) { return fake_call_marked("ispFCB_SetExpComp", value); }
int ispFCB_SetAperture(int value) { return fake_call_marked("ispFCB_SetAperture", value); }
int ispFCB_SetColorGain(int value) { return fake_call_marked("ispFCB_SetColorGain", value); }
int ispFCB_SetHighResolution(int on) { return fake_call_marked("ispFCB_SetHighResolution", on); }
int ispFCB_SetHighSensitivity(int on) { return fake_call_marked("ispFCB_SetHighSensitivity", on); }
int ispFCB_SetGamma(int value) { return fake_call_marked("ispFCB_SetGamma", value); }
int ispFCB_SetPictureEffect(int value) { return fake_call_marked("ispFCB_SetPictureEffect", value); }
int ispFCB_SetChromaSuppress(int value) { return fake_call_marked("ispFCB_SetChromaSuppress", value); }
int ispFCB_SetMirror(int on) { return fake_call_marked("ispFCB_SetMirror", on); }
int ispFCB_SetPictureFlip(int on) { return fake_call_marked("ispFCB_SetPictureFlip", on); }
int ispFCB_SetNoiseReduction(int level) { return fake_call_marked("ispFCB_SetNoiseReduction", level); }
int ispFCB_SetDZoom(int on) { return fake_call_marked("ispFCB_SetDZoom", on); }
int ispFCB_SetAFSensitivity(int value) { return fake_call_marked("ispFCB_SetAFSensitivity", value); }
int ispFCB_GetPictureEffect(int* value) { return fake_get("ispFCB_GetPictureEffect", value); }
int ispFCB_GetGamma(int* value) { return fake_get("ispFCB_GetGamma", value); }
// Takes the same four arguments as the Model4 form below. The two differ in the logged name, which
// is how a test tells which one the caller chose for its module.
int ispFCB_SetFocusModeModel3(int focus_mode, int near_limit, int active_time, int interval) {
  return fake_call_marked("ispFCB_SetFocusModeModel3", focus_mode, near_limit, active_time, interval);
}
int ispFCB_SetFocusModeModel4(int focus_mode, int near_limit, int active_time, int interval) {
  return fake_call_marked("ispFCB_SetFocusModeModel4", focus_mode, near_limit, active_time, interval);
}
// Like ispFCB_GetModelCode, this answers through its return value, so a scripted -1 reaches the
// caller as the reading itself.
int ispFCB_GetICR() { return fake_call_marked("ispFCB_GetICR"); }
int ispFCB_SetICR(int on) { return fake_call_marked("ispFCB_SetICR", on); }
int ispFCB_SetAutoICR(int on) { return fake_call_marked("ispFCB_SetAutoICR", on); }
int ispFCB_SetAutoICRLevel(int level) { return fake_call_marked("ispFCB_SetAutoICRLevel", level); }
int ispFCB_SetIRMode(int mode) { return fake_call_marked("ispFCB_SetIRMode", mode); }
int ispFCB_SetIRCorrection(int mode) { return fake_call_marked("ispFCB_SetIRCorrection", mode); }
int ispZKR_Init() { return fake_call_marked("ispZKR_Init"); }
int ispZKR_GetMonitorMode(int* mode) { return fake_get("ispZKR_GetMonitorMode", mode); }
int ispZKR_SetMonitorMode(int mode) { return fake_call_marked("ispZKR_SetMonitorMode", mode); }
// On a scripted failure the caller's variable keeps its old value, and this getter is scripted
// apart from ispZKR_GetMonitorMode, so one of the two reads can fail alone.
int ispZKR_GetCVBSMode(int* mode) { return fake_get("ispZKR_GetCVBSMode", mode); }
int ispZKR_SetCVBSMode(int mode) { return fake_call_marked("ispZKR_SetCVBSMode", mode); }
int ispZKR_SetLensShading(int on) { return fake_call_marked("ispZKR_SetLensShading", on); }
int ispZKR_LensInitialize() { return fake_call_marked("ispZKR_LensInitialize"); }
int ispZKR_SetAEMode(int code) { return fake_call_marked("ispZKR_SetAEMode", code); }
// The module prefix is part of the key: a result scripted for ispFCB_SetGain has no effect on this
// call.
int ispZKR_SetGain(int value) { return fake_call_marked("ispZKR_SetGain", value); }
int ispZKR_SetDSS(int level) { return fake_call_marked("ispZKR_SetDSS", level); }
int ispZKR_SetIris(int value) { return fake_call_marked("ispZKR_SetIris", value); }
int ispZKR_SetShutter(int value) { return fake_call_marked("ispZKR_SetShutter", value); }
int ispZKR_SetBLC(int on) { return fake_call_marked("ispZKR_SetBLC", on); }
// Position comes before size in the log, so an area at 10,20 of 30 by 40 reads
// "ispZKR_SetBLCArea(10,20,30,40)".
int ispZKR_SetBLCArea(int x, int y, int width, int height) {
  return fake_call_marked("ispZKR_SetBLCArea", x, y, width, height);
}
int ispZKR_SetWDR(int on) { return fake_call_marked("ispZKR_SetWDR", on); }
int ispZKR_SetWDRGainWeight(int gain, int weight) { return fake_call_marked("ispZKR_SetWDRGainWeight", gain, weight); }
int ispZKR_SetDWDR(int on) { return fake_call_marked("ispZKR_SetDWDR", on); }
int ispZKR_SetWhiteBalance(int mode) { return fake_call_marked("ispZKR_SetWhiteBalance", mode); }
int ispZKR_SetRGain(int value) { return fake_call_marked("ispZKR_SetRGain", value); }
int ispZKR_SetBGain(int value) { return fake_call_marked("ispZKR_SetBGain", value); }
int ispZKR_SetWBColorTemp(int value) { return fake_call_marked("ispZKR_SetWBColorTemp", value); }
int ispZKR_SetBrightness(int value) { return fake_call_marked("ispZKR_SetBrightness", value); }
int ispZKR_SetAperture(int value) { return fake_call_marked("ispZKR_SetAperture", value); }
int ispZKR_SetColorGain(int value) { return fake_call_marked("ispZKR_SetColorGain", value); }
int ispZKR_SetGamma(int value) { return fake_call_marked("ispZKR_SetGamma", value); }
int ispZKR_SetDefog(int value) { return fake_call_marked("ispZKR_SetDefog", value); }
int ispZKR_SetFlip(int value) { return fake_call_marked("ispZKR_SetFlip", value); }
int ispZKR_SetMirror(int value) { return fake_call_marked("ispZKR_SetMirror", value); }
int ispZKR_SetDNRLevel(int value) { return fake_call_marked("ispZKR_SetDNRLevel", value); }
int ispZKR_SetHighLightMask(int value) { return fake_call_marked("ispZKR_SetHighLightMask", value); }
// The three values after level are logged in parameter order without any check.
int ispZKR_SetHighLightMaskParam(int level, int a, int b, int c) {
  return fake_call_marked("ispZKR_SetHighLightMaskParam", level, a, b, c);
}
int ispZKR_SetAFMode(int mode) { return fake_call_marked("ispZKR_SetAFMode", mode); }
int ispZKR_SetFocusNearLimit(int value) { return fake_call_marked("ispZKR_SetFocusNearLimit", value); }
int ispZKR_SetDZoomMode(int on) { return fake_call_marked("ispZKR_SetDZoomMode", on); }
int ispZKR_SetDayNightMode(int mode) { return fake_call_marked("ispZKR_SetDayNightMode", mode); }
// The day-to-night level is logged before the night-to-day level, so swapped thresholds show up:
// mode 2 with 30, 50 and delay 5 reads "ispZKR_SetDayNightAuto(2,30,50,5)".
int ispZKR_SetDayNightAuto(int mode, int day_to_night_level, int night_to_day_level, int delay) {
  return fake_call_marked("ispZKR_SetDayNightAuto", mode, day_to_night_level, night_to_day_level, delay);
}
int ispZKR_SetIRMode(int mode) { return fake_call_marked("ispZKR_SetIRMode", mode); }
// The mask id leads here and in the colour and use calls below, so the lines of one mask can be
// matched by their first argument. The id is not checked, and no mask state is kept between these
// calls.
int ispZKR_SetMaskArea(int mask_id, int left, int top, int width, int height) {
  return fake_call_marked("ispZKR_SetMaskArea", mask_id, left, top, width, height);
}
int ispZKR_SetMaskColor(int mask_id, int colour_flag) {
  return fake_call_marked("ispZKR_SetMaskColor", mask_id, colour_flag);
}
int ispZKR_SetMaskUse(int mask_id, int on) { return fake_call_marked("ispZKR_SetMaskUse", mask_id, on); }
// Has no mask id, unlike ispZKR_SetMaskUse; its single argument is the switch.
int ispZKR_SetMaskDisplay(int on) { return fake_call_marked("ispZKR_SetMaskDisplay", on); }
// Without arguments the line is the name and an empty pair of brackets, which a test has to
// include when it compares.
int ispZKR_SetMaskOff() { return fake_call_marked("ispZKR_SetMaskOff"); }
