// Session description of the RTSP client: the lines kept as fields, one
// stream per m= line, and what the receive side and the RTP reader need of
// each stream.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "rtsp_client_internal.h"

namespace {

// Turns the SDP text in c->sdp into a session field list and a linked list of streams, and answers
// queries on them. ParseReceivedSDP stores each line it handles as a field; from the first m= line
// on, media_line also interprets it into the stream's SdpStreamInfo. An rtpmap line sets the codec
// that a later fmtp line needs in order to pick ExtractSPSPPS or ExtractAACConfig. A failed parse
// frees the streams and fields, while some malformed attributes merely end it early with what was
// gathered. The query functions read these lists and require a connected client.
constexpr const char* kFn = "ParseReceivedSDP";
// More m= lines than any camera or server would describe.
constexpr int kMaxStreams = 16;

char* dup_view(std::string_view v) {
  auto* p = static_cast<char*>(std::malloc(v.size() + 1));
  if (!p) return nullptr;
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(p, v.data(), v.size());
  p[v.size()] = 0;
  return p;
}

// Decimal number at the start of v (spaces skipped); false when there are no
// digits or it does not fit 31 bits.
bool read_number(std::string_view v, long* out) {
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  bool neg = false;
  // One sign is accepted, and v[i++] steps over it while comparing.
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  size_t start = i;
  long n = 0;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) {
    n = n * 10 + (v[i] - '0');
    // Tested after each digit, so a long run of digits stops early. Text behind the number is
    // ignored: "8000/2" reads as 8000. On failure out is left alone.
    if (n > 0x7fffffffL) return false;
    ++i;
  }
  if (i == start) return false;
  *out = neg ? -n : n;
  return true;
}

// Value of a parameter of an fmtp text ("96 a=1;b=2"): found by name in any
// position; empty view and false when absent.
bool fmtp_param(std::string_view fmtp, std::string_view name, std::string_view* value) {
  bool first = true;
  while (!fmtp.empty()) {
    size_t semi = fmtp.find(';');
    std::string_view item = fmtp.substr(0, semi);
    // When no semicolon is left, the item is the whole remainder, and the emptied view ends the
    // loop after it.
    fmtp = semi == std::string_view::npos ? std::string_view() : fmtp.substr(semi + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    if (first) {
      // The payload type comes before the first parameter.
      first = false;
      size_t k = 0;
      while (k < item.size() && std::isdigit(static_cast<unsigned char>(item[k]))) ++k;
      // Digits are dropped only when a space follows: "96 config=1190" becomes "config=1190",
      // while text without a payload type stays as it is.
      if (k > 0 && k < item.size() && item[k] == ' ') {
        item.remove_prefix(k);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      }
    }
    // Splits at the first equals sign, so the padding at the end of a base64 value remains part of
    // the value.
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = item.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    // Equal length is required, so a name that merely begins with the wanted one does not match.
    // The view returned points into the fmtp text and lives as long as that does.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      std::string_view v = item.substr(eq + 1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
      *value = v;
      return true;
    }
  }
  *value = {};
  return false;
}

// Gives the 6-bit value of a base64 character, or -1 for anything else, padding included; the
// callers skip those.
int b64_value(unsigned char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

// Bytes that a base64 text decodes to.
size_t b64_size(std::string_view v) {
  size_t n = 0;
  for (char ch : v)
    if (b64_value(static_cast<unsigned char>(ch)) >= 0) ++n;
  // Each character carries 6 bits and unfinished bytes do not count: 6 characters are 36 bits, so
  // 4 bytes.
  return n * 6 / 8;
}

int decode_set(std::string_view text, uint8_t* out, int32_t* length) {
  // Checked before decoding, because Base64Decode stops quietly at its limit and would leave a
  // shortened set. The copy below supplies the terminator that a view lacks.
  if (b64_size(text) > static_cast<size_t>(RTSPC_MAX_PARAMETER_SET)) return -1;
  std::string z(text);
  *length = Base64Decode(out, RTSPC_MAX_PARAMETER_SET, z.c_str());
  return 0;
}

// Returns the client to having no description, both before a parse and after a failed one.
// Pointers obtained earlier from RTSPClientGetSDPInfo are dead afterwards.
void unlink_and_free_streams(RtspClient* c) {
  RtspClientStream* s = c->streams;
  while (s) {
    RtspClientStream* n = s->next;
    rtspc_stream_free(s);
    s = n;
  }
  c->streams = nullptr;
  c->stream_count = 0;
  rtspc_free_fields(c->session_fields);
  c->session_fields = nullptr;
}

// Appends a field to a list; false on allocation failure.
bool add_field(SDPField** list, SDPField** tail, char name, std::string_view value) {
  // Zeroed, so next is already null. The tail pointer keeps the fields in the order of the SDP
  // without walking the list.
  auto* f = static_cast<SDPField*>(std::calloc(1, sizeof(SDPField)));
  if (!f) {
    CLIENT_EXIT(kFn, "Memory Allocation Failed for SDPField Structure");
    return false;
  }
  f->name = name;
  f->value = dup_view(value);
  if (!f->value) {
    CLIENT_EXIT(kFn, "Memory Allocation Failed for SDPField's Value");
    std::free(f);
    return false;
  }
  if (*tail)
    (*tail)->next = f;
  else
    *list = f;
  *tail = f;
  return true;
}

// Result of one media-level line: 0 go on, 1 end parsing with success, <0 fail.
int media_line(RtspClient* c, RtspClientStream* s, char name, std::string_view value) {
  SdpStreamInfo& in = s->info;
  if (name == 'm') {
    // 0 stands for audio, and any other media counts as 1.
    in.media_kind = value.find("audio") != std::string_view::npos ? 0 : 1;
    return 0;
  }
  if (name == 'a' && value.find("rtpmap") != std::string_view::npos) {
    size_t colon = value.find(':');
    // A missing separator is passed on as npos, so the single test on slash covers all three. In
    // "rtpmap:97 mpeg4-generic/16000/1" they are at 6, 9 and 23, giving type 97, the name, clock
    // 16000 and 1 channel.
    size_t space = colon == std::string_view::npos ? colon : value.find(' ', colon + 1);
    size_t slash = space == std::string_view::npos ? space : value.find('/', space + 1);
    if (slash == std::string_view::npos) {
      CLIENT_EXIT(kFn, "Invalid rtpmap value in SDP");
      return 1;
    }
    long pt = 0;
    std::string_view pt_text = value.substr(colon + 1, space - colon - 1);
    if (!read_number(pt_text, &pt) || pt < 0 || pt > 127) {
      CLIENT_EXIT(kFn, "Problem in converting Ascii to Integer value");
      return RTSPC_ERR_NUMBER;
    }
    std::string_view enc = value.substr(space + 1, slash - space - 1);
    if (enc.empty() || enc.size() > static_cast<size_t>(RTSPC_MAX_ENCODING)) {
      CLIENT_EXIT(kFn, "Problem in copying Encoding Name");
      return RTSPC_ERR_NUMBER;
    }
    std::string_view rest = value.substr(slash + 1);
    long clock = 0;
    if (!read_number(rest, &clock) || clock <= 0) {
      CLIENT_EXIT(kFn, "Problem in converting Ascii to Integer value");
      return RTSPC_ERR_NUMBER;
    }
    long channels = 0;
    size_t slash2 = rest.find('/');
    // A channel count is read only for audio; without one, channels stays 0.
    if (in.media_kind == 0 && slash2 != std::string_view::npos) {
      if (!read_number(rest.substr(slash2 + 1), &channels) || channels <= 0) {
        CLIENT_EXIT(kFn, "Problem in converting Ascii to Integer value");
        return RTSPC_ERR_NUMBER;
      }
    }
    // The stream is written only from here on, after all parts have passed, so a bad line leaves
    // the earlier values untouched.
    in.payload_type = static_cast<int32_t>(pt);
    std::memcpy(in.encoding_name, enc.data(), enc.size());
    in.encoding_name[enc.size()] = 0;
    in.clock_rate = static_cast<int32_t>(clock);
    in.channels = static_cast<int32_t>(channels);
    in.codec_type = rtspc_codec_type(in.encoding_name);
    return 0;
  }
  if (name == 'a' && value.find("fmtp") != std::string_view::npos) {
    size_t colon = value.find(':');
    if (colon == std::string_view::npos) return 0;
    std::string_view text = value.substr(colon + 1);
    char* copy = dup_view(text);
    if (!copy) {
      CLIENT_EXIT(kFn, "Memory Allocation Failed");
      return RTSPC_ERR_MEMORY;
    }
    // A repeated fmtp line replaces the earlier one; the new copy is made first, so a failed
    // allocation keeps the old text.
    std::free(in.fmtp);
    in.fmtp = copy;
    in.fmtp_length = static_cast<int32_t>(text.size());
    // codec_type comes from the rtpmap line, so the parameters are extracted only if that line
    // came before this one.
    if (in.codec_type == RTSPC_CODEC_H264 && ExtractSPSPPS(s) != 0) {
      CLIENT_EXIT(kFn, "Unable to extract SPS and PPS from SDP");
      return -1;
    }
    if (in.codec_type == RTSPC_CODEC_AAC && ExtractAACConfig(s) != 0) {
      CLIENT_EXIT(kFn, "Unable to extract AAC Config from SDP");
      return -1;
    }
    return 0;
  }
  if (name == 'a' && value.find("framerate") != std::string_view::npos) {
    size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
      CLIENT_EXIT(kFn, "Invalid SDP framerate");
      return 1;
    }
    std::string text(value.substr(colon + 1));
    // strtod also returns 0 for text that is no number, so a rate of "0.0" has to be recognised
    // before the conversion.
    if (text == "0.0") {
      in.frame_rate = 0;
      return 0;
    }
    double rate = std::strtod(text.c_str(), nullptr);
    if (rate == 0.0) {
      CLIENT_EXIT(kFn, "Invalid SDP framerate");
      return 1;
    }
    in.frame_rate = rate;
    return 0;
  }
  if (name == 'a' && value.find("control") != std::string_view::npos) {
    size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
      CLIENT_EXIT(kFn, "Invalid streamURL field");
      return 1;
    }
    std::string_view url = value.substr(colon + 1);
    if (url.size() > static_cast<size_t>(RTSPC_MAX_CONTROL)) {
      CLIENT_EXIT(kFn, "Too long stream URI received from Server");
      return -1;
    }
    // A control value equal to the session name is stored as empty, which makes
    // GenerateRequestMessage use its "/audio" suffix.
    if (url == c->session_name) url = {};
    if (!url.empty()) std::memcpy(s->control_url, url.data(), url.size());
    s->control_url[url.size()] = 0;
    return 0;
  }
  if (name == 'b') {
    // Only the application-specific maximum is kept; other modifiers and
    // zero values (used to switch RTCP off) are legal and ignored.
    size_t colon = value.find(':');
    long bw = 0;
    if (colon != std::string_view::npos && value.substr(0, colon) == "AS" &&
        read_number(value.substr(colon + 1), &bw) && bw > 0)
      in.bandwidth = static_cast<int32_t>(bw);
    return 0;
  }
  return 0;
}

}  // namespace

// Maps an encoding name to a codec constant, ignoring case. The names must match in full except
// for G726, which may stand anywhere, as in "AAL2-G726-32".
int rtspc_codec_type(const char* e) {
  if (strcasecmp(e, "H264") == 0) return RTSPC_CODEC_H264;
  if (strcasecmp(e, "MP4V-ES") == 0) return RTSPC_CODEC_MP4V;
  if (strcasecmp(e, "JPEG") == 0) return RTSPC_CODEC_JPEG;
  if (strcasecmp(e, "PCMA") == 0) return RTSPC_CODEC_PCMA;
  if (strcasecmp(e, "PCMU") == 0) return RTSPC_CODEC_PCMU;
  if (strcasecmp(e, "mpeg4-generic") == 0) return RTSPC_CODEC_AAC;
  for (const char* p = e; *p; ++p)
    if (strncasecmp(p, "G726", 4) == 0) return RTSPC_CODEC_G726;
  return RTSPC_CODEC_NONE;
}

void rtspc_free_fields(SDPField* f) {
  while (f) {
    SDPField* n = f->next;
    std::free(f->value);
    std::free(f);
    f = n;
  }
}

// Builds a stream step by step and records each finished lock in an _ok flag, so that
// rtspc_stream_free can undo a partial construction. The caller links the result into c->streams.
RtspClientStream* rtspc_stream_new(RtspClient* owner, int* err) {
  auto* s = new (std::nothrow) RtspClientStream;
  if (!s) {
    *err = RTSPC_ERR_MEMORY;
    return nullptr;
  }
  s->owner = owner;
  if (ClientMutexInit(&s->queue_lock) != 0) {
    CLIENT_EXIT(kFn, "Can not create mutex to lock RTP Data List.");
    *err = RTSPC_ERR_LOCK_CREATE;
    // Nothing but the object itself exists yet, so a plain delete is enough; the later failures go
    // through rtspc_stream_free.
    delete s;
    return nullptr;
  }
  s->queue_lock_ok = true;
  if (ClientMutexInit(&s->wait_lock) != 0) {
    CLIENT_EXIT(kFn, "Can not create mutex to lock condition variable.");
    *err = RTSPC_ERR_LOCK_CREATE;
    rtspc_stream_free(s);
    return nullptr;
  }
  s->wait_lock_ok = true;
  if (ClientCondInit(&s->wait_cond) != 0) {
    *err = -1;
    rtspc_stream_free(s);
    return nullptr;
  }
  s->wait_cond_ok = true;
  return s;
}

// Releases everything the stream holds, including one that rtspc_stream_new left half built. It
// does not unlink the stream, so the caller must drop its own pointers.
void rtspc_stream_free(RtspClientStream* s) {
  if (!s) return;
  // A stream set up and never played still holds its UDP socket.
  int fd = s->udp_sock.exchange(-1);
  if (fd >= 0) close(fd);
  rtspc_free_fields(s->fields);
  // Has to come before the queue lock is destroyed below, and is skipped if that lock was never
  // made.
  if (s->queue_lock_ok) rtpc_queue_clear(s);
  std::free(s->info.fmtp);
  if (s->queue_lock_ok) ClientMutexDestroy(&s->queue_lock);
  if (s->wait_lock_ok) ClientMutexDestroy(&s->wait_lock);
  if (s->wait_cond_ok) ClientCondDestroy(&s->wait_cond);
  std::free(s->ring);
  delete s;
}

// Rebuilds the streams from c->sdp in two passes, first cutting the text into lines and then
// handling them in order. The old streams go first, even if the new text turns out to be bad.
int ParseReceivedSDP(RtspClient* c) {
  unlink_and_free_streams(c);
  if (!c->sdp) return -1;
  std::string_view text(c->sdp, static_cast<size_t>(c->sdp_length));
  // The views point into c->sdp, so that text must stay unchanged until the loop is done.
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    // Empty lines are dropped, among them the one between \r and \n, so reading line[0] later is
    // always valid.
    if (j > i) lines.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  if (lines.empty() || lines[0][0] != 'v') {
    CLIENT_EXIT(kFn, "Invalid SDP received");
    return -1;
  }
  SDPField* session_tail = nullptr;
  RtspClientStream* stream = nullptr;
  RtspClientStream* stream_tail = nullptr;
  SDPField* field_tail = nullptr;
  int rc = 0;
  for (std::string_view line : lines) {
    char name = line[0];
    // Skips the letter and the equals sign; a line of one or two characters has an empty value.
    std::string_view value = line.size() > 2 ? line.substr(2) : std::string_view();
    if (name == 'm') {
      if (c->stream_count >= kMaxStreams) {
        CLIENT_EXIT(kFn, "More than %d media streams in SDP", kMaxStreams);
        rc = -1;
        break;
      }
      int err = 0;
      RtspClientStream* s = rtspc_stream_new(c, &err);
      if (!s) {
        rc = err ? err : RTSPC_ERR_MEMORY;
        break;
      }
      // Linked before its lines are parsed, so a failure further on frees this stream together
      // with the others.
      if (stream_tail)
        stream_tail->next = s;
      else
        c->streams = s;
      stream_tail = stream = s;
      c->stream_count += 1;
      // The new stream starts a field list of its own, beginning with this m= line.
      field_tail = nullptr;
    }
    // Until the first m= line, fields belong to the session.
    if (!stream) {
      if (!add_field(&c->session_fields, &session_tail, name, value)) {
        rc = RTSPC_ERR_MEMORY;
        break;
      }
      if ((name == 'c' || name == 'o') && value.find("IP4") == std::string_view::npos) {
        CLIENT_EXIT(kFn, "Network Type not supported");
        rc = -1;
        break;
      }
      if (name == 't') {
        size_t sp = value.find(' ');
        long stop = 0;
        // The second number is the stop time. "0 0" passes, as does text that is not a number;
        // only a negative stop is refused.
        if (sp != std::string_view::npos && read_number(value.substr(sp + 1), &stop) && stop < 0) {
          CLIENT_EXIT(kFn, "Invalid Session Time found in SDP");
          rc = -1;
          break;
        }
      }
      continue;
    }
    if (!add_field(&stream->fields, &field_tail, name, value)) {
      rc = RTSPC_ERR_MEMORY;
      break;
    }
    int r = media_line(c, stream, name, value);
    // Parsing stops here with success: the streams and fields gathered so far are kept and the
    // remaining lines are not looked at.
    if (r == 1) return 0;
    if (r < 0) {
      rc = r;
      break;
    }
  }
  if (rc != 0) unlink_and_free_streams(c);
  return rc;
}

// Decodes the first two comma-separated entries of sprop-parameter-sets, the first as SPS and the
// second as PPS. Without the parameter or a comma it succeeds with both lengths at 0, so callers
// must check the lengths.
int ExtractSPSPPS(RtspClientStream* s) {
  SdpStreamInfo& in = s->info;
  in.sps_length = in.pps_length = 0;
  std::string_view sets;
  size_t comma = std::string_view::npos;
  if (in.fmtp && fmtp_param(in.fmtp, "sprop-parameter-sets", &sets)) comma = sets.find(',');
  if (comma == std::string_view::npos) {
    ClientLogInfo("sprop-parameter-sets= not found in SDP\n");
    return 0;
  }
  std::string_view sps = sets.substr(0, comma);
  std::string_view pps = sets.substr(comma + 1);
  size_t comma2 = pps.find(',');
  // Further sets are ignored: from "A,B,C" the PPS is "B".
  if (comma2 != std::string_view::npos) pps = pps.substr(0, comma2);
  if (decode_set(sps, in.sps, &in.sps_length) != 0 || decode_set(pps, in.pps, &in.pps_length) != 0) {
    CLIENT_EXIT("ExtractSPSPPS", "Parameter set longer than %d bytes", RTSPC_MAX_PARAMETER_SET);
    // Clears both, because the first set may already have been decoded when the second one fails.
    in.sps_length = in.pps_length = 0;
    return -1;
  }
  return 0;
}

// Keeps the config parameter as the characters found in the SDP, not as decoded bytes: "1190" is
// stored with length 4. A missing parameter is no error and leaves the length at 0.
int ExtractAACConfig(RtspClientStream* s) {
  SdpStreamInfo& in = s->info;
  std::memset(in.aac_config, 0, sizeof(in.aac_config));
  in.aac_config_length = 0;
  std::string_view config;
  if (!in.fmtp || !fmtp_param(in.fmtp, "config", &config) || config.empty()) {
    ClientLogInfo("config= not found in SDP\n");
    return 0;
  }
  // Equality is refused too, which leaves at least one of the zero bytes set above as terminator.
  if (config.size() >= static_cast<size_t>(RTSPC_MAX_AAC_CONFIG)) {
    CLIENT_EXIT("ExtractAACConfig", "AAC config longer than %d characters", RTSPC_MAX_AAC_CONFIG - 1);
    return -1;
  }
  std::memcpy(in.aac_config, config.data(), config.size());
  in.aac_config_length = static_cast<int32_t>(config.size());
  return 0;
}

// Writes at most limit bytes and returns how many. Characters outside the alphabet are skipped,
// and leftover bits that do not fill a byte are dropped.
int Base64Decode(uint8_t* out, int limit, const char* text) {
  if (!out || !text || limit <= 0) return 0;
  int written = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (const char* p = text; *p; ++p) {
    int v = b64_value(static_cast<unsigned char>(*p));
    if (v < 0) continue;
    // Six bits are added per character and a byte leaves once eight are there. For "TWFu" the
    // values 19 and 22 make 1238; shifted right by 4 that is 77, the letter M, and 4 bits wait for
    // the next character. Older bits pushed out of the top have already been written.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (written >= limit) return written;
      out[written++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  return written;
}

const SdpStreamInfo* RTSPClientGetSDPInfo(RTSPClientHandle h, int stream) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c) {
    CLIENT_EXIT("RTSPClientGetSDPInfo", "%s", h <= 0 ? "Invalid input argument" : "Invalid client handle");
    return nullptr;
  }
  if (!c->connected.load()) {
    CLIENT_EXIT("RTSPClientGetSDPInfo", "Client is created but is not connected to server");
    return nullptr;
  }
  // Streams are numbered from 1 here, unlike the stream_index of GenerateRequestMessage.
  RtspClientStream* s = stream >= 1 && stream <= c->stream_count ? rtspc_stream(c, stream) : nullptr;
  if (!s) {
    CLIENT_EXIT("RTSPClientGetSDPInfo", "Invalid Stream Number");
    return nullptr;
  }
  // This points into the live stream and is no copy, so it must not be used once the streams are
  // freed or parsed again.
  return &s->info;
}

// Finds the first matching field of the session (stream 0) or of one stream and copies its value.
// If *size is too small it is set to the size needed, so a caller can ask first with 0 and then
// call again with a fitting buffer.
int RTSPClientGetSDPFieldInfo(RTSPClientHandle h, int stream, const char* name, char* value, int* size) {
  RtspClient* c = ValidateClientHandle(h);
  if (!c || !name || !*name || !size) {
    CLIENT_EXIT("RTSPClientGetSDPFieldInfo", "Invalid input argument");
    return RTSPC_ERR_ARGUMENT;
  }
  if (!c->connected.load()) {
    CLIENT_EXIT("RTSPClientGetSDPFieldInfo", "Client is created but is not connected to server");
    return RTSPC_ERR_NOT_CONNECTED;
  }
  SDPField* list = nullptr;
  if (stream == 0) {
    list = c->session_fields;
  } else {
    RtspClientStream* s = stream >= 1 && stream <= c->stream_count ? rtspc_stream(c, stream) : nullptr;
    if (!s) {
      CLIENT_EXIT("RTSPClientGetSDPFieldInfo", "Invalid Stream Number");
      return RTSPC_ERR_ARGUMENT;
    }
    list = s->fields;
  }
  const char* eq = std::strchr(name, '=');
  for (SDPField* f = list; f; f = f->next) {
    // "a=control" matches the first a field whose value contains "control" anywhere; a bare "m"
    // matches by letter alone, and a longer name without an equals sign matches nothing.
    bool match = eq ? (f->name == name[0] && std::strstr(f->value, eq + 1)) : (f->name == name[0] && !name[1]);
    if (!match) continue;
    // Counts the terminator, so the value "IN IP4" needs 7.
    int need = static_cast<int>(std::strlen(f->value)) + 1;
    if (*size < need) {
      *size = need;
      CLIENT_EXIT("RTSPClientGetSDPFieldInfo", "Small Buffer received from Application for SDP");
      return RTSPC_ERR_SMALL_BUFFER;
    }
    if (value) std::memcpy(value, f->value, static_cast<size_t>(need));
    *size = need;
    return 0;
  }
  return -1;
}
