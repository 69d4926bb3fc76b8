// The tables of this file are laid out by hand, a row a line.
// clang-format off
// FCB camera block: each applier takes the camera-module lock around its
// driver calls itself (the test calls them without it).
#include "appliers_fixture.h"

namespace {

// Checks which driver calls the FCB camera block gets for given settings, in what order, and which
// values are held back. A test picks the module with module(), scripts what the faked reads
// answer, fills a setting with base values, lets a table row change a few fields and runs one
// applier. calls() then takes the logged lines for comparison and empties the log for the next
// row. Because locked() adds the lock mark to the expected lines, a driver call made outside the
// lock fails a test just as a wrong value does.
class Fcb : public Appliers {};

// One table row. set edits a setting already filled with the base values, so a row names only what
// differs from them. expected is written without the lock mark, which the loop adds.
struct AeAwbCase {
  const char* name;
  int model;
  const char* form_factor;
  std::function<void(AeAwbSetting&)> set;
  Lines expected;
};

// Base: manual mode (ae_mode 2), AE response 3, gain limit 9, shutter 6,
// iris 8, gain 2, bright 10, backlight mode 0, white balance 0.
TEST_F(Fcb, AeAwbApplier) {
  // Opening lines of the manual rows: spot metering and slow shutter go off before the mode is
  // set. Stored and block modes are numbered differently: stored 2 goes out as 1, 4 as 2, 6 as 3,
  // and both 0 and 1 as 0.
  const Lines manual_head = {"ispFCB_SetSpotAE(0)", "ispFCB_SetAutoSlowShutter(0)", "ispFCB_SetAEMode(1)",
                             "ispFCB_SetAEResponse(3)", "ispFCB_SetGainLimit(9)"};
  // Closing lines for the base values: backlight mode 0 gives wide-dynamic mode 1, and white
  // balance 0 goes out as 0.
  const Lines tail = {"ispFCB_SetWDMode(1)", "ispFCB_SetWhiteBalance(0)"};
  // The iris limits depend on the model. Model 3 raises a stored 0 to 4 and drops 3; model 4 sends
  // 0 as it is and drops 18. A dropped iris does not stop the rest, so shutter 6 and gain 2 still
  // go out. Stored mode 4 sends the shutter without iris or gain, and mode 6 sends the iris
  // without shutter or gain.
  const AeAwbCase cases[] = {
      {"manual, model 4", 4, "BOX", [](AeAwbSetting&) {},
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetIris(8)", "ispFCB_SetGain(2)"}, tail})},
      {"model 3: iris 0 is sent as 4", 3, "BOX", [](AeAwbSetting& a) { a.ae_exposure = 0; },
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetIris(4)", "ispFCB_SetGain(2)"}, tail})},
      {"model 3: iris 3 is not sent", 3, "BOX", [](AeAwbSetting& a) { a.ae_exposure = 3; },
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetGain(2)"}, tail})},
      {"model 4: iris 18 is not sent", 4, "BOX", [](AeAwbSetting& a) { a.ae_exposure = 18; },
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetGain(2)"}, tail})},
      {"model 4: iris 0 is sent as 0", 4, "BOX", [](AeAwbSetting& a) { a.ae_exposure = 0; },
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetIris(0)", "ispFCB_SetGain(2)"}, tail})},
      {"all-in-one model 3: gain limit 13", 3, "AIO", [](AeAwbSetting& a) { a.ae_mode = 4; },
       {"ispFCB_SetSpotAE(0)", "ispFCB_SetAutoSlowShutter(0)", "ispFCB_SetAEMode(2)", "ispFCB_SetAEResponse(3)",
        "ispFCB_SetGainLimit(13)", "ispFCB_SetShutter(6)", "ispFCB_SetWDMode(1)", "ispFCB_SetWhiteBalance(0)"}},
      {"iris priority", 4, "BOX", [](AeAwbSetting& a) { a.ae_mode = 6; },
       {"ispFCB_SetSpotAE(0)", "ispFCB_SetAutoSlowShutter(0)", "ispFCB_SetAEMode(3)", "ispFCB_SetAEResponse(3)",
        "ispFCB_SetGainLimit(9)", "ispFCB_SetIris(8)", "ispFCB_SetWDMode(1)", "ispFCB_SetWhiteBalance(0)"}},
      {"full auto with slow shutter and spot",
       4, "BOX",
       [](AeAwbSetting& a) {
         // Stored 1 and stored 0 both end in block mode 0 but take different paths. With 1 the two
         // switch-off lines do not come first; slow shutter and spot go out once, after the gain
         // limit, with their stored values.
         a.ae_mode = 1;
         a.ae_slow_shutter = 1;
         a.ae_spot = 1;
         // The position (12,5) is sent right after spot metering is switched on. Rows with spot
         // off send no position.
         a.ae_spot_x = 12;
         a.ae_spot_y = 5;
         // Backlight mode 1 switches the backlight on and leaves wide-dynamic mode at 1.
         a.ae_blc_level = 1;
       },
       {"ispFCB_SetAEMode(0)", "ispFCB_SetAEResponse(3)", "ispFCB_SetGainLimit(9)", "ispFCB_SetAutoSlowShutter(1)",
        "ispFCB_SetSpotAE(1)", "ispFCB_SetSpotAEPosition(12,5)", "ispFCB_SetBackLight(1)", "ispFCB_SetWDMode(1)",
        "ispFCB_SetWhiteBalance(0)"}},
      {"stored full auto (0): slow shutter not used, wide-dynamic by backlight mode",
       4, "BOX",
       [](AeAwbSetting& a) {
         // With stored 0 the slow shutter of 1 still goes out as 0, and the slow shutter and spot
         // lines appear twice, before and after the mode.
         a.ae_mode = 0;
         a.ae_slow_shutter = 1;
         // Backlight mode 3 gives backlight 0 and wide-dynamic mode 2, so the one stored value
         // drives two driver calls.
         a.ae_blc_level = 3;
       },
       {"ispFCB_SetSpotAE(0)", "ispFCB_SetAutoSlowShutter(0)", "ispFCB_SetAEMode(0)", "ispFCB_SetAEResponse(3)",
        "ispFCB_SetGainLimit(9)", "ispFCB_SetAutoSlowShutter(0)", "ispFCB_SetSpotAE(0)", "ispFCB_SetBackLight(0)",
        "ispFCB_SetWDMode(2)", "ispFCB_SetWhiteBalance(0)"}},
      {"backlight mode 6 sends no wide-dynamic mode", 4, "BOX", [](AeAwbSetting& a) { a.ae_blc_level = 6; },
       concat({manual_head,
               {"ispFCB_SetShutter(6)", "ispFCB_SetIris(8)", "ispFCB_SetGain(2)", "ispFCB_SetWhiteBalance(0)"}})},
      {"manual white balance", 4, "BOX",
       [](AeAwbSetting& a) {
         // The mode goes out first, as block mode 5, and the two gains follow it. A gain of 255 is
         // still accepted.
         a.awb_mode = 4;
         a.awb_rgain = 10;
         a.awb_bgain = 255;
       },
       concat({manual_head,
               {"ispFCB_SetShutter(6)", "ispFCB_SetIris(8)", "ispFCB_SetGain(2)", "ispFCB_SetWDMode(1)",
                "ispFCB_SetWhiteBalance(5)", "ispFCB_SetRGain(10)", "ispFCB_SetBGain(255)"}})},
      {"manual white balance with R gain 256 sends no white balance", 4, "BOX",
       [](AeAwbSetting& a) {
         // One gain above 255 holds back the whole group: the mode and the valid B gain of 20 are
         // not sent either, so the block is not switched to manual white balance without its
         // gains.
         a.awb_mode = 4;
         a.awb_rgain = 256;
         a.awb_bgain = 20;
       },
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetIris(8)", "ispFCB_SetGain(2)", "ispFCB_SetWDMode(1)"}})},
      {"white balance 3 is block mode 4", 4, "BOX", [](AeAwbSetting& a) { a.awb_mode = 3; },
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetIris(8)", "ispFCB_SetGain(2)", "ispFCB_SetWDMode(1)",
                             "ispFCB_SetWhiteBalance(4)"}})},
      {"white balance 7 is block mode 9", 4, "BOX", [](AeAwbSetting& a) { a.awb_mode = 7; },
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetIris(8)", "ispFCB_SetGain(2)", "ispFCB_SetWDMode(1)",
                             "ispFCB_SetWhiteBalance(9)"}})},
      {"white balance 8 sends nothing", 4, "BOX", [](AeAwbSetting& a) { a.awb_mode = 8; },
       concat({manual_head, {"ispFCB_SetShutter(6)", "ispFCB_SetIris(8)", "ispFCB_SetGain(2)", "ispFCB_SetWDMode(1)"}})},
  };
  for (const AeAwbCase& c : cases) {
    SCOPED_TRACE(c.name);
    module(CAM_MODULE_FCB, c.model, c.form_factor);
    // The base values sent in manual mode differ from each other (3, 9, 6, 8, 2), so two swapped
    // fields would show up in the log.
    AeAwbSetting a{};
    a.ae_mode = 2;
    a.ae_sensitivity = 3;
    a.ae_gain_limit = 9;
    a.ae_shutter_speed = 6;
    a.ae_exposure = 8;
    a.ae_gain = 2;
    // No row of this table enters bright mode, so a SetBright line carrying this 10 would fail the
    // comparison.
    a.ae_bright = 10;
    c.set(a);
    // Copied after the row's change. The byte compare at the end shows that adjusted values are
    // not written back: an iris of 0 that is sent as 4 stays 0 in the setting.
    const AeAwbSetting before = a;
    EXPECT_EQ(streamerCodec_ApplyAeAwbFCB(&a), 0);
    EXPECT_EQ(calls(), locked(c.expected));
    EXPECT_EQ(std::memcmp(&before, &a, sizeof a), 0);
  }
}

// Bright mode is entered through full auto unless the block is in full auto,
// shutter or iris priority already; bright values out of range are not sent.
TEST_F(Fcb, BrightModeSwitch) {
  // current_mode is what the faked block reports, in the block's own numbering (0 full auto, 1
  // manual, 4 bright), not in that of the stored ae_mode.
  struct Case {
    int current_mode, model;
    int32_t bright;
    Lines expected;
  };
  // The lines that follow the detour, or the mode read when there is none. Stored mode 7 goes out
  // as block mode 4.
  const Lines bright_tail = {"ispFCB_SetSpotAE(0)", "ispFCB_SetAutoSlowShutter(0)", "ispFCB_SetAEMode(4)",
                             "ispFCB_SetAEResponse(3)", "ispFCB_SetGainLimit(9)"};
  // Only the first row reads manual (1), so full auto is set up with response, gain limit and slow
  // shutter before the bright lines. Rows that read 2, 0 or 4 go straight on. Model 4 sends 31 and
  // drops 32; model 3 sends 0 and drops 4. A dropped value still leaves the block in bright mode.
  const Case cases[] = {
      {1, 4, 31,
       concat({{"ispFCB_GetAEMode()", "ispFCB_SetAEMode(0)", "ispFCB_SetAEResponse(3)", "ispFCB_SetGainLimit(9)",
                "ispFCB_SetAutoSlowShutter(0)"},
               bright_tail, {"ispFCB_SetBright(31)", "ispFCB_SetWDMode(1)", "ispFCB_SetWhiteBalance(0)"}})},
      {2, 4, 32,
       concat({{"ispFCB_GetAEMode()"}, bright_tail, {"ispFCB_SetWDMode(1)", "ispFCB_SetWhiteBalance(0)"}})},
      {0, 3, 4, concat({{"ispFCB_GetAEMode()"}, bright_tail, {"ispFCB_SetWDMode(1)", "ispFCB_SetWhiteBalance(0)"}})},
      {4, 3, 0,
       concat({{"ispFCB_GetAEMode()"}, bright_tail,
               {"ispFCB_SetBright(0)", "ispFCB_SetWDMode(1)", "ispFCB_SetWhiteBalance(0)"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current_mode);
    module(CAM_MODULE_FCB, c.model);
    // The block hands its mode back through an output argument, so it is scripted with
    // fake_set_out. fake_set_result would script the return value of the call instead.
    fake_set_out("ispFCB_GetAEMode", c.current_mode);
    AeAwbSetting a{};
    a.ae_mode = 7;
    a.ae_sensitivity = 3;
    a.ae_gain_limit = 9;
    a.ae_bright = c.bright;
    EXPECT_EQ(streamerCodec_ApplyAeAwbFCB(&a), 0);
    EXPECT_EQ(calls(), locked(c.expected));
  }
}

// One row of the image table. It has no form factor, so module() uses its default, BOX.
struct ImageCase {
  const char* name;
  int model;
  std::function<void(ImageSetting&)> set;
  Lines expected;
};

// Base: brightness 3, aperture 5, colour gain 6 / effect 2, high resolution
// 1 / high sensitivity 0, custom gamma 1 / chroma 2, mirror 1, flip 0, noise
// reduction 3, focus mode 1 with limit 4, active 9 and interval 8,
// sensitivity 1, digital zoom 1.
TEST_F(Fcb, ImageApplier) {
  // Six lines while exposure compensation is on. Model4EffectAndGammaExclusion relies on that
  // number to find where the model-specific lines begin.
  const Lines head = {"ispFCB_SetExpCompOnOff(1)", "ispFCB_SetExpComp(3)", "ispFCB_SetAperture(5)",
                      "ispFCB_SetColorGain(6)", "ispFCB_SetHighResolution(1)", "ispFCB_SetHighSensitivity(0)"};
  // Model 4 inverts the flip: 0 goes out as 1, and both 1 and 2 as 0, while model 3 sends 0 and 1
  // unchanged. The same model also reads the picture effect and gamma before it sets a gamma.
  // Models 3 and 4 each have their own focus call, and the model 5 row sends neither a focus mode
  // nor a focus sensitivity.
  const ImageCase cases[] = {
      {"model 3", 3, [](ImageSetting&) {},
       concat({head,
               {"ispFCB_SetGamma(1)", "ispFCB_SetChromaSuppress(2)", "ispFCB_SetMirror(1)", "ispFCB_SetPictureFlip(0)",
                "ispFCB_SetNoiseReduction(3)", "ispFCB_SetFocusModeModel3(1,4,9,8)", "ispFCB_SetAFSensitivity(1)",
                "ispFCB_SetDZoom(1)"}})},
      {"model 3 flip 1 is sent as 1", 3, [](ImageSetting& s) { s.flip = 1; },
       concat({head,
               {"ispFCB_SetGamma(1)", "ispFCB_SetChromaSuppress(2)", "ispFCB_SetMirror(1)", "ispFCB_SetPictureFlip(1)",
                "ispFCB_SetNoiseReduction(3)", "ispFCB_SetFocusModeModel3(1,4,9,8)", "ispFCB_SetAFSensitivity(1)",
                "ispFCB_SetDZoom(1)"}})},
      {"model 4 flip 1 is sent as 0", 4, [](ImageSetting& s) { s.flip = 1; },
       concat({head,
               {"ispFCB_GetPictureEffect()", "ispFCB_GetGamma()", "ispFCB_SetGamma(1)", "ispFCB_SetChromaSuppress(2)",
                "ispFCB_SetMirror(1)", "ispFCB_SetPictureFlip(0)", "ispFCB_SetNoiseReduction(3)",
                "ispFCB_SetFocusModeModel4(1,4,9,8)", "ispFCB_SetAFSensitivity(1)", "ispFCB_SetDZoom(1)"}})},
      {"model 4 flip 0 is sent as 1", 4, [](ImageSetting&) {},
       concat({head,
               {"ispFCB_GetPictureEffect()", "ispFCB_GetGamma()", "ispFCB_SetGamma(1)", "ispFCB_SetChromaSuppress(2)",
                "ispFCB_SetMirror(1)", "ispFCB_SetPictureFlip(1)", "ispFCB_SetNoiseReduction(3)",
                "ispFCB_SetFocusModeModel4(1,4,9,8)", "ispFCB_SetAFSensitivity(1)", "ispFCB_SetDZoom(1)"}})},
      {"model 4 flip 2 is sent as 0, custom gamma 0 sends the effect, focus mode 3 no sensitivity", 4,
       [](ImageSetting& s) {
         s.flip = 2;
         // Custom gamma 0 with chroma suppression 2. Only with custom gamma 0 does model 4 send
         // the effect 2 from color_gain, after SetGamma(0); with gamma 1 the effect is left out.
         s.gamma = gs_make_halves(0, 2);
         s.af_mode = 3;
       },
       concat({head,
               {"ispFCB_GetPictureEffect()", "ispFCB_GetGamma()", "ispFCB_SetGamma(0)", "ispFCB_SetPictureEffect(2)",
                "ispFCB_SetChromaSuppress(2)", "ispFCB_SetMirror(1)", "ispFCB_SetPictureFlip(0)",
                "ispFCB_SetNoiseReduction(3)", "ispFCB_SetFocusModeModel4(3,4,9,8)", "ispFCB_SetDZoom(1)"}})},
      {"brightness 7 switches exposure compensation off", 5, [](ImageSetting& s) { s.brightness = 7; },
       {"ispFCB_SetExpCompOnOff(0)", "ispFCB_SetAperture(5)", "ispFCB_SetColorGain(6)", "ispFCB_SetHighResolution(1)",
        "ispFCB_SetHighSensitivity(0)", "ispFCB_SetGamma(1)", "ispFCB_SetChromaSuppress(2)", "ispFCB_SetMirror(1)",
        "ispFCB_SetPictureFlip(0)", "ispFCB_SetNoiseReduction(3)", "ispFCB_SetDZoom(1)"}},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    module(CAM_MODULE_FCB, c.model);
    // The block's picture effect and gamma read 5 and 7: neither is reset.
    fake_set_out("ispFCB_GetPictureEffect", 5);
    fake_set_out("ispFCB_GetGamma", 7);
    ImageSetting s{};
    s.brightness = 3;
    s.sharpness = 5;
    // Three fields carry two settings each, given to gs_make_halves in this order: colour gain 6
    // and effect 2, high resolution 1 and high sensitivity 0, custom gamma 1 and chroma
    // suppression 2.
    s.color_gain = gs_make_halves(6, 2);
    s.deffect = gs_make_halves(1, 0);
    s.gamma = gs_make_halves(1, 2);
    s.mirror = 1;
    s.nr_level = 3;
    s.af_mode = 1;
    s.af_limit = 4;
    // The focus call takes active before interval, so interval 8 and active 9 arrive as (1,4,9,8).
    s.af_interval = 8;
    s.af_active = 9;
    s.af_sensitivity = 1;
    s.d_zoom = 1;
    c.set(s);
    EXPECT_EQ(streamerCodec_ApplyImageFCB(&s), 0);
    EXPECT_EQ(calls(), locked(c.expected));
  }
}

// Model 4: a block gamma of 0 resets the picture effect, a block picture
// effect of 0 resets the gamma.
TEST_F(Fcb, Model4EffectAndGammaExclusion) {
  module(CAM_MODULE_FCB, 4);
  // Both reads answer 0, so both resets are expected in the same run, the picture effect first.
  fake_set_out("ispFCB_GetPictureEffect", 0);
  fake_set_out("ispFCB_GetGamma", 0);
  ImageSetting s{};
  // The setting's own gamma 3 must come after the reset to 0, or the reset would undo it.
  // Brightness stays 0, which keeps exposure compensation on and the opening at six lines.
  s.gamma = gs_make_halves(3, 0);
  ASSERT_EQ(streamerCodec_ApplyImageFCB(&s), 0);
  Lines got = calls();
  const Lines want = locked({"ispFCB_GetPictureEffect()", "ispFCB_GetGamma()", "ispFCB_SetPictureEffect(0)",
                             "ispFCB_SetGamma(0)", "ispFCB_SetGamma(3)"});
  ASSERT_GE(got.size(), 11u);
  EXPECT_EQ(Lines(got.begin() + 6, got.begin() + 11), want);
  // A failed read changes nothing.
  fake_set_result("ispFCB_GetGamma", -1);
  // With both reads failing, the two resets drop out and SetGamma(3) directly follows the reads,
  // so the slice shrinks from five lines to three.
  fake_set_result("ispFCB_GetPictureEffect", -1);
  ASSERT_EQ(streamerCodec_ApplyImageFCB(&s), 0);
  got = calls();
  EXPECT_EQ(Lines(got.begin() + 6, got.begin() + 9),
            locked({"ispFCB_GetPictureEffect()", "ispFCB_GetGamma()", "ispFCB_SetGamma(3)"}));
}

// One day/night row, shared by both variants. get_icr is the return value scripted for
// ispFCB_GetICR in the infrared table.
struct DnCase {
  const char* name;
  int model;
  std::function<void(DayNightSetting&)> set;
  int get_icr;
  Lines expected;
};

// Base: auto (mode 0), threshold 12, IR mode 2, not forced.
TEST_F(Fcb, DayNightWithoutIr) {
  // A forced state overrides the stored mode, which is auto in those rows: state 1 acts like night
  // and 0 like day. A fixed state first turns automatic switching off; auto turns it on and then
  // sends the threshold of 12.
  const DnCase cases[] = {
      {"auto", 3, [](DayNightSetting&) {}, 0, {"ispFCB_SetAutoICR(1)", "ispFCB_SetAutoICRLevel(12)"}},
      {"day", 3, [](DayNightSetting& d) { d.dnn_mode = 1; }, 0, {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(0)"}},
      {"night", 3, [](DayNightSetting& d) { d.dnn_mode = 2; }, 0, {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(1)"}},
      {"forced night", 3, [](DayNightSetting& d) { d.forced_flag = 1; d.forced_state = 1; }, 0,
       {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(1)"}},
      {"forced day", 3, [](DayNightSetting& d) { d.forced_flag = 1; d.forced_state = 0; }, 0,
       {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(0)"}},
  };
  for (const DnCase& c : cases) {
    SCOPED_TRACE(c.name);
    module(CAM_MODULE_FCB, c.model);
    DayNightSetting d{};
    d.dnn_switchbw = 12;
    // Nonzero, yet no expected line carries an IR mode: this variant leaves it alone.
    d.ae_dnn_irmode = 2;
    c.set(d);
    EXPECT_EQ(streamerCodec_SetDayNightFCB(&d), 0);
    EXPECT_EQ(calls(), locked(c.expected));
  }
}

TEST_F(Fcb, DayNightWithIr) {
  // On model 3 day and night also set the IR correction, 0 or 1. The model 4 rows have no such
  // line.
  const Lines day3 = {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(0)", "ispFCB_SetIRMode(0)", "ispFCB_SetIRCorrection(0)"};
  const Lines night3 = {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(1)", "ispFCB_SetIRMode(2)",
                        "ispFCB_SetIRCorrection(1)"};
  // Auto reads the block first. Model 3 then sends level 19 instead of the threshold 12, and skips
  // SetAutoICR when the read gives 0. Model 4 sends 12 and goes on even after a read of -1. At
  // night model 4 turns the stored IR mode 2 into 3 and keeps 0 as 0. A forced state of 2 counts
  // as day.
  const DnCase cases[] = {
      {"auto, model 3, block at night: level 19 only", 3, [](DayNightSetting&) {}, 0,
       {"ispFCB_GetICR()", "ispFCB_SetAutoICRLevel(19)"}},
      {"auto, model 3, block by day", 3, [](DayNightSetting&) {}, 1,
       {"ispFCB_GetICR()", "ispFCB_SetAutoICR(1)", "ispFCB_SetAutoICRLevel(19)"}},
      {"auto, model 4: the threshold", 4, [](DayNightSetting&) {}, -1,
       {"ispFCB_GetICR()", "ispFCB_SetAutoICR(1)", "ispFCB_SetAutoICRLevel(12)"}},
      {"auto, unknown model: no level", 5, [](DayNightSetting&) {}, 1, {"ispFCB_GetICR()", "ispFCB_SetAutoICR(1)"}},
      {"day, model 3", 3, [](DayNightSetting& d) { d.dnn_mode = 1; }, 0, day3},
      {"day, model 4", 4, [](DayNightSetting& d) { d.dnn_mode = 1; }, 0,
       {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(0)", "ispFCB_SetIRMode(0)"}},
      {"night, model 3", 3, [](DayNightSetting& d) { d.dnn_mode = 2; }, 0, night3},
      {"night, model 4, IR mode set", 4, [](DayNightSetting& d) { d.dnn_mode = 2; }, 0,
       {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(1)", "ispFCB_SetIRMode(3)"}},
      {"night, model 4, IR mode 0", 4, [](DayNightSetting& d) { d.dnn_mode = 2; d.ae_dnn_irmode = 0; }, 0,
       {"ispFCB_SetAutoICR(0)", "ispFCB_SetICR(1)", "ispFCB_SetIRMode(0)"}},
      {"forced night", 3, [](DayNightSetting& d) { d.forced_flag = 1; d.forced_state = 1; }, 0, night3},
      {"forced day", 3, [](DayNightSetting& d) { d.forced_flag = 1; d.forced_state = 2; }, 0, day3},
  };
  for (const DnCase& c : cases) {
    SCOPED_TRACE(c.name);
    module(CAM_MODULE_FCB, c.model, "AIO");
    // The applier takes this state from the return value of the call, so it is scripted as a
    // result and not as an output.
    fake_set_result("ispFCB_GetICR", c.get_icr);
    DayNightSetting d{};
    d.dnn_switchbw = 12;
    d.ae_dnn_irmode = 2;
    c.set(d);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(streamerCodec_SetDayNightFCBIr(&d), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Checked both ways: the message must appear for model 5 and must be absent for models 3 and
    // 4. The unknown model still returns 0.
    EXPECT_EQ(err.find("Unknown sensor model[5]") != std::string::npos, c.model == 5) << err;
    EXPECT_EQ(calls(), locked(c.expected));
  }
}

TEST_F(Fcb, RefusesMissingSectionAndOtherModules) {
  // The module type is right here, so the null pointer is the only reason left for the -1 results.
  module(CAM_MODULE_FCB, 4);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(streamerCodec_ApplyAeAwbFCB(nullptr), -1);
  EXPECT_EQ(streamerCodec_ApplyImageFCB(nullptr), -1);
  EXPECT_EQ(streamerCodec_SetDayNightFCB(nullptr), -1);
  EXPECT_EQ(streamerCodec_SetDayNightFCBIr(nullptr), -1);
  // Now the sections exist and only the module type is wrong.
  module(CAM_MODULE_ZKR);
  AeAwbSetting a{};
  ImageSetting s{};
  DayNightSetting d{};
  EXPECT_EQ(streamerCodec_ApplyAeAwbFCB(&a), -1);
  EXPECT_EQ(streamerCodec_ApplyImageFCB(&s), -1);
  EXPECT_EQ(streamerCodec_SetDayNightFCB(&d), -1);
  EXPECT_EQ(streamerCodec_SetDayNightFCBIr(&d), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The eight calls share one captured text, so these two checks show that each message was logged
  // at least once, not once per call.
  EXPECT_NE(err.find("Invalid Parameter"), std::string::npos);
  EXPECT_NE(err.find("NOT Support Sensor"), std::string::npos);
  // Not even a read may reach the driver before a refusal.
  EXPECT_EQ(calls(), Lines{});
}

}  // namespace
