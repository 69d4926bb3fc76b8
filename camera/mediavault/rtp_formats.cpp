// RTP packetisers of recorded and live frames (H.264, MPEG-4 part 2, JPEG,
// audio). Each format is a planner that names its packets one by one; the
// planner runs twice, once to size the buffer and once to write it, so the
// buffer is exact and no packet is ever cut.
#include "rtp_formats.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "kandor_host.h"
#include "sarvo.h"

namespace {

// Multi-byte fields go out in network order, high byte first: put16 of 0x1234 stores 12 34
// whatever the byte order of the CPU.
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// Inverse of put16. The first byte is widened to uint32_t before the shift, so the result lies
// between 0 and 65535.
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// One packet as a planner names it: up to two parts of payload (a header the
// format makes, and bytes of the frame).
struct Chunk {
  // Both pointers are borrowed. A planner may reuse the memory behind head for its next packet, so
  // an emitter has to copy the bytes before it returns and must not keep the Chunk.
  const uint8_t* head;
  size_t head_len;
  const uint8_t* data;
  size_t data_len;
  bool marker;
  uint8_t flags;  // replay extension flags
};

// Header values shared by all packets of one frame. Sequence number, marker and replay flags
// differ per packet and come from Writer and Chunk. The fields seconds and sub reach the buffer
// only when extension is set.
struct Stamp {
  bool extension;
  uint8_t channel;
  uint8_t payload_type;
  uint32_t timestamp;
  uint32_t ssrc;
  uint32_t seconds, sub;
};

// Sizes the packets of a plan.
struct Counter {
  // Header bytes in front of each packet's payload. It must be the same prefix that Writer picks
  // from Stamp::extension, otherwise the allocated size and the written size differ.
  size_t prefix;
  size_t bytes = 0;
  uint32_t packets = 0;
  void operator()(const Chunk& p) {
    bytes += prefix + p.head_len + p.data_len;
    ++packets;
  }
};

// Writes the packets of a plan into an exact buffer.
struct Writer {
  const Stamp& st;
  uint16_t seq;
  uint8_t* buf;
  size_t at = 0;
  void operator()(const Chunk& p) {
    size_t prefix = st.extension ? RTP_PB_PREFIX : RTP_LIVE_PREFIX;
    uint8_t* o = buf + at;
    // The interleaved length field counts what follows the four bytes '$', channel and length.
    // With 100 payload bytes and no extension it holds the 12-byte RTP header plus 100, so 112.
    size_t rest = prefix - RTP_INTERLEAVED_PREFIX + p.head_len + p.data_len;
    o[0] = '$';
    o[1] = st.channel;
    put16(o + 2, uint32_t(rest));
    // 0x80 is RTP version 2. The 0x10 bit announces the header extension written at offsets 16 to
    // 31, so it has to agree with the prefix chosen above.
    o[4] = st.extension ? 0x90 : 0x80;
    // The top bit is the marker and the low seven bits are the payload type. The mask keeps a
    // large type from setting the marker.
    o[5] = uint8_t((p.marker ? 0x80 : 0) | (st.payload_type & 0x7F));
    // The counter is 16 bits wide and wraps from 65535 to 0, as RTP sequence numbers do.
    put16(o + 6, seq++);
    put32(o + 8, st.timestamp);
    put32(o + 12, st.ssrc);
    if (st.extension) {
      o[16] = RTP_REPLAY_PROFILE >> 8;
      o[17] = RTP_REPLAY_PROFILE & 0xFF;
      put16(o + 18, RTP_REPLAY_WORDS);
      put32(o + 20, st.seconds);
      put32(o + 24, st.sub);
      o[28] = p.flags;
      o[29] = o[30] = o[31] = 0;
    }
    // Either part may be absent, with a null pointer and length 0. The length tests keep memcpy
    // from being called with a null pointer.
    if (p.head_len) std::memcpy(o + prefix, p.head, p.head_len);
    if (p.data_len) std::memcpy(o + prefix + p.head_len, p.data, p.data_len);
    at += prefix + p.head_len + p.data_len;
  }
};

// Runs a plan: sizes, allocates, writes. *seq advances by the packets made.
template <typename Plan>
int build(const Plan& plan, const Stamp& st, uint16_t* seq, uint8_t** out) {
  *out = nullptr;
  // The first pass only adds up lengths. The plan must emit the same chunks in both passes,
  // because Writer does no bounds check of its own and relies on this total.
  Counter c{size_t(st.extension ? RTP_PB_PREFIX : RTP_LIVE_PREFIX)};
  // A refused plan, an empty plan or a size that does not fit the int result returns 0 with *out
  // null and *seq unchanged.
  if (!plan(c) || c.packets == 0 || c.bytes > 0x7FFFFFFF) return 0;
  // On success the buffer passes to the caller, who releases it with free.
  auto* buf = static_cast<uint8_t*>(std::malloc(c.bytes));
  if (!buf) return 0;
  Writer w{st, *seq, buf};
  plan(w);
  *seq = w.seq;
  *out = buf;
  return int(c.bytes);
}

// ---- H.264 -----------------------------------------------------------------------

struct Unit {
  const uint8_t* p = nullptr;
  size_t n = 0;
};

// Tests that a non-empty range lies inside total bytes. Comparing len with total - start avoids
// the overflow that start + len could have: start 90, len 20, total 100 compares 20 with 10 and
// fails.
bool in_range(uint64_t start, uint64_t len, uint64_t total) {
  return len > 0 && start <= total && len <= total - start;
}

// The NAL units of an Annex B payload, by start code: the first SPS, the first
// PPS and the first slice (types 1 and 5).
void scan_units(const uint8_t* p, size_t n, Unit* sps, Unit* pps, Unit* slice) {
  size_t i = 0;
  auto next_start = [&](size_t from) -> size_t {
    // Matches the three-byte code 00 00 01. A four-byte code 00 00 00 01 is therefore found at its
    // second zero. Returns n when no further code exists, which ends the outer loop.
    for (size_t j = from; j + 3 <= n; ++j)
      if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) return j;
    return n;
  };
  i = next_start(0);
  while (i < n) {
    size_t begin = i + 3;
    size_t j = next_start(begin);
    size_t end = j;
    // A 4-byte start code leaves its leading zero behind the unit.
    while (end > begin && j < n && p[end - 1] == 0) --end;
    // Two adjacent start codes enclose no bytes, and such an empty unit is skipped before its
    // header byte is used. Later units of a kind already found are ignored.
    if (end > begin) {
      Unit u{p + begin, end - begin};
      int t = p[begin] & 0x1F;
      if (t == 7 && !sps->p)
        *sps = u;
      else if (t == 8 && !pps->p)
        *pps = u;
      else if ((t == 1 || t == 5) && !slice->p)
        *slice = u;
    }
    i = j;
  }
}

// What a stored frame sends: parameter sets (key frames stored with them in
// front) and the slice. False when it sends nothing.
bool h264_units(const uint8_t* p, int length, const H264NalLayout* l, Unit* sps, Unit* pps, Unit* slice) {
  // Byte 4 is the NAL header behind a four-byte start code, so at least five bytes are needed
  // before it can be read.
  if (!p || length < 5) return false;
  size_t n = size_t(length);
  int type = p[4] & 0x1F;
  if (type == 7) {
    // The layout is used only if SPS, PPS and slice lie in that order, do not overlap, stay inside
    // the frame and have the expected NAL types. The range tests come before the reads of
    // p[pps_start] and p[nal_start], so short-circuiting keeps those reads in bounds.
    if (l && in_range(4, l->sps_length, n) && l->pps_start >= 4 + l->sps_length &&
        in_range(l->pps_start, l->pps_length, n) && l->nal_start >= l->pps_start + l->pps_length &&
        in_range(l->nal_start, l->nal_length, n) && (p[l->pps_start] & 0x1F) == 8 &&
        ((p[l->nal_start] & 0x1F) == 1 || (p[l->nal_start] & 0x1F) == 5)) {
      *sps = Unit{p + 4, l->sps_length};
      *pps = Unit{p + l->pps_start, l->pps_length};
      *slice = Unit{p + l->nal_start, l->nal_length};
      return true;
    }
    // The layout does not describe this frame: find the units by their start codes.
    scan_units(p, n, sps, pps, slice);
    // Parameter sets alone are not enough. Without a slice the frame is refused, even if an SPS or
    // PPS was found.
    return slice->p != nullptr;
  }
  if (type == 1 || type == 5) {
    // A frame without parameter sets in front. The layout must point at a unit of the same type as
    // byte 4; otherwise everything behind the first four bytes is taken as the slice. sps and pps
    // stay empty, so H264Plan sends only the slice.
    if (l && l->nal_start >= 4 && in_range(l->nal_start, l->nal_length, n) && (p[l->nal_start] & 0x1F) == type)
      *slice = Unit{p + l->nal_start, l->nal_length};
    else
      *slice = Unit{p + 4, n - 4};
    return true;
  }
  return false;
}

// Emits SPS, PPS and slice in that order, skipping absent parameter sets. A slice above the
// single-packet limit is split into FU-A fragments.
struct H264Plan {
  Unit sps, pps, slice;
  bool key, end;
  template <typename Emit>
  bool operator()(Emit& emit) const {
    bool first = true;
    // Yields the clean-point flag for the first packet of a key frame and 0 after that. It changes
    // state, so it must be called exactly once per emitted packet. With an SPS in front, the SPS
    // carries the flag and the slice does not.
    auto clean = [&]() -> uint8_t {
      uint8_t f = first && key ? RTP_REPLAY_CLEAN_POINT : 0;
      first = false;
      return f;
    };
    if (sps.p) emit(Chunk{nullptr, 0, sps.p, sps.n, true, clean()});
    if (pps.p) emit(Chunk{nullptr, 0, pps.p, pps.n, true, clean()});
    // End of data belongs to the final packet only: the single slice packet, or the last fragment.
    const uint8_t eod = end ? RTP_REPLAY_END_OF_DATA : 0;
    if (slice.n <= size_t(RTP_H264_SINGLE_MAX)) {
      emit(Chunk{nullptr, 0, slice.p, slice.n, true, uint8_t(clean() | eod)});
      return true;
    }
    // FU-A: the fragments share the NAL's bytes behind its header byte.
    const uint8_t nal = slice.p[0];
    size_t body = slice.n - 1;
    // Rounds up. If F is the fragment size and the body has 2F + 10 bytes, k is 3 and the
    // fragments hold F, F and 10 bytes.
    size_t k = (body + RTP_H264_FRAGMENT - 1) / RTP_H264_FRAGMENT;
    static thread_local uint8_t fu[2];
    for (size_t i = 0; i < k; ++i) {
      size_t off = i * RTP_H264_FRAGMENT;
      size_t len = i + 1 < k ? size_t(RTP_H264_FRAGMENT) : body - off;
      bool last = i + 1 == k;
      // The emitter copies the two FU bytes at once, so one buffer serves every fragment.
      fu[0] = uint8_t((nal & 0x60) | 28);
      // Start bit 0x80, end bit 0x40 and the original NAL type. For a NAL header 0x65 the first FU
      // byte is 0x7C, and the second is 0x85 on the first fragment, 0x05 in the middle and 0x45 on
      // the last. The receiver rebuilds 0x65 from the two, which is why the slice data starts at
      // slice.p + 1.
      fu[1] = uint8_t((nal & 0x1F) | (i == 0 ? 0x80 : 0) | (last ? 0x40 : 0));
      emit(Chunk{fu, 2, slice.p + 1 + off, len, last, uint8_t(clean() | (last ? eod : 0))});
    }
    return true;
  }
};

// ---- MPEG-4 -----------------------------------------------------------------------

struct Mpeg4Plan {
  const uint8_t* p;
  size_t n;
  bool key, end;
  template <typename Emit>
  bool operator()(Emit& emit) const {
    if (!p || n == 0) return false;
    // Cuts the frame at fixed byte distances without looking at its content. Only the last packet
    // may be shorter, and it alone carries the marker, so a receiver knows the frame is complete.
    size_t k = (n + RTP_MPEG4_CHUNK - 1) / RTP_MPEG4_CHUNK;
    for (size_t i = 0; i < k; ++i) {
      size_t off = i * RTP_MPEG4_CHUNK;
      bool last = i + 1 == k;
      size_t len = last ? n - off : size_t(RTP_MPEG4_CHUNK);
      uint8_t f = uint8_t((i == 0 && key ? RTP_REPLAY_CLEAN_POINT : 0) | (last && end ? RTP_REPLAY_END_OF_DATA : 0));
      emit(Chunk{nullptr, 0, p + off, len, last, f});
    }
    return true;
  }
};

// ---- JPEG (RFC 2435) ----------------------------------------------------------------

struct JpegPlan {
  const uint8_t* p;
  size_t n;
  int width, height;
  bool end;
  template <typename Emit>
  bool operator()(Emit& emit) const {
    // The tables and the scan start must lie inside the frame.
    if (!p || n < size_t(RTP_JPEG_SCAN_START)) return false;
    // Sampling byte 0x22 means 2x2 luma sampling and selects type 1, anything else type 0. Adding
    // 64 tells the receiver that a restart marker header follows the main JPEG header.
    const uint8_t type = p[RTP_JPEG_SAMPLING] == 0x22 ? 65 : 64;
    const uint8_t* scan = p + RTP_JPEG_SCAN_START;
    size_t scan_n = n - RTP_JPEG_SCAN_START;
    // The header gives the image size in blocks of 8 pixels, one byte per side: 640 becomes 80.
    // The clamp keeps the value from wrapping in the byte.
    auto side = [](int v) -> uint8_t {
      int s = v / 8;
      return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
    };
    // Sized for the first packet: 12 bytes of JPEG and restart headers, 4 bytes of table header
    // and two 64-byte tables. It is refilled for each packet, which works because Writer copies it
    // before emit returns.
    static thread_local uint8_t head[12 + 4 + 128];
    size_t off = 0;
    bool first = true;
    // The body runs at least once, so a frame that ends exactly at the scan start still yields one
    // packet with the headers and tables and no scan data.
    do {
      // The first packet carries 132 more header bytes than the later ones, so it has its own
      // limit for scan data.
      size_t room = first ? size_t(RTP_JPEG_FIRST_SCAN) : size_t(RTP_JPEG_SCAN);
      size_t len = scan_n - off < room ? scan_n - off : room;
      bool last = off + len >= scan_n;
      head[0] = 0;
      // 24-bit offset of this packet's data within the scan, not within the file. The receiver
      // places the data by it.
      head[1] = uint8_t(off >> 16);
      head[2] = uint8_t(off >> 8);
      head[3] = uint8_t(off);
      head[4] = type;
      // A Q value of 128 or more says that the quantisation tables travel in the stream. They go
      // into the packet at offset 0 only, with their total length, 128, in head[14] and head[15].
      head[5] = 128;
      head[6] = side(width);
      head[7] = side(height);
      // Restart marker header: interval 84, F = 1, L = 1, count 0x3FFF.
      head[8] = 0x00;
      head[9] = 0x54;
      head[10] = 0xFF;
      head[11] = 0xFF;
      size_t hl = 12;
      if (first) {
        head[12] = 0;  // MBZ
        head[13] = 0;  // precision
        head[14] = 0;
        head[15] = 128;
        std::memcpy(head + 16, p + RTP_JPEG_QT0, 64);
        std::memcpy(head + 80, p + RTP_JPEG_QT1, 64);
        hl = sizeof head;
      }
      // Every JPEG decodes without an earlier frame, so its first packet is marked as a clean
      // point with no key argument needed.
      uint8_t f = uint8_t((first ? RTP_REPLAY_CLEAN_POINT : 0) | (last && end ? RTP_REPLAY_END_OF_DATA : 0));
      emit(Chunk{head, hl, scan + off, len, last, f});
      off += len;
      first = false;
    } while (off < scan_n);
    return true;
  }
};

// ---- audio ------------------------------------------------------------------------------

struct AudioPlan {
  const uint8_t* p;
  size_t n;
  bool end;
  template <typename Emit>
  bool operator()(Emit& emit) const {
    if (!p || n == 0) return false;
    // An audio frame is never split: it becomes one packet with the marker set, whatever its
    // length.
    emit(Chunk{nullptr, 0, p, n, true, uint8_t(end ? RTP_REPLAY_END_OF_DATA : 0)});
    return true;
  }
};

// Playback packets always carry the replay extension, which holds the recorded time as seconds and
// sub beside the RTP timestamp.
Stamp pb_stamp(uint8_t channel, uint8_t pt, uint32_t ts, uint32_t ssrc, uint32_t seconds, uint32_t sub) {
  return Stamp{true, channel, pt, ts, ssrc, seconds, sub};
}

// Live buffers take a block of numbers from their format's counter.
template <typename Plan>
int build_live(const Plan& plan, uint8_t channel, uint8_t pt, uint32_t ssrc, std::atomic<uint16_t>& counter,
               uint8_t** out) {
  *out = nullptr;
  // The packets are counted before the build so that the whole block of numbers can be reserved at
  // once.
  Counter c{RTP_LIVE_PREFIX};
  if (!plan(c) || c.packets == 0) return 0;
  // The atomic add gives concurrent callers separate blocks: with the counter at 10 and 3 packets,
  // this buffer gets 10 to 12 and the next starts at 13. If the build then fails, the reserved
  // numbers are not returned.
  uint16_t seq = counter.fetch_add(uint16_t(c.packets));
  // Live packets are built with timestamp 0. The RTP_Insert functions later write the timestamp,
  // sequence number and SSRC for a session into the finished buffer.
  Stamp st{false, channel, pt, 0, ssrc, 0, 0};
  return build(plan, st, &seq, out);
}

std::atomic<uint16_t> g_live_h264{0}, g_live_mpeg4{0}, g_live_jpeg{0}, g_live_audio{0};

// Walks the packets of a buffer: visit(packet, length of the whole packet).
template <typename Visit>
bool walk(const uint8_t* buf, int length, Visit&& visit) {
  if (!buf || length <= 0) return false;
  size_t at = 0, n = size_t(length);
  while (at < n) {
    // At least a full live header must remain, so a visitor may touch offsets 0 to 15 of its
    // packet. The length check below gives the same guarantee for the size the packet claims.
    if (n - at < RTP_LIVE_PREFIX || buf[at] != '$') return false;
    size_t len = RTP_INTERLEAVED_PREFIX + get16(buf + at + 2);
    if (len < RTP_LIVE_PREFIX || len > n - at) return false;
    // A visitor that returns false stops the walk, and the caller then sees the same result as for
    // a malformed buffer.
    if (!visit(at, len)) return false;
    at += len;
  }
  return true;
}

int restamp(uint8_t* buf, int length, uint16_t* seq, uint32_t ssrc, uint32_t base, bool video) {
  // The whole buffer is checked before anything is changed, so a malformed one is refused without
  // being partly restamped and without using up sequence numbers.
  if (!seq || RTP_CountPackets(buf, length) < 0) return 0;
  struct timeval tv;
  host_gettimeofday(&tv);
  // The clock is read once per buffer. All packets of a frame must share one timestamp, since
  // receivers group them by it.
  uint32_t ts = video ? RTP_VideoTimestamp(uint32_t(tv.tv_sec), uint32_t(tv.tv_usec), base)
                      : RTP_AudioTimestamp(uint32_t(tv.tv_sec), uint32_t(tv.tv_usec), base);
  return walk(buf, length,
              [&](size_t at, size_t) {
                put16(buf + at + 6, (*seq)++);
                put32(buf + at + 8, ts);
                put32(buf + at + 12, ssrc);
                return true;
              })
             ? 1
             : 0;
}

int send_udp(const char* name, int sock, const uint8_t* buf, int length, const char* host, int port) {
  if (RTP_CountPackets(buf, length) < 0) return 0;
  bool ok = true;
  walk(buf, length, [&](size_t at, size_t len) {
    // The four interleaving bytes exist only for RTP inside a TCP connection. A datagram starts at
    // the RTP header, so they are left out.
    int n = int(len - RTP_INTERLEAVED_PREFIX);
    int r = NU_SendTo(sock, buf + at + RTP_INTERLEAVED_PREFIX, n, host, port);
    if (r != n) {
      std::fprintf(stderr, "%s ERROR =============> (sock : %d, ret : %d)\n", name, sock, r);
      // A failed or short send is remembered, but the remaining packets are still sent. The result
      // is 1 only if every datagram went out whole.
      ok = false;
    }
    return true;
  });
  return ok ? 1 : 0;
}

int send_tcp(int sock, const uint8_t* buf, int length) {
  if (!buf || length <= 0) return 0;
  // TCP sends the buffer unchanged, interleaving bytes included, because the receiver needs them
  // to find packet borders in the byte stream. Anything less than the full length counts as
  // failure.
  return NU_SendAll(sock, buf, length, 5) == length ? 1 : 0;
}

}  // namespace

uint32_t RTP_VideoTimestamp(uint32_t seconds, uint32_t micros, uint32_t base) {
  // 90 kHz clock: 500000 microseconds add 500000 * 9 / 100 = 45000 ticks. The sum is formed in 64
  // bits and then reduced modulo 2^32, so the timestamp wraps as RTP expects.
  return uint32_t(uint64_t(seconds) * 90000u + uint64_t(micros) * 9u / 100u + base);
}
uint32_t RTP_AudioTimestamp(uint32_t seconds, uint32_t micros, uint32_t base) {
  // 8 kHz clock. Microseconds are first cut to whole milliseconds, so the value moves in steps of
  // 8: 500000 microseconds add 500 * 8 = 4000 ticks.
  return uint32_t((uint64_t(seconds) * 1000u + micros / 1000u) * 8u + base);
}

// Returns at least 1 for a well-formed buffer and -1 for a null, empty or malformed one; 0 does
// not occur. The restamp and UDP paths use it as their validity check.
int RTP_CountPackets(const uint8_t* buffer, int length) {
  int count = 0;
  bool ok = walk(buffer, length, [&](size_t, size_t) {
    ++count;
    return true;
  });
  return ok ? count : -1;
}

int RTP_MakeH264VideoStreamForPB(const uint8_t* payload, int length, uint16_t* seq, uint32_t time_base, uint32_t ssrc,
                                 uint32_t seconds, uint32_t sub, int key, const H264NalLayout* layout, int end,
                                 uint8_t** out) {
  if (!out) return 0;
  *out = nullptr;
  // Value initialisation leaves all three units null. H264Plan depends on that to skip parameter
  // sets the frame does not have.
  H264Plan plan{};
  if (!seq || !h264_units(payload, length, layout, &plan.sps, &plan.pps, &plan.slice)) return 0;
  plan.key = key != 0;
  plan.end = end != 0;
  // sub is used as microseconds for the RTP timestamp and is also written unchanged into the
  // replay extension.
  Stamp st = pb_stamp(RTP_VIDEO_CHANNEL, RTP_PT_DYNAMIC_VIDEO, RTP_VideoTimestamp(seconds, sub, time_base), ssrc,
                      seconds, sub);
  return build(plan, st, seq, out);
}

int RTP_MakeMPEG4VideoStreamForPB(const uint8_t* payload, int length, uint16_t* seq, uint32_t time_base, uint32_t ssrc,
                                  uint32_t seconds, uint32_t sub, int key, int end, uint8_t** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!seq || length <= 0) return 0;
  Mpeg4Plan plan{payload, size_t(length), key != 0, end != 0};
  Stamp st = pb_stamp(RTP_VIDEO_CHANNEL, RTP_PT_DYNAMIC_VIDEO, RTP_VideoTimestamp(seconds, sub, time_base), ssrc,
                      seconds, sub);
  return build(plan, st, seq, out);
}

int RTP_MakeJPEGImageStreamForPB(const uint8_t* payload, int length, uint16_t* seq, uint32_t time_base, uint32_t ssrc,
                                 uint32_t seconds, uint32_t sub, int width, int height, int end, uint8_t** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!seq || length <= 0) return 0;
  JpegPlan plan{payload, size_t(length), width, height, end != 0};
  Stamp st = pb_stamp(RTP_VIDEO_CHANNEL, RTP_PT_JPEG, RTP_VideoTimestamp(seconds, sub, time_base), ssrc, seconds, sub);
  return build(plan, st, seq, out);
}

int RTP_MakeGenericAudioStreamForPB(const uint8_t* payload, int length, uint16_t* seq, uint32_t time_base,
                                    uint32_t ssrc, uint32_t seconds, uint32_t sub, int payload_type, int end,
                                    uint8_t** out) {
  if (!out) return 0;
  *out = nullptr;
  // The payload type has to fit the seven bits beside the marker. Length is tested while still
  // signed, because a negative value would turn into a huge size_t in the plan.
  if (!seq || length <= 0 || payload_type < 0 || payload_type > 127) return 0;
  AudioPlan plan{payload, size_t(length), end != 0};
  Stamp st = pb_stamp(RTP_AUDIO_CHANNEL, uint8_t(payload_type), RTP_AudioTimestamp(seconds, sub, time_base), ssrc,
                      seconds, sub);
  return build(plan, st, seq, out);
}

int RTP_MakeH264VideoStream(const uint8_t* payload, int length, uint32_t ssrc, int key, const H264NalLayout* layout,
                            uint8_t** out) {
  if (!out) return 0;
  *out = nullptr;
  H264Plan plan{};
  if (!h264_units(payload, length, layout, &plan.sps, &plan.pps, &plan.slice)) return 0;
  plan.key = key != 0;
  return build_live(plan, RTP_VIDEO_CHANNEL, RTP_PT_DYNAMIC_VIDEO, ssrc, g_live_h264, out);
}

int RTP_MakeMPEG4VideoStream(const uint8_t* payload, int length, uint32_t ssrc, int key, uint8_t** out) {
  if (!out) return 0;
  *out = nullptr;
  if (length <= 0) return 0;
  // Live frames pass false for end, so the end-of-data flag stays clear. Without the extension
  // Writer does not store the replay flags at all.
  return build_live(Mpeg4Plan{payload, size_t(length), key != 0, false}, RTP_VIDEO_CHANNEL, RTP_PT_DYNAMIC_VIDEO, ssrc,
                    g_live_mpeg4, out);
}

int RTP_MakeJPEGImageStream(const uint8_t* payload, int length, uint32_t ssrc, int width, int height, uint8_t** out) {
  if (!out) return 0;
  *out = nullptr;
  if (length <= 0) return 0;
  return build_live(JpegPlan{payload, size_t(length), width, height, false}, RTP_VIDEO_CHANNEL, RTP_PT_JPEG, ssrc,
                    g_live_jpeg, out);
}

int RTP_MakeGenericAudioStream(const uint8_t* payload, int length, uint32_t ssrc, int payload_type, uint8_t** out) {
  if (!out) return 0;
  *out = nullptr;
  if (length <= 0 || payload_type < 0 || payload_type > 127) return 0;
  return build_live(AudioPlan{payload, size_t(length), false}, RTP_AUDIO_CHANNEL, uint8_t(payload_type), ssrc,
                    g_live_audio, out);
}

int RTP_InsertH264VideoSeq(uint8_t* buffer, int length, uint16_t* seq, uint32_t ssrc, uint32_t base) {
  return restamp(buffer, length, seq, ssrc, base, true);
}
int RTP_InsertMPEG4VideoSeq(uint8_t* buffer, int length, uint16_t* seq, uint32_t ssrc, uint32_t base) {
  return restamp(buffer, length, seq, ssrc, base, true);
}
int RTP_InsertJPEGImageSeq(uint8_t* buffer, int length, uint16_t* seq, uint32_t ssrc, uint32_t base) {
  return restamp(buffer, length, seq, ssrc, base, true);
}
// Audio differs from the video variants only in the last argument, which selects the 8 kHz clock
// instead of the 90 kHz one.
int RTP_InsertGenericAudioSeq(uint8_t* buffer, int length, uint16_t* seq, uint32_t ssrc, uint32_t base) {
  return restamp(buffer, length, seq, ssrc, base, false);
}

int RTP_SendH264UDPStream(int sock, const uint8_t* buffer, int length, const char* host, int port) {
  return send_udp("RTP_SendH264UDPStream", sock, buffer, length, host, port);
}
int RTP_SendMPEG4UDPStream(int sock, const uint8_t* buffer, int length, const char* host, int port) {
  return send_udp("RTP_SendMPEG4UDPStream", sock, buffer, length, host, port);
}
int RTP_SendJPEGUDPStream(int sock, const uint8_t* buffer, int length, const char* host, int port) {
  return send_udp("RTP_SendJPEGUDPStream", sock, buffer, length, host, port);
}
int RTP_SendGenericAudioUDPStream(int sock, const uint8_t* buffer, int length, const char* host, int port) {
  return send_udp("RTP_SendGenericAudioUDPStream", sock, buffer, length, host, port);
}
int RTP_SendH264TCPStream(int sock, const uint8_t* buffer, int length) { return send_tcp(sock, buffer, length); }
int RTP_SendMPEG4TCPStream(int sock, const uint8_t* buffer, int length) { return send_tcp(sock, buffer, length); }
int RTP_SendJPEGTCPStream(int sock, const uint8_t* buffer, int length) { return send_tcp(sock, buffer, length); }
int RTP_SendGenericAudioTCPStream(int sock, const uint8_t* buffer, int length) {
  return send_tcp(sock, buffer, length);
}
