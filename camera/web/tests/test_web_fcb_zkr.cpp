// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The FCB (type 4) and ZKR (type 5) block pages in process: Image_FCB,
// AE_AWB_FCB, Image_ZKR, AE_AWB_ZKR, DAY_NIGHT_ZKR, the two privacy-mask
// pages and MASKING_DOME_FCB against a scripted box-237 responder. Every SET
// goes through the CGI engine; the shared image is compared whole (only the
// named bytes may change) and the group web main makes of the notice is
// checked with its parameter and data.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "pages/campage.h"
#include "pelmet.h"
#include "web_test_env.h"

namespace {

// Offsets in this file are absolute positions in GlobalSetting, so a field that moves in the
// structure breaks these checks even if the page still works.
std::string bytes_at(const void* base, size_t offset, size_t n) {
  return std::string(static_cast<const char*>(base) + offset, n);
}
std::string image() { return bytes_at(g_shmset, 0, sizeof(GlobalSetting)); }
// Copies the value in the host's own byte order, which is also how the setting image keeps it, so
// the result can be compared with or written into the image directly.
std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

// Starts from the engine's default for the result on each call, so requests do not pass a value on
// to one another here. The notice is sent unless page_id is -1, as after a refused SET, or 1.
CgiCall serve(const std::string& text) {
  CgiCall c = cgi_call(text);
  if (c.page_id != -1 && c.page_id != 1) webCGI_AfterChange(web_env().priv_queue, c.page_id, c.result);
  return c;
}
std::string get(const std::string& page) { return serve("GET:" + page).reply; }

// What web main put on the system queue, copied out so that it outlives the message. The param
// stays 0 for a group of kind 0.
struct Group {
  uint32_t id = 0, kind = 0, param = 0;
  std::string data;
};
// The group web main makes of the pending notice (id 0: no notice).
Group group_of_notice() {
  // Plays web main for one notice: it takes the notice from web's private queue, has
  // webMesg_HandleNotice turn it into a group, and reads that group back from the system queue.
  // One call handles one notice, so callers drain the queues first; an older notice would
  // otherwise be checked in place of the new one.
  Msg n;
  Group g;
  if (!take(web_env().priv_queue, MODULE_WEB, &n)) return g;
  webMesg_HandleNotice(web_env().sys_queue, n.h, *n.p);
  Msg m;
  if (take(web_env().sys_queue, MODULE_SYSTEM, &m)) {
    g.id = m.h.id;
    g.kind = m.h.kind;
    g.param = m.h.kind ? m.p->param : 0;
    g.data = m.data();
  }
  return g;
}

void model(int sensor_type, int sub_model, const char* form) {
  // The call must come before the assignments. Since the model is loaded once, a first load after
  // them would overwrite what the test chose.
  campage_SensorType();  // loaded once; the test then sets its own
  g_campageModel.sensor_type = static_cast<uint32_t>(sensor_type);
  g_campageModel.sensor_model_number = static_cast<uint32_t>(sub_model);
  std::snprintf(g_campageModel.form_factor, sizeof(g_campageModel.form_factor), "%s", form);
}

// A fresh camera of the module's factory setting; every page's code back to 200.
void fresh(int sensor_type, int sub_model = 4, const char* form = "BOX") {
  // The order matters: the generic default first, then the module's own values over it, then the
  // copy into g_currset, so that both images agree. The GETs use up a refusal that an earlier test
  // may have left pending on a page, and the drain removes leftover messages.
  gs_default_image(g_shmset);
  gs_default_module(g_shmset, sensor_type);
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  model(sensor_type, sub_model, form);
  for (const char* p : {"Image_FCB", "AE_AWB_FCB", "Image_ZKR", "AE_AWB_ZKR", "DAY_NIGHT_ZKR", "PRIVACY_MASK_FCB",
                        "PRIVACY_MASK_ZKR", "MASKING_DOME_FCB"})
    get(p);
  web_env().drain();
}
// Stores bytes in the shared image as another process would.
void poke(size_t offset, const std::string& bytes) {
  std::memcpy(reinterpret_cast<uint8_t*>(g_shmset) + offset, bytes.data(), bytes.size());
  // Both images are updated, since a page that worked from an old g_currset would miss the poked
  // value.
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
}

// The port part that the section pages put after res. rtsp_port stands in it twice; the answers
// are compared whole, so both places count.
constexpr const char* kPorts = "&rtsp_port=554&http_port=80&https_port=443&rtsp_port=554";

// ---- section pages: one row = SET, result, the only bytes that change, a part of the GET --------
struct Patch {
  // Bytes expected at an absolute offset after the SET. The width is part of the check: an le16
  // patch says that the other half of the word must not change.
  size_t at;
  std::string bytes;
};
struct Row {
  const char* set;          // after "SET:"
  int res;                  // the next GET's res (200: accepted)
  std::vector<Patch> patch; // the bytes that change (absolute offsets)
  const char* answer_part;  // a text the next GET holds (or null)
  uint32_t group = 0;       // the group of an accepted SET
};

// Runs the rows in order on one image, so a row starts from what the rows before it stored. The
// expected image is the old one with the patches laid over it, which means that an empty patch
// list proves that nothing was stored, for a refusal as well as for an accepted SET with no
// effect.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    web_env().drain();
    std::string want = image();
    for (const Patch& p : r.patch) want.replace(p.at, p.bytes.size(), p.bytes);
    const std::string text = r.set;
    const std::string page = text.substr(0, text.find(':'));
    const CgiCall c = serve("SET:" + text);
    EXPECT_EQ(c.reply, "") << "a SET writes no reply";
    EXPECT_EQ(image(), want) << "exactly the named bytes change";
    if (r.res == 200) {
      EXPECT_GT(c.page_id, 1);
      const Group g = group_of_notice();
      EXPECT_EQ(g.id, r.group);
      // The three section sizes: 236 bytes for group 23, 104 for group 105, and 32 for the
      // remaining one, 107. A change of one field still sends its section whole.
      EXPECT_EQ(g.data.size(), r.group == 23 ? 236u : r.group == 105 ? 104u : 32u) << "the whole section";
    } else {
      EXPECT_EQ(c.page_id, -1);
      Msg m;
      EXPECT_FALSE(take(web_env().priv_queue, MODULE_WEB, &m)) << "no notice after a refusal";
    }
    const std::string answer = get(page);
    EXPECT_EQ(answer.substr(0, 8), "res=" + std::to_string(r.res) + "&") << answer;
    if (r.answer_part) {
      EXPECT_NE(answer.find(r.answer_part), std::string::npos) << answer;
    }
    // The second GET must be back at 200. This also leaves the page at rest for the next row,
    // whose own res would otherwise be mixed with this one.
    EXPECT_EQ(get(page).substr(0, 8), "res=200&") << "reported once";
  }
}

// Absolute offsets.
constexpr size_t kIm = 36, kAe = 13576, kDn = 13680;

// ---- Image_FCB and AE_AWB_FCB ------------------------------------------------------------

TEST(CamFcb, AnswersOverSubModelAndFormFactor) {
  // Which keys are answered depends on the sub-model, and for sub-model 3 on the form factor too.
  // Its image answer lacks pic_effect, af_enable and af_smart_focus in both forms, while its AE
  // answer has the gain limit and the threshold on BOX but the IR mode on AIO. Sub-model 4 answers
  // the same on both.
  const std::string image4 = std::string("res=200") + kPorts +
                             "&brightness=10&sharpness=10&color_gain=0&high_resolution=0&high_sensitivity=0"
                             "&custom_gamma=7&chroma=0&pic_effect=0&flip=0&mirror=0&nr_level=0&af_enable=0&af_mode=0"
                             "&af_active=0&af_interval=0&af_sensitivity=0&af_speed=0&af_limit=0&af_smart_focus=0"
                             "&d_zoom=0&zoom_speed=0";
  const std::string image3 = std::string("res=200") + kPorts +
                             "&brightness=10&sharpness=10&color_gain=0&high_resolution=0&high_sensitivity=0"
                             "&custom_gamma=7&chroma=0&flip=0&mirror=0&nr_level=0&af_mode=0"
                             "&af_active=0&af_interval=0&af_sensitivity=0&af_speed=0&af_limit=0"
                             "&d_zoom=0&zoom_speed=0";
  const std::string head = std::string("res=200") + kPorts +
                           "&ae_tv_mode=ntsc&ae_event_out_day_night=0&ae_mode=0&ae_spot=0&ae_spot_x=0&ae_spot_y=0"
                           "&ae_slow_ae_response=6";
  const std::string mid = "&ae_shutter_speed=0&ae_exposure=0&ae_gain=5&ae_bright=0&ae_slow_shutter=0&ae_dnn_mode=0";
  const std::string tail = "&ae_blc_mode=0&wb_mode=0&wb_rgain=128&wb_bgain=128";
  struct Case {
    int sub;
    const char* form;
    std::string image, ae;
  } cases[] = {
      {3, "BOX", image3, head + "&ae_gain_limit=0" + mid + "&ae_dnn_threshold=0" + tail},
      {3, "AIO", image3, head + mid + "&ae_dnn_irmode=0" + tail},
      {4, "BOX", image4, head + "&ae_gain_limit=0" + mid + "&ae_dnn_threshold=0&ae_dnn_irmode=0" + tail},
      {4, "AIO", image4, head + "&ae_gain_limit=0" + mid + "&ae_dnn_threshold=0&ae_dnn_irmode=0" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sub) + " " + c.form);
    fresh(4, c.sub, c.form);
    EXPECT_EQ(get("Image_FCB"), c.image);
    EXPECT_EQ(get("AE_AWB_FCB"), c.ae);
  }
  // PAL, the day/night event output, and a code that is no AE mode (answered 0).
  fresh(4, 4);
  poke(272 + 28, le32(1));
  // This word is at 13700 and is poked with 2, not 1; the answer still says 1, so a non-zero value
  // counts as on.
  poke(kDn + 20, le32(2));
  poke(kAe + 20, le32(3));
  const std::string ae = get("AE_AWB_FCB");
  EXPECT_NE(ae.find("&ae_tv_mode=pal&ae_event_out_day_night=1&ae_mode=0&"), std::string::npos) << ae;
}

TEST(CamFcb, ImageRows) {
  fresh(4, 4);
  poke(kIm + 90, le16(3));  // pic_effect 3 in the high half of color_gain's word
  // A SET is checked as a whole: the first row has a valid sharpness next to brightness 15, one
  // above the limit, and neither is stored. Flags are folded to 1 (flip=9, d_zoom=7). The AF
  // interval is kept one higher than given, 254 as 255. The wakeup function goes by what is stored
  // before the SET, so the row that turns it on still drops its own af_mode=2, and the next row
  // stores it.
  run_rows({
      {"Image_FCB:sharpness=3&brightness=15", 400, {}, "&brightness=10&sharpness=10&"},
      {"Image_FCB:pic_effect=4", 400, {}, "&pic_effect=3&"},
      {"Image_FCB:brightness=14&sharpness=15", 200, {{kIm, le32(14)}, {kIm + 16, le32(15)}}, "&brightness=14&", 23},
      {"Image_FCB:brightness=-1", 400, {}, nullptr},
      {"Image_FCB:color_gain=9", 200, {{kIm + 88, le16(9)}}, "&color_gain=9&", 23},
      {"Image_FCB:chroma=2", 200, {{kIm + 6, le16(2)}}, "&custom_gamma=7&chroma=2&", 23},
      {"Image_FCB:high_sensitivity=5&flip=9", 200, {{kIm + 46, le16(1)}, {kIm + 36, le32(1)}}, "&high_sensitivity=1&",
       23},
      {"Image_FCB:wakeup_af_function=1", 200, {}, "&af_enable=0&", 23},
      {"Image_FCB:wakeup_af_function=wakeup-autofocus", 200, {}, "&af_enable=0&", 23},
      // AF keys while the stored wakeup function is off: accepted and ignored.
      {"Image_FCB:af_mode=2&af_active=9&af_interval=9&af_sensitivity=1", 200, {}, "&af_mode=0&af_active=0&", 23},
      {"Image_FCB:wakeup_af_function=wakeup-autofocos&af_mode=2", 200, {{kIm + 156, le32(1)}}, "&af_enable=1&af_mode=0&",
       23},
      {"Image_FCB:af_mode=2", 200, {{kIm + 160, le32(2)}}, "&af_mode=2&", 23},
      {"Image_FCB:af_active=0&af_interval=254", 200, {{kIm + 168, le16(255)}}, "&af_active=0&af_interval=254&", 23},
      {"Image_FCB:af_active=255", 400, {}, nullptr},
      {"Image_FCB:af_limit=3", 200, {{kIm + 164, le32(3)}}, "&af_limit=3&", 23},
      {"Image_FCB:af_limit=4", 400, {}, nullptr},
      {"Image_FCB:d_zoom=7&zoom_speed=8", 200, {{kIm + 148, le32(1)}, {kIm + 152, le32(8)}}, "&d_zoom=1&zoom_speed=8",
       23},
      {"Image_FCB:zoom_speed=9", 400, {}, nullptr},
      {"Image_FCB:wakeup_af_function=wakeup-autofocosx", 200, {{kIm + 156, le32(0)}}, "&af_enable=0&", 23},
      {"Image_FCB:brightnessx=3&bright=3", 200, {}, nullptr, 23},
  });
  // The other half of color_gain's word, bytes 126-127 of 238, kept its 3.
  EXPECT_EQ(bytes_at(g_shmset, 126, 2), le16(3));
  // Sub-model 3: af_limit 0..13 and the AF keys always count.
  fresh(4, 3);
  // The AF limit depends on the sub-model: 13 is accepted here, while sub-model 4 stopped at 3.
  // af_mode is stored with no wakeup function set before it.
  run_rows({
      {"Image_FCB:af_limit=13&af_mode=1", 200, {{kIm + 164, le32(13)}, {kIm + 160, le32(1)}}, "&af_limit=13&", 23},
      {"Image_FCB:af_limit=14", 400, {}, nullptr},
  });
  // Another sub-model: af_limit is 500.
  fresh(4, 5);
  // A sub-model with no AF range of its own answers 500 and not 400, and the valid brightness in
  // the same SET is not stored either.
  run_rows({{"Image_FCB:brightness=2&af_limit=1", 500, {}, nullptr}});
}

TEST(CamFcb, ImageRowWithNoKnownKeyStillNotifies) {
  // No key matched: the handler returns 0, the frame still sends notice 510.
  fresh(4, 4);
  // The accepted page is told by page_id 13 and not by the result, which is 0 here although the
  // group still goes out.
  const CgiCall c = serve("SET:Image_FCB:nothing=1");
  EXPECT_EQ(c.page_id, 13);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(group_of_notice().id, 23u);
}

TEST(CamFcb, AeAwbRows) {
  fresh(4, 3);
  // Several keys are stored in another form than given, and the answer turns them back. The gain
  // limit is 4 higher (0 as 4, 11 as 15), the slow AE response 1 higher (47 as 48), and brightness
  // 27 is kept as 31 while 0 stays 0. The IR mode and threshold land in the day/night section
  // although the page is AE. Leaving Auto needs both keys at once: ae_dnn_mode=0 alone is refused
  // while ae_mode is still 4.
  run_rows({
      {"AE_AWB_FCB:ae_shutter_speed=21", 200, {{kAe + 40, le32(21)}}, "&ae_shutter_speed=21&", 105},
      {"AE_AWB_FCB:ae_bright=27", 200, {{kAe + 52, le32(31)}}, "&ae_bright=27&", 105},
      {"AE_AWB_FCB:ae_bright=28", 400, {}, "&ae_bright=27&"},
      {"AE_AWB_FCB:ae_bright=0", 200, {{kAe + 52, le32(0)}}, "&ae_bright=0&", 105},
      {"AE_AWB_FCB:ae_gain_limit=11", 200, {{kAe + 36, le32(15)}}, "&ae_gain_limit=11&", 105},
      {"AE_AWB_FCB:ae_gain_limit=0", 200, {{kAe + 36, le32(4)}}, "&ae_gain_limit=0&", 105},
      {"AE_AWB_FCB:ae_gain_limit=12", 400, {}, nullptr},
      {"AE_AWB_FCB:ae_exposure=13&ae_slow_ae_response=47", 200, {{kAe + 48, le32(13)}, {kAe + 28, le32(48)}},
       "&ae_slow_ae_response=47&", 105},
      {"AE_AWB_FCB:ae_exposure=14", 400, {}, nullptr},
      {"AE_AWB_FCB:ae_spot_x=3&ae_spot_y=5&ae_spot=2", 200,
       {{kAe + 102, le16(3)}, {kAe + 100, le16(5)}, {kAe + 96, le32(1)}}, "&ae_spot=1&ae_spot_x=3&ae_spot_y=5&", 105},
      {"AE_AWB_FCB:ae_dnn_irmode=3", 200, {{kDn + 12, le32(3)}}, nullptr, 105},
      {"AE_AWB_FCB:ae_dnn_irmode=4", 400, {}, nullptr},
      {"AE_AWB_FCB:wb_rgain=256", 400, {}, nullptr},
      {"AE_AWB_FCB:wb_mode=7&wb_rgain=255&wb_bgain=0&ae_blc_mode=5", 200,
       {{kAe, le32(7)}, {kAe + 8, le32(255)}, {kAe + 16, le32(0)}, {kAe + 92, le32(5)}},
       "&ae_blc_mode=5&wb_mode=7&wb_rgain=255&wb_bgain=0", 105},
      // Day/night Auto needs AE key 0 (code 1), given now or stored.
      {"AE_AWB_FCB:ae_mode=1", 400, {}, "&ae_mode=0&"},
      {"AE_AWB_FCB:ae_dnn_mode=1&ae_mode=4", 200, {{kDn, le32(1)}, {kAe + 20, le32(7)}}, "&ae_mode=4&", 105},
      {"AE_AWB_FCB:ae_dnn_mode=0", 400, {}, nullptr},
      {"AE_AWB_FCB:ae_dnn_mode=0&ae_mode=0", 200, {{kDn, le32(0)}, {kAe + 20, le32(1)}}, "&ae_mode=0&", 105},
      {"AE_AWB_FCB:ae_mode=5", 400, {}, nullptr},
      {"AE_AWB_FCB:ae_dnn_threshold=28", 200, {{kDn + 16, le32(28)}}, "&ae_dnn_threshold=28&", 105},
      {"AE_AWB_FCB:ae_dnn_threshold=29", 400, {}, nullptr},
  });
  // Each AE key and its code.
  const int32_t codes[5] = {1, 2, 6, 4, 7};
  // Takes day/night out of Auto first. In Auto, keys 1 to 4 would be refused and the loop would
  // fail at its second step.
  poke(kDn, le32(1));
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(serve("SET:AE_AWB_FCB:ae_mode=" + std::to_string(k)).page_id, 23);
    EXPECT_EQ(bytes_at(g_shmset, kAe + 20, 4), le32(codes[k]));
    EXPECT_NE(get("AE_AWB_FCB").find("&ae_mode=" + std::to_string(k) + "&"), std::string::npos);
  }
  // The message names the code of the refused combination.
  poke(kAe + 20, le32(1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(serve("SET:AE_AWB_FCB:ae_dnn_mode=0&ae_mode=1").page_id, -1);
  const std::string log = testing::internal::GetCapturedStderr();
  // The [2] in the message is the code that ae_mode=1 maps to, not the key 1 and not the stored
  // code 1 it was to replace in the poked image.
  EXPECT_NE(log.find("Can not set in day&night Auto mode in [2] exposure mode"), std::string::npos) << log;
  EXPECT_EQ(get("AE_AWB_FCB").substr(0, 8), "res=400&");
  // Sub-model 4: exposure 0..17, bright 0..31 as given, IR mode 0..1.
  fresh(4, 4);
  // On sub-model 4 ae_bright=31 is stored as 31, while on sub-model 3 the key 27 stands for that
  // same stored value. Taking one sub-model's conversion for the other would shift the brightness.
  run_rows({
      {"AE_AWB_FCB:ae_exposure=17&ae_bright=31&ae_dnn_irmode=1", 200,
       {{kAe + 48, le32(17)}, {kAe + 52, le32(31)}, {kDn + 12, le32(1)}}, "&ae_bright=31&", 105},
      {"AE_AWB_FCB:ae_exposure=18", 400, {}, nullptr},
      {"AE_AWB_FCB:ae_dnn_irmode=2", 400, {}, nullptr},
  });
  // Another sub-model: exposure and bright are 500, the IR mode unchecked.
  fresh(4, 2);
  // The valid ae_gain in the second row is not stored, so an unsupported key stops the whole SET
  // here as well.
  run_rows({
      {"AE_AWB_FCB:ae_exposure=1", 500, {}, nullptr},
      {"AE_AWB_FCB:ae_gain=3&ae_bright=1", 500, {}, nullptr},
      {"AE_AWB_FCB:ae_dnn_irmode=99", 200, {{kDn + 12, le32(99)}}, nullptr, 105},
  });
}

TEST(CamFcb, ModuleDefaultAcceptsExposureSets) {
  // The generic default holds AE code 0 with day/night Auto: refused there,
  // accepted on the FCB factory setting (code 1).
  fresh(4, 4);
  EXPECT_EQ(g_shmset->aeawb.ae_mode, 1);
  EXPECT_EQ(serve("SET:AE_AWB_FCB:ae_gain=3").page_id, 23);
  // Puts the generic default back without the module's values, so the same SET that passed a
  // moment ago now meets a stored AE code that does not go with Auto.
  gs_default_image(g_shmset);
  std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
  EXPECT_EQ(serve("SET:AE_AWB_FCB:ae_gain=3").page_id, -1);
  get("AE_AWB_FCB");
}

// ---- ZKR section pages ------------------------------------------------------------------

TEST(CamZkr, Answers) {
  fresh(5);
  EXPECT_EQ(get("Image_ZKR"), std::string("res=200") + kPorts +
                                  "&brightness=10&sharpness=10&color_gain=0&custom_gamma=7&defog=0&hlmask=0"
                                  "&support_smart_mask=0&hlmask_level=0&flip=0&mirror=0&nr_level=0&af_mode=0"
                                  "&af_limit=0&af_speed=0&af_smart_focus=0&d_zoom=0&zoom_speed=0");
  EXPECT_EQ(get("AE_AWB_ZKR"), std::string("res=200") + kPorts +
                                   "&ae_tv_mode=ntsc&ae_mode=0&ae_shutter_speed=0&ae_exposure=0&ae_gain=5"
                                   "&ae_slow_shutter=0&ae_blc_mode=0&ae_wdr_gain=0&ae_wdr_level=0&ae_dwdr=0"
                                   "&wb_mode=0&wb_color_temp=64&wb_rgain=128&wb_bgain=128");
  EXPECT_EQ(get("DAY_NIGHT_ZKR"),
            "res=200&rtsp_port=554&http_port=80&event_out_day_night=0&dnn_mode=0&dnn_level=0&dnn_dwell=4");
  // The AIO form adds dnn_irmode at the end of the day/night answer; the rest of the answer is the
  // same as on BOX.
  fresh(5, 0, "AIO");
  EXPECT_EQ(get("DAY_NIGHT_ZKR"),
            "res=200&rtsp_port=554&http_port=80&event_out_day_night=0&dnn_mode=0&dnn_level=0&dnn_dwell=4&dnn_irmode=0");
  // The slow shutter as another process stored it; BLC and WDR flags both on answer 0.
  poke(kAe + 44, le32(6));
  poke(kAe + 76, le32(1));
  poke(kAe + 88, le32(1));
  const std::string ae = get("AE_AWB_ZKR");
  EXPECT_NE(ae.find("&ae_slow_shutter=6&ae_blc_mode=0&"), std::string::npos) << ae;
}

TEST(CamZkr, Rows) {
  fresh(5);
  poke(kIm + 234, le16(0xABCD));  // the high half of hlmask_level's word
  // A row lists the bytes that differ, not the ones written: sharpness=10 in the gamma row has no
  // patch because 10 is already stored. ae_blc_mode is spread over two words, so mode 2 clears the
  // BLC word and sets the WDR word. dnn_dwell is kept one higher, 0 as 1 and 59 as 60, which makes
  // 60 the first value refused. hlmask_level writes 16 bits and leaves the other half of its word.
  run_rows({
      {"Image_ZKR:brightness=20", 200, {{kIm, le32(20)}}, "&brightness=20&", 23},
      {"Image_ZKR:brightness=21", 400, {}, "&brightness=20&"},
      {"Image_ZKR:nr_level=3", 200, {{kIm + 220, le32(3)}}, "&nr_level=3&", 23},
      {"Image_ZKR:nr_level=4", 400, {}, nullptr},
      {"Image_ZKR:hlmask_level=20&hlmask=2", 200, {{kIm + 232, le16(20)}, {kIm + 228, le32(2)}},
       "&hlmask=2&support_smart_mask=0&hlmask_level=20&", 23},
      {"Image_ZKR:hlmask_level=21", 400, {}, nullptr},
      {"Image_ZKR:custom_gamma=4&color_gain=20&sharpness=10&defog=3", 200,
       {{kIm + 4, le32(4)}, {kIm + 88, le32(20)}, {kIm + 224, le32(3)}}, "&color_gain=20&custom_gamma=4&defog=3&", 23},
      {"Image_ZKR:af_mode=5&af_limit=12&af_speed=7&af_smart_focus=3&d_zoom=2&zoom_speed=7", 200,
       {{kIm + 160, le32(1)}, {kIm + 164, le32(12)}, {kIm + 176, le32(7)}, {kIm + 180, le32(3)}, {kIm + 148, le32(1)},
        {kIm + 152, le32(7)}},
       "&af_mode=1&af_limit=12&af_speed=7&af_smart_focus=3&d_zoom=1&zoom_speed=7", 23},
      {"Image_ZKR:af_limit=13", 400, {}, nullptr},
      {"AE_AWB_ZKR:ae_blc_mode=1", 200, {{kAe + 88, le32(1)}}, "&ae_blc_mode=1&", 105},
      {"AE_AWB_ZKR:ae_blc_mode=2", 200, {{kAe + 88, le32(0)}, {kAe + 76, le32(1)}}, "&ae_blc_mode=2&", 105},
      {"AE_AWB_ZKR:ae_blc_mode=3", 400, {}, nullptr},
      {"AE_AWB_ZKR:ae_mode=4", 400, {}, "&ae_mode=0&"},
      {"AE_AWB_ZKR:ae_mode=3", 200, {{kAe + 20, le32(4)}}, "&ae_mode=3&", 105},
      {"AE_AWB_ZKR:ae_wdr_gain=10&ae_wdr_level=4&ae_dwdr=3", 200,
       {{kAe + 80, le16(10)}, {kAe + 82, le16(4)}, {kAe + 84, le32(1)}}, "&ae_wdr_gain=10&ae_wdr_level=4&ae_dwdr=1&",
       105},
      {"AE_AWB_ZKR:ae_wdr_gain=11", 400, {}, nullptr},
      {"AE_AWB_ZKR:ae_exposure=8&ae_shutter_speed=11&ae_gain=7&ae_slow_shutter=7", 200,
       {{kAe + 48, le32(8)}, {kAe + 40, le32(11)}, {kAe + 32, le32(7)}, {kAe + 44, le32(7)}}, nullptr, 105},
      {"AE_AWB_ZKR:ae_slow_shutter=8", 400, {}, nullptr},
      {"AE_AWB_ZKR:wb_mode=7&wb_color_temp=2&wb_rgain=255&wb_bgain=1", 200,
       {{kAe, le32(7)}, {kAe + 4, le32(2)}, {kAe + 8, le32(255)}, {kAe + 16, le32(1)}},
       "&wb_mode=7&wb_color_temp=2&wb_rgain=255&wb_bgain=1", 105},
      {"AE_AWB_ZKR:wb_color_temp=3", 400, {}, nullptr},
      {"DAY_NIGHT_ZKR:dnn_dwell=0", 200, {{kDn + 8, le32(1)}}, "&dnn_dwell=0", 107},
      {"DAY_NIGHT_ZKR:dnn_dwell=60", 400, {}, "&dnn_dwell=0"},
      {"DAY_NIGHT_ZKR:dnn_dwell=59&dnn_mode=2&dnn_level=2&dnn_irmode=3", 200,
       {{kDn + 8, le32(60)}, {kDn, le32(2)}, {kDn + 4, le32(2)}, {kDn + 12, le32(3)}}, "&dnn_mode=2&dnn_level=2&dnn_dwell=59",
       107},
      {"DAY_NIGHT_ZKR:dnn_irmode=4", 400, {}, nullptr},
  });
  EXPECT_EQ(bytes_at(g_shmset, 270, 2), le16(0xABCD)) << "hlmask_level kept the high half";
  // ae_blc_mode: the BLC word at 13664 and the WDR word at 13652.
  for (int mode : {1, 2, 0}) {
    ASSERT_EQ(serve("SET:AE_AWB_ZKR:ae_blc_mode=" + std::to_string(mode)).page_id, 24);
    EXPECT_EQ(bytes_at(g_shmset, 13664, 4), le32(mode == 1)) << mode;
    EXPECT_EQ(bytes_at(g_shmset, 13652, 4), le32(mode == 2)) << mode;
  }
  // The day/night page's group carries the whole section.
  EXPECT_EQ(serve("SET:DAY_NIGHT_ZKR:dnn_mode=1").page_id, 91);
  // Removes the notice of the SET just made, so that the group checked below belongs to
  // dnn_mode=0.
  web_env().drain();
  const CgiCall c = serve("SET:DAY_NIGHT_ZKR:dnn_mode=0");
  EXPECT_EQ(c.result, 0x40000001);
  const Group g = group_of_notice();
  EXPECT_EQ(g.id, 107u);
  // The data is compared with the image after the SET, so the group must carry the new values and
  // not a copy taken before they were stored.
  EXPECT_EQ(g.data, bytes_at(g_shmset, kDn, 32));
}

// ---- privacy masks ------------------------------------------------------------------------
// FCB entries at 17700 + 144 i, ZKR entries at 17692 + 136 i.
constexpr size_t kPm = 17684;
size_t fcb_entry(int i) { return 17700 + 144 * static_cast<size_t>(i); }
size_t zkr_entry(int i) { return 17692 + 136 * static_cast<size_t>(i); }

// The name as the image holds it, filled with zeros to 104 bytes, so that leftovers of a longer
// earlier name would show. The name must not be longer than 104, since the difference is unsigned.
std::string name_field(const std::string& name) { return name + std::string(104 - name.size(), '\0'); }
// The FCB entry a create stores for a stream-1 rectangle: the stream
// conversion, then the block's clamp and screen form.
std::string fcb_bytes(uint32_t id, const std::string& name, uint32_t colour, int32_t l, int32_t t, int32_t r,
                      int32_t b, bool from_stream) {
  PrivacyMaskEntryFcb e{};
  e.masking_id = id;
  std::memcpy(e.masking_name, name.data(), name.size());
  e.masking_color = colour;
  int32_t rect[5] = {0, l, t, r, b};
  if (from_stream) {
    const StreamRecord& s1 = g_shmset->stream[0];
    // The conversion works on five numbers: the resolution type of the stream in front, then left,
    // top, right and bottom. The result comes back in the same places of rect, which is why the
    // fields below are taken from index 1 on.
    const int32_t in[5] = {GetVIDResolutionType(static_cast<int>(s1.width), static_cast<int>(s1.height)), l, t, r, b};
    EXPECT_EQ(GetMGRectStandardVID_FCB(rect, in), 0);
  }
  e.masking_left = rect[1];
  e.masking_top = rect[2];
  e.masking_right = rect[3];
  e.masking_bottom = rect[4];
  // The clamp has to run before the screen form, which is worked out from the corners. These are
  // the same functions the page links, so this helper shows that the page applies them in this
  // order, while the numbers worked out by hand in the script below check their outcome.
  GetPrivacymaskRectStandard_FCB(&e, 1920, 1080);
  GetPrivacymaskRectScreen_FCB(&e, 1920, 1080);
  return bytes_at(&e, 0, sizeof(e));
}
std::string zkr_bytes(uint32_t id, const std::string& name, uint32_t colour, int32_t l, int32_t t, int32_t r,
                      int32_t b) {
  // The ZKR entry takes the rectangle as given, with no stream conversion and no screen form.
  // Starting from a zeroed entry fixes the bytes that are not set here.
  PrivacyMaskEntryZkr e{};
  e.masking_id = id;
  std::memcpy(e.masking_name, name.data(), name.size());
  e.masking_color = colour;
  e.masking_left = l;
  e.masking_top = t;
  e.masking_right = r;
  e.masking_bottom = b;
  return bytes_at(&e, 0, sizeof(e));
}
// A free slot is id 254 with the rest zero. A delete must therefore wipe the old name and
// rectangle and not merely change the id.
std::string free_fcb() { return le32(254) + std::string(140, '\0'); }
std::string free_zkr() { return le32(254) + std::string(132, '\0'); }

// A SET that must be accepted with the change word; the group is 31 with it
// and the whole section.
void accepted(const std::string& set, uint32_t change, uint32_t page_id) {
  SCOPED_TRACE(set);
  // Queues are emptied first so that the group read below is the one of this SET. The section
  // length is 1168 for both modules, although the ZKR entries need less.
  web_env().drain();
  const CgiCall c = serve("SET:" + set);
  ASSERT_EQ(c.page_id, static_cast<int>(page_id));
  EXPECT_EQ(static_cast<uint32_t>(c.result), change);
  const Group g = group_of_notice();
  EXPECT_EQ(g.id, 31u);
  EXPECT_EQ(g.param, change);
  EXPECT_EQ(g.data, bytes_at(g_shmset, kPm, 1168));
}
// A SET that must be refused: nothing changes, no notice; the log it wrote.
std::string refused(const std::string& set) {
  SCOPED_TRACE(set);
  web_env().drain();
  const std::string before = image();
  // The capture spans the SET alone, and the text it returns lets the caller check the reason for
  // the refusal; a page_id of -1 looks the same for them all.
  testing::internal::CaptureStderr();
  const CgiCall c = serve("SET:" + set);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.page_id, -1);
  EXPECT_EQ(image(), before);
  Msg m;
  EXPECT_FALSE(take(web_env().priv_queue, MODULE_WEB, &m));
  return log;
}

// The mask pages' head differs from the section pages': each port stands in it once.
constexpr const char* kPmHead = "res=200&rtsp_port=554&http_port=80&https_port=443";

TEST(PrivacyFcb, CreateDeleteModifyScript) {
  fresh(4);
  const std::string P = "PRIVACY_MASK_FCB:";
  // At rest the page answers with the picture size, the switches and the list. After a SET with a
  // method it answers once in the shape of that method instead, as the next GETs show.
  EXPECT_EQ(get("PRIVACY_MASK_FCB"), std::string(kPmHead) +
                                         "&masking_max_width=1920&masking_max_height=1080&masking_enable=0"
                                         "&masking_count=0&masking_color_a=0&masking_color_b=0");
  // In the change word the high half is the mask id, the next byte the action and the low byte 40.
  // The first create gives 0x00140 and the second 0x10140; a delete has 02, a modify 03 and a list
  // edit 04 in the action byte.
  accepted(P + "method=create&masking_name=Door&masking_color=1&masking_left=100&masking_top=50&masking_right=300"
               "&masking_bottom=200",
           0x140, 39);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(0), 144), fcb_bytes(0, "Door", 1, 100, 50, 300, 200, true));
  // The block's screen form, worked out by hand: centre -760, -415; half sizes 100, 75.
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(0) + 128, 16), le32(-760) + le32(-415) + le32(100) + le32(75));
  EXPECT_EQ(bytes_at(g_shmset, kPm + 4, 4), le32(1));
  EXPECT_EQ(get("PRIVACY_MASK_FCB"),
            std::string(kPmHead) + "&method=create&masking_id=0&masking_name=Door&masking_id=0&masking_name=Door"
                                   "&masking_color=1&masking_left=100&masking_top=50&masking_right=300&masking_bottom=200");
  // One coordinate missing: refused even after a complete request; the GET keeps the create shape.
  refused(P + "method=create&masking_name=Two&masking_left=1&masking_top=2&masking_right=3");
  const std::string failed = get("PRIVACY_MASK_FCB");
  // The id in the answer is 254, the one of a free slot, so values of the successful create before
  // it are not shown again.
  EXPECT_EQ(failed.rfind("res=400&rtsp_port=554&http_port=80&https_port=443&method=create&masking_id=254&", 0), 0u)
      << failed;
  // No name: the lowest default name no mask bears; the stream rectangle clamped to the picture.
  accepted(P + "method=create&masking_left=1000&masking_top=500&masking_right=2500&masking_bottom=900", 0x10140, 39);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(1), 144), fcb_bytes(1, "Privacy Mask 1", 0, 1000, 500, 2500, 900, true));
  // Offset 120 in an entry is the right edge, after left at 112 and top at 116. The 2500 sent was
  // cut to 1920.
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(1) + 120, 4), le32(1920));
  // The method is matched without regard to case. The name given here is a default name, which
  // makes the next create without a name skip 2.
  accepted(P + "method=CREATE&masking_name=Privacy Mask 2&masking_left=0&masking_top=0&masking_right=10"
               "&masking_bottom=10",
           0x20140, 39);
  // A name already borne: the next create takes 3.
  accepted(P + "method=create&masking_left=0&masking_top=0&masking_right=10&masking_bottom=10", 0x30140, 39);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(3) + 4, 104), name_field("Privacy Mask 3"));
  // Delete the mask in slot 1 of 4: the later ones move down, the last used slot is freed.
  const std::string slot2 = bytes_at(g_shmset, fcb_entry(2), 144), slot3 = bytes_at(g_shmset, fcb_entry(3), 144);
  accepted(P + "method=delete&masking_id=1", 0x10240, 39);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(1), 144), slot2);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(2), 144), slot3);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(3), 144), free_fcb());
  EXPECT_EQ(bytes_at(g_shmset, kPm + 4, 4), le32(3));
  EXPECT_EQ(get("PRIVACY_MASK_FCB"), std::string(kPmHead) + "&method=delete&masking_id=1&masking_name=Privacy Mask 1");
  // Unknown id: logged in hexadecimal.
  std::string log = refused(P + "method=delete&masking_id=77");
  // 77 is 4D in hexadecimal. With no id given the request stands at 254, shown as 00FE; this is
  // also the mark of a free slot, so the search must not match one.
  EXPECT_NE(log.find("Failed to find privacy masking[Request masking ID:004D"), std::string::npos) << log;
  log = refused(P + "method=delete");
  EXPECT_NE(log.find("Request masking ID:00FE"), std::string::npos) << "no id given matches no free slot: " << log;
  // Modify with only left.
  log = refused(P + "method=modify&masking_id=2&masking_left=5");
  // The coordinates that were not sent are logged as -1, which is how the page tells a partial
  // rectangle from none at all.
  EXPECT_NE(log.find("Position is not set. [TOP: -1, BOTTOM: -1], [LEFT: 5, RIGHT: -1]"), std::string::npos) << log;
  // Modify without coordinates keeps the rectangle; name and colour given.
  std::string want = bytes_at(g_shmset, fcb_entry(1), 144);
  want.replace(4, 104, name_field("Side"));
  want.replace(108, 4, le32(1));
  accepted(P + "method=modify&masking_id=2&masking_name=Side&masking_color=3", 0x20340, 39);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(1), 144), want);
  // Modify in block coordinates: no stream conversion, the block's clamp.
  accepted(P + "method=modify&masking_id=0&masking_left=10&masking_top=20&masking_right=2500&masking_bottom=30", 0x340,
           39);
  // The last argument is false: a modify takes block coordinates, so the expected entry skips the
  // stream conversion and gets the clamp and the screen form.
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(0), 144), fcb_bytes(0, "Door", 1, 10, 20, 2500, 30, false));
  EXPECT_EQ(get("PRIVACY_MASK_FCB"),
            std::string(kPmHead) + "&method=modify&masking_id=0&masking_name=Door&masking_id=0&masking_name=Door"
                                   "&masking_color=1&masking_left=10&masking_top=20&masking_right=1920&masking_bottom=30");
  // A rectangle the block cannot take: left == right after the clamp.
  refused(P + "method=modify&masking_id=0&masking_left=1930&masking_top=20&masking_right=2500&masking_bottom=30");
  refused(P + "method=modify&masking_id=0&masking_left=5&masking_top=20&masking_right=6&masking_bottom=20");
  // Names: empty, 97 characters, "&"-free but with a control byte.
  for (const std::string& bad : {std::string(""), std::string(97, 'n'), std::string("a\x01z")}) {
    log = refused(P + "method=modify&masking_id=0&masking_name=" + bad);
    EXPECT_NE(log.find("Invalid privacy masking name [length["), std::string::npos) << log;
  }
  refused(P + "method=modify&masking_id=0&masking_left=-1&masking_top=0&masking_right=5&masking_bottom=5");
  log = refused(P + "method=rename&masking_id=0");
  EXPECT_NE(log.find("unknown Priavcy Masking action received. rename"), std::string::npos) << log;
  get("PRIVACY_MASK_FCB");
}

TEST(PrivacyFcb, ListEdit) {
  fresh(4);
  const std::string P = "PRIVACY_MASK_FCB:";
  // Creates ids 0, 1 and 2, with the id in the high half of the word: 0x140, 0x10140, 0x20140.
  for (int i = 0; i < 3; ++i)
    accepted(P + "method=create&masking_name=M" + std::to_string(i) + "&masking_left=10&masking_top=10&masking_right=20"
                 "&masking_bottom=20",
             0x140u | static_cast<uint32_t>(i) << 16, 39);
  // Colour A only: the colour-A row takes the key before masking_color.
  accepted(P + "masking_color_a=3", 0x440, 39);
  // The two colours of the head, at 17684 + 8. Colour B is still 0, so the key for A did not spill
  // over into it.
  EXPECT_EQ(bytes_at(g_shmset, 17692, 8), le32(3) + le32(0));
  // Nothing page-wide.
  std::string log = refused(P + "masking1_id=0&masking1_name=X");
  // A list edit needs one of the page-wide keys, such as masking_enable or a page colour. Mask
  // entries without one are taken for a request with no method, which is refused.
  EXPECT_NE(log.find("Method parameter error [SETTED METHOD:0]"), std::string::npos) << log;
  refused(P + "masking_color_b=14");
  // Matched by id (not by slot); an id 254 and an unknown id change nothing.
  const std::string free_slots = bytes_at(g_shmset, fcb_entry(3), 5 * 144);
  std::string want1 = bytes_at(g_shmset, fcb_entry(1), 144);
  std::string want2 = fcb_bytes(2, "Back", 0, 5, 6, 70, 80, false);
  const std::string long_name(100, 'L');
  want1.replace(4, 104, name_field(long_name.substr(0, 96)));
  // The number in a key is just a place in the request: masking1 addresses id 2 and masking4
  // addresses id 1. The high half of the word is 1 here and 0 in the colour edit above; it goes
  // with masking_enable and not with a mask id.
  accepted(P + "masking_enable=1&masking_color_b=13&masking1_id=2&masking1_name=Back&masking1_color=0"
               "&masking1_left=5&masking1_top=6&masking1_right=70&masking1_bottom=80&masking2_id=254"
               "&masking2_name=Free&masking3_id=99&masking3_name=None&masking4_id=1&masking4_name=" +
               long_name + "&masking4_left=1",
           0x10440, 39);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(2), 144), want2);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(1), 144), want1) << "cut to 96; a partial rectangle is not used";
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(3), 5 * 144), free_slots);
  EXPECT_EQ(bytes_at(g_shmset, kPm, 16), le32(1) + le32(3) + le32(3) + le32(13));
  // An entry rectangle the block cannot take refuses the whole list edit.
  refused(P + "masking_enable=0&masking1_id=0&masking1_left=9&masking1_top=6&masking1_right=9&masking1_bottom=80");
  log = refused(P + "masking_enable=0&masking1_id=0&masking1_name=a\x02");
  EXPECT_NE(log.find("Invalid privacy masking name"), std::string::npos);
  EXPECT_EQ(get("PRIVACY_MASK_FCB").substr(0, 8), "res=400&");
  // The list answer: colour flags as 0/1, the rectangles in stream-1 space.
  EXPECT_EQ(get("PRIVACY_MASK_FCB"),
            std::string(kPmHead) +
                "&masking_max_width=1920&masking_max_height=1080&masking_enable=1&masking_count=3&masking_color_a=3"
                "&masking_color_b=13&masking1_id=0&masking1_name=M0&masking1_color=0&masking1_left=10&masking1_top=10"
                "&masking1_right=20&masking1_bottom=20&masking2_id=1&masking2_name=" + long_name.substr(0, 96) +
                "&masking2_color=0&masking2_left=10&masking2_top=10&masking2_right=20&masking2_bottom=20"
                "&masking3_id=2&masking3_name=Back&masking3_color=0&masking3_left=5&masking3_top=6&masking3_right=70"
                "&masking3_bottom=80");
}

TEST(PrivacyFcb, StreamConversionsOnASmallerStream) {
  // Stream 1 at 1280x720: the create clamps to that picture, the answer
  // converts back with the modified conversion.
  fresh(4);
  // Width and height of stream 1 lie next to each other at 348. Both images get the new size, so
  // the page and fcb_bytes convert for the same picture.
  poke(348, le32(1280) + le32(720));
  accepted("PRIVACY_MASK_FCB:method=create&masking_name=A&masking_left=1200&masking_top=700&masking_right=1500"
           "&masking_bottom=800",
           0x140, 39);
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(0), 144), fcb_bytes(0, "A", 0, 1200, 700, 1500, 800, true));
  // The create is cut to the 1280x720 stream: right 1500 becomes 1280 and bottom 800 becomes 720.
  EXPECT_EQ(bytes_at(g_shmset, fcb_entry(0) + 112, 16), le32(1200) + le32(700) + le32(1280) + le32(720));
  get("PRIVACY_MASK_FCB");
  // A block rectangle beyond the stream picture is answered clamped to it.
  accepted("PRIVACY_MASK_FCB:method=modify&masking_id=0&masking_left=1000&masking_top=100&masking_right=1900"
           "&masking_bottom=1000",
           0x340, 39);
  const std::string answer = get("PRIVACY_MASK_FCB");
  EXPECT_TRUE(answer.ends_with("&masking_left=1000&masking_top=100&masking_right=1280&masking_bottom=720")) << answer;
  const std::string list = get("PRIVACY_MASK_FCB");
  EXPECT_NE(list.find("&masking_max_width=1280&masking_max_height=720&"), std::string::npos) << list;
  EXPECT_TRUE(list.ends_with("&masking1_left=1000&masking1_top=100&masking1_right=1280&masking1_bottom=720")) << list;
}

TEST(PrivacyFcb, UnsupportedStreamSize) {
  fresh(4);
  // The masks have to exist before the stream size changes, since a create at the unsupported size
  // is refused, as the end of the test shows.
  for (int i = 0; i < 2; ++i)
    accepted("PRIVACY_MASK_FCB:method=create&masking_left=1&masking_top=1&masking_right=9&masking_bottom=9",
             0x140u | static_cast<uint32_t>(i) << 16, 39);
  get("PRIVACY_MASK_FCB");
  poke(348, le32(1000) + le32(1000));  // VID type 12
  testing::internal::CaptureStderr();
  const std::string list = get("PRIVACY_MASK_FCB");
  std::string log = testing::internal::GetCapturedStderr();
  // Without a conversion the rectangles cannot be given, so the masks are left out of the list
  // while masking_count still says 2.
  EXPECT_EQ(list, std::string(kPmHead) +
                      "&masking_max_width=1000&masking_max_height=1000&masking_enable=0&masking_count=2"
                      "&masking_color_a=0&masking_color_b=0");
  const std::string msg = "Not support video resolution type Width[1000]XHeight[1000]";
  size_t n = 0;
  // Moves on by one character after each hit, so it counts the places where the message starts.
  for (size_t at = log.find(msg); at != std::string::npos; at = log.find(msg, at + 1)) ++n;
  EXPECT_EQ(n, 2u) << "once per mask in use: " << log;
  log = refused("PRIVACY_MASK_FCB:method=create&masking_left=1&masking_top=1&masking_right=9&masking_bottom=9");
  EXPECT_NE(log.find(msg), std::string::npos) << log;
  // The answer is checked here and what it logs is not; the capture just keeps the text out of the
  // test's output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("PRIVACY_MASK_FCB"), std::string("res=400&rtsp_port=554&http_port=80&https_port=443&method=create") +
                                         "&masking_id=254&masking_name=");
  testing::internal::GetCapturedStderr();
}

// Eight masks with 96-character names: the whole list fits the 2048-byte answer.
template <int Page>
void eight_long_names(const std::string& page, size_t (*entry)(int)) {
  // Page is the page id expected of an accepted SET, 39 for FCB and 41 for ZKR; entry gives the
  // slot offsets of that module. The coordinates fit both modules, including the smaller ZKR grid.
  const std::string P = page + ":";
  for (int i = 0; i < 8; ++i) {
    // 95 letters and a digit make 96, the longest name, and each mask gets its own. The right edge
    // grows with i as well, which lets the end of the list be recognised.
    const std::string name = std::string(95, static_cast<char>('a' + i)) + std::to_string(i);
    accepted(P + "method=create&masking_name=" + name + "&masking_color=1&masking_left=10&masking_top=10"
                 "&masking_right=" + std::to_string(20 + i) + "&masking_bottom=30",
             0x140u | static_cast<uint32_t>(i) << 16, Page);
    EXPECT_EQ(bytes_at(g_shmset, entry(i) + 4, 104), name_field(name));
  }
  const std::string before = image();
  EXPECT_EQ(serve("SET:" + P + "method=create&masking_left=1&masking_top=1&masking_right=9&masking_bottom=9").page_id,
            -1)
      << "a ninth create";
  EXPECT_EQ(image(), before);
  EXPECT_EQ(get(page).substr(0, 8), "res=400&");
  const std::string list = get(page);
  EXPECT_LE(list.size(), 2048u);
  // An answer cut at the limit would lose its end first, so finding the last fields of the eighth
  // mask (right 20 + 7 = 27) shows that the list is complete.
  EXPECT_TRUE(list.ends_with("&masking8_right=27&masking8_bottom=30")) << list.size() << " " << list;
  EXPECT_NE(list.find("&masking8_name=" + std::string(95, 'h') + "7&"), std::string::npos);
}

TEST(PrivacyFcb, EightLongNamesAndANinthCreate) {
  fresh(4);
  eight_long_names<39>("PRIVACY_MASK_FCB", fcb_entry);
}
TEST(PrivacyZkr, EightLongNamesAndANinthCreate) {
  fresh(5);
  eight_long_names<41>("PRIVACY_MASK_ZKR", zkr_entry);
}

TEST(PrivacyZkr, Script) {
  fresh(5);
  const std::string P = "PRIVACY_MASK_ZKR:";
  EXPECT_EQ(get("PRIVACY_MASK_ZKR"), std::string(kPmHead) +
                                         "&masking_max_width=1920&masking_max_height=1080&masking_enable=0"
                                         "&masking_count=0");
  // No colour: 7. Stored as given (block grid = picture).
  accepted(P + "method=create&masking_name=Gate&masking_left=2&masking_top=5&masking_right=22&masking_bottom=13",
           0x140, 41);
  EXPECT_EQ(bytes_at(g_shmset, zkr_entry(0), 136), zkr_bytes(0, "Gate", 7, 2, 5, 22, 13));
  EXPECT_EQ(get("PRIVACY_MASK_ZKR"),
            std::string(kPmHead) + "&method=create&masking_id=0&masking_name=Gate&masking_id=0&masking_name=Gate"
                                   "&masking_color=7&masking_left=2&masking_top=5&masking_right=22&masking_bottom=13");
  // Colours run from 0 to 7 on this module and are kept as numbers, not as a flag; a create
  // without one gets 7.
  refused(P + "method=create&masking_color=8&masking_left=1&masking_top=1&masking_right=5&masking_bottom=5");
  std::string log =
      refused(P + "method=create&masking_color=1&masking_left=1&masking_top=5&masking_right=5&masking_bottom=5");
  EXPECT_EQ(log, "") << "top == bottom: refused without a message";
  // The grid ends at 60 across and 34 down: left 61 and bottom 35 are refused, and the mask "Two"
  // below reaches both limits exactly. Nothing is clamped here, unlike on the FCB page.
  refused(P + "method=create&masking_left=61&masking_top=1&masking_right=62&masking_bottom=5");
  refused(P + "method=create&masking_left=1&masking_top=1&masking_right=5&masking_bottom=35");
  accepted(P + "method=create&masking_name=Two&masking_color=5&masking_left=0&masking_top=0&masking_right=60"
               "&masking_bottom=34",
           0x10140, 41);
  accepted(P + "method=create&masking_color=0&masking_left=1&masking_top=1&masking_right=2&masking_bottom=2", 0x20140,
           41);
  // This is the third mask, with id 2, yet its default name is number 1: the number follows the
  // names in use and not the slot or the id.
  EXPECT_EQ(bytes_at(g_shmset, zkr_entry(2) + 4, 104), name_field("Privacy Mask 1"));
  // Modify: unordered or off the grid refused; no coordinates keeps the rectangle.
  refused(P + "method=modify&masking_id=1&masking_left=10&masking_top=9&masking_right=4&masking_bottom=20");
  refused(P + "method=modify&masking_id=1&masking_left=61&masking_top=0&masking_right=62&masking_bottom=20");
  log = refused(P + "method=modify&masking_id=1&masking_bottom=3");
  EXPECT_NE(log.find("Position is not set."), std::string::npos) << log;
  accepted(P + "method=modify&masking_id=1&masking_color=3", 0x10340, 41);
  // Colour 3 is new while the rectangle and the name are those of the create.
  EXPECT_EQ(bytes_at(g_shmset, zkr_entry(1), 136), zkr_bytes(1, "Two", 3, 0, 0, 60, 34));
  // Delete slot 1 of 3.
  const std::string slot2 = bytes_at(g_shmset, zkr_entry(2), 136);
  accepted(P + "method=delete&masking_id=1", 0x10240, 41);
  EXPECT_EQ(bytes_at(g_shmset, zkr_entry(1), 136), slot2);
  EXPECT_EQ(bytes_at(g_shmset, zkr_entry(2), 136), free_zkr());
  EXPECT_EQ(bytes_at(g_shmset, kPm + 4, 4), le32(2));
  EXPECT_EQ(get("PRIVACY_MASK_ZKR"), std::string(kPmHead) + "&method=delete&masking_id=1&masking_name=Two");
  // List edit: enable only is enough; colours 0..7 per mask.
  accepted(P + "masking_enable=1", 0x10440, 41);
  // The word "enable only" has its limits the other way round: entries without the page-wide
  // masking_enable are refused.
  log = refused(P + "masking1_id=0&masking1_color=2");
  EXPECT_NE(log.find("Method parameter error [SETTED METHOD:0]"), std::string::npos) << log;
  refused(P + "masking_enable=1&masking1_id=0&masking1_color=8");
  refused(P + "masking_enable=1&masking1_id=0&masking1_left=5&masking1_top=5&masking1_right=5&masking1_bottom=9");
  refused(P + "masking_enable=1&masking1_id=0&masking1_left=5&masking1_top=5&masking1_right=61&masking1_bottom=9");
  // The second entry names id 254. It changes nothing, and the freed slot 2 is checked for that
  // below.
  accepted(P + "masking_enable=1&masking1_id=0&masking1_color=5&masking1_left=3&masking1_top=4&masking1_right=9"
               "&masking1_bottom=10&masking2_id=254&masking2_color=1",
           0x10440, 41);
  EXPECT_EQ(bytes_at(g_shmset, zkr_entry(0), 136), zkr_bytes(0, "Gate", 5, 3, 4, 9, 10));
  EXPECT_EQ(bytes_at(g_shmset, zkr_entry(2), 136), free_zkr());
  const std::string list = get("PRIVACY_MASK_ZKR");
  // The answer numbers the masks by slot, so after the delete masking2 is the mask with id 2.
  EXPECT_EQ(list, std::string(kPmHead) +
                      "&masking_max_width=1920&masking_max_height=1080&masking_enable=1&masking_count=2"
                      "&masking1_id=0&masking1_name=Gate&masking1_color=5&masking1_left=3&masking1_top=4"
                      "&masking1_right=9&masking1_bottom=10&masking2_id=2&masking2_name=Privacy Mask 1&masking2_color=0"
                      "&masking2_left=1&masking2_top=1&masking2_right=2&masking2_bottom=2");
  // Type 12 leaves the rectangles out here too.
  poke(348, le32(1000) + le32(1000));
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("PRIVACY_MASK_ZKR"), std::string(kPmHead) +
                                         "&masking_max_width=1000&masking_max_height=1000&masking_enable=1"
                                         "&masking_count=2");
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Not support video resolution type Width[1000]XHeight[1000]"), std::string::npos);
}

TEST(PrivacyPages, LongListEditIsRefusedWholeByTheFrame) {
  // 8 entries with 96-character names and every coordinate: more than the
  // 2048 bytes of one request, so the read refuses it and nothing is applied
  // (a cut "masking8_left=1234" would store 12).
  std::string text = "SET:PRIVACY_MASK_FCB:masking_enable=1";
  for (int i = 1; i <= 8; ++i) {
    const std::string k = "&masking" + std::to_string(i);
    // The zeros make the request longer without changing the numbers, so its length is the reason
    // for the refusal and not its values.
    const std::string pad(16, '0');  // leading zeros read as nothing
    text += k + "_id=" + std::to_string(i - 1) + k + "_name=" + std::string(96, 'x') + k + "_color=1" + k + "_left=" +
            pad + "1234" + k + "_top=" + pad + "1" + k + "_right=" + pad + "1300" + k + "_bottom=" + pad + "99";
  }
  ASSERT_GT(text.size(), 2048u);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The request is written from a second thread, so a write that blocks on a full socket buffer
  // does not stop the reader from emptying it. Writes may be partial, hence the loop.
  std::thread writer([&] {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(sv[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Ends the stream for the reader, which otherwise could wait for more data after the last
    // byte.
    shutdown(sv[1], SHUT_WR);
  });
  // One byte more than the largest request, leaving room for a terminator.
  char buffer[CGI_REQUEST_MAX + 1];
  EXPECT_EQ(webCGI_ReadRequest(sv[0], buffer), -1);
  // The join comes before the closes, so the thread cannot write to a descriptor that is already
  // closed.
  writer.join();
  close(sv[0]);
  close(sv[1]);
}

TEST(PrivacyPages, MutatedRequestsNeverBreakTheSection) {
  // Random parameters over both pages' keys: any answer stays within 2048
  // bytes and the count never leaves 0..8; used entries stay packed.
  std::mt19937 rng(41);
  const char* keys[] = {"method=create", "method=delete", "method=modify", "method=x", "masking_id=",
                        "masking_name=", "masking_color=", "masking_left=", "masking_top=", "masking_right=",
                        "masking_bottom=", "masking_enable=", "masking_color_a=", "masking3_id=", "masking1_name=",
                        "masking9_left=", "masking2_bottom=", "masking", "m"};
  // Picked around the limits of both pages: 7 and 8 for the ZKR colour, 13 for the FCB one, 60 and
  // 34 for the grid, 254 for the id of a free slot, and 2147483648, one more than a signed 32-bit
  // number holds.
  const char* values[] = {"0", "1", "7", "8", "60", "-1", "2147483648", "", "x", "254", "13", "1080", "34"};
  for (int type : {4, 5}) {
    fresh(type);
    const std::string page = type == 4 ? "PRIVACY_MASK_FCB" : "PRIVACY_MASK_ZKR";
    for (int round = 0; round < 400; ++round) {
      std::string text = "SET:" + page + ":";
      const int n = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) {
        if (i) text += "&";
        text += keys[rng() % (sizeof(keys) / sizeof(keys[0]))];
        text += values[rng() % (sizeof(values) / sizeof(values[0]))];
      }
      serve(text);
      web_env().drain();
      // The answer is read after each request. Refused requests are part of the run, so the GET
      // has to cope with both shapes and stay within the limit.
      const std::string answer = get(page);
      ASSERT_LE(answer.size(), 2048u);
      ASSERT_EQ(answer.rfind("res=", 0), 0u);
      const PrivacyMaskSetting& s = g_shmset->privacymask;
      ASSERT_LE(s.masking_count, 8u) << text;
      int used = 0;
      bool gap = false;
      for (int i = 0; i < 8; ++i) {
        // The two modules lay their entries differently over the same section, so the type decides
        // through which form the ids are read.
        const uint32_t id = type == 4 ? s.fcb.entry[i].masking_id : s.zkr.entry[i].masking_id;
        if (id == GS_MASK_FREE) {
          gap = true;
          continue;
        }
        // Once a free slot has been met, a used one after it means that a delete failed to close
        // the gap.
        ASSERT_FALSE(gap) << "packed from slot 0: " << text;
        ASSERT_LT(id, 8u);
        ++used;
      }
      ASSERT_EQ(static_cast<uint32_t>(used), s.masking_count) << text;
    }
  }
}

TEST(CamFcbZkrFuzz, MutatedSetsStayInTheirSections) {
  // Random keys of each page's table with random values: a refused SET
  // changes nothing, an accepted one only bytes of the page's sections.
  struct Page {
    const char* name;
    int type;
    // The range for AE_AWB_FCB reaches over the day/night section, since its ae_dnn keys are
    // stored there. MASKING_DOME_FCB has the empty range 0 to 0: it may not change a single byte
    // of the image.
    size_t from, to;  // absolute byte range the page may write
  } pages[] = {
      {"Image_FCB", 4, 36, 272},       {"AE_AWB_FCB", 4, 13576, 13712}, {"Image_ZKR", 5, 36, 272},
      {"AE_AWB_ZKR", 5, 13576, 13680}, {"DAY_NIGHT_ZKR", 5, 13680, 13712}, {"MASKING_DOME_FCB", 5, 0, 0},
  };
  // 4294967301 is 2^32 + 5. Cut to 32 bits it would read as a harmless 5, so it tries the number
  // parsing as well as the ranges.
  const char* values[] = {"0", "1", "2", "3", "4", "5", "7", "8", "13", "14", "17", "20", "27", "28", "31", "47",
                          "59", "60", "254", "255", "256", "-1", "", "x", "4294967301", "wakeup-autofocos", "modify"};
  std::mt19937 rng(1905);
  for (const Page& pg : pages) {
    SCOPED_TRACE(pg.name);
    // The keys come from the page's own parameter table, so a key added there is covered without a
    // change here.
    const CgiParamTable* t = cgi_FindParamTable(pg.name);
    ASSERT_NE(t, nullptr);
    // Sub-models 3 and 4 have their own ranges; 6 stands for the others, where some keys answer
    // 500.
    for (int sub : {3, 4, 6}) {
      fresh(pg.type, sub);
      for (int round = 0; round < 150; ++round) {
        std::string text = std::string("SET:") + pg.name + ":";
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) {
          if (i) text += "&";
          text += t->rows[rng() % static_cast<unsigned>(t->count)].key;
          // About one key in eight goes without its "=", which runs the value into the key name.
          if (rng() % 8) text += "=";
          text += values[rng() % (sizeof(values) / sizeof(values[0]))];
        }
        const std::string before = image();
        const CgiCall c = serve(text);
        web_env().drain();
        const std::string after = image();
        // Compares byte by byte to name the offset in the message. A changed byte needs both an
        // accepted SET and a place within the page's range.
        for (size_t i = 0; i < after.size(); ++i)
          if (after[i] != before[i]) {
            ASSERT_NE(c.page_id, -1) << "a refused SET changed byte " << i << ": " << text;
            ASSERT_TRUE(i >= pg.from && i < pg.to) << "byte " << i << ": " << text;
          }
        const std::string answer = get(pg.name);
        ASSERT_LE(answer.size(), 2048u);
        ASSERT_EQ(answer.rfind("res=", 0), 0u) << answer;
      }
    }
  }
}

// ---- MASKING_DOME_FCB against the box-237 responder -------------------------------------------
// The responder plays web main and the PTZ thread: it takes notice 560 from
// web's private queue, lets web main turn it into group 50, records the
// group, and answers the 36-byte masking state in box 237.
struct DomeResponder {
  // Two handles on the same message box: the thread sends its answer through box, and the page
  // under test receives through web_side. While this object lives its thread empties web's private
  // queue, so a test must look at take_seen and not at group_of_notice.
  MsgBox box, web_side;
  std::thread thread;
  std::atomic<bool> stop{false};
  // Guards seen and state, which the test and the thread share. The box handle needs no lock for
  // sending, since the thread alone uses it between construction and the join.
  std::mutex lock;
  std::vector<Group> seen;
  std::string state = std::string(36, '\0');  // the next answer

  DomeResponder() {
    EXPECT_EQ(msgOpen(&box, PTZ_MSGBOX, PTZ_MSGBOX_SIZE), 0);
    EXPECT_EQ(msgOpen(&web_side, PTZ_MSGBOX, PTZ_MSGBOX_SIZE), 0);
    webCGI_SetBoxes(nullptr, &web_side);
    // Started last, in the body: by then the members are constructed, also those declared after
    // the thread, and the page already has its box.
    thread = std::thread([this] { loop(); });
  }
  ~DomeResponder() {
    // The thread has to end before the boxes are closed, as it may still be sending. The page's
    // box is taken back before web_side goes away, so that no later request uses a closed handle.
    stop = true;
    thread.join();
    webCGI_SetBoxes(nullptr, nullptr);
    msgClose(&web_side);
    msgClose(&box);
  }
  void loop() {
    WebEnv& e = web_env();
    // The bound ends the thread even if stop is not set: 200000 idle rounds of at least 200
    // microseconds are 40 seconds or more.
    for (int i = 0; i < 200000 && !stop; ++i) {
      Msg n;
      if (!take(e.priv_queue, MODULE_WEB, &n)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      webMesg_HandleNotice(e.sys_queue, n.h, *n.p);
      Msg m;
      Group g;
      if (take(e.sys_queue, MODULE_SYSTEM, &m)) {
        g.id = m.h.id;
        g.kind = m.h.kind;
        g.param = m.h.kind ? m.p->param : 0;
        g.data = m.data();
      }
      std::string answer;
      {
        // The group is recorded before the answer is sent. The SET waits for that answer, so by
        // the time it returns the test finds the group in seen. The copy of state lets the send
        // happen outside the lock.
        std::lock_guard<std::mutex> l(lock);
        seen.push_back(g);
        answer = state;
      }
      // Other groups are recorded but get no answer.
      if (g.id != 50) continue;
      std::memset(box.header, 0, sizeof(box.header));
      // The header is cleared for each message, and its second word gives the length of the
      // answer, 36 for a full state.
      box.header[1] = static_cast<uint32_t>(answer.size());
      msgSend(&box, answer.data(), static_cast<int>(answer.size()));
    }
  }
  std::vector<Group> take_seen() {
    std::lock_guard<std::mutex> l(lock);
    // Takes the list and leaves an empty one, so the next call returns what came after this one.
    std::vector<Group> out;
    out.swap(seen);
    return out;
  }
  void answer(const std::string& s) {
    std::lock_guard<std::mutex> l(lock);
    state = s;
  }
};

std::string dome_state(std::initializer_list<int> enable, std::initializer_list<int> set,
                       std::initializer_list<int> colour) {
  // Three rows of twelve bytes, one byte a mask: enable from 0, set from 12, colour from 24. A
  // list shorter than twelve leaves the rest of its row at 0.
  std::string s(36, '\0');
  int i = 0;
  for (int v : enable) s[static_cast<size_t>(i++)] = static_cast<char>(v);
  i = 12;
  for (int v : set) s[static_cast<size_t>(i++)] = static_cast<char>(v);
  i = 24;
  for (int v : colour) s[static_cast<size_t>(i++)] = static_cast<char>(v);
  return s;
}
std::string dome_answer(const std::string& state, bool raw_colour) {
  std::string out = "res=200&rtsp_port=554&http_port=80&https_port=443";
  for (int n = 1; n <= 12; ++n) {
    // The bytes are read as unsigned, so a value above 127 would not turn up as a negative number
    // in the expected text.
    const auto b = [&](int at) { return static_cast<uint8_t>(state[static_cast<size_t>(at)]); };
    // The set byte works the other way round from the rest: 2 means not set and other values, 0
    // included, mean set. A state of zeros is therefore answered with masking_set=1 for the twelve
    // masks.
    out += "&masking" + std::to_string(n) + "_set=" + std::to_string(b(12 + n - 1) != 2 ? 1 : 0);
    out += "&masking" + std::to_string(n) + "_enable=" + std::to_string(b(n - 1) != 0 ? 1 : 0);
    out += "&masking" + std::to_string(n) + "_color=" +
           std::to_string(raw_colour ? b(24 + n - 1) : (b(24 + n - 1) != 0 ? 1 : 0));
  }
  return out;
}

TEST(MaskingDome, ScriptAgainstTheResponder) {
  DomeResponder dome;
  const std::string st = dome_state({1, 0, 1}, {0, 2, 0, 2}, {5, 0, 3});
  // The command word from the low byte up: action (2 create, 3 delete, 4 modify, 5 move), mask
  // number, colour, enable. So 0x01070C04 modifies mask 12 with colour 7 and enable 1. Type 4
  // folds the colour to a flag, 9 giving 01, while type 5 keeps it and refuses 8. A modify needs
  // number, enable and colour; a SET without a method sends the word 1.
  struct Step {
    int type;
    const char* set;
    int64_t command;  // -1: nothing sent, answered 400
  } steps[] = {
      {4, "method=create&masking_number=3", 0x0302},
      {4, "method=DELETE&masking_number=12", 0x0C03},
      {4, "method=move&masking_number=1", 0x0105},
      {4, "method=moveit&masking_number=1", 0x0105},
      {4, "method=modify&masking_number=2&masking_enable=1&masking_color=9", 0x01010204},
      {4, "method=modify&masking_number=2&masking_enable=0&masking_color=0", 0x00000204},
      {5, "method=modify&masking_number=12&masking_enable=1&masking_color=7", 0x01070C04},
      {4, "masking_number=3&masking_enable=1", 1},
      {4, "method=create&masking_number=13", -1},
      {4, "method=create&masking_number=0", -1},
      {4, "method=create", -1},
      {4, "method=modify&masking_number=2&masking_enable=1", -1},
      {4, "method=modify&masking_number=2&masking_color=1", -1},
      {4, "method=modify&masking_enable=1&masking_color=1", -1},
      {5, "method=modify&masking_number=2&masking_enable=1&masking_color=8", -1},
      {4, "method=erase&masking_number=2", -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.set);
    // Run for each step because the module type changes between them; it also uses up a refusal
    // left on the page. The groups seen so far are then dropped, so one step's command is not
    // counted for the next.
    fresh(s.type);
    dome.take_seen();
    dome.answer(st);
    const CgiCall c = serve(std::string("SET:MASKING_DOME_FCB:") + s.set);
    // Read right after the SET and before the GET, so the list holds what the SET caused and
    // nothing a later request might add.
    const std::vector<Group> seen = dome.take_seen();
    if (s.command < 0) {
      EXPECT_EQ(c.page_id, -1);
      EXPECT_TRUE(seen.empty()) << "nothing sent";
      const std::string a = get("MASKING_DOME_FCB");
      EXPECT_EQ(a, "res=400&rtsp_port=554&http_port=80&https_port=443");
    } else {
      EXPECT_EQ(c.page_id, 40);
      EXPECT_EQ(c.result, s.command);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].id, 50u);
      EXPECT_EQ(seen[0].kind, 1u) << "the command word only, no data";
      EXPECT_EQ(seen[0].param, static_cast<uint32_t>(s.command));
      EXPECT_EQ(get("MASKING_DOME_FCB"), dome_answer(st, s.type == 5));
    }
    // The page is back at rest: zeros with 200.
    EXPECT_EQ(get("MASKING_DOME_FCB"), dome_answer(std::string(36, '\0'), false));
  }
  // Colours per module: raw on type 5, flags on type 4.
  for (int type : {4, 5}) {
    fresh(type);
    // Colour 5 in the first place tells the two forms apart: type 5 must answer 5 and type 4 must
    // answer 1.
    const std::string colours = dome_state({}, {}, {5, 7, 0, 1, 2, 3, 4, 5, 6, 7, 1, 9});
    dome.answer(colours);
    ASSERT_EQ(serve("SET:MASKING_DOME_FCB:").page_id, 40);
    const std::string a = get("MASKING_DOME_FCB");
    EXPECT_EQ(a, dome_answer(colours, type == 5));
    EXPECT_NE(a.find(type == 5 ? "&masking1_color=5&" : "&masking1_color=1&"), std::string::npos) << a;
  }
  // 255 in byte 24: the dome marked its answer invalid.
  fresh(4);
  dome.answer(dome_state({1}, {}, {255}));
  // The SET itself is accepted, because the command went out and an answer came back. The 500
  // appears in the GET after it, without the mask fields, and is gone from the GET after that.
  ASSERT_EQ(serve("SET:MASKING_DOME_FCB:masking_number=1").page_id, 40);
  EXPECT_EQ(get("MASKING_DOME_FCB"), "res=500&rtsp_port=554&http_port=80&https_port=443");
  EXPECT_EQ(get("MASKING_DOME_FCB").substr(0, 8), "res=200&");
}

TEST(MaskingDome, UnknownMethodIsLogged) {
  // No responder runs in this test: a method the page does not know is refused before a command is
  // sent, so there is no answer to wait for.
  fresh(4);
  testing::internal::CaptureStderr();
  EXPECT_EQ(serve("SET:MASKING_DOME_FCB:method=hide").page_id, -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("unknown Priavcy Masking action received. hide"), std::string::npos) << log;
  EXPECT_EQ(get("MASKING_DOME_FCB"), "res=400&rtsp_port=554&http_port=80&https_port=443");
}

}  // namespace
