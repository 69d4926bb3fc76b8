// State of the protocol engine, shared by its two files (loader/evaluator and
// command sender). Guarded by the dome-line mutex.
#pragma once
#include <cstdint>

#include "dome_line.h"

struct PtzProtocolState {
  int32_t protocol = 0;
  int32_t AD = 0, PS = 0, TS = 0, PN = 0, AN = 0, TN = 0, pn = 0;
  int32_t CT24 = 0, CT25 = 0, CTother = 0;
  uint8_t count = 0;
  uint8_t out[PTZ_PROTOCOL_OUT] = {};
  char lines[PTZ_PROTOCOL_SLOTS][PTZ_PROTOCOL_LINE] = {};
  // Repeat timer: the descriptor of the last command send, the timer's handle
  // (0 none), its generation (the timer's argument), the deadline in ms
  // (-1 none, 0 not set).
  int fd = 0;
  int timer = 0;
  uintptr_t generation = 0;
  int64_t deadline = 0;
};

PtzProtocolState& ptz_engine();
// Evaluation with the dome-line mutex held.
int ptz_engine_build(int n);
