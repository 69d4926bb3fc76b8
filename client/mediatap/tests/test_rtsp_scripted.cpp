// Live RTSP connects against a scripted server on loopback: a multicast
// description that leaves the port to SETUP takes the pair from the answer's
// "port=", and an answer without one fails the connect before PLAY (no
// sockets on ports 0 and 1); an interleaved session to a server that
// describes a group asks for unicast.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_tap.h"
#include "test_support.h"

namespace {

using mtest::MessageLog;
using mtest::RecordingReceiver;

// Answers the requests of one connection with 200 and the reply of its
// method (DESCRIBE: the description; SETUP: the Transport header), keeping
// every request text.
class ScriptedRtsp {
public:
    ScriptedRtsp(std::string sdp, std::string transport) : sdp_(std::move(sdp)), transport_(std::move(transport))
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 4);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        // Started last, when the listening socket and the port are set and all members exist; the
        // thread uses mu_ and requests_, which are declared after thread_.
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedRtsp()
    {
        // The thread polls in 50 ms slices and looks at stop_ between them, so the join ends soon.
        // The listening socket is closed only after the join because Serve may still be polling
        // it.
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    std::uint16_t port() const { return port_; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }
    // The requests once n have come (or what came within 10 s).
    std::vector<std::string> WaitRequests(std::size_t n)
    {
        for (int i = 0; i < 1000 && Requests().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Requests();
    }

private:
    // Serves a single connection: once the client closes it or stop_ is set, the thread ends and
    // nothing further is accepted.
    void Serve()
    {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 50) <= 0) {
        }
        if (stop_)
            return;
        int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string pending;
        while (!stop_) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, std::size_t(n));
            // One read may bring part of a request or several at once. Each blank line ends a
            // request, and what follows it stays in pending for the next round.
            for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                const std::string request = pending.substr(0, end + 4);
                pending.erase(0, end + 4);
                {
                    // The request is stored before its answer is written, so a client that has
                    // read an answer can count on its request being in the list.
                    std::lock_guard<std::mutex> lock(mu_);
                    requests_.push_back(request);
                }
                std::string cseq = "0";
                std::size_t at = request.find("CSeq: ");
                // "CSeq: " has 6 characters: for "CSeq: 3" at position at, the value starts at at
                // + 6 and its length is the distance to the line end, here 1. The client gets its
                // own number back and can match the answer to its request.
                if (at != std::string::npos)
                    cseq = request.substr(at + 6, request.find("\r\n", at) - at - 6);
                std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
                if (request.compare(0, 9, "DESCRIBE ") == 0)
                    reply += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp_.size()) +
                             "\r\n\r\n" + sdp_;
                else if (request.compare(0, 6, "SETUP ") == 0)
                    reply += "Transport: " + transport_ + "\r\nSession: 12345678\r\n\r\n";
                else
                    reply += "Session: 12345678\r\n\r\n";
                (void)!write(c, reply.data(), reply.size());
            }
        }
        close(c);
    }

    std::string sdp_, transport_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> requests_;
};

// Describes one H264 track sent to the given group with a TTL of 1. Port 0 in the "m=" line names
// no port, which leaves the choice to the SETUP answer.
std::string Sdp(const char* group, int port)
{
    return std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted\r\nt=0 0\r\nm=video ") + std::to_string(port) +
           " RTP/AVP 96\r\nc=IN IP4 " + group + "/1\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
}

std::string Method(const std::string& r)
{
    return r.substr(0, r.find(' '));
}

// Gives the value after "Transport: " (11 characters) up to the line end, or an empty string for a
// request without that header.
std::string TransportOf(const std::string& r)
{
    std::size_t at = r.find("Transport: ");
    return at == std::string::npos ? "" : r.substr(at + 11, r.find("\r\n", at) - at - 11);
}

} // namespace

TEST(RtspScripted, MulticastPortLeftToSetupAndNoneGiven)
{
    // Neither side names a port here: the description says 0 and the Transport answer has no
    // "port=".
    ScriptedRtsp server(Sdp("239.9.9.9", 0), "RTP/AVP;multicast;destination=239.9.9.9;ttl=1");
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live";
    EXPECT_EQ(tap.Connect(url.c_str(), server.port(), 0, &rcv, nullptr, "", "", LIVE_METHOD_RTSP_UDP, 0, log.ThreadId(),
                          nullptr, 1),
              0);
    // A single look is enough: the connect is synchronous and has already failed on the SETUP
    // answer, and each request is stored before it is answered.
    const std::vector<std::string> requests = server.Requests();
    // Exactly three requests means that no PLAY followed the SETUP.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Method(requests[0]), "DESCRIBE");
    EXPECT_EQ(Method(requests[1]), "OPTIONS");
    EXPECT_EQ(Method(requests[2]), "SETUP");
    // A find result of 0 means that the header starts with this text; the rest of the line is left
    // open.
    EXPECT_EQ(TransportOf(requests[2]).find("RTP/AVP/UDP;multicast;"), 0u) << TransportOf(requests[2]);
    EXPECT_EQ(tap.IsConnected(0), 0);
    tap.Destroy();
}

TEST(RtspScripted, InterleavedSessionToAGroupAsksForUnicast)
{
    // The description names a multicast group with a usable port, so only the connection method,
    // RTSP over TCP, can make the client ask for unicast.
    ScriptedRtsp server(Sdp("239.9.9.9", 5004), "RTP/AVP/TCP;unicast;interleaved=0-1");
    MessageLog log;
    RecordingReceiver rcv;
    CMediaTap tap;
    ASSERT_EQ(tap.Initialize(2, 2), 1);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live";
    ASSERT_EQ(tap.Connect(url.c_str(), server.port(), 0, &rcv, nullptr, "", "", LIVE_METHOD_RTSP_TCP, 0, log.ThreadId(),
                          nullptr, 1),
              1);
    // Waits for the fourth request instead of looking once, so the test does not depend on PLAY
    // being stored by the time Connect returns. More requests may follow, hence the check for at
    // least four.
    const std::vector<std::string> requests = server.WaitRequests(4);
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(Method(requests[2]), "SETUP");
    EXPECT_EQ(TransportOf(requests[2]), "RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_EQ(Method(requests[3]), "PLAY");
    tap.Disconnect(0);
    tap.Destroy();
}
