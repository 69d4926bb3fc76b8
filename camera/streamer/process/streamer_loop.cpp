// The main thread's settings-message loop: section stores, internal commands,
// recorder calls, report relays, and the 400-ms tick.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sched.h>
#include <unistd.h>

#include "camlog.h"
#include "mediavault.h"
#include "streamer.h"
#include "streamer_loop.h"
#include "streamer_mesg.h"

namespace {

constexpr const char* kSrc = "streamer";

// Blocks of values for the PTZ thread, one per incoming id 244-290.
constexpr uint32_t kPtzFirst = 244, kPtzLast = 290;
uint8_t g_ptzBlocks[kPtzLast - kPtzFirst + 1][128];
int g_flag294;

struct LoopState {
  QueueMsgHeader header{};
  QueueMsgPayload payload{};
  uint32_t param = 0;
  long record_mark = 0;
};
LoopState g_loop;

// Bytes a PTZ block message stores before it is forwarded (0: nothing stored;
// 128 with text: a terminated text).
size_t ptz_store_size(uint32_t id) {
  switch (id) {
    case 251: case 253: case 261: case 263: case 279: case 285: return 4;
    case 255: case 277: case 281: case 288: return 8;
    case 245: case 247: case 249: case 257: case 259: case 283: return 12;
    case 265: case 269: return 32;
    case 271: return 36;
    case 267: return 40;
    case 273: return 6;
    case 275: return 96;
    case 286: return 128;
    default: return 0;
  }
}

uint32_t ptz_forward_id(uint32_t id) {
  if (id >= 244 && id <= 249) return id + 85;
  if (id >= 250 && id <= 288) return id + 86;
  if (id == 290) return 377;
  return 0;
}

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

#define GS_AT(member) offsetof(GlobalSetting, member), sizeof(GlobalSetting::member)

bool store_index(const QueueMsgHeader& h, const QueueMsgPayload& p, uint32_t index, size_t base, size_t size) {
  if (index > 3) {
    CAM_ERR(STREAMER_TAG, kSrc, "message %u names record %u: rejected \n", h.id, index);
    return false;
  }
  return store(h, p, base + index * size, size);
}

void copy_to_shared(size_t off, size_t size) {
  std::lock_guard<std::mutex> l(g_currsetLock);
  std::memcpy(reinterpret_cast<uint8_t*>(g_streamer.shm_set) + off, reinterpret_cast<uint8_t*>(&g_currset) + off,
              size);
}

// Id 225: operations 1 and 3 name a region that must be in the stored record.
bool vmd_region_known(uint32_t param) {
  uint32_t op = (param >> 8) & 0xff, rid = param >> 16;
  if (op != 1 && op != 3) return true;
  if (op == 3 && rid == 0xff) return true;
  const VmdSetting& rec = g_currset.vmd[param & 0xff];
  for (int k = 0; k < 4; ++k)
    if (rec.region[k].md_rgn_id == rid) return true;
  CAM_ERR(STREAMER_TAG, kSrc, "Can't find VMD ID(ID : 0x%04X\n", rid);
  return false;
}

void read_smtp_file() {
  const char* fixed = "/mnt/user/conf.d/smtp_info";
  std::string path = host_path(fixed);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    CAM_ERR(STREAMER_TAG, kSrc, "Can't open info from %s: %s\n", fixed, std::strerror(errno));
    return;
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
}

void handle_ptz_block(const QueueMsgHeader& h, const QueueMsgPayload& p, uint32_t* param) {
  size_t n = ptz_store_size(h.id);
  uint8_t* block = g_ptzBlocks[h.id - kPtzFirst];
  if (h.id == 286) {
    // A text: cut to fit the block and always terminated.
    size_t len = h.kind == MSG_KIND_DATA ? h.length : 0;
    if (len > sizeof(g_ptzBlocks[0]) - 1) len = sizeof(g_ptzBlocks[0]) - 1;
    std::lock_guard<std::mutex> l(g_currsetLock);
    std::memset(block, 0, sizeof(g_ptzBlocks[0]));
    std::memcpy(block, p.data, len);
  } else if (n) {
    if (!section_fits(h, n)) return;
    std::lock_guard<std::mutex> l(g_currsetLock);
    std::memcpy(block, p.data, n);
  }
  streamerMesg_SendToPtz(g_streamer.priv_queue, ptz_forward_id(h.id), param);
}

void relay_report(uint32_t id, uint32_t* param) {
  const int sq = g_streamer.sys_queue;
  switch (id) {
    case 324: streamerMesg_SendToSystem(sq, 226, param); break;
    case 379: streamerMesg_SendToSystem(sq, 16, param); break;
    case 380: streamerMesg_SendToSystem(sq, 17, param); break;
    case 381: streamerMesg_SendToSystem(sq, 14, param); break;
    case 382: streamerMesg_SendToSystem(sq, 18, param); break;
    case 383:
      copy_to_shared(GS_AT(network));
      streamerMesg_SendToSystem(sq, 19, param);
      break;
    case 384:
      copy_to_shared(GS_AT(osd));
      streamerMesg_SendToSystem(sq, 20, param);
      break;
    case 385: streamerMesg_SendToSystem(sq, 21, param); break;
    default: break;
  }
}

void stop_requested() {
  streamer_StopPlaybackServices();
  REC_Stop();
  std::deque<KeptMessage> kept;
  streamerMesg_StopCodec(g_streamer.priv_queue, &kept);
  // Reports that arrived while the codec thread was stopping still reach the
  // system manager.
  for (KeptMessage& k : kept) relay_report(k.header.id, &k.param);
  g_streamer.run = 0;
}

}  // namespace

int streamer_PtzBlock(uint32_t incoming_id, void* out, size_t size) {
  if (incoming_id < kPtzFirst || incoming_id > kPtzLast || !out) return -1;
  if (size > sizeof(g_ptzBlocks[0])) size = sizeof(g_ptzBlocks[0]);
  std::lock_guard<std::mutex> l(g_currsetLock);
  std::memcpy(out, g_ptzBlocks[incoming_id - kPtzFirst], size);
  return 0;
}

int streamer_Flag294() { return g_flag294; }

void streamer_HandleSystemMessage(const QueueMsgHeader& h, const QueueMsgPayload& p, uint32_t* param) {
  const int cq = g_streamer.priv_queue;
  const int type = streamer_sensor_type();
  const bool ptz = streamer_has_ptz();
  switch (h.id) {
    case 49: streamerMesg_SendToPtz(cq, 335, param); break;
    case 200: SendQDXReady(g_streamer.sys_queue, MODULE_STREAMER, h.source); break;
    case 206: streamerMesg_SendToCodec(cq, 301, nullptr); break;
    case 208: stop_requested(); break;
    case 209:
      if (store_index(h, p, *param, offsetof(GlobalSetting, stream), sizeof(StreamRecord)))
        streamerMesg_SendToCodec(cq, 303, param);
      break;
    case 210:
      if (store(h, p, GS_AT(liveview))) streamerMesg_SendToCodec(cq, 310, nullptr);
      break;
    case 212:
      if (!store(h, p, GS_AT(aeawb))) break;
      if (type == 2 || type == 4) {
        std::lock_guard<std::mutex> l(g_currsetLock);
        std::memcpy(&g_currset.daynight, &g_streamer.shm_set->daynight, sizeof(DayNightSetting));
      }
      streamerMesg_SendToCodec(cq, 304, nullptr);
      break;
    case 213:
      if (type == 3) streamerMesg_SendToCodec(cq, 305, nullptr);
      break;
    case 215:
      if (!store(h, p, GS_AT(image))) break;
      if (*param && ptz) streamerMesg_SendToPtz(cq, 327, param);
      streamerMesg_SendToCodec(cq, 311, param);
      break;
    case 216:
    case 217:
      if (!store(h, p, GS_AT(daynight))) break;
      if (type == 2 && ptz) streamerMesg_SendToPtz(cq, h.id == 216 ? 375 : 376, param);
      else if (h.id == 216) streamerMesg_SendToCodec(cq, 312, nullptr);
      else streamerMesg_SendToCodec(cq, 313, param);
      break;
    case 218: case 219: case 220:
      if (store(h, p, GS_AT(image))) streamerMesg_SendToCodec(cq, h.id + 96, nullptr);
      break;
    case 221: streamerMesg_SendToPtz(cq, 328, param); break;
    case 222:
      if (store(h, p, GS_AT(stream))) streamerMesg_SendToCodec(cq, 302, nullptr);
      break;
    case 223:
      if (store_index(h, p, *param, offsetof(GlobalSetting, stream), sizeof(StreamRecord)))
        streamerMesg_SendToCodec(cq, 301, param);
      break;
    case 224:
      if (store(h, p, GS_AT(audio))) streamerMesg_SendToCodec(cq, 306, param);
      break;
    case 225:
      if (store_index(h, p, *param & 0xff, offsetof(GlobalSetting, vmd), sizeof(VmdSetting)) &&
          vmd_region_known(*param))
        streamerMesg_SendToCodec(cq, 321, param);
      break;
    case 227: read_smtp_file(); break;
    case 228:
      if (store(h, p, GS_AT(ftp))) streamerMesg_SendToCodec(cq, 325, param);
      break;
    case 229:
      if (store(h, p, GS_AT(eventaction))) streamerMesg_SendToCodec(cq, 307, param);
      break;
    case 231:
      if (store(h, p, GS_AT(privacymask))) streamerMesg_SendToCodec(cq, 323, param);
      break;
    case 232:
      if (!section_fits(h, sizeof(g_eventCaptureBlock))) break;
      std::memcpy(g_eventCaptureBlock, p.data, sizeof(g_eventCaptureBlock));
      streamerMesg_SendToCodec(cq, 232, nullptr);
      break;
    case 233: streamerMesg_SendToCodec(cq, 233, param); break;
    case 234: streamerMesg_SendToPtz(cq, 378, param); break;
    case 236:
      if (!store(h, p, GS_AT(record))) break;
      Record_Setup_Info(&g_currset.record);
      Record_SD_State_Check();
      break;
    case 237:
      if (store(h, p, GS_AT(record))) Record_SD_State_FULL();
      break;
    case 238:
      if (!store(h, p, GS_AT(record))) break;
      if (g_currset.record.storage_state == 5) {
        {
          std::lock_guard<std::mutex> l(g_currsetLock);
          g_currset.record.storage.status = 2;
        }
        system_cpu_load_init();
      }
      Record_Setup_Info(&g_currset.record);
      Record_Setup_Check();
      break;
    case 239:
      if (!store(h, p, GS_AT(record))) break;
      sync();
      Record_Setup_Info(&g_currset.record);
      Record_Setup_Check();
      break;
    case 240:
      if (!store(h, p, GS_AT(record))) break;
      Record_Setup_Info(&g_currset.record);
      Record_Setup_Check();
      break;
    case 241:
      if (section_fits(h, 6)) Record_Event_Set(p.data);
      break;
    case 242:
      if (section_fits(h, 1)) Record_QueueFull_Set(p.data);
      break;
    case 243:
      if (store(h, p, offsetof(GlobalSetting, ptzserial), 32)) streamerMesg_SendToPtz(cq, 326, nullptr);
      break;
    case 289:
      store(h, p, offsetof(GlobalSetting, ptzserial) + 32, 8);
      break;
    case 291: case 292: streamerMesg_SendToCodec(cq, h.id + 28, nullptr); break;
    case 293: {
      {
        std::lock_guard<std::mutex> l(g_currsetLock);
        std::memcpy(&g_currset, g_streamer.shm_set, sizeof(GlobalSetting));
      }
      streamerMesg_SendToCodec(cq, 302, nullptr);
      break;
    }
    case 294: case 295:
      if (*param < 5) g_flag294 = h.id == 294;
      break;
    case 296: store(h, p, GS_AT(osd)); break;
    default:
      if (h.id >= kPtzFirst && h.id <= kPtzLast) handle_ptz_block(h, p, param);
      break;
  }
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
