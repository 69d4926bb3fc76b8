// The dome pages through the CGI engine, with the scripted PTZ thread on box
// 237: the responder plays web main (notice -> setting group) and the
// streamer's place, records each group with the id the system manager
// stand-in forwards it under, and answers what the page's script says.
// Each page's table: the read request (group, parameter, forwarded id, the
// exact next GET), the write request (the group's data is the staged block),
// an incomplete write (400, no group) and the failure byte (500 with the
// ports only, then 200 and zeros).
#include <sys/stat.h>

#include "dome_responder.h"
#include "pages/campage.h"
#include "web_routes.h"
#include "web_test_env.h"

namespace {

std::string hex(const std::string& s) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// Web main's part in a unit test: the CGI thread's notice on the private
// queue becomes the group web main sends to the system manager.
DomeResponder::Source web_main_side() {
  return [](DomeGroup* g) {
    Msg n;
    if (!take(web_env().priv_queue, MODULE_WEB, &n)) return false;
    webMesg_HandleNotice(web_env().sys_queue, n.h, *n.p);
    Msg m;
    if (!take(web_env().sys_queue, MODULE_SYSTEM, &m)) return false;
    g->group = m.h.id;
    g->kind = m.h.kind;
    g->param = m.h.kind ? m.p->param : 0;
    g->data = m.data();
    g->forwarded = sim_web_route_of(g->group, g->param);
    return true;
  };
}

void model(int sensor_type, int sub_model = 0, const char* buyer = "") {
  campage_SensorType();  // loaded once; the test then sets its own
  g_campageModel.sensor_type = static_cast<uint32_t>(sensor_type);
  g_campageModel.sensor_model_number = static_cast<uint32_t>(sub_model);
  std::snprintf(g_campageModel.buyer_code, sizeof(g_campageModel.buyer_code), "%s", buyer);
}

class DomePages : public ::testing::Test {
 protected:
  void SetUp() override {
    gs_default_image(g_shmset);
    std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
    web_env().drain();
    ASSERT_EQ(msgOpen(&box_, PTZ_MSGBOX, PTZ_MSGBOX_SIZE), 0);
    webCGI_SetBoxes(nullptr, &box_);
    dome_ = std::make_unique<DomeResponder>(web_main_side());
    ASSERT_TRUE(dome_->box_open());
    model(2);
  }
  void TearDown() override {
    dome_.reset();
    webCGI_SetBoxes(nullptr, nullptr);
    msgClose(&box_);
    web_env().drain();
    model(1);
  }
  // One request and the frame's step after it (notice, box wait).
  CgiCall serve(const std::string& text) {
    CgiCall c = cgi_call(text);
    if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(web_env().priv_queue, c.page_id, c.result);
    return c;
  }
  std::string get(const std::string& page) { return serve("GET:" + page).reply; }
  // The groups seen since the last call.
  std::vector<DomeGroup> groups() {
    usleep(20000);  // web main's part runs on the responder's thread
    std::vector<DomeGroup> g = dome_->seen();
    dome_->clear();
    return g;
  }

  MsgBox box_;
  std::unique_ptr<DomeResponder> dome_;
};

struct PageCase {
  const char* page;
  std::vector<int> types;
  std::string read_keys;  // "" for most pages
  uint32_t read_group, read_fwd, write_group, write_fwd;
  std::vector<DomePart> answer;  // the dome's answer to the read and the write
  std::string shown;             // the GET after it
  std::string write_keys;
  std::string staged;            // the write group's data
  std::vector<int> failure_at;   // bytes of part 1 set to 0xFF for the failure
  std::string failed;            // the GET after the failure
  std::string zeros;             // the GET after that
};

#define P3 "&rtsp_port=554&http_port=80&https_port=443"

const PageCase kPages[] = {
    {"Camera_DOME", {2}, "", 55, 254, 56, 255, {{31, bytes({0x14, 0, 2, 3, 7, 1, 0, 0})}},
     "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=20&flip=1&preset_freeze=0&fnr_mode=3&fnr_level=7"
     "&d_zoom=2&d_zoom_enable=0",
     "flip=1&sharpness=20&preset_freeze=0&fnr_mode=3&fnr_level=7&d_zoom=2", bytes({0x14, 0, 2, 3, 7, 1, 0, 0}), {1},
     "res=500&http_port=80&https_port=443&d_zoom_enable=0",
     "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=0&flip=0&preset_freeze=0&fnr_mode=0&fnr_level=0"
     "&d_zoom=0&d_zoom_enable=0"},
    {"Focus_DOME", {2, 5}, "", 63, 260, 64, 261, {{32, bytes({2, 3, 0, 0})}}, "res=200" P3 "&focus_mode=2&focus_limit=3",
     "focus_mode=2&focus_limit=3", bytes({2, 3, 0, 0}), {0}, "res=500" P3, "res=200" P3 "&focus_mode=0&focus_limit=0"},
    {"AWB_DOME", {2, 4}, "", 51, 250, 52, 251, {{33, bytes({3, 128, 64, 0})}},
     "res=200" P3 "&wb_mode=3&wb_rgain=128&wb_bgain=64", "wb_mode=3&wb_rgain=128&wb_bgain=64", bytes({3, 128, 64, 0}),
     {0}, "res=500" P3, "res=200" P3 "&wb_mode=0&wb_rgain=0&wb_bgain=0"},
    {"AE_DOME", {2}, "", 45, 244, 46, 245,
     {{34, bytes({6, 2, 3, 16, 100, 50, 1, 3, 2, 0, 5, 200})}, {31, bytes({1, 0, 0, 0, 0, 0, 0, 0})}},
     "res=200" P3 "&ae_mode=4&ae_dss_limit_cnt=4&arr_ae_dss_limit_list[0]=1/30|0&arr_ae_dss_limit_list[1]=1/15|1"
     "&arr_ae_dss_limit_list[2]=1/8|2&arr_ae_dss_limit_list[3]=1/4|3&ae_dss_limit=2&ae_iris_offset=100"
     "&ae_iris_peak=50&ae_gain=3&ae_shutter_speed=0&ae_exposure=5&ae_event_out_day_night=0&ae_dnn_mode=1"
     "&ae_blc_mode=2&ae_blc_level=1&ae_wdr_level=200",
     "ae_mode=4&ae_dss_limit=2&ae_iris_offset=100&ae_iris_peak=50&ae_gain=3&ae_shutter_speed=0&ae_exposure=5"
     "&ae_dnn_mode=1&ae_blc_mode=2&ae_blc_level=1&ae_wdr_level=200",
     bytes({6, 2, 3, 16, 100, 50, 1, 3, 2, 0, 5, 200}), {0}, "res=500" P3,
     "res=200" P3 "&ae_mode=0&ae_dss_limit_cnt=4&arr_ae_dss_limit_list[0]=1/30|0&arr_ae_dss_limit_list[1]=1/15|1"
     "&arr_ae_dss_limit_list[2]=1/8|2&arr_ae_dss_limit_list[3]=1/4|3&ae_dss_limit=0&ae_iris_offset=0"
     "&ae_iris_peak=0&ae_gain=0&ae_shutter_speed=6&ae_exposure=0&ae_event_out_day_night=0&ae_dnn_mode=0"
     "&ae_blc_mode=0&ae_blc_level=4&ae_wdr_level=0"},
    {"MOTOR", {2, 4, 5}, "", 83, 280, 84, 281, {{40, bytes({0x13, 16, 15, 38, 37, 19, 22, 0})}},
     "res=200&motor_pt=1&motor_mode=2&motor_slow_pan=16&motor_slow_tilt=15&motor_normal_pan=38&motor_normal_tilt=37"
     "&motor_turbo_pan=19&motor_turbo_tilt=22",
     "motor_pt=1&motor_mode=2&motor_slow_pan=16&motor_slow_tilt=15&motor_normal_pan=38&motor_normal_tilt=37"
     "&motor_turbo_pan=19&motor_turbo_tilt=22",
     bytes({0x13, 16, 15, 38, 37, 19, 22, 0}), {0}, "res=500",
     "res=200&motor_pt=0&motor_mode=-1&motor_slow_pan=0&motor_slow_tilt=0&motor_normal_pan=0&motor_normal_tilt=0"
     "&motor_turbo_pan=0&motor_turbo_tilt=0"},
    {"VIEWANGLE", {2, 4, 5}, "method=get_view_angle", 85, 282, 86, 283,
     {{41, bytes({2, 1, 0, 1, 0x00, 0xAB, 0x12, 0xFF, 0xFF, 0xFE, 0, 0})}},
     "res=200" P3 "&view_angle_tiltoverangle=2&view_angle_pan_enable=1&view_angle_pan_swap=0&view_angle_pan_autopan=1"
     "&view_angle_pan_r_limit_pos=00AB12&view_angle_pan_r_limit_angle=77.94&view_angle_pan_l_limit_pos=FFFFFE"
     "&view_angle_pan_l_limit_angle=12.14",
     "method=SET_VIEW_ANGLE&view_angle_tiltoverangle=2&view_angle_pan_enable=1&view_angle_pan_swap=0"
     "&view_angle_pan_autopan=1&view_angle_pan_r_limit_pos=00AB12&view_angle_pan_l_limit_pos=fffffe",
     bytes({2, 1, 0, 1, 0x00, 0xAB, 0x12, 0xFF, 0xFF, 0xFE, 0, 0}), {0, 3}, "res=500" P3,
     "res=200" P3 "&view_angle_tiltoverangle=0&view_angle_pan_enable=0&view_angle_pan_swap=0&view_angle_pan_autopan=0"
     "&view_angle_pan_r_limit_pos=000000&view_angle_pan_r_limit_angle=0.00&view_angle_pan_l_limit_pos=000000"
     "&view_angle_pan_l_limit_angle=0.00"},
    {"SYSTEMMENU", {2, 4, 5}, "", 87, 284, 88, 285, {{36, bytes({1, 1, 5, 0})}, {38, bytes({1, 1, 0, 2, 3, 4, 5, 6})}},
     "res=200&sys_calibration=1&sys_dome_answer=1&sys_dome_answer_time=5&camera_type=Orvel&hw_ver=3.4&sw_ver=5.6"
     "&dome_type=Dome type 2",
     "sys_calibration=1&sys_dome_answer_time=5&sys_dome_answer=1", bytes({1, 1, 5, 0}), {2},
     "res=500&camera_type=Orvel&hw_ver=3.4&sw_ver=5.6&dome_type=Dome type 2",
     "res=200&sys_calibration=0&sys_dome_answer=0&sys_dome_answer_time=3&camera_type=Orvel&hw_ver=3.4&sw_ver=5.6"
     "&dome_type=Dome type 2"},
    {"DOME_COMM", {2, 4, 5}, "", 90, 287, 91, 288, {{42, bytes({2, 1, 0x2C, 4, 1, 0, 0, 0})}},
     "res=200&comm_id=300&comm_protocol=2&comm_baud=4&comm_parity=1", "comm_id=300&comm_protocol=2&comm_baud=4&comm_parity=1",
     bytes({2, 1, 0x2C, 4, 1, 0, 0, 0}), {1, 2}, "res=500", "res=200&comm_id=0&comm_protocol=0&comm_baud=0&comm_parity=0"},
    {"OSD", {2, 4, 5}, "", 79, 276, 80, 277, {{37, std::string("\1Gate  \1", 8)}},
     "res=200&osd_display=1&osd_cam_title=Gate&osd_focus_exposure=1", "osd_display=1&osd_cam_title=Gate&osd_focus_exposure=1",
     std::string("\1Gate  \1", 8), {0}, "res=500", "res=200&osd_display=0&osd_cam_title=&osd_focus_exposure=0"},
    {"Camera_DOME_FCB", {4}, "", 57, 256, 58, 257, {{43, bytes({15, 2, 0x11, 7, 28, 5, 4, 15, 4, 3, 0, 0})}},
     "res=200&http_port=80&https_port=443&rtsp_port=554&brightness=7&sharpness=15&gain_limit=11&custom_gamma=4&chroma=3"
     "&flip=1&preset_freeze=1&nr_level=5&moving_nr_level=4&dnn_threshold=28&d_zoom=2",
     "brightness=7&sharpness=15&gain_limit=11&custom_gamma=4&chroma=3&flip=1&preset_freeze=1&nr_level=5"
     "&moving_nr_level=4&dnn_threshold=28&d_zoom=2",
     bytes({15, 2, 0x11, 7, 28, 5, 4, 15, 4, 3, 0, 0}), {2}, "res=500&http_port=80&https_port=443&rtsp_port=554",
     "res=200&http_port=80&https_port=443&rtsp_port=554&brightness=0&sharpness=0&gain_limit=-4&custom_gamma=0&chroma=0"
     "&flip=0&preset_freeze=0&nr_level=0&moving_nr_level=0&dnn_threshold=0&d_zoom=0"},
    {"Focus_DOME_FCB", {4}, "", 65, 262, 66, 263, {{44, bytes({3, 1, 13, 0})}},
     "res=200" P3 "&focus_mode=3&focus_sensitivity=1&focus_limit=13", "focus_mode=3&focus_sensitivity=1&focus_limit=13",
     bytes({3, 1, 13, 0}), {0}, "res=500" P3, "res=200" P3 "&focus_mode=0&focus_sensitivity=0&focus_limit=0"},
    {"AE_DOME_FCB", {4}, "", 47, 246, 48, 247, {{45, bytes({4, 13, 15, 21, 27, 0xC2, 48, 1, 28, 0, 0, 0})}},
     "res=200" P3 "&ae_tv_mode=ntsc&ae_event_out_day_night=0&ae_mode=4&ae_slow_ae_response=47&ae_shutter_speed=21"
     "&ae_exposure=13&ae_gain=15&ae_bright=27&ae_max_bright=27&ae_slow_shutter=1&ae_high_sensitivity=1&ae_dnn_mode=1"
     "&ae_blc_mode=1",
     "ae_mode=4&ae_slow_ae_response=47&ae_shutter_speed=21&ae_exposure=13&ae_gain=15&ae_bright=27&ae_slow_shutter=1"
     "&ae_high_sensitivity=1&ae_dnn_mode=1&ae_blc_mode=1",
     bytes({4, 13, 15, 21, 27, 0xC2, 48, 1, 0, 0, 0, 0}), {0}, "res=500" P3 "&ae_tv_mode=ntsc&ae_event_out_day_night=0",
     "res=200" P3 "&ae_tv_mode=ntsc&ae_event_out_day_night=0&ae_mode=0&ae_slow_ae_response=-1&ae_shutter_speed=0"
     "&ae_exposure=0&ae_gain=0&ae_bright=-1&ae_max_bright=-1&ae_slow_shutter=0&ae_high_sensitivity=0&ae_dnn_mode=0"
     "&ae_blc_mode=0"},
    {"Camera_DOME_ZKR", {5}, "", 61, 258, 62, 259, {{46, bytes({10, 4, 1, 255, 1, 60, 20, 4, 3, 2, 0, 0})}},
     "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=10&chroma=20&custom_gamma=4&flip=1&preset_freeze=0"
     "&d2n_level=255&n2d_level=1&dnn_dwell=59&nr_level=3&moving_nr_level=2&d_zoom=4",
     "sharpness=10&chroma=20&custom_gamma=4&flip=1&preset_freeze=0&d2n_level=255&n2d_level=1&dnn_dwell=59&nr_level=3"
     "&moving_nr_level=2&d_zoom=4",
     bytes({10, 4, 1, 255, 1, 60, 20, 4, 3, 2, 0, 0}), {2}, "res=500&http_port=80&https_port=443&rtsp_port=554",
     "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=0&chroma=0&custom_gamma=0&flip=0&preset_freeze=0"
     "&d2n_level=0&n2d_level=0&dnn_dwell=-1&nr_level=0&moving_nr_level=0&d_zoom=0"},
    {"AE_DOME_ZKR", {5}, "", 59, 248, 60, 249, {{47, bytes({4, 7, 8, 11, 7, 20, 2, 6, 0xA4, 52, 1, 0})}},
     "res=200" P3 "&ae_tv_mode=ntsc&ae_event_out_day_night=0&ae_mode=4&ae_shutter_speed=11&ae_exposure=8&ae_gain=7"
     "&ae_bright=20&ae_slow_shutter=7&ae_defog=1&ae_hlmask=1&ae_hlmask_level=20&ae_dnn_mode=1&ae_blc_mode=1"
     "&ae_wdr_gain=10&ae_wdr_level=4&ae_dwdr=1",
     "ae_mode=4&ae_shutter_speed=11&ae_exposure=8&ae_gain=7&ae_bright=20&ae_slow_shutter=7&ae_defog=1&ae_hlmask=1"
     "&ae_hlmask_level=20&ae_dnn_mode=1&ae_blc_mode=1&ae_wdr_gain=10&ae_wdr_level=4&ae_dwdr=1",
     bytes({4, 7, 8, 11, 7, 20, 2, 6, 0xA4, 52, 1, 0}), {0}, "res=500" P3 "&ae_tv_mode=ntsc&ae_event_out_day_night=0",
     "res=200" P3 "&ae_tv_mode=ntsc&ae_event_out_day_night=0&ae_mode=0&ae_shutter_speed=0&ae_exposure=0&ae_gain=0"
     "&ae_bright=0&ae_slow_shutter=0&ae_defog=0&ae_hlmask=0&ae_hlmask_level=0&ae_dnn_mode=0&ae_blc_mode=0"
     "&ae_wdr_gain=0&ae_wdr_level=0&ae_dwdr=0"},
    {"AWB_DOME_ZKR", {5}, "", 53, 252, 54, 253, {{48, bytes({1, 20, 19, 2})}},
     "res=200" P3 "&wb_mode=1&wb_rgain=20&wb_bgain=19&wb_color_temp=2", "wb_mode=5&wb_color_temp=2&wb_rgain=20&wb_bgain=19",
     bytes({1, 20, 19, 2}), {0}, "res=500" P3, "res=200" P3 "&wb_mode=0&wb_rgain=0&wb_bgain=0&wb_color_temp=0"},
};

TEST_F(DomePages, ScriptedCyclesOfEveryPage) {
  for (const PageCase& t : kPages) {
    for (int type : t.types) {
      SCOPED_TRACE(std::string(t.page) + " on module type " + std::to_string(type));
      model(type);
      const std::string page = t.page;
      get(page);  // the page's state from earlier rows
      groups();
      dome_->script(t.read_group, [&](const DomeGroup&) { return DomeReply{t.answer}; });
      dome_->script(t.write_group, [&](const DomeGroup&) { return DomeReply{t.answer}; });

      // Read: the group with the SET result as parameter, forwarded; the next GET prints the answer.
      CgiCall c = serve("SET:" + page + (t.read_keys.empty() ? "" : ":" + t.read_keys));
      EXPECT_EQ(c.result, 1);
      EXPECT_EQ(c.reply, "") << "a camera SET writes no reply";
      std::vector<DomeGroup> g = groups();
      ASSERT_EQ(g.size(), 1u);
      EXPECT_EQ(g[0].group, t.read_group);
      EXPECT_EQ(g[0].kind, 1u);
      EXPECT_EQ(g[0].param, 1u);
      EXPECT_EQ(g[0].forwarded, t.read_fwd);
      EXPECT_EQ(get(page), t.shown);

      // Write: every key; the group carries the staged block.
      c = serve("SET:" + page + ":" + t.write_keys);
      EXPECT_EQ(c.result, 2);
      g = groups();
      ASSERT_EQ(g.size(), 1u);
      EXPECT_EQ(g[0].group, t.write_group);
      EXPECT_EQ(g[0].kind, 2u);
      EXPECT_EQ(g[0].param, 2u);
      EXPECT_EQ(g[0].forwarded, t.write_fwd);
      EXPECT_EQ(hex(g[0].data), hex(t.staged));
      EXPECT_EQ(get(page), t.shown);

      // Incomplete write: refused, nothing sent.
      const std::string first = t.write_keys.substr(0, t.write_keys.find('&'));
      c = serve("SET:" + page + ":" + (page == "VIEWANGLE" ? "view_angle_tiltoverangle=1" : first));
      EXPECT_EQ(c.page_id, -1);
      EXPECT_TRUE(groups().empty());
      EXPECT_EQ(get(page).substr(0, 7), "res=400");

      // The failure byte: 500 with the ports only, then 200 and zeros.
      std::vector<DomePart> failed = t.answer;
      for (int at : t.failure_at) failed[0].bytes[static_cast<size_t>(at)] = '\xFF';
      dome_->script(t.read_group, [failed](const DomeGroup&) { return DomeReply{failed}; });
      serve("SET:" + page + (t.read_keys.empty() ? "" : ":" + t.read_keys));
      EXPECT_EQ(groups().size(), 1u);
      EXPECT_EQ(get(page), t.failed);
      EXPECT_EQ(get(page), t.zeros);
      dome_->silence(t.read_group);
      dome_->silence(t.write_group);
    }
  }
}

}  // namespace
