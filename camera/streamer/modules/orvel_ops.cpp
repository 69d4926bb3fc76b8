// Dome camera block operations: image and exposure setters, reads, lens
// moves and presets, each one or a few exchanges of orvel_link.cpp. The
// caller holds the camera-module lock (the sequences are not atomic).
#include <cstring>
#include <mutex>

#include "camlog.h"
#include "codec_module.h"
#include "module_services.h"
#include "orvel.h"
#include "streamer.h"

// Translates camera settings into register values and runs them as ordered command sequences.
// Writes go through send and decoded reads through read_value, both ending in
// ispOrvel_SendCommand. A sequence that fails part way is not rolled back, so earlier writes stay
// in the block. Zoom moves and preset recalls end in ispOrvel_ReapplyFocusAndAE, which copies the
// wanted settings from g_currset under g_currsetLock and sends them again. That lock must be free
// during the sending, because ispOrvel_SetAEMode may take it too.
#define OR_ERR(fmt, ...) CAM_ERR(ORVEL_TAG, ORVEL_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)
#define OR_LOG(fmt, ...) CAM_LOG(ORVEL_TAG, ORVEL_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Presets are numbered from 1 to this value, not from 0.
constexpr int kPresets = 16;

// Drops the reply text but keeps the three results, so a caller can still see -2 for silence.
int send(int id, int value = 0, int alternate = 0) { return ispOrvel_SendCommand(id, value, alternate, nullptr); }

// A read: the exchange's result, or -1 when the value has a bad digit.
int read_value(int id, int* value, char* ack) {
  // ispOrvel_SendCommand can fail before it touches the buffer, and callers print it as a string.
  std::memset(ack, 0, ORVEL_REPLY_SIZE);
  int rc = ispOrvel_SendCommand(id, 0, 0, ack);
  // Keeps -2 apart from -1; in both cases the value stays as the caller initialized it.
  if (rc != 0) return rc;
  return orvel_ReplyValue(ack, value, nullptr);
}

// A getter that hands the value on as it is.
int get_plain(int id, int* out, const char* what) {
  if (!out) return -1;
  char ack[ORVEL_REPLY_SIZE];
  // Stays -1 when nothing was decoded, which the log line then shows. The caller's output is
  // written only on success.
  int value = -1;
  if (read_value(id, &value, ack) != 0) {
    OR_ERR("Failed to get %s.[ACK:%s, VAL;%d]\n", what, ack, value);
    return -1;
  }
  *out = value;
  return 0;
}

// A getter of a 0/1 state.
int get_switch(int id, int* out, const char* what) {
  if (!out) return -1;
  char ack[ORVEL_REPLY_SIZE];
  int value = -1;
  if (read_value(id, &value, ack) != 0) {
    OR_ERR("Failed to get %s.\n", what);
    return -1;
  }
  // A well-formed reply of 02 still fails here, and the output keeps its old content.
  if (value != 0 && value != 1) {
    OR_ERR("Failed to get %s.[ACK:%s, VAL;%d]\n", what, ack, value);
    return -1;
  }
  *out = value;
  return 0;
}

// The inverse of the table in ispOrvel_SetDSSLimit: register values 1, 2, 4, 8 become indexes 0 to
// 3. Others, such as 0 or 3, are errors and leave the output alone.
int get_dss(int id, int* out, const char* what) {
  if (!out) return -1;
  char ack[ORVEL_REPLY_SIZE];
  int value = -1;
  if (read_value(id, &value, ack) != 0) {
    OR_ERR("Failed to get %s.\n", what);
    return -1;
  }
  switch (value) {
    case 1: *out = 0; return 0;
    case 2: *out = 1; return 0;
    case 4: *out = 2; return 0;
    case 8: *out = 3; return 0;
    default: OR_ERR("Failed to get %s.[ACK:%d]\n", what, value); return -1;
  }
}

// Preset sequences: clear the store's data, confirm, then the command word.
int preset(int id, int number, int command, const char* what) {
  // Checked before the first write, so a bad number changes nothing. It also keeps the number
  // inside the low byte of the command word.
  if (number < 1 || number > kPresets) {
    OR_ERR("Not support Preset Number[1~%d:INCOMMING NUMBER(%d)]\n", kPresets, number);
    return -1;
  }
  // Both clears must be accepted before the command word goes out; the || stops at the first
  // failure.
  if (send(id, 0) != 0 || send(28, 0) != 0) {
    OR_ERR("Failed to clear data.\n");
    return -1;
  }
  // The command words have a zero low byte, so the OR just places the number there: saving preset
  // 3 sends 0x4300 | 3 = 0x4303.
  if (send(id, command | number) != 0) {
    OR_ERR("Failed to %s preset. number[%d]\n", what, number);
    return -1;
  }
  return 0;
}

// Gain 0-255 to the block's R/B register value; -1 for another gain.
int wb_gain_register(int g) {
  // The -1 cannot be mistaken for a register value, since valid results start at 0x80.
  if (g < 0 || g > 255) return -1;
  // Each block of 64 gains skips another 0x80, so the low byte always stays within 0x80 to 0xFE.
  // Gain 63 gives 0xFE, 64 gives 0x180, 128 gives 0x280 and 255 gives 0x3FE.
  if (g <= 63) return 2 * g + 0x80;
  if (g <= 127) return 2 * g + 0x100;
  if (g <= 191) return 2 * g + 0x180;
  return 2 * g + 0x200;
}

// First writes 8 to the AE mode register, the value ispOrvel_SetAEMode uses for mode 6, then reads
// the level and writes it back changed. Commands 39 and 40 address the same register, so the step
// starts from what the block holds.
int exposure_step(int delta, const char* failure) {
  char ack[ORVEL_REPLY_SIZE];
  int level = 0;
  if (send(34, 8) != 0 || read_value(39, &level, ack) != 0) {
    OR_ERR("%s\n", failure);
    return -1;
  }
  level += delta;
  // At the end of the range the step is still a success: 8 plus 1 is cut to 8 and written again.
  if (level > 8) level = 8;
  if (level < 0) level = 0;
  return send(40, level) == 0 ? 0 : -1;
}

}  // namespace

// ---- reset, clock, resolution ----------------------------------------------

int ispOrvel_SoftReset() {
  // The second command is sent only if the first was accepted. Command 3 has no register of its
  // own and needs the alternate flag.
  if (send(2) != 0 || send(3, 4, 1) != 0) {
    OR_ERR("Failed to reset Orvel\n");
    return -1;
  }
  OR_LOG("Orvel SOFT Reset!\n");
  return 0;
}

// Codes 0, 1 and 2 become 255, 1 and 0. The code indexes both tables, so the range check must come
// first.
int ispOrvel_SetDigitalOutClock(int code) {
  static constexpr int kValues[3] = {255, 1, 0};
  static constexpr const char* kNames[3] = {"Orvel_DIG_OUT_CLK_36", "Orvel_DIG_OUT_CLK_30", "Orvel_DIG_OUT_CLK_27"};
  if (code < 0 || code > 2) {
    OR_ERR("Not support Digital Out Clock in Orvel[Clock:%d]\n", code);
    return -1;
  }
  if (send(64, kValues[code], 1) != 0) {
    OR_ERR("Failed to set Digital Out Clock in Orvel[Clock:%d]\n", code);
    return -1;
  }
  OR_LOG("SET Orvel DIGITAL CLOCK:%s\n", kNames[code]);
  return 0;
}

// Erases all 16 presets, at three exchanges each. A failure is remembered in rc but does not stop
// the remaining steps, so -1 can mean a partly completed reset.
int ispOrvel_Reset(int clock) {
  OR_LOG("Orvel RESET\n");
  int rc = ispOrvel_SetPowerOnZoom(7548);
  if (ispOrvel_SetDigitalOutClock(clock) != 0) rc = -1;
  for (int n = 1; n <= kPresets; ++n)
    if (ispOrvel_DeletePreset(n) != 0) rc = -1;
  return rc < 0 ? -1 : 0;
}

// Accepts only 7 and 8, sent as 0 and 1.
int ispOrvel_SetResolution(int resolution) {
  if (resolution != 7 && resolution != 8) {
    OR_ERR("Invalid resolution \n");
    return -1;
  }
  // Taken as set whatever the block answers; a refusal is only logged.
  if (send(66, resolution == 7 ? 0 : 1) != 0) OR_ERR("ispOrvel_SetResolution(%d): no accepted reply\n", resolution);
  return 0;
}

// Returns the register value as read, not the 7 or 8 that ispOrvel_SetResolution takes.
int ispOrvel_GetInputResolution(int* value) { return get_plain(65, value, "Input Resolution"); }

int ispOrvel_GetFirmwareVersion(int* version) {
  if (!version) return -1;
  char ack[ORVEL_REPLY_SIZE];
  int value = 0;
  if (read_value(4, &value, ack) != 0) {
    OR_ERR("Failed to get firmware version.\n");
    return -1;
  }
  *version = value;
  return 0;
}

// ---- image -----------------------------------------------------------------

int ispOrvel_SetAperture(int auto_flag, int level) {
  // The level is checked in automatic mode too, although it is not sent then.
  if (level < 0 || level > 63) {
    OR_ERR("Not support Aperture Level[Level:%d]\n", level);
    return -1;
  }
  char ack[ORVEL_REPLY_SIZE];
  int mode = 0;
  // The mode is read first because only bit 1 may change; writing a constant would wipe the
  // register's other bits.
  if (read_value(7, &mode, ack) != 0) {
    OR_ERR("Failed to get Aperture Mode.\n");
    return -1;
  }
  if (auto_flag) {
    // Clearing bit 1 selects automatic: 0x07 becomes 0x05. The manual branch sets it: 0x05 becomes
    // 0x07.
    if (send(8, mode & 0xFFFD) != 0) {
      OR_ERR("Failed to set Aperture Mode.[%s]\n", "AUTO");
      return -1;
    }
    return 0;
  }
  if (send(8, mode | 2) != 0) {
    OR_ERR("Failed to set Aperture Mode.[%s]\n", "MANUAL");
    return -1;
  }
  // One level serves both directions, written in two commands; if the second fails, the horizontal
  // value has already changed.
  if (send(9, level) != 0) {
    OR_ERR("Failed to set Aperture Level.[Horizontal Aperture Level:%d]\n", level);
    return -1;
  }
  if (send(10, level) != 0) {
    OR_ERR("Failed to set Aperture Level.[Vertical Aperture Level:%d]\n", level);
    return -1;
  }
  return 0;
}

// Mode 0 is off and modes 1 to 4 are sent as 0 to 3. The level matters only in mode 4 and is
// neither checked nor sent for the others.
int ispOrvel_SetFNR(int mode, int level) {
  if (mode == 0) {
    if (send(72, 0) != 0) {
      OR_ERR("Failed to turn FNR Off.\n");
      return -1;
    }
    return 0;
  }
  if (mode < 0 || mode >= 5) {
    OR_ERR("Not invalid FNR MODE[%d]\n", mode);
    return -1;
  }
  if (mode == 4 && (level < 0 || level > 15)) {
    OR_ERR("Not invalid FNR Level[%d]\n", level);
    return -1;
  }
  // Switched on before the mode is written, so a later failure returns -1 with FNR on.
  if (send(72, 1) != 0) {
    OR_ERR("Failed to turn FNR On.\n");
    return -1;
  }
  if (send(73, mode - 1) != 0) {
    OR_ERR("Failed to set FNR Mode[%d]\n", mode);
    return -1;
  }
  if (mode == 4 && send(74, level) != 0) {
    OR_ERR("Failed to set FNR Level[%d]\n", level);
    return -1;
  }
  return 0;
}

int ispOrvel_GetFNR(int* value) { return get_switch(71, value, "FNR Status"); }

int ispOrvel_SetFlipMirror(int flip, int mirror) {
  // One switch covers both effects. When it goes on, a second command picks the kind: 2 for both,
  // 0 for flip alone, 1 for mirror alone.
  const bool on = flip || mirror;
  int rc = send(on ? 68 : 69);
  if (rc == 0 && on) rc = send(67, flip && mirror ? 2 : flip ? 0 : 1);
  if (rc != 0) {
    OR_ERR("Failed to turn %s filp & mirror.[flip:%s, mirror:%s]\n", on ? "on" : "off", flip ? "on" : "off",
           mirror ? "on" : "off");
    return -1;
  }
  return 0;
}

// Tells only whether the effect is on, not which of the two was chosen.
int ispOrvel_GetFlipMirror(int* value) { return get_switch(70, value, "Flip & Mirror Status"); }

int ispOrvel_SetFocusLimit(int near_limit) {
  // Indexed by the limit: 0 sends 0, 1 sends 249 and 4 sends 244.
  static constexpr int kValues[5] = {0, 249, 248, 247, 244};
  if (near_limit < 0 || near_limit > 4) {
    OR_ERR("Invalid Focus limit[%d]\n", near_limit);
    return -1;
  }
  if (send(14, kValues[near_limit], 1) != 0) {
    OR_ERR("Failed to set Focus limit[%d]\n", near_limit);
    return -1;
  }
  return 0;
}

// The value 8 selects manual focus and 0 automatic, the bit that ispOrvel_GetAutoFocus tests.
int ispOrvel_SetAutoFocus(int on) {
  if (send(12, on ? 0 : 8) != 0) {
    OR_ERR("Failed to set Auto Focus %s\n", on ? "ON" : "OFF");
    return -1;
  }
  return 0;
}

// The sense is inverted: bit 3 set means manual focus, so 0x08 gives 0 and 0x00 gives 1. Other
// bits are ignored.
int ispOrvel_GetAutoFocus(int* on) {
  if (!on) return -1;
  char ack[ORVEL_REPLY_SIZE];
  int value = 0;
  if (read_value(11, &value, ack) != 0) {
    OR_ERR("Failed to get Auto Focus Mode.\n");
    return -1;
  }
  *on = (value & 0x08) ? 0 : 1;
  return 0;
}

int ispOrvel_SetDZoom(int value) {
  // Entry 0 only fills the index, since value 0 takes the switch-off branch.
  static constexpr int kMaximum[4] = {0, 128, 192, 235};
  int rc;
  if (value == 0) {
    rc = send(47, 0);
  } else if (value >= 1 && value <= 3) {
    rc = send(47, 1);
    // The maximum follows only after the switch was accepted; value 2 sends 1 and then 192.
    if (rc == 0) rc = send(48, kMaximum[value]);
  } else {
    OR_ERR("Invalid digital zoom max level:%d\n", value);
    rc = send(47, 1);
    if (rc == 0) rc = send(48, 0);
  }
  if (rc != 0) {
    OR_ERR("Failed to set DZoom [%d]\n", value);
    return -1;
  }
  return 0;
}

// ---- exposure ------------------------------------------------------------

int ispOrvel_SetDayNight(int mode, int level, int ir_mode) {
  if (mode < 0 || mode > 2) {
    OR_ERR("Invalid D&N mode[%d].\n", mode);
    return -1;
  }
  if (level < 0 || level > 2) {
    OR_ERR("Invalid D&N level[%d].\n", level);
    return -1;
  }
  // The automatic level reaches the block with the AE mode.
  if (mode == 0) return -1;
  const bool day = mode == 1;
  // Day and night differ in bit 0x40 of the written byte.
  if (send(36, day ? 0xC0 : 0x80) != 0) {
    OR_ERR("Failed to set IR filter[dn mode:%s]\n", day ? "DN_MODE_DAY" : "DN_MODE_NIGHT");
    return -1;
  }
  // Day always puts the lamp lines at mode 0; night hands ir_mode to ispOrvel_SetIrLines, which
  // refuses values outside 0 to 3. That result does not change this one.
  if (streamerCodec_IsAio()) ispOrvel_SetIrLines(day ? 0 : ir_mode);
  return 0;
}

// Reads 0xFFE7, not the register ispOrvel_SetDayNight writes. The value is turned round: 0 returns
// 1 and 1 returns 0. Anything else, silence included, returns -1.
int ispOrvel_GetDayNightState() {
  char ack[ORVEL_REPLY_SIZE];
  int value = -1;
  if (read_value(35, &value, ack) != 0) return -1;
  if (value == 0) return 1;
  if (value == 1) return 0;
  return -1;
}

// Modes 3, 4 and 6 have fixed register values. Mode 1 combines slow shutter with day/night: a
// fixed day/night mode gives 1 or 0, an automatic one also encodes the level or, in the "AIO"
// form, the current state. The day/night step runs only after the AE write was accepted.
int ispOrvel_SetAEMode(int ae_mode, int dss_on, int daynight_mode, int daynight_level, int ir_mode) {
  int value = -1;
  switch (ae_mode) {
    case 3: value = 9; break;
    case 4: value = 7; break;
    case 6: value = 8; break;
    case 1:
      if (daynight_mode != 0) {
        value = dss_on ? 1 : 0;
      } else if (!streamerCodec_IsAio()) {
        // Level 1 sends 33 with slow shutter and 32 without, level 2 sends 17 or 16. Level 0 has a
        // value only with slow shutter; without it the -1 is caught below, before anything is
        // sent.
        static constexpr int kDss[3] = {49, 33, 17}, kNoDss[3] = {-1, 32, 16};
        if (daynight_level >= 0 && daynight_level <= 2) value = dss_on ? kDss[daynight_level] : kNoDss[daynight_level];
        if (value < 0) {
          OR_ERR("Invalid level DayNight mode[%d]\n", daynight_level);
          return -1;
        }
      } else {
        int32_t state;
        {
          // Held just for the copy, so other users of the settings do not wait for a serial
          // exchange.
          std::lock_guard<std::mutex> guard(g_currsetLock);
          state = g_currset.daynight.dnn_state;
        }
        // With slow shutter on, state 1 gives 1 and any other state gives 33.
        value = (dss_on ? 1 : 0) + (state == 1 ? 0 : 32);
      }
      break;
    default: OR_ERR("Invalid mode AE mode[%d]\n", ae_mode); return -1;
  }
  if (send(34, value) != 0) {
    OR_ERR("Failed to set AE mode[AE Mode:%d][DSS Mode:%d][D&N Mode:%d][D&N level:%d]\n", ae_mode, dss_on,
           daynight_mode, daynight_level);
    return -1;
  }
  return ispOrvel_SetDayNight(daynight_mode, daynight_level, ir_mode);
}

// Sends the stored choices again, and always returns 0, so a failed exchange here does not fail
// the zoom or preset that called it.
int ispOrvel_ReapplyFocusAndAE() {
  int32_t af_off, ae_mode, dss, dn_mode, dn_level, ir_mode;
  {
    // All six values are copied under one lock, so they belong to the same moment. The scope must
    // end before the calls below: ispOrvel_SetAEMode may lock the same std::mutex, which cannot be
    // locked twice by one thread.
    std::lock_guard<std::mutex> guard(g_currsetLock);
    af_off = g_currset.image.af_mode;
    ae_mode = g_currset.aeawb.ae_mode;
    dss = g_currset.aeawb.ae_dss_mode;
    dn_mode = g_currset.daynight.dnn_mode;
    dn_level = g_currset.daynight.dnn_manual_mode;
    ir_mode = g_currset.daynight.ae_dnn_irmode;
  }
  // An af_mode of 0 stands for automatic focus; otherwise focus is left as it is.
  if (af_off == 0) ispOrvel_SetAutoFocus(1);
  // Only AE mode 1 is sent again, with any nonzero slow shutter setting reduced to 1.
  if (ae_mode == 1) ispOrvel_SetAEMode(1, dss != 0 ? 1 : 0, dn_mode, dn_level, ir_mode);
  return 0;
}

int ispOrvel_SetShutter(int speed) {
  if (speed < 0 || speed > 14) {
    OR_LOG("invalid shutter speed[%d].\n", speed);
    return -1;
  }
  // The scale runs backwards: speed 0 sends 16 and speed 14 sends 2. Commands 38, 40 and 42 all
  // write register 0xFCC9, so shutter, exposure and gain replace one another there.
  if (send(38, 16 - speed) != 0) {
    OR_ERR("Failed to set shutter speed.[%d]\n", speed);
    return -1;
  }
  return 0;
}

int ispOrvel_SetExposure(int level) {
  if (level < 0 || level > 9) {
    OR_ERR("invalid exposure value(%d)\n", level);
    return -1;
  }
  if (send(40, level) != 0) {
    OR_ERR("Failed to set exposure.[%d]\n", level);
    return -1;
  }
  return 0;
}

int ispOrvel_SetAGCGain(int gain) {
  static constexpr const char* kNames[6] = {"AE_GAIN_0",  "AE_GAIN_6",  "AE_GAIN_12",
                                            "AE_GAIN_18", "AE_GAIN_24", "AE_GAIN_30"};
  // Also protects kNames, which the failure log indexes with the same number.
  if (gain < 0 || gain > 5) {
    OR_ERR("invalid AGC Gain[%d]\n", gain);
    return -1;
  }
  if (send(42, gain) != 0) {
    OR_ERR("Failed to set AGC Gain[%s]\n", kNames[gain]);
    return -1;
  }
  return 0;
}

int ispOrvel_SetDSSLimit(int limit) {
  // Each limit is a single bit, 1 shifted left by the index, which get_dss turns back.
  static constexpr int kValues[4] = {1, 2, 4, 8};
  static constexpr const char* kNames[4] = {"AE_DSS_OFF", "AE_DSS_ON", "???", "???"};
  if (limit < 0 || limit > 3) {
    OR_ERR("invalid DSS limit\n");
    return -1;
  }
  if (send(45, kValues[limit]) != 0) {
    OR_ERR("Failed to set DSS limit. [%s]\n", kNames[limit]);
    return -1;
  }
  return 0;
}

// Reads the register ispOrvel_SetDSSLimit writes: limit 2 is stored as 4 and comes back as 2. The
// status getter below reads a different register, 0xFCC7.
int ispOrvel_GetDSSLimit(int* index) { return get_dss(44, index, "DSS Limit"); }
int ispOrvel_GetDSSStatus(int* index) { return get_dss(43, index, "DSS status"); }

int ispOrvel_SetBLC(int on, int level) {
  if (!on) {
    if (send(32, 0) != 0) {
      OR_ERR("Failed to set BLC off.\n");
      return -1;
    }
    return 0;
  }
  // The function is switched on before its level is written; when off, the level argument is
  // ignored.
  if (send(32, 2) != 0) {
    OR_ERR("Failed to set BLC on.\n");
    return -1;
  }
  if (send(33, level) != 0) {
    OR_ERR("Failed to set BLC.[%d]\n", level);
    return -1;
  }
  return 0;
}

int ispOrvel_SetWDR(int on) {
  if (send(30, on ? 1 : 0) != 0) {
    OR_ERR("Failed to set WDR %s.\n", on ? "ON" : "OFF");
    return -1;
  }
  return 0;
}

// Writes the level only and does not switch WDR on; that is left to ispOrvel_SetWDR.
int ispOrvel_SetWDRLevel(int level) {
  if (level < 0 || level > 255) {
    OR_ERR("Invalid WDR Level[%d]\n", level);
    return -1;
  }
  if (send(31, level, 1) != 0) {
    OR_ERR("Failed to set WDR Level .\n");
    return -1;
  }
  return 0;
}

// ---- white balance -------------------------------------------------------

int ispOrvel_SetWhiteBalance(int mode, int r_gain, int b_gain) {
  char ack[ORVEL_REPLY_SIZE];
  int control = 0;
  // Both branches change only bit 3 of this register, so its present content is needed first.
  if (read_value(51, &control, ack) != 0) {
    OR_ERR("Failed to get WhiteBalance Mode.\n");
    return -1;
  }
  if (mode >= 0 && mode <= 2) {
    static constexpr int kModes[3] = {0, 2, 3};
    // Modes 0 to 2 put 0 in the stored mode before the live registers change, where manual mode
    // stores 4.
    if (send(56, 0, 1) != 0) {
      OR_ERR("Failed to set WB Mode in EEPROM area.\n");
      return -1;
    }
    // Clearing bit 3 leaves manual gain: a control of 0x0C becomes 0x04. Mode 1 is then written as
    // 2 and mode 2 as 3.
    if (send(52, control & ~0x08) != 0 || send(55, kModes[mode]) != 0) {
      OR_ERR("Failed to set White Balance Mode[%d]\n", mode);
      return -1;
    }
    return 0;
  }
  if (mode != 3) {
    OR_LOG("ispOrvel_SetWhiteBalance(%d): not a mode of the block, nothing changed\n", mode);
    return 0;
  }
  // Both gains are converted and checked before the first write, so a bad B gain does not leave
  // the block half switched to manual.
  const int r_value = wb_gain_register(r_gain), b_value = wb_gain_register(b_gain);
  if (r_value < 0) {
    OR_ERR("Invalid WhiteBalance R Gain value[%d]\n", r_gain);
    return -1;
  }
  if (b_value < 0) {
    OR_ERR("Invalid WhiteBalance B Gain value[%d]\n", b_gain);
    return -1;
  }
  if (send(52, control | 0x08) != 0) {
    OR_ERR("Failed to set White Balance Mode[%d]\n", mode);
    return -1;
  }
  bool written = false;
  // R and B count as written only when both succeed in the same try. If R fails, B is skipped and
  // the next of up to ten tries starts again with R.
  for (int tries = 0; tries < 10 && !written; ++tries) written = send(57, r_value) == 0 && send(58, b_value) == 0;
  if (!written) {
    OR_ERR("Failed to set R & B gain value[R:%d, B:%d]\n", r_gain, b_gain);
    return -1;
  }
  // The stored copy is taken from what the block now holds, not from the requested gains.
  int r_read = 0, b_read = 0;
  if (read_value(61, &r_read, ack) != 0) {
    OR_ERR("Failed to Get R gain value\n");
    return -1;
  }
  if (read_value(62, &b_read, ack) != 0) {
    OR_ERR("Failed to Get B gain value\n");
    return -1;
  }
  // Keeps the low 12 bits and sets bit 12: a B value of 0x0280 is stored as 0x1280.
  const int b_store = (b_read & 0xFFF) | 0x1000;
  // A refused R store is only logged, while the B result is kept for the return value. The stored
  // mode is written in either case.
  if (send(59, r_read, 1) != 0) OR_ERR("Failed to set White Balance R Gain[%d]\n", r_read);
  const int rc = send(60, b_store, 1);
  if (rc != 0) OR_ERR("Failed to set White Balance B Gain[%d]\n", b_store);
  if (send(56, 4, 1) != 0) {
    OR_ERR("Failed to set WB Mode in EEPROM area.\n");
    return -1;
  }
  return rc == 0 ? 0 : -1;
}

int ispOrvel_SetAwbTiming(int timing) {
  // Counts down as the timing goes up: 0 sends 70 and 2, the start-up choice, sends 68.
  static constexpr int kValues[3] = {70, 69, 68};
  if (timing < 0 || timing > 2) {
    OR_ERR("Invalid AWB Timing [%d]\n", timing);
    return -1;
  }
  if (send(63, kValues[timing], 1) != 0) {
    OR_ERR("Failed to set AWB Timing[%d]\n", timing);
    return -1;
  }
  return 0;
}

// Gives the register value, not the 0 to 255 gain: a gain of 10 is written as 148.
int ispOrvel_GetWbRGain(int* value) { return get_plain(61, value, "White Balance RGain"); }
int ispOrvel_GetWbBGain(int* value) { return get_plain(62, value, "White Balance BGain"); }
// Reads the register that holds the block's own mode code, so the second mode of
// ispOrvel_SetWhiteBalance appears as 2, not 1.
int ispOrvel_GetWbMode(int* value) { return get_plain(54, value, "White Balance Mode"); }
int ispOrvel_GetWbStatus(int* value) { return get_plain(51, value, "White Balance Status"); }

// ---- lens moves and presets ------------------------------------------------

int ispOrvel_ZoomIn() {
  if (send(21) != 0) {
    OR_ERR("Zoom In failed.\n");
    return -1;
  }
  // Runs only after the move was accepted, and its result is not used.
  ispOrvel_ReapplyFocusAndAE();
  return 0;
}

int ispOrvel_ZoomOut() {
  if (send(23) != 0) {
    OR_ERR("Zoom Out failed.\n");
    return -1;
  }
  ispOrvel_ReapplyFocusAndAE();
  return 0;
}

int ispOrvel_ZoomStop() {
  if (send(22) != 0) {
    OR_ERR("Zoom Stop failed.\n");
    return -1;
  }
  // The block starts at the last position after a power cut.
  int position = 0;
  // The stop has already succeeded here, so a failed read or save is only logged. A position that
  // could not be read is not saved.
  if (ispOrvel_GetZoomPosition(&position) != 0)
    OR_ERR("Failed to get zoom position after Power on.\n");
  else if (ispOrvel_SetPowerOnZoom(position) != 0)
    OR_ERR("Failed to save zoom position after Power on.\n");
  return 0;
}

// Passes the result on unchanged, so unlike the two moves below it can return -2.
int ispOrvel_FocusStop() { return send(18); }

int ispOrvel_FocusNear() {
  // Manual focus is selected first, and the move is not sent if that fails. It stays manual
  // afterwards until something switches automatic focus on again.
  if (send(12, 8) != 0) {
    OR_ERR("Failed to change MF\n");
    return -1;
  }
  return send(19) == 0 ? 0 : -1;
}

int ispOrvel_FocusFar() {
  if (send(12, 8) != 0) {
    OR_ERR("Failed to change MF\n");
    return -1;
  }
  // A reply that never came is reported as -1 here, not as -2.
  return send(17) == 0 ? 0 : -1;
}

int ispOrvel_ExposureUp() { return exposure_step(+1, "cannot receive exposure."); }
int ispOrvel_ExposureDown() { return exposure_step(-1, "cannot receive exposure "); }

int ispOrvel_SetPowerOnZoom(int position) {
  // The position goes out as four hex digits; the mask makes the logged value match the one sent.
  if (send(76, position & 0xFFFF) != 0) {
    OR_ERR("Failed to set zoom position for power on status.[0x%04X]\n", position & 0xFFFF);
    return -1;
  }
  return 0;
}

// Reads register 0xF714, while ispOrvel_GetZoomRatio reads 0xF720.
int ispOrvel_GetZoomPosition(int* position) { return get_plain(75, position, "Zoom Current Level"); }

// Counts the thresholds reached, so the result runs from 1 to 18: 15000 passes two and gives 3,
// 15193 passes three and gives 4. Failures are negative and cannot be confused with a ratio.
int ispOrvel_GetZoomRatio(int* position) {
  static constexpr int kThresholds[] = {6067,  12042, 15193, 17246, 18740, 19898, 20843, 21636, 22327,
                                        22937, 23475, 23963, 24390, 24776, 25112, 25386, 25589};
  char ack[ORVEL_REPLY_SIZE] = {};
  // Called directly rather than through read_value, so that a bad character can be reported and
  // silence still returns -2.
  int rc = ispOrvel_SendCommand(50, 0, 0, ack);
  if (rc != 0) {
    OR_ERR("failed to send (%d) cmd.\n", 50);
    return rc;
  }
  int p = 0, bad = 0;
  if (orvel_ReplyValue(ack, &p, &bad) != 0) {
    OR_ERR("invalid ASCII code(%d) \n", bad);
    return -1;
  }
  // Such a reading counts as ratio 1, and the caller's position is left unwritten.
  if (p > 0xFF00) return 1;
  if (position) *position = p;
  int ratio = 1;
  for (int t : kThresholds)
    if (p >= t) ++ratio;
  return ratio;
}

// Save, delete and go to share register 0xF8B0; the word tells them apart, 0x4300, 0x2300 or
// 0x0100 with the number added.
int ispOrvel_SavePreset(int number) { return preset(25, number, 0x4300, "save"); }

int ispOrvel_GotoPreset(int number) {
  if (preset(27, number, 0x0100, "go to") != 0) return -1;
  // Reached only after the recall was accepted, so a refused preset leaves focus and AE alone.
  ispOrvel_ReapplyFocusAndAE();
  return 0;
}

// Deleting preset 16 sends 0x2310, after the same clearing writes as a save.
int ispOrvel_DeletePreset(int number) { return preset(26, number, 0x2300, "delete"); }
