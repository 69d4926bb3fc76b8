// Helpers of the codec tests: a private camera root, the virtual chip booted
// through the hardware layer, captured console output and outside tools.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"
#include "hal.h"
#include "kandor_host.h"
#include "streamer.h"
#include "vchip.h"

namespace codec_test {

// libmediavault binds to the process's g_currset: keep its definition linked.
[[gnu::used]] static GlobalSetting* const currset_anchor = &g_currset;

inline std::string make_temp_dir(const char* tag) {
  return test_support::temp_dir(std::string("/tmp/codec_") + tag + "_");
}

inline void remove_tree(const std::string& dir) {
  if (dir.size() < 8 || dir.rfind("/tmp/", 0) != 0) return;
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

// Polls cond every 2 ms up to limit (a generous bound, never a speed claim).
inline bool wait_for(const std::function<bool()>& cond, int limit_ms = 20000) {
  return test_support::poll_until(cond, limit_ms, 2);
}

// Output of a shell command line and its exit status.
using test_support::run;

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline std::string read_text(const std::string& path) {
  std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

// A private root per test, the chip configured, and hal_Init run when
// booted is requested.
class CodecEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("root");
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    VChipConfig cfg;
    configure(cfg);
    vchip_Configure(&cfg);
  }
  void TearDown() override {
    if (hal_GetMediaware()) hal_Close();
    vchip_PowerOff();
    host_clock_override(0);
    remove_tree(root_);
    unsetenv("CAMERA_ROOT");
  }
  // Tests adjust the chip here.
  virtual void configure(VChipConfig&) {}
  std::string path(const char* fixed) const { return root_ + fixed; }
  std::string root_;
};

}  // namespace codec_test
