// The tables of this file are laid out by hand, a row a line.
// clang-format off
// What the codec thread's stream and path operations send for given sections.
#include <functional>

#include "ops_fixture.h"

namespace {

using namespace ops_test;

// ---- H.264 and Motion JPEG streams ----------------------------------------------

struct StreamCase {
  // One row of the stream table. The record starts from base_stream, set changes it, op goes
  // unchanged to the codec call, and want lists the commands in sending order.
  const char* what;
  std::function<void(StreamRecord&)> set;
  int op;
  // Trailing zero parameters are left out here because to_cmd cuts the words after the last
  // non-zero one. A command whose words are all zero is written with an empty list.
  std::vector<Cmd> want;
};

// Fills an enabled 640x480 H.264 record that the tests then vary. The index is the zero-based
// stream_index, so 2 stands for stream 3. The bit rate 512000 is 0x7D000, which crosses the 16-bit
// word boundary and so shows up as two non-zero words, 0xd000 and 7.
void base_stream(StreamRecord& r, uint32_t index) {
  r.stream_index = index;
  r.en = 1;
  r.codec = 1;
  r.width = 640;
  r.height = 480;
  r.fps = 15;
  r.br = 512000;
  r.rc = 0;
  r.gop = 30;
  r.gop_struct = 1;
  r.quality = 7;
  r.pf = 2;
}

class StreamOps : public OpsTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamOps, SendsTheseCommands) {
  const StreamCase& c = GetParam();
  StreamRecord r{};
  base_stream(r, 2);
  c.set(r);
  if (r.codec == 1)
    EXPECT_EQ(streamerCodec_H264Stream(&r, c.op), 0);
  else
    EXPECT_EQ(streamerCodec_MjpegStream(&r, c.op), 0);
  std::vector<Cmd> got = take();
  EXPECT_EQ(got, c.want) << show(got);
}

// In the H.264 create rows p3 and p4 hold the low and high half of one value. With rc 0 that is
// br: 16777216 + 5 is 0x1000005, giving 5 and 256. With rc 1 it is the quality, 7 and 0. The
// roi_zoom_enable of 9 comes out as a plain 1 in p1. Run and stop send no parameters, and for
// H.264 they carry vpp 0 where Motion JPEG keeps 3.
const StreamCase kStreamCases[] = {
    {"bit rate control sends br and p6 1", [](StreamRecord&) {}, 0,
     {{2, 2, 6, 3, 640, 480, 0, 0, {}}, {2, 2, 1, 3, 640, 480, 1, 2, {2, 0, 15, 0xd000, 7, 2, 1, 1, 30}}}},
    {"rc 1 sends the quality and p6 0", [](StreamRecord& r) { r.rc = 1; }, 0,
     {{2, 2, 6, 3, 640, 480, 0, 0, {}}, {2, 2, 1, 3, 640, 480, 1, 2, {2, 0, 15, 7, 0, 2, 0, 1, 30}}}},
    {"a bit rate of 2^24 and above is carried whole", [](StreamRecord& r) { r.br = 16777216 + 5; }, 0,
     {{2, 2, 6, 3, 640, 480, 0, 0, {}}, {2, 2, 1, 3, 640, 480, 1, 2, {2, 0, 15, 5, 256, 2, 1, 1, 30}}}},
    {"stream 1 uses the LVPP and the scale flag", [](StreamRecord& r) { r.stream_index = 0; r.roi.roi_zoom_enable = 9; }, 0,
     {{0, 2, 6, 2, 640, 480, 0, 0, {}}, {0, 2, 1, 2, 640, 480, 1, 2, {2, 1, 15, 0xd000, 7, 2, 1, 1, 30}}}},
    {"stop", [](StreamRecord&) {}, 3, {{2, 2, 5, 0, 640, 480, 0, 0, {}}}},
    {"run", [](StreamRecord&) {}, 4, {{2, 2, 3, 0, 640, 480, 0, 0, {}}}},
    {"stop all", [](StreamRecord&) {}, 9, {{2, 2, 5, 0, 640, 480, 1, 0, {}}}},
    {"run all", [](StreamRecord&) {}, 10, {{2, 2, 3, 0, 640, 480, 1, 0, {}}}},
    {"another operation sends nothing", [](StreamRecord&) {}, 6, {}},
    {"Motion JPEG create", [](StreamRecord& r) { r.codec = 0; r.fps = 5; r.quality = 50; r.br = 0x12345678; }, 0,
     {{2, 4, 6, 3, 640, 480, 0, 0, {}}, {2, 4, 1, 3, 640, 480, 1, 2, {5, 50, 0x5678, 0x1234, 1}}}},
    {"Motion JPEG run", [](StreamRecord& r) { r.codec = 0; }, 4, {{2, 4, 3, 3, 640, 480, 0, 0, {}}}},
    {"Motion JPEG stop", [](StreamRecord& r) { r.codec = 0; }, 3, {{2, 4, 5, 3, 640, 480, 0, 0, {}}}},
};
// GoogleTest names the cases by their position in the table, so a row inserted in the middle
// renumbers those after it. Append rows if a test filter refers to the numbers.
INSTANTIATE_TEST_SUITE_P(Table, StreamOps, ::testing::ValuesIn(kStreamCases));

// Index 4 is the first one past the four stream records. Both codecs must return -1 before
// anything reaches the tap.
TEST_F(OpsTest, RecordIndexAboveThreeSendsNothing) {
  StreamRecord r{};
  base_stream(r, 4);
  EXPECT_EQ(streamerCodec_H264Stream(&r, 0), -1);
  EXPECT_EQ(streamerCodec_MjpegStream(&r, 0), -1);
  EXPECT_TRUE(take().empty());
}

// Operation 2 takes the start of a four-record array, not a single record, and walks it. Each
// enabled record yields one check in its own codec's class, 2 for H.264 and 4 for Motion JPEG,
// even though the H.264 entry point is the one called. The disabled fourth record is skipped.
TEST_F(OpsTest, ReCheckNamesEveryEnabledStreamBySize) {
  StreamRecord r[4]{};
  base_stream(r[0], 0);
  base_stream(r[1], 1);
  base_stream(r[2], 2);
  base_stream(r[3], 3);
  r[1].codec = 0;
  r[1].width = 320;
  r[1].height = 240;
  r[3].en = 0;
  streamerCodec_H264Stream(r, 2);
  std::vector<Cmd> want = {{0, 2, 6, 2, 640, 480, 20, 0, {}}, {1, 4, 6, 3, 320, 240, 20, 0, {}},
                           {2, 2, 6, 3, 640, 480, 20, 0, {}}};
  EXPECT_EQ(take(), want);
}

// E-focus is in force here through tv_efocus 1 together with the efocus_count of 0 that SetUp
// leaves. It replaces the record's 640x480 by 1152x864 in the H.264 commands for stream 1.
TEST_F(OpsTest, EFocusUsesItsSizeForH264AndName21ForTheCheck) {
  g_currset.liveview.tv_efocus = 1;
  StreamRecord r[4]{};
  for (uint32_t i = 0; i < 4; ++i) base_stream(r[i], i);
  streamerCodec_H264Stream(r, 2);
  // Four records are enabled, yet a single check goes out, for stream 1 and under name 21 instead
  // of 20. take() also empties the recording, so each later comparison sees only the commands sent
  // since the previous one.
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 6, 2, 1152, 864, 21, 0, {}}}));
  streamerCodec_H264Stream(&r[0], 0);
  std::vector<Cmd> got = take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Cmd{0, 2, 6, 2, 1152, 864, 0, 0, {}}));
  EXPECT_EQ(got[1].w, 1152);
  EXPECT_EQ(got[1].h, 864);
  streamerCodec_H264Stream(&r[0], 4);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 3, 0, 1152, 864, 0, 0, {}}}));
  // Motion JPEG keeps its own size.
  r[1].codec = 0;
  streamerCodec_MjpegStream(&r[1], 4);
  EXPECT_EQ(take(), (std::vector<Cmd>{{1, 4, 3, 3, 640, 480, 0, 0, {}}}));
  // An expired e-focus budget is no e-focus.
  g_streamer.efocus_count = -1;
  // tv_efocus is still 1 at this point. The negative count alone brings back the record's own
  // 640x480.
  streamerCodec_H264Stream(&r[0], 4);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 3, 0, 640, 480, 0, 0, {}}}));
}

// The dome state travels in the value size field, not in a parameter word: the same create call
// gives 0 before dome_state is set and 1 after. The second argument selects create (0) or the sub
// 2 command (1), which carries neither the size nor the flag.
TEST_F(OpsTest, SysCreateCarriesTheDomeFlag) {
  StreamRecord s1{};
  base_stream(s1, 0);
  streamerCodec_SysCreate(&s1, 0);
  g_currset.dome_state = 1;
  streamerCodec_SysCreate(&s1, 0);
  streamerCodec_SysCreate(&s1, 1);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 1, 1, 2, 640, 480, 0, 0, {}},
                                      {0, 1, 1, 2, 640, 480, 0, 1, {}},
                                      {0, 1, 2, 0, 0, 0, 0, 0, {}}}));
}

// ---- windows -----------------------------------------------------------------------

struct WindowCase {
  // The word placed in roi_move, which decides the kind of window command.
  const char* move;
  std::vector<Cmd> first;  // before the read-back
};

class Windows : public OpsTest, public ::testing::WithParamInterface<WindowCase> {};

// A window call has two halves: it sends the move, then asks the codec where the window ended up
// and stores the answer. The reply is deliberately different from the requested rectangle (x 40
// against 10, width 640 against 300), so a result copied from the request would fail.
TEST_P(Windows, MoveThenReadBack) {
  StreamRecord r{};
  base_stream(r, 2);
  r.roi.roi_x = 10;
  r.roi.roi_y = 20;
  r.roi.roi_width = 300;
  r.roi.roi_height = 200;
  r.roi.roi_zoom = 3;
  std::strncpy(r.roi.roi_move, GetParam().move, sizeof(r.roi.roi_move));
  // The reply words are in the order zoom, x, y, width, height, whereas the rectangle in the move
  // command starts with x and has no zoom.
  uint16_t reply[5] = {3, 40, 50, 640, 360};
  std::memcpy(window_reply, reply, sizeof(reply));
  ASSERT_EQ(streamerCodec_StreamZoom(&r), 0);
  std::vector<Cmd> want = GetParam().first;
  // The read-back is recorded without parameters because on_command stores the command before it
  // writes the reply into it.
  want.push_back({2, 10, 9, 3, 0, 0, 14, 0, {}});
  EXPECT_EQ(take(), want);
  // The answer lands in the global setting at the record's stream_index, here 2. The record passed
  // in is a local copy, so it is the global one that has to be checked.
  const RoiBlock& roi = g_currset.stream[2].roi;
  EXPECT_EQ(roi.roi_zoom, 3);
  EXPECT_EQ(roi.roi_x, 40);
  EXPECT_EQ(roi.roi_y, 50);
  EXPECT_EQ(roi.roi_width, 640);
  EXPECT_EQ(roi.roi_height, 360);
}

// Words that name no movement, such as bogus, fall back to setting the rectangle: class 2, sub 7,
// with x, y, width and height. The movement words use class 10, sub 8, and differ by name. Of
// these only zoomlevel has a parameter, the roi_zoom of 3, and therefore a value size of 2.
const WindowCase kWindowCases[] = {
    {"", {{2, 2, 7, 3, 0, 0, 0, 2, {10, 20, 300, 200}}}},
    {"zoomenable", {{2, 2, 7, 3, 0, 0, 0, 2, {10, 20, 300, 200}}}},
    {"bogus", {{2, 2, 7, 3, 0, 0, 0, 2, {10, 20, 300, 200}}}},
    {"zoomlevel", {{2, 10, 8, 3, 0, 0, 2, 2, {3}}}},
    {"tele", {{2, 10, 8, 3, 0, 0, 1, 0, {}}}},
    {"wide", {{2, 10, 8, 3, 0, 0, 3, 0, {}}}},
    {"up", {{2, 10, 8, 3, 0, 0, 4, 0, {}}}},
    {"downright", {{2, 10, 8, 3, 0, 0, 11, 0, {}}}},
    {"widemax", {{2, 10, 8, 3, 0, 0, 13, 0, {}}}},
};
INSTANTIATE_TEST_SUITE_P(Table, Windows, ::testing::ValuesIn(kWindowCases));

// Stream 1 is refused although base_stream enables it, and stream 2 is refused once en is 0.
// Neither case may send even the read-back.
TEST_F(OpsTest, WindowOfStreamOneOrADisabledStreamIsRefused) {
  StreamRecord r{};
  base_stream(r, 0);
  EXPECT_EQ(streamerCodec_StreamZoom(&r), -1);
  base_stream(r, 1);
  r.en = 0;
  EXPECT_EQ(streamerCodec_StreamZoom(&r), -1);
  EXPECT_TRUE(take().empty());
}

// The twelve characters leave no room for a terminator. They begin with zoomlevel, so a prefix
// match would produce class 10, sub 8. The expected result is the rectangle command of an
// unrecognised word, followed by the read-back.
TEST_F(OpsTest, WindowTextFillingItsArrayIsNoCommand) {
  StreamRecord r{};
  base_stream(r, 1);
  std::memcpy(r.roi.roi_move, "zoomlevelxyz", 12);  // no NUL
  streamerCodec_StreamZoom(&r);
  std::vector<Cmd> got = take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].cls, 2);
  EXPECT_EQ(got[0].sub, 7);
}

// ---- titles ----------------------------------------------------------------------

struct TitleCase {
  // One title row: the record's fields, the text the codec should receive through on_text, and the
  // position command that goes with it.
  const char* what;
  uint32_t index, width, height, enable, location, timer;
  const char* content;
  std::string text;
  Cmd want;
};

class Titles : public OpsTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(Titles, PositionAndText) {
  const TitleCase& c = GetParam();
  StreamRecord r{};
  base_stream(r, c.index);
  r.width = c.width;
  r.height = c.height;
  r.t_enable = c.enable;
  r.t_location = c.location;
  r.t_timer = c.timer;
  // Copies at most the size of the array and adds no terminator. Short texts end at the zero bytes
  // of the cleared record, while the 24-letter row fills the array completely and must come out as
  // its first 20 letters.
  std::memcpy(r.t_content, c.content, std::min(std::strlen(c.content), sizeof(r.t_content)));
  streamerCodec_Title(&r);
  EXPECT_EQ(texts, (std::vector<std::string>{c.text}));
  EXPECT_EQ(take(), (std::vector<Cmd>{c.want}));
}

// The parameters are x, y, a constant 2 in these rows, and the timer, which disappears from the
// list when it is 0. The wider margins belong to stream 1 only: at 1280x720 it gets 64,42, but
// stream 3 at the same size gets 16,24. A disabled title still sends its position, with the timer
// dropped.
const TitleCase kTitleCases[] = {
    {"stream 1 above class 6 at the top", 0, 1280, 720, 1, 0, 1, "Gate", "Gate", {0, 2, 8, 0, 0, 0, 17, 2, {64, 42, 2, 1}}},
    {"stream 1 above class 6 at the bottom", 0, 1920, 1080, 1, 1, 0, "Gate", "Gate",
     {0, 2, 8, 0, 0, 0, 17, 2, {64, 984, 2}}},
    {"stream 1 small", 0, 640, 480, 1, 1, 1, "Gate", "Gate", {0, 2, 8, 0, 0, 0, 17, 2, {16, 422, 2, 1}}},
    {"stream 3 large", 2, 1280, 720, 1, 0, 0, "Yard", "Yard", {2, 2, 8, 0, 0, 0, 17, 2, {16, 24, 2}}},
    {"off empties the text and the timer", 1, 640, 480, 0, 0, 1, "Gate", "", {1, 2, 8, 0, 0, 0, 17, 2, {16, 24, 2}}},
    {"a text filling its array", 0, 640, 480, 1, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRST",
     {0, 2, 8, 0, 0, 0, 17, 2, {16, 24, 2}}},
};
INSTANTIATE_TEST_SUITE_P(Table, Titles, ::testing::ValuesIn(kTitleCases));

// E-focus overrides the record's text, position and timer alike: t_timer is 1 but no fourth word
// is sent. The y of 780 lies outside the record's 640x480 and fits the 1152x864 e-focus picture.
TEST_F(OpsTest, EFocusTitleIsEasyFocus) {
  g_currset.liveview.tv_efocus = 1;
  StreamRecord r{};
  base_stream(r, 0);
  r.t_enable = 1;
  r.t_timer = 1;
  std::memcpy(r.t_content, "Gate", 4);
  streamerCodec_Title(&r);
  EXPECT_EQ(texts, (std::vector<std::string>{"Easy Focus"}));
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 8, 0, 0, 0, 17, 2, {120, 780, 2}}}));
}

// ---- TV output ---------------------------------------------------------------------

struct TvCase {
  const char* what;
  // seq is a bit mask and matters for source 5, the sequence. mode selects the standard, which
  // appears as the second parameter: 0 gives 5 and 1 gives 6.
  uint32_t source, seq, mode;
  std::vector<uint32_t> enabled;  // en of streams 1-4
  int op;
  std::vector<Cmd> want;
  int result;
};

class Tv : public OpsTest, public ::testing::WithParamInterface<TvCase> {};

TEST_P(Tv, Layout) {
  const TvCase& c = GetParam();
  // A row may list fewer than four streams. The rest stay disabled because SetUp clears g_currset
  // before each test.
  for (size_t i = 0; i < c.enabled.size(); ++i) g_currset.stream[i].en = c.enabled[i];
  LiveViewSetting lv{};
  lv.tv_source = c.source;
  lv.tv_seq_source = c.seq;
  lv.tv_mode = c.mode;
  EXPECT_EQ(streamerCodec_TvOutput(&lv, c.op), c.result);
  EXPECT_EQ(take(), c.want);
}

// The first parameter is the layout. The sequence falls back to 4 when no bit is set or when the
// chosen streams are disabled, while an unknown source such as 9 falls back to 0. An unknown
// standard is an error instead: -1 and no command.
const TvCase kTvCases[] = {
    {"source 2 NTSC", 2, 0, 0, {1, 1, 1, 1}, 0, {{0, 7, 1, 0, 0, 0, 0, 2, {2, 5}}}, 0},
    {"source 0 PAL", 0, 0, 1, {1, 1, 1, 1}, 0, {{0, 7, 1, 0, 0, 0, 0, 2, {0, 6}}}, 0},
    {"sequence takes the first enabled position", 5, (1u << 2) | (1u << 3), 0, {1, 0, 1, 1}, 0,
     {{0, 7, 1, 0, 0, 0, 0, 2, {2, 5}}}, 0},
    {"sequence without a bit gives layout 4", 5, 0, 0, {1, 1, 1, 1}, 0, {{0, 7, 1, 0, 0, 0, 0, 2, {4, 5}}}, 0},
    {"sequence of disabled streams gives layout 4", 5, 1u << 2, 0, {1, 0, 0, 0}, 0,
     {{0, 7, 1, 0, 0, 0, 0, 2, {4, 5}}}, 0},
    {"another source gives 0", 9, 0, 0, {1}, 0, {{0, 7, 1, 0, 0, 0, 0, 2, {0, 5}}}, 0},
    {"another standard sends nothing", 0, 0, 2, {1}, 0, {}, -1},
    {"run", 0, 0, 0, {1}, 4, {{0, 7, 3, 0, 0, 0, 0, 0, {}}}, 0},
    {"stop", 0, 0, 0, {1}, 3, {{0, 7, 5, 0, 0, 0, 0, 0, {}}}, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, Tv, ::testing::ValuesIn(kTvCases));

// Layout 5 replaces the one tv_source asks for, which would be 2 without e-focus.
TEST_F(OpsTest, EFocusTvLayoutIsFive) {
  g_currset.liveview.tv_efocus = 1;
  LiveViewSetting lv{};
  lv.tv_source = 2;
  streamerCodec_TvOutput(&lv, 0);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 7, 1, 0, 0, 0, 0, 2, {5, 5}}}));
}

// ---- audio -------------------------------------------------------------------------

struct AudioCase {
  // Here en, codec and sr are raw setting values, and want shows what they are translated to.
  const char* what;
  uint32_t en, codec, sr;
  int op;
  std::vector<Cmd> want;
  int result;
};

class Audio : public OpsTest, public ::testing::WithParamInterface<AudioCase> {};

// The gains and the two-way flag are fixed at 3, 4 and 1, three distinct values that make swapped
// parameter words visible.
TEST_P(Audio, Commands) {
  const AudioCase& c = GetParam();
  AudioSetting a{};
  a.en = c.en;
  a.codec = c.codec;
  a.sr = c.sr;
  a.in_gain_step = 3;
  a.out_gain_step = 4;
  a.twoway_en = 1;
  EXPECT_EQ(streamerCodec_Audio(&a, c.op), c.result);
  EXPECT_EQ(take(), c.want);
}

// The words are codec, sample rate in Hz, mute, input gain, output gain and two-way. Codec
// settings 5, 6, 7 and 8 become 5, 4, 7 and 1; sr 0 becomes 8000 and sr 8 becomes 48000, which
// fits the word only as an unsigned value. Mute is the inverse of en: 0 gives 1, while 1 and 7
// both give 0.
const AudioCase kAudioCases[] = {
    {"create mu-law", 1, 5, 0, 0, {{0, 3, 1, 0, 0, 0, 1, 2, {5, 8000, 0, 3, 4, 1}}}, 0},
    {"run a-law muted", 0, 6, 0, 4, {{0, 3, 3, 0, 0, 0, 1, 2, {4, 8000, 1, 3, 4, 1}}}, 0},
    {"set AAC 48 kHz", 1, 8, 8, 8, {{0, 3, 8, 0, 0, 0, 1, 2, {1, 48000, 0, 3, 4, 1}}}, 0},
    {"an odd en is no mute", 7, 7, 0, 0, {{0, 3, 1, 0, 0, 0, 1, 2, {7, 8000, 0, 3, 4, 1}}}, 0},
    {"sr 4 sends nothing", 1, 5, 4, 0, {}, -1},
    {"stop", 1, 5, 0, 3, {{0, 3, 5, 0, 0, 0, 0, 0, {}}}, 0},
    {"stop alert", 1, 5, 0, 6, {{0, 3, 11, 0, 0, 0, 0, 0, {}}}, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, Audio, ::testing::ValuesIn(kAudioCases));

// Clip numbers count from 1, so number 2 refers to clip[1] with format 4 and is played, and number
// 3 refers to clip[2] with format 9 and is refused. Numbers outside the table must give -1 as
// well. The alert is kept inside the library between calls, which is why SetUp resets it.
TEST_F(OpsTest, AlertPlaysOnlyAKnownClipOfAPlayableFormat) {
  AudioSetting a{};
  a.codec = 5;
  g_currset.eventaction.clip[1].sample_format = 4;
  g_currset.eventaction.clip[2].sample_format = 9;
  streamerCodec_SetAlert(2, 1);
  EXPECT_EQ(streamerCodec_Audio(&a, 5), 0);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 3, 10, 0, 0, 0, 1, 2, {2, 1}}}));
  streamerCodec_SetAlert(3, 1);
  EXPECT_EQ(streamerCodec_Audio(&a, 5), -1);
  for (int n : {0, 4, 200}) {
    streamerCodec_SetAlert(n, 1);
    EXPECT_EQ(streamerCodec_Audio(&a, 5), -1) << n;
  }
  EXPECT_TRUE(take().empty());
}

// ---- event capture -------------------------------------------------------------------

EventCaptureBlock capture_block(uint32_t quality, uint32_t size, const char* base, uint32_t suffix) {
  EventCaptureBlock b{};
  b.jpg_pre_timeout = 2;
  b.jpg_pre_fps = 3;
  b.jpg_quality = quality;
  b.jpg_size = size;
  std::strncpy(b.jpg_base_name, base, sizeof(b.jpg_base_name));
  b.jpg_suffix_name = suffix;
  return b;
}

TEST_F(OpsTest, CaptureCreateKeepsTheSettingsIndices) {
  EventCaptureBlock b = capture_block(2, 4, "gate", 1);
  // The block is laid over the ftp settings starting at jpg_pre_timeout, so the fields there must
  // keep the same order and size as EventCaptureBlock.
  std::memcpy(&g_currset.ftp.jpg_pre_timeout, &b, sizeof(b));
  const GlobalSetting before = g_currset;
  // Quality index 2 is sent as 60 and size index 4 as 1152x864. Writing those values back into the
  // setting would make the second round read 60 as an index and log an invalid quality. Two
  // identical rounds plus the comparison with the snapshot rule that out.
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStderr();
    streamerCodec_EventJpeg(&g_currset.ftp.jpg_pre_timeout, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Invalid JPEG quality"), std::string::npos) << log;
    EXPECT_EQ(take(), (std::vector<Cmd>{{0, 5, 6, 0, 1152, 864, 0, 0, {}},
                                        {0, 5, 1, 0, 1152, 864, 26, 2, {2, 60, 3}},
                                        {0, 11, 1, 0, 0, 0, 0, 2, {2, 1, 1}}}));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"gate", "gate"}));
  EXPECT_EQ(std::memcmp(&before, &g_currset, sizeof(before)), 0);
}

// Bad indices are logged but do not stop the create: all three commands still go out. Size 10 is
// sent as 0x0, quality 60 as 60, and suffix 0 leaves the third path parameter at zero. The
// caller's block must stay unchanged.
TEST_F(OpsTest, CaptureCreateFallBacks) {
  EventCaptureBlock b = capture_block(60, 10, "", 0);
  testing::internal::CaptureStderr();
  streamerCodec_EventJpeg(&b, 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Invalid JPEG size \n"), std::string::npos);
  EXPECT_NE(log.find("Invalid JPEG quality(60) \n"), std::string::npos);
  EXPECT_NE(log.find("Invalid JPEG suffix \n"), std::string::npos);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 5, 6, 0, 0, 0, 0, 0, {}},
                                      {0, 5, 1, 0, 0, 0, 26, 2, {2, 60, 3}},
                                      {0, 11, 1, 0, 0, 0, 0, 2, {2, 1}}}));
  EXPECT_EQ(texts, (std::vector<std::string>{"EventCapture_"}));
  EXPECT_EQ(b.jpg_quality, 60u);
}

TEST_F(OpsTest, CaptureRequests) {
  g_currset.ftp.jpg_pre_timeout = 2;
  g_currset.ftp.jpg_pre_fps = 3;
  g_currset.ftp.jpg_pst_timeout = 1;
  g_currset.ftp.jpg_pst_fps = 2;
  // The first member is the event kind: 1 takes the pre-event timeout and rate (2 and 3), 3 takes
  // the post-event ones (1 and 2), and 2 is rejected. The next two members reach the codec in
  // reverse order, so 7, 9 is sent as 9, 7.
  EventCaptureRequest pre{1, 7, 9, {}}, post{3, 8, 10, {}}, bad{2, 0, 0, {}};
  streamerCodec_EventJpeg(&pre, 7);
  streamerCodec_EventJpeg(&post, 7);
  testing::internal::CaptureStderr();
  EXPECT_EQ(streamerCodec_EventJpeg(&bad, 7), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Record Err, invalid event:2\n"), std::string::npos);
  EventCaptureBlock b{};
  streamerCodec_EventJpeg(&b, 1);
  streamerCodec_EventJpeg(&b, 3);
  streamerCodec_EventJpeg(&b, 4);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 5, 4, 0, 0, 0, 26, 2, {1, 2, 3, 9, 7}},
                                      {0, 5, 4, 0, 0, 0, 26, 2, {3, 1, 2, 10, 8}},
                                      {0, 11, 2, 0, 0, 0, 0, 2, {2, 1}},
                                      {0, 5, 5, 0, 0, 0, 0, 0, {}},
                                      {0, 5, 3, 0, 0, 0, 0, 0, {}}}));
}

// ---- key frames, zoom label, dome OSD -------------------------------------------------

TEST_F(OpsTest, KeyFrameChannels) {
  // The refused channels are tried before the recording is read, so the single comparison below
  // also proves that 1, 5 and -1 sent nothing.
  for (int ch : {0, 2, 3, 4}) EXPECT_EQ(streamerCodec_KeyFrame(ch), 0);
  for (int ch : {1, 5, -1}) EXPECT_EQ(streamerCodec_KeyFrame(ch), -1);
  std::vector<Cmd> want;
  for (int ch : {0, 2, 3, 4}) want.push_back({ch, 2, 8, 2, 0, 0, 24, 2, {}});
  EXPECT_EQ(take(), want);
}

// The last word, 1, is not an argument of the call. It comes from t_location of stream 1 in the
// global setting.
TEST_F(OpsTest, ZoomLabelTakesStreamOnesLocation) {
  g_currset.stream[0].t_location = 1;
  streamerCodec_ZoomLabel(100, 200, 12);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 8, 0, 0, 0, 18, 2, {100, 200, 12, 1}}}));
}

// Stream 1's size and the line count go in; the expected result, the position of the first entry
// (x1, y1), the shared x and separate y of the other four, and the font come out.
struct OsdCase {
  uint32_t width, height, lines;
  int result;
  uint32_t x1, y1, xl;
  uint32_t yl[4];
  int font;
};

class DomeOsd : public OpsTest, public ::testing::WithParamInterface<OsdCase> {};

// The block is both input and output: line_count is read and the coordinates are filled in. The
// codec must receive exactly the block the caller gets back, then a command with the font. A
// refusal reaches neither tap.
TEST_P(DomeOsd, Layout) {
  const OsdCase& c = GetParam();
  g_currset.stream[0].width = c.width;
  g_currset.stream[0].height = c.height;
  BurnInBlock b{};
  b.line_count = c.lines;
  EXPECT_EQ(streamerCodec_GetDomeOsdLayout(&b), c.result);
  if (c.result < 0) {
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(blocks.empty());
    return;
  }
  EXPECT_EQ(b.x[0], c.x1);
  EXPECT_EQ(b.y[0], c.y1);
  // All four remaining positions are checked whatever line_count is, so the row with 2 lines still
  // expects four y values.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.x[i + 1], c.xl);
    EXPECT_EQ(b.y[i + 1], c.yl[i]);
  }
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(std::memcmp(&blocks[0], &b, sizeof(b)), 0);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 8, 0, 0, 0, 19, 2, {c.font}}}));
}

const OsdCase kOsdCases[] = {
    {320, 240, 5, 0, 112, 208, 16, {16, 48, 80, 112}, 2},
    {352, 288, 3, 0, 128, 256, 32, {16, 48, 80, 112}, 2},
    {640, 480, 5, 0, 400, 416, 80, {32, 64, 96, 128}, 2},
    {720, 576, 2, 0, 464, 512, 80, {32, 64, 96, 128}, 2},
    {1280, 960, 4, 0, 768, 864, 96, {64, 128, 192, 256}, 3},
    {1152, 864, 4, -1, 0, 0, 0, {}, 0},    // class 9
    {1920, 1080, 4, -1, 0, 0, 0, {}, 0},   // class 12
    {640, 480, 6, -1, 0, 0, 0, {}, 0},     // too many lines
    {640, 480, 0, -1, 0, 0, 0, {}, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, DomeOsd, ::testing::ValuesIn(kOsdCases));

// ---- motion regions ---------------------------------------------------------------------

TEST_F(OpsTest, RegionAddConvertsItsRectangleAndClampsItsWords) {
  g_currset.stream[0].width = 640;
  g_currset.stream[0].height = 480;
  g_currset.stream[2].width = 640;
  g_currset.stream[2].height = 480;
  g_streamer.model.sensor_type = 4;  // page coordinates are stream pixels
  VmdSetting v{};
  v.md_enable = 1;
  VmdRegion& r = v.region[1];
  r.md_rgn_id = 0x21;
  r.md_rgn_enable = 1;
  r.md_rgn_left = 32;
  r.md_rgn_top = 48;
  r.md_rgn_right = 160;
  r.md_rgn_bottom = 112;
  r.md_rgn_thre = 2;
  r.md_rgn_sen = 130;
  EXPECT_EQ(streamerCodec_MotionRegion(&v, 0 | (1u << 8) | (0x21u << 16), 1), 0);
  // Right and bottom become a width and height: 160 - 32 is 128 and 112 - 48 is 64. The threshold
  // 2 is raised to 5. Sensitivity is sent as 100 minus the setting, so 130 is held at 0 and drops
  // off the list, while the 30 further down gives 70. The detection command, action 4, follows the
  // add.
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 8, 0, 128, 64, 15, 2, {1, 1, 0x21, 32, 48, 128, 64, 5}},
                                      {0, 2, 8, 0, 0, 0, 15, 2, {4, 1}}}));
  // The converted rectangle is also stored in the global setting, under the same stream and entry.
  const VmdRegion& out = g_currset.vmd[0].region[1];
  EXPECT_EQ(out.md_rgn_stream_left, 32);
  EXPECT_EQ(out.md_rgn_stream_bottom, 112);
  // The bare sensor's pages use the 1920x1080 frame.
  g_streamer.model.sensor_type = 1;
  r.md_rgn_left = 960;
  r.md_rgn_top = 540;
  r.md_rgn_right = 1920;
  r.md_rgn_bottom = 1080;
  r.md_rgn_thre = 9;
  r.md_rgn_sen = 30;
  streamerCodec_MotionRegion(&v, 0 | (1u << 8) | (0x21u << 16), 1);
  // Scaling from 1920x1080 to 640x480 turns 960,540 into 320,240 and 1920,1080 into 640,480, hence
  // a width of 320 and a height of 240.
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 8, 0, 320, 240, 15, 2, {1, 1, 0x21, 320, 240, 320, 240, 9, 70}},
                                      {0, 2, 8, 0, 0, 0, 15, 2, {4, 1}}}));
}

TEST_F(OpsTest, RegionRefusals) {
  g_currset.stream[0].width = 100;  // no resolution type
  g_currset.stream[0].height = 100;
  VmdSetting v{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(streamerCodec_MotionRegion(&v, 0 | (1u << 8), 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Not support video resolution type Width[100]XHeight[100]"),
            std::string::npos);
  g_streamer.model.sensor_type = 7;
  g_currset.stream[0].width = 640;
  g_currset.stream[0].height = 480;
  testing::internal::CaptureStderr();
  EXPECT_EQ(streamerCodec_MotionRegion(&v, 0 | (1u << 8), 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown sensor type[sensor:7]"), std::string::npos);
  // Streams 2-4 while stream 3 is 1280x720.
  g_currset.stream[2].width = 1280;
  g_currset.stream[2].height = 720;
  EXPECT_EQ(streamerCodec_MotionRegion(nullptr, 1 | (2u << 8) | (5u << 16), -1), -1);
  // Stream index above 3, entry out of range.
  EXPECT_EQ(streamerCodec_MotionRegion(&v, 4 | (1u << 8), 0), -1);
  // Restores a known sensor type so that the next refusal comes from entry 4, not from the sensor
  // check.
  g_streamer.model.sensor_type = 1;
  EXPECT_EQ(streamerCodec_MotionRegion(&v, 0 | (1u << 8), 4), -1);
  EXPECT_TRUE(take().empty());
  // Delete, enable, detection, an unknown operation.
  v.region[0].md_rgn_enable = 1;
  v.md_enable = 1;
  // Delete needs only the stream and region id from the packed word, so it accepts a null setting
  // and entry -1. Enable reads its flag from the entry, and detection reads md_enable.
  streamerCodec_MotionRegion(nullptr, 0 | (2u << 8) | (0x33u << 16), -1);
  streamerCodec_MotionRegion(&v, 0 | (4u << 8) | (0x33u << 16), 0);
  streamerCodec_MotionRegion(&v, 0 | (5u << 8), -1);
  testing::internal::CaptureStderr();
  // An unknown action is logged and returns 0, unlike the refusals above. The list below confirms
  // that it sends nothing.
  EXPECT_EQ(streamerCodec_MotionRegion(&v, 0 | (9u << 8), -1), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown Action Type is comming : 9"), std::string::npos);
  EXPECT_EQ(take(), (std::vector<Cmd>{{0, 2, 8, 0, 0, 0, 15, 2, {2, 0, 0x33}},
                                      {0, 2, 8, 0, 0, 0, 15, 2, {3, 1, 0x33}},
                                      {0, 2, 8, 0, 0, 0, 15, 2, {4, 1}}}));
}

// The full restart tells the live server the daemon's main installed: it
// re-reads the setting and refuses new viewers from before the first codec
// command until the encoders run again.
TEST_F(OpsTest, RestartTellsTheInstalledLiveServerAroundTheEncoders) {
  // The hooks are lambdas without captures, so what they touch has to be static. Statics outlive
  // one run of the test, so they are reset before use.
  static const std::vector<Cmd>* sent_so_far;
  static GlobalSetting* given;
  static std::vector<std::pair<int, size_t>> restarts;  // flag, commands sent before it
  sent_so_far = &sent;
  given = nullptr;
  restarts.clear();
  g_currset.stream[0].en = 1;
  streamerCodec_SetLiveServer({[](GlobalSetting* s) { given = s; },
                               [](int v) { restarts.emplace_back(v, sent_so_far->size()); }});
  testing::internal::CaptureStderr();
  streamerCodec_Restart(CODEC_OP_SET);
  testing::internal::GetCapturedStderr();
  // Removes the hooks before the first assertion that can leave the test early. Otherwise a later
  // restart could follow sent_so_far into a fixture that no longer exists.
  streamerCodec_SetLiveServer({});
  EXPECT_EQ(given, &g_currset);
  ASSERT_EQ(restarts.size(), 2u);
  // Flag 1 arrives with no command sent yet, and flag 0 arrives after some have gone out.
  EXPECT_EQ(restarts[0], std::make_pair(1, size_t(0)));
  EXPECT_EQ(restarts[1].first, 0);
  EXPECT_GT(restarts[1].second, 0u);
  // Without a live server the restart sends the same commands.
  std::vector<Cmd> with_server = take();
  streamerCodec_Restart(CODEC_OP_SET);
  EXPECT_EQ(take(), with_server);
}

}  // namespace
