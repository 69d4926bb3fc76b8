// RTP receive, header parsing, sequence tracking and the RFC 2435 sample sender.
#include "rtp_recv.h"

#include <cstdio>
#include <cstring>

#include "sarvo.h"

namespace {

// Bounds the hunt for a "$" in RTP_Recv, so a stream that never gets back in step ends in an error
// instead of an endless read.
constexpr int SKIP_LIMIT = 65536 + 4;  // no interleaved frame is longer

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before the shift; a plain uint8_t would become a signed int, and a top byte
// of 0x80 or more would be shifted into its sign bit.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  put16(p + 1, v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}

// A null flag means the read cannot be stopped. Relaxed order is enough because the flag is only
// polled and guards no other data.
bool stopped(const std::atomic<int>* stop) { return stop && stop->load(std::memory_order_relaxed) != 0; }

bool read_exact(int sock, uint8_t* buf, int n, int timeout) {
  int got = 0;
  return n == 0 || NU_RecvAll(sock, buf, n, &got, timeout) == NU_OK;
}

// Reads n bytes, in as many reads as it takes, watching the stop flag.
bool read_frame(int sock, uint8_t* buf, int n, int timeout, const std::atomic<int>* stop) {
  int got = 0;
  // The time-out is passed to each read separately, so a frame arriving in pieces may take longer
  // in total. The stop flag is seen only between reads.
  while (got < n) {
    if (stopped(stop)) return false;
    int r = 0;
    if (NU_Recv(sock, buf + got, n - got, &r, timeout) != NU_OK || r <= 0) return false;
    got += r;
  }
  return true;
}

// Reads and forgets n bytes.
bool drop_frame(int sock, int n, int timeout, const std::atomic<int>* stop) {
  uint8_t sink[2048];
  while (n > 0) {
    int step = n < static_cast<int>(sizeof sink) ? n : static_cast<int>(sizeof sink);
    if (!read_frame(sock, sink, step, timeout, stop)) return false;
    n -= step;
  }
  return true;
}

// The rest of an interleaved frame whose 4-byte head is in head.
int read_interleaved(int sock, const uint8_t head[4], uint8_t* buffer, int size, int* length, int timeout,
                     int* payload_type, const std::atomic<int>* stop) {
  int channel = head[1];
  int n = be16(head + 2);
  // The payload must be consumed even when it does not fit, or the next call would take packet
  // bytes for a frame head. *length and *payload_type keep the 0 and -1 set by RTP_Recv.
  if (n > size) {
    if (!drop_frame(sock, n, timeout, stop)) return RTP_RECV_ERROR;
    return RTP_RECV_SKIPPED;
  }
  if (!read_frame(sock, buffer, n, timeout, stop)) return RTP_RECV_ERROR;
  *length = n;
  *payload_type = RTP_Analyze(buffer, n);
  // The channel alone tells RTCP from RTP. The payload type of an RTCP packet is its type without
  // the top bit, so a sender report (200) shows as 72.
  return (channel & 1) ? RTP_RECV_RTCP : RTP_RECV_RTP;
}

}  // namespace

int RTP_Recv(int, int sock, uint8_t* buffer, int size, int* length, int timeout, int* payload_type,
             const std::atomic<int>* stop) {
  int dummy_len = 0, dummy_pt = 0;
  // Callers may pass null for either result; the dummies let the rest of the function write
  // without checks.
  if (!length) length = &dummy_len;
  if (!payload_type) payload_type = &dummy_pt;
  *length = 0;
  *payload_type = -1;
  if (!buffer || size < 4) return RTP_RECV_ERROR;
  uint8_t head[4];
  if (!read_exact(sock, head, 4, timeout)) return RTP_RECV_ERROR;

  if (std::memcmp(head, "RTSP", 4) == 0) {
    std::memcpy(buffer, head, 4);
    int n = 4;
    // One byte is read at a time so that nothing behind the blank line is consumed; an interleaved
    // frame may follow directly.
    while (!(n >= 4 && std::memcmp(buffer + n - 4, "\r\n\r\n", 4) == 0)) {
      // When the head does not fit, the rest of it stays unread on the connection.
      if (n >= size - 1) return RTP_RECV_SKIPPED;  // room for the terminator is kept
      if (!read_exact(sock, buffer + n, 1, timeout)) return RTP_RECV_ERROR;
      ++n;
    }
    buffer[n] = 0;
    *length = n;
    return RTP_RECV_REPLY;
  }
  if (head[0] == '$') return read_interleaved(sock, head, buffer, size, length, timeout, payload_type, stop);

  // Out of step: look for the next "$", first in what was read already.
  int have = 0;
  // Byte 0 is already known not to be "$". If the four bytes are x, y, "$", 0, the match at i = 2
  // gives have = 2, the two bytes move to the front and two more complete the head. The ranges
  // overlap, hence memmove.
  for (int i = 1; i < 4; ++i) {
    if (head[i] == '$') {
      have = 4 - i;
      std::memmove(head, head + i, static_cast<size_t>(have));
      break;
    }
  }
  int skipped = 4 - have;
  while (have == 0) {
    if (stopped(stop) || skipped > SKIP_LIMIT) return RTP_RECV_ERROR;
    if (!read_exact(sock, head, 1, timeout)) return RTP_RECV_ERROR;
    ++skipped;
    if (head[0] == '$') have = 1;
  }
  if (!read_exact(sock, head + have, 4 - have, timeout)) return RTP_RECV_ERROR;
  int r = read_interleaved(sock, head, buffer, size, length, timeout, payload_type, stop);
  // The "$" found may be a data byte that only looks like a frame start, so even a frame that was
  // read and has its *length set is reported as skipped.
  return r == RTP_RECV_ERROR ? RTP_RECV_ERROR : RTP_RECV_SKIPPED;
}

int RTP_RecvFrom(int sock, uint8_t* buffer, int size, int* length, int timeout) {
  if (!buffer || size <= 0) return -1;
  int n = NU_RecvFrom(sock, buffer, size, nullptr, nullptr, timeout);
  // *length is left untouched on this path.
  if (n < 2) return -1;
  if (length) *length = n;
  return RTP_Analyze(buffer, n);
}

int RTP_Analyze(const uint8_t* packet, int length) {
  if (!packet || length < 2) return -1;
  // The mask removes the marker bit: 0xE0 gives 96 with the marker set. The version is not checked
  // here.
  return packet[1] & 0x7F;
}

int RTP_GetGenericData(const uint8_t* packet, int length, RtpHeader* header, const uint8_t** payload,
                       int* payload_length) {
  if (!packet || length < RTP_HEADER_SIZE) return -1;
  RtpHeader h = {};
  h.version = packet[0] >> 6;
  h.padding = (packet[0] >> 5) & 1;
  h.extension = (packet[0] >> 4) & 1;
  h.csrc_count = packet[0] & 0x0F;
  h.marker = packet[1] >> 7;
  h.payload_type = packet[1] & 0x7F;
  h.sequence = be16(packet + 2);
  h.timestamp = be32(packet + 4);
  h.ssrc = be32(packet + 8);
  if (h.version != 2) return -1;
  // Offset of the first byte behind the CSRC list. With no CSRC and a three-word extension it goes
  // from 12 to 12 + 4 + 12 = 28. Each step is checked against length before the bytes are read.
  int at = RTP_HEADER_SIZE + 4 * h.csrc_count;
  if (at > length) return -1;
  for (int i = 0; i < h.csrc_count; ++i) h.csrc[i] = be32(packet + RTP_HEADER_SIZE + 4 * i);
  if (h.extension) {
    if (at + 4 > length) return -1;
    h.ext_profile = be16(packet + at);
    h.ext_words = be16(packet + at + 2);
    at += 4 + 4 * h.ext_words;
    if (at > length) return -1;
  }
  int body = length - at;
  if (h.padding) {
    // The count includes itself, so it is at least 1 and at most the bytes behind the header.
    h.pad_count = packet[length - 1];
    if (body < 1 || h.pad_count == 0 || h.pad_count > body) return -1;
    body -= h.pad_count;
  }
  // The outputs are written only once the whole packet has passed. *payload points into packet, so
  // it lives no longer than the caller's buffer.
  if (header) *header = h;
  if (payload) *payload = packet + at;
  if (payload_length) *payload_length = body;
  return 0;
}

int RTP_ValidSeq(uint16_t last, uint16_t now, int window, int first) {
  if (first || now == static_cast<uint16_t>(last + 1)) return 1;
  // The 16-bit cast makes the distance wrap: last 65530 and now 4 are 10 apart. A packet one
  // behind counts as 65535 ahead, while a repeated one has distance 0 and gives 0.
  if (window != 0 && static_cast<uint16_t>(now - last) > window) return -1;
  return 0;
}

int RTP_Print(const uint8_t* header, int length) {
  if (!header || length < RTP_HEADER_SIZE) return 0;
  // Bits are printed as they stand, so a header that RTP_GetGenericData would refuse is still
  // shown.
  std::printf("ver : %u, p : %u, x : %u, cc : %u, m : %u, pt : %u, seq : %5u, ts : %u ssrc : 0x%x\n",
              unsigned(header[0] >> 6), unsigned((header[0] >> 5) & 1), unsigned((header[0] >> 4) & 1),
              unsigned(header[0] & 0x0F), unsigned(header[1] >> 7), unsigned(header[1] & 0x7F),
              unsigned(be16(header + 2)), be32(header + 4), be32(header + 8));
  return 1;
}

// ---- RFC 3550, A.1 ----------------------------------------------------------------

void init_seq(RtpSource* s, uint16_t seq) {
  // Leaves probation alone; update_seq also calls this to restart the counts, and then counts the
  // current packet itself.
  if (!s) return;
  s->base_seq = seq;
  s->max_seq = seq;
  s->bad_seq = RTP_SEQ_MOD + 1;  // so seq == bad_seq is false
  s->cycles = 0;
  s->received = 0;
  s->received_prior = 0;
  s->expected_prior = 0;
}

int update_seq(RtpSource* s, uint16_t seq) {
  if (!s) return 0;
  uint16_t udelta = static_cast<uint16_t>(seq - s->max_seq);
  if (s->probation) {
    // Packets must be in sequence (modulo 2^16) for the source to become valid.
    if (seq == static_cast<uint16_t>(s->max_seq + 1)) {
      s->probation--;
      s->max_seq = seq;
      if (s->probation == 0) {
        init_seq(s, seq);
        s->received++;
        return 1;
      }
    } else {
      // The packet that broke the run counts as the first of a new one, so one more in sequence is
      // enough.
      s->probation = RTP_MIN_SEQUENTIAL - 1;
      s->max_seq = seq;
    }
    return 0;
  }
  if (udelta < RTP_MAX_DROPOUT) {
    // In order, with a permissible gap.
    if (seq < s->max_seq) s->cycles += RTP_SEQ_MOD;
    s->max_seq = seq;
  } else if (udelta <= RTP_SEQ_MOD - RTP_MAX_MISORDER) {
    // A very large jump: taken only when the next packet confirms it.
    if (seq == s->bad_seq) {
      // Two consecutive numbers after a jump, such as 10000 then 10001 when max_seq was 100, are
      // taken as a restarted sender, and the statistics begin again.
      init_seq(s, seq);
    } else {
      // The mask turns 65536 into 0; without it a jump to 65535 could never be confirmed by the 0
      // that follows.
      s->bad_seq = (seq + 1) & (RTP_SEQ_MOD - 1);
      return 0;
    }
  }
  // else a duplicate or a reordered packet
  s->received++;
  return 1;
}

// ---- RFC 2435, Appendix C -------------------------------------------------------------

int send_packet(const uint8_t*, int length) { return length; }

uint32_t SendFrame(uint32_t start_seq, uint32_t ts, uint32_t ssrc, const uint8_t* jpeg_data, int len, uint8_t type,
                   uint8_t typespec, int width, int height, int dri, uint8_t q, const uint8_t* lqt,
                   const uint8_t* cqt) {
  // A lambda without captures converts to the plain function pointer, and drops the context that
  // send_packet does not take.
  return SendFrameTo(
      start_seq, ts, ssrc, jpeg_data, len, type, typespec, width, height, dri, q, lqt, cqt,
      [](const uint8_t* p, int n, void*) { return send_packet(p, n); }, nullptr);
}

uint32_t SendFrameTo(uint32_t start_seq, uint32_t ts, uint32_t ssrc, const uint8_t* jpeg_data, int len, uint8_t type,
                     uint8_t typespec, int width, int height, int dri, uint8_t q, const uint8_t* lqt,
                     const uint8_t* cqt, RtpPacketSink sink, void* context) {
  // The offset is tested against the frame length, so each pass sends at least one byte. The sides
  // stop at 2040 because 2040 / 8 = 255 is the most one byte holds.
  constexpr int kPayloadType = 26;
  // The fragment offset is 24 bits and the picture sides are counted in 8-pixel blocks of one byte.
  if (!jpeg_data || len <= 0 || len > 0xFFFFFF || width <= 0 || height <= 0 || width > 2040 || height > 2040 ||
      dri < 0 || dri > 0xFFFF || (q >= 128 && (!lqt || !cqt)) || !sink)
    return start_seq;
  uint8_t packet[RTP_JPEG_PACKET_SIZE];
  uint32_t seq = start_seq;
  int offset = 0;
  while (offset < len) {
    uint8_t* p = packet + RTP_HEADER_SIZE;
    // Main JPEG header.
    p[0] = typespec;
    put24(p + 1, static_cast<uint32_t>(offset));
    // Adding 64 to the type tells the receiver that a restart header follows the main header.
    p[4] = static_cast<uint8_t>(type | (dri != 0 ? 64 : 0));
    p[5] = q;
    p[6] = static_cast<uint8_t>(width / 8);
    p[7] = static_cast<uint8_t>(height / 8);
    p += 8;
    if (dri != 0) {
      // Restart marker header: interval, F = 1, L = 1, count 0x3FFF.
      put16(p, static_cast<uint32_t>(dri));
      put16(p + 2, 0xFFFF);
      p += 4;
    }
    if (q >= 128 && offset == 0) {
      // Quantisation table header (8-bit tables, two of 64 bytes) and the tables.
      p[0] = 0;
      p[1] = 0;
      put16(p + 2, 128);
      std::memcpy(p + 4, lqt, 64);
      std::memcpy(p + 68, cqt, 64);
      p += 132;
    }
    // The optional headers take room from the scan data. With tables and no restart header, 1320
    // bytes fit in the first packet and 1452 in later ones, so 3000 bytes go out as 1320, 1452 and
    // 228, at offsets 0, 1320 and 2772.
    int room = RTP_JPEG_PACKET_SIZE - static_cast<int>(p - packet);
    int n = len - offset < room ? len - offset : room;
    bool last = offset + n >= len;
    // The RTP header is filled in last because its marker bit depends on whether this piece ends
    // the frame.
    packet[0] = 0x80;
    packet[1] = static_cast<uint8_t>((last ? 0x80 : 0) | kPayloadType);
    put16(packet + 2, seq);
    put32(packet + 4, ts);
    put32(packet + 8, ssrc);
    std::memcpy(p, jpeg_data + offset, static_cast<size_t>(n));
    // The hook's result is ignored, so a failed send neither stops the frame nor changes the
    // numbering.
    sink(packet, static_cast<int>(p - packet) + n, context);
    offset += n;
    seq = (seq + 1) & 0xFFFF;
  }
  return seq;
}
