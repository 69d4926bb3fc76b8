/*
 * Stands in for the dome line's wait and sync hooks: a wait is logged under the lock, then steps
 * the fake clock, then really blocks.
 */
#include "test_seams.h"

#include <cstdint>
#include <mutex>
#include <poll.h>
#include <time.h>

#include "dome_seams.h"
#include "kandor_host.h"

namespace {
std::mutex g_lock;
std::vector<int64_t> g_sleeps;
std::atomic<int> g_syncs{0};
std::atomic<int> g_watch{-1};
std::atomic<int64_t> g_cap{20000};
std::atomic<int64_t> g_advance{INT64_MAX};
}  // namespace

// The watched descriptor survives a reset; it stays until watch(-1).
void seam::reset() {
  std::lock_guard<std::mutex> l(g_lock);
  g_sleeps.clear();
  g_syncs = 0;
  g_advance = INT64_MAX;
  g_cap = 20000;
}
std::vector<int64_t> seam::sleeps() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_sleeps;
}
int seam::syncs() { return g_syncs.load(); }
void seam::watch(int fd) { g_watch = fd; }
void seam::cap(int64_t us) { g_cap = us; }
void seam::advance(int64_t max_us) { g_advance = max_us; }

void dome_line_sleep_us(int64_t us) {
  {
    std::lock_guard<std::mutex> l(g_lock);
    if (g_sleeps.size() < 1000000) g_sleeps.push_back(us);
  }
  // Adds the full requested length, not the capped one: by default a 50000 us wait moves the clock
  // 50000 but blocks at most 20000.
  if (us <= g_advance.load() && host_fake_clock_on()) host_clock_override(host_now_us() + us);
  int64_t real = us < g_cap.load() ? us : g_cap.load();
  int fd = g_watch.load();
  // poll counts whole milliseconds, so a wait under 1000 us would become zero; nanosleep takes
  // those.
  if (fd >= 0 && real >= 1000) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    poll(&p, 1, static_cast<int>(real / 1000));
    return;
  }
  struct timespec ts {
    0, static_cast<long>(real * 1000)
  };
  nanosleep(&ts, nullptr);
}

void dome_line_sync() { ++g_syncs; }
