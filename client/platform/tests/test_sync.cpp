// Events, the spin flag, critical sections and threads with bounded joins.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace {

// Exercises the event, lock and thread wrappers from several threads at once. Waits of 0 ms read
// an event's state without blocking, and worker waits are mostly capped at 5000 ms, so a lost
// wake-up shows as a wrong count or result. Counters are compared with exact totals after the
// workers are joined.
TEST(Sync, AutoResetEventLetsOneWaiterThroughPerSet)
{
    // The first argument selects manual reset, the second the initial state.
    pc::Event e(false, false);
    EXPECT_EQ(e.Wait(0), pc::kWaitTimeout);
    e.Set();
    EXPECT_EQ(e.Wait(0), pc::kWaitObject0);
    EXPECT_EQ(e.Wait(0), pc::kWaitTimeout); // reset itself
    std::atomic<int> through{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] {
            if (e.Wait(5000) == pc::kWaitObject0)
                ++through;
        });
    // Each round waits for its waiter before the next Set, because two Sets with no wait between
    // them would merge into one signal.
    for (int i = 1; i <= 3; ++i) {
        e.Set();
        for (int k = 0; k < 5000 && through.load() < i; ++k)
            pc::Sleep(1);
        EXPECT_EQ(through.load(), i); // one waiter per Set
    }
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(e.Wait(0), pc::kWaitTimeout);
}

TEST(Sync, ManualResetEventStaysSet)
{
    pc::Event e(true, true);
    EXPECT_EQ(e.Wait(0), pc::kWaitObject0);
    EXPECT_EQ(e.Wait(0), pc::kWaitObject0);
    e.Reset();
    EXPECT_EQ(e.Wait(1), pc::kWaitTimeout);
    std::vector<std::thread> ts;
    std::atomic<int> through{0};
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            if (e.Wait(5000) == pc::kWaitObject0)
                ++through;
        });
    // No need to wait for the workers to start: a late one still finds the event set.
    e.Set();
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(through.load(), 4);
}

TEST(Sync, SpinFlagAndCriticalSectionExclude)
{
    pc::SpinFlag flag;
    pc::CriticalSection cs;
    long plain = 0, guarded = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
        ts.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                flag.Acquire();
                // A plain long, so a lost update would leave the total below 4 * 2000 = 8000.
                ++plain;
                flag.Release();
                pc::CsLock l1(cs);
                pc::CsLock l2(cs); // recursive, like the original
                ++guarded;
            }
        });
    }
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(plain, 8000);
    EXPECT_EQ(guarded, 8000);
    EXPECT_TRUE(flag.TryAcquire());
    // Not recursive: even the holding thread is refused.
    EXPECT_FALSE(flag.TryAcquire());
    EXPECT_TRUE(flag.IsHeld());
    flag.Release();
}

TEST(Thread, JoinIsBoundedAndNothingIsKilled)
{
    pc::Event go(true);
    std::atomic<bool> finished{false};
    pc::Thread t;
    ASSERT_TRUE(t.Start([&] {
        go.Wait();
        finished = true;
    }));
    EXPECT_NE(t.Id(), 0u);
    EXPECT_TRUE(t.Running());
    // The worker is still blocked on go, so the join times out and t stays occupied.
    EXPECT_FALSE(t.Join(20));
    EXPECT_FALSE(t.Start([] {})); // one at a time
    go.Set();
    EXPECT_TRUE(t.Join(5000));
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(t.Running());
    EXPECT_TRUE(t.Join(0));
    EXPECT_TRUE(t.Start([] {})); // reusable
    EXPECT_TRUE(t.Join());
}

TEST(Thread, AThreadOutlivingItsObjectIsLeftRunningSafely)
{
    // Shared ownership, copied into the lambda, keeps both events alive for a thread that outlasts
    // t.
    auto go = std::make_shared<pc::Event>(true);
    auto done = std::make_shared<pc::Event>(true);
    {
        pc::Thread t;
        ASSERT_TRUE(t.Start([go, done] {
            go->Wait();
            done->Set();
        }));
    } // detached here
    go->Set();
    EXPECT_EQ(done->Wait(5000), pc::kWaitObject0);
}

TEST(Thread, ProcessFacts)
{
    EXPECT_GE(pc::ProcessorCount(), 1u);
    EXPECT_EQ(pc::ProcessId(), static_cast<std::uint32_t>(getpid()));
    // The id is the kernel's thread id, not a pthread handle.
    EXPECT_EQ(pc::CurrentThreadId(), static_cast<pc::ThreadId>(gettid()));
}

} // namespace
