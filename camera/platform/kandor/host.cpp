// Host seams: root prefix, IPC key base, clock, own MAC. The command runner
// and the own address are in host_runner.cpp.
#include "kandor_host.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A variable set to empty text counts as unset.
const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

std::string root() { return env_or("CAMERA_ROOT", ""); }

// The fake clock file, mapped once.
struct FakeClock {
  std::once_flag once;
  volatile uint64_t* words = nullptr;  // [0] now, [1] ack
};
FakeClock g_fake;
// 0 means no override, so time 0 itself cannot be set this way.
std::atomic<int64_t> g_override{0};

volatile uint64_t* fake_words() {
  std::call_once(g_fake.once, [] {
    const char* path = std::getenv("CAMERA_FAKE_CLOCK");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR);
    if (fd < 0) return;
    // Maps the two 64-bit words shared, so values stored by another process that maps the file
    // become visible here. The mapping outlives the descriptor closed next. If any step fails,
    // words stays null and the fake clock file is not used.
    void* p = mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) g_fake.words = static_cast<volatile uint64_t*>(p);
  });
  return g_fake.words;
}

}  // namespace

std::string host_path(const char* fixed) {
  std::string r = root();
  if (!fixed) return r;
  // Plain joining with no separator added, so fixed has to bring its own leading slash.
  r += fixed;
  return r;
}

char* host_path_buf(const char* fixed, char* out, size_t size) {
  if (!out || size == 0) return out;
  std::string p = host_path(fixed);
  std::snprintf(out, size, "%s", p.c_str());
  return out;
}

void host_make_parent_dirs(const std::string& path) {
  // Starting at 1 skips the leading slash, and the last component is not created: "/a/b/c" makes
  // "/a" and "/a/b". mkdir results are ignored, as existing directories are the normal case; a
  // real failure surfaces when the caller opens the file.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string dir = path.substr(0, i);
    mkdir(dir.c_str(), 0755);
  }
}

int host_ipc_key(int key) {
  // Base 0 lets the setting be decimal, octal with a leading 0, or hexadecimal with 0x.
  long base = std::strtol(env_or("CAMERA_IPC_BASE", "0"), nullptr, 0);
  return static_cast<int>(key + base);
}

std::string host_command_log() { return host_path("/var/log/commands.log"); }

bool host_fake_clock_on() { return g_override.load() != 0 || fake_words() != nullptr; }

int64_t host_now_us() {
  // Order of precedence: the override, then the clock file, then the real clock.
  if (int64_t o = g_override.load()) return o;
  if (volatile uint64_t* w = fake_words()) return static_cast<int64_t>(__atomic_load_n(&w[0], __ATOMIC_ACQUIRE));
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t host_mono_us() {
  // Under a simulated clock both time sources return the same value, so intervals follow simulated
  // time.
  if (host_fake_clock_on()) return host_now_us();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void host_gettimeofday(struct timeval* tv) {
  int64_t now = host_now_us();
  tv->tv_sec = static_cast<time_t>(now / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(now % 1000000);
}

void host_fake_clock_ack(int64_t now_us) {
  // Publishes the time just handled in the second word; the release order makes earlier writes
  // visible to a reader that loads it with acquire. Does nothing without a clock file.
  if (volatile uint64_t* w = fake_words()) __atomic_store_n(&w[1], static_cast<uint64_t>(now_us), __ATOMIC_RELEASE);
}

void host_clock_override(int64_t now_us) { g_override.store(now_us); }

void host_sleep_us(int64_t us) {
  if (us <= 0) return;
  // Simulated time does not advance with real sleep, so a long wait is cut to 20 ms. Callers
  // waiting for a moment must check the clock again afterwards.
  if (host_fake_clock_on() && us > 20000) us = 20000;
  struct timespec ts {
    static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)
  };
  // nanosleep stores the unslept rest back into ts, so a retry after a signal sleeps just that
  // remainder.
  while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

std::string host_my_mac() { return env_or("CAMERA_MAC", "00:11:22:33:44:55"); }
