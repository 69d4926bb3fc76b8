// Live RTSP request analysers, reply builders, media registry, port pool and
// number generators (exported; no caller in the camera).
#include "rtsp_live.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "http_util.h"
#include "kandor_host.h"
#include "sarvo.h"
#include "sysutil.h"
#include "textscan.h"

namespace {

// Reads RTSP request text into zeroed structs, returning the status to answer, and writes replies
// into a buffer the caller owns. A request line goes through get_command_channel to
// parse_live_path, then for_each_line hands the following lines to the header readers. The reply
// builders work separately: DESCRIBE takes its tracks from the media registry, so
// RTSP_SetMediaData must have filled it first, while SETUP may draw a session id, a port pair and
// an SSRC. Registry, port pool and number generator are process-wide, each behind its own mutex,
// and no function here holds two of them at once.
constexpr int SESSION_TIMEOUT = 60;
constexpr const char* OPTIONS_PUBLIC = "Public: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n";

// ---- small text helpers --------------------------------------------------------

// A value printed into a header line: one token of printable characters.
bool is_token(const char* s, size_t max) {
  // Null and empty fail too, so builders that require a session use this as their presence test.
  // Refusing blanks and control characters keeps a value from ending its header line early and
  // starting another.
  if (!s || !*s) return false;
  size_t n = 0;
  for (; s[n]; ++n) {
    if (n >= max) return false;
    unsigned char c = static_cast<unsigned char>(s[n]);
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

bool has_text(const char* s) { return s && *s; }

// Text printed into the SDP: printable, no line break (may be empty).
bool is_sdp_text(const char* s, size_t size) {
  // The terminator is looked for within size bytes first; the loop below relies on it to stop
  // inside the field. Unlike is_token, blanks are allowed.
  const void* z = std::memchr(s, 0, size);
  if (!z) return false;
  for (const char* p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < ' ' || c >= 0x7f) return false;
  }
  return true;
}

// The line at p, up to its CR or LF.
std::string_view line_at(const char* p) {
  // The view points into the caller's text and excludes the line break, so it lives no longer than
  // that text. At a line break or the end of the text it is empty.
  size_t n = 0;
  while (p[n] && p[n] != '\r' && p[n] != '\n') ++n;
  return {p, n};
}

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Decimal number as sscanf's %d reads it (blanks, sign, digits); false on
// overflow or when there are no digits.
bool read_int(std::string_view& s, long lo, long hi, long* out) {
  // Works on an index and touches s and out after every test has passed, so a failed read leaves
  // the cursor and the output as they were.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t start = i;
  long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    // Tested after each digit, so v is at most 100000000 before the next step and 1000000009 after
    // it, which fits even a 32-bit long. 100000000 is accepted, 100000001 is not.
    if (v > 100000000L) return false;
    ++i;
  }
  // Catches blanks or a sign with no digit behind them.
  if (i == start) return false;
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  // Moves the caller's view behind the number, so the next test sees the separator: "1/stream2"
  // becomes "/stream2".
  s.remove_prefix(i);
  return true;
}

// ---- Transport header ------------------------------------------------------------

// "Transport: %[^;];%[^;];": a first part with "TCP" is 3 tunnelled, else 2;
// otherwise a second part beginning "unicast" is 1, anything else 4. 0 when
// either part is missing.
int transport_of(std::string_view line, int tunnelled) {
  // Everything past 128 characters is dropped before the split, so both parts must be found within
  // that length.
  if (line.size() > 128) line = line.substr(0, 128);
  if (!starts(line, "Transport:")) return 0;
  std::string_view v = line.substr(10);
  while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.remove_prefix(1);
  size_t semi = v.find(';');
  // Needs a non-empty first part closed by ";". A header holding just "RTP/AVP" therefore gives 0,
  // which RTSP_AnalyzeSetup refuses.
  if (semi == 0 || semi == std::string_view::npos) return 0;
  std::string_view first = v.substr(0, semi);
  std::string_view second = v.substr(semi + 1);
  second = second.substr(0, second.find(';'));
  if (second.empty()) return 0;
  // TCP is tested before the second part, since interleaved requests say "unicast" as well.
  // "RTP/AVP/TCP;unicast" gives 2 or 3, "RTP/AVP;unicast" gives 1 and "RTP/AVP;multicast" gives 4.
  if (first.find("TCP") != std::string_view::npos) return tunnelled ? 3 : 2;
  return starts(second, "unicast") ? 1 : 4;
}

// "client_port=%hu-%hu" after any ";" of the line: true when both were read.
bool client_ports_of(std::string_view line, uint16_t* rtp, uint16_t* rtcp) {
  size_t at = 0;
  while ((at = line.find(';', at)) != std::string_view::npos) {
    // The increment steps over the ";" just found, so the next find starts behind it and the loop
    // moves on.
    std::string_view f = line.substr(++at);
    if (!starts(f, "client_port=")) continue;
    f.remove_prefix(12);
    long a, b;
    // The first client_port field decides: a malformed one ends the search. "5000-5001" gives both
    // ports, while a single "5000" fails for want of the "-". The outputs are set once both
    // numbers have been read.
    if (!read_int(f, 0, 65535, &a) || f.empty() || f[0] != '-') return false;
    f.remove_prefix(1);
    if (!read_int(f, 0, 65535, &b)) return false;
    *rtp = static_cast<uint16_t>(a);
    *rtcp = static_cast<uint16_t>(b);
    return true;
  }
  return false;
}

// ---- URL -------------------------------------------------------------------------

// "/<ch>/stream<n>[/rest]" up to the first blank. For SETUP and TEARDOWN the
// "video" or "audio" segment of rest names the track and the other segments
// form the name; for the other methods rest is the name.
bool parse_live_path(std::string_view p, bool with_track, int* channel, int* stream, int* track, char* name) {
  // Cuts off the protocol version. For SETUP, "/1/stream2/cam/video RTSP/1.0" yields channel 1,
  // stream 2, name "cam" and the video track.
  size_t end = p.find_first_of(" \t");
  if (end != std::string_view::npos) p = p.substr(0, end);
  if (p.empty() || p[0] != '/') return false;
  p.remove_prefix(1);
  long ch, st;
  // The range is wide on purpose of syntax alone: channel and stream are checked against the
  // permitted numbers by the callers, which still see what the URL said.
  if (!read_int(p, -99999999, 99999999, &ch)) return false;
  if (!starts(p, "/stream")) return false;
  p.remove_prefix(7);
  if (!read_int(p, -99999999, 99999999, &st)) return false;
  // Text glued to the stream number ("stream1x") is ignored, as a scan would.
  size_t slash = p.find('/');
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
  int tr = LIVE_TRACK_ALL;
  // Zero-filled, and add_name stops one byte short of the end, so the name stays terminated
  // however long the URL is.
  char nm[LIVE_NAME_SIZE] = {};
  size_t nlen = 0;
  auto add_name = [&](std::string_view seg) {
    if (seg.empty()) return;
    // Puts back the "/" between joined segments; empty segments from doubled slashes are skipped
    // above.
    if (nlen && nlen < sizeof nm - 1) nm[nlen++] = '/';
    for (char c : seg)
      if (nlen < sizeof nm - 1) nm[nlen++] = c;
  };
  if (with_track) {
    while (!rest.empty()) {
      size_t cut = rest.find('/');
      std::string_view seg = rest.substr(0, cut);
      // Once a track is set, a further "video" or "audio" falls through to the name, so the first
      // such word decides.
      if (tr == LIVE_TRACK_ALL && seg == "video")
        tr = LIVE_TRACK_VIDEO;
      else if (tr == LIVE_TRACK_ALL && seg == "audio")
        tr = LIVE_TRACK_AUDIO;
      else
        add_name(seg);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
  } else {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Without a track to pick out, the rest is kept whole, inner slashes included; just the
    // trailing slashes were removed.
    add_name(rest);
  }
  *channel = static_cast<int>(ch);
  *stream = static_cast<int>(st);
  if (track) *track = tr;
  // Copies all LIVE_NAME_SIZE bytes, so the caller's array must be that large even for a short
  // name.
  if (name) std::memcpy(name, nm, sizeof nm);
  return true;
}

bool method_is(std::string_view line, const char* method) {
  size_t n = std::strlen(method);
  // The blank behind the word is required, so a longer word beginning with the method does not
  // match. The size test comes first so that line[n] exists.
  return line.size() > n && line.substr(0, n) == method && line[n] == ' ';
}

// Decides for parse_live_path whether "video" and "audio" in the path are track words or part of
// the name.
bool track_method(const char* method) {
  return std::strcmp(method, "SETUP") == 0 || std::strcmp(method, "TEARDOWN") == 0;
}

// ---- header reading ----------------------------------------------------------------

// Walks the lines after the method line and reads the common headers.
template <typename F>
void for_each_line(const char* text, F&& f) {
  int guard = 0;
  // The walk starts by asking for the line after text, which is how the method line is skipped.
  // The guard hands at most 4096 lines to f.
  for (const char* l = rtsp_get_next_line(text); l && guard < 4096; l = rtsp_get_next_line(l), ++guard) f(l);
}

// Runs once per line, and a repeated header overwrites the earlier value. The scan widths are one
// below the buffer sizes, leaving room for the terminator. Headers that do not match leave out's
// zeroed fields alone.
void read_common(const char* l, LiveRequest* out) {
  int v;
  if (rtsp_vscan(l, "CSeq: %d", &v) == 1) out->cseq = v;
  char tmp[LIVE_SESSION_SIZE];
  if (rtsp_vscan(l, "Session: %63s", tmp) == 1) text_copy_cut(out->session, sizeof out->session, tmp);
  char auth[LIVE_AUTH_SIZE];
  if (rtsp_vscan(l, "Authorization: Basic %127s", auth) == 1)
    text_copy_cut(out->authorization, sizeof out->authorization, auth);
}

// Method line and the channel and stream rules every analyser shares: 0 when
// they hold, else the status.
int check_url(const char* text, const char* method, LiveRequest* out) {
  // Callers hold on to the status and still read the headers, so out carries the CSeq and session
  // even when the URL is refused.
  int ch = 0, st = 0, tr = 0;
  if (!get_command_channel(method, text, &ch, &st, &tr, out->name)) return 400;
  out->track = tr;
  // Tested on the 1-based URL numbers. Channel 1, stream 2 is then stored as 0 and 1; on a refusal
  // both fields keep their zeros.
  if (ch != 1 || (st != 1 && st != 2)) return 400;
  out->channel = ch - 1;
  out->stream = st - 1;
  return 0;
}

bool prepare(const char* text, LiveRequest* out) {
  if (!out) return false;
  // Clearing comes before the text test. The analysers depend on it: a CSeq of 0 and an empty
  // session are how they recognise a missing header.
  std::memset(out, 0, sizeof *out);
  return text != nullptr;
}

// PLAY, PAUSE and TEARDOWN share their rules.
int analyze_session_request(const char* text, LiveRequest* out, const char* method) {
  if (!prepare(text, out)) return 400;
  int bad = check_url(text, method, out);
  for_each_line(text, [&](const char* l) { read_common(l, out); });
  // The order sets the answer: a request lacking both CSeq and Session gets 400, not 454.
  if (bad || out->cseq == 0) return 400;
  if (!out->session[0]) return 454;
  return 200;
}

// ---- registry, ports, numbers: state ----------------------------------------------

struct MediaRegistry {
  std::mutex lock;
  // Stays 0 until RTSP_SetMediaData stores something; RTSP_GetMediaData refuses to read before
  // that.
  int valid = 0;
  // Indexed by the 0-based stream. The audio entry below is shared by both streams.
  TrackInfo video[2] = {};
  TrackInfo audio = {};
};
MediaRegistry g_media;

struct PortPool {
  std::mutex lock;
  // A nonzero RTP port marks slot i as taken; rtcp[i] is set and cleared together with it under
  // the lock.
  uint16_t rtp[LIVE_PORT_SLOTS] = {};
  uint16_t rtcp[LIVE_PORT_SLOTS] = {};
};
PortPool g_ports;

// The 48-bit generator (the drand48 family on a private state), seeded once.
struct Numbers {
  std::mutex lock;
  bool seeded = false;
  unsigned short state[3] = {};
  // One row per stream, with the columns video, audio and metadata as RTSP_MakeSetupReply picks
  // them.
  uint32_t ssrc[LIVE_STREAMS][3] = {};
  bool made[LIVE_STREAMS] = {};
};
Numbers g_num;

// The caller must hold g_num.lock. The mutex is not recursive, so neither this nor draw32_locked
// takes it.
void seed_locked() {
  if (g_num.seeded) return;
  struct timeval tv;
  host_gettimeofday(&tv);
  uint32_t us = static_cast<uint32_t>(tv.tv_usec);
  g_num.state[0] = 0x330E;  // srand48's layout: the seed in the high 32 bits
  // Low half first: 500000 microseconds is 0x7A120, stored as 0xA120 here and 0x0007 in the next
  // word.
  g_num.state[1] = static_cast<unsigned short>(us & 0xFFFF);
  g_num.state[2] = static_cast<unsigned short>(us >> 16);
  g_num.seeded = true;
}

uint32_t draw32_locked() {
  seed_locked();
  // jrand48 returns a signed value over the whole 32-bit range and advances the private state; the
  // cast keeps its bits.
  return static_cast<uint32_t>(jrand48(g_num.state));
}

// Leaves dst's next_seq and ssrc alone, so a caller's running RTP state survives a refresh of the
// description. The callers ask for the bitrate with audio and leave it out for video.
void copy_description(TrackInfo* dst, const TrackInfo& src, bool with_bitrate) {
  dst->kind = src.kind;
  dst->payload_type = src.payload_type;
  dst->width = src.width;
  dst->height = src.height;
  dst->profile_level_id = src.profile_level_id;
  dst->clock_rate = src.clock_rate;
  if (with_bitrate) dst->bitrate = src.bitrate;
  // strnlen bounds the read to the source array, even if a track arrives without a terminator.
  text_copy_cut(dst->codec_name, sizeof dst->codec_name,
                std::string_view(src.codec_name, strnlen(src.codec_name, sizeof src.codec_name)));
  text_copy_cut(dst->config, sizeof dst->config, std::string_view(src.config, strnlen(src.config, sizeof src.config)));
}

bool camera_ip(int ip[4]) {
  // The range test below keeps each part to three digits in the headers and the SDP that print it.
  if (NU_GetIP(ip) != 0) return false;
  for (int i = 0; i < 4; ++i)
    if (ip[i] < 0 || ip[i] > 255) return false;
  return true;
}

}  // namespace

// ---- URL analysis -------------------------------------------------------------------

int check_rtsp_url(const char* method, const char* line, int* channel, int* stream, int* track, char* name) {
  if (!method || !line || !channel || !stream) return 0;
  std::string_view l = line_at(line);
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    at = l.find('/', i == 0 ? 0 : at + 1);
    if (at == std::string_view::npos) return 0;
  }
  int tr = LIVE_TRACK_ALL;
  if (!parse_live_path(l.substr(at), track_method(method), channel, stream, &tr, name)) return 0;
  // A SETUP must say which track it wants. The channel, stream and name may already have been
  // written when this refuses.
  if (std::strcmp(method, "SETUP") == 0 && tr == LIVE_TRACK_ALL) return 0;
  if (track) *track = tr;
  return 1;
}

int get_command_channel(const char* method, const char* line, int* channel, int* stream, int* track, char* name) {
  if (!method || !line || !channel || !stream) return 0;
  std::string_view l = line_at(line);
  if (!method_is(l, method)) return 0;
  // Gives the "*" form, which has no path to parse, an empty name.
  if (name) name[0] = 0;
  std::string_view uri = l.substr(std::strlen(method) + 1);
  // Answered before the URL forms because "*" has neither a path nor a host. Channel and stream 0
  // let RTSP_AnalyzeOptions tell it from a real URL.
  if (std::strcmp(method, "OPTIONS") == 0 && starts(uri, "* RTSP/1.0")) {
    *channel = *stream = 0;
    if (track) *track = LIVE_TRACK_ALL;
    return 1;
  }
  bool with_track = track_method(method);
  int tr = LIVE_TRACK_ALL;
  bool ok = false;
  if (!uri.empty() && uri[0] == '/') {
    ok = parse_live_path(uri, with_track, channel, stream, &tr, name);
  } else if (starts(uri, "rtsp://")) {
    // "a.b.c.d" with an optional ":port", read and ignored.
    std::string_view h = uri.substr(7);
    long v;
    ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      ok = read_int(h, -99999999, 99999999, &v);
      if (ok && i < 3) {
        // The first three numbers must each be followed by a dot; the fourth leaves h at the port
        // or the path.
        ok = !h.empty() && h[0] == '.';
        if (ok) h.remove_prefix(1);
      }
    }
    if (ok && !h.empty() && h[0] == ':') {
      h.remove_prefix(1);
      ok = read_int(h, 0, 65535, &v);
    }
    // h now starts at the path's "/" if the host was well formed; anything else there makes the
    // parse fail.
    ok = ok && parse_live_path(h, with_track, channel, stream, &tr, name);
  }
  if (ok && std::strcmp(method, "SETUP") == 0 && tr == LIVE_TRACK_ALL) return 0;
  if (!ok) return check_rtsp_url(method, line, channel, stream, track, name);
  if (track) *track = tr;
  return 1;
}

// ---- analysers ----------------------------------------------------------------------

int RTSP_AnalyzeOptions(const char* text, LiveRequest* out, int need_session) {
  if (!prepare(text, out)) return 400;
  int ch = 0, st = 0, tr = 0;
  bool line_ok = get_command_channel("OPTIONS", text, &ch, &st, &tr, out->name) == 1;
  // "OPTIONS *" names no stream; a URL must name channel 1, stream 1 or 2.
  bool star = line_ok && ch == 0 && st == 0 && starts(line_at(text), "OPTIONS * ");
  // A URL spelling out channel 0 and stream 0 is not the "*" form and is refused here. The numbers
  // are stored before the verdict is used, so on a 400 they may lie outside the valid range.
  if (line_ok && !star) {
    line_ok = ch == 1 && (st == 1 || st == 2);
    out->channel = ch - 1;
    out->stream = st - 1;
  }
  for_each_line(text, [&](const char* l) { read_common(l, out); });
  if (!line_ok || out->cseq == 0) return 400;
  // A missing session counts as a bad request here, whereas PLAY, PAUSE and TEARDOWN answer 454.
  if (need_session && !out->session[0]) return 400;
  return 200;
}

int RTSP_AnalyzeDescribe(const char* text, LiveRequest* out) {
  if (!prepare(text, out)) return 400;
  int bad = check_url(text, "DESCRIBE", out);
  // Accept is recorded for the caller and has no influence on the status.
  for_each_line(text, [&](const char* l) {
    read_common(l, out);
    char acc[LIVE_TEXT_SIZE];
    if (rtsp_vscan(l, "Accept: %63s", acc) == 1) text_copy_cut(out->accept, sizeof out->accept, acc);
  });
  if (bad || out->cseq == 0) return 400;
  return 200;
}

int RTSP_AnalyzeSetup(const char* text, LiveRequest* out, int tunnelled) {
  static const char* const kName = "RTSP_AnalyzeSetup";
  if (!prepare(text, out)) return 400;
  int ch = 0, st = 0, tr = 0;
  bool line_ok = get_command_channel("SETUP", text, &ch, &st, &tr, out->name) == 1;
  // Tells a client_port pair that was read from one that was not given, which the zeroed port
  // fields cannot do.
  bool ports = false;
  for_each_line(text, [&](const char* l) {
    read_common(l, out);
    std::string_view line = line_at(l);
    if (!starts(line, "Transport:")) return;
    out->transport = transport_of(line, tunnelled);
    // Ports are read for UDP and multicast; the interleaved forms travel on the RTSP connection
    // and need none. With several Transport lines the last one counts.
    if (out->transport == 1 || out->transport == 4) ports = client_ports_of(line, &out->client_rtp, &out->client_rtcp);
  });
  out->track = tr;
  // The tests run after the headers are read, so out is as complete as the request allows. The
  // number printed by each of the first five tests tells which one refused.
  if (!line_ok || ch != 1) {
    std::printf("%s 1\n", kName);
    return 400;
  }
  out->channel = ch - 1;
  if (st != 1 && st != 2) {
    std::printf("%s 2\n", kName);
    return 400;
  }
  out->stream = st - 1;
  if (tr < 1 || tr > 3) {
    std::printf("%s 3\n", kName);
    return 400;
  }
  if (out->cseq == 0) {
    std::printf("%s 4\n", kName);
    return 400;
  }
  // Transport is still 0 when the header was missing or could not be split into two parts.
  if (out->transport < 1 || out->transport > 4) {
    std::printf("%s 5\n", kName);
    return 400;
  }
  // RTP and RTCP need separate ports, so "5000-5000" is refused. A request without client_port has
  // both at 0 and passes, because ports is false.
  if (out->transport == 1 && ports && out->client_rtp == out->client_rtcp) {
    std::printf("%s protocol : %d, session : %s\n", kName, out->transport, out->session);
    return 400;
  }
  return 200;
}

int RTSP_AnalyzePlay(const char* text, LiveRequest* out) { return analyze_session_request(text, out, "PLAY"); }
int RTSP_AnalyzePause(const char* text, LiveRequest* out) { return analyze_session_request(text, out, "PAUSE"); }
int RTSP_AnalyzeTeardown(const char* text, LiveRequest* out) { return analyze_session_request(text, out, "TEARDOWN"); }

int RTSP_AnalyzeGetParameter(const char* text, LiveRequest* out) {
  if (!prepare(text, out)) return 400;
  int bad = check_url(text, "GET_PARAMETER", out);
  bool content_type = false, framerate = false;
  for_each_line(text, [&](const char* l) {
    read_common(l, out);
    std::string_view line = line_at(l);
    // A prefix match, so parameters behind the type, such as a charset, are accepted.
    if (starts(line, "Content-Type: text/parameters")) content_type = true;
    if (starts(line, "framerate")) framerate = true;
  });
  // The tests run from general to specific: 400 for a malformed request, then 454 for no session,
  // then 451 for no known parameter.
  if (bad || out->cseq == 0 || !content_type) return 400;
  if (!out->session[0]) return 454;
  if (!framerate) return 451;
  return 200;
}

int RTSP_AnalyzeSetParameter(const char* text, LiveRequest* out) {
  if (!prepare(text, out)) return 400;
  int bad = check_url(text, "SET_PARAMETER", out);
  for_each_line(text, [&](const char* l) {
    read_common(l, out);
    int v;
    // has_framerate lets the caller tell a requested 0 from no framerate line at all; the latter
    // still returns 200.
    if (rtsp_vscan(l, "framerate: %d", &v) == 1) {
      out->framerate = v;
      out->has_framerate = 1;
    }
  });
  if (bad || out->cseq == 0) return 400;
  if (!out->session[0]) return 454;
  return 200;
}

int RTSP_AnalyzeHTTP(const char* text, LiveHttpRequest* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  // Set apart from the zeroed fields because 0 is a valid length.
  out->content_length = -1;
  if (!text) return 0;
  std::string_view l = line_at(text);
  std::string_view path;
  if (method_is(l, "GET")) {
    out->method = 1;
    path = l.substr(4);
  } else if (method_is(l, "POST")) {
    out->method = 2;
    path = l.substr(5);
  } else {
    return 0;
  }
  int ch = 0, st = 0;
  // Parsed without a track, so a "video" segment stays part of the name.
  if (!parse_live_path(path, false, &ch, &st, nullptr, out->name)) return 0;
  // What may follow the path: " HTTP/1.1", " HTTP/1.0" or nothing.
  std::string_view tail = path.substr(std::min(path.size(), path.find(' ')));
  // Without a blank, find gives npos and min turns it into the path's length, leaving an empty
  // tail. The comparison is exact, so a trailing blank or another version fails.
  if (!tail.empty() && tail != " HTTP/1.1" && tail != " HTTP/1.0") return 0;
  for_each_line(text, [&](const char* hl) {
    // Sized for the longest value read below, 127 characters; the cookie and host scans stop at 63
    // to fit their own fields.
    char tmp[LIVE_AUTH_SIZE];
    int v;
    if (rtsp_vscan(hl, "x-sessioncookie: %63s", tmp) == 1) text_copy_cut(out->cookie, sizeof out->cookie, tmp);
    // Stops at the colon: "Host: cam:8080" gives "cam".
    if (rtsp_vscan(hl, "Host: %63[^:]", tmp) == 1) text_copy_cut(out->host, sizeof out->host, tmp);
    if (rtsp_vscan(hl, "Authorization: Basic %127s", tmp) == 1)
      text_copy_cut(out->authorization, sizeof out->authorization, tmp);
    if (rtsp_vscan(hl, "Content-Length: %d", &v) == 1) out->content_length = v;
  });
  // The cookie is mandatory in both halves. The other headers are stored as found and do not
  // affect the result.
  if (ch != 1 || (st != 1 && st != 2) || !out->cookie[0]) return 0;
  out->channel = ch - 1;
  out->stream = st - 1;
  return 1;
}

// ---- reply builders ------------------------------------------------------------------

int RTSP_MakeOptionsReply(char* buffer, int size, int cseq, const char* session) {
  TextOut o(buffer, size);
  // The session is optional: null or empty drops its line, but one that is given must be a clean
  // token or no reply is built.
  if (has_text(session) && !is_token(session, LIVE_SESSION_SIZE)) return o.fail();
  o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\n", 200, cseq);
  if (has_text(session)) o.add("Session: %s\r\n", session);
  // This constant also holds the blank line that ends the header, so it has to be added last.
  o.add("%s", OPTIONS_PUBLIC);
  return o.done();
}

int RTSP_MakePlayReply(char* buffer, int size, int cseq, const char* session, uint16_t video_seq,
                       uint32_t video_rtptime, int with_audio, uint16_t audio_seq, uint32_t audio_rtptime) {
  TextOut o(buffer, size);
  if (!is_token(session, LIVE_SESSION_SIZE)) return o.fail();
  // The RTP-Info line is left open so that the audio entry can join it behind a comma. Each branch
  // below then closes both the line and the header.
  o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\nSession: %s\r\nRange: npt=now-\r\nRTP-Info: url=%s;seq=%hu;rtptime=%u", 200,
        cseq, session, "video", video_seq, video_rtptime);
  if (with_audio)
    o.add(", url=%s;seq=%hu;rtptime=%u\r\n\r\n", "audio", audio_seq, audio_rtptime);
  else
    o.add("\r\n\r\n");
  return o.done();
}

static int session_reply(char* buffer, int size, int cseq, const char* session) {
  TextOut o(buffer, size);
  if (!is_token(session, LIVE_SESSION_SIZE)) return o.fail();
  o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\nSession: %s\r\n\r\n", 200, cseq, session);
  return o.done();
}

int RTSP_MakePauseReply(char* buffer, int size, int cseq, const char* session) {
  return session_reply(buffer, size, cseq, session);
}
int RTSP_MakeTeardownReply(char* buffer, int size, int cseq, const char* session) {
  return session_reply(buffer, size, cseq, session);
}

int RTSP_MakeErrorReply(char* buffer, int size, int status, int cseq, const char* session, const char* body) {
  TextOut o(buffer, size);
  if (has_text(session) && !is_token(session, LIVE_SESSION_SIZE)) return o.fail();
  char reason[HTTP_REASON_MAX + 16];
  http_err_code(reason, status);
  o.add("RTSP/1.0 %d %s\r\n", status, reason);
  // The analysers leave cseq at 0 when the request had none, so there is no number to echo.
  if (cseq > 0) o.add("CSeq: %d\r\n", cseq);
  if (status == 401) o.add("WWW-Authenticate: Basic realm=\"/\"\r\n");
  if (has_text(session)) o.add("Session: %s\r\n", session);
  // A body of "abc" is announced as 5 bytes, 3 plus the closing CR LF. An empty but non-null body
  // still gets a length of 2; a null one gets no content headers.
  if (body) {
    // The length counts every byte behind the blank line, the closing CR LF too.
    o.add("Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s\r\n", static_cast<int>(std::strlen(body)) + 2,
          body);
  } else {
    o.add("\r\n");
  }
  return o.done();
}

int RTSP_MakeGetParameterReply(char* buffer, int size, int cseq, const char* session, int framerate) {
  TextOut o(buffer, size);
  if (!is_token(session, LIVE_SESSION_SIZE)) return o.fail();
  char body[32];
  // Formatted ahead of the header because its length is printed there. 25 gives "framerate: 25"
  // plus CR LF, 15 bytes; the longest int gives 24, which fits the buffer.
  int blen = std::snprintf(body, sizeof body, "framerate: %d\r\n", framerate);
  o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\nContent-Length: %d\r\nContent-Type: text/parameters\r\nSession: %s\r\n\r\n%s",
        200, cseq, blen, session, body);
  return o.done();
}

int RTSP_MakeSetParameterReply(char* buffer, int size, int cseq, const char* session) {
  TextOut o(buffer, size);
  if (!is_token(session, LIVE_SESSION_SIZE)) return o.fail();
  o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\nContent-Type: text/parameters\r\nSession: %s\r\n\r\n", 200, cseq, session);
  return o.done();
}

int RTSP_MakeSetupReply(char* buffer, int size, LiveSetup* s) {
  TextOut o(buffer, size);
  // The stream indexes the SSRC table in the multicast case, so it is checked before anything is
  // changed in s.
  if (!s || s->stream < 0 || s->stream >= LIVE_STREAMS) return o.fail();
  // A slot already held by the caller is kept; anything out of range becomes -1, which
  // RTSP_FreePort refuses.
  if (s->port_slot < 0 || s->port_slot >= LIVE_PORT_SLOTS) s->port_slot = -1;
  s->session[LIVE_SESSION_SIZE - 1] = 0;
  // An existing id is reused, so the second track's SETUP can stay in the session of the first.
  // The termination forced above makes the field readable as a string.
  if (!s->session[0]) RTSP_MakeSession(s->session);
  if (!is_token(s->session, LIVE_SESSION_SIZE)) return o.fail();
  char transport[256];
  switch (s->transport) {
    case 1: {
      // Ports already in s are kept, so answering again with the same struct does not take a
      // second slot.
      if (s->server_rtp == 0) {
        int slot = -1;
        if (!RTSP_AllocatePort(&s->server_rtp, &s->server_rtcp, &slot)) return o.fail();
        // Recorded as soon as the pair is taken. The caller owns the slot from here and returns it
        // through RTSP_FreePort, even if the reply then does not fit.
        s->port_slot = slot;
      }
      RTSP_MakeSSRC(&s->ssrc);
      std::snprintf(transport, sizeof transport,
                    "Transport: RTP/AVP;unicast;client_port=%hu-%hu;server_port=%hu-%hu;ssrc=%x;mode=\"PLAY\"\r\n\r\n",
                    s->client_rtp, s->client_rtcp, s->server_rtp, s->server_rtcp, s->ssrc);
      break;
    }
    case 4: {
      char group[16];
      uint16_t rtp = 0, rtcp = 0;
      int ttl = 0;
      if (!RTSP_GetMulticast(0, 0, group, &rtp, &rtcp, &ttl, 0)) return o.fail();
      uint32_t table[3];
      RTSP_DefaultSSRC(s->stream, table, 0);
      // Receivers of a multicast group share one sender, so the SSRCs come from the stream's table
      // instead of a fresh draw. All zeros means the table has not been drawn yet.
      if (table[0] == 0 && table[1] == 0 && table[2] == 0) RTSP_DefaultSSRC(s->stream, table, 1);
      // Track 1 takes entry 0, track 2 entry 1 and track 3 entry 2; any other track falls back to
      // the video entry.
      s->ssrc = table[s->track == 3 ? 2 : s->track == 2 ? 1 : 0];
      std::snprintf(transport, sizeof transport,
                    "Transport: RTP/AVP;multicast;mode=play;destination=%s;port=%hu-%hu;ttl=%d;ssrc=%x\r\n\r\n", group,
                    rtp, rtcp, ttl, s->ssrc);
      break;
    }
    case 2:
    case 3:
      // Interleaved channels are fixed by track, 0-1 for video and 2-3 for audio, leaving no pair
      // for track 3.
      if (s->track == 3) return o.fail();
      std::snprintf(transport, sizeof transport, "Transport: RTP/AVP/TCP;unicast;interleaved=%s;mode=\"PLAY\"\r\n\r\n",
                    s->track == 2 ? "2-3" : "0-1");
      break;
    default: return o.fail();
  }
  // The transport text ends with the blank line, so it goes last. The session id made or kept
  // above is sent with the timeout in seconds.
  o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\nSession: %s;timeout=%d\r\n%s", 200, s->cseq, s->session, SESSION_TIMEOUT,
        transport);
  return o.done();
}

int RTSP_MakeDescribeData(char* buffer, int size, int channel, int stream, int multicast, const TrackInfo* video,
                          const TrackInfo* audio, int with_audio) {
  TextOut o(buffer, size);
  int ip[4];
  // The codec name is printed inside an SDP line, so a stray line break in it would add a line of
  // its own.
  if (!video || video->kind < 1 || video->kind > 3 || !is_sdp_text(video->codec_name, sizeof video->codec_name) ||
      !camera_ip(ip))
    return o.fail();
  // Kind 0 means the stream has no audio; the media section is then left out even if the caller
  // asked for it.
  bool audio_on = with_audio && audio && audio->kind != 0;
  if (audio_on && !is_sdp_text(audio->codec_name, sizeof audio->codec_name)) return o.fail();
  char conn[40] = "0.0.0.0";
  uint16_t port = 0;
  if (multicast) {
    char group[16];
    uint16_t rtp, rtcp;
    int ttl;
    if (RTSP_GetMulticast(channel, 0, group, &rtp, &rtcp, &ttl, 0)) {
      std::snprintf(conn, sizeof conn, "%s/%d", group, ttl);
      port = rtp;
    }
  }
  // The control URLs use 1-based numbers, so the request analysers can read them back: channel 0,
  // stream 1 gives "/1/stream2/video", which a SETUP resolves to the same stream and the video
  // track.
  o.add(
      "v=0\no=- 1 1 IN IP4 %d.%d.%d.%d\ns=Media Presentation\nc=IN IP4 %s\nt=0 0\na=control:*\n"
      "a=range:npt=now-\nm=video %hu RTP/AVP %d\na=control:rtsp://%d.%d.%d.%d/%d/stream%d/%s\na=rtpmap:%d %s/%d\n",
      ip[0], ip[1], ip[2], ip[3], conn, port, video->payload_type, ip[0], ip[1], ip[2], ip[3], channel + 1, stream + 1,
      "video", video->payload_type, video->codec_name, video->clock_rate);
  // Kinds 2 and 3 each get their own fmtp line; kind 1 needs no decoder parameters and gets none.
  if (video->kind == 2) o.add("a=fmtp:%d profile-level-id=%d\n", video->payload_type, video->profile_level_id);
  if (video->kind == 3)
    o.add("a=fmtp:%d packetization-mode=1;profile-level-id=%d\n", video->payload_type, video->profile_level_id);
  if (audio_on) {
    o.add("m=audio %d RTP/AVP %d\na=control:rtsp://%d.%d.%d.%d/%d/stream%d/%s\n", port, audio->payload_type, ip[0],
          ip[1], ip[2], ip[3], channel + 1, stream + 1, "audio");
    // The closing "/1" is the channel count of the rtpmap line, mono.
    o.add("a=rtpmap:%d %s/%d/1\n", audio->payload_type, audio->codec_name, audio->clock_rate);
  }
  return o.done();
}

int RTSP_MakeDescribeReply(char* buffer, int size, int channel, int stream, int multicast, int cseq, TrackInfo* video,
                           TrackInfo* audio, int with_audio) {
  TextOut o(buffer, size);
  TrackInfo v = {}, a = {};
  int ip[4];
  uint16_t ports[5];
  // Works on local copies v and a, so the registry lock is released before the SDP is built and
  // the caller's structs stay untouched on failure.
  if (!RTSP_GetMediaData(channel, stream, &v, &a, with_audio, 0) || !camera_ip(ip) || !CFG_Port(0, 0, ports, 0))
    return o.fail();
  char sdp[2048];
  // Built before the header because Content-Length needs its size; a result of 0 means there is no
  // SDP to send.
  int n = RTSP_MakeDescribeData(sdp, sizeof sdp, channel, stream, multicast, &v, &a, with_audio);
  if (n == 0) return o.fail();
  // Gives the caller the same description the client is told. This happens before the reply is
  // assembled, so the structs can be filled even if the buffer turns out too small.
  if (video) copy_description(video, v, false);
  if (audio && with_audio) copy_description(audio, a, true);
  o.add(
      "RTSP/1.0 %d OK\r\nCSeq: %d\r\nContent-Base: rtsp://%d.%d.%d.%d:%hu/%d/stream%d\r\n"
      "Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s",
      200, cseq, ip[0], ip[1], ip[2], ip[3], ports[0], channel + 1, stream + 1, n, sdp);
  return o.done();
}

// ---- registry -----------------------------------------------------------------------

int RTSP_InitMedia(int create) {
  // The lock is a static mutex, usable before and after; both calls only reset.
  std::lock_guard<std::mutex> l(g_media.lock);
  g_media.valid = 0;
  g_media.video[0] = g_media.video[1] = g_media.audio = TrackInfo{};
  (void)create;
  return 1;
}

int RTSP_SetMediaData(int channel, const TrackInfo* video1, const TrackInfo* video2, const TrackInfo* audio,
                      int clear) {
  if (channel != 0) return 0;
  std::lock_guard<std::mutex> l(g_media.lock);
  // Clearing wins over the track arguments, which are ignored in that case.
  if (clear) {
    g_media.valid = 0;
    g_media.video[0] = g_media.video[1] = g_media.audio = TrackInfo{};
    return 1;
  }
  auto put = [](TrackInfo* dst, const TrackInfo* src) {
    if (!src) return;
    *dst = *src;
    // The whole struct is copied as given, then both texts are terminated so that later readers
    // can treat them as strings.
    dst->codec_name[sizeof dst->codec_name - 1] = 0;
    dst->config[sizeof dst->config - 1] = 0;
  };
  put(&g_media.video[0], video1);
  put(&g_media.video[1], video2);
  put(&g_media.audio, audio);
  g_media.valid = 1;
  return 1;
}

int RTSP_GetMediaData(int channel, int stream, TrackInfo* video, TrackInfo* audio, int with_audio, int) {
  if (channel != 0 || stream < 0 || stream > 1) return 0;
  std::lock_guard<std::mutex> l(g_media.lock);
  if (!g_media.valid) return 0;
  // Copied under the lock, so video and audio come from the same state of the registry. Without
  // with_audio the audio struct is left as it was.
  if (video) copy_description(video, g_media.video[stream], false);
  if (with_audio && audio) copy_description(audio, g_media.audio, true);
  return 1;
}

// ---- ports -------------------------------------------------------------------------

int RTSP_InitPort(int create) {
  std::lock_guard<std::mutex> l(g_ports.lock);
  // Frees every slot, including those in use, so sessions still holding a pair must have ended
  // before this is called.
  for (int i = 0; i < LIVE_PORT_SLOTS; ++i) g_ports.rtp[i] = g_ports.rtcp[i] = 0;
  (void)create;
  return 1;
}

int RTSP_AllocatePort(uint16_t* rtp, uint16_t* rtcp, int* slot) {
  if (!rtp || !rtcp) return 0;
  uint16_t cfg[5];
  if (!CFG_Port(0, 0, cfg, 0)) return 0;
  // Held as int so that the sum below cannot wrap at 16 bits. With 4 slots the last port is base +
  // 7, so the highest usable base is 65528.
  int base = cfg[3];
  // Port 0 marks a free slot, and the pair must fit below 65536.
  if (base == 0 || base + 2 * LIVE_PORT_SLOTS - 1 > 65535) return 0;
  std::lock_guard<std::mutex> l(g_ports.lock);
  for (int i = 0; i < LIVE_PORT_SLOTS; ++i) {
    if (g_ports.rtp[i] != 0) continue;
    // With a base of 5000, slot 2 gets 5004 and 5005. Spacing the slots by two keeps the pairs
    // apart and RTP even when the base is even.
    g_ports.rtp[i] = static_cast<uint16_t>(base + 2 * i);
    g_ports.rtcp[i] = static_cast<uint16_t>(base + 2 * i + 1);
    *rtp = g_ports.rtp[i];
    *rtcp = g_ports.rtcp[i];
    if (slot) *slot = i;
    return 1;
  }
  return 0;
}

int RTSP_FreePort(int slot) {
  if (slot < 0 || slot >= LIVE_PORT_SLOTS) return 0;
  std::lock_guard<std::mutex> l(g_ports.lock);
  // Clearing the RTP port is what makes the slot free again. Freeing a free slot also returns 1,
  // so the result does not show whether it was in use.
  g_ports.rtp[slot] = g_ports.rtcp[slot] = 0;
  return 1;
}

int RTSP_GetMulticast(int, int, char* address, uint16_t* rtp, uint16_t* rtcp, int* ttl, int) {
  CfgMulticast m;
  // The unnamed parameters have no effect: the first set is used for whatever channel is asked.
  if (!address || !CFG_MulticastOne(0, 0, 0, &m, 0) || !m.enable) return 0;
  m.address[sizeof m.address - 1] = 0;
  // The group goes into reply headers and the SDP: only a dotted IPv4 group.
  struct in_addr a;
  if (inet_pton(AF_INET, m.address, &a) != 1) return 0;
  // 0 is no usable port, and 65535 would make the RTCP port wrap to 0.
  if (m.port[0] == 0 || m.port[0] == 65535) return 0;
  // Copies the full array, terminator included, so address needs room for all of it and not just
  // for the text.
  std::memcpy(address, m.address, sizeof m.address);
  if (rtp) *rtp = m.port[0];
  if (rtcp) *rtcp = static_cast<uint16_t>(m.port[0] + 1);
  if (ttl) *ttl = m.ttl;
  return 1;
}

// ---- numbers -------------------------------------------------------------------------

int RTSP_DefaultSSRC(int stream, uint32_t* out, int make) {
  if (stream < 0 || stream >= LIVE_STREAMS) return 0;
  std::lock_guard<std::mutex> l(g_num.lock);
  if (make) {
    // The three draws share one hold of the lock, so a reader sees either the old row or the new
    // one. Until a first call with make, the row reads as zeros.
    for (uint32_t& s : g_num.ssrc[stream]) s = draw32_locked();
    g_num.made[stream] = true;
  }
  if (out)
    for (int i = 0; i < 3; ++i) out[i] = g_num.ssrc[stream][i];
  return 1;
}

int RTSP_MakeSSRC(uint32_t* out) {
  if (!out) return 0;
  std::lock_guard<std::mutex> l(g_num.lock);
  *out = draw32_locked();
  return 1;
}

int RTSP_MakeStartSeq(uint16_t* video, uint16_t* audio) {
  std::lock_guard<std::mutex> l(g_num.lock);
  // Keeps the upper half of the draw: 0x12345678 gives 0x1234. A null output skips its draw and
  // does not advance the generator.
  if (video) *video = static_cast<uint16_t>(draw32_locked() >> 16);
  if (audio) *audio = static_cast<uint16_t>(draw32_locked() >> 16);
  return 1;
}

int RTSP_MakeRTPTime(uint32_t* out, uint32_t* copy) {
  if (!out) return 0;
  std::lock_guard<std::mutex> l(g_num.lock);
  *out = draw32_locked();
  // The copy receives the same value, not a second draw.
  if (copy) *copy = *out;
  return 1;
}

int RTSP_MakeSession(char* out) {
  if (!out) return 0;
  // Session ids admit later requests: take them from the kernel's generator,
  // not from the time-seeded one that SSRCs and sequence numbers use.
  uint32_t r = 0;
  // A short or failed read falls back to the seeded generator so that a session id is still made.
  // The lock is needed in that branch alone.
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    std::lock_guard<std::mutex> l(g_num.lock);
    r = draw32_locked();
  }
  char tmp[16];
  std::snprintf(tmp, sizeof tmp, "%u", r);
  // Cuts a ten-digit number to nine: 4294967295 becomes "429496729". Shorter numbers end before
  // this byte, so at most 10 bytes are copied to out.
  tmp[9] = 0;
  std::memcpy(out, tmp, std::strlen(tmp) + 1);
  return 1;
}

void RTSP_PrintID() {}
int RTSP_PrintReplayStatus(int status) { return status; }
