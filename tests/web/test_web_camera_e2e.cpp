// The camera pages end to end: the real web on model types 1 (bare sensor),
// 2 (Orvel block) and 3 (LG1905 block) under the stand-in system manager and
// front end. Each row: a SET (socat on the CGI socket, or curl through the
// front end), the exact next GET, bytes at absolute offsets of shared memory
// 238, and the group the system manager recorded with its data. The last
// case runs the real streamer and follows a group into its settings loop and
// on to the codec thread (strace on the streamer).
#include <algorithm>

#include "peer_check.h"
#include "web_e2e_harness.h"

namespace {

struct Row {
  const char* set;      // request text after "SET:"
  const char* get;      // page name of the GET
  const char* answer;   // the exact answer of that GET
  size_t at;            // absolute offset in 238
  std::string bytes;    // bytes expected there
  uint32_t group;       // 0: no group (refused)
  size_t from, length;  // the group's data: these bytes of 238
};

std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A camera whose model is of the given sensor type.
struct TypedCamera : Camera {
  explicit TypedCamera(int sensor_type, const std::string& extra = "") : Camera(false) {
    run("mkdir -p '" + root + "/etc' && printf 'sensor_type=" + std::to_string(sensor_type) + "\\n" + extra + "' >'" +
        root + "/etc/model.conf'");
    start_web();
  }
  ~TypedCamera() { stop(streamer_pid); }
  bool routed(const std::string& line) const {
    return wait_for([&] { return slurp(root + "/var/log/sysmgr.log").find(line) != std::string::npos; }, 3000);
  }
  pid_t streamer_pid = -1;
  std::string at(size_t offset, size_t n) const { return std::string(reinterpret_cast<const char*>(shm) + offset, n); }
};

void run_rows(const TypedCamera& cam, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const std::string whole = cam.at(0, sizeof(GlobalSetting));
    const size_t before = groups(cam.root).size();
    EXPECT_EQ(cam.cgi(std::string("SET:") + r.set), "") << "a camera SET writes no reply: " << r.set;
    if (r.group == 0) {
      usleep(200000);
      EXPECT_EQ(cam.at(0, sizeof(GlobalSetting)), whole) << "all 19208 bytes as they were: " << r.set;
      EXPECT_EQ(groups(cam.root).size(), before) << "no group: " << r.set;
    } else {
      ASSERT_GT(cam.settle(before), before) << r.set;
      const Group g = groups(cam.root)[before];
      EXPECT_EQ(g.h.id, r.group) << r.set;
      EXPECT_EQ(g.data, cam.at(r.from, r.length))
          << "group " << r.group << " carries bytes " << r.from << "+" << r.length << ": " << r.set;
    }
    EXPECT_EQ(cam.at(r.at, r.bytes.size()), r.bytes) << r.set;
    const std::string answer = cam.cgi(std::string("GET:") + r.get);
    if (r.answer) {
      EXPECT_EQ(answer, r.answer) << r.set;
    } else {
      EXPECT_EQ(answer.substr(0, 8), r.group ? "res=200&" : "res=400&") << r.set << " -> " << answer;
    }
    EXPECT_EQ(cam.cgi(std::string("GET:") + r.get).substr(0, 8), "res=200&") << "reported once: " << r.set;
  }
}

#define NEED(p) \
  if (!have_peer(p)) PEER_MISSING(p " is not installed")

constexpr const char* kImage1 =
    "res=200&brightness=7&gamma=7&contrast=7&saturation=8&auto_saturation=0&sharpness=10&flip=0&mirror=0"
    "&http_port=80&rtsp_port=554";

TEST(WebCameraE2E, BareSensorImageAeAwbDayNightPtz) {
  NEED("socat");
  NEED("curl");
  TypedCamera cam(1);
  EXPECT_EQ(cam.cgi("GET:Image"),
            "res=200&brightness=10&gamma=7&contrast=7&saturation=8&auto_saturation=0&sharpness=10&flip=0&mirror=0"
            "&http_port=80&rtsp_port=554");
  // Through the front end: brightness 5 then 7.
  size_t before = groups(cam.root).size();
  EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/Image?brightness=5&brightness=7"), "200");
  ASSERT_GT(cam.settle(before), before);
  const Group g = groups(cam.root)[before];
  EXPECT_EQ(g.h.id, 23u);
  EXPECT_EQ(g.data.size(), 236u);
  EXPECT_EQ(cam.at(36, 4), le32(7));
  EXPECT_EQ(cam.at(68, 4), le32(7)) << "the frame's change kind";
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/Image"), kImage1);
  EXPECT_TRUE(cam.routed("route group=23 -> 215"));
  const std::string bad400 = std::string(kImage1).replace(4, 3, "400");
  run_rows(
      cam,
      {
          {"Image:brightness=3&gamma=15", "Image", bad400.c_str(), 36, le32(7), 0, 0, 0},
          {"Image:gamma=15&brightness=3", "Image", bad400.c_str(), 36, le32(7), 0, 0, 0},
          {"Image:brightness=4294967301", "Image", bad400.c_str(), 36, le32(7), 0, 0, 0},
          {"Image:sharpness=18&wdr=1", "Image",
           "res=200&brightness=7&gamma=7&contrast=7&saturation=8&auto_saturation=0&sharpness=18&flip=0&mirror=0"
           "&http_port=80&rtsp_port=554",
           36 + 16, le32(18), 23, 36, 236},
          {"AE_AWB:awb_mode=3&ae_mode=5&ae_flickless_mode=2", "AE_AWB", nullptr, 13576 + 20, le32(5), 105, 13576, 104},
          {"AE_AWB:ae_mode=x", "AE_AWB", nullptr, 13576 + 20, le32(5), 0, 0, 0},
          {"DAY_NIGHT:dnn_delaytime_mode=15", "DAY_NIGHT", nullptr, 13680 + 8, cam.at(13688, 4), 0, 0, 0},
          {"DAY_NIGHT:dnn_delaytime_mode=20&dnn_mode=2", "DAY_NIGHT", nullptr, 13680,
           le32(2) + cam.at(13684, 4) + le32(20), 107, 13680, 32},
          {"PTZ:ptz_count=5&ptz1_device=2", "PTZ", nullptr, 13792, std::string("\1", 1), 44, 13788, 32},
          {"RS485:rs485_rate=1200", "RS485", nullptr, 13812, cam.at(13812, 4), 0, 0, 0},
      });
}

TEST(WebCameraE2E, AnswersAfterEachRowOnType1) {
  NEED("socat");
  TypedCamera cam(1);
  EXPECT_EQ(cam.cgi("SET:AE_AWB:awb_mode=3&ae_mode=5&ae_flickless_mode=2"), "");
  const std::string ae = cam.cgi("GET:AE_AWB");
  EXPECT_EQ(ae.rfind("res=200&awb_mode=3&awb_positon=", 0), 0u) << ae;
  EXPECT_NE(ae.find("&ae_mode=5&"), std::string::npos);
  EXPECT_TRUE(ae.ends_with("&http_port=80&https_port=443&rtsp_port=554")) << ae;
  EXPECT_EQ(cam.cgi("SET:DAY_NIGHT:dnn_delaytime_mode=20&dnn_mode=2"), "");
  const std::string dn = cam.cgi("GET:DAY_NIGHT");
  EXPECT_EQ(dn, "res=200&dnn_mode=2&dnn_manual_mode=" + std::to_string(cam.shm->daynight.dnn_manual_mode) +
                    "&dnn_delaytime_mode=20&dnn_switchbw=" + std::to_string(cam.shm->daynight.dnn_switchbw) +
                    "&day_night_use=1&event_out_day_night=" + std::to_string(cam.shm->daynight.forced_flag != 0) +
                    "&http_port=80&rtsp_port=554");
  // RS485: the stored rate again is refused silently; 1200 is logged and answered 400.
  const uint32_t rate = cam.shm->ptzserial.rs485_rate;
  const size_t before = groups(cam.root).size();
  EXPECT_EQ(cam.cgi("SET:RS485:rs485_rate=" + std::to_string(rate)), "");
  EXPECT_EQ(cam.cgi("GET:RS485").rfind("res=200&", 0), 0u);
  EXPECT_EQ(cam.cgi("SET:RS485:rs485_rate=1200"), "");
  EXPECT_EQ(cam.cgi("GET:RS485").rfind("res=400&", 0), 0u);
  EXPECT_TRUE(
      wait_for([&] { return slurp(cam.root + "/web.out").find("invalid baudrate(1200)") != std::string::npos; }));
  const std::string out = slurp(cam.root + "/web.out");
  EXPECT_NE(out.find("       WEB@ webCGIptzRS485("), std::string::npos);
  usleep(200000);
  EXPECT_EQ(groups(cam.root).size(), before) << "no group 44 for either";
  // PTZ count 5, device 2; a GET with count 0 returns zero bytes.
  EXPECT_EQ(cam.cgi("SET:PTZ:ptz_count=5&ptz1_device=2"), "");
  ASSERT_GT(cam.settle(before), before);
  const Group g = groups(cam.root)[before];
  EXPECT_EQ(g.h.id, 44u);
  EXPECT_EQ(g.data, cam.at(13788, 32)) << "bytes 13788-13819";
  EXPECT_EQ(cam.at(13792, 1), std::string("\1", 1));
  EXPECT_EQ(cam.at(13796, 4), le32(2));
  EXPECT_TRUE(cam.routed("route group=44 -> 243"));
  EXPECT_EQ(cam.cgi("GET:PTZ").rfind("res=200&ptz_count=1&ptz1_enable=", 0), 0u);
  cam.shm->ptzserial.ptz_count = 0;
  EXPECT_EQ(cam.cgi("SET:Image:brightness=9"), "");  // the next SET loads the image again
  EXPECT_EQ(cam.cgi("GET:PTZ"), "") << "count 0: no answer at all";
}

TEST(WebCameraE2E, OrvelBlockPages) {
  NEED("socat");
  TypedCamera cam(2);
  cam.shm->stream[0].width = 1280;
  cam.shm->stream[0].height = 960;
  cam.shm->image.flip = 1;
  run_rows(cam,
           {
               {"Image:wdr=5&blc_level=50", "Image",
                "res=200&wdr=1&blc=0&blc_level=50&digital_zoom=0&focus_mode=0&limit_near=0&http_port=80&rtsp_port=554",
                36 + 108, le32(1), 23, 36, 236},
               {"Image_Orvel:sharpness=33", "Image_Orvel", nullptr, 36 + 16, cam.at(36 + 16, 4), 0, 0, 0},
               {"AE_AWB_Orvel:ae_mode=0&ae_dss_mode=1&ae_dss_limit=0&ae_dnn_mode=1", "AE_AWB_Orvel", nullptr,
                13576 + 68, cam.at(13576 + 68, 4), 0, 0, 0},  // 960 lines with flip: limit 0 refused
               {"AE_AWB_Orvel:ae_mode=5&ae_dss_mode=1&ae_dss_limit=2&ae_dnn_mode=2&ae_dnn_level=1&ae_dnn_delaytime=20&"
                "ae_blc_mode=0",
                "AE_AWB_Orvel", nullptr, 13576 + 20, le32(4), 105, 13576, 104},
           });
  // The day/night words landed in 238 with group 105 only.
  EXPECT_EQ(cam.at(13680, 12), le32(2) + le32(1) + le32(20));
  const std::vector<Group> all = groups(cam.root);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Group& g) { return g.h.id == 107; }), 0);
  const std::string a = cam.cgi("GET:AE_AWB_Orvel");
  EXPECT_NE(a.find("&ae_mode=5&ae_dss_mode=1&ae_dss_limit_cnt=3&arr_ae_dss_limit_list[0]=1/15|1"
                   "&arr_ae_dss_limit_list[1]=1/8|2&arr_ae_dss_limit_list[2]=1/4|3&ae_dss_limit=2&"),
            std::string::npos)
      << a;
  EXPECT_EQ(a.rfind("res=200&rtsp_port=554&http_port=80&https_port=443&", 0), 0u) << a;
  const std::string ae = cam.cgi("GET:AE_AWB");
  EXPECT_EQ(ae.find("awb_positon"), std::string::npos) << "type 2 hides it";
}

TEST(WebCameraE2E, LgBlockPagesAndUserTitle) {
  NEED("socat");
  NEED("curl");
  TypedCamera cam(3);
  run_rows(cam,
           {
               {"Image:sharpness=18", "Image", nullptr, 36 + 16, le32(10), 0, 0, 0},
               {"DAY_NIGHT_LG:dnn_dwell=20", "DAY_NIGHT_LG", nullptr, 13688, cam.at(13688, 4), 0, 0, 0},
               {"DAY_NIGHT_LG:dnn_dwell=15", "DAY_NIGHT_LG", nullptr, 13688, le32(15), 107, 13680, 32},
               {"SPECIAL_IMG_LG:dnr_level=0", "SPECIAL_IMG_LG", nullptr, 36 + 140, cam.at(36 + 140, 4), 0, 0, 0},
               {"BLC_WDR_LG:dnr_level=0&ae_agc_mode=2", "BLC_WDR_LG", nullptr, 36 + 140, le32(0), 108, 36, 236},
               {"SPECIAL_IMG_LG:dnr_level=2&dnr_enable=1", "SPECIAL_IMG_LG", nullptr, 36 + 184, le32(1), 109, 36, 236},
               {"PRIVACY_MASK_LG:transparency=17&privacy_colorr=10", "PRIVACY_MASK_LG", nullptr, 36 + 200,
                cam.at(236, 4), 0, 0, 0},
               {"PRIVACY_MASK_LG:privacy_colorr=10&transparency=16", "PRIVACY_MASK_LG", nullptr, 36 + 200, le32(10),
                110, 36, 236},
               {"AE_AWB_LG:awb_mode=5&awb_rgain=200", "AE_AWB_LG", nullptr, 13576, le32(5), 105, 13576, 104},
           });
  const std::string dn = cam.cgi("GET:DAY_NIGHT_LG");
  EXPECT_NE(dn.find("&dnn_dwell=15&day_night_use=1&ae_agc_mode=2&"), std::string::npos) << dn;
  // A 25-character title through the front end: 20 stored, no terminator, answered exactly.
  EXPECT_EQ(cam.curl("-u admin:pw", "/cgi/set/Image?usertitlestr=ABCDEFGHIJKLMNOPQRSTUVWXY"), "200");
  EXPECT_TRUE(wait_for([&] { return cam.at(36 + 56, 20) == "ABCDEFGHIJKLMNOPQRST"; }, 3000));
  const std::string im = cam.cgi("GET:Image");
  EXPECT_NE(im.find("&usertitlestr=ABCDEFGHIJKLMNOPQRST&usertitleposx="), std::string::npos) << im;
  // On the socket a control byte arrives as it is and is refused.
  const std::string before = cam.at(0, sizeof(GlobalSetting));
  EXPECT_EQ(cam.cgi("SET:Image:usertitlestr=AB\x01"
                    "CD"),
            "");
  usleep(200000);
  EXPECT_EQ(cam.at(0, sizeof(GlobalSetting)), before);
  EXPECT_EQ(cam.cgi("GET:Image").rfind("res=400&", 0), 0u);
}

// With the real streamer: group 23 reaches the streamer's settings loop (its
// 215) and goes on to the codec thread as 311, whose applier the camera
// module's driver runs (recording fakes until the drivers exist).
TEST(WebCameraE2E, ImageGroupIntoTheRealStreamer) {
  NEED("socat");
  NEED("strace");
  TypedCamera cam(1);
  const std::string trace = cam.root + "/strace.txt";
  cam.streamer_pid =
      spawn({"/usr/bin/strace", "-f", "-qq", "-e", "trace=msgrcv,msgsnd", "-s", "64", "-xx", "-o", trace, STREAMER_BIN},
            cam.root + "/streamer.out");
  ASSERT_TRUE(wait_for([&] { return slurp(cam.root + "/var/run/codec_status").rfind("1", 0) == 0; }, 60000))
      << slurp(cam.root + "/streamer.out").substr(0, 2000);
  EXPECT_EQ(cam.cgi("SET:Image:brightness=3"), "");
  EXPECT_TRUE(cam.routed("route group=23 -> 215"));
  // 215 = 0xd7 received by the streamer with the 236 bytes; then 311 = 0x137 sent on.
  EXPECT_TRUE(wait_for(
      [&] {
        const std::string t = slurp(trace);
        const size_t got = t.find("\\xd7\\x00\\x00\\x00\\xec\\x00\\x00\\x00");
        return got != std::string::npos && t.find("\\x37\\x01\\x00\\x00", got) != std::string::npos;
      },
      10000))
      << slurp(trace).substr(0, 3000);
}

}  // namespace
