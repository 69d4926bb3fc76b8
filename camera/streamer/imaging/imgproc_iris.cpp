// DC-iris loop of the bare sensor: one measurement and one drive step per
// pass of the AE/AWB thread.
#include <algorithm>

#include "imgproc.h"
#include "imgproc_internal.h"
#include "kandor_host.h"

namespace {

constexpr const char* kSrc = "dcIrisProc";
// Distance from the target at which each level 0 to 10 begins, for readings that are too dark and,
// in the next table, too bright.
constexpr int kBelow[11] = {0, -6, -12, -16, -20, -24, -28, -32, -36, -40, -44};
constexpr int kAbove[11] = {0, 6, 12, 28, 50, 75, 100, 125, 150, 175, 200};
// Drive offsets from the base by level. With a base of 179, level 1 gives 175 when dark and 183
// when bright.
constexpr int kDark[11] = {-3, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4};
constexpr int kBright[11] = {3, 4, 5, 5, 6, 6, 6, 6, 6, 6, 6};

void widen(ImageProcState& s) {
  // A target of 55 gives a window of 49 to 61. Both ends are clamped because the fields hold eight
  // bits.
  s.win_high = static_cast<uint8_t>(std::min(255, s.target + 6));
  s.win_low = s.target <= 6 ? 0 : static_cast<uint8_t>(s.target - 6);
}

// Returns 1 for too dark, 2 for too bright and 0 inside the window; the ends of the window count
// as inside.
int dir_of(const ImageProcState& s, int luma) { return luma < s.win_low ? 1 : luma > s.win_high ? 2 : 0; }

uint8_t u8(int v) { return static_cast<uint8_t>(v & 0xff); }

}  // namespace

int irisProc_Enable(int mode) {
  if (mode == 1) {
    g_imgProc.run_mode = 3;
    return 0;
  }
  if (mode == 2) {
    g_imgProc.run_mode = 0;
    return 0;
  }
  IMGPROC_LOG(kSrc, 220, "[Iris] enable Err! mode:%d\n", mode);
  return -1;
}

void irisProc_SetTarget(uint8_t target) {
  g_imgProc.target = target;
  // Closes the window onto the target, so the next reading that is off the new value starts a
  // correction. isp_SetBrightness calls this with the lock held.
  g_imgProc.win_low = g_imgProc.win_high = target;
}

int irisProc_Step() {
  ImageProcState& s = g_imgProc;
  uint8_t dn = s.dn_mode.load();
  int dir = -1;
  uint8_t luma = 0;
  // Here the iris is not driven: the reading serves the day/night decision alone, and Measure
  // leaves the direction at -1.
  if (s.run_mode.load() == 0 && (dn == 0 || dn == 2)) return irisProc_Measure(&dir, &luma) == 0 ? 0 : -1;
  if (irisProc_Measure(&dir, &luma) == 0 && dir >= 0 && dir <= 2) {
    irisProc_Adjust(dir, luma);
    return 0;
  }
  return -1;
}

// Holds the lock for the whole measurement, including its sleeps. Besides reading luma it feeds
// the day/night decision, unless a manual override is set, and reports a direction for
// irisProc_Adjust.
int irisProc_Measure(int* direction, uint8_t* luma_out) {
  std::lock_guard lk(imgProc_Lock());
  ImageProcState& s = g_imgProc;
  uint8_t dn = s.dn_mode.load();
  bool automatic = dn == 0 || dn == 2;
  uint16_t luma16 = 0;
  if (s.run_mode.load() == 0 && automatic && !s.forced_night.load()) {
    host_sleep_us(1000);
    int rc = aeawb_ReadLuma(&luma16);
    if (luma_out) *luma_out = u8(luma16);
    if (!s.manual_override) dayNight_Decide(u8(luma16));
    return rc;
  }
  aeawb_ReadLuma(&luma16);
  if (automatic && !s.forced_night.load()) {
    if (!s.manual_override) dayNight_Decide(u8(luma16));
  } else if (!s.manual_override) {
    dayNight_RedriveCount();
  }
  int rc = 0;
  uint16_t ae_state = ip_var(2, 0x2E, &rc);
  int luma = luma16;
  int target = s.target;
  if (ae_state == 1 || ae_state == 2 || luma > target + 15) dcIrisWriteDacA(0);
  if (luma > target + 15) {
    // The variable is saved, set to 1 while the target is written, and put back after 100 ms. The
    // lock keeps aeawb_SetSensitivity from changing it in between, which the restore would undo.
    uint16_t gate = ip_var(2, 0x07);
    ip_setvar(2, 0x07, 1);
    ip_setvar(2, 0x06, static_cast<uint16_t>(target));
    host_sleep_us(100000);
    rc = ip_setvar(2, 0x07, gate);
  } else if (luma < target - 10) {
    host_sleep_us(100000);
  }
  // A single odd reading (a passing light) is not acted on at once.
  if (s.last_luma != 0) {
    bool outside = luma < s.win_low || luma > s.win_high;
    if (outside && luma != s.last_luma) {
      ++s.glitch_count;
      if (s.glitch_count > 8) s.glitch_count = 0;
      // The first two outlying readings are replaced by the last accepted one. If luma jumps from
      // 55 to 100, two passes still report 55 and the third reports 100.
      if (s.glitch_count == 1 || s.glitch_count == 2) luma = s.last_luma;
    } else {
      s.glitch_count = 0;
    }
  }
  s.last_luma = u8(luma);
  if (luma_out) *luma_out = u8(luma);
  if (direction) *direction = dir_of(s, luma);
  return rc;
}

// Tracks how the correction is going: 1 and 2 are moving, 7 and 8 are settled. After more than
// three fine steps without success it settles for a window of 6 either side of the target.
void irisProc_SetState(int d, uint8_t) {
  ImageProcState& s = g_imgProc;
  bool moving = d == 1 || d == 2;
  auto settle_or_widen = [&] {
    if (s.fine_count <= 3) {
      s.iris_state = 2;
    } else {
      s.iris_state = 7;
      widen(s);
    }
  };
  switch (s.iris_state) {
    case 0: s.iris_state = moving ? 1 : 7; break;
    case 1: settle_or_widen(); break;
    case 2:
      if (moving)
        settle_or_widen();
      else
        s.iris_state = 7;
      break;
    case 7:
    case 8: s.iris_state = moving ? 1 : 8; break;
    default: s.iris_state = moving ? 1 : 7; break;
  }
}

// Moves the drive by one per pass, down when dark and up when bright, and no further than 3 from
// the base: 176 to 182 for a base of 179.
int irisProc_FineStep(int, uint8_t luma, int level) {
  ImageProcState& s = g_imgProc;
  if (luma < s.target) {
    if (s.drive > s.base_drive - 3) s.drive = u8(s.drive - 1);
  } else if (luma > s.target) {
    if (s.drive < s.base_drive + 3) s.drive = u8(s.drive + 1);
  }
  ++s.fine_count;
  s.trim = 0;
  return level;
}

int irisProc_Adjust(int d, uint8_t luma) {
  std::lock_guard lk(imgProc_Lock());
  ImageProcState& s = g_imgProc;
  const int L = luma;
  const int target = s.target;
  // Comes before the window test because it may widen the window that the test uses.
  irisProc_SetState(d, luma);
  if (d != 1 && d != 2) d = dir_of(s, L);
  bool write = true;
  if (L >= s.win_low && L <= s.win_high) {
    // Once on target the window opens to 3 either side, 52 to 58 for a target of 55, and the drive
    // goes back to the base.
    s.win_high = u8(std::min(255, target + 3));
    s.win_low = target <= 3 ? 0 : u8(target - 3);
    s.drive = s.base_drive;
    s.prev_dir = 0;
    s.new_level = 0;
    s.trim_mode = 1;
    s.fine_count = 0;
    s.trim = 0;
  } else {
    int lvl = -1;
    if (d == 1 && L < s.win_low) {
      // The thresholds fall as the level rises, so the last match is the strongest level that
      // applies. With target 55 and luma 35 they are 55, 49, 43, 39, 35 and 31, which selects
      // level 4.
      for (int l = 0; l <= 10; ++l)
        if (L <= std::max(0, target + kBelow[l])) lvl = l;
    } else if (d == 2 && L > s.win_high) {
      for (int l = 0; l <= 10; ++l)
        if (L >= std::min(255, target + kAbove[l])) lvl = l;
    }
    if (lvl < 0) {
      IMGPROC_LOG(kSrc, 947, "[Iris] selectStepLvl Err, aeDir:%d, luma:%d, lvl:%d\n", d, L, lvl);
      IMGPROC_LOG(kSrc, 949, "[Iris] selectStepLvl Err, cen:%d, min:%d, max:%d\n", target, s.win_low, s.win_high);
      write = false;
    } else {
      int cur = s.cur_level, prev = s.prev_level;
      // Near the target, or just after being there, the drive moves in single steps instead of
      // jumping by a table offset.
      if ((lvl == 0 && cur <= 0) || cur == 0 || (prev == 0 && cur <= 1)) {
        irisProc_FineStep(d, luma, lvl);
        if (lvl == 0 && cur <= 0) s.win_low = s.win_high = u8(target);
        s.new_level = static_cast<int8_t>(lvl);
      } else {
        bool trim_ok = s.trim_mode == 1 && lvl == 1 && cur <= 1;
        if (trim_ok) {
          if (!(s.prev_dir == d && cur == 1)) s.trim = 0;
        } else {
          s.trim_mode = 2;
          s.trim = 0;
        }
        // Limits the change to one level per pass: from level 2, a reading that asks for 6 gets 3.
        if (cur != -1) lvl = std::clamp(lvl, cur - 1, cur + 1);
        lvl = std::clamp(lvl, 0, 10);
        int base = s.base_drive;
        if (d == 1) {
          s.drive = u8(base + s.trim + kDark[lvl]);
          // While level 1 persists the trim switches between 0 and 1, so a dark picture with a
          // base of 179 gets 175 and 176 on alternate passes.
          if (trim_ok && s.drive < u8(base + kBright[lvl])) s.trim = s.drive < base - 3 ? u8(s.trim + 1) : 0;
        } else {
          s.drive = u8(base + s.trim + kBright[lvl]);
          if (trim_ok && s.drive > u8(base + kDark[lvl])) s.trim = s.drive > base + 3 ? u8(s.trim - 1) : 0;
        }
        s.fine_count = 0;
        s.new_level = static_cast<int8_t>(lvl);
      }
      s.prev_dir = static_cast<uint8_t>(d);
    }
  }
  // Without a valid level the DAC keeps its last value.
  if (write) dcIrisWriteDacA(s.drive);
  s.prev_luma = luma;
  s.loop_period_us = 100000;
  s.prev_level = s.cur_level;
  s.cur_level = s.new_level;
  return 0;
}
