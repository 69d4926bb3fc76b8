// The model tables' row layout and the frame-rate and window look-ups.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "kandor_model_tables.h"

namespace {

TEST(KandorModelTables, RowsLayoutAndNames) {
  static_assert(offsetof(ModelResolRow, resol) == 1024);
  static_assert(offsetof(ModelResourceRow, entry) == 1028);
  static_assert(offsetof(ModelResourceEntry, available) == 20);
  ASSERT_EQ(mdlComm_GetResolTableNum(), 2);
  ASSERT_EQ(mdlComm_GetResourceTableNum(), 2);
  EXPECT_NE(std::strstr(MODEL_RESOL_TABLE[0].names, "QDX-1080"), nullptr);
  EXPECT_NE(std::strstr(MODEL_RESOURCE_TABLE[1].names, "QDX-1600"), nullptr);
  // The 1080 capture offers 1920x1080 but not 1600x1200.
  const ModelResourceRow& r = MODEL_RESOURCE_TABLE[0];
  int avail12 = -1, avail11 = -1;
  for (const ModelResourceEntry& e : r.entry) {
    if (e.resol == 12) avail12 = e.available;
    if (e.resol == 11) avail11 = e.available;
  }
  EXPECT_GT(avail12, 0);  // the main frame rate
  EXPECT_EQ(avail11, 0);
}

TEST(KandorModelTables, MaxFpsAndZoomLevel) {
  ModelParam m{};
  struct Case {
    const ModelParam* model;
    int r1, index, scaled, fps;
  } const cases[] = {
      {&m, 12, 0, 0, 30}, {&m, 12, 1, 0, 30}, {&m, 12, 1, 1, 15}, {&m, 7, 2, 1, 30},
      {&m, 4, 3, 1, 30},  {&m, 0, 0, 0, -1},  {&m, 13, 1, 0, -1}, {&m, 12, 4, 0, -1}, {nullptr, 12, 0, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mdlComm_GetMaxFPS(c.model, c.r1, c.index, c.scaled), c.fps) << c.r1 << " " << c.index << " " << c.scaled;
  int32_t x = 0, y = 0, w = 1920, h = 1080;
  EXPECT_EQ(getROIArea(&x, &y, &w, &h, 1920, 1080, 640, 480), 0);
  w = 320;
  EXPECT_EQ(getROIArea(&x, &y, &w, &h, 1920, 1080, 640, 480), 16);
  w = 1120;  // half way
  EXPECT_EQ(getROIArea(&x, &y, &w, &h, 1920, 1080, 640, 480), 8);
  EXPECT_EQ(w, 1120) << "the window is not changed";
  EXPECT_EQ(getROIArea(&x, &y, &w, &h, 320, 240, 640, 480), 0);
  EXPECT_EQ(getROIArea(nullptr, &y, &w, &h, 1920, 1080, 640, 480), 0);
}

}  // namespace
