// RTSP over HTTP: a GET connection whose response stream carries the
// server's RTSP responses and interleaved RTP, and a POST connection whose
// body carries the client's requests in Base64. Tunnels come directly on the
// RTSP port (the first request of a connection is the HTTP GET or POST) or
// through the camera's HTTP front end, which hands each half with the
// browser connection's descriptor to the local socket "/tmp/sckweb.0".
//
// Both halves are served by one connection record and one thread: the GET's
// connection, which keeps the GET socket as its socket and tunnel send socket
// and takes the POST socket as its tunnel receive socket. A direct POST pairs
// with the waiting GET of the same "x-sessioncookie" from the same peer and
// hands its socket over; a POST without such a GET gets nothing. Only the
// request line of a half classifies it; everything the POST carries after its
// head is Base64 body. When either half ends, the tunnel ends and every
// descriptor is closed once, by the connection's removal.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "http_util.h"
#include "kandor.h"
#include "kandor_host.h"
#include "rtsp_internal.h"

namespace {

constexpr const char* kTunnelSocket = "/tmp/sckweb.0";
constexpr const char* kTunnelPidFile = "/var/run/streamer_httpsrv.pid";
constexpr size_t kCookieMax = 63;
constexpr int kPendingMax = 16;  // direct GET halves waiting for their POST

std::mutex g_httpLock;
RtspServer* g_httpServer = nullptr;

// ---- the two halves' request heads ------------------------------------------

struct HttpHalf {
  int method = -1;  // RTSP_M_GET or RTSP_M_POST
  std::string path;
  std::string cookie;
  size_t head_length = 0;
};

size_t head_end(const char* buf, size_t fill) {
  std::string_view v(buf, fill);
  size_t a = v.find("\r\n\r\n");
  size_t b = v.find("\n\n");
  if (a == std::string_view::npos && b == std::string_view::npos) return 0;
  if (a != std::string_view::npos && (b == std::string_view::npos || a + 4 <= b + 2)) return a + 4;
  return b + 2;
}

bool cookie_char(char c) { return c > 0x20 && c < 0x7f && c != '"' && c != ';' && c != ','; }

// 0 parsed; -1 more bytes needed; otherwise the HTTP status to answer.
int parse_half(const char* buf, size_t fill, HttpHalf* out) {
  *out = HttpHalf{};
  size_t end = head_end(buf, fill);
  if (end == 0) return fill >= static_cast<size_t>(RTSP_MSG_BUFFER) ? 400 : -1;
  std::string_view head(buf, end);
  size_t eol = head.find_first_of("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return 400;
  std::string_view method = line.substr(0, sp1);
  std::string_view path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (method == "GET")
    out->method = RTSP_M_GET;
  else if (method == "POST")
    out->method = RTSP_M_POST;
  else
    return 400;
  // Standard clients write HTTP/1.1, others HTTP/1.0; both carry a tunnel.
  if (version != "HTTP/1.0" && version != "HTTP/1.1") {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Invalid RTSP or HTTP Version Found in Request Message\n");
    return 505;
  }
  if (path.empty() || path.size() > static_cast<size_t>(RTSP_MAX_URI)) return 400;
  out->path.assign(path);
  static constexpr std::string_view kName = "x-sessioncookie:";
  size_t pos = eol;
  while (pos < head.size()) {
    while (pos < head.size() && (head[pos] == '\r' || head[pos] == '\n')) ++pos;
    size_t e = head.find_first_of("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view h = head.substr(pos, e - pos);
    pos = e;
    if (h.size() < kName.size() || strncasecmp(h.data(), kName.data(), kName.size()) != 0) continue;
    std::string_view v = h.substr(kName.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.empty() || v.size() > kCookieMax) return 400;
    for (char c : v)
      if (!cookie_char(c)) return 400;
    out->cookie.assign(v);
  }
  if (out->cookie.empty()) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Tunnel request without x-sessioncookie refused\n");
    return 400;
  }
  out->head_length = end;
  return 0;
}

const char* http_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 454: return "Session Not Found";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

bool send_text(RtspConnection* conn, int fd, const std::string& text) {
  if (fd < 0) return false;
  std::lock_guard<std::mutex> lock(conn->write_lock);
  return rtsp_write_all(fd, text.data(), text.size(), 10000) == 0;
}

// Answers a GET half that cannot become a tunnel; the caller ends.
void refuse_get(RtspConnection* conn, int fd, int status) {
  char text[160];
  std::snprintf(text, sizeof(text), "HTTP/1.0 %d %s\r\nServer: %s\r\n\r\n", status, http_phrase(status),
                RTSP_PRODUCT_NAME);
  send_text(conn, fd, text);
}

// The GET socket carries responses and media: no send delay, a large send
// buffer, never blocking the sender.
void setup_send_socket(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int one = 1, sndbuf = 524288;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)) < 0)
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Cannot set the SO_SNDBUF socket option\n");
}

// The GET half is a tunnel from now on: interleaved media on its socket.
bool open_get_half(RtspConnection* conn, int fd) {
  setup_send_socket(fd);
  conn->tunnel = 1;
  conn->interleaved.store(1);
  conn->tunnel_state.store(1);
  conn->tunnel_send.store(fd);
  return send_text(conn, fd, "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
}

bool ending(RtspConnection* conn) {
  int st = conn->state.load();
  return st == RTSP_STATE_CLOSING || st == RTSP_STATE_DESTROYING;
}

// ---- Base64 body of the POST half --------------------------------------------

// Decodes the body as it arrives, in groups of four characters (a group that
// a read cut stays for the next one).
struct Base64Stream {
  char group[4] = {};
  int have = 0;

  // Appends the decoded bytes of the text to out. False at a character
  // outside the alphabet or misplaced padding; the text is then dropped.
  bool feed(const char* text, size_t n, std::string* out) {
    Base64Stream saved = *this;
    std::string decoded;
    for (size_t i = 0; i < n; ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
      bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
      if (!alpha && c != '=') {
        *this = saved;
        return false;
      }
      group[have++] = c;
      if (have < 4) continue;
      have = 0;
      if (group[0] == '=' || group[1] == '=' || (group[2] == '=' && group[3] != '=')) {
        *this = saved;
        return false;
      }
      uint8_t bytes[3];
      int k = Base64(reinterpret_cast<const uint8_t*>(group), bytes, 4, 0);
      decoded.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(k));
    }
    out->append(decoded);
    return true;
  }
};

// Serves the paired tunnel: requests from the POST socket, answers and media
// on the GET socket, until either half ends.
void serve_tunnel(RtspConnection* conn, const std::string& first_body) {
  char buf[RTSP_MSG_BUFFER];
  size_t fill = 0;
  Base64Stream b64;
  std::string decoded;
  int recv_fd = conn->tunnel_recv.load();
  int send_fd = conn->tunnel_send.load();
  int flags = fcntl(recv_fd, F_GETFL, 0);
  if (flags >= 0) fcntl(recv_fd, F_SETFL, flags | O_NONBLOCK);
  conn->last_activity.store(rtsp_now_seconds());

  auto take = [&](const char* data, size_t n) -> bool {
    decoded.clear();
    if (!b64.feed(data, n, &decoded)) {
      // One bad chunk is dropped; the tunnel stays.
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Tunnel request is not Base64, dropped\n");
      return true;
    }
    size_t at = 0;
    while (at < decoded.size()) {
      size_t room = sizeof(buf) - fill;
      size_t k = std::min(room, decoded.size() - at);
      std::memcpy(buf + fill, decoded.data() + at, k);
      fill += k;
      at += k;
      if (rtsp_take_units(conn, buf, &fill) < 0) return false;
      if (fill == sizeof(buf)) {
        // A full buffer that holds no complete unit can never become one.
        rtsp_send_error(conn, 400);
        return false;
      }
    }
    return true;
  };

  if (!first_body.empty() && !take(first_body.data(), first_body.size())) return;
  char chunk[RTSP_MSG_BUFFER];
  while (!ending(conn)) {
    pollfd p[2] = {{recv_fd, POLLIN, 0}, {send_fd, POLLRDHUP, 0}};
    int pr = poll(p, 2, 3000);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) break;  // the GET half ended
    if (p[0].revents & POLLNVAL) break;
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = recv(recv_fd, chunk, sizeof(chunk), 0);
    if (n == 0) break;  // the POST half ended
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    if (!take(chunk, static_cast<size_t>(n))) break;
  }
}

// ---- direct tunnels: GET halves waiting for their POST --------------------------

struct PendingGet {
  std::string cookie;
  std::string peer;
  int event_fd = -1;
  int post_fd = -1;       // handed over by the POST half
  std::string post_body;  // what came after the POST's head
};

std::mutex g_pendingLock;
std::vector<PendingGet*> g_pending;

// Registers a GET half; 0, or the status to refuse it with.
int pending_add(PendingGet* p) {
  std::lock_guard<std::mutex> lock(g_pendingLock);
  if (static_cast<int>(g_pending.size()) >= kPendingMax) return 503;
  for (PendingGet* q : g_pending)
    if (q->cookie == p->cookie && q->peer == p->peer) return 400;
  g_pending.push_back(p);
  return 0;
}

void pending_remove(PendingGet* p) {
  std::lock_guard<std::mutex> lock(g_pendingLock);
  for (size_t i = 0; i < g_pending.size(); ++i)
    if (g_pending[i] == p) {
      g_pending.erase(g_pending.begin() + static_cast<long>(i));
      break;
    }
}

// A POST half hands its socket to the GET of its cookie and peer; false when
// there is none.
bool pending_pair(const std::string& cookie, const std::string& peer, int fd, std::string body) {
  std::lock_guard<std::mutex> lock(g_pendingLock);
  for (size_t i = 0; i < g_pending.size(); ++i) {
    PendingGet* p = g_pending[i];
    if (p->cookie != cookie || p->peer != peer) continue;
    p->post_fd = fd;
    p->post_body = std::move(body);
    g_pending.erase(g_pending.begin() + static_cast<long>(i));
    uint64_t one = 1;
    if (write(p->event_fd, &one, sizeof(one)) < 0) {
      // The waiting GET also polls its socket; it finds post_fd set on its next look.
    }
    return true;
  }
  return false;
}

// Reads into buf until a whole request head is there (bounded by the idle
// limit). 0 head complete, -1 the peer went away or the head is too long.
int read_head(RtspConnection* conn, int fd, char* buf, size_t* fill) {
  int64_t started = rtsp_now_seconds();
  while (!ending(conn)) {
    if (head_end(buf, *fill) != 0) return 0;
    if (*fill >= static_cast<size_t>(RTSP_MSG_BUFFER)) return -1;
    if (rtsp_now_seconds() - started > RTSP_IDLE_SECONDS) return -1;
    pollfd p{fd, POLLIN, 0};
    int pr = poll(&p, 1, 1000);
    if (pr < 0 && errno != EINTR) return -1;
    if (pr <= 0) continue;
    ssize_t n = recv(fd, buf + *fill, static_cast<size_t>(RTSP_MSG_BUFFER) - *fill, 0);
    if (n == 0) return -1;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return -1;
    }
    *fill += static_cast<size_t>(n);
  }
  return -1;
}

void run_direct(RtspConnection* conn, const char* first, size_t first_fill) {
  char buf[RTSP_MSG_BUFFER];
  size_t fill = std::min(first_fill, sizeof(buf));
  std::memcpy(buf, first, fill);
  int sock = conn->sock.load();
  if (read_head(conn, sock, buf, &fill) != 0) return;
  HttpHalf half;
  int rc = parse_half(buf, fill, &half);
  if (rc != 0) {
    if (rc > 0) refuse_get(conn, sock, rc);
    return;
  }
  if (half.method == RTSP_M_POST) {
    std::string body(buf + half.head_length, fill - half.head_length);
    if (pending_pair(half.cookie, conn->peer, sock, std::move(body))) {
      // The socket belongs to the GET's connection now.
      conn->sock.store(-1);
    } else {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Tunnel POST from %s without its GET (x-sessioncookie %s) ignored\n", conn->peer,
                 half.cookie.c_str());
    }
    return;
  }
  if (!rtsp_session_named(half.path, conn->local != 0)) {
    refuse_get(conn, sock, 454);
    return;
  }
  PendingGet pending;
  pending.cookie = half.cookie;
  pending.peer = conn->peer;
  pending.event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pending.event_fd < 0) {
    refuse_get(conn, sock, 503);
    return;
  }
  rc = pending_add(&pending);
  if (rc != 0) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Tunnel GET from %s refused (%d)\n", conn->peer, rc);
    refuse_get(conn, sock, rc);
    close(pending.event_fd);
    return;
  }
  bool paired = false;
  if (open_get_half(conn, sock)) {
    int64_t started = rtsp_now_seconds();
    while (!ending(conn) && rtsp_now_seconds() - started <= RTSP_IDLE_SECONDS) {
      pollfd p[2] = {{sock, POLLRDHUP, 0}, {pending.event_fd, POLLIN, 0}};
      int pr = poll(p, 2, 1000);
      if (pr < 0 && errno != EINTR) break;
      {
        std::lock_guard<std::mutex> lock(g_pendingLock);
        if (pending.post_fd >= 0) {
          paired = true;
          break;
        }
      }
      if (p[0].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) break;
    }
  }
  pending_remove(&pending);
  close(pending.event_fd);
  {
    // A POST that came while the wait ended is still ours to close.
    std::lock_guard<std::mutex> lock(g_pendingLock);
    if (pending.post_fd >= 0) {
      conn->tunnel_recv.store(pending.post_fd);
      paired = true;
    }
  }
  if (!paired) {
    if (!ending(conn)) RTSP_INFO(RTSP_SRC_INTERNAL, "Tunnel GET from %s ended without its POST\n", conn->peer);
    return;
  }
  conn->tunnel_state.store(2);
  if (ending(conn)) return;
  serve_tunnel(conn, pending.post_body);
}

// ---- tunnels handed over by the HTTP front end ---------------------------------

// Receives data and possibly a descriptor (the last one of the message wins).
// Bytes received, -1 on failure or when the peer ended.
ssize_t recv_with_fd(int sock, char* buf, size_t size, int* fd_out) {
  *fd_out = -1;
  int one = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) < 0) return -1;
  union {
    cmsghdr align;
    char space[CMSG_SPACE(sizeof(int) * 8) + CMSG_SPACE(sizeof(ucred))];
  } ctl{};
  iovec iov{buf, size};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = ctl.space;
  m.msg_controllen = sizeof(ctl.space);
  ssize_t n;
  do {
    n = recvmsg(sock, &m, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (*fd_out >= 0) close(*fd_out);
      *fd_out = fd;
    }
  }
  if (m.msg_flags & MSG_CTRUNC) RTSP_ERROR(RTSP_SRC_INTERNAL, "Descriptor message from the web server cut\n");
  if (n <= 0) {
    if (*fd_out >= 0) close(*fd_out);
    *fd_out = -1;
    return -1;
  }
  return n;
}

// Reads one half from the front end: its whole head and the browser
// connection's descriptor. 0, or -1 when the front end went away.
int read_half(RtspConnection* conn, int local, char* buf, size_t* fill, int* fd, HttpHalf* half, int* status,
              int watch_fd) {
  *fill = 0;
  *fd = -1;
  *status = 0;
  int64_t started = rtsp_now_seconds();
  while (!ending(conn)) {
    if (rtsp_now_seconds() - started > RTSP_IDLE_SECONDS) break;
    pollfd p[2] = {{local, POLLIN, 0}, {watch_fd, POLLRDHUP, 0}};
    int pr = poll(p, watch_fd >= 0 ? 2 : 1, 1000);
    if (pr < 0 && errno != EINTR) break;
    if (watch_fd >= 0 && (p[1].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) break;
    if (pr <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    int got = -1;
    ssize_t n = recv_with_fd(local, buf + *fill, static_cast<size_t>(RTSP_MSG_BUFFER) - *fill, &got);
    if (n < 0) break;
    if (got >= 0) {
      if (*fd >= 0) close(*fd);
      *fd = got;
    }
    *fill += static_cast<size_t>(n);
    int rc = parse_half(buf, *fill, half);
    if (rc == -1) continue;
    *status = rc;
    return 0;
  }
  if (*fd >= 0) close(*fd);
  *fd = -1;
  return -1;
}

void fill_peer(RtspConnection* conn, int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof(a);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &l) == 0 && a.sin_family == AF_INET) {
    inet_ntop(AF_INET, &a.sin_addr, conn->peer, sizeof(conn->peer));
    conn->peer_port = ntohs(a.sin_port);
  }
}

void run_front_end(RtspConnection* conn) {
  int local = conn->sock.load();
  char buf[RTSP_MSG_BUFFER];
  size_t fill = 0;
  int fd = -1, status = 0;
  HttpHalf get;
  if (read_half(conn, local, buf, &fill, &fd, &get, &status, -1) != 0) return;
  if (fd < 0) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Tunnel request from the web server without its connection\n");
    return;
  }
  if (status != 0 || get.method != RTSP_M_GET) {
    // A POST without its GET gets nothing; a bad GET its answer.
    if (status > 0 && get.method != RTSP_M_POST) refuse_get(conn, fd, status);
    close(fd);
    return;
  }
  fill_peer(conn, fd);
  if (!rtsp_session_named(get.path, false)) {
    refuse_get(conn, fd, 454);
    close(fd);
    return;
  }
  // From here the connection's removal closes the GET socket.
  if (!open_get_half(conn, fd)) return;

  for (;;) {
    HttpHalf post;
    int post_fd = -1;
    if (read_half(conn, local, buf, &fill, &post_fd, &post, &status, fd) != 0) return;
    if (status == 0 && post.method == RTSP_M_POST && post.cookie == get.cookie && post_fd >= 0) {
      // The browser connections carry the tunnel; the local one is done.
      conn->tunnel_recv.store(post_fd);
      conn->sock.store(fd);
      rtsp_close_socket(local);
      conn->tunnel_state.store(2);
      serve_tunnel(conn, std::string(buf + post.head_length, fill - post.head_length));
      return;
    }
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Tunnel half from the web server does not match its GET, ignored\n");
    if (post_fd >= 0) close(post_fd);
  }
}

// ---- the tunnel server on the local socket ------------------------------------

bool rtsp_has_session() {
  RtspServer* rtsp = rtsp_server_instance();
  if (!rtsp) return false;
  std::lock_guard<std::mutex> lock(rtsp->session_lock);
  return rtsp->sessions != nullptr;
}

void* tunnel_thread(void* arg) {
  auto* server = static_cast<RtspServer*>(arg);
  pidfile_create(kTunnelPidFile);
  int lsock = server->listen_sock.load();
  while (!server->stopping.load()) {
    if (!rtsp_has_session()) {
      usleep(20000);
      continue;
    }
    // A stop shuts the socket down, which ends the wait at once; the
    // timeout only bounds it.
    pollfd p{lsock, POLLIN, 0};
    int pr = poll(&p, 1, 5000);
    if (pr <= 0) continue;
    int fd = accept4(lsock, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (server->stopping.load()) break;
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        usleep(1000);
        continue;
      }
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "cannot accept from web server \n");
      break;
    }
    auto* conn = new (std::nothrow) RtspConnection;
    if (!conn) {
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "cannot allocate memory \n");
      close(fd);
      break;
    }
    conn->sock.store(fd);
    conn->server = server;
    conn->front_end = 1;
    conn->tunnel = 1;
    conn->last_activity.store(rtsp_now_seconds());
    rtsp_registry_add(server, conn);
    if (rtsp_connection_start(conn) != 0) {
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Can not start the RTSP thread\n");
      rtsp_registry_remove(server, conn);
      server->live_connections.fetch_sub(1);
      close(fd);
      delete conn;
    }
  }
  pidfile_remove(kTunnelPidFile);
  return nullptr;
}

}  // namespace

RtspServer* rtsp_http_instance() {
  std::lock_guard<std::mutex> lock(g_httpLock);
  return g_httpServer;
}

RtspServer* RTSPServerStartHTTP(const char*, int, int* err) {
  if (err) *err = 0;
  signal(SIGPIPE, SIG_IGN);
  std::lock_guard<std::mutex> lock(g_httpLock);
  if (g_httpServer) return g_httpServer;
  auto* server = new (std::nothrow) RtspServer;
  if (!server) {
    RTSP_ERROR(RTSP_SRC_API, "Cannot Allocate memory to httpServer \n");
    if (err) *err = RTSP_ERR_NOMEM;
    return nullptr;
  }
  server->is_http = true;
  std::string path = host_path(kTunnelSocket);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  int fd = -1;
  if (path.size() < sizeof(sa.sun_path)) {
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    host_make_parent_dirs(path);
    unlink(path.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Cannot Create HTTP Server Socket\n");
    } else if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0) {
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Cannot bind HTTP Server Socket to path %s", kTunnelSocket);
      close(fd);
      fd = -1;
    } else if (listen(fd, 10) < 0) {
      RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Listening Failed \n");
      close(fd);
      fd = -1;
    }
  } else {
    RTSP_SYSLOG(3, RTSP_SRC_INTERNAL, "Cannot bind HTTP Server Socket to path %s", kTunnelSocket);
  }
  // Without the local socket the camera still serves tunnels on the RTSP port.
  server->listen_sock.store(fd);
  if (fd >= 0) {
    if (pthread_create(&server->accept_thread, nullptr, tunnel_thread, server) != 0) {
      RTSP_ERROR(RTSP_SRC_API, "Can not start the HTTP server accept thread\n");
      close(fd);
      delete server;
      if (err) *err = RTSP_ERR_THREAD;
      return nullptr;
    }
    server->accept_started = true;
  }
  if (RtspServer* rtsp = rtsp_server_instance()) {
    std::lock_guard<std::mutex> sl(rtsp->session_lock);
    server->sessions = rtsp->sessions;
  }
  g_httpServer = server;
  return server;
}

int RTSPServerStopHTTP(RtspServer* server) {
  {
    std::lock_guard<std::mutex> lock(g_httpLock);
    if (!server || server != g_httpServer) return RTSP_ERR_INVALID;
  }
  server->stopping.store(true);
  rtsp_shutdown_socket(server->listen_sock.load());  // wakes the accept thread
  int rc = 0;
  if (server->accept_started && pthread_join(server->accept_thread, nullptr) != 0) {
    RTSP_ERROR(RTSP_SRC_API, "Wait For Thread Completion Failed \n");
    rc = RTSP_ERR_JOIN;
  }
  int fd = server->listen_sock.exchange(-1);
  if (fd >= 0) {
    close(fd);
    unlink(host_path(kTunnelSocket).c_str());
  }
  {
    std::lock_guard<std::mutex> lock(server->registry_lock);
    for (RtspConnection* c = server->registry; c; c = c->reg_next) {
      c->state.store(RTSP_STATE_DESTROYING);
      rtsp_shutdown_socket(c->sock.load());
      rtsp_shutdown_socket(c->tunnel_send.load());
      rtsp_shutdown_socket(c->tunnel_recv.load());
    }
  }
  for (int i = 0; i < 15000 && server->live_connections.load() > 0; ++i) usleep(1000);
  if (rc != 0 || server->live_connections.load() > 0) return rc ? rc : RTSP_ERR_JOIN;
  {
    std::lock_guard<std::mutex> lock(g_httpLock);
    g_httpServer = nullptr;
  }
  delete server;
  return 0;
}

int rtsp_tunnel_classify(const char* buf, size_t fill) {
  static constexpr std::string_view kWords[] = {"GET ", "POST "};
  bool maybe = false;
  for (std::string_view w : kWords) {
    size_t n = std::min(fill, w.size());
    if (std::memcmp(buf, w.data(), n) != 0) continue;
    if (n == w.size()) return 1;
    maybe = true;
  }
  return maybe ? -1 : 0;
}

void rtsp_tunnel_run(RtspConnection* conn, const char* buf, size_t fill) {
  if (conn->front_end)
    run_front_end(conn);
  else
    run_direct(conn, buf, fill);
}

// Tunnel bodies are decoded before the requests are taken apart: every unit
// is processed as it stands.
int rtsp_tunnel_step(RtspConnection*, char*, int*, int) { return 0; }
