// The real streamer on a dome camera: an FCB block (model number 3) behind
// the dome controller, protocol 1. The dome simulator sits on a socat pty
// pair at the camera's port 2; the front end hands browser requests over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
using test_support::spawn;

namespace fs = std::filesystem;

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

std::vector<std::string> lines_of(const std::string& path, const std::string& prefix) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

class PtzCamera : public ::testing::Test {
 protected:
  CameraHarness cam;
  pid_t socat = -1, domesim = -1;
  void SetUp() override {
    if (access("/usr/bin/socat", X_OK) != 0) PEER_MISSING("socat is not installed");
    if (access("/usr/bin/curl", X_OK) != 0) PEER_MISSING("curl is not installed");
    const std::string root = cam.root();
    fs::create_directories(root + "/dev");
    fs::create_directories(root + "/var/log");
    fs::create_directories(root + "/etc/conf.d/protocol");
    for (const auto& e : fs::directory_iterator(PTZ_PROTOCOL_SRC))
      fs::copy_file(e.path(), root + "/etc/conf.d/protocol/" + e.path().filename().string());
    socat = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + root + "/dev/ttyS2",
                   "pty,raw,echo=0,link=" + root + "/dev/domesim.pty"});
    ASSERT_TRUE(
        wait_until([&] { return fs::exists(root + "/dev/ttyS2") && fs::exists(root + "/dev/domesim.pty"); }, 5000));
    domesim = spawn({DOMESIM_BIN, "--pty", root + "/dev/domesim.pty", "--root", root, "--control",
                     root + "/domesim.ctl", "--protocol", "1"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(root + "/domesim.ctl"); }, 5000));
    cam.write_model("sensor_type=4\nsensor_model_number=3\nptz=1\ninput_resol=12\n");
    cam.write_file("/mnt/user/conf.d/users", "3:admin:pw\n");
    cam.write_file("/mnt/user/conf.d/secure", "enable=0\n");
    GlobalSetting gs;
    gs_default_image(&gs);
    gs.network.rtsp_port = free_tcp_port();
    cam.create_segments(&gs);
    cam.start(STREAMER_BIN);
    ASSERT_TRUE(wait_until(
        [&] {
          return cam.exists("/var/run/streamer_ptz.pid") && cam.exists("/tmp/sckptz.0") &&
                 cam.exists("/tmp/sckptz_onvif.0");
        },
        20000))
        << cam.child_log();
  }
  void TearDown() override {
    if (cam.running()) {
      cam.send(208);
      if (cam.wait_exit(30) < 0) cam.kill_child(SIGKILL);
    }
    end(domesim);
    end(socat);
  }
  std::string dome_log() const { return cam.root() + "/var/log/domesim.log"; }
  // One command on domesim's control channel; its answer line.
  std::string dome_ctl(const std::string& command) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/domesim.ctl", cam.root().c_str());
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return "err connect";
    }
    const std::string line = command + "\n";
    std::string reply = write(s, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? "" : "err write";
    char ch;
    while (reply.empty() || reply.back() != '\n') {
      struct pollfd p {
        s, POLLIN, 0
      };
      if (poll(&p, 1, 5000) <= 0 || read(s, &ch, 1) != 1) break;
      reply += ch;
    }
    close(s);
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }
  std::string sysmgr(const std::string& args) { return run(std::string(SYSMGR_BIN) + " " + args + " 2>&1"); }
};

TEST_F(PtzCamera, BrowserMovesTheDomeAndMaintenanceIsAnswered) {
  // The thread's sockets: world-writable, no built-in or menu server.
  for (const char* p : {"/tmp/sckptz.0", "/tmp/sckptz_onvif.0"}) {
    struct stat st;
    ASSERT_EQ(stat((cam.root() + p).c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0666u) << p;
  }
  EXPECT_FALSE(cam.exists("/tmp/sckbuiltinptz.0"));
  EXPECT_FALSE(cam.exists("/tmp/sckosd.0"));

  FrontendChild fe;
  const std::string base = fe.base();
  const std::string no_user = run("curl -s -i --max-time 10 '" + base + "/ptz/control.php?move=right'");
  EXPECT_EQ(no_user.substr(0, 12), "HTTP/1.1 401") << no_user;
  const std::string out = run("curl -s -i --max-time 10 -u admin:pw '" + base + "/ptz/control.php?move=right&pspd=4'");
  ASSERT_EQ(out.substr(0, 15), "HTTP/1.1 200 OK") << out;
  EXPECT_NE(out.find("Content-Type: text/plan\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Length: 0\r\n"), std::string::npos) << out;
  // The move repeats on the camera clock; the dome's pan follows.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cam.advance(200'000));
  ASSERT_TRUE(wait_until([&] { return !lines_of(dome_log(), "pos ").empty(); }, 5000));
  const std::string pos = lines_of(dome_log(), "pos ").back();
  int pan = 0, tilt = 0, zoom = 0;
  ASSERT_EQ(std::sscanf(pos.c_str(), "pos %d %d %d", &pan, &tilt, &zoom), 3) << pos;
  EXPECT_NE(pan, 0) << pos;
  EXPECT_EQ(tilt, 0) << pos;
  const std::string stop = run("curl -s -i --max-time 10 -u admin:pw '" + base + "/ptz/control.php?move=stop'");
  ASSERT_EQ(stop.substr(0, 15), "HTTP/1.1 200 OK") << stop;
  // Engine packets only (S2C frames begin AC): the stop goes three times,
  // then the repeats have ended.
  auto engine = [&] {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(dome_log(), "rx "))
      if (l.rfind("rx AC", 0) != 0) out.push_back(l);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return engine().size() >= 4; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<std::string> after_stop = engine();
  ASSERT_GE(after_stop.size(), 4u);
  const std::string last = after_stop.back();
  EXPECT_EQ(std::count(after_stop.end() - 3, after_stop.end(), last), 3) << last;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cam.advance(200'000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(engine(), after_stop);

  // Maintenance once the supervision has read the dome's id: a backup of the
  // controller's data into the staged plain name in the web root, answered
  // with the file's path once the line runs at 38400 baud.
  // Until then a request is answered at once with 0xff and touches no file.
  // The dome status refresh runs every second of camera time.
  std::string answer;
  bool backed_up = false;
  for (int round = 0; round < 30 && !backed_up; ++round) {
    ASSERT_TRUE(cam.advance(1'000'000));
    EXPECT_EQ(sysmgr("box 237 --clear"), "");
    EXPECT_EQ(sysmgr("send 286 1 --data 62312e62696e00"), "");
    answer = sysmgr("box 237");
    if (answer.rfind("header 1 255 0 0 0 0\n", 0) == 0) {
      EXPECT_FALSE(cam.exists("/usr/www/b1.bin"));
    }
    backed_up = answer.rfind("header 1 15 0 0 0 0\n", 0) == 0;
  }
  ASSERT_TRUE(backed_up) << answer;
  EXPECT_TRUE(wait_until([&] { return cam.exists("/usr/www/b1.bin"); }, 10000));
  EXPECT_EQ(sysmgr("send 286 1 --data 6g"), "sysmgr: bad --data \"6g\"\n");

  // The orderly stop; the sockets' files stay.
  cam.send(208);
  EXPECT_EQ(cam.wait_exit(30), 0) << cam.child_log();
  EXPECT_TRUE(cam.exists("/tmp/sckptz.0"));
}

}  // namespace

// The PC viewer's PTZ library (DomeCtl's HTTP client, driven by ptzctl) through
// the front end with a camera user: a move turns the dome, the stop ends it.
TEST_F(PtzCamera, DomeCtlThroughTheFrontEndMovesTheDome) {
  FrontendChild fe;
  const std::string base = fe.base();
  const std::string port = base.substr(base.rfind(':') + 1);
  const std::string ptzctl = std::string(PTZCTL_BIN) + " http 127.0.0.1 " + port + " /ptz/control.php ";
  const std::string creds = " --user admin --password pw 2>&1";
  EXPECT_EQ(run(ptzctl + "PTZ_RIGHT 4 --user admin --password wrong 2>&1"), "result -1\n")
      << "a refused login moves nothing";
  EXPECT_EQ(run(ptzctl + "PTZ_RIGHT 4" + creds), "result 0\n");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cam.advance(200'000));
  ASSERT_TRUE(wait_until([&] { return !lines_of(dome_log(), "pos ").empty(); }, 5000));
  const std::string pos = lines_of(dome_log(), "pos ").back();
  int pan = 0, tilt = 0, zoom = 0;
  ASSERT_EQ(std::sscanf(pos.c_str(), "pos %d %d %d", &pan, &tilt, &zoom), 3) << pos;
  EXPECT_NE(pan, 0) << pos;
  EXPECT_EQ(tilt, 0) << pos;
  EXPECT_EQ(run(ptzctl + "PTZ_STOP" + creds), "result 0\n");
}

// The orderly stop (208) ends the PTZ thread through its own exit steps: its
// pid file goes, the sockets' files stay in "/tmp", and main does not wait out
// its bound.
TEST_F(PtzCamera, OrderlyStopRunsTheThreadsExit) {
  ASSERT_TRUE(cam.exists("/var/run/streamer_ptz.pid"));
  cam.send(208);
  ASSERT_EQ(cam.wait_exit(30), 0) << cam.child_log();
  EXPECT_FALSE(cam.exists("/var/run/streamer_ptz.pid")) << cam.child_log();
  EXPECT_TRUE(cam.exists("/tmp/sckptz.0"));
  EXPECT_TRUE(cam.exists("/tmp/sckptz_onvif.0"));
  EXPECT_EQ(cam.child_log().find("PTZ thread did not end"), std::string::npos) << cam.child_log();
}

// Three dome camera writes (255, parameter 2) in quick succession while the
// thread is still busy with the first (the dome keeps silent until the last
// has been forwarded): each reaches the dome with its own values, in order.
TEST_F(PtzCamera, QuickWritesOfOneIdEachKeepTheirValues) {
  auto sets = [&] {
    // S2C camera sets on the line: "rx AC 08 16 <8 data bytes> SUM" (code 0x16
    // with the set direction); the first data byte of each.
    std::vector<std::string> out;
    for (const std::string& l : lines_of(dome_log(), "rx AC 08 16 ")) out.push_back(l.substr(12, 2));
    return out;
  };
  ASSERT_EQ(dome_ctl("s2c silence"), "ok");
  const uint32_t param = 2;
  const uint8_t first[8] = {0x14, 0, 2, 0, 7, 0, 0, 0};
  ASSERT_EQ(cam.send(255, &param, first, sizeof first), 0);
  // The thread has taken the first and waits on the silent line.
  ASSERT_TRUE(wait_until([&] { return !lines_of(dome_log(), "rx AC").empty(); }, 5000));
  const uint8_t second[8] = {0x15, 0, 2, 0, 7, 0, 0, 0};
  const uint8_t third[8] = {0x16, 0, 2, 0, 7, 0, 0, 0};
  ASSERT_EQ(cam.send(255, &param, second, sizeof second), 0);
  ASSERT_EQ(cam.send(255, &param, third, sizeof third), 0);
  // main forwards each within a pass of its loop (10 ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(dome_ctl("s2c normal"), "ok");
  ASSERT_TRUE(wait_until([&] { return sets().size() >= 3; }, 20000)) << run("cat " + dome_log());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sets(), (std::vector<std::string>{"14", "15", "16"})) << run("cat " + dome_log());
}
