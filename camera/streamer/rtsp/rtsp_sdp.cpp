// Session description of a live session (the DESCRIBE body) and the Base64
// helpers of the server.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kandor.h"
#include "rtsp_internal.h"

namespace {

// rtsp_build_sdp gathers the settings snapshot and the session's streams into an SdpText, and for
// H.264 streams parameter_set_texts supplies the Base64 parameter sets. Text is appended without
// checking each step, since SdpText remembers an overflow and the result is tested once at the
// end. The caller's string and the session's copy are written only on success. The stream list is
// walked under the server's session_lock, which is released before the final store takes it again.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Consecutive DESCRIBEs that found no video stream.
std::atomic<int> g_describeNoVideo{0};

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends formatted text; false when it would not fit the buffer.
struct SdpText {
  char buf[RTSP_SDP_BUFFER];
  size_t len = 0;
  bool ok = true;
  __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
    if (!ok) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + len, sizeof(buf) - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so a value equal to the remaining room already means
    // the text was cut. len then stays at the last complete piece and later calls do nothing.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buf) - len) {
      ok = false;
      return;
    }
    len += static_cast<size_t>(n);
  }
};

// SPS and PPS texts from a parameter-set buffer (units each after 00 00 00 01):
// the last SPS and the first PPS. -1 for a buffer below 5 bytes.
int parameter_set_texts(const std::vector<uint8_t>& cfg, std::string* sps, std::string* pps) {
  sps->clear();
  pps->clear();
  if (cfg.size() < 5) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Input length of NAL buffer is very less\n");
    return -1;
  }
  // Only the four-byte start code counts; the length test comes first so that the reads stay
  // inside the buffer.
  auto is_start = [&](size_t i) {
    return i + 4 <= cfg.size() && cfg[i] == 0 && cfg[i + 1] == 0 && cfg[i + 2] == 0 && cfg[i + 3] == 1;
  };
  // A buffer that does not begin with a start code is no error: both texts stay empty and the
  // result is 0.
  if (!is_start(0)) return 0;
  size_t i = 0;
  while (i < cfg.size() && is_start(i)) {
    size_t begin = i + 4;
    size_t end = begin;
    while (end < cfg.size() && !is_start(end)) ++end;
    if (end > begin) {
      // The low five bits hold the H.264 unit type: 0x67 gives 7 (SPS) and 0x68 gives 8 (PPS).
      int type = cfg[begin] & 0x1f;
      std::string* target = type == 7 ? sps : (type == 8 ? pps : nullptr);
      if (target) {
        // Room for four characters per three bytes, plus slack for padding and the terminator: 10
        // bytes get 21, and the encoder needs 17.
        std::vector<char> out((end - begin) * 4 / 3 + 8);
        int n = rtsp_base64_encode(cfg.data() + begin, static_cast<int>(end - begin), out.data(),
                                   static_cast<int>(out.size()));
        if (n > 0) target->assign(out.data(), static_cast<size_t>(n));
        // The scan ends at the first PPS, so an SPS behind it is not picked up.
        if (type == 8) break;
      }
    }
    i = end;
  }
  return 0;
}

}  // namespace

int rtsp_base64_encode(const uint8_t* in, int length, char* out, int room) {
  // Every started group of three bytes takes four characters, plus the terminator: 4 bytes need 9.
  // The return value leaves the terminator out.
  int need = (length + 2) / 3 * 4 + 1;
  if ((!in && length > 0) || !out || length < 0 || room < need) return -1;
  int o = 0;
  for (int i = 0; i < length; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (i + 1 < length) v |= uint32_t(in[i + 1]) << 8;
    if (i + 2 < length) v |= in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    // Missing input bytes are shown as padding: the single byte 0x4D becomes "TQ==".
    out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < length ? kAlphabet[v & 63] : '=';
  }
  out[o] = 0;
  return o;
}

// Decodes in place, which works because four characters read yield at most three bytes written.
// The result is a byte count and no terminator is added. On -1 the start of the text may already
// be overwritten.
int rtsp_base64_decode(char* text) {
  if (!text) return -1;
  size_t n = std::strlen(text);
  size_t in = 0;
  int out = 0;
  while (in < n) {
    int v[4] = {0, 0, 0, 0};
    int have = 0, pad = 0;
    for (int k = 0; k < 4 && in < n; ++k, ++in) {
      char c = text[in];
      if (c == '=') {
        ++pad;
        continue;
      }
      if (pad) return -1;  // data after padding
      int x = b64_value(c);
      if (x < 0) return -1;
      v[k] = x;
      ++have;
    }
    // One character carries only 6 bits, too few for a byte, so such a group is an error, as is
    // one of padding alone.
    if (have < 2) return have == 0 && pad == 0 ? out : -1;
    uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    text[out++] = static_cast<char>(w >> 16);
    if (have >= 3) text[out++] = static_cast<char>((w >> 8) & 0xff);
    if (have >= 4) text[out++] = static_cast<char>(w & 0xff);
    // Two characters give one byte and three give two, with or without padding: "TQ==" and "TQ"
    // both decode to 0x4D. Nothing may follow such a group.
    if (have < 4) {
      if (in < n) return -1;  // a short group ends the text
      break;
    }
  }
  return out;
}

int rtsp_build_sdp(RtspConnection* conn, const std::string& url, std::string* sdp) {
  RtspServerSession* s = conn->session.load();
  if (!s) return -1;
  RtspSettings st;
  rtsp_settings(&st);
  char mac[32] = {};
  GetMacAddr(mac);
  bool back_channel = url.find("stream999") != std::string::npos;
  int idx = rtsp_session_index(s->name);
  // Without a usable group the session is described as one without multicast.
  bool multicast = !back_channel && (st.mcast_enable[idx] != 0 || conn->multicast) &&
                   rtsp_mcast_group_usable(st.mcast_ip[idx], st.mcast_port[idx]);
  const char* group = multicast ? st.mcast_ip[idx] : "0.0.0.0";
  unsigned mport = multicast ? st.mcast_port[idx] : 0;
  char ttl[16] = "";
  // IPv4 multicast addresses in SDP carry their TTL after a slash, so a TTL of 16 is appended as
  // "/16".
  if (multicast) std::snprintf(ttl, sizeof(ttl), "/%u", st.mcast_ttl[idx]);

  SdpText t;
  t.add(
      "v=0 \r\no=- 1 1 IN IP4 %s\r\ns=Session streamed by %s \r\nb=AS:300000 \r\nt=0 0 \r\na=tool: %s\r\n"
      "a=type:broadcast \r\na=control:*\r\na=range:npt=0-\r\na=q-model:%s\r\na=q-mac:%s\r\na=q-buyer:%s\r\n",
      "0.0.0.0", st.net_name, RTSP_SDP_TOOL, RTSP_SDP_MODEL, mac, RTSP_SDP_BUYER);

  bool video = false;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(s->server->session_lock);
    for (RtspServerStream* x = s->streams; x; x = x->next) {
      if (x->media_kind != RTSP_MEDIA_VIDEO) continue;
      video = true;
      t.add("m=video %u RTP/AVP %d\r\nc=IN IP4 %s%s\r\na=rtpmap:%d %s/%d\r\n", mport, x->payload_type, group, ttl,
            x->payload_type, x->encoding, x->clock_rate);
      if (x->codec == RTSP_CODEC_H264) {
        std::string sps, pps;
        if (parameter_set_texts(x->config, &sps, &pps) != 0) {
          RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot generate SPS and PPS header strings\n");
          failed = true;
          break;
        }
        // The comma separates two parameter sets, so it is written only when both are present.
        char sep = (!sps.empty() && !pps.empty()) ? ',' : ' ';
        t.add("a=fmtp:%d packetization-mode=1;profile-level-id=42001e;sprop-parameter-sets=%s%c%s;\r\n",
              x->payload_type, sps.c_str(), sep, pps.c_str());
      }
      t.add("a=control:%s/video\r\n", url.c_str());
    }
    // A back channel request lists the audio streams even when audio is switched off in the
    // settings.
    if (!failed && (st.audio_en || back_channel)) {
      for (RtspServerStream* x = s->streams; x; x = x->next) {
        if (x->media_kind != RTSP_MEDIA_AUDIO) continue;
        // Media ports lie two apart, which leaves the odd port between them for RTCP: with 5000
        // for video, audio gets 5002 and metadata 5004.
        t.add("m=audio %u RTP/AVP %d\r\nc=IN IP4 %s%s\r\n", multicast ? mport + 2 : 0, x->payload_type, group, ttl);
        t.add("a=rtpmap:%d %s/%d/%d\r\n", x->payload_type, x->encoding, x->clock_rate, x->channels);
        t.add("a=control:%s/audio\r\n", url.c_str());
      }
    }
  }
  if (failed) return -1;
  if (!back_channel)
    t.add("m=%s %u RTP/AVP %d\r\na=sendonly\r\na=control:%s/application\r\na=rtpmap:%d vnd.onvif.metadata/90000",
          "application", multicast ? mport + 4 : 0, 98, url.c_str(), 98);
  // This also ends the metadata section's last line, which is written without its own line break.
  t.add("\r\n");
  if (!t.ok) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Session description does not fit %d bytes\n", RTSP_SDP_BUFFER);
    return -1;
  }
  if (!video && !back_channel) {
    // Answered and logged; a client's requests never end the daemon.
    if (g_describeNoVideo.fetch_add(1) + 1 >= 16) {
      g_describeNoVideo.store(0);
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "not found video session \n");
    }
    return -1;
  }
  g_describeNoVideo.store(0);
  sdp->assign(t.buf, t.len);
  std::lock_guard<std::mutex> lock(s->server->session_lock);
  s->sdp = *sdp;  // the session keeps the last description
  return 0;
}
