// The 400-ms tick: e-focus budget, TV-output sequence, write-streamer watchdog.
#include <cstring>

#include "camlog.h"
#include "streamer.h"
#include "streamer_mesg.h"
#include "streamer_tick.h"

namespace {

constexpr const char* kSrc = "streamer";


// Only the tick functions here change it, and without a lock; streamer_TickState hands out a
// reference to the same object, so outside users must stay on the tick's thread.
TickState g_tick;

// The tick runs on main while the system manager's messages change the
// setting: every read is a copy taken under the setting lock.
LiveViewSetting lv() {
  std::lock_guard<std::mutex> l(g_currsetLock);
  return g_currset.liveview;
}

// The index is not checked here; position_ok passes 0-3.
bool stream_enabled(int index) {
  std::lock_guard<std::mutex> l(g_currsetLock);
  return g_currset.stream[index].en != 0;
}

// A candidate position (0-4) of the sequence: its mask bit is set, and for
// positions 1-4 the stream it shows is enabled.
bool position_ok(int pos, uint32_t mask) {
  if (!(mask & (1u << pos))) return false;
  return pos == 0 || stream_enabled(pos - 1);
}

// One call is one step of the budget. fetch_add returns the count before the step, so with
// tv_efocus_t = 2 and a count starting at 0 the steps reading 0-119 pass and the 121st, reading
// 120, expires.
void efocus_step(int sys_queue) {
  int32_t before = g_streamer.efocus_count.fetch_add(1);
  if (before >= static_cast<int32_t>(60 * lv().tv_efocus_t)) {
    MakeEFocusExpired();
    streamerMesg_SendToSystem(sys_queue, MSG_STREAMER_EFOCUS_EXPIRED, nullptr);
  }
}

void tv_sequence_step(int priv_queue) {
  LiveViewSetting copy = lv();
  const uint32_t mask = copy.tv_seq_source;
  TickState& t = g_tick;
  // A negative position means that the sequence has not started. Streams 1-4 are preferred, and
  // position 0 is taken only when no other mask bit is set.
  if (t.tv_pos < 0) {
    for (int p = 1; p <= 4; ++p)
      if (mask & (1u << p)) {
        t.tv_pos = p;
        break;
      }
    if (t.tv_pos < 0 && (mask & 1u)) t.tv_pos = 0;
    if (t.tv_pos < 0) return;
  }
  // The dwell is raised before the comparison: with a time of 5, five steps return here and the
  // sixth moves on.
  if (++t.tv_dwell <= copy.tv_seq_t[t.tv_pos]) return;
  t.tv_dwell = 0;
  int next = t.tv_pos;
  for (int step = 0; step < 4; ++step) {
    next = (next + 1) % 5;
    if (position_ok(next, mask)) break;
  }
  t.tv_pos = next;
  // Position 0 becomes source 4, and positions 1-4 become sources 0-3. Only the copy changes: the
  // shared setting keeps tv_source 5, which is what lets the next tick continue the sequence.
  copy.tv_source = t.tv_pos == 0 ? 4u : static_cast<uint32_t>(t.tv_pos - 1);
  QueueMsgHeader h{MODULE_STREAMER_CODEC, MODULE_STREAMER, CODEC_MSG_TV, sizeof(copy), MSG_KIND_DATA};
  static QueueMsgPayload p;
  p.destination = h.destination;
  p.source = h.source;
  p.param = 0;
  std::memcpy(p.data, &copy, sizeof(copy));
  SendQDXMessage(priv_queue, &h, &p);
}

void watchdog_step() {
  TickState& t = g_tick;
  uint64_t now = g_writeStreamerProgress.load();
  // A stored 0 means no progress seen yet, so stalls are counted only after the counter has left
  // 0.
  if (t.ws_last == 0) {
    t.ws_last = now;
    return;
  }
  if (now != t.ws_last) {
    t.ws_stall = 0;
    t.ws_last = now;
    return;
  }
  // The eleventh unchanged tick in a row triggers the reboot, about 4.4 s at 400 ms per tick. Any
  // progress before that resets the count.
  if (++t.ws_stall > 10) {
    cam_syslog(3, "writestreamer is stopped !!! \n");
    PrintYAFFSDeveloperLog(3, "writestreamer is stopped !!! \n");
    CAM_ERR(STREAMER_TAG, kSrc, "writestreamer is stopped !!! \n");
    host_system("killall hw_watchdog_proc");
    host_sleep_us(5 * 1000000);
    host_system("reboot");
  }
}

}  // namespace

TickState& streamer_TickState() { return g_tick; }

void streamer_OnTick(int, void* arg) {
  const int priv_queue = arg ? *static_cast<int*>(arg) : g_streamer.priv_queue;
  TickState& t = g_tick;
  struct timeval now;
  host_gettimeofday(&now);
  // The first tick only sets the mark, so the interval is not measured from a zero time.
  if (!t.mark_set) {
    t.mark = now;
    t.mark_set = true;
  }
  if (CalTimeDiff(&t.mark) > 1000000) {
    t.mark = now;
    // E-focus goes first: the TV sequence stands still while e-focus is on with a count of 0 or
    // more.
    if (lv().tv_efocus == 1 && g_streamer.efocus_count >= 0)
      efocus_step(g_streamer.sys_queue);
    else if (lv().tv_source == 5)
      tv_sequence_step(priv_queue);
  }
  watchdog_step();
}
