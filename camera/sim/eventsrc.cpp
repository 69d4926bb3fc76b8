// Stand-in of the outside process that publishes the camera's motion and
// alarm-input states for the metadata stream and the event notifier.
//
//   eventsrc run [--hold-ms N]    mirror the streamer's motion flags of stream
//                                 index 0 (segment 239) into the motion states
//                                 (segment 235) until SIGINT/SIGTERM; changes
//                                 are printed as "motion region R 0|1"
//   eventsrc input N 0|1          raise (1) or clear (0) alarm input N (1 or 2)
//                                 in segment 236, then exit
//   eventsrc show                 print the four motion states and both inputs
//
// The segments are those the system manager creates ("sysmgr run"); this
// program only attaches them. Layouts written and read here:
//
//   239 (VMD flags, 2048 bytes, written by the streamer): bytes 0-3 are the
//       flags of stream indices 0-3, bit r set when region r saw motion since
//       the streamer's previous copy (it copies at most every 500 ms, and only
//       when a motion event arrives, so the bytes stay as they are once motion
//       stops). This program takes the flags of stream index 0 by exchanging
//       the first word with 0 under its stream-0 byte (the other streams'
//       bytes are kept): a flag seen again means motion goes on.
//   235 (MOTION, 32768 bytes): region records of 72 bytes, region r (0-3) at
//       72 x r; the 32-bit word at +0 is the region's motion flag (1 motion,
//       0 none). A region is in motion from the take that sees its flag until
//       no take has seen it for the hold (1500 ms by default: three of the
//       streamer's copy intervals). Only changes are written, so a state set by
//       another writer (the system manager's "motion" command) stays until the
//       streamer's flags of that region change.
//   236 (ALARM_IN, 1024 bytes): two input records of 76 bytes, input 1 at 0
//       and input 2 at 76; the 32-bit word at +0 is the input state (1 active),
//       the word at +8 the suppression word. This program writes only the
//       state word and leaves the suppression word at 0.
//
// Every word is written whole with an atomic store, as the readers load it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unistd.h>

#include "kandor.h"

namespace {

constexpr int kVmdKey = 239, kVmdSize = 2048;
constexpr int kMotionKey = 235, kMotionSize = 32768;
constexpr int kAlarmKey = 236, kAlarmSize = 1024;
constexpr int kRegions = 4;
constexpr size_t kMotionRecord = 72;
constexpr size_t kAlarmRecord = 76;
constexpr int kPollMs = 100;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

uint32_t* word_at(void* base, size_t offset) {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + offset);
}

void* attach(int key, int size, const char* name) {
  void* p = nullptr;
  if (cmLib_SharedMemOpen(key, size, &p) < 0 || !p) {
    std::fprintf(stderr, "eventsrc: no %s segment (%d); is \"sysmgr run\" running?\n", name, key);
    return nullptr;
  }
  return p;
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the stream-0 flags of 239, leaving the other streams' bytes.
uint8_t take_flags(void* vmd) {
  uint32_t* w = word_at(vmd, 0);
  uint32_t old = __atomic_load_n(w, __ATOMIC_RELAXED);
  for (;;) {
    uint8_t bytes[4];
    std::memcpy(bytes, &old, 4);
    if (bytes[0] == 0) return 0;
    const uint8_t flags = bytes[0];
    bytes[0] = 0;
    uint32_t next;
    std::memcpy(&next, bytes, 4);
    if (__atomic_compare_exchange_n(w, &old, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return flags;
  }
}

int run(int hold_ms) {
  void* vmd = attach(kVmdKey, kVmdSize, "VMD");
  void* motion = attach(kMotionKey, kMotionSize, "MOTION");
  if (!vmd || !motion) return 1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  int64_t seen[kRegions];
  bool state[kRegions];
  const int64_t start = now_ms();
  for (int r = 0; r < kRegions; ++r) {
    seen[r] = start - hold_ms - 1;
    state[r] = __atomic_load_n(word_at(motion, kMotionRecord * r), __ATOMIC_RELAXED) != 0;
  }
  std::printf("eventsrc: running (hold %d ms)\n", hold_ms);
  std::fflush(stdout);
  while (!g_stop) {
    const uint8_t flags = take_flags(vmd);
    const int64_t now = now_ms();
    for (int r = 0; r < kRegions; ++r) {
      if (flags & (1u << r)) seen[r] = now;
      const bool on = now - seen[r] <= hold_ms;
      if (on == state[r]) continue;
      state[r] = on;
      __atomic_store_n(word_at(motion, kMotionRecord * r), on ? 1u : 0u, __ATOMIC_RELAXED);
      std::printf("motion region %d %d\n", r, on ? 1 : 0);
      std::fflush(stdout);
    }
    usleep(kPollMs * 1000);
  }
  cmLib_SharedMemClose(vmd);
  cmLib_SharedMemClose(motion);
  std::printf("eventsrc: stopped\n");
  return 0;
}

int set_input(int input, int value) {
  void* alarm = attach(kAlarmKey, kAlarmSize, "ALARM_IN");
  if (!alarm) return 1;
  __atomic_store_n(word_at(alarm, kAlarmRecord * size_t(input - 1)), value ? 1u : 0u, __ATOMIC_RELAXED);
  cmLib_SharedMemClose(alarm);
  std::printf("alarm input %d %d\n", input, value);
  return 0;
}

int show() {
  void* motion = attach(kMotionKey, kMotionSize, "MOTION");
  void* alarm = attach(kAlarmKey, kAlarmSize, "ALARM_IN");
  if (!motion || !alarm) return 1;
  for (int r = 0; r < kRegions; ++r)
    std::printf("motion region %d %u\n", r, __atomic_load_n(word_at(motion, kMotionRecord * r), __ATOMIC_RELAXED));
  for (int i = 0; i < 2; ++i)
    std::printf("alarm input %d %u\n", i + 1, __atomic_load_n(word_at(alarm, kAlarmRecord * i), __ATOMIC_RELAXED));
  cmLib_SharedMemClose(motion);
  cmLib_SharedMemClose(alarm);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: eventsrc run [--hold-ms N]\n"
               "       eventsrc input 1|2 0|1\n"
               "       eventsrc show\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view cmd = argv[1];
  if (cmd == "run") {
    int hold = 1500;
    if (argc == 4 && std::string_view(argv[2]) == "--hold-ms") {
      char* end = nullptr;
      long v = std::strtol(argv[3], &end, 10);
      if (!end || *end || v < 100 || v > 60000) return usage();
      hold = int(v);
    } else if (argc != 2) {
      return usage();
    }
    return run(hold);
  }
  if (cmd == "input" && argc == 4) {
    const std::string_view n = argv[2], v = argv[3];
    if ((n != "1" && n != "2") || (v != "0" && v != "1")) return usage();
    return set_input(n[0] - '0', v[0] - '0');
  }
  if (cmd == "show" && argc == 2) return show();
  return usage();
}
