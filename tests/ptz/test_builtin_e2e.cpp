// The real streamer's PTZ thread on cameras without a dome controller: the
// built-in lens road ("/mptz/control.php") to the FCB block on fcbsim and to
// the Orvel block on orvelsim, the zoom presets in "presetpos.conf", the
// event preset and its return; the LG1905's menu road ("/menu/control.php")
// on lg1905sim; the all-in-one FCB's keypad through GPIO 63 and the AD799X
// register file of the I2C stand-in, with the setup menu on fcbsim's titles.
// Curl goes through the front end with a camera user. The block drivers wait
// on the real clock here (as in the block start-up suites).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera_harness.h"
#include "e2e_support.h"
#include "default_setting.h"
#include "frontend_child.h"
#include "peer_check.h"

namespace {

using test_support::run;
bool wait_until(const std::function<bool()>& pred, int ms) { return test_support::wait_for(pred, ms); }
using test_support::end_child;
using test_support::spawn;

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string ctl_line(const std::string& socket_path, const std::string& command) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a {};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path.c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return "err connect";
  }
  const std::string line = command + "\n";
  std::string reply;
  if (write(s, line.data(), line.size()) != static_cast<ssize_t>(line.size())) reply = "err write";
  char ch;
  while (reply.size() < 4096) {
    struct pollfd p {
      s, POLLIN, 0
    };
    if (poll(&p, 1, 5000) <= 0 || read(s, &ch, 1) != 1 || ch == '\n') break;
    reply += ch;
  }
  close(s);
  return reply;
}

// The frames came in this order (others may lie between them).
::testing::AssertionResult in_order(const Lines& got, const Lines& want) {
  size_t at = 0;
  for (const std::string& w : want) {
    while (at < got.size() && got[at] != w) ++at;
    if (at == got.size()) return ::testing::AssertionFailure() << "missing or out of order: " << w;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

class BuiltinCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/socat", X_OK) != 0) PEER_MISSING("socat is not installed");
    if (access("/usr/bin/curl", X_OK) != 0) PEER_MISSING("curl is not installed");
    gs_default_image(&image_);
    image_.network.rtsp_port = free_tcp_port();
    image_.audio.en = 0;
    image_.image.zoom_speed = 6;
    unsetenv("CAMERA_FAKE_CLOCK");
    const std::string root = cam_.root();
    fs::create_directories(root + "/dev/gpio/native");
    fs::create_directories(root + "/var/log");
    fs::create_directories(root + "/etc/conf.d/protocol");
    for (const auto& e : fs::directory_iterator(PTZ_PROTOCOL_SRC))
      fs::copy_file(e.path(), root + "/etc/conf.d/protocol/" + e.path().filename().string());
    for (const char* pin : {"000", "063", "064", "066"})
      cam_.write_file(std::string("/dev/gpio/native/gpio") + pin, std::string(1, '\0'));
    cam_.write_file("/mnt/user/conf.d/users", "3:admin:pw\n");
    cam_.write_file("/mnt/user/conf.d/secure", "enable=0\n");
    // The RS-485 line of port 2 with nobody on its far end.
    line_ = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + root + "/dev/ttyS2",
                   "pty,raw,echo=0,link=" + root + "/dev/rs485.pty"});
    ASSERT_TRUE(
        wait_until([&] { return fs::exists(root + "/dev/ttyS2") && fs::exists(root + "/dev/rs485.pty"); }, 5000));
  }
  void TearDown() override {
    if (cam_.running()) {
      cam_.send(208);
      if (cam_.wait_exit(30) == -1) cam_.kill_child(SIGKILL);
    }
    end_child(sim_);
    end_child(socat_);
    end_child(line_);
  }

  // The block simulator on the far end of "<root>/dev/ttyS3", then the
  // streamer through its start handshake until the thread's server exists.
  void start(const char* sim_path, const std::string& name, const std::string& model, const char* server,
             const std::vector<std::string>& sim_args = {}) {
    name_ = name;
    const std::string root = cam_.root(), near = root + "/dev/ttyS3", far = root + "/dev/" + name + ".pty";
    socat_ = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far});
    ASSERT_TRUE(wait_until([&] { return fs::exists(near) && fs::exists(far); }, 5000));
    std::vector<std::string> args = {sim_path, "--pty", far, "--root", root, "--control", ctl_path()};
    args.insert(args.end(), sim_args.begin(), sim_args.end());
    sim_ = spawn(args);
    ASSERT_TRUE(wait_until([&] { return fs::exists(ctl_path()); }, 5000));
    cam_.write_model(model);
    cam_.create_segments(&image_);
    cam_.start(STREAMER_BIN);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(122, &h, nullptr, nullptr, 60)) << cam_.child_log();
    ASSERT_EQ(cam_.send(200), 0);
    ASSERT_TRUE(cam_.wait_system_id(MSG_MODULE_READY, &h, nullptr, nullptr, 60)) << cam_.child_log();
    ASSERT_TRUE(wait_until([&] { return cam_.exists(server) && cam_.exists("/var/run/streamer_ptz.pid"); }, 30000))
        << cam_.child_log();
  }

  std::string ctl_path() const { return cam_.root() + "/" + name_ + ".ctl"; }
  std::string ctl(const std::string& command) { return ctl_line(ctl_path(), command); }
  Lines rx(size_t from = 0) const {
    Lines out;
    std::ifstream in(cam_.root() + "/var/log/" + name_ + ".log");
    size_t n = 0;
    for (std::string l; std::getline(in, l); ++n)
      if (n >= from && l.rfind("rx ", 0) == 0) out.push_back(l.substr(3));
    return out;
  }
  size_t log_lines() const {
    std::ifstream in(cam_.root() + "/var/log/" + name_ + ".log");
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  bool wait_rx(const std::string& frame, size_t from, int ms = 10000) const {
    return wait_until(
        [&] {
          for (const std::string& f : rx(from))
            if (f == frame) return true;
          return false;
        },
        ms);
  }
  // Waits until the simulator's log has not grown for a second.
  bool quiet(int ms) const {
    size_t last = log_lines();
    auto since = std::chrono::steady_clock::now();
    return wait_until(
        [&] {
          const size_t now = log_lines();
          if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - since > std::chrono::seconds(1);
        },
        ms);
  }
  std::string dump(size_t from = 0) const {
    std::string all;
    for (const std::string& f : rx(from)) all += f + "\n";
    return all;
  }
  // One browser request through the front end with the camera user.
  void browse(const std::string& path_and_query) {
    const std::string out = run("curl -s -i --max-time 10 -u admin:pw '" + fe_->base() + path_and_query + "'");
    ASSERT_EQ(out.substr(0, 15), "HTTP/1.1 200 OK") << path_and_query << "\n" << out;
    EXPECT_NE(out.find("Content-Length: 0\r\n"), std::string::npos) << out;
  }
  // The preset store's 16 words as od prints them (little-endian words).
  std::vector<uint32_t> preset_words() const {
    const std::string path = cam_.root() + "/mnt/user/conf.d/presetpos.conf";
    std::vector<uint32_t> out;
    std::istringstream in(run("od -An -v -tx4 --endian=little '" + path + "'"));
    for (std::string w; in >> w;) out.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
    return out;
  }
  int sim_zoom() {
    const std::string z = ctl("get zoom");
    return z.empty() || z.rfind("err", 0) == 0 ? -1 : std::stoi(z, nullptr, 0);
  }

  GlobalSetting image_{};
  CameraHarness cam_;
  std::string name_;
  pid_t socat_ = -1, sim_ = -1, line_ = -1;
  std::unique_ptr<FrontendChild> fe_;
};

std::string zoom_direct(int position) {
  char f[64];
  std::snprintf(f, sizeof f, "81 01 04 47 %02X %02X %02X %02X FF", position >> 12 & 15, position >> 8 & 15,
                position >> 4 & 15, position & 15);
  return f;
}

// FCB block of model number 3 in a box: zoom tele and stop; presetsave takes
// the block's zoom into entry 3, preset 3 sends it back; the event preset
// remembers the zoom and its return (0xfffe) restores it with home 0 or goes
// to preset 5 with home 5.
TEST_F(BuiltinCamera, FcbZoomPresetsAndEventPresetReturn) {
  start(FCBSIM_BIN, "fcbsim", "sensor_type=4\nsensor_model_number=3\nptz=0\ninput_resol=12\nform_factor=BOX\n",
        "/tmp/sckbuiltinptz.0", {"--travel-ms", "200"});
  ASSERT_FALSE(cam_.exists("/tmp/sckosd.0"));
  fe_ = std::make_unique<FrontendChild>();
  // The built-in road needs the camera user too.
  const std::string refused = run("curl -s -i --max-time 10 '" + fe_->base() + "/mptz/control.php?zoom=tele'");
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 401") << refused;

  size_t mark = log_lines();
  browse("/mptz/control.php?zoom=tele");
  ASSERT_TRUE(wait_rx("81 01 04 07 25 FF", mark)) << dump(mark);  // speed 6 -> p 5
  browse("/mptz/control.php?zoom=stop");
  ASSERT_TRUE(wait_rx("81 01 04 07 00 FF", mark)) << dump(mark);
  // Wide at the same speed, then its stop.
  mark = log_lines();
  browse("/mptz/control.php?zoom=wide");
  ASSERT_TRUE(wait_rx("81 01 04 07 35 FF", mark)) << dump(mark);
  browse("/mptz/control.php?zoom=stop");
  ASSERT_TRUE(wait_rx("81 01 04 07 00 FF", mark)) << dump(mark);

  // presetsave=3 and 5 store what the block reports.
  ASSERT_EQ(ctl("zoom 0x1234"), "ok");
  browse("/mptz/control.php?presetsave=3");
  ASSERT_TRUE(wait_until(
      [&] {
        auto w = preset_words();
        return w.size() == 16 && w[2] == 0x1234;
      },
      10000))
      << ::testing::PrintToString(preset_words());
  ASSERT_EQ(ctl("zoom 0x2222"), "ok");
  browse("/mptz/control.php?presetsave=5");
  ASSERT_TRUE(wait_until(
      [&] {
        auto w = preset_words();
        return w.size() == 16 && w[4] == 0x2222;
      },
      10000));
  {
    const std::vector<uint32_t> w = preset_words();
    ASSERT_EQ(w.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
      if (i != 2 && i != 4) {
        EXPECT_EQ(w[i], 0xffffu) << "entry " << i + 1;
      }
    }
    EXPECT_EQ(fs::file_size(cam_.root() + "/mnt/user/conf.d/presetpos.conf"), 64u);
  }

  // preset=3 drives the block back to the stored zoom.
  ASSERT_EQ(ctl("zoom 0"), "ok");
  mark = log_lines();
  browse("/mptz/control.php?preset=3");
  ASSERT_TRUE(wait_rx(zoom_direct(0x1234), mark)) << dump(mark);
  EXPECT_TRUE(wait_until([&] { return sim_zoom() == 0x1234; }, 10000)) << ctl("get zoom");
  // An empty entry sends no zoom.
  mark = log_lines();
  browse("/mptz/control.php?preset=7");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const std::string& f : rx(mark)) EXPECT_NE(f.rfind("81 01 04 47 ", 0), 0u) << f;

  // The event preset (234 -> the thread's 0x17a) with home 0.
  ASSERT_EQ(ctl("zoom 0x0800"), "ok");
  mark = log_lines();
  uint32_t p = 3;
  ASSERT_EQ(cam_.send(234, &p), 0);
  ASSERT_TRUE(wait_rx(zoom_direct(0x1234), mark)) << dump(mark);
  EXPECT_TRUE(in_order(rx(mark), {"81 09 04 47 FF", zoom_direct(0x1234)})) << dump(mark);
  ASSERT_TRUE(wait_until([&] { return sim_zoom() == 0x1234; }, 10000));
  mark = log_lines();
  p = 0xfffe;
  ASSERT_EQ(cam_.send(234, &p), 0);
  ASSERT_TRUE(wait_rx(zoom_direct(0x0800), mark)) << dump(mark);
  ASSERT_TRUE(wait_until([&] { return sim_zoom() == 0x0800; }, 10000));
  // A second return has nothing remembered: no zoom goes out.
  mark = log_lines();
  ASSERT_EQ(cam_.send(234, &p), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const std::string& f : rx(mark)) EXPECT_NE(f.rfind("81 01 04 47 ", 0), 0u) << f;

  // Home preset 5 (289: the 8 bytes from PtzSerialSetting byte 32).
  const uint8_t home[8] = {0, 0, 0, 0, 5, 0, 0, 0};
  ASSERT_EQ(cam_.send(289, nullptr, home, sizeof home), 0);
  ASSERT_EQ(ctl("zoom 0x0100"), "ok");
  p = 3;
  mark = log_lines();
  ASSERT_EQ(cam_.send(234, &p), 0);
  ASSERT_TRUE(wait_rx(zoom_direct(0x1234), mark)) << dump(mark);
  ASSERT_TRUE(wait_until([&] { return sim_zoom() == 0x1234; }, 10000));
  mark = log_lines();
  p = 0xfffe;
  ASSERT_EQ(cam_.send(234, &p), 0);
  ASSERT_TRUE(wait_rx(zoom_direct(0x2222), mark)) << dump(mark);
  for (const std::string& f : rx(mark)) EXPECT_NE(f, zoom_direct(0x0100)) << "home 5 goes to preset 5";
  EXPECT_TRUE(wait_until([&] { return sim_zoom() == 0x2222; }, 10000));
  EXPECT_EQ(ctl("get overlap"), "0");
}

// The Orvel block (type 2 without a dome controller): iris=stop stops the
// zoom that zoom=tele started.
TEST_F(BuiltinCamera, OrvelIrisStopStopsTheZoom) {
  start(ORVELSIM_BIN, "orvelsim", "sensor_type=2\ninput_resol=8\nptz=0\n", "/tmp/sckbuiltinptz.0");
  fe_ = std::make_unique<FrontendChild>();
  // Let the codec thread's module start finish first.
  ASSERT_TRUE(quiet(40000)) << dump();
  size_t mark = log_lines();
  browse("/mptz/control.php?zoom=tele");
  ASSERT_TRUE(wait_rx(":WFCBB99", mark)) << dump(mark);
  mark = log_lines();
  browse("/mptz/control.php?iris=stop");
  ASSERT_TRUE(wait_rx(":WFCBBFE", mark)) << dump(mark);
  // The zoom no longer moves.
  const std::string z1 = ctl("get F714");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ctl("get F714"), z1);
}

// The LG1905 module (type 3): the menu road holds key 1 for move=up.
TEST_F(BuiltinCamera, Lg1905MenuMoveUpHoldsKeyOne) {
  start(LG1905SIM_BIN, "lg1905sim", "sensor_type=3\ninput_resol=8\nptz=0\n", "/tmp/sckosd.0");
  EXPECT_FALSE(cam_.exists("/tmp/sckbuiltinptz.0"));
  fe_ = std::make_unique<FrontendChild>();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string refused = run("curl -s -i --max-time 10 '" + fe_->base() + "/menu/control.php?move=up'");
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 401") << refused;
  size_t mark = log_lines();
  browse("/menu/control.php?move=up");
  ASSERT_TRUE(wait_rx("E5 87 01 60 00 08 D5", mark)) << dump(mark);
  // Released keys and the stop key, each its own frame.
  mark = log_lines();
  browse("/menu/control.php?move=right");
  ASSERT_TRUE(wait_rx("E5 87 01 60 00 02 CF", mark)) << dump(mark);
  // Every frame whole, with its sum.
  EXPECT_EQ(run("grep -c '^bad' '" + cam_.root() + "/var/log/lg1905sim.log'"), "0\n");
}

// The all-in-one FCB (type 4, model 3): the keypad's enter key (AD799X level
// 0 after "no key") with GPIO 63 low opens "CAMERA SETUP" on the block's
// titles; the camera ID is edited, SAVE reports the title block (384 -> 20)
// and the network (383 -> 19) with their sections in the shared image; GPIO
// 63 high closes the menu.
class KeypadCamera : public BuiltinCamera {
 protected:
  void SetUp() override {
    BuiltinCamera::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string root = cam_.root();
    // The I2C stand-in's bus node and the converter's two addresses.
    cam_.write_file("/dev/i2c-0", "");
    cam_.write_file("/dev/i2c-0.0x52", std::string(256, '\0'));
    level(255);
    image_.osd.osd_id = 7;
    image_.network.net_dhcp = 1;
  }
  // The converter's reading: every register pair holds the 8-bit level in
  // bits 4-11; the file is replaced whole, so no read sees it half written.
  void level(int l) {
    std::string regs;
    for (int i = 0; i < 128; ++i) {
      regs += static_cast<char>(l >> 4);
      regs += static_cast<char>((l & 15) << 4);
    }
    const std::string file = cam_.root() + "/dev/i2c-0.0x53";
    std::ofstream(file + ".new", std::ios::binary | std::ios::trunc) << regs;
    fs::rename(file + ".new", file);
  }
  size_t i2c_lines() const {
    std::ifstream in(cam_.root() + "/dev/i2c-0.log");
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  // The converter has been read at level 255 since line `from` of its log.
  bool released_since(size_t from) const {
    std::ifstream in(cam_.root() + "/dev/i2c-0.log");
    size_t n = 0;
    for (std::string l; std::getline(in, l); ++n)
      if (n >= from && l == "read 0x53: 0f f0") return true;
    return false;
  }
  // A key held until the menu shows `check`, then released until the thread
  // has read the release (a key acts once per press).
  bool press(int l, const std::function<bool()>& check) {
    level(l);
    const bool ok = wait_until(check, 10000);
    const size_t from = i2c_lines();
    level(255);
    return wait_until([&] { return released_since(from); }, 10000) && ok;
  }
  std::string title(int line) { return ctl("title " + std::to_string(line)); }
  bool shows(int line, const std::string& text) { return title(line).find(text) != std::string::npos; }
};

TEST_F(KeypadCamera, SetupMenuOpensEditsAndSaves) {
  start(FCBSIM_BIN, "fcbsim", "sensor_type=4\nsensor_model_number=3\nptz=0\ninput_resol=12\nform_factor=AIO\n",
        "/var/run/streamer_ptz.pid");
  // The menu starts switched off (the
  // supervision polls the zoom level all the while).
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (int line = 1; line <= 10; ++line) EXPECT_EQ(title(line).substr(0, 3), "off") << title(line);
  // "No key" (level 255), then enter (level 0).
  ASSERT_TRUE(wait_until([&] { return released_since(0); }, 10000));
  ASSERT_TRUE(press(0, [&] { return shows(1, "CAMERA SETUP"); })) << title(1);
  EXPECT_TRUE(shows(2, "-I  D:007")) << title(2);
  EXPECT_TRUE(shows(9, "-SAVE")) << title(9);
  // Enter edits the ID (mark under its first digit), left goes to the last
  // digit, up counts it up, enter ends the edit.
  ASSERT_TRUE(press(0, [&] { return shows(3, "!"); })) << title(3);
  ASSERT_TRUE(press(154, [&] { return title(3).rfind("on 9 ", 0) == 0; })) << title(3);
  ASSERT_TRUE(press(80, [&] { return shows(2, "-I  D:008"); })) << title(2);
  ASSERT_TRUE(press(0, [&] { return title(3).rfind("off", 0) == 0; })) << title(3);
  // Down three times: NAME, IP, SAVE (the selected row's colour changes).
  for (int i = 0; i < 3; ++i) {
    const int row = i == 0 ? 4 : i == 1 ? 6 : 9;
    const std::string was = title(row);
    ASSERT_TRUE(press(117, [&] { return title(row) != was; })) << "row " << row << ": " << title(row);
  }
  // SAVE: the two reports reach the system manager as 20 and 19.
  QueueMsgHeader h{};
  bool saved = false;
  EXPECT_TRUE(press(0, [&] { return saved = cam_.wait_system_id(20, &h, nullptr, nullptr, 10); })) << cam_.child_log();
  EXPECT_TRUE(saved);
  EXPECT_TRUE(cam_.wait_system_id(19, &h, nullptr, nullptr, 20)) << cam_.child_log();
  EXPECT_EQ(cam_.shared_setting()->osd.osd_id, 8u);
  EXPECT_EQ(cam_.shared_setting()->network.net_dhcp, 0u);
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(&cam_.shared_setting()->network.net_ip);
  const uint8_t* bc = reinterpret_cast<const uint8_t*>(&cam_.shared_setting()->network.net_broadcast);
  const uint8_t* gw = reinterpret_cast<const uint8_t*>(&cam_.shared_setting()->network.net_gateway);
  EXPECT_EQ(bc[3], 255);
  EXPECT_EQ(gw[3], 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bc[i], ip[i]);
    EXPECT_EQ(gw[i], ip[i]);
  }
  // GPIO 63 high closes the menu.
  cam_.write_file("/dev/gpio/native/gpio063", std::string(1, '\1'));
  EXPECT_TRUE(wait_until([&] { return title(1).rfind("off", 0) == 0; }, 10000)) << title(1);
}

}  // namespace
