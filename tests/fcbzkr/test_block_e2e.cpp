// The real streamer drives the FCB block and the ZKR module on their
// simulators (socat pty pairs at "<root>/dev/ttyS3"): the codec thread's
// module start, frame by frame, for the FCB's model numbers 3 and 4 with and
// without the all-in-one form factor and for the ZKR; a white-balance change
// from the test system manager reaches the block; after a restart the block
// returns to its last acknowledged zoom; the simulator never sees a request
// before the previous one's reply.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "camera_harness.h"
#include "default_setting.h"
#include "e2e_support.h"

namespace {

using Frames = std::vector<std::string>;

bool wait_for(const std::function<bool()>& pred, int ms) { return test_support::poll_until(pred, ms); }
using test_support::end_child;
using test_support::spawn;

struct Case {
  const char* name;
  int type, number;
  const char* form_factor;
};

class BlockCamera : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (access("/usr/bin/socat", X_OK) != 0) PEER_MISSING("socat is not installed");
    gs_default_image(&image_);
    image_.network.rtsp_port = free_tcp_port();
    image_.audio.en = 0;
    // The drivers wait on the real clock here, like the pictures.
    unsetenv("CAMERA_FAKE_CLOCK");
    const Case& c = GetParam();
    name_ = c.type == 4 ? "fcbsim" : "zkrsim";
    const std::string root = cam_.root();
    for (const char* pin : {"000", "064", "066"})
      cam_.write_file(std::string("/dev/gpio/native/gpio") + pin, std::string(1, '\0'));
    const std::string cam = root + "/dev/ttyS3", far = root + "/dev/" + name_ + ".pty";
    socat_ = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + cam, "pty,raw,echo=0,link=" + far});
    ASSERT_TRUE(wait_for([&] { return access(cam.c_str(), F_OK) == 0 && access(far.c_str(), F_OK) == 0; }, 5000));
    sim_ = spawn({c.type == 4 ? FCBSIM_PATH : ZKRSIM_PATH, "--pty", far, "--root", root, "--control",
                  root + "/" + name_ + ".ctl", "--travel-ms", "300"});
    ASSERT_TRUE(wait_for([&] { return connect_control(); }, 5000));
    char model[160];
    std::snprintf(model, sizeof model, "sensor_type=%d\ninput_resol=12\nsensor_model_number=%d\nform_factor=%s\n",
                  c.type, c.number, c.form_factor);
    cam_.write_model(model);
    cam_.write_file("/mnt/user/conf.d/secure", "enable=0\n");
  }

  void TearDown() override {
    if (cam_.running()) {
      cam_.kill_child(SIGTERM);
      cam_.wait_exit();
    }
    if (control_ >= 0) close(control_);
    end_child(sim_);
    end_child(socat_);
  }

  bool connect_control() {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/%s.ctl", cam_.root().c_str(), name_.c_str());
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      control_ = s;
      return true;
    }
    close(s);
    return false;
  }

  std::string ctl(const std::string& command) {
    std::string line = command + "\n", reply;
    if (write(control_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "err write";
    char ch;
    while (reply.size() < 4096) {
      struct pollfd p {
        control_, POLLIN, 0
      };
      if (poll(&p, 1, 5000) <= 0 || read(control_, &ch, 1) != 1) return "err timeout";
      if (ch == '\n') return reply;
      reply += ch;
    }
    return reply;
  }

  // "rx" frames of the simulator's log from line `from` on.
  Frames rx(size_t from = 0) const {
    Frames out;
    std::ifstream in(cam_.root() + "/var/log/" + name_ + ".log");
    size_t n = 0;
    for (std::string l; std::getline(in, l); ++n)
      if (n >= from && l.rfind("rx ", 0) == 0) out.push_back(l.substr(3));
    return out;
  }
  std::string dump() const {
    std::string all;
    for (const std::string& f : rx()) all += f + "\n";
    return all;
  }
  size_t log_lines() const {
    std::ifstream in(cam_.root() + "/var/log/" + name_ + ".log");
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }

  void start_streamer() {
    cam_.create_segments(&image_);
    cam_.start(STREAMER_BIN);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(122, &h)) << cam_.child_log();
    ASSERT_EQ(cam_.send(200), 0);
    ASSERT_TRUE(cam_.wait_system_id(MSG_MODULE_READY, &h));
    ASSERT_TRUE(wait_listening(image_.network.rtsp_port, 60)) << cam_.child_log();
  }

  // Waits until the log holds `frame` after line from; the frames up to it.
  bool wait_frame(const std::string& frame, size_t from = 0, int ms = 20000) {
    return wait_for(
        [&] {
          for (const std::string& f : rx(from))
            if (f == frame) return true;
          return false;
        },
        ms);
  }

  GlobalSetting image_{};
  CameraHarness cam_;
  std::string name_;
  pid_t socat_ = -1, sim_ = -1;
  int control_ = -1;
};

// The FCB start from the default settings: link start (clear, version, zoom
// restore), registers, the auto-focus fix of the FCB-SE600 (user memory
// word 7 without bit 0x1000), the privacy reference angle on model 3; then
// the image, exposure and white-balance setters and day/night.
Frames fcb_start(int number, bool aio, uint16_t zoom) {
  char restore[64];
  std::snprintf(restore, sizeof restore, "81 01 04 47 %02X %02X %02X %02X FF", zoom >> 12 & 15, zoom >> 8 & 15,
                zoom >> 4 & 15, zoom & 15);
  Frames f = {"88 01 00 01 FF",
              "81 09 00 02 FF",
              restore,
              "81 09 04 24 72 FF",  // monitor register: NTSC already
              "81 09 04 24 56 FF",  // sync register: internal, so external is set and read back
              "81 01 04 24 56 00 00 FF",
              "81 09 04 24 56 FF",
              "81 09 04 23 07 FF",
              "81 01 7F 01 7F FF",
              "81 01 7F 7F 02 00 00 01 00 01 FF",
              "81 01 7F 7F 02 0D 0C 06 00 01 FF",
              "81 09 7F 7F 01 0D 0C 06 FF",
              "81 09 04 23 07 FF",
              "81 01 04 23 07 01 00 00 00 FF",
              "81 09 04 23 07 FF"};
  if (number == 3) f.push_back("81 01 04 79 00 00 00 00 00 00 FF");
  // Image: exposure compensation, aperture, colour gain, high resolution and
  // sensitivity; on model 4 picture effect and gamma are read first; gamma 7
  // is refused by the driver; chroma, mirror, flip (model 4 mounts upside
  // down), noise reduction, focus mode, AF sensitivity, digital zoom.
  for (const char* x : {"81 01 04 3E 02 FF", "81 01 04 4E 00 00 00 0A FF", "81 01 04 42 00 00 00 0A FF",
                        "81 01 04 49 00 00 00 00 FF", "81 01 04 52 03 FF", "81 01 04 5E 03 FF"})
    f.push_back(x);
  if (number == 4)
    for (const char* x : {"81 09 04 63 FF", "81 09 04 5B FF", "81 01 04 63 00 FF", "81 01 04 5B 00 FF"}) f.push_back(x);
  for (const char* x : {"81 01 04 5F 00 FF", "81 01 04 61 03 FF"}) f.push_back(x);
  f.push_back(number == 4 ? "81 01 04 66 02 FF" : "81 01 04 66 03 FF");
  for (const char* x : {"81 01 04 53 00 FF", "81 01 04 38 02 FF", "81 01 04 57 00 FF"}) f.push_back(x);
  f.push_back(number == 4 ? "81 01 04 28 04 00 00 00 FF" : "81 01 04 28 0F 00 00 00 FF");
  for (const char* x : {"81 01 04 58 03 FF", "81 01 04 06 03 FF"}) f.push_back(x);
  // Exposure (full auto) and white balance (auto); the gain limit is 13 on
  // the all-in-one model 3.
  for (const char* x : {"81 01 04 59 03 FF", "81 01 04 5A 03 FF", "81 01 04 39 00 FF", "81 01 04 5D 07 FF"})
    f.push_back(x);
  f.push_back(aio && number == 3 ? "81 01 04 2C 0D FF" : "81 01 04 2C 04 FF");
  for (const char* x :
       {"81 01 04 5A 03 FF", "81 01 04 59 03 FF", "81 01 04 33 03 FF", "81 01 04 3D 03 FF", "81 01 04 35 00 FF"})
    f.push_back(x);
  // Day/night automatic: with IR lines the ICR state is read first; model 3
  // with IR lines takes threshold 19.
  const bool ir = aio || number == 4;
  if (ir) f.push_back("81 09 04 01 FF");
  f.push_back("81 01 04 51 02 FF");
  f.push_back(ir && number == 3 ? "81 01 04 21 00 00 01 03 FF" : "81 01 04 21 00 00 00 00 FF");
  return f;
}

// The ZKR start from the default settings: link start with digital zoom mode
// and limit and the restore of the stored zoom 1295 and digital zoom 40, monitor and CVBS registers, lens shading;
// image, exposure and white balance, day/night; all masks off; the
// configured masks (none: mask use off for 1-7, display off; the zero-sized
// entry 0 is refused by the applier).
Frames zkr_start() {
  Frames f = {"88 01 00 01 FF", "81 09 00 02 FF", "81 01 04 36 00 FF", "81 01 04 56 07 08 FF",
              "81 01 04 47 00 05 00 0F FF", "81 01 04 46 02 08 FF", "81 09 04 24 70 FF", "81 09 04 24 71 FF",
              "81 01 04 24 71 00 01 FF", "81 01 04 59 02 FF",
              // image (gamma 7 is refused by the driver)
              "81 01 04 4D 00 0A FF", "81 01 04 42 0A FF", "81 01 04 49 00 00 FF", "81 01 04 50 00 FF",
              "81 01 04 66 03 FF", "81 01 04 61 03 FF", "81 01 04 53 00 FF", "81 01 04 29 00 FF",
              "81 01 04 89 00 00 00 07 00 05 00 03 FF", "81 01 04 38 02 FF", "81 01 04 28 00 FF", "81 01 04 36 01 FF",
              // exposure and white balance
              "81 01 04 39 00 FF", "81 01 04 4C 05 FF", "81 01 04 5A 00 FF", "81 01 04 33 03 FF", "81 01 04 3D 03 FF",
              "81 01 04 20 03 FF", "81 01 04 35 00 FF",
              // day/night automatic
              "81 01 04 51 00 FF", "81 01 04 21 00 0E 0C 03 0C 00 05 FF"};
  char b[32];
  for (int m = 0; m < 24; ++m) {
    std::snprintf(b, sizeof b, "81 01 04 77 %02X 03 FF", m);
    f.push_back(b);
  }
  f.push_back("81 01 04 7A 03 FF");
  for (int m = 1; m < 8; ++m) {
    std::snprintf(b, sizeof b, "81 01 04 77 %02X 03 FF", m);
    f.push_back(b);
  }
  f.push_back("81 01 04 7A 03 FF");
  return f;
}

TEST_P(BlockCamera, ModuleStartSettingAndRestart) {
  const Case& c = GetParam();
  if (c.type == 4) cam_.write_file("/mnt/user/conf.d/fcb_module.conf", std::string("\x00\x20\x00\x00", 4));
  if (c.type == 5) {
    ASSERT_EQ(ctl("reg 71 2"), "ok");  // CVBS mode 1: the start sets 0
    std::string store(12, '\0');
    store[0] = static_cast<char>(1295 & 0xFF);
    store[1] = static_cast<char>(1295 >> 8);
    store[4] = 40;
    cam_.write_file("/mnt/user/conf.d/zkr_module.conf", store);
  }
  start_streamer();
  if (c.type == 4) {
    const bool aio = std::strcmp(c.form_factor, "AIO") == 0;
    const Frames want = fcb_start(c.number, aio, 0x2000);
    // The start ends with the auto ICR threshold.
    ASSERT_TRUE(wait_frame(want.back())) << dump() << cam_.child_log();
    EXPECT_EQ(rx(), want);
    EXPECT_EQ(ctl("get mem 7"), std::to_string(0x1000));
    const bool ir = aio || c.number == 4;
    const std::string log = cam_.child_log();
    EXPECT_NE(log.find("MODEL : FCB-SE600"), std::string::npos) << log;
    std::ifstream gpio(cam_.root() + "/var/log/gpio.log");
    std::string all((std::istreambuf_iterator<char>(gpio)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find(" 000 ") != std::string::npos, ir) << all;
    EXPECT_EQ(all.find(" 064 ") != std::string::npos, ir && c.number == 3) << all;
  } else {
    const Frames want = zkr_start();
    ASSERT_TRUE(wait_for([&] { return rx().size() >= want.size(); }, 20000)) << dump() << cam_.child_log();
    EXPECT_EQ(rx(), want);
    const bool aio = std::strcmp(c.form_factor, "AIO") == 0;
    std::ifstream gpio(cam_.root() + "/var/log/gpio.log");
    std::string all((std::istreambuf_iterator<char>(gpio)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find(" 064 0") != std::string::npos && all.find(" 000 0") != std::string::npos, aio) << all;
    EXPECT_NE(cam_.child_log().find("ROM VERSION : 0123"), std::string::npos);
  }
  EXPECT_EQ(ctl("get overlap"), "0");

  // A white-balance change from the system manager reaches the block.
  size_t mark = log_lines();
  AeAwbSetting ae = image_.aeawb;
  ae.awb_mode = c.type == 4 ? 5 : 2;  // outdoor auto (FCB mode 7) / ZKR mode 2
  ASSERT_EQ(cam_.send(212, nullptr, &ae, sizeof ae), 0);
  EXPECT_TRUE(wait_frame(c.type == 4 ? "81 01 04 35 06 FF" : "81 01 04 35 07 FF", mark)) << cam_.child_log();

  // Zoom somewhere and stop the streamer; the next start returns there.
  const std::string store = c.type == 4 ? "/mnt/user/conf.d/fcb_module.conf" : "/mnt/user/conf.d/zkr_module.conf";
  ASSERT_TRUE(wait_for([&] { return cam_.exists(store); }, 5000));
  cam_.kill_child(SIGTERM);
  cam_.wait_exit();
  // The block's own zoom moves meanwhile; the store keeps the acknowledged one.
  std::string stored = cam_.read_file(store);
  ASSERT_GE(stored.size(), 4u);
  const uint32_t zoom = static_cast<uint8_t>(stored[0]) | static_cast<uint8_t>(stored[1]) << 8;
  ASSERT_EQ(ctl("zoom 100"), "ok");
  mark = log_lines();
  start_streamer();
  char restore[64];
  std::snprintf(restore, sizeof restore, "81 01 04 47 %02X %02X %02X %02X FF", zoom >> 12 & 15, zoom >> 8 & 15,
                zoom >> 4 & 15, zoom & 15);
  EXPECT_TRUE(wait_frame(restore, mark)) << cam_.child_log();
  EXPECT_TRUE(wait_for([&] { return ctl("get zoom") == std::to_string(zoom); }, 5000));
}

const Case kCases[] = {
    {"fcb3box", 4, 3, "BOX"}, {"fcb3aio", 4, 3, "AIO"}, {"fcb4box", 4, 4, "BOX"},
    {"fcb4aio", 4, 4, "AIO"}, {"zkrbox", 5, 0, "BOX"},  {"zkraio", 5, 0, "AIO"},
};
INSTANTIATE_TEST_SUITE_P(Blocks, BlockCamera, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
