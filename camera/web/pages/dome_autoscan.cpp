// AUTOSCAN: the dome's autoscans (sweeps between a start and an end
// position): list, read, save, delete, and the dome's current position as a
// sweep's start or end. Every SET names one operation; the next GET answers
// it from the dome's answer and resets the page.
//
//   answer record   g_domeAnswer.autoscan_values (group 68 data on a save)
//   list            g_domeAnswer.autoscan_list (17 bytes, 1 = exists)
//   position        g_domeAnswer.autoscan_extra_a (pan 3, tilt 3, zoom 2, focus 2)
//   deleted number  g_domeAnswer.autoscan_extra_b[0]
#include "kandor_web.h"
#include "pages/dome_motion.h"

namespace {

// g_method stores campage_Method's nonzero result unchanged and the switches compare it with these
// values, so kMethods must keep the enum's order. kNone stands outside the table and means no
// operation is pending.
enum { kSave = 1, kGetNum, kStartAngle, kEndAngle, kDelete, kNone };
constexpr const char* kMethods[] = {"save", "get_num", "start_angle", "end_angle", "delete"};
// One bit for each of the sixteen keys, 0x1 for the method up to 0x8000 for the end focus. A new
// key needs its own bit here or a save won't insist on it.
constexpr uint32_t kAllKeys = 0xFFFF;
// Serves as the highest number a request may carry, the length of the printed list and the upper
// end of the valid answer numbers.
constexpr int kAutoscans = 17;

// These four carry a SET over to the GET that reports on it. SetCGIAutoScan resets them before
// reading keys, and SendCGIAutoScan resets them again after replying.
int g_result = 200;
int g_method = kNone;
uint32_t g_given = 0;
AutoscanRecord g_request{};

// A reference into the shared answer, so assigning 0 through it wipes the dome's confirmation of
// an earlier delete.
uint8_t& deleted_number() { return g_domeAnswer.autoscan_extra_b[0]; }

// Reads n bytes, most significant first: 01 A2 B3 gives 0x01A2B3. The result holds four bytes at
// most; callers here use two or three.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Range setters: a byte of the request record and the key's bit.
int range(const char* value, int32_t min, int32_t max, uint8_t* field, uint32_t bit) {
  // The value goes through a wide n first, so a refused one leaves the field and its bit as they
  // were. The largest maximum passed in is 99, so the cast to a byte loses nothing.
  int32_t n;
  if (campage_Range(value, min, max, &n, &g_result) != 0) return -1;
  *field = static_cast<uint8_t>(n);
  g_given |= bit;
  return 0;
}
int flag(const char* value, uint8_t* field, uint32_t bit) {
  int32_t n;
  if (campage_Flag(value, &n, &g_result) != 0) return -1;
  *field = static_cast<uint8_t>(n);
  g_given |= bit;
  return 0;
}

// A position of exactly `digits` characters; its leading hexadecimal digits
// (none: 0) stored big-endian in digits / 2 bytes.
int position(const char* value, size_t digits, uint8_t* field, uint32_t bit) {
  // The length must match exactly, because it also fixes how many bytes are written. The field
  // must have room for digits / 2 of them.
  if (std::strlen(value) != digits) {
    g_result = 400;
    return -1;
  }
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = value[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    // Stops at the first character that is not hexadecimal without refusing the value. The digits
    // read so far end up right-aligned: "12G456" gives v = 0x12 and the bytes 00 00 12.
    if (d < 0) break;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  const size_t bytes = digits / 2;
  // Takes the highest byte first. With three bytes the shifts are 16, 8 and 0, so "01A2B3" is
  // stored as 01 A2 B3, the order be() reads back.
  for (size_t i = 0; i < bytes; ++i) field[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
  g_given |= bit;
  return 0;
}

// An unknown word is not an error here: g_method keeps its value and g_result stays 200. If no
// valid method came at all, the SET returns 0 and the next GET answers 405.
int AutoScanMethod(const char* value) {
  if (const int m = campage_Method(value, kMethods, 5)) {
    g_method = m;
    g_given |= 0x1;
  }
  return 0;
}
// Number 0 passes the range too. With get_num it makes the reply include the list of autoscans.
int AutoScanSelNum(const char* v) { return range(v, 0, kAutoscans, &g_request.number, 0x2); }
int AutoScanTitle(const char* value) {
  // On an Orvel dome the title text is ignored but counts as given; add_record prints a title
  // built from the number instead.
  if (motion_IsOrvel()) {
    g_given |= 0x4;
    return 0;
  }
  // Both refusals give 400, and only case 1 is logged. A refused title leaves the record's title
  // and bit 0x4 unchanged.
  switch (motion_TitleCheck(value)) {
    case 1:
      MOTION_TITLE_ERR("webCGIautoscan", "scan list name", value);
      g_result = 400;
      return -1;
    case 2: g_result = 400; return -1;
    default:
      campage_CopyText(g_request.title, sizeof(g_request.title), value);
      g_given |= 0x4;
      return 0;
  }
}
int AutoScanMode(const char* v) { return range(v, 0, 2, &g_request.mode, 0x8); }
int AutoScanDirection(const char* v) { return flag(v, &g_request.direction, 0x10); }
int AutoScanSwap(const char* v) { return flag(v, &g_request.swap, 0x20); }
int AutoScanSpeed(const char* v) { return range(v, 1, 13, &g_request.speed, 0x40); }
int AutoScanDwellTime(const char* v) { return range(v, 3, 99, &g_request.dwell, 0x80); }
// Pan and tilt take six characters for three bytes, zoom and focus four characters for two. The
// digit count must fit the record field, as position() has no other size to go by.
int AutoScanStartPanPos(const char* v) { return position(v, 6, g_request.start_pan, 0x100); }
int AutoScanStartTiltPos(const char* v) { return position(v, 6, g_request.start_tilt, 0x200); }
int AutoScanStartZoomPos(const char* v) { return position(v, 4, g_request.start_zoom, 0x400); }
int AutoScanStartFocusPos(const char* v) { return position(v, 4, g_request.start_focus, 0x800); }
int AutoScanEndPanPos(const char* v) { return position(v, 6, g_request.end_pan, 0x1000); }
int AutoScanEndTiltPos(const char* v) { return position(v, 6, g_request.end_tilt, 0x2000); }
int AutoScanEndZoomPos(const char* v) { return position(v, 4, g_request.end_zoom, 0x4000); }
int AutoScanEndFocusPos(const char* v) { return position(v, 4, g_request.end_focus, 0x8000); }

void add_list(CgiReply* r) { campage_AddByteList(r, "auto_scan_list", g_domeAnswer.autoscan_list, kAutoscans); }

// The angle texts of a position (pan, tilt, zoom values).
void add_angles(CgiReply* r, const char* word, uint32_t pan, uint32_t tilt, uint32_t zoom, bool empty) {
  if (empty) {
    cgi_ReplyAdd(r, "&auto_scan_%s_X=&auto_scan_%s_Y=", word, word);
    return;
  }
  char x[7], y[7], z[7];
  // The zoom value is an input to the conversion, but the text returned in z is not printed.
  getAngleString_Orvel(x, y, z, pan, tilt, zoom);
  cgi_ReplyAdd(r, "&auto_scan_%s_X=%s&auto_scan_%s_Y=%s", word, x, word, y);
}

// Prints the raw bytes under the same key names the SET accepts, in the fixed-width hexadecimal
// that position() parses, so a printed position can be sent back unchanged.
void add_position(CgiReply* r, const char* word, const uint8_t* pan, const uint8_t* tilt, const uint8_t* zoom,
                  const uint8_t* focus) {
  cgi_ReplyAdd(r,
               "&%s_pan_position=%02X%02X%02X&%s_tilt_position=%02X%02X%02X&%s_zoom_position=%02X%02X"
               "&%s_focus_position=%02X%02X",
               word, pan[0], pan[1], pan[2], word, tilt[0], tilt[1], tilt[2], word, zoom[0], zoom[1], word, focus[0],
               focus[1]);
}

void add_block(CgiReply* r, const char* word, const uint8_t* pan, const uint8_t* tilt, const uint8_t* zoom,
               const uint8_t* focus) {
  add_position(r, word, pan, tilt, zoom, focus);
  const uint32_t p = be(pan, 3), t = be(tilt, 3);
  // All ones in either pan or tilt marks the position as having no angles. The raw bytes are
  // printed before that test, so FFFFFF itself still appears in the reply.
  add_angles(r, word, p, t, be(zoom, 2), p == 0xFFFFFF || t == 0xFFFFFF);
}

void add_record(CgiReply* r, const AutoscanRecord& a) {
  cgi_ReplyAdd(r, "&auto_scan_sel_num=%d", a.number);
  if (motion_IsOrvel()) {
    // The shown title comes from the number alone: autoscan 3 is "A03".
    cgi_ReplyAdd(r, "&auto_scan_title=A%02d", a.number);
  } else {
    char title[7];
    motion_TitleShown(a.title, title);
    campage_AddText(r, "auto_scan_title", title, sizeof(title));
  }
  cgi_ReplyAdd(r, "&auto_scan_mode=%d&auto_scan_direction=%d&auto_scan_swap=%d&auto_scan_speed=%d&auto_scan_dwell=%d",
               a.mode, a.direction, a.swap, a.speed, a.dwell);
  add_block(r, "start", a.start_pan, a.start_tilt, a.start_zoom, a.start_focus);
  add_block(r, "end", a.end_pan, a.end_tilt, a.end_zoom, a.end_focus);
}

void add_ports(CgiReply* r) {
  campage_AddRtspPort(r);
  campage_AddHttpPort(r);
  campage_AddHttpsPort(r);
}

}  // namespace

extern const CgiParamEntry g_autoscanParams[16] = {
    {"method", AutoScanMethod, 0, 0},
    {"auto_scan_sel_num", AutoScanSelNum, 0, 0},
    {"auto_scan_title", AutoScanTitle, 0, 0},
    {"auto_scan_mode", AutoScanMode, 0, 0},
    {"auto_scan_direction", AutoScanDirection, 0, 0},
    {"auto_scan_swap", AutoScanSwap, 0, 0},
    {"auto_scan_speed", AutoScanSpeed, 0, 0},
    {"auto_scan_dwell", AutoScanDwellTime, 0, 0},
    {"start_pan_position", AutoScanStartPanPos, 0, 0},
    {"start_tilt_position", AutoScanStartTiltPos, 0, 0},
    {"start_zoom_position", AutoScanStartZoomPos, 0, 0},
    {"start_focus_position", AutoScanStartFocusPos, 0, 0},
    {"end_pan_position", AutoScanEndPanPos, 0, 0},
    {"end_tilt_position", AutoScanEndTiltPos, 0, 0},
    {"end_zoom_position", AutoScanEndZoomPos, 0, 0},
    {"end_focus_position", AutoScanEndFocusPos, 0, 0},
};

int SetCGIAutoScan(char** params, int) {
  // Everything starts from zero, so keys of an earlier SET can't complete this one.
  g_request = AutoscanRecord{};
  g_result = 200;
  g_method = kNone;
  g_given = 0;
  deleted_number() = 0;
  // The walk's return value is not used; the setters leave their outcome in g_method, g_given and
  // g_result, which are judged below.
  campage_WalkOperation(g_autoscanParams, 16, params, false);
  const int number = g_request.number;
  switch (g_method) {
    case kSave: {
      // An Orvel dome needs no title key, so its bit is set here before the completeness test.
      if (motion_IsOrvel()) g_given |= 0x4;
      // Every key given and accepted: a key given twice, once refused, refuses the save.
      if ((g_given & kAllKeys) != kAllKeys || g_result != 200) return -1;
      // The padding is applied to a copy, leaving g_request as it was given. The record is stored
      // in autoscan_values, the same place the GET later reads the answer from.
      AutoscanRecord answer = g_request;
      if (!motion_IsOrvel()) motion_PadTitle(answer.title);
      motion_Store(g_domeAnswer.autoscan_values, answer);
      // The number goes in the upper 16 bits and the operation in the lower: saving autoscan 5
      // returns 0x50001.
      return number << 16 | kSave;
    }
    case kGetNum: return number << 16 | kGetNum;
    case kStartAngle:
    // The position is cleared before the request. The return value is the bare operation, since no
    // autoscan number is involved.
    case kEndAngle: std::memset(g_domeAnswer.autoscan_extra_a, 0, 24); return g_method;
    case kDelete:
      if (number == 9) {  // autoscan 9 is never deleted from this page
        g_result = 400;
        return -1;
      }
      return number << 16 | kDelete;
    default: return 0;
  }
}

int SendCGIAutoScan(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "AUTOSCAN");
  // Loaded before the switch for all operations, but only save and get_num look at it. A number
  // outside 1 to 17 marks the record as no answer.
  const AutoscanRecord answer = motion_Load<AutoscanRecord>(g_domeAnswer.autoscan_values);
  const bool valid = answer.number >= 1 && answer.number <= kAutoscans;
  switch (g_method) {
    case kSave:
      // An invalid record gives 500 here and replaces an earlier 400; for get_num the same
      // condition gives 405.
      if (!valid) g_result = 500;
      cgi_ReplyAdd(&r, "res=%d", g_result);
      if (g_result == 200) {
        add_ports(&r);
        add_list(&r);
        add_record(&r, answer);
      }
      break;
    case kGetNum:
      if (!valid) g_result = 405;
      cgi_ReplyAdd(&r, "res=%d", g_result);
      add_ports(&r);
      // The list depends on the requested number, not on the result, so a request for number 0
      // gets it even with res=405.
      if (g_request.number == 0) add_list(&r);
      if (g_result == 200) add_record(&r, answer);
      break;
    case kStartAngle:
    case kEndAngle: {
      const uint8_t* pos = g_domeAnswer.autoscan_extra_a;
      const uint32_t pan = be(pos, 3), tilt = be(pos + 3, 3);
      // FF0000 in both pan and tilt is the failure mark; one of them alone is taken as a position.
      if (pan == 0xFF0000 && tilt == 0xFF0000) g_result = 500;
      cgi_ReplyAdd(&r, "res=%d", g_result);
      if (g_result == 200) {
        const char* word = g_method == kStartAngle ? "start" : "end";
        // The ten answer bytes are split at offsets 0, 3, 6 and 8. Unlike add_block, this path has
        // no empty case, so angles are printed for every accepted position.
        add_position(&r, word, pos, pos + 3, pos + 6, pos + 8);
        add_angles(&r, word, pan, tilt, be(pos + 6, 2), false);
      }
      break;
    }
    case kDelete:
      // The SET cleared the deleted number, so an earlier delete of another autoscan can't confirm
      // this one. Without a match a result of 200 turns into 500, while an earlier refusal keeps
      // its code.
      if (g_result == 200 && g_request.number == deleted_number())
        cgi_ReplyAdd(&r, "res=200&auto_scan_sel_num=%d", g_request.number);
      else
        cgi_ReplyAdd(&r, "res=%d", g_result == 200 ? 500 : g_result);
      break;
    default: cgi_ReplyAdd(&r, "res=405"); break;
  }
  cgi_ReplySend(fd, &r);
  // Resetting after the reply makes the answer one-time: another GET without a new SET finds kNone
  // and gets 405.
  g_request = AutoscanRecord{};
  g_method = kNone;
  g_result = 200;
  deleted_number() = 0;
  g_given = 0;
  return 0;
}
