// The digital zoom on the virtual chip: after zooming stream 3 in, its
// decoded picture is the zoom window of stream 1's picture, scaled to its
// output size.
#include <cmath>
#include <cstdlib>

#include "extapi_camera.h"

namespace {

using namespace extapi_test;

class Crop : public Camera {
 protected:
  Crop() { budget_ = 2; }
  void configure(VChipConfig& c) override {
    Camera::configure(c);
    c.detail = 0;  // a still scene: pictures differ only where the window does
  }
  std::vector<uint8_t> gray(const std::string& file, const std::string& filter, int frame, size_t size) {
    std::string raw = file + ".gray";
    int st = -1;
    std::string out =
        run("ffmpeg -v error -y -i '" + file + "' " + filter + " -f rawvideo -pix_fmt gray '" + raw + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<uint8_t> all = read_file(raw);
    if (all.size() < (static_cast<size_t>(frame) + 1) * size) return {};
    return std::vector<uint8_t>(all.begin() + static_cast<long>(frame * size),
                                all.begin() + static_cast<long>((frame + 1) * size));
  }
  static double mean_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return d / static_cast<double>(a.size());
  }
};

TEST_F(Crop, DecodedStreamThreeFollowsTheZoomWindow) {
  use_model({1, 7, {{1, 0}, {2, 4}, {3, 0}, {100, 0}}});
  put_stream(0, StreamConfig{1, 1, 1280, 720, 30, 4000000});
  put_stream(2, StreamConfig{1, 1, 640, 480, 30, 4000000});
  sys_create(1280, 720);
  create_streams();
  vchip_SetBoxPosition(700, 300);
  std::string s1 = dump(16, "s1.h264"), s3 = dump(18, "s3.h264");
  run_streams();
  wait_coded(&g_extapi.obj.lvpp_enc->head, 2);
  wait_coded(&g_extapi.obj.nvpp_enc[0]->head, 2);
  ExtApiCommand r = send({2, 10, 8, 3, 0, 0, 2, 2, Params{16}});
  // Level 16: half the output size, half of the steps in from the corner.
  EXPECT_EQ(ExtApi_GetParam16(&r, 0), 16);
  EXPECT_EQ(ExtApi_GetParam16(&r, 1), 480);
  EXPECT_EQ(ExtApi_GetParam16(&r, 2), 240);
  EXPECT_EQ(ExtApi_GetParam16(&r, 3), 320);
  EXPECT_EQ(ExtApi_GetParam16(&r, 4), 240);
  int32_t v = 0;
  uint32_t nvpp = g_extapi.obj.nvpp[0]->head.object_id;
  ASSERT_EQ(vchip_ObjectParam(nvpp, 1, &v), 0);
  EXPECT_EQ(v, 320);
  ASSERT_EQ(vchip_ObjectParam(nvpp, 3, &v), 0);
  EXPECT_EQ(v, 480);
  set_budget(4);
  wait_coded(&g_extapi.obj.lvpp_enc->head, 4);
  wait_coded(&g_extapi.obj.nvpp_enc[0]->head, 4);
  settle();
  const size_t out = 640 * 480;
  std::vector<uint8_t> before = gray(s3, "", 1, out), after = gray(s3, "", 3, out);
  std::vector<uint8_t> whole = gray(s1, "-vf scale=640:480", 3, out);
  std::vector<uint8_t> window = gray(s1, "-vf crop=320:240:480:240,scale=640:480", 3, out);
  double before_whole = mean_diff(before, whole), before_window = mean_diff(before, window);
  double after_whole = mean_diff(after, whole), after_window = mean_diff(after, window);
  // Before the zoom stream 3 is the whole picture, after it the window.
  EXPECT_LT(before_whole * 3, before_window) << before_whole << " / " << before_window;
  EXPECT_LT(after_window * 3, after_whole) << after_window << " / " << after_whole;
  EXPECT_LT(after_window, 10.0);
  // The box (at 700,300 in stream 1) lands at twice its offset in the window.
  int bright = 0;
  for (int y = 130; y < 350; ++y)
    for (int x = 450; x < 630; ++x) bright += after[static_cast<size_t>(y) * 640 + x] > 220;
  EXPECT_GT(bright, 180 * 220 / 2);
  EXPECT_EQ(parks_.parks, 0);
}

}  // namespace
