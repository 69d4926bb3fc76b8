// Live RTSP server: lifecycle, request handling, authentication, admission,
// idle clean-up and the session description, against a raw client on
// loopback.
#include <atomic>
#include <random>
#include <thread>

#include "rtpwriter.h"
#include "rtsp_fixture.h"
#include "streamer.h"

using namespace rtsptest;

namespace {

// Whole descriptions are compared with this text, so the blanks before some line ends and the
// order of the lines are part of what is checked.
std::string sdp_head(const std::string& mac = "00:11:22:33:44:55") {
  return "v=0 \r\no=- 1 1 IN IP4 0.0.0.0\r\ns=Session streamed by Camera \r\nb=AS:300000 \r\nt=0 0 \r\n"
         "a=tool: QDX QDX-1080\r\na=type:broadcast \r\na=control:*\r\na=range:npt=0-\r\na=q-model:QDX-1080\r\n"
         "a=q-mac:" +
         mac + "\r\na=q-buyer:QDX\r\n";
}

// The parameter sets go in without start codes, each in base64 and joined by a comma. The
// profile-level-id is written out, so a change of kTestSps may need a change here as well.
std::string fmtp_line() {
  return "a=fmtp:99 packetization-mode=1;profile-level-id=42001e;sprop-parameter-sets=" +
         b64(std::string(kTestSps.begin(), kTestSps.end())) + "," + b64(std::string(kTestPps.begin(), kTestPps.end())) +
         ";\r\n";
}

TEST_F(LiveServerTest, SecondStartReturnsTheFirstServer) {
  int other = free_port();
  // Starts at a non-zero value so that the check below proves the call wrote 0 to it.
  int err = 1;
  // A different address and port are passed on purpose: the running server must come back
  // unchanged, and the client then finds nobody on the second port.
  EXPECT_EQ(RTSPServerStart("127.0.0.2", other, 0, &err), server_);
  EXPECT_EQ(err, 0);
  RtspClient c(other);
  EXPECT_FALSE(c.connected());  // no second listening socket
  EXPECT_EQ(RTSPServerStartHTTP("x", 1, &err), http_);
}

TEST_F(LiveServerTest, SessionAndStreamValidation) {
  // Takes the name "stream0", so the first creation below fails as a duplicate. The two after it
  // fail on a name of 128 characters and on a negative fifth argument.
  RtspServerSession* s = make_session("stream0", false, 0);
  int err = 0;
  EXPECT_EQ(RTSPServerCreateSession(server_, http_, "stream0", nullptr, 0, 0, 0, 0, 0, &err, rtpWriterAdmitClient,
                                    nullptr, 0),
            nullptr);
  EXPECT_EQ(err, RTSP_ERR_INVALID);
  EXPECT_EQ(RTSPServerCreateSession(server_, http_, std::string(128, 'n').c_str(), nullptr, 0, 0, 0, 0, 0, &err,
                                    rtpWriterAdmitClient, nullptr, 0),
            nullptr);
  EXPECT_EQ(RTSPServerCreateSession(server_, http_, "stream5", nullptr, -1, 0, 0, 0, 0, &err, rtpWriterAdmitClient,
                                    nullptr, 0),
            nullptr);
  struct Row {
    int codec, kind, clock, channels;
    bool config;
    int expect;
  };
  // A four-byte start code and the header of a sequence parameter set (0x67 & 0x1f = 7), enough to
  // stand as a video configuration.
  const uint8_t cfg[5] = {0, 0, 0, 1, 0x67};
  // The rows run in order on one session. The refused ones come first and the last three must be
  // accepted, which also shows that a refused stream leaves nothing behind that blocks a later
  // one.
  for (const Row& r :
       {Row{200, RTSP_MEDIA_AUDIO, 8000, 0, false, RTSP_ERR_INVALID},
        Row{202, RTSP_MEDIA_AUDIO, 8000, 1, false, RTSP_ERR_INVALID},
        Row{201, RTSP_MEDIA_AUDIO, 0, 1, false, RTSP_ERR_INVALID},
        Row{101, RTSP_MEDIA_VIDEO, 90000, 0, false, RTSP_ERR_INVALID},
        Row{100, RTSP_MEDIA_VIDEO, 90000, 1, true, RTSP_ERR_INVALID},
        Row{100, RTSP_MEDIA_VIDEO, 0, 0, true, RTSP_ERR_INVALID}, Row{100, 5, 90000, 0, false, RTSP_ERR_INVALID},
        Row{201, RTSP_MEDIA_AUDIO, 8000, 1, false, 0}, Row{999, RTSP_MEDIA_APPLICATION, 90000, 0, false, 0},
        Row{100, RTSP_MEDIA_VIDEO, 90000, 0, true, 0}}) {
    EXPECT_EQ(
        RTSPServerAddStream(s, r.codec, r.kind, r.clock, r.channels, r.config ? 5 : 0, r.config ? cfg : nullptr, 0),
        r.expect)
        << r.codec << "/" << r.kind;
  }
  EXPECT_EQ(RTSPServerAddStream(nullptr, 100, 1, 90000, 0, 0, nullptr, 0), RTSP_ERR_INVALID);
  EXPECT_EQ(RTSPServerDestroySession(nullptr), RTSP_ERR_INVALID);
}

TEST_F(LiveServerTest, ConnectionsWaitUntilASessionExists) {
  RtspClient c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send_raw("OPTIONS " + url() + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  // A status of -1 means that no answer came in the time given. Half a second is spent to show
  // that the server holds the request back.
  EXPECT_EQ(c.read_response(0.5).status, -1);
  make_session("stream0", true, 0);
  // The request is not sent again. The answer belongs to the bytes sent before the session
  // existed, so the server must have kept the connection and its unread data.
  Response r = c.read_response(5);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "1");
}

TEST_F(LiveServerTest, MethodsAnswerWithTheirCSeq) {
  // Audio is switched on because the test sets up a second medium later. The requests below build
  // on each other's state: DESCRIBE, then SETUP, then PLAY, then PAUSE.
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  RtspClient c(port_);
  UdpPair pair;
  Response r = c.request("OPTIONS", url(), 1);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "1");
  EXPECT_EQ(r.header("Public"), "DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, OPTIONS, SET_PARAMETER, GET_PARAMETER");
  r = c.request("DESCRIBE", url(), 2, {auth()});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "2");
  EXPECT_EQ(r.header("Content-Base"), url());
  EXPECT_EQ(r.header("Content-Type"), "application/sdp");
  EXPECT_EQ(std::stoul(r.header("Content-Length")), r.body.size());
  // The client offers a pair of neighbouring ports, the first for RTP and the next for RTCP.
  r = c.request("SETUP", url() + "/video", 3,
                {"Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(pair.port()) + "-" +
                 std::to_string(pair.port() + 1)});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "3");
  std::string session = r.header("Session");
  ASSERT_NE(session.find(";timeout=60"), std::string::npos);
  // The header reads id;timeout=60. Later requests send back the bare id, so the part from the
  // semicolon is cut off.
  std::string id = session.substr(0, session.find(';'));
  // The match stops at "server_port=" because the server picks those numbers itself.
  EXPECT_NE(r.header("Transport")
                .find("RTP/AVP/UDP;unicast;destination=127.0.0.1;client_port=" + std::to_string(pair.port()) + "-" +
                      std::to_string(pair.port() + 1) + ";server_port="),
            std::string::npos);
  // A second medium keeps the session id.
  UdpPair apair;
  // This Transport leaves out "/UDP" where the first one had it; both spellings must be taken as
  // UDP.
  r = c.request("SETUP", url() + "/audio", 4,
                {"Transport: RTP/AVP;unicast;client_port=" + std::to_string(apair.port()) + "-" +
                 std::to_string(apair.port() + 1)});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Session"), id + ";timeout=60");
  r = c.request("PLAY", url(), 5, {"Session: " + id, "Range: npt=0.000-"});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "5");
  EXPECT_EQ(r.header("Session"), id);
  // The request did carry a Range, yet the answer must not echo one or add RTP-Info.
  EXPECT_FALSE(r.has("Range"));
  EXPECT_FALSE(r.has("RTP-Info"));
  ASSERT_TRUE(wait_playing(s, 1));
  r = c.request("GET_PARAMETER", url(), 6, {"Session: " + id});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Session"), id);
  r = c.request("PAUSE", url(), 7, {"Session: " + id});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.header("Server"), RTSP_PRODUCT_NAME);
  r = c.request("SET_PARAMETER", url(), 8, {"Session: " + id});
  EXPECT_EQ(r.status, 200);
  r = c.request("TEARDOWN", url(), 9, {"Session: " + id});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Session"), id);
  EXPECT_TRUE(c.closed_by_peer());
  // The receiver goes away on the server's side after the client sees the close, so the count is
  // polled instead of read once.
  EXPECT_TRUE(wait_for([&] { return s->connection_count.load() == 0; }));
}

TEST_F(LiveServerTest, CodecRestartRefusesConnectionsAndDropsRequests) {
  make_session("stream0", true, 0);
  // The server must have written this process's id to its pid file under the test root. It is
  // polled because the file may appear a little after the start.
  EXPECT_TRUE(wait_for([&] {
    return read_file(root_ + "/var/run/streamer_rtspsrv.pid").find(std::to_string(getpid())) != std::string::npos;
  }));
  RtspClient early(port_);
  ASSERT_EQ(early.request("OPTIONS", url(), 1).status, 200);
  RTSPServerSetCodecRestart(1);
  // The request is swallowed but the connection survives: the same client gets an answer again
  // once the flag is back at 0.
  EXPECT_EQ(early.request("OPTIONS", url(), 2).status, -1);  // dropped, no answer
  RtspClient refused(port_);
  // During a restart a new connection may complete its TCP handshake and is then closed, so the
  // check is for a close and not for a failed connect.
  EXPECT_TRUE(refused.closed_by_peer(3));
  RTSPServerSetCodecRestart(0);
  EXPECT_EQ(early.request("OPTIONS", url(), 3).status, 200);
  RtspClient later(port_);
  EXPECT_EQ(later.request("OPTIONS", url(), 1).status, 200);
}

TEST_F(LiveServerTest, PlayTwiceCountsTheReceiverOnce) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient c(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(c, url(), "video", pair));
  ASSERT_TRUE(wait_playing(s, 1));
  // The second PLAY succeeds but must not count the receiver again. A second increment would leave
  // 1 behind after the single TEARDOWN, and the last check would fail.
  EXPECT_EQ(c.request("PLAY", url(), 9, {"Session: 1"}).status, 200);
  EXPECT_EQ(s->udp_receivers.load(), 1);
  c.request("TEARDOWN", url(), 10);
  EXPECT_TRUE(wait_for([&] { return s->connection_count.load() == 0; }));
  EXPECT_EQ(s->udp_receivers.load(), 0);
}

struct AuthCase {
  const char* name;
  std::vector<std::string> headers;
  // "enable=1" demands credentials and "enable=0" lets a viewer in without them.
  const char* secure;  // content of the anonymous-viewing file
  int expect;
};

void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

// The parameter is mixed in beside the live-server fixture, so LiveServerTest itself stays an
// ordinary fixture for the TEST_F cases.
class AuthTable : public LiveServerTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthTable, DescribeIsChecked) {
  const AuthCase& a = GetParam();
  // Written before the client connects, so that the DESCRIBE below is judged by this content.
  write_file(root_ + "/mnt/user/conf.d/secure", a.secure);
  make_session("stream0", true, 0);
  RtspClient c(port_);
  Response r = c.request("DESCRIBE", url(), 1, a.headers);
  ASSERT_EQ(r.status, a.expect) << a.name;
  if (a.expect == 401) {
    // A refusal must carry the challenge and the CSeq and no body, so that no part of the
    // description leaks out with it.
    EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"" RTSP_PRODUCT_NAME "\"");
    EXPECT_EQ(r.header("CSeq"), "1");
    EXPECT_TRUE(r.body.empty());
    // The connection stays for a retry with credentials.
    r = c.request("DESCRIBE", url(), 2, {auth()});
    EXPECT_EQ(r.status, 200);
  }
}

// "viewer:pw:x" has to be split at its first colon, leaving the password "pw:x". The embedded NUL
// case passes the length 13 explicitly; without it the string would end at the NUL and repeat the
// "no password" case.
INSTANTIATE_TEST_SUITE_P(
    Credentials, AuthTable,
    ::testing::Values(
        AuthCase{"none", {}, "enable=1\n", 401},
        AuthCase{"valid", {"Authorization: Basic " + b64("admin:secret")}, "enable=1\n", 200},
        AuthCase{"colon in password", {"Authorization: Basic " + b64("viewer:pw:x")}, "enable=1\n", 200},
        AuthCase{"wrong password", {"Authorization: Basic " + b64("admin:nope")}, "enable=1\n", 401},
        AuthCase{"no password", {"Authorization: Basic " + b64("admin")}, "enable=1\n", 401},
        AuthCase{"not base64", {"Authorization: Basic ***"}, "enable=1\n", 401},
        AuthCase{"digest scheme", {"Authorization: Digest username=\"admin\""}, "enable=1\n", 401},
        AuthCase{"embedded NUL", {"Authorization: Basic " + b64(std::string("admin\0:secret", 13))}, "enable=1\n", 401},
        AuthCase{"anonymous viewing", {}, "enable=0\n", 200}),
    [](const auto& info) {
      std::string n = info.param.name;
      // Googletest accepts just letters, digits and underscores in test names. The cast keeps
      // isalnum defined for characters with the high bit set.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(LiveServerTest, LocalConnectionNeedsNoCredentials) {
  // Makes the client's loopback address the camera's own, so the DESCRIBE below counts as local
  // and passes without an Authorization header.
  setenv("CAMERA_IP", "127.0.0.1", 1);
  make_session("stream0", true, 0);
  RtspClient c(port_);
  EXPECT_EQ(c.request("DESCRIBE", url(), 1).status, 200);
}

// A bad or out-of-order request gets its status; the good client keeps
// receiving media all the while.
struct BadCase {
  const char* name;
  std::vector<std::string> before;  // requests answered first (expect 200)
  std::string request;              // raw text
  int status;                       // expected answer, 0: none
  // When false, the same connection must still answer an OPTIONS with 200 afterwards.
  bool closes;
};

// Builds a request with CSeq as its single header. Rows that need a Transport, a body or a broken
// header block spell out their text instead.
std::string req(const std::string& method, const std::string& tail, int cseq = 5,
                const std::string& version = "RTSP/1.0") {
  return method + " " + tail + " " + version + "\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}

TEST_F(LiveServerTest, BadRequestsGetTheirStatusWhileOthersPlay) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient good(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(good, url(), "video", pair));
  ASSERT_TRUE(wait_playing(s, 1));
  std::atomic<bool> stop{false};
  // Sends a frame about every 5 ms for the whole table, so that a stall caused by a bad request
  // shows up as missing packets at the good client.
  std::thread feeder([&] {
    // Four bytes stand in front of the NAL header 0x41, and 0x41 & 0x1f = 1, a plain slice.
    std::vector<uint8_t> nal = {0, 0, 0, 0, 0x41, 1, 2, 3, 4, 5};
    uint64_t cts = 0;
    while (!stop.load()) {
      RTPServerSendH264(s, nal.data(), int(nal.size()), cts += 3000, 0, 0, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string u = url();
  // The ports lie ten above the good client's pair, so a bad client's SETUP does not name the
  // sockets that the media check reads.
  const std::string setup_udp = "SETUP " + u + "/video RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=" +
                                std::to_string(pair.port() + 10) + "-" + std::to_string(pair.port() + 11) + "\r\n\r\n";
  const std::string describe = "DESCRIBE " + u + " RTSP/1.0\r\nCSeq: 2\r\n" + auth() + "\r\n\r\n";
  // An interleaved frame header: '$', channel 0 and the length 0x1388 = 5000, followed by just 200
  // bytes. The refusal must come from the announced length. The explicit 4 keeps the NUL byte in
  // the string.
  std::string big_interleaved = std::string("$\x00\x13\x88", 4) + std::string(200, 'x');
  std::string headers33 = "OPTIONS " + u + " RTSP/1.0\r\nCSeq: 1\r\n";
  // These 33 headers come on top of CSeq, so the request carries 34 header lines.
  for (int i = 0; i < 33; ++i) headers33 += "X-H" + std::to_string(i) + ": 1\r\n";
  headers33 += "\r\n";
  // Rows differ in what survives. An unknown session gets 454 and garbage gets no answer at all,
  // and both leave the connection usable; the other rows must end it. The 9000-byte body is
  // refused although only two bytes of it are sent.
  const std::vector<BadCase> table = {
      {"version 1.1", {}, req("PLAY", u, 5, "RTSP/1.1"), 505, true},
      {"http 1.1", {}, req("OPTIONS", u, 5, "HTTP/1.1"), 505, true},
      {"setup before describe", {}, setup_udp, 455, true},
      {"unknown session", {}, req("OPTIONS", "rtsp://127.0.0.1/ch1/stream7"), 454, false},
      {"announce", {}, req("ANNOUNCE", u), 400, true},
      {"record", {}, req("RECORD", u), 501, true},
      {"redirect", {}, req("REDIRECT", u), 501, true},
      {"describe twice", {describe}, describe, 455, true},
      {"pause when ready", {describe, setup_udp}, req("PAUSE", u), 455, true},
      {"play before setup", {describe}, req("PLAY", u), 455, true},
      {"setup without transport", {describe}, req("SETUP", u + "/video"), 400, true},
      {"setup of no medium",
       {describe},
       "SETUP " + u + "/depth RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
       400,
       true},
      {"multicast only",
       {describe},
       "SETUP " + u + "/video RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;multicast\r\n\r\n",
       400,
       true},
      {"missing cseq", {}, "OPTIONS " + u + " RTSP/1.0\r\n\r\n", 400, true},
      {"uri too long", {}, req("OPTIONS", "rtsp://127.0.0.1/ch1/stream0/" + std::string(120, 'a')), 400, true},
      {"33 headers", {}, headers33, 400, true},
      {"interleaved frame too long", {}, big_interleaved, 400, true},
      {"request without end", {}, "OPTIONS " + u + " RTSP/1.0\r\nX: " + std::string(5000, 'a'), 400, true},
      {"body too long", {}, "SET_PARAMETER " + u + " RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 9000\r\n\r\nab", 400, true},
      {"tunnel get after describe", {describe}, req("GET", "/ch1/stream0", 5, "HTTP/1.0"), 455, true},
      {"garbage", {}, "HELLO WORLD\r\n\r\n", 0, false},
  };
  for (const BadCase& b : table) {
    RtspClient c(port_);
    ASSERT_TRUE(c.connected()) << b.name;
    // Brings the connection into the state the row needs, one answered request at a time, so that
    // the bad request meets a known state.
    for (const std::string& pre : b.before) {
      ASSERT_TRUE(c.send_raw(pre));
      ASSERT_EQ(c.read_response().status, 200) << b.name;
    }
    ASSERT_TRUE(c.send_raw(b.request)) << b.name;
    // With status 0 nothing is read here. The OPTIONS further down then doubles as proof that no
    // stray answer was queued: its own 200 must be the next response.
    if (b.status) {
      Response r = c.read_response();
      EXPECT_EQ(r.status, b.status) << b.name;
      EXPECT_EQ(r.header("Server"), RTSP_PRODUCT_NAME) << b.name;
    }
    if (b.closes) {
      EXPECT_TRUE(c.closed_by_peer()) << b.name;
    } else {
      // The connection stays and serves a good request.
      Response r = c.request("OPTIONS", u, 11);
      EXPECT_EQ(r.status, 200) << b.name;
    }
    // The good client still receives media.
    std::vector<uint8_t> pkt;
    // Retries up to five times before calling the media lost, as an empty result just means that
    // no packet came in that wait.
    for (int i = 0; i < 5 && pkt.empty(); ++i) pkt = pair.recv_rtp(1);
    EXPECT_FALSE(pkt.empty()) << b.name;
  }
  // Random bytes from many clients never stop the server either.
  std::mt19937 rng(99);
  for (int i = 0; i < 40; ++i) {
    RtspClient c(port_);
    std::string junk(1 + rng() % 3000, ' ');
    for (char& ch : junk) ch = static_cast<char>(rng());
    // Every second client starts with a valid request line, which carries the junk past the first
    // line and into the header parsing.
    if (i % 2) junk = "DESCRIBE " + u + " RTSP/1.0\r\n" + junk;
    c.send_raw(junk);
  }
  stop.store(true);
  // The feeder uses local variables by reference, so it must have ended before they go. It also
  // has to be quiet before the loop below can finish.
  feeder.join();
  RtspClient after(port_);
  EXPECT_EQ(after.request("OPTIONS", u, 1).status, 200);
  // Empties the good client's socket. A wait of 50 ms without a packet ends the loop, which could
  // not happen while the feeder sent one every 5 ms.
  while (!pair.recv_rtp(0.05).empty()) {
  }
  EXPECT_EQ(playing(s), 1);
}

TEST_F(LiveServerTest, TwelfthClientIsRefused) {
  RtspServerSession* s = make_session("stream0", true, 0);
  std::vector<std::unique_ptr<RtspClient>> clients;
  for (int i = 0; i < RTSP_MAX_CLIENTS; ++i) {
    clients.push_back(std::make_unique<RtspClient>(port_));
    // DESCRIBE is what makes each connection hold a client slot here; a bare connection would not
    // fill the limit, as the next test shows.
    ASSERT_EQ(clients.back()->request("DESCRIBE", url(), 1, {auth()}).status, 200) << i;
  }
  EXPECT_EQ(rtpWriterGetClientCount(), RTSP_MAX_CLIENTS);
  RtspClient twelfth(port_);
  ASSERT_TRUE(twelfth.connected());
  // The TCP connect succeeds because the server refuses after accepting. The client is turned away
  // without having sent a request.
  EXPECT_TRUE(twelfth.closed_by_peer(3));
  EXPECT_NE(read_file(root_ + "/var/log/syslog").find("connected clients are full"), std::string::npos);
  EXPECT_NE(read_file(root_ + "/mnt/user/log/developer.log").find("connected clients are full"), std::string::npos);
  // One leaves: the next one gets in.
  clients.pop_back();
  ASSERT_TRUE(wait_for([&] { return rtpWriterGetClientCount() == RTSP_MAX_CLIENTS - 1; }));
  RtspClient next(port_);
  EXPECT_EQ(next.request("DESCRIBE", url(), 1, {auth()}).status, 200);
  (void)s;
}

TEST_F(LiveServerTest, AdmissionRefusalAnswers453AndKeepsTheConnection) {
  make_session("stream0", true, 0);
  // Twelve connections accepted before any of them asked for a session.
  std::vector<std::unique_ptr<RtspClient>> clients;
  // The loop runs one past the limit. No one has asked for a session yet, so the client count is
  // still 0 and all of them get in.
  for (int i = 0; i <= RTSP_MAX_CLIENTS; ++i) clients.push_back(std::make_unique<RtspClient>(port_));
  // Gives the server time to accept every connection before slots are taken. One accepted later
  // would be closed at once, as in the test above, and never see a 453.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int ok = 0, refused = 0;
  RtspClient* refused_client = nullptr;
  for (auto& c : clients) {
    int st = c->request("DESCRIBE", url(), 1, {auth()}).status;
    if (st == 200) ++ok;
    if (st == 453) {
      ++refused;
      // The pointer stays good because the vector is not changed afterwards. The requests go one
      // by one, so the slots run out at the last client and resetting the first cannot destroy the
      // refused one.
      refused_client = c.get();
    }
  }
  EXPECT_EQ(ok, RTSP_MAX_CLIENTS);
  ASSERT_EQ(refused, 1);
  clients.front().reset();
  ASSERT_TRUE(wait_for([&] { return rtpWriterGetClientCount() == RTSP_MAX_CLIENTS - 1; }));
  // The same connection asks again and is admitted, which proves that 453 left it open.
  EXPECT_EQ(refused_client->request("DESCRIBE", url(), 2, {auth()}).status, 200);
}

TEST_F(LiveServerTest, SilentConnectionsAreClosedAfterSixtySeconds) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspServerSession* back = make_session("stream999", false, RTSP_CODEC_PCMU);
  // The test clock starts 100 seconds ahead of the current time and is frozen before the clients
  // connect, so their idle times are measured on the same clock that the loop advances.
  int64_t t0 = host_now_us() + 100000000LL;
  host_clock_override(t0);
  RtspClient silent(port_);
  ASSERT_EQ(silent.request("OPTIONS", url(), 1).status, 200);
  RtspClient never_spoke(port_);
  // The camera's own reader on the back channel (the camera's address).
  RtspClient back_channel(port_, "127.0.0.1", "127.0.0.2");
  ASSERT_EQ(back_channel.request("OPTIONS", url("stream999"), 1).status, 200);
  RtspClient reporter(port_);
  UdpPair pair;
  int server_port = 0;
  ASSERT_TRUE(play_udp(reporter, url(), "video", pair, &server_port));
  ASSERT_TRUE(wait_playing(s, 1));
  std::vector<uint8_t> nal = {0, 0, 0, 0, 0x41, 1, 2, 3, 4};
  // Seventy camera seconds in steps of five; the reporter sends a receiver
  // report in every step.
  for (int step = 1; step <= 14; ++step) {
    host_clock_override(t0 + step * 5000000LL);
    // The report goes to the port after the server's RTP port. The short sleep after it lets the
    // server read it before the frame is sent, and the longer one gives the clean-up real time to
    // run at this clock value.
    pair.send_rtcp(server_port + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RTPServerSendH264(s, nal.data(), int(nal.size()), uint64_t(step) * 3000, 0, 0, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  EXPECT_TRUE(silent.closed_by_peer(2));
  EXPECT_TRUE(never_spoke.closed_by_peer(2));
  EXPECT_EQ(playing(s), 1);
  EXPECT_EQ(back_channel.request("OPTIONS", url("stream999"), 2).status, 200);
  // The reporter sent nothing on its RTSP connection during the loop, so its receiver reports
  // alone must have kept it open. The back channel stayed open without sending anything.
  EXPECT_EQ(reporter.request("GET_PARAMETER", url(), 9).status, 200);
  (void)back;
}

// The back channel belongs to the camera's own reader. Viewers that name it
// are answered as for a session that does not exist: they take no client slot
// and are closed when they stay silent, so they cannot lock the viewers out.
TEST_F(LiveServerTest, BackChannelIsTheCamerasOwn) {
  make_session("stream0", true, 0);
  make_session("stream999", false, RTSP_CODEC_PCMU);
  int64_t t0 = host_now_us() + 100000000LL;
  host_clock_override(t0);
  std::vector<std::unique_ptr<RtspClient>> holders;
  // As many viewers as there are slots name the back channel. If each took one, the viewer further
  // down would be refused.
  for (int i = 0; i < RTSP_MAX_CLIENTS; ++i) {
    holders.push_back(std::make_unique<RtspClient>(port_));
    ASSERT_TRUE(holders.back()->connected());
    EXPECT_EQ(holders.back()->request("OPTIONS", url("stream999"), 1).status, 454) << i;
    // Sent without credentials, yet the answer is 454 and not 401: the session is denied before
    // any login is asked for.
    EXPECT_EQ(holders.back()->request("DESCRIBE", url("stream999"), 2).status, 454) << i;
  }
  EXPECT_EQ(rtpWriterGetClientCount(), 0);
  RtspClient viewer(port_);
  EXPECT_EQ(viewer.request("DESCRIBE", url(), 1, {auth()}).status, 200);
  RtspClient own(port_, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(own.request("OPTIONS", url("stream999"), 1).status, 200);
  // One slot for the viewer and one for the camera's reader, which counts after an OPTIONS alone.
  EXPECT_EQ(rtpWriterGetClientCount(), 2);
  // Seventy silent camera seconds: every viewer that named the back channel
  // is closed like any other silent connection; the camera's own stays.
  for (int step = 1; step <= 14; ++step) {
    host_clock_override(t0 + step * 5000000LL);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  for (auto& h : holders) EXPECT_TRUE(h->closed_by_peer(2));
  EXPECT_EQ(own.request("OPTIONS", url("stream999"), 2).status, 200);
}

TEST_F(LiveServerTest, MulticastAskedWithoutAGroupIsDescribedAsUnicast) {
  // No group configured for stream index 0.
  make_session("stream0", true, RTSP_CODEC_PCMA);
  // The query stays part of the address: the expected control lines below have "/video" and
  // "/audio" after "?multicast=1", and the SETUP uses the same form.
  const std::string u = url() + "?multicast=1";
  RtspClient c(port_);
  Response r = c.request("DESCRIBE", u, 1, {auth()});
  ASSERT_EQ(r.status, 200);
  std::string expect = sdp_head() + "m=video 0 RTP/AVP 99\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:99 H264/90000\r\n" +
                       fmtp_line() + "a=control:" + u +
                       "/video\r\nm=audio 0 RTP/AVP 8\r\nc=IN IP4 0.0.0.0\r\n"
                       "a=rtpmap:8 PCMA/8000/1\r\na=control:" +
                       u +
                       "/audio\r\nm=application 0 RTP/AVP 98\r\n"
                       "a=sendonly\r\na=control:" +
                       u + "/application\r\na=rtpmap:98 vnd.onvif.metadata/90000\r\n";
  EXPECT_EQ(r.body, expect);
  // A unicast SETUP of the same connection is served as usual.
  UdpPair pair;
  // The Transport lists multicast first and unicast second. The server must go on to the second
  // choice instead of refusing the header for the first.
  r = c.request("SETUP", u + "/video", 2,
                {"Transport: RTP/AVP;multicast,RTP/AVP/UDP;unicast;client_port=" + std::to_string(pair.port()) + "-" +
                 std::to_string(pair.port() + 1)});
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.header("Transport").find("unicast"), std::string::npos) << r.header("Transport");
}

TEST_F(LiveServerTest, DestroyingTheSessionEndsItsConnections) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient a(port_), b(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(a, url(), "video", pair));
  // One receiver over UDP and one interleaved in its RTSP connection, so both ways of sending are
  // torn down by the destroy call.
  ASSERT_TRUE(play_tcp(b, url(), "video", 0));
  ASSERT_TRUE(wait_playing(s, 2));
  EXPECT_EQ(rtpWriterGetClientCount(), 2);
  ASSERT_EQ(RTSPServerDestroySession(s), 0);
  // The list still holds the destroyed session. Clearing it keeps the fixture from touching the
  // pointer again.
  sessions_.clear();
  EXPECT_TRUE(a.closed_by_peer());
  EXPECT_TRUE(b.closed_by_peer());
  EXPECT_EQ(rtpWriterGetClientCount(), 0);
}

// ---- session description --------------------------------------------------

TEST_F(LiveServerTest, DescriptionOfH264AndG711) {
  make_session("stream0", true, RTSP_CODEC_PCMA);
  RtspClient c(port_);
  const std::string u = url();
  Response r = c.request("DESCRIBE", u, 1, {auth()});
  ASSERT_EQ(r.status, 200);
  // The media come in the order video, audio, application. Payload type 8 is the static RTP number
  // of PCMA, while 99 and 98 are dynamic and need their rtpmap lines.
  std::string expect = sdp_head() + "m=video 0 RTP/AVP 99\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:99 H264/90000\r\n" +
                       fmtp_line() + "a=control:" + u +
                       "/video\r\nm=audio 0 RTP/AVP 8\r\nc=IN IP4 0.0.0.0\r\n"
                       "a=rtpmap:8 PCMA/8000/1\r\na=control:" +
                       u +
                       "/audio\r\nm=application 0 RTP/AVP 98\r\n"
                       "a=sendonly\r\na=control:" +
                       u + "/application\r\na=rtpmap:98 vnd.onvif.metadata/90000\r\n";
  EXPECT_EQ(r.body, expect);
}

TEST_F(LiveServerTest, DescriptionVariants) {
  // The group, port and TTL are set up once but stay without effect until the first block sets the
  // enable flag.
  std::snprintf(g_currset.rtp.rtp_mcast_ip[0], 16, "%s", "239.1.2.3");
  g_currset.rtp.rtp_mcast_port[0] = 6000;
  g_currset.rtp.rtp_mcast_ttl[0] = 4;
  make_session("stream0", true, RTSP_CODEC_PCMU);
  make_session("stream1", false, RTSP_CODEC_PCMU, true);
  make_session("stream999", false, RTSP_CODEC_PCMU);
  const std::string u0 = url("stream0"), u1 = url("stream1"), u9 = url("stream999");
  {  // multicast announced on the group and ports P, P+2, P+4
    // Changed after the session was made, so the description must read the setting when it is
    // asked for. The flag is cleared at the end of the block to keep it from the blocks after.
    g_currset.rtp.rtp_mcast_enable[0] = 1;
    RtspClient c(port_);
    Response r = c.request("DESCRIBE", u0, 1, {auth()});
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("m=video 6000 RTP/AVP 99\r\nc=IN IP4 239.1.2.3/4\r\n"), std::string::npos);
    // Audio sits two ports above video, 6000 + 2, which leaves 6001 for the video's RTCP.
    EXPECT_NE(r.body.find("m=audio 6002 RTP/AVP 0\r\nc=IN IP4 239.1.2.3/4\r\na=rtpmap:0 PCMU/8000/1\r\n"),
              std::string::npos);
    EXPECT_NE(r.body.find("m=application 6004 RTP/AVP 98\r\n"), std::string::npos);
    g_currset.rtp.rtp_mcast_enable[0] = 0;
  }
  {  // audio off: no audio lines although the stream is registered
    // Stays off through the next block as well, where the back channel must describe its audio all
    // the same. It is switched on again at the very end.
    g_currset.audio.en = 0;
    RtspClient c(port_);
    Response r = c.request("DESCRIBE", u1, 1, {auth()});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, sdp_head() +
                          "m=video 0 RTP/AVP 26\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:26 JPEG/90000\r\n"
                          "a=control:" +
                          u1 + "/video\r\nm=application 0 RTP/AVP 98\r\na=sendonly\r\na=control:" + u1 +
                          "/application\r\na=rtpmap:98 vnd.onvif.metadata/90000\r\n");
  }
  {  // the back channel: audio lines with audio off, no metadata, no video needed
    RtspClient c(port_, "127.0.0.1", "127.0.0.2");
    Response r = c.request("DESCRIBE", u9, 1, {auth()});
    ASSERT_EQ(r.status, 200);
    // The expected body closes with an extra empty line and has no application part, unlike the
    // descriptions of the viewer streams.
    EXPECT_EQ(r.body, sdp_head() +
                          "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000/1\r\n"
                          "a=control:" +
                          u9 + "/audio\r\n\r\n");
    g_currset.audio.en = 1;
  }
}

TEST_F(LiveServerTest, DescriptionTakesTheLastSpsAndTheFirstPps) {
  int err = 0;
  // Built by hand because the video stream needs a configuration with repeated parameter sets. The
  // session is added to the list so that the fixture still knows of it.
  RtspServerSession* s = RTSPServerCreateSession(server_, http_, "stream0", nullptr, 0, 0, 0, 0, 0, &err,
                                                 rtpWriterAdmitClient, nullptr, 0);
  sessions_.push_back(s);
  // The low five bits of the first byte give the unit type: 0x67 is 7, a sequence parameter set,
  // and 0x68 is 8, a picture parameter set.
  std::vector<uint8_t> sps2 = {0x67, 0x4d, 0x00, 0x28, 0xaa};
  std::vector<uint8_t> pps2 = {0x68, 0x11};
  // SPS, second SPS, PPS, second PPS
  std::vector<uint8_t> buf = {0, 0, 0, 1};
  buf.insert(buf.end(), kTestSps.begin(), kTestSps.end());
  buf.insert(buf.end(), {0, 0, 0, 1});
  buf.insert(buf.end(), sps2.begin(), sps2.end());
  buf.insert(buf.end(), {0, 0, 0, 1});
  buf.insert(buf.end(), kTestPps.begin(), kTestPps.end());
  buf.insert(buf.end(), {0, 0, 0, 1});
  buf.insert(buf.end(), pps2.begin(), pps2.end());
  ASSERT_EQ(RTSPServerAddStream(s, 100, RTSP_MEDIA_VIDEO, 90000, 0, int(buf.size()), buf.data(), 0), 0);
  RtspClient c(port_);
  Response r = c.request("DESCRIBE", url(), 1, {auth()});
  ASSERT_EQ(r.status, 200);
  // Of the four units in the buffer, the second and the third must be described. Each is distinct,
  // so picking another one changes the base64 text.
  EXPECT_NE(r.body.find("sprop-parameter-sets=" + b64(std::string(sps2.begin(), sps2.end())) + "," +
                        b64(std::string(kTestPps.begin(), kTestPps.end())) + ";\r\n"),
            std::string::npos);
}

TEST_F(LiveServerTest, DescribeWithoutVideoFailsAndTheServerStays) {
  make_session("stream0", false, RTSP_CODEC_PCMA);
  // Twenty rounds are more than the client limit, so a failed DESCRIBE that kept its slot after
  // the client left would soon turn later rounds away.
  for (int i = 0; i < 20; ++i) {
    RtspClient c(port_);
    Response r = c.request("DESCRIBE", url(), 1, {auth()});
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.empty());  // no description after a failure
  }
  EXPECT_NE(read_file(root_ + "/var/log/syslog").find("not found video session"), std::string::npos);
  RtspClient c(port_);
  EXPECT_EQ(c.request("OPTIONS", url(), 1).status, 200);
}

// A plain test without the live fixture, because with a server already running the start would
// return that one and never try to bind.
TEST(LiveServerStart, BindFailureAsksForAReboot) {
  std::string root = make_root();
  setenv("CAMERA_ROOT", root.c_str(), 1);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  int port = free_port();
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // The port has to be listening and not just bound: on Linux a listening socket blocks another
  // bind even when SO_REUSEADDR is set.
  ASSERT_EQ(listen(fd, 1), 0);
  int err = 0;
  EXPECT_EQ(RTSPServerStart("127.0.0.2", port, 0, &err), nullptr);
  EXPECT_EQ(err, RTSP_ERR_BIND);
  // The reboot request is looked for in a log file under the temporary root set above, which is
  // why CAMERA_ROOT has to be in place before the start.
  EXPECT_NE(read_file(root + "/var/log/commands.log").find("reboot"), std::string::npos);
  EXPECT_NE(read_file(root + "/var/log/syslog").find("Cannot bind RTSP Server Socket to port"), std::string::npos);
  // The port is free again from here, so the two starts below must fail on their address: a null
  // one, and one of 16 characters, longer than the longest dotted IPv4 address of 15.
  close(fd);
  EXPECT_EQ(RTSPServerStart(nullptr, port, 0, &err), nullptr);
  EXPECT_EQ(err, RTSP_ERR_INVALID);
  EXPECT_EQ(RTSPServerStart("1234567890123456", port, 0, &err), nullptr);
  std::filesystem::remove_all(root);
}

}  // namespace
