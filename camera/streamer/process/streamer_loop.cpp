// The main thread's settings-message loop: section stores, internal commands,
// recorder calls, report relays, and the 400-ms tick.
//
// Every id the system manager sends is one row of kRoutes: the section of
// g_currset it stores (offset, length, and whether the parameter picks one
// record of an array), the bytes it stages for the PTZ thread, the thread it
// goes to and the internal id it becomes there. The few ids that need more
// than that name a handler, which runs after the store and says whether the
// row's forward still follows.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <sched.h>
#include <unistd.h>

#include "camlog.h"
#include "mediavault.h"
#include "streamer.h"
#include "streamer_loop.h"
#include "streamer_ids.h"
#include "streamer_mesg.h"

namespace {

constexpr const char* kSrc = "streamer";

// Blocks of values for the PTZ thread, one per incoming id 244-290.
constexpr uint32_t kPtzFirst = STREAMER_MSG_PTZ_FIRST, kPtzLast = STREAMER_MSG_PTZ_LAST;
constexpr size_t kPtzBlockSize = 128;
uint8_t g_ptzBlocks[kPtzLast - kPtzFirst + 1][kPtzBlockSize];
// Set by 294 and cleared by 295; nothing else in the daemon reads it.
int g_settingFlag;

struct LoopState {
  QueueMsgHeader header{};
  QueueMsgPayload payload{};
  uint32_t param = 0;
  long record_mark = 0;
};
LoopState g_loop;

// One incoming message as the handlers see it.
struct LoopMsg {
  const QueueMsgHeader& h;
  const QueueMsgPayload& p;
  uint32_t* param;
};

bool section_fits(const QueueMsgHeader& h, size_t need) {
  if (h.kind == MSG_KIND_DATA && h.length >= need) return true;
  CAM_ERR(STREAMER_TAG, kSrc, "message %u carries %u of %zu bytes: dropped \n", h.id,
          h.kind == MSG_KIND_DATA ? h.length : 0, need);
  return false;
}

// Copies the message data into g_currset at off; false (nothing stored) when
// the message is shorter than the section.
bool store(const QueueMsgHeader& h, const QueueMsgPayload& p, size_t off, size_t size) {
  if (!section_fits(h, size)) return false;
  std::lock_guard<std::mutex> l(g_currsetLock);
  std::memcpy(reinterpret_cast<uint8_t*>(&g_currset) + off, p.data, size);
  return true;
}

bool store_index(const QueueMsgHeader& h, const QueueMsgPayload& p, uint32_t index, size_t base, size_t size) {
  if (index > 3) {
    CAM_ERR(STREAMER_TAG, kSrc, "message %u names record %u: rejected \n", h.id, index);
    return false;
  }
  return store(h, p, base + index * size, size);
}

void copy_to_shared(size_t off, size_t size) {
  std::lock_guard<std::mutex> l(g_currsetLock);
  std::memcpy(reinterpret_cast<uint8_t*>(g_streamer.shm_set) + off, reinterpret_cast<uint8_t*>(&g_currset) + off, size);
}

// ---- named handlers: what a row needs beyond store and forward ---------------------

bool on_probe(const LoopMsg& m) {
  SendQDXReady(g_streamer.sys_queue, MODULE_STREAMER, m.h.source);
  return false;
}

void relay_report(uint32_t id, uint32_t* param);

bool on_stop(const LoopMsg&) {
  // The PTZ thread ends first: its reports still reach the codec stop's
  // relay below, and no dome exchange runs beside the codec thread's end.
  streamer_StopPtzThread();
  streamer_StopPlaybackServices();
  REC_Stop();
  std::deque<KeptMessage> kept;
  streamerMesg_StopCodec(g_streamer.priv_queue, &kept);
  // Reports that arrived while the codec thread was stopping still reach the
  // system manager.
  for (KeptMessage& k : kept) relay_report(k.header.id, &k.param);
  g_streamer.run = 0;
  return false;
}

// Module types 2 and 4 take the day/night section along with exposure.
bool on_aeawb(const LoopMsg&) {
  const int type = streamer_sensor_type();
  if (type == 2 || type == 4) {
    std::lock_guard<std::mutex> l(g_currsetLock);
    std::memcpy(&g_currset.daynight, &g_streamer.shm_set->daynight, sizeof(DayNightSetting));
  }
  return true;
}

bool on_language(const LoopMsg&) { return streamer_sensor_type() == 3; }

// An image order goes to the PTZ thread too when a PTZ unit is present.
bool on_image(const LoopMsg& m) {
  if (*m.param && streamer_has_ptz()) streamerMesg_SendToPtz(g_streamer.priv_queue, PTZ_MSG_IMAGE, m.param);
  return true;
}

// The dome block with a PTZ unit applies day/night in the PTZ thread instead.
bool on_daynight(const LoopMsg& m) {
  if (streamer_sensor_type() != 2 || !streamer_has_ptz()) return true;
  const uint32_t ptz_id = m.h.id == STREAMER_MSG_DAYNIGHT ? PTZ_MSG_DAYNIGHT : PTZ_MSG_DAYNIGHT_FORCED;
  streamerMesg_SendToPtz(g_streamer.priv_queue, ptz_id, m.param);
  return false;
}

// Operations 1 and 3 name a region that must be in the stored record.
bool on_vmd(const LoopMsg& m) {
  const uint32_t param = *m.param;
  uint32_t op = (param >> 8) & 0xff, rid = param >> 16;
  if (op != 1 && op != 3) return true;
  if (op == 3 && rid == 0xff) return true;
  const VmdSetting& rec = g_currset.vmd[param & 0xff];
  for (int k = 0; k < 4; ++k)
    if (rec.region[k].md_rgn_id == rid) return true;
  CAM_ERR(STREAMER_TAG, kSrc, "Can't find VMD ID(ID : 0x%04X\n", rid);
  return false;
}

bool on_smtp(const LoopMsg&) {
  const char* fixed = "/mnt/user/conf.d/smtp_info";
  std::string path = host_path(fixed);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    CAM_ERR(STREAMER_TAG, kSrc, "Can't open info from %s: %s\n", fixed, std::strerror(errno));
    return false;
  }
  static uint8_t buf[sizeof(SmtpSetting)];
  std::memset(buf, 0, sizeof(buf));
  if (std::fread(buf, 1, sizeof(buf), f) < sizeof(buf)) {
    CAM_ERR(STREAMER_TAG, kSrc, "Can't read info from %s: %s\n", fixed, std::strerror(errno ? errno : EIO));
  } else {
    std::lock_guard<std::mutex> l(g_currsetLock);
    std::memcpy(&g_currset.smtp, buf, sizeof(buf));
  }
  std::fclose(f);
  return false;
}

// The three words of an event capture request, kept outside g_currset.
bool on_event_capture(const LoopMsg& m) {
  if (!section_fits(m.h, sizeof(g_eventCaptureBlock))) return false;
  std::memcpy(g_eventCaptureBlock, m.p.data, sizeof(g_eventCaptureBlock));
  return true;
}

bool on_record_setup(const LoopMsg&) {
  Record_Setup_Info(&g_currset.record);
  Record_SD_State_Check();
  return false;
}

bool on_record_full(const LoopMsg&) {
  Record_SD_State_FULL();
  return false;
}

// Storage state 5: the card's status word becomes 2 and the load monitor starts.
bool on_record_state(const LoopMsg&) {
  if (g_currset.record.storage_state == 5) {
    {
      std::lock_guard<std::mutex> l(g_currsetLock);
      g_currset.record.storage.status = 2;
    }
    system_cpu_load_init();
  }
  Record_Setup_Info(&g_currset.record);
  Record_Setup_Check();
  return false;
}

bool on_record_sync(const LoopMsg&) {
  sync();
  Record_Setup_Info(&g_currset.record);
  Record_Setup_Check();
  return false;
}

bool on_record_check(const LoopMsg&) {
  Record_Setup_Info(&g_currset.record);
  Record_Setup_Check();
  return false;
}

bool on_record_event(const LoopMsg& m) {
  if (section_fits(m.h, 6)) Record_Event_Set(m.p.data);
  return false;
}

bool on_record_queue_full(const LoopMsg& m) {
  if (section_fits(m.h, 1)) Record_QueueFull_Set(m.p.data);
  return false;
}

// The whole setting again from the shared image.
bool on_reload(const LoopMsg&) {
  std::lock_guard<std::mutex> l(g_currsetLock);
  std::memcpy(&g_currset, g_streamer.shm_set, sizeof(GlobalSetting));
  return true;
}

bool on_flag(const LoopMsg& m) {
  if (*m.param < 5) g_settingFlag = m.h.id == STREAMER_MSG_FLAG_SET;
  return false;
}

// ---- the routing table ---------------------------------------------------------------

enum class To : uint8_t { none, codec, ptz };
enum class Pick : uint8_t { whole, by_param, by_param_low };  // which record of the section
constexpr uint16_t kStageText = 0xffff;                       // stages the data as a terminated text

struct Route {
  uint32_t id;
  uint32_t off = 0, len = 0;  // section of g_currset stored first (len 0: none)
  Pick pick = Pick::whole;    // by_param: record number param; by_param_low: record param & 0xff
  uint16_t stage = 0;         // bytes staged for the PTZ thread before the forward
  To to = To::none;
  uint32_t internal = 0;                   // the internal id it becomes
  bool with_param = false;                 // forwarded with the message's parameter
  bool (*code)(const LoopMsg&) = nullptr;  // named handler; false: no forward
};

constexpr uint32_t kStream = offsetof(GlobalSetting, stream), kStreamSize = sizeof(StreamRecord);
constexpr uint32_t kVmd = offsetof(GlobalSetting, vmd), kVmdSize = sizeof(VmdSetting);
constexpr uint32_t kSerial = offsetof(GlobalSetting, ptzserial);

constexpr Route codec(uint32_t id, uint32_t internal, bool with_param, uint32_t off = 0, uint32_t len = 0,
                      bool (*code)(const LoopMsg&) = nullptr, Pick pick = Pick::whole) {
  return Route{id, off, len, pick, 0, To::codec, internal, with_param, code};
}
constexpr Route ptz(uint32_t id, uint32_t internal, uint16_t stage = 0) {
  return Route{id, 0, 0, Pick::whole, stage, To::ptz, internal, true, nullptr};
}
constexpr Route local(uint32_t id, bool (*code)(const LoopMsg&), uint32_t off = 0, uint32_t len = 0) {
  return Route{id, off, len, Pick::whole, 0, To::none, 0, false, code};
}
#define SECTION(member) offsetof(GlobalSetting, member), sizeof(GlobalSetting::member)

constexpr Route kRoutes[] = {
    ptz(STREAMER_MSG_PTZ_PRIVACY, PTZ_MSG_PRIVACY),
    local(STREAMER_MSG_PROBE, on_probe),
    // Without a parameter the command carries stream record 0: a full restart.
    codec(STREAMER_MSG_CODEC_RESTART, CODEC_MSG_STREAM, false),
    local(STREAMER_MSG_STOP, on_stop),
    codec(STREAMER_MSG_STREAM_WINDOW, CODEC_MSG_WINDOW, true, kStream, kStreamSize, nullptr, Pick::by_param),
    codec(STREAMER_MSG_LIVEVIEW, CODEC_MSG_TV, false, SECTION(liveview)),
    codec(STREAMER_MSG_AEAWB, CODEC_MSG_AEAWB, false, SECTION(aeawb), on_aeawb),
    codec(STREAMER_MSG_LANGUAGE, CODEC_MSG_LANGUAGE, false, 0, 0, on_language),
    codec(STREAMER_MSG_IMAGE, CODEC_MSG_IMAGE, true, SECTION(image), on_image),
    codec(STREAMER_MSG_DAYNIGHT, CODEC_MSG_DAYNIGHT, false, SECTION(daynight), on_daynight),
    codec(STREAMER_MSG_DAYNIGHT_FORCED, CODEC_MSG_DAYNIGHT_FORCED, true, SECTION(daynight), on_daynight),
    codec(STREAMER_MSG_BLC, CODEC_MSG_BLC, false, SECTION(image)),
    codec(STREAMER_MSG_SPECIAL, CODEC_MSG_SPECIAL, false, SECTION(image)),
    codec(STREAMER_MSG_PRIVACY_LG, CODEC_MSG_PRIVACY_LG, false, SECTION(image)),
    ptz(STREAMER_MSG_ONE_PUSH_FOCUS, PTZ_MSG_ONE_PUSH_FOCUS),
    codec(STREAMER_MSG_STREAMS, CODEC_MSG_RESTART, false, SECTION(stream)),
    codec(STREAMER_MSG_STREAM, CODEC_MSG_STREAM, true, kStream, kStreamSize, nullptr, Pick::by_param),
    codec(STREAMER_MSG_AUDIO, CODEC_MSG_AUDIO, true, SECTION(audio)),
    codec(STREAMER_MSG_VMD, CODEC_MSG_MOTION, true, kVmd, kVmdSize, on_vmd, Pick::by_param_low),
    local(STREAMER_MSG_SMTP, on_smtp),
    codec(STREAMER_MSG_FTP, CODEC_MSG_CAPTURE_SETTING, true, SECTION(ftp)),
    codec(STREAMER_MSG_EVENT_ACTION, CODEC_MSG_EVENT_ACTION, true, SECTION(eventaction)),
    codec(STREAMER_MSG_PRIVACY, CODEC_MSG_PRIVACY, true, SECTION(privacymask)),
    codec(STREAMER_MSG_EVENT_CAPTURE, CODEC_MSG_EVENT_CAPTURE, false, 0, 0, on_event_capture),
    codec(STREAMER_MSG_AUDIO_ALERT, CODEC_MSG_AUDIO_ALERT, true),
    ptz(STREAMER_MSG_EVENT_PRESET, PTZ_MSG_EVENT_PRESET),
    local(STREAMER_MSG_RECORD_SETUP, on_record_setup, SECTION(record)),
    local(STREAMER_MSG_RECORD_FULL, on_record_full, SECTION(record)),
    local(STREAMER_MSG_RECORD_STATE, on_record_state, SECTION(record)),
    local(STREAMER_MSG_RECORD_SYNC, on_record_sync, SECTION(record)),
    local(STREAMER_MSG_RECORD_CHECK, on_record_check, SECTION(record)),
    local(STREAMER_MSG_RECORD_EVENT, on_record_event),
    local(STREAMER_MSG_RECORD_QUEUE_FULL, on_record_queue_full),
    Route{STREAMER_MSG_PTZ_SERIAL, kSerial, 32, Pick::whole, 0, To::ptz, PTZ_MSG_SERIAL, false, nullptr},
    // PTZ groups: incoming 244-249 become 329-334, 250-288 become 336-374;
    // the write half of each pair stages its words for the PTZ thread.
    ptz(STREAMER_MSG_PTZ_AE_DOME, PTZ_MSG_AE),
    ptz(STREAMER_MSG_PTZ_AE_DOME_SET, PTZ_MSG_AE_SET, 12),
    ptz(STREAMER_MSG_PTZ_AE_DOME_FCB, PTZ_MSG_AE_FCB),
    ptz(STREAMER_MSG_PTZ_AE_DOME_FCB_SET, PTZ_MSG_AE_FCB_SET, 12),
    ptz(STREAMER_MSG_PTZ_AE_DOME_ZKR, PTZ_MSG_AE_ZKR),
    ptz(STREAMER_MSG_PTZ_AE_DOME_ZKR_SET, PTZ_MSG_AE_ZKR_SET, 12),
    ptz(STREAMER_MSG_PTZ_AWB_DOME, PTZ_MSG_AWB),
    ptz(STREAMER_MSG_PTZ_AWB_DOME_SET, PTZ_MSG_AWB_SET, 4),
    ptz(STREAMER_MSG_PTZ_AWB_DOME_ZKR, PTZ_MSG_AWB_ZKR),
    ptz(STREAMER_MSG_PTZ_AWB_DOME_ZKR_SET, PTZ_MSG_AWB_ZKR_SET, 4),
    ptz(STREAMER_MSG_PTZ_CAMERA_DOME, PTZ_MSG_CAMERA),
    ptz(STREAMER_MSG_PTZ_CAMERA_DOME_SET, PTZ_MSG_CAMERA_SET, 8),
    ptz(STREAMER_MSG_PTZ_CAMERA_DOME_FCB, PTZ_MSG_CAMERA_FCB),
    ptz(STREAMER_MSG_PTZ_CAMERA_DOME_FCB_SET, PTZ_MSG_CAMERA_FCB_SET, 12),
    ptz(STREAMER_MSG_PTZ_CAMERA_DOME_ZKR, PTZ_MSG_CAMERA_ZKR),
    ptz(STREAMER_MSG_PTZ_CAMERA_DOME_ZKR_SET, PTZ_MSG_CAMERA_ZKR_SET, 12),
    ptz(STREAMER_MSG_PTZ_FOCUS_DOME, PTZ_MSG_FOCUS),
    ptz(STREAMER_MSG_PTZ_FOCUS_DOME_SET, PTZ_MSG_FOCUS_SET, 4),
    ptz(STREAMER_MSG_PTZ_FOCUS_DOME_FCB, PTZ_MSG_FOCUS_FCB),
    ptz(STREAMER_MSG_PTZ_FOCUS_DOME_FCB_SET, PTZ_MSG_FOCUS_FCB_SET, 4),
    ptz(STREAMER_MSG_PTZ_AUTOSCAN, PTZ_MSG_AUTOSCAN),
    ptz(STREAMER_MSG_PTZ_AUTOSCAN_SET, PTZ_MSG_AUTOSCAN_SET, 32),
    ptz(STREAMER_MSG_PTZ_PRESET, PTZ_MSG_PRESET),
    ptz(STREAMER_MSG_PTZ_PRESET_SET, PTZ_MSG_PRESET_SET, 40),
    ptz(STREAMER_MSG_PTZ_PRESET_FCB, PTZ_MSG_PRESET_FCB),
    ptz(STREAMER_MSG_PTZ_PRESET_FCB_SET, PTZ_MSG_PRESET_FCB_SET, 32),
    ptz(STREAMER_MSG_PTZ_PRESET_ZKR, PTZ_MSG_PRESET_ZKR),
    ptz(STREAMER_MSG_PTZ_PRESET_ZKR_SET, PTZ_MSG_PRESET_ZKR_SET, 36),
    ptz(STREAMER_MSG_PTZ_PATTERN, PTZ_MSG_PATTERN),
    ptz(STREAMER_MSG_PTZ_PATTERN_SET, PTZ_MSG_PATTERN_SET, 6),
    ptz(STREAMER_MSG_PTZ_TOUR, PTZ_MSG_TOUR),
    ptz(STREAMER_MSG_PTZ_TOUR_SET, PTZ_MSG_TOUR_SET, 96),
    ptz(STREAMER_MSG_PTZ_OSD, PTZ_MSG_OSD),
    ptz(STREAMER_MSG_PTZ_OSD_SET, PTZ_MSG_OSD_SET, 8),
    ptz(STREAMER_MSG_PTZ_HOME, PTZ_MSG_HOME),
    ptz(STREAMER_MSG_PTZ_HOME_SET, PTZ_MSG_HOME_SET, 4),
    ptz(STREAMER_MSG_PTZ_MOTOR, PTZ_MSG_MOTOR),
    ptz(STREAMER_MSG_PTZ_MOTOR_SET, PTZ_MSG_MOTOR_SET, 8),
    ptz(STREAMER_MSG_PTZ_VIEWANGLE, PTZ_MSG_VIEWANGLE),
    ptz(STREAMER_MSG_PTZ_VIEWANGLE_SET, PTZ_MSG_VIEWANGLE_SET, 12),
    ptz(STREAMER_MSG_PTZ_SYSTEM, PTZ_MSG_SYSTEM),
    ptz(STREAMER_MSG_PTZ_SYSTEM_SET, PTZ_MSG_SYSTEM_SET, 4),
    ptz(STREAMER_MSG_DOME_MAINTAIN, PTZ_MSG_DOME_MAINTAIN, kStageText),
    ptz(STREAMER_MSG_PTZ_COMM, PTZ_MSG_COMM),
    ptz(STREAMER_MSG_PTZ_COMM_SET, PTZ_MSG_COMM_SET, 8),
    local(STREAMER_MSG_PTZ_SERIAL_EXT, nullptr, kSerial + 32, 8),
    ptz(STREAMER_MSG_LENS, PTZ_MSG_LENS),
    codec(STREAMER_MSG_KEYFRAME, CODEC_MSG_KEYFRAME, false),
    codec(STREAMER_MSG_CAPTURE_REFRESH, CODEC_MSG_CAPTURE_REFRESH, false),
    codec(STREAMER_MSG_RELOAD, CODEC_MSG_RESTART, false, 0, 0, on_reload),
    local(STREAMER_MSG_FLAG_SET, on_flag),
    local(STREAMER_MSG_FLAG_CLEAR, on_flag),
    local(STREAMER_MSG_OSD, nullptr, SECTION(osd)),
};

// Rows in id order, each id once: the lookup may stop at the first match.
constexpr bool routes_ordered() {
  for (size_t i = 1; i < std::size(kRoutes); ++i)
    if (kRoutes[i - 1].id >= kRoutes[i].id) return false;
  return true;
}
static_assert(routes_ordered());

constexpr bool ptz_routes_in_range() {
  for (const Route& r : kRoutes) {
    if (r.stage && (r.id < kPtzFirst || r.id > kPtzLast)) return false;
    if (r.stage && r.stage != kStageText && r.stage > kPtzBlockSize) return false;
  }
  return true;
}
static_assert(ptz_routes_in_range());

const Route* route_of(uint32_t id) {
  for (const Route& r : kRoutes) {
    if (r.id == id) return &r;
    if (r.id > id) break;
  }
  return nullptr;
}

// Stages the values of a PTZ group message in its block outside g_currset and
// copies them to `copy` (*staged: their length); false (nothing forwarded)
// when the message is short. The copy travels with the forwarded message: the
// stored block is only the last one, which a quick second message would
// already have replaced when the PTZ thread reads the first.
bool stage_ptz_block(const QueueMsgHeader& h, const QueueMsgPayload& p, uint16_t stage, uint8_t* copy,
                     uint32_t* staged) {
  uint8_t* block = g_ptzBlocks[h.id - kPtzFirst];
  if (stage == kStageText) {
    // A text: cut to fit the block and always terminated.
    size_t len = h.kind == MSG_KIND_DATA ? h.length : 0;
    if (len > kPtzBlockSize - 1) len = kPtzBlockSize - 1;
    std::lock_guard<std::mutex> l(g_currsetLock);
    std::memset(block, 0, kPtzBlockSize);
    std::memcpy(block, p.data, len);
    std::memcpy(copy, block, kPtzBlockSize);
    *staged = kPtzBlockSize;
    return true;
  }
  if (!section_fits(h, stage)) return false;
  std::lock_guard<std::mutex> l(g_currsetLock);
  std::memcpy(block, p.data, stage);
  std::memcpy(copy, block, stage);
  *staged = stage;
  return true;
}

// Reports of the private queue and what they become for the system manager;
// two carry a section that the PTZ thread changed into the shared image first.
struct Relay {
  uint32_t report;
  uint32_t notice;
  uint32_t off = 0, len = 0;  // section copied to the shared image (len 0: none)
};
constexpr Relay kRelays[] = {
    {CODEC_MSG_REPORT, STREAMER_NOTE_CODEC_REPORT},
    {PTZ_REPORT_379, STREAMER_NOTE_PTZ_16},
    {PTZ_REPORT_DOME_SILENT, STREAMER_NOTE_DOME_SILENT},
    {PTZ_REPORT_MODULE_SETUP, STREAMER_NOTE_MODULE_SETUP},
    {PTZ_REPORT_MAINTAIN_DONE, STREAMER_NOTE_MAINTAIN_DONE},
    {PTZ_REPORT_NETWORK, STREAMER_NOTE_NETWORK, SECTION(network)},
    {PTZ_REPORT_OSD, STREAMER_NOTE_OSD, SECTION(osd)},
    {PTZ_REPORT_START, STREAMER_NOTE_PTZ_START},
};

void relay_report(uint32_t id, uint32_t* param) {
  for (const Relay& r : kRelays) {
    if (r.report != id) continue;
    if (r.len) copy_to_shared(r.off, r.len);
    streamerMesg_SendToSystem(g_streamer.sys_queue, r.notice, param);
    return;
  }
}

}  // namespace

int streamer_PtzBlock(uint32_t incoming_id, void* out, size_t size) {
  if (incoming_id < kPtzFirst || incoming_id > kPtzLast || !out) return -1;
  if (size > kPtzBlockSize) size = kPtzBlockSize;
  std::lock_guard<std::mutex> l(g_currsetLock);
  std::memcpy(out, g_ptzBlocks[incoming_id - kPtzFirst], size);
  return 0;
}

int streamer_SettingFlag() { return g_settingFlag; }

void streamer_HandleSystemMessage(const QueueMsgHeader& h, const QueueMsgPayload& p, uint32_t* param) {
  const Route* r = route_of(h.id);
  if (!r) return;  // ids without a row are taken and ignored
  if (r->len) {
    bool stored = false;
    switch (r->pick) {
      case Pick::whole: stored = store(h, p, r->off, r->len); break;
      case Pick::by_param: stored = store_index(h, p, *param, r->off, r->len); break;
      case Pick::by_param_low: stored = store_index(h, p, *param & 0xff, r->off, r->len); break;
    }
    if (!stored) return;
  }
  uint8_t staged_block[kPtzBlockSize];
  uint32_t staged = 0;
  if (r->stage && !stage_ptz_block(h, p, r->stage, staged_block, &staged)) return;
  const LoopMsg m{h, p, param};
  if (r->code && !r->code(m)) return;
  const uint32_t* fwd = r->with_param ? param : nullptr;
  if (r->to == To::codec)
    streamerMesg_SendToCodec(g_streamer.priv_queue, r->internal, fwd);
  else if (r->to == To::ptz && staged)
    streamerMesg_SendBlockToPtz(g_streamer.priv_queue, r->internal, fwd, staged_block, staged);
  else if (r->to == To::ptz)
    streamerMesg_SendToPtz(g_streamer.priv_queue, r->internal, fwd);
}

void streamer_HandlePrivateMessage(const QueueMsgHeader& h, uint32_t* param) { relay_report(h.id, param); }

int streamer_LoopPass() {
  LoopState& s = g_loop;
  if (RecvQDXMessage(g_streamer.sys_queue, MODULE_STREAMER, &s.header, &s.payload) > 0) {
    s.param = s.header.kind == MSG_KIND_NONE ? 0 : s.payload.param;
    streamer_HandleSystemMessage(s.header, s.payload, &s.param);
  }
  if (RecvQDXMessage(g_streamer.priv_queue, MODULE_STREAMER, &s.header, &s.payload) > 0) {
    s.param = s.header.kind == MSG_KIND_NONE ? 0 : s.payload.param;
    streamer_HandlePrivateMessage(s.header, &s.param);
  }
  if (g_currset.record.storage_state == 6) {
    long now = get_cur_sys();
    if (now > s.record_mark) {
      s.record_mark = now;
      system_cpu_load_check();
      REC_CheckStatusChange();
    }
  }
  event_loop(1);
  sched_yield();
  host_sleep_us(10000);
  return g_streamer.run.load();
}

void streamer_LoopStart() { g_loop.record_mark = get_cur_sys(); }
