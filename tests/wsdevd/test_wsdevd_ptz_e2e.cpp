// The PTZ service on the real streamer: the dome camera of the demo (an FCB
// block of model number 3 behind the dome controller, protocol 1) with the
// dome simulator on a socat pty pair. npm onvif moves reach the streamer's
// record server and turn the simulated dome; GetStatus reads its position
// back; a restarted wsdevd moves it again.
#include <filesystem>

#include "wsdevd_ptz_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> pos_lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(slurp(log));
  for (std::string l; std::getline(in, l);)
    if (l.rfind("pos ", 0) == 0) out.push_back(l);
  return out;
}

struct DomeSim {
  pid_t socat = -1, domesim = -1;
  ~DomeSim() {
    stop(domesim);
    stop(socat);
  }
};

}  // namespace

TEST(WsdevdPtzE2E, NpmMovesTurnTheSimulatedDomeAlsoAfterAWsdevdRestart) {
  if (!have_npm_onvif()) PEER_MISSING("node and the npm onvif client (npm ci in tests/) are needed");
  if (access("/usr/bin/socat", X_OK) != 0) PEER_MISSING("socat is not installed");
  DomeSim sim;
  Camera::Options o = model(std::string(kDomeModel) + "input_resol=12\n", [&sim](GlobalSetting*) {
    const std::string root = std::getenv("CAMERA_ROOT");
    fs::create_directories(root + "/dev");
    fs::create_directories(root + "/var/log");
    fs::create_directories(root + "/etc/conf.d/protocol");
    for (const auto& e : fs::directory_iterator(PTZ_PROTOCOL_SRC))
      fs::copy_file(e.path(), root + "/etc/conf.d/protocol/" + e.path().filename().string(),
                    fs::copy_options::overwrite_existing);
    sim.socat = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + root + "/dev/ttyS2",
                       "pty,raw,echo=0,link=" + root + "/dev/domesim.pty"},
                      root + "/socat.out");
    EXPECT_TRUE(wait_for([&] { return fs::exists(root + "/dev/ttyS2") && fs::exists(root + "/dev/domesim.pty"); }));
    sim.domesim = spawn({DOMESIM_BIN, "--pty", root + "/dev/domesim.pty", "--root", root, "--control",
                         root + "/domesim.ctl", "--protocol", "1"},
                        root + "/domesim.out");
    EXPECT_TRUE(wait_for([&] { return fs::exists(root + "/domesim.ctl"); }));
  });
  o.streamer = true;
  Camera cam(o);
  ASSERT_TRUE(wait_for([&] { return fs::exists(cam.root + "/tmp/sckptz_onvif.0"); }, 20000))
      << slurp(cam.root + "/streamer.out").substr(0, 3000);
  const std::string dome_log = cam.root + "/var/log/domesim.log";

  const std::string out = npm(cam, {R"(continuousMove={"x":0.5,"y":0,"timeout":3000})", "sleep=1500"});
  EXPECT_EQ(step_line(out, "continuousMove").rfind("continuousMove ok", 0), 0u) << out;
  ASSERT_TRUE(wait_for([&] { return pos_lines(dome_log).size() >= 2; }, 10000))
      << slurp(dome_log).substr(0, 3000) << slurp(cam.root + "/streamer.out").substr(0, 3000);
  // The move is to the right: the dome's pan grows.
  int pan0 = 0, pan1 = 0, tilt = 0, zoom = 0;
  ASSERT_EQ(std::sscanf(pos_lines(dome_log).front().c_str(), "pos %d %d %d", &pan0, &tilt, &zoom), 3);
  ASSERT_EQ(std::sscanf(pos_lines(dome_log).back().c_str(), "pos %d %d %d", &pan1, &tilt, &zoom), 3);
  EXPECT_GT(pan1, pan0);
  EXPECT_EQ(tilt, 0);

  // Stop ends the lines; GetStatus reads the dome's pan.
  const std::string out2 = npm(cam, {"stop", "sleep=1000", "getStatus"});
  EXPECT_EQ(step_line(out2, "stop").rfind("stop ok", 0), 0u) << out2;
  const size_t after_stop = pos_lines(dome_log).size();
  usleep(1500000);
  EXPECT_EQ(pos_lines(dome_log).size(), after_stop) << "no more moves after the stop";
  int pan = 0;
  ASSERT_EQ(std::sscanf(pos_lines(dome_log).back().c_str(), "pos %d %d %d", &pan, &tilt, &zoom), 3);
  const std::string status = step_line(out2, "getStatus");
  const size_t x_at = status.find("\"x\":");
  ASSERT_NE(x_at, std::string::npos) << out2;
  const double x = std::atof(status.c_str() + x_at + 4);
  EXPECT_NEAR(x, pan_of_units(pan), 1e-4) << status << " / pos " << pan;
  EXPECT_LT(x, 1.0) << "the dome has turned";

  // wsdevd restarted under the running streamer: its new connection
  // replaces the old one, and moves arrive again.
  stop(cam.wsdevd);
  cam.wsdevd =
      spawn({WSDEVD_BIN, "--soap-port", std::to_string(cam.soap_port), "--wsd-port", "0"}, cam.root + "/wsdevd.out");
  ASSERT_TRUE(wait_for([&] { return admin_soap(cam, "<tds:GetSystemDateAndTime/>") == 200; }, 20000));
  EXPECT_EQ(admin_soap(cam,
                       "<tptz:GetNode xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><tptz:NodeToken>x"
                       "</tptz:NodeToken></tptz:GetNode>"),
            400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")), "No such PTZNode on the NVT.");
  const size_t before = pos_lines(dome_log).size();
  const std::string out3 = npm(cam, {R"(continuousMove={"x":-0.5,"y":0,"timeout":2000})", "sleep=1000", "stop"});
  EXPECT_EQ(step_line(out3, "continuousMove").rfind("continuousMove ok", 0), 0u) << out3;
  ASSERT_TRUE(wait_for([&] { return pos_lines(dome_log).size() > before; }, 10000)) << slurp(dome_log).substr(0, 3000);
  int pan2 = 0;
  ASSERT_EQ(std::sscanf(pos_lines(dome_log).back().c_str(), "pos %d %d %d", &pan2, &tilt, &zoom), 3);
  EXPECT_LT(pan2, pan) << "the move to the left arrived";
}
