// A simulated camera root with the dome controller (domesim) on a socat pty
// pair linked at "<root>/dev/ttyS2", and the camera's end of the line open.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct DomeRoot {
  std::string root;
  // Makes a root with the protocol files, the direction line's device file
  // and "var/log"; sets CAMERA_ROOT.
  void make();
  void remove();
  std::string path(const std::string& rel) const { return root + rel; }
  std::vector<std::string> gpio_log() const;
};

struct DomeSim : DomeRoot {
  int sim_pid = -1, socat_pid = -1, control = -1, fd = -1;
  // Starts socat and domesim; false (with the reason in *why) when socat is
  // missing or a step fails.
  bool start(int protocol, std::string* why);
  void stop();
  std::string ctl(const std::string& command);
  std::vector<std::string> log() const;
  // Lines of the log that start with prefix (for example "rx ").
  std::vector<std::string> lines(const std::string& prefix) const;
  // Waits (bounded) until pred holds on the log.
  bool wait(const std::function<bool(const std::vector<std::string>&)>& pred, int ms = 5000) const;
  // Waits until the log holds at least n lines starting with prefix.
  bool wait_lines(const std::string& prefix, size_t n, int ms = 5000) const;
  // Reopens the camera's end at another speed (8N1).
  int reopen(int baud);
};

// Base fixture: a DomeSim per test; a missing peer fails under CI=true.
class DomeSimTest : public ::testing::Test {
 protected:
  DomeSim sim;
  virtual int protocol() const { return 1; }
  void SetUp() override;
  void TearDown() override;
};

std::string hex_of(const uint8_t* p, size_t n);
