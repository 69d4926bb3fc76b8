// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Bandwidth-limit rate adaptation: rate traces on the injectable clock
// against the levels and the encoder commands they must give, recorded by a
// command sink in place of the codec command layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extapi.h"
#include "global_setting.h"
#include "kandor.h"
#include "rate_tap.h"
#include "rtsp_internal.h"
#include "rtsp_rate.h"
#include "state_reset.h"
#include "streamer.h"

namespace {

// One command as the sink saw it, reduced to the fields that the checks read. The value is kept
// raw, so its meaning depends on the name and size beside it.
struct Sent {
  uint16_t channel;
  uint8_t cls, sub;
  uint16_t name;
  uint8_t size;
  uint32_t value;
};
// Shared by the sink and the tests. SetUp empties it, and the trace test empties it again before
// each sample so that a command is charged to the sample that caused it.
std::vector<Sent> g_sent;

// Stands in for the command layer and answers nothing. Four parameter bytes are joined low byte
// first whatever the size says, so a two-byte frame rate arrives with two unrelated bytes on top;
// steps_of masks those away.
void record(ExtApiCommand*, uint16_t channel, uint8_t cls, uint8_t sub, uint8_t, uint16_t, uint16_t, uint16_t name,
            uint8_t size, const void* params) {
  const uint8_t* p = static_cast<const uint8_t*>(params);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  g_sent.push_back({channel, cls, sub, name, size, v});
}

// One encoder step as the table writes it: 'B' bit rate, 'F' frame rate,
// 'Q' quantiser, with the stream index and the value.
struct Step {
  char kind;
  int stream;
  uint32_t value;
  bool operator==(const Step& o) const { return kind == o.kind && stream == o.stream && value == o.value; }
};
// Both sides of a comparison go through this text, so a mismatch prints as readable steps such as
// "B0=3750000 F1=5 ". An empty list gives an empty string, which is what a sample without an
// action must produce.
std::string text(const std::vector<Step>& v) {
  std::string t;
  for (const Step& s : v) t += std::string(1, s.kind) + std::to_string(s.stream) + "=" + std::to_string(s.value) + " ";
  return t;
}

// The steps of the recorded commands; every set is followed by its commit.
std::vector<Step> steps_of(const std::vector<Sent>& sent) {
  std::vector<Step> out;
  // The count check does not stop the function, so the loop below tests i + 1 and leaves an
  // unpaired last command out instead of reading past the end.
  EXPECT_EQ(sent.size() % 2, 0u);
  for (size_t i = 0; i + 1 < sent.size(); i += 2) {
    const Sent& set = sent[i];
    const Sent& commit = sent[i + 1];
    EXPECT_EQ(set.sub, EXTAPI_SUB_SET);
    EXPECT_EQ(commit.sub, EXTAPI_SUB_SET);
    EXPECT_EQ(commit.name, RTSP_RATE_PNAME_COMMIT);
    EXPECT_EQ(commit.size, 0);
    EXPECT_EQ(commit.cls, set.cls);
    EXPECT_EQ(commit.channel, set.channel);
    // A name that is none of the three stays '?' and lands in the text, where it cannot match a
    // table row.
    char kind = '?';
    if (set.name == RTSP_RATE_PNAME_FRAMERATE) {
      kind = 'F';
      EXPECT_EQ(set.size, 2);
      // The second stream's frame rate goes to the Motion JPEG class.
      EXPECT_EQ(set.cls, set.channel == 1 ? EXTAPI_CLASS_MJPEG : EXTAPI_CLASS_VID);
    } else {
      kind = set.name == RTSP_RATE_PNAME_BITRATE ? 'B' : set.name == RTSP_RATE_PNAME_QUANT ? 'Q' : '?';
      EXPECT_EQ(set.size, 4);
      EXPECT_EQ(set.cls, EXTAPI_CLASS_VID);
    }
    // A two-byte value keeps its low 16 bits: 0xABCD001E with size 2 becomes 30. Bit rates and
    // quantisers use all 32.
    out.push_back({kind, set.channel, set.size == 2 ? (set.value & 0xffff) : set.value});
  }
  return out;
}

// What one evaluation must give: the level is the return value of RTSPRate_Sample, the penalty is
// read from the state right after it. An empty step list means that the evaluation changed the
// penalty or level but sent nothing.
struct Action {
  int sample;  // 1-based
  int level;
  uint32_t penalty;
  // The reductions can be checked by hand. Level 1 takes off a sixteenth (4000000 to 3750000).
  // Level 2 takes off an eighth, with the eighth cut to an integer: 2871094 - 358886 = 2512208. At
  // level 0 a raise adds 204800: 1061721 becomes 1266521.
  std::vector<Step> steps;
};
struct Trace {
  const char* name;
  uint32_t limit;
  // Example: 39063 bytes in each sample give 30 * 39063 * 8192 / 1000 / 6000, about 1600, against
  // a limit of 1000. The ring needs 30 samples to fill, so the rate climbs at the start and falls
  // gradually after a segment change.
  std::vector<std::pair<int, int>> segments;  // samples, bytes per sample
  std::vector<Action> actions;  // every action of the trace, in order
};

// Stream 1 H.264 4 Mbit/s 30 fps, stream 2 Motion JPEG 3 Mbit/s 15 fps,
// stream 3 1 Mbit/s 30 fps, stream 4 disabled with a fixed quality of 40.
void configure_streams() {
  struct S {
    uint32_t en, fps, br, rc, quality;
  };
  const S s[4] = {{1, 30, 4000000, 0, 50}, {1, 15, 3000000, 0, 50}, {1, 30, 1000000, 0, 50}, {0, 10, 500000, 1, 40}};
  for (int i = 0; i < 4; ++i) {
    // Records and expected steps count streams from 0, so 'B', 0 in a trace is stream 1 of the
    // comment above.
    StreamRecord& r = g_currset.stream[i];
    r.stream_index = uint32_t(i);
    r.en = s[i].en;
    r.fps = s[i].fps;
    r.br = s[i].br;
    // Stream index 3 is the one with rc set. When the configuration is restored it gets 'Q' with
    // its quality of 40, where the others get a bit rate and a frame rate.
    r.rc = s[i].rc;
    r.quality = s[i].quality;
  }
}

// Bytes of one 200-ms sample for a rate over the full 6-second ring:
// rate = 30 * bytes * 8192 / 1000 / 6000.
const Trace kTraces[] = {
    {"rise to level 5 and fall one step per action", 1000, {{60, 39063}, {60, 0}}, {
      {20, 1, 12, {{'B', 0, 3750000}, {'B', 1, 2812500}, {'B', 2, 937500}}},
      {25, 2, 62, {{'B', 0, 3281250}, {'B', 1, 2460938}, {'B', 2, 820313}}},
      {30, 2, 152, {{'B', 0, 2871094}, {'B', 1, 2153321}, {'B', 2, 717774}}},
      {35, 3, 302, {{'F', 0, 30}, {'F', 1, 5}, {'F', 2, 5}}},
      {40, 3, 452, {}},
      {45, 4, 602, {{'B', 0, 1000000}, {'B', 1, 2000000}, {'B', 2, 100000}, {'B', 3, 100000}, {'F', 0, 5}, {'F', 1, 5}, {'F', 2, 5}}},
      {50, 4, 752, {}},
      {55, 4, 902, {}},
      {60, 5, 1052, {{'B', 0, 1000000}, {'B', 1, 2000000}, {'B', 2, 100000}, {'B', 3, 100000}, {'F', 0, 1}, {'F', 1, 1}, {'F', 2, 1}}},
      {65, 5, 1122, {}},
      {70, 5, 1172, {}},
      {75, 4, 974, {{'B', 0, 1000000}, {'B', 1, 2000000}, {'B', 2, 100000}, {'B', 3, 100000}, {'F', 0, 5}, {'F', 1, 5}, {'F', 2, 5}}},
      {80, 4, 874, {}},
      {85, 4, 774, {}},
      {90, 4, 674, {}},
      {95, 4, 574, {}},
      {100, 3, 484, {{'F', 0, 30}, {'F', 1, 5}, {'F', 2, 5}}},
      {105, 3, 434, {}},
      {110, 3, 384, {}},
      {115, 3, 334, {}},
      {120, 3, 284, {}},
    }},
    {"calm traffic raises the bit rates and restores the configuration", 1000, {{30, 39063}, {200, 2441}}, {
      {20, 1, 12, {{'B', 0, 3750000}, {'B', 1, 2812500}, {'B', 2, 937500}}},
      {25, 2, 62, {{'B', 0, 3281250}, {'B', 1, 2460938}, {'B', 2, 820313}}},
      {30, 2, 152, {{'B', 0, 2871094}, {'B', 1, 2153321}, {'B', 2, 717774}}},
      {35, 3, 222, {{'F', 0, 30}, {'F', 1, 5}, {'F', 2, 5}}},
      {40, 3, 272, {}},
      {45, 3, 234, {}},
      {50, 2, 189, {{'B', 0, 2512208}, {'B', 1, 1884156}, {'B', 2, 628053}, {'F', 1, 15}, {'F', 2, 30}, {'F', 3, 10}}},
      {55, 2, 164, {{'B', 0, 2198182}, {'B', 2, 549547}}},
      {60, 2, 139, {{'B', 0, 1923410}, {'B', 2, 480854}}},
      {65, 2, 114, {{'B', 0, 1682984}, {'B', 2, 420748}}},
      {70, 2, 89, {{'B', 0, 1472611}, {'B', 2, 368155}}},
      {75, 2, 64, {{'B', 0, 1288535}, {'B', 2, 322136}}},
      {80, 1, 43, {{'B', 0, 1208002}, {'B', 2, 302003}}},
      {85, 1, 28, {{'B', 0, 1132502}, {'B', 2, 283128}}},
      {90, 1, 13, {{'B', 0, 1061721}, {'B', 2, 265433}}},
      {95, 0, 2, {{'B', 0, 1266521}, {'B', 1, 2088956}, {'B', 2, 470233}}},
      {100, 0, 0, {{'B', 0, 1471321}, {'B', 1, 2293756}, {'B', 2, 675033}}},
      {105, 0, 0, {{'B', 0, 1676121}, {'B', 1, 2498556}, {'B', 2, 879833}}},
      {110, 0, 0, {{'B', 0, 1880921}, {'B', 1, 2703356}, {'B', 2, 1084633}}},
      {115, 0, 0, {{'B', 0, 2085721}, {'B', 1, 2908156}}},
      {120, 0, 0, {{'B', 0, 2290521}, {'B', 1, 3112956}}},
      {125, 0, 0, {{'B', 0, 2495321}}},
      {130, 0, 0, {{'B', 0, 2700121}}},
      {135, 0, 0, {{'B', 0, 2904921}}},
      {140, 0, 0, {{'B', 0, 3109721}}},
      {145, 0, 0, {{'B', 0, 3314521}}},
      {150, 0, 0, {{'B', 0, 3519321}, {'B', 0, 4000000}, {'F', 0, 30}, {'B', 1, 3000000}, {'F', 1, 15}, {'B', 2, 1000000}, {'F', 2, 30}, {'Q', 3, 40}, {'Q', 3, 40}}},
      {155, 0, 0, {{'B', 0, 4204800}, {'B', 1, 3204800}, {'B', 2, 1204800}}},
      {160, 0, 0, {}},
      {165, 0, 0, {}},
      {170, 0, 0, {}},
      {175, 0, 0, {}},
      {180, 0, 0, {}},
      {185, 0, 0, {}},
      {190, 0, 0, {}},
      {195, 0, 0, {}},
      {200, 0, 0, {}},
      {205, 0, 0, {}},
      {210, 0, 0, {{'B', 0, 4000000}, {'F', 0, 30}, {'B', 1, 3000000}, {'F', 1, 15}, {'B', 2, 1000000}, {'F', 2, 30}, {'Q', 3, 40}, {'Q', 3, 40}}},
      {215, 0, 0, {{'B', 0, 4204800}, {'B', 1, 3204800}, {'B', 2, 1204800}}},
      {220, 0, 0, {}},
      {225, 0, 0, {}},
      {230, 0, 0, {}},
    }},
    {"far above the limit: level 6", 100, {{80, 100000}}, {
      {20, 3, 250, {{'F', 0, 30}, {'F', 1, 5}, {'F', 2, 5}}},
      {25, 4, 500, {{'B', 0, 1000000}, {'B', 1, 2000000}, {'B', 2, 100000}, {'B', 3, 100000}, {'F', 0, 5}, {'F', 1, 5}, {'F', 2, 5}}},
      {30, 4, 750, {}},
      {35, 5, 1000, {{'B', 0, 1000000}, {'B', 1, 2000000}, {'B', 2, 100000}, {'B', 3, 100000}, {'F', 0, 1}, {'F', 1, 1}, {'F', 2, 1}}},
      {40, 5, 1250, {}},
      {45, 5, 1500, {}},
      {50, 5, 1750, {}},
      {55, 6, 2000, {{'B', 0, 875000}, {'B', 1, 1750000}, {'B', 2, 204800}}},
      {60, 6, 2250, {{'B', 0, 765625}, {'B', 1, 1531250}, {'B', 2, 204800}}},
      {65, 6, 2500, {{'B', 0, 669922}, {'B', 1, 1339844}, {'B', 2, 204800}}},
      {70, 6, 2750, {{'B', 0, 586182}, {'B', 1, 1172364}, {'B', 2, 204800}}},
      {75, 6, 3000, {{'B', 0, 512910}, {'B', 1, 1025819}, {'B', 2, 204800}}},
      {80, 6, 3000, {{'B', 0, 448797}, {'B', 1, 897592}, {'B', 2, 204800}}},
    }},
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of Trace.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Trace& t, std::ostream* os) { *os << t.name; }

// Serves both the traces and the plain TEST_F cases below. GetParam is not allowed in the latter,
// so set-up and tear-down must not read the parameter.
class RateAdaptation : public ::testing::TestWithParam<Trace> {
 protected:
  void SetUp() override {
    // The order matters: the settings are zeroed and filled before the rate code is pointed at
    // them and initialised, and the list is emptied last so that nothing from the set-up counts as
    // a command of the test.
    std::memset(&g_currset, 0, sizeof(g_currset));
    configure_streams();
    RTSPServerPortingSetSetting(&g_currset);
    stateReset_RateAdaptation();
    rtsp_rate_init();
    rateTap_Set(record);
    g_sent.clear();
    // A fixed start in microseconds. Time moves just where a test moves it, which makes the sample
    // borders exact.
    now_ = int64_t(1700000000) * 1000000;
    host_clock_override(now_);
  }
  void TearDown() override {
    // The tap, the clock and the settings pointer are process-wide, so they are put back here to
    // keep this fixture out of later tests in the same binary.
    rateTap_Set(nullptr);
    host_clock_override(0);
    g_currset.network.net_limit = 0;
    RTSPServerPortingSetSetting(nullptr);
  }
  // The next sample: 200 ms later, with its bytes.
  int sample(int bytes) {
    // The clock moves before the bytes are handed over. With a full 200 ms gone, each call closes
    // exactly one sample, which is what lets the trace test number samples by calls.
    now_ += 200000;
    host_clock_override(now_);
    return RTSPRate_Sample(bytes);
  }
  int64_t now_ = 0;
};

TEST_P(RateAdaptation, LevelsAndCommandsFollowTheTrace) {
  const Trace& t = GetParam();
  g_currset.network.net_limit = t.limit;
  // next points at the first action not yet seen and k numbers samples across all segments from 1.
  // The actions of a trace must therefore be sorted by sample.
  size_t next = 0;
  int k = 0;
  for (auto [count, bytes] : t.segments) {
    for (int i = 0; i < count; ++i) {
      ++k;
      g_sent.clear();
      int level = sample(bytes);
      std::vector<Step> got = steps_of(g_sent);
      RtspRateState st;
      RTSPRate_GetState(&st);
      // A sample without a row must send nothing. If evaluation came at another sample than the
      // table says, its commands would fail in the else branch.
      if (next < t.actions.size() && t.actions[next].sample == k) {
        const Action& a = t.actions[next++];
        EXPECT_EQ(level, a.level) << "sample " << k;
        EXPECT_EQ(st.penalty, a.penalty) << "sample " << k;
        EXPECT_EQ(text(got), text(a.steps)) << "sample " << k;
      } else {
        EXPECT_EQ(text(got), "") << "no action at sample " << k;
      }
      if (k <= 15) {
        EXPECT_EQ(level, 0) << "no evaluation before the 16th sample";
      }
    }
  }
  // Catches a row whose sample number is never reached, which the loop alone would pass over
  // silently.
  EXPECT_EQ(next, t.actions.size());
}

// The tests are named by index because the trace names hold spaces and punctuation, which
// googletest does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(Traces, RateAdaptation, ::testing::ValuesIn(kTraces),
                         [](const ::testing::TestParamInfo<Trace>& i) { return "trace" + std::to_string(i.index); });

TEST_F(RateAdaptation, WithTheLimitOffNothingIsSentOrDropped) {
  g_currset.network.net_limit = 0;
  for (int i = 0; i < 200; ++i) EXPECT_EQ(sample(1000000), 0);
  EXPECT_TRUE(g_sent.empty());
  // Plain slices pass here even before the first key unit, although the drop flag starts set. With
  // a limit configured the same first slice is dropped, as the level 6 test shows.
  for (int type : {1, 5, 1, 7, 1}) EXPECT_EQ(RTSPRate_DropH264("H264", type), 0);
  RtspRateState st;
  RTSPRate_GetState(&st);
  EXPECT_EQ(st.sample_counter, 0);
  EXPECT_EQ(st.penalty, 0u);
}

TEST_F(RateAdaptation, SamplesCloseEvery200Milliseconds) {
  g_currset.network.net_limit = 1000;
  // The first bytes close a sample at once (no sample was taken before).
  RTSPRate_Sample(100);
  RtspRateState st;
  RTSPRate_GetState(&st);
  // The counter goes up by two for each closed sample, so the values 2, 4 and 6 in this test mean
  // one, two and three samples.
  EXPECT_EQ(st.sample_counter, 2);
  // Bytes within 200 ms go into the same sample.
  for (int i = 0; i < 10; ++i) {
    // Ten steps of 19 ms end at 190 ms, just short of the border. The 10 ms after the loop reach
    // exactly 200, so the border itself must close the sample.
    now_ += 19000;
    host_clock_override(now_);
    RTSPRate_Sample(100);
  }
  RTSPRate_GetState(&st);
  EXPECT_EQ(st.sample_counter, 2);
  now_ += 10000;  // 200 ms after the start
  host_clock_override(now_);
  RTSPRate_Sample(100);
  RTSPRate_GetState(&st);
  EXPECT_EQ(st.sample_counter, 4);
  // A clock that steps back counts by the size of the step.
  now_ -= 300000;
  // 300 ms backwards is more than 200 in size, so this call closes a sample too. A signed
  // comparison would leave sampling stuck until the clock caught up.
  host_clock_override(now_);
  RTSPRate_Sample(1);
  RTSPRate_GetState(&st);
  EXPECT_EQ(st.sample_counter, 6);
}

TEST_F(RateAdaptation, AtLevelSixPlainSlicesAreDroppedUntilAKeyUnit) {
  g_currset.network.net_limit = 100;
  int level = 0;
  // With this limit and load the third trace reaches level 6 at sample 55, so 60 samples leave it
  // there with the evaluation at sample 60 also done.
  for (int i = 0; i < 60; ++i) level = sample(100000);
  ASSERT_EQ(level, 6);
  struct Row {
    const char* encoding;
    int type;
    int dropped;
  };
  const Row rows[] = {
      {"H264", 5, 0}, {"H264", 1, 1}, {"H264", 1, 1}, {"H264", 7, 0}, {"H264", 8, 0}, {"H264", 5, 0},
      {"H264", 1, 1}, {"JPEG", 1, 0}, {"H264", 1, 1}, {"H264", 1, 1},
  };
  // The rows share one drop state and depend on their order. A key unit (type 5) passes but does
  // not let the next type 1 slice through while the level is 6; parameter sets (7 and 8) and JPEG
  // pass.
  for (const Row& r : rows) EXPECT_EQ(RTSPRate_DropH264(r.encoding, r.type), r.dropped) << r.encoding << " " << r.type;
  // Below level 6 a key unit ends the drop and slices pass again; the flag
  // starts set, so slices before the first key unit are dropped.
  stateReset_RateAdaptation();
  rtsp_rate_init();
  EXPECT_EQ(RTSPRate_DropH264("H264", 1), 1);
  EXPECT_EQ(RTSPRate_DropH264("H264", 5), 0);
  EXPECT_EQ(RTSPRate_DropH264("H264", 1), 0);
  EXPECT_EQ(RTSPRate_DropH264("H264", 1), 0);
}

TEST_F(RateAdaptation, MillisecondDifferenceAndHookIndexes) {
  struct Row {
    timeval a, b;
    int64_t ms;
  };
  const Row rows[] = {
      {{10, 0}, {10, 200000}, 200}, {{10, 999999}, {11, 0}, 0},   {{10, 0}, {10, 499}, 0},
      {{10, 0}, {10, 500}, 1},      {{11, 0}, {10, 0}, -999},      {{0, 0}, {1700000000, 0}, 1700000000000},
  };
  // The expected values fit (microseconds + 500) / 1000 cut towards zero: 499 gives 0, 500 gives
  // 1, and -1000000 gives -999500 / 1000 = -999. The last row needs a 64-bit result.
  for (const Row& r : rows) EXPECT_EQ(RTSPRate_MsDiff(&r.a, &r.b), r.ms);
  EXPECT_EQ(RTSPRate_SetBitrate(4, 1), 0);
  EXPECT_EQ(RTSPRate_SetBitrate(5, 1), -1);
  EXPECT_EQ(RTSPRate_SetFrameRate(-1, 1), -1);
  EXPECT_EQ(RTSPRate_SetQuantiser(5, 1), -1);
  // The one accepted index, 4, sent a set and its commit; the three refused calls sent nothing.
  // This has to be an assertion because the next line reads the first element.
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[0].channel, 4);
}

}  // namespace
