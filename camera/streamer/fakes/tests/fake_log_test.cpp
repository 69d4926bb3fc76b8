// Recording fakes: line format, scripted results and getter values, the TV
// encoder's command through the host's command log, and many threads logging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board_services.h"
#include "fake_log.h"
#include "kandor_host.h"
#include "module_services.h"
#include "ptz_services.h"

namespace {

using Lines = std::vector<std::string>;

// The call log and the scripted results are shared by the whole process. Resetting before and
// after keeps a value scripted in one test, such as a result of -1, from reaching the next.
class StreamerFakes : public ::testing::Test {
 protected:
  void SetUp() override { fake_reset(); }
  void TearDown() override { fake_reset(); }
};

TEST_F(StreamerFakes, ArgumentsAreFormattedOneWay) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(fake_line("f"), "f()");
  // The typed values check that small integers print as numbers: a uint8_t of 255 must give 255,
  // not a character.
  EXPECT_EQ(fake_line("f", -1, 0u, uint8_t{255}, uint16_t{65535}, 4294967295u), "f(-1,0,255,65535,4294967295)");
  // A length of 0 still takes its place in the argument list, so the comma stays with nothing
  // after it.
  EXPECT_EQ(fake_line("f", FakeBytes{bytes, 4}, FakeBytes{bytes, 0}), "f(000fa5ff,)");
  EXPECT_EQ(fake_line("f", FakeBytes{nullptr, 0}, 5), "f(,5)");
  // Quote, backslash and control bytes become \x and two hex digits, so a logged line stays on one
  // line and its quotes stay unambiguous. The text ends at the NUL, so X is absent although sizeof
  // counts it.
  const char text[] = {'A', ' ', '"', '\\', '\x01', 'z', '\0', 'X'};
  EXPECT_EQ(fake_line("f", FakeText{text, sizeof text}), "f(\"A \\x22\\x5c\\x01z\")");
  // The array has no NUL, so the given length of 2 is what must stop the read before c.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(fake_line("f", FakeText{unterminated, 2}), "f(\"ab\")");
  EXPECT_EQ(fake_line("f", FakeText{nullptr, 5}), "f(\"\")");
}

TEST_F(StreamerFakes, DriverCallsAreLoggedInOrder) {
  char title[21] = "Gate 3";
  EXPECT_EQ(ispOrvel_SetAEMode(1, 0, 2, 3, 1), 0);
  EXPECT_EQ(ispOrvel_SoftReset(), 0);
  EXPECT_EQ(ispLG1905_SetTitle(1, title, 4, 5), 0);
  EXPECT_EQ(ispLG1905_SetWhiteBalance(2, 0, 100, 120), 0);
  EXPECT_EQ(ispFCB_SetFocusModeModel4(1, 2, 3, 4), 0);
  EXPECT_EQ(ispZKR_SetMaskArea(3, 10, 20, 30, 40), 0);
  EXPECT_EQ(ispZKR_SetMaskOff(), 0);
  EXPECT_EQ(streamerPTZ_RefreshDomeInfo(1), 0);
  // Words are logged in decimal: 0x04030201 becomes 67305985. The same holds for 0x22 and 0xbeef
  // below, logged as 34 and 48879.
  EXPECT_EQ(ptzS2C_CameraSet(7, 0x04030201u, 0x08070605u), 0);
  EXPECT_EQ(ptzS2C_CamResolutionSet(7, 1), 0);
  EXPECT_EQ(i2cSocWrite(1, 0x22, 0xbeef), 0);
  EXPECT_EQ(i2cCpuWrite(1, 3, 5, 1), 0);
  const uint8_t block[] = {0x12, 0x34};
  // The block is logged as hex digits without a prefix, while the address 0x80 before it is
  // decimal 128.
  EXPECT_EQ(i2cWrite(0x80, block, 2), 0);
  EXPECT_EQ(irCutSet(0, 1), 0);
  EXPECT_EQ(dcIrisWriteDacA(200), 0);
  EXPECT_EQ(wrAK4633(255, 3), 0);
  Lines want = {
      "ispOrvel_SetAEMode(1,0,2,3,1)",
      "ispOrvel_SoftReset()",
      "ispLG1905_SetTitle(1,\"Gate 3\",4,5)",
      "ispLG1905_SetWhiteBalance(2,0,100,120)",
      "ispFCB_SetFocusModeModel4(1,2,3,4)",
      "ispZKR_SetMaskArea(3,10,20,30,40)",
      "ispZKR_SetMaskOff()",
      "streamerPTZ_RefreshDomeInfo(1)",
      "ptzS2C_CameraSet(7,67305985,134678021)",
      "ptzS2C_CamResolutionSet(7,1)",
      "i2cSocWrite(1,34,48879)",
      "i2cCpuWrite(1,3,5,1)",
      "i2cWrite(128,1234,2)",
      "irCutSet(0,1)",
      "dcIrisWriteDacA(200)",
      "wrAK4633(255,3)",
  };
  EXPECT_EQ(fake_calls_take(), want);
  EXPECT_TRUE(fake_calls_take().empty()) << "take empties the log";
}

TEST_F(StreamerFakes, GettersWriteScriptedValuesOnlyOnSuccess) {
  // The start value -7 differs from the default and the scripted outputs, so it shows whether the
  // getter wrote at all.
  int v = -7;
  EXPECT_EQ(ispOrvel_GetFlipMirror(&v), 0);
  EXPECT_EQ(v, 0) << "default";
  fake_set_out("ispOrvel_GetFlipMirror", 1);
  EXPECT_EQ(ispOrvel_GetFlipMirror(&v), 0);
  EXPECT_EQ(v, 1);
  // The scripted output of 1 is still in place here. A failing result must win over it and leave
  // the caller's -7 alone.
  fake_set_result("ispOrvel_GetFlipMirror", -1);
  v = -7;
  EXPECT_EQ(ispOrvel_GetFlipMirror(&v), -1);
  EXPECT_EQ(v, -7);
  // A null output is refused without a scripted failure, and the call still appears in the log
  // checked below.
  EXPECT_EQ(ispFCB_GetMonitorMode(nullptr), -1);

  // These getters return their value directly, so it is scripted as the result and not as an
  // output.
  EXPECT_EQ(ispFCB_GetModelCode(), 0);
  fake_set_result("ispFCB_GetModelCode", 0x462);
  EXPECT_EQ(ispFCB_GetModelCode(), 0x462);
  fake_set_result("ispFCB_GetICR", 1);
  EXPECT_EQ(ispFCB_GetICR(), 1);
  fake_set_result("ispZKR_SetIris", -1);
  EXPECT_EQ(ispZKR_SetIris(5), -1);

  uint16_t reg = 0;
  fake_set_out("i2cCpuRead", 0x1234);
  EXPECT_EQ(i2cCpuRead(1, 2, &reg, 0), 0);
  EXPECT_EQ(reg, 0x1234);
  // The last argument of 1 asks for an 8-bit read: of the scripted 0x1234 just 0x34 arrives, and
  // the high byte is cleared, not left from the previous read.
  EXPECT_EQ(i2cCpuRead(1, 2, &reg, 1), 0);
  EXPECT_EQ(reg, 0x0034) << "8-bit variables read with a zero high byte";
  fake_set_out("i2cSocRead", 0xabcd);
  EXPECT_EQ(i2cSocRead(0, 9, &reg), 0);
  EXPECT_EQ(reg, 0xabcd);

  // Output pointers are left out of the lines because addresses change between runs; inputs such
  // as the width flag of i2cCpuRead stay.
  Lines want = {"ispOrvel_GetFlipMirror()", "ispOrvel_GetFlipMirror()", "ispOrvel_GetFlipMirror()",
                "ispFCB_GetMonitorMode()",  "ispFCB_GetModelCode()",    "ispFCB_GetModelCode()",
                "ispFCB_GetICR()",          "ispZKR_SetIris(5)",        "i2cCpuRead(1,2,0)",
                "i2cCpuRead(1,2,1)",        "i2cSocRead(0,9)"};
  EXPECT_EQ(fake_calls_take(), want);
}

TEST_F(StreamerFakes, ByteGettersFillTheirBuffers) {
  uint8_t block[8];
  std::fill(std::begin(block), std::end(block), 0x77);
  EXPECT_EQ(ptzS2C_CameraGet(3, block), 0);
  for (uint8_t b : block) EXPECT_EQ(b, 0);
  // Ten bytes are scripted for a block of eight, so the block must hold the first eight, 1 to 8.
  fake_set_out_bytes("ptzS2C_CameraGet", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(ptzS2C_CameraGet(3, block), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], i + 1);
  fake_set_result("ptzS2C_CameraGet", -1);
  EXPECT_EQ(ptzS2C_CameraGet(3, block), -1);

  uint8_t raw[4] = {9, 9, 9, 9};
  // Two scripted bytes for a read of four: the rest must be zeroed, not keep the 9 put there
  // before.
  fake_set_out_bytes("i2cRead", {0xaa, 0xbb});
  EXPECT_EQ(i2cRead(0x10, raw, 4), 0);
  EXPECT_EQ(raw[0], 0xaa);
  EXPECT_EQ(raw[1], 0xbb);
  EXPECT_EQ(raw[2], 0);
  EXPECT_EQ(raw[3], 0);
  EXPECT_EQ(i2cRead(0x10, nullptr, 4), -1);
  EXPECT_EQ(i2cWrite(0x10, nullptr, 4), -1);
}

TEST_F(StreamerFakes, ResultsFixedByTheDriverContract) {
  // No result is scripted here, so the fake itself checks the range: 0 to 2 pass, and the
  // neighbours -1 and 3 are refused.
  struct Case {
    int code;
    int result;
  } clocks[] = {{-1, -1}, {0, 0}, {1, 0}, {2, 0}, {3, -1}};
  for (const Case& c : clocks) EXPECT_EQ(ispOrvel_SetDigitalOutClock(c.code), c.result) << c.code;
  EXPECT_EQ(fake_calls_take().size(), 5u) << "refused calls are logged too";
}

TEST_F(StreamerFakes, TvStandardRunsItsProgramThroughTheCommandLog) {
  char dir[] = "/tmp/fakes_root_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Set before the first call, so that the command log read back below belongs to this run's fresh
  // directory.
  setenv("CAMERA_ROOT", dir, 1);
  struct Case {
    int standard;
    int result;
    const char* command;  // null: none
  } cases[] = {
      {5, 0, "/usr/bin/setSAA7121 --ntsc --bus /dev/i2c-2"},
      {6, 0, "/usr/bin/setSAA7121 --pal --bus /dev/i2c-2"},
      {7, -1, nullptr},
      {0, -1, nullptr},
  };
  std::vector<std::string> want;
  // All four calls reach the fake log, but just 5 and 6 run a program. The command log must
  // therefore hold two lines, in call order, and nothing for 7 and 0.
  for (const Case& c : cases) {
    EXPECT_EQ(setSAA7121Standard(c.standard), c.result) << c.standard;
    if (c.command) want.push_back(c.command);
  }
  std::ifstream log(host_command_log());
  std::vector<std::string> got;
  for (std::string line; std::getline(log, line);) got.push_back(line);
  EXPECT_EQ(got, want);
  EXPECT_EQ(fake_calls_take(), (Lines{"setSAA7121Standard(5)", "setSAA7121Standard(6)", "setSAA7121Standard(7)",
                                      "setSAA7121Standard(0)"}));
  // Later tests in this process must not resolve host paths under the directory that is removed
  // next.
  unsetenv("CAMERA_ROOT");
  std::string cleanup = std::string("rm -rf ") + dir;
  ASSERT_EQ(std::system(cleanup.c_str()), 0);
}

TEST_F(StreamerFakes, PtzStateStartsAsTheCoreExpects) {
  EXPECT_EQ(g_ptzDomeLine.load(), -1);
  EXPECT_EQ(g_ptzLastZoomFactor.load(), 0);
  EXPECT_EQ(g_streamerMotionReport.load(), 1);
}

TEST_F(StreamerFakes, ManyThreadsLogWholeLines) {
  // A logged value carries its thread and its index as t * 1000 + i, so kEach must stay at or
  // below 1000. Thread 3's call 5 logs 3005, which splits back into 3 and 5.
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) ispZKR_SetGain(t * 1000 + i);
    });
  }
  for (std::thread& c : callers) c.join();
  Lines got = fake_calls_take();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : got) {
    ASSERT_EQ(line.rfind("ispZKR_SetGain(", 0), 0u) << line;
    // The prefix "ispZKR_SetGain(" is 15 characters long, and stoi stops at the closing bracket.
    int v = std::stoi(line.substr(15));
    int t = v / 1000;
    ASSERT_LT(t, kThreads);
    // Lines of different threads may mix freely. What must hold is that one thread's indexes count
    // up from 0 without a gap, which also rules out lost and doubled lines.
    EXPECT_EQ(v % 1000, next[t]++) << "each thread's calls stay in its order";
  }
}

}  // namespace
