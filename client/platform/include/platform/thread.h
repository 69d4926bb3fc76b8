// Threads with bounded joins.
//
// In place of CreateThread / WaitForSingleObject(thread, ms) /
// TerminateThread: a Thread runs a function; Join(ms) waits at most ms for
// it to end. Nothing is ever killed: a thread that does not end within its
// bound is left running, and when its Thread object goes away it is detached
// (with a line on the debug sink). Its own state lives as long as it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base.h"

namespace pc {

class Thread {
public:
    Thread() = default;
    ~Thread(); // Join(kInfinite) when the thread has ended or not started; else detach
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;

    // Starts fn on a new thread; false when it could not be made or one is
    // already running in this object.
    bool Start(std::function<void()> fn);
    // True when the thread has ended (or none was started) within timeoutMs;
    // then it is joined and the object can start another.
    bool Join(std::uint32_t timeoutMs = kInfinite);
    bool Running() const;
    // The thread's id (pc::CurrentThreadId() inside it), 0 before Start.
    ThreadId Id() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The calling thread's id (GetCurrentThreadId): the kernel's thread id.
ThreadId CurrentThreadId();

// GetSystemInfo's processor count (at least 1) and GetCurrentProcessId.
std::uint32_t ProcessorCount();
std::uint32_t ProcessId();

} // namespace pc
