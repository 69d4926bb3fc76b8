// ZKR camera block: each applier takes the camera-module lock around its
// driver calls itself (the test calls them without it).
#include "appliers_fixture.h"

namespace {

class Zkr : public Appliers {
 protected:
  void SetUp() override {
    Appliers::SetUp();
    module(CAM_MODULE_ZKR);
  }
};

struct AeAwbCase {
  const char* name;
  std::function<void(AeAwbSetting&)> set;
  Lines expected;
};

// Base: AE mode 0, gain 3, slow shutter 2, iris 5, shutter 6, WDR gain 4 /
// weight 7, DWDR off, white balance 0.
TEST_F(Zkr, AeAwbApplier) {
  const Lines off = {"ispZKR_SetBLC(0)", "ispZKR_SetWDR(0)", "ispZKR_SetDWDR(0)", "ispZKR_SetWhiteBalance(0)"};
  const AeAwbCase cases[] = {
      {"auto", [](AeAwbSetting&) {}, concat({{"ispZKR_SetAEMode(0)", "ispZKR_SetGain(3)", "ispZKR_SetDSS(2)"}, off})},
      {"manual", [](AeAwbSetting& a) { a.ae_mode = 2; },
       concat({{"ispZKR_SetAEMode(1)", "ispZKR_SetGain(3)", "ispZKR_SetIris(5)", "ispZKR_SetShutter(6)"}, off})},
      {"shutter priority", [](AeAwbSetting& a) { a.ae_mode = 4; },
       concat({{"ispZKR_SetAEMode(2)", "ispZKR_SetGain(3)", "ispZKR_SetShutter(6)"}, off})},
      {"iris priority", [](AeAwbSetting& a) { a.ae_mode = 6; },
       concat({{"ispZKR_SetAEMode(3)", "ispZKR_SetGain(3)", "ispZKR_SetIris(5)"}, off})},
      {"other mode is auto", [](AeAwbSetting& a) { a.ae_mode = 9; },
       concat({{"ispZKR_SetAEMode(0)", "ispZKR_SetGain(3)", "ispZKR_SetDSS(2)"}, off})},
      {"BLC",
       [](AeAwbSetting& a) { a.blc_enable = 1; },
       {"ispZKR_SetAEMode(0)", "ispZKR_SetGain(3)", "ispZKR_SetDSS(2)", "ispZKR_SetWDR(0)", "ispZKR_SetBLC(1)",
        "ispZKR_SetBLCArea(3,3,10,10)", "ispZKR_SetDWDR(0)", "ispZKR_SetWhiteBalance(0)"}},
      {"WDR with gain and weight",
       [](AeAwbSetting& a) { a.wdr_enable = 1; },
       {"ispZKR_SetAEMode(0)", "ispZKR_SetGain(3)", "ispZKR_SetDSS(2)", "ispZKR_SetBLC(0)", "ispZKR_SetWDR(1)",
        "ispZKR_SetWDRGainWeight(4,7)", "ispZKR_SetDWDR(0)", "ispZKR_SetWhiteBalance(0)"}},
      {"both set: both off",
       [](AeAwbSetting& a) {
         a.wdr_enable = 1;
         a.blc_enable = 1;
       },
       concat({{"ispZKR_SetAEMode(0)", "ispZKR_SetGain(3)", "ispZKR_SetDSS(2)"}, off})},
      {"DWDR and manual white balance",
       [](AeAwbSetting& a) {
         a.ae_dwdr = 5;
         a.awb_mode = 1;
         a.awb_rgain = 11;
         a.awb_bgain = 12;
         a.awb_positon = 2;
       },
       {"ispZKR_SetAEMode(0)", "ispZKR_SetGain(3)", "ispZKR_SetDSS(2)", "ispZKR_SetBLC(0)", "ispZKR_SetWDR(0)",
        "ispZKR_SetDWDR(1)", "ispZKR_SetWhiteBalance(1)", "ispZKR_SetRGain(11)", "ispZKR_SetBGain(12)",
        "ispZKR_SetWBColorTemp(2)"}},
  };
  for (const AeAwbCase& c : cases) {
    SCOPED_TRACE(c.name);
    AeAwbSetting a{};
    a.ae_gain = 3;
    a.ae_slow_shutter = 2;
    a.ae_exposure = 5;
    a.ae_shutter_speed = 6;
    a.ae_wdr_gain = gs_make_halves(4, 7);
    c.set(a);
    EXPECT_EQ(streamerCodec_ApplyAeAwbZKR(&a), 0);
    EXPECT_EQ(calls(), locked(c.expected));
  }
}

TEST_F(Zkr, ImageApplier) {
  const Lines head = {"ispZKR_SetBrightness(1)",    "ispZKR_SetAperture(2)",
                      "ispZKR_SetColorGain(3)",     "ispZKR_SetGamma(4)",
                      "ispZKR_SetDefog(5)",         "ispZKR_SetFlip(1)",
                      "ispZKR_SetMirror(0)",        "ispZKR_SetDNRLevel(6)",
                      "ispZKR_SetHighLightMask(1)", "ispZKR_SetHighLightMaskParam(8,7,5,3)"};
  struct Case {
    int32_t af_mode, d_zoom;
    Lines tail;
  };
  for (const Case& c : {Case{0, 0, {"ispZKR_SetAFMode(2)", "ispZKR_SetFocusNearLimit(9)", "ispZKR_SetDZoomMode(0)"}},
                        Case{1, 3, {"ispZKR_SetAFMode(3)", "ispZKR_SetFocusNearLimit(9)", "ispZKR_SetDZoomMode(1)"}},
                        Case{2, 1, {"ispZKR_SetFocusNearLimit(9)", "ispZKR_SetDZoomMode(1)"}}}) {
    SCOPED_TRACE(c.af_mode);
    ImageSetting s{};
    s.brightness = 1;
    s.sharpness = 2;
    s.color_gain = 3;
    s.gamma = 4;
    s.defog = 5;
    s.flip = 1;
    s.nr_level = 6;
    s.hlmask = 1;
    s.hlmask_level = 8;
    s.af_mode = c.af_mode;
    s.af_limit = 9;
    s.d_zoom = c.d_zoom;
    EXPECT_EQ(streamerCodec_ApplyImageZKR(&s), 0);
    EXPECT_EQ(calls(), locked(concat({head, c.tail})));
  }
}

TEST_F(Zkr, DayNight) {
  struct Case {
    const char* name;
    const char* form_factor;
    int32_t mode, level, forced, state;
    Lines expected;
  };
  const Case cases[] = {
      {"auto level 0", "BOX", 0, 0, 0, 0, {"ispZKR_SetDayNightMode(0)", "ispZKR_SetDayNightAuto(0,236,60,15)"}},
      {"auto level 1", "BOX", 0, 1, 0, 0, {"ispZKR_SetDayNightMode(0)", "ispZKR_SetDayNightAuto(0,192,60,15)"}},
      {"auto level 2", "BOX", 0, 2, 0, 0, {"ispZKR_SetDayNightMode(0)", "ispZKR_SetDayNightAuto(0,160,60,15)"}},
      {"auto level 7", "BOX", 0, 7, 0, 0, {"ispZKR_SetDayNightMode(0)", "ispZKR_SetDayNightAuto(0,192,60,15)"}},
      {"day", "BOX", 1, 0, 0, 0, {"ispZKR_SetDayNightMode(1)"}},
      {"day, all-in-one: IR off", "AIO", 1, 0, 0, 0, {"ispZKR_SetDayNightMode(1)", "ispZKR_SetIRMode(0)"}},
      {"night", "BOX", 2, 0, 0, 0, {"ispZKR_SetDayNightMode(2)", "ispZKR_SetIRMode(2)"}},
      {"forced night", "BOX", 0, 0, 1, 1, {"ispZKR_SetDayNightMode(2)", "ispZKR_SetIRMode(2)"}},
      {"forced day", "AIO", 2, 0, 1, 0, {"ispZKR_SetDayNightMode(1)", "ispZKR_SetIRMode(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module(CAM_MODULE_ZKR, 0, c.form_factor);
    DayNightSetting d{};
    d.dnn_mode = c.mode;
    d.dnn_manual_mode = c.level;
    d.dnn_delaytime_mode = 15;
    d.ae_dnn_irmode = 2;
    d.forced_flag = c.forced;
    d.forced_state = c.state;
    EXPECT_EQ(streamerCodec_SetDayNightZKR(&d), 0);
    EXPECT_EQ(calls(), locked(c.expected));
  }
}

// Eight entries, all free but those a case fills.
PrivacyMaskSetting masks_with(std::initializer_list<PrivacyMaskEntryZkr> entries, uint32_t enable = 1) {
  PrivacyMaskSetting m{};
  m.masking_enable = enable;
  for (auto& e : m.zkr.entry) e.masking_id = GS_MASK_FREE;
  size_t i = 0;
  for (const PrivacyMaskEntryZkr& e : entries) m.zkr.entry[i++] = e;
  return m;
}

PrivacyMaskEntryZkr mask(uint32_t id, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t colour = 1) {
  PrivacyMaskEntryZkr e{};
  e.masking_id = id;
  e.masking_color = colour;
  e.masking_left = l;
  e.masking_top = t;
  e.masking_right = r;
  e.masking_bottom = b;
  return e;
}

TEST_F(Zkr, PrivacyMasks) {
  struct Case {
    const char* name;
    int mask_id, action;
    PrivacyMaskSetting masks;
    int rc;
    Lines expected;
  };
  const Case cases[] = {
      {"add",
       3,
       1,
       masks_with({mask(3, 10, 20, 110, 70)}),
       0,
       {"ispZKR_SetMaskArea(3,10,20,100,50)", "ispZKR_SetMaskColor(3,1)", "ispZKR_SetMaskUse(3,1)"}},
      {"change, found in a later entry, masks off",
       5,
       3,
       masks_with({mask(1, 0, 0, 5, 5), mask(5, 1, 2, 4, 8, 0)}, 0),
       0,
       {"ispZKR_SetMaskArea(5,1,2,3,6)", "ispZKR_SetMaskColor(5,0)", "ispZKR_SetMaskUse(5,0)"}},
      {"right equals left fails without a driver call", 3, 1, masks_with({mask(3, 10, 20, 10, 70)}), -1, {}},
      {"bottom above top fails", 3, 1, masks_with({mask(3, 10, 20, 30, 19)}), -1, {}},
      {"bounds that would overflow fail",
       3,
       1,
       masks_with({mask(3, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)}),
       -1,
       {}},
      {"not found", 4, 1, masks_with({mask(3, 10, 20, 110, 70)}), -1, {}},
      {"free marker never matches", 254, 1, masks_with({}), -1, {}},
      {"delete", 6, 2, masks_with({}), 0, {"ispZKR_SetMaskUse(6,0)"}},
      {"delete of an id outside 0-7", 9, 2, masks_with({}), -1, {}},
      {"other action", 3, 5, masks_with({mask(3, 10, 20, 110, 70)}), 0, {}},
      {"refresh all",
       254,
       4,
       masks_with({mask(2, 0, 0, 8, 8), mask(0, 1, 1, 3, 3), mask(7, 5, 5, 5, 9)}),
       -1,
       {"ispZKR_SetMaskArea(0,1,1,2,2)", "ispZKR_SetMaskColor(0,1)", "ispZKR_SetMaskUse(0,1)", "ispZKR_SetMaskUse(1,0)",
        "ispZKR_SetMaskArea(2,0,0,8,8)", "ispZKR_SetMaskColor(2,1)", "ispZKR_SetMaskUse(2,1)", "ispZKR_SetMaskUse(3,0)",
        "ispZKR_SetMaskUse(4,0)", "ispZKR_SetMaskUse(5,0)", "ispZKR_SetMaskUse(6,0)", "ispZKR_SetMaskDisplay(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(streamerCodec_ApplyPrivacyZKR(c.mask_id, c.action, &c.masks), c.rc);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls(), locked(c.expected));
    if (std::string(c.name) == "not found") {
      EXPECT_NE(err.find("Failed to find added privacy masking unit.[Received mask_id:0004]"), std::string::npos)
          << err;
    }
  }
}

TEST_F(Zkr, RefusesMissingSectionAndOtherModules) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(streamerCodec_ApplyPrivacyZKR(1, 1, nullptr), -1);
  EXPECT_EQ(streamerCodec_ApplyAeAwbZKR(nullptr), -1);
  EXPECT_EQ(streamerCodec_ApplyImageZKR(nullptr), -1);
  EXPECT_EQ(streamerCodec_SetDayNightZKR(nullptr), -1);
  module(CAM_MODULE_FCB, 4);
  PrivacyMaskSetting m = masks_with({mask(1, 0, 0, 4, 4)});
  AeAwbSetting a{};
  EXPECT_EQ(streamerCodec_ApplyPrivacyZKR(1, 1, &m), -1);
  EXPECT_EQ(streamerCodec_ApplyAeAwbZKR(&a), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Privacy masking parameter error"), std::string::npos);
  EXPECT_NE(err.find("NOT Support Sensor"), std::string::npos);
  EXPECT_EQ(calls(), Lines{});
}

}  // namespace
