// A clock for tests: time moves only when the test (or a loop sleeping on
// the clock) moves it. Install with pc::SetClock(&clock); uninstall with
// pc::SetClock(nullptr) before it goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace pc::testing {

class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t startSeconds = 1700000000) : ms_(startSeconds * 1000) {}

    std::int64_t NowSeconds() override { return ms_.load() / 1000; }
    std::uint32_t TickMs() override { return static_cast<std::uint32_t>(ms_.load()); }
    void TimeOfDay(std::int64_t* s, std::int32_t* us) override
    {
        std::int64_t ms = ms_.load();
        if (s)
            *s = ms / 1000;
        if (us)
            *us = static_cast<std::int32_t>((ms % 1000) * 1000);
    }
    // A loop sleeping on the clock moves it on by the sleep (and lets other
    // threads run), so a 1-s timer loop ticks as fast as it can.
    void SleepMs(std::uint32_t ms) override
    {
        ms_.fetch_add(ms);
        ++sleeps_;
        std::this_thread::yield();
    }

    void Advance(std::int64_t ms) { ms_.fetch_add(ms); }
    void SetSeconds(std::int64_t s) { ms_.store(s * 1000); }
    std::uint64_t Sleeps() const { return sleeps_.load(); }

private:
    std::atomic<std::int64_t> ms_;
    std::atomic<std::uint64_t> sleeps_{0};
};

} // namespace pc::testing
