// The PTZ thread's test link: stand-ins of the streamer core it calls
// (setting, staging, reports, camera-module lock), and recording stand-ins of
// the group, lens and supervision entries, of the block drivers and of the
// protocol command sender (linked with --wrap), so that a test sees which
// entry a message, query or record reached, with which arguments, and whether
// the camera-module lock was held.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "queue_msg.h"

namespace ptzrec {
// Clears the call log, the reports, the staged blocks and the results.
void reset();
// The calls since the last reset/take, one line each, e.g.
//   "send 100 1 0"          ptzctrl_send_command (index, repeat, ms)
//   "group 0x149 1 -"       streamerPTZ_HandleGroup (id, param, staged or -)
//   "lens_builtin 24 0 L"   (" L": the camera-module lock was held)
std::vector<std::string> take();
// Reports sent (id and parameter; -1 for none).
struct Report {
  uint32_t id;
  int64_t value;
};
std::vector<Report> reports();
// Staged block of an incoming system-manager id (244..290).
void stage(uint32_t incoming, const void* data, size_t n);
// Result of the next streamerPTZ_HandleGroup calls.
void group_result(int rc);
// ptzctrl_send_command: also call the real sender (domesim tests).
void forward(bool on);
// Result of ispLG1905_Init and ispOrvel_Init.
void init_results(int lg1905, int orvel);
bool module_locked();
}  // namespace ptzrec

// Sets g_ptz's model words as start-up would.
void ptz_set_model(int type, int model_number, bool dome, bool aio = false);
