// The real streamer under a test system manager, once per camera-module type:
// the configured streams come up on the live RTSP server (ffprobe), a new
// frame rate for stream 3 restarts stream 3 alone while stream 1 keeps
// playing (ffmpeg), a change of stream 1 restarts every stream, a window
// command reaches message box 240 (read here, another process) with notice
// 15, and the stop handshake ends well within its 15 s.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "camera_harness.h"
#include "e2e_support.h"
#include "default_setting.h"
#include "pelmet.h"

namespace {

using test_support::run;

using Clock = std::chrono::steady_clock;


struct ModuleCase {
  int type;
  const char* model;
};

void put_stream(StreamRecord& r, uint32_t en, uint32_t codec, uint32_t w, uint32_t h, uint32_t fps, uint32_t br) {
  r.en = en;
  r.codec = codec;
  r.width = w;
  r.height = h;
  r.fps = fps;
  r.maxfps = 30;
  r.br = br;
  r.rc = 0;
  r.gop = fps;
  r.pf = 1;
  r.quality = 50;
  r.t_enable = 0;
  std::memset(r.roi.roi_move, 0, sizeof(r.roi.roi_move));
}

class CodecThreadCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    gs_default_image(&image_);
    image_.network.rtsp_port = free_tcp_port();
    image_.audio.en = 0;
    // Small and slow streams: the virtual chip encodes them for real.
    put_stream(image_.stream[0], 1, 1, 640, 480, 10, 1000000);
    put_stream(image_.stream[1], 1, 0, 320, 240, 5, 1000000);
    put_stream(image_.stream[2], 1, 1, 320, 240, 10, 256000);
    image_.stream[2].roi.roi_zoom_enable = 1;
    put_stream(image_.stream[3], 0, 1, 320, 240, 10, 256000);
  }

  void start(const std::string& model) {
    cam_.write_model(model);
    cam_.write_file("/mnt/user/conf.d/secure", "enable=0\n");
    cam_.create_segments(&image_);
    // Media timing runs on the real clock here: the pictures are paced by it.
    unsetenv("CAMERA_FAKE_CLOCK");
    cam_.start(STREAMER_BIN);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(122, &h)) << cam_.child_log();
    ASSERT_EQ(cam_.send(200), 0);
    ASSERT_TRUE(cam_.wait_system_id(MSG_MODULE_READY, &h));
    // The live server listens once the codec thread has configured the
    // module (the dome block's start alone waits 6.5 s).
    ASSERT_TRUE(wait_listening(image_.network.rtsp_port, 30)) << cam_.child_log();
  }


  std::string url(int session) const {
    return "rtsp://127.0.0.1:" + std::to_string(image_.network.rtsp_port) + "/ch1/stream" + std::to_string(session);
  }

  // codec, size and frame rate of a live session, once it answers (bounded).
  std::string probe(int session, int tries = 6) {
    std::string out;
    for (int i = 0; i < tries; ++i) {
      out =
          run("timeout 8 ffprobe -v error -rtsp_transport tcp -select_streams v:0 -show_entries "
              "stream=codec_name,width,height,r_frame_rate -of default=nw=1 '" +
              url(session) + "' 2>&1");
      if (out.find("codec_name=") != std::string::npos) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return out;
  }

  // The probe once it reports want: a restart takes its time, so a clean
  // probe of the old stream is asked again (bounded); anything else (an
  // error, a decoding complaint) is returned at once.
  std::string probe_until(int session, const std::string& want, int tries = 10) {
    std::string out;
    for (int i = 0; i < tries; ++i) {
      out = probe(session);
      if (out == want) return out;
      bool clean_other = out.rfind("codec_name=", 0) == 0 && out.find('[') == std::string::npos;
      if (!clean_other) return out;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return out;
  }

  // Sends a changed stream record with section id (209 window, 223 stream).
  void send_stream(uint32_t id, uint32_t index, const StreamRecord& r) {
    image_.stream[index] = r;
    ASSERT_EQ(cam_.send(id, &index, &r, sizeof(r)), 0);
  }

  // Waits for the next block in box 240 (another process's view of it).
  bool next_roi(MsgBox* box, RoiBlock* out, int seconds = 20) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      int n = msgRecv(box, out, sizeof(*out));
      if (n > 0) {
        msgDone(box);
        return n == static_cast<int>(sizeof(RoiBlock));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  GlobalSetting image_{};
  CameraHarness cam_;
};

class EveryModule : public CodecThreadCamera, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(EveryModule, H264StreamsAndRestarts) {
  const ModuleCase& m = GetParam();
  MsgBox box;
  ASSERT_GE(msgOpen(&box, 240, 4096), 0);
  msgClear(&box);
  start(m.model);

  EXPECT_EQ(probe(0), "codec_name=h264\nwidth=640\nheight=480\nr_frame_rate=10/1\n") << cam_.child_log();
  std::string mjpeg = probe(1);
  EXPECT_NE(mjpeg.find("codec_name=mjpeg\nwidth=320\nheight=240\n"), std::string::npos) << mjpeg;
  EXPECT_EQ(probe(2), "codec_name=h264\nwidth=320\nheight=240\nr_frame_rate=10/1\n");

  // Stream 3 gets a new frame rate and bit rate while a viewer plays stream 1.
  std::string kept = cam_.root() + "/stream0.h264";
  auto viewer = std::async(std::launch::async, [&] {
    return run("timeout 40 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + url(0) + "' -t 6 -c copy -f h264 -y '" +
               kept + "' 2>&1");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  StreamRecord s3 = image_.stream[2];
  s3.fps = 5;
  s3.gop = 5;
  s3.br = 128000;
  send_stream(223, 2, s3);
  EXPECT_EQ(probe_until(2, "codec_name=h264\nwidth=320\nheight=240\nr_frame_rate=5/1\n"),
            "codec_name=h264\nwidth=320\nheight=240\nr_frame_rate=5/1\n");
  std::string viewer_log = viewer.get();
  std::string frames =
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
          "-of default=nw=1:nk=1 '" +
          kept + "' 2>&1");
  // Six seconds at 10 pictures a second, with room for a slow machine; a
  // restart of stream 1 would have ended the session.
  EXPECT_GE(std::atoi(frames.c_str()), 30) << frames << viewer_log;

  // A change of stream 1 restarts every stream.
  StreamRecord s1 = image_.stream[0];
  s1.fps = 5;
  s1.gop = 5;
  send_stream(223, 0, s1);
  EXPECT_EQ(probe_until(0, "codec_name=h264\nwidth=640\nheight=480\nr_frame_rate=5/1\n"),
            "codec_name=h264\nwidth=640\nheight=480\nr_frame_rate=5/1\n");
  EXPECT_EQ(probe(2), "codec_name=h264\nwidth=320\nheight=240\nr_frame_rate=5/1\n");
}

TEST_P(EveryModule, MotionJpegWindowsAndStop) {
  const ModuleCase& m = GetParam();
  MsgBox box;
  ASSERT_GE(msgOpen(&box, 240, 4096), 0);
  msgClear(&box);
  start(m.model);
  // The dome block's start waits 6.5 s on the real clock.
  std::string mjpeg = probe(1, 15);
  EXPECT_NE(mjpeg.find("codec_name=mjpeg\nwidth=320\nheight=240\n"), std::string::npos) << mjpeg << cam_.child_log();

  // Window commands of stream 3: the block the codec reports goes to box 240
  // and with notice 15 to the system manager.
  RoiBlock last{};
  const char* moves[] = {"zoomlevel", "tele", "up"};
  for (const char* move : moves) {
    SCOPED_TRACE(move);
    StreamRecord w = image_.stream[2];
    std::memset(w.roi.roi_move, 0, sizeof(w.roi.roi_move));
    std::strncpy(w.roi.roi_move, move, sizeof(w.roi.roi_move) - 1);
    w.roi.roi_zoom = 2;
    send_stream(209, 2, w);
    RoiBlock roi{};
    ASSERT_TRUE(next_roi(&box, &roi));
    QueueMsgHeader h{};
    std::vector<uint8_t> data;
    uint32_t param = 99;
    ASSERT_TRUE(cam_.wait_system_id(15, &h, &data, &param));
    EXPECT_EQ(param, 2u);
    ASSERT_EQ(data.size(), sizeof(RoiBlock));
    EXPECT_EQ(std::memcmp(data.data(), &roi, sizeof(roi)), 0);
    EXPECT_GT(roi.roi_width, 0);
    EXPECT_GT(roi.roi_height, 0);
    if (std::strcmp(move, "zoomlevel") == 0) {
      EXPECT_EQ(roi.roi_zoom, 2);
    } else {
      EXPECT_TRUE(roi.roi_x != last.roi_x || roi.roi_y != last.roi_y || roi.roi_width != last.roi_width ||
                  roi.roi_height != last.roi_height || roi.roi_zoom != last.roi_zoom)
          << roi.roi_x << "," << roi.roi_y << " " << roi.roi_width << "x" << roi.roi_height;
    }
    last = roi;
  }

  // Stop: the codec thread answers 299 and main ends well within 15 s.
  auto t0 = Clock::now();
  ASSERT_EQ(cam_.send(208), 0);
  QueueMsgHeader h{};
  ASSERT_TRUE(cam_.wait_system_id(202, &h, nullptr, nullptr, 30));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count(), 10);
  EXPECT_EQ(cam_.wait_exit(), 0) << cam_.child_log();
  std::string log = cam_.child_log();
  EXPECT_EQ(log.find("failed to receive MSG_FM_STREAMERCODEC_TERMINATED"), std::string::npos);
  EXPECT_FALSE(cam_.exists("/var/run/streamer_codec.pid"));
  msgClose(&box);
}

const ModuleCase kModules[] = {
    {1, "sensor_type=1\ninput_resol=9\n"},  {2, "sensor_type=2\ninput_resol=8\n"},
    {3, "sensor_type=3\ninput_resol=12\n"}, {4, "sensor_type=4\ninput_resol=12\nsensor_model_number=3\n"},
    {5, "sensor_type=5\ninput_resol=12\n"},
};
INSTANTIATE_TEST_SUITE_P(Types, EveryModule, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<ModuleCase>& i) {
                           return "type" + std::to_string(i.param.type);
                         });

// Needs the live H.264 path (see above).
TEST_F(CodecThreadCamera, EFocusServesOnlyStreamOneAtItsSize) {
  image_.liveview.tv_efocus = 1;
  image_.liveview.tv_efocus_t = 10;
  start("sensor_type=1\ninput_resol=9\n");
  std::string s1 = probe(0);
  EXPECT_NE(s1.find("codec_name=h264\nwidth=1152\nheight=864\n"), std::string::npos) << s1 << cam_.child_log();
  // Streams 2 and 3 are configured but not made.
  std::string s3 = probe(2, 3);
  EXPECT_EQ(s3.find("codec_name="), std::string::npos) << s3;
}

}  // namespace
