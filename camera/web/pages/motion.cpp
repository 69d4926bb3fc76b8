// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Motion and Motion_CH1-4 pages: the motion-detection regions of streams 1,
// 3 and 4, one region per request (Motion) or the whole list of a stream
// (Motion_CHn), kept in standard coordinates and in the stream's pixels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "camlog.h"
#include "kandor.h"
#include "resolutions.h"
#include "pages/events.h"
#include "pages/pages.h"
#include "web.h"

// __VA_OPT__ drops the comma when a message has no arguments, so plain texts and formatted ones
// both compile.
#define VMD_ERR(fmt, ...) CAM_ERR("WEB", "webCGImotion", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Create, delete and modify also travel in bits 8-15 of the word a SET returns, so their numbers
// are part of that result and not just local labels.
constexpr int kActionNone = 0, kActionCreate = 1, kActionDelete = 2, kActionModify = 3, kActionUnknown = 6;
// Placeholder for a Motion_CHn field the request did not send. Zero cannot serve, since it is a
// legal coordinate.
constexpr uint16_t kNotGiven16 = 0xFFFF;
constexpr uint16_t kEnableNotGiven = 0xFF;
// The name fields hold 100 bytes, so a name of 96 still leaves zero bytes behind it as terminator.
constexpr size_t kNameMax = 96;
constexpr int kRegions = static_cast<int>(GS_VMD_REGION_COUNT);

// Page state, kept between requests (the CGI thread is its only user).
int g_selStream = -1;
// 0 while nothing has gone wrong, negative once a request is refused, 1 after it is stored.
// Setters write it only on failure, so a later good parameter cannot hide an earlier bad one.
int g_motionCode = 0;
int g_action = kActionNone;
// Holds the packed 32-bit result word, or -1 for none. The wider type keeps a word with its top
// bit set from being mistaken for -1.
int64_t g_lastResult = -1;
int g_lastSlot = -1;
// Which edges the request sent: 1 left, 2 top, 4 right, 8 bottom, so 15 means a complete
// rectangle. A mask is needed because an edge sent as 0 looks the same as one left out.
int g_coordMask = 0;
int g_slotMask[kRegions] = {};
int g_regionCount = -1;
// The region parsed from the request. After a delete it holds the removed region, from which the
// reply is still written.
VmdRegion g_work;   // Motion
VmdSetting g_chWork;  // Motion_CHn

// Text that is not a number gives 0, and larger numbers keep only their low 16 bits: "65537"
// becomes 1.
uint16_t num16(const char* v) { return static_cast<uint16_t>(std::atoi(v)); }

bool name_ok(const char* v) {
  const size_t n = std::strlen(v);
  // evtmap_view joins its fields with "|" and has no escape.
  return n >= 1 && n <= kNameMax && !std::strchr(v, '|');
}

// Clears the whole field first so that no tail of a longer earlier name remains. It does not check
// the length itself: callers pass a name accepted by name_ok or the short generated one.
void put_name(char (&field)[100], const char* v) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, v, std::strlen(v));
}

// ---- conversions ----------------------------------------------------------------
using RectFn = int (*)(int32_t*, const int32_t*);
// Conversion pair of one camera module. standard turns stream pixels into standard coordinates,
// modified goes the other way, and constant is the word that heads the input of modified.
// Rectangles travel as five words: a resolution or base type, then left, top, right, bottom.
struct Module {
  RectFn standard, modified;
  int32_t constant;
  const char* name;  // in the failure text
};

// Returns false and leaves *m unwritten for an unknown type, so a caller must test the result
// before using the module.
bool module_of(int type, Module* m) {
  switch (type) {
    case 1: *m = {GetMGRectStandardVID_MT9D131, GetMGRectModifiedVID_MT9D131, MG_BASE_MT9D131, "VMD"}; return true;
    case 2: *m = {GetMGRectStandardVID_Orvel, GetMGRectModifiedVID_Orvel, MG_BASE_ORVEL, "Orvel"}; return true;
    case 3: *m = {GetMGRectStandardVID_LG_1905, GetMGRectModifiedVID_LG_1905, MG_BASE_LG_1905, "VMD"}; return true;
    case 4:
    case 5: *m = {GetMGRectStandardVID_FCB, GetMGRectModifiedVID_FCB, MG_BASE_FCB, "FCB"}; return true;
    default: return false;
  }
}

// Derives the resolution type from the stream's current width and height on each call. An
// unsupported size comes back as VID_TYPE_UNSUPPORTED, with a log line only if asked for.
int stream_vid(int stream, bool log) {
  const StreamRecord& s = g_currset.stream[stream];
  const int vid = GetVIDResolutionType(static_cast<int>(s.width), static_cast<int>(s.height));
  if (vid == VID_TYPE_UNSUPPORTED && log)
    VMD_ERR("Not support video resolution type Width[%d]XHeight[%d]\n", s.width, s.height);
  return vid;
}

// Word 0 is the type word, so the edges start at word 1.
void set_std(VmdRegion& r, const int32_t* w) {
  r.md_rgn_left = static_cast<uint16_t>(w[1]);
  r.md_rgn_top = static_cast<uint16_t>(w[2]);
  r.md_rgn_right = static_cast<uint16_t>(w[3]);
  r.md_rgn_bottom = static_cast<uint16_t>(w[4]);
}

void set_stream_rect(VmdRegion& r, const int32_t* w) {
  r.md_rgn_stream_left = static_cast<uint16_t>(w[1]);
  r.md_rgn_stream_top = static_cast<uint16_t>(w[2]);
  r.md_rgn_stream_right = static_cast<uint16_t>(w[3]);
  r.md_rgn_stream_bottom = static_cast<uint16_t>(w[4]);
}

// The stream rectangle of a region from its standard one. 0 or -1.
int to_stream(const Module& m, int vid, VmdRegion& r) {
  // The input is headed by the module's base constant, while the output array carries the wanted
  // resolution type in before the call. The region is touched only after the conversion succeeds.
  const int32_t in[MG_RECT_WORDS] = {m.constant, r.md_rgn_left, r.md_rgn_top, r.md_rgn_right, r.md_rgn_bottom};
  int32_t out[MG_RECT_WORDS] = {vid, 0, 0, 0, 0};
  if (m.modified(out, in) != 0) return -1;
  set_stream_rect(r, out);
  return 0;
}

// Equal edges pass, so a rectangle of zero width or height does not count as inverted.
bool inverted(const VmdRegion& r) { return r.md_rgn_right < r.md_rgn_left || r.md_rgn_bottom < r.md_rgn_top; }
void log_area(const VmdRegion& r) {
  VMD_ERR("Area has some problems. left : %d, right : %d, top : %d, bottom : %d\n", r.md_rgn_left, r.md_rgn_right,
          r.md_rgn_top, r.md_rgn_bottom);
}

// ---- Motion keys -------------------------------------------------------------------
int setMethod(const char* v) {
  // Only the first six characters are compared, without regard to case, so "Create" and "created"
  // both select create.
  if (strncasecmp(v, "create", 6) == 0) g_action = kActionCreate;
  else if (strncasecmp(v, "delete", 6) == 0) g_action = kActionDelete;
  else if (strncasecmp(v, "modify", 6) == 0) g_action = kActionModify;
  else {
    g_action = kActionUnknown;
    g_motionCode = -10;
    VMD_ERR("unknown VMD action received. %s\n", v);
    return -1;
  }
  return 0;
}
int setCh(const char* v) {
  // The request counts channels from 1 and the records from 0: ch=1, 3 and 4 become 0, 2 and 3.
  // ch=2 is refused, as is text without a number, which gives -1.
  const int s = std::atoi(v) - 1;
  if (s != 0 && s != 2 && s != 3) {
    g_selStream = -1;
    g_motionCode = -10;
    VMD_ERR("Invalid Channel No.[%d]\n", s);
    return -1;
  }
  g_selStream = s;
  return 0;
}
int setRgnEnable(const char* v) { g_work.md_rgn_enable = num16(v); return 0; }
int setRgnName(const char* v) {
  if (!name_ok(v)) {
    g_motionCode = -10;
    VMD_ERR("Invalid region name [length[%d]:%s]\n", static_cast<int>(std::strlen(v)), v);
    return -1;
  }
  put_name(g_work.md_rgn_name, v);
  return 0;
}
// The sent value is ignored; the type is fixed at 1.
int setRgnType(const char*) { g_work.md_rgn_type = 1; return 0; }
// Accepts 1..max inclusive. Because 0 can never be a valid value here, create and modify can read
// a 0 in these fields as "not sent" and fill in a default or the stored value.
int set_ranged(uint16_t* field, const char* v, int max, const char* what) {
  const int n = std::atoi(v);
  if (n < 1 || n > max) {
    *field = 0;
    g_motionCode = -10;
    VMD_ERR("%s:%d\n", what, n);
    return -1;
  }
  *field = static_cast<uint16_t>(n);
  return 0;
}
int setRgnThre(const char* v) { return set_ranged(&g_work.md_rgn_thre, v, 100, "Invalid threshold value"); }
int setRgnSen(const char* v) { return set_ranged(&g_work.md_rgn_sen, v, 100, "Invalid sensitivity value"); }
int setRgnTime(const char* v) { return set_ranged(&g_work.md_rgn_time, v, 180, "Invalid dwell time"); }
// Each edge setter records its bit along with the value; create demands all four bits, and modify
// takes the edges without a bit from the stored region.
int setRgnLeft(const char* v) { g_work.md_rgn_left = num16(v); g_coordMask |= 1; return 0; }
int setRgnTop(const char* v) { g_work.md_rgn_top = num16(v); g_coordMask |= 2; return 0; }
int setRgnRight(const char* v) { g_work.md_rgn_right = num16(v); g_coordMask |= 4; return 0; }
int setRgnBottom(const char* v) { g_work.md_rgn_bottom = num16(v); g_coordMask |= 8; return 0; }
int setRgnRgnType(const char*) { g_work.md_rgn_rgntype = 0; return 0; }
// Ids are hexadecimal, as the replies print them: "0201" is read as 0x201, or 513.
int setRgnId(const char* v) { g_work.md_rgn_id = static_cast<uint16_t>(std::strtoul(v, nullptr, 16)); return 0; }

// ---- Motion_CH keys (slot-indexed) -------------------------------------------------
using SlotSetter = int (*)(int slot, const char* v);
// One Motion_CHn key with its setter. A setter receives the slot counted from 0, although the key
// in the request counts from 1; keys without a slot number are called with slot 0 and ignore it.
struct SlotRow {
  const char* key;  // with "%d" for the slot number 1..4
  SlotSetter set;
};

// Replaces the target that set_channel_page preset from the page's own stream. A bad channel also
// sets a negative code, which ends the request after the walk.
int chCh(int, const char* v) {
  const int s = std::atoi(v) - 1;
  if (s != 0 && s != 2 && s != 3) {
    g_chWork.stream_index = 0xFFFF;
    g_motionCode = -11;
    VMD_ERR("Invalid Channel No.[%d]\n", s);
    return -1;
  }
  g_chWork.stream_index = static_cast<uint16_t>(s);
  return 0;
}
int chMdEnable(int, const char* v) { g_chWork.md_enable = num16(v); return 0; }
int chCount(int, const char* v) { g_regionCount = std::atoi(v); return 0; }
int chId(int k, const char* v) { g_chWork.region[k].md_rgn_id = static_cast<uint16_t>(std::strtoul(v, nullptr, 16)); return 0; }
int chName(int k, const char* v) {
  if (!name_ok(v)) {
    g_motionCode = -15;
    VMD_ERR("Invalid region name [length[%d]:%s]\n", static_cast<int>(std::strlen(v)), v);
    return -1;
  }
  put_name(g_chWork.region[k].md_rgn_name, v);
  return 0;
}
int chType(int k, const char*) { g_chWork.region[k].md_rgn_type = 1; return 0; }
// Unlike set_ranged it leaves the field alone on a bad value, and each caller supplies its own
// failure code.
int ch_ranged(uint16_t* field, const char* v, int max, int code, const char* what) {
  const int n = std::atoi(v);
  if (n < 1 || n > max) {
    g_motionCode = code;
    VMD_ERR("%s:%d\n", what, n);
    return -1;
  }
  *field = static_cast<uint16_t>(n);
  return 0;
}
int chThre(int k, const char* v) { return ch_ranged(&g_chWork.region[k].md_rgn_thre, v, 100, -18, "Invalid threshold value"); }
int chSen(int k, const char* v) { return ch_ranged(&g_chWork.region[k].md_rgn_sen, v, 100, -20, "Invalid sensitivity value"); }
int chTime(int k, const char* v) { return ch_ranged(&g_chWork.region[k].md_rgn_time, v, 180, -21, "Invalid dwell time"); }
int chRgnType(int k, const char*) { g_chWork.region[k].md_rgn_rgntype = 0; return 0; }
// Same edge bits as g_coordMask, but one mask per slot, since one request may carry several
// regions.
int chLeft(int k, const char* v) { g_chWork.region[k].md_rgn_left = num16(v); g_slotMask[k] |= 1; return 0; }
int chTop(int k, const char* v) { g_chWork.region[k].md_rgn_top = num16(v); g_slotMask[k] |= 2; return 0; }
int chRight(int k, const char* v) { g_chWork.region[k].md_rgn_right = num16(v); g_slotMask[k] |= 4; return 0; }
int chBottom(int k, const char* v) { g_chWork.region[k].md_rgn_bottom = num16(v); g_slotMask[k] |= 8; return 0; }

constexpr SlotRow kChRows[] = {
    {"ch", chCh},
    {"md_enable", chMdEnable},
    {"md_rgn_count", chCount},
    {"md_rgn%d_id", chId},
    {"md_rgn%d_name", chName},
    {"md_rgn%d_type", chType},
    {"md_rgn%d_thre", chThre},
    {"md_rgn%d_sen", chSen},
    {"md_rgn%d_time", chTime},
    {"md_rgn%d_rgntype", chRgnType},
    {"md_rgn%d_left", chLeft},
    {"md_rgn%d_top", chTop},
    {"md_rgn%d_right", chRight},
    {"md_rgn%d_bottom", chBottom},
};

// The first row and slot whose key is a prefix of the parameter.
void walk_channel(char** params) {
  // Setter results are dropped on purpose of the flow: failures show up in g_motionCode, and the
  // remaining parameters are still parsed. A parameter matching no row is skipped. For
  // "md_rgn3_left=40" the left row builds "md_rgn3_left" at k = 2 and chLeft gets slot 2.
  for (int i = 0; params && params[i]; ++i) {
    const char* p = params[i];
    bool done = false;
    for (const SlotRow& row : kChRows) {
      const bool slotted = std::strstr(row.key, "%d") != nullptr;
      for (int k = 0; k < (slotted ? kRegions : 1) && !done; ++k) {
        char key[32];
        if (slotted) std::snprintf(key, sizeof(key), row.key, k + 1);
        else std::snprintf(key, sizeof(key), "%s", row.key);
        if (std::strncmp(p, key, std::strlen(key)) != 0) continue;
        row.set(slotted ? k : 0, events_PrefixValue(p, key));
        done = true;
      }
      if (done) break;
    }
  }
}

// ---- the handlers ---------------------------------------------------------------------
int fail_motion() {
  // Clears only the result and the slot. Code, action and stream stay, so that the following GET
  // can answer 400 with the method and the channel's current state.
  g_lastResult = -1;
  g_lastSlot = -1;
  return -1;
}

bool id_in_stream(const VmdSetting& rec, uint32_t id) {
  for (const VmdRegion& r : rec.region)
    if (r.md_rgn_id == id) return true;
  return false;
}

// Fills rec, the caller's copy, and writes the new region into it only as the last step. The
// request's rectangle is in stream pixels: it is converted to standard coordinates, and the pixel
// rectangle is then derived back from those.
int motion_create(VmdSetting& rec, int stream) {
  VmdRegion& w = g_work;
  // A new region has no stored edges to fall back on, so all four must be sent.
  if (g_coordMask != 15) {
    g_motionCode = -11;
    return -1;
  }
  if (inverted(w)) {
    log_area(w);
    g_motionCode = -1;
    return -1;
  }
  // Defaults for what the request left out: enabled, threshold 10, sensitivity 90, dwell time 5.
  if (w.md_rgn_enable == kEnableNotGiven) w.md_rgn_enable = 1;
  if (w.md_rgn_thre == 0) w.md_rgn_thre = 10;
  if (w.md_rgn_sen == 0) w.md_rgn_sen = 90;
  if (w.md_rgn_time == 0) w.md_rgn_time = 5;
  // The literal name "New" is treated like no name. The first unused number wins: on stream index
  // 2 the first candidate is "VMD S-3 No.1". The loop ends because a record holds a fixed number
  // of regions and so can occupy only that many names.
  if (w.md_rgn_name[0] == '\0' || std::strcmp(w.md_rgn_name, "New") == 0) {
    for (int n = 1;; ++n) {
      char name[100];
      std::snprintf(name, sizeof(name), "VMD S-%d No.%d", stream + 1, n);
      bool taken = false;
      for (const VmdRegion& r : rec.region)
        if (std::strncmp(r.md_rgn_name, name, sizeof(r.md_rgn_name)) == 0) taken = true;
      if (!taken) {
        put_name(w.md_rgn_name, name);
        break;
      }
    }
  }
  int slot = -1;
  for (int k = 0; k < kRegions && slot < 0; ++k)
    if (rec.region[k].md_rgn_id == EVT_ID_FREE) slot = k;
  if (slot < 0) {
    VMD_ERR(" %d Channel(index) Out of VMD Size. Do Nothing!\n", stream);
    g_motionCode = -2;
    return -1;
  }
  // Picks the lowest unused id in the stream's own block of 256, which keeps ids of different
  // streams apart: stream index 2 starts at 512 (0x200). The value marking a free slot is skipped,
  // and an id sent with the request is overwritten.
  for (uint32_t n = 0; n < 256; ++n) {
    const uint32_t id = static_cast<uint32_t>(stream) * 256 + n;
    if (id == EVT_ID_FREE || id_in_stream(rec, id)) continue;
    w.md_rgn_id = static_cast<uint16_t>(id);
    break;
  }
  const int vid = stream_vid(stream, true);
  if (vid == VID_TYPE_UNSUPPORTED) {
    g_motionCode = -2;
    return -1;
  }
  const int type = events_SensorType();
  Module m;
  if (!module_of(type, &m)) {
    VMD_ERR("Unknown sensor type[%d]\n", type);
    g_motionCode = -3;
    return -1;
  }
  // Here word 0 is the resolution type the pixels belong to, not the module's base constant as in
  // to_stream.
  const int32_t in[MG_RECT_WORDS] = {vid, w.md_rgn_left, w.md_rgn_top, w.md_rgn_right, w.md_rgn_bottom};
  int32_t out[MG_RECT_WORDS] = {};
  if (m.standard(out, in) != 0) {
    VMD_ERR("Failed convert video resoultion [%s]\n", m.name);
    g_motionCode = -2;
    return -1;
  }
  set_std(w, out);
  // For these module types the converted rectangle is tested again; for types 1 and 3 the test on
  // the sent pixels is the only one.
  if ((type == 2 || type == 4 || type == 5) && inverted(w)) {
    log_area(w);
    g_motionCode = -1;
    return -1;
  }
  // Must follow set_std, as it reads the standard edges. The stored pixel rectangle is therefore
  // the converted one, which may differ from the sent numbers through rounding.
  if (to_stream(m, vid, w) != 0) {
    VMD_ERR("Failed convert video resoultion [%s]\n", m.name);
    g_motionCode = -2;
    return -1;
  }
  rec.region[slot] = w;
  g_lastSlot = slot;
  return 0;
}

// Finds the region by id, then closes the gap so that the remaining regions keep their order and
// the vacated slot is the last one.
int motion_delete(VmdSetting& rec) {
  const uint32_t id = g_work.md_rgn_id;
  int slot = -1;
  for (int k = 0; k < kRegions && slot < 0; ++k)
    if (rec.region[k].md_rgn_id == id) slot = k;
  if (slot < 0) {
    VMD_ERR("Can't find DEL VMD ID: %d[%X]\n", id, id);
    g_motionCode = -3;
    return -1;
  }
  // Saved before the shift overwrites the slot; both the result word and the reply take the
  // deleted region from g_work.
  g_work = rec.region[slot];
  g_lastSlot = slot;
  RemoveEventMap(id);
  // With four slots and slot 1 deleted, 2 moves to 1 and 3 to 2, and slot 3 is then reset and
  // marked free. The k + 1 bound keeps the copy from reading past the last slot.
  for (int k = slot; k + 1 < kRegions; ++k) rec.region[k] = rec.region[k + 1];
  rec.region[kRegions - 1] = VmdRegion{};
  rec.region[kRegions - 1].md_rgn_id = EVT_ID_FREE;
  return 0;
}

// Looks the region up by id and completes the request from the stored one, so a client may send
// just the fields it changes. g_work becomes the full merged region and replaces the slot in one
// assignment at the end.
int motion_modify(VmdSetting& rec, int stream) {
  VmdRegion& w = g_work;
  int slot = -1;
  for (int k = 0; k < kRegions && slot < 0; ++k)
    if (rec.region[k].md_rgn_id == w.md_rgn_id) slot = k;
  if (slot < 0) {
    VMD_ERR("Can't find UPDATE VMD ID : %d\n", w.md_rgn_id);
    g_motionCode = -5;
    return -1;
  }
  g_lastSlot = slot;
  // A reference into rec, so the slot must not be written until everything has been taken from it.
  const VmdRegion& old = rec.region[slot];
  if (w.md_rgn_name[0] == '\0') std::memcpy(w.md_rgn_name, old.md_rgn_name, sizeof(w.md_rgn_name));
  if (w.md_rgn_time == 0) w.md_rgn_time = old.md_rgn_time;
  if (w.md_rgn_thre == 0) w.md_rgn_thre = old.md_rgn_thre;
  if (w.md_rgn_sen == 0) w.md_rgn_sen = old.md_rgn_sen;
  if (w.md_rgn_enable == kEnableNotGiven) w.md_rgn_enable = old.md_rgn_enable;
  const int type = events_SensorType();
  Module m;
  if (!module_of(type, &m)) {
    // Without a known module the region is stored as given.
    if (!(g_coordMask & 1)) w.md_rgn_left = old.md_rgn_left;
    if (!(g_coordMask & 2)) w.md_rgn_top = old.md_rgn_top;
    if (!(g_coordMask & 4)) w.md_rgn_right = old.md_rgn_right;
    if (!(g_coordMask & 8)) w.md_rgn_bottom = old.md_rgn_bottom;
    rec.region[slot] = w;
    return 0;
  }
  const int vid = stream_vid(stream, true);
  if (vid == VID_TYPE_UNSUPPORTED) {
    g_motionCode = -2;
    return -1;
  }
  // Edges that were not sent go through the conversion as well, but their results are replaced by
  // the stored ones right after.
  const int32_t in[MG_RECT_WORDS] = {vid, w.md_rgn_left, w.md_rgn_top, w.md_rgn_right, w.md_rgn_bottom};
  int32_t out[MG_RECT_WORDS] = {};
  if (m.standard(out, in) != 0) {
    VMD_ERR("Failed convert video resoultion [%s]\n", m.name);
    g_motionCode = -2;
    return -1;
  }
  set_std(w, out);
  // The stored edges are in standard coordinates, so they can only be mixed in after set_std has
  // converted the new ones. With mask 1, left is new and the other three stay as stored.
  if (!(g_coordMask & 1)) w.md_rgn_left = old.md_rgn_left;
  if (!(g_coordMask & 2)) w.md_rgn_top = old.md_rgn_top;
  if (!(g_coordMask & 4)) w.md_rgn_right = old.md_rgn_right;
  if (!(g_coordMask & 8)) w.md_rgn_bottom = old.md_rgn_bottom;
  // Tested after the merge, because a new left edge may lie beyond a stored right edge even though
  // each is valid alone.
  if (inverted(w)) {
    log_area(w);
    g_motionCode = -1;
    return -1;
  }
  if (to_stream(m, vid, w) != 0) {
    VMD_ERR("Failed convert video resoultion [%s]\n", m.name);
    g_motionCode = -2;
    return -1;
  }
  rec.region[slot] = w;
  return 0;
}

}  // namespace

// SetCGIMotion matches these keys as prefixes and ignores the setters' return values; a refusal
// reaches it through g_motionCode.
extern const CgiParamEntry g_motionParams[14] = {
    {"method", setMethod, 0, 0},           {"ch", setCh, 0, 0},
    {"md_rgn_enable", setRgnEnable, 0, 0}, {"md_rgn_name", setRgnName, 0, 0},
    {"md_rgn_type", setRgnType, 0, 0},     {"md_rgn_thre", setRgnThre, 0, 0},
    {"md_rgn_sen", setRgnSen, 0, 0},       {"md_rgn_left", setRgnLeft, 0, 0},
    {"md_rgn_top", setRgnTop, 0, 0},       {"md_rgn_right", setRgnRight, 0, 0},
    {"md_rgn_bottom", setRgnBottom, 0, 0}, {"md_rgn_time", setRgnTime, 0, 0},
    {"md_rgn_rgntype", setRgnRgnType, 0, 0}, {"md_rgn_id", setRgnId, 0, 0},
};

// The channel table as the page table lists it; its walk is walk_channel.
namespace {
// Does nothing: the rows below only name the keys, while the setters that act on them are in
// kChRows. A key added to one table belongs in the other too.
int chTableRow(const char*) { return 0; }
}  // namespace
extern const CgiParamEntry g_motionChParams[14] = {
    {"ch", chTableRow, 0, 0},           {"md_enable", chTableRow, 0, 0},
    {"md_rgn_count", chTableRow, 0, 0}, {"md_rgn%d_id", chTableRow, 0, 0},
    {"md_rgn%d_name", chTableRow, 0, 0}, {"md_rgn%d_type", chTableRow, 0, 0},
    {"md_rgn%d_thre", chTableRow, 0, 0}, {"md_rgn%d_sen", chTableRow, 0, 0},
    {"md_rgn%d_time", chTableRow, 0, 0}, {"md_rgn%d_rgntype", chTableRow, 0, 0},
    {"md_rgn%d_left", chTableRow, 0, 0}, {"md_rgn%d_top", chTableRow, 0, 0},
    {"md_rgn%d_right", chTableRow, 0, 0}, {"md_rgn%d_bottom", chTableRow, 0, 0},
};

// Stream index 2 at exactly 1280x720 takes motion detection away from the streams above index 0:
// their SETs are refused and their replies list no regions. Callers test the stream index
// themselves.
bool motion_Blocked1280x720() {
  const StreamRecord& s3 = g_currset.stream[2];
  return s3.width == 1280 && s3.height == 720;
}

// Recomputes the pixel rectangles from the standard ones, which stay unchanged for used regions.
// It reads the stream's size from g_currset, so a new size must be stored there before the call.
// Returns 1, or -1 for a bad index or unknown module.
int RefreshVmdRegionRects(int stream) {
  if (stream < 0 || stream >= static_cast<int>(GS_VMD_COUNT)) return -1;
  const int type = events_SensorType();
  Module m;
  if (!module_of(type, &m)) {
    VMD_ERR("Unknown sensor type:%d\n", type);
    return -1;
  }
  const int vid = stream_vid(stream, false);
  for (VmdRegion& r : g_currset.vmd[stream].region) {
    // Both rectangles of a free slot are zeroed, so no edges of an earlier region linger there.
    if (r.md_rgn_id == EVT_ID_FREE) {
      r.md_rgn_left = r.md_rgn_top = r.md_rgn_right = r.md_rgn_bottom = 0;
      r.md_rgn_stream_left = r.md_rgn_stream_top = r.md_rgn_stream_right = r.md_rgn_stream_bottom = 0;
      continue;
    }
    to_stream(m, vid, r);  // an unconvertible region keeps its old stream rectangle
  }
  return 1;
}

// Parses all parameters into g_work, checks the channel, then runs one action on a copy of the
// stream's record. Returns the packed result word, or -1 with the reason in g_motionCode for the
// next GET.
int SetCGIMotion(char** params, int) {
  // The page state outlives a request, so what the last one left must be cleared before any setter
  // runs.
  g_coordMask = 0;
  g_motionCode = 0;
  g_selStream = -1;
  g_lastResult = -1;
  g_action = kActionNone;
  g_work = VmdRegion{};
  g_work.md_rgn_enable = kEnableNotGiven;
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_motionParams)
      if (std::strncmp(params[i], row.key, std::strlen(row.key)) == 0) row.setter(events_PrefixValue(params[i], row.key));
  if (g_motionCode < 0) return fail_motion();
  const int stream = g_selStream;
  // Also catches a request without ch, since g_selStream is still -1 then.
  if (stream != 0 && stream != 2 && stream != 3) {
    VMD_ERR("Setting Channel has a problem. (received channel %d)\n", stream);
    g_motionCode = -10;
    return fail_motion();
  }
  if (stream >= 1 && motion_Blocked1280x720()) {
    g_motionCode = -10;
    return fail_motion();
  }
  g_work.md_rgn_type = 1;
  g_work.md_rgn_rgntype = 0;
  // Work on a copy: a refused request leaves the record as it was.
  VmdSetting rec = g_currset.vmd[stream];
  int r;
  switch (g_action) {
    case kActionCreate: r = motion_create(rec, stream); break;
    case kActionDelete: r = motion_delete(rec); break;
    case kActionModify: r = motion_modify(rec, stream); break;
    default:
      VMD_ERR("Unknown VMD Action : %d\n", g_action);
      g_motionCode = -5;
      r = -1;
  }
  if (r < 0) return fail_motion();
  // The only write to the stored record, reached after the action has succeeded.
  g_currset.vmd[stream] = rec;
  // After a delete the slot already holds the next region or is free, so the id comes from g_work.
  // The word is stream | action << 8 | id << 16: creating id 0x201 on stream index 2 gives
  // 0x02010102.
  const uint32_t id = g_action == kActionDelete ? g_work.md_rgn_id : rec.region[g_lastSlot].md_rgn_id;
  g_lastResult = static_cast<uint32_t>(stream) | static_cast<uint32_t>(g_action) << 8 | id << 16;
  g_motionCode = 1;
  g_coordMask = 0;
  return static_cast<int>(g_lastResult);
}

namespace {

// Expands to the two arguments that "%.*s" takes, the length as an int and then the text.
#define TEXT(field) static_cast<int>(gs_text_len(field)), field

// Writes the channel block shared by both kinds of page. with_res is false for Motion, whose reply
// has already given its own res.
void reply_channel(CgiReply* r, int stream, bool with_res) {
  const StreamRecord& s = g_currset.stream[stream];
  const VmdSetting& v = g_currset.vmd[stream];
  if (with_res) cgi_ReplyAdd(r, "res=%d&", g_motionCode < 0 ? 400 : 200);
  cgi_ReplyAdd(r, "ch=%d", stream + 1);
  cgi_ReplyAdd(r, "&ch_enable=%d", static_cast<int>(s.en));
  cgi_ReplyAdd(r, "&img_w=%d&img_h=%d", static_cast<int>(s.width), static_cast<int>(s.height));
  cgi_ReplyAdd(r, "&stream_type=%d", static_cast<int>(g_currset.liveview.stream));
  cgi_ReplyAdd(r, "&rtsp_port=%d", static_cast<int>(g_currset.network.rtsp_port));
  cgi_ReplyAdd(r, "&http_port=%d", static_cast<int>(g_currset.network.http_port));
  cgi_ReplyAdd(r, "&https_port=%d", static_cast<int>(g_currset.network.https_port));
  if (stream >= 1 && motion_Blocked1280x720()) {
    cgi_ReplyAdd(r, "&md_enable=%d&md_rgn_inc_max=0&md_rgn_exc_max=0&md_rgn_count=0", v.md_enable);
    return;
  }
  int used = 0;
  for (const VmdRegion& g : v.region) used += g.md_rgn_id != EVT_ID_FREE;
  cgi_ReplyAdd(r, "&md_enable=%d&md_rgn_inc_max=%d&md_rgn_exc_max=0&md_rgn_count=%d", v.md_enable, kRegions, used);
  // Numbers the used regions without gaps, whatever their slots: with slots 0 and 2 in use the
  // reply has md_rgn1 and md_rgn2, in line with md_rgn_count=2.
  int k = 0;
  for (const VmdRegion& g : v.region) {
    if (g.md_rgn_id == EVT_ID_FREE) continue;
    ++k;
    cgi_ReplyAdd(r, "&md_rgn%d_id=%04X", k, g.md_rgn_id);
    cgi_ReplyAdd(r, "&md_rgn%d_name=%.*s", k, TEXT(g.md_rgn_name));
    cgi_ReplyAdd(r, "&md_rgn%d_type=%d", k, static_cast<int>(g.md_rgn_type));
    cgi_ReplyAdd(r, "&md_rgn%d_thre=%u", k, g.md_rgn_thre);
    cgi_ReplyAdd(r, "&md_rgn%d_sen=%u", k, g.md_rgn_sen);
    cgi_ReplyAdd(r, "&md_rgn%d_time=%u", k, g.md_rgn_time);
    cgi_ReplyAdd(r, "&md_rgn%d_rgntype=%s", k, g.md_rgn_rgntype == 1 ? "grid" : "roi");
    // Clients get the edges in the stream's pixels, the same units they send.
    cgi_ReplyAdd(r, "&md_rgn%d_left=%u", k, g.md_rgn_stream_left);
    cgi_ReplyAdd(r, "&md_rgn%d_top=%u", k, g.md_rgn_stream_top);
    cgi_ReplyAdd(r, "&md_rgn%d_right=%u", k, g.md_rgn_stream_right);
    cgi_ReplyAdd(r, "&md_rgn%d_bottom=%u", k, g.md_rgn_stream_bottom);
  }
}

// A deleted region is reported with an unpadded id and its standard coordinates; a created or
// modified one with a four-digit id and stream pixels.
void reply_region(CgiReply* r, const VmdRegion& g, bool deleted) {
  if (deleted) cgi_ReplyAdd(r, "&md_rgn_id=%X", g.md_rgn_id);
  else cgi_ReplyAdd(r, "&md_rgn_id=%04X", g.md_rgn_id);
  cgi_ReplyAdd(r, "&md_rgn_name=%.*s", TEXT(g.md_rgn_name));
  cgi_ReplyAdd(r, "&md_rgn_type=%d", static_cast<int>(g.md_rgn_type));
  cgi_ReplyAdd(r, "&md_rgn_thre=%d", g.md_rgn_thre);
  cgi_ReplyAdd(r, "&md_rgn_sen=%d", g.md_rgn_sen);
  cgi_ReplyAdd(r, "&md_rgn_time=%d", g.md_rgn_time);
  cgi_ReplyAdd(r, "&md_rgn_rgntype=roi");
  if (deleted) {
    cgi_ReplyAdd(r, "&md_rgn_left=%d&md_rgn_top=%d&md_rgn_right=%d&md_rgn_bottom=%d", g.md_rgn_left, g.md_rgn_top,
                 g.md_rgn_right, g.md_rgn_bottom);
  } else {
    cgi_ReplyAdd(r, "&md_rgn_left=%d&md_rgn_top=%d&md_rgn_right=%d&md_rgn_bottom=%d", g.md_rgn_stream_left,
                 g.md_rgn_stream_top, g.md_rgn_stream_right, g.md_rgn_stream_bottom);
  }
}

// Builds a complete record in g_chWork from the sent slots and the stored ones, and stores it only
// when every slot has passed. Setting a region requires its id: without one the slot is taken over
// as stored.
int set_channel_page(int page_stream, char** params) {
  g_selStream = page_stream;
  g_regionCount = -1;
  g_action = kActionNone;
  g_motionCode = 0;
  g_chWork = VmdSetting{};
  // Marks everything as not sent before the walk, so the merge below can tell missing values from
  // zeros.
  for (int k = 0; k < kRegions; ++k) {
    g_slotMask[k] = 0;
    VmdRegion& w = g_chWork.region[k];
    w.md_rgn_id = EVT_ID_FREE;
    w.md_rgn_enable = kNotGiven16;
    w.md_rgn_left = w.md_rgn_top = w.md_rgn_right = w.md_rgn_bottom = kNotGiven16;
    w.md_rgn_stream_left = w.md_rgn_stream_top = w.md_rgn_stream_right = w.md_rgn_stream_bottom = kNotGiven16;
    w.md_rgn_time = w.md_rgn_thre = w.md_rgn_sen = kNotGiven16;
  }
  g_chWork.md_enable = kEnableNotGiven;
  g_action = kActionModify;
  g_chWork.stream_index = static_cast<uint16_t>(page_stream);
  walk_channel(params);
  auto fail = [] {
    g_lastSlot = -1;
    g_lastResult = -1;
    return -1;
  };
  if (g_motionCode < 0) {
    VMD_ERR("g_ret VALUE: [%d]\n", g_motionCode);
    return fail();
  }
  const int target = g_chWork.stream_index;
  if (target != 0 && target != 2 && target != 3) {
    VMD_ERR("Setting Channel has a problem. (received channel %d)\n", target);
    g_motionCode = -10;
    return fail();
  }
  if (target >= 1 && motion_Blocked1280x720()) {
    g_motionCode = -10;
    return fail();
  }
  const VmdSetting& stored = g_currset.vmd[page_stream];
  const int type = events_SensorType();
  Module m;
  // Only remembered here and tested when a slot carries an id, so a request that changes just
  // md_enable also works with an unknown module.
  const bool known = module_of(type, &m);
  for (int k = 0; k < kRegions; ++k) {
    VmdRegion& w = g_chWork.region[k];
    const VmdRegion& old = stored.region[k];
    // Other fields sent for a slot without an id are dropped here.
    if (w.md_rgn_id == EVT_ID_FREE) {
      w = old;
      continue;
    }
    if (w.md_rgn_name[0] == '\0') std::memcpy(w.md_rgn_name, old.md_rgn_name, sizeof(w.md_rgn_name));
    w.md_rgn_type = 1;
    w.md_rgn_rgntype = 0;
    const int vid = stream_vid(page_stream, true);
    if (vid == VID_TYPE_UNSUPPORTED) {
      g_motionCode = -10;
      return fail();
    }
    const int32_t in[MG_RECT_WORDS] = {vid, w.md_rgn_left, w.md_rgn_top, w.md_rgn_right, w.md_rgn_bottom};
    int32_t out[MG_RECT_WORDS] = {};
    // The order of the test matters: m is not filled in when the module is unknown, so known has
    // to be checked before m.standard is called.
    if (!known || m.standard(out, in) != 0) {
      VMD_ERR("Failed convert video resoultion [VMD]\n");
      g_motionCode = -10;
      return fail();
    }
    set_std(w, out);
    if (!(g_slotMask[k] & 1)) w.md_rgn_left = old.md_rgn_left;
    if (!(g_slotMask[k] & 2)) w.md_rgn_top = old.md_rgn_top;
    if (!(g_slotMask[k] & 4)) w.md_rgn_right = old.md_rgn_right;
    if (!(g_slotMask[k] & 8)) w.md_rgn_bottom = old.md_rgn_bottom;
    if (w.md_rgn_left > w.md_rgn_right || w.md_rgn_top > w.md_rgn_bottom) {
      log_area(w);
      g_motionCode = -10;
      return fail();
    }
    if (w.md_rgn_time == kNotGiven16) w.md_rgn_time = old.md_rgn_time;
    if (w.md_rgn_thre == kNotGiven16) w.md_rgn_thre = old.md_rgn_thre;
    if (w.md_rgn_sen == kNotGiven16) w.md_rgn_sen = old.md_rgn_sen;
    if (w.md_rgn_enable == kNotGiven16) w.md_rgn_enable = old.md_rgn_enable;
    // Equal edges pass the test above and are widened here by 16 standard units: left = right =
    // 100 gives right = 116.
    if (w.md_rgn_right == w.md_rgn_left) w.md_rgn_right = static_cast<uint16_t>(w.md_rgn_left + 16);
    if (w.md_rgn_bottom == w.md_rgn_top) w.md_rgn_bottom = static_cast<uint16_t>(w.md_rgn_top + 16);
  }
  if (g_chWork.md_enable == kEnableNotGiven) g_chWork.md_enable = stored.md_enable;
  // Has to come before the refresh, which works on the stored record and not on g_chWork.
  g_currset.vmd[target] = g_chWork;
  RefreshVmdRegionRects(page_stream);
  g_motionCode = 1;
  for (int& mask : g_slotMask) mask = 0;
  // 0xFF stands in the id position because the whole list was set, not one region. Page stream 0
  // gives 0x00FF0300.
  g_lastResult = static_cast<uint32_t>(page_stream) | 3u << 8 | 0xFFu << 16;
  return static_cast<int>(g_lastResult);
}

int send_channel_page(int page_stream, int fd) {
  g_selStream = page_stream;
  CgiReply r;
  cgi_ReplyInit(&r, "Motion_CH");
  reply_channel(&r, page_stream, true);
  // Reset after the reply has used it, so a refusal is reported by one GET and the next answers
  // 200 again.
  g_motionCode = 0;
  g_selStream = -1;
  return cgi_ReplySend(fd, &r);
}

}  // namespace

// Reports the outcome of the last Motion SET: result and method, the region concerned, then the
// channel block. The state is cleared only after the reply text is complete.
int SendCGIMotion(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "Motion");
  if (g_action == kActionCreate || g_action == kActionModify || g_action == kActionDelete) {
    const bool bad = g_motionCode < 0 || g_lastResult == -1;
    cgi_ReplyAdd(&r, "res=%d", bad ? 400 : 200);
    cgi_ReplyAdd(&r, "&method=%s", g_action == kActionCreate ? "create" : g_action == kActionModify ? "modify" : "delete");
    const int s = g_selStream;
    if (g_lastResult != -1) {
      // The deleted region is no longer in the record, so it comes from g_work; the other actions
      // read back what was actually stored.
      if (g_action == kActionDelete) reply_region(&r, g_work, true);
      else if (s >= 0 && g_lastSlot >= 0 && g_lastSlot < kRegions) reply_region(&r, g_currset.vmd[s].region[g_lastSlot], false);
    }
    if (s == 0 || s == 2 || s == 3) {
      // The channel block begins without a separator when it carries no res of its own.
      cgi_ReplyAdd(&r, "&");
      reply_channel(&r, s, false);
    }
  } else {
    VMD_ERR("Not Support VMD Control Type set. : %d\n", g_action);
  }
  g_lastResult = -1;
  g_motionCode = 0;
  g_selStream = -1;
  g_work = VmdRegion{};
  return cgi_ReplySend(fd, &r);
}

// The page number counts from 1 and the stream index from 0, so each wrapper passes its number
// less one.
int SetCGIMotionCh1(char** params, int) { return set_channel_page(0, params); }
int SetCGIMotionCh2(char** params, int) { return set_channel_page(1, params); }
int SetCGIMotionCh3(char** params, int) { return set_channel_page(2, params); }
int SetCGIMotionCh4(char** params, int) { return set_channel_page(3, params); }
int SendCGIMotionCh1(int fd) { return send_channel_page(0, fd); }
int SendCGIMotionCh2(int fd) { return send_channel_page(1, fd); }
int SendCGIMotionCh3(int fd) { return send_channel_page(2, fd); }
int SendCGIMotionCh4(int fd) { return send_channel_page(3, fd); }
