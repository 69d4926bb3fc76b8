// The LG1905 module's driver against lg1905sim on a pty pair: setter
// frames, status queries, menu keys, and two threads sending at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lg1905.h"
#include "module_services.h"
#include "module_sim.h"
#include "streamer.h"

namespace {

using Lines = std::vector<std::string>;

// The frame of a command code with data, as the simulator logs it.
std::string F(uint32_t code, std::vector<int> data = {}) {
  // A frame is E5, the four code bytes, the data, and last the sum of the bytes before it, cut to
  // eight bits. F(0x86013400) adds E5, 86, 01, 34 and 00 to 1A0, so it gives E5 86 01 34 00 A0.
  std::vector<uint8_t> b = {0xE5};
  // High byte first: the shifts are 24, 16, 8 and 0.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(code >> (24 - 8 * i)));
  for (int d : data) b.push_back(static_cast<uint8_t>(d));
  unsigned sum = 0;
  for (uint8_t x : b) sum += x;
  b.push_back(static_cast<uint8_t>(sum));
  std::string s;
  // Room for a space, two hex digits and the closing zero.
  char h[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[i]);
    s += h;
  }
  return s;
}

// A query carries no data; its bytes add up to 1F9, so the frame ends in F9.
const std::string kQuery10 = F(0x86018D00);

// The simulator, its log and the driver's open port outlive a single test. SetUp therefore puts
// back each mode a test may have changed and zeroes the settings, and the tests look only at log
// lines that came after the mark.
class LG1905 : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = &ModuleSim::get(LG1905SIM_PATH, "lg1905sim");
    // The macro returns from SetUp when the simulator is not there, so nothing below runs on a
    // dead control socket.
    REQUIRE_SIM(*sim);
    ASSERT_EQ(sim->ctl("mode normal"), "ok");
    ASSERT_EQ(sim->ctl("ack off"), "ok");
    ASSERT_EQ(sim->ctl("status 10 00"), "ok");
    std::memset(&g_currset, 0, sizeof g_currset);
    ASSERT_GT(ispLG1905_Init(), 0);
    // Marked after the start, so that nothing logged up to here counts as a test's own frame.
    mark();
  }
  void mark() {
    // An index into the whole log, not into the rx lines alone; ModuleSim::lines and wait_lines
    // expect it that way.
    from = sim->log().size();
    line_waits_take();
  }
  // The frames that came after the mark, once n of them are there.
  Lines rx(size_t n) const {
    // The result is not looked at: after a timeout the caller's comparison fails and shows which
    // frames are there. With n of 0 this returns at once, and the pause below is the time an
    // unwanted frame has to show up.
    sim->wait_lines("rx ", n, from, 2000);
    usleep(20000);  // and nothing more
    return sim->lines("rx ", from);
  }
  ModuleSim* sim = nullptr;
  size_t from = 0;
};

// Runs a table of setter calls and compares the return code and the exact frames. An empty list
// with -1 is a call refused before sending; an empty list with 0 is a value that is accepted but
// has no frame, such as HSBLC 2. "D/N auto dwell 7" is refused late, after two frames have gone
// out.
TEST_F(LG1905, SetterFrames) {
  struct Case {
    const char* what;
    std::function<int()> call;
    int rc;
    Lines frames;
  };
  const std::string title = "CAMERA";
  // The title's data: the position, then 20 characters filled up with zeros. The call passes 3 and
  // 4 and the frame carries 3 and 5, so the second number goes out one higher. That makes 22 data
  // bytes.
  std::vector<int> title_data = {3, 5};
  for (int i = 0; i < 20; ++i) title_data.push_back(i < 6 ? title[static_cast<size_t>(i)] : 0);
  // The first code byte grows with the data: 86 for none, 87 for one byte, up to 9C (86 plus 22)
  // for the title. White balance gains go out as the gain less 100 in 16 bits, high byte first:
  // 100 gives 00 00, 99 gives FF FF, 355 gives 00 FF and 0 gives FF 9C.
  const Case cases[] = {
      {"stabilizer off", [] { return ispLG1905_SetStabilizer(0); }, 0, {"E5 86 01 34 00 A0"}},
      {"stabilizer on", [] { return ispLG1905_SetStabilizer(1); }, 0, {"E5 86 01 34 01 A1"}},
      {"brightness 50", [] { return ispLG1905_SetBrightness(50); }, 0, {"E5 87 01 21 53 32 13"}},
      {"brightness 256", [] { return ispLG1905_SetBrightness(256); }, -1, {}},
      {"WB 1 R100 B99",
       [] { return ispLG1905_SetWhiteBalance(1, 0, 100, 99); },
       0,
       {F(0x86012039), F(0x8601203C), F(0x88012051, {0x00, 0x00}), F(0x88012052, {0xFF, 0xFF})}},
      {"WB 2 R355 B0",
       [] { return ispLG1905_SetWhiteBalance(2, 0, 355, 0); },
       0,
       {F(0x86012039), F(0x8601203D), F(0x88012051, {0x00, 0xFF}), F(0x88012052, {0xFF, 0x9C})}},
      {"WB 0", [] { return ispLG1905_SetWhiteBalance(0, 0, 0, 0); }, 0, {F(0x86012038)}},
      {"WB 3", [] { return ispLG1905_SetWhiteBalance(3, 0, 0, 0); }, 0, {}},
      {"WB 5", [] { return ispLG1905_SetWhiteBalance(5, 0, 0, 0); }, 0, {F(0x8601203A), F(0x8601203E)}},
      {"WB 6", [] { return ispLG1905_SetWhiteBalance(6, 0, 0, 0); }, -1, {}},
      {"WB 1 R400", [] { return ispLG1905_SetWhiteBalance(1, 0, 400, 100); }, -1, {}},
      {"sens-up 0 level 5", [] { return ispLG1905_SetSensUp(0, 5); }, 0, {F(0x87012148, {0})}},
      {"sens-up 1 level 12", [] { return ispLG1905_SetSensUp(1, 12); }, 0, {F(0x87012148, {1}), F(0x87012149, {2})}},
      {"sens-up 2 level 0", [] { return ispLG1905_SetSensUp(2, 0); }, 0, {F(0x87012148, {2}), F(0x87012149, {64})}},
      {"sens-up 3", [] { return ispLG1905_SetSensUp(3, 0); }, -1, {}},
      {"sens-up level 13", [] { return ispLG1905_SetSensUp(1, 13); }, -1, {}},
      {"HSBLC 2", [] { return ispLG1905_SetHSBLC(2); }, 0, {}},
      {"HSBLC 4", [] { return ispLG1905_SetHSBLC(4); }, -1, {}},
      {"AGC 1", [] { return ispLG1905_SetAGC(1); }, 0, {F(0x87012152, {3})}},
      {"AGC 4", [] { return ispLG1905_SetAGC(4); }, -1, {}},
      {"3DNR 2", [] { return ispLG1905_Set3DDNR(2); }, 0, {F(0x87012651, {2})}},
      {"BLC 1", [] { return ispLG1905_SetBLC(1); }, 0, {F(0x87012451, {2})}},
      {"BLC 0", [] { return ispLG1905_SetBLC(0); }, -1, {}},
      {"WDR 3", [] { return ispLG1905_SetWDR(3); }, 0, {F(0x87012351, {0})}},
      {"BLC mode 2", [] { return ispLG1905_SetBLCMode(2); }, 0, {F(0x86014100), F(0x86014100), F(0x86012202)}},
      {"BLC mode 3", [] { return ispLG1905_SetBLCMode(3); }, 0, {F(0x86012203)}},
      {"D/N auto",
       [] { return ispLG1905_SetDayNight(0, 1, 10); },
       0,
       {F(0x86013038), F(0x87013051, {1}), F(0x87013052, {1})}},
      {"D/N auto dwell 7", [] { return ispLG1905_SetDayNight(0, 0, 7); }, -1, {F(0x86013038), F(0x87013051, {2})}},
      {"D/N day", [] { return ispLG1905_SetDayNight(1, 0, 0); }, 0, {F(0x86013041)}},
      {"D/N 3", [] { return ispLG1905_SetDayNight(3, 0, 5); }, -1, {}},
      {"effect 2", [] { return ispLG1905_SetDEffect(2, 0); }, 0, {F(0x86014210), F(0x86014220), F(0x86014231)}},
      {"colour on", [] { return ispLG1905_SetDEffect(4, 1); }, 0, {F(0x86014200)}},
      {"colour off", [] { return ispLG1905_SetDEffect(4, 0); }, 0, {F(0x86014201)}},
      {"effect 5", [] { return ispLG1905_SetDEffect(5, 0); }, -1, {}},
      {"PIP off", [] { return ispLG1905_SetDZoomPIP(0); }, 0, {F(0x86014100), F(0x86014260)}},
      {"PIP 2", [] { return ispLG1905_SetDZoomPIP(2); }, -1, {}},
      {"masks off", [] { return ispLG1905_SetPrivacyMaskMode(0); }, 0, {F(0x86014100), F(0x86014000)}},
      {"mask 3 on", [] { return ispLG1905_SetPrivacyMaskIndex(3, 1); }, 0, {F(0x87014011, {3})}},
      {"mask 8", [] { return ispLG1905_SetPrivacyMaskIndex(8, 1); }, -1, {}},
      {"mask colour",
       [] { return ispLG1905_SetPrivacyMaskColor(10, 20, 30, 40); },
       0,
       {F(0x89014033, {10, 20, 30}), F(0x87014034, {40})}},
      {"rcp 2", [] { return ispLG1905_SetPrivacyMaskRcpMode(2); }, 0, {}},
      {"rcp 4", [] { return ispLG1905_SetPrivacyMaskRcpMode(4); }, -1, {}},
      {"title on",
       [&] { return ispLG1905_SetTitle(1, "CAMERA", 3, 4); },
       0,
       {F(0x86014131), F(0x9C014278, title_data)}},
      {"title off", [] { return ispLG1905_SetTitle(0, nullptr, 0, 0); }, 0, {F(0x86014130)}},
      {"language 11", [] { return ispLG1905_Language_Mode(11); }, 0, {F(0x87014160, {11})}},
      {"language 12", [] { return ispLG1905_Language_Mode(12); }, -1, {}},
      {"ISP reset 2", [] { return ispLG1905_SetIspReset(2); }, 0, {F(0x86010103)}},
      {"ISP reset 3", [] { return ispLG1905_SetIspReset(3); }, -1, {}},
      {"iris adjust", [] { return ispLG1905_IrisAdjust(); }, 0, {F(0x8601D502)}},
      {"shutter speed", [] { return ispLG1905_SetShutterSpeed(7); }, 0, {F(0x87012154, {7})}},
      {"unknown id", [] { return ispLG1905_SendCommand(34, 0, nullptr); }, -1, {}},
      {"wrong length", [] { return ispLG1905_SendCommand(9, 0, nullptr); }, -1, {}},
  };
  for (const Case& c : cases) {
    // A mark for each case, so that a late or extra frame of one case is not hidden among those of
    // the whole table.
    mark();
    // Refused calls may print; the capture keeps that out of the test output. It has to be ended
    // before the next one, as gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), c.rc) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rx(c.frames.size()), c.frames) << c.what;
  }
}

// The result is the flag turned round: 1 when bit 0 is clear, 0 when it is set and -1 when no good
// reply came. The first query sees the clear flag that SetUp left.
TEST_F(LG1905, StatusQuery) {
  EXPECT_EQ(ispLG1905_GetStatus(10), 1);
  ASSERT_EQ(sim->ctl("status 10 01"), "ok");
  EXPECT_EQ(ispLG1905_GetStatus(10), 0);
  EXPECT_EQ(rx(2), (Lines{kQuery10, kQuery10}));
  // Each group's length, whole.
  for (int g = 0; g <= 12; ++g) EXPECT_EQ(ispLG1905_GetStatus(g), g == 10 ? 0 : 0) << g;
  struct Case {
    const char* mode;
    const char* log;
  } cases[] = {{"badheader", "LG1905_Ack Header << 0xE4"},
               {"short", "LG1905_Ack short reply[5 of 7]"},
               {"silence", "LG1905_Ack short reply[0 of 7]"}};
  for (const Case& c : cases) {
    ASSERT_EQ(sim->ctl(std::string("mode ") + c.mode), "ok");
    // Also empties the recorded waits, so that the count below belongs to this query alone.
    mark();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ispLG1905_GetStatus(10), -1) << c.mode;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.log), std::string::npos) << err;
    // Six reads, five pauses of 200 ms when the reply stays short.
    const std::vector<int64_t> waits = line_waits_take();
    if (std::string(c.mode) != "badheader") {
      // The waits are the times asked for, in microseconds. The test build cuts each to 20 ms at
      // most, so five of them take up to 100 ms and not a second.
      EXPECT_EQ(waits, std::vector<int64_t>(5, 200000)) << c.mode;
    }
  }
  EXPECT_EQ(ispLG1905_GetStatus(13), -1);
}

// With ack on the simulator answers setters too, and the setters leave those answers on the line.
// The query has to get past both of them and return the flag of its own reply.
TEST_F(LG1905, QueryDropsUnreadSetterReplies) {
  ASSERT_EQ(sim->ctl("ack on"), "ok");
  ASSERT_EQ(sim->ctl("status 10 01"), "ok");
  ispLG1905_SetStabilizer(1);
  ispLG1905_SetBrightness(20);
  // Both answers must be on their way before the query goes out, or there would be nothing to
  // drop. The pause after it gives the bytes time to cross the pty pair.
  ASSERT_TRUE(sim->wait_lines("tx ", 2, from));
  usleep(20000);
  EXPECT_EQ(ispLG1905_GetStatus(10), 0);
}

// Presses each key with a chosen setting and status flag and compares the frames. Some keys depend
// on the setting first: K7 sends nothing without PIP, and with it asks for group 10 and picks its
// command by the answer.
TEST_F(LG1905, MenuKeys) {
  struct Case {
    const char* what;
    int key, held;
    std::function<void()> setting;
    int flag;  // status group 10's bit 0
    Lines frames;
  };
  auto none = [] {};
  // For K7 a flag of 0 makes the query return 1 and the key sends 86014275; a flag of 1 makes it
  // return 0 and the key sends 86014101.
  const Case cases[] = {
      {"K1 held", 1, 1, none, 0, {F(0x87016000, {8})}},
      {"K4 held", 4, 1, none, 0, {F(0x87016000, {1})}},
      {"K1 released", 1, 0, none, 0, {F(0x86011180)}},
      {"K2 released", 2, 0, none, 0, {F(0x86011190)}},
      {"K3 released", 3, 0, none, 0, {F(0x86011290)}},
      {"K4 released", 4, 0, none, 0, {F(0x86011280)}},
      {"K5", 5, 0, none, 0, {F(0x870160FF, {8}), F(0x870160FF, {4}), F(0x870160FF, {2}), F(0x870160FF, {1})}},
      {"K6", 6, 0, none, 0, {}},
      {"K7 no PIP", 7, 0, none, 0, {}},
      {"K7 PIP on", 7, 0, [] { g_currset.image.dzoompip = 1; }, 0, {kQuery10, F(0x86014275)}},
      {"K7 PIP off", 7, 0, [] { g_currset.image.dzoompip = 1; }, 1, {kQuery10, F(0x86014101)}},
      {"K8 HSBLC", 8, 0, [] { g_currset.image.blc_wdr_mode = 3; }, 0, {kQuery10, F(0x86014270)}},
      {"K8 not HSBLC", 8, 0, [] { g_currset.image.blc_wdr_mode = 2; }, 0, {}},
      {"K9 mask mode 2",
       9,
       0,
       [] { g_currset.image.privacy_mode = 1, g_currset.image.privacy_rcp = 2; },
       0,
       {kQuery10, F(0x86014100), F(0x86014100), F(0x86014272)}},
      {"K9 mask mode 0",
       9,
       0,
       [] { g_currset.image.privacy_mode = 1, g_currset.image.privacy_rcp = 0; },
       0,
       {kQuery10, F(0x86014100), F(0x86014100)}},
      {"K9 flag 0", 9, 0, [] { g_currset.image.privacy_mode = 1; }, 1, {kQuery10, F(0x86014101)}},
      {"K10", 10, 0, none, 0, {F(0x86014100), F(0x86014100)}},
  };
  for (const Case& c : cases) {
    // Cleared before the case's own setting, so that a mode set for one key does not reach the
    // next.
    std::memset(&g_currset.image, 0, sizeof g_currset.image);
    c.setting();
    ASSERT_EQ(sim->ctl(c.flag ? "status 10 01" : "status 10 00"), "ok");
    mark();
    EXPECT_EQ(ispLG1905_OsdKey(c.key, c.held), 0) << c.what;
    EXPECT_EQ(rx(c.frames.size()), c.frames) << c.what;
  }
  // A failed query takes the branch of a flag that is not 1.
  g_currset.image.dzoompip = 1;
  // The query now returns -1, which is not 1, so the key sends the same command as for a set flag.
  ASSERT_EQ(sim->ctl("mode badheader"), "ok");
  mark();
  testing::internal::CaptureStderr();
  ispLG1905_OsdKey(7, 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rx(2), (Lines{kQuery10, F(0x86014101)}));
}

// The codec thread's setters and the menu keys on main at the same time:
// every frame arrives whole with a good sum, and every key's query is
// answered by its own reply.
TEST_F(LG1905, TwoThreadsSendWholeFrames) {
  // With PIP on and the flag left at 0 by SetUp, key 7 sends two frames, the query and 86014275.
  g_currset.image.dzoompip = 1;
  constexpr int kSetters = 150, kKeys = 40;
  std::thread setters([] {
    for (int i = 0; i < kSetters; ++i) {
      // Titles are mixed in because they take two frames, one of them the longest of these tests,
      // which gives the other thread more chances to cut in.
      if (i % 3 == 0)
        ispLG1905_SetTitle(1, "TITLE-OF-TWENTY-BYTE", i % 50, 2);
      else
        ispLG1905_SetBrightness(i % 256);
    }
  });
  std::thread keys([] {
    for (int i = 0; i < kKeys; ++i) ispLG1905_OsdKey(7, 0);
  });
  setters.join();
  keys.join();
  // Rounded up, as i = 0 is a title too: 152 / 3 gives 50, for i = 0, 3, up to 147.
  const int titles = (kSetters + 2) / 3;
  // One frame for each setter call, one more for each title and two for each key: 150 + 50 + 80 =
  // 280.
  const size_t frames = static_cast<size_t>(kSetters + titles + 2 * kKeys);
  ASSERT_TRUE(sim->wait_lines("rx ", frames, from, 10000));
  // Time for a frame too many to be logged before the exact count is compared.
  usleep(50000);
  EXPECT_EQ(sim->lines("rx ", from).size(), frames);
  EXPECT_TRUE(sim->lines("badsum ", from).empty());
  EXPECT_TRUE(sim->lines("bad ", from).empty());
  const Lines got = sim->lines("rx ", from);
  // A query that took another reply or none would have sent the other command, so the full count
  // shows that each key read a flag of 0.
  EXPECT_EQ(std::count(got.begin(), got.end(), F(0x86014275)), kKeys);
  // Each key's query is followed at once by its answer's command.
  for (size_t i = 0; i + 1 < got.size(); ++i)
    if (got[i] == kQuery10) {
      // A setter's frame between the two would mean that the line was given up between the query
      // and its command.
      EXPECT_EQ(got[i + 1], F(0x86014275)) << i;
    }
}

// Status replies of random bytes and lengths: taken exactly when the whole
// length came and it starts with E5; the flag is bit 0 of byte 5.
TEST_F(LG1905, RandomStatusRepliesAreJudgedSafely) {
  // A fixed seed, so that a failing reply comes up again in the next run.
  std::mt19937 rng(1905);
  for (int i = 0; i < 40; ++i) {
    // Lengths 0 to 9, on both sides of the 7 bytes that a group 10 reply needs.
    std::vector<uint8_t> reply(rng() % 10);
    for (uint8_t& b : reply) b = static_cast<uint8_t>(rng());
    // About half of the replies get the right header; with random first bytes hardly any would
    // reach the flag.
    if (!reply.empty() && rng() % 2) reply[0] = 0xE5;
    std::string cmd = "next";
    char h[4];
    for (uint8_t b : reply) std::snprintf(h, sizeof h, " %02X", b), cmd += h;
    ASSERT_EQ(sim->ctl(cmd), "ok");
    // With E5 in front and 7 bytes or more, byte 5 = 01 gives 0 and byte 5 = 00 gives 1. Six bytes
    // give -1 whatever they hold, and bytes past the seventh change nothing.
    const int want = reply.size() >= 7 && reply[0] == 0xE5 ? ((reply[5] & 1) ? 0 : 1) : -1;
    testing::internal::CaptureStderr();
    const int got = ispLG1905_GetStatus(10);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, want) << cmd;
  }
}

}  // namespace
