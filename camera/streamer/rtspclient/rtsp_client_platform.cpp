// Platform layer of the RTSP/RTP client over POSIX.
#include "rtsp_client_platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Wraps POSIX logging, sockets, threads and clocks for the client, mostly folding results to 0 or
// -1. The log functions share this formatter, which writes to stderr and cuts a message at 1023
// characters. Condition variables are tied to the monotonic clock in ClientCondInit, and
// ClientCondTimedWait builds its deadline from the same clock, so the two must change together.
void vlog(const char* prefix, const char* fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), fmt, ap);
  std::fprintf(stderr, "%s%s", prefix, text);
}

}  // namespace

void ClientLogInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog("!!!INFO!!! : ", fmt, ap);
  va_end(ap);
}

void ClientLogError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog("!!!ERROR!!! : ", fmt, ap);
  va_end(ap);
}

void ClientLogDebug(int level, const char* fmt, ...) {
  // Only level 0 and below is printed.
  if (level > 0) return;
  va_list ap;
  va_start(ap, fmt);
  vlog("!!!DEBUG!!! : ", fmt, ap);
  va_end(ap);
}

ssize_t ClientTcpRecv(int fd, void* buf, size_t len, int flags) {
  for (;;) {
    ssize_t n = recv(fd, buf, len, flags | MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == ESPIPE)) {
      ClientLogError("TCP recv function error in linux: Err :%d Retval: %d \n", errno, static_cast<int>(n));
      continue;
    }
    return n;
  }
}

ssize_t ClientUdpRecv(int fd, void* buf, size_t len, struct sockaddr* from, socklen_t* fromlen) {
  for (;;) {
    ssize_t n = recvfrom(fd, buf, len, MSG_TRUNC, from, fromlen);
    if (n < 0 && (errno == EINTR || errno == ESPIPE)) {
      ClientLogError("UDP recv function error in linux: Err :%d Retval: %d \n", errno, static_cast<int>(n));
      continue;
    }
    // For a datagram of 2000 bytes and a buffer of 1500 this is 2000, though only 1500 bytes were
    // stored.
    return n;
  }
}

void ClientSleepMs(int ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep refuses a nanosecond part of a full second or
  // more.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into ts, so the loop resumes the sleep and does
  // not start it over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int ClientMutexInit(pthread_mutex_t* m) {
  int rc = pthread_mutex_init(m, nullptr);
  if (rc != 0) {
    // pthread functions return the error code and do not set errno.
    ClientLogError("ClientMutexInit : %s\n", std::strerror(rc));
    return -1;
  }
  return 0;
}

int ClientMutexLock(pthread_mutex_t* m) { return pthread_mutex_lock(m) == 0 ? 0 : -1; }
int ClientMutexUnlock(pthread_mutex_t* m) { return pthread_mutex_unlock(m) == 0 ? 0 : -1; }
int ClientMutexDestroy(pthread_mutex_t* m) { return pthread_mutex_destroy(m) == 0 ? 0 : -1; }

int ClientCondInit(pthread_cond_t* c) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The default would be the wall clock, where setting the system time would shorten or stretch a
  // wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
  if (rc != 0) {
    ClientLogError("Unable to initialize condition variable\n");
    return -1;
  }
  return 0;
}

int ClientCondSignal(pthread_cond_t* c) {
  if (pthread_cond_signal(c) != 0) {
    ClientLogError("Unable to signal on condition variable\n");
    return -1;
  }
  return 0;
}

int ClientCondDestroy(pthread_cond_t* c) {
  if (pthread_cond_destroy(c) != 0) {
    ClientLogError("Unable to destroy condition variable\n");
    return -1;
  }
  return 0;
}

int ClientCondTimedWait(pthread_cond_t* c, pthread_mutex_t* m) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += 5;
  // The deadline is absolute. A result of 0 can also be a spurious wake-up, so callers have to
  // check their condition again.
  int rc = pthread_cond_timedwait(c, m, &ts);
  if (rc == ETIMEDOUT) return -1;
  if (rc != 0) {
    ClientLogError("Unable to wait for condition variable\n");
    return -1;
  }
  return 0;
}

void ClientCloseSocket(int fd) {
  if (fd < 0) return;
  // close alone does not wake a thread blocked in recv on this socket; shutdown does.
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

int ClientThreadCreate(pthread_t* t, void* (*fn)(void*), void* arg) {
  // Default attributes make the thread joinable, so its resources last until ClientThreadJoin.
  return pthread_create(t, nullptr, fn, arg) == 0 ? 0 : -1;
}

int ClientThreadJoin(pthread_t t) { return pthread_join(t, nullptr) == 0 ? 0 : -1; }

void ClientThreadExit() { pthread_exit(nullptr); }

int64_t ClientMonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
