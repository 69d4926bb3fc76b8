// RTP send core and payload formats, seen by real sockets: UDP receivers and
// interleaved TCP receivers on loopback.
#include <sys/mman.h>

#include <random>

#include "rtpwriter.h"
#include "rtsp_fixture.h"
#include "streamer.h"

using namespace rtsptest;

namespace {

// Builds a unit in the sender's input form: a 4-byte big-endian length, then the header byte and a
// filler body. For total = 3000 the vector holds 3004 bytes and starts 00 00 0B B8. The body value
// depends on the position (i * 7 + seed), so a fragment that is lost, repeated or shifted shows up
// in a comparison. total must be at least 1, or v[4] lies past the end.
std::vector<uint8_t> nal_unit(uint8_t header, size_t total, uint8_t seed = 1) {
  std::vector<uint8_t> v(4 + total);
  v[0] = uint8_t(total >> 24);
  v[1] = uint8_t(total >> 16);
  v[2] = uint8_t(total >> 8);
  v[3] = uint8_t(total);
  v[4] = header;
  for (size_t i = 5; i < v.size(); ++i) v[i] = uint8_t(i * 7 + seed);
  return v;
}

// Sends from plain memory: the two zeros and the null base are the places where the mapping tests
// pass 1, the file descriptor and the mapping's address.
int send_nal(RtspServerSession* s, const std::vector<uint8_t>& v, uint64_t cts) {
  return RTPServerSendH264(s, v.data(), int(v.size()), cts, 0, 0, nullptr, nullptr);
}

struct Rtp {
  bool marker;
  int pt;
  uint16_t seq;
  uint32_t ts, ssrc;
  std::vector<uint8_t> payload;
};

// Splits a datagram or an interleaved frame at the fixed 12-byte RTP header. It uses EXPECT
// because ASSERT can't return from a function with a result, so a short packet is reported and
// comes back zeroed, with an empty payload.
Rtp parse(const std::vector<uint8_t>& d) {
  Rtp r{};
  EXPECT_GE(d.size(), 12u);
  if (d.size() < 12) return r;
  // 0x80 is version 2 with no padding, no extension and no CSRC entries. That is what allows the
  // payload to be taken from byte 12 without looking further.
  EXPECT_EQ(d[0], 0x80);
  r.marker = d[1] & 0x80;
  r.pt = d[1] & 0x7f;
  r.seq = be16(&d[2]);
  r.ts = be32(&d[4]);
  r.ssrc = be32(&d[8]);
  r.payload.assign(d.begin() + 12, d.end());
  return r;
}

// Collects a whole burst. The first packet may take first_wait seconds, after that a silence of
// 0.2 seconds ends it. An empty result from recv_rtp is the stop sign, so a test that expects
// nothing passes a short first_wait to avoid the full two seconds.
std::vector<Rtp> drain_udp(UdpPair& p, double first_wait = 2) {
  std::vector<Rtp> out;
  std::vector<uint8_t> d = p.recv_rtp(first_wait);
  while (!d.empty()) {
    out.push_back(parse(d));
    d = p.recv_rtp(0.2);
  }
  return out;
}

// The interleaved counterpart of drain_udp, with the same two waits. A frame on another channel
// fails the expectation but is still parsed and counted, so it also disturbs the packet count in
// the caller.
std::vector<Rtp> drain_tcp(RtspClient& c, int channel, double first_wait = 2) {
  std::vector<Rtp> out;
  Frame f;
  double wait = first_wait;
  while (c.read_frame(&f, wait)) {
    wait = 0.2;
    EXPECT_EQ(f.channel, channel);
    out.push_back(parse(f.data));
  }
  return out;
}

// The unit's header byte moves into the FU-A bytes, so 2999 bytes are left to split. With an MTU
// of 1472, less 12 for RTP and 2 for FU-A, a fragment carries 1458: 1458 + 1458 + 83 = 2999.
TEST_F(LiveServerTest, FuAFragmentsSizedForTheMtu) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient c(port_);
  UdpPair pair;
  uint32_t ssrc = 0;
  ASSERT_TRUE(play_udp(c, url(), "video", pair, nullptr, &ssrc));
  // The send must not start before the session counts the receiver as playing, otherwise the first
  // fragments could go out with nobody to get them.
  ASSERT_TRUE(wait_playing(s, 1));
  std::vector<uint8_t> idr = nal_unit(0x65, 3000);
  // The time is wider than 32 bits on purpose. RTP carries only the low half, so 0x123456789 must
  // arrive as 0x23456789 in each fragment.
  ASSERT_EQ(send_nal(s, idr, 0x123456789ULL), 0);
  std::vector<Rtp> p = drain_udp(pair);
  ASSERT_EQ(p.size(), 3u);
  const size_t sizes[3] = {1458, 1458, 83};
  // Starts with the header byte that FU-A doesn't repeat as such. The loop appends what follows
  // the two FU-A bytes, and the result must equal the unit without its length prefix.
  std::vector<uint8_t> rebuilt = {0x65};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].pt, 99);
    EXPECT_EQ(p[i].seq, i + 1);
    EXPECT_EQ(p[i].ts, 0x23456789u);
    EXPECT_EQ(p[i].ssrc, ssrc);
    EXPECT_EQ(p[i].marker, i == 2);
    ASSERT_EQ(p[i].payload.size(), 2 + sizes[i]);
    EXPECT_EQ(p[i].payload[0], 0x7c);  // NRI of the unit, type 28
    // Start bit, end bit and the unit's type 5: the three fragments carry 0x85, 0x05 and 0x45.
    EXPECT_EQ(p[i].payload[1], (i == 0 ? 0x80 : 0) | (i == 2 ? 0x40 : 0) | 5);
    rebuilt.insert(rebuilt.end(), p[i].payload.begin() + 2, p[i].payload.end());
  }
  EXPECT_EQ(rebuilt, std::vector<uint8_t>(idr.begin() + 4, idr.end()));

  // Units that fit go whole, with the marker; SEI is never sent.
  ASSERT_EQ(send_nal(s, nal_unit(0x06, 20), 1), 0);
  // The prefix here is 00 00 00 01 and not the unit's length. The SPS is still expected in full,
  // so the sender has to take the size from its length argument and merely skip the four bytes.
  std::vector<uint8_t> sps = {0, 0, 0, 1};
  sps.insert(sps.end(), kTestSps.begin(), kTestSps.end());
  ASSERT_EQ(send_nal(s, sps, 2), 0);
  p = drain_udp(pair);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].marker);
  // The fragments used 1 to 3. The SEI took no number, so a receiver sees no gap where it was left
  // out.
  EXPECT_EQ(p[0].seq, 4);
  EXPECT_EQ(p[0].payload, kTestSps);
  // Four bytes are a prefix with no header byte behind it, which has its own error code, apart
  // from the null arguments below.
  EXPECT_EQ(send_nal(s, {0, 0, 0, 0}, 3), RTSP_ERR_NAL_SHORT);
  EXPECT_EQ(RTPServerSendH264(nullptr, idr.data(), 10, 0, 0, 0, nullptr, nullptr), RTSP_ERR_INVALID);
  EXPECT_EQ(RTPServerSendH264(s, nullptr, 10, 0, 0, 0, nullptr, nullptr), RTSP_ERR_INVALID);
  // This session was made without an audio codec, so a G.711 send has no stream to go to and is
  // refused.
  EXPECT_EQ(RTPServerSendPCMA(s, idr.data(), 10, 0, 0, 0, nullptr, nullptr), RTSP_ERR_INVALID);
}

// With fragmentation off, a unit that doesn't fit a datagram is dropped with a log line while the
// call still returns 0. A caller can't tell the drop from the result.
TEST_F(LiveServerTest, SingleNalModeDropsUnitsAboveTheMtu) {
  int err = 0;
  RtspServerSession* s = RTSPServerCreateSession(server_, http_, "stream0", nullptr, 1, 1472, 8192, 0, 0, &err,
                                                 rtpWriterAdmitClient, nullptr, 0);
  sessions_.push_back(s);
  std::vector<uint8_t> cfg = test_param_buffer();
  ASSERT_EQ(RTSPServerAddStream(s, 100, RTSP_MEDIA_VIDEO, 90000, 0, int(cfg.size()), cfg.data(), 0), 0);
  RtspClient c(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(c, url(), "video", pair));
  ASSERT_TRUE(wait_playing(s, 1));
  // The capture has to start before the send, since the drop is visible only in the log and in the
  // missing packet.
  testing::internal::CaptureStderr();
  EXPECT_EQ(send_nal(s, nal_unit(0x65, 3000), 0), 0);
  std::string log = testing::internal::GetCapturedStderr();
  // The text is matched as it stands, spelling included, so rewording the message in the sender
  // breaks this test.
  EXPECT_NE(log.find("Nal Size Greater Than UDP MTU Size Ignor Frame. . ."), std::string::npos);
  EXPECT_TRUE(drain_udp(pair, 0.5).empty());
  EXPECT_EQ(send_nal(s, nal_unit(0x65, 1456), 0), 0);  // 1460 with its prefix fits MTU - 12
  EXPECT_EQ(drain_udp(pair).size(), 1u);
}

// Sequence numbers and SSRC belong to the receiver and not to the stream. The second one joins
// after the first packet, yet its numbers also start at 1.
TEST_F(LiveServerTest, ReceiversHaveTheirOwnSequenceAndSsrc) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient a(port_), b(port_);
  UdpPair pa, pb;
  uint32_t sa = 0, sb = 0;
  ASSERT_TRUE(play_udp(a, url(), "video", pa, nullptr, &sa));
  ASSERT_TRUE(wait_playing(s, 1));
  ASSERT_EQ(send_nal(s, nal_unit(0x41, 100), 1), 0);
  ASSERT_TRUE(play_udp(b, url(), "video", pb, nullptr, &sb));
  ASSERT_TRUE(wait_playing(s, 2));
  // Both receivers are playing now, so these four units reach both: a ends up with 1 + 4 = 5
  // packets, b with 4. They are plain slices and no key unit came before, so there is nothing to
  // replay to b.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(send_nal(s, nal_unit(0x41, 100), 2 + i), 0);
  // The packets for b wait in its socket buffer while a is drained, so draining one after the
  // other loses nothing at these small sizes.
  std::vector<Rtp> ra = drain_udp(pa), rb = drain_udp(pb);
  ASSERT_EQ(ra.size(), 5u);
  ASSERT_EQ(rb.size(), 4u);
  for (size_t i = 0; i < ra.size(); ++i) {
    EXPECT_EQ(ra[i].seq, i + 1);
    EXPECT_EQ(ra[i].ssrc, sa);
  }
  for (size_t i = 0; i < rb.size(); ++i) {
    EXPECT_EQ(rb[i].seq, i + 1);
    EXPECT_EQ(rb[i].ssrc, sb);
  }
  EXPECT_NE(sa, sb);
}

// A receiver that starts between two key units first gets the current one
// from its parameter sets on (with the units' own timestamps), then the live
// units; one that starts right before a key unit simply starts with it.
TEST_F(LiveServerTest, ALateReceiverStartsAtTheCurrentKeyUnit) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient a(port_), b(port_), c(port_);
  UdpPair pa, pb, pc;
  ASSERT_TRUE(play_udp(a, url(), "video", pa));
  ASSERT_TRUE(wait_playing(s, 1));
  ASSERT_EQ(send_nal(s, nal_unit(0x41, 100), 1), 0);           // before any key unit: no memory
  const uint8_t gop[] = {0x67, 0x68, 0x06, 0x65, 0x41, 0x41};  // SPS, PPS, SEI, IDR, two slices
  // The times run from 10 to 15 in the order of the array. The SEI has 12, which is why 12 is
  // missing from the expected timestamps below.
  for (size_t i = 0; i < sizeof gop; ++i) ASSERT_EQ(send_nal(s, nal_unit(gop[i], 100), 10 + i), 0);
  ASSERT_TRUE(play_udp(b, url(), "video", pb));
  ASSERT_TRUE(wait_playing(s, 2));
  // This send brings b its backlog: the five remembered units go out first and then the slice
  // itself.
  ASSERT_EQ(send_nal(s, nal_unit(0x41, 100), 20), 0);
  std::vector<Rtp> ra = drain_udp(pa), rb = drain_udp(pb);
  ASSERT_EQ(ra.size(), 7u);  // everything but the SEI
  ASSERT_EQ(rb.size(), 6u);  // SPS, PPS, IDR, two slices replayed, then the live slice
  const uint8_t want[] = {0x67, 0x68, 0x65, 0x41, 0x41, 0x41};
  const uint32_t ts[] = {10, 11, 13, 14, 15, 20};
  for (size_t i = 0; i < rb.size(); ++i) {
    // Replayed packets take numbers from the receiver's own count, so the replay is 1 to 5 and the
    // live slice 6, without a jump between them.
    EXPECT_EQ(rb[i].seq, i + 1) << i;
    ASSERT_FALSE(rb[i].payload.empty());
    // The units are 100 bytes and go out unfragmented, so the first payload byte is the NAL header
    // itself.
    EXPECT_EQ(rb[i].payload[0], want[i]) << i;
    EXPECT_EQ(rb[i].ts, ts[i]) << i;
  }
  // Joining before a new key unit: nothing replayed.
  ASSERT_TRUE(play_udp(c, url(), "video", pc));
  // Nothing has been sent since c joined. Had the replay gone out at PLAY, c would hold the old
  // units as well. The count of two below shows that the choice is made at the next unit, and a
  // new SPS makes the old key unit obsolete.
  ASSERT_TRUE(wait_playing(s, 3));
  ASSERT_EQ(send_nal(s, nal_unit(0x67, 100), 30), 0);
  ASSERT_EQ(send_nal(s, nal_unit(0x65, 100), 31), 0);
  std::vector<Rtp> rc = drain_udp(pc);
  ASSERT_EQ(rc.size(), 2u);
  EXPECT_EQ(rc[0].payload[0], 0x67);
  EXPECT_EQ(rc[1].payload[0], 0x65);
  // The first drain emptied this socket, so only the two new units are left.
  EXPECT_EQ(drain_udp(pa).size(), 2u);
}

// Steps through SETUP, PLAY, PAUSE and PLAY by hand, because play_udp would leave no gap between
// SETUP and PLAY in which to send.
TEST_F(LiveServerTest, NoMediaBeforePlayOrAfterPause) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient c(port_);
  UdpPair pair;
  ASSERT_EQ(c.request("DESCRIBE", url(), 1, {auth()}).status, 200);
  // The two ports are the usual pair, RTP on the first and RTCP on the next. Credentials went
  // along with DESCRIBE only; the later requests on this connection carry none and must still be
  // accepted.
  ASSERT_EQ(c.request("SETUP", url() + "/video", 2,
                      {"Transport: RTP/AVP;unicast;client_port=" + std::to_string(pair.port()) + "-" +
                       std::to_string(pair.port() + 1)})
                .status,
            200);
  send_nal(s, nal_unit(0x41, 100), 1);
  EXPECT_TRUE(drain_udp(pair, 0.3).empty());
  ASSERT_EQ(c.request("PLAY", url(), 3).status, 200);
  ASSERT_TRUE(wait_playing(s, 1));
  send_nal(s, nal_unit(0x41, 100), 2);
  EXPECT_EQ(drain_udp(pair).size(), 1u);
  ASSERT_EQ(c.request("PAUSE", url(), 4).status, 200);
  // Sent right after the reply to PAUSE with no wait in between, so delivery has to have stopped
  // by the time the client reads the 200.
  send_nal(s, nal_unit(0x41, 100), 3);
  EXPECT_TRUE(drain_udp(pair, 0.3).empty());
  ASSERT_EQ(c.request("PLAY", url(), 5).status, 200);
  ASSERT_TRUE(wait_playing(s, 1));
  send_nal(s, nal_unit(0x41, 100), 4);
  std::vector<Rtp> p = drain_udp(pair);
  ASSERT_EQ(p.size(), 1u);
  // Of four units sent, two were delivered. Those that fell before PLAY or into the pause used up
  // no sequence number, so the second delivered packet has number 2.
  EXPECT_EQ(p[0].seq, 2);
}

// Both receivers belong to one session, but a send reaches just those whose SETUP chose its
// medium.
TEST_F(LiveServerTest, MetadataGoesOnlyToApplicationReceivers) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient v(port_), m(port_);
  UdpPair pv, pm;
  ASSERT_TRUE(play_udp(v, url(), "video", pv));
  ASSERT_TRUE(play_udp(m, url(), "application", pm));
  ASSERT_TRUE(wait_playing(s, 2));
  // Metadata has no payload header of its own, so a packet holds 1472 - 12 = 1460 bytes of text.
  // The marker on the last packet is how a receiver knows that the document is complete.
  std::string doc(3000, 'x');
  ASSERT_EQ(RTPServerSendMetaPayload(s, reinterpret_cast<const uint8_t*>(doc.data()), int(doc.size()), 777, nullptr),
            0);
  EXPECT_TRUE(drain_udp(pv, 0.3).empty());
  std::vector<Rtp> p = drain_udp(pm);
  ASSERT_EQ(p.size(), 3u);  // 1460 + 1460 + 80
  EXPECT_EQ(p[0].payload.size(), 1460u);
  EXPECT_EQ(p[2].payload.size(), 80u);
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].pt, 98);
    EXPECT_EQ(p[i].ts, 777u);
    EXPECT_EQ(p[i].marker, i == 2);
  }
}

TEST_F(LiveServerTest, G711BlockOfOnePacket) {
  RtspServerSession* s = make_session("stream0", true, RTSP_CODEC_PCMA);
  RtspClient c(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(c, url(), "audio", pair));
  ASSERT_TRUE(wait_playing(s, 1));
  std::vector<uint8_t> samples(320, 0xd5);
  // The time is given in 90 kHz units: 270000 is three seconds, which is 24000 on the 8 kHz audio
  // clock. 320 one-byte samples are below the MTU and travel in a single packet.
  ASSERT_EQ(RTPServerSendPCMA(s, samples.data(), 320, 90000ULL * 3, 0, 0, nullptr, nullptr), 0);
  std::vector<Rtp> p = drain_udp(pair);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].pt, 8);
  EXPECT_TRUE(p[0].marker);
  EXPECT_EQ(p[0].ts, 24000u);  // composition time x 8 / 90
  EXPECT_EQ(p[0].payload, samples);
  // The session offers A-law, so a mu-law block is refused instead of being sent under the wrong
  // payload type.
  EXPECT_EQ(RTPServerSendPCMU(s, samples.data(), 320, 0, 0, 0, nullptr, nullptr), RTSP_ERR_INVALID);
}

// The client picks the channels, RTP on 2 and RTCP on 3, and the server has to repeat them in its
// answer and use them for the frames. drain_tcp checks the channel of each frame.
TEST_F(LiveServerTest, InterleavedFramesOnTheChosenChannel) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient c(port_);
  ASSERT_EQ(c.request("DESCRIBE", url(), 1, {auth()}).status, 200);
  Response r = c.request("SETUP", url() + "/video", 2, {"Transport: RTP/AVP/TCP;unicast;interleaved=2-3"});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Transport"), "RTP/AVP/TCP;unicast;destination=127.0.0.1;interleaved=2-3");
  ASSERT_EQ(c.request("PLAY", url(), 3).status, 200);
  ASSERT_TRUE(wait_playing(s, 1));
  ASSERT_EQ(send_nal(s, nal_unit(0x65, 3000), 9), 0);    // fits the TCP MTU
  ASSERT_EQ(send_nal(s, nal_unit(0x41, 20000), 10), 0);  // 8178-byte fragments
  // One whole unit plus three fragments. The TCP MTU of 8192 less 12 and 2 leaves 8178 per
  // fragment, and 19999 - 2 * 8178 = 3643 remain for the last one.
  std::vector<Rtp> p = drain_tcp(c, 2);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].payload.size(), 3000u);
  EXPECT_TRUE(p[0].marker);
  EXPECT_EQ(p[1].payload.size(), 2 + 8178u);
  EXPECT_EQ(p[2].payload.size(), 2 + 8178u);
  EXPECT_EQ(p[3].payload.size(), 2 + (19999u - 2 * 8178u));
  EXPECT_TRUE(p[3].marker);
  for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i].seq, i + 1);
}

// RTCP frames and RTSP requests share the connection in the client's direction too. The server has
// to skip a frame by its length field, whether it comes before a request, after one or in pieces.
TEST_F(LiveServerTest, RtcpFramesDoNotSwallowTheNextRequest) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient c(port_);
  ASSERT_TRUE(play_tcp(c, url(), "video", 0));
  ASSERT_TRUE(wait_playing(s, 1));
  // A receiver report on channel 1 and a request in one segment.
  std::string rr = std::string("$\x01\x00\x08", 4) + std::string("\x81\xc9\x00\x01\x00\x00\x00\x01", 8);
  // The frame is a dollar sign, channel 1, the length 8 and then eight RTCP bytes. It holds zero
  // bytes, so it was built with explicit lengths. The two frames behind the request must be
  // consumed before the next one can be parsed.
  ASSERT_TRUE(c.send_raw(rr + "GET_PARAMETER " + url() + " RTSP/1.0\r\nCSeq: 7\r\n\r\n" + rr + rr));
  Response r = c.read_response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "7");
  // Split across writes as well.
  ASSERT_TRUE(c.send_raw(rr.substr(0, 3)));
  // The first three bytes end in the middle of the length field. The pause gives the server time
  // to read them alone, so it has to keep the partial header until the rest comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(c.send_raw(rr.substr(3) + "TEARDOWN " + url() + " RTSP/1.0\r\nCSeq: 8\r\n\r\n"));
  r = c.read_response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("CSeq"), "8");
}

// A client on the camera's own address plays normally but gets no video. It is put first so that
// leaving it out must not end the loop over the receivers: the remote one behind it still has to
// get the unit.
TEST_F(LiveServerTest, LocalConnectionGetsNoVideoWhileOthersDo) {
  setenv("CAMERA_IP", "127.0.0.1", 1);
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient local(port_);  // first in the list, from the camera's own address
  ASSERT_TRUE(play_tcp(local, url(), "video", 0));
  // The third argument gives this client another loopback address, which makes it count as a
  // remote viewer.
  RtspClient remote(port_, "127.0.0.1", "127.0.0.3");
  ASSERT_TRUE(play_tcp(remote, url(), "video", 0));
  ASSERT_TRUE(wait_playing(s, 2));
  ASSERT_EQ(send_nal(s, nal_unit(0x65, 500), 1), 0);
  // The remote drain comes first and proves that the unit went out. The empty result for the local
  // client then means it was skipped and not just late.
  EXPECT_EQ(drain_tcp(remote, 0).size(), 1u);
  EXPECT_TRUE(drain_tcp(local, 0, 0.3).empty());
}

// A viewer that stops reading loses units, while the send keeps returning 0. Units of 7000 bytes
// fit the TCP MTU, so each is a single packet here and drops can be counted in units.
TEST_F(LiveServerTest, BackedUpTcpReceiverResumesAtTheNextKeyUnit) {
  RtspServerSession* s = make_session("stream0", true, 0);
  RtspClient slow(port_, "127.0.0.1", nullptr, 4096);
  ASSERT_TRUE(play_tcp(slow, url(), "video", 0));
  ASSERT_TRUE(wait_playing(s, 1));
  // The client reads nothing: the server's queue passes the congestion mark
  // and the rest of the slices is shed instead of blocking the sender.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(send_nal(s, nal_unit(0x41, 7000, uint8_t(i)), uint64_t(i)), 0);
  std::vector<Rtp> before = drain_tcp(slow, 0, 2);
  // The exact number depends on the socket buffers, so the test asks only that a fair share was
  // queued and that some units were shed.
  ASSERT_GT(before.size(), 20u);
  ASSERT_LT(before.size(), 200u);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].payload.size(), 7000u) << i;  // whole frames
  // Backlog gone: slices still wait for a key unit.
  for (int i = 0; i < 3; ++i) send_nal(s, nal_unit(0x41, 100), 1000 + i);
  // The queue is empty by now, yet the three slices at 1000 to 1002 refer to pictures this viewer
  // never got. The first of them moves the state from dropping to waiting, and this key unit moves
  // it back to sending.
  send_nal(s, nal_unit(0x65, 100), 2000);
  send_nal(s, nal_unit(0x41, 100), 2001);
  // Two packets and not five: the key unit and the slice after it.
  std::vector<Rtp> after = drain_tcp(slow, 0);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].payload[0] & 0x1f, 5);
  EXPECT_EQ(after[0].ts, 2000u);
  EXPECT_EQ(after[1].payload[0] & 0x1f, 1);
}

// The shedding states packet by packet: a receiver that is dropping never
// gets the middle of a unit whose first packet it did not get, even when its
// queue backs up again while it waits for a key unit.
TEST(TcpShedding, NeverResumesInTheMiddleOfAUnit) {
  // One transition: the state before the packet, whether the queue is over its mark, whether the
  // packet belongs to a key unit and whether it is the unit's first. 0 is sending, 1 finishing a
  // unit, 2 waiting for a key unit and 3 dropping.
  struct Step {
    uint8_t state;
    bool congested;
    int key, first;
    uint8_t next;
  };
  // Congestion seen inside a unit lets that unit finish (0 to 1), congestion at its start drops it
  // (0 to 3). From 1 the next unit is dropped even if the queue has drained. Leaving 3 goes
  // through 2, so a key unit that arrives in state 3 is still lost, and 2 returns to 0 only on the
  // first packet of a key unit without congestion.
  const Step steps[] = {
      {0, false, 0, 0, 0}, {0, false, 0, 1, 0}, {0, true, 0, 1, 3},  {0, true, 1, 0, 1},  // sending
      {1, true, 0, 0, 1},  {1, false, 0, 0, 1}, {1, false, 1, 1, 3},                      // finishing
      {3, true, 1, 1, 3},  {3, false, 0, 0, 2}, {3, false, 1, 1, 2},                      // dropping
      {2, false, 0, 1, 2}, {2, false, 1, 0, 2}, {2, false, 1, 1, 0},                      // waiting
      {2, true, 0, 0, 3},  {2, true, 1, 0, 3},  {2, true, 1, 1, 3},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(rtp_next_congestion(s.state, s.congested, s.key, s.first), s.next)
        << "state " << int(s.state) << " congested " << s.congested << " key " << s.key << " first " << s.first;
  }
  // Walk a whole shed: after the backlog a fragment of a P slice arrives
  // while the queue is full again; then key units while it drains.
  uint8_t st = 0;
  // The states follow one another here, each result being the input for the next packet. The walk
  // goes 0, 3, 2, 3, 3, 2, 0, 1, 1.
  struct Packet {
    bool congested;
    int key, first;
    bool sent;
  } walk[] = {
      {true, 0, 1, false},                         // a P slice starts: dropped
      {false, 0, 0, false},                        // its fragments: dropped, waiting for a key unit
      {true, 0, 0, false},                         // the queue backs up again mid-unit: still dropped
      {true, 0, 0, false},  {false, 0, 1, false},  // next P slice: waiting
      {false, 1, 1, true},                         // a key unit: sent whole
      {true, 1, 0, true},   {false, 1, 0, true},
  };
  for (size_t i = 0; i < sizeof(walk) / sizeof(walk[0]); ++i) {
    st = rtp_next_congestion(st, walk[i].congested, walk[i].key, walk[i].first);
    // The state returned already applies to the packet just judged: it is sent in 0 and 1 and
    // dropped in 2 and 3.
    EXPECT_EQ(st != 2 && st != 3, walk[i].sent) << "packet " << i;
  }
}

// Sends from a mapped file to a UDP and a TCP receiver at once. One call has to serve both splits,
// three fragments for UDP and one whole unit for TCP, with the same bytes in both.
TEST_F(LiveServerTest, MappedPayloadsGoOutFromTheMapping) {
  RtspServerSession* s = make_session("stream0", true, 0);
  int fd = memfd_create("bitstream", 0);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> idr = nal_unit(0x65, 3000);
  const size_t at = 8192 + 3;  // not page aligned on purpose
  // A new memory file is empty, and touching mapped pages beyond its end raises SIGBUS, so it gets
  // its size before it is used.
  ASSERT_EQ(ftruncate(fd, 65536), 0);
  ASSERT_EQ(pwrite(fd, idr.data(), idr.size(), off_t(at)), ssize_t(idr.size()));
  auto* base = static_cast<const uint8_t*>(mmap(nullptr, 65536, PROT_READ, MAP_PRIVATE, fd, 0));
  ASSERT_NE(base, MAP_FAILED);
  RtspClient u(port_), t(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(u, url(), "video", pair));
  ASSERT_TRUE(play_tcp(t, url(), "video", 0));
  ASSERT_TRUE(wait_playing(s, 2));
  // The mapping starts at file offset 0, so base + at corresponds to offset 8195 in fd. Passing fd
  // and base together lets the server turn the data pointer into a file position.
  ASSERT_EQ(RTPServerSendH264(s, base + at, int(idr.size()), 5, 1, fd, base, nullptr), 0);
  std::vector<Rtp> pu = drain_udp(pair), pt = drain_tcp(t, 0);
  ASSERT_EQ(pu.size(), 3u);
  ASSERT_EQ(pt.size(), 1u);
  std::vector<uint8_t> rebuilt = {0x65};
  for (auto& p : pu) rebuilt.insert(rebuilt.end(), p.payload.begin() + 2, p.payload.end());
  EXPECT_EQ(rebuilt, std::vector<uint8_t>(idr.begin() + 4, idr.end()));
  EXPECT_EQ(pt[0].payload, std::vector<uint8_t>(idr.begin() + 4, idr.end()));
  // Unmapped only after both drains, when the receivers hold the packets.
  munmap(const_cast<uint8_t*>(base), 65536);
  close(fd);
}

// The write streamer returns a block to the codec as soon as the send call
// returns, and the codec then writes new pictures over it. Receivers that
// read later (a slow viewer) must still get the bytes as they were at the
// send, never the codec's next data.
TEST_F(LiveServerTest, MappedPayloadsSurviveTheCodecReusingTheMemory) {
  RtspServerSession* s = make_session("stream0", true, 0);
  int fd = memfd_create("bitstream", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 65536), 0);
  // The codec's side writes through a shared mapping, as the chip does.
  auto* chip = static_cast<uint8_t*>(mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(chip, MAP_FAILED);
  // The sender's view of the same file. It is never written through, so on Linux its pages keep
  // showing what the chip's mapping stores.
  auto* base = static_cast<const uint8_t*>(mmap(nullptr, 65536, PROT_READ, MAP_PRIVATE, fd, 0));
  ASSERT_NE(base, MAP_FAILED);
  struct Unit {
    uint8_t header;
    size_t size;  // 3000 fragments for UDP only, 20000 for both
  };
  // The first unit makes three UDP fragments and a single TCP packet. The second is split for
  // both, into 14 and 3.
  const Unit units[] = {{0x65, 3000}, {0x41, 20000}};
  RtspClient u(port_), t(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(u, url(), "video", pair));
  ASSERT_TRUE(play_tcp(t, url(), "video", 0));
  ASSERT_TRUE(wait_playing(s, 2));
  std::vector<uint8_t> expect_udp, expect_tcp;
  uint64_t cts = 100;
  for (const Unit& unit : units) {
    // The seed differs between the units (184 and 32 after the cast), so bytes of one can't pass
    // for bytes of the other at the same position.
    std::vector<uint8_t> v = nal_unit(unit.header, unit.size, uint8_t(unit.size));
    // Both units use the same place, so the second send overwrites the first one's memory as well.
    const size_t at = 4096 + 1;
    ASSERT_LE(at + v.size(), 65536u);
    std::memcpy(chip + at, v.data(), v.size());
    ASSERT_EQ(RTPServerSendH264(s, base + at, int(v.size()), cts++, 1, fd, base, nullptr), 0);
    // Neither receiver has read anything yet. A packet that still pointed into the mapping would
    // now deliver 0xEE.
    std::memset(chip + at, 0xEE, v.size());  // released: the next picture lands here
    expect_udp.insert(expect_udp.end(), v.begin() + 4, v.end());
    expect_tcp.insert(expect_tcp.end(), v.begin() + 4, v.end());
  }
  // Reassemble what each receiver got (FU-A: the indicator and header carry
  // the NAL header byte).
  auto rebuild = [](const std::vector<Rtp>& packets) {
    // Joins the packets in order of arrival. A payload that isn't type 28 is a whole unit and is
    // taken as it is.
    std::vector<uint8_t> out;
    for (const Rtp& p : packets) {
      if (p.payload.empty()) continue;
      if ((p.payload[0] & 0x1f) != 28) {
        out.insert(out.end(), p.payload.begin(), p.payload.end());
        continue;
      }
      if (p.payload.size() < 2) continue;
      // Only the start fragment restores the header: the upper three bits come from the indicator
      // and the type from the FU header, so 0x7C and 0x85 give 0x65.
      if (p.payload[1] & 0x80) out.push_back(uint8_t((p.payload[0] & 0xe0) | (p.payload[1] & 0x1f)));
      out.insert(out.end(), p.payload.begin() + 2, p.payload.end());
    }
    return out;
  };
  std::vector<uint8_t> got_udp = rebuild(drain_udp(pair)), got_tcp = rebuild(drain_tcp(t, 0));
  // The sizes are compared separately, so a lost packet can be told from overwritten bytes.
  EXPECT_EQ(got_udp.size(), expect_udp.size());
  EXPECT_TRUE(got_udp == expect_udp) << "UDP receiver got overwritten bytes";
  EXPECT_EQ(got_tcp.size(), expect_tcp.size());
  EXPECT_TRUE(got_tcp == expect_tcp) << "TCP receiver got overwritten bytes";
  munmap(chip, 65536);
  munmap(const_cast<uint8_t*>(base), 65536);
  close(fd);
}

// ---- JPEG --------------------------------------------------------------

std::vector<uint8_t> jpeg_frame(int width, int height, uint8_t sampling, int restart, size_t scan_length,
                                bool one_dqt_segment) {
  // Builds a frame with real segment structure but no decodable picture. The sender reads sizes,
  // tables and the restart interval from the segments and then splits the scan, so the Huffman and
  // scan bytes can be filler.
  std::vector<uint8_t> f = {0xFF, 0xD8};
  // The length field counts its own two bytes but not the marker: a body of 18 bytes is written
  // with the length 20.
  auto seg = [&](uint8_t marker, const std::vector<uint8_t>& body) {
    f.push_back(0xFF);
    f.push_back(marker);
    size_t len = body.size() + 2;
    f.push_back(uint8_t(len >> 8));
    f.push_back(uint8_t(len));
    f.insert(f.end(), body.begin(), body.end());
  };
  seg(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xC0, 0, 0});  // a marker-like pair inside
  // The leading byte gives 8-bit precision and the table number. The ranges 1 to 64 and 100 to 163
  // don't overlap, so swapped tables would be noticed.
  std::vector<uint8_t> q0 = {0x00}, q1 = {0x01};
  for (int i = 0; i < 64; ++i) {
    q0.push_back(uint8_t(i + 1));
    q1.push_back(uint8_t(100 + i));
  }
  // JPEG allows several tables in one DQT segment as well as one segment per table, and the sender
  // must find both tables either way.
  if (one_dqt_segment) {
    std::vector<uint8_t> both = q0;
    both.insert(both.end(), q1.begin(), q1.end());
    seg(0xDB, both);
  } else {
    seg(0xDB, q0);
    seg(0xDB, q1);
  }
  seg(0xC0, {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 3, 1, sampling, 0, 2, 0x11,
             1, 3, 0x11, 1});
  seg(0xC4, std::vector<uint8_t>(30, 0));
  // A negative restart leaves the DRI segment out altogether, which is different from an interval
  // of 0.
  if (restart >= 0) seg(0xDD, {uint8_t(restart >> 8), uint8_t(restart)});
  seg(0xDA, {3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
  // The values stop at 250, so the scan holds no 0xFF and the end marker is the only one after
  // SOS.
  for (size_t i = 0; i < scan_length; ++i) f.push_back(uint8_t(i % 251));
  f.push_back(0xFF);
  f.push_back(0xD9);
  return f;
}

// sampling is the luma byte of the frame header and type the RTP/JPEG type expected for it: 0x21
// gives 0, 0x22 gives 1, and a restart interval adds 64. A restart of -1 means none.
struct JpegCase {
  const char* name;
  uint8_t sampling;
  int restart;
  bool one_segment;
  int type;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

class JpegTable : public LiveServerTest, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(JpegTable, FragmentsCarryTheHeaders) {
  const JpegCase& jc = GetParam();
  RtspServerSession* s = make_session("stream1", false, 0, true);
  RtspClient c(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(c, url("stream1"), "video", pair));
  ASSERT_TRUE(wait_playing(s, 1));
  // 4002 bytes are to be carried, counting the end marker. Without restart the first packet takes
  // 1460 - 8 - 132 = 1320, the next 1460 - 8 = 1452 and the third the remaining 1230.
  const size_t scan = 4000;
  std::vector<uint8_t> f = jpeg_frame(640, 480, jc.sampling, jc.restart, scan, jc.one_segment);
  ASSERT_EQ(RTPServerSendJPEG(s, f.data(), int(f.size()), 4500, 0, 0, nullptr, nullptr), 0);
  std::vector<Rtp> p = drain_udp(pair);
  ASSERT_GE(p.size(), 3u);
  size_t offset = 0;
  int dri = jc.restart >= 0 ? 4 : 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const std::vector<uint8_t>& d = p[i].payload;
    EXPECT_EQ(p[i].pt, 26);
    EXPECT_EQ(p[i].ts, 4500u);
    EXPECT_EQ(p[i].marker, i + 1 == p.size());
    EXPECT_EQ(d[0], 0);
    // The 24-bit offset counts scan bytes only, so it must equal the sum of what the earlier
    // packets carried without their headers.
    EXPECT_EQ((size_t(d[1]) << 16 | size_t(d[2]) << 8 | d[3]), offset) << i;
    EXPECT_EQ(d[4], jc.type);
    // A Q value of 128 or more announces that the quantization tables travel with the frame, in
    // its first packet.
    EXPECT_EQ(d[5], 128);
    // Width and height are sent in units of 8 pixels, here 80 and 60.
    EXPECT_EQ(d[6], 640 / 8);
    EXPECT_EQ(d[7], 480 / 8);
    size_t h = 8;
    if (dri) {
      EXPECT_EQ(be16(&d[8]), jc.restart);
      // The restart header's two flags and its count are all ones, which tells the receiver to
      // reassemble the whole frame before decoding, since the fragments aren't cut at restart
      // intervals.
      EXPECT_EQ(d[10], 0xFF);
      EXPECT_EQ(d[11], 0xFF);
      h += 4;
    }
    if (i == 0) {
      // The table header holds a reserved byte, precision 0 for 8-bit entries and the length 128,
      // followed by both tables without their DQT id bytes.
      EXPECT_EQ(d[h], 0);
      EXPECT_EQ(d[h + 1], 0);
      EXPECT_EQ(be16(&d[h + 2]), 128);
      for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(d[h + 4 + k], k + 1);
        EXPECT_EQ(d[h + 4 + 64 + k], 100 + k);
      }
      h += 4 + 128;
      EXPECT_EQ(12 + d.size(), 1472u);
    }
    offset += d.size() - h;
  }
  EXPECT_EQ(offset, scan + 2);  // the scan data and the EOI marker
}

// The four cases pair both samplings with and without a restart interval, and each DQT layout
// occurs once with restart and once without.
INSTANTIATE_TEST_SUITE_P(Frames, JpegTable,
                         ::testing::Values(JpegCase{"type0", 0x21, -1, true, 0}, JpegCase{"type1", 0x22, -1, false, 1},
                                           JpegCase{"restart0", 0x21, 8, false, 64},
                                           JpegCase{"restart1", 0x22, 4, true, 65}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(LiveServerTest, JpegFramesThatCannotBeSentAreRefused) {
  RtspServerSession* s = make_session("stream1", false, 0, true);
  RtspClient c(port_);
  UdpPair pair;
  ASSERT_TRUE(play_udp(c, url("stream1"), "video", pair));
  ASSERT_TRUE(wait_playing(s, 1));
  // 2048 / 8 = 256 doesn't fit the one-byte width field; 2040 is the widest frame it can describe.
  std::vector<uint8_t> wide = jpeg_frame(2048, 480, 0x21, -1, 100, true);
  EXPECT_EQ(RTPServerSendJPEG(s, wide.data(), int(wide.size()), 1, 0, 0, nullptr, nullptr), RTSP_ERR_SEND);
  std::vector<uint8_t> cut = jpeg_frame(640, 480, 0x21, -1, 100, true);
  cut.resize(40);  // ends inside a segment, before SOS
  EXPECT_EQ(RTPServerSendJPEG(s, cut.data(), int(cut.size()), 1, 0, 0, nullptr, nullptr), RTSP_ERR_SEND);
  // Mutated frames never read outside the frame.
  std::mt19937 rng(3);
  // The generator has a fixed seed, so a failing mutation comes back on the next run.
  std::vector<uint8_t> good = jpeg_frame(320, 240, 0x21, 2, 500, false);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> m = good;
    for (int e = 0; e < 4; ++e) m[rng() % m.size()] = uint8_t(rng());
    // Yields a length from 1 to the full size, so the frame is never empty and often ends inside a
    // header.
    m.resize(1 + rng() % m.size());
    int rc = RTPServerSendJPEG(s, m.data(), int(m.size()), 1, 0, 0, nullptr, nullptr);
    // A mutation may hit harmless bytes, so both outcomes are accepted; another code or a crash is
    // a failure.
    EXPECT_TRUE(rc == 0 || rc == RTSP_ERR_SEND);
  }
  EXPECT_TRUE(true);
}

}  // namespace
