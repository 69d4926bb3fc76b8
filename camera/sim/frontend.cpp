// Stand-in for the camera's HTTP front end: listens on the HTTP port, reads
// each request head and, by the path, passes the request to a daemon's local
// socket. Unknown paths get 404 here. Four ways of passing, by route:
//   hand-over  the viewer's connection and the request bytes in one sendmsg
//              (SCM_RIGHTS), then both of our copies closed, as the socket
//              servers of libsarvo expect; the daemon owns the connection from
//              then on, keep-alive included (search, recordings, PTZ scripts).
//   tunnel     the two halves of a live RTSP-over-HTTP tunnel: the GET is
//              handed over on a new local connection that stays open; the
//              POST with the same "x-sessioncookie" from the same viewer
//              address is handed over on that same local connection. A POST
//              without its GET gets nothing.
//   proxy      the request (head and body) written to the local socket and
//              everything the daemon answers relayed to the viewer (SOAP).
//   cgi        the request turned into the web daemon's CGI text:
//              /cgi/get/PAGE gives "GET:PAGE", /cgi/set/PAGE?k=v&... (or the
//              form in a POST body) "SET:PAGE:k=v&...", /cgi/maintenance/PAGE
//              likewise "MAINTENANCE:PAGE:..."; the answer goes back as a
//              text/plain reply. Guarded (credentials, rights, decoding):
//              cgi_guard.h. The request is ended with a half-close.
// The PTZ script routes ("/ptz", "/menu", "/mptz/control.php") are handed
// over only with a camera user's Basic credentials (401 otherwise).
//
//   frontend [--port N] [--bind ADDR] [--static PREFIX]
//     --port    HTTP port (default $CAMERA_HTTP_PORT, else 8080; 0 = any free
//               port). The port in use is printed as "port N" on stdout.
//     --bind    listening address (default 127.0.0.1); given twice, the
//               front end listens on both on the same port (the camera's own
//               address, which the device service's addresses name, beside
//               the viewers' 127.0.0.1)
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
#include <mutex>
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

#include "cgi_guard.h"
#include "frontend_snapshot.h"
#include "kandor_host.h"

namespace {

enum RouteKind {
  ROUTE_HANDOVER,  // pass the connection and the request to a local socket
  ROUTE_STATIC,    // answer a fixed reply here
  ROUTE_TUNNEL,    // live RTSP over HTTP: GET and POST halves paired by cookie
  ROUTE_PROXY,     // write the request, relay the answer
  ROUTE_CGI,       // the web daemon's CGI request text
};

// A path matches a prefix when it starts with it and continues with nothing,
// "?" or "/" (or, for a suffix route, when it ends with it).
struct Route {
  std::string prefix;
  std::string socket;  // camera path of the daemon's local socket
  RouteKind kind;
  bool with_body;        // the announced body goes along with the head
  bool suffix = false;   // prefix is matched at the end of the path
  bool guarded = false;  // a camera user's credentials needed (cgi_guard_viewer)
};

// Recordings: both halves of an RTSP-over-HTTP tunnel ("GET" and "POST" of
// "/<ch>/<date>/<time>/<n>/to/recording") go to the playback server by their
// path; the POST's body (Base64 requests, announced with a large
// Content-Length that never arrives whole) stays in the connection for it.
// Live streams: "/ch1/stream0" ... tunnels to the streamer. PTZ scripts go to
// the PTZ thread's sockets, SOAP to the device-service tunnel, CGI pages to
// the web daemon.
std::vector<Route> g_routes = {
    {"/playback/search.php", "/tmp/scksearch.0", ROUTE_HANDOVER, true},
    {"/to/recording", "/tmp/sckplayback.0", ROUTE_HANDOVER, false, true},
    {"/ch1", "/tmp/sckweb.0", ROUTE_TUNNEL, false},
    {"/ptz/control.php", "/tmp/sckptz.0", ROUTE_HANDOVER, true, false, true},
    {"/menu/control.php", "/tmp/sckosd.0", ROUTE_HANDOVER, true, false, true},
    {"/mptz/control.php", "/tmp/sckbuiltinptz.0", ROUTE_HANDOVER, true, false, true},
    {"/onvif", "/tmp/sckonvif.0", ROUTE_PROXY, true},
    {"/cgi", "/tmp/sckcgi.0", ROUTE_CGI, true},
};

constexpr size_t kHeadMax = 16384;  // a request head larger than this is refused
constexpr size_t kBodyMax = 16384;  // body bytes passed along with a head
constexpr int kIdleSeconds = 60;    // a viewer silent this long is closed
constexpr int kMaxConnections = 256;
constexpr size_t kCgiMax = 2048;        // the CGI server reads one request of at most this
constexpr size_t kAnswerMax = 1 << 20;  // a proxied or CGI answer larger than this is cut
constexpr int kAnswerSeconds = 30;      // a daemon silent this long has no answer
constexpr size_t kTunnelsMax = 64;      // live GET halves waiting for their POST

std::atomic<int> g_active{0};
// Set by the signal handler, read by every connection's thread: a lock-free
// atomic is safe in the handler and seen across threads.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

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
  std::string s = "HTTP/1.1 " + std::to_string(code) + " " + reason +
                  "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                  (close_after ? "Connection: close\r\n" : "") + "\r\n" + body;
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
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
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

// A stream connection to a daemon's local socket, -1 when it is not served.
int connect_local(const std::string& socket_path) {
  std::string path = host_path(socket_path.c_str());
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return -1;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int local = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (local < 0) return -1;
  if (connect(local, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    close(local);
    return -1;
  }
  return local;
}

// The request bytes with the viewer's descriptor on a local connection.
bool send_with_fd(int local, int fd, const std::string& bytes) {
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
  return ok;
}

// Hands the connection and the request bytes to the daemon. True when it took them.
bool hand_over(int fd, const std::string& socket_path, const std::string& bytes) {
  int local = connect_local(socket_path);
  if (local < 0) return false;
  bool ok = send_with_fd(local, fd, bytes);
  close(local);
  return ok;
}

// ---- live tunnels ---------------------------------------------------------------

// A GET half handed to the streamer, waiting for its POST. The local
// connection stays open for the POST; the streamer closes it when it took the
// POST or when the GET ended.
struct TunnelHalf {
  std::string cookie;
  std::string peer;
  int local;
};
std::mutex g_tunnelLock;
std::vector<TunnelHalf> g_tunnels;

// True when the streamer has closed its end (it never writes on it).
bool local_gone(int local) {
  pollfd p{local, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) != 0;
}

// Forgets the halves whose tunnels have ended. Caller holds g_tunnelLock.
void prune_tunnels() {
  for (size_t i = 0; i < g_tunnels.size();) {
    if (local_gone(g_tunnels[i].local)) {
      close(g_tunnels[i].local);
      g_tunnels.erase(g_tunnels.begin() + long(i));
    } else {
      ++i;
    }
  }
}

std::string peer_of(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  char text[INET_ADDRSTRLEN] = "";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &l) == 0) inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// One half of a live tunnel. The connection is the streamer's afterwards
// (or closed here).
void tunnel_half(int fd, std::string_view method, std::string_view head, const std::string& req, const Route& route) {
  std::string_view cookie_view;
  if (!header(head, "x-sessioncookie", &cookie_view) || cookie_view.empty() || cookie_view.size() > 63) {
    if (method == "GET") reply(fd, 400, "Bad Request", "", true);
    return;
  }
  std::string cookie(cookie_view);
  while (!cookie.empty() && (cookie.back() == ' ' || cookie.back() == '\t')) cookie.pop_back();
  std::string peer = peer_of(fd);
  if (method == "POST") {
    int local = -1;
    {
      std::lock_guard<std::mutex> lock(g_tunnelLock);
      prune_tunnels();
      for (size_t i = 0; i < g_tunnels.size(); ++i) {
        if (g_tunnels[i].cookie == cookie && g_tunnels[i].peer == peer) {
          local = g_tunnels[i].local;
          g_tunnels.erase(g_tunnels.begin() + long(i));
          break;
        }
      }
    }
    if (local < 0) {
      std::fprintf(stderr, "frontend: POST from %s without its GET ignored\n", peer.c_str());
      return;
    }
    if (!send_with_fd(local, fd, req))
      std::fprintf(stderr, "frontend: %s did not take the POST\n", route.socket.c_str());
    close(local);
    return;
  }
  if (method != "GET") {
    reply(fd, 405, "Method Not Allowed", "", true);
    return;
  }
  int local = connect_local(route.socket);
  if (local < 0) {
    std::fprintf(stderr, "frontend: %s is not served\n", route.socket.c_str());
    reply(fd, 503, "Service Unavailable", "", true);
    return;
  }
  {
    // Known before the streamer answers: the POST may follow at once.
    std::lock_guard<std::mutex> lock(g_tunnelLock);
    prune_tunnels();
    bool taken = g_tunnels.size() >= kTunnelsMax;
    for (auto& t : g_tunnels)
      if (t.cookie == cookie && t.peer == peer) taken = true;
    if (taken) {
      close(local);
      reply(fd, 400, "Bad Request", "", true);
      return;
    }
    g_tunnels.push_back({cookie, peer, local});
  }
  if (!send_with_fd(local, fd, req)) {
    std::lock_guard<std::mutex> lock(g_tunnelLock);
    for (size_t i = 0; i < g_tunnels.size(); ++i)
      if (g_tunnels[i].local == local) {
        g_tunnels.erase(g_tunnels.begin() + long(i));
        break;
      }
    close(local);
    reply(fd, 503, "Service Unavailable", "", true);
  }
}

// ---- proxied answers --------------------------------------------------------------

bool send_local_all(int local, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(local, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Everything the daemon answers until it closes (bounded in size and time).
bool read_answer(int local, std::string* out) {
  int64_t deadline = mono_ms() + kAnswerSeconds * 1000;
  char tmp[16384];
  for (;;) {
    int64_t left = deadline - mono_ms();
    if (left <= 0 || g_stop) return false;
    pollfd p{local, POLLIN, 0};
    int r = poll(&p, 1, int(left > 500 ? 500 : left));
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    ssize_t n = recv(local, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(tmp, size_t(n));
    if (out->size() >= kAnswerMax) return true;
  }
}

// Without its "Expect" line (the front end answers 100 Continue itself).
std::string without_expect(const std::string& req, size_t head_len) {
  std::string out;
  size_t at = 0;
  while (at < head_len) {
    size_t e = req.find("\r\n", at);
    if (e == std::string::npos || e >= head_len)
      e = head_len;
    else
      e += 2;
    std::string_view line(req.data() + at, e - at);
    if (!(line.size() >= 7 && strncasecmp(line.data(), "Expect:", 7) == 0)) out.append(line);
    at = e;
  }
  out.append(req, head_len, std::string::npos);
  return out;
}

// The request as the web daemon's CGI text; empty when the path names none.
std::string cgi_text(std::string_view target, const std::string& body) {
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query = target.size() > path.size() ? target.substr(path.size() + 1) : std::string_view();
  static constexpr std::pair<std::string_view, std::string_view> kVerbs[] = {
      {"/cgi/get/", "GET"}, {"/cgi/set/", "SET"}, {"/cgi/maintenance/", "MAINTENANCE"}};
  for (auto& [prefix, verb] : kVerbs) {
    if (path.substr(0, prefix.size()) != prefix) continue;
    std::string_view page = path.substr(prefix.size());
    if (page.empty() || page.find_first_of("/:&") != std::string_view::npos) return "";
    std::string text = std::string(verb) + ":" + std::string(page);
    std::string params = body.empty() ? std::string(query) : body;
    while (!params.empty() && (params.back() == '\r' || params.back() == '\n')) params.pop_back();
    if (verb != "GET" && !params.empty()) text += ":" + params;
    return text;
  }
  return "";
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
    std::string_view coding;
    if (route && (route->kind == ROUTE_PROXY || route->kind == ROUTE_CGI) &&
        header(head, "Transfer-Encoding", &coding)) {
      // Only a body announced by its length is passed along: a chunked one
      // would leave the daemon waiting for a body that never comes.
      reply(fd, 411, "Length Required", "", true);
      break;
    }
    // Where the body is read here, a client waiting for "100 Continue" gets it
    // here (no daemon answers it, and the client would stall until its own
    // timeout), and the daemons never see the Expect line.
    bool continued = false;
    std::string_view expect;
    if (body_len && (!route || route->with_body) && header(head, "Expect", &expect) &&
        strncasecmp(expect.data(), "100-continue", 12) == 0) {
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
      continued = true;
    }
    // The outside JPEG push: the newest picture of the streamer's snapshot segments.
    if (!route && path == "/snapshot.jpg") {
      if (body_len && !take(fd, &req, body_len)) break;
      std::string jpeg;
      if (line.substr(0, sp1) != "GET") {
        reply(fd, 405, "Method Not Allowed", "", close_after);
      } else if (!frontend_NewestSnapshot(&jpeg)) {
        reply(fd, 503, "Service Unavailable", "no picture\n", close_after);
      } else if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                   std::to_string(jpeg.size()) + "\r\n" + (close_after ? "Connection: close\r\n" : "") +
                                   "\r\n" + jpeg)) {
        break;
      }
      if (close_after) break;
      continue;
    }
    if (!route || route->kind == ROUTE_STATIC) {
      if (body_len && !take(fd, &req, body_len)) break;
      if (!route)
        reply(fd, 404, "Not Found", "", close_after);
      else
        reply(fd, 200, "OK", "res=200", close_after);
      if (close_after) break;
      continue;
    }
    if (route->kind == ROUTE_TUNNEL) {
      tunnel_half(fd, line.substr(0, sp1), head, req, *route);
      break;  // the streamer has the connection now (or it was refused)
    }
    if (route->kind == ROUTE_PROXY || route->kind == ROUTE_CGI) {
      std::string target_copy(target);
      if (body_len && !take(fd, &req, body_len)) break;
      std::string text;
      if (route->kind == ROUTE_PROXY) {
        text = without_expect(req, size_t(head_len));
      } else {
        text = cgi_text(target_copy, req.substr(size_t(head_len)));
        if (text.empty()) {
          reply(fd, 404, "Not Found", "", true);
          break;
        }
        if (int refused = cgi_guard_check(fd, std::string_view(req).substr(0, size_t(head_len)), &text)) {
          send_all(fd, cgi_guard_answer(refused));
          break;
        }
        if (text.size() > kCgiMax) {
          reply(fd, 414, "Request-URI Too Long", "", true);
          break;
        }
      }
      int local = connect_local(route->socket);
      std::string answer;
      bool ok = local >= 0 && send_local_all(local, text);
      // The end of the request: the web daemon reads until it.
      if (ok && route->kind == ROUTE_CGI) shutdown(local, SHUT_WR);
      ok = ok && read_answer(local, &answer);
      if (local >= 0) close(local);
      if (!ok) {
        std::fprintf(stderr, "frontend: %s gave no answer\n", route->socket.c_str());
        reply(fd, 503, "Service Unavailable", "", true);
      } else if (route->kind == ROUTE_PROXY) {
        send_all(fd, answer);  // the daemon's HTTP answer as it stands
      } else {
        reply(fd, 200, "OK", answer, true);
      }
      break;  // one request per connection on these routes
    }
    if (route->guarded) {
      // The PTZ sockets take any request they are handed: the user is
      // checked here, as on "/cgi".
      if (int refused = cgi_guard_viewer(fd, std::string_view(req).substr(0, size_t(head_len)))) {
        send_all(fd, cgi_guard_answer(refused));
        break;
      }
    }
    if (route->with_body && body_len && !take(fd, &req, body_len)) break;
    if (continued) req = without_expect(req, size_t(head_len));
    if (!hand_over(fd, route->socket, req)) {
      std::fprintf(stderr, "frontend: %s is not served\n", route->socket.c_str());
      reply(fd, 503, "Service Unavailable", "", true);
    }
    break;  // the daemon has the connection now (or it failed)
  }
  close(fd);
}

void on_signal(int) { g_stop = true; }

void usage() { std::fprintf(stderr, "usage: frontend [--port N] [--bind ADDR] [--static PREFIX]\n"); }

}  // namespace

int main(int argc, char** argv) {
  int port = 8080;
  if (const char* p = std::getenv("CAMERA_HTTP_PORT")) port = std::atoi(p);
  std::vector<std::string> binds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--bind" && i + 1 < argc && binds.size() < 2) {
      binds.push_back(argv[++i]);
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
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  if (binds.empty()) binds.push_back("127.0.0.1");
  std::vector<pollfd> listeners;
  int one = 1;
  for (const std::string& bind_addr : binds) {
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ls < 0) return 1;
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
    // Port 0: the second address takes the port the first was given.
    socklen_t sl = sizeof sin;
    getsockname(ls, reinterpret_cast<sockaddr*>(&sin), &sl);
    port = ntohs(sin.sin_port);
    listeners.push_back(pollfd{ls, POLLIN, 0});
  }
  std::printf("port %d\n", port);
  std::fflush(stdout);

  while (!g_stop) {
    for (pollfd& p : listeners) p.revents = 0;
    int r = poll(listeners.data(), listeners.size(), 500);
    if (r <= 0) continue;
    for (const pollfd& p : listeners) {
      if (!(p.revents & POLLIN)) continue;
      const int ls = p.fd;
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
  }
  for (const pollfd& p : listeners) close(p.fd);
  // Let running hand-overs finish (bounded).
  for (int i = 0; i < 100 && g_active.load() > 0; ++i) usleep(10000);
  return 0;
}
