// The start-up sequence through the command layer on the virtual chip for a
// bare-sensor camera and a 1920x1080 camera block: every stream's output,
// read by ffprobe, carries the configured codec, profile, level, size and
// frame rate; changed settings show in the output that follows.
#include "extapi_camera.h"

namespace {

using namespace extapi_test;

class Startup : public Camera {
 protected:
  Startup() { budget_ = 4; }
  // Creates, opens dump writers and runs every enabled stream.
  void start(int cw, int ch) {
    sys_create(cw, ch);
    ASSERT_EQ(ea_sys(), 0);
    create_streams();
    ASSERT_NE(g_extapi.obj.ws, nullptr);
    ASSERT_EQ(parks_.parks, 0);
  }
  const CodecObjectHead* enc_head(int index) {
    ExtApiObjects& o = g_extapi.obj;
    switch (index) {
      case 0: return o.lvpp_enc ? &o.lvpp_enc->head : nullptr;
      case 1: return o.mjpeg_enc ? &o.mjpeg_enc->head : nullptr;
      case 2: return o.nvpp_enc[0] ? &o.nvpp_enc[0]->head : nullptr;
      default: return o.nvpp_enc[1] ? &o.nvpp_enc[1]->head : nullptr;
    }
  }
};

TEST_F(Startup, BareSensorCamera) {
  use_model({1, 9, {{1, 4}, {2, 4}, {3, 1}, {100, 9}}});
  StreamConfig s1{1, 1, 1152, 864, 30, 3000000, 0, 30, 1, 50, 1, 0};
  StreamConfig s2{1, 0, 640, 480, 30, 2000000, 0, 30, 1, 60, 2, 0};
  StreamConfig s3{1, 1, 640, 480, 30, 1000000, 0, 15, 1, 50, 0, 0};
  StreamConfig s4{1, 1, 320, 240, 30, 500000, 0, 10, 1, 50, 2, 1};
  put_stream(0, s1);
  put_stream(1, s2);
  put_stream(2, s3);
  put_stream(3, s4);
  start(1152, 864);
  EXPECT_EQ(g_extapi.state.input_fps, 30u);
  EXPECT_EQ(vchip_InputFormat(0), 0x381028u);
  EXPECT_EQ(ea_sys(), 5);
  std::string f1 = dump(16, "s1.h264"), f2 = dump(49, "s2.mjpeg"), f3 = dump(18, "s3.h264"), f4 = dump(19, "s4.h264");
  run_streams();
  EXPECT_EQ(ea_sys(), 9);
  EXPECT_EQ(ea_get(EA_ST_VIDEO), 5);
  EXPECT_EQ(ea_get(EA_ST_MJPEG), 5);
  for (int i = 0; i < 4; ++i) wait_coded(enc_head(i), 4);
  settle();
  EXPECT_EQ(probe(f1), "codec_name=h264\nprofile=Main\nwidth=1152\nheight=864\nlevel=40\nr_frame_rate=30/1\n");
  EXPECT_EQ(probe(f2), "codec_name=mjpeg\nprofile=Baseline\nwidth=640\nheight=480\nlevel=-99\nr_frame_rate=25/1\n");
  EXPECT_EQ(probe(f3),
            "codec_name=h264\nprofile=Constrained Baseline\nwidth=640\nheight=480\nlevel=40\nr_frame_rate=30/1\n");
  // Stream 4 scales with the divider: a 1152x864 stream 1 at 30 fps gives a
  // third of its pictures.
  EXPECT_EQ(probe(f4), "codec_name=h264\nprofile=High\nwidth=320\nheight=240\nlevel=40\nr_frame_rate=10/1\n");
  EXPECT_EQ(g_extapi.video.nvpp[1].divider, 3);
  EXPECT_EQ(g_extapi.video.nvpp[0].divider, 1);
  EXPECT_EQ(parks_.parks, 0);
}

TEST_F(Startup, FullHdCameraBlock) {
  use_model({4, 12, {{1, 4}, {2, 7}, {3, 5}, {100, 12}}});
  StreamConfig s1{1, 1, 1920, 1080, 30, 4000000, 0, 32, 1, 50, 2, 0};
  StreamConfig s2{0};
  StreamConfig s3{1, 1, 1280, 720, 30, 2000000, 0, 30, 1, 50, 1, 1};
  StreamConfig s4{1, 1, 720, 480, 30, 1000000, 0, 30, 1, 50, 1, 1};
  put_stream(0, s1);
  put_stream(1, s2);
  put_stream(2, s3);
  put_stream(3, s4);
  start(1920, 1080);
  EXPECT_EQ(vchip_InputFormat(0), 0x600abu);
  EXPECT_EQ(vchip_InputFormat(1), 0u);
  int32_t timing = 0;
  ASSERT_EQ(vchip_ObjectParam(CODEC_SYSCTL_OBJECT, 15, &timing), 0);
  EXPECT_EQ(timing, 0x41000);
  std::string f1 = dump(16, "s1.h264"), f3 = dump(18, "s3.h264"), f4 = dump(19, "s4.h264");
  run_streams();
  for (int i : {0, 2, 3}) wait_coded(enc_head(i), 4);
  settle();
  EXPECT_EQ(probe(f1), "codec_name=h264\nprofile=High\nwidth=1920\nheight=1080\nlevel=40\nr_frame_rate=30/1\n");
  // Streams 3 and 4 are cut from a stream 1 larger than 1280x720 at 30 fps:
  // every third picture.
  EXPECT_EQ(probe(f3), "codec_name=h264\nprofile=Main\nwidth=1280\nheight=720\nlevel=40\nr_frame_rate=10/1\n");
  EXPECT_EQ(probe(f4), "codec_name=h264\nprofile=Main\nwidth=720\nheight=480\nlevel=31\nr_frame_rate=10/1\n");
  EXPECT_EQ(parks_.parks, 0);
}

// Frame rate, group length and bit rate sent while the stream runs.
TEST_F(Startup, ChangedSettingsShowInTheNextOutput) {
  use_model({1, 10, {{1, 0}, {2, 4}, {3, 0}, {100, 0}}});
  StreamConfig s1{1, 1, 1280, 1024, 30, 200000, 0, 32, 1, 50, 2, 0};
  StreamConfig s3{1, 1, 640, 480, 30, 3000000, 0, 30, 1, 50, 2, 0};
  StreamConfig off{0};
  put_stream(0, s1);
  put_stream(1, off);
  put_stream(2, s3);
  put_stream(3, off);
  budget_ = 0;
  set_budget(8);
  start(1280, 1024);
  std::string before = dump(18, "before.qbox", "qbox");
  run_streams();
  const CodecObjectHead* h = enc_head(2);
  wait_coded(h, 8);
  settle();
  WriteStreamer_CloseBitstreamWriterWait(g_extapi.obj.ws, "dump", ("file=" + before + ",format=qbox").c_str(), 2000);
  std::string after = dump(18, "after.qbox", "qbox");
  std::string after_es = dump(18, "after.h264", "es");
  send({2, 2, 8, 0, 0, 0, 4, 2, Params{15}});
  send({2, 2, 8, 0, 0, 0, 6, 2, Params{4}});
  send({2, 2, 8, 0, 0, 0, 3, 4, Params{}.u32(12, 100000)});
  send({2, 2, 8, 0, 0, 0, 23, 0});
  EXPECT_EQ(g_extapi.video.nvpp[0].pending, 0);
  set_budget(20);
  wait_coded(h, 20);
  settle();
  std::vector<Box> a = read_boxes(before), b = read_boxes(after);
  ASSERT_EQ(a.size(), 8u);
  ASSERT_EQ(b.size(), 12u);
  // Group length 4: a key frame (SPS first) every fourth picture.
  for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(first_nal(b[i]) == 7, i % 4 == 0) << i;
  EXPECT_EQ(first_nal(a[0]), 7);
  for (size_t i = 1; i < a.size(); ++i) EXPECT_NE(first_nal(a[i]), 7) << i;
  // 15 fps: 6000 ticks between pictures and in the stream's timing.
  EXPECT_EQ(b[1].cts - b[0].cts, 6000u);
  EXPECT_EQ(a[1].cts - a[0].cts, 3000u);
  EXPECT_TRUE(contains(probe(after_es), "r_frame_rate=15/1")) << probe(after_es);
  // A thirtieth of the bit rate: the coded pictures shrink.
  size_t bytes_a = 0, bytes_b = 0;
  for (size_t i = 4; i < a.size(); ++i) bytes_a += a[i].sample.size();
  for (size_t i = 4; i < 8; ++i) bytes_b += b[i].sample.size();
  EXPECT_LT(bytes_b * 2, bytes_a) << bytes_a << " then " << bytes_b;
  // The chip took the values.
  VChipObjectInfo info = info_of(h);
  EXPECT_EQ(info.bitrate, 100000u);
}

// Stopping every stream and running them again, as the full restart does.
TEST_F(Startup, StopAllAndRunAllAgain) {
  use_model({1, 9, {{1, 0}, {2, 1}, {3, 0}, {100, 0}}});
  StreamConfig s1{1, 1, 1152, 864, 30, 1000000, 0, 30, 1, 50, 2, 0};
  StreamConfig s3{1, 1, 320, 240, 30, 500000, 0, 30, 1, 50, 2, 0};
  StreamConfig off{0};
  put_stream(0, s1);
  put_stream(1, off);
  put_stream(2, s3);
  put_stream(3, off);
  start(1152, 864);
  run_streams();
  wait_coded(enc_head(0), 4);
  send({0, 2, 5, 0, 1152, 864, 1});
  EXPECT_EQ(ea_sys(), 7);
  EXPECT_EQ(g_extapi.net.entry[0].state, 3u);
  EXPECT_EQ(g_extapi.net.entry[2].state, 3u);
  // Run-all while streams run is refused; after the stop it starts both.
  CaptureStderr();
  send({0, 2, 3, 0, 1152, 864, 1});
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(ea_sys(), 9);
  EXPECT_EQ(g_extapi.net.entry[0].state, 5u);
  EXPECT_EQ(g_extapi.net.entry[2].state, 5u);
  CaptureStderr();
  send({0, 2, 3, 0, 1152, 864, 1});
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]RunRecordAll skip, state:5\n"));
  std::string f = dump(18, "again.h264");
  set_budget(8);
  wait_coded(enc_head(2), 8);
  settle();
  EXPECT_TRUE(contains(probe(f), "width=320\nheight=240"));
  EXPECT_EQ(parks_.parks, 0);
}

// A model without a stream-4 size leaves its encoder out; creating
// resources twice makes nothing new; the skip flag keeps to stream 1.
TEST_F(Startup, ResourcesFollowTheModel) {
  use_model({1, 9, {{1, 0}, {2, 1}, {3, 0}, {100, 0}}});
  put_stream(0, StreamConfig{1, 1, 1152, 864});
  put_stream(2, StreamConfig{1, 1, 320, 240});
  start(1152, 864);
  ExtApiObjects& o = g_extapi.obj;
  EXPECT_NE(o.nvpp_enc[0], nullptr);
  EXPECT_EQ(o.nvpp_enc[1], nullptr);
  EXPECT_EQ(o.mjpeg_enc, nullptr);
  EXPECT_EQ(o.snap_enc, nullptr);
  EXPECT_EQ(g_extapi.net.created_count, 2u);
  uint32_t objects = vchip_FindObject("avcenc");
  h264_create(2);
  EXPECT_EQ(g_extapi.net.created_count, 2u);
  EXPECT_EQ(vchip_FindObject("avcenc"), objects);
  // Run-all skips the empty entries.
  CaptureStderr();
  send({0, 2, 3, 0, 0, 0, 1});
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(g_extapi.net.entry[3].state, 0u);
}

TEST_F(Startup, SkipResourcesKeepsToStreamOne) {
  use_model({1, 9, {{1, 4}, {2, 4}, {3, 1}, {100, 9}}});
  sys_create(1152, 864);
  send({0, 2, 6, 2, 1152, 864, 21});
  put_stream(0, StreamConfig{1, 1, 1152, 864});
  h264_create(0);
  ExtApiObjects& o = g_extapi.obj;
  EXPECT_NE(o.lvpp_enc, nullptr);
  EXPECT_EQ(o.nvpp_enc[0], nullptr);
  EXPECT_EQ(o.mjpeg_enc, nullptr);
  EXPECT_EQ(o.snap_enc, nullptr);
  EXPECT_EQ(ea_sys(), 5);
}

}  // namespace
