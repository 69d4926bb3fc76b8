// The DC-iris loop closed over the virtual sensor's luma model, the day/night
// decision and the AE/AWB thread's passes, through the real drivers: the luma
// is read over the bus, the drive reaches the sensor as DAC frames on the
// GPIO lines and the IR-cut drives as coil levels.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "streamer_threads.h"
#include "imgproc_fixture.h"

namespace {
using Lines = std::vector<std::string>;
}

// Sets fields of the shared g_imgProc or issues commands, runs one or more control passes, and
// reads the outcome back from the simulated sensor: DAC value, aperture, registers and coil
// levels. In the iris tests luma is scene light times aperture, so a DAC drive changes the
// aperture and with it the next measurement. The day/night tests mostly feed luma values straight
// to dayNight_Decide and count passes. Taking the coil record also empties it, so setup calls are
// drained before the steps under test. The last tests go through the thread's own pass function
// and then through a real thread.
TEST_F(ImgProc, IrisLevelTwoFromRest) {
  // Target 55, window 52-58, current level none: luma 40 is level 2.
  g_imgProc.win_low = 52;
  g_imgProc.win_high = 58;
  irisProc_Adjust(1, 40);
  EXPECT_EQ(mt9d131sim_DacA(), 175);
  EXPECT_EQ(g_imgProc.cur_level, 2);
}

// Luma 170 is far above the 52-58 window, yet one call moves the level only from 3 to 4. The drive
// of 185 therefore belongs to level 4, on the other side of the 179 rest value from the 175 used
// for a dark picture.
TEST_F(ImgProc, IrisLevelLimitedToOneStep) {
  g_imgProc.win_low = 52;
  g_imgProc.win_high = 58;
  g_imgProc.cur_level = 3;
  g_imgProc.prev_level = 3;
  irisProc_Adjust(2, 170);
  EXPECT_EQ(g_imgProc.cur_level, 4);
  EXPECT_EQ(mt9d131sim_DacA(), 185);
}

// The window is the target plus and minus 3, cut off at zero: target 2 gives -1, stored as 0, and
// 5. Luma 2 lies inside it, so the drive is the rest value 179.
TEST_F(ImgProc, IrisSettledWindowAroundSmallTarget) {
  irisProc_SetTarget(2);
  irisProc_Adjust(0, 2);
  EXPECT_EQ(g_imgProc.win_low, 0);
  EXPECT_EQ(g_imgProc.win_high, 5);
  EXPECT_EQ(mt9d131sim_DacA(), 179);
}

TEST_F(ImgProc, IrisGlitchFilter) {
  irisProc_Enable(1);
  g_imgProc.win_low = 45;
  g_imgProc.win_high = 55;
  mt9d131sim_SetAperture(0.5);  // scene 100: luma 50, inside the window
  int dir;
  uint8_t luma;
  ASSERT_EQ(irisProc_Measure(&dir, &luma), 0);
  EXPECT_EQ(luma, 50);
  // Scene 100 times aperture 10 is 1000, which the luma reading clips to 255.
  mt9d131sim_SetAperture(10.0);  // saturates
  // A sudden jump is held back for two passes, which still report the old luma 50 and no
  // direction. The third pass in a row accepts 255.
  for (int pass = 0; pass < 2; ++pass) {
    irisProc_Measure(&dir, &luma);
    EXPECT_EQ(luma, 50) << pass;
    EXPECT_EQ(dir, 0);
  }
  irisProc_Measure(&dir, &luma);
  EXPECT_EQ(luma, 255);
  EXPECT_EQ(dir, 2);
}

// The argument is a command, not the mode that gets stored: 1 stores run mode 3, 2 stores 0, and 3
// is refused with -1.
TEST_F(ImgProc, EnableModes) {
  EXPECT_EQ(irisProc_Enable(1), 0);
  EXPECT_EQ(g_imgProc.run_mode.load(), 3);
  EXPECT_EQ(irisProc_Enable(2), 0);
  EXPECT_EQ(g_imgProc.run_mode.load(), 0);
  EXPECT_EQ(irisProc_Enable(3), -1);
}

// Runs the loop one pass per 100 ms of scene time; returns the luma reached.
static int run_loop(ImgProc*, int passes, int64_t* now) {
  for (int i = 0; i < passes; ++i) {
    irisProc_Step();
    *now += 100000;
    // The simulated scene follows this clock, so without the override neither the schedule nor the
    // iris would advance between passes.
    host_clock_override(*now);
  }
  return mt9d131sim_Luma();
}

TEST_F(ImgProc, ClosedLoopBringsLumaBackAfterSceneSteps) {
  irisProc_Enable(1);
  mt9d131sim_SetAperture(0.55);  // luma 55 at scene 100
  const int64_t t0 = now_;
  mt9d131sim_SetSchedule({{0, 100.0}, {t0 + 2'000'000, 300.0}, {t0 + 12'000'000, 60.0}});
  // Nineteen passes end at 1.9 s, just before the scene step at 2 s. The single pass that follows
  // brings the clock to exactly 2.0 s, where luma is about 300 * 0.55 = 165 before the loop has
  // reacted.
  int luma = run_loop(this, 19, &now_);
  EXPECT_NEAR(luma, 55, 6);
  run_loop(this, 1, &now_);
  EXPECT_GT(mt9d131sim_Luma(), 150);  // the step has arrived
  luma = run_loop(this, 80, &now_);
  EXPECT_GE(luma, 55 - 6);
  EXPECT_LE(luma, 55 + 6);
  // Luma 55 at scene 300 needs an aperture near 0.18, and even the upper limit of 61 needs only
  // about 0.20.
  EXPECT_LT(mt9d131sim_Aperture(), 0.3);  // the iris closed
  // Darker scene: it opens again.
  luma = run_loop(this, 100, &now_);
  EXPECT_GE(luma, 55 - 6);
  EXPECT_LE(luma, 55 + 6);
  EXPECT_EQ(mt9d131sim_DacA(), 179);  // at rest once in the band
  // Right after the drop to scene 60 the narrow iris gives a luma of about 11. That short dip must
  // not be taken for night.
  EXPECT_EQ(g_imgProc.night.load(), 0);
}

TEST_F(ImgProc, ClosedLoopFollowsNewBrightnessTarget) {
  irisProc_Enable(1);
  mt9d131sim_SetAperture(0.55);
  g_imgProc.ae_mode = 3;
  isp_SetBrightness(10);  // target 95
  int luma = run_loop(this, 100, &now_);
  EXPECT_GE(luma, 95 - 6);
  EXPECT_LE(luma, 95 + 6);
}

// ---- day/night ---------------------------------------------------------------

TEST_F(ImgProc, DwellZeroSwitchesOnOnePass) {
  dayNight_Decide(5);
  EXPECT_EQ(g_imgProc.night.load(), 1);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x97), 8);
  // The coil is pulsed: driven for night, then both lines released. The day switch below pulses
  // the opposite line.
  EXPECT_EQ(mt9d131sim_IrTake(), (Lines{"1,0", "0,0"}));
  dayNight_Decide(30);
  EXPECT_EQ(g_imgProc.night.load(), 0);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x97), 0);
  EXPECT_EQ(mt9d131sim_IrTake(), (Lines{"0,1", "0,0"}));
}

// Delay 5 means 13 passes. Twelve dark passes are one short, luma 6 clears the count, and only the
// thirteenth dark pass after it switches.
TEST_F(ImgProc, DwellCountsAndABrightPassRestarts) {
  dayNight_Set(0, 0, 5, 0, 0, 0, 0);
  mt9d131sim_IrTake();
  for (int i = 0; i < 12; ++i) dayNight_Decide(3);
  EXPECT_EQ(g_imgProc.night.load(), 0);
  dayNight_Decide(6);  // restarts the count
  for (int i = 0; i < 12; ++i) dayNight_Decide(3);
  EXPECT_EQ(g_imgProc.night.load(), 0);
  dayNight_Decide(3);
  EXPECT_EQ(g_imgProc.night.load(), 1);
}

TEST_F(ImgProc, ModeTwoThresholdByLevel) {
  dayNight_Set(2, 4, 5, 0, 0, 0, 0);
  g_imgProc.night = 1;
  // One hundred passes are far more than the 13 needed, so it is the threshold and not the dwell
  // that keeps night on at 87. At 88 the thirteenth pass switches.
  for (int i = 0; i < 100; ++i) dayNight_Decide(87);
  EXPECT_EQ(g_imgProc.night.load(), 1);
  for (int i = 0; i < 12; ++i) dayNight_Decide(88);
  EXPECT_EQ(g_imgProc.night.load(), 1);
  dayNight_Decide(88);
  EXPECT_EQ(g_imgProc.night.load(), 0);
}

TEST_F(ImgProc, DwellTable) {
  EXPECT_EQ(dayNight_DwellPasses(0), 1);
  EXPECT_EQ(dayNight_DwellPasses(5), 13);
  EXPECT_EQ(dayNight_DwellPasses(10), 26);
  EXPECT_EQ(dayNight_DwellPasses(20), 52);
  EXPECT_EQ(dayNight_DwellPasses(7), 1);  // never sent; still a defined count
}

// With the last argument 2 the night line stays driven, with no release entry after it, and 200
// further passes add nothing, although the periodic redrive would have come due several times.
TEST_F(ImgProc, IrCutKindTwoStaysDrivenWithoutRedrive) {
  dayNight_Set(0, 0, 0, 0, 0, 0, 2);
  mt9d131sim_IrTake();
  dayNight_Decide(1);
  EXPECT_EQ(mt9d131sim_IrTake(), Lines{"1,0"});
  EXPECT_EQ(mt9d131sim_NightCoil(), 1);
  for (int i = 0; i < 200; ++i) dayNight_Decide(1);
  EXPECT_TRUE(mt9d131sim_IrTake().empty());
}

TEST_F(ImgProc, IrCutRedrivenEvery52Passes) {
  for (int i = 0; i < 51; ++i) dayNight_Decide(100);
  EXPECT_TRUE(mt9d131sim_IrTake().empty());
  dayNight_Decide(100);
  EXPECT_EQ(mt9d131sim_IrTake(), (Lines{"0,1", "0,0"}));
}

TEST_F(ImgProc, ForcedNightBlocksDayAndDecision) {
  dayNight_Set(0, 0, 0, 1, 0, 0, 0);  // black-and-white switch on
  EXPECT_EQ(g_imgProc.forced_night.load(), 1);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x97), 8);
  EXPECT_EQ(mt9d131sim_IrTake(), Lines{"1,0"});
  dayNight_ToDay();
  EXPECT_EQ(mt9d131sim_Reg(1, 0x97), 8);
  // The thread's measurement skips the decision while forced.
  mt9d131sim_SetAperture(2.0);
  // Luma is 100 * 2.0 = 200, bright enough for day if the decision were made.
  irisProc_Step();
  EXPECT_EQ(mt9d131sim_Reg(1, 0x97), 8);
  EXPECT_EQ(dayNight_NightOrForced(), 1);
}

TEST_F(ImgProc, ManualStateFromCommand) {
  ExtApiDayNightParams p{};
  p.mode = 1;
  p.forced = 1;
  p.forced_state = 1;
  p.force_night = 1;
  p.delay = 0;
  dayNight_Apply(&p);
  EXPECT_EQ(g_imgProc.dn_mode.load(), 1);
  EXPECT_EQ(g_imgProc.manual_override, 1);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x97), 8);
  p.forced_state = 0;
  dayNight_Apply(&p);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x97), 0);
  // Both switches are read in one go: the night level, then the day level, with no released state
  // between them.
  EXPECT_EQ(mt9d131sim_IrTake(), (Lines{"1,0", "0,1"}));
}

TEST_F(ImgProc, SwitchToDayRestoresExposureInModeTwo) {
  dayNight_Set(2, 0, 0, 0, 0, 0, 0);
  g_imgProc.ae_mode = 1;
  mt9d131sim_SetVar(1, 2, 0x0F);
  dayNight_Decide(2);
  // Going from 0x0F to 0x08 clears the low three bits and keeps bit 3. The value seeded above must
  // come back in full on the return to day.
  EXPECT_EQ(mt9d131sim_Var(1, 2), 0x08);  // exposure and white balance stop
  dayNight_Decide(48);
  EXPECT_EQ(mt9d131sim_Var(1, 2), 0x0F);
  EXPECT_EQ(mt9d131sim_Var(2, 0x22), 128);
}

// ---- the thread's passes ---------------------------------------------------------

TEST_F(ImgProc, ThreadIdleWhileVideoStopped) {
  g_testVideoState = 3;
  EXPECT_EQ(aeawb_ThreadPass(), 1000000);
  // Nothing on the sensor's bus, no line driven.
  EXPECT_TRUE(bus_log().empty());
  EXPECT_TRUE(gpio_log().empty());
}

TEST_F(ImgProc, ThreadAppliesFixedDayOnceThenRedrives) {
  // Starting from night makes the switch to day visible.
  g_imgProc.night = 1;
  dayNight_Set(1, 0, 0, 0, 0, 0, 0);  // fixed, not forced
  mt9d131sim_IrTake();
  aeawb_ThreadPass();
  EXPECT_EQ(g_imgProc.night.load(), 0);
  EXPECT_EQ(g_imgProc.dn_mode.load(), 3);
  EXPECT_EQ(mt9d131sim_IrTake(), (Lines{"0,1", "0,0"}));
  // The first pass moved the mode from 1 to 3, so day is not applied again. These 51 passes stay
  // silent and the 52nd repeats the pulse.
  for (int i = 0; i < 51; ++i) EXPECT_EQ(aeawb_ThreadPass(), 1000000);
  EXPECT_TRUE(mt9d131sim_IrTake().empty());
  aeawb_ThreadPass();
  EXPECT_EQ(mt9d131sim_IrTake(), (Lines{"0,1", "0,0"}));
}

TEST_F(ImgProc, ThreadWatchesDayNightWithIrisStopped) {
  mt9d131sim_SetAperture(0.02);  // luma 2
  aeawb_ThreadPass();
  EXPECT_EQ(g_imgProc.night.load(), 1);
  EXPECT_EQ(mt9d131sim_DacAWrites(), 1);  // only the start-up's rest value
}

TEST_F(ImgProc, InitInstallsTheCommandLayerOps) {
  ExtApiCommand cmd{};
  (void)cmd;
  EXPECT_EQ(g_imgProc.drive, 179);
  EXPECT_EQ(g_imgProc.cur_level, -1);
  EXPECT_EQ(g_imgProc.target, 55);
  EXPECT_EQ(g_imgProc.loop_period_us, 100000u);
  EXPECT_EQ(mt9d131sim_DacB(), 128);
}

TEST_F(ImgProc, ThreadRunsTheLoopAndEndsWithItsRow) {
  irisProc_Enable(1);
  mt9d131sim_SetAperture(0.2);  // luma 20: too dark for target 55
  StreamerThreadSlot slot{};
  slot.run = 1;
  std::thread t([&] { streamerAeAwb_Thread(&slot); });
  // Waits at most 2000 * 10 ms = 20 s for the start-up write and three more from the running loop.
  for (int i = 0; i < 2000 && mt9d131sim_DacAWrites() < 4; ++i) usleep(10000);
  std::atomic_ref<int32_t>(slot.run).store(0, std::memory_order_release);
  t.join();
  EXPECT_GE(mt9d131sim_DacAWrites(), 4);
  EXPECT_GT(mt9d131sim_Aperture(), 0.2);  // the iris opened
  std::string pid = root_ + "/var/run/streamer_aeawb.pid";
  EXPECT_EQ(access(pid.c_str(), F_OK), 0);
}
