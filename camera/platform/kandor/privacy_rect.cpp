// The FCB block's privacy-mask rectangle conversions (see kandor.h).
#include <cstring>

#include "global_setting.h"
#include "kandor.h"

namespace {

int64_t clamp(int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

}  // namespace

// Limits each edge to 0..width or 0..height, both ends included: at width 1920, -5 becomes 0 and
// 2000 becomes 1920. Left and right are not put in order.
int GetPrivacymaskRectStandard_FCB(PrivacyMaskEntryFcb* e, int width, int height) {
  if (!e || width < 1 || height < 1) return -1;
  e->masking_left = static_cast<int32_t>(clamp(e->masking_left, width));
  e->masking_right = static_cast<int32_t>(clamp(e->masking_right, width));
  e->masking_top = static_cast<int32_t>(clamp(e->masking_top, height));
  e->masking_bottom = static_cast<int32_t>(clamp(e->masking_bottom, height));
  return 0;
}

// Writes the centre, relative to the picture's centre, and the half sizes; the edges stay as they
// are. For 1920x1080 with left 100, top 200, right 300, bottom 400 the words are -760, -240, 100,
// 100.
int GetPrivacymaskRectScreen_FCB(PrivacyMaskEntryFcb* e, int width, int height) {
  if (!e || width < 1 || height < 1) return -1;
  const int64_t l = e->masking_left, t = e->masking_top, r = e->masking_right, b = e->masking_bottom;
  // Wide arithmetic: the words come from the shared setting unchecked.
  const int64_t words64[4] = {(l + r) / 2 - width / 2, (t + b) / 2 - height / 2, (r - l) / 2, (b - t) / 2};
  int32_t words[4];
  for (int i = 0; i < 4; ++i) words[i] = static_cast<int32_t>(words64[i]);
  static_assert(sizeof(words) == sizeof(e->unused_128));
  std::memcpy(e->unused_128, words, sizeof(words));
  return 0;
}
