// The tables of this file are laid out by hand, a row a line.
// clang-format off
// evtmap_save and evtmap_view pages: the event maps that tie an event input
// (a motion region, alarm input 1 or 2, the manual trigger) to its actions,
// one file per input plus the index file. Also what the event pages share:
// the files, the model facts and the setter helpers (events.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "camlog.h"
#include "kandor.h"
#include "kandor_host.h"
#include "pages/events.h"
#include "pages/pages.h"
#include "web.h"

// Keeps one fixed-size record of actions per event input, each in its own file, plus an index file
// naming the inputs in use. SetCGIEvtmapSave fills g_map through the key table, then either just
// prepares a reply or calls save_map or remove_map, which change the files and the matching flags
// in g_currset. SendCGIEvtmapSave reloads the record from its file where there is one, prints it
// and resets the state; g_map, g_mapMethod and g_mapResult carry the request from one to the
// other. The view page keeps no state and builds its list from the index and the files when it
// sends.
#define MAP_ERR(fmt, ...) CAM_ERR("WEB", "webCGImapsave", fmt __VA_OPT__(, ) __VA_ARGS__)

// ---- shared helpers -------------------------------------------------------------------
const char* events_PrefixValue(const char* param, const char* key) {
  // One more than the key's length, to step over the separator, which is not itself checked.
  // "event_id=0500" gives "0500", and a bare "event_id" gives "".
  const size_t skip = std::strlen(key) + 1;
  return std::strlen(param) >= skip ? param + skip : "";
}

bool events_PutText(char* field, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  // Tested before anything is written, so a refused text leaves the field as it was.
  if (n >= size) return false;
  std::memset(field, 0, size);
  std::memcpy(field, text, n);
  return true;
}

void events_CutText(char* field, size_t size, size_t max, const char* text) {
  size_t n = std::strlen(text);
  if (n > max) n = max;
  // A second limit, so that the terminator fits even if max is not below the field's size.
  if (n >= size) n = size - 1;
  // Clearing the whole field leaves no remains of a longer earlier text behind the new one.
  std::memset(field, 0, size);
  std::memcpy(field, text, n);
}

namespace {
bool model(ModelParam* m) { return GetModelParam(m) == 0; }
}  // namespace

bool events_ModelIsAIO() {
  ModelParam m{};
  if (!model(&m)) return false;
  return std::strncmp(m.form_factor, "AIO", sizeof(m.form_factor)) == 0;
}

bool events_DayNightForbidden() {
  ModelParam m{};
  // When the model or its options cannot be read, day/night counts as allowed.
  if (!model(&m)) return false;
  ModelOption o{};
  if (GetModelOption(m.option_block, &o) != 0) return false;
  uint32_t word;
  // The word at byte 84 of the options decides, and any value but 0 forbids. Copying it out avoids
  // a misaligned read.
  std::memcpy(&word, reinterpret_cast<const uint8_t*>(&o) + 84, 4);
  return word != 0;
}

int events_SensorType() {
  ModelParam m{};
  if (!model(&m)) return 0;
  return mdlComm_GetSensorType(&m);
}

std::string evtmap_IndexPath() { return host_path("/mnt/user/conf.d/evt_map_index"); }

std::string evtmap_FilePath(uint32_t id) {
  char fixed[64];
  // Just the low 16 bits go into the name, as four hex digits: id 0x0500 gives evt_map_0500.
  std::snprintf(fixed, sizeof(fixed), "/mnt/user/conf.d/evt_map_%04X", id & 0xFFFFu);
  return host_path(fixed);
}

namespace {

void empty_index(EventMapIndex* index) {
  index->count = 0;
  for (uint32_t& e : index->id) e = EVT_ID_FREE;
}

// Succeeds only when all size bytes were read. The missing flag tells an absent file from other
// failures, and out may be partly filled after one.
bool read_file(const std::string& path, void* out, size_t size, bool* missing) {
  *missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return false;
  }
  size_t got = 0;
  // A single read may deliver less than was asked for, so this goes on until the record is full,
  // the file ends or an error occurs.
  while (got < size) {
    const ssize_t n = read(fd, static_cast<uint8_t*>(out) + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == size;
}

// Replaces the whole file. The old content is gone as soon as the open succeeds, so a failed write
// does not bring it back.
bool write_file(const std::string& path, const void* data, size_t size) {
  host_make_parent_dirs(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure too.
  const bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
  // close stands first so that it runs even after a failed write; its own error also makes the
  // result false.
  return close(fd) == 0 && ok;
}

}  // namespace

bool evtmap_ReadIndex(EventMapIndex* index) {
  // Set up first, so the caller has a usable empty index whatever the read does.
  empty_index(index);
  bool missing = false;
  EventMapIndex f;
  // Reading into f keeps a partial read out of the caller's index. An absent file gives true, a
  // short one false.
  if (!read_file(evtmap_IndexPath(), &f, sizeof(f), &missing)) return missing;
  *index = f;
  return true;
}

int evtmap_UsedEntries(const EventMapIndex& index) {
  // Stopping at the first free entry works because the entries are kept without gaps: save_map
  // takes the first free one and RemoveEventMap closes the hole it makes.
  int n = 0;
  while (n < EVT_INDEX_ENTRIES && index.id[n] != EVT_ID_FREE) ++n;
  return n;
}

// The file must hold a complete record. After false, the contents of map must not be relied on.
bool evtmap_ReadMap(uint32_t id, EventMapRecord* map) {
  bool missing = false;
  return read_file(evtmap_FilePath(id), map, sizeof(*map), &missing);
}

// Tests only that the file is there, not that it can be read or is complete.
bool evtmap_MapExists(uint32_t id) { return access(evtmap_FilePath(id).c_str(), F_OK) == 0; }

// The map file is removed at the end in every case, even when the index is absent, unreadable or
// has no such id.
void RemoveEventMap(uint32_t id) {
  const std::string path = evtmap_IndexPath();
  if (access(path.c_str(), F_OK) == 0) {
    EventMapIndex index;
    bool missing = false;
    if (!read_file(path, &index, sizeof(index), &missing)) {
      MAP_ERR("Failed open map list file[PATH:%s]\n", "/mnt/user/conf.d/evt_map_index");
    } else {
      for (int k = 0; k < EVT_INDEX_ENTRIES; ++k) {
        if (index.id[k] != id) continue;
        // Moves the later entries down one place: 0500, 0700, FE becomes 0700, FE once 0500 is
        // removed. The last place is then freed, as nothing moves into it.
        for (int j = k; j + 1 < EVT_INDEX_ENTRIES; ++j) index.id[j] = index.id[j + 1];
        index.id[EVT_INDEX_ENTRIES - 1] = EVT_ID_FREE;
        // The test keeps a count of 0 from wrapping round to 0xFFFFFFFF.
        if (static_cast<int32_t>(index.count) > 0) --index.count;
        break;
      }
      if (!write_file(path, &index, sizeof(index))) MAP_ERR("Failed open map list file[PATH:%s]\n", "/mnt/user/conf.d/evt_map_index");
    }
  }
  unlink(evtmap_FilePath(id).c_str());
}

// ---- evtmap_save -----------------------------------------------------------------------
namespace {

// The first five values are the indexes into kMethods, so both lists must keep the same order.
constexpr int kAdd = 0, kAddSave = 1, kModify = 2, kModifySave = 3, kRemove = 4, kNone = 5;
constexpr const char* kMethods[] = {"add", "add_save", "modify", "modify_save", "remove"};
// Marks a field that the request did not carry, so that save_map can tell it from a given 0.
constexpr uint32_t kNotGiven = 0xFFFFFFFFu;
constexpr uint16_t kNotGiven16 = 0xFFFF;

int g_mapMethod = kNone;
int g_mapResult = 0;
EventMapRecord g_map;

// Prepares g_map for a new request. The preset fields get real values, not the marker, so a save
// that leaves them out stores 0, 1 and 0 rather than the values already in the file.
void reset_work() {
  std::memset(&g_map, 0, sizeof(g_map));
  g_map.event_id = EVT_ID_FREE;
  g_map.event_in_id = EVT_ID_FREE;
  g_map.reserved_112 = 0xFFFFFFFFu;
  g_map.event_out_alarm = g_map.event_out_smtp = g_map.event_out_ftp = g_map.event_out_audio = kNotGiven;
  for (uint32_t& e : g_map.event_out_smtp_en) e = kNotGiven;
  g_map.event_out_record = g_map.event_out_day_night = kNotGiven;
  g_map.event_out_audio_file = kNotGiven;
  g_map.event_out_http = kNotGiven16;
  g_map.event_out_preset_num = 1;
  g_map.event_out_preset = g_map.event_out_preset_home = 0;
}

// Any number but 0 becomes 1; text without a leading number counts as 0.
uint32_t flag(const char* v) { return std::atoi(v) != 0 ? 1u : 0u; }

int set_id(uint32_t* field, const char* v, bool input) {
  // Ids are read as hex, so "0500" is 0x0500. Text with no hex digits gives 0, which is accepted
  // here.
  const long id = std::strtol(v, nullptr, 16);
  // 0xFE is refused because it marks a free entry in the index and an unused region.
  if (id < 0 || id == static_cast<long>(EVT_ID_FREE) || id > 0xFFFF) {
    if (input) MAP_ERR("Invalid Event in ID[%04X]\n", static_cast<unsigned>(id));
    else MAP_ERR("Invalid Event ID[%04X]\n", static_cast<unsigned>(id));
    g_mapResult = -1;
    return -1;
  }
  *field = static_cast<uint32_t>(id);
  return 0;
}
int setEventId(const char* v) { return set_id(&g_map.event_id, v, false); }
int setEventInId(const char* v) { return set_id(&g_map.event_in_id, v, true); }
int setEventName(const char* v) {
  // evtmap_view joins its fields with "|" and has no escape.
  if (std::strchr(v, '|')) {
    g_mapResult = -1;
    return -1;
  }
  // A name that is too long is cut to 96 characters, not refused.
  events_CutText(g_map.event_name, sizeof(g_map.event_name), 96, v);
  return 0;
}
// Upper and lower case are treated alike. The position of the name becomes the method number.
int setMapMethod(const char* v) {
  for (int m = 0; m < 5; ++m)
    if (strcasecmp(v, kMethods[m]) == 0) {
      g_mapMethod = m;
      return 0;
    }
  MAP_ERR("Invalid Event Method[%d]\n", kNone);
  g_mapResult = -1;
  return -1;
}
// The value is only checked, with exact case, and is not kept.
int setApp(const char* v) {
  if (std::strcmp(v, "get") == 0 || std::strcmp(v, "set") == 0 || std::strcmp(v, "put") == 0) return 0;
  MAP_ERR("Unknown Request Type : %s\n", v);
  g_mapResult = -1;
  return -1;
}
int setSmtpTitle(const char* v) { events_CutText(g_map.event_out_smtp_title, sizeof(g_map.event_out_smtp_title), 384, v); return 0; }
int setSmtpMsg(const char* v) { events_CutText(g_map.event_out_smtp_msg, sizeof(g_map.event_out_smtp_msg), 765, v); return 0; }
// One setter per receiver, counted from 0: setSmtpEn<0> serves event_out_smtp_en1.
template <int K>
int setSmtpEn(const char* v) { g_map.event_out_smtp_en[K] = flag(v); return 0; }
int setOutAlarm(const char* v) { g_map.event_out_alarm = flag(v); return 0; }
int setOutSmtp(const char* v) { g_map.event_out_smtp = flag(v); return 0; }
int setHttpMsg(const char* v) { events_CutText(g_map.event_out_http_msg, sizeof(g_map.event_out_http_msg), 121, v); return 0; }
int setOutHttp(const char* v) { g_map.event_out_http = static_cast<uint16_t>(flag(v)); return 0; }
int setAudioFile(const char* v) { g_map.event_out_audio_file = static_cast<uint32_t>(std::atoi(v)); return 0; }
int setOutAudio(const char* v) { g_map.event_out_audio = flag(v); return 0; }
int setPresetHome(const char* v) { g_map.event_out_preset_home = events_ModelIsAIO() ? 0 : flag(v); return 0; }
int setPresetNum(const char* v) {
  const int n = std::atoi(v);
  // The range is checked before the model is asked, so a bad number is refused on AIO models as
  // well.
  if (n < 1 || n > 255) {
    g_mapResult = -1;
    return -1;
  }
  // AIO models are held at preset number 1, with the other two preset fields at 0, the same values
  // reset_work sets.
  g_map.event_out_preset_num = events_ModelIsAIO() ? 1u : static_cast<uint32_t>(n);
  return 0;
}
int setOutPreset(const char* v) { g_map.event_out_preset = events_ModelIsAIO() ? 0 : flag(v); return 0; }
int setOutFtp(const char* v) { g_map.event_out_ftp = flag(v); return 0; }
int setOutRecord(const char* v) { g_map.event_out_record = flag(v); return 0; }
// Where the model forbids day/night switching, the request is accepted but stored as off.
int setOutDayNight(const char* v) { g_map.event_out_day_night = events_DayNightForbidden() ? 0 : flag(v); return 0; }

}  // namespace

// Longer keys stand before the keys that are their prefixes.
extern const CgiParamEntry g_evtmapSaveParams[27] = {
    {"event_id", setEventId, 0, 0},
    {"event_name", setEventName, 0, 0},
    {"event_in_id", setEventInId, 0, 0},
    {"method", setMapMethod, 0, 0},
    {"app", setApp, 0, 0},
    {"event_out_smtp_title", setSmtpTitle, 0, 0},
    {"event_out_smtp_msg", setSmtpMsg, 0, 0},
    {"event_out_smtp_en1", setSmtpEn<0>, 0, 0},
    {"event_out_smtp_en2", setSmtpEn<1>, 0, 0},
    {"event_out_smtp_en3", setSmtpEn<2>, 0, 0},
    {"event_out_smtp_en4", setSmtpEn<3>, 0, 0},
    {"event_out_smtp_en5", setSmtpEn<4>, 0, 0},
    {"event_out_smtp_en6", setSmtpEn<5>, 0, 0},
    {"event_out_smtp_en7", setSmtpEn<6>, 0, 0},
    {"event_out_smtp_en8", setSmtpEn<7>, 0, 0},
    {"event_out_alarm", setOutAlarm, 0, 0},
    {"event_out_smtp", setOutSmtp, 0, 0},
    {"event_out_http_msg", setHttpMsg, 0, 0},
    {"event_out_http", setOutHttp, 0, 0},
    {"event_out_audio_file", setAudioFile, 0, 0},
    {"event_out_audio", setOutAudio, 0, 0},
    {"event_out_preset_home", setPresetHome, 0, 0},
    {"event_out_preset_num", setPresetNum, 0, 0},
    {"event_out_preset", setOutPreset, 0, 0},
    {"event_out_ftp", setOutFtp, 0, 0},
    {"event_out_record", setOutRecord, 0, 0},
    {"event_out_day_night", setOutDayNight, 0, 0},
};

namespace {

// The second byte of an id is its kind: 0x0501 gives 5. Kinds 0 to 3 are motion regions and also
// number the stream.
uint32_t kind_of(uint32_t id) { return (id >> 8) & 0xFF; }
bool is_motion_kind(uint32_t k) { return k <= 3; }
// Stream 0, which is kind 0, is not affected by this limit.
bool blocked(uint32_t id) { return kind_of(id) >= 1 && kind_of(id) <= 3 && motion_Blocked1280x720(); }

// Returns a pointer into the current settings, so a change made through it takes effect there
// directly.
VmdRegion* region_of(uint32_t id) {
  const uint32_t s = kind_of(id);
  // The kind is used as an array index below, so it must be bounded first.
  if (s >= GS_VMD_COUNT) return nullptr;
  // Unused regions carry 0xFE and are skipped; without that test a search for 0xFE, whose kind is
  // 0, would find one.
  for (VmdRegion& r : g_currset.vmd[s].region)
    if (r.md_rgn_id != EVT_ID_FREE && r.md_rgn_id == id) return &r;
  return nullptr;
}

// The input's name as the replies print it; null when there is none.
const char* input_name(uint32_t id, int* length) {
  *length = -1;
  // These names leave the length at -1, which tells the caller to print them as ordinary
  // terminated text.
  if (id == EVT_ID_ALARM_IN_1) return "Alarm Input 1";
  if (id == EVT_ID_ALARM_IN_2) return "Alarm Input 2";
  if (id == EVT_ID_TRIGGER) return "Manual Trigger";
  if (is_motion_kind(kind_of(id)))
    if (const VmdRegion* r = region_of(id)) {
      *length = static_cast<int>(gs_text_len(r->md_rgn_name));
      return r->md_rgn_name;
    }
  return nullptr;
}

int type_code(uint32_t id) {
  const uint32_t k = kind_of(id);
  // The replies use 1 for alarm inputs, 3 for the manual trigger and 2 for everything else.
  return k == 5 ? 1 : k == 7 ? 3 : 2;
}

// Bit 0 belongs to alarm input 1 and bit 1 to alarm input 2. Only the named bit changes: clearing
// bit 0 of 3 leaves 2.
void set_daynight_bit(int bit, bool on) {
  uint32_t w = static_cast<uint32_t>(g_currset.daynight.forced_flag);
  w = on ? (w | (1u << bit)) : (w & ~(1u << bit));
  g_currset.daynight.forced_flag = static_cast<int32_t>(w);
}

// Stores g_map as the map of its input and marks the input as mapped in the settings. Returns the
// id, the operation and the kind packed in one number, or a negative value on failure.
int save_map(bool add) {
  const uint32_t id = g_map.event_id;
  const uint32_t kind = kind_of(id);
  if (kind == 1) {
    MAP_ERR("Not support channel's VMD requested.\n");
    return -1;
  }
  if (kind != 0 && kind != 2 && kind != 3 && kind != 5 && kind != 7) {
    MAP_ERR("Not support event input type. [%02d]\n", kind);
    return -1;
  }
  if (is_motion_kind(kind)) {
    // A motion id must belong to a configured region, and saving its map switches that region on.
    VmdRegion* r = region_of(id);
    if (!r) {
      MAP_ERR("Failed find to VMD. ID[%04X]\n", id);
      return -1;
    }
    r->md_rgn_enable = 1;
  } else if (kind == 5) {
    if (id == EVT_ID_ALARM_IN_1) g_currset.alarm.alarm_in_1_evtmap = 1;
    else if (id == EVT_ID_ALARM_IN_2) g_currset.alarm.alarm_in_2_evtmap = 1;
    else {
      MAP_ERR("Failed find to Alarm Input. ID[%04X]\n", id);
      return -1;
    }
  } else {
    if (id != EVT_ID_TRIGGER) {
      MAP_ERR("Failed find to Manual Trigger. ID[%04X]\n", id);
      return -1;
    }
    g_currset.alarm.trigger1_evtmap = 1;
  }
  EventMapRecord stored;
  const bool exists = evtmap_ReadMap(id, &stored);
  // A value from the request wins, then the one already stored, then the default. If event_out_ftp
  // is not sent, a stored 1 stays 1, and a new map gets 0.
  auto keep = [&](uint32_t* field, uint32_t old, uint32_t fresh) {
    if (*field == kNotGiven) *field = exists ? old : fresh;
  };
  keep(&g_map.event_out_alarm, stored.event_out_alarm, 0);
  keep(&g_map.event_out_smtp, stored.event_out_smtp, 0);
  for (int k = 0; k < 8; ++k) keep(&g_map.event_out_smtp_en[k], stored.event_out_smtp_en[k], 0);
  keep(&g_map.event_out_ftp, stored.event_out_ftp, 0);
  keep(&g_map.event_out_audio, stored.event_out_audio, 0);
  // The only default here that is not 0: clip 1.
  keep(&g_map.event_out_audio_file, stored.event_out_audio_file, 1);
  keep(&g_map.event_out_day_night, stored.event_out_day_night, 0);
  keep(&g_map.event_out_record, stored.event_out_record, 0);
  if (g_map.event_out_http == kNotGiven16) g_map.event_out_http = exists ? stored.event_out_http : 0;
  // An empty message counts as not sent, so an existing one is kept.
  if (exists && g_map.event_out_http_msg[0] == '\0')
    std::memcpy(g_map.event_out_http_msg, stored.event_out_http_msg, sizeof(g_map.event_out_http_msg));
  // The message may have come from the file, so its end is secured before the record is written.
  g_map.event_out_http_msg[sizeof(g_map.event_out_http_msg) - 1] = '\0';
  // Day/night belongs to the alarm inputs alone. Their choice is also copied into the forced flag,
  // while other inputs are stored with it off.
  if (id == EVT_ID_ALARM_IN_1) set_daynight_bit(0, g_map.event_out_day_night != 0);
  else if (id == EVT_ID_ALARM_IN_2) set_daynight_bit(1, g_map.event_out_day_night != 0);
  else g_map.event_out_day_night = 0;
  g_map.reserved_112 = 0xFFFFFFFFu;

  const std::string file = evtmap_FilePath(id);
  // The record goes out before the index, so no index entry is made for a record that could not be
  // written.
  if (!write_file(file, &g_map, sizeof(g_map))) {
    MAP_ERR("Write file failed. file name : %s\n", file.c_str());
    unlink(file.c_str());
    return -1;
  }
  EventMapIndex index;
  if (!evtmap_ReadIndex(&index)) empty_index(&index);
  int at = -1;
  // An input that is already listed keeps its place; only a new one looks for a free entry.
  for (int k = 0; k < EVT_INDEX_ENTRIES && at < 0; ++k)
    if (index.id[k] == id) at = k;
  bool fresh = false;
  if (at < 0) {
    for (int k = 0; k < EVT_INDEX_ENTRIES && at < 0; ++k)
      if (index.id[k] == EVT_ID_FREE) at = k;
    fresh = at >= 0;
  }
  // All 25 places belong to other inputs. The new file is taken away again so that no map stays
  // outside the index.
  if (at < 0) {
    MAP_ERR("Out of bound. You should re-size map buffer(current: %d)\n", EVT_INDEX_ENTRIES + 1);
    unlink(file.c_str());
    return -1;
  }
  index.id[at] = id;
  // The count follows the entries: a second save of one input adds nothing.
  if (fresh) ++index.count;
  if (!write_file(evtmap_IndexPath(), &index, sizeof(index))) {
    unlink(file.c_str());
    return -2;
  }
  // Alarm input 1 added gives 0x05000105: id 0500, operation 1, kind 5. A modify has operation 3.
  return static_cast<int>(id << 16 | (add ? 1u : 3u) << 8 | kind);
}

int remove_map() {
  const uint32_t id = g_map.event_id;
  EventMapRecord stored;
  // Loaded before the file goes, because the reply still prints the name and SendCGIEvtmapSave
  // will find no file to read.
  if (evtmap_ReadMap(id, &stored)) g_map = stored;
  RemoveEventMap(id);
  // Clearing the flag makes the input appear again among the free ones that reply_add offers.
  if (id == EVT_ID_ALARM_IN_1) {
    g_currset.alarm.alarm_in_1_evtmap = 0;
    set_daynight_bit(0, false);
  } else if (id == EVT_ID_ALARM_IN_2) {
    g_currset.alarm.alarm_in_2_evtmap = 0;
    set_daynight_bit(1, false);
  } else if (id == EVT_ID_TRIGGER) {
    g_currset.alarm.trigger1_evtmap = 0;
  } else if (kind_of(id) == 0 || kind_of(id) == 2 || kind_of(id) == 3) {
    if (VmdRegion* r = region_of(id)) r->md_rgn_enable = 0;
  }
  // Operation 2 stands for a removal: the manual trigger gives 0x07000207.
  return static_cast<int>(id << 16 | 2u << 8 | kind_of(id));
}

}  // namespace

// Returns -1 for a refused request, 0xFFFF when there is nothing to save, and otherwise the packed
// number from save_map or remove_map.
int SetCGIEvtmapSave(char** params, int) {
  g_mapMethod = kNone;
  g_mapResult = 0;
  reset_work();
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_evtmapSaveParams)
      if (std::strncmp(params[i], row.key, std::strlen(row.key)) == 0) {
        // Setter return values are not used here. A failure shows in g_mapResult, and the
        // remaining parameters are still read.
        row.setter(events_PrefixValue(params[i], row.key));
        break;
      }
  // A map is filed under its input, so a sent event_id is checked but then replaced by
  // event_in_id.
  g_map.event_id = g_map.event_in_id;
  if (g_mapResult >= 0) {
    switch (g_mapMethod) {
      case kAdd: g_mapResult = 0; break;
      // No id check is needed here: without one the id stays 0xFE, which is kind 0 with no region,
      // and save_map refuses it.
      case kAddSave: g_mapResult = 1; break;
      case kModify:
        // The id is tested before the file is touched. The stored record replaces everything the
        // request put into g_map.
        if (g_map.event_in_id != EVT_ID_FREE && !blocked(g_map.event_in_id) && evtmap_ReadMap(g_map.event_in_id, &g_map))
          g_mapResult = 0;
        else
          g_mapResult = -1;
        // Returned on failure as well; the error stays in g_mapResult, and reply_modify turns it
        // into 400.
        return 0xFFFF;
      case kModifySave:
        // Changing a map needs both a name and an input.
        if (g_map.event_name[0] == '\0' || g_map.event_in_id == EVT_ID_FREE) {
          MAP_ERR("Modify save action: Not setted event in id[%04X]\n", g_map.event_in_id);
          g_mapResult = -1;
        } else {
          g_mapResult = 1;
        }
        break;
      case kRemove:
        if (g_map.event_in_id == EVT_ID_FREE) {
          MAP_ERR("Delete action: Not setted event in id[%04X]\n", g_map.event_in_id);
          g_mapResult = -1;
        } else {
          g_mapResult = 1;
        }
        break;
      default:
        MAP_ERR("Unknown Action Type[%d]\n", g_mapMethod);
        g_mapResult = -1;
    }
    // Removal is left out, so the map of a blocked stream can still be deleted.
    if ((g_mapMethod == kAddSave || g_mapMethod == kModifySave) && blocked(g_map.event_in_id)) g_mapResult = -1;
  }
  if (g_mapResult < 0) {
    MAP_ERR("Something parameter has problem. ret(%d)\n", g_mapResult);
    return -1;
  }
  // Reached with 0 only by "add", which just asks for the lists.
  if (g_mapResult == 0) return 0xFFFF;
  int r;
  if (g_mapMethod == kRemove) r = remove_map();
  else r = save_map(g_mapMethod == kAddSave);
  // Keeps the failure for the reply, where any negative value becomes 400.
  if (r < 0) g_mapResult = r;
  return r;
}

namespace {

// Expands to two arguments, a length and the text, and so belongs to a "%.*s" in the format.
#define TEXT(field) static_cast<int>(gs_text_len(field)), field

void add_input_name(CgiReply* r, uint32_t id) {
  int n;
  const char* name = input_name(id, &n);
  if (!name) {
    MAP_ERR("Failed to find event in name\n");
    return;
  }
  // A negative length marks one of the fixed names; region names are printed with their own
  // length.
  if (n < 0) cgi_ReplyAdd(r, "%s", name);
  else cgi_ReplyAdd(r, "%.*s", n, name);
}

void add_receivers(CgiReply* r, bool with_flags) {
  for (int k = 0; k < 8; ++k) {
    if (with_flags) cgi_ReplyAdd(r, "&event_out_smtp_en%d=%d", k + 1, static_cast<int>(g_map.event_out_smtp_en[k]));
    // Addresses come from the mail settings and not from the map, which holds just a flag for each
    // of the eight.
    cgi_ReplyAdd(r, "&event_out_smtp_list%d=%.*s", k + 1, TEXT(g_currset.smtp.smtp_receiver_list[k]));
  }
}

// Offers the inputs that have no map yet. Alarm inputs are judged by their flag in the settings,
// the trigger and the regions by whether a map file exists.
void reply_add(CgiReply* r) {
  struct Free {
    int type;
    uint32_t id;
    std::string name;
  };
  std::vector<Free> list;
  if (g_currset.alarm.alarm_in_1_evtmap == 0) list.push_back({1, EVT_ID_ALARM_IN_1, "Alarm Input 1"});
  if (g_currset.alarm.alarm_in_2_evtmap == 0) list.push_back({1, EVT_ID_ALARM_IN_2, "Alarm Input 2"});
  if (!evtmap_MapExists(EVT_ID_TRIGGER)) list.push_back({3, EVT_ID_TRIGGER, "Manual Trigger"});
  for (uint32_t s = 0; s < GS_VMD_COUNT; ++s) {
    // Stream 0 is offered even while the other streams are blocked.
    if (s >= 1 && motion_Blocked1280x720()) continue;
    for (const VmdRegion& g : g_currset.vmd[s].region)
      if (g.md_rgn_id != EVT_ID_FREE && !evtmap_MapExists(g.md_rgn_id))
        list.push_back({2, g.md_rgn_id, std::string(g.md_rgn_name, gs_text_len(g.md_rgn_name))});
  }
  cgi_ReplyAdd(r, "res=%d", g_mapResult < 0 ? 400 : 200);
  cgi_ReplyAdd(r, "&event_in_id=");
  cgi_ReplyAdd(r, "&event_in_cnt=%d", static_cast<int>(list.size()));
  int k = 0;
  for (const Free& f : list) {
    // Entries are numbered from 1 through the whole list, whatever their type.
    ++k;
    cgi_ReplyAdd(r, "&event_in_type_list%d=%d&event_in_id_list%d=%04X&event_in_name_list%d=%s", k, f.type, k, f.id, k,
                 f.name.c_str());
  }
  for (int j = 0; j < 8; ++j)
    cgi_ReplyAdd(r, "&event_out_smtp_list%d=%.*s", j + 1, TEXT(g_currset.smtp.smtp_receiver_list[j]));
}

void reply_modify(CgiReply* r) {
  const EventMapRecord& m = g_map;
  cgi_ReplyAdd(r, "res=%d", g_mapResult < 0 ? 400 : 200);
  // A failed request gets only the ids and the name, with a count of 0 and no action keys.
  if (g_mapResult < 0) {
    cgi_ReplyAdd(r, "&event_id=%04X&event_name=%.*s&event_in_id=%04X&event_in_cnt=0", m.event_id, TEXT(m.event_name),
                 m.event_in_id);
    return;
  }
  if (evtmap_MapExists(m.event_id)) {
    cgi_ReplyAdd(r, "&event_id=%04X&event_name=%.*s&event_in_id=%04X&event_in_cnt=1", m.event_id, TEXT(m.event_name),
                 m.event_in_id);
    cgi_ReplyAdd(r, "&event_in_type=%d&event_in_name=", type_code(m.event_in_id));
    add_input_name(r, m.event_in_id);
  } else {
    cgi_ReplyAdd(r, "&event_in_cnt=0");
  }
  add_receivers(r, true);
  cgi_ReplyAdd(r, "&event_out_smtp=%d", static_cast<int>(m.event_out_smtp));
  cgi_ReplyAdd(r, "&event_out_smtp_title=%.*s", TEXT(m.event_out_smtp_title));
  cgi_ReplyAdd(r, "&event_out_smtp_msg=%.*s", TEXT(m.event_out_smtp_msg));
  cgi_ReplyAdd(r, "&event_out_alarm=%d", static_cast<int>(m.event_out_alarm));
  cgi_ReplyAdd(r, "&event_out_ftp=%d", static_cast<int>(m.event_out_ftp));
  cgi_ReplyAdd(r, "&event_out_http=%d", static_cast<int>(m.event_out_http));
  cgi_ReplyAdd(r, "&event_out_http_msg=%.*s", TEXT(m.event_out_http_msg));
  cgi_ReplyAdd(r, "&event_out_audio=%d", static_cast<int>(m.event_out_audio));
  cgi_ReplyAdd(r, "&event_out_audio_file=%d", static_cast<int>(m.event_out_audio_file));
  // AIO models have their preset values fixed by the setters, so this reply leaves them out.
  if (!events_ModelIsAIO()) {
    cgi_ReplyAdd(r, "&event_out_preset=%d", static_cast<int>(m.event_out_preset));
    cgi_ReplyAdd(r, "&event_out_preset_num=%d", static_cast<int>(m.event_out_preset_num));
    cgi_ReplyAdd(r, "&event_out_preset_home=%d", static_cast<int>(m.event_out_preset_home));
  }
  cgi_ReplyAdd(r, "&event_out_record=%d", static_cast<int>(m.event_out_record));
  cgi_ReplyAdd(r, "&event_out_day_night=%d", static_cast<int>(m.event_out_day_night));
}

void reply_saved(CgiReply* r) {
  const EventMapRecord& m = g_map;
  cgi_ReplyAdd(r, "res=%d", g_mapResult < 0 ? 400 : 200);
  cgi_ReplyAdd(r, "&event_id=%04X", m.event_id);
  cgi_ReplyAdd(r, "&event_name=%.*s", TEXT(m.event_name));
  cgi_ReplyAdd(r, "&event_in_id=%04X", m.event_in_id);
  cgi_ReplyAdd(r, "&event_in_type=%d&event_in_name=", type_code(m.event_in_id));
  add_input_name(r, m.event_in_id);
  cgi_ReplyAdd(r, "&event_out_alarm=%d", static_cast<int>(m.event_out_alarm));
  cgi_ReplyAdd(r, "&event_out_smtp=%d", static_cast<int>(m.event_out_smtp));
  for (int k = 0; k < 8; ++k)
    cgi_ReplyAdd(r, "&event_out_smtp_en%d=%d&event_out_smtp_list%d=%.*s", k + 1,
                 static_cast<int>(m.event_out_smtp_en[k]), k + 1, TEXT(g_currset.smtp.smtp_receiver_list[k]));
  cgi_ReplyAdd(r, "&event_out_smtp_title=%.*s", TEXT(m.event_out_smtp_title));
  cgi_ReplyAdd(r, "&event_out_smtp_msg=%.*s", TEXT(m.event_out_smtp_msg));
  cgi_ReplyAdd(r, "&event_out_ftp=%d", static_cast<int>(m.event_out_ftp));
  cgi_ReplyAdd(r, "&event_out_http=%d", static_cast<int>(m.event_out_http));
  cgi_ReplyAdd(r, "&event_out_http_msg=%.*s", TEXT(m.event_out_http_msg));
  cgi_ReplyAdd(r, "&event_out_audio=%d", static_cast<int>(m.event_out_audio));
  cgi_ReplyAdd(r, "&event_out_audio_file=%d", static_cast<int>(m.event_out_audio_file));
  // Shown as 0 or 1 whatever number the file holds.
  cgi_ReplyAdd(r, "&event_out_preset=%d", m.event_out_preset != 0);
  cgi_ReplyAdd(r, "&event_out_preset_num=%d", static_cast<int>(m.event_out_preset_num));
  cgi_ReplyAdd(r, "&event_out_preset_home=%d", m.event_out_preset_home != 0);
  cgi_ReplyAdd(r, "&event_out_record=%d", static_cast<int>(m.event_out_record));
  cgi_ReplyAdd(r, "&event_out_day_night=%d", static_cast<int>(m.event_out_day_night));
}

}  // namespace

int SendCGIEvtmapSave(int fd) {
  // Reading the file again makes the reply show what was really stored, including values kept from
  // an earlier map. After a removal there is no file, and the copy taken by remove_map is used.
  if (g_map.event_id != EVT_ID_FREE) {
    EventMapRecord stored;
    if (evtmap_ReadMap(g_map.event_id, &stored)) g_map = stored;
  }
  CgiReply r;
  cgi_ReplyInit(&r, "evtmap_save");
  switch (g_mapMethod) {
    case kAdd: reply_add(&r); break;
    case kModify: reply_modify(&r); break;
    case kAddSave:
    case kModifySave: reply_saved(&r); break;
    case kRemove:
      // Success is a positive result here, so 0 is answered with 400 too.
      cgi_ReplyAdd(&r, "res=%d&event_id=%04X&event_in_id=%04X&event_name=%.*s", g_mapResult > 0 ? 200 : 400,
                   g_map.event_id, g_map.event_in_id, TEXT(g_map.event_name));
      break;
    default: cgi_ReplyAdd(&r, "res=%d", 400); break;
  }
  // A plain clearing is enough, because SetCGIEvtmapSave calls reset_work before g_map is filled
  // again.
  std::memset(&g_map, 0, sizeof(g_map));
  g_map.event_id = EVT_ID_FREE;
  g_mapMethod = kNone;
  g_mapResult = 0;
  return cgi_ReplySend(fd, &r);
}

// ---- evtmap_view --------------------------------------------------------------------
int SetCGIEvtmapView(char**, int) { return 0; }

int SendCGIEvtmapView(int fd) {
  EventMapIndex index;
  if (!evtmap_ReadIndex(&index)) empty_index(&index);
  const bool aio = events_ModelIsAIO();
  std::vector<std::string> entries;
  // Walks the used entries in index order; those skipped below are not counted in the reply
  // either.
  for (int k = 0; k < evtmap_UsedEntries(index); ++k) {
    const uint32_t id = index.id[k];
    const uint32_t kind = kind_of(id);
    if (!(kind <= 3 || kind == 5 || kind == 7) || blocked(id)) continue;
    EventMapRecord m;
    // An index entry whose record is absent or incomplete is passed over.
    if (!evtmap_ReadMap(id, &m)) continue;
    char head[160];
    std::snprintf(head, sizeof(head), "&arr_event_list[]=%04X|%.*s|", id, TEXT(m.event_name));
    std::string e = head;
    int n;
    // Without a name the field stays empty, but its "|" is still written, so the number of fields
    // does not change.
    if (const char* name = input_name(id, &n)) e.append(name, n < 0 ? std::strlen(name) : static_cast<size_t>(n));
    e += "|";
    std::vector<std::string> acts;
    if (m.event_out_alarm) acts.push_back("Alarm Out");
    // Receivers 1 and 3 give "SMTP(1, 3)"; with none chosen it is plain "SMTP".
    if (m.event_out_smtp) {
      std::string who;
      for (int j = 0; j < 8; ++j)
        if (m.event_out_smtp_en[j]) who += (who.empty() ? "" : ", ") + std::to_string(j + 1);
      acts.push_back(who.empty() ? "SMTP" : "SMTP(" + who + ")");
    }
    if (m.event_out_ftp) acts.push_back("FTP");
    if (m.event_out_http) acts.push_back("HTTP");
    if (m.event_out_audio) acts.push_back("Audio Alert(" + std::to_string(m.event_out_audio_file) + ")");
    if (m.event_out_preset && !aio) acts.push_back("PTZPreset(" + std::to_string(m.event_out_preset_num) + ")");
    if (m.event_out_record) acts.push_back("RECORD");
    if (m.event_out_day_night) acts.push_back("Day Night");
    // Actions are joined with a comma and a space, none before the first. An entry might read
    // "0500|Door|Alarm Input 1|Alarm Out, FTP".
    for (size_t j = 0; j < acts.size(); ++j) e += (j ? ", " : "") + acts[j];
    entries.push_back(e);
  }
  // Only whole entries that fit in the reply are listed and counted.
  size_t room = CGI_REPLY_MAX - std::strlen("res=200&event_list_cnt=25");
  int count = 0;
  for (const std::string& e : entries) {
    // Ends at the first entry that does not fit, without trying shorter ones after it. The count
    // has to be known here because it is printed ahead of the entries.
    if (e.size() > room) break;
    room -= e.size();
    ++count;
  }
  CgiReply r;
  cgi_ReplyInit(&r, "evtmap_view");
  cgi_ReplyAdd(&r, "res=%d&event_list_cnt=%d", 200, count);
  // Passed through "%s" so that a percent sign in a name is not taken as a format.
  for (int k = 0; k < count; ++k) cgi_ReplyAdd(&r, "%s", entries[static_cast<size_t>(k)].c_str());
  return cgi_ReplySend(fd, &r);
}
