// Line and field scanners of the RTSP and HTTP texts the library reads.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

// The start of the next line of text, or null. A text of at most one
// character, or one whose first character lies outside "A" to "z", has no
// next line; otherwise the line runs to its first CR or LF, and the next one
// starts after every CR and LF that follow (null when the text ends there).
const char* rtsp_get_next_line(const char* text);

// Formatted scan (sscanf rules) of one line: the text up to its first CR or LF,
// at most TEXTSCAN_LINE_MAX characters. Returns the number of fields read
// (0 when the line is empty or the arguments are null). Every %s and %[
// conversion must carry a width: the lines come from the network.
constexpr int TEXTSCAN_LINE_MAX = 1023;
int rtsp_vscan(const char* line, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// The same scan with a va_list (http_vscan shares it).
int textscan_vscan(const char* line, const char* format, __builtin_va_list args);

// ---- header field readers ---------------------------------------------------------
// Each reads one header line (the text up to its first CR or LF). Outputs are
// written only when the field was read; char outputs take size bytes and are
// cut, never overrun.

// "Transport: <first>;<second>[;...]" (both parts required): a first part
// containing "TCP" is 3 when tunnelled, else 2; otherwise a second part
// beginning "unicast" is 1, anything else 4. 1, or 0 with *transport 0.
int rtsp_get_transport_info(const char* line, int* transport, int tunnelled);
// "client_port=%hu-%hu" and "server_port=%hu-%hu" after any ";": 1 once every
// pair asked for (non-null outputs) was read, 0 when the line ends first.
int rtsp_get_port_info(const char* line, uint16_t* client_rtp, uint16_t* client_rtcp, uint16_t* server_rtp,
                       uint16_t* server_rtcp);
// "destination=<address>", "port=%hu-%hu" or "port=%hu" (the second port then
// equals the first) and "ttl=%hu" after any ";": 1 when both the destination
// and the port were found.
int rtsp_get_multicast_info(const char* line, char* destination, int size, uint16_t* port, uint16_t* port2,
                            uint16_t* ttl);
// The first "timeout=%u" after a ";": 1 / 0.
int rtsp_get_timeout(const char* line, uint32_t* timeout);
// "Session: <id>[;...]": 1 / 0.
int rtsp_get_session_id(const char* line, char* out, int size);
// The first "ssrc=<hex>" after a ";": 1 / 0.
int rtsp_get_ssrc(const char* line, uint32_t* ssrc);
// From where url stands in the line, the first "seq=%hu" after a ";": 1 / 0.
int rtsp_get_start_seq(const char* line, const char* url, uint16_t* seq);

// ---- session description readers (the client side) ----------------------------------
constexpr int RTSP_SECTION_AUDIO = 0;
constexpr int RTSP_SECTION_VIDEO = 1;
constexpr int RTSP_CONTROL_SIZE = 256;

// One media section of a described session, and the session's own state.
struct RtspSection {
  int32_t present;
  char control[RTSP_CONTROL_SIZE];
  char encoding[32];
  uint32_t clock_rate;
  uint32_t channels;
  uint16_t payload_type;
  uint16_t media_port;
  uint32_t profile_level_id;
  char config[512];
  int32_t frame_rate;
  uint16_t client_rtp, client_rtcp, server_rtp, server_rtcp;
  uint32_t ssrc;
  uint16_t start_seq;
  uint16_t reserved;
};
struct RtspDescription {
  char session[64];
  int32_t keepalive;  // seconds between keep-alives: the session timeout / 2, 30 without one
  int32_t transport;  // 1 UDP, 2 TCP, 3 tunnelled TCP, 4 multicast
  char destination[64];
  uint16_t ttl;
  uint16_t reserved;
  int32_t sections;
  RtspSection section[2];  // RTSP_SECTION_AUDIO, RTSP_SECTION_VIDEO
};

// "m=<media> <port> RTP/AVP <payload type below 128>": 1 / 0.
int rtsp_get_media_info(const char* line, char* media, int size, uint16_t* port, uint16_t* payload_type);
// An "m=" line of video (section 1) or audio (section 0): 1 with *section set.
int analyze_media_line(const char* line, RtspDescription* d, int* section);
// An "a=" line of a section; lines it does not know are accepted (1). 0 when
// a known attribute does not read or names another payload type.
int analyze_attribute_line(const char* line, RtspSection* s);
int rtsp_get_control_path(const char* line, RtspSection* s);
int rtsp_get_encoding_info(const char* line, RtspSection* s);
int rtsp_get_profile_level(const char* line, RtspSection* s);
int rtsp_get_frame_rate(const char* line, RtspSection* s);

// Behind the first "\r\n\r\n" of text: *out set, 1; 0 when there is none.
int RTSP_GetContent(const char* text, const char** out);

// ---- the client side of RTSP -------------------------------------------------------------
// TCP connection with a 5-second time-out: the socket, or the platform's failure value (-1).
int RTSP_Connect(const char* host, int port, int unused, int extra);
int RTSP_Close(int sock);
// Sends the NUL-terminated text (5-second time-out). With encode the text is
// first replaced in place by its Base64 form (for a tunnel POST): text must
// then hold RTSP_ENCODED_MAX + 1 bytes, and a longer form is refused (-1).
// The platform's send result (the bytes sent, or -1).
constexpr int RTSP_ENCODED_MAX = 1024;
int RTSP_Send(int sock, char* text, int encode);
// Reads one reply head byte by byte (5 seconds a byte) until "\r\n\r\n",
// skipping what comes before its first "R": its length, *start pointing at it
// in buffer and *status 1 for a 200 status line; 0 when a read fails or the
// buffer (zeroed first, kept terminated) fills first.
int RTSP_Recv(int sock, char* buffer, int size, char** start, int* status);
// "Content-Length: %d" or "Content-length: %d" of a reply head, 0 without one.
int RTSP_GetContentLength(const char* reply);
// Reads exactly length bytes (a DESCRIBE body) into buffer (length + 1 bytes,
// terminated): length, or 0.
int RTSP_RecvDescribe(int sock, char* buffer, int length);
// The media sections of a session description (video and audio): their
// number, 0 when an attribute a section needs does not read.
int RTSP_GetDescribe(const char* sdp, RtspDescription* d);
// A SETUP reply for section: the session (first reply only) and the
// transport, which must be the one expected. 1 / 0.
int RTSP_GetSetup(const char* reply, RtspDescription* d, int section, int first, int expected_transport);
// The start sequence numbers of a PLAY reply ("RTP-Info:"): 1, 0 without the video one.
int RTSP_GetPlay(const char* reply, RtspDescription* d, int with_audio);
// 22 lowercase hexadecimal characters (buffer of 23 bytes): 1.
int RTSP_MakeSessionCookie(char* buffer);

// ---- small text helpers -------------------------------------------------------------

// Copies v into out (size bytes), cut to fit and always terminated.
inline void text_copy_cut(char* out, size_t size, std::string_view v) {
  if (!out || size == 0) return;
  size_t n = v.size() < size - 1 ? v.size() : size - 1;
  if (n) std::memcpy(out, v.data(), n);
  out[n] = 0;
}

// An unsigned decimal (at most 10 digits, no sign) at the front of s, which
// is advanced past it.
inline bool text_read_u32(std::string_view& s, uint32_t* out) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size() && i < 10 && s[i] >= '0' && s[i] <= '9') v = v * 10 + uint64_t(s[i++] - '0');
  if (i == 0 || v > 0xFFFFFFFFu || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
  *out = uint32_t(v);
  s.remove_prefix(i);
  return true;
}

// The same with an optional sign, within the range of int32_t.
inline bool text_read_i32(std::string_view& s, int32_t* out) {
  bool neg = !s.empty() && s.front() == '-';
  if (neg || (!s.empty() && s.front() == '+')) s.remove_prefix(1);
  uint32_t v;
  if (!text_read_u32(s, &v) || v > 0x7FFFFFFFu) return false;
  *out = neg ? -int32_t(v) : int32_t(v);
  return true;
}

// Appends to a fixed buffer; once anything does not fit the result is 0 and
// the buffer is emptied.
struct TextOut {
  char* buf;
  int size;
  int len = 0;
  bool ok;
  TextOut(char* b, int s) : buf(b), size(s), ok(b && s > 0) {
    if (ok) buf[0] = 0;
  }
  __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
    if (!ok) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + len, size_t(size - len), fmt, ap);
    va_end(ap);
    if (n < 0 || n >= size - len) {
      ok = false;
      return;
    }
    len += n;
  }
  int fail() {
    ok = false;
    return done();
  }
  int done() {
    if (!ok) {
      if (buf && size > 0) buf[0] = 0;
      return 0;
    }
    return len;
  }
};
