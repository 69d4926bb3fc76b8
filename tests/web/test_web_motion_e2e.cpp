// The dome motion pages end to end: the real web under the stand-in system
// manager and front end, curl as the browser, and the motion store standing
// in for the streamer's PTZ thread (it takes the groups the system manager
// forwards and answers in box 237). Each row: a SET through the front end,
// the group the system manager recorded with its data length, and the exact
// next GET.
#include "peer_check.h"
#include "web_e2e_harness.h"

namespace {

// The argument must be a string literal, because the message is built by joining it to the text
// that follows. Use it as a statement of its own, since it expands to an unbraced if.
#define NEED(p) \
  if (!have_peer(p)) PEER_MISSING(p " is not installed")

// Port part that most pages put right after the result code. HOME reports only the RTSP port, so
// its rows spell that out instead of using this.
const std::string P = "&rtsp_port=554&http_port=80&https_port=443";

// The base is built with false so that web does not start with it: model.conf has to name the
// module type first. The derived destructor runs before the base one, so the responder is gone
// before web and the system manager are stopped.
struct MotionCamera : Camera {
  pid_t responder = -1;
  explicit MotionCamera(int sensor_type) : Camera(false) {
    // The doubled backslash leaves the newline escape for the shell's printf to turn into a line
    // end.
    run("mkdir -p '" + root + "/etc' && printf 'sensor_type=" + std::to_string(sensor_type) + "\\n' >'" + root +
        "/etc/model.conf'");
    start_web();
    responder = spawn({RESPONDER_BIN, "--sensor-type", std::to_string(sensor_type)}, root + "/responder.out");
    // A request sent before the responder is ready could go unanswered, so construction waits for
    // its output. EXPECT is used because the ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(wait_for([&] { return slurp(root + "/responder.out").find("ready") != std::string::npos; }));
  }
  ~MotionCamera() { stop(responder); }

  struct Row {
    std::string page, set;  // set: the form of a POST to /cgi/set/PAGE
    uint32_t group;         // the group at the system manager (0: none)
    // Compared only when group is not 0.
    size_t length;          // its data bytes
    std::string answer;     // the exact next GET
  };
  // Rows share one camera and run in order, so a later row may depend on what an earlier one
  // stored: a get_num lists the preset that the create before it made. An ASSERT failure leaves
  // this function only, and the calling test goes on.
  void rows(const std::vector<Row>& list) {
    for (const Row& r : list) {
      SCOPED_TRACE(r.page + " " + r.set);
      // The count before the SET is also the index of the first group the SET causes.
      const size_t before = groups(root).size();
      // 200 is the HTTP status only. A form the page refuses still gets it, and the refusal shows
      // as res=400 in the GET below.
      EXPECT_EQ(curl("-u admin:pw --data-binary '" + r.set + "'", "/cgi/set/" + r.page), "200");
      if (r.group) {
        // Guards the index on the next line: without a new group there is no element at before.
        ASSERT_GT(settle(before), before);
        const Group g = groups(root)[before];
        EXPECT_EQ(g.h.id, r.group);
        EXPECT_EQ(g.data.size(), r.length);
      } else {
        // Absence cannot be polled for, so a fixed 0.2 s gives an unwanted group time to be
        // recorded.
        usleep(200000);
        EXPECT_EQ(groups(root).size(), before) << "nothing sent";
      }
      // Fetched exactly once per row, because the GET uses up the result the SET left; another one
      // would answer res=405.
      EXPECT_EQ(curl_body("-u admin:pw", "/cgi/get/" + r.page), r.answer);
    }
  }
};

TEST(WebDomeMotionE2E, PresetWithTitleFileOnTheBareSensor) {
  NEED("curl");
  MotionCamera cam(1);
  // Items missing from the create form, such as preset_ae_mode and preset_ae_dss_limit, are
  // expected back as 0.
  const std::string items =
      "&preset_dwell=10&preset_focus_mode=1&preset_ae_mode=0&preset_ae_iris_offset=0&preset_ae_iris_peak=0"
      "&preset_ae_gain=2&preset_ae_shutter_speed=3&preset_ae_dss_limit=0&preset_ae_exposure=4&preset_ae_blc_mode=1"
      "&preset_ae_blc_level=2&preset_ae_wdr_level=0&preset_ae_dnn_mode=2";
  cam.rows({
      {"PRESET",
       "method=create&preset_number=3&preset_title=Front Gate&preset_dwell=10&preset_focus_mode=1"
       "&preset_ae_gain=2&preset_ae_shutter_speed=3&preset_ae_exposure=4&preset_ae_blc_mode=1"
       "&preset_ae_blc_level=2&preset_ae_dnn_mode=2",
       70, 40, "res=200" + P + "&preset_list=&preset_number=3&preset_title=Front Gate" + items},
      {"PRESET", "method=get_num", 69, 0, "res=200" + P + "&method=get_num&preset_list=3"},
      {"PRESET", "method=get_num&preset_number=3", 69, 0,
       "res=200" + P + "&method=get_num&preset_list=3&preset_number=3&preset_title=Front Gate" + items},
      {"PRESET", "method=delete&preset_number=3", 69, 0, "res=200&preset_number=3"},
      {"PRESET", "method=get_num", 69, 0, "res=200" + P + "&method=get_num&preset_list="},
  });
  const std::string path = cam.root + "/mnt/user/conf.d/preset00.conf";
  const std::string file = slurp(path);
  // 4850 bytes are 50 slots of 97, and preset 3 uses slot 2, at 2 * 97 = 194. The file is read
  // after the delete row, so the number is still there while the title is gone.
  ASSERT_EQ(file.size(), 4850u);
  // As od shows the file: 4850 bytes, "003" in slot 2 (offset 194), zeros after it.
  NEED("od");
  // With -v od prints repeated lines in full, and its last line is the end offset, which is the
  // file size.
  EXPECT_EQ(run("od -A d -v -t x1 '" + path + "' | tail -n 1"), "0004850\n");
  EXPECT_EQ(run("od -A d -c -j 194 -N 5 '" + path + "'"), "0000194   0   0   3  \\0  \\0\n0000199\n");
  EXPECT_TRUE(file == std::string(2 * 97, '\0') + "003" + std::string(4850 - 2 * 97 - 3, '\0'));
  // The group carried the create as the page built it.
  const Group g = groups(cam.root)[0];
  // The preset number is in the high half: 3 * 65536 + 2 = 196610.
  EXPECT_EQ(g.param, (3u << 16) | 2);
  // Byte 0 is the preset number 3 and byte 1 the dwell time, 10 = 0x0a.
  EXPECT_EQ(g.data.substr(0, 2), std::string("\x03\x0a", 2));
  EXPECT_EQ(g.data.substr(24, 2), std::string("\x03\x01", 2));
}

TEST(WebDomeMotionE2E, WithoutADomeAnswerTheListShowsPresetsOneToEight) {
  NEED("curl");
  MotionCamera cam(3);
  stop(cam.responder);
  // Cleared so that the destructor does not stop the old process id a second time.
  cam.responder = -1;
  EXPECT_EQ(cam.curl("-u admin:pw --data-binary 'method=get_num'", "/cgi/set/PRESET"), "200");
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/PRESET"),
            "res=200" + P + "&method=get_num&preset_list=1,2,3,4,5,6,7,8");
  // The first GET took the result, so nothing is left for this one.
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/PRESET"), "res=405");
}

TEST(WebDomeMotionE2E, AutoscanTourPatternHomeOnTheFcbDome) {
  NEED("curl");
  MotionCamera cam(4);
  std::string steps = "1|5,2|1";
  // A tour given as 1|5,2|1 is filled up to 40 steps by repeating its last step: two steps above
  // plus 38 here.
  for (int i = 2; i < 40; ++i) steps += ",2|1";
  // The answer to set_tour shows two empty steps after the 40, while get_num shows the 40 alone.
  std::string shown = steps + ",0|0,0|0";
  // Positions are hexadecimal hundredths: 000E10 is 3600, shown as 36.00, and 0003E8 is 1000,
  // shown as 10.00. With an end tilt of FFFFFF both end coordinates stay empty, although the end
  // pan is an ordinary value. The order matters here too: get_tour in the last row lists the tour
  // saved by the TOUR rows.
  cam.rows({
      {"AUTOSCAN",
       "method=save&auto_scan_sel_num=2&auto_scan_title=Yard&auto_scan_mode=1&auto_scan_direction=0"
       "&auto_scan_swap=1&auto_scan_speed=4&auto_scan_dwell=30&start_pan_position=000E10"
       "&start_tilt_position=0003E8&start_zoom_position=0001&start_focus_position=0002"
       "&end_pan_position=001C20&end_tilt_position=FFFFFF&end_zoom_position=0003&end_focus_position=0004",
       68, 32,
       "res=200" + P +
           "&auto_scan_list=0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0&auto_scan_sel_num=2&auto_scan_title=Yard"
           "&auto_scan_mode=1&auto_scan_direction=0&auto_scan_swap=1&auto_scan_speed=4&auto_scan_dwell=30"
           "&start_pan_position=000E10&start_tilt_position=0003E8&start_zoom_position=0001&start_focus_position=0002"
           "&auto_scan_start_X=36.00&auto_scan_start_Y=10.00&end_pan_position=001C20&end_tilt_position=FFFFFF"
           "&end_zoom_position=0003&end_focus_position=0004&auto_scan_end_X=&auto_scan_end_Y="},
      {"AUTOSCAN", "method=get_num&auto_scan_sel_num=2", 67, 0,
       "res=200" + P +
           "&auto_scan_sel_num=2&auto_scan_title=Yard&auto_scan_mode=1&auto_scan_direction=0"
           "&auto_scan_swap=1&auto_scan_speed=4&auto_scan_dwell=30&start_pan_position=000E10"
           "&start_tilt_position=0003E8&start_zoom_position=0001&start_focus_position=0002&auto_scan_start_X=36.00"
           "&auto_scan_start_Y=10.00&end_pan_position=001C20&end_tilt_position=FFFFFF&end_zoom_position=0003"
           "&end_focus_position=0004&auto_scan_end_X=&auto_scan_end_Y="},
      {"TOUR", "method=set_tour&tour_number=1&tour_title=Round&tour_type=1&tour_speed=9&tour_tourlist=1|5,2|1", 78, 96,
       "res=200" + P + "&tour_number=1&tour_title=Round&tour_type=1&tour_speed=9&tour_tourlist=" + shown},
      {"TOUR", "method=get_num&tour_number=1", 77, 0,
       "res=200" + P +
           "&method=get_num&tour_number=1&tour_title=Round&tour_type=1&tour_speed=9&tour_tourlist=" + steps},
      {"TOUR", "method=set_tour&tour_number=1&tour_title=Round&tour_type=1&tour_speed=9&tour_tourlist=3|1", 0, 0,
       "res=400" + P},
      {"PATTERN", "method=set_title&pattern_number=2&title=Wave", 76, 128,
       "res=200&pattern_number=2&pattern_title=Wave&pattern_1_title=&pattern_1_sec=0&pattern_1_percent=0.0"
       "&pattern_2_title=Wave&pattern_2_sec=0&pattern_2_percent=0.0&pattern_3_title=&pattern_3_sec=0"
       "&pattern_3_percent=0.0&pattern_4_title=&pattern_4_sec=0&pattern_4_percent=0.0&pattern_5_title="
       "&pattern_5_sec=0&pattern_5_percent=0.0&pattern_6_title=&pattern_6_sec=0&pattern_6_percent=0.0"
       "&pattern_7_title=&pattern_7_sec=0&pattern_7_percent=0.0&pattern_8_title=&pattern_8_sec=0"
       "&pattern_8_percent=0.0"},
      {"HOME", "method=set_home&home_function_use=1&home_function=3&home_number=1&home_waiting_time=45", 82, 4,
       "res=200&rtsp_port=554&method=set_home&home_function=3&home_number=1&home_waiting_time=45&home_function_use=1"},
      {"HOME", "method=get_home", 81, 0,
       "res=200&rtsp_port=554&method=get_home&home_function=3&home_number=1&home_waiting_time=45&home_function_use=1"},
      {"HOME", "method=set_home&home_function=1&home_number=241", 0, 0, "res=400"},
      {"HOME", "method=get_tour", 81, 0, "res=200&method=get_tour&tour_list=1"},
  });
  EXPECT_EQ(cam.curl_body("-u admin:pw", "/cgi/get/TOUR"), "res=405&rtsp_port=554");
  // Group 76: the title at the start of a 128-byte block.
  bool title_block = false;
  // The four-letter title is followed by two spaces, then 122 zero bytes, 128 in all. The high
  // half of param is the pattern number 2.
  for (const Group& g : groups(cam.root))
    if (g.h.id == 76) title_block = g.data == "Wave  " + std::string(122, '\0') && g.param == ((2u << 16) | 1);
  EXPECT_TRUE(title_block);
  // The guest login is valid but has level 1 in the users file against 3 for admin, so even a
  // query sent as a SET is refused.
  EXPECT_EQ(cam.curl("-u guest:gpw --data-binary 'method=get_num'", "/cgi/set/TOUR"), "403");
}

TEST(WebDomeMotionE2E, PresetPagesOfTheFcbAndZkrBlocks) {
  NEED("curl");
  for (int type : {4, 5}) {
    SCOPED_TRACE("module type " + std::to_string(type));
    // Built inside the loop, so each type gets a fresh root with no presets left from the one
    // before.
    MotionCamera cam(type);
    const std::string page = type == 4 ? "PRESET_FCB" : "PRESET_ZKR";
    const std::string create =
        type == 4 ? "method=create&preset_number=12&preset_title=Dock&preset_dwell=5&preset_focus_mode=0"
                    "&preset_ae_mode=0&preset_ae_gain=1&preset_ae_slow_ae_response=0&preset_ae_shutter_speed=2"
                    "&preset_ae_exposure=3&preset_ae_bright=4&preset_ae_slow_shutter=0&preset_ae_high_sensitivity=0"
                    "&preset_ae_dnn_mode=0&preset_ae_blc_mode=0"
                  : "method=create&preset_number=12&preset_title=Dock&preset_dwell=5&preset_focus_mode=0"
                    "&preset_ae_mode=0&preset_ae_shutter_speed=2&preset_ae_exposure=3&preset_ae_gain=1"
                    "&preset_ae_bright=4&preset_ae_slow_shutter=0&preset_ae_hlmask=0&preset_ae_hlmask_level=0"
                    "&preset_ae_defog=0&preset_ae_dnn_mode=0&preset_ae_blc_mode=0&preset_ae_wdr_gain=0"
                    "&preset_ae_wdr_level=0&preset_ae_dwdr=0";
    // The answer has its own item order, and for type 4 it adds preset_ae_max_bright=27, which the
    // form never sent.
    const std::string items =
        type == 4 ? "&preset_number=12&preset_title=Dock&preset_dwell=5&preset_focus_mode=0&preset_ae_mode=0"
                    "&preset_ae_slow_ae_response=0&preset_ae_shutter_speed=2&preset_ae_exposure=3&preset_ae_gain=1"
                    "&preset_ae_bright=4&preset_ae_max_bright=27&preset_ae_slow_shutter=0"
                    "&preset_ae_high_sensitivity=0&preset_ae_dnn_mode=0&preset_ae_blc_mode=0"
                  : "&preset_number=12&preset_title=Dock&preset_dwell=5&preset_focus_mode=0&preset_ae_mode=0"
                    "&preset_ae_shutter_speed=2&preset_ae_exposure=3&preset_ae_gain=1&preset_ae_bright=4"
                    "&preset_ae_slow_shutter=0&preset_ae_hlmask=0&preset_ae_hlmask_level=0&preset_ae_defog=0"
                    "&preset_ae_dnn_mode=0&preset_ae_blc_mode=0&preset_ae_wdr_gain=0&preset_ae_wdr_level=0"
                    "&preset_ae_dwdr=0";
    // Ends at the list so that each row can append the numbers it expects.
    const std::string head = "res=200" + P + "&method=get_num&preset_ae_tv_mode=ntsc&preset_list=";
    // The u suffixes are needed: a choice made at run time between plain ints would be a narrowing
    // conversion inside the braces. Asking for the missing preset 13 still sends a group, and
    // gives res=500 with the list but no items.
    cam.rows({
        {page, create, type == 4 ? 72u : 74u, type == 4 ? 32u : 36u,
         "res=200" + P + "&method=create&preset_ae_tv_mode=ntsc&preset_list=" + items},
        {page, "method=get_num&preset_number=12", type == 4 ? 71u : 73u, 0, head + "12" + items},
        {page, "method=get_num&preset_number=13", type == 4 ? 71u : 73u, 0,
         "res=500" + P + "&method=get_num&preset_ae_tv_mode=ntsc&preset_list=12"},
        {page, "method=delete&preset_number=12", type == 4 ? 71u : 73u, 0, "res=200&preset_number=12"},
    });
  }
}

}  // namespace
