// The encoder events' process-wide state, owned by encevent.cpp: the burn-in
// clock the encoders share (the first encoder to reach its next refresh reads
// the wall clock for all of them; a set bit in the mask means that encoder
// has used the current reading) and the motion flags waiting for the next
// copy into segment 239. Each part is changed only under its lock.
#pragma once
#include <cstdint>
#include <mutex>

namespace encevent_internal {

constexpr uint32_t kBurnMaskStart = 0xffffffffu;  // the first refresh reads the clock
constexpr int kMotionStreams = 4;                 // ENCEVENT_MOTION_STREAMS

extern std::mutex g_burnLock;
extern uint32_t g_burnMask;
extern int64_t g_burnSec, g_burnUsec;

extern std::mutex g_motionLock;
extern uint8_t g_motionPending[kMotionStreams];
extern uint32_t g_motionLastCopy;

}  // namespace encevent_internal
