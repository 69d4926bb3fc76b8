// Local socket server: real clients on the socket path, hand-over of TCP
// connections with SCM_RIGHTS from a thread and from another process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kandor_host.h"
#include "sarvo.h"
#include "peer_check.h"

namespace {

// ---- what the callbacks saw ------------------------------------------------

struct Event {
  std::string what;  // "accept", "recv", "close"
  // Useful only for comparing events: the descriptor may be closed, and its number reused, by the
  // time a test looks at it.
  int sock;
  // The first text for "accept" and the bytes read for "recv". It is empty for "close" and for the
  // "recv" that found the end of the connection.
  std::string text;
  std::string peer;
  // Set for "accept" only; the other two callbacks are given no port and record 0.
  int port;
  std::thread::id tid;
};

// Guards g_events, which the dispatcher fills while the test thread reads it.
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Event> g_events;
// Set by start() before any client connects, so callbacks can use it. TearDown deletes a server
// still held here, so a test that deletes it itself must reset this to null.
TsServer* g_server = nullptr;
std::atomic<int> g_in_callback{0};
std::atomic<int> g_overlaps{0};
// Carries a connection's descriptor from on_accept to the test. It is stored before the event is
// recorded, so it is valid once wait_events() has seen the "accept".
std::atomic<int> g_detached{-1};

// Selects what the callbacks do; tests set it before start(). RefuseAccept and DetachInAccept act
// in on_accept, CloseInRecv in on_recv. Quiet only holds back the reply to the first text: on_recv
// still answers in that mode.
enum class Mode { Echo, RefuseAccept, DetachInAccept, CloseInRecv, Quiet };
Mode g_mode = Mode::Echo;

void record(Event e) {
  std::lock_guard lk(g_mu);
  g_events.push_back(std::move(e));
  g_cv.notify_all();
}

// Waits (bounded by the test time-out, not by machine speed) for n events.
bool wait_events(size_t n) {
  std::unique_lock lk(g_mu);
  // n counts from the start of the test, since SetUp empties the list, and more events than n also
  // satisfy it. A test that needs an exact number checks the size itself. False means the 60 s ran
  // out.
  return g_cv.wait_for(lk, std::chrono::seconds(60), [&] { return g_events.size() >= n; });
}

std::vector<Event> events() {
  std::lock_guard lk(g_mu);
  // Returns a copy taken under the lock, so a test can walk through it while the dispatcher goes
  // on adding events.
  return g_events;
}

// Held by on_accept and on_recv for their whole run. fetch_add returns the value before the
// addition, so anything but 0 means another callback is still inside, and that is counted as an
// overlap. TearDown expects none.
struct CallbackGuard {
  CallbackGuard() {
    if (g_in_callback.fetch_add(1) != 0) g_overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // widen any overlap
  }
  ~CallbackGuard() { g_in_callback.fetch_sub(1); }
};

int on_accept(int sock, const char* peer, int port, const char* text, int length) {
  CallbackGuard g;
  EXPECT_EQ(text[length], '\0');  // terminated (random bytes may hold NULs of their own)
  int result = 1;
  switch (g_mode) {
    case Mode::RefuseAccept: result = 0; break;
    case Mode::DetachInAccept:
      // Detaching from inside the callback takes effect at once. The callback still returns 1, so
      // a later close could not be blamed on its return value.
      EXPECT_EQ(TS_DetachSock(g_server, sock, 5), 0);
      g_detached.store(sock);
      break;
    case Mode::Quiet: g_detached.store(sock); break;
    // Echo and CloseInRecv both answer here. The "A:" prefix lets a client tell this reply from
    // the "R:" of on_recv.
    default: {
      std::string reply = "A:" + std::string(text, static_cast<size_t>(length));
      EXPECT_EQ(NU_SendAll(sock, reply.data(), static_cast<int>(reply.size()), 5), static_cast<int>(reply.size()));
    }
  }
  // Recorded last, so a test that saw the event also sees what the callback did.
  record({"accept", sock, std::string(text, static_cast<size_t>(length)), peer, port, std::this_thread::get_id()});
  return result;
}

int on_recv(int sock, const char* peer) {
  CallbackGuard g;
  char buf[256];
  int got = 0;
  // The server only reports that the socket is readable, so the read happens here. At the end of
  // the connection it gives NU_CLOSED, an event with empty text is recorded, and the 0 returned
  // below makes the server call on_close. A connection the client ends therefore leaves two
  // events: an empty "recv", then "close".
  int r = NU_Recv(sock, buf, sizeof buf, &got, 5);
  // Recorded before the reply is sent, so a client that has its "R:" answer can rely on the event
  // being in the list.
  record({"recv", sock, r == NU_OK ? std::string(buf, static_cast<size_t>(got)) : std::string(), peer, 0,
          std::this_thread::get_id()});
  if (r != NU_OK) return 0;
  if (g_mode == Mode::CloseInRecv) {
    EXPECT_EQ(TS_CloseSock(g_server, sock), 0);
    // Returns 1, which means keep, so that the close can only come from TS_CloseSock.
    return 1;
  }
  std::string reply = "R:" + std::string(buf, static_cast<size_t>(got));
  NU_SendAll(sock, reply.data(), static_cast<int>(reply.size()), 5);
  return 1;
}

int on_close(int sock) {
  record({"close", sock, "", "", 0, std::this_thread::get_id()});
  return 1;
}

// ---- helpers ---------------------------------------------------------------

// Threads of this process that the server names its own.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char comm[64] = {};
      std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
      // A thread can end between the directory read and this open. The file is then gone and the
      // thread is simply not counted.
      if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fgets(comm, sizeof comm, f) && std::strncmp(comm, "ts_", 3) == 0) ++n;
        std::fclose(f);
      }
    }
    closedir(d);
  }
  return n;
}

std::string read_some(int fd, int seconds = 10) {
  char buf[512];
  int got = 0;
  // An empty string stands for the end, a time-out and an error alike; at_end() is the one that
  // tells them apart.
  if (NU_Recv(fd, buf, sizeof buf, &got, seconds) != NU_OK) return {};
  return std::string(buf, static_cast<size_t>(got));
}

// Reads until n bytes or the end.
std::string read_n(int fd, size_t n) {
  std::string s(n, '\0');
  int got = 0;
  NU_RecvAll(fd, s.data(), static_cast<int>(n), &got, 10);
  // Cut to what arrived, so a failed comparison shows the partial text instead of padding zeros.
  s.resize(static_cast<size_t>(got));
  return s;
}

bool at_end(int fd) {
  char c;
  int got = 0;
  // True only for an orderly end. A time-out gives false, and so does waiting data, of which one
  // byte is then consumed.
  return NU_Recv(fd, &c, 1, &got, 10) == NU_CLOSED;
}

int connect_local(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa {};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the HTTP front end does: one sendmsg with the bytes and the descriptor(s),
// then both of its copies are closed.
bool hand_over(const std::string& path, const std::string& bytes, std::vector<int> fds) {
  // Once connected, this function owns the descriptors in fds and closes them whether or not the
  // send worked. A caller must not use or close them afterwards.
  int local = connect_local(path);
  if (local < 0) return false;
  struct iovec iov {
    const_cast<char*>(bytes.data()), bytes.size()
  };
  // CMSG_SPACE includes the padding after the data and sizes the buffer; CMSG_LEN, used below,
  // leaves it out. With 64-bit Linux's 16-byte header, one descriptor has a length of 20 in a
  // space of 24, and two have 24 for both.
  std::vector<char> ctl(CMSG_SPACE(sizeof(int) * fds.size()));
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctl.data();
  msg.msg_controllen = ctl.size();
  struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  // The descriptors travel with the bytes of this one call, so a partial send counts as failure.
  // MSG_NOSIGNAL turns a server that has already hung up into a false result instead of a SIGPIPE.
  bool ok = sendmsg(local, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  // This close marks the end of the text for the server. Closing fds next does not end the
  // viewer's connection, because the message in transit holds its own references to them.
  close(local);
  for (int fd : fds) close(fd);
  return ok;
}

// A TCP listener on 127.0.0.1 with an ephemeral port.
int tcp_listener(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  listen(fd, 8);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// thread_count() once it is want, or after a second. A joined thread can
// still be listed in /proc for a moment after the join returns (the kernel
// wakes the joiner before it reaps the task).
int joined_thread_count(int want) {
  for (int i = 0; i < 200 && thread_count() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return thread_count();
}

// For a viewer's socket this is the port the server sees as the peer's port.
int local_port(int fd) {
  struct sockaddr_in sa {};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// Gives each test its own camera root and an empty event list. TearDown then applies three checks
// to every test: the server can be deleted, its threads are gone, and no two callbacks overlapped.
class SarvoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sarvoXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    // The same socket as the camera path in config(), but as the host sees it. Clients connect to
    // this one, while TS_Create is given the camera path.
    path_ = host_path("/tmp/scktest.0");
    g_events.clear();
    g_mode = Mode::Echo;
    g_overlaps = 0;
    g_detached = -1;
    // Taken before the server starts, as the baseline for the checks on leftover threads.
    threads_before_ = thread_count();
  }
  void TearDown() override {
    if (g_server) {
      // The server goes first: deleting it waits for its threads, so the counters checked below
      // can no longer change.
      EXPECT_EQ(TS_Delete(g_server, 5), 0);
      g_server = nullptr;
    }
    EXPECT_EQ(joined_thread_count(threads_before_), threads_before_) << "server threads left behind";
    EXPECT_EQ(g_overlaps.load(), 0) << "callbacks ran at the same time";
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  TsConfig config(int idle = 60) {
    // Zeroed first, so fields not set here, such as the reserved ones, are 0. Tests that need a
    // bad configuration change one field of the result.
    TsConfig c{};
    c.kind = 1;
    std::snprintf(c.path, sizeof c.path, "%s", "/tmp/scktest.0");
    c.first_wait = 5;
    c.idle_limit = idle;
    c.handover = 1;
    c.replace = 1;
    c.on_accept = on_accept;
    c.on_recv = on_recv;
    c.on_close = on_close;
    return c;
  }
  void start(int idle = 60) {
    TsConfig c = config(idle);
    g_server = TS_Create(&c);
    ASSERT_NE(g_server, nullptr);
  }
  std::string root_, path_;
  int threads_before_ = 0;
};

// ---- tests -------------------------------------------------------------------

TEST_F(SarvoServer, DirectClientCallbacksInOrderOnServerThread) {
  start();
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  int c = connect_local(path_);
  ASSERT_GE(c, 0);
  ASSERT_EQ(NU_SendAll(c, "GET /search HTTP/1.1\r\n\r\n", 24, 5), 24);
  // The request has 24 bytes and the prefix 2, hence 26. Waiting for the whole reply before
  // sending "more" keeps that text out of the first read.
  EXPECT_EQ(read_n(c, 26), "A:GET /search HTTP/1.1\r\n\r\n");
  ASSERT_EQ(NU_SendAll(c, "more", 4, 5), 4);
  EXPECT_EQ(read_n(c, 6), "R:more");
  close(c);
  // Four events: the accept, the recv with "more", the recv that finds the end, and the close.
  ASSERT_TRUE(wait_events(4));
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].what, "accept");
  EXPECT_EQ(ev[0].peer, "127.0.0.1");
  EXPECT_EQ(ev[0].port, 0);
  EXPECT_EQ(ev[1].what, "recv");
  EXPECT_EQ(ev[1].text, "more");
  EXPECT_EQ(ev[2].what, "recv");  // the end of the connection
  EXPECT_EQ(ev[2].text, "");
  EXPECT_EQ(ev[3].what, "close");
  for (auto& e : ev) {
    EXPECT_EQ(e.sock, ev[0].sock);
    EXPECT_EQ(e.tid, ev[0].tid);  // one dispatcher runs every callback
    EXPECT_NE(e.tid, std::this_thread::get_id());
  }
  EXPECT_EQ(TS_GetCount(g_server), 0);
}

TEST_F(SarvoServer, HandOverFromFrontEndThread) {
  start();
  int port = 0;
  int lst = tcp_listener(&port);
  const std::string request = "POST /1/20131105/120000/1/to/recording HTTP/1.0\r\nx-sessioncookie: abc\r\n\r\n";
  // Plays the front end: accepts the viewer, reads the request and passes both on. hand_over()
  // closes this side's copy of the connection, so afterwards the server alone holds it.
  std::thread front([&] {
    int viewer_conn = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
    std::string bytes = read_some(viewer_conn);
    EXPECT_TRUE(hand_over(path_, bytes, {viewer_conn}));
  });
  int viewer = NU_Connect("127.0.0.1", port, 5, 0);
  ASSERT_GE(viewer, 0);
  ASSERT_EQ(NU_SendAll(viewer, request.data(), static_cast<int>(request.size()), 5), static_cast<int>(request.size()));
  front.join();
  close(lst);
  // The reply comes straight from the server on the viewer's own TCP connection.
  EXPECT_EQ(read_n(viewer, request.size() + 2), "A:" + request);
  ASSERT_EQ(NU_SendAll(viewer, "next", 4, 5), 4);
  EXPECT_EQ(read_n(viewer, 6), "R:next");
  ASSERT_TRUE(wait_events(2));
  auto ev = events();
  EXPECT_EQ(ev[0].what, "accept");
  EXPECT_EQ(ev[0].text, request);
  EXPECT_EQ(ev[0].peer, "127.0.0.1");
  EXPECT_EQ(ev[0].port, local_port(viewer));
  EXPECT_EQ(ev[1].what, "recv");
  EXPECT_EQ(ev[1].peer, "127.0.0.1");
  close(viewer);
  // The next two events after accept and recv are the empty recv for the viewer's end and the
  // close.
  ASSERT_TRUE(wait_events(4));
  EXPECT_EQ(events()[3].what, "close");
}

TEST_F(SarvoServer, HandOverFromFrontEndProcess) {
  start();
  int port = 0;
  int lst = tcp_listener(&port);
  // Connecting and sending before the fork is enough: the kernel keeps the connection and its
  // bytes in the listen queue until the child accepts it.
  int viewer = NU_Connect("127.0.0.1", port, 5, 0);
  ASSERT_GE(viewer, 0);
  const std::string request = "GET /playback/search.php?method=get_calendar HTTP/1.1\r\n\r\n";
  ASSERT_EQ(NU_SendAll(viewer, request.data(), static_cast<int>(request.size()), 5), static_cast<int>(request.size()));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int conn = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
    std::string bytes = read_some(conn);
    // _exit() skips destructors and exit handlers. The child has only the forking thread and not
    // the server's, so it must not run the parent's clean-up. The exit code carries the result of
    // the hand-over back.
    _exit(hand_over(path_, bytes, {conn}) ? 0 : 1);
  }
  close(lst);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_n(viewer, request.size() + 2), "A:" + request);
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events()[0].port, local_port(viewer));
  // The child inherited a copy of this descriptor, but it has already been waited for, so this
  // close really ends the connection. The server then adds an empty recv and a close to the
  // accept.
  close(viewer);
  ASSERT_TRUE(wait_events(3));
}

TEST_F(SarvoServer, DetachInCallbackKeepsConnectionForCaller) {
  g_mode = Mode::DetachInAccept;
  start();
  int c = connect_local(path_);
  ASSERT_EQ(NU_SendAll(c, "hello", 5, 5), 5);
  ASSERT_TRUE(wait_events(1));
  int sock = g_detached.load();
  ASSERT_GE(sock, 0);
  EXPECT_EQ(TS_GetCount(g_server), 0);
  // The server no longer reads it: the caller gets the bytes.
  ASSERT_EQ(NU_SendAll(c, "later", 5, 5), 5);
  EXPECT_EQ(read_n(sock, 5), "later");
  // Nor does it close it when it stops.
  EXPECT_EQ(TS_Delete(g_server, 5), 0);
  g_server = nullptr;
  // F_GETFD fails on a closed descriptor, so this shows that deleting the server left the socket
  // open. The exchange below shows that the connection still works.
  EXPECT_NE(fcntl(sock, F_GETFD), -1);
  ASSERT_EQ(NU_SendAll(sock, "still", 5, 5), 5);
  EXPECT_EQ(read_n(c, 5), "still");
  // No "recv" although the client sent "later", and no "close" although the server was deleted:
  // the connection was out of its hands from the callback on.
  for (auto& e : events()) EXPECT_EQ(e.what, "accept");
  close(sock);
  close(c);
}

TEST_F(SarvoServer, DetachFromAnotherThread) {
  g_mode = Mode::Quiet;
  start();
  int c = connect_local(path_);
  ASSERT_EQ(NU_SendAll(c, "hello", 5, 5), 5);
  ASSERT_TRUE(wait_events(1));
  // In Quiet mode on_accept returned 1, so the server still holds this connection and the detach
  // has to go through the dispatcher.
  int sock = g_detached.load();
  EXPECT_EQ(TS_DetachSock(g_server, sock, 5), 0);
  EXPECT_EQ(TS_DetachSock(g_server, sock, 5), -1);  // no longer held
  ASSERT_EQ(NU_SendAll(c, "mine", 4, 5), 4);
  EXPECT_EQ(read_n(sock, 4), "mine");
  // Stopped but not deleted: g_server stays set, so TearDown also checks that TS_Delete accepts a
  // server that is already stopped.
  EXPECT_EQ(TS_Stop(g_server), 0);
  for (auto& e : events()) EXPECT_EQ(e.what, "accept");  // no recv, no close
  close(sock);
  close(c);
}

TEST_F(SarvoServer, ZeroFromAcceptClosesConnection) {
  g_mode = Mode::RefuseAccept;
  start();
  int c = connect_local(path_);
  ASSERT_EQ(NU_SendAll(c, "x", 1, 5), 1);
  EXPECT_TRUE(at_end(c));
  ASSERT_TRUE(wait_events(2));
  auto ev = events();
  EXPECT_EQ(ev[1].what, "close");
  EXPECT_EQ(ev[1].sock, ev[0].sock);
  close(c);
}

TEST_F(SarvoServer, CloseSockFromCallbackClosesAfterIt) {
  g_mode = Mode::CloseInRecv;
  start();
  int c = connect_local(path_);
  ASSERT_EQ(NU_SendAll(c, "first", 5, 5), 5);
  EXPECT_EQ(read_n(c, 7), "A:first");
  ASSERT_EQ(NU_SendAll(c, "bye", 3, 5), 3);
  EXPECT_TRUE(at_end(c));
  // Three events and no empty recv among them: the server closes the connection itself and does
  // not wait for the client to end it.
  ASSERT_TRUE(wait_events(3));
  auto ev = events();
  EXPECT_EQ(ev[1].what, "recv");
  EXPECT_EQ(ev[2].what, "close");
  close(c);
}

TEST_F(SarvoServer, StopClosesHeldConnectionsAndEndsThreads) {
  start();
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    int c = connect_local(path_);
    std::string t = "c" + std::to_string(i);
    ASSERT_EQ(NU_SendAll(c, t.data(), 2, 5), 2);
    // Waiting for each reply makes sure the client has been accepted before the count is checked.
    EXPECT_EQ(read_n(c, 4), "A:" + t);
    clients.push_back(c);
  }
  EXPECT_EQ(TS_GetCount(g_server), 3);
  EXPECT_EQ(thread_count(), threads_before_ + 2);  // listener and dispatcher
  EXPECT_EQ(TS_Delete(g_server, 5), 0);
  g_server = nullptr;
  EXPECT_EQ(joined_thread_count(threads_before_), threads_before_);
  struct stat st {};
  EXPECT_NE(stat(path_.c_str(), &st), 0) << "socket file left behind";
  int closes = 0;
  for (auto& e : events()) closes += e.what == "close";
  // The clients are all still open, so these three closes come from stopping the server.
  EXPECT_EQ(closes, 3);
  for (int c : clients) {
    EXPECT_TRUE(at_end(c));
    close(c);
  }
}

TEST_F(SarvoServer, IdleConnectionIsClosed) {
  start(1);
  int c = connect_local(path_);
  ASSERT_EQ(NU_SendAll(c, "x", 1, 5), 1);
  EXPECT_EQ(read_n(c, 3), "A:x");
  // The close follows the accept directly, with no recv between them: the idle limit ends the
  // connection without reporting it as readable.
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events()[1].what, "close");
  EXPECT_TRUE(at_end(c));
  close(c);
}

TEST_F(SarvoServer, CallbacksNeverOverlapUnderManyClients) {
  start();
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      int c = connect_local(path_);
      std::string t = "k" + std::to_string(i);
      NU_SendAll(c, t.data(), 2, 5);
      EXPECT_EQ(read_n(c, 4), "A:" + t);
      for (int j = 0; j < 5; ++j) {
        NU_SendAll(c, "zz", 2, 5);
        // Each client waits for its answer before it sends again. Two messages sent back to back
        // could be read by one recv, and the event count below would then fall short.
        EXPECT_EQ(read_n(c, 4), "R:zz");
      }
      close(c);
    });
  }
  for (auto& t : clients) t.join();
  // Each client adds 1 accept, 5 recv, 1 recv for the end and 1 close, which is 8 events, so 8
  // clients add 64. The overlap itself is checked in TearDown.
  ASSERT_TRUE(wait_events(8 * 8));  // accept, 5 recv, end recv, close each
}

// Hostile local clients: random bytes, random hand-overs, abrupt ends. The
// server must stay up, leak nothing, and give callbacks terminated texts.
TEST_F(SarvoServer, SurvivesRandomClients) {
  signal(SIGPIPE, SIG_IGN);
  g_mode = Mode::Quiet;
  start();
  // The fixed seed gives the same sequence of sizes, bytes and cases on every run; only the timing
  // against the server differs.
  std::mt19937 rng(7);
  int port = 0;
  int lst = tcp_listener(&port);
  for (int round = 0; round < 150; ++round) {
    // From 1 to 3000 bytes and never empty, so a client that sends nothing occurs only in case 1.
    std::string bytes(1 + rng() % 3000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() % 256);
    switch (rng() % 4) {
      case 0: {  // direct client that writes and leaves
        int c = connect_local(path_);
        NU_SendAll(c, bytes.data(), static_cast<int>(bytes.size()), 5);
        close(c);
        break;
      }
      case 1: {  // direct client that leaves without a word
        close(connect_local(path_));
        break;
      }
      case 2: {  // hand-over of a real TCP connection
        int viewer = NU_Connect("127.0.0.1", port, 5, 0);
        // The handshake has already completed in the listen queue, so this accept finds its
        // connection without a second thread.
        int conn = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
        hand_over(path_, bytes, {conn});
        close(viewer);
        break;
      }
      default: {  // a descriptor of a file, which is no socket
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        hand_over(path_, bytes, {fd});
        break;
      }
    }
  }
  close(lst);
  // Every random client has gone; the server lets go of all of them and still serves.
  for (int i = 0; i < 6000 && TS_GetCount(g_server) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above allows up to 6000 waits of 10 ms, about 60 s, and leaves as soon as the count
  // reaches 0.
  EXPECT_EQ(TS_GetCount(g_server), 0);
  int c = connect_local(path_);
  ASSERT_EQ(NU_SendAll(c, "alive", 5, 5), 5);
  bool alive = false;
  for (int i = 0; i < 6000 && !alive; ++i) {
    // Looks for the text and not for a number of events, because how many of the random clients
    // led to an accept is not fixed.
    for (auto& e : events()) alive = alive || (e.what == "accept" && e.text == "alive");
    if (!alive) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(alive);
  close(c);
  EXPECT_EQ(TS_Delete(g_server, 5), 0);
  g_server = nullptr;
  for (auto& e : events()) {
    if (e.what != "accept") continue;
    // A client that left without a word must not reach on_accept, so every accepted text has at
    // least one byte.
    EXPECT_FALSE(e.text.empty());
    EXPECT_LE(e.text.size(), static_cast<size_t>(TS_TEXT_MAX));
  }
}

struct BadHandOver {
  // Becomes the last part of the test's name, where GoogleTest allows only letters, digits and
  // underscores.
  const char* name;
  int kind;  // 0 two descriptors, 1 a pipe, 2 text over the limit
};

class SarvoHandOver : public SarvoServer, public ::testing::WithParamInterface<BadHandOver> {};

TEST_P(SarvoHandOver, IsRefusedAndNothingLeaks) {
  signal(SIGPIPE, SIG_IGN);
  start();
  int port = 0;
  int lst = tcp_listener(&port);
  int viewer = NU_Connect("127.0.0.1", port, 5, 0);
  int conn = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
  close(lst);
  int p[2];
  // Made for every case but handed over only in case 1; the other cases close the read end
  // themselves.
  ASSERT_EQ(pipe(p), 0);
  switch (GetParam().kind) {
    case 0:
      // Both descriptors refer to the same connection, so the server has to close both of them. If
      // one were left open, the viewer would not see the end of its connection.
      ASSERT_TRUE(hand_over(path_, "GET / HTTP/1.1\r\n\r\n", {conn, dup(conn)}));
      close(p[0]);
      break;
    case 1:
      // hand_over() closes this process's own copy of the read end, so what remains is the copy
      // passed to the server.
      ASSERT_TRUE(hand_over(path_, "GET / HTTP/1.1\r\n\r\n", {p[0]}));
      close(conn);
      break;
    default:
      // Sent in one go; the server sees the end of the local connection only after the limit.
      ASSERT_TRUE(hand_over(path_, std::string(TS_TEXT_MAX + 10, 'a'), {conn}));
      close(p[0]);
      break;
  }
  if (GetParam().kind != 1) {
    EXPECT_TRUE(at_end(viewer));  // the server closed the handed connection
  }
  // The pipe's read end was refused and closed: its write end sees a broken pipe.
  if (GetParam().kind == 1) {
    for (int i = 0; i < 600; ++i) {
      // The write succeeds while the server still has the read end open, hence the retries for up
      // to 600 × 50 ms = 30 s. With SIGPIPE ignored, the first write after the refusal fails and
      // sets errno to EPIPE. One byte at a time cannot fill the pipe, so no write blocks.
      if (write(p[1], "x", 1) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(errno, EPIPE);
  }
  close(p[1]);
  close(viewer);
  EXPECT_EQ(TS_Delete(g_server, 5), 0);
  g_server = nullptr;
  // A refused hand-over reaches no callback at all, not even on_close. The check comes after
  // TS_Delete, when no callback can run any more.
  EXPECT_TRUE(events().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoHandOver,
                         ::testing::Values(BadHandOver{"TwoDescriptors", 0}, BadHandOver{"NotASocket", 1},
                                           BadHandOver{"TextOverLimit", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SarvoServer, HandOverTextAtLimitIsAccepted) {
  g_mode = Mode::Quiet;
  start();
  int port = 0;
  int lst = tcp_listener(&port);
  int viewer = NU_Connect("127.0.0.1", port, 5, 0);
  int conn = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
  close(lst);
  // Exactly 32767 bytes, the longest text that is accepted. The refused case above sends 10 bytes
  // more.
  std::string big(TS_TEXT_MAX, 'b');
  std::thread front([&] { EXPECT_TRUE(hand_over(path_, big, {conn})); });
  ASSERT_TRUE(wait_events(1));
  front.join();
  EXPECT_EQ(events()[0].text.size(), static_cast<size_t>(TS_TEXT_MAX));
  close(viewer);
}

TEST_F(SarvoServer, SocketFileRules) {
  TsConfig c = config();
  // A stale socket file is replaced when asked.
  host_make_parent_dirs(path_);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sa {};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path_.c_str());
  // bind() creates the socket file and closing the socket does not remove it, which leaves the
  // stale file needed here.
  ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
  close(s);
  c.replace = 0;
  // Without replace the leftover file keeps the path occupied and creation fails, although nobody
  // is listening on it.
  EXPECT_EQ(TS_Create(&c), nullptr);
  c.replace = 1;
  g_server = TS_Create(&c);
  ASSERT_NE(g_server, nullptr);
  // A live server is never taken over.
  EXPECT_EQ(TS_Create(&c), nullptr);
  // Bad configurations.
  TsConfig bad = config();
  bad.kind = 2;
  EXPECT_EQ(TS_Create(&bad), nullptr);
  bad = config();
  bad.on_accept = nullptr;
  EXPECT_EQ(TS_Create(&bad), nullptr);
  bad = config();
  std::memset(bad.path, 'p', sizeof bad.path);  // not terminated
  EXPECT_EQ(TS_Create(&bad), nullptr);
  bad = config();
  bad.path[0] = 'x';  // not an absolute camera path
  EXPECT_EQ(TS_Create(&bad), nullptr);
}

TEST_F(SarvoServer, PeerOfDualStackHandOverIsPlainIPv4) {
  int l6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l6 < 0) PEER_MISSING("no IPv6 here");
  int off = 0;
  setsockopt(l6, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  struct sockaddr_in6 sa {};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_any;
  if (bind(l6, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(l6, 4) != 0) {
    close(l6);
    PEER_MISSING("cannot listen on IPv6");
  }
  socklen_t len = sizeof sa;
  getsockname(l6, reinterpret_cast<struct sockaddr*>(&sa), &len);
  g_mode = Mode::Quiet;
  start();
  int viewer = NU_Connect("127.0.0.1", ntohs(sa.sin6_port), 5, 0);
  ASSERT_GE(viewer, 0);
  int conn = accept4(l6, nullptr, nullptr, SOCK_CLOEXEC);
  close(l6);
  ASSERT_TRUE(hand_over(path_, "GET", {conn}));
  ASSERT_TRUE(wait_events(1));
  // The peer text is compared between connections, so one viewer must give the same text whether
  // it arrived over an IPv4 or a dual-stack listener.
  EXPECT_EQ(events()[0].peer, "127.0.0.1");
  EXPECT_EQ(events()[0].port, local_port(viewer));
  close(viewer);
}

}  // namespace
