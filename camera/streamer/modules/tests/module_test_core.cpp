// What the camera-block drivers use of the streamer core and of their line
// waits, for the driver tests: the process copy of the setting, the form
// factor, and recording waits (module_line.h) that end early when the line
// has input.
#include <atomic>
#include <mutex>
#include <poll.h>
#include <time.h>
#include <string>
#include <vector>

#include "codec_module.h"
#include "module_line.h"
#include "module_sim.h"
#include "streamer.h"

GlobalSetting g_currset;
std::mutex g_currsetLock;

namespace {
std::atomic<bool> g_aio{false};
std::mutex g_waitsLock;
std::vector<int64_t> g_waits;
constexpr int64_t kRealWaitCapUs = 20000;
}  // namespace

bool streamerCodec_IsAio() { return g_aio.load(); }
void test_set_aio(bool aio) { g_aio.store(aio); }

void module_line_wait_us(int fd, int64_t us) {
  {
    std::lock_guard<std::mutex> guard(g_waitsLock);
    g_waits.push_back(us);
  }
  // At most 2-20 ms; input ends it early.
  const int64_t real = us < 2000 ? 2000 : us > kRealWaitCapUs ? kRealWaitCapUs : us;
  struct timespec ts {
    0, static_cast<long>(real * 1000)
  };
  if (fd < 0) {
    nanosleep(&ts, nullptr);
    return;
  }
  struct pollfd p {
    fd, POLLIN, 0
  };
  ppoll(&p, 1, &ts, nullptr);
}

namespace {
std::vector<std::string> g_inits;
}  // namespace

// The wrapped and the real serial_init, by their linker names.
int test_SerialInit(int port, int baud, int data_bits, int parity,
                    int stop_bits) __asm__("__wrap__Z11serial_initiiiii");
int test_RealSerialInit(int port, int baud, int data_bits, int parity,
                        int stop_bits) __asm__("__real__Z11serial_initiiiii");

int test_SerialInit(int port, int baud, int data_bits, int parity, int stop_bits) {
  {
    std::lock_guard<std::mutex> guard(g_waitsLock);
    g_inits.push_back(std::to_string(port) + " " + std::to_string(baud) + " " + std::to_string(data_bits) + " " +
                      std::to_string(parity) + " " + std::to_string(stop_bits));
  }
  return test_RealSerialInit(port, baud, data_bits, parity, stop_bits);
}

std::vector<std::string> serial_inits_take() {
  std::lock_guard<std::mutex> guard(g_waitsLock);
  std::vector<std::string> out;
  out.swap(g_inits);
  return out;
}

std::vector<int64_t> line_waits_take() {
  std::lock_guard<std::mutex> guard(g_waitsLock);
  std::vector<int64_t> out;
  out.swap(g_waits);
  return out;
}
