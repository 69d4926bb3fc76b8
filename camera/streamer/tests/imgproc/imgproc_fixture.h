// Image loops behind the real board drivers on the I2C stand-in's virtual
// MT9D131 (sensor_board.h), fake clock on so the sensor protocol's sleeps
// stay short.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extapi.h"
#include "imgproc.h"
#include "fake_log.h"
#include "kandor_host.h"
#include "sensor_board.h"

// Gives each test an initialised image-processing layer on top of the virtual sensor, with an
// empty write log. The suite prepares one board root, since the sensor's start-up runs once per
// process; SetUp then resets the simulator and runs imgProc_Init anew. These globals stand in for
// the codec's answers, and a test may change them at any point.
inline int g_testVideoState = 5;
inline int g_testWidth = 1600, g_testHeight = 1200;

class ImgProc : public ::testing::Test {
 protected:
  int64_t now_ = 1'700'000'000'000'000;
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/imgproc-board-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    sensor_board::prepare(root_);
  }
  static void TearDownTestSuite() {
    unsetenv("CAMERA_ROOT");
    std::filesystem::remove_all(root_);
  }
  void SetUp() override {
    host_clock_override(now_);
    sensor_board::start_sensor();
    fake_reset();
    mt9d131sim_Reset();
    g_testVideoState = 5;
    g_testWidth = 1600;
    g_testHeight = 1200;
    // Static because the layer is handed its address. The lambdas capture nothing and read the
    // globals at each call, so a new size takes effect at once.
    static const ImgProcCodecQuery q{[] { return g_testVideoState; },
                                     [](int* w, int* h) {
                                       *w = g_testWidth;
                                       *h = g_testHeight;
                                     }};
    imgProc_SetCodecQuery(&q);
    ASSERT_EQ(imgProc_Init(), 0);
    // Taking the logs drops the traffic of imgProc_Init, so a test sees just its own writes.
    mt9d131sim_WritesTake();
    mt9d131sim_IrTake();
    sensor_board::put(root_, "/dev/i2c-0.log", "");
    sensor_board::put(root_, "/var/log/gpio.log", "");
  }
  void TearDown() override {
    ExtApi_SetImageOps(nullptr);
    imgProc_SetCodecQuery(nullptr);
    host_clock_override(0);
  }
  void advance(int64_t us) {
    now_ += us;
    host_clock_override(now_);
  }
  static std::vector<std::string> writes() { return mt9d131sim_WritesTake(); }
  // What went over the sensor's bus and the board's lines since SetUp.
  static std::vector<std::string> bus_log() { return sensor_board::lines(root_, "/dev/i2c-0.log"); }
  static std::vector<std::string> gpio_log() { return sensor_board::lines(root_, "/var/log/gpio.log"); }
  static inline std::string root_;
};
