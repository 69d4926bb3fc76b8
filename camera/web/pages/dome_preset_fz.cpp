// PRESET_FCB and PRESET_ZKR: presets with the FCB or ZKR block's own camera
// settings. One family with PRESET (same operations and answers) but with a
// record per module, a six-character title kept in the dome, a completeness
// check on create and the video standard in the answer.
//
//   FCB: answer record g_domeAnswer.preset_fcb_values (group 72), bitmap
//        preset_fcb_list, deleted number preset_fcb_extra[0]
//   ZKR: preset_zkr_values (group 74), preset_zkr_list, preset_zkr_extra[0]
#include "pages/dome_motion.h"
#include "pages/preset_titles.h"

namespace {

// The values are the position in kMethods plus one, so a method match can be stored as it comes;
// kMethodNames is indexed by the value itself, with empty words for 0 and kNone. The three arrays
// must change together. fz_set also puts the value in the low half of its return code.
enum { kGetNum = 1, kCreate, kDelete, kNone };
constexpr const char* kMethods[] = {"get_num", "create", "delete"};
constexpr const char* kMethodNames[] = {"", "get_num", "create", "delete", ""};

// The page state both pages keep.
struct FzPage {
  // Setters overwrite this when they refuse a value, and the reply prints it as res, so a refusal
  // met in SET is still known when the answer is sent.
  int result = 200;
  int method = kNone;
  // One bit per key that was accepted, numbered separately for each page. Create compares it with
  // the page's full mask.
  uint32_t given = 0;
  // The preset number carried from SET to the reply, where the dome's answer is checked against
  // it. 0 means no particular preset was asked for.
  uint8_t requested = 0;
};

// The page state is a plain base so that setters which touch one byte can take either page; only
// code that needs the record itself has to be a template.
template <class R>
struct FzState : FzPage {
  R request{};
};
FzState<PresetRecordFCB> g_fcb;
FzState<PresetRecordZKR> g_zkr;

// Runs during static initialisation through the comma expression. By the bit order used in
// listed(), 0xFF in byte 0 marks presets 1 to 8 as stored until the bitmap is written again.
const bool g_bitmapStart = (g_domeAnswer.preset_fcb_list[0] = 0xFF, g_domeAnswer.preset_zkr_list[0] = 0xFF, true);

// ---- setters shared by both pages (the page by its state) ---------------------------
int byte_range(FzPage& s, const char* value, int32_t min, int32_t max, uint8_t* field, uint32_t bit) {
  int32_t n;
  // A refused value returns before the field or its bit is touched, so an earlier accepted value
  // of the same key stays in the record and only the result shows the refusal.
  if (campage_Range(value, min, max, &n, &s.result) != 0) return -1;
  *field = static_cast<uint8_t>(n);
  s.given |= bit;
  return 0;
}
// Bits of a byte set by a number (any 32-bit number): `on` when nonzero.
int bit_flag(FzPage& s, const char* value, uint8_t* field, uint8_t on, uint32_t bit) {
  int32_t n;
  // Only the `on` bits change, since the byte may hold other keys' bits set earlier in the same
  // request. With the byte at 0x02 and `on` 0x40, a value of 5 gives 0x42 and a later 0 gives 0x02
  // again.
  if (campage_Flag(value, &n, &s.result) != 0) return -1;
  *field = static_cast<uint8_t>(n ? (*field | on) : (*field & ~on));
  s.given |= bit;
  return 0;
}
int method(FzPage& s, const char* value) {
  // An unknown word is not refused here: the method stays as it was, normally kNone, which makes
  // fz_set return 0 and fz_get answer 405.
  if (const int m = campage_Method(value, kMethods, 3)) {
    s.method = m;
    s.given |= 0x1;
  }
  return 0;
}
template <class R>
int number(FzState<R>& s, const char* value) {
  if (byte_range(s, value, 1, kPresetMax, &s.request.number, 0x2) != 0) return -1;
  // The number goes into both blocks of the record, because the reply is checked against
  // number_cam and not against number.
  s.request.number_cam = s.request.number;
  return 0;
}
template <class R>
int title(FzState<R>& s, const char* file, const char* value) {
  switch (motion_TitleCheck(value)) {
    case 1:
      MOTION_TITLE_ERR(file, "preset list name", value);
      s.result = 400;
      return -1;
    case 2: s.result = 400; return -1;
    default:
      // The field holds six characters without a terminator. Padding waits until create, in
      // fz_set.
      campage_CopyText(s.request.title, sizeof(s.request.title), value);
      s.given |= 0x4;
      return 0;
  }
}

// ---- PRESET_FCB -------------------------------------------------------------------------
PresetRecordFCB& F() { return g_fcb.request; }
int PresetMethod_FCB(const char* v) { return method(g_fcb, v); }
int PresetNumber_FCB(const char* v) { return number(g_fcb, v); }
int PresetTitle_FCB(const char* v) { return title(g_fcb, "webCGIpreset_FCB", v); }
int PresetDwellTime_FCB(const char* v) { return byte_range(g_fcb, v, 3, 99, &F().dwell, 0x8); }
int PresetFocusMode_FCB(const char* v) { return byte_range(g_fcb, v, 0, 3, &F().focus_mode, 0x10); }
int PresetAeMode_FCB(const char* v) { return byte_range(g_fcb, v, 0, 4, &F().ae_mode, 0x20); }
int PresetAeGain_FCB(const char* v) { return byte_range(g_fcb, v, 0, 15, &F().gain, 0x40); }
int PresetAeSlowAEResponse_FCB(const char* v) {
  if (byte_range(g_fcb, v, 0, 47, &F().slow_ae, 0x80) != 0) return -1;
  // The record holds the key plus one, so 0..47 is kept as 1..48 and add_fcb subtracts the one
  // again. byte_range has just overwritten the field, so a repeated key does not add up.
  ++F().slow_ae;
  return 0;
}
int PresetAeShutterSpeed_FCB(const char* v) { return byte_range(g_fcb, v, 0, 21, &F().shutter, 0x100); }
int PresetAeExposure_FCB(const char* v) { return byte_range(g_fcb, v, 0, 13, &F().exposure, 0x200); }
int PresetAeBright_FCB(const char* v) { return byte_range(g_fcb, v, 0, 27, &F().bright, 0x400); }
int PresetAeSlowShutter_FCB(const char* v) { return bit_flag(g_fcb, v, &F().flags, 0x40, 0x800); }
int PresetAeHighSensitivity_FCB(const char* v) {
  int32_t n;
  if (campage_Flag(v, &n, &g_fcb.result) != 0) return -1;
  F().high_sens = static_cast<uint8_t>(n);
  g_fcb.given |= 0x1000;
  return 0;
}
int PresetAeDayNightmode_FCB(const char* v) {
  int32_t n;
  // campage_Number reports success with a true value, the reverse of the range and flag helpers,
  // and takes no result pointer, so the 400 is set here.
  if (!campage_Number(v, &n)) {
    g_fcb.result = 400;
    return -1;
  }
  // Keys 1 and 2 trade places in the record and add_fcb swaps them back. Any other number except 3
  // is accepted and becomes 0, whereas the ZKR page refuses numbers outside 0..3.
  const uint8_t code = n == 1 ? 2 : n == 2 ? 1 : n == 3 ? 3 : 0;
  F().flags = static_cast<uint8_t>((F().flags & ~0x07) | code);
  g_fcb.given |= 0x2000;
  return 0;
}
int PresetAeBLCnWDRMode_FCB(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 3, &n, &g_fcb.result) != 0) return -1;
  // The modes exclude each other, so all their bits are cleared before one is set; day/night and
  // slow shutter share the byte and survive. For example 0x8A with key 3 becomes 0x02, then 0x12.
  uint8_t f = static_cast<uint8_t>(F().flags & ~(0x08 | 0x10 | 0x20 | 0x80));
  if (n == 1) f |= 0x80;
  if (n == 2) f |= 0x08;
  if (n == 3) f |= 0x10;
  F().flags = f;
  g_fcb.given |= 0x4000;
  return 0;
}

// ---- PRESET_ZKR -------------------------------------------------------------------------
PresetRecordZKR& Z() { return g_zkr.request; }
int PresetMethod_ZKR(const char* v) { return method(g_zkr, v); }
int PresetNumber_ZKR(const char* v) { return number(g_zkr, v); }
int PresetTitle_ZKR(const char* v) { return title(g_zkr, "webCGIpreset_ZKR", v); }
int PresetDwellTime_ZKR(const char* v) { return byte_range(g_zkr, v, 3, 99, &Z().dwell, 0x8); }
int PresetFocusMode_ZKR(const char* v) { return byte_range(g_zkr, v, 0, 2, &Z().focus_mode, 0x10); }
int PresetAeMode_ZKR(const char* v) { return byte_range(g_zkr, v, 0, 3, &Z().ae_mode, 0x20); }
// From this key on the bits differ from the FCB page: 0x40 is the shutter here but the gain there.
// They must match this page's mask only.
int PresetAeShutterSpeed_ZKR(const char* v) { return byte_range(g_zkr, v, 0, 11, &Z().shutter, 0x40); }
int PresetAeExposure_ZKR(const char* v) { return byte_range(g_zkr, v, 0, 8, &Z().exposure, 0x80); }
int PresetAeGain_ZKR(const char* v) { return byte_range(g_zkr, v, 0, 7, &Z().gain, 0x100); }
int PresetAeBright_ZKR(const char* v) { return byte_range(g_zkr, v, 0, 20, &Z().bright, 0x200); }
int PresetAeSlowShutter_ZKR(const char* v) { return byte_range(g_zkr, v, 0, 7, &Z().slow_shutter, 0x400); }
int PresetAeHlmask_ZKR(const char* v) { return bit_flag(g_zkr, v, &Z().hlmask, 0x20, 0x800); }
int PresetAeHlmasklevel_ZKR(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 20, &n, &g_zkr.result) != 0) return -1;
  // The level takes the low five bits and leaves the on bit from PresetAeHlmask_ZKR alone, so the
  // two keys may come in either order. Level 20 with the mask on is 0x34.
  Z().hlmask = static_cast<uint8_t>((Z().hlmask & ~0x1F) | n);
  g_zkr.given |= 0x1000;
  return 0;
}
int PresetAeDefog_ZKR(const char* v) {
  int32_t n;
  if (campage_Flag(v, &n, &g_zkr.result) != 0) return -1;
  Z().defog = static_cast<uint8_t>(n);
  g_zkr.given |= 0x2000;
  return 0;
}
int PresetAeDayNightmode_ZKR(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 3, &n, &g_zkr.result) != 0) return -1;
  // 1 and 2 are swapped, 0 and 3 kept; add_zkr applies the same swap to get the key back.
  Z().dnn = static_cast<uint8_t>(n == 1 ? 2 : n == 2 ? 1 : n);
  g_zkr.given |= 0x4000;
  return 0;
}
int PresetAeBLCnWDRMode_ZKR(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 2, &n, &g_zkr.result) != 0) return -1;
  // Clears just the two mode bits, because bit 2 belongs to PresetAeDwdr_ZKR. As with day/night
  // the numbers cross over: key 1 sets 0x02 and key 2 sets 0x01.
  uint8_t f = static_cast<uint8_t>(Z().flags & ~0x03);
  if (n == 1) f |= 0x02;
  if (n == 2) f |= 0x01;
  Z().flags = f;
  g_zkr.given |= 0x8000;
  return 0;
}
int PresetAeWdrgain_ZKR(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 10, &n, &g_zkr.result) != 0) return -1;
  // Gain and level share one byte. The shift binds tighter than the OR, so gain 7 over a stored
  // level of 3 gives 0x73; the top gain of 10 gives 0xA0 and still fits.
  Z().wdr = static_cast<uint8_t>((Z().wdr & 0x0F) | n << 4);
  g_zkr.given |= 0x10000;
  return 0;
}
int PresetAeWdrlevel_ZKR(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 4, &n, &g_zkr.result) != 0) return -1;
  Z().wdr = static_cast<uint8_t>((Z().wdr & 0xF0) | n);
  g_zkr.given |= 0x20000;
  return 0;
}
int PresetAeDwdr_ZKR(const char* v) { return bit_flag(g_zkr, v, &Z().flags, 0x04, 0x40000); }

// ---- the family's SET and GET --------------------------------------------------------------
template <class R, size_t N>
int fz_set(FzState<R>& s, const CgiParamEntry* rows, int count, uint32_t all, uint8_t (&answer)[N], char** params) {
  (void)g_bitmapStart;
  // The state is static and outlives a request, so it is reset before the walk; otherwise bits
  // from an earlier request could complete a create that lacks keys.
  s.result = 200;
  s.method = kNone;
  s.given = 0;
  s.request = R{};
  // The return value is not used. Refusals are read from s.result and missing keys from s.given.
  campage_WalkOperation(rows, count, params, true);
  const int n = s.request.number;
  switch (s.method) {
    // Without an accepted number n is 0, and the reply then carries the preset list but no record.
    // The return code holds the number above bit 16 and the method below: get_num for preset 5 is
    // 0x50001.
    case kGetNum: s.requested = static_cast<uint8_t>(n); return n << 16 | kGetNum;
    case kCreate: {
      // Every key given and accepted (a key given twice counts once refused).
      if ((s.given & all) != all || s.result != 200) {
        // The method stays kCreate, so fz_get still takes the create branch and prints this 400
        // with the list, but no preset fields.
        s.result = 400;
        return -1;
      }
      s.requested = static_cast<uint8_t>(n);
      // Padding is done on a copy, then stored in the buffer from which fz_get later loads its
      // record.
      R copy = s.request;
      motion_PadTitle(copy.title);
      motion_Store(answer, copy);
      return n << 16 | kCreate;
    }
    case kDelete: s.requested = static_cast<uint8_t>(n); return n << 16 | kDelete;
    default: return 0;
  }
}

bool listed(const uint8_t* bitmap, int n) {
  // The range test comes first and keeps the index inside the bitmap. Preset 1 is bit 0 of byte 0;
  // preset 10 is bit 1 of byte 1.
  return n >= 1 && n <= kPresetMax && ((bitmap[(n - 1) / 8] >> ((n - 1) % 8)) & 1);
}

// The title as the dome holds it: ended by the first zero byte or by the
// first space that is not the first character.
void dome_title(const char* t, char out[7]) {
  // The length test must come first in the loop, since a full title has no terminator. "AB" padded
  // with spaces gives "AB", " AB" keeps its leading space, and six spaces give a single one.
  size_t n = 0;
  while (n < 6 && t[n] != '\0' && !(t[n] == ' ' && n > 0)) ++n;
  std::memcpy(out, t, n);
  out[n] = '\0';
}

void add_fcb(CgiReply* r, const PresetRecordFCB& a, const char* title) {
  // The mask takes in 0x20 although no key sets it. Only an exact match of one mode bit is named
  // below; a combination is reported as mode 0.
  const int blc = a.flags & (0x08 | 0x10 | 0x20 | 0x80);
  const int dnn = a.flags & 0x07;
  cgi_ReplyAdd(r, "&preset_number=%d", a.number_cam);
  campage_AddText(r, "preset_title", title, 6);
  // Brightness is reported no higher than the dome's own max_bright: a stored 27 with a maximum of
  // 20 reads as 20.
  cgi_ReplyAdd(r,
               "&preset_dwell=%d&preset_focus_mode=%d&preset_ae_mode=%d&preset_ae_slow_ae_response=%d"
               "&preset_ae_shutter_speed=%d&preset_ae_exposure=%d&preset_ae_gain=%d&preset_ae_bright=%d"
               "&preset_ae_max_bright=%d&preset_ae_slow_shutter=%d&preset_ae_high_sensitivity=%d"
               "&preset_ae_dnn_mode=%d&preset_ae_blc_mode=%d",
               a.dwell, a.focus_mode, a.ae_mode, a.slow_ae - 1, a.shutter, a.exposure, a.gain,
               a.bright < a.max_bright ? a.bright : a.max_bright, a.max_bright, (a.flags >> 6) & 1, a.high_sens ? 1 : 0,
               dnn == 1   ? 2
               : dnn == 2 ? 1
               : dnn == 3 ? 3
                          : 0,
               blc == 0x08   ? 2
               : blc == 0x10 ? 3
               : blc == 0x80 ? 1
                             : 0);
}

void add_zkr(CgiReply* r, const PresetRecordZKR& a, const char* title) {
  // Having both bits set matches neither mode and is reported as 0.
  const int blc = a.flags & 0x03;
  cgi_ReplyAdd(r, "&preset_number=%d", a.number_cam);
  campage_AddText(r, "preset_title", title, 6);
  cgi_ReplyAdd(r,
               "&preset_dwell=%d&preset_focus_mode=%d&preset_ae_mode=%d&preset_ae_shutter_speed=%d"
               "&preset_ae_exposure=%d&preset_ae_gain=%d&preset_ae_bright=%d&preset_ae_slow_shutter=%d"
               "&preset_ae_hlmask=%d&preset_ae_hlmask_level=%d&preset_ae_defog=%d&preset_ae_dnn_mode=%d"
               "&preset_ae_blc_mode=%d&preset_ae_wdr_gain=%d&preset_ae_wdr_level=%d&preset_ae_dwdr=%d",
               a.dwell, a.focus_mode, a.ae_mode, a.shutter, a.exposure, a.gain, a.bright, a.slow_shutter, a.hlmask >> 5,
               a.hlmask & 0x1F, a.defog ? 1 : 0,
               a.dnn == 1   ? 2
               : a.dnn == 2 ? 1
                            : a.dnn,
               blc == 1   ? 2
               : blc == 2 ? 1
                          : 0,
               a.wdr >> 4, a.wdr & 0x0F, (a.flags >> 2) & 1);
}

template <class R, size_t N, size_t L, size_t E>
int fz_get(FzState<R>& s, const char* page, const uint8_t (&answer)[N], const uint8_t (&bitmap)[L], uint8_t (&extra)[E],
           void (*items)(CgiReply*, const R&, const char*), int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, page);
  // Works on a copy of the answer, so the checks and the printed fields come from the same record.
  const R a = motion_Load<R>(answer);
  switch (s.method) {
    case kGetNum:
    case kCreate: {
      // A preset the same answer does not list is not stored, whatever number
      // the dome's stand-in record for it carries.
      if (s.requested != 0 && (a.number_cam != s.requested || (s.method == kGetNum && !listed(bitmap, s.requested))))
        s.result = 500;
      cgi_ReplyAdd(&r, "res=%d", s.result);
      campage_AddRtspPort(&r);
      campage_AddHttpPort(&r);
      campage_AddHttpsPort(&r);
      cgi_ReplyAdd(&r, "&method=%s&preset_ae_tv_mode=%s", kMethodNames[s.method],
                   g_currset.liveview.tv_mode == 0 ? "ntsc" : "pal");
      campage_AddBitList(&r, "preset_list", bitmap, kPresetMax);
      // The list above is sent even with an error or without a number; the preset's own fields
      // need both a good result and a requested number.
      if (s.result != 200 || s.requested == 0) break;
      char title[7];
      dome_title(a.title, title);
      items(&r, a, title);
      break;
    }
    case kDelete:
      // The dome confirms a delete by naming the number it removed; a different one turns the
      // result into 500.
      if (extra[0] != s.requested) s.result = 500;
      cgi_ReplyAdd(&r, "res=%d", s.result);
      if (s.result == 200) cgi_ReplyAdd(&r, "&preset_number=%d", extra[0]);
      break;
    default: cgi_ReplyAdd(&r, "res=405"); break;
  }
  cgi_ReplySend(fd, &r);
  // Cleared only after sending, because the reply is built from this state. Zeroing extra[0] keeps
  // an old confirmation from vouching for a later delete of the same preset.
  s.result = 200;
  s.method = kNone;
  s.given = 0;
  s.requested = 0;
  s.request = R{};
  extra[0] = 0;
  return 0;
}

}  // namespace

// A const object at namespace scope is local to its file by default; extern makes the table
// visible outside. A new key needs a row, a free bit in its setter, and a wider count and mask in
// SetCGIPreset_FCB.
extern const CgiParamEntry g_presetFcbParams[15] = {
    {"method", PresetMethod_FCB, 0, 0},
    {"preset_number", PresetNumber_FCB, 0, 0},
    {"preset_title", PresetTitle_FCB, 0, 0},
    {"preset_dwell", PresetDwellTime_FCB, 0, 0},
    {"preset_focus_mode", PresetFocusMode_FCB, 0, 0},
    {"preset_ae_mode", PresetAeMode_FCB, 0, 0},
    {"preset_ae_gain", PresetAeGain_FCB, 0, 0},
    {"preset_ae_slow_ae_response", PresetAeSlowAEResponse_FCB, 0, 0},
    {"preset_ae_shutter_speed", PresetAeShutterSpeed_FCB, 0, 0},
    {"preset_ae_exposure", PresetAeExposure_FCB, 0, 0},
    {"preset_ae_bright", PresetAeBright_FCB, 0, 0},
    {"preset_ae_slow_shutter", PresetAeSlowShutter_FCB, 0, 0},
    {"preset_ae_high_sensitivity", PresetAeHighSensitivity_FCB, 0, 0},
    {"preset_ae_dnn_mode", PresetAeDayNightmode_FCB, 0, 0},
    {"preset_ae_blc_mode", PresetAeBLCnWDRMode_FCB, 0, 0},
};

extern const CgiParamEntry g_presetZkrParams[19] = {
    {"method", PresetMethod_ZKR, 0, 0},
    {"preset_number", PresetNumber_ZKR, 0, 0},
    {"preset_title", PresetTitle_ZKR, 0, 0},
    {"preset_dwell", PresetDwellTime_ZKR, 0, 0},
    {"preset_focus_mode", PresetFocusMode_ZKR, 0, 0},
    {"preset_ae_mode", PresetAeMode_ZKR, 0, 0},
    {"preset_ae_shutter_speed", PresetAeShutterSpeed_ZKR, 0, 0},
    {"preset_ae_exposure", PresetAeExposure_ZKR, 0, 0},
    {"preset_ae_gain", PresetAeGain_ZKR, 0, 0},
    {"preset_ae_bright", PresetAeBright_ZKR, 0, 0},
    {"preset_ae_slow_shutter", PresetAeSlowShutter_ZKR, 0, 0},
    {"preset_ae_hlmask", PresetAeHlmask_ZKR, 0, 0},
    {"preset_ae_hlmask_level", PresetAeHlmasklevel_ZKR, 0, 0},
    {"preset_ae_defog", PresetAeDefog_ZKR, 0, 0},
    {"preset_ae_dnn_mode", PresetAeDayNightmode_ZKR, 0, 0},
    {"preset_ae_blc_mode", PresetAeBLCnWDRMode_ZKR, 0, 0},
    {"preset_ae_wdr_gain", PresetAeWdrgain_ZKR, 0, 0},
    {"preset_ae_wdr_level", PresetAeWdrlevel_ZKR, 0, 0},
    {"preset_ae_dwdr", PresetAeDwdr_ZKR, 0, 0},
};

int SetCGIPreset_FCB(char** params, int) {
  // 0x7FFF is fifteen bits, one for each row, so create accepts nothing less than the full set of
  // keys.
  return fz_set(g_fcb, g_presetFcbParams, 15, 0x7FFF, g_domeAnswer.preset_fcb_values, params);
}
int SendCGIPreset_FCB(int fd) {
  return fz_get(g_fcb, "PRESET_FCB", g_domeAnswer.preset_fcb_values, g_domeAnswer.preset_fcb_list,
                g_domeAnswer.preset_fcb_extra, add_fcb, fd);
}
int SetCGIPreset_ZKR(char** params, int) {
  // Nineteen rows and nineteen mask bits, the highest being 0x40000 from PresetAeDwdr_ZKR.
  return fz_set(g_zkr, g_presetZkrParams, 19, 0x7FFFF, g_domeAnswer.preset_zkr_values, params);
}
int SendCGIPreset_ZKR(int fd) {
  // Must follow SetCGIPreset_ZKR for the same request, since method, requested number and result
  // are read from g_zkr and cleared here. A second call without a new SET answers 405.
  return fz_get(g_zkr, "PRESET_ZKR", g_domeAnswer.preset_zkr_values, g_domeAnswer.preset_zkr_list,
                g_domeAnswer.preset_zkr_extra, add_zkr, fd);
}
