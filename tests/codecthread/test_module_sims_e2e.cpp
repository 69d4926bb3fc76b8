// The real streamer with a simulated camera module on port 3: the codec
// thread's module start reaches the dome camera block (type 2 without a dome
// controller) and the LG1905 module (type 3) through their real drivers, over
// a socat pty pair to orvelsim and lg1905sim.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
using test_support::end_child;
using test_support::spawn;

using Lines = std::vector<std::string>;

class ModuleOnPort3 : public ::testing::Test {
 protected:
  void TearDown() override {
    if (cam_.running()) {
      cam_.send(208);
      if (cam_.wait_exit(30) == -1) cam_.kill_child(SIGKILL);
    }
    end_child(sim_);
    end_child(socat_);
  }

  // The simulator on the far end of "<root>/dev/ttyS3", then the streamer.
  void start(const char* sim_path, const std::string& name, const std::string& model) {
    if (access("/usr/bin/socat", X_OK) != 0) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "socat is not installed";
      GTEST_SKIP() << "socat is not installed";
    }
    name_ = name;
    const std::string root = cam_.root(), cam = root + "/dev/ttyS3", far = root + "/dev/" + name + ".pty";
    cam_.write_file("/dev/.keep", "");
    socat_ = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + cam, "pty,raw,echo=0,link=" + far});
    ASSERT_TRUE(wait_until([&] { return access(cam.c_str(), F_OK) == 0 && access(far.c_str(), F_OK) == 0; }, 5000));
    sim_ = spawn({sim_path, "--pty", far, "--root", root, "--control", root + "/" + name + ".ctl"});
    ASSERT_TRUE(wait_until([&] { return access((root + "/" + name + ".ctl").c_str(), F_OK) == 0; }, 5000));

    GlobalSetting image;
    gs_default_image(&image);
    // Automatic exposure with slow shutter: a combination the dome block takes
    // with automatic day/night at the default level.
    image.aeawb.ae_mode = 1;
    image.aeawb.ae_dss_mode = 1;
    cam_.write_model(model);
    cam_.write_file("/mnt/user/conf.d/secure", "enable=0\n");
    cam_.create_segments(&image);
    unsetenv("CAMERA_FAKE_CLOCK");
    cam_.start(STREAMER_BIN);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(122, &h)) << cam_.child_log();
    ASSERT_EQ(cam_.send(200), 0);
  }

  Lines sim_lines(const std::string& prefix) const {
    Lines out;
    std::ifstream in(cam_.root() + "/var/log/" + name_ + ".log");
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  }

  // The frames came in this order (others may lie between them).
  static ::testing::AssertionResult in_order(const Lines& got, const Lines& want) {
    size_t at = 0;
    for (const std::string& w : want) {
      while (at < got.size() && got[at] != w) ++at;
      if (at == got.size()) return ::testing::AssertionFailure() << "missing or out of order: " << w;
      ++at;
    }
    return ::testing::AssertionSuccess();
  }

  CameraHarness cam_;
  std::string name_;
  pid_t socat_ = -1, sim_ = -1;
};

TEST_F(ModuleOnPort3, DomeBlockStartsOnTheCodecThread) {
  start(ORVELSIM_PATH, "orvelsim", "sensor_type=2\ninput_resol=8\nptz=0\n");
  // The module start: clock, focus limit, soft reset, resolution (1 s and
  // 5.5 s apart), then the image and exposure setters.
  // The backlight command comes after the exposure mode; white balance follows.
  ASSERT_TRUE(wait_until([&] { return !sim_lines("rx :WFECE").empty(); }, 40000)) << cam_.child_log();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Lines got = sim_lines("rx ");
  EXPECT_TRUE(
      in_order(got,
               {// the first command starts the block
                ":W11E400", ":r01060000", ":W104E44", ":WFCBB9B", ":WFCBBFE", ":WFCBB99", ":WFCBBFE", ":W11E304",
                // output clock 36 MHz (NTSC, no flip), focus limit, soft reset
                ":W1701FF", ":WE13900", ":WFCAC00", ":W11E304",
                // the 720-line resolution
                ":WFCC000",
                // image: aperture read, noise filter, flip/mirror, auto focus
                ":RFBFF00", ":WFF4A00", ":WFF3000", ":WFF0E00"}))
      << ::testing::PrintToString(got);
  // Exposure mode and white balance from the AE/AWB section.
  bool ae = false;
  for (const std::string& l : got) ae = ae || l.rfind(":WFCC8", 0) == 0;
  EXPECT_TRUE(ae) << ::testing::PrintToString(got);
  const std::string log = cam_.child_log();
  // (The replies' texts are the driver suite's; here the start is lazy.)
  EXPECT_NE(log.find("Orvel is not inialized yet."), std::string::npos) << log;
  EXPECT_TRUE(sim_lines("bad ").empty());
}

TEST_F(ModuleOnPort3, Lg1905ModuleGetsTheSettings) {
  start(LG1905SIM_PATH, "lg1905sim", "sensor_type=3\ninput_resol=12\n");
  // Language is the module start's last command.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const std::string& l : sim_lines("rx "))
          if (l.rfind("E5 87 01 41 60", 0) == 0) return true;
        return false;
      },
      40000))
      << cam_.child_log();
  const Lines got = sim_lines("rx ");
  auto has = [&](const std::string& code) {
    for (const std::string& l : got)
      if (l.rfind(code, 0) == 0) return true;
    return false;
  };
  // Brightness, sharpness, AE mode, shutter limit, BLC mode, AGC, sens-up, 3D noise, language.
  for (const char* code : {"E5 87 01 21 53", "E5 87 01 33 51", "E5 87 01 21 60", "E5 87 01 21 61", "E5 86 01 41 00",
                           "E5 87 01 21 52", "E5 87 01 21 48", "E5 87 01 26 51", "E5 87 01 41 60"})
    EXPECT_TRUE(has(code)) << code << " " << ::testing::PrintToString(got);
  // Every frame whole with a good sum.
  EXPECT_TRUE(sim_lines("badsum ").empty());
  EXPECT_TRUE(sim_lines("bad ").empty());
}

}  // namespace
