// Stand-in for the camera's HTTP front end: listens on the HTTP port, reads
// each request head and, by the path, hands the viewer's connection together
// with the request bytes to a daemon's local socket (one sendmsg carrying the
// bytes and the descriptor with SCM_RIGHTS, then both of its copies closed, as
// the socket servers of libsarvo expect). The daemon owns the connection from
// then on, keep-alive included. Unknown paths get 404 here.
//
//   frontend [--port N] [--bind ADDR] [--static PREFIX]
//     --port    HTTP port (default $CAMERA_HTTP_PORT, else 8080; 0 = any free
//               port). The port in use is printed as "port N" on stdout.
//     --bind    listening address (default 127.0.0.1)
//     --static  answer requests for PREFIX here with a fixed 200 reply (the
//               overhead floor of the benchmarks)
// Socket paths are camera paths resolved under CAMERA_ROOT.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "kandor_host.h"

namespace {

enum RouteKind {
  ROUTE_HANDOVER,  // pass the connection and the request to a local socket
  ROUTE_STATIC,    // answer a fixed reply here
};

// A path matches a prefix when it starts with it and continues with nothing,
// "?" or "/" (or, for a suffix route, when it ends with it). Later routes
// (live tunnels on "/tmp/sckweb.0" paired by "x-sessioncookie", CGI pages,
// SOAP, PTZ scripts) are more lines here, with their own kind where they need one.
struct Route {
  std::string prefix;
  std::string socket;  // camera path of the daemon's local socket
  RouteKind kind;
  bool with_body;      // the announced body goes along with the head
  bool suffix = false; // prefix is matched at the end of the path
};

// Recordings: both halves of an RTSP-over-HTTP tunnel ("GET" and "POST" of
// "/<ch>/<date>/<time>/<n>/to/recording") go to the playback server by their
// path; the POST's body (Base64 requests, announced with a large
// Content-Length that never arrives whole) stays in the connection for it.
std::vector<Route> g_routes = {
    {"/playback/search.php", "/tmp/scksearch.0", ROUTE_HANDOVER, true},
    {"/to/recording", "/tmp/sckplayback.0", ROUTE_HANDOVER, false, true},
};

constexpr size_t kHeadMax = 16384;   // a request head larger than this is refused
constexpr size_t kBodyMax = 16384;   // body bytes passed along with a head
constexpr int kIdleSeconds = 60;     // a viewer silent this long is closed
constexpr int kMaxConnections = 256;

std::atomic<int> g_active{0};
volatile sig_atomic_t g_stop = 0;

int64_t mono_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void reply(int fd, int code, const char* reason, const std::string& body, bool close_after) {
  std::string s = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n" + (close_after ? "Connection: close\r\n" : "") + "\r\n" + body;
  send_all(fd, s);
}

// Waits for the whole head of the next request without taking any byte past
// it. Its length; 0 when the viewer closed or went silent, -1 when it is too long.
ssize_t peek_head(int fd, std::string* buf) {
  int64_t deadline = mono_ms() + kIdleSeconds * 1000;
  size_t seen = 0;
  buf->resize(kHeadMax);
  for (;;) {
    int64_t left = deadline - mono_ms();
    if (left <= 0 || g_stop) return 0;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, int(left > 500 ? 500 : left));
    if (r < 0 && errno != EINTR) return 0;
    if (r <= 0) continue;
    ssize_t n = recv(fd, buf->data(), kHeadMax, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 0;
    std::string_view v(buf->data(), size_t(n));
    size_t end = v.find("\r\n\r\n");
    if (end != std::string_view::npos) return ssize_t(end + 4);
    if (size_t(n) >= kHeadMax) return -1;
    if (size_t(n) == seen) {
      // Only part of the head is here: let the rest arrive.
      timespec pause{0, 2000000};
      nanosleep(&pause, nullptr);
    }
    seen = size_t(n);
  }
}

// Takes n bytes (already peeked, or arriving within the idle time).
bool take(int fd, std::string* out, size_t n) {
  size_t at = out->size();
  out->resize(at + n);
  int64_t deadline = mono_ms() + kIdleSeconds * 1000;
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    int64_t left = deadline - mono_ms();
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
    ssize_t r = recv(fd, out->data() + at, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += size_t(r);
    n -= size_t(r);
  }
  return true;
}

// The value of a header (case-insensitive name) in a head.
bool header(std::string_view head, std::string_view name, std::string_view* value) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    std::string_view line = head.substr(at, head.find("\r\n", at) - at);
    if (line.size() > name.size() && line[name.size()] == ':' && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      *value = v;
      return true;
    }
  }
  return false;
}

const Route* find_route(std::string_view path) {
  for (const Route& r : g_routes) {
    if (r.suffix) {
      if (path.size() > r.prefix.size() && path.substr(path.size() - r.prefix.size()) == r.prefix) return &r;
      continue;
    }
    if (path.size() < r.prefix.size() || path.substr(0, r.prefix.size()) != r.prefix) continue;
    if (path.size() == r.prefix.size() || path[r.prefix.size()] == '?' || path[r.prefix.size()] == '/') return &r;
  }
  return nullptr;
}

// Hands the connection and the request bytes to the daemon. True when it took them.
bool hand_over(int fd, const std::string& socket_path, const std::string& bytes) {
  std::string path = host_path(socket_path.c_str());
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int local = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (local < 0) return false;
  if (connect(local, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    close(local);
    return false;
  }
  union {
    cmsghdr align;
    char space[CMSG_SPACE(sizeof(int))];
  } ctl{};
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctl.space;
  msg.msg_controllen = sizeof ctl.space;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  ssize_t n;
  do {
    n = sendmsg(local, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  bool ok = n == ssize_t(bytes.size());
  // The rest of a long request goes without the descriptor.
  size_t done = n > 0 ? size_t(n) : 0;
  while (n > 0 && done < bytes.size()) {
    n = send(local, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      n = 1;
      continue;
    }
    if (n > 0) done += size_t(n);
    ok = done == bytes.size();
  }
  close(local);
  return ok;
}

void serve(int fd) {
  std::string buf;
  for (;;) {
    ssize_t head_len = peek_head(fd, &buf);
    if (head_len == 0) break;
    if (head_len < 0) {
      reply(fd, 431, "Request Header Fields Too Large", "", true);
      break;
    }
    std::string req;
    if (!take(fd, &req, size_t(head_len))) break;
    std::string_view head(req);
    std::string_view line = head.substr(0, head.find("\r\n"));
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) {
      reply(fd, 400, "Bad Request", "", true);
      break;
    }
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view conn;
    bool close_after = header(head, "Connection", &conn) && strncasecmp(conn.data(), "close", 5) == 0;
    const Route* route = find_route(path);
    size_t body_len = 0;
    std::string_view cl;
    if ((!route || route->with_body) && header(head, "Content-Length", &cl)) {
      char* end = nullptr;
      std::string num(cl);
      unsigned long long v = std::strtoull(num.c_str(), &end, 10);
      if (num.empty() || (end && *end) || v > kBodyMax) {
        reply(fd, 413, "Request Entity Too Large", "", true);
        break;
      }
      body_len = size_t(v);
    }
    if (!route || route->kind == ROUTE_STATIC) {
      if (body_len && !take(fd, &req, body_len)) break;
      if (!route) reply(fd, 404, "Not Found", "", close_after);
      else reply(fd, 200, "OK", "res=200", close_after);
      if (close_after) break;
      continue;
    }
    if (route->with_body && body_len && !take(fd, &req, body_len)) break;
    if (!hand_over(fd, route->socket, req)) {
      std::fprintf(stderr, "frontend: %s is not served\n", route->socket.c_str());
      reply(fd, 503, "Service Unavailable", "", true);
    }
    break;  // the daemon has the connection now (or it failed)
  }
  close(fd);
}

void on_signal(int) { g_stop = 1; }

void usage() {
  std::fprintf(stderr, "usage: frontend [--port N] [--bind ADDR] [--static PREFIX]\n");
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8080;
  if (const char* p = std::getenv("CAMERA_HTTP_PORT")) port = std::atoi(p);
  std::string bind_addr = "127.0.0.1";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--bind" && i + 1 < argc) {
      bind_addr = argv[++i];
    } else if (a == "--static" && i + 1 < argc) {
      g_routes.insert(g_routes.begin(), Route{argv[++i], "", ROUTE_STATIC, true});
    } else {
      usage();
      return 2;
    }
  }
  if (port < 0 || port > 65535) {
    usage();
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) return 1;
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, bind_addr.c_str(), &sin.sin_addr) != 1) {
    std::fprintf(stderr, "frontend: bad address %s\n", bind_addr.c_str());
    return 2;
  }
  if (bind(ls, reinterpret_cast<sockaddr*>(&sin), sizeof sin) < 0 || listen(ls, 128) < 0) {
    std::fprintf(stderr, "frontend: cannot listen on %s:%d: %s\n", bind_addr.c_str(), port, std::strerror(errno));
    return 1;
  }
  socklen_t sl = sizeof sin;
  getsockname(ls, reinterpret_cast<sockaddr*>(&sin), &sl);
  std::printf("port %d\n", ntohs(sin.sin_port));
  std::fflush(stdout);

  while (!g_stop) {
    pollfd p{ls, POLLIN, 0};
    int r = poll(&p, 1, 500);
    if (r <= 0) continue;
    int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (g_active.load() >= kMaxConnections) {
      reply(fd, 503, "Service Unavailable", "", true);
      close(fd);
      continue;
    }
    ++g_active;
    std::thread([fd] {
      serve(fd);
      --g_active;
    }).detach();
  }
  close(ls);
  // Let running hand-overs finish (bounded).
  for (int i = 0; i < 100 && g_active.load() > 0; ++i) usleep(10000);
  return 0;
}
