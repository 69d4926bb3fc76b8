// The playback server's threads with viewers connecting straight to its
// local socket: the table's session choice, the sender's reply queue, what a
// receiver does with the bytes a viewer sends, POST credentials, a later
// POST connection of a running tunnel, removing every viewer, requests served
// while the sender paces a block, and the queued replies of a viewer that left.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "global_setting.h"
#include "http_util.h"
#include "kandor_host.h"
#include "mediavault.h"
#include "playback.h"
#include "playback_tap.h"
#include "rec_test_util.h"
#include "sysutil.h"

GlobalSetting g_currset;

namespace {

std::string b64(const std::string& s) {
  std::string out(size_t(Base64_EncodedSize(int(s.size()))), '\0');
  out.resize(size_t(
      Base64(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<uint8_t*>(out.data()), int(s.size()), 1)));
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

// A pacing wait the test holds: the pump's first wait of a paced block
// blocks until the test lets it go (bounded); other waits are short.
std::mutex g_wait_lock;
std::condition_variable g_wait_cv;
bool g_hold = false, g_held = false;
int g_idle_waits = 0;                   // the pump's waits for a viewer that does not play
constexpr int64_t kFrameWait = 200000;  // five small frames a block, the clock held

void held_sleep(int64_t us) {
  std::unique_lock lk(g_wait_lock);
  if (us == 500000) ++g_idle_waits;
  if (us == kFrameWait && g_hold) {
    g_held = true;
    g_wait_cv.notify_all();
    g_wait_cv.wait_for(lk, std::chrono::seconds(20), [] { return !g_hold; });
    g_held = false;
    return;
  }
  lk.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Blocks of five small H.264 frames, as the record reader gives them.
int five_frames(RecordReaderState* r, int) {
  std::string buf;
  for (int i = 0; i < 5; ++i) {
    std::string p = std::string("\0\0\0\1", 4) + char(i == 0 ? 0x65 : 0x41) + std::string(20, '\x11');
    RecFrameHeader h{};
    h.type = REC_TYPE_FRAME;
    h.length = uint32_t(p.size());
    h.kind = 1;
    h.key = i == 0;
    h.date = 20131105;
    h.time = 102031000 + uint32_t(i) * 40;
    h.key_offset = 4616;
    buf.append(reinterpret_cast<const char*>(&h), sizeof h);
    buf += p;
  }
  std::free(r->frame_buffer);
  r->frame_buffer = static_cast<uint8_t*>(std::calloc(1, buf.size() + 1));
  std::memcpy(r->frame_buffer, buf.data(), buf.size());
  r->buffer_length = int32_t(buf.size());
  r->video_frames = 5;
  std::memset(&r->current_block, 0, sizeof r->current_block);
  r->current_block.stream.video_code = 5;
  r->current_block.block.date = r->next_block.block.date = 20131105;
  r->current_block.block.time = 102031000;
  r->next_block.block.time = 102032000;
  r->end_of_data = 0;
  return 1;
}

// What came on a GET connection: media packets before and after the text.
struct Stream {
  int media_before = 0, media_after = 0;
  std::string text;
};
Stream split_stream(const std::string& all) {
  Stream out;
  size_t at = 0;
  while (at < all.size()) {
    if (all[at] == '$' && at + 4 <= all.size()) {
      (out.text.empty() ? out.media_before : out.media_after)++;
      at += 4 + (size_t(uint8_t(all[at + 2])) << 8 | uint8_t(all[at + 3]));
      continue;
    }
    size_t end = all.find("\r\n\r\n", at);
    end = end == std::string::npos ? all.size() : end + 4;
    out.text += all.substr(at, end - at);
    at = end;
  }
  return out;
}

std::string rtsp(const std::string& method, int cseq, const std::string& session) {
  return b64(method +
             " rtsp://192.168.0.20:8080/1/20131105/102031/1/to/recording RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
             "\r\nAuthorization: Basic " + b64("admin:pw123") + "\r\nSession: " + session + "\r\n\r\n");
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
    let_go();
    PBS_Stop();
    PBR_Stop();
    PBA_Stop();
    PCT_Delete(PCT_GetHandle());
    PBS_Wait();
    PBR_Wait();
    playbackTap_SetSleep(nullptr);
    playbackTap_SetReader(nullptr);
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
  // The tunnel's viewer plays at normal pace (as after DESCRIBE, SETUP and
  // PLAY) and the pump is held in its first pacing wait, the first frame sent.
  void play_held(Conn& get, Conn& post, const std::string& cookie) {
    {
      std::lock_guard lk(g_wait_lock);
      g_hold = true;
      g_held = false;
      g_idle_waits = 0;
    }
    playbackTap_SetReader(five_frames);
    playbackTap_SetSleep(held_sleep);
    tunnel(get, post, cookie);
    PlaybackSession* s = PCT_GetClientByIndex(static_cast<PlaybackTable*>(table_), 0);
    {
      std::lock_guard lk(s->lock);
      PlaybackClient& c = s->clients[0];
      c.flags |= PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING;
      std::strcpy(c.session_id, "12345678");
      c.video.next_seq = 1;
      s->stream_header.stream.video_code = 5;
      s->req_mode = PBM_NORMAL;
      s->req_date = 20131105;
      s->req_time = 102031;
      s->seek = 1;
      s->in_use.fetch_or(PBS_PLAYED);
    }
    std::unique_lock lk(g_wait_lock);
    ASSERT_TRUE(g_wait_cv.wait_for(lk, std::chrono::seconds(10), [] { return g_held; }));
  }
  bool held() {
    std::lock_guard lk(g_wait_lock);
    return g_held;
  }
  void let_go() {
    {
      std::lock_guard lk(g_wait_lock);
      g_hold = false;
    }
    g_wait_cv.notify_all();
  }
  uint32_t flags() {
    PlaybackSession* s = PCT_GetClientByIndex(static_cast<PlaybackTable*>(table_), 0);
    std::lock_guard lk(s->lock);
    return s->clients[0].flags;
  }
  // What the GET connection got until text ends with want (bounded).
  static std::string read_until(const Conn& get, const std::string& want) {
    std::string all;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (split_stream(all).text.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{get.fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(get.fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      all.append(buf, size_t(n));
    }
    return all;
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
  EXPECT_EQ(playback_send_queue(2, 0, sv[0], "x", 1, PBQ_OPTIONS, 0, 0, gen), 0);      // no such sender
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

// The sender paces a block without holding the session: a TEARDOWN is answered
// and takes effect while the pump waits between two frames.
TEST_F(Server, ATeardownIsAnsweredWhileTheBlockIsPaced) {
  Conn get, post;
  ASSERT_NO_FATAL_FAILURE(play_held(get, post, "td"));
  ASSERT_TRUE(post.send(rtsp("TEARDOWN", 3, "12345678")));
  Stream got = split_stream(read_until(get, "\r\n\r\n"));
  EXPECT_EQ(got.text, "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678\r\n\r\n");
  EXPECT_EQ(got.media_before, 1);
  EXPECT_TRUE(held());  // still in the same wait
  EXPECT_TRUE(flags() & PBC_CLOSING);
  let_go();
  // Nothing more of the block; the receiver's next check removes the viewer.
  tick();
  EXPECT_TRUE(wait_for([] { return PCT_GetClientCount() == 0; }));
  EXPECT_TRUE(get.closed());
}

// A PAUSE is taken while the pump waits, and answered before the block's next
// frame (its reply stays in order with the media: the sender writes it).
TEST_F(Server, APauseStopsTheBlockBeforeItsNextFrame) {
  Conn get, post;
  ASSERT_NO_FATAL_FAILURE(play_held(get, post, "pa"));
  ASSERT_TRUE(post.send(rtsp("PAUSE", 3, "12345678")));
  EXPECT_TRUE(wait_for([] { return PBS_GetQueueCount(0) == 1; }));
  EXPECT_TRUE(held());
  let_go();
  // The pump goes idle: the viewer does not play.
  EXPECT_TRUE(wait_for([] {
    std::lock_guard lk(g_wait_lock);
    return g_idle_waits > 0;
  }));
  Stream got = split_stream(read_until(get, "\r\n\r\n"));
  EXPECT_EQ(got.text, "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678\r\n\r\n");
  EXPECT_EQ(got.media_before, 1);
  EXPECT_EQ(got.media_after, 0);
  EXPECT_EQ(flags() & (PBC_PLAYING | PBC_PAUSED), PBC_PAUSED);
}

// A viewer that goes with replies still queued (GStreamer sends PAUSE and
// TEARDOWN and closes at once) leaves no stale replies in the sender's queue
// of two: the next viewer of the session gets its answers.
TEST_F(Server, AViewerThatLeavesTakesItsQueuedRepliesAlong) {
  Conn get, post;
  ASSERT_NO_FATAL_FAILURE(play_held(get, post, "old"));
  // One at a time: two in one read would be taken as one request.
  ASSERT_TRUE(post.send(rtsp("PAUSE", 3, "12345678")));
  ASSERT_TRUE(wait_for([] { return PBS_GetQueueCount(0) == 1; }));
  ASSERT_TRUE(post.send(options(4, "12345678")));
  ASSERT_TRUE(wait_for([] { return PBS_GetQueueCount(0) == 2; }));
  get.shut();
  post.shut();
  ASSERT_TRUE(wait_for([] { return PCT_GetClientCount() == 0; }));
  EXPECT_EQ(PBS_GetQueueCount(0), 0);
  // The next viewer, in the same session, while the sender is still in its wait.
  Conn get2, post2;
  ASSERT_TRUE(get2.open(http("GET", "new")));
  ASSERT_EQ(get2.read(), "HTTP/1.1 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
  ASSERT_TRUE(post2.open(http("POST", "new")));
  ASSERT_TRUE(post2.send(options(1)));
  ASSERT_TRUE(wait_for([] { return PBS_GetQueueCount(0) == 1; }));
  EXPECT_EQ(PCT_FindClientIndex(static_cast<PlaybackTable*>(table_), 0, "new"), 0);
  let_go();
  EXPECT_EQ(get2.read(), "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
}

}  // namespace
