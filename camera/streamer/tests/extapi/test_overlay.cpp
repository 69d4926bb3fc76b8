// Burned-in title, date/time, zoom label and text block, and motion regions,
// through class 2 on the virtual chip: what lands in the chip's overlay and
// region state, and what a decoder sees in the picture.
#include "extapi_camera.h"
#include "vchip_ext.h"

namespace {

using namespace extapi_test;

class Overlay : public Camera {
 protected:
  Overlay() { budget_ = 2; }
  void SetUp() override {
    Camera::SetUp();
    if (HasFatalFailure()) return;
    // The font files the system controller loads (their format is the
    // codec's; any bytes do for the virtual chip).
    for (const char* f : {"/usr/bin/MGSysFont08.bin", "/usr/bin/MGSysFont16.bin", "/usr/bin/MGSysFont32.bin"}) {
      std::string p = path(f);
      host_make_parent_dirs(p);
      FILE* fp = std::fopen(p.c_str(), "wb");
      ASSERT_NE(fp, nullptr);
      std::fputs("font", fp);
      std::fclose(fp);
    }
    use_model({1, 7, {{1, 0}, {2, 4}, {3, 0}, {100, 0}}});
    put_stream(0, StreamConfig{1, 1, 1280, 720, 30, 1000000});
    put_stream(2, StreamConfig{1, 1, 640, 480, 30, 500000});
    sys_create(1280, 720);
    create_streams();
    enc_ = g_extapi.obj.lvpp_enc->head.object_id;
  }
  std::string text(int region, uint32_t enc = 0) {
    char t[40] = {};
    vchip_OverlayText(enc ? enc : enc_, region, t, sizeof(t));
    return t;
  }
  int32_t param(int region, int p, uint32_t enc = 0) {
    int32_t v = -1;
    vchip_OverlayParam(enc ? enc : enc_, region, p, &v);
    return v;
  }
  uint32_t enc_ = 0;
};

TEST_F(Overlay, TitleAndTimeAtTheirPositions) {
  title(0, "FRONT DOOR", 64, 42, 1);
  EXPECT_EQ(text(0), "FRONT DOOR");
  EXPECT_EQ(param(0, 0), 1);
  EXPECT_EQ(param(0, 4), 64);
  EXPECT_EQ(param(0, 5), 42);
  EXPECT_NE(param(0, 1), 0);  // a font handle in codec memory
  EXPECT_EQ(param(0, 2), 16);
  EXPECT_EQ(param(0, 9), 30);
  EXPECT_EQ(param(0, 10), 10);
  // The date and time go below the title, two font heights down.
  EXPECT_EQ(param(1, 0), 1);
  EXPECT_EQ(param(1, 4), 64);
  EXPECT_EQ(param(1, 5), 42 + 32);
  EXPECT_EQ(g_extapi.video.lvpp.title_len, 10);
  EXPECT_EQ(g_extapi.staged_text_set, 0);
  // No title, the time stays: at the given y.
  title(0, "", 16, 24, 1);
  EXPECT_EQ(param(0, 0), 0);
  EXPECT_EQ(param(0, 1), 0);
  EXPECT_EQ(param(0, 2), 0);
  EXPECT_EQ(param(1, 0), 1);
  EXPECT_EQ(param(1, 5), 24);
  // Neither: both off.
  title(0, "", 16, 24, 0);
  EXPECT_EQ(param(1, 0), 0);
  // Stream 3's title goes to its own encoder.
  title(2, "SIDE", 16, 24, 0);
  uint32_t e3 = g_extapi.obj.nvpp_enc[0]->head.object_id;
  EXPECT_EQ(text(0, e3), "SIDE");
  EXPECT_EQ(param(0, 4, e3), 16);
}

TEST_F(Overlay, TitleLengthRules) {
  const std::string t31(31, 'A'), t32(32, 'B'), t33(33, 'C');
  // Staged texts: up to 31 characters.
  title(0, t31.c_str(), 16, 24, 0);
  EXPECT_EQ(text(0), t31);
  title(0, t32.c_str(), 16, 24, 0);
  EXPECT_EQ(param(0, 0), 0);  // not used: the title goes off
  // Directly 32 are accepted, 33 refused with nothing changed.
  EXPECT_EQ(ExtApi_SetBurnInText(16, 24, 2, t32.c_str(), 32, 0, 0), 0);
  EXPECT_EQ(text(0), t32);
  CaptureStderr();
  EXPECT_EQ(ExtApi_SetBurnInText(100, 100, 2, t33.c_str(), 33, 1, 0), -1);
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]SetBurnIn Fail, size over, chIdx:0, len:33\n"));
  EXPECT_EQ(text(0), t32);
  EXPECT_EQ(param(0, 4), 16);
  EXPECT_EQ(param(1, 0), 0);
  CaptureStderr();
  EXPECT_EQ(ExtApi_SetBurnInText(16, 24, 2, "X", 1, 0, 3), -1);
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]SetBurnIn Fail, unvalid chIdx:3\n"));
}

TEST_F(Overlay, ZoomLabelAtTheBottomOfA720Stream) {
  send({0, 2, 8, 0, 0, 0, 18, 2, Params{0, 0, 4, 1}});
  EXPECT_EQ(text(2), "X4");
  EXPECT_EQ(param(2, 0), 1);
  EXPECT_EQ(param(2, 4), 1070);
  EXPECT_EQ(param(2, 5), 624);
  EXPECT_EQ(param(2, 2), 32);  // HD streams use the 32-pixel font
  send({0, 2, 8, 0, 0, 0, 18, 2, Params{0, 0, 12, 0}});
  EXPECT_EQ(text(2), "X12");
  EXPECT_EQ(param(2, 5), 42);
}

TEST_F(Overlay, TextBlockLines) {
  BurnInBlock b{};
  b.line_count = 3;
  const char* lines[] = {"PRESET 3", "PAN 120.5", "TILT -10", "stale", "stale"};
  for (int i = 0; i < 5; ++i) {
    std::snprintf(b.text[i], sizeof(b.text[i]), "%s", lines[i]);
    b.length[i] = static_cast<int32_t>(std::strlen(lines[i]));
    b.x[i] = static_cast<uint32_t>(96 + i);
    b.y[i] = static_cast<uint32_t>(64 * (i + 1));
  }
  ExtApi_StageBurnInBlock(&b);
  send({0, 2, 8, 0, 0, 0, 19, 2, Params{3}});
  EXPECT_EQ(text(3), "PRESET 3");
  EXPECT_EQ(param(3, 4), 96);
  EXPECT_EQ(param(3, 5), 64);
  EXPECT_EQ(param(3, 2), 32);
  EXPECT_EQ(text(4), "PAN 120.5");
  EXPECT_EQ(param(4, 4), 97);
  EXPECT_EQ(param(4, 5), 128);
  EXPECT_EQ(text(5), "TILT -10");
  EXPECT_EQ(param(5, 0), 1);
  EXPECT_EQ(param(6, 0), 0);  // beyond the line count
  EXPECT_EQ(param(7, 0), 0);
  EXPECT_EQ(std::string(g_extapi.video.lvpp.title), "PRESET 3");
  // A count of 0 or above 5 changes nothing; a line of length 0 is off.
  b.line_count = 0;
  ExtApi_StageBurnInBlock(&b);
  send({0, 2, 8, 0, 0, 0, 19, 2, Params{3}});
  EXPECT_EQ(text(3), "PRESET 3");
  b.line_count = 6;
  ExtApi_StageBurnInBlock(&b);
  send({0, 2, 8, 0, 0, 0, 19, 2, Params{3}});
  EXPECT_EQ(param(6, 0), 0);
  b.line_count = 2;
  b.length[1] = 0;
  ExtApi_StageBurnInBlock(&b);
  send({0, 2, 8, 0, 0, 0, 19, 2, Params{2}});
  EXPECT_EQ(param(4, 0), 0);
  EXPECT_EQ(param(3, 2), 16);
}

TEST_F(Overlay, MotionRegionsInSixteenPixelUnits) {
  auto region = [&](int r) {
    VChipMotionRegion m{};
    EXPECT_EQ(vchip_MotionRegion(enc_, r, &m), 0);
    return m;
  };
  send({0, 2, 8, 0, 0, 0, 15, 2, Params{1, 0, 2, 100, 50, 200, 100, 150, 3}});
  VChipMotionRegion m = region(2);
  EXPECT_EQ(m.added, 1);
  EXPECT_EQ(m.x, 6);
  EXPECT_EQ(m.y, 3);
  EXPECT_EQ(m.w, 12);
  EXPECT_EQ(m.h, 6);
  EXPECT_EQ(m.enable, 1);
  EXPECT_EQ(m.sensitivity, 100);  // clamped
  EXPECT_EQ(m.time, 300);
  EXPECT_EQ(g_extapi.video.lvpp.vmd[2].x, 6);
  // Region ids beyond the record's eight are refused.
  CaptureStderr();
  send({0, 2, 8, 0, 0, 0, 15, 2, Params{1, 0, 8, 0, 0, 32, 32, 50, 1}});
  EXPECT_EQ(GetCapturedStderr(), "");
  send({0, 2, 8, 0, 0, 0, 15, 2, Params{3, 0, 2}});
  EXPECT_EQ(region(2).enable, 0);
  send({0, 2, 8, 0, 0, 0, 15, 2, Params{4, 0}});
  int32_t v = -1;
  ASSERT_EQ(vchip_ObjectParam(enc_, 413, &v), 0);
  EXPECT_EQ(v, 0);
  send({0, 2, 8, 0, 0, 0, 15, 2, Params{2, 0, 2}});
  EXPECT_EQ(region(2).added, 0);
  // A stream without an entry.
  CaptureStderr();
  send({3, 2, 8, 0, 0, 0, 15, 2, Params{1, 0, 1, 0, 0, 32, 32, 50, 1}});
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA_VA]AddVmdRegion Fail, chIdx:3\n"));
}

// The title is burned into the picture: decoded frames before and after it
// differ in its place.
TEST_F(Overlay, DecodedFrameShowsTheTitle) {
  std::string es = dump(16, "title.h264");
  stream_run(0);
  wait_coded(&g_extapi.obj.lvpp_enc->head, 2);
  title(0, "ENTRANCE", 64, 42, 0);
  set_budget(4);
  wait_coded(&g_extapi.obj.lvpp_enc->head, 4);
  settle();
  std::string raw = root_ + "/title.gray";
  int st = -1;
  run("ffmpeg -v error -y -i '" + es + "' -f rawvideo -pix_fmt gray '" + raw + "' 2>&1", &st);
  ASSERT_EQ(st, 0);
  std::vector<uint8_t> y = read_file(raw);
  const size_t frame = 1280 * 720;
  ASSERT_EQ(y.size(), 4 * frame);
  // The text at scale 3: 8 characters of 18 pixels, 21 pixels high, on a
  // dark backing box.
  auto count = [&](int f, bool dark) {
    int n = 0;
    for (int yy = 42; yy < 42 + 21; ++yy)
      for (int xx = 64; xx < 64 + 8 * 18; ++xx) {
        uint8_t v = y[static_cast<size_t>(f) * frame + static_cast<size_t>(yy) * 1280 + xx];
        n += dark ? v < 40 : v > 200;
      }
    return n;
  };
  EXPECT_GT(count(3, true), count(1, true) + 500);
  EXPECT_GT(count(3, false), count(1, false) + 300);
}

}  // namespace
