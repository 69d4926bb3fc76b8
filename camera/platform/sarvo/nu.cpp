// NU_ socket helpers: blocking-looking calls with time-outs in seconds, built on
// poll() so that every wait is bounded.
#include "sarvo.h"
#include "sarvo_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kandor_host.h"

namespace sarvo {

// Wraps socket work in calls that take a time-out in seconds, and adds lookups of the host's
// network settings. A timed call turns its seconds into one Deadline on the monotonic clock, so
// changes of the wall clock do not matter, and passes it to wait_fd before each retry. The
// transfers themselves use MSG_DONTWAIT, which leaves wait_fd as the place where stream calls
// block. NU_SendRecv combines connect, send and receive under such a deadline.
int64_t mono_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Negative seconds mean no limit. With 0 the end is now, so a wait only checks the present state.
// The LL suffix keeps the product from overflowing int.
Deadline::Deadline(int seconds) : forever_(seconds < 0), end_ms_(mono_ms() + (seconds > 0 ? seconds * 1000LL : 0)) {}

// The result suits poll: -1 waits for ever, 0 returns at once, and a longer span is cut to the
// largest int.
int Deadline::left_ms() const {
  if (forever_) return -1;
  int64_t left = end_ms_ - mono_ms();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

bool Deadline::expired() const { return !forever_ && mono_ms() >= end_ms_; }

// Returns 1 when poll has something to report, 0 on time-out and -1 on failure. A hang-up or
// socket error also gives 1, so the caller's next recv or send learns the cause. After a signal
// the remaining time is computed again, so interruptions do not lengthen the wait.
int wait_fd(int fd, short events, const Deadline& dl) {
  for (;;) {
    struct pollfd p {
      fd, events, 0
    };
    int r = poll(&p, 1, dl.left_ms());
    if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Outputs are cleared first, so a null address or another family leaves empty text and port 0.
void peer_text(const struct sockaddr* sa, char* out, int size, int* port) {
  if (size > 0) out[0] = '\0';
  if (port) *port = 0;
  if (!sa || size <= 0) return;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const struct sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, out, static_cast<socklen_t>(size));
    if (port) *port = ntohs(in->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // A dual-stack listener sees IPv4 viewers as ::ffff:a.b.c.d; report a.b.c.d.
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], out, static_cast<socklen_t>(size));
    } else {
      inet_ntop(AF_INET6, &in6->sin6_addr, out, static_cast<socklen_t>(size));
    }
    if (port) *port = ntohs(in6->sin6_port);
  }
}

}  // namespace sarvo

using sarvo::Deadline;
using sarvo::wait_fd;

namespace {

// When this returns true the caller owns the list and must release it with freeaddrinfo.
bool resolve(const char* host, int port, int socktype, struct addrinfo** out) {
  if (!host || !*host || port < 0 || port > 65535) return false;
  char service[8];
  std::snprintf(service, sizeof service, "%d", port);
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICSERV;
  return getaddrinfo(host, service, &hints, out) == 0;
}

// Non-blocking connect of one address within the deadline; the socket comes back blocking.
int connect_one(const struct addrinfo* ai, const Deadline& dl) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return -1;
  int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
  // EINTR does not cancel a connect. It goes on in the background as with EINPROGRESS, so both
  // cases wait for the socket to become writable.
  if (r < 0 && errno != EINPROGRESS && errno != EINTR) {
    close(fd);
    return -1;
  }
  if (r < 0) {
    if (wait_fd(fd, POLLOUT, dl) != 1) {
      close(fd);
      return -1;
    }
    // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The first successful recv ends the call, so received can be anything from 1 to size. NU_CLOSED
// means the peer ended its stream.
int NU_Recv(int sock, void* buffer, int size, int* received, int seconds) {
  if (received) *received = 0;
  if (sock < 0 || !buffer || size <= 0) return NU_ERROR;
  Deadline dl(seconds);
  for (;;) {
    int w = wait_fd(sock, POLLIN, dl);
    if (w == 0) return NU_TIMEOUT;
    if (w < 0) return NU_ERROR;
    // poll can report data that is gone by the time of the read. MSG_DONTWAIT turns that into
    // EAGAIN instead of a block past the deadline, even on a blocking socket.
    ssize_t n = recv(sock, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) {
      if (received) *received = static_cast<int>(n);
      return NU_OK;
    }
    if (n == 0) return NU_CLOSED;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (dl.expired()) return NU_TIMEOUT;
      continue;
    }
    return NU_ERROR;
  }
}

// One deadline covers all n bytes, however many pieces they arrive in. received grows with each
// piece, so after a time-out, close or error it tells how much of the buffer is filled. With n of
// 0 the result is NU_OK at once.
int NU_RecvAll(int sock, void* buffer, int n, int* received, int seconds) {
  if (received) *received = 0;
  if (sock < 0 || !buffer || n < 0) return NU_ERROR;
  Deadline dl(seconds);
  auto* p = static_cast<uint8_t*>(buffer);
  int got = 0;
  while (got < n) {
    int w = wait_fd(sock, POLLIN, dl);
    if (w == 0) break;
    if (w < 0) return NU_ERROR;
    ssize_t r = recv(sock, p + got, static_cast<size_t>(n - got), MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<int>(r);
      if (received) *received = got;
      continue;
    }
    if (r == 0) return NU_CLOSED;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return NU_ERROR;
    if (dl.expired()) break;
  }
  return got == n ? NU_OK : NU_TIMEOUT;
}

// Sends once without waiting. The count can be below n, and for a non-empty request 0 means the
// send buffer is full, so the caller must keep the rest. MSG_NOSIGNAL gives an error instead of a
// SIGPIPE when the peer is gone.
int NU_Send(int sock, const void* data, int n) {
  if (sock < 0 || !data || n < 0) return NU_ERROR;
  for (;;) {
    ssize_t r = send(sock, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return NU_ERROR;
  }
}

// Sends first and polls only when the socket takes no more. The result is n or -1, and after -1 an
// unknown part of the data may already be out.
int NU_SendAll(int sock, const void* data, int n, int seconds) {
  if (sock < 0 || !data || n < 0) return -1;
  Deadline dl(seconds);
  auto* p = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < n) {
    ssize_t r = send(sock, p + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += static_cast<int>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (wait_fd(sock, POLLOUT, dl) != 1) return -1;
  }
  return n;
}

// Tries the resolved addresses in order until sendto accepts one, for example passing over an IPv6
// address that an IPv4 socket refuses.
int NU_SendTo(int sock, const void* data, int n, const char* host, int port) {
  if (sock < 0 || !data || n < 0) return -1;
  struct addrinfo* ai = nullptr;
  if (!resolve(host, port, SOCK_DGRAM, &ai)) return -1;
  int result = -1;
  for (struct addrinfo* a = ai; a; a = a->ai_next) {
    ssize_t r;
    do {
      r = sendto(sock, data, static_cast<size_t>(n), MSG_NOSIGNAL, a->ai_addr, a->ai_addrlen);
    } while (r < 0 && errno == EINTR);
    if (r >= 0) {
      result = static_cast<int>(r);
      break;
    }
  }
  freeaddrinfo(ai);
  return result;
}

int NU_RecvFrom(int sock, void* buffer, int size, char* host_out, int* port_out, int seconds) {
  if (host_out) host_out[0] = '\0';
  if (port_out) *port_out = 0;
  if (sock < 0 || !buffer || size <= 0) return NU_ERROR;
  Deadline dl(seconds);
  for (;;) {
    int w = wait_fd(sock, POLLIN, dl);
    if (w == 0) return NU_TIMEOUT;
    if (w < 0) return NU_ERROR;
    struct sockaddr_storage from {};
    socklen_t len = sizeof from;
    ssize_t r = recvfrom(sock, buffer, static_cast<size_t>(size), MSG_DONTWAIT,
                         reinterpret_cast<struct sockaddr*>(&from), &len);
    // A datagram may be empty, so 0 is a valid result here and not an end of stream.
    if (r >= 0) {
      char text[NU_ADDR_SIZE];
      sarvo::peer_text(reinterpret_cast<struct sockaddr*>(&from), text, sizeof text, port_out);
      if (host_out) std::snprintf(host_out, NU_ADDR_SIZE, "%s", text);
      return static_cast<int>(r);
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return NU_ERROR;
    if (dl.expired()) return NU_TIMEOUT;
  }
}

int NU_Connect(const char* host, int port, int seconds, int /*extra*/) {
  struct addrinfo* ai = nullptr;
  if (!resolve(host, port, SOCK_STREAM, &ai)) return -1;
  Deadline dl(seconds);
  int fd = -1;
  // The addresses share one deadline, so a slow first address leaves less time for the next.
  for (struct addrinfo* a = ai; a && fd < 0 && !dl.expired(); a = a->ai_next) fd = connect_one(a, dl);
  freeaddrinfo(ai);
  return fd;
}

int NU_Disconnect(int sock) {
  if (sock < 0) return -1;
  return close(sock) == 0 ? 0 : -1;
}

// Collects the reply until the peer closes, limit bytes are in, or a time-out or read error
// occurs. The result does not tell these apart: it is the number of bytes received, possibly 0. No
// terminator is added to reply.
int NU_SendRecv(const char* host, int port, const char* request, int length, char* reply, int limit, int seconds) {
  if (!request || length < 0 || !reply || limit <= 0) return -1;
  Deadline dl(seconds);
  int fd = NU_Connect(host, port, seconds, 0);
  if (fd < 0) return -1;
  int left = dl.left_ms();
  // Rounded up because NU_SendAll takes whole seconds: 2500 ms left gives 3, and 1 ms gives 1
  // instead of 0.
  int secs = left < 0 ? -1 : (left + 999) / 1000;
  if (NU_SendAll(fd, request, length, secs) != length) {
    close(fd);
    return -1;
  }
  int got = 0;
  while (got < limit) {
    int w = wait_fd(fd, POLLIN, dl);
    if (w != 1) break;
    ssize_t r = recv(fd, reply + got, static_cast<size_t>(limit - got), MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<int>(r);
      continue;
    }
    if (r == 0) break;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
  }
  close(fd);
  return got;
}

int NU_BindMulticastPort(const char* group, int port, const char* ifaddr) {
  struct in_addr grp {};
  if (!group || inet_pton(AF_INET, group, &grp) != 1 || !IN_MULTICAST(ntohl(grp.s_addr))) return -1;
  if (port <= 0 || port > 65535) return -1;
  struct in_addr itf {};
  itf.s_addr = htonl(INADDR_ANY);
  if (ifaddr && *ifaddr && inet_pton(AF_INET, ifaddr, &itf) != 1) return -1;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Must come before bind, so that several sockets can use the same multicast port.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  struct ip_mreq mreq {};
  mreq.imr_multiaddr = grp;
  mreq.imr_interface = itf;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int NU_SetNonBlock(int sock) {
  // The present flags are read first so that adding O_NONBLOCK does not clear the others.
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0) return -1;
  return fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int NU_SetSndBufSize(int sock, int bytes) {
  if (bytes <= 0) return -1;
  return setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

// DSCP fills the upper six bits of the TOS byte, hence the shift: 46 becomes 184. Success returns
// the socket number, not 0. getsockname supplies the family because IPv4 and IPv6 need different
// options.
int NU_SetDSCP(int sock, int value) {
  if (value < 0 || value > 63) return -1;
  int tos = value << 2;
  struct sockaddr_storage ss {};
  socklen_t len = sizeof ss;
  if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&ss), &len) < 0) return -1;
  int r = -1;
  if (ss.ss_family == AF_INET) {
    r = setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  } else if (ss.ss_family == AF_INET6) {
    r = setsockopt(sock, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    // IPv4 viewers of a dual-stack socket travel with the IPv4 TOS.
    setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  }
  return r == 0 ? sock : -1;
}

int NU_GetIP(int ip[4]) {
  if (!ip) return -1;
  struct in_addr a {};
  std::string text = host_my_ip();
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return -1;
  uint32_t v = ntohl(a.s_addr);
  for (int i = 0; i < 4; ++i) ip[i] = static_cast<int>((v >> (24 - 8 * i)) & 0xff);
  return 0;
}

int NU_GetIPStr(const char* /*ifname*/, char* out, int size) {
  if (!out || size <= 0) return 0;
  int v[4];
  if (NU_GetIP(v) != 0) {
    out[0] = '\0';
    return 0;
  }
  int n = std::snprintf(out, static_cast<size_t>(size), "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  // snprintf returns the length it needed, so n of size or more means cut text, which is reported
  // as 0.
  return (n > 0 && n < size) ? n : 0;
}

int NU_GetMTU(const char* ifname) {
  if (!ifname || !*ifname || std::strlen(ifname) >= IFNAMSIZ) return 0;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct ifreq ifr {};
  // The NUL need not be copied, because ifr starts zeroed and the length test above leaves room
  // for it.
  std::memcpy(ifr.ifr_name, ifname, std::strlen(ifname));
  int r = ioctl(fd, SIOCGIFMTU, &ifr);
  int err = errno;
  close(fd);
  if (r == 0) return ifr.ifr_mtu;
  // An interface that does not exist gets the usual Ethernet value; other failures give 0.
  return err == ENODEV ? 1500 : 0;
}

int NU_GetDNS(char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = '\0';
  FILE* f = std::fopen(host_path("/etc/resolv.conf").c_str(), "r");
  if (!f) return 0;
  char line[512];
  int result = 0;
  while (std::fgets(line, sizeof line, f)) {
    char addr[NU_ADDR_SIZE];
    // The leading blank in the format skips indentation, and a commented line does not match. The
    // first match ends the search, so later servers are ignored.
    if (std::sscanf(line, " nameserver %47s", addr) == 1) {
      int n = std::snprintf(out, static_cast<size_t>(size), "%s", addr);
      result = (n > 0 && n < size) ? n : 0;
      if (!result) out[0] = '\0';
      break;
    }
  }
  std::fclose(f);
  return result;
}

// Takes the first IPv6 address listed for the interface whatever its scope, so the result may be a
// link-local one.
int NU_GetIPv6Addr(const char* ifname, char* out, int size) {
  if (!ifname || !out || size <= 0) return -1;
  out[0] = '\0';
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int result = -1;
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || std::strcmp(i->ifa_name, ifname) != 0) continue;
    auto* in6 = reinterpret_cast<struct sockaddr_in6*>(i->ifa_addr);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, out, static_cast<socklen_t>(size))) {
      result = 0;
      break;
    }
  }
  freeifaddrs(list);
  return result;
}

int DEBUG_Create(int /*argc*/, char** /*argv*/) { return 0; }
