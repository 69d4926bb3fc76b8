// Event loop: descriptor watches, periodic timers and one-shot alarms, run by
// the thread that calls event_loop().
#include <mutex>
#include <poll.h>
#include <vector>

#include "kandor.h"

namespace {

struct Event {
  int handle;
  int fd;          // -1 for timers and alarms
  int64_t period;  // microseconds; 0 for alarms
  int64_t due;
  kd_event_cb cb;
  void* arg;
};

std::mutex g_lock;
std::vector<Event> g_events;
int g_next_handle = 1;

int add(int fd, int64_t period, int64_t delay, kd_event_cb cb, void* arg) {
  if (!cb) return -1;
  std::lock_guard<std::mutex> l(g_lock);
  int h = g_next_handle++;
  g_events.push_back(Event{h, fd, period, host_now_us() + delay, cb, arg});
  return h;
}

bool still_registered(int handle) {
  std::lock_guard<std::mutex> l(g_lock);
  for (const Event& e : g_events)
    if (e.handle == handle) return true;
  return false;
}

}  // namespace

int init_event_loop() {
  std::lock_guard<std::mutex> l(g_lock);
  g_events.clear();
  return 0;
}

int add_timer_event(int period_ms, int, kd_event_cb cb, void* arg) {
  if (period_ms <= 0) return -1;
  return add(-1, int64_t{period_ms} * 1000, int64_t{period_ms} * 1000, cb, arg);
}

int add_alarm_event(int delay_ms, int, kd_event_cb cb, void* arg) {
  return add(-1, 0, int64_t{delay_ms < 0 ? 0 : delay_ms} * 1000, cb, arg);
}

int add_fd_event(int fd, int, int, kd_event_cb cb, void* arg) {
  if (fd < 0) return -1;
  return add(fd, 0, 0, cb, arg);
}

int remove_event(int handle) {
  std::lock_guard<std::mutex> l(g_lock);
  for (auto it = g_events.begin(); it != g_events.end(); ++it)
    if (it->handle == handle) {
      g_events.erase(it);
      return 0;
    }
  return -1;
}

int event_loop(int) {
  // Callbacks may add or remove events: work on a snapshot and re-check each
  // handle before running it.
  std::vector<Event> snap;
  {
    std::lock_guard<std::mutex> l(g_lock);
    snap = g_events;
  }
  std::vector<pollfd> fds;
  for (const Event& e : snap)
    if (e.fd >= 0) fds.push_back(pollfd{e.fd, POLLIN, 0});
  if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
    size_t i = 0;
    for (const Event& e : snap) {
      if (e.fd < 0) continue;
      // A callback earlier in this turn may have removed this watch (and freed
      // its argument): run it only while it is still registered.
      if ((fds[i++].revents & (POLLIN | POLLHUP | POLLERR)) && still_registered(e.handle)) e.cb(e.fd, e.arg);
    }
  }
  int64_t now = host_now_us();
  for (const Event& e : snap) {
    if (e.fd >= 0 || e.due > now) continue;
    bool live = false;
    {
      std::lock_guard<std::mutex> l(g_lock);
      for (auto it = g_events.begin(); it != g_events.end(); ++it) {
        if (it->handle != e.handle) continue;
        live = true;
        if (e.period > 0)
          it->due = now + e.period;
        else
          g_events.erase(it);
        break;
      }
    }
    if (live) e.cb(-1, e.arg);
  }
  host_fake_clock_ack(now);
  return 0;
}
