// Message routines: each builds its message on its own stack and sends once.
#include "streamer_mesg.h"

#include <cstddef>
#include <cstring>

#include "camlog.h"
#include "streamer.h"

// Turns a message id into a queue message and sends it between the streamer, its codec and PTZ
// threads and the system module. The id decides the payload: none, a single parameter, a small
// block, or a section of g_currset. Sections are copied under g_currsetLock and sent after it is
// released, and every message leaves through send(). Ids or indexes outside the accepted ranges
// give -1 with nothing sent. streamerMesg_StopCodec also receives, as it waits for the codec
// thread's answer.
uint8_t g_eventCaptureBlock[12];

namespace {

constexpr const char* kSrc = "streamerMesg";

// MSG_KIND_NONE sends the header alone, MSG_KIND_DATA adds param and data, and other kinds carry
// just param with a length of 0.
int send(int queue, uint32_t dst, uint32_t src, uint32_t id, uint32_t kind, uint32_t param, const void* data,
         uint32_t length) {
  QueueMsgHeader h{dst, src, id, 0, kind};
  if (kind == MSG_KIND_NONE) return SendQDXMessage(queue, &h, nullptr);
  // One buffer per thread keeps the payload off the stack and lets several threads send without a
  // lock. It is reused, so only param and the first h.length data bytes belong to the current
  // message.
  static thread_local QueueMsgPayload p;
  p.destination = dst;
  p.source = src;
  p.param = param;
  if (kind == MSG_KIND_DATA) {
    // Oversized data is refused rather than cut short.
    if (length > QUEUE_MSG_MAX_DATA) return -1;
    if (data) std::memcpy(p.data, data, length);
    h.length = length;
  }
  return SendQDXMessage(queue, &h, &p);
}

// Sends a copy of bytes [off, off + len) of g_currset.
int send_section(int queue, uint32_t dst, uint32_t src, uint32_t id, uint32_t param, size_t off, size_t len) {
  // Sized for the whole GlobalSetting so that any section fits. Callers must keep off + len inside
  // that structure, as it is not checked here. The copy means the lock is not held while sending.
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
  // The value travels twice, in the payload's param and as the first four data bytes in native
  // byte order.
  std::memcpy(block, &param, 4);
  return send(queue, dst, src, id, MSG_KIND_DATA, param, block, sizeof(block));
}

// Expands to two arguments, the offset and the size that end the parameter list of send_section.
#define GS_AT(member) offsetof(GlobalSetting, member), sizeof(GlobalSetting::member)

}  // namespace

int streamerMesg_SendToCodec(int queue, uint32_t id, const uint32_t* param) {
  // A null param counts as 0, so for the indexed ids below it selects record 0.
  const uint32_t pv = param ? *param : 0;
  const uint32_t dst = MODULE_STREAMER_CODEC, src = MODULE_STREAMER;
  switch (id) {
    case CODEC_MSG_EVENT_CAPTURE:
      return send(queue, dst, src, id, MSG_KIND_DATA, 0, g_eventCaptureBlock, sizeof(g_eventCaptureBlock));
    case CODEC_MSG_AUDIO_ALERT: return send_param_block(queue, dst, src, id, pv);
    case MSG_TO_STREAMERCODEC_TERMINATE:
    case CODEC_MSG_LANGUAGE:
    case CODEC_MSG_KEYFRAME:
    case CODEC_MSG_CAPTURE_REFRESH: return send(queue, dst, src, id, MSG_KIND_NONE, 0, nullptr, 0);
    case CODEC_MSG_STREAM:
    case CODEC_MSG_WINDOW:
      // Here param is an index from 0 to 3, and pv = 2 sends the third StreamRecord. The index
      // itself is not passed on: the message's param is 1 for CODEC_MSG_STREAM and 0 for
      // CODEC_MSG_WINDOW.
      if (pv > 3) return -1;
      return send_section(queue, dst, src, id, id == CODEC_MSG_STREAM ? 1 : 0,
                          offsetof(GlobalSetting, stream) + pv * sizeof(StreamRecord), sizeof(StreamRecord));
    // Unlike CODEC_MSG_STREAM, this sends all the stream records in one message.
    case CODEC_MSG_RESTART: return send_section(queue, dst, src, id, 1, GS_AT(stream));
    case CODEC_MSG_AEAWB: return send_section(queue, dst, src, id, 0, GS_AT(aeawb));
    case CODEC_MSG_AUDIO: return send_section(queue, dst, src, id, 0, GS_AT(audio));
    case CODEC_MSG_EVENT_ACTION: return send_section(queue, dst, src, id, pv, GS_AT(eventaction));
    case CODEC_MSG_TV: return send_section(queue, dst, src, id, 0, GS_AT(liveview));
    case CODEC_MSG_IMAGE: return send_section(queue, dst, src, id, pv, GS_AT(image));
    case CODEC_MSG_DAYNIGHT: return send_section(queue, dst, src, id, 0, GS_AT(daynight));
    case CODEC_MSG_DAYNIGHT_FORCED: return send_section(queue, dst, src, id, pv, GS_AT(daynight));
    case CODEC_MSG_BLC:
    case CODEC_MSG_SPECIAL:
    case CODEC_MSG_PRIVACY_LG: return send_section(queue, dst, src, id, 0, GS_AT(image));
    case CODEC_MSG_MOTION:
      // Only the low byte is the index; the upper bits are passed through for the receiver. The
      // value 0x00050102 sends vmd[2] with the full value as param.
      if ((pv & 0xff) > 3) return -1;
      return send_section(queue, dst, src, id, pv, offsetof(GlobalSetting, vmd) + (pv & 0xff) * sizeof(VmdSetting),
                          sizeof(VmdSetting));
    case CODEC_MSG_PRIVACY: return send(queue, dst, src, id, MSG_KIND_PARAM, pv, nullptr, 0);
    case CODEC_MSG_CAPTURE_SETTING:  // the JPEG event-capture block: the last 64 bytes of the FTP section
      return send_section(queue, dst, src, id, 0, offsetof(GlobalSetting, ftp) + sizeof(FtpSetting) - 64, 64);
    default: return -1;
  }
}

int streamerMesg_SendToPtz(int queue, uint32_t id, const uint32_t* param) {
  const uint32_t pv = param ? *param : 0;
  const uint32_t dst = MODULE_STREAMER_PTZ, src = MODULE_STREAMER;
  if (id == PTZ_MSG_SERIAL) {
    uint32_t first;
    {
      // The inner scope releases the lock before send_section, which takes the same mutex itself.
      // std::mutex is not recursive, so holding it across that call would deadlock.
      std::lock_guard<std::mutex> l(g_currsetLock);
      first = rec_u32(&g_currset.ptzserial, 0);
    }
    return send_section(queue, dst, src, id, first, offsetof(GlobalSetting, ptzserial), 32);
  }
  if (id == PTZ_MSG_EVENT_PRESET) return send_param_block(queue, dst, src, id, pv);
  // Both ends of the range are included, and these ids carry nothing but the parameter.
  if (id >= PTZ_MSG_IMAGE && id <= PTZ_MSG_LENS) return send(queue, dst, src, id, MSG_KIND_PARAM, pv, nullptr, 0);
  return -1;
}

int streamerMesg_SendBlockToPtz(int queue, uint32_t id, const uint32_t* param, const void* block, uint32_t length) {
  // Accepts the same id range as the plain parameter messages of streamerMesg_SendToPtz, but with
  // up to 128 bytes supplied by the caller.
  if (id < PTZ_MSG_IMAGE || id > PTZ_MSG_LENS || !block || length > 128) return -1;
  return send(queue, MODULE_STREAMER_PTZ, MODULE_STREAMER, id, MSG_KIND_DATA, param ? *param : 0, block, length);
}

int streamerMesg_SendToSystem(int queue, uint32_t id, const uint32_t* param) {
  const uint32_t pv = param ? *param : 0;
  const uint32_t dst = MODULE_SYSTEM, src = MODULE_STREAMER;
  switch (id) {
    case STREAMER_NOTE_MODULE_SETUP:
    case STREAMER_NOTE_ENDING: return send(queue, dst, src, id, MSG_KIND_NONE, 0, nullptr, 0);
    case STREAMER_NOTE_ROI: {
      if (pv > 3) return -1;
      // Adds three offsets: the stream array, the chosen record and roi inside that record. With
      // pv = 1 it addresses stream[1].roi.
      size_t off = offsetof(GlobalSetting, stream) + pv * sizeof(StreamRecord) + offsetof(StreamRecord, roi);
      return send_section(queue, dst, src, id, pv, off, sizeof(RoiBlock));
    }
    case STREAMER_NOTE_PTZ_16:
    case STREAMER_NOTE_DOME_SILENT:
    case STREAMER_NOTE_MAINTAIN_DONE:
    case STREAMER_NOTE_PTZ_START:
    case STREAMER_NOTE_235: return send_param_block(queue, dst, src, id, pv);
    case STREAMER_NOTE_NETWORK: return send_section(queue, dst, src, id, pv, GS_AT(network));
    case STREAMER_NOTE_OSD: return send_section(queue, dst, src, id, pv, GS_AT(osd));
    case STREAMER_NOTE_RECORD: return send_section(queue, dst, src, id, 0, GS_AT(record));
    // The same value is sent as param and as four data bytes. Pointing at the local is fine
    // because send() copies it before returning.
    case STREAMER_NOTE_CODEC_REPORT: return send(queue, dst, src, id, MSG_KIND_DATA, pv, &pv, 4);
    default: return -1;
  }
}

// Asks the codec thread to end and polls for its answer, returning 0 when it comes and -1 on a
// send error or timeout. Other messages for the streamer that arrive meanwhile are taken off the
// queue. If kept is given, up to 64 of them are stored there for the caller, with header and param
// but without their data.
int streamerMesg_StopCodec(int queue, std::deque<KeptMessage>* kept) {
  if (send(queue, MODULE_STREAMER_CODEC, MODULE_STREAMER, MSG_TO_STREAMERCODEC_TERMINATE, MSG_KIND_NONE, 0, nullptr,
           0) < 0) {
    CAM_ERR(STREAMER_TAG, kSrc, "msgsnd() error \n");
    return -1;
  }
  const long start = get_cur_sys();
  // Shared by all calls, so only one thread at a time may run this routine.
  static QueueMsgPayload payload;
  for (;;) {
    QueueMsgHeader h{};
    if (RecvQDXMessage(queue, MODULE_STREAMER, &h, &payload) > 0) {
      if (h.id == MSG_FM_STREAMERCODEC_TERMINATED) return 0;
      // A message without payload leaves the buffer as the previous one filled it, so its param is
      // recorded as 0 instead of being read.
      if (kept && kept->size() < 64) kept->push_back(KeptMessage{h, h.kind == MSG_KIND_NONE ? 0 : payload.param});
      continue;
    }
    // Reached only when no message was received, so the time is not checked while others are still
    // being drained. A difference of exactly 15 keeps waiting.
    if (get_cur_sys() - start > 15) {
      CAM_ERR(STREAMER_TAG, kSrc, "failed to receive MSG_FM_STREAMERCODEC_TERMINATED \n");
      return -1;
    }
    host_sleep_us(1000);
  }
}

// Runs in the opposite direction, from codec to streamer. The terminated reply is the one
// streamerMesg_StopCodec waits for, and it has no payload.
int streamerMesg_CodecReply(int queue, uint32_t id, const uint32_t* param) {
  if (id == MSG_FM_STREAMERCODEC_TERMINATED)
    return send(queue, MODULE_STREAMER, MODULE_STREAMER_CODEC, id, MSG_KIND_NONE, 0, nullptr, 0);
  if (id == CODEC_MSG_REPORT)
    return send(queue, MODULE_STREAMER, MODULE_STREAMER_CODEC, id, MSG_KIND_PARAM, param ? *param : 0, nullptr, 0);
  return -1;
}

int streamerMesg_PtzReport(int queue, uint32_t id, const uint32_t* param) {
  // The limits are inclusive, and an id outside them is refused before anything is sent.
  if (id < PTZ_REPORT_FIRST || id > PTZ_REPORT_LAST) return -1;
  return send(queue, MODULE_STREAMER, MODULE_STREAMER_PTZ, id, MSG_KIND_PARAM, param ? *param : 0, nullptr, 0);
}
