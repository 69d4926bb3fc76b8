// The RTP packetisers: packet layout, the replay extension, splitting sizes
// at their edges, the marker, clean-point and end-of-data bits, and a
// random-mutation run over all of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "global_setting.h"
#include "kandor_host.h"
#include "rtp_formats.h"
#include "rtp_recv.h"

// Feeds frames built in memory to the packetisers, cuts the returned buffer back into packets with
// unpack and compares headers, sizes and payload with the input. The playback calls take the
// caller's sequence counter, move it on by the number of packets made and hand out a buffer the
// caller must free. The live calls work in two steps: one builds the packets with a zero
// timestamp, and an insert call then writes a receiver's numbers, SSRC and time into the same
// buffer before it is sent. The last test drops exact expectations and checks just that random
// input gives whole packets or nothing.
GlobalSetting g_currset;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
// The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would run into the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One packet taken apart. The extension fields stay zero when ext is false, and payload starts
// behind the RTP header and the extension, so format bytes such as the FU pair or the JPEG headers
// are still in it.
struct Packet {
  int channel;
  int marker, pt;
  uint32_t seq, ts, ssrc;
  bool ext;
  uint32_t profile, words, seconds, sub;
  uint8_t flags;
  Bytes payload;
};

// Splits a packetiser's buffer into its interleaved packets (fails the test
// when the buffer is not a run of whole packets).
std::vector<Packet> unpack(const uint8_t* buf, int len) {
  // The length field at offset 2 does not count the 4-byte interleave prefix, so a packet takes 4
  // + n bytes. With n = 1472 the next packet starts 1476 bytes on.
  std::vector<Packet> out;
  int at = 0;
  while (at < len) {
    EXPECT_GE(len - at, 16);
    // EXPECT records a failure but carries on, so the break is what keeps the reads below inside
    // the buffer. 16 is the 4-byte prefix plus the 12-byte RTP header.
    if (len - at < 16) break;
    const uint8_t* p = buf + at;
    EXPECT_EQ(p[0], '$');
    int n = int(be16(p + 2));
    EXPECT_LE(at + 4 + n, len);
    if (at + 4 + n > len) break;
    Packet k{};
    k.channel = p[1];
    EXPECT_EQ(p[4] >> 6, 2);  // version
    k.ext = (p[4] & 0x10) != 0;
    EXPECT_EQ(p[4] & 0x2F, 0);  // no padding, no CSRC
    k.marker = p[5] >> 7;
    k.pt = p[5] & 0x7F;
    k.seq = be16(p + 6);
    k.ts = be32(p + 8);
    k.ssrc = be32(p + 12);
    int body = 16;
    if (k.ext) {
      k.profile = be16(p + 16);
      k.words = be16(p + 18);
      k.seconds = be32(p + 20);
      k.sub = be32(p + 24);
      k.flags = p[28];
      EXPECT_EQ(p[29] | p[30] | p[31], 0);
      // The extension is a 4-byte header and three 4-byte words, 16 bytes in total, which moves
      // the payload from 16 to 32.
      body = 32;
    }
    k.payload.assign(p + body, p + 4 + n);
    out.push_back(k);
    at += 4 + n;
  }
  return out;
}

Bytes nal(uint8_t header, size_t len, uint8_t fill = 0x5A) {
  Bytes b(len, fill);
  if (len) b[0] = header;
  return b;
}
Bytes with_start_code(const Bytes& n) {
  Bytes b = {0, 0, 0, 1};
  b.insert(b.end(), n.begin(), n.end());
  return b;
}

// Owns the buffer a packetiser returned. Copying a Made would free the buffer twice, so helpers
// take it by pointer; the packets hold copies of their payload and do not point into buf.
struct Made {
  uint8_t* buf = nullptr;
  int len = 0;
  std::vector<Packet> pk;
  ~Made() { std::free(buf); }
};

// Uses a fixed timestamp offset (1000), SSRC and capture time; HeaderExtensionAndTimestamps
// expects exactly these values, so change them together.
void h264(Made* m, const Bytes& payload, int key, const H264NalLayout* l, int end, uint16_t* seq) {
  m->len = RTP_MakeH264VideoStreamForPB(payload.data(), int(payload.size()), seq, 1000, 0x1234, 1383646830, 40000, key,
                                        l, end, &m->buf);
  m->pk = unpack(m->buf, m->len);
}

// A full packet takes 1476 bytes: 32 of headers and 1444 of NAL, or 34 and 1442 once the two FU
// bytes are needed. The NAL's first byte is not sent in a fragment, so 2886 bytes leave 2885 to
// split: 1442 + 1442 + 1, three packets.
TEST(RtpFormats, H264SliceSizesAroundTheSinglePacketLimit) {
  struct Case {
    size_t nal_len;
    size_t packets;
    size_t last_fragment;  // bytes of the NAL in the last packet (behind the FU bytes)
  } cases[] = {
      {1, 1, 0},
      {1444, 1, 0},
      {1445, 2, 2},
      {1446, 2, 3},
      {2885, 2, 1442},  // 1442 x 2 + 1: no empty end fragment
      {2886, 3, 1},
      {1442 * 7 + 1, 7, 1442},
      {100000, 70, 100000 - 1 - 69 * 1442},
  };
  for (const Case& c : cases) {
    Bytes n = nal(0x41, c.nal_len);
    Bytes payload = with_start_code(n);
    // The fields are SPS length, PPS start, PPS length, slice start and slice length. Zeros stand
    // for absent parameter sets, and the slice starts at 4, behind its start code.
    H264NalLayout l{0, 0, 0, 4, uint32_t(c.nal_len)};
    uint16_t seq = 7;
    Made m;
    h264(&m, payload, 0, &l, 1, &seq);
    ASSERT_EQ(m.pk.size(), c.packets) << c.nal_len;
    EXPECT_EQ(seq, 7 + c.packets);
    if (c.packets == 1) {
      EXPECT_EQ(m.len, int(c.nal_len + 32));
      EXPECT_EQ(m.pk[0].payload, n);
      EXPECT_EQ(m.pk[0].marker, 1);
      EXPECT_EQ(m.pk[0].flags, RTP_REPLAY_END_OF_DATA);
      continue;
    }
    // Per packet 4 + 12 + 16 + 2 bytes of overhead, less the one NAL header byte that is not
    // repeated. For 1445 bytes that is 2 x 34 + 1444 = 1512.
    EXPECT_EQ(m.len, int(c.packets * 34 + c.nal_len - 1)) << c.nal_len;
    // The header byte is put back by hand because the fragments carry it just as bits spread over
    // their two FU bytes.
    Bytes joined = {n[0]};
    for (size_t i = 0; i < m.pk.size(); ++i) {
      const Packet& p = m.pk[i];
      bool last = i + 1 == m.pk.size();
      ASSERT_GE(p.payload.size(), 3u);
      EXPECT_EQ(p.payload[0], (0x41 & 0x60) | 28);
      // The start bit is 0x80 and the end bit 0x40, over the NAL type 1: the first fragment has
      // 0x81, a middle one 0x01 and the last 0x41.
      EXPECT_EQ(p.payload[1], (0x41 & 0x1F) | (i == 0 ? 0x80 : 0) | (last ? 0x40 : 0));
      EXPECT_EQ(p.payload.size() - 2, last ? c.last_fragment : 1442u) << c.nal_len << " " << i;
      if (!last) {
        // Packets before the last are full, so packet i starts at i x 1476, and its length field
        // is 1476 less the 4-byte prefix.
        EXPECT_EQ(be16(m.buf + i * 1476 + 2), 1472u);
      }
      EXPECT_EQ(p.marker, last ? 1 : 0);
      EXPECT_EQ(p.flags, last ? RTP_REPLAY_END_OF_DATA : 0);
      EXPECT_EQ(p.seq, 7 + i);
      joined.insert(joined.end(), p.payload.begin() + 2, p.payload.end());
    }
    EXPECT_EQ(joined, n);
  }
}

// The SPS and PPS fit one packet each. The 3000-byte IDR loses its header byte and splits into
// 1442 + 1442 + 115, which makes five packets.
TEST(RtpFormats, H264KeyFrameStoredWithParameterSetsGoesAsSpsPpsAndSlice) {
  Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x07, 0xE4}, pps = {0x68, 0xCE, 0x38, 0x80};
  Bytes idr = nal(0x65, 3000);
  Bytes payload = with_start_code(sps);
  Bytes p2 = with_start_code(pps), p3 = with_start_code(idr);
  payload.insert(payload.end(), p2.begin(), p2.end());
  payload.insert(payload.end(), p3.begin(), p3.end());
  // The block header's layout: SPS length, PPS start and length.
  H264NalLayout l{8, 16, 4, 24, uint32_t(payload.size() - 24)};
  uint16_t seq = 65534;  // wraps inside the frame
  Made m;
  h264(&m, payload, 1, &l, 0, &seq);
  ASSERT_EQ(m.pk.size(), 5u);
  EXPECT_EQ(m.len, int(3000 + 8 + 4 + 64 + 3 * 34 - 1));
  EXPECT_EQ(m.pk[0].payload, sps);
  EXPECT_EQ(m.pk[1].payload, pps);
  // Both parameter sets carry the marker although the slice still follows, so the marker does not
  // mean the end of the frame here.
  EXPECT_EQ(m.pk[0].marker, 1);
  EXPECT_EQ(m.pk[1].marker, 1);
  // The clean-point bit belongs to the first packet of the key frame, here the SPS, and is not
  // repeated on the slice.
  EXPECT_EQ(m.pk[0].flags, RTP_REPLAY_CLEAN_POINT);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(m.pk[i].flags, 0) << i;
  EXPECT_EQ(m.pk[2].payload[1], 0x80 | 5);
  std::vector<uint32_t> seqs;
  for (auto& p : m.pk) seqs.push_back(p.seq);
  EXPECT_EQ(seqs, (std::vector<uint32_t>{65534, 65535, 0, 1, 2}));
  EXPECT_EQ(seq, 3);
  // A layout that does not fit the frame: the units are found by their start codes.
  H264NalLayout wrong{5, 12, 9, 30, 7};
  // The same five packets must come out, so a bad layout costs nothing but the search for start
  // codes.
  Made w;
  seq = 0;
  h264(&w, payload, 1, &wrong, 0, &seq);
  ASSERT_EQ(w.pk.size(), 5u);
  EXPECT_EQ(w.pk[0].payload, sps);
  EXPECT_EQ(w.pk[1].payload, pps);
}

// Without parameter sets the clean-point bit moves to the slice. An SEI, a PPS alone, a bare start
// code and an empty frame hold no slice and must return 0.
TEST(RtpFormats, H264KeyFrameWithoutParameterSetsIsStillASliceOthersGiveNothing) {
  Bytes idr = with_start_code(nal(0x65, 50));
  H264NalLayout l{0, 0, 0, 4, 50};
  uint16_t seq = 1;
  Made m;
  h264(&m, idr, 1, &l, 0, &seq);
  ASSERT_EQ(m.pk.size(), 1u);
  EXPECT_EQ(m.pk[0].flags, RTP_REPLAY_CLEAN_POINT);
  EXPECT_EQ(m.pk[0].payload.size(), 50u);
  for (const Bytes& p : {with_start_code(nal(0x06, 20)), with_start_code(nal(0x68, 4)), Bytes{0, 0, 0, 1}, Bytes{}}) {
    // Starts as a non-null value, so the check below proves that the call itself writes null; a
    // caller may then free the pointer without looking at the result.
    uint8_t* buf = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(RTP_MakeH264VideoStreamForPB(p.data(), int(p.size()), &seq, 0, 0, 0, 0, 1, &l, 0, &buf), 0);
    EXPECT_EQ(buf, nullptr);
  }
  // The one good frame moved the counter from 1 to 2; the four refused ones must not use up
  // numbers, or a receiver would see a gap.
  EXPECT_EQ(seq, 2);
}

TEST(RtpFormats, HeaderExtensionAndTimestamps) {
  Bytes payload = with_start_code(nal(0x41, 30));
  H264NalLayout l{0, 0, 0, 4, 30};
  uint16_t seq = 1;
  Made m;
  h264(&m, payload, 0, &l, 0, &seq);
  ASSERT_EQ(m.pk.size(), 1u);
  const Packet& p = m.pk[0];
  EXPECT_EQ(m.buf[4], 0x90);
  EXPECT_EQ(p.channel, 0);
  EXPECT_EQ(p.pt, 96);
  EXPECT_EQ(p.ssrc, 0x1234u);
  EXPECT_EQ(p.profile, 0xABACu);
  EXPECT_EQ(p.words, 3u);
  EXPECT_EQ(p.seconds, 1383646830u);
  EXPECT_EQ(p.sub, 40000u);
  // 90 kHz video time: 40000 microseconds x 9 / 100 is 3600 ticks, added to the seconds and the
  // offset and cut to 32 bits. Audio below runs at 8 ticks per millisecond, so the same fraction
  // gives 40 x 8 = 320.
  EXPECT_EQ(p.ts, uint32_t(1383646830ull * 90000 + 40000ull * 9 / 100 + 1000));
  EXPECT_EQ(RTP_AudioTimestamp(1383646830, 40000, 5), uint32_t((1383646830ull * 1000 + 40) * 8 + 5));
  // The header the library's own receiver reads.
  RtpHeader h;
  const uint8_t* body = nullptr;
  int body_len = 0;
  // The receiver expects a bare RTP packet, so the 4-byte interleave prefix is skipped.
  ASSERT_EQ(RTP_GetGenericData(m.buf + 4, m.len - 4, &h, &body, &body_len), 0);
  EXPECT_EQ(h.extension, 1);
  EXPECT_EQ(h.ext_profile, 0xABAC);
  EXPECT_EQ(h.ext_words, 3);
  EXPECT_EQ(body_len, 30);
}

// MPEG-4 frames are cut into plain 1444-byte chunks with no fragment bytes, so 1444 x 3 + 1 bytes
// end in a packet with a payload of one byte.
TEST(RtpFormats, Mpeg4ChunksAndBits) {
  struct Case {
    size_t len, packets;
  } cases[] = {{1, 1}, {1444, 1}, {1445, 2}, {1444 * 3, 3}, {1444 * 3 + 1, 4}};
  for (const Case& c : cases) {
    for (int key : {0, 1}) {
      Bytes f(c.len, 0x33);
      uint16_t seq = 100;
      Made m;
      m.len = RTP_MakeMPEG4VideoStreamForPB(f.data(), int(f.size()), &seq, 0, 0, 1, 2, key, 1, &m.buf);
      m.pk = unpack(m.buf, m.len);
      ASSERT_EQ(m.pk.size(), c.packets);
      EXPECT_EQ(m.len, int(c.len + 32 * c.packets));
      for (size_t i = 0; i < m.pk.size(); ++i) {
        bool last = i + 1 == m.pk.size();
        EXPECT_EQ(m.pk[i].marker, last ? 1 : 0);
        // A key frame that fits one packet is both first and last and gets 0xC0.
        uint8_t flags = uint8_t((i == 0 && key ? 0x80 : 0) | (last ? 0x40 : 0));
        EXPECT_EQ(m.pk[i].flags, flags) << c.len << " " << i;
        EXPECT_EQ(m.pk[i].payload.size(), last ? c.len - i * 1444 : 1444u);
      }
    }
  }
}

// A JPEG of the codec's layout: tables at 25 and 90, sampling at 585, scan from 613.
Bytes codec_jpeg(size_t scan, uint8_t sampling) {
  Bytes f(613 + scan, 0);
  // The two tables hold different values (1 to 64 and 100 to 163), so swapped or shifted tables
  // show up in the comparison.
  for (int i = 0; i < 64; ++i) {
    f[size_t(25 + i)] = uint8_t(i + 1);
    f[size_t(90 + i)] = uint8_t(100 + i);
  }
  f[585] = sampling;
  for (size_t i = 0; i < scan; ++i) f[613 + i] = uint8_t(i * 7);
  return f;
}

// The first packet spends 144 payload bytes on headers and both tables and has room for 1300 bytes
// of scan; later ones spend 12 and hold 1432. A scan of 2733 bytes therefore goes as 1300 + 1432 +
// 1.
TEST(RtpFormats, JpegHeadersTablesAndFragments) {
  struct Case {
    size_t scan, packets;
    uint8_t sampling, type;
  } cases[] = {{0, 1, 0x22, 65},
               {1300, 1, 0x21, 64},
               {1301, 2, 0x22, 65},
               {1300 + 1432, 2, 0x22, 65},
               {1300 + 1432 + 1, 3, 0x21, 64}};
  for (const Case& c : cases) {
    Bytes f = codec_jpeg(c.scan, c.sampling);
    uint16_t seq = 9;
    Made m;
    m.len = RTP_MakeJPEGImageStreamForPB(f.data(), int(f.size()), &seq, 0, 0, 1, 2, 640, 480, 0, &m.buf);
    m.pk = unpack(m.buf, m.len);
    ASSERT_EQ(m.pk.size(), c.packets) << c.scan;
    // Each packet adds 32 + 12 bytes. The first adds 132 more for the tables and their header,
    // while the file's 613 bytes before the scan are left out: 132 - 613 = -481.
    EXPECT_EQ(m.len, int(c.packets * 44 + f.size() - 481));
    Bytes scan;
    for (size_t i = 0; i < m.pk.size(); ++i) {
      const Packet& p = m.pk[i];
      bool last = i + 1 == m.pk.size();
      EXPECT_EQ(p.pt, 26);
      EXPECT_EQ(p.marker, last ? 1 : 0);
      EXPECT_EQ(p.flags, i == 0 ? 0x80 : 0);
      const uint8_t* h = p.payload.data();
      EXPECT_EQ(h[0], 0);
      // The fragment offset counts scan bytes alone, so it equals what has been collected from the
      // packets before this one.
      EXPECT_EQ(uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3], uint32_t(scan.size()));
      EXPECT_EQ(h[4], c.type);
      EXPECT_EQ(h[5], 128);
      EXPECT_EQ(h[6], 640 / 8);
      EXPECT_EQ(h[7], 480 / 8);
      EXPECT_EQ(be32(h + 8), 0x0054FFFFu);
      size_t body = 12;
      if (i == 0) {
        EXPECT_EQ(be32(h + 12), 128u);  // MBZ, precision, length
        EXPECT_EQ(Bytes(h + 16, h + 80), Bytes(f.begin() + 25, f.begin() + 89));
        EXPECT_EQ(Bytes(h + 80, h + 144), Bytes(f.begin() + 90, f.begin() + 154));
        body = 144;
      }
      scan.insert(scan.end(), p.payload.begin() + long(body), p.payload.end());
    }
    EXPECT_EQ(scan, Bytes(f.begin() + 613, f.end()));
  }
  // Shorter than the codec's header: nothing (the tables would lie outside the frame).
  Bytes tiny(612, 0);
  uint8_t* buf = nullptr;
  uint16_t seq = 0;
  EXPECT_EQ(RTP_MakeJPEGImageStreamForPB(tiny.data(), int(tiny.size()), &seq, 0, 0, 0, 0, 8, 8, 1, &buf), 0);
}

// 160 bytes plus 32 of headers make 192. The counter wraps from 65535 to 0, and 125 ms add 1000
// ticks to the timestamp.
TEST(RtpFormats, AudioIsOnePacketOnChannelTwo) {
  Bytes a(160, 0xD5);
  uint16_t seq = 65535;
  Made m;
  m.len = RTP_MakeGenericAudioStreamForPB(a.data(), 160, &seq, 77, 9, 1383646830, 125000, 8, 1, &m.buf);
  m.pk = unpack(m.buf, m.len);
  ASSERT_EQ(m.pk.size(), 1u);
  EXPECT_EQ(m.len, 192);
  EXPECT_EQ(m.pk[0].channel, 2);
  EXPECT_EQ(m.pk[0].marker, 1);
  EXPECT_EQ(m.pk[0].pt, 8);
  EXPECT_EQ(m.pk[0].seq, 65535u);
  EXPECT_EQ(seq, 0);
  EXPECT_EQ(m.pk[0].flags, 0x40);
  EXPECT_EQ(m.pk[0].ts, uint32_t((1383646830ull * 1000 + 125) * 8 + 77));
}

// Live packets have no extension, so a fragment slot has 18 bytes of overhead. The 2999 bytes
// behind the NAL header split into 1442 + 1442 + 115, and the buffer is 3 x 18 + 2999 = 3053
// bytes.
TEST(RtpFormats, LiveFormsNumberFromTheirOwnCountersAndAreRestampedPerReceiver) {
  Bytes big = with_start_code(nal(0x41, 3000));
  H264NalLayout l{0, 0, 0, 4, 3000};
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  int la = RTP_MakeH264VideoStream(big.data(), int(big.size()), 0xAA, 0, &l, &a);
  int lb = RTP_MakeH264VideoStream(big.data(), int(big.size()), 0xAA, 0, &l, &b);
  auto pa = unpack(a, la), pb = unpack(b, lb);
  ASSERT_EQ(pa.size(), 3u);
  EXPECT_EQ(la, int(3 * 18 + 2999));  // 16-byte prefix and the FU bytes per slot
  EXPECT_EQ(be16(a + 2), 1456u);      // a full slot is 1460 bytes
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(pa[i].ext);
    EXPECT_EQ(pa[i].ts, 0u);
    EXPECT_EQ(pa[i].ssrc, 0xAAu);
    // Compared with the first packet, since the counter's starting value is not known here; the
    // 16-bit cast keeps the difference right across a wrap.
    EXPECT_EQ(uint16_t(pa[i].seq - pa[0].seq), i);
    EXPECT_EQ(uint16_t(pb[i].seq - pa[0].seq), i + 3);  // the next frame continues the counter
  }
  // The insert calls take their time from the clock, so it is fixed first. Half a second gives
  // 45000 video ticks, or 4000 for the audio below.
  host_clock_override(1383646830LL * 1000000 + 500000);
  uint16_t rseq = 40;
  ASSERT_EQ(RTP_InsertH264VideoSeq(a, la, &rseq, 0x55, 10), 1);
  auto ra = unpack(a, la);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ra[i].seq, 40 + i);
    EXPECT_EQ(ra[i].ssrc, 0x55u);
    EXPECT_EQ(ra[i].ts, uint32_t(1383646830ull * 90000 + 500000 * 9 / 100 + 10));
  }
  Bytes pcm(80, 1);
  uint8_t* c = nullptr;
  int lc = RTP_MakeGenericAudioStream(pcm.data(), 80, 3, 0, &c);
  ASSERT_EQ(RTP_InsertGenericAudioSeq(c, lc, &rseq, 4, 0), 1);
  EXPECT_EQ(unpack(c, lc)[0].ts, uint32_t((1383646830ull * 1000 + 500) * 8));
  host_clock_override(0);
  // Senders: datagrams without the interleave prefix; TCP: the buffer as it is.
  int udp = socket(AF_INET, SOCK_DGRAM, 0), rx = socket(AF_INET, SOCK_DGRAM, 0);
  // The port is left at 0 so that the kernel picks a free one, which getsockname then reads back.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t sl = sizeof sa;
  getsockname(rx, reinterpret_cast<sockaddr*>(&sa), &sl);
  ASSERT_EQ(RTP_SendH264UDPStream(udp, a, la, "127.0.0.1", ntohs(sa.sin_port)), 1);
  for (size_t i = 0; i < 3; ++i) {
    uint8_t d[2000];
    ssize_t n = recv(rx, d, sizeof d, 0);
    // A full slot of 1460 bytes loses its prefix and arrives as 1456; the last datagram is 3053 -
    // 2920 - 4 = 129 bytes.
    EXPECT_EQ(n, i < 2 ? 1456 : la - 2 * 1460 - 4);
    EXPECT_EQ(be16(d + 2), 40 + i);
  }
  int t[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, t), 0);
  ASSERT_EQ(RTP_SendH264TCPStream(t[0], a, la), 1);
  Bytes got(static_cast<size_t>(la), 0);
  // A stream socket may hand over the data in pieces, so MSG_WAITALL waits for the full length.
  EXPECT_EQ(recv(t[1], got.data(), got.size(), MSG_WAITALL), la);
  EXPECT_EQ(std::memcmp(got.data(), a, size_t(la)), 0);
  for (int fd : {udp, rx, t[0], t[1]}) close(fd);
  std::free(a);
  std::free(b);
  std::free(c);
}

// Random frames, layouts and sizes: every result is a run of whole packets.
TEST(RtpFormats, RandomFramesNeverGiveABrokenBuffer) {
  // The fixed seed makes a run repeatable: the iteration number printed on a failure leads back to
  // the same frame.
  std::mt19937 rng(20131105u);
  for (int iter = 0; iter < 3000; ++iter) {
    size_t len = rng() % 6000;
    Bytes f(len);
    for (auto& b : f) b = uint8_t(rng());
    // Random bytes would rarely form a start code, so about half of the longer frames get one with
    // a known NAL type to take the H.264 code past its first checks.
    if (len > 4 && rng() % 2) {
      f[0] = f[1] = f[2] = 0;
      f[3] = 1;
      static const uint8_t kTypes[] = {0x41, 0x65, 0x67, 0x68, 0x06};
      f[4] = kTypes[rng() % 5];
    }
    // These values seldom match the frame, and the slice length can exceed it (up to 6999 against
    // 5999 bytes), so the layout has to be checked before it is used.
    H264NalLayout l{uint32_t(rng() % 300), uint32_t(rng() % 400), uint32_t(rng() % 300), uint32_t(rng() % 800),
                    uint32_t(rng() % 7000)};
    uint16_t seq = uint16_t(rng());
    uint8_t* out = nullptr;
    int n;
    switch (iter % 4) {
      case 0:
        n = RTP_MakeH264VideoStreamForPB(f.data(), int(len), &seq, 0, 0, 0, 0, int(rng() % 2), &l, 1, &out);
        break;
      case 1: n = RTP_MakeMPEG4VideoStreamForPB(f.data(), int(len), &seq, 0, 0, 0, 0, 1, 1, &out); break;
      case 2:
        n = RTP_MakeJPEGImageStreamForPB(f.data(), int(len), &seq, 0, 0, 0, 0, int(rng() % 5000), 480, 1, &out);
        break;
      default:
        n = RTP_MakeGenericAudioStreamForPB(f.data(), int(len), &seq, 0, 0, 0, 0, int(rng() % 128), 1, &out);
        break;
    }
    if (n > 0) {
      ASSERT_NE(out, nullptr);
      ASSERT_GT(RTP_CountPackets(out, n), 0) << iter;
    } else {
      // Without a result the pointer must still be null, which also makes the free below harmless.
      EXPECT_EQ(out, nullptr);
    }
    std::free(out);
  }
}

}  // namespace
