// The threads of a CMediaTap (internal).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

struct MediaTapThreads {
    std::vector<pc::Thread> workers;
    pc::Thread pump;
    pc::Thread timer;
    pc::Event pumpReady{true, false};
    // A thread did not end within its bound at Destroy: the object's parts it
    // may still touch are never freed.
    bool leaked = false;
    // The monotonic tick (ms) at the end of the timer's previous walk: the RTSP
    // silence check measures on it, so a calendar clock set back or forward
    // never ends a session that is receiving.
    std::atomic<std::uint32_t> previousTick{0};
};
