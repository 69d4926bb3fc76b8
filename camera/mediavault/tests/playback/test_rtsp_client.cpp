// The library's RTSP client functions: the field readers on header lines,
// and a whole OPTIONS, DESCRIBE, SETUP, PLAY against GStreamer's RTSP server
// with an MPEG-4 part 2 stream (UDP and interleaved TCP).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "global_setting.h"
#include "http_util.h"
#include "live_peer_util.h"
#include "rtp_recv.h"
#include "textscan.h"

// Checks the RTSP client from the bottom up: field readers on single header lines, then sending
// and receiving over a socket pair, then complete sessions with a real server. In a session one
// RtspDescription is filled step by step: RTSP_GetDescribe sets the stream's format, RTSP_GetSetup
// adds session, ports and SSRC, and RTSP_GetPlay adds the start sequence number. The order matters
// because PLAY must name the session that SETUP returned, and the received packets are judged
// against the number from PLAY. GstServer makes its own clips and server process for a test and
// removes them afterwards.
GlobalSetting g_currset;

namespace {

// The readers take a whole header line and return 1 when the fields asked for were found,
// otherwise 0.
TEST(RtspClient, HeaderFieldReaders) {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(rtsp_get_port_info("Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1A2B", &a,
                               &b, &c, &d),
            1);
  EXPECT_EQ(a, 5000);
  EXPECT_EQ(b, 5001);
  EXPECT_EQ(c, 6970);
  EXPECT_EQ(d, 6971);
  // With places given for the server's ports, a line without them fails; with null pointers the
  // client pair is enough. 99999 does not fit 16 bits and is refused, not cut.
  EXPECT_EQ(rtsp_get_port_info("Transport: RTP/AVP;unicast;client_port=5000-5001", &a, &b, &c, &d), 0);
  EXPECT_EQ(rtsp_get_port_info("Transport: RTP/AVP;unicast;client_port=5000-5001", &a, &b, nullptr, nullptr), 1);
  EXPECT_EQ(rtsp_get_port_info("Transport: RTP/AVP;unicast;client_port=99999-5001", &a, &b, nullptr, nullptr), 0);
  char dest[16];
  uint16_t p1 = 0, p2 = 0, ttl = 0;
  EXPECT_EQ(rtsp_get_multicast_info("Transport: RTP/AVP;multicast;destination=239.1.2.3;port=5004-5005;ttl=16", dest,
                                    sizeof dest, &p1, &p2, &ttl),
            1);
  EXPECT_STREQ(dest, "239.1.2.3");
  EXPECT_EQ(p1, 5004);
  EXPECT_EQ(p2, 5005);
  EXPECT_EQ(ttl, 16);
  // The fields may come in another order, and a single port without a range fills both port
  // values.
  EXPECT_EQ(rtsp_get_multicast_info("Transport: RTP/AVP;multicast;port=5008;destination=239.255.255.255.255.255.1",
                                    dest, sizeof dest, &p1, &p2, &ttl),
            1);
  EXPECT_EQ(p1, 5008);
  EXPECT_EQ(p2, 5008);
  EXPECT_EQ(std::strlen(dest), 15u);  // cut to its buffer
  EXPECT_EQ(rtsp_get_multicast_info("Transport: RTP/AVP;multicast;ttl=3", dest, sizeof dest, &p1, &p2, &ttl), 0);
  uint32_t t = 0;
  EXPECT_EQ(rtsp_get_timeout("Session: 1234;timeout=60", &t), 1);
  EXPECT_EQ(t, 60u);
  EXPECT_EQ(rtsp_get_timeout("Session: 1234", &t), 0);
  char id[8];
  // The id is cut to the 8-byte buffer, seven characters and the terminator, and the call still
  // reports success.
  EXPECT_EQ(rtsp_get_session_id("Session: 12345678901234;timeout=60", id, sizeof id), 1);
  EXPECT_STREQ(id, "1234567");
  uint32_t ssrc = 0;
  EXPECT_EQ(rtsp_get_ssrc("Transport: RTP/AVP;unicast;ssrc=DEADbeef;mode=play", &ssrc), 1);
  EXPECT_EQ(ssrc, 0xDEADBEEFu);
  uint16_t seq = 0;
  // The line has an entry per stream; the number must come from the entry whose URL has the wanted
  // control name, so 5 and not 4711.
  EXPECT_EQ(rtsp_get_start_seq("RTP-Info: url=rtsp://x/a/stream=0;seq=4711;rtptime=99, url=rtsp://x/a/stream=1;seq=5",
                               "stream=1", &seq),
            1);
  EXPECT_EQ(seq, 5);
  // The stream is there but has no seq field, which counts as not found.
  EXPECT_EQ(rtsp_get_start_seq("RTP-Info: url=rtsp://x/a/stream=0;rtptime=99", "stream=0", &seq), 0);
  EXPECT_EQ(RTSP_GetContentLength("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-length: 77\r\n\r\n"), 77);
  EXPECT_EQ(RTSP_GetContentLength("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"), 0);
  // Room for 22 hex digits and the terminator.
  char cookie[23];
  char other[23];
  ASSERT_EQ(RTSP_MakeSessionCookie(cookie), 1);
  ASSERT_EQ(RTSP_MakeSessionCookie(other), 1);
  EXPECT_EQ(std::strlen(cookie), 22u);
  EXPECT_EQ(std::string(cookie).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_STRNE(cookie, other);
}

TEST(RtspClient, RepliesAreFoundFromTheirFirstRAndSentBase64) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Both replies are written at once behind blank lines. The first call must skip to the R and
  // stop after its own empty line (17 + 9 + 2 = 28 bytes), or the second reply would be lost.
  std::string r = "\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nRTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n";
  ASSERT_EQ(write(sv[1], r.data(), r.size()), ssize_t(r.size()));
  char buf[256];
  char* start = nullptr;
  int status = -1;
  EXPECT_EQ(RTSP_Recv(sv[0], buf, sizeof buf, &start, &status), 28);
  EXPECT_STREQ(start, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  EXPECT_EQ(status, 1);
  // The 404 reply is still returned in full, 24 + 9 + 2 = 35 bytes; just the status tells it from
  // a 200.
  EXPECT_EQ(RTSP_Recv(sv[0], buf, sizeof buf, &start, &status), 35);
  EXPECT_EQ(status, 0);
  // A head that does not fit.
  std::string big = "RTSP/1.0 200 OK\r\nX: " + std::string(300, 'x') + "\r\n\r\n";
  ASSERT_EQ(write(sv[1], big.data(), big.size()), ssize_t(big.size()));
  // The call is told of 64 bytes although buf is larger, so the head of more than 300 cannot fit
  // and the result is 0.
  EXPECT_EQ(RTSP_Recv(sv[0], buf, 64, &start, &status), 0);
  char text[RTSP_ENCODED_MAX + 1] = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  // The last argument asks for base64, which replaces the text in the caller's own buffer. 31
  // bytes become 11 groups of 4 characters, so 44 are sent.
  ASSERT_EQ(RTSP_Send(sv[0], text, 1), 44);
  EXPECT_STREQ(text, "T1BUSU9OUyAqIFJUU1AvMS4wDQpDU2VxOiAxDQoNCg==");
  std::string long_text(800, 'A');
  char too_long[RTSP_ENCODED_MAX + 1];
  std::strcpy(too_long, long_text.c_str());
  // 800 characters would grow to 267 x 4 = 1068 in base64; the request is refused with -1.
  EXPECT_EQ(RTSP_Send(sv[0], too_long, 1), -1);
  close(sv[0]);
  close(sv[1]);
}

// GStreamer's RTSP server as the peer.
class GstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rtspcl.XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    dir_ = mkdtemp(tmpl);
    for (const char* codec : {"mpeg4", "libx264"}) {
      std::string cmd =
          std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 30 -c:v ") + codec +
          " -g 25 '" + dir_ + "/" + codec + ".mkv'";
      // A fatal failure here ends SetUp and skips the test body, but TearDown still runs and
      // removes the directory.
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    server_.start({"/usr/bin/python3", MEDIAVAULT_TEST_DIR "/playback/gst_rtsp_server.py", "120", dir_ + "/mpeg4.mkv",
                   dir_ + "/libx264.mkv"},
                  dir_ + "/srv.out", dir_ + "/srv.err");
    // Waits up to 1000 x 10 ms for the line with the server's port, and stops early when the
    // process has died so that its error output is reported at once.
    for (int i = 0; i < 1000 && port_ == 0 && server_.running(); ++i) {
      if (std::sscanf(server_.out().c_str(), "READY %d", &port_) != 1) port_ = 0;
      usleep(10000);
    }
    ASSERT_GT(port_, 0) << server_.err();
  }
  void TearDown() override {
    // The server goes first, because its clips and its output files are in the directory that is
    // removed next.
    server_.kill_and_wait();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE();
  }
  std::string url(const char* path) { return "rtsp://127.0.0.1:" + std::to_string(port_) + path; }
  // One request and its reply head (the body too when it has one).
  std::string ask(int sock, const std::string& req, int* status, std::string* body = nullptr) {
    // A copy, because RTSP_Send takes a writable buffer that it may encode in place. The length
    // check below also catches a request that was cut here.
    char text[RTSP_ENCODED_MAX + 1];
    std::snprintf(text, sizeof text, "%s", req.c_str());
    EXPECT_EQ(RTSP_Send(sock, text, 0), int(req.size()));
    char buf[4096];
    char* start = nullptr;
    int n = 0;
    // The server may send media first on an interleaved connection: skip to the reply.
    n = RTSP_Recv(sock, buf, sizeof buf, &start, status);
    EXPECT_GT(n, 0) << req;
    std::string head = n > 0 ? std::string(start, size_t(n)) : "";
    // RTSP_Recv stops at the end of the head. A body is still waiting in the socket and has to be
    // read by its length, or the next reply would begin behind it.
    int len = RTSP_GetContentLength(head.c_str());
    if (body && len > 0) {
      // One byte more than the body, dropped again by the resize below.
      std::string b(size_t(len) + 1, '\0');
      EXPECT_EQ(RTSP_RecvDescribe(sock, b.data(), len), len);
      b.resize(size_t(len));
      *body = b;
    }
    return head;
  }
  std::string dir_;
  livetest::Child server_;
  int port_ = 0;
};

TEST_F(GstServer, AnMpeg4StreamOverUdpAndOverTcp) {
  int sock = RTSP_Connect("127.0.0.1", port_, 0, 0);
  ASSERT_GE(sock, 0);
  int status = 0;
  ask(sock, "OPTIONS " + url("/1/stream1") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", &status);
  EXPECT_EQ(status, 1);
  std::string sdp;
  ask(sock, "DESCRIBE " + url("/1/stream1") + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n", &status, &sdp);
  ASSERT_EQ(status, 1);
  RtspDescription d{};
  ASSERT_EQ(RTSP_GetDescribe(sdp.c_str(), &d), 1) << sdp;
  const RtspSection& v = d.section[RTSP_SECTION_VIDEO];
  EXPECT_EQ(v.payload_type, 96);
  EXPECT_STREQ(v.encoding, "MP4V-ES");
  EXPECT_EQ(v.clock_rate, 90000u);
  EXPECT_EQ(v.profile_level_id, 1u);
  EXPECT_EQ(std::string(v.config).substr(0, 8), "000001b0");
  EXPECT_EQ(v.frame_rate, 25);
  EXPECT_STREQ(v.control, "stream=0");
  // UDP: the client's ports go out, the server's come back with its SSRC.
  int rtp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rtp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t sl = sizeof sa;
  getsockname(rtp, reinterpret_cast<sockaddr*>(&sa), &sl);
  int cport = ntohs(sa.sin_port);
  std::string head = ask(sock,
                         "SETUP " + url("/1/stream1/stream=0") +
                             " RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=" + std::to_string(cport) +
                             "-" + std::to_string(cport + 1) + "\r\n\r\n",
                         &status);
  ASSERT_EQ(status, 1) << head;
  // The last argument is the transport the reply must confirm: 1 for UDP, 2 for interleaved TCP as
  // in the second half of this test.
  ASSERT_EQ(RTSP_GetSetup(head.c_str(), &d, RTSP_SECTION_VIDEO, 1, 1), 1) << head;
  EXPECT_NE(d.session[0], 0);
  EXPECT_EQ(d.keepalive, 30);
  EXPECT_EQ(d.section[1].client_rtp, cport);
  EXPECT_GT(d.section[1].server_rtp, 0);
  EXPECT_NE(d.section[1].ssrc, 0u);
  EXPECT_EQ(RTSP_GetSetup(head.c_str(), &d, RTSP_SECTION_VIDEO, 0, 2), 0);  // not the transport asked for
  head =
      ask(sock, "PLAY " + url("/1/stream1/") + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + d.session + "\r\n\r\n", &status);
  ASSERT_EQ(status, 1) << head;
  ASSERT_EQ(RTSP_GetPlay(head.c_str(), &d, 0), 1) << head;
  uint8_t pkt[2048];
  int len = 0;
  int pt = -1;
  // Tries up to ten times, since a call can return something other than a packet of payload type
  // 96.
  for (int i = 0; i < 10 && pt != 96; ++i) pt = RTP_RecvFrom(rtp, pkt, sizeof pkt, &len, 2);
  EXPECT_EQ(pt, 96);
  // The 16-bit difference holds across a wrap: start 65530 and packet 4 give 10. A packet numbered
  // before the start would give a value near 65535 and fail.
  EXPECT_LT(uint16_t(uint16_t(pkt[2] << 8 | pkt[3]) - d.section[RTSP_SECTION_VIDEO].start_seq), 200);
  close(rtp);
  RTSP_Close(sock);

  // Interleaved TCP on a second connection.
  sock = RTSP_Connect("127.0.0.1", port_, 0, 0);
  ASSERT_GE(sock, 0);
  // A fresh description, so that nothing left from the UDP session can satisfy the checks.
  RtspDescription t{};
  ask(sock, "DESCRIBE " + url("/1/stream1") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", &status, &sdp);
  ASSERT_EQ(RTSP_GetDescribe(sdp.c_str(), &t), 1);
  head = ask(sock,
             "SETUP " + url("/1/stream1/stream=0") +
                 " RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
             &status);
  ASSERT_EQ(RTSP_GetSetup(head.c_str(), &t, RTSP_SECTION_VIDEO, 1, 2), 1) << head;
  head =
      ask(sock, "PLAY " + url("/1/stream1/") + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + t.session + "\r\n\r\n", &status);
  ASSERT_EQ(RTSP_GetPlay(head.c_str(), &t, 0), 1) << head;
  int kind = 0;
  // Replies and media share this socket, so results of another kind are passed over, up to 50
  // calls.
  for (int i = 0; i < 50 && kind != RTP_RECV_RTP; ++i) kind = RTP_Recv(0, sock, pkt, sizeof pkt, &len, 5, &pt, nullptr);
  EXPECT_EQ(kind, RTP_RECV_RTP);
  EXPECT_EQ(pt, 96);
  // Numbered from the start sequence number the PLAY reply gave.
  EXPECT_LT(uint16_t(uint16_t(pkt[2] << 8 | pkt[3]) - t.section[RTSP_SECTION_VIDEO].start_seq), 200);
  RTSP_Close(sock);
}

// DESCRIBE itself succeeds and the text names H264, so the 0 comes from parsing the description
// and not from the exchange with the server.
TEST_F(GstServer, AnH264DescriptionWithoutConfigDoesNotRead) {
  int sock = RTSP_Connect("127.0.0.1", port_, 0, 0);
  ASSERT_GE(sock, 0);
  int status = 0;
  std::string sdp;
  ask(sock, "DESCRIBE " + url("/1/stream2") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", &status, &sdp);
  ASSERT_EQ(status, 1);
  ASSERT_NE(sdp.find("H264"), std::string::npos);
  RtspDescription d{};
  EXPECT_EQ(RTSP_GetDescribe(sdp.c_str(), &d), 0);
  RTSP_Close(sock);
  // A refused connection must come back as a negative value, which the checks for sock >= 0 rely
  // on.
  EXPECT_LT(RTSP_Connect("127.0.0.1", 1, 0, 0), 0);
}

}  // namespace
