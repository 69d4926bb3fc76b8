// The clock: calendar time, tick counts and timed sleeps, injectable.
//
// Every reading of time in the PC libraries goes through the clock set here,
// so tests can run the second- and minute-long rules (silence time-outs,
// keep-alives) on a fake clock in a few milliseconds. The process starts with
// the system clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace pc {

class Clock {
public:
    // time(): calendar seconds.
    virtual std::int64_t NowSeconds() = 0;
    // GetTickCount: milliseconds of a monotonic clock, wrapping at 2^32.
    virtual std::uint32_t TickMs() = 0;
    // gettimeofday: seconds since 1970 and microseconds within that second.
    virtual void TimeOfDay(std::int64_t* seconds, std::int32_t* microseconds) = 0;
    // A timed wait of a loop that runs on the clock (timer threads).
    virtual void SleepMs(std::uint32_t ms) = 0;

protected:
    ~Clock() = default;
};

// The system clock (CLOCK_REALTIME, CLOCK_MONOTONIC, nanosleep).
Clock& SystemClock();
// The clock in use; SetClock(nullptr) returns to the system clock. The clock
// set must outlive its use.
Clock& CurrentClock();
void SetClock(Clock* clock);

// Shorthands through the current clock.
inline std::int64_t Time()
{
    return CurrentClock().NowSeconds();
}
inline std::uint32_t GetTickCount()
{
    return CurrentClock().TickMs();
}
inline void GetTimeOfDay(std::int64_t* s, std::int32_t* us)
{
    CurrentClock().TimeOfDay(s, us);
}
inline void ClockSleep(std::uint32_t ms)
{
    CurrentClock().SleepMs(ms);
}
// localtime_r of the clock's calendar time.
std::tm LocalTime();

} // namespace pc
