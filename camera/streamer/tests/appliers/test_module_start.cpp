// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Module start for every module type, with and without a PTZ unit: the
// block's own start steps exactly, then the appliers in their order (their
// contents are pinned by the applier tests; here they are recorded by running
// the same appliers on the same sections).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "appliers_fixture.h"

namespace {

// Checks what streamerCodec_ModuleStart sends for each kind of camera module, and what it does
// later through the event loop. A test fills g_currset, runs the start and takes its log. It then
// runs the expected appliers on a copy of the settings through record() and compares the two logs,
// with the block's own start steps written out in front. With a PTZ unit, the dome-line rows
// expect dome commands in place of the block's start steps and appliers.
class ModuleStart : public Appliers {
 protected:
  // Microseconds, the same instant that the fixture's SetUp sets. Later times are written as
  // offsets from it.
  static constexpr int64_t kStart = 1'700'000'000'000'000;
  static void ptz(bool present) { g_streamer.option.ptz_present = present ? 1 : 0; }
  // Lines that fn logs.
  static Lines record(const std::function<void()>& fn) {
    // Drops lines left over from earlier calls, so the result holds only what fn logs.
    fake_calls_take();
    fn();
    return fake_calls_take();
  }
};

TEST_F(ModuleStart, BareSensorSendsDayNightExposureImage) {
  // A PTZ unit must make no difference to the bare sensor, so both rounds expect the same lines.
  for (bool with_ptz : {false, true}) {
    SCOPED_TRACE(with_ptz);
    module(CAM_MODULE_SENSOR);
    ptz(with_ptz);
    g_currset.daynight.dnn_mode = 1;
    g_currset.daynight.dnn_delaytime_mode = 5;
    g_currset.aeawb.change_kind = 5;
    g_currset.aeawb.ae_mode = 0;
    g_currset.aeawb.awb_mode = 1;
    g_currset.image.change_kind = 7;
    g_currset.image.gamma = 3;
    const GlobalSetting before = g_currset;
    ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_SENSOR, 2), 0);
    Lines got = calls();
    // The appliers run on a copy, so that the final compare of g_currset judges the module start
    // alone.
    GlobalSetting copy = before;
    Lines want = record([&] {
      streamerCodec_SetDayNightMT9D131(&copy.daynight, 2);
      streamerCodec_ApplyAeAwbMT9D131(&copy.aeawb);
      streamerCodec_ApplyImageMT9D131(&copy.image);
    });
    EXPECT_EQ(got, want);
    ASSERT_EQ(got.size(), 16u);
    // want comes from the same appliers and would change along with them, so one command record of
    // each applier is also pinned word for word, at 0, 2 and 9.
    EXPECT_EQ(got[0], "cmd 13/8/20 ch0 vpp0 0x0 vs2 1,0,5,0,0,0,2,0,0,0,0,0");
    EXPECT_EQ(got[2], "cmd 9/8/17 ch0 vpp0 0x0 vs2 1,0,0,0,1,0,1,3,0,0,0,0");
    EXPECT_EQ(got[9], "cmd 8/8/1 ch0 vpp0 0x0 vs2 0,3,0,0,0,0,0,0,0,0,0,0");
    // The setting keeps its own encoding (awb_mode 1, not 3).
    EXPECT_EQ(std::memcmp(&before, &g_currset, sizeof g_currset), 0);
  }
}

// Image: sharpness 32 (auto aperture), focus limit 6; AE mode 1 with DSS;
// day/night auto at level 1.
void dome_sections() {
  g_currset.image.sharpness = 32;
  g_currset.image.af_limit = 6;
  g_currset.aeawb.ae_mode = 1;
  g_currset.aeawb.ae_dss_mode = 1;
  g_currset.daynight.dnn_manual_mode = 1;
}

TEST_F(ModuleStart, DomeBlockWithoutPtz) {
  // clock, resolution and zoom are expected values; the fields before them are input.
  struct Case {
    const char* name;
    int32_t flip, mirror, fnr;
    uint32_t tv_mode, width, height;
    int clock, resolution, zoom;
  };
  // The clock is 0 for NTSC and 1 for PAL, but flip, mirror or the noise filter makes it 2 under
  // either standard. 960 lines give resolution 8 and zoom 1; the heights 1080, 720 and 480 give 7
  // and 0.
  const Case cases[] = {
      {"NTSC, 1080 lines", 0, 0, 0, 0, 1920, 1080, 0, 7, 0},
      {"PAL, 960 lines", 0, 0, 0, 1, 1280, 960, 1, 8, 1},
      {"flip", 1, 0, 0, 1, 1280, 720, 2, 7, 0},
      {"mirror", 0, 1, 0, 0, 1280, 960, 2, 8, 1},
      {"noise filter", 0, 0, 1, 0, 640, 480, 2, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init_event_loop();
    // The row before left the clock 20 s ahead, so it is set back before the start arms its alarm.
    host_clock_override(kStart);
    module(CAM_MODULE_ORVEL);
    ptz(false);
    dome_sections();
    g_currset.image.flip = c.flip;
    g_currset.image.mirror = c.mirror;
    g_currset.image.fnr_mode = c.fnr;
    // The zoom given to the image applier follows the picture height, so this 3 must not turn up
    // as its first argument.
    g_currset.image.d_zoom = 3;
    g_currset.liveview.tv_mode = c.tv_mode;
    g_currset.stream[0].width = c.width;
    g_currset.stream[0].height = c.height;
    ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_ORVEL, 1), 0);
    Lines got = calls();
    GlobalSetting copy = g_currset;
    Lines appliers = record([&] {
      // These two appliers are called with the lock already held, unlike the FCB ones, which take
      // it themselves.
      CamModuleLockGuard lock;
      streamerCodec_ApplyImageOrvel(c.zoom, &copy.image);
      streamerCodec_ApplyAeAwbOrvel(&copy.aeawb);
    });
    // The start steps and the appliers run under the lock. The focus limit 6 is sent before the
    // soft reset, the resolution after it.
    EXPECT_EQ(got, concat({locked({"ispOrvel_SetDigitalOutClock(" + std::to_string(c.clock) + ")",
                                   "ispOrvel_SetFocusLimit(6)", "ispOrvel_SoftReset()",
                                   "ispOrvel_SetResolution(" + std::to_string(c.resolution) + ")"}),
                           appliers}));
    EXPECT_EQ(streamerCodec_SavedFocusLimit(), 6);

    // The re-apply alarm fires once, 8 s after the start, under the lock.
    host_clock_override(kStart + 7'999'999);
    event_loop(0);
    EXPECT_EQ(calls(), Lines{});
    host_clock_override(kStart + 8'000'000);
    event_loop(0);
    Lines reapply = calls();
    // The alarm repeats the two appliers only. Clock, focus limit, reset and resolution are not
    // sent again.
    EXPECT_EQ(reapply, appliers);
    // Well past a second period of 8 s, so an alarm that armed itself again would show here.
    host_clock_override(kStart + 20'000'000);
    event_loop(0);
    EXPECT_EQ(calls(), Lines{});
  }
}

// The saved focus limit is the one of the last module start.
TEST_F(ModuleStart, SavedFocusLimitFollowsTheStart) {
  module(CAM_MODULE_ORVEL);
  dome_sections();
  g_currset.image.af_limit = 2;
  ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_ORVEL, 1), 0);
  EXPECT_EQ(streamerCodec_SavedFocusLimit(), 2);
  g_currset.image.af_limit = 9;  // a later change does not move it
  EXPECT_EQ(streamerCodec_SavedFocusLimit(), 2);
}

TEST_F(ModuleStart, DomeBlockWithPtzWritesTheDomeCameraBlock) {
  // block is the dome's reply to CameraGet, and get_result the return value of that call. expected
  // holds the write-back, or only the read when nothing may be written.
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    int get_result;
    uint32_t tv_mode, height;
    Lines expected;
  };
  // word0 = bytes 0-3, word1 = bytes 4-7 (6 clock, 7 resolution).
  const Case cases[] = {
      {"noise reduction on: clock 2, 960 lines: resolution 1", {1, 2, 3, 0, 5, 1, 0, 0}, 0, 0, 960,
       {"ptzS2C_CameraGet(7)", "ptzS2C_CameraSet(7,197121,16908549)"}},
      {"flip/mirror on, already 2", {0, 0, 0, 1, 0, 0, 2, 1}, 0, 1, 1080,
       {"ptzS2C_CameraGet(7)", "ptzS2C_CameraSet(7,16777216,131072)"}},
      {"plain PAL, 1080 lines", {9, 9, 9, 0, 9, 0, 2, 1}, 0, 1, 1080,
       {"ptzS2C_CameraGet(7)", "ptzS2C_CameraSet(7,592137,65545)"}},
      {"plain NTSC", {0, 0, 0, 0, 0, 0, 1, 0}, 0, 0, 1080, {"ptzS2C_CameraGet(7)", "ptzS2C_CameraSet(7,0,0)"}},
      {"short reply: nothing written back", {0, 0, 0, 1, 0, 0, 0, 0}, -1, 0, 960, {"ptzS2C_CameraGet(7)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module(CAM_MODULE_ORVEL);
    ptz(true);
    fake_set_out_bytes("ptzS2C_CameraGet", c.block);
    // With -1 the start still returns 0 but sends no CameraSet, since the block's other bytes are
    // not known well enough to be written back.
    fake_set_result("ptzS2C_CameraGet", c.get_result);
    g_currset.liveview.tv_mode = c.tv_mode;
    g_currset.stream[0].width = c.height == 960 ? 1280 : 1920;
    g_currset.stream[0].height = c.height;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_ORVEL, 1), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls(), locked(c.expected));
    // No re-apply alarm with a PTZ unit.
    host_clock_override(kStart + 9'000'000);
    // One second past the 8 s at which the alarm fires without a PTZ unit.
    event_loop(0);
    EXPECT_EQ(calls(), Lines{});
    // The next row starts its module at kStart again.
    host_clock_override(kStart);
  }
}

TEST_F(ModuleStart, Lg1905RunsEveryApplierWithoutTheLock) {
  // The last expected line, language mode 4, comes from this file and not from g_currset.
  std::ofstream(root_ + "/mnt/user/conf.d/language") << "French\n";
  for (bool with_ptz : {false, true}) {
    SCOPED_TRACE(with_ptz);
    module(CAM_MODULE_LG1905);
    ptz(with_ptz);
    g_currset.image.brightness = 2;
    g_currset.image.usertitle = 1;
    std::strcpy(g_currset.image.usertitlestr, "Door");
    g_currset.image.blc_wdr_mode = 2;
    g_currset.image.blc_level = 4;
    g_currset.image.privacy_mode = 1;
    g_currset.aeawb.ae_mode = 1;
    // Forcing sets the manual mode to 1 by itself: dnn_manual_mode is 0 here, yet
    // SetDayNight(2,1,5) is expected.
    g_currset.daynight.forced_flag = 1;
    g_currset.daynight.forced_state = 1;
    ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_LG1905, 1), 0);
    // The order is image, exposure, day/night, backlight, privacy, language. Brightness 2 becomes
    // 10, and color_gain 0 still sends SetDEffect(4,0).
    EXPECT_EQ(calls(), (Lines{"ispLG1905_SetBrightness(10)", "ispLG1905_SetSharpness(0)", "ispLG1905_SetDZoomPIP(0)",
                              "ispLG1905_SetTitle(1,\"Door\",0,0)", "ispLG1905_SetDEffect(0,1)",
                              "ispLG1905_SetDEffect(4,0)", "ispLG1905_SetStabilizer(0)", "ispLG1905_SetAEMode(1)",
                              "ispLG1905_SetShutterLimit(0)", "ispLG1905_SetWhiteBalance(0,0,0,0)",
                              "ispLG1905_SetDayNight(2,1,5)", "ispLG1905_SetBLCMode(2)", "ispLG1905_SetBLC(4)",
                              "ispLG1905_SetAGC(0)", "ispLG1905_SetSensUp(0,0)", "ispLG1905_SetShutterSpeed(0)",
                              "ispLG1905_Set3DDNR(0)", "ispLG1905_SetPrivacyMaskMode(1)",
                              "ispLG1905_SetPrivacyMaskRcpMode(0)", "ispLG1905_SetPrivacyMaskColor(0,0,0,0)",
                              "ispLG1905_Language_Mode(4)"}));
  }
}

// FCB sections: manual exposure, white balance 1; day/night auto.
void fcb_sections() {
  g_currset.image.brightness = 2;
  g_currset.image.af_mode = 1;
  g_currset.aeawb.ae_mode = 2;
  g_currset.aeawb.awb_mode = 1;
  g_currset.daynight.dnn_switchbw = 8;
}

TEST_F(ModuleStart, FcbBlockWithoutPtz) {
  // monitor, sync and protect are outputs of the faked reads; model_code and adjust_read are
  // return values. ir_variant tells which day/night applier the start must choose.
  struct Case {
    const char* name;
    int model;
    const char* form_factor;
    uint32_t tv_mode;
    int monitor, sync, model_code, protect, adjust_read;
    bool ir_variant;
    Lines start;
  };
  // A mode is set only when the read differs from what is wanted: monitor 0 with tv_mode 1 gives
  // SetMonitorMode(3,1), and sync 1 is set to 0 and read again. The auto-focus steps need model
  // code 0x462 and are cut short when protection already reads 1. If the adjust data read gives
  // -1, SetProtectAF(1) is not sent. Both model 3 rows end with the pan/tilt angle; the model 4
  // rows do not have it.
  const Case cases[] = {
      {"model 3, PAL, sync fixed, auto-focus fix", 3, "BOX", 1, 0, 1, 0x462, 0, 0, false,
       {"ispFCB_Init()", "ispFCB_GetMonitorMode()", "ispFCB_GetSyncMode()", "ispFCB_SetSyncMode(0)",
        "ispFCB_GetSyncMode()", "ispFCB_SetMonitorMode(3,1)", "ispFCB_GetModelCode()", "ispFCB_GetProtectAF()",
        "ispFCB_EnterAdjustMode()", "ispFCB_ReleaseAdjustProtect()", "ispFCB_SetAFModeAdjustData(1)",
        "ispFCB_GetAFModeAdjustData()", "ispFCB_SetProtectAF(1)", "ispFCB_GetProtectAF()",
        "ispFCB_SetPanTiltAngle(0,0)"}},
      {"model 4, NTSC, modes right, other model code", 4, "BOX", 0, 0, 0, 0x463, 0, 0, true,
       {"ispFCB_Init()", "ispFCB_GetMonitorMode()", "ispFCB_GetSyncMode()", "ispFCB_GetModelCode()"}},
      {"all-in-one model 3, AF already protected", 3, "AIO", 0, 1, 0, 0x462, 1, 0, true,
       {"ispFCB_Init()", "ispFCB_GetMonitorMode()", "ispFCB_GetSyncMode()", "ispFCB_SetMonitorMode(3,0)",
        "ispFCB_GetModelCode()", "ispFCB_GetProtectAF()", "ispFCB_SetPanTiltAngle(0,0)"}},
      {"model 4, adjust data not read back", 4, "BOX", 1, 1, 0, 0x462, 0, -1, true,
       {"ispFCB_Init()", "ispFCB_GetMonitorMode()", "ispFCB_GetSyncMode()", "ispFCB_GetModelCode()",
        "ispFCB_GetProtectAF()", "ispFCB_EnterAdjustMode()", "ispFCB_ReleaseAdjustProtect()",
        "ispFCB_SetAFModeAdjustData(1)", "ispFCB_GetAFModeAdjustData()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the answers scripted by the row before. The start and the recording below must then
    // read the same answers, or their logs would differ.
    fake_reset();
    module(CAM_MODULE_FCB, c.model, c.form_factor);
    ptz(false);
    fcb_sections();
    g_currset.liveview.tv_mode = c.tv_mode;
    fake_set_out("ispFCB_GetMonitorMode", c.monitor);
    fake_set_out("ispFCB_GetSyncMode", c.sync);
    fake_set_result("ispFCB_GetModelCode", c.model_code);
    fake_set_out("ispFCB_GetProtectAF", c.protect);
    fake_set_result("ispFCB_GetAFModeAdjustData", c.adjust_read);
    // With 1 the infrared variant also switches automatic mode on, on model 3 as well. With 0
    // model 3 would send only the level.
    fake_set_result("ispFCB_GetICR", 1);
    ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_FCB, 1), 0);
    Lines got = calls();
    GlobalSetting copy = g_currset;
    Lines appliers = record([&] {
      streamerCodec_ApplyImageFCB(&copy.image);
      streamerCodec_ApplyAeAwbFCB(&copy.aeawb);
      // Of the rows here, only model 3 in a BOX uses the plain variant; model 4 and the all-in-one
      // model 3 use the infrared one.
      if (c.ir_variant)
        streamerCodec_SetDayNightFCBIr(&copy.daynight);
      else
        streamerCodec_SetDayNightFCB(&copy.daynight);
    });
    // locked() covers only the start steps, since the recorded lines already carry their lock
    // marks.
    EXPECT_EQ(got, concat({locked(c.start), appliers}));
    // The infrared variant asks the block for its state first.
    EXPECT_EQ(std::find(appliers.begin(), appliers.end(), "ispFCB_GetICR() [lock]") != appliers.end(), c.ir_variant);
  }
}

TEST_F(ModuleStart, ZkrBlockWithoutPtz) {
  module(CAM_MODULE_ZKR);
  ptz(false);
  g_currset.liveview.tv_mode = 1;
  g_currset.image.af_mode = 0;
  g_currset.aeawb.ae_mode = 2;
  g_currset.daynight.dnn_mode = 1;
  g_currset.privacymask.masking_enable = 1;
  // The fixture zeroes the settings, and a masking_id of 0 does not mean an unused entry. Each
  // entry has to be marked free before one is filled.
  for (auto& e : g_currset.privacymask.zkr.entry) e.masking_id = GS_MASK_FREE;
  g_currset.privacymask.zkr.entry[0].masking_id = 2;
  g_currset.privacymask.zkr.entry[0].masking_right = 16;
  g_currset.privacymask.zkr.entry[0].masking_bottom = 9;
  // Both reads disagree with the settings: monitor 0 with tv_mode 1, and CVBS 1 where 0 is wanted.
  // So both set calls are expected.
  fake_set_out("ispZKR_GetMonitorMode", 0);
  fake_set_out("ispZKR_GetCVBSMode", 1);
  ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_ZKR, 1), 0);
  Lines got = calls();
  GlobalSetting copy = g_currset;
  Lines appliers = record([&] {
    streamerCodec_ApplyImageZKR(&copy.image);
    streamerCodec_ApplyAeAwbZKR(&copy.aeawb);
    streamerCodec_SetDayNightZKR(&copy.daynight);
  });
  Lines masks = record([&] { streamerCodec_ApplyPrivacyZKR(254, 4, &copy.privacymask); });
  // The masks are switched off after the appliers and then built up again, with the display call
  // last.
  EXPECT_EQ(got, concat({locked({"ispZKR_Init()", "ispZKR_GetMonitorMode()", "ispZKR_GetCVBSMode()",
                                 "ispZKR_SetMonitorMode(1)", "ispZKR_SetCVBSMode(0)", "ispZKR_SetLensShading(1)"}),
                         appliers, locked({"ispZKR_SetMaskOff()"}), masks}));
  EXPECT_EQ(masks.front(), "ispZKR_SetMaskUse(0,0) [lock]");
  // Mask 2 runs from (0,0), left at zero by the fixture, to the right and bottom values 16 and 9
  // set above.
  EXPECT_EQ(masks[2], "ispZKR_SetMaskArea(2,0,0,16,9) [lock]");
  EXPECT_EQ(masks.back(), "ispZKR_SetMaskDisplay(1) [lock]");

  // Modes already right: no set.
  fake_set_out("ispZKR_GetMonitorMode", 1);
  fake_set_out("ispZKR_GetCVBSMode", 0);
  ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_ZKR, 1), 0);
  got = calls();
  // Lens shading as the fourth line leaves no room for a set call after the two reads.
  EXPECT_EQ(Lines(got.begin(), got.begin() + 4),
            locked({"ispZKR_Init()", "ispZKR_GetMonitorMode()", "ispZKR_GetCVBSMode()", "ispZKR_SetLensShading(1)"}));
}

TEST_F(ModuleStart, FcbAndZkrWithPtzSetTheStandardThroughTheDome) {
  for (int type : {CAM_MODULE_FCB, CAM_MODULE_ZKR}) {
    struct Case {
      uint32_t tv_mode;
      Lines expected;
    };
    // tv_mode is passed on as it is for 0 and 1. With 2 nothing is sent, and the start still
    // succeeds. The 7 is the dome line set by the fixture.
    for (const Case& c : {Case{0, {"ptzS2C_CamResolutionSet(7,0)"}}, Case{1, {"ptzS2C_CamResolutionSet(7,1)"}},
                          Case{2, {}}}) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(c.tv_mode));
      module(type, 4);
      ptz(true);
      g_currset.liveview.tv_mode = c.tv_mode;
      ASSERT_EQ(streamerCodec_ModuleStart(type, 1), 0);
      EXPECT_EQ(calls(), locked(c.expected));
    }
  }
}

// The codec thread starts before the PTZ thread has opened the dome line: a
// dome start waits for the line (at most 5 s), then talks on it.
TEST_F(ModuleStart, DomeStartWaitsForThePtzThreadsLine) {
  module(CAM_MODULE_FCB, 4);
  ptz(true);
  g_currset.liveview.tv_mode = 1;
  // -1 means that no line is open yet. The fixture had stored 7.
  g_ptzDomeLine.store(-1);
  std::thread ptz_thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_ptzDomeLine.store(9);
  });
  ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_FCB, 1), 0);
  ptz_thread.join();
  EXPECT_EQ(calls(), locked({"ptzS2C_CamResolutionSet(9,1)"}));
  // No line at all: the start goes on after its wait, on no line.
  g_ptzDomeLine.store(-1);
  // The fixture holds the host clock still, so real time is measured with steady_clock. The limit
  // of 30 s leaves ample room above the 5 s wait and still catches a start that never gives up.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(streamerCodec_ModuleStart(CAM_MODULE_FCB, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  // The command is still issued, with -1 as its line, and the start returns 0.
  EXPECT_EQ(calls(), locked({"ptzS2C_CamResolutionSet(-1,1)"}));
}

TEST_F(ModuleStart, UnknownTypeFails) {
  // Three values that match no module type. The start must fail before it makes a driver or dome
  // call.
  for (int type : {0, 6, -1}) {
    module(type);
    EXPECT_EQ(streamerCodec_ModuleStart(type, 1), -1);
    EXPECT_EQ(calls(), Lines{});
  }
}

}  // namespace
