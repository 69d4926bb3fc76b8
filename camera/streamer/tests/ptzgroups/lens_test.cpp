// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The lens actions of the built-in zoom block against the recording driver
// fakes: one table per block, the ONVIF stop, the lens command, the motion
// report switch, and the lock held on every driver call.
#include "ptz_test_support.h"

using namespace ptzt;

namespace {

// The fake drivers record each call as text. The tests set the stored settings, run one lens entry
// and compare the recorded calls in order. The helpers take the camera lock first, and
// driver_calls() checks that it was held for every call.
class Lens : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_currset, 0, sizeof g_currset);
    g_streamer.model = ModelParam{};
    fake_reset();
    // With the probe set, the fakes can ask at each driver call whether the lock is held. The
    // recorded line then ends in " [lock]", which driver_calls() looks for.
    fake_modules_SetLockProbe(cam_lock_held);
    // The start values differ from what the code should store, so a test that later sees
    // afFixState at 1 or the motion report at 0 knows that the code wrote it.
    g_ptz.afFixState.store(-1);
    g_ptz.rememberedZoom.store(0xfffe);
    g_streamerMotionReport.store(1);
  }
  void TearDown() override {
    fake_modules_SetLockProbe(nullptr);
    // Checks that no lens path returned with the camera lock still taken.
    EXPECT_EQ(cam_lock_held(), 0);
  }
  // The driver calls, every one of them made with the lock held.
  static std::vector<std::string> driver_calls() {
    // Fetching the calls also empties the record, so each call of this helper returns only what
    // happened since the last one. Tests rely on that when they compare several steps in a row.
    std::vector<std::string> out;
    for (std::string l : calls("isp")) {
      const std::string mark = " [lock]";
      // The size test comes first because l.size() - mark.size() would wrap round on a shorter
      // line. EXPECT does not stop the function, so the same condition is tested again before the
      // mark is cut off.
      EXPECT_TRUE(l.size() > mark.size() && l.compare(l.size() - mark.size(), mark.size(), mark) == 0) << l;
      if (l.size() > mark.size() && l.compare(l.size() - mark.size(), mark.size(), mark) == 0)
        l.resize(l.size() - mark.size());
      out.push_back(l);
    }
    return out;
  }
  static void builtin(int action, int number = 0) {
    CamLock lock;
    streamerPTZ_LensBuiltinRequest(action, number);
  }
  static void onvif(int action) {
    CamLock lock;
    streamerPTZ_LensOnvifRecord(action, 0);
  }
  static void command(uint32_t param) {
    CamLock lock;
    streamerPTZ_LensCommand(param);
  }
};

// One action on one block with the exact driver calls it must cause.
struct Row {
  const char* name;
  int type, model;
  std::vector<std::pair<const char*, int>> outs;  // getter out values
  // Return codes of the fakes, as opposed to the out values above. A -1 for ispFCB_GetFocusAuto
  // makes the read fail, and the row then expects the zoom to go on without touching the focus.
  std::vector<std::pair<const char*, int>> results;
  int action, number;
  // Picks the entry. The same action can differ between the two: 49 on the FCB does nothing on the
  // built-in entry but stops focus and zoom on the ONVIF one.
  bool onvif;
  std::vector<std::string> expect;
};

}  // namespace

TEST_F(Lens, ActionTable) {
  const std::vector<Row> rows = {
      {"orvel tele", 2, 0, {}, {}, 24, 0, false, {"ispOrvel_ZoomIn()"}},
      {"orvel wide", 2, 0, {}, {}, 25, 0, false, {"ispOrvel_ZoomOut()"}},
      {"orvel far", 2, 0, {}, {}, 26, 0, false, {"ispOrvel_FocusFar()"}},
      {"orvel near", 2, 0, {}, {}, 27, 0, false, {"ispOrvel_FocusNear()"}},
      {"orvel iris open", 2, 0, {}, {}, 28, 0, false, {"ispOrvel_ExposureDown()"}},
      {"orvel iris close", 2, 0, {}, {}, 29, 0, false, {"ispOrvel_ExposureUp()"}},
      {"orvel zoom stop", 2, 0, {}, {}, 45, 0, false, {"ispOrvel_ZoomStop()", "ispOrvel_SetAutoFocus(1)"}},
      {"orvel stop", 2, 0, {}, {}, 40, 0, false, {"ispOrvel_ZoomStop()", "ispOrvel_SetAutoFocus(1)"}},
      {"orvel iris stop stops the zoom", 2, 0, {}, {}, 49, 0, false,
       {"ispOrvel_ZoomStop()", "ispOrvel_SetAutoFocus(1)"}},
      {"orvel focus stop", 2, 0, {}, {}, 47, 0, false, {"ispOrvel_FocusStop()"}},
      {"orvel save", 2, 0, {}, {}, 74, 3, false, {"ispOrvel_SavePreset(3)"}},
      {"orvel go", 2, 0, {}, {}, 75, 3, false, {"ispOrvel_GotoPreset(3)"}},
      {"fcb tele, zoom-trigger focus", 4, 3, {{"ispFCB_GetFocusAuto", 1}}, {}, 24, 0, false,
       {"ispFCB_GetFocusAuto()", "ispFCB_SetFocusAuto(1)", "ispFCB_SetAFMode(2)", "ispFCB_ZoomTele(5)"}},
      {"fcb tele, focus read fails", 4, 3, {}, {{"ispFCB_GetFocusAuto", -1}}, 25, 0, false,
       {"ispFCB_GetFocusAuto()", "ispFCB_ZoomWide(5)"}},
      {"fcb far", 4, 3, {}, {}, 26, 0, false, {"ispFCB_SetFocusAuto(0)", "ispFCB_FocusFar(4)"}},
      {"fcb near", 4, 3, {}, {}, 27, 0, false, {"ispFCB_SetFocusAuto(0)", "ispFCB_FocusNear(4)"}},
      {"fcb iris open in iris priority", 4, 3, {{"ispFCB_GetAEMode", 3}}, {}, 28, 0, false,
       {"ispFCB_GetAEMode()", "ispFCB_IrisUp()"}},
      {"fcb iris close from full auto", 4, 3, {{"ispFCB_GetAEMode", 0}}, {}, 29, 0, false,
       {"ispFCB_GetAEMode()", "ispFCB_SetAEMode(3)", "ispFCB_IrisDown()"}},
      {"fcb zoom stop, same AE mode", 4, 3, {{"ispFCB_GetAEMode", 3}}, {}, 45, 0, false,
       {"ispFCB_ZoomStop()", "ispFCB_GetAEMode()", "ispFCB_SetFocusModeModel3(2,7,2,9)"}},
      {"fcb model 4 zoom stop", 4, 4, {{"ispFCB_GetAEMode", 3}}, {}, 40, 0, false,
       {"ispFCB_ZoomStop()", "ispFCB_GetAEMode()", "ispFCB_SetFocusModeModel4(2,7,2,9)"}},
      {"fcb focus stop", 4, 3, {}, {}, 47, 0, false, {"ispFCB_FocusStop()"}},
      {"fcb iris stop: nothing", 4, 3, {}, {}, 49, 0, false, {}},
      {"fcb iris stop on onvif: focus and zoom stop", 4, 3, {}, {}, 49, 0, true,
       {"ispFCB_FocusStop()", "ispFCB_ZoomStop()", "ispFCB_SetFocusModeModel3(1,7,2,9)"}},
      {"fcb 46 on the builtin entry: nothing", 4, 3, {}, {}, 46, 0, false, {}},
      {"zkr tele, af mode already 2", 5, 0, {{"ispZKR_GetAFMode", 2}}, {}, 24, 0, false,
       {"ispZKR_GetAFMode()", "ispZKR_ZoomTele(5)"}},
      {"zkr wide, af mode 1", 5, 0, {{"ispZKR_GetAFMode", 1}}, {}, 25, 0, false,
       {"ispZKR_GetAFMode()", "ispZKR_SetAFMode(2)", "ispZKR_ZoomWide(5)"}},
      {"zkr far", 5, 0, {{"ispZKR_GetAFMode", 2}}, {}, 26, 0, false,
       {"ispZKR_GetAFMode()", "ispZKR_SetAFMode(3)", "ispZKR_FocusFar(4)"}},
      {"zkr iris open", 5, 0, {{"ispZKR_GetAEMode", 0}}, {}, 28, 0, false,
       {"ispZKR_GetAEMode()", "ispZKR_SetAEMode(3)", "ispZKR_SetIris(4)", "ispZKR_IrisUp()"}},
      {"zkr iris close in manual", 5, 0, {{"ispZKR_GetAEMode", 3}}, {}, 29, 0, false,
       {"ispZKR_GetAEMode()", "ispZKR_IrisDown()"}},
      {"zkr focus stop", 5, 0, {}, {}, 47, 0, false, {"ispZKR_FocusStop()"}},
      {"zkr iris stop: nothing", 5, 0, {}, {}, 49, 0, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fake_reset();
    set_model(r.type, r.model);
    // For the FCB, 2 is the zoom-trigger focus mode, which is why tele sets auto focus and AF mode
    // 2 before it moves the lens. The other blocks run with 0.
    g_currset.image.af_mode = r.type == 4 ? 2 : 0;
    // The limit, interval and active values differ so that their order shows:
    // SetFocusModeModel3(2,7,2,9) is mode, limit, active, interval. Zoom speed 5 and focus speed 4
    // turn up in the same way in ZoomTele(5) and FocusFar(4).
    g_currset.image.af_limit = 7;
    g_currset.image.af_interval = 9;
    g_currset.image.af_active = 2;
    g_currset.image.zoom_speed = 5;
    g_currset.image.af_speed = 4;
    g_currset.image.fnr_mode = 1;  // word 216
    // A row whose GetAEMode gives 3 therefore already matches the setting, and its zoom stop
    // applies no exposure again.
    g_currset.aeawb.ae_mode = 6;   // iris priority: block code 3
    for (auto& [n, v] : r.outs) fake_set_out(n, v);
    for (auto& [n, v] : r.results) fake_set_result(n, v);
    if (r.onvif) onvif(r.action);
    else builtin(r.action, r.number);
    // Compares the whole sequence, so an extra call, a missing one or a changed order fails. An
    // empty list means that the driver must not be touched.
    EXPECT_EQ(driver_calls(), r.expect);
  }
}

TEST_F(Lens, OrvelZoomWithSlowShutterSwitchesAutoFocusOff) {
  set_model(2);
  g_currset.aeawb.ae_mode = 1;
  // Written by offset into the exposure record. Together with ae_mode 1 this makes the
  // slow-shutter case that the test is about.
  rec_set_u32(&g_currset.aeawb, 64, 1);
  g_currset.image.af_mode = 3;
  fake_set_out("ispOrvel_GetAutoFocus", 1);
  builtin(24);
  EXPECT_EQ(driver_calls(),
            (std::vector<std::string>{"ispOrvel_GetAutoFocus()", "ispOrvel_SetAutoFocus(0)", "ispOrvel_ZoomIn()"}));
  // In the table a zoom stop also calls SetAutoFocus(1). With these settings it must not, so auto
  // focus stays off after the zoom.
  builtin(45);
  EXPECT_EQ(driver_calls(), (std::vector<std::string>{"ispOrvel_ZoomStop()"}));
}

TEST_F(Lens, OnvifStopOnFcbReappliesExposureOnlyOnAModeChange) {
  set_model(4, 4);
  g_currset.image.af_mode = 3;
  g_currset.image.af_smart_focus = 2;
  g_currset.aeawb.ae_mode = 2;  // manual: block code 1
  // The setting asks for block code 1 and the block reports 0. This difference is what makes the
  // stop apply the exposure again.
  fake_set_out("ispFCB_GetAEMode", 0);
  onvif(46);
  auto lines = driver_calls();
  // Zoom stop, AE read, at least one exposure call and the focus mode make four. The check also
  // guards the indexing below.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ispFCB_ZoomStop()");
  EXPECT_EQ(lines[1], "ispFCB_GetAEMode()");
  // The exposure applier ran (with the lock it took itself) before the focus mode.
  EXPECT_NE(lines[2], "ispFCB_SetFocusModeModel4(3,0,0,0)");
  EXPECT_EQ(lines.back(), "ispFCB_SetFocusModeModel4(3,0,0,0)");
  // A stop on model 4 with smart focus arms the delayed focus, seen here as the state going from
  // -1 to 1.
  EXPECT_EQ(g_ptz.afFixState.load(), 1);
  // The block already in manual: no re-apply.
  fake_set_out("ispFCB_GetAEMode", 1);
  onvif(40);
  EXPECT_EQ(driver_calls(), (std::vector<std::string>{"ispFCB_ZoomStop()", "ispFCB_GetAEMode()",
                                                       "ispFCB_SetFocusModeModel4(3,0,0,0)"}));
  // ZKR: the applier always runs, then the re-focus.
  set_model(5);
  g_currset.image.af_mode = 1;
  onvif(46);
  lines = driver_calls();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "ispZKR_ZoomStop()");
  // Only the first and last calls are fixed. What the exposure applier does between them is not
  // this test's concern.
  EXPECT_EQ(lines.back(), "ispZKR_ReFocus()");
}

TEST_F(Lens, LensCommand) {
  set_model(4, 4);
  g_currset.image.af_mode = 3;
  g_currset.image.af_smart_focus = 3;
  g_currset.image.zoom_speed = 2;
  // The command code is in the high 16 bits and 0x100 in the low half means stop: 0x05010000
  // starts tele and 0x05010100 ends it.
  command(0x501u << 16);
  EXPECT_EQ(driver_calls(), (std::vector<std::string>{"ispFCB_ZoomTele(2)"}));
  // The motion report is switched off while the lens moves. The stop command below has to switch
  // it on again, or it would stay off.
  EXPECT_EQ(g_streamerMotionReport.load(), 0);
  // Stop: no AE check, model 4 arms the delayed focus.
  command((0x501u << 16) | 0x100);
  EXPECT_EQ(driver_calls(), (std::vector<std::string>{"ispFCB_ZoomStop()", "ispFCB_SetFocusModeModel4(3,0,0,0)"}));
  EXPECT_EQ(g_ptz.afFixState.load(), 1);
  EXPECT_EQ(g_streamerMotionReport.load(), 1);
  command(0x504u << 16);
  // The speed is 0 because SetUp cleared the settings and this test sets only the zoom speed.
  // Unlike the built-in action, the command does not switch auto focus off first.
  EXPECT_EQ(driver_calls(), (std::vector<std::string>{"ispFCB_FocusNear(0)"}));
  command((0x508u << 16) | 0x100);
  EXPECT_EQ(driver_calls(), (std::vector<std::string>{"ispFCB_FocusStop()"}));
  command(0x510u << 16);
  EXPECT_TRUE(driver_calls().empty());
  // Orvel.
  set_model(2);
  command((0x502u << 16) | 0x100);
  // No SetAutoFocus(1) follows here, unlike the zoom stop of the built-in entry.
  EXPECT_EQ(driver_calls(), (std::vector<std::string>{"ispOrvel_ZoomStop()"}));
  // Other sensor types skip it.
  set_model(1);
  command(0x501u << 16);
  EXPECT_TRUE(driver_calls().empty());
}

TEST_F(Lens, EveryEntryButTheEventPresetForgetsTheRememberedZoom) {
  set_model(4, 3);
  // 0x1234 stands for a zoom position remembered earlier, and 0xfffe is the value for none. Even a
  // focus stop, which does not move the zoom, must forget it.
  g_ptz.rememberedZoom.store(0x1234);
  builtin(47);
  EXPECT_EQ(g_ptz.rememberedZoom.load(), 0xfffe);
  // Planted again, because the first entry has already cleared it and the second check would
  // otherwise pass without any work.
  g_ptz.rememberedZoom.store(0x1234);
  command(0x504u << 16);
  EXPECT_EQ(g_ptz.rememberedZoom.load(), 0xfffe);
}
