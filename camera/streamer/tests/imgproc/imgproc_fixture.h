// Image loops on an attached virtual sensor, fake clock on so the sensor
// protocol's sleeps stay short.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mt9d131_sim.h"
#include "extapi.h"
#include "imgproc.h"
#include "fake_log.h"
#include "kandor_host.h"

inline int g_testVideoState = 5;
inline int g_testWidth = 1600, g_testHeight = 1200;

class ImgProc : public ::testing::Test {
 protected:
  int64_t now_ = 1'700'000'000'000'000;
  void SetUp() override {
    host_clock_override(now_);
    fake_reset();
    mt9d131sim_Reset();
    mt9d131sim_Attach(1);
    g_testVideoState = 5;
    g_testWidth = 1600;
    g_testHeight = 1200;
    static const ImgProcCodecQuery q{[] { return g_testVideoState; }, [](int* w, int* h) {
                                       *w = g_testWidth;
                                       *h = g_testHeight;
                                     }};
    imgProc_SetCodecQuery(&q);
    ASSERT_EQ(imgProc_Init(), 0);
    mt9d131sim_WritesTake();
    mt9d131sim_IrTake();
    fake_calls_take();
  }
  void TearDown() override {
    ExtApi_SetImageOps(nullptr);
    imgProc_SetCodecQuery(nullptr);
    mt9d131sim_Attach(0);
    host_clock_override(0);
  }
  void advance(int64_t us) {
    now_ += us;
    host_clock_override(now_);
  }
  static std::vector<std::string> writes() { return mt9d131sim_WritesTake(); }
};
