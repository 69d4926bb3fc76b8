// The HTTP front-end stand-in's routes, with curl as the browser and small
// fake daemons in this process listening on the daemons' local sockets under
// a CAMERA_ROOT of our own. Each fake takes what the front end delivers the
// way the real daemon does: hand-over routes get the viewer's connection
// (SCM_RIGHTS) with the request bytes and answer on that connection; the SOAP
// route gets the request bytes and answers on the local connection; the CGI
// route gets one CGI text and answers with the page's text.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "frontend_child.h"
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitSeconds = 20;  // generous bound on anything we wait for

using test_support::run;

void send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Length of the whole request in bytes (head and announced body); 0 while
// the head is not complete.
size_t request_size(const std::string& b, size_t* head_len = nullptr, size_t* body_len = nullptr) {
  size_t end = b.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  size_t head = end + 4, body = 0;
  for (size_t at = b.find("\r\n"); at < end; at = b.find("\r\n", at + 2)) {
    if (strncasecmp(b.c_str() + at + 2, "Content-Length:", 15) == 0)
      body = std::strtoul(b.c_str() + at + 17, nullptr, 10);
  }
  if (head_len) *head_len = head;
  if (body_len) *body_len = body;
  return head + body;
}

// One request as a fake daemon received it.
struct Got {
  std::string local;      // bytes on the local connection
  bool with_fd = false;   // the viewer's connection came along
  std::string from_conn;  // body bytes read from the viewer's connection itself
};

class FakeDaemon {
 public:
  enum Kind { HANDOVER, PROXY, CGI };

  FakeDaemon(const std::string& root, const std::string& camera_path, Kind kind, std::string name)
      : kind_(kind), name_(std::move(name)) {
    path_ = root + camera_path;
    ls_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path_.c_str());
    unlink(path_.c_str());
    EXPECT_EQ(bind(ls_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << path_;
    EXPECT_EQ(listen(ls_, 16), 0);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeDaemon() {
    stop_ = true;
    thread_.join();
    close(ls_);
    unlink(path_.c_str());
  }

  // The requests taken so far.
  std::vector<Got> got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }
  // Waits until n requests were taken.
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(kWaitSeconds), [&] { return got_.size() >= n; });
  }
  const std::string& name() const { return name_; }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kWaitSeconds * 1000) > 0;
  }

  void loop() {
    while (!stop_) {
      pollfd p{ls_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(ls_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Got g;
      int viewer = -1;
      if (kind_ == HANDOVER)
        viewer = take_handover(c, &g);
      else if (kind_ == PROXY)
        take_proxy(c, &g);
      else
        take_cgi(c, &g);
      if (kind_ == HANDOVER) {
        // A body the front end left in the connection (recordings) is ours to read.
        size_t head = 0, body = 0;
        request_size(g.local, &head, &body);
        size_t have = g.local.size() > head ? g.local.size() - head : 0;
        while (viewer >= 0 && head && g.from_conn.size() + have < body && readable(viewer)) {
          char buf[4096];
          ssize_t n = recv(viewer, buf, std::min(sizeof buf, body - have - g.from_conn.size()), 0);
          if (n <= 0) break;
          g.from_conn.append(buf, size_t(n));
        }
        std::string text = name_;
        if (viewer >= 0)
          send_all(viewer, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
      } else if (kind_ == PROXY) {
        std::string text = "<ok from=\"" + name_ + "\"/>";
        send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nX-Daemon: " + name_ +
                        "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
      } else {
        send_all(c, "res=200&from=" + name_);
      }
      if (viewer >= 0) close(viewer);
      close(c);
      std::lock_guard<std::mutex> lock(mu_);
      got_.push_back(g);
      cv_.notify_all();
    }
  }

  // Bytes and descriptor until the front end closes the local connection or
  // the request is whole (a tunnel's GET keeps the connection open).
  int take_handover(int c, Got* g) {
    int viewer = -1;
    for (;;) {
      size_t whole = request_size(g->local);
      if (whole && g->local.size() >= whole) break;
      if (!readable(c)) break;
      char buf[4096];
      union {
        cmsghdr align;
        char space[CMSG_SPACE(sizeof(int))];
      } ctl{};
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = ctl.space;
      msg.msg_controllen = sizeof ctl.space;
      ssize_t n = recvmsg(c, &msg, MSG_CMSG_CLOEXEC);
      if (n <= 0) break;
      for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
          if (viewer >= 0)
            close(fd);  // only one is expected
          else
            viewer = fd;
          g->with_fd = true;
        }
      }
      g->local.append(buf, size_t(n));
    }
    return viewer;
  }

  // The proxied request: the front end waits for our answer, so read the
  // head and the announced body.
  void take_proxy(int c, Got* g) {
    for (;;) {
      size_t whole = request_size(g->local);
      if (whole && g->local.size() >= whole) return;
      if (!readable(c)) return;
      char buf[4096];
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      g->local.append(buf, size_t(n));
    }
  }

  // The web daemon reads one CGI text in one read.
  void take_cgi(int c, Got* g) {
    if (!readable(c)) return;
    char buf[4096];
    ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n > 0) g->local.assign(buf, size_t(n));
  }

  Kind kind_;
  std::string name_, path_;
  int ls_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Got> got_;
};

// A CAMERA_ROOT of our own with its /tmp for the daemons' sockets.
struct Root {
  Root() {
    char tmpl[] = "/tmp/fe_routes_XXXXXX";
    dir = mkdtemp(tmpl);
    std::string t = dir + "/tmp";
    mkdir(t.c_str(), 0755);
    setenv("CAMERA_ROOT", dir.c_str(), 1);
    // The CGI route asks for an administrator of the camera's user store.
    run("mkdir -p '" + dir + "/mnt/user/conf.d' && printf '3:admin:pw\\n' >'" + dir + "/mnt/user/conf.d/users'");
  }
  ~Root() {
    run("rm -rf '" + dir + "'");
    unsetenv("CAMERA_ROOT");
  }
  std::string dir;
};

// The front end, under the current CAMERA_ROOT.
class Frontend : public FrontendChild {
 public:
  Frontend() : FrontendChild(true) {}
  std::string url(const std::string& path) const { return base() + path; }
};

// What curl got: the informational answers, the final status and body.
struct Answer {
  std::vector<int> interim;
  int status = 0;
  std::string head, body;
};

Answer parse_answer(const std::string& out) {
  Answer a;
  size_t at = 0;
  while (out.compare(at, 5, "HTTP/") == 0) {
    size_t end = out.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    int code = std::atoi(out.c_str() + out.find(' ', at) + 1);
    if (code >= 100 && code < 200) {
      a.interim.push_back(code);
      at = end + 4;
      continue;
    }
    a.status = code;
    a.head = out.substr(at, end + 4 - at);
    a.body = out.substr(end + 4);
    break;
  }
  return a;
}

// curl with its answer heads shown; extra are further curl options.
Answer curl(const Frontend& fe, const std::string& method, const std::string& path, const std::string& body,
            const std::string& extra = "") {
  std::string cmd = "curl -s -i --max-time " + std::to_string(kWaitSeconds) + " -X " + method + " " + extra;
  // The guarded routes get the camera user unless the case brings its own.
  const bool guarded = path.rfind("/cgi", 0) == 0 || path.rfind("/ptz/", 0) == 0 || path.rfind("/menu/", 0) == 0 ||
                       path.rfind("/mptz/", 0) == 0;
  if (guarded && extra.find(" -u ") == std::string::npos) cmd += " -u admin:pw";
  if (!body.empty()) cmd += " --data-binary '" + body + "'";
  return parse_answer(run(cmd + " '" + fe.url(path) + "'"));
}

// The daemons of the routing table, by name.
struct Daemons {
  explicit Daemons(const std::string& root) {
    add(root, "/tmp/scksearch.0", FakeDaemon::HANDOVER, "search");
    add(root, "/tmp/sckplayback.0", FakeDaemon::HANDOVER, "playback");
    add(root, "/tmp/sckweb.0", FakeDaemon::HANDOVER, "live");
    add(root, "/tmp/sckptz.0", FakeDaemon::HANDOVER, "ptz");
    add(root, "/tmp/sckosd.0", FakeDaemon::HANDOVER, "osd");
    add(root, "/tmp/sckbuiltinptz.0", FakeDaemon::HANDOVER, "builtinptz");
    add(root, "/tmp/sckonvif.0", FakeDaemon::PROXY, "onvif");
    add(root, "/tmp/sckcgi.0", FakeDaemon::CGI, "cgi");
  }
  void add(const std::string& root, const char* path, FakeDaemon::Kind kind, const char* name) {
    by_name[name] = std::make_unique<FakeDaemon>(root, path, kind, name);
  }
  size_t total() {
    size_t n = 0;
    for (auto& [name, d] : by_name) n += d->got().size();
    return n;
  }
  std::map<std::string, std::unique_ptr<FakeDaemon>> by_name;
};

TEST(FrontendRoutes, EachRouteReachesItsDaemonAsItExpects) {
  Root root;
  Daemons daemons(root.dir);
  Frontend fe;
  const std::string cookie = " -H 'x-sessioncookie: c00k1e'";
  struct Case {
    const char* method;
    std::string path, body, extra;
    const char* daemon;
    std::string delivered;  // hand-over/SOAP: the request line; CGI: the whole text
    bool body_in_conn;      // the body stays in the viewer's connection
    std::string answer;     // what curl gets as body
  } cases[] = {
      {"GET", "/playback/search.php?method=get_calendar", "", "", "search",
       "GET /playback/search.php?method=get_calendar HTTP/1.1", false, "search"},
      {"POST", "/playback/search.php", "method=get_day&year=2013", "", "search", "POST /playback/search.php HTTP/1.1",
       false, "search"},
      {"GET", "/1/20131117/080000/0/to/recording", "", "", "playback", "GET /1/20131117/080000/0/to/recording HTTP/1.1",
       false, "playback"},
      {"POST", "/1/20131117/080000/0/to/recording", "T1BUSU9OUw==", cookie, "playback",
       "POST /1/20131117/080000/0/to/recording HTTP/1.1", true, "playback"},
      {"GET", "/ch1/stream0", "", cookie, "live", "GET /ch1/stream0 HTTP/1.1", false, "live"},
      {"POST", "/ptz/control.php", "cmd=left&speed=3", "", "ptz", "POST /ptz/control.php HTTP/1.1", false, "ptz"},
      {"GET", "/menu/control.php?cmd=open", "", "", "osd", "GET /menu/control.php?cmd=open HTTP/1.1", false, "osd"},
      {"POST", "/mptz/control.php", "cmd=home", "", "builtinptz", "POST /mptz/control.php HTTP/1.1", false,
       "builtinptz"},
      {"POST", "/onvif/device_service", "<s:Envelope><s:Body><GetDeviceInformation/></s:Body></s:Envelope>",
       " -H 'Content-Type: application/soap+xml'", "onvif", "POST /onvif/device_service HTTP/1.1", false,
       "<ok from=\"onvif\"/>"},
      {"GET", "/cgi/get/network", "", "", "cgi", "GET:network", false, "res=200&from=cgi"},
      {"GET", "/cgi/set/network?ip=10.0.0.9&mask=8", "", "", "cgi", "SET:network:ip=10.0.0.9&mask=8", false,
       "res=200&from=cgi"},
      {"POST", "/cgi/set/network", "ip=10.0.0.9&mask=8", "", "cgi", "SET:network:ip=10.0.0.9&mask=8", false,
       "res=200&from=cgi"},
      {"GET", "/cgi/maintenance/reboot?now=1", "", "", "cgi", "MAINTENANCE:reboot:now=1", false, "res=200&from=cgi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    FakeDaemon& d = *daemons.by_name.at(c.daemon);
    size_t before = d.got().size(), total = daemons.total();
    Answer a = curl(fe, c.method, c.path, c.body, c.extra);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.answer);
    ASSERT_TRUE(d.wait_for(before + 1));
    EXPECT_EQ(daemons.total(), total + 1) << "one daemon, one request";
    Got g = d.got().back();
    if (d.name() == "cgi") {
      EXPECT_EQ(g.local, c.delivered);
      EXPECT_FALSE(g.with_fd);
      continue;
    }
    EXPECT_EQ(g.local.substr(0, g.local.find("\r\n")), c.delivered);
    EXPECT_EQ(g.with_fd, d.name() != "onvif");
    size_t head = 0, body = 0;
    ASSERT_GT(request_size(g.local, &head, &body), 0u);
    EXPECT_EQ(body, c.body.size());
    if (c.body_in_conn) {
      EXPECT_EQ(g.local.size(), head) << "only the head is handed over";
      EXPECT_EQ(g.from_conn, c.body);
    } else {
      EXPECT_EQ(g.local.substr(head), c.body);
      EXPECT_EQ(g.from_conn, "");
    }
    if (d.name() == "onvif") {
      EXPECT_NE(a.head.find("X-Daemon: onvif"), std::string::npos) << "the daemon's answer as it stands";
    }
  }
}

TEST(FrontendRoutes, UnknownPathsAndRefusedRequestsNeverReachADaemon) {
  Root root;
  Daemons daemons(root.dir);
  Frontend fe;
  const std::string big_head = " -H 'X-Pad: " + std::string(20000, 'a') + "'";
  const std::string big_body(20000, 'b');
  struct Case {
    const char* method;
    std::string path, body, extra;
    int status;
  } cases[] = {
      {"GET", "/", "", "", 404},
      {"GET", "/index.html", "", "", 404},
      {"GET", "/playback/search.phpx", "", "", 404},  // a prefix ends at "?", "/" or the path's end
      {"GET", "/ch10/stream0", "", " -H 'x-sessioncookie: a'", 404},
      {"GET", "/to/recording", "", "", 404},  // a suffix route needs something before it
      {"GET", "/cgi/get/", "", "", 404},      // no page
      {"GET", "/cgi/other/network", "", "", 404},
      {"GET", "/cgi/get/a:b", "", "", 404},  // a page name that would split the CGI text
      {"POST", "/nothing", "x=1", "", 404},
      {"GET", "/ch1/stream0", "", "", 400},  // a tunnel GET without its cookie
      {"GET", "/playback/search.php", "", big_head, 431},
      {"GET", "/nothing", "", big_head, 431},
      {"POST", "/ptz/control.php", big_body, "", 413},
      {"POST", "/onvif/device_service", big_body, "", 413},
      // A chunked body is not passed along: the daemon would wait for it.
      {"POST", "/onvif/device_service", "<s:Envelope/>", " -H 'Transfer-Encoding: chunked'", 411},
      {"POST", "/cgi/set/network", "ip=10.0.0.9", " -H 'Transfer-Encoding: chunked'", 411},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + std::to_string(c.status));
    Answer a = curl(fe, c.method, c.path, c.body, c.extra);
    EXPECT_EQ(a.status, c.status);
  }
  // Still serving, and nothing reached a daemon. On one kept-alive
  // connection the request after a 404 is handed over whole and alone.
  std::string both = run("curl -s -i --max-time " + std::to_string(kWaitSeconds) + " '" + fe.url("/nothing") + "' '" +
                         fe.url("/playback/search.php?method=get_calendar") + "'");
  size_t second = both.find("HTTP/1.1 200");
  ASSERT_NE(second, std::string::npos) << both;
  EXPECT_EQ(parse_answer(both.substr(0, second)).status, 404);
  EXPECT_EQ(parse_answer(both.substr(second)).body, "search");
  FakeDaemon& search = *daemons.by_name.at("search");
  ASSERT_TRUE(search.wait_for(1));
  EXPECT_EQ(daemons.total(), 1u);
  std::string handed = search.got().back().local;
  EXPECT_EQ(handed.substr(0, handed.find("\r\n")), "GET /playback/search.php?method=get_calendar HTTP/1.1");
  EXPECT_EQ(request_size(handed), handed.size());
}

TEST(FrontendRoutes, DaemonDownGives503) {
  Root root;  // no daemon listens
  Frontend fe;
  struct Case {
    const char* method;
    std::string path, body, extra;
  } cases[] = {
      {"GET", "/playback/search.php?method=get_calendar", "", ""},
      {"GET", "/1/20131117/080000/0/to/recording", "", ""},
      {"GET", "/ch1/stream0", "", " -H 'x-sessioncookie: c00k1e'"},
      {"POST", "/ptz/control.php", "cmd=left", ""},
      {"POST", "/menu/control.php", "cmd=open", ""},
      {"POST", "/mptz/control.php", "cmd=home", ""},
      {"POST", "/onvif/device_service", "<s:Envelope/>", ""},
      {"GET", "/cgi/get/network", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(curl(fe, c.method, c.path, c.body, c.extra).status, 503);
  }
}

// A client that waits for "100 Continue" before it sends its body gets it
// from the front end on every route that takes a body, and the daemon never
// sees the Expect line (the continue was answered already).
TEST(FrontendRoutes, ExpectContinueIsAnsweredHereAndStripped) {
  Root root;
  Daemons daemons(root.dir);
  Frontend fe;
  // curl waits far longer than its whole run for the 100 Continue: without it the request fails.
  const std::string expect = " -H 'Expect: 100-continue' --expect100-timeout 600";
  struct Case {
    std::string path, body;
    const char* daemon;
    std::string delivered;  // CGI: the text; else the request line
    std::string answer;
  } cases[] = {
      {"/onvif/device_service", "<s:Envelope><s:Body><GetSystemDateAndTime/></s:Body></s:Envelope>", "onvif",
       "POST /onvif/device_service HTTP/1.1", "<ok from=\"onvif\"/>"},
      {"/cgi/set/network", "ip=10.0.0.9", "cgi", "SET:network:ip=10.0.0.9", "res=200&from=cgi"},
      {"/playback/search.php", "method=get_day&year=2013", "search", "POST /playback/search.php HTTP/1.1", "search"},
      {"/ptz/control.php", "cmd=left&speed=3", "ptz", "POST /ptz/control.php HTTP/1.1", "ptz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeDaemon& d = *daemons.by_name.at(c.daemon);
    size_t before = d.got().size();
    Answer a = curl(fe, "POST", c.path, c.body, expect);
    ASSERT_EQ(a.interim, std::vector<int>{100});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.answer);
    ASSERT_TRUE(d.wait_for(before + 1));
    Got g = d.got().back();
    if (d.name() == "cgi") {
      EXPECT_EQ(g.local, c.delivered);
      continue;
    }
    EXPECT_EQ(g.local.substr(0, g.local.find("\r\n")), c.delivered);
    EXPECT_EQ(g.local.find("Expect:"), std::string::npos) << g.local;
    size_t head = 0, body = 0;
    request_size(g.local, &head, &body);
    EXPECT_EQ(body, c.body.size());
    EXPECT_EQ(g.local.substr(head), c.body);
  }
}

// The PTZ script routes hand a connection over only with a camera user's
// Basic credentials, as "/cgi" asks: none or wrong gets 401 with a challenge,
// and the PTZ sockets never see the request.
TEST(FrontendRoutes, PtzRoutesNeedACameraUser) {
  Root root;
  Daemons daemons(root.dir);
  Frontend fe;
  const char* paths[] = {"/ptz/control.php?move=left", "/menu/control.php?move=up", "/mptz/control.php?zoom=tele"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    for (const char* user : {"", " -u admin:wrong", " -u nobody:pw"}) {
      SCOPED_TRACE(user);
      Answer a =
          parse_answer(run("curl -s -i --max-time " + std::to_string(kWaitSeconds) + user + " '" + fe.url(path) + "'"));
      EXPECT_EQ(a.status, 401);
      EXPECT_NE(a.head.find("WWW-Authenticate: Basic"), std::string::npos) << a.head;
    }
  }
  EXPECT_EQ(daemons.total(), 0u);
  // With the user the request is handed over.
  EXPECT_EQ(curl(fe, "GET", "/ptz/control.php?move=left", "").body, "ptz");
  EXPECT_EQ(daemons.total(), 1u);
}

}  // namespace
