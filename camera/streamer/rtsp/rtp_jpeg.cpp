// JPEG payload format (RFC 2435): the frame's markers give the type, size,
// quantization tables and restart interval; the scan data is cut into
// fragments, the first carrying the tables in band (Q = 128).
#include <cstring>

#include "kandor.h"
#include "rtsp_internal.h"

namespace {

// Congestion pause of the interleaved pass: frames are dropped for the rest
// of the wall-clock second in which a receiver backed up.
bool g_pauseRunning = false;
int64_t g_pauseSecond = 0;

struct JpegInfo {
  int type = -1;
  int width8 = 0, height8 = 0;
  uint8_t tables[2][128] = {};
  int table_size[2] = {0, 0};  // 64 (8-bit) or 128 (16-bit) bytes, 0 when absent
  int restart = -1;            // restart interval, -1 without DRI
  int scan = -1;               // offset of the scan data
};

inline int be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Markers without a length field.
bool standalone(uint8_t m) {
  return m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7) || m == 0x01 || m == 0x00 || m == 0xFF;
}

// Reads the frame's headers; false for a frame that cannot be sent.
bool scan_frame(const uint8_t* d, int n, JpegInfo* j) {
  int i = 0;
  while (i + 1 < n) {
    if (d[i] != 0xFF) {
      ++i;
      continue;
    }
    uint8_t m = d[i + 1];
    if (standalone(m)) {
      ++i;
      continue;
    }
    if (i + 4 > n) return false;
    int seg = be16(d + i + 2);  // the length counts itself
    if (seg < 2 || i + 2 + seg > n) return false;
    const uint8_t* body = d + i + 4;
    int blen = seg - 2;
    if (m == 0xC0) {
      if (blen < 9) return false;
      int height = be16(body + 1), width = be16(body + 3);
      if (width > 2040 || height > 2040 || width <= 0 || height <= 0) {
        RTSP_ERROR(RTSP_SRC_INTERNAL, "JPEG frame of %dx%d cannot be sent\n", width, height);
        return false;
      }
      j->width8 = width / 8;
      j->height8 = height / 8;
      uint8_t sampling = body[7];
      j->type = sampling == 0x21 ? 0 : (sampling == 0x22 ? 1 : sampling);
    } else if (m == 0xDB) {
      // A segment may hold several tables.
      int k = 0;
      while (k < blen) {
        int precision = body[k] >> 4;
        int id = body[k] & 0x0f;
        int size = precision ? 128 : 64;
        if (k + 1 + size > blen) return false;
        int slot = id == 0 ? 0 : 1;
        std::memcpy(j->tables[slot], body + k + 1, static_cast<size_t>(size));
        j->table_size[slot] = size;
        k += 1 + size;
      }
    } else if (m == 0xDD) {
      if (blen < 2) return false;
      j->restart = be16(body);
    } else if (m == 0xDA) {
      j->scan = i + 2 + seg;
      break;
    }
    i += 2 + seg;
  }
  return j->scan > 0 && j->scan < n && j->type >= 0;
}

}  // namespace

int rtp_packetize_jpeg(const RtpPass& p, const uint8_t* data, int length) {
  if (g_rtpJpegCongested.load() && !g_pauseRunning) {
    g_pauseRunning = true;
    g_pauseSecond = host_now_us() / 1000000;
  }
  if (g_pauseRunning) {
    if (host_now_us() / 1000000 == g_pauseSecond) {
      g_rtpJpegCongested.store(0);
      return 0;
    }
    g_pauseRunning = false;
  }
  JpegInfo j;
  if (!scan_frame(data, length, &j)) return RTSP_ERR_SEND;
  int type = j.type + (j.restart >= 0 ? 64 : 0);
  bool have_tables = j.table_size[0] || j.table_size[1];
  int lum = j.table_size[0] ? j.table_size[0] : 64;
  // A frame with one table uses it for every component.
  if (!j.table_size[1] && j.table_size[0]) std::memcpy(j.tables[1], j.tables[0], sizeof(j.tables[0]));
  int chrom = j.table_size[1] ? j.table_size[1] : lum;
  int qt_length = have_tables ? lum + chrom : 0;
  int precision = (lum == 128 ? 1 : 0) | (chrom == 128 ? 2 : 0);
  int dri = j.restart >= 0 ? 4 : 0;

  const uint8_t* scan = data + j.scan;
  int scan_length = length - j.scan;
  bool failed = false;
  int offset = 0;
  constexpr int kBatch = 16;
  static thread_local uint8_t headers[kBatch][12 + 8 + 4 + 4 + 256];
  RtpOutPacket out[kBatch];
  int count = 0;
  while (offset < scan_length) {
    bool first = offset == 0;
    int room = (first && have_tables) ? p.mtu - 24 - qt_length - dri : p.mtu - 20 - dri;
    if (room < 1) return RTSP_ERR_SEND;
    int chunk = scan_length - offset < room ? scan_length - offset : room;
    bool last = offset + chunk >= scan_length;
    uint8_t* h = headers[count];
    rtp_fixed_header(h, p.payload_type, last, p.timestamp);
    int n = 12;
    h[n++] = 0;  // type-specific
    h[n++] = uint8_t(offset >> 16);
    h[n++] = uint8_t(offset >> 8);
    h[n++] = uint8_t(offset);
    h[n++] = static_cast<uint8_t>(type);
    h[n++] = 128;
    h[n++] = static_cast<uint8_t>(j.width8);
    h[n++] = static_cast<uint8_t>(j.height8);
    if (dri) {
      h[n++] = uint8_t(j.restart >> 8);
      h[n++] = uint8_t(j.restart);
      h[n++] = 0xFF;
      h[n++] = 0xFF;
    }
    if (first && have_tables) {
      h[n++] = 0;
      h[n++] = static_cast<uint8_t>(precision);
      h[n++] = uint8_t(qt_length >> 8);
      h[n++] = uint8_t(qt_length);
      std::memcpy(h + n, j.tables[0], static_cast<size_t>(lum));
      n += lum;
      std::memcpy(h + n, j.tables[1], static_cast<size_t>(chrom));
      n += chrom;
    }
    out[count++] = {h, n, scan + offset, chunk, 1};
    offset += chunk;
    if (count == kBatch || last) {
      if (rtp_send_batch(p, "JPEG", out, count, 0) < 0) failed = true;
      count = 0;
    }
  }
  return failed ? RTSP_ERR_SEND : 0;
}
