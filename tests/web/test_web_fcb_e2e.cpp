// The FCB and ZKR block pages end to end: the real web on a model of sensor
// type 4 or 5 under the stand-in system manager (its module factory setting)
// and front end; curl through the front end and socat on the CGI socket. The
// system manager records each group with its parameter: an accepted privacy
// SET arrives as group 31 with the change word and the whole section.
#include "peer_check.h"
#include "web_e2e_harness.h"

namespace {

std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct ModuleCamera : Camera {
  explicit ModuleCamera(const std::string& model_conf) : Camera(false) {
    run("mkdir -p '" + root + "/etc' && printf '" + model_conf + "' >'" + root + "/etc/model.conf'");
    // The camera started on the default model: start it again in order
    // (system manager, readiness collector, front end) so that the system
    // manager makes this model's factory setting.
    stop(frontend);
    stop(readyd);
    if (shm) shmdt(shm);
    shm = nullptr;
    stop(sysmgr);
    run("rm -f '" + root + "/sysmgr.out' '" + root + "/frontend.out'");
    sysmgr = spawn({SYSMGR_BIN, "run"}, root + "/sysmgr.out");
    EXPECT_TRUE(wait_for([&] { return slurp(root + "/sysmgr.out").find("running") != std::string::npos; }));
    void* p = nullptr;
    EXPECT_GE(cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p), 0);
    shm = static_cast<GlobalSetting*>(p);
    readyd = spawn({READYD_BIN}, root + "/readyd.out");
    frontend = spawn({FRONTEND_BIN, "--port", "0"}, root + "/frontend.out");
    EXPECT_TRUE(wait_for([&] { return std::sscanf(slurp(root + "/frontend.out").c_str(), "port %d", &port) == 1; }));
    start_web();
  }
  std::string at(size_t offset, size_t n) const { return std::string(reinterpret_cast<const char*>(shm) + offset, n); }
  bool routed(const std::string& line) const {
    return wait_for([&] { return slurp(root + "/var/log/sysmgr.log").find(line) != std::string::npos; }, 3000);
  }
  // A SET that must arrive as one group: its id, parameter and data.
  Group one_group(const std::function<void()>& request) const {
    const size_t before = groups(root).size();
    request();
    EXPECT_GT(settle(before), before);
    const std::vector<Group> g = groups(root);
    return g.size() > before ? g[before] : Group{};
  }
};

#define NEED(p) \
  if (!have_peer(p)) PEER_MISSING(p " is not installed")

TEST(WebFcbE2E, Fcb4PagesThroughTheFrontEnd) {
  NEED("socat");
  NEED("curl");
  ModuleCamera cam("sensor_type=4\\nsensor_model_number=4\\nform_factor=BOX\\n");
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/Image_FCB"),
            "res=200&rtsp_port=554&http_port=80&https_port=443&rtsp_port=554&brightness=10&sharpness=10"
            "&color_gain=0&high_resolution=0&high_sensitivity=0&custom_gamma=7&chroma=0&pic_effect=0&flip=0"
            "&mirror=0&nr_level=0&af_enable=0&af_mode=0&af_active=0&af_interval=0&af_sensitivity=0&af_speed=0"
            "&af_limit=0&af_smart_focus=0&d_zoom=0&zoom_speed=0");
  // The factory setting holds AE code 1: a fresh FCB camera takes an exposure SET.
  EXPECT_EQ(cam.at(13596, 4), le32(1));
  Group g =
      cam.one_group([&] { EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/AE_AWB_FCB?ae_gain=3&ae_bright=31"), "200"); });
  EXPECT_EQ(g.h.id, 105u);
  EXPECT_EQ(g.data, cam.at(13576, 104));
  EXPECT_EQ(cam.at(13608, 4), le32(3));
  EXPECT_EQ(cam.at(13628, 4), le32(31));
  EXPECT_TRUE(cam.routed("route group=105"));
  // A refused SET stores nothing and sends no group.
  const std::string whole = cam.at(0, sizeof(GlobalSetting));
  size_t before = groups(cam.root).size();
  EXPECT_EQ(cam.cgi("SET:Image_FCB:sharpness=3&brightness=15"), "");
  usleep(200000);
  EXPECT_EQ(cam.at(0, sizeof(GlobalSetting)), whole);
  EXPECT_EQ(groups(cam.root).size(), before);
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/Image_FCB").substr(0, 8), "res=400&");

  // A privacy create: group 31 with change word 0x140 (rows 0x40, create, id 0).
  g = cam.one_group([&] {
    EXPECT_EQ(cam.curl("-u admin:pw",
                       "/cgi/set/PRIVACY_MASK_FCB?method=create&masking_name=Door&masking_color=1"
                       "&masking_left=100&masking_top=50&masking_right=300&masking_bottom=200"),
              "200");
  });
  EXPECT_EQ(g.h.id, 31u);
  EXPECT_EQ(g.param, 0x140u);
  EXPECT_EQ(g.data, cam.at(17684, 1168));
  EXPECT_TRUE(cam.routed("route group=31 -> 231"));
  EXPECT_EQ(cam.at(17688, 4), le32(1));
  EXPECT_EQ(cam.at(17700, 8), le32(0) + std::string("Door"));
  EXPECT_EQ(cam.at(17700 + 108, 36),
            le32(1) + le32(100) + le32(50) + le32(300) + le32(200) + le32(-760) + le32(-415) + le32(100) + le32(75));
  EXPECT_EQ(cam.at(17700 + 144, 4), le32(254)) << "the next slot is free";
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/PRIVACY_MASK_FCB"),
            "res=200&rtsp_port=554&http_port=80&https_port=443&method=create&masking_id=0&masking_name=Door"
            "&masking_id=0&masking_name=Door&masking_color=1&masking_left=100&masking_top=50&masking_right=300"
            "&masking_bottom=200");
  // A list edit longer than one request is refused whole by the frame.
  std::string text = "SET:PRIVACY_MASK_FCB:masking_enable=1";
  for (int i = 1; i <= 8; ++i) {
    const std::string k = "&masking" + std::to_string(i), pad(16, '0');
    text += k + "_id=0" + k + "_name=" + std::string(96, 'x') + k + "_color=0" + k + "_left=" + pad + "1234" + k +
            "_top=" + pad + "1" + k + "_right=" + pad + "1300" + k + "_bottom=" + pad + "99";
  }
  ASSERT_GT(text.size(), 2048u);
  const std::string masks = cam.at(17684, 1168);
  before = groups(cam.root).size();
  EXPECT_EQ(cam.cgi(text), "");
  usleep(200000);
  EXPECT_EQ(cam.at(17684, 1168), masks);
  EXPECT_EQ(groups(cam.root).size(), before);
  EXPECT_TRUE(wait_for([&] {
    return slurp(cam.root + "/web.out").find("request longer than 2048 bytes refused") != std::string::npos;
  }));
  // The list answer.
  EXPECT_EQ(cam.cgi("GET:PRIVACY_MASK_FCB"),
            "res=200&rtsp_port=554&http_port=80&https_port=443&masking_max_width=1920&masking_max_height=1080"
            "&masking_enable=0&masking_count=1&masking_color_a=0&masking_color_b=0&masking1_id=0&masking1_name=Door"
            "&masking1_color=1&masking1_left=100&masking1_top=50&masking1_right=300&masking1_bottom=200");
}

TEST(WebFcbE2E, ZkrPrivacyAndDayNight) {
  NEED("socat");
  NEED("curl");
  ModuleCamera cam("sensor_type=5\\nform_factor=AIO\\n");
  EXPECT_EQ(cam.at(17692, 4), le32(254)) << "the ZKR factory setting: every mask free";
  struct Step {
    const char* set;
    uint32_t change;
  } steps[] = {
      {"method=create&masking_name=Gate&masking_left=2&masking_top=5&masking_right=22&masking_bottom=13", 0x140},
      {"method=create&masking_color=5&masking_left=0&masking_top=0&masking_right=60&masking_bottom=34", 0x10140},
      {"method=delete&masking_id=0", 0x240},
      {"masking_enable=1&masking1_id=1&masking1_color=3", 0x10440},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.set);
    const Group g = cam.one_group([&] { EXPECT_EQ(cam.cgi(std::string("SET:PRIVACY_MASK_ZKR:") + s.set), ""); });
    EXPECT_EQ(g.h.id, 31u);
    EXPECT_EQ(g.param, s.change);
    EXPECT_EQ(g.data, cam.at(17684, 1168));
  }
  EXPECT_EQ(cam.at(17684, 8), le32(1) + le32(1));
  EXPECT_EQ(cam.at(17692, 4), le32(1));
  EXPECT_EQ(cam.at(17692 + 108, 4), le32(3));
  EXPECT_EQ(cam.at(17692 + 120, 16), le32(0) + le32(0) + le32(60) + le32(34));
  EXPECT_EQ(cam.at(17692 + 136, 4), le32(254));
  // Off the block's grid: refused, no group.
  size_t before = groups(cam.root).size();
  EXPECT_EQ(cam.cgi("SET:PRIVACY_MASK_ZKR:method=create&masking_left=61&masking_top=0&masking_right=62"
                    "&masking_bottom=5"),
            "");
  usleep(200000);
  EXPECT_EQ(groups(cam.root).size(), before);
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/PRIVACY_MASK_ZKR").substr(0, 8), "res=400&");
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/PRIVACY_MASK_ZKR"),
            "res=200&rtsp_port=554&http_port=80&https_port=443&masking_max_width=1920&masking_max_height=1080"
            "&masking_enable=1&masking_count=1&masking1_id=1&masking1_name=Privacy Mask 1&masking1_color=3"
            "&masking1_left=0&masking1_top=0&masking1_right=60&masking1_bottom=34");
  // Day/night through the front end: group 107 with the whole section.
  const Group g = cam.one_group(
      [&] { EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/DAY_NIGHT_ZKR?dnn_dwell=0&dnn_irmode=2"), "200"); });
  EXPECT_EQ(g.h.id, 107u);
  EXPECT_EQ(g.data, cam.at(13680, 32));
  EXPECT_EQ(cam.at(13688, 8), le32(1) + le32(2));
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/DAY_NIGHT_ZKR"),
            "res=200&rtsp_port=554&http_port=80&event_out_day_night=0&dnn_mode=0&dnn_level=0&dnn_dwell=0&dnn_irmode=2");
}

}  // namespace
