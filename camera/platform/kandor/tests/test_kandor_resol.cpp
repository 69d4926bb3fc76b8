/*
 * Checks the picture size tables and each module's rectangle conversions against fixed numbers. A
 * rectangle is five words: word 0 names the size that the others are measured in, words 1 and 3
 * run along the width, 2 and 4 along the height. The standard functions turn stream pixels into a
 * module's frame; the modified ones turn them back, reading the wanted stream type from word 0 of
 * the output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "kandor.h"
#include "resolutions.h"

namespace {

using Rect = std::array<int32_t, MG_RECT_WORDS>;
using Conv = int (*)(int32_t*, const int32_t*);

// base is word 0 of the module's standard rectangles and frame the size their other words are
// scaled to. With a zero frame nothing is scaled and the stream's own size is the limit.
struct Module {
  const char* name;
  Conv standard, modified;
  int32_t base;
  ResolSize frame;  // {0, 0}: stream pixels
};
// base is also the type number of the frame, 1 for 1920x1080 and 5 for 1152x864; FCB, without a
// frame, has 0.
const Module kModules[] = {
    {"MT9D131", GetMGRectStandardVID_MT9D131, GetMGRectModifiedVID_MT9D131, 1, {1920, 1080}},
    {"Orvel", GetMGRectStandardVID_Orvel, GetMGRectModifiedVID_Orvel, 5, {1152, 864}},
    {"LG_1905", GetMGRectStandardVID_LG_1905, GetMGRectModifiedVID_LG_1905, 1, {1920, 1080}},
    {"FCB", GetMGRectStandardVID_FCB, GetMGRectModifiedVID_FCB, 0, {0, 0}},
};

// Unlisted pairs give 12. Cut to 16 bits, 65536 + 320 would pass for 320 and give 13.
TEST(KandorResol, VidTypeOfSizes) {
  struct Case {
    int w, h, type;
  } const cases[] = {
      {1920, 1080, 1}, {1600, 1200, 2}, {1280, 960, 3}, {1280, 1024, 4},  {1152, 864, 5},         {1280, 720, 6},
      {720, 576, 7},   {720, 480, 8},   {640, 480, 9},  {352, 288, 10},   {352, 240, 11},         {320, 240, 13},
      {0, 0, 12},      {1024, 768, 12}, {-1, -1, 12},   {1080, 1920, 12}, {65536 + 320, 240, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(GetVIDResolutionType(c.w, c.h), c.type) << c.w << "x" << c.h;
}

// The limit depends on class and stream together: class 8 gives 8 on stream 0, 4 on streams 1 and
// 2, and 1 on stream 3.
TEST(KandorResol, MaxResolPerStream) {
  ModelParam m{};
  ASSERT_EQ(GetModelParam(&m), 0);
  struct Case {
    const ModelParam* model;
    int r1, stream, max;
  } const cases[] = {
      {&m, 12, 0, 12},
      {&m, 12, 1, 7},
      {&m, 12, 2, 7},
      {&m, 12, 3, 5},
      {&m, 12, MDL_STREAM_SNAPSHOT, 12},
      {&m, 7, 1, 7},
      {&m, 7, 3, 5},
      {&m, 8, 0, 8},
      {&m, 8, 1, 4},
      {&m, 8, 2, 4},
      {&m, 8, 3, 1},
      {&m, 4, 3, 1},
      // Nothing for an unknown model, class or stream.
      {nullptr, 12, 1, 0},
      {&m, 0, 1, 0},
      {&m, 13, 0, 0},
      {&m, -1, 2, 0},
      {&m, 12, 4, 0},
      {&m, 12, -1, 0},
      {&m, 12, 99, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mdlComm_GetMaxResol(c.model, c.r1, c.stream), c.max) << c.r1 << " stream " << c.stream;
    uint16_t w = 0, h = 0;
    if (c.max > 0) {
      EXPECT_EQ(mdlComm_GetSize(c.max, &w, &h), 0);
    }
  }
}

// Words are scaled by stream over frame and rounded down: 1919 * 640 / 1920 is 639.7 and gives
// 639. Each is clamped by itself and the corners are not sorted, so the INT32 extremes come out as
// 0, 1080, 1920, 0.
TEST(KandorResol, ModifiedScalesTheStandardFrameIntoTheStream) {
  struct Case {
    Conv fn;
    int32_t base, vid;
    Rect in, want;
  } const cases[] = {
      {GetMGRectModifiedVID_MT9D131, 1, 13, {1, 960, 540, 1920, 1080}, {13, 160, 120, 320, 240}},
      {GetMGRectModifiedVID_LG_1905, 1, 6, {1, 0, 0, 1920, 1080}, {6, 0, 0, 1280, 720}},
      {GetMGRectModifiedVID_LG_1905, 1, 9, {1, 1919, 1079, 1919, 1079}, {9, 639, 479, 639, 479}},
      {GetMGRectModifiedVID_Orvel, 5, 9, {5, 576, 432, 1152, 864}, {9, 320, 240, 640, 480}},
      {GetMGRectModifiedVID_Orvel, 5, 3, {5, 100, 100, 101, 101}, {3, 111, 111, 112, 112}},
      {GetMGRectModifiedVID_FCB, 0, 8, {0, 10, 20, 30, 40}, {8, 10, 20, 30, 40}},
      // Outside the picture: clamped to it.
      {GetMGRectModifiedVID_MT9D131, 1, 9, {1, -30, -1, 4000, 2000}, {9, 0, 0, 640, 480}},
      {GetMGRectModifiedVID_FCB, 0, 8, {0, -5, 0, 800, 500}, {8, 0, 0, 720, 480}},
      {GetMGRectModifiedVID_Orvel, 5, 1, {5, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}, {1, 0, 1080, 1920, 0}},
  };
  for (const Case& c : cases) {
    // Word 0 is an input here, the stream type to convert to. No case expects -7, so a word left
    // unwritten shows up.
    Rect out{c.vid, -7, -7, -7, -7};
    ASSERT_EQ(c.fn(out.data(), c.in.data()), 0) << c.vid;
    EXPECT_EQ(out, c.want) << "vid " << c.vid << " in " << c.in[1] << "," << c.in[2];
  }
}

TEST(KandorResol, ConversionsRefuseBadRecordsAndLeaveTheOutputAlone) {
  const Rect untouched{9, 1, 2, 3, 4};
  struct Case {
    Conv fn;
    int32_t out0;
    Rect in;
    bool null_out, null_in;
  } const cases[] = {
      {GetMGRectModifiedVID_MT9D131, 12, {1, 0, 0, 10, 10}, false, false},  // unsupported stream
      {GetMGRectModifiedVID_MT9D131, 0, {1, 0, 0, 10, 10}, false, false},
      {GetMGRectModifiedVID_MT9D131, 14, {1, 0, 0, 10, 10}, false, false},
      {GetMGRectModifiedVID_FCB, -1, {0, 0, 0, 10, 10}, false, false},
      {GetMGRectModifiedVID_Orvel, 9, {1, 0, 0, 10, 10}, false, false},  // another module's constant
      {GetMGRectModifiedVID_MT9D131, 9, {5, 0, 0, 10, 10}, false, false},
      {GetMGRectModifiedVID_FCB, 9, {1, 0, 0, 10, 10}, false, false},
      {GetMGRectModifiedVID_LG_1905, 9, {1, 0, 0, 10, 10}, true, false},
      {GetMGRectModifiedVID_LG_1905, 9, {1, 0, 0, 10, 10}, false, true},
      {GetMGRectStandardVID_MT9D131, 9, {12, 0, 0, 10, 10}, false, false},  // unsupported stream
      {GetMGRectStandardVID_Orvel, 9, {0, 0, 0, 10, 10}, false, false},
      {GetMGRectStandardVID_FCB, 9, {14, 0, 0, 10, 10}, false, false},
      {GetMGRectStandardVID_LG_1905, 9, {INT32_MIN, 0, 0, 10, 10}, false, false},
      {GetMGRectStandardVID_FCB, 9, {9, 0, 0, 10, 10}, true, false},
      {GetMGRectStandardVID_FCB, 9, {9, 0, 0, 10, 10}, false, true},
  };
  for (const Case& c : cases) {
    Rect out = untouched;
    out[0] = c.out0;
    // Copied after word 0 is set, so it holds exactly what the call was given; a refusal may not
    // change even word 0.
    Rect want = out;
    EXPECT_EQ(c.fn(c.null_out ? nullptr : out.data(), c.null_in ? nullptr : c.in.data()), -1)
        << c.out0 << " " << c.in[0];
    EXPECT_EQ(out, want);
  }
}

// The settings pages store standard rectangles made from stream pixels; the
// codec turns them back. Back within a pixel of rounding, and exact where the
// module's frame is at least as large as the stream.
TEST(KandorResol, StandardThenModifiedGivesTheRectangleBack) {
  for (const Module& mod : kModules) {
    for (int vid = 1; vid < VID_TYPE_COUNT; ++vid) {
      ResolSize s{};
      if (!resol_size(kVidType, VID_TYPE_COUNT, vid, &s)) continue;
      // Without a frame of its own the module keeps stream pixels, so the stream size bounds the
      // standard words too.
      const ResolSize f = mod.frame.width ? mod.frame : s;
      const Rect rects[] = {
          {vid, 0, 0, s.width, s.height},
          {vid, 1, 1, 2, 2},
          {vid, s.width / 3, s.height / 7, s.width - 1, s.height - 1},
          {vid, 17, 29, 333 % s.width, 211 % s.height},
          {vid, s.width / 2 + 1, s.height / 2 + 1, s.width * 3 / 4 + 3, s.height * 2 / 3 + 1},
      };
      for (const Rect& r : rects) {
        Rect std_rect{};
        ASSERT_EQ(mod.standard(std_rect.data(), r.data()), 0) << mod.name << " vid " << vid;
        EXPECT_EQ(std_rect[0], mod.base);
        for (int i = 1; i <= 4; ++i) {
          EXPECT_GE(std_rect[i], 0);
          EXPECT_LE(std_rect[i], i % 2 ? f.width : f.height);
        }
        Rect back{vid, 0, 0, 0, 0};
        ASSERT_EQ(mod.modified(back.data(), std_rect.data()), 0) << mod.name << " vid " << vid;
        EXPECT_EQ(back[0], vid);
        for (int i = 1; i <= 4; ++i) {
          // Decided per axis: for 1280x720 through Orvel's 1152x864 the heights must match
          // exactly, while widths may be one off because the frame has fewer columns than the
          // stream.
          const bool exact = (i % 2 ? f.width >= s.width : f.height >= s.height);
          if (exact) {
            EXPECT_EQ(back[i], r[i]) << mod.name << " vid " << vid << " word " << i;
          } else {
            EXPECT_LE(std::abs(back[i] - r[i]), 1) << mod.name << " vid " << vid << " word " << i;
          }
        }
      }
    }
  }
}

TEST(KandorResol, StandardClampsToTheStreamPictureAndMayConvertInPlace) {
  // Input and output are the same array, so the stream type 9 has to be read before word 0 becomes
  // 1.
  Rect r{9, -20, -1, 700, 99999};  // 640x480 stream
  ASSERT_EQ(GetMGRectStandardVID_MT9D131(r.data(), r.data()), 0);
  EXPECT_EQ(r, (Rect{1, 0, 0, 1920, 1080}));
  Rect o{9, 0, 0, 0, 0};
  r = {5, 100, 100, 101, 101};
  // 111 * 1152 / 1280 is 99.9 and must give 100. Rounded down to 99, it would come back as 110
  // instead of 111.
  ASSERT_EQ(GetMGRectStandardVID_Orvel(r.data(), Rect{3, 111, 111, 112, 112}.data()), 0);
  EXPECT_EQ(r, (Rect{5, 100, 100, 101, 101}));
  ASSERT_EQ(GetMGRectStandardVID_FCB(o.data(), Rect{9, 5, 6, 7, 8}.data()), 0);
  EXPECT_EQ(o, (Rect{0, 5, 6, 7, 8}));
}

}  // namespace
