// Test host, peers and clocks for the live-session library's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "live_types.h"
#include "platform/clock.h"

namespace mtest {

// A peer program must be there; under CI=true a missing peer fails the test.
#define REQUIRE_PEER(path)                                              \
    do {                                                                \
        if (!mtest::PeerPresent(path)) {                                \
            if (mtest::InCi())                                          \
                FAIL() << "peer " << (path) << " is missing (CI=true)"; \
            GTEST_SKIP() << "peer " << (path) << " is missing";         \
        }                                                               \
    } while (0)

bool InCi();
bool PeerPresent(const char* path);
std::string SourceDir(); // client/mediatap/tests

// A test that needs a network of its own (multicast routed on loopback,
// known ports free, a capture that sees only its own packets) starts with
// RUN_IN_PRIVATE_NETWORK(): outside, the test runs again in a new network
// namespace (unshare -rn; loopback up, 224.0.0.0/4 routed on it) and passes
// when that run passes; inside, it goes on.
bool InPrivateNetwork();
// Runs the current test in the namespace: its exit status (0 passed).
int RunInPrivateNetwork();
#define RUN_IN_PRIVATE_NETWORK()                                                      \
    do {                                                                              \
        if (!mtest::InPrivateNetwork()) {                                             \
            REQUIRE_PEER("/usr/bin/unshare");                                         \
            REQUIRE_PEER("/usr/sbin/ip");                                             \
            const int status_ = mtest::RunInPrivateNetwork();                         \
            ASSERT_EQ(status_, 0) << "the run in a private network namespace failed"; \
            return;                                                                   \
        }                                                                             \
    } while (0)

// The library's configuration file with a port counter of the test's own
// (names made from the process id), named by MEDIATAP_CONFIG while the
// object lives; the counter's objects are removed at the end.
class OwnPortCounter {
public:
    OwnPortCounter();
    ~OwnPortCounter();
    OwnPortCounter(const OwnPortCounter&) = delete;
    OwnPortCounter& operator=(const OwnPortCounter&) = delete;

private:
    std::string path_, lock_, mapping_;
};

// A child process with its stdout read line by line.
class Child {
public:
    ~Child();
    bool Start(const std::vector<std::string>& argv);
    // The next line of the child's stdout (without the newline); false when
    // none came within timeoutMs or the child ended.
    bool ReadLine(std::string* line, int timeoutMs);
    void Stop();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// A child peer that prints "port N" first, then lines a test waits for.
struct PortPeer {
    Child child;
    std::uint16_t port = 0;
    std::vector<std::string> seen; // every line Wait has passed over

    bool Start(const std::vector<std::string>& argv);
    // The next line with prefix (into out), within ms milliseconds.
    bool Wait(const std::string& prefix, std::string* out = nullptr, int ms = 10000);
};

// Frames as the host receives them (copied during the call).
struct RecordedFrame {
    std::uint32_t slot;
    std::int32_t frameType;
    std::int32_t mediaKind;
    std::uint8_t sourceKind;
    std::uint8_t lossFlag;
    std::int64_t receiveTime;
    std::string key;
    std::string data;
};

class RecordingReceiver final : public _IStreamReceiver {
public:
    void OnLiveFrame(FrameDescriptor* f) override;
    void OnPlaybackFrame(FrameDescriptor* f) override { OnLiveFrame(f); }
    void StartPlayback() override {}
    void CreatePlaybackEvent() override {}
    void PausePlayback(int) override {}
    void StopPlayback() override { ++stopCalls; }
    void FlushLiveFrames() override {}
    int IsPlaybackActive() override { return 0; }

    std::size_t Count();
    bool WaitCount(std::size_t n, int timeoutMs);
    std::vector<RecordedFrame> Frames();

    std::atomic<int> stopCalls{0};

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<RecordedFrame> frames_;
};

// The library's messages to the calling thread's queue, kept in order.
struct LiveMessage {
    std::uint32_t id;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

class MessageLog {
public:
    MessageLog(); // makes the thread's queue and drops what waits in it
    std::uint32_t ThreadId() const { return thread_; }
    // Pumps until a message id for slot is there that no earlier Expect took
    // (the first such one); its lParam, or false on time-out.
    bool Expect(std::uint32_t id, std::uint32_t slot, std::intptr_t* lParam, int timeoutMs = 10000);
    // Pumps for ms and returns everything seen so far.
    const std::vector<LiveMessage>& Pump(int ms);
    const std::vector<LiveMessage>& All() const { return all_; }

private:
    void Take(int ms);
    std::uint32_t thread_;
    std::vector<LiveMessage> all_;
    std::vector<bool> used_;
};

// A clock whose timer sleeps wait for the test: each Grant lets one sleep of
// the timer loop pass (and moves the time by that sleep).
class StepClock final : public pc::Clock {
public:
    explicit StepClock(std::int64_t startSeconds = 1700000000) : ms_(startSeconds * 1000) {}
    std::int64_t NowSeconds() override;
    std::uint32_t TickMs() override;
    void TimeOfDay(std::int64_t* s, std::int32_t* us) override;
    void SleepMs(std::uint32_t ms) override;

    void Grant(int n);
    // Waits until the timer loop has entered its sleep n times.
    bool WaitEntered(std::uint64_t n, int timeoutMs = 10000);
    std::uint64_t Entered();
    void FreeRun(); // sleeps pass at once (for the object's shutdown)

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::int64_t ms_;
    std::uint64_t granted_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t entered_ = 0;
    bool free_ = false;
};

// The stepped clock with a calendar that can be set apart from the tick
// count (as an administrator or a time service sets a PC's clock).
class CalendarClock final : public pc::Clock {
public:
    explicit CalendarClock(StepClock& base) : base_(base) {}
    std::int64_t NowSeconds() override { return base_.NowSeconds() + offset; }
    std::uint32_t TickMs() override { return base_.TickMs(); }
    void TimeOfDay(std::int64_t* s, std::int32_t* us) override
    {
        base_.TimeOfDay(s, us);
        if (s)
            *s += offset;
    }
    void SleepMs(std::uint32_t ms) override { base_.SleepMs(ms); }
    std::atomic<std::int64_t> offset{0};

private:
    StepClock& base_;
};

// The clock in use for a scope (the system clock again at its end, also
// after a failed assertion).
struct UseClock {
    explicit UseClock(pc::Clock* c) { pc::SetClock(c); }
    ~UseClock() { pc::SetClock(nullptr); }
    UseClock(const UseClock&) = delete;
    UseClock& operator=(const UseClock&) = delete;
};

// Lets the clock's sleeps pass when the scope ends: declared after the
// CMediaTap, so that a failed assertion does not leave its Destroy waiting
// for a tick that never comes.
struct FreeRunAtExit {
    StepClock& clock;
    ~FreeRunAtExit() { clock.FreeRun(); }
};

// A multipart JPEG stream server on loopback written with plain sockets: every
// connection gets a 200 header and then parts until sending fails.
class StreamServer {
public:
    explicit StreamServer(int partBytes = 3000, int pauseMs = 1);
    ~StreamServer();
    std::uint16_t port() const { return port_; }
    int Accepted() const { return accepted_.load(); }

private:
    void AcceptLoop();
    void Serve(int fd);
    int listen_ = -1;
    std::uint16_t port_ = 0;
    int partBytes_;
    int pauseMs_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> servers_;
    std::vector<int> fds_;
};

// A loopback port with nothing listening.
std::uint16_t ClosedPort();
// A small JPEG-like payload with NUL bytes and "--" inside.
std::string FakeJpeg(std::size_t n, unsigned seed);

} // namespace mtest
