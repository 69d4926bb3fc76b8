// Module rtsp/ (streamer_rtsp): the live RTSP server, its RTP payload
// writers, the "rtp" bitstream writer that feeds the sessions and the
// recorder (rtpwriter.h), the rate control and the metadata stream. It may
// call the codec's command layer (rate control), the media path, the
// RTSP/RTP client (two-way relay), the process frame and libmediavault;
// nothing in the streamer below it calls it by name.
//
// Live RTSP server: one server per process, one named session per RTP writer
// ("stream0".."stream3", "stream999"), the media streams registered in each
// session, and the RTP send operations the writer pushes media through.
//
// Results follow the server library's numbering: 0 or one of the negative
// codes below. Operations that make an object return it, or null with the
// code in *err.
#pragma once
#include <cstdint>

struct GlobalSetting;
struct RtspServer;
struct RtspServerSession;
struct RtspConnection;

constexpr int RTSP_ERR_INVALID = -99;  // invalid argument, handle or codec
constexpr int RTSP_ERR_NOMEM = -98;
constexpr int RTSP_ERR_SOCKET = -97;  // cannot create the listening socket
constexpr int RTSP_ERR_BIND = -96;
constexpr int RTSP_ERR_LISTEN = -95;
constexpr int RTSP_ERR_THREAD = -94;  // cannot start a thread
constexpr int RTSP_ERR_JOIN = -93;
constexpr int RTSP_ERR_NO_RECEIVER = -92;
constexpr int RTSP_ERR_NAL_SHORT = -91;
constexpr int RTSP_ERR_SEND = -90;  // a packet does not fit or could not be sent
constexpr int RTSP_ERR_NO_STREAM = -88;
constexpr int RTSP_ERR_LOCK_INIT = -87;
constexpr int RTSP_ERR_LOCK = -86;
constexpr int RTSP_ERR_UNLOCK = -85;
constexpr int RTSP_ERR_LOCK_DESTROY = -84;
constexpr int RTSP_ERR_MULTICAST = -89;  // the always-on multicast socket cannot be set up

// Media kinds of a registered stream.
enum : int { RTSP_MEDIA_AUDIO = 0, RTSP_MEDIA_VIDEO = 1, RTSP_MEDIA_APPLICATION = 2 };

// Live codec ids.
enum : int {
  RTSP_CODEC_H264 = 100,
  RTSP_CODEC_JPEG = 102,
  RTSP_CODEC_PCMA = 200,
  RTSP_CODEC_PCMU = 201,
  RTSP_CODEC_META = 204,
};

// Most clients the writers admit at once.
constexpr int RTSP_MAX_CLIENTS = 11;

// Admission hook of a session: admit(1) gives 1 when one more client may
// watch; admit(0) releases one.
using RtspAdmitHook = int (*)(int admit);

// The settings record the server reads (the process's g_currset).
void RTSPServerPortingSetSetting(GlobalSetting* setting);
GlobalSetting* RTSPServerPortingGetSetting();

// Starts the process's server on port (once; later calls get the same
// server). address is the writer's server address (at most 15 characters).
RtspServer* RTSPServerStart(const char* address, int port, int unused, int* err);
// The RTSP-over-HTTP tunnel server (also once per process).
RtspServer* RTSPServerStartHTTP(const char* address, int port, int* err);
RtspServerSession* RTSPServerCreateSession(RtspServer* server, RtspServer* http_server, const char* name,
                                           const char* multicast_address, int single_nal, int udp_mtu, int tcp_mtu,
                                           int rtcp_word, int sri_word, int* err, RtspAdmitHook admit,
                                           void* control_hook, int last_word);
int RTSPServerAddStream(RtspServerSession* session, int codec, int media_kind, int clock_rate, int channels,
                        int config_length, const uint8_t* config, int multicast_port);
int RTSPServerDestroySession(RtspServerSession* session);
// Not used by the camera; tests end a server with them.
int RTSPServerStop(RtspServer* server);
int RTSPServerStopHTTP(RtspServer* server);
// Keep-alive refresh of one connection: 0, or -1 for a null connection.
int RTSPServerKeepAlive(RtspConnection* connection);
// While the codec restarts its encoders (flag 1) new connections are refused
// and requests are dropped.
void RTSPServerSetCodecRestart(int value);
int RTSPServerGetCodecRestart();

// The process's server (null before the first start).
RtspServer* RTSPServerGet();
// Port the server listens on (0 for null).
int RTSPServerGetPort(const RtspServer* server);

// ---- RTP send operations (called on the write streamer's thread) ----------
// target: one connection of the session, or null for every connection.
// mapped: data lies in the codec memory mapped from fd at map_base. The
// payload is copied into the sockets before the call returns (no sendfile:
// the codec reuses the block once it is released, and sendfile would leave
// the socket queues referring to those pages).
int RTPServerSendH264(RtspServerSession* session, const uint8_t* data, int length, uint64_t cts, int mapped, int fd,
                      const uint8_t* map_base, const void* target);
int RTPServerSendJPEG(RtspServerSession* session, const uint8_t* data, int length, uint64_t cts, int mapped, int fd,
                      const uint8_t* map_base, const void* target);
int RTPServerSendPCMA(RtspServerSession* session, const uint8_t* data, int length, uint64_t cts, int mapped, int fd,
                      const uint8_t* map_base, const void* target);
int RTPServerSendPCMU(RtspServerSession* session, const uint8_t* data, int length, uint64_t cts, int mapped, int fd,
                      const uint8_t* map_base, const void* target);
// ONVIF metadata notifications of the session (paced by the writer).
int RTPServerSendMetadata(RtspServerSession* session, uint64_t cts, const void* target);
// Cuts an application payload (the metadata document) into packets.
int RTPServerSendMetaPayload(RtspServerSession* session, const uint8_t* data, int length, uint32_t timestamp,
                             const void* target);

// One RTP packet to every playing receiver of the medium `encoding`.
// pass: 0 UDP, 1 interleaved. K: key unit; F: first packet of a unit.
int RTPServerSendPacket(const uint8_t* header, int header_length, const char* encoding, RtspServerSession* session,
                        int fd, const uint8_t* payload, int payload_length, const uint8_t* map_base, int pass,
                        const void* target, int key, int first);
