// Events, spin flag, sleeps.
#include "platform/sync.h"

#include <chrono>
#include <thread>

namespace pc {

// Provides an event that threads wait on with a time limit, plus yielding helpers. Set and Wait
// meet on set_ under mu_. The manual_ flag decides whether Set wakes all waiters or one, and
// whether a successful Wait clears the flag.
void Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        set_ = true;
    }
    if (manual_) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(mu_);
    set_ = false;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return set_;
}

std::uint32_t Event::Wait(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mu_);
    auto ready = [this] { return set_; };
    if (timeoutMs == kInfinite) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return kWaitTimeout;
    }
    // Still under mu_, so an auto-reset event lets one waiter through per signal; two Sets before
    // a Wait count as one.
    if (!manual_)
        set_ = false;
    return kWaitObject0;
}

void SpinFlag::Acquire()
{
    while (!TryAcquire())
        std::this_thread::yield();
}

void Sleep(std::uint32_t ms)
{
    if (ms == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

} // namespace pc
