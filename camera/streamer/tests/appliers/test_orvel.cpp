// Dome camera block: image and exposure/white-balance appliers, called with
// camModuleLock held as the codec thread does, and the re-apply alarm, which
// takes the lock itself.
#include "appliers_fixture.h"

namespace {

// Exercises the appliers through two helpers that hold the lock for one call, and checks the
// ordered list of operations they produce. Each table case starts from a base record, lets a
// lambda change it, and compares the log through locked(). Not all input is in the argument: the
// picture height and the day/night section come from g_currset, so a test sets them before the
// call. The re-apply test works from g_currset alone and calls without a guard.
class Orvel : public Appliers {
 protected:
  void SetUp() override {
    Appliers::SetUp();
    module(CAM_MODULE_ORVEL);
  }
  static int image(int zoom_allowed, const ImageSetting& s) {
    CamModuleLockGuard lock;
    return streamerCodec_ApplyImageOrvel(zoom_allowed, &s);
  }
  static int aeawb(const AeAwbSetting& s) {
    CamModuleLockGuard lock;
    return streamerCodec_ApplyAeAwbOrvel(&s);
  }
};

struct ImageCase {
  const char* name;
  std::function<void(ImageSetting&)> set;
  int zoom_allowed;
  uint32_t stream1_height;
  int rc;
  Lines expected;
};

// Base record: sharpness 10, FNR on level 5, flip 1, mirror 0, focus limit
// 3, auto focus, digital zoom 4.
TEST_F(Orvel, ImageApplier) {
  // Aperture goes before these four calls and digital zoom after them. af_mode is inverted on the
  // way, 0 giving SetAutoFocus(1), so the manual focus case cannot reuse this list.
  const Lines tail = {"ispOrvel_SetFNR(1,5)", "ispOrvel_SetFlipMirror(1,0)", "ispOrvel_SetFocusLimit(3)",
                      "ispOrvel_SetAutoFocus(1)"};
  // The level is 2 x sharpness - 2: 10 gives 18 and 31 gives 60, while 32 switches to automatic.
  // Refused cases expect an empty log even for a bad focus mode, whose call would be the fifth, so
  // the checks have to come before the first operation. A zoom that is not permitted is still
  // sent, as 0.
  const ImageCase cases[] = {
      {"manual aperture level 2 x sharpness - 2; no zoom on a 1080-line picture", [](ImageSetting&) {}, 1, 1080, 0,
       concat({{"ispOrvel_SetAperture(0,18)"}, tail, {"ispOrvel_SetDZoom(0)"}})},
      {"digital zoom on the 960-line picture", [](ImageSetting&) {}, 1, 960, 0,
       concat({{"ispOrvel_SetAperture(0,18)"}, tail, {"ispOrvel_SetDZoom(4)"}})},
      {"digital zoom not allowed", [](ImageSetting&) {}, 0, 960, 0,
       concat({{"ispOrvel_SetAperture(0,18)"}, tail, {"ispOrvel_SetDZoom(0)"}})},
      {"digital zoom 0", [](ImageSetting& s) { s.d_zoom = 0; }, 1, 960, 0,
       concat({{"ispOrvel_SetAperture(0,18)"}, tail, {"ispOrvel_SetDZoom(0)"}})},
      {"sharpness 32 is the automatic aperture", [](ImageSetting& s) { s.sharpness = 32; }, 0, 1080, 0,
       concat({{"ispOrvel_SetAperture(1,0)"}, tail, {"ispOrvel_SetDZoom(0)"}})},
      {"sharpness 0 counts as 1", [](ImageSetting& s) { s.sharpness = 0; }, 0, 1080, 0,
       concat({{"ispOrvel_SetAperture(0,0)"}, tail, {"ispOrvel_SetDZoom(0)"}})},
      {"sharpness 31 is level 60", [](ImageSetting& s) { s.sharpness = 31; }, 0, 1080, 0,
       concat({{"ispOrvel_SetAperture(0,60)"}, tail, {"ispOrvel_SetDZoom(0)"}})},
      {"sharpness 33 (level 64) refused", [](ImageSetting& s) { s.sharpness = 33; }, 0, 1080, -1, {}},
      {"negative sharpness refused", [](ImageSetting& s) { s.sharpness = -5; }, 0, 1080, -1, {}},
      {"huge sharpness refused", [](ImageSetting& s) { s.sharpness = INT32_MAX; }, 0, 1080, -1, {}},
      {"manual focus",
       [](ImageSetting& s) { s.af_mode = 1; },
       0,
       1080,
       0,
       {"ispOrvel_SetAperture(0,18)", "ispOrvel_SetFNR(1,5)", "ispOrvel_SetFlipMirror(1,0)",
        "ispOrvel_SetFocusLimit(3)", "ispOrvel_SetAutoFocus(0)", "ispOrvel_SetDZoom(0)"}},
      {"focus mode 2 refused", [](ImageSetting& s) { s.af_mode = 2; }, 0, 1080, -1, {}},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSetting s{};
    s.sharpness = 10;
    s.fnr_mode = 1;
    s.nr_level = 5;
    s.flip = 1;
    s.af_limit = 3;
    s.d_zoom = 4;
    // Runs after the base values so that the case wins, and before the snapshot so that its edits
    // are not taken for the applier's.
    c.set(s);
    const ImageSetting before = s;
    g_currset.stream[0].height = c.stream1_height;
    EXPECT_EQ(image(c.zoom_allowed, s), c.rc);
    EXPECT_EQ(calls(), locked(c.expected));
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
  }
}

TEST_F(Orvel, SharpnessRefusalIsLogged) {
  ImageSetting s{};
  s.sharpness = 33;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(image(0, s), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Not support Sharpness Level[Level:64]"), std::string::npos) << err;
}

struct AeAwbCase {
  const char* name;
  std::function<void(AeAwbSetting&, DayNightSetting&)> set;
  const char* form_factor;
  int rc;
  Lines expected;
};

// Base: AE mode 1 with DSS (limit 2), day/night auto at level 1 with IR mode
// 3, white balance 2 with gains 30/40, BLC level 2; WDR and BLC off.
TEST_F(Orvel, AeAwbApplier) {
  const Lines wb = {"ispOrvel_SetWhiteBalance(2,30,40)"};
  const Lines off = {"ispOrvel_SetWDR(0)", "ispOrvel_SetBLC(0,0)"};
  // SetAEMode takes the exposure mode, DSS flag, day/night mode, its level and the IR mode, so the
  // base gives (1,1,0,1,3). Next comes the one value that mode uses, such as gain 4 in mode 3,
  // then WDR and BLC, then white balance. Auto mode without DSS has no such second call.
  const AeAwbCase cases[] = {
      {"auto with DSS", [](AeAwbSetting&, DayNightSetting&) {}, "BOX", 0,
       concat({{"ispOrvel_SetAEMode(1,1,0,1,3)", "ispOrvel_SetDSSLimit(2)"}, off, wb})},
      {"gain mode needs a day/night mode", [](AeAwbSetting& a, DayNightSetting&) { a.ae_mode = 3; }, "BOX", -1, {}},
      {"gain mode, day",
       [](AeAwbSetting& a, DayNightSetting& d) {
         a.ae_mode = 3;
         d.dnn_mode = 1;
       },
       "BOX", 0, concat({{"ispOrvel_SetAEMode(3,1,1,1,3)", "ispOrvel_SetAGCGain(4)"}, off, wb})},
      {"exposure mode, night",
       [](AeAwbSetting& a, DayNightSetting& d) {
         a.ae_mode = 6;
         d.dnn_mode = 2;
       },
       "BOX", 0, concat({{"ispOrvel_SetAEMode(6,1,2,1,3)", "ispOrvel_SetExposure(5)"}, off, wb})},
      {"shutter mode",
       [](AeAwbSetting& a, DayNightSetting& d) {
         a.ae_mode = 4;
         d.dnn_mode = 1;
       },
       "BOX", 0, concat({{"ispOrvel_SetAEMode(4,1,1,1,3)", "ispOrvel_SetShutter(7)"}, off, wb})},
      {"forced day: mode 1 level 1",
       [](AeAwbSetting& a, DayNightSetting& d) {
         a.ae_mode = 3;
         // dnn_mode is still 0, which gain mode refuses; forcing supplies mode 1 in its place.
         d.forced_flag = 1;
         d.forced_state = 0;
         // Level 2 differs from the 1 in the expected call, which shows that forcing replaces the
         // level as well as the mode.
         d.dnn_manual_mode = 2;
       },
       "BOX", 0, concat({{"ispOrvel_SetAEMode(3,1,1,1,3)", "ispOrvel_SetAGCGain(4)"}, off, wb})},
      {"forced night: mode 2 level 1",
       [](AeAwbSetting& a, DayNightSetting& d) {
         a.ae_mode = 3;
         d.forced_flag = 2;
         d.forced_state = 1;
       },
       "BOX", 0, concat({{"ispOrvel_SetAEMode(3,1,2,1,3)", "ispOrvel_SetAGCGain(4)"}, off, wb})},
      {"auto without DSS, day/night auto at level 0",
       [](AeAwbSetting& a, DayNightSetting& d) {
         a.ae_dss_mode = 0;
         d.dnn_manual_mode = 0;
       },
       "BOX",
       -1,
       {}},
      {"the same on the all-in-one form",
       [](AeAwbSetting& a, DayNightSetting& d) {
         a.ae_dss_mode = 0;
         d.dnn_manual_mode = 0;
       },
       "AIO", 0, concat({{"ispOrvel_SetAEMode(1,0,0,0,3)"}, off, wb})},
      {"WDR with level table", [](AeAwbSetting& a, DayNightSetting&) { a.wdr_enable = 1; }, "BOX", 0,
       concat({{"ispOrvel_SetAEMode(1,1,0,1,3)", "ispOrvel_SetDSSLimit(2)", "ispOrvel_SetBLC(0,0)",
                "ispOrvel_SetWDR(1)", "ispOrvel_SetWDRLevel(127)"},
               wb})},
      {"BLC with level table",
       [](AeAwbSetting& a, DayNightSetting&) {
         a.blc_enable = 1;
         // Level 4 is looked up as 10. Whichever of WDR and BLC is off gets its call first: here
         // WDR(0) precedes BLC(1,10), while the WDR case sends BLC(0,0) before WDR(1).
         a.ae_blc_level = 4;
       },
       "BOX", 0,
       concat(
           {{"ispOrvel_SetAEMode(1,1,0,1,3)", "ispOrvel_SetDSSLimit(2)", "ispOrvel_SetWDR(0)", "ispOrvel_SetBLC(1,10)"},
            wb})},
      {"WDR and BLC together refused",
       [](AeAwbSetting& a, DayNightSetting&) {
         a.wdr_enable = 1;
         a.blc_enable = 1;
       },
       "BOX",
       -1,
       {}},
      {"WDR outside auto mode refused",
       [](AeAwbSetting& a, DayNightSetting& d) {
         a.ae_mode = 3;
         a.wdr_enable = 1;
         // Day mode makes gain mode itself acceptable, which leaves WDR as the reason for the
         // refusal.
         d.dnn_mode = 1;
       },
       "BOX",
       -1,
       {}},
      {"BLC level outside the table stops before the backlight",
       [](AeAwbSetting& a, DayNightSetting&) {
         a.blc_enable = 1;
         // The table is consulted after the exposure calls, so -1 here does not mean that nothing
         // was sent: the mode and the DSS limit are already out.
         a.ae_blc_level = 5;
       },
       "BOX",
       -1,
       {"ispOrvel_SetAEMode(1,1,0,1,3)", "ispOrvel_SetDSSLimit(2)"}},
      {"BLC level is not looked up with both off", [](AeAwbSetting& a, DayNightSetting&) { a.ae_blc_level = 9; }, "BOX",
       0, concat({{"ispOrvel_SetAEMode(1,1,0,1,3)", "ispOrvel_SetDSSLimit(2)"}, off, wb})},
  };
  for (const AeAwbCase& c : cases) {
    SCOPED_TRACE(c.name);
    module(CAM_MODULE_ORVEL, 0, c.form_factor);
    AeAwbSetting a{};
    a.ae_mode = 1;
    a.ae_dss_mode = 1;
    a.ae_dss_limit = 2;
    a.ae_gain = 4;
    a.ae_exposure = 5;
    a.ae_shutter_speed = 7;
    a.awb_mode = 2;
    a.awb_rgain = 30;
    a.awb_bgain = 40;
    a.ae_blc_level = 2;
    DayNightSetting& d = g_currset.daynight;
    // The section lives in g_currset and outlasts a loop pass, so the previous case's edits must
    // be cleared first.
    d = DayNightSetting{};
    d.dnn_manual_mode = 1;
    d.ae_dnn_irmode = 3;
    c.set(a, d);
    const DayNightSetting dn_before = d;
    EXPECT_EQ(aeawb(a), c.rc);
    EXPECT_EQ(calls(), locked(c.expected));
    // Forcing replaces mode and level for the call only; the stored section, such as level 2 in
    // the forced day case, has to stay.
    EXPECT_EQ(std::memcmp(&dn_before, &g_currset.daynight, sizeof d), 0);
  }
}

// The alarm re-applies g_currset's sections under the lock it takes itself.
TEST_F(Orvel, ReapplyTakesTheLock) {
  g_currset.stream[0].width = 1280;
  // At this height the zoom of 2 goes through; at 1080 lines it would be sent as 0.
  g_currset.stream[0].height = 960;
  g_currset.image.sharpness = 32;
  g_currset.image.d_zoom = 2;
  g_currset.aeawb.ae_mode = 1;
  g_currset.aeawb.ae_dss_mode = 1;
  g_currset.daynight.dnn_manual_mode = 1;
  streamerCodec_ReapplyOrvel(nullptr);
  // The image section is applied before the exposure one, and fields not set above show up as 0,
  // as in SetWhiteBalance(0,0,0).
  EXPECT_EQ(calls(), locked({"ispOrvel_SetAperture(1,0)", "ispOrvel_SetFNR(0,0)", "ispOrvel_SetFlipMirror(0,0)",
                             "ispOrvel_SetFocusLimit(0)", "ispOrvel_SetAutoFocus(1)", "ispOrvel_SetDZoom(2)",
                             "ispOrvel_SetAEMode(1,1,0,1,0)", "ispOrvel_SetDSSLimit(0)", "ispOrvel_SetWDR(0)",
                             "ispOrvel_SetBLC(0,0)", "ispOrvel_SetWhiteBalance(0,0,0)"}));
}

TEST_F(Orvel, RefusesMissingSectionAndOtherModules) {
  ::testing::internal::CaptureStderr();
  {
    // The block ends this guard before image() and aeawb() take the lock themselves. The appliers
    // are called directly because those helpers take references and cannot pass null.
    CamModuleLockGuard lock;
    EXPECT_EQ(streamerCodec_ApplyImageOrvel(1, nullptr), -1);
    EXPECT_EQ(streamerCodec_ApplyAeAwbOrvel(nullptr), -1);
  }
  module(CAM_MODULE_FCB, 4);
  ImageSetting s{};
  AeAwbSetting a{};
  a.ae_mode = 1;
  // With DSS on, the record avoids the refusal that auto mode without DSS meets at day/night level
  // 0, so the module is what gets refused.
  a.ae_dss_mode = 1;
  EXPECT_EQ(image(1, s), -1);
  EXPECT_EQ(aeawb(a), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid Parameter"), std::string::npos);
  EXPECT_NE(err.find("NOT Support Sensor"), std::string::npos);
  EXPECT_EQ(calls(), Lines{});
}

}  // namespace
