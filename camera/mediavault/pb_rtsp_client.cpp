// The client side of RTSP offered by the library: connect, send, read a
// reply, and read DESCRIBE, SETUP and PLAY replies into a description.
#include <cstring>
#include <strings.h>

#include "http_util.h"
#include "sarvo.h"
#include "textscan.h"

namespace {

// Gives a client the steps of an RTSP exchange: send a request, take the reply off the socket, and
// pull the needed values out of its text. RTSP_Recv stops at the blank line, RTSP_GetContentLength
// finds the body size, and RTSP_RecvDescribe reads that body for RTSP_GetDescribe. The
// RtspDescription filled there goes on into RTSP_GetSetup and RTSP_GetPlay, which add to it and
// use its control fields.
constexpr int kTimeout = 5;

// Calls f(line) for every line of text (lines end in any run of CR and LF).
template <typename F>
void each_line(const char* text, F&& f) {
  for (const char* l = text; l && *l; l = rtsp_get_next_line(l)) {
    // A false from f ends the walk early.
    if (!f(l)) return;
  }
}

bool starts(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

}  // namespace

int RTSP_Connect(const char* host, int port, int, int extra) { return NU_Connect(host, port, kTimeout, extra); }

int RTSP_Close(int sock) { return NU_Disconnect(sock); }

// With encode the base64 text replaces the request in the caller's own buffer, which needs room
// for the longer form and its terminator: 300 bytes become 400 characters.
int RTSP_Send(int sock, char* text, int encode) {
  if (!text) return -1;
  int n = int(std::strlen(text));
  if (encode) {
    if (Base64_EncodedSize(n) > RTSP_ENCODED_MAX) return -1;
    char enc[RTSP_ENCODED_MAX + 1];
    int e = Base64(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<uint8_t*>(enc), n, 1);
    std::memcpy(text, enc, size_t(e));
    text[e] = 0;
    n = e;
  }
  return NU_SendAll(sock, text, n, kTimeout);
}

int RTSP_Recv(int sock, char* buffer, int size, char** start, int* status) {
  // Five bytes hold the four of the blank line and the terminator.
  if (!buffer || size < 5) return 0;
  std::memset(buffer, 0, size_t(size));
  int len = 0;
  bool begun = false;
  while (len < size - 1) {
    char c;
    int got = 0;
    // Reads single bytes so that nothing of a body behind the blank line is taken off the socket.
    if (NU_RecvAll(sock, &c, 1, &got, kTimeout) != NU_OK) return 0;
    if (!begun) {
      // Drops whatever comes before the "R" that starts the status line.
      if (c != 'R') continue;
      begun = true;
    }
    buffer[len++] = c;
    if (len >= 4 && std::memcmp(buffer + len - 4, "\r\n\r\n", 4) == 0) {
      if (start) *start = buffer;
      if (status) *status = http_ok_code(buffer);
      return len;
    }
  }
  return 0;
}

int RTSP_GetContentLength(const char* reply) {
  int length = 0;
  each_line(reply, [&](const char* l) {
    int v;
    if ((rtsp_vscan(l, "Content-Length: %d", &v) == 1 || rtsp_vscan(l, "Content-length: %d", &v) == 1) && v >= 0) {
      length = v;
      return false;
    }
    return true;
  });
  return length;
}

// buffer must hold length + 1 bytes, because a terminator is written behind the body.
int RTSP_RecvDescribe(int sock, char* buffer, int length) {
  if (!buffer || length <= 0) return 0;
  int got = 0;
  if (NU_RecvAll(sock, buffer, length, &got, kTimeout) != NU_OK) return 0;
  buffer[length] = 0;
  return length;
}

int RTSP_GetDescribe(const char* sdp, RtspDescription* d) {
  if (!sdp || !d) return 0;
  int section = -1;
  bool ok = true;
  d->sections = 0;
  // The first line ("v=0") carries nothing a client needs.
  for (const char* l = rtsp_get_next_line(sdp); l && *l && ok; l = rtsp_get_next_line(l)) {
    if (starts(l, "m=")) {
      int s = -1;
      // A media line that is not accepted sets -1, so its attributes are skipped and do not land
      // in the section before it.
      section = analyze_media_line(l, d, &s) ? s : -1;
    } else if (starts(l, "a=") && section >= 0) {
      ok = analyze_attribute_line(l, &d->section[section]) == 1;
    }
  }
  return ok ? d->sections : 0;
}

int RTSP_GetSetup(const char* reply, RtspDescription* d, int section, int first, int expected_transport) {
  if (!reply || !d || section < 0 || section > 1) return 0;
  RtspSection& s = d->section[section];
  bool have_transport = false, ok = true;
  each_line(reply, [&](const char* l) {
    if (first && strncasecmp(l, "Session:", 8) == 0) {
      if (!rtsp_get_session_id(l, d->session, sizeof d->session)) {
        ok = false;
        return false;
      }
      uint32_t timeout = 0;
      // Half the timeout, so 60 gives 30. Without a timeout, 30 is half of the 60 seconds that
      // RTSP takes as default.
      d->keepalive = rtsp_get_timeout(l, &timeout) ? int32_t(timeout / 2) : 30;
    } else if (strncasecmp(l, "Transport:", 10) == 0) {
      int t = 0;
      int tunnelled = first && d->transport == 3;
      if (!rtsp_get_transport_info(l, &t, tunnelled) || t != expected_transport) {
        ok = false;
        return false;
      }
      if (t == 1)
        ok = rtsp_get_port_info(l, &s.client_rtp, &s.client_rtcp, &s.server_rtp, &s.server_rtcp) == 1;
      else if (t == 4)
        ok = rtsp_get_multicast_info(l, d->destination, sizeof d->destination, &s.server_rtp, &s.server_rtcp,
                                     &d->ttl) == 1;
      if (ok && (t == 1 || t == 4)) ok = rtsp_get_ssrc(l, &s.ssrc) == 1;
      // Without an accepted Transport line the whole reply counts as failed.
      have_transport = true;
      return ok;
    }
    return true;
  });
  return ok && have_transport ? 1 : 0;
}

int RTSP_GetPlay(const char* reply, RtspDescription* d, int with_audio) {
  if (!reply || !d) return 0;
  int found = 0;
  each_line(reply, [&](const char* l) {
    if (strncasecmp(l, "RTP-Info:", 9) != 0) return true;
    RtspSection& v = d->section[RTSP_SECTION_VIDEO];
    // Only the video decides the result; a missing audio entry is tolerated.
    found = v.control[0] && rtsp_get_start_seq(l, v.control, &v.start_seq);
    RtspSection& a = d->section[RTSP_SECTION_AUDIO];
    if (with_audio && a.control[0]) rtsp_get_start_seq(l, a.control, &a.start_seq);
    return false;
  });
  return found;
}

int RTSP_MakeSessionCookie(char* buffer) { return buffer ? MD5_GetString(buffer, 22) : 0; }
