#pragma once
#include <cstdint>
#include <sys/time.h>

// Static state of the 400-ms tick.
struct TickState {
  struct timeval mark {};
  bool mark_set = false;
  int tv_pos = -1;
  uint32_t tv_dwell = 0;
  uint64_t ws_last = 0;
  uint32_t ws_stall = 0;
};
TickState& streamer_TickState();
