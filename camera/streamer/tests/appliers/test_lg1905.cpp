// LG1905 block: every applier runs without the camera-module lock.
#include <fstream>

#include "appliers_fixture.h"

namespace {

// Checks how settings become driver calls on the LG1905 block, including the on-screen language
// that is read from a file. A test fills a setting, or writes the language file under the
// fixture's temporary root, runs one applier and compares the log in full. The expected lines
// carry no lock mark, so a call made with the camera-module lock held would fail.
class Lg1905 : public Appliers {
 protected:
  void SetUp() override {
    // The base SetUp clears g_streamer.model, so the module type has to be set after it.
    Appliers::SetUp();
    module(CAM_MODULE_LG1905);
  }
  void write_language(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the applier called next sees
    // the complete file. Binary mode keeps a newline in the text as it is.
    std::ofstream(root_ + "/mnt/user/conf.d/language", std::ios::binary) << text;
  }
};

struct ImageCase {
  const char* name;
  std::function<void(ImageSetting&)> set;
  Lines expected;
};

// Base: brightness 4, sharpness 3, PIP 1, title on "Gate" at (3, 4),
// effect 2, colour 1, stabilizer 1.
TEST_F(Lg1905, ImageApplier) {
  // Brightness is multiplied by 5 (4 gives 20) and sharpness by 4 (3 gives 12). The digital effect
  // is sent as (effect,1). Colour uses the same call with effect number 4 and color_gain as the
  // second value.
  const Lines picture = {"ispLG1905_SetBrightness(20)", "ispLG1905_SetSharpness(12)",
                         "ispLG1905_SetDZoomPIP(1)",    "ispLG1905_SetTitle(1,\"Gate\",3,4)",
                         "ispLG1905_SetDEffect(2,1)",   "ispLG1905_SetDEffect(4,1)",
                         "ispLG1905_SetStabilizer(1)"};
  // A setting is either a request or a picture update. An ISP reset is sent alone; without one,
  // iris adjust and day/night are sent alone or together, in that order. The picture values go out
  // only when none of the three is set.
  const ImageCase cases[] = {
      {"picture settings", [](ImageSetting&) {}, picture},
      {"ISP reset 1 and nothing else", [](ImageSetting& s) { s.ispreset = 1; }, {"ispLG1905_SetIspReset(1)"}},
      {"ISP reset 2 wins over iris adjust",
       [](ImageSetting& s) {
         // The iris adjust set below is dropped, not postponed: the reset is the only line
         // expected.
         s.ispreset = 2;
         s.irisadjust = 1;
       },
       {"ispLG1905_SetIspReset(2)"}},
      {"PIP 2 skips the digital effect",
       [](ImageSetting& s) { s.dzoompip = 2; },
       {"ispLG1905_SetBrightness(20)", "ispLG1905_SetSharpness(12)", "ispLG1905_SetDZoomPIP(2)",
        "ispLG1905_SetTitle(1,\"Gate\",3,4)", "ispLG1905_SetDEffect(4,1)", "ispLG1905_SetStabilizer(1)"}},
      {"iris adjust only", [](ImageSetting& s) { s.irisadjust = 1; }, {"ispLG1905_IrisAdjust()"}},
      {"day/night only", [](ImageSetting& s) { s.daynnight = 2; }, {"ispLG1905_SetDayNight(2,0,0)"}},
      {"iris adjust and day/night",
       [](ImageSetting& s) {
         s.irisadjust = 1;
         s.daynnight = 1;
       },
       {"ispLG1905_IrisAdjust()", "ispLG1905_SetDayNight(1,0,0)"}},
      {"a full 20-byte title stays inside its field",
       [](ImageSetting& s) { std::memcpy(s.usertitlestr, "ABCDEFGHIJKLMNOPQRST", 20); },
       {"ispLG1905_SetBrightness(20)", "ispLG1905_SetSharpness(12)", "ispLG1905_SetDZoomPIP(1)",
        "ispLG1905_SetTitle(1,\"ABCDEFGHIJKLMNOPQRST\",3,4)", "ispLG1905_SetDEffect(2,1)", "ispLG1905_SetDEffect(4,1)",
        "ispLG1905_SetStabilizer(1)"}},
      {"16-bit values: the low halves",
       [](ImageSetting& s) {
         // -1 times 5 is -5, whose low 16 bits are 65531. The PIP value 0x10001 set below is cut
         // to 1, so it counts as PIP 1 and the digital effect is still sent.
         s.brightness = -1;
         s.dzoompip = 0x10001;
       },
       {"ispLG1905_SetBrightness(65531)", "ispLG1905_SetSharpness(12)", "ispLG1905_SetDZoomPIP(1)",
        "ispLG1905_SetTitle(1,\"Gate\",3,4)", "ispLG1905_SetDEffect(2,1)", "ispLG1905_SetDEffect(4,1)",
        "ispLG1905_SetStabilizer(1)"}},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSetting s{};
    s.brightness = 4;
    s.sharpness = 3;
    s.dzoompip = 1;
    s.usertitle = 1;
    std::strcpy(s.usertitlestr, "Gate");
    s.usertitleposx = 3;
    s.usertitleposy = 4;
    s.deffect = 2;
    s.color_gain = 1;
    s.stabilizer = 1;
    c.set(s);
    EXPECT_EQ(streamerCodec_ApplyImageLG1905(&s), 0);
    EXPECT_EQ(calls(), c.expected);
  }
}

TEST_F(Lg1905, ExposureDayNightBacklightPrivacy) {
  AeAwbSetting a{};
  a.ae_mode = 1;
  a.ae_shutter_limit = 6;
  a.awb_mode = 4;
  a.awb_rgain = 150;
  a.awb_bgain = 160;
  EXPECT_EQ(streamerCodec_ApplyAeAwbLG1905(&a), 0);
  EXPECT_EQ(calls(), (Lines{"ispLG1905_SetAEMode(1)", "ispLG1905_SetShutterLimit(6)",
                            "ispLG1905_SetWhiteBalance(4,0,150,160)"}));

  struct DnCase {
    int32_t forced, state;
    const char* expected;
  };
  // The arguments are mode, manual mode and delay. A nonzero forced flag, 3 as well as 1, replaces
  // the stored mode 2 by the forced state (1 gives mode 2, 0 gives mode 1) and the stored delay 10
  // by 5. With flag 0 the state is ignored.
  for (const DnCase& c : {DnCase{0, 1, "ispLG1905_SetDayNight(2,1,10)"}, DnCase{1, 1, "ispLG1905_SetDayNight(2,1,5)"},
                          DnCase{3, 0, "ispLG1905_SetDayNight(1,1,5)"}}) {
    DayNightSetting d{};
    d.dnn_mode = 2;
    d.dnn_manual_mode = 1;
    d.dnn_delaytime_mode = 10;
    d.forced_flag = c.forced;
    d.forced_state = c.state;
    EXPECT_EQ(streamerCodec_SetDayNightLG1905(&d), 0);
    EXPECT_EQ(calls(), Lines{c.expected});
  }

  const Lines exposure = {"ispLG1905_SetAGC(1)", "ispLG1905_SetSensUp(1,3)", "ispLG1905_SetShutterSpeed(5)",
                          "ispLG1905_Set3DDNR(2)"};
  struct BlcCase {
    int32_t mode;
    Lines head;
  };
  // The mode decides which call gets the level 7: SetWDR for 1, SetBLC for 2, SetHSBLC for 3 and
  // none for 0. The four exposure lines follow in each case.
  for (const BlcCase& c :
       {BlcCase{0, {"ispLG1905_SetBLCMode(0)"}}, BlcCase{1, {"ispLG1905_SetBLCMode(1)", "ispLG1905_SetWDR(7)"}},
        BlcCase{2, {"ispLG1905_SetBLCMode(2)", "ispLG1905_SetBLC(7)"}},
        BlcCase{3, {"ispLG1905_SetBLCMode(3)", "ispLG1905_SetHSBLC(7)"}}}) {
    ImageSetting s{};
    s.blc_wdr_mode = c.mode;
    s.blc_level = 7;
    s.ae_agc_mode = 1;
    s.ae_sensup_mode = 1;
    s.ae_sensup_level = 3;
    s.ae_shutter_speed = 5;
    s.dnr_level = 2;
    EXPECT_EQ(streamerCodec_ApplyBlcLG1905(&s), 0);
    EXPECT_EQ(calls(), concat({c.head, exposure}));
  }

  // Privacy mode 0 sends the mode alone. A nonzero mode also sends the RCP mode and one colour
  // call with red, green, blue and transparency.
  ImageSetting p{};
  EXPECT_EQ(streamerCodec_ApplyPrivacyLG1905(&p), 0);
  EXPECT_EQ(calls(), Lines{"ispLG1905_SetPrivacyMaskMode(0)"});
  p.privacy_mode = 2;
  p.privacy_rcp = 1;
  p.privacy_colorr = 10;
  p.privacy_colorg = 20;
  p.privacy_colorb = 30;
  p.transparency = 1;
  EXPECT_EQ(streamerCodec_ApplyPrivacyLG1905(&p), 0);
  EXPECT_EQ(calls(), (Lines{"ispLG1905_SetPrivacyMaskMode(2)", "ispLG1905_SetPrivacyMaskRcpMode(1)",
                            "ispLG1905_SetPrivacyMaskColor(10,20,30,1)"}));
}

TEST_F(Lg1905, LanguageNames) {
  // The buffer is input and output at once: after is what the call leaves in it.
  struct Case {
    const char* text;
    int code;
    const char* after;
  };
  // Names must match exactly, including case and the spelling "Italien". Anything else, the empty
  // text included, gives code 0, and the buffer is rewritten to "English".
  const Case cases[] = {
      {"English", 0, "English"}, {"French", 4, "French"},    {"Italien", 5, "Italien"}, {"Spanish", 6, "Spanish"},
      {"German", 9, "German"},   {"Russian", 11, "Russian"}, {"french", 0, "English"},  {"GERMAN", 0, "English"},
      {"Klingon", 0, "English"}, {"", 0, "English"},         {"Italian", 0, "English"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[32] = {};
    std::strncpy(buf, c.text, sizeof buf - 1);
    EXPECT_EQ(streamerCodec_LG1905LanguageCode(buf), c.code);
    EXPECT_STREQ(buf, c.after);
  }
  // A full buffer without an end is cut at 31 bytes, never read past.
  char full[32];
  std::memset(full, 'x', sizeof full);
  EXPECT_EQ(streamerCodec_LG1905LanguageCode(full), 0);
  EXPECT_STREQ(full, "English");
}

TEST_F(Lg1905, LanguageFile) {
  struct Case {
    const char* content;  // nullptr: no file
    const char* expected;
  };
  // A trailing newline does not spoil the match. The long text begins with "German" but still
  // gives 0 and not 9, so a matching start is not enough.
  const Case cases[] = {
      {"Spanish", "ispLG1905_Language_Mode(6)"},
      {"Russian\n", "ispLG1905_Language_Mode(11)"},
      {"russian\n", "ispLG1905_Language_Mode(0)"},
      {"Deutsch", "ispLG1905_Language_Mode(0)"},
      {"German and a very long tail that does not fit the buffer", "ispLG1905_Language_Mode(0)"},
      {nullptr, "ispLG1905_Language_Mode(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    // The root directory is shared by all rows, so without this the row with no file would still
    // find the text of the row before.
    std::filesystem::remove(root_ + "/mnt/user/conf.d/language");
    if (c.content) write_language(c.content);
    EXPECT_EQ(streamerCodec_SetLanguageLG1905(), 0);
    EXPECT_EQ(calls(), Lines{c.expected});
  }
}

TEST_F(Lg1905, RefusesMissingSectionAndOtherModules) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(streamerCodec_ApplyImageLG1905(nullptr), -1);
  EXPECT_EQ(streamerCodec_ApplyAeAwbLG1905(nullptr), -1);
  EXPECT_EQ(streamerCodec_SetDayNightLG1905(nullptr), -1);
  EXPECT_EQ(streamerCodec_ApplyBlcLG1905(nullptr), -1);
  EXPECT_EQ(streamerCodec_ApplyPrivacyLG1905(nullptr), -1);
  module(CAM_MODULE_ZKR);
  ImageSetting s{};
  EXPECT_EQ(streamerCodec_ApplyImageLG1905(&s), -1);
  // This applier takes no section, so the wrong module type is the only refusal tested for it.
  EXPECT_EQ(streamerCodec_SetLanguageLG1905(), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls(), Lines{});
}

}  // namespace
