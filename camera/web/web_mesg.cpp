// Web main's messages: the system manager's messages to web (500, 504-508),
// the CGI thread's apply notices, and the setting groups they turn into.
#include <cstring>

#include "camlog.h"
#include "kandor.h"
#include "web.h"

namespace {

// Turns notices from the CGI thread into setting messages for the system manager, and stores what
// the system manager sends back. A notice is first posted to a private queue. Web main then maps
// it to a group number, builds that group's data from g_currset or g_domeAnswer, and sends it on
// the system queue. Incoming record messages go the other way and overwrite parts of g_currset.
// Both directions take g_websetLock around the shared data, and the sending side releases it
// before the queue call.
constexpr uint32_t kRecordStatusWords[] = {504, 676, 1100, 1104};  // offsets in RecordSetting

// Settings are addressed as raw bytes, so the offsets in the table below count bytes from the
// start of the structure. A layout change in either structure must be matched by its offsets.
const uint8_t* gs_bytes() { return reinterpret_cast<const uint8_t*>(&g_currset); }
const uint8_t* dome_bytes() { return reinterpret_cast<const uint8_t*>(&g_domeAnswer); }

// Where a group's data comes from.
enum Source : uint8_t { SRC_NONE, SRC_SETTING, SRC_DOME };
// One row describes one group: the message kind, the number of bytes to copy and where they start.
// The length and offset only matter for data rows. A data row whose source is not SRC_DOME is read
// from g_currset, so SRC_NONE belongs only on rows of the other kinds.
struct GroupRow {
  uint32_t group;
  uint32_t kind;
  uint32_t length;
  Source source;
  size_t offset;  // in GlobalSetting or DomeAnswerStore
};

// The two macros fill different columns. A GS row states its length before the macro, while DOME
// supplies length, source and offset itself, so a dome row follows the size of its member
// automatically.
#define GS(off, len) SRC_SETTING, off
#define DOME(member) static_cast<uint32_t>(sizeof(DomeAnswerStore::member)), SRC_DOME, offsetof(DomeAnswerStore, member)

// Groups whose data is one block of the setting record or of the dome areas.
// Groups 22, 24, 37, 39, 40, 76, 89 and 114 are built in group_data().
const GroupRow kGroups[] = {
    {WEB_GROUP_IMAGE, 2, GS_SIZE_IMAGE, GS(GS_OFF_IMAGE, 0)},
    {WEB_GROUP_BLC_LG, 2, GS_SIZE_IMAGE, GS(GS_OFF_IMAGE, 0)},
    {WEB_GROUP_SPECIAL_LG, 2, GS_SIZE_IMAGE, GS(GS_OFF_IMAGE, 0)},
    {WEB_GROUP_PRIVACY_LG, 2, GS_SIZE_IMAGE, GS(GS_OFF_IMAGE, 0)},
    {WEB_GROUP_AUDIO, 2, GS_SIZE_AUDIO, GS(GS_OFF_AUDIO, 0)},
    {WEB_GROUP_LIVEVIEW, 2, GS_SIZE_LIVEVIEW, GS(GS_OFF_LIVEVIEW, 0)},
    {WEB_GROUP_LIVE_CTRL, 1, 0, SRC_NONE, 0},
    {WEB_GROUP_PRIVACY, 2, GS_SIZE_PRIVACYMASK, GS(GS_OFF_PRIVACYMASK, 0)},
    {WEB_GROUP_ALARM_IN, 2, 48, GS(GS_OFF_ALARM, 0)},
    {WEB_GROUP_ALARM_OUT, 2, 28, GS(GS_OFF_ALARM + 48, 0)},
    {WEB_GROUP_OSD, 2, GS_SIZE_OSD, GS(GS_OFF_OSD, 0)},
    {WEB_GROUP_TRIGGER, 2, 12, GS(GS_OFF_ALARM + 64, 0)},
    {WEB_GROUP_FTP, 2, GS_SIZE_FTP, GS(GS_OFF_FTP, 0)},
    {WEB_GROUP_EVENT_ACTION, 2, GS_SIZE_EVENTACTION + 12, GS(GS_OFF_EVENTACTION, 0)},
    {WEB_GROUP_HTTP_NOTIFY, 2, GS_SIZE_HTTPNOTIFY + 12, GS(GS_OFF_HTTPNOTIFY, 0)},
    {WEB_GROUP_PTZ_SERIAL, 2, 32, GS(GS_OFF_PTZSERIAL, 0)},
    {WEB_GROUP_AE_DOME_SET, 2, DOME(ae_dome)},
    {WEB_GROUP_AE_DOME_FCB_SET, 2, DOME(ae_dome_fcb)},
    {WEB_GROUP_AWB_DOME_SET, 2, DOME(awb_dome)},
    {WEB_GROUP_AWB_DOME_ZKR_SET, 2, DOME(awb_dome_zkr)},
    {WEB_GROUP_CAMERA_DOME_SET, 2, DOME(camera_dome)},
    {WEB_GROUP_CAMERA_DOME_FCB_SET, 2, DOME(camera_dome_fcb)},
    {WEB_GROUP_AE_DOME_ZKR_SET, 2, DOME(ae_dome_zkr)},
    {WEB_GROUP_CAMERA_DOME_ZKR_SET, 2, DOME(camera_dome_zkr)},
    {WEB_GROUP_FOCUS_DOME_SET, 2, DOME(focus_dome)},
    {WEB_GROUP_FOCUS_DOME_FCB_SET, 2, DOME(focus_dome_fcb)},
    {WEB_GROUP_AUTOSCAN_SET, 2, DOME(autoscan_values)},
    {WEB_GROUP_PRESET_DOME_SET, 2, DOME(preset_values)},
    {WEB_GROUP_PRESET_DOME_FCB_SET, 2, DOME(preset_fcb_values)},
    {WEB_GROUP_PRESET_DOME_ZKR_SET, 2, DOME(preset_zkr_values)},
    {WEB_GROUP_TOUR_SET, 2, DOME(tour_values)},
    {WEB_GROUP_OSD_DOME_SET, 2, DOME(osd)},
    {WEB_GROUP_HOME_SET, 2, DOME(home)},
    {WEB_GROUP_MOTOR_SET, 2, DOME(motor)},
    {WEB_GROUP_VIEWANGLE_SET, 2, DOME(viewangle)},
    {WEB_GROUP_SYSTEMMENU_SET, 2, DOME(systemmenu)},
    {WEB_GROUP_DOME_COMM_SET, 2, DOME(dome_comm)},
    {WEB_GROUP_PTZ_PRESET, 2, 8, GS(GS_OFF_PTZSERIAL + 32, 0)},
    {WEB_GROUP_NETWORK, 2, GS_SIZE_NETWORK, GS(GS_OFF_NETWORK, 0)},
    {WEB_GROUP_RTP, 2, GS_SIZE_RTP, GS(GS_OFF_RTP, 0)},
    {WEB_GROUP_UPNP, 2, GS_SIZE_UPNP, GS(GS_OFF_UPNP, 0)},
    {WEB_GROUP_QOS, 2, 4, GS(GS_OFF_QOS, 0)},
    {WEB_GROUP_FILTER, 0, 0, SRC_NONE, 0},
    {WEB_GROUP_AEAWB, 2, GS_SIZE_AEAWB, GS(GS_OFF_AEAWB, 0)},
    {WEB_GROUP_DAYNIGHT, 2, GS_SIZE_DAYNIGHT, GS(GS_OFF_DAYNIGHT, 0)},
    {WEB_GROUP_RECORD, 2, GS_SIZE_RECORD, GS(GS_OFF_RECORD, 0)},
    {WEB_GROUP_RECORD_2, 2, GS_SIZE_RECORD, GS(GS_OFF_RECORD, 0)},
    {WEB_GROUP_FORMAT, 2, GS_SIZE_RECORD, GS(GS_OFF_RECORD, 0)},
    {WEB_GROUP_BONJOUR, 2, GS_SIZE_BONJOUR, GS(GS_OFF_BONJOUR, 0)},
    {WEB_GROUP_ZEROCONF, 2, GS_SIZE_ZEROCONF, GS(GS_OFF_ZEROCONF, 0)},
};
#undef GS
#undef DOME

// Parameter-only dome groups (read orders).
constexpr uint32_t kParamOnlyGroups[] = {WEB_GROUP_AE_DOME,
                                         WEB_GROUP_AE_DOME_FCB,
                                         WEB_GROUP_MASKING_DOME,
                                         WEB_GROUP_AWB_DOME,
                                         WEB_GROUP_AWB_DOME_ZKR,
                                         WEB_GROUP_CAMERA_DOME,
                                         WEB_GROUP_CAMERA_DOME_FCB,
                                         WEB_GROUP_AE_DOME_ZKR,
                                         WEB_GROUP_CAMERA_DOME_ZKR,
                                         WEB_GROUP_FOCUS_DOME,
                                         WEB_GROUP_FOCUS_DOME_FCB,
                                         WEB_GROUP_AUTOSCAN,
                                         WEB_GROUP_PRESET_DOME,
                                         WEB_GROUP_PRESET_DOME_FCB,
                                         WEB_GROUP_PRESET_DOME_ZKR,
                                         WEB_GROUP_PATTERN,
                                         WEB_GROUP_TOUR,
                                         WEB_GROUP_OSD_DOME,
                                         WEB_GROUP_HOME,
                                         WEB_GROUP_MOTOR,
                                         WEB_GROUP_VIEWANGLE,
                                         WEB_GROUP_SYSTEMMENU,
                                         WEB_GROUP_DOME_COMM,
                                         WEB_GROUP_LANGUAGE,
                                         WEB_GROUP_MAINTAIN};

// Builds the data of a group from g_currset and g_domeAnswer (caller holds
// g_websetLock). 1: send it; 0: nothing to send for this parameter; -10: no
// such group.
int group_data(uint32_t group, const uint32_t* param, QueueMsgHeader* h, QueueMsgPayload* p) {
  // A null param counts as 0, which some groups below treat as a request of its own and others
  // refuse.
  const uint32_t value = param ? param[0] : 0;
  // These are the defaults for the groups built in the switch. The parameter also travels with
  // data messages, so the receiver can tell which stream or window the bytes belong to.
  h->kind = MSG_KIND_DATA;
  h->length = 0;
  p->param = value;
  // Copies n bytes and records the same n in the header, so the two cannot disagree. The block
  // must fit p->data.
  auto put = [&](const uint8_t* from, uint32_t n) {
    std::memcpy(p->data, from, n);
    h->length = n;
  };
  // These groups send only the parameter, and length stays 0. They are checked before the table
  // and the switch.
  for (uint32_t g : kParamOnlyGroups)
    if (g == group) {
      h->kind = MSG_KIND_PARAM;
      return 1;
    }
  // The first matching row wins. A group without a row falls through to the switch.
  for (const GroupRow& row : kGroups) {
    if (row.group != group) continue;
    h->kind = row.kind;
    if (row.kind == MSG_KIND_DATA) put((row.source == SRC_DOME ? dome_bytes() : gs_bytes()) + row.offset, row.length);
    return 1;
  }
  switch (group) {
    case WEB_GROUP_STREAM:
      // Streams are numbered from 1, so a missing parameter, which reads as 0, sends nothing here.
      if (value < 1 || value > 3) return 0;
      put(gs_bytes() + gs_off_stream(value), GS_SIZE_STREAM);
      return 1;
    case WEB_GROUP_STREAMS:
      // Either 0 or bit 16 asks for all streams in one block, and the bit wins over the low bits.
      // So 17 sends all streams, 2 sends only stream 2, and 4 sends nothing.
      if (value == 0 || (value & 16))
        put(gs_bytes() + GS_OFF_STREAM, GS_SIZE_ALL_STREAMS);
      else if (value <= 3)
        put(gs_bytes() + gs_off_stream(value), GS_SIZE_STREAM);
      else
        return 0;
      return 1;
    case WEB_GROUP_VMD: {
      // Only the low byte selects the window, from 0 to 3, while p->param keeps the full value.
      // For example 0x0102 copies window 2 and still carries 0x0102.
      const uint32_t index = value & 0xff;
      if (index > 3) return 0;
      // The copy runs 12 bytes beyond GS_SIZE_VMD, and the receiver gets them as part of the same
      // block.
      put(gs_bytes() + gs_off_vmd(index), GS_SIZE_VMD + 12);
      return 1;
    }
    case WEB_GROUP_TRIGGER_MAKE:
      // The value is sent twice, as four data bytes and in p->param.
      std::memcpy(p->data, &value, 4);
      h->length = 4;
      return 1;
    case WEB_GROUP_SMTP:
      // No mail settings are copied: the message is four zero bytes plus the parameter.
      std::memset(p->data, 0, 4);
      h->length = 4;
      return 1;
    case WEB_GROUP_PATTERN_TITLE:
      // The title of pattern 1 at the start of a 128-byte block, as the PTZ
      // side reads it (a parameter-only message of length 128 would announce
      // bytes that are not there).
      std::memset(p->data, 0, 128);
      std::memcpy(p->data, g_domeAnswer.pattern_titles, 6);
      h->length = 128;
      return 1;
    case WEB_GROUP_DOME_MAINTAIN: {
      const char* text = g_domeAnswer.dome_maintain_request;
      // strnlen stops at the end of the array, so a text that fills it without a terminator is
      // still read within bounds. The remainder of the 128 bytes stays zero.
      const size_t n = strnlen(text, sizeof(g_domeAnswer.dome_maintain_request));
      std::memset(p->data, 0, 128);
      std::memcpy(p->data, text, n);
      h->length = 128;
      return 1;
    }
    case WEB_GROUP_STORAGE_CHECK: {
      // This is the one group that reads a second parameter word, so a caller passing a non-null
      // param must supply two words.
      const uint32_t words[2] = {param ? param[0] : 0, param ? param[1] : 0};
      std::memcpy(p->data, words, 8);
      h->length = 8;
      // Both words are already in the data, so the parameter set at the top is cleared.
      p->param = 0;
      return 1;
    }
    // An unknown group gives -10, distinct from the 0 of a known group whose parameter selects
    // nothing.
    default: return -10;
  }
}

// Notice -> group (0: ignored; 100: the update order).
uint32_t group_of(uint32_t n) {
  // Within each of these ranges the notices and groups must run in the same order, since only the
  // base is exchanged: WEB_NOTICE_AE_DOME + 2 becomes WEB_GROUP_AE_DOME + 2. Each new range starts
  // where the next base takes over, so inserting a number on one side alone shifts the ones after
  // it.
  if (n >= WEB_NOTICE_AE_DOME && n < WEB_NOTICE_AE_DOME_ZKR) return n - WEB_NOTICE_AE_DOME + WEB_GROUP_AE_DOME;
  if (n >= WEB_NOTICE_AE_DOME_ZKR && n < WEB_NOTICE_MASKING_DOME)
    return n - WEB_NOTICE_AE_DOME_ZKR + WEB_GROUP_AE_DOME_ZKR;
  if (n >= WEB_NOTICE_MASKING_DOME && n < WEB_NOTICE_CAMERA_DOME_ZKR)
    return n - WEB_NOTICE_MASKING_DOME + WEB_GROUP_MASKING_DOME;
  if (n >= WEB_NOTICE_CAMERA_DOME_ZKR && n <= WEB_NOTICE_PTZ_PRESET)
    return n - WEB_NOTICE_CAMERA_DOME_ZKR + WEB_GROUP_CAMERA_DOME_ZKR;
  switch (n) {
    // The notice's parameter is used as the stream number, so it has to be 1 to 3 for anything to
    // be sent.
    case WEB_NOTICE_ROI: return WEB_GROUP_STREAM;
    case WEB_NOTICE_IMAGE: return WEB_GROUP_IMAGE;
    case WEB_NOTICE_VIDEO: return WEB_GROUP_STREAMS;
    case WEB_NOTICE_AUDIO: return WEB_GROUP_AUDIO;
    case WEB_NOTICE_LIVE: return WEB_GROUP_LIVEVIEW;
    case WEB_NOTICE_LIVE_CTRL: return WEB_GROUP_LIVE_CTRL;
    case WEB_NOTICE_ALARM_IN: return WEB_GROUP_ALARM_IN;
    case WEB_NOTICE_ALARM_OUT: return WEB_GROUP_ALARM_OUT;
    case WEB_NOTICE_PRIVACY: return WEB_GROUP_PRIVACY;
    case WEB_NOTICE_MOTION: return WEB_GROUP_VMD;
    case WEB_NOTICE_TRIGGER: return WEB_GROUP_TRIGGER;
    case WEB_NOTICE_TRIGGER_MAKE: return WEB_GROUP_TRIGGER_MAKE;
    case WEB_NOTICE_SMTP: return WEB_GROUP_SMTP;
    case WEB_NOTICE_FTP: return WEB_GROUP_FTP;
    case WEB_NOTICE_AUDIO_ALERT: return WEB_GROUP_EVENT_ACTION;
    case WEB_NOTICE_HTTP_NOTIFY: return WEB_GROUP_HTTP_NOTIFY;
    case WEB_NOTICE_INFORMATION: return WEB_GROUP_OSD;
    case WEB_NOTICE_NETWORK: return WEB_GROUP_NETWORK;
    case WEB_NOTICE_RTP: return WEB_GROUP_RTP;
    case WEB_NOTICE_UPNP: return WEB_GROUP_UPNP;
    case WEB_NOTICE_QOS: return WEB_GROUP_QOS;
    case WEB_NOTICE_LANGUAGE: return WEB_GROUP_LANGUAGE;
    case WEB_NOTICE_FILTER: return WEB_GROUP_FILTER;
    case WEB_NOTICE_MAINTAIN: return WEB_GROUP_MAINTAIN;
    // This group has no data in group_data(); webMesg_HandleNotice() picks it out before that
    // call.
    case WEB_NOTICE_UPDATE: return WEB_GROUP_UPDATE;
    case WEB_NOTICE_AEAWB: return WEB_GROUP_AEAWB;
    case WEB_NOTICE_DAYNIGHT: return WEB_GROUP_DAYNIGHT;
    case WEB_NOTICE_BLC_LG: return WEB_GROUP_BLC_LG;
    case WEB_NOTICE_SPECIAL_LG: return WEB_GROUP_SPECIAL_LG;
    case WEB_NOTICE_PRIVACY_LG: return WEB_GROUP_PRIVACY_LG;
    case WEB_NOTICE_PTZ_SERIAL: return WEB_GROUP_PTZ_SERIAL;
    case WEB_NOTICE_FORMAT: return WEB_GROUP_FORMAT;
    case WEB_NOTICE_RECORD: return WEB_GROUP_RECORD;
    case WEB_NOTICE_RECORD_2: return WEB_GROUP_RECORD_2;
    case WEB_NOTICE_STORAGE_CHECK: return WEB_GROUP_STORAGE_CHECK;
    case WEB_NOTICE_BONJOUR: return WEB_GROUP_BONJOUR;
    case WEB_NOTICE_ZEROCONF: return WEB_GROUP_ZEROCONF;
    default: return 0;  // 517 among them: it is never posted
  }
}

// Kind of a notice on the private queue: 1 with a parameter, 0 without, -1 not accepted.
int notice_kind(uint32_t n) {
  // Ranges are compared by number, so a notice added inside one inherits its kind. This test comes
  // first and wins if a notice also matches the one below.
  if (n == WEB_NOTICE_ROI || (n >= WEB_NOTICE_VIDEO && n <= WEB_NOTICE_ALARM_OUT) || n == WEB_NOTICE_PRIVACY ||
      (n >= WEB_NOTICE_MOTION && n <= WEB_NOTICE_INFORMATION) || n == WEB_NOTICE_MAINTAIN ||
      (n >= WEB_NOTICE_DOME_FIRST && n <= WEB_NOTICE_DOME_LAST) || (n >= WEB_NOTICE_FORMAT && n <= WEB_NOTICE_ZEROCONF))
    return 1;
  // The returned 0 or 1 is written straight into the message header as its kind, so both must keep
  // matching the queue's own kind values.
  if (n == WEB_NOTICE_IMAGE || n == WEB_NOTICE_NETWORK || (n >= WEB_NOTICE_RTP && n <= WEB_NOTICE_FILTER) ||
      n == WEB_NOTICE_UPDATE || (n >= WEB_NOTICE_AEAWB && n <= WEB_NOTICE_PRIVACY_LG) || n == WEB_NOTICE_PTZ_SERIAL ||
      n == WEB_NOTICE_PTZ_PRESET)
    return 0;
  return -1;
}

}  // namespace

uint32_t webMesg_GroupOfNotice(uint32_t notice) { return group_of(notice); }

// Builds and sends one group. It returns 0 or -10 from group_data() without sending, otherwise the
// result of SendQDXMessage().
int webMesg_SendSettingGroup(int sys_queue, uint32_t group, const uint32_t* param) {
  static QueueMsgPayload payload;  // web main only
  QueueMsgHeader h{MODULE_SYSTEM, MODULE_WEB, group, 0, 0};
  int ok;
  {
    // The lock covers only the copy into payload, so a slow queue does not hold up the other
    // thread. The static payload needs no lock afterwards because a single thread uses it.
    std::lock_guard<std::mutex> lock(g_websetLock);
    ok = group_data(group, param, &h, &payload);
  }
  if (ok <= 0) return ok;
  // group_data() fills only the parameter and the data, so the addresses are added here.
  payload.destination = MODULE_SYSTEM;
  payload.source = MODULE_WEB;
  return SendQDXMessage(sys_queue, &h, h.kind == MSG_KIND_NONE ? nullptr : &payload);
}

// The update order is sent directly because group_data() has neither a row nor a case for it and
// would answer -10.
int webMesg_SendUpdate(int sys_queue) {
  QueueMsgHeader h{MODULE_SYSTEM, MODULE_WEB, WEB_GROUP_UPDATE, 0, MSG_KIND_NONE};
  return SendQDXMessage(sys_queue, &h, nullptr);
}

// Posts a notice to web main's private queue and returns -10 if the notice is not accepted. Only
// one parameter word can travel this way.
int webMesg_NotifyMain(int priv_queue, uint32_t notice, const uint32_t* param) {
  const int kind = notice_kind(notice);
  if (kind < 0) return -10;
  QueueMsgHeader h{MODULE_WEB, MODULE_WEB_CGI, notice, 0, static_cast<uint32_t>(kind)};
  if (kind == 0) return SendQDXMessage(priv_queue, &h, nullptr);
  // The payload is local, so calls do not share a buffer. The header's length of 0 tells the
  // reader that only the parameter counts.
  QueueMsgPayload p;
  p.destination = MODULE_WEB;
  p.source = MODULE_WEB_CGI;
  p.param = param ? *param : 0;
  return SendQDXMessage(priv_queue, &h, &p);
}

void webMesg_HandleSystem(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p) {
  // Returns true when the message must be dropped, either because it is not a data message or
  // because it is too short. Longer messages are accepted and the excess is ignored. A message of
  // another kind is logged with 0 bytes, whatever its length field says.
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
      // The length is checked before the lock is taken, so a dropped message leaves the record
      // untouched.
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
      // A full record is required although few bytes are used, because the words are picked at
      // their offsets within it.
      if (short_of(GS_SIZE_RECORD)) break;
      std::lock_guard<std::mutex> lock(g_websetLock);
      auto* record = reinterpret_cast<uint8_t*>(&g_currset.record);
      // Copies four words of 4 bytes, at 504, 676 and the adjacent 1100 and 1104, so 16 bytes
      // change. The rest of the record keeps the values web holds, unlike the full replacement
      // above.
      for (uint32_t off : kRecordStatusWords) std::memcpy(record + off, p.data + off, 4);
      break;
    }
    default: break;  // 501-503 and anything else
  }
}

void webMesg_HandleNotice(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p) {
  // A notice without a parameter is treated as 0. The second word exists for the storage check.
  uint32_t param[2] = {h.kind == MSG_KIND_NONE ? 0 : p.param, 0};
  const uint32_t group = group_of(h.id);
  if (group == 0) return;
  if (group == WEB_GROUP_UPDATE) {
    webMesg_SendUpdate(sys_queue);
    return;
  }
  if (group == WEB_GROUP_STORAGE_CHECK) {
    // The notice's single word becomes the second of the two words sent, and the first is 0. A
    // parameter of 3 therefore goes out as the data words 0 and 3.
    param[1] = param[0];
    param[0] = 0;
  }
  // The result is not passed on, so a parameter that selects nothing ends the notice without a
  // message.
  webMesg_SendSettingGroup(sys_queue, group, param);
}
