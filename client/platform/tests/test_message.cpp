// Message windows and thread queues: PostMessage, PostThreadMessage and
// SendMessage semantics, with the original message numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

// Filled in by Recorder on whichever thread runs the window procedure. The fields are atomic
// because the test may read them from another thread.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<pc::ThreadId> thread{0};
    std::atomic<std::uint32_t> message{0};
    std::atomic<pc::WParam> wParam{0};
    std::atomic<pc::LParam> lParam{0};
};

// The window's user data must point to a Seen that outlives the window. The result mixes both
// parameters, so a caller can tell that its own values arrived: 3 and -1 give 3 * 2 - 1 = 5.
pc::LResult Recorder(pc::WindowHandle w, std::uint32_t msg, pc::WParam wp, pc::LParam lp)
{
    auto* s = static_cast<Seen*>(pc::GetWindowUserData(w));
    s->calls.fetch_add(1);
    s->thread = pc::CurrentThreadId();
    s->message = msg;
    s->wParam = wp;
    s->lParam = lp;
    return static_cast<pc::LResult>(wp) * 2 + lp;
}

TEST(Message, NumbersKeptFromTheOriginal)
{
    EXPECT_EQ(pc::kWmUser, 1024u);
    EXPECT_EQ(pc::kWmQuit, 18u);
    // 1024 + 70 is 1094 and 1024 + 71 is 1095, numbers that the tests below post in their raw
    // form.
    EXPECT_EQ(pc::kWmUser + 70, 1094u);
    EXPECT_EQ(pc::kWmUser + 71, 1095u);
}

TEST(Message, PostedMessagesArriveInOrderAndDispatchToTheProcedure)
{
    Seen seen;
    pc::WindowHandle w = pc::CreateMessageWindow(Recorder, &seen);
    ASSERT_TRUE(pc::IsMessageWindow(w));
    EXPECT_EQ(pc::GetWindowThreadId(w), pc::CurrentThreadId());
    ASSERT_TRUE(pc::PostMessage(w, 1094, 3, -1));
    ASSERT_TRUE(pc::PostMessage(w, 1095, 3, 4));
    // Goes to the same queue as the two window messages, so it must come out third.
    ASSERT_TRUE(pc::PostThreadMessage(pc::CurrentThreadId(), 1025, 9, 16));
    pc::Msg m{};
    ASSERT_EQ(pc::GetMessage(&m), 1);
    EXPECT_EQ(m.window, w);
    EXPECT_EQ(m.message, 1094u);
    EXPECT_EQ(m.lParam, -1);
    EXPECT_EQ(pc::DispatchMessage(&m), 3 * 2 - 1);
    EXPECT_EQ(seen.message.load(), 1094u);
    // The final false leaves the message in the queue, and so the GetMessage that follows has to
    // return 1095 once more.
    ASSERT_TRUE(pc::PeekMessage(&m, nullptr, 0, 0, false)); // look, keep
    EXPECT_EQ(m.message, 1095u);
    ASSERT_EQ(pc::GetMessage(&m), 1);
    EXPECT_EQ(m.message, 1095u);
    ASSERT_EQ(pc::GetMessage(&m), 1);
    EXPECT_EQ(m.window, nullptr); // thread message
    EXPECT_EQ(m.message, 1025u);
    // With no window there is no procedure to call, so dispatching gives 0 and seen is left alone.
    EXPECT_EQ(pc::DispatchMessage(&m), 0);
    EXPECT_FALSE(pc::PeekMessage(&m));
    pc::DestroyMessageWindow(w);
    EXPECT_FALSE(pc::IsMessageWindow(w));
}

TEST(Message, FiltersAndQuit)
{
    Seen a, b;
    pc::WindowHandle wa = pc::CreateMessageWindow(Recorder, &a);
    pc::WindowHandle wb = pc::CreateMessageWindow(Recorder, &b);
    pc::PostMessage(wa, 2000, 1, 0);
    pc::PostMessage(wb, 1500, 2, 0);
    // Posted last, but its position does not matter: both filtered peeks below still find their
    // messages, and the quit shows up only when the queue is otherwise empty.
    pc::PostQuitMessage(5);
    pc::Msg m{};
    // Picks by window, passing over the older message for wa.
    ASSERT_TRUE(pc::PeekMessage(&m, wb));
    EXPECT_EQ(m.message, 1500u);
    // Here the window is open and the number range decides; 2000 lies between 1900 and 2100.
    ASSERT_TRUE(pc::PeekMessage(&m, nullptr, 1900, 2100));
    EXPECT_EQ(m.message, 2000u);
    // Quit comes once nothing else waits.
    EXPECT_EQ(pc::GetMessage(&m), 0);
    EXPECT_EQ(m.message, pc::kWmQuit);
    EXPECT_EQ(m.wParam, 5u);
    // The quit is handed out once and does not stay behind to end a later loop.
    EXPECT_FALSE(pc::PeekMessage(&m));
    pc::DestroyMessageWindow(wa);
    pc::DestroyMessageWindow(wb);
}

TEST(Message, SendFromAnotherThreadRunsOnTheOwnerAndReturnsItsResult)
{
    Seen seen;
    pc::WindowHandle w = pc::CreateMessageWindow(Recorder, &seen);
    const pc::ThreadId owner = pc::CurrentThreadId();
    std::atomic<pc::LResult> result{0};
    std::atomic<bool> sent{false};
    pc::Thread t;
    ASSERT_TRUE(t.Start([&] {
        result = pc::SendMessage(w, 1114, 20, 1);
        sent = true;
        // Posted after the send has returned, to bring the owner out of GetMessage. The sent
        // message itself runs inside that call and is not returned by it.
        pc::PostThreadMessage(owner, pc::kWmUser + 9, 0, 0);
    }));
    EXPECT_NE(t.Id(), owner);
    // The owner's loop runs the procedure while the sender waits.
    pc::Msg m{};
    ASSERT_EQ(pc::GetMessage(&m), 1);
    EXPECT_EQ(m.message, pc::kWmUser + 9);
    ASSERT_TRUE(t.Join(5000));
    EXPECT_TRUE(sent.load());
    // 20 * 2 + 1 = 41, so the procedure's result travelled back to the sending thread.
    EXPECT_EQ(result.load(), 41);
    EXPECT_EQ(seen.thread.load(), owner);
    EXPECT_EQ(seen.calls.load(), 1);

    // From the owner thread it is a direct call.
    EXPECT_EQ(pc::SendMessage(w, 1117, 1, 1), 3);
    EXPECT_EQ(seen.calls.load(), 2);
    // The direct call leaves nothing in the queue behind it.
    EXPECT_FALSE(pc::PeekMessage(&m));
    pc::DestroyMessageWindow(w);
}

TEST(Message, ASenderStillHandlesWhatIsSentToItWhileItWaits)
{
    // A sends to B's window; B's procedure sends back to A's window.
    Seen seenA;
    pc::WindowHandle wa = pc::CreateMessageWindow(Recorder, &seenA);
    std::atomic<pc::WindowHandle> wb{nullptr};
    pc::Event ready(true);
    pc::Event done(true);
    // Static so that the lambda below can reach the handle without capturing anything.
    static std::atomic<pc::WindowHandle> s_back{nullptr};
    s_back = wa;
    pc::Thread b;
    // Thread b creates its window itself, because a window's messages are handled on the thread
    // that made it. It publishes the handle before it signals ready.
    ASSERT_TRUE(b.Start([&] {
        pc::WindowHandle w =
            pc::CreateMessageWindow([](pc::WindowHandle, std::uint32_t, pc::WParam wp, pc::LParam) -> pc::LResult {
                return pc::SendMessage(s_back.load(), 1200, wp, 0) + 1;
            });
        wb = w;
        ready.Set();
        while (!done.IsSet()) {
            // The short wait lets the loop look at done about every 10 ms, even when no message
            // comes.
            if (pc::MsgWaitForMessage(10)) {
                pc::Msg m;
                if (pc::PeekMessage(&m))
                    pc::DispatchMessage(&m);
            }
        }
        pc::DestroyMessageWindow(w);
    }));
    ASSERT_EQ(ready.Wait(5000), pc::kWaitObject0);
    // This thread waits on b while b's procedure waits on wa, which this thread owns. Unless the
    // waiting send also runs incoming sends, both threads would block forever.
    EXPECT_EQ(pc::SendMessage(wb.load(), 1300, 10, 0), 21); // (10*2 + 0) + 1
    EXPECT_EQ(seenA.thread.load(), pc::CurrentThreadId());
    done.Set();
    ASSERT_TRUE(b.Join(5000));
    pc::DestroyMessageWindow(wa);
}

TEST(Message, SendTimeoutAndGoneTargets)
{
    // An owner that does not pump: the timed send gives up.
    std::atomic<pc::WindowHandle> w{nullptr};
    pc::Event made(true), finish(true);
    Seen seen;
    std::atomic<pc::ThreadId> ownerId{0};
    pc::Thread owner;
    ASSERT_TRUE(owner.Start([&] {
        w = pc::CreateMessageWindow(Recorder, &seen);
        ownerId = pc::CurrentThreadId();
        made.Set();
        // Holds the owner without handling messages, so a send to its window can end only by
        // timeout or by the thread's end.
        finish.Wait(5000);
        // The thread ends without pumping: the waiting sender below is let go.
    }));
    ASSERT_EQ(made.Wait(5000), pc::kWaitObject0);
    // A value other than zero, so the check shows that a failed send clears the result.
    pc::LResult r = 123;
    EXPECT_FALSE(pc::SendMessageTimeout(w.load(), 1114, 1, 1, 30, &r));
    EXPECT_EQ(r, 0);
    std::atomic<int> outcome{-1};
    pc::Thread sender;
    ASSERT_TRUE(sender.Start([&] {
        pc::LResult x = 0;
        // Without a time limit, the end of the owner thread is the only thing here that can
        // release this send.
        outcome = pc::SendMessageTimeout(w.load(), 1114, 1, 1, pc::kInfinite, &x) ? 1 : 0;
    }));
    // Gives the sender time to start waiting before the owner is allowed to end.
    pc::Sleep(20);
    finish.Set();
    ASSERT_TRUE(sender.Join(5000));
    EXPECT_EQ(outcome.load(), 0);
    // Neither send reached the procedure: the first gave up and the second was released
    // unanswered.
    EXPECT_EQ(seen.calls.load(), 0);
    ASSERT_TRUE(owner.Join(5000));
    // The owner thread has ended: its queue is gone.
    EXPECT_FALSE(pc::PostThreadMessage(ownerId.load(), pc::kWmUser, 0, 0));
    EXPECT_FALSE(pc::PostThreadMessage(0x7ffffff0u, pc::kWmUser, 0, 0));
    EXPECT_FALSE(pc::PostMessage(w.load(), pc::kWmUser, 0, 0));
    // The window handle outlasts its thread and still has to be destroyed, which works from a
    // different thread.
    EXPECT_TRUE(pc::DestroyMessageWindow(w.load()));
}

TEST(Message, DestroyDropsTheWindowsQueuedMessages)
{
    Seen seen;
    pc::WindowHandle w = pc::CreateMessageWindow(Recorder, &seen);
    pc::PostMessage(w, 1094, 1, 0);
    pc::PostThreadMessage(pc::CurrentThreadId(), 1200, 0, 0);
    // Takes the window's queued 1094 with it but leaves the thread message, which belongs to no
    // window. Destroying the same handle again reports false.
    EXPECT_TRUE(pc::DestroyMessageWindow(w));
    EXPECT_FALSE(pc::DestroyMessageWindow(w));
    pc::Msg m{};
    ASSERT_TRUE(pc::PeekMessage(&m));
    EXPECT_EQ(m.message, 1200u);
    EXPECT_FALSE(pc::PeekMessage(&m));
    EXPECT_EQ(pc::DispatchMessage(&m), 0);
}

TEST(Message, ThreadMessagesFromManyPostersAllArrive)
{
    // The queue has to exist before the posters start, since a post to a thread without one could
    // fail.
    pc::EnsureMessageQueue();
    const pc::ThreadId me = pc::CurrentThreadId();
    constexpr int kPosters = 4, kEach = 500;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(pc::PostThreadMessage(me, 1094, static_cast<pc::WParam>(p), i));
            }
        });
    }
    // Starts at -1 so that the first message from each poster is expected to carry 0.
    int last[kPosters];
    std::fill(std::begin(last), std::end(last), -1);
    // Takes exactly 4 * 500 = 2000 messages. Posters may interleave freely, but each poster's own
    // numbers must rise by one, so a lost or doubled message breaks the sequence.
    for (int n = 0; n < kPosters * kEach; ++n) {
        pc::Msg m{};
        ASSERT_EQ(pc::GetMessage(&m), 1);
        // Stops the test before a bad wParam is used as an index into last.
        ASSERT_LT(m.wParam, static_cast<pc::WParam>(kPosters));
        EXPECT_EQ(m.lParam, last[m.wParam] + 1); // in order per poster
        last[m.wParam] = static_cast<int>(m.lParam);
    }
    for (auto& t : posters)
        t.join();
}

} // namespace
