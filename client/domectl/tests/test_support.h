// Test helpers: peer processes on pipes (stdin for commands, stdout read as
// lines), a clock the test steps (recording the sleeps of the test's own
// thread) and the rule that a missing peer fails under CI.
#pragma once

#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"

extern char** environ;

#define REQUIRE_PEER(path)                           \
    do {                                             \
        if (access(path, X_OK) != 0) {               \
            if (InCi())                              \
                FAIL() << (path) << " is missing";   \
            GTEST_SKIP() << (path) << " is missing"; \
        }                                            \
    } while (0)

// Peer processes: the common library's test helper (stdin and stdout on pipes).
using Peer = PeerProcess;

// A clock the test steps; a timer loop sleeping on it waits for the test (at
// most 2 ms of real time per sleep, so stops are still seen). Sleeps of the
// thread that installed it are recorded instead.
class StepClock final : public pc::Clock {
public:
    StepClock() : m_owner(std::this_thread::get_id()) {}
    std::int64_t NowSeconds() override
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_ms / 1000;
    }
    std::uint32_t TickMs() override
    {
        std::lock_guard<std::mutex> l(m_lock);
        return static_cast<uint32_t>(m_ms);
    }
    void TimeOfDay(std::int64_t* s, std::int32_t* us) override
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (s)
            *s = m_ms / 1000;
        if (us)
            *us = static_cast<int32_t>(m_ms % 1000) * 1000;
    }
    void SleepMs(std::uint32_t ms) override
    {
        std::unique_lock<std::mutex> l(m_lock);
        if (std::this_thread::get_id() == m_owner) {
            m_ownerSleeps.push_back(ms);
            return;
        }
        ++m_entries;
        m_cv.notify_all();
        int64_t deadline = m_ms + ms;
        m_cv.wait_for(l, std::chrono::milliseconds(2), [&] { return m_ms >= deadline; });
    }
    // Moves time on and waits until the sleeping loops have gone round with
    // the new time (so a pass it caused has finished).
    void Step(int64_t ms)
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_ms += ms;
        uint64_t entries = m_entries;
        m_cv.notify_all();
        m_cv.wait_for(l, std::chrono::seconds(15), [&] { return m_entries >= entries + 4; });
    }
    // Waits until a timer loop sleeps on the clock (it has read its start).
    void WaitSleeping()
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_cv.wait_for(l, std::chrono::seconds(15), [&] { return m_entries > 0; });
    }
    std::vector<uint32_t> TakeSleeps()
    {
        std::lock_guard<std::mutex> l(m_lock);
        std::vector<uint32_t> s;
        s.swap(m_ownerSleeps);
        return s;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int64_t m_ms = 1700000000000;
    uint64_t m_entries = 0;
    std::thread::id m_owner;
    std::vector<uint32_t> m_ownerSleeps;
};

// Installs a StepClock for one test.
class ClockScope {
public:
    ClockScope() { pc::SetClock(&clock); }
    ~ClockScope() { pc::SetClock(nullptr); }
    StepClock clock;
};
