// The media model on fixtures: quality mapping, the encoder write and its
// limits, sub-stream re-centring and the options of a model-table fixture.
// The shared image is a local record; change messages go nowhere (no queue).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "kandor_model_tables.h"
#include "onvif_media.h"
#include "wsdevd.h"

namespace {

// Each test gets a fresh fixture object, but the globals it points at persist between tests, so
// SetUp has to reset every one that a test may have changed.
class MediaModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char dir[] = "/tmp/wsdevd_media_model.XXXXXX";
    root_ = mkdtemp(dir);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    std::system(("mkdir -p '" + root_ + "/etc'").c_str());
    // The temporary stream is closed at the end of the statement, so the table is complete before
    // the media model is initialised. The section name must match model_name below, and the
    // options test relies on there being no row for a 1280x960 main picture.
    std::ofstream(root_ + "/etc/model_tables") << "[QDX-1080]\n"
                                                  "row 12 7 7 5 30 25 20 15\n"
                                                  "row 7 7 7 5 30 25 20 15\n"
                                                  "row 4 4 4 1 25 15 10 5\n";
    image_ = GlobalSetting{};
    // The global points into this fixture object, so TearDown has to clear it before the object is
    // destroyed.
    g_onvif.shm = &image_;
    g_onvif.sys_queue = -1;
    g_onvifMesgSettle = 0;
    // Tests change the sensor type and the model name, and this restores them.
    g_onvif.model = ModelParam{};
    std::snprintf(g_onvif.model.model_name, sizeof(g_onvif.model.model_name), "QDX-1080");
    g_onvif.model.sensor_type = 1;
    g_onvif.model.input_resol = 12;
    const uint32_t size[4][2] = {{1920, 1080}, {1280, 720}, {1280, 720}, {720, 480}};
    for (uint32_t n = 0; n < 4; ++n) {
      StreamRecord& s = image_.stream[n];
      s.stream_index = n;
      s.en = 1;
      s.width = size[n][0];
      s.height = size[n][1];
      // Codec 0 is JPEG and 1 is H.264, so stream 1 is the only JPEG stream.
      s.codec = n == 1 ? 0 : 1;
      s.fps = s.maxfps = 30;
      s.br = s.maxbr = 4096000;
      s.gop = 30;
      // The two codecs store quality on different scales: 50 for JPEG and 35 for H.264 both stand
      // for quality 50.
      s.quality = n == 1 ? 50 : 35;
    }
    // The daemon's own copy must start out equal to the shared image. A test that edits image_
    // directly has to repeat this assignment before it calls the encoder write.
    g_currset = image_;
    ovAPI_InitMedia();
  }
  void TearDown() override {
    g_onvif.shm = nullptr;
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  // The parameters are read back through the API, so a test changes one field and leaves the rest
  // valid. EXPECT is used because ASSERT cannot appear in a function that returns a value.
  VideoEncoderParams params(int s) {
    VideoEncoderParams p{};
    EXPECT_EQ(ovAPI_GetVideoEncoder(s, &p), 0);
    return p;
  }
  // Comparing raw bytes catches a change to any field, not only those a test names.
  std::string image_bytes() const { return std::string(reinterpret_cast<const char*>(&image_), sizeof(image_)); }

  std::string root_;
  GlobalSetting image_{};
};

// Requested quality falls into steps that begin at 40, 50, 60 and 75, with everything lower in the
// first step. Higher quality raises the JPEG level but lowers the H.264 one: 59 gives 50 and 35,
// while 60 gives 60 and 32. Reading also accepts levels between the steps, so H.264 level 31 reads
// as 75 and 32 as 60.
TEST_F(MediaModelTest, QualityBothWays) {
  const struct {
    int quality;
    uint32_t jpeg, h264;
  } write[] = {{0, 20, 45},  {39, 20, 45}, {40, 40, 40}, {49, 40, 40}, {50, 50, 35},
               {59, 50, 35}, {60, 60, 32}, {74, 60, 32}, {75, 75, 30}, {100, 75, 30}};
  for (const auto& w : write) {
    EXPECT_EQ(ovAPI_QualityToLevel(w.quality, 0), w.jpeg) << w.quality;
    EXPECT_EQ(ovAPI_QualityToLevel(w.quality, 1), w.h264) << w.quality;
  }
  const struct {
    uint32_t level, jpeg, h264;
  } read[] = {{20, 20, 75}, {31, 20, 75}, {32, 20, 60}, {35, 20, 50}, {40, 40, 40}, {45, 40, 20}, {75, 75, 20}};
  for (const auto& r : read) {
    EXPECT_EQ(ovAPI_LevelToQuality(r.level, 0), r.jpeg) << r.level;
    EXPECT_EQ(ovAPI_LevelToQuality(r.level, 1), r.h264) << r.level;
  }
  // JPEG 39.9 (the request's float, truncated) stores 20 and reads back 20.
  VideoEncoderParams p = params(1);
  p.quality = static_cast<uint32_t>(39.9f);
  ASSERT_EQ(ovAPI_SetVideoEncoder(1, &p, true), 0);
  EXPECT_EQ(image_.stream[1].quality, 20u);
  EXPECT_EQ(params(1).quality, 20u);
  // H.264 60 stores 32 and reads back 60.
  p = params(2);
  p.quality = 60;
  ASSERT_EQ(ovAPI_SetVideoEncoder(2, &p, true), 0);
  EXPECT_EQ(image_.stream[2].quality, 32u);
  EXPECT_EQ(params(2).quality, 60u);
}

TEST_F(MediaModelTest, FrameRateAboveTheMaximumFailsOrIsLoweredOnSensorType2) {
  VideoEncoderParams p = params(0);
  p.fps = 60;
  const std::string before = image_bytes();
  // Both copies are saved before the refused write, since a later check of the frame rate could
  // leave other fields already changed.
  const std::string current(reinterpret_cast<const char*>(&g_currset), sizeof(g_currset));
  EXPECT_EQ(ovAPI_SetVideoEncoder(0, &p), -1);
  EXPECT_EQ(image_bytes(), before);
  // Nothing half-written in the daemon's copy either (the size is checked with the rate).
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g_currset), sizeof(g_currset)), current);
  // The same request for 60 is sent again, and now it is lowered to the stream's 30 instead of
  // refused.
  g_onvif.model.sensor_type = 2;
  ASSERT_EQ(ovAPI_SetVideoEncoder(0, &p), 0);
  EXPECT_EQ(image_.stream[0].fps, 30u);
  EXPECT_EQ(image_.stream[0].maxfps, 30u);
  EXPECT_EQ(image_.stream[0].gop, 30u);
}

TEST_F(MediaModelTest, SubStreamsRecentredAfterAMainSizeChange) {
  image_.stream[3].roi.roi_zoom_enable = 1;
  // The encoder write works from the daemon's copy as well, so the zoom flag set above must be in
  // both.
  g_currset = image_;
  VideoEncoderParams p = params(0);
  p.width = 640;
  p.height = 480;
  ASSERT_EQ(ovAPI_SetVideoEncoder(0, &p), 0);
  // A 640x480 main picture allows 640x480, 640x480 and 320x240.
  EXPECT_EQ(image_.stream[1].width, 640u);
  EXPECT_EQ(image_.stream[1].height, 480u);
  EXPECT_EQ(image_.stream[2].width, 640u);
  EXPECT_EQ(image_.stream[3].width, 320u);
  EXPECT_EQ(image_.stream[3].height, 240u);
  const RoiBlock& r1 = image_.stream[1].roi;
  EXPECT_EQ(r1.roi_x, (640 - 320) / 2);
  EXPECT_EQ(r1.roi_y, (480 - 240) / 2);
  EXPECT_EQ(r1.roi_width, 640);
  EXPECT_EQ(r1.roi_height, 480);
  // getROIArea takes the rectangle by address, so the expected zoom is worked out on local
  // variables holding the same 160, 120, 640 and 480 as the record.
  int32_t x = (640 - 320) / 2, y = (480 - 240) / 2, w = 640, h = 480;
  EXPECT_EQ(r1.roi_zoom, getROIArea(&x, &y, &w, &h, 640, 480, 640, 480));
  // The full-frame stream gets the whole main frame.
  const RoiBlock& r3 = image_.stream[3].roi;
  EXPECT_EQ(r3.roi_x, 0);
  EXPECT_EQ(r3.roi_y, 0);
  EXPECT_EQ(r3.roi_width, 640);
  EXPECT_EQ(r3.roi_height, 480);
  EXPECT_EQ(r3.roi_zoom, 0);
  EXPECT_EQ(r3.roi_zoom_enable, 1);
}

TEST_F(MediaModelTest, FrameRateAndBitrateCapsOfEveryStream) {
  image_.stream[2].fps = 5;
  // 9000000 is above the limit of either picture size, so both sub-streams must be lowered even
  // though the request names only stream 0.
  image_.stream[2].br = 9000000;
  image_.stream[3].br = 9000000;
  g_currset = image_;
  VideoEncoderParams p = params(0);
  p.fps = 12;
  p.bitrate_kbps = 3000;
  ASSERT_EQ(ovAPI_SetVideoEncoder(0, &p), 0);
  // Requests are in kilobits and the record in bits, with a factor of 1024: 3000 becomes 3072000,
  // which is under the 6144000 maximum and is kept.
  EXPECT_EQ(image_.stream[0].br, 3000u * 1024);
  EXPECT_EQ(image_.stream[0].maxbr, 6144000u);
  // Sub-streams never above stream 0's frame rate.
  EXPECT_EQ(image_.stream[1].fps, 12u);
  EXPECT_EQ(image_.stream[1].maxfps, 12u);
  // Frame rate 5: the maximum stored is 1024000, the bitrate only lowered to the size's limit.
  EXPECT_EQ(image_.stream[2].maxbr, 1024000u);
  // The stored bitrate may therefore be higher than the stored maximum of the same stream, so the
  // two must not be assumed to be ordered.
  EXPECT_EQ(image_.stream[2].br, 6144000u);
  EXPECT_EQ(image_.stream[3].maxbr, 4096000u);  // 720x480
  EXPECT_EQ(image_.stream[3].br, 4096000u);
  // The group length may span at most two seconds of frames. The initial 30 is too long at 12
  // frames per second, where the limit is 24, and at 5, where it is 10.
  for (int n = 0; n < 4; ++n) EXPECT_LE(image_.stream[n].gop, 2 * image_.stream[n].fps) << n;
}

TEST_F(MediaModelTest, OptionsAndTheirSafeAnswerWithoutARow) {
  // The record is reused without being cleared, so the zero H.264 values expected at the end hold
  // only if a later call overwrites the 5 sizes and the maximum of 30 from the first one.
  VideoEncoderOptionsRecord o{};
  ASSERT_EQ(ovAPI_GetVideoEncoderOptions(3, false, &o), 0);
  EXPECT_EQ(o.h264.count, 5);
  EXPECT_EQ(o.h264.size[0].width, 720);
  EXPECT_EQ(o.h264.gov_max, 30);
  EXPECT_EQ(ovAPI_GetVideoEncoderOptions(4, false, &o), -1);
  // A main size with no row: empty lists and ranges 0..0.
  g_currset.stream[0].width = 1280;
  g_currset.stream[0].height = 960;
  ASSERT_EQ(ovAPI_GetVideoEncoderOptions(1, false, &o), 0);
  EXPECT_EQ(o.jpeg.present, 1);
  EXPECT_EQ(o.jpeg.count, 0);
  EXPECT_EQ(o.jpeg.fps_min, 0);
  EXPECT_EQ(o.jpeg.fps_max, 0);
  // A model that matches no entry: every list empty.
  std::snprintf(g_onvif.model.model_name, sizeof(g_onvif.model.model_name), "OTHER");
  ASSERT_EQ(ovAPI_GetVideoEncoderOptions(0, true, &o), 0);
  EXPECT_EQ(o.jpeg.count + o.h264.count, 0);
  EXPECT_EQ(o.h264.gov_max, 0);
  // The quality range does not come from the model table, so it is still filled in when no entry
  // matches.
  EXPECT_EQ(o.quality_max, 100);
}

TEST_F(MediaModelTest, LookupsAndUseCounts) {
  int index = -1;
  EXPECT_TRUE(ovAPI_FixedProfileIndex("Dynamic", &index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(ovAPI_FixedProfileIndex("5", &index));
  // Encoder tokens count from one and indices from zero, so "4" is index 3.
  EXPECT_EQ(ovAPI_FindVideoEncoder("4"), 3);
  EXPECT_EQ(ovAPI_FindVideoEncoder("JPEG_1"), -1);
  // A created profile is found only once it has an encoder configuration.
  g_media.slot[4].in_use = 1;
  std::snprintf(g_media.slot[4].token, MEDIA_TEXT, "mine");
  EXPECT_EQ(ovAPI_FindProfile("mine", nullptr), -1);
  std::snprintf(g_media.slot[4].vec, MEDIA_TEXT, "3");
  int slot = -1;
  // The return value is the encoder index, here 2 for configuration "3", while the profile's
  // position in the slot array comes back through the pointer.
  EXPECT_EQ(ovAPI_FindProfile("mine", &slot), 2);
  EXPECT_EQ(slot, 4);
  // Release of a count at 0 leaves 0; unknown tokens change nothing.
  g_media.meta.use_count = 0;
  EXPECT_EQ(ovAPI_Release("1", 'a'), 0);
  EXPECT_EQ(g_media.asc.use_count, 3u);
  // Five releases against a count of 3 must stop at 0; the count is unsigned and would otherwise
  // wrap to a huge value.
  for (int i = 0; i < 5; ++i) ovAPI_Release("1", 'a');
  EXPECT_EQ(g_media.asc.use_count, 0u);
  EXPECT_EQ(ovAPI_Acquire("9", 'e'), -1);
  EXPECT_EQ(ovAPI_Acquire("2", 'e'), 0);
  EXPECT_EQ(g_media.vec[1].use_count, 2u);
}

}  // namespace
