// Message routines: each builds its message on its own stack and sends once.
#include "streamer_mesg.h"

#include <cstddef>
#include <cstring>

#include "camlog.h"
#include "streamer.h"

uint8_t g_eventCaptureBlock[12];

namespace {

constexpr const char* kSrc = "streamerMesg";

int send(int queue, uint32_t dst, uint32_t src, uint32_t id, uint32_t kind, uint32_t param, const void* data,
         uint32_t length) {
  QueueMsgHeader h{dst, src, id, 0, kind};
  if (kind == MSG_KIND_NONE) return SendQDXMessage(queue, &h, nullptr);
  static thread_local QueueMsgPayload p;
  p.destination = dst;
  p.source = src;
  p.param = param;
  if (kind == MSG_KIND_DATA) {
    if (length > QUEUE_MSG_MAX_DATA) return -1;
    if (data) std::memcpy(p.data, data, length);
    h.length = length;
  }
  return SendQDXMessage(queue, &h, &p);
}

// Sends a copy of bytes [off, off + len) of g_currset.
int send_section(int queue, uint32_t dst, uint32_t src, uint32_t id, uint32_t param, size_t off, size_t len) {
  static thread_local uint8_t copy[sizeof(GlobalSetting)];
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    std::memcpy(copy, reinterpret_cast<const uint8_t*>(&g_currset) + off, len);
  }
  return send(queue, dst, src, id, MSG_KIND_DATA, param, copy, static_cast<uint32_t>(len));
}

// param followed by 12 zero bytes.
int send_param_block(int queue, uint32_t dst, uint32_t src, uint32_t id, uint32_t param) {
  uint8_t block[16] = {};
  std::memcpy(block, &param, 4);
  return send(queue, dst, src, id, MSG_KIND_DATA, param, block, sizeof(block));
}

#define GS_AT(member) offsetof(GlobalSetting, member), sizeof(GlobalSetting::member)

}  // namespace

int streamerMesg_SendToCodec(int queue, uint32_t id, const uint32_t* param) {
  const uint32_t pv = param ? *param : 0;
  const uint32_t dst = MODULE_STREAMER_CODEC, src = MODULE_STREAMER;
  switch (id) {
    case 232:
      return send(queue, dst, src, id, MSG_KIND_DATA, 0, g_eventCaptureBlock, sizeof(g_eventCaptureBlock));
    case 233:
      return send_param_block(queue, dst, src, id, pv);
    case 300: case 305: case 319: case 320:
      return send(queue, dst, src, id, MSG_KIND_NONE, 0, nullptr, 0);
    case 301: case 303:
      if (pv > 3) return -1;
      return send_section(queue, dst, src, id, id == 301 ? 1 : 0,
                          offsetof(GlobalSetting, stream) + pv * sizeof(StreamRecord), sizeof(StreamRecord));
    case 302:
      return send_section(queue, dst, src, id, 1, GS_AT(stream));
    case 304:
      return send_section(queue, dst, src, id, 0, GS_AT(aeawb));
    case 306:
      return send_section(queue, dst, src, id, 0, GS_AT(audio));
    case 307:
      return send_section(queue, dst, src, id, pv, GS_AT(eventaction));
    case 310:
      return send_section(queue, dst, src, id, 0, GS_AT(liveview));
    case 311:
      return send_section(queue, dst, src, id, pv, GS_AT(image));
    case 312:
      return send_section(queue, dst, src, id, 0, GS_AT(daynight));
    case 313:
      return send_section(queue, dst, src, id, pv, GS_AT(daynight));
    case 314: case 315: case 316:
      return send_section(queue, dst, src, id, 0, GS_AT(image));
    case 321:
      if ((pv & 0xff) > 3) return -1;
      return send_section(queue, dst, src, id, pv, offsetof(GlobalSetting, vmd) + (pv & 0xff) * sizeof(VmdSetting),
                          sizeof(VmdSetting));
    case 323:
      return send(queue, dst, src, id, MSG_KIND_PARAM, pv, nullptr, 0);
    case 325:  // the JPEG event-capture block: the last 64 bytes of the FTP section
      return send_section(queue, dst, src, id, 0, offsetof(GlobalSetting, ftp) + sizeof(FtpSetting) - 64, 64);
    default:
      return -1;
  }
}

int streamerMesg_SendToPtz(int queue, uint32_t id, const uint32_t* param) {
  const uint32_t pv = param ? *param : 0;
  const uint32_t dst = MODULE_STREAMER_PTZ, src = MODULE_STREAMER;
  if (id == 326) {
    uint32_t first;
    {
      std::lock_guard<std::mutex> l(g_currsetLock);
      first = rec_u32(&g_currset.ptzserial, 0);
    }
    return send_section(queue, dst, src, id, first, offsetof(GlobalSetting, ptzserial), 32);
  }
  if (id == 378) return send_param_block(queue, dst, src, id, pv);
  if (id >= 327 && id <= 377) return send(queue, dst, src, id, MSG_KIND_PARAM, pv, nullptr, 0);
  return -1;
}

int streamerMesg_SendToSystem(int queue, uint32_t id, const uint32_t* param) {
  const uint32_t pv = param ? *param : 0;
  const uint32_t dst = MODULE_SYSTEM, src = MODULE_STREAMER;
  switch (id) {
    case 14: case 202:
      return send(queue, dst, src, id, MSG_KIND_NONE, 0, nullptr, 0);
    case 15: {
      if (pv > 3) return -1;
      size_t off = offsetof(GlobalSetting, stream) + pv * sizeof(StreamRecord) + offsetof(StreamRecord, roi);
      return send_section(queue, dst, src, id, pv, off, sizeof(RoiBlock));
    }
    case 16: case 17: case 18: case 21: case 235:
      return send_param_block(queue, dst, src, id, pv);
    case 19:
      return send_section(queue, dst, src, id, pv, GS_AT(network));
    case 20:
      return send_section(queue, dst, src, id, pv, GS_AT(osd));
    case 122:
      return send_section(queue, dst, src, id, 0, GS_AT(record));
    case 226:
      return send(queue, dst, src, id, MSG_KIND_DATA, pv, &pv, 4);
    default:
      return -1;
  }
}

int streamerMesg_StopCodec(int queue, std::deque<KeptMessage>* kept) {
  if (send(queue, MODULE_STREAMER_CODEC, MODULE_STREAMER, MSG_TO_STREAMERCODEC_TERMINATE, MSG_KIND_NONE, 0, nullptr,
           0) < 0) {
    CAM_ERR(STREAMER_TAG, kSrc, "msgsnd() error \n");
    return -1;
  }
  const long start = get_cur_sys();
  static QueueMsgPayload payload;
  for (;;) {
    QueueMsgHeader h{};
    if (RecvQDXMessage(queue, MODULE_STREAMER, &h, &payload) > 0) {
      if (h.id == MSG_FM_STREAMERCODEC_TERMINATED) return 0;
      if (kept && kept->size() < 64) kept->push_back(KeptMessage{h, h.kind == MSG_KIND_NONE ? 0 : payload.param});
      continue;
    }
    if (get_cur_sys() - start > 15) {
      CAM_ERR(STREAMER_TAG, kSrc, "failed to receive MSG_FM_STREAMERCODEC_TERMINATED \n");
      return -1;
    }
    host_sleep_us(1000);
  }
}

int streamerMesg_CodecReply(int queue, uint32_t id, const uint32_t* param) {
  if (id == MSG_FM_STREAMERCODEC_TERMINATED)
    return send(queue, MODULE_STREAMER, MODULE_STREAMER_CODEC, id, MSG_KIND_NONE, 0, nullptr, 0);
  if (id == 324) return send(queue, MODULE_STREAMER, MODULE_STREAMER_CODEC, id, MSG_KIND_PARAM, param ? *param : 0,
                             nullptr, 0);
  return -1;
}

int streamerMesg_PtzReport(int queue, uint32_t id, const uint32_t* param) {
  if (id < 379 || id > 385) return -1;
  return send(queue, MODULE_STREAMER, MODULE_STREAMER_PTZ, id, MSG_KIND_PARAM, param ? *param : 0, nullptr, 0);
}
