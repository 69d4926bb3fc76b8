// Records and internal operations of the live RTSP server. Only the files of
// the server include this header.
//
// Ownership and locks:
//   - RtspServer::session_lock guards the session list and every session's
//     stream list; RtspServerSession::conn_lock guards its connection list.
//     Order: session_lock before conn_lock.
//   - A connection is owned by its thread, which alone closes its descriptors
//     and frees it. Other threads (idle sweep, session destruction, a failed
//     send) only shut its sockets down and set its state; the owner sees the
//     socket fail and ends.
//   - RtspServer::registry_lock guards the list of every live connection of the
//     server, attached to a session or not (the idle sweep walks it).
//   - Interleaved data and responses share the connection's TCP socket:
//     RtspConnection::write_lock keeps each frame and each response whole.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "camlog.h"
#include "rtsp_server.h"

#define RTSP_TAG "RTPSRV"
#define RTSP_SRC_API "RTSPServerAPI"
#define RTSP_SRC_INTERNAL "RTSPServerInternal"
#define RTSP_SRC_PORTING "RTSPServerPorting"

// Build configuration: product strings of the session description and of the
// Server header / Basic realm.
#ifndef RTSP_PRODUCT_NAME
#define RTSP_PRODUCT_NAME "QDX Network Camera"
#endif
#ifndef RTSP_SDP_TOOL
#define RTSP_SDP_TOOL "QDX QDX-1080"
#endif
#ifndef RTSP_SDP_MODEL
#define RTSP_SDP_MODEL "QDX-1080"
#endif
#ifndef RTSP_SDP_BUYER
#define RTSP_SDP_BUYER "QDX"
#endif

// Connection states.
enum : int {
  RTSP_STATE_INIT = 0,
  RTSP_STATE_DESCRIBED = 1,
  RTSP_STATE_READY = 2,
  RTSP_STATE_PLAYING = 3,
  RTSP_STATE_PAUSED = 4,
  RTSP_STATE_CLOSING = 5,
  RTSP_STATE_DESTROYING = 6,
};

// Method ids.
enum : int {
  RTSP_M_OPTIONS = 0,
  RTSP_M_DESCRIBE = 1,
  RTSP_M_SETUP = 2,
  RTSP_M_PLAY = 3,
  RTSP_M_TEARDOWN = 4,
  RTSP_M_GET = 5,
  RTSP_M_POST = 6,
  RTSP_M_PAUSE = 7,
  RTSP_M_ANNOUNCE = 8,
  RTSP_M_GET_PARAMETER = 9,
  RTSP_M_SET_PARAMETER = 10,
  RTSP_M_REDIRECT = 11,
  RTSP_M_RECORD = 12,
  RTSP_M_OTHER = 13,
};

// Bounds of what a client may send.
constexpr int RTSP_MSG_BUFFER = 4096;  // one request or interleaved frame
constexpr int RTSP_MAX_HEADERS = 32;
constexpr int RTSP_MAX_URI = 127;          // the Content-Base value holds 128 bytes
constexpr int RTSP_MAX_AUTH_VALUE = 1029;  // "Basic " + 1023 characters
constexpr int RTSP_MAX_INTERLEAVED = RTSP_MSG_BUFFER - 4;
constexpr int RTSP_SDP_BUFFER = 1024;
constexpr int RTSP_IDLE_SECONDS = 60;
constexpr int RTSP_SESSION_TIMEOUT = 60;  // announced in the Session header
constexpr int RTSP_MAX_DESTINATIONS = 3;  // one per medium

struct RtspServerStream {
  uint8_t media_kind = 0;
  char encoding[20] = {};
  std::vector<uint8_t> config;
  int payload_type = 0;
  int clock_rate = 0;
  int channels = 0;
  int codec = 0;
  RtspServerStream* next = nullptr;
  RtspServerStream* prev = nullptr;
};

// One medium of one connection, made by SETUP.
struct RtpDestination {
  char encoding[16] = {};
  uint8_t media_kind = 0;
  int client_port = 0;  // first client port, or the RTP channel when interleaved
  int server_port = 0;
  uint32_t packets = 0;  // the low 16 bits are the sequence number
  uint64_t ssrc = 0;
  int rtp_sock = -1;
  int twoway_sock = 0;
  int rtcp_sock = -1;
  int64_t rtcp_checked_us = 0;  // last look at the RTCP socket
  uint8_t multicast = 0;        // served by the session's multicast copy (no socket of its own)
  RtpDestination* next = nullptr;
  RtpDestination* prev = nullptr;
};

struct RtspMessage {
  // request: CSeq (-1 when absent); response: status code
  int cseq_or_status = -1;
  int method = RTSP_M_OTHER;
  int response_cseq = 1;
  std::string uri;
  std::string version;
  std::string reason;
  int header_count = 0;
  std::string header_name[RTSP_MAX_HEADERS];
  std::string header_value[RTSP_MAX_HEADERS];
  bool has_cseq = false;
};

struct RtspConnection {
  char peer[16] = {};
  uint16_t peer_port = 0;
  uint8_t local = 0;  // the peer is the camera's own address
  std::atomic<uint8_t> interleaved{0};
  uint8_t multicast = 0;
  uint8_t tunnel = 0;
  std::atomic<int> tunnel_state{0};  // 0 none, 1 GET half, 2 POST half (read by the idle sweep)
  uint8_t front_end = 0;
  int32_t session_id = 0;
  int32_t cseq = 0;
  std::atomic<int> sock{-1};
  std::atomic<int> tunnel_send{-1};
  std::atomic<int> tunnel_recv{-1};
  std::atomic<int> state{RTSP_STATE_INIT};
  uint8_t congestion = 0;  // TCP congestion state of the H.264 pass
  pthread_t thread{};
  RtspMessage request;
  RtspMessage response;
  RtpDestination* destinations = nullptr;
  std::atomic<RtspServerSession*> session{nullptr};
  RtspServer* server = nullptr;
  int metadata_initialised = 0;
  RtspConnection* next = nullptr;  // in the session's connection list
  RtspConnection* prev = nullptr;
  std::atomic<int64_t> last_activity{0};  // seconds of the camera clock

  std::mutex write_lock;
  bool attached = false;
  bool admitted = false;
  bool counted = false;  // PLAY counted this connection as a receiver
  // The session's H.264 reaches this receiver (session conn_lock): set by the
  // sender once the receiver plays, after it was given the current key unit.
  bool h264_started = false;
  int pidfile_number = 0;
  RtspConnection* reg_next = nullptr;  // in the server's registry
  RtspConnection* reg_prev = nullptr;
};

// Last reported values of the metadata notifications, kept per session so
// that every session learns of every change (write streamer's thread only).
struct RtspMetaState {
  static constexpr int64_t kNever = INT64_MIN;
  uint32_t input[2] = {};                      // alarm inputs 1 and 2
  uint32_t suppress[2] = {};                   // their suppression words
  int64_t input_active[2] = {kNever, kNever};  // seconds, last seen active
  uint32_t motion[4] = {};
  int64_t motion_time[4] = {kNever, kNever, kNever, kNever};  // seconds, last motion
};

struct RtspServerSession {
  char name[128] = {};
  char mcast_address[16] = {};
  uint8_t multicast = 0;
  uint16_t mcast_port = 0;
  std::atomic<uint64_t> ssrc_video{0};
  std::atomic<uint64_t> ssrc_audio{0};
  std::atomic<uint64_t> ssrc_application{0};
  int mcast_sock = -1;
  uint32_t mcast_packets_video = 0;
  uint32_t mcast_packets_other = 0;
  // Multicast delivery (rtsp_multicast.cpp): the metadata copy has its own
  // counter (it goes to its own port); the group's TTL; always-on sessions
  // send without viewers and keep their SSRCs.
  uint32_t mcast_packets_application = 0;
  int mcast_ttl = 1;
  uint8_t mcast_always = 0;
  int mcast_error = 0;  // last send error of the multicast copy (logged once)
  std::string sdp;
  std::atomic<int> connection_count{0};
  std::atomic<int> stream_count{0};
  std::atomic<int> interleaved_receivers{0};
  std::atomic<int> udp_receivers{0};
  int single_nal = 0;
  int tcp_mtu = 8192;
  int udp_mtu = 1450;
  int last_word = 0;
  RtspConnection* connections = nullptr;
  std::mutex conn_lock;
  RtspServerStream* streams = nullptr;
  RtspServer* server = nullptr;
  RtspServer* http_server = nullptr;
  RtspAdmitHook admit = nullptr;
  void* control_hook = nullptr;
  bool dying = false;  // destruction started: no new attachment
  RtspMetaState meta;
  // The H.264 units from the last key unit's parameter sets on, as given to
  // RTPServerSendH264 (with their 4-byte prefix), for a receiver that starts
  // playing between two key units. The sender's thread only.
  struct GopUnit {
    uint32_t at, length;
    uint64_t cts;
  };
  std::vector<uint8_t> gop_bytes;
  std::vector<GopUnit> gop_units;
  bool gop_valid = false;
  RtspServerSession* next = nullptr;
  RtspServerSession* prev = nullptr;
};

struct RtspServer {
  char address[16] = {};
  int port = 0;
  std::atomic<int> listen_sock{-1};
  std::mutex session_lock;
  pthread_t accept_thread{};
  bool accept_started = false;
  RtspServerSession* sessions = nullptr;
  RtspServer* next = nullptr;
  RtspServer* prev = nullptr;

  pthread_t cleanup_thread{};
  bool cleanup_started = false;
  std::atomic<bool> stopping{false};
  std::mutex stop_lock;  // with stop_cv: wakes the clean-up thread for a stop
  std::condition_variable stop_cv;
  bool is_http = false;
  std::mutex registry_lock;
  RtspConnection* registry = nullptr;
  std::atomic<int> live_connections{0};
};

// ---- porting layer ----------------------------------------------------
void rtsp_log_error(const char* src, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void rtsp_log_info(const char* src, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Console error line plus syslog and the developer log.
void rtsp_log_system(int syslog_level, const char* src, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define RTSP_ERROR(src, ...) rtsp_log_error(src, __LINE__, __VA_ARGS__)
#define RTSP_INFO(src, ...) rtsp_log_info(src, __LINE__, __VA_ARGS__)
#define RTSP_SYSLOG(level, src, ...) rtsp_log_system(level, src, __LINE__, __VA_ARGS__)

// Seconds of the camera clock (idle tracking).
int64_t rtsp_now_seconds();
// Closes a descriptor this thread owns (shut down first); -1 is ignored.
void rtsp_close_socket(int fd);
// Wakes the owner of a descriptor that another thread owns.
void rtsp_shutdown_socket(int fd);
// Random 32-bit words for SSRCs and session ids.
uint32_t rtsp_random32();

// Settings snapshot taken under the setting lock.
struct RtspSettings {
  uint32_t rtp_start_port = 0;
  uint32_t rtp_end_port = 0;
  uint32_t mcast_enable[4] = {};
  char mcast_ip[4][16] = {};
  uint32_t mcast_port[4] = {};
  uint32_t mcast_ttl[4] = {};
  uint32_t mcast_always[4] = {};
  uint32_t audio_en = 0;
  uint32_t twoway_en = 0;
  int8_t dscp_stream = 0;
  char net_name[33] = {};
  uint32_t record_enable = 0;
};
void rtsp_settings(RtspSettings* out);
// Session index of a session name: "stream0".."stream3" give 0..3, else 0.
int rtsp_session_index(const char* name);

// ---- server internals ------------------------------------------------
RtspServer* rtsp_server_instance();
RtspServer* rtsp_http_instance();
// Finds the session named by a request URL and attaches the connection to
// it (admission first). 0 attached; 454 no session; 453 refused; -1 lock.
int rtsp_attach_by_url(RtspConnection* conn, const std::string& uri);
// Removes and frees the connection (its thread, at its end).
int rtsp_connection_remove(RtspConnection* conn);
void rtsp_registry_add(RtspServer* server, RtspConnection* conn);
void rtsp_registry_remove(RtspServer* server, RtspConnection* conn);
// Starts the thread of an accepted connection (detached): 0 or -1.
int rtsp_connection_start(RtspConnection* conn);
// The RTP port counter.
void rtsp_port_counter_reset(uint32_t start);

// ---- request handling --------------------------------------------------
// Parses one request (buf holds exactly the message). 0 parsed; 1 drop the
// message; 400 over a bound (answer 400 and end the connection).
int rtsp_parse_request(const char* buf, int length, RtspMessage* req);
const char* rtsp_status_phrase(int code);  // null outside the table
const char* rtsp_find_header(const RtspMessage* msg, const char* name);
int rtsp_add_header(RtspMessage* msg, const char* name, const std::string& value);
void rtsp_response_begin(RtspConnection* conn, int status);
// Sends the prepared response (plus body). Bytes sent or -1.
int rtsp_send_response(RtspConnection* conn, const std::string* body);
void rtsp_send_error(RtspConnection* conn, int status);
// Writes all bytes to the connection's TCP socket within timeout_ms; 0 or -1.
// The caller holds conn->write_lock.
int rtsp_write_all(int fd, const void* data, size_t length, int timeout_ms);

// Dispatcher: 0 (response prepared) or a status to answer with (-1 = 400).
int rtsp_dispatch(RtspConnection* conn, std::string* body);
int rtsp_handle_setup(RtspConnection* conn);

// Session description of the connection's session into conn's SDP text.
// 0, or -1 (the DESCRIBE then answers 400).
int rtsp_build_sdp(RtspConnection* conn, const std::string& url, std::string* sdp);
int rtsp_base64_encode(const uint8_t* in, int length, char* out, int room);
// Decodes in place; the decoded length or -1.
int rtsp_base64_decode(char* text);

// ---- HTTP tunnel step (entry point for the tunnel halves) ---------------
// 0: process the buffer; -1: read more.
int rtsp_tunnel_step(RtspConnection* conn, char* buf, int* length, int sock);
// 1 when the first bytes of a direct connection are the request line of an
// HTTP tunnel half (GET or POST), 0 when not, -1 when more bytes are needed.
int rtsp_tunnel_classify(const char* buf, size_t fill);
// Serves a tunnel on the connection's thread until it ends: a direct
// connection whose first bytes (buf, fill) are a tunnel half, or a front-end
// connection (buf empty). The caller then removes the connection.
void rtsp_tunnel_run(RtspConnection* conn, const char* buf, size_t fill);
// Takes the complete units (interleaved frames, requests) at the start of
// buf and handles them; -1 when the connection is to end.
int rtsp_take_units(RtspConnection* conn, char* buf, size_t* fill);
// True when a session of the server is named by the URL or tunnel path and
// the connection may use it (the back channel only for the camera's own).
bool rtsp_session_named(const std::string& uri, bool local);
// True for the back channel's session ("stream999"), which only the camera's
// own connection (local flag) may use.
bool rtsp_back_channel(const char* session_name);

// ---- hooks of the rate adaptation and the two-way audio relay -----------
void rtsp_rate_init();
void rtsp_rate_count(RtspServerSession* session, int bytes);
// Nonzero: the rate adaptation drops this NAL unit.
int rtsp_rate_drop(RtspServerSession* session, int nal_type);
void rtsp_relay_interleaved(RtspConnection* conn, const uint8_t* data, int length);
void rtsp_twoway_start(RtspConnection* conn);
// A local connection becomes the relay target when accepted; every
// connection is forgotten by the relay before its descriptors close.
void rtsp_relay_accepted(RtspConnection* conn);
void rtsp_relay_ended(RtspConnection* conn);

// Connection-list helpers (callers hold session->conn_lock).
void rtsp_session_unlink(RtspServerSession* session, RtspConnection* conn);

// ---- payload formats ---------------------------------------------------
// The JPEG congestion flag of the interleaved pass (the JPEG packetizer
// pauses on it).
extern std::atomic<int> g_rtpJpegCongested;

// One transport pass of one send operation.
struct RtpPass {
  RtspServerSession* session;
  int pass;  // 0 UDP, 1 interleaved
  int mtu;
  int payload_type;
  uint32_t timestamp;
  int fd;  // mapped-memory descriptor, 0 for memory data
  const uint8_t* map_base;
  const void* target;
};
// One packet of a batch: its header (sequence number and SSRC left to the
// sender) and its payload slice.
struct RtpOutPacket {
  const uint8_t* header;
  int header_length;
  const uint8_t* payload;
  int payload_length;
  int first;  // first packet of its NAL unit or frame
};
constexpr int RTP_BATCH_MAX = 64;
// The packets of one unit to every receiver of the pass: datagrams go out
// together (sendmmsg) for each UDP receiver; the "$" frames of an interleaved
// receiver in one gathered write. 0, or -1 when a send failed.
int rtp_send_batch(const RtpPass& p, const char* encoding, const RtpOutPacket* packets, int count, int key);
// Next H.264 shedding state of a TCP receiver for one packet (the states of
// RtspConnection::congestion; 2 and 3 drop the packet).
uint8_t rtp_next_congestion(uint8_t state, bool congested, int key, int first);

int rtp_packetize_h264(const RtpPass& p, const uint8_t* data, int length);

// ---- multicast delivery (rtsp_multicast.cpp) ---------------------------------
// Multicast set-up of a new session from the settings of its index: TTL,
// always-on flag and, for an always-on session, its socket and SSRCs. 0, or
// -1 when the always-on socket cannot be made.
int rtsp_mcast_session_init(RtspServerSession* s, const RtspSettings& st, int idx);
// True when the address is an IPv4 multicast group and the port leaves room
// for the three media ports (P, P + 2, P + 4).
bool rtsp_mcast_group_usable(const char* address, unsigned port);
// SETUP of one medium by multicast: the session's group, the medium's port
// (video P, audio P + 2, metadata P + 4) and SSRC into dest, the Transport
// value into text. 0, or -1 when the session has no usable group.
int rtsp_mcast_setup(RtspConnection* conn, RtpDestination* dest, int kind, char* text, size_t room);
// UDP pass, caller holds s->conn_lock: one copy of the packets to the group at
// the medium's port when the session sends without viewers or a playing
// connection takes the medium by multicast. Failures are logged only.
void rtsp_mcast_send(RtspServerSession* s, const char* encoding, const RtpOutPacket* packets, int count);
int rtp_packetize_jpeg(const RtpPass& p, const uint8_t* data, int length);
// G.711 and metadata: cut into packets of at most MTU - 12 bytes.
int rtp_packetize_plain(const RtpPass& p, const char* encoding, const uint8_t* data, int length, int key);
// Fills the 12-byte fixed header (sequence number and SSRC are the sender's).
void rtp_fixed_header(uint8_t* h, int payload_type, bool marker, uint32_t timestamp);
