// The system clock and the clock in use.
#include "platform/clock.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pc {

namespace {

// Supplies the time through a replaceable Clock: CurrentClock returns the one last given to
// SetClock, or the system clock when that is null. SetClock stores only the pointer, so a
// replacement must outlive its use.
class System final : public Clock {
public:
    std::int64_t NowSeconds() override { return static_cast<std::int64_t>(::time(nullptr)); }
    std::uint32_t TickMs() override
    {
        // Monotonic time cut to 32 bits: 12 s and 345000000 ns give 12345. It wraps after about
        // 49.7 days, so intervals need unsigned subtraction.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                          static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
    }
    void TimeOfDay(std::int64_t* seconds, std::int32_t* microseconds) override
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        if (seconds)
            *seconds = tv.tv_sec;
        if (microseconds)
            *microseconds = static_cast<std::int32_t>(tv.tv_usec);
    }
    void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

System g_system;
std::atomic<Clock*> g_current{nullptr};

} // namespace

Clock& SystemClock()
{
    return g_system;
}

Clock& CurrentClock()
{
    Clock* c = g_current.load(std::memory_order_acquire);
    return c != nullptr ? *c : g_system;
}

void SetClock(Clock* clock)
{
    g_current.store(clock, std::memory_order_release);
}

std::tm LocalTime()
{
    // Follows a replaced clock, in the process's time zone.
    std::time_t t = static_cast<std::time_t>(CurrentClock().NowSeconds());
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

} // namespace pc
