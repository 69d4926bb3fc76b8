// Motion regions of the real streamer under a test system manager: a region
// set through the system queue (section 225, forwarded to the codec thread
// as 321) makes the virtual chip's encoder report the moving test object
// inside it, seen here, in another process, as the region's bit in shared
// memory segment 239 (one byte per stream, bit n = region id n). Deleting the
// region or switching detection off ends its bits; a region for streams 2-4
// is refused while stream 3 is 1280x720.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "camera_harness.h"
#include "default_setting.h"
#include "kandor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSectionVmd = 225;
constexpr uint32_t kOpAdd = 1, kOpDelete = 2, kOpRecreate = 3;
constexpr uint32_t kAllRegions = 0xff;


void put_stream(StreamRecord& r, uint32_t en, uint32_t w, uint32_t h) {
  r.en = en;
  r.codec = 1;
  r.width = w;
  r.height = h;
  r.fps = 10;
  r.maxfps = 30;
  r.br = 256000;
  r.rc = 0;
  r.gop = 10;
  r.pf = 1;
  r.quality = 50;
  r.t_enable = 0;
  // Scaled from the whole 640x480 stream-1 picture: the moving object is in
  // every stream's picture all the time.
  r.roi.roi_zoom_enable = 1;
  r.roi.roi_x = 0;
  r.roi.roi_y = 0;
  r.roi.roi_width = 640;
  r.roi.roi_height = 480;
  std::memset(r.roi.roi_move, 0, sizeof(r.roi.roi_move));
}

// A region over the whole picture (page coordinates of the sensor module:
// 1920x1080), so the moving object is always inside it.
void put_region(VmdSetting& v, int slot, uint16_t id) {
  VmdRegion& r = v.region[slot];
  r = VmdRegion{};
  r.md_rgn_id = id;
  r.md_rgn_enable = 1;
  r.md_rgn_left = 0;
  r.md_rgn_top = 0;
  r.md_rgn_right = 1920;
  r.md_rgn_bottom = 1080;
  r.md_rgn_time = 1;
  r.md_rgn_thre = 10;
  r.md_rgn_sen = 80;
}

void free_region(VmdSetting& v, int slot) {
  v.region[slot] = VmdRegion{};
  v.region[slot].md_rgn_id = GS_VMD_REGION_FREE;
}

class MotionRegionCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    gs_default_image(&image_);
    image_.network.rtsp_port = free_tcp_port();
    image_.audio.en = 0;
    // Small, slow H.264 streams 1, 3 and 4 (the virtual chip encodes for real).
    put_stream(image_.stream[0], 1, 640, 480);
    put_stream(image_.stream[1], 0, 320, 240);
    image_.stream[1].codec = 0;  // stream 2 is the Motion JPEG one
    put_stream(image_.stream[2], 1, 320, 240);
    put_stream(image_.stream[3], 1, 320, 240);
  }

  void TearDown() override {
    if (seg_) cmLib_SharedMemClose(seg_);
  }

  void start() {
    cam_.write_model("sensor_type=1\ninput_resol=9\n");
    cam_.write_file("/mnt/user/conf.d/secure", "enable=0\n");
    cam_.create_segments(&image_);
    ASSERT_GE(cmLib_SharedMemOpen(239, 2048, &seg_), 0);
    vmd_ = static_cast<volatile uint8_t*>(seg_);
    unsetenv("CAMERA_FAKE_CLOCK");
    cam_.start(STREAMER_BIN);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(122, &h)) << cam_.child_log();
    ASSERT_EQ(cam_.send(200), 0);
    ASSERT_TRUE(cam_.wait_system_id(MSG_MODULE_READY, &h));
    // The live server listens once the codec thread has made the streams.
    ASSERT_TRUE(wait_listening(image_.network.rtsp_port, 30)) << cam_.child_log();
  }


  // The system manager's motion-setting change of one stream.
  void send_vmd(uint32_t stream, uint32_t op, uint32_t id) {
    uint32_t param = stream | (op << 8) | (id << 16);
    ASSERT_EQ(cam_.send(kSectionVmd, &param, &vmd(stream), sizeof(VmdSetting)), 0);
  }

  VmdSetting& vmd(uint32_t stream) { return image_.vmd[stream]; }

  uint8_t flags(int stream) const { return vmd_[stream]; }
  void clear_flags() {
    for (int s = 0; s < 4; ++s) vmd_[s] = 0;
  }

  // Clears the flags and waits for the streamer's next copy into the
  // segment; the flag bytes of the four streams, or 0 when none came.
  uint32_t next_copy(int seconds = 15) {
    clear_flags();
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      uint32_t v = 0;
      for (int s = 0; s < 4; ++s) v |= static_cast<uint32_t>(flags(s)) << (8 * s);
      if (v) return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // Waits for `in_a_row` copies in a row whose flag bytes are exactly want
  // (the codec thread takes the change in its own time; earlier copies may
  // still hold the motion seen before it). After a region ends, one copy
  // without its bit proves nothing: every region's event comes on its own,
  // and a copy taken between two regions' events of one picture lacks the
  // later one, which shows in the next copy. Two in a row do.
  bool wait_copy(uint32_t want, uint32_t* last, int in_a_row = 1, int seconds = 15) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    int run = 0;
    while (Clock::now() < end) {
      *last = next_copy(seconds);
      run = *last == want ? run + 1 : 0;
      if (run == in_a_row) return true;
    }
    return false;
  }

  // Over `copies` further copies no flag outside want appears, and together
  // they show every flag of want (a loaded machine may encode too few
  // pictures in one copy's half second for every region to see the object,
  // and a copy is taken as soon as any stream's byte is set, so one stream's
  // flag may come only copies after another's).
  void expect_steady(uint32_t want, int copies) {
    uint32_t seen = 0;
    for (int i = 0; i < copies; ++i) {
      uint32_t v = next_copy();
      EXPECT_EQ(v & ~want, 0u) << std::hex << "copy " << i << ": " << v;
      seen |= v;
    }
    EXPECT_EQ(seen, want) << std::hex << "flags seen over " << copies << " copies";
  }

  // The streamer is still up and its sanitizers reported nothing.
  void expect_healthy() {
    EXPECT_TRUE(cam_.running());
    std::string log = cam_.child_log();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }

  GlobalSetting image_{};
  CameraHarness cam_;
  void* seg_ = nullptr;
  volatile uint8_t* vmd_ = nullptr;
};

TEST_F(MotionRegionCamera, RegionsAddedAndDeletedThroughSection225) {
  start();
  // No region yet: the encoders report nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(flags(0) | flags(2) | flags(3), 0) << cam_.child_log();

  // Regions 0 and 1 on stream 1, detection on.
  vmd(0).md_enable = 1;
  put_region(vmd(0), 0, 0);
  send_vmd(0, kOpAdd, 0);
  put_region(vmd(0), 1, 1);
  send_vmd(0, kOpAdd, 1);
  uint32_t last = 0;
  ASSERT_TRUE(wait_copy(0x03, &last)) << std::hex << last << cam_.child_log();

  // Region 2 on stream 4 (its own encoder) shows in stream 4's byte.
  vmd(3).md_enable = 1;
  put_region(vmd(3), 0, 2);
  send_vmd(3, kOpAdd, 2);
  ASSERT_TRUE(wait_copy(0x04000003, &last)) << std::hex << last;

  // The web deletes region 0 of stream 1: its bit ends, region 1 goes on.
  free_region(vmd(0), 0);
  send_vmd(0, kOpDelete, 0);
  ASSERT_TRUE(wait_copy(0x04000002, &last, 2)) << std::hex << last;
  expect_steady(0x04000002, 6);

  // A delete for a region still in the record leaves it in the encoder.
  send_vmd(0, kOpDelete, 1);
  expect_steady(0x04000002, 6);

  // Detection off for stream 1 (all regions re-made, then detection set).
  vmd(0).md_enable = 0;
  send_vmd(0, kOpRecreate, kAllRegions);
  ASSERT_TRUE(wait_copy(0x04000000, &last, 2)) << std::hex << last;
  expect_steady(0x04000000, 4);

  // And on again: region 1 reports once more.
  vmd(0).md_enable = 1;
  send_vmd(0, kOpRecreate, kAllRegions);
  ASSERT_TRUE(wait_copy(0x04000002, &last)) << std::hex << last;

  // Stream 4's region deleted too, stream 1's off: nothing is reported.
  free_region(vmd(3), 0);
  send_vmd(3, kOpDelete, 2);
  vmd(0).md_enable = 0;
  send_vmd(0, kOpRecreate, kAllRegions);
  // Whatever the encoders saw before the change may still be copied once.
  next_copy(2);
  EXPECT_EQ(next_copy(3), 0u) << std::hex << "flags after every region ended";
  expect_healthy();
}

TEST_F(MotionRegionCamera, ThirdStreamAt720pRefusesRegionsOfStreamsTwoToFour) {
  // Stream 3 configured (not enabled) at 1280x720; stream 4 runs at 320x240.
  put_stream(image_.stream[2], 0, 1280, 720);
  start();
  vmd(3).md_enable = 1;
  put_region(vmd(3), 0, 0);
  send_vmd(3, kOpAdd, 0);
  // Stream 1 is not concerned: its region reports, stream 4's never does.
  vmd(0).md_enable = 1;
  put_region(vmd(0), 0, 1);
  send_vmd(0, kOpAdd, 1);
  uint32_t last = 0;
  ASSERT_TRUE(wait_copy(0x02, &last)) << std::hex << last << cam_.child_log();
  expect_steady(0x02, 6);
  expect_healthy();
}

}  // namespace
