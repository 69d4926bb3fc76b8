// The camera-page layer (see campage.h).
#include "pages/campage.h"

#include <cctype>
#include <cstdio>
#include <strings.h>
#include <mutex>

#include "camlog.h"
#include "kandor_web.h"

// Supplies the shared machinery of the camera pages: number and text checks, the walks that match
// request parameters to setter tables, and the formatting of answers. In a SET a walk finds the
// row for a parameter and calls its setter, which reports a refusal through its return value and
// the page's result code. A section SET edits a copy and commits it last, while a dome SET judges
// which fields were staged. The next GET collects the code through campage_Report. The model
// globals are filled on first use by the accessors, so code reading them directly needs such a
// call or campage_LoadModel first.
ModelParam g_campageModel;
ModelOption g_campageOption;

namespace {

std::once_flag g_modelOnce;

void load_model() {
  // Must come first, because the option_block it fills in selects which options the next call
  // reads.
  GetModelParam(&g_campageModel);
  GetModelOption(g_campageModel.option_block, &g_campageOption);
}

// An "&" inside a value would start a new item in the answer. Bytes from 0x80 up pass, so
// multi-byte text is kept.
bool bad_byte(unsigned char c) { return c < 0x20 || c == 0x7F || c == '&'; }

}  // namespace

void campage_LoadModel() {
  // The empty call uses up the once flag, so a later accessor does not load a second time. The
  // load itself stands outside the flag, which is what lets this function read the model again on
  // every call.
  std::call_once(g_modelOnce, [] {});
  load_model();
}

int campage_SensorType() {
  std::call_once(g_modelOnce, load_model);
  return mdlComm_GetSensorType(&g_campageModel);
}

const ModelOption& campage_Option() {
  std::call_once(g_modelOnce, load_model);
  return g_campageOption;
}

bool campage_IsAIO() {
  std::call_once(g_modelOnce, load_model);
  // The bound keeps the compare inside the field even when the text fills it without a terminator.
  // A longer text such as "AIO2" does not match.
  return std::strncmp(g_campageModel.form_factor, "AIO", sizeof(g_campageModel.form_factor)) == 0;
}

// ---- numbers -------------------------------------------------------------------

bool campage_Number(const char* value, int32_t* out) {
  *out = 0;
  if (!value) {
    // Every walk passes a value; a setter without one is a programming error.
    CAM_ERR("WEB", "webCGIcampage", "ASSERT in %s\n", "webCGIcampage");
    return false;
  }
  const char* c = value;
  while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
  bool negative = false;
  // Steps over one sign and remembers whether it was a minus; a second sign ends the number, so
  // "--5" reads 0.
  if (*c == '+' || *c == '-') negative = *c++ == '-';
  int64_t n = 0;
  for (; *c >= '0' && *c <= '9'; ++c) {
    n = n * 10 + (*c - '0');
    // Stopping here also keeps the 64-bit sum from overflowing on a long run of digits. The limit
    // is one above INT32_MAX so that -2147483648 still gets through; the check after the sign is
    // applied refuses +2147483648.
    if (n > int64_t{INT32_MAX} + 1) return false;  // outside 32 bits whatever follows
  }
  if (negative) n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  *out = static_cast<int32_t>(n);
  return true;
}

int campage_Range(const char* value, int32_t min, int32_t max, int32_t* out, int* result) {
  int32_t n;
  // The number stays in a local until it has passed, so a refused value leaves the caller's field
  // as it was. The result code is written only on failure and relies on campage_BeginSet having
  // set it to 200.
  if (!campage_Number(value, &n) || ChkNumRange(n, min, max, 0) != 0) {
    *result = 400;
    return -1;
  }
  *out = n;
  return 0;
}

int campage_Upper(const char* value, uint32_t max, int32_t* out, int* result) {
  int32_t n;
  // The cast turns a negative number into a huge one, so a single compare covers both ends: -1
  // becomes 4294967295 and fails against a max of 20.
  if (!campage_Number(value, &n) || static_cast<uint32_t>(n) > max) {
    *result = 400;
    return -1;
  }
  *out = n;
  return 0;
}

// An unreadable number and a number missing from the list both fall through to the same 400; *out
// is written only on a match.
int campage_OneOf(const char* value, const int32_t* list, int count, int32_t* out, int* result) {
  int32_t n;
  if (campage_Number(value, &n))
    for (int i = 0; i < count; ++i)
      if (list[i] == n) {
        *out = n;
        return 0;
      }
  *result = 400;
  return -1;
}

int campage_Flag(const char* value, int32_t* out, int* result) {
  int32_t n;
  // Text without digits is not an error: "on" reads as 0 and clears the flag, while "-5" sets it.
  if (!campage_Number(value, &n)) {
    *result = 400;
    return -1;
  }
  *out = n != 0 ? 1 : 0;
  return 0;
}

// ---- texts ---------------------------------------------------------------------

bool campage_TextOk(const char* text) {
  // A missing text is refused, but an empty one passes.
  if (!text) return false;
  for (const char* c = text; *c; ++c)
    if (bad_byte(static_cast<unsigned char>(*c))) return false;
  return true;
}

void campage_CopyText(char* dst, size_t n, const char* text) {
  // Clearing first removes the tail of a longer earlier text. A null text therefore leaves the
  // field all zero.
  std::memset(dst, 0, n);
  for (size_t i = 0; i < n && text && text[i]; ++i) dst[i] = text[i];
}

void campage_AddText(CgiReply* r, const char* key, const char* field, size_t n) {
  char shown[CGI_REPLY_MAX + 1];
  size_t i = 0;
  // Stops at n because a full field has no terminator, and at CGI_REPLY_MAX to leave room in the
  // buffer for the closing zero.
  for (; i < n && i < CGI_REPLY_MAX && field[i]; ++i)
    shown[i] = bad_byte(static_cast<unsigned char>(field[i])) ? '_' : field[i];
  shown[i] = '\0';
  cgi_ReplyAdd(r, "&%s=%s", key, shown);
}

const char* campage_LogText(const char* text) {
  thread_local char out[4 * CGI_REQUEST_MAX + 1];
  size_t o = 0;
  // The margin of 5 covers the longest step, four characters of \xNN plus the terminator snprintf
  // writes, so an escape is not cut in half. Text that does not fit is dropped.
  for (const char* c = text ? text : ""; *c && o + 5 < sizeof(out); ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u >= 0x7F)
      o += static_cast<size_t>(std::snprintf(out + o, sizeof(out) - o, "\\x%02X", u));
    else
      out[o++] = *c;
  }
  out[o] = '\0';
  return out;
}

// ---- result code ---------------------------------------------------------------

int campage_Report(CamPageState* s) {
  // After a refused SET the first GET gets 400 and the second 200.
  const int code = s->set_run ? s->result : 200;
  s->result = 200;
  return code;
}

// ---- walks ---------------------------------------------------------------------

int campage_WalkExact(const CgiParamEntry* rows, int count, char** params) {
  int applied = 0;
  // An empty string ends the list just as a null pointer does, so parameters after an empty one
  // are not seen.
  for (int i = 0; params && params[i] && params[i][0]; ++i) {
    for (int r = 0; r < count; ++r) {
      const char* value = cgi_ExactValue(params[i], rows[r].key);
      if (!value) continue;
      // Earlier setters have already stored their values by now; undoing them is left to the
      // caller, which is why campage_SectionSet walks over a copy.
      if (rows[r].setter(value) == -1) return -1;
      applied |= static_cast<int>(rows[r].apply_mask);
      break;
    }
  }
  return applied;
}

int campage_WalkPrefix(const CgiParamEntry* rows, int count, char** params) {
  int applied = 0;
  for (int i = 0; params && params[i] && params[i][0]; ++i) {
    for (int r = 0; r < count; ++r) {
      const size_t n = std::strlen(rows[r].key);
      // Table order matters here: with key "ab" ahead of "abc", the parameter "abc=1" goes to "ab"
      // with the value "=1", which reads as 0. Put the longer key first.
      if (std::strncmp(params[i], rows[r].key, n) != 0) continue;
      const char* value = std::strlen(params[i]) > n ? params[i] + n + 1 : "";
      if (rows[r].setter(value) == -1) return -1;
      applied |= static_cast<int>(rows[r].apply_mask);
      break;
    }
  }
  return applied;
}

int campage_SectionSet(CamPageState* s, void* work, size_t offset, size_t size, const CgiParamEntry* rows, int count,
                       char** params, int (*check)()) {
  campage_BeginSet(s);
  auto* section = reinterpret_cast<uint8_t*>(&g_currset) + offset;
  std::memcpy(work, section, size);
  const int applied = campage_WalkExact(rows, count, params);
  if (applied == -1) {
    // Covers a setter that returned -1 without storing a code, so a refusal is not reported as
    // 200. A more specific code is kept.
    if (s->result == 200) s->result = 400;
    return -1;
  }
  if (check && check() != 0) {
    s->result = 400;
    return -1;
  }
  // The only write to g_currset, placed after the walk and the check so that a request is applied
  // whole or not at all.
  std::memcpy(section, work, size);
  return applied;
}

int campage_DomeSet(CamDomeState* s, const CgiParamEntry* rows, int count, uint32_t all, bool prefix, char** params) {
  campage_BeginSet(&s->page);
  s->given = 0;
  const int r = prefix ? campage_WalkPrefix(rows, count, params) : campage_WalkExact(rows, count, params);
  if (r == -1) {
    if (s->page.result == 200) s->page.result = 400;
    return -1;
  }
  if (s->given == 0) return 1;
  // Bits outside all are ignored. With all = 7, given 3 is refused as incomplete, while 7 or 15
  // counts as a write.
  if ((s->given & all) == all) return 2;
  s->page.result = 400;
  return -1;
}

int campage_DomeReport(CamDomeState* s, uint8_t failure_byte) {
  // Has to precede campage_Report, which reads and clears the code; a dome failure thus replaces
  // even a pending 400.
  if (failure_byte == 0xFF) s->page.result = 500;
  s->given = 0;
  return campage_Report(&s->page);
}

// ---- answers -------------------------------------------------------------------

void campage_AddHttpPort(CgiReply* r) {
  cgi_ReplyAdd(r, "&http_port=%d", static_cast<int>(g_currset.network.http_port));
}
void campage_AddHttpsPort(CgiReply* r) {
  cgi_ReplyAdd(r, "&https_port=%d", static_cast<int>(g_currset.network.https_port));
}
void campage_AddRtspPort(CgiReply* r) {
  cgi_ReplyAdd(r, "&rtsp_port=%d", static_cast<int>(g_currset.network.rtsp_port));
}

void campage_AddList(CgiReply* r, const char* name, const CamOption* items, int count) {
  cgi_ReplyAdd(r, "&%s_cnt=%d", name, count);
  for (int i = 0; i < count; ++i) cgi_ReplyAdd(r, "&arr_%s_list[%d]=%s|%d", name, i, items[i].label, items[i].value);
}

// ---- operation pages -------------------------------------------------------------

namespace {

// The value of a parameter for a row key, or null when the row does not take it.
const char* operation_value(const char* param, const char* key, bool need_equals) {
  const size_t n = std::strlen(key);
  if (std::strncmp(param, key, n) != 0) return nullptr;
  if (need_equals && param[n] != '=') return nullptr;
  // When the parameter ends with the key, this points at its terminator, giving an empty value
  // instead of stepping past the end of the string.
  return param[n] != '\0' ? param + n + 1 : param + n;
}

// Appends a list item built in a local buffer (one item: whole or not at all).
template <class Pick>
void add_numbers(CgiReply* r, const char* key, int count, Pick pick) {
  char text[CGI_REPLY_MAX + 1];
  size_t n = 0;
  // An item needs at most 11 characters and a terminator, so 16 spare bytes mean snprintf does not
  // truncate and its return value is the true length. A list too long for the buffer ends early at
  // a whole item.
  for (int i = 1; i <= count && n + 16 < sizeof(text); ++i)
    if (pick(i)) n += static_cast<size_t>(std::snprintf(text + n, sizeof(text) - n, "%d,", i));
  // The guard matters because n is unsigned: an empty list would wrap to a huge index.
  if (n > 0) --n;  // the last comma
  text[n] = '\0';
  cgi_ReplyAdd(r, "&%s=%s", key, text);
}

}  // namespace

void campage_WalkOperation(const CgiParamEntry* rows, int count, char** params, bool need_equals) {
  for (int i = 0; params && params[i] && params[i][0]; ++i)
    for (int r = 0; r < count; ++r)
      if (const char* value = operation_value(params[i], rows[r].key, need_equals)) rows[r].setter(value);
}

int campage_WalkStrict(const CgiParamEntry* rows, int count, char** params) {
  int result = 0;
  for (int i = 0; params && params[i] && params[i][0]; ++i) {
    for (int r = 0; r < count; ++r) {
      const char* value = operation_value(params[i], rows[r].key, false);
      if (!value) continue;
      const int v = rows[r].setter(value);
      // Any negative value stops this walk, whereas the exact and prefix walks stop only at -1.
      // The setter's own return value is ORed in; apply_mask is not used.
      if (v < 0) return -1;
      result |= v;
      break;
    }
  }
  return result;
}

int campage_Method(const char* value, const char* const* names, int count) {
  if (!value) return 0;
  // The first name that fits wins, so a name that begins another one must stand after it, or the
  // longer name is never reached.
  for (int i = 0; i < count; ++i)
    if (strncasecmp(value, names[i], std::strlen(names[i])) == 0) return i + 1;
  return 0;
}

void campage_AddFlagList(CgiReply* r, const char* key, const uint8_t* flags, int count) {
  add_numbers(r, key, count, [&](int i) { return flags[i - 1] != 0; });
}

void campage_AddBitList(CgiReply* r, const char* key, const uint8_t* bitmap, int count) {
  // Numbers count from 1 and bits from 0, hence the i - 1: number 10 is bit 1 of byte 1.
  add_numbers(r, key, count, [&](int i) { return (bitmap[(i - 1) / 8] >> ((i - 1) % 8)) & 1; });
}

void campage_AddByteList(CgiReply* r, const char* key, const uint8_t* bytes, int count) {
  char text[CGI_REPLY_MAX + 1];
  size_t n = 0;
  // Unlike the two lists above, this prints the byte values themselves, zeros and repeats
  // included, in stored order.
  for (int i = 0; i < count && n + 16 < sizeof(text); ++i)
    n += static_cast<size_t>(std::snprintf(text + n, sizeof(text) - n, "%d,", bytes[i]));
  if (n > 0) --n;
  text[n] = '\0';
  cgi_ReplyAdd(r, "&%s=%s", key, text);
}
