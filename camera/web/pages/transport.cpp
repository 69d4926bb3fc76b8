// RTP, UPNP and QOS pages: the RTP port range and the four multicast sets,
// the UPnP announcement, and the DSCP marks (notices 533, 534, 535; groups
// 94, 95, 96). RTP and QOS are locked while the e-focus runs within its
// budget; QOS also while the codec is not running.
//
// Multicast addresses are four decimal parts stored as "%d.%d.%d.%d", so the
// stored text always fits its field; a start port above the end port is refused.
#include <cstdio>
#include <cstring>

#include "kandor.h"
#include "pages/admin_util.h"
#include "pages/pages.h"
#include "web.h"

namespace {

// Each page edits a working copy and copies it back to g_currset only after its checks, so a
// refused request leaves the live settings alone. The result word beside it carries the outcome to
// the page's next GET, which resets it to 200.
RtpSetting g_rtp;
int g_rtpResult = 200;
UpnpSetting g_upnp;
uint32_t g_upnpChanged = 0;
int g_upnpResult = 200;
QosSetting g_qos;
uint32_t g_qosChanged = 0;
int g_qosResult = 200;

bool efocus_locked() { return g_currset.liveview.tv_efocus == 1 && CheckEFocusExpired() == 0; }

int rtp_refuse() {
  g_rtpResult = 400;
  return -1;
}

// 1 when the accepted value equals the stored one, else 0 after storing it in the work copy.
int rtp_word(uint32_t RtpSetting::*field, const char* v, long lo, long hi, bool even = false) {
  long n;
  // The even rule applies to the two RTP range ports: 5002 passes and 5001 is refused.
  if (!admin::int_in(v, lo, hi, &n) || (even && n % 2 != 0)) return rtp_refuse();
  // The 1 tells SetCGIRtp that the key was valid but adds nothing to the mask.
  if (g_currset.rtp.*field == static_cast<uint32_t>(n)) return 1;
  g_rtp.*field = static_cast<uint32_t>(n);
  return 0;
}
// The counterpart of rtp_word for one element of a four-entry field; set runs from 0 to 3.
int rtp_array_word(uint32_t (RtpSetting::*field)[4], int set, const char* v, long lo, long hi) {
  long n;
  if (!admin::int_in(v, lo, hi, &n)) return rtp_refuse();
  if ((g_currset.rtp.*field)[set] == static_cast<uint32_t>(n)) return 1;
  (g_rtp.*field)[set] = static_cast<uint32_t>(n);
  return 0;
}
int rtp_mcast_ip(int set, const char* v) {
  if (!v) return rtp_refuse();
  int parts[4];
  int count = 0;
  const char* p = v;
  while (count < 4) {
    // Each part needs at least one digit, so "239..1.1" and an address ending in a dot are refused
    // here.
    if (*p < '0' || *p > '9') return rtp_refuse();
    long n = 0;
    int digits = 0;
    // Stopping after four digits keeps n at 9999 or less, so a long run of digits can't overflow
    // it. A fifth digit is refused below.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      n = n * 10 + (*p++ - '0');
      ++digits;
    }
    if ((*p >= '0' && *p <= '9') || n > 255) return rtp_refuse();
    parts[count++] = static_cast<int>(n);
    if (count < 4) {
      if (*p != '.') return rtp_refuse();
      ++p;
    }
  }
  if (*p != '\0' || parts[0] < 224 || parts[0] > 239) return rtp_refuse();
  char text[16];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
  if (strncmp(g_currset.rtp.rtp_mcast_ip[set], text, sizeof(text)) == 0) return 1;
  // The copy below brings no terminator, so this clearing supplies it and removes the tail of a
  // longer earlier address.
  std::memset(g_rtp.rtp_mcast_ip[set], 0, sizeof(g_rtp.rtp_mcast_ip[set]));
  std::memcpy(g_rtp.rtp_mcast_ip[set], text, std::strlen(text));
  return 0;
}

int SetRtpStartPort(const char* v) { return rtp_word(&RtpSetting::rtp_start_port, v, 1024, 65532, true); }
int SetRtpEndPort(const char* v) { return rtp_word(&RtpSetting::rtp_end_port, v, 1024, 65532, true); }
// Generates the five setters of one multicast set. Keys count from 1 and arrays from 0, so
// SetRtpMCastPort3 writes rtp_mcast_port[2].
#define RTP_SET_SETTERS(N)                                                                                             \
  int SetRtpMCast##N(const char* v) { return rtp_array_word(&RtpSetting::rtp_mcast_enable, N - 1, v, 0, 1); }          \
  int SetRtpMCastDestIP##N(const char* v) { return rtp_mcast_ip(N - 1, v); }                                           \
  int SetRtpMCastPort##N(const char* v) { return rtp_array_word(&RtpSetting::rtp_mcast_port, N - 1, v, 1024, 65532); } \
  int SetRtpMCastTTL##N(const char* v) { return rtp_array_word(&RtpSetting::rtp_mcast_ttl, N - 1, v, 1, 255); }        \
  int SetRtpMCastAlways##N(const char* v) {                                                                            \
    return rtp_array_word(&RtpSetting::rtp_mcast_always_enable, N - 1, v, 0, 1);                                       \
  }
RTP_SET_SETTERS(1)
RTP_SET_SETTERS(2)
RTP_SET_SETTERS(3)
RTP_SET_SETTERS(4)

int SetUPnPEn(const char* v) {
  long n;
  if (!admin::int_in(v, 0, 1, &n)) {
    g_upnpResult = 400;
    return -1;
  }
  // Compared before the assignment, against the copy SetCGIUPnP took from the live settings, so a
  // resent value marks no change.
  if (g_upnp.net_upnp != static_cast<uint32_t>(n)) g_upnpChanged |= 0x2000200;
  g_upnp.net_upnp = static_cast<uint32_t>(n);
  return 0;
}
int SetUPnPName(const char* v) {
  // Zero-filled so that the comparison over all 32 bytes has fixed content after the name. Being
  // local, it also keeps a refused name out of g_upnp.
  char name[32] = {};
  if (!v || admin::has_control(v) || !admin::set_text(name, v)) {
    g_upnpResult = 400;
    return -1;
  }
  if (std::memcmp(name, g_upnp.friendly_name, sizeof(name)) != 0) g_upnpChanged |= 0x2000200;
  std::memcpy(g_upnp.friendly_name, name, sizeof(name));
  return 0;
}

int qos_byte(int8_t QosSetting::*field, const char* v) {
  long n;
  // DSCP is a six-bit field, hence 63 as the top value, which also fits the signed byte it is
  // stored in.
  if (!admin::int_in(v, 0, 63, &n)) {
    g_qosResult = 400;
    return -1;
  }
  if (g_qos.*field != static_cast<int8_t>(n)) g_qosChanged |= 0x2000400;
  g_qos.*field = static_cast<int8_t>(n);
  return 0;
}
int SetQosDSCPStream(const char* v) { return qos_byte(&QosSetting::dscp_stream, v); }
int SetQosDSCPEvent(const char* v) { return qos_byte(&QosSetting::dscp_event, v); }

}  // namespace

// The stringized N joins its neighbours into the key, so RTP_SET_ROWS(2) yields "rtp_mcast2_ip"
// tied to SetRtpMCastDestIP2. All rows of the sets share one mask, so the mask doesn't tell which
// set changed.
#define RTP_SET_ROWS(N)                                                 \
  {"rtp_mcast" #N "_enable", SetRtpMCast##N, 0x4000008, 0},             \
      {"rtp_mcast" #N "_ip", SetRtpMCastDestIP##N, 0x4000008, 0},       \
      {"rtp_mcast" #N "_port", SetRtpMCastPort##N, 0x4000008, 0},       \
      {"rtp_mcast" #N "_ttl", SetRtpMCastTTL##N, 0x4000008, 0}, {       \
    "rtp_mcast" #N "_always_enable", SetRtpMCastAlways##N, 0x4000008, 0 \
  }
// 2 port rows and 4 sets of 5 rows make the 22 entries.
extern const CgiParamEntry g_rtpParams[22] = {
    {"rtp_start_port", SetRtpStartPort, 0x4000004, 0},
    {"rtp_end_port", SetRtpEndPort, 0x4000004, 0},
    RTP_SET_ROWS(1),
    RTP_SET_ROWS(2),
    RTP_SET_ROWS(3),
    RTP_SET_ROWS(4),
};
extern const CgiParamEntry g_upnpParams[2] = {
    {"net_upnp", SetUPnPEn, 0x2000200, 0},
    {"friendly_name", SetUPnPName, 0x2000200, 0},
};
extern const CgiParamEntry g_qosParams[2] = {
    {"dscp_stream", SetQosDSCPStream, 0x2000400, 0},
    {"dscp_event", SetQosDSCPEvent, 0x2000400, 0},
};

int SetCGIRtp(char** params, int) {
  // Checked before the working copy is loaded, so a locked page changes nothing and its next GET
  // prints 503.
  if (efocus_locked()) {
    g_rtpResult = 503;
    return -1;
  }
  g_rtpResult = 200;
  // Keys the request omits keep their live values, which matters because the whole structure is
  // copied back at the end.
  std::memcpy(&g_rtp, &g_currset.rtp, sizeof(g_rtp));
  int mask = 0;
  // Walks the table itself because these setters have three results: -1 refuses the request, 0
  // adds the row's mask, and 1 accepts an unchanged value without a mask. A request that changes
  // nothing thus returns 0, where UPnP and QoS return -1.
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_rtpParams) {
      const char* v = cgi_ExactValue(params[i], row.key);
      if (!v) continue;
      const int r = row.setter(v);
      if (r == -1) return -1;
      if (r == 0) mask |= static_cast<int>(row.apply_mask);
      break;
    }
  // Checked after all keys, since a move from 5000-5100 to 6000-6100 passes through 6000 above
  // 5100 when the start port comes first. Equal ports are allowed.
  if (g_rtp.rtp_start_port > g_rtp.rtp_end_port) return rtp_refuse();
  std::memcpy(&g_currset.rtp, &g_rtp, sizeof(g_rtp));
  return mask;
}

int SendCGIRtp(int fd) {
  const RtpSetting& s = g_currset.rtp;
  CgiReply r;
  cgi_ReplyInit(&r, "RTP");
  cgi_ReplyAdd(&r, "res=%d", g_rtpResult);
  cgi_ReplyAdd(&r, "&rtp_start_port=%d", static_cast<int>(s.rtp_start_port));
  cgi_ReplyAdd(&r, "&rtp_end_port=%d", static_cast<int>(s.rtp_end_port));
  for (int n = 0; n < 4; ++n) {
    cgi_ReplyAdd(&r, "&rtp_mcast%d_enable=%d", n + 1, s.rtp_mcast_enable[n] != 0 ? 1 : 0);
    cgi_ReplyAdd(&r, "&rtp_mcast%d_ip=%.*s", n + 1, ADMIN_TEXT(s.rtp_mcast_ip[n]));
    cgi_ReplyAdd(&r, "&rtp_mcast%d_port=%d", n + 1, static_cast<int>(s.rtp_mcast_port[n]));
    cgi_ReplyAdd(&r, "&rtp_mcast%d_ttl=%d", n + 1, static_cast<int>(s.rtp_mcast_ttl[n]));
    cgi_ReplyAdd(&r, "&rtp_mcast%d_always_enable=%d", n + 1, static_cast<int>(s.rtp_mcast_always_enable[n]));
  }
  g_rtpResult = 200;
  return cgi_ReplySend(fd, &r);
}

int SetCGIUPnP(char** params, int) {
  std::memcpy(&g_upnp, &g_currset.upnp, sizeof(g_upnp));
  g_upnpChanged = 0;
  g_upnpResult = 200;
  const int mask = cgi_WalkExact(CgiParamTable{"UPNP", g_upnpParams, 2}, params);
  if (mask < 0) return -1;
  std::memcpy(&g_currset.upnp, &g_upnp, sizeof(g_upnp));
  // With no change the page returns -1 while the result word stays 200, so the next GET still
  // reports success.
  return g_upnpChanged == 0 ? -1 : mask;
}

int SendCGIUPnP(int fd) {
  const UpnpSetting& u = g_currset.upnp;
  CgiReply r;
  cgi_ReplyInit(&r, "UPNP");
  cgi_ReplyAdd(&r, "res=%d", g_upnpResult);
  cgi_ReplyAdd(&r, "&net_upnp=%d", u.net_upnp != 0 ? 1 : 0);
  cgi_ReplyAdd(&r, "&friendly_name=%.*s", ADMIN_TEXT(u.friendly_name));
  g_upnpResult = 200;
  return cgi_ReplySend(fd, &r);
}

int SetCGIQos(char** params, int) {
  // Either condition alone locks the page, and 503 then marks a busy camera as distinct from the
  // 400 of a bad value.
  if (CheckCodecStatus() == 0 || efocus_locked()) {
    g_qosResult = 503;
    return -1;
  }
  std::memcpy(&g_qos, &g_currset.qos, sizeof(g_qos));
  g_qosChanged = 0;
  g_qosResult = 200;
  const int mask = cgi_WalkExact(CgiParamTable{"QOS", g_qosParams, 2}, params);
  // g_qosChanged only decides whether to store and report. The returned mask comes from the walk.
  if (mask < 0 || g_qosChanged == 0) return -1;
  std::memcpy(&g_currset.qos, &g_qos, sizeof(g_qos));
  return mask;
}

int SendCGIQos(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "QOS");
  cgi_ReplyAdd(&r, "res=%d", g_qosResult);
  cgi_ReplyAdd(&r, "&dscp_stream=%d", static_cast<int>(g_currset.qos.dscp_stream));
  cgi_ReplyAdd(&r, "&dscp_event=%d", static_cast<int>(g_currset.qos.dscp_event));
  g_qosResult = 200;
  return cgi_ReplySend(fd, &r);
}
