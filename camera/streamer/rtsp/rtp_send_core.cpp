// RTP send core: every packet the live server emits goes through
// RTPServerSendPacket, once per transport pass. It writes each receiver's
// sequence number and SSRC, frames interleaved packets with "$", copies the
// payload into the socket (from memory or from the codec's mapped memory),
// sheds H.264 for TCP receivers that back up, and keeps receivers alive on
// their traffic.
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "kandor.h"
#include "rtsp_internal.h"

std::atomic<int> g_rtpJpegCongested{0};

namespace {

constexpr int kCongestedBytes = 314571;
constexpr int kRetryMs = 20;
constexpr int kRetryLimit = 250;
constexpr int kMaxHeader = 300;
constexpr int64_t kRtcpCheckUs = 200000;
constexpr int kTunnelDrain = 256;

bool wait_writable(int fd, int* retries) {
  if (++*retries > kRetryLimit) return false;
  pollfd p{fd, POLLOUT, 0};
  poll(&p, 1, kRetryMs);
  return !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// Writes the iovecs whole on a non-blocking stream socket, continuing after
// partial writes; a receiver that stays full for the retry limit fails.
bool send_iov_all(int fd, iovec* iov, int count, int flags) {
  int retries = 0;
  while (count > 0) {
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(fd, &m, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait_writable(fd, &retries)) {
        RTSP_ERROR(RTSP_SRC_INTERNAL, "cannot send RTP header(exceed retry count) \n");
        return false;
      }
      continue;
    }
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0 && left > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool local_suppressed(const char* encoding) {
  return std::strcmp(encoding, "H264") == 0 || std::strcmp(encoding, "PCMA") == 0 || std::strcmp(encoding, "PCMU") == 0;
}

// The destination of a packet on this connection in this pass, or null.
RtpDestination* destination_of(RtspConnection* c, const char* encoding, int pass, const void* target) {
  if (target && c != target) return nullptr;
  if (c->state.load() != RTSP_STATE_PLAYING) return nullptr;
  // A new receiver's H.264 starts at a key unit (RTPServerSendH264).
  if (!target && !c->h264_started && std::strcmp(encoding, "H264") == 0) return nullptr;
  RtpDestination* d = c->destinations;
  while (d && std::strcmp(d->encoding, encoding) != 0) d = d->next;
  if (!d) return nullptr;
  // Multicast viewers are served by the session's one copy.
  if (d->multicast) return nullptr;
  // A connection from the camera itself (the back channel's reader) takes
  // no video and no audio; the other receivers still do.
  if (c->local && local_suppressed(encoding)) return nullptr;
  bool inter = c->interleaved.load() != 0;
  if ((pass == 0) == inter) return nullptr;
  return d;
}

void write_seq_ssrc(uint8_t* rtp, RtpDestination* d) {
  uint32_t seq = ++d->packets;
  rtp[2] = uint8_t(seq >> 8);
  rtp[3] = uint8_t(seq);
  uint32_t ssrc = static_cast<uint32_t>(d->ssrc);
  rtp[8] = uint8_t(ssrc >> 24);
  rtp[9] = uint8_t(ssrc >> 16);
  rtp[10] = uint8_t(ssrc >> 8);
  rtp[11] = uint8_t(ssrc);
}

// RTCP receiver reports keep a UDP receiver alive. Looking a few times a
// second is as good for a 60-second limit as looking per packet.
void check_rtcp(RtspConnection* c, RtpDestination* d) {
  if (d->rtcp_sock <= 0) return;
  int64_t now_us = host_now_us();
  if (now_us - d->rtcp_checked_us < kRtcpCheckUs && now_us >= d->rtcp_checked_us) return;
  d->rtcp_checked_us = now_us;
  uint8_t rr[1024];
  bool heard = false;
  for (int k = 0; k < 4 && recv(d->rtcp_sock, rr, sizeof(rr), MSG_DONTWAIT) >= 0; ++k) heard = true;
  if (heard) c->last_activity.store(rtsp_now_seconds());
}

// Nothing else reads the GET connection of a tunnel: what a viewer writes
// there is taken away a little with every key unit, so that its queue never
// fills and stalls the viewer.
void drop_tunnel_input(int sock) {
  char junk[kTunnelDrain];
  while (recv(sock, junk, sizeof(junk), MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

void fail_connection(RtspConnection* c) {
  // The connection's thread sees its socket fail and removes it; the other
  // receivers keep getting the packets.
  RTSP_ERROR(RTSP_SRC_INTERNAL, "RTP send to %s failed, closing the connection\n", c->peer);
  c->state.store(RTSP_STATE_CLOSING);
  rtsp_shutdown_socket(c->sock.load());
}

}  // namespace

// H.264 shedding of a TCP receiver (state 0 sending, 1 finishing the current
// unit, 3 dropping, 2 waiting for a key unit). Only a unit whose first packet
// went out is finished: a receiver that is dropping never gets the middle of
// a unit, even when its queue backs up again before the next key unit.
uint8_t rtp_next_congestion(uint8_t state, bool congested, int key, int first) {
  switch (state) {
    case 0: return congested ? (first ? 3 : 1) : 0;
    case 1: return first ? 3 : 1;
    case 2: return congested ? 3 : ((first && key) ? 0 : 2);
    default: return congested ? 3 : 2;
  }
}

namespace {

// The interleaved pass of a batch: per receiver, every packet's "$" frame
// goes out in one gathered write, so that the kernel handles one send (and
// on loopback one segment run) per unit instead of one per packet. Sequence
// numbers, the shedding states and the congestion check are those of
// RTPServerSendPacket; the queue is looked at once per batch.
int send_batch_interleaved(const RtpPass& p, const char* encoding, const RtpOutPacket* packets, int count, int key) {
  RtspServerSession* s = p.session;
  std::lock_guard<std::mutex> lock(s->conn_lock);
  if (!s->connections && s->mcast_sock < 0) return -1;
  bool h264 = std::strcmp(encoding, "H264") == 0;
  bool jpeg = !h264 && std::strcmp(encoding, "JPEG") == 0;
  bool failed = false;
  static thread_local uint8_t frames[RTP_BATCH_MAX][4 + kMaxHeader];
  iovec iov[2 * RTP_BATCH_MAX];
  for (RtspConnection* c = s->connections; c; c = c->next) {
    RtpDestination* d = destination_of(c, encoding, 1, p.target);
    if (!d) continue;
    int sock = c->tunnel ? c->tunnel_send.load() : c->sock.load();
    bool ok = sock >= 1;
    int n = 0;
    int bytes = 0;
    if (ok) {
      int queued = 0;
      bool congested = ioctl(sock, SIOCOUTQ, &queued) == 0 && queued > kCongestedBytes;
      if (jpeg) g_rtpJpegCongested.store(congested ? 1 : 0);
      for (int i = 0; i < count; ++i) {
        const RtpOutPacket& pk = packets[i];
        uint8_t* f = frames[i];
        std::memcpy(f + 4, pk.header, static_cast<size_t>(pk.header_length));
        write_seq_ssrc(f + 4, d);
        if (h264) {
          c->congestion = rtp_next_congestion(c->congestion, congested, key, pk.first);
          if (c->congestion == 2 || c->congestion == 3) continue;
        }
        uint32_t total = static_cast<uint32_t>(pk.header_length + pk.payload_length);
        if (total > 0xffff) {
          ok = false;
          break;
        }
        f[0] = '$';
        f[1] = static_cast<uint8_t>(d->client_port);
        f[2] = uint8_t(total >> 8);
        f[3] = uint8_t(total);
        iov[n++] = {f, static_cast<size_t>(4 + pk.header_length)};
        if (pk.payload_length > 0)
          iov[n++] = {const_cast<uint8_t*>(pk.payload), static_cast<size_t>(pk.payload_length)};
        bytes += pk.header_length + pk.payload_length;
      }
    }
    if (ok && n > 0) {
      {
        std::lock_guard<std::mutex> wl(c->write_lock);
        ok = send_iov_all(sock, iov, n, 0);
      }
      if (ok) {
        c->last_activity.store(rtsp_now_seconds());
        if (c->tunnel && key) drop_tunnel_input(sock);
      }
    }
    if (!ok) {
      fail_connection(c);
      failed = true;
      continue;
    }
    if (bytes > 0) rtsp_rate_count(s, bytes);
  }
  return failed ? -1 : 0;
}

}  // namespace

int rtp_send_batch(const RtpPass& p, const char* encoding, const RtpOutPacket* packets, int count, int key) {
  if (count <= 0) return 0;
  RtspServerSession* s = p.session;
  if (!s || count > RTP_BATCH_MAX) return -1;
  for (int i = 0; i < count; ++i)
    if (packets[i].header_length < 12 || packets[i].header_length > kMaxHeader || packets[i].payload_length < 0 ||
        (packets[i].payload_length > 0 && !packets[i].payload))
      return -1;
  if (p.pass != 0) return send_batch_interleaved(p, encoding, packets, count, key);
  std::lock_guard<std::mutex> lock(s->conn_lock);
  if (!s->connections && s->mcast_sock < 0) return -1;
  if (!p.target) rtsp_mcast_send(s, encoding, packets, count);
  bool failed = false;
  static thread_local uint8_t headers[RTP_BATCH_MAX][kMaxHeader];
  iovec iov[RTP_BATCH_MAX][2];
  mmsghdr msgs[RTP_BATCH_MAX];
  for (RtspConnection* c = s->connections; c; c = c->next) {
    RtpDestination* d = destination_of(c, encoding, 0, p.target);
    if (!d) continue;
    if (d->rtp_sock < 1) {
      fail_connection(c);
      failed = true;
      continue;
    }
    // Datagrams from memory or straight from the codec's mapping: either way
    // only the headers are written here.
    int bytes = 0;
    for (int i = 0; i < count; ++i) {
      std::memcpy(headers[i], packets[i].header, static_cast<size_t>(packets[i].header_length));
      write_seq_ssrc(headers[i], d);
      iov[i][0] = {headers[i], static_cast<size_t>(packets[i].header_length)};
      iov[i][1] = {const_cast<uint8_t*>(packets[i].payload), static_cast<size_t>(packets[i].payload_length)};
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_iov = iov[i];
      msgs[i].msg_hdr.msg_iovlen = packets[i].payload_length > 0 ? 2 : 1;
      bytes += packets[i].header_length + packets[i].payload_length;
    }
    int sent = 0;
    bool ok = true;
    while (sent < count) {
      int n = sendmmsg(d->rtp_sock, msgs + sent, static_cast<unsigned>(count - sent), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      sent += n;
    }
    if (!ok) {
      fail_connection(c);
      failed = true;
      continue;
    }
    check_rtcp(c, d);
    rtsp_rate_count(s, bytes);
  }
  return failed ? -1 : 0;
}

int RTPServerSendPacket(const uint8_t* header, int header_length, const char* encoding, RtspServerSession* session,
                        int fd, const uint8_t* payload, int payload_length, const uint8_t* map_base, int pass,
                        const void* target, int key, int first) {
  if (!session || !header || header_length < 12 || header_length > kMaxHeader || payload_length < 0 ||
      (payload_length > 0 && !payload))
    return -1;
  // Payloads in the codec's mapped memory are copied into the socket here,
  // never handed over with sendfile: sendfile leaves the socket queues (and,
  // on loopback, the receiver's queue) pointing at the file's pages until
  // the peer has read them, while the block goes back to the codec as soon
  // as this call returns and is overwritten by the next pictures. A slow
  // viewer would then read the codec's newer data in the middle of a NAL.
  (void)fd;
  (void)map_base;
  std::lock_guard<std::mutex> lock(session->conn_lock);
  if (!session->connections && session->mcast_sock < 0) return -1;
  if (pass == 0 && !target) {
    RtpOutPacket one{header, header_length, payload, payload_length, first};
    rtsp_mcast_send(session, encoding, &one, 1);
  }

  bool failed = false;
  uint8_t h[4 + kMaxHeader];
  for (RtspConnection* c = session->connections; c; c = c->next) {
    RtpDestination* d = destination_of(c, encoding, pass, target);
    if (!d) continue;
    bool inter = pass == 1;
    uint8_t* rtp = h + 4;
    std::memcpy(rtp, header, static_cast<size_t>(header_length));
    write_seq_ssrc(rtp, d);
    bool ok = true;

    if (inter) {
      int sock = c->tunnel ? c->tunnel_send.load() : c->sock.load();
      if (sock < 1) {
        ok = false;
      } else {
        int queued = 0;
        bool congested = ioctl(sock, SIOCOUTQ, &queued) == 0 && queued > kCongestedBytes;
        if (std::strcmp(encoding, "H264") == 0) {
          c->congestion = rtp_next_congestion(c->congestion, congested, key, first);
          if (c->congestion == 2 || c->congestion == 3) continue;
        } else if (std::strcmp(encoding, "JPEG") == 0) {
          g_rtpJpegCongested.store(congested ? 1 : 0);
        }
        uint32_t total = static_cast<uint32_t>(header_length + payload_length);
        if (total > 0xffff) {
          ok = false;
        } else {
          h[0] = '$';
          h[1] = static_cast<uint8_t>(d->client_port);
          h[2] = uint8_t(total >> 8);
          h[3] = uint8_t(total);
          std::lock_guard<std::mutex> wl(c->write_lock);
          iovec iov[2] = {{h, static_cast<size_t>(4 + header_length)},
                          {const_cast<uint8_t*>(payload), static_cast<size_t>(payload_length)}};
          ok = send_iov_all(sock, iov, payload_length > 0 ? 2 : 1, 0);
        }
        if (ok) {
          c->last_activity.store(rtsp_now_seconds());
          if (c->tunnel && key) drop_tunnel_input(sock);
        }
      }
    } else {
      int sock = d->rtp_sock;
      if (sock < 1) {
        ok = false;
      } else {
        iovec iov[2] = {{rtp, static_cast<size_t>(header_length)},
                        {const_cast<uint8_t*>(payload), static_cast<size_t>(payload_length)}};
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = payload_length > 0 ? 2 : 1;
        ok = sendmsg(sock, &m, MSG_NOSIGNAL) >= 0;
      }
      if (ok) check_rtcp(c, d);
    }
    if (!ok) {
      fail_connection(c);
      failed = true;
      continue;
    }
    rtsp_rate_count(session, header_length + payload_length);
  }
  return failed ? -1 : 0;
}
