// A real client against the analysers and reply builders: a small loopback
// server answers ffprobe's requests with nothing but RTSP_Analyze* and
// RTSP_Make*Reply, and ffprobe must read both tracks from the DESCRIBE, set
// both up over TCP and over UDP, play and tear down.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "global_setting.h"
#include "live_test_util.h"
#include "rtsp_live.h"
#include "peer_check.h"

// Plays the server in a whole RTSP session, so that a real client judges what the request
// analysers accept and the reply builders write. SetUp fills the settings, the port pool and the
// media registry the replies are built from. probe opens a loopback listener whose thread answers
// one connection through serve while ffprobe runs. serve notes methods and statuses in Served,
// which the test reads after probe has joined the thread, so no lock is needed.
extern GlobalSetting g_currset;

namespace {

// Both lists grow together in serve: entry i of each belongs to the same request.
struct Served {
  std::vector<std::string> methods;
  std::vector<int> statuses;
};

// One request head, or "" when the client is gone.
std::string read_request(int fd) {
  std::string s;
  char c;
  // Reading one byte at a time stops exactly behind the blank line, so a following request stays
  // in the socket for the next call. 8192 bytes without a blank line, a time-out and a closed
  // connection all give the empty string.
  while (s.size() < 8192 && read(fd, &c, 1) == 1) {
    s += c;
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "\r\n\r\n") == 0) return s;
  }
  return "";
}

void serve(int fd, Served* log) {
  char reply[4096];
  for (;;) {
    std::string req = read_request(fd);
    if (req.empty()) return;
    std::string method = req.substr(0, req.find(' '));
    LiveRequest r;
    // A method without a branch below keeps 400 and gets an error reply.
    int status = 400, n = 0;
    if (method == "OPTIONS") {
      status = RTSP_AnalyzeOptions(req.c_str(), &r, 0);
      if (status == 200) n = RTSP_MakeOptionsReply(reply, sizeof reply, r.cseq, r.session);
    } else if (method == "DESCRIBE") {
      status = RTSP_AnalyzeDescribe(req.c_str(), &r);
      TrackInfo v, a;
      if (status == 200) n = RTSP_MakeDescribeReply(reply, sizeof reply, r.channel, r.stream, 0, r.cseq, &v, &a, 1);
    } else if (method == "SETUP") {
      status = RTSP_AnalyzeSetup(req.c_str(), &r, 0);
      if (status == 200) {
        // Zeroed server ports let the builder take a pair from the pool for UDP. The session
        // copied below is empty on the first SETUP, and the builder then makes one.
        LiveSetup s = {};
        s.cseq = r.cseq;
        s.stream = r.stream;
        s.track = r.track;
        s.transport = r.transport;
        s.client_rtp = r.client_rtp;
        s.client_rtcp = r.client_rtcp;
        std::memcpy(s.session, r.session, sizeof s.session);
        n = RTSP_MakeSetupReply(reply, sizeof reply, &s);
      }
    } else if (method == "PLAY") {
      status = RTSP_AnalyzePlay(req.c_str(), &r);
      if (status == 200) n = RTSP_MakePlayReply(reply, sizeof reply, r.cseq, r.session, 1, 1000, 1, 1, 1000);
    } else if (method == "TEARDOWN") {
      status = RTSP_AnalyzeTeardown(req.c_str(), &r);
      if (status == 200) n = RTSP_MakeTeardownReply(reply, sizeof reply, r.cseq, r.session);
    } else if (method == "GET_PARAMETER") {
      status = RTSP_AnalyzeGetParameter(req.c_str(), &r);
    }
    // No reply is built for GET_PARAMETER, so a well-formed one gets here with n at 0, like a
    // request whose builder refused, and becomes a 503.
    if (status == 200 && n == 0) status = 503;
    if (status != 200) n = RTSP_MakeErrorReply(reply, sizeof reply, status, r.cseq, r.session, nullptr);
    log->methods.push_back(method);
    log->statuses.push_back(status);
    if (n <= 0 || write(fd, reply, static_cast<size_t>(n)) != n) return;
  }
}

class LivePeer : public testing::Test {
 protected:
  void SetUp() override {
    if (lf::run("command -v ffprobe").empty()) PEER_MISSING("ffprobe is not installed");
    std::memset(&g_currset, 0, sizeof g_currset);
    g_currset.network.http_port = 80;
    g_currset.rtp.rtp_start_port = 47200;
    RTSP_InitPort(1);
    RTSP_InitMedia(1);
    TrackInfo video = {}, audio = {};
    video.kind = 3;
    video.payload_type = 96;
    std::strcpy(video.codec_name, "H264");
    video.clock_rate = 90000;
    video.profile_level_id = 66;
    audio.kind = 4;
    audio.payload_type = 0;
    std::strcpy(audio.codec_name, "PCMU");
    audio.clock_rate = 8000;
    ASSERT_EQ(RTSP_SetMediaData(0, &video, &video, &audio, 0), 1);
  }
  void TearDown() override {
    RTSP_InitPort(0);
    RTSP_InitMedia(0);
  }

  // Runs ffprobe with the transport against one accepted connection.
  std::string probe(const char* transport, Served* log) {
    // Close-on-exec keeps the listener out of the ffprobe process.
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(ls, 1), 0);
    socklen_t al = sizeof a;
    // The bind asked for port 0, so the kernel chose one; it is read back here for the URL.
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &al);
    std::thread server([&] {
      int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Ends a silent connection after 20 seconds: read fails, serve returns and the join below
        // cannot hang on it.
        timeval tv = {20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        serve(fd, log);
        close(fd);
      }
    });
    std::string out = lf::run("timeout 60 ffprobe -v error -rtsp_transport " + std::string(transport) +
                              " -timeout 2000000 -show_entries stream=codec_name,codec_type -of csv "
                              "rtsp://127.0.0.1:" +
                              std::to_string(ntohs(a.sin_port)) + "/1/stream2/lobby 2>&1");
    shutdown(ls, SHUT_RDWR);  // ends a wait in accept when ffprobe never came
    server.join();
    close(ls);
    return out;
  }
};

TEST_F(LivePeer, FfprobeOverTcpAndUdp) {
  for (const char* transport : {"tcp", "udp"}) {
    SCOPED_TRACE(transport);
    // serve never frees ports, so the pool is reset for each transport; the UDP run takes two
    // pairs.
    RTSP_InitPort(1);
    Served log;
    std::string out = probe(transport, &log);
    EXPECT_EQ(out, "stream,h264,video\nstream,pcm_mulaw,audio\n");
    std::vector<std::string> want = {"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"};
    EXPECT_EQ(log.methods, want);
    EXPECT_EQ(log.statuses, std::vector<int>(log.methods.size(), 200));
  }
}

}  // namespace
