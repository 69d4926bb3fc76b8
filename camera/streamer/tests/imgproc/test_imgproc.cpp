// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Register and variable writes of the picture, exposure and white-balance
// operations, compared with the sensor's tables.
#include <cstdio>

#include "imgproc_fixture.h"

namespace {

// Calls one picture, exposure or white-balance operation at a time and compares the exact, ordered
// list of sensor writes with the expected one. The helpers here format expected writes as the
// simulator logs them, with the value in decimal: page 1, register 0x36, value 776 becomes
// "1.0x36=776". Since writes() empties the log, each comparison covers what happened since the
// last call, and some tests call it merely to discard set-up traffic. Where the order does not
// matter, tests read the simulated registers and variables instead.
std::string reg(int page, int r, int v) {
  char b[32];
  std::snprintf(b, sizeof b, "%d.0x%02X=%d", page, r, v);
  return b;
}
// Sensor variables carry a leading v to tell them from registers: driver 1, offset 0x15, value
// 0x60 becomes "v 1.0x15=96".
std::string var(int d, int o, int v) {
  char b[32];
  std::snprintf(b, sizeof b, "v %d.0x%02X=%d", d, o, v);
  return b;
}
using Lines = std::vector<std::string>;

}  // namespace

TEST_F(ImgProc, EdgeLevelsWriteTheirTable) {
  const int table[21] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31, 36};
  for (int level = 0; level <= 20; ++level) {
    isp_SetEdge(level);
    // The table value goes into the high byte and the low byte stays 8. Level 8 gives 12 * 256 + 8
    // = 3080, level 20 gives 36 * 256 + 8 = 9224.
    EXPECT_EQ(writes(), Lines{reg(1, 0x36, table[level] * 256 + 8)}) << level;
  }
  EXPECT_EQ(mt9d131sim_Reg(1, 0x36), 9224);
  EXPECT_EQ(isp_SetEdge(21), -1);
  EXPECT_TRUE(writes().empty());
}

TEST_F(ImgProc, SaturationManualAndAutomatic) {
  for (int level = 0; level <= 16; ++level) {
    isp_SetSaturation(level, 0);
    // Each level adds 16, but level 16 would give 256, which no longer fits in a byte, so 255 is
    // written.
    EXPECT_EQ(writes(), (Lines{var(1, 0x15, 0x60), var(3, 0x52, level == 16 ? 255 : 16 * level)})) << level;
  }
  isp_SetSaturation(3, 1);
  // Automatic mode sets bit 1 of the variable (0x60 becomes 0x62) and writes no saturation value,
  // so the level given is not sent.
  EXPECT_EQ(writes(), Lines{var(1, 0x15, 0x62)});
  EXPECT_EQ(isp_SetSaturation(17, 0), -1);  // refused before anything is written
  EXPECT_TRUE(writes().empty());
}

TEST_F(ImgProc, BrightnessManualExposure) {
  g_imgProc.ae_mode = 3;
  struct Case {
    // The value is 10 * level - 5, with 1 for level 0. Up to 55, register 0x3C gets 97 - value: 45
    // gives 52. Beyond that it stays at 42 and the excess goes into the high byte of 0xBF: 195 -
    // 55 = 140, and 140 * 256 = 35840.
    int level, value, r3c, rbf;
  } cases[] = {{0, 1, 96, 0}, {5, 45, 52, 0}, {6, 55, 42, 0}, {20, 195, 42, 35840}};
  for (const auto& c : cases) {
    EXPECT_EQ(isp_SetBrightness(c.level), 0);
    EXPECT_EQ(writes(), (Lines{reg(1, 0x3C, c.r3c), reg(1, 0xBF, c.rbf)})) << c.level;
    EXPECT_EQ(g_imgProc.brightness, c.value);
    EXPECT_EQ(g_imgProc.target, c.value);
    EXPECT_EQ(g_imgProc.win_low, c.value);
  }
  EXPECT_EQ(isp_SetBrightness(21), -1);
}

TEST_F(ImgProc, BrightnessAutomaticSetsSensorTarget) {
  g_imgProc.ae_mode = 1;
  // A value other than 1, so the log shows that the 1 written during the change is replaced by the
  // old 9 afterwards.
  mt9d131sim_SetVar(2, 0x07, 9);
  mt9d131sim_SetVar(2, 0x22, 128);
  EXPECT_EQ(isp_SetBrightness(6), 0);
  EXPECT_EQ(writes(), (Lines{var(2, 0x07, 1), var(2, 0x06, 55), var(2, 0x07, 9)}));
  g_imgProc.night = 1;  // in night the exposure window goes wide
  isp_SetBrightness(2);
  EXPECT_EQ(writes(), (Lines{var(2, 0x07, 1), var(2, 0x06, 15), var(2, 0x07, 9), var(2, 0x22, 384)}));
}

TEST_F(ImgProc, GammaOnlyWritesTheRowUnchanged) {
  g_imgProc.contrast_level = 0;
  EXPECT_EQ(isp_SetGamma(6), 0);
  // A row has 19 points, packed two to a register: point 2j in the low byte, 2j + 1 in the high
  // byte. The tenth register has a single point left, so its high byte is 0.
  const uint8_t* k = kIspGamma[6];
  Lines want;
  // First gamma after start-up goes descending.
  for (int j = 9; j >= 0; --j) want.push_back(reg(1, 0xB2 + j, (j < 9 ? k[2 * j + 1] : 0) << 8 | k[2 * j]));
  EXPECT_EQ(writes(), want);
  EXPECT_EQ(mt9d131sim_Page(), 1);
}

TEST_F(ImgProc, GammaBeforeAnyContrastIsThePlainCurve) {
  // The contrast level is still "not set": no merge with a row that does not exist.
  ASSERT_EQ(g_imgProc.contrast_level, ISP_LEVEL_UNSET);
  EXPECT_EQ(isp_SetGamma(3), 0);
  auto w = writes();
  ASSERT_EQ(w.size(), 10u);
  for (int j = 0; j < 9; ++j)
    EXPECT_EQ(mt9d131sim_Reg(1, 0xB2 + j), kIspGamma[3][2 * j + 1] << 8 | kIspGamma[3][2 * j]);
}

TEST_F(ImgProc, ContrastBeforeAnyGammaStaysInsideTables) {
  EXPECT_EQ(isp_SetContrast(14), 0);
  EXPECT_EQ(writes().size(), 10u);
  EXPECT_EQ(mt9d131sim_Reg(1, 0xBB) >> 8, 0);
}

// The third argument is the knee before this one. The result does not drop below it in these
// cases: 100 with 128 after 150 gives 150. A 255 paired with 128 returns the previous knee, 10,
// while 255 paired with 255 stays 255.
TEST_F(ImgProc, KneeMerge) {
  EXPECT_EQ(isp_MergeKnee(99, 8, 37), 54);
  EXPECT_EQ(isp_MergeKnee(200, 128, 150), 200);
  EXPECT_EQ(isp_MergeKnee(100, 128, 150), 150);
  EXPECT_EQ(isp_MergeKnee(255, 128, 10), 10);
  EXPECT_EQ(isp_MergeKnee(255, 255, 200), 255);
}

TEST_F(ImgProc, MergedCurveMatchesHandComputation) {
  ASSERT_EQ(isp_SetGammaContrast(12, 5), 0);
  // Gamma 12 skips the re-shaping: each knee is the plain merge.
  int p = 0, m[20] = {};
  for (int i = 0; i < 19; ++i) {
    int g = kIspGamma[12][i];
    // A gamma point of 0 stays 0 and also resets p. Elsewhere the maximum keeps the curve from
    // falling.
    m[i] = g == 0 ? 0 : std::max(isp_MergeKnee(g, kIspContrast[5][i], p), p);
    p = m[i];
  }
  for (int j = 0; j < 10; ++j) EXPECT_EQ(mt9d131sim_Reg(1, 0xB2 + j), (m[2 * j + 1] & 0xff) << 8 | (m[2 * j] & 0xff)) << j;
}

TEST_F(ImgProc, GammaContrastWithContrastZeroWritesPlainGamma) {
  // Leaves a merged curve in the registers first, so the next call has to overwrite it for the
  // check to pass.
  isp_SetGammaContrast(4, 7);
  writes();
  ASSERT_EQ(isp_SetGammaContrast(8, 0), 0);
  for (int j = 0; j < 9; ++j) EXPECT_EQ(mt9d131sim_Reg(1, 0xB2 + j), kIspGamma[8][2 * j + 1] << 8 | kIspGamma[8][2 * j]);
}

TEST_F(ImgProc, LevelsOutsideTheTablesAreRefused) {
  EXPECT_EQ(isp_SetGamma(15), -1);
  EXPECT_EQ(isp_SetContrast(255), -1);
  EXPECT_EQ(isp_SetGammaContrast(15, 0), -1);
  EXPECT_EQ(isp_SetGammaContrast(0, 255), -1);
  EXPECT_TRUE(writes().empty());
  // A refused level is not remembered either; otherwise a later contrast change would merge with a
  // row that does not exist.
  EXPECT_EQ(g_imgProc.gamma_level, ISP_LEVEL_UNSET);
}

TEST_F(ImgProc, FlipAndMirrorBits) {
  // Bits 8 and 9 are set beforehand to show that flip (bit 0) and mirror (bit 1) change nothing
  // but their own bit.
  mt9d131sim_SetReg(0, 0x20, 0x0300);
  isp_SetFlip(1);
  isp_SetMirror(1);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x20), 0x0303);
  isp_SetFlip(0);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x20), 0x0302);
  isp_SetMirror(0);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x20), 0x0300);
  EXPECT_EQ(isp_WriteReg22(1), -1);
  EXPECT_EQ(isp_WriteReg22(0), 0);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x16), 1);
}

TEST_F(ImgProc, ShutterPerCaptureSize) {
  struct Row {
    int w, h;
    // One pair per level, 0 to 10: the first number goes to register 0x09, the second to 0x0C.
    int cells[11][2];
  } rows[] = {
      {1600, 1200, {{12, 118}, {23, 367}, {46, 64}, {114, 231}, {189, 1206}, {227, 0}, {377, 1018}, {453, 0}, {753, 42}, {2260, 1310}, {5649, 1346}}},
      {1280, 1024, {{13, 332}, {26, 794}, {51, 144}, {128, 1143}, {213, 1132}, {216, 0}, {424, 1136}, {438, 0}, {848, 622}, {2542, 978}, {6354, 1066}}},
      {1280, 720, {{26, 778}, {51, 112}, {102, 354}, {255, 1081}, {425, 554}, {507, 0}, {847, 518}, {1016, 0}, {1696, 312}, {5085, 476}, {12712, 598}}},
      {1152, 864, {{26, 781}, {51, 118}, {102, 366}, {255, 1008}, {425, 602}, {507, 0}, {847, 614}, {1016, 0}, {1696, 505}, {5085, 976}, {12711, 471}}},
  };
  for (const auto& r : rows) {
    g_testWidth = r.w;
    g_testHeight = r.h;
    for (int level = 0; level <= 10; ++level) {
      // Switched on again for each level, so each pass shows automatic exposure being stopped
      // before the two shutter registers are written.
      mt9d131sim_SetVar(1, 2, 0x0F);
      ASSERT_EQ(aeawb_SetShutter(level), 0);
      EXPECT_EQ(writes(), (Lines{var(1, 2, 0), reg(0, 0x09, r.cells[level][0]), reg(0, 0x0C, r.cells[level][1])}))
          << r.w << "x" << r.h << " level " << level;
      EXPECT_EQ(aeawb_GetAeMode(), 4);
    }
  }
}

TEST_F(ImgProc, ShutterRefusedBeforeExposureStops) {
  mt9d131sim_SetVar(1, 2, 0x0F);
  g_testWidth = 640;
  g_testHeight = 480;
  // No table row exists for 640x480. The size and the level are both checked before variable
  // 1.0x02 is cleared; otherwise a refusal would leave automatic exposure off with no shutter set.
  EXPECT_EQ(aeawb_SetShutter(3), -1);
  g_testWidth = 1600;
  g_testHeight = 1200;
  EXPECT_EQ(aeawb_SetShutter(11), -1);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(mt9d131sim_Var(1, 2), 0x0F);
}

TEST_F(ImgProc, GainStepsFromCapturedBases) {
  // Upper bits of each gain register survive.
  mt9d131sim_SetReg(0, 0x2B, 0x0180 | 40);
  mt9d131sim_SetReg(0, 0x2C, 0x0080 | 40);
  mt9d131sim_SetReg(0, 0x2D, 0x0200 | 40);
  mt9d131sim_SetReg(0, 0x2E, 0x0100 | 33);
  EXPECT_EQ(aeawb_SetGain(5), 0);  // captures only
  EXPECT_EQ(writes(), Lines{var(1, 2, 0)});
  EXPECT_EQ(aeawb_SetGain(10), 0);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x2D), 0x0200 | 112);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x2B), 0x0180 | 94);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x2E), 0x0100 | 94);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x2C), 0x0080 | 127);
  EXPECT_EQ(aeawb_GetAeMode(), 3);
  aeawb_SetGain(0);  // step -5: base - base * 5 / 6
  // In whole numbers 40 * 5 / 6 is 33, so 7 remains. The step is taken from the captured 40, not
  // from the 112 set just before, so steps do not add up.
  EXPECT_EQ(mt9d131sim_Reg(0, 0x2D) & 0x7f, 40 - 33);
  aeawb_SetGain(5);  // back to the captured gains
  EXPECT_EQ(mt9d131sim_Reg(0, 0x2D), 0x0200 | 40);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x2C), 0x0080 | 40);
}

// Values below 1 act like 0 and values above 16 like 16. The written values do not rise steadily:
// 14 gives 30, but 15 gives 22.
TEST_F(ImgProc, SensitivityTable) {
  struct Case {
    int s, v;
  } cases[] = {{-3, 1}, {0, 1}, {1, 4}, {14, 30}, {15, 22}, {16, 31}, {200, 31}};
  for (auto c : cases) {
    aeawb_SetSensitivity(c.s);
    EXPECT_EQ(writes(), Lines{var(2, 0x07, c.v)}) << c.s;
  }
}

TEST_F(ImgProc, FlickerBits) {
  struct Case {
    // Only bits 7 and 6 take part and bit 0 survives. Mode 1 clears bit 7, mode 2 sets both, and
    // mode 3 sets bit 7 and clears bit 6.
    int mode, before, after;
  } cases[] = {{1, 0xC1, 0x41}, {2, 0x01, 0xC1}, {3, 0x41, 0x81}};
  for (auto c : cases) {
    mt9d131sim_SetVar(4, 0x04, static_cast<uint16_t>(c.before));
    aeawb_SetFlicker(c.mode);
    EXPECT_EQ(writes(), (Lines{var(4, 0x04, c.after), var(1, 3, 6)})) << c.mode;
  }
}

TEST_F(ImgProc, ManualWhiteBalanceThenAutoRestoresExposure) {
  mt9d131sim_SetVar(1, 2, 0x0F);
  aeawb_SetManualRgb(10, 20, 30);
  EXPECT_EQ(writes(), (Lines{var(1, 2, 0), var(3, 0x4F, 0), var(3, 0x50, 127), var(3, 0x51, 63), reg(1, 0x6A, 10),
                             reg(1, 0x6D, 20), reg(1, 0x6B, 30), reg(1, 0x6C, 30)}));
  // Manual white balance cleared variable 1.0x02 and remembered that exposure had been on, so
  // going back to automatic restores both.
  aeawb_SetAwbAuto(1);
  EXPECT_EQ(mt9d131sim_Var(1, 2), 0x0F);
  aeawb_SetAwbAuto(1);  // AE-was-on was used up
  EXPECT_EQ(mt9d131sim_Var(1, 2), 0x0F);
}

TEST_F(ImgProc, ExposureModes) {
  mt9d131sim_SetVar(1, 2, 0x0F);
  aeawb_SetShutter(2);
  EXPECT_EQ(mt9d131sim_Var(1, 2), 0);
  aeawb_SetAeMode(1);  // white balance ran before the shutter: both return
  EXPECT_EQ(mt9d131sim_Var(1, 2), 0x0F);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x3C), 42);
  aeawb_SetAeMode(2);
  // Mode 2 clears bits 0 and 1 of 0x0F and leaves bits 2 and 3 set.
  EXPECT_EQ(mt9d131sim_Var(1, 2), 0x0C);
  EXPECT_EQ(aeawb_GetAeMode(), 2);
}

TEST_F(ImgProc, ColourTemperature) {
  EXPECT_EQ(aeawb_SetColourTemp(3, 128), -1);
  EXPECT_EQ(aeawb_SetColourTemp(7, 10), -1);
  writes();
  // Bit 2 is off here. The call sets it while the three gains go to 127, then puts 0x0B back
  // before writing the final gains.
  mt9d131sim_SetVar(1, 2, 0x0B);
  EXPECT_EQ(aeawb_SetColourTemp(3, 27), 0);
  EXPECT_EQ(writes(), (Lines{var(1, 2, 0x0F), var(3, 0x4F, 127), var(3, 0x50, 127), var(3, 0x51, 127), var(1, 2, 0x0B),
                             var(3, 0x4F, 100), var(3, 0x50, 100), var(3, 0x51, 100)}));
  // Mode 3 wrote 127 - 27 = 100, whereas mode 4 writes the 27 itself.
  aeawb_SetColourTemp(4, 27);
  EXPECT_EQ(mt9d131sim_Var(3, 0x51), 27);
}

TEST_F(ImgProc, LowLightModes) {
  // Starts at the wide night value, so mode 1 has to bring it down to 128. With night set, mode 2
  // puts 384 back as its last write.
  mt9d131sim_SetVar(2, 0x22, 384);
  aeawb_SetLowLight(1);
  EXPECT_EQ(writes(), (Lines{var(2, 0x22, 128), var(2, 0x0E, 24), var(2, 0x0D, 0), var(2, 0x17, 8), var(1, 3, 6),
                             reg(1, 0x48, 7), var(1, 3, 5), reg(1, 0x48, 0)}));
  g_imgProc.night = 1;
  aeawb_SetLowLight(2);
  EXPECT_EQ(writes(), (Lines{var(2, 0x0E, 6), var(2, 0x0D, 6), var(2, 0x17, 6), var(1, 3, 6), var(1, 3, 5),
                             var(2, 0x22, 384)}));
  EXPECT_EQ(g_imgProc.low_light, 2);
  aeawb_SetLowLight(9);
  EXPECT_EQ(g_imgProc.low_light, 2);
  EXPECT_TRUE(writes().empty());
}
