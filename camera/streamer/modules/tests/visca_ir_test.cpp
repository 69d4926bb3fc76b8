// IR lines of the FCB and ZKR boards, read back from the GPIO layer's log
// ("PIN LEVEL" per change), with the blocks on their simulators.
#include <fstream>
#include <unistd.h>

#include "fcb_internal.h"
#include "module_services.h"
#include "visca_fixture.h"
#include "zkr_internal.h"

namespace {

using Lines = std::vector<std::string>;

// Closes the descriptors before the fresh structs replace them, since the assignment would lose
// their numbers. Both drivers are reset because the tests of both share one process.
void reset_both() {
  for (int fd : {g_fcb.fd, g_fcb.gpio0, g_fcb.gpio64, g_fcb.gpio66, g_zkr.fd, g_zkr.gpio0, g_zkr.gpio64, g_zkr.gpio66})
    if (fd >= 0) close(fd);
  g_fcb = FcbDriver{};
  g_zkr = ZkrDriver{};
}

// Replaces the description that the fixture wrote, so it has to run before the driver's Init.
void set_model(const ViscaSim& sim, int type, int number, const char* form_factor) {
  std::ofstream conf(sim.path("/etc/model.conf"), std::ios::trunc);
  conf << "sensor_type=" << type << "\nsensor_model_number=" << number << "\nform_factor=" << form_factor << "\n";
}

class FcbIrTest : public ViscaSimTest {
 protected:
  const char* sim_path() const override { return FCBSIM_PATH; }
  const char* sim_name() const override { return "fcbsim"; }
  void reset_driver() override {
    reset_both();
    // The function is asked for the descriptor at each wait, so the fake clock follows a port that
    // is closed and opened again.
    vseam::watch([] { return g_fcb.fd; });
  }
  // Can run several times in one test, each time as a fresh driver on another board. The simulator
  // and the GPIO log carry on.
  void start(int number, const char* form_factor) {
    reset_both();
    set_model(sim, 4, number, form_factor);
    ASSERT_GE(ispFCB_Init(), 1);
  }
};

struct IrCase {
  int number;
  const char* form_factor;
  int mode;
  Lines changes;
};

// On the AIO board, mode 1 raises both lines, mode 2 only 064 and mode 3 only 000. On model 4 the
// level of 000 is the reverse: 0 means on.
TEST_F(FcbIrTest, ModesDriveTheLinesOfEachBoard) {
  const std::vector<IrCase> cases = {
      {4, "BOX", 1, {"000 0"}},  // model 4: GPIO 0 alone, inverted
      {4, "BOX", 2, {"000 1"}},
      {4, "BOX", 3, {"000 0"}},
      {3, "AIO", 2, {"064 1", "000 0"}},
      {3, "AIO", 1, {"064 1", "000 1"}},
      {3, "AIO", 7, {"064 0", "000 0"}},  // another mode: both off
      {6, "BOX", 1, {}},                  // no lines on this board
  };
  for (const IrCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.form_factor + " mode " + std::to_string(c.mode));
    start(c.number, c.form_factor);
    // Init itself switches the lines, so its entries are dropped before the mode under test is
    // set.
    sim.clear_gpio_log();
    sim.mark_driver();
    ispFCB_SetIRMode(c.mode);
    EXPECT_EQ(sim.gpio_log(), c.changes);
    if (c.mode == 7) {
      EXPECT_NE(sim.driver_log().find("Not Support IR mode;7"), std::string::npos);
    }
  }
}

TEST_F(FcbIrTest, StartOpensTheLinesAndSwitchesTheIrOff) {
  start(4, "BOX");
  EXPECT_TRUE(g_fcb.lines_open);
  EXPECT_LT(g_fcb.gpio64, 0);
  EXPECT_EQ(sim.gpio_log(), (Lines{"000 1"}));  // IR mode 0, inverted
  start(3, "AIO");
  // The log was not cleared between the starts: the first entry is model 4's, the other two come
  // from the AIO start.
  EXPECT_EQ(sim.gpio_log(), (Lines{"000 1", "064 0", "000 0"}));
  EXPECT_EQ(ispFCB_GetIRMode(), 0);
  ispFCB_SetIRMode(2);
  EXPECT_EQ(ispFCB_GetIRMode(), 2);
  EXPECT_EQ(ispFCB_GetGpio64(), 1);
  EXPECT_EQ(ispFCB_GetGpio0(), 0);  // read back on model 4 only
}

TEST_F(FcbIrTest, DayNightInputIsInvertedOnModel4) {
  start(4, "BOX");
  EXPECT_EQ(ispFCB_GetGpio66(), 1);  // line low
  sim.write_file("/dev/gpio/native/gpio066", {1});
  EXPECT_EQ(ispFCB_GetGpio66(), 0);
  EXPECT_EQ(ispFCB_GetGpio64(), -1);
  ispFCB_SetIRMode(1);
  EXPECT_EQ(ispFCB_GetGpio0(), 0);  // the line's level: low for on
  // The input file still holds the 1 written above. Model 4 turned it into 0, whereas this board
  // reports it as it is.
  start(3, "AIO");
  EXPECT_EQ(ispFCB_GetGpio66(), 1);
  sim.write_file("/dev/gpio/native/gpio066", {0});
  EXPECT_EQ(ispFCB_GetGpio66(), 0);
}

TEST_F(FcbIrTest, AFailedOpenStopsTheSetUpButTheStartSucceeds) {
  // The file must go before the start, which then opens 000 and 064 but not 066.
  unlink(sim.path("/dev/gpio/native/gpio066").c_str());
  start(3, "AIO");
  EXPECT_NE(sim.driver_log().find("Failed to open /dev/gpio/native/gpio066"), std::string::npos);
  EXPECT_FALSE(g_fcb.lines_open);
  EXPECT_TRUE(sim.gpio_log().empty());  // IR mode 0 was not applied
  // The lines opened before the failure stay usable.
  ispFCB_SetIRMode(3);
  EXPECT_EQ(sim.gpio_log(), (Lines{"064 0", "000 1"}));
  EXPECT_EQ(ispFCB_GetGpio66(), 0);
}

class ZkrIrTest : public ViscaSimTest {
 protected:
  const char* sim_path() const override { return ZKRSIM_PATH; }
  const char* sim_name() const override { return "zkrsim"; }
  void reset_driver() override {
    reset_both();
    vseam::watch([] { return g_zkr.fd; });
  }
};

TEST_F(ZkrIrTest, OtherFormFactorsTouchNoDevice) {
  set_model(sim, 5, 0, "ZOOM");
  ASSERT_GE(ispZKR_Init(), 1);
  // A form factor without IR lines counts as success: 0 is returned, though nothing was opened.
  EXPECT_EQ(ispZKR_InitIRLines(), 0);
  ispZKR_SetIRMode(1);
  EXPECT_EQ(ispZKR_GetGpio66(), 0);
  EXPECT_TRUE(sim.gpio_log().empty());
  EXPECT_LT(g_zkr.gpio0, 0);
}

TEST_F(ZkrIrTest, AioOpensTheLinesPlainly) {
  set_model(sim, 5, 0, "AIO");
  ASSERT_GE(ispZKR_Init(), 1);
  EXPECT_EQ(sim.gpio_log(), (Lines{"064 0", "000 0"}));
  sim.clear_gpio_log();
  ispZKR_SetIRMode(3);
  ispZKR_SetIRMode(2);
  EXPECT_EQ(sim.gpio_log(), (Lines{"064 0", "000 1", "064 1", "000 0"}));
  sim.write_file("/dev/gpio/native/gpio066", {1});
  EXPECT_EQ(ispZKR_GetGpio66(), 1);  // not inverted
  unlink(sim.path("/dev/gpio/native/gpio064").c_str());
  // The old descriptor would outlive the unlink, so the driver is reset to make it open the path
  // again and fail.
  reset_both();
  EXPECT_EQ(ispZKR_InitIRLines(), -1);
}

}  // namespace
