// The completion engine with real sockets (these suites also run under
// ThreadSanitizer): closes from other threads, send order, and a slot closed
// and reconnected while its old peer keeps sending.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <chrono>
#include <vector>

#include "http_stream.h"
#include "media_tap.h"
#include "platform/completion.h"
#include "platform/socket.h"
#include "session_slot.h"
#include "test_support.h"

namespace {

using mtest::MessageLog;
using mtest::RecordingReceiver;

std::string Url(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/stream";
}

// Each Connect on the busy slot closes the previous session first; the old
// sessions' late completions never close the session that follows them.
TEST(EngineReconnect, LoopOnOneSlotNeverClosesTheNewSession)
{
    mtest::StreamServer server(6000, 0); // sends as fast as it can
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 4), 1);
    const int rounds = 25;
    for (int i = 0; i < rounds; ++i) {
        std::size_t before = rcv.Count();
        ASSERT_EQ(tap.Connect(Url(server.port()).c_str(), 0, 0, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, i % 2,
                              log.ThreadId(), nullptr, 1),
                  1)
            << i;
        std::intptr_t l = -1;
        ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &l)) << i;
        ASSERT_EQ(l, 0);
        ASSERT_TRUE(rcv.WaitCount(before + 2, 10000)) << i;
    }
    // The last session is still open and receiving.
    std::size_t now = rcv.Count();
    log.Pump(200);
    EXPECT_TRUE(rcv.WaitCount(now + 5, 10000));
    EXPECT_EQ(tap.IsConnected(0), 1);
    tap.Disconnect(0);
    log.Pump(100);
    // 1094, then for every later session the old one's 1095 (reason 0) before
    // the new 1094, and the final close.
    std::vector<std::pair<std::uint32_t, std::intptr_t>> seen;
    for (const auto& m : log.All())
        if (m.wParam == 0 && (m.id == WM_LIVE_CONNECT_RESULT || m.id == WM_LIVE_CLOSED))
            seen.emplace_back(m.id, m.lParam);
    ASSERT_EQ(seen.size(), std::size_t(2 * rounds));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, i % 2 == 0 ? WM_LIVE_CONNECT_RESULT : WM_LIVE_CLOSED) << i;
        EXPECT_EQ(seen[i].second, 0) << i;
    }
    for (const auto& f : rcv.Frames())
        ASSERT_EQ(f.data.size(), 6000u);
    tap.Destroy();
}

// Sessions closed from other threads while data flows: each gives one close
// message; every pending operation's one failed completion frees its records
// once (AddressSanitizer and LeakSanitizer see the rest).
TEST(EngineClose, DisconnectsFromOtherThreadsCloseEachSessionOnce)
{
    mtest::StreamServer server(2000, 0);
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    const std::uint32_t slots = 8;
    ASSERT_EQ(tap.Initialize(slots, 3), 1);
    for (std::uint32_t round = 0; round < 3; ++round) {
        for (std::uint32_t s = 0; s < slots; ++s) {
            ASSERT_EQ(tap.Connect(Url(server.port()).c_str(), 0, s, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 0,
                                  log.ThreadId(), nullptr, 1),
                      1);
            ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, s, nullptr));
        }
        ASSERT_TRUE(rcv.WaitCount((round + 1) * slots * 2, 10000));
        std::vector<std::thread> closers;
        for (std::uint32_t s = 0; s < slots; ++s)
            closers.emplace_back([&tap, s] { tap.Disconnect(s); });
        for (auto& t : closers)
            t.join();
        for (std::uint32_t s = 0; s < slots; ++s) {
            std::intptr_t l = -1;
            ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, s, &l)) << "round " << round << " slot " << s;
            EXPECT_EQ(l, 0);
            EXPECT_EQ(tap.IsConnected(s), 0);
        }
    }
    log.Pump(100);
    int closes = 0;
    for (const auto& m : log.All())
        closes += m.id == WM_LIVE_CLOSED;
    EXPECT_EQ(closes, int(3 * slots));
    tap.Destroy();
}

static_assert(!std::is_copy_constructible_v<CMediaTap> && !std::is_copy_assignable_v<CMediaTap>);

// A receiver that disconnects its own slot from inside its frame call: the
// call returns at once (it cannot wait for a close that needs the call to
// end), the close follows with reason 0 and no frame comes after it.
class DisconnectingReceiver final : public _IStreamReceiver {
public:
    CMediaTap* tap = nullptr;
    std::atomic<int> frames{0};
    std::atomic<bool> returnedQuickly{false};
    void OnLiveFrame(FrameDescriptor*) override
    {
        if (frames++ == 0) {
            auto start = std::chrono::steady_clock::now();
            tap->Disconnect(1);
            // The 5-s wait would have passed otherwise.
            returnedQuickly = std::chrono::steady_clock::now() - start < std::chrono::seconds(4);
        }
    }
    void OnPlaybackFrame(FrameDescriptor*) override {}
    void StartPlayback() override {}
    void CreatePlaybackEvent() override {}
    void PausePlayback(int) override {}
    void StopPlayback() override {}
    void FlushLiveFrames() override {}
    int IsPlaybackActive() override { return 0; }
};

TEST(EngineClose, DisconnectFromInsideTheSlotsReceiverCall)
{
    mtest::StreamServer server(1000, 0);
    MessageLog log;
    DisconnectingReceiver rcv;
    CMediaTap tap;
    rcv.tap = &tap;
    ASSERT_EQ(tap.Initialize(2, 1), 1);
    ASSERT_EQ(tap.Connect(Url(server.port()).c_str(), 0, 1, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 0, log.ThreadId(),
                          nullptr, 1),
              1);
    std::intptr_t l = -1;
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 1, &l));
    EXPECT_EQ(l, 0);
    EXPECT_TRUE(rcv.returnedQuickly.load());
    int atClose = rcv.frames.load();
    log.Pump(200);
    EXPECT_EQ(rcv.frames.load(), atClose);
    EXPECT_LE(atClose, 64); // at most what that one receive held
    tap.Destroy();
}

// Overlapped requests of an HTTP stream receiver go out whole and in order
// through a small send buffer.
TEST(EngineSend, OrderWithASmallSendBuffer)
{
    int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lst, 1), 0);
    socklen_t len = sizeof a;
    getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);

    pc::CompletionPort port(2);
    ASSERT_TRUE(port.IsValid());
    pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
    ASSERT_EQ(pc::SocketSetSendBuffer(s, 4096), 0);
    ASSERT_EQ(pc::SocketConnect(s, a, 5000), 0);
    int peer = accept(lst, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(port.Associate(s, 1), 0);

    std::atomic<int> completed{0};
    std::atomic<int> failed{0};
    std::thread worker([&] {
        for (;;) {
            std::uint32_t bytes = 0;
            std::uintptr_t key = 0;
            pc::Overlapped* ov = nullptr;
            bool ok = port.GetQueuedCompletion(&bytes, &key, &ov);
            if (key == 0 || ov == nullptr)
                return;
            auto* io = reinterpret_cast<MTAPNS::_PER_IO_DATA*>(ov);
            (ok && bytes == io->bufferLength ? completed : failed)++;
            MTAPNS::FreeIo(io);
        }
    });

    const int requests = 40;
    const std::size_t bodySize = 20000;
    CHTTPStreamReceiver rcv(s);
    rcv.SetOverlapped(1);
    rcv.SetHost("cam");
    std::thread sender([&] {
        for (int i = 0; i < requests; ++i) {
            std::string body(bodySize, char('a' + i % 26));
            std::memcpy(body.data(), &i, sizeof i);
            ASSERT_EQ(rcv.SendRequest(("/r" + std::to_string(i)).c_str(), 0, body.data(), std::uint32_t(body.size())),
                      0);
        }
    });
    // Read slowly and check every request in turn.
    std::string in;
    char buf[16384];
    int next = 0;
    while (next < requests) {
        ssize_t n = recv(peer, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        in.append(buf, std::size_t(n));
        for (;;) {
            std::size_t he = in.find("\r\n\r\n");
            if (he == std::string::npos || in.size() < he + 4 + bodySize)
                break;
            std::string head = in.substr(0, he);
            ASSERT_EQ(head.rfind("POST /r" + std::to_string(next) + " HTTP/1.1\r\n", 0), 0u) << head;
            std::string body = in.substr(he + 4, bodySize);
            int stamp = -1;
            std::memcpy(&stamp, body.data(), sizeof stamp);
            ASSERT_EQ(stamp, next);
            ASSERT_EQ(body.find_first_not_of(char('a' + next % 26), sizeof stamp), std::string::npos);
            in.erase(0, he + 4 + bodySize);
            ++next;
        }
    }
    sender.join();
    EXPECT_TRUE(in.empty());
    for (int i = 0; i < 200 && completed.load() < 2 * requests; ++i)
        usleep(10000);
    EXPECT_EQ(completed.load(), 2 * requests); // a head and a body each
    EXPECT_EQ(failed.load(), 0);
    port.PostCompletion(0, 0, nullptr);
    worker.join();
    pc::SocketClose(s);
    close(peer);
    close(lst);
}

} // namespace
