// The park tap (park_tap.h): a wrapper of the command layer's park.
#include "park_tap.h"

#include <mutex>

void parkTap_Wait() __asm__("__wrap__Z12ea_park_waitv");
void parkTap_RealWait() __asm__("__real__Z12ea_park_waitv");

namespace {
struct Hook {
  ParkTapHook fn;
  void* context;
};
std::mutex g_lock;
Hook g_hook{nullptr, nullptr};
}  // namespace

void parkTap_Set(ParkTapHook hook, void* context) {
  std::lock_guard<std::mutex> l(g_lock);
  g_hook = Hook{hook, context};
}

void parkTap_Wait() {
  Hook h;
  {
    std::lock_guard<std::mutex> l(g_lock);
    h = g_hook;
  }
  if (!h.fn) return parkTap_RealWait();
  h.fn(h.context);
}
