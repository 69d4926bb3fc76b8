// What a live RTSP session puts on the wire, as a loopback capture (tshark)
// shows it against GStreamer's RTSP server with Basic authentication: the
// requests in CSeq order from 1 (DESCRIBE with its Authorization, OPTIONS,
// SETUP with an RTP/RTCP port pair, PLAY), the OPTIONS keep-alive on the 32nd tick of the
// library's clock (not on the 31st), and no TEARDOWN when the host
// disconnects (the close ends the session).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media_tap.h"
#include "test_support.h"

namespace {

using mtest::Child;
using mtest::MessageLog;
using mtest::RecordingReceiver;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTshark = "/usr/bin/tshark";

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

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ':') {
            --i;
            continue;
        }
        out.push_back(char(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

// One client-to-server segment of the capture (or the probe's datagram).
struct Segment {
    bool probe = false;
    int probeNumber = -1;
    bool fin = false;
    std::string text;
};

// Reads the capture's lines: "udp-port<TAB>tcp-dst<TAB>fin<TAB>tcp-payload<TAB>udp-payload"
// (hex). Probe datagrams are numbered, so a marker is told from an earlier one.
class Capture {
public:
    bool Start(std::uint16_t rtspPort, std::uint16_t probePort)
    {
        rtsp_ = rtspPort;
        probe_ = probePort;
        const std::string filter = "(tcp dst port " + std::to_string(rtspPort) + ") or (udp dst port " +
                                   std::to_string(probePort) + ")";
        if (!child_.Start({kTshark, "-i", "lo", "-l", "-n", "-Q", "-f", filter, "-T", "fields", "-E",
                           "separator=/t", "-e", "udp.dstport", "-e", "tcp.dstport", "-e", "tcp.flags.fin",
                           "-e", "tcp.payload", "-e", "data.data"}))
            return false;
        // The capture runs once a probe datagram shows in it.
        // (Later markers skip the probes still on their way.)
        for (int i = 0; i < 200; ++i) {
            SendProbe();
            Segment g;
            while (Next(&g, 100))
                if (g.probe)
                    return true;
        }
        return false;
    }
    // A marker in the capture: what the capture shows before it was sent
    // before it.
    int SendProbe()
    {
        const std::string text = "probe" + std::to_string(++probes_);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(probe_);
        sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(s);
        return probes_;
    }
    // The segments up to the last probe sent (false when it did not come).
    bool UntilProbe(std::vector<std::string>* texts, int timeoutMs)
    {
        Segment g;
        while (Next(&g, timeoutMs)) {
            if (g.probe) {
                if (g.probeNumber == probes_)
                    return true;
                continue;
            }
            if (!g.text.empty())
                texts->push_back(g.text);
        }
        return false;
    }
    // The next segment within timeoutMs (empty ACKs skipped).
    bool Next(Segment* g, int timeoutMs)
    {
        std::string line;
        while (child_.ReadLine(&line, timeoutMs)) {
            std::vector<std::string> f;
            std::size_t at = 0;
            for (;;) {
                std::size_t tab = line.find('\t', at);
                f.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
                if (tab == std::string::npos)
                    break;
                at = tab + 1;
            }
            f.resize(5);
            *g = Segment{};
            if (f[0] == std::to_string(probe_)) {
                g->probe = true;
                const std::string text = FromHex(f[4]);
                if (text.compare(0, 5, "probe") == 0)
                    g->probeNumber = std::atoi(text.c_str() + 5);
                return true;
            }
            g->fin = f[2] == "1" || f[2] == "True";
            g->text = FromHex(f[3]);
            if (g->fin || !g->text.empty())
                return true;
        }
        return false;
    }
    void Stop() { child_.Stop(); }

private:
    Child child_;
    std::uint16_t rtsp_ = 0, probe_ = 0;
    int probes_ = 0;
};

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

std::string Method(const std::string& request) { return request.substr(0, request.find(' ')); }

}  // namespace

TEST(RtspCapture, RequestsKeepAliveTickAndNoTeardown)
{
    REQUIRE_PEER(kTshark);
    REQUIRE_PEER(kPython);
    const std::uint16_t port = FreePort();
    Capture capture;
    ASSERT_TRUE(capture.Start(port, FreePort())) << "tshark does not capture on lo";
    setenv("GST_RTSP_BASIC", "viewer:s3cret", 1);
    Child gst;
    ASSERT_TRUE(gst.Start({kPython, mtest::SourceDir() + "/../../../tests/rtspclient/gst_rtsp_server.py",
                           std::to_string(port), "h264", "120"}));
    unsetenv("GST_RTSP_BASIC");
    std::string line;
    ASSERT_TRUE(gst.ReadLine(&line, 20000));
    ASSERT_NE(line.find("serving"), std::string::npos) << line;

    mtest::StepClock clock;
    pc::SetClock(&clock);
    MessageLog log;
    RecordingReceiver rcv;
    std::vector<std::string> requests;
    {
        CMediaTap tap;
        ASSERT_EQ(tap.Initialize(2, 2), 1);
        ASSERT_TRUE(clock.WaitEntered(1));
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/ch1/test";
        ASSERT_EQ(tap.Connect(url.c_str(), std::uint16_t(port), 0, &rcv, nullptr, "viewer", "s3cret",
                              LIVE_METHOD_RTSP_UDP, 0, log.ThreadId(), nullptr, 1),
                  1);
        std::intptr_t result = -1;
        ASSERT_TRUE(log.Expect(WM_LIVE_CONNECT_RESULT, 0, &result));
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(rcv.WaitCount(10, 20000));
        Segment g;
        // Frames came: PLAY was sent. The probe closes what came before.
        capture.SendProbe();
        ASSERT_TRUE(capture.UntilProbe(&requests, 30000));
        ASSERT_EQ(requests.size(), 4u);

        // 31 ticks: nothing; the 32nd sends OPTIONS.
        for (int tick = 1; tick <= 31; ++tick) {
            clock.Grant(1);
            ASSERT_TRUE(clock.WaitEntered(std::uint64_t(tick) + 1));
        }
        // What was sent by the 31 ticks shows before this marker (the sends
        // are quick; a late one would show as a second keep-alive below).
        std::vector<std::string> early;
        capture.SendProbe();
        ASSERT_TRUE(capture.UntilProbe(&early, 30000));
        EXPECT_TRUE(early.empty()) << "before the 32nd tick: " << early[0];
        // The keep-alive goes through the completion engine after the PLAY,
        // so it is the next request the capture shows, whenever it lands.
        clock.Grant(1);
        ASSERT_TRUE(clock.WaitEntered(33));
        for (Segment g; requests.size() < 5 && capture.Next(&g, 30000);)
            if (!g.text.empty())
                requests.push_back(g.text);
        ASSERT_EQ(requests.size(), 5u) << "the 32nd tick sends a request; connected " << tap.IsConnected(0)
                                       << ", frames " << rcv.Count() << ", messages " << log.Pump(100).size();
        EXPECT_EQ(tap.IsConnected(0), 1);

        // The host's disconnect closes the connection without TEARDOWN.
        tap.Disconnect(0);
        bool fin = false;
        while (!fin && capture.Next(&g, 30000)) {
            if (!g.text.empty())
                requests.push_back(g.text);
            fin = g.fin;
        }
        EXPECT_TRUE(fin) << "the RTSP connection was not closed";
        clock.FreeRun();
        tap.Destroy();
    }
    pc::SetClock(nullptr);
    capture.Stop();

    ASSERT_GE(requests.size(), 5u);
    // The connect asks OPTIONS once after DESCRIBE; the last is the keep-alive.
    const char* expected[] = {"DESCRIBE", "OPTIONS", "SETUP", "PLAY", "OPTIONS"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        if (i < 5)
            EXPECT_EQ(Method(requests[i]), expected[i]);
        EXPECT_EQ(Header(requests[i], "CSeq"), std::to_string(i + 1));
        EXPECT_NE(Method(requests[i]), "TEARDOWN");
    }
    EXPECT_EQ(requests.size(), 5u) << "nothing after the keep-alive";
    // "viewer:s3cret" in Base64.
    EXPECT_EQ(Header(requests[0], "Authorization"), "Basic dmlld2VyOnMzY3JldA==");
    const std::string transport = Header(requests[2], "Transport");
    const std::size_t at = transport.find("client_port=");
    ASSERT_NE(at, std::string::npos) << transport;
    unsigned rtp = 0, rtcp = 0;
    ASSERT_EQ(std::sscanf(transport.c_str() + at, "client_port=%u-%u", &rtp, &rtcp), 2) << transport;
    EXPECT_EQ(rtp % 2, 0u);
    EXPECT_EQ(rtcp, rtp + 1);
    EXPECT_GE(rtp, 8000u);
    EXPECT_EQ(Header(requests[2], "Session"), "") << "the first SETUP has no session yet";
    EXPECT_NE(Header(requests[3], "Session"), "");
    EXPECT_NE(Header(requests[4], "Session"), "");
}
