// The class numbering of the shared header agrees with the model library's.
#include <gtest/gtest.h>

#include "kandor.h"
#include "resolutions.h"

TEST(Resolutions, ClassTableMatchesModelLibrary) {
  for (int c = 1; c < RESOL_CLASS_COUNT; ++c) {
    ResolSize s{};
    ASSERT_TRUE(resol_size(kResolClass, RESOL_CLASS_COUNT, c, &s));
    EXPECT_EQ(mdlComm_GetResol(s.width, s.height), c) << s.width << "x" << s.height;
    uint16_t w = 0, h = 0;
    ASSERT_EQ(mdlComm_GetSize(c, &w, &h), 0);
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
  }
}

TEST(Resolutions, NumberingsStayApart) {
  // 320x240: class 1, web index 12, jpg index 9, VID type 13.
  EXPECT_EQ(resol_ClassOf(320, 240), 1);
  EXPECT_EQ(resol_WebIndexOf(320, 240), 12);
  EXPECT_EQ(resol_JpgIndexOf(320, 240), 9);
  EXPECT_EQ(resol_VidTypeOf(320, 240), 13);
  ResolSize s{};
  EXPECT_FALSE(resol_size(kVidType, VID_TYPE_COUNT, VID_TYPE_UNSUPPORTED, &s));
  EXPECT_FALSE(resol_size(kJpgSizeIndex, JPG_SIZE_INDEX_COUNT, 10, &s));
  EXPECT_FALSE(resol_size(kWebResolIndex, WEB_RESOL_INDEX_COUNT, -1, &s));
  EXPECT_EQ(resol_JpgIndexOf(1280, 960), 3);
  EXPECT_EQ(resol_WebIndexOf(1280, 960), 4);
  EXPECT_EQ(resol_ClassOf(1280, 960), 8);
  // Every size of every table is known to the class numbering.
  for (const auto* t : {kVidType, kWebResolIndex})
    for (int i = 1; i < 13; ++i) {
      if (t[i].width) {
        EXPECT_NE(resol_ClassOf(t[i].width, t[i].height), 0);
      }
    }
  for (const auto& j : kJpgSizeIndex) EXPECT_NE(resol_ClassOf(j.width, j.height), 0);
}
