// RTP reader: open text, connection rules and the QBox samples it builds from
// RTP packets of a scripted server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_test_util.h"
#include "qbox.h"
#include "rtpreader_internal.h"
#include "rtsp_client_internal.h"

using namespace clienttest;

namespace {

using Bytes = std::vector<uint8_t>;

// The samples are expected to begin with these bytes when h264_media announces its parameter sets,
// so these two constants and the sprop-parameter-sets text have to change together.
const Bytes kSps = {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x47, 0xfe, 0xc8};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};

std::string sdp_head() { return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=t\r\nt=0 0\r\n"; }
// Without sets the fmtp line is left out, and the reader can learn the parameter sets only from
// the stream.
std::string h264_media(bool sets = true) {
  std::string m = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
  if (sets) m += "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkAoEf+yA==,aM48gA==\r\n";
  return m + "a=control:v\r\n";
}

// A reader opened over interleaved TCP against a scripted server that
// answers OPTIONS, DESCRIBE, one SETUP per stream and PLAY.
struct Reader {
  // Declared before the handle and destroyed after the destructor body, so the server is still
  // there to answer the TEARDOWN that the close sends.
  ScriptServer s;
  void* r = nullptr;
  int streams = 0;
  // The script is queued in full before the server starts. count is the number of stream ids
  // handed to the reader, not the number of media lines. With open set to false a test can call
  // rtpReaderOpen itself and expect it to fail.
  explicit Reader(const std::string& sdp, const std::string& extra = ",tlt=0,tlo=0,tlu=0", int count = 2,
                  bool open = true) {
    // Counts the media lines, since each needs its own SETUP answer. After the first hit only an
    // "m=" at the start of a line counts.
    for (size_t at = sdp.find("m="); at != std::string::npos; at = sdp.find("\nm=", at + 1)) ++streams;
    s.add(ScriptServer::ok());
    s.add(ScriptServer::ok("", sdp));
    // Stream 0 gets channels 0 and 1, stream 1 gets 2 and 3; send has to use the even one, which
    // carries RTP.
    for (int i = 0; i < streams; ++i)
      s.add(ScriptServer::ok("Session: S1;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" +
                             std::to_string(2 * i) + "-" + std::to_string(2 * i + 1) + "\r\n"));
    s.add(ScriptServer::ok("Session: S1\r\n"));
    s.add(ScriptServer::ok("Session: S1\r\n"));  // TEARDOWN
    s.start();
    // An id of -1 in the second array leaves the one from the first, so video is 0 and audio is 1.
    int32_t first[32] = {0, 1}, second[32] = {-1, -1};
    r = rtpReaderCreate(first, second, count);
    if (open) {
      // The default extra text sets all three latency values to 0, so packets are handed out at
      // once and not held until a time span has built up.
      std::string text = "sip=127.0.0.1,prt=" + std::to_string(s.port()) + ",dat=tcp,ses=test" + extra;
      EXPECT_EQ(rtpReaderOpen(r, text.c_str()), 1);
    }
  }
  ~Reader() {
    // A test that closes the reader itself sets r to null to avoid a second close.
    if (r) {
      EXPECT_EQ(rtpReaderClose(r), 1);
    }
    // The flag is shared by the process; a reader that left it raised would keep the next test
    // from connecting.
    EXPECT_EQ(g_rtpReaderConnected.load(), 0);
  }
  RtpReader* rec() { return static_cast<RtpReader*>(r); }
  // A failed ASSERT ends only this helper; the test goes on without the packet.
  void send(int channel, uint16_t seq, uint32_t ts, int pt, bool marker, const Bytes& payload) {
    ASSERT_EQ(s.raw(interleaved(channel, rtp_packet(seq, ts, pt, marker, payload))), 0);
  }
  struct Block {
    int rc = 0;
    Bytes box;
    int id = -1, kind = 0;
  };
  // The box is copied at once, so tests can hold several blocks while the reader goes on working.
  // Id and kind are passed on even when no block came.
  Block get() {
    Block b;
    uint8_t* data = nullptr;
    int32_t size = 0, units = 0, id = 0, kind = 0;
    b.rc = rtpReaderGetBlock(r, &data, &size, &units, &id, &kind);
    if (b.rc == 1) {
      b.box.assign(data, data + size);
      EXPECT_EQ(units, 1);
    } else {
      EXPECT_EQ(size, 0);
      EXPECT_EQ(data, nullptr);
    }
    b.id = id;
    b.kind = kind;
    return b;
  }
};

uint32_t flags(const Bytes& box) { return QBox_GetSampleFlags(box.data()); }
Bytes sample(const Bytes& box) {
  const uint8_t* d = QBox_GetSampleData(box.data());
  return Bytes(d, d + QBox_GetSampleDataSize(box.data()));
}

// Length-prefixed units of an H.264 sample.
std::vector<Bytes> units(const Bytes& s) {
  std::vector<Bytes> v;
  size_t at = 0;
  // Each unit has a 4-byte big-endian length in front. A length of zero or one that runs past the
  // end stops the walk, so filler after the last unit is not taken for another one.
  while (at + 4 <= s.size()) {
    uint32_t n = (uint32_t(s[at]) << 24) | (uint32_t(s[at + 1]) << 16) | (uint32_t(s[at + 2]) << 8) | s[at + 3];
    if (n == 0 || at + 4 + n > s.size()) break;
    v.emplace_back(s.begin() + long(at) + 4, s.begin() + long(at + 4 + n));
    at += 4 + n;
  }
  return v;
}

// size must be at least 1 for the header byte. The body counts in steps of 7 modulo 256, so a
// piece that is lost or out of place makes the comparison fail.
Bytes nal(uint8_t header, size_t size) {
  Bytes b(size);
  b[0] = header;
  for (size_t i = 1; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// Splits a unit as FU-A does: the indicator keeps the top three bits and gets type 28, and the
// second byte holds the original type with 0x80 on the first piece and 0x40 on the last. The
// unit's own header byte is not sent. For 0x65, 3000 bytes and a chunk of 1400, the pieces carry
// 1400, 1400 and 199 bytes behind 7c 85, 7c 05 and 7c 45.
std::vector<Bytes> fu_a(const Bytes& unit, size_t chunk) {
  std::vector<Bytes> out;
  uint8_t ind = static_cast<uint8_t>((unit[0] & 0xe0) | 28);
  for (size_t at = 1; at < unit.size(); at += chunk) {
    size_t n = std::min(chunk, unit.size() - at);
    uint8_t fu = unit[0] & 0x1f;
    if (at == 1) fu |= 0x80;
    if (at + n == unit.size()) fu |= 0x40;
    Bytes p = {ind, fu};
    p.insert(p.end(), unit.begin() + long(at), unit.begin() + long(at + n));
    out.push_back(p);
  }
  return out;
}

// 0x78 is type 24 with the reference bits set; each unit follows behind its 16-bit big-endian
// size.
Bytes stap_a(const std::vector<Bytes>& nals) {
  Bytes p = {0x78};
  for (const Bytes& n : nals) {
    p.push_back(uint8_t(n.size() >> 8));
    p.push_back(uint8_t(n.size()));
    p.insert(p.end(), n.begin(), n.end());
  }
  return p;
}

TEST(RtpReader, H264FirstSampleCarriesTheParameterSets) {
  Reader t(sdp_head() + h264_media(), ",tlt=0,tlo=0,tlu=0", 1);
  EXPECT_EQ(t.rec()->video_codec, RTPR_VIDEO_H264);
  // 10 bytes of SPS and 4 of PPS, each with a 4-byte length in front.
  EXPECT_EQ(t.rec()->prefix_size, 10u + 4u + 8u);
  Bytes idr = nal(0x65, 3000);
  uint16_t seq = 1;
  // A P slice before any parameter set or IDR is dropped.
  t.send(0, seq++, 0, 96, true, nal(0x41, 50));
  auto frags = fu_a(idr, 1400);
  // Only the last fragment has the marker, which completes the sample.
  for (size_t i = 0; i < frags.size(); ++i) t.send(0, seq++, 3000, 96, i + 1 == frags.size(), frags[i]);
  Reader::Block b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(b.kind, 1);
  EXPECT_EQ(b.id, 0);
  EXPECT_EQ(QBox_GetStreamType(b.box.data()), QBOX_STREAM_H264);
  EXPECT_EQ(QBox_GetVersion(b.box.data()), 1);
  // The flags tell the samples apart: 3 for this IDR behind the sets of the description, 2 for a
  // plain slice, 7 when the sets arrived in the stream.
  EXPECT_EQ(flags(b.box), 3u);
  EXPECT_EQ(b.box.size() % 4, 0u);
  EXPECT_EQ(QBox_GetSampleCTS64(b.box.data()), 3000u);
  std::vector<Bytes> u = units(sample(b.box));
  // The network delivered only the IDR; the two sets in front come from the description.
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], kSps);
  EXPECT_EQ(u[1], kPps);
  EXPECT_EQ(u[2], idr);

  // Later samples: flags gathered from the units; STAP-A units unpacked.
  t.send(0, seq++, 6000, 96, true, nal(0x41, 100));
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(flags(b.box), 2u);
  ASSERT_EQ(units(sample(b.box)).size(), 1u);
  // Same time as the IDR that follows and no marker, so both packets end up in one sample.
  t.send(0, seq++, 9000, 96, false, stap_a({kSps, kPps}));
  t.send(0, seq++, 9000, 96, true, nal(0x65, 200));
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(flags(b.box), 7u);
  u = units(sample(b.box));
  // Three and not five units: the sets of the description are not put in front again.
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], kSps);
  EXPECT_EQ(u[2].size(), 200u);
}

TEST(RtpReader, H264LossesAndALostMarker) {
  Reader t(sdp_head() + h264_media(), ",tlt=0,tlo=0,tlu=0", 1);
  t.send(0, 1, 100, 96, true, nal(0x65, 40));
  ASSERT_EQ(t.get().rc, 1);
  // Sequence 3 follows 1: the unit after the gap is flagged.
  t.send(0, 3, 200, 96, true, nal(0x41, 40));
  Reader::Block b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(flags(b.box), 2u | 0x800u);
  // The marker of time 300 is lost: the packet of time 400 ends that unit
  // and starts the next one.
  t.send(0, 4, 300, 96, false, nal(0x41, 30));
  t.send(0, 5, 400, 96, true, nal(0x41, 31));
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(QBox_GetSampleCTS(b.box.data()), 300u);
  EXPECT_EQ(flags(b.box) & 0x800u, 0x800u);
  ASSERT_EQ(units(sample(b.box)).size(), 1u);
  // No new packet is sent for this call; the packet of time 400 that ended the previous unit was
  // kept and is used now.
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(QBox_GetSampleCTS(b.box.data()), 400u);
  ASSERT_EQ(units(sample(b.box)).size(), 1u);
  EXPECT_EQ(units(sample(b.box))[0].size(), 31u);
  // A fragmented unit whose middle is lost is cut: 0xC00.
  Bytes big = nal(0x41, 4000);
  // 3999 bytes after the header make four pieces, of 1000, 1000, 1000 and 999 bytes.
  auto frags = fu_a(big, 1000);
  t.send(0, 6, 500, 96, false, frags[0]);
  // The second piece, sequence 7, is never sent.
  t.send(0, 8, 500, 96, false, frags[2]);
  t.send(0, 9, 500, 96, true, frags[3]);
  t.send(0, 10, 600, 96, true, nal(0x41, 20));
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(flags(b.box) & 0xC00u, 0xC00u);
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  // The damage stays within its own sample; the packet of time 600 comes out as a single unit.
  EXPECT_EQ(units(sample(b.box)).size(), 1u);
}

TEST(RtpReader, H264WithoutSetsInTheDescriptionStartsAtTheFirstInBandSet) {
  // The message is written while the reader opens, so the capture has to surround its
  // construction.
  testing::internal::CaptureStderr();
  Reader t(sdp_head() + h264_media(false), ",tlt=0,tlo=0,tlu=0", 1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("RTPINFO :: SPS PPS not present in SDP "), std::string::npos);
  t.send(0, 1, 100, 96, true, nal(0x65, 40));  // an IDR alone is not a start here
  // Parameter sets with NRI 1 (0x27, 0x28) still start the stream.
  Bytes sps = kSps, pps = kPps;
  // Only the low five bits hold the type, 7 and 8 here. A check against the full bytes 0x67 and
  // 0x68 would miss these sets.
  sps[0] = 0x27;
  pps[0] = 0x28;
  t.send(0, 2, 200, 96, false, sps);
  t.send(0, 3, 200, 96, false, pps);
  t.send(0, 4, 200, 96, true, nal(0x25, 60));
  Reader::Block b = t.get();
  ASSERT_EQ(b.rc, 1);
  std::vector<Bytes> u = units(sample(b.box));
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], sps);
  EXPECT_EQ(flags(b.box), 7u);
}

TEST(RtpReader, MotionJpegFrameIsRebuilt) {
  Reader t(sdp_head() + "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n", ",tlt=0,tlo=0,tlu=0", 1);
  EXPECT_EQ(t.rec()->video_codec, RTPR_VIDEO_MJPEG);
  // Builds the 8-byte RTP/JPEG header: a 24-bit offset of the data within the scan, the type, Q,
  // and the size in blocks of 8 pixels, so 40 and 30 mean 320 by 240.
  auto jpeg_packet = [](uint32_t offset, int type, int q, const Bytes& data) {
    Bytes p = {0, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), uint8_t(type), uint8_t(q), 40, 30};
    p.insert(p.end(), data.begin(), data.end());
    return p;
  };
  Bytes scan1(500, 0x11), scan2(300, 0x22);
  // Packets before the first frame end only synchronise.
  t.send(0, 1, 0, 26, true, jpeg_packet(0, 1, 50, scan1));
  t.send(0, 2, 3000, 26, false, jpeg_packet(0, 1, 50, scan1));
  t.send(0, 3, 3000, 26, true, jpeg_packet(500, 1, 50, scan2));
  Reader::Block b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(b.kind, 1);
  EXPECT_EQ(flags(b.box), 0u);
  Bytes s = sample(b.box);
  // The picture has a 4-byte length in front and may be followed by filler, so the end marker is
  // looked for at len and not at the end of the sample.
  uint32_t len = (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3];
  ASSERT_LE(len + 4, s.size());
  Bytes jpeg(s.begin() + 4, s.begin() + 4 + len);
  EXPECT_EQ(jpeg[0], 0xff);
  EXPECT_EQ(jpeg[1], 0xd8);
  EXPECT_EQ(jpeg[len - 2], 0xff);
  EXPECT_EQ(jpeg[len - 1], 0xd9);
  uint8_t hdr[1024];
  uint8_t luma[64], chroma[64];
  rtpr_jpeg_tables(50, luma, chroma);
  // The expected header is built with the reader's own functions, so this comparison checks how
  // the frame is put together; the table values are checked separately below.
  uint32_t hl = rtpr_jpeg_header(hdr, 1, 320, 240, luma, chroma, 0);
  // Header, 500 + 300 bytes of scan, and 2 bytes for the end marker.
  EXPECT_EQ(len, hl + 800 + 2);
  EXPECT_EQ(Bytes(jpeg.begin(), jpeg.begin() + hl), Bytes(hdr, hdr + hl));
  // Q 50 keeps the base tables: the first luminance value is 16.
  EXPECT_EQ(luma[0], 16);
  EXPECT_EQ(chroma[0], 17);
  // Q 0 has no tables: the frame is refused; a lost packet drops its frame.
  t.send(0, 4, 6000, 26, true, jpeg_packet(0, 1, 0, scan1));
  t.send(0, 5, 9000, 26, false, jpeg_packet(0, 1, 50, scan1));
  // Sequence 6 is left out, and the offset of 800 leaves a hole after the first 500 bytes. Neither
  // this frame nor the one with Q 0 may give a block, so the next get has to return time 12000.
  t.send(0, 7, 9000, 26, true, jpeg_packet(800, 1, 50, scan2));
  // Q 128: tables from the packet.
  Bytes qt = {0, 0, 0, 128};
  for (int i = 0; i < 128; ++i) qt.push_back(static_cast<uint8_t>(i < 64 ? 3 : 5));
  qt.insert(qt.end(), scan2.begin(), scan2.end());
  t.send(0, 8, 12000, 26, true, jpeg_packet(0, 0, 128, qt));
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(QBox_GetSampleCTS(b.box.data()), 12000u);
  s = sample(b.box);
  // A table segment: marker ff db, length 67 (2 for itself, 1 for the table number, 64 values),
  // table 0, then the first values.
  Bytes dqt0 = {0xff, 0xdb, 0, 67, 0, 3, 3, 3};
  EXPECT_NE(std::search(s.begin(), s.end(), dqt0.begin(), dqt0.end()), s.end());
  Bytes dqt1 = {0xff, 0xdb, 0, 67, 1, 5, 5, 5};
  EXPECT_NE(std::search(s.begin(), s.end(), dqt1.begin(), dqt1.end()), s.end());
}

// Since the marker cannot be relied on to end a sample, a packet with a new time has to end the
// one before it.
TEST(RtpReader, G711SamplesEndAtTheNextTimeAndKeepEveryPacket) {
  Reader t(sdp_head() + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", ",tlt=0,tlo=0,tlu=0", 2);
  EXPECT_EQ(t.rec()->audio_codec, RTPR_AUDIO_G711A);
  // As GStreamer sends: the marker only on the first packet.
  t.send(0, 1, 0, 8, true, Bytes(160, 0xd5));
  t.send(0, 2, 160, 8, false, Bytes(160, 0x55));
  t.send(0, 3, 320, 8, false, Bytes(160, 0x33));
  // Follows 3 directly, so packet 4 is missing. It ends the sample of time 320, but its own stays
  // open until the next packet comes.
  t.send(0, 5, 640, 8, false, Bytes(160, 0x44));
  uint8_t expect[] = {0xd5, 0x55, 0x33};
  for (int i = 0; i < 3; ++i) {
    Reader::Block b = t.get();
    ASSERT_EQ(b.rc, 1) << i;
    EXPECT_EQ(b.kind, 2);
    EXPECT_EQ(b.id, 1);
    EXPECT_EQ(QBox_GetStreamType(b.box.data()), QBOX_STREAM_G711);
    EXPECT_EQ(flags(b.box), 0x206u);
    // Times are converted from the 8 kHz audio clock to 90 kHz: 160 becomes 1800 and 320 becomes
    // 3600.
    EXPECT_EQ(QBox_GetSampleCTS(b.box.data()), static_cast<uint32_t>(i * 160 * 90 / 8));
    Bytes s = sample(b.box);
    // A 32-byte description stands in front of the 160 bytes of audio.
    ASSERT_EQ(s.size(), 32u + 160u);
    EXPECT_EQ(Qmed_GetMajorMediaType(s.data()), 9u);
    EXPECT_EQ(Qmed_GetMinorMediaType(s.data()), 0u);
    EXPECT_EQ(Qmed_GetBoxSize(s.data()), 32u);
    EXPECT_EQ(QmedG711_GetDataSize(s.data()), 160u);
    EXPECT_EQ(QmedG711_GetSampleSize(s.data()), 16u);
    EXPECT_EQ(s[32], expect[i]);
  }
  // Its new time ends the sample of packet 5, and its marker completes its own, so two blocks
  // follow from one packet.
  t.send(0, 6, 800, 8, true, Bytes(100, 0x66));
  Reader::Block b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(flags(b.box), 0xA06u);  // packet 5 followed a gap
  EXPECT_EQ(sample(b.box)[32], 0x44);
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(sample(b.box).size(), 32u + 100u);
}

TEST(RtpReader, G711RunsLongerThanTheBufferAreSplit) {
  Reader t(sdp_head() + "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n", ",tlt=0,tlo=0,tlu=0", 2);
  EXPECT_EQ(t.rec()->audio_codec, RTPR_AUDIO_G711U);
  // Several packets of one time: more than the 2048-byte sample holds.
  for (uint16_t i = 1; i <= 5; ++i) t.send(0, i, 0, 0, i == 5, Bytes(600, static_cast<uint8_t>(i)));
  Reader::Block a = t.get();
  Reader::Block b = t.get();
  ASSERT_EQ(a.rc, 1);
  ASSERT_EQ(b.rc, 1);
  EXPECT_LE(a.box.size(), 2048u);
  // 3000 bytes cannot fit into one box of 2048. The two sizes have to add up to the full amount,
  // so nothing is lost at the split.
  EXPECT_EQ(QmedG711_GetDataSize(sample(a.box).data()) + QmedG711_GetDataSize(sample(b.box).data()), 3000u);
  EXPECT_EQ(Qmed_GetMinorMediaType(sample(a.box).data()), 1u);
}

TEST(RtpReader, AacConfigurationFirstThenAccessUnits) {
  Reader t(sdp_head() +
               "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 MPEG4-GENERIC/16000/1\r\n"
               "a=fmtp:96 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
               "indexdeltalength=3;config=1408\r\n",
           ",tlt=0,tlo=0,tlu=0", 2);
  EXPECT_EQ(t.rec()->audio_codec, RTPR_AUDIO_AAC);
  // The configuration comes from the description alone, so this first block is there before the
  // server has sent any audio.
  Reader::Block b = t.get();  // no packet needed
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(flags(b.box), 0x201u);
  EXPECT_EQ(QBox_GetStreamType(b.box.data()), QBOX_STREAM_AAC);
  Bytes s = sample(b.box);
  ASSERT_GE(s.size(), 46u);
  EXPECT_EQ(Qmed_GetBoxSize(s.data()), 44u);
  EXPECT_EQ(Qmed_GetMajorMediaType(s.data()), 1u);
  // Rate and channels are read from the configuration 0x1408: the bits are 00010 for the object
  // type, 1000 for index 8, which is 16000 Hz, and 0001 for one channel.
  EXPECT_EQ(QmedAAC_GetSampleRate(s.data()), 16000u);
  EXPECT_EQ(QmedAAC_GetChannels(s.data()), 1u);
  EXPECT_EQ(QmedAAC_GetSampleSize(s.data()), 16u);
  EXPECT_EQ(QmedAAC_GetConfigSize(s.data()), 2u);
  // The description is 40 bytes plus the 2 configuration bytes filled up to 4, which makes the box
  // size of 44. The sample's data, here the configuration once more, starts behind it.
  EXPECT_EQ(Bytes(s.begin() + 40, s.begin() + 46), (Bytes{0x14, 0x08, 0, 0, 0x14, 0x08}));
  // The header 0x0050 holds a 13-bit size and a 3-bit index: 0x50 >> 3 = 10, the number of bytes
  // added below.
  Bytes au = {0x00, 0x10, 0x00, 0x50};  // AU-headers-length 16, one header
  for (int i = 0; i < 10; ++i) au.push_back(static_cast<uint8_t>(0xa0 + i));
  t.send(0, 1, 1024, 96, true, au);
  b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(flags(b.box), 0x206u);
  s = sample(b.box);
  ASSERT_GE(s.size(), 40u + 2u + 2u + 10u);
  EXPECT_EQ(s[40], 0x14);
  EXPECT_EQ(s[41], 0x08);
  EXPECT_EQ(s[42], 0);
  EXPECT_EQ(s[43], 0);
  // The audio follows the padded configuration directly; the four bytes of access unit headers are
  // gone.
  EXPECT_EQ(s[44], 0xa0);
  // 1024 at 16 kHz becomes 5760 at 90 kHz.
  EXPECT_EQ(QBox_GetSampleCTS(b.box.data()), 1024u * 90 / 16);
}

// The codec is recognised, but without a config value there is nothing to describe it with, so the
// open itself fails rather than a later block.
TEST(RtpReader, AacWithoutConfigurationFailsTheOpen) {
  Reader t(sdp_head() + "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/16000/1\r\n", ",tlt=0", 2, false);
  std::string text = "sip=127.0.0.1,prt=" + std::to_string(t.s.port()) + ",dat=tcp,ses=test,tlt=0,tlo=0,tlu=0";
  EXPECT_EQ(rtpReaderOpen(t.r, text.c_str()), -1);
}

TEST(RtpReader, G726BitRateFromTheEncodingName) {
  Reader t(sdp_head() + "m=audio 0 RTP/AVP 98\r\na=rtpmap:98 G726-32/8000\r\n", ",tlt=0,tlo=0,tlu=0", 2);
  EXPECT_EQ(t.rec()->audio_codec, RTPR_AUDIO_G726);
  // The description has no fmtp line; the rate comes from the 32 in G726-32.
  EXPECT_EQ(t.rec()->bit_rate, 32000);
  t.send(0, 1, 0, 98, true, Bytes(80, 0x12));
  Reader::Block b = t.get();
  ASSERT_EQ(b.rc, 1);
  EXPECT_EQ(QBox_GetStreamType(b.box.data()), QBOX_STREAM_G726);
  Bytes s = sample(b.box);
  // A 36-byte description, 4 more than for G.711, and the 80 bytes of the packet.
  ASSERT_EQ(s.size(), 36u + 80u);
  EXPECT_EQ(Qmed_GetMajorMediaType(s.data()), 12u);
  EXPECT_EQ(QmedG726_GetBitRate(s.data()), 32000u);
  EXPECT_EQ(QmedG726_GetPayloadWord2(s.data()), 256u);
  EXPECT_EQ(QmedG726_GetSampleSize(s.data()), 16u);
}

TEST(RtpReader, VideoAndAudioAreTakenInArrivalOrder) {
  Reader t(sdp_head() + h264_media() + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", ",tlt=0,tlo=0,tlu=0", 2);
  t.send(2, 1, 0, 8, true, Bytes(160, 1));
  // Each packet has to be in its queue before the next is sent, so that the order of arrival is
  // certain and both are waiting at the first get.
  ASSERT_TRUE(wait_for([&] { return RTPClientGetNbOfPktInBuffer(t.rec()->client, 200) == 1; }));
  t.send(0, 1, 0, 96, true, nal(0x65, 40));
  ASSERT_TRUE(wait_for([&] { return RTPClientGetNbOfPktInBuffer(t.rec()->client, 100) == 1; }));
  // The audio came first and is taken first, although the video is the first stream of the
  // session.
  Reader::Block a = t.get();
  Reader::Block v = t.get();
  EXPECT_EQ(a.rc, 1);
  EXPECT_EQ(a.kind, 2);
  EXPECT_EQ(v.rc, 1);
  EXPECT_EQ(v.kind, 1);
  // Nothing queued: no block, without waiting for one.
  Reader::Block none = t.get();
  EXPECT_EQ(none.rc, -1);
  EXPECT_EQ(none.kind, 2);
}

TEST(RtpReader, UnsupportedCodecFailsTheOpen) {
  Reader t(sdp_head() + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n", "", 1, false);
  std::string text = "sip=127.0.0.1,prt=" + std::to_string(t.s.port()) + ",dat=tcp,ses=test";
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtpReaderOpen(t.r, text.c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("RTPERROR :: Codec Not Supported "), std::string::npos);
}

// Points CAMERA_ROOT at a fresh directory, so clips are written under root but loaded by their
// name without it. The armed file is shared by the process, so TearDown stops it before the
// directory goes.
struct AudioFileFixture : ::testing::Test {
  std::string root;
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must not be a string constant.
    char tmpl[] = "/tmp/rtpreader-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/data/audioalert");
  }
  void TearDown() override {
    rtpReaderStopAudioFiles();
    unsetenv("CAMERA_ROOT");
    std::filesystem::remove_all(root);
  }
  // A clip: 100-byte header whose word at 36 is the file size, then data.
  void clip(const std::string& name, size_t data) {
    Bytes f(100 + data);
    uint32_t total = static_cast<uint32_t>(f.size());
    // Lowest byte first: for 600 bytes of data the total is 700, stored as bc 02 00 00.
    f[36] = uint8_t(total), f[37] = uint8_t(total >> 8), f[38] = uint8_t(total >> 16), f[39] = uint8_t(total >> 24);
    for (size_t i = 0; i < data; ++i) f[100 + i] = static_cast<uint8_t>(i);
    std::ofstream(root + name, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));
  }
};

TEST_F(AudioFileFixture, OneShotFilePlaysOnceThenTheNetworkResumes) {
  Reader t(sdp_head() + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", ",tlt=0,tlo=0,tlu=0", 2);
  clip("/data/audioalert/audio_alert_1.arec", 600);
  // The 0 asks for a single run; the repeating test passes 1.
  rtpReaderLoadAudioFile("/data/audioalert/audio_alert_1.arec", 0);
  EXPECT_EQ(rtpReaderAudioFileArmed(), 1);
  t.send(0, 1, 0, 8, true, Bytes(160, 0xee));  // let go while the file plays
  ASSERT_TRUE(wait_for([&] { return RTPClientGetNbOfPktInBuffer(t.rec()->client, 200) == 1; }));
  size_t total = 0;
  // 600 bytes come out as 256, 256 and 88, so three blocks use up the file and the last one
  // disarms it.
  for (int i = 0; i < 3; ++i) {
    Reader::Block b = t.get();
    ASSERT_EQ(b.rc, 1);
    Bytes s = sample(b.box);
    uint32_t n = QmedG711_GetDataSize(s.data());
    EXPECT_LE(n, 256u);
    EXPECT_EQ(s[32], static_cast<uint8_t>(total));
    total += n;
  }
  EXPECT_EQ(total, 600u);
  EXPECT_EQ(rtpReaderAudioFileArmed(), 0);
  t.send(0, 2, 160, 8, true, Bytes(160, 0x77));
  Reader::Block b = t.get();
  ASSERT_EQ(b.rc, 1);
  // 0x77 and not 0xee shows that the packet which arrived during the clip was dropped instead of
  // being played late.
  EXPECT_EQ(sample(b.box)[32], 0x77);
}

TEST_F(AudioFileFixture, RepeatingFileStartsAgainAndMissingFilesDisarm) {
  Reader t(sdp_head() + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", ",tlt=0,tlo=0,tlu=0", 2);
  clip("/r.arec", 300);
  rtpReaderLoadAudioFile("/r.arec", 1);
  Bytes firsts;
  for (int i = 0; i < 5; ++i) {
    Reader::Block b = t.get();
    // Not every call has to give a block, so the first bytes are gathered and at least three are
    // required below.
    if (b.rc == 1) firsts.push_back(sample(b.box)[32]);
  }
  // 256 + 44 bytes, then again from the start of the data.
  ASSERT_GE(firsts.size(), 3u);
  EXPECT_EQ(firsts[0], 0);
  EXPECT_EQ(firsts[1], static_cast<uint8_t>(256));
  EXPECT_EQ(firsts[2], 0);
  EXPECT_EQ(rtpReaderAudioFileArmed(), 1);
  // A small header size disarms; a file that vanished disarms with an error.
  clip("/small.arec", 0);
  rtpReaderLoadAudioFile("/small.arec", 0);
  clip("/gone.arec", 300);
  // Loading only arms the file; it is opened when a block is asked for. That is why it can be
  // removed in between and the error appears during get.
  rtpReaderLoadAudioFile("/gone.arec", 0);
  std::filesystem::remove(root + "/gone.arec");
  testing::internal::CaptureStderr();
  Reader::Block b = t.get();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.rc, -1);
  EXPECT_NE(log.find("failed to open file[/gone.arec]"), std::string::npos);
  rtpReaderStopAudioFiles();
  EXPECT_EQ(rtpReaderAudioFileArmed(), 0);
  rtpReaderLoadAudioFile("", 0);
  // A file that is already missing at load time is never armed, so no block request is needed to
  // find out.
  rtpReaderLoadAudioFile("/does-not-exist", 1);
  EXPECT_EQ(rtpReaderAudioFileArmed(), 0);
}

TEST(RtpReader, OpenTextKeys) {
  int32_t first[32] = {0}, second[32] = {-1};
  void* h = rtpReaderCreate(first, second, 1);
  ASSERT_NE(h, nullptr);
  auto* r = static_cast<RtpReader*>(h);
  // The values a reader has before any text is read; a key that is absent leaves its field as it
  // was.
  EXPECT_STREQ(r->data_proto, "UDP");
  EXPECT_STREQ(r->session, "test");
  EXPECT_EQ(r->port, 554);
  EXPECT_EQ(r->tlt, 150);
  EXPECT_EQ(r->tlo, 200);
  EXPECT_EQ(r->tlu, 100);
  EXPECT_EQ(r->video_buffer_size, 5120);
  EXPECT_EQ(r->audio_buffer_size, 102400);
  // Calls the parser without opening, so the addresses here are never contacted.
  EXPECT_EQ(
      parseClientCommandArgs(r,
                             "sip=10.1.2.3,prt=8554,dat=tcp,ses=stream999,tlt=40,tlo=90,tlu=20,vid=null,aud=g711u,"
                             "mod=1,ums=1472,tms=0,cpt=6000,vbs=1000,abs=2000,tvc=h264,tac=g726,mcr=3"),
      0);
  EXPECT_STREQ(r->server, "10.1.2.3");
  EXPECT_EQ(r->port, 8554);
  EXPECT_STREQ(r->data_proto, "tcp");
  EXPECT_STREQ(r->session, "stream999");
  EXPECT_EQ(r->tlt, 40);
  EXPECT_EQ(r->tlo, 90);
  EXPECT_EQ(r->tlu, 20);
  EXPECT_EQ(r->client_port, 6000);
  EXPECT_EQ(r->video_buffer_size, 1000);
  EXPECT_EQ(r->audio_buffer_size, 2000);
  EXPECT_EQ(r->video_codec, RTPR_VIDEO_H264);
  EXPECT_EQ(r->audio_codec, RTPR_AUDIO_G726);
  EXPECT_EQ(r->max_retry, 3);
  // Host names are resolved; an unknown one keeps the address.
  EXPECT_EQ(parseClientCommandArgs(r, "sip=localhost"), 0);
  EXPECT_STREQ(r->server, "127.0.0.1");
  EXPECT_EQ(parseClientCommandArgs(r, "sip=no-such-host.invalid"), 0);
  EXPECT_STREQ(r->server, "127.0.0.1");
  EXPECT_EQ(parseClientCommandArgs(r, "sip=1.2.3.4.5"), 0);
  // A value that names another key is only a value.
  EXPECT_EQ(parseClientCommandArgs(r, "ses=prtest"), 0);
  EXPECT_STREQ(r->session, "prtest");
  EXPECT_EQ(r->port, 8554);
  EXPECT_EQ(parseClientCommandArgs(r, "dat=sctp"), -1);
  EXPECT_EQ(rtpReaderOpen(h, "dat=sctp"), -1);
  EXPECT_EQ(rtpReaderOpen(h, "sat=1"), -1);
  EXPECT_EQ(rtpReaderClose(h), 1);
}

// An id from the second array wins over the first unless it is -1. A stream left without an id
// makes the creation fail, and so does a count of 3.
TEST(RtpReader, CreateStreamIds) {
  int32_t a[32] = {4, 5}, b[32] = {-1, -1}, c[32] = {7, 8}, neg[32] = {-1, -1};
  void* h = rtpReaderCreate(a, b, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(static_cast<RtpReader*>(h)->video_id, 4);
  EXPECT_EQ(static_cast<RtpReader*>(h)->audio_id, 5);
  rtpReaderClose(h);
  h = rtpReaderCreate(a, c, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(static_cast<RtpReader*>(h)->video_id, 7);
  EXPECT_EQ(static_cast<RtpReader*>(h)->audio_id, 8);
  rtpReaderClose(h);
  EXPECT_EQ(rtpReaderCreate(neg, neg, 1), nullptr);
  // The video id is valid, but a count of 2 needs an audio id as well.
  int32_t v_only[32] = {3, -1};
  EXPECT_EQ(rtpReaderCreate(v_only, neg, 2), nullptr);
  EXPECT_EQ(rtpReaderCreate(a, b, 3), nullptr);
  EXPECT_EQ(rtpReaderOpen(nullptr, ""), -1);
  EXPECT_EQ(rtpReaderClose(nullptr), -1);
  EXPECT_EQ(rtpReaderShow(nullptr), -1);
  int64_t v = 0;
  EXPECT_EQ(rtpReaderQuery(nullptr, 3, &v), -1);
}

// The connection belongs to the process and not to a reader: a second open succeeds without
// contacting its server, and closing that reader must not end the connection of the first.
TEST(RtpReader, OnlyTheConnectingReaderTearsDown) {
  Reader first(sdp_head() + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", ",tlt=0,tlo=0,tlu=0", 2);
  EXPECT_EQ(g_rtpReaderConnected.load(), 1);
  {
    // A second open while connected does not connect at all.
    Reader second(sdp_head() + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", "", 2, false);
    std::string text = "sip=127.0.0.1,prt=" + std::to_string(second.s.port()) + ",dat=tcp,ses=test";
    EXPECT_EQ(rtpReaderOpen(second.r, text.c_str()), 1);
    EXPECT_FALSE(second.s.connected());
    EXPECT_EQ(rtpReaderClose(second.r), 1);
    // Already closed above; the destructor must not do it again.
    second.r = nullptr;
    EXPECT_EQ(g_rtpReaderConnected.load(), 1);
    g_rtpReaderConnected.store(0);  // the second fixture checks the flag at its end
  }
  // Raised again so that the first reader finds the state it left when it is closed.
  g_rtpReaderConnected.store(1);
  int64_t v = 0;
  EXPECT_EQ(rtpReaderQuery(first.r, 3, &v), 1);
  EXPECT_EQ(v, 1);
  // Of the two queries tried on an open reader, 3 reports the connection and 1 is refused, while
  // the command and the file switch below are accepted even with an unknown number or null names.
  EXPECT_EQ(rtpReaderQuery(first.r, 1, &v), -1);
  EXPECT_EQ(rtpReaderCommand(first.r, 99, 0, 0), 1);
  EXPECT_EQ(rtpReaderSwitchFile(first.r, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(rtpReaderShow(first.r), 1);
}

TEST(RtpReader, ClientPortGoesIntoTheSetupTransport) {
  ScriptServer s;
  s.add(ScriptServer::ok());
  s.add(ScriptServer::ok("", sdp_head() + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"));
  // The answer names UDP server ports instead of interleaved channels, so this test cannot use the
  // Reader fixture.
  s.add(ScriptServer::ok("Session: S1\r\nTransport: RTP/AVP;unicast;server_port=9000-9001\r\n"));
  s.add(ScriptServer::ok("Session: S1\r\n"));
  s.add(ScriptServer::ok("Session: S1\r\n"));
  s.start();
  int32_t first[32] = {0, 1}, second[32] = {-1, -1};
  void* r = rtpReaderCreate(first, second, 2);
  int port = 0;
  {
    // Binding to port 0 lets the system choose a free port. The socket is closed again so that the
    // reader can bind it itself.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    // RTP takes an even port and RTCP the next one, so an odd choice is rounded down: 40001 gives
    // 40000, and the request then names 40000-40001.
    port = ntohs(a.sin_port) & ~1;
    close(fd);
  }
  std::string text = "sip=127.0.0.1,prt=" + std::to_string(s.port()) + ",dat=udp,ses=test,cpt=" + std::to_string(port);
  ASSERT_EQ(rtpReaderOpen(r, text.c_str()), 1);
  std::vector<Request> q = s.requests();
  ASSERT_GE(q.size(), 3u);
  // Requests come in a fixed order, OPTIONS, DESCRIBE, SETUP, so index 2 is the one with the
  // transport.
  EXPECT_EQ(q[2].header("Transport"),
            "RTP/AVP/UDP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1));
  EXPECT_EQ(rtpReaderClose(r), 1);
  EXPECT_EQ(s.requests().back().method, "TEARDOWN");
}

TEST(RtpReader, ConnectRetriesUntilTheLimitButStopsAtARefusal) {
  // The delay holds for the whole process; 1 ms keeps the failing attempts short, and 2000 is put
  // back at the end.
  rtpReaderSetRetryDelayMs(1);
  int32_t first[32] = {0, 1}, second[32] = {-1, -1};
  int port = 0;
  {
    // The server lives only long enough to give a port number. Once the block ends nothing listens
    // there, and each attempt to connect fails.
    ScriptServer dead;
    port = dead.port();
  }
  void* r = rtpReaderCreate(first, second, 2);
  testing::internal::CaptureStderr();
  std::string text = "sip=127.0.0.1,prt=" + std::to_string(port) + ",dat=tcp";
  EXPECT_EQ(rtpReaderOpen(r, text.c_str()), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Maximum tries to connect to Server done"), std::string::npos);
  EXPECT_EQ(g_rtpReaderConnected.load(), 0);
  // A refused request is final: one connection only.
  ScriptServer s;
  s.add("RTSP/1.0 404 Not Found\r\nCSeq: $CSEQ\r\n\r\n");
  s.start();
  text = "sip=127.0.0.1,prt=" + std::to_string(s.port()) + ",dat=tcp";
  // The same reader is opened again after the failure, so a failed open has to leave it usable.
  EXPECT_EQ(rtpReaderOpen(r, text.c_str()), -1);
  // Unlike an unreachable server, an answer of 404 is not tried again; a single request shows that
  // the retry loop stopped.
  EXPECT_EQ(s.request_count(), 1u);
  EXPECT_EQ(rtpReaderClose(r), 1);
  rtpReaderSetRetryDelayMs(2000);
}

}  // namespace
