// Recording fakes of the driver operations the PTZ thread calls (see
// fake_log.h), beside fake_modules.cpp. Commands return their scripted result;
// getters with an out-parameter (the zoom level and ratio reads: their
// optional position) write their scripted value (fake_set_out) on
// success; getters that return their value (levels, positions, states, input
// lines) return the scripted result of their name.
#include <string>

#include "fake_log.h"
#include "module_services.h"

// Stands in for the ispOrvel, ispFCB and ispZKR operations, so that a test can see which driver
// calls were made, with which arguments and in which order, and can decide what they return. Each
// fake hands its own name and arguments to marked, which logs the call and then looks up the
// scripted result under that name. Simple reads through a pointer go by way of marked_get, while
// the zoom level and ratio reads fill their pointer themselves. No state is kept here: the log and
// the scripts sit behind the fake_log.h calls.
bool fake_modules_LockMarked();

namespace {
// The name is both log text and the key of the scripted result, so the literal in each fake must
// match the name the tests script. A wrong literal would still compile and would answer with
// another operation's result.
template <class... Args>
int marked(const char* name, const Args&... args) {
  std::string line = fake_line(name, args...);
  // The mark is read at the moment of the call and becomes part of the line, so a test that
  // compares whole lines checks it too: a marked ispFCB_ZoomStop call ends in " [lock]".
  if (fake_modules_LockMarked()) line += " [lock]";
  // Logging comes before the result lookup, so a call scripted to fail still leaves its line. The
  // string is moved from here and must not be read afterwards.
  fake_append(std::move(line));
  return fake_result(name);
}
int marked_get(const char* name, int* out) {
  const int rc = marked(name);
  // Only a result of 0 counts as success. With a scripted -1 the caller's variable keeps its old
  // value; a null pointer just skips the write.
  if (rc == 0 && out) *out = fake_out(name, 0);
  return rc;
}
}  // namespace

int ispOrvel_GetZoomRatio(int* position) {
  // The position is written whatever the result is, unlike in marked_get: the return value is the
  // ratio itself, so a nonzero result is a reading and must not suppress the position.
  if (position) *position = fake_out("ispOrvel_GetZoomRatio", 0);
  return marked("ispOrvel_GetZoomRatio");
}
int ispOrvel_GetDayNightState() { return marked("ispOrvel_GetDayNightState"); }
int ispOrvel_SetIrLines(int mode) { return marked("ispOrvel_SetIrLines", mode); }
int ispOrvel_SetDayNight(int mode, int level, int ir_mode) {
  return marked("ispOrvel_SetDayNight", mode, level, ir_mode);
}
int ispOrvel_ZoomIn() { return marked("ispOrvel_ZoomIn"); }
int ispOrvel_ZoomOut() { return marked("ispOrvel_ZoomOut"); }
int ispOrvel_ZoomStop() { return marked("ispOrvel_ZoomStop"); }
int ispOrvel_GetAutoFocus(int* on) { return marked_get("ispOrvel_GetAutoFocus", on); }
int ispOrvel_FocusFar() { return marked("ispOrvel_FocusFar"); }
int ispOrvel_FocusNear() { return marked("ispOrvel_FocusNear"); }
int ispOrvel_FocusStop() { return marked("ispOrvel_FocusStop"); }
int ispOrvel_ExposureUp() { return marked("ispOrvel_ExposureUp"); }
int ispOrvel_ExposureDown() { return marked("ispOrvel_ExposureDown"); }
int ispOrvel_SavePreset(int number) { return marked("ispOrvel_SavePreset", number); }
int ispOrvel_GotoPreset(int number) { return marked("ispOrvel_GotoPreset", number); }
int ispOrvel_GetGpio66() { return marked("ispOrvel_GetGpio66"); }
int ispFCB_GetFocusAuto(int* on) { return marked_get("ispFCB_GetFocusAuto", on); }
int ispFCB_FocusOnePush() { return marked("ispFCB_FocusOnePush"); }
int ispFCB_SetFocusAuto(int on) { return marked("ispFCB_SetFocusAuto", on); }
int ispFCB_SetAFMode(int mode) { return marked("ispFCB_SetAFMode", mode); }
int ispFCB_ZoomTele(int speed) { return marked("ispFCB_ZoomTele", speed); }
int ispFCB_ZoomWide(int speed) { return marked("ispFCB_ZoomWide", speed); }
int ispFCB_ZoomStop() { return marked("ispFCB_ZoomStop"); }
int ispFCB_FocusFar(int speed) { return marked("ispFCB_FocusFar", speed); }
int ispFCB_FocusNear(int speed) { return marked("ispFCB_FocusNear", speed); }
int ispFCB_FocusStop() { return marked("ispFCB_FocusStop"); }
int ispFCB_IrisUp() { return marked("ispFCB_IrisUp"); }
int ispFCB_IrisDown() { return marked("ispFCB_IrisDown"); }
// The position is the return value, so a test scripts it as the result of this name, not as an out
// value.
int ispFCB_GetZoomPosition() { return marked("ispFCB_GetZoomPosition"); }
int ispFCB_SetZoomPosition(int position) { return marked("ispFCB_SetZoomPosition", position); }
int ispFCB_GetZoomLevel(int* position) {
  // Level and position are scripted separately under one name: fake_out gives the position,
  // fake_result the level. A level of 3 therefore does not stop the position write.
  if (position) *position = fake_out("ispFCB_GetZoomLevel", 0);
  return marked("ispFCB_GetZoomLevel");
}
int ispFCB_ShowZoomLevel(int level) { return marked("ispFCB_ShowZoomLevel", level); }
int ispFCB_ShowZoomPosition(int position) { return marked("ispFCB_ShowZoomPosition", position); }
int ispFCB_GetGpio0() { return marked("ispFCB_GetGpio0"); }
int ispFCB_GetGpio66() { return marked("ispFCB_GetGpio66"); }
// marked deduces its argument types, so the wrapper reaches fake_line as a FakeText and not as a
// bare character pointer.
int ispFCB_SetOsdString(int line, const char* text) { return marked("ispFCB_SetOsdString", line, FakeText{text, 32}); }
int ispFCB_SetTitlePosition(int x, int line, int colour, int blink) {
  return marked("ispFCB_SetTitlePosition", x, line, colour, blink);
}
int ispFCB_ClearTitleLines(int first, int last) { return marked("ispFCB_ClearTitleLines", first, last); }
int ispZKR_GetAFMode(int* mode) { return marked_get("ispZKR_GetAFMode", mode); }
int ispZKR_ZoomTele(int speed) { return marked("ispZKR_ZoomTele", speed); }
int ispZKR_ZoomWide(int speed) { return marked("ispZKR_ZoomWide", speed); }
int ispZKR_ZoomStop() { return marked("ispZKR_ZoomStop"); }
int ispZKR_FocusFar(int speed) { return marked("ispZKR_FocusFar", speed); }
int ispZKR_FocusNear(int speed) { return marked("ispZKR_FocusNear", speed); }
int ispZKR_FocusStop() { return marked("ispZKR_FocusStop"); }
int ispZKR_GetAEMode(int* mode) { return marked_get("ispZKR_GetAEMode", mode); }
int ispZKR_IrisUp() { return marked("ispZKR_IrisUp"); }
int ispZKR_IrisDown() { return marked("ispZKR_IrisDown"); }
int ispZKR_ReFocus() { return marked("ispZKR_ReFocus"); }
int ispZKR_GetZoomPosition() { return marked("ispZKR_GetZoomPosition"); }
int ispZKR_SetZoomPosition(int position) { return marked("ispZKR_SetZoomPosition", position); }
int ispZKR_GetZoomLevel(int* position) {
  if (position) *position = fake_out("ispZKR_GetZoomLevel", 0);
  return marked("ispZKR_GetZoomLevel");
}
int ispZKR_ShowZoomLevel(int level) { return marked("ispZKR_ShowZoomLevel", level); }
// The status arrives through the pointer and the return value only tells success, so a test that
// wants a status must leave the result at 0.
int ispZKR_GetICRStatus(int* status) { return marked_get("ispZKR_GetICRStatus", status); }
int ispZKR_GetGpio66() { return marked("ispZKR_GetGpio66"); }
