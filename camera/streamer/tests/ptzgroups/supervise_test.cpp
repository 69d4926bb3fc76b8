// The periodic supervision on the injectable clock: zoom display and the
// error score, the delayed one-push focus, the day/night input counters, the
// keypad menu with its SAVE reports, and the dome refresh against domesim.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dome_fixture.h"
#include "dome_line.h"
#include "ptz_test_support.h"
#include "test_seams.h"

using namespace ptzt;

namespace {

constexpr int64_t kStart = 1'700'000'000'000'000;

struct Clocked {
  Reports reports;
  CodecTap tap;
  int64_t now = kStart;
  void start() {
    private_ipc();
    ASSERT_TRUE(reports.open());
    host_clock_override(now);
    streamerPTZ_ResetClocks();
    tap.install();
  }
  void stop() {
    tap.remove();
    reports.close();
    host_clock_override(0);
  }
  // Moves the clock by ms and runs one pass of the periodic work.
  void tick(int ms) {
    now += int64_t{ms} * 1000;
    host_clock_override(now);
    streamerPTZ_Periodic(reports.queue);
  }
};

class Supervise : public ::testing::Test {
 protected:
  Clocked c;
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/ptzsv.XXXXXX";
    root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/dev/gpio/native");
    std::filesystem::create_directories(root + "/var/log");
    setenv("CAMERA_ROOT", root.c_str(), 1);
    std::memset(&g_currset, 0, sizeof g_currset);
    g_streamer.model = ModelParam{};
    fake_reset();
    g_ptz.afFixState.store(-1);
    g_streamerCodecStarted.store(1);
    g_ptz.gpio63Fd = -1;
    g_ptz.keypadUsable = false;
    g_ptzLastZoomFactor.store(0);
    fake_modules_SetLockProbe(cam_lock_held);
    c.start();
  }
  void TearDown() override {
    c.stop();
    fake_modules_SetLockProbe(nullptr);
    if (g_ptz.gpio63Fd >= 0) close(g_ptz.gpio63Fd);
    g_ptz.gpio63Fd = -1;
    EXPECT_EQ(cam_lock_held(), 0);
    unsetenv("CAMERA_ROOT");
    std::filesystem::remove_all(root);
  }
  void gpio63(int level) {
    std::ofstream(root + "/dev/gpio/native/gpio063", std::ios::binary | std::ios::trunc).put(level ? 1 : 0);
  }
};

}  // namespace

TEST_F(Supervise, OrvelZoomLevelAndErrorScore) {
  set_model(2);
  fake_set_result("ispOrvel_GetZoomRatio", 5);
  c.tick(100);  // clock not run out
  EXPECT_TRUE(calls("ispOrvel_GetZoomRatio").empty());
  c.tick(101);
  EXPECT_EQ(c.tap.zoom_labels(), (std::vector<int>{5}));
  EXPECT_EQ(g_ptzLastZoomFactor.load(), 5);
  c.tick(201);  // same level: nothing drawn
  EXPECT_EQ(c.tap.zoom_labels().size(), 1u);
  // Four failed reads, then a good one: report 381 instead of a label.
  fake_set_result("ispOrvel_GetZoomRatio", -1);
  for (int i = 0; i < 4; ++i) c.tick(201);
  fake_set_result("ispOrvel_GetZoomRatio", 7);
  c.tick(201);
  EXPECT_EQ(c.reports.take(), (std::vector<uint32_t>{381}));
  EXPECT_EQ(c.tap.zoom_labels().size(), 1u);
  c.tick(201);
  EXPECT_EQ(c.tap.zoom_labels(), (std::vector<int>{5, 7}));
  // Three failures (one of them -2 counts 2) ... -2 twice is 4: 381 again.
  fake_set_result("ispOrvel_GetZoomRatio", -2);
  c.tick(201);
  c.tick(201);
  fake_set_result("ispOrvel_GetZoomRatio", 7);
  c.tick(201);
  EXPECT_EQ(c.reports.take(), (std::vector<uint32_t>{381}));
  // Only once the codec runs.
  g_streamerCodecStarted.store(0);
  fake_calls_take();
  c.tick(201);
  EXPECT_TRUE(calls("ispOrvel_GetZoomRatio").empty());
  // The codec restart clears the drawn factor: drawn again.
  g_streamerCodecStarted.store(1);
  g_ptzLastZoomFactor.store(0);
  c.tick(201);
  EXPECT_EQ(c.tap.zoom_labels().back(), 7);
}

TEST_F(Supervise, FcbModel4OnePushFocusTwoSecondsAfterStart) {
  set_model(4, 4);
  fake_set_out("ispFCB_GetFocusAuto", 0);
  fake_set_result("ispFCB_GetZoomPosition", 0x1234);
  fake_set_result("ispFCB_GetICR", -1);
  int fired_at = -1;
  for (int t = 201, i = 0; i < 30; ++i, t += 201) {
    c.tick(201);
    if (!calls("ispFCB_FocusOnePush").empty()) {
      EXPECT_EQ(fired_at, -1) << "fired twice";
      fired_at = t;
    }
  }
  // Armed on the first pass (201 ms), fired on the first pass more than 2 s later.
  EXPECT_EQ(fired_at, 201 * 11);
}

TEST_F(Supervise, FcbModel4ShowsZoomAndFollowsTheIrCut) {
  set_model(4, 4);
  g_currset.daynight.ae_dnn_irmode = 2;
  g_currset.daynight.dnn_switchbw = 9;
  fake_set_result("ispFCB_GetZoomPosition", 0x1234);
  fake_set_result("ispFCB_GetICR", 1);
  c.tick(201);
  auto l = calls("ispFCB_");
  auto has = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
  EXPECT_TRUE(has("ispFCB_ShowZoomPosition(4660) [lock]"));
  EXPECT_TRUE(has("ispFCB_SetIRMode(0) [lock]"));
  EXPECT_TRUE(has("ispFCB_SetIRCorrection(0) [lock]"));
  EXPECT_TRUE(has("ispFCB_SetAutoICR(1) [lock]"));
  EXPECT_TRUE(has("ispFCB_SetAutoICRLevel(9) [lock]"));
  // Night (ICR 0), input line active: back to day after 28 passes.
  fake_set_result("ispFCB_GetICR", 0);
  fake_set_result("ispFCB_GetGpio0", 1);
  c.tick(201);
  l = calls("ispFCB_");
  EXPECT_TRUE(has("ispFCB_SetIRMode(3) [lock]"));
  EXPECT_TRUE(has("ispFCB_SetICR(1) [lock]"));
  fake_set_result("ispFCB_GetGpio66", 1);
  for (int i = 0; i < 27; ++i) c.tick(201);
  EXPECT_TRUE(calls("ispFCB_SetICR(0)").empty());
  c.tick(201);
  EXPECT_EQ(calls("ispFCB_SetICR(0)").size(), 1u);
}

TEST_F(Supervise, ZkrAioBackToAutomaticAfter28ActivePolls) {
  set_model(5, 0, false, "AIO");
  g_currset.daynight.ae_dnn_irmode = 2;
  g_currset.daynight.dnn_manual_mode = 2;
  g_currset.daynight.dnn_delaytime_mode = 10;
  fake_set_out("ispZKR_GetICRStatus", 3);
  fake_set_result("ispZKR_GetZoomLevel", 4);
  fake_set_result("ispZKR_GetGpio66", 1);
  c.tick(201);  // first pass
  EXPECT_EQ(calls("ispZKR_Set"),
            (std::vector<std::string>{"ispZKR_SetDayNightMode(2) [lock]", "ispZKR_SetIRMode(2) [lock]"}));
  for (int i = 0; i < 27; ++i) c.tick(201);
  auto l = calls("ispZKR_Set");
  EXPECT_EQ(std::count(l.begin(), l.end(), "ispZKR_SetDayNightMode(1) [lock]"), 0);
  c.tick(201);
  EXPECT_EQ(
      calls("ispZKR_Set"),
      (std::vector<std::string>{"ispZKR_SetIRMode(0) [lock]", "ispZKR_SetDayNightMode(1) [lock]",
                                "ispZKR_SetDayNightAuto(0,160,60,10) [lock]", "ispZKR_SetDayNightMode(0) [lock]"}));
  // An inactive line clears the count.
  fake_set_result("ispZKR_GetGpio66", 0);
  c.tick(201);
  fake_set_result("ispZKR_GetGpio66", 1);
  for (int i = 0; i < 27; ++i) c.tick(201);
  EXPECT_EQ(calls("ispZKR_SetDayNightMode(1)").size(), 0u);
}

TEST_F(Supervise, OrvelAioDayNight) {
  set_model(2, 0, false, "AIO");
  g_currset.aeawb.ae_mode = 1;
  rec_set_u32(&g_currset.aeawb, 64, 1);
  g_currset.daynight.ae_dnn_irmode = 3;
  fake_set_result("ispOrvel_GetZoomRatio", 1);
  fake_set_result("ispOrvel_GetDayNightState", 1);
  fake_set_result("ispOrvel_GetGpio66", 0);
  c.tick(201);
  EXPECT_EQ(g_currset.daynight.dnn_state, 1);
  EXPECT_EQ(calls("ispOrvel_Set"),
            (std::vector<std::string>{"ispOrvel_SetAEMode(1,1,2,1,3) [lock]", "ispOrvel_SetIrLines(3) [lock]"}));
  fake_set_result("ispOrvel_GetGpio66", 1);
  for (int i = 0; i < 27; ++i) c.tick(201);
  EXPECT_TRUE(calls("ispOrvel_SetDayNight").empty());
  c.tick(201);
  EXPECT_EQ(calls("ispOrvel_SetDayNight"), (std::vector<std::string>{"ispOrvel_SetDayNight(1,1,0) [lock]"}));
  fake_set_result("ispOrvel_GetDayNightState", 0);
  c.tick(201);
  EXPECT_EQ(g_currset.daynight.dnn_state, 0);
  EXPECT_EQ(calls("ispOrvel_Set"),
            (std::vector<std::string>{"ispOrvel_SetAEMode(1,1,0,1,3) [lock]", "ispOrvel_SetIrLines(0) [lock]"}));
}

TEST_F(Supervise, KeypadMenuOpenSaveAndClose) {
  set_model(4, 3, false, "AIO");
  g_currset.daynight.forced_flag = 1;  // no automatic day/night noise
  g_currset.osd.osd_id = 7;
  std::snprintf(g_currset.osd.osd_title, sizeof g_currset.osd.osd_title, "GATE");
  const uint8_t ip[4] = {10, 1, 2, 3};
  std::memcpy(&g_currset.network.net_ip, ip, 4);
  g_currset.network.net_dhcp = 0;
  fake_set_result("ispFCB_GetZoomLevel", 3);
  gpio63(0);
  g_ptz.gpio63Fd = open((root + "/dev/gpio/native/gpio063").c_str(), O_RDONLY);
  ASSERT_GE(g_ptz.gpio63Fd, 0);
  g_ptz.keypadUsable = true;
  // Enter while GPIO 63 is low opens the menu.
  fake_set_result("ad799xGetKeyValue", 4);
  c.tick(201);
  auto l = calls("ispFCB_SetOsdString(1,");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "ispFCB_SetOsdString(1,\"CAMERA SETUP\") [lock]");
  // Keys: release, enter (edit the ID), up (hundreds), enter, down x3, enter (SAVE).
  for (int key : {2, 4, 2, 8, 2, 4, 2, 16, 2, 16, 2, 16, 2, 4, 2}) {
    fake_set_result("ad799xGetKeyValue", key);
    c.tick(50);
  }
  EXPECT_EQ(g_currset.osd.osd_id, 107u);
  EXPECT_STREQ(g_currset.osd.osd_title, "GATE");
  uint8_t b[4];
  std::memcpy(b, &g_currset.network.net_broadcast, 4);
  EXPECT_EQ(hex(b, 4), "0A 01 02 FF");
  std::memcpy(b, &g_currset.network.net_gateway, 4);
  EXPECT_EQ(hex(b, 4), "0A 01 02 01");
  std::memcpy(b, &g_currset.network.net_ip, 4);
  EXPECT_EQ(hex(b, 4), "0A 01 02 03");
  EXPECT_EQ(c.reports.take(), (std::vector<uint32_t>{384, 383}));
  // SAVE again: nothing changed, no report.
  fake_set_result("ad799xGetKeyValue", 4);
  c.tick(50);
  EXPECT_TRUE(c.reports.take().empty());
  // GPIO 63 high closes the menu; keys do nothing then.
  gpio63(1);
  fake_calls_take();
  c.tick(201);
  EXPECT_EQ(calls("ispFCB_ClearTitleLines"), (std::vector<std::string>{"ispFCB_ClearTitleLines(1,10) [lock]"}));
  fake_set_result("ad799xGetKeyValue", 16);
  c.tick(50);
  EXPECT_TRUE(calls("ispFCB_SetTitlePosition").empty());
}

// ---- the dome refresh of the supervision, against domesim ----------------------

namespace {

class SuperviseDome : public DomeSimTest {
 protected:
  Clocked c;
  void SetUp() override {
    DomeSimTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    std::memset(&g_currset, 0, sizeof g_currset);
    set_model(2, 0, true);
    g_ptzDomeLine.store(sim.fd);
    g_ptz.domeId.store(-1);
    fake_reset();
    c.start();
    seam::advance(0);  // the line's waits leave the clock to the test
  }
  void TearDown() override {
    c.stop();
    g_ptzDomeLine.store(-1);
    DomeSimTest::TearDown();
  }
};

}  // namespace

TEST_F(SuperviseDome, RefreshEndAndErrorScore) {
  for (int i = 0; i < 5; ++i) c.tick(1001);  // count, count, count, address, status
  EXPECT_TRUE(c.reports.take().empty());
  EXPECT_EQ(sim.lines("rx AC 04 23").size(), 1u);  // the address, once
  // A silent dome five times (-2 each), then an answer: 381.
  ASSERT_EQ(sim.ctl("s2c silence"), "ok");
  for (int i = 0; i < 5; ++i) c.tick(1001);
  EXPECT_TRUE(c.reports.take().empty());
  ASSERT_EQ(sim.ctl("s2c normal"), "ok");
  c.tick(500);  // the 1-s clock has not run out
  c.tick(501);
  EXPECT_EQ(c.reports.take(), (std::vector<uint32_t>{381}));
  c.tick(1001);
  EXPECT_TRUE(c.reports.take().empty());
  // The dome's end: 380, once (after the start-up page).
  ASSERT_EQ(sim.ctl("record 37 04"), "ok");
  for (int i = 0; i < 6; ++i) c.tick(1001);
  EXPECT_EQ(c.reports.take(), (std::vector<uint32_t>{380}));
}
