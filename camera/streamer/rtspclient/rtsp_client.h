// Module rtspclient/ (streamer_rtspclient): the RTSP/RTP client, the RTP
// reader (the read streamer's "rtp" type, rtpreader.h) and the two-way audio
// relay. It may call the media path (media/) and the platform; the codec's
// command layer and the live server call it.
//
// RTSP/RTP client: pulls a live stream from an RTSP server. RTSP/1.0 over one
// TCP connection; media over UDP (unicast or multicast) or interleaved in the
// RTSP connection. Handle-based: a handle is the address of the client record
// and is only used after a lookup in the process-wide list of clients.
//
// Results: 0 (or a handle or count) on success, otherwise one of the
// RTSPC_ERR_* codes below.
#pragma once
#include <cstdint>

#include "rtsp_headerlist.h"

using RTSPClientHandle = intptr_t;

// Result codes.
enum : int {
  RTSPC_ERR_ARGUMENT = -99,
  RTSPC_ERR_MEMORY = -98,
  RTSPC_ERR_HEADER_EXISTS = -97,
  RTSPC_ERR_HEADERLIST = -96,
  RTSPC_ERR_NOT_CONNECTED = -95,
  RTSPC_ERR_GENERATE = -94,
  RTSPC_ERR_SEND = -93,
  RTSPC_ERR_TIMEOUT = -92,
  RTSPC_ERR_NO_RESPONSE = -91,
  RTSPC_ERR_PARSE = -90,
  RTSPC_ERR_SERVER = -89,
  RTSPC_ERR_CLIENT = -88,
  RTSPC_ERR_REDIRECT = -87,
  RTSPC_ERR_SMALL_BUFFER = -86,
  RTSPC_ERR_STATE = -85,
  RTSPC_ERR_SESSION = -84,
  RTSPC_ERR_SOCKET = -83,
  RTSPC_ERR_CONNECT = -81,
  RTSPC_ERR_LOCK_CREATE = -79,
  RTSPC_ERR_LOCK_TAKE = -78,
  RTSPC_ERR_LOCK_RELEASE = -77,
  RTSPC_ERR_NUMBER = -74,
  RTSPC_ERR_UNKNOWN_HANDLE = -73,
  RTSPC_ERR_MULTICAST = -72,
};

// Client states.
enum : int {
  CLIENT_INIT_STATE = 0,
  CLIENT_OPTIONS_SENT_STATE = 1,
  CLIENT_DESCRIBE_SENT_STATE = 2,
  CLIENT_SETUP_SENT_STATE = 3,
  CLIENT_PLAY_STATE = 4,
  CLIENT_PAUSE_STATE = 5,
};

// Stream states.
enum : int { RTSPC_STREAM_IDLE = 0, RTSPC_STREAM_PLAYING = 4, RTSPC_STREAM_PAUSED = 5 };

// Codec types the client gives its streams (its own numbering).
enum : int {
  RTSPC_CODEC_NONE = 0,
  RTSPC_CODEC_H264 = 100,
  RTSPC_CODEC_MP4V = 101,
  RTSPC_CODEC_JPEG = 102,
  RTSPC_CODEC_MP2T = 103,
  RTSPC_CODEC_PCMA = 200,
  RTSPC_CODEC_PCMU = 201,
  RTSPC_CODEC_AAC = 203,
  RTSPC_CODEC_G726 = 204,
};

constexpr int RTSPC_DATA_UDP = 0;
constexpr int RTSPC_DATA_INTERLEAVED = 1;

// Limits of what the client keeps from the server.
constexpr int RTSPC_MAX_SESSION_NAME = 63;
constexpr int RTSPC_MAX_ADDRESS = 31;
constexpr int RTSPC_MAX_SESSION_ID = 32;
constexpr int RTSPC_MAX_URL = 366;
constexpr int RTSPC_MAX_CONTROL = 255;
constexpr int RTSPC_MAX_HEADERS = 32;
constexpr int RTSPC_RESPONSE_BUFFER = 33792;
constexpr int RTSPC_DEFAULT_MTU = 33000;
constexpr int RTSPC_MAX_PARAMETER_SET = 100;
constexpr int RTSPC_MAX_AAC_CONFIG = 100;
constexpr int RTSPC_MAX_ENCODING = 32;
// Longest description kept from DESCRIBE.
constexpr int RTSPC_MAX_SDP = 32768;

// What the session description says about one stream.
struct SdpStreamInfo {
  uint8_t media_kind;  // 0 audio, 1 video (any other m= kind)
  char encoding_name[RTSPC_MAX_ENCODING + 1];
  int32_t codec_type;
  int32_t payload_type;
  int32_t clock_rate;
  double frame_rate;
  int32_t channels;
  int32_t bandwidth;
  int32_t fmtp_length;
  char* fmtp;  // owned copy of the a=fmtp value after its first ':'
  int32_t sps_length;
  uint8_t sps[RTSPC_MAX_PARAMETER_SET];
  int32_t pps_length;
  uint8_t pps[RTSPC_MAX_PARAMETER_SET];
  int32_t aac_config_length;
  char aac_config[RTSPC_MAX_AAC_CONFIG];  // hexadecimal text, zero-terminated
};

// RTP header of one received packet (multi-byte fields in host order).
struct RtpHeaderInfo {
  uint8_t version;
  uint8_t padding;
  uint8_t extension;
  uint8_t csrc_count;
  uint8_t marker;
  uint8_t payload_type;
  uint16_t sequence_number;
  uint32_t timestamp;
  uint32_t ssrc;
  uint32_t csrc[16];
};

// One received packet: owned by the stream's queue until taken, then by the
// taker until released with RTPClientFreeRTPStreamData. The payload lies in
// the stream's ring and stays valid until the packet is released.
struct RTPStreamData {
  int32_t codec_type;
  RtpHeaderInfo* header;
  int32_t payload_length;
  uint8_t* payload;
  uint16_t extension_length;
  uint16_t extension_profile;
  uint8_t* extension_data;
  int32_t packet_length;
  uint8_t* packet_start;
  int32_t loss;
  int64_t order_time;  // arrival time (monotonic microseconds)
  uint64_t arrival;    // arrival number within its stream (ring order)
  RTPStreamData* next;
  RTPStreamData* prev;
};

// ---- RTSP client -----------------------------------------------------------
RTSPClientHandle RTSPClientCreate();
int RTSPClientConnect(RTSPClientHandle h, const char* address, uint16_t port, const char* session_name, int data_proto,
                      int reserved);
int RTSPClientSetMTUSize(RTSPClientHandle h, int size);
// Response buffer pairs (buffer, size in/out) are optional; see the header
// comment of each call in the source for the order of the size check.
int RTSPClientSendOptionsRequest(RTSPClientHandle h, RTSPHeaderListHandle list, char* response, int* size);
int RTSPClientSendDescribeRequest(RTSPClientHandle h, RTSPHeaderListHandle list, char* response, int* size);
int RTSPClientGetStreamCount(RTSPClientHandle h);
int RTSPClientSendSetupRequest(RTSPClientHandle h, int stream, RTSPHeaderListHandle list, char* response, int* size);
int RTSPClientSendPlayRequest(RTSPClientHandle h, int stream, RTSPHeaderListHandle list, char* response, int* size);
int RTSPClientSendPauseRequest(RTSPClientHandle h, int stream, RTSPHeaderListHandle list, char* response, int* size);
int RTSPClientSendTeardownRequest(RTSPClientHandle h, RTSPHeaderListHandle list, char* response, int* size);
int RTSPClientGetSSRC(RTSPClientHandle h, int stream, uint32_t* ssrc);
int RTSPClientConnectAndPlay(RTSPClientHandle h, const char* address, uint16_t port, const char* session_name,
                             int data_proto, RTSPHeaderListHandle options_list, RTSPHeaderListHandle describe_list,
                             RTSPHeaderListHandle setup_list, RTSPHeaderListHandle play_list, int reserved,
                             char* response, int* size);
int RTSPClientDestroy(RTSPClientHandle h);

// ---- session description ---------------------------------------------------
// The stream's description (owned by the client, valid until it is
// destroyed), or null.
const SdpStreamInfo* RTSPClientGetSDPInfo(RTSPClientHandle h, int stream);
// Value of a description line: stream 0 is the session level. The name is a
// line letter, or "x=text" to find the first x line whose value contains text.
int RTSPClientGetSDPFieldInfo(RTSPClientHandle h, int stream, const char* name, char* value, int* size);
// Decodes base64 text (other characters skipped); the number of bytes written.
int Base64Decode(uint8_t* out, int limit, const char* text);

// ---- RTP client ------------------------------------------------------------
int RTPClientSetAudioVideoBufferSize(RTSPClientHandle h, int video_size, int audio_size);
int RTPClientSetLatency(RTSPClientHandle h, int target_ms, int underflow_ms, int overflow_ms);
// 0 with the oldest packet of the stream of that codec type; -1 none.
int RTPClientGetRTPStreamData(RTSPClientHandle h, RTPStreamData** packet, int codec_type);
int RTPClientFreeRTPStreamData(RTSPClientHandle h, RTPStreamData* packet, int codec_type);
int RTPClientGetNbOfPktInBuffer(RTSPClientHandle h, int codec_type);
// Order time of the oldest queued packet; 0 when there is none.
int64_t RTPClientGetStreamPktCount(RTSPClientHandle h, int codec_type);
void RTPClientWakeWaiter();
// Process-wide count of lost packets (all streams, all clients).
uint32_t RTPClientGetLostCount();
void RTPClientResetLostCount();

// Whether the RTP reader has an audio file armed: a reader then never waits
// for network packets. Installed by the RTP reader.
using RTPClientAudioFileArmedFn = int (*)();
void RTPClientSetAudioFileProbe(RTPClientAudioFileArmedFn fn);
