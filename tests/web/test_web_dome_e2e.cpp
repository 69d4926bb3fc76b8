// The dome pages end to end: the real web under the stand-in system manager
// and front end, curl as the browser, and the scripted PTZ thread in the
// streamer's place on the system queue answering in box 237. Each step: the
// group the system manager recorded and forwarded, what the responder got,
// and the exact next GET through the front end.
#include <sys/stat.h>

#include "dome_responder.h"
#include "peer_check.h"
#include "web_e2e_harness.h"

namespace {

#define NEED(p) \
  if (!have_peer(p)) PEER_MISSING(p " is not installed")

struct DomeCamera : Camera {
  explicit DomeCamera(int sensor_type) : Camera(false) {
    run("mkdir -p '" + root + "/etc' '" + root + "/usr/www' && printf 'sensor_type=" + std::to_string(sensor_type) +
        "\\nsensor_model_number=4\\nptz=1\\n' >'" + root + "/etc/model.conf'");
    start_web();
    queue = OpenMsgQueue(SYSTEM_QUEUE_KEY);
    dome = std::make_unique<DomeResponder>(DomeResponder::StreamerSide(queue));
  }
  ~DomeCamera() { dome.reset(); }
  std::string set(const std::string& page, const std::string& query = "") const {
    return curl("-u admin:pw", "/cgi/set/" + page + (query.empty() ? "" : "?" + query));
  }
  std::string get(const std::string& page) const { return curl_body("-u admin:pw", "/cgi/get/" + page); }
  // The responder's groups since the last call.
  std::vector<DomeGroup> taken(size_t n) {
    dome->wait_seen(n, 3000);
    std::vector<DomeGroup> g = dome->seen();
    dome->clear();
    return g;
  }
  int queue = -1;
  std::unique_ptr<DomeResponder> dome;
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

TEST(WebDomeE2E, OrvelDomeCameraMotorAndSystemPages) {
  NEED("curl");
  DomeCamera cam(2);
  ASSERT_TRUE(cam.dome->box_open());
  const std::string answer = bytes({0x14, 0, 2, 3, 7, 1, 0, 0});
  cam.dome->answer(55, 31, answer);
  cam.dome->script(56, [](const DomeGroup& g) { return DomeReply{{DomePart{31, g.data}}}; });

  // Read: group 55 forwarded as 254; the next GET prints the dome's answer.
  size_t before = groups(cam.root).size();
  EXPECT_EQ(cam.set("Camera_DOME"), "200");
  std::vector<DomeGroup> g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].forwarded, 254u);
  EXPECT_EQ(g[0].group, 55u);
  EXPECT_EQ(g[0].kind, 1u);
  EXPECT_EQ(g[0].param, 1u);
  std::vector<Group> recorded = groups(cam.root);
  ASSERT_EQ(recorded.size(), before + 1);
  EXPECT_EQ(recorded[before].h.id, 55u);
  EXPECT_NE(slurp(cam.root + "/var/log/sysmgr.log").find("route group=55 -> 254"), std::string::npos);
  EXPECT_EQ(cam.get("Camera_DOME"),
            "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=20&flip=1&preset_freeze=0&fnr_mode=3"
            "&fnr_level=7&d_zoom=2&d_zoom_enable=0");

  // Write: every key; group 56 carries the staged block, the dome's read-back shows.
  before = groups(cam.root).size();
  EXPECT_EQ(cam.set("Camera_DOME", "flip=0&sharpness=32&preset_freeze=1&fnr_mode=4&fnr_level=15&d_zoom=3"), "200");
  g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].forwarded, 255u);
  EXPECT_EQ(g[0].data, bytes({32, 1, 3, 4, 15, 0, 0, 0}));
  recorded = groups(cam.root);
  ASSERT_EQ(recorded.size(), before + 1);
  EXPECT_EQ(recorded[before].h.id, 56u);
  EXPECT_EQ(recorded[before].data, bytes({32, 1, 3, 4, 15, 0, 0, 0}));
  EXPECT_EQ(cam.get("Camera_DOME"),
            "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=32&flip=0&preset_freeze=1&fnr_mode=4"
            "&fnr_level=15&d_zoom=3&d_zoom_enable=0");

  // Incomplete or out of range: 400, no group.
  before = groups(cam.root).size();
  cam.set("Camera_DOME", "sharpness=2");
  cam.set("MOTOR", "motor_pt=1&motor_mode=3");
  usleep(200000);
  EXPECT_EQ(groups(cam.root).size(), before);
  EXPECT_TRUE(cam.dome->seen().empty());
  EXPECT_EQ(cam.get("Camera_DOME"), "res=400&http_port=80&https_port=443&d_zoom_enable=0");
  EXPECT_EQ(cam.get("MOTOR"), "res=400");

  // The failure byte: 500 with the ports only, then 200 and zeros.
  cam.dome->answer(55, 31, bytes({0x14, 0xFF, 2, 3, 7, 1, 0, 0}));
  cam.set("Camera_DOME");
  cam.taken(1);
  EXPECT_EQ(cam.get("Camera_DOME"), "res=500&http_port=80&https_port=443&d_zoom_enable=0");
  EXPECT_EQ(cam.get("Camera_DOME"),
            "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=0&flip=0&preset_freeze=0&fnr_mode=0"
            "&fnr_level=0&d_zoom=0&d_zoom_enable=0");

  // MOTOR: the write's byte 0 is 0x13 and the read-back prints it.
  cam.dome->script(84, [](const DomeGroup& d) { return DomeReply{{DomePart{40, d.data}}}; });
  EXPECT_EQ(cam.set("MOTOR",
                    "motor_pt=1&motor_mode=2&motor_slow_pan=3&motor_slow_tilt=4&motor_normal_pan=5"
                    "&motor_normal_tilt=6&motor_turbo_pan=7&motor_turbo_tilt=8"),
            "200");
  g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].forwarded, 281u);
  EXPECT_EQ(g[0].data, bytes({0x13, 3, 4, 5, 6, 7, 8, 0}));
  EXPECT_EQ(cam.get("MOTOR"),
            "res=200&motor_pt=1&motor_mode=2&motor_slow_pan=3&motor_slow_tilt=4&motor_normal_pan=5"
            "&motor_normal_tilt=6&motor_turbo_pan=7&motor_turbo_tilt=8");

  // SYSTEMMENU: the PTZ thread's one 16-byte part carries the identity.
  cam.dome->answer(87, 36, bytes({1, 1, 4, 0, 1, 1, 0, 3, 2, 5, 1, 9, 0, 0, 0, 0}));
  cam.set("SYSTEMMENU");
  g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].forwarded, 284u);
  EXPECT_EQ(cam.get("SYSTEMMENU"),
            "res=200&sys_calibration=1&sys_dome_answer=1&sys_dome_answer_time=4"
            "&camera_type=Orvel&hw_ver=2.5&sw_ver=1.9&dome_type=Dome type 3");

  // OSD: "&" in a title never reaches the page; a 4-character title is padded.
  cam.dome->script(80, [](const DomeGroup& d) { return DomeReply{{DomePart{37, d.data}}}; });
  EXPECT_EQ(cam.set("OSD", "osd_display=1&osd_cam_title=a%26b&osd_focus_exposure=1"), "400");
  EXPECT_EQ(cam.set("OSD", "osd_display=1&osd_cam_title=Hall&osd_focus_exposure=0"), "200");
  g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].data, std::string("\1Hall  \0", 8));
  EXPECT_EQ(cam.get("OSD"), "res=200&osd_display=1&osd_cam_title=Hall&osd_focus_exposure=0");
}

TEST(WebDomeE2E, DomeMaintainBackupAndRestoreInTheWebRoot) {
  NEED("curl");
  setenv("CAMERA_MAC", "00:0e:a1:02:03:04", 1);
  DomeCamera cam(2);
  unsetenv("CAMERA_MAC");
  const std::string www = cam.root + "/usr/www/";
  // The PTZ thread's side: a backup writes the named file, a restore reads
  // and then removes it; both answer the path.
  std::atomic<int> restored{0};
  cam.dome->script(89, [&](const DomeGroup& d) {
    const std::string name = d.data.substr(0, d.data.find('\0'));
    if (d.param == 1) run("printf 'dome settings' >'" + www + name + "'");
    if (d.param == 3 && slurp(www + name) == "saved settings") restored = 1;
    return DomeReply{{DomePart{50, "/usr/www/" + name}}};
  });
  EXPECT_EQ(cam.set("DOMEMAINTAIN", "sys_dome_maintain=1"), "200");
  std::vector<DomeGroup> g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].forwarded, 286u);
  EXPECT_EQ(g[0].data, "backup_dome_000EA1020304.dome" + std::string(99, '\0'));
  EXPECT_EQ(cam.get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=1");
  EXPECT_EQ(cam.get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0&dome_file=backup_dome_000EA1020304.dome");
  EXPECT_EQ(slurp(www + "backup_dome_000EA1020304.dome"), "dome settings");

  run("printf 'saved settings' >'" + www + "saved.dome'");
  run("printf 'secret' >'" + cam.root + "/outside.txt'");
  for (const char* bad : {"../outside.txt", "/usr/www/../outside.txt", "%2Fetc%2Fpasswd"}) {
    cam.set("DOMEMAINTAIN", std::string("sys_dome_maintain=3&dome_restore_path=") + bad);
    EXPECT_EQ(cam.get("DOMEMAINTAIN"), "res=400&sys_dome_maintain=0") << bad;
  }
  usleep(100000);
  EXPECT_TRUE(cam.dome->seen().empty()) << "no group 89 for a refused path";
  EXPECT_EQ(slurp(cam.root + "/outside.txt"), "secret");
  EXPECT_EQ(cam.set("DOMEMAINTAIN", "sys_dome_maintain=3&dome_restore_path=%2Fusr%2Fwww%2Fsaved.dome"), "200");
  g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].data.substr(0, 11), std::string("saved.dome\0", 11));
  EXPECT_EQ(restored.load(), 1);
  EXPECT_EQ(cam.get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=3");
  EXPECT_EQ(cam.get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=4");
  unlink((www + "saved.dome").c_str());  // the PTZ thread removes it when done
  EXPECT_EQ(cam.get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0");
}

TEST(WebDomeE2E, ZkrDomePagesAndSmartFocus) {
  NEED("curl");
  DomeCamera cam(5);
  // Smart focus: the ZKR block in focus mode 1 (ImageSetting word 160).
  cam.shm->image.af_mode = 1;
  EXPECT_EQ(cam.set("LIVE_CTRL", "smart_focus=1"), "200");
  std::vector<DomeGroup> g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].group, 28u);
  EXPECT_EQ(g[0].forwarded, 221u);
  EXPECT_EQ(g[0].param, 1u);
  EXPECT_EQ(cam.get("LIVE_CTRL"), "res=200");
  EXPECT_EQ(cam.get("LIVE_CTRL"), "res=400");

  cam.dome->script(60, [](const DomeGroup& d) { return DomeReply{{DomePart{47, d.data}}}; });
  EXPECT_EQ(cam.set("AE_DOME_ZKR",
                    "ae_mode=1&ae_shutter_speed=2&ae_exposure=3&ae_gain=4&ae_bright=5"
                    "&ae_slow_shutter=6&ae_defog=0&ae_hlmask=1&ae_hlmask_level=20&ae_dnn_mode=2"
                    "&ae_blc_mode=1&ae_wdr_gain=9&ae_wdr_level=3&ae_dwdr=1"),
            "200");
  g = cam.taken(1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].forwarded, 249u);
  EXPECT_EQ(g[0].data, bytes({1, 6, 3, 2, 4, 5, 1, 6, 0x93, 52, 0, 0}));
  EXPECT_EQ(cam.get("AE_DOME_ZKR"),
            "res=200&rtsp_port=554&http_port=80&https_port=443&ae_tv_mode=ntsc&ae_event_out_day_night=0&ae_mode=1"
            "&ae_shutter_speed=2&ae_exposure=3&ae_gain=4&ae_bright=5&ae_slow_shutter=6&ae_defog=0&ae_hlmask=1"
            "&ae_hlmask_level=20&ae_dnn_mode=2&ae_blc_mode=1&ae_wdr_gain=9&ae_wdr_level=3&ae_dwdr=1");
  // A read that gets no answer: zeros.
  cam.set("Camera_DOME_ZKR");
  EXPECT_EQ(cam.get("Camera_DOME_ZKR"),
            "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=0&chroma=0&custom_gamma=0&flip=0"
            "&preset_freeze=0&d2n_level=0&n2d_level=0&dnn_dwell=-1&nr_level=0&moving_nr_level=0&d_zoom=0");
}

}  // namespace
