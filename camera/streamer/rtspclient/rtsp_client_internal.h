// Records and internal operations of the RTSP/RTP client. Only the client's
// own sources (and its tests) include this header.
//
// Threads and ownership:
//   - one caller thread drives a handle; the client list and the UDP port
//     counter are guarded by the list lock;
//   - receive threads (one per playing UDP stream, or one per interleaved
//     client) fill the rings and queues; words they share with the caller are
//     atomics;
//   - a descriptor a receive thread uses is only shut down by the caller; it
//     is closed after the thread has been joined;
//   - in interleaved mode, from PLAY on, only the receive thread reads the
//     RTSP connection and hands responses over through the pending slot;
//   - rings belong to their stream and live until the client is destroyed, so
//     a packet taken by the reader never points into freed memory.
#pragma once
#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <pthread.h>

#include "rtsp_client.h"
#include "rtsp_client_platform.h"

struct SDPField {
  char name;
  char* value;  // owned
  SDPField* next;
};

struct ReceiveBuffer {
  int32_t length;
  uint8_t* data;  // owned, zero-terminated one byte past length
};

struct RtspClientMessage {
  int32_t method_or_status;
  int32_t cseq;
  int32_t header_count;
  char url_or_reason[RTSPC_MAX_URL + 1];
  char version[9];
  char* header_name[RTSPC_MAX_HEADERS];
  char* header_value[RTSPC_MAX_HEADERS];
};

struct RtspClient;

struct RtspClientStream {
  char control_url[RTSPC_MAX_CONTROL + 1] = {};
  uint16_t server_rtp_port = 0;
  uint16_t client_rtp_port = 0;
  std::atomic<int> state{RTSPC_STREAM_IDLE};
  int rtp_channel = 0;
  std::atomic<uint32_t> ssrc{0};
  std::atomic<int> udp_sock{-1};
  sockaddr_in last_source{};
  pthread_t thread{};
  bool thread_started = false;
  SdpStreamInfo info{};
  SDPField* fields = nullptr;

  // Packet queue.
  RTPStreamData* head = nullptr;
  RTPStreamData* tail = nullptr;
  int count = 0;
  // Packets taken and not yet released (their bytes are still in use).
  RTPStreamData* held = nullptr;
  uint64_t arrivals = 0;
  pthread_mutex_t queue_lock;
  pthread_mutex_t wait_lock;
  pthread_cond_t wait_cond;
  bool queue_lock_ok = false;
  bool wait_lock_ok = false;
  bool wait_cond_ok = false;
  uint16_t last_seq = 0;
  // A stream starts held back until the latency target is buffered.
  int underflow = 1;
  int wake_pending = 0;  // guarded by wait_lock: a wake that came before the wait

  // Ring of received bytes (written by the receive thread; the read offset is
  // the start of the oldest packet still queued or held, moved on release).
  uint8_t* ring = nullptr;
  uint32_t ring_size = 0;
  std::atomic<uint32_t> read_off{0};
  std::atomic<uint32_t> write_off{0};
  std::atomic<uint32_t> end_off{0};
  // Set while the receive thread finds no room: the reader then stops holding
  // packets back for latency, which would otherwise never free the ring.
  std::atomic<int> ring_full{0};

  RtspClient* owner = nullptr;
  RtspClientStream* next = nullptr;
};

struct RtspClient {
  char session_name[RTSPC_MAX_SESSION_NAME + 1] = {};
  char server_address[RTSPC_MAX_ADDRESS + 1] = {};
  char session_id[RTSPC_MAX_SESSION_ID + 1] = {};
  char mcast_group[33] = {};
  uint16_t mcast_port = 0;
  uint16_t server_port = 0;
  std::atomic<int> connected{0};
  std::atomic<int> state{CLIENT_INIT_STATE};
  int cseq = 0;
  int stream_count = 0;
  std::atomic<int> mtu{0};
  std::atomic<int> sock{-1};
  int data_proto = 0;
  RtspClientMessage* request = nullptr;
  RtspClientMessage* response = nullptr;
  std::atomic<ReceiveBuffer*> pending{nullptr};
  char* sdp = nullptr;
  int sdp_length = 0;
  SDPField* session_fields = nullptr;
  RtspClientStream* streams = nullptr;
  std::atomic<int> target_latency{0};
  std::atomic<int> underflow_latency{0};
  std::atomic<int> overflow_latency{0};
  int reserved = 0;
  std::atomic<int> video_ring_size{0};
  std::atomic<int> audio_ring_size{0};
  RtspClient* next = nullptr;
  RtspClient* prev = nullptr;

  // Bytes read from the RTSP connection and not used yet (a response is
  // taken exactly, so interleaved frames behind it stay here).
  uint8_t* rx = nullptr;
  uint32_t rx_start = 0;
  uint32_t rx_end = 0;
  // The one receive thread of interleaved mode.
  pthread_t interleaved_thread{};
  bool interleaved_started = false;
  std::atomic<int> destroying{0};
};

// ---- client list ---------------------------------------------------------
// The client of a handle that is in the list, or null.
RtspClient* ValidateClientHandle(RTSPClientHandle h);
// Takes and releases the list lock (the UDP port counter is used under it).
int rtspc_list_lock();
int rtspc_list_unlock();
// The automatic UDP client port counter (tests move it).
void rtspc_set_port_counter(uint16_t port);
uint16_t rtspc_port_counter();
// The stream of a number (1..count), or null.
RtspClientStream* rtspc_stream(RtspClient* c, int number);
// The first stream of a codec type, or null.
RtspClientStream* rtspc_stream_by_codec(RtspClient* c, int codec_type);

// ---- messages ------------------------------------------------------------
RtspClientMessage* rtspc_message_new();
void rtspc_message_free(RtspClientMessage* m);
int AddRequestHeader(RtspClientMessage* m, const char* name, const char* value);
// Builds the request of a method into c->request; stream_index is the stream
// number - 1, or -1 for all streams. 0, or a negative code.
int GenerateRequestMessage(RtspClient* c, int method, RTSPHeaderListHandle list, int stream_index);
int SendRequestMessage(RtspClient* c);
// Reads one response from the RTSP connection (25 s at most).
int ClientReadMessage(RtspClient* c, ReceiveBuffer** out, int take_rest = 0);
int ClientParseMessage(const ReceiveBuffer* rb, RtspClientMessage* m);
const char* GetResponseHeader(const RtspClientMessage* m, const char* name);
void rtspc_receive_buffer_free(ReceiveBuffer* rb);
// Reads one complete response out of the connection's byte stream: a head up
// to the empty line plus the body that Content-Length announces (without one,
// take_rest takes every byte already received behind the head, else none).
// Used by the caller's read and the interleaved receive thread (timeout -1:
// no limit). 0 and a new buffer; RTSPC_ERR_TIMEOUT, RTSPC_ERR_NO_RESPONSE or
// RTSPC_ERR_PARSE.
int rtspc_read_response(RtspClient* c, int timeout_ms, int take_rest, ReceiveBuffer** out);
// Blocking exact read from the connection's byte stream (receive thread):
// 1 done, 0 peer closed or failed.
int rtspc_read_exact(RtspClient* c, uint8_t* dst, uint32_t n);
// Reads and drops n bytes of the byte stream.
int rtspc_skip(RtspClient* c, uint32_t n);
// Blocks until n bytes (at most 4) are buffered and points *p at them without
// taking them: 1, or 0 when the connection ended.
int rtspc_peek(RtspClient* c, uint32_t n, const uint8_t** p);

// Time the client waits for a response (25 s; tests shorten it).
void RTSPClientSetResponseTimeoutMs(int ms);
int rtspc_response_timeout_ms();

// ---- session description ---------------------------------------------------
int ParseReceivedSDP(RtspClient* c);
int ExtractSPSPPS(RtspClientStream* s);
int ExtractAACConfig(RtspClientStream* s);
int rtspc_codec_type(const char* encoding);
void rtspc_free_fields(SDPField* f);
// Creates a stream record with its locks (not linked); null on failure.
RtspClientStream* rtspc_stream_new(RtspClient* owner, int* err);
// Frees a stream: fields, queued packets, fmtp text, locks, ring.
void rtspc_stream_free(RtspClientStream* s);

// ---- RTP client ------------------------------------------------------------
// Parses one packet of n bytes held in the stream's ring; null when it is
// rejected. udp selects the sequence-gap accounting.
RTPStreamData* ParseRTPData(const uint8_t* data, int n, RtspClientStream* s, int udp);
// Queues a parsed packet (latency drop, UDP reordering, 1024 limit).
void rtpc_queue_insert(RtspClientStream* s, RTPStreamData* p, int udp);
void rtpc_packet_free(RTPStreamData* p);
// Frees every queued packet of the stream.
void rtpc_queue_clear(RtspClientStream* s);
// Ring size of a stream for an MTU (the configured size, raised so that
// datagrams of the MTU size always fit).
uint32_t rtpc_ring_size(const RtspClient* c, const RtspClientStream* s, int mtu);
// Room for need bytes at the ring's write offset (ring rules); the offset to
// store at, or -1.
int64_t rtpc_ring_room(RtspClientStream* s, uint32_t need);
// Allocates the stream's ring when it has none; 0 or -1.
int rtpc_ring_alloc(RtspClientStream* s, int mtu);
void* RTPDataReceiveThread(void* arg);  // arg: the stream (UDP) or first stream (interleaved)

constexpr int RTPC_QUEUE_LIMIT = 1024;
constexpr int RTPC_REORDER_WINDOW = 499;
constexpr const char* RTPC_PIDFILE = "/var/run/streamer_rtpclient.pid";
