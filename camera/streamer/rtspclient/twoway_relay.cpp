// Two-way audio relay: the relay target, the interleaved relay and the UDP
// talk-back reader thread.
#include "twoway_relay.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "camlog.h"
#include "kandor.h"
#include "rtpreader.h"

namespace {

// Writes talk-back audio to one target connection, from two sources: whole messages passed to
// TwoWay_RelayInterleaved, and datagrams that a reader thread receives and frames. Both go through
// send_to_target, which holds the target lock for the whole send, so replacing or clearing the
// target waits for it. A second lock guards the reader's stop flag, owner and thread handle, and
// at most one reader runs at a time. TwoWay_ConnectionEnded must run before the connection's
// descriptors are closed, since it clears the target and joins the reader.
constexpr const char* kTag = "RTPSRV";
constexpr const char* kSrc = "RTSPServerAPI";
constexpr int kSendBudgetMs = 1000;
constexpr int kMaxFailures = 10;

// The relay target; guarded so that clearing it waits for a send in progress.
std::mutex g_targetLock;
const void* g_targetConn = nullptr;
int g_targetFd = -1;
std::mutex* g_targetWriteLock = nullptr;

// The reader thread.
std::mutex g_readerLock;
std::condition_variable g_readerWake;
std::atomic<int> g_readerStarted{0};
bool g_readerStop = false;
// True while a created thread still has to be joined, even after it has finished; g_readerStarted
// drops to 0 as soon as the thread is done.
bool g_readerJoinable = false;
const void* g_readerConn = nullptr;
pthread_t g_readerThread{};
std::atomic<int> g_noTargetMs{1000};
std::atomic<int> g_failureMs{2000};

struct ReaderArgs {
  int sock;
  const std::atomic<int>* state;
  int closing;
};
// Static because the new thread reads it after TwoWay_StartReader may have returned. It is
// rewritten only while g_readerStarted is 0, by which time the previous thread has taken its copy.
ReaderArgs g_args{};

// Sends all bytes within the budget without SIGPIPE; 0 or -1.
int send_all(int fd, const uint8_t* data, int length) {
  int done = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendBudgetMs);
  while (done < length) {
    // MSG_DONTWAIT keeps a full socket buffer from blocking here, so the waiting happens in poll,
    // where the remaining budget limits it.
    ssize_t n = send(fd, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return -1;
      pollfd pfd{fd, POLLOUT, 0};
      poll(&pfd, 1, left);
      continue;
    }
    return -1;
  }
  return 0;
}

// 1 sent, 0 no target, -1 failed.
int send_to_target(const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(g_targetLock);
  if (!g_targetConn || g_targetFd < 0) return 0;
  // The target lock is taken first and the write lock second. A thread that held the write lock
  // while calling TwoWay_ConnectionEnded could therefore deadlock with a send.
  std::unique_lock<std::mutex> write;
  if (g_targetWriteLock) write = std::unique_lock<std::mutex>(*g_targetWriteLock);
  return send_all(g_targetFd, data, length) == 0 ? 1 : -1;
}

// Waits up to ms unless the reader is told to stop; true when told.
bool reader_wait(int ms) {
  std::unique_lock<std::mutex> lock(g_readerLock);
  // The predicate is tested before sleeping, so a stop requested just before the wait is not
  // missed.
  return g_readerWake.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_readerStop; });
}

bool reader_stopping() {
  std::lock_guard<std::mutex> lock(g_readerLock);
  return g_readerStop;
}

void* reader_thread(void* arg) {
  ReaderArgs a = *static_cast<ReaderArgs*>(arg);
  pidfile_create(TWOWAY_PIDFILE);
  static thread_local uint8_t frame[4 + TWOWAY_DATAGRAM];
  int failures = 0;
  for (;;) {
    if (reader_stopping()) break;
    // Waits in short steps so that the end of the connection is seen.
    pollfd pfd{a.sock, POLLIN, 0};
    int pr = poll(&pfd, 1, 200);
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) {
      if (a.state && a.state->load() == a.closing) break;
      continue;
    }
    // The payload lands after four reserved bytes, so the interleaved header can be filled in
    // without moving the data.
    ssize_t n = recv(a.sock, frame + 4, TWOWAY_DATAGRAM, 0);
    if (n < 1) break;
    // Failures count in a row, as a success resets them. After the eleventh, the next datagram is
    // read, dropped and ends the thread.
    if (failures > kMaxFailures) break;
    frame[0] = '$';
    frame[1] = 0;
    // The length is big-endian and excludes the header: 268 bytes give 0x01 0x0C, and 272 bytes
    // are sent.
    frame[2] = static_cast<uint8_t>(n >> 8);
    frame[3] = static_cast<uint8_t>(n);
    int rc = send_to_target(frame, static_cast<int>(n) + 4);
    if (rc == 0) {
      if (reader_wait(g_noTargetMs.load())) break;
    } else if (rc > 0) {
      failures = 0;
    } else {
      failures += 1;
      if (reader_wait(g_failureMs.load())) break;
    }
    if (a.state && a.state->load() == a.closing) break;
    sched_yield();
    usleep(100);
  }
  // The flag is cleared last, so a new reader cannot start and create its pidfile before this one
  // is removed.
  pidfile_remove(TWOWAY_PIDFILE);
  g_readerStarted.store(0);
  return nullptr;
}

}  // namespace

void TwoWay_SetLocalConnection(const void* conn, int fd, std::mutex* write_lock) {
  if (!conn || fd < 0) return;
  std::lock_guard<std::mutex> lock(g_targetLock);
  g_targetConn = conn;
  g_targetFd = fd;
  g_targetWriteLock = write_lock;
}

void TwoWay_ConnectionEnded(const void* conn) {
  if (!conn) return;
  {
    std::lock_guard<std::mutex> lock(g_targetLock);
    // A newer connection may have become the target since, and it must stay in place.
    if (g_targetConn == conn) {
      g_targetConn = nullptr;
      g_targetFd = -1;
      g_targetWriteLock = nullptr;
    }
  }
  pthread_t t{};
  bool join = false;
  {
    std::lock_guard<std::mutex> lock(g_readerLock);
    if (g_readerConn == conn && g_readerJoinable) {
      g_readerStop = true;
      t = g_readerThread;
      join = true;
      g_readerJoinable = false;
      g_readerConn = nullptr;
    }
  }
  // Joined without g_readerLock, because the reader takes that lock to see the stop flag. The
  // notify cuts a reader_wait short; a reader idle in poll notices within about 200 ms.
  if (join) {
    g_readerWake.notify_all();
    pthread_join(t, nullptr);
  }
}

int TwoWay_RelayInterleaved(const uint8_t* message, int length) {
  // Whole frames only: 544 bytes is two frames and passes, 300 is refused.
  if (!message || length <= 0 || length % TWOWAY_FRAME != 0) return 0;
  if (!std::memchr(message, '$', static_cast<size_t>(length))) return 0;
  if (!g_rtpReaderConnected.load()) return 0;
  return send_to_target(message, length) > 0 ? 1 : 0;
}

int TwoWay_StartReader(const void* conn, int twoway_sock, const std::atomic<int>* conn_state, int closing_state) {
  if (!conn || twoway_sock <= 0) return 0;
  std::lock_guard<std::mutex> lock(g_readerLock);
  if (g_readerStarted.load()) return 0;
  if (g_readerJoinable) {
    // The previous reader ended by itself; its connection has not joined it.
    pthread_join(g_readerThread, nullptr);
    g_readerJoinable = false;
  }
  g_args = ReaderArgs{twoway_sock, conn_state, closing_state};
  g_readerStop = false;
  // Set before the thread exists, so a reader that ends at once cannot have its 0 overwritten by a
  // late 1.
  g_readerStarted.store(1);
  if (pthread_create(&g_readerThread, nullptr, reader_thread, &g_args) != 0) {
    g_readerStarted.store(0);
    CAM_ERR(kTag, kSrc, "Can not create RTP reader thread \n");
    return 0;
  }
  g_readerJoinable = true;
  g_readerConn = conn;
  return 1;
}

int TwoWay_ReaderStarted() { return g_readerStarted.load(); }

int TwoWay_HasTarget() {
  std::lock_guard<std::mutex> lock(g_targetLock);
  return g_targetConn != nullptr;
}

void TwoWay_SetWaitsMs(int no_target_ms, int failure_ms) {
  // Zero or a negative value restores the default. A running reader uses the new value from its
  // next wait on.
  g_noTargetMs.store(no_target_ms > 0 ? no_target_ms : 1000);
  g_failureMs.store(failure_ms > 0 ? failure_ms : 2000);
}
