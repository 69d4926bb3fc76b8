// SETUP: chooses the session's stream for the requested medium, opens the
// RTP/RTCP sockets (UDP) or takes an interleaved channel (TCP), marks the
// packets with the DSCP of the setting and answers with the Transport header.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtsp_internal.h"

#ifndef SO_NO_CHECK
#define SO_NO_CHECK 11
#endif

namespace {

// Guards g_portCounter. open_port_pair holds it for its whole search, so two connections setting
// up at once never try the same pair.
std::mutex g_portLock;
uint32_t g_portCounter = 0;  // next RTP port to try

struct TransportSpec {
  bool tcp = false;
  bool multicast = false;
  bool has_client_port = false;
  // Stays -1 until a parameter sets it; an answer over TCP later prints it as the channel, one
  // over UDP as the port.
  int port_a = -1;  // first client port, or the first interleaved channel
};

// "a-b" or "a": the first number.
bool first_number(const std::string& text, int* out) {
  // Text that does not open with a digit is refused, so a sign, a space or an empty value fails
  // and *out keeps its old value.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    // Checked after each digit, so v cannot overflow however long the number is. "5000-5001" stops
    // at the dash and gives 5000.
    if (v > 65535) return false;
  }
  *out = static_cast<int>(v);
  return true;
}

bool parse_spec(const std::string& spec, TransportSpec* out) {
  *out = TransportSpec{};
  std::vector<std::string> parts;
  size_t i = 0;
  // The <= lets the text after the last semicolon count as a part even when it is empty, so an
  // empty spec gives one empty part, which then fails the protocol check.
  while (i <= spec.size()) {
    size_t j = spec.find(';', i);
    if (j == std::string::npos) j = spec.size();
    std::string p = spec.substr(i, j - i);
    while (!p.empty() && (p.front() == ' ' || p.front() == '\t')) p.erase(p.begin());
    while (!p.empty() && (p.back() == ' ' || p.back() == '\t')) p.pop_back();
    parts.push_back(p);
    i = j + 1;
  }
  if (parts.empty()) return false;
  const std::string& proto = parts[0];
  if (proto == "RTP/AVP/TCP")
    out->tcp = true;
  else if (proto != "RTP/AVP" && proto != "RTP/AVP/UDP")
    return false;
  for (size_t k = 1; k < parts.size(); ++k) {
    const std::string& p = parts[k];
    if (p == "multicast") out->multicast = true;
    // An interleaved parameter turns the spec into TCP even when the protocol says plain RTP/AVP.
    // The prefix is 12 characters long, so "interleaved=2-3" leaves "2-3" and port_a becomes 2. A
    // channel must fit one byte, hence the limit of 255.
    if (p.rfind("interleaved=", 0) == 0) {
      out->tcp = true;
      if (!first_number(p.substr(12), &out->port_a) || out->port_a > 255) return false;
    }
    // Client ports mean nothing once the spec is TCP; skipping them keeps port_a as the channel
    // number.
    if (p.rfind("client_port=", 0) == 0 && !out->tcp) {
      if (!first_number(p.substr(12), &out->port_a) || out->port_a < 1) return false;
      out->has_client_port = true;
    }
  }
  if (out->tcp) {
    // TCP without an interleaved parameter is accepted and gets channel 0.
    if (out->port_a < 0) out->port_a = 0;
    return true;
  }
  // Plain UDP is unusable without a client port, as there would be nowhere to send; multicast
  // takes its address from the session instead.
  return out->multicast || out->has_client_port;
}

// The last path segment of a control URL ("video", "audio", "application").
std::string control_of(const std::string& uri) {
  std::string path = uri;
  size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t last = path.rfind('/');
  std::string seg = last == std::string::npos ? path : path.substr(last + 1);
  size_t q = seg.find('?');
  if (q != std::string::npos) seg.resize(q);
  return seg;
}

bool bind_udp(int fd, uint32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

// Opens and binds the RTP socket and its RTCP companion at the next free
// port pair of the range. 0, or -1 after the fourth restart of the counter.
int open_port_pair(uint32_t start, uint32_t end, int* rtp, int* rtcp, uint32_t* port_out) {
  std::lock_guard<std::mutex> lock(g_portLock);
  int restarts = 0;
  for (;;) {
    // Pulls the counter into the range when it was reset to a lower value or the configured start
    // has moved up.
    if (g_portCounter < start) g_portCounter = start;
    if (g_portCounter >= end) {
      // Bounds the search when every pair is taken. With the range 5000-5004 a pass tries
      // 5000/5001 and 5002/5003, then the counter reaches 5004 and wraps.
      if (++restarts > 3) return -1;
      g_portCounter = start;
    }
    uint32_t port = g_portCounter;
    // Advanced before the attempt, so a pair that cannot be bound is not tried again at once, and
    // the next caller starts behind a pair just handed out.
    g_portCounter += 2;
    if (port + 1 > 65535) continue;
    int r = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (r < 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot Create RTP Socket to send data\n");
      return -1;
    }
    int one = 1;
    // Turns off the UDP checksum on outgoing packets. A failure here has nothing to do with the
    // port, so it ends the search where a failed bind moves on.
    if (setsockopt(r, SOL_SOCKET, SO_NO_CHECK, &one, sizeof(one)) < 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set the SO_NO_CHECK socket option\n");
      close(r);
      return -1;
    }
    if (!bind_udp(r, port)) {
      close(r);
      continue;
    }
    int c = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (c < 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot Create RTCP Socket to recv data\n");
      close(r);
      return -1;
    }
    int zero = 0, rcvbuf = 524288;
    // Address reuse is kept off so that binding a port in use fails and the loop goes on to the
    // next pair.
    if (setsockopt(c, SOL_SOCKET, SO_REUSEADDR, &zero, sizeof(zero)) < 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set the SO_REUSEADDR socket option\n");
      close(r);
      close(c);
      return -1;
    }
    // A smaller receive buffer still works, so this failure is only logged.
    if (setsockopt(c, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) < 0)
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set the SO_RCVBUF socket option\n");
    if (!bind_udp(c, port + 1)) {
      // The pair must be whole: try the next one.
      close(r);
      close(c);
      continue;
    }
    *rtp = r;
    *rtcp = c;
    *port_out = port;
    return 0;
  }
}

int set_dscp(int fd, int8_t dscp) {
  int value = dscp;
  if (value < 0 || value > 63) value = 0;
  // DSCP is the upper six bits of the TOS byte, so the value moves up by two bits: 46 becomes 184.
  // Values outside 0 to 63 were replaced by 0 above.
  int tos = value * 4;
  return setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
}

}  // namespace

void rtsp_port_counter_reset(uint32_t start) {
  std::lock_guard<std::mutex> lock(g_portLock);
  g_portCounter = start;
}

// Returns 0 with the answer built in conn->response, or -1. The new destination joins the
// connection's list as the last step, so a failure before that leaves the list as it was.
int rtsp_handle_setup(RtspConnection* conn) {
  RtspMessage& req = conn->request;
  RtspServerSession* s = conn->session.load();
  const char* transport = rtsp_find_header(&req, "Transport");
  if (!transport) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Invalid Request Message\n");
    return -1;
  }
  // The first transport alternative this server serves.
  TransportSpec spec;
  bool found = false;
  std::string all(transport);
  size_t i = 0;
  // Alternatives are tried in the client's order and the first usable one wins. For
  // "RTP/AVP;multicast,RTP/AVP/TCP;interleaved=0-1" on a session without a group, the first is
  // passed over and TCP is taken.
  while (i <= all.size() && !found) {
    size_t j = all.find(',', i);
    if (j == std::string::npos) j = all.size();
    TransportSpec t;
    // Multicast where the session has a group (its index has multicast on,
    // or the URL asked for it); tunnels carry interleaved RTP only.
    bool usable = parse_spec(all.substr(i, j - i), &t);
    if (usable && t.multicast &&
        !(s && (s->multicast || conn->multicast) && rtsp_mcast_group_usable(s->mcast_address, s->mcast_port)))
      usable = false;
    if (usable && conn->tunnel && !t.tcp) usable = false;
    if (usable) {
      spec = t;
      found = true;
    }
    i = j + 1;
  }
  if (!found) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Unsupported Transport: %.64s\n", transport);
    return -1;
  }
  // The interleaved flag belongs to the connection and not to one destination, so the first SETUP
  // decides it for all later ones. Multicast counts as not interleaved here.
  if (conn->destinations && (conn->interleaved.load() != 0) != spec.tcp) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Mixed transports in one connection refused\n");
    return -1;
  }

  // The stream by the medium the control URL names.
  std::string control = control_of(req.uri);
  int kind;
  if (control == "video")
    kind = RTSP_MEDIA_VIDEO;
  else if (control == "audio")
    kind = RTSP_MEDIA_AUDIO;
  else if (control == "application")
    kind = RTSP_MEDIA_APPLICATION;
  else {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "cannot find session \n");
    return -1;
  }
  char encoding[20] = {};
  bool have_stream = false;
  if (s) {
    // The stream list is walked under the server's session lock, and the encoding is copied out so
    // that no stream is touched after the lock is released.
    std::lock_guard<std::mutex> lock(s->server->session_lock);
    for (RtspServerStream* st = s->streams; st; st = st->next) {
      if (st->media_kind == kind) {
        std::snprintf(encoding, sizeof(encoding), "%s", st->encoding);
        have_stream = true;
        break;
      }
    }
  }
  if (!have_stream) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "cannot find RTSP session stream \n");
    return -1;
  }
  int count = 0;
  // One pass both refuses a medium that is already set up and counts the destinations for the
  // limit below.
  for (RtpDestination* d = conn->destinations; d; d = d->next) {
    ++count;
    if (std::strcmp(d->encoding, encoding) == 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Medium %s is set up already\n", encoding);
      return -1;
    }
  }
  if (count >= RTSP_MAX_DESTINATIONS) return -1;

  auto* dest = new (std::nothrow) RtpDestination;
  if (!dest) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "cannot allocate memory \n");
    return -1;
  }
  std::snprintf(dest->encoding, sizeof(dest->encoding), "%.15s", encoding);
  dest->media_kind = static_cast<uint8_t>(kind);
  dest->client_port = spec.port_a;

  RtspSettings st;
  rtsp_settings(&st);
  char mcast_text[200] = "";
  if (spec.multicast) {
    if (rtsp_mcast_setup(conn, dest, kind, mcast_text, sizeof(mcast_text)) != 0) {
      delete dest;
      return -1;
    }
  } else if (spec.tcp) {
    // From here media shares the RTSP connection's own socket, so the options below affect the
    // RTSP answers too. In a tunnel that socket is the GET half by now.
    conn->interleaved.store(1);
    // Media packets must not wait for the client's acknowledgement of the
    // previous one (the PLAY answer and the first frame would sit 40 ms).
    int one = 1;
    setsockopt(conn->sock.load(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (set_dscp(conn->sock.load(), st.dscp_stream) < 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set DSCP(TOP) to RTP socket\n");
      delete dest;
      return -1;
    }
  } else if (!conn->front_end) {
    // The end must lie at least 2 above the start to hold a pair: 5000 needs an end of 5002 or
    // more.
    if (st.rtp_start_port < 1 || st.rtp_end_port > 65535 || st.rtp_start_port + 2 > st.rtp_end_port) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "RTP port range %u-%u is not usable\n", st.rtp_start_port, st.rtp_end_port);
      delete dest;
      return -1;
    }
    uint32_t port = 0;
    if (open_port_pair(st.rtp_start_port, st.rtp_end_port, &dest->rtp_sock, &dest->rtcp_sock, &port) != 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "No free RTP port pair in %u-%u\n", st.rtp_start_port, st.rtp_end_port);
      delete dest;
      return -1;
    }
    dest->server_port = static_cast<int>(port);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(spec.port_a));
    // Connecting a UDP socket sends nothing; it fixes the destination and makes the kernel drop
    // datagrams from other senders. Only an IPv4 peer address passes the conversion. The RTCP
    // socket stays unconnected.
    if (inet_pton(AF_INET, conn->peer, &peer.sin_addr) != 1 ||
        connect(dest->rtp_sock, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) < 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot connect RTP Socket to client address\n");
      close(dest->rtp_sock);
      close(dest->rtcp_sock);
      delete dest;
      return -1;
    }
    if (set_dscp(dest->rtp_sock, st.dscp_stream) < 0) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set DSCP(TOP) to RTP socket\n");
      close(dest->rtp_sock);
      close(dest->rtcp_sock);
      delete dest;
      return -1;
    }
  } else {
    dest->rtp_sock = conn->tunnel_send.load();
  }
  // The return audio shares the RTP socket, so twoway_sock is a second name for the same
  // descriptor and must not be closed separately.
  if (st.audio_en && st.twoway_en && kind == RTSP_MEDIA_AUDIO && !spec.tcp && !spec.multicast && !conn->tunnel)
    dest->twoway_sock = dest->rtp_sock;

  // Undo for failures once the transport is ready. With TCP the socket is the connection's own and
  // must stay open, so only the destination is freed.
  auto fail = [&]() {
    if (!spec.tcp && !conn->front_end) {
      close(dest->rtp_sock);
      close(dest->rtcp_sock);
    }
    delete dest;
    return -1;
  };
  rtsp_response_begin(conn, 200);
  if (!req.has_cseq || rtsp_add_header(&conn->response, "CSeq", std::to_string(req.cseq_or_status))) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Error In Copying Response Header Field\n");
    return fail();
  }
  if (!spec.multicast) dest->ssrc = rtsp_random32();
  char text[200];
  if (spec.multicast) {
    std::snprintf(text, sizeof(text), "%s", mcast_text);
  } else if (spec.tcp) {
    std::snprintf(text, sizeof(text), "RTP/AVP/TCP;unicast;destination=%s;interleaved=%d-%d", conn->peer,
                  dest->client_port, dest->client_port + 1);
  } else {
    std::snprintf(text, sizeof(text),
                  "RTP/AVP/UDP;unicast;destination=%s;client_port=%d-%d;server_port=%d-%d;ssrc=%08X", conn->peer,
                  dest->client_port, dest->client_port + 1, dest->server_port, dest->server_port + 1,
                  static_cast<unsigned>(dest->ssrc & 0xffffffffu));
  }
  // Zero means that no id was given yet, so later SETUPs of this connection keep the first id. The
  // mask keeps the number positive and the set low bit keeps it from being zero.
  if (conn->session_id == 0) conn->session_id = static_cast<int32_t>(rtsp_random32() & 0x7fffffff) | 1;
  char session[48];
  std::snprintf(session, sizeof(session), "%d;timeout=%d", conn->session_id, RTSP_SESSION_TIMEOUT);
  if (rtsp_add_header(&conn->response, "Transport", text) || rtsp_add_header(&conn->response, "Session", session))
    return fail();

  // Appended while the connection is not playing: the sender reads the list
  // only of playing connections.
  if (!conn->destinations) {
    conn->destinations = dest;
  } else {
    // Appending at the tail keeps the destinations in the order of their SETUP requests.
    RtpDestination* t = conn->destinations;
    while (t->next) t = t->next;
    t->next = dest;
    dest->prev = t;
  }
  return 0;
}
