// The playback server's threads with viewers connecting straight to its
// local socket: the table's session choice, the sender's reply queue, what a
// receiver does with the bytes a viewer sends, POST credentials, a later
// POST connection of a running tunnel, and removing every viewer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "global_setting.h"
#include "http_util.h"
#include "kandor_host.h"
#include "mediavault.h"
#include "playback.h"
#include "rec_test_util.h"
#include "sysutil.h"

GlobalSetting g_currset;

namespace {

std::string b64(const std::string& s) {
  std::string out(size_t(Base64_EncodedSize(int(s.size()))), '\0');
  out.resize(size_t(Base64(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<uint8_t*>(out.data()),
                           int(s.size()), 1)));
  return out;
}

constexpr const char* kPath = "/1/20131105/102031/1/to/recording";

template <typename P>
bool wait_for(P&& pred, double seconds = 5) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A connection straight to the server's local socket.
struct Conn {
  int fd = -1;
  ~Conn() {
    if (fd >= 0) close(fd);
  }
  bool open(const std::string& first_text) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string p = host_path(PB_SOCKET);
    std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
    return send(first_text);
  }
  bool send(const std::string& s) const { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // What arrives within seconds (until a quiet 200 ms after the first byte).
  std::string read(double seconds = 5) const {
    std::string out;
    int wait = int(seconds * 1000);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) break;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, size_t(n));
      wait = 200;
    }
    return out;
  }
  bool closed(double seconds = 5) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(seconds * 1000)) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }
  void shut() {
    close(fd);
    fd = -1;
  }
};

std::string http(const std::string& method, const std::string& cookie, const std::string& user_pw = "admin:pw123") {
  return method + " " + kPath + " HTTP/1.1\r\nx-sessioncookie: " + cookie + "\r\nAuthorization: Basic " + b64(user_pw) +
         "\r\n\r\n";
}
std::string options(int cseq, const std::string& session = "") {
  return b64("OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" +
             (session.empty() ? "" : "Session: " + session + "\r\n") + "\r\n");
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pbsrv.XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    std::string p = host_path(SYS_ADMIN_PASS_FILE);
    host_make_parent_dirs(p);
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs("pw123\n", f);
    std::fclose(f);
    clock_ = 1383646830LL * 1000000;
    host_clock_override(clock_);
    table_ = PCT_Create();
    ASSERT_EQ(PCT_Open(table_, 1, 2), 1);
    ASSERT_EQ(PBS_Run(table_), 1);
    ASSERT_EQ(PBR_Run(table_), 1);
    ASSERT_EQ(PBA_Run(table_, HTT_Create(2)), 1);
  }
  void TearDown() override {
    PBS_Stop();
    PBR_Stop();
    PBA_Stop();
    PCT_Delete(PCT_GetHandle());
    PBS_Wait();
    PBR_Wait();
    host_clock_override(0);
    rt::shell_out("rm -rf '" + root_ + "'");
  }
  // A new camera second (the receivers check their viewers once in each).
  void tick() {
    clock_ += 1000000;
    host_clock_override(clock_);
  }
  // A tunnel opened and paired; the OPTIONS answer arrived.
  void tunnel(Conn& get, Conn& post, const std::string& cookie) {
    ASSERT_TRUE(get.open(http("GET", cookie)));
    ASSERT_EQ(get.read(), "HTTP/1.1 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
    ASSERT_TRUE(post.open(http("POST", cookie)));
    ASSERT_TRUE(post.send(options(1)));
    ASSERT_EQ(get.read(), "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
  }
  std::string root_;
  void* table_ = nullptr;
  int64_t clock_ = 0;
};

TEST_F(Server, SessionsAreChosenByCookieAndTwoAtMost) {
  auto* t = static_cast<PlaybackTable*>(table_);
  EXPECT_EQ(PCT_GetMaxClientCount(), 2);
  EXPECT_EQ(PCT_GetIndex(t, 0, "one"), 0);
  EXPECT_EQ(PCT_GetIndex(t, 0, "one"), 0);  // taken for that cookie, no client yet
  EXPECT_EQ(PCT_GetIndex(t, 0, "two"), 1);
  EXPECT_EQ(PCT_GetIndex(t, 0, "three"), -1);
  EXPECT_EQ(PCT_GetIndex(t, 1, "one"), -1);  // only one channel
  EXPECT_EQ(PCT_GetClientCount(), 2);
  PlaybackSession* s = PCT_GetClientByIndex(t, 0);
  {
    std::lock_guard lk(s->lock);
    ASSERT_EQ(PCT_AddClient(t, 0, 0, 77, "peer", "one", PBC_IN_USE), s);
    EXPECT_EQ(PCT_AddClient(t, 0, 0, 78, "peer", "one", PBC_IN_USE), nullptr);  // the slot is taken
    EXPECT_EQ(PCT_AddClient(t, 0, 0, 78, "peer", "two", PBC_IN_USE), nullptr);  // another session's cookie
  }
  EXPECT_EQ(PCT_GetIndex(t, 0, "one"), -1);  // already a client on the channel
  EXPECT_EQ(PCT_FindClientIndex(t, 0, "one"), 0);
  EXPECT_EQ(PCT_GetClientByCookie(t, 0, 0, "one"), s);
  EXPECT_EQ(PCT_GetClientByCookie(t, 0, 0, "two"), nullptr);
  PCT_ReleaseIndex(t, 1, "two");
  EXPECT_EQ(PCT_GetClientCount(), 1);
  PCT_ReleaseIndex(t, 0, "one");  // it has a client: kept
  EXPECT_EQ(PCT_GetClientCount(), 1);
  {
    std::lock_guard lk(s->lock);
    s->clients[0].send_sock = s->clients[0].recv_sock = 0;  // nothing to close
    EXPECT_EQ(PCT_RemoveClient(t, 0, s), 1);
  }
  EXPECT_EQ(PCT_GetClientCount(), 0);
  EXPECT_EQ(PCT_GetIndex(t, 0, "four"), 0);
  PCT_ReleaseIndex(t, 0, "four");
}

TEST_F(Server, TheSenderQueueHoldsTwoRepliesAndKeepsTheirOrder) {
  auto* t = static_cast<PlaybackTable*>(table_);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(PCT_GetIndex(t, 0, "q"), 0);
  PlaybackSession* s = PCT_GetClientByIndex(t, 0);
  uint32_t gen;
  {
    std::lock_guard lk(s->lock);
    ASSERT_NE(PCT_AddClient(t, 0, 0, sv[0], "peer", "q", PBC_IN_USE), nullptr);
    gen = s->clients[0].generation;
  }
  EXPECT_EQ(playback_send_queue(2, 0, sv[0], "x", 1, PBQ_OPTIONS, 0, 0, gen), 0);   // no such sender
  EXPECT_EQ(playback_send_queue(0, 0, sv[0], nullptr, 0, PBQ_OPTIONS, 0, 0, gen), 0);  // no data
  {
    // The sender takes the first reply and waits for the session; two more fit behind it.
    std::lock_guard lk(s->lock);
    ASSERT_EQ(playback_send_queue(0, 0, sv[0], "A", 1, PBQ_OPTIONS, 0, 0, gen), 1);
    ASSERT_TRUE(wait_for([] { return PBS_GetQueueCount(0) == 0; }));
    EXPECT_EQ(playback_send_queue(0, 0, sv[0], "B", 1, PBQ_OPTIONS, 0, 0, gen), 1);
    EXPECT_EQ(playback_send_queue(0, 0, sv[0], "C", 1, PBQ_OPTIONS, 0, 0, gen), 1);
    EXPECT_EQ(playback_send_queue(0, 0, sv[0], "D", 1, PBQ_OPTIONS, 0, 0, gen), 0);
    // A reply of an earlier viewer in the slot is never sent to this one.
    EXPECT_EQ(PBS_GetQueueCount(0), 2);
  }
  char buf[8] = {};
  std::string got;
  while (got.size() < 3) {
    pollfd p{sv[1], POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = recv(sv[1], buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  EXPECT_EQ(got, "ABC");
  ASSERT_TRUE(wait_for([] { return PBS_GetQueueCount(0) == 0; }));
  EXPECT_EQ(playback_send_queue(0, 0, sv[0], "E", 1, PBQ_OPTIONS, 0, 0, gen + 1), 1);
  pollfd p{sv[1], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 500), 0);
  {
    std::lock_guard lk(s->lock);
    s->clients[0].send_sock = s->clients[0].recv_sock = 0;
    PCT_RemoveClient(t, 0, s);
  }
  close(sv[0]);
  close(sv[1]);
}

TEST_F(Server, WhatAViewerSendsOnItsPost) {
  Conn get, post;
  tunnel(get, post, "c1");
  ASSERT_TRUE(wait_for([] { return PBR_GetIdleSeconds(0, 0) == 0; }));
  tick();
  ASSERT_TRUE(wait_for([] { return PBR_GetIdleSeconds(0, 0) == 1; }));
  tick();
  ASSERT_TRUE(wait_for([] { return PBR_GetIdleSeconds(0, 0) == 2; }));
  // Text that does not start with an upper-case letter: no answer, but the viewer is alive.
  ASSERT_TRUE(post.send("keepalive"));
  ASSERT_TRUE(wait_for([] { return PBR_GetIdleSeconds(0, 0) == 0; }));
  EXPECT_EQ(get.read(0.5), "");
  // A raw interleaved frame of the largest size is read and dropped.
  std::string frame = std::string("$\x01\xFF\xFF", 4) + std::string(65535, 'Z');
  ASSERT_TRUE(post.send(frame));
  ASSERT_TRUE(post.send(options(2)));
  EXPECT_EQ(get.read(), "RTSP/1.0 200 OK\r\nCSeq: 2\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
  // Base64 that is not a request: 400 on the GET connection.
  ASSERT_TRUE(post.send(b64("Bonjour\r\n\r\n")));
  EXPECT_EQ(get.read(), "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\n\r\n");
  // The POST goes away: the tunnel stays; a GET that goes removes the viewer.
  post.shut();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PCT_GetClientCount(), 1);
  get.shut();
  EXPECT_TRUE(wait_for([] { return PCT_GetClientCount() == 0; }));
}

TEST_F(Server, APostWithBadCredentialsEndsTheWaitingGet) {
  Conn get, post;
  ASSERT_TRUE(get.open(http("GET", "bad")));
  ASSERT_NE(get.read().find("200 OK"), std::string::npos);
  ASSERT_TRUE(post.open(http("POST", "bad", "admin:guess")));
  EXPECT_EQ(get.read(), "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/\"\r\n\r\n");
  EXPECT_TRUE(get.closed());
  EXPECT_TRUE(post.closed());
  EXPECT_EQ(PCT_GetClientCount(), 0);
}

TEST_F(Server, ALaterPostOfARunningTunnelTakesItsRequests) {
  Conn get, post;
  tunnel(get, post, "again");
  post.shut();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Conn post2;
  ASSERT_TRUE(post2.open(http("POST", "again")));
  ASSERT_TRUE(post2.send(options(5)));
  EXPECT_EQ(get.read(), "RTSP/1.0 200 OK\r\nCSeq: 5\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
  // Another user does not take it over.
  Conn post3;
  ASSERT_TRUE(post3.open(http("POST", "again", "admin:guess")));
  EXPECT_TRUE(post3.closed());
  EXPECT_EQ(PCT_GetClientCount(), 1);
}

TEST_F(Server, RemovingAllViewersLeavesNone) {
  Conn g1, p1, g2, p2;
  tunnel(g1, p1, "v1");
  tunnel(g2, p2, "v2");
  EXPECT_EQ(PCT_GetClientCount(), 2);
  // A third tunnel: no session, both connections closed, no reply.
  Conn g3, p3;
  ASSERT_TRUE(g3.open(http("GET", "v3")));
  ASSERT_NE(g3.read().find("200 OK"), std::string::npos);
  ASSERT_TRUE(p3.open(http("POST", "v3")));
  EXPECT_TRUE(g3.closed());
  EXPECT_TRUE(p3.closed());
  PBR_RemoveAllClient();
  tick();
  EXPECT_TRUE(wait_for([] { return PCT_GetClientCount() == 0; }));
  EXPECT_TRUE(g1.closed());
  EXPECT_TRUE(g2.closed());
}

}  // namespace
