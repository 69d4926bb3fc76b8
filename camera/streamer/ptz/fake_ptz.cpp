// Recording fakes of the PTZ-thread services the core calls (see
// fakes/fake_log.h). Replaced by the PTZ thread's own code; keep this file
// apart so it can go. The dome line's S2C fakes are in fake_s2c.cpp (test-only).
#include "ptz_services.h"

#include "../fakes/fake_log.h"

// Lock marking of the module fakes (modules/fake_modules.cpp).
bool fake_modules_LockMarked();

namespace {
template <class... Args>
int fake_call_marked(const char* name, const Args&... args) {
  std::string line = fake_line(name, args...);
  if (fake_modules_LockMarked()) line += " [lock]";
  fake_append(std::move(line));
  return fake_result(name);
}
}  // namespace

std::atomic<int32_t> g_ptzDomeLine{-1};
std::atomic<int32_t> g_ptzLastZoomFactor{0};
std::atomic<int32_t> g_streamerMotionReport{1};

int streamerPTZ_RefreshDomeInfo(int refresh) { return fake_call_marked("streamerPTZ_RefreshDomeInfo", refresh); }
