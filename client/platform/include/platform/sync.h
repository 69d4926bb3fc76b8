// Events, the spin flag, recursive critical sections and sleeps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/base.h"

namespace pc {

constexpr std::uint32_t kWaitObject0 = 0;   // WAIT_OBJECT_0
constexpr std::uint32_t kWaitTimeout = 258; // WAIT_TIMEOUT

// CreateEvent / SetEvent / ResetEvent / WaitForSingleObject. A manual-reset
// event stays set until Reset; an auto-reset one lets one waiter through per
// Set and resets itself.
class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false) : manual_(manualReset), set_(initialState) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Set();
    void Reset();
    // kWaitObject0 when the event was (or became) set, kWaitTimeout otherwise.
    std::uint32_t Wait(std::uint32_t timeoutMs = kInfinite);
    bool IsSet() const;

private:
    const bool manual_;
    bool set_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
};

// A busy flag taken by atomic exchange (InterlockedExchange), yielding the
// processor between attempts (Sleep(0)). For short sections only.
class SpinFlag {
public:
    bool TryAcquire() { return !flag_.exchange(true, std::memory_order_acquire); }
    void Acquire();
    void Release() { flag_.store(false, std::memory_order_release); }
    bool IsHeld() const { return flag_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
};

// CRITICAL_SECTION: recursive, like the original (a thread that holds it may
// enter again). Also a C++ Lockable, for std::lock_guard / std::unique_lock.
class CriticalSection {
public:
    void Enter() { mu_.lock(); }
    bool TryEnter() { return mu_.try_lock(); }
    void Leave() { mu_.unlock(); }
    void lock() { mu_.lock(); }
    bool try_lock() { return mu_.try_lock(); }
    void unlock() { mu_.unlock(); }

private:
    std::recursive_mutex mu_;
};

// Holds a critical section for a scope.
class CsLock {
public:
    explicit CsLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CsLock() { cs_.Leave(); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

private:
    CriticalSection& cs_;
};

// Sleep(ms) in real time; Sleep(0) yields. (Waits that tests must be able to
// run faster go through the clock: ClockSleep in clock.h.)
void Sleep(std::uint32_t ms);

} // namespace pc
