// Crop windows and the digital zoom arithmetic, on the layer's records (the
// pre-processor is a placeholder whose commands go nowhere).
#include "codec_objects.h"
#include "extapi_test_env.h"

namespace {

using namespace extapi_test;

class Zoom : public ::testing::Test {
 protected:
  // Stream 3 (entry 2, encoder index 0) at out_w x out_h, cut from a
  // w1 x h1 stream 1.
  void make(int w1, int h1, int out_w, int out_h) {
    reset_layer();
    ea_set(EA_ST_SYSTEM, 9);
    ExtApiVideoConfig& v = g_extapi.video;
    v.s1win = EaRect{0, 0, static_cast<uint16_t>(w1), static_cast<uint16_t>(h1)};
    v.zoom.stream = -1;
    ExtApiEncoderRecord& r = v.nvpp[0];
    r.out_w = static_cast<uint16_t>(out_w);
    r.out_h = static_cast<uint16_t>(out_h);
    r.crop = EaRect{0, 0, static_cast<uint16_t>(w1), static_cast<uint16_t>(h1)};
    r.object_state = 2;
    r.zoom_state = 1;
    g_extapi.obj.nvpp[0] = &nvpp_;
    g_extapi.net.entry[2].kind = EA_KIND_NVPP;
    g_extapi.net.entry[2].enc_idx = 0;
  }
  void TearDown() override { reset_layer(); }
  ExtApiEncoderRecord& rec() { return g_extapi.video.nvpp[0]; }
  const ExtApiZoomWindow& win() { return g_extapi.video.zoom; }
  int zoom(int op, int level = 0) { return ExtApi_DigitalZoom(op, 0, 3, level); }
  VideoPreProcessor nvpp_;
};

TEST_F(Zoom, Level16IsHalfTheOutput) {
  make(1280, 720, 640, 360);
  EXPECT_EQ(zoom(2, 16), 0);
  EXPECT_EQ(win().w, 320);
  EXPECT_EQ(win().h, 180);
  EXPECT_EQ(rec().crop.w, 320);
  EXPECT_EQ(rec().crop.h, 180);
  EXPECT_EQ(rec().zoom_level, 16);
  EXPECT_EQ(rec().zoom_state, 3);
  // Steps of this stream: (1280 - 320) / 16 and (720 - 180) / 16.
  EXPECT_EQ(win().w_step, 60);
  EXPECT_EQ(win().h_step, 33);
  // The window stays inside stream 1.
  EXPECT_LE(win().x + win().w, 1280);
  EXPECT_LE(win().y + win().h, 720);
}

TEST_F(Zoom, ZoomInAtTheMinimumChangesNothing) {
  make(1280, 720, 640, 360);
  ASSERT_EQ(zoom(2, 16), 0);
  ExtApiZoomWindow before = win();
  EaRect crop = rec().crop;
  EXPECT_EQ(zoom(1), 16);
  EXPECT_EQ(win().x, before.x);
  EXPECT_EQ(win().w, before.w);
  EXPECT_EQ(rec().crop.x, crop.x);
  EXPECT_EQ(rec().crop.w, crop.w);
}

TEST_F(Zoom, StepsInOutAndLevels) {
  make(1280, 720, 640, 360);
  EXPECT_EQ(zoom(1), 0);  // centred while never zoomed
  EXPECT_EQ(win().w, 1220);
  EXPECT_EQ(win().h, 686);
  EXPECT_EQ(win().x, 30);
  EXPECT_EQ(win().y, 16);
  EXPECT_EQ(rec().zoom_level, 1);
  EXPECT_EQ(zoom(1), 0);  // then half a step right and down
  EXPECT_EQ(win().w, 1160);
  EXPECT_EQ(win().x, 60);
  EXPECT_EQ(rec().zoom_level, 2);
  EXPECT_EQ(zoom(3), 0);  // out again
  EXPECT_EQ(win().w, 1220);
  EXPECT_EQ(win().x, 30);
  EXPECT_EQ(rec().zoom_state, 4);
  EXPECT_EQ(rec().zoom_level, 1);
  EXPECT_EQ(zoom(2, 0), 0);
  EXPECT_EQ(win().w, 1280);
  EXPECT_EQ(win().x, 0);
  EXPECT_EQ(rec().zoom_level, 0);
  EXPECT_EQ(zoom(2, 0), 0);  // already there: nothing to do, the level comes back
}

TEST_F(Zoom, MovesAtTheEdges) {
  make(1280, 720, 640, 360);
  ASSERT_EQ(zoom(2, 8), 0);
  for (int i = 0; i < 20; ++i) zoom(6);  // left to the edge
  EXPECT_EQ(win().x, 0);
  int y = win().y;
  EXPECT_EQ(zoom(6), 0);  // once more: nothing moves, yet it is applied
  EXPECT_EQ(win().x, 0);
  EXPECT_EQ(win().y, y);
  EXPECT_EQ(rec().zoom_state, 5);
  for (int i = 0; i < 20; ++i) zoom(11);  // down-right to the far corner
  EXPECT_EQ(win().x + win().w, 1280);
  EXPECT_EQ(win().y + win().h, 720);
  EXPECT_EQ(zoom(9), 0);  // up-right: up only
  EXPECT_EQ(win().x + win().w, 1280);
  EXPECT_LT(win().y + win().h, 720);
}

TEST_F(Zoom, NothingToMoveWhileNotZoomed) {
  make(1280, 720, 640, 360);
  for (int op : {3, 4, 5, 6, 7, 8, 9, 10, 11, 13}) {
    EXPECT_EQ(zoom(op), 0) << op;
    EXPECT_EQ(rec().zoom_state, 1) << op;
    EXPECT_EQ(rec().crop.w, 1280) << op;
  }
  EXPECT_EQ(zoom(14), -1);
  EXPECT_EQ(zoom(2, 17), 0);  // no such level
  EXPECT_EQ(rec().crop.w, 1280);
}

TEST_F(Zoom, CentreAtTheMostZoomedAndReset) {
  make(1280, 720, 640, 360);
  EXPECT_EQ(zoom(12), 0);
  EXPECT_EQ(win().w, 320);
  EXPECT_EQ(win().h, 180);
  EXPECT_EQ(win().x, 480);
  EXPECT_EQ(win().y, 270);
  EXPECT_EQ(rec().zoom_level, 16);
  EXPECT_EQ(zoom(13), 0);
  EXPECT_EQ(win().x, 0);
  EXPECT_EQ(win().w, 1280);
  EXPECT_EQ(rec().crop.w, 1280);
  EXPECT_EQ(rec().zoom_level, 0);
  EXPECT_EQ(rec().zoom_state, 4);
}

TEST_F(Zoom, CropRules) {
  make(1280, 720, 640, 360);
  CaptureStderr();
  EXPECT_EQ(ExtApi_SetNvppCrop(101, 51, 641, 361, 0), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(rec().crop.x, 100);
  EXPECT_EQ(rec().crop.y, 50);
  EXPECT_EQ(rec().crop.w, 640);
  EXPECT_EQ(rec().crop.h, 360);
  EXPECT_EQ(rec().zoom_state, 2);
  EXPECT_EQ(rec().zoom_level, 10);  // (720 - 360) / 33, the side that shrank less
  CaptureStderr();
  EXPECT_EQ(ExtApi_SetNvppCrop(1000, 0, 400, 100, 0), -3);
  EXPECT_TRUE(
      contains(GetCapturedStderr(), "[EA_VID]SetCfgNvppCropSize Unvalid 1: x:1000, y:0, w:400, h:100, i:0, lvl:10\n"));
  CaptureStderr();
  EXPECT_EQ(ExtApi_SetNvppCrop(0, 0, 318, 178, 0), -3);
  EXPECT_TRUE(
      contains(GetCapturedStderr(), "[EA_VID]SetCfgNvppCropSize Unvalid 2: x:0, y:0, w:318, h:178, i:0, lvl:10\n"));
  EXPECT_EQ(rec().crop.w, 640);
  // Before the pre-processor exists only the window is kept.
  g_extapi.obj.nvpp[0] = nullptr;
  rec().zoom_state = 1;
  EXPECT_EQ(ExtApi_SetNvppCrop(11, 13, 101, 99, 0), 0);
  EXPECT_EQ(rec().crop.x, 10);
  EXPECT_EQ(rec().crop.h, 98);
  EXPECT_EQ(rec().zoom_state, 1);
}

TEST_F(Zoom, LevelSideForMixedShapes) {
  // A 4:3 picture cut for a 16:9 output follows the width ...
  make(1280, 960, 640, 360);
  ASSERT_EQ(ExtApi_SetNvppCrop(0, 0, 1280 - 2 * 60, 960, 0), 0);
  EXPECT_EQ(rec().zoom_level, 2);  // (1280 - 1160) / ((1280 - 320) / 16)
  // ... a 16:9 picture cut for a 4:3 output the height.
  make(1280, 720, 640, 480);
  ASSERT_EQ(ExtApi_SetNvppCrop(0, 0, 1280, 720 - 3 * 30, 0), 0);
  EXPECT_EQ(rec().zoom_level, 3);  // (720 - 630) / ((720 - 240) / 16)
}

TEST_F(Zoom, ZeroStepGivesLevelZero) {
  // The output is as large as stream 1: no step, no level, no division.
  make(640, 360, 1280, 720);
  EXPECT_EQ(ExtApi_SetNvppCrop(0, 0, 640, 360, 0), 0);
  EXPECT_EQ(rec().zoom_level, 0);
  EXPECT_EQ(zoom(1), 0);
  EXPECT_EQ(rec().zoom_level, 0);
}

TEST_F(Zoom, ClassTenRepliesLevelAndWindow) {
  make(1280, 720, 640, 360);
  ExtApiCommand r = send({2, 10, 8, 3, 0, 0, 2, 2, Params{16}});
  EXPECT_EQ(ExtApi_GetParam16(&r, 0), 16);
  EXPECT_EQ(ExtApi_GetParam16(&r, 3), 320);
  EXPECT_EQ(ExtApi_GetParam16(&r, 4), 180);
  ExtApiCommand g = send({2, 10, 9, 3, 0, 0, 14});
  EXPECT_EQ(ExtApi_GetParam16(&g, 0), 16);
  EXPECT_EQ(ExtApi_GetParam16(&g, 1), win().x);
  EXPECT_EQ(ExtApi_GetParam16(&g, 2), win().y);
  EXPECT_EQ(ExtApi_GetParam16(&g, 3), 320);
  // Class 2 set-crop restores the window from the new crop.
  send({2, 2, 7, 3, 0, 0, 0, 2, Params{100, 60, 800, 450}});
  EXPECT_EQ(rec().crop.w, 800);
  EXPECT_EQ(win().x, 100);
  EXPECT_EQ(win().w, 800);
  EXPECT_EQ(win().stream, 0);
}

}  // namespace
