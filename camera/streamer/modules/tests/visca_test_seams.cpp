// The FCB and ZKR drivers' waits in the tests: every wait moves the fake clock
// file by its length (the drivers and the simulator read it as the camera
// clock), and waits in real time at most a cap, less when the watched line
// becomes readable. The clock file is set up before main, so that the
// platform's clock reads it from the first call.
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "visca_fixture.h"
#include "visca_line.h"

namespace {
std::mutex g_lock;
std::vector<int64_t> g_sleeps;
std::atomic<int64_t> g_cap{20000};
std::atomic<int (*)()> g_watch{nullptr};
volatile uint64_t* g_words = nullptr;

struct ClockFile {
  ClockFile() {
    char path[] = "/tmp/viscaclock.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return;
    uint64_t words[2] = {1700000000ull * 1000000ull, 0};
    (void)!write(fd, words, sizeof words);
    void* p = mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return;
    g_words = static_cast<volatile uint64_t*>(p);
    file = path;
    setenv("CAMERA_FAKE_CLOCK", path, 1);
  }
  ~ClockFile() {
    if (!file.empty()) unlink(file.c_str());
  }
  std::string file;
};
ClockFile g_clock;
}  // namespace

int64_t vseam::now() { return g_words ? static_cast<int64_t>(__atomic_load_n(&g_words[0], __ATOMIC_ACQUIRE)) : 0; }
std::vector<int64_t> vseam::sleeps() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_sleeps;
}
void vseam::reset() {
  std::lock_guard<std::mutex> l(g_lock);
  g_sleeps.clear();
  g_cap = 20000;
}
void vseam::cap(int64_t us) { g_cap = us; }
void vseam::watch(int (*line)()) { g_watch = line; }

void visca_line_sleep_us(int64_t us) {
  {
    std::lock_guard<std::mutex> l(g_lock);
    if (g_sleeps.size() < 1000000) g_sleeps.push_back(us);
  }
  if (g_words && us > 0) __atomic_fetch_add(&g_words[0], static_cast<uint64_t>(us), __ATOMIC_ACQ_REL);
  int64_t real = us < g_cap.load() ? us : g_cap.load();
  int (*line)() = g_watch.load();
  int fd = line ? line() : -1;
  if (fd >= 0 && real >= 1000) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    poll(&p, 1, static_cast<int>(real / 1000));
    return;
  }
  struct timespec ts {
    0, static_cast<long>(real * 1000)
  };
  nanosleep(&ts, nullptr);
}
