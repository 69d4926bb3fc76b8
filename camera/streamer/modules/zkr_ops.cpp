// ZKR camera module operations over the link of zkr_link.cpp: zoom, digital
// zoom and focus (with the position store), exposure, white balance, picture,
// day/night, the multi-line title, privacy masks, video registers, lens
// functions and debug keys. Single-exchange setters are rows of data.
#include <cstdio>
#include <cstring>

#include "module_services.h"
#include "zkr_internal.h"

namespace {

// How apply turns one int into parameter bytes. Nib2 gives two bytes, the others one: 20 is 0x14
// and goes out as 01 04 under Nib2, but as the single byte 14 under Value.
enum class Enc : uint8_t {
  OnOff,  // 02 on (nonzero), 03 off
  Value,  // the value as one byte
  Nib2,   // 0h 0l of an 8-bit value
  Map,    // the value indexes the row's byte list
};

// One setter as data. The texts are printf formats, so their conversions must agree with enc and
// notice_value_only. A Map row needs a notice as well as codes, because only a row with a notice
// has its range checked before the value is used as an index, and codes must reach up to hi.
struct SetRow {
  int id;
  Enc enc;
  int lo, hi;
  const char* notice;  // range notice ("...[MIN:%d, MAX:%d] -> input[%d]" style: lo, hi, value), or null
  const char* fail;    // failure text (one %d or %s for the value), or null
  const uint8_t* codes = nullptr;
  bool notice_value_only = false;  // the notice takes the value alone
};

// Checks the range, encodes the value, prepares the failure text and runs the exchange. Brightness
// 20 uses row id 38 with Nib2, so the frame becomes 81 01 04 4D 01 04 FF. A value out of range
// returns -1 without touching the line.
int apply(const SetRow& r, int v) {
  // Rows without a notice skip the check, so the 0, 0 bounds of the on/off rows have no effect and
  // any nonzero value counts as on.
  if (r.notice && (v < r.lo || v > r.hi)) {
    char text[160];
    // A notice with a single %d must get the value alone; given all three arguments it would print
    // lo instead.
    if (r.notice_value_only)
      std::snprintf(text, sizeof text, r.notice, v);
    else
      std::snprintf(text, sizeof text, r.notice, r.lo, r.hi, v);
    ZKR_NOTE("%s", text);
    return -1;
  }
  uint8_t p[2];
  int n = 0;
  // Unsigned, so that the shift and the masks below work on plain bits.
  const uint32_t u = static_cast<uint32_t>(v);
  switch (r.enc) {
    case Enc::OnOff: p[n++] = v ? 0x02 : 0x03; break;
    case Enc::Value: p[n++] = static_cast<uint8_t>(u); break;
    case Enc::Nib2:
      p[n++] = static_cast<uint8_t>((u >> 4) & 0x0F);
      p[n++] = static_cast<uint8_t>(u & 0x0F);
      break;
    // The range check above keeps v inside the list.
    case Enc::Map: p[n++] = r.codes[v]; break;
  }
  char fail[128] = {};
  if (r.fail) {
    // On/off failure texts hold %s and the others %d. Passing the wrong kind to snprintf would be
    // undefined behaviour.
    if (r.enc == Enc::OnOff)
      std::snprintf(fail, sizeof fail, r.fail, v ? "ON" : "OFF");
    else
      std::snprintf(fail, sizeof fail, r.fail, v);
  }
  // Null is passed on when the row has no text, which makes zkr_cmd_n log its defaults. Otherwise
  // the same text serves a failed send and a failed reply.
  return zkr_cmd_n(r.id, p, n, r.fail ? fail : nullptr, r.fail ? fail : nullptr);
}

// Takes bits 4 to 7 only. Together with lo4 it splits a value up to 255 over two bytes, so a
// parameter never looks like the FF that ends a frame.
uint8_t hi4(int v) { return static_cast<uint8_t>((static_cast<uint32_t>(v) >> 4) & 0x0F); }
uint8_t lo4(int v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0x0F); }

// The index is the driver's mode and the entry is the byte on the line. ispZKR_SetAEMode reads it
// forwards and ispZKR_GetAEMode searches it backwards, so one list keeps both in step.
constexpr uint8_t kAeCodes[4] = {0x00, 0x03, 0x0A, 0x0B};
// Same scheme for white balance: mode 1 is sent as 05, and an answer of 05 reads back as mode 1.
constexpr uint8_t kWbCodes[3] = {0x00, 0x05, 0x07};

// For answers of four bytes whose third byte is the value. On failure *out keeps what the caller
// had in it.
int byte_inq(int id, int* out, const char* fail = nullptr) {
  if (!out) return -1;
  uint8_t b[32];
  if (zkr_inq(id, {}, b, 4, false, fail) != 0) return -1;
  *out = b[2];
  return 0;
}

const char* dir_name(int direction) { return direction > 0 ? "TELE" : direction < 0 ? "WIDE" : "STOP"; }
const char* focus_dir_name(int direction) { return direction > 0 ? "FAR" : direction < 0 ? "NEAR" : "STOP"; }

// Asks the AE mode; -2 when the inquiry failed (logged).
int ae_mode() {
  int mode = -1;
  // ispZKR_GetAEMode also fails on a code missing from kAeCodes, so -2 covers an unknown mode as
  // well as a failed exchange.
  if (ispZKR_GetAEMode(&mode) != 0) {
    ZKR_ERR("Failed to get AE mode.");
    return -2;
  }
  return mode;
}

}  // namespace

// ---- zoom ---------------------------------------------------------------------

int ispZKR_ZoomMove(int speed, int direction) {
  uint8_t code = 0x00;
  // Speeds 1 to 8 become steps 0 to 7, and speed 0 picks the default step 6.
  const int p = speed == 0 ? 6 : speed - 1;
  // A stop skips the speed check and sends 00 whatever the speed is.
  if (direction != 0) {
    if (p < 0 || p > 7) {
      ZKR_NOTE("Out of ZOOM speed boundary. MIN[%d], MAX[%d], INPUT[%d]", 0, 7, p);
      return -1;
    }
    // The high digit carries the direction and the low digit the step, which cannot spill over
    // because it is at most 7. Tele at speed 0 gives 26, wide at speed 8 gives 37.
    code = static_cast<uint8_t>((direction > 0 ? 0x20 : 0x30) | p);
  }
  char send_fail[80], recv_fail[80];
  std::snprintf(send_fail, sizeof send_fail, "cannot send command.[Zoom %s][Speed Level:%d]", dir_name(direction),
                speed);
  std::snprintf(recv_fail, sizeof recv_fail, "cannot receive command.[Zoom %s][Speed Level:%d]", dir_name(direction),
                speed);
  return zkr_cmd(0, {code}, send_fail, recv_fail);
}
int ispZKR_ZoomTele(int speed) { return ispZKR_ZoomMove(speed, 1); }
int ispZKR_ZoomWide(int speed) { return ispZKR_ZoomMove(speed, -1); }
// A move by speed ends at a position the driver has not followed, so both positions are asked
// after the stop. The return value is that of the stop command alone; failed inquiries do not
// change it.
int ispZKR_ZoomStop() {
  int rc = ispZKR_ZoomMove(0, 0);
  int zoom = ispZKR_GetZoomPosition();
  // A failed inquiry keeps the last known position, so the store does not receive -1.
  if (zoom != -1) g_zkr.zoom = static_cast<uint32_t>(zoom);
  int dzoom = ispZKR_GetDZoomPosition();
  if (dzoom != -1) g_zkr.dzoom = static_cast<uint32_t>(dzoom);
  // One save after both inquiries, so the store gets the two positions together.
  zkr_save();
  return rc;
}

// Sends the position as four bytes of four bits each, highest first: 1295 is 0x050F and goes out
// as 00 05 00 0F. A refused or unacknowledged move leaves both the state and the store as they
// were.
int ispZKR_SetZoomPosition(int position) {
  if (position < 0 || position > 1295) {
    ZKR_NOTE("Out of zoom position[MIN:0x%04X, MAX:0x%04X] -> input[0x%X]", 0, 1295, static_cast<unsigned>(position));
    return -1;
  }
  char fail[64];
  std::snprintf(fail, sizeof fail, "cannot recv MOVE ZOOM POS data.[zoom position:%04X]",
                static_cast<unsigned>(position));
  if (zkr_cmd(1, {lo4(position >> 12), lo4(position >> 8), lo4(position >> 4), lo4(position)},
              "Cannot send Zoom Position", fail) != 0)
    return -1;
  // Updated only after the acknowledgement, and before zkr_save, which writes what g_zkr holds at
  // that moment.
  g_zkr.zoom = static_cast<uint32_t>(position);
  zkr_save();
  return 0;
}

// The position sits in the low halves of bytes 2 to 5 of a seven-byte answer: 00 05 00 0F gives
// 1295. Four such digits cannot make a negative number, so -1 clearly means failure.
int ispZKR_GetZoomPosition() {
  uint8_t b[32];
  if (zkr_inq(2, {}, b, 7, false, "cannot recv data. [Get Zoom Position]") != 0) return -1;
  return zkr_nibbles(b, 2, 4);
}

// Turns the position into a level from 1 to 20, the range ispZKR_ShowZoomLevel takes. position may
// be null when only the level is wanted, and it is left alone when the inquiry fails.
int ispZKR_GetZoomLevel(int* position) {
  static constexpr int kThresholds[19] = {486,  695,  820,  906,  971,  1023, 1066, 1103, 1135, 1162,
                                          1186, 1206, 1224, 1237, 1250, 1260, 1268, 1275, 1281};
  const int pos = ispZKR_GetZoomPosition();
  if (pos < 0) return -1;
  if (position) *position = pos;
  // Starts at 1 and adds one for each threshold reached: 485 stays at level 1, 486 gives 2, and
  // 1281 or more passes all 19 and gives 20.
  int level = 1;
  for (int t : kThresholds)
    if (pos >= t) ++level;
  return level;
}

// Works like ispZKR_SetZoomPosition, but 120 fits in two digits: 0x78 goes out as 07 08. The state
// and the store change only after the acknowledgement.
int ispZKR_SetDZoomPosition(int position) {
  if (position < 0 || position > 120) {
    ZKR_NOTE("Out of digital zoom position[MIN:0x%04X, MAX:0x%04X] -> input[0x%X]", 0, 120,
             static_cast<unsigned>(position));
    return -1;
  }
  char fail[80];
  std::snprintf(fail, sizeof fail, "cannot recv MOVE DIGITAL ZOOM POS data.[dzoom position:%04X]",
                static_cast<unsigned>(position));
  if (zkr_cmd(3, {hi4(position), lo4(position)}, nullptr, fail) != 0) return -1;
  g_zkr.dzoom = static_cast<uint32_t>(position);
  zkr_save();
  return 0;
}

// Two digits at bytes 2 and 3 of a five-byte answer: 07 08 gives 120.
int ispZKR_GetDZoomPosition() {
  uint8_t b[32];
  if (zkr_inq(4, {}, b, 5) != 0) return -1;
  return zkr_nibbles(b, 2, 2);
}

int ispZKR_SetDZoomLimit(int limit) {
  if (limit < 0 || limit > 120)
    ZKR_NOTE("Out of digital zoom limit[MIN:0x%04X, MAX:0x%04X] -> input[0x%X]", 0, 120, static_cast<unsigned>(limit));
  return zkr_cmd(5, {hi4(limit), lo4(limit)});
}

int ispZKR_GetDZoomLimit(int* value) {
  if (!value) return -1;
  uint8_t b[32];
  if (zkr_inq(6, {}, b, 5, false, "Failed to send a command:Get DZoom Limit") != 0) return -1;
  *value |= (b[2] << 4) | b[3];
  return 0;
}

int ispZKR_SetDZoomMode(int on) {
  char fail[48];
  std::snprintf(fail, sizeof fail, "cannot send command:Set DZoom Mode.[%d]", on);
  // The byte on the line is the reverse of the argument: on sends 00 and off sends 01.
  return zkr_cmd(7, {static_cast<uint8_t>(on ? 0x00 : 0x01)}, fail, fail);
}

// Undoes that reversal: 01 reads as off and any other value as on. *on is not written when the
// inquiry fails.
int ispZKR_GetDZoomMode(int* on) {
  if (!on) return -1;
  uint8_t b[32];
  if (zkr_inq(8, {}, b, 4) != 0) return -1;
  *on = b[2] == 0x01 ? 0 : 1;
  return 0;
}

// ---- focus and lens -------------------------------------------------------------

int ispZKR_FocusMove(int speed, int direction) {
  uint8_t code = 0x00;
  // Same scheme as the zoom with another default: speed 0 means step 3, so far at speed 0 gives 23
  // and near at speed 8 gives 37.
  const int p = speed == 0 ? 3 : speed - 1;
  // As with the zoom, a stop passes whatever the speed and sends 00.
  if (direction != 0) {
    if (p < 0 || p > 7) {
      ZKR_NOTE("Out of FOCUS speed boundary. MIN[%d], MAX[%d], INPUT[%d]", 0, 7, p);
      return -1;
    }
    code = static_cast<uint8_t>((direction > 0 ? 0x20 : 0x30) | p);
  }
  char fail[80];
  std::snprintf(fail, sizeof fail, "cannot send command.[Focus %s][Speed Level:%d]", focus_dir_name(direction), speed);
  return zkr_cmd(9, {code}, fail, fail);
}
int ispZKR_FocusFar(int speed) { return ispZKR_FocusMove(speed, 1); }
int ispZKR_FocusNear(int speed) { return ispZKR_FocusMove(speed, -1); }
int ispZKR_FocusStop() { return ispZKR_FocusMove(0, 0); }
int ispZKR_ReFocus() { return zkr_cmd(15, {0x00}, "Cannot send ReFocus.", "Cannot send ReFocus."); }

int ispZKR_SetAFMode(int mode) {
  // The value is sent as it is, and modes start at 1, so 0 is refused.
  return apply({11, Enc::Value, 1, 3, "Not support AF Mode.[%d]", nullptr, nullptr, true}, mode);
}
int ispZKR_GetAFMode(int* mode) { return byte_inq(12, mode); }
int ispZKR_SetFocusNearLimit(int v) {
  return apply({10, Enc::Value, 0, 12, "Out of Focus Near Limit[MIN:%d, MAX:%d, INPUT:%d", nullptr}, v);
}

// The first parameter is fixed at 00 because 908 fits in three digits: 0x038C goes out as 00 03 08
// 0C. As with the zoom, only an acknowledged position reaches the state and the store.
int ispZKR_SetFocusPosition(int position) {
  if (position < 0 || position > 908) {
    ZKR_NOTE("Out of focus position[MIN:0x%04X, MAX:0x%04X] -> input[0x%X]", 0, 908, static_cast<unsigned>(position));
    return -1;
  }
  char fail[64];
  std::snprintf(fail, sizeof fail, "cannot recv MOVE FOCUS POS data.[focus position:%04X]",
                static_cast<unsigned>(position));
  if (zkr_cmd(13, {0x00, lo4(position >> 8), lo4(position >> 4), lo4(position)}, nullptr, fail) != 0) return -1;
  g_zkr.focus = static_cast<uint32_t>(position);
  zkr_save();
  return 0;
}

// Reads the position from the camera without updating g_zkr.focus or the store.
int ispZKR_GetFocusPosition() {
  uint8_t b[32];
  if (zkr_inq(14, {}, b, 7) != 0) return -1;
  return zkr_nibbles(b, 2, 4);
}

int ispZKR_LensInitialize() {
  return zkr_cmd(68, {0x01}, "cannot send command[Lens Initialize]", "cannot send command[Lens Initialize]");
}
int ispZKR_SetLensShading(int on) {
  return apply({69, Enc::OnOff, 0, 0, nullptr, "cannot send Lens Shading Correction[%s]."}, on);
}

// ---- exposure and white balance -----------------------------------------------------

int ispZKR_SetAEMode(int mode) {
  // The bounds 0 to 3 match the four entries of kAeCodes; mode 2 is sent as 0A. A longer list
  // needs a higher bound here and in the search of ispZKR_GetAEMode.
  return apply({16, Enc::Map, 0, 3, "Invalid AE mode[%d]", nullptr, kAeCodes, true}, mode);
}

// Searches kAeCodes for the answered byte, so 0B gives mode 3. An unknown code sets *mode to -1
// and returns -1, while a failed inquiry leaves *mode alone.
int ispZKR_GetAEMode(int* mode) {
  if (!mode) return -1;
  uint8_t b[32];
  if (zkr_inq(17, {}, b, 4) != 0) return -1;
  *mode = -1;
  for (int i = 0; i < 4; ++i)
    if (kAeCodes[i] == b[2]) *mode = i;
  return *mode < 0 ? -1 : 0;
}

// The range is checked first because it costs no traffic; then the camera is asked for its AE
// mode. The value is sent in modes 1 and 2 only.
int ispZKR_SetShutter(int value) {
  if (value < 0 || value > 11) {
    ZKR_NOTE("Invalid Exposure(Shutter)[%d]", value);
    return -1;
  }
  const int mode = ae_mode();
  // Already logged by ae_mode, so no second notice is given.
  if (mode == -2) return -1;
  if (mode != 1 && mode != 2) {
    ZKR_NOTE("Not support SHUTTER Contorl AE mode:%d", mode);
    return -1;
  }
  return zkr_cmd(24, {static_cast<uint8_t>(value)});
}

// Follows ispZKR_SetShutter, but the iris goes with AE modes 1 and 3. Mode 1 is thus the one in
// which both setters send.
int ispZKR_SetIris(int value) {
  if (value < 0 || value > 8) {
    ZKR_NOTE("Invalid Exposure(Iris)[%d]", value);
    return -1;
  }
  const int mode = ae_mode();
  if (mode == -2) return -1;
  if (mode != 1 && mode != 3) {
    ZKR_NOTE("Not support IRIS Contorl AE mode:%d", mode);
    return -1;
  }
  return zkr_cmd(20, {static_cast<uint8_t>(value)});
}

// A step in an unfitting AE mode is noted and returns 0, whereas ispZKR_SetIris returns -1 there.
// A caller cannot tell from 0 that the iris moved.
int ispZKR_IrisStep(int up) {
  const int mode = ae_mode();
  if (mode == -2) return -1;
  if (mode != 1 && mode != 3) {
    ZKR_NOTE("Not support IRIS Contorl AE mode:%d", mode);
    return 0;
  }
  return zkr_cmd(19, {static_cast<uint8_t>(up ? 0x02 : 0x03)}, "Failed to run IRIS Up", "Failed to run IRIS Up");
}
int ispZKR_IrisUp() { return ispZKR_IrisStep(1); }
int ispZKR_IrisDown() { return ispZKR_IrisStep(0); }

// Same rule as ispZKR_IrisStep with modes 1 and 2: 0 may also mean that no step was sent.
int ispZKR_ShutterStep(int up) {
  const int mode = ae_mode();
  if (mode == -2) return -1;
  if (mode != 1 && mode != 2) {
    ZKR_NOTE("Not support SHUTTER Contorl AE mode:%d", mode);
    return 0;
  }
  return zkr_cmd(23, {static_cast<uint8_t>(up ? 0x02 : 0x03)}, "Failed to run SHUTTER Up", "Failed to run SHUTTER Up");
}

int ispZKR_SetGain(int v) {
  return apply({25, Enc::Value, 0, 7, "Invalid Exposure(Gain)[%d]", nullptr, nullptr, true}, v);
}
int ispZKR_SetDSS(int v) {
  return apply({45, Enc::Value, 0, 7, "Out of Digital Slow Shutter[MIN:%d, MAX:%d] -> input[%d]", nullptr}, v);
}
int ispZKR_SetBLC(int on) { return apply({26, Enc::OnOff, 0, 0, nullptr, "cannot send BLC command[%s]."}, on); }

// Sends four values as pairs of digits in the order x, y, width, height; 19 is 0x13 and becomes 01
// 03. Nothing is sent unless all four pass their limits.
int ispZKR_SetBLCArea(int x, int y, int width, int height) {
  if (x < 0 || x > 19 || width < 0 || width > 19) {
    ZKR_NOTE("Out of boundary of BLC Windows X position-MIN[%2d], MAX[%2d], X Position[%2d], Width[%2d]", 0, 19, x,
             width);
    return -1;
  }
  if (y < 0 || y > 18 || height < 0 || height > 18) {
    ZKR_NOTE("Out of boundary of BLC Windows Y position-MIN[%2d], MAX[%2d], Y Position[%2d], Height[%2d]", 0, 18, y,
             height);
    return -1;
  }
  char fail[96];
  std::snprintf(fail, sizeof fail, "Cannot send BLC Window X[%2d], Y[%2d], Width[%2d], Height[%2d]", x, y, width,
                height);
  return zkr_cmd(27, {hi4(x), lo4(x), hi4(y), lo4(y), hi4(width), lo4(width), hi4(height), lo4(height)}, fail, fail);
}

// Reads the pairs in the order in which ispZKR_SetBLCArea sends them, from bytes 2, 4, 6 and 8.
// All four pointers are required, and they are written only after a good answer.
int ispZKR_GetBLCArea(int* x, int* y, int* width, int* height) {
  if (!x || !y || !width || !height) return -1;
  uint8_t b[32];
  if (zkr_inq(28, {}, b, 11, false, "cannot recv data.-BLC Window Inq") != 0) return -1;
  *x = zkr_nibbles(b, 2, 2);
  *y = zkr_nibbles(b, 4, 2);
  *width = zkr_nibbles(b, 6, 2);
  *height = zkr_nibbles(b, 8, 2);
  return 0;
}

int ispZKR_SetWDR(int on) { return apply({29, Enc::OnOff, 0, 0, nullptr, "cannot send WDR command[%s]."}, on); }

int ispZKR_SetWDRGainWeight(int gain, int weight) {
  // Both values stay below 16, so each goes out as one byte without being split.
  if (gain < 0 || gain > 10) {
    ZKR_NOTE("Out of WDR Gain[MIN:0x%04X, MAX:0x%04X] -> input[0x%X]", 0, 10, static_cast<unsigned>(gain));
    return -1;
  }
  if (weight < 0 || weight > 4) {
    ZKR_NOTE("Out of WDR Weight[MIN:0x%04X, MAX:0x%04X] -> input[0x%X]", 0, 4, static_cast<unsigned>(weight));
    return -1;
  }
  char fail[64];
  std::snprintf(fail, sizeof fail, "cannot recv WDR Gain & Weight.[gain:%d, weight:%d]", gain, weight);
  return zkr_cmd(30, {static_cast<uint8_t>(gain), static_cast<uint8_t>(weight)}, fail, fail);
}

int ispZKR_SetDWDR(int on) { return apply({31, Enc::OnOff, 0, 0, nullptr, "cannot send DWDR command[%s]."}, on); }

int ispZKR_SetWhiteBalance(int mode) {
  return apply({32, Enc::Map, 0, 2, "invalid AWB mode [White Balance:%d]", nullptr, kWbCodes, true}, mode);
}
int ispZKR_GetWhiteBalance(int* mode) {
  if (!mode) return -1;
  uint8_t b[32];
  if (zkr_inq(33, {}, b, 4) != 0) return -1;
  // The comma expression stores the index and then returns 0 on the first match. Falling out of
  // the loop means a code missing from kWbCodes, which is logged and gives -1 in *mode too.
  for (int i = 0; i < 3; ++i)
    if (kWbCodes[i] == b[2]) return *mode = i, 0;
  ZKR_ERR("Failed to get White Balance mode[%d]", b[2]);
  *mode = -1;
  return -1;
}
int ispZKR_SetRGain(int v) {
  return apply({34, Enc::Nib2, 0, 20, "Invalid R gain value[MIN:%d, MAX:%d, Input:%d]", nullptr}, v);
}
int ispZKR_SetBGain(int v) {
  return apply({35, Enc::Nib2, 0, 20, "Invalid B gain value[MIN:%d, MAX:%d, Input:%d]", nullptr}, v);
}
int ispZKR_SetWBColorTemp(int v) {
  return apply({36, Enc::Value, 0, 2, "Out of White Balance Color Temperature[MIN:%d, MAX:%d] -> input[%d]", nullptr},
               v);
}

// ---- picture and day/night --------------------------------------------------------

int ispZKR_SetBrightness(int v) {
  return apply({38, Enc::Nib2, 0, 20, "Out of Brightness[MIN:%d, MAX:%d] -> input[%d]", nullptr}, v);
}
int ispZKR_SetAperture(int v) {
  return apply({37, Enc::Value, 0, 10, "Out of Aperture[MIN:%d, MAX:%d] -> input[%d]", nullptr}, v);
}
int ispZKR_SetColorGain(int v) {
  return apply({39, Enc::Nib2, 0, 20, "Out of Color Gain[MIN:%d, MAX:%d] -> input[%d]", nullptr}, v);
}
int ispZKR_SetGamma(int v) {
  return apply(
      {44, Enc::Value, 0, 4, "Out of Gamma[MIN:%d, MAX:%d] -> input[%d]", "cannot receive data:Gamma mode[%d]"}, v);
}
int ispZKR_SetDefog(int v) {
  return apply({40, Enc::Value, 0, 3, "Out of Defog[MIN:%d, MAX:%d] -> input[%d]", nullptr}, v);
}
int ispZKR_SetDNRLevel(int v) {
  return apply({49, Enc::Value, 0, 3, "Out of DNR Level[MIN:%d, MAX:%d] -> input[%d]", nullptr}, v);
}
int ispZKR_SetHighLightMask(int v) {
  return apply({41, Enc::Value, 0, 2, "Out of High Light Mask[MIN:%d, MAX:%d] -> input[%d]", nullptr}, v);
}

int ispZKR_SetHighLightMaskParam(int level, int colour, int smart_level, int smart_delay) {
  struct Bound {
    const char* what;
    int v, lo, hi;
  };
  // The limits are tested in this order, and the first value outside them is named in the notice.
  // The command goes out only when all four pass, so no partial setting reaches the camera.
  for (const Bound& b : {Bound{"Level", level, 0, 20}, Bound{"Color", colour, 0, 7},
                         Bound{"Smart Level", smart_level, 0, 15}, Bound{"Smart Delay", smart_delay, 1, 15}}) {
    if (b.v < b.lo || b.v > b.hi) {
      ZKR_NOTE("Out of boundary of High Light Mask %s[MIN:%d, MAX:%d] -> input[%d]", b.what, b.lo, b.hi, b.v);
      return -1;
    }
  }
  // Each value takes two bytes. Colour and smart level have a fixed 00 in front because they fit
  // in one digit: 20, 3, 15, 5 goes out as 01 04 00 03 00 0F 00 05.
  return zkr_cmd(
      42, {hi4(level), lo4(level), 0x00, lo4(colour), 0x00, lo4(smart_level), hi4(smart_delay), lo4(smart_delay)});
}

int ispZKR_GetHighLightMask(int* level, int* colour, int* smart_level, int* smart_delay) {
  if (!level || !colour || !smart_level || !smart_delay) return -1;
  uint8_t b[32];
  // The answer has the layout of the set command, with the first pair at byte 2.
  if (zkr_inq(43, {}, b, 11, false, "Cannot send High Light Mask Inq") != 0) return -1;
  *level = zkr_nibbles(b, 2, 2);
  *colour = zkr_nibbles(b, 4, 2);
  *smart_level = zkr_nibbles(b, 6, 2);
  *smart_delay = zkr_nibbles(b, 8, 2);
  return 0;
}

int ispZKR_SetFlip(int on) { return apply({46, Enc::OnOff, 0, 0, nullptr, "cannot send Flip command[%s]."}, on); }
int ispZKR_SetMirror(int on) { return apply({47, Enc::OnOff, 0, 0, nullptr, "cannot send Mirror command[%s]."}, on); }
int ispZKR_SetRotate(int on) { return apply({48, Enc::OnOff, 0, 0, nullptr, "cannot send Rotate command[%s]."}, on); }

int ispZKR_SetDayNightMode(int mode) {
  if (mode < 0 || mode > 2) {
    ZKR_NOTE("Invalid Day and Night Mode[%d]", mode);
    return -1;
  }
  // Separate texts for a failed send and a failed reply, which a row of apply could not give.
  char send_fail[64], recv_fail[64];
  std::snprintf(send_fail, sizeof send_fail, "Cannot send Day and Night Mode[%d]", mode);
  std::snprintf(recv_fail, sizeof recv_fail, "cannot receive data:Day and Night Mode[%d]", mode);
  return zkr_cmd(50, {static_cast<uint8_t>(mode)}, send_fail, recv_fail);
}
int ispZKR_GetDayNightMode(int* mode) { return byte_inq(51, mode); }

int ispZKR_SetDayNightAuto(int mode, int day_to_night, int night_to_day, int delay) {
  if (mode < 0 || mode > 1) {
    ZKR_NOTE("Invalid Day&Night Auto Mode[%d]", mode);
    return -1;
  }
  if (day_to_night < 0 || day_to_night > 255) {
    ZKR_NOTE("Invalid Day&Migth Level[Day -> Night]: MIN[%d], MAX[%d], INPUT[%d]", 0, 255, day_to_night);
    return -1;
  }
  if (night_to_day < 0 || night_to_day > 255) {
    ZKR_NOTE("Invalid Day&Migth Level[Night -> Day]: MIN[%d], MAX[%d], INPUT[%d]", 0, 255, night_to_day);
    return -1;
  }
  // The mode takes one byte and each level two, so a level of 200, 0xC8, goes out as 0C 08.
  return zkr_cmd(53, {static_cast<uint8_t>(mode), hi4(day_to_night), lo4(day_to_night), hi4(night_to_day),
                      lo4(night_to_day), hi4(delay), lo4(delay)});
}

int ispZKR_GetDayNightAuto(int* mode, int* day_to_night, int* night_to_day, int* delay) {
  if (!mode || !day_to_night || !night_to_day || !delay) return -1;
  uint8_t b[32];
  // The single mode byte shifts the pairs by one: they start at bytes 3, 5 and 7, not at even
  // places as in the area inquiries.
  if (zkr_inq(54, {}, b, 10) != 0) return -1;
  *mode = b[2];
  *day_to_night = zkr_nibbles(b, 3, 2);
  *night_to_day = zkr_nibbles(b, 5, 2);
  *delay = zkr_nibbles(b, 7, 2);
  return 0;
}

int ispZKR_GetICRStatus(int* status) { return byte_inq(52, status, "cannot ICR Status command."); }
int ispZKR_GetICRPosition(int* value) { return byte_inq(21, value, "cannot ICR Position command."); }

// ---- titles ----------------------------------------------------------------------

namespace {
bool title_line_ok(int line, bool all_allowed) {
  if ((line >= 0 && line <= 10) || (all_allowed && line == 15)) return true;
  ZKR_NOTE("Out of boundary of Multi Line Title[Min: %d, Max:%d, Input:%d]", 0, 10, line);
  return false;
}
}  // namespace

int ispZKR_SetTitleText(int line, int group, const char* text) {
  if (!title_line_ok(line, false)) return -1;
  if (group < 0 || group > 2) {
    ZKR_NOTE("Out of boundary of Multi Line Title-Horizontal Group[Input:%d]", group);
    return -1;
  }
  if (!text) {
    ZKR_NOTE("Invalid text");
    return -1;
  }
  // Zero filled, so a short text is padded and the command has eleven parameters whatever the
  // length.
  uint8_t p[11] = {};
  p[0] = static_cast<uint8_t>(0x20 + 0x10 * group + line);
  // Stops at the terminator, so nothing behind a short text is read.
  for (int i = 0; i < 10 && text[i]; ++i) p[1 + i] = static_cast<uint8_t>(text[i]);
  return zkr_cmd_n(57, p, 11);
}

int ispZKR_SetTitleLine(int line, int on) {
  if (!title_line_ok(line, true)) return -1;
  return zkr_cmd(58, {static_cast<uint8_t>((on ? 0x20 : 0x30) | line)});
}

int ispZKR_ClearTitle(int line) {
  if (!title_line_ok(line, true)) return -1;
  char fail[48];
  std::snprintf(fail, sizeof fail, "Cannot send Multi Line Title Clear[%d]", line);
  return zkr_cmd(58, {static_cast<uint8_t>(0x10 | line)}, fail, fail);
}

int ispZKR_SetTitlePosition(int line, int horizontal, int colour) {
  if (!title_line_ok(line, false)) return -1;
  if (horizontal < 0 || horizontal > 25) {
    ZKR_NOTE("Out of boundary of Multi Line Title-Horizontal position[Min: %d, Max:%d, Input:%d]", 0, 25, horizontal);
    return -1;
  }
  if (colour < 0 || colour > 3) {
    ZKR_NOTE("Out of boundary of Multi Line Title-Color[Min: %d, Max:%d, Input:%d]", 0, 3, colour);
    return -1;
  }
  // The same command as the title text. High digit 1 marks the position form, where text uses 2 to
  // 4, and zeros fill it up to the same eleven parameters.
  return zkr_cmd(57, {static_cast<uint8_t>(0x10 | line), 0x00, static_cast<uint8_t>(horizontal),
                      static_cast<uint8_t>(colour), 0, 0, 0, 0, 0, 0, 0});
}

int ispZKR_ShowZoomLevel(int level) {
  if (level < 1 || level > 20) {
    ZKR_NOTE("Not Invalid zoom level [%d]", level);
    return -1;
  }
  if (!g_zkr.zoom_title) {
    ispZKR_ClearTitle(0);
    // Only this step decides about the preparation. When it fails, zoom_title stays 0 and the next
    // call prepares the line again.
    if (ispZKR_SetTitlePosition(0, 23, 1) != 0) return -1;
    ispZKR_SetTitleLine(0, 1);
    g_zkr.zoom_title = 1;
  }
  uint8_t p[11] = {0x40, 'X'};
  char digits[4];
  std::snprintf(digits, sizeof digits, "%d", level);
  for (int i = 0; digits[i]; ++i) p[2 + i] = static_cast<uint8_t>(digits[i]);
  char send_fail[64], recv_fail[64];
  std::snprintf(send_fail, sizeof send_fail, "cannot send command.-Zoom Level[Level:%d].", level);
  std::snprintf(recv_fail, sizeof recv_fail, "Failed to send a command:Set Zoom Level[Level:%d].", level);
  return zkr_cmd_n(57, p, 11, send_fail, recv_fail);
}

// ---- privacy masks ------------------------------------------------------------------

namespace {
// Logs the refusal itself, so callers just return -1.
bool mask_ok(int mask) {
  if (mask >= 0 && mask <= 7) return true;
  ZKR_NOTE("Out of index of mask[Max:%d, Input:%d]", 7, mask);
  return false;
}
}  // namespace

int ispZKR_SetMaskArea(int mask, int x, int y, int width, int height) {
  if (!mask_ok(mask)) return -1;
  if (x < 0 || x > 60 || width < 0 || width > 60) {
    ZKR_NOTE("Out of boundary of Mask Area X position-MIN[%2d], MAX[%2d], X Position[%2d], Width[%2d]", 0, 60, x,
             width);
    return -1;
  }
  if (y < 0 || y > 34 || height < 0 || height > 34) {
    ZKR_NOTE("Out of boundary of Mask Area Y position-MIN[%2d], MAX[%2d], Y Position[%2d], Height[%2d]", 0, 34, y,
             height);
    return -1;
  }
  char fail[96];
  std::snprintf(fail, sizeof fail, "Cannot send %d-Mask Area X[%2d], Y[%2d], Width[%2d], Height[%2d]", mask, x, y,
                width, height);
  // The mask number goes first as a single byte, then four pairs of digits: x 60 is 0x3C and
  // becomes 03 0C, height 34 is 0x22 and becomes 02 02.
  return zkr_cmd(
      63,
      {static_cast<uint8_t>(mask), hi4(x), lo4(x), hi4(y), lo4(y), hi4(width), lo4(width), hi4(height), lo4(height)},
      fail, fail);
}

int ispZKR_GetMaskArea(int mask, int* x, int* y, int* width, int* height) {
  // Null pointers are tested before mask_ok, so they are refused without a notice.
  if (!x || !y || !width || !height || !mask_ok(mask)) return -1;
  uint8_t b[32];
  char fail[48];
  std::snprintf(fail, sizeof fail, "cannot send command: Get Mask Area of[%d]", mask);
  // The inquiry carries the mask number as its parameter; the pairs in the answer still start at
  // byte 2.
  if (zkr_inq(64, {static_cast<uint8_t>(mask)}, b, 11, false, fail) != 0) return -1;
  *x = zkr_nibbles(b, 2, 2);
  *y = zkr_nibbles(b, 4, 2);
  *width = zkr_nibbles(b, 6, 2);
  *height = zkr_nibbles(b, 8, 2);
  return 0;
}

int ispZKR_SetMaskUse(int mask, int on) {
  if (!mask_ok(mask)) return -1;
  char send_fail[64], recv_fail[64];
  std::snprintf(send_fail, sizeof send_fail, "cannot send Mask Use[%d mask-%s].", mask, on ? "ON" : "OFF");
  std::snprintf(recv_fail, sizeof recv_fail, "cannot receive Mask Use[%d mask-%s].", mask, on ? "ON" : "OFF");
  // On and off are 02 and 03 as in apply, but the mask number in front makes two parameters, which
  // a SetRow cannot describe.
  return zkr_cmd(65, {static_cast<uint8_t>(mask), static_cast<uint8_t>(on ? 0x02 : 0x03)}, send_fail, recv_fail);
}

int ispZKR_SetMaskColor(int mask, int colour) {
  if (!mask_ok(mask)) return -1;
  if (colour < 0 || colour > 7) {
    ZKR_NOTE("Out of index of mask color[Max:%d, Min:%d, Input:%d]", 7, 0, colour);
    return -1;
  }
  char fail[64];
  std::snprintf(fail, sizeof fail, "cannot send Mask Color[%d mask - color: %d].", mask, colour);
  return zkr_cmd(66, {static_cast<uint8_t>(mask), static_cast<uint8_t>(colour)}, fail, fail);
}

int ispZKR_SetMaskTransparency(int mask, int value) {
  if (!mask_ok(mask)) return -1;
  if (value < 0 || value > 4) {
    ZKR_NOTE("Out of index of mask transparent[Max:%d, Min:%d, Input:%d]", 4, 0, value);
    return -1;
  }
  return zkr_cmd(67, {static_cast<uint8_t>(mask), static_cast<uint8_t>(value)});
}

int ispZKR_SetMaskDisplay(int on) { return apply({59, Enc::OnOff, 0, 0, nullptr, "cannot send Mask [%s]."}, on); }
// Only 02 counts as on; any other answered byte gives 0.
int ispZKR_GetMaskDisplay(int* on) {
  if (!on) return -1;
  uint8_t b[32];
  if (zkr_inq(60, {}, b, 4) != 0) return -1;
  *on = b[2] == 0x02 ? 1 : 0;
  return 0;
}
int ispZKR_SetPrivacyMaskWork(int on) {
  return apply({61, Enc::OnOff, 0, 0, nullptr, "cannot send Privacy Mask Work [%s]."}, on);
}
// Reads the answer like ispZKR_GetMaskDisplay: 02 is on and the rest is off.
int ispZKR_GetPrivacyMaskWork(int* on) {
  if (!on) return -1;
  uint8_t b[32];
  if (zkr_inq(62, {}, b, 4) != 0) return -1;
  *on = b[2] == 0x02 ? 1 : 0;
  return 0;
}

// Switches off masks 0 to 23 and then the mask display. It goes through ispZKR_SendCommand
// directly, since ispZKR_SetMaskUse would refuse numbers above 7. The result is 0 whatever
// happens, and on a silent line the 24 waits add up to about 48 seconds.
int ispZKR_SetMaskOff() {
  for (int mask = 0; mask < 24; ++mask) {
    const uint8_t p[2] = {static_cast<uint8_t>(mask), 0x03};
    if (ispZKR_SendCommand(65, 2, p) != 0) {
      ZKR_ERR("cannot send Mask Off[%d mask].", mask);
      // A failed send has no reply to wait for, so the loop moves on to the next mask.
      continue;
    }
    uint8_t buf[32] = {};
    ispZKR_RecvReply(buf, 6);  // not judged
  }
  ispZKR_SetMaskDisplay(0);
  return 0;
}

// ---- registers and keys ------------------------------------------------------------

namespace {
// Register answers have five bytes and are judged by the FF at the end, hence the true. The value
// is two full bytes, high one first: 00 03 gives 3.
int get_register(uint8_t reg, int* value) {
  uint8_t b[32];
  if (zkr_inq(71, {reg}, b, 5, true) != 0) return -1;
  *value = b[2] * 256 + b[3];
  return 0;
}
}  // namespace

int ispZKR_GetMonitorMode(int* mode) {
  if (!mode) return -1;
  int v = 0;
  if (get_register(0x70, &v) != 0) return -1;
  // Register value 1 is mode 0 and 3 is mode 1, the reverse of what ispZKR_SetMonitorMode sends.
  // Other values give -1 in *mode and as the result.
  if (v == 1)
    *mode = 0;
  else if (v == 3)
    *mode = 1;
  else {
    ZKR_NOTE("Unknown Monitor[%d]", v);
    *mode = -1;
    return -1;
  }
  return 0;
}

int ispZKR_SetMonitorMode(int mode) {
  if (mode != 0 && mode != 1) {
    ZKR_NOTE("invalid video mode(%d)", mode);
    return -1;
  }
  // The parameters are the register, then the high and low byte of its value, so mode 1 sends 70
  // 00 03.
  return zkr_cmd(70, {0x70, 0x00, static_cast<uint8_t>(mode == 0 ? 0x01 : 0x03)},
                 "Failed to send a command:Register Setting[Monitor Mode]",
                 "Failed to send a command:Register Setting[Monitor Mode]");
}

int ispZKR_GetCVBSMode(int* mode) {
  if (!mode) return -1;
  int v = 0;
  if (get_register(0x71, &v) != 0) return -1;
  // Register values 1 to 3 become modes 0 to 2. Any other value is noted and gives -1 in both
  // places, while a failed inquiry leaves *mode alone.
  if (v >= 1 && v <= 3)
    *mode = v - 1;
  else {
    ZKR_NOTE("Unknown CVBS Mode[%d]", v);
    *mode = -1;
    return -1;
  }
  return 0;
}

int ispZKR_SetCVBSMode(int mode) {
  uint8_t value = 0x00;
  if (mode == 0)
    value = 0x01;
  else if (mode == 1)
    value = 0x02;
  else if (mode == 3)
    value = 0x03;
  else
    ZKR_NOTE("invalid CVBS mode(%d)", mode);
  return zkr_cmd(70, {0x71, 0x00, value}, "Failed to send a command:Register Setting[CVBS Mode]",
                 "Failed to send a command:Register Setting[CVBS Mode]");
}

int ispZKR_SendDebugKey(int key) {
  // Keys count from 1, so 0 is refused; the accepted number is sent as it is.
  if (key < 1 || key > 6) {
    ZKR_NOTE("Out of index of Debug Key[Min:1, Max:6, Input:%d]", key);
    return -1;
  }
  char send_fail[48], recv_fail[48];
  std::snprintf(send_fail, sizeof send_fail, "cannot send Debug Command Key[%d].", key);
  std::snprintf(recv_fail, sizeof recv_fail, "cannot receive Debug Command Key[%d].", key);
  return zkr_cmd(72, {static_cast<uint8_t>(key)}, send_fail, recv_fail);
}
