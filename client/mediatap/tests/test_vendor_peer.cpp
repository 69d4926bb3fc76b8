// KX7000/DOME sessions against the Python device in vendor/vendor_server.py
// and the Sony UDP push against vendor/sony_push.py (GStreamer rtpbin): the
// login bytes, records in pairs and split, a mismatching record, the
// failures, frames decoded by ffmpeg, receiver reports and the BYE, the
// close on Disconnect and on silence.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_session.h"
#include "media_tap.h"
#include "platform/port_counter.h"
#include "test_support.h"

namespace {

using mtest::MessageLog;

// Peer::Start runs kPython and the two shell helpers below run kFfmpeg. kGst is only named in
// REQUIRE_PEER, by the tests whose sony_push.py really streams; the refused request test does
// without it.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kGst = "/usr/bin/gst-launch-1.0";

// Owns a copy of what a FrameDescriptor pointed to, so a test can look at a frame long after the
// callback has returned.
struct VFrame {
    std::uint32_t slot, tickCount;
    std::int32_t frameType, width, height, videoKind;
    std::string data;
};

// Collects the delivered frames in one list under mu_, whichever thread they come on. Several
// slots may share one receiver, with slot telling their frames apart. The tests declare it before
// the CMediaTap, so it is destroyed after the tap and outlives its callbacks.
class VendorReceiver final : public _IStreamReceiver {
public:
    void OnLiveFrame(FrameDescriptor* f) override
    {
        std::lock_guard<std::mutex> l(mu_);
        // The length is passed explicitly because MPEG-4 payloads contain zero bytes, which a
        // plain C string conversion would take for the end.
        frames_.push_back({f->slot, f->tickCount, f->frameType, f->width, f->height, f->videoKind,
                           std::string(reinterpret_cast<const char*>(f->data), f->length)});
        cv_.notify_all();
    }
    void OnPlaybackFrame(FrameDescriptor* f) override { OnLiveFrame(f); }
    void StartPlayback() override {}
    void CreatePlaybackEvent() override {}
    void PausePlayback(int) override {}
    void StopPlayback() override {}
    void FlushLiveFrames() override {}
    int IsPlaybackActive() override { return 0; }
    // Counts all frames since construction, not new ones: waiting for one more means asking for
    // Frames().size() + 1. False means the time ran out first.
    bool WaitFrames(std::size_t n, int ms)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return frames_.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can walk it while further frames are being
    // added to the original.
    std::vector<VFrame> Frames()
    {
        std::lock_guard<std::mutex> l(mu_);
        return frames_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<VFrame> frames_;
};

// The process id keeps two test runs on one machine apart. The same name within one process gives
// the same path, so the names must differ where files have to coexist.
std::string TempPath(const std::string& name)
{
    return "/tmp/mtap_vendor_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty string rather than an error; DecodedFrames turns
// that into -1.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before ffmpeg or the library opens it.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Lets ffmpeg decode the raw MPEG-4 stream and print one framecrc line per frame. The header lines
// begin with '#', so grep -vc counts just the frames. A stream without a decodable frame gives 0,
// an empty or unreadable count file -1.
int DecodedFrames(const std::string& path)
{
    const std::string out = path + ".count";
    const std::string cmd =
        std::string(kFfmpeg) + " -v error -f m4v -i " + path + " -f framecrc - 2>/dev/null | grep -vc '^#' > " + out;
    // The shell returns the status of grep, the last command in the pipe, and grep exits with 1
    // when it counts zero lines. The result is therefore read from the count file and not from the
    // status.
    std::system(cmd.c_str());
    const std::string n = ReadFile(out);
    std::remove(out.c_str());
    return n.empty() ? -1 : std::atoi(n.c_str());
}

// A vendor test peer from vendor/ (prints "port N" first).
struct Peer : mtest::PortPeer {
    // Builds the command line as interpreter, script path under vendor/, then the options. Tests
    // read port only after this returned true.
    bool Start(const std::string& script, std::vector<std::string> args)
    {
        std::vector<std::string> argv{kPython, mtest::SourceDir() + "/vendor/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        return PortPeer::Start(argv);
    }
};

// The device constants the tests configure (the library reads them at each
// connect from the file MEDIATAP_CONFIG names).
struct TestConstants {
    std::string path = TempPath("mediatap.conf");
    // Writes the file before the variable names it. The tests create this object ahead of their
    // CMediaTap, so the environment changes only while no tap of the test exists, and the file is
    // there for every connect made in its scope.
    explicit TestConstants(const std::string& text =
                               "KX7000.ProtocolId = 0x11223344\n"
                               "KX7000.LoginTable = 1 2 3 4 5 6 7 8 9 10\n"
                               "DOME.ProtocolId = 0x55667788\n"
                               "DOME.LoginTable = 0x10 0x20 0x30 0x40 0x50 0x60 0x70 0x80 0x90 0xA0\n")
    {
        WriteFile(path, text);
        setenv(kMediaTapConfigVariable, path.c_str(), 1);
    }
    ~TestConstants()
    {
        unsetenv(kMediaTapConfigVariable);
        std::remove(path.c_str());
    }
};

// Encodes the clip once per process, on the first call; later calls return the same path. A failed
// ffmpeg run is remembered too, as an empty path, so each test that streams the clip asserts that
// it is not empty first.
const std::string& SourceM4v()
{
    static const std::string path = [] {
        const std::string p = TempPath("src.m4v");
        // The tests depend on these numbers: 30 frames of 320x240, with a key frame every 10 (-g
        // 10), so frames 0, 10 and 20 are the ones expected with videoKind 0.
        const std::string cmd = std::string(kFfmpeg) +
                                " -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30"
                                " -c:v mpeg4 -g 10 -f m4v " +
                                p;
        return std::system(cmd.c_str()) == 0 ? p : std::string();
    }();
    return path;
}

// Turns the asynchronous connect into a call with a result. Connect returning 1 only means the
// attempt was started; the outcome arrives as WM_LIVE_CONNECT_RESULT for the slot and is returned
// as it is, 0 for success. The values -100 to -102 belong to this helper: not started, message
// without a value, no message. The default user and password are the ones the login bytes in
// kDevices encode.
std::intptr_t ConnectAsync(CMediaTap& tap, MessageLog& log, std::uint16_t port, std::uint32_t slot,
                           _IStreamReceiver* rcv, LIVE_CONNECTION_METHOD method, const char* user = "admin",
                           const char* password = "secret")
{
    if (tap.Connect("127.0.0.1", port, slot, rcv, nullptr, user, password, method, 1, log.ThreadId(), nullptr, 1) != 1)
        return -100;
    std::intptr_t lp = -101;
    if (!log.Expect(WM_LIVE_CONNECT_RESULT, slot, &lp))
        return -102;
    return lp;
}

// One row per device type. hello and login are the hex texts the Python device prints for the
// bytes it received.
struct Device {
    const char* name;
    LIVE_CONNECTION_METHOD method;
    const char* hello;
    const char* login; // user "admin", password "secret" on the test tables
};
// The hello carries the protocol id from TestConstants in little-endian order: 0x11223344 appears
// as 44332211. The last ten login bytes are the password added to the login table byte by byte:
// 's' is 0x73, so it becomes 0x74 with the KX7000 entry 1 and 0x83 with the DOME entry 0x10. Past
// the six characters of "secret" the table bytes stand alone, 0708090a and 708090a0.
const Device kDevices[] = {
    {"kx7000", LIVE_METHOD_KX7000, "0a1000000044332211060000000100000030313030",
     "283600001a00000061646d696e0000000000000000000000746766766a7a0708090a"},
    {"dome", LIVE_METHOD_DOME, "0a1000000088776655060000000100000030313030",
     "283600001a00000061646d696e0000000000000000000000838593b2b5d4708090a0"},
};

// "sent I N" lines up to "done": the payload lengths in order.
std::vector<int> SentLengths(Peer& dev, std::vector<int>* dropped = nullptr)
{
    std::vector<int> lengths;
    std::string l;
    // The empty prefix accepts whatever line comes next. If no line arrives for 15 seconds the
    // loop ends as well and the list is short, which is why the callers check its size.
    while (dev.Wait("", &l, 15000) && l != "done") {
        int i = 0, n = 0;
        // A sent line adds its length, a dropped line its record index. Without a dropped list
        // such lines are passed over, as is any other output of the device.
        if (std::sscanf(l.c_str(), "sent %d %d", &i, &n) == 2)
            lengths.push_back(n);
        else if (dropped && std::sscanf(l.c_str(), "dropped %d %d", &i, &n) == 2)
            dropped->push_back(i);
    }
    return lengths;
}

// Runs a whole session for both devices with both ways of cutting the stream into sends: connect,
// handshake, 30 records, decode, disconnect.
TEST(VendorPeer, LoginBytesRecordsDecodeAndDisconnect)
{
    REQUIRE_PEER(kPython);
    REQUIRE_PEER(kFfmpeg);
    ASSERT_FALSE(SourceM4v().empty());
    TestConstants constants;
    for (const auto& d : kDevices) {
        for (const char* pattern : {"pairs", "split"}) {
            SCOPED_TRACE(std::string(d.name) + " " + pattern);
            Peer dev;
            ASSERT_TRUE(
                dev.Start("vendor_server.py", {"--device", d.name, "--m4v", SourceM4v(), "--pattern", pattern}));
            MessageLog log;
            VendorReceiver rcv;
            CMediaTap tap;
            ASSERT_EQ(tap.Initialize(4, 2), 1);
            ASSERT_EQ(ConnectAsync(tap, log, dev.port, 2, &rcv, d.method), 0);
            EXPECT_EQ(tap.IsConnected(2), 1);
            std::string line;
            // The device prints hello, login and request in the order they reach it, so waiting
            // for them in this order also checks the sequence of the handshake.
            ASSERT_TRUE(dev.Wait("hello ", &line));
            EXPECT_EQ(line, std::string("hello ") + d.hello);
            ASSERT_TRUE(dev.Wait("login ", &line));
            EXPECT_EQ(line, std::string("login ") + d.login);
            ASSERT_TRUE(dev.Wait("request ", &line));
            EXPECT_EQ(line, "request 283607000100000001");

            const std::vector<int> sent = SentLengths(dev);
            ASSERT_EQ(sent.size(), 30u);
            // The device's "done" only says that everything was sent. The frames come in on other
            // threads, so the test waits for the full number before it takes its copy.
            ASSERT_TRUE(rcv.WaitFrames(sent.size(), 10000));
            const auto frames = rcv.Frames();
            ASSERT_EQ(frames.size(), sent.size());
            const std::string out = TempPath(std::string(d.name) + pattern + ".m4v");
            std::string all;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // Equal lengths in equal order show that records sent in pairs were separated and
                // records sent in parts were joined again.
                EXPECT_EQ(int(frames[i].data.size()), sent[i]) << i;
                EXPECT_EQ(frames[i].slot, 2u);
                EXPECT_EQ(frames[i].frameType, LIVE_FRAME_MPEG4);
                EXPECT_EQ(frames[i].tickCount, std::uint32_t(i + 1)); // the frame counter
                EXPECT_EQ(frames[i].width, 320);
                EXPECT_EQ(frames[i].height, 240);
                EXPECT_EQ(frames[i].videoKind, i % 10 == 0 ? 0 : 1) << i;
                // The payloads strung together must give back the elementary stream; 30 decoded
                // frames then confirm the content as well as the lengths.
                all += frames[i].data;
            }
            WriteFile(out, all);
            EXPECT_EQ(DecodedFrames(out), 30);
            std::remove(out.c_str());

            // The close is reported by message, so IsConnected is asked only after that message
            // has come. The device's "closed" line shows that the TCP connection itself has ended
            // too.
            tap.Disconnect(2);
            std::intptr_t reason = -1;
            ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 2, &reason));
            EXPECT_EQ(reason, LIVE_CLOSE_BY_HOST);
            EXPECT_EQ(tap.IsConnected(2), 0);
            EXPECT_TRUE(dev.Wait("closed"));
        }
    }
}

// Uses the "single" pattern because a mismatching record takes whatever follows it in the receive
// buffer with it. Sent one by one, only record 5 is lost and 30 - 1 = 29 remain.
TEST(VendorPeer, MismatchingRecordIsDropped)
{
    REQUIRE_PEER(kPython);
    REQUIRE_PEER(kFfmpeg);
    ASSERT_FALSE(SourceM4v().empty());
    TestConstants constants;
    for (const auto& d : kDevices) {
        SCOPED_TRACE(d.name);
        Peer dev;
        ASSERT_TRUE(dev.Start("vendor_server.py",
                              {"--device", d.name, "--m4v", SourceM4v(), "--pattern", "single", "--mismatch", "5"}));
        MessageLog log;
        VendorReceiver rcv;
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        ASSERT_EQ(ConnectAsync(tap, log, dev.port, 0, &rcv, d.method), 0);
        std::vector<int> dropped;
        const std::vector<int> sent = SentLengths(dev, &dropped);
        EXPECT_EQ(dropped, std::vector<int>{5});
        ASSERT_EQ(sent.size(), 29u);
        ASSERT_TRUE(rcv.WaitFrames(sent.size(), 10000));
        const auto frames = rcv.Frames();
        ASSERT_EQ(frames.size(), sent.size());
        // The lengths are compared in order, so losing a neighbour in place of record 5 would show
        // even though the count is right.
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(int(frames[i].data.size()), sent[i]) << i;
        tap.Disconnect(0);
    }
}

// Three ways for the login to fail on each device. All of them end with the connect result -1, and
// the device sees its connection closed.
TEST(VendorPeer, FailedConnects)
{
    REQUIRE_PEER(kPython);
    for (const auto& d : kDevices) {
        SCOPED_TRACE(d.name);
        {
            // The device closes after the hello.
            TestConstants constants;
            Peer dev;
            ASSERT_TRUE(dev.Start("vendor_server.py", {"--device", d.name, "--close-after-hello"}));
            MessageLog log;
            VendorReceiver rcv;
            CMediaTap tap;
            ASSERT_EQ(tap.Initialize(2, 2), 1);
            EXPECT_EQ(ConnectAsync(tap, log, dev.port, 1, &rcv, d.method), -1);
            EXPECT_EQ(tap.IsConnected(1), 0);
            EXPECT_TRUE(dev.Wait("closed"));
            // No login without a user name.
            Peer dev2;
            ASSERT_TRUE(dev2.Start("vendor_server.py", {"--device", d.name}));
            EXPECT_EQ(ConnectAsync(tap, log, dev2.port, 1, &rcv, d.method, ""), -1);
            EXPECT_TRUE(dev2.Wait("closed"));
            // Looked at after "closed", when the device has nothing more to receive. rfind with
            // position 0 matches only at the start of a line.
            for (const auto& l : dev2.seen)
                EXPECT_NE(l.rfind("hello", 0), 0u) << l;
        }
        {
            // Without the device's constants nothing is sent.
            TestConstants constants("# nothing here\n");
            Peer dev;
            ASSERT_TRUE(dev.Start("vendor_server.py", {"--device", d.name}));
            MessageLog log;
            VendorReceiver rcv;
            CMediaTap tap;
            ASSERT_EQ(tap.Initialize(2, 2), 1);
            EXPECT_EQ(ConnectAsync(tap, log, dev.port, 0, &rcv, d.method), -1);
            EXPECT_TRUE(dev.Wait("closed"));
        }
    }
}

// The login succeeds, so the connect result is 0; the oversized record comes afterwards and can
// only be reported as a close. Disconnect is never called here: the session ends by itself.
TEST(VendorPeer, HugeRecordClosesWithReason4)
{
    REQUIRE_PEER(kPython);
    TestConstants constants;
    for (const auto& d : kDevices) {
        SCOPED_TRACE(d.name);
        Peer dev;
        ASSERT_TRUE(dev.Start("vendor_server.py", {"--device", d.name, "--huge"}));
        MessageLog log;
        VendorReceiver rcv;
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        ASSERT_EQ(ConnectAsync(tap, log, dev.port, 1, &rcv, d.method), 0);
        std::intptr_t reason = -1;
        ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 1, &reason));
        EXPECT_EQ(reason, LIVE_CLOSE_FAILED);
        EXPECT_EQ(tap.IsConnected(1), 0);
    }
}

// --- Sony UDP push ---------------------------------------------------------------

// Whether a UDP port on any address can be bound now.
bool UdpPortFree(std::uint16_t port)
{
    // The zeroed address is INADDR_ANY, so a port held on one local address already counts as
    // taken. The socket is closed again at once, and the answer holds only for that moment.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Writes under the counter's lock, as other processes use the same counter. The next connect is
// then expected to ask the camera for this port.
void SetSharedCounter(std::uint16_t port)
{
    pc::PortCounter counter;
    counter.Lock();
    counter.Write(port);
    counter.Unlock();
}

TEST(VendorPeer, SonyPushDecodesReportsAndBye)
{
    REQUIRE_PEER(kPython);
    REQUIRE_PEER(kFfmpeg);
    REQUIRE_PEER(kGst);
    Peer cam;
    ASSERT_TRUE(cam.Start("sony_push.py", {"--seconds", "15"}));
    MessageLog log;
    VendorReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(4, 2), 1);
    // The counter is shared by every process on the machine: another one may
    // take 8000 between our write and the connect, so up to three tries.
    std::string request;
    bool connected = false;
    // Stops as soon as the camera was asked for port 8000. A try that finds the ports busy counts
    // as one of the three.
    for (int attempt = 0; attempt < 3 && request.find("UdpPort=8000") == std::string::npos; ++attempt) {
        // The previous try connected but got another port. Its close message has to be taken from
        // the log here, or the check at the end of the test could find this one in place of its
        // own.
        if (connected) {
            tap.Disconnect(3);
            ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 3, nullptr));
            connected = false;
        }
        // The session needs a pair of ports: 8000 for the video and the next one, 8001, for RTCP.
        if (!UdpPortFree(8000) || !UdpPortFree(8001)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        SetSharedCounter(8000);
        ASSERT_EQ(ConnectAsync(tap, log, cam.port, 3, &rcv, LIVE_METHOD_SONY_UDP), 0);
        connected = true;
        ASSERT_TRUE(cam.Wait("request ", &request));
    }
    EXPECT_EQ(request, "request /mpeg4?UdpMode=unicast&UdpPort=8000");
    EXPECT_EQ(tap.IsConnected(3), 1);

    // Frames decode; the sender report is answered to the camera's RTCP source
    // with the report block naming the sender.
    ASSERT_TRUE(rcv.WaitFrames(40, 15000));
    std::string sr, in;
    ASSERT_TRUE(cam.Wait("sr ", &sr));
    ASSERT_TRUE(cam.Wait("rtcp-in ", &in));
    // The expected report is 32 bytes: 8 of header and own SSRC, 4 with the camera's SSRC, which
    // is the last word of the "sr" line, and 20 zero bytes, written as 40 hex digits.
    EXPECT_EQ(in, "rtcp-in 32 81c90007ff010101" + sr.substr(sr.rfind(' ') + 1) + std::string(40, '0'));
    const auto frames = rcv.Frames();
    std::string all;
    for (const auto& f : frames) {
        EXPECT_EQ(f.frameType, LIVE_FRAME_MPEG4);
        all += f.data;
    }
    EXPECT_EQ(frames.front().width, 320);
    // Delivery has to begin with a key frame; otherwise the decoder could not use the first frames
    // and the count below would fall short.
    EXPECT_EQ(frames.front().videoKind, 0);
    const std::string out = TempPath("sony.m4v");
    WriteFile(out, all);
    EXPECT_EQ(DecodedFrames(out), int(frames.size()));
    std::remove(out.c_str());

    // A sender report from another address is not answered (RTCP counts only
    // from the camera).
    {
        // The number after the last '=' in the request is the video port; RTCP is one above it,
        // for example 8000 + 1 = 8001.
        const std::uint16_t rtcpPort = std::uint16_t(std::stoi(request.substr(request.rfind('=') + 1)) + 1);
        int other = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(rtcpPort);
        // A well-formed sender report of 28 bytes: type 200, length field 6 for 7 words of 4
        // bytes, SSRC 09090909. Only its source address distinguishes it from one that would be
        // answered.
        const unsigned char fake[28] = {0x80, 200, 0, 6, 9, 9, 9, 9};
        ASSERT_EQ(sendto(other, fake, sizeof fake, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(sizeof fake));
        // Half a second without an answer makes recv return -1, which is the result the test
        // wants.
        timeval tv{0, 500000};
        setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        unsigned char reply[64];
        EXPECT_LT(recv(other, reply, sizeof reply, 0), 0);
        close(other);
    }

    // Disconnect: the BYE, the close reported, no frame after it.
    tap.Disconnect(3);
    std::intptr_t reason = -1;
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 3, &reason));
    EXPECT_EQ(reason, LIVE_CLOSE_BY_HOST);
    EXPECT_EQ(tap.IsConnected(3), 0);
    std::string line;
    // Receiver reports sent before the disconnect may still be waiting in the camera's output. The
    // loop skips these 32 byte packets and stops at the first other one, or after 3 seconds
    // without any.
    while (cam.Wait("rtcp-in ", &line, 3000) && line.rfind("rtcp-in 32 ", 0) == 0) {
    }
    EXPECT_EQ(line, "rtcp-in 8 81cb0001ff010101");
    for (const auto& l : cam.seen) // the report from 127.0.0.2 was never answered
        EXPECT_EQ(l.find("ff01010109090909"), std::string::npos) << l;
    // The count is taken after the close was reported and must not move for 400 ms.
    const std::size_t n = rcv.Frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(rcv.Frames().size(), n);
}

// Two stages of failure with different results: a camera that answers 404 gives -1, a port where
// the TCP connect is refused gives the Winsock code 10061.
TEST(VendorPeer, SonyRefusedRequestFails)
{
    REQUIRE_PEER(kPython);
    Peer cam;
    ASSERT_TRUE(cam.Start("sony_push.py", {"--status", "404"}));
    MessageLog log;
    VendorReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    EXPECT_EQ(ConnectAsync(tap, log, cam.port, 0, &rcv, LIVE_METHOD_SONY_UDP), -1);
    EXPECT_EQ(tap.IsConnected(0), 0);
    // Nothing listens: the dispatcher's connect fails first.
    EXPECT_EQ(ConnectAsync(tap, log, mtest::ClosedPort(), 0, &rcv, LIVE_METHOD_SONY_UDP), 10061);
}

// Drives the timer by hand, so seconds of silence pass only when the test grants them. The clock
// is installed before the tap exists, and the inner block destroys the tap before the clock is
// taken out again.
TEST(VendorPeer, SonySilenceOnTheStepClock)
{
    REQUIRE_PEER(kPython);
    REQUIRE_PEER(kGst);
    Peer cam;
    ASSERT_TRUE(cam.Start("sony_push.py", {"--seconds", "1"}));
    mtest::StepClock clock;
    pc::SetClock(&clock);
    MessageLog log;
    VendorReceiver rcv;
    {
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        ASSERT_TRUE(clock.WaitEntered(1));
        ASSERT_EQ(ConnectAsync(tap, log, cam.port, 1, &rcv, LIVE_METHOD_SONY_UDP), 0);
        ASSERT_TRUE(rcv.WaitFrames(5, 15000));
        // The push ends after a second; the slot then hears nothing.
        std::size_t n = 0;
        // Frames may still be on their way when the push stops. The silence counts as begun once
        // the number stays the same for half a second.
        do {
            n = rcv.Frames().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (rcv.Frames().size() != n);
        for (int tick = 1; tick <= 6; ++tick) {
            clock.Grant(1);
            // The timer entered its first wait before any grant, so tick 1 is complete at entry 2,
            // tick 6 at entry 7. Waiting for it makes sure one walk has ended before the next is
            // granted.
            ASSERT_TRUE(clock.WaitEntered(std::uint64_t(tick) + 1));
        }
        EXPECT_EQ(tap.IsConnected(1), 1); // 6 s of silence are allowed
        std::intptr_t reason = -1;
        // The close may come at any of the ticks 7 to 9. reason stays -1 until the message
        // arrives, and that also ends the loop early.
        for (int tick = 7; tick <= 9 && reason < 0; ++tick) {
            clock.Grant(1);
            ASSERT_TRUE(clock.WaitEntered(std::uint64_t(tick) + 1));
            log.Expect(WM_LIVE_CLOSED, 1, &reason, 300);
        }
        EXPECT_EQ(reason, LIVE_CLOSE_SILENCE);
        // No more grants follow, so the clock is set free before Destroy shuts the engine down.
        clock.FreeRun();
        tap.Destroy();
    }
    pc::SetClock(nullptr);
}

// The PC's clock set back an hour while the push arrives leaves the session
// open: the silence is measured on the monotonic tick count (on calendar
// seconds the first walk after the jump saw an hour of silence).
TEST(VendorPeer, SonyPushSurvivesTheClockSetBack)
{
    REQUIRE_PEER(kPython);
    REQUIRE_PEER(kGst);
    Peer cam;
    ASSERT_TRUE(cam.Start("sony_push.py", {"--seconds", "60"}));
    mtest::StepClock step;
    mtest::CalendarClock clock(step);
    mtest::UseClock useClock(&clock);
    MessageLog log;
    VendorReceiver rcv;
    {
        CMediaTap tap;
        // Declared after the tap and therefore destroyed before it: when an ASSERT leaves the
        // block early, the step clock is already running freely as the tap goes down.
        mtest::FreeRunAtExit freeRun{step};
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        ASSERT_TRUE(step.WaitEntered(1));
        ASSERT_EQ(ConnectAsync(tap, log, cam.port, 1, &rcv, LIVE_METHOD_SONY_UDP), 0);
        ASSERT_TRUE(rcv.WaitFrames(5, 15000));
        clock.offset = -3600;
        // Each walk of the timer only after a frame came: the push is never
        // silent on the tick count.
        for (int tick = 1; tick <= 10; ++tick) {
            ASSERT_TRUE(rcv.WaitFrames(rcv.Frames().size() + 1, 10000)) << "tick " << tick;
            // Read before the grant; read afterwards, it might already include the new entry, and
            // the wait would then ask for one that never comes.
            const std::uint64_t entered = step.Entered();
            step.Grant(1);
            ASSERT_TRUE(step.WaitEntered(entered + 1)) << "tick " << tick;
        }
        std::intptr_t reason = -1;
        // No close message is expected, so the short wait of 300 ms is spent in full when the test
        // passes.
        EXPECT_FALSE(log.Expect(WM_LIVE_CLOSED, 1, &reason, 300)) << "closed with " << reason;
        EXPECT_EQ(tap.IsConnected(1), 1);
        step.FreeRun();
        tap.Destroy();
    }
}

// Disconnects while records and pushed packets still arrive on completion
// threads (run again under ThreadSanitizer).
TEST(EngineVendor, DisconnectWhileStreaming)
{
    REQUIRE_PEER(kPython);
    REQUIRE_PEER(kFfmpeg);
    REQUIRE_PEER(kGst);
    ASSERT_FALSE(SourceM4v().empty());
    TestConstants constants;
    Peer kx, dome, cam;
    ASSERT_TRUE(kx.Start("vendor_server.py", {"--device", "kx7000", "--m4v", SourceM4v(), "--pattern", "split"}));
    ASSERT_TRUE(dome.Start("vendor_server.py", {"--device", "dome", "--m4v", SourceM4v(), "--pattern", "split"}));
    ASSERT_TRUE(cam.Start("sony_push.py", {"--seconds", "10"}));
    MessageLog log;
    VendorReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(4, 3), 1);
    ASSERT_EQ(ConnectAsync(tap, log, kx.port, 0, &rcv, LIVE_METHOD_KX7000), 0);
    ASSERT_EQ(ConnectAsync(tap, log, dome.port, 1, &rcv, LIVE_METHOD_DOME), 0);
    ASSERT_EQ(ConnectAsync(tap, log, cam.port, 2, &rcv, LIVE_METHOD_SONY_UDP), 0);
    // The 20 frames are the sum over all three sessions, which share the receiver, not 20 for
    // each.
    ASSERT_TRUE(rcv.WaitFrames(20, 20000));
    // Slot 1 is closed from a second thread while this one closes 0 and 2, so the disconnects
    // overlap one another as well as the arriving data.
    std::thread other([&] { tap.Disconnect(1); });
    tap.Disconnect(0);
    tap.Disconnect(2);
    // Joined before the checks, so all three Disconnect calls have returned when the messages and
    // the slots are looked at.
    other.join();
    for (std::uint32_t slot : {0u, 1u, 2u}) {
        std::intptr_t reason = -1;
        EXPECT_TRUE(log.Expect(WM_LIVE_CLOSED, slot, &reason)) << slot;
        EXPECT_EQ(reason, LIVE_CLOSE_BY_HOST) << slot;
        EXPECT_EQ(tap.IsConnected(slot), 0) << slot;
    }
    tap.Destroy();
}

} // namespace
