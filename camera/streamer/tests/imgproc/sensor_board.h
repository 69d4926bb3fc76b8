// The bare sensor's board on a host, for the image loops' tests: under a
// camera root, the DC-iris (4, 56, 60) and IR-cut (57, 58) GPIO line files
// and the bus node "/dev/i2c-0" whose rule puts the I2C stand-in's virtual
// MT9D131 at 0x90. The real drivers (modules/) run on it: the sensor's
// start-up table once per process, then the loops' register, variable, DAC
// and coil traffic.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_services.h"
#include "hal.h"
#include "mt9d131_sim.h"

namespace sensor_board {

inline void put(const std::string& root, const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
  std::ofstream(root + path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::vector<std::string> lines(const std::string& root, const std::string& path) {
  std::ifstream f(root + path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

// The line files (low) and the bus node, with empty logs.
inline void prepare(const std::string& root) {
  for (const char* pin : {"004", "056", "057", "058", "060"})
    put(root, std::string("/dev/gpio/native/gpio") + pin, std::string(1, '\0'));
  put(root, "/dev/i2c-0", "device 0x90 mt9d131\n");
  put(root, "/dev/i2c-0.log", "");
  put(root, "/var/log/gpio.log", "");
}

// The sensor's start-up on the bus, once per process (the driver keeps its
// handle, as on the camera). Call with CAMERA_ROOT set to a prepared root.
inline void start_sensor() {
  static const int rc = initMT9D131(7);
  ASSERT_EQ(rc, 0);
  ASSERT_GE(g_halDeviceOps.sensor_i2c, 0);
}

}  // namespace sensor_board
