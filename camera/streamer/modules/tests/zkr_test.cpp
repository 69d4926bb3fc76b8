// The ZKR driver against zkrsim on a socat pty pair, on the fake clock.
#include <functional>
#include <unistd.h>

#include "module_services.h"
#include "visca_fixture.h"
#include "zkr_internal.h"

namespace {

int zkr_line() { return g_zkr.fd; }

// The descriptors are closed first, because the assignment forgets them. The next command then
// finds a module that was never started.
void reset_zkr() {
  for (int fd : {g_zkr.fd, g_zkr.gpio0, g_zkr.gpio64, g_zkr.gpio66})
    if (fd >= 0) close(fd);
  g_zkr = ZkrDriver{};
}

using Frames = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Builds the 12 bytes expected in the store: three 32-bit words, low byte first. A zoom of 1295
// (0x050F) becomes 0F 05 00 00.
Bytes store_of(uint32_t zoom, uint32_t dzoom, uint32_t focus) {
  Bytes b;
  for (uint32_t w : {zoom, dzoom, focus})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}

// Relative to the simulated root, and spelled as the driver prints it in its log.
const char* kStore = "/mnt/user/conf.d/zkr_module.conf";

class ZkrTest : public ViscaSimTest {
 protected:
  const char* sim_path() const override { return ZKRSIM_PATH; }
  const char* sim_name() const override { return "zkrsim"; }
  ViscaModel model() const override { return {5, 0, "BOX"}; }
  void reset_driver() override {
    reset_zkr();
    vseam::watch(zkr_line);
  }
  // Marks both logs after Init, so that the frames and messages of the start do not count in the
  // test that follows.
  void start_module() {
    ASSERT_GE(ispZKR_Init(), 1);
    sim.mark();
    sim.mark_driver();
  }
};

// No Init is called here: the first command starts the module itself. Five frames belong to the
// start and only the last, 4C 02, is the gain. As no store exists yet, the zoom goes to 0 and a
// store of three zeros is written.
TEST_F(ZkrTest, StartChecksTheModelAndRestoresTheZoom) {
  EXPECT_EQ(ispZKR_SetGain(2), 0);
  EXPECT_EQ(sim.rx(), (Frames{"88 01 00 01 FF", "81 09 00 02 FF", "81 01 04 36 00 FF", "81 01 04 56 07 08 FF",
                              "81 01 04 47 00 00 00 00 FF", "81 01 04 4C 02 FF"}));
  const std::string log = sim.driver_log();
  EXPECT_NE(log.find("ZKR module is not inialized yet"), std::string::npos);
  EXPECT_NE(log.find("MODEL : ZKR[0701], ROM VERSION : 0123"), std::string::npos);
  EXPECT_NE(log.find("Failed to load ZKR module config[PATH:/mnt/user/conf.d/zkr_module.conf]"), std::string::npos);
  EXPECT_EQ(sim.read_file(kStore), store_of(0, 0, 0));
}

// The start ends after the version inquiry, with the port closed and the gain never sent. Since
// the module does not count as started, the next command runs the whole start again, beginning
// with the same two frames.
TEST_F(ZkrTest, ForeignModelIsRefusedAndTheStartRetried) {
  ASSERT_EQ(sim.ctl("model 0462"), "ok");
  EXPECT_EQ(ispZKR_SetGain(2), -1);
  EXPECT_NE(sim.driver_log().find("Not support module[0462]"), std::string::npos);
  EXPECT_EQ(g_zkr.fd, -1);
  EXPECT_EQ(sim.rx(), (Frames{"88 01 00 01 FF", "81 09 00 02 FF"}));
  ASSERT_EQ(sim.ctl("model 0701"), "ok");
  sim.mark();
  EXPECT_EQ(ispZKR_SetGain(2), 0);
  EXPECT_EQ(sim.rx().at(0), "88 01 00 01 FF");
  EXPECT_EQ(sim.rx().at(1), "81 09 00 02 FF");
}

// The frames expected after the first four of a start, which are the same for every stored
// position.
struct RestoreCase {
  uint32_t zoom, dzoom;
  Frames restore;
};

// 1295 (0x050F) is the tele end, sent as the nibbles 00 05 00 0F; only there does the digital zoom
// 40 (0x28) follow, as 02 08. At 1294 the digital zoom is left out, and 1296 (0x0510) is out of
// range, so no position is sent at all.
TEST_F(ZkrTest, StoreRestoresZoomAndAtTheTeleEndTheDigitalZoom) {
  for (const RestoreCase& c : {RestoreCase{1295, 40, {"81 01 04 47 00 05 00 0F FF", "81 01 04 46 02 08 FF"}},
                               RestoreCase{1294, 40, {"81 01 04 47 00 05 00 0E FF"}}, RestoreCase{1296, 40, {}}}) {
    SCOPED_TRACE(c.zoom);
    // The cases share one simulator, so each needs a fresh driver, and its store must be in place
    // before Init reads it.
    reset_zkr();
    sim.write_file(kStore, store_of(c.zoom, c.dzoom, 300));
    sim.mark();
    sim.mark_driver();
    ASSERT_GE(ispZKR_Init(), 1);
    Frames rx = sim.rx();
    ASSERT_GE(rx.size(), 4u);
    EXPECT_EQ(Frames(rx.begin() + 4, rx.end()), c.restore);
    if (c.zoom > 1295) {
      EXPECT_NE(sim.driver_log().find("Out of zoom position[MIN:0x0000, MAX:0x050F] -> input[0x510]"),
                std::string::npos);
    }
  }
}

TEST_F(ZkrTest, ShortStoreGivesTheStartValues) {
  // Five of the 12 bytes. The zoom word is complete and would give 1295, yet a short store is
  // dropped as a whole and the zoom starts at 0.
  sim.write_file(kStore, {0x0F, 0x05, 0, 0, 0x28});
  ASSERT_GE(ispZKR_Init(), 1);
  EXPECT_EQ(sim.rx().back(), "81 01 04 47 00 00 00 00 FF");
}

TEST_F(ZkrTest, AnAnswerWith50IsRefused) {
  start_module();
  ASSERT_EQ(sim.ctl("answer 50"), "ok");
  // A value the call would have to overwrite; finding it unchanged shows that a refused answer
  // leaves the caller's variable alone.
  int mode = 9;
  EXPECT_EQ(ispZKR_GetAFMode(&mode), -1);
  EXPECT_EQ(mode, 9);
  EXPECT_EQ(ispZKR_GetZoomPosition(), -1);
  ASSERT_EQ(sim.ctl("answer 51"), "ok");
  EXPECT_EQ(ispZKR_GetAFMode(&mode), 0);
}

TEST_F(ZkrTest, SilenceGivesUpAfter200Polls) {
  start_module();
  ASSERT_EQ(sim.ctl("mode silence"), "ok");
  // Drops the waits recorded during the start. It also restores the default cap, so the shorter
  // cap has to be set after it.
  vseam::reset();
  vseam::cap(200);
  const int64_t t0 = vseam::now();
  EXPECT_EQ(ispZKR_SetGain(2), -1);
  // 200 waits of 10,000 us each make 2 s of fake time. With the cap at 200 us, they take roughly
  // 40 ms of real time.
  EXPECT_EQ(vseam::now() - t0, 2'000'000);
  EXPECT_EQ(vseam::sleeps().size(), 200u);
  EXPECT_NE(sim.driver_log().find("cannot receive data and cancel previous command!!!"), std::string::npos);
  // Silent at start: the version read fails and the port is closed.
  reset_zkr();
  sim.mark_driver();
  EXPECT_EQ(ispZKR_Init(), -1);
  EXPECT_NE(sim.driver_log().find("Failed to check Model Version"), std::string::npos);
  EXPECT_EQ(g_zkr.fd, -1);
}

TEST_F(ZkrTest, ErrorRepliesFailTheCommand) {
  start_module();
  ASSERT_EQ(sim.ctl("once error 61 41"), "ok");
  EXPECT_EQ(ispZKR_SetGain(2), -1);
  EXPECT_NE(sim.driver_log().find("Could not execute the command in the current mode."), std::string::npos);
  EXPECT_NE(sim.driver_log().find("[ZKR] << [02]:0x41"), std::string::npos);
}

// One call with its expected result and the exact frames it sends. The setup, if not null, is a
// control command that prepares the simulator first.
struct Golden {
  const char* name;
  const char* setup;
  std::function<int()> call;
  int rc;
  Frames frames;
};

TEST_F(ZkrTest, GoldenFrames) {
  start_module();
  Frames mask_off;
  // Switching the masks off takes one frame for each of the 24 mask numbers, 00 to 17 hex, and a
  // closing 7A frame.
  for (int m = 0; m < 24; ++m) {
    char b[40];
    std::snprintf(b, sizeof b, "81 01 04 77 %02X 03 FF", m);
    mask_off.push_back(b);
  }
  mask_off.push_back("81 01 04 7A 03 FF");
  // The order of the rows matters, as they share one driver and one simulator. The first
  // ShowZoomLevel sets up the title line with three extra frames, which the second no longer
  // sends. Larger values travel as nibbles: 236 (0xEC) as 0E 0C, 908 (0x38C) as 00 03 08 0C. Rows
  // with -1 and no frames are refused before anything is sent, while SetIris in AE 0 first has to
  // ask for the mode.
  const std::vector<Golden> cases = {
      {"ZoomTele 0", nullptr, [] { return ispZKR_ZoomTele(0); }, 0, {"81 01 04 07 26 FF"}},
      {"ZoomWide 8", nullptr, [] { return ispZKR_ZoomWide(8); }, 0, {"81 01 04 07 37 FF"}},
      {"ZoomTele 9", nullptr, [] { return ispZKR_ZoomTele(9); }, -1, {}},
      {"FocusNear 0", nullptr, [] { return ispZKR_FocusNear(0); }, 0, {"81 01 04 08 33 FF"}},
      {"FocusFar 8", nullptr, [] { return ispZKR_FocusFar(8); }, 0, {"81 01 04 08 27 FF"}},
      {"FocusStop", nullptr, [] { return ispZKR_FocusStop(); }, 0, {"81 01 04 08 00 FF"}},
      {"SetIris 4 in AE 0", "param 39 00", [] { return ispZKR_SetIris(4); }, -1, {"81 09 04 39 FF"}},
      {"SetIris 4 in AE 3",
       "param 39 0B",
       [] { return ispZKR_SetIris(4); },
       0,
       {"81 09 04 39 FF", "81 01 04 4B 04 FF"}},
      {"SetShutter 12", nullptr, [] { return ispZKR_SetShutter(12); }, -1, {}},
      {"SetShutter 5 in AE 2",
       "param 39 0A",
       [] { return ispZKR_SetShutter(5); },
       0,
       {"81 09 04 39 FF", "81 01 04 4A 05 FF"}},
      {"IrisUp in AE 2", "param 39 0A", [] { return ispZKR_IrisUp(); }, 0, {"81 09 04 39 FF"}},
      {"GetZoomLevel 485", "zoom 485", [] { return ispZKR_GetZoomLevel(nullptr); }, 1, {"81 09 04 47 FF"}},
      {"GetZoomLevel 486", "zoom 486", [] { return ispZKR_GetZoomLevel(nullptr); }, 2, {"81 09 04 47 FF"}},
      {"GetZoomLevel 1295", "zoom 1295", [] { return ispZKR_GetZoomLevel(nullptr); }, 20, {"81 09 04 47 FF"}},
      {"ShowZoomLevel 20 first",
       nullptr,
       [] { return ispZKR_ShowZoomLevel(20); },
       0,
       {"81 01 04 74 10 FF", "81 01 04 73 10 00 17 01 00 00 00 00 00 00 00 FF", "81 01 04 74 20 FF",
        "81 01 04 73 40 58 32 30 00 00 00 00 00 00 00 FF"}},
      {"ShowZoomLevel 20 second",
       nullptr,
       [] { return ispZKR_ShowZoomLevel(20); },
       0,
       {"81 01 04 73 40 58 32 30 00 00 00 00 00 00 00 FF"}},
      {"ShowZoomLevel 0", nullptr, [] { return ispZKR_ShowZoomLevel(0); }, -1, {}},
      {"SetDayNightAuto",
       nullptr,
       [] { return ispZKR_SetDayNightAuto(0, 236, 60, 5); },
       0,
       {"81 01 04 21 00 0E 0C 03 0C 00 05 FF"}},
      {"SetDayNightAuto 256", nullptr, [] { return ispZKR_SetDayNightAuto(0, 256, 60, 5); }, -1, {}},
      {"SetMaskArea",
       nullptr,
       [] { return ispZKR_SetMaskArea(2, 10, 5, 20, 8); },
       0,
       {"81 01 04 76 02 00 0A 00 05 01 04 00 08 FF"}},
      {"SetMaskArea x 61", nullptr, [] { return ispZKR_SetMaskArea(2, 61, 5, 20, 8); }, -1, {}},
      {"SetMaskArea mask 8", nullptr, [] { return ispZKR_SetMaskArea(8, 1, 1, 1, 1); }, -1, {}},
      {"SetMaskOff", nullptr, [] { return ispZKR_SetMaskOff(); }, 0, mask_off},
      {"SetCVBSMode 0", nullptr, [] { return ispZKR_SetCVBSMode(0); }, 0, {"81 01 04 24 71 00 01 FF"}},
      {"SetCVBSMode 2", nullptr, [] { return ispZKR_SetCVBSMode(2); }, 0, {"81 01 04 24 71 00 00 FF"}},
      {"SetMonitorMode 1", nullptr, [] { return ispZKR_SetMonitorMode(1); }, 0, {"81 01 04 24 70 00 03 FF"}},
      {"SetHighLightMaskParam",
       nullptr,
       [] { return ispZKR_SetHighLightMaskParam(18, 7, 5, 3); },
       0,
       {"81 01 04 89 01 02 00 07 00 05 00 03 FF"}},
      {"SetHighLightMaskParam delay 0", nullptr, [] { return ispZKR_SetHighLightMaskParam(8, 7, 5, 0); }, -1, {}},
      {"SetBLCArea",
       nullptr,
       [] { return ispZKR_SetBLCArea(3, 3, 10, 10); },
       0,
       {"81 01 04 13 00 03 00 03 00 0A 00 0A FF"}},
      {"SetWDRGainWeight", nullptr, [] { return ispZKR_SetWDRGainWeight(10, 4); }, 0, {"81 01 04 2D 0A 04 FF"}},
      {"SetWhiteBalance 2", nullptr, [] { return ispZKR_SetWhiteBalance(2); }, 0, {"81 01 04 35 07 FF"}},
      {"SetRGain 20", nullptr, [] { return ispZKR_SetRGain(20); }, 0, {"81 01 04 43 01 04 FF"}},
      {"SetRGain 21", nullptr, [] { return ispZKR_SetRGain(21); }, -1, {}},
      {"SetDZoomMode 0", nullptr, [] { return ispZKR_SetDZoomMode(0); }, 0, {"81 01 04 36 01 FF"}},
      {"SetDZoomLimit 130 sent", nullptr, [] { return ispZKR_SetDZoomLimit(130); }, 0, {"81 01 04 56 08 02 FF"}},
      {"SetFocusPosition 908", nullptr, [] { return ispZKR_SetFocusPosition(908); }, 0, {"81 01 04 48 00 03 08 0C FF"}},
      {"SetAFMode 0", nullptr, [] { return ispZKR_SetAFMode(0); }, -1, {}},
      {"SetTitleText",
       nullptr,
       [] { return ispZKR_SetTitleText(3, 1, "Cam 1"); },
       0,
       {"81 01 04 73 33 43 61 6D 20 31 00 00 00 00 00 FF"}},
      {"SendDebugKey 7", nullptr, [] { return ispZKR_SendDebugKey(7); }, -1, {}},
      {"SendDebugKey 6", nullptr, [] { return ispZKR_SendDebugKey(6); }, 0, {"81 01 04 25 06 FF"}},
      {"ReFocus", nullptr, [] { return ispZKR_ReFocus(); }, 0, {"81 01 04 18 00 FF"}},
      {"SendCommand id 74", nullptr, [] { return ispZKR_SendCommand(74, 0, nullptr); }, -1, {}},
      {"SendCommand id 3 (row 5)",
       nullptr,
       [] {
         const unsigned char p[2] = {0, 1};
         // The result of the send is kept before the reply is read, so a failed read would not
         // change what the row checks. Reading takes the reply off the line.
         int rc = ispZKR_SendCommand(3, 2, p);
         unsigned char b[32] = {};
         ispZKR_RecvReply(b, 6);
         return rc;
       },
       0,
       {"81 01 04 46 00 01 FF"}},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) {
      ASSERT_EQ(sim.ctl(c.setup), "ok");
    }
    // Set after the setup command, so that only frames of the call itself are compared.
    sim.mark();
    EXPECT_EQ(c.call(), c.rc);
    // The simulator's log may lag behind the call. The wait ends once enough frames are there, at
    // once for rows that expect none; the comparison below then also catches surplus frames.
    visca_wait_until([&] { return sim.rx().size() >= c.frames.size(); }, 2000);
    EXPECT_EQ(sim.rx(), c.frames);
  }
  // Shows the combined effect of the rows above: 17 hex in the title frame is row 23, and the text
  // frame that begins with 40 puts X20 twenty columns in.
  EXPECT_EQ(sim.ctl("title 0"), "on 23 1 |                    X20       |");
  // SetTitleText sends only text and no 74 frame, so this title stays off. Its block number 1
  // places the text ten columns in.
  EXPECT_EQ(sim.ctl("title 3"), "off 0 0 |          Cam 1               |");
}

// The reverse of the golden frames: the state is set over the control socket or by a setter, then
// decoded by the getter. The nibbles 0E 0C give 236 again, and 03 0C give 60.
TEST_F(ZkrTest, InquiriesDecodeTheSimulatorsState) {
  start_module();
  int a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(sim.ctl("param 21 01 0E 0C 03 0C 00 05"), "ok");
  EXPECT_EQ(ispZKR_GetDayNightAuto(&a, &b, &c, &d), 0);
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({1, 236, 60, 5}));
  ASSERT_EQ(ispZKR_SetMaskArea(2, 10, 5, 20, 8), 0);
  EXPECT_EQ(ispZKR_GetMaskArea(2, &a, &b, &c, &d), 0);
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({10, 5, 20, 8}));
  ASSERT_EQ(sim.ctl("reg 70 3"), "ok");
  EXPECT_EQ(ispZKR_GetMonitorMode(&a), 0);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(sim.ctl("reg 71 2"), "ok");
  EXPECT_EQ(ispZKR_GetCVBSMode(&a), 0);
  EXPECT_EQ(a, 1);
  // A register value that matches no mode makes the getter fail instead of returning a number.
  ASSERT_EQ(sim.ctl("reg 71 5"), "ok");
  EXPECT_EQ(ispZKR_GetCVBSMode(&a), -1);
  ASSERT_EQ(sim.ctl("param 39 0B"), "ok");
  EXPECT_EQ(ispZKR_GetAEMode(&a), 0);
  EXPECT_EQ(a, 3);
  ASSERT_EQ(sim.ctl("param 35 05"), "ok");
  EXPECT_EQ(ispZKR_GetWhiteBalance(&a), 0);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(sim.ctl("param 71 01"), "ok");
  EXPECT_EQ(ispZKR_GetICRStatus(&a), 0);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(sim.ctl("dzoom 77"), "ok");
  EXPECT_EQ(ispZKR_GetDZoomPosition(), 77);
  // The preset bit shows how the getter fills its argument: the nibbles of 100 (0x64) are merged
  // into what is already there, giving 0x164. A caller who wants the plain limit has to pass in a
  // zero.
  a = 0x100;
  ASSERT_EQ(ispZKR_SetDZoomLimit(100), 0);
  EXPECT_EQ(ispZKR_GetDZoomLimit(&a), 0);
  EXPECT_EQ(a, 0x100 | (6 << 4) | 4);
}

// Each acknowledged position rewrites the store and keeps the other two words, so the expected
// values build up from step to step.
TEST_F(ZkrTest, StoreFollowsEveryAcknowledgedPositionAndZoomStop) {
  start_module();
  ASSERT_EQ(ispZKR_SetZoomPosition(1295), 0);
  EXPECT_EQ(sim.read_file(kStore), store_of(1295, 0, 0));
  ASSERT_EQ(ispZKR_SetDZoomPosition(40), 0);
  EXPECT_EQ(sim.read_file(kStore), store_of(1295, 40, 0));
  ASSERT_EQ(ispZKR_SetFocusPosition(300), 0);
  EXPECT_EQ(sim.read_file(kStore), store_of(1295, 40, 300));
  // Moves the simulator without the driver's knowledge, as a running zoom would. ZoomStop
  // therefore has to ask for both positions before it stores 700 and 0; the focus of 300 is not
  // asked for and stays.
  ASSERT_EQ(sim.ctl("zoom 700"), "ok");
  ASSERT_EQ(sim.ctl("dzoom 0"), "ok");
  sim.mark();
  EXPECT_EQ(ispZKR_ZoomStop(), 0);
  EXPECT_EQ(sim.rx(), (Frames{"81 01 04 07 00 FF", "81 09 04 47 FF", "81 09 04 46 FF"}));
  EXPECT_EQ(sim.read_file(kStore), store_of(700, 0, 300));
  // Refused and unacknowledged positions leave the store.
  EXPECT_EQ(ispZKR_SetZoomPosition(1296), -1);
  // Here the position is within range and the frame goes out, but the simulator answers with an
  // error, so 100 must not reach the store.
  ASSERT_EQ(sim.ctl("once error 60 02"), "ok");
  EXPECT_EQ(ispZKR_SetZoomPosition(100), -1);
  EXPECT_EQ(sim.read_file(kStore), store_of(700, 0, 300));
  // After a restart the module returns to the last acknowledged zoom.
  reset_zkr();
  sim.mark();
  ASSERT_GE(ispZKR_Init(), 1);
  // Index 4 is the first frame after the fixed part of the start. It carries 700 (0x02BC) as 00 02
  // 0B 0C.
  EXPECT_EQ(sim.rx().at(4), "81 01 04 47 00 02 0B 0C FF");
  EXPECT_EQ(sim.ctl("get zoom"), "700");
}

}  // namespace
