// Multicast delivery of a live session. A session sends one copy of every
// packet to its group from one socket of its own, each medium to the port the
// session description announces for it (video P, audio P + 2, metadata P + 4),
// with the session's sequence counters and SSRCs, so that every viewer of the
// group sees one stream per medium however many of them there are. An
// always-on session sends without any viewer; otherwise the copy goes while a
// playing connection has set the medium up by multicast. Viewers get no
// socket of their own.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "kandor.h"
#include "rtsp_internal.h"

#ifndef SO_NO_CHECK
#define SO_NO_CHECK 11
#endif

namespace {

constexpr int kMaxHeader = 300;
constexpr uint64_t kNtpUnixOffset = 2208988800ull;  // seconds from 1900 to 1970

// NTP time: seconds since 1900 in the high word, the fraction in the low one.
uint64_t ntp_now() {
  int64_t us = host_now_us();
  uint64_t sec = static_cast<uint64_t>(us / 1000000) + kNtpUnixOffset;
  uint64_t frac = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
  return (sec << 32) | frac;
}

// The group as an address, false unless it is an IPv4 multicast address.
bool group_of(const RtspServerSession* s, in_addr* out) {
  if (inet_pton(AF_INET, s->mcast_address, out) != 1) return false;
  return (ntohl(out->s_addr) >> 28) == 0xe;
}

// The session's port for a medium (0 when the port range does not fit).
int port_of(const RtspServerSession* s, int kind) {
  int base = s->mcast_port;
  int add = kind == RTSP_MEDIA_AUDIO ? 2 : (kind == RTSP_MEDIA_APPLICATION ? 4 : 0);
  if (base < 1 || base + add + 1 > 65535) return 0;
  return base + add;
}

int kind_of(const char* encoding) {
  if (std::strcmp(encoding, "H264") == 0 || std::strcmp(encoding, "JPEG") == 0) return RTSP_MEDIA_VIDEO;
  if (std::strcmp(encoding, "meta") == 0) return RTSP_MEDIA_APPLICATION;
  return RTSP_MEDIA_AUDIO;
}

std::atomic<uint64_t>& ssrc_word(RtspServerSession* s, int kind) {
  if (kind == RTSP_MEDIA_VIDEO) return s->ssrc_video;
  if (kind == RTSP_MEDIA_AUDIO) return s->ssrc_audio;
  return s->ssrc_application;
}

uint32_t& counter_of(RtspServerSession* s, int kind) {
  if (kind == RTSP_MEDIA_VIDEO) return s->mcast_packets_video;
  if (kind == RTSP_MEDIA_AUDIO) return s->mcast_packets_other;
  return s->mcast_packets_application;
}

// The session's multicast socket: UDP without checksums, the configured TTL
// and the stream's DSCP. -1 on failure (logged).
int open_socket(const RtspServerSession* s, int8_t dscp) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot create multicast RTP Socket \n");
    return -1;
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_NO_CHECK, &one, sizeof(one)) < 0) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set the SO_NO_CHECK socket option\n");
    close(fd);
    return -1;
  }
  int ttl = s->mcast_ttl;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) < 0) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set the Multicast TTL value of created socket\n");
    close(fd);
    return -1;
  }
  int value = dscp >= 0 && dscp <= 63 ? dscp : 0;
  int tos = value * 4;
  if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) < 0)
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set DSCP(TOP) to RTP socket\n");
  return fd;
}

// True when a playing connection takes the medium by multicast.
bool has_viewer(RtspServerSession* s, const char* encoding) {
  for (RtspConnection* c = s->connections; c; c = c->next) {
    if (c->state.load() != RTSP_STATE_PLAYING) continue;
    for (RtpDestination* d = c->destinations; d; d = d->next)
      if (d->multicast && std::strcmp(d->encoding, encoding) == 0) return true;
  }
  return false;
}

}  // namespace

bool rtsp_mcast_group_usable(const char* address, unsigned port) {
  in_addr a{};
  if (!address || inet_pton(AF_INET, address, &a) != 1 || (ntohl(a.s_addr) >> 28) != 0xe) return false;
  // Video at P, audio at P + 2, metadata at P + 4, each with its RTCP port.
  return port >= 1 && port + 4 + 1 <= 65535;
}

int rtsp_mcast_session_init(RtspServerSession* s, const RtspSettings& st, int idx) {
  if (idx < 0 || idx > 3) return 0;
  uint32_t ttl = st.mcast_ttl[idx];
  s->mcast_ttl = ttl <= 255 ? static_cast<int>(ttl) : 255;
  if (!st.mcast_enable[idx] || !st.mcast_always[idx]) return 0;
  in_addr group{};
  if (!group_of(s, &group) || port_of(s, RTSP_MEDIA_APPLICATION) == 0) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Multicast group %s:%u of %s is not usable\n", s->mcast_address,
               static_cast<unsigned>(s->mcast_port), s->name);
    return -1;
  }
  int fd = open_socket(s, st.dscp_stream);
  if (fd < 0) return -1;
  uint64_t ntp = ntp_now();
  s->ssrc_video.store(ntp);
  s->ssrc_audio.store(ntp + 1);
  s->ssrc_application.store(ntp + 2);
  s->mcast_always = 1;
  s->mcast_sock = fd;
  // The group is a receiver of its own: the send operations run without viewers.
  s->udp_receivers.fetch_add(1);
  return 0;
}

int rtsp_mcast_setup(RtspConnection* conn, RtpDestination* dest, int kind, char* text, size_t room) {
  RtspServerSession* s = conn->session.load();
  if (!s) return -1;
  in_addr group{};
  int port = port_of(s, kind);
  if (!group_of(s, &group) || port == 0) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Session %s has no usable multicast group (%s:%u)\n", s->name, s->mcast_address,
               static_cast<unsigned>(s->mcast_port));
    return -1;
  }
  {
    // The sender reads the socket under the connection-list lock.
    std::lock_guard<std::mutex> lock(s->conn_lock);
    if (s->mcast_sock < 0) {
      RtspSettings st;
      rtsp_settings(&st);
      s->mcast_sock = open_socket(s, st.dscp_stream);
      if (s->mcast_sock < 0) return -1;
    }
  }
  std::atomic<uint64_t>& word = ssrc_word(s, kind);
  uint64_t expected = 0;
  word.compare_exchange_strong(expected, static_cast<uint64_t>(rtsp_random32()));
  dest->multicast = 1;
  dest->rtp_sock = -1;
  dest->rtcp_sock = -1;
  dest->server_port = port;
  dest->client_port = port;
  dest->ssrc = word.load();
  conn->multicast = 1;
  std::snprintf(text, room, "RTP/AVP/UDP;multicast;destination=%s;port=%d;ttl=%d;ssrc=%08X", s->mcast_address, port,
                s->mcast_ttl, static_cast<unsigned>(dest->ssrc & 0xffffffffu));
  return 0;
}

void rtsp_mcast_send(RtspServerSession* s, const char* encoding, const RtpOutPacket* packets, int count) {
  if (s->mcast_sock < 0 || count <= 0) return;
  bool viewer = has_viewer(s, encoding);
  if (!s->mcast_always && !viewer) return;
  int kind = kind_of(encoding);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port_of(s, kind)));
  if (!group_of(s, &to.sin_addr) || to.sin_port == 0) return;
  uint32_t& counter = counter_of(s, kind);
  std::atomic<uint64_t>& word = ssrc_word(s, kind);
  uint64_t unset = 0;
  word.compare_exchange_strong(unset, static_cast<uint64_t>(rtsp_random32()));
  uint32_t ssrc = static_cast<uint32_t>(word.load());
  int bytes = 0;
  for (int i = 0; i < count; ++i) {
    const RtpOutPacket& p = packets[i];
    if (p.header_length < 12 || p.header_length > kMaxHeader || p.payload_length < 0) continue;
    uint8_t h[kMaxHeader];
    std::memcpy(h, p.header, static_cast<size_t>(p.header_length));
    uint32_t seq = ++counter;
    h[2] = uint8_t(seq >> 8);
    h[3] = uint8_t(seq);
    h[8] = uint8_t(ssrc >> 24);
    h[9] = uint8_t(ssrc >> 16);
    h[10] = uint8_t(ssrc >> 8);
    h[11] = uint8_t(ssrc);
    // Mapped codec memory is readable: the copy is sent from memory.
    iovec iov[2] = {{h, static_cast<size_t>(p.header_length)},
                    {const_cast<uint8_t*>(p.payload), static_cast<size_t>(p.payload_length)}};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof(to);
    m.msg_iov = iov;
    m.msg_iovlen = p.payload_length > 0 ? 2 : 1;
    ssize_t n;
    do {
      n = sendmsg(s->mcast_sock, &m, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // A group that cannot be reached takes nothing from the unicast viewers.
      if (s->mcast_error != errno)
        RTSP_ERROR(RTSP_SRC_INTERNAL, "multicast send to %s:%d failed: %s\n", s->mcast_address, ntohs(to.sin_port),
                   std::strerror(errno));
      s->mcast_error = errno;
      return;
    }
    if (s->mcast_error) RTSP_INFO(RTSP_SRC_INTERNAL, "multicast send to %s works again\n", s->mcast_address);
    s->mcast_error = 0;
    bytes += p.header_length + p.payload_length;
  }
  if (viewer) rtsp_rate_count(s, bytes);
}
