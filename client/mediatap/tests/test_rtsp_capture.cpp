// What a live RTSP session puts on the wire, as a loopback capture (tshark)
// shows it against GStreamer's RTSP server with Basic authentication, in a
// network namespace of the test's own (so the capture sees only this test and
// a fresh port counter's first pair is free):
// - UDP: the requests in CSeq order from 1 (DESCRIBE with its Authorization,
//   OPTIONS, SETUP with "client_port=8000-8001", PLAY), the OPTIONS
//   keep-alive on the 32nd tick of the library's clock (not on the 31st),
//   RTP to the client's port and the server's RTCP sender reports to the
//   next one, nothing from the client's ports (a live session answers no
//   reports), and no TEARDOWN when the host disconnects.
// - The HTTP tunnel: the GET takes CSeq 1, so DESCRIBE (Base64 on the POST
//   connection) carries CSeq 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_tap.h"
#include "test_support.h"

namespace {

using mtest::Child;
using mtest::MessageLog;
using mtest::RecordingReceiver;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTshark = "/usr/bin/tshark";
constexpr std::uint16_t kRtspPort = 8554;
constexpr std::uint16_t kProbePort = 47999;
constexpr std::uint16_t kClientRtp = 8000; // the first pair of a fresh counter

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ':') {
            ++i;
            continue;
        }
        out.push_back(char(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Base64 of concatenated requests, each padded on its own: decoded one
// 4-character group at a time.
std::string FromBase64(const std::string& text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out, group;
    for (char c : text) {
        if (c != '=' && value(c) < 0)
            continue;
        group.push_back(c);
        if (group.size() < 4)
            continue;
        unsigned bits = 0;
        int n = 0;
        for (char g : group)
            if (g != '=') {
                bits = bits << 6 | unsigned(value(g));
                ++n;
            }
        bits <<= 6 * (4 - n);
        for (int i = 0; i < n - 1; ++i)
            out.push_back(char((bits >> (16 - 8 * i)) & 0xFF));
        group.clear();
    }
    return out;
}

// One captured packet: a client-to-server TCP segment, a UDP datagram or the
// test's probe.
struct Packet {
    int tcpStream = -1;
    bool fin = false; // FIN or RST
    std::string payload;
    int udpSource = -1, udpDestination = -1;
    std::string rtcpTypes; // "200", "200,202", ...
    int probe = -1;
};

// tshark on lo in the namespace, read by a thread of its own. Probe
// datagrams (numbered) mark points in the capture: what shows before probe k
// was on the wire before it was sent.
class Capture {
public:
    ~Capture() { Stop(); }
    bool Start()
    {
        const std::string filter = "(tcp dst port " + std::to_string(kRtspPort) + ") or udp";
        if (!child_.Start({kTshark, "-i",
                           "lo",    "-l",
                           "-n",    "-Q",
                           "-f",    filter,
                           "-d",    "udp.port==" + std::to_string(kClientRtp) + ",rtp",
                           "-d",    "udp.port==" + std::to_string(kClientRtp + 1) + ",rtcp",
                           "-T",    "fields",
                           "-E",    "separator=/t",
                           "-e",    "tcp.stream",
                           "-e",    "tcp.flags.fin",
                           "-e",    "tcp.flags.reset",
                           "-e",    "tcp.payload",
                           "-e",    "udp.srcport",
                           "-e",    "udp.dstport",
                           "-e",    "rtcp.pt",
                           "-e",    "data.data"}))
            return false;
        reader_ = std::thread([this] { Read(); });
        // The capture runs once a probe shows in it (tshark shows packets a
        // little later than they pass).
        for (int i = 0; i < 200; ++i) {
            Send(++probes_);
            if (WaitFor([&] { return lastProbe_ > 0; }, 100))
                return true;
        }
        return false;
    }
    // Sends a probe and waits until the capture shows it. The probe goes out
    // again each second: a capture that falls behind the media on a loaded
    // machine drops packets, the probe among them (a resent probe only marks
    // a later point, which is still after everything sent before the first).
    bool Mark(int timeoutMs = 20000)
    {
        const int k = ++probes_;
        for (int waited = 0; waited < timeoutMs; waited += 1000) {
            Send(k);
            if (WaitFor([&] { return lastProbe_ >= k; }, std::min(1000, timeoutMs - waited)))
                return true;
        }
        return false;
    }
    // Waits (bounded) until pred, called under the capture's lock, holds.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred() || ended_; }) && pred();
    }
    std::vector<Packet> Packets()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return packets_;
    }
    // Caller holds the lock (inside WaitFor).
    const std::vector<Packet>& PacketsLocked() const { return packets_; }
    // tshark ends on SIGINT; the reader sees the end of its output.
    void Stop()
    {
        if (reader_.joinable()) {
            if (child_.pid() > 0)
                kill(child_.pid(), SIGINT);
            reader_.join();
        }
        child_.Stop();
    }

private:
    void Send(int k)
    {
        const std::string text = "probe" + std::to_string(k);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(kProbePort);
        sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(s);
    }
    void Read()
    {
        std::string line;
        for (;;) {
            if (!child_.ReadLine(&line, 60000))
                break;
            std::vector<std::string> f;
            std::size_t at = 0;
            for (;;) {
                std::size_t tab = line.find('\t', at);
                f.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
                if (tab == std::string::npos)
                    break;
                at = tab + 1;
            }
            f.resize(8);
            Packet p;
            if (!f[0].empty()) {
                p.tcpStream = std::atoi(f[0].c_str());
                // The connection ends with FIN, or with RST (the connect
                // sets linger 0).
                p.fin = f[1] == "1" || f[1] == "True" || f[2] == "1" || f[2] == "True";
                p.payload = FromHex(f[3]);
            }
            if (!f[4].empty()) {
                p.udpSource = std::atoi(f[4].c_str());
                p.udpDestination = std::atoi(f[5].c_str());
                p.rtcpTypes = f[6];
                if (p.udpDestination == kProbePort) {
                    const std::string text = FromHex(f[7]);
                    if (text.compare(0, 5, "probe") == 0)
                        p.probe = std::atoi(text.c_str() + 5);
                }
            }
            std::lock_guard<std::mutex> lock(mu_);
            if (p.probe > 0)
                lastProbe_ = std::max(lastProbe_, p.probe);
            else if (p.tcpStream >= 0 || p.udpDestination >= 0)
                if (p.fin || !p.payload.empty() || p.udpDestination >= 0)
                    packets_.push_back(p);
            cv_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

    Child child_;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Packet> packets_;
    int lastProbe_ = 0;
    int probes_ = 0;
    bool ended_ = false;
};

// The client's bytes of each TCP connection, in capture order.
std::map<int, std::string> StreamTexts(const std::vector<Packet>& packets)
{
    std::map<int, std::string> texts;
    for (const Packet& p : packets)
        if (p.tcpStream >= 0)
            texts[p.tcpStream] += p.payload;
    return texts;
}

// Requests (no bodies) of a text, cut at their blank lines.
std::vector<std::string> Requests(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = text.find("\r\n\r\n", at);
        if (end == std::string::npos)
            break;
        out.push_back(text.substr(at, end + 4 - at));
        at = end + 4;
    }
    return out;
}

std::string Header(const std::string& request, const std::string& name)
{
    std::size_t at = request.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    while (at < request.size() && request[at] == ' ')
        ++at;
    return request.substr(at, request.find("\r\n", at) - at);
}

std::string Method(const std::string& request)
{
    return request.substr(0, request.find(' '));
}

// The RTSP requests of a UDP or TCP session: the one connection's text.
std::vector<std::string> SessionRequests(const std::vector<Packet>& packets)
{
    auto texts = StreamTexts(packets);
    return texts.empty() ? std::vector<std::string>{} : Requests(texts.begin()->second);
}

bool StartServer(Child& gst)
{
    setenv("GST_RTSP_BASIC", "viewer:s3cret", 1);
    const bool started = gst.Start({kPython, mtest::SourceDir() + "/../../../tests/rtspclient/gst_rtsp_server.py",
                                    std::to_string(kRtspPort), "h264", "120"});
    unsetenv("GST_RTSP_BASIC");
    std::string line;
    return started && gst.ReadLine(&line, 20000) && line.find("serving") != std::string::npos;
}

// One timer tick once a frame has come since the last one: the session is
// receiving in the library's time as well (ticks granted faster than the
// peer sends are silence to it).
bool ReceivingTick(mtest::StepClock& clock, RecordingReceiver& rcv)
{
    const std::uint64_t entered = clock.Entered();
    if (!rcv.WaitCount(rcv.Count() + 1, 10000))
        return false;
    clock.Grant(1);
    return clock.WaitEntered(entered + 1);
}

} // namespace

TEST(RtspCapture, UdpRequestsKeepAliveMediaAndNoTeardown)
{
    RUN_IN_PRIVATE_NETWORK();
    REQUIRE_PEER(kTshark);
    REQUIRE_PEER(kPython);
    mtest::OwnPortCounter counter;
    Capture capture;
    ASSERT_TRUE(capture.Start()) << "tshark does not capture on lo";
    Child gst;
    ASSERT_TRUE(StartServer(gst));

    mtest::StepClock clock;
    mtest::UseClock useClock(&clock);
    MessageLog log;
    RecordingReceiver rcv;
    std::size_t playRequests = 0;
    {
        CMediaTap tap;
        mtest::FreeRunAtExit freeRun{clock};
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        ASSERT_TRUE(clock.WaitEntered(1));
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/ch1/test";
        ASSERT_EQ(tap.Connect(url.c_str(), kRtspPort, 0, &rcv, nullptr, "viewer", "s3cret", LIVE_METHOD_RTSP_UDP, 0,
                              log.ThreadId(), nullptr, 1),
                  1);
        std::intptr_t result = -1;
        ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &result));
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(rcv.WaitCount(10, 20000));
        // Frames came: PLAY was sent and answered.
        ASSERT_TRUE(capture.Mark());
        playRequests = SessionRequests(capture.Packets()).size();
        ASSERT_EQ(playRequests, 4u);

        // 31 receiving ticks: no request; the 32nd sends OPTIONS.
        for (int tick = 1; tick <= 31; ++tick)
            ASSERT_TRUE(ReceivingTick(clock, rcv)) << "tick " << tick << ", connected " << tap.IsConnected(0);
        // What the 31 ticks sent shows before this marker.
        ASSERT_TRUE(capture.Mark());
        EXPECT_EQ(SessionRequests(capture.Packets()).size(), 4u) << "a request before the 32nd tick";
        ASSERT_TRUE(ReceivingTick(clock, rcv));
        // The keep-alive goes out through the completion engine: the next
        // request, whenever it lands.
        EXPECT_TRUE(capture.WaitFor([&] { return SessionRequests(capture.PacketsLocked()).size() >= 5; }))
            << "the 32nd tick sends no request";
        EXPECT_EQ(tap.IsConnected(0), 1);
        // The server's first sender report (its interval is a few seconds).
        EXPECT_TRUE(capture.WaitFor(
            [&] {
                for (const Packet& p : capture.PacketsLocked())
                    if (p.udpDestination == kClientRtp + 1 && p.rtcpTypes.find("200") != std::string::npos)
                        return true;
                return false;
            },
            20000))
            << "no RTCP sender report reached the client's port";
        EXPECT_EQ(tap.IsConnected(0), 1);

        // The host's disconnect closes the connection without TEARDOWN.
        tap.Disconnect(0);
        EXPECT_TRUE(capture.WaitFor([&] {
            for (const Packet& p : capture.PacketsLocked())
                if (p.fin)
                    return true;
            return false;
        })) << "the RTSP connection was not closed";
        ASSERT_TRUE(capture.Mark());
        clock.FreeRun();
        tap.Destroy();
    }
    capture.Stop();

    const std::vector<Packet> packets = capture.Packets();
    const std::vector<std::string> requests = SessionRequests(packets);
    ASSERT_GE(requests.size(), 5u);
    // The connect asks OPTIONS once after DESCRIBE; the last is the keep-alive.
    const char* expected[] = {"DESCRIBE", "OPTIONS", "SETUP", "PLAY", "OPTIONS"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        if (i < 5) {
            EXPECT_EQ(Method(requests[i]), expected[i]);
        }
        EXPECT_EQ(Header(requests[i], "CSeq"), std::to_string(i + 1));
    }
    EXPECT_EQ(requests.size(), 5u) << "nothing after the keep-alive (no TEARDOWN)";
    // "viewer:s3cret" in Base64.
    EXPECT_EQ(Header(requests[0], "Authorization"), "Basic dmlld2VyOnMzY3JldA==");
    EXPECT_NE(Header(requests[2], "Transport").find("client_port=8000-8001"), std::string::npos)
        << Header(requests[2], "Transport");
    EXPECT_EQ(Header(requests[2], "Session"), "") << "the first SETUP has no session yet";
    EXPECT_NE(Header(requests[3], "Session"), "");
    EXPECT_NE(Header(requests[4], "Session"), "");

    // The media: RTP to the client's port, sender reports to the next one,
    // nothing sent from the client's ports.
    int rtp = 0, reports = 0, fromClient = 0;
    for (const Packet& p : packets) {
        if (p.udpDestination == kClientRtp)
            ++rtp;
        if (p.udpDestination == kClientRtp + 1 && p.rtcpTypes.find("200") != std::string::npos)
            ++reports;
        if (p.udpSource == kClientRtp || p.udpSource == kClientRtp + 1)
            ++fromClient;
    }
    EXPECT_GE(rtp, 30); // 42 frames came, a few of them set-up data from the description
    EXPECT_GE(reports, 1);
    EXPECT_EQ(fromClient, 0);
    gst.Stop();
}

TEST(RtspCapture, TunnelDescribeCarriesTheSecondCSeq)
{
    RUN_IN_PRIVATE_NETWORK();
    REQUIRE_PEER(kTshark);
    REQUIRE_PEER(kPython);
    Capture capture;
    ASSERT_TRUE(capture.Start()) << "tshark does not capture on lo";
    Child gst;
    ASSERT_TRUE(StartServer(gst));
    MessageLog log;
    RecordingReceiver rcv;
    {
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/ch1/test";
        ASSERT_EQ(tap.Connect(url.c_str(), kRtspPort, 0, &rcv, nullptr, "viewer", "s3cret", LIVE_METHOD_RTSP_HTTP, 0,
                              log.ThreadId(), nullptr, 1),
                  1);
        std::intptr_t result = -1;
        ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &result));
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(rcv.WaitCount(10, 20000));
        tap.Disconnect(0);
        tap.Destroy();
    }
    ASSERT_TRUE(capture.Mark());
    capture.Stop();

    // Two connections: the GET (its HTTP request only) and the POST, whose
    // body is the Base64 of the RTSP requests.
    const auto texts = StreamTexts(capture.Packets());
    std::string get, post;
    for (const auto& [stream, text] : texts) {
        if (text.compare(0, 4, "GET ") == 0)
            get = text;
        if (text.compare(0, 5, "POST ") == 0)
            post = text;
    }
    ASSERT_FALSE(get.empty());
    ASSERT_FALSE(post.empty());
    EXPECT_NE(get.find("x-sessioncookie: "), std::string::npos);
    const std::size_t body = post.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    const std::vector<std::string> requests = Requests(FromBase64(post.substr(body + 4)));
    ASSERT_GE(requests.size(), 4u) << post;
    const char* expected[] = {"DESCRIBE", "OPTIONS", "SETUP", "PLAY"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(requests[i]);
        EXPECT_EQ(Method(requests[i]), expected[i]);
        EXPECT_EQ(Header(requests[i], "CSeq"), std::to_string(i + 2));
    }
    EXPECT_EQ(Header(requests[0], "Authorization"), "Basic dmlld2VyOnMzY3JldA==");
    EXPECT_NE(Header(requests[2], "Transport").find("RTP/AVP/TCP"), std::string::npos);
    for (const std::string& r : requests)
        EXPECT_NE(Method(r), "TEARDOWN");
    gst.Stop();
}
