/*
 * Gives the PTZ code replacement functions to link against, which log each interesting call as one
 * text line and return results a test has chosen. Input flows from stage() through
 * streamer_PtzBlock to the code under test; its effects come back through take() as lines and
 * through reports() as id and value pairs. The log, the reports and the staged blocks share
 * g_lock, since the PTZ thread and the test may touch them together. The state is global to the
 * test program, so a test starts with reset() to drop what an earlier one left behind.
 */
#include "ptz_test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>

#include "streamer.h"
#include "streamer_loop.h"
#include "streamer_mesg.h"
#include "board_devices.h"
#include "module_services.h"
#include "ptz_thread.h"

// ---- the core's part ---------------------------------------------------------
GlobalSetting g_currset;
std::mutex g_currsetLock;
commLib_Mutex camModuleLock = PTHREAD_MUTEX_INITIALIZER;
StreamerProcess g_streamer;

namespace {

std::mutex g_lock;
std::vector<std::string> g_calls;
std::vector<ptzrec::Report> g_reports;
std::map<uint32_t, std::vector<uint8_t>> g_staged;
int g_groupResult = 0;
bool g_forward = false;
// The same defaults are repeated in reset(); change both together, or the first test starts from
// other results than those after a reset.
int g_lgInit = 1, g_orvelInit = 0;

// The line is cut to 255 characters plus the suffix. The logged text is what tests compare, so a
// changed format string changes their expected values.
template <class... Args>
void record(const char* fmt, Args... args) {
  char line[256];
  std::snprintf(line, sizeof line, fmt, args...);
  std::string s = line;
  // Probed before g_lock is taken, so g_lock is not held while the camera-module lock is touched
  // and the two cannot form a lock-order cycle here.
  if (ptzrec::module_locked()) s += " L";
  std::lock_guard<std::mutex> l(g_lock);
  g_calls.push_back(s);
}

}  // namespace

// Ids 244 to 290 are accepted, and an id with nothing staged still succeeds with an all-zero
// block. Staged data is cut or zero-padded to the caller's size: 4 staged bytes read with size 8
// give those 4, then 4 zeros.
int streamer_PtzBlock(uint32_t incoming_id, void* out, size_t size) {
  if (incoming_id < 244 || incoming_id > 290 || !out) return -1;
  std::lock_guard<std::mutex> l(g_lock);
  std::memset(out, 0, size);
  auto it = g_staged.find(incoming_id);
  if (it != g_staged.end()) std::memcpy(out, it->second.data(), std::min(size, it->second.size()));
  return 0;
}

// An id outside 379 to 385 is refused and leaves no report. Values are widened to 64 bits so that
// -1 for "no parameter" stays distinct from a parameter of 0xFFFFFFFF, stored as 4294967295.
int streamerMesg_PtzReport(int, uint32_t id, const uint32_t* param) {
  if (id < 379 || id > 385) return -1;
  std::lock_guard<std::mutex> l(g_lock);
  g_reports.push_back({id, param ? int64_t(*param) : -1});
  return 0;
}

namespace ptzrec {

void reset() {
  std::lock_guard<std::mutex> l(g_lock);
  g_calls.clear();
  g_reports.clear();
  g_staged.clear();
  g_groupResult = 0;
  g_forward = false;
  g_lgInit = 1;
  g_orvelInit = 0;
}

// Swapping under the lock empties the log in the same step, so a line is returned once and none is
// lost between copy and clear.
std::vector<std::string> take() {
  std::lock_guard<std::mutex> l(g_lock);
  std::vector<std::string> out;
  out.swap(g_calls);
  return out;
}

// Unlike take(), this copies: reports pile up until reset().
std::vector<Report> reports() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_reports;
}

// Keeps its own copy, so the caller's buffer may go away. A second call for the same id replaces
// the block, which can then be read repeatedly until reset().
void stage(uint32_t incoming, const void* data, size_t n) {
  std::lock_guard<std::mutex> l(g_lock);
  auto& v = g_staged[incoming];
  v.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
}

void group_result(int rc) { g_groupResult = rc; }
void forward(bool on) { g_forward = on; }
void init_results(int lg1905, int orvel) {
  g_lgInit = lg1905;
  g_orvelInit = orvel;
}

bool module_locked() {
  const int rc = pthread_mutex_trylock(&camModuleLock);
  if (rc == 0) {
    pthread_mutex_unlock(&camModuleLock);
    return false;
  }
  return rc == EBUSY;
}

}  // namespace ptzrec

// Writes the model to both g_ptz and g_streamer, so code reading either one sees the same camera.
void ptz_set_model(int type, int model_number, bool dome, bool aio) {
  g_ptz.sensorType = type;
  g_ptz.sensorModelNumber = model_number;
  g_ptz.domePresent = dome;
  g_ptz.aio = aio;
  g_streamer.model.sensor_type = static_cast<uint32_t>(type);
  g_streamer.model.sensor_model_number = static_cast<uint32_t>(model_number);
  std::memset(g_streamer.model.form_factor, 0, sizeof g_streamer.model.form_factor);
  std::strcpy(g_streamer.model.form_factor, aio ? "AIO" : "BOX");
  g_streamer.option.ptz_present = dome ? 1 : 0;
}

// ---- the protocol command sender, wrapped -----------------------------------
extern "C" int __real__Z20ptzctrl_send_commandiiii(int fd, int index, int repeat, int ms);
// The linker's --wrap sends calls of the mangled symbol here and keeps the original under __real_.
// The names spell out the C++ mangling, with iiii for four int parameters, so a changed signature
// needs new names here and in the link options.
extern "C" int __wrap__Z20ptzctrl_send_commandiiii(int fd, int index, int repeat, int ms) {
  record("send %d %d %d", index, repeat, ms);
  return g_forward ? __real__Z20ptzctrl_send_commandiiii(fd, index, repeat, ms) : 0;
}
extern "C" int __real__Z21ptzctrl_send_shortcutiiii(int fd, int dome_id, int on, int number);
// Without forwarding the result is 1, not the 0 of the command sender above.
extern "C" int __wrap__Z21ptzctrl_send_shortcutiiii(int fd, int dome_id, int on, int number) {
  record("shortcut %d %d %d", dome_id, on, number);
  return g_forward ? __real__Z21ptzctrl_send_shortcutiiii(fd, dome_id, on, number) : 1;
}

// ---- group, lens and supervision entries --------------------------------------
int streamerPTZ_HandleGroup(uint32_t id, uint32_t param, const uint8_t* staged) {
  // A null block is logged as "-", otherwise its first four bytes as hex, so a non-null block must
  // hold at least four: 01 02 03 04 gives "01020304".
  char st[40] = "-";
  if (staged) std::snprintf(st, sizeof st, "%02x%02x%02x%02x", staged[0], staged[1], staged[2], staged[3]);
  record("group 0x%x %u %s", id, param, st);
  return g_groupResult;
}
int streamerPTZ_SetDomeDayNight(int mode) {
  record("daynight %d", mode);
  return 0;
}
void streamerPTZ_LensBuiltinRequest(int action, int number) { record("lens_builtin %d %d", action, number); }
void streamerPTZ_LensOnvifRecord(int action, int number) { record("lens_onvif %d %d", action, number); }
void streamerPTZ_LensCommand(uint32_t param) { record("lens_command %u", param); }
void streamerPTZ_LensEventPreset(uint32_t number) { record("lens_event_preset %u", number); }
// This entry and the next two leave no line in the log, so tests can't observe them and needn't
// expect them.
int streamerPTZ_ZoomOrvel(int) { return 0; }
void streamerPTZ_PresetPosition(int, int) {}
void streamerPTZ_Periodic(int) {}
void streamerPTZ_ResetClocks() { record("reset_clocks"); }
int streamerPTZ_RefreshDomeInfo(int) { return 0; }
// The output arguments are left untouched; a caller sees its own initial values.
int streamerPTZ_CameraSetupMenu(int key, uint32_t*, char*, int32_t*) {
  record("setup_menu %d", key);
  return 0;
}

// ---- block drivers and board devices ----------------------------------------
int ispOrvel_Init() {
  record("ispOrvel_Init");
  return g_orvelInit;
}
int ispLG1905_Init() {
  record("ispLG1905_Init");
  return g_lgInit;
}
int ispLG1905_OsdKey(int key, int held) {
  record("osd_key %d %d", key, held);
  return 0;
}
// Reports auto focus as off even after ispFCB_SetFocusAuto(1), because the setter only logs.
int ispFCB_GetFocusAuto(int* on) {
  record("ispFCB_GetFocusAuto");
  *on = 0;
  return 0;
}
int ispFCB_SetFocusAuto(int on) {
  record("ispFCB_SetFocusAuto %d", on);
  return 0;
}
int ispFCB_FocusOnePush() {
  record("ispFCB_FocusOnePush");
  return 0;
}
int ispFCB_FocusFar(int speed) {
  record("ispFCB_FocusFar %d", speed);
  return 0;
}
int ispFCB_FocusNear(int speed) {
  record("ispFCB_FocusNear %d", speed);
  return 0;
}
int ispFCB_FocusStop() {
  record("ispFCB_FocusStop");
  return 0;
}
int ispZKR_ReFocus() {
  record("ispZKR_ReFocus");
  return 0;
}
int ispZKR_SendDebugKey(int key) {
  record("debug_key %d", key);
  return 0;
}
int ad799xInit() {
  record("ad799xInit");
  return 0;
}
int ad799xConfigure(int a, int b, int c, int d) {
  record("ad799xConfigure %d %d %d %d", a, b, c, d);
  return 0;
}
