// Threads with bounded joins.
#include "platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/debug.h"

namespace pc {

// Runs a function on a std::thread and lets its owner wait with a time limit, which std::thread
// alone cannot do. Owner and running thread share one State: the thread publishes its id and
// started, runs the function, then publishes done. Join waits for done before it joins the
// std::thread, and an owner that goes away earlier detaches it.
struct Thread::State {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool done = false;
    ThreadId id = 0;
    std::thread thread;
};

ThreadId CurrentThreadId()
{
    // Being thread_local, the id costs one system call per thread.
    thread_local const ThreadId id = static_cast<ThreadId>(::syscall(SYS_gettid));
    return id;
}

std::uint32_t ProcessorCount()
{
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count cannot be determined.
    return n == 0 ? 1u : n;
}

std::uint32_t ProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

Thread::~Thread()
{
    if (!state_)
        return;
    // A zero timeout only polls: a finished thread is joined here, a running one is not waited
    // for.
    if (!Join(0)) {
        DebugPrintf("thread %u still running when its owner went away; left detached", Id());
        std::lock_guard<std::mutex> lock(state_->mu);
        if (state_->thread.joinable())
            state_->thread.detach();
    }
}

Thread::Thread(Thread&& other) noexcept : state_(std::move(other.state_))
{}

Thread& Thread::operator=(Thread&& other) noexcept
{
    if (this != &other) {
        Thread old;
        old.state_ = std::move(state_); // ends (or detaches) like a destroyed one
        state_ = std::move(other.state_);
    }
    return *this;
}

bool Thread::Start(std::function<void()> fn)
{
    // A finished earlier run is joined here, so the object can be started again; while one is
    // still running, Start fails and leaves it alone.
    if (state_ && !Join(0))
        return false;
    auto st = std::make_shared<State>();
    try {
        // The new thread needs this mutex for its first step, so it cannot get past that before
        // st->thread is assigned.
        std::lock_guard<std::mutex> lock(st->mu);
        // The new thread keeps its own reference: the state lives as long as it
        // runs, whatever happens to this object.
        st->thread = std::thread([st, fn = std::move(fn)]() mutable {
            {
                std::lock_guard<std::mutex> l(st->mu);
                st->id = CurrentThreadId();
                st->started = true;
            }
            st->cv.notify_all();
            fn();
            // Destroys whatever fn captured on this thread before done is set, so the captures are
            // gone once Join succeeds.
            fn = nullptr;
            {
                std::lock_guard<std::mutex> l(st->mu);
                st->done = true;
            }
            st->cv.notify_all();
        });
    } catch (...) {
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(st->mu);
        // Waiting for started means Id() already gives the real id when Start returns true.
        st->cv.wait(lock, [&] { return st->started; });
    }
    state_ = std::move(st);
    return true;
}

bool Thread::Join(std::uint32_t timeoutMs)
{
    if (!state_)
        return true;
    std::unique_lock<std::mutex> lock(state_->mu);
    auto done = [this] { return state_->done; };
    if (timeoutMs == kInfinite) {
        state_->cv.wait(lock, done);
    } else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
        return false;
    }
    std::thread t = std::move(state_->thread);
    lock.unlock();
    if (t.joinable())
        t.join(); // it has left fn; this returns at once
    // From here Running is false, Id is 0 and another Join returns true at once.
    state_.reset();
    return true;
}

bool Thread::Running() const
{
    if (!state_)
        return false;
    std::lock_guard<std::mutex> lock(state_->mu);
    return !state_->done;
}

ThreadId Thread::Id() const
{
    if (!state_)
        return 0;
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->id;
}

} // namespace pc
