// Stream operations of the codec thread: system create, the H.264 and Motion
// JPEG streams, their windows and titles, resource creation and the full
// restart.
#include "codec_ops.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "ptz_services.h"
#include "camlog.h"
#include "codec_module.h"
#include "codec_setup.h"
#include "extapi_internal.h"
#include "resolutions.h"
#include "streamer.h"
#include "trovan.h"

namespace {

// Installed by the daemon's main before any thread starts.
CodecLiveServer g_liveServer{};

constexpr const char* kSrc = "streamerCodec";

constexpr uint16_t kEFocusWidth = 1152, kEFocusHeight = 864;

// The choice goes by stream index, not by picture size. streamerCodec_MjpegStream does not use it
// and passes 3 even for stream 0.
int vpp_of(uint32_t index) { return index == 0 ? 2 : 3; }

// A copy of one stream record of g_currset.
StreamRecord current_stream(uint32_t index) {
  // Returning a copy lets callers send commands without holding g_currsetLock. The mask keeps the
  // index inside the four records.
  std::lock_guard<std::mutex> l(g_currsetLock);
  return g_currset.stream[index & 3];
}

// op is sent unchanged as the parameter name of the zoom command, so these numbers belong to the
// command interface and cannot be renumbered here.
struct WindowOp {
  const char* text;
  int op;
};
constexpr WindowOp kWindowOps[] = {
    {"tele", 1},       {"zoomlevel", 2}, {"wide", 3},     {"up", 4},      {"down", 5},
    {"left", 6},       {"right", 7},     {"upleft", 8},   {"upright", 9}, {"downleft", 10},
    {"downright", 11}, {"telemax", 12},  {"widemax", 13},
};

// The window operation of a roi_move text (bounded by its array); 0 sets the
// window from x, y, width and height.
int window_op(const RoiBlock& roi) {
  // Lengths are compared before bytes, so "up" cannot match "upleft", and the text needs no
  // terminator when it fills its array. An empty or unknown text matches no entry.
  size_t n = gs_text_len(roi.roi_move);
  for (const WindowOp& w : kWindowOps)
    if (std::strlen(w.text) == n && std::memcmp(w.text, roi.roi_move, n) == 0) return w.op;
  return 0;
}

// Creates one stream by its codec; 1 when it was created.
bool create_by_codec(const StreamRecord& rec) {
  // The result says that the codec value is a known one, 1 for H.264 or 0 for Motion JPEG; the
  // outcome of the create call is not part of it.
  if (rec.codec == 1) {
    streamerCodec_H264Stream(&rec, CODEC_OP_CREATE);
    return true;
  }
  if (rec.codec == 0) {
    streamerCodec_MjpegStream(&rec, CODEC_OP_CREATE);
    return true;
  }
  return false;
}

}  // namespace

// ---- command plumbing ---------------------------------------------------------

ExtApiCommand codec_send(int channel, int cls, int sub, int vpp, int width, int height, int name, int value_size,
                         const CodecParams& params) {
  // The int arguments are narrowed to the widths of the fields, so callers have to keep channel,
  // sizes and names in range themselves.
  ExtApiCommand cmd{};
  cmd.channel = static_cast<uint16_t>(channel);
  cmd.cmdClass = static_cast<uint8_t>(cls);
  cmd.subCommand = static_cast<uint8_t>(sub);
  cmd.vppMode = static_cast<uint8_t>(vpp);
  cmd.width = static_cast<uint16_t>(width);
  cmd.height = static_cast<uint16_t>(height);
  cmd.paramName = static_cast<uint16_t>(name);
  cmd.valueSize = static_cast<uint8_t>(value_size);
  std::memcpy(cmd.params, params.bytes, sizeof(cmd.params));
  // The same cmd is passed by pointer and then returned, so values the call leaves in it reach the
  // caller. streamerCodec_StreamZoom reads the answer to its GET this way.
  ExtApi_SendCommand(&cmd, cmd.channel, cmd.cmdClass, cmd.subCommand, cmd.vppMode, cmd.width, cmd.height, cmd.paramName,
                     cmd.valueSize, nullptr);
  return cmd;
}

void codec_stage_text(const char* text, int length) { ExtApi_StageBurnInText(text, length); }

void codec_stage_block(const BurnInBlock* block) { ExtApi_StageBurnInBlock(block); }

int codec_sys_state() { return ea_sys(); }

// ---- shared state ---------------------------------------------------------------

void streamer_JpegPushSet(void* handle) {
  std::lock_guard<std::mutex> l(g_streamer.jpeg_push_lock);
  g_streamer.jpeg_push = handle;
}

// Reading and clearing under one hold of the lock gives a stored handle to a single caller; the
// next gets null until another is set.
void* streamer_JpegPushTake() {
  std::lock_guard<std::mutex> l(g_streamer.jpeg_push_lock);
  void* h = g_streamer.jpeg_push;
  g_streamer.jpeg_push = nullptr;
  return h;
}

int streamer_JpegPushOnOff(int on) {
  std::lock_guard<std::mutex> l(g_streamer.jpeg_push_lock);
  if (!g_streamer.jpeg_push) return -1;
  // Called with the lock still held, so no other thread can take the handle away during the call.
  return jpegm_OnOff(static_cast<JpegmHandle>(g_streamer.jpeg_push), on);
}

// Takes g_currsetLock, which is not recursive, so neither this nor a function that calls it
// (stream size, title, H.264 operations, system create) may run while the caller holds that lock.
// Both conditions are needed: flag 1 with a count of 0 is active, flag 1 with -1 is not.
bool streamerCodec_EFocusActive() {
  uint32_t flag;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    flag = g_currset.liveview.tv_efocus;
  }
  int32_t count = g_streamer.efocus_count.load();
  return flag == 1 && count != -1;
}

void streamerCodec_StreamSize(const StreamRecord* rec, uint16_t* width, uint16_t* height) {
  if (streamerCodec_EFocusActive()) {
    *width = kEFocusWidth;
    *height = kEFocusHeight;
    return;
  }
  *width = static_cast<uint16_t>(rec->width);
  *height = static_cast<uint16_t>(rec->height);
}

// ---- operations -----------------------------------------------------------------

int streamerCodec_SysCreate(const StreamRecord* stream1, int op) {
  if (op == CODEC_OP_CREATE) {
    if (!stream1) return -1;
    uint16_t w, h;
    streamerCodec_StreamSize(stream1, &w, &h);
    // Locked only now, because streamerCodec_StreamSize above takes the same lock.
    uint32_t dome;
    {
      std::lock_guard<std::mutex> l(g_currsetLock);
      dome = g_currset.dome_state;
    }
    // The value-size argument serves as a flag here: 1 for any non-zero dome_state, with no
    // parameters attached.
    codec_send(0, EXTAPI_CLASS_SYS, EXTAPI_SUB_CREATE, 2, w, h, 0, dome != 0 ? 1 : 0);
    return 0;
  }
  if (op == CODEC_OP_CLOSE) {
    codec_send(0, EXTAPI_CLASS_SYS, EXTAPI_SUB_RESET, 0, 0, 0, 0, 0);
    return 0;
  }
  return -1;
}

// For CODEC_OP_RECHECK rec must point to an array of four records; the other operations read just
// the first. An unknown operation sends nothing and returns 0.
int streamerCodec_H264Stream(const StreamRecord* rec, int op) {
  if (!rec || rec->stream_index > 3) return -1;
  const int ch = static_cast<int>(rec->stream_index);
  uint16_t w, h;
  streamerCodec_StreamSize(rec, &w, &h);
  switch (op) {
    case CODEC_OP_CREATE: {
      codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_SETSIZE, vpp_of(rec->stream_index), w, h, 0, 0);
      CodecParams p;
      p.set16(0, 2);
      p.set16(1, rec->roi.roi_zoom_enable != 0 ? 1 : 0);
      p.set16(2, rec->fps);
      // set32 fills words 3 and 4, which is why the next index is 5. The slot has two meanings,
      // told apart by word 6: with rc 1 and quality 80 it holds 80 and word 6 is 0, otherwise it
      // holds br and word 6 is 1.
      p.set32(3, rec->rc != 1 ? rec->br : rec->quality);
      p.set16(5, rec->pf);
      p.set16(6, rec->rc != 1 ? 1 : 0);
      p.set16(7, rec->gop_struct);
      p.set16(8, rec->gop);
      codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_CREATE, vpp_of(rec->stream_index), w, h, 1, 2, p);
      return 0;
    }
    case CODEC_OP_STOP: codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_STOP, 0, w, h, 0, 0); return 0;
    case CODEC_OP_RUN: codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_RUN, 0, w, h, 0, 0); return 0;
    // The parameter name 1 is all that separates this from the plain stop above; the channel is
    // still that of the record.
    case CODEC_OP_STOP_ALL: codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_STOP, 0, w, h, 1, 0); return 0;
    case CODEC_OP_RUN_ALL: codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_RUN, 0, w, h, 1, 0); return 0;
    case CODEC_OP_RECHECK:
      // In easy focus one size command on the first record's channel replaces the pass over the
      // four streams.
      if (streamerCodec_EFocusActive()) {
        codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_SETSIZE, 2, kEFocusWidth, kEFocusHeight,
                   EXTAPI_VID_PNAME_RECHECK_SKIP, 0);
        return 0;
      }
      for (int i = 0; i < 4; ++i) {
        const StreamRecord& r = rec[i];
        // Disabled records, bad indexes and, below, unknown codecs are passed over without an
        // error, so one such record does not keep the others from being checked.
        if (r.en != 1 || r.stream_index > 3) continue;
        int cls = r.codec == 1 ? EXTAPI_CLASS_VID : r.codec == 0 ? EXTAPI_CLASS_MJPEG : 0;
        if (!cls) continue;
        codec_send(static_cast<int>(r.stream_index), cls, EXTAPI_SUB_SETSIZE, vpp_of(r.stream_index),
                   static_cast<int>(r.width), static_cast<int>(r.height), EXTAPI_VID_PNAME_RECHECK, 0);
      }
      return 0;
    default: return 0;
  }
}

int streamerCodec_MjpegStream(const StreamRecord* rec, int op) {
  if (!rec || rec->stream_index > 3) return -1;
  const int ch = static_cast<int>(rec->stream_index);
  // Motion JPEG never takes the e-focus size.
  const int w = static_cast<int>(rec->width), h = static_cast<int>(rec->height);
  switch (op) {
    case CODEC_OP_CREATE: {
      codec_send(ch, EXTAPI_CLASS_MJPEG, EXTAPI_SUB_SETSIZE, 3, w, h, 0, 0);
      CodecParams p;
      p.set16(0, rec->fps);
      // Unlike H.264, quality and br are both sent, each in its own slot, and word 4 alone tells
      // which applies. br fills words 2 and 3.
      p.set16(1, rec->quality);
      p.set32(2, rec->br);
      p.set16(4, rec->rc != 1 ? 1 : 0);
      codec_send(ch, EXTAPI_CLASS_MJPEG, EXTAPI_SUB_CREATE, 3, w, h, 1, 2, p);
      return 0;
    }
    case CODEC_OP_STOP: codec_send(ch, EXTAPI_CLASS_MJPEG, EXTAPI_SUB_STOP, 3, w, h, 0, 0); return 0;
    case CODEC_OP_RUN: codec_send(ch, EXTAPI_CLASS_MJPEG, EXTAPI_SUB_RUN, 3, w, h, 0, 0); return 0;
    default: return 0;
  }
}

int streamerCodec_StreamZoom(const StreamRecord* rec) {
  // Stream 0 and disabled streams are refused before any command goes out. streamerCodec_Restart
  // calls this for each stream it creates and relies on that harmless -1 for stream 0.
  if (!rec || rec->stream_index == 0 || rec->stream_index > 3 || rec->en == 0) return -1;
  const int ch = static_cast<int>(rec->stream_index);
  const RoiBlock& roi = rec->roi;
  const int op = window_op(roi);
  // Operation 0 sets an explicit window and 2 carries a zoom value; the others are plain steps
  // whose name says everything, hence their value size of 0.
  if (op == 0) {
    CodecParams p;
    p.set16(0, static_cast<uint32_t>(roi.roi_x));
    p.set16(1, static_cast<uint32_t>(roi.roi_y));
    p.set16(2, static_cast<uint32_t>(roi.roi_width));
    p.set16(3, static_cast<uint32_t>(roi.roi_height));
    codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_SETCROP, 3, 0, 0, 0, 2, p);
  } else if (op == 2) {
    CodecParams p;
    p.set16(0, static_cast<uint32_t>(roi.roi_zoom));
    codec_send(ch, EXTAPI_CLASS_ZOOM, EXTAPI_SUB_SET, 3, 0, 0, 2, 2, p);
  } else {
    codec_send(ch, EXTAPI_CLASS_ZOOM, EXTAPI_SUB_SET, 3, 0, 0, op, 0);
  }
  // The window is read back after each change, so g_currset ends up with what the module reports
  // and not with what was asked. The lock is taken after this exchange and is not held while the
  // command runs.
  ExtApiCommand reply = codec_send(ch, EXTAPI_CLASS_ZOOM, EXTAPI_SUB_GET, 3, 0, 0, 14, 0);
  std::lock_guard<std::mutex> l(g_currsetLock);
  // rec may be a caller's copy, so the result goes to the shared record by index; rec keeps its
  // old values.
  RoiBlock& out = g_currset.stream[rec->stream_index].roi;
  out.roi_zoom = ExtApi_GetParam16(&reply, 0);
  out.roi_x = ExtApi_GetParam16(&reply, 1);
  out.roi_y = ExtApi_GetParam16(&reply, 2);
  out.roi_width = ExtApi_GetParam16(&reply, 3);
  out.roi_height = ExtApi_GetParam16(&reply, 4);
  return 0;
}

int streamerCodec_Title(const StreamRecord* rec) {
  if (!rec || rec->stream_index > 3) return -1;
  const int ch = static_cast<int>(rec->stream_index);
  // The extra zero byte ends the text even when t_content fills its array; strlen below depends on
  // it.
  char text[sizeof(rec->t_content) + 1] = {};
  uint32_t timer = rec->t_timer;
  int x, y;
  if (streamerCodec_EFocusActive()) {
    std::memcpy(text, "Easy Focus", 10);
    timer = 0;
    x = 120;
    y = 780;
  } else {
    // A disabled title does not skip the command: an empty text without a timer is sent in its
    // place.
    if (rec->t_enable != 0)
      std::memcpy(text, rec->t_content, gs_text_len(rec->t_content));
    else
      timer = 0;
    const int height = static_cast<int>(rec->height);
    // Stream 0 in a size class above 6 gets wider margins: at height 1200 a bottom title sits at
    // 1200 - 96 = 1104. Other streams use 58, so height 480 gives 422.
    if (rec->stream_index == 0 && mdlComm_GetResol(static_cast<int>(rec->width), height) > 6) {
      x = 64;
      y = rec->t_location == 0 ? 42 : height - 96;
    } else {
      x = 16;
      y = rec->t_location == 0 ? 24 : height - 58;
    }
    // A picture of height 40 would give 40 - 58 = -18, which turns into a huge coordinate in the
    // unsigned cast below.
    if (y < 0) y = 0;
  }
  // The command carries position and timer but not the text, so the text has to be staged first.
  codec_stage_text(text, static_cast<int>(std::strlen(text)));
  CodecParams p;
  p.set16(0, static_cast<uint32_t>(x));
  p.set16(1, static_cast<uint32_t>(y));
  p.set16(2, 2);
  p.set16(3, timer);
  codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_SET, 0, 0, 0, EXTAPI_VID_PNAME_TITLE, 2, p);
  return 0;
}

// Works on copies so that the larger sizes used for creating resources never reach the configured
// ones in g_currset.
int streamerCodec_CreateResources(const ModelParam* model) {
  StreamRecord copies[4];
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    std::memcpy(copies, g_currset.stream, sizeof(copies));
  }
  const int type = mdlComm_GetSensorType(model);
  const int input = mdlComm_GetInputResol(model);
  for (int n = 0; n < 4; ++n) {
    copies[n].stream_index = static_cast<uint32_t>(n);
    // Stream 0 takes the input's own class, the others the largest class the model allows beside
    // that input. If the lookup fails, or the sensor type is outside 2-5, the configured size
    // stays.
    int cls = n == 0 ? input : mdlComm_GetMaxResol(model, input, n);
    uint16_t w = 0, h = 0;
    if (type >= 2 && type <= 5 && cls > 0 && mdlComm_GetSize(cls, &w, &h) == 0 && w && h) {
      copies[n].width = w;
      copies[n].height = h;
    }
  }
  if (streamerCodec_H264Stream(copies, CODEC_OP_RECHECK) < 0) {
    CAM_ERR(STREAMER_TAG, kSrc, "Failed to create resource! -- sysState:%d\n", codec_sys_state());
    return -1;
  }
  // In easy focus only stream 0 is created, as H.264 whatever its codec field says.
  if (streamerCodec_EFocusActive()) {
    streamerCodec_H264Stream(&copies[0], CODEC_OP_CREATE);
    return 0;
  }
  // All four streams are created here whether enabled or not, unlike in streamerCodec_Restart. An
  // unknown codec is logged and does not fail the call.
  for (const StreamRecord& c : copies)
    if (!create_by_codec(c)) CAM_ERR(STREAMER_TAG, kSrc, ">> Codec invalid! (%d)\n", static_cast<int>(c.codec));
  return 0;
}

void streamerCodec_SetLiveServer(const CodecLiveServer& server) { g_liveServer = server; }

// Stops everything, rebuilds the enabled streams from g_currset and starts them together. It takes
// g_currsetLock several times and may take camModuleLock, so the caller must hold neither.
int streamerCodec_Restart(int op) {
  (void)op;
  ExtApi_SetSettingPointer(&g_currset);
  if (g_liveServer.set_setting) g_liveServer.set_setting(&g_currset);
  if (g_liveServer.set_codec_restart) g_liveServer.set_codec_restart(1);
  StreamRecord s1 = current_stream(0);
  // The index is set from the position in the array, so the channel does not depend on the stored
  // field; the loop below does the same.
  s1.stream_index = 0;
  if (streamerCodec_H264Stream(&s1, CODEC_OP_STOP_ALL) < 0) {
    CAM_ERR(STREAMER_TAG, kSrc, "Failed to stop codec! -- sysState:%d\n", codec_sys_state());
    return -1;
  }
  LiveViewSetting lv;
  AudioSetting audio;
  EventCaptureBlock capture;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    lv = g_currset.liveview;
    audio = g_currset.audio;
    // The copy runs on from jpg_pre_timeout over the fields after it, so their order and sizes
    // must match EventCaptureBlock.
    std::memcpy(&capture, &g_currset.ftp.jpg_pre_timeout, sizeof(capture));
  }
  streamerCodec_TvOutput(&lv, CODEC_OP_STOP);
  streamerCodec_Audio(&audio, CODEC_OP_STOP);
  streamerCodec_EventJpeg(&capture, CODEC_OP_STOP);
  streamerCodec_TvOutput(&lv, CODEC_OP_RUN);
  streamerCodec_Audio(&audio, CODEC_OP_RUN);
  for (uint32_t i = 0; i < 4; ++i) {
    StreamRecord rec = current_stream(i);
    if (rec.en != 1) continue;
    rec.stream_index = i;
    if (!create_by_codec(rec)) continue;
    {
      // An old move text must not be replayed: with "tele" left in, the call below would zoom one
      // more step. Cleared, it yields operation 0, which sets the saved x, y, width and height
      // again. The local copy is cleared too, since that is the one passed on.
      std::lock_guard<std::mutex> l(g_currsetLock);
      std::memset(g_currset.stream[i].roi.roi_move, 0, sizeof(g_currset.stream[i].roi.roi_move));
    }
    std::memset(rec.roi.roi_move, 0, sizeof(rec.roi.roi_move));
    streamerCodec_StreamZoom(&rec);
    streamerCodec_Title(&rec);
  }
  // Streams are started only after each has its window and title, and event capture, stopped
  // above, resumes only after them.
  streamerCodec_H264Stream(&s1, CODEC_OP_RUN_ALL);
  streamerCodec_EventJpeg(&capture, CODEC_OP_RUN);
  if (g_liveServer.set_codec_restart) g_liveServer.set_codec_restart(0);
  streamerCodec_Audio(&audio, CODEC_OP_SET);
  // On this module the zoom state is brought up to date at the end: without PTZ the stored factor
  // is reset to 0, otherwise the dome is queried with camModuleLock held for just that call.
  if (streamer_sensor_type() == CAM_MODULE_ORVEL) {
    if (!streamer_has_ptz())
      g_ptzLastZoomFactor.store(0);
    else {
      CamModuleLockGuard lock;
      streamerPTZ_RefreshDomeInfo(1);
    }
  }
  return 0;
}
