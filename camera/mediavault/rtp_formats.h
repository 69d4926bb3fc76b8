// RTP packetisers: one frame in, one heap buffer of ready-to-send RTP packets
// out, each packet framed for RTSP interleaving over TCP ("$", channel,
// 16-bit big-endian length, then the RTP packet). All multi-byte wire fields
// are big-endian.
//
// The playback forms (..ForPB) put a 16-byte replay header extension behind
// every RTP header:
//   offset 0  "$"          1  channel (0 video, 2 audio)   2  length of the rest
//          4  RTP header (0x90: version 2, extension bit), marker|PT, seq, ts, SSRC
//         16  ReplayExtension: 0xABAC, 3 (words), seconds, sub-second word,
//             flags (0x80 clean point, 0x40 end of data), three zero bytes
//         32  payload
// The seconds word is Unix time (UTC) and the sub-second word microseconds:
// the viewer's client reads them so.
//
// The live forms carry no extension (16-byte prefix), number packets from a
// process-wide counter per payload format, leave the timestamp 0 and are
// re-stamped per receiver (RTP_Insert...Seq) before they are sent.
//
// Every packetiser returns the length of the buffer in *out (the caller frees
// it), or 0 with *out null when the frame gives no packets or memory runs out.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t RTP_REPLAY_PROFILE = 0xABAC;
constexpr uint16_t RTP_REPLAY_WORDS = 3;
constexpr uint8_t RTP_REPLAY_CLEAN_POINT = 0x80;
constexpr uint8_t RTP_REPLAY_END_OF_DATA = 0x40;

constexpr int RTP_INTERLEAVED_PREFIX = 4;
constexpr int RTP_PB_PREFIX = 32;    // interleave prefix, RTP header, replay extension
constexpr int RTP_LIVE_PREFIX = 16;  // interleave prefix, RTP header

constexpr int RTP_VIDEO_CHANNEL = 0;
constexpr int RTP_AUDIO_CHANNEL = 2;
constexpr uint8_t RTP_PT_DYNAMIC_VIDEO = 96;
constexpr uint8_t RTP_PT_JPEG = 26;

// H.264: a NAL shorter than 1445 bytes goes whole; a longer one in FU-A
// fragments of 1442 bytes of the NAL behind its header byte.
constexpr int RTP_H264_SINGLE_MAX = 1444;
constexpr int RTP_H264_FRAGMENT = 1442;
constexpr int RTP_MPEG4_CHUNK = 1444;
// JPEG: 1300 bytes of scan data in the first packet (behind the tables), 1432 in the others.
constexpr int RTP_JPEG_FIRST_SCAN = 1300;
constexpr int RTP_JPEG_SCAN = 1432;
// The codec's JPEG frames: quantisation tables at 25 and 90, the luminance
// sampling byte at 585, scan data from 613.
constexpr int RTP_JPEG_QT0 = 25, RTP_JPEG_QT1 = 90, RTP_JPEG_SAMPLING = 585, RTP_JPEG_SCAN_START = 613;

#pragma pack(push, 1)
struct ReplayExtension {
  uint8_t profile[2];  // 0xAB 0xAC
  uint8_t words[2];    // 0 3
  uint8_t seconds[4];
  uint8_t sub[4];
  uint8_t flags;
  uint8_t zero[3];
};
#pragma pack(pop)
static_assert(sizeof(ReplayExtension) == 16);
static_assert(offsetof(ReplayExtension, seconds) == 4);
static_assert(offsetof(ReplayExtension, flags) == 12);

// Where the chunks of a stored H.264 frame lie in its payload (which starts
// with a 4-byte start code). A key frame stored as SPS, PPS and slice gives
// all five; other frames only the NAL start (4) and length.
struct H264NalLayout {
  uint32_t sps_length;
  uint32_t pps_start;
  uint32_t pps_length;
  uint32_t nal_start;
  uint32_t nal_length;
};

// Timestamps from the frame time (seconds, sub-second word taken as
// microseconds) and the track's base, modulo 2^32.
uint32_t RTP_VideoTimestamp(uint32_t seconds, uint32_t micros, uint32_t base);  // 90 kHz
uint32_t RTP_AudioTimestamp(uint32_t seconds, uint32_t micros, uint32_t base);  // 8 kHz

// ---- playback ---------------------------------------------------------------------
// *seq is the track's next sequence number, advanced by one per packet (16-bit wrap).
// end: the frame is the last one of the data (end-of-data bit on its last packet).
int RTP_MakeH264VideoStreamForPB(const uint8_t* payload, int length, uint16_t* seq, uint32_t time_base, uint32_t ssrc,
                                 uint32_t seconds, uint32_t sub, int key, const H264NalLayout* layout, int end,
                                 uint8_t** out);
int RTP_MakeMPEG4VideoStreamForPB(const uint8_t* payload, int length, uint16_t* seq, uint32_t time_base, uint32_t ssrc,
                                  uint32_t seconds, uint32_t sub, int key, int end, uint8_t** out);
int RTP_MakeJPEGImageStreamForPB(const uint8_t* payload, int length, uint16_t* seq, uint32_t time_base, uint32_t ssrc,
                                 uint32_t seconds, uint32_t sub, int width, int height, int end, uint8_t** out);
int RTP_MakeGenericAudioStreamForPB(const uint8_t* payload, int length, uint16_t* seq, uint32_t time_base,
                                    uint32_t ssrc, uint32_t seconds, uint32_t sub, int payload_type, int end,
                                    uint8_t** out);

// ---- live ---------------------------------------------------------------------------
int RTP_MakeH264VideoStream(const uint8_t* payload, int length, uint32_t ssrc, int key, const H264NalLayout* layout,
                            uint8_t** out);
int RTP_MakeMPEG4VideoStream(const uint8_t* payload, int length, uint32_t ssrc, int key, uint8_t** out);
int RTP_MakeJPEGImageStream(const uint8_t* payload, int length, uint32_t ssrc, int width, int height, uint8_t** out);
int RTP_MakeGenericAudioStream(const uint8_t* payload, int length, uint32_t ssrc, int payload_type, uint8_t** out);

// Re-stamps a built live buffer for one receiver: each packet gets the next
// number of *seq, the receiver's SSRC and a timestamp from the current time of
// day plus base. 1, or 0 when the buffer is not a run of whole packets.
int RTP_InsertH264VideoSeq(uint8_t* buffer, int length, uint16_t* seq, uint32_t ssrc, uint32_t base);
int RTP_InsertMPEG4VideoSeq(uint8_t* buffer, int length, uint16_t* seq, uint32_t ssrc, uint32_t base);
int RTP_InsertJPEGImageSeq(uint8_t* buffer, int length, uint16_t* seq, uint32_t ssrc, uint32_t base);
int RTP_InsertGenericAudioSeq(uint8_t* buffer, int length, uint16_t* seq, uint32_t ssrc, uint32_t base);

// UDP: each packet without its 4-byte interleave prefix as one datagram to
// host:port. TCP: the whole buffer. 1 when everything went out, else 0.
int RTP_SendH264UDPStream(int sock, const uint8_t* buffer, int length, const char* host, int port);
int RTP_SendMPEG4UDPStream(int sock, const uint8_t* buffer, int length, const char* host, int port);
int RTP_SendJPEGUDPStream(int sock, const uint8_t* buffer, int length, const char* host, int port);
int RTP_SendGenericAudioUDPStream(int sock, const uint8_t* buffer, int length, const char* host, int port);
int RTP_SendH264TCPStream(int sock, const uint8_t* buffer, int length);
int RTP_SendMPEG4TCPStream(int sock, const uint8_t* buffer, int length);
int RTP_SendJPEGTCPStream(int sock, const uint8_t* buffer, int length);
int RTP_SendGenericAudioTCPStream(int sock, const uint8_t* buffer, int length);

// Number of whole interleaved packets in a buffer, -1 when it does not divide
// into whole packets (for the senders and the tests).
int RTP_CountPackets(const uint8_t* buffer, int length);
