// A camera-module simulator (orvelsim, lg1905sim) on a socat pty pair whose
// camera end is "<root>/dev/ttyS3", under a camera root of its own. One per
// test process: the drivers keep their port open for the process's life.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ModuleSim {
 public:
  // Starts socat and the simulator (once per process); false with why.
  static ModuleSim& get(const char* sim_path, const char* name);
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& root() const { return root_; }
  // One control command; its answer line.
  std::string ctl(const std::string& command);
  std::vector<std::string> log() const;
  // Log lines from index from on that start with prefix, prefix removed.
  std::vector<std::string> lines(const std::string& prefix, size_t from = 0) const;
  bool wait_lines(const std::string& prefix, size_t n, size_t from = 0, int ms = 3000) const;
  // Writes bytes into a file under the root (directories made).
  void put(const std::string& path, const std::string& bytes) const;
  std::string read(const std::string& path) const;
  ~ModuleSim();

 private:
  ModuleSim() = default;
  bool start(const char* sim_path, const char* name);
  bool ok_ = false;
  std::string why_, root_, name_;
  int socat_ = -1, sim_ = -1, control_ = -1;
};

// Skips, or fails with CI=true, when the simulator is not there.
#define REQUIRE_SIM(sim)                                                                  \
  do {                                                                                    \
    if (!(sim).ok()) {                                                                    \
      const char* ci = std::getenv("CI");                                                 \
      if (ci && std::string(ci) == "true") FAIL() << "module simulator: " << (sim).why(); \
      GTEST_SKIP() << "module simulator: " << (sim).why();                                \
    }                                                                                     \
  } while (0)

// The line waits the drivers asked for (module_line_wait_us), in order.
std::vector<int64_t> line_waits_take();

// The drivers' serial_init calls, "PORT BAUD BITS PARITY STOP" each (the
// tests link serial_init wrapped: the pty pair keeps no parity setting).
std::vector<std::string> serial_inits_take();

// What the drivers read of the streamer core (module_test_core.cpp).
void test_set_aio(bool aio);
