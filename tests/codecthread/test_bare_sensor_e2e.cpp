// The real streamer on the bare MT9D131 board (module type 1): the I2C
// stand-in's virtual sensor at 0x90 of "/dev/i2c-0" and the DC-iris and
// IR-cut line files. The sensor's start-up table reaches the bus, and the
// AE/AWB thread closes the iris loop over the real drivers: it reads the
// luma over the bus and drives DAC A with frames on the GPIO lines until the
// luma settles near its target.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera_harness.h"
#include "e2e_support.h"
#include "default_setting.h"

namespace {

bool wait_until(const std::function<bool()>& pred, int ms) { return test_support::wait_for(pred, ms); }

using Lines = std::vector<std::string>;

class BareSensor : public ::testing::Test {
 protected:
  void TearDown() override {
    if (cam_.running()) {
      cam_.send(208);
      if (cam_.wait_exit(30) == -1) cam_.kill_child(SIGKILL);
    }
  }

  void start() {
    for (const char* pin : {"004", "056", "057", "058", "060", "069", "070", "071"})
      cam_.write_file(std::string("/dev/gpio/native/gpio") + pin, std::string(1, '\0'));
    cam_.write_file("/dev/i2c-0", "device 0x90 mt9d131\n");
    GlobalSetting image;
    gs_default_image(&image);
    // Automatic exposure and white balance: the module start turns the iris
    // loop on.
    image.aeawb.change_kind = 5;
    image.aeawb.ae_mode = 0;
    image.aeawb.awb_mode = 1;
    // Brightness 6: the loop's luma target 55.
    image.image.brightness = 6;
    // One small H.264 stream, read by ffprobe once the sensor runs.
    image.network.rtsp_port = free_tcp_port();
    image.audio.en = 0;
    for (StreamRecord& r : image.stream) r.en = 0;
    StreamRecord& r = image.stream[0];
    r.en = 1;
    r.codec = 1;
    r.width = 640;
    r.height = 480;
    r.fps = r.gop = 10;
    r.maxfps = 30;
    r.br = 1000000;
    r.rc = 0;
    r.pf = 1;
    r.quality = 50;
    rtsp_port_ = image.network.rtsp_port;
    cam_.write_model("sensor_type=1\ninput_resol=9\n");
    cam_.write_file("/mnt/user/conf.d/secure", "enable=0\n");
    cam_.create_segments(&image);
    unsetenv("CAMERA_FAKE_CLOCK");
    cam_.start(STREAMER_BIN);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(122, &h)) << cam_.child_log();
    ASSERT_EQ(cam_.send(200), 0);
  }

  Lines read_lines(const std::string& fixed) const {
    Lines out;
    std::ifstream in(cam_.root() + fixed);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  Lines first_lines(const std::string& fixed) const {
    Lines l = read_lines(fixed);
    if (l.size() > 12) l.resize(12);
    return l;
  }

  // The luma values read over the bus: variable 2.0x1B (8-bit, address
  // 0xA21B to 0xC6), then the read of 0xC8.
  std::vector<int> lumas() const {
    std::vector<int> out;
    Lines log = read_lines("/dev/i2c-0.log");
    for (size_t i = 1; i < log.size(); ++i) {
      unsigned hi = 0, lo = 0;
      if (log[i - 1] == "write 0x90: c6 a2 1b" &&
          std::sscanf(log[i].c_str(), "writeread 0x90: c8 / %x %x", &hi, &lo) == 2)
        out.push_back(static_cast<int>(hi << 8 | lo));
    }
    return out;
  }

  // DAC A values decoded from the GPIO log: twelve bits taken at the rising
  // clock (56) while the frame line (4) is low, command 0001.
  std::vector<int> dac_a() const {
    std::vector<int> out;
    int level[100] = {};
    level[4] = 1;
    bool open = false;
    unsigned bits = 0;
    int count = 0;
    for (const std::string& l : read_lines("/var/log/gpio.log")) {
      long long sec = 0, usec = 0;
      int pin = 0, v = 0;
      if (std::sscanf(l.c_str(), "%lld.%lld %d %d", &sec, &usec, &pin, &v) != 4 || pin < 0 || pin >= 100) continue;
      int before = level[pin];
      level[pin] = v;
      if (pin == 4 && !v && !open) open = true, bits = 0, count = 0;
      if (pin == 4 && v && open) {
        open = false;
        if (count == 12 && (bits >> 8) == 1) out.push_back(static_cast<int>(bits & 0xff));
      }
      if (pin == 56 && v && !before && open) bits = bits << 1 | static_cast<unsigned>(level[60]), ++count;
    }
    return out;
  }

  CameraHarness cam_;
  uint32_t rtsp_port_ = 0;
};

TEST_F(BareSensor, StartUpTableAndTheIrisLoopOverTheRealDrivers) {
  start();
  // The start-up table of the capture size (mode 7): its window on driver 7
  // (720 lines).
  ASSERT_TRUE(wait_until(
      [&] {
        Lines log = read_lines("/dev/i2c-0.log");
        for (size_t i = 1; i < log.size(); ++i)
          if (log[i - 1] == "write 0x90: c6 27 09" && log[i] == "write 0x90: c8 02 d0") return true;
        return false;
      },
      30000))
      << ::testing::PrintToString(first_lines("/dev/i2c-0.log")) << "\n"
      << ::testing::PrintToString(first_lines("/var/log/gpio.log")) << "\n"
      << cam_.child_log();
  Lines log = read_lines("/dev/i2c-0.log");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "open 0x90 type 0");
  EXPECT_EQ(log[1], "write 0x90: f0 00 00");
  EXPECT_EQ(log[2], "write 0x90: 0d 80 00");

  // Scene 100 through the open iris reads 100; the loop closes the iris
  // (drive above the rest value 179) until the luma is near the target 55.
  ASSERT_TRUE(wait_until(
      [&] {
        auto l = lumas();
        return l.size() >= 3 && std::abs(l.back() - 55) <= 6;
      },
      60000))
      << "lumas read: " << ::testing::PrintToString(lumas()) << "\n"
      << cam_.child_log();
  auto l = lumas();
  EXPECT_GE(l.front(), 90);
  auto a = dac_a();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.front(), 0);  // the start-up's undriven value
  bool closed = false;
  for (int v : a) closed = closed || v > 179;
  EXPECT_TRUE(closed) << ::testing::PrintToString(a);

  // The IR-cut start-up: night coil (58) off, then day coil (57) on.
  Lines gpio = read_lines("/var/log/gpio.log");
  int night = -1, day = -1;
  for (const std::string& g : gpio) {
    long long sec = 0, usec = 0;
    int pin = 0, v = 0;
    if (std::sscanf(g.c_str(), "%lld.%lld %d %d", &sec, &usec, &pin, &v) != 4) continue;
    if (pin == 58 && night < 0) night = v;
    if (pin == 57 && day < 0) {
      day = v;
      EXPECT_EQ(night, 0) << "the night coil is driven first";
    }
  }
  EXPECT_EQ(day, 1);
  EXPECT_EQ(cam_.child_log().find("Sensor I2c"), std::string::npos) << cam_.child_log();

  // The picture is served while the loops run on the sensor.
  if (access("/usr/bin/ffprobe", X_OK) != 0) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "ffprobe is not installed";
    GTEST_SKIP() << "ffprobe is not installed";
  }
  std::string out;
  for (int i = 0; i < 6 && out.find("codec_name=") == std::string::npos; ++i) {
    out.clear();
    std::string cmd =
        "timeout 8 ffprobe -v error -rtsp_transport tcp -select_streams v:0 -show_entries "
        "stream=codec_name,width,height -of default=nw=1 'rtsp://127.0.0.1:" +
        std::to_string(rtsp_port_) + "/ch1/stream0' 2>&1";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
  }
  EXPECT_EQ(out, "codec_name=h264\nwidth=640\nheight=480\n") << cam_.child_log();
}

}  // namespace
