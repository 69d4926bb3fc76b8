/*
 * Every reset overwrites a module's globals while holding that module's own lock; the burn-in lock
 * is released before the motion lock is taken, so the two never nest.
 */
#include "state_reset.h"

#include <cstring>

#include "encevent_state.h"
#include "rtsp_rate_state.h"

void stateReset_EncoderEvents() {
  using namespace encevent_internal;
  {
    std::lock_guard<std::mutex> lock(g_burnLock);
    g_burnMask = kBurnMaskStart;
    g_burnSec = g_burnUsec = 0;
  }
  std::lock_guard<std::mutex> lock(g_motionLock);
  std::memset(g_motionPending, 0, sizeof(g_motionPending));
  g_motionLastCopy = 0;
}

void stateReset_RateAdaptation() {
  using namespace rtsp_rate_internal;
  std::lock_guard<std::mutex> lock(g_rateLock);
  g_rate = RateState{};
}
