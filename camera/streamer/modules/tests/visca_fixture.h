// A simulated camera root with a VISCA block simulator (fcbsim or zkrsim) on
// a socat pty pair linked at "<root>/dev/ttyS3", the IR lines' device files
// and a model description; the driver's log (standard error) goes to a file.
//
// Time: the whole test process runs on the fake clock file of
// visca_test_seams.cpp, which the simulator reads too; every wait of the
// drivers moves it by its length, so the drivers' bounds are met in fake time
// and the simulator's lens travel follows the same clock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vseam {
// Fake time now (microseconds).
int64_t now();
// Waits the drivers asked for since the last reset.
std::vector<int64_t> sleeps();
void reset();
// Longest real wait per driver wait (default 20 ms; it ends early when the
// descriptor that line() gives becomes readable).
void cap(int64_t us);
void watch(int (*line)());
}  // namespace vseam

struct ViscaModel {
  int sensor_type = 4;
  int model_number = 4;
  std::string form_factor = "BOX";
};

struct ViscaSim {
  std::string root, name;
  int sim_pid = -1, socat_pid = -1, control = -1;
  int saved_stderr = -1;
  size_t mark_at = 0, log_mark_at = 0;

  // Makes the root and starts socat and the simulator (sim_path) with extra
  // arguments; false with the reason in *why.
  bool start(const std::string& sim_path, const std::string& sim_name, const ViscaModel& model,
             const std::vector<std::string>& extra, std::string* why);
  void stop();
  std::string ctl(const std::string& command);
  std::string path(const std::string& rel) const { return root + rel; }
  std::vector<std::string> log() const;
  // "rx" frames (hex) since the last mark.
  std::vector<std::string> rx() const;
  std::vector<std::string> lines(const std::string& prefix) const;  // since the mark
  void mark();
  // The driver's log since the last mark_driver().
  std::string driver_log() const;
  void mark_driver();
  std::vector<std::string> gpio_log() const;
  void clear_gpio_log() const;
  // Writes and reads the bytes of a camera file.
  void write_file(const std::string& rel, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> read_file(const std::string& rel) const;
  bool exists(const std::string& rel) const;
};

// Starts the simulator for each test; a missing peer fails under CI=true.
class ViscaSimTest : public ::testing::Test {
 protected:
  ViscaSim sim;
  virtual const char* sim_path() const = 0;
  virtual const char* sim_name() const = 0;
  virtual ViscaModel model() const { return {}; }
  virtual std::vector<std::string> sim_args() const { return {"--travel-ms", "200"}; }
  // Resets the driver's state (closes its port).
  virtual void reset_driver() = 0;
  void SetUp() override;
  void TearDown() override;
};

bool visca_wait_until(const std::function<bool()>& pred, int ms);
