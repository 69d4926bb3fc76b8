// The bare sensor's appliers end to end: the commands run through the command
// layer into the image loops' own operations, the real board drivers and the
// I2C stand-in's virtual MT9D131, and the sensor sees exactly the writes of
// those operations called directly.
#include "imgproc.h"
#include "sensor_board.h"
#include "appliers_fixture.h"

namespace {

class SensorLoop : public Appliers {
 protected:
  void SetUp() override {
    Appliers::SetUp();
    // The drivers keep the lines and the bus they opened first; later tests'
    // roots get their own files for the logs.
    sensor_board::prepare(root_);
    sensor_board::start_sensor();
    module(CAM_MODULE_SENSOR);
    static const ImgProcCodecQuery q{[] { return 5; },
                                     [](int* w, int* h) {
                                       *w = 1600;
                                       *h = 1200;
                                     }};
    imgProc_SetCodecQuery(&q);
    restart();
  }
  void TearDown() override {
    imgProc_SetCodecQuery(nullptr);
    Appliers::TearDown();
  }
  // Fresh sensor and image state; the loops install their operations.
  static void restart() {
    mt9d131sim_Reset();
    ASSERT_EQ(imgProc_Init(), 0);
    mt9d131sim_WritesTake();
    fake_calls_take();
  }
};

TEST_F(SensorLoop, ImageCommandsReachTheSensor) {
  ImageSetting s{};
  s.brightness = 6;
  s.gamma = 5;
  s.contrast = 3;
  s.saturation = 9;
  s.auto_saturation = 0;
  s.sharpness = 4;
  s.flip = 1;
  s.mirror = 1;
  for (int32_t kind : {7, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(kind);
    s.change_kind = kind;
    restart();
    ASSERT_EQ(streamerCodec_ApplyImageMT9D131(&s), 0);
    const auto via_applier = mt9d131sim_WritesTake();
    restart();
    switch (kind) {
      case 7:
        isp_SetBrightness(6);
        isp_SetGammaContrast(5, 3);
        isp_SetSaturation(9, 0);
        isp_SetEdge(4);
        isp_SetFlip(1);
        isp_SetMirror(1);
        break;
      case 1: isp_SetBrightness(6); break;
      case 2: isp_SetGamma(5); break;
      case 3: isp_SetContrast(3); break;
      case 4: isp_SetSaturation(9, 0); break;
      case 5: isp_SetEdge(4); break;
    }
    const auto direct = mt9d131sim_WritesTake();
    EXPECT_FALSE(via_applier.empty());
    EXPECT_EQ(via_applier, direct);
  }
}

// Module start on the virtual sensor: day/night, exposure and image all
// reach it, and g_currset keeps the settings owner's encoding.
TEST_F(SensorLoop, ModuleStartWritesTheSensor) {
  g_currset.aeawb.change_kind = 5;
  g_currset.aeawb.ae_mode = 0;
  g_currset.aeawb.awb_mode = 1;
  g_currset.image.change_kind = 7;
  g_currset.image.gamma = 4;
  g_currset.image.sharpness = 2;
  const GlobalSetting before = g_currset;
  ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_SENSOR, 1), 0);
  EXPECT_FALSE(mt9d131sim_WritesTake().empty());
  EXPECT_EQ(std::memcmp(&before, &g_currset, sizeof g_currset), 0);
}

}  // namespace
