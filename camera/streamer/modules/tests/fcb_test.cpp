// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The FCB driver against fcbsim on a socat pty pair, on the fake clock.
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <functional>
#include <pty.h>
#include <random>
#include <unistd.h>

#include "fcb_internal.h"
#include "zkr_internal.h"
#include "module_services.h"
#include "visca_fixture.h"

namespace {

// Passed to vseam::watch as a function rather than as a number, because the descriptor changes
// during a test: a refused start leaves it at -1 and the next call opens the port again.
int fcb_line() { return g_fcb.fd; }

// Returns the driver to its unstarted state, so that the next ispFCB call goes through the whole
// start again. The descriptors have to be closed before the assignment, which overwrites the
// numbers needed to close them. Negative ones were not opened and are skipped.
void reset_fcb() {
  if (g_fcb.fd >= 0) close(g_fcb.fd);
  for (int fd : {g_fcb.gpio0, g_fcb.gpio64, g_fcb.gpio66})
    if (fd >= 0) close(fd);
  g_fcb = FcbDriver{};
}

using Frames = std::vector<std::string>;

// Gives ViscaSimTest the simulator to run and the way to reset this driver. The block is
// deliberately not started here: tests that choose a model, a stored zoom or a travel time must do
// so before the first driver call, since the start already uses them.
class FcbTest : public ViscaSimTest {
 protected:
  const char* sim_path() const override { return FCBSIM_PATH; }
  const char* sim_name() const override { return "fcbsim"; }
  void reset_driver() override {
    reset_fcb();
    vseam::watch(fcb_line);
  }
  // Starts the block and marks the logs.
  void start_block() {
    // ispFCB_Init answers 1 or more when the block is accepted and -1 when it is refused, so a
    // check for zero would be wrong here.
    ASSERT_GE(ispFCB_Init(), 1);
    // Without the two marks the clear, version and zoom frames of the start, and its log lines,
    // would show up in what a test reads back afterwards.
    sim.mark();
    sim.mark_driver();
  }
};

// ---- start ------------------------------------------------------------------

struct StartCase {
  // Hexadecimal text, used both as the argument of the simulator's model command and, parsed in
  // base 16, as the code the driver must report.
  const char* model;
  // Text that the driver's log must contain once this model has been recognised.
  const char* line;
};

// No explicit ispFCB_Init here: the first ordinary call, a gain change, has to open the port,
// clear the line, ask for the version and restore the zoom before its own frame goes out. The
// order of the four expected frames proves this.
TEST_F(FcbTest, FirstCallStartsTheBlockAndRestoresTheStoredZoom) {
  for (const StartCase& c : {StartCase{"0462", "MODEL : FCB-SE600"}, StartCase{"045F", "MODEL : FCB-EH6300"}}) {
    SCOPED_TRACE(c.model);
    // Each model needs an unstarted driver, otherwise the second round would go on using the port
    // and the model code of the first.
    reset_fcb();
    sim.mark();
    sim.mark_driver();
    ASSERT_EQ(sim.ctl(std::string("model ") + c.model), "ok");
    // The store is four bytes, lowest first, so 00 20 00 00 is 0x2000. On the line the same zoom
    // is one hex digit a byte, highest first: 02 00 00 00.
    sim.write_file("/mnt/user/conf.d/fcb_module.conf", {0x00, 0x20, 0x00, 0x00});
    EXPECT_EQ(ispFCB_SetGain(3), 0);
    EXPECT_EQ(sim.rx(), (Frames{"88 01 00 01 FF", "81 09 00 02 FF", "81 01 04 47 02 00 00 00 FF",
                                "81 01 04 4C 00 00 00 03 FF"}));
    EXPECT_EQ(sim.lines("tx ").at(0), "88 01 00 01 FF");  // the echo
    EXPECT_NE(sim.driver_log().find(c.line), std::string::npos);
    EXPECT_NE(sim.driver_log().find("FCB module is not inialized yet"), std::string::npos);
    EXPECT_EQ(ispFCB_GetModelCode(), static_cast<int>(std::strtol(c.model, nullptr, 16)));
    EXPECT_EQ(sim.ctl("get zoom"), std::to_string(0x2000));
    // Restoring the zoom must leave the store with the same value, or the position would drift
    // from one start to the next.
    EXPECT_EQ(sim.read_file("/mnt/user/conf.d/fcb_module.conf"), (std::vector<uint8_t>{0x00, 0x20, 0x00, 0x00}));
  }
}

// The simulator is first moved to 0x1000, so a start that merely left the zoom where it was could
// not pass: position zero must be sent explicitly.
TEST_F(FcbTest, NoStoreStartsAtZoomZeroAndWritesTheStore) {
  ASSERT_FALSE(sim.exists("/mnt/user/conf.d/fcb_module.conf"));
  ASSERT_EQ(sim.ctl("zoom 0x1000"), "ok");
  ASSERT_GE(ispFCB_Init(), 1);
  // Index 2 is the third frame of a start, after the clear and the version inquiry.
  EXPECT_EQ(sim.rx().at(2), "81 01 04 47 00 00 00 00 FF");
  EXPECT_NE(sim.driver_log().find("Failed to load FCB module config[PATH:/mnt/user/conf.d/fcb_module.conf]"),
            std::string::npos);
  EXPECT_EQ(sim.read_file("/mnt/user/conf.d/fcb_module.conf"), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Two of the four bytes are there. Their 0x20 must not be taken as part of a position: an
// incomplete store counts as no position at all, and zoom zero is sent.
TEST_F(FcbTest, ShortStoreGivesZoomZero) {
  sim.write_file("/mnt/user/conf.d/fcb_module.conf", {0x00, 0x20});
  ASSERT_GE(ispFCB_Init(), 1);
  EXPECT_EQ(sim.rx().at(2), "81 01 04 47 00 00 00 00 FF");
}

// A failed start must leave nothing half done: the descriptor goes back to -1 and the model code
// stays 0, which is what makes the next call start from the beginning instead of sending on a
// block that was not identified.
TEST_F(FcbTest, VersionErrorClosesThePortAndTheNextCallStartsOver) {
  ASSERT_EQ(sim.ctl("mode error 60 02"), "ok");
  EXPECT_EQ(ispFCB_SetGain(3), -1);
  EXPECT_NE(sim.driver_log().find("Not support module[0000]"), std::string::npos);
  EXPECT_EQ(g_fcb.fd, -1);
  EXPECT_EQ(ispFCB_GetModelCode(), 0);
  // Nothing but the clear and the version went out.
  EXPECT_EQ(sim.rx(), (Frames{"88 01 00 01 FF", "81 09 00 02 FF"}));

  ASSERT_EQ(sim.ctl("mode normal"), "ok");
  sim.mark();
  EXPECT_EQ(ispFCB_SetGain(3), 0);
  // The complete start sequence appears again ahead of the gain frame, although the previous
  // attempt had already sent the clear and the version inquiry.
  EXPECT_EQ(sim.rx(), (Frames{"88 01 00 01 FF", "81 09 00 02 FF", "81 01 04 47 00 00 00 00 FF",
                              "81 01 04 4C 00 00 00 03 FF"}));
}

// Here the version answer is well formed and the log names the model read from it, 0701, where an
// error answer is logged as 0000. Both end with the port closed.
TEST_F(FcbTest, ForeignModelIsRefused) {
  ASSERT_EQ(sim.ctl("model 0701"), "ok");
  EXPECT_EQ(ispFCB_Init(), -1);
  EXPECT_NE(sim.driver_log().find("Not support module[0701]"), std::string::npos);
  EXPECT_EQ(g_fcb.fd, -1);
}

TEST_F(FcbTest, MissingPortFailsWithoutAFrame) {
  // The path has to disappear before the first driver call, because the port is opened by the
  // start and not by the fixture's reset.
  unlink(sim.path("/dev/ttyS3").c_str());
  EXPECT_EQ(ispFCB_SetGain(3), -1);
  EXPECT_NE(sim.driver_log().find("cannot init FCB module."), std::string::npos);
  EXPECT_TRUE(sim.rx().empty());
}

// ---- replies ------------------------------------------------------------------

TEST_F(FcbTest, ErrorRepliesFailTheCommand) {
  start_block();
  // The second reply byte is the one the driver logs as [01]. With 61 41 it adds a sentence
  // explaining the refusal; with 60 02, further down, it reports the plain failure.
  ASSERT_EQ(sim.ctl("once error 61 41"), "ok");
  EXPECT_EQ(ispFCB_SetGain(3), -1);
  std::string log = sim.driver_log();
  EXPECT_NE(log.find("Failed to command."), std::string::npos);
  EXPECT_NE(log.find("Could not execute the command in the current mode."), std::string::npos);
  EXPECT_NE(log.find("[FCB] << [01]:0x61"), std::string::npos);

  // The later check that "Could not execute" is absent holds only if the text logged for the first
  // error is left out.
  sim.mark_driver();
  ASSERT_EQ(sim.ctl("once error 60 02"), "ok");
  EXPECT_EQ(ispFCB_SetGain(3), -1);
  log = sim.driver_log();
  EXPECT_NE(log.find("Failed to command."), std::string::npos);
  EXPECT_EQ(log.find("Could not execute"), std::string::npos);
  // The error applied to one exchange, and an error reply does not close the port, so the same
  // command works at once without a new start.
  EXPECT_EQ(ispFCB_SetGain(3), 0);
}

// Commands get a longer limit than inquiries because a command may be answered only when the lens
// has finished moving. At one poll every 10 ms the limits come to about 1000 and 100 polls. Times
// are in microseconds of the fake clock.
TEST_F(FcbTest, SilenceEndsACommandAfterTenSecondsAndAnInquiryAfterOne) {
  start_block();
  ASSERT_EQ(sim.ctl("mode silence"), "ok");
  vseam::cap(200);
  int64_t t0 = vseam::now();
  EXPECT_EQ(ispFCB_SetGain(3), -1);
  int64_t command_us = vseam::now() - t0;
  EXPECT_GE(command_us, 10'000'000);
  // The upper bound leaves 100'000 us of slack, which is ten polls.
  EXPECT_LT(command_us, 10'100'000);
  EXPECT_NE(sim.driver_log().find("cannot recv data."), std::string::npos);

  t0 = vseam::now();
  // An arbitrary value that shows whether a timed-out inquiry writes to its out parameter. It must
  // not: the caller still finds 77 afterwards.
  int gain = 77;
  EXPECT_EQ(ispFCB_GetGain(&gain), -1);
  int64_t inquiry_us = vseam::now() - t0;
  EXPECT_GE(inquiry_us, 1'000'000);
  EXPECT_LT(inquiry_us, 1'100'000);
  EXPECT_EQ(gain, 77);
  // Polls 10 ms apart.
  for (int64_t us : vseam::sleeps()) EXPECT_EQ(us, 10'000);
}

// One spoiled reply must fail one inquiry and no more. The second call in each round checks that
// bytes left over from the first are not taken for its answer.
TEST_F(FcbTest, ShortAndGarbledRepliesFail) {
  start_block();
  for (const char* mode : {"short", "garbage"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(sim.ctl(std::string("once ") + mode), "ok");
    vseam::cap(200);
    int ae = 9;
    EXPECT_EQ(ispFCB_GetAEMode(&ae), -1);
    vseam::cap(20000);
    EXPECT_EQ(ispFCB_GetAEMode(&ae), 0);  // the next exchange is whole again
    EXPECT_EQ(ae, 0);
  }
}

// The simulated travel takes nine seconds, just under the ten-second command limit. The call has
// to last that long and still succeed, and the store is checked for the new position: 0x4000 is
// kept as 00 40 00 00.
TEST_F(FcbTest, AFullZoomTravelCompletesInsideTheCommandWait) {
  ASSERT_EQ(sim.ctl("travel 9000"), "ok");
  start_block();
  vseam::cap(1000);
  int64_t t0 = vseam::now();
  EXPECT_EQ(ispFCB_SetZoomPosition(0x4000), 0);
  int64_t us = vseam::now() - t0;
  EXPECT_GE(us, 9'000'000);
  EXPECT_LT(us, 10'000'000);
  EXPECT_EQ(sim.ctl("get overlap"), "0");
  EXPECT_EQ(sim.read_file("/mnt/user/conf.d/fcb_module.conf"), (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x00}));
}

// The zoom is moved through the simulator, without the driver's knowledge, so 0x2345 can come only
// from the position inquiry sent after the stop. That one answer must reach both the store, lowest
// byte first, and g_fcb.zoom.
TEST_F(FcbTest, ZoomStopStoresThePositionTheBlockReports) {
  start_block();
  ASSERT_EQ(sim.ctl("zoom 0x2345"), "ok");
  EXPECT_EQ(ispFCB_ZoomStop(), 0);
  EXPECT_EQ(sim.rx(), (Frames{"81 01 04 07 00 FF", "81 09 04 47 FF"}));
  EXPECT_EQ(sim.read_file("/mnt/user/conf.d/fcb_module.conf"), (std::vector<uint8_t>{0x45, 0x23, 0x00, 0x00}));
  EXPECT_EQ(g_fcb.zoom, 0x2345u);
  EXPECT_EQ(ispFCB_GetZoomPosition(), 0x2345);
}

// ---- golden frames ------------------------------------------------------------

struct Golden {
  const char* name;
  const char* setup;  // simulator command before the call, or null
  std::function<int()> call;
  // Return code the call must give; -1 marks an argument the driver refuses.
  int rc;
  // The exact frames in order. An empty list means that the call must be refused before anything
  // reaches the line.
  Frames frames;
};

// The rows run one after another on a single started block, so what one row changes is still there
// for the next. A row whose frames depend on the block's state has to set that state in its setup,
// as the iris rows do: in full auto the mode inquiry is sent alone, in manual the step follows it.
TEST_F(FcbTest, GoldenFrames) {
  start_block();
  // Masks 0 and 7 are on. The frame holds six masks a byte, with the lowest group last: mask 0 is
  // bit 0 of the last byte (01) and mask 7, being 6 + 1, is bit 1 of the byte before it (02).
  // Hence 00 00 02 01, followed by the colours 02 and 0E. Mask 13, being 2 * 6 + 1, gives 00 02 00
  // 00 in the SetPrivacyDisplay row.
  const int flags[24] = {1, 0, 0, 0, 0, 0, 0, 1};
  // Wide values travel one hex digit a byte, highest first: brightness 31 is 0x1F and ends in 01
  // 0F, shutter 21 is 0x15 and ends in 01 05. Focus speeds 1 to 8 are sent as 0 to 7 in the low
  // digit, so FocusFar 1 gives 20 and FocusNear 8 gives 37, while speed 0 selects a code without a
  // speed, 03 for near. Speed 9 is refused.
  const std::vector<Golden> cases = {
      {"SetBright 0", nullptr, [] { return ispFCB_SetBright(0); }, 0, {"81 01 04 4D 00 00 00 00 FF"}},
      {"SetBright 31", nullptr, [] { return ispFCB_SetBright(31); }, 0, {"81 01 04 4D 00 00 01 0F FF"}},
      {"SetBright 3", nullptr, [] { return ispFCB_SetBright(3); }, -1, {}},
      {"SetBright 32", nullptr, [] { return ispFCB_SetBright(32); }, -1, {}},
      {"SetWhiteBalance 6", nullptr, [] { return ispFCB_SetWhiteBalance(6); }, 0, {"81 01 04 10 05 FF"}},
      {"SetWhiteBalance 9", nullptr, [] { return ispFCB_SetWhiteBalance(9); }, 0, {"81 01 04 35 08 FF"}},
      {"SetWhiteBalance 4", nullptr, [] { return ispFCB_SetWhiteBalance(4); }, 0, {"81 01 04 35 04 FF"}},
      {"SetWhiteBalance 10", nullptr, [] { return ispFCB_SetWhiteBalance(10); }, -1, {}},
      {"ZoomTele 0", nullptr, [] { return ispFCB_ZoomTele(0); }, 0, {"81 01 04 07 23 FF"}},
      {"ZoomTele 9", nullptr, [] { return ispFCB_ZoomTele(9); }, -1, {}},
      {"ZoomWide 8", nullptr, [] { return ispFCB_ZoomWide(8); }, 0, {"81 01 04 07 37 FF"}},
      {"FocusNear 0", nullptr, [] { return ispFCB_FocusNear(0); }, 0, {"81 01 04 08 03 FF"}},
      {"FocusNear 8", nullptr, [] { return ispFCB_FocusNear(8); }, 0, {"81 01 04 08 37 FF"}},
      {"FocusFar 1", nullptr, [] { return ispFCB_FocusFar(1); }, 0, {"81 01 04 08 20 FF"}},
      {"FocusFar 9", nullptr, [] { return ispFCB_FocusFar(9); }, -1, {}},
      {"FocusStop", nullptr, [] { return ispFCB_FocusStop(); }, 0, {"81 01 04 08 00 FF"}},
      {"FocusOnePush", nullptr, [] { return ispFCB_FocusOnePush(); }, 0, {"81 01 04 18 01 FF"}},
      {"IrisUp full auto", "param 39 00", [] { return ispFCB_IrisUp(); }, 0, {"81 09 04 39 FF"}},
      {"IrisUp manual", "param 39 03", [] { return ispFCB_IrisUp(); }, 0, {"81 09 04 39 FF", "81 01 04 0B 02 FF"}},
      {"IrisDown iris priority", "param 39 0B", [] { return ispFCB_IrisDown(); }, 0,
       {"81 09 04 39 FF", "81 01 04 0B 03 FF"}},
      {"SetFocusModeModel3 3 2", nullptr, [] { return ispFCB_SetFocusModeModel3(3, 2, 0, 0); }, 0,
       {"81 01 04 38 03 FF", "81 01 04 28 0D 00 00 00 FF"}},
      {"SetFocusModeModel3 0 15", nullptr, [] { return ispFCB_SetFocusModeModel3(0, 15, 0, 0); }, 0,
       {"81 01 04 38 02 FF", "81 01 04 57 00 FF", "81 01 04 28 0D 00 00 00 FF"}},
      {"SetFocusModeModel4 1 0", nullptr, [] { return ispFCB_SetFocusModeModel4(1, 0, 5, 0x12); }, 0,
       {"81 01 04 38 02 FF", "81 01 04 57 01 FF", "81 01 04 27 00 05 01 02 FF", "81 01 04 28 04 00 00 00 FF"}},
      {"SetFocusModeModel4 4 1", nullptr, [] { return ispFCB_SetFocusModeModel4(4, 1, 0, 0); }, 0,
       {"81 01 04 18 02 FF", "81 01 04 28 03 00 00 00 FF"}},
      {"SetFocusModeModel4 5", nullptr, [] { return ispFCB_SetFocusModeModel4(5, 0, 0, 0); }, -1, {}},
      {"SetOsdString 2", nullptr, [] { return ispFCB_SetOsdString(2, "ZOOM 1.5-X"); }, 0,
       {"81 01 04 73 22 19 0E 0E 0C 1B 1E 4C 22 4F 17 FF", "81 01 04 73 32 1B 1B 1B 1B 1B 1B 1B 1B 1B 1B FF",
        "81 01 04 74 22 FF"}},
      {"SetOsdString long", nullptr, [] { return ispFCB_SetOsdString(10, "abcdefghij&!$\":',./0x"); }, 0,
       {"81 01 04 73 2A 00 01 02 03 04 05 06 07 08 09 FF", "81 01 04 73 3A 1A 1D 41 49 4A 4B 4D 4C 4E 27 FF",
        "81 01 04 74 2A FF"}},
      {"SetTitleTextLow 11", nullptr, [] { return ispFCB_SetTitleTextLow(11, "A"); }, -1, {}},
      {"ShowZoomPosition 0x1234", nullptr, [] { return ispFCB_ShowZoomPosition(0x1234); }, 0,
       {"81 01 04 74 20 FF", "81 01 04 73 10 00 1C 00 00 00 00 00 00 00 00 FF",
        "81 01 04 73 20 17 1E 4C 22 1B 1B 1B 1B 1B 1B FF"}},
      {"ShowZoomPosition -1", nullptr, [] { return ispFCB_ShowZoomPosition(-1); }, 0,
       {"81 01 04 74 20 FF", "81 01 04 73 10 00 1C 00 00 00 00 00 00 00 00 FF",
        "81 01 04 73 20 17 1B 1B 1B 1B 1B 1B 1B 1B 1B FF"}},
      {"ShowZoomLevel 20", nullptr, [] { return ispFCB_ShowZoomLevel(20); }, 0,
       {"81 01 04 74 20 FF", "81 01 04 73 10 00 1C 00 00 00 00 00 00 00 00 FF",
        "81 01 04 73 20 17 1F 27 1B 1B 1B 1B 1B 1B 1B FF"}},
      {"ShowZoomLevel 21", nullptr, [] { return ispFCB_ShowZoomLevel(21); }, -1, {}},
      {"SetTitlePosition out of range", nullptr, [] { return ispFCB_SetTitlePosition(40, 3, 9, 1); }, 0,
       {"81 01 04 73 13 00 00 00 01 00 00 00 00 00 00 FF"}},
      {"ClearTitleLines 1 2", nullptr, [] { return ispFCB_ClearTitleLines(1, 2); }, 0,
       {"81 01 04 74 11 FF", "81 01 04 74 31 FF", "81 01 04 74 12 FF", "81 01 04 74 32 FF"}},
      {"ClearTitleLines 2 1", nullptr, [] { return ispFCB_ClearTitleLines(2, 1); }, -1, {}},
      {"SetPrivacyDisplay 13 1", "mem 0 0", [] { return ispFCB_SetPrivacyDisplay(13, 1); }, 0,
       {"81 09 04 77 FF", "81 01 04 77 00 02 00 00 FF"}},
      {"SetPrivacyMaskColor", nullptr, [&] { return ispFCB_SetPrivacyMaskColor(flags, 2, 14); }, 0,
       {"81 01 04 78 00 00 02 01 02 0E FF"}},
      {"SetPrivacyMask 25", nullptr, [] { return ispFCB_SetPrivacyMask(25, 0, 1, 1); }, -1, {}},
      {"SetPrivacyMask 3", nullptr, [] { return ispFCB_SetPrivacyMask(3, 1, 0x12, 0x34); }, 0,
       {"81 01 04 76 03 01 01 02 03 04 FF"}},
      {"SetGridCenterLine both", nullptr, [] { return ispFCB_SetGridCenterLine(1, 1); }, 0, {"81 01 04 7C 02 FF"}},
      {"SetGridCenterLine centre", nullptr, [] { return ispFCB_SetGridCenterLine(0, 1); }, 0,
       {"81 01 04 7C 03 FF", "81 01 04 7C 04 FF"}},
      {"SetPanTiltAngle", nullptr, [] { return ispFCB_SetPanTiltAngle(0x123, 0x456); }, 0,
       {"81 01 04 79 01 02 03 04 05 06 FF"}},
      {"SetSyncMode 0", nullptr, [] { return ispFCB_SetSyncMode(0); }, 0, {"81 01 04 24 56 00 00 FF"}},
      {"SetSyncMode 2", nullptr, [] { return ispFCB_SetSyncMode(2); }, -1, {}},
      {"SetMonitorMode 1", nullptr, [] { return ispFCB_SetMonitorMode(4, 1); }, 0, {"81 01 04 24 72 00 08 FF"}},
      {"SetAEMode 4", nullptr, [] { return ispFCB_SetAEMode(4); }, 0, {"81 01 04 39 0D FF"}},
      {"SetAEMode 5", nullptr, [] { return ispFCB_SetAEMode(5); }, -1, {}},
      {"SetWDMode 0", nullptr, [] { return ispFCB_SetWDMode(0); }, 0, {"81 01 04 3D 02 FF"}},
      {"SetShutter 21", nullptr, [] { return ispFCB_SetShutter(21); }, 0, {"81 01 04 4A 00 00 01 05 FF"}},
      {"SetGainLimit 3", nullptr, [] { return ispFCB_SetGainLimit(3); }, -1, {}},
      {"SetGainLimit 15", nullptr, [] { return ispFCB_SetGainLimit(15); }, 0, {"81 01 04 2C 0F FF"}},
      {"SetColorGain 5", nullptr, [] { return ispFCB_SetColorGain(5); }, 0, {"81 01 04 49 00 00 00 05 FF"}},
      {"SetSpotAEPosition", nullptr, [] { return ispFCB_SetSpotAEPosition(3, 12); }, 0,
       {"81 01 04 29 00 03 00 0C FF"}},
      {"SetPictureEffect 2", nullptr, [] { return ispFCB_SetPictureEffect(2); }, 0, {"81 01 04 63 04 FF"}},
      {"SetAutoICRLevel 28", nullptr, [] { return ispFCB_SetAutoICRLevel(28); }, 0, {"81 01 04 21 00 00 01 0C FF"}},
      {"SetICR 1 (table id 81)", nullptr, [] { return ispFCB_SetICR(1); }, 0, {"81 01 04 01 02 FF"}},
      {"GetICR (table id 80)", nullptr, [] { return ispFCB_GetICR(); }, 0, {"81 09 04 01 FF"}},
      {"GetICR day", "param 01 03", [] { return ispFCB_GetICR(); }, 1, {"81 09 04 01 FF"}},
      // Sending only: the caller reads the answer, as a caller of the driver
      // must (left on the line, it can arrive after the next call's drain).
      {"SendCommand id 80", nullptr, [] {
         const int rc = ispFCB_SendCommand(80, 0, nullptr);
         unsigned char answer[8];
         // The -2 differs from the driver's own -1, so a failed row tells whether the answer or
         // the sending went wrong.
         return ispFCB_RecvReply(answer, 4) == 4 && answer[1] == 0x50 ? rc : -2;
       }, 0, {"81 09 04 01 FF"}},
      {"SendCommand id 106", nullptr, [] { return ispFCB_SendCommand(106, 0, nullptr); }, -1, {}},
      {"SetUserMemory 7", nullptr, [] { return ispFCB_SetUserMemory(7, 0x1234); }, 0,
       {"81 01 04 23 07 01 02 03 04 FF"}},
      {"Initialize 0", nullptr, [] { return ispFCB_Initialize(0); }, 0, {"81 01 04 19 03 FF"}},
      {"SetIRCorrection 1", nullptr, [] { return ispFCB_SetIRCorrection(1); }, 0, {"81 01 04 11 01 FF"}},
      {"SetAFSensitivity low", nullptr, [] { return ispFCB_SetAFSensitivity(0); }, 0, {"81 01 04 58 03 FF"}},
      {"EnterAdjustMode", nullptr, [] { return ispFCB_EnterAdjustMode(); }, 0, {"81 01 7F 01 7F FF"}},
      {"ReleaseAdjustProtect", nullptr, [] { return ispFCB_ReleaseAdjustProtect(); }, 0,
       {"81 01 7F 7F 02 00 00 01 00 01 FF"}},
      {"SetAFModeAdjustData 1", nullptr, [] { return ispFCB_SetAFModeAdjustData(1); }, 0,
       {"81 01 7F 7F 02 0D 0C 06 00 01 FF"}},
      {"SetPower 1", nullptr, [] { return ispFCB_SetPower(1); }, 0, {"81 01 04 00 02 FF", "81 09 04 00 FF"}},
      {"ReadDataBlock 6", nullptr, [] {
         unsigned char b[16];
         return ispFCB_ReadDataBlock(6, b);
       }, -1, {}},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) {
      ASSERT_EQ(sim.ctl(c.setup), "ok");
    }
    // Marked after the setup and right before the call, so that the comparison sees this row's
    // frames and not those of the row before.
    sim.mark();
    EXPECT_EQ(c.call(), c.rc);
    // A frame that waits for no reply may still be on its way.
    visca_wait_until([&] { return sim.rx().size() >= c.frames.size(); }, 2000);
    // Whole lists are compared, so a surplus frame fails the row too. For a row with no frames the
    // wait above is satisfied at once, as any size is at least zero.
    EXPECT_EQ(sim.rx(), c.frames);
  }
}

// ---- inquiries ----------------------------------------------------------------

struct Decode {
  const char* setup;
  // Returns the driver's result code and leaves the decoded value in the pointer. Functions that
  // return the value itself are wrapped with the comma operator: the value is assigned first, then
  // 0 is returned as the code.
  std::function<int(int*)> call;
  int value;
};

// The opposite direction of the golden frames: the simulator is given raw bytes and the driver
// must turn them into its own numbers. The zoom rows sit on both sides of a step: 0x1850 is still
// level 1 and 0x1851 is level 2; 0x3FFF is 19 and 0x4000 is 20. Register 55 spreads its two digits
// over two bytes, so 0x34 reads as 0x304.
TEST_F(FcbTest, InquiriesDecodeTheSimulatorsState) {
  start_block();
  const std::vector<Decode> cases = {
      {"zoom 0x1850", [](int* v) { return *v = ispFCB_GetZoomLevel(nullptr), 0; }, 1},
      {"zoom 0x1851", [](int* v) { return *v = ispFCB_GetZoomLevel(nullptr), 0; }, 2},
      {"zoom 0x4000", [](int* v) { return *v = ispFCB_GetZoomLevel(nullptr), 0; }, 20},
      {"zoom 0x3FFF", [](int* v) { return *v = ispFCB_GetZoomLevel(nullptr), 0; }, 19},
      {"zoom 0x0ABC", [](int* v) { return *v = ispFCB_GetZoomPosition(), 0; }, 0x0ABC},
      {"param 39 0A", [](int* v) { return ispFCB_GetAEMode(v); }, 2},
      {"param 4C 00 00 01 02", [](int* v) { return ispFCB_GetGain(v); }, 0x12},
      {"param 49 00 00 00 07", [](int* v) { return ispFCB_GetColorGain(v); }, 7},
      {"reg 56 0", [](int* v) { return ispFCB_GetSyncMode(v); }, 0},
      {"reg 72 8", [](int* v) { return ispFCB_GetMonitorMode(v); }, 1},
      {"reg 55 0x34", [](int* v) { return ispFCB_GetRegister55(v); }, 0x304},
      {"mem 7 0x1234", [](int* v) { return ispFCB_GetUserMemory(7, v); }, 0x1234},
      {"param 3D 00", [](int* v) { return ispFCB_GetWDMode(v); }, 2},
      {"param 35 07", [](int* v) { return ispFCB_GetWhiteBalance(v); }, 8},
      {"param 01 02", [](int* v) { return *v = ispFCB_GetICR(), 0; }, 0},
      {"param 38 03", [](int* v) { return ispFCB_GetFocusAuto(v); }, 0},
      {"param 63 04", [](int* v) { return ispFCB_GetPictureEffect(v); }, 2},
      {"param 5B 03", [](int* v) { return ispFCB_GetGamma(v); }, 3},
      {"param 5E 02", [](int* v) { return ispFCB_GetHighSensitivity(v); }, 1},
      {"param 06 02", [](int* v) { return ispFCB_GetDZoom(v); }, 1},
      {"param 21 00 00 01 03", [](int* v) { return ispFCB_GetAutoICRLevel(v); }, 0x13},
  };
  for (const Decode& c : cases) {
    SCOPED_TRACE(c.setup);
    ASSERT_EQ(sim.ctl(c.setup), "ok");
    // No row expects -99, so a call that reports success without storing a value is caught.
    int v = -99;
    EXPECT_EQ(c.call(&v), 0);
    EXPECT_EQ(v, c.value);
  }
  int pos = 0;
  ASSERT_EQ(sim.ctl("zoom 0x1851"), "ok");
  // The position is an optional second result: the rows above pass null for it, and here it must
  // carry the same reading from which the level was derived.
  EXPECT_EQ(ispFCB_GetZoomLevel(&pos), 2);
  EXPECT_EQ(pos, 0x1851);
  int x = 0, y = 0;
  ASSERT_EQ(sim.ctl("param 29 00 03 00 0C"), "ok");
  EXPECT_EQ(ispFCB_GetSpotAEPosition(&x, &y), 0);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 12);
  // Starts at 1 on purpose. The answer is merged into the caller's word with OR: the bytes 00 02
  // 00 00 are 0x20000, and with the 0x1 already there the result is 0x20001. A caller that wants
  // the bare answer has to pass in a zero word.
  uint32_t word = 0x1;
  ASSERT_EQ(sim.ctl("param 77 00 02 00 00"), "ok");  // the block keeps the word it was sent
  ispFCB_SetPrivacyDisplay(13, 1);
  EXPECT_EQ(ispFCB_GetPrivacyDisplay(&word), 0);
  EXPECT_EQ(word, 0x20001u);
  // A bad answer byte is refused and the out value stays.
  ASSERT_EQ(sim.ctl("param 5E 07"), "ok");
  int on = 5;
  EXPECT_EQ(ispFCB_GetHighSensitivity(&on), -1);
  ASSERT_EQ(sim.ctl("param 39 07"), "ok");
  int ae = 5;
  EXPECT_EQ(ispFCB_GetAEMode(&ae), -1);
  // The AE inquiry is different here: for a mode byte it does not know it stores -1, whereas a
  // timed-out gain inquiry leaves the caller's value alone. Callers must look at the return code
  // before using the mode.
  EXPECT_EQ(ae, -1);
}

// ---- auto-focus fix -------------------------------------------------------------

// The start's sequence of the codec thread for sensor type 4.
void af_fix() {
  int protect = 0;
  // The order of the tests matters. The model is compared first, without any traffic, so another
  // model gets no frame at all. The protect flag is looked at next, and a failed inquiry ends the
  // sequence just as a set flag does.
  if (ispFCB_GetModelCode() != 0x462 || ispFCB_GetProtectAF(&protect) != 0 || protect != 0) return;
  ispFCB_EnterAdjustMode();
  ispFCB_ReleaseAdjustProtect();
  ispFCB_SetAFModeAdjustData(1);
  int data = 0;
  // The protect flag is set only after the data could be read back. If the read fails the flag
  // stays clear, and the next run of the sequence tries again.
  if (ispFCB_GetAFModeAdjustData(&data) == 0) {
    ispFCB_SetProtectAF(1);
    ispFCB_GetProtectAF(&protect);
  }
}

TEST_F(FcbTest, AutoFocusFixRunsOnceOnAnSE600) {
  // Memory 7 starts with other bits set, to show that the flag is added and not written over them:
  // 0x0021 with 0x1000 becomes 0x1021. This is why setting the flag sends an inquiry before its
  // write.
  ASSERT_EQ(sim.ctl("mem 7 0x0021"), "ok");
  start_block();
  af_fix();
  // In order: the protect inquiry, entering adjust mode, lifting its protection, the data write,
  // the data read-back, then the inquiry and write that set the flag, and a last inquiry that
  // confirms it.
  EXPECT_EQ(sim.rx(), (Frames{"81 09 04 23 07 FF", "81 01 7F 01 7F FF", "81 01 7F 7F 02 00 00 01 00 01 FF",
                              "81 01 7F 7F 02 0D 0C 06 00 01 FF", "81 09 7F 7F 01 0D 0C 06 FF",
                              "81 09 04 23 07 FF", "81 01 04 23 07 01 00 02 01 FF", "81 09 04 23 07 FF"}));
  EXPECT_EQ(sim.ctl("get mem 7"), std::to_string(0x1021));
  EXPECT_EQ(sim.ctl("get afdata"), "1");
  // The bit is set now: only the user-memory inquiry.
  sim.mark();
  af_fix();
  EXPECT_EQ(sim.rx(), (Frames{"81 09 04 23 07 FF"}));
}

TEST_F(FcbTest, AutoFocusFixLeavesAnEH6300Alone) {
  // Must come before start_block, because the model code that af_fix tests is the one read during
  // the start.
  ASSERT_EQ(sim.ctl("model 045F"), "ok");
  start_block();
  af_fix();
  EXPECT_TRUE(sim.rx().empty());
}

TEST_F(FcbTest, SilentAdjustDataReadBack) {
  start_block();
  ASSERT_EQ(sim.ctl("once silence"), "ok");
  // Empties the record of sleeps, so that the count below belongs to this call alone and not to
  // the start as well.
  vseam::reset();
  vseam::cap(200);
  int data = 7;
  EXPECT_EQ(ispFCB_GetAFModeAdjustData(&data), -1);
  // The read-back sleeps 200 times before it gives up, where a one-second inquiry polling every 10
  // ms would sleep about 100 times.
  EXPECT_EQ(vseam::sleeps().size(), 200u);
  EXPECT_NE(sim.driver_log().find("Failed to command: Confirm Auto Focus Mode Setting Data."), std::string::npos);
  unsigned char block[16] = {};
  vseam::reset();
  vseam::cap(200);
  ASSERT_EQ(sim.ctl("once silence"), "ok");
  sim.mark();
  EXPECT_EQ(ispFCB_ReadDataBlockTimed(2, block), -1);
  EXPECT_EQ(vseam::sleeps().size(), 200u);
  visca_wait_until([&] { return sim.rx().size() >= 2; }, 2000);
  // After the silence the timed read sends a clear to cancel its request, so that a late data
  // block cannot be mistaken for the answer to the next command.
  EXPECT_EQ(sim.rx(), (Frames{"81 09 7E 7E 02 FF", "88 01 00 01 FF"}));
  EXPECT_NE(sim.driver_log().find("cannot receive data and cancel previous command!!!"), std::string::npos);
  // The block echoes the clear; the next read starts once the echo has reached
  // the driver's port (its drain takes it).
  ASSERT_TRUE(visca_wait_until([&] { return !sim.lines("tx 88 01 00 01 FF").empty(); }, 2000));
  pollfd p{fcb_line(), POLLIN, 0};
  // The simulator's log tells that the echo was written, not that it has arrived. Polling the
  // driver's own descriptor makes sure of that; an echo arriving after the next read's drain would
  // be taken for the start of its data.
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(ispFCB_ReadDataBlockTimed(2, block), 0);
  EXPECT_EQ(block[2], 0x20);
}

// Sixteen bytes that are not an answer (byte 1 is not 50) are refused, and the
// caller's buffer keeps what it held.
TEST_F(FcbTest, ADataBlockThatIsNoAnswerIsRefused) {
  start_block();
  // Both readers are held to the same rule: the caller's buffer is filled only once the reply has
  // been accepted.
  for (auto read : {ispFCB_ReadDataBlock, ispFCB_ReadDataBlockTimed}) {
    ASSERT_EQ(sim.ctl("once garbage"), "ok");
    unsigned char block[16];
    // The fill value makes any write visible, even one of zeros. Bytes 0 and 2 are sampled after
    // the refusal.
    std::memset(block, 0xA5, sizeof block);
    EXPECT_EQ(read(2, block), -1);
    EXPECT_EQ(block[0], 0xA5);
    EXPECT_EQ(block[2], 0xA5);
    EXPECT_EQ(read(2, block), 0);
    EXPECT_EQ(block[2], 0x20);
  }
}

// ---- hostile replies --------------------------------------------------------------

// Random replies in place of the block: a responder answers every frame the
// driver writes with a mutated acknowledge, answer or error message. Every
// operation ends with its result range, within its bound, and reads nothing
// outside its buffer.
TEST(FcbReplyMutation, RandomRepliesNeverBreakTheReader) {
  reset_fcb();
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios t;
  tcgetattr(slave, &t);
  // Raw mode is needed because a terminal line would otherwise echo input, translate some byte
  // values and hold data back until a newline.
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  // Mutated replies may be shorter than the driver expects, and a blocking read would then wait
  // for bytes that never come.
  fcntl(slave, F_SETFL, O_NONBLOCK);
  // The descriptor and the model code are filled in by hand in place of a start, whose version
  // inquiry would itself meet mutated answers.
  g_fcb.fd = slave;
  g_fcb.model_code = 0x462;
  g_zkr = ZkrDriver{};
  g_zkr.fd = slave;  // the ZKR reader takes its turns on the same line
  vseam::reset();
  vseam::cap(0);
  std::atomic<bool> stop{false};
  std::thread responder([&] {
    // The fixed seed gives the same sequence of random numbers in every run.
    std::mt19937 rng(25);
    const std::vector<uint8_t> seeds[] = {{0x90, 0x41, 0xFF, 0x90, 0x51, 0xFF},
                                          {0x90, 0x50, 0x01, 0x02, 0x03, 0x04, 0xFF},
                                          {0x90, 0x50, 0x01, 0x02, 0xFF},
                                          {0x90, 0x61, 0x41, 0xFF},
                                          {0x90, 0x51, 0x00, 0x0A, 0x00, 0x05, 0x01, 0x04, 0x00, 0x08, 0xFF}};
    int round = 0;
    while (!stop) {
      struct pollfd p{master, POLLIN, 0};
      // The five-millisecond timeout brings the thread back to the loop condition, so it notices
      // the stop flag when the driver sends nothing.
      if (poll(&p, 1, 5) <= 0) continue;
      uint8_t in[256];
      ssize_t n = read(master, in, sizeof in);
      // Frames end in FF, so a read that stops inside a frame gets no reply; the reply follows
      // when the rest has arrived.
      if (n <= 0 || in[n - 1] != 0xFF) continue;
      std::vector<uint8_t> bytes = seeds[round++ % 5];
      for (int m = 0; m < 3; ++m) {
        switch (rng() % 3) {
          case 0: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng()); break;
          case 1: bytes.push_back(static_cast<uint8_t>(rng())); break;
          default:
            // The last byte is never erased. An empty vector would make the next modulo by
            // bytes.size() a division by zero.
            if (bytes.size() > 1) bytes.erase(bytes.begin() + static_cast<long>(rng() % bytes.size()));
        }
      }
      // About one reply in four gets 40 more bytes, well over the 16 of a data block, to press on
      // the limits of the readers' buffers.
      if (rng() % 4 == 0) bytes.insert(bytes.end(), 40, static_cast<uint8_t>(rng()));
      (void)!write(master, bytes.data(), bytes.size());
    }
  });
  // Ten operations of the two drivers take turns, 40 rounds each. The decoded values are not
  // checked, as random replies give them no meaning.
  for (int round = 0; round < 400; ++round) {
    int v = 0, w = 0, x = 0, y = 0;
    unsigned char block[16];
    int rc = 0;
    switch (round % 10) {
      case 6: rc = ispZKR_SetGain(3); break;
      case 7: rc = ispZKR_GetMaskArea(2, &v, &w, &x, &y); break;
      case 8: rc = ispZKR_GetZoomLevel(&v); break;
      case 9: rc = ispZKR_GetCVBSMode(&v); break;
      case 0: rc = ispFCB_SetGain(3); break;
      case 1: rc = ispFCB_GetGain(&v); break;
      case 2: rc = ispFCB_GetZoomLevel(&v); break;
      case 3: rc = ispFCB_GetUserMemory(7, &v); break;
      case 4: rc = ispFCB_ReadDataBlock(1, block); break;
      default: rc = ispFCB_GetSyncMode(&v); break;
    }
    EXPECT_GE(rc, -1);
    // The highest regular result among these calls is zoom level 20; failure is -1.
    EXPECT_LE(rc, 20);
  }
  // The flag has to be set before the join, or the thread would never leave its loop. The master
  // is closed after the join because the thread still uses it until then.
  stop = true;
  responder.join();
  close(master);
  close(slave);
  // Both drivers held the same descriptor, which has just been closed once. Plain assignment drops
  // their copies; reset_fcb would close the number a second time.
  g_fcb = FcbDriver{};
  g_zkr = ZkrDriver{};
}

}  // namespace
