// Live RTSP server helpers of the library: request analysers and reply
// builders for live stream URLs "/<channel>/stream<n>[/<name>]", the SDP of a
// live stream, a small registry of the current media descriptions, an RTP
// port pool and the SSRC, sequence, RTP time and session-id generators.
//
// Nothing in the camera calls them (the streamer's live server is its own);
// they are exported for users of the library. Analysers return an RTSP
// status; builders return the length of the reply they wrote (0 when it could
// not be built or does not fit); everything else 1 success, 0 failure.
// Request texts are NUL-terminated; channels and streams leave the analysers
// 0-based (the URL's channel 1 is 0, stream 1 and 2 are 0 and 1).
#pragma once
#include <cstdint>

// ---- track description -----------------------------------------------------
// One track of a stream, as the playback dialogue describes it too.
// Video kinds: 1 JPEG, 2 MPEG-4, 3 H.264; audio kinds 1-7; 0 = no such track.
struct TrackInfo {
  char codec_name[16];  // rtpmap encoding name
  char config[256];     // fmtp configuration text
  int8_t kind;
  uint8_t reserved0;
  uint16_t payload_type;
  uint16_t width;
  uint16_t height;
  int32_t profile_level_id;  // printed in decimal in the fmtp line
  int32_t clock_rate;
  int32_t bitrate;
  uint16_t next_seq;  // RTP sequence counter of the track
  uint16_t reserved1;
  uint32_t ssrc;
};
static_assert(sizeof(TrackInfo) == 300);

// ---- URL analysis ----------------------------------------------------------
constexpr int LIVE_NAME_SIZE = 16;  // the name part of a URL, cut to 15 characters
constexpr int LIVE_SESSION_SIZE = 64;
constexpr int LIVE_AUTH_SIZE = 128;  // Base64 credentials
constexpr int LIVE_TEXT_SIZE = 64;   // Accept, cookie, host

// Tracks named by SETUP and TEARDOWN URLs.
constexpr int LIVE_TRACK_ALL = 0;    // TEARDOWN of the whole presentation
constexpr int LIVE_TRACK_VIDEO = 1;  // ".../video"
constexpr int LIVE_TRACK_AUDIO = 2;  // ".../audio"

// Reads the method line "<method> <url> RTSP/1.0" of a live URL. The URL is
// "rtsp://a.b.c.d[:port]/<ch>/stream<n>[/<name>]" or "/<ch>/stream<n>[/<name>]";
// another host form is read from the third "/" of the line on (check_rtsp_url).
// SETUP and TEARDOWN URLs end in "/video" or "/audio" (the name, when there is
// one, stands before or after that word); a SETUP naming neither fails, a
// TEARDOWN naming neither is for the whole presentation. "OPTIONS *" matches
// with channel, stream and track 0. channel and stream are the URL's numbers
// (1-based); name gets LIVE_NAME_SIZE bytes. 1 when the line matches, else 0.
int get_command_channel(const char* method, const char* line, int* channel, int* stream, int* track, char* name);
// The third-"/" rule alone: the text of the line from its third "/" on must
// read "/<ch>/stream<n>[/<name>]". 1 / 0.
int check_rtsp_url(const char* method, const char* line, int* channel, int* stream, int* track, char* name);

// What the analysers read from a request.
struct LiveRequest {
  int32_t channel;      // 0-based
  int32_t stream;       // 0-based
  int32_t track;        // LIVE_TRACK_*
  int32_t cseq;         // 0 when there is none
  int32_t transport;    // SETUP: 1 UDP, 2 TCP, 3 TCP tunnelled in HTTP, 4 multicast
  uint16_t client_rtp;  // SETUP over UDP: "client_port=" (0 when not given)
  uint16_t client_rtcp;
  int32_t framerate;  // SET_PARAMETER "framerate: %d"
  int32_t has_framerate;
  char name[LIVE_NAME_SIZE];
  char session[LIVE_SESSION_SIZE];
  char authorization[LIVE_AUTH_SIZE];  // the Basic credentials, still encoded
  char accept[LIVE_TEXT_SIZE];
};

// Each analyser fills out (zeroed first) and returns 200 or the status to
// answer. Every one needs the URL's channel to be 1, its stream 1 or 2 and a
// CSeq header; see each line for the rest.
// OPTIONS: also "OPTIONS *"; a Session header when need_session is set. 200/400.
int RTSP_AnalyzeOptions(const char* text, LiveRequest* out, int need_session);
int RTSP_AnalyzeDescribe(const char* text, LiveRequest* out);
// SETUP: a track and a Transport header (tunnelled: the client came through the
// HTTP tunnel, so TCP reads as 3); over UDP equal client ports are refused. 200/400.
int RTSP_AnalyzeSetup(const char* text, LiveRequest* out, int tunnelled);
// PLAY, PAUSE, TEARDOWN: 454 without a Session header.
int RTSP_AnalyzePlay(const char* text, LiveRequest* out);
int RTSP_AnalyzePause(const char* text, LiveRequest* out);
int RTSP_AnalyzeTeardown(const char* text, LiveRequest* out);
// GET_PARAMETER: "Content-Type: text/parameters" (else 400), a Session (454)
// and a line beginning "framerate" (451).
int RTSP_AnalyzeGetParameter(const char* text, LiveRequest* out);
// SET_PARAMETER: a Session (454); a "framerate: %d" line sets framerate.
int RTSP_AnalyzeSetParameter(const char* text, LiveRequest* out);

// The GET or POST half of an RTSP-over-HTTP tunnel.
struct LiveHttpRequest {
  int32_t method;          // 1 GET, 2 POST
  int32_t channel;         // 0-based
  int32_t stream;          // 0-based
  int32_t content_length;  // -1 when there is none
  char name[LIVE_NAME_SIZE];
  char cookie[LIVE_TEXT_SIZE];  // "x-sessioncookie:"
  char host[LIVE_TEXT_SIZE];    // "Host:" without its port
  char authorization[LIVE_AUTH_SIZE];
};
// 1 when the request line reads, the channel is 1, the stream 1 or 2 and a
// session cookie was given; else 0.
int RTSP_AnalyzeHTTP(const char* text, LiveHttpRequest* out);

// ---- reply builders ----------------------------------------------------------
// All replies carry status 200, except the error reply. session may be null
// or empty where a line is optional; values must be single tokens (no blank,
// no line break) or the reply is not built.
int RTSP_MakeOptionsReply(char* buffer, int size, int cseq, const char* session);
int RTSP_MakePlayReply(char* buffer, int size, int cseq, const char* session, uint16_t video_seq,
                       uint32_t video_rtptime, int with_audio, uint16_t audio_seq, uint32_t audio_rtptime);
int RTSP_MakePauseReply(char* buffer, int size, int cseq, const char* session);
int RTSP_MakeTeardownReply(char* buffer, int size, int cseq, const char* session);
// Error reply: reason text of the status, CSeq when above 0, the Basic
// challenge for 401, Session when given; body (may be null) as text/plain.
int RTSP_MakeErrorReply(char* buffer, int size, int status, int cseq, const char* session, const char* body);
int RTSP_MakeGetParameterReply(char* buffer, int size, int cseq, const char* session, int framerate);
int RTSP_MakeSetParameterReply(char* buffer, int size, int cseq, const char* session);

// One SETUP to answer.
struct LiveSetup {
  int32_t cseq;
  int32_t stream;       // 0-based
  int32_t track;        // 1 video, 2 audio, 3 metadata (multicast SSRC entry)
  int32_t transport;    // 1 UDP, 2 and 3 interleaved TCP, 4 multicast
  uint16_t client_rtp;  // UDP: the client's ports
  uint16_t client_rtcp;
  uint16_t server_rtp;  // UDP: taken from the port pool when 0
  uint16_t server_rtcp;
  int32_t port_slot;                // out: the pool slot taken, -1 when none was
  uint32_t ssrc;                    // out
  char session[LIVE_SESSION_SIZE];  // in/out: made when empty
};
// Makes the session id when there is none, picks ports and SSRC by transport
// and writes the reply. A UDP SETUP with no free port pair, a multicast SETUP
// without an enabled multicast set, or an interleaved SETUP of track 3 is not
// built (0).
int RTSP_MakeSetupReply(char* buffer, int size, LiveSetup* setup);

// The SDP of stream (0-based) of channel (0-based) from the given tracks; the
// multicast address, TTL and port when multicast is set and configured.
int RTSP_MakeDescribeData(char* buffer, int size, int channel, int stream, int multicast, const TrackInfo* video,
                          const TrackInfo* audio, int with_audio);
// Takes the stream's tracks from the registry (video and audio out, either
// may be null) and writes the DESCRIBE reply with its SDP. 0 when the registry
// holds nothing for the stream.
int RTSP_MakeDescribeReply(char* buffer, int size, int channel, int stream, int multicast, int cseq, TrackInfo* video,
                           TrackInfo* audio, int with_audio);

// ---- registry, ports, numbers ------------------------------------------------
int RTSP_InitMedia(int create);
// With clear, empties the registry; else copies each given track (null: keep)
// and marks it valid. Only channel 0.
int RTSP_SetMediaData(int channel, const TrackInfo* video1, const TrackInfo* video2, const TrackInfo* audio, int clear);
// Copies the description fields of the stream's video track (and, with
// with_audio, of the audio track) for channel 0, stream 0 or 1 of a valid registry.
int RTSP_GetMediaData(int channel, int stream, TrackInfo* video, TrackInfo* audio, int with_audio, int unused);

constexpr int LIVE_PORT_SLOTS = 4;
int RTSP_InitPort(int create);
// The first free slot i takes base + 2i and base + 2i + 1, base being the
// configured RTP start port; no free slot leaves the outputs as they were (0).
int RTSP_AllocatePort(uint16_t* rtp, uint16_t* rtcp, int* slot);
int RTSP_FreePort(int slot);
// The first multicast set when it is enabled and holds a dotted IPv4 address:
// address (16 bytes), port, port + 1 and TTL.
int RTSP_GetMulticast(int channel, int unused, char* address, uint16_t* rtp, uint16_t* rtcp, int* ttl, int unused2);

constexpr int LIVE_STREAMS = 2;
// With make, draws the stream's three SSRCs (seeding the generator once);
// out (3 words, may be null) gets the table's entries.
int RTSP_DefaultSSRC(int stream, uint32_t* out, int make);
int RTSP_MakeSSRC(uint32_t* out);
int RTSP_MakeStartSeq(uint16_t* video, uint16_t* audio);
int RTSP_MakeRTPTime(uint32_t* out, uint32_t* copy);
// A session id: decimal digits, at most 9 (out holds 10 bytes).
int RTSP_MakeSession(char* out);
void RTSP_PrintID();
int RTSP_PrintReplayStatus(int status);
