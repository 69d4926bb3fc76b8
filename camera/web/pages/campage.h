// The camera-page layer: what every camera page (image, exposure, day/night,
// camera-block, dome, motion and PTZ pages) shares.
//
//   model       the camera's model block, read once; the sensor type picks
//               the module family (1 bare sensor, 2 Orvel, 3 LG1905, 4 FCB,
//               5 ZKR)
//   numbers     a value is a decimal integer after optional white space and
//               an optional sign; reading stops at the first other character
//               and a text without digits reads 0. A number outside the
//               32-bit range is refused, never wrapped.
//   texts       a stored text never holds "&" or a control byte (0x00-0x1F,
//               0x7F); texts read back from the dome, files or shared memory
//               print with those bytes as "_"; logged client text has its
//               control bytes escaped
//   walks       exact (section pages and the first dome pages), prefix (the
//               later dome and motion pages), section SET and dome SET
//   state       the page's result code (200 / 400 / 500 ...), reported once
//               by the next GET
//   answers     "&key=value" items, the camera's ports, option lists
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kandor.h"
#include "kandor_web.h"
#include "web.h"

// ---- model -------------------------------------------------------------------
// The model block and its option block; read from the platform on first use.
// campage_LoadModel() reads them again.
extern ModelParam g_campageModel;
extern ModelOption g_campageOption;
void campage_LoadModel();
int campage_SensorType();
const ModelOption& campage_Option();
// True when the model's form-factor text is "AIO".
bool campage_IsAIO();

// ---- numbers -----------------------------------------------------------------
// The number of a value text: false when it does not fit 32 bits (or no text).
bool campage_Number(const char* value, int32_t* out);
// Range check of a value: 0 with the number in *out, or -1 and the result
// code set to 400. campage_Upper is the unsigned upper-bound check (0..max, a
// negative value is out of range).
int campage_Range(const char* value, int32_t min, int32_t max, int32_t* out, int* result);
int campage_Upper(const char* value, uint32_t max, int32_t* out, int* result);
// One of a list of values.
int campage_OneOf(const char* value, const int32_t* list, int count, int32_t* out, int* result);
// A flag: 1 for any nonzero number, 0 otherwise; refused only out of 32 bits.
int campage_Flag(const char* value, int32_t* out, int* result);

// ---- texts -------------------------------------------------------------------
// True when the text holds no "&" and no control byte.
bool campage_TextOk(const char* text);
// Copies at most n bytes of a text into dst of n bytes, zero-filling the rest
// (a text of n characters fills the field without a terminator).
void campage_CopyText(char* dst, size_t n, const char* text);
// Appends "&<key>=<text>" of a field of at most n bytes, "&" and control
// bytes printed as "_".
void campage_AddText(CgiReply* r, const char* key, const char* field, size_t n);
// Escapes control bytes and bytes above 0x7E of a client text as \xNN, for a
// log line; the result stays valid until the next call on the thread.
const char* campage_LogText(const char* text);

// ---- result code ---------------------------------------------------------------
struct CamPageState {
  int result = 200;
  bool set_run = false;  // a SET of the page has run since start
};
// At the start of a SET.
inline void campage_BeginSet(CamPageState* s) {
  s->result = 200;
  s->set_run = true;
}
// The code a GET prints (200 before any SET); resets it to 200.
int campage_Report(CamPageState* s);

// ---- walks ---------------------------------------------------------------------
// Exact walk: a parameter matches the first row whose key equals its text up
// to its first "=" ("bright" and "brightnessx" match no "brightness"); a
// parameter without "=" that equals a key gets an empty value. Every setter
// gets a value (empty at least). -1 at the first refusing setter (the later
// parameters are not looked at), else the OR of the accepted rows' masks (0
// when no row matched).
int campage_WalkExact(const CgiParamEntry* rows, int count, char** params);
// Prefix walk: the first row whose key is a prefix of the parameter matches;
// the value starts one character after the key ("" when the text is shorter).
int campage_WalkPrefix(const CgiParamEntry* rows, int count, char** params);

// Section SET: a work copy of `size` bytes of g_currset at `offset`, the
// exact walk with setters that store into the work copy, and the copy stored
// back when nothing was refused. `check` (optional) judges the result at the
// end: nonzero refuses the request with code 400.
int campage_SectionSet(CamPageState* s, void* work, size_t offset, size_t size, const CgiParamEntry* rows, int count,
                       char** params, int (*check)() = nullptr);

// Dome SET: the setters each set their bit (by row index) in *given while
// they stage their field; at the end no bit is a read request (1), every bit
// of `all` a write request (2), anything else is refused: code 400, -1.
// `prefix` selects the prefix walk.
struct CamDomeState {
  CamPageState page;
  uint32_t given = 0;
};
int campage_DomeSet(CamDomeState* s, const CgiParamEntry* rows, int count, uint32_t all, bool prefix, char** params);
// The bit of row `index` for a dome setter.
inline void campage_Given(CamDomeState* s, int index) { s->given |= 1u << index; }
// A dome page's GET: the failure byte 0xFF turns the code into 500.
int campage_DomeReport(CamDomeState* s, uint8_t failure_byte);

// ---- answers -------------------------------------------------------------------
// The ports of NetworkSetting in g_currset.
void campage_AddHttpPort(CgiReply* r);
void campage_AddHttpsPort(CgiReply* r);
void campage_AddRtspPort(CgiReply* r);
// An option list: "&<name>_cnt=n" and n items "&arr_<name>_list[i]=<label>|<value>".
struct CamOption {
  const char* label;
  int value;
};
void campage_AddList(CgiReply* r, const char* name, const CamOption* items, int count);

// ---- words of a section ----------------------------------------------------------
inline int32_t campage_Get32(const void* section, size_t offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(section) + offset, 4);
  return v;
}
inline void campage_Put32(void* section, size_t offset, int32_t v) {
  std::memcpy(static_cast<uint8_t*>(section) + offset, &v, 4);
}

#define CAMPAGE_BIT(n) (1u << (n))

// ---- operation pages (autoscan, presets, tours, patterns, home) ------------------
// These pages name one operation per SET with the key "method"; the SET result
// carries the operation in its low 16 bits and a number above.
//
// Operation walk (autoscan and the preset pages): every parameter is tried
// against every row in table order; a row takes a parameter that begins with
// its key (with `need_equals`, only when "=" follows the key). The value is
// the text after the key and the one character after it ("" when the text
// ends there). Setter results are not used: a refusing setter has stored its
// code and the walk goes on.
void campage_WalkOperation(const CgiParamEntry* rows, int count, char** params, bool need_equals);
// Strict walk (tour, pattern, home): the first row whose key begins the
// parameter takes it (value as above); the setter results are ORed; -1 at
// the first negative result (the later parameters are not looked at).
int campage_WalkStrict(const CgiParamEntry* rows, int count, char** params);
// The operation of a method value: 1 + the index of the first name the
// value begins with (case ignored, anything may follow), 0 when none.
int campage_Method(const char* value, const char* const* names, int count);
// "&<key>=" and the numbers 1..count whose flag byte is nonzero, as "%d,"
// with the last comma removed.
void campage_AddFlagList(CgiReply* r, const char* key, const uint8_t* flags, int count);
// "&<key>=" and the numbers 1..count whose bit is set (bit b of byte i is
// number 8 i + b + 1).
void campage_AddBitList(CgiReply* r, const char* key, const uint8_t* bitmap, int count);
// "&<key>=" and every byte as "%d," (the list as the dome holds it).
void campage_AddByteList(CgiReply* r, const char* key, const uint8_t* bytes, int count);
