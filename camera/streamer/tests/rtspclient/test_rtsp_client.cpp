// RTSP client against a scripted server: request texts, state rules, UDP and
// interleaved media, and a table of malformed server answers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client_test_util.h"
#include "rtsp_client_internal.h"
#include "peer_check.h"

using namespace clienttest;

namespace {

// The scripted answers and the expected Session headers share this id. SETUP answers add
// ";timeout=60" to it by default, so a match also shows that the client cut the parameter off.
constexpr const char* kSession = "12345678ABCDEF";

// Owns one client handle for a test. Tests declare it after their ScriptServer, so it is destroyed
// first, while the server still exists. The destructor expects 0 in whatever state the test left
// the client, so destroying a client that is still playing, with no TEARDOWN sent, is checked as
// well.
struct Client {
  RTSPClientHandle h = RTSPClientCreate();
  // Connect refuses a handle without buffer sizes with -99, as the bare handle in ConnectChecks
  // shows, so they are set here at 1 MiB each.
  Client() { RTPClientSetAudioVideoBufferSize(h, 1 << 20, 1 << 20); }
  ~Client() { EXPECT_EQ(RTSPClientDestroy(h), 0); }
  // Gives access to the internal record behind the handle, so that tests can check state, sockets
  // and counters that the public calls do not return.
  RtspClient* rec() const { return ValidateClientHandle(h); }
};

// Builds a 200 answer to SETUP. Pass a session to replace the default, as the row with a
// 40-character id does.
std::string setup_reply(const std::string& transport,
                        const std::string& session = std::string(kSession) + ";timeout=60") {
  return ScriptServer::ok("Session: " + session + "\r\nTransport: " + transport + "\r\n");
}

// OPTIONS, DESCRIBE and two SETUPs answered; PLAY answered.
void script_to_play(ScriptServer& s, const std::string& sdp, bool tcp) {
  // The answers are used in order, one per request, so the test has to send OPTIONS, DESCRIBE,
  // SETUP, SETUP, PLAY in just this order. Answers a test adds afterwards start at the sixth
  // request.
  s.add(ScriptServer::ok("Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN\r\n"));
  // Content-Base has no port and ends in a slash, unlike the URL the client connected to.
  // UdpSessionRequestTexts expects request URLs with the port, so they must not be built from this
  // header.
  s.add(ScriptServer::ok("Content-Type: application/sdp\r\nContent-Base: rtsp://127.0.0.1/ch1/test/\r\n", sdp));
  if (tcp) {
    // The channel pairs match what the client asks for: 0-1 for the first stream and 2-3 for the
    // second, RTP on the even channel and RTCP on the odd one.
    s.add(setup_reply("RTP/AVP/TCP;unicast;interleaved=0-1"));
    s.add(setup_reply("RTP/AVP/TCP;unicast;interleaved=2-3"));
  } else {
    // The client_port values here are fixed and need not match those requested. The client keeps
    // the ports it bound itself, for example 3002 after asking for 3002-3003, and takes just the
    // server ports from the answer.
    s.add(setup_reply("RTP/AVP;unicast;client_port=2002-2003;server_port=6970-6971"));
    s.add(setup_reply("RTP/AVP;unicast;client_port=2004-2005;server_port=6972-6973"));
  }
  // The id has to equal the one from SETUP: PLAY fails with -84 when the answer names another
  // session, as the last row of the table shows.
  s.add(ScriptServer::ok("Session: " + std::string(kSession) + "\r\nRange: npt=0-\r\n"));
}

// Runs a whole UDP session from OPTIONS to TEARDOWN, checking the state after the steps, and then
// compares the six recorded requests with the exact texts expected.
TEST(RtspClient, UdpSessionRequestTexts) {
  ScriptServer s;
  script_to_play(s, two_stream_sdp("trackID=1", ""), false);
  s.add(ScriptServer::ok("Session: " + std::string(kSession) + "\r\n"));
  s.start();
  Client c;
  // The counter is moved on by two before it is used, so starting at 3000 gives 3002 to the first
  // SETUP and 3004 to the second. Ports 3002 to 3005 must be free on the host.
  rtspc_set_port_counter(3000);
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 7), 0);
  // The MTU straight after connecting, before any call to RTSPClientSetMTUSize.
  EXPECT_EQ(c.rec()->mtu.load(), 33000);
  EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_OPTIONS_SENT_STATE);
  EXPECT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_DESCRIBE_SENT_STATE);
  ASSERT_EQ(RTSPClientGetStreamCount(c.h), 2);
  // Stream numbers start at 1; StateRules shows that 0 is refused for SETUP. In PLAY, 0 is
  // accepted and addresses the whole session.
  EXPECT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), 0);
  EXPECT_STREQ(c.rec()->session_id, kSession);
  EXPECT_EQ(rtspc_stream(c.rec(), 1)->server_rtp_port, 6970);
  EXPECT_EQ(RTSPClientSendSetupRequest(c.h, 2, 0, nullptr, nullptr), 0);
  EXPECT_EQ(RTSPClientSendPlayRequest(c.h, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_PLAY_STATE);

  // Media: datagrams to the client ports reach the queues.
  int vport = rtspc_stream(c.rec(), 1)->client_rtp_port;
  int aport = rtspc_stream(c.rec(), 2)->client_rtp_port;
  EXPECT_EQ(vport, 3002);
  EXPECT_EQ(aport, 3004);
  // The video packet has payload type 96 and the audio packet type 8. They go to different ports
  // and are read back from different queues below, 100 for video and 200 for audio.
  ASSERT_EQ(udp_send(vport, rtp_packet(1, 0, 96, true, {0x65, 1, 2})), 0);
  ASSERT_EQ(udp_send(aport, rtp_packet(1, 0, 8, false, {0xd5, 0xd5})), 0);
  RTPStreamData* p = nullptr;
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 100), 0);
  EXPECT_EQ(p->payload[0], 0x65);
  // A packet taken from a queue has to be given back with the same queue number it was read with.
  RTPClientFreeRTPStreamData(c.h, p, 100);
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 200), 0);
  EXPECT_EQ(p->payload_length, 2);
  RTPClientFreeRTPStreamData(c.h, p, 200);

  // TEARDOWN also closes the connection and drops the description. That is why the socket becomes
  // -1, the stream count reports "not connected" and the SDP query returns null.
  EXPECT_EQ(RTSPClientSendTeardownRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_INIT_STATE);
  EXPECT_EQ(c.rec()->sock.load(), -1);
  EXPECT_EQ(RTSPClientGetStreamCount(c.h), RTSPC_ERR_NOT_CONNECTED);
  EXPECT_EQ(RTSPClientGetSDPInfo(c.h, 1), nullptr);

  // Taken after the last answer has arrived, so the record holds the complete session.
  std::vector<Request> q = s.requests();
  ASSERT_EQ(q.size(), 6u);
  const char* methods[] = {"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"};
  std::string base = "rtsp://127.0.0.1:" + std::to_string(s.port()) + "/ch1/test";
  // SETUP goes to the URL of one track, made by joining the base URL and the relative track name
  // with a slash. The other methods go to the base URL itself.
  const std::string urls[] = {base, base, base + "/trackID=1", base + "/audio", base, base};
  for (size_t i = 0; i < q.size(); ++i) {
    EXPECT_EQ(q[i].method, methods[i]);
    EXPECT_EQ(q[i].url, urls[i]) << methods[i];
    // CSeq starts at 1 on a new connection and rises by one per request, so request i carries i +
    // 1.
    EXPECT_EQ(q[i].cseq(), static_cast<int>(i) + 1);
    EXPECT_EQ(q[i].header("User-Agent"), "Rtp Rtsp Client");
    // The header order: CSeq, then User-Agent.
    EXPECT_EQ(q[i].text.find("CSeq: "), q[i].text.find("\r\n") + 2);
  }
  EXPECT_EQ(q[1].header("Accept"), "application/sdp");
  // The first SETUP cannot name a session, because the id arrives in its answer. From the second
  // SETUP on, the client sends it back.
  EXPECT_FALSE(q[2].has("Session"));
  EXPECT_EQ(q[2].header("Transport"), "RTP/AVP/UDP;unicast;client_port=3002-3003");
  EXPECT_EQ(q[3].header("Session"), kSession);
  EXPECT_EQ(q[3].header("Transport"), "RTP/AVP/UDP;unicast;client_port=3004-3005");
  EXPECT_EQ(q[4].header("Range"), "npt=0.000-");
  EXPECT_EQ(q[4].header("Session"), kSession);
  // Header order is part of the expected text here: Range comes before Session.
  EXPECT_LT(q[4].text.find("Range: "), q[4].text.find("Session: "));
  EXPECT_EQ(q[5].header("Session"), kSession);
  // Comparing the full text also proves that no further header is sent, which the single header
  // checks above cannot show.
  EXPECT_EQ(q[0].text, "OPTIONS " + base + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Rtp Rtsp Client\r\n\r\n");
}

TEST(RtspClient, CallerHeadersReplaceDefaultsAndAreAppended) {
  ScriptServer s;
  s.add(ScriptServer::ok());
  // No SETUP follows in this test, so the track URLs in this description are never contacted.
  s.add(ScriptServer::ok("", two_stream_sdp("rtsp://127.0.0.1:" + std::to_string(0) + "/x", "trackID=2")));
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  RTSPHeaderListHandle l = RTSPCreateHeaderList();
  ASSERT_EQ(RTSPAddHeaderToList(l, "User-Agent", "Probe/1", 0), 0);
  // X-Trace is not a standard RTSP header name and is added with 1 as the last argument; the
  // standard names in this test are added with 0.
  ASSERT_EQ(RTSPAddHeaderToList(l, "X-Trace", "42", 1), 0);
  EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, l, nullptr, nullptr), 0);
  // The list stays with the caller and is used again: DESCRIBE gets User-Agent, X-Trace and now
  // Accept as well. It is destroyed at the end of the test, not by the client.
  ASSERT_EQ(RTSPAddHeaderToList(l, "Accept", "application/sdp, text/plain", 0), 0);
  EXPECT_EQ(RTSPClientSendDescribeRequest(c.h, l, nullptr, nullptr), 0);
  std::vector<Request> q = s.requests();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].header("User-Agent"), "Probe/1");
  EXPECT_EQ(q[0].header("X-Trace"), "42");
  // The first and the last position are equal when the name occurs once. A default User-Agent sent
  // beside the caller's would make them differ.
  EXPECT_EQ(q[0].text.find("User-Agent"), q[0].text.rfind("User-Agent"));
  EXPECT_EQ(q[1].header("Accept"), "application/sdp, text/plain");
  EXPECT_EQ(q[1].text.find("Accept"), q[1].text.rfind("Accept"));
  // A header the method does not allow fails the call before anything is sent.
  ASSERT_EQ(RTSPAddHeaderToList(l, "Range", "npt=0-", 0), 0);
  EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, l, nullptr, nullptr), -96);
  // Still the two earlier requests, so the refusal came before any byte was sent.
  EXPECT_EQ(s.request_count(), 2u);
  RTSPDestroyHeaderList(l);
}

// A Transport header from the caller sets the client port and moves the shared counter to it, so
// that the next SETUP continues from there. The first track has an absolute URL, which has to be
// used unchanged instead of being joined to the base.
TEST(RtspClient, CallerClientPortMovesTheCounterAndAbsoluteControlIsKept) {
  ScriptServer s;
  // The server already has its port before start(), which lets the description contain an absolute
  // URL with that port.
  std::string base = "rtsp://127.0.0.1:" + std::to_string(s.port()) + "/ch1/test";
  s.add(ScriptServer::ok("", two_stream_sdp(base + "/video", "trackID=2")));
  // The answer names client ports 1-2, but the client must keep the pair it asked for.
  s.add(setup_reply("RTP/AVP;unicast;client_port=1-2;server_port=5000"));
  // An answer with no server_port at all is accepted too.
  s.add(setup_reply("RTP/AVP;unicast"));
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  // A free even port whose next pair is free too: the second SETUP takes
  // port + 2 from the moved counter. It is taken below the kernel's
  // ephemeral range, so that suites running beside this one, which bind
  // port 0, are not given port + 2 in between.
  int port = 0;
  for (int attempt = 0; attempt < 100 && port == 0; ++attempt) {
    // Candidates are multiples of 4 from 20000 to 29996, so the RTP port is even and two
    // candidates never share a port. With process id 1000 the first try is 7000 % 2500 = 2000,
    // giving 28000, and the second is 7131 % 2500 = 2131, giving 28524. Since 131 and 2500 have no
    // common factor, the 100 tries are all different.
    const int p = 20000 + 4 * ((static_cast<int>(getpid()) * 7 + attempt * 131) % 2500);
    bool all_free = p > 1024 && p + 3 <= 65535;
    // Entries stay -1 until a socket is opened, so the clean-up loop can skip those that an early
    // failure left out.
    int held[4] = {-1, -1, -1, -1};
    // Tests p to p + 3, the RTP and RTCP ports of both streams. The sockets are held together
    // until the check is done, and the address left at zero binds on every local interface.
    for (int k = 0; k < 4 && all_free; ++k) {
      held[k] = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in b{};
      b.sin_family = AF_INET;
      b.sin_port = htons(static_cast<uint16_t>(p + k));
      all_free = held[k] >= 0 && bind(held[k], reinterpret_cast<sockaddr*>(&b), sizeof(b)) == 0;
    }
    // The ports have to be released before SETUP, because the client binds them itself.
    for (int fdk : held)
      if (fdk >= 0) close(fdk);
    if (all_free) port = p;
  }
  ASSERT_NE(port, 0);
  RTSPHeaderListHandle l = RTSPCreateHeaderList();
  std::string t = "RTP/AVP/UDP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1);
  ASSERT_EQ(RTSPAddHeaderToList(l, "Transport", t.c_str(), 0), 0);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 1, l, nullptr, nullptr), 0);
  // The counter holds the caller's port itself, not the next free one. The following SETUP adds
  // two and arrives at port + 2.
  EXPECT_EQ(rtspc_port_counter(), port);
  EXPECT_EQ(rtspc_stream(c.rec(), 1)->client_rtp_port, port);
  EXPECT_EQ(rtspc_stream(c.rec(), 1)->server_rtp_port, 5000);  // a single port is the RTP port
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 2, 0, nullptr, nullptr), 0);
  EXPECT_EQ(rtspc_stream(c.rec(), 2)->client_rtp_port, port + 2);
  std::vector<Request> q = s.requests();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[1].url, base + "/video");
  // The caller's Transport text is sent as it was given, and the check below it shows that no
  // default Transport is added.
  EXPECT_EQ(q[1].header("Transport"), t);
  EXPECT_EQ(q[1].text.find("Transport"), q[1].text.rfind("Transport"));
  RTSPDestroyHeaderList(l);
}

// From 59998 the next step would be 60000, which is past the end of the range, so the search
// starts again at 2000. Ports that are taken get skipped, hence the check on a range and not on
// one number.
TEST(RtspClient, PortCounterWrapsAfter59999) {
  ScriptServer s;
  s.add(ScriptServer::ok("", two_stream_sdp()));
  s.add(setup_reply("RTP/AVP;unicast"));
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  rtspc_set_port_counter(59998);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), 0);
  int port = rtspc_stream(c.rec(), 1)->client_rtp_port;
  // 2000, unless another test holds it.
  EXPECT_GE(port, 2000);
  // A value below the start of 59998 shows that the counter wrapped and did not just go on.
  EXPECT_LT(port, 59998);
  // RTP ports stay even after the wrap, leaving the odd port above for RTCP.
  EXPECT_EQ(port % 2, 0);
}

// One TCP connection carries both answers and media. The test checks that frames are sorted by
// channel, that an answer between frames is found, and that play can be resumed after a pause.
TEST(RtspClient, InterleavedMediaResponsesAndPause) {
  ScriptServer s;
  script_to_play(s, two_stream_sdp(), true);
  // While playing the answers come between media frames.
  s.add([](const Request& q) {
    // Sent as one block: an RTCP frame, the PAUSE answer, then a video frame. The client has to
    // find the end of each part by itself, since the socket gives no boundaries.
    return interleaved(1, std::vector<uint8_t>(40, 0x81)) + "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(q.cseq()) +
           "\r\nSession: " + kSession + "\r\n\r\n" + interleaved(0, rtp_packet(5, 900, 96, true, {0x41, 9}));
  });
  s.add(ScriptServer::ok("Session: " + std::string(kSession) + "\r\n"));  // PLAY (resume)
  s.add(ScriptServer::ok("Session: " + std::string(kSession) + "\r\n"));  // TEARDOWN
  s.start();
  Client c;
  // The 1 after the stream name selects interleaved TCP; 0 selects UDP.
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 1, 0), 0);
  ASSERT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 2, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendPlayRequest(c.h, 0, 0, nullptr, nullptr), 0);
  // The receive thread starts with PLAY. From then on it reads the socket and has to pass answers
  // on to the calls that wait for them.
  ASSERT_TRUE(c.rec()->interleaved_started);
  // Frames: video on 0, RTCP on 1 (dropped), audio on 2, a frame on an
  // unknown channel, and garbage that is not a frame.
  ASSERT_EQ(s.raw(interleaved(0, rtp_packet(1, 0, 96, true, {0x65, 1})) +
                  interleaved(1, std::vector<uint8_t>(28, 0x80)) + interleaved(2, rtp_packet(1, 0, 8, true, {0xd5})) +
                  interleaved(7, std::vector<uint8_t>(10, 1)) + interleaved(0, rtp_packet(2, 0, 96, true, {0x65, 2}))),
            0);
  RTPStreamData* p = nullptr;
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 100), 0);
  EXPECT_EQ(p->header->sequence_number, 1);
  RTPClientFreeRTPStreamData(c.h, p, 100);
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 200), 0);
  EXPECT_EQ(p->payload[0], 0xd5);
  RTPClientFreeRTPStreamData(c.h, p, 200);
  // Sequence number 2 directly after 1 shows that the RTCP frame and the frame on channel 7 were
  // not stored in the video queue and that the reader did not lose its place.
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 100), 0);
  EXPECT_EQ(p->header->sequence_number, 2);
  RTPClientFreeRTPStreamData(c.h, p, 100);

  // PAUSE: the answer sits between frames; the frame after it is stored.
  ASSERT_EQ(RTSPClientSendPauseRequest(c.h, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_PAUSE_STATE);
  // Paused: frames are read and dropped, and the answers to PLAY and
  // TEARDOWN are still read.
  ASSERT_TRUE(wait_for([&] { return RTPClientGetNbOfPktInBuffer(c.h, 100) >= 0; }));
  ASSERT_EQ(RTSPClientSendPlayRequest(c.h, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_PLAY_STATE);
  pthread_t first = c.rec()->interleaved_thread;
  EXPECT_TRUE(pthread_equal(first, c.rec()->interleaved_thread));
  ASSERT_EQ(RTSPClientSendTeardownRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_FALSE(c.rec()->interleaved_started);
  std::vector<Request> q = s.requests();
  // Five requests up to the first PLAY, then PAUSE, PLAY and TEARDOWN.
  ASSERT_EQ(q.size(), 8u);
  EXPECT_EQ(q[2].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_EQ(q[3].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3");
}

// Whether a call may read the socket itself must depend on the receive thread, not on the state.
// After OPTIONS the state is 1 although the thread still runs; a call that read the socket then
// would take media bytes for its answer or compete with the thread.
TEST(RtspClient, InterleavedAnswersStayWithTheReceiveThreadAfterOptions) {
  ScriptServer s;
  script_to_play(s, two_stream_sdp(), true);
  s.add(ScriptServer::ok());    // OPTIONS while playing: the state goes back to 1
  s.add([](const Request& q) {  // the next answer sits behind a media frame
    return interleaved(0, rtp_packet(9, 0, 96, true, {0x65})) + "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(q.cseq()) +
           "\r\n\r\n";
  });
  s.start();
  Client c;
  // Sends the five requests of the script in one call, so the next answer used is the one for
  // OPTIONS.
  ASSERT_EQ(RTSPClientConnectAndPlay(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 1, 0, 0, 0, 0, 0,
                                     nullptr, nullptr),
            0);
  ASSERT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_OPTIONS_SENT_STATE);
  ASSERT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
  RTPStreamData* p = nullptr;
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 100), 0);
  // The frame in front of the answer was stored, so media still flows although the state is no
  // longer the playing one.
  EXPECT_EQ(p->header->sequence_number, 9);
  RTPClientFreeRTPStreamData(c.h, p, 100);
}

// OPTIONS while playing moves the state back to where DESCRIBE is allowed,
// but the receive threads still run on the streams of the first description:
// a second DESCRIBE is refused and the streams go on unharmed.
TEST(RtspClient, DescribeWhileTheStreamsReceiveIsRefused) {
  for (int proto : {0, 1}) {
    SCOPED_TRACE(proto ? "interleaved" : "udp");
    ScriptServer s;
    script_to_play(s, two_stream_sdp(), proto == 1);
    s.add(ScriptServer::ok());                                                       // OPTIONS while playing
    // With an answer ready, a DESCRIBE sent by mistake would succeed and show up in the checks,
    // where without one it would wait for the timeout.
    s.add(ScriptServer::ok("Content-Type: application/sdp\r\n", two_stream_sdp()));  // a DESCRIBE, if sent
    s.start();
    Client c;
    ASSERT_EQ(RTSPClientConnectAndPlay(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", proto, 0, 0, 0, 0, 0,
                                       nullptr, nullptr),
              0);
    ASSERT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
    EXPECT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), -85);
    // Five requests from the script plus one OPTIONS.
    EXPECT_EQ(s.request_count(), 6u);  // nothing sent for the refused DESCRIBE
    // The refused call must leave the first description in place, as the threads still use its
    // streams.
    EXPECT_EQ(RTSPClientGetStreamCount(c.h), 2);
    // The streams still take media.
    std::vector<uint8_t> pkt = rtp_packet(7, 0, 96, true, {0x65, 7});
    if (proto == 0)
      ASSERT_EQ(udp_send(rtspc_stream(c.rec(), 1)->client_rtp_port, pkt), 0);
    else
      ASSERT_EQ(s.raw(interleaved(0, pkt)), 0);
    RTPStreamData* p = nullptr;
    ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 100), 0);
    EXPECT_EQ(p->header->sequence_number, 7);
    RTPClientFreeRTPStreamData(c.h, p, 100);
  }
}

// A description set up but never played is replaced by a new DESCRIBE: the
// old streams' sockets are closed with them.
TEST(RtspClient, SecondDescribeBeforePlayClosesTheOldSockets) {
  ScriptServer s;
  s.add(ScriptServer::ok("Content-Type: application/sdp\r\n", two_stream_sdp()));
  s.add(setup_reply("RTP/AVP;unicast;client_port=2002-2003;server_port=6970-6971"));
  s.add(ScriptServer::ok());  // OPTIONS
  s.add(ScriptServer::ok("Content-Type: application/sdp\r\n", two_stream_sdp()));
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), 0);
  // Read before the second DESCRIBE, which replaces the stream records.
  uint16_t port = rtspc_stream(c.rec(), 1)->client_rtp_port;
  ASSERT_NE(port, 0);
  // A DESCRIBE directly after DESCRIBE gives -85, so OPTIONS is used to bring the state back to
  // where it is allowed. There was no PLAY, hence no receive thread stands in the way.
  ASSERT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(RTSPClientGetStreamCount(c.h), 2);
  // The new stream 1 has no socket until its own SETUP.
  EXPECT_EQ(rtspc_stream(c.rec(), 1)->udp_sock.load(), -1);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // The bind sets no address reuse, so it fails if the old socket is still open. This catches a
  // leak that the -1 above would not show, as that value belongs to the new record.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << "port " << port << " still taken";
  close(fd);
}

// Sends broken packets with sequence numbers below 7, then a good one with 7. If one of them were
// stored, it would be read first and its number would show which check let it through.
TEST(RtspClient, MalformedMediaFromTheServerIsDropped) {
  ScriptServer s;
  script_to_play(s, two_stream_sdp(), true);
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnectAndPlay(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 1, 0, 0, 0, 0, 0,
                                     nullptr, nullptr),
            0);
  // Set while the receive thread is running, so the new limit has to reach it without a restart.
  ASSERT_EQ(RTSPClientSetMTUSize(c.h, 200), 0);
  std::vector<uint8_t> v1 = rtp_packet(1, 0, 96, true, {1});
  // The top two bits of the first byte hold the RTP version: 0x40 is version 1, where a valid
  // packet has 0x80 for version 2.
  v1[0] = 0x40;
  std::vector<uint8_t> csrc = rtp_packet(2, 0, 96, true, {1, 2});
  // The low four bits announce 15 CSRC entries, which is 60 bytes, but just 2 bytes follow the
  // 12-byte header.
  csrc[0] = 0x8f;
  std::vector<uint8_t> ext = rtp_packet(3, 0, 96, true, {0, 0, 0, 50});
  // Sets the extension bit. The payload is then read as an extension header with a length of 50
  // words, or 200 bytes, of which none are present.
  ext[0] = 0x90;
  std::vector<uint8_t> pad = rtp_packet(4, 0, 96, true, {1, 250});
  // Sets the padding bit, so the last byte counts as the padding length: 250 in a packet of 14
  // bytes.
  pad[0] = 0xa0;
  // The first frame ends inside the 12-byte RTP header and the empty one has no header at all.
  // After the letters JUNK the reader has to search for the next frame start, or the good packet
  // would be lost.
  std::string bytes = interleaved(0, {0x80, 0x60, 0, 1}) + interleaved(0, v1) + interleaved(0, csrc) +
                      interleaved(0, ext) + interleaved(0, pad) + interleaved(0, {}) +
                      interleaved(0, rtp_packet(5, 0, 33, true, {1})) +  // payload type not accepted
                      interleaved(0, rtp_packet(6, 0, 96, true, std::vector<uint8_t>(500, 7))) +  // above the MTU
                      "JUNK" + interleaved(0, rtp_packet(7, 0, 96, true, {0x65, 7}));
  ASSERT_EQ(s.raw(bytes), 0);
  RTPStreamData* p = nullptr;
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 100), 0);
  EXPECT_EQ(p->header->sequence_number, 7);
  EXPECT_EQ(p->payload_length, 2);
  RTPClientFreeRTPStreamData(c.h, p, 100);
  // The good packet was the single one stored; nothing arrived behind it either.
  EXPECT_EQ(RTPClientGetNbOfPktInBuffer(c.h, 100), 0);
}

// The same limit as in the interleaved case, here set before the UDP sockets exist.
TEST(RtspClient, DatagramsAboveTheMtuAreDropped) {
  ScriptServer s;
  script_to_play(s, two_stream_sdp(), false);
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  ASSERT_EQ(RTSPClientSetMTUSize(c.h, 200), 0);
  ASSERT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 2, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendPlayRequest(c.h, 0, 0, nullptr, nullptr), 0);
  int port = rtspc_stream(c.rec(), 1)->client_rtp_port;
  // 1012 bytes with the header, against a limit of 200. It is sent first, so if it were kept it
  // would be read before packet 2.
  ASSERT_EQ(udp_send(port, rtp_packet(1, 0, 96, true, std::vector<uint8_t>(1000, 1))), 0);
  ASSERT_EQ(udp_send(port, rtp_packet(2, 0, 96, true, {0x65, 2})), 0);
  RTPStreamData* p = nullptr;
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 100), 0);
  EXPECT_EQ(p->header->sequence_number, 2);
  RTPClientFreeRTPStreamData(c.h, p, 100);
}

// Runs inside a private network namespace (see CMakeLists.txt): the group
// is joined and its datagrams are received. Started outside one, the test
// runs itself again inside a namespace of its own, made the same way.
TEST(RtspClientMulticast, SetupJoinsTheGroup) {
  // Without the variable this process is the outer one: it starts itself again inside a namespace
  // and takes over the result. The inner run has the variable set, which keeps it from starting
  // another.
  if (!std::getenv("RTSPC_NETNS")) {
    // A trial run of unshare tells a host without such namespaces apart from a test that fails
    // inside one.
    if (std::system("unshare -rn true 2>/dev/null") != 0) PEER_MISSING("no private network namespace (unshare -rn)");
    char self[4096] = {};
    // readlink does not write a terminating zero. Reading one byte less than the zeroed buffer
    // holds leaves one in place.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    // -r maps the user to root, so that ip may configure the new network, and -n gives it an empty
    // one. There the loopback device is down and needs the multicast flag and a route before a
    // group can be joined or reached. The path after the script becomes $0, and exec makes the
    // test's exit code that of the shell.
    std::string cmd =
        "unshare -rn sh -c 'ip link set lo up && ip link set lo multicast on && "
        "ip route add 224.0.0.0/4 dev lo && RTSPC_NETNS=1 exec \"$0\" "
        "--gtest_filter=RtspClientMulticast.SetupJoinsTheGroup' '" +
        std::string(self) + "'";
    // The inner run exits with 0 when its test passes, so a failure there fails this test too.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return;
  }
  ScriptServer s;
  int port = 0;
  {
    // Binding to port 0 lets the kernel pick a free port. Clearing the lowest bit makes it even
    // for RTP, for example 40001 becomes 40000, and closing the socket frees it for the client.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port) & ~1;
    close(fd);
  }
  s.add(ScriptServer::ok("", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"));
  // The client has to take the group and port from this answer in place of the unicast ports it
  // would otherwise receive on.
  s.add(setup_reply("RTP/AVP;multicast;destination=239.7.7.7;port=" + std::to_string(port) + "-" +
                    std::to_string(port + 1) + ";ttl=1"));
  s.add(ScriptServer::ok("Session: " + std::string(kSession) + "\r\n"));
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), 0);
  EXPECT_STREQ(c.rec()->mcast_group, "239.7.7.7");
  EXPECT_EQ(c.rec()->mcast_port, port);
  ASSERT_EQ(RTSPClientSendPlayRequest(c.h, 0, 0, nullptr, nullptr), 0);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in g{};
  g.sin_family = AF_INET;
  g.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "239.7.7.7", &g.sin_addr);
  std::vector<uint8_t> pkt = rtp_packet(1, 0, 8, true, {0xd5, 0xd5, 0xd5});
  ASSERT_EQ(sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&g), sizeof(g)),
            static_cast<ssize_t>(pkt.size()));
  close(fd);
  RTPStreamData* p = nullptr;
  // Audio is stream 1 here, the single stream, yet it is read from queue 200. The queue follows
  // the kind of media and not the stream number.
  ASSERT_EQ(RTPClientGetRTPStreamData(c.h, &p, 200), 0);
  EXPECT_EQ(p->payload_length, 3);
  RTPClientFreeRTPStreamData(c.h, p, 200);
}

// Walks through calls made in the wrong state or with wrong numbers. The codes tell the causes
// apart: -95 for no connection, -85 for a state that does not allow the method, -99 for a bad
// argument. The refused requests use up no scripted answer.
TEST(RtspClient, StateRules) {
  ScriptServer s;
  script_to_play(s, two_stream_sdp(), false);
  s.add(ScriptServer::ok());  // OPTIONS while playing
  s.start();
  Client c;
  EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), -95);
  EXPECT_EQ(RTSPClientGetStreamCount(c.h), -95);
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  // A connected handle cannot be connected again.
  EXPECT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), -99);
  EXPECT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), -85);
  EXPECT_EQ(RTSPClientSendPlayRequest(c.h, 0, 0, nullptr, nullptr), -85);
  EXPECT_EQ(RTSPClientSendPauseRequest(c.h, 0, 0, nullptr, nullptr), -85);
  EXPECT_EQ(RTSPClientSendTeardownRequest(c.h, 0, nullptr, nullptr), -85);
  ASSERT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), -85);
  // The description has two streams, so 3 is above the range and 0 is below it.
  EXPECT_EQ(RTSPClientSendSetupRequest(c.h, 3, 0, nullptr, nullptr), -99);
  EXPECT_EQ(RTSPClientSendSetupRequest(c.h, 0, 0, nullptr, nullptr), -99);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 2, 0, nullptr, nullptr), 0);
  EXPECT_EQ(RTSPClientSendPlayRequest(c.h, 3, 0, nullptr, nullptr), -99);
  ASSERT_EQ(RTSPClientSendPlayRequest(c.h, 0, 0, nullptr, nullptr), 0);
  // OPTIONS answered while playing moves the state; PAUSE and TEARDOWN are
  // then refused.
  ASSERT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_OPTIONS_SENT_STATE);
  EXPECT_EQ(RTSPClientSendPauseRequest(c.h, 0, 0, nullptr, nullptr), -85);
  EXPECT_EQ(RTSPClientSendTeardownRequest(c.h, 0, nullptr, nullptr), -85);
  // A zero handle counts as a bad argument, while a handle that is not zero but unknown gets a
  // code of its own.
  EXPECT_EQ(RTSPClientDestroy(0), -99);
  EXPECT_EQ(RTSPClientDestroy(0x4242), -73);
}

// The size argument goes both ways: it gives the room in the buffer on entry and the length of the
// answer on return, also when the buffer is too small.
TEST(RtspClient, ResponseBufferCheck) {
  ScriptServer s;
  std::string reply = "RTSP/1.0 200 OK\r\nCSeq: $CSEQ\r\n\r\n";
  s.add(reply);
  s.add(reply);
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  char buf[128] = {};
  // The text has 32 characters, and 28 once "$CSEQ" has become "1", so the size passed is 27.
  int size = static_cast<int>(reply.size()) - 5 + 1 - 1;  // "$CSEQ" becomes "1": one byte too small
  EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, 0, buf, &size), -86);
  // The call reports the 28 bytes it needs, which lets a caller retry with enough room.
  EXPECT_EQ(size, static_cast<int>(reply.size()) - 4);
  EXPECT_EQ(c.rec()->state.load(), CLIENT_OPTIONS_SENT_STATE);  // checked after the state change
  size = sizeof(buf);
  EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, 0, buf, &size), 0);
  // The request that failed on the buffer still used CSeq 1, so this one has 2.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
}

// The client has to go on reading until Content-Length bytes have arrived, however TCP splits
// them.
TEST(RtspClient, DescribeReadsABodySplitOverSeveralSegments) {
  ScriptServer s;
  std::string sdp = two_stream_sdp();
  s.add([&s, sdp](const Request& q) {
    std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(q.cseq()) +
                       "\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n";
    // Sends the answer in three parts from its own thread: the head with the first 20 bytes of the
    // body, then 100 bytes, then the rest. The pauses keep the parts from arriving as one.
    std::thread([&s, head, sdp] {
      s.raw(head + sdp.substr(0, 20));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s.raw(sdp.substr(20, 100));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s.raw(sdp.substr(120));
    }).detach();
    return std::string();
  });
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  ASSERT_EQ(RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(RTSPClientGetStreamCount(c.h), 2);
  // The full length was kept, not just what came with the head.
  EXPECT_EQ(c.rec()->sdp_length, static_cast<int>(sdp.size()));
}

// Malformed or refusing answers: each request gets one scripted answer.
struct BadAnswer {
  // One row of the table. The method also decides which good answers come first, so that the
  // client reaches the request under test; the text in what names the row in failure messages.
  const char* what;
  int method;  // 0 OPTIONS, 1 DESCRIBE, 2 SETUP 1, 3 PLAY
  std::string answer;
  int expected;
  int state_after;  // -1: not checked
};

std::string many_headers() {
  std::string t = "RTSP/1.0 200 OK\r\nCSeq: $CSEQ\r\n";
  // With CSeq this makes 41 headers, above the limit of 32.
  for (int i = 0; i < 40; ++i) t += "X-H" + std::to_string(i) + ": v\r\n";
  return t + "\r\n";
}

const std::vector<BadAnswer>& bad_answers() {
  // A head that cannot be parsed gives -90 and leaves the state at 0, while 3xx, 4xx and 5xx give
  // -87, -88 and -89. Code 201 returns 0 but does not move the state either. For DESCRIBE and
  // SETUP most failures come after the head was accepted, so the state has already moved to 2 or
  // 3. A new row also needs a larger Range in the instantiation below.
  static const std::vector<BadAnswer> v = {
      {"no reason phrase", 0, "RTSP/1.0 200\r\nCSeq: $CSEQ\r\n\r\n", -90, 0},
      {"status not a number", 0, "RTSP/1.0 abc OK\r\nCSeq: $CSEQ\r\n\r\n", -90, 0},
      {"version too long", 0, "RTSPXXXXXXX/1.0 200 OK\r\nCSeq: $CSEQ\r\n\r\n", -90, 0},
      {"CSeq not a number", 0, "RTSP/1.0 200 OK\r\nCSeq: x\r\n\r\n", -90, 0},
      {"more than 32 headers", 0, many_headers(), -90, 0},
      {"server error", 0, "RTSP/1.0 503 Service Unavailable\r\nCSeq: $CSEQ\r\n\r\n", -89, 0},
      {"client error", 0, "RTSP/1.0 404 Not Found\r\nCSeq: $CSEQ\r\n\r\n", -88, 0},
      {"redirect", 0, "RTSP/1.0 301 Moved\r\nCSeq: $CSEQ\r\n\r\n", -87, 0},
      {"other success", 0, "RTSP/1.0 201 Created\r\nCSeq: $CSEQ\r\n\r\n", 0, 0},
      {"empty line only", 0, "\r\n\r\n", -90, 0},
      {"content length zero", 1, "RTSP/1.0 200 OK\r\nCSeq: $CSEQ\r\nContent-Length: 0\r\n\r\n", -74, 2},
      {"content length too large", 1, "RTSP/1.0 200 OK\r\nCSeq: $CSEQ\r\nContent-Length: 99999\r\n\r\nv=0\r\n", -90, 0},
      {"no description", 1, ScriptServer::ok("", "hello"), -90, 2},
      {"bad description", 1, ScriptServer::ok("", "v=0\r\nc=IN IP6 ::1\r\n"), -90, 2},
      {"session id too long", 2, setup_reply("RTP/AVP;unicast", std::string(40, 'S')), -90, 3},
      {"server port zero", 2, setup_reply("RTP/AVP;unicast;server_port=0-0"), -74, 3},
      {"multicast without port", 2, setup_reply("RTP/AVP;multicast;destination=239.1.1.1"), -72, 3},
      {"multicast address too long", 2,
       setup_reply("RTP/AVP;multicast;destination=" + std::string(40, '1') + ";port=5000-5001"), -90, 3},
      {"multicast address null", 2, setup_reply("RTP/AVP;multicast;destination"), -72, 3},
      {"session differs", 3, ScriptServer::ok("Session: other\r\n"), -84, 3},
  };
  return v;
}

class RtspBadAnswer : public ::testing::TestWithParam<size_t> {};

TEST_P(RtspBadAnswer, GivesTheCode) {
  // The parameter is an index into the table, which is built on first use.
  const BadAnswer& b = bad_answers()[GetParam()];
  ScriptServer s;
  // SETUP and PLAY rows need a valid description first, with one audio stream that becomes stream
  // 1.
  if (b.method >= 2)
    s.add(ScriptServer::ok("", "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\nm=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"));
  // Carries the default session id, which is what makes "other" in the PLAY row a mismatch.
  if (b.method >= 3) s.add(setup_reply("RTP/AVP;unicast;server_port=7000-7001"));
  s.add(b.answer);
  s.start();
  Client c;
  ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
  int rc = 0;
  if (b.method == 0) rc = RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr);
  // Rows for later methods need DESCRIBE as a step on the way, so its result is kept just for the
  // DESCRIBE rows.
  if (b.method >= 1) {
    int r = RTSPClientSendDescribeRequest(c.h, 0, nullptr, nullptr);
    if (b.method == 1) rc = r;
  }
  if (b.method == 2) rc = RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr);
  if (b.method == 3) {
    ASSERT_EQ(RTSPClientSendSetupRequest(c.h, 1, 0, nullptr, nullptr), 0);
    rc = RTSPClientSendPlayRequest(c.h, 0, 0, nullptr, nullptr);
  }
  EXPECT_EQ(rc, b.expected) << b.what;
  if (b.state_after >= 0) {
    EXPECT_EQ(c.rec()->state.load(), b.state_after) << b.what;
  }
  if (b.method == 1 && b.expected != 0) {
    // A failed DESCRIBE must leave no half-built streams behind, even where the state has moved
    // on.
    EXPECT_EQ(c.rec()->streams, nullptr) << b.what;
    EXPECT_EQ(c.rec()->stream_count, 0) << b.what;
  }
  if (b.method == 2 && b.expected != 0) {
    // The client port is bound for the request, so a failed SETUP has to close that socket again.
    EXPECT_EQ(rtspc_stream(c.rec(), 1)->udp_sock.load(), -1) << b.what;
  }
}

// The end of the range is not included, so this covers rows 0 to 19. It has to equal the number of
// rows: a smaller value leaves rows out without notice, and a larger one reads past the table.
INSTANTIATE_TEST_SUITE_P(Table, RtspBadAnswer, ::testing::Range<size_t>(0, 20));

// Three ways to get no answer: silence and an unfinished head both run into the timeout with -92,
// while a closed connection is reported as -91.
TEST(RtspClient, SilentAndClosingServers) {
  // The timeout takes no handle and so applies to every client in the process. It is shortened
  // here to keep the waits brief and set to 25000 at the end for the tests that follow.
  RTSPClientSetResponseTimeoutMs(300);
  {
    ScriptServer s;
    s.add(std::string());  // never answers
    s.start();
    Client c;
    ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
    EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), -92);
    // The counter moved for the unanswered request.
    EXPECT_EQ(c.rec()->cseq, 1);
  }
  {
    ScriptServer s;
    // The blank line that ends the head is left out.
    s.add(ScriptServer::Reply([](const Request&) { return std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"); }));
    s.start();
    Client c;
    ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
    // An unterminated head never completes.
    EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), -92);
  }
  {
    ScriptServer s;
    s.start();
    Client c;
    ASSERT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0), 0);
    // Without this wait the server could stop before it has taken the connection, and the test
    // would not show the close of an established one.
    ASSERT_TRUE(wait_for([&] { return s.connected(); }));
    s.stop();
    EXPECT_EQ(RTSPClientSendOptionsRequest(c.h, 0, nullptr, nullptr), -91);
  }
  RTSPClientSetResponseTimeoutMs(25000);
}

// Arguments are checked before any connection is tried and give -99; an address that cannot be
// used or reached gives -81. A failed attempt leaves the handle usable, as the same client goes
// through the calls one after another.
TEST(RtspClient, ConnectChecks) {
  Client c;
  EXPECT_EQ(RTSPClientConnect(c.h, nullptr, 554, "test", 0, 0), -99);
  EXPECT_EQ(RTSPClientConnect(c.h, "127.0.0.1", 0, "test", 0, 0), -99);
  EXPECT_EQ(RTSPClientConnect(c.h, "127.0.0.1", 554, nullptr, 0, 0), -99);
  EXPECT_EQ(RTSPClientConnect(c.h, "127.0.0.1", 554, "test", 2, 0), -99);
  // At 32 characters this text is refused for its length with -99. The shorter host name below
  // passes that check and fails later with -81.
  EXPECT_EQ(RTSPClientConnect(c.h, "127.000.000.000.000.000.000.0001", 554, "test", 0, 0), -99);
  EXPECT_EQ(RTSPClientConnect(c.h, "127.0.0.1", 554, std::string(64, 's').c_str(), 0, 0), -99);
  // An unknown handle gives -99 here, where RTSPClientDestroy answers -73.
  EXPECT_EQ(RTSPClientConnect(0x777, "127.0.0.1", 554, "test", 0, 0), -99);
  EXPECT_EQ(RTSPClientConnect(c.h, "camera.example", 554, "test", 0, 0), -81);  // numbers only
  RTSPClientHandle bare = RTSPClientCreate();
  EXPECT_EQ(RTSPClientConnect(bare, "127.0.0.1", 554, "test", 0, 0), -99);  // no buffer sizes
  EXPECT_EQ(RTSPClientDestroy(bare), 0);
  ScriptServer s;  // bound, then closed: nobody listens
  // Read before stop(), while the server still holds the port.
  int port = s.port();
  s.stop();
  EXPECT_EQ(RTSPClientConnect(c.h, "127.0.0.1", static_cast<uint16_t>(port), "test", 0, 0), -81);
  // The combined call reports a failed connect as -95 and not with the -81 that RTSPClientConnect
  // returns. A wrong transport number still gives -99.
  EXPECT_EQ(RTSPClientConnectAndPlay(c.h, "127.0.0.1", static_cast<uint16_t>(port), "test", 0, 0, 0, 0, 0, 0, nullptr,
                                     nullptr),
            -95);
  EXPECT_EQ(RTSPClientConnectAndPlay(c.h, "127.0.0.1", 554, "test", 3, 0, 0, 0, 0, 0, nullptr, nullptr), -99);
  // 100 is below the accepted range; other tests use 200 without an error.
  EXPECT_EQ(RTSPClientSetMTUSize(c.h, 100), -99);
  EXPECT_EQ(RTSPClientSetMTUSize(c.h, 1500), 0);
}

// The combined call has its own code for a refused DESCRIBE, -93, where the single call would
// return -88 for the 404.
TEST(RtspClient, ConnectAndPlayStopsAtTheFirstFailure) {
  ScriptServer s;
  s.add(ScriptServer::ok());
  s.add("RTSP/1.0 404 Not Found\r\nCSeq: $CSEQ\r\n\r\n");
  s.start();
  Client c;
  int size = 4096;
  std::vector<char> buf(4096);
  EXPECT_EQ(RTSPClientConnectAndPlay(c.h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0, 0, 0, 0, 0,
                                     buf.data(), &size),
            -93);
  // OPTIONS and DESCRIBE were sent, and no SETUP followed the failure.
  EXPECT_EQ(s.request_count(), 2u);
}

}  // namespace
