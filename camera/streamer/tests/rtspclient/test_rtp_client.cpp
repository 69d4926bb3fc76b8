// RTP client: packet parsing, the per-stream queue (reordering, loss counts,
// latency window, 1024 limit) and the ring shared with the reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_test_util.h"
#include "rtsp_client_internal.h"

using clienttest::rtp_packet;

namespace {

// Moves on by one character after a hit, so overlapping matches count: "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A client with one video (H.264) and one audio (PCMA) stream and rings.
struct Streams {
  // Members are initialised in the order they are declared, so h has to stay ahead of c.
  RTSPClientHandle h = RTSPClientCreate();
  RtspClient* c = ValidateClientHandle(h);
  RtspClientStream* video = nullptr;
  RtspClientStream* audio = nullptr;
  // Prepares a client without a connection: the parse creates the streams, only then can they be
  // looked up by number, and the buffer sizes and the MTU are in place before the rings are
  // allocated.
  Streams() {
    std::string sdp = clienttest::two_stream_sdp();
    c->sdp = static_cast<char*>(std::malloc(sdp.size() + 1));
    std::memcpy(c->sdp, sdp.c_str(), sdp.size() + 1);
    c->sdp_length = static_cast<int>(sdp.size());
    EXPECT_EQ(ParseReceivedSDP(c), 0);
    EXPECT_EQ(RTPClientSetAudioVideoBufferSize(h, 1 << 20, 1 << 20), 0);
    c->mtu.store(1500);
    video = rtspc_stream(c, 1);
    audio = rtspc_stream(c, 2);
    EXPECT_EQ(rtpc_ring_alloc(video, 1500), 0);
    EXPECT_EQ(rtpc_ring_alloc(audio, 1500), 0);
    // The loss counter takes no handle and is shared by the process, so each test starts it from
    // zero.
    RTPClientResetLostCount();
  }
  ~Streams() { RTSPClientDestroy(h); }

  // Stores a packet in the stream's ring as a receive thread does.
  bool feed(RtspClientStream* s, const std::vector<uint8_t>& pkt, int udp = 1) {
    // Room is asked for a packet of full MTU size, however short the one to be stored. A negative
    // offset means the ring cannot take it.
    int64_t off = rtpc_ring_room(s, static_cast<uint32_t>(c->mtu.load()));
    if (off < 0) return false;
    std::memcpy(s->ring + off, pkt.data(), pkt.size());
    RTPStreamData* p = ParseRTPData(s->ring + off, static_cast<int>(pkt.size()), s, udp);
    // The caller sees false both for a full ring and for a refused packet.
    if (!p) return false;
    rtpc_queue_insert(s, p, udp);
    return true;
  }
  // The 12-byte header and 4 payload bytes make 16 bytes per packet; the ring tests below work out
  // their offsets from that.
  bool video_packet(uint16_t seq, uint32_t ts = 0, int udp = 1) {
    return feed(video, rtp_packet(seq, ts, 96, false, {1, 2, 3, 4}), udp);
  }
  // Takes and releases one packet; its sequence number or -1.
  int take(int codec = 100, int* loss = nullptr) {
    RTPStreamData* p = nullptr;
    // -1 stands for an empty queue as well as for packets the latency window still holds back.
    if (RTPClientGetRTPStreamData(h, &p, codec) != 0) return -1;
    // Number and loss are read before the release, after which the record must not be touched.
    int seq = p->header->sequence_number;
    if (loss) *loss = p->loss;
    EXPECT_EQ(RTPClientFreeRTPStreamData(h, p, codec), 0);
    return seq;
  }
};

// Packet 4 after 2 adds one loss. Packet 3 then comes after 4 and adds |3 - 4 - 1| = 2, so the
// counter reads 3 although nothing is missing in the end.
TEST(RtpClient, ReorderingPutsLatePacketsBackAndCountsLosses) {
  Streams t;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(t.video_packet(1));
  ASSERT_TRUE(t.video_packet(2));
  ASSERT_TRUE(t.video_packet(4));
  EXPECT_EQ(RTPClientGetLostCount(), 1u);
  ASSERT_TRUE(t.video_packet(3));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "Reordering :: sequenceNumber : sequenceNumber prev :: 3 : 4 \n"), 1);
  EXPECT_EQ(RTPClientGetLostCount(), 3u);  // the late packet adds |3 - 4 - 1|
  int loss[4];
  EXPECT_EQ(t.take(100, &loss[0]), 1);
  EXPECT_EQ(t.take(100, &loss[1]), 2);
  EXPECT_EQ(t.take(100, &loss[2]), 3);
  EXPECT_EQ(t.take(100, &loss[3]), 4);
  EXPECT_EQ(loss[0] + loss[1], 0);
  // The late packet carries 1 even though the counter rose by 2 for it.
  EXPECT_EQ(loss[2], 1);
  EXPECT_EQ(loss[3], 1);
}

TEST(RtpClient, FirstPacketCountsFromZeroAndTheWrapIsNoLoss) {
  Streams t;
  ASSERT_TRUE(t.video_packet(1000));
  // The last number starts at 0, so a first packet 1000 counts 1000 - 0 - 1 = 999.
  EXPECT_EQ(RTPClientGetLostCount(), 999u);
  // Set by hand to get to the wrap without sending 65535 packets.
  t.video->last_seq = 65535;
  RTPClientResetLostCount();
  ASSERT_TRUE(t.video_packet(0));
  EXPECT_EQ(RTPClientGetLostCount(), 0u);
  // A gap across the wrap counts only the missing numbers.
  t.video->last_seq = 65534;
  ASSERT_TRUE(t.video_packet(1));
  // After 65534 the numbers 65535 and 0 are missing, which makes 2.
  EXPECT_EQ(RTPClientGetLostCount(), 2u);
}

// With udp at 0 the queue keeps the order of arrival: 10 stays ahead of 9, and neither the jump to
// 10 nor the step back is counted.
TEST(RtpClient, InterleavedPacketsAreNeitherCountedNorReordered) {
  Streams t;
  ASSERT_TRUE(t.video_packet(10, 0, 0));
  ASSERT_TRUE(t.video_packet(9, 0, 0));
  EXPECT_EQ(RTPClientGetLostCount(), 0u);
  EXPECT_EQ(t.take(), 10);
  EXPECT_EQ(t.take(), 9);
}

// Being lower than the tail is not enough to be sorted in. One below is put back in its place, as
// the reordering test shows, but 500 below is appended.
TEST(RtpClient, FarLatePacketGoesToTheTail) {
  Streams t;
  t.video->last_seq = 999;
  ASSERT_TRUE(t.video_packet(1000));
  ASSERT_TRUE(t.video_packet(1600));
  ASSERT_TRUE(t.video_packet(1100));  // 500 below the tail: in order
  EXPECT_EQ(t.take(), 1000);
  EXPECT_EQ(t.take(), 1600);
  EXPECT_EQ(t.take(), 1100);
}

// 1025 packets of 16 bytes take 16400 bytes, far less than the 1 MiB asked for each buffer, so it
// is the queue limit that acts here. The newest packet stays and the oldest, number 1, goes.
TEST(RtpClient, QueueHoldsAtMost1024Packets) {
  Streams t;
  for (int i = 1; i <= 1025; ++i) ASSERT_TRUE(t.video_packet(static_cast<uint16_t>(i)));
  EXPECT_EQ(RTPClientGetNbOfPktInBuffer(t.h, 100), 1024);
  EXPECT_EQ(t.take(), 2);
}

TEST(RtpClient, PayloadTypesAndMarker) {
  Streams t;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(t.feed(t.video, rtp_packet(1, 0, 33, false, {1})));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("RTP Payload Type 33 unsupported"), std::string::npos);
  // The accepted values are 0, 8, 26 and both ends of 96 to 127; the next loop tries values just
  // outside them.
  for (int pt : {0, 8, 26, 96, 127}) EXPECT_TRUE(t.feed(t.audio, rtp_packet(1, 0, pt, false, {1}))) << pt;
  for (int pt : {1, 25, 95}) EXPECT_FALSE(t.feed(t.audio, rtp_packet(1, 0, pt, false, {1}))) << pt;
  ASSERT_TRUE(t.feed(t.video, rtp_packet(2, 0, 97, false, {1})));
  RTPStreamData* p = nullptr;
  ASSERT_EQ(RTPClientGetRTPStreamData(t.h, &p, 100), 0);
  // The packet was sent without a marker, yet with payload type 97 the parsed header shows one.
  EXPECT_EQ(p->header->marker, 1);
  RTPClientFreeRTPStreamData(t.h, p, 100);
}

// The packet has 30 bytes: 12 of header, 4 of CSRC, 4 of extension header, 4 of extension data, 3
// of payload and 3 of padding. Each part moves the start of the next, so one wrong length would
// show in the payload.
TEST(RtpClient, HeaderFieldsPaddingExtensionAndCsrc) {
  Streams t;
  std::vector<uint8_t> pkt = rtp_packet(7, 0x01020304, 96, true, {});
  pkt[0] = 0x80 | 0x20 | 0x10 | 0x01;                           // padding, extension, one CSRC
  const uint8_t tail[] = {0xaa, 0xbb, 0xcc, 0xdd,               // CSRC
                          0xbe, 0xde, 0x00, 0x01,               // extension profile, 1 word
                          0x11, 0x22, 0x33, 0x44,               // extension data
                          'p',  'a',  'y',  0x00, 0x00, 0x03};  // payload, 3 bytes of padding
  pkt.insert(pkt.end(), std::begin(tail), std::end(tail));
  ASSERT_TRUE(t.feed(t.video, pkt));
  RTPStreamData* p = nullptr;
  ASSERT_EQ(RTPClientGetRTPStreamData(t.h, &p, 100), 0);
  EXPECT_EQ(p->header->sequence_number, 7);
  EXPECT_EQ(p->header->timestamp, 0x01020304u);
  EXPECT_EQ(p->header->ssrc, 0x11223344u);
  EXPECT_EQ(p->header->csrc_count, 1);
  EXPECT_EQ(p->header->csrc[0], 0xaabbccddu);
  EXPECT_EQ(p->extension_profile, 0xbede);
  // Counted in bytes; the packet itself states 1 word.
  EXPECT_EQ(p->extension_length, 4);
  ASSERT_NE(p->extension_data, nullptr);
  EXPECT_EQ(p->extension_data[3], 0x44);
  ASSERT_EQ(p->payload_length, 3);
  EXPECT_EQ(std::memcmp(p->payload, "pay", 3), 0);
  // The packet length still includes the padding that payload_length leaves out.
  EXPECT_EQ(p->packet_length, static_cast<int>(pkt.size()));
  EXPECT_EQ(p->codec_type, 100);
  uint32_t ssrc = 0;
  // The SSRC query is made on a client that never connected, so the flag is raised by hand and
  // lowered again before the client is destroyed.
  t.c->connected.store(1);
  t.c->stream_count = 2;
  EXPECT_EQ(RTSPClientGetSSRC(t.h, 1, &ssrc), 0);
  EXPECT_EQ(ssrc, 0x11223344u);
  EXPECT_EQ(RTSPClientGetSSRC(t.h, 5, &ssrc), -1);
  t.c->connected.store(0);
  RTPClientFreeRTPStreamData(t.h, p, 100);
}

// The parser gets each vector directly instead of through a ring, so reading past a packet means
// reading past its allocation, which the sanitizers can see.
TEST(RtpClient, PacketsShorterThanTheirHeadersAreRejected) {
  Streams t;
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back({0x80, 0x60, 0, 1});  // shorter than 12
  bad.push_back(rtp_packet(1, 0, 96, false, {}));
  bad.back()[0] = 0x40;  // version 1
  bad.push_back(rtp_packet(1, 0, 96, false, {1, 2}));
  // Three CSRCs need 12 + 12 = 24 bytes, but the packet has 14.
  bad.back()[0] = 0x83;  // 3 CSRCs missing
  bad.push_back(rtp_packet(1, 0, 96, false, {0xbe, 0xde}));
  bad.back()[0] = 0x90;  // extension header cut
  bad.push_back(rtp_packet(1, 0, 96, false, {0xbe, 0xde, 0x00, 0x09, 1, 2}));
  // Nine words announce 36 bytes of extension data; 2 are there.
  bad.back()[0] = 0x90;  // extension data cut
  bad.push_back(rtp_packet(1, 0, 96, false, {1, 2, 200}));
  bad.back()[0] = 0xa0;  // padding larger than packet
  for (size_t i = 0; i < bad.size(); ++i) {
    RTPStreamData* p = ParseRTPData(bad[i].data(), static_cast<int>(bad[i].size()), t.video, 1);
    EXPECT_EQ(p, nullptr) << "case " << i;
    // In a passing run p is null here, so the release function is called with null as well.
    rtpc_packet_free(p);
  }
}

TEST(RtpClient, LatencyZeroDisablesOverflowAndUnderflow) {
  Streams t;
  ASSERT_EQ(RTPClientSetLatency(t.h, 0, 0, 0), 0);
  ASSERT_TRUE(t.video_packet(1, 0));
  // 900000 ticks are 10 seconds at 90 kHz; with a window in force this span would drop or hold
  // packets.
  ASSERT_TRUE(t.video_packet(2, 900000));
  EXPECT_EQ(RTPClientGetNbOfPktInBuffer(t.h, 100), 2);
  EXPECT_EQ(t.take(), 1);
}

// At 90 ticks per millisecond the target of 150 ms is 13500, the lower limit of 100 ms is 9000 and
// the upper limit of 200 ms is 18000. Packets are held until the span from oldest to newest
// reaches the target, and the upper limit must be exceeded, not just met, before any are dropped.
TEST(RtpClient, LatencyWindowHoldsAndDrops) {
  Streams t;
  ASSERT_EQ(RTPClientSetLatency(t.h, 150, 100, 200), 0);
  // 10 ms apart at 90 kHz.
  uint16_t seq = 1;
  for (; seq <= 15; ++seq) ASSERT_TRUE(t.video_packet(seq, (seq - 1) * 900u));
  // Span 12600 < 13500: held back.
  EXPECT_EQ(t.take(), -1);
  // The sixteenth packet brings the span to 15 * 900 = 13500. Reaching the target is enough to let
  // the oldest one go.
  ASSERT_TRUE(t.video_packet(seq, (seq - 1) * 900u));  // span 13500
  ++seq;
  EXPECT_EQ(t.take(), 1);
  // Keep adding: once the span would exceed 18000 the oldest go until it is
  // at most 13500.
  for (; seq <= 22; ++seq) ASSERT_TRUE(t.video_packet(seq, (seq - 1) * 900u));
  EXPECT_EQ(RTPClientGetNbOfPktInBuffer(t.h, 100), 21);  // 2..22, span 18000
  ASSERT_TRUE(t.video_packet(seq, (seq - 1) * 900u));    // span 18900 > 18000
  EXPECT_EQ(RTPClientGetNbOfPktInBuffer(t.h, 100), 16);  // 8..23, span 13500
  EXPECT_EQ(t.take(), 8);
  // The second value may not exceed the first, and the third may not be below it; equal values are
  // allowed, as 0, 0, 0 above shows.
  EXPECT_EQ(RTPClientSetLatency(t.h, 100, 150, 200), -99);
  EXPECT_EQ(RTPClientSetLatency(t.h, 150, 100, 120), -99);
  EXPECT_EQ(RTPClientSetLatency(t.h, -1, 0, 0), -99);
  EXPECT_EQ(RTPClientSetLatency(0x999, 0, 0, 0), -99);
}

// -99 marks an argument that can never be valid, -1 a valid request the client has nothing for:
// 203 is a known codec without a stream here, 103 is not accepted at all. The packet count is the
// exception and answers 0 in both cases.
TEST(RtpClient, ApiArgumentChecks) {
  Streams t;
  RTPStreamData* p = nullptr;
  EXPECT_EQ(RTPClientGetRTPStreamData(t.h, nullptr, 100), -99);
  EXPECT_EQ(RTPClientGetRTPStreamData(t.h, &p, 103), -99);
  EXPECT_EQ(RTPClientGetRTPStreamData(0x1234, &p, 100), -99);
  EXPECT_EQ(RTPClientGetRTPStreamData(t.h, &p, 203), -1);  // no AAC stream
  EXPECT_EQ(RTPClientGetNbOfPktInBuffer(t.h, 999), -99);
  EXPECT_EQ(RTPClientGetNbOfPktInBuffer(t.h, 203), -1);
  EXPECT_EQ(RTPClientGetStreamPktCount(t.h, 100), 0);
  EXPECT_EQ(RTPClientGetStreamPktCount(t.h, 999), 0);
  ASSERT_TRUE(t.video_packet(1));
  EXPECT_GT(RTPClientGetStreamPktCount(t.h, 100), 0);
  EXPECT_EQ(RTPClientFreeRTPStreamData(t.h, nullptr, 100), -99);
  EXPECT_EQ(RTPClientSetAudioVideoBufferSize(t.h, -1, 5), -99);
  EXPECT_EQ(RTPClientSetAudioVideoBufferSize(0, 1, 5), -99);
}

// Sets the offsets by hand so that each rule is met at its exact limit. Equal offsets mean an
// empty ring, so a write must never catch up with the read offset.
TEST(RtpClient, RingRoomRules) {
  Streams t;
  RtspClientStream* s = t.video;
  const uint32_t S = s->ring_size;
  const uint32_t M = 1500;
  // Everything released: back to the start.
  s->read_off = 100, s->write_off = 100;
  EXPECT_EQ(rtpc_ring_room(s, M), 0);
  EXPECT_EQ(s->end_off.load(), S);
  // Write behind read: room only when more than M lies between.
  s->read_off = 5000, s->write_off = 3500;
  // 5000 - 3500 is exactly M. Filling it would make both offsets equal and the full ring would
  // pass for an empty one; one byte more, at 3499, is enough.
  EXPECT_EQ(rtpc_ring_room(s, M), -1);
  s->write_off = 3499;
  EXPECT_EQ(rtpc_ring_room(s, M), 3499);
  // Write ahead of read: at the write offset, else wrap when read > M.
  s->read_off = 2000, s->write_off = S - M - 1;
  EXPECT_EQ(rtpc_ring_room(s, M), S - M - 1);
  // One byte further than before, the packet would end exactly at S, and the ring wraps instead.
  // Read is at 2000, above M, so the start is free and the write offset moves to 0.
  s->write_off = S - M;
  EXPECT_EQ(rtpc_ring_room(s, M), 0);
  EXPECT_EQ(s->write_off.load(), 0u);
  // Wrapping would need read above M; at exactly M the write would end on the read offset.
  s->read_off = M, s->write_off = S - 10;
  EXPECT_EQ(rtpc_ring_room(s, M), -1);
  EXPECT_EQ(rtpc_ring_room(s, S + 1), -1);
}

// Storage order is 1, 2, 4, 3 at offsets 0, 16, 32 and 48, while the queue hands out 1, 2, 3, 4.
// Space is therefore not released in the order it was written, and the read offset may only move
// up to the earliest packet still in use.
TEST(RtpClient, RingRestartsOnlyWhenNoPacketIsInUse) {
  Streams t;
  ASSERT_TRUE(t.video_packet(1));
  ASSERT_TRUE(t.video_packet(2));
  ASSERT_TRUE(t.video_packet(4));
  ASSERT_TRUE(t.video_packet(3));
  uint8_t* packet4 = t.video->ring + 2 * 16;
  EXPECT_EQ(t.take(), 1);
  EXPECT_EQ(t.take(), 2);
  EXPECT_EQ(t.take(), 3);
  // Packet 3 was stored after packet 4; packet 4 is still queued, so its
  // bytes stay in use.
  EXPECT_EQ(t.video->read_off.load(), 2u * 16);
  EXPECT_NE(t.video->read_off.load(), t.video->write_off.load());
  EXPECT_EQ(t.video->ring + t.video->read_off.load(), packet4);
  EXPECT_EQ(t.take(), 4);
  EXPECT_EQ(t.video->read_off.load(), t.video->write_off.load());
}

// The window of 10, 0 and 20 ms is 900, 0 and 1800 ticks. Packet 3 makes the span 5000, so packet
// 1 goes; 4100 is still above 900, so packet 2 goes too.
TEST(RtpClient, DroppedPacketsFreeTheirRingSpaceOnTheNextRelease) {
  Streams t;
  ASSERT_EQ(RTPClientSetLatency(t.h, 10, 0, 20), 0);
  ASSERT_TRUE(t.video_packet(1, 0));
  ASSERT_TRUE(t.video_packet(2, 900));
  ASSERT_TRUE(t.video_packet(3, 5000));  // drops 1 and 2
  EXPECT_EQ(RTPClientGetNbOfPktInBuffer(t.h, 100), 1);
  // Brings the span to 5900 - 5000 = 900, the target, so that packet 3 can be taken.
  ASSERT_TRUE(t.video_packet(4, 5900));
  EXPECT_EQ(t.take(), 3);
  // The dropped packets' bytes are free: the ring is in use from packet 4 on.
  EXPECT_EQ(t.video->read_off.load(), 3u * 16);
  // A single packet has a span of 0 and would be held back, so the window is switched off before
  // the last take.
  ASSERT_EQ(RTPClientSetLatency(t.h, 0, 0, 0), 0);
  EXPECT_EQ(t.take(), 4);
  EXPECT_EQ(t.video->read_off.load(), t.video->write_off.load());
}

TEST(RtpClient, ReleaseFindsTheStreamThatHoldsThePacket) {
  Streams t;
  ASSERT_TRUE(t.video_packet(1));
  RTPStreamData* p = nullptr;
  ASSERT_EQ(RTPClientGetRTPStreamData(t.h, &p, 100), 0);
  // The packet came from codec 100 and is released under 200: the record itself decides which ring
  // gets the space back, not the codec argument.
  EXPECT_EQ(RTPClientFreeRTPStreamData(t.h, p, 200), 0);
  EXPECT_EQ(t.video->read_off.load(), t.video->write_off.load());
  // A record no stream handed out is refused and left alone.
  RTPStreamData stray{};
  // The record lives on the stack, so a release that freed it without checking would damage the
  // heap.
  EXPECT_EQ(RTPClientFreeRTPStreamData(t.h, &stray, 100), -99);
}

}  // namespace
