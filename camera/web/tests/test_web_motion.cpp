// The dome motion pages through the CGI engine against the motion store: a
// browser-like script per page and module type (SET, the group at the system
// manager, the dome's answer in box 237, the exact next GET), the refusals
// that send nothing, the preset title files byte for byte, and random
// requests and title files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>

#include "motion_peer.h"
#include "pages/campage.h"
#include "pages/dome_records.h"
#include "pages/preset_titles.h"

namespace {

// Port fields that many answers carry right after the result code. Others print part of them or
// none: HOME shows rtsp_port by itself and a PRESET delete shows no port.
const std::string P = "&rtsp_port=554&http_port=80&https_port=443";

void model(int sensor_type) {
  campage_SensorType();  // loaded once; the test then sets its own
  g_campageModel.sensor_type = static_cast<uint32_t>(sensor_type);
}

std::string conf_dir() { return web_env().root + "/mnt/user/conf.d"; }
// Preset n has its title in file (n - 1) / 50, fifty to a file: preset 51 is the first of
// preset01.conf and preset 240 the fortieth of preset04.conf.
std::string title_file(int index) {
  char name[32];
  std::snprintf(name, sizeof(name), "/preset%02d.conf", index);
  return conf_dir() + name;
}
// A missing file reads as an empty string, not as an error, so an absent title file shows up as a
// wrong size in the checks that follow.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
// The 97-byte slot of preset n as the file holds it.
std::string slot(const std::string& file, int n) { return file.substr(static_cast<size_t>((n - 1) % 50) * 97, 97); }
// The title must be at most 97 characters long, since the unsigned subtraction would wrap for a
// longer one. The fill is built by count because a literal would end at its first zero byte.
std::string padded(const std::string& title) { return title + std::string(97 - title.size(), '\0'); }

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Every page back to its start: a GET answers and resets.
void fresh(MotionPeer& peer, int sensor_type) {
  model(sensor_type);
  // The page side takes the module type from the model and the simulated dome from its own field,
  // so both have to be set to the same value.
  peer.store.sensor_type = sensor_type;
  for (const char* p : {"AUTOSCAN", "PRESET", "PRESET_FCB", "PRESET_ZKR", "TOUR", "PATTERN", "HOME"}) peer.get(p);
  // Title files from an earlier test would show as titles here and defeat the checks that no file
  // was written. The star stands outside the quotes so that the shell expands it, which also
  // removes a left-over .tmp file.
  std::string cmd = "mkdir -p '" + conf_dir() + "' && rm -f '" + conf_dir() + "'/preset*";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  g_currset.liveview.tv_mode = 0;
}

// One step of a script: a SET (empty: GET only), the group it must reach
// the system manager with (0: nothing sent) and its data length, and the
// exact answer of the next GET.
struct Step {
  std::string set;
  uint32_t group;
  size_t length;
  std::string answer;
};

// Plays the steps in order against one peer, so a step sees what the earlier ones stored in the
// dome: a delete succeeds once and then gives 500. The GET at the end of a step also resets the
// page, so no request data is left for the next step.
void run(MotionPeer& peer, const std::string& page, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(page + " " + s.set);
    const size_t before = peer.seen.size();
    if (!s.set.empty()) peer.set(page, s.set);
    if (s.group == 0) {
      EXPECT_EQ(peer.seen.size(), before) << "nothing sent";
      // A message the peer had not taken would still wait in a queue without being counted, so
      // both queues must be empty too.
      Msg none;
      EXPECT_FALSE(take(web_env().priv_queue, 0, &none));
      EXPECT_FALSE(take(web_env().sys_queue, 0, &none));
    } else {
      // This has to stop the helper on a mismatch, because back() on an empty record is undefined.
      ASSERT_EQ(peer.seen.size(), before + 1);
      EXPECT_EQ(peer.seen.back().id, s.group);
      EXPECT_EQ(peer.seen.back().data.size(), s.length);
    }
    EXPECT_EQ(peer.get(page), s.answer);
  }
}

// ---- the motion store ------------------------------------------------------------------------------

// Every operation the PTZ thread knows: the part codes and lengths of its
// answer (refusals included).
TEST(WebDomeMotion, MotionStoreAnswersWithThePartCodes) {
  struct Row {
    uint32_t group, param, staged;
    bool refuse;
    std::vector<uint32_t> words;  // code, length per part
  };
  // The param holds the item number in its upper 16 bits and the operation in the lower 16, so (3
  // << 16) | 2 is operation 2 on item 3. With number 0 the answer may bring a list ahead of the
  // record: group 67 operation 2 gives part 25 of 17 bytes and part 22 of 32, while item 3 gives
  // part 22 alone.
  const std::vector<Row> rows = {
      {67, 2, 0, false, {25, 17, 22, 32}},
      {67, (3 << 16) | 2, 0, false, {22, 32}},
      {68, (3 << 16) | 1, 32, false, {25, 17, 22, 32}},
      {68, (3 << 16) | 1, 32, true, {25, 17, 22, 32}},
      {67, 3, 0, false, {43, 12}},
      {67, 4, 0, true, {43, 12}},
      {67, (3 << 16) | 5, 0, false, {24, 1}},
      {69, 1, 0, false, {10, 30}},
      {69, (5 << 16) | 1, 0, false, {10, 30, 7, 24, 11, 16}},
      {70, (5 << 16) | 2, 40, false, {10, 30, 7, 24, 11, 16}},
      {70, (5 << 16) | 2, 40, true, {10, 30, 7, 24, 11, 16}},
      {69, (5 << 16) | 3, 0, false, {9, 1}},
      {71, (5 << 16) | 1, 0, false, {10, 30, 8, 20, 12, 12}},
      {72, (5 << 16) | 2, 32, false, {10, 30, 7, 20, 12, 12}},
      {73, (5 << 16) | 1, 0, false, {10, 30, 8, 20, 13, 16}},
      {74, (5 << 16) | 2, 36, false, {10, 30, 7, 20, 12, 16}},
      {73, (5 << 16) | 3, 0, false, {9, 1}},
      {75, 2, 0, false, {21, 8, 51, 48, 19, 32}},
      {75, (2 << 16) | 3, 0, false, {18, 1}},
      {75, (2 << 16) | 4, 0, false, {21, 9, 51, 48, 19, 32}},
      {75, (2 << 16) | 5, 0, true, {21, 9, 51, 48, 19, 32}},
      {76, (2 << 16) | 1, 128, false, {21, 9, 51, 48, 19, 32}},
      {76, (2 << 16) | 1, 128, true, {21, 1}},
      {77, 1, 0, false, {17, 8, 14, 96}},
      {77, (2 << 16) | 1, 0, false, {14, 96}},
      {78, (2 << 16) | 2, 96, false, {14, 96}},
      {77, 3, 0, false, {25, 17}},
      {77, 4, 0, false, {10, 30}},
      {77, 5, 0, false, {17, 8}},
      {77, 6, 0, false, {21, 8}},
      {77, (2 << 16) | 7, 0, false, {16, 1}},
      {81, 1, 0, false, {26, 4}},
      {82, 2, 4, true, {26, 4}},
      {81, 3, 0, false, {10, 30}},
      {81, 4, 0, false, {21, 8}},
      {81, 5, 0, false, {17, 8}},
      {81, 6, 0, false, {25, 17}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("group " + std::to_string(r.group) + " param " + std::to_string(r.param));
    // A new store for each row keeps a delete or save in one row from changing what the next row
    // is answered.
    MotionStore store;
    store.presets[4].exists = true;
    store.refuse = r.refuse;
    std::vector<uint8_t> staged(r.staged, 0);
    // The group 68 record begins with its item number, which is 3 as in the param; the group 82
    // record begins with the home function, here 1.
    if (!staged.empty()) staged[0] = r.group == 82 ? 1 : 3;
    PtzAnswer a;
    ASSERT_TRUE(store.answer(r.group, r.param, staged.data(), r.staged, &a));
    std::vector<uint32_t> words(a.words, a.words + 2 * a.parts());
    EXPECT_EQ(words, r.words);
    uint32_t total = 0;
    // Lengths sit at the odd positions: for {25, 17, 22, 32} the sum is 17 + 32 = 49, which the
    // answer's total length must equal.
    for (size_t k = 1; k < words.size(); k += 2) total += words[k];
    EXPECT_EQ(static_cast<uint32_t>(a.length), total);
    // A refused save in groups 68 and 70 has the same parts and lengths as a successful one, so
    // the words above cannot tell them apart and the marker byte is checked here. Group 76
    // differs: its refusal shrinks to one part of one byte.
    if (r.refuse && r.group == 68) {
      EXPECT_EQ(a.part(1)[0], '\0') << "a refused save: number byte 0";
    }
    if (r.refuse && r.group == 82) {
      EXPECT_EQ(static_cast<uint8_t>(a.part(0)[0]), 0xFF);
    }
    if (r.refuse && r.group == 70) {
      EXPECT_EQ(a.part(1)[0], '\0');
    }
  }
  MotionStore store;
  PtzAnswer a;
  EXPECT_FALSE(store.answer(67, 9, nullptr, 0, &a)) << "an operation the group does not know: no answer";
  EXPECT_FALSE(store.answer(68, 1, nullptr, 0, &a)) << "a write without its record";
}

// ---- AUTOSCAN ----------------------------------------------------------------------------------

std::array<uint8_t, 32> scan_record(uint8_t n, const char* title) {
  // The first 26 bytes hold number, mode, direction, swap, speed and dwell, then the start and the
  // end point, each as pan and tilt in three bytes and zoom and focus in two, high byte first. Pan
  // and tilt count hundredths of a degree: 0x000E10 is 3600, shown as 36.00. The title takes the
  // last six bytes, padded with spaces.
  std::array<uint8_t, 32> r{n,    1,    1,    0,    5,    10,   0x00, 0x0E, 0x10, 0x00, 0x03, 0xE8, 0x01,
                            0x00, 0x02, 0x00, 0x00, 0x1C, 0x20, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x04, 0x00};
  std::memcpy(r.data() + 26, title, 6);
  return r;
}

// Module type 2 shows a title made from the number, A01 for autoscan 1, in place of the stored
// one.
std::string scan_title(int type, int n, const char* shown) {
  char t[16];
  std::snprintf(t, sizeof(t), "A%02d", n);
  return std::string("&auto_scan_title=") + (type == 2 ? t : shown);
}

TEST(WebDomeMotion, AutoscanScriptOnEachDomeModule) {
  for (int type : {2, 4, 5}) {
    SCOPED_TRACE("module type " + std::to_string(type));
    MotionPeer peer;
    fresh(peer, type);
    for (uint8_t n : {1, 3}) {
      peer.store.autoscans[n - 1].exists = true;
      peer.store.autoscans[n - 1].record = scan_record(n, "gate1 ");
    }
    // Pan 0x008C9F is 35999, shown as 359.99. Tilt 0xFFFC18 is a negative 24-bit number, -1000,
    // shown as -10.00. Zoom and focus follow with two bytes each.
    peer.store.position = {0x00, 0x8C, 0x9F, 0xFF, 0xFC, 0x18, 0x12, 0x34, 0x56, 0x78};
    // With FFFFFF as the end tilt the raw fields still print, but both end angles stay empty, even
    // though pan 001C20 would give 72.00.
    const std::string rec1 = "&auto_scan_sel_num=1" + scan_title(type, 1, "gate1") +
                             "&auto_scan_mode=1&auto_scan_direction=1&auto_scan_swap=0&auto_scan_speed=5"
                             "&auto_scan_dwell=10&start_pan_position=000E10&start_tilt_position=0003E8"
                             "&start_zoom_position=0100&start_focus_position=0200&auto_scan_start_X=36.00"
                             "&auto_scan_start_Y=10.00&end_pan_position=001C20&end_tilt_position=FFFFFF"
                             "&end_zoom_position=0300&end_focus_position=0400&auto_scan_end_X=&auto_scan_end_Y=";
    const std::string save5 = "method=save&auto_scan_sel_num=5" + std::string(type == 2 ? "" : "&auto_scan_title=ab") +
                              "&auto_scan_mode=2&auto_scan_direction=7&auto_scan_swap=0&auto_scan_speed=13"
                              "&auto_scan_dwell=99&start_pan_position=00FF10&start_tilt_position=000064"
                              "&start_zoom_position=0010&start_focus_position=0020&end_pan_position=000000"
                              "&end_tilt_position=FFFF9C&end_zoom_position=FFFF&end_focus_position=0001";
    // Direction 7 comes back as 1. The start pan keeps its raw 00FF10 while the angle is reduced
    // to one turn: 65296 - 36000 = 29296, shown as 292.96. The end tilt FFFF9C is -100, shown as
    // -1.00.
    const std::string rec5 = "&auto_scan_sel_num=5" + scan_title(type, 5, "ab") +
                             "&auto_scan_mode=2&auto_scan_direction=1&auto_scan_swap=0&auto_scan_speed=13"
                             "&auto_scan_dwell=99&start_pan_position=00FF10&start_tilt_position=000064"
                             "&start_zoom_position=0010&start_focus_position=0020&auto_scan_start_X=292.96"
                             "&auto_scan_start_Y=1.00&end_pan_position=000000&end_tilt_position=FFFF9C"
                             "&end_zoom_position=FFFF&end_focus_position=0001&auto_scan_end_X=0.00"
                             "&auto_scan_end_Y=-1.00";
    // The order matters: get_num with 0 runs before the save, so its list shows 1 and 3 alone, and
    // the second delete and the last get_num depend on the first delete. Number 0 also brings the
    // record of autoscan 1. GET_NUM2 in capitals is accepted and leaves the list out.
    run(peer, "AUTOSCAN",
        {
            {"", 0, 0, "res=405"},
            {"method=get_num&auto_scan_sel_num=0", 67, 0,
             "res=200" + P + "&auto_scan_list=1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0" + rec1},
            {save5, 68, 32, "res=200" + P + "&auto_scan_list=1,0,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0" + rec5},
            {"method=GET_NUM2&auto_scan_sel_num=5", 67, 0, "res=200" + P + rec5},
            {"method=start_angle", 67, 0,
             "res=200&start_pan_position=008C9F&start_tilt_position=FFFC18&start_zoom_position=1234"
             "&start_focus_position=5678&auto_scan_start_X=359.99&auto_scan_start_Y=-10.00"},
            {"method=delete&auto_scan_sel_num=5", 67, 0, "res=200&auto_scan_sel_num=5"},
            {"method=delete&auto_scan_sel_num=5", 67, 0, "res=500"},  // already gone
            {"method=get_num&auto_scan_sel_num=5", 67, 0, "res=405" + P},
            {"method=delete&auto_scan_sel_num=9", 0, 0, "res=400"},
            // A refused save: the answer check of the record the last answer left (none) overrides 400.
            {"method=save&auto_scan_sel_num=5&start_pan_position=12AB", 0, 0, "res=500"},
            {"", 0, 0, "res=405"},
        });
    // The saved record as group 68 carried it (the title padded, not on the Orvel module).
    std::string want = bytes({5,    2,    1,    0, 13, 99, 0x00, 0xFF, 0x10, 0x00, 0x00, 0x64, 0x00,
                              0x10, 0x00, 0x20, 0, 0,  0,  0xFF, 0xFF, 0x9C, 0xFF, 0xFF, 0x00, 0x01});
    want += type == 2 ? std::string(6, '\0') : std::string("ab    ");
    // Steps that sent nothing are not recorded, so index 0 is get_num, 1 the save, 3 start_angle
    // and 4 the first delete. Their params carry the autoscan number in the upper half and the
    // operation in the lower.
    EXPECT_TRUE(peer.seen[1].data == want);
    EXPECT_EQ(peer.seen[1].param, (5u << 16) | 1);
    EXPECT_EQ(peer.seen[0].param, 2u);
    EXPECT_EQ(peer.seen[3].param, 3u);
    EXPECT_EQ(peer.seen[4].param, (5u << 16) | 5);
  }
}

TEST(WebDomeMotion, AutoscanRefusalsAndDomeFailures) {
  MotionPeer peer;
  fresh(peer, 4);
  // Lacks end_focus_position, the sixteenth key when method is counted. Appending it later in the
  // test makes the same text a complete save.
  const std::string all15 =
      "method=save&auto_scan_sel_num=2&auto_scan_title=x&auto_scan_mode=0&auto_scan_direction=0&auto_scan_swap=0"
      "&auto_scan_speed=1&auto_scan_dwell=3&start_pan_position=000000&start_tilt_position=000000"
      "&start_zoom_position=0000&start_focus_position=0000&end_pan_position=000000&end_tilt_position=000000"
      "&end_zoom_position=0000";
  peer.set("AUTOSCAN", all15);
  EXPECT_TRUE(peer.seen.empty()) << "a save with 15 keys sends nothing";
  peer.get("AUTOSCAN");
  // 00FF10 stored big-endian; the dome refuses the save (number byte 0): 500.
  peer.store.refuse = true;
  // start_pan_position and start_tilt_position come a second time here, and bytes 6 to 11 of the
  // record show that the later value replaces the 000000 given first.
  peer.set("AUTOSCAN", all15 + "&end_focus_position=0000&start_pan_position=00FF10&start_tilt_position=FFFFFF");
  ASSERT_EQ(peer.seen.size(), 1u);
  EXPECT_EQ(peer.seen[0].data.substr(6, 6), bytes({0x00, 0xFF, 0x10, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(peer.get("AUTOSCAN"), "res=500");
  peer.set("AUTOSCAN", "method=end_angle");
  EXPECT_EQ(peer.get("AUTOSCAN"), "res=500");
  // A refused title still runs a get_num, which reports the code.
  peer.store.refuse = false;
  peer.set("AUTOSCAN", "method=get_num&auto_scan_title=abcdefg&auto_scan_sel_num=0");
  EXPECT_EQ(peer.get("AUTOSCAN").substr(0, 7), "res=405");  // no autoscan stored: no valid record
}

// A tilt of FFFFFF empties both angles of its point, the pan angle too, although 000100 would be
// 2.56 by itself. The end point of the same record still gets its angles: 000200 is 512 hundredths
// of a degree, shown as 5.12, and 000300 is 768.
TEST(WebDomeMotion, AutoscanSavedTiltFFFFFFLeavesTheAnglesEmpty) {
  MotionPeer peer;
  fresh(peer, 5);
  peer.set("AUTOSCAN",
           "method=save&auto_scan_sel_num=4&auto_scan_title=t&auto_scan_mode=0&auto_scan_direction=0&auto_scan_swap=0"
           "&auto_scan_speed=1&auto_scan_dwell=3&start_pan_position=000100&start_tilt_position=FFFFFF"
           "&start_zoom_position=0000&start_focus_position=0000&end_pan_position=000200&end_tilt_position=000300"
           "&end_zoom_position=0000&end_focus_position=0000");
  const std::string a = peer.get("AUTOSCAN");
  EXPECT_NE(a.find("&start_tilt_position=FFFFFF&start_zoom_position=0000&start_focus_position=0000"
                   "&auto_scan_start_X=&auto_scan_start_Y=&end_pan_position=000200"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("&auto_scan_end_X=5.12&auto_scan_end_Y=7.68"), std::string::npos) << a;
}

// ---- PRESET ---------------------------------------------------------------------------------------

const char* kPresetKeys =
    "&preset_dwell=20&preset_focus_mode=2&preset_ae_mode=4&preset_ae_dss_limit=3&preset_ae_gain=5"
    "&preset_ae_shutter_speed=0&preset_ae_iris_offset=200&preset_ae_iris_peak=127&preset_ae_exposure=9"
    "&preset_ae_blc_mode=2&preset_ae_blc_level=1&preset_ae_wdr_level=77&preset_ae_dnn_mode=1";
// What the dome answers for those keys.
const char* kPresetItems =
    "&preset_dwell=20&preset_focus_mode=2&preset_ae_mode=4&preset_ae_iris_offset=200&preset_ae_iris_peak=127"
    "&preset_ae_gain=5&preset_ae_shutter_speed=0&preset_ae_dss_limit=3&preset_ae_exposure=9&preset_ae_blc_mode=2"
    "&preset_ae_blc_level=1&preset_ae_wdr_level=77&preset_ae_dnn_mode=1";

TEST(WebDomeMotion, PresetScriptOnTypes1To3) {
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE("module type " + std::to_string(type));
    MotionPeer peer;
    fresh(peer, type);
    peer.store.presets[6].exists = true;  // preset 7
    const bool orvel = type == 2;
    const std::string title51 = orvel ? "&preset_title=051" : "&preset_title=Gate";
    // The list in a create's answer is the one from before it: preset 51 joins with the next
    // get_num. Number 241 is beyond the last preset and gives 400, yet the group still goes out
    // and brings a fresh list. The second delete of preset 7 gets 500 because the first has
    // removed it.
    run(peer, "PRESET",
        {
            {"", 0, 0, "res=405"},
            {"method=get_num", 69, 0, "res=200" + P + "&method=get_num&preset_list=7"},
            {"method=create&preset_number=51&preset_title=Gate" + std::string(kPresetKeys), 70, 40,
             "res=200" + P + "&preset_list=7&preset_number=51" + title51 + kPresetItems},
            {"method=get_num&preset_number=51", 69, 0,
             "res=200" + P + "&method=get_num&preset_list=7,51&preset_number=51" + title51 + kPresetItems},
            {"method=get_num&preset_number=8", 69, 0, "res=500" + P + "&method=get_num&preset_list=7,51"},
            {"method=delete&preset_number=7", 69, 0, "res=200&preset_number=7"},
            {"method=delete&preset_number=7", 69, 0, "res=500"},
            {"method=get_num&preset_number=241", 69, 0, "res=400" + P + "&method=get_num&preset_list=51"},
        });
    // The create as group 70 carried it.
    const std::string create = peer.seen[1].data;
    // The record is number and dwell, 22 zero bytes, and a 16-byte camera part that repeats the
    // number: 2 + 22 + 16 = 40. The 6 and 16 in it match no value in the request, because the page
    // recodes some settings for the dome and turns them back for its answer.
    EXPECT_TRUE(create.substr(0, 2) == bytes({51, 20}));
    EXPECT_TRUE(create.substr(2, 22) == std::string(22, '\0'));
    EXPECT_TRUE(create.substr(24) == bytes({51, 2, 6, 3, 5, 16, 200, 127, 1, 3, 2, 0, 9, 77, 0, 0}));
    EXPECT_EQ(peer.seen[1].param, (51u << 16) | 2);
    // The title files byte for byte.
    const std::string f1 = slurp(title_file(1)), f0 = slurp(title_file(0));
    if (orvel) {
      EXPECT_FALSE(access(title_file(1).c_str(), F_OK) == 0) << "no title written on the Orvel module";
    } else {
      ASSERT_EQ(f1.size(), 4850u);
      // Preset 51 takes the first slot of the second file, and creating the file fills the other
      // 49 slots with zeros: 50 * 97 = 4850.
      EXPECT_TRUE(f1 == padded("Gate") + std::string(4850 - 97, '\0'));
    }
    ASSERT_EQ(f0.size(), 4850u) << "a delete writes on every module";
    // Deleting preset 7 writes 007 into slot 7, after six empty slots or 582 bytes; it does not
    // blank the slot.
    EXPECT_TRUE(f0 == std::string(6 * 97, '\0') + padded("007") + std::string(4850 - 7 * 97, '\0'));
  }
}

TEST(WebDomeMotion, PresetTitleSlotsAndLengths) {
  MotionPeer peer;
  fresh(peer, 1);
  const std::string t96(96, 'x');
  peer.set("PRESET", "method=create&preset_number=240&preset_title=" + t96);
  // Settings left out of the request do not all print as 0: shutter speed shows 6 and BLC level 4.
  // The longest title, 96 characters, leaves one byte of its slot for the terminator.
  EXPECT_EQ(peer.get("PRESET"), "res=200" + P + "&preset_list=&preset_number=240&preset_title=" + t96 +
                                    "&preset_dwell=0&preset_focus_mode=0&preset_ae_mode=0&preset_ae_iris_offset=0"
                                    "&preset_ae_iris_peak=0&preset_ae_gain=0&preset_ae_shutter_speed=6"
                                    "&preset_ae_dss_limit=0&preset_ae_exposure=0&preset_ae_blc_mode=0"
                                    "&preset_ae_blc_level=4&preset_ae_wdr_level=0&preset_ae_dnn_mode=0");
  const std::string f4 = slurp(title_file(4));
  ASSERT_EQ(f4.size(), 4850u);
  EXPECT_TRUE(slot(f4, 240) == t96 + '\0') << "slot 39 of preset04.conf";
  EXPECT_TRUE(f4.substr(0, 39 * 97) == std::string(39 * 97, '\0'));
  // 97 characters: the message, 400, and the file stays as it was.
  testing::internal::CaptureStderr();
  peer.set("PRESET", "method=create&preset_number=240&preset_title=" + t96 + "y");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Invalid preset list name [length[97]:"), std::string::npos) << log;
  EXPECT_EQ(peer.get("PRESET"), "res=400" + P + "&preset_list=240");
  EXPECT_TRUE(slurp(title_file(4)) == f4);
  // A control byte is refused with the same message; preset_number 0 as well.
  for (const std::string& bad : {std::string("method=create&preset_number=12&preset_title=a\x01z"),
                                 std::string("method=create&preset_number=0&preset_title=ok")}) {
    testing::internal::CaptureStderr();
    peer.set("PRESET", bad);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(peer.get("PRESET").substr(0, 7), "res=400") << bad;
  }
  EXPECT_FALSE(access(title_file(0).c_str(), F_OK) == 0) << "no title from a refused number or text";
}

TEST(WebDomeMotion, PresetTitleFilesReadBounded) {
  MotionPeer peer;
  fresh(peer, 1);
  uint8_t buffer[kPresetTitleFileSize];
  // A short file reads zeros past its end.
  spit(title_file(0), "Door");
  std::memset(buffer, 0, sizeof(buffer));
  EXPECT_EQ(LoadPresetTitles(1, buffer), 0);
  // The length is taken from PresetTitleSlot because a full slot has no terminator inside its 97
  // bytes.
  auto title = [&](int k) {
    size_t n = 0;
    const char* t = PresetTitleSlot(buffer, k, &n);
    return std::string(t, n);
  };
  EXPECT_EQ(title(1), "Door");
  EXPECT_EQ(title(2), "");
  // A longer file: its first 4850 bytes; a slot without a terminator: 96 characters.
  std::string big(6000, 'Q');
  spit(title_file(0), big);
  std::memset(buffer, 0, sizeof(buffer));
  EXPECT_EQ(LoadPresetTitles(3, buffer), 0);
  EXPECT_EQ(title(3), std::string(96, 'Q'));
  EXPECT_EQ(title(50), std::string(96, 'Q'));
  // A write keeps the other 49 slots and brings the file to 4850 bytes.
  ASSERT_EQ(SavePresetTitle(2, "Two"), 0);
  const std::string f = slurp(title_file(0));
  ASSERT_EQ(f.size(), 4850u);
  EXPECT_TRUE(slot(f, 1) == std::string(97, 'Q'));
  EXPECT_TRUE(slot(f, 2) == padded("Two"));
  EXPECT_TRUE(slot(f, 3) == std::string(97, 'Q'));
  // The file index comes only from a checked number.
  for (int bad : {0, -1, 241, 1000000}) {
    char path[256];
    EXPECT_FALSE(PresetTitlePath(bad, path, sizeof(path)));
    EXPECT_EQ(SavePresetTitle(bad, "x"), -1);
    EXPECT_EQ(LoadPresetTitles(bad, buffer), -1);
  }
  // A title read back with "&" or a control byte prints them as "_".
  std::string odd(4850, '\0');
  // The literal is in two pieces because \x02c would be read as one hexadecimal escape. The five
  // characters are a, an ampersand, b, the byte 2 and c.
  odd.replace(0, 5,
              "a&b\x02"
              "c");
  spit(title_file(0), odd);
  peer.store.presets[0].exists = true;
  peer.store.presets[0].camera[0] = 1;
  peer.set("PRESET", "method=get_num&preset_number=1");
  const std::string a = peer.get("PRESET");
  EXPECT_NE(a.find("&preset_title=a_b_c&"), std::string::npos) << a;
}

TEST(WebDomeMotion, PresetTitleWriteThatCannotFinishKeepsTheOldFile) {
  MotionPeer peer;
  fresh(peer, 1);
  ASSERT_EQ(SavePresetTitle(1, "First"), 0);
  ASSERT_EQ(SavePresetTitle(2, "Second"), 0);
  const std::string before = slurp(title_file(0));
  // The limit is set in a child process because a lowered hard limit cannot be raised again
  // without privilege and would stop later tests from writing.
  const pid_t child = fork();
  if (child == 0) {
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Once
    // ignored, it lets the write fail with an error that SavePresetTitle must report. The limit of
    // 1000 bytes is well below the 4850 of a title file.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    // Leaves with _exit so that the child runs neither exit handlers nor the test teardown it
    // inherited. Exit code 0 means the save returned -1.
    _exit(SavePresetTitle(3, "Third") == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write reports its failure";
  EXPECT_TRUE(slurp(title_file(0)) == before) << "the old file whole";
  EXPECT_NE(access((title_file(0) + ".tmp").c_str(), F_OK), 0) << "no temporary file left";
  // A temporary file a crash left behind changes nothing.
  spit(title_file(0) + ".tmp", "junk");
  ASSERT_EQ(SavePresetTitle(3, "Third"), 0);
  const std::string after = slurp(title_file(0));
  ASSERT_EQ(after.size(), 4850u);
  EXPECT_TRUE(slot(after, 1) == padded("First") && slot(after, 2) == padded("Second") &&
              slot(after, 3) == padded("Third"));
  // A directory that cannot be written keeps the old content.
  if (geteuid() != 0) {
    // Mode 0500 still allows reading and entering the directory but not creating a file in it. The
    // mode is set back at once because later tests write there.
    chmod(conf_dir().c_str(), 0500);
    EXPECT_EQ(SavePresetTitle(4, "Four"), -1);
    chmod(conf_dir().c_str(), 0755);
    EXPECT_TRUE(slurp(title_file(0)) == after);
  }
}

// ---- PRESET_FCB and PRESET_ZKR --------------------------------------------------------------------

const char* kFcbKeys =
    "&preset_title=AB&preset_dwell=5&preset_focus_mode=3&preset_ae_mode=4&preset_ae_gain=15"
    "&preset_ae_slow_ae_response=0&preset_ae_shutter_speed=21&preset_ae_exposure=13&preset_ae_bright=27"
    "&preset_ae_high_sensitivity=9&preset_ae_dnn_mode=1&preset_ae_blc_mode=2&preset_ae_slow_shutter=1";

TEST(WebDomeMotion, PresetFcbScript) {
  MotionPeer peer;
  fresh(peer, 4);
  peer.store.fcb_max_bright = 20;
  // Brightness 27 goes out unchanged in the record, and the dome's limit brings it back as 20.
  // High sensitivity 9 comes back as 1, and the slow AE response is turned back to the 0 that was
  // requested.
  const std::string items =
      "&preset_number=9&preset_title=AB&preset_dwell=5&preset_focus_mode=3&preset_ae_mode=4"
      "&preset_ae_slow_ae_response=0&preset_ae_shutter_speed=21&preset_ae_exposure=13&preset_ae_gain=15"
      "&preset_ae_bright=20&preset_ae_max_bright=20&preset_ae_slow_shutter=1&preset_ae_high_sensitivity=1"
      "&preset_ae_dnn_mode=1&preset_ae_blc_mode=2";
  // The create for preset 10 has its keys cut after 200 characters, so the later ones are missing
  // and nothing is sent. A get_num for a preset that does not exist does send its group, and the
  // 500 follows from the answer.
  run(peer, "PRESET_FCB",
      {
          {"", 0, 0, "res=405"},
          {"method=create&preset_number=9" + std::string(kFcbKeys), 72, 32,
           "res=200" + P + "&method=create&preset_ae_tv_mode=ntsc&preset_list=&preset_number=9" + items.substr(16)},
          {"method=get_num&preset_number=9", 71, 0,
           "res=200" + P + "&method=get_num&preset_ae_tv_mode=ntsc&preset_list=9" + items},
          {"method=get_num&preset_number=10", 71, 0,
           "res=500" + P + "&method=get_num&preset_ae_tv_mode=ntsc&preset_list=9"},
          {"method=create&preset_number=10" + std::string(kFcbKeys).substr(0, 200), 0, 0,
           "res=400" + P + "&method=create&preset_ae_tv_mode=ntsc&preset_list=9"},
          {"method=delete&preset_number=9", 71, 0, "res=200&preset_number=9"},
          {"method=delete&preset_number=9", 71, 0, "res=500"},
      });
  const std::string d = peer.seen[0].data;
  // Twenty bytes come first: number, dwell, ten zeros, the title padded with spaces to six, and
  // two zeros. The camera part of twelve follows, which makes 32.
  EXPECT_TRUE(d.substr(0, 20) == bytes({9, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'B', ' ', ' ', ' ', ' ', 0, 0}));
  // Flags: day/night code 2, BLC/WDR mode 2 (bit 3), slow shutter (bit 6); slow AE response 0 as 1.
  EXPECT_TRUE(d.substr(20) == bytes({9, 3, 4, 13, 15, 21, 27, 0x48 | 2, 1, 1, 0, 0}));
  // 14 of the 15 keys: nothing reaches the dome.
  const std::string keys = kFcbKeys;
  const size_t cut = keys.find("&preset_ae_high_sensitivity=9");
  peer.set("PRESET_FCB", "method=create&preset_number=11" + keys.substr(0, cut) + keys.substr(cut + 29));
  EXPECT_EQ(peer.seen.size(), 5u);
  // Preset 9 is deleted but still listed, because nothing after the last get_num brought the page
  // a new list.
  const std::string refused = "res=400" + P + "&method=create&preset_ae_tv_mode=ntsc&preset_list=9";
  EXPECT_EQ(peer.get("PRESET_FCB"), refused);
  // 48 is refused (the create then lacks its key); so is a create whose
  // key came twice, once refused.
  std::string k48 = keys;
  k48.replace(k48.find("slow_ae_response=0"), 18, "slow_ae_response=48");
  peer.set("PRESET_FCB", "method=create&preset_number=11" + k48);
  EXPECT_EQ(peer.get("PRESET_FCB"), refused);
  peer.set("PRESET_FCB", "method=create&preset_number=11" + keys + "&preset_ae_slow_ae_response=48");
  EXPECT_EQ(peer.get("PRESET_FCB"), refused);
  EXPECT_EQ(peer.seen.size(), 5u);
}

TEST(WebDomeMotion, PresetFcbTitleEndsAtTheFirstLaterSpace) {
  MotionPeer peer;
  fresh(peer, 4);
  peer.store.presets[2].exists = true;
  peer.store.presets[2].block_fz = {3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ' ', 'A', ' ', 'B', 'C', 'D'};
  peer.store.presets[2].camera_fcb = {3};
  peer.set("PRESET_FCB", "method=get_num&preset_number=3");
  const std::string a = peer.get("PRESET_FCB");
  // The six title bytes are a space, A, a space and BCD. The leading space is kept, the next one
  // ends the title, and BCD is dropped.
  EXPECT_NE(a.find("&preset_title= A&preset_dwell=5&"), std::string::npos) << a;
}

TEST(WebDomeMotion, PresetZkrScript) {
  MotionPeer peer;
  fresh(peer, 5);
  // tv_mode 1 prints as pal. The test changes the shared setting here and puts both it and the
  // g_currset copy back at its end, since other tests expect ntsc.
  g_shmset->liveview.tv_mode = 1;
  const std::string keys =
      "&preset_title=Zk&preset_dwell=99&preset_focus_mode=2&preset_ae_mode=3&preset_ae_shutter_speed=11"
      "&preset_ae_exposure=8&preset_ae_gain=7&preset_ae_bright=20&preset_ae_slow_shutter=7"
      "&preset_ae_hlmask_level=5&preset_ae_hlmask=1&preset_ae_defog=1&preset_ae_dnn_mode=2&preset_ae_blc_mode=1"
      "&preset_ae_wdr_gain=10&preset_ae_wdr_level=4&preset_ae_dwdr=1";
  const std::string items =
      "&preset_number=200&preset_title=Zk&preset_dwell=99&preset_focus_mode=2&preset_ae_mode=3"
      "&preset_ae_shutter_speed=11&preset_ae_exposure=8&preset_ae_gain=7&preset_ae_bright=20"
      "&preset_ae_slow_shutter=7&preset_ae_hlmask=1&preset_ae_hlmask_level=5&preset_ae_defog=1"
      "&preset_ae_dnn_mode=2&preset_ae_blc_mode=1&preset_ae_wdr_gain=10&preset_ae_wdr_level=4&preset_ae_dwdr=1";
  // The refused create is complete but carries preset_ae_blc_mode a second time with 3. One value
  // the page does not accept stops the whole request, even after a good one for the same key.
  run(peer, "PRESET_ZKR",
      {
          {"", 0, 0, "res=405"},
          {"method=get_num", 73, 0, "res=200" + P + "&method=get_num&preset_ae_tv_mode=pal&preset_list="},
          {"method=create&preset_number=200" + keys, 74, 36,
           "res=200" + P + "&method=create&preset_ae_tv_mode=pal&preset_list=" + items},
          {"method=get_num&preset_number=200", 73, 0,
           "res=200" + P + "&method=get_num&preset_ae_tv_mode=pal&preset_list=200" + items},
          {"method=create&preset_number=200" + keys + "&preset_ae_blc_mode=3", 0, 0,
           "res=400" + P + "&method=create&preset_ae_tv_mode=pal&preset_list=200"},
          {"method=delete&preset_number=200", 73, 0, "res=200&preset_number=200"},
      });
  const std::string d = peer.seen[1].data;
  // Some settings share a byte: WDR gain 10 and level 4 make 0xA4, and the highlight mask switched
  // on with level 5 makes 0x25, where 0x20 is the mask bit. That byte is at offset 31 of the whole
  // record.
  EXPECT_TRUE(d.substr(20, 16) == bytes({200, 2, 3, 7, 8, 11, 7, 20, 1, 0x02 | 0x04, 0xA4, 0x25, 1, 0, 0, 0}));
  // The highlight mask in the other order gives the same byte.
  peer.set("PRESET_ZKR", "method=create&preset_number=201&preset_ae_hlmask=1&preset_ae_hlmask_level=5" + keys);
  ASSERT_EQ(peer.seen.size(), 5u);
  EXPECT_EQ(static_cast<uint8_t>(peer.seen[4].data[31]), 0x25);
  peer.get("PRESET_ZKR");
  g_shmset->liveview.tv_mode = 0;
  g_currset.liveview.tv_mode = 0;
}

// The longest possible list: 9 one-digit, 90 two-digit and 141 three-digit numbers with 239 commas
// take 851 characters, and the record fields still have to follow in the same answer. The check of
// the last field shows that the end was not cut off.
TEST(WebDomeMotion, FullPresetListFitsTheAnswer) {
  MotionPeer peer;
  fresh(peer, 4);
  std::string list;
  for (int n = 1; n <= 240; ++n) {
    peer.store.presets[n - 1].exists = true;
    peer.store.presets[n - 1].block_fz = {
        static_cast<uint8_t>(n), 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'L', 'a', 's', 't', 'O', 'n'};
    peer.store.presets[n - 1].camera_fcb = {static_cast<uint8_t>(n)};
    list += std::to_string(n) + (n < 240 ? "," : "");
  }
  peer.set("PRESET_FCB", "method=get_num&preset_number=240");
  const std::string a = peer.get("PRESET_FCB");
  EXPECT_NE(a.find("&preset_list=" + list + "&preset_number=240&preset_title=LastOn&"), std::string::npos) << a;
  EXPECT_EQ(a.substr(a.size() - 21), "&preset_ae_blc_mode=0");
}

// ---- TOUR ------------------------------------------------------------------------------------------

std::string steps_text(const std::vector<std::pair<int, int>>& steps) {
  std::string s;
  for (auto [k, n] : steps) s += std::to_string(k) + "|" + std::to_string(n) + ",";
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(WebDomeMotion, TourScriptOnEachDomeModule) {
  for (int type : {2, 4, 5}) {
    SCOPED_TRACE("module type " + std::to_string(type));
    MotionPeer peer;
    fresh(peer, type);
    // Module type 2 fills 42 steps and the others 40, although the record sent has room for 42 on
    // both.
    const int count = type == 2 ? 42 : 40;
    peer.store.presets[0].exists = peer.store.presets[2].exists = true;  // bitmap 0x05
    // The request names three steps, and the last one, 3|2, is repeated until the tour is full.
    std::vector<std::pair<int, int>> want = {{1, 5}, {4, 12}};
    while (static_cast<int>(want.size()) < count) want.push_back({3, 2});
    std::vector<std::pair<int, int>> shown = want;  // the set answer: 42 steps on every module
    while (shown.size() < 42) shown.push_back({0, 0});
    const std::string title = type == 2 ? "&tour_title=T04" : "&tour_title=Tr";
    const std::string set = "method=set_tour&tour_number=4" + std::string(type == 2 ? "" : "&tour_title=Tr") +
                            "&tour_type=5&tour_speed=17&tour_tourlist=1|5,4|12,3|2";
    // A refused set sends nothing: 3|3 in tour 3 and 3|2 in tour 2 would make a tour hold itself,
    // kind 5 is not accepted, and neither is number 999. get_num shows eight flags for the tours,
    // get_tour their numbers. The requested tour_type 5 comes back as 1.
    run(peer, "TOUR",
        {
            {"", 0, 0, "res=405&rtsp_port=554"},
            {"tour_number=2", 0, 0, "res=405&rtsp_port=554"},
            {"method=get_preset", 77, 0, "res=200&method=get_preset&preset_list=1,3"},
            {set, 78, 96,
             "res=200" + P + "&tour_number=4" + title +
                 "&tour_type=1&tour_speed=17&tour_tourlist=" + steps_text(shown)},
            {"method=get_num&tour_number=4", 77, 0,
             "res=200" + P + "&method=get_num&tour_number=4" + title +
                 "&tour_type=1&tour_speed=17&tour_tourlist=" + steps_text(want)},
            {"method=get_num", 77, 0,
             "res=200" + P + "&method=get_num&tour_list=0,0,0,1,0,0,0,0&tour_number=4" + title +
                 "&tour_type=1&tour_speed=17&tour_tourlist=" + steps_text(want)},
            {"method=get_tour", 77, 0, "res=200&method=get_tour&tour_list=4"},
            {"method=set_tour&tour_number=3&tour_title=Tr&tour_type=0&tour_speed=1&tour_tourlist=1|5,3|3", 0, 0,
             "res=400" + P},
            {"method=set_tour&tour_number=3&tour_title=Tr&tour_type=0&tour_speed=1&tour_tourlist=5|1,1|1", 0, 0,
             "res=400" + P},
            {"method=set_tour&tour_number=3&tour_title=Tr&tour_type=0&tour_speed=1&tour_tourlist=1|999", 0, 0,
             "res=400" + P},
            {"method=delete", 0, 0, "res=400" + P},
            {"method=delete&tour_number=4", 77, 0, "res=200" + P + "&method=delete&tour_number=4"},
            {"method=delete&tour_number=4", 77, 0, "res=500" + P},
            // Tour 2 with the same list holds itself (step kind 3, number 2).
            {"method=set_tour&tour_number=2&tour_title=Tr&tour_type=0&tour_speed=1&tour_tourlist=1|5,4|12,3|2", 0, 0,
             "res=400" + P},
        });
    if (type == 2) {  // the Orvel module's generated title
      peer.set("TOUR", "method=set_tour&tour_number=2&tour_type=0&tour_speed=3&tour_tourlist=0|1");
      EXPECT_EQ(peer.get("TOUR").substr(0, 7 + P.size() + 30), "res=200" + P + "&tour_number=2&tour_title=T02&");
    }
    const std::string d = peer.seen[1].data;
    EXPECT_EQ(d.substr(0, 3), bytes({4, 1, 17}));
    EXPECT_EQ(d.substr(3, 6), type == 2 ? std::string(6, '\0') : std::string("Tr    "));
    // Steps are byte pairs of kind and number from offset 9, so step 41 lies at 91 and 92. On
    // types 4 and 5 steps 40 and 41 must be zero.
    for (int i = 0; i < 42; ++i) {
      const auto [k, n] = i < count ? want[static_cast<size_t>(i)] : std::pair<int, int>{0, 0};
      EXPECT_EQ(static_cast<uint8_t>(d[9 + 2 * i]), k) << "step " << i;
      EXPECT_EQ(static_cast<uint8_t>(d[10 + 2 * i]), n) << "step " << i;
    }
  }
}

TEST(WebDomeMotion, TourStepNumbersCountThreeCharacters) {
  MotionPeer peer;
  fresh(peer, 4);
  peer.set("TOUR", "method=set_tour&tour_number=1&tour_title=a&tour_type=0&tour_speed=1&tour_tourlist=1|1234,2|7|");
  ASSERT_EQ(peer.seen.size(), 1u);
  // 1|1234 gives 123, as the fourth digit is left out, and the second bar in 2|7| has no effect.
  EXPECT_EQ(peer.seen[0].data.substr(9, 4), bytes({1, 123, 2, 7}));
  EXPECT_EQ(peer.seen[0].data.substr(13, 4), bytes({2, 7, 2, 7})) << "the last element fills the rest";
  peer.get("TOUR");
  // The last element without "|" fills nothing further; the record does not
  // keep an earlier SET's steps.
  peer.set("TOUR", "method=set_tour&tour_number=1&tour_title=a&tour_type=0&tour_speed=1&tour_tourlist=0|4,x");
  ASSERT_EQ(peer.seen.size(), 2u);
  // The x has no bar, so step 1 stays zero where the first set had 2|7.
  EXPECT_EQ(peer.seen[1].data.substr(9, 4), bytes({0, 4, 0, 0}));
  peer.get("TOUR");
}

// ---- PATTERN ---------------------------------------------------------------------------------------

std::string pattern_table(int type, const std::vector<std::string>& titles, const std::vector<std::string>& times) {
  // Builds the table of eight patterns that a view prints. An entry of times is seconds and
  // percent with a bar between, so 300|85.5 becomes _sec=300 and _percent=85.5. Module type 2
  // shows P01 to P08 in place of the stored titles.
  std::string s;
  for (int i = 1; i <= 8; ++i) {
    char t[16];
    std::snprintf(t, sizeof(t), "P%02d", i);
    s +=
        "&pattern_" + std::to_string(i) + "_title=" + (type == 2 ? std::string(t) : titles[static_cast<size_t>(i - 1)]);
    const std::string& tm = times[static_cast<size_t>(i - 1)];
    const size_t bar = tm.find('|');
    s += "&pattern_" + std::to_string(i) + "_sec=" + tm.substr(0, bar) + "&pattern_" + std::to_string(i) +
         "_percent=" + tm.substr(bar + 1);
  }
  return s;
}

TEST(WebDomeMotion, PatternScriptOnEachDomeModule) {
  for (int type : {2, 4, 5}) {
    SCOPED_TRACE("module type " + std::to_string(type));
    MotionPeer peer;
    fresh(peer, type);
    // The answer areas are global and outlive a test, so titles left there could show in this one.
    std::memset(g_domeAnswer.pattern_titles, 0, sizeof(g_domeAnswer.pattern_titles));
    // 0x012C is 300 seconds, and 0x55 with 5 is 85.5 percent. The pattern does not exist yet, so
    // views show zeros for it until end_pattern has recorded it.
    peer.store.patterns[2].time = {0x01, 0x2C, 0x55, 0x05};
    peer.store.patterns[4].time = {0x00, 0x10, 0x20, 0x00};  // flag 0: shown as 0 and 0.0
    peer.store.patterns[0].title = {'W', 'a', 'l', 'k', ' ', ' '};
    const std::vector<std::string> titles = {"Walk", "", "", "", "", "", "", ""};
    std::vector<std::string> times(8, "0|0.0");
    const std::string view0 = pattern_table(type, titles, times);
    times[2] = "300|85.5";
    const std::string view3 = pattern_table(type, titles, times);
    // The delete brings the table back to view0, and a second one gets 500 as the pattern is gone.
    // A start without a number is refused as number 0 with nothing sent.
    std::vector<Step> steps = {
        {"", 0, 0, "res=405"},
        {"method=view", 75, 0, "res=200" + P + view0},
        {"method=start_pattern&pattern_number=3", 75, 0, "res=200&pattern_number=3"},
        {"method=end_pattern&pattern_number=3", 75, 0, "res=200&pattern_number=3&sec=300&percent=85.5" + view3},
        {"method=view", 75, 0, "res=200" + P + view3},
        {"method=start_pattern", 0, 0, "res=400&pattern_number=0"},
        {"method=delete&pattern_number=3", 75, 0, "res=200&pattern_number=3" + view0},
        {"method=delete&pattern_number=3", 75, 0, "res=500"},
    };
    // Of the three types, 4 alone takes a pattern title from the page. Types 2 and 5 refuse it and
    // send nothing, though type 2 still prints its generated P06.
    if (type == 4) {
      std::vector<std::string> t2 = titles;
      t2[5] = "Loop";
      steps.push_back({"method=set_title&pattern_number=6&title=Loop", 76, 128,
                       "res=200&pattern_number=6&pattern_title=Loop" +
                           pattern_table(type, t2, std::vector<std::string>(8, "0|0.0"))});
    } else {
      steps.push_back({"method=set_title&pattern_number=6&title=Loop", 0, 0,
                       type == 2 ? "res=400&pattern_number=6&title=P06" : "res=400&pattern_number=6"});
    }
    run(peer, "PATTERN", steps);
    if (type == 4) {
      const std::string d = peer.seen.back().data;
      EXPECT_TRUE(d == "Loop  " + std::string(122, '\0')) << "the title at the start of a 128-byte block";
      EXPECT_EQ(peer.seen.back().param, (6u << 16) | 1);
    }
  }
}

// A set_title sends the new title at the start of its block, the place where the title table has
// pattern 1. If no answer replaces that table, the new text for pattern 2 must not turn up as the
// title of pattern 1.
TEST(WebDomeMotion, PatternTitleCarrierIsNotPatternOneWithoutAnAnswer) {
  MotionPeer peer;
  fresh(peer, 4);
  peer.store.patterns[0].title = {'F', 'i', 'r', 's', 't', ' '};
  peer.set("PATTERN", "method=view");
  peer.get("PATTERN");
  peer.silent = true;
  testing::internal::CaptureStderr();
  peer.set("PATTERN", "method=set_title&pattern_number=2&title=New");
  EXPECT_EQ(peer.get("PATTERN"), "res=500&pattern_number=2");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Index Error!"), std::string::npos);
  EXPECT_EQ(peer.seen.back().data.substr(0, 6), "New   ");
  peer.silent = false;
  peer.store.patterns[0].exists = true;
  peer.set("PATTERN", "method=view");
  peer.silent = true;
  peer.set("PATTERN", "method=view");  // no answer: the table kept from before
  const std::string a = peer.get("PATTERN");
  EXPECT_NE(a.find("&pattern_1_title=First&"), std::string::npos) << a;
}

// ---- HOME ------------------------------------------------------------------------------------------

TEST(WebDomeMotion, HomeScriptOnEachDomeModule) {
  for (int type : {2, 4, 5}) {
    SCOPED_TRACE("module type " + std::to_string(type));
    MotionPeer peer;
    fresh(peer, type);
    peer.store.patterns[1].exists = peer.store.patterns[7].exists = true;
    peer.store.autoscans[16].exists = true;
    // The highest number depends on the function: 241 is past the last preset, and 18 is too high
    // for function 4. 261 would become 5 if cut to a byte, 261 - 256, so it has to be refused
    // before it is stored. A set_home without home_function_use sends 0 for it.
    run(peer, "HOME",
        {
            {"", 0, 0, "res=405"},
            {"method=set_home&home_function_use=1&home_function=1&home_number=12&home_waiting_time=30", 82, 4,
             "res=200&rtsp_port=554&method=set_home&home_function=1&home_number=12&home_waiting_time=30&home_function_"
             "use=1"},
            {"method=get_home", 81, 0,
             "res=200&rtsp_port=554&method=get_home&home_function=1&home_number=12&home_waiting_time=30&home_function_"
             "use=1"},
            {"method=set_home&home_function=0&home_number=77&home_waiting_time=10", 82, 4,
             "res=200&rtsp_port=554&method=set_home&home_function=0&home_number=0&home_waiting_time=10&home_function_"
             "use=0"},
            {"method=set_home&home_function=1&home_number=241", 0, 0, "res=400"},
            {"method=set_home&home_function=4&home_number=18", 0, 0, "res=400"},
            {"method=set_home&home_function=1&home_number=261", 0, 0, "res=400"},  // not preset 5
            {"method=set_home&home_waiting_time=12", 0, 0, "res=400"},
            {"method=get_pattern", 81, 0, "res=200&method=get_pattern&pattern_list=2,8"},
            {"method=get_autoscan", 81, 0, "res=200&method=get_autoscan&auto_scan_list=17"},
            {"method=get_tour", 81, 0, "res=200&method=get_tour&tour_list="},
        });
    // The four bytes are function, number, waiting time and use. Index 2 below is the second
    // set_home, since the get_home between them was recorded too.
    EXPECT_EQ(peer.seen[0].data, bytes({1, 12, 30, 1}));
    EXPECT_EQ(peer.seen[2].data, bytes({0, 255, 10, 0})) << "function 0 sends number 255";
    // The dome's waiting time is shown rounded to the page's range.
    for (auto [stored, shown] : {std::pair<int, int>{7, 10}, {243, 240}, {57, 55}}) {
      // The value goes straight into the store: 7 is raised to 10, 243 lowered to 240, and 57
      // brought to 55, a multiple of 5.
      peer.store.home = {2, 3, static_cast<uint8_t>(stored), 0};
      peer.set("HOME", "method=get_home");
      EXPECT_EQ(peer.get("HOME"),
                "res=200&rtsp_port=554&method=get_home&home_function=2&home_number=3&home_waiting_time=" +
                    std::to_string(shown) + "&home_function_use=0");
    }
    peer.store.refuse = true;
    peer.set("HOME", "method=set_home&home_function=2&home_number=3&home_waiting_time=10");
    EXPECT_EQ(peer.get("HOME"), "res=500");
  }
}

// ---- every page -----------------------------------------------------------------------------------

TEST(WebDomeMotion, NoAnswerInTimeKeepsTheAreas) {
  MotionPeer peer;
  fresh(peer, 1);
  // The dome gives no answer from here on, so the 200 below does not prove that the preset was
  // stored there.
  peer.silent = true;
  peer.set("PRESET", "method=create&preset_number=30&preset_title=Late");
  // The create shows as sent (the SET's copy) and its title is written.
  const std::string a = peer.get("PRESET");
  EXPECT_EQ(a.substr(0, 7 + P.size()), "res=200" + P);
  EXPECT_NE(a.find("&preset_number=30&preset_title=Late&"), std::string::npos) << a;
  EXPECT_TRUE(slot(slurp(title_file(0)), 30) == padded("Late"));
}

TEST(WebDomeMotion, RandomRequestsAndTitleFiles) {
  MotionPeer peer;
  std::mt19937 rng(29);
  const char* pages[] = {"AUTOSCAN", "PRESET", "PRESET_FCB", "PRESET_ZKR", "TOUR", "PATTERN", "HOME"};
  // The key is drawn apart from the page, so a page also meets keys of other pages.
  // preset_ae_hlmask has no equals sign, which makes it run into the value that follows.
  const char* keys[] = {"method=",        "auto_scan_sel_num=", "auto_scan_title=",    "start_pan_position=",
                        "preset_number=", "preset_title=",      "preset_ae_blc_mode=", "preset_ae_hlmask",
                        "tour_tourlist=", "tour_number=",       "pattern_number=",     "title=",
                        "home_function=", "home_number=",       "home_waiting_time="};
  const char* values[] = {"save",        "get_num",    "create",      "delete", "set_tour", "view",
                          "set_home",    "get_preset", "end_pattern", "1|5,4|", "3|",       "|||,,,",
                          "99999999999", "-1",         "255",         "FFFFFF", "1"};
  for (int type : {1, 2, 4, 5}) {
    fresh(peer, type);
    for (int round = 0; round < 300; ++round) {
      std::string params;
      const int n = static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        if (i) params += "&";
        params += keys[rng() % std::size(keys)];
        if (rng() % 3 == 0) {
          // Bytes 1 to 255 go in here, so a value can contain ampersands, equals signs and line
          // ends of its own.
          for (int c = static_cast<int>(rng() % 120); c > 0; --c) params.push_back(static_cast<char>(1 + rng() % 255));
        } else {
          params += values[rng() % std::size(values)];
        }
      }
      // A colon separates the parts of a request and a zero byte could end the text early, so both
      // are replaced to keep the random bytes inside the parameters.
      for (char& c : params)
        if (c == ':' || c == '\0') c = '.';
      const char* page = pages[rng() % std::size(pages)];
      const CgiCall c = cgi_call(std::string("SET:") + page + ":" + params);
      if (rng() % 4 == 0) {  // whatever a dome may answer into the areas
        auto* d = reinterpret_cast<uint8_t*>(&g_domeAnswer);
        // Fills the members from autoscan_values up to osd by their offsets, so a member moved out
        // of that range would no longer be covered. The loop after it runs on from home into
        // home_list and counts on the two lying next to each other.
        for (size_t i = offsetof(DomeAnswerStore, autoscan_values); i < offsetof(DomeAnswerStore, osd); ++i)
          d[i] = static_cast<uint8_t>(rng());
        for (size_t i = 0; i < sizeof(g_domeAnswer.home) + sizeof(g_domeAnswer.home_list); ++i)
          d[offsetof(DomeAnswerStore, home) + i] = static_cast<uint8_t>(rng());
      }
      const std::string a = peer.get(page);
      ASSERT_EQ(a.compare(0, 4, "res="), 0) << page << " " << params;
      ASSERT_LE(a.size(), static_cast<size_t>(CGI_REPLY_MAX));
      // Read as unsigned so that bytes from 0x80 up are not taken for negative numbers and pass;
      // control bytes and 0x7F fail.
      for (unsigned char ch : a) ASSERT_TRUE(ch >= 0x20 && ch != 0x7F) << "a control byte in " << a;
      web_env().drain();
      (void)c;
    }
    // Random title files: any size and bytes read bounded.
    for (int round = 0; round < 50; ++round) {
      // Sizes from 0 to 8999 fall on both sides of the 4850 bytes a title file has. The loads
      // below use presets 1 to 50, the ones kept in this file.
      std::string f(rng() % 9000, '\0');
      for (char& ch : f) ch = static_cast<char>(rng());
      spit(title_file(0), f);
      uint8_t buffer[kPresetTitleFileSize] = {};
      ASSERT_EQ(LoadPresetTitles(1 + static_cast<int>(rng() % 50), buffer), 0);
      for (int k = 1; k <= 50; ++k) {
        size_t len;
        PresetTitleSlot(buffer, k, &len);
        ASSERT_LE(len, 96u);
      }
    }
  }
  testing::internal::CaptureStderr();
  testing::internal::GetCapturedStderr();
}

}  // namespace
