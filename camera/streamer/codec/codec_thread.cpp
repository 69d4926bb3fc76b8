// The codec thread: configures the camera module and the codec at start,
// then turns the internal commands of the private queue (0x201) into codec
// and camera-module commands until it is told to stop (300, answered 299).
// kHandlers is the dispatch: one named handler per internal id.
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <sched.h>

#include "module_services.h"
#include "camlog.h"
#include "codec_module.h"
#include "codec_ops.h"
#include "pelmet.h"
#include "queue_msg.h"
#include "resolutions.h"
#include "streamer.h"
#include "streamer_ids.h"
#include "streamer_mesg.h"
#include "trovan.h"

namespace {

// Carries one queue message at a time from the private queue into codec and camera-module calls.
// The thread brings up the streams, TV output, audio and capture, then receives, and
// streamerCodec_Dispatch wraps the message in a CodecMsg and runs the matching row of kHandlers.
// Handlers take their data either from the message, through section_of, or from the shared
// setting, through the current helpers, which copy under g_currsetLock so that codec calls run
// without it. g_ct holds what outlives a message: the module and model type, the run flag and the
// region-of-interest box. The type must be known before a handler branches on it, and on_stop ends
// the loop by clearing run.
constexpr const char* kSrc = "streamerCodec";
constexpr const char* kPidFile = "/var/run/streamer_codec.pid";
constexpr int kRoiBoxKey = ROI_MSGBOX, kRoiBoxSize = ROI_MSGBOX_SIZE;

struct CodecThreadState {
  // Zero means the type is not known yet; streamerCodec_Dispatch then asks the model again before
  // running a handler.
  int module_type = 0;
  int model_type = 0;
  // Loop flag of the thread: set after the start sequence, cleared by on_stop. The loop tests it
  // between messages, so the handler that clears it still returns normally.
  std::atomic<int> run{0};
  MsgBox roi_box;
  bool roi_box_open = false;
};
CodecThreadState g_ct;

// One message as the handlers see it.
struct CodecMsg {
  uint32_t id;
  uint32_t param;
  // Points into the thread's reused payload buffer, so it holds good only until the handler
  // returns; a handler that needs the data longer must copy it.
  const uint8_t* data;
  uint32_t length;  // data bytes the message carries
};

bool no_ptz() { return !streamer_has_ptz(); }

// The message's copy of a section; false (and a log line) when it is short.
template <class T>
bool section_of(const CodecMsg& m, T* out) {
  // A longer message is accepted and its leading bytes are used; a shorter one is refused, which
  // keeps leftovers of an earlier message in the reused buffer from being read as settings. The
  // copy also spares the handlers any alignment demand on the byte buffer.
  if (m.length < sizeof(T)) {
    CAM_ERR(STREAMER_TAG, kSrc, "short section for command %u (%u bytes)\n", m.id, m.length);
    return false;
  }
  std::memcpy(out, m.data, sizeof(T));
  return true;
}

// Returns a copy of one section taken under the lock. Two calls are two separate snapshots, so a
// writer may slip in between them. It must not be called with g_currsetLock held, because the
// mutex is not recursive.
template <class T>
T current(T GlobalSetting::*member) {
  std::lock_guard<std::mutex> l(g_currsetLock);
  return g_currset.*member;
}

StreamRecord current_stream(uint32_t index) {
  std::lock_guard<std::mutex> l(g_currsetLock);
  // The mask keeps the index inside the four records: 5 would read record 1. The index is then
  // written into the copy, so callers can rely on it whatever the stored record says.
  StreamRecord r = g_currset.stream[index & 3];
  r.stream_index = index & 3;
  return r;
}

EventCaptureBlock current_capture() {
  EventCaptureBlock b;
  std::lock_guard<std::mutex> l(g_currsetLock);
  // Copies a run of consecutive fields beginning at jpg_pre_timeout, so EventCaptureBlock must
  // keep the same layout as that part of the ftp section. A field inserted in one of them has to
  // be inserted in the other.
  std::memcpy(&b, &g_currset.ftp.jpg_pre_timeout, sizeof(b));
  return b;
}

void unknown_type() { CAM_ERR(STREAMER_TAG, kSrc, "Unknown Sensor Type[%d]\n", g_ct.module_type); }

void jpeg_push_onoff(int on) {
  if (current(&GlobalSetting::jpeg_push_enable) == 0) return;
  streamer_JpegPushOnOff(on);
}

bool fcb_with_ir() {
  // The comparison is bounded by the field's size, so a form factor that fills its array without a
  // terminator is still read within bounds.
  return std::strncmp(g_streamer.model.form_factor, "AIO", sizeof(g_streamer.model.form_factor)) == 0 ||
         mdlComm_GetSensorModelNumber(&g_streamer.model) == 4;
}

// The FCB block's day/night applier of this model.
void fcb_daynight(const DayNightSetting* dn) {
  if (fcb_with_ir())
    streamerCodec_SetDayNightFCBIr(dn);
  else
    streamerCodec_SetDayNightFCB(dn);
}

// Output clock of the dome block for an image section: 2 with flip, mirror or
// noise reduction, else by the video standard.
int dome_clock(const ImageSetting& img, uint32_t tv_mode) {
  // For example, mirror on with tv_mode 1 gives 2, since the image flags win; with the flags off,
  // tv_mode 1 gives 1 and other modes give 0.
  if (img.flip || img.mirror || img.fnr_mode) return 2;
  return tv_mode == 1 ? 1 : 0;
}

using ModuleLock = CamModuleLockGuard;

// ---- stream helpers ---------------------------------------------------------------

void stream_op(const StreamRecord& rec, int op) {
  // Codec 1 goes to H.264 and 0 to MJPEG; another value does nothing and reports nothing, so
  // callers that must know check the codec first.
  if (rec.codec == 1)
    streamerCodec_H264Stream(&rec, op);
  else if (rec.codec == 0)
    streamerCodec_MjpegStream(&rec, op);
}

// Window and title of a stream just created; its pending window command is
// dropped first.
void stream_dress(StreamRecord* rec) {
  {
    // The stored record is cleared as well as the caller's copy, because later steps read it
    // again: codec_start takes a fresh record for the run command, and a window command left there
    // would come back with it.
    std::lock_guard<std::mutex> l(g_currsetLock);
    std::memset(g_currset.stream[rec->stream_index].roi.roi_move, 0, sizeof(rec->roi.roi_move));
  }
  std::memset(rec->roi.roi_move, 0, sizeof(rec->roi.roi_move));
  streamerCodec_StreamZoom(rec);
  streamerCodec_Title(rec);
}

// ---- handlers ---------------------------------------------------------------------

void on_capture(const CodecMsg& m) {
  // With FTP off the request is dropped before its data is looked at.
  if (current(&GlobalSetting::ftp).ftp_enable == 0) return;
  EventCaptureRequest req;
  if (section_of(m, &req)) streamerCodec_EventJpeg(&req, CODEC_OP_CAPTURE);
}

bool clip_present(int number) {
  // Clip numbers count from 1 while the array counts from 0, hence the range check before number -
  // 1 is used. An empty file name means that there is no clip.
  if (number < 1 || number > 3) return false;
  std::lock_guard<std::mutex> l(g_currsetLock);
  return g_currset.eventaction.clip[number - 1].audio_alert_file[0] != 0;
}

void on_alert(const CodecMsg& m) {
  // Unsigned wrap gives the stop order: param 0xFFFFFFFF becomes 0 and stops the alert, while
  // params 0 to 2 become clips 1 to 3. A param of 3 becomes 4 and is ignored.
  const uint32_t number = m.param + 1;
  if (number > 3) return;
  AudioSetting audio = current(&GlobalSetting::audio);
  if (number == 0) {
    streamerCodec_SetAlert(0, 0);
    streamerCodec_Audio(&audio, CODEC_OP_STOP_ALERT);
    return;
  }
  if (!clip_present(static_cast<int>(number))) return;
  streamerCodec_SetAlert(static_cast<int>(number), 1);
  streamerCodec_Audio(&audio, CODEC_OP_PLAY);
}

void on_stop(const CodecMsg&) {
  if (g_ct.module_type == CAM_MODULE_ORVEL && no_ptz()) {
    // The settings are read before the module lock is taken, and the lock ends with this block, so
    // the module is free again while the codec is being stopped.
    ImageSetting img = current(&GlobalSetting::image);
    uint32_t tv_mode = current(&GlobalSetting::liveview).tv_mode;
    ModuleLock lock;
    ispOrvel_SetDigitalOutClock(dome_clock(img, tv_mode));
    ispOrvel_SoftReset();
  }
  StreamRecord s1 = current_stream(0);
  if (streamerCodec_H264Stream(&s1, CODEC_OP_STOP_ALL) < 0)
    CAM_ERR(STREAMER_TAG, kSrc, "Failed to stop codec! -- sysState:%d\n", codec_sys_state());
  // Cleared even when the codec refused to stop, so the thread still leaves its loop, cleans up
  // and answers.
  g_ct.run.store(0);
}

void on_stream(const CodecMsg& m) {
  StreamRecord rec;
  if (!section_of(m, &rec)) return;
  // The index comes from the message and later selects a record in g_currset, where stream_dress
  // uses it without a check of its own.
  if (rec.stream_index > 3) {
    CAM_ERR(STREAMER_TAG, kSrc, "invalid stream index %u\n", rec.stream_index);
    return;
  }
  // A change of the first stream restarts the codec as a whole; the other streams are rebuilt
  // singly below.
  if (rec.stream_index == 0) {
    streamerCodec_Restart(CODEC_OP_SET);
    return;
  }
  if (rec.codec > 1) return;
  // The order is stop, create, dress, run: window and title are set on a stream that exists but
  // does not run yet. A record with en 0 ends after the stop, which is how a stream is switched
  // off.
  stream_op(rec, CODEC_OP_STOP);
  if (rec.en == 0) return;
  stream_op(rec, CODEC_OP_CREATE);
  stream_dress(&rec);
  stream_op(rec, CODEC_OP_RUN);
}

void on_restart(const CodecMsg&) { streamerCodec_Restart(CODEC_OP_SET); }

void on_window(const CodecMsg& m) {
  StreamRecord rec;
  if (!section_of(m, &rec) || rec.stream_index > 3) return;
  // A window the codec did not accept is neither posted nor announced.
  if (streamerCodec_StreamZoom(&rec) != 0) return;
  const uint32_t index = rec.stream_index;
  RoiBlock roi;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    // What is posted is the stored block, read after the zoom call, not the one that came with the
    // message.
    roi = g_currset.stream[index].roi;
  }
  if (g_ct.roi_box_open)
    msgSend(&g_ct.roi_box, &roi, static_cast<int>(sizeof(roi)));
  else
    CAM_ERR(STREAMER_TAG, kSrc, "no region-of-interest box: window of stream %u not posted\n", index + 1);
  // Sent even when the box is missing. The index goes out counted from 0, although the log line
  // above counts streams from 1.
  streamerMesg_SendToSystem(g_streamer.sys_queue, STREAMER_NOTE_ROI, &index);
}

void on_aeawb(const CodecMsg& m) {
  AeAwbSetting a;
  if (!section_of(m, &a)) return;
  switch (g_ct.module_type) {
    case CAM_MODULE_SENSOR: streamerCodec_ApplyAeAwbMT9D131(&a); break;
    case CAM_MODULE_ORVEL:
      // On a unit with PTZ the ORVEL, FCB and ZKR blocks get no exposure command from here; the
      // bare sensor and the LG1905 block get theirs either way.
      if (no_ptz()) {
        ModuleLock lock;
        streamerCodec_ApplyAeAwbOrvel(&a);
      }
      break;
    case CAM_MODULE_LG1905: streamerCodec_ApplyAeAwbLG1905(&a); break;
    case CAM_MODULE_FCB:
      if (no_ptz()) {
        streamerCodec_ApplyAeAwbFCB(&a);
        // The FCB block gets its stored day/night setting again after the exposure settings, in
        // that order.
        DayNightSetting dn = current(&GlobalSetting::daynight);
        fcb_daynight(&dn);
      }
      break;
    case CAM_MODULE_ZKR:
      if (no_ptz()) streamerCodec_ApplyAeAwbZKR(&a);
      break;
    default: unknown_type(); break;
  }
}

void on_language(const CodecMsg&) {
  if (g_ct.module_type == CAM_MODULE_LG1905)
    streamerCodec_SetLanguageLG1905();
  else
    unknown_type();
}

void on_event_action(const CodecMsg& m) {
  EventActionSetting ea;
  if (!section_of(m, &ea)) return;
  {
    // Stored before the clip check, since clip_present reads the file names from g_currset and
    // must see the new ones. The inner block releases the lock first, as clip_present takes it
    // itself.
    std::lock_guard<std::mutex> l(g_currsetLock);
    g_currset.eventaction = ea;
  }
  // Byte 1 of param is the order and the upper half the clip number less one: 0x00010200 carries
  // order 2 and plays clip 2. With another order the setting is stored and nothing is played.
  if (((m.param >> 8) & 0xff) != 2) return;
  // Only clips 1-3 exist: another number plays nothing.
  const uint32_t number = (m.param >> 16) + 1;
  if (number < 1 || number > 3 || !clip_present(static_cast<int>(number))) return;
  streamerCodec_SetAlert(static_cast<int>(number), 0);
  AudioSetting audio = current(&GlobalSetting::audio);
  streamerCodec_Audio(&audio, CODEC_OP_PLAY);
}

void on_tv(const CodecMsg& m) {
  LiveViewSetting lv;
  if (section_of(m, &lv)) streamerCodec_TvOutput(&lv, CODEC_OP_CREATE);
}

// The dome block's image step: a change of output mode needs a new clock and
// a soft reset, a change of the focus limit a new module set-up.
void dome_image(const ImageSetting& img) {
  // Runs with the module lock held by on_image and takes g_currsetLock inside it. Code that took
  // the two locks in the opposite order could deadlock with this path.
  StreamRecord s1 = current_stream(0);
  const int vid = GetVIDResolutionType(static_cast<int>(s1.width), static_cast<int>(s1.height));
  const uint32_t tv_mode = current(&GlobalSetting::liveview).tv_mode;
  int flip_mirror = 0, fnr = 0;
  ispOrvel_GetFlipMirror(&flip_mirror);
  ispOrvel_GetFNR(&fnr);
  // Flip, mirror and noise reduction count as one mode, so going from flip to mirror needs no new
  // clock. Going from none of them to mirror sets clock 2 and resets the module.
  const int now_mode = (flip_mirror || fnr) ? 1 : 0;
  const int want_mode = (img.flip || img.mirror || img.fnr_mode) ? 1 : 0;
  bool failed = false, changed = false;
  if (now_mode != want_mode) {
    if (ispOrvel_SetDigitalOutClock(want_mode ? 2 : (tv_mode == 1 ? 1 : 0)) == -1) {
      failed = true;
    } else {
      ispOrvel_SoftReset();
      changed = true;
    }
  }
  // After a soft reset or a new focus limit the image is not applied here; the system side is told
  // to set up the module and this step ends.
  if (img.af_limit != streamerCodec_SavedFocusLimit() || changed) {
    // The module needs to be set up again.
    streamerMesg_SendToSystem(g_streamer.sys_queue, STREAMER_NOTE_MODULE_SETUP, nullptr);
    return;
  }
  // A clock that could not be set leaves the image untouched, so the module does not get settings
  // meant for the other output mode.
  if (!failed) streamerCodec_ApplyImageOrvel(vid == VID_TYPE_960 ? 1 : 0, &img);
}

void on_image(const CodecMsg& m) {
  ImageSetting img;
  if (!section_of(m, &img)) return;
  const uint32_t p = m.param;
  // Bit 27 marks a reset and the low bits say which. Param 0x08000001 is a reset for FCB and ZKR,
  // whose mask includes bit 0, but an ordinary image change for ORVEL; 0x08000002 is a reset for
  // all three.
  const bool reset = (p & (1u << 27)) && (p & 0x6u);
  const bool reset45 = (p & (1u << 27)) && (p & 0x7u);
  switch (g_ct.module_type) {
    case CAM_MODULE_SENSOR: streamerCodec_ApplyImageMT9D131(&img); break;
    case CAM_MODULE_ORVEL: {
      if (!no_ptz()) break;
      ModuleLock lock;
      if (reset) {
        ispOrvel_Reset(current(&GlobalSetting::liveview).tv_mode != 0 ? 1 : 0);
        ispOrvel_SoftReset();
      } else {
        dome_image(img);
      }
      break;
    }
    case CAM_MODULE_LG1905: streamerCodec_ApplyImageLG1905(&img); break;
    case CAM_MODULE_FCB:
      if (!no_ptz()) break;
      if (reset45) {
        ModuleLock lock;
        ispFCB_Initialize(1);
      } else {
        // FCB and ZKR are given the stored image section; the one in the message serves them only
        // as the length check above.
        ImageSetting cur = current(&GlobalSetting::image);
        streamerCodec_ApplyImageFCB(&cur);
      }
      break;
    case CAM_MODULE_ZKR:
      if (!no_ptz()) break;
      if (reset45) {
        ModuleLock lock;
        ispZKR_SetDZoomMode(0);
        ispZKR_LensInitialize();
      } else {
        ImageSetting cur = current(&GlobalSetting::image);
        streamerCodec_ApplyImageZKR(&cur);
      }
      break;
    default: unknown_type(); break;
  }
}

// ORVEL gets no day/night command of its own: both day/night handlers send its stored exposure
// setting again. The copy is taken before the module lock.
void orvel_daynight_refresh() {
  AeAwbSetting a = current(&GlobalSetting::aeawb);
  ModuleLock lock;
  streamerCodec_ApplyAeAwbOrvel(&a);
}

void on_daynight(const CodecMsg& m) {
  DayNightSetting dn;
  if (!section_of(m, &dn)) return;
  const DayNightSetting cur = current(&GlobalSetting::daynight);
  switch (g_ct.module_type) {
    case CAM_MODULE_SENSOR:
      // While the stored setting is flagged as forced, its state replaces the one in the message,
      // so an ordinary day/night change does not undo a forced state.
      if (cur.forced_flag != 0) dn.forced_state = cur.forced_state;
      streamerCodec_SetDayNightMT9D131(&dn, g_ct.model_type);
      break;
    case CAM_MODULE_LG1905:
      if (cur.forced_flag != 0) dn.forced_state = cur.forced_state;
      streamerCodec_SetDayNightLG1905(&dn);
      break;
    case CAM_MODULE_ORVEL:
      if (no_ptz()) orvel_daynight_refresh();
      break;
    case CAM_MODULE_FCB:
      if (no_ptz()) fcb_daynight(&dn);
      break;
    case CAM_MODULE_ZKR:
      if (no_ptz()) streamerCodec_SetDayNightZKR(&dn);
      break;
    default: unknown_type(); break;
  }
}

void on_forced_daynight(const CodecMsg& m) {
  DayNightSetting dn;
  if (!section_of(m, &dn)) return;
  switch (g_ct.module_type) {
    case CAM_MODULE_SENSOR:
      // Here the forced state comes from param and overrides the one in the section. The ORVEL,
      // FCB and ZKR branches work from stored settings and do not look at param.
      dn.forced_state = static_cast<int32_t>(m.param);
      streamerCodec_SetDayNightMT9D131Alt(&dn, g_ct.model_type);
      break;
    case CAM_MODULE_LG1905:
      dn.forced_state = static_cast<int32_t>(m.param);
      streamerCodec_SetDayNightLG1905(&dn);
      break;
    case CAM_MODULE_ORVEL:
      if (no_ptz()) orvel_daynight_refresh();
      break;
    case CAM_MODULE_FCB: {
      DayNightSetting cur = current(&GlobalSetting::daynight);
      streamerCodec_SetDayNightFCBIr(&cur);
      break;
    }
    case CAM_MODULE_ZKR: {
      DayNightSetting cur = current(&GlobalSetting::daynight);
      streamerCodec_SetDayNightZKR(&cur);
      break;
    }
    default: unknown_type(); break;
  }
}

void on_blc(const CodecMsg& m) {
  const int t = g_ct.module_type;
  if (t == CAM_MODULE_SENSOR || t == CAM_MODULE_ORVEL) return;
  ImageSetting img;
  if (t == CAM_MODULE_LG1905) {
    if (section_of(m, &img)) streamerCodec_ApplyBlcLG1905(&img);
    return;
  }
  unknown_type();
}

// The LG1905 page between backlight and privacy (web's special group): no
// command on the bare sensor and the LG1905 block, other types log it.
void on_special(const CodecMsg&) {
  const int t = g_ct.module_type;
  if (t == CAM_MODULE_SENSOR || t == CAM_MODULE_LG1905) return;
  unknown_type();
}

void on_privacy_lg(const CodecMsg& m) {
  ImageSetting img;
  if (g_ct.module_type != CAM_MODULE_LG1905) {
    unknown_type();
    return;
  }
  if (section_of(m, &img)) streamerCodec_ApplyPrivacyLG1905(&img);
}

void on_keyframe(const CodecMsg&) { streamerCodec_KeyFrame(0); }

void on_capture_refresh(const CodecMsg&) {
  StreamRecord s1 = current_stream(0);
  // Main streams whose resolution code is 11 or lower leave the event capture as it is.
  if (mdlComm_GetResol(static_cast<int>(s1.width), static_cast<int>(s1.height)) <= 11) return;
  EventCaptureBlock b = current_capture();
  streamerCodec_EventJpeg(&b, CODEC_OP_CREATE);
  streamerCodec_EventJpeg(&b, CODEC_OP_RUN);
}

// Index of the entry of rec with region id, or -1.
int region_with_id(const VmdSetting& rec, uint32_t id) {
  // The first match wins. The result is a position in the record, which need not equal the region
  // id.
  for (int r = 0; r < static_cast<int>(GS_VMD_REGION_COUNT); ++r)
    if (rec.region[r].md_rgn_id == id) return r;
  return -1;
}

void on_motion(const CodecMsg& m) {
  VmdSetting rec;
  // For example, param 0x00050102 means stream 2, operation 1, region id 5.
  const uint32_t stream = m.param & 0xff;
  if (stream > 3 || !section_of(m, &rec)) return;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    // The whole record is stored before the operation is looked at, so an operation without a case
    // below still updates the setting.
    g_currset.vmd[stream] = rec;
  }
  const int op = static_cast<int>((m.param >> 8) & 0xff);
  const uint32_t id = m.param >> 16;
  switch (op) {
    case CODEC_VMD_ADD: {
      int r = region_with_id(rec, id);
      if (r >= 0) streamerCodec_MotionRegion(&rec, m.param, r);
      break;
    }
    case CODEC_VMD_RECREATE:
      for (int r = 0; r < static_cast<int>(GS_VMD_REGION_COUNT); ++r) {
        uint32_t rid = rec.region[r].md_rgn_id;
        // Free slots carry a reserved id and are skipped; for the others param is built anew,
        // since the one in the message names a single region at most.
        if (rid == GS_VMD_REGION_FREE) continue;
        streamerCodec_MotionRegion(&rec, stream | (CODEC_VMD_RECREATE << 8) | (rid << 16), r);
      }
      // Sent after the regions, with the free id and position -1 because it concerns the stream
      // and not one region.
      streamerCodec_MotionRegion(&rec, stream | (CODEC_VMD_DETECT << 8) | (GS_VMD_REGION_FREE << 16u), -1);
      break;
    case CODEC_VMD_DELETE:
      // The record must already lack the region: an id still listed is kept, and the codec is told
      // to delete it only when the lookup fails.
      if (region_with_id(rec, id) < 0) streamerCodec_MotionRegion(nullptr, m.param, -1);
      break;
    default: break;
  }
}

void on_privacy_zkr(const CodecMsg& m) {
  switch (g_ct.module_type) {
    case CAM_MODULE_FCB: break;
    case CAM_MODULE_ZKR: {
      PrivacyMaskSetting masks = current(&GlobalSetting::privacymask);
      // The signed shift keeps the sign of the mask id: 0x00020100 is mask 2 with action 1, while
      // an upper half of 0xFFFF gives mask -1.
      streamerCodec_ApplyPrivacyZKR(static_cast<int32_t>(m.param) >> 16, static_cast<int>((m.param >> 8) & 0xff),
                                    &masks);
      break;
    }
    default: CAM_ERR(STREAMER_TAG, kSrc, "Not support Privacy Masking[Sensor Type:%d]\n", g_ct.module_type); break;
  }
}

void on_capture_setting(const CodecMsg& m) {
  // Pushing is switched off before the capture is created anew with the block from the message.
  jpeg_push_onoff(0);
  EventCaptureBlock b;
  if (!section_of(m, &b)) return;
  streamerCodec_EventJpeg(&b, CODEC_OP_CREATE);
  streamerCodec_EventJpeg(&b, CODEC_OP_RUN);
}

// The codec thread's commands: one row per internal id, the handler that
// carries it out and the data the command brings.
struct Handler {
  uint32_t id;
  void (*run)(const CodecMsg&);
};
constexpr Handler kHandlers[] = {
    {CODEC_MSG_EVENT_CAPTURE, on_capture},            // EventCaptureRequest (12)
    {CODEC_MSG_AUDIO_ALERT, on_alert},                // param: alert number - 1
    {MSG_TO_STREAMERCODEC_TERMINATE, on_stop},        // -
    {CODEC_MSG_STREAM, on_stream},                    // StreamRecord
    {CODEC_MSG_RESTART, on_restart},                  // the four StreamRecords
    {CODEC_MSG_WINDOW, on_window},                    // StreamRecord
    {CODEC_MSG_AEAWB, on_aeawb},                      // AeAwbSetting
    {CODEC_MSG_LANGUAGE, on_language},                // -
    {CODEC_MSG_AUDIO, on_restart},                    // AudioSetting
    {CODEC_MSG_EVENT_ACTION, on_event_action},        // EventActionSetting; param: alert order
    {CODEC_MSG_TV, on_tv},                            // LiveViewSetting
    {CODEC_MSG_IMAGE, on_image},                      // ImageSetting; param: reset flags
    {CODEC_MSG_DAYNIGHT, on_daynight},                // DayNightSetting
    {CODEC_MSG_DAYNIGHT_FORCED, on_forced_daynight},  // DayNightSetting; param: forced state
    {CODEC_MSG_BLC, on_blc},                          // ImageSetting
    {CODEC_MSG_SPECIAL, on_special},                  // ImageSetting
    {CODEC_MSG_PRIVACY_LG, on_privacy_lg},            // ImageSetting
    {CODEC_MSG_KEYFRAME, on_keyframe},                // -
    {CODEC_MSG_CAPTURE_REFRESH, on_capture_refresh},  // -
    {CODEC_MSG_MOTION, on_motion},                    // VmdSetting; param: stream | op << 8 | id << 16
    {CODEC_MSG_PRIVACY, on_privacy_zkr},              // param: action << 8 | mask id << 16
    {CODEC_MSG_CAPTURE_SETTING, on_capture_setting},  // EventCaptureBlock (64)
};

constexpr bool handlers_ordered() {
  // Strictly rising ids rule out duplicates at compile time. streamerCodec_Dispatch stops at the
  // first match, so a second row with the same id would never run. A new row must go to its place
  // by id or the build fails.
  for (size_t i = 1; i < std::size(kHandlers); ++i)
    if (kHandlers[i - 1].id >= kHandlers[i].id) return false;
  return true;
}
static_assert(handlers_ordered(), "one row per id, in id order");

// ---- start --------------------------------------------------------------------------

void codec_start() {
  StreamRecord s1 = current_stream(0);
  // The codec system comes first; the module start then needs both types, which are read from the
  // model here for the handlers as well.
  streamerCodec_SysCreate(&s1, CODEC_OP_CREATE);
  g_ct.module_type = mdlComm_GetSensorType(&g_streamer.model);
  g_ct.model_type = mdlComm_GetModelType(&g_streamer.model);
  streamerCodec_ModuleStart(g_ct.module_type, g_ct.model_type);
  streamerCodec_CreateResources(&g_streamer.model);

  const bool efocus = streamerCodec_EFocusActive();
  // Notes which streams were really created, so that the run step does not start one that was
  // enabled in the setting in the meantime.
  bool started[4] = {};
  // With efocus active just the first stream is brought up, with a title but without a window, and
  // event capture and JPEG push stay out.
  if (efocus) {
    streamerCodec_H264Stream(&s1, CODEC_OP_CREATE);
    streamerCodec_Title(&s1);
  } else {
    for (uint32_t i = 0; i < 4; ++i) {
      StreamRecord rec = current_stream(i);
      if (rec.en != 1 || rec.codec > 1) continue;
      stream_op(rec, CODEC_OP_CREATE);
      stream_dress(&rec);
      started[i] = true;
    }
  }
  LiveViewSetting lv = current(&GlobalSetting::liveview);
  AudioSetting audio = current(&GlobalSetting::audio);
  // Streams, TV output and audio are created before the first of them runs. Event capture is
  // created and run after the streams are running.
  streamerCodec_TvOutput(&lv, CODEC_OP_CREATE);
  streamerCodec_Audio(&audio, CODEC_OP_CREATE);
  streamerCodec_TvOutput(&lv, CODEC_OP_RUN);
  streamerCodec_Audio(&audio, CODEC_OP_RUN);
  if (efocus) {
    streamerCodec_H264Stream(&s1, CODEC_OP_RUN);
  } else {
    for (uint32_t i = 0; i < 4; ++i)
      if (started[i]) stream_op(current_stream(i), CODEC_OP_RUN);
    EventCaptureBlock b = current_capture();
    streamerCodec_EventJpeg(&b, CODEC_OP_CREATE);
    streamerCodec_EventJpeg(&b, CODEC_OP_RUN);
    jpeg_push_onoff(1);
  }
}

}  // namespace

void streamerCodec_Dispatch(const QueueMsgHeader* header, const QueueMsgPayload* payload) {
  if (!header || !payload) return;
  // Param reads as 0 for a message without a payload, and length as 0 unless it carries data, so
  // handlers cannot pick up stale values. The length is also capped at the buffer size, which
  // section_of relies on.
  CodecMsg m{header->id, header->kind != MSG_KIND_NONE ? payload->param : 0, payload->data,
             header->kind == MSG_KIND_DATA ? std::min(header->length, QUEUE_MSG_MAX_DATA) : 0};
  if (g_ct.module_type == 0) {
    g_ct.module_type = mdlComm_GetSensorType(&g_streamer.model);
    g_ct.model_type = mdlComm_GetModelType(&g_streamer.model);
  }
  // An id without a row is dropped silently.
  for (const Handler& h : kHandlers)
    if (h.id == m.id) {
      h.run(m);
      return;
    }
}

std::atomic<int32_t> g_streamerCodecStarted{0};

void* streamerCodec_Thread(StreamerThreadSlot* slot) {
  pidfile_create(kPidFile);
  // Finished before the started flags are set, so a reader of g_streamerCodecStarted sees 1 only
  // when the start sequence has returned.
  codec_start();
  g_ct.roi_box_open = msgOpen(&g_ct.roi_box, kRoiBoxKey, kRoiBoxSize) >= 0;
  // Without the box the codec still runs and still answers the stop: only the
  // window blocks cannot be posted.
  if (!g_ct.roi_box_open) CAM_ERR(STREAMER_TAG, kSrc, "Failed to msgOpen -- 0x%x\n", 0xf0);
  SetCodecStatus(1);
  g_streamerCodecStarted.store(1);
  g_ct.run.store(1);

  // One buffer serves the whole loop; its data bytes are not cleared between messages, so the
  // length in the header decides what is valid.
  auto payload = std::make_unique<QueueMsgPayload>();
  while (g_ct.run.load()) {
    QueueMsgHeader header{};
    payload->param = 0;
    int rc = RecvQDXMessageWait(slot->queue, MODULE_STREAMER_CODEC, &header, payload.get());
    if (rc <= 0) {
      // The queue is gone or the wait failed: do not spin.
      host_sleep_us(10000);
      continue;
    }
    streamerCodec_Dispatch(&header, payload.get());
    sched_yield();
    host_sleep_us(10);
  }

  pidfile_remove(kPidFile);
  g_streamerCodecStarted.store(0);
  SetCodecStatus(0);
  EventCaptureBlock b = current_capture();
  // Capture is stopped and then closed, after the loop, so no handler can use it any more.
  streamerCodec_EventJpeg(&b, CODEC_OP_STOP);
  streamerCodec_EventJpeg(&b, CODEC_OP_CLOSE);
  jpeg_push_onoff(0);
  if (g_ct.roi_box_open) msgClose(&g_ct.roi_box);
  g_ct.roi_box_open = false;
  // Sent last: whoever receives the answer can take it that the capture is closed, the box
  // released and the pid file removed.
  streamerMesg_CodecReply(slot->queue, MSG_FM_STREAMERCODEC_TERMINATED, nullptr);
  return nullptr;
}
