// The timer's rules for live RTSP sessions against GStreamer's RTSP server,
// on the stepped clock: the silence check ends a session on the 8th tick
// after its last data (the last receive lies more than 6 s before the
// previous walk), never with SetNoCheckKeepAlive; a calendar clock set back
// or forward leaves a receiving session open (the silence is measured on the
// monotonic tick count).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "media_tap.h"
#include "test_support.h"

namespace {

using mtest::Child;
using mtest::MessageLog;
using mtest::RecordingReceiver;

constexpr const char* kPython = "/usr/bin/python3";

// Binding with port 0 lets the kernel pick an unused loopback port, and getsockname reads the
// number back. The socket is closed before the return because the server started next has to bind
// that number itself.
std::uint16_t FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

class GstServer {
public:
    bool Start()
    {
        port_ = FreePort();
        std::string line;
        // The first line the server prints must contain "serving"; another line, or none in time,
        // counts as a failed start.
        return child_.Start({kPython, mtest::SourceDir() + "/../../../tests/rtspclient/gst_rtsp_server.py",
                             std::to_string(port_), "h264", "300"}) &&
               child_.ReadLine(&line, 20000) && line.find("serving") != std::string::npos;
    }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/ch1/test"; }
    std::uint16_t port() const { return port_; }
    void Pause() { kill(child_.pid(), SIGSTOP); }
    void Resume() { kill(child_.pid(), SIGCONT); }
    ~GstServer()
    {
        // A process held by SIGSTOP leaves most signals pending, so it is continued before Stop.
        // SIGCONT does nothing to a server that was not paused.
        Resume();
        child_.Stop();
    }

private:
    Child child_;
    std::uint16_t port_ = 0;
};

// One timer tick once a frame has come since the last one.
bool ReceivingTick(mtest::StepClock& clock, RecordingReceiver& rcv)
{
    // The count is read before the grant, so the wait for entered + 1 ends only when the granted
    // walk is over and the timer is back at its wait.
    const std::uint64_t entered = clock.Entered();
    if (!rcv.WaitCount(rcv.Count() + 1, 10000))
        return false;
    clock.Grant(1);
    return clock.WaitEntered(entered + 1);
}

// Steps the timer without asking for a frame, so it can walk over a silent session.
bool Tick(mtest::StepClock& clock)
{
    const std::uint64_t entered = clock.Entered();
    clock.Grant(1);
    return clock.WaitEntered(entered + 1);
}

// Looks only at messages already in the log, so the tests pump it first to let a late close
// arrive.
bool Closed(MessageLog& log)
{
    for (const auto& m : log.All())
        if (m.id == WM_LIVE_CLOSED)
            return true;
    return false;
}

// One transport and one shift of the calendar time; a negative jumpSeconds sets the calendar back.
struct JumpCase {
    const char* name;
    LIVE_CONNECTION_METHOD method;
    std::int64_t jumpSeconds;
};

} // namespace

TEST(RtspClock, CalendarJumpsLeaveAReceivingSessionOpen)
{
    REQUIRE_PEER(kPython);
    GstServer gst;
    ASSERT_TRUE(gst.Start());
    const JumpCase cases[] = {
        {"UDP, an hour back", LIVE_METHOD_RTSP_UDP, -3600},
        {"UDP, 10 s back", LIVE_METHOD_RTSP_UDP, -10},
        {"UDP, an hour ahead", LIVE_METHOD_RTSP_UDP, 3600},
        {"TCP, an hour back", LIVE_METHOD_RTSP_TCP, -3600},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        mtest::StepClock step;
        // The calendar clock wraps the step clock: ticks still come from step, while offset moves
        // only the calendar time. Both are declared outside the tap's block and so outlive it.
        mtest::CalendarClock clock(step);
        mtest::UseClock useClock(&clock);
        MessageLog log;
        RecordingReceiver rcv;
        {
            CMediaTap tap;
            // Declared after the tap and so destroyed before it: when an ASSERT leaves the block
            // early, the timer is released before the tap's destructor runs.
            mtest::FreeRunAtExit freeRun{step};
            ASSERT_EQ(tap.Initialize(2, 2), 1);
            ASSERT_TRUE(step.WaitEntered(1));
            ASSERT_EQ(tap.Connect(gst.Url().c_str(), gst.port(), 0, &rcv, nullptr, "", "", c.method, 0, log.ThreadId(),
                                  nullptr, 1),
                      1);
            std::intptr_t result = -1;
            ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &result));
            ASSERT_EQ(result, 0);
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(ReceivingTick(step, rcv));
            clock.offset = c.jumpSeconds;
            // Ten ticks go past the eighth, where a silent session ends, so a jump that was
            // mistaken for silence would show up here as a close.
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE(ReceivingTick(step, rcv)) << "tick " << i << " after the jump";
            log.Pump(200);
            EXPECT_FALSE(Closed(log));
            EXPECT_EQ(tap.IsConnected(0), 1);
            tap.Disconnect(0);
            step.FreeRun();
            tap.Destroy();
        }
    }
}

TEST(RtspClock, SilenceClosesOnTheEighthTickUnlessUnchecked)
{
    REQUIRE_PEER(kPython);
    for (int unchecked = 0; unchecked <= 1; ++unchecked) {
        SCOPED_TRACE(unchecked ? "SetNoCheckKeepAlive(0, 1)" : "checked");
        GstServer gst;
        ASSERT_TRUE(gst.Start());
        mtest::StepClock clock;
        mtest::UseClock useClock(&clock);
        MessageLog log;
        RecordingReceiver rcv;
        {
            CMediaTap tap;
            mtest::FreeRunAtExit freeRun{clock};
            ASSERT_EQ(tap.Initialize(2, 2), 1);
            ASSERT_TRUE(clock.WaitEntered(1));
            ASSERT_EQ(tap.Connect(gst.Url().c_str(), gst.port(), 0, &rcv, nullptr, "", "", LIVE_METHOD_RTSP_UDP, 0,
                                  log.ThreadId(), nullptr, 1),
                      1);
            std::intptr_t result = -1;
            ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &result));
            ASSERT_EQ(result, 0);
            tap.SetNoCheckKeepAlive(0, unchecked);
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(ReceivingTick(clock, rcv));
            // A frame after the last walk (so the last receive is at the
            // clock's present time), then the server stops; what it sent
            // before is taken while the clock stands still.
            ASSERT_TRUE(rcv.WaitCount(rcv.Count() + 1, 10000));
            gst.Pause();
            // Waits until a 200 ms interval brings no new frame, for at most 50 intervals (10 s).
            // Frames still in the socket buffers are then taken before the first silent tick moves
            // the clock.
            for (int i = 0; i < 50; ++i) {
                const std::size_t n = rcv.Count();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (rcv.Count() == n)
                    break;
            }
            // A tick moves the clock by one second. With the last receive at T, tick 7 walks at
            // T+7 and the previous walk was at T+6: 6 s is not more than 6, so the session stays.
            // At tick 8 the previous walk was at T+7, and 7 s is over the limit.
            for (int tick = 1; tick <= 7; ++tick)
                ASSERT_TRUE(Tick(clock));
            log.Pump(200);
            EXPECT_FALSE(Closed(log)) << "closed before the 8th tick";
            EXPECT_EQ(tap.IsConnected(0), 1);
            ASSERT_TRUE(Tick(clock));
            if (!unchecked) {
                std::intptr_t reason = -1;
                ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &reason));
                EXPECT_EQ(reason, 1);
                EXPECT_EQ(tap.IsConnected(0), 0);
            } else {
                // At tick 20 the previous walk lies 19 s after the last receive, far past the 6 s
                // limit, and the unchecked session must still be open.
                for (int tick = 9; tick <= 20; ++tick)
                    ASSERT_TRUE(Tick(clock));
                log.Pump(200);
                EXPECT_FALSE(Closed(log));
                EXPECT_EQ(tap.IsConnected(0), 1);
                tap.Disconnect(0);
            }
            clock.FreeRun();
            tap.Destroy();
        }
    }
}
