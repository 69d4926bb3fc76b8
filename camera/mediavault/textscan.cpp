// Line and field scanners shared by the RTSP and HTTP code.
#include "textscan.h"

#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string_view>
#include <strings.h>

// Splits RTSP and HTTP text into lines and pulls single values out of them. The header readers
// take a bounded view of one line and walk its semicolon-separated fields with a callback that
// decides when to stop; numbers go through one range-checked reader. The description readers fill
// an RtspSection: an "m=" line must be analyzed first, since it clears the section and sets the
// payload type that later "a=rtpmap:" and "a=fmtp:" lines are matched against. No state is kept
// between calls, and text results are copied out, cut to the caller's size.
const char* rtsp_get_next_line(const char* text) {
  if (!text || !text[0] || !text[1]) return nullptr;
  if (text[0] < 'A' || text[0] > 'z') return nullptr;
  const char* p = text;
  while (*p && *p != '\r' && *p != '\n') ++p;
  while (*p == '\r' || *p == '\n') ++p;
  return *p ? p : nullptr;
}

int textscan_vscan(const char* line, const char* format, va_list args) {
  if (!line || !format) return 0;
  // Scan a copy of the one line, so a conversion never runs into the next.
  char buf[TEXTSCAN_LINE_MAX + 1];
  size_t n = 0;
  while (n < TEXTSCAN_LINE_MAX && line[n] && line[n] != '\r' && line[n] != '\n') ++n;
  std::memcpy(buf, line, n);
  buf[n] = 0;
  if (n == 0) return 0;
  int r = std::vsscanf(buf, format, args);
  // vsscanf gives a negative result when the text ends before the first conversion; callers count
  // fields, so that becomes 0.
  return r < 0 ? 0 : r;
}

int rtsp_vscan(const char* line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = textscan_vscan(line, format, ap);
  va_end(ap);
  return r;
}

// ---- header field readers ---------------------------------------------------------

namespace {

// The line (up to CR or LF), at most max characters.
std::string_view one_line(const char* line, size_t max = TEXTSCAN_LINE_MAX) {
  if (!line) return {};
  size_t n = 0;
  while (n < max && line[n] && line[n] != '\r' && line[n] != '\n') ++n;
  // The view points into the caller's text and has no terminator of its own, so C string functions
  // need a length or a copy.
  return std::string_view(line, n);
}

bool starts_nocase(std::string_view s, std::string_view p) {
  // The size test comes first so that strncasecmp never reads beyond the end of the view.
  return s.size() >= p.size() && strncasecmp(s.data(), p.data(), p.size()) == 0;
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A decimal number at the front of s (advanced past it), within [0, max].
bool read_uint(std::string_view& s, uint64_t max, uint64_t* out) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + uint64_t(s[i] - '0');
    // Testing after each digit keeps v from wrapping, whatever the number of digits: with max
    // 65535, "70000" fails at its fifth digit. On failure s has not been advanced.
    if (v > max) return false;
    ++i;
  }
  if (i == 0) return false;
  s.remove_prefix(i);
  *out = v;
  return true;
}

// Calls f(field) for every field that follows a ";"; f returns false to stop.
template <typename F>
void each_field(std::string_view line, F&& f) {
  size_t at = 0;
  while ((at = line.find(';', at)) != std::string_view::npos) {
    // Stepping past the ";" makes the next search find the following one. For "x;a;b" f gets "a"
    // and then "b"; the text before the first ";" is not passed on.
    std::string_view field = line.substr(++at);
    field = field.substr(0, field.find(';'));
    if (!f(field)) return;
  }
}

// Reads "5000-5001" as 5000 and 5001. A lone "5000" gives 5000 twice when the second port is
// optional and fails otherwise. Both outputs are written only after the whole pair has been read,
// and text behind it is ignored.
bool port_pair(std::string_view v, uint16_t* a, uint16_t* b, bool second_optional) {
  uint64_t x, y;
  if (!read_uint(v, 65535, &x)) return false;
  if (v.empty() || v.front() != '-') {
    if (!second_optional) return false;
    y = x;
  } else {
    v.remove_prefix(1);
    if (!read_uint(v, 65535, &y)) return false;
  }
  if (a) *a = uint16_t(x);
  if (b) *b = uint16_t(y);
  return true;
}

}  // namespace

int rtsp_get_transport_info(const char* line, int* transport, int tunnelled) {
  if (transport) *transport = 0;
  std::string_view l = one_line(line, 128);
  if (!starts_nocase(l, "Transport:")) return 0;
  l.remove_prefix(10);
  skip_blanks(l);
  size_t semi = l.find(';');
  // Position 0 would mean an empty first part, and without a ";" there is no second part to judge.
  if (semi == 0 || semi == std::string_view::npos) return 0;
  std::string_view first = l.substr(0, semi);
  std::string_view second = l.substr(semi + 1);
  second = second.substr(0, second.find(';'));
  if (second.empty()) return 0;
  int t;
  // TCP in the first part decides before the second is looked at: "RTP/AVP/TCP;unicast" gives 2,
  // or 3 when tunnelled, and not 1.
  if (first.find("TCP") != std::string_view::npos)
    t = tunnelled ? 3 : 2;
  else
    t = second.substr(0, 7) == "unicast" ? 1 : 4;
  if (transport) *transport = t;
  return 1;
}

int rtsp_get_port_info(const char* line, uint16_t* client_rtp, uint16_t* client_rtcp, uint16_t* server_rtp,
                       uint16_t* server_rtcp) {
  bool want_client = client_rtp || client_rtcp, want_server = server_rtp || server_rtcp;
  if (!want_client && !want_server) return 0;
  bool got_client = false, got_server = false;
  each_field(one_line(line), [&](std::string_view f) {
    // The got flags make the first readable pair count. A pair that fails to read leaves its flag
    // false, so a later field of the same name can still supply it.
    if (want_client && !got_client && f.substr(0, 12) == "client_port=")
      got_client = port_pair(f.substr(12), client_rtp, client_rtcp, false);
    else if (want_server && !got_server && f.substr(0, 12) == "server_port=")
      got_server = port_pair(f.substr(12), server_rtp, server_rtcp, false);
    // Stops the walk as soon as the pairs asked for are in; a pair nobody wants counts as done.
    return !((!want_client || got_client) && (!want_server || got_server));
  });
  return (!want_client || got_client) && (!want_server || got_server) ? 1 : 0;
}

int rtsp_get_multicast_info(const char* line, char* destination, int size, uint16_t* port, uint16_t* port2,
                            uint16_t* ttl) {
  bool dest = false, ports = false;
  each_field(one_line(line), [&](std::string_view f) {
    if (f.substr(0, 12) == "destination=" && f.size() > 12) {
      text_copy_cut(destination, size, f.substr(12));
      dest = true;
    } else if (f.substr(0, 5) == "port=") {
      // port_pair stands on the left so that it runs even when a port was already found. The last
      // readable "port=" therefore wins, and an unreadable one does not undo an earlier success.
      ports = port_pair(f.substr(5), port, port2, true) || ports;
    } else if (f.substr(0, 4) == "ttl=") {
      std::string_view v = f.substr(4);
      uint64_t t;
      if (read_uint(v, 65535, &t) && ttl) *ttl = uint16_t(t);
    }
    return true;
  });
  return dest && ports ? 1 : 0;
}

int rtsp_get_timeout(const char* line, uint32_t* timeout) {
  int found = 0;
  each_field(one_line(line), [&](std::string_view f) {
    // Senders commonly put a blank behind the semicolon, as in "Session: 12; timeout=60".
    skip_blanks(f);
    if (f.substr(0, 8) != "timeout=") return true;
    std::string_view v = f.substr(8);
    uint64_t t;
    if (read_uint(v, 0xFFFFFFFFu, &t)) {
      if (timeout) *timeout = uint32_t(t);
      found = 1;
    }
    // The first "timeout=" field ends the walk whether or not its number could be read.
    return false;
  });
  return found;
}

int rtsp_get_session_id(const char* line, char* out, int size) {
  std::string_view l = one_line(line);
  if (!starts_nocase(l, "Session:")) return 0;
  l.remove_prefix(8);
  skip_blanks(l);
  // The id ends at the ";", and blanks before that are then trimmed: "Session: 12 ;timeout=60"
  // gives "12".
  l = l.substr(0, l.find(';'));
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
  if (l.empty()) return 0;
  text_copy_cut(out, size, l);
  return 1;
}

int rtsp_get_ssrc(const char* line, uint32_t* ssrc) {
  int found = 0;
  each_field(one_line(line), [&](std::string_view f) {
    if (f.substr(0, 5) != "ssrc=") return true;
    std::string_view v = f.substr(5);
    uint64_t x = 0;
    size_t i = 0;
    // Eight hexadecimal digits fill 32 bits exactly, so any further ones are ignored. Setting bit
    // 0x20 lowers a letter: "B" becomes "b", and "b" - "a" + 10 is 11. The casts matter because
    // isxdigit and isdigit are undefined for negative char values.
    for (; i < v.size() && i < 8 && std::isxdigit(static_cast<unsigned char>(v[i])); ++i)
      x = x * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(v[i])) ? v[i] - '0' : (v[i] | 0x20) - 'a' + 10);
    if (i > 0) {
      if (ssrc) *ssrc = uint32_t(x);
      found = 1;
    }
    return false;
  });
  return found;
}

int rtsp_get_start_seq(const char* line, const char* url, uint16_t* seq) {
  if (!url || !url[0]) return 0;
  std::string_view l = one_line(line);
  size_t at = l.find(url);
  if (at == std::string_view::npos) return 0;
  int found = 0;
  // Starting at the url skips the entries before it. In "url=A;seq=1,url=B;seq=2" a search for B
  // sees only "seq=2", while one for A sees "seq=1,url=B" and stops reading at the comma.
  each_field(l.substr(at), [&](std::string_view f) {
    if (f.substr(0, 4) != "seq=") {
      std::printf("p2 : %.*s\n", int(f.size()), f.data());
      return true;
    }
    std::string_view v = f.substr(4);
    uint64_t s;
    if (read_uint(v, 65535, &s)) {
      if (seq) *seq = uint16_t(s);
      found = 1;
    }
    return false;
  });
  return found;
}

// ---- session description readers ---------------------------------------------------------

int rtsp_get_media_info(const char* line, char* media, int size, uint16_t* port, uint16_t* payload_type) {
  std::string_view l = one_line(line);
  if (l.substr(0, 2) != "m=") return 0;
  l.remove_prefix(2);
  size_t sp = l.find(' ');
  if (sp == 0 || sp == std::string_view::npos) return 0;
  std::string_view m = l.substr(0, sp);
  l.remove_prefix(sp + 1);
  uint64_t p, pt;
  // read_uint has moved l past the port, so the profile with its surrounding blanks must now be at
  // the front. "m=video 0 RTP/AVP 96" gives port 0 and payload type 96; further types on the line
  // are ignored.
  if (!read_uint(l, 65535, &p) || l.substr(0, 9) != " RTP/AVP ") return 0;
  l.remove_prefix(9);
  // The payload type is a 7-bit field in RTP packets, so 127 is its largest value.
  if (!read_uint(l, 127, &pt)) return 0;
  text_copy_cut(media, size, m);
  if (port) *port = uint16_t(p);
  if (payload_type) *payload_type = uint16_t(pt);
  return 1;
}

int analyze_media_line(const char* line, RtspDescription* d, int* section) {
  char media[16];
  uint16_t port = 0, pt = 0;
  if (!d || !rtsp_get_media_info(line, media, sizeof media, &port, &pt)) return 0;
  int s;
  if (std::strcmp(media, "video") == 0)
    s = RTSP_SECTION_VIDEO;
  else if (std::strcmp(media, "audio") == 0)
    s = RTSP_SECTION_AUDIO;
  else
    return 0;
  RtspSection& sec = d->section[s];
  // Wiping the section drops whatever an earlier "m=" line of the same kind and its attributes had
  // left there.
  std::memset(&sec, 0, sizeof sec);
  sec.present = 1;
  sec.payload_type = pt;
  sec.media_port = port;
  ++d->sections;
  if (section) *section = s;
  return 1;
}

int rtsp_get_control_path(const char* line, RtspSection* s) {
  std::string_view l = one_line(line);
  if (!s || l.substr(0, 10) != "a=control:") return 0;
  l.remove_prefix(10);
  l = l.substr(0, l.find_first_of(" \t"));
  if (l.empty()) return 0;
  text_copy_cut(s->control, sizeof s->control, l);
  return 1;
}

int rtsp_get_encoding_info(const char* line, RtspSection* s) {
  std::string_view l = one_line(line);
  if (!s || l.substr(0, 9) != "a=rtpmap:") return 0;
  l.remove_prefix(9);
  uint64_t pt;
  // The payload type must equal the one from the "m=" line, so the media line has to be analyzed
  // before its attributes.
  if (!read_uint(l, 65535, &pt) || l.empty() || l.front() != ' ' || pt != s->payload_type) return 0;
  l.remove_prefix(1);
  std::string_view name = l.substr(0, l.find_first_of("/ \t"));
  if (name.empty()) return 0;
  text_copy_cut(s->encoding, sizeof s->encoding, name);
  l.remove_prefix(name.size());
  // Cleared first so that missing parts read as 0 and not as older values. "97 L16/16000/2" gives
  // 16000 and 2, "97 L16/16000" gives 16000 and 0.
  s->clock_rate = 0;
  s->channels = 0;
  uint64_t v;
  if (!l.empty() && l.front() == '/') {
    l.remove_prefix(1);
    if (read_uint(l, 0xFFFFFFFFu, &v)) s->clock_rate = uint32_t(v);
    if (!l.empty() && l.front() == '/') {
      l.remove_prefix(1);
      if (read_uint(l, 0xFFFFFFFFu, &v)) s->channels = uint32_t(v);
    }
  }
  return 1;
}

int rtsp_get_profile_level(const char* line, RtspSection* s) {
  std::string_view l = one_line(line);
  if (!s || l.substr(0, 7) != "a=fmtp:") return 0;
  l.remove_prefix(7);
  uint64_t pt, level;
  if (!read_uint(l, 65535, &pt) || pt != s->payload_type) return 0;
  if (l.substr(0, 18) != " profile-level-id=") return 0;
  l.remove_prefix(18);
  if (!read_uint(l, 0xFFFFFFFFu, &level) || l.empty() || l.front() != ';') return 0;
  l.remove_prefix(1);
  if (!l.empty() && l.front() == ' ') l.remove_prefix(1);
  if (l.substr(0, 7) != "config=") return 0;
  l.remove_prefix(7);
  l = l.substr(0, l.find_first_of(" \t;"));
  if (l.empty()) return 0;
  // Both values are stored only after the config has been found, so a refused line leaves the
  // section as it was.
  s->profile_level_id = uint32_t(level);
  text_copy_cut(s->config, sizeof s->config, l);
  return 1;
}

int rtsp_get_frame_rate(const char* line, RtspSection* s) {
  std::string_view l = one_line(line);
  if (!s) return 0;
  float f = 0;
  char buf[64];
  text_copy_cut(buf, sizeof buf, l);
  if (std::sscanf(buf, "a=framerate: %f", &f) != 1 && std::sscanf(buf, "a=x-framerate: %f", &f) != 1) return 0;
  // Written as a negated range so that NaN is refused too; the bound also keeps the conversion to
  // int32_t defined. The fraction is dropped, so 29.97 is stored as 29.
  if (!(f >= 0 && f < 100000)) return 0;
  s->frame_rate = int32_t(f);
  return 1;
}

int analyze_attribute_line(const char* line, RtspSection* s) {
  // Sixteen characters are enough to tell the attributes apart, as the longest prefix tested has
  // 14.
  std::string_view l = one_line(line).substr(0, 16);
  if (l.substr(0, 10) == "a=control:") return rtsp_get_control_path(line, s);
  if (l.substr(0, 9) == "a=rtpmap:") return rtsp_get_encoding_info(line, s);
  if (l.substr(0, 7) == "a=fmtp:") return rtsp_get_profile_level(line, s);
  if (l.substr(0, 12) == "a=framerate:" || l.substr(0, 14) == "a=x-framerate:") return rtsp_get_frame_rate(line, s);
  return 1;
}

int RTSP_GetContent(const char* text, const char** out) {
  if (!text) return 0;
  const char* p = std::strstr(text, "\r\n\r\n");
  if (!p) return 0;
  // The result points into text and may be an empty string when nothing follows the blank line.
  if (out) *out = p + 4;
  return 1;
}
