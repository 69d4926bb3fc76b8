// LG1905 module operations: one or a few command frames per setting, and
// the module's own menu keys. Setters do not read a reply; they return 0
// after sending, -1 for a value outside their range (nothing sent).
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "camlog.h"
#include "lg1905.h"
#include "module_services.h"
#include "streamer.h"

// Each setter checks its arguments, maps them to the module's own values and sends numbered
// commands through the link layer, which looks up the code, checks the data length and builds the
// frame. Ordinary setters take the port lock once per frame, so frames from another thread can
// fall between the commands of one setting. The menu keys instead hold that lock over their whole
// sequence, because some choose their command from a status reply. Most setters drop the send
// result and return 0 even when the port fails.
#define LG_ERR(fmt, ...) CAM_ERR(LG1905_TAG, LG1905_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

int send(int id) { return ispLG1905_SendCommand(id, 0, nullptr); }
// The byte count must match the command, or the link layer refuses it. Command 9 with value 50
// goes out as E5 87 01 21 53 32 13, the last byte being the checksum. The list must not exceed
// LG1905_MAX_DATA, as the loop does not check it.
int send(int id, std::initializer_list<int> bytes) {
  uint8_t data[LG1905_MAX_DATA];
  int n = 0;
  for (int b : bytes) data[n++] = static_cast<uint8_t>(b);
  return ispLG1905_SendCommand(id, n, data);
}
// Sends in list order and carries on after a failed command.
void send_all(std::initializer_list<int> ids) {
  for (int id : ids) send(id);
}

bool in_range(int v, int low, int high, const char* text) {
  if (v >= low && v <= high) return true;
  LG_ERR("%s [%d]\n", text, v);
  return false;
}

// Needed before send, whose cast would otherwise wrap the value: 256 would go out as 0.
bool is_byte(int v, const char* what) {
  if (v >= 0 && v <= 255) return true;
  LG_ERR("%s: value [%d] out of range\n", what, v);
  return false;
}

// A white-balance gain as a signed 16-bit offset from 100, high byte first.
bool gain_bytes(int g, int* high, int* low) {
  if (g < 0 || g > 355) return false;
  // The range 0 to 355 gives offsets from -100 to 255. A gain of 80 is -20, sent as FF EC; 150 is
  // 50, sent as 00 32.
  const int offset = g - 100;
  *high = (offset >> 8) & 0xFF;
  *low = offset & 0xFF;
  return true;
}

}  // namespace

int ispLG1905_SetBrightness(int value) {
  if (!is_byte(value, "ispLG1905_SetBrightness")) return -1;
  return send(9, {value});
}

int ispLG1905_SetAEMode(int mode) {
  if (!is_byte(mode, "ispLG1905_SetAEMode")) return -1;
  send(10, {mode});
  return 0;
}

int ispLG1905_SetShutterLimit(int limit) {
  if (!is_byte(limit, "ispLG1905_SetShutterLimit")) return -1;
  send(11, {limit});
  return 0;
}

int ispLG1905_SetShutterSpeed(int index) {
  if (!is_byte(index, "ispLG1905_SetShutterSpeed")) return -1;
  return send(15, {index});
}

int ispLG1905_SetAGC(int mode) {
  // Modes 1 to 3 run opposite to the module's values: 1 is sent as 3 and 3 as 1, while 0 stays 0.
  static constexpr int kValues[4] = {0, 3, 2, 1};
  if (!in_range(mode, 0, 3, "level >= DNR_LEVEL_OFF && level <= DNR_LEVEL_LOW")) return -1;
  send(12, {kValues[mode]});
  return 0;
}

int ispLG1905_Set3DDNR(int level) {
  static constexpr int kValues[4] = {0, 3, 2, 1};
  if (!in_range(level, 0, 3, "level >= DNR_LEVEL_OFF && level <= DNR_LEVEL_LOW")) return -1;
  send(37, {kValues[level]});
  return 0;
}

int ispLG1905_SetSensUp(int mode, int level) {
  static constexpr int kFrames[13] = {64, 32, 24, 16, 14, 12, 10, 8, 6, 5, 4, 3, 2};
  if (!in_range(mode, 0, 2, "mode >= SENSUP_MODE_OFF && mode <= SENSUP_MODE_MAX")) return -1;
  if (!in_range(level, 0, 12, "level >= SENSUP_LEVEL_MIN && level <= SENSUP_LEVEL_MAX")) return -1;
  send(13, {mode});
  // The level is the index of a value to send, so level 3 sends 16. It is range-checked in mode 0
  // too, although only the mode is sent then.
  if (mode != 0) send(14, {kFrames[level]});
  return 0;
}

int ispLG1905_SetWhiteBalance(int mode, int, int r_gain, int b_gain) {
  if (!in_range(mode, 0, 5, "mode >= AWB_MODE_MIN && mode <= AWB_MODE_MAX")) return -1;
  int rh = 0, rl = 0, bh = 0, bl = 0;
  // Both gains are converted before the first command, so a bad gain leaves the module's white
  // balance untouched. Other modes ignore the gains.
  if ((mode == 1 || mode == 2) && (!gain_bytes(r_gain, &rh, &rl) || !gain_bytes(b_gain, &bh, &bl))) {
    LG_ERR("ispLG1905_SetWhiteBalance: gain out of range [R:%d, B:%d]\n", r_gain, b_gain);
    return -1;
  }
  switch (mode) {
    case 0: send(16); break;
    case 1:
    case 2:
      send(17);
      send(mode == 1 ? 18 : 19);
      send(26, {rh, rl});
      send(27, {bh, bl});
      break;
    // A valid mode that sends nothing and returns 0.
    case 3: break;
    case 4: send(20); break;
    case 5: send_all({24, 25}); break;
  }
  return 0;
}

int ispLG1905_SetBLCMode(int mode) {
  if (!in_range(mode, 0, 3, "mode >= BLC_MODE_OFF && mode <= BLC_MODE_HSBLC")) return -1;
  if (mode == 3)
    send(31);
  else
    send_all({8, 8, 28 + mode});
  // Modes 0 to 2 map to commands 28 to 30, each after command 8 sent twice, the same pair that
  // menu key 10 sends.
  return 0;
}

int ispLG1905_SetBLC(int level) {
  if (!in_range(level, 1, 3, "level >= BLC_LEVEL_HIGH && level <=BLC_LEVEL_LOW")) return -1;
  // The scale is reversed and starts at 0: level 1 is sent as 2, level 3 as 0.
  send(33, {3 - level});
  return 0;
}

int ispLG1905_SetWDR(int level) {
  if (!in_range(level, 1, 3, "level >= WDR_LEVEL_HIGH && level <=WDR_LEVEL_LOW")) return -1;
  send(32, {3 - level});
  return 0;
}

int ispLG1905_SetHSBLC(int level) {
  // The module has no level of its own for it: nothing to send.
  if (!in_range(level, 1, 3, "level >= HSBLC_LEVEL_HIGH && level <=HSBLC_LEVEL_LOW")) return -1;
  return 0;
}

int ispLG1905_SetSharpness(int value) {
  if (!is_byte(value, "ispLG1905_SetSharpness")) return -1;
  send(45, {value});
  return 0;
}

int ispLG1905_SetStabilizer(int on) {
  send(on ? 46 : 47);
  return 0;
}

int ispLG1905_SetDayNight(int mode, int level, int dwell) {
  // Modes 1 and 2 need one command and ignore level and dwell. Mode 0 uses both: level 2 with
  // dwell 10 sends 38, then 41 with 0, then 42 with 1.
  switch (mode) {
    case 1: send(39); return 0;
    case 2: send(40); return 0;
    case 0: break;
    default: LG_ERR("mode >= DN_MODE_AUTO && mode <= DN_MODE_NIGHT [%d]\n", mode); return -1;
  }
  send(38);
  if (!in_range(level, 0, 2, "level >= DN_LEVEL_LOW && level <= DN_LEVEL_HIGH")) return -1;
  send(41, {2 - level});
  int code;
  switch (dwell) {
    case 5: code = 0; break;
    case 10: code = 1; break;
    case 15: code = 2; break;
    default: LG_ERR("dwell time 5, 10 or 15 [%d]\n", dwell); return -1;
  }
  send(42, {code});
  return 0;
}

int ispLG1905_SetDEffect(int selector, int value) {
  // Selectors 1 to 3 exclude one another: each first sends the off commands of the other two (from
  // 51, 53 and 55), then its own on command. Selector 0 sends all three off commands. Only
  // selector 4 reads value, and it leaves the others alone.
  switch (selector) {
    case 0: send_all({55, 51, 53}); break;
    case 1: send_all({55, 51, 52}); break;
    case 2: send_all({55, 53, 50}); break;
    case 3: send_all({51, 53, 54}); break;
    case 4: send(value ? 49 : 48); break;
    default: LG_ERR("mode >= DEFFECT_MODE_MIN && mode <= DEFFECT_MODE_MAX [%d]\n", selector); return -1;
  }
  return 0;
}

int ispLG1905_SetDZoomPIP(int mode) {
  switch (mode) {
    case 0: send_all({8, 59}); return 0;
    case 1: send(58); return 0;
    default: LG_ERR("mode >= DZOOM_PIP_OFF && mode <= DZOOM_PIP_ON [%d]\n", mode); return -1;
  }
}

int ispLG1905_SetPrivacyMaskMode(int mode) {
  if (mode)
    send(67);
  else
    send_all({8, 66});
  return 0;
}

int ispLG1905_SetPrivacyMaskIndex(int index, int on) {
  if (!in_range(index, 0, 7, "index >= PM_IDX_0 && index <= PM_IDX_7")) return -1;
  send(on ? 69 : 68, {index});
  return 0;
}

int ispLG1905_SetPrivacyMaskColor(int r, int g, int b, int transparency) {
  // All four values are checked before sending, so a bad transparency cannot leave a new colour
  // half applied.
  if (!is_byte(r, "ispLG1905_SetPrivacyMaskColor") || !is_byte(g, "ispLG1905_SetPrivacyMaskColor") ||
      !is_byte(b, "ispLG1905_SetPrivacyMaskColor") || !is_byte(transparency, "ispLG1905_SetPrivacyMaskColor"))
    return -1;
  send(70, {r, g, b});
  send(71, {transparency});
  return 0;
}

int ispLG1905_SetPrivacyMaskRcpMode(int mode) {
  // Only checks the range. The mode takes effect in menu key 9, which reads it from the current
  // settings.
  return in_range(mode, 0, 3, "mode >= PM_RCP_MODE_MIN && mode <= PM_RCP_MODE_MAX") ? 0 : -1;
}

int ispLG1905_SetTitle(int on, const char* title, int x, int y) {
  if (!on) {
    send(22);
    return 0;
  }
  // The module gets y + 1, so that sum is what must fit a byte: y may be at most 254. Hiding the
  // title skips these checks.
  if (!is_byte(x, "ispLG1905_SetTitle") || !is_byte(y + 1, "ispLG1905_SetTitle")) return -1;
  // Two position bytes and 20 text bytes, the exact data length command 23 requires. Unused text
  // bytes stay zero, and a null title sends all 20 as zero.
  uint8_t data[22] = {};
  data[0] = static_cast<uint8_t>(x);
  data[1] = static_cast<uint8_t>(y + 1);
  // The field's first 20 bytes, up to its end (a shorter text is padded).
  if (title) std::memcpy(data + 2, title, strnlen(title, 20));
  send(21);
  ispLG1905_SendCommand(23, sizeof data, data);
  return 0;
}

int ispLG1905_Language_Mode(int code) {
  if (!in_range(code, 0, 11, "language >= LG1905_LANGUAGE_ENGLISH && language <= LG1905_LANGUAGE_RUSSIAN")) return -1;
  send(73, {code});
  return 0;
}

int ispLG1905_SetIspReset(int which) {
  if (which != 1 && which != 2) {
    LG_ERR("ispLG1905_SetIspReset: no reset [%d]\n", which);
    return -1;
  }
  send(which == 1 ? 77 : 78);
  return 0;
}

int ispLG1905_IrisAdjust() {
  send(72);
  return 0;
}

// ---- menu keys ---------------------------------------------------------------

int ispLG1905_OsdKey(int key, int held) {
  int32_t dzoom_pip, blc_mode, mask_on, mask_mode;
  {
    // The settings are copied and their lock released before the port lock is taken, so slow
    // serial traffic does not hold up other users of the settings.
    std::lock_guard<std::mutex> guard(g_currsetLock);
    dzoom_pip = g_currset.image.dzoompip;
    blc_mode = g_currset.image.blc_wdr_mode;
    mask_on = g_currset.image.privacy_mode;
    mask_mode = g_currset.image.privacy_rcp;
  }
  // The whole key is one sequence on the line: a status query and the
  // command that depends on it, with no other frame between.
  std::lock_guard<std::mutex> guard(lg1905_PortLock());
  // These must use the locked variant: send would take the port mutex again, and a std::mutex is
  // not recursive.
  auto cmd = [](int id) { lg1905_SendLocked(id, 0, nullptr); };
  auto cmd1 = [](int id, int b) {
    const uint8_t data = static_cast<uint8_t>(b);
    lg1905_SendLocked(id, 1, &data);
  };
  switch (key) {
    case 1:
    case 2:
    case 3:
    case 4:
      // Held keys 1 to 4 send command 5 with one bit, 8, 4, 2 or 1; otherwise the key number is
      // itself the command.
      if (held)
        cmd1(5, 8 >> (key - 1));
      else
        cmd(key);
      break;
    case 5:
      for (int b : {8, 4, 2, 1}) cmd1(6, b);
      break;
    case 7:
      // Status group 10 returns 1, 0 or -1. A failed query therefore takes the same path as 0 and
      // sends command 7.
      if (dzoom_pip == 1) cmd(lg1905_StatusLocked(10) == 1 ? 65 : 7);
      break;
    case 8:
      if (blc_mode == 3) cmd(lg1905_StatusLocked(10) == 1 ? 60 : 7);
      break;
    case 9:
      if (mask_on == 1) {
        if (lg1905_StatusLocked(10) == 1) {
          cmd(8);
          cmd(8);
          // Mask modes 1 to 3 select commands 61 to 63; mode 0 sends only the two 8s.
          if (mask_mode >= 1 && mask_mode <= 3) cmd(60 + mask_mode);
        } else {
          cmd(7);
        }
      }
      break;
    case 10:
      cmd(8);
      cmd(8);
      break;
    default: break;
  }
  return 0;
}
