// The playback server: viewers play recordings of the record card over RTSP
// tunnelled in HTTP. Three stages joined by queues:
//   - the acceptor (socket server on "/tmp/sckplayback.0", fed by the HTTP
//     front end) reads the HTTP request opening each connection, keeps a GET
//     half in the tunnel table until its POST arrives and hands the pair to a
//     receiver;
//   - receivers "pb_recver_0/1" poll their session's sockets, parse the RTSP
//     requests and answer them, and drop idle or closing clients once a second;
//   - senders "pb_sender_0/1" read the recording block by block, packetise and
//     pace it onto the GET connection, and send the replies that must stay in
//     order with the media.
// Session i is served by receiver i and sender i; the streamer opens the
// table with one channel and two sessions (two viewers at most).
//
// Locks. Each session has one lock: every change of a session or its clients
// (flags, session ids, requested positions, the reader) and every write to a
// client's GET connection happens under it, so replies never cut into media
// packets. The sender does not wait holding it: the pacing waits between two
// frames and the pauses after a block go without it, and the pump looks at
// the session again after each, so a viewer's PAUSE or TEARDOWN is not held
// up by a block being paced. The table lock is a leaf lock (never held while
// taking another; the senders' queue lock may be taken under a session lock)
// and guards the table's in-use count, the sessions' cookies and which
// channels of a session hold a client.
//
// Everything here is in-process state; results follow the library (1 / 0)
// unless an RTSP status is named.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "mediavault.h"
#include "record_read.h"
#include "rtsp_live.h"

struct LIST_Handle;
struct EPL_Handle;
struct Q_Handle;
struct TH_Handle;

constexpr const char* PB_SOCKET = "/tmp/sckplayback.0";

// Client flags.
constexpr uint32_t PBC_IN_USE = 0x1;
constexpr uint32_t PBC_DESCRIBED = 0x2;
constexpr uint32_t PBC_VIDEO_SETUP = 0x4;
constexpr uint32_t PBC_AUDIO_SETUP = 0x8;
constexpr uint32_t PBC_PLAYING = 0x10;
constexpr uint32_t PBC_PAUSED = 0x40;
constexpr uint32_t PBC_VIDEO_DOWN = 0x80;
constexpr uint32_t PBC_AUDIO_DOWN = 0x100;
constexpr uint32_t PBC_CLOSING = 0x1000;

// Request types (they travel from parsing to the flag update).
constexpr int PBQ_NONE = 0;
constexpr int PBQ_DESCRIBE = 2;
constexpr int PBQ_SETUP_VIDEO = 4;
constexpr int PBQ_SETUP_AUDIO = 8;
constexpr int PBQ_PLAY = 16;
constexpr int PBQ_OPTIONS = 32;
constexpr int PBQ_PAUSE = 64;
constexpr int PBQ_TEARDOWN = 128;  // the video track or the whole presentation
constexpr int PBQ_TEARDOWN_AUDIO = 256;
constexpr int PBQ_ERROR = 2048;
constexpr int PBQ_SEND_ERROR = 4096;

// Play modes.
constexpr int32_t PBM_NONE = 0;
constexpr int32_t PBM_STOPPED = 1;
constexpr int32_t PBM_NORMAL = 2;        // forward, all frames, paced per frame
constexpr int32_t PBM_REVERSE = 3;       // backward, key frames, one block a second
constexpr int32_t PBM_FAST_FORWARD = 4;  // key frames, paced by speed step
constexpr int32_t PBM_FAST_REVERSE = 5;
constexpr int32_t PBM_STEP_FORWARD = 6;  // one block without audio, then stopped
constexpr int32_t PBM_STEP_REVERSE = 7;  // one block of key frames backward, then stopped
constexpr int32_t PBM_ALL_FRAMES = 8;    // all frames without rate control

// Session in-use word: bit 0 taken, bit 4 set at the first PLAY.
constexpr int32_t PBS_TAKEN = 0x1;
constexpr int32_t PBS_PLAYED = 0x10;

// Socket roles in a receiver's poll set.
constexpr int PB_ROLE_RTSP = 5;
constexpr int PB_ROLE_GET = 6;
constexpr int PB_ROLE_POST = 7;

// Transports.
constexpr int PB_TRANSPORT_UDP = 1;
constexpr int PB_TRANSPORT_TCP = 2;
constexpr int PB_TRANSPORT_TUNNEL = 3;
constexpr int PB_TRANSPORT_MULTICAST = 4;

constexpr int PB_COOKIE_SIZE = 54;     // "x-sessioncookie" of a request, cut to 53 characters
constexpr int PB_SESSION_COOKIE = 32;  // characters compared between a session and a request
constexpr int PB_PEER_SIZE = 48;
constexpr int PB_USER_SIZE = 34;  // user of a request, cut to 31 characters
constexpr int PB_CLIENT_USER = 32;
constexpr int PB_SESSION_ID = 17;  // compared in its first 16 characters
constexpr int PB_REPLY_MAX = 1024;
constexpr int PB_BODY_MAX = 1024;  // Base64 text of one tunnelled request
constexpr int PB_IDLE_LIMIT = 60;  // one-second checks without data before removal
constexpr int PB_RECV_QUEUE = 30;
constexpr int PB_SEND_QUEUE = 2;
constexpr int PB_SNDBUF = 210944;

struct PlaybackClient {
  int32_t channel;
  int32_t idle_seconds;
  char user[PB_CLIENT_USER];
  char peer[PB_PEER_SIZE];
  uint32_t flags;  // 0 = slot free
  int32_t audio_on;
  char session_id[PB_SESSION_ID];
  char cookie[PB_SESSION_COOKIE + 1];
  int16_t transport;
  int32_t recv_sock;  // the POST connection (client to camera), 0 when closed
  int32_t send_sock;  // the GET connection: replies and media
  int32_t last_cseq;
  TrackInfo video, audio;
  uint32_t video_rtp_base, audio_rtp_base;
  uint32_t generation;  // tells a queued reply from a later client in the slot
  // Base64 text of a tunnelled request that arrived in parts.
  int32_t pending_length;
  char pending[PB_BODY_MAX + 1];
};

struct PlaybackSession {
  int32_t index;
  uint32_t req_date, req_time;          // start asked by DESCRIBE or PLAY (YYYYMMDD, HHMMSS)
  uint32_t req_end_date, req_end_time;  // end of the range asked by PLAY (0 = none)
  int32_t req_occurrence;
  int32_t seek;                        // the requested position changed since the sender took it
  RecStreamBlockHeader stream_header;  // read at the first DESCRIBE
  int32_t header_read;
  int32_t describe_reverse;     // the DESCRIBE asked for a backward play (Scale <= 0)
  std::atomic<int32_t> in_use;  // PBS_TAKEN and PBS_PLAYED
  int32_t req_mode, req_speed;
  RecordReaderState reader;
  char cookie[PB_SESSION_COOKIE + 1];  // table lock
  uint32_t channel_mask;               // channels holding a client (table lock)
  int32_t client_count;
  PlaybackClient* clients;  // one per channel
  LIST_Handle* packets;     // RTP packet objects of the block being sent
  int32_t sent_frames;
  // Normal-pace clock: the frame of media time pace_media_us is due at
  // pace_anchor_us (pb_now_us); pace_last_us is the last paced frame's time.
  // pace_anchor_us 0: the next frame starts the clock afresh.
  int64_t pace_anchor_us, pace_media_us, pace_last_us;
  uint32_t pace_generation;  // of the client the clock runs for
  std::mutex lock;
};

struct PlaybackTable {
  int32_t channels;
  int32_t sessions;
  int32_t in_use;  // table lock
  PlaybackSession* session;
  std::mutex lock;
};

// What the acceptor learns from the HTTP request that opens a connection.
struct PlaybackRequest {
  int32_t kind;  // 3 POST paired with its GET, 7 POST without a waiting GET
  int32_t channel;
  int32_t reserved;
  int32_t session_index;
  uint32_t date, time;
  int32_t occurrence;
  int32_t reserved2;
  int32_t post_sock, get_sock;
  char cookie[PB_COOKIE_SIZE];
  char peer[PB_PEER_SIZE];
  char user[PB_USER_SIZE];
  int32_t credentials_ok;  // the POST's credentials were checked at the acceptor
  int32_t text_length;
  char* text;  // owned by the copy (HTT_DATA_Create)
};
constexpr int PBR_KIND_PAIRED = 3;
constexpr int PBR_KIND_UNPAIRED = 7;

// ---- table (playback_table.cpp) -----------------------------------------------------
// The exported table calls (PCT_Create, PCT_Open, PCT_GetHandle, PCT_Delete,
// PCT_GetClientCount) take and give the table as void* (mediavault.h).
int PCT_GetMaxClientCount();
// The session of the cookie (-1 when it already has a client on the
// channel); else the first free session, which is taken for the cookie
// until a client joins or PCT_ReleaseIndex gives it back. -1 when none.
int PCT_GetIndex(PlaybackTable* t, int channel, const char* cookie);
// The session holding a client with this cookie on the channel, else -1.
int PCT_FindClientIndex(PlaybackTable* t, int channel, const char* cookie);
// Gives back a session taken by PCT_GetIndex that got no client.
void PCT_ReleaseIndex(PlaybackTable* t, int index, const char* cookie);
// Adds a client into session index (taken for this cookie, its channel slot
// free): the session, or null. Caller holds the session lock.
PlaybackSession* PCT_AddClient(PlaybackTable* t, int index, int channel, int send_sock, const char* peer,
                               const char* cookie, uint32_t flags);
// Zeroes the client; the last one clears the session. Caller holds the session lock.
int PCT_RemoveClient(PlaybackTable* t, int channel, PlaybackSession* s);
PlaybackSession* PCT_GetClientByCookie(PlaybackTable* t, int index, int channel, const char* cookie);
PlaybackSession* PCT_GetClientByIndex(PlaybackTable* t, int index);
// Bit 4 of the session's in-use word.
int PCT_GetPlayStatus(PlaybackTable* t, int index);
using PCT_SendFn = int (*)(PlaybackSession* s, int* index, void* a, void* b);
// Under the session's lock, when it is in use: callback(session, index, a, b); else 0.
int PCT_SendData(PlaybackTable* t, PCT_SendFn fn, int* index, void* a, void* b);
using PCT_CheckFn = int (*)(PlaybackSession* s, int* index, int* channel, uint32_t flags);
// For each channel of session *index with non-zero flags (the lock only with lock set).
int PCT_TraverseForCheck(PlaybackTable* t, PCT_CheckFn fn, int* index, int unused, int lock);
// Marks every client closing.
int PCT_RemoveAllClient(PlaybackTable* t);

// ---- login and the service threads (playback_server.cpp) ----------------------------
// Basic credentials (still Base64): 1 when they name a playback user; the
// user name goes to user (PB_USER_SIZE bytes) either way.
int playback_check_login(const char* authorization, char* user);
// Queues a reply to sender index (in the reply's order with the media): 1, or
// 0 when refused (full queue, bad index, no text).
int playback_send_queue(int index, int channel, int sock, const char* text, int length, int type, int mode, int speed,
                        uint32_t generation);
int PBS_Push(int index, void* packet);
// Sends the replies waiting for sender index from inside its pump, between two
// frames (in order with the media): 1 when one of them changed the play (any
// but OPTIONS and error replies). Caller is that sender, holding the session's lock.
int PBS_SendReplies(PlaybackSession* s, int index);
// Hands a tunnel (a HTT_DATA_Create copy) to receiver index: 1, or 0 when refused.
int PBR_Push(int index, void* request);
// Sleeps of the sender and the pump (host_sleep_us, pb_host.cpp): in slices
// of 100 ms at most, ending early once pb_stopping is set.
void pb_sleep_us(int64_t us);
// 1 from a stop of the senders (PBS_Stop) until they run again.
int pb_stopping();
// The pacing clock, microseconds: monotonic, or the test clock when one is set.
int64_t pb_now_us();
// pb_sleep_us without the session's lock, which the caller holds: the
// session's requests are served meanwhile. The lock is held again on return.
void pb_sleep_unlocked(PlaybackSession* s, int64_t us);
// The record reader of the pump (SAPI_GetPBStream, pb_host.cpp).
int pb_read_block(RecordReaderState* reader, int seek);
int PBA_Wait();
int PBR_Wait();
int PBS_Wait();
// The receiver of a session: for tests, the client's idle count (-1 when none).
int PBR_GetIdleSeconds(int index, int channel);
// Replies waiting in sender index's queue (tests); -1 when it does not run.
int PBS_GetQueueCount(int index);

// ---- RTSP dialogue (pb_rtsp.cpp) --------------------------------------------------
int RTSP_GetCommand(const char* text);
// Parses one request (text NUL-terminated); the RTSP status; type, mode, speed
// and refresh out. Caller holds the session lock.
int PRTSP_GetRTSP(PlaybackSession* s, int index, int channel, int unused, const char* text, int length, int* type,
                  int* mode, int* speed, int* refresh);
int PRTSP_SetRTSP(PlaybackSession* s, int index, int channel, uint32_t date, uint32_t time, uint32_t end_date,
                  uint32_t end_time, int occurrence, int transport, int type, int refresh);
// Answers a parsed request on sock (the client's GET connection): at once, or
// through the session's sender. Caller holds the session lock.
int PRTSP_SendRTSP(PlaybackSession* s, int index, int channel, int sock, int status, int type, int mode, int speed,
                   int unused, EPL_Handle* poll);
int PRTSP_MakeRTSP(PlaybackSession* s, int index, int channel, int type, int transport, char* buffer, int* length,
                   int cseq, const char* session_id);
int PRTSP_SendReply(int index, int channel, int sock, const char* text, int length, int timeout, PlaybackSession* s,
                    int type, int mode, int speed);
int PRTSP_SetStatus(PlaybackSession* s, int index, int channel, int type, int mode, int speed);
// Error reply without CSeq and Session: 1 when every byte went out.
int PRTSP_SendError(int sock, int status, int timeout, const char* text, int length);
// The error reply text (status, reason, CSeq when above 0, the Basic challenge
// for 401, Session when given): its length.
int PRTSP_MakeError(char* buffer, int size, int status, int cseq, const char* session);
void PRTSP_PrintStatus();
// The SDP of a described session (tests).
int PRTSP_MakeSDP(const PlaybackClient* c, int channel, uint32_t date, uint32_t time, int occurrence, char* buffer,
                  int size);
// The client's tracks from a stream header.
void PRTSP_FillTracks(const RecStreamHeader* h, PlaybackClient* c);

// ---- tunnel (tunnel.cpp) ------------------------------------------------------------
struct TunnelTable;
// HTT_Create (mediavault.h) gives the table as void*.
int HTT_Add(TunnelTable* t, const PlaybackRequest* r);
PlaybackRequest* HTT_Find(TunnelTable* t, const PlaybackRequest* r, int sock);
int HTT_Remove(TunnelTable* t, int sock);
int HTT_Delete(TunnelTable* t);
int HTT_Count(TunnelTable* t);
void HTT_Print(TunnelTable* t);
PlaybackRequest* HTT_DATA_Create(const PlaybackRequest* r, int length, const char* text);
void HTT_DATA_Delete(PlaybackRequest* r);
// Host of the request, cut at its ":" (48 bytes); authorization: the Base64
// credentials (128 bytes). Non-zero when the URL's channel was 1 (stored 0)
// and a cookie was read.
int RTSP_AnalyzeHTTPForPB(const char* text, int* channel, uint32_t* date, uint32_t* time, int* occurrence, char* cookie,
                          char* host, char* authorization);
int PRTSP_AcceptGET(TunnelTable* t, PlaybackRequest* r, int sock, const char* peer, int unused, const char* text);
// 1 with the kind set, 0 when the text is not a playback POST, -1 when the
// POST's credentials fail (r->get_sock names the GET it would have paired with).
int PRTSP_AcceptPOST(TunnelTable* t, PlaybackRequest* r, int sock, const char* peer, int unused, const char* text);
// Takes the RTSP request out of POST data (Base64 body, or the whole HTTP
// request that opened the tunnel); the RTSP status. *type is PBQ_NONE when
// there was nothing to answer. Caller holds the session lock.
int PRTSP_GetPOST(PlaybackSession* s, int index, int channel, int sock, const char* text, int length, int* type,
                  int* mode, int* speed, int* refresh);
int RTSP_Decode(const char* text, char* out);

// ---- stream pump (pb_pump.cpp) -------------------------------------------------------
// One block of the session's play. Caller holds the session's lock (as
// PCT_SendData does); the pump gives it up while it waits.
int on_send_stream(PlaybackSession* s, int* index, void* unused_a, void* unused_b);
int PRTP_MakeStream(PlaybackSession* s, int seek);
// Sends the block's packets, paced by the play mode, without the session's
// lock while it waits: 1, or 0 when the client left meanwhile (the session is
// then no longer the caller's to change). Caller holds the session's lock.
int PRTP_Send(PlaybackSession* s, int index);
int PRTP_DeleteStream(PlaybackSession* s);
// Writes a whole buffer to a client's non-blocking send socket (bounded wait
// while it is full): 1, or 0 on an error.
int pb_write_all(int sock, const uint8_t* data, int length);
// Ordering of the packet list (bits 12-21 of the header's first word).
int compare_by_time(void* first, void* second);
