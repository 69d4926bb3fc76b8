// Receive side of the library's RTP interface: interleaved RTP from an RTSP
// connection or datagrams from a UDP socket, the fixed RTP header, sequence
// continuity (a window check and RFC 3550's validation), and RFC 2435's
// sample JPEG fragmenter. Exported; nothing in the camera calls them.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int RTP_HEADER_SIZE = 12;
constexpr int RTP_MAX_CSRC = 15;

// Results of RTP_Recv.
constexpr int RTP_RECV_ERROR = -1;   // a read failed, timed out or the stop flag was raised
constexpr int RTP_RECV_SKIPPED = 0;  // nothing usable (see RTP_Recv)
constexpr int RTP_RECV_RTP = 1;      // an interleaved frame on an even channel
constexpr int RTP_RECV_RTCP = 2;     // an interleaved frame on an odd channel
constexpr int RTP_RECV_REPLY = 3;    // an RTSP reply head

// Reads the next thing on an RTSP connection (time-out in seconds for each
// read; stop may be null):
//   "RTSP...": a reply; its head up to "\r\n\r\n" goes to buffer, terminated
//     (so at most size - 1 bytes): RTP_RECV_REPLY, or 0 when it does not fit.
//   "$": an interleaved frame: the RTP or RTCP packet goes to buffer, *length
//     and *payload_type (-1 for a packet shorter than 2 bytes) are set:
//     RTP_RECV_RTP or RTP_RECV_RTCP. A frame longer than size is read and
//     dropped, so the stream stays in step: 0 with *length 0.
//   anything else: bytes are skipped up to the next "$" (at most 65540) and
//     that frame is read as above, but the result is 0.
int RTP_Recv(int unused, int sock, uint8_t* buffer, int size, int* length, int timeout, int* payload_type,
             const std::atomic<int>* stop);
// One UDP datagram into buffer (*length set): its payload type, or -1.
int RTP_RecvFrom(int sock, uint8_t* buffer, int size, int* length, int timeout);
// The payload type of a packet (the low 7 bits of its second byte), -1 when
// it is shorter than 2 bytes.
int RTP_Analyze(const uint8_t* packet, int length);

// The fixed header in host order, with what RTP_GetGenericData walks past.
struct RtpHeader {
  uint8_t version;
  uint8_t padding;    // P bit
  uint8_t extension;  // X bit
  uint8_t csrc_count;
  uint8_t marker;
  uint8_t payload_type;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  uint32_t csrc[RTP_MAX_CSRC];
  uint16_t ext_profile;  // with the X bit: the extension's first 16 bits
  uint16_t ext_words;    // and its length in 32-bit words
  uint8_t pad_count;     // with the P bit: the packet's last byte
  uint8_t reserved[3];
};

// Parses packet (length bytes): header out, *payload behind the CSRC list and
// the extension, *payload_length without the padding. 0, or -1 when the
// version is not 2 or the CSRC list, the extension or the padding count (0,
// or more than the bytes behind the header) do not fit the packet.
int RTP_GetGenericData(const uint8_t* packet, int length, RtpHeader* header, const uint8_t** payload,
                       int* payload_length);

// 1 when first is set or now follows last (65535 is followed by 0); -1 when
// window is not 0 and now lies more than window ahead of last (mod 65536);
// else 0.
int RTP_ValidSeq(uint16_t last, uint16_t now, int window, int first);

// Prints the fields of a raw header (at least 12 bytes): 1, or 0 without one.
int RTP_Print(const uint8_t* header, int length);

// ---- RFC 3550, A.1: sequence number validation ------------------------------------
constexpr uint32_t RTP_SEQ_MOD = 1u << 16;
constexpr int RTP_MAX_DROPOUT = 3000;
constexpr int RTP_MAX_MISORDER = 100;
constexpr int RTP_MIN_SEQUENTIAL = 2;

struct RtpSource {
  uint16_t max_seq;  // highest sequence number seen
  uint16_t reserved;
  uint32_t cycles;  // shifted count of sequence number cycles
  uint32_t base_seq;
  uint32_t bad_seq;    // last 'bad' sequence number + 1
  uint32_t probation;  // packets in sequence still needed before the source is valid
  uint32_t received;
  uint32_t expected_prior;  // for the loss statistics of the next report
  uint32_t received_prior;
};
// A new source is set up with init_seq(s, seq), s->max_seq = seq - 1 and
// s->probation = RTP_MIN_SEQUENTIAL; then every packet goes to update_seq,
// which returns 1 for a packet to use and 0 while on probation or after a
// jump that is not yet confirmed.
void init_seq(RtpSource* s, uint16_t seq);
int update_seq(RtpSource* s, uint16_t seq);

// ---- RFC 2435, Appendix C: JPEG fragmentation ----------------------------------------
constexpr int RTP_JPEG_PACKET_SIZE = 1472;
// Cuts the scan data of one JPEG frame into RTP/JPEG packets of at most 1472
// bytes (main header, the restart header when dri is not 0, the quantisation
// tables in the first packet when q is 128 or more; marker on the last) and
// hands each to send_packet. Returns the sequence number after the last
// packet (16-bit); start_seq when the frame is refused (no data, more than
// 2^24 - 1 bytes, a picture side above 2040, missing tables).
uint32_t SendFrame(uint32_t start_seq, uint32_t ts, uint32_t ssrc, const uint8_t* jpeg_data, int len, uint8_t type,
                   uint8_t typespec, int width, int height, int dri, uint8_t q, const uint8_t* lqt, const uint8_t* cqt);
// The transmit hook of the sample: does nothing. Returns length.
int send_packet(const uint8_t* packet, int length);
// SendFrame with another transmit hook (each packet is valid only during the call).
using RtpPacketSink = int (*)(const uint8_t* packet, int length, void* context);
uint32_t SendFrameTo(uint32_t start_seq, uint32_t ts, uint32_t ssrc, const uint8_t* jpeg_data, int len, uint8_t type,
                     uint8_t typespec, int width, int height, int dri, uint8_t q, const uint8_t* lqt,
                     const uint8_t* cqt, RtpPacketSink sink, void* context);
