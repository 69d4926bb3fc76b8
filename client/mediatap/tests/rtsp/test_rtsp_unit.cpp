// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The RTSP client, SDP and port pairs against scripted servers and tables.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/port_counter.h"
#include "platform/socket.h"
#include "port_pair.h"
#include "rtsp_client.h"
#include "sdp.h"

namespace {

// A TCP server on loopback that answers each request it reads (up to its
// blank line) with the next scripted reply, and records what it got.
class ScriptedServer {
public:
  // Binding to port 0 lets the kernel pick a free port, so servers never fight over a fixed
  // number. The socket listens before the thread starts, so a client may connect at once and wait
  // in the backlog until Run accepts it.
  explicit ScriptedServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listen_ = pc::SocketOpen(SOCK_STREAM);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pc::SocketBind(listen_, a);
    pc::SocketListen(listen_, 4);
    // The address is read back because the port chosen by the bind is known only now; Connect and
    // the tests' URLs need it.
    pc::SocketLocalAddress(listen_, &a);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() { Finish(); }
  // Waits for the script to end (the client has closed); then requests is complete.
  void Finish() {
    // A test may call Finish and the destructor calls it again. After the first join the thread is
    // no longer joinable, so the listening socket is closed just once.
    if (!thread_.joinable()) return;
    thread_.join();
    pc::SocketClose(listen_);
  }
  std::uint16_t port() const { return port_; }
  // Filled by the server thread without a lock, so read it only after Finish has joined that
  // thread.
  std::vector<std::string> requests;

  pc::SockHandle Connect() {
    pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    EXPECT_EQ(pc::SocketConnect(s, a, 5000), 0);
    pc::SocketSetTimeouts(s, 5000, 5000);
    return s;
  }

private:
  // Serves one connection. A reply goes out only after a whole request head has arrived, and bytes
  // read past its blank line are kept as the start of the next request.
  void Run() {
    sockaddr_in peer;
    pc::SocketWaitReadable(listen_, 10000);
    pc::SockHandle c = pc::SocketAccept(listen_, &peer);
    if (c == pc::kInvalidSocket) return;
    pc::SocketSetTimeouts(c, 5000, 5000);
    std::string got;
    for (const std::string& reply : replies_) {
      char buf[8192];
      while (got.find("\r\n\r\n") == std::string::npos) {
        int n = pc::SocketRecv(c, buf, sizeof buf);
        // A client that closes or stays silent for 5 seconds ends the script early, leaving fewer
        // entries in requests than replies. That is why tests assert the size before indexing.
        if (n <= 0) { pc::SocketClose(c); return; }
        got.append(buf, static_cast<std::size_t>(n));
      }
      // The 4 keeps the blank line in the recorded text, so a request can be compared exactly to
      // its last byte.
      std::size_t end = got.find("\r\n\r\n") + 4;
      requests.push_back(got.substr(0, end));
      got.erase(0, end);
      // a reply may be sent in pieces: "|" splits it
      std::size_t from = 0;
      // "ab|cd" goes out as "ab", a pause, then "cd"; the bar itself is never sent. An empty reply
      // makes one empty piece, so the request is recorded and nothing is answered.
      for (;;) {
        std::size_t bar = reply.find('|', from);
        std::string piece = reply.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        pc::SocketSendAll(c, piece.data(), piece.size());
        if (bar == std::string::npos) break;
        // Without the pause the pieces would probably reach the client in one read, and its
        // joining of partial data would go unexercised.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        from = bar + 1;
      }
    }
    char buf[64];
    // Keeps the connection open while the client is still reading the last reply. It returns on
    // the client's close, on more data or after the 5-second timeout.
    pc::SocketRecv(c, buf, sizeof buf);   // until the client closes
    pc::SocketClose(c);
  }

  std::vector<std::string> replies_;
  pc::SockHandle listen_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Sent as a scripted body as well as parsed directly, so it must hold no '|', which the server
// would take for a split mark.
const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==;profile-level-id=42c01e\r\n"
    "a=control:stream=0\r\n";

// Each header in extra must bring its own line end, since the blank line is added straight after.
// An empty body leaves Content-Length out altogether.
std::string Ok(int cseq, const std::string& extra = "", const std::string& body = "") {
  std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

}  // namespace

TEST(MediaTapRtspUrl, RequestUrlFromTextAndPort) {
  // Ports 554 and 80 are left out of the URL; any other port here goes between host and path, not
  // at the end of the text.
  struct { const char* text; std::uint16_t port; const char* url; } cases[] = {
      {"10.0.0.1/stream0", 554, "rtsp://10.0.0.1/stream0"},
      {"10.0.0.1", 8554, "rtsp://10.0.0.1:8554"},
      {"10.0.0.1/ch1/test", 8554, "rtsp://10.0.0.1:8554/ch1/test"},
      {"cam", 80, "rtsp://cam"},
  };
  for (const auto& c : cases) {
    CRTSPClient client(pc::kInvalidSocket, c.text, c.port);
    EXPECT_EQ(client.url(), c.url) << c.text;
  }
}

TEST(MediaTapRtspResponse, ParseTable) {
  // The results are 0 for a complete response, 1 for more bytes needed, 3 for a refused login and
  // -1 for failure. The status stays 0 until the blank line has arrived, but is set even when the
  // result is -1. With a length of 5, "abcdefg" gives the body "abcde" and the rest is not part of
  // it.
  struct { std::string text; int result; int status; std::string body; } cases[] = {
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 1, 0, ""},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 0, 200, ""},
      {"RTSP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nab", 1, 200, ""},
      {"RTSP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nabcdefg", 0, 200, "abcde"},
      {"RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc", -1, 200, ""},
      {"RTSP/1.0 200 OK\r\nContent-Length: x12\r\n\r\nabc", -1, 200, ""},
      {"RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc", -1, 200, ""},
      {"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", 3, 401, ""},
      {"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\", nonce=\"1\"\r\n\r\n", 0, 401, ""},
      {"RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n", -1, 404, ""},
      {"RTSP/1.0 454 Session Not Found\r\n\r\n", -1, 454, ""},
  };
  for (const auto& c : cases) {
    // A new client for each row, so that a status left by an earlier row cannot satisfy the check.
    CRTSPClient client(pc::kInvalidSocket, "h", 554);
    EXPECT_EQ(client.ParseResponse(c.text.data(), static_cast<int>(c.text.size()), nullptr), c.result) << c.text;
    EXPECT_EQ(client.GetStatus(), c.status) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(client.GetBody(), c.body) << c.text;
    }
  }
}

TEST(MediaTapRtspResponse, SessionHeaderAndTimeout) {
  CRTSPClient client(pc::kInvalidSocket, "h", 554);
  std::string r = "RTSP/1.0 200 OK\r\nSession: 12345678;timeout=20\r\n\r\n";
  ASSERT_EQ(client.ParseResponse(r.data(), static_cast<int>(r.size()), nullptr), 0);
  // The timeout parameter is cut off, and the value is kept as a finished header line with its
  // line end, ready to be put into later requests.
  EXPECT_EQ(client.sessionHeader(), "Session: 12345678\r\n");
  EXPECT_EQ(client.KeepAliveTicks(), 10);
  r = "RTSP/1.0 200 OK\r\nSession: abc;timeout=60\r\n\r\n";
  client.ParseResponse(r.data(), static_cast<int>(r.size()), nullptr);
  // The ticks are not a fixed fraction of the timeout: 20 gives 10, but 60 gives 32. Both values
  // are pinned for that reason.
  EXPECT_EQ(client.KeepAliveTicks(), 32);
}

TEST(MediaTapRtspClient, DescribeWithCredentialsCarriesBasicAndCSeq1) {
  ScriptedServer server({Ok(1, "Content-Type: application/sdp\r\n", kSdp)});
  pc::SockHandle s = server.Connect();
  CRTSPClient client(s, "127.0.0.1/ch1/test", server.port());
  // With a password set, the very first request carries the Authorization header; no challenge is
  // scripted, so a client that waited for one would fail here.
  client.SetCredentials("admin", "secret");
  EXPECT_EQ(client.Describe(1), 0);
  // The client side is closed before Finish, because the server thread sits in its last receive
  // until then and the join would wait for the timeout.
  pc::SocketClose(s);
  server.Finish();
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_NE(server.requests[0].find("CSeq: 1\r\n"), std::string::npos);
  EXPECT_NE(server.requests[0].find("Authorization: Basic YWRtaW46c2VjcmV0\r\n"), std::string::npos);
  EXPECT_EQ(client.GetBody(), kSdp);
}

TEST(MediaTapRtspClient, ChallengeThenBasicAndSplitContentLength) {
  // The second reply is cut inside the name Content-Length and again after 40 body bytes, so the
  // client must join three pieces. The length counts the SDP alone, as the bars are not sent.
  ScriptedServer server({"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n",
                         "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Le|ngth: " + std::to_string(std::strlen(kSdp)) +
                             "\r\n\r\n" + std::string(kSdp, 40) + "|" + std::string(kSdp + 40)});
  pc::SockHandle s = server.Connect();
  CRTSPClient client(s, "127.0.0.1/ch1/test", server.port());
  // An empty password makes the client send its first request without credentials. Only the 401
  // brings them out, in a second request with the next CSeq.
  client.SetCredentials("admin", "");
  EXPECT_EQ(client.Describe(1), 0);
  pc::SocketClose(s);
  server.Finish();
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[0].find("Authorization"), std::string::npos);
  EXPECT_NE(server.requests[1].find("CSeq: 2\r\n"), std::string::npos);
  EXPECT_NE(server.requests[1].find("Authorization: Basic "), std::string::npos);
  EXPECT_EQ(client.GetBody(), kSdp);
}

TEST(MediaTapRtspClient, RefusalsAndOversizedResponses) {
  // The password is not empty, so the first request already carries the login and a single 401 is
  // final: one scripted reply is enough. The 5000-byte header line must end in failure rather than
  // be cut and accepted.
  struct { std::vector<std::string> replies; const char* password; int result; } cases[] = {
      // a second refusal is a refused login
      {{"RTSP/1.0 401 U\r\nWWW-Authenticate: Basic realm=\"c\"\r\n\r\n"}, "pw", 3},
      // Digest only: we speak Basic only, the login is refused
      {{"RTSP/1.0 401 U\r\nWWW-Authenticate: Digest realm=\"c\", nonce=\"n\"\r\n\r\n"}, "pw", 3},
      {{"RTSP/1.0 200 OK\r\nX: " + std::string(5000, 'a') + "\r\n\r\n"}, "pw", -1},
      {{"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n"}, "pw", -1},
      {{"RTSP/1.0 500 Internal\r\n\r\n"}, "pw", -1},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.replies);
    pc::SockHandle s = server.Connect();
    CRTSPClient client(s, "127.0.0.1/x", server.port());
    client.SetCredentials("u", c.password);
    EXPECT_EQ(client.Describe(1), c.result) << c.replies[0].substr(0, 40);
    // The server's destructor joins its thread at the end of each round, so the socket has to be
    // closed before that.
    pc::SocketClose(s);
  }
}

TEST(MediaTapRtspClient, SetupPlayTextsAndLongSessionHeader) {
  // An id this long must come back whole in the PLAY request; a client that cut it to a small
  // buffer would name another session.
  std::string session(3000, 'S');
  SdpDescription sdp;
  ScriptedServer server({Ok(1, "Session: " + session + ";timeout=60\r\nTransport: RTP/AVP;unicast;client_port=8000-8001;server_port=5000-5001;ssrc=1A2B3C4D\r\n"),
                         Ok(2, "Session: " + session + "\r\nRTP-Info: url=rtsp://127.0.0.1:" "X" "/ch1/stream=0;seq=4242;rtptime=1\r\n")});
  pc::SockHandle s = server.Connect();
  CRTSPClient client(s, "127.0.0.1/ch1", server.port());
  // The base is set before Parse because the description's control value is relative and needs it
  // to become a full URL.
  client.GetSdp()->baseUrl = client.url();
  client.GetSdp()->Parse(kSdp);
  MediaTrack* t = client.GetSdp()->GetTrack(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(client.Setup(t, 8000), 0);
  // The ssrc is read as hexadecimal although the Transport header writes it without a prefix.
  EXPECT_EQ(t->ssrc, 0x1A2B3C4Du);
  EXPECT_EQ(t->serverPort, 5000);
  EXPECT_EQ(t->setupOk, 1);
  EXPECT_EQ(client.Play(), 0);
  pc::SocketClose(s);
  server.Finish();
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_NE(server.requests[0].find("Transport: RTP/AVP/UDP;unicast;client_port=8000-8001\r\n"), std::string::npos);
  // PLAY repeats the id from the SETUP reply without ";timeout=60".
  EXPECT_NE(server.requests[1].find("Session: " + session + "\r\n"), std::string::npos);
  EXPECT_NE(server.requests[1].find("CSeq: 2\r\n"), std::string::npos);
}

TEST(MediaTapRtspClient, TunnelGetAdvancesCSeqAndCookiesDiffer) {
  ScriptedServer server({"HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"});
  pc::SockHandle s = server.Connect();
  CRTSPClient a(s, "127.0.0.1/ch1/test/", server.port());
  EXPECT_EQ(a.OpenTunnelGet(), 0);
  // The tunnel's GET is an HTTP request and has no CSeq check here, yet it uses up number 1, so
  // the next request is number 2.
  EXPECT_EQ(a.cseq(), 2u);
  pc::SocketClose(s);
  server.Finish();
  ASSERT_EQ(server.requests.size(), 1u);
  // rfind from position 0 tests for a prefix. The trailing slash of the client's path is dropped
  // from the request line.
  EXPECT_EQ(server.requests[0].rfind("GET /ch1/test HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(a.sessionCookie().size(), 22u);
  CRTSPClient b(pc::kInvalidSocket, "x", 554);
  ScriptedServer server2({"HTTP/1.0 200 OK\r\n\r\n"});
  pc::SockHandle s2 = server2.Connect();
  CRTSPClient c(s2, "127.0.0.1/ch1/test", server2.port());
  c.OpenTunnelGet();
  pc::SocketClose(s2);
  server2.Finish();
  // The cookie ties the GET and POST connections of one RTSP-over-HTTP tunnel together, so two
  // clients for the same path must not share one.
  EXPECT_NE(a.sessionCookie(), c.sessionCookie());
}

TEST(MediaTapSdp, TracksCodecsAndControl) {
  // The four tracks take different ways to a codec and a control URL: rtpmap or static payload
  // type, and a control that is absolute, relative or a bare number.
  const char* text =
      "v=0\r\ns=Cam\r\nt=1 2\r\ni=current:Channel2\r\na=tool:Talvix Ostrel\r\na=control:rtsp://cam/live/\r\n"
      "m=video 0 RTP/AVP 96 97\r\na=rtpmap:96 H264/90000\r\na=control:/track1\r\n"
      "a=fmtp:96 sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==\r\n"
      "m=audio 0 RTP/AVP 0\r\nc=IN IP4 239.1.2.3/16\r\na=control:trackID=2\r\n"
      "m=audio 0 RTP/AVP 96 8\r\na=rtpmap:96 L16/16000\r\na=control:rtsp://other/t3\r\n"
      "m=audio 0 RTP/AVP 98\r\na=rtpmap:98 mpeg4-generic/16000/1\r\n"
      "a=fmtp:98 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1210;SizeLength=13;IndexLength=3;IndexDeltaLength=3;bitrate=64000\r\n"
      "a=control:5\r\n";
  SdpDescription sdp;
  sdp.baseUrl = "rtsp://cam:554/live";
  sdp.Parse(text);
  ASSERT_EQ(sdp.GetTrackCount(), 4);
  EXPECT_EQ(sdp.tool, "Talvix Ostrel");
  EXPECT_EQ(sdp.info, "Channel2");
  EXPECT_EQ(sdp.startTime, 1u);
  MediaTrack* v = sdp.GetTrack(0);
  EXPECT_EQ(v->codec, 1);
  EXPECT_EQ(v->clockRate, 90000);
  EXPECT_EQ(v->controlUrl, "rtsp://cam/live/track1");
  ASSERT_GE(v->config.size(), 8u);
  // The decoded parameter set is stored behind a 4-byte start code; 0x67 is the header byte of an
  // H.264 SPS.
  EXPECT_EQ(std::vector<unsigned char>(v->config.begin(), v->config.begin() + 5),
            (std::vector<unsigned char>{0, 0, 0, 1, 0x67}));
  MediaTrack* a = sdp.GetTrack(1);
  // This track has no rtpmap, so codec, sample size and clock rate must come from static payload
  // type 0 alone.
  EXPECT_EQ(a->codec, 4);
  EXPECT_EQ(a->bitsOrRate, 16);
  EXPECT_EQ(a->clockRate, 8000);
  EXPECT_EQ(a->connectionAddress, "239.1.2.3");
  EXPECT_EQ(a->ttl, 16);
  // Without a leading slash the control is joined to baseUrl, port included, and not to the
  // session's control URL as for the first track.
  EXPECT_EQ(a->controlUrl, "rtsp://cam:554/live/trackID=2");
  MediaTrack* l = sdp.GetTrack(2);
  EXPECT_EQ(l->codec, 2);
  EXPECT_EQ(l->bitsOrRate, 16);
  EXPECT_EQ(l->clockRate, 16000);
  EXPECT_EQ(l->controlUrl, "rtsp://other/t3");
  MediaTrack* aac = sdp.GetTrack(3);
  EXPECT_EQ(aac->codec, 10);
  EXPECT_EQ(aac->config, (std::vector<unsigned char>{0x12, 0x10}));
  EXPECT_EQ(aac->sizeLength, 13);
  // For AAC this field holds the bit rate from fmtp, while for the two audio tracks before it
  // holds 16 bits per sample.
  EXPECT_EQ(aac->bitsOrRate, 64000);
  EXPECT_EQ(aac->controlUrl, "5");
  // payload type 96 belongs to the first track that named it
  EXPECT_EQ(sdp.FindTrack(96), sdp.GetTrack(0));
  // Type 8 is the second format on the third track's m= line, so the search must look past a
  // track's first format.
  EXPECT_EQ(sdp.FindTrack(8), sdp.GetTrack(2));
  EXPECT_EQ(sdp.FindTrack(33), nullptr);
}

TEST(MediaTapSdp, ParameterSetsInAnyOrderAndCapacities) {
  SdpDescription sdp;
  // The second track's fields are longer than the parser keeps. They must be shortened without
  // losing the track or harming the first one.
  sdp.Parse(("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
             "a=fmtp:96 sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==\r\n"
             "m=" + std::string(40, 'v') + " 0 " + std::string(40, 'P') + " 97\r\na=rtpmap:97 " +
             std::string(64, 'E') + "/90000\r\nc=IN IP4 " + std::string(300, '1') + "\r\n").c_str());
  ASSERT_EQ(sdp.GetTrackCount(), 2);
  // the PPS ends at the line end: both sets are there behind start codes
  const auto& c = sdp.GetTrack(0)->config;
  int startCodes = 0;
  for (std::size_t i = 0; i + 4 <= c.size(); ++i)
    if (c[i] == 0 && c[i + 1] == 0 && c[i + 2] == 0 && c[i + 3] == 1) ++startCodes;
  EXPECT_EQ(startCodes, 2);
  // The last byte belongs to the PPS itself, so neither the line end nor the Base64 padding has
  // left anything behind it.
  EXPECT_EQ(c.back(), 0xb2);
  // The kept lengths are limits: 40 characters become 11 here and 19 for the protocol, 64 become
  // 31, and 300 become 255.
  EXPECT_EQ(sdp.GetTrack(1)->mediaType.size(), 11u);
  EXPECT_EQ(sdp.GetTrack(1)->protocol.size(), 19u);
  EXPECT_EQ(sdp.GetTrack(1)->encodingName.size(), 31u);
  EXPECT_EQ(sdp.GetTrack(1)->connectionAddress.size(), 255u);
}

TEST(MediaTapSdp, RtpInfoAndInterleavedTransport) {
  SdpDescription sdp;
  sdp.baseUrl = "rtsp://h:8554/ch1/test";
  sdp.Parse("m=video 0 RTP/AVP 96\r\na=control:stream=0\r\nm=audio 0 RTP/AVP 8\r\na=control:stream=1\r\n");
  // Entries are separated by a comma, and rtptime may be missing, as in the second one.
  sdp.ParseRtpInfo("url=rtsp://h:8554/ch1/test/stream=0;seq=100;rtptime=5, url=rtsp://h:8554/ch1/test/stream=1;seq=7");
  EXPECT_EQ(sdp.GetTrack(0)->rtpInfoSeq, 100);
  EXPECT_EQ(sdp.GetTrack(1)->rtpInfoSeq, 7);
  SdpDescription::ParseTransport(sdp.GetTrack(1), "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=DEADBEEF;mode=\"PLAY\"");
  EXPECT_EQ(sdp.GetTrack(1)->interleavedChannels[0], 2);
  EXPECT_EQ(sdp.GetTrack(1)->interleavedChannels[1], 3);
  // This value does not fit a signed 32-bit number, so the parse must be unsigned.
  EXPECT_EQ(sdp.GetTrack(1)->ssrc, 0xDEADBEEFu);
}

TEST(MediaTapSdp, FourChannelEncoderWithManyTracks) {
  for (int count : {5, 10}) {
    std::string text = "v=0\r\na=tool:Talvix Ostrel\r\ni=current:Quad\r\n";
    for (int i = 0; i < count; ++i)
      text += "m=video 0 RTP/AVP " + std::to_string(96 + i) + "\r\na=rtpmap:" + std::to_string(96 + i) +
              " MP4V-ES/90000\r\na=control:trackID=" + std::to_string(i) + "\r\n";
    SdpDescription sdp;
    sdp.Parse(text.c_str());
    EXPECT_EQ(sdp.GetTrackCount(), count);
    EXPECT_EQ(sdp.info, "Quad");
    // The last track is checked because it is the first to be lost or damaged if the parser keeps
    // too few.
    EXPECT_EQ(sdp.GetTrack(count - 1)->codec, 0);
  }
}

namespace {
// The process id keeps concurrent runs apart. Names are removed before use too, in case an earlier
// process with the same id left them behind.
struct CounterNames : pc::PortCounterNames {
  CounterNames() {
    lockName = "MediaTapTest" + std::to_string(getpid());
    mappingName = "MediaTapTestMem" + std::to_string(getpid());
    pc::PortCounter::Remove(*this);
  }
  ~CounterNames() { pc::PortCounter::Remove(*this); }
};
}  // namespace

TEST(MediaTapPortPair, TwoProcessesGetSuccessivePairs) {
  CounterNames names;
  // fds carries the child's port to the parent; back tells the child that it may let its pair go.
  int fds[2], back[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(back), 0);
  pid_t child = fork();
  if (child == 0) {
    pc::PortCounter counter(names);
    std::uint16_t port = 0;
    pc::SockHandle a, b;
    int ok = AllocatePortPair(&counter, &port, false, &a, &b);
    // Port 0 stands for a failed allocation and makes the parent's check against 8000 fail.
    std::uint16_t out = ok ? port : 0;
    if (write(fds[1], &out, 2) != 2) _exit(2);
    char c;
    if (read(back[0], &c, 1) < 0) _exit(3);   // hold the pair until the parent has its own
    // _exit skips destructors. A normal exit from this scope would run the names' destructor and
    // remove the counter that the parent still uses.
    _exit(0);
  }
  std::uint16_t childPort = 0;
  // This read blocks until the child has its pair, which fixes the order: child first, parent
  // second.
  ASSERT_EQ(read(fds[0], &childPort, 2), 2);
  pc::PortCounter counter(names);
  EXPECT_TRUE(counter.Shared());
  std::uint16_t port = 0;
  pc::SockHandle a, b;
  ASSERT_EQ(AllocatePortPair(&counter, &port, false, &a, &b), 1);
  EXPECT_EQ(write(back[1], "x", 1), 1);
  int status;
  waitpid(child, &status, 0);
  // 8000/8001 and 8002/8003 on a quiet host; a pair in use elsewhere is skipped
  EXPECT_GE(childPort, 8000);
  EXPECT_GT(port, childPort);
  if (childPort == 8000) {
    // The next pair would be 8002; the limit of 8004 leaves room for one pair that is busy on this
    // host.
    EXPECT_LE(port, 8004);
  }
  // The counter is left just past the pair handed out: after 8002/8003 it reads 8004.
  EXPECT_EQ(counter.Read(), port + 2);
  pc::SocketClose(a);
  pc::SocketClose(b);
  close(fds[0]);
  close(fds[1]);
  close(back[0]);
  close(back[1]);
}

TEST(MediaTapPortPair, WrapAndBusyPairs) {
  CounterNames names;
  pc::PortCounter counter(names);
  // 65530 is still handed out, with 65531 as its partner; a counter at 65531 wraps to 8000.
  struct { std::uint16_t start; std::uint16_t expect; } cases[] = {{65530, 65530}, {65531, 8000}};
  for (const auto& c : cases) {
    counter.Write(c.start);
    std::uint16_t port = 0;
    pc::SockHandle a, b;
    ASSERT_EQ(AllocatePortPair(&counter, &port, false, &a, &b), 1);
    EXPECT_EQ(port, c.expect);
    pc::SocketClose(a);
    pc::SocketClose(b);
  }
  // a pair whose RTCP port is taken is skipped
  pc::SockHandle busy = CreateSocketUDP(8101, false);
  ASSERT_NE(busy, pc::kInvalidSocket);
  counter.Write(8100);
  std::uint16_t port = 0;
  pc::SockHandle a, b;
  ASSERT_EQ(AllocatePortPair(&counter, &port, false, &a, &b), 1);
  EXPECT_EQ(port, 8102);
  // unicast sockets do not share a port
  EXPECT_EQ(CreateSocketUDP(8102, false), pc::kInvalidSocket);
  pc::SocketClose(a);
  pc::SocketClose(b);
  pc::SocketClose(busy);
}

// The replay requests of a playback client: only sent (no response awaited),
// exact texts, CSeq in order; SetUrl takes a new recording part only.
TEST(MediaTapRtspClient, ReplayRequestTextsAndSetUrl) {
  // Eight empty replies make the server record eight requests and send nothing back.
  ScriptedServer server(std::vector<std::string>(8, ""));
  pc::SockHandle s = server.Connect();
  CRTSPClient client(s, "127.0.0.1/to/recording/a", server.port());
  client.SetInterleaved();
  client.SetPlaybackClient(1);
  client.SetPlayStarted();
  EXPECT_EQ(client.PlayReplayFull(1, "20260101T000000Z", "20260101T010000Z", "0"), 0);
  // The state changes on sending, since no reply ever comes.
  EXPECT_EQ(client.GetState(), kRtspPlay);
  // Only the part from "/to/recording/" on is taken over; the host and the "/x" before it are
  // dropped, as the expected URLs show.
  client.SetUrl("rtsp://other/x/to/recording/b");
  client.SetUrl("rtsp://127.0.0.1/no/recording/here");   // ignored
  // The direction's sign is put before the scale text: -1 with "4.0" is sent as "Scale: -4.0".
  EXPECT_EQ(client.PlayReplayScaled(-1, "S", "E", "4.0", "R"), 0);
  EXPECT_EQ(client.PlayReplayScaled(1, "S", "E", "2.0", "R"), 0);
  EXPECT_EQ(client.PlayReplay(-1, "S", "E", "R"), 0);
  EXPECT_EQ(client.PlayReplayFull(-1, "S", "E", "R"), 0);
  // A null refresh still sends the header, with an empty value.
  EXPECT_EQ(client.PlayReplayNoRate(1, "S", "E", nullptr), 0);
  EXPECT_EQ(client.PlayImmediate("S"), 0);
  EXPECT_EQ(client.PauseReplay("S"), 0);
  EXPECT_EQ(client.GetState(), kRtspPause);
  pc::SocketClose(s);
  // Requests still in transit are read before the server sees the close, so all eight are there
  // after the join.
  server.Finish();
  const std::string a = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/to/recording/a";
  const std::string b = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/to/recording/b";
  const std::string head = " RTSP/1.0\r\nCSeq: ";
  const std::string mid = "\r\nUser-agent: axo-client\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\nRequire: onvif-replay\r\n";
  const std::vector<std::string> want = {
      "PLAY " + a + head + "1" + mid + "Range: clock=20260101T000000Z-20260101T010000Z\r\nRate-Control: yes\r\nRefresh: 0\r\nFrames: all\r\nScale: 1.0\r\n\r\n",
      "PLAY " + b + head + "2" + mid + "Range: clock=S-E\r\nRate-Control: no\r\nRefresh: R\r\nFrames: intra\r\nScale: -4.0\r\n\r\n",
      "PLAY " + b + head + "3" + mid + "Range: clock=S-E\r\nRate-Control: no\r\nRefresh: R\r\nFrames: intra\r\nScale: 2.0\r\n\r\n",
      "PLAY " + b + head + "4" + mid + "Range: clock=S-E\r\nRate-Control: yes\r\nRefresh: R\r\nFrames: intra\r\nScale: -0.1\r\n\r\n",
      "PLAY " + b + head + "5" + mid + "Range: clock=S-E\r\nRate-Control: yes\r\nRefresh: R\r\nFrames: intra\r\nScale: -1.0\r\n\r\n",
      "PLAY " + b + head + "6" + mid + "Range: clock=S-E\r\nRate-Control: no\r\nRefresh: \r\nFrames: all\r\nScale: 1.0\r\n\r\n",
      "PLAY " + b + head + "7" + mid + "Range: clock=S-\r\nRate-Control: no\r\nImmediate: yes\r\n\r\n",
      "PAUSE " + b + head + "8" + mid + "Range: clock=S-\r\nRate-Control: no\r\n\r\n",
  };
  ASSERT_EQ(server.requests.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(server.requests[i], want[i]) << i;
}
