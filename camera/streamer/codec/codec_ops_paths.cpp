// Path operations of the codec thread: TV output, audio and audio alerts,
// the JPEG event-capture path, key frames, motion regions, and the two
// overlays the PTZ thread asks for.
#include <cstring>
#include <mutex>

#include "camlog.h"
#include "codec_ops.h"
#include "resolutions.h"
#include "streamer.h"

namespace {

// Each operation here checks its arguments, copies what it needs of g_currset under g_currsetLock,
// packs the values into CodecParams words and hands them to codec_send. The locks are released
// before any command is sent, so a slow codec does not hold up other users of the settings. TV,
// audio and JPEG capture follow a create, run and stop pattern, and an op number their switch does
// not know returns 0 without sending. An audio alert takes two steps: streamerCodec_SetAlert
// stores the clip, then CODEC_OP_PLAY picks it up. Motion regions are also converted from page to
// stream coordinates, and the result is written back to g_currset.
constexpr const char* kSrc = "streamerCodec";

// Guards the two alert values below as a pair, so a play command cannot combine the number of one
// alert with the play flag of another.
std::mutex g_alertLock;
int g_alertNumber = 0;
int g_alertPlay = 0;

// Codec quality of the jpg_quality index.
constexpr int kJpegQuality[] = {80, 70, 60, 45, 20};

// The platform's converter from a module's page frame to stream pixels, and
// the module constant that names the frame.
struct RegionConverter {
  // Takes and fills arrays of MG_RECT_WORDS words: word 0 names the frame, words 1-4 are left,
  // top, right and bottom. The caller sets word 0 of out to the wanted video type before the call;
  // a non-zero result means no usable rectangle.
  int (*convert)(int32_t* out, const int32_t* in);
  int32_t base;
};

// Returns false for a module type without a converter and leaves *c as it was, so the caller must
// test the result before calling convert.
bool converter_of(int module_type, RegionConverter* c) {
  switch (module_type) {
    case CAM_MODULE_SENSOR: *c = {GetMGRectModifiedVID_MT9D131, MG_BASE_MT9D131}; return true;
    case CAM_MODULE_ORVEL: *c = {GetMGRectModifiedVID_Orvel, MG_BASE_ORVEL}; return true;
    case CAM_MODULE_LG1905: *c = {GetMGRectModifiedVID_LG_1905, MG_BASE_LG_1905}; return true;
    case CAM_MODULE_FCB:
    case CAM_MODULE_ZKR: *c = {GetMGRectModifiedVID_FCB, MG_BASE_FCB}; return true;
    default: return false;
  }
}

}  // namespace

void streamerCodec_SetAlert(int number, int play_flag) {
  std::lock_guard<std::mutex> l(g_alertLock);
  g_alertNumber = number;
  g_alertPlay = play_flag;
}

int streamerCodec_AlertNumber() {
  std::lock_guard<std::mutex> l(g_alertLock);
  return g_alertNumber;
}

// The layout and TV class are worked out before op is looked at, so an unsupported tv_mode refuses
// run and stop as well as create.
int streamerCodec_TvOutput(const LiveViewSetting* lv, int op) {
  if (!lv) return -1;
  int layout;
  // E-focus overrides the configured source: layout 5 is used whatever tv_source says.
  if (streamerCodec_EFocusActive()) {
    layout = 5;
  } else if (lv->tv_source <= 4) {
    layout = static_cast<int>(lv->tv_source);
  } else if (lv->tv_source == 5) {
    // Source 5 starts on the first enabled stream selected in tv_seq_source, where bit n stands
    // for stream n and bit 0 is not looked at. Example: with bits 2 and 3 set (0x0c), stream 2
    // disabled and stream 3 enabled, the loop stops at n = 3 and layout becomes 2. Layout 4 stays
    // when no stream qualifies.
    layout = 4;
    std::lock_guard<std::mutex> l(g_currsetLock);
    for (int n = 1; n <= 4; ++n)
      if (g_currset.stream[n - 1].en != 0 && (lv->tv_seq_source & (1u << n))) {
        layout = n - 1;
        break;
      }
  } else {
    layout = 0;
  }
  int tv_class;
  if (lv->tv_mode == 0)
    tv_class = 5;
  else if (lv->tv_mode == 1)
    tv_class = 6;
  else
    return -1;
  switch (op) {
    case CODEC_OP_CREATE: {
      CodecParams p;
      p.set16(0, static_cast<uint32_t>(layout));
      p.set16(1, static_cast<uint32_t>(tv_class));
      codec_send(0, EXTAPI_CLASS_TV, EXTAPI_SUB_CREATE, 0, 0, 0, 0, 2, p);
      return 0;
    }
    case CODEC_OP_RUN: codec_send(0, EXTAPI_CLASS_TV, EXTAPI_SUB_RUN, 0, 0, 0, 0, 0); return 0;
    case CODEC_OP_STOP: codec_send(0, EXTAPI_CLASS_TV, EXTAPI_SUB_STOP, 0, 0, 0, 0, 0); return 0;
    default: return 0;
  }
}

// The full parameter set is built for each op, so an unsupported sample rate returns -1 even for
// stop or an alert. Create, run and set all send the same six words.
int streamerCodec_Audio(const AudioSetting* audio, int op) {
  if (!audio) return -1;
  CodecParams p;
  // The setting's codec numbers differ from the command's: 6 is sent as 4 and 8 as 1, while 5 and
  // 7 pass unchanged. Any other value is sent as 0.
  switch (audio->codec) {
    case 5: p.set16(0, 5); break;
    case 6: p.set16(0, 4); break;
    case 7: p.set16(0, 7); break;
    case 8: p.set16(0, 1); break;
    default: p.set16(0, 0); break;
  }
  if (audio->sr == 0)
    p.set16(1, 8000);
  else if (audio->sr == 8)
    p.set16(1, 48000);
  else
    return -1;
  // The word is the inverse of the enable flag: en 1 gives 0 and en 0 gives 1. The test keeps an
  // en above 1 from underflowing the unsigned subtraction; it counts as enabled.
  p.set16(2, audio->en <= 1 ? 1 - audio->en : 0);
  p.set16(3, static_cast<uint32_t>(audio->in_gain_step));
  p.set16(4, static_cast<uint32_t>(audio->out_gain_step));
  p.set16(5, audio->twoway_en);
  switch (op) {
    case CODEC_OP_CREATE: codec_send(0, EXTAPI_CLASS_AUD, EXTAPI_SUB_CREATE, 0, 0, 0, 1, 2, p); return 0;
    case CODEC_OP_RUN: codec_send(0, EXTAPI_CLASS_AUD, EXTAPI_SUB_RUN, 0, 0, 0, 1, 2, p); return 0;
    case CODEC_OP_SET: codec_send(0, EXTAPI_CLASS_AUD, EXTAPI_SUB_SET, 0, 0, 0, 1, 2, p); return 0;
    case CODEC_OP_STOP: codec_send(0, EXTAPI_CLASS_AUD, EXTAPI_SUB_STOP, 0, 0, 0, 0, 0); return 0;
    case CODEC_OP_STOP_ALERT: codec_send(0, EXTAPI_CLASS_AUD, EXTAPI_SUB_PLAYSTOP, 0, 0, 0, 0, 0); return 0;
    case CODEC_OP_PLAY: {
      int number, play;
      {
        // Copies the pair and drops this lock before g_currsetLock is taken below, so the two
        // locks are never nested here.
        std::lock_guard<std::mutex> l(g_alertLock);
        number = g_alertNumber;
        play = g_alertPlay;
      }
      // Only clips 1-3 exist.
      if (number < 1 || number > 3) return -1;
      uint32_t sample_format;
      {
        std::lock_guard<std::mutex> l(g_currsetLock);
        // Clip numbers start at 1 and the array at 0, so the range check above must come before
        // this read. A clip whose sample_format is neither 3 nor 4 is not played.
        sample_format = g_currset.eventaction.clip[number - 1].sample_format;
      }
      if (sample_format != 3 && sample_format != 4) return -1;
      CodecParams a;
      a.set16(0, static_cast<uint32_t>(number));
      a.set16(1, static_cast<uint32_t>(play));
      codec_send(0, EXTAPI_CLASS_AUD, EXTAPI_SUB_PLAY, 0, 0, 0, 1, 2, a);
      return 0;
    }
    default: return 0;
  }
}

namespace {

// Uses the pre-event timeout and rate for kind 1 and the post-event pair for kind 3. They are read
// from g_currset at the time of the event, so a changed setting applies to the next capture
// without a new create.
int event_capture(const EventCaptureRequest& req) {
  uint32_t timeout, fps;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    const FtpSetting& f = g_currset.ftp;
    if (req.kind == 1) {
      timeout = f.jpg_pre_timeout;
      fps = f.jpg_pre_fps;
    } else if (req.kind == 3) {
      timeout = f.jpg_pst_timeout;
      fps = f.jpg_pst_fps;
    } else {
      timeout = fps = 0;
    }
  }
  if (req.kind != 1 && req.kind != 3) {
    CAM_ERR(STREAMER_TAG, kSrc, "Record Err, invalid event:%d\n", req.kind);
    return -1;
  }
  CodecParams p;
  p.set16(0, req.kind);
  p.set16(1, timeout);
  p.set16(2, fps);
  // The request's fields cross over: third goes to word 3 and second to word 4.
  p.set16(3, req.third);
  p.set16(4, req.second);
  codec_send(0, EXTAPI_CLASS_JPEG, EXTAPI_SUB_TAKE, 0, 0, 0, EXTAPI_VID_PNAME_SNAPSHOT, 2, p);
  return 0;
}

}  // namespace

// The type behind block depends on op: capture reads 12 bytes as an EventCaptureRequest, create
// reads 64 bytes as an EventCaptureBlock. Close, stop and run do not read it, but it must still be
// non-null.
int streamerCodec_EventJpeg(const void* block, int op) {
  if (!block) return -1;
  if (op == CODEC_OP_CAPTURE) {
    EventCaptureRequest req;
    std::memcpy(&req, block, sizeof(req));
    return event_capture(req);
  }
  switch (op) {
    case CODEC_OP_CREATE: {
      // Normalised on a copy: the setting keeps its indices.
      EventCaptureBlock b;
      std::memcpy(&b, block, sizeof(b));
      // One byte longer than the field and zero-filled, so the text stays terminated even when the
      // name uses all 32 bytes. The default name applies only if the name is empty and the suffix
      // index is 0.
      char base[sizeof(b.jpg_base_name) + 1] = {};
      std::memcpy(base, b.jpg_base_name, gs_text_len(b.jpg_base_name));
      if (base[0] == 0 && b.jpg_suffix_name == 0) std::strcpy(base, "EventCapture_");
      ResolSize size{0, 0};
      // An unknown size index does not refuse the create: it is logged and the commands go out
      // with 0x0. The unsigned comparison also catches values that turn negative in the cast to
      // int.
      if (!resol_size(kJpgSizeIndex, JPG_SIZE_INDEX_COUNT, static_cast<int>(b.jpg_size), &size) ||
          b.jpg_size >= static_cast<uint32_t>(JPG_SIZE_INDEX_COUNT)) {
        CAM_ERR(STREAMER_TAG, kSrc, "Invalid JPEG size \n");
        size = ResolSize{0, 0};
      }
      // Index 1, for example, becomes quality 70. An index past the table is logged and sent
      // unconverted.
      uint32_t quality = b.jpg_quality;
      if (b.jpg_quality < sizeof(kJpegQuality) / sizeof(kJpegQuality[0]))
        quality = static_cast<uint32_t>(kJpegQuality[b.jpg_quality]);
      else
        CAM_ERR(STREAMER_TAG, kSrc, "Invalid JPEG quality(%d) \n", static_cast<int>(b.jpg_quality));
      if (b.jpg_suffix_name != 1 && b.jpg_suffix_name != 2) CAM_ERR(STREAMER_TAG, kSrc, "Invalid JPEG suffix \n");
      codec_send(0, EXTAPI_CLASS_JPEG, EXTAPI_SUB_SETSIZE, 0, size.width, size.height, 0, 0);
      CodecParams p;
      p.set16(0, 2);
      p.set16(1, quality);
      p.set16(2, b.jpg_pre_fps);
      // The snapshot size goes with the create as well: the layer sizes the
      // encoder from this command.
      codec_send(0, EXTAPI_CLASS_JPEG, EXTAPI_SUB_CREATE, 0, size.width, size.height, EXTAPI_VID_PNAME_SNAPSHOT, 2, p);
      // The base name does not fit in the parameter words, so it is staged separately, and this
      // has to happen before the record create that goes with it.
      codec_stage_text(base, static_cast<int>(std::strlen(base)));
      CodecParams r;
      r.set16(0, 2);
      r.set16(1, 1);
      r.set16(2, b.jpg_suffix_name);
      codec_send(0, EXTAPI_CLASS_REC, EXTAPI_SUB_CREATE, 0, 0, 0, 0, 2, r);
      return 0;
    }
    case CODEC_OP_CLOSE: {
      // Words 0 and 1 carry the same pair, 2 and 1, as the record create above.
      CodecParams r;
      r.set16(0, 2);
      r.set16(1, 1);
      codec_send(0, EXTAPI_CLASS_REC, EXTAPI_SUB_RESET, 0, 0, 0, 0, 2, r);
      return 0;
    }
    case CODEC_OP_STOP: codec_send(0, EXTAPI_CLASS_JPEG, EXTAPI_SUB_STOP, 0, 0, 0, 0, 0); return 0;
    case CODEC_OP_RUN: codec_send(0, EXTAPI_CLASS_JPEG, EXTAPI_SUB_RUN, 0, 0, 0, 0, 0); return 0;
    default: return 0;
  }
}

// Accepts channels 0, 2, 3 and 4; channel 1 is refused.
int streamerCodec_KeyFrame(int channel) {
  if (channel == 1 || channel < 0 || channel > 4) return -1;
  codec_send(channel, EXTAPI_CLASS_VID, EXTAPI_SUB_SET, 2, 0, 0, EXTAPI_VID_PNAME_KEYFRAME, 2);
  return 0;
}

// Example: param 0x00030102 means region id 3, operation 1 (add), stream 2. The id is what the
// codec is told, while region is the index into rec's array; the two are independent here.
int streamerCodec_MotionRegion(const VmdSetting* rec, uint32_t param, int region) {
  const uint32_t stream = param & 0xff;
  const int op = static_cast<int>((param >> 8) & 0xff);
  const uint32_t id = (param >> 16) & 0xff;
  // Keeps the later indexing of the four stream and motion records in range.
  if (stream > 3) return -1;
  StreamRecord s;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    // While the record at index 2 is 1280x720, motion commands for streams 1-3 are refused; stream
    // 0 is still served.
    if (stream >= 1 && g_currset.stream[2].width == 1280 && g_currset.stream[2].height == 720) return -1;
    s = g_currset.stream[stream];
  }
  const int ch = static_cast<int>(stream);
  auto send_vmd = [&](const CodecParams& p, int w = 0, int h = 0) {
    codec_send(ch, EXTAPI_CLASS_VID, EXTAPI_SUB_SET, 0, w, h, EXTAPI_VID_PNAME_VMD, 2, p);
  };
  // Tested by the operations that read rec->region. Delete and detect work without an entry.
  const bool have_entry = rec && region >= 0 && region < static_cast<int>(GS_VMD_REGION_COUNT);
  switch (op) {
    case CODEC_VMD_ADD: {
      if (!have_entry) return -1;
      const VmdRegion& e = rec->region[region];
      const int type = streamer_sensor_type();
      uint16_t w = static_cast<uint16_t>(s.width), h = static_cast<uint16_t>(s.height);
      // Stream 0 may run at a size other than its record's, as in e-focus, and the rectangle must
      // match the size really encoded.
      if (stream == 0) streamerCodec_StreamSize(&s, &w, &h);
      RegionConverter cv{};
      if (!converter_of(type, &cv)) {
        CAM_ERR(STREAMER_TAG, kSrc, "Unknown sensor type[sensor:%d]\n", type);
        return -1;
      }
      const int vid = GetVIDResolutionType(w, h);
      if (vid == VID_TYPE_UNSUPPORTED) {
        CAM_ERR(STREAMER_TAG, kSrc, "Not support video resolution type Width[%d]XHeight[%d]\n", w, h);
        return -1;
      }
      const int32_t page[MG_RECT_WORDS] = {cv.base, e.md_rgn_left, e.md_rgn_top, e.md_rgn_right, e.md_rgn_bottom};
      // Word 0 tells the converter which video size to scale to; the other words are filled by it.
      int32_t stream_rect[MG_RECT_WORDS] = {vid, 0, 0, 0, 0};
      if (cv.convert(stream_rect, page) != 0) return -1;
      const int left = stream_rect[1], top = stream_rect[2], right = stream_rect[3], bottom = stream_rect[4];
      // An inverted rectangle is refused before g_currset is touched. Equal edges pass and give a
      // width or height of 0.
      if (right < left || bottom < top) return -1;
      {
        std::lock_guard<std::mutex> l(g_currsetLock);
        // Written to the live setting, not to rec, which is the caller's const copy. Only the four
        // stream coordinates change.
        VmdRegion& out = g_currset.vmd[stream].region[region];
        out.md_rgn_stream_left = static_cast<uint16_t>(left);
        out.md_rgn_stream_top = static_cast<uint16_t>(top);
        out.md_rgn_stream_right = static_cast<uint16_t>(right);
        out.md_rgn_stream_bottom = static_cast<uint16_t>(bottom);
      }
      // The codec takes position and size, not two corners: left 100 and right 300 are sent as
      // position 100 and width 200.
      const int rw = right - left, rh = bottom - top;
      CodecParams p;
      p.set16(0, 1);
      p.set16(1, e.md_rgn_enable);
      p.set16(2, id);
      p.set16(3, static_cast<uint32_t>(left));
      p.set16(4, static_cast<uint32_t>(top));
      p.set16(5, static_cast<uint32_t>(rw));
      p.set16(6, static_cast<uint32_t>(rh));
      // Thresholds below 5 are raised to 5. The sensitivity in the next word is inverted, so a
      // setting of 80 is sent as 20.
      p.set16(7, e.md_rgn_thre < 5 ? 5u : e.md_rgn_thre);
      // A sensitivity above 100 would wrap: it counts as 100.
      p.set16(8, e.md_rgn_sen >= 100 ? 0u : 100u - e.md_rgn_sen);
      send_vmd(p, rw, rh);
      // An add is followed by the stream's detection switch, using md_enable from the same record
      // as the region.
      CodecParams d;
      d.set16(0, 4);
      d.set16(1, rec->md_enable);
      send_vmd(d);
      return 0;
    }
    case CODEC_VMD_DELETE: {
      CodecParams p;
      p.set16(0, 2);
      p.set16(2, id);
      send_vmd(p);
      return 0;
    }
    case CODEC_VMD_RECREATE: {
      // Swaps only the operation byte and keeps stream and id: 0x00030302 becomes 0x00030202 for
      // the delete, then 0x00030102 for the add. The delete's result is ignored and the add's is
      // returned, so a refused add leaves the region deleted. Both calls take g_currsetLock, a
      // std::mutex, so it must not be held here.
      streamerCodec_MotionRegion(rec, (param & ~0xff00u) | (CODEC_VMD_DELETE << 8), region);
      return streamerCodec_MotionRegion(rec, (param & ~0xff00u) | (CODEC_VMD_ADD << 8), region);
    }
    case CODEC_VMD_ENABLE: {
      if (!have_entry) return -1;
      CodecParams p;
      p.set16(0, 3);
      p.set16(1, rec->region[region].md_rgn_enable);
      p.set16(2, id);
      send_vmd(p);
      return 0;
    }
    case CODEC_VMD_DETECT: {
      uint32_t enable;
      // A given record wins over the live setting, so a caller can apply its own copy; with null
      // the stream's current md_enable is used.
      if (rec) {
        enable = rec->md_enable;
      } else {
        std::lock_guard<std::mutex> l(g_currsetLock);
        enable = g_currset.vmd[stream].md_enable;
      }
      CodecParams p;
      p.set16(0, 4);
      p.set16(1, enable);
      send_vmd(p);
      return 0;
    }
    default: CAM_ERR(STREAMER_TAG, kSrc, "Unknown Action Type is comming : %d\n", op); return 0;
  }
}

// The label's position and factor come from the caller, but its location word is the title
// location of the first stream. Each value is cut to 16 bits, so a negative coordinate is sent in
// two's complement: -1 as 0xffff.
int streamerCodec_ZoomLabel(int x, int y, int factor) {
  uint32_t location;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    location = g_currset.stream[0].t_location;
  }
  CodecParams p;
  p.set16(0, static_cast<uint32_t>(x));
  p.set16(1, static_cast<uint32_t>(y));
  p.set16(2, static_cast<uint32_t>(factor));
  p.set16(3, location);
  codec_send(0, EXTAPI_CLASS_VID, EXTAPI_SUB_SET, 0, 0, 0, EXTAPI_VID_PNAME_ZOOMLABEL, 2, p);
  return 0;
}

// Changes the caller's block: all five positions are filled in whatever line_count is. A bad count
// or an unknown size class returns -1 before anything is written or staged.
int streamerCodec_GetDomeOsdLayout(BurnInBlock* block) {
  if (!block || block->line_count < 1 || block->line_count > 5) return -1;
  StreamRecord s1;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    s1 = g_currset.stream[0];
  }
  uint16_t w, h;
  streamerCodec_StreamSize(&s1, &w, &h);
  const int cls = mdlComm_GetResol(w, h);
  int x1, y1_up, xl, font;
  int yl[4];
  // The five-line case matters only for classes 1-3, where the left margin shrinks from 32 to 16.
  const bool five = block->line_count == 5;
  switch (cls) {
    case 1:
    case 2:
    case 3:
      x1 = cls == 1 ? 112 : 128;
      y1_up = 32;
      xl = five ? 16 : 32;
      yl[0] = 16;
      yl[1] = 48;
      yl[2] = 80;
      yl[3] = 112;
      font = 2;
      break;
    case 4:
    case 5:
    case 6:
      x1 = cls == 4 ? 400 : 464;
      y1_up = 64;
      xl = 80;
      yl[0] = 32;
      yl[1] = 64;
      yl[2] = 96;
      yl[3] = 128;
      font = 2;
      break;
    case 7:
    case 8:
      x1 = 768;
      y1_up = 96;
      xl = 96;
      yl[0] = 64;
      yl[1] = 128;
      yl[2] = 192;
      yl[3] = 256;
      font = 3;
      break;
    default: return -1;
  }
  block->x[0] = static_cast<uint32_t>(x1);
  block->y[0] = static_cast<uint32_t>(h > y1_up ? h - y1_up : 0);
  for (int i = 0; i < 4; ++i) {
    block->x[i + 1] = static_cast<uint32_t>(xl);
    block->y[i + 1] = static_cast<uint32_t>(yl[i]);
  }
  // The block is staged once its positions are complete and before the command that refers to it;
  // the command itself carries just the font word.
  codec_stage_block(block);
  CodecParams p;
  p.set16(0, static_cast<uint32_t>(font));
  codec_send(0, EXTAPI_CLASS_VID, EXTAPI_SUB_SET, 0, 0, 0, EXTAPI_VID_PNAME_BLOCK, 2, p);
  return 0;
}
