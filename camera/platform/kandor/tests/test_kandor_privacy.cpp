// The FCB privacy-mask rectangle conversions: the clamp to the frame and the
// block's centre form in the entry's reserved words.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "global_setting.h"
#include "kandor.h"

namespace {

// Feeds rectangles to the two conversions and compares all four words of the result. The standard
// form clamps the rectangle in place; the screen form leaves it alone and writes centre and half
// sizes to the reserved words. Copies taken beforehand show that nothing else in the entry
// changes.
struct Rect {
  int32_t l, t, r, b;
};
PrivacyMaskEntryFcb entry(Rect r) {
  PrivacyMaskEntryFcb e{};
  // Id, name and colour are filled in so that a stray write to them would show.
  e.masking_id = 3;
  std::strcpy(e.masking_name, "door");
  e.masking_color = 1;
  e.masking_left = r.l;
  e.masking_top = r.t;
  e.masking_right = r.r;
  e.masking_bottom = r.b;
  return e;
}
Rect rect(const PrivacyMaskEntryFcb& e) { return {e.masking_left, e.masking_top, e.masking_right, e.masking_bottom}; }
std::array<int32_t, 4> reserved(const PrivacyMaskEntryFcb& e) {
  std::array<int32_t, 4> w;
  std::memcpy(w.data(), e.unused_128, 16);
  return w;
}

TEST(KandorPrivacyRect, StandardClampsToTheFrame) {
  // Each edge is clamped by itself and a reversed rectangle stays reversed, as the last row shows.
  struct Row {
    Rect in, out;
  } rows[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{-5, -1, 2000, 1100}, {0, 0, 1920, 1080}},
      {{1920, 1080, 1920, 1080}, {1920, 1080, 1920, 1080}},
      {{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}, {0, 1080, 1920, 0}},
  };
  for (const Row& r : rows) {
    PrivacyMaskEntryFcb e = entry(r.in);
    const PrivacyMaskEntryFcb before = e;
    ASSERT_EQ(GetPrivacymaskRectStandard_FCB(&e, 1920, 1080), 0);
    const Rect got = rect(e);
    EXPECT_EQ(std::memcmp(&got, &r.out, sizeof(Rect)), 0)
        << r.in.l << "," << r.in.t << " -> " << got.l << "," << got.t << "," << got.r << "," << got.b;
    // Only the four rectangle words change.
    EXPECT_EQ(std::memcmp(&e, &before, 112), 0);
    EXPECT_EQ(std::memcmp(e.unused_128, before.unused_128, 16), 0);
  }
}

TEST(KandorPrivacyRect, ScreenWritesCentreAndHalfSizes) {
  // The centre is relative to the middle of the frame and halves are cut: 100 to 301 gives 401 / 2
  // = 200, less 960, and a half width of 201 / 2 = 100. Reversed edges give negative halves.
  struct Row {
    Rect in;
    std::array<int32_t, 4> words;
  } rows[] = {
      {{0, 0, 1920, 1080}, {0, 0, 960, 540}},
      {{100, 200, 301, 401}, {200 - 960, 300 - 540, 100, 100}},
      {{960, 540, 960, 540}, {0, 0, 0, 0}},
      {{30, 40, 10, 20}, {20 - 960, 30 - 540, -10, -10}},
  };
  for (const Row& r : rows) {
    PrivacyMaskEntryFcb e = entry(r.in);
    ASSERT_EQ(GetPrivacymaskRectScreen_FCB(&e, 1920, 1080), 0);
    EXPECT_EQ(reserved(e), r.words) << r.in.l;
    const Rect got = rect(e);
    EXPECT_EQ(std::memcmp(&got, &r.in, sizeof(Rect)), 0) << "the rectangle stays";
  }
}

TEST(KandorPrivacyRect, RefusesNullAndEmptyFrames) {
  // Lies outside the frame, so a clamp done despite the refusal would be seen.
  PrivacyMaskEntryFcb e = entry({-1, -1, 5000, 5000});
  const PrivacyMaskEntryFcb before = e;
  for (auto f : {GetPrivacymaskRectStandard_FCB, GetPrivacymaskRectScreen_FCB}) {
    EXPECT_EQ(f(nullptr, 1920, 1080), -1);
    EXPECT_EQ(f(&e, 0, 1080), -1);
    EXPECT_EQ(f(&e, 1920, -1), -1);
    EXPECT_EQ(std::memcmp(&e, &before, sizeof(e)), 0);
  }
}

}  // namespace
