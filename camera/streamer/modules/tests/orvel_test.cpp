// The dome camera block's driver against orvelsim on a pty pair: the frames
// on the line, the echo check, the reads and the start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "module_services.h"
#include "module_sim.h"
#include "orvel.h"
#include "streamer.h"

namespace {

using Lines = std::vector<std::string>;

// SetUp does not start the driver, unlike a test that calls started(). The first test needs it
// that way, as it checks what a command does on a block that was not started yet. Simulator mode,
// board kind and settings are put back here, but registers keep what earlier tests wrote, so a
// test sets the ones it depends on.
class Orvel : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = &ModuleSim::get(ORVELSIM_PATH, "orvelsim");
    REQUIRE_SIM(*sim);
    ASSERT_EQ(sim->ctl("mode normal"), "ok");
    test_set_aio(false);
    std::memset(&g_currset, 0, sizeof g_currset);
  }
  // Starts the block once, then marks the log: rx() gives what came after.
  void started() {
    testing::internal::CaptureStderr();
    ASSERT_GT(ispOrvel_Init(), 0);
    testing::internal::GetCapturedStderr();
    mark();
  }
  void mark() {
    // Drops the log lines and the recorded waits of whatever ran before, so that both start from
    // the same point.
    from = sim->log().size();
    line_waits_take();
  }
  // Reads the log without waiting. The tests count on a command being logged by the time its reply
  // is back; where the block stays silent they call wait_lines first.
  Lines rx() const { return sim->lines("rx ", from); }
  // The answer is the register's value as four hex digits, such as 0019, or an error text that
  // then shows up in the failed comparison.
  std::string reg(const char* r) { return sim->ctl(std::string("get ") + r); }
  ModuleSim* sim = nullptr;
  size_t from = 0;
};

// A command on a block that is not started runs the start-up by itself and is sent after it. This
// has to stay the first test: it needs a driver that was never started in this process, and it
// compares the log from its very first line.
TEST_F(Orvel, FirstCommandStartsTheBlock) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ispOrvel_SetWDR(1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Orvel is not inialized yet."), std::string::npos) << err;
  EXPECT_NE(err.find("FIRMWARE VERSION[03.12]"), std::string::npos) << err;
  // The start-up, then the command itself.
  const Lines want = {":W11E400", ":r01060000", ":W104E44", ":WFCBB9B", ":WFCBBFE",
                      ":WFCBB99", ":WFCBBFE",   ":W11E304", ":WFF4C01"};
  EXPECT_EQ(sim->lines("rx "), want);
  // 4800 baud, 8 data bits, even parity (2), 1 stop bit.
  EXPECT_EQ(serial_inits_take(), (std::vector<std::string>{"3 4800 8 2 1"}));
  // The settle pause after the lens moves.
  const std::vector<int64_t> waits = line_waits_take();
  // The list also holds the short waits of the reads, so the long one is counted and not expected
  // at a fixed place.
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 300000), 1);
}

// On an AIO board the start-up also sets up three pins and drives two of them low. The test reads
// the pin files and logs under the simulator's root, then switches the lines and checks their
// levels.
TEST_F(Orvel, StartUpOnAnAioBoardOpensTheIrLines) {
  test_set_aio(true);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  ASSERT_GT(ispOrvel_Init(), 0);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  const std::string commands = sim->read("/var/log/commands.log");
  for (const char* pin : {"function 00 1", "function 64 1", "function 66 1"})
    EXPECT_NE(commands.find(pin), std::string::npos) << commands;
  // GPIO 64 then GPIO 0 driven low.
  Lines gpio;
  // Splits the log into lines and drops the first word of each, which leaves the pin and its
  // level, such as 064 0. The order of the lines is part of the check.
  for (const std::string& l : [&] {
         Lines out;
         std::string all = sim->read("/var/log/gpio.log");
         size_t at = 0, nl;
         while ((nl = all.find('\n', at)) != std::string::npos) out.push_back(all.substr(at, nl - at)), at = nl + 1;
         return out;
       }())
    gpio.push_back(l.substr(l.find(' ') + 1));
  EXPECT_EQ(gpio, (Lines{"064 0", "000 0"}));
  EXPECT_EQ(sim->lines("rx ").back(), ":W11E304");

  // IR line modes: GPIO 64 first, then GPIO 0; the same mode changes nothing.
  struct Case {
    // Mode 1 raises both lines, 2 only GPIO 64, 3 only GPIO 0, and 0 lowers both. Mode 0 comes
    // twice to check that repeating a mode still returns 0 and leaves the levels.
    int mode;
    int level64, level0;
  } cases[] = {{1, 1, 1}, {2, 1, 0}, {3, 0, 1}, {0, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ispOrvel_SetIrLines(c.mode), 0);
    EXPECT_EQ(ispOrvel_GetGpio64(), c.level64) << c.mode;
    EXPECT_EQ(ispOrvel_GetGpio0(), c.level0) << c.mode;
  }
  EXPECT_EQ(ispOrvel_SetIrLines(4), -1);
  // The light sensor input: tests write its level.
  sim->put("/dev/gpio/native/gpio066", std::string(1, '\1'));
  // The file holds a raw byte of value 1, and the read gives that value back.
  EXPECT_EQ(ispOrvel_GetGpio66(), 1);
  sim->put("/dev/gpio/native/gpio066", std::string(1, '\0'));
  EXPECT_EQ(ispOrvel_GetGpio66(), 0);
}

// Setter frames, and setters that refuse before sending.
TEST_F(Orvel, SetterFrames) {
  // Started first, or the frames of the start-up would be mixed into the first case.
  started();
  struct Case {
    const char* what;
    std::function<int()> call;
    int rc;
    Lines frames;
  };
  // A frame is a colon, a letter, a register of four hex digits and the value: two digits after W,
  // four after w. Zoom 7548 is 1D7C, so it goes out as :w11E61D7C. Presets run from 1 to 16 and
  // sit in the last two digits, so preset 16 ends in 10. FNR 4 sends its mode less one, 03, and
  // then the level, 09.
  const Case cases[] = {
      {"WDR on", [] { return ispOrvel_SetWDR(1); }, 0, {":WFF4C01"}},
      {"power-on zoom", [] { return ispOrvel_SetPowerOnZoom(7548); }, 0, {":w11E61D7C"}},
      {"clock 36", [] { return ispOrvel_SetDigitalOutClock(0); }, 0, {":W1701FF"}},
      {"clock 27", [] { return ispOrvel_SetDigitalOutClock(2); }, 0, {":W170100"}},
      {"clock 3", [] { return ispOrvel_SetDigitalOutClock(3); }, -1, {}},
      {"soft reset", [] { return ispOrvel_SoftReset(); }, 0, {":WFCAC00", ":W11E304"}},
      {"resolution 8", [] { return ispOrvel_SetResolution(8); }, 0, {":WFCC001"}},
      {"resolution 9", [] { return ispOrvel_SetResolution(9); }, -1, {}},
      {"focus limit 4", [] { return ispOrvel_SetFocusLimit(4); }, 0, {":WE139F4"}},
      {"focus limit 5", [] { return ispOrvel_SetFocusLimit(5); }, -1, {}},
      {"auto focus off", [] { return ispOrvel_SetAutoFocus(0); }, 0, {":WFF0E08"}},
      {"shutter 0", [] { return ispOrvel_SetShutter(0); }, 0, {":WFCC910"}},
      {"shutter 14", [] { return ispOrvel_SetShutter(14); }, 0, {":WFCC902"}},
      {"shutter 15", [] { return ispOrvel_SetShutter(15); }, -1, {}},
      {"exposure 9", [] { return ispOrvel_SetExposure(9); }, 0, {":WFCC909"}},
      {"exposure 10", [] { return ispOrvel_SetExposure(10); }, -1, {}},
      {"AGC 5", [] { return ispOrvel_SetAGCGain(5); }, 0, {":WFCC905"}},
      {"AGC 6", [] { return ispOrvel_SetAGCGain(6); }, -1, {}},
      {"DSS 3", [] { return ispOrvel_SetDSSLimit(3); }, 0, {":W11E508"}},
      {"DSS 4", [] { return ispOrvel_SetDSSLimit(4); }, -1, {}},
      {"BLC on 30", [] { return ispOrvel_SetBLC(1, 30); }, 0, {":WFECE02", ":WFD8E1E"}},
      {"BLC off", [] { return ispOrvel_SetBLC(0, 0); }, 0, {":WFECE00"}},
      {"WDR level", [] { return ispOrvel_SetWDRLevel(191); }, 0, {":W1703BF"}},
      {"DZoom 0", [] { return ispOrvel_SetDZoom(0); }, 0, {":WFCCB00"}},
      {"DZoom 3", [] { return ispOrvel_SetDZoom(3); }, 0, {":WFCCB01", ":WFDF0EB"}},
      {"DZoom 7", [] { return ispOrvel_SetDZoom(7); }, 0, {":WFCCB01", ":WFDF000"}},
      {"flip", [] { return ispOrvel_SetFlipMirror(1, 0); }, 0, {":WFF3001", ":WFF3100"}},
      {"flip mirror", [] { return ispOrvel_SetFlipMirror(1, 1); }, 0, {":WFF3001", ":WFF3102"}},
      {"no flip", [] { return ispOrvel_SetFlipMirror(0, 0); }, 0, {":WFF3000"}},
      {"FNR off", [] { return ispOrvel_SetFNR(0, 0); }, 0, {":WFF4A00"}},
      {"FNR 4", [] { return ispOrvel_SetFNR(4, 9); }, 0, {":WFF4A01", ":WFF4B03", ":WFF4F09"}},
      {"FNR 4 level 16", [] { return ispOrvel_SetFNR(4, 16); }, -1, {}},
      {"FNR 5", [] { return ispOrvel_SetFNR(5, 0); }, -1, {}},
      {"AWB timing 0", [] { return ispOrvel_SetAwbTiming(0); }, 0, {":W104E46"}},
      {"AWB timing 3", [] { return ispOrvel_SetAwbTiming(3); }, -1, {}},
      {"day", [] { return ispOrvel_SetDayNight(1, 1, 0); }, 0, {":WFFE6C0"}},
      {"night", [] { return ispOrvel_SetDayNight(2, 1, 0); }, 0, {":WFFE680"}},
      {"auto day/night", [] { return ispOrvel_SetDayNight(0, 1, 0); }, -1, {}},
      {"save preset 3", [] { return ispOrvel_SavePreset(3); }, 0, {":wF8B00000", ":WF8B200", ":wF8B04303"}},
      {"delete preset 16", [] { return ispOrvel_DeletePreset(16); }, 0, {":wF8B00000", ":WF8B200", ":wF8B02310"}},
      {"goto preset 17", [] { return ispOrvel_GotoPreset(17); }, -1, {}},
      {"save preset 0", [] { return ispOrvel_SavePreset(0); }, -1, {}},
      {"focus near", [] { return ispOrvel_FocusNear(); }, 0, {":WFF0E08", ":WFCBBAA"}},
      {"focus far", [] { return ispOrvel_FocusFar(); }, 0, {":WFF0E08", ":WFCBBA9"}},
      {"focus stop", [] { return ispOrvel_FocusStop(); }, 0, {":WFCBBFE"}},
      {"baud 9600 none", [] { return ispOrvel_SetBaudRate(9600, 0); }, 0, {":W11E4F0"}},
      {"baud 57600 even", [] { return ispOrvel_SetBaudRate(57600, 2); }, 0, {":W11E499"}},
      {"baud 1200", [] { return ispOrvel_SetBaudRate(1200, 0); }, -1, {}},
      {"parity odd", [] { return ispOrvel_SetBaudRate(4800, 1); }, -1, {}},
  };
  for (const Case& c : cases) {
    mark();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), c.rc) << c.what;
    testing::internal::GetCapturedStderr();
    // Compared also for refused calls: an empty list shows that the value was checked before
    // anything was sent.
    EXPECT_EQ(rx(), c.frames) << c.what;
  }
}

// After the three preset frames the driver sends focus, exposure and day/night again from the
// settings, in that order. The values set here decide the last three frames.
TEST_F(Orvel, GotoPresetReappliesFocusAndExposure) {
  started();
  // In the settings 0 means automatic focus, which gives :WFF0E00. The setter's argument is the
  // other way round: ispOrvel_SetAutoFocus(0) switches it off with :WFF0E08.
  g_currset.image.af_mode = 0;
  g_currset.aeawb.ae_mode = 1;
  g_currset.aeawb.ae_dss_mode = 1;
  g_currset.daynight.dnn_mode = 1;
  g_currset.daynight.dnn_manual_mode = 1;
  EXPECT_EQ(ispOrvel_GotoPreset(2), 0);
  const Lines want = {":wF8B00000", ":WF8B200", ":wF8B00102", ":WFF0E00", ":WFCC801", ":WFFE6C0"};
  EXPECT_EQ(rx(), want);
}

// A reply has to name the register of the command. Here another register answers, first without a
// reply buffer and then with one, and the exchange must fail without spoiling the next one.
TEST_F(Orvel, WrongEchoIsRefusedAndTheLineDrained) {
  started();
  // The block answers with the next register and more after it.
  ASSERT_EQ(sim->ctl("mode silence"), "ok");
  // Puts two replies on the line that no command asked for. Silence keeps the block's own echo
  // away, so the driver can meet nothing but these.
  ASSERT_EQ(sim->ctl("stale :WFF4D01:WFF4D01"), "ok");
  ASSERT_TRUE(sim->wait_lines("tx ", 1, from));
  // The log line says that the bytes were sent; the pause lets them arrive at the camera end.
  usleep(50000);
  testing::internal::CaptureStderr();
  // Command 30 writes register FF4C, and the first waiting reply names FF4D, so the result is -1
  // and not the -2 of a timeout.
  EXPECT_EQ(ispOrvel_SendCommand(30, 1, 0, nullptr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to receive ACK data.[rcv buffer::WFF4D01, delim:FF4C]"), std::string::npos) << err;
  EXPECT_NE(err.find("cannot receive ack.Command[30]"), std::string::npos) << err;
  // The rest was drained: the next exchange reads its own reply (once the
  // silent block has seen the command, so that it does not answer it late).
  ASSERT_TRUE(sim->wait_lines("rx ", 1, from));
  ASSERT_EQ(sim->ctl("mode normal"), "ok");
  // If the second :WFF4D01 were still on the line, this command would read it as its echo and
  // fail.
  EXPECT_EQ(ispOrvel_SetWDR(0), 0);

  // With a reply buffer the refusal names both registers.
  ASSERT_EQ(sim->ctl("mode wrongecho"), "ok");
  char ack[ORVEL_REPLY_SIZE];
  testing::internal::CaptureStderr();
  EXPECT_EQ(ispOrvel_SendCommand(30, 1, 0, ack), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid ack. [CMP1:FF4D, CMP2:FF4C], ACK data[:WFF4D01]"), std::string::npos) << err;
  // The refused reply is still left in the caller's buffer, so a caller must go by the return code
  // and not by the text.
  EXPECT_STREQ(ack, ":WFF4D01");
}

// Silence has its own result, -2, apart from the -1 of a wrong reply. The test follows it through
// the plain exchange, a read that passes it on and a setter that turns it into -1.
TEST_F(Orvel, SilenceGivesMinusTwoAfter301Reads) {
  started();
  ASSERT_EQ(sim->ctl("mode silence"), "ok");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ispOrvel_SendCommand(30, 1, 0, nullptr), -2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot receive ack(timeout)."), std::string::npos) << err;
  const std::vector<int64_t> waits = line_waits_take();
  // The driver asks for 301 pauses of 500 microseconds, about 150 ms. The test build lifts each to
  // 2 ms, so the silence really takes about 600 ms.
  EXPECT_EQ(waits.size(), 301u);
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 500), 301);
  // The zoom poll sees the exchange's own result.
  testing::internal::CaptureStderr();
  // A null position is allowed here; the result still tells the timeout from other failures.
  EXPECT_EQ(ispOrvel_GetZoomRatio(nullptr), -2);
  testing::internal::GetCapturedStderr();
  // A setter turns it into -1; a bad or unknown command sends nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ispOrvel_SetWDR(1), -1);
  // Marked again, so that the silent commands above do not count against the empty log expected
  // below.
  mark();
  EXPECT_EQ(ispOrvel_SendCommand(99, 0, 0, nullptr), -1);
  EXPECT_EQ(ispOrvel_SendCommand(3, 4, 0, nullptr), -1);  // only with the alternate register
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid command "), std::string::npos);
  EXPECT_TRUE(rx().empty());
}

// Mode 3 reads the mode register, sets its manual bit and writes the gains to two places. The test
// starts from a known 0011 and follows the register through manual, refused, automatic and unknown
// modes.
TEST_F(Orvel, ManualWhiteBalanceGains) {
  started();
  ASSERT_EQ(sim->ctl("reg FBFF 0011"), "ok");
  EXPECT_EQ(ispOrvel_SetWhiteBalance(3, 64, 0), 0);
  // 0011 with bit 0008 set gives 0019; the other bits stay.
  EXPECT_EQ(reg("FBFF"), "0019");  // manual bit set
  EXPECT_EQ(reg("FBBC"), "0180");
  EXPECT_EQ(reg("FBBE"), "0080");
  EXPECT_EQ(reg("1430"), "0180");
  // The second gain, 0, gives 0080 as in FBBE, but this register also carries 1000 on top of it.
  EXPECT_EQ(reg("1432"), "1080");
  EXPECT_EQ(reg("142F"), "0004");
  // The gain bands.
  struct Case {
    // The gains fall into four bands of 64. Each band adds 0100 and each step inside it adds 2,
    // from a base of 0080: 63 gives 0080 + 7E = 00FE, 64 starts the next band at 0180, and 255
    // gives 0380 + 7E = 03FE.
    int gain;
    const char* value;
  } cases[] = {{63, "00FE"}, {127, "01FE"}, {128, "0280"}, {191, "02FE"}, {192, "0380"}, {255, "03FE"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ispOrvel_SetWhiteBalance(3, c.gain, 0), 0);
    EXPECT_EQ(reg("FBBC"), c.value) << c.gain;
  }
  mark();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ispOrvel_SetWhiteBalance(3, 256, 0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid WhiteBalance R Gain value[256]"), std::string::npos);
  // The mode register is read before the gain is checked, so a refused gain still leaves one read
  // on the line but no write.
  EXPECT_EQ(rx(), (Lines{":RFBFF00"}));
  // Automatic modes clear the manual bit; a mode above 3 changes nothing.
  mark();
  EXPECT_EQ(ispOrvel_SetWhiteBalance(1, 0, 0), 0);
  // The manual modes above left 0019, so clearing bit 0008 writes 0011 back.
  EXPECT_EQ(rx(), (Lines{":RFBFF00", ":W142F00", ":WFBFF11", ":WF9F202"}));
  mark();
  testing::internal::CaptureStderr();
  // An unknown mode is logged but returns 0, so the caller cannot see from the result that nothing
  // was written.
  EXPECT_EQ(ispOrvel_SetWhiteBalance(4, 0, 0), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ispOrvel_SetWhiteBalance(4)"), std::string::npos);
  EXPECT_EQ(rx(), (Lines{":RFBFF00"}));
}

// The ratio is one more than the number of thresholds at or below the position. The test tries
// both sides of each threshold, then a moving lens and a reply with a bad digit.
TEST_F(Orvel, ZoomRatioThresholds) {
  started();
  const int thresholds[] = {6067,  12042, 15193, 17246, 18740, 19898, 20843, 21636, 22327,
                            22937, 23475, 23963, 24390, 24776, 25112, 25386, 25589};
  struct Case {
    int position, ratio;
  };
  // 0x5DD3 is 24019. Twelve thresholds are not above it, the last being 23963, so the ratio is 13.
  // 0xFF00 is the highest position that still counts and lies above all 17, which gives 18.
  std::vector<Case> cases = {{0, 1}, {6066, 1}, {0x5DD3, 13}, {0xFF00, 18}};
  // The threshold itself belongs to the higher ratio: 6067 gives 2 and 6066 gives 1.
  for (int i = 0; i < 17; ++i) cases.push_back({thresholds[i], i + 2}), cases.push_back({thresholds[i] - 1, i + 1});
  for (const Case& c : cases) {
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "reg F720 %04X", c.position);
    ASSERT_EQ(sim->ctl(cmd), "ok");
    // Starts at a value no reply can give, so a position that was not stored is noticed.
    int position = -1;
    EXPECT_EQ(ispOrvel_GetZoomRatio(&position), c.ratio) << c.position;
    EXPECT_EQ(position, c.position);
  }
  // Above 0xFF00 the lens is moving: ratio 1, the position is not stored.
  ASSERT_EQ(sim->ctl("reg F720 FF01"), "ok");
  int position = -1;
  EXPECT_EQ(ispOrvel_GetZoomRatio(&position), 1);
  EXPECT_EQ(position, -1);
  // A digit that is none.
  ASSERT_EQ(sim->ctl("mode badhex"), "ok");
  testing::internal::CaptureStderr();
  // 71 is the ASCII code of G, the first letter past the hex digits.
  EXPECT_EQ(ispOrvel_GetZoomRatio(&position), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid ASCII code(71) "), std::string::npos) << err;
  testing::internal::CaptureStderr();
  int v = -1;
  EXPECT_EQ(ispOrvel_GetFirmwareVersion(&v), -1);
  // A failed read leaves the caller's variable as it was.
  EXPECT_EQ(v, -1);
  testing::internal::GetCapturedStderr();
}

// Mode 1 is the automatic one, where the exposure byte depends on DSS, day/night mode and level,
// or on an AIO board on the day/night state. Modes 3, 4 and 6 have a fixed byte, and 2 and 7 are
// refused.
TEST_F(Orvel, AeModeCases) {
  started();
  struct Case {
    int ae, dss, dn, level;
    bool aio;
    int state;  // the day/night state word (record byte 13708)
    int rc;
    Lines frames;
    const char* log;
  };
  // In mode 1 the last digit is the DSS mode. With day/night auto the digit before it falls as the
  // level rises: level 0 gives 31, level 1 gives 21 and level 2 gives 11. Without DSS level 0 is
  // refused, so 30 is not sent. On an AIO board state 1 gives 0 as that digit and state 0 gives 2,
  // even with level 0. The auto rows return -1 although the exposure frame went out, because the
  // result is that of the day/night step.
  const Case cases[] = {
      {3, 0, 1, 1, false, 0, 0, {":WFCC809", ":WFFE6C0"}, nullptr},
      {4, 0, 2, 1, false, 0, 0, {":WFCC807", ":WFFE680"}, nullptr},
      {6, 0, 1, 1, false, 0, 0, {":WFCC808", ":WFFE6C0"}, nullptr},
      {2, 0, 1, 1, false, 0, -1, {}, "Invalid mode AE mode[2]"},
      {7, 0, 1, 1, false, 0, -1, {}, "Invalid mode AE mode[7]"},
      {1, 1, 1, 1, false, 0, 0, {":WFCC801", ":WFFE6C0"}, nullptr},
      {1, 0, 2, 1, false, 0, 0, {":WFCC800", ":WFFE680"}, nullptr},
      // D/N auto: the block's own switching level; the day/night step sends nothing.
      {1, 1, 0, 0, false, 0, -1, {":WFCC831"}, nullptr},
      {1, 1, 0, 1, false, 0, -1, {":WFCC821"}, nullptr},
      {1, 1, 0, 2, false, 0, -1, {":WFCC811"}, nullptr},
      {1, 0, 0, 1, false, 0, -1, {":WFCC820"}, nullptr},
      {1, 0, 0, 2, false, 0, -1, {":WFCC810"}, nullptr},
      {1, 0, 0, 0, false, 0, -1, {}, "Invalid level DayNight mode[0]"},
      {1, 1, 0, 3, false, 0, -1, {}, "Invalid level DayNight mode[3]"},
      {1, 1, 0, 0, true, 1, -1, {":WFCC801"}, nullptr},
      {1, 1, 0, 0, true, 0, -1, {":WFCC821"}, nullptr},
      {1, 0, 0, 0, true, 1, -1, {":WFCC800"}, nullptr},
      {1, 0, 0, 0, true, 0, -1, {":WFCC820"}, nullptr},
  };
  for (const Case& c : cases) {
    // Both are set for each row, as they would otherwise carry over from the row before.
    test_set_aio(c.aio);
    g_currset.daynight.dnn_state = c.state;
    mark();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ispOrvel_SetAEMode(c.ae, c.dss, c.dn, c.level, 0), c.rc) << c.ae << c.dss << c.dn << c.level;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rx(), c.frames) << c.ae << c.dss << c.dn << c.level << c.aio;
    // Rows without a log text are not checked for what they print.
    if (c.log) {
      EXPECT_NE(err.find(c.log), std::string::npos) << err;
    }
  }
}

// Sets registers in the simulator and checks how the reads turn them into driver values, then
// which frames the moves send that depend on a value read first.
TEST_F(Orvel, ReadsAndLensMoves) {
  started();
  // Bit 0008 means that automatic focus is off, so the read gives 0 with it and 1 without it.
  ASSERT_EQ(sim->ctl("reg FF0D 0008"), "ok");
  int v = -1;
  EXPECT_EQ(ispOrvel_GetAutoFocus(&v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(sim->ctl("reg FF0D 0000"), "ok");
  EXPECT_EQ(ispOrvel_GetAutoFocus(&v), 0);
  EXPECT_EQ(v, 1);
  // Day/night state: 0 night, 1 day, other unknown.
  for (auto [value, state] : {std::pair{"0000", 1}, {"0001", 0}, {"0002", -1}}) {
    ASSERT_EQ(sim->ctl(std::string("reg FFE7 ") + value), "ok");
    EXPECT_EQ(ispOrvel_GetDayNightState(), state) << value;
  }
  // The register holds a single set bit and the read returns its position: 0008 gives 3. The value
  // 0003 below has two bits set and is refused.
  for (auto [value, index] : {std::pair{"0001", 0}, {"0002", 1}, {"0004", 2}, {"0008", 3}}) {
    ASSERT_EQ(sim->ctl(std::string("reg 11E5 ") + value), "ok");
    EXPECT_EQ(ispOrvel_GetDSSLimit(&v), 0);
    EXPECT_EQ(v, index);
  }
  ASSERT_EQ(sim->ctl("reg 11E5 0003"), "ok");
  // One capture covers both failing reads, and the two messages are looked up in it afterwards.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ispOrvel_GetDSSLimit(&v), -1);
  ASSERT_EQ(sim->ctl("reg FF30 0002"), "ok");
  EXPECT_EQ(ispOrvel_GetFlipMirror(&v), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to get DSS Limit.[ACK:3]"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to get Flip & Mirror Status.[ACK::RFF3002, VAL;2]"), std::string::npos) << err;

  // Zoom stop keeps the position for the next power-on.
  ASSERT_EQ(sim->ctl("reg F714 1D7C"), "ok");
  mark();
  EXPECT_EQ(ispOrvel_ZoomStop(), 0);
  // Stop, read the position from F714, then write the 1D7C found there to 11E6, the register that
  // ispOrvel_SetPowerOnZoom writes.
  EXPECT_EQ(rx(), (Lines{":WFCBBFE", ":rF7140000", ":w11E61D7C"}));
  // Exposure steps from the block's current level, 0..8.
  for (auto [now, up, down] : {std::tuple{"0005", "06", "04"}, {"0008", "08", "07"}, {"0000", "01", "00"}}) {
    ASSERT_EQ(sim->ctl(std::string("reg FCC9 ") + now), "ok");
    mark();
    EXPECT_EQ(ispOrvel_ExposureUp(), 0);
    EXPECT_EQ(rx(), (Lines{":WFCC808", ":RFCC900", std::string(":WFCC9") + up}));
    // Put back, because the step up has just changed the register.
    ASSERT_EQ(sim->ctl(std::string("reg FCC9 ") + now), "ok");
    mark();
    EXPECT_EQ(ispOrvel_ExposureDown(), 0);
    EXPECT_EQ(rx(), (Lines{":WFCC808", ":RFCC900", std::string(":WFCC9") + down}));
  }
  // Zoom in moves the lens and re-applies focus (auto) and the AE mode (not auto here).
  g_currset.aeawb.ae_mode = 3;
  mark();
  EXPECT_EQ(ispOrvel_ZoomIn(), 0);
  // With exposure mode 3 nothing follows the focus frame; the exposure mode is sent again only
  // when it is automatic.
  EXPECT_EQ(rx(), (Lines{":WFCBB99", ":WFF0E00"}));
  // Aperture: the mode register's bit 1.
  ASSERT_EQ(sim->ctl("reg FBFF 0011"), "ok");
  mark();
  EXPECT_EQ(ispOrvel_SetAperture(0, 40), 0);
  // Manual sets bit 0002, so 0011 becomes 0013, and the level 40, hex 28, goes to two registers.
  EXPECT_EQ(rx(), (Lines{":RFBFF00", ":WFBFF13", ":WFBF628", ":WFBF928"}));
  ASSERT_EQ(sim->ctl("reg FBFF 0013"), "ok");
  mark();
  EXPECT_EQ(ispOrvel_SetAperture(1, 0), 0);
  // Automatic clears the bit again and sends no level.
  EXPECT_EQ(rx(), (Lines{":RFBFF00", ":WFBFF11"}));
  mark();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ispOrvel_SetAperture(0, 64), -1);
  testing::internal::GetCapturedStderr();
  // Here the level is checked before the mode register is read, so not even the read goes out,
  // unlike with the white balance gains.
  EXPECT_TRUE(rx().empty());
}

TEST_F(Orvel, ResetRestoresTheDefaults) {
  started();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ispOrvel_Reset(1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Orvel RESET"), std::string::npos);
  Lines got = rx();
  // The power-on zoom and the clock, then three frames for each of the 16 presets deleted: 2 + 48
  // = 50.
  ASSERT_EQ(got.size(), 2u + 16 * 3);
  EXPECT_EQ(got[0], ":w11E61D7C");
  EXPECT_EQ(got[1], ":W170101");
  // The last frame deletes preset 16, hex 10, so the loop ran to its end.
  EXPECT_EQ(got.back(), ":wF8B02310");
}

// Replies with a changed character, a bad digit or more after them: a reply
// is taken exactly when its register matches and its digits are hex.
TEST_F(Orvel, MutatedRepliesAreRefusedSafely) {
  started();
  // A fixed seed repeats the same 80 replies in each run.
  std::mt19937 rng(24);
  // A colon, a letter, register F714 and four digits: the position 0x5DD3, or 24019.
  const std::string good = ":rF7145DD3";
  const std::string printable = "0123456789ABCDEFGabcdef:rRwW#~";
  // The block must not answer by itself, or its good reply would mix with the changed one.
  ASSERT_EQ(sim->ctl("mode silence"), "ok");
  // A second descriptor on the camera end. The input queue belongs to the terminal and not to a
  // descriptor, so flushing through this one also drops what the driver has not read yet.
  int line = open((sim->root() + "/dev/ttyS3").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(line, 0);
  for (int i = 0; i < 80; ++i) {
    std::string reply = good;
    // About a third of the replies get 1 to 8 extra characters, the others one changed character.
    // The change may pick the character already there, so some replies stay good.
    if (rng() % 3 == 0)
      reply += std::string(1 + rng() % 8, printable[rng() % printable.size()]);
    else
      reply[rng() % reply.size()] = printable[rng() % printable.size()];
    // A reply is ten characters long, and what comes after them does not count. None of the
    // replies is shorter, as characters are added or replaced but not removed.
    const std::string head = reply.substr(0, 10);
    // The first two characters are not looked at: a changed colon or letter is still taken. In the
    // register a lower case f is refused, while in the digits it counts as hex.
    bool take = head.substr(2, 4) == "F714";
    for (size_t k = 6; k < 10; ++k) take = take && std::isxdigit(static_cast<unsigned char>(head[k]));
    tcflush(line, TCIFLUSH);  // nothing of the last round waits
    const size_t before = sim->log().size();
    ASSERT_EQ(sim->ctl("stale " + reply), "ok");
    ASSERT_TRUE(sim->wait_lines("tx ", 1, before));
    // Time for the logged bytes to reach the camera end before the driver reads.
    usleep(5000);
    int position = -1;
    testing::internal::CaptureStderr();
    const int rc = ispOrvel_GetZoomPosition(&position);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, take ? 0 : -1) << reply;
    // A taken reply gives its four digits as a number; a refused one must leave the position at
    // -1.
    EXPECT_EQ(position, take ? static_cast<int>(std::strtol(head.substr(6).c_str(), nullptr, 16)) : -1) << reply;
  }
  close(line);
}

}  // namespace
