// TS_ local stream-socket server: a listener thread that takes connections and
// their first text (plain or handed over with SCM_RIGHTS), and a dispatcher
// thread that runs every callback, one at a time.
#include "sarvo.h"
#include "sarvo_util.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "camlog.h"
#include "kandor_host.h"

#define TS_TAG "SARVO"
#define TS_SRC "ts_server"

namespace {

constexpr char kLocalPeer[] = "127.0.0.1";

struct Conn {
  int fd = -1;
  uint64_t id = 0;
  char peer[TS_PEER_SIZE] = {};
  int port = 0;
  int64_t last_ms = 0;
  bool close_pending = false;
};

struct NewConn {
  int fd = -1;
  char peer[TS_PEER_SIZE] = {};
  int port = 0;
  std::string text;
};

// Closes a descriptor on scope exit unless released.
struct FdGuard {
  int fd;
  explicit FdGuard(int f) : fd(f) {}
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
};

void wake(int fd) {
  char c = 1;
  ssize_t r;
  do {
    r = write(fd, &c, 1);
  } while (r < 0 && errno == EINTR);
  // A full pipe already holds a wake-up.
}

void drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

bool make_pipe(int p[2]) { return pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0; }

}  // namespace

struct TsServer {
  TsConfig cfg{};
  std::string path;
  dev_t sock_dev = 0;
  ino_t sock_ino = 0;
  int listen_fd = -1;
  int wake_disp[2] = {-1, -1};
  int wake_listen[2] = {-1, -1};
  std::thread listener;
  std::thread dispatcher;

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::vector<Conn> conns;
  std::deque<NewConn> incoming;
  uint64_t next_id = 1;
  uint64_t cycle = 0;     // dispatcher loop turns
  uint64_t in_cb_id = 0;  // connection whose callback is running
  std::atomic<bool> stop{false};
  std::atomic<std::thread::id> disp_tid{};
  std::vector<char> rbuf = std::vector<char>(TS_TEXT_MAX + 1);  // listener's read buffer

  std::mutex stop_mu;  // one TS_Stop at a time
  bool stopped = false;

  bool on_dispatcher() const { return disp_tid.load() == std::this_thread::get_id(); }

  Conn* find_fd(int fd) {
    for (auto& c : conns)
      if (c.fd == fd) return &c;
    return nullptr;
  }
  Conn* find_id(uint64_t id) {
    for (auto& c : conns)
      if (c.id == id) return &c;
    return nullptr;
  }
};

namespace {

// ---- listener -------------------------------------------------------------

// Waits for the local connection or the stop signal: 1 readable, 0 time-out or stop.
int wait_local(TsServer* s, int fd, const sarvo::Deadline& dl) {
  for (;;) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {s->wake_listen[0], POLLIN, 0}};
    int r = poll(p, 2, dl.left_ms());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || s->stop.load()) return 0;
    if (p[1].revents) drain(s->wake_listen[0]);
    if (p[0].revents) return 1;
  }
}

// Reads a connection's first text and, when one came with it, the handed-over
// descriptor. False when the connection is to be dropped.
bool read_first(TsServer* s, int local, NewConn* out) {
  sarvo::Deadline dl(s->cfg.first_wait);
  std::vector<char>& buf = s->rbuf;
  std::string text;
  int handed = -1;
  bool first = true;
  for (;;) {
    if (wait_local(s, local, dl) != 1) break;  // time is up (or stop): use what came
    union {
      struct cmsghdr align;
      char space[CMSG_SPACE(4 * sizeof(int))];
    } ctl;
    // A first read never passes the limit; later reads of a hand-over may pass
    // it by one byte, so an over-long hand-over shows.
    size_t room = static_cast<size_t>(TS_TEXT_MAX) + (first ? 0 : 1) - text.size();
    struct iovec iov {
      buf.data(), room
    };
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl.space;
    msg.msg_controllen = sizeof ctl.space;
    ssize_t n = recvmsg(local, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Collect every descriptor that came, so none leaks whatever happens next.
    std::vector<int> fds;
    if (n >= 0) {
      for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          fds.push_back(fd);
        }
      }
    }
    bool bad = n < 0 || (msg.msg_flags & MSG_CTRUNC) || fds.size() > 1 || (!fds.empty() && !first) ||
               (!fds.empty() && !s->cfg.handover);
    if (bad) {
      for (int fd : fds) close(fd);
      if (handed >= 0) close(handed);
      if (n >= 0) CAM_ERR(TS_TAG, TS_SRC, "refused a hand-over on %s\n", s->cfg.path);
      return false;
    }
    if (n == 0) break;  // end of the local connection
    if (first && !fds.empty()) handed = fds[0];
    first = false;
    text.append(buf.data(), static_cast<size_t>(n));
    // A direct client's first text is its first read; a hand-over runs to its end.
    if (handed < 0) break;
    if (static_cast<int>(text.size()) > TS_TEXT_MAX) {
      close(handed);
      CAM_ERR(TS_TAG, TS_SRC, "hand-over text over %d bytes refused on %s\n", TS_TEXT_MAX, s->cfg.path);
      return false;
    }
  }
  if (handed < 0) {
    if (text.empty()) return false;
    out->fd = local;
    std::snprintf(out->peer, sizeof out->peer, "%s", kLocalPeer);
    out->port = 0;
    out->text = std::move(text);
    return true;
  }
  // The handed descriptor must be a stream socket.
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(handed, SOL_SOCKET, SO_TYPE, &type, &len) < 0 || type != SOCK_STREAM) {
    close(handed);
    CAM_ERR(TS_TAG, TS_SRC, "handed descriptor is not a stream socket on %s\n", s->cfg.path);
    return false;
  }
  struct sockaddr_storage ss {};
  socklen_t sl = sizeof ss;
  out->peer[0] = '\0';
  out->port = 0;
  if (getpeername(handed, reinterpret_cast<struct sockaddr*>(&ss), &sl) == 0)
    sarvo::peer_text(reinterpret_cast<struct sockaddr*>(&ss), out->peer, sizeof out->peer, &out->port);
  if (!out->peer[0]) std::snprintf(out->peer, sizeof out->peer, "%s", kLocalPeer);
  out->fd = handed;
  out->text = std::move(text);
  close(local);
  return true;
}

void listener_main(TsServer* s) {
  pthread_setname_np(pthread_self(), "ts_listen");
  while (!s->stop.load()) {
    struct pollfd p[2] = {{s->listen_fd, POLLIN, 0}, {s->wake_listen[0], POLLIN, 0}};
    int r = poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (p[1].revents) drain(s->wake_listen[0]);
    if (r <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    FdGuard local(fd);
    NewConn nc;
    if (!read_first(s, fd, &nc)) continue;
    if (nc.fd == fd)
      local.release();  // direct: the local socket is the connection
    else
      local.fd = -1;  // already closed by read_first
    std::unique_lock lk(s->mu);
    if (static_cast<int>(s->conns.size() + s->incoming.size()) >= TS_MAX_CONNECTIONS || s->stop.load()) {
      lk.unlock();
      CAM_ERR(TS_TAG, TS_SRC, "too many connections on %s\n", s->cfg.path);
      close(nc.fd);
      continue;
    }
    s->incoming.push_back(std::move(nc));
    lk.unlock();
    wake(s->wake_disp[1]);
  }
}

// ---- dispatcher -----------------------------------------------------------

// Closes one connection that is no longer in the table: on_close, then close.
void finish(TsServer* s, int fd) {
  if (s->cfg.on_close) s->cfg.on_close(fd);
  close(fd);
}

// Takes every connection marked for closing out of the table and closes it.
void sweep(TsServer* s) {
  std::vector<int> doomed;
  {
    std::lock_guard lk(s->mu);
    for (size_t i = 0; i < s->conns.size();) {
      if (s->conns[i].close_pending) {
        doomed.push_back(s->conns[i].fd);
        s->conns.erase(s->conns.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
  for (int fd : doomed) finish(s, fd);
}

// After a callback on connection id: close it when asked (result 0 or
// TS_CloseSock), unless it was detached meanwhile.
void after_callback(TsServer* s, uint64_t id, int result) {
  std::lock_guard lk(s->mu);
  s->in_cb_id = 0;
  if (Conn* c = s->find_id(id)) {
    if (result == 0) c->close_pending = true;
    c->last_ms = sarvo::mono_ms();
  }
  s->cv.notify_all();
}

// Serves the connections that wait now (not those arriving meanwhile, so that
// a burst of new connections cannot starve the held ones).
void serve_incoming(TsServer* s) {
  size_t batch;
  {
    std::lock_guard lk(s->mu);
    batch = s->incoming.size();
  }
  for (; batch > 0; --batch) {
    NewConn nc;
    uint64_t id;
    {
      std::lock_guard lk(s->mu);
      if (s->incoming.empty() || s->stop.load()) return;
      nc = std::move(s->incoming.front());
      s->incoming.pop_front();
      Conn c;
      c.fd = nc.fd;
      c.id = id = s->next_id++;
      std::memcpy(c.peer, nc.peer, sizeof c.peer);
      c.port = nc.port;
      c.last_ms = sarvo::mono_ms();
      s->conns.push_back(c);
      s->in_cb_id = id;
    }
    int r = s->cfg.on_accept(nc.fd, nc.peer, nc.port, nc.text.c_str(), static_cast<int>(nc.text.size()));
    after_callback(s, id, r);
    sweep(s);
  }
}

void dispatcher_main(TsServer* s) {
  pthread_setname_np(pthread_self(), "ts_serve");
  s->disp_tid.store(std::this_thread::get_id());
  std::vector<struct pollfd> pfd;
  std::vector<uint64_t> ids;
  while (!s->stop.load()) {
    serve_incoming(s);
    sweep(s);
    // Idle connections go; then build the poll set from the table.
    pfd.assign(1, {s->wake_disp[0], POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard lk(s->mu);
      ++s->cycle;
      s->cv.notify_all();
      int64_t now = sarvo::mono_ms();
      for (auto& c : s->conns) {
        if (s->cfg.idle_limit > 0 && now - c.last_ms > s->cfg.idle_limit * 1000LL) c.close_pending = true;
        if (c.close_pending) continue;
        pfd.push_back({c.fd, POLLIN, 0});
        ids.push_back(c.id);
      }
    }
    sweep(s);
    int r = poll(pfd.data(), pfd.size(), 1000);
    if (r < 0 && errno != EINTR) {
      CAM_ERR(TS_TAG, TS_SRC, "poll failed on %s: %s\n", s->cfg.path, std::strerror(errno));
      break;
    }
    if (pfd[0].revents) drain(s->wake_disp[0]);
    if (r <= 0) continue;
    for (size_t i = 1; i < pfd.size() && !s->stop.load(); ++i) {
      short ev = pfd[i].revents;
      if (!ev) continue;
      int fd;
      char peer[TS_PEER_SIZE];
      {
        std::lock_guard lk(s->mu);
        Conn* c = s->find_id(ids[i]);
        if (!c || c->close_pending) continue;  // detached or closed meanwhile
        fd = c->fd;
        if (ev & POLLNVAL) {
          // Someone closed it behind the server's back: forget, never close a reused number.
          CAM_ERR(TS_TAG, TS_SRC, "connection %d was closed outside the server\n", fd);
          s->conns.erase(s->conns.begin() + (c - s->conns.data()));
          continue;
        }
        std::memcpy(peer, c->peer, sizeof peer);
        c->last_ms = sarvo::mono_ms();
        s->in_cb_id = ids[i];
      }
      int res = 0;
      if (s->cfg.on_recv) {
        res = s->cfg.on_recv(fd, peer);
        if (res != 0 && (ev & (POLLHUP | POLLERR))) {
          // A callback that keeps a hung-up connection would be called for ever.
          char c;
          ssize_t p = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
          if (p == 0 || (p < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) res = 0;
        }
      }
      after_callback(s, ids[i], res);
      sweep(s);
    }
  }
  // Stopping: close everything still held, drop connections never accepted.
  std::vector<int> held;
  std::deque<NewConn> never;
  {
    std::lock_guard lk(s->mu);
    for (auto& c : s->conns) held.push_back(c.fd);
    s->conns.clear();
    never.swap(s->incoming);
    ++s->cycle;
    s->cv.notify_all();
  }
  for (int fd : held) finish(s, fd);
  for (auto& nc : never) close(nc.fd);
}

// ---- socket set-up --------------------------------------------------------

int bind_local(const TsConfig* cfg, const std::string& path) {
  struct sockaddr_un sa {};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    CAM_ERR(TS_TAG, TS_SRC, "socket path too long: %s\n", path.c_str());
    return -1;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  host_make_parent_dirs(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  FdGuard g(fd);
  auto* addr = reinterpret_cast<struct sockaddr*>(&sa);
  if (bind(fd, addr, sizeof sa) < 0) {
    if (errno != EADDRINUSE || !cfg->replace) {
      CAM_ERR(TS_TAG, TS_SRC, "cannot bind %s: %s\n", path.c_str(), std::strerror(errno));
      return -1;
    }
    // Only a stale socket file may be replaced, never a live server or another file.
    struct stat st {};
    if (lstat(path.c_str(), &st) < 0 || !S_ISSOCK(st.st_mode)) {
      CAM_ERR(TS_TAG, TS_SRC, "%s exists and is not a socket\n", path.c_str());
      return -1;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return -1;
    int alive = connect(probe, addr, sizeof sa) == 0;
    close(probe);
    if (alive) {
      CAM_ERR(TS_TAG, TS_SRC, "another server listens on %s\n", path.c_str());
      return -1;
    }
    unlink(path.c_str());
    if (bind(fd, addr, sizeof sa) < 0) {
      CAM_ERR(TS_TAG, TS_SRC, "cannot bind %s: %s\n", path.c_str(), std::strerror(errno));
      return -1;
    }
  }
  chmod(path.c_str(), 0660);
  if (listen(fd, 16) < 0) {
    unlink(path.c_str());
    return -1;
  }
  return g.release();
}

void free_server(TsServer* s) {
  for (int* p : {s->wake_disp, s->wake_listen})
    for (int i = 0; i < 2; ++i)
      if (p[i] >= 0) close(p[i]);
  delete s;
}

}  // namespace

TsServer* TS_Create(const TsConfig* config) {
  if (!config || config->kind != 1 || !config->on_accept) return nullptr;
  if (!memchr(config->path, '\0', sizeof config->path) || config->path[0] != '/') return nullptr;
  auto* s = new TsServer;
  s->cfg = *config;
  if (s->cfg.first_wait <= 0) s->cfg.first_wait = 5;
  s->path = host_path(config->path);
  if (!make_pipe(s->wake_disp) || !make_pipe(s->wake_listen)) {
    free_server(s);
    return nullptr;
  }
  s->listen_fd = bind_local(&s->cfg, s->path);
  if (s->listen_fd < 0) {
    free_server(s);
    return nullptr;
  }
  struct stat st {};
  if (stat(s->path.c_str(), &st) == 0) {
    s->sock_dev = st.st_dev;
    s->sock_ino = st.st_ino;
  }
  try {
    s->dispatcher = std::thread(dispatcher_main, s);
    s->listener = std::thread(listener_main, s);
  } catch (...) {
    s->stop.store(true);
    wake(s->wake_disp[1]);
    if (s->dispatcher.joinable()) s->dispatcher.join();
    close(s->listen_fd);
    unlink(s->path.c_str());
    free_server(s);
    return nullptr;
  }
  return s;
}

int TS_DetachSock(TsServer* s, int sock, int seconds) {
  if (!s || sock < 0) return -1;
  std::unique_lock lk(s->mu);
  Conn* c = s->find_fd(sock);
  if (!c) return -1;
  uint64_t id = c->id;
  s->conns.erase(s->conns.begin() + (c - s->conns.data()));
  if (s->on_dispatcher()) return 0;
  // Wait until the dispatcher is out of any callback on it and has rebuilt its
  // poll set without it.
  lk.unlock();
  wake(s->wake_disp[1]);
  lk.lock();
  uint64_t seen = s->cycle;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  s->cv.wait_until(lk, until, [&] { return s->stop.load() || (s->in_cb_id != id && s->cycle > seen); });
  return 0;
}

int TS_CloseSock(TsServer* s, int sock) {
  if (!s || sock < 0) return -1;
  {
    std::lock_guard lk(s->mu);
    Conn* c = s->find_fd(sock);
    if (!c) return -1;
    c->close_pending = true;
  }
  if (!s->on_dispatcher()) wake(s->wake_disp[1]);
  return 0;
}

int TS_Stop(TsServer* s) {
  if (!s) return -1;
  if (s->on_dispatcher()) return -1;
  std::lock_guard stop_lk(s->stop_mu);
  if (s->stopped) return 0;
  s->stop.store(true);
  wake(s->wake_disp[1]);
  wake(s->wake_listen[1]);
  if (s->listener.joinable()) s->listener.join();
  if (s->dispatcher.joinable()) s->dispatcher.join();
  if (s->listen_fd >= 0) {
    close(s->listen_fd);
    s->listen_fd = -1;
  }
  // Remove the socket file only while it is still ours.
  struct stat st {};
  if (stat(s->path.c_str(), &st) == 0 && st.st_dev == s->sock_dev && st.st_ino == s->sock_ino) unlink(s->path.c_str());
  s->stopped = true;
  return 0;
}

int TS_Delete(TsServer* s, int /*seconds*/) {
  if (!s) return -1;
  if (TS_Stop(s) != 0) return -1;
  free_server(s);
  return 0;
}

int TS_GetCount(TsServer* s) {
  if (!s) return -1;
  std::lock_guard lk(s->mu);
  return static_cast<int>(s->conns.size());
}
