// The browser servers in this process (their callbacks on the test's event
// loop): hand-overs as the front end makes them (the browser's connection as
// SCM_RIGHTS), keep-alive on the injectable clock, slot limits; and curl
// through the real front end, against the dome simulator for the moves.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "streamer.h"
#include "dome_fixture.h"
#include "dome_line.h"
#include "frontend_child.h"
#include "kandor.h"
#include "peer_check.h"
#include "ptz_internal.h"
#include "ptz_services.h"
#include "ptz_test_support.h"
#include "ptz_thread.h"
#include "test_seams.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t kT0 = 1'700'000'000'000'000;

// The front end's hand-over: one connection to the server socket, the request
// and the browser's end of a socket pair in one message. Returns the test's
// end of the pair (the browser), or -1.
int hand_over(const std::string& socket_path, const std::string& request) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", host_path(socket_path.c_str()).c_str());
  if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(c);
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  iovec io{const_cast<char*>(request.data()), request.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&m);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &pair[1], sizeof(int));
  ssize_t n = sendmsg(c, &m, MSG_NOSIGNAL);
  close(c);
  close(pair[1]);
  return n == static_cast<ssize_t>(request.size()) ? pair[0] : -1;
}

void pump(int turns = 5) {
  for (int i = 0; i < turns; ++i) {
    event_loop(1);
    usleep(2000);
  }
}

// What the browser has got so far: "" when nothing; "EOF" appended once the
// connection was closed.
std::string browser_read(int fd, int wait_ms = 200) {
  std::string out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return out;
    char b[4096];
    ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
    if (n == 0) return out + "EOF";
    if (n < 0) return out;
    out.append(b, size_t(n));
    wait_ms = 20;
  }
}

bool closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char b[256];
  return recv(fd, b, sizeof b, MSG_DONTWAIT | MSG_PEEK) == 0;
}

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plan\r\nContent-Length: 0\r\n\r\n";

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: camera\r\n\r\n"; }

class PtzServers : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/ptzservers.XXXXXX";
    root = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root.c_str(), 1);
    ptzrec::reset();
    std::memset(&g_currset, 0, sizeof g_currset);
    ptz_set_model(1, 0, false);
    g_ptzDomeLine.store(-1);
    init_event_loop();
    host_clock_override(kT0);
    for (int k = 0; k < PTZ_SERVER_KINDS; ++k) ASSERT_EQ(ptzServer_Start(k), 0);
  }
  void TearDown() override {
    for (int k = 0; k < PTZ_SERVER_KINDS; ++k) {
      for (int i = 0; i < PTZ_USER_SLOTS; ++i)
        if (ptzServer_Slots(k)[i].in_use) {
          if (k == 0) ClosePtzUser(i);
          if (k == 1) CloseOsdUser(i);
          if (k == 2) CloseBipUser(i);
        }
      ptzServer_Stop(k);
    }
    init_event_loop();
    host_clock_override(0);
    unsetenv("CAMERA_ROOT");
    fs::remove_all(root);
  }
  int in_use(int kind) const {
    int n = 0;
    for (int i = 0; i < PTZ_USER_SLOTS; ++i) n += ptzServer_Slots(kind)[i].in_use;
    return n;
  }
  // Moves the clock in 1-s steps, running the loop, until fd is closed or
  // seconds passed; the seconds it took (or -1).
  int seconds_until_closed(int fd, int seconds) {
    for (int s = 1; s <= seconds; ++s) {
      host_clock_override(host_now_us() + 1'000'000);
      event_loop(1);
      if (closed(fd)) return s;
    }
    return -1;
  }
};

TEST_F(PtzServers, SocketsAreWorldWritable) {
  for (const char* p : {"/tmp/sckptz.0", "/tmp/sckosd.0", "/tmp/sckbuiltinptz.0"}) {
    struct stat st;
    ASSERT_EQ(stat((root + p).c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u) << p;
  }
}

TEST_F(PtzServers, HandOverIsAnsweredCarriedOutAndKept) {
  const int b = hand_over("/tmp/sckptz.0", get("/ptz/control.php?move=left&pspd=3"));
  ASSERT_GE(b, 0);
  pump();
  EXPECT_EQ(browser_read(b), kReply);
  EXPECT_EQ(ptzrec::take(), std::vector<std::string>{"send 23 1 0"});
  EXPECT_EQ(in_use(PTZ_SERVER_PTZ), 1);
  // Two requests in one read: one reply, both carried out.
  const std::string two = get("/ptz/control.php?zoom=tele") + get("/ptz/control.php?move=stop");
  ASSERT_EQ(send(b, two.data(), two.size(), MSG_NOSIGNAL), ssize_t(two.size()));
  pump();
  EXPECT_EQ(browser_read(b), kReply);
  EXPECT_EQ(ptzrec::take(), (std::vector<std::string>{"send 24 1 0", "send 40 1 0"}));
  // The browser closes: the slot is free again.
  close(b);
  pump();
  EXPECT_EQ(in_use(PTZ_SERVER_PTZ), 0);
}

TEST_F(PtzServers, RefusedRequests) {
  struct Case {
    const char* socket;
    std::string request;
    bool replied;
  } cases[] = {
      {"/tmp/sckptz.0", "POST /ptz/control.php HTTP/1.1\r\n\r\nmove=left", false},  // no GET
      {"/tmp/sckptz.0", get("/mptz/control.php?zoom=tele"), false},                 // not this server's path
      {"/tmp/sckptz.0", get("/ptz/control.php"), true},                             // no query: replied, closed
      {"/tmp/sckptz.0", get("/ptz/control.php?" + std::string(60, 'x') + std::string(31, '&')), true},
      {"/tmp/sckosd.0", get("/ptz/control.php?move=up"), false},
      {"/tmp/sckptz.0", get("/ptz/control.php?move=left&" + std::string(2100, 'a')), true},  // cut at 2048
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    const int b = hand_over(c.socket, c.request);
    ASSERT_GE(b, 0);
    pump();
    const std::string got = browser_read(b);
    if (c.replied)
      EXPECT_EQ(got.substr(0, kReply.size()), kReply);
    else
      EXPECT_EQ(got, "EOF");
    close(b);
    pump();
  }
  // The long one was carried out and kept; the others were closed.
  EXPECT_EQ(ptzrec::take(), std::vector<std::string>{"send 23 1 0"});
  EXPECT_EQ(in_use(PTZ_SERVER_PTZ), 0);
  // A request without a descriptor, and a connection that sends nothing.
  const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (root + "/tmp/sckptz.0").c_str());
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string plain = get("/ptz/control.php?move=left");
  ASSERT_GT(send(c, plain.data(), plain.size(), MSG_NOSIGNAL), 0);
  pump();
  EXPECT_TRUE(ptzrec::take().empty());
  close(c);
}

TEST_F(PtzServers, IdleConnectionClosedAfter60To63Seconds) {
  // Served at 0 s and at 1.5 s after the timer's phase.
  for (int64_t offset : {int64_t(0), int64_t(1'500'000)}) {
    host_clock_override(host_now_us() + offset);
    const int b = hand_over("/tmp/sckptz.0", get("/ptz/control.php?move=left"));
    pump(2);
    ASSERT_EQ(browser_read(b), kReply);
    const int s = seconds_until_closed(b, 70);
    EXPECT_GE(s, 60);
    EXPECT_LE(s, 63);
    close(b);
    pump(1);
  }
}

TEST_F(PtzServers, KeepaliveEvery30SecondsKeepsTheConnection) {
  const int b = hand_over("/tmp/sckptz.0", get("/ptz/control.php?move=left"));
  pump(2);
  ASSERT_EQ(browser_read(b), kReply);
  ptzrec::take();
  const std::string ka = get("/ptz/control.php?keepalive=1");
  for (int round = 0; round < 8; ++round) {
    EXPECT_EQ(seconds_until_closed(b, 30), -1) << round;
    ASSERT_EQ(send(b, ka.data(), ka.size(), MSG_NOSIGNAL), ssize_t(ka.size()));
    pump(2);
    EXPECT_EQ(browser_read(b), kReply);
  }
  EXPECT_TRUE(ptzrec::take().empty());  // keep-alives send nothing
  EXPECT_EQ(in_use(PTZ_SERVER_PTZ), 1);
  close(b);
}

TEST_F(PtzServers, EleventhConnectionGetsNothing) {
  std::vector<int> kept;
  for (int i = 0; i < PTZ_USER_SLOTS; ++i) {
    kept.push_back(hand_over("/tmp/sckbuiltinptz.0", get("/mptz/control.php?keepalive=1")));
    pump(2);
    ASSERT_EQ(browser_read(kept.back()), kReply) << i;
  }
  EXPECT_EQ(in_use(PTZ_SERVER_BIP), PTZ_USER_SLOTS);
  const int eleventh = hand_over("/tmp/sckbuiltinptz.0", get("/mptz/control.php?zoom=tele"));
  pump(2);
  EXPECT_EQ(browser_read(eleventh), "EOF");
  EXPECT_TRUE(ptzrec::take().empty());
  close(eleventh);
  // The other servers have slots of their own.
  const int ptz = hand_over("/tmp/sckptz.0", get("/ptz/control.php?move=up"));
  pump(2);
  EXPECT_EQ(browser_read(ptz), kReply);
  close(ptz);
  for (int fd : kept) close(fd);
  pump(2);
  EXPECT_EQ(in_use(PTZ_SERVER_BIP), 0);
}

TEST_F(PtzServers, ASilentKeptConnectionDelaysNoCallback) {
  const int b = hand_over("/tmp/sckptz.0", get("/ptz/control.php?move=left"));
  pump(2);
  ASSERT_EQ(browser_read(b), kReply);
  // A turn with the kept connection silent, and one with half a request:
  // neither waits for more.
  for (const std::string& part : {std::string(), std::string("GET /ptz/con")}) {
    if (!part.empty()) {
      ASSERT_EQ(send(b, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) event_loop(1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  }
  close(b);
}

TEST_F(PtzServers, RandomRequestsNeverCrash) {
  std::mt19937 rng(2048);
  for (int i = 0; i < 300; ++i) {
    std::string req = "GET /ptz/control.php?";
    const int n = int(rng() % 2100);
    for (int k = 0; k < n; ++k) req += char(rng() % 3 == 0 ? "&=? G"[rng() % 5] : 1 + rng() % 255);
    const int b = hand_over(i % 2 ? "/tmp/sckptz.0" : "/tmp/sckosd.0", req);
    if (b < 0) continue;
    pump(1);
    if (rng() % 2) {
      send(b, req.data(), std::min<size_t>(req.size(), 4000), MSG_NOSIGNAL);
      pump(1);
    }
    close(b);
    pump(1);
  }
  ptzrec::take();
  EXPECT_EQ(in_use(PTZ_SERVER_PTZ) + in_use(PTZ_SERVER_OSD), 0);
}

// ---- through the front end, with curl ------------------------------------------

// Runs a command in another thread while this one runs the event loop (the
// servers answer on it); the command's output.
std::string run_pumping(const std::string& cmd) {
  std::atomic<bool> done{false};
  std::string out;
  std::thread t([&] {
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char b[4096];
      size_t n;
      while ((n = std::fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
      pclose(p);
    }
    done = true;
  });
  for (int i = 0; i < 3000 && !done; ++i) {
    event_loop(1);
    usleep(1000);
  }
  t.join();
  return out;
}

void write_users(const std::string& root) {
  fs::create_directories(root + "/mnt/user/conf.d");
  std::ofstream(root + "/mnt/user/conf.d/users") << "1:viewer:pw\n";
}

std::string curl(int port, const std::string& target, const std::string& user) {
  return run_pumping("curl -s -i --max-time 10 " + (user.empty() ? std::string() : "-u " + user) +
                     " 'http://127.0.0.1:" + std::to_string(port) + target + "'");
}

TEST_F(PtzServers, CurlThroughTheFrontEnd) {
  if (access("/usr/bin/curl", X_OK) != 0) PEER_MISSING("curl is not installed");
  write_users(root);
  FrontendChild fe;
  ASSERT_GT(fe.port(), 0);
  host_clock_override(0);  // curl and the front end run on real time
  struct Case {
    std::string target, user, status;
    std::vector<std::string> calls;
  } cases[] = {
      {"/ptz/control.php?move=upright&pspd=10", "viewer:pw", "HTTP/1.1 200 OK", {"send 100 1 0"}},
      {"/ptz/control.php?move=left", "", "HTTP/1.1 401", {}},
      {"/ptz/control.php?move=left", "viewer:bad", "HTTP/1.1 401", {}},
      {"/mptz/control.php?zoom=tele", "", "HTTP/1.1 401", {}},
      {"/menu/control.php?move=up", "viewer:pw", "HTTP/1.1 200 OK", {"osd_key 1 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.user);
    const std::string out = curl(fe.port(), c.target, c.user);
    EXPECT_EQ(out.substr(0, c.status.size()), c.status) << out;
    if (c.status.find("200") != std::string::npos) {
      EXPECT_NE(out.find("\r\nContent-Type: text/plan\r\n"), std::string::npos) << out;
      EXPECT_NE(out.find("\r\nContent-Length: 0\r\n"), std::string::npos) << out;
      EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n") << out;  // no body
    }
    pump(3);
    EXPECT_EQ(ptzrec::take(), c.calls);
  }
}

// The browser road against the dome simulator: move=upright&pspd=10 reaches
// the dome as the protocol's line 100 with the mapped speed, every 200 ms of
// the camera clock until move=stop (sent three times).
class PtzDomeRoad : public DomeSimTest {
 protected:
  void SetUp() override {
    DomeSimTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access("/usr/bin/curl", X_OK) != 0) PEER_MISSING("curl is not installed");
    ptzrec::reset();
    ptzrec::forward(true);
    std::memset(&g_currset, 0, sizeof g_currset);
    ptz_set_model(2, 0, true);
    g_ptzDomeLine.store(sim.fd);
    init_event_loop();
    seam::advance(0);
    PtzSerialSetting s{};
    s.ptz1_protocol = 1;
    s.ptz1_device = 1;
    ASSERT_EQ(ptzctrl_load_protocol(&s), 1);
    ASSERT_EQ(ptzServer_Start(PTZ_SERVER_PTZ), 0);
    write_users(sim.root);
  }
  void TearDown() override {
    for (int i = 0; i < PTZ_USER_SLOTS; ++i)
      if (ptzServer_Slots(PTZ_SERVER_PTZ)[i].in_use) ClosePtzUser(i);
    ptzServer_Stop(PTZ_SERVER_PTZ);
    if (sim.fd > 0) ptzctrl_send_command(sim.fd, 40, 0, 0);
    init_event_loop();
    host_clock_override(0);
    g_ptzDomeLine.store(-1);
    ptzrec::forward(false);
    DomeSimTest::TearDown();
  }
  size_t count(const std::string& line) {
    auto rx = sim.lines("rx ");
    return size_t(std::count(rx.begin(), rx.end(), line));
  }
};

TEST_F(PtzDomeRoad, MoveRepeatsEvery200msUntilStop) {
  FrontendChild fe;
  ASSERT_GT(fe.port(), 0);
  host_clock_override(kT0);
  const std::string out = curl(fe.port(), "/ptz/control.php?move=upright&pspd=10", "viewer:pw");
  ASSERT_EQ(out.substr(0, 15), "HTTP/1.1 200 OK") << out;
  // The bytes of line 100 with the speed variable as the query left it
  // (a level the protocol maps, or the one it had).
  const int mapped = ptzctrl_map_speed(1, 10);
  if (mapped > 0) {
    EXPECT_EQ(ptzctrl_get_param(2), mapped);
  }
  ASSERT_EQ(ptzctrl_build_command(100), 0);
  uint8_t bytes[PTZ_PROTOCOL_OUT];
  const std::string move = "rx " + hex_of(bytes, size_t(ptzctrl_last_command(bytes)));
  ASSERT_TRUE(sim.wait_lines("rx ", 1));
  EXPECT_EQ(sim.lines("rx ").back(), move);
  // 1 s of camera time: sends at 200, 400, 600, 800 and 1000 ms.
  for (int t = 0; t < 1000; t += 10) {
    host_clock_override(host_now_us() + 10'000);
    event_loop(1);
  }
  ASSERT_TRUE(sim.wait_lines("rx ", 6));
  const std::string stop_out = curl(fe.port(), "/ptz/control.php?move=stop", "viewer:pw");
  ASSERT_EQ(stop_out.substr(0, 15), "HTTP/1.1 200 OK") << stop_out;
  ASSERT_EQ(ptzctrl_build_command(40), 0);
  const std::string stop = "rx " + hex_of(bytes, size_t(ptzctrl_last_command(bytes)));
  ASSERT_TRUE(sim.wait_lines("rx ", 9));
  for (int t = 0; t < 1000; t += 10) {
    host_clock_override(host_now_us() + 10'000);
    event_loop(1);
  }
  usleep(200000);
  EXPECT_EQ(count(move), 6u);
  EXPECT_EQ(count(stop), 3u);
  EXPECT_EQ(sim.lines("rx ").size(), 9u);
  EXPECT_EQ(ptzctrl_repeat_handle(), 0);
}

}  // namespace
