// Which entry a message, a browser query or a device-service record reaches,
// with which arguments and under which lock (recording stand-ins), and the
// record's byte layout.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "streamer.h"
#include "dome_engine.h"
#include "dome_line.h"
#include "kandor.h"
#include "ptz_internal.h"
#include "ptz_onvif_record.h"
#include "ptz_services.h"
#include "ptz_test_support.h"
#include "ptz_thread.h"

namespace {

using Lines = std::vector<std::string>;

// Sets the protocol in the engine without loading a file. That is enough for speed mapping and
// protocol checks, since the sender is replaced by a recorder here. The guard takes the line
// mutex, as the engine state is shared.
void use_protocol(int protocol) {
  DomeLineGuard guard(ptzctrl_line_mutex());
  ptz_engine().protocol = protocol;
}

class PtzDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ptzrec::reset();
    std::memset(&g_currset, 0, sizeof g_currset);
    ptz_set_model(1, 0, false);
    // -1 means no line is open. Exchanges that need the controller then fail at once instead of
    // waiting for an answer.
    g_ptz.domeId.store(-1);
    g_ptzDomeLine.store(-1);
    use_protocol(1);
    // Noting a stop, action 40, turns the motion report back on in case an earlier test left it
    // off.
    streamerPTZ_NoteAction(40, false);
    init_event_loop();
    // A frozen clock keeps timers from firing until a test moves the time itself.
    host_clock_override(1'700'000'000'000'000);
  }
  void TearDown() override {
    init_event_loop();
    host_clock_override(0);
  }
};

// ---- the record's bytes ---------------------------------------------------------

TEST(PtzOnvifRecordBytes, DoublesAreTwoLittleEndianWordsSignWordFirst) {
  // The high 32-bit word comes first, yet each word is little-endian inside. 0x409772CC becomes CC
  // 72 97 40, and the low word 0xCCCCCCCD becomes CD CC CC CC, so a plain memcpy of the double
  // would give the wrong order.
  struct Case {
    double v;
    uint8_t bytes[8];
  } cases[] = {
      {1.0, {0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00}},
      {-0.5, {0x00, 0x00, 0xE0, 0xBF, 0x00, 0x00, 0x00, 0x00}},
      {4.0, {0x00, 0x00, 0x10, 0x40, 0x00, 0x00, 0x00, 0x00}},
      // 1500.7 = 0x409772CCCCCCCCCD
      {1500.7, {0xCC, 0x72, 0x97, 0x40, 0xCD, 0xCC, 0xCC, 0xCC}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    uint8_t out[8];
    ptzOnvif_PutDouble(out, c.v);
    EXPECT_EQ(0, std::memcmp(out, c.bytes, 8));
    // Exact comparison is right here, because the bytes are only rearranged and nothing is
    // rounded.
    EXPECT_EQ(ptzOnvif_GetDouble(c.bytes), c.v);
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, 8);
    // NaN compares unequal even to itself, so it would fail the check despite a correct round
    // trip. Infinities and tiny values stay in.
    if (std::isnan(v)) continue;
    uint8_t out[8];
    ptzOnvif_PutDouble(out, v);
    EXPECT_EQ(ptzOnvif_GetDouble(out), v);
  }
  PtzOnvifRecord r{};
  // Fixes both the offset of preset, byte 76, and its order, low byte first. The other side reads
  // the record by position, so moving a field breaks it.
  ptzOnvif_PutI32(r.preset, 0x01020304);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&r)[76], 0x04);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&r)[79], 0x01);
}

// ---- internal messages ----------------------------------------------------------

TEST_F(PtzDispatch, InternalIdsReachTheirEntries) {
  ptz_set_model(2, 0, true);
  const uint8_t ae[12] = {0xa1, 0xa2, 0xa3, 0xa4};
  ptzrec::stage(245, ae, sizeof ae);
  const uint8_t camera[8] = {0xc1, 0xc2, 0xc3, 0xc4};
  ptzrec::stage(255, camera, sizeof camera);
  const uint8_t comm[8] = {0xd1, 0xd2, 0xd3, 0xd4};
  ptzrec::stage(288, comm, sizeof comm);
  // A recorded group call shows the id, the parameter in decimal, the first four bytes of the
  // staged block or '-' for none, and L when the lock was held. Parameter 2 passes the block on
  // and 1 doesn't. Nothing is staged for 0x173, so its block shows zeros.
  struct Case {
    uint32_t id, param;
    Lines calls;
  } cases[] = {
      {0x149, 1, {"group 0x149 1 - L"}},
      {0x14a, 2, {"group 0x14a 2 a1a2a3a4 L"}},
      {0x14f, 0x30001, {"group 0x14f 196609 - L"}},
      {0x154, 1, {"group 0x154 1 - L"}},
      {0x155, 2, {"group 0x155 2 c1c2c3c4 L"}},
      {0x173, 2, {"group 0x173 2 00000000 L"}},
      {0x175, 1, {"group 0x175 1 - L"}},
      {0x176, 2, {"group 0x176 2 d1d2d3d4 L"}},
      {0x177, 5, {}},
      {0x179, 0x1234, {"lens_command 4660 L"}},
      {0x145, 1, {}},
      {0x17b, 1, {}},
      {0, 0, {}},
      {0xffffffff, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    uint8_t staged[128];
    // The staged block is fetched in a separate step before the message is handled, and the
    // handler gets it as an argument.
    streamerPTZ_StagedBlock(c.id, staged);
    streamerPTZ_HandleMessage(c.id, c.param, staged);
    EXPECT_EQ(ptzrec::take(), c.calls);
  }
  // Checked after all the messages, including the unknown ids, so a path that returns early with
  // the lock held would be noticed.
  EXPECT_FALSE(ptzrec::module_locked());
}

TEST_F(PtzDispatch, DomeDayNightFollowsTheSwitchingWords) {
  // A switching word of 0 gives -1 whatever the state says. With another word the state is reduced
  // to 0 or 1: state 7 is passed on as 1.
  struct Case {
    int32_t switching, state;
    const char* call;
  } cases[] = {{0, 1, "daynight -1 L"}, {1, 1, "daynight 1 L"}, {2, 0, "daynight 0 L"}, {3, 7, "daynight 1 L"}};
  for (const Case& c : cases) {
    g_currset.daynight.forced_flag = c.switching;
    g_currset.daynight.forced_state = c.state;
    streamerPTZ_HandleMessage(0x178, 0, nullptr);
    EXPECT_EQ(ptzrec::take(), Lines{c.call});
  }
}

TEST_F(PtzDispatch, OnePushFocusByModel) {
  // Type 4 acts for model 4 even with af_mode 0, reading the current focus mode before the push.
  // Type 5 refocuses only when af_mode is 1.
  struct Case {
    int type, model, af_mode;
    Lines calls;
  } cases[] = {
      {4, 4, 0, {"ispFCB_GetFocusAuto L", "ispFCB_FocusOnePush L"}},
      {4, 3, 0, {}},
      {5, 0, 1, {"ispZKR_ReFocus L"}},
      {5, 0, 0, {}},
      {1, 0, 1, {}},
  };
  for (const Case& c : cases) {
    ptz_set_model(c.type, c.model, false);
    g_currset.image.af_mode = c.af_mode;
    streamerPTZ_HandleMessage(0x148, 0, nullptr);
    EXPECT_EQ(ptzrec::take(), c.calls) << c.type << "/" << c.model;
  }
}

TEST_F(PtzDispatch, EventPresetByModel) {
  // A dome sends slot 115 for a preset and 116 for 0 or 0xfffe, under the lock. Without a dome, an
  // enabled serial line gets slot 75; otherwise types 4 and 5 pass the raw number to the lens.
  // 0xffff on a dome does nothing.
  struct Case {
    bool dome;
    int type;
    uint32_t enable, number;
    Lines calls;
  } cases[] = {
      {true, 2, 0, 3, {"send 115 0 0 L"}},
      {true, 4, 0, 0xfffd, {"send 115 0 0 L"}},
      {true, 4, 0, 0, {"send 116 0 0 L"}},
      {true, 4, 0, 0xfffe, {"send 116 0 0 L"}},
      {true, 4, 0, 0xffff, {}},
      {false, 4, 0, 3, {"lens_event_preset 3 L"}},
      {false, 5, 0, 0xfffe, {"lens_event_preset 65534 L"}},
      {false, 1, 0, 3, {}},
      {false, 4, 1, 0xfffe, {"send 75 0 0"}},
      {false, 1, 1, 9, {"send 75 0 0"}},
  };
  for (const Case& c : cases) {
    ptz_set_model(c.type, 0, c.dome);
    g_currset.ptzserial.ptz1_enable = c.enable;
    streamerPTZ_HandleMessage(0x17a, c.number, nullptr);
    EXPECT_EQ(ptzrec::take(), c.calls) << c.type << " " << c.number;
    // PN is set before the command goes to the recorder, so it can still be read here. 0xfffe is
    // turned into 0 on the way, while 0xfffd stays 65533.
    const int pn = ptzctrl_get_param(4);
    if (!c.calls.empty() && c.calls[0].rfind("send", 0) == 0) {
      EXPECT_EQ(pn, c.number == 0xfffe || c.number == 0 ? 0 : int(c.number));
    }
  }
}

TEST_F(PtzDispatch, ImageOrderStopsInitialisesAndReboots) {
  // Without a line the S2C exchanges fail at once; the stop goes through the
  // sender. The reboot itself is checked against the dome simulator.
  struct Case {
    int type;
    bool dome;
    uint32_t param;
    Lines calls;
  } cases[] = {
      {2, true, 0x8000004, {"send 40 0 0"}},
      {4, true, 0x8000002, {"send 40 0 0"}},
      {5, true, 0x8000001, {"send 40 0 0"}},
      {5, true, 0x8000000, {}},
      {4, true, 0, {}},
      {1, true, 0x8000004, {}},
      {4, false, 0x8000004, {}},
  };
  for (const Case& c : cases) {
    ptz_set_model(c.type, 0, c.dome);
    streamerPTZ_HandleMessage(0x147, c.param, nullptr);
    EXPECT_EQ(ptzrec::take(), c.calls) << c.type << " " << std::hex << c.param;
  }
}

TEST_F(PtzDispatch, ResolutionChangeReports381FourSecondsLater) {
  ptz_set_model(2, 0, true);
  g_ptz.queue.store(1);
  // A queue number other than the default -1 is stored for the report; the test puts -1 back at
  // its end.
  ptzrec::group_result(1);
  // Only this first message has a group result of 1 and starts the delay. The second one, with 0,
  // must neither start another report nor cancel the pending one.
  streamerPTZ_HandleMessage(0x155, 2, nullptr);
  ptzrec::group_result(0);
  streamerPTZ_HandleMessage(0x155, 2, nullptr);
  const int64_t t0 = host_now_us();
  // 10 ms before the delay ends there must be no report. At exactly 4 seconds it comes due, and
  // the jump to 12 seconds shows that it doesn't repeat.
  host_clock_override(t0 + 3'990'000);
  event_loop(1);
  EXPECT_TRUE(ptzrec::reports().empty());
  host_clock_override(t0 + 4'000'000);
  event_loop(1);
  host_clock_override(t0 + 12'000'000);
  event_loop(1);
  ASSERT_EQ(ptzrec::reports().size(), 1u);
  EXPECT_EQ(ptzrec::reports()[0].id, 381u);
  g_ptz.queue.store(-1);
}

TEST_F(PtzDispatch, MaintenanceFileNames) {
  // A plain name has no slash, no control character and no 0x7f, and is neither empty nor "." nor
  // "..". Three dots are an ordinary name. The longest name allowed is 127 characters.
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {{"b1.bin", true}, {"DOME_FW.bin", true}, {"../x", false}, {"a/b", false},   {".", false},
               {"..", false},    {"", false},           {"a\nb", false}, {"a\x7f", false}, {"...", true}};
  for (const Case& c : cases) EXPECT_EQ(streamerPTZ_PlainFileName(c.name), c.plain) << c.name;
  EXPECT_TRUE(streamerPTZ_PlainFileName(std::string(127, 'n').c_str()));
  EXPECT_FALSE(streamerPTZ_PlainFileName(std::string(128, 'n').c_str()));
}

// ---- browser queries ------------------------------------------------------------

struct QueryCase {
  int type;
  bool dome;
  uint32_t enable;
  std::string query;
  int rc;
  Lines calls;
};

// Runs one parser over a table. The model and the serial switch are set before each query, since
// the same text leads to different calls on different models, and taking the calls empties the
// recorder for the next case.
void run_queries(int (*parse)(const char*, int), const std::vector<QueryCase>& cases) {
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.query + " type " + std::to_string(c.type) + (c.dome ? " dome" : ""));
    ptz_set_model(c.type, 0, c.dome);
    g_currset.ptzserial.ptz1_enable = c.enable;
    EXPECT_EQ(parse(c.query.c_str(), 0), c.rc);
    EXPECT_EQ(ptzrec::take(), c.calls);
  }
}

// Makes a query of exactly n items: one move and n-1 harmless ones. A parser takes 30 items and
// refuses 31 with -1, and then nothing is sent, not even the move at the front.
std::string items(int n) {
  std::string q = "move=left";
  for (int i = 1; i < n; ++i) q += "&ch=1";
  return q;
}

TEST_F(PtzDispatch, PtzQueries) {
  // A recorded send shows the slot, the repeat flag and the time. Repeat is on unless continuous=0
  // is given. Only the last action in a query is sent, a keepalive item anywhere suppresses it,
  // and a shortcut replaces the move beside it. Unknown words send nothing but still return 0.
  std::vector<QueryCase> cases = {
      {1, false, 0, "move=upright&pspd=10", 0, {"send 100 1 0"}},
      {1, false, 0, "keepalive=1&move=left", 0, {}},
      {1, false, 0, "move=left&/ptz/control.php?keepalive=1", 0, {}},
      {1, false, 0, "continuous=0&zoom=tele", 0, {"send 24 0 0"}},
      {1, false, 0, "move=up", 0, {"send 20 1 0"}},
      {1, false, 0, "move=upleft", 0, {"send 101 1 0"}},
      {1, false, 0, "move=downright", 0, {"send 103 1 0"}},
      {1, false, 0, "move=downleft", 0, {"send 102 1 0"}},
      {1, false, 0, "move=down", 0, {"send 21 1 0"}},
      {1, false, 0, "move=right", 0, {"send 22 1 0"}},
      {1, false, 0, "move=stop", 0, {"send 40 1 0"}},
      {1, false, 0, "move=home", 0, {"send 98 1 0"}},
      {1, false, 0, "move=sideways", 0, {}},
      {1, false, 0, "zoom=wide&zoom=stop", 0, {"send 45 1 0"}},  // the last item wins
      {1, false, 0, "iris=open", 0, {"send 28 1 0"}},
      {1, false, 0, "iris=close", 0, {"send 29 1 0"}},
      {1, false, 0, "iris=stop", 0, {"send 49 1 0"}},
      {1, false, 0, "focus=far", 0, {"send 26 1 0"}},
      {1, false, 0, "focus=near", 0, {"send 27 1 0"}},
      {1, false, 0, "focus=stop", 0, {"send 47 1 0"}},
      {1, false, 0, "preset=3", 0, {"send 75 1 0"}},
      {1, false, 0, "presetsave=4", 0, {"send 74 1 0"}},
      {1, false, 0, "ascan=2", 0, {"send 70 1 0"}},
      {1, false, 0, "tour=2", 0, {"send 78 1 0"}},
      {1, false, 0, "pattern=2", 0, {"send 80 1 0"}},
      {1, false, 0, "menu=camera", 0, {"send 90 1 0"}},
      {1, false, 0, "menu=esc", 0, {"send 99 1 0"}},
      {1, false, 0, "menu=left", 0, {"send 114 1 0"}},
      {1, false, 0, "menu=stop", 0, {"send 40 1 0"}},
      {1, false, 0, "ch=2&pspd=3", 0, {}},
      {1, false, 0, "", 0, {}},
      {1, false, 0, "shortcut_on=5&move=left", 0, {"shortcut -1 1 5"}},
      {1, false, 0, "shortcut_off=7", 0, {"shortcut -1 0 7"}},
      {1, false, 0, items(30), 0, {"send 23 1 0"}},
      {1, false, 0, items(31), -1, {}},
      // By model: a block without dome controller sends under the lock and
      // only with the RS-485 line enabled; the ZKR block also gets debug keys.
      {2, false, 0, "move=left", 0, {}},
      {2, false, 1, "move=left", 0, {"send 23 1 0 L"}},
      {4, false, 1, "move=left", 0, {"send 23 1 0 L"}},
      {5, false, 0, "menu=camera", 0, {"debug_key 1"}},
      {5, false, 1, "menu=up", 0, {"send 111 1 0 L", "debug_key 2"}},
      {5, false, 1, "menu=down", 0, {"send 112 1 0 L", "debug_key 3"}},
      {5, false, 0, "menu=right", 0, {"debug_key 5"}},
      {5, false, 0, "menu=left", 0, {"debug_key 4"}},
      {5, false, 0, "menu=esc", 0, {"debug_key 6"}},
      {2, true, 0, "move=left", 0, {"send 23 1 0"}},
      {4, true, 0, "zoom=tele", 0, {"send 24 1 0"}},
      {3, false, 0, "move=right", 0, {"send 22 1 0"}},
  };
  run_queries(ProcPtzCommnad, cases);
  // Speeds are levels mapped by the protocol; one outside 1-8 changes nothing.
  ptz_set_model(1, 0, false);
  // Under protocol 1, levels 5 and 6 are stored as speeds 34 and 41.
  ProcPtzCommnad("move=upright&pspd=5&tspd=6", 0);
  EXPECT_EQ(ptzctrl_get_param(2), ptzctrl_map_speed(1, 5));
  EXPECT_EQ(ptzctrl_get_param(3), ptzctrl_map_speed(1, 6));
  // Text without digits counts as 0 and 10 is above the top level, so both speeds keep the values
  // set before.
  ProcPtzCommnad("pspd=abc&tspd=10", 0);
  EXPECT_EQ(ptzctrl_get_param(2), ptzctrl_map_speed(1, 5));
  EXPECT_EQ(ptzctrl_get_param(3), ptzctrl_map_speed(1, 6));
  ProcPtzCommnad("preset=12", 0);
  EXPECT_EQ(ptzctrl_get_param(4), 12);
  // A preset has no such range check: text that doesn't start with a number becomes preset 0 and
  // replaces the old 12.
  ProcPtzCommnad("preset=x12", 0);
  EXPECT_EQ(ptzctrl_get_param(4), 0);
}

TEST_F(PtzDispatch, CtrlItemByProtocol) {
  // Protocol 11 maps ctrl to the iris slots, 28 for 1 and 29 for 0. Protocols 2 and 12 send slot
  // 40 for the values tried here, and protocols 1 and 5 ignore the item.
  struct Case {
    int protocol;
    std::string query;
    Lines calls;
  } cases[] = {
      {11, "ctrl=1", {"send 28 1 0"}},
      {11, "ctrl=0", {"send 29 1 0"}},
      {2, "ctrl=1", {"send 40 1 0"}},
      {12, "ctrl=0", {"send 40 1 0"}},
      {5, "ctrl=1", {}},
      {1, "ctrl=1", {}},
  };
  for (const Case& c : cases) {
    use_protocol(c.protocol);
    EXPECT_EQ(ProcPtzCommnad(c.query.c_str(), 0), 0);
    EXPECT_EQ(ptzrec::take(), c.calls) << c.protocol << " " << c.query;
  }
}

TEST_F(PtzDispatch, MenuQueries) {
  // Unlike ProcPtzCommnad, this parser acts on each item as it comes, so down followed by left
  // gives two key calls in that order. Direction and stop keys carry a 1 as second number, the
  // menu keys a 0.
  std::vector<QueryCase> cases = {
      {3, false, 0, "move=up", 0, {"osd_key 1 1"}},
      {3, false, 0, "menu=down&move=left", 0, {"osd_key 2 1", "osd_key 4 1"}},
      {3, false, 0, "move=right", 0, {"osd_key 3 1"}},
      {3, false, 0, "move=stop", 0, {"osd_key 5 1"}},
      {3, false, 0, "menu=esc", 0, {"osd_key 10 0"}},
      {3, false, 0, "menu=preset", 0, {"osd_key 7 0"}},
      {3, false, 0, "menu=tour", 0, {"osd_key 8 0"}},
      {3, false, 0, "menu=pattern", 0, {"osd_key 9 0"}},
      {3, false, 0, "menu=enter", 0, {}},
      {3, false, 0, "keepalive=1", 0, {}},
      {3, false, 0, items(31), -1, {}},
  };
  run_queries(ProcOsdCommnad, cases);
}

TEST_F(PtzDispatch, BuiltinQueries) {
  // Only types 2, 4 and 5 reach the built-in lens; types 1 and 3 accept the query and do nothing.
  // The second number is the preset for slots 74 and 75 and 0 for the other actions.
  std::vector<QueryCase> cases = {
      {4, false, 0, "zoom=tele", 0, {"lens_builtin 24 0 L"}},
      {4, false, 0, "zoom=wide", 0, {"lens_builtin 25 0 L"}},
      {2, false, 0, "zoom=stop", 0, {"lens_builtin 45 0 L"}},
      {5, false, 0, "iris=open", 0, {"lens_builtin 28 0 L"}},
      {5, false, 0, "iris=stop", 0, {"lens_builtin 49 0 L"}},
      {4, false, 0, "focus=near", 0, {"lens_builtin 27 0 L"}},
      {4, false, 0, "presetsave=3", 0, {"lens_builtin 74 3 L"}},
      {4, false, 0, "preset=3", 0, {"lens_builtin 75 3 L"}},
      {4, false, 0, "keepalive=1&zoom=tele", 0, {}},
      {4, false, 0, "zoom=tele&/mptz/control.php?keepalive=1", 0, {}},
      {1, false, 0, "zoom=tele", 0, {}},
      {3, false, 0, "zoom=tele", 0, {}},
      {4, false, 0, items(31), -1, {}},
  };
  run_queries(ProcBipCommnad, cases);
}

TEST_F(PtzDispatch, MovesTurnTheMotionReportOffUntilTheirStop) {
  ptz_set_model(1, 0, false);
  EXPECT_EQ(g_streamerMotionReport.load(), 1);
  ProcPtzCommnad("move=left&continuous=0", 0);
  EXPECT_EQ(g_streamerMotionReport.load(), 0);
  // The check ends only a repeated move whose timer is gone. A single send has no timer to begin
  // with, so its report stays off until the stop arrives.
  streamerPTZ_MotionCheck();  // a single send: off until its stop
  EXPECT_EQ(g_streamerMotionReport.load(), 0);
  ProcPtzCommnad("move=stop", 0);
  EXPECT_EQ(g_streamerMotionReport.load(), 1);
  ProcPtzCommnad("zoom=tele", 0);
  EXPECT_EQ(g_streamerMotionReport.load(), 0);
  // The repeated move has no timer (the recorder sent nothing): its end.
  streamerPTZ_MotionCheck();
  EXPECT_EQ(g_streamerMotionReport.load(), 1);
}

// ---- device-service records ------------------------------------------------------

PtzOnvifRecord move_record(double pan, double tilt, double zoom, double focus, double iris, double timeout) {
  PtzOnvifRecord r{};
  ptzOnvif_PutI32(r.command, 1);
  ptzOnvif_PutDouble(r.pan_velocity, pan);
  ptzOnvif_PutDouble(r.tilt_velocity, tilt);
  ptzOnvif_PutDouble(r.zoom_velocity, zoom);
  ptzOnvif_PutDouble(r.focus_velocity, focus);
  ptzOnvif_PutDouble(r.iris_velocity, iris);
  ptzOnvif_PutDouble(r.timeout_ms, timeout);
  return r;
}

TEST_F(PtzDispatch, RecordsToActions) {
  // Only the sign of a velocity picks the action: -0.5 and -1 both mean down. A positive time sets
  // the repeat flag and is cut to whole milliseconds, 1500.7 giving 1500. A negative time or NaN
  // counts as none, and 1e300 is held at 2147483647. Types 2, 4 and 5 without a dome use the lens
  // entry, which records 0 even for a time of 300.
  struct Case {
    int type;
    bool dome;
    PtzOnvifRecord rec;
    Lines calls;
  } cases[] = {
      {2, true, move_record(0.5, -0.5, 0, 0, 0, 0), {"send 103 0 0"}},
      {2, true, move_record(0.5, 0.5, 0, 0, 0, 0), {"send 100 0 0"}},
      {2, true, move_record(0.5, 0, 0, 0, 0, 0), {"send 22 0 0"}},
      {2, true, move_record(-0.5, 0.5, 0, 0, 0, 0), {"send 101 0 0"}},
      {2, true, move_record(-0.5, 0, 0, 0, 0, 0), {"send 23 0 0"}},
      {2, true, move_record(-0.5, -1, 0, 0, 0, 0), {"send 102 0 0"}},
      {2, true, move_record(0, 1, 0, 0, 0, 0), {"send 20 0 0"}},
      {2, true, move_record(0, -1, 0, 0, 0, 0), {"send 21 0 0"}},
      {2, true, move_record(0, 0, 0, 0, 0, 0), {"send 40 0 0"}},
      {2, true, move_record(1, 1, 1, -1, 0, 0), {"send 27 0 0"}},  // focus wins over zoom
      {2, true, move_record(1, 1, 1, 0, 1, 0), {"send 28 0 0"}},   // iris wins over zoom
      {2, true, move_record(0, 0, 0, 0, -1, 0), {"send 29 0 0"}},
      {2, true, move_record(0, 0, 1, 0, 0, 0), {"send 24 0 0"}},
      {2, true, move_record(0, 0, -1, 0, 0, 0), {"send 25 0 0"}},
      {2, true, move_record(0, 0, 0, 1, 0, 0), {"send 26 0 0"}},
      {2, true, move_record(1, 0, 0, 0, 0, 1500.7), {"send 22 1 1500"}},
      {1, false, move_record(1, 0, 0, 0, 0, 1500.7), {"send 22 1 1500"}},
      {3, false, move_record(0, 0, 0, 0, 0, 0), {"send 40 0 0"}},
      // Below single precision's smallest value the sign is gone: a stop.
      {1, false, move_record(1e-60, 0, 0, 0, 0, 0), {"send 40 0 0"}},
      {1, false, move_record(1, 0, 0, 0, 0, -5), {"send 22 0 0"}},
      {1, false, move_record(1, 0, 0, 0, 0, NAN), {"send 22 0 0"}},
      {1, false, move_record(1, 0, 0, 0, 0, 1e300), {"send 22 1 2147483647"}},
      {4, false, move_record(0, 0, 0, 0, 0, 0), {"lens_onvif 40 0 L"}},
      {4, false, move_record(0, 0, 1, -1, 0, 0), {"lens_onvif 27 0 L"}},
      {5, false, move_record(0, 0, 1, 0, 0, 300), {"lens_onvif 24 0 L"}},
      {2, false, move_record(0, 0, -1, 0, 0, 0), {"lens_onvif 25 0 L"}},
  };
  for (const Case& c : cases) {
    ptz_set_model(c.type, 0, c.dome);
    // Works on a copy because the call takes a pointer to a record it may change.
    PtzOnvifRecord r = c.rec;
    ptzOnvif_Serve(&r, -1);
    EXPECT_EQ(ptzrec::take(), c.calls) << c.type << " " << c.calls.size();
  }
}

TEST_F(PtzDispatch, RecordSpeedsPresetsAndFocus) {
  ptz_set_model(4, 4, false);
  PtzOnvifRecord r{};
  ptzOnvif_PutI32(r.command, 2);
  ptzOnvif_PutDouble(r.default_pan_speed, 4.0);
  // Speeds are cut to whole levels, not rounded: 6.9 is level 6, which protocol 1 maps to 41.
  ptzOnvif_PutDouble(r.default_tilt_speed, 6.9);
  ptzOnvif_PutDouble(r.default_zoom_speed, 2.0);
  ptzOnvif_Serve(&r, -1);
  EXPECT_EQ(ptzctrl_get_param(2), ptzctrl_map_speed(1, 4));
  EXPECT_EQ(ptzctrl_get_param(3), ptzctrl_map_speed(1, 6));
  struct Case {
    // Commands 3, 5 and 6 send slots 75, 74 and 77 with the record's preset in PN. Commands 4 and
    // 99 send nothing.
    int32_t command, preset;
    Lines calls;
  } cases[] = {{3, 7, {"send 75 0 0"}}, {5, 8, {"send 74 0 0"}}, {6, 9, {"send 77 0 0"}}, {4, 1, {}}, {99, 1, {}}};
  for (const Case& c : cases) {
    PtzOnvifRecord p{};
    ptzOnvif_PutI32(p.command, c.command);
    ptzOnvif_PutI32(p.preset, c.preset);
    ptzOnvif_Serve(&p, -1);
    EXPECT_EQ(ptzrec::take(), c.calls) << c.command;
    if (!c.calls.empty()) {
      EXPECT_EQ(ptzctrl_get_param(4), c.preset);
    }
  }
  g_currset.image.af_speed = 5;
  // A focus move on model 4 first switches automatic focus off when af_mode is 0 and leaves it
  // alone at 3. A focus of 0 just stops, even with af_mode 0. Far and near carry the configured
  // af_speed of 5, and model 3 ignores the record.
  struct Focus {
    int model;
    int32_t af_mode;
    double focus;
    Lines calls;
  } focus[] = {
      {4, 0, 1, {"ispFCB_SetFocusAuto 0 L", "ispFCB_FocusFar 5 L"}},
      {4, 3, -1, {"ispFCB_FocusNear 5 L"}},
      {4, 0, 0, {"ispFCB_FocusStop L"}},
      {3, 0, 1, {}},
  };
  for (const Focus& f : focus) {
    ptz_set_model(4, f.model, false);
    g_currset.image.af_mode = f.af_mode;
    PtzOnvifRecord p{};
    ptzOnvif_PutI32(p.command, 20);
    ptzOnvif_PutDouble(p.focus_velocity, f.focus);
    ptzOnvif_Serve(&p, -1);
    EXPECT_EQ(ptzrec::take(), f.calls) << f.model << " " << f.focus;
  }
}

// ---- hostile input ----------------------------------------------------------------

TEST_F(PtzDispatch, RandomQueriesRecordsAndMessagesNeverCrash) {
  std::mt19937 rng(26);
  // Real keywords mixed with broken pieces get past the first comparison more often than pure
  // noise. 99999999999 doesn't fit in 32 bits and tests the number parsing.
  const char* words[] = {
      "move=",      "up",    "zoom=",        "tele",   "&", "=", "preset=", "99999999999", "ctrl=", "1",
      "keepalive=", "menu=", "shortcut_on=", "focus=", "%", "?", " ",       "continuous=", "-3"};
  for (int i = 0; i < 3000; ++i) {
    std::string q;
    const int n = int(rng() % 40);
    for (int k = 0; k < n; ++k) {
      // One piece in four is a random byte from 1 to 255. Zero is left out because it would end
      // the string early.
      if (rng() % 4 == 0)
        q += char(1 + rng() % 255);
      else
        q += words[rng() % (sizeof words / sizeof *words)];
    }
    ptz_set_model(1 + int(rng() % 5), int(rng() % 5), rng() % 2);
    ProcPtzCommnad(q.c_str(), int(rng() % 10));
    ProcOsdCommnad(q.c_str(), int(rng() % 10));
    ProcBipCommnad(q.c_str(), int(rng() % 10));
    PtzOnvifRecord r;
    auto* b = reinterpret_cast<uint8_t*>(&r);
    for (size_t k = 0; k < sizeof r; ++k) b[k] = uint8_t(rng());
    // Half of the records get a command from the range in use, since a random 32-bit number would
    // almost never hit one. The other half keep their random command, and the velocities are raw
    // bits that may be NaN or infinite.
    if (rng() % 2) ptzOnvif_PutI32(r.command, int32_t(rng() % 8 == 0 ? 20 : 1 + rng() % 6));
    ptzOnvif_Serve(&r, -1);
    uint8_t staged[128];
    for (uint8_t& s : staged) s = uint8_t(rng());
    // Ids run from 0x140 to 0x17f, around the known messages, with 0x146 and 0x174 kept out of the
    // run.
    const uint32_t id = 0x140 + rng() % 0x40;
    if (id != 0x146 && id != 0x174) streamerPTZ_HandleMessage(id, uint32_t(rng()), staged);
  }
  ptzrec::take();
  EXPECT_FALSE(ptzrec::module_locked());
}

}  // namespace
