// The RTSP dialogue of a playback client: parsing and checking a request,
// applying it to the client and its session, and the text of every reply,
// the session description included.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "camlog.h"
#include "http_util.h"
#include "playback.h"
#include "sarvo.h"
#include "sysutil.h"
#include "textscan.h"

// Turns the text of a playback client's RTSP request into a checked request type, stores what it
// asks for, and writes the answer. A request enters through PRTSP_GetRTSP, which parses it and
// ends in PRTSP_SetRTSP; PRTSP_SendRTSP then builds the reply with PRTSP_MakeRTSP or
// PRTSP_MakeError. The client's flags move on in PRTSP_SetStatus, which PRTSP_SendReply calls once
// the reply has gone out, and later requests are checked against them. This enforces the order
// DESCRIBE, SETUP of the video, PLAY. Position and stream header belong to the session; flags,
// tracks, transport and session id belong to the client.
#define PB_TAG "MediaVault"
#define PB_SRC "playback_rtsp"

namespace {

// Announced to the client in SETUP replies as ";timeout=60".
constexpr int kSessionTimeout = 60;

// What one request says.
struct Parsed {
  int cmd = 0;
  // Set only when method, URL and version all parsed; until then channel, date, time, occurrence
  // and track keep their defaults.
  bool line_ok = false;
  bool path_form = false;  // the URL was a bare path ("/1/...")
  int url_channel = 0;     // as in the URL (1-based)
  uint32_t date = 0, time = 0;
  int32_t occurrence = 0;
  int track = 0;  // 0 none (the presentation), 1 video, 2 audio
  // 0 stands for a missing or malformed CSeq, which PRTSP_GetRTSP answers with 400.
  int cseq = 0;
  bool has_session = false;
  char session[64] = {};
  char auth[HTTP_AUTH_MAX] = {};
  bool has_scale = false;
  float scale = 1.0f;
  // Holds 0, 2, 3 or 4: a start needs two values, and the end counts only when all four were read.
  int range = 0;  // values read from "Range: clock=..."
  uint32_t range_date = 0, range_time = 0, range_end_date = 0, range_end_time = 0;
  // With these defaults and a scale of 1.0, a PLAY without extra headers comes out as PBM_NORMAL.
  char rate_control[16] = "yes";
  char frames[16] = "all";
  int refresh = 0;
  bool has_transport = false;
  int transport = 0;
};

struct MethodName {
  const char* name;
  int cmd;
};
// No name is the beginning of another, so the prefix match in RTSP_GetCommand does not depend on
// the order of the rows. SET_PARAMETER and GET_PARAMETER are recognised, but PRTSP_GetRTSP has no
// case for them and answers 400.
constexpr MethodName kMethods[] = {{"DESCRIBE", 1}, {"SETUP", 2},    {"PLAY", 3},           {"PAUSE", 4},
                                   {"OPTIONS", 5},  {"TEARDOWN", 6}, {"SET_PARAMETER", 10}, {"GET_PARAMETER", 11}};

// An unknown cmd gives an empty string and not null, so parse_method_line can turn the result into
// a view.
const char* method_name(int cmd) {
  for (const MethodName& m : kMethods)
    if (m.cmd == cmd) return m.name;
  return "";
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "/<channel>/<date>/<time>/<occurrence>/to/recording" with "/video" or
// "/audio" (or a closing "/") behind it.
bool parse_path(std::string_view p, Parsed* out) {
  if (!starts(p, "/")) return false;
  p.remove_prefix(1);
  int32_t ch, occ;
  uint32_t d, t;
  // The number readers take the digits off the front of p, so the check for "/" sees what follows
  // the number.
  if (!text_read_i32(p, &ch) || !starts(p, "/")) return false;
  p.remove_prefix(1);
  if (!text_read_u32(p, &d) || !starts(p, "/")) return false;
  p.remove_prefix(1);
  if (!text_read_u32(p, &t) || !starts(p, "/")) return false;
  p.remove_prefix(1);
  if (!text_read_i32(p, &occ) || !starts(p, "/to/recording")) return false;
  // 13 is the length of "/to/recording".
  p.remove_prefix(13);
  int track = 0;
  // "/1/20240105/93000/0/to/recording/audio" ends up as channel 1, date 20240105, time 93000,
  // occurrence 0 and track 2.
  if (starts(p, "/video")) {
    track = 1;
    p.remove_prefix(6);
  } else if (starts(p, "/audio")) {
    track = 2;
    p.remove_prefix(6);
  }
  if (p == "/") p.remove_prefix(1);
  if (!p.empty()) return false;
  // Written only after the whole path has matched, so a bad path leaves no half-filled request.
  out->url_channel = ch;
  out->date = d;
  out->time = t;
  out->occurrence = occ;
  out->track = track;
  return true;
}

// "<METHOD> <url> RTSP/1.0". The URL is a bare path, or any absolute URL
// whose path (from its third "/") is a playback path.
bool parse_method_line(std::string_view line, int cmd, Parsed* out) {
  std::string_view m = method_name(cmd);
  // RTSP_GetCommand compared only a prefix, so the blank behind the name is checked here: "PLAYX
  // ..." has cmd 3 but fails at this point.
  if (!starts(line, m) || line.size() <= m.size() || line[m.size()] != ' ') return false;
  std::string_view rest = line.substr(m.size() + 1);
  size_t sp = rest.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view url = rest.substr(0, sp);
  std::string_view version = rest.substr(sp + 1);
  while (!version.empty() && (version.back() == ' ' || version.back() == '\t')) version.remove_suffix(1);
  if (version != "RTSP/1.0") return false;
  // Only OPTIONS may use "*" in place of a playback URL.
  if (cmd == 5 && url == "*") {
    out->line_ok = true;
    out->url_channel = 1;
    return true;
  }
  std::string_view path;
  if (starts(url, "/")) {
    path = url;
    out->path_form = true;
  } else {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      at = url.find('/', at);
      if (at == std::string_view::npos) return false;
      if (i < 2) ++at;
    }
    path = url.substr(at);
  }
  if (!parse_path(path, out)) return false;
  out->line_ok = true;
  return true;
}

// The name is passed with its colon, so a longer header name with the same beginning does not
// match. Case is ignored. Blanks before the value are dropped, those behind it stay, and callers
// that want a single word use token.
bool header_is(std::string_view line, std::string_view name, std::string_view* value) {
  if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) return false;
  std::string_view v = line.substr(name.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  *value = v;
  return true;
}

std::string_view token(std::string_view v) { return v.substr(0, v.find_first_of(" \t")); }

// Reads the request text: the method line, then the header lines up to the blank line.
void parse_request(const char* text, int tunnelled, Parsed* p) {
  std::string_view all(text);
  // Cutting the text here keeps a body behind the blank line from being read as headers.
  size_t head_end = all.find("\r\n\r\n");
  if (head_end != std::string_view::npos) all = all.substr(0, head_end);
  size_t at = 0;
  bool first = true;
  while (at < all.size()) {
    size_t end = all.find_first_of("\r\n", at);
    std::string_view line = all.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A run of CR and LF counts as one line end, so CRLF, LF and CR are all accepted.
    at = end == std::string_view::npos ? all.size() : all.find_first_not_of("\r\n", end);
    if (at == std::string_view::npos) at = all.size();
    if (line.size() > TEXTSCAN_LINE_MAX) line = line.substr(0, TEXTSCAN_LINE_MAX);
    if (first) {
      first = false;
      // The result can be dropped because line_ok carries it. The headers are read even after a
      // bad first line, so the error reply can still carry the CSeq.
      parse_method_line(line, p->cmd, p);
      continue;
    }
    // A header line starts with a letter; anything else ends the head.
    if (line.empty() || line[0] < 'A' || line[0] > 'z') break;
    std::string_view v;
    char buf[128];
    if (header_is(line, "CSeq:", &v)) {
      int32_t n = 0;
      std::string_view t = token(v);
      // The whole word must be a number: "12" gives 12, while "12a" leaves "a" in t and counts as
      // no CSeq.
      p->cseq = text_read_i32(t, &n) && t.empty() ? n : 0;
    } else if (header_is(line, "Session:", &v)) {
      // The id alone: up to the first blank (a ";timeout" is not part of it).
      std::string_view id = token(v);
      id = id.substr(0, id.find(';'));
      text_copy_cut(p->session, sizeof p->session, id);
      p->has_session = !id.empty();
    } else if (header_is(line, "Authorization:", &v)) {
      if (v.size() > 6 && strncasecmp(v.data(), "Basic ", 6) == 0) {
        std::string_view cred = v.substr(6);
        while (!cred.empty() && cred.front() == ' ') cred.remove_prefix(1);
        text_copy_cut(p->auth, sizeof p->auth, token(cred));
      }
    } else if ((p->cmd == 1 || p->cmd == 3) && header_is(line, "Scale:", &v)) {
      // strtof needs a terminated string, and the view has no terminator of its own.
      text_copy_cut(buf, sizeof buf, token(v));
      char* e = nullptr;
      float f = std::strtof(buf, &e);
      // Text that is no number, as well as inf and nan, leaves the scale at 1.0.
      if (e != buf && std::isfinite(f)) {
        p->scale = f;
        p->has_scale = true;
      }
    } else if (p->cmd == 2 && header_is(line, "Transport:", &v)) {
      p->has_transport = rtsp_get_transport_info(line.data(), &p->transport, tunnelled) == 1;
    } else if (p->cmd == 3 && header_is(line, "Range:", &v)) {
      text_copy_cut(buf, sizeof buf, v);
      uint32_t a = 0, b = 0, c = 0, d = 0;
      // "clock=20240105T093000-20240105T100000" reads four values; "clock=20240105T093000-" reads
      // two and leaves the end at 0. With fewer than two the header is ignored and the position in
      // the URL holds.
      int n = std::sscanf(buf, "clock=%uT%u-%uT%u", &a, &b, &c, &d);
      if (n >= 2) {
        p->range = n;
        p->range_date = a;
        p->range_time = b;
        p->range_end_date = n == 4 ? c : 0;
        p->range_end_time = n == 4 ? d : 0;
      }
    } else if (p->cmd == 3 && header_is(line, "Rate-Control:", &v)) {
      text_copy_cut(p->rate_control, sizeof p->rate_control, token(v));
    } else if (p->cmd == 3 && header_is(line, "Frames:", &v)) {
      text_copy_cut(p->frames, sizeof p->frames, token(v));
    } else if (p->cmd == 3 && header_is(line, "Refresh:", &v)) {
      int32_t n = 0;
      std::string_view t = token(v);
      p->refresh = text_read_i32(t, &n) ? n : 0;
    }
  }
}

// The play mode and speed step of a PLAY; 0 for an unsupported combination.
int play_mode(const Parsed& p, int* speed) {
  *speed = 0;
  bool yes = std::strcmp(p.rate_control, "yes") == 0;
  bool all = std::strcmp(p.frames, "all") == 0, intra = std::strcmp(p.frames, "intra") == 0;
  float s = p.scale;
  // With rate control the scale must match exactly. strtof turns "0.1" into the same float as the
  // literal 0.1f, so the comparison with == works. A scale of 2.0 matches nothing here, and the
  // PLAY is answered with 551.
  if (yes) {
    if (all && s == 1.0f) return PBM_NORMAL;
    if (all && s == 0.1f) return PBM_STEP_FORWARD;
    if (intra && s == -1.0f) return PBM_REVERSE;
    if (intra && s == -0.1f) return PBM_STEP_REVERSE;
    return 0;
  }
  // Any rate control other than "yes" gets here. With all frames the scale is not looked at and
  // the speed step stays 0.
  if (all) return PBM_ALL_FRAMES;
  // Scale 1.5 gives step 2 and 4.0 gives step 3; reverse mirrors this, so -2.0 is step 2. A scale
  // of 0 fits neither direction and is unsupported.
  if (intra && s > 0) {
    *speed = s <= 1.0f ? 1 : s <= 2.0f ? 2 : 3;
    return PBM_FAST_FORWARD;
  }
  if (intra && s < 0) {
    *speed = s >= -1.0f ? 1 : s >= -2.0f ? 2 : 3;
    return PBM_FAST_REVERSE;
  }
  return 0;
}

// Fails when the address cannot be read or a part lies outside 0 to 255, so that no malformed URL
// gets into a reply.
bool camera_ip(int ip[4]) {
  if (NU_GetIP(ip) != 0) return false;
  for (int i = 0; i < 4; ++i)
    if (ip[i] < 0 || ip[i] > 255) return false;
  return true;
}

}  // namespace

// Compares only the start of the text. Null or an unknown method gives 0, which PRTSP_GetRTSP
// answers with 400.
int RTSP_GetCommand(const char* text) {
  if (!text) return 0;
  for (const MethodName& m : kMethods)
    if (std::strncmp(text, m.name, std::strlen(m.name)) == 0) return m.cmd;
  return 0;
}

void PRTSP_PrintStatus() {}

// Rebuilds both track descriptions from a stored stream header. PRTSP_MakeSDP and the audio check
// in PRTSP_SetRTSP rely on the kind set here, where 0 means that there is no such track.
void PRTSP_FillTracks(const RecStreamHeader* h, PlaybackClient* c) {
  if (!h || !c) return;
  TrackInfo& v = c->video;
  TrackInfo& a = c->audio;
  // The running sequence numbers are carried over the memset; without this a repeated DESCRIBE
  // would set them back to 0.
  uint16_t next_v = v.next_seq, next_a = a.next_seq;
  std::memset(&v, 0, sizeof v);
  std::memset(&a, 0, sizeof a);
  v.next_seq = next_v;
  a.next_seq = next_a;
  struct VideoRow {
    int8_t kind;
    uint16_t pt;
    const char* name;
    int32_t level;
  };
  // Indexed by video_code, with row 0 as filler. Codes 2 to 4 and 5 to 8 differ among themselves
  // only in the level: code 7 is H264 with level 77.
  static const VideoRow kVideo[9] = {{0, 0, "", 0},           {1, 26, "JPEG", 0},      {2, 96, "MP4V-ES", 0},
                                     {2, 96, "MP4V-ES", 100}, {2, 96, "MP4V-ES", 245}, {3, 96, "H264", 0},
                                     {3, 96, "H264", 66},     {3, 96, "H264", 77},     {3, 96, "H264", 100}};
  // A code outside the table leaves kind at 0, and PRTSP_MakeSDP then writes no video part.
  if (h->video_code >= 1 && h->video_code <= 8) {
    const VideoRow& r = kVideo[h->video_code];
    v.kind = r.kind;
    v.payload_type = r.pt;
    std::snprintf(v.codec_name, sizeof v.codec_name, "%s", r.name);
    v.profile_level_id = r.level;
    v.clock_rate = 90000;
    v.width = uint16_t(h->width);
    v.height = uint16_t(h->height);
  }
  // The stored audio bits give the bitrate in kbit/s (8, 24 or 32).
  int32_t bitrate = int32_t(h->audio_bits) * 1000;
  switch (h->audio_code) {
    case 1: a.kind = 1, a.payload_type = 97; break;
    case 2: a.kind = 2, a.payload_type = 97; break;
    case 3: a.kind = 4, a.payload_type = 0, std::snprintf(a.codec_name, sizeof a.codec_name, "PCMU"); break;
    case 4: a.kind = 3, a.payload_type = 8, std::snprintf(a.codec_name, sizeof a.codec_name, "PCMA"); break;
    // A bitrate other than the three below keeps kind at 0, so the track is left out of the
    // description and its SETUP gets 415.
    case 5:
      a.payload_type = 97;
      if (bitrate == 8000)
        a.kind = 5, std::snprintf(a.codec_name, sizeof a.codec_name, "G726-8");
      else if (bitrate == 24000)
        a.kind = 6, std::snprintf(a.codec_name, sizeof a.codec_name, "G726-24");
      else if (bitrate == 32000)
        a.kind = 7, std::snprintf(a.codec_name, sizeof a.codec_name, "G726-32");
      break;
    default: break;
  }
  if (h->audio_code != 0) {
    // The stored rate is in kHz: 8 becomes 8000.
    a.clock_rate = int32_t(h->audio_param) * 1000;
    a.bitrate = bitrate;
  }
}

// Writes the session description with plain LF line ends. It gives 0 without a client or a usable
// camera address. The channel counts from 0 here and from 1 in the URLs.
int PRTSP_MakeSDP(const PlaybackClient* c, int channel, uint32_t date, uint32_t time, int occurrence, char* buffer,
                  int size) {
  TextOut o(buffer, size);
  int ip[4];
  if (!c || !camera_ip(ip)) return 0;
  char control[128];
  // Must keep the form that parse_path reads, because the client sends it back in SETUP. Channel 0
  // gives a path like "/1/20240105/93000/0/to/recording", and the track name is added behind it
  // below. The numbers are not padded.
  std::snprintf(control, sizeof control, "rtsp://%d.%d.%d.%d/%d/%u/%u/%d/to/recording", ip[0], ip[1], ip[2], ip[3],
                channel + 1, date, time, occurrence);
  const TrackInfo& v = c->video;
  const TrackInfo& a = c->audio;
  if (v.kind >= 1 && v.kind <= 3) {
    o.add(
        "v=0\no=- 1 1 IN IP4 %d.%d.%d.%d\ns=Media Presentation\nc=IN IP4 0.0.0.0\nt=0 0\na=control:*\n"
        "a=range:npt=now-\nm=video 0 RTP/AVP %hu\na=control:%s/%s\na=x-onvif-track:VIDEO001\na=rtpmap:%hu %s/%d\n",
        ip[0], ip[1], ip[2], ip[3], v.payload_type, control, "video", v.payload_type, v.codec_name, v.clock_rate);
    if (v.kind == 2) o.add("a=fmtp:%hu profile-level-id=%d; config=%s\n", v.payload_type, v.profile_level_id, v.config);
    if (v.kind == 3)
      o.add("a=fmtp:%hu packetization-mode=1;profile-level-id=%d;sprop-parameter-sets=%s\n", v.payload_type,
            v.profile_level_id, v.config);
  }
  if (a.kind != 0) {
    o.add("m=audio 0 RTP/AVP %hu\na=control:%s/%s\na=x-onvif-track:AUDIO001\n", a.payload_type, control, "audio");
    o.add("a=rtpmap:%d %s/%d/1\n", int(a.payload_type), a.codec_name, a.clock_rate);
  }
  return o.done();
}

// Builds a reply without a body. A cseq of 0 or an empty session drops that header, so it also
// serves before either is known.
int PRTSP_MakeError(char* buffer, int size, int status, int cseq, const char* session) {
  TextOut o(buffer, size);
  char reason[HTTP_REASON_MAX];
  http_err_code(reason, status);
  o.add("RTSP/1.0 %d %s\r\n", status, reason);
  if (cseq > 0) o.add("CSeq: %d\r\n", cseq);
  // The challenge tells the client to repeat the request with Basic credentials.
  if (status == 401) o.add("WWW-Authenticate: Basic realm=\"/\"\r\n");
  if (session && session[0]) o.add("Session: %s\r\n", session);
  o.add("\r\n");
  return o.done();
}

// Answers on a bare socket without a client or session, so the reply carries neither CSeq nor
// Session. With a text it sends a plain text body, otherwise the reply of PRTSP_MakeError. Returns
// 1 only when the whole reply was sent.
int PRTSP_SendError(int sock, int status, int timeout, const char* text, int length) {
  if (sock <= 0) return 0;
  char buf[PB_REPLY_MAX];
  int n;
  if (text && length > 0) {
    char reason[HTTP_REASON_MAX];
    http_err_code(reason, status);
    TextOut o(buf, sizeof buf);
    o.add("RTSP/1.0 %d %s\r\n", status, reason);
    if (status == 401) o.add("WWW-Authenticate: Basic realm=\"/\"\r\n");
    o.add("Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n%.*s\r\n", length, length, text);
    n = o.done();
  } else {
    n = PRTSP_MakeError(buf, sizeof buf, status, 0, nullptr);
  }
  return n > 0 && NU_SendAll(sock, buf, n, timeout) == n ? 1 : 0;
}

// Checks in stages: syntax and required headers, login and camera channel, session id, and last
// the state checks of PRTSP_SetRTSP. Returns the RTSP status to answer with. channel is the
// client's place in s->clients, not the camera channel, and must be a valid index. For a method
// with a case below, type is set even when the request is refused.
int PRTSP_GetRTSP(PlaybackSession* s, int index, int channel, int, const char* text, int, int* type, int* mode,
                  int* speed, int* refresh) {
  // Takes the writes for results that the caller passed as null.
  int dummy[4];
  if (!type) type = &dummy[0];
  if (!mode) mode = &dummy[1];
  if (!speed) speed = &dummy[2];
  if (!refresh) refresh = &dummy[3];
  *type = PBQ_NONE;
  *mode = *speed = *refresh = 0;
  if (!s || !text || channel < 0) return 400;
  PlaybackClient& c = s->clients[channel];
  Parsed p;
  p.cmd = RTSP_GetCommand(text);
  parse_request(text, c.transport == PB_TRANSPORT_TUNNEL, &p);
  bool has_id = c.session_id[0] != 0;
  int status = 200;
  bool channel_one = p.line_ok && p.url_channel == 1;
  switch (p.cmd) {
    case 5:  // OPTIONS
      *type = PBQ_OPTIONS;
      // Once the client has a session id, even OPTIONS must name it.
      if (!p.line_ok || p.cseq == 0 || (has_id && !p.has_session)) status = 400;
      break;
    case 1:  // DESCRIBE
      *type = PBQ_DESCRIBE;
      if (!channel_one || p.cseq == 0) status = 400;
      break;
    case 2:  // SETUP
      *type = p.track == 2 ? PBQ_SETUP_AUDIO : PBQ_SETUP_VIDEO;
      // A SETUP must name one track, so the URL of the presentation alone is refused.
      if (!channel_one || p.track == 0 || p.cseq == 0 || !p.has_transport || p.transport < 1 || p.transport > 4)
        status = 400;
      break;
    case 3:  // PLAY
      *type = PBQ_PLAY;
      // The first failed check decides the answer: 400 for a malformed request, 454 without a
      // session, then 551 for a scale and frames pair that play_mode does not support.
      if (!channel_one || p.cseq == 0)
        status = 400;
      else if (!p.has_session)
        status = 454;
      else if (!(*mode = play_mode(p, speed)))
        status = 551;
      *refresh = p.refresh;
      break;
    case 4:  // PAUSE
      *type = PBQ_PAUSE;
      if (!channel_one || p.cseq == 0)
        status = 400;
      else if (!p.has_session)
        status = 454;
      break;
    case 6:  // TEARDOWN: the whole presentation only with an absolute URL
      *type = p.track == 2 ? PBQ_TEARDOWN_AUDIO : PBQ_TEARDOWN;
      if (!channel_one || (p.track == 0 && p.path_form) || p.cseq == 0)
        status = 400;
      else if (!p.has_session)
        status = 454;
      break;
    default: status = 400; break;
  }
  // Stored before any refusal below, because PRTSP_SendRTSP echoes it in error replies too. A
  // request without a CSeq leaves the previous number in place.
  if (p.cseq != 0) c.last_cseq = p.cseq;
  if (status != 200) return status;
  // OPTIONS is answered without a login.
  if (p.cmd != 5) {
    char user[PB_USER_SIZE];
    if (!playback_check_login(p.auth, user))
      status = 401;
    else if (p.url_channel - 1 != c.channel)
      status = 400;
    std::memset(p.auth, 0, sizeof p.auth);
    if (status != 200) return status;
  }
  // A missing Session header leaves p.session empty, which does not match either. After the first
  // SETUP reply, the SETUP of the other track and a repeated DESCRIBE must therefore carry the id
  // as well.
  if (has_id && std::strncmp(p.session, c.session_id, PB_SESSION_ID - 1) != 0) return 454;
  // Has to be stored before PRTSP_MakeRTSP looks up the stream header with it. Without a Scale
  // header the scale is 1.0, which means forward.
  if (p.cmd == 1) s->describe_reverse = p.scale > 0 ? 0 : 1;
  uint32_t date = p.date, time = p.time;
  // A Range start replaces the date and time of the URL, while the occurrence still comes from the
  // URL.
  if (p.range >= 2) {
    date = p.range_date;
    time = p.range_time;
  }
  return PRTSP_SetRTSP(s, index, channel, date, time, p.range_end_date, p.range_end_time, p.occurrence, p.transport,
                       *type, p.refresh);
}

// Applies a checked request. The flags tested here are set by PRTSP_SetStatus after a reply, so a
// SETUP before an answered DESCRIBE, or a PLAY before an answered video SETUP, gets 400. Types
// without a case store nothing and give 200.
int PRTSP_SetRTSP(PlaybackSession* s, int, int channel, uint32_t date, uint32_t time, uint32_t end_date,
                  uint32_t end_time, int occurrence, int transport, int type, int refresh) {
  if (!s || channel < 0) return 400;
  PlaybackClient& c = s->clients[channel];
  // Raises seek when the position changes or force is set. The comparison must come before the new
  // values are stored, or no change would ever be seen.
  auto store_position = [&](bool force) {
    if (force || s->req_date != date || s->req_time != time || s->req_occurrence != occurrence) s->seek = 1;
    s->req_date = date;
    s->req_time = time;
    s->req_occurrence = occurrence;
  };
  switch (type) {
    case PBQ_DESCRIBE: store_position(false); break;
    case PBQ_SETUP_VIDEO:
      if (!(c.flags & PBC_DESCRIBED)) return 400;
      c.transport = int16_t(transport);
      break;
    case PBQ_SETUP_AUDIO:
      if (!(c.flags & PBC_DESCRIBED)) return 400;
      // The kind was filled in while the DESCRIBE reply was made, so a recording without usable
      // audio is known by now.
      if (c.audio.kind == 0) return 415;
      c.audio_on = 1;
      break;
    case PBQ_PLAY:
      if (!(c.flags & PBC_VIDEO_SETUP)) return 400;
      // A nonzero Refresh asks for a seek even to the position already stored.
      store_position(refresh != 0);
      // Both are 0 when the Range gave no complete end.
      s->req_end_date = end_date;
      s->req_end_time = end_time;
      break;
    case PBQ_TEARDOWN_AUDIO: c.audio_on = 0; break;
    default: break;
  }
  return 200;
}

// Writes the reply to an accepted request. A failure returns 503 with length 0, which
// PRTSP_SendRTSP turns into an error reply. No buffer size is passed, so buffer must hold
// PB_REPLY_MAX bytes.
int PRTSP_MakeRTSP(PlaybackSession* s, int, int channel, int type, int transport, char* buffer, int* length, int cseq,
                   const char* session_id) {
  if (length) *length = 0;
  if (!s || !buffer || channel < 0) return 503;
  PlaybackClient& c = s->clients[channel];
  TextOut o(buffer, PB_REPLY_MAX);
  switch (type) {
    case PBQ_OPTIONS:
      o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\n", 200, cseq);
      if (session_id && session_id[0]) o.add("Session: %s\r\n", session_id);
      o.add("Public: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
      break;
    case PBQ_DESCRIBE: {
      // The header is kept in the session and read only while header_read is 0; the client's
      // tracks are filled from it on every DESCRIBE.
      if (!s->header_read) {
        if (!SAPI_GetStreamBlockHeader(s->req_date, s->req_time, s->req_occurrence, s->describe_reverse,
                                       &s->stream_header))
          return 503;
        s->header_read = 1;
      }
      PRTSP_FillTracks(&s->stream_header.stream, &c);
      char sdp[PB_REPLY_MAX];
      int sdp_len = PRTSP_MakeSDP(&c, c.channel, s->req_date, s->req_time, s->req_occurrence, sdp, sizeof sdp);
      int ip[4];
      uint16_t ports[5] = {};
      if (sdp_len <= 0 || !camera_ip(ip) || !CFG_Port(0, 0, ports, 0)) return 503;
      o.add(
          "RTSP/1.0 %d OK\r\nCSeq: %d\r\nContent-Base: rtsp://%d.%d.%d.%d:%hu/%d/%u/%u/%d/to/recording\r\n"
          "Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s",
          200, cseq, ip[0], ip[1], ip[2], ip[3], ports[0], c.channel + 1, s->req_date, s->req_time, s->req_occurrence,
          sdp_len, sdp);
      break;
    }
    case PBQ_SETUP_VIDEO:
    case PBQ_SETUP_AUDIO:
      // The first SETUP creates the id and the SETUP of the other track reuses it, so both tracks
      // run in one session.
      if (!c.session_id[0]) {
        char id[16] = {};
        if (!RTSP_MakeSession(id)) return 503;
        text_copy_cut(c.session_id, sizeof c.session_id, std::string_view(id, strnlen(id, 9)));
      }
      o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\nSession: %s;timeout=%d\r\n", 200, cseq, c.session_id, kSessionTimeout);
      // Each track needs its own pair of interleaved channels for RTP and RTCP: 0 and 1 for video,
      // 2 and 3 for audio.
      if (transport == PB_TRANSPORT_TUNNEL)
        o.add("Transport: RTP/AVP/TCP;unicast;interleaved=%s;mode=\"PLAY\"\r\n\r\n",
              type == PBQ_SETUP_VIDEO ? "0-1" : "2-3");
      else
        o.add("\r\n");
      break;
    case PBQ_PLAY: {
      if (!c.session_id[0]) return 503;
      // RTP-Info announces the first sequence number and RTP time of each track, so these fields
      // are set before the text is written. Both tracks share one base time.
      c.video.next_seq = 1;
      c.audio.next_seq = 1;
      uint32_t base = 0;
      RTSP_MakeRTPTime(&base, nullptr);
      c.video_rtp_base = base;
      bool audio = (c.flags & PBC_AUDIO_SETUP) != 0;
      if (audio) c.audio_rtp_base = base;
      o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\nSession: %s\r\nRange: npt=now-\r\nRTP-Info: url=%s;seq=%hu;rtptime=%u", 200,
            cseq, c.session_id, "video", c.video.next_seq, c.video_rtp_base);
      if (audio)
        o.add(", url=%s;seq=%hu;rtptime=%u\r\n\r\n", "audio", c.audio.next_seq, c.audio_rtp_base);
      else
        o.add("\r\n\r\n");
      // Takes effect before the PLAY reply itself goes out, since sending comes after this
      // function.
      if (transport == PB_TRANSPORT_TCP || transport == PB_TRANSPORT_TUNNEL) {
        NU_SetNonBlock(c.send_sock);
        NU_SetSndBufSize(c.send_sock, PB_SNDBUF);
      }
      break;
    }
    case PBQ_PAUSE:
    case PBQ_TEARDOWN:
    case PBQ_TEARDOWN_AUDIO:
      o.add("RTSP/1.0 %d OK\r\nCSeq: %d\r\nSession: %s\r\n\r\n", 200, cseq, session_id ? session_id : "");
      break;
    default: return 503;
  }
  int n = o.done();
  if (n <= 0) return 503;
  if (length) *length = n;
  return 200;
}

// Moves the client's flags on after a reply. Types without a case, such as the PBQ_ERROR of an
// error reply, change nothing, so a refused request leaves the flags as they were.
int PRTSP_SetStatus(PlaybackSession* s, int, int channel, int type, int mode, int speed) {
  if (!s || channel < 0) return 0;
  PlaybackClient& c = s->clients[channel];
  switch (type) {
    case PBQ_DESCRIBE: c.flags |= PBC_DESCRIBED; break;
    case PBQ_SETUP_VIDEO: c.flags |= PBC_VIDEO_SETUP; break;
    case PBQ_SETUP_AUDIO: c.flags |= PBC_AUDIO_SETUP; break;
    case PBQ_PLAY:
      // PBC_PAUSED is not cleared here, so both flags together mark a PLAY that followed a PAUSE.
      // PRTSP_SendRTSP tests for that pair.
      c.flags |= PBC_PLAYING;
      s->req_mode = mode;
      s->req_speed = speed;
      s->in_use.fetch_or(PBS_PLAYED);
      break;
    case PBQ_PAUSE:
      c.flags &= ~PBC_PLAYING;
      c.flags |= PBC_PAUSED;
      break;
    case PBQ_TEARDOWN:
      // A TEARDOWN of the video track alone also comes here, because PRTSP_GetRTSP gives it the
      // same type as one for the whole presentation.
      c.flags &= ~(PBC_VIDEO_SETUP | PBC_PLAYING | PBC_PAUSED);
      c.flags |= PBC_VIDEO_DOWN | PBC_CLOSING;
      break;
    case PBQ_TEARDOWN_AUDIO:
      c.flags &= ~PBC_AUDIO_SETUP;
      c.flags |= PBC_AUDIO_DOWN;
      break;
    case PBQ_SEND_ERROR:
      c.flags &= ~(PBC_PLAYING | PBC_PAUSED);
      c.flags |= PBC_CLOSING;
      break;
    default: break;
  }
  return 1;
}

// Changes the flags only after the whole reply was sent. When sending fails, the client keeps its
// old state and the result is 0.
int PRTSP_SendReply(int index, int channel, int sock, const char* text, int length, int timeout, PlaybackSession* s,
                    int type, int mode, int speed) {
  if (sock <= 0 || !text || length <= 0) return 0;
  if (NU_SendAll(sock, text, length, timeout) != length) {
    CAM_ERR(PB_TAG, PB_SRC, "(PRTSP_SendReply #) reply of %d bytes not sent (sock : %d)\n", length, sock);
    return 0;
  }
  PRTSP_SetStatus(s, index, channel, type, mode, speed);
  return 1;
}

// Builds and delivers the reply for the status of a request. PRTSP_MakeRTSP can replace a 200 with
// an error, so status is tested again after it.
int PRTSP_SendRTSP(PlaybackSession* s, int index, int channel, int sock, int status, int type, int mode, int speed, int,
                   EPL_Handle*) {
  if (!s || channel < 0) return 0;
  PlaybackClient& c = s->clients[channel];
  char reply[PB_REPLY_MAX];
  int length = 0;
  if (status == 200) {
    status = PRTSP_MakeRTSP(s, index, channel, type, c.transport, reply, &length, c.last_cseq, c.session_id);
  }
  if (status != 200) {
    length = PRTSP_MakeError(reply, sizeof reply, status, c.last_cseq, c.session_id);
    // Keeps the type of the failed request from moving the flags in PRTSP_SetStatus or choosing
    // the queue below.
    type = PBQ_ERROR;
    mode = speed = 0;
  }
  if (length <= 0) return 0;
  // PLAY, PAUSE and OPTIONS replies go to the send queue, and so do all others once a PLAY has
  // followed a PAUSE. Otherwise DESCRIBE, SETUP, TEARDOWN and error replies are sent directly.
  bool queued = type == PBQ_PLAY || type == PBQ_PAUSE || type == PBQ_OPTIONS ||
                ((c.flags & PBC_PLAYING) && (c.flags & PBC_PAUSED));
  if (queued) return playback_send_queue(index, channel, sock, reply, length, type, mode, speed, c.generation);
  return PRTSP_SendReply(index, channel, sock, reply, length, 2, s, type, mode, speed);
}
