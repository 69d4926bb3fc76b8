// FCB camera block operations: the setters and inquiries of the block's
// camera functions over the link of fcb_link.cpp. Single-exchange setters are
// rows of data (command id, encoding, range, notice); the composite ones
// (focus mode, iris steps, white balance 6, registers, power) are written out.
#include <cstdio>

#include "fcb_internal.h"
#include "kandor_host.h"
#include "module_services.h"

namespace {

// Parameter encodings of single-exchange setters.
enum class Enc : uint8_t {
  OnOff,   // 02 on (nonzero), 03 off
  Direct,  // 00 00 0h 0l of an 8-bit value
  Value,   // the value as one byte
  Map,     // the value indexes the row's byte list
  Nib16,   // four nibbles, most significant first
  Low4,    // 00 00 00 0v
};

// A row with a null notice skips the range check, so its lo and hi mean nothing and stand as 0, 0.
// The texts are only borrowed: fail may point into the caller's stack buffer, because a row is
// built for one apply call and not kept after it.
struct SetRow {
  int id;
  Enc enc;
  int lo, hi;            // accepted range (Map: indexes of codes)
  const char* notice;    // range notice with one %d, or null (no check)
  const char* fail;      // failure text, or null for the defaults
  const uint8_t* codes;  // Map
};

// Checks the value, encodes it into one to four bytes and sends them as one command. A value out
// of range returns -1 before anything goes over the link.
int apply(const SetRow& r, int v) {
  // The notice doubles as the switch for the check and as a printf format, so its text must hold
  // exactly one int conversion.
  if (r.notice && (v < r.lo || v > r.hi)) {
    char text[128];
    std::snprintf(text, sizeof text, r.notice, v);
    FCB_NOTE("%s", text);
    return -1;
  }
  // Rows without a notice can bring negative values here. Working on the unsigned bit pattern
  // keeps the shifts and masks below well defined for them.
  const uint32_t u = static_cast<uint32_t>(v);
  // Four bytes is the longest encoding below; a longer one needs a larger array.
  uint8_t p[4];
  int n = 0;
  switch (r.enc) {
    case Enc::OnOff: p[n++] = v ? 0x02 : 0x03; break;
    case Enc::Direct:
      p[n++] = 0;
      p[n++] = 0;
      // Shutter value 21 is 0x15 and goes out as 00 00 01 05. Bits above the low eight are
      // dropped.
      p[n++] = static_cast<uint8_t>((u >> 4) & 0x0F);
      p[n++] = static_cast<uint8_t>(u & 0x0F);
      break;
    case Enc::Value: p[n++] = static_cast<uint8_t>(u); break;
    // Only the range check guards this index, so a Map row needs a notice, a lo of at least 0 and
    // a hi below the length of its byte list.
    case Enc::Map: p[n++] = r.codes[v]; break;
    case Enc::Nib16:
      // The shifts 12, 8, 4 and 0 turn 0x4000 into 04 00 00 00.
      for (int s = 12; s >= 0; s -= 4) p[n++] = static_cast<uint8_t>((u >> s) & 0x0F);
      break;
    case Enc::Low4:
      p[n++] = 0;
      p[n++] = 0;
      p[n++] = 0;
      p[n++] = static_cast<uint8_t>(u & 0x0F);
      break;
  }
  return fcb_cmd_n(r.id, p, n, r.fail, r.fail);
}

// Sends a command whose only parameter is one fixed byte. The up, down and reset functions below
// use 02, 03 and 00 for it, each group sharing one command id.
int step(int id, uint8_t code, const char* fail = nullptr) { return fcb_cmd(id, {code}, fail, fail); }

// The index is the mode callers use and the entry is the byte on the wire, so mode 3 is sent as
// 0B. The getter searches the same list backwards; reordering it renumbers the modes for both
// directions and for the iris steps, which test for modes 1 and 3.
constexpr uint8_t kAeCodes[5] = {0x00, 0x03, 0x0A, 0x0B, 0x0D};
// ispFCB_GetWDMode keeps the reverse mapping in a table of its own, so a change here must be made
// there too.
constexpr uint8_t kWdCodes[5] = {0x02, 0x03, 0x00, 0x01, 0x04};
constexpr uint8_t kEffectCodes[3] = {0x00, 0x02, 0x04};

// Index of byte in codes, or -1.
int index_of(const uint8_t* codes, int n, uint8_t byte) {
  // The first match wins, so the codes of a list must be distinct for a mode to survive a set
  // followed by a get.
  for (int i = 0; i < n; ++i)
    if (codes[i] == byte) return i;
  return -1;
}

// Inquiries of one on/off byte: 02 gives 1, 03 gives 0, another -1.
int get_on(int id, int* out, const char* fail = nullptr) {
  // A null pointer is refused before any exchange. If the inquiry itself fails, *out keeps its old
  // value; only an unknown byte stores -1 there.
  if (!out) return -1;
  uint8_t b[32];
  if (fcb_inq(id, {}, b, 4, FcbJudge::Answer50, fail) != 0) return -1;
  if (b[2] == 0x02)
    *out = 1;
  else if (b[2] == 0x03)
    *out = 0;
  else {
    *out = -1;
    return -1;
  }
  return 0;
}
// Inquiries of one data byte (byte 2).
int get_byte(int id, int* out, const char* fail = nullptr) {
  // The byte is passed on as received, 0 to 255, with no check against the range of the matching
  // setter.
  if (!out) return -1;
  uint8_t b[32];
  if (fcb_inq(id, {}, b, 4, FcbJudge::Answer50, fail) != 0) return -1;
  *out = b[2];
  return 0;
}
// Seven-byte inquiries: count nibbles from byte from.
int get_nibbles(int id, int from, int count, int* out, const char* fail = nullptr) {
  // Data starts at byte 2 of the answer. Values sent with Enc::Direct are read back from byte 4
  // with count 2, past the two zero bytes; 16-bit values use byte 2 with count 4.
  if (!out) return -1;
  uint8_t b[32];
  if (fcb_inq(id, {}, b, 7, FcbJudge::Answer50, fail) != 0) return -1;
  *out = fcb_nibbles(b, from, count);
  return 0;
}
// Register inquiry (code 24 with the register), judged by byte 4 = FF.
int get_register(uint8_t reg, int* value) {
  // There is no null check here, so callers must pass a valid pointer. It is written only on
  // success, high byte first: bytes 01 02 give 258.
  uint8_t b[32];
  if (fcb_inq(104, {reg}, b, 5, FcbJudge::Byte4FF) != 0) return -1;
  *value = b[2] * 256 + b[3];
  return 0;
}

}  // namespace

// ---- zoom, focus and lens -----------------------------------------------------

int ispFCB_ZoomTele(int speed) {
  if (speed < 0 || speed > 8) return -1;
  // Speeds 1 to 8 become 0 to 7 in the low bits, and 0 picks the value 3, the same as speed 4.
  // Tele speed 8 is therefore sent as 27 and speed 0 as 23.
  const uint8_t p = static_cast<uint8_t>(speed == 0 ? 3 : speed - 1);
  return fcb_cmd(2, {static_cast<uint8_t>(0x20 | p)}, "cannot send command.[Zoom Tele]");
}
int ispFCB_ZoomWide(int speed) {
  if (speed < 0 || speed > 8) return -1;
  // Same speed mapping as for tele, but over base 30: speed 1 is sent as 30 and speed 0 as 33.
  const uint8_t p = static_cast<uint8_t>(speed == 0 ? 3 : speed - 1);
  return fcb_cmd(2, {static_cast<uint8_t>(0x30 | p)}, "cannot send command.[Zoom Wide]");
}

// Returns a level from 1 to 20, or -1 if the inquiry fails. The raw position is an extra result,
// and callers may pass null for it.
int ispFCB_GetZoomLevel(int* position) {
  static constexpr int kThresholds[19] = {6225,  8895,  10486, 11589, 12422, 13088, 13641, 14110, 14515, 14866,
                                          15170, 15431, 15653, 15839, 15995, 16123, 16228, 16314, 16384};
  uint8_t b[32];
  if (fcb_inq(4, {}, b, 7, FcbJudge::Answer50, "Cannot send Zoom Position Inq") != 0) return -1;
  const int pos = fcb_nibbles(b, 2, 4);
  if (position) *position = pos;
  int level = 1;
  // The level is one more than the number of thresholds reached. Position 9000 passes 6225 and
  // 8895 and gives level 3; anything below 6225 gives 1, and 16384 or more gives 20.
  for (int t : kThresholds)
    if (pos >= t) ++level;
  return level;
}

int ispFCB_SetDZoom(int on) { return apply({5, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
// Reads the same 02/03 byte as get_on, but is written out so that an unexpected byte is also
// logged with its value.
int ispFCB_GetDZoom(int* on) {
  if (!on) return -1;
  uint8_t b[32];
  if (fcb_inq(6, {}, b, 4) != 0) return -1;
  if (b[2] == 0x02)
    *on = 1;
  else if (b[2] == 0x03)
    *on = 0;
  else {
    FCB_ERR("Failed to send a command:Get DZoom Mode[0x%X]", b[2]);
    *on = -1;
    return -1;
  }
  return 0;
}

int ispFCB_FocusStop() { return step(8, 0x00, "Failed to send a command:Focus Stop Command."); }
namespace {
// Speed 0 sends the separate standard code; 1 to 8 send base plus 0 to 7. For near, speed 0 gives
// 03, speed 1 gives 30 and speed 8 gives 37.
int focus_move(int speed, uint8_t base, uint8_t standard) {
  if (speed < 0 || speed > 8) {
    FCB_NOTE("Not allowed focus speed[%d]", speed);
    return -1;
  }
  return step(8, speed == 0 ? standard : static_cast<uint8_t>(base | (speed - 1)));
}
}  // namespace
int ispFCB_FocusNear(int speed) { return focus_move(speed, 0x30, 0x03); }
int ispFCB_FocusFar(int speed) { return focus_move(speed, 0x20, 0x02); }
int ispFCB_FocusOnePush() { return step(11, 0x01); }
int ispFCB_FocusInfinity() { return step(11, 0x02, "Failed to send a command:Focus Infinity."); }

// Builds the failure text first because it names the requested state; the buffer has to outlive
// the fcb_cmd call that receives it.
int ispFCB_SetFocusAuto(int on) {
  char fail[64];
  std::snprintf(fail, sizeof fail, "Failed to send a command:Focus Auto Mode[%s].", on ? "AUTO" : "MANUAL");
  return fcb_cmd(10, {static_cast<uint8_t>(on ? 0x02 : 0x03)}, "cannot send AF mode command.", fail);
}
int ispFCB_GetFocusAuto(int* on) {
  if (!on) return -1;
  uint8_t b[32];
  if (fcb_inq(9, {}, b, 4, FcbJudge::Byte3FF) != 0) return -1;
  if (b[2] == 0x02)
    *on = 1;
  else if (b[2] == 0x03)
    *on = 0;
  else {
    *on = -1;
    return -1;
  }
  return 0;
}

int ispFCB_SetAFMode(int mode) {
  if (mode < 0 || mode > 2) {
    FCB_NOTE("invalid af mode[%d]", mode);
    return -1;
  }
  char fail[40];
  std::snprintf(fail, sizeof fail, "Failed to set AFMode[%d]", mode);
  return fcb_cmd(16, {static_cast<uint8_t>(mode)}, fail, fail);
}

// Each value is cut to its low eight bits and sent as two nibbles, with no range check. An active
// time of 0x25 goes out as 02 05, while 300 (0x12C) would arrive as 0x2C, which is 44.
int ispFCB_SetAFActiveInterval(int active, int interval) {
  const uint32_t a = static_cast<uint32_t>(active), i = static_cast<uint32_t>(interval);
  return fcb_cmd(17,
                 {static_cast<uint8_t>((a >> 4) & 0x0F), static_cast<uint8_t>(a & 0x0F),
                  static_cast<uint8_t>((i >> 4) & 0x0F), static_cast<uint8_t>(i & 0x0F)},
                 "Cannot send AF active, interval command");
}

int ispFCB_SetAFSensitivity(int normal) {
  char fail[48];
  std::snprintf(fail, sizeof fail, "Failed to Set AF Sensitivity:%s", normal ? "Normal" : "Low");
  return fcb_cmd(15, {static_cast<uint8_t>(normal ? 0x02 : 0x03)}, fail, fail);
}

// The value is a raw 16-bit position, not an index. The row has no range check, so the mask alone
// bounds it: 0x3000 is sent as 03 00 00 00.
int ispFCB_SetFocusNearLimit(int limit) {
  return apply({12, Enc::Nib16, 0, 0, nullptr, "Cannot send Focus Limit", nullptr}, limit & 0xFFFF);
}
int ispFCB_GetFocusNearLimit(int* value) { return get_nibbles(13, 2, 4, value, "Cannot send Get Focus Near Limit"); }
int ispFCB_GetFocusPosition(int* value) { return get_nibbles(14, 2, 4, value); }

namespace {
// Shared by both model variants. Autofocus is switched on before its AF mode is chosen, and the
// active time and interval matter only in mode 1. Results of the single exchanges are not passed
// back.
void focus_auto_mode(int mode, int active, int interval) {
  switch (mode) {
    case 0:
      ispFCB_SetFocusAuto(1);
      ispFCB_SetAFMode(0);
      break;
    case 1:
      ispFCB_SetFocusAuto(1);
      ispFCB_SetAFMode(1);
      ispFCB_SetAFActiveInterval(active, interval);
      break;
    case 2:
      ispFCB_SetFocusAuto(1);
      ispFCB_SetAFMode(2);
      break;
    case 3: ispFCB_SetFocusAuto(0); break;
    // Both callers admit only 0 to 4, so this branch stands for mode 4, infinity. A new mode needs
    // its own case here as well as a wider check in the callers.
    default: ispFCB_FocusInfinity(); break;
  }
}
}  // namespace

// Returns -1 only for a bad focus mode, in which case nothing is sent. After that check the result
// is 0 whatever the exchanges return.
int ispFCB_SetFocusModeModel4(int focus_mode, int near_limit, int active_time, int interval) {
  if (focus_mode < 0 || focus_mode > 4) {
    FCB_NOTE("Not invalid focus mode[%d]", focus_mode);
    return -1;
  }
  focus_auto_mode(focus_mode, active_time, interval);
  // A limit other than 0 or 1 is reported but does not stop the call; it is treated like 1 and
  // gives 0x3000.
  if (near_limit != 0 && near_limit != 1) FCB_NOTE("Not invalid focus limit[%d]", near_limit);
  ispFCB_SetFocusNearLimit(near_limit == 0 ? 0x4000 : 0x3000);
  return 0;
}

// Differs from the Model4 variant only in the near limit, which here has 15 steps instead of two.
int ispFCB_SetFocusModeModel3(int focus_mode, int near_limit, int active_time, int interval) {
  if (focus_mode < 0 || focus_mode > 4) {
    FCB_NOTE("Not invalid focus mode[%d]", focus_mode);
    return -1;
  }
  focus_auto_mode(focus_mode, active_time, interval);
  // Fallback for a limit outside 0 to 14. Inside that range each step lowers the position by
  // 0x1000: 0 gives 0xF000, 2 gives 0xD000, the same as the fallback, and 14 gives 0x1000.
  int limit = 0xD000;
  if (near_limit >= 0 && near_limit <= 14)
    limit = 0xF000 - near_limit * 0x1000;
  else
    FCB_NOTE("Not invalid focus limit[%d]", near_limit);
  ispFCB_SetFocusNearLimit(limit);
  return 0;
}

// This command takes 01 and 00 instead of the usual 02 and 03 pair, so it cannot be an Enc::OnOff
// row.
int ispFCB_SetIRCorrection(int on) { return step(18, on ? 0x01 : 0x00); }
int ispFCB_Initialize(int lens) { return step(19, lens ? 0x01 : 0x03); }

// ---- exposure ---------------------------------------------------------------------

int ispFCB_SetAEMode(int mode) { return apply({29, Enc::Map, 0, 4, "Invalid AE mode[%d]", nullptr, kAeCodes}, mode); }
// Translates the byte back through kAeCodes. A byte that is not in the list leaves -1 in *mode and
// also makes the call return -1.
int ispFCB_GetAEMode(int* mode) {
  if (!mode) return -1;
  uint8_t b[32];
  if (fcb_inq(30, {}, b, 4, FcbJudge::Byte3FF) != 0) return -1;
  *mode = index_of(kAeCodes, 5, b[2]);
  return *mode < 0 ? -1 : 0;
}

int ispFCB_SetShutter(int v) {
  char fail[48];
  std::snprintf(fail, sizeof fail, "Failed to set shutter speed.[%d]", v);
  return apply({36, Enc::Direct, 0, 21, "Invalid Shutter Speed[%d]", fail, nullptr}, v);
}
int ispFCB_ShutterUp() { return step(35, 0x02); }
int ispFCB_ShutterDown() { return step(35, 0x03); }
int ispFCB_ShutterReset() { return step(35, 0x00, "Failed to send a command:Shutter Reset."); }

int ispFCB_SetIris(int v) { return apply({39, Enc::Direct, 0, 17, "Invalid Exposure(Iris)[%d]", nullptr, nullptr}, v); }
namespace {
// Asks the block for its AE mode first and steps the iris only in modes 1 and 3. In another mode
// it logs a notice and returns 0 without sending a step, so 0 does not prove that the iris moved.
// Reset and direct setting do not make this inquiry.
int iris_step(uint8_t code, const char* fail) {
  int mode = -1;
  if (ispFCB_GetAEMode(&mode) != 0) {
    FCB_ERR("Failed to get AE mode.");
    return -1;
  }
  if (mode != 1 && mode != 3) {
    FCB_NOTE("Not support IRIS Contorl AE mode:%d", mode);
    return 0;
  }
  return step(38, code, fail);
}
}  // namespace
int ispFCB_IrisUp() { return iris_step(0x02, "Failed to run IRIS Up"); }
int ispFCB_IrisDown() { return iris_step(0x03, "Failed to run IRIS Down"); }
int ispFCB_IrisReset() { return step(38, 0x00, "Failed to send a command:Iris Reset."); }

int ispFCB_SetGain(int v) { return apply({42, Enc::Direct, 0, 15, "Invalid Gain[%d]", nullptr, nullptr}, v); }
int ispFCB_GainUp() { return step(41, 0x02); }
int ispFCB_GainDown() { return step(41, 0x03); }
int ispFCB_GainReset() { return step(41, 0x00, "Failed to send a command:Gain Reset."); }
// Sent as one plain byte, not as nibbles, which is why its getter uses get_byte while the gain
// itself is read with get_nibbles.
int ispFCB_SetGainLimit(int v) { return apply({44, Enc::Value, 4, 15, "Invalid Gain Limit[%d]", nullptr, nullptr}, v); }

int ispFCB_SetBright(int v) {
  // A row can hold only one continuous range, so the gap is cut out here. Together with the row
  // below, the accepted levels are 0 and 5 to 31.
  if (v >= 1 && v <= 4) {
    FCB_NOTE("Invalid bright[%d]", v);
    return -1;
  }
  char fail[48];
  std::snprintf(fail, sizeof fail, "cannot send Bright command.[level:%d]", v);
  return apply({47, Enc::Direct, 0, 31, "Invalid bright[%d]", fail, nullptr}, v);
}
int ispFCB_BrightUp() { return step(46, 0x02); }
int ispFCB_BrightDown() { return step(46, 0x03); }
int ispFCB_BrightReset() { return step(46, 0x00, "Failed to send a command:Bright Reset."); }

int ispFCB_SetExpCompOnOff(int on) {
  return apply({49, Enc::OnOff, 0, 0, nullptr, "Failed to receive ack[FCB_CMD_EXPCOMP_ONOFF]", nullptr}, on);
}
int ispFCB_SetExpComp(int v) {
  return apply({52, Enc::Direct, 0, 14, "Invalid Exposure Compensation(Brightness) value:[%d]",
                "Cannot send Exposure Compensation command.", nullptr},
               v);
}
int ispFCB_ExpCompUp() { return step(51, 0x02); }
int ispFCB_ExpCompDown() { return step(51, 0x03); }
int ispFCB_ExpCompReset() { return step(51, 0x00, "Failed to receive ack: ExpCompReset"); }
int ispFCB_SetBackLight(int on) { return apply({54, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
int ispFCB_SetSpotAE(int on) { return apply({56, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
int ispFCB_SetSpotAEPosition(int x, int y) {
  if (x < 0 || x > 15 || y < 0 || y > 15) {
    FCB_NOTE("Invalid spot position[X:%X, Y:%X]", static_cast<unsigned>(x), static_cast<unsigned>(y));
    return -1;
  }
  // The command wants two nibbles per coordinate. With the limit of 15 the high one is 0 each
  // time: x = 15, y = 3 is sent as 00 0F 00 03.
  return fcb_cmd(58, {static_cast<uint8_t>(x >> 4), static_cast<uint8_t>(x & 0x0F), static_cast<uint8_t>(y >> 4),
                      static_cast<uint8_t>(y & 0x0F)});
}
int ispFCB_SetWDMode(int mode) { return apply({60, Enc::Map, 0, 4, "invalid mode(%d) ", nullptr, kWdCodes}, mode); }
int ispFCB_SetAutoSlowShutter(int on) { return apply({31, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
int ispFCB_SetAEResponse(int v) {
  return apply({33, Enc::Value, 1, 48, "Invalid AE Response Level[%d]", nullptr, nullptr}, v);
}

int ispFCB_GetShutter(int* v) { return get_nibbles(37, 4, 2, v, "Cannot send Get Shutter Pos"); }
int ispFCB_GetIris(int* v) { return get_nibbles(40, 4, 2, v, "Cannot send Get Iris Pos"); }
int ispFCB_GetGain(int* v) { return get_nibbles(43, 4, 2, v, "Cannot send Get Gain Pos"); }
int ispFCB_GetBright(int* v) { return get_nibbles(48, 4, 2, v, "Cannot send Get Bright Pos"); }
int ispFCB_GetExpComp(int* v) { return get_nibbles(53, 4, 2, v, "Cannot send ExpComp Position Inq"); }
int ispFCB_GetGainLimit(int* v) { return get_byte(45, v); }
int ispFCB_GetAEResponse(int* v) { return get_byte(34, v, "Cannot send Get AE Response"); }
int ispFCB_GetExpCompOnOff(int* on) { return get_on(50, on); }
int ispFCB_GetBackLight(int* on) { return get_on(55, on, "Failed to send a command:BLC mode"); }
int ispFCB_GetSpotAE(int* on) { return get_on(57, on); }
int ispFCB_GetAutoSlowShutter(int* on) { return get_on(32, on, "Failed to send a command:Slow Shutter Mode"); }
int ispFCB_GetSpotAEPosition(int* x, int* y) {
  // Both pointers are required, since one answer carries both coordinates: x in bytes 2 and 3, y
  // in bytes 4 and 5.
  if (!x || !y) return -1;
  uint8_t b[32];
  if (fcb_inq(59, {}, b, 7, FcbJudge::Answer50, "Cannot send Get Spot AE Position") != 0) return -1;
  *x = fcb_nibbles(b, 2, 2);
  *y = fcb_nibbles(b, 4, 2);
  return 0;
}
int ispFCB_GetWDMode(int* mode) {
  if (!mode) return -1;
  uint8_t b[32];
  if (fcb_inq(61, {}, b, 4) != 0) return -1;
  // Reverse of kWdCodes, indexed by the received byte: mode 0 is sent as 02, and entry 2 here is 0
  // again. The check below keeps the byte inside the table.
  static constexpr int kModes[5] = {2, 3, 0, 1, 4};
  if (b[2] > 4) {
    FCB_ERR("Failed to get WDR mode[%d]", b[2]);
    *mode = -1;
    return -1;
  }
  *mode = kModes[b[2]];
  return 0;
}

// ---- white balance ---------------------------------------------------------------

int ispFCB_SetWhiteBalance(int mode) {
  if (mode < 0 || mode > 9) {
    FCB_NOTE("invalid AWB mode ");
    return -1;
  }
  // Mode 6 is an action with its own command id, not a state the mode command can set. The modes
  // above it therefore sit one higher than their wire codes: 5 is sent as 05, 7 as 06 and 9 as 08.
  if (mode == 6) return step(22, 0x05);  // one-push trigger
  return step(20, static_cast<uint8_t>(mode <= 5 ? mode : mode - 1));
}
int ispFCB_GetWhiteBalance(int* mode) {
  if (!mode) return -1;
  uint8_t b[32];
  if (fcb_inq(21, {}, b, 4, FcbJudge::Answer50, "Cannot send Get White Balance Mode") != 0) return -1;
  // Undoes the shift of the setter: bytes 0 to 5 stay as they are, and 6 to 8 become modes 7 to 9.
  // Mode 6 is not reported, because no byte maps to it.
  if (b[2] <= 5)
    *mode = b[2];
  else if (b[2] <= 8)
    *mode = b[2] + 1;
  else {
    FCB_ERR("Failed to get White Balance mode[%d]", b[2]);
    *mode = -1;
    return -1;
  }
  return 0;
}
// The full eight-bit range is allowed, so 255 goes out as 00 00 0F 0F.
int ispFCB_SetRGain(int v) { return apply({24, Enc::Direct, 0, 255, "Invalid R gain value[%d]", nullptr, nullptr}, v); }
int ispFCB_SetBGain(int v) { return apply({27, Enc::Direct, 0, 255, "Invalid B gain value[%d]", nullptr, nullptr}, v); }
int ispFCB_RGainUp() { return step(23, 0x02); }
int ispFCB_RGainDown() { return step(23, 0x03); }
int ispFCB_RGainReset() { return step(23, 0x00); }
int ispFCB_BGainUp() { return step(26, 0x02); }
int ispFCB_BGainDown() { return step(26, 0x03); }
int ispFCB_BGainReset() { return step(26, 0x00); }
int ispFCB_GetRGain(int* v) { return get_nibbles(25, 4, 2, v); }
int ispFCB_GetBGain(int* v) { return get_nibbles(28, 4, 2, v); }

// ---- picture and day/night ------------------------------------------------------

int ispFCB_SetAperture(int v) {
  char fail[48];
  std::snprintf(fail, sizeof fail, "cannot send Aperture command[Gain:%d].", v);
  // The value is masked instead of checked: 256 is sent as 0 and -1 as 255. The failure text still
  // shows the value the caller gave.
  return apply({63, Enc::Direct, 0, 0, nullptr, fail, nullptr}, v & 0xFF);
}
int ispFCB_ApertureUp() { return step(62, 0x02); }
int ispFCB_ApertureDown() { return step(62, 0x03); }
int ispFCB_ApertureReset() { return step(62, 0x00); }
int ispFCB_GetAperture(int* v) { return get_nibbles(64, 4, 2, v, "Cannot send Aperture Direct"); }
int ispFCB_SetHighResolution(int on) { return apply({65, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
int ispFCB_SetNoiseReduction(int v) {
  return apply(
      {67, Enc::Value, 0, 5, "Invalid Noise Reduction Level[%d]", "cannot recv data[Noise Reduction Level].", nullptr},
      v);
}
int ispFCB_SetGamma(int v) {
  return apply({69, Enc::Value, 0, 4, "Invalid Custom Gamma Mode[%d]", nullptr, nullptr}, v);
}
int ispFCB_GetGamma(int* v) { return get_byte(70, v, "Cannot send Custom Gamma"); }
int ispFCB_SetHighSensitivity(int on) { return apply({71, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
int ispFCB_SetChromaSuppress(int v) {
  return apply({73, Enc::Value, 0, 3, "Invalid Chroma Suppress[%d]", nullptr, nullptr}, v);
}
int ispFCB_SetMirror(int on) { return apply({75, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
int ispFCB_SetFreeze(int on) { return apply({76, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
// Shares command and code list with ispFCB_SetPictureEffectMode; the two differ only in the notice
// for a bad index. Indexes 0, 1 and 2 are sent as 00, 02 and 04.
int ispFCB_SetPictureEffect(int v) {
  return apply({77, Enc::Map, 0, 2, "not support Picture Effect[%d]", nullptr, kEffectCodes}, v);
}
int ispFCB_SetPictureEffectMode(int v) {
  return apply({77, Enc::Map, 0, 2, "Invalid Picture Effect Mode(%d)", nullptr, kEffectCodes}, v);
}
int ispFCB_GetPictureEffect(int* v) {
  if (!v) return -1;
  uint8_t b[32];
  if (fcb_inq(78, {}, b, 4, FcbJudge::Answer50, "Cannot send Get Picture Effect") != 0) return -1;
  *v = index_of(kEffectCodes, 3, b[2]);
  return *v < 0 ? -1 : 0;
}
int ispFCB_SetPictureFlip(int on) {
  return apply({79, Enc::OnOff, 0, 0, nullptr, "Fail to Send FCB_CMD_FLIP command.", nullptr}, on);
}
int ispFCB_SetColorGain(int v) { return apply({86, Enc::Low4, 0, 14, "Invalid Color Gain[%d]", nullptr, nullptr}, v); }
int ispFCB_SetColorHue(int v) { return apply({88, Enc::Low4, 0, 14, "Invalid Color Hue[%d]", nullptr, nullptr}, v); }
// The value is a single nibble in the last data byte, matching Enc::Low4, so the read starts at
// byte 5 with count 1.
int ispFCB_GetColorGain(int* v) { return get_nibbles(87, 5, 1, v, "Cannot send Color Gain Inq"); }
int ispFCB_GetColorHue(int* v) { return get_nibbles(89, 5, 1, v, "Cannot send Color Hue Inq"); }
int ispFCB_GetChromaSuppress(int* v) { return get_byte(74, v, "Cannot send Chroma Suppress"); }
int ispFCB_GetNoiseReduction(int* v) { return get_byte(68, v, "Cannot send Get Noise Reduction"); }
int ispFCB_GetHighSensitivity(int* on) {
  return get_on(72, on, "Failed to send a command:Get High Sensitivity Status");
}
int ispFCB_GetHighResolution(int* on) { return get_on(66, on); }

int ispFCB_SetICR(int on) {
  char fail[64];
  std::snprintf(fail, sizeof fail, "cannot send ICR command.[ICR D&N: %s]", on ? "NIGHT" : "DAY");
  return fcb_cmd(81, {static_cast<uint8_t>(on ? 0x02 : 0x03)}, fail, fail);
}
// The state comes back as the return value, not through a pointer, so callers must tell -1 apart
// from the states 0 and 1.
int ispFCB_GetICR() {
  uint8_t b[32];
  if (fcb_inq(80, {}, b, 4, FcbJudge::None) != 0) return -1;
  if (b[2] == 0x02) return 0;
  if (b[2] == 0x03) return 1;
  FCB_ERR("Failed to send a command:Get ICR Status[0x%X]", b[2]);
  return -1;
}
int ispFCB_SetAutoICR(int on) {
  char fail[48];
  std::snprintf(fail, sizeof fail, "cannot send ICR command.[ICR %s]", on ? "AUTO" : "Manual");
  return fcb_cmd(82, {static_cast<uint8_t>(on ? 0x02 : 0x03)}, fail, fail);
}
int ispFCB_SetAutoICRLevel(int level) {
  return apply({84, Enc::Direct, 0, 28, "Invalid Auto ICR level[%d]", nullptr, nullptr}, level);
}
int ispFCB_GetAutoICR(int* on) { return get_on(83, on, "Failed to send a command:Get Auto ICR"); }
int ispFCB_GetAutoICRLevel(int* v) { return get_nibbles(85, 4, 2, v, "Cannot send Get Auto ICR Level"); }

// ---- display, privacy zones, registers and power --------------------------------

int ispFCB_SetDisplay(int on) { return apply({90, Enc::OnOff, 0, 0, nullptr, nullptr, nullptr}, on); }
int ispFCB_SetMute(int on) {
  char fail[48];
  std::snprintf(fail, sizeof fail, "Failed to send a command:Mute %s", on ? "ON" : "OFF");
  return apply({93, Enc::OnOff, 0, 0, nullptr, fail, nullptr}, on);
}

int ispFCB_SetPanTiltAngle(int pan, int tilt) {
  // Only the low 12 bits of each angle are sent, as three nibbles: 0x123 becomes 01 02 03. A
  // negative angle goes out in two's complement, so -1 becomes 0F 0F 0F.
  const uint32_t p = static_cast<uint32_t>(pan), t = static_cast<uint32_t>(tilt);
  char fail[80];
  std::snprintf(fail, sizeof fail, "Failed to send a command:set Pan & Tilt Angle[P: 0x%X, T: 0x%X]", p, t);
  return fcb_cmd(
      96,
      {static_cast<uint8_t>((p >> 8) & 0x0F), static_cast<uint8_t>((p >> 4) & 0x0F), static_cast<uint8_t>(p & 0x0F),
       static_cast<uint8_t>((t >> 8) & 0x0F), static_cast<uint8_t>((t >> 4) & 0x0F), static_cast<uint8_t>(t & 0x0F)},
      fail, fail);
}

namespace {
bool mask_ok(int mask) {
  if (mask < 0 || mask > 24) {
    FCB_NOTE("mask idx is larger than max(%d)", 24);
    return false;
  }
  return true;
}
// Together with lo4 this splits the low eight bits of a value. The cast makes negative coordinates
// come out in two's complement: -3 ends in 0xFD and gives 0F and 0D.
uint8_t hi4(int v) { return static_cast<uint8_t>((static_cast<uint32_t>(v) >> 4) & 0x0F); }
uint8_t lo4(int v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0x0F); }
}  // namespace

int ispFCB_SetPrivacyMask(int mask, int modify, int width, int height) {
  if (!mask_ok(mask)) return -1;
  // modify is reduced to 0 or 1, while the sizes are cut to eight bits without a check.
  return fcb_cmd(94, {static_cast<uint8_t>(mask), static_cast<uint8_t>(modify ? 1 : 0), hi4(width), lo4(width),
                      hi4(height), lo4(height)});
}

int ispFCB_SetPrivacyNonInterlockMask(int mask, int x, int y, int width, int height) {
  if (!mask_ok(mask)) return -1;
  return fcb_cmd(97, {static_cast<uint8_t>(mask), hi4(x), lo4(x), hi4(y), lo4(y), hi4(width), lo4(width), hi4(height),
                      lo4(height)});
}

int ispFCB_SetPrivacyMaskColor(const int* flags, int color1, int color2) {
  // flags must point to at least 24 ints, one per mask; a nonzero entry selects that mask.
  if (!flags) return -1;
  uint32_t word = 0;
  // Each byte of the word holds six masks in its low bits and leaves the top two clear. Mask 7
  // lands on bit 9 (7 % 6 = 1, plus 8), and mask 23 on bit 29. The display functions use the same
  // layout.
  for (int i = 0; i < 24; ++i)
    if (flags[i]) word |= 1u << ((i % 6) + 8 * (i / 6));
  if (color1 < 0 || color1 > 13 || color2 < 0 || color2 > 13)
    FCB_NOTE("Not allowed color value[%X:%X]", static_cast<unsigned>(color1), static_cast<unsigned>(color2));
  // The word goes out with its highest byte first, so masks 18 to 23 are in the first byte and
  // masks 0 to 5 in the fourth.
  return fcb_cmd(100,
                 {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                  static_cast<uint8_t>(word), static_cast<uint8_t>(color1), static_cast<uint8_t>(color2)});
}

int ispFCB_GetPrivacyDisplay(uint32_t* word) {
  // The answer is ORed into *word, so the caller must set it to 0 beforehand; bits already set
  // would remain and look like displayed masks.
  if (!word) return -1;
  uint8_t b[32];
  if (fcb_inq(99, {}, b, 7) != 0) return -1;
  *word |= uint32_t{b[2]} << 24 | uint32_t{b[3]} << 16 | uint32_t{b[4]} << 8 | b[5];
  return 0;
}

// One command carries the state of all the masks, so the current word is read, one bit is changed
// and the whole is sent back. If the read fails nothing is sent, since a word built from nothing
// would switch the other masks off.
int ispFCB_SetPrivacyDisplay(int mask, int on) {
  uint32_t word = 0;
  if (ispFCB_GetPrivacyDisplay(&word) != 0) return -1;
  // A mask outside 0 to 23 changes no bit, and the word just read is sent back as it was. For mask
  // 13 the bit is 13 % 6 + 8 * 2 = 17.
  if (mask >= 0 && mask <= 23) {
    const uint32_t bit = 1u << ((mask % 6) + 8 * (mask / 6));
    word = on ? (word | bit) : (word & ~bit);
  }
  return fcb_cmd(95, {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
}

int ispFCB_SetGridCenterLine(int grid, int center) {
  // The grid wins when both are requested. Clearing center here also makes the failure text below
  // show what is really sent.
  if (grid && center) {
    FCB_NOTE("Center Line can not on simultaneously with Grid.");
    center = 0;
  }
  char fail[96];
  std::snprintf(fail, sizeof fail, "Failed to send a command:Privacy Masking Grid %s, Center Line %s",
                grid ? "ON" : "OFF", center ? "ON" : "OFF");
  // The grid state is sent first in every case. The center line code follows only if that
  // succeeded, and given the rule above only after a grid off: center alone sends 03 and then 04.
  if (fcb_cmd(98, {static_cast<uint8_t>(grid ? 0x02 : 0x03)}, fail, fail) != 0) return -1;
  if (center) return fcb_cmd(98, {0x04}, fail, fail);
  return 0;
}

int ispFCB_GetSyncMode(int* mode) {
  if (!mode) return -1;
  int v = 0;
  if (get_register(0x56, &v) != 0) return -1;
  // The register holds the same numbers that callers use, 0 for external and 1 for internal sync,
  // so no translation is needed.
  if (v == 0) {
    FCB_LOG("External Sync mode");
    *mode = 0;
  } else if (v == 1) {
    FCB_LOG("Internal Sync mode");
    *mode = 1;
  } else {
    FCB_NOTE("Unknown Sync[%d]", v);
    *mode = -1;
    return -1;
  }
  return 0;
}
int ispFCB_SetSyncMode(int mode) {
  if (mode != 0 && mode != 1) {
    FCB_NOTE("invalid sync mode(%d) ", mode);
    return -1;
  }
  // Parameters are the register, then its high and low byte, in the order get_register reads them
  // back.
  return fcb_cmd(103, {0x56, 0x00, static_cast<uint8_t>(mode)}, "Failed to send a command:Register Setting[Sync Mode]",
                 "Failed to send a command:Register Setting[Sync Mode]");
}
int ispFCB_GetMonitorMode(int* mode) {
  if (!mode) return -1;
  int v = 0;
  if (get_register(0x72, &v) != 0) return -1;
  // Register values 6 and 8 stand for modes 0 and 1; ispFCB_SetMonitorMode writes the same pair,
  // so both must change together.
  if (v == 6)
    *mode = 0;
  else if (v == 8)
    *mode = 1;
  else {
    FCB_NOTE("Unknown Monitor[%d]", v);
    *mode = -1;
    return -1;
  }
  return 0;
}
int ispFCB_SetMonitorMode(int /*model_number*/, int mode) {
  if (mode != 0 && mode != 1) {
    FCB_NOTE("invalid video mode(%d) ", mode);
    return -1;
  }
  return fcb_cmd(103, {0x72, 0x00, static_cast<uint8_t>(mode == 0 ? 0x06 : 0x08)},
                 "Failed to send a command:Register Setting[Monitor Mode]",
                 "Failed to send a command:Register Setting[Monitor Mode]");
}
int ispFCB_GetRegister55(int* value) {
  // The check has to be here because get_register writes through the pointer without testing it.
  if (!value) return -1;
  return get_register(0x55, value);
}

int ispFCB_GetPower(int* on) { return get_on(1, on, "Cannot send Power Inq"); }

// Power on waits for the block to report power on, up to kFcbCommandWaitUs on
// the host clock.
int ispFCB_SetPower(int on) {
  char fail[48];
  std::snprintf(fail, sizeof fail, "Failed to send a command:Power %s", on ? "ON" : "OFF");
  const uint8_t p = static_cast<uint8_t>(on ? 0x02 : 0x03);
  // Sends and receives by hand instead of through fcb_cmd, with its own pause and its own test of
  // the answer.
  if (ispFCB_SendCommand(0, 1, &p) != 0) {
    FCB_ERR("%s", fail);
    return -1;
  }
  visca_line_sleep_us(1000);
  uint8_t buf[32] = {};
  int n = fcb_recv(buf, 6, kFcbCommandWaitUs);
  // At least three bytes must have arrived before byte 2 counts, and it must be FF. The buffer
  // starts zeroed, so an untouched byte cannot pass for it.
  if (n < 3 || buf[2] != 0xFF) {
    FCB_ERR("%s", fail);
    return -1;
  }
  // Power off is finished once the command is answered; only power on goes on to poll the state.
  if (!on) return 0;
  visca_line_sleep_us(1000);
  // The limit starts after the answer to the command, so the whole call can take longer than
  // kFcbCommandWaitUs.
  const int64_t end = host_now_us() + kFcbCommandWaitUs;
  for (;;) {
    int state = 0;
    // Both tests are needed: a block that answers "off" also makes the inquiry return 0, but with
    // state 0. A failed inquiry counts as not on yet and is simply tried again.
    if (ispFCB_GetPower(&state) == 0 && state == 1) return 0;
    // The clock is read after the inquiry, so the state is polled at least once and a success in
    // the last round still counts.
    if (host_now_us() >= end) {
      FCB_ERR("%s", fail);
      return -1;
    }
    visca_line_sleep_us(1000);
  }
}
