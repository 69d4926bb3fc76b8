// The session object, connects and their errors, and HTTP stream sessions
// against real peers: a Python multipart server and ffmpeg's mpjpeg server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async_client_socket.h"
#include "media_tap.h"
#include "platform/async_connect.h"
#include "platform/errors.h"
#include "platform/message.h"
#include "test_support.h"

namespace {

using mtest::Child;
using mtest::MessageLog;
using mtest::RecordingReceiver;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kDjpeg = "/usr/bin/djpeg";

// The server picks its own port and reports it in its first line: for "port 8080", substr(5)
// leaves "8080". A first line of another form fails the start.
bool StartPython(Child& child, const char* mode, std::uint16_t* port)
{
    if (!child.Start({kPython, mtest::SourceDir() + "/multipart_server.py", mode}))
        return false;
    std::string line;
    if (!child.ReadLine(&line, 10000) || line.rfind("port ", 0) != 0)
        return false;
    *port = std::uint16_t(std::stoi(line.substr(5)));
    return true;
}

// The next line of the server's log that starts with prefix.
bool WaitLog(Child& child, const std::string& prefix, std::string* line, int timeoutMs = 10000)
{
    // Lines that do not match are read and dropped, so a test has to wait for log lines in the
    // order in which the server writes them. Reading in slices of 100 keeps the deadline in force
    // while the server is silent.
    std::string l;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!child.ReadLine(&l, 100))
            continue;
        if (l.rfind(prefix, 0) == 0) {
            if (line)
                *line = l;
            return true;
        }
    }
    return false;
}

std::string Url(std::uint16_t port, const char* path = "/stream")
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Checks only the JPEG start marker FF D8 and end marker FF D9, which shows that a part was cut
// out at its true ends. The size test comes first and keeps size() - 2 from wrapping on short
// data.
bool IsWholeJpeg(const std::string& d)
{
    return d.size() > 4 && d.compare(0, 2, "\xFF\xD8") == 0 && d.compare(d.size() - 2, 2, "\xFF\xD9") == 0;
}

// --- the object ----------------------------------------------------------------

TEST(SessionObject, BeforeInitializeEverySlotGivesZero)
{
    CMediaTap tap;
    EXPECT_EQ(tap.GetNumberOfChannel(), 16u);
    // Slots 0 to 15 lie within the 16 reported and slot 16 is one past them; both kinds must give
    // 0.
    for (std::uint32_t slot = 0; slot < 17; ++slot) {
        std::uint16_t frames = 7;
        std::uint32_t bytes = 7;
        _AVMEDIA_INFO info{};
        EXPECT_EQ(tap.GetVideoInfo(slot, &frames, &bytes), 0);
        EXPECT_EQ(tap.GetMediaInfo(slot, MEDIA_STREAM_VIDEO, &info), 0);
        EXPECT_EQ(tap.IsConnected(slot), 0);
        EXPECT_EQ(tap.GetItemData(slot), 0);
    }
    // Without Initialize a connect is refused, and Disconnect and Destroy must simply return.
    EXPECT_EQ(tap.Connect("127.0.0.1/x", 80, 0, nullptr, nullptr, "", "", LIVE_METHOD_HTTP, 0, 0, nullptr, 1), 0);
    tap.Disconnect(0);
    tap.Destroy();
}

TEST(SessionObject, InitializeArgumentsAndAccessors)
{
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(4, 1), 1);
    EXPECT_EQ(tap.Initialize(8, 2), 1); // already running: nothing changes
    EXPECT_EQ(tap.GetNumberOfChannel(), 4u);
    RecordingReceiver rcv;
    EXPECT_EQ(tap.Connect(nullptr, 80, 0, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 0, 0, nullptr, 1), 0);
    // With 4 slots the valid indexes are 0 to 3, so slot 4 is the first one out of range.
    EXPECT_EQ(tap.Connect("127.0.0.1/x", 80, 4, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 0, 0, nullptr, 1), 0);
    std::string longUrl = "127.0.0.1/" + std::string(250, 'a'); // 260 characters
    // Refused by the call itself although the connect is asynchronous: a bad argument gives 0 at
    // once and no message.
    EXPECT_EQ(tap.Connect(longUrl.c_str(), 80, 0, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 1, 0, nullptr, 1), 0);
    tap.SetItemData(1, 42);
    // Storing to a slot out of range has no effect, and reading it back gives 0 instead of 43.
    tap.SetItemData(4, 43);
    EXPECT_EQ(tap.GetItemData(1), 42);
    EXPECT_EQ(tap.GetItemData(4), 0);
    std::uint16_t frames = 9;
    std::uint32_t bytes = 9;
    // A valid slot without a session succeeds and overwrites the 9s with zero counts, while a slot
    // out of range returns 0.
    EXPECT_EQ(tap.GetVideoInfo(1, &frames, &bytes), 1);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(tap.GetVideoInfo(4, &frames, &bytes), 0);
    char pcm[] = {1, 2, 3, 4, 5};
    // Swaps the two bytes of each 16-bit sample: 1 2 3 4 becomes 2 1 4 3. The fifth byte has no
    // partner and stays where it is.
    tap.SwapAudioData(pcm, 5);
    EXPECT_EQ(std::string(pcm, 5), std::string("\x02\x01\x04\x03\x05", 5));
    // While the object is running, even arguments that a fresh object rejects give 1, because they
    // are not applied.
    EXPECT_EQ(tap.Initialize(0, 0), 1);
    tap.Destroy();
    EXPECT_EQ(tap.GetItemData(1), 0);
    ASSERT_EQ(tap.Initialize(2, 1), 1); // it can be initialised again
    EXPECT_EQ(tap.GetNumberOfChannel(), 2u);
    tap.Destroy();
    CMediaTap other;
    EXPECT_EQ(other.Initialize(0, 1), 0); // no slots
}

TEST(SessionObject, NoSessionResultsOfTheLaterSessions)
{
    mtest::StreamServer server;
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(4, 2), 1);
    _AVMEDIA_INFO info{};
    _GR_HEADER_T header{};
    char buf[16];
    // The slot is valid but has no session, and each group of calls has its own failure value: 0,
    // a null pointer, -1 or -3.
    EXPECT_EQ(tap.GetMediaInfo(0, MEDIA_STREAM_AUDIO, &info), 0);
    EXPECT_EQ(tap.InitializeSendAudio(0, 16), 0);
    EXPECT_EQ(tap.GetGRCameraInfo(0), nullptr);
    EXPECT_EQ(tap.SendGRMsg(0, 10, nullptr, 0, 1), -1);
    EXPECT_EQ(tap.RecvGRMsg(0, &header, buf, sizeof buf, 10), -3);
    EXPECT_EQ(tap.SendGRStream(0, nullptr, buf, 4), -1); // no GR session

    // A playback command on a slot without an RTSP client: 1094 with 10.
    ASSERT_EQ(tap.Connect(Url(server.port()).c_str(), 0, 1, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 0, log.ThreadId(),
                          nullptr, 1),
              1);
    // Starts at a value that no message here carries, so the 0 checked below must have come from
    // the message.
    std::intptr_t l = -5;
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 1, &l));
    EXPECT_EQ(l, 0);
    EXPECT_EQ(tap.IsConnected(1), 1);
    // The slot holds an HTTP session, so the command fails with 10 in a second connect result. The
    // slot then counts as not connected, but it is not closed yet: StopPlayback and the close
    // message come only with the Disconnect below.
    tap.SendRTSPCmdOfPlayback("rtsp://x", 1, 9, "", "", "", "");
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 1, &l));
    EXPECT_EQ(l, 10);
    EXPECT_EQ(tap.IsConnected(1), 0);
    EXPECT_EQ(rcv.stopCalls.load(), 0);
    tap.Disconnect(1);
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 1, &l));
    EXPECT_EQ(l, 0);
    EXPECT_EQ(rcv.stopCalls.load(), 1); // once, when the slot closed
    tap.Destroy();
}

// A close calls the receiver's StopPlayback with only the slot's busy flag
// held: a host that holds its own lock while it calls into the library, and
// takes that lock in StopPlayback, is not blocked by the close.
TEST(SessionObject, StopPlaybackOfACloseHoldsNoLibraryLock)
{
    struct HostLockReceiver final : _IStreamReceiver {
        void OnLiveFrame(FrameDescriptor*) override {}
        void OnPlaybackFrame(FrameDescriptor*) override {}
        void StartPlayback() override {}
        void CreatePlaybackEvent() override {}
        void PausePlayback(int) override {}
        void StopPlayback() override
        {
            // Set before the lock is taken, so the test can see that the close has reached this
            // call while it is still blocked on the host's lock.
            entered = true;
            std::lock_guard<std::mutex> hold(*host);
            ++stops;
        }
        void FlushLiveFrames() override {}
        int IsPlaybackActive() override { return 0; }
        std::mutex* host = nullptr;
        std::atomic<bool> entered{false};
        std::atomic<int> stops{0};
    };
    mtest::StreamServer server;
    MessageLog log;
    std::mutex hostLock;
    HostLockReceiver rcv;
    rcv.host = &hostLock;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    ASSERT_EQ(tap.Connect(Url(server.port()).c_str(), 0, 0, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 0, log.ThreadId(),
                          nullptr, 1),
              1);
    std::intptr_t l = -5;
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &l));
    // Taken only after the connect has been reported, so the close is the one that runs into it.
    hostLock.lock();
    // Disconnect gets a thread of its own because it cannot finish before the host lock is
    // released, and this thread has to release it.
    std::thread closer([&] { tap.Disconnect(0); }); // the close runs on a library thread
    for (int i = 0; i < 500 && !rcv.entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(rcv.entered.load());
    // The host, its lock held, asks the library for the slot's counts and
    // for another slot's state: both answer while the close waits for it.
    std::atomic<bool> answered{false};
    // Asked from another thread so that a blocked call shows up as a missing answer after 3 s (300
    // times 10 ms) instead of hanging the test.
    std::thread asker([&] {
        std::uint16_t frames = 0;
        std::uint32_t bytes = 0;
        tap.GetVideoInfo(0, &frames, &bytes);
        tap.IsConnected(1);
        answered = true;
    });
    for (int i = 0; i < 300 && !answered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // EXPECT and not ASSERT: the lock must still be released and both threads joined, since
    // destroying a joinable std::thread ends the program.
    EXPECT_TRUE(answered.load());
    hostLock.unlock();
    asker.join();
    closer.join();
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &l));
    EXPECT_EQ(rcv.stops.load(), 1);
    tap.Destroy();
}

TEST(SessionObject, ConnectsCloseAndReportInOrder)
{
    mtest::StreamServer server;
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    tap.SetItemData(0, 77);
    char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    _LiveConnectionT c{};
    std::string url = Url(server.port());
    c.slot = 0;
    c.url = url.c_str();
    c.method = LIVE_METHOD_HTTP;
    c.receiver = &rcv;
    c.threadId = log.ThreadId();
    c.optionWord = 0x10000;
    // The key is 8 raw bytes without a terminator, so it is copied by length, and the check on the
    // frames compares exactly 8 bytes.
    std::memcpy(c.key, key, 8);
    ASSERT_EQ(tap.ConnectEx(&c, 1), 1);
    std::intptr_t l = -5;
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &l));
    EXPECT_EQ(l, 0);
    EXPECT_EQ(tap.IsConnected(0), 1);
    ASSERT_TRUE(rcv.WaitCount(3, 10000));
    EXPECT_EQ(rcv.Frames()[0].key, std::string(key, 8)); // the record's stream key
    // A new connect on the busy slot closes the old session first.
    ASSERT_EQ(tap.Connect(url.c_str(), 0, 0, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 1, log.ThreadId(), nullptr, 1),
              1);
    // The log must give the close of the old session before the result of the new connect, so a
    // host never sees two open sessions on one slot.
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &l));
    EXPECT_EQ(l, 0);
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &l));
    EXPECT_EQ(l, 0);
    // Item data belongs to the slot and not to the session, so the 77 set before the first connect
    // outlives the close and the reconnect.
    EXPECT_EQ(tap.GetItemData(0), 77);
    // Counted after the old session has closed, so the three further frames come from the new one.
    std::size_t seen = rcv.Count();
    ASSERT_TRUE(rcv.WaitCount(seen + 3, 10000));
    // Goes over the frames of both sessions, so a part cut short by the change of session would
    // fail here as well.
    for (const auto& f : rcv.Frames()) {
        ASSERT_EQ(f.frameType, 3);
        ASSERT_EQ(f.sourceKind, 4);
        ASSERT_TRUE(IsWholeJpeg(f.data));
    }
    std::uint16_t frames = 0;
    std::uint32_t bytes = 0;
    EXPECT_EQ(tap.GetVideoInfo(0, &frames, &bytes), 1);
    tap.Disconnect(0);
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &l));
    EXPECT_EQ(l, 0);
    EXPECT_EQ(tap.IsConnected(0), 0);
    tap.Destroy();
}

TEST(SessionObject, MethodsWithoutAConnectorFail)
{
    mtest::StreamServer server;
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 1), 1);
    std::string url = "127.0.0.1/x";
    // A synchronous connect with any of these methods must return 0 and leave the slot
    // unconnected.
    for (unsigned method : {1u, 2u, 3u, 7u, 10u, 11u, 12u, 20u, 21u, 31u}) {
        EXPECT_EQ(tap.Connect(url.c_str(), server.port(), 0, &rcv, nullptr, "", "", LIVE_CONNECTION_METHOD(method), 0,
                              log.ThreadId(), nullptr, 1),
                  0)
            << method;
        EXPECT_EQ(tap.IsConnected(0), 0);
    }
    // Asynchronously the connector's failure is the connect result.
    ASSERT_EQ(tap.Connect(url.c_str(), server.port(), 1, &rcv, nullptr, "", "", LIVE_CONNECTION_METHOD(7), 1,
                          log.ThreadId(), nullptr, 1),
              1);
    std::intptr_t l = 0;
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 1, &l));
    EXPECT_EQ(l, -1);
    // Gives a wrongly posted close time to arrive before the log is searched.
    log.Pump(100);
    for (const auto& m : log.All())
        EXPECT_NE(m.id, WM_LIVE_CLOSED); // a failed connect is not a close
    tap.Destroy();
    EXPECT_EQ(rcv.Count(), 0u);
}

TEST(SessionObject, DestroyReportsEveryOpenSession)
{
    mtest::StreamServer server;
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(4, 2), 1);
    // Opens slots 0, 2 and 3 and leaves slot 1 idle. Slot 2 connects synchronously and the others
    // asynchronously, so both kinds of session are open when Destroy runs.
    for (std::uint32_t slot : {0u, 2u, 3u}) {
        ASSERT_EQ(tap.Connect(Url(server.port()).c_str(), 0, slot, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, slot != 2,
                              log.ThreadId(), nullptr, 1),
                  1);
        ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, slot, nullptr));
    }
    tap.Destroy();
    int closed = 0;
    // The comparison adds 1 for each close message. Three means one for each open slot and none
    // for the idle one.
    for (const auto& m : log.Pump(200))
        closed += m.id == WM_LIVE_CLOSED;
    EXPECT_EQ(closed, 3);
}

// --- connect errors ---------------------------------------------------------------

TEST(ConnectErrors, AsyncToAClosedPortIsRefused)
{
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 1), 1);
    std::string url = Url(mtest::ClosedPort());
    ASSERT_EQ(tap.Connect(url.c_str(), 0, 1, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 1, log.ThreadId(), nullptr, 1),
              1);
    std::intptr_t l = 0;
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 1, &l));
    // 10061 is WSAECONNREFUSED: the socket error itself is the value of the connect result.
    EXPECT_EQ(l, 10061);
    EXPECT_EQ(tap.IsConnected(1), 0);
    // Synchronously: 0 and the error left for the caller.
    EXPECT_EQ(tap.Connect(url.c_str(), 0, 1, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 0, log.ThreadId(), nullptr, 1),
              0);
    EXPECT_EQ(pc::WsaGetLastError(), 10061);
    tap.Destroy();
}

TEST(ConnectErrors, SyncToAnUnresolvableNameGivesZeroAndWsaEinval)
{
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 1), 1);
    // Cleared before each connect, so the 10022 (WSAEINVAL) read afterwards was set by that call
    // and is not left over from the one before.
    pc::WsaSetLastError(0);
    // The empty label between the two dots makes the host name invalid, so the failure does not
    // hang on what a name server answers.
    EXPECT_EQ(
        tap.Connect("http://name..invalid/s", 80, 0, nullptr, nullptr, "", "", LIVE_METHOD_HTTP, 0, 0, nullptr, 1), 0);
    EXPECT_EQ(pc::WsaGetLastError(), 10022);
    pc::WsaSetLastError(0);
    // An asynchronous connect fails in the same way: the bad name is found before the call
    // returns, so the caller gets 0 and the error directly.
    EXPECT_EQ(tap.Connect("name..invalid/s", 80, 0, nullptr, nullptr, "", "", LIVE_METHOD_HTTP, 1, 0, nullptr, 1), 0);
    EXPECT_EQ(pc::WsaGetLastError(), 10022);
    tap.Destroy();
}

// A listener whose backlog is full drops the SYNs of further connects: the
// connect's time limit (short here) gives 10060.
TEST(ConnectErrors, AsyncToAFullBacklogTimesOut)
{
    int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A backlog of 0 keeps the queue of finished connections as short as the system allows, and
    // nothing here accepts from it, so a few connects fill it.
    ASSERT_EQ(listen(lst, 0), 0);
    socklen_t len = sizeof a;
    getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
    // Fill the queue: connects that complete at once, until one does not.
    std::vector<pc::SockHandle> fillers;
    for (int i = 0; i < 8; ++i) {
        pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
        // Each try gets 300 ms; on loopback a connect finishes far sooner while there is room, so
        // the first failure is taken as a full queue.
        int r = pc::SocketConnect(s, a, 300);
        // Stored before the result is looked at, so the socket that failed is closed at the end
        // too.
        fillers.push_back(s);
        if (r != 0)
            break;
    }
    MessageLog log;
    CAsyncClientSocket connector;
    ASSERT_EQ(connector.Create(), 1);
    // The time limit is the last argument, 400 ms. The 3 identifies the connect and is what the
    // message is matched by below.
    ASSERT_EQ(connector.Connect("127.0.0.1", ntohs(a.sin_port), nullptr, log.ThreadId(), 3, 1, 400), 1);
    std::intptr_t l = 0;
    ASSERT_TRUE(log.Expect(pc::kAsyncSocketMessage, 3, &l, 10000));
    // The message packs two values into l, the event and its error, and the helpers take them
    // apart.
    EXPECT_EQ(pc::SelectEvent(l), pc::kFdConnect);
    EXPECT_EQ(pc::SelectError(l), 10060);
    connector.Close();
    for (pc::SockHandle s : fillers)
        pc::SocketClose(s);
    close(lst);
}

// --- the Python multipart server ------------------------------------------------

TEST(HttpPeer, PartTypesSentOneBytePerSend)
{
    REQUIRE_PEER(kPython);
    Child server;
    std::uint16_t port = 0;
    ASSERT_TRUE(StartPython(server, "table", &port));
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    ASSERT_EQ(tap.Connect(Url(port, "/stream/x?a=1").c_str(), 0, 0, &rcv, nullptr, "admin", "secret", LIVE_METHOD_HTTP,
                          0, log.ThreadId(), nullptr, 1),
              1);
    std::string head;
    ASSERT_TRUE(WaitLog(server, "head ", &head));
    // The server logs the request as a Python bytes literal, so its line ends show up as the
    // characters \r\n and need doubled backslashes here. The whole text is compared, which fixes
    // the order of the headers too. The Authorization value is "user:password" in Base64.
    EXPECT_EQ(head,
              "head b'GET /stream/x?a=1 HTTP/1.1\\r\\nAccept: */*\\r\\nUser-Agent: AXO-Client\\r\\n"
              "Host: 127.0.0.1\\r\\nAuthorization: Basic YWRtaW46c2VjcmV0\\r\\n"
              "Connection: Keep-Alive\\r\\n\\r\\n'");
    ASSERT_TRUE(rcv.WaitCount(5, 20000));
    auto frames = rcv.Frames();
    ASSERT_EQ(frames.size(), 5u);
    // The frame type follows the kind of part: 3 for the JPEG, 201 for XML, 202 for the two event
    // texts and 200 for plain text. The JPEG has no entry in bodies and is checked by its size and
    // markers after the loop.
    const int types[] = {3, 201, 202, 202, 200};
    const char* bodies[] = {nullptr, "<xml>1</xml>", "qx=1", "es=1", "plain text"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frames[std::size_t(i)].frameType, types[i]);
        EXPECT_EQ(frames[std::size_t(i)].sourceKind, 4);
        EXPECT_EQ(frames[std::size_t(i)].lossFlag, 0);
        if (bodies[i]) {
            EXPECT_EQ(frames[std::size_t(i)].data, bodies[i]);
        }
    }
    EXPECT_EQ(frames[0].data.size(), 3000u);
    EXPECT_TRUE(IsWholeJpeg(frames[0].data));
    tap.Disconnect(0);
    std::intptr_t l = -1;
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &l));
    EXPECT_EQ(l, 0);
    tap.Destroy();
}

TEST(HttpPeer, SmallPartsAfterALargeOneArriveWithoutMoreData)
{
    REQUIRE_PEER(kPython);
    Child server;
    std::uint16_t port = 0;
    ASSERT_TRUE(StartPython(server, "bigsmall", &port));
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    ASSERT_EQ(
        tap.Connect(Url(port).c_str(), 0, 0, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 1, log.ThreadId(), nullptr, 1),
        1);
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, nullptr));
    // After this log line the server sends nothing more, so the small parts must be handed out
    // from data already received. A receiver that looked for the next part only on new data would
    // leave them lying.
    ASSERT_TRUE(WaitLog(server, "sent", nullptr));
    ASSERT_TRUE(rcv.WaitCount(4, 10000)) << rcv.Count(); // the server is silent now
    auto frames = rcv.Frames();
    EXPECT_EQ(frames[0].frameType, 3);
    EXPECT_EQ(frames[0].data.size(), 200000u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(frames[std::size_t(i)].frameType, 202);
        // The loop index counts the large part as 0, so frame 1 holds "small0" and frame 3 holds
        // "small2".
        EXPECT_EQ(frames[std::size_t(i)].data, "small" + std::to_string(i - 1));
    }
    tap.Destroy();
}

TEST(HttpPeer, StatusOtherThan200ClosesWithReasonNine)
{
    REQUIRE_PEER(kPython);
    Child server;
    std::uint16_t port = 0;
    ASSERT_TRUE(StartPython(server, "status401", &port));
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    ASSERT_EQ(
        tap.Connect(Url(port).c_str(), 0, 0, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 1, log.ThreadId(), nullptr, 1),
        1);
    std::intptr_t l = -1;
    ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &l));
    EXPECT_EQ(l, 0); // reported connected before the camera answered
    // The status line is read only after the connection has been reported, so a refusal by the
    // server arrives as a close with its own reason and not as a failed connect.
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &l));
    EXPECT_EQ(l, 9);
    EXPECT_EQ(rcv.Count(), 0u);
    EXPECT_EQ(tap.IsConnected(0), 0);
    tap.Destroy();
}

TEST(HttpPeer, SixMiBWithoutABoundaryClosesWithReasonFour)
{
    REQUIRE_PEER(kPython);
    Child server;
    std::uint16_t port = 0;
    ASSERT_TRUE(StartPython(server, "flood", &port));
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    tap.SetRecvBufferSize(65536);
    ASSERT_EQ(
        tap.Connect(Url(port).c_str(), 0, 0, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, 0, log.ThreadId(), nullptr, 1),
        1);
    std::intptr_t l = -1;
    // The connect result is not checked here; the wait is for the close, with a longer limit
    // because megabytes have to come in first.
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &l, 20000));
    EXPECT_EQ(l, 4);
    // Data in which no boundary was found must not reach the receiver as a frame.
    EXPECT_EQ(rcv.Count(), 0u);
    tap.Destroy();
}

// Method 5: the keep-alive request goes out on the stream's connection at the
// 32nd timer tick after the session opened (k = 31 > 30), with the clock's
// seconds.
TEST(HttpPeer, EventKeepAliveAfter31Ticks)
{
    REQUIRE_PEER(kPython);
    Child server;
    std::uint16_t port = 0;
    ASSERT_TRUE(StartPython(server, "event", &port));
    mtest::StepClock clock;
    // Installed before the tap exists, so its timer runs on the step clock from the first walk,
    // and taken out again only after the tap's block has ended.
    pc::SetClock(&clock);
    MessageLog log;
    RecordingReceiver rcv;
    {
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        ASSERT_TRUE(clock.WaitEntered(1)); // the timer's first walk is done
        ASSERT_EQ(tap.Connect(Url(port, "/stream/event_stream.php").c_str(), 0, 0, &rcv, nullptr, "", "",
                              LIVE_METHOD_HTTP_EVENT, 0, log.ThreadId(), nullptr, 1),
                  1);
        std::string line;
        ASSERT_TRUE(WaitLog(server, "request ", &line));
        EXPECT_EQ(line, "request GET /stream/event_stream.php HTTP/1.1");
        ASSERT_TRUE(rcv.WaitCount(1, 10000));
        for (int tick = 1; tick <= 31; ++tick) {
            clock.Grant(1);
            // The walk before the connect was number 1, so tick 1 ends with count 2 and tick 31
            // with count 32.
            ASSERT_TRUE(clock.WaitEntered(std::uint64_t(tick) + 1));
        }
        // At tick 31 k is 30, which is not more than 30, so no second request may have gone out
        // yet.
        EXPECT_FALSE(WaitLog(server, "request ", &line, 300)) << line;
        // The grant moves the clock on by one second before the timer walks, so the request
        // carries the present second plus one.
        const std::int64_t expected = clock.NowSeconds() + 1;
        clock.Grant(1);
        ASSERT_TRUE(WaitLog(server, "request ", &line));
        EXPECT_EQ(line, "request GET /stream/event_stream.php?keepalive=" + std::to_string(expected) + " HTTP/1.1");
        EXPECT_EQ(tap.IsConnected(0), 1);
        clock.FreeRun();
        tap.Destroy();
    }
    pc::SetClock(nullptr);
}

// --- ffmpeg's mpjpeg server ----------------------------------------------------------

struct Ffmpeg {
    Child child;
    std::uint16_t port = 0;
    bool Start(bool quoted)
    {
        // ffmpeg cannot report a port of its own choice here, so a port on which nothing listens
        // is picked first and put into its URL.
        port = mtest::ClosedPort();
        std::string type =
            quoted ? "multipart/x-mixed-replace;boundary=\"ffmpeg\"" : "multipart/x-mixed-replace;boundary=ffmpeg";
        // "-re" sends the generated pictures at their own rate of 25 a second instead of as fast
        // as they can be encoded. "-listen 1" makes ffmpeg the HTTP server, and the content type
        // is passed by hand so that the boundary can be quoted or not.
        return child.Start({kFfmpeg, "-nostdin", "-hide_banner", "-loglevel", "fatal", "-re", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25", "-f", "mpjpeg", "-listen", "1", "-content_type", type,
                            "http://127.0.0.1:" + std::to_string(port) + "/s"});
    }
};

// Connects until ffmpeg listens (it serves the first client only, so the
// connect itself is the probe).
bool ConnectToFfmpeg(LIVE_HANDLE tap, MessageLog& log, RecordingReceiver& rcv, std::uint32_t slot, std::uint16_t port,
                     bool async)
{
    std::string url = "127.0.0.1:" + std::to_string(port) + "/s";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A synchronous connect that is refused returns 0 here, while an asynchronous one is
        // accepted and its refusal comes with the message below. Both paths wait 100 ms and try
        // again, at most 100 times.
        if (!Live_Connect(tap, url.c_str(), 0, slot, &rcv, nullptr, "", "", LIVE_METHOD_HTTP, async ? 1 : 0,
                          log.ThreadId())) {
            usleep(100000);
            continue;
        }
        std::intptr_t l = -1;
        // Read after a synchronous connect as well, since that posts a result too; taking it here
        // keeps it from being mistaken for a later one.
        if (!log.Expect(WM_LIVE_CONNECT_RESULT, slot, &l))
            return false;
        if (l == 0)
            return true;
        usleep(100000); // refused: not listening yet
    }
    return false;
}

// Writes the picture to a temporary file and lets djpeg decode it, whose exit status is the
// answer. This looks inside the picture, where IsWholeJpeg sees only the two ends.
bool Decodes(const std::string& jpeg)
{
    char path[] = "/tmp/mtap-frame-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    bool ok = write(fd, jpeg.data(), jpeg.size()) == ssize_t(jpeg.size());
    close(fd);
    std::string cmd = std::string(kDjpeg) + " -outfile /dev/null " + path + " 2>/dev/null";
    // djpeg runs only when the whole picture was written; the file is removed in either case.
    ok = ok && std::system(cmd.c_str()) == 0;
    unlink(path);
    return ok;
}

TEST(FfmpegPeer, AsyncAndSyncWithQuotedAndUnquotedBoundary)
{
    REQUIRE_PEER(kFfmpeg);
    REQUIRE_PEER(kDjpeg);
    for (bool async : {true, false}) {
        for (bool quoted : {true, false}) {
            SCOPED_TRACE(std::string(async ? "async" : "sync") + (quoted ? " quoted" : " unquoted"));
            // Each of the four combinations gets a new ffmpeg, because one process serves only one
            // client.
            Ffmpeg ff;
            ASSERT_TRUE(ff.Start(quoted));
            MessageLog log;
            RecordingReceiver rcv;
            CMediaTap tap;
            ASSERT_EQ(tap.Initialize(2, 2), 1);
            ASSERT_TRUE(ConnectToFfmpeg(&tap, log, rcv, 0, ff.port, async));
            ASSERT_TRUE(rcv.WaitCount(20, 20000)) << rcv.Count();
            tap.Disconnect(0);
            std::intptr_t l = -1;
            ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &l));
            EXPECT_EQ(l, 0);
            // Taken after the close message, from which point the count must not move.
            const std::size_t atClose = rcv.Count();
            log.Pump(300);
            EXPECT_EQ(rcv.Count(), atClose); // no frame after the close
            auto frames = rcv.Frames();
            for (const auto& f : frames) {
                ASSERT_EQ(f.frameType, 3);
                ASSERT_EQ(f.sourceKind, 4);
                ASSERT_TRUE(IsWholeJpeg(f.data)) << f.data.size();
            }
            // Decoding starts a process for each picture, so only the first, the middle and the
            // last are decoded; the loop above has checked the markers of all.
            EXPECT_TRUE(Decodes(frames.front().data));
            EXPECT_TRUE(Decodes(frames[frames.size() / 2].data));
            EXPECT_TRUE(Decodes(frames.back().data));
            tap.Destroy();
        }
    }
}

TEST(FfmpegPeer, DestroyWithThreeOpenSlotsPostsThreeCloses)
{
    REQUIRE_PEER(kFfmpeg);
    Ffmpeg ff[3];
    MessageLog log;
    RecordingReceiver rcv[3];
    LIVE_HANDLE tap = Live_Initialize(4, 0);
    ASSERT_NE(tap, nullptr);
    for (int i = 0; i < 3; ++i) {
        // Server 1 uses the unquoted boundary and the third connect is synchronous, so the
        // sessions differ. They take slots 1 to 3, and slot 0 stays idle.
        ASSERT_TRUE(ff[i].Start(i != 1));
        ASSERT_TRUE(ConnectToFfmpeg(tap, log, rcv[i], std::uint32_t(i + 1), ff[i].port, i != 2));
    }
    // Each slot has a receiver of its own, so this shows that all three sessions are streaming
    // when Destroy is called.
    for (auto& r : rcv)
        ASSERT_TRUE(r.WaitCount(3, 20000));
    Live_Destroy(tap);
    std::vector<std::uintptr_t> closedSlots;
    for (const auto& m : log.Pump(300))
        if (m.id == WM_LIVE_CLOSED)
            closedSlots.push_back(m.wParam);
    // Compares the order too: the closes are posted from the lowest slot to the highest, with the
    // slot number in wParam, and slot 0 posts none.
    EXPECT_EQ(closedSlots, (std::vector<std::uintptr_t>{1, 2, 3}));
}

} // namespace
