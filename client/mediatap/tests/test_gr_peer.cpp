// GR sessions against the Python recorder in gr/gr_server.py: connects (plain,
// tunnelled, command-only), the exact bytes of the login and the tunnel heads,
// host requests and their replies, keep-alives on the step clock, the stream
// connection's frames (decoded by ffmpeg) and talk-back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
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
#include <vector>
#include <atomic>
#include <thread>

#include "media_tap.h"
#include "test_support.h"

namespace {

using mtest::MessageLog;

// Runs CMediaTap against a real server process and checks both ends of the conversation. GrServer
// starts the script, whose printed lines are matched with Wait and whose record file holds the raw
// bytes the client sent. ConnectGr starts a connect and takes its outcome from the MessageLog;
// after that, replies come back through RecvGRMsg, while frames and other messages reach
// GrReceiver on the library's threads. The log and receiver are declared before the tap in each
// test, so they outlive it and its callbacks.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// An owning copy of a FrameDescriptor. The strings hold the key and data bytes, so a test can
// examine a frame long after its callback has returned.
struct GrFrame {
    std::uint32_t slot;
    std::int32_t frameType, videoKind, width, height, clockRate;
    std::uint8_t lossFlag, sourceKind;
    std::int32_t timeRecord[9];
    std::string key, data;
};

struct GrMessage {
    std::uint32_t slot;
    int type;
    std::string payload;
};

// Collects what the library delivers. The callbacks append under mu_ and wake the waiters; the
// test thread waits on a condition and then takes a copy. Nothing is ever removed, so counts and
// searches cover everything since construction.
class GrReceiver final : public _IStreamReceiver2 {
public:
    void OnLiveFrame(FrameDescriptor* f) override
    {
        // An array member cannot be initialised from another array, so timeRecord starts empty
        // here and is filled by the memcpy below. The key is built with an explicit length of 8
        // because it may contain zero bytes.
        GrFrame g{f->slot,
                  f->frameType,
                  f->videoKind,
                  f->width,
                  f->height,
                  f->clockRate,
                  f->lossFlag,
                  f->sourceKind,
                  {},
                  std::string(f->key, 8),
                  std::string(reinterpret_cast<const char*>(f->data), f->length)};
        std::memcpy(g.timeRecord, f->timeRecord, sizeof g.timeRecord);
        std::lock_guard<std::mutex> l(mu_);
        frames_.push_back(g);
        cv_.notify_all();
    }
    // Playback frames join the live ones in a single list; the stream test tells them apart by
    // sourceKind.
    void OnPlaybackFrame(FrameDescriptor* f) override { OnLiveFrame(f); }
    void StartPlayback() override {}
    void CreatePlaybackEvent() override {}
    void PausePlayback(int) override {}
    void StopPlayback() override {}
    void FlushLiveFrames() override {}
    int IsPlaybackActive() override { return 0; }
    void OnGRMessage(std::uint32_t slot, _GR_HEADER_T* h, void* p, std::uint32_t n) override
    {
        std::lock_guard<std::mutex> l(mu_);
        // A null p is replaced by an empty string, since std::string must not be given a null
        // pointer. That needs n to be 0 as well.
        messages_.push_back({slot, h->type, std::string(static_cast<const char*>(p ? p : ""), n)});
        cv_.notify_all();
    }
    bool WaitFrames(std::size_t n, int ms)
    {
        std::unique_lock<std::mutex> l(mu_);
        // True as soon as at least n frames have arrived, including those that came before the
        // call; false when ms runs out.
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return frames_.size() >= n; });
    }
    bool WaitMessage(int type, int ms)
    {
        std::unique_lock<std::mutex> l(mu_);
        // Searches every message received so far and consumes none, so one that arrived before the
        // call counts as well.
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] {
            for (auto& m : messages_)
                if (m.type == type)
                    return true;
            return false;
        });
    }
    std::vector<GrFrame> Frames()
    {
        std::lock_guard<std::mutex> l(mu_);
        // Returned by value while the lock is held, so the caller can walk the copy while
        // callbacks go on appending.
        return frames_;
    }
    std::vector<GrMessage> Messages()
    {
        std::lock_guard<std::mutex> l(mu_);
        return messages_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<GrFrame> frames_;
    std::vector<GrMessage> messages_;
};

std::string TempPath(const std::string& name)
{
    // The process id keeps test processes that run at the same time from sharing files.
    return "/tmp/mtap_gr_" + std::to_string(getpid()) + "_" + name;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string; DecodedFrames relies on this for its
    // -1.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The GR test server (gr/gr_server.py), recording what the client sends.
struct GrServer : mtest::PortPeer {
    // The initialiser runs for each object, so successive servers in one process write record0,
    // record1 and so on.
    std::string record = TempPath("record" + std::to_string(counter++));
    static inline int counter = 0;
    ~GrServer() { std::remove(record.c_str()); }

    bool Start(std::vector<std::string> args)
    {
        // Drops any old file of the same name, so that ReadFile cannot return bytes of an earlier
        // run.
        std::remove(record.c_str());
        std::vector<std::string> argv{kPython, mtest::SourceDir() + "/gr/gr_server.py", "--record", record};
        argv.insert(argv.end(), args.begin(), args.end());
        return PortPeer::Start(argv);
    }
};

// Connects slot asynchronously; the lParam of its 1094.
std::intptr_t ConnectGr(CMediaTap& tap, MessageLog& log, GrServer& srv, std::uint32_t slot, _IStreamReceiver* rcv,
                        LIVE_CONNECTION_METHOD method, const char* user = "admin", const char* password = "admin")
{
    const std::string url = "127.0.0.1";
    // A result of 1 means just that the connect was started. The negative codes mark failures of
    // the test itself: -100 when the call is refused, -102 when no result message comes. They stay
    // distinct from the results the tests expect, 0 and 6.
    if (tap.Connect(url.c_str(), srv.port, slot, rcv, nullptr, user, password, method, 1, log.ThreadId(), nullptr, 1) !=
        1)
        return -100;
    std::intptr_t lp = -101;
    if (!log.Expect(WM_LIVE_CONNECT_RESULT, slot, &lp))
        return -102;
    return lp;
}

std::string Hex(const std::string& s)
{
    static const char k[] = "0123456789abcdef";
    std::string out;
    // unsigned char matters: with a signed char a byte such as 0xfe would be negative and index
    // before the table. As it is, 0xfe gives "fe" and "admin" gives "61646d696e".
    for (unsigned char c : s) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

TEST(GrPeer, ConnectsAndLoginBytes)
{
    REQUIRE_PEER(kPython);
    // tunnel selects which form of the recorded bytes is checked, and stream says whether a second
    // connection for media must attach.
    struct Case {
        LIVE_CONNECTION_METHOD method;
        bool tunnel, stream;
    } cases[] = {
        {LIVE_METHOD_GR, false, true}, {LIVE_METHOD_GR_TUNNEL, true, true}, {LIVE_METHOD_GR_TUNNEL_CMD, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.method));
        GrServer srv;
        ASSERT_TRUE(srv.Start({}));
        MessageLog log;
        GrReceiver rcv;
        CMediaTap tap;
        // Four slots, so slot 3 used below is the last valid one.
        ASSERT_EQ(tap.Initialize(4, 2), 1);
        ASSERT_EQ(ConnectGr(tap, log, srv, 3, &rcv, c.method), 0);
        EXPECT_EQ(tap.IsConnected(3), 1);
        std::string line;
        ASSERT_TRUE(srv.Wait("cmd 2 ", &line));
        // The login ends in three bytes, and the middle one is 0x21 for a command-only session and
        // zero otherwise.
        const std::string flag = c.method == LIVE_METHOD_GR_TUNNEL_CMD ? "21" : "00";
        EXPECT_EQ(line,
                  "cmd 2 3 4660 " + Hex("admin") + "00" + Hex("21232f297a57a5a743894a0e4a801fc3") + "00" + flag + "00");
        if (c.stream) {
            ASSERT_TRUE(srv.Wait("attach ", &line));
            // The stream connection names the same slot and the same number, 4660 (0x1234), as the
            // login did on the command connection.
            EXPECT_EQ(line, "attach 3 4660");
            ASSERT_NE(tap.GetGRCameraInfo(3), nullptr);
            EXPECT_STREQ(tap.GetGRCameraInfo(3), "<CameraInfo><Model>GR-4</Model><Channels>4</Channels></CameraInfo>");
        } else {
            // A keep-alive round trip proves the server read everything sent so far.
            EXPECT_EQ(tap.SendGRMsg(3, 12, const_cast<char*>("ping"), 4, 0), 0);
            ASSERT_TRUE(srv.Wait("cmd 12 "));
            // The type 12 line has been read by now, so anything sent earlier is already in seen.
            // The space after "cmd 3" keeps types such as 30 from matching.
            for (const auto& l : srv.seen) {
                EXPECT_NE(l.rfind("cmd 3 ", 0), 0u) << l;
                EXPECT_NE(l.rfind("attach", 0), 0u) << l;
            }
        }
        const std::string rec = ReadFile(srv.record);
        if (!c.tunnel) {
            // Header layout, big-endian: type 1, a constant 1, slot 3, payload length 0, then a
            // 32-bit number that is still 0 here. The length of 12 is passed explicitly because
            // the literal contains zero bytes.
            const std::string hello("\x00\x01\x00\x01\x00\x03\x00\x00\x00\x00\x00\x00", 12);
            // The same layout with type 2 and the number 0x1234. The payload length 0x29 is 41: 5
            // for the user, 1 for its terminator, 32 for the digest text and 3 closing bytes.
            const std::string login = std::string("\x00\x02\x00\x01\x00\x03\x00\x29\x00\x00\x12\x34", 12) + "admin" +
                                      std::string(1, '\0') + "21232f297a57a5a743894a0e4a801fc3" + std::string(3, '\0');
            // 12 bytes of hello plus 12 + 41 = 53 of login. Whatever follows is left out of the
            // comparison.
            EXPECT_EQ(rec.substr(0, 12 + 53), hello + login);
        } else {
            // Heads exact, one CV-Session on every message of the client.
            std::vector<std::string> heads;
            for (const auto& l : srv.seen)
                if (l.rfind("head ", 0) == 0)
                    heads.push_back(l);
            ASSERT_GE(heads.size(), 2u);
            const std::size_t at = heads[0].find("CV-Session: ");
            ASSERT_NE(at, std::string::npos);
            // The value is not known in advance, so it is cut from the first head and put into the
            // expected text. "CV-Session: " is 12 characters long and the value 22.
            const std::string session = heads[0].substr(at + 12, 22);
            for (char ch : session)
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
            // Each '|' stands for the end of a header line, so the double one marks the blank
            // line. A bare 12-byte header takes 12 / 3 * 4 = 16 characters in base64, which
            // matches the Content-Length.
            EXPECT_EQ(heads[0],
                      "head POST /cv_stream HTTP/1.0|Authorization: Basic "
                      "YWRtaW46MjEyMzJmMjk3YTU3YTVhNzQzODk0YTBlNGE4MDFmYzM=|User-Agent: "
                      "cv_application|CV-Session: " +
                          session +
                          "|Accept: application/cv-tunnelled|Content-Type: corvanta/base64|"
                          "Content-Length: 16|Pragma: no-cache|Cache-Control: no-cache||");
            // The trailing '|' makes the whole value match, not just its beginning.
            for (const auto& h : heads)
                EXPECT_NE(h.find("CV-Session: " + session + "|"), std::string::npos) << h;
            if (c.stream) {
                bool attach = false;
                for (const auto& h : heads)
                    if (h.find("Content-Type") == std::string::npos) {
                        attach = true;
                        EXPECT_NE(h.find("Content-Length: 16|"), std::string::npos) << h;
                    }
                EXPECT_TRUE(attach);
            }
        }
        tap.Disconnect(3);
        std::intptr_t lp = -1;
        EXPECT_TRUE(log.Expect(WM_LIVE_CLOSED, 3, &lp));
        EXPECT_EQ(lp, LIVE_CLOSE_BY_HOST);
        tap.Destroy();
    }
}

TEST(GrPeer, RefusalsGiveSix)
{
    REQUIRE_PEER(kPython);
    // The server refuses once at the hello and once at the login. Both must end in the same
    // connect result, 6.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--hello-status", "3"}, {"--login-result", "0"}}) {
        GrServer srv;
        ASSERT_TRUE(srv.Start(args));
        MessageLog log;
        GrReceiver rcv;
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        EXPECT_EQ(ConnectGr(tap, log, srv, 1, &rcv, LIVE_METHOD_GR), 6) << args[0];
        EXPECT_EQ(tap.IsConnected(1), 0);
        // A refused slot answers like one without a connection: -1 for a send and -3 for a
        // receive, the same values a null handle gives.
        EXPECT_EQ(tap.SendGRMsg(1, 290, nullptr, 0, 0), -1);
        EXPECT_EQ(tap.RecvGRMsg(1, nullptr, nullptr, 0, 10), -3);
        tap.Destroy();
    }
}

TEST(GrPeer, RequestsAndReplies)
{
    REQUIRE_PEER(kPython);
    GrServer srv;
    ASSERT_TRUE(srv.Start({}));
    MessageLog log;
    GrReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    ASSERT_EQ(ConnectGr(tap, log, srv, 0, &rcv, LIVE_METHOD_GR), 0);

    // 290 -> 291 with the words converted both ways; the caller's words stay.
    std::uint32_t words[2] = {7, 0x01020304};
    ASSERT_EQ(tap.SendGRMsg(0, 290, words, 8, 0), 0);
    // The byte order is changed in a copy, so the caller's buffer still holds 7 in host order.
    EXPECT_EQ(words[0], 7u);
    std::string line;
    ASSERT_TRUE(srv.Wait("cmd 290 ", &line));
    // The words travel big-endian: 7 arrives as 00000007 and 0x01020304 as 01020304.
    EXPECT_EQ(line, "cmd 290 0 4660 0000000701020304");
    _GR_HEADER_T h{};
    std::uint32_t reply[4] = {};
    ASSERT_EQ(tap.RecvGRMsg(0, &h, reply, sizeof reply, 5000), 8);
    EXPECT_EQ(h.type, 291);
    EXPECT_EQ(h.payloadLength, 8);
    // The server adds one to each word, 7 to 8 and 0x01020304 to 0x01020305, so a reply that is
    // merely an echo or is left in wire order fails.
    EXPECT_EQ(reply[0], 8u);
    EXPECT_EQ(reply[1], 0x01020305u);

    // Too small a buffer: 0, the header filled.
    ASSERT_EQ(tap.SendGRMsg(0, 290, words, 8, 0), 0);
    // Cleared first, so the 291 checked below must have been written by this call and not by the
    // one before.
    h = {};
    EXPECT_EQ(tap.RecvGRMsg(0, &h, reply, 4, 5000), 0);
    EXPECT_EQ(h.type, 291);

    // +2.
    ASSERT_EQ(tap.SendGRMsg(0, 293, nullptr, 0, 0), 0);
    // The 8-byte reply that did not fit is not handed out again; this receive gets the answer to
    // the new request, whose type is 293 + 2.
    ASSERT_EQ(tap.RecvGRMsg(0, &h, reply, sizeof reply, 5000), 4);
    EXPECT_EQ(h.type, 295);
    EXPECT_EQ(reply[0], 2u);

    // Type 12: bytes both ways.
    char text[] = "abcdefg";
    ASSERT_EQ(tap.SendGRMsg(0, 12, text, 7, 0), 0);
    ASSERT_TRUE(srv.Wait("cmd 12 ", &line));
    // Seven bytes are not a whole number of words, and they must arrive in the order given,
    // without the byte swapping that type 290 gets.
    EXPECT_EQ(line, "cmd 12 0 4660 " + Hex("abcdefg"));
    char back[16] = {};
    ASSERT_EQ(tap.RecvGRMsg(0, &h, back, sizeof back, 5000), 7);
    EXPECT_EQ(std::string(back, 7), "abcdefg");

    // A keep-alive sent while the request waits does not lose its reply.
    ASSERT_EQ(tap.SendGRMsg(0, 290, words, 8, 0), 0);
    // The last argument 1 sends without awaiting a reply, so the request for 290 stays the one
    // that RecvGRMsg answers.
    ASSERT_EQ(tap.SendGRMsg(0, 10, nullptr, 0, 1), 0);
    ASSERT_EQ(tap.RecvGRMsg(0, &h, reply, sizeof reply, 5000), 8);
    EXPECT_EQ(h.type, 291);

    // While 299 waits, an unsolicited 500 (split over three receives) reaches
    // OnGRMessage once and the 300 behind it in the same receive is the reply.
    ASSERT_EQ(tap.SendGRMsg(0, 299, nullptr, 0, 0), 0);
    ASSERT_EQ(tap.RecvGRMsg(0, &h, reply, sizeof reply, 5000), 4);
    EXPECT_EQ(h.type, 300);
    EXPECT_EQ(reply[0], 300u);
    ASSERT_TRUE(rcv.WaitMessage(500, 2000));

    // Awaited 20: a 21 goes to OnGRMessage, the 20 is the reply.
    ASSERT_EQ(tap.SendGRMsg(0, 20, nullptr, 0, 0), 0);
    ASSERT_EQ(tap.RecvGRMsg(0, &h, reply, sizeof reply, 5000), 4);
    EXPECT_EQ(h.type, 20);
    ASSERT_TRUE(rcv.WaitMessage(21, 2000));

    // A reply after the time-out reaches OnGRMessage.
    ASSERT_EQ(tap.SendGRMsg(0, 296, nullptr, 0, 0), 0);
    // Gives up after 300 ms with -1. From then on nobody awaits the 297, so it goes to the
    // receiver when it comes.
    EXPECT_EQ(tap.RecvGRMsg(0, &h, reply, sizeof reply, 300), -1);
    ASSERT_TRUE(rcv.WaitMessage(297, 5000));

    int fives = 0;
    // Replies that were handed to RecvGRMsg must not also show up in the receiver, hence no 291 or
    // 300 in the list.
    for (const auto& m : rcv.Messages()) {
        EXPECT_EQ(m.slot, 0u);
        fives += m.type == 500;
        EXPECT_NE(m.type, 291);
        EXPECT_NE(m.type, 300);
    }
    EXPECT_EQ(fives, 1);
    tap.Destroy();
}

// On the step clock: nothing for 90 s, then a keep-alive, then one every 15 s
// while the recorder stays silent.
TEST(GrPeer, KeepAliveOnTheStepClock)
{
    REQUIRE_PEER(kPython);
    GrServer srv;
    ASSERT_TRUE(srv.Start({}));
    mtest::StepClock clock;
    // Installed before the tap exists, so its threads use the step clock from their first wait.
    pc::SetClock(&clock);
    MessageLog log;
    GrReceiver rcv;
    {
        // The inner scope ends the tap before the clock is put back at the bottom.
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        // Ticks are granted only once a wait has been entered, so the first one cannot come before
        // there is anyone to receive it.
        ASSERT_TRUE(clock.WaitEntered(1));
        ASSERT_EQ(ConnectGr(tap, log, srv, 0, &rcv, LIVE_METHOD_GR_TUNNEL_CMD), 0);
        std::vector<int> sentAt;
        for (int tick = 1; tick <= 121; ++tick) {
            clock.Grant(1);
            // Entry number tick + 1 means the waiter has come round again, so the work of this
            // tick is done before the output is checked.
            ASSERT_TRUE(clock.WaitEntered(std::uint64_t(tick) + 1));
            // From tick 90 on, a keep-alive may be due and gets 300 ms to reach the server's
            // output. Before that 1 ms is enough: one sent too early is still found at a later
            // tick and makes the list differ.
            if (srv.Wait("cmd 10 ", nullptr, tick >= 90 ? 300 : 1))
                sentAt.push_back(tick);
        }
        // Collects any surplus keep-alives. Each adds a -1, which makes the comparison fail.
        while (srv.Wait("cmd 10 ", nullptr, 300))
            sentAt.push_back(-1);
        // The first tick past 90 is 91, and two more follow at steps of 15: 106 and 121, the last
        // tick of the loop.
        EXPECT_EQ(sentAt, (std::vector<int>{91, 106, 121}));
        // Ends the stepping, so that Destroy does not depend on further grants.
        clock.FreeRun();
        tap.Destroy();
    }
    pc::SetClock(nullptr);
}

bool MakeMedia(const std::string& h264, const std::string& mulaw)
{
    // The numbers are what the stream test counts on: 12 frames at 10 per second last 1.2 s, -g 6
    // puts key frames at 0 and 6, and -bf 0 keeps decoding order equal to display order. The audio
    // has one byte per sample, so 1.2 s at 8000 Hz is 9600 bytes.
    const std::string cmd =
        std::string(kFfmpeg) +
        " -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 12 -c:v libx264 "
        "-g 6 -bf 0 -x264-params aud=1 -f h264 " +
        h264 + " -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1.2 -c:a pcm_mulaw -ar 8000 -f mulaw " + mulaw +
        " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

int DecodedFrames(const std::string& format, const std::string& path, const char* extra = "")
{
    const std::string out = path + ".count";
    // framecrc prints one line per decoded frame after header lines that start with '#', and grep
    // counts the others. extra stands before -i, so it applies to the input.
    const std::string cmd = std::string(kFfmpeg) + " -v error " + extra + " -f " + format + " -i " + path +
                            " -f framecrc - 2>/dev/null | grep -vc '^#' > " + out;
    // The exit status says little, since grep also reports failure when it counts 0. The file it
    // wrote is what decides.
    std::system(cmd.c_str());
    const std::string n = ReadFile(out);
    std::remove(out.c_str());
    return n.empty() ? -1 : std::atoi(n.c_str());
}

TEST(GrPeer, StreamFramesDecodeAndLoss)
{
    REQUIRE_PEER(kPython);
    REQUIRE_PEER(kFfmpeg);
    const std::string h264 = TempPath("in.h264"), mulaw = TempPath("in.ul");
    ASSERT_TRUE(MakeMedia(h264, mulaw));
    for (bool playback : {false, true}) {
        SCOPED_TRACE(playback);
        GrServer srv;
        std::vector<std::string> args{"--h264", h264, "--g711", mulaw, "--gap", "3"};
        if (playback)
            args.push_back("--playback");
        ASSERT_TRUE(srv.Start(args));
        MessageLog log;
        GrReceiver rcv;
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(3, 2), 1);
        ASSERT_EQ(ConnectGr(tap, log, srv, 2, &rcv, LIVE_METHOD_GR), 0);
        // Rounded up to blocks of 160 bytes: 9600 bytes give 60 frames and 9601 would give 61.
        // With the video that makes 72 frames to wait for.
        const std::size_t audioFrames = (ReadFile(mulaw).size() + 159) / 160;
        ASSERT_TRUE(rcv.WaitFrames(12 + audioFrames, 10000));
        const auto frames = rcv.Frames();
        std::string video, audio;
        int videoIndex = 0, keys = 0;
        for (const auto& f : frames) {
            EXPECT_EQ(f.slot, 2u);
            EXPECT_EQ(f.sourceKind, playback ? 1 : 0);
            EXPECT_EQ(f.key, std::string("\x44\x33\x22\x11\x88\x77\x66\x55", 8));
            if (playback) {
                EXPECT_EQ(f.timeRecord[0], 5);
                EXPECT_EQ(f.timeRecord[5], 120);
            }
            if (f.frameType == LIVE_FRAME_H264) {
                EXPECT_EQ(f.width, 320);
                EXPECT_EQ(f.height, 240);
                // --gap 3 makes the server skip before the fourth video frame, so index 3 alone
                // carries the flag.
                EXPECT_EQ(f.lossFlag, videoIndex == 3 ? 1 : 0) << videoIndex;
                keys += f.videoKind == 10;
                // Kind 10 marks the key frames, at indexes 0 and 6 because of -g 6, and 11 the
                // rest. That is why keys ends at 2.
                EXPECT_EQ(f.videoKind, videoIndex % 6 == 0 ? 10 : 11) << videoIndex;
                video += f.data;
                ++videoIndex;
            } else {
                EXPECT_EQ(f.frameType, LIVE_FRAME_G711U);
                EXPECT_EQ(f.clockRate, 8000);
                EXPECT_EQ(f.lossFlag, 0);
                audio += f.data;
            }
        }
        EXPECT_EQ(videoIndex, 12);
        EXPECT_EQ(keys, 2);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not thousands of raw
        // bytes.
        EXPECT_TRUE(audio == ReadFile(mulaw)) << audio.size();
        const std::string vout = TempPath("out.h264"), aout = TempPath("out.ul");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before ffmpeg reads it.
        std::ofstream(vout, std::ios::binary) << video;
        std::ofstream(aout, std::ios::binary) << audio;
        EXPECT_EQ(DecodedFrames("h264", vout), 12);
        // How ffmpeg cuts raw audio into frames is its own affair, so any positive count will do.
        // The byte comparison above is the strict check.
        EXPECT_GT(DecodedFrames("mulaw", aout, "-ar 8000"), 0);
        std::remove(vout.c_str());
        std::remove(aout.c_str());
        tap.Destroy();
    }
    std::remove(h264.c_str());
    std::remove(mulaw.c_str());
}

TEST(GrPeer, TalkBack)
{
    REQUIRE_PEER(kPython);
    for (auto method : {LIVE_METHOD_GR, LIVE_METHOD_GR_TUNNEL, LIVE_METHOD_GR_TUNNEL_CMD}) {
        SCOPED_TRACE(int(method));
        GrServer srv;
        ASSERT_TRUE(srv.Start({}));
        MessageLog log;
        GrReceiver rcv;
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        ASSERT_EQ(ConnectGr(tap, log, srv, 1, &rcv, method), 0);
        _GR_SENDSTREAM_INFO_T info{};
        // Two 32-bit words in little-endian memory order, 0x11223344 and 0x55667788; on the wire
        // they appear as 11 22 33 44 55 66 77 88.
        std::memcpy(info.key, "\x44\x33\x22\x11\x88\x77\x66\x55", 8);
        info.kind = 1;
        info.length = 5;
        const _GR_SENDSTREAM_INFO_T before = info;
        char data[] = "\x01\x02\x03\x04\x05";
        if (method == LIVE_METHOD_GR_TUNNEL_CMD) {
            // A command-only session has no stream connection to carry the audio.
            EXPECT_EQ(tap.SendGRStream(1, &info, data, 5), -1);
        } else {
            ASSERT_EQ(tap.SendGRStream(1, &info, data, 5), 0);
            // As with SendGRMsg, the conversion must not touch the caller's structure.
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
            std::string line;
            ASSERT_TRUE(srv.Wait("talk ", &line));
            EXPECT_EQ(line,
                      "talk 1122334455667788000000010000000501020304"
                      "05");
            const std::string rec = ReadFile(srv.record);
            // Type 0x10 for slot 1 with payload length 0x15, which is 21: 8 bytes of key, 4 of
            // kind, 4 of length and 5 of data.
            const std::string msg = std::string("\x00\x10\x00\x01\x00\x01\x00\x15\x00\x00\x12\x34", 12) +
                                    "\x11\x22\x33\x44\x55\x66\x77\x88" +
                                    std::string("\x00\x00\x00\x01\x00\x00\x00\x05", 8) + "\x01\x02\x03\x04\x05";
            const std::size_t at = rec.find(msg);
            ASSERT_NE(at, std::string::npos);
            if (method == LIVE_METHOD_GR_TUNNEL) {
                // In the tunnel this message travels as raw bytes straight after its head, and the
                // Content-Length is 12 + 21 = 33.
                const std::string tail =
                    "Content-Type: corvanta/octet-stream\r\nContent-Length: 33\r\n"
                    "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n";
                // Without this, at - tail.size() could wrap around and make substr throw.
                ASSERT_GE(at, tail.size());
                EXPECT_EQ(rec.substr(at - tail.size(), tail.size()), tail);
            }
        }
        tap.Destroy();
    }
}

TEST(GrPeer, HugeFrameClosesWithFour)
{
    REQUIRE_PEER(kPython);
    GrServer srv;
    ASSERT_TRUE(srv.Start({"--huge"}));
    MessageLog log;
    GrReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    // The connect itself succeeds; the oversized frame ends the session afterwards, which is why a
    // separate closed message is awaited.
    ASSERT_EQ(ConnectGr(tap, log, srv, 0, &rcv, LIVE_METHOD_GR), 0);
    std::intptr_t lp = -1;
    ASSERT_TRUE(log.Expect(WM_LIVE_CLOSED, 0, &lp));
    EXPECT_EQ(lp, LIVE_CLOSE_FAILED);
    EXPECT_EQ(tap.IsConnected(0), 0);
    // The camera information goes with the connection, so a pointer obtained earlier must not be
    // relied on after a close.
    EXPECT_EQ(tap.GetGRCameraInfo(0), nullptr);
    tap.Destroy();
}

} // namespace

namespace {

// The reply hand-over under load: a host thread's requests and their replies
// against the completion threads, a second thread's no-wait sends and the
// timer. Run again under ThreadSanitizer (label tsan).
TEST(EngineGr, ReplyHandOverUnderLoad)
{
    REQUIRE_PEER(kPython);
    GrServer srv;
    ASSERT_TRUE(srv.Start({"--keepalive-reply"}));
    MessageLog log;
    GrReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 4), 1);
    ASSERT_EQ(ConnectGr(tap, log, srv, 0, &rcv, LIVE_METHOD_GR), 0);
    std::atomic<bool> stop{false};
    // Sends type 10 about every millisecond, without waiting, on the slot the main loop is using.
    // The server runs with --keepalive-reply, so its answers mix with the replies the loop waits
    // for.
    std::thread noise([&] {
        while (!stop) {
            tap.SendGRMsg(0, 10, nullptr, 0, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int good = 0;
    for (std::uint32_t i = 0; i < 200; ++i) {
        std::uint32_t w[1] = {i};
        ASSERT_EQ(tap.SendGRMsg(0, 290, w, 4, 0), 0);
        _GR_HEADER_T h{};
        std::uint32_t reply[1] = {};
        // Every round expects a different value, i + 1, so a reply left over from round 4 (value
        // 5) would not count in round 5, which needs 6.
        if (tap.RecvGRMsg(0, &h, reply, sizeof reply, 5000) == 4 && h.type == 291 && reply[0] == i + 1)
            ++good;
    }
    // Must come before the join, as the thread loops until it sees the flag. The join in turn ends
    // all sending before the slot is disconnected.
    stop = true;
    noise.join();
    EXPECT_EQ(good, 200);
    // A close while nothing waits, then calls on the closed slot.
    tap.Disconnect(0);
    // Both calls return at once with the results of an unconnected slot, although the connection
    // worked a moment ago.
    EXPECT_EQ(tap.RecvGRMsg(0, nullptr, nullptr, 0, 10), -3);
    EXPECT_EQ(tap.SendGRMsg(0, 290, nullptr, 0, 0), -1);
    tap.Destroy();
}

} // namespace
