// The tables of this file are laid out by hand, a row a line.
// clang-format off
// RTP parsing, the interleaved demultiplexer and the video depacketisers.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_buffer.h"
#include "sdp.h"
#include "test_support.h"

namespace {

// Checks the receive path in pieces: RTP and RTCP header parsing, the interleaved demultiplexer,
// and the H.264, JPEG and MPEG-4 depacketisers. In the video tests Feed parses a packet and passes
// it to a VideoDepacketiser, which delivers finished frames to a Collector. The depacketiser keeps
// state between packets, so SetFirstSequence comes before the first packet and the order and
// sequence numbers of the calls are part of each test. Expected H.264 data is written with Cat.
MediaTrack H264Track(const Bytes& sps = {}) {
  MediaTrack t;
  t.codec = kFrameH264;
  if (!sps.empty()) {
    // The configuration holds SPS and PPS, each behind a four-byte start code. The depacketiser
    // delivers these bytes as a setup frame before a key frame that brings no parameter sets of
    // its own. Without an SPS the configuration stays empty.
    t.config = {0, 0, 0, 1};
    t.config.insert(t.config.end(), sps.begin(), sps.end());
    t.config.insert(t.config.end(), {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80});
  }
  return t;
}

// A failed ASSERT leaves only this helper, so the calling test goes on with its next packet.
void Feed(VideoDepacketiser* d, const MediaTrack& t, const Bytes& pkt, Collector* c, bool udp = true) {
  RTPPacket p;
  ASSERT_EQ(ParseRtpPacket(pkt.data(), static_cast<int>(pkt.size()), &p), 1);
  d->OnPacket(p, t, udp, true, c);
}

// Builds the expected output with a start code before every unit: Cat({{0x65, 1}}) is 00 00 00 01
// 65 01.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace

TEST(MediaTapRtp, HeaderFieldsPaddingExtensionAndBadLengths) {
  Bytes pkt = RtpPacketBytes(96, 7, 1234, true, {1, 2, 3, 4});
  RTPPacket p;
  ASSERT_EQ(ParseRtpPacket(pkt.data(), static_cast<int>(pkt.size()), &p), 1);
  EXPECT_EQ(p.version, 2);
  EXPECT_EQ(p.marker, 1);
  EXPECT_EQ(p.payloadType, 96);
  EXPECT_EQ(p.sequenceNumber, 7);
  EXPECT_EQ(p.timestamp, 1234u);
  EXPECT_EQ(p.ssrc, 0x11223344u);
  EXPECT_EQ(p.payloadLength, 4);
  // padding: the last byte counts
  Bytes padded = RtpPacketBytes(96, 1, 0, false, {9, 9, 0, 0, 3});
  // Sets the padding bit. The last byte, 3, counts itself, so 5 - 3 = 2 payload bytes remain.
  padded[0] |= 0x20;
  ASSERT_EQ(ParseRtpPacket(padded.data(), static_cast<int>(padded.size()), &p), 1);
  EXPECT_EQ(p.payloadLength, 2);
  // extension with one CSRC
  Bytes ext = RtpPacketBytes(96, 1, 0, false, {0, 0, 0, 5, 0xAB, 0xCD, 0, 1, 1, 2, 3, 4, 7, 8});
  // Sets the extension bit and a CSRC count of 1. Of the 14 bytes after the fixed header, 4 are
  // the CSRC, 4 the extension header and 4 its data (length 1, counted in 32-bit words), which
  // leaves 7 and 8 as payload.
  ext[0] |= 0x10 | 1;
  ASSERT_EQ(ParseRtpPacket(ext.data(), static_cast<int>(ext.size()), &p), 1);
  EXPECT_EQ(p.extensionId, 0xABCD);
  EXPECT_EQ(p.extensionLength, 4);
  EXPECT_EQ(p.payloadLength, 2);
  EXPECT_EQ(p.payload[0], 7);
  // headers that do not fit
  struct { Bytes b; } bad[] = {
      {Bytes(11, 0x80)},
      {[] { Bytes b = RtpPacketBytes(96, 1, 0, false, {}); b[0] |= 15; return b; }()},
      {[] { Bytes b = RtpPacketBytes(96, 1, 0, false, {0, 0, 0, 9}); b[0] |= 0x10; return b; }()},
      {[] { Bytes b = RtpPacketBytes(96, 1, 0, false, {1, 200}); b[0] |= 0x20; return b; }()},
  };
  // In order: 11 bytes are fewer than the 12 of the fixed header; 15 CSRCs need 60 bytes and none
  // follow; 9 extension words need 36 bytes; 200 bytes of padding exceed the 2 present.
  for (auto& c : bad) EXPECT_EQ(ParseRtpPacket(c.b.data(), static_cast<int>(c.b.size()), &p), 0);
  // The length field counts 32-bit words less one, so 6 means 28 bytes. Four bytes are too few
  // here, and the 28-byte report below fits exactly.
  EXPECT_EQ(RtcpPacketValid("\x80\xc8\x00\x06", 4), 0);
  Bytes sr(28, 0);
  sr[0] = 0x80; sr[1] = 200; sr[3] = 6;
  EXPECT_EQ(RtcpPacketValid(sr.data(), 28), 1);
}

TEST(MediaTapH264, SpsSizes) {
  int w = 0, h = 0;
  Bytes sps = MakeSps(66, 80, 45, 4);
  // The + 1 skips the NAL header byte. 80 and 45 macroblocks give 1280 x 720, and cropping by 4
  // units of 2 lines leaves 712.
  ASSERT_EQ(ReadH264Sps(sps.data() + 1, sps.size() - 1, &w, &h), 1);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 712);
  // Profile 100 has extra fields before the size that profile 66 lacks; a reader that did not step
  // over them would get a wrong size.
  Bytes high = MakeSps(100, 20, 15, 0);
  ASSERT_EQ(ReadH264Sps(high.data() + 1, high.size() - 1, &w, &h), 1);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  // sizes outside 16..8192 are not taken
  Bytes huge = MakeSps(66, 1000, 2, 0);
  w = h = 7;
  // 1000 macroblocks are 16000 pixels. On failure the width must keep its old value, hence the 7.
  EXPECT_EQ(ReadH264Sps(huge.data() + 1, huge.size() - 1, &w, &h), 0);
  EXPECT_EQ(w, 7);
}

TEST(MediaTapH264, AccessUnitsFromSingleStapAndFuA) {
  Bytes sps = MakeSps(66, 20, 15, 0);
  MediaTrack t = H264Track(sps);
  VideoDepacketiser d;
  d.SetFirstSequence(1);
  Collector c;
  Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  Bytes sei = {0x06, 0x05, 0x01, 0x00};
  // STAP-A with SPS and PPS, then an IDR in two FU-A fragments, then a
  // picture of SEI + two slices as single NAL units
  Bytes stap = {0x18};
  // In a STAP-A a two-byte size, high byte first, stands before every unit.
  stap.push_back(0); stap.push_back(static_cast<unsigned char>(sps.size()));
  stap.insert(stap.end(), sps.begin(), sps.end());
  stap.push_back(0); stap.push_back(4);
  stap.insert(stap.end(), pps.begin(), pps.end());
  Feed(&d, t, RtpPacketBytes(96, 1, 100, false, stap), &c);
  // 0x7c is the FU indicator and 0x85 the FU header, with the start bit and type 5. The unit's own
  // header is rebuilt from both: (0x7c & 0xe0) | 5 = 0x65, the first byte of the expected unit.
  Feed(&d, t, RtpPacketBytes(96, 2, 100, false, {0x7c, 0x85, 0xAA, 0xBB}), &c);
  Feed(&d, t, RtpPacketBytes(96, 3, 100, true, {0x7c, 0x45, 0xCC}), &c);
  Feed(&d, t, RtpPacketBytes(96, 4, 200, false, sei), &c);
  Feed(&d, t, RtpPacketBytes(96, 5, 200, false, {0x41, 0x9a, 0x01}), &c);
  // The three packets share timestamp 200 and only this one has the marker, so they must come out
  // as one picture.
  Feed(&d, t, RtpPacketBytes(96, 6, 200, true, {0x41, 0x9a, 0x02}), &c);
  ASSERT_EQ(c.frames.size(), 2u);
  // the in-band parameter sets make the SDP's unnecessary for this picture
  EXPECT_EQ(c.frames[0].data, Cat({sps, pps, {0x65, 0xAA, 0xBB, 0xCC}}));
  EXPECT_EQ(c.frames[0].videoKind, kKindIdr);
  EXPECT_EQ(c.frames[0].mediaKind, 0);
  EXPECT_EQ(c.frames[0].width, 320);
  EXPECT_EQ(c.frames[1].data, Cat({sei, {0x41, 0x9a, 0x01}, {0x41, 0x9a, 0x02}}));
  EXPECT_EQ(c.frames[1].videoKind, kKindOther);
}

TEST(MediaTapH264, SetupDataBeforeKeyFramesAndLossWaitsForIdr) {
  Bytes sps = MakeSps(66, 80, 45, 4);
  MediaTrack t = H264Track(sps);
  VideoDepacketiser d;
  d.SetFirstSequence(10);
  Collector c;
  Feed(&d, t, RtpPacketBytes(96, 10, 1, true, {0x65, 1}), &c);
  Feed(&d, t, RtpPacketBytes(96, 11, 2, true, {0x41, 2}), &c);
  // 12 is lost
  Feed(&d, t, RtpPacketBytes(96, 13, 3, true, {0x41, 3}), &c);
  // 14 follows 13 without a gap and is dropped all the same: after a loss, waiting lasts until an
  // IDR picture arrives.
  Feed(&d, t, RtpPacketBytes(96, 14, 4, true, {0x41, 4}), &c);
  Feed(&d, t, RtpPacketBytes(96, 15, 5, true, {0x68, 0xce}), &c);   // a unit without a picture: still waiting
  Feed(&d, t, RtpPacketBytes(96, 16, 6, true, {0x65, 6}), &c);
  Feed(&d, t, RtpPacketBytes(96, 17, 7, true, {0x06, 7}), &c);
  // The six frames are setup and IDR from 10, the slice from 11, setup and IDR again from 16, and
  // the SEI from 17. Nothing comes from 13, 14 and 15.
  ASSERT_EQ(c.frames.size(), 6u);
  EXPECT_TRUE(c.frames[0].setup);
  EXPECT_EQ(c.frames[0].data, t.config);
  EXPECT_EQ(c.frames[0].mediaKind, 2);
  EXPECT_EQ(c.frames[1].data, Cat({{0x65, 1}}));
  EXPECT_EQ(c.frames[1].width, 1280);
  EXPECT_EQ(c.frames[1].height, 712);
  EXPECT_EQ(c.frames[2].data, Cat({{0x41, 2}}));
  EXPECT_TRUE(c.frames[3].setup);
  EXPECT_EQ(c.frames[4].data, Cat({{0x65, 6}}));
  EXPECT_EQ(c.frames[5].mediaKind, 2);
  EXPECT_EQ(c.frames[5].videoKind, kKindSei);
}

TEST(MediaTapH264, UnsupportedTypesAndOversizedUnits) {
  MediaTrack t = H264Track(MakeSps(66, 20, 15, 0));
  VideoDepacketiser d;
  d.SetFirstSequence(0);
  Collector c;
  std::uint16_t seq = 0;
  // The types that the tests above use, such as 24 and 28, are left out. The sequence numbers have
  // no gap, so loss cannot be why these packets yield nothing.
  for (unsigned char type : {0, 25, 26, 27, 29, 30, 31})
    Feed(&d, t, RtpPacketBytes(96, seq++, 1, true, {type, 1, 2}), &c);
  EXPECT_TRUE(c.frames.empty());
  // a unit that grows past 5 MiB without a marker is dropped
  Bytes big(60000, 0x41);
  // 90 x 60000 is 5,400,000 bytes against a limit of 5,242,880, so the limit is passed at the 88th
  // packet, before the loop ends.
  for (int i = 0; i < 90; ++i) Feed(&d, t, RtpPacketBytes(96, seq++, 2, false, big), &c);
  Feed(&d, t, RtpPacketBytes(96, seq++, 2, true, {0x65, 9}), &c);
  ASSERT_FALSE(c.frames.empty());
  EXPECT_LE(c.frames.back().data.size(), kAssemblerLimit);
  EXPECT_LT(c.frames.back().data.size(), 90u * 60000u);
}

TEST(MediaTapInterleaved, SplitAtEveryByteGivesTheSameFrames) {
  Bytes stream;
  const char* play = "RTSP/1.0 200 OK\r\nCSeq: 5\r\nRTP-Info: url=x;seq=1\r\n\r\n";
  Bytes rtcp = Interleave(1, Bytes(28, 0x80));
  stream.insert(stream.end(), rtcp.begin(), rtcp.end());
  stream.insert(stream.end(), play, play + std::strlen(play));
  for (int i = 0; i < 6; ++i) {
    // The payloads grow from 10 to 1510 bytes, so the later frames need both bytes of the
    // interleaved length.
    Bytes f = Interleave(0, RtpPacketBytes(96, static_cast<std::uint16_t>(i), 0, i % 2 == 1,
                                           Bytes(static_cast<std::size_t>(10 + i * 300), static_cast<unsigned char>(i))));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  struct Sink : InterleavedSink {
    bool Active() override { return true; }
    void OnResponse(const char* t, int n) override { responses.emplace_back(t, static_cast<std::size_t>(n)); }
    int OnPacket(int ch, const unsigned char* d, int n) override {
      packets.emplace_back(d, d + n);
      // Channel 1 would end the session with -1. The expected result of 0 and count of 6 packets
      // therefore also show that the RTCP frame is consumed without reaching OnPacket.
      return ch == 0 ? 0 : -1;
    }
    std::vector<std::string> responses;
    std::vector<Bytes> packets;
  };
  // The result of one undivided call is the reference for the divided ones.
  Sink whole;
  CByteBuffer wb(kInterleavedInitial);
  ASSERT_EQ(DemuxInterleaved(&wb, stream.data(), static_cast<std::uint32_t>(stream.size()), true, &whole), 0);
  ASSERT_EQ(whole.packets.size(), 6u);
  ASSERT_EQ(whole.responses.size(), 1u);
  // The cut falls in turn inside frame headers, the response text and payloads. Buffer and sink
  // are new for every cut, so the only state carried over is what the first call leaves in b.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    Sink s;
    CByteBuffer b(kInterleavedInitial);
    DemuxInterleaved(&b, stream.data(), static_cast<std::uint32_t>(cut), true, &s);
    DemuxInterleaved(&b, stream.data() + cut, static_cast<std::uint32_t>(stream.size() - cut), true, &s);
    ASSERT_EQ(s.packets, whole.packets) << cut;
    ASSERT_EQ(s.responses, whole.responses) << cut;
  }
}

TEST(MediaTapInterleaved, GarbageAndLimits) {
  struct Sink : InterleavedSink {
    bool Active() override { return true; }
    void OnResponse(const char*, int) override {}
    int OnPacket(int, const unsigned char* d, int) override { ++packets; return (d[0] >> 6) == 2 ? 0 : -1; }
    int packets = 0;
  };
  Bytes frame = Interleave(0, RtpPacketBytes(96, 1, 0, true, {1}));
  Bytes stream(2000, 'g');
  stream.insert(stream.end(), frame.begin(), frame.end());
  Sink connected;
  CByteBuffer b(kInterleavedInitial);
  // With the fourth argument true, the 2000 stray bytes are skipped and the frame behind them is
  // found. With false, below, even the good frame is discarded and the buffer ends up empty.
  EXPECT_EQ(DemuxInterleaved(&b, stream.data(), static_cast<std::uint32_t>(stream.size()), true, &connected), 0);
  EXPECT_EQ(connected.packets, 1);
  Sink early;
  CByteBuffer e(kInterleavedInitial);
  EXPECT_EQ(DemuxInterleaved(&e, stream.data(), static_cast<std::uint32_t>(stream.size()), false, &early), 0);
  EXPECT_EQ(early.packets, 0);
  EXPECT_EQ(e.GetLength(), 0u);
  // version 1 ends the session
  Bytes v1 = frame;
  // Byte 4 is the first RTP byte, after the four-byte interleaved prefix; its top two bits now
  // read version 1. The sink answers -1, which the demultiplexer must pass on.
  v1[4] = 0x40;
  Sink s;
  CByteBuffer c(kInterleavedInitial);
  EXPECT_EQ(DemuxInterleaved(&c, v1.data(), static_cast<std::uint32_t>(v1.size()), true, &s), -1);
}

TEST(MediaTapJpeg, HeadersTablesAndRestart) {
  unsigned char luma[64], chroma[64];
  CDecodeMjpeg::MakeTables(10, luma, chroma);
  // The first standard luma entry is 16. Q 10 scales it by 5000 / 10 = 500 percent to 80; Q 90 by
  // 200 - 2 x 90 = 20 percent to 3.2, rounded to 3.
  EXPECT_EQ(luma[0], 80);
  CDecodeMjpeg::MakeTables(90, luma, chroma);
  EXPECT_EQ(luma[0], 3);

  CDecodeMjpeg j;
  // The last two bytes are width and height in blocks of 8 pixels: 80 and 60 give 640 x 480.
  Bytes first = {0, 0, 0, 0, 1, 50, 80, 60};
  const unsigned char* h = j.BuildHeader(first.data(), first.size());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(j.GetHeaderLength(), 623);
  EXPECT_EQ(h[169], 0x22);
  EXPECT_EQ(h[163] << 8 | h[164], 480);
  EXPECT_EQ(h[165] << 8 | h[166], 640);
  EXPECT_EQ(h[609], 0xFF);
  EXPECT_EQ(h[610], 0xDA);
  // Type 65 is type 1 plus 64, which announces a four-byte restart header. The output grows by a
  // six-byte restart segment, 623 to 629, and the input to skip is 8 + 4 = 12.
  Bytes restart = {0, 0, 0, 0, 65, 50, 80, 60, 0, 8, 0xFF, 0xFF};
  h = j.BuildHeader(restart.data(), restart.size());
  EXPECT_EQ(j.GetHeaderLength(), 629);
  EXPECT_EQ(h[613] << 8 | h[614], 8);
  EXPECT_EQ(j.GetSkip(), 12);
  // Q 128 with one table: it serves both components
  Bytes one = {0, 0, 0, 0, 1, 128, 80, 60, 0, 0, 0, 64};
  for (int i = 0; i < 64; ++i) one.push_back(static_cast<unsigned char>(i + 1));
  h = j.BuildHeader(one.data(), one.size());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(j.GetSkip(), 8 + 4 + 64);
  // The tables start 69 bytes apart: 64 entries and 5 bytes of segment header. Both therefore
  // begin with 1, and the second ends with 64 at 94 + 63 = 157.
  EXPECT_EQ(h[25], 1);
  EXPECT_EQ(h[94], 1);
  EXPECT_EQ(h[157], 64);
  // Q 255, length 0: the last tables received stay
  Bytes keep = {0, 0, 0, 0, 1, 255, 80, 60, 0, 0, 0, 0};
  // This relies on j having taken the tables in the call before; the new builder at the end shows
  // the same input failing without them.
  h = j.BuildHeader(keep.data(), keep.size());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h[25], 1);
  // tables announced but cut short: dropped
  Bytes cut = {0, 0, 0, 0, 1, 255, 80, 60, 0, 0, 0, 128, 1, 2, 3};
  EXPECT_EQ(j.BuildHeader(cut.data(), cut.size()), nullptr);
  // a fresh builder has no tables to keep
  CDecodeMjpeg fresh;
  EXPECT_EQ(fresh.BuildHeader(keep.data(), keep.size()), nullptr);
}

TEST(MediaTapJpeg, FrameAssemblyWaitsForAStart) {
  MediaTrack t;
  t.codec = kFrameJpeg;
  VideoDepacketiser d;
  d.SetFirstSequence(1);
  Collector c;
  Bytes scan1 = {0, 0, 0, 0, 1, 50, 40, 30, 0xA1, 0xA2};
  // Bytes 1 to 3 are the offset in the scan: 2 continues right after the two data bytes of scan1.
  Bytes scan2 = {0, 0, 0, 2, 1, 50, 40, 30, 0xB1, 0xFF, 0xD9};
  Feed(&d, t, RtpPacketBytes(26, 1, 1, false, scan1), &c);
  Feed(&d, t, RtpPacketBytes(26, 2, 1, true, scan2), &c);
  // first packet of the next frame lost: its second packet is not collected
  Feed(&d, t, RtpPacketBytes(26, 4, 2, true, scan2), &c);
  ASSERT_EQ(c.frames.size(), 1u);
  // The 623-byte header is written once, followed by 2 + 3 scan bytes; the eight-byte JPEG payload
  // headers are removed.
  EXPECT_EQ(c.frames[0].data.size(), 623u + 5u);
  EXPECT_EQ(c.frames[0].width, 320);
  EXPECT_EQ(c.frames[0].height, 240);
  EXPECT_EQ(c.frames[0].frameType, kFrameJpeg);
}

TEST(MediaTapMpeg4, VolSizeVopKindsAndTrailer) {
  // VOS, VO, VOL (320x240), VOP I
  BitWriter vol;
  // The fields are written in bitstream order, and a wrong width in one would shift the rest.
  // Width and height are 13 bits each with a marker bit before, between and after them.
  vol.Bit(0); vol.Bits(1, 8); vol.Bit(0); vol.Bits(1, 4); vol.Bit(0); vol.Bits(0, 2);
  vol.Bit(1); vol.Bits(25, 16); vol.Bit(1); vol.Bit(0);
  vol.Bit(1); vol.Bits(320, 13); vol.Bit(1); vol.Bits(240, 13); vol.Bit(1);
  Bytes frame = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0x20};
  frame.insert(frame.end(), vol.bytes.begin(), vol.bytes.end());
  frame.insert(frame.end(), {0, 0, 1, 0xB6, 0x10, 0x20});
  MediaTrack t;
  t.codec = kFrameMpeg4;
  VideoDepacketiser d;
  d.SetFirstSequence(1);
  Collector c;
  // The split falls between two start codes. Unlike H.264, the pieces are joined as they are, with
  // no start code added.
  Feed(&d, t, RtpPacketBytes(96, 1, 1, false, Bytes(frame.begin(), frame.begin() + 10)), &c);
  Feed(&d, t, RtpPacketBytes(96, 2, 1, true, Bytes(frame.begin() + 10, frame.end())), &c);
  Feed(&d, t, RtpPacketBytes(96, 3, 2, true, {0, 0, 1, 0xB6, 0x50, 1}), &c);
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0].data, frame);
  EXPECT_EQ(c.frames[0].width, 320);
  EXPECT_EQ(c.frames[0].height, 240);
  EXPECT_EQ(c.frames[0].videoKind, 0);
  EXPECT_EQ(c.frames[1].videoKind, 1);
  Bytes trailer(27, 0);
  // The values 1 and 2 at offsets 6 and 9 combine to the result 3. A first argument of 0x10000, or
  // one byte fewer than 27, must give 0.
  trailer[2] = 1; trailer[3] = 0xB2; trailer[6] = 1; trailer[9] = 2;
  EXPECT_EQ(ReadEventTrailer(0, trailer.data(), trailer.size()), 3);
  EXPECT_EQ(ReadEventTrailer(0x10000, trailer.data(), trailer.size()), 0);
  EXPECT_EQ(ReadEventTrailer(0, trailer.data(), 26), 0);
}
