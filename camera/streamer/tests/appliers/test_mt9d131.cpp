// Bare MT9D131 sensor: image, exposure/white-balance and day/night sections
// become ISP (8), AeAwb (9) and DayNight (13, 14) commands; the command layer
// turns them into the image operations. No camera-module lock.
#include "appliers_fixture.h"

namespace {

// Feeds hand-filled settings records to the MT9D131 appliers and compares the whole log with an
// expected list. This helper spells the logged command line, so an expectation reads as one
// command followed by the operations the layer runs for it, in order. calls() has to empty the log
// as it returns it, because the cases of a table share one test and each expects its own lines
// only. The exposure tests also compare the record before and after, since encoding must not touch
// it.
std::string cmd(int cls, int sub, int name, const std::string& params) {
  return "cmd " + std::to_string(cls) + "/" + std::to_string(sub) + "/" + std::to_string(name) + " ch0 vpp0 0x0 vs2 " +
         params;
}

// Selects the bare sensor after the base setup; a test that needs another module switches to it in
// its own body.
class Mt9d131 : public Appliers {
 protected:
  void SetUp() override {
    Appliers::SetUp();
    module(CAM_MODULE_SENSOR);
  }
};

struct ImageCase {
  const char* name;
  int32_t change_kind;
  int rc;
  Lines expected;
};

// Kind 7 sends every field in one command, while kinds 1 to 5 send one setting under the command
// name one higher, with its value moved to the front. Kind 4, for example, becomes name 5 with 6,1
// and ends as isp_SetSaturation(6,1). Kinds 0, 6 and 8 sit just outside these values.
TEST_F(Mt9d131, ImageByChangeKind) {
  const ImageCase cases[] = {
      {"all",
       7,
       0,
       {cmd(8, 8, 1, "3,4,5,6,1,7,1,0,0,0,0,0"), "isp_SetBrightness(3)", "isp_SetGammaContrast(4,5)",
        "isp_SetSaturation(6,1)", "isp_SetEdge(7)", "isp_SetFlip(1)", "isp_SetMirror(0)"}},
      {"brightness", 1, 0, {cmd(8, 8, 2, "3,0,0,0,0,0,0,0,0,0,0,0"), "isp_SetBrightness(3)"}},
      {"gamma", 2, 0, {cmd(8, 8, 3, "4,0,0,0,0,0,0,0,0,0,0,0"), "isp_SetGamma(4)"}},
      {"contrast", 3, 0, {cmd(8, 8, 4, "5,0,0,0,0,0,0,0,0,0,0,0"), "isp_SetContrast(5)"}},
      {"saturation", 4, 0, {cmd(8, 8, 5, "6,1,0,0,0,0,0,0,0,0,0,0"), "isp_SetSaturation(6,1)"}},
      {"sharpness", 5, 0, {cmd(8, 8, 6, "7,0,0,0,0,0,0,0,0,0,0,0"), "isp_SetEdge(7)"}},
      {"selector 0 sends nothing", 0, -1, {}},
      {"selector 6 sends nothing", 6, -1, {}},
      {"selector 8 sends nothing", 8, -1, {}},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The five levels are 3 to 7, all different, so a value that lands in the wrong slot changes
    // the line.
    ImageSetting s{};
    s.brightness = 3;
    s.gamma = 4;
    s.contrast = 5;
    s.saturation = 6;
    s.auto_saturation = 1;
    s.sharpness = 7;
    s.flip = 1;
    s.mirror = 0;
    s.change_kind = c.change_kind;
    EXPECT_EQ(streamerCodec_ApplyImageMT9D131(&s), c.rc);
    EXPECT_EQ(calls(), c.expected);
  }
}

struct AeAwbCase {
  const char* name;
  int32_t change_kind, ae_mode, awb_mode, flickless;
  int rc;
  Lines expected;
};

// Record: gain 2, shutter 6, low light 1, sensitivity 9, position 40,
// gains R 100, B 120, G 110; the command words after the layer's encoding.
TEST_F(Mt9d131, AeAwbEncodingAndChangeKind) {
  // Kinds 5 and 6 send both halves as name 17, 1 and 3 only exposure as 18, 2 and 4 only white
  // balance as 19. White balance modes 0, 1, 2, 3 go out as 1, 3, 4, 5; flicker 0, 1, 2 as 1, 2,
  // 3, while 5 stays 5. In name 17 the seventh word is what irisProc_Enable receives: 1 for white
  // balance mode 0, 2 in the other cases.
  const AeAwbCase cases[] = {
      {"auto exposure, auto white balance: flag 1",
       5,
       0,
       0,
       1,
       0,
       {cmd(9, 8, 17, "1,2,6,1,2,9,1,1,40,100,120,110"), "aeawb_SetSensitivity(9)", "aeawb_SetLowLight(1)",
        "aeawb_SetFlicker(2)", "aeawb_SetAeMode(1)", "aeawb_SetAwbAuto(1)", "irisProc_Enable(1)"}},
      {"manual white balance keeps flag 2 and skips the flicker",
       6,
       0,
       3,
       0,
       0,
       {cmd(9, 8, 17, "1,2,6,1,1,9,2,5,40,100,120,110"), "aeawb_SetSensitivity(9)", "aeawb_SetLowLight(1)",
        "aeawb_SetAeMode(1)", "aeawb_SetManualRgb(100,120,110)", "irisProc_Enable(2)"}},
      {"colour temperature 1 -> 3",
       5,
       1,
       1,
       2,
       0,
       {cmd(9, 8, 17, "1,2,6,1,3,9,2,3,40,100,120,110"), "aeawb_SetSensitivity(9)", "aeawb_SetLowLight(1)",
        "aeawb_SetFlicker(3)", "aeawb_SetAeMode(1)", "aeawb_SetColourTemp(3,40)", "irisProc_Enable(2)"}},
      {"manual gain, exposure only", 1, 3, 1, 0, 0, {cmd(9, 8, 18, "3,2,6,1,1,9,2,0,0,0,0,0"), "aeawb_SetGain(2)"}},
      {"manual shutter, exposure only",
       3,
       4,
       2,
       5,
       0,
       {cmd(9, 8, 18, "4,2,6,1,5,9,2,0,0,0,0,0"), "aeawb_SetShutter(6)"}},
      {"white balance only, 2 -> 4",
       2,
       0,
       2,
       0,
       0,
       {cmd(9, 8, 19, "4,40,100,120,110,0,0,0,0,0,0,0"), "aeawb_SetColourTemp(4,40)"}},
      {"white balance only, 0 -> 1",
       4,
       2,
       0,
       0,
       0,
       {cmd(9, 8, 19, "1,40,100,120,110,0,0,0,0,0,0,0"), "aeawb_SetAwbAuto(1)"}},
      {"change kind 0 sends nothing", 0, 0, 0, 0, -1, {}},
      {"change kind 7 sends nothing", 7, 0, 0, 0, -1, {}},
  };
  for (const AeAwbCase& c : cases) {
    SCOPED_TRACE(c.name);
    AeAwbSetting s{};
    s.change_kind = c.change_kind;
    s.ae_mode = c.ae_mode;
    s.awb_mode = c.awb_mode;
    s.ae_flickless_mode = c.flickless;
    s.ae_gain = 2;
    s.ae_shutter_speed = 6;
    s.ae_lowlight = 1;
    s.ae_sensitivity = 9;
    s.awb_positon = 40;
    s.awb_rgain = 100;
    s.awb_bgain = 120;
    s.awb_ggain = 110;
    // Encoding in place would turn awb_mode 1 into 3, for example, and the byte comparison below
    // would catch it.
    AeAwbSetting before = s;
    EXPECT_EQ(streamerCodec_ApplyAeAwbMT9D131(&s), c.rc);
    EXPECT_EQ(calls(), c.expected);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
  }
}

// The encoding is made on a copy: the same record applied twice sends the
// same command, and the record (here g_currset's own) keeps awb_mode 1.
TEST_F(Mt9d131, AeAwbTwiceOnTheSameRecordIsTheSame) {
  AeAwbSetting& s = g_currset.aeawb;
  s.change_kind = 5;
  s.ae_mode = 1;
  s.awb_mode = 1;
  s.ae_flickless_mode = 1;
  const AeAwbSetting before = s;
  ASSERT_EQ(streamerCodec_ApplyAeAwbMT9D131(&s), 0);
  Lines first = calls();
  // Had the first call left its encoding behind, awb_mode 1 would now be 3 and go out as 5, so the
  // two logs would differ.
  ASSERT_EQ(streamerCodec_ApplyAeAwbMT9D131(&s), 0);
  Lines second = calls();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], cmd(9, 8, 17, "1,0,0,0,2,0,2,3,0,0,0,0"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(s.awb_mode, 1);
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

TEST_F(Mt9d131, DayNightAndForcedVariant) {
  DayNightSetting dn{};
  dn.dnn_mode = 2;
  dn.dnn_manual_mode = 3;
  dn.dnn_delaytime_mode = 10;
  dn.dnn_switchbw = 1;
  dn.forced_flag = 1;
  dn.forced_state = 1;
  EXPECT_EQ(streamerCodec_SetDayNightMT9D131(&dn, 4), 0);
  // The layer takes a forced state as fixed mode 1, night.
  EXPECT_EQ(calls(), (Lines{cmd(13, 8, 20, "2,3,10,1,1,1,4,0,0,0,0,0"), "dayNight_Apply(1,3,10,1,1,1,1,4)"}));
  // Only the flag is cleared: forced_state 1 still travels as the sixth word, yet the applied mode
  // now stays 2 and the argument before the last drops from 1 to 0.
  dn.forced_flag = 0;
  EXPECT_EQ(streamerCodec_SetDayNightMT9D131Alt(&dn, 2), 0);
  EXPECT_EQ(calls(), (Lines{cmd(14, 9, 20, "2,3,10,1,0,1,2,0,0,0,0,0"), "dayNight_Apply(2,3,10,1,0,1,0,2)"}));
}

TEST_F(Mt9d131, RefusesMissingSectionAndOtherModules) {
  ::testing::internal::CaptureStderr();
  // These checks are EXPECT, not ASSERT, because an early return would skip the line that ends the
  // stderr capture.
  EXPECT_EQ(streamerCodec_ApplyImageMT9D131(nullptr), -1);
  EXPECT_EQ(streamerCodec_ApplyAeAwbMT9D131(nullptr), -1);
  EXPECT_EQ(streamerCodec_SetDayNightMT9D131(nullptr, 1), -1);
  module(CAM_MODULE_LG1905);
  ImageSetting image{};
  // Kinds 7 and 5 are accepted on the bare sensor, so the refusals below come from the module
  // choice.
  image.change_kind = 7;
  AeAwbSetting aeawb{};
  aeawb.change_kind = 5;
  DayNightSetting dn{};
  EXPECT_EQ(streamerCodec_ApplyImageMT9D131(&image), -1);
  EXPECT_EQ(streamerCodec_ApplyAeAwbMT9D131(&aeawb), -1);
  EXPECT_EQ(streamerCodec_SetDayNightMT9D131Alt(&dn, 1), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid Parameter"), std::string::npos);
  EXPECT_NE(err.find("NOT Support Sensor"), std::string::npos);
  EXPECT_NE(err.find("STREAMER@  streamerCodec("), std::string::npos);
  EXPECT_EQ(calls(), Lines{});
}

}  // namespace
