// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Session description parsing (see sdp.h).
#include "sdp.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base64.h"

namespace {

constexpr std::size_t kMediaTypeCap = 11, kProtocolCap = 19, kTrackAddressCap = 255,
                      kSessionAddressCap = 15, kEncodingCap = 31;
// Parse reserves room for this many tracks and drops further "m=" lines, so adding a track never
// moves the earlier ones.
constexpr std::size_t kMaxTracks = 64;

std::string Cut(std::string s, std::size_t cap) {
  if (s.size() > cap) s.resize(cap);
  return s;
}

// A decimal number at p (after optional blanks); 0 when none. Saturates.
long ReadNumber(const char* p, const char** end = nullptr) {
  while (*p == ' ' || *p == '\t') ++p;
  // One leading minus is taken as a sign; a minus after the digits ends the number, so "5000-5001"
  // reads as 5000 with end at "-5001".
  bool neg = false;
  if (*p == '-') { neg = true; ++p; }
  long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // Once v has nine digits, further ones are skipped but not added. The result stays within
    // 999999999 either way and fits an int, and end still lands behind the whole number.
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  if (end) *end = p;
  return neg ? -v : v;
}

// Splits at blanks and tabs. A run of them counts as one separator, so no word in the result is
// empty and callers may read its first character.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Case-insensitive search; npos when absent.
std::size_t FindNoCase(const std::string& s, const char* what) {
  std::size_t n = std::strlen(what);
  // The size test keeps the scan from starting on a string shorter than the key; an empty key
  // counts as absent.
  if (n == 0 || s.size() < n) return std::string::npos;
  for (std::size_t i = 0; i + n <= s.size(); ++i)
    if (strncasecmp(s.c_str() + i, what, n) == 0) return i;
  return std::string::npos;
}

void ParseConnection(const std::string& line, std::string* address, std::size_t cap, int* ttl,
                     int* count) {
  std::vector<std::string> w = Words(line.substr(2));
  if (w.size() < 3) return;
  const std::string& a = w[2];
  std::size_t slash = a.find('/');
  *address = Cut(a.substr(0, slash), cap);
  if (slash != std::string::npos) {
    const char* rest;
    *ttl = static_cast<int>(ReadNumber(a.c_str() + slash + 1, &rest));
    if (*rest == '/') *count = static_cast<int>(ReadNumber(rest + 1));
  }
}

// The parameter sets of "sprop-parameter-sets=": each ends at ",", ";" or the
// end of the value; every one that decodes goes behind its own start code.
void ReadParameterSets(const std::string& value, std::size_t at, std::vector<unsigned char>* out) {
  // Each call replaces the set-up data; a value with no decodable set leaves it empty.
  out->clear();
  std::size_t i = at;
  for (;;) {
    std::size_t j = i;
    while (j < value.size() && value[j] != ',' && value[j] != ';' && value[j] != ' ') ++j;
    std::string set = value.substr(i, j - i);
    if (!set.empty()) {
      // The decoding is done in place: the n bytes are then read back from set itself, which is
      // why set is a copy of the piece and not a view of value.
      int n = Base64Decode(set.data(), static_cast<int>(set.size()));
      if (n > 0) {
        static const unsigned char kStart[4] = {0, 0, 0, 1};
        out->insert(out->end(), kStart, kStart + 4);
        out->insert(out->end(), set.data(), set.data() + n);
      }
    }
    // Only a comma leads to another set. "AAAA,BBBB;x=1" gives two sets, and the ";" ends the loop
    // before x is looked at.
    if (j >= value.size() || value[j] != ',') break;
    i = j + 1;
  }
}

// Reads hex digits up to the first other character, two to a byte: "1210" gives 0x12 0x10. Earlier
// contents of out are dropped.
void ReadHexConfig(const std::string& value, std::size_t at, std::vector<unsigned char>* out) {
  out->clear();
  int half = -1;
  for (std::size_t i = at; i < value.size(); ++i) {
    int c = static_cast<unsigned char>(value[i]);
    if (!std::isxdigit(c)) break;
    int v = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (half < 0) {
      half = v;
    } else {
      out->push_back(static_cast<unsigned char>(half << 4 | v));
      half = -1;
    }
  }
  // An odd last digit becomes the high half of a final byte, so "121" also gives 0x12 0x10.
  if (half >= 0) out->push_back(static_cast<unsigned char>(half << 4));
}

// The key includes its "=", and the number starts right behind it. A missing parameter and a value
// of 0 both return 0, so a caller that must tell them apart has to search for the key itself.
int ParamNumber(const std::string& value, const char* key) {
  std::size_t at = FindNoCase(value, key);
  if (at == std::string::npos) return 0;
  return static_cast<int>(ReadNumber(value.c_str() + at + std::strlen(key)));
}

}  // namespace

int CodecFromEncodingName(const std::string& name, int* bitsOrRate) {
  static const struct { const char* name; int codec; int bits; } kTable[] = {
      {"MP4V-ES", 0, -1}, {"H264", 1, -1}, {"JPEG", 3, -1}, {"PCMU", 4, 8000},
      {"PCMA", 5, 8000}, {"G726-16", 6, 16000}, {"G726-24", 7, 24000}, {"G726-32", 8, 32000},
      {"G726-40", 9, 40000}, {"mpeg4-generic", 10, -1}, {"vnd.onvif.metadata", 203, -1},
  };
  for (const auto& e : kTable) {
    // Encoding names are case-insensitive ("MPEG4-GENERIC" from some servers).
    if (strcasecmp(name.c_str(), e.name) == 0) {
      // Rows with -1 carry no rate, and the caller's value stays as it was.
      if (e.bits >= 0) *bitsOrRate = e.bits;
      return e.codec;
    }
  }
  // Linear PCM names carry the sample size: "L16" returns 2 with *bitsOrRate 16. This test comes
  // after the table and takes a capital L only.
  if (!name.empty() && name[0] == 'L') {
    *bitsOrRate = static_cast<int>(ReadNumber(name.c_str() + 1));
    return 2;
  }
  return -1;
}

MediaTrack* SdpDescription::GetTrack(int index) {
  if (index < 0 || index >= GetTrackCount()) return nullptr;
  return &tracks[static_cast<std::size_t>(index)];
}

// The map holds indexes, not pointers; GetTrack turns one into a pointer that is good only until
// tracks changes.
MediaTrack* SdpDescription::FindTrack(int payloadType) {
  auto it = payloadMap.find(payloadType);
  return it == payloadMap.end() ? nullptr : GetTrack(it->second);
}

// Clears the results of an earlier call but not baseUrl, which must be set beforehand because
// relative control values are joined to it. The text is read once, top to bottom: track is null up
// to the first "m=" line, and that decides whether a line belongs to the session or to the latest
// track.
void SdpDescription::Parse(const char* text) {
  session = SdpSession{};
  tracks.clear();
  // track points into this vector across loop rounds; a reallocation in push_back would leave it
  // dangling.
  tracks.reserve(kMaxTracks);
  payloadMap.clear();
  startTime = stopTime = 0;
  tool.clear();
  info.clear();
  if (!text) return;
  MediaTrack* track = nullptr;
  const char* p = text;
  while (*p) {
    const char* e = p;
    while (*e && *e != '\r' && *e != '\n') ++e;
    std::string line(p, static_cast<std::size_t>(e - p));
    p = e;
    while (*p == '\r' || *p == '\n') ++p;
    // From here on a line has at least two characters, so substr(2) cannot throw.
    if (line.size() < 2 || line[1] != '=') continue;
    switch (line[0]) {
      case 's':
        session.name = line.substr(2);
        break;
      case 't': {
        const char* rest;
        startTime = static_cast<std::uint32_t>(ReadNumber(line.c_str() + 2, &rest));
        stopTime = static_cast<std::uint32_t>(ReadNumber(rest));
        break;
      }
      case 'i':
        if (StartsWith(line, "i=current:")) info = line.substr(10);
        break;
      case 'c':
        if (track)
          ParseConnection(line, &track->connectionAddress, kTrackAddressCap, &track->ttl,
                          &track->addressCount);
        else
          ParseConnection(line, &session.connectionAddress, kSessionAddressCap, &session.ttl,
                          &session.addressCount);
        break;
      case 'm': {
        // Clearing track keeps the attributes of a dropped media line from landing on the last
        // stored track.
        if (tracks.size() >= kMaxTracks) { track = nullptr; break; }
        std::vector<std::string> w = Words(line.substr(2));
        MediaTrack t;
        // The track starts with the session values read so far; its own "c=" and "a=control:"
        // lines then override them.
        t.controlUrl = session.controlUrl;
        t.connectionAddress = session.connectionAddress;
        t.ttl = session.ttl;
        t.addressCount = session.addressCount;
        if (w.size() > 0) t.mediaType = Cut(w[0], kMediaTypeCap);
        if (w.size() > 1) {
          const char* rest;
          t.port = static_cast<int>(ReadNumber(w[1].c_str(), &rest));
          // "m=video 49170/2 RTP/AVP 96" gives port 49170 and portCount 2.
          if (*rest == '/') t.portCount = static_cast<int>(ReadNumber(rest + 1));
        }
        if (w.size() > 2) t.protocol = Cut(w[2], kProtocolCap);
        int index = static_cast<int>(tracks.size());
        for (std::size_t i = 3; i < w.size(); ++i) {
          if (!std::isdigit(static_cast<unsigned char>(w[i][0]))) continue;
          long pt = ReadNumber(w[i].c_str());
          // RTP payload types are seven bits wide.
          if (pt < 0 || pt > 127) continue;
          t.payloadTypes.push_back(static_cast<std::uint16_t>(pt));
          payloadMap.emplace(static_cast<int>(pt), index);
          // Types 0, 8 and 26 are statically assigned in the RTP audio/video profile, so a track
          // can be recognised without an rtpmap line. A later rtpmap line replaces the codec set
          // here.
          if (pt == 0 || pt == 8) {
            t.codec = pt == 0 ? kFramePcmu : kFramePcma;
            t.bitsOrRate = 16;
            t.clockRate = 8000;
          } else if (pt == 26) {
            t.codec = kFrameJpeg;
          }
        }
        tracks.push_back(std::move(t));
        track = &tracks.back();
        break;
      }
      case 'a': {
        std::string a = line.substr(2);
        if (StartsWith(a, "control:")) {
          std::string v = a.substr(8);
          if (!track) {
            // "*" stands for the whole presentation and is no address to keep.
            if (v != "*") session.controlUrl = v;
          } else if (StartsWith(v, "rtsp://") || (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0])))) {
            track->controlUrl = v;
          } else if (!v.empty() && std::isalpha(static_cast<unsigned char>(v[0]))) {
            track->controlUrl = baseUrl + "/" + v;
          } else {
            const std::string& s = session.controlUrl;
            bool endsSlash = !s.empty() && s.back() == '/';
            if (endsSlash)
              track->controlUrl = s + (!v.empty() && v[0] == '/' ? v.substr(1) : v);
            else
              track->controlUrl = s + (!v.empty() && v[0] == '/' ? v : "/" + v);
          }
        } else if (StartsWith(a, "rtpmap:")) {
          if (!track) { session.attributes.push_back(a); break; }
          // For "rtpmap:96 H264/90000" the payload number is skipped, the name is "H264" and the
          // clock rate 90000. Without a slash the rest of the line is the name and the clock rate
          // stays.
          const char* q = a.c_str() + 7;
          while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
          while (*q == ' ') ++q;
          const char* slash = std::strchr(q, '/');
          std::string name = slash ? std::string(q, static_cast<std::size_t>(slash - q)) : std::string(q);
          while (!name.empty() && name.back() == ' ') name.pop_back();
          track->encodingName = Cut(name, kEncodingCap);
          // An unknown name sets the codec to -1, even where the payload type had already given
          // one.
          track->codec = CodecFromEncodingName(track->encodingName, &track->bitsOrRate);
          if (slash) track->clockRate = static_cast<int>(ReadNumber(slash + 1));
          track->rtpmapLines.push_back(line);
        } else if (StartsWith(a, "tool:")) {
          tool = a.substr(5);
        } else if (StartsWith(a, "fmtp:") && track) {
          std::size_t at = FindNoCase(a, "sprop-parameter-sets=");
          if (at != std::string::npos) ReadParameterSets(a, at + 21, &track->config);
          // The codec comes from the "m=" or rtpmap line, so that line has to precede the fmtp
          // line for these parameters to be read.
          if (track->codec == kFrameAac || track->codec == kFrameMpeg4) {
            // "config=" but not the tail of another parameter's name
            for (std::size_t from = 0;;) {
              std::size_t c = FindNoCase(a.substr(from), "config=");
              if (c == std::string::npos) break;
              // The hit is relative to the searched tail; adding from makes it an index into a.
              // The next start, c + 7, is at most a.size(), which substr accepts.
              c += from;
              if (c == 0 || a[c - 1] == ';' || a[c - 1] == ' ') {
                ReadHexConfig(a, c + 7, &track->config);
                break;
              }
              from = c + 7;
            }
          }
          if (track->codec == kFrameAac) {
            track->sizeLength = ParamNumber(a, "sizelength=");
            track->indexLength = ParamNumber(a, "indexlength=");
            track->indexDeltaLength = ParamNumber(a, "indexdeltalength=");
            // Searched for first, because ParamNumber's 0 for a missing key would wipe the value
            // rtpmap left.
            if (FindNoCase(a, "bitrate=") != std::string::npos) track->bitsOrRate = ParamNumber(a, "bitrate=");
          }
          track->attributes.push_back(a);
        } else if (track) {
          track->attributes.push_back(a);
        } else {
          // An fmtp line ahead of the first "m=" line also ends here, since its branch needs a
          // track.
          session.attributes.push_back(a);
        }
        break;
      }
      default:
        break;
    }
  }
}

void SdpDescription::ParseTransport(MediaTrack* track, const char* value) {
  if (!track || !value) return;
  // A value without ssrc must not leave the one of an earlier SETUP; the other fields keep their
  // values when their parameter is absent.
  track->ssrc = 0;
  std::string v(value);
  std::size_t i = 0;
  // At i == v.size() one empty parameter is read, which matches no key; i then passes the end and
  // the loop stops.
  while (i <= v.size()) {
    std::size_t j = v.find(';', i);
    if (j == std::string::npos) j = v.size();
    std::string param = v.substr(i, j - i);
    while (!param.empty() && param[0] == ' ') param.erase(0, 1);
    std::size_t eq = param.find('=');
    std::string key = param.substr(0, eq);
    // val points into param and is good for this round only.
    const char* val = eq == std::string::npos ? "" : param.c_str() + eq + 1;
    if (key == "client_port") {
      // Of a pair such as "client_port=5000-5001" only the first number is kept.
      track->port = static_cast<int>(ReadNumber(val));
    } else if (key == "server_port") {
      track->serverPort = static_cast<std::uint16_t>(ReadNumber(val));
    } else if (key == "ssrc") {
      // RTSP writes the ssrc in hexadecimal, unlike the other numbers here.
      track->ssrc = static_cast<std::uint32_t>(std::strtoul(val, nullptr, 16));
    } else if (key == "port") {
      track->port = static_cast<int>(ReadNumber(val));
      track->serverPort = static_cast<std::uint16_t>(track->port);
    } else if (key == "interleaved") {
      const char* rest;
      track->interleavedChannels[0] = static_cast<int>(ReadNumber(val, &rest));
      // "interleaved=2-3" and "interleaved=2" both give channels 2 and 3.
      track->interleavedChannels[1] = *rest == '-' ? static_cast<int>(ReadNumber(rest + 1)) : track->interleavedChannels[0] + 1;
    }
    i = j + 1;
  }
}

// Needs the control addresses set by Parse. "url=trackID=1;seq=4711" finds the first track whose
// address contains "trackID=1" and stores 4711 there; tracks that no entry names keep their
// values.
void SdpDescription::ParseRtpInfo(const char* value) {
  if (!value) return;
  std::string v(value);
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t j = v.find(',', i);
    if (j == std::string::npos) j = v.size();
    std::string entry = v.substr(i, j - i);
    while (!entry.empty() && entry[0] == ' ') entry.erase(0, 1);
    if (StartsWith(entry, "url=")) {
      std::size_t semi = entry.find(';');
      std::string url = entry.substr(4, semi == std::string::npos ? std::string::npos : semi - 4);
      MediaTrack* hit = nullptr;
      for (auto& t : tracks) {
        // An empty url is ruled out because find would report it in every address.
        if (!url.empty() && (t.controlUrl == url || t.controlUrl.find(url) != std::string::npos)) {
          hit = &t;
          break;
        }
      }
      // The search starts at the semicolon, so a "seq=" inside the url is not taken for the
      // parameter.
      std::size_t seq = semi == std::string::npos ? std::string::npos : entry.find("seq=", semi);
      if (hit && seq != std::string::npos) {
        hit->rtpInfoSeq = static_cast<std::uint16_t>(ReadNumber(entry.c_str() + seq + 4));
        // 0 is a valid sequence number, so a flag tells whether one was given.
        hit->rtpInfoSeqSeen = 1;
      }
    }
    i = j + 1;
  }
}
