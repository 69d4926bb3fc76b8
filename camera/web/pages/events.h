// What the motion, event-map and event-action pages share: the event-map
// files, the motion-region rectangle refresh, the model facts the pages ask
// about and the small value helpers of their setters.
//
// Event-map files (under the camera root):
//   "/mnt/user/conf.d/evt_map_index"  EventMapIndex: 26 little-endian u32, word 0
//                                     the count, words 1..25 event ids (used
//                                     entries first, 0xFE in free ones)
//   "/mnt/user/conf.d/evt_map_%04X"   one EventMapRecord per event input
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "global_setting.h"

// ---- event maps ----------------------------------------------------------------
inline constexpr uint32_t EVT_ID_FREE = 0xFE;
inline constexpr int EVT_INDEX_ENTRIES = 25;
inline constexpr uint32_t EVT_ID_ALARM_IN_1 = 0x0500;
inline constexpr uint32_t EVT_ID_ALARM_IN_2 = 0x0501;
inline constexpr uint32_t EVT_ID_TRIGGER = 0x0700;

struct EventMapIndex {
  uint32_t count;
  uint32_t id[EVT_INDEX_ENTRIES];
};
static_assert(sizeof(EventMapIndex) == 104);

struct EventMapRecord {
  uint32_t event_id;     // = the input id
  char event_name[100];  // at most 96 characters
  uint32_t event_in_id;
  uint32_t event_out_alarm;
  uint32_t reserved_112;  // written as 0xFFFFFFFF
  uint32_t event_out_smtp;
  uint32_t event_out_smtp_en[8];   // receivers 1..8 of SmtpSetting
  char event_out_smtp_title[385];  // at most 384 characters
  char event_out_smtp_msg[766];    // at most 765 characters
  uint8_t pad_1303;
  uint32_t event_out_ftp;
  uint32_t event_out_audio;
  uint32_t event_out_audio_file;  // clip index, default 1
  uint32_t event_out_preset;
  uint32_t event_out_preset_num;  // 1..255
  uint32_t event_out_preset_home;
  uint32_t event_out_record;
  uint16_t event_out_http;
  char event_out_http_msg[122];  // at most 121 characters
  uint32_t event_out_day_night;
};
static_assert(sizeof(EventMapRecord) == 1460);
static_assert(offsetof(EventMapRecord, event_in_id) == 104);
static_assert(offsetof(EventMapRecord, event_out_smtp_en) == 120);
static_assert(offsetof(EventMapRecord, event_out_smtp_title) == 152);
static_assert(offsetof(EventMapRecord, event_out_smtp_msg) == 537);
static_assert(offsetof(EventMapRecord, event_out_ftp) == 1304);
static_assert(offsetof(EventMapRecord, event_out_record) == 1328);
static_assert(offsetof(EventMapRecord, event_out_http) == 1332);
static_assert(offsetof(EventMapRecord, event_out_http_msg) == 1334);
static_assert(offsetof(EventMapRecord, event_out_day_night) == 1456);

// Host paths of the files.
std::string evtmap_IndexPath();
std::string evtmap_FilePath(uint32_t id);
// Reads the index; a missing or short file reads as empty (count 0, all
// entries free). false when it exists but cannot be read.
bool evtmap_ReadIndex(EventMapIndex* index);
// The used entries: those before the first free one (the count word is not
// trusted: older files may hold a count above their entries).
int evtmap_UsedEntries(const EventMapIndex& index);
bool evtmap_ReadMap(uint32_t id, EventMapRecord* map);
bool evtmap_MapExists(uint32_t id);

// Removes the map of an event id: its index entry (later entries move down)
// and its file.
void RemoveEventMap(uint32_t id);

// ---- motion regions ------------------------------------------------------------
// Recomputes the stream rectangles of the four regions of stream index n from
// their standard rectangles. 1, or -1 for an unknown camera-module type.
int RefreshVmdRegionRects(int stream);
// While stream 3 is 1280x720, streams 2-4 have no motion detection.
bool motion_Blocked1280x720();

// ---- model facts -----------------------------------------------------------------
bool events_ModelIsAIO();
bool events_DayNightForbidden();
int events_SensorType();

// ---- setter helpers ----------------------------------------------------------------
// The value of a prefix key: the text one character after the key, "" when
// the parameter is not that long.
const char* events_PrefixValue(const char* param, const char* key);
// Copies text into a fixed field (terminated inside it); false when it is
// longer than size - 1 (nothing copied).
bool events_PutText(char* field, size_t size, const char* text);
// Copies at most max characters (cut), terminated inside the field.
void events_CutText(char* field, size_t size, size_t max, const char* text);
