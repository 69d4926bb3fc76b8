// Picture settings of the bare sensor: edge, saturation, brightness, the
// tone curve built from a gamma and a contrast level, flip and mirror.
#include <algorithm>

#include "imgproc.h"
#include "imgproc_internal.h"
#include "kandor_host.h"

// One row per gamma level, from the strongest lift of the shadows to the weakest, with 19 points
// rising from 0 to 255. The setters below check a level, take the lock, note the direction of
// change and only then store the level. isp_WriteToneCurve finally sends the plain gamma row or a
// blend with a contrast row, packing points 2j and 2j+1 into register 0xB2 + j.
const uint8_t kIspGamma[15][19] = {
    {0, 37, 99, 136, 163, 179, 191, 200, 208, 215, 221, 227, 232, 236, 240, 244, 248, 252, 255},
    {0, 30, 80, 117, 146, 164, 178, 189, 198, 206, 213, 220, 226, 232, 237, 242, 246, 251, 255},
    {0, 24, 65, 100, 131, 150, 165, 177, 188, 197, 206, 214, 221, 227, 233, 239, 245, 250, 255},
    {0, 19, 52, 85, 117, 138, 154, 167, 179, 189, 199, 207, 215, 223, 230, 237, 243, 249, 255},
    {0, 15, 42, 73, 105, 126, 143, 157, 170, 181, 192, 201, 210, 219, 227, 234, 241, 248, 255},
    {0, 12, 34, 62, 93, 115, 133, 148, 162, 174, 185, 195, 205, 215, 223, 232, 240, 248, 255},
    {0, 10, 28, 53, 84, 106, 124, 139, 154, 166, 179, 190, 200, 210, 220, 229, 238, 247, 255},
    {0, 8, 23, 46, 75, 97, 115, 131, 146, 160, 172, 184, 196, 206, 217, 227, 237, 246, 255},
    {0, 6, 18, 39, 67, 88, 107, 124, 139, 153, 166, 179, 191, 203, 214, 225, 235, 245, 255},
    {0, 4, 12, 29, 54, 74, 93, 109, 125, 140, 155, 169, 182, 195, 208, 220, 232, 244, 255},
    {0, 3, 8, 21, 43, 62, 80, 97, 113, 129, 144, 159, 173, 188, 201, 215, 229, 242, 255},
    {0, 2, 5, 15, 34, 52, 69, 86, 102, 118, 134, 150, 165, 181, 196, 211, 226, 240, 255},
    {0, 2, 3, 11, 27, 44, 60, 76, 92, 109, 125, 141, 157, 174, 190, 206, 222, 239, 255},
    {0, 1, 2, 8, 22, 37, 52, 68, 84, 100, 116, 133, 150, 167, 184, 202, 219, 237, 255},
    {0, 1, 2, 6, 18, 31, 45, 60, 75, 92, 108, 125, 143, 161, 179, 198, 217, 236, 255},
};

// Each row passes through 128 at its eleventh point, and isp_MergeKnee recognises the centre by
// that value. A changed table must keep 128 there and nowhere else.
const uint8_t kIspContrast[15][19] = {
    {0, 4, 8, 16, 32, 48, 64, 80, 96, 112, 128, 143, 159, 175, 191, 207, 223, 239, 255},
    {0, 4, 8, 15, 31, 46, 62, 78, 94, 111, 128, 144, 161, 177, 193, 209, 224, 240, 255},
    {0, 4, 7, 15, 30, 45, 61, 77, 93, 110, 128, 145, 162, 178, 194, 210, 225, 240, 255},
    {0, 3, 7, 14, 29, 44, 59, 75, 92, 110, 128, 145, 163, 180, 196, 211, 226, 241, 255},
    {0, 3, 7, 14, 28, 42, 58, 74, 91, 109, 128, 146, 164, 181, 197, 213, 227, 241, 255},
    {0, 3, 6, 13, 27, 41, 57, 73, 90, 108, 128, 147, 165, 182, 198, 214, 228, 242, 255},
    {0, 3, 6, 13, 26, 40, 55, 71, 89, 107, 128, 148, 166, 184, 200, 215, 229, 242, 255},
    {0, 3, 6, 12, 25, 39, 54, 70, 88, 107, 128, 148, 167, 185, 201, 216, 230, 243, 255},
    {0, 3, 6, 12, 24, 38, 53, 69, 87, 106, 128, 149, 168, 186, 202, 217, 231, 243, 255},
    {0, 3, 5, 11, 23, 36, 50, 67, 85, 105, 128, 150, 170, 188, 205, 219, 232, 244, 255},
    {0, 3, 5, 10, 22, 34, 48, 64, 83, 104, 128, 151, 172, 191, 207, 221, 233, 245, 255},
    {0, 2, 5, 10, 20, 32, 46, 62, 81, 102, 128, 153, 174, 193, 209, 223, 235, 245, 255},
    {0, 2, 4, 9, 19, 31, 44, 60, 79, 101, 128, 154, 176, 195, 211, 224, 236, 246, 255},
    {0, 2, 4, 9, 18, 29, 42, 58, 77, 100, 128, 155, 178, 197, 213, 226, 237, 246, 255},
    {0, 2, 4, 8, 17, 27, 40, 55, 75, 98, 128, 157, 180, 200, 215, 228, 238, 247, 255},
};

namespace {

constexpr const char* kSrc = "ispProc";
constexpr uint8_t kEdge[21] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31, 36};
// Less 84, these are percentages of the way from point 6 to point 13: 0, 15, 29, 43, 57, 72, 86
// and 100.
constexpr int kWeight[8] = {84, 99, 113, 127, 141, 156, 170, 184};
constexpr int kLevels = 15;

bool valid(int level) { return level >= 0 && level < kLevels; }

}  // namespace

void isp_InitDefaults() {
  ImageProcState& s = g_imgProc;
  // The unset marker lets isp_UpdateDirection and isp_WriteToneCurve tell a level that was never
  // chosen from level 0.
  s.gamma_level = s.contrast_level = ISP_LEVEL_UNSET;
  s.gamma_dir = s.contrast_dir = 0;
  s.edge_level = 8;
  s.brightness = 55;
}

int isp_SetEdge(int level) {
  if (level < 0 || level > 20) {
    IMGPROC_LOG(kSrc, 469, "[ISP] Edge Level Err!:%d\n", level);
    return -1;
  }
  std::lock_guard lk(imgProc_Lock());
  // The table value goes into the high byte above a fixed low byte of 8. Level 8 gives 12 * 256 +
  // 8 = 3080.
  int rc = ip_setreg(1, 0x36, static_cast<uint16_t>(kEdge[level] * 256 + 8));
  g_imgProc.edge_level = static_cast<uint8_t>(level);
  return rc;
}

int isp_SetSaturation(int level, int automatic) {
  std::lock_guard lk(imgProc_Lock());
  if (automatic) return ip_setvar(1, 0x15, 0x62);
  if (level < 0 || level > 16) {
    IMGPROC_LOG(kSrc, 430, "[ISP] Saturation Level Err!:%d\n", level);
    return -1;
  }
  ip_setvar(1, 0x15, 0x60);
  // Level 16 would give 256, which does not fit in the eight-bit write, so it is sent as 255.
  return ip_setvar(3, 0x52, static_cast<uint16_t>(level == 16 ? 255 : 16 * level));
}

int isp_SetBrightness(int level) {
  if (level < 0 || level > 20) {
    IMGPROC_LOG(kSrc, 209, "[ISP] brigtness Level Err!:%d\n", level);
    return -1;
  }
  std::lock_guard lk(imgProc_Lock());
  ImageProcState& s = g_imgProc;
  // Level 1 gives 5, level 6 gives 55 and level 20 gives 195. Level 0 gives 1 rather than 0,
  // because imgProc_ResetLoop reads a zero brightness as unset.
  int value = level == 0 ? 1 : 10 * level - 5;
  s.brightness = static_cast<uint8_t>(value);
  irisProc_SetTarget(static_cast<uint8_t>(value));
  int rc;
  if (s.ae_mode == 1) {
    uint16_t gate = ip_var(2, 0x07);
    // The variable stays at 1 while the new target is written and takes effect, then gets its old
    // value back. This path holds the lock for more than a second.
    ip_setvar(2, 0x07, 1);
    host_sleep_us(50000);
    ip_setvar(2, 0x06, static_cast<uint16_t>(value));
    host_sleep_us(1000000);
    rc = ip_setvar(2, 0x07, gate);
    uint8_t dn = s.dn_mode.load();
    if ((s.low_light == 2 && dn != 0 && dn != 2) || s.night.load()) dayNight_SetAeWindow(1);
  } else if (value <= 54) {
    ip_setreg(1, 0x3C, static_cast<uint16_t>(97 - value));
    rc = ip_setreg(1, 0xBF, 0);
  } else {
    ip_setreg(1, 0x3C, 42);
    rc = ip_setreg(1, 0xBF, static_cast<uint16_t>((value - 55) * 256));
  }
  return rc;
}

// The direction decides the order in which the curve registers are written: 2 sends them from the
// last to the first, other values from the first up. An unchanged level keeps the earlier
// direction.
void isp_UpdateDirection(int which, int value) {
  ImageProcState& s = g_imgProc;
  if (which == ISP_GAMMA) {
    if (s.gamma_level == ISP_LEVEL_UNSET) {
      s.gamma_dir = 2;
    } else if (value > s.gamma_level) {
      s.gamma_dir = s.contrast_dir = 1;
    } else if (value < s.gamma_level) {
      s.gamma_dir = s.contrast_dir = 2;
    }
  } else {
    if (s.contrast_level == ISP_LEVEL_UNSET || value > s.contrast_level)
      s.contrast_dir = 1;
    else if (value < s.contrast_level)
      s.contrast_dir = 2;
  }
}

int isp_SetGamma(int level) {
  if (!valid(level)) {
    IMGPROC_LOG(kSrc, 311, "[ISP] Gamma Level Err!:%d\n", level);
    return -1;
  }
  std::lock_guard lk(imgProc_Lock());
  // Must come before the level is stored, since it compares the new level with the old one.
  isp_UpdateDirection(ISP_GAMMA, level);
  g_imgProc.gamma_level = static_cast<uint8_t>(level);
  isp_WriteToneCurve(ISP_GAMMA, level);
  return 0;
}

int isp_SetContrast(int level) {
  if (!valid(level)) {
    IMGPROC_LOG(kSrc, 345, "[ISP] Contrast Level Err!:%d\n", level);
    return -1;
  }
  std::lock_guard lk(imgProc_Lock());
  isp_UpdateDirection(ISP_CONTRAST, level);
  g_imgProc.contrast_level = static_cast<uint8_t>(level);
  return isp_WriteToneCurve(ISP_CONTRAST, level);
}

int isp_SetGammaContrast(int g, int c) {
  // Levels outside the tables would index past them: refuse both.
  if (!valid(g)) {
    IMGPROC_LOG(kSrc, 311, "[ISP] Gamma Level Err!:%d\n", g);
    return -1;
  }
  if (!valid(c)) {
    IMGPROC_LOG(kSrc, 345, "[ISP] Contrast Level Err!:%d\n", c);
    return -1;
  }
  std::lock_guard lk(imgProc_Lock());
  ImageProcState& s = g_imgProc;
  // One curve write serves both settings, so only one of them sets the direction: gamma if
  // contrast is unchanged, otherwise contrast unless it is 0.
  if (c == s.contrast_level)
    isp_UpdateDirection(ISP_GAMMA, g);
  else if (c != 0)
    isp_UpdateDirection(ISP_CONTRAST, c);
  else
    isp_UpdateDirection(ISP_GAMMA, 0);
  // Both levels are stored before the write, because isp_WriteToneCurve takes the one it is not
  // given from the record.
  s.contrast_level = static_cast<uint8_t>(c);
  s.gamma_level = static_cast<uint8_t>(g);
  return c != 0 ? isp_WriteToneCurve(ISP_CONTRAST, c) : isp_WriteToneCurve(ISP_GAMMA, g);
}

// Joins a gamma point g and a contrast point c, never going below the previous point p. For g 100
// and c 60 the result is 100 - 20 = 80, and for g 60 and c 100 it is 100 + 20 = 120. Above 255 it
// goes halfway from p to 255 instead: with g 200, c 254 and p 200, 281 becomes 227.
int isp_MergeKnee(int g, int c, int p) {
  if (c == 128) {
    int m = std::max(g, 128);
    return (m != 255 && m > p) ? m : p;
  }
  int v = std::max(g, c) - (g - c) / 2;
  if (v <= 255) return std::max(v, p);
  int w = p + (255 - p) / 2;
  return (w < 255 && w >= p) ? w : p;
}

// The caller holds the lock. The setting being changed comes in as level, and the other one is
// read from the record.
int isp_WriteToneCurve(int which, int level) {
  ImageProcState& s = g_imgProc;
  int grow = which == ISP_GAMMA ? level : s.gamma_level;
  int crow = which == ISP_CONTRAST ? level : s.contrast_level;
  // A level never set since start-up is no row: a missing contrast means the
  // plain gamma curve, a missing gamma the first gamma row.
  if (!valid(grow)) grow = 0;
  bool contrast_known = valid(crow);
  const uint8_t sel[2] = {0x00, 0x01};
  if (i2cWrite(0xF0, sel, 2) < 0) {
    IMGPROC_LOG(kSrc, 574, "[ISP] I2c Fail!!! Addr:0x%02x, 0x%02x%02x\n", 0xF0, 0x00, 0x01);
    return -1;
  }
  // Contrast 0 or no contrast yet means there is nothing to blend, so the gamma row goes out as it
  // is.
  if (which == ISP_GAMMA && (s.contrast_level == 0 || !contrast_known)) {
    const uint8_t* k = kIspGamma[grow];
    int rc = 0;
    for (int n = 0; n < 10; ++n) {
      int j = s.gamma_dir == 2 ? 9 - n : n;
      // Nineteen points fill nine registers and half of the tenth, so the last high byte is 0.
      uint8_t hi = j < 9 ? k[2 * j + 1] : 0;
      const uint8_t bytes[2] = {hi, k[2 * j]};
      rc = i2cWrite(static_cast<uint8_t>(0xB2 + j), bytes, 2);
    }
    // The bus gives the bytes moved: 0 or -1 like the merged path.
    return rc < 0 ? -1 : 0;
  }
  if (!contrast_known) crow = 0;
  // The twentieth entry stays 0 and pairs with the last point in the tenth register.
  int m[20] = {};
  int p = 0;
  for (int i = 0; i < 19; ++i) {
    int g = kIspGamma[grow][i];
    if (g == 0) {
      m[i] = 0;
    } else {
      m[i] = std::max(isp_MergeKnee(g, kIspContrast[crow][i], p), p);
    }
    p = m[i];
  }
  if (s.gamma_level < 12) {
    float a = static_cast<float>(m[6]), b = static_cast<float>(m[13]);
    // Redraws points 6 to 13 as a nearly straight line between the two ends. With ends of 100 and
    // 200, point 9 has weight 127 and becomes 100 + 43 = 143.
    for (int i = 6; i <= 13; ++i)
      m[i] = static_cast<int>(a) + static_cast<int>(((b - a) / 100.0f) * static_cast<float>(kWeight[i - 6] - 84));
  }
  for (int n = 0; n < 10; ++n) {
    int j = s.contrast_dir == 2 ? 9 - n : n;
    const uint8_t bytes[2] = {static_cast<uint8_t>(m[2 * j + 1]), static_cast<uint8_t>(m[2 * j])};
    uint8_t reg = static_cast<uint8_t>(0xB2 + j);
    if (i2cWrite(reg, bytes, 2) < 0) {
      IMGPROC_LOG(kSrc, 713, "[ISP] I2c Fail!!! at:%d, 0x%02x, 0x%02x%02x\n", j, reg, bytes[0], bytes[1]);
      return -1;
    }
  }
  return 0;
}

int isp_WriteReg22(int argument) {
  if (argument != 0) return -1;
  std::lock_guard lk(imgProc_Lock());
  return ip_setreg(1, 0x16, 1);
}

namespace {
int set_bit20(uint16_t bit, int on) {
  // Flip and mirror share register 0x20, so the read and the write stay under one lock. Otherwise
  // two calls at once could lose one of the bits.
  std::lock_guard lk(imgProc_Lock());
  int rc = 0;
  uint16_t v = ip_reg(0, 0x20, &rc);
  v = on ? static_cast<uint16_t>(v | bit) : static_cast<uint16_t>(v & ~bit);
  return rc | ip_setreg(0, 0x20, v);
}
}  // namespace

int isp_SetFlip(int on) { return set_bit20(0x01, on); }
int isp_SetMirror(int on) { return set_bit20(0x02, on); }
