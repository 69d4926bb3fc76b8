// Video samples of the RTP reader: H.264 access units (RFC 6184: single NAL
// units, STAP-A, FU-A) as length-prefixed units, Motion JPEG frames (RFC 2435)
// rebuilt into JFIF pictures, and raw transport-stream packets.
#include <cstdio>
#include <cstring>

#include "camlog.h"
#include "qbox.h"
#include "rtpreader_internal.h"

namespace {

// Turns queued RTP packets into complete video samples, one per successful call, in the reader's
// shared video_buf. The H.264 and JPEG paths fetch packets through video_next, which also reports
// sequence gaps, collect data behind space kept for a QBox header, and finish through finish_box.
// The transport-stream path fills the same buffer from its first byte, with no header. A packet
// that turns out to belong to the next sample is parked in video_carry and is taken first by the
// following call. Partly built samples live in RtpReader, so a call that runs out of packets
// returns 0 and a later one continues.
constexpr uint32_t kHeader = QBOX_HEADER_V1;
constexpr uint32_t kCap = RTPR_VIDEO_BUFFER - kHeader;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]); }

// Next video packet; *lost when a sequence gap precedes it.
bool video_next(RtpReader* r, int codec, RTPStreamData** p, bool* lost) {
  *lost = false;
  // A parked packet already went through the sequence check when it was first taken, so it is
  // handed out again without counting it or testing for a gap.
  if (r->video_carry.p) {
    *p = r->video_carry.p;
    r->video_carry = {};
    return true;
  }
  if (!rtpr_take(r, codec, p)) return false;
  r->video_packets += 1;
  uint16_t seq = (*p)->header->sequence_number;
  // The cast makes the comparison wrap at 16 bits: after 65535 the expected number is 0, not
  // 65536. A repeated or reordered packet also counts as a gap, because only the exact successor
  // passes.
  if (r->video_seq_started && seq != static_cast<uint16_t>(r->video_last_seq + 1)) {
    std::fprintf(stderr, "RTPINFO: Video Packet loss found in RTP Reader \n");
    *lost = true;
  }
  r->video_seq_started = 1;
  r->video_last_seq = seq;
  return true;
}

// ---- H.264 -------------------------------------------------------------

bool is_set(int type, bool idr_too) { return type == 7 || type == 8 || (idr_too && type == 5); }

// Whether a packet carries a parameter set (or, when the description gave
// them, an IDR slice), also inside STAP-A and FU-A.
bool starts_stream(const uint8_t* pl, int n, bool idr_too) {
  // The low five bits are the NAL type: 7 and 8 are the parameter sets, 5 an IDR slice, 24 a
  // STAP-A and 28 an FU-A.
  int t = pl[0] & 0x1f;
  if (t >= 1 && t <= 23) return is_set(t, idr_too);
  if (t == 24) {
    // After the one-byte STAP-A header each unit has a 16-bit size in front of it. A zero size or
    // one that runs past the payload ends the walk.
    for (int off = 1; off + 2 <= n;) {
      int sz = be16(pl + off);
      off += 2;
      if (sz == 0 || off + sz > n) break;
      if (is_set(pl[off] & 0x1f, idr_too)) return true;
      off += sz;
    }
    return false;
  }
  // Only the fragment with the start bit (0x80) counts. Starting at a later fragment would leave
  // the unit without its beginning.
  if (t == 28 && n >= 2) return (pl[1] & 0x80) && is_set(pl[1] & 0x1f, idr_too);
  return false;
}

bool put(RtpReader* r, const uint8_t* data, uint32_t n) {
  // Nothing is copied when the data does not fit, but earlier pieces of the same unit stay in the
  // buffer. The caller therefore has to discard the whole access unit on false.
  if (r->video_size + n > kCap) return false;
  std::memcpy(r->video_buf + kHeader + r->video_size, data, n);
  r->video_size += n;
  return true;
}

bool put_len(RtpReader* r, uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return put(r, b, 4);
}

void unit_flags(RtpReader* r, int type) {
  // Type 7 sets the three low flag bits, other types only the value 2. Loss noted earlier is moved
  // into the sample with the first unit completed after it and then cleared, so it is reported
  // once.
  r->video_flags |= (type == 7 ? 7u : 2u) | r->loss_pending;
  r->loss_pending = 0;
  r->video_has_unit = 1;
}

// Needs n of at least 1, since the type is read from the first byte. Both callers in append_h264
// only pass units that are not empty.
bool whole_unit(RtpReader* r, const uint8_t* nal, uint32_t n) {
  if (!put_len(r, n) || !put(r, nal, n)) return false;
  unit_flags(r, nal[0] & 0x1f);
  return true;
}

void drop_open_unit(RtpReader* r) {
  if (r->nal_open < 0) return;
  // nal_open is the offset of the unfinished unit's length word, so going back to it removes the
  // word and all fragments so far. With nal_open 100 and video_size 5000, the size returns to 100
  // and the units before it stay intact.
  r->video_size = static_cast<uint32_t>(r->nal_open);
  r->nal_open = -1;
  r->loss_pending |= QBOX_SAMPLE_LOSS_CUT;
}

// Appends a packet's NAL units; false when the sample buffer is full.
bool append_h264(RtpReader* r, const uint8_t* pl, int n) {
  int t = pl[0] & 0x1f;
  if (t >= 1 && t <= 23) return whole_unit(r, pl, static_cast<uint32_t>(n));
  if (t == 24) {
    for (int off = 1; off + 2 <= n;) {
      int sz = be16(pl + off);
      off += 2;
      if (sz == 0 || off + sz > n) break;
      if (!whole_unit(r, pl + off, static_cast<uint32_t>(sz))) return false;
      off += sz;
    }
    return true;
  }
  if (t == 28) {
    if (n < 2) return true;
    uint8_t fu = pl[1];
    if (fu & 0x80) {
      // A new start while a unit is still open means the end of the previous one never came, so
      // that one is cut out before the new offset is recorded.
      drop_open_unit(r);
      r->nal_open = r->video_size;
      // FU-A splits the original NAL header: the top three bits are in the indicator, the type in
      // the FU header. Indicator 0x7c with FU header 0x85 gives 0x60 | 0x05 = 0x65, an IDR slice.
      uint8_t first = static_cast<uint8_t>((pl[0] & 0xe0) | (fu & 0x1f));
      // The unit's length is unknown until the last fragment, so a zero word holds its place and
      // is overwritten when the end bit arrives.
      if (!put_len(r, 0) || !put(r, &first, 1)) return false;
    } else if (r->nal_open < 0) {
      return true;  // its start was lost
    }
    if (!put(r, pl + 2, static_cast<uint32_t>(n - 2))) return false;
    if (fu & 0x40) {
      // The length leaves out its own four bytes. A unit opened at offset 0 with one header byte
      // and fragments of 1400 and 600 bytes ends at video_size 2005, which gives 2001.
      uint32_t len = r->video_size - static_cast<uint32_t>(r->nal_open) - 4;
      uint8_t* at = r->video_buf + kHeader + r->nal_open;
      at[0] = uint8_t(len >> 24), at[1] = uint8_t(len >> 16), at[2] = uint8_t(len >> 8), at[3] = uint8_t(len);
      r->nal_open = -1;
      unit_flags(r, fu & 0x1f);
    }
    return true;
  }
  return true;  // other aggregation types are not used by cameras
}

// Returns the upper 32 bits for an access unit's timestamp. The first step back opens a window of
// 17 access units, counting the one that opened it, in which each timestamp is judged by itself;
// video_high changes only when the window closes. Late units from before the wrap thus keep the
// old value while newer ones already get the next.
uint32_t h264_high(RtpReader* r, uint32_t ts) {
  if (r->prev_au_valid && ts < r->prev_au_ts && !r->wrap_pending) {
    r->wrap_pending = 1;
    r->wrap_pending_ts = r->prev_au_ts;
    r->wrap_frames = 0;
    r->near_wrap = 0;
  }
  uint32_t high = r->video_high;
  if (r->wrap_pending) {
    // The sum is 64-bit so that it cannot wrap itself. With 4294960000 remembered, timestamp 2000
    // gives 1395392, which is smaller, so the upper half is raised. A reordered 900000 after
    // 903000 gives 2293392, which is not smaller, so it is left alone.
    if (uint64_t(ts) + 1393392 < r->wrap_pending_ts) {
      high += 1;
      r->near_wrap = 1;  // a sample past the wrap was seen
    }
    if (++r->wrap_frames >= 17) {
      // A step back that was only reordering raises nothing.
      if (r->near_wrap) r->video_high += 1;
      r->wrap_pending = 0;
      r->near_wrap = 0;
    }
  }
  r->prev_au_ts = ts;
  r->prev_au_valid = 1;
  return high;
}

uint32_t finish_box(RtpReader* r, uint32_t sample_size, uint16_t type, uint32_t flags, uint32_t high, uint32_t low) {
  uint32_t box = QBox_WriteHeaderV1(r->video_buf, sample_size, type, static_cast<uint16_t>(r->video_id), flags,
                                    (uint64_t(high) << 32) | low);
  // The box can be longer than header plus sample. The rest is zeroed because the buffer is reused
  // and would otherwise hand out bytes of an earlier sample.
  std::memset(r->video_buf + kHeader + sample_size, 0, box - kHeader - sample_size);
  return box;
}

uint32_t finish_h264(RtpReader* r) {
  // An unfinished fragment unit still has a zero length word, so it must go before the size is
  // used. The loss noted here goes to the next sample, since this one's flags are already
  // collected.
  drop_open_unit(r);
  // The first sample gets the fixed flags 3 in place of the collected ones. Setting ps_sent
  // afterwards also stops the stored prefix from being put in front of later samples.
  uint32_t flags = r->ps_sent ? r->video_flags : 3u;
  r->ps_sent = 1;
  r->video_building = 0;
  uint32_t high = h264_high(r, r->video_ts);
  return finish_box(r, r->video_size, QBOX_STREAM_H264, flags, high, r->video_ts);
}

// ---- JPEG ----------------------------------------------------------------

const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

const uint8_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                             99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Entry i counts the Huffman codes of length i + 1, and the value arrays list the symbols in code
// order. The counts must add up to the size of the matching value array, which the assertions
// below check.
constexpr uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr int bits_total(const uint8_t (&b)[16]) {
  int n = 0;
  for (uint8_t v : b) n += v;
  return n;
}
static_assert(bits_total(kDcLumaBits) == 12 && bits_total(kDcChromaBits) == 12);
static_assert(bits_total(kAcLumaBits) == 162 && bits_total(kAcChromaBits) == 162);

uint8_t* huffman(uint8_t* p, int cls_id, const uint8_t* bits, const uint8_t* values, int count) {
  // The segment length covers its own two bytes, the class and id byte, the 16 counts and the
  // values: 31 for the DC tables and 181 for the AC tables. The marker is not included.
  int len = 2 + 1 + 16 + count;
  *p++ = 0xff, *p++ = 0xc4, *p++ = uint8_t(len >> 8), *p++ = uint8_t(len);
  *p++ = uint8_t(cls_id);
  std::memcpy(p, bits, 16);
  p += 16;
  std::memcpy(p, values, static_cast<size_t>(count));
  return p + count;
}

uint8_t* quant(uint8_t* p, int id, const uint8_t* table) {
  *p++ = 0xff, *p++ = 0xdb, *p++ = 0, *p++ = 67, *p++ = uint8_t(id);
  std::memcpy(p, table, 64);
  return p + 64;
}

bool jput(RtpReader* r, const uint8_t* data, uint32_t n) {
  // The JPEG follows the 4-byte length word at the start of the sample.
  if (4 + r->video_size + n > kCap) return false;
  std::memcpy(r->video_buf + kHeader + 4 + r->video_size, data, n);
  r->video_size += n;
  return true;
}

// Here near_wrap means that a timestamp close to the top was seen. After 4294964000, a frame at
// 3000 gets the next upper half without storing it, and a frame at 51000 stores it and ends the
// phase. A late frame above 4294901760 in between still gets the old value.
uint32_t mjpeg_high(RtpReader* r, uint32_t ts) {
  if (ts > 4294963200u) r->near_wrap = 1;
  uint32_t high = r->video_high;
  if (r->near_wrap) {
    if (ts < 50000) {
      high += 1;
    } else if (ts <= 4294901760u) {
      r->video_high += 1;
      high = r->video_high;
      r->near_wrap = 0;
    }
  }
  return high;
}

}  // namespace

void rtpr_jpeg_tables(int q, uint8_t luma[64], uint8_t chroma[64]) {
  if (q < 1) q = 1;
  if (q > 99) q = 99;
  // Q 50 gives factor 100 and leaves the base tables as they are; Q 75 gives 50, so 16 becomes
  // (800 + 50) / 100 = 8. At Q 99 the factor 2 would turn 16 into 0, which the lower clamp raises
  // to 1, as a divisor must not be zero.
  int factor = q < 50 ? 5000 / q : 200 - 2 * q;
  for (int k = 0; k < 64; ++k) {
    // The base tables are in row order but a DQT segment lists its values in zigzag order, so the
    // lookup goes through kZigzag.
    int l = (kLuma[kZigzag[k]] * factor + 50) / 100;
    int c = (kChroma[kZigzag[k]] * factor + 50) / 100;
    luma[k] = static_cast<uint8_t>(l < 1 ? 1 : l > 255 ? 255 : l);
    chroma[k] = static_cast<uint8_t>(c < 1 ? 1 : c > 255 ? 255 : c);
  }
}

uint32_t rtpr_jpeg_header(uint8_t* out, int type, int width, int height, const uint8_t* luma, const uint8_t* chroma,
                          int restart_interval) {
  // Writes 605 bytes, or 611 with a restart interval, and does not check the room in out; the
  // 1024-byte buffer of OutputMJPEGVideoData covers both.
  uint8_t* p = out;
  *p++ = 0xff, *p++ = 0xd8;
  p = huffman(p, 0x00, kDcLumaBits, kDcValues, 12);
  p = huffman(p, 0x01, kDcChromaBits, kDcValues, 12);
  p = huffman(p, 0x10, kAcLumaBits, kAcLumaValues, 162);
  p = huffman(p, 0x11, kAcChromaBits, kAcChromaValues, 162);
  p = quant(p, 0, luma);
  p = quant(p, 1, chroma);
  if (restart_interval) {
    *p++ = 0xff, *p++ = 0xdd, *p++ = 0, *p++ = 4;
    *p++ = uint8_t(restart_interval >> 8), *p++ = uint8_t(restart_interval);
  }
  // Types 64..127 are types 0..63 with restart markers.
  int base = type & 0x3f;
  uint8_t sampling = base == 0 ? 0x21 : base == 1 ? 0x22 : static_cast<uint8_t>(base);
  *p++ = 0xff, *p++ = 0xc0, *p++ = 0, *p++ = 17, *p++ = 8;
  *p++ = uint8_t(height >> 8), *p++ = uint8_t(height), *p++ = uint8_t(width >> 8), *p++ = uint8_t(width);
  *p++ = 3;
  *p++ = 0, *p++ = sampling, *p++ = 0;
  *p++ = 1, *p++ = 0x11, *p++ = 1;
  *p++ = 2, *p++ = 0x11, *p++ = 1;
  *p++ = 0xff, *p++ = 0xda, *p++ = 0, *p++ = 12, *p++ = 3;
  *p++ = 0, *p++ = 0x00, *p++ = 1, *p++ = 0x11, *p++ = 2, *p++ = 0x11;
  *p++ = 0, *p++ = 63, *p++ = 0;
  return static_cast<uint32_t>(p - out);
}

int64_t rtpr_video_pending_time(RtpReader* r) {
  // The parked packet is older than anything still queued, so it decides. Zero stands for nothing
  // pending, so a packet whose order time is 0 is reported as 1.
  if (r->video_carry.p) return r->video_carry.p->order_time ? r->video_carry.p->order_time : 1;
  int codec = r->video_codec == RTPR_VIDEO_H264 ? RTSPC_CODEC_H264 : RTSPC_CODEC_JPEG;
  return RTPClientGetStreamPktCount(r->client, codec);
}

int OutputH264VideoData(RtpReader* r, uint32_t* size) {
  // Until a first sample has gone out, a call without a stored prefix returns 0 and takes no
  // packet from the queue.
  if (!r->ps_sent && r->prefix_size == 0) {
    CAM_ERR(RTPR_TAG, RTPR_SRC, "RTPERROR: %s : SPS PPS not found\n", "OutputH264VideoData");
    return 0;
  }
  // State is cleared only when no access unit is in progress. A call that ran out of packets left
  // video_building set, and the next one must keep appending to the same buffer.
  if (!r->video_building) {
    r->video_size = 0;
    r->video_flags = 0;
    r->video_has_unit = 0;
    r->nal_open = -1;
    if (!r->ps_sent && r->prefix_size < 1572836) put(r, r->prefix, r->prefix_size);
    r->video_building = 1;
  }
  for (;;) {
    RTPStreamData* p = nullptr;
    bool lost = false;
    if (!video_next(r, RTSPC_CODEC_H264, &p, &lost)) return 0;
    const uint8_t* pl = p->payload;
    int n = p->payload_length;
    if (n < 1) {
      rtpr_release(r, p, RTSPC_CODEC_H264);
      continue;
    }
    if (lost) {
      // A gap before an FU-A fragment without the start bit falls inside a unit, which is reported
      // as a cut; any other gap is a plain loss. The flag waits in loss_pending until the next
      // unit is completed.
      bool cut = (pl[0] & 0x1f) == 28 && n >= 2 && !(pl[1] & 0x80);
      r->loss_pending |= cut ? QBOX_SAMPLE_LOSS_CUT : QBOX_SAMPLE_LOSS;
    }
    if (!r->ps_seen) {
      // Decoding starts at a parameter set (or at an IDR slice when the
      // description gave the sets).
      if (!starts_stream(pl, n, r->prefix_size > 0)) {
        rtpr_release(r, p, RTSPC_CODEC_H264);
        continue;
      }
      r->ps_seen = 1;
    }
    if (r->video_has_unit && p->header->timestamp != r->video_ts) {
      // The marker packet was lost: this packet begins the next unit.
      std::fprintf(stderr, "RTPINFO: Video Marker Bit packet lost \n");
      r->video_flags |= QBOX_SAMPLE_LOSS;
      // The packet is parked, not released, because its payload has not been copied yet. Its own
      // gap stays in loss_pending and so marks the sample it belongs to.
      r->video_carry.p = p;
      r->video_carry.codec = RTSPC_CODEC_H264;
      *size = finish_h264(r);
      return 1;
    }
    r->video_ts = p->header->timestamp;
    // The marker is saved first because the packet must not be read after its release.
    bool marker = p->header->marker != 0;
    bool fits = append_h264(r, pl, n);
    rtpr_release(r, p, RTSPC_CODEC_H264);
    if (!fits) {
      // Larger than the sample buffer: the access unit is dropped whole.
      CAM_ERR(RTPR_TAG, RTPR_SRC, "H.264 access unit larger than %u bytes dropped\n", kCap);
      // ps_sent is still 0 if this would have been the first sample, so the prefix is written
      // again when the buffer is set up for the next access unit.
      r->video_building = 0;
      r->loss_pending |= QBOX_SAMPLE_LOSS;
      r->video_size = 0;
      r->video_has_unit = 0;
      r->nal_open = -1;
      // Skip the rest of this access unit.
      while (!marker) {
        if (!video_next(r, RTSPC_CODEC_H264, &p, &lost)) return 0;
        // A new timestamp shows that the oversized unit is over even though its marker never came;
        // the packet opens the next one and is kept for the call below.
        if (p->header->timestamp != r->video_ts) {
          r->video_carry.p = p;
          r->video_carry.codec = RTSPC_CODEC_H264;
          break;
        }
        marker = p->header->marker != 0;
        rtpr_release(r, p, RTSPC_CODEC_H264);
      }
      return OutputH264VideoData(r, size);
    }
    // A marker with no completed unit, such as the last fragment of a unit whose start was lost,
    // does not produce a sample.
    if (marker && r->video_has_unit) {
      *size = finish_h264(r);
      return 1;
    }
  }
}

int OutputMJPEGVideoData(RtpReader* r, uint32_t* size) {
  uint8_t header[1024];
  for (;;) {
    RTPStreamData* p = nullptr;
    bool lost = false;
    if (!video_next(r, RTSPC_CODEC_JPEG, &p, &lost)) return 0;
    const uint8_t* pl = p->payload;
    int n = p->payload_length;
    bool marker = p->header->marker != 0;
    uint32_t ts = p->header->timestamp;
    auto drop_frame = [&]() {
      r->mjpeg_in_frame = 0;
      r->video_size = 0;
    };
    // Fragments are appended in arrival order and their offset is only tested for zero, so a
    // missing one would shift the scan data. The frame is given up and packets are skipped until
    // the next one with offset 0.
    if (lost && r->mjpeg_in_frame) drop_frame();
    if (!r->mjpeg_synced || n < 8) {
      // Until a frame end has been seen the packets only synchronise.
      if (marker) r->mjpeg_synced = 1;
      rtpr_release(r, p, RTSPC_CODEC_JPEG);
      continue;
    }
    uint32_t frag = be24(pl + 1);
    int type = pl[4], q = pl[5];
    // The header gives sizes in units of 8 pixels: 80 stands for 640, and 255 gives the largest
    // size, 2040.
    int width = pl[6] * 8, height = pl[7] * 8;
    int hdr = 8;
    int dri = 0;
    // These types have a four-byte restart header after the main one, so tables or scan data begin
    // at byte 12 instead of 8.
    if (type >= 64 && type <= 127) {
      if (n < 12) {
        rtpr_release(r, p, RTSPC_CODEC_JPEG);
        continue;
      }
      dri = be16(pl + 8);
      hdr = 12;
    }
    bool ok = true;
    if (frag == 0) {
      if (r->mjpeg_in_frame) {
        std::fprintf(stderr, "RTPINFO: Video Marker Bit packet lost \n");
        drop_frame();
      }
      uint8_t luma[64], chroma[64];
      if (q >= 128) {
        if (hdr + 4 > n) {
          ok = false;
        } else {
          int length = be16(pl + hdr + 2);
          int precision = pl[hdr + 1];
          // Only 8-bit tables that lie fully inside the packet are taken. With ok false no frame
          // is opened, so its remaining fragments are skipped as well.
          if (precision != 0 || length < 64 || hdr + 4 + length > n) {
            ok = false;
          } else {
            std::memcpy(luma, pl + hdr + 4, 64);
            // With 128 bytes the chroma table starts at offset 64; a shorter block holds one
            // complete table, which then serves both.
            std::memcpy(chroma, pl + hdr + 4 + (length >= 128 ? length / 2 : 0), 64);
          }
          hdr += 4 + length;
        }
      } else if (q == 0) {
        ok = false;  // no table is defined for Q 0
      } else {
        rtpr_jpeg_tables(q, luma, chroma);
      }
      if (ok && width > 0 && height > 0) {
        r->video_size = 0;
        uint32_t hl = rtpr_jpeg_header(header, type, width, height, luma, chroma, dri);
        ok = jput(r, header, hl);
        r->mjpeg_in_frame = ok ? 1 : 0;
        r->video_ts = ts;
      }
    } else if (!r->mjpeg_in_frame) {
      rtpr_release(r, p, RTSPC_CODEC_JPEG);
      continue;
    } else if (ts != r->video_ts) {
      std::fprintf(stderr, "RTPINFO: Video Marker Bit packet lost \n");
      drop_frame();
      rtpr_release(r, p, RTSPC_CODEC_JPEG);
      continue;
    }
    if (r->mjpeg_in_frame && ok && hdr <= n) {
      if (!jput(r, pl + hdr, static_cast<uint32_t>(n - hdr))) {
        CAM_ERR(RTPR_TAG, RTPR_SRC, "JPEG frame larger than %u bytes dropped\n", kCap);
        drop_frame();
      }
    }
    rtpr_release(r, p, RTSPC_CODEC_JPEG);
    if (marker && r->mjpeg_in_frame) {
      // The rebuilt header opened the picture with an SOI marker, and these two bytes close it.
      static const uint8_t eoi[2] = {0xff, 0xd9};
      r->mjpeg_in_frame = 0;
      if (!jput(r, eoi, 2)) {
        r->video_size = 0;
        continue;
      }
      // The length word does not count itself, so the sample is four bytes longer than this value.
      uint32_t len = r->video_size;
      uint8_t* at = r->video_buf + kHeader;
      at[0] = uint8_t(len >> 24), at[1] = uint8_t(len >> 16), at[2] = uint8_t(len >> 8), at[3] = uint8_t(len);
      uint32_t high = mjpeg_high(r, r->video_ts);
      *size = finish_box(r, len + 4, QBOX_STREAM_H264, 0, high, r->video_ts);
      r->video_size = 0;
      return 1;
    }
  }
}

int OutputTSData(RtpReader* r, uint32_t* size) {
  // The packets are passed on as received, without a QBox.
  for (;;) {
    RTPStreamData* p = r->video_carry.p;
    r->video_carry = {};
    if (!p && !rtpr_take(r, RTSPC_CODEC_MP2T, &p)) return 0;
    r->ts_packets += 1;
    uint16_t seq = p->header->sequence_number;
    if (r->ts_started && seq != static_cast<uint16_t>(r->ts_last_seq + 1))
      std::fprintf(stderr, "RTPINFO: TS Packet loss found in RTP Reader\n");
    // Packets are joined while their timestamp stays the same. Since ts_size is zeroed on the way
    // out, the parked packet passes this test on the next call and starts a fresh sample.
    if (r->ts_started && r->ts_size > 0 && p->header->timestamp != r->ts_last_ts) {
      std::fprintf(stderr, "RTPINFO: TS Marker Bit packet lost \n");
      // This packet starts the next sample.
      r->video_carry.p = p;
      r->video_carry.codec = RTSPC_CODEC_MP2T;
      *size = r->ts_size;
      r->ts_size = 0;
      return 1;
    }
    r->ts_started = 1;
    r->ts_last_seq = seq;
    r->ts_last_ts = p->header->timestamp;
    uint32_t n = static_cast<uint32_t>(p->payload_length);
    // No header precedes this data, so the full buffer is available. A packet that does not fit is
    // left out whole and the sample continues without it.
    if (r->ts_size + n <= RTPR_VIDEO_BUFFER) {
      std::memcpy(r->video_buf + r->ts_size, p->payload, n);
      r->ts_size += n;
    }
    bool marker = p->header->marker != 0;
    rtpr_release(r, p, RTSPC_CODEC_MP2T);
    if (marker) {
      *size = r->ts_size;
      r->ts_size = 0;
      return 1;
    }
  }
}
