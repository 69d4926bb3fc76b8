// Web main's messages: the system manager's messages to web (500, 504-508),
// the CGI thread's apply notices, and the setting groups they turn into.
#include <cstring>

#include "camlog.h"
#include "kandor.h"
#include "web.h"

namespace {

constexpr uint32_t kRecordStatusWords[] = {504, 676, 1100, 1104};  // offsets in RecordSetting

const uint8_t* gs_bytes() { return reinterpret_cast<const uint8_t*>(&g_currset); }
const uint8_t* dome_bytes() { return reinterpret_cast<const uint8_t*>(&g_domeAnswer); }

// Where a group's data comes from.
enum Source : uint8_t { SRC_NONE, SRC_SETTING, SRC_DOME };
struct GroupRow {
  uint32_t group;
  uint32_t kind;
  uint32_t length;
  Source source;
  size_t offset;  // in GlobalSetting or DomeAnswerStore
};

#define GS(off, len) SRC_SETTING, off
#define DOME(member) static_cast<uint32_t>(sizeof(DomeAnswerStore::member)), SRC_DOME, offsetof(DomeAnswerStore, member)

// Groups whose data is one block of the setting record or of the dome areas.
// Groups 22, 24, 37, 39, 40, 76, 89 and 114 are built in group_data().
const GroupRow kGroups[] = {
    {23, 2, GS_SIZE_IMAGE, GS(GS_OFF_IMAGE, 0)},
    {108, 2, GS_SIZE_IMAGE, GS(GS_OFF_IMAGE, 0)},
    {109, 2, GS_SIZE_IMAGE, GS(GS_OFF_IMAGE, 0)},
    {110, 2, GS_SIZE_IMAGE, GS(GS_OFF_IMAGE, 0)},
    {26, 2, GS_SIZE_AUDIO, GS(GS_OFF_AUDIO, 0)},
    {27, 2, GS_SIZE_LIVEVIEW, GS(GS_OFF_LIVEVIEW, 0)},
    {28, 1, 0, SRC_NONE, 0},
    {31, 2, GS_SIZE_PRIVACYMASK, GS(GS_OFF_PRIVACYMASK, 0)},
    {33, 2, 48, GS(GS_OFF_ALARM, 0)},
    {34, 2, 28, GS(GS_OFF_ALARM + 48, 0)},
    {36, 2, GS_SIZE_OSD, GS(GS_OFF_OSD, 0)},
    {38, 2, 12, GS(GS_OFF_ALARM + 64, 0)},
    {41, 2, GS_SIZE_FTP, GS(GS_OFF_FTP, 0)},
    {42, 2, GS_SIZE_EVENTACTION + 12, GS(GS_OFF_EVENTACTION, 0)},
    {43, 2, GS_SIZE_HTTPNOTIFY + 12, GS(GS_OFF_HTTPNOTIFY, 0)},
    {44, 2, 32, GS(GS_OFF_PTZSERIAL, 0)},
    {46, 2, DOME(ae_dome)},
    {48, 2, DOME(ae_dome_fcb)},
    {52, 2, DOME(awb_dome)},
    {54, 2, DOME(awb_dome_zkr)},
    {56, 2, DOME(camera_dome)},
    {58, 2, DOME(camera_dome_fcb)},
    {60, 2, DOME(ae_dome_zkr)},
    {62, 2, DOME(camera_dome_zkr)},
    {64, 2, DOME(focus_dome)},
    {66, 2, DOME(focus_dome_fcb)},
    {68, 2, DOME(autoscan_values)},
    {70, 2, DOME(preset_values)},
    {72, 2, DOME(preset_fcb_values)},
    {74, 2, DOME(preset_zkr_values)},
    {78, 2, DOME(tour_values)},
    {80, 2, DOME(osd)},
    {82, 2, DOME(home)},
    {84, 2, DOME(motor)},
    {86, 2, DOME(viewangle)},
    {88, 2, DOME(systemmenu)},
    {91, 2, DOME(dome_comm)},
    {92, 2, 8, GS(GS_OFF_PTZSERIAL + 32, 0)},
    {93, 2, GS_SIZE_NETWORK, GS(GS_OFF_NETWORK, 0)},
    {94, 2, GS_SIZE_RTP, GS(GS_OFF_RTP, 0)},
    {95, 2, GS_SIZE_UPNP, GS(GS_OFF_UPNP, 0)},
    {96, 2, 4, GS(GS_OFF_QOS, 0)},
    {98, 0, 0, SRC_NONE, 0},
    {105, 2, GS_SIZE_AEAWB, GS(GS_OFF_AEAWB, 0)},
    {107, 2, GS_SIZE_DAYNIGHT, GS(GS_OFF_DAYNIGHT, 0)},
    {111, 2, GS_SIZE_RECORD, GS(GS_OFF_RECORD, 0)},
    {112, 2, GS_SIZE_RECORD, GS(GS_OFF_RECORD, 0)},
    {113, 2, GS_SIZE_RECORD, GS(GS_OFF_RECORD, 0)},
    {115, 2, GS_SIZE_BONJOUR, GS(GS_OFF_BONJOUR, 0)},
    {116, 2, GS_SIZE_ZEROCONF, GS(GS_OFF_ZEROCONF, 0)},
};
#undef GS
#undef DOME

// Parameter-only dome groups (read orders).
constexpr uint32_t kParamOnlyGroups[] = {45, 47, 50, 51, 53, 55, 57, 59, 61, 63, 65, 67, 69,
                                         71, 73, 75, 77, 79, 81, 83, 85, 87, 90, 97, 99};

// Builds the data of a group from g_currset and g_domeAnswer (caller holds
// g_websetLock). 1: send it; 0: nothing to send for this parameter; -10: no
// such group.
int group_data(uint32_t group, const uint32_t* param, QueueMsgHeader* h, QueueMsgPayload* p) {
  const uint32_t value = param ? param[0] : 0;
  h->kind = MSG_KIND_DATA;
  h->length = 0;
  p->param = value;
  auto put = [&](const uint8_t* from, uint32_t n) {
    std::memcpy(p->data, from, n);
    h->length = n;
  };
  for (uint32_t g : kParamOnlyGroups)
    if (g == group) {
      h->kind = MSG_KIND_PARAM;
      return 1;
    }
  for (const GroupRow& row : kGroups) {
    if (row.group != group) continue;
    h->kind = row.kind;
    if (row.kind == MSG_KIND_DATA) put((row.source == SRC_DOME ? dome_bytes() : gs_bytes()) + row.offset, row.length);
    return 1;
  }
  switch (group) {
    case 22:
      if (value < 1 || value > 3) return 0;
      put(gs_bytes() + gs_off_stream(value), GS_SIZE_STREAM);
      return 1;
    case 24:
      if (value == 0 || (value & 16))
        put(gs_bytes() + GS_OFF_STREAM, GS_SIZE_ALL_STREAMS);
      else if (value <= 3)
        put(gs_bytes() + gs_off_stream(value), GS_SIZE_STREAM);
      else
        return 0;
      return 1;
    case 37: {
      const uint32_t index = value & 0xff;
      if (index > 3) return 0;
      put(gs_bytes() + gs_off_vmd(index), GS_SIZE_VMD + 12);
      return 1;
    }
    case 39:
      std::memcpy(p->data, &value, 4);
      h->length = 4;
      return 1;
    case 40:
      std::memset(p->data, 0, 4);
      h->length = 4;
      return 1;
    case 76:
      // The title of pattern 1 at the start of a 128-byte block, as the PTZ
      // side reads it (a parameter-only message of length 128 would announce
      // bytes that are not there).
      std::memset(p->data, 0, 128);
      std::memcpy(p->data, g_domeAnswer.pattern_titles, 6);
      h->length = 128;
      return 1;
    case 89: {
      const char* text = g_domeAnswer.dome_maintain_request;
      const size_t n = strnlen(text, sizeof(g_domeAnswer.dome_maintain_request));
      std::memset(p->data, 0, 128);
      std::memcpy(p->data, text, n);
      h->length = 128;
      return 1;
    }
    case 114: {
      const uint32_t words[2] = {param ? param[0] : 0, param ? param[1] : 0};
      std::memcpy(p->data, words, 8);
      h->length = 8;
      p->param = 0;
      return 1;
    }
    default: return -10;
  }
}

// Notice -> group (0: ignored; 100: the update order).
uint32_t group_of(uint32_t n) {
  if (n >= 554 && n <= 557) return n - 509;
  if (n == 558 || n == 559) return n - 499;
  if (n >= 560 && n <= 568) return n - 510;
  if (n >= 569 && n <= 600) return n - 508;
  switch (n) {
    case 509: return 22;
    case 510: return 23;
    case 511: return 24;
    case 512: return 26;
    case 513: return 27;
    case 514: return 28;
    case 515: return 33;
    case 516: return 34;
    case 520: return 31;
    case 522: return 37;
    case 523: return 38;
    case 524: return 39;
    case 525: return 40;
    case 526: return 41;
    case 527: return 42;
    case 528: return 43;
    case 529: return 36;
    case 531: return 93;
    case 533: return 94;
    case 534: return 95;
    case 535: return 96;
    case 536: return 97;
    case 537: return 98;
    case 538: return 99;
    case 540: return 100;
    case 542: return 105;
    case 543: return 107;
    case 544: return 108;
    case 545: return 109;
    case 546: return 110;
    case 553: return 44;
    case 601: return 113;
    case 602: return 111;
    case 603: return 112;
    case 604: return 114;
    case 605: return 115;
    case 606: return 116;
    default: return 0;  // 517 among them: it is never posted
  }
}

// Kind of a notice on the private queue: 1 with a parameter, 0 without, -1 not accepted.
int notice_kind(uint32_t n) {
  if (n == 509 || (n >= 511 && n <= 516) || n == 520 || (n >= 522 && n <= 529) || n == 538 || (n >= 554 && n <= 599) ||
      (n >= 601 && n <= 606))
    return 1;
  if (n == 510 || n == 531 || (n >= 533 && n <= 537) || n == 540 || (n >= 542 && n <= 546) || n == 553 || n == 600)
    return 0;
  return -1;
}

}  // namespace

uint32_t webMesg_GroupOfNotice(uint32_t notice) { return group_of(notice); }

int webMesg_SendSettingGroup(int sys_queue, uint32_t group, const uint32_t* param) {
  static QueueMsgPayload payload;  // web main only
  QueueMsgHeader h{MODULE_SYSTEM, MODULE_WEB, group, 0, 0};
  int ok;
  {
    std::lock_guard<std::mutex> lock(g_websetLock);
    ok = group_data(group, param, &h, &payload);
  }
  if (ok <= 0) return ok;
  payload.destination = MODULE_SYSTEM;
  payload.source = MODULE_WEB;
  return SendQDXMessage(sys_queue, &h, h.kind == MSG_KIND_NONE ? nullptr : &payload);
}

int webMesg_SendUpdate(int sys_queue) {
  QueueMsgHeader h{MODULE_SYSTEM, MODULE_WEB, WEB_GROUP_UPDATE, 0, MSG_KIND_NONE};
  return SendQDXMessage(sys_queue, &h, nullptr);
}

int webMesg_NotifyMain(int priv_queue, uint32_t notice, const uint32_t* param) {
  const int kind = notice_kind(notice);
  if (kind < 0) return -10;
  QueueMsgHeader h{MODULE_WEB, MODULE_WEB_CGI, notice, 0, static_cast<uint32_t>(kind)};
  if (kind == 0) return SendQDXMessage(priv_queue, &h, nullptr);
  QueueMsgPayload p;
  p.destination = MODULE_WEB;
  p.source = MODULE_WEB_CGI;
  p.param = param ? *param : 0;
  return SendQDXMessage(priv_queue, &h, &p);
}

void webMesg_HandleSystem(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p) {
  auto short_of = [&](uint32_t need) {
    if (h.kind == MSG_KIND_DATA && h.length >= need) return false;
    CAM_ERR("WEB", "webMain", "message %u with %u data bytes (%u needed) dropped\n", h.id,
            h.kind == MSG_KIND_DATA ? h.length : 0, need);
    return true;
  };
  switch (h.id) {
    case WEB_MSG_PROBE: SendQDXReady(sys_queue, MODULE_WEB, MODULE_READY); break;
    case WEB_MSG_RECORD_504:
    case WEB_MSG_RECORD_505:
    case WEB_MSG_RECORD_506: {
      if (short_of(GS_SIZE_RECORD)) break;
      std::lock_guard<std::mutex> lock(g_websetLock);
      std::memcpy(&g_currset.record, p.data, GS_SIZE_RECORD);
      break;
    }
    case WEB_MSG_RECORD_EXT: {
      if (short_of(8)) break;
      std::lock_guard<std::mutex> lock(g_websetLock);
      std::memcpy(g_currset.record_status_ext, p.data, 8);
      break;
    }
    case WEB_MSG_RECORD_STATUS: {
      if (short_of(GS_SIZE_RECORD)) break;
      std::lock_guard<std::mutex> lock(g_websetLock);
      auto* record = reinterpret_cast<uint8_t*>(&g_currset.record);
      for (uint32_t off : kRecordStatusWords) std::memcpy(record + off, p.data + off, 4);
      break;
    }
    default: break;  // 501-503 and anything else
  }
}

void webMesg_HandleNotice(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p) {
  uint32_t param[2] = {h.kind == MSG_KIND_NONE ? 0 : p.param, 0};
  const uint32_t group = group_of(h.id);
  if (group == 0) return;
  if (group == WEB_GROUP_UPDATE) {
    webMesg_SendUpdate(sys_queue);
    return;
  }
  if (group == WEB_GROUP_STORAGE_CHECK) {
    param[1] = param[0];
    param[0] = 0;
  }
  webMesg_SendSettingGroup(sys_queue, group, param);
}
