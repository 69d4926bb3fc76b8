// The "rtp" bitstream writer: turns the QBoxes of one encoder stream into the
// live RTSP session's RTP packets (and, for "stream0" while recording, into
// the recorder's frames). Its operations table is g_rtpWriterOps; every
// operation runs on the write streamer's thread.
#pragma once
#include <cstdint>

struct BitstreamWriterOps;
struct RecordFrame;
struct RtspServer;
struct RtspServerSession;

// The writer's operations (BitstreamWriterOps of writestreamer.h).
extern const BitstreamWriterOps g_rtpWriterOps;

// Adds the type "rtp" to the write streamer's writer-type table. The media
// path does not know this folder: the daemon's main calls it once at start,
// before the codec thread opens the first stream (and a test that opens "rtp"
// writers calls it in its set-up). 1 when the type is in the table; calling it
// again changes nothing.
int rtpWriterRegisterType();

// The consumer of stream0's NAL units while recording is on: the recorder
// (libmediavault's GetRecordFrame, which queues them for the card). The
// daemon's main registers it at start; with none registered the units go to
// the live sessions only. The writer passes each unit with its frame record
// (payload, NAL type and length filled in) and 0.
using RtpWriterFrameConsumer = int (*)(RecordFrame* frame, int unused);
void rtpWriterSetRecordConsumer(RtpWriterFrameConsumer consumer);

struct RtpWriter {
  int32_t tunnel_port;  // "htp" (no effect)
  int32_t rtsp_port;    // "prt"
  int32_t single_nal;   // "mod"
  int32_t params_seen;  // the first PPS has arrived
  int32_t udp_mtu;      // "ums" / "msz"
  int32_t tcp_mtu;      // "tms"
  RtspServer* rtsp_server;
  RtspServer* http_server;
  RtspServerSession* session;
  char server_address[32];  // "sip"
  char session_name[32];    // "ses"
  int32_t rtcp_word;        // "rtcp"
  int32_t sri_word;         // "sri"
  char video_codec[32];     // "vid"
  char audio_codec[32];     // "aud"
  char interface_name[32];  // "inf"
  int32_t sps_length;
  uint8_t sps[1000];  // the last SPS with its start code
  int32_t pps_length;
  uint8_t pps[1000];  // start code and the first PPS
  int32_t params_length;
  uint8_t params[2016];     // every SPS and the first PPS, each after 00 00 00 01
  int32_t reserved[2];      // control hook and last word of the session (0)
  int32_t mcast_ports[3];   // "mptv", "mpta", "mpts" (no effect)
  char mcast_address[160];  // "mip" (no effect)
};

constexpr int RTPW_SPS_MAX = 996;
constexpr int RTPW_PARAMS_MAX = 2016;

void* rtpWriterCreate();
int rtpWriterOpen(void* writer, const char* params);
int rtpWriterClose(void* writer);
int rtpWriterNewBlock(void* writer, const uint8_t* box, uint32_t length);
int rtpWriterNewBlockMapped(void* writer, const uint8_t* box, uint32_t length, int fd, const uint8_t* map_base);
// code 2: {box, length, target}; code 4: {box, length, target, fd, map_base}.
int rtpWriterCommand(void* writer, int code, const uintptr_t* args);
int rtpWriterNewBlockUnified(RtpWriter* w, const uint8_t* box, uint32_t length, int mapped, int fd,
                             const uint8_t* map_base, const void* target);
// Fills the writer from an open-parameter text.
void rtpWriterParseParams(RtpWriter* w, const char* params);

// Admission of clients across all sessions (limit 11).
int rtpWriterAdmitClient(int admit);
int rtpWriterGetClientCount();
int rtpWriterGetSessionCount();

// Dotted IPv4 address of the camera's interface: 0, or -1.
int GetIP(const char* interface_name, char* address_out);
