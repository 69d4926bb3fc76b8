// The camera pages and their layer, in process: image, exposure, day/night of
// the bare sensor (type 1), the Orvel (2) and LG1905 (3) block pages, PTZ and
// RS485, and the AudioAlert key setters. Each row: the SET, the exact next
// GET, bytes of the shared image and the notice / group web main sends.
#include <random>

#include "pages/campage.h"
#include "web_test_env.h"

namespace {

// Reads raw bytes at absolute offsets, so the tests pin the layout of the shared image and not
// just the field names. The caller keeps offset and length inside the object.
std::string bytes_at(const void* base, size_t offset, size_t n) {
  return std::string(static_cast<const char*>(base) + offset, n);
}
// A copy of the complete shared settings. Comparing it before and after a refused SET shows a
// stray write in any section, not only in the page's own.
std::string image() { return bytes_at(g_shmset, 0, sizeof(GlobalSetting)); }
// The four bytes as the host stores them, for comparison with bytes_at. The low byte comes first
// only on a little-endian host.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct Notice {
  uint32_t id, param;
};
// Empties the web module's private queue and returns what was in it. A message without a payload
// gives the parameter 0, and a second call sees only later notices.
std::vector<Notice> notices() {
  std::vector<Notice> out;
  Msg m;
  while (take(web_env().priv_queue, MODULE_WEB, &m)) out.push_back({m.h.id, m.h.kind ? m.p->param : 0});
  return out;
}

// One request and the frame's step after it (notice to web main).
CgiCall serve(const std::string& text) {
  CgiCall c = cgi_call(text);
  if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(web_env().priv_queue, c.page_id, c.result);
  return c;
}
// A GET reports the result code of the SET before it and then puts the page back to 200. Tests
// therefore also call this just to clear a refusal before the next step.
std::string get(const std::string& page) { return serve("GET:" + page).reply; }

// The group web main makes of the one pending notice: id and data.
struct Group {
  uint32_t id = 0;
  std::string data;
};
// Follows one notice the way web main does: it takes it from the private queue, lets the handler
// turn it into a message for the system module, and returns that message's id and data. The id
// stays 0 when no notice was waiting or the handler sent nothing.
Group group_of_notice() {
  Msg n;
  Group g;
  if (!take(web_env().priv_queue, MODULE_WEB, &n)) return g;
  webMesg_HandleNotice(web_env().sys_queue, n.h, *n.p);
  Msg m;
  if (take(web_env().sys_queue, MODULE_SYSTEM, &m)) {
    g.id = m.h.id;
    g.data = m.data();
  }
  return g;
}

// Sets sensor type and form factor for the pages that follow. Day/night use is set to 1 for every
// model. snprintf keeps the form name inside its field.
void model(int sensor_type, const char* form = "BOX") {
  campage_SensorType();  // loaded once; the test then sets its own
  g_campageModel.sensor_type = static_cast<uint32_t>(sensor_type);
  std::snprintf(g_campageModel.form_factor, sizeof(g_campageModel.form_factor), "%s", form);
  g_campageOption.day_night_use = 1;
}

// Brings the process to a known state: default settings in shared memory, the same bytes in the
// process's copy, empty queues, the wanted sensor type and all result codes at 200. The copy must
// follow the defaults, since GETs answer from it. The last drain removes anything the clearing
// GETs might have queued.
void fresh(int sensor_type = 1) {
  gs_default_image(g_shmset);
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  web_env().drain();
  model(sensor_type);
  for (const char* p : {"Image", "Image_Orvel", "AE_AWB", "AE_AWB_LG", "AE_AWB_Orvel", "DAY_NIGHT", "DAY_NIGHT_LG",
                        "BLC_WDR_LG", "SPECIAL_IMG_LG", "PRIVACY_MASK_LG", "RS485"})
    get(p);  // every result code back to 200
  // The PTZ page writes nothing while the count is 0, so the count is raised for this one GET and
  // then set back to the shared value.
  g_currset.ptzserial.ptz_count = 1;
  get("PTZ");
  g_currset.ptzserial.ptz_count = g_shmset->ptzserial.ptz_count;
  web_env().drain();
}

// Reads a signed 32-bit word at an absolute offset in the shared image. memcpy makes the read
// independent of alignment.
int32_t word(size_t absolute) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(g_shmset) + absolute, 4);
  return v;
}

// The whole answer of the Image page after fresh(1). The code stands at positions 4 to 6, where a
// later test swaps 200 for 400.
constexpr const char* kDefaultImage =
    "res=200&brightness=10&gamma=7&contrast=7&saturation=8&auto_saturation=0&sharpness=10&flip=0&mirror=0"
    "&http_port=80&rtsp_port=554";

// ---- the layer --------------------------------------------------------------------------

TEST(CamPageLayer, NumberReading) {
  struct Row {
    const char* text;
    bool ok;
    int32_t value;
  } rows[] = {
      {"", true, 0},
      {"7", true, 7},
      {" 7", true, 7},
      {"7x", true, 7},
      {"+7", true, 7},
      {"-1", true, -1},
      {"x", true, 0},
      {"\t-12z", true, -12},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"4294967301", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
  };
  // Leading blanks and one sign are skipped and reading stops at the first character that is not a
  // digit; no digits at all give 0. Values outside 32 bits are refused instead of wrapped:
  // 4294967301 is 2^32 + 5 and would otherwise pass as 5.
  for (const Row& r : rows) {
    int32_t v = 99;
    EXPECT_EQ(campage_Number(r.text, &v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
  // The stricter check for keys where a missing number must not count as 0: it refuses text that
  // holds no digit after blanks and sign, but accepts a number with trailing letters such as +3x.
  for (const char* t : {"", "x", " ", "-", "+x"}) EXPECT_NE(ChkUndefined(t, "SetAeMode"), 0) << t;
  for (const char* t : {"0", " 5", "-1", "+3x"}) EXPECT_EQ(ChkUndefined(t, "SetAeMode"), 0) << t;
  // The range includes its upper end: 5 passes for 0 to 5 and 6 does not.
  EXPECT_EQ(ChkNumRange(5, 0, 5, 0), 0);
  EXPECT_NE(ChkNumRange(6, 0, 5, 0), 0);
}

TEST(CamPageLayer, TextRule) {
  EXPECT_TRUE(campage_TextOk("Front door ~!"));
  for (const char* bad : {"a&b", "a\x01", "a\x1f", "a\x7f", "\t"}) EXPECT_FALSE(campage_TextOk(bad)) << bad;
  CgiReply r;
  cgi_ReplyInit(&r, "t");
  const char field[6] = {'a', '&', '\x01', '\x7f', 'b', 'c'};  // no terminator
  campage_AddText(&r, "k", field, sizeof(field));
  // The reader must stop at the given size, as the field has no terminator. The ampersand would
  // start a new key in the reply, so it and the control bytes become underscores, one for one: six
  // characters in, six out.
  EXPECT_STREQ(r.text, "&k=a___bc");
  // For the log, control bytes are written as a backslash, x and two hex digits, so a line end in
  // a value cannot split a log line.
  EXPECT_STREQ(campage_LogText("a\x01\nb\x7f"), "a\\x01\\x0Ab\\x7F");
}

int g_domeA;
CamDomeState g_dome;
// Marks key 0 as given before the value is judged, so a refused value still counts as present. The
// range check stores an accepted value in g_domeA and reports a refusal through the page's result
// code.
int setA(const char* v) {
  campage_Given(&g_dome, 0);
  return campage_Range(v, 0, 9, &g_domeA, &g_dome.page.result) == 0 ? 0 : -1;
}
// The same for key 1, with the value itself dropped; the test only needs to know that the key came
// and passed.
int setB(const char* v) {
  campage_Given(&g_dome, 1);
  int32_t n;
  return campage_Range(v, 0, 9, &n, &g_dome.page.result);
}

TEST(CamPageLayer, DomeWalkAndPrefixWalk) {
  const CgiParamEntry rows[] = {{"motor_pt", setA, 0, 0}, {"motor_tilt", setB, 0, 0}};
  struct Row {
    std::vector<std::string> params;
    bool prefix;
    int result;
    int code;  // the next report
  } table[] = {
      {{}, false, 1, 200},
      {{"motor_pt=1", "motor_tilt=2"}, false, 2, 200},
      {{"motor_pt=1"}, false, -1, 400},                   // some keys: incomplete write
      {{"motor_pt=10", "motor_tilt=2"}, false, -1, 400},  // a refused value
      {{"motor_ptx=1"}, false, 1, 200},                   // exact: no match
      {{"motor_ptx=5", "motor_tilt=3"}, true, 2, 200},    // prefix: matches, value "=5" reads 0
  };
  // The results seen here are 1 when no key matched, 2 when both keys came with good values, and
  // -1 when a key was absent or refused. Each code is reported once and then returns to 200.
  for (const Row& t : table) {
    // The walk takes a null-terminated list of writable C strings. The pointers lead into these
    // copies, so the vector must not change once the list is built.
    std::vector<std::string> store = t.params;
    std::vector<char*> params;
    for (std::string& s : store) params.push_back(s.data());
    params.push_back(nullptr);
    // 77 lies outside the allowed 0 to 9, so the 0 expected after the prefix row proves that the
    // setter really wrote it.
    g_domeA = 77;
    EXPECT_EQ(campage_DomeSet(&g_dome, rows, 2, 3, t.prefix, params.data()), t.result);
    EXPECT_EQ(campage_DomeReport(&g_dome, 0), t.code);
    EXPECT_EQ(campage_DomeReport(&g_dome, 0), 200) << "reported once";
    if (t.prefix) {
      EXPECT_EQ(g_domeA, 0);
    }
  }
  // A null list counts as a request without keys and gives 1. The report below then shows that the
  // dome's byte 0xFF alone makes the code 500.
  EXPECT_EQ(campage_DomeSet(&g_dome, rows, 2, 3, false, nullptr), 1);
  EXPECT_EQ(campage_DomeReport(&g_dome, 0xFF), 500) << "the dome's failure byte";
}

// ---- Image on the bare sensor ---------------------------------------------------------------

TEST(CamImage, DefaultAnswerBrightnessTwiceAndGroup23) {
  fresh(1);
  EXPECT_EQ(get("Image"), kDefaultImage);
  // The key comes twice and the later value wins, so 7 is stored.
  const CgiCall c = serve("SET:Image:brightness=5&brightness=7");
  EXPECT_EQ(c.page_id, 11);
  // The result joins a bit for the page's group, 23, with bit 0 for the brightness key. Giving the
  // key twice sets the same bit.
  EXPECT_EQ(c.result, static_cast<int>((1u << 23) | 1u));
  EXPECT_EQ(bytes_at(g_shmset, 36, 4), le32(7));
  EXPECT_EQ(bytes_at(g_shmset, 68, 4), le32(7)) << "the frame's change kind";
  const Group g = group_of_notice();
  EXPECT_EQ(g.id, 23u);
  // The group carries the whole image section, 236 bytes from offset 36, even though one key
  // changed.
  ASSERT_EQ(g.data.size(), 236u);
  EXPECT_EQ(g.data, bytes_at(g_shmset, 36, 236));
}

TEST(CamImage, GoodAndBadKeyInEitherOrderChangeNothing) {
  // Both orders matter: with the good key first, brightness has already been accepted when
  // gamma=15 is refused, and it must still not reach shared memory.
  for (const char* set : {"SET:Image:brightness=3&gamma=15", "SET:Image:gamma=15&brightness=3"}) {
    fresh(1);
    const std::string before = image();
    EXPECT_EQ(serve(set).page_id, -1) << set;
    EXPECT_EQ(image(), before) << set;
    EXPECT_TRUE(notices().empty()) << "no notice, so no group";
    EXPECT_EQ(get("Image"), std::string(kDefaultImage).replace(4, 3, "400"));
    EXPECT_EQ(get("Image"), kDefaultImage);
  }
}

TEST(CamImage, MatchingAndNumberReading) {
  struct Row {
    const char* param;
    int page_id;     // -1 refused
    int32_t stored;  // brightness after it (10 = untouched)
  } rows[] = {
      {"bright=3", 11, 10},      {"brightnessx=3", 11, 10}, {"brightness", 11, 0},
      {"brightness= 7", 11, 7},  {"brightness=7x", 11, 7},  {"brightness=+7", 11, 7},
      {"brightness=-1", -1, 10}, {"brightness=21", -1, 10}, {"brightness=4294967301", -1, 10},
  };
  // Keys must match in full: bright and brightnessx are passed over and leave 10, while brightness
  // without an equals sign reads as an empty value and stores 0. Numbers follow the reading rule
  // of the layer test, then the range, which -1 and 21 fall outside.
  for (const Row& r : rows) {
    fresh(1);
    const CgiCall c = serve(std::string("SET:Image:") + r.param);
    EXPECT_EQ(c.page_id, r.page_id) << r.param;
    EXPECT_EQ(g_shmset->image.brightness, r.stored) << r.param;
    const std::vector<Notice> n = notices();
    if (r.page_id == -1) {
      EXPECT_TRUE(n.empty()) << r.param;
    } else {
      ASSERT_EQ(n.size(), 1u) << r.param;
      EXPECT_EQ(n[0].id, 510u);
      if (r.stored == 10) {
        EXPECT_EQ(c.result, 0) << "no key matched: result 0, the notice still goes";
      }
    }
  }
}

TEST(CamImage, SensorTypeRules) {
  // sharpness 18: refused on type 3, accepted on type 1.
  fresh(3);
  EXPECT_EQ(serve("SET:Image:sharpness=18").page_id, -1);
  EXPECT_EQ(g_shmset->image.sharpness, 10);
  fresh(3);
  // 17 is the highest sharpness type 3 takes, one below the value that was refused.
  EXPECT_EQ(serve("SET:Image:sharpness=17").page_id, 11);
  fresh(1);
  EXPECT_EQ(serve("SET:Image:sharpness=18").page_id, 11);
  EXPECT_EQ(g_shmset->image.sharpness, 18);
  // wdr on type 1: accepted, nothing stored, its mask in the result.
  fresh(1);
  const std::string before = bytes_at(g_shmset, 36 + 108, 4);
  const CgiCall c = serve("SET:Image:wdr=1&brightness=5");
  // Bit 23 is the page's group, bit 8 stands for wdr and bit 0 for brightness. Bit 8 is set
  // although the wdr word at offset 36 + 108 stays as it was.
  EXPECT_EQ(c.result, static_cast<int>((1u << 23) | (1u << 8) | 1u));
  EXPECT_EQ(bytes_at(g_shmset, 36 + 108, 4), before);
  EXPECT_EQ(g_shmset->image.brightness, 5);
  // auto_saturation: any number at +28.
  fresh(1);
  // Bit 2 belongs to auto_saturation. The key has no range check, so even a large negative number
  // is stored unchanged.
  EXPECT_EQ(serve("SET:Image:auto_saturation=-12345").result, static_cast<int>((1u << 23) | (1u << 2)));
  EXPECT_EQ(word(36 + 28), -12345);
}

TEST(CamImage, OrvelAndLgAnswers) {
  fresh(2);
  // On this sensor digital_zoom=3 and wdr=9 are flags and come back as 1, while blc_level and
  // limit_near keep their numbers. The answer also lists a different set of keys from the one type
  // 1 gives.
  EXPECT_EQ(serve("SET:Image:wdr=9&blc=0&blc_level=50&digital_zoom=3&focus_mode=1&limit_near=4").page_id, 11);
  EXPECT_EQ(word(36 + 108), 1) << "a flag stores 1";
  EXPECT_EQ(get("Image"),
            "res=200&wdr=1&blc=0&blc_level=50&digital_zoom=1&focus_mode=1&limit_near=4"
            "&http_port=80&rtsp_port=554");
  EXPECT_EQ(serve("SET:Image:blc_level=51").page_id, -1);
  EXPECT_EQ(serve("SET:Image:limit_near=-1").page_id, -1) << "unsigned upper bound";
  fresh(3);
  // The title has 25 letters and its field 20 bytes, so A to T are kept and the rest is cut
  // without a refusal. The GET must then read the field by its size, as no zero byte ends it.
  EXPECT_EQ(serve("SET:Image:usertitlestr=ABCDEFGHIJKLMNOPQRSTUVWXY&usertitle=1&usertitleposx=28").page_id, 11);
  EXPECT_EQ(bytes_at(g_shmset, 36 + 56, 20), "ABCDEFGHIJKLMNOPQRST") << "20 characters, no terminator";
  EXPECT_EQ(get("Image"),
            "res=200&brightness=10&stabilizer=0&sharpness=10&deffect=0&dzoompip=0&usertitle=1&color=0"
            "&usertitlestr=ABCDEFGHIJKLMNOPQRST&usertitleposx=28&usertitleposy=0&http_port=80&rtsp_port=554");
  const std::string before = image();
  // The literal is split because a C written straight after \x01 would be read as another hex
  // digit of the escape.
  EXPECT_EQ(serve("SET:Image:usertitlestr=AB\x01"
                  "C")
                .page_id,
            -1)
      << "a control byte";
  EXPECT_EQ(serve("SET:Image:usertitlestr=AB\x7f").page_id, -1);
  EXPECT_EQ(image(), before);
  EXPECT_EQ(get("Image").substr(0, 7), "res=400");
}

// ---- AE_AWB and DAY_NIGHT -------------------------------------------------------------------

TEST(CamAeAwb, Type1AndType2) {
  fresh(1);
  const CgiCall c = serve("SET:AE_AWB:awb_mode=3&awb_positon=127&ae_mode=5&ae_flickless_mode=2");
  // Four keys raise only two change bits besides group bit 20: bit 0 and bit 2. The bits stand for
  // parts of the section, not for single keys.
  EXPECT_EQ(c.result, static_cast<int>((1u << 20) | 1u | 4u));
  EXPECT_EQ(word(13576 + 0), 3);
  EXPECT_EQ(word(13576 + 4), 127);
  EXPECT_EQ(word(13576 + 20), 5);
  EXPECT_EQ(word(13576 + 56), 2);
  const Group g = group_of_notice();
  EXPECT_EQ(g.id, 105u);
  EXPECT_EQ(g.data, bytes_at(g_shmset, 13576, 104));
  const std::string a = get("AE_AWB");
  EXPECT_EQ(a.substr(0, 43), "res=200&awb_mode=3&awb_positon=127&awb_rgai");
  EXPECT_NE(a.find("&ae_mode=5&"), std::string::npos);
  EXPECT_TRUE(a.ends_with("&ae_lowlight=" + std::to_string(g_currset.aeawb.ae_lowlight) +
                          "&http_port=80&https_port=443&rtsp_port=554"))
      << a;
  // For ae_mode an empty or wordy value is refused, where brightness would read it as 0. The other
  // rows sit just outside a range, such as a gain of 256.
  for (const char* bad : {"ae_mode=x", "ae_mode=", "ae_mode=6", "ae_flickless_mode=0", "awb_rgain=256"}) {
    const std::string before = image();
    EXPECT_EQ(serve(std::string("SET:AE_AWB:") + bad).page_id, -1) << bad;
    EXPECT_EQ(image(), before);
  }
  fresh(2);
  // Type 2 has no use for these keys, so even 999 and -5 raise no error. The stored word stays,
  // and the answer leaves both keys out.
  EXPECT_EQ(serve("SET:AE_AWB:awb_positon=999&awb_ggain=-5").page_id, 20) << "accepted and ignored on type 2";
  EXPECT_EQ(word(13576 + 4), g_currset.aeawb.awb_positon);
  const std::string o = get("AE_AWB");
  EXPECT_EQ(o.find("awb_positon"), std::string::npos);
  EXPECT_EQ(o.find("awb_ggain"), std::string::npos);
}

TEST(CamDayNight, DelayAndAnswer) {
  fresh(1);
  EXPECT_EQ(serve("SET:DAY_NIGHT:dnn_delaytime_mode=15").page_id, -1);
  EXPECT_EQ(serve("SET:DAY_NIGHT:dnn_delaytime_mode=20&dnn_mode=2&dnn_manual_mode=4&dnn_switchbw=1").page_id, 89);
  // Five words in a row from offset 13680: mode 2, manual mode 4, delay 20, a word no key of this
  // request sets and which is therefore compared with itself, and the switch flag 1.
  EXPECT_EQ(bytes_at(g_shmset, 13680, 20), le32(2) + le32(4) + le32(20) + bytes_at(g_shmset, 13692, 4) + le32(1));
  const Group g = group_of_notice();
  EXPECT_EQ(g.id, 107u);
  EXPECT_EQ(g.data, bytes_at(g_shmset, 13680, 32));
  // The flag is written to the process's copy because the GET answers from there. The answer folds
  // any value other than 0 to 1, so 2 shows as event_out_day_night=1.
  g_currset.daynight.forced_flag = 2;  // the event pages' output
  EXPECT_EQ(get("DAY_NIGHT"),
            "res=200&dnn_mode=2&dnn_manual_mode=4&dnn_delaytime_mode=20&dnn_switchbw=1"
            "&day_night_use=1&event_out_day_night=1&http_port=80&rtsp_port=554");
}

// ---- LG1905 -----------------------------------------------------------------------------------

TEST(CamLG1905, EdgeRowsAndWholeSections) {
  struct Row {
    const char* set;
    int page_id;
    size_t offset;  // absolute word checked (0: none)
    int32_t value;
    uint32_t group;
  } rows[] = {
      {"SET:DAY_NIGHT_LG:dnn_dwell=20", -1, 13680 + 8, 0, 0},
      {"SET:DAY_NIGHT_LG:dnn_dwell=15&dnn_level=2", 90, 13680 + 8, 15, 107},
      {"SET:SPECIAL_IMG_LG:dnr_level=0", -1, 36 + 140, 0, 0},
      {"SET:SPECIAL_IMG_LG:dnr_level=3&dnr_enable=1", 94, 36 + 140, 3, 109},
      {"SET:BLC_WDR_LG:dnr_level=0", 93, 36 + 140, 0, 108},
      {"SET:BLC_WDR_LG:level=0", -1, 36 + 120, 0, 0},
      {"SET:BLC_WDR_LG:level=1&ae_agc_mode=3", 93, 36 + 120, 1, 108},
      {"SET:PRIVACY_MASK_LG:transparency=17&privacy_colorr=10", -1, 36 + 200, 0, 0},
      {"SET:PRIVACY_MASK_LG:privacy_colorr=10&transparency=17", -1, 36 + 200, 0, 0},
      {"SET:PRIVACY_MASK_LG:privacy_colorr=10&transparency=16", 95, 36 + 200, 10, 110},
      {"SET:AE_AWB_LG:awb_rgain=201", -1, 13576 + 8, 0, 0},
      {"SET:AE_AWB_LG:awb_mode=5&awb_rgain=200&ae_shutter_limit=10", 21, 13576 + 8, 200, 105},
  };
  // Set up once for the whole table: accepted rows stay stored, and the two full answers after the
  // loop depend on them. For example ae_agc_mode=3 comes from a BLC_WDR_LG row and appears in the
  // DAY_NIGHT_LG answer.
  fresh(3);
  // The same word can have different limits on two pages: dnr_level=0 is refused by SPECIAL_IMG_LG
  // and taken by BLC_WDR_LG, both at offset 36 + 140. The two refused privacy rows give the bad
  // key first and last, so order must not matter.
  for (const Row& r : rows) {
    const std::string before = image();
    const CgiCall c = serve(r.set);
    EXPECT_EQ(c.page_id, r.page_id) << r.set;
    if (r.page_id == -1) {
      EXPECT_EQ(image(), before) << r.set;
      EXPECT_TRUE(notices().empty());
      continue;
    }
    EXPECT_EQ(word(r.offset), r.value) << r.set;
    const Group g = group_of_notice();
    EXPECT_EQ(g.id, r.group) << r.set;
    // The group id picks the section that must have been sent: 105 is 104 bytes at 13576, 107 is
    // 32 bytes at 13680, and the other groups in the table carry the 236 image bytes at 36.
    const size_t off = r.group == 105 ? 13576 : r.group == 107 ? 13680 : 36;
    const size_t len = r.group == 105 ? 104 : r.group == 107 ? 32 : 236;
    EXPECT_EQ(g.data, bytes_at(g_shmset, off, len)) << "the whole section: " << r.set;
  }
  EXPECT_EQ(get("DAY_NIGHT_LG"), "res=200&dnn_mode=" + std::to_string(g_currset.daynight.dnn_mode) +
                                     "&dnn_level=2&dnn_dwell=15&day_night_use=1&ae_agc_mode=3&event_out_day_night=" +
                                     std::to_string(g_currset.daynight.forced_flag != 0) +
                                     "&rtsp_port=554&http_port=80");
  EXPECT_EQ(get("PRIVACY_MASK_LG"),
            "res=200&privacy_mode=" + std::to_string(g_currset.image.privacy_mode) +
                "&privacy_rcp=" + std::to_string(g_currset.image.privacy_rcp) +
                "&privacy_colorr=10&privacy_colorg=" + std::to_string(g_currset.image.privacy_colorg) +
                "&privacy_colorb=" + std::to_string(g_currset.image.privacy_colorb) +
                "&transparency=16&rtsp_port=554&http_port=80");
  EXPECT_EQ(serve("SET:PRIVACY_MASK_LG:transparency=17").page_id, -1);
  EXPECT_EQ(get("PRIVACY_MASK_LG").substr(0, 7), "res=400");
  EXPECT_EQ(get("PRIVACY_MASK_LG").substr(0, 7), "res=200");
}

// ---- Orvel -------------------------------------------------------------------------------------

void orvel_base(uint32_t w, uint32_t h, int flip, int mirror) {
  // Must come first, since it resets the shared image that the lines below fill.
  fresh(2);
  StreamRecord& s = g_shmset->stream[0];
  s.width = w;
  s.height = h;
  g_shmset->image.flip = flip;
  g_shmset->image.mirror = mirror;
  AeAwbSetting& a = g_shmset->aeawb;
  // The offsets are relative to the exposure section, so 20 here is the word the tests read at
  // 13576 + 20. These values are chosen so that a single changed key can trip, or just pass, one
  // of the checks at the end of a SET.
  campage_Put32(&a, 20, 1);  // AE code 1 (key 0)
  campage_Put32(&a, 64, 1);  // DSS on
  campage_Put32(&a, 68, 2);
  campage_Put32(&a, 76, 0);
  campage_Put32(&a, 88, 0);
  g_shmset->daynight.dnn_mode = 1;
  g_shmset->daynight.dnn_manual_mode = 1;
  // The GET answers from this copy; without it the lists would be built for the default picture
  // size.
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
}

// Cuts the slow-shutter part out of an answer, from its count up to the gain key. Both keys must
// be present, as substr throws when the first one is not found.
std::string dss_part(const std::string& answer) {
  const size_t a = answer.find("&ae_dss_limit_cnt"), b = answer.find("&ae_gain=");
  return answer.substr(a, b - a);
}

TEST(CamOrvel, DssListsAndAeMode) {
  // With 960 lines and flip on, the list starts at 1/15 with index 1, so the entry with index 0 is
  // missing and the count is 3. The indexes keep their meaning; they are not renumbered.
  orvel_base(1280, 960, 1, 0);
  campage_Put32(&g_currset.aeawb, 68, 0);  // a stored limit 0 (as another daemon could leave it)
  EXPECT_EQ(dss_part(get("AE_AWB_Orvel")),
            "&ae_dss_limit_cnt=3&arr_ae_dss_limit_list[0]=1/15|1&arr_ae_dss_limit_list[1]=1/8|2"
            "&arr_ae_dss_limit_list[2]=1/4|3&ae_dss_limit=1");
  // Without flip the 1/20 entry is back, giving four, and the limit 2 set by the base is answered
  // as it is.
  orvel_base(1280, 960, 0, 0);
  EXPECT_EQ(dss_part(get("AE_AWB_Orvel")),
            "&ae_dss_limit_cnt=4&arr_ae_dss_limit_list[0]=1/20|0&arr_ae_dss_limit_list[1]=1/15|1"
            "&arr_ae_dss_limit_list[2]=1/8|2&arr_ae_dss_limit_list[3]=1/4|3&ae_dss_limit=2");
  // The first entry depends on size and orientation: 1920 by 1080 starts at 1/30, and with mirror
  // on at 1/22.5.
  orvel_base(1920, 1080, 0, 0);
  EXPECT_EQ(dss_part(get("AE_AWB_Orvel")).substr(0, 51), "&ae_dss_limit_cnt=4&arr_ae_dss_limit_list[0]=1/30|0");
  orvel_base(1920, 1080, 0, 1);
  EXPECT_EQ(dss_part(get("AE_AWB_Orvel")).substr(0, 53), "&ae_dss_limit_cnt=4&arr_ae_dss_limit_list[0]=1/22.5|0");
  // ae_mode: 1, 2, 3 refused; 5 stored as code 4 and answered as 5.
  orvel_base(1920, 1080, 0, 0);
  for (const char* bad : {"1", "2", "3", "7", "-1"}) {
    EXPECT_EQ(serve(std::string("SET:AE_AWB_Orvel:ae_mode=") + bad).page_id, -1) << bad;
    get("AE_AWB_Orvel");
  }
  EXPECT_EQ(serve("SET:AE_AWB_Orvel:ae_mode=5").page_id, 22);
  // The key and the stored code differ: 5 is kept as 4 and turned back to 5 for the answer, just
  // as the base's code 1 stands for key 0.
  EXPECT_EQ(word(13576 + 20), 4);
  EXPECT_NE(get("AE_AWB_Orvel").find("&ae_mode=5&"), std::string::npos);
  // ae_blc_mode: 1 -> word 76, 2 -> word 88, answered back as given.
  EXPECT_EQ(serve("SET:AE_AWB_Orvel:ae_mode=0&ae_blc_mode=2").page_id, 22);
  EXPECT_EQ(word(13576 + 76), 0);
  EXPECT_EQ(word(13576 + 88), 1);
  EXPECT_NE(get("AE_AWB_Orvel").find("&ae_blc_mode=2&"), std::string::npos);
  EXPECT_EQ(serve("SET:AE_AWB_Orvel:ae_blc_mode=1").page_id, 22);
  EXPECT_EQ(word(13576 + 76), 1);
  EXPECT_EQ(word(13576 + 88), 0);
  EXPECT_NE(get("AE_AWB_Orvel").find("&ae_blc_mode=1&"), std::string::npos);
}

TEST(CamOrvel, EndChecks) {
  struct Row {
    uint32_t w, h;
    int flip;
    const char* form;
    const char* set;
    bool refused;
  } rows[] = {
      {1280, 960, 1, "BOX", "ae_dss_limit=0", true},  // 1: 960 lines, flip, limit 0
      {1280, 960, 0, "BOX", "ae_dss_limit=0", false},
      {1920, 1080, 0, "BOX", "ae_mode=4&ae_dnn_mode=0", true},  // 2: AE not 1 and day/night 0
      {1920, 1080, 0, "BOX", "ae_mode=4&ae_dnn_mode=1", false},
      {1920, 1080, 0, "BOX", "ae_mode=4&ae_blc_mode=1", true},  // 3: AE not 1 and BLC on
      {1920, 1080, 0, "BOX", "ae_mode=0&ae_blc_mode=1", false},
      {1920, 1080, 0, "BOX", "ae_dss_mode=0&ae_dnn_mode=0&ae_dnn_level=0", true},  // 4: not AIO
      {1920, 1080, 0, "AIO", "ae_dss_mode=0&ae_dnn_mode=0&ae_dnn_level=0", false},
  };
  for (const Row& r : rows) {
    // Each row starts from the same base: AE code 1, slow shutter on with limit 2, day/night mode
    // 1. The checks judge the settings as they would be after the request, so a row names only the
    // keys that make the forbidden combination.
    orvel_base(r.w, r.h, r.flip, 0);
    // This has to follow orvel_base, which resets the form to BOX.
    model(2, r.form);
    const std::string before = image();
    const CgiCall c = serve(std::string("SET:AE_AWB_Orvel:") + r.set);
    EXPECT_EQ(c.page_id == -1, r.refused) << r.set << " on " << r.form;
    if (r.refused) {
      EXPECT_EQ(image(), before);
      EXPECT_EQ(get("AE_AWB_Orvel").substr(0, 7), "res=400");
    }
    // Runs for every row: after a refusal the GET above used up the 400, and after an accepted SET
    // no error was pending.
    EXPECT_EQ(get("AE_AWB_Orvel").substr(0, 7), "res=200");
  }
}

TEST(CamOrvel, DayNightLandsWithOnlyGroup105AndImageOrvel) {
  orvel_base(1920, 1080, 0, 0);
  const CgiCall c = serve("SET:AE_AWB_Orvel:ae_dnn_mode=2&ae_dnn_delaytime=20&ae_dnn_irmode=3&ae_dnn_level=2");
  EXPECT_EQ(c.page_id, 22);
  // The day/night values of this page go to the separate section at 13680: mode 2, level 2, delay
  // 20 and infrared mode 3, in that order.
  EXPECT_EQ(bytes_at(g_shmset, 13680, 16), le32(2) + le32(2) + le32(20) + le32(3));
  const std::vector<Notice> n = notices();
  // Although the day/night section changed, a single notice goes out, 542, and it leads to group
  // 105 and not to 107.
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].id, 542u);
  EXPECT_EQ(webMesg_GroupOfNotice(n[0].id), 105u);
  // The delay's lower end: 4 is refused and 5 is taken.
  EXPECT_EQ(serve("SET:AE_AWB_Orvel:ae_dnn_delaytime=4").page_id, -1);
  get("AE_AWB_Orvel");
  EXPECT_EQ(serve("SET:AE_AWB_Orvel:ae_dnn_delaytime=5").page_id, 22);
  // Image_Orvel.
  web_env().drain();
  EXPECT_EQ(serve("SET:Image_Orvel:sharpness=33").page_id, -1);
  EXPECT_EQ(serve("SET:Image_Orvel:sharpness=32&preset_freeze=7&fnr_level=15&d_zoom=3").page_id, 12);
  EXPECT_EQ(word(36 + 16), 32);
  EXPECT_EQ(word(36 + 188), 1);
  EXPECT_EQ(word(36 + 220), 15);
  EXPECT_EQ(group_of_notice().id, 23u);
  g_currset.stream[0].width = 1280;
  g_currset.stream[0].height = 960;
  EXPECT_EQ(get("Image_Orvel"),
            "res=200&rtsp_port=554&http_port=80&https_port=443&sharpness=32&flip=0&mirror=0"
            "&focus_mode=" +
                std::to_string(g_currset.image.af_mode) + "&focus_limit=" + std::to_string(g_currset.image.af_limit) +
                "&fnr_mode=" + std::to_string(g_currset.image.fnr_mode) +
                "&fnr_level=15&d_zoom_enable=1&d_zoom=3&http_port=80&rtsp_port=554")
      << "the accepted SET after the refused one starts again at 200";
}

// ---- PTZ and RS485 ---------------------------------------------------------------------------

TEST(CamPtz, Rs485RefusalsAndPtzCount) {
  fresh(1);
  // Gives the rate a known value in both copies, so that sending 9600 again counts as no change.
  g_shmset->ptzserial.rs485_rate = 9600;
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  std::string before = image();
  EXPECT_EQ(serve("SET:RS485:rs485_rate=9600").page_id, -1) << "no change: refused silently";
  EXPECT_EQ(image(), before);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(get("RS485").substr(0, 8), "res=200&");
  // Capture begins right before the refused rate and ends right after it, so the log text checked
  // below belongs to this request alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(serve("SET:RS485:rs485_rate=1200").page_id, -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WEB@ webCGIptzRS485("), std::string::npos) << log;
  EXPECT_NE(log.find("\033[31;01m? invalid baudrate(1200) \n\033[0m"), std::string::npos) << log;
  EXPECT_EQ(get("RS485").substr(0, 8), "res=400&");
  // One value just outside each list, plus a rate of 2^32, which would wrap to 0 in 32 bits if it
  // were not refused by size.
  for (const char* bad : {"rs485_data=9", "rs485_stop=3", "rs485_parity=3", "rs485_rate=4294967296"})
    EXPECT_EQ(serve(std::string("SET:RS485:") + bad).page_id, -1) << bad;
  EXPECT_EQ(serve("SET:PTZ:ptz1_protocol=3").page_id, -1);
  // count 5 and device 2 over a stored device 1.
  fresh(1);
  g_shmset->ptzserial.ptz1_device = 1;
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  // A count of 5 is not refused, but the GET below answers 1. The result has only bit 16 set for
  // the whole request.
  const CgiCall c = serve("SET:PTZ:ptz_count=5&ptz1_device=2");
  EXPECT_EQ(c.page_id, 73);
  EXPECT_EQ(c.result, 1 << 16);
  EXPECT_EQ(bytes_at(g_shmset, 13792, 1), std::string(1, '\x01'));
  EXPECT_EQ(bytes_at(g_shmset, 13796, 4), le32(2));
  const Group g = group_of_notice();
  EXPECT_EQ(g.id, 44u);
  // The group carries 32 bytes from offset 13788, the start of the serial section.
  EXPECT_EQ(g.data, bytes_at(g_shmset, 13788, 32));
  EXPECT_EQ(get("PTZ"), "res=200&ptz_count=1&ptz1_enable=" + std::to_string(g_currset.ptzserial.ptz1_enable) +
                            "&ptz1_protocol=" + std::to_string(g_currset.ptzserial.ptz1_protocol) + "&ptz1_device=2");
  // A PTZ GET with count 0 writes nothing at all.
  g_currset.ptzserial.ptz_count = 0;
  EXPECT_EQ(get("PTZ"), "");
  // rs485_use: any value stores "ptz" in bytes 12-15 and is no change by itself.
  fresh(1);
  // KEEP fills the bytes behind the four that may be written, so an overlong write would show. The
  // lengths are given because the text contains a zero byte.
  std::memcpy(g_shmset->ptzserial.rs485_use, "xyz\0KEEP", 8);
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  EXPECT_EQ(serve("SET:RS485:rs485_use=anything").page_id, -1);
  EXPECT_EQ(serve("SET:RS485:rs485_use=anything&rs485_rate=2400").page_id, 73);
  EXPECT_EQ(bytes_at(g_shmset, 13800, 8), std::string("ptz\0KEEP", 8));
  EXPECT_EQ(get("RS485").substr(0, 30), "res=200&rs485_use=ptz&rs485_ra");
}

// ---- AudioAlert's key setters ----------------------------------------------------------------

TEST(CamAudioAlertSetters, EnableAndName) {
  fresh(1);
  for (const char* bad : {"-1", "-2", "4294967296"}) {
    const std::string before = image();
    EXPECT_EQ(serve(std::string("SET:AudioAlert:method=save&audio_alert_enable=") + bad).page_id, -1) << bad;
    EXPECT_EQ(image(), before);
  }
  // Any accepted number other than 0 is stored as 1, so 5 becomes 1. The 4294967296 refused above
  // would have wrapped to 0 and looked like a request to switch off.
  for (const auto& [v, stored] : {std::pair{"0", 0u}, std::pair{"5", 1u}}) {
    EXPECT_EQ(serve(std::string("SET:AudioAlert:method=save&audio_alert_enable=") + v).page_id, 50) << v;
    EXPECT_EQ(g_shmset->eventaction.audio_alert_enable, stored);
  }
  // The literal is split because the b would otherwise be taken as a hex digit of the escape.
  EXPECT_EQ(serve("SET:AudioAlert:method=save&audio_alert_file=a\x01"
                  "b")
                .page_id,
            -1)
      << "a control byte";
}

// ---- random mutations ------------------------------------------------------------------------

TEST(CamPageFuzz, MutatedSetsOverTheCameraPages) {
  // Names for each page the bytes that a refused SET must leave alone. AE_AWB_Orvel has 136,
  // because its keys also reach the 32 day/night bytes that follow its 104.
  struct Page {
    const char* name;
    size_t offset, size;  // the section(s) a refused SET must leave alone
  } pages[] = {
      {"Image", 36, 236},           {"AE_AWB", 13576, 104},       {"DAY_NIGHT", 13680, 32},
      {"AE_AWB_LG", 13576, 104},    {"DAY_NIGHT_LG", 13680, 32},  {"BLC_WDR_LG", 36, 236},
      {"SPECIAL_IMG_LG", 36, 236},  {"PRIVACY_MASK_LG", 36, 236}, {"Image_Orvel", 36, 236},
      {"AE_AWB_Orvel", 13576, 136}, {"PTZ", 13788, 64},           {"RS485", 13788, 64},
  };
  const char kAlphabet[] = "=&0123456789-+ x\x01\x7f\xff_abcdelmnoprstuw";
  // The fixed seed makes every run produce the same requests, so a failure can be repeated.
  std::mt19937 rng(27);
  for (int round = 0; round < 3000; ++round) {
    const Page& p = pages[rng() % (sizeof(pages) / sizeof(pages[0]))];
    // The model changes each round without a reset of the settings, so a page may meet values that
    // were stored under another sensor type.
    model(1 + static_cast<int>(rng() % 3), rng() % 2 ? "AIO" : "BOX");
    const CgiParamTable* t = cgi_FindParamTable(p.name);
    ASSERT_NE(t, nullptr) << p.name;
    std::string body;
    const int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      if (i) body += '&';
      // Keys come from the page's own table, so unmutated requests get past name matching and test
      // the value checks. The values run from -20 to 279, across both ends of many ranges.
      body += t->rows[rng() % static_cast<unsigned>(t->count)].key;
      body += '=';
      body += std::to_string(static_cast<int>(rng() % 300) - 20);
    }
    // Up to three random changes are made; an empty body is left as it is, so requests without any
    // key are tried too.
    for (int k = static_cast<int>(rng() % 4); k > 0 && !body.empty(); --k) {
      const size_t at = rng() % (body.size() + 1);
      switch (rng() % 3) {
        case 0:
          // The position may be one past the end, which is fine for an insertion but not for
          // replacing a byte. The alphabet's terminating zero is left out of the draw.
          if (at < body.size()) body[at] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
          break;
        case 1: body.insert(at, std::string(1 + rng() % 12, kAlphabet[rng() % (sizeof(kAlphabet) - 1)])); break;
        default: body.insert(at, "4294967301"); break;
      }
    }
    const std::string before = bytes_at(g_shmset, p.offset, p.size);
    const CgiCall c = serve(std::string("SET:") + p.name + ":" + body);
    // The rule under test: a page id of -1 means the section did not change. A SET that was
    // accepted may store anything, so it is not compared.
    if (c.page_id == -1) {
      EXPECT_EQ(bytes_at(g_shmset, p.offset, p.size), before) << p.name << ":" << body;
    }
    web_env().drain();
    // In about a quarter of the rounds the count is set to 1, so the PTZ page is met both with an
    // answer and, while the count is 0, without one.
    if (rng() % 4 == 0) g_currset.ptzserial.ptz_count = 1;
    const std::string answer = get(p.name);
    EXPECT_LE(answer.size(), static_cast<size_t>(CGI_REPLY_MAX));
    // Only the PTZ page may answer with nothing; every other answer must begin with its result
    // code, however damaged the request was.
    if (!answer.empty() || std::string(p.name) != "PTZ") {
      EXPECT_EQ(answer.rfind("res=", 0), 0u) << p.name << ":" << body;
    }
  }
  web_env().drain();
}

}  // namespace
