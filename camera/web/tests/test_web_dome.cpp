// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The dome pages through the CGI engine, with the scripted PTZ thread on box
// 237: the responder plays web main (notice -> setting group) and the
// streamer's place, records each group with the id the system manager
// stand-in forwards it under, and answers what the page's script says.
// Each page's table: the read request (group, parameter, forwarded id, the
// exact next GET), the write request (the group's data is the staged block),
// an incomplete write (400, no group) and the failure byte (500 with the
// ports only, then 200 and zeros).
#include <random>
#include <sys/stat.h>

#include "dome_test_env.h"

namespace {

using DomePages = DomeTestBase;

// Used on both sides of a comparison so that a mismatch of binary blocks prints as readable text:
// the bytes 0x14 and 0 become "14 00 ". The loop variable is an unsigned char because a plain char
// may be signed, and 0xFF shifted right would then give a negative index into the digit table.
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
// The list holds ints so that values above 127, such as 200 or 0xFF, can be written without a
// narrowing error in braces. The result carries its own length, so zero bytes inside a block or at
// its end are kept.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// Before any SET of these pages in this process: VIEWANGLE knows no method
// yet (301) and LIVE_CTRL has no accepted request (400).
TEST_F(DomePages, ViewAngleAndLiveCtrlBeforeAnySet) {
  // The same GET twice shows that 301 is a lasting state that a GET does not clear, unlike the 501
  // below, which is reported once.
  EXPECT_EQ(get("VIEWANGLE"), "res=301");
  EXPECT_EQ(get("VIEWANGLE"), "res=301");
  EXPECT_EQ(get("LIVE_CTRL"), "res=400");
  // A SET without a method: 501, then 301 again.
  EXPECT_EQ(serve("SET:VIEWANGLE:view_angle_tiltoverangle=1").page_id, -1);
  EXPECT_EQ(get("VIEWANGLE"), "res=501");
  EXPECT_EQ(get("VIEWANGLE"), "res=301");
  // An unknown method name is refused with the same code as a missing one.
  EXPECT_EQ(serve("SET:VIEWANGLE:method=turn_around").page_id, -1);
  EXPECT_EQ(get("VIEWANGLE"), "res=501");
  // One check for the whole test: neither the GETs nor the refused SETs may have sent a group to
  // the dome.
  EXPECT_TRUE(groups().empty());
}

// One row drives a full cycle in ScriptedCyclesOfEveryPage: read, write, incomplete write, failed
// read and recovery. The steps share the page's state, so the expected texts hold only in that
// order.
struct PageCase {
  const char* page;
  // Module types to run the row on. The whole cycle is repeated for each one, with the same ids,
  // bytes and texts expected.
  std::vector<int> types;
  // Keys of the SET that asks for a read. VIEWANGLE needs its method here; for the other pages a
  // SET without keys is already a read.
  std::string read_keys;  // "" for most pages
  // Two pairs: the group that the page's SET sends and the id it is forwarded under, first for the
  // read, then for the write.
  uint32_t read_group, read_fwd, write_group, write_fwd;
  // Parts are pairs of a code and bytes. Two-byte numbers come high byte first: in the DOME_COMM
  // row the bytes 1 and 0x2C are 0x012C, shown as comm_id=300. AE_DOME and SYSTEMMENU answer with
  // a second part, which holds the camera block and the identity.
  std::vector<DomePart> answer;  // the dome's answer to the read and the write
  // Some values are derived from the bytes. A view angle position is in hundredths of a degree and
  // the angle wraps at a full turn: 0x00AB12 is 43794, so 437.94 less 360 gives 77.94, and
  // 0xFFFFFE is 16777214, which leaves 1214 after whole turns of 36000, shown as 12.14.
  std::string shown;             // the GET after it
  std::string write_keys;
  // The block can hold other numbers than the keys. In the AE_DOME row ae_shutter_speed=0 is
  // staged as 16, ae_blc_level=1 as 3 and ae_mode=4 as 6. In the AWB_DOME_ZKR row wb_mode=5 is
  // staged as 1, and the GET then shows 1 as well.
  std::string staged;            // the write group's data
  // Offsets into the first part only. More than one is given where a two or three byte number must
  // read as a failure or several fields are hit; DOME_COMM sets bytes 1 and 2, the two that hold
  // the address.
  std::vector<int> failure_at;   // bytes of part 1 set to 0xFF for the failure
  // What does not come from the failed part is still shown: the ports on the pages that print
  // them, and on SYSTEMMENU the identity from the intact second part.
  std::string failed;            // the GET after the failure
  // A block of zeros does not print as zeros everywhere, because the decoding still applies:
  // motor_mode and dnn_dwell show -1, gain_limit of the FCB page -4, ae_blc_level 4,
  // ae_shutter_speed of AE_DOME 6 and sys_dome_answer_time 3.
  std::string zeros;             // the GET after that
};

// A string literal that the compiler joins with its neighbours in the table. It fits only pages
// that print rtsp_port first; the three camera pages print http_port first and spell the ports
// out, and the motor, menu, address and title pages print none.
#define P3 "&rtsp_port=554&http_port=80&https_port=443"

// Packed bytes worth knowing before a row is changed: byte 0 of MOTOR, 0x13, is motor_pt=1 in the
// high half and motor_mode plus one in the low half, so 3 stands for mode 2. In the AE_DOME_ZKR
// row 0xA4 is ae_wdr_gain=10 and ae_wdr_level=4.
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

// Runs the rows in table order on one process-wide page state. Each cycle starts by clearing what
// is pending and ends by silencing its scripts, so that one row cannot answer for the next.
TEST_F(DomePages, ScriptedCyclesOfEveryPage) {
  for (const PageCase& t : kPages) {
    for (int type : t.types) {
      SCOPED_TRACE(std::string(t.page) + " on module type " + std::to_string(type));
      // The type must be set before the first request, since the accepted values depend on it;
      // EdgeCasesOfTheParts shows the same keys accepted on one type and refused on another.
      dome_model(type);
      const std::string page = t.page;
      get(page);  // the page's state from earlier rows
      // Called for its side effect: groups() hands over what was recorded since the last call, so
      // the count of one further down covers this cycle's SET alone.
      groups();
      // The reply refers to the row itself, which is safe to keep by reference because kPages is
      // static and outlives the script. Read and write get the same answer, so both GETs are
      // compared with the same text.
      dome_->script(t.read_group, [&](const DomeGroup&) { return DomeReply{t.answer}; });
      dome_->script(t.write_group, [&](const DomeGroup&) { return DomeReply{t.answer}; });

      // Read: the group with the SET result as parameter, forwarded; the next GET prints the answer.
      CgiCall c = serve("SET:" + page + (t.read_keys.empty() ? "" : ":" + t.read_keys));
      // The SET's result is also the parameter the group carries: 1 for a read, 2 for a write. A
      // value of -1 would mean a refusal.
      EXPECT_EQ(c.result, 1);
      EXPECT_EQ(c.reply, "") << "a camera SET writes no reply";
      std::vector<DomeGroup> g = groups();
      // An ASSERT, not an EXPECT, because g[0] is used next and an empty list must end the test
      // first.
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
      // Compares what was sent, not what came back. In the AE_DOME_FCB row byte 8 is 0 here
      // although the dome answers 28 in that place.
      EXPECT_EQ(hex(g[0].data), hex(t.staged));
      // After a write the GET prints the dome's answer rather than the staged block: AE_DOME_FCB
      // shows ae_max_bright=27 from the answered 28, a value that no key of the write carried.
      EXPECT_EQ(get(page), t.shown);

      // Incomplete write: refused, nothing sent.
      const std::string first = t.write_keys.substr(0, t.write_keys.find('&'));
      // For most pages the first key alone leaves the others missing. The first key of VIEWANGLE
      // is its method, so a value key is sent instead; the method kept from the write above still
      // makes this a write, now without its other keys.
      c = serve("SET:" + page + ":" + (page == "VIEWANGLE" ? "view_angle_tiltoverangle=1" : first));
      EXPECT_EQ(c.page_id, -1);
      EXPECT_TRUE(groups().empty());
      // Only the seven characters of the code are compared, because some pages print more after it
      // and others do not.
      EXPECT_EQ(get(page).substr(0, 7), "res=400");

      // The failure byte: 500 with the ports only, then 200 and zeros.
      std::vector<DomePart> failed = t.answer;
      // Works on a copy, so the row keeps its good answer for the next module type in the list.
      for (int at : t.failure_at) failed[0].bytes[static_cast<size_t>(at)] = '\xFF';
      // The copy is captured by value because the script is held by the responder, while the local
      // variable ends with this pass of the loop.
      dome_->script(t.read_group, [failed](const DomeGroup&) { return DomeReply{failed}; });
      serve("SET:" + page + (t.read_keys.empty() ? "" : ":" + t.read_keys));
      EXPECT_EQ(groups().size(), 1u);
      // The order of the two GETs matters: the first one uses up the failure, and the second one
      // finds a cleared block with code 200.
      EXPECT_EQ(get(page), t.failed);
      EXPECT_EQ(get(page), t.zeros);
      // Both scripts are removed so that a later request on these groups, under another type or in
      // another row, does not get this row's answer.
      dome_->silence(t.read_group);
      dome_->silence(t.write_group);
    }
  }
}

}  // namespace

namespace {

// Every write group answered with what it carried (the dome took it as is).
void echo_writes(DomeResponder* d) {
  // These are the write groups of the table above, one for each page, so a new page needs its id
  // in both places. The reply uses one part code, 30, for every page and returns the bytes exactly
  // as they were sent.
  for (uint32_t g : {46u, 48u, 52u, 54u, 56u, 58u, 60u, 62u, 64u, 66u, 80u, 84u, 86u, 88u, 91u})
    d->script(g, [](const DomeGroup& seen) { return DomeReply{{DomePart{30, seen.data}}}; });
}

// A single SET and the GET after it. Rows with a result of -1 must send no group, and rows with 2
// must send exactly one that holds the staged bytes.
struct EdgeRow {
  const char* page;
  int type;
  // Buyer text given to dome_model. It decides whether comm_protocol=3 is accepted: the same
  // complete kind of request is refused with an empty buyer and taken with the matching one.
  const char* buyer;
  std::string keys;
  // A value of 1 means that none of the keys matched and the SET was therefore handled as a read.
  int result;          // SET handler value (-1 refused)
  std::string staged;  // the write group's data ("" when none)
  // Searched anywhere in the GET's text. When it starts with "res=" it must also be the code at
  // the very start.
  std::string shown;   // a part of the next GET
};

// Walks limits, value conversions and rules between keys that the regular cycles do not reach. The
// rows run in order on shared page state, so each one first clears what the row before left.
TEST_F(DomePages, EdgeCasesOfTheParts) {
  echo_writes(dome_.get());
  // One row below has only unknown keys and turns into a read of group 55, which echo_writes does
  // not answer; this gives it a block of zeros.
  dome_->answer(55, 31, std::string(8, '\0'));
  // Seven of the eleven keys that a complete AE_DOME write needs. The rows add mode, day/night,
  // backlight and shutter, so a refusal there comes from the combination of values and not from a
  // missing key.
  const std::string ae_all =
      "ae_dss_limit=1&ae_iris_offset=0&ae_iris_peak=0&ae_gain=0&ae_exposure=0&ae_blc_level=0&ae_wdr_level=0";
  // In the accepted AE_DOME rows the shutter byte is 16 less the key: 14 gives 2 and 0 gives 16.
  // The backlight level is 4 less the key, so 0 gives 4, and ae_mode=6 is staged as 5. The
  // sharpness 4294967296 is 2 to the power of 32, which would look like a valid 0 if it were cut
  // to 32 bits. The address 3999 is staged as 0x0F, 0x9F.
  const EdgeRow rows[] = {
      // AE_DOME's rules on a complete write, and the shutter codes.
      {"AE_DOME", 2, "", ae_all + "&ae_mode=1&ae_dnn_mode=2&ae_blc_mode=0&ae_shutter_speed=0", -1, "", "res=400"},
      {"AE_DOME", 2, "", ae_all + "&ae_mode=1&ae_dnn_mode=0&ae_blc_mode=0&ae_shutter_speed=14", 2,
       bytes({1, 1, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0}), "&ae_mode=1&"},
      {"AE_DOME", 2, "", ae_all + "&ae_mode=0&ae_dnn_mode=0&ae_blc_mode=0&ae_shutter_speed=0", -1, "", "res=400"},
      {"AE_DOME", 2, "", ae_all + "&ae_mode=4&ae_dnn_mode=3&ae_blc_mode=1&ae_shutter_speed=0", -1, "", "res=400"},
      {"AE_DOME", 2, "", ae_all + "&ae_mode=6&ae_dnn_mode=3&ae_blc_mode=2&ae_shutter_speed=0", 2,
       bytes({5, 1, 0, 16, 0, 0, 1, 4, 3, 0, 0, 0}), "&ae_mode=6&"},
      {"AE_DOME", 2, "", "ae_mode=7", -1, "", "res=400"},
      // White balance by module type; the focus limit of the ZKR block.
      {"AWB_DOME", 4, "", "wb_mode=5&wb_rgain=1&wb_bgain=2", 2, bytes({5, 1, 2, 0}), "&wb_mode=5&"},
      {"AWB_DOME", 4, "", "wb_mode=8&wb_rgain=1&wb_bgain=2", -1, "", "res=400"},
      {"AWB_DOME", 2, "", "wb_mode=5&wb_rgain=1&wb_bgain=2", -1, "", "res=400"},
      {"AWB_DOME", 1, "", "wb_mode=0&wb_rgain=1&wb_bgain=2", -1, "", "res=400"},
      {"AWB_DOME", 3, "", "wb_mode=0&wb_rgain=1&wb_bgain=2", -1, "", "res=400"},
      {"AWB_DOME", 5, "", "wb_mode=0&wb_rgain=1&wb_bgain=2", -1, "", "res=400"},
      {"Focus_DOME", 5, "", "focus_mode=1&focus_limit=10", 2, bytes({1, 10, 0, 0}), "&focus_limit=10"},
      {"Focus_DOME", 5, "", "focus_mode=1&focus_limit=13", -1, "", "res=400"},
      {"Focus_DOME", 2, "", "focus_mode=1&focus_limit=10", -1, "", "res=400"},
      // The dome's address and the buyer's protocol.
      {"DOME_COMM", 2, "", "comm_id=300&comm_protocol=3&comm_baud=0&comm_parity=0", -1, "", "res=400"},
      {"DOME_COMM", 2, "FENWALD systems", "comm_id=3999&comm_protocol=3&comm_baud=0&comm_parity=2", 2,
       bytes({3, 0x0F, 0x9F, 0, 2, 0, 0, 0}), "&comm_id=3999&comm_protocol=3"},
      {"DOME_COMM", 2, "Fenwal", "comm_protocol=3", -1, "", "res=400"},
      {"DOME_COMM", 2, "", "comm_id=0", -1, "", "res=400"},
      {"DOME_COMM", 2, "", "comm_id=4000", -1, "", "res=400"},
      // Ranges and the 32-bit rule.
      {"Camera_DOME", 2, "", "sharpness=33", -1, "", "res=400"},
      {"Camera_DOME", 2, "", "sharpness=4294967296", -1, "", "res=400"},
      {"Camera_DOME", 2, "", "bright=1&sharpnessx=3", 1, "", "res=200"},  // exact form: no row matches
      {"MOTOR", 4, "", "motor_turbo_tilt=23", -1, "", "res=400"},
      {"MOTOR", 4, "", "motor_mode=-1", -1, "", "res=400"},
      {"SYSTEMMENU", 5, "", "sys_dome_answer_time=9", -1, "", "res=400"},
      {"SYSTEMMENU", 5, "", "sys_dome_answer_time=0", -1, "", "res=400"},
      {"OSD", 2, "", "osd_display=1&osd_cam_title=a\x01" "b&osd_focus_exposure=0", -1, "", "res=400"},
      {"OSD", 2, "", "osd_display=1", -1, "", "res=400"},
      // FCB and ZKR blocks.
      {"Camera_DOME_FCB", 4, "", "gain_limit=12", -1, "", "res=400"},
      {"Focus_DOME_FCB", 4, "", "focus_limit=14", -1, "", "res=400"},
      {"AE_DOME_FCB", 4, "", "ae_slow_ae_response=48", -1, "", "res=400"},
      {"AE_DOME_FCB", 4, "",
       "ae_mode=0&ae_slow_ae_response=0&ae_shutter_speed=0&ae_exposure=0&ae_gain=0&ae_bright=0&ae_slow_shutter=0"
       "&ae_high_sensitivity=0&ae_dnn_mode=7&ae_blc_mode=2",
       2, bytes({0, 0, 0, 0, 0, 0x08, 1, 0, 0, 0, 0, 0}), "&ae_dnn_mode=0&ae_blc_mode=2"},
      {"Camera_DOME_ZKR", 5, "", "d2n_level=256", -1, "", "res=400"},
      {"Camera_DOME_ZKR", 5, "", "dnn_dwell=60", -1, "", "res=400"},
      {"AE_DOME_ZKR", 5, "", "ae_blc_mode=3", -1, "", "res=400"},
      {"AWB_DOME_ZKR", 5, "", "wb_rgain=21", -1, "", "res=400"},
      {"AWB_DOME_ZKR", 5, "", "wb_color_temp=3", -1, "", "res=400"},
  };
  for (const EdgeRow& r : rows) {
    SCOPED_TRACE(std::string(r.page) + " " + r.keys);
    // Type and buyer are set anew for every row, with sub-model 0, so a row never depends on the
    // model of the one before it.
    dome_model(r.type, 0, r.buyer);
    get(r.page);
    groups();
    const CgiCall c = serve("SET:" + std::string(r.page) + ":" + r.keys);
    EXPECT_EQ(c.result, r.result);
    const std::vector<DomeGroup> g = groups();
    // The row with result 1 takes neither branch; for it only the result and the GET are checked.
    if (r.result == -1) {
      EXPECT_EQ(c.page_id, -1);
      EXPECT_TRUE(g.empty());
    } else if (r.result == 2) {
      ASSERT_EQ(g.size(), 1u);
      EXPECT_EQ(hex(g[0].data), hex(r.staged));
    }
    // Read once and kept, because a GET can change what the next one returns; both checks below
    // must look at the same text.
    const std::string shown = get(r.page);
    EXPECT_NE(shown.find(r.shown), std::string::npos) << shown;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // expected text begins with "res=".
    if (r.shown.rfind("res=", 0) == 0) {
      EXPECT_EQ(shown.substr(0, 7), r.shown);
    }
  }
}

// The choice of the ae_dss_limit list depends on the first stream's size and on the flip flag,
// which arrives in the camera part of the AE answer. The test changes one of these at a time: flip
// on, flip off, then another size.
TEST_F(DomePages, AeDomeSecondPartFillsTheCameraBlockAndPicksTheDssList) {
  g_shmset->stream[0].width = 1280;
  g_shmset->stream[0].height = 960;
  // Brings g_currset in line with the shared settings, so both hold the 1280x960 size. The later
  // change to 1920x1080 is made in g_shmset alone and the expected list still follows it.
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  dome_->script(45, [](const DomeGroup&) {
    // In the first part byte 3 is the shutter, byte 7 the backlight level and byte 8 the day/night
    // mode. In the camera part byte 5 is the flip flag, here 1.
    return DomeReply{{{34, bytes({0, 0, 0, 10, 0, 0, 0, 2, 2, 0, 0, 0})}, {31, bytes({7, 0, 1, 2, 3, 1, 0, 0})}}};
  });
  EXPECT_EQ(serve("SET:AE_DOME").result, 1);
  const std::string ae = get("AE_DOME");
  // Each entry is a label and, after the bar, the value to send for it. This list starts at value
  // 1, so the answered limit 0 has no entry of its own and the first one is shown.
  EXPECT_NE(ae.find("&ae_mode=0&ae_dss_limit_cnt=3&arr_ae_dss_limit_list[0]=1/15|1&arr_ae_dss_limit_list[1]=1/8|2"
                    "&arr_ae_dss_limit_list[2]=1/4|3&ae_dss_limit=1&"),
            std::string::npos)
      << "flip on at 1280x960: three entries, a limit 0 shown as 1: " << ae;
  // The answered byte is 10, and 16 less 10 gives 6.
  EXPECT_NE(ae.find("&ae_shutter_speed=6&"), std::string::npos) << ae;
  // The day/night byte 2 is shown as 1, and the level byte 2 as 4 less 2.
  EXPECT_NE(ae.find("&ae_dnn_mode=1&ae_blc_mode=0&ae_blc_level=2&"), std::string::npos) << ae;
  // No SET of Camera_DOME comes before this GET, so the values can only come from the AE answer:
  // the bytes 7, 0, 1, 2, 3, 1 give sharpness 7, d_zoom 1, fnr_mode 2, fnr_level 3 and flip 1.
  EXPECT_EQ(get("Camera_DOME"), "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=7&flip=1&preset_freeze=0"
                                "&fnr_mode=2&fnr_level=3&d_zoom=1&d_zoom_enable=1")
      << "the AE answer's second part is the camera block";
  // Flip off at 1280x960: the 1/20 list.
  dome_->script(45, [](const DomeGroup&) {
    // Differs from the first answer only in byte 5 of the camera part, so the flip flag alone
    // accounts for the other list.
    return DomeReply{{{34, bytes({0, 0, 0, 10, 0, 0, 0, 2, 2, 0, 0, 0})}, {31, bytes({7, 0, 1, 2, 3, 0, 0, 0})}}};
  });
  serve("SET:AE_DOME");
  // With four entries the list starts at value 0 again, so a limit of 0 has its own entry here.
  EXPECT_NE(get("AE_DOME").find("&ae_dss_limit_cnt=4&arr_ae_dss_limit_list[0]=1/20|0&"), std::string::npos);
  // Another size with the flip on: 1/22.5.
  g_shmset->stream[0].width = 1920;
  g_shmset->stream[0].height = 1080;
  dome_->script(45, [](const DomeGroup&) {
    return DomeReply{{{34, bytes({0, 0, 0, 10, 0, 0, 0, 2, 2, 0, 0, 0})}, {31, bytes({7, 0, 1, 2, 3, 1, 0, 0})}}};
  });
  serve("SET:AE_DOME");
  EXPECT_NE(get("AE_DOME").find("&ae_dss_limit_cnt=4&arr_ae_dss_limit_list[0]=1/22.5|0&"), std::string::npos);
  get("Camera_DOME");
}

// The method decides the parameter of group 85: get_view_angle sends 1, right_angle 3 and
// left_angle 4, while set_view_angle sends 2 on group 86. The method outlives its request, so the
// order of the SETs in this test is part of what it checks.
TEST_F(DomePages, ViewAngleMethodsAndPositions) {
  // One script serves three kinds of read and tells them apart by the parameter. The two position
  // replies are eight bytes long, the full block twelve.
  dome_->script(85, [](const DomeGroup& g) {
    if (g.param == 3) return DomeReply{{{41, bytes({0x00, 0x0F, 0xA0, 0xFF, 0xDC, 0xD8, 0, 0})}}};
    if (g.param == 4) return DomeReply{{{41, bytes({0x00, 0x8C, 0xA0, 0, 0, 0, 0, 0})}}};
    return DomeReply{{{41, std::string(12, '\0')}}};
  });
  echo_writes(dome_.get());
  // Written in mixed case on purpose: the name is matched without regard to case, and the GET
  // prints it in lower case.
  CgiCall c = serve("SET:VIEWANGLE:method=Right_Angle");
  EXPECT_EQ(c.result, 3);
  std::vector<DomeGroup> g = groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].group, 85u);
  EXPECT_EQ(g[0].param, 3u);
  // 0x000FA0 is 4000 hundredths of a degree, hence 40.00. Only the first three bytes are the
  // position; the bytes FF DC D8 behind them must not show up.
  EXPECT_EQ(get("VIEWANGLE"), "res=200&method=right_angle&view_angle_pan_r_limit_pos=000FA0"
                              "&view_angle_pan_r_limit_angle=40.00");
  EXPECT_EQ(serve("SET:VIEWANGLE:method=left_angle").result, 4);
  // 0x008CA0 is 36000, exactly one full turn, so the angle wraps to 0.00 while the position stays
  // as it came. The left position too is read from the first three bytes, not from its place in
  // the full block.
  EXPECT_EQ(get("VIEWANGLE"), "res=200&method=left_angle&view_angle_pan_l_limit_pos=008CA0"
                              "&view_angle_pan_l_limit_angle=0.00");
  // The method stays: a SET with a tilt over-angle only is then a request for
  // the left position again.
  EXPECT_EQ(serve("SET:VIEWANGLE:view_angle_tiltoverangle=1").result, 4);
  get("VIEWANGLE");
  // Naming a method replaces the kept one; the next SET, without a method, then follows this one.
  EXPECT_EQ(serve("SET:VIEWANGLE:method=get_view_angle").result, 1);
  get("VIEWANGLE");
  EXPECT_EQ(serve("SET:VIEWANGLE:view_angle_tiltoverangle=1").result, 1) << "a read under the kept method";
  get("VIEWANGLE");
  // Holds the other value keys of a complete write, so the right position added in the loop is the
  // one thing that can cause a refusal.
  const std::string rest = "&view_angle_tiltoverangle=0&view_angle_pan_enable=0&view_angle_pan_swap=0"
                           "&view_angle_pan_autopan=0&view_angle_pan_l_limit_pos=000000";
  // A position must be exactly six hex digits. The cases are too short, a letter beyond F, six
  // characters with a prefix, too long, and empty.
  for (const char* pos : {"00AB1", "00AB1G", "0x00AB", "00AB123", ""}) {
    SCOPED_TRACE(pos);
    c = serve(std::string("SET:VIEWANGLE:method=set_view_angle") + rest + "&view_angle_pan_r_limit_pos=" + pos);
    EXPECT_EQ(c.page_id, -1);
    EXPECT_EQ(get("VIEWANGLE"), "res=501");
  }
  // Drops the groups of the earlier reads, which were not collected, so that the count below sees
  // only the write.
  groups();
  c = serve(std::string("SET:VIEWANGLE:method=SET_VIEW_ANGLE") + rest + "&view_angle_pan_r_limit_pos=abcdef");
  EXPECT_EQ(c.result, 2);
  g = groups();
  ASSERT_EQ(g.size(), 1u);
  // The right position fills bytes 4 to 6 and the left one bytes 7 to 9. Lower-case digits are
  // accepted and the GET prints them in upper case.
  EXPECT_EQ(hex(g[0].data), hex(bytes({0, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0, 0, 0, 0, 0})));
  EXPECT_NE(get("VIEWANGLE").find("&view_angle_pan_r_limit_pos=ABCDEF&"), std::string::npos);
  // The kept method is still set_view_angle here, so a lone key is judged as part of a write.
  c = serve("SET:VIEWANGLE:view_angle_tiltoverangle=3");
  EXPECT_EQ(get("VIEWANGLE"), "res=501") << "a rejected value gives 501";
  // Ends on a read method, because the kept method would otherwise turn a later SET without one
  // into a write.
  serve("SET:VIEWANGLE:method=get_view_angle");
  get("VIEWANGLE");
}

// The identity can come in the same part as the menu, from byte 4 on, or in a part of its own with
// code 38. The four answers cover both forms, numbers without a name, and an answer without an
// identity.
TEST_F(DomePages, SystemMenuIdentityFromOneOrTwoParts) {
  dome_model(4);
  // The PTZ thread's one 16-byte part: menu in bytes 0-3, identity from byte 4.
  dome_->script(87, [](const DomeGroup&) {
    // From byte 4: camera type 3, one unused here, the dome number 0 and 7 with the high byte
    // first, then the versions 1.2 and 3.4. The answer time 0 in byte 2 is shown as 3.
    return DomeReply{{{36, bytes({0, 1, 0, 0, 3, 1, 0, 7, 1, 2, 3, 4, 0, 0, 0, 0})}}};
  });
  EXPECT_EQ(serve("SET:SYSTEMMENU").result, 1);
  EXPECT_EQ(get("SYSTEMMENU"), "res=200&sys_calibration=0&sys_dome_answer=1&sys_dome_answer_time=3&camera_type=FCB"
                               "&hw_ver=1.2&sw_ver=3.4&dome_type=Dome type 7");
  // The identity stays with the last answer.
  EXPECT_EQ(get("SYSTEMMENU"), "res=200&sys_calibration=0&sys_dome_answer=0&sys_dome_answer_time=3&camera_type=FCB"
                               "&hw_ver=1.2&sw_ver=3.4&dome_type=Dome type 7");
  // Two parts; numbers outside the lists.
  dome_->script(87, [](const DomeGroup&) {
    // Camera type 9 and dome number 11 have no name and become Unknown, but the version digits are
    // still printed as they came.
    return DomeReply{{{36, bytes({1, 0, 8, 0})}, {38, bytes({9, 1, 0, 11, 0, 1, 2, 0})}}};
  });
  serve("SET:SYSTEMMENU");
  EXPECT_EQ(get("SYSTEMMENU"), "res=200&sys_calibration=1&sys_dome_answer=0&sys_dome_answer_time=8"
                               "&camera_type=Unknown&hw_ver=0.1&sw_ver=2.0&dome_type=Unknown");
  // A menu-only answer: no identity.
  dome_->script(87, [](const DomeGroup&) { return DomeReply{{{36, bytes({1, 1, 2, 0})}}}; });
  serve("SET:SYSTEMMENU");
  // An answer without an identity also clears the old one: the versions drop to 0.0 instead of
  // keeping those of the answer before.
  EXPECT_EQ(get("SYSTEMMENU"), "res=200&sys_calibration=1&sys_dome_answer=1&sys_dome_answer_time=2"
                               "&camera_type=Unknown&hw_ver=0.0&sw_ver=0.0&dome_type=Unknown");
  // The same single-part form with twelve bytes, the shortest one that still holds the whole
  // identity.
  dome_->answer(87, 36, bytes({0, 0, 0, 0, 4, 1, 0, 10, 2, 0, 2, 1}));
  serve("SET:SYSTEMMENU");
  EXPECT_EQ(get("SYSTEMMENU"), "res=200&sys_calibration=0&sys_dome_answer=0&sys_dome_answer_time=3"
                               "&camera_type=ZKR&hw_ver=2.0&sw_ver=2.1&dome_type=Dome type 10");
}

// A title takes six bytes between two flag bytes. Shorter ones are filled up with spaces, and
// empty ones, longer ones and those with control characters are refused before a group is sent.
TEST_F(DomePages, OsdTitles) {
  dome_->script(80, [](const DomeGroup& g) { return DomeReply{{DomePart{37, g.data}}}; });
  // The log goes to stderr, so it is captured around each refused SET; the capture must be fetched
  // before the next one is started.
  testing::internal::CaptureStderr();
  CgiCall c = serve("SET:OSD:osd_display=1&osd_cam_title=ABCDEFG&osd_focus_exposure=0");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.page_id, -1);
  EXPECT_NE(log.find("WEB@      webCGIosd("), std::string::npos) << log;
  // The colour codes here come from the logger itself, so the escape character is expected in this
  // message.
  EXPECT_NE(log.find("\033[31;01m? Invalid camera title [length[7]:ABCDEFG]\n\033[0m"), std::string::npos) << log;
  EXPECT_EQ(get("OSD"), "res=400");
  testing::internal::CaptureStderr();
  // The title starts with the escape character and would clear a terminal if it were logged raw.
  // The search below covers the whole captured text, so no colour code may appear in this case
  // either.
  serve("SET:OSD:osd_display=1&osd_cam_title=\x1b[2J&osd_focus_exposure=0");
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << "client text is logged escaped";
  EXPECT_EQ(get("OSD"), "res=400");
  testing::internal::CaptureStderr();
  serve("SET:OSD:osd_display=1&osd_cam_title=&osd_focus_exposure=0");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[length[0]:]"), std::string::npos);
  EXPECT_EQ(get("OSD"), "res=400");
  // Flags other than 0 are reduced to 1: the 7 and the 9 are both sent and shown as 1.
  c = serve("SET:OSD:osd_display=7&osd_cam_title=Gate&osd_focus_exposure=9");
  EXPECT_EQ(c.result, 2);
  std::vector<DomeGroup> g = groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].group, 80u);
  EXPECT_EQ(g[0].data, std::string("\1Gate  \1", 8)) << "four characters and two spaces";
  // The padding is removed again for the display, so the browser gets back the title it sent.
  EXPECT_EQ(get("OSD"), "res=200&osd_display=1&osd_cam_title=Gate&osd_focus_exposure=1");
  // Only the fill at the end is cut: spaces in front and in the middle belong to the title. Five
  // characters leave room for one space of padding.
  c = serve("SET:OSD:osd_display=0&osd_cam_title=  x ~&osd_focus_exposure=0");
  EXPECT_EQ(c.result, 2);
  // The length is given because the literal begins with a zero byte and would otherwise make an
  // empty string. The at() call throws if no group was sent.
  EXPECT_EQ(groups().at(0).data, std::string("\0  x ~ \0", 8));
  EXPECT_EQ(get("OSD"), "res=200&osd_display=0&osd_cam_title=  x ~&osd_focus_exposure=0");
}

// The request is taken in two cases only: module type 5 with focus mode 1, or type 4 with
// sub-model 4 and focus mode 3. The key may come without a value, but an unknown key or none at
// all is refused.
TEST_F(DomePages, LiveCtrlSmartFocus) {
  struct Row {
    int type, sub_model, focus_mode;
    const char* keys;
    bool accepted;
  } rows[] = {
      {5, 0, 1, "smart_focus=1", true},  {5, 0, 3, "smart_focus=1", false}, {4, 4, 3, "smart_focus", true},
      {4, 3, 3, "smart_focus=1", false}, {4, 4, 1, "smart_focus=1", false}, {2, 0, 1, "smart_focus=1", false},
      {5, 0, 1, "focus=1", false},       {5, 0, 1, "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.sub_model) + " " + r.keys);
    dome_model(r.type, r.sub_model);
    // The focus mode is read from the shared settings and not from the request, so it has to be
    // set before the SET.
    g_shmset->image.af_mode = r.focus_mode;
    // The colon is added only when there are keys, so the empty row tests a SET without any
    // parameters.
    const CgiCall c = serve(std::string("SET:LIVE_CTRL") + (*r.keys ? ":" : "") + r.keys);
    const std::vector<DomeGroup> g = groups();
    if (r.accepted) {
      EXPECT_EQ(c.page_id, 10);
      EXPECT_EQ(c.result, 1);
      ASSERT_EQ(g.size(), 1u);
      EXPECT_EQ(g[0].group, 28u);
      EXPECT_EQ(g[0].kind, 1u);
      EXPECT_EQ(g[0].param, 1u);
      EXPECT_EQ(g[0].forwarded, 221u);
      EXPECT_EQ(get("LIVE_CTRL"), "res=200");
    } else {
      EXPECT_EQ(c.page_id, -1);
      EXPECT_TRUE(g.empty());
    }
    // Runs for accepted rows too: the GET above has used up the acceptance, and a repeated one is
    // back at 400 like a refused request.
    EXPECT_EQ(get("LIVE_CTRL"), "res=400");
  }
}

// No answer within the wait: the GET shows what the SET left (the values
// sent, or zeros after a read).
TEST_F(DomePages, NoAnswerKeepsTheStagedBlock) {
  dome_model(4);
  // Nothing is scripted for the write group in this test, so the GET can only print the block that
  // the SET staged.
  CgiCall c = serve("SET:Camera_DOME_FCB:brightness=1&sharpness=2&gain_limit=0&custom_gamma=3&chroma=1&flip=0"
                    "&preset_freeze=1&nr_level=2&moving_nr_level=3&dnn_threshold=4&d_zoom=1");
  EXPECT_EQ(c.result, 2);
  // The gain limit is a check of both directions: a zero byte would show as -4, so the 0 sent here
  // has to be converted on the way in and back on the way out.
  EXPECT_EQ(get("Camera_DOME_FCB"), "res=200&http_port=80&https_port=443&rtsp_port=554&brightness=1&sharpness=2"
                                    "&gain_limit=0&custom_gamma=3&chroma=1&flip=0&preset_freeze=1&nr_level=2"
                                    "&moving_nr_level=3&dnn_threshold=4&d_zoom=1");
  EXPECT_EQ(groups().size(), 1u) << "the write went out";
}

// ---- DOMEMAINTAIN --------------------------------------------------------------------------

std::string webroot() { return web_env().root + "/usr/www/"; }
// Creates the missing directories and replaces an old file. The path goes through the shell in
// single quotes and so must not contain one. The function returns void because ASSERT needs that,
// and a failed ASSERT leaves only this helper, not the test that called it.
void put_file(const std::string& path, const std::string& text) {
  std::string cmd = "mkdir -p \"$(dirname '" + path + "')\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}
// Uses lstat, so a link counts as present by itself and its target does not matter. The checks
// that a link was left alone depend on this.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
// The group carries the name in a field of 128 bytes filled with zeros, so the name ends at the
// first zero.
std::string name_of(const DomeGroup& g) { return g.data.substr(0, g.data.find('\0')); }

// Maintenance is a small state machine that the GETs move on: a backup goes from 1 to 2 to 0, a
// restore from 3 to 4 to 0, and 0 is idle. The state lives in the process and not in the fixture,
// which is why SetUp has to bring it back.
class DomeMaintain : public DomePages {
 protected:
  void SetUp() override {
    DomePages::SetUp();
    // Starts from an empty web root and no outside directory, since the tests leave files, links
    // and a directory that would make symlink and mkdir fail.
    std::string cmd = "rm -rf '" + webroot() + "' '" + web_env().root + "/outside' && mkdir -p '" + webroot() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Whatever state an earlier test left: back to idle.
    for (int i = 0; i < 4; ++i) get("DOMEMAINTAIN");
  }
  // The PTZ thread's side: a backup writes the file and answers its path.
  void backup_writes(const std::string& content, const std::string& answer_prefix = "/usr/www/") {
    // Captures by value, because the script runs long after this function and its string arguments
    // are gone. The file is written before the reply, so the GET that looks for it finds it
    // complete.
    dome_->script(89, [=](const DomeGroup& g) {
      put_file(webroot() + name_of(g), content);
      return DomeReply{{DomePart{50, answer_prefix + name_of(g)}}};
    });
  }
};

// Follows one page state through a success, a late file, an empty file, a refusal by the dome, a
// bad MAC and wrong operations. Each failure must end in idle, or the next SET would be refused.
TEST_F(DomeMaintain, BackupWalk) {
  backup_writes("dome settings");
  CgiCall c = serve("SET:DOMEMAINTAIN:sys_dome_maintain=1");
  EXPECT_EQ(c.result, 1);
  std::vector<DomeGroup> g = groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].group, 89u);
  EXPECT_EQ(g[0].forwarded, 286u);
  EXPECT_EQ(g[0].param, 1u);
  // The name is 29 characters long: twelve for the prefix, twelve for the MAC and five for the
  // ending. The rest of the 128 bytes is zero.
  EXPECT_EQ(g[0].data, "backup_dome_001122334455.dome" + std::string(128 - 29, '\0'));
  // A SET during the backup is refused and sends nothing.
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=1").page_id, -1);
  EXPECT_TRUE(groups().empty());
  // This GET takes in the dome's answer and still prints 1. The next one looks for the file and
  // prints the state it moves to, 0.
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=1");  // 1 -> 2
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0&dome_file=backup_dome_001122334455.dome");  // 2 -> 0
  // The file name is given once only; after that the page is idle and no longer names it.
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0");
  EXPECT_TRUE(exists(webroot() + "backup_dome_001122334455.dome"));

  // The answer comes before the file: state 2 waits for it. An old file of
  // that name was removed by the SET.
  setenv("CAMERA_MAC", "0a:0b:0c:0d:0e:0f", 1);
  put_file(webroot() + "backup_dome_0A0B0C0D0E0F.dome", "old");
  // The check runs inside the reply, the moment the group arrives, so it proves that the removal
  // comes before the request. The answer is the plain name here, while the first backup answered
  // with the full path; both are accepted.
  dome_->script(89, [](const DomeGroup& g) {
    EXPECT_FALSE(exists(webroot() + name_of(g))) << "the old backup was removed first";
    return DomeReply{{DomePart{50, name_of(g)}}};
  });
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=1").result, 1);
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=1");
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=2");
  // The state may stay at 2 for many GETs; nothing but the file's appearance ends the wait.
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=2");
  put_file(webroot() + "backup_dome_0A0B0C0D0E0F.dome", "new");
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0&dome_file=backup_dome_0A0B0C0D0E0F.dome");
  // An empty backup file: 500 and it is removed.
  backup_writes("");
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=1").result, 1);
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=1");
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=2");
  EXPECT_FALSE(exists(webroot() + "backup_dome_0A0B0C0D0E0F.dome"));
  // The dome refused (answer length 255): 500.
  dome_->script(89, [](const DomeGroup&) { return DomeReply{{DomePart{50, "x", 255}}}; });
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=1").result, 1);
  // The failure is reported with the state it happened in. The GET after it shows that the page
  // went idle and that the 500 is not repeated.
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=1");
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0") << "the SET's code";
  // No MAC text: 500 and nothing sent.
  groups();
  setenv("CAMERA_MAC", "not a mac", 1);
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=1").page_id, -1);
  EXPECT_TRUE(groups().empty());
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=0");
  // The environment belongs to the whole process, and other tests expect the file name made from
  // the default MAC.
  unsetenv("CAMERA_MAC");
  // Another operation number.
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=2").page_id, -1);
  // An unknown operation is the request's error and gives 400, while the MAC problem above gives
  // 500.
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=400&sys_dome_maintain=0");
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:dome_restore_path=a.dome").page_id, -1) << "no operation";
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0");
  EXPECT_TRUE(groups().empty());
}

// The end of a restore is the reverse of a backup: the page waits in state 4 until the file has
// disappeared.
TEST_F(DomeMaintain, RestoreWalk) {
  put_file(webroot() + "saved.dome", "dome settings");
  dome_->script(89, [](const DomeGroup& g) { return DomeReply{{DomePart{50, "/usr/www/" + name_of(g)}}}; });
  // The full path and the plain name must both lead to the same plain name in the group.
  for (const char* path : {"/usr/www/saved.dome", "saved.dome"}) {
    SCOPED_TRACE(path);
    // Written again in each pass, because the walk below ends with the file being removed.
    put_file(webroot() + "saved.dome", "dome settings");
    CgiCall c = serve(std::string("SET:DOMEMAINTAIN:sys_dome_maintain=3&dome_restore_path=") + path);
    EXPECT_EQ(c.result, 3);
    std::vector<DomeGroup> g = groups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].group, 89u);
    EXPECT_EQ(g[0].param, 3u);
    EXPECT_EQ(g[0].data, "saved.dome" + std::string(118, '\0')) << "the plain name";
    EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=3");  // 3 -> 4
    EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=4");  // still there
    ASSERT_EQ(unlink((webroot() + "saved.dome").c_str()), 0);       // the PTZ thread is done
    EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0");  // 4 -> 0
    EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0");
  }
  // An empty restore file: 500, no group 89.
  put_file(webroot() + "empty.dome", "");
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=3&dome_restore_path=empty.dome").page_id, -1);
  EXPECT_TRUE(groups().empty());
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=0");
  // A file refused before anything was sent is left in place, unlike the one below that turns
  // empty after the request was accepted.
  EXPECT_TRUE(exists(webroot() + "empty.dome"));
  // A missing one: 500.
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=3&dome_restore_path=gone.dome").page_id, -1);
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=0");
  // The restore file emptied while the dome read it: 500 and removed.
  put_file(webroot() + "saved.dome", "x");
  // The file has one byte when the SET checks it and is emptied only in the reply, so the problem
  // shows up in state 4 and not at the SET.
  dome_->script(89, [](const DomeGroup& g) {
    put_file(webroot() + name_of(g), "");
    return DomeReply{{DomePart{50, name_of(g)}}};
  });
  // The keys come in the other order here; the path may stand before the operation.
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:dome_restore_path=saved.dome&sys_dome_maintain=3").result, 3);
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=3");
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=4");
  EXPECT_FALSE(exists(webroot() + "saved.dome"));
}

// Paths from the browser and paths in the dome's answer: only a plain name in
// the web root is ever read, named or removed.
TEST_F(DomeMaintain, RefusedPathsAndWrongAnswers) {
  const std::string outside = web_env().root + "/outside/";
  put_file(outside + "x", "secret");
  put_file(outside + "empty.dome", "");
  put_file(webroot() + "ok.dome", "settings");
  ASSERT_EQ(symlink((outside + "x").c_str(), (webroot() + "link.dome").c_str()), 0);
  ASSERT_EQ(mkdir((webroot() + "dir.dome").c_str(), 0700), 0);
  // The code tells the two kinds of refusal apart: 400 for a path that is not acceptable, 500 for
  // an acceptable name without a usable file. The last two rows set the limit between 119 and 118
  // characters, since the 118 are refused only because no such file exists.
  struct Row {
    std::string path;
    const char* code;
  } rows[] = {
      {"../x", "400"},
      {"/etc/passwd", "400"},
      {"/usr/www/../x", "400"},
      {"a/b", "400"},
      {".x", "400"},
      {"/usr/www/.x", "400"},
      {"link.dome", "400"},  // a link out of the web root
      {"dir.dome", "400"},
      {"/usr/www/", "400"},
      {"/usr/www//ok.dome", "400"},
      {"ok.dome%20", "400"},
      {"../outside/x", "400"},
      {"/usr/www/" + std::string(119, 'a'), "400"},  // 128 characters
      {std::string(119, 'a'), "400"},               // a name over 118
      {std::string(118, 'a'), "500"},               // a plain name, no such file
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const CgiCall c = serve("SET:DOMEMAINTAIN:sys_dome_maintain=3&dome_restore_path=" + r.path);
    EXPECT_EQ(c.page_id, -1);
    EXPECT_TRUE(groups().empty()) << "no group 89";
    EXPECT_EQ(get("DOMEMAINTAIN"), std::string("res=") + r.code + "&sys_dome_maintain=0");
  }
  // Wrong answered paths: 500, no file touched.
  const std::string names[] = {"/etc/passwd",           "../outside/empty.dome", "/usr/www/../outside/empty.dome",
                               "/usr/www/ok.dome",      "ok.dome",               "/tmp/backup_dome_001122334455.dome",
                               "backup_dome_001122334455.dome/x", "backup_dome_001122334455.domeX", ""};
  // The dome must answer with the very name that the SET asked for, plain or under the web root.
  // Therefore ok.dome fails although it exists, and so does the right name with another directory
  // or with something added.
  for (const std::string& answer : names) {
    SCOPED_TRACE(answer);
    dome_->script(89, [answer](const DomeGroup&) { return DomeReply{{DomePart{50, answer}}}; });
    EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=1").result, 1);
    EXPECT_EQ(groups().size(), 1u);
    // The wrong name is noticed at the first GET, still in state 1, before the page looks for any
    // file.
    EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=1");
    EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0");
  }
  // A restore answered with another file.
  dome_->script(89, [](const DomeGroup&) { return DomeReply{{DomePart{50, "/usr/www/link.dome"}}}; });
  // The requested file is a good one; only the answer names something else, here a link that leads
  // out of the web root.
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=3&dome_restore_path=ok.dome").result, 3);
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=3");
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=0");
  // A backup whose answered name is a link: not followed, not removed.
  dome_->script(89, [](const DomeGroup& g) {
    const std::string file = webroot() + name_of(g);
    // The link is made during the reply, after the SET has removed an old file of that name. The
    // answered name is right, so the first GET accepts it, and only the look at the file in state
    // 2 finds the link. Its target is empty and would be taken for an empty backup if the link
    // were followed.
    EXPECT_EQ(symlink((web_env().root + "/outside/empty.dome").c_str(), file.c_str()), 0);
    return DomeReply{{DomePart{50, name_of(g)}}};
  });
  EXPECT_EQ(serve("SET:DOMEMAINTAIN:sys_dome_maintain=1").result, 1);
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=200&sys_dome_maintain=1");
  EXPECT_EQ(get("DOMEMAINTAIN"), "res=500&sys_dome_maintain=2");
  // Checks the link itself, and the lines below check that both outside files and the other
  // entries of the web root are still there.
  EXPECT_TRUE(exists(webroot() + "backup_dome_001122334455.dome"));
  EXPECT_TRUE(exists(outside + "x"));
  EXPECT_TRUE(exists(outside + "empty.dome"));
  EXPECT_TRUE(exists(webroot() + "ok.dome"));
  EXPECT_TRUE(exists(webroot() + "link.dome"));
}

}  // namespace

namespace {

// Random answers in box 237 (part counts, codes, length words that do not
// match the bytes, messages longer than the frame's buffer): every page's GET
// stays a bounded "res=" answer and nothing reads outside its areas.
TEST_F(DomePages, RandomAnswersStayBounded) {
  // A fixed seed gives the same sequence of answers in every run, so a failure can be repeated.
  std::mt19937 rng(28);
  // A page and the keys that make its SET a read. VIEWANGLE appears twice because the two methods
  // decode the answer in different ways.
  const char* const reads[][2] = {
      {"Camera_DOME", ""},      {"Focus_DOME", ""},     {"AE_DOME", ""},
      {"AWB_DOME", ""},         {"MOTOR", ""},          {"VIEWANGLE", "method=get_view_angle"},
      {"VIEWANGLE", "method=left_angle"}, {"SYSTEMMENU", ""}, {"DOME_COMM", ""},
      {"OSD", ""},              {"Camera_DOME_FCB", ""}, {"Focus_DOME_FCB", ""},
      {"AE_DOME_FCB", ""},      {"Camera_DOME_ZKR", ""}, {"AE_DOME_ZKR", ""},
      {"AWB_DOME_ZKR", ""},
  };
  // The read groups of the page table, one for each page. A page missing here would get no random
  // answer.
  for (uint32_t g : {45u, 47u, 51u, 53u, 55u, 57u, 59u, 61u, 63u, 65u, 79u, 83u, 85u, 87u, 90u}) {
    // The generator is captured by reference so that all answers draw from one running sequence; a
    // copy in each script would start from the same point.
    dome_->script(g, [&rng](const DomeGroup&) {
      DomeReply r;
      const int parts = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < parts; ++k) {
        DomePart p;
        // The range from 0 to 63 includes the real part codes, so some parts are decoded and
        // others do not belong to the page.
        p.code = rng() % 64;
        // One part in eight has 200 to 399 bytes, far more than a page's block; the others have 0
        // to 23 and may be empty or too short.
        const size_t n = rng() % 8 == 0 ? 200 + rng() % 200 : rng() % 24;
        // A quarter of the bytes is forced to 0xFF, so the failure values come up much more often
        // than by pure chance.
        for (size_t i = 0; i < n; ++i) p.bytes += static_cast<char>(rng() % 4 == 0 ? 0xFF : rng() & 0xFF);
        // About a third of the parts claim a length from 0 to 999 that has nothing to do with the
        // bytes they carry.
        if (rng() % 3 == 0) p.length_word = static_cast<int64_t>(rng() % 1000);
        r.parts.push_back(p);
      }
      return r;
    });
  }
  for (int round = 0; round < 6; ++round) {
    for (const auto& page : reads) {
      SCOPED_TRACE(page[0]);
      // Six rounds go through the types 2, 3, 4, 5, 2 and 3, so pages also run on types that they
      // have no table row for.
      dome_model(2 + round % 4);
      serve(std::string("SET:") + page[0] + (*page[1] ? ":" : "") + page[1]);
      const std::string shown = get(page[0]);
      EXPECT_EQ(shown.rfind("res=", 0), 0u) << shown;
      EXPECT_LE(shown.size(), static_cast<size_t>(CGI_REPLY_MAX));
      // A zero byte from a random block, for instance inside a title, must not get into the reply
      // text.
      EXPECT_EQ(shown.find('\0'), std::string::npos);
    }
  }
  groups();
}

}  // namespace
