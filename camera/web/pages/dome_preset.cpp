// PRESET: the dome's presets with their camera settings (modules without a
// preset page of their own): list, read, create, delete. The titles stay on
// the camera in the preset title files (generated titles on the Orvel module).
//
//   answer record   g_domeAnswer.preset_values (group 70 data on a create)
//   bitmap          g_domeAnswer.preset_list (30 bytes; presets 1-8 before any answer)
//   deleted number  g_domeAnswer.preset_extra[0] (kept until the next delete answer)
#include "pages/dome_motion.h"
#include "pages/preset_titles.h"

namespace {

enum { kGetNum = 1, kCreate, kDelete, kNone };
// In enum order from 1, as campage_Method's result becomes g_method.
constexpr const char* kMethods[] = {"get_num", "create", "delete"};

int g_result = 200;
int g_method = kNone;
// The number the SET sent on; SendCGIPreset compares the dome's answer with it. 0 means no preset
// was named.
uint8_t g_requested = 0;
PresetRecord g_request{};
char g_title[kPresetTitleMax + 1];

// Before the first answer the list shows presets 1 to 8.
const bool g_bitmapStart = (g_domeAnswer.preset_list[0] = 0xFF, true);

// On refusal the field keeps its value and g_result holds the code. The bounds passed in must fit
// a byte.
int byte_range(const char* value, int32_t min, int32_t max, uint8_t* field) {
  int32_t n;
  if (campage_Range(value, min, max, &n, &g_result) != 0) return -1;
  *field = static_cast<uint8_t>(n);
  return 0;
}
// A key whose stored form is a code of the key (table indexed by the key).
int coded(const char* value, const uint8_t* codes, int32_t max, uint8_t* field) {
  int32_t n;
  if (campage_Range(value, 0, max, &n, &g_result) != 0) return -1;
  *field = codes[n];
  return 0;
}

int PresetMethod(const char* value) {
  // An unknown method is not refused here; g_method stays kNone unless another was accepted, and
  // the reply is then 405.
  if (const int m = campage_Method(value, kMethods, 3)) g_method = m;
  return 0;
}
int PresetNumber(const char* value) {
  if (byte_range(value, 1, kPresetMax, &g_request.number) != 0) return -1;
  // The record carries the number twice; SendCGIPreset checks and prints number_cam, so the two
  // must be set together.
  g_request.number_cam = g_request.number;
  return 0;
}
int PresetTitle(const char* value) {
  const size_t n = std::strlen(value);
  if (n == 0 || n > static_cast<size_t>(kPresetTitleMax) || !campage_TextOk(value)) {
    MOTION_TITLE_ERR("webCGIpreset", "preset list name", value);
    g_result = 400;
    return -1;
  }
  // Copies the terminator too; the length check above leaves room for it in g_title.
  std::memcpy(g_title, value, n + 1);
  return 0;
}
int PresetDwellTime(const char* v) { return byte_range(v, 3, 99, &g_request.dwell); }
int PresetFocusMode(const char* v) { return byte_range(v, 0, 3, &g_request.focus_mode); }
int PresetAeMode(const char* v) {
  // Keys 0 to 3 are stored unchanged, 4 as 6, 5 as 4 and 6 as 5. shown_ae_mode() is the inverse
  // and must change with this table.
  static const uint8_t codes[] = {0, 1, 2, 3, 6, 4, 5};
  return coded(v, codes, 6, &g_request.ae_mode);
}
int PresetAeDSSLimit(const char* v) { return byte_range(v, 0, 3, &g_request.dss_limit); }
int PresetAeGain(const char* v) { return byte_range(v, 0, 5, &g_request.gain); }
int PresetAeShutterSpeed(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 14, &n, &g_result) != 0) return -1;
  // The stored scale runs the other way: key 0 becomes 16 and key 14 becomes 2. shown_shutter()
  // turns it back.
  g_request.shutter = static_cast<uint8_t>(16 - n);
  return 0;
}
int PresetAeIrisOffset(const char* v) { return byte_range(v, 0, 255, &g_request.iris_offset); }
int PresetAeIrisPeak(const char* v) { return byte_range(v, 0, 127, &g_request.iris_peak); }
int PresetAeExposure(const char* v) { return byte_range(v, 0, 9, &g_request.exposure); }
int PresetAeBLCnWDRMode(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 2, &n, &g_result) != 0) return -1;
  // One key sets two fields: 0 clears both, 1 sets blc_on and 2 sets wdr_on, so a request never
  // has both on.
  g_request.wdr_on = n == 2;
  g_request.blc_on = n == 1;
  return 0;
}
int PresetAeBLCLevel(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 4, &n, &g_result) != 0) return -1;
  // Reversed scale: key 1 is stored as 3, and shown_blc_level() shows 3 as 1 again.
  g_request.blc_level = static_cast<uint8_t>(4 - n);
  return 0;
}
int PresetAeWDRLevel(const char* v) { return byte_range(v, 0, 255, &g_request.wdr_level); }
int PresetAeDayNightMode(const char* v) {
  // Codes 1 and 2 are swapped against the keys; shown_dnn() swaps them back.
  static const uint8_t codes[] = {0, 2, 1, 3};
  return coded(v, codes, 3, &g_request.dnn);
}

// These four turn the dome's stored codes back into the page's keys. A shutter code outside 2 to
// 16 shows as 6, a BLC level outside 0 to 4 as 2 and a day/night code outside 0 to 3 as 0; an
// unknown AE code passes through unchanged.
int shown_ae_mode(int c) { return c == 4 ? 5 : c == 5 ? 6 : c == 6 ? 4 : c; }
int shown_shutter(int c) { return c >= 2 && c <= 16 ? 16 - c : 6; }
int shown_blc_level(int c) { return c == 0 ? 4 : c == 1 ? 3 : c == 3 ? 1 : c == 4 ? 0 : 2; }
int shown_dnn(int c) { return c == 1 ? 2 : c == 2 ? 1 : c == 3 ? 3 : 0; }

// Preset n is bit (n - 1) % 8, lowest bit first, of byte (n - 1) / 8: preset 10 is bit 1 of byte
// 1. The range check comes first, so number 0 never forms an index.
bool listed(const uint8_t* bitmap, int n) {
  return n >= 1 && n <= kPresetMax && ((bitmap[(n - 1) / 8] >> ((n - 1) % 8)) & 1);
}

// Clears the request state only; the bitmap, the record and the deleted number in g_domeAnswer
// stay as they are.
void reset() {
  g_result = 200;
  g_method = kNone;
  g_requested = 0;
  g_request = PresetRecord{};
  std::memset(g_title, 0, sizeof(g_title));
}

}  // namespace

// The row count is repeated in SetCGIPreset's walk, so a new key has to change both.
extern const CgiParamEntry g_presetParams[16] = {
    {"method", PresetMethod, 0, 0},
    {"preset_number", PresetNumber, 0, 0},
    {"preset_title", PresetTitle, 0, 0},
    {"preset_dwell", PresetDwellTime, 0, 0},
    {"preset_focus_mode", PresetFocusMode, 0, 0},
    {"preset_ae_mode", PresetAeMode, 0, 0},
    {"preset_ae_dss_limit", PresetAeDSSLimit, 0, 0},
    {"preset_ae_gain", PresetAeGain, 0, 0},
    {"preset_ae_shutter_speed", PresetAeShutterSpeed, 0, 0},
    {"preset_ae_iris_offset", PresetAeIrisOffset, 0, 0},
    {"preset_ae_iris_peak", PresetAeIrisPeak, 0, 0},
    {"preset_ae_exposure", PresetAeExposure, 0, 0},
    {"preset_ae_blc_mode", PresetAeBLCnWDRMode, 0, 0},
    {"preset_ae_blc_level", PresetAeBLCLevel, 0, 0},
    {"preset_ae_wdr_level", PresetAeWDRLevel, 0, 0},
    {"preset_ae_dnn_mode", PresetAeDayNightMode, 0, 0},
};

int SetCGIPreset(char** params, int) {
  (void)g_bitmapStart;
  reset();
  campage_WalkOperation(g_presetParams, 16, params, false);
  // Stays 0 when no number was accepted. The number goes in the upper 16 bits of the return value
  // and the method in the lower: reading preset 5 returns 0x50001.
  const int n = g_request.number;
  switch (g_method) {
    case kGetNum: g_requested = static_cast<uint8_t>(n); return n << 16 | kGetNum;
    case kCreate:
      // No completeness check: keys not given (or refused) travel as 0.
      g_requested = static_cast<uint8_t>(n);
      // The area that will hold the dome's answer also carries the create data, so it is filled
      // just before the request is returned.
      motion_Store(g_domeAnswer.preset_values, g_request);
      return n << 16 | kCreate;
    case kDelete: g_requested = static_cast<uint8_t>(n); return n << 16 | kDelete;
    default: return 0;
  }
}

int SendCGIPreset(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "PRESET");
  const PresetRecord a = motion_Load<PresetRecord>(g_domeAnswer.preset_values);
  const uint8_t* bitmap = g_domeAnswer.preset_list;
  switch (g_method) {
    case kGetNum:
    case kCreate: {
      // A preset the same answer does not list is not stored (the dome's
      // stand-in record for it may still carry a number).
      if (g_requested != 0 && (a.number_cam != g_requested || (g_method == kGetNum && !listed(bitmap, g_requested))))
        g_result = 500;
      // The ports and the preset list follow even when the result is not 200; title and settings
      // do not.
      cgi_ReplyAdd(&r, "res=%d", g_result);
      campage_AddRtspPort(&r);
      campage_AddHttpPort(&r);
      campage_AddHttpsPort(&r);
      if (g_method == kGetNum) cgi_ReplyAdd(&r, "&method=get_num");
      campage_AddBitList(&r, "preset_list", bitmap, kPresetMax);
      if (g_result != 200) break;
      static uint8_t titles[kPresetTitleFileSize];
      // The buffer is static and keeps the last call's titles, so it is cleared before each load.
      std::memset(titles, 0, sizeof(titles));
      const bool orvel = motion_IsOrvel();
      if (!orvel) {
        // Saved before the load below, so that the reply to a create already shows the new title.
        // The Orvel module skips both, as its titles are generated.
        if (g_method == kCreate) SavePresetTitle(a.number_cam, g_title);
        LoadPresetTitles(a.number_cam, titles);
      }
      // Without a preset number a get_num is a plain list request, and the reply ends here.
      if (g_requested == 0) break;
      cgi_ReplyAdd(&r, "&preset_number=%d", a.number_cam);
      if (orvel) {
        // The generated title is the number in three digits, such as 007.
        cgi_ReplyAdd(&r, "&preset_title=%03d", a.number_cam);
      } else {
        size_t len;
        const char* title = PresetTitleSlot(titles, a.number_cam, &len);
        campage_AddText(&r, "preset_title", title, len);
      }
      // AE mode, shutter, BLC level and day/night go through the shown_ functions, so a client
      // reads the same keys it would send. The BLC mode is rebuilt from two fields, with WDR
      // winning if both are 1.
      cgi_ReplyAdd(&r,
                   "&preset_dwell=%d&preset_focus_mode=%d&preset_ae_mode=%d&preset_ae_iris_offset=%d"
                   "&preset_ae_iris_peak=%d&preset_ae_gain=%d&preset_ae_shutter_speed=%d&preset_ae_dss_limit=%d"
                   "&preset_ae_exposure=%d&preset_ae_blc_mode=%d&preset_ae_blc_level=%d&preset_ae_wdr_level=%d"
                   "&preset_ae_dnn_mode=%d",
                   a.dwell, a.focus_mode, shown_ae_mode(a.ae_mode), a.iris_offset, a.iris_peak, a.gain,
                   shown_shutter(a.shutter), a.dss_limit, a.exposure,
                   a.wdr_on == 1   ? 2
                   : a.blc_on == 1 ? 1
                                   : 0,
                   shown_blc_level(a.blc_level), a.wdr_level, shown_dnn(a.dnn));
      break;
    }
    case kDelete: {
      const uint8_t deleted = g_domeAnswer.preset_extra[0];
      // The dome confirms a deletion by answering with the same number; any other value gives 500
      // and leaves the stored title alone.
      if (deleted != g_requested) g_result = 500;
      cgi_ReplyAdd(&r, "res=%d", g_result);
      if (g_result == 200) {
        char number[8];
        // A deleted preset gets its number back as title: preset 7 is saved as "007".
        std::snprintf(number, sizeof(number), "%03d", g_requested);
        SavePresetTitle(g_requested, number);
        cgi_ReplyAdd(&r, "&preset_number=%d", deleted);
      }
      break;
    }
    default: cgi_ReplyAdd(&r, "res=405"); break;
  }
  cgi_ReplySend(fd, &r);
  // Drops the method as well, so a GET with no new SET before it prints 405.
  reset();
  return 0;
}
