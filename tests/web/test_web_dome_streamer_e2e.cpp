// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The dome pages with the real streamer behind the system manager: curl ->
// front end -> web -> system manager stand-in -> streamer (main, PTZ thread)
// -> domesim on a socat pty pair at the camera's port 2 -> box 237 -> the next
// GET. Each row: a SET through the front end, the S2C frame it put on the
// dome's line (when it writes) and the exact next GET. Last, a ZKR privacy
// mask from the page to zkrsim through the codec thread's applier.
#include <algorithm>
#include <filesystem>

#include "peer_check.h"
#include "web_e2e_harness.h"

namespace {

#define NEED(p) \
  if (!have_peer(p)) PEER_MISSING(p " is not installed")

namespace fs = std::filesystem;

std::string ctl_line(const std::string& socket_path, const std::string& command) {
  std::string out = run("printf '%s\\n' '" + command + "' | socat -t 2 - UNIX-CONNECT:'" + socket_path + "' | head -n 1");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The camera started on the default model: the system manager, readiness
// collector and front end start again in order once model.conf is written, so
// that the system manager makes this model's factory setting.
void restart_on_model(Camera& cam, const std::string& model) {
  run("mkdir -p '" + cam.root + "/etc' && printf '" + model + "' >'" + cam.root + "/etc/model.conf'");
  stop(cam.frontend);
  stop(cam.readyd);
  if (cam.shm) shmdt(cam.shm);
  cam.shm = nullptr;
  stop(cam.sysmgr);
  run("rm -f '" + cam.root + "/sysmgr.out' '" + cam.root + "/frontend.out'");
  cam.sysmgr = spawn({SYSMGR_BIN, "run"}, cam.root + "/sysmgr.out");
  EXPECT_TRUE(wait_for([&] { return slurp(cam.root + "/sysmgr.out").find("running") != std::string::npos; }));
  void* p = nullptr;
  EXPECT_GE(cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p), 0);
  cam.shm = static_cast<GlobalSetting*>(p);
  cam.readyd = spawn({READYD_BIN}, cam.root + "/readyd.out");
  cam.frontend = spawn({FRONTEND_BIN, "--port", "0"}, cam.root + "/frontend.out");
  EXPECT_TRUE(wait_for(
      [&] { return std::sscanf(slurp(cam.root + "/frontend.out").c_str(), "port %d", &cam.port) == 1; }));
}

struct StreamerDomeCamera : Camera {
  pid_t line = -1, domesim = -1, streamer = -1;
  explicit StreamerDomeCamera(const std::string& model) : Camera(false) {
    run("mkdir -p '" + root + "/etc/conf.d/protocol' '" + root + "/usr/www' '" + root + "/dev' '" + root + "/var/log'");
    restart_on_model(*this, model);
    for (const auto& e : fs::directory_iterator(PTZ_PROTOCOL_SRC))
      fs::copy_file(e.path(), root + "/etc/conf.d/protocol/" + e.path().filename().string());
    line = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + root + "/dev/ttyS2",
                  "pty,raw,echo=0,link=" + root + "/dev/domesim.pty"},
                 root + "/socat.out");
    EXPECT_TRUE(wait_for([&] { return fs::exists(root + "/dev/ttyS2") && fs::exists(root + "/dev/domesim.pty"); }));
    domesim = spawn({DOMESIM_BIN, "--pty", root + "/dev/domesim.pty", "--root", root, "--control", ctl(), "--protocol",
                     "1"},
                    root + "/domesim.out");
    EXPECT_TRUE(wait_for([&] { return fs::exists(ctl()); }));
    start_web();
    streamer = spawn({STREAMER_BIN}, root + "/streamer.out");
    EXPECT_TRUE(wait_for([&] { return fs::exists(root + "/var/run/streamer_ptz.pid") && fs::exists(root + "/tmp/sckptz.0"); },
                         60000))
        << slurp(root + "/streamer.out").substr(0, 3000);
    // The codec thread's module start is over once the codec runs.
    EXPECT_TRUE(wait_for([&] { return slurp(root + "/var/run/codec_status").rfind("1", 0) == 0; }, 60000))
        << slurp(root + "/streamer.out").substr(0, 3000);
    usleep(1000000);
  }
  ~StreamerDomeCamera() {
    stop(streamer);
    stop(domesim);
    stop(line);
  }
  std::string ctl() const { return root + "/domesim.ctl"; }
  std::string dome(const std::string& command) const { return ctl_line(ctl(), command); }
  std::string set(const std::string& page, const std::string& form = "") const {
    return curl("-u admin:pw" + (form.empty() ? std::string() : " --data-binary '" + form + "'"), "/cgi/set/" + page);
  }
  std::string get(const std::string& page) const { return curl_body("-u admin:pw", "/cgi/get/" + page); }
  // S2C frames the dome received ("rx AC ...").
  std::vector<std::string> frames() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(root + "/var/log/domesim.log"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind("rx AC ", 0) == 0) out.push_back(l.substr(3));
    return out;
  }
  bool received(const std::string& prefix, size_t from) const {
    const std::vector<std::string> f = frames();
    for (size_t i = from; i < f.size(); ++i)
      if (f[i].rfind(prefix, 0) == 0) return true;
    return false;
  }
};

const std::string P = "&rtsp_port=554&http_port=80&https_port=443";

}  // namespace

namespace {

// One page of the table: the dome's records programmed first (domesim's
// "record CODE HH .."), a SET through the front end (empty form: a read), the
// S2C frame the write put on the line, the exact next GET.
struct PageRow {
  std::vector<std::string> records;
  std::string page, form;
  std::string frame;  // prefix of the dome's received frame ("" for a read)
  std::string answer;
};

void run_rows(StreamerDomeCamera& cam, const std::vector<PageRow>& rows) {
  for (const PageRow& r : rows) {
    SCOPED_TRACE(r.page + " " + r.form);
    for (const std::string& rec : r.records) ASSERT_EQ(cam.dome("record " + rec), "ok");
    const size_t from = cam.frames().size();
    EXPECT_EQ(cam.set(r.page, r.form), "200");
    if (!r.frame.empty()) {
      EXPECT_TRUE(wait_for([&] { return cam.received(r.frame, from); }, 5000))
          << ::testing::PrintToString(cam.frames());
    }
    EXPECT_EQ(cam.get(r.page), r.answer);
  }
}

// Type 2 with a dome controller: the camera, exposure, focus, white-balance,
// motor, system and OSD pages read the dome's records; writes go to the dome
// and a following read shows them.
TEST(WebDomeStreamerE2E, DomeCameraMotorAndSystemPages) {
  NEED("curl");
  NEED("socat");
  StreamerDomeCamera cam("sensor_type=2\\nptz=1\\n");
  run_rows(cam, {
      {{"22 14 00 02 03 07 01 00 00"}, "Camera_DOME", "", "",
       "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=20&flip=1&preset_freeze=0&fnr_mode=3"
       "&fnr_level=7&d_zoom=2&d_zoom_enable=0"},
      {{}, "Camera_DOME", "flip=0&sharpness=32&preset_freeze=1&fnr_mode=4&fnr_level=15&d_zoom=3",
       "AC 08 16 20 01 03 04 0F",
       "res=200&http_port=80&https_port=443&rtsp_port=554&sharpness=32&flip=0&preset_freeze=1&fnr_mode=4"
       "&fnr_level=15&d_zoom=3&d_zoom_enable=0"},
      {{"2 01 00 02 00 03 04 05 01 02 06 00 00"}, "AE_DOME", "", "",
       "res=200" + P + "&ae_mode=1&ae_dss_limit_cnt=4&arr_ae_dss_limit_list[0]=1/30|0"
       "&arr_ae_dss_limit_list[1]=1/15|1&arr_ae_dss_limit_list[2]=1/8|2&arr_ae_dss_limit_list[3]=1/4|3&ae_dss_limit=0"
       "&ae_iris_offset=3&ae_iris_peak=4&ae_gain=2&ae_shutter_speed=6&ae_exposure=0&ae_event_out_day_night=0"
       "&ae_dnn_mode=1&ae_blc_mode=2&ae_blc_level=3&ae_wdr_level=0"},
      {{"0 01 02"}, "Focus_DOME", "", "", "res=200" + P + "&focus_mode=1&focus_limit=2"},
      {{"1 02 10 20"}, "AWB_DOME", "", "", "res=200" + P + "&wb_mode=2&wb_rgain=16&wb_bgain=32"},
      {{}, "MOTOR",
       "motor_pt=1&motor_mode=2&motor_slow_pan=3&motor_slow_tilt=4&motor_normal_pan=5&motor_normal_tilt=6"
       "&motor_turbo_pan=7&motor_turbo_tilt=8",
       "AC 07 17 13 03 04 05 06 07 08",
       "res=200&motor_pt=1&motor_mode=2&motor_slow_pan=3&motor_slow_tilt=4&motor_normal_pan=5"
       "&motor_normal_tilt=6&motor_turbo_pan=7&motor_turbo_tilt=8"},
      {{}, "MOTOR", "", "",
       "res=200&motor_pt=1&motor_mode=2&motor_slow_pan=3&motor_slow_tilt=4&motor_normal_pan=5"
       "&motor_normal_tilt=6&motor_turbo_pan=7&motor_turbo_tilt=8"},
      {{"30 01 01 04", "25 01 01 00 03 02 05 01 09 00 00 00 00 00 00 00 00"}, "SYSTEMMENU", "", "",
       "res=200&sys_calibration=1&sys_dome_answer=1&sys_dome_answer_time=4&camera_type=Orvel&hw_ver=2.5"
       "&sw_ver=1.9&dome_type=Dome type 3"},
      {{}, "OSD", "osd_display=1&osd_cam_title=Hall&osd_focus_exposure=0",
       "AC 08 1A 01 48 61 6C 6C 20 20 00",  // "Hall" padded with two spaces
       "res=200&osd_display=1&osd_cam_title=Hall&osd_focus_exposure=0"},
      {{}, "OSD", "", "", "res=200&osd_display=1&osd_cam_title=Hall&osd_focus_exposure=0"},
  });
}

std::string hex_bytes(const std::vector<int>& b) {
  std::string out;
  char h[4];
  for (int v : b) {
    std::snprintf(h, sizeof h, " %02X", v & 0xff);
    out += h;
  }
  return out;
}

// The dome's preset list (S2C code 5, 30 bytes): bit n-1 for preset n.
std::string preset_list_record(std::initializer_list<int> presets) {
  std::vector<int> b(30, 0);
  for (int n : presets) b[(n - 1) / 8] |= 1 << ((n - 1) % 8);
  return "5" + hex_bytes(b);
}

// Type 1 with a dome controller: preset 3 created with its title (the title
// in the camera's title file, the rest on the dome), listed, read back and
// deleted.
TEST(WebDomeStreamerE2E, PresetWithTitleOnTheDome) {
  NEED("curl");
  NEED("socat");
  StreamerDomeCamera cam("sensor_type=1\\nptz=1\\n");
  const std::string items =
      "&preset_dwell=10&preset_focus_mode=1&preset_ae_mode=0&preset_ae_iris_offset=0&preset_ae_iris_peak=0"
      "&preset_ae_gain=2&preset_ae_shutter_speed=3&preset_ae_dss_limit=0&preset_ae_exposure=4&preset_ae_blc_mode=1"
      "&preset_ae_blc_level=2&preset_ae_wdr_level=0&preset_ae_dnn_mode=2";
  run_rows(cam, {
      {{}, "PRESET",
       "method=create&preset_number=3&preset_title=Front Gate&preset_dwell=10&preset_focus_mode=1"
       "&preset_ae_gain=2&preset_ae_shutter_speed=3&preset_ae_exposure=4&preset_ae_blc_mode=1"
       "&preset_ae_blc_level=2&preset_ae_dnn_mode=2",
       "AC 17 03 03 0A", "res=200" + P + "&preset_list=&preset_number=3&preset_title=Front Gate" + items},
      {{preset_list_record({3})}, "PRESET", "method=get_num", "", "res=200" + P + "&method=get_num&preset_list=3"},
      {{}, "PRESET", "method=get_num&preset_number=3", "",
       "res=200" + P + "&method=get_num&preset_list=3&preset_number=3&preset_title=Front Gate" + items},
      {{}, "PRESET", "method=delete&preset_number=3", "AC 01 04 03", "res=200&preset_number=3"},
      {{preset_list_record({})}, "PRESET", "method=get_num", "", "res=200" + P + "&method=get_num&preset_list="},
  });
  const std::string file = slurp(cam.root + "/mnt/user/conf.d/preset00.conf");
  ASSERT_EQ(file.size(), 4850u);
  EXPECT_TRUE(file == std::string(2 * 97, '\0') + "003" + std::string(4850 - 2 * 97 - 3, '\0'));
}

// Type 4 (an FCB block of model number 4) with a dome controller: an
// autoscan saved and read back, a tour set and read, a pattern retitled, the
// home function set and read, each through the dome's own records.
TEST(WebDomeStreamerE2E, AutoscanTourPatternHomeOnTheDome) {
  NEED("curl");
  NEED("socat");
  StreamerDomeCamera cam("sensor_type=4\\nsensor_model_number=4\\nptz=1\\n");
  // An FCB dome answers its autoscan and tour records at their FCB lengths
  // (domesim answers the Orvel dome's lengths unless told).
  ASSERT_EQ(cam.dome("rlen 14 36"), "ok");
  ASSERT_EQ(cam.dome("rlen 7 93"), "ok");
  std::string steps = "1|5,2|1";
  for (int i = 2; i < 40; ++i) steps += ",2|1";
  const std::string scan =
      "&auto_scan_sel_num=2&auto_scan_title=Yard&auto_scan_mode=1&auto_scan_direction=0&auto_scan_swap=1"
      "&auto_scan_speed=4&auto_scan_dwell=30&start_pan_position=000E10&start_tilt_position=0003E8"
      "&start_zoom_position=0001&start_focus_position=0002&auto_scan_start_X=36.00&auto_scan_start_Y=10.00"
      "&end_pan_position=001C20&end_tilt_position=FFFFFF&end_zoom_position=0003&end_focus_position=0004"
      "&auto_scan_end_X=&auto_scan_end_Y=";
  std::vector<int> scans(17, 0);
  scans[1] = 1;
  run_rows(cam, {
      {{"16" + hex_bytes(scans)}, "AUTOSCAN",
       "method=save&auto_scan_sel_num=2&auto_scan_title=Yard&auto_scan_mode=1&auto_scan_direction=0"
       "&auto_scan_swap=1&auto_scan_speed=4&auto_scan_dwell=30&start_pan_position=000E10"
       "&start_tilt_position=0003E8&start_zoom_position=0001&start_focus_position=0002"
       "&end_pan_position=001C20&end_tilt_position=FFFFFF&end_zoom_position=0003&end_focus_position=0004",
       "AC 20 0E 02 01 00 01 04 1E", "res=200" + P + "&auto_scan_list=0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0" + scan},
      {{}, "AUTOSCAN", "method=get_num&auto_scan_sel_num=2", "", "res=200" + P + scan},
      {{}, "TOUR", "method=set_tour&tour_number=1&tour_title=Round&tour_type=1&tour_speed=9&tour_tourlist=1|5,2|1",
       "AC 59 07 01 01 09 52 6F 75 6E 64 20 01 05 02 01",
       "res=200" + P + "&tour_number=1&tour_title=Round&tour_type=1&tour_speed=9&tour_tourlist=" + steps +
           ",0|0,0|0"},
      {{}, "TOUR", "method=get_num&tour_number=1", "",
       "res=200" + P + "&method=get_num&tour_number=1&tour_title=Round&tour_type=1&tour_speed=9&tour_tourlist=" +
           steps},
      {{}, "PATTERN", "method=set_title&pattern_number=2&title=Wave", "AC 30 26 00 00 00 00 00 00 57 61 76 65 20 20",
       "res=200&pattern_number=2&pattern_title=Wave&pattern_1_title=&pattern_1_sec=0&pattern_1_percent=0.0"
       "&pattern_2_title=Wave&pattern_2_sec=0&pattern_2_percent=0.0&pattern_3_title=&pattern_3_sec=0"
       "&pattern_3_percent=0.0&pattern_4_title=&pattern_4_sec=0&pattern_4_percent=0.0&pattern_5_title="
       "&pattern_5_sec=0&pattern_5_percent=0.0&pattern_6_title=&pattern_6_sec=0&pattern_6_percent=0.0"
       "&pattern_7_title=&pattern_7_sec=0&pattern_7_percent=0.0&pattern_8_title=&pattern_8_sec=0"
       "&pattern_8_percent=0.0"},
      {{}, "HOME", "method=set_home&home_function_use=1&home_function=3&home_number=1&home_waiting_time=45",
       "AC 04 11 03 01 2D 01",
       "res=200&rtsp_port=554&method=set_home&home_function=3&home_number=1&home_waiting_time=45"
       "&home_function_use=1"},
      {{}, "HOME", "method=get_home", "",
       "res=200&rtsp_port=554&method=get_home&home_function=3&home_number=1&home_waiting_time=45"
       "&home_function_use=1"},
  });
  EXPECT_EQ(cam.get("TOUR"), "res=405&rtsp_port=554");
}

// A ZKR camera (type 5): zkrsim on a socat pty pair at the camera's port 3.
struct StreamerZkrCamera : Camera {
  pid_t line = -1, zkrsim = -1, streamer = -1;
  StreamerZkrCamera() : Camera(false) {
    run("mkdir -p '" + root + "/dev/gpio/native' '" + root + "/var/log'");
    restart_on_model(*this, "sensor_type=5\\ninput_resol=12\\n");
    for (const char* pin : {"000", "064", "066"})
      std::ofstream(root + "/dev/gpio/native/gpio" + pin, std::ios::binary) << '\0';
    line = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + root + "/dev/ttyS3",
                  "pty,raw,echo=0,link=" + root + "/dev/zkrsim.pty"},
                 root + "/socat.out");
    EXPECT_TRUE(wait_for([&] { return fs::exists(root + "/dev/ttyS3") && fs::exists(root + "/dev/zkrsim.pty"); }));
    zkrsim = spawn({ZKRSIM_BIN, "--pty", root + "/dev/zkrsim.pty", "--root", root, "--control", root + "/zkrsim.ctl",
                    "--travel-ms", "300"},
                   root + "/zkrsim.out");
    EXPECT_TRUE(wait_for([&] { return fs::exists(root + "/zkrsim.ctl"); }));
    start_web();
    streamer = spawn({STREAMER_BIN}, root + "/streamer.out");
    EXPECT_TRUE(wait_for([&] { return slurp(root + "/var/run/codec_status").rfind("1", 0) == 0; }, 60000))
        << slurp(root + "/streamer.out").substr(0, 3000);
    usleep(500000);
  }
  ~StreamerZkrCamera() {
    stop(streamer);
    stop(zkrsim);
    stop(line);
  }
  std::string get_(const std::string& page) const { return curl_body("-u admin:pw", "/cgi/get/" + page); }
  std::vector<std::string> frames() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(root + "/var/log/zkrsim.log"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind("rx ", 0) == 0) out.push_back(l.substr(3));
    return out;
  }
  // The block's frames that a SET put on the line (waits for `last`).
  std::vector<std::string> after(const std::string& page, const std::string& form, const std::string& last) const {
    const size_t from = frames().size();
    EXPECT_EQ(curl("-u admin:pw --data-binary '" + form + "'", "/cgi/set/" + page), "200") << form;
    EXPECT_TRUE(wait_for([&] {
      const std::vector<std::string> f = frames();
      return std::find(f.begin() + static_cast<long>(std::min(from, f.size())), f.end(), last) != f.end();
    }, 10000)) << last << "\n" << ::testing::PrintToString(frames());
    usleep(300000);
    const std::vector<std::string> f = frames();
    return std::vector<std::string>(f.begin() + static_cast<long>(std::min(from, f.size())), f.end());
  }
};

// A privacy mask from the browser lands on the ZKR block: the create as the
// mask's area (x = left, y = top, width, height), colour and use; a list edit
// switches the mask display; a delete switches the mask off.
TEST(WebDomeStreamerE2E, ZkrPrivacyMaskLandsOnTheBlock) {
  NEED("curl");
  NEED("socat");
  StreamerZkrCamera cam;
  // Create: mask 0 at x 2, y 5, 20 wide, 8 high (nibbles), the default
  // colour 7, and its use off while the page's display is off.
  const std::string area = "81 01 04 76 00 00 02 00 05 01 04 00 08 FF";
  EXPECT_EQ(cam.after("PRIVACY_MASK_ZKR",
                      "method=create&masking_name=Gate&masking_left=2&masking_top=5&masking_right=22&masking_bottom=13",
                      "81 01 04 77 00 03 FF"),
            (std::vector<std::string>{area, "81 01 04 78 00 07 FF", "81 01 04 77 00 03 FF"}));
  EXPECT_EQ(cam.get_("PRIVACY_MASK_ZKR"),
            "res=200&rtsp_port=554&http_port=80&https_port=443&method=create&masking_id=0&masking_name=Gate"
            "&masking_id=0&masking_name=Gate&masking_color=7&masking_left=2&masking_top=5&masking_right=22"
            "&masking_bottom=13");
  // A list edit with the display on: the mask again with colour 3 and its use
  // on, every other mask off, then the mask display on.
  std::vector<std::string> all = {area, "81 01 04 78 00 03 FF", "81 01 04 77 00 02 FF"};
  for (int m = 1; m < 8; ++m) all.push_back("81 01 04 77 0" + std::to_string(m) + " 03 FF");
  all.push_back("81 01 04 7A 02 FF");
  EXPECT_EQ(cam.after("PRIVACY_MASK_ZKR", "masking_enable=1&masking1_id=0&masking1_color=3", "81 01 04 7A 02 FF"),
            all);
  // A delete switches the mask off.
  EXPECT_EQ(cam.after("PRIVACY_MASK_ZKR", "method=delete&masking_id=0", "81 01 04 77 00 03 FF"),
            (std::vector<std::string>{"81 01 04 77 00 03 FF"}));
  // Each went as group 31 with its change word, routed to the streamer as 231.
  EXPECT_NE(slurp(cam.root + "/var/log/sysmgr.log").find("route group=31 -> 231"), std::string::npos);
}

}  // namespace
