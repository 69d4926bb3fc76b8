// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Every class and sub-command of the processor against its preconditions and
// error texts, without a codec: a rejected command logs its text and changes
// none of the layer's records. Also the image classes' forwarding and the
// staged-text rules.
#include "extapi_test_env.h"
#include "fake_log.h"

namespace {

using namespace extapi_test;

// The starting points a row can ask for, each building on the one before: kFresh is the reset
// layer, kReady adds system state 3, and kReadyAll also turns on audio, snapshot and TV, sets the
// status option and gives stream 3 an entry.
enum Setup { kFresh, kReady, kReadyAll };

// One command with the log it must cause. The cmd braces are positional: channel, class,
// sub-command, vpp, width, height, parameter name, value size, parameters, and trailing fields may
// be left out. So {2, 10, 8, 3} is channel 2, class 10, sub-command 8, vpp 3.
struct Row {
  const char* what;
  Setup setup;
  Cmd cmd;
  const char* text;  // expected log text, "" for none
};

// Resets first, so a case does not depend on what ran before it. The states are written straight
// into the layer's records and no start command is sent, so this must run before the "before"
// snapshot is taken.
void prepare(Setup s) {
  reset_layer();
  if (s == kFresh) return;
  ea_set(EA_ST_SYSTEM, 3);
  if (s == kReadyAll) {
    g_extapi.state.audio_enable = 1;
    g_extapi.state.snapshot_enable = 1;
    g_extapi.state.tv_enable = 1;
    g_extapi.state.status_option = 1;
    // Stream 3 is an NVPP stream (entry 2, encoder index 0).
    g_extapi.net.entry[2].kind = EA_KIND_NVPP;
    // Entries count from 0, so channel 2 in the zoom rows is this one. Channel 3 gets no entry,
    // which is what the "stream without entry" row relies on.
    g_extapi.net.entry[2].enc_idx = 0;
  }
}

// The setups also pin the order of the checks. For audio, a create in kFresh logs the state error
// although audio is off, a take in kReady is skipped silently because audio is off, and the same
// take in kReadyAll reaches the sub-command check and logs "invalid err!". Moving a row to another
// setup therefore changes which check answers it. An empty text still demands that the records
// stay unchanged.
const Row kRows[] = {
    // Preconditions: not started yet.
    {"vid create before start", kFresh, {0, 2, 1, 2}, "[CMD Vid] Proc, create Err! vpp:2, vidstate:0, sysstate:0\n"},
    {"vid run before start", kFresh, {0, 2, 3, 0}, "[CMD Vid] Proc, create Err! vpp:0, vidstate:0, sysstate:0\n"},
    {"aud create before start", kFresh, {0, 3, 1}, "[CMD Aud] Proc, create Err! audstate:0, sysstate:0\n"},
    {"mjpeg create before start", kFresh, {1, 4, 1, 3}, "[CMD Jpeg] Proc, create Err! mjpgstate:0, sysstate:0\n"},
    {"jpeg create before start", kFresh, {0, 5, 1}, "[CMD Jpeg] Proc, create Err! jpgstate:0, sysstate:0\n"},
    {"tv create before start", kFresh, {0, 7, 1}, "[CMD TV] Proc, create Err! tvstate:0, sysstate:0\n"},
    {"zoom before start", kFresh, {2, 10, 8, 3}, "[CMD Zoom] Proc, create Err! vpp:3, vidstate:0, sysstate:0\n"},
    {"rec before start", kFresh, {0, 11, 1, 0}, "[CMD Rec] Proc, create Err! vpp:0, sysstate:0\n"},
    // Classes without a state check.
    {"sys unknown", kFresh, {0, 1, 3}, "Sys Proc: invalid err!\n"},
    {"net 1", kFresh, {0, 6, 1}, ""},
    {"net 2", kFresh, {0, 6, 2}, ""},
    {"net 3", kFresh, {0, 6, 3}, "[CMD Net] Proc: invalid err!\n"},
    {"isp get", kFresh, {0, 8, 9}, ""},
    {"isp run", kFresh, {0, 8, 3}, "[CMD ISP] Proc: invalid err!\n"},
    {"aeawb get", kFresh, {0, 9, 9}, ""},
    {"aeawb create", kFresh, {0, 9, 1}, "[CMD AeAwb] Proc: invalid err!\n"},
    {"daynight 13 set other name", kFresh, {0, 13, 8, 0, 0, 0, 19}, "[CMD DayNight] Proc: invalid err!\n"},
    {"daynight 14 run", kFresh, {0, 14, 3, 0, 0, 0, 20}, "[CMD DayNight] Proc: invalid err!\n"},
    {"status of nothing", kFresh, {0, 12, 9, 0, 0, 0, 9}, ""},
    {"status of no encoder", kFresh, {0, 12, 9, 0, 0, 0, 3}, ""},
    {"class 0", kFresh, {0, 0, 1}, ""},
    {"class 15", kFresh, {0, 15, 1}, ""},
    // Started: the sub-command and the parameter name.
    {"vid take", kReady, {0, 2, 4}, "[CMD Vid] Proc: invalid err!\n"},
    {"vid run too early", kReady, {0, 2, 3}, "[CMD Vid] Proc, run Err! ch:0, vidstate:0, sysstate:3\n"},
    {"vid object tracking", kReady, {0, 2, 8, 0, 0, 0, 14, 2},
     "[CMD] Proc: EXTAPI_VID_PNAME_VA_OBJTRACK_SET is not implemeted. \n"},
    {"vid create bad vpp", kReady, {0, 2, 1, 5}, "[CMD Vid] Proc: invalid err!\n"},
    {"aud off", kReady, {0, 3, 4}, ""},
    {"aud take", kReadyAll, {0, 3, 4}, "[CMD Aud] Proc: invalid err!\n"},
    {"aud partial set", kReadyAll, {0, 3, 8, 0, 0, 0, 2}, "[CMD Aud] Proc: Partial setting is not implemented \n"},
    {"mjpeg reset", kReady, {1, 4, 2}, "[CMD MJpeg] Proc: invalid err!\n"},
    {"mjpeg take", kReady, {1, 4, 4}, "[CMD MJpeg] Proc: invalid err!\n"},
    {"mjpeg crop", kReady, {1, 4, 7}, "[CMD MJpeg] Proc: invalid err!\n"},
    {"jpeg off", kReady, {0, 5, 2}, ""},
    {"jpeg reset", kReadyAll, {0, 5, 2}, "[CMD Jpeg] Proc: invalid err!\n"},
    {"jpeg crop", kReadyAll, {0, 5, 7}, "[CMD Jpeg] Proc: invalid err!\n"},
    {"jpeg create without name 26", kReadyAll, {0, 5, 1, 0, 0, 0, 25, 2, Params{2}}, ""},
    {"jpeg create without p0 2", kReadyAll, {0, 5, 1, 0, 0, 0, 26, 2, Params{1}}, ""},
    {"tv off", kReady, {0, 7, 4}, ""},
    {"tv take", kReadyAll, {0, 7, 4}, "[CMD TV] Proc: invalid err!\n"},
    {"tv set 5", kReadyAll, {0, 7, 8, 0, 0, 0, 5}, ""},
    {"tv set 6", kReadyAll, {0, 7, 8, 0, 0, 0, 6}, "[CMD TV] Proc: invalid err!\n"},
    {"zoom on the lvpp", kReadyAll, {2, 10, 8, 2, 0, 0, 1}, "[CMD Zoom] Err: idx:2, 0, vpp:2, 3\n"},
    {"zoom on a stream without entry", kReadyAll, {3, 10, 8, 3, 0, 0, 1}, "[CMD Zoom] Err: idx:3, 0, vpp:3, 0\n"},
    {"zoom run", kReadyAll, {2, 10, 3, 3}, "[CMD Zoom] Err: invalid err!\n"},
    {"zoom get other name", kReadyAll, {2, 10, 9, 3, 0, 0, 13}, ""},
    {"rec run", kReady, {0, 11, 3}, "[CMD Rec] Err: invalid err!\n"},
    {"rec save without text", kReady, {0, 11, 1, 0, 0, 0, 0, 2, Params{2, 1, 0}}, ""},
};

// The layer is one global, so it is reset after each row as well as before it; otherwise the
// states set by prepare would leak into later tests of the same process.
class Classes : public ::testing::TestWithParam<Row> {
 protected:
  void TearDown() override { reset_layer(); }
};

TEST_P(Classes, RejectedCommandLogsItsTextAndChangesNothing) {
  const Row& row = GetParam();
  prepare(row.setup);
  // Taken after prepare and before the send, so the comparison sees just what the command changed
  // and not the setup's own writes.
  std::vector<uint8_t> before = snapshot();
  ExtApiCommand reply{};
  std::string log = send_logged(row.cmd, &reply);
  // Log lines carry a prefix in front of the text, so a rejection is looked up as a substring. An
  // empty text needs the exact comparison instead, because an empty string is contained in any
  // log.
  if (row.text[0]) {
    EXPECT_TRUE(contains(log, row.text)) << row.what << "\nlogged: " << log;
  } else {
    EXPECT_EQ(log, "") << row.what;
  }
  EXPECT_TRUE(snapshot() == before) << row.what << ": records changed";
  // Nothing was written back into the record either.
  ExtApiCommand expect{};
  // The expected record is rebuilt from the row field by field, and what is not assigned stays
  // zero. If a command gains another field that is sent along, it has to be copied here too, or
  // the memcmp below fails for rows that use it.
  expect.channel = row.cmd.channel;
  expect.cmdClass = row.cmd.cls;
  expect.subCommand = row.cmd.sub;
  expect.vppMode = row.cmd.vpp;
  expect.width = row.cmd.width;
  expect.height = row.cmd.height;
  expect.paramName = row.cmd.name;
  expect.valueSize = row.cmd.value_size;
  // Copies as many bytes as the record's own parameter area holds, so the row's byte array must be
  // at least that large.
  std::memcpy(expect.params, row.cmd.params.bytes, sizeof(expect.params));
  EXPECT_EQ(std::memcmp(&reply, &expect, sizeof(reply)), 0) << row.what;
}

// GoogleTest needs parameter names to be unique within a suite, so name_of<Row> must yield a
// different name for each row.
INSTANTIATE_TEST_SUITE_P(AllClasses, Classes, ::testing::ValuesIn(kRows), name_of<Row>);

// The prefix of a rejection: 12-wide source field and the "asser" tag.
TEST(ClassLog, RejectionsCarryTheCommandTag) {
  // The fresh layer is enough here: class 6 has no state check, so sub-command 9 goes straight to
  // the "invalid err!" rejection.
  prepare(kFresh);
  std::string log = send_logged({0, 6, 9});
  EXPECT_TRUE(contains(log, "     asser@  extapi_cmd(")) << log;
}

// Set-size runs before the codec is started and answers in p0.
TEST(ClassVid, SetSizeWorksBeforeStartAndAnswersInP0) {
  prepare(kFresh);
  ExtApiCommand r{};
  // p0 goes in as 0x5555, so reading back 0 proves that the layer wrote the answer and did not
  // merely leave the field alone.
  std::string log = send_logged({0, 2, 6, 2, 1280, 720, 0, 0, Params{0x5555}}, &r);
  EXPECT_EQ(log, "");
  EXPECT_EQ(ExtApi_GetParam16(&r, 0), 0);
  EXPECT_EQ(g_extapi.video.s1win.w, 1280);
  EXPECT_EQ(g_extapi.video.s1win.h, 720);
  EXPECT_EQ(g_extapi.video.enc_class, 7);
  // The failing case is the mirror image: vpp 5 is refused, and p0 goes in as 0 so that the 0xffff
  // read back must have been written by the layer.
  log = send_logged({0, 2, 6, 5, 640, 480, 0, 0, Params{0}}, &r);
  EXPECT_TRUE(contains(log, "[EA]Check Resource VPP Error! vpp:5, nextVpp:0\n")) << log;
  EXPECT_TRUE(contains(log, "[EA]SetEncSize Fail, size:640x480, codec:1, nvppCurEncIdx:0, resChk:0\n")) << log;
  EXPECT_EQ(ExtApi_GetParam16(&r, 0), 0xffff);
  // Name 21 marks a re-check that skips the extra resources.
  send({0, 2, 6, 2, 1280, 720, 21});
  EXPECT_EQ(g_extapi.state.skip_resources, 1);
  // prepare(kFresh) left the system state at 0 and nothing in this test sets it, so the 3 comes
  // from the set-size commands themselves. It is the value kReady writes by hand.
  EXPECT_EQ(ea_sys(), 3);
  // Plain tests have no TearDown and clean up on their last line. The checks are EXPECTs, which
  // carry on after a failure; an ASSERT would return early and skip this reset.
  reset_layer();
}

// A 32-bit value above 16777215 reaches the parameter table whole.
TEST(ClassVid, WideValueArrivesWhole) {
  prepare(kReady);
  // Channel 0 needs an LVPP entry and a codec type for the parameter to land in the lvpp record
  // that is read below.
  g_extapi.net.entry[0].kind = EA_KIND_LVPP;
  g_extapi.video.lvpp.codec_type = EA_CODEC_H264;
  // The value needs 29 bits. Passed through a 32-bit float, which is exact only up to 24 bits, it
  // would come back as 0x1234abc0 and the comparison would fail.
  send({0, 2, 8, 0, 0, 0, 3, 4, Params{}.u32(12, 0x1234abcdu)});
  EXPECT_EQ(g_extapi.video.lvpp.bitrate, 0x1234abcdu);
  // Value size 2 takes p0 only, any other size nothing.
  send({0, 2, 8, 0, 0, 0, 6, 2, Params{45, 0x7777}});
  // 45 is p0 alone; the 0x7777 in p1 must not be mixed in. The next command has size 3 and carries
  // 12, so a value that is still 45 shows that it was ignored.
  EXPECT_EQ(g_extapi.video.lvpp.iframe_interval, 45);
  send({0, 2, 8, 0, 0, 0, 6, 3, Params{12}});
  EXPECT_EQ(g_extapi.video.lvpp.iframe_interval, 45);
  reset_layer();
}

// Staged base names: shorter than 32 characters are used, longer dropped,
// and either way the staged text is gone afterwards.
TEST(ClassRec, StagedBaseNameRules) {
  // Class 11 refuses commands in system state 0, so the layer has to be made ready first.
  prepare(kReady);
  // The two lengths sit on either side of the limit: 31 characters are the longest name accepted,
  // 32 the shortest one dropped.
  const std::string n31(31, 'a'), n32(32, 'b');
  ExtApi_StageBurnInText(n32.c_str(), 32);
  std::vector<uint8_t> before = snapshot();
  send({0, 11, 1, 0, 0, 0, 0, 2, Params{2, 1, 3}});
  EXPECT_TRUE(snapshot() == before);
  EXPECT_EQ(g_extapi.staged_text_set, 0);
  ExtApi_StageBurnInText(n31.c_str(), 31);
  // The third parameter is the suffix, hence the 3 expected below. The name and the enable flag
  // are taken over in the same command.
  send({0, 11, 1, 0, 0, 0, 0, 2, Params{2, 1, 3}});
  EXPECT_EQ(std::string(g_extapi.state.imgbuf_base), n31);
  EXPECT_EQ(g_extapi.state.imgbuf_enable, 1);
  EXPECT_EQ(g_extapi.state.imgbuf_suffix, 3);
  EXPECT_EQ(g_extapi.staged_text_set, 0);
  // Characters that would reach into the writer's text or the path are
  // dropped; nothing usable left falls back to "snap".
  ExtApi_StageBurnInText("ev,en=t/../x", 12);
  // Without the comma, equals sign, slashes and dots, "ev,en=t/../x" leaves "ev", "en", "t" and
  // "x", joined to "eventx". Commas and equals signs separate the fields of the writer's open
  // text, so they cannot be part of a name.
  send({0, 11, 1, 0, 0, 0, 0, 2, Params{2, 1, 0}});
  EXPECT_EQ(std::string(g_extapi.state.imgbuf_base), "eventx");
  ExtApi_StageBurnInText("/..,=", 5);
  send({0, 11, 1, 0, 0, 0, 0, 2, Params{2, 1, 0}});
  EXPECT_EQ(std::string(g_extapi.state.imgbuf_base), "snap");
  // Save without text disables the image buffer.
  send({0, 11, 2, 0, 0, 0, 0, 2, Params{2, 1}});
  // The flag was still 1 from the saves above. Each of them used up its staged text, so this
  // command finds none.
  EXPECT_EQ(g_extapi.state.imgbuf_enable, 0);
  reset_layer();
}

// ---- image classes ----------------------------------------------------------------

std::vector<std::string> g_calls;
// What dayNight_NightOrForced answers. The recording lambdas capture nothing, so they can only
// exchange data with a test through globals such as this one and g_calls.
int g_night = 0;

void note(const std::string& s) { g_calls.push_back(s); }
// Joins the values with commas and no spaces, so {3, 4} gives "3,4". The expected strings in the
// table must be written the same way.
std::string args(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

// Each operation records a short name with its arguments in the order received and returns 0, so
// g_calls shows both the values and the sequence in which the layer forwarded them.
ExtApiImageOps recording_ops() {
  ExtApiImageOps o{};
  o.isp_SetBrightness = [](int l) { note("bright(" + args({l}) + ")"); return 0; };
  o.isp_SetGamma = [](int l) { note("gamma(" + args({l}) + ")"); return 0; };
  o.isp_SetContrast = [](int l) { note("contrast(" + args({l}) + ")"); return 0; };
  o.isp_SetGammaContrast = [](int g, int c) { note("gc(" + args({g, c}) + ")"); return 0; };
  o.isp_SetSaturation = [](int l, int a) { note("sat(" + args({l, a}) + ")"); return 0; };
  o.isp_SetEdge = [](int l) { note("edge(" + args({l}) + ")"); return 0; };
  o.isp_WriteReg22 = [](int a) { note("reg22(" + args({a}) + ")"); return 0; };
  o.isp_SetFlip = [](int on) { note("flip(" + args({on}) + ")"); return 0; };
  o.isp_SetMirror = [](int on) { note("mirror(" + args({on}) + ")"); return 0; };
  o.aeawb_SetAeMode = [](int m) { note("ae(" + args({m}) + ")"); return 0; };
  o.aeawb_SetSensitivity = [](int s) { note("sens(" + args({s}) + ")"); return 0; };
  o.aeawb_SetLowLight = [](int m) { note("low(" + args({m}) + ")"); return 0; };
  o.aeawb_SetFlicker = [](int m) { note("flicker(" + args({m}) + ")"); return 0; };
  o.aeawb_SetShutter = [](int l) { note("shutter(" + args({l}) + ")"); return 0; };
  o.aeawb_SetGain = [](int l) { note("gain(" + args({l}) + ")"); return 0; };
  o.aeawb_SetAwbAuto = [](int m) { note("awb(" + args({m}) + ")"); return 0; };
  o.aeawb_SetColourTemp = [](int m, int p) { note("temp(" + args({m, p}) + ")"); return 0; };
  // The arguments arrive as red, blue, green and are recorded in that order, so the third number
  // in an expected "rgb(...)" is green.
  o.aeawb_SetManualRgb = [](uint8_t r, uint8_t b, uint8_t g) { note("rgb(" + args({r, b, g}) + ")"); return 0; };
  // Answers without recording, so the rows do not list this query; its effect shows only as the
  // extra "colour()" call of the night row.
  o.dayNight_NightOrForced = [] { return g_night; };
  o.dayNight_ApplyColour = [] { note("colour()"); return 0; };
  o.irisProc_Enable = [](int m) { note("iris(" + args({m}) + ")"); return 0; };
  // Flattens the structure into eight numbers: mode, three levels, forced, forced state, force
  // night, delay. "dn(2,10,20,30,0,0,0,7)" is mode 2 with levels 10, 20 and 30, nothing forced and
  // a delay of 7.
  o.dayNight_Apply = [](const ExtApiDayNightParams* p) {
    note("dn(" + args({p->mode, p->level[0], p->level[1], p->level[2], p->forced, p->forced_state, p->force_night,
                       p->delay}) + ")");
    return 0;
  };
  return o;
}

// One command and what it must set off: calls lists what goes through the image operations, board
// what the fake board functions record. An empty list means that nothing may arrive there.
struct ImageRow {
  const char* what;
  int night;
  Cmd cmd;
  std::vector<std::string> calls;
  std::vector<std::string> board;
};

// Some rows pin conversions. Gain 0x0107 arrives as 7, so only the low byte counts. The CPU
// write's 0x1b and 0x1234 appear in decimal as 27 and 4660. When day/night is forced, mode becomes
// 1 whatever p0 says (0 and 2 are both tried), and force night follows the forced state. With
// manual white balance the flicker value 2 is present but not forwarded.
const ImageRow kImageRows[] = {
    {"isp all", 0, {0, 8, 8, 0, 0, 0, 1, 2, Params{10, 3, 4, 5, 1, 6, 1, 3}},
     {"bright(10)", "gc(3,4)", "sat(5,1)", "edge(6)", "flip(1)", "mirror(1)"}, {}},
    {"isp brightness", 0, {0, 8, 8, 0, 0, 0, 2, 2, Params{7}}, {"bright(7)"}, {}},
    {"isp gamma", 0, {0, 8, 8, 0, 0, 0, 3, 2, Params{8}}, {"gamma(8)"}, {}},
    {"isp contrast", 0, {0, 8, 8, 0, 0, 0, 4, 2, Params{9}}, {"contrast(9)"}, {}},
    {"isp saturation", 0, {0, 8, 8, 0, 0, 0, 5, 2, Params{11, 1}}, {"sat(11,1)"}, {}},
    {"isp edge", 0, {0, 8, 8, 0, 0, 0, 6, 2, Params{12}}, {"edge(12)"}, {}},
    {"isp reg22 0", 0, {0, 8, 8, 0, 0, 0, 7, 2, Params{0}}, {"reg22(0)"}, {}},
    {"isp reg22 1", 0, {0, 8, 8, 0, 0, 0, 7, 2, Params{1}}, {}, {}},
    {"isp cpu write", 0, {0, 8, 8, 0, 0, 0, 13, 2, Params{0, 0x1234, 1}.byte(12, 2).byte(13, 0x1b)}, {},
     {"i2cCpuWrite(2,27,4660,1)"}},
    {"isp cpu read", 0, {0, 8, 8, 0, 0, 0, 14, 2, Params{}.byte(12, 4).byte(13, 5)}, {}, {"i2cCpuRead(4,5,0)"}},
    {"isp soc write", 0, {0, 8, 8, 0, 0, 0, 15, 2, Params{0, 0x0202}.byte(12, 1).byte(13, 0x97)}, {},
     {"i2cSocWrite(1,151,514)"}},
    {"isp soc read", 0, {0, 8, 8, 0, 0, 0, 16, 2, Params{}.byte(12, 0).byte(13, 0x20)}, {}, {"i2cSocRead(0,32)"}},
    {"isp dac b", 0, {0, 8, 8, 0, 0, 0, 22, 2, Params{}.byte(12, 128)}, {}, {"dcIrisWriteDacB(128)"}},
    {"isp dac a", 0, {0, 8, 8, 0, 0, 0, 23, 2, Params{}.byte(12, 200)}, {}, {"dcIrisWriteDacA(200)"}},
    {"exposure auto, day", 0, {0, 9, 8, 0, 0, 0, 18, 2, Params{1, 0, 0, 2, 3, 9}},
     {"sens(9)", "low(2)", "flicker(3)", "ae(1)"}, {}},
    {"exposure auto, night", 1, {0, 9, 8, 0, 0, 0, 18, 2, Params{1, 0, 0, 2, 3, 9}},
     {"sens(9)", "low(2)", "colour()", "flicker(3)", "ae(1)"}, {}},
    {"exposure held", 0, {0, 9, 8, 0, 0, 0, 18, 2, Params{2}}, {"ae(2)"}, {}},
    {"exposure gain", 0, {0, 9, 8, 0, 0, 0, 18, 2, Params{3, 0x0107}}, {"gain(7)"}, {}},
    {"exposure shutter", 0, {0, 9, 8, 0, 0, 0, 18, 2, Params{4, 0, 6}}, {"shutter(6)"}, {}},
    {"exposure both", 0, {0, 9, 8, 0, 0, 0, 18, 2, Params{5, 4, 6}}, {"gain(4)", "shutter(6)"}, {}},
    {"wb auto", 0, {0, 9, 8, 0, 0, 0, 19, 2, Params{1}}, {"awb(1)"}, {}},
    {"wb held", 0, {0, 9, 8, 0, 0, 0, 19, 2, Params{2}}, {"awb(2)"}, {}},
    {"wb temperature", 0, {0, 9, 8, 0, 0, 0, 19, 2, Params{4, 90}}, {"temp(4,90)"}, {}},
    {"wb manual", 0, {0, 9, 8, 0, 0, 0, 19, 2, Params{5}.byte(16, 10).byte(18, 20).byte(20, 30)}, {"rgb(10,20,30)"},
     {}},
    {"all, manual wb skips flicker", 0, {0, 9, 8, 0, 0, 0, 17, 2, Params{1, 0, 0, 1, 2, 3, 2, 5, 0, 40, 50, 60}},
     {"sens(3)", "low(1)", "ae(1)", "rgb(40,50,60)", "iris(2)"}, {}},
    {"all, manual gain has no wb", 0, {0, 9, 8, 0, 0, 0, 17, 2, Params{3, 5, 0, 0, 0, 0, 0, 1}}, {"gain(5)"}, {}},
    {"day/night", 0, {0, 13, 8, 0, 0, 0, 20, 2, Params{2, 10, 20, 30, 0, 0}.byte(24, 7)},
     {"dn(2,10,20,30,0,0,0,7)"}, {}},
    {"day/night forced night", 0, {0, 14, 9, 0, 0, 0, 20, 2, Params{0, 1, 2, 3, 1, 1}.byte(24, 5)},
     {"dn(1,1,2,3,1,1,1,5)"}, {}},
    {"day/night forced day", 0, {0, 13, 8, 0, 0, 0, 20, 2, Params{2, 1, 2, 3, 1, 0}}, {"dn(1,1,2,3,1,0,0,0)"}, {}},
};

class ImageClasses : public ::testing::TestWithParam<ImageRow> {
 protected:
  void SetUp() override {
    reset_layer();
    ExtApiImageOps ops = recording_ops();
    ExtApi_SetImageOps(&ops);
    // The list is a global that only grows, so without this the calls of the previous row would be
    // compared again.
    g_calls.clear();
    fake_reset();
  }
  void TearDown() override {
    // Takes the recorders out again, so commands in later tests do not add to g_calls.
    ExtApi_SetImageOps(nullptr);
    g_night = 0;
  }
};

TEST_P(ImageClasses, ForwardInOrder) {
  const ImageRow& row = GetParam();
  // Must be set before the send, because the layer asks for the night state while it processes the
  // command.
  g_night = row.night;
  std::string log = send_logged(row.cmd);
  EXPECT_EQ(log, "") << row.what;
  // Comparing whole lists makes a missing, an extra or a reordered call fail alike.
  EXPECT_EQ(g_calls, row.calls) << row.what;
  EXPECT_EQ(fake_calls_take(), row.board) << row.what;
}

// The instance is called Isp, but it runs the whole table, including the exposure, white balance
// and day/night rows.
INSTANTIATE_TEST_SUITE_P(Isp, ImageClasses, ::testing::ValuesIn(kImageRows), name_of<ImageRow>);

// Without image operations installed the classes accept and skip.
TEST(ImageClassesEmpty, AcceptedWithoutOperations) {
  reset_layer();
  // Removes the operations explicitly, so the test does not depend on which test ran before it.
  ExtApi_SetImageOps(nullptr);
  // With operations installed, a command of this kind is forwarded as several calls; here it must
  // neither crash nor log anything.
  EXPECT_EQ(send_logged({0, 9, 8, 0, 0, 0, 17, 2, Params{1, 0, 0, 1, 2, 3, 2, 1}}), "");
  EXPECT_EQ(send_logged({0, 13, 8, 0, 0, 0, 20, 2, Params{1}}), "");
}

}  // namespace
