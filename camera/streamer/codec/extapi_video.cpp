// Video input and encoder configuration: the input format by sensor type,
// sizes and block sizes, encode-size changes, the stream-1 and NVPP H.264
// encoder set-up, the video parameter table and the pending-change commit.
#include <cstring>

#include "codec_sdk.h"
#include "extapi_internal.h"
#include "global_setting.h"
#include "hal.h"
#include "kandor.h"

// Turns the sensor type and the requested sizes into SDK settings for the input, the
// pre-processors and the H.264 encoders. The records in g_extapi.video carry the results from step
// to step: the input format and sizes have to be set before an encoder is configured, because that
// step reads them from there. Later parameter changes write both the record and the SDK object and
// usually mark a pending bit, and a commit command then sends what is marked. The system state
// read on entry decides which state a successful configuration ends in.
#define EA_SRC "extapi_video"

namespace {

constexpr uint32_t kProfileValue = 1;

ExtApiVideoConfig& V() { return g_extapi.video; }
ExtApiObjects& O() { return g_extapi.obj; }

// Clearing first leaves the sizes, the crop, the pending bits and object_state at zero, and an
// object_state below 2 is what makes the create calls set up the encoder.
void init_record(ExtApiEncoderRecord& r, uint32_t bitrate, uint8_t block) {
  std::memset(&r, 0, sizeof(r));
  r.bitrate = bitrate;
  r.writer_mode = 2;
  r.rate_reduction = 1;
  r.quantiser = 32;
  r.coding_word = 1;
  r.block_w = r.block_h = block;
  r.level = 40;
  r.profile = 2;
  r.codec_type = EA_CODEC_H264;
  r.iframe_interval = 32;
  r.rc_mode = 1;
  r.divider = 1;
}

// What a parameter addresses: the channel's record and its codec objects.
struct Target {
  ExtApiEncoderRecord* rec = nullptr;
  int kind = 0;
  int idx = 0;
  AVCEncoder* avc = nullptr;
  JpegEncoder* jpeg = nullptr;
  VideoPreProcessor* vpp = nullptr;
};

// Resolves a channel to its record and objects. NVPP indexes 0 and 1 give an H.264 encoder, the
// MJPEG and snapshot indexes a JPEG encoder, and pointers that do not apply stay null. A true
// result promises a record, not an encoder.
bool target_of(int channel, Target* t) {
  int kind = 0, idx = 0;
  if (ea_entry(channel, &kind, &idx) < 0 || (kind != EA_KIND_LVPP && kind != EA_KIND_NVPP)) {
    EA_ERR("[EA_VID]SetCfgParam Err, chIdx:%d, encIdx:%d, vppMode:%d\n", channel, idx, kind);
    return false;
  }
  t->kind = kind;
  t->idx = idx;
  t->rec = ea_record_of(kind, idx);
  if (kind == EA_KIND_LVPP) {
    t->avc = O().lvpp_enc;
    t->vpp = O().lvpp;
  } else {
    t->vpp = O().nvpp[idx];
    if (idx < 2) t->avc = O().nvpp_enc[idx];
    if (idx == EA_IDX_MJPEG) t->jpeg = O().mjpeg_enc;
    if (idx == EA_IDX_SNAPSHOT) t->jpeg = O().snap_enc;
  }
  return t->rec != nullptr;
}

// The SDK preset for an encode class: 12 one, 7-11 two, smaller classes
// three on the LVPP and four on an NVPP. -2 for a class without a preset.
int avc_preset(AVCEncoder* enc, const ExtApiEncoderRecord& r, int cls, bool lvpp) {
  int pic = V().pic_struct;
  if (cls == 12) return hal_SetAvcencPreset1(enc, r.profile, r.level, r.bitrate, r.iframe_interval, pic);
  if (cls >= 7 && cls <= 11) return hal_SetAvcencPreset2(enc, r.profile, r.level, r.bitrate, r.iframe_interval, pic);
  if (cls >= 1 && cls < 7) {
    return lvpp ? hal_SetAvcencPreset3(enc, r.profile, r.level, r.bitrate, r.iframe_interval, pic)
                : hal_SetAvcencPreset4(enc, r.profile, r.level, r.bitrate, r.iframe_interval, pic);
  }
  // Class 0 and classes above 12 end here; the callers compare with -2 to report a size error.
  return -2;
}

// Encoder parameters of a first configuration.
int avc_first_params(AVCEncoder* enc, const ExtApiEncoderRecord& r) {
  ExtApiSysState& st = g_extapi.state;
  int rc = AVCEncoder_SetMode(enc, 1);
  rc |= AVCEncoder_SetParam(enc, 2, r.iframe_interval);
  // Parameter 312 goes to 0 and then to 1, the same pair that follows a new I-frame interval or
  // coding word in ExtApi_SetCfgParam(); keep both writes and their order.
  rc |= AVCEncoder_SetParam(enc, 312, 0);
  rc |= AVCEncoder_SetParam(enc, 312, 1);
  rc |= AVCEncoder_SetParam(enc, 27, static_cast<int32_t>(r.frame_period));
  rc |= AVCEncoder_SetParam(enc, 0, V().avc_option[1]);
  rc |= AVCEncoder_SetParam(enc, 14, 0);
  rc |= AVCEncoder_SetParam(enc, 318, 1);
  rc |= AVCEncoder_SetParam(enc, 1, st.tv_preview_mode == 2 ? 1 : 0);
  rc |= AVCEncoder_SetParam(enc, 31, 400);
  // The commit happens here, which is why the create functions clear EA_PEND_AVC afterwards.
  rc |= AVCEncoder_Commit(enc);
  return rc;
}

// Inverts the setting, so 0 gives 1 and 1 gives 0. Values above 1 are caught first because the
// subtraction would no longer give 0 or 1.
int nvpp_deinterlace() { return V().deinterlace > 1 ? 0 : 1 - V().deinterlace; }

// The end of a configure operation: system state 5, or 6 after a stop.
void configured(int last, bool after_stop, int rc) {
  if (rc < 0 || last == 2) {
    ea_fatal(last, nullptr, 0, false, rc);
    return;
  }
  ea_set(EA_ST_SYSTEM, after_stop ? 6 : 5);
}

// The level has to be worked out before the call that passes it on. The change then waits for a
// commit.
int h264_rate(const Target& t, uint32_t bitrate) {
  ExtApiEncoderRecord& r = *t.rec;
  r.bitrate = bitrate;
  r.level = static_cast<uint8_t>(ExtApi_GetBitrateLevel(t.kind, t.idx));
  int rc = hal_SetAvcencLevel(t.avc, bitrate, r.profile, r.level);
  r.pending |= EA_PEND_AVC;
  return rc;
}

// The bitrate is held in the record and in V().mjpeg, so both are written to keep them equal. No
// pending bit is set.
int mjpeg_rate(const Target& t, uint32_t bitrate) {
  t.rec->bitrate = bitrate;
  V().mjpeg.bitrate = bitrate;
  return JpegEncoder_SetRateControl(t.jpeg, bitrate, t.rec->frame_rate, 2);
}

// Writes the two words without a commit; callers either commit at once or mark the pending bit.
int snap_period_words(uint32_t period, int repeat) {
  int rc = JpegEncoder_SetParam(O().snap_enc, 0, static_cast<int32_t>(period));
  rc |= JpegEncoder_SetParam(O().snap_enc, 2, repeat);
  return rc;
}

}  // namespace

// ---- defaults and input ------------------------------------------------------------

void ExtApi_VideoDefaults(ExtApiSysState* state, ExtApiVideoConfig* v) {
  std::memset(v, 0, sizeof(*v));
  state->input_mode = 1;
  state->input_mode_next = 4;
  v->progressive = state->input_mode == 1;
  // The time base is the number of ticks in a second, so at 30 frames a second 90000 gives a
  // period of 3000 and 90090 gives 3003.
  v->time_base = state->input_mode == 1 ? 90000 : 90090;
  v->lvpp_enc_idx = 0;
  v->avc_option[0] = v->avc_option[1] = 1;
  v->deinterlace = 1;
  v->preview_w = 720;
  v->preview_h = 480;
  init_record(v->lvpp, 6000000, 4);
  init_record(v->nvpp[0], 6000000, 2);
  init_record(v->nvpp[1], 4000000, 2);
  init_record(v->nvpp[2], 300000, 2);
  init_record(v->nvpp[3], 500000, 2);
  // init_record() marks each record as H.264, so the last two are corrected after it.
  v->nvpp[2].codec_type = EA_CODEC_MJPEG;
  v->nvpp[3].codec_type = EA_CODEC_JPEG;
  v->mjpeg.bitrate = 6000000;
  v->mjpeg.stream_id = 48;
  v->mjpeg.writer_mode = 2;
  v->mjpeg.option[0] = 1;
  v->mjpeg.option[1] = -1;
  v->mjpeg.quality = 50;
  v->snap.stream_id = 32;
  // Two seconds at 90000 ticks a second.
  v->snap.period = 180000;
  v->snap.quality = 50;
  v->snap.save_mode = 1;
  v->zoom.stream = -1;
}

// Picks a capture size from the sensor type, stores the requested size as the stream-1 rectangle
// and programs the input port. An unknown sensor type returns -1 before anything is changed. With
// a mode other than 1 it returns before the rate and frame period are worked out.
int ExtApi_SetInputFormat(int width, int height, int mode) {
  ExtApiSysState& st = g_extapi.state;
  SystemControl* sys = O().sys ? O().sys : hal_GetSystemControl();
  int type = static_cast<int>(st.sensor_type);
  // Types 1 and 2 capture at the requested size only if it is listed for them. Type 1 asked for
  // 640x480 still captures 1280x720, and the LVPP is given the smaller output size.
  int cw = 1280, ch = 720;
  switch (type) {
    case 1:
      if ((width == 1600 && height == 1200) || (width == 1280 && height == 1024) || (width == 1152 && height == 864)) {
        cw = width;
        ch = height;
      }
      break;
    case 2:
      if (width == 1280 && height == 960) {
        cw = width;
        ch = height;
      }
      break;
    case 3:
    case 4:
    case 5:
      cw = 1920;
      ch = 1080;
      break;
    default: return -1;
  }
  V().s1win = EaRect{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
  V().enc_class = static_cast<uint16_t>(mdlComm_GetResol(width, height));
  // Has to follow the s1win assignment, since it starts the zoom window from that rectangle.
  ExtApi_SetCfgFromSensor(cw, ch);
  V().input_format_mode = static_cast<uint8_t>(mode);
  int port = st.input_port, other = port ? 0 : 1;
  if (mode != 1) {
    SystemControlAPI_ConfigInputPort(sys, port, 0x101000);
    SystemControlAPI_PortOff(sys, other);
    SystemControlAPI_SetInputClass(sys, V().capture_class);
    return 0;
  }
  uint32_t format;
  switch (type) {
    case 1: format = 0x381028; break;
    case 2: format = 0x803810aa; break;
    case 3: format = 0x3810aa; break;
    case 4: format = st.input_variant ? 0x6008a : 0x600ab; break;
    case 5: format = 0x600ab; break;
    default: format = 0x101000; break;
  }
  SystemControlAPI_ConfigInputPort(sys, port, format);
  SystemControlAPI_PortOff(sys, other);

  int standard = ea_setting_video_standard();
  int fps = 30;
  switch (type) {
    case 1:
      // The sensor reports its own rate once it runs.
      hal_SetVideoInput(sys, 0, V().capture_class, 0);
      // Without a reported rate 30 is assumed. A reported size replaces the crop just set by
      // ExtApi_SetCfgFromSensor(), but only if both dimensions are known.
      fps = g_halDeviceOps.sensor_fps > 0 ? g_halDeviceOps.sensor_fps : 30;
      if (g_halDeviceOps.sensor_width > 0 && g_halDeviceOps.sensor_height > 0) {
        V().lvpp_crop.w = static_cast<uint16_t>(g_halDeviceOps.sensor_width);
        V().lvpp_crop.h = static_cast<uint16_t>(g_halDeviceOps.sensor_height);
      }
      break;
    // A nonzero standard setting selects the lower rate of each pair: 17 instead of 20 for class
    // 8, otherwise 25 instead of 30.
    case 2: fps = V().enc_class == 8 ? (standard ? 17 : 20) : (standard ? 25 : 30); break;
    case 3: fps = 30; break;
    default: fps = standard ? 25 : 30; break;
  }
  // Replaces the rate that ExtApi_SetCfgFromSensor() may have stored for the capture class, and
  // has to come before the division below.
  st.input_fps = static_cast<uint32_t>(fps);
  if (type == 2)
    std::fprintf(stderr, CAM_LOG_PREFIX12 "\033[35;01m * INPUT FRAMERATE - %d\033[0m\n", "Orvel", EA_SRC, __LINE__,
                 fps);
  else if (type == 4 || type == 5)
    std::fprintf(stderr, CAM_LOG_PREFIX12 "\033[35;01m * INPUT FRAMERATE - %d\033[0m\n", "FCB", EA_SRC, __LINE__, fps);
  if (type == 3 || type == 2 || type == 5) {
    SystemControlAPI_SetParam(sys, 15, 0x41000);
    SystemControlAPI_SetParam(sys, 16, 0);
  } else if (type == 4) {
    SystemControlAPI_SetParam(sys, 15, st.input_variant ? 0x41124 : 0x41000);
    SystemControlAPI_SetParam(sys, 16, 0);
  }
  V().time_base = st.input_mode == 1 ? 90000 : 90090;
  // Each branch above gives a rate above zero. The division drops the remainder: 90000 / 17 gives
  // 5294.
  V().frame_period = V().time_base / st.input_fps;
  return 0;
}

// Overwrites lvpp_crop, so a size reported by the sensor has to be applied after this call. For an
// unknown class the crop and the class are already stored when it returns -1, but the zoom window
// is left as it was.
int ExtApi_SetCfgFromSensor(int cw, int ch) {
  ExtApiSysState& st = g_extapi.state;
  ExtApiVideoConfig& v = V();
  v.lvpp_crop = EaRect{0, 0, static_cast<uint16_t>(cw), static_cast<uint16_t>(ch)};
  v.capture_class = static_cast<uint16_t>(mdlComm_GetResol(cw, ch));
  bool alt = st.input_mode == 4;
  switch (v.capture_class) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      v.lvpp_input_mode = 2;
      v.pic_struct = 0;
      if (alt) {
        v.cap_off_x = 0;
        v.cap_off_y = 22;
        st.capture_offset_word = 0x107;
      } else {
        st.capture_offset_word = 0;
      }
      break;
    case 6:
      v.lvpp_input_mode = 2;
      v.pic_struct = 0;
      if (alt) {
        v.cap_off_x = 0;
        v.cap_off_y = 22;
      }
      st.capture_offset_word = 0;
      break;
    case 7:
      v.lvpp_input_mode = 2;
      st.input_fps = 30;
      if (alt) {
        v.cap_off_x = 171;
        v.cap_off_y = 25;
      }
      st.capture_offset_word = 0;
      break;
    case 8:
      v.lvpp_input_mode = 4;
      st.input_fps = 20;
      break;
    case 9:
    case 10:
    case 11: v.lvpp_input_mode = 4; break;
    case 12:
      v.lvpp_input_mode = 4;
      st.input_fps = 30;
      break;
    default: EA_ERR("Resol Err!!!\n"); return -1;
  }
  // The zoom window starts as the whole stream-1 picture.
  ExtApiZoomWindow& z = v.zoom;
  int w1 = v.s1win.w, h1 = v.s1win.h;
  z.x = z.y = 0;
  z.w = w1;
  z.h = h1;
  z.x_lo = z.y_lo = 0;
  z.w_hi = z.full_w = w1;
  z.h_hi = z.full_h = h1;
  z.w_step = w1 / 2;
  z.h_step = h1 / 2;
  z.x_step = w1 / 4;
  z.y_step = h1 / 4;
  // The smallest window is half the picture, rounded down to a multiple of four: a height of 900
  // gives 450 and then 448.
  z.min_w = (w1 / 2) & ~3;
  z.min_h = (h1 / 2) & ~3;
  return 0;
}

// Width alone decides the block size: up to 720 gives 2 and up to 1920 gives 4. A wider picture,
// or an unknown kind or index, is refused with the record unchanged.
int ExtApi_SetCfgFromSize(int width, int height, int vpp, int enc_idx) {
  ExtApiEncoderRecord* r = nullptr;
  if (vpp == EA_KIND_LVPP)
    r = &V().lvpp;
  else if (vpp == EA_KIND_NVPP && enc_idx >= 0 && enc_idx < EA_NVPPS)
    r = &V().nvpp[enc_idx];
  if (!r) {
    EA_ERR("[EA_VID]SetCfgFromSize Error!, vppMode:%d, encIdx:%d\n", vpp, enc_idx);
    return -1;
  }
  uint8_t block;
  if (width <= 720)
    block = 2;
  else if (width <= 1920)
    block = 4;
  else {
    EA_ERR("[EA_VID]SetCfgFromSize Error!, %dx%d\n", width, height);
    return -1;
  }
  r->block_w = r->block_h = block;
  r->block_mode = 10;
  if (vpp == EA_KIND_NVPP) r->block_mode = enc_idx == EA_IDX_SNAPSHOT ? 3 : 7;
  return 0;
}

// Routes a size to the pre-processor behind the codec. Stream 1 is scaled from the captured area,
// while the other streams are scaled from the stream-1 picture, so their result depends on the
// stream-1 size being set first.
int ExtApi_SetEncSize(int width, int height, int vpp, int codec, int channel, int recheck) {
  ExtApiVideoConfig& v = V();
  int rc = 0;
  const EaRect& s1 = v.s1win;
  switch (codec) {
    case EA_CODEC_H264: {
      if (recheck) {
        int cls = mdlComm_GetResol(width, height);
        // The input is set up again only for stream 1, in system state 7, and when the size class
        // differs from the one kept at the last recheck. Asking for the same class again leaves
        // the input alone.
        if (ea_sys() == 7 && vpp == EA_KIND_LVPP && static_cast<uint32_t>(cls) != v.snap.s1_class_at_recheck) {
          v.snap.s1_class_at_recheck = 0;
          ExtApi_SetInputFormat(width, height, 1);
        }
        if (vpp == EA_KIND_LVPP) v.snap.s1_class_at_recheck = static_cast<uint32_t>(cls);
        ea_set(EA_ST_SYSTEM, 3);
      }
      if (vpp == EA_KIND_LVPP || vpp == EA_KIND_NVPP) {
        int idx = ExtApi_GetVppEncIdx(EA_CODEC_H264, channel);
        if (idx < 0) {
          EA_ERR("[EA]Get VppEnc Idx Error! %d\n", channel);
          rc = -1;
        } else if (vpp == EA_KIND_LVPP) {
          rc = ExtApi_SetLvppSize(v.lvpp_crop.x, v.lvpp_crop.y, v.lvpp_crop.w, v.lvpp_crop.h, width, height);
        } else {
          rc = ExtApi_SetNvppSize(s1.x, s1.y, s1.w, s1.h, width, height, idx);
        }
      } else {
        EA_ERR("[EA]Check Resource VPP Error! vpp:%d, nextVpp:%d\n", vpp, v.next_vpp);
        rc = -1;
      }
      break;
    }
    case EA_CODEC_MJPEG:
      v.mjpeg.w = static_cast<uint16_t>(width);
      v.mjpeg.h = static_cast<uint16_t>(height);
      v.mjpeg.nvpp_idx = EA_IDX_MJPEG;
      rc = ExtApi_SetNvppSize(s1.x, s1.y, s1.w, s1.h, width, height, EA_IDX_MJPEG);
      break;
    case EA_CODEC_JPEG:
      v.snap.w = static_cast<uint16_t>(width);
      v.snap.h = static_cast<uint16_t>(height);
      v.snap.nvpp_idx = EA_IDX_SNAPSHOT;
      // Above class 6 the size is only recorded and no NVPP is set up for it, which still counts
      // as success.
      if (mdlComm_GetResol(width, height) > 6) return 0;
      rc = ExtApi_SetNvppSize(s1.x, s1.y, s1.w, s1.h, width, height, EA_IDX_SNAPSHOT);
      break;
    default:
      EA_ERR("[EA]Codec Type Err! vpp:%d, nextVpp:%d\n", vpp, v.next_vpp);
      ea_park();
      return -1;
  }
  if (rc < 0)
    EA_ERR("[EA]SetEncSize Fail, size:%dx%d, codec:%d, nvppCurEncIdx:%d, resChk:%d\n", width, height, codec,
           static_cast<int>(v.nvpp_cur_idx), recheck);
  return rc;
}

// ---- encoders --------------------------------------------------------------------------

int ExtApi_CreateLvppEnc(int codec_type, int writer_mode) {
  ExtApiSysState& st = g_extapi.state;
  ExtApiVideoConfig& v = V();
  ExtApiEncoderRecord& r = v.lvpp;
  int last = ea_sys();
  // The fallback to 30 keeps the division below from having a zero divisor.
  uint32_t input = st.input_fps ? st.input_fps : 30;
  r.frame_rate = static_cast<uint8_t>(input);
  r.frame_period = v.time_base / input;
  r.codec_type = static_cast<uint8_t>(codec_type);
  if (codec_type > 1) {
    ea_fatal(last, nullptr, 0, false, -1);
    return -1;
  }
  r.crop = v.lvpp_crop;
  r.out_w = v.s1win.w;
  r.out_h = v.s1win.h;
  r.writer_mode = static_cast<uint32_t>(writer_mode);
  r.stream_id = g_extapi.net.current_channel + 16;

  VideoPreProcessor* lvpp = O().lvpp;
  int cap_h = v.lvpp_crop.h;
  int rc = VPP_Setup(lvpp, v.lvpp_crop.w, v.lvpp_crop.h, 1 - v.progressive, 1, r.block_w, r.block_h);
  rc |= VPP_SetParam(lvpp, 7, v.s1win.w);
  rc |= VPP_SetParam(lvpp, 8, v.s1win.h);
  // A 720-line capture uses 716 lines, which is also why parameters 23 and 24 become 716 and 720
  // further down. A width of 1600 then overrides the height again, so 1600x1200 ends as 1584 by
  // 1188.
  rc |= VPP_SetParam(lvpp, 2, cap_h == 720 ? 716 : cap_h);
  if (v.lvpp_crop.w == 1600) {
    rc |= VPP_SetParam(lvpp, 1, 1584);
    rc |= VPP_SetParam(lvpp, 2, cap_h - 12);
  }
  rc |= VPP_SetParam(lvpp, 3, v.lvpp_crop.x);
  rc |= VPP_SetParam(lvpp, 4, v.lvpp_crop.y);
  rc |= VPP_Commit(lvpp);
  if (st.input_mode == 4) rc |= VPP_SetParam(lvpp, 0, static_cast<int32_t>(st.capture_offset_word));
  // Sensor types 4 and 5 have fixed offsets, or zero with the input variant; the others use those
  // stored by ExtApi_SetCfgFromSensor().
  if (st.sensor_type == 4 || st.sensor_type == 5) {
    rc |= VPP_SetParam(lvpp, 53, st.input_variant ? 0 : 236);
    rc |= VPP_SetParam(lvpp, 54, st.input_variant ? 0 : 41);
  } else {
    rc |= VPP_SetParam(lvpp, 53, v.cap_off_x);
    rc |= VPP_SetParam(lvpp, 54, v.cap_off_y);
  }
  rc |= VPP_SetParam(lvpp, 94, static_cast<int32_t>(v.frame_period));
  // Parameter 95 is the one a later frame-rate command rewrites; 94 keeps the input period.
  rc |= VPP_SetParam(lvpp, 95, static_cast<int32_t>(r.frame_period));
  rc |= VPP_SetParam(lvpp, 23, cap_h == 720 ? 716 : 1);
  rc |= VPP_SetParam(lvpp, 24, cap_h == 720 ? 720 : 1);
  rc |= VPP_Commit(lvpp);

  // Once the record is configured, a repeated call refreshes the pre-processor and leaves the
  // encoder's settings alone.
  if (r.object_state < 2) {
    AVCEncoder* enc = O().lvpp_enc;
    // Needs out_w and out_h from above, and has to come before the preset, which passes the level
    // on.
    r.level = static_cast<uint8_t>(ExtApi_GetBitrateLevel(EA_KIND_LVPP, 0));
    int p = avc_preset(enc, r, v.enc_class, true);
    if (p == -2) {
      EA_ERR("[EA]SetLvppEnc_H264 Size Error! 0x%x\n", v.enc_class);
      EA_ERR("[EA]CreateLvppEnc Fail, encIdx:%d, fps:%d\n", static_cast<int>(v.lvpp_enc_idx), r.frame_rate);
      ea_fatal(last, nullptr, 0, false, -1);
      return -1;
    }
    rc |= p;
    rc |= avc_first_params(enc, r);
    r.pending &= static_cast<uint8_t>(~EA_PEND_AVC);
    rc |= AVCEncoder_SetOutput(enc, static_cast<int32_t>(r.stream_id), 8);
  }
  v.next_vpp = 0;
  uint32_t ch = g_extapi.net.current_channel;
  if (ch < EA_CHANNELS) {
    g_extapi.net.entry[ch].enc_idx = static_cast<uint8_t>(v.lvpp_enc_idx);
    g_extapi.net.entry[ch].kind = EA_KIND_LVPP;
  }
  ea_set(EA_ST_VIDEO, 2);
  r.object_state = 2;
  r.zoom_state = 1;
  int32_t key[4] = {EA_KIND_LVPP, static_cast<int32_t>(v.lvpp_enc_idx), 0, 0};
  int n = -1;
  // The entry was filled just above, so the lookup by kind and index can find it; key[3] then
  // holds its number.
  if (ExtApi_StreamLookup(&g_extapi.net, 4, key) == 0) {
    n = key[3];
    g_extapi.net.entry[n].state = 2;
    g_extapi.net.entry[n].codec = EA_CODEC_H264;
  }
  configured(last, last == 7, rc);
  return rc < 0 ? rc : n;
}

// Works on the encoder chosen by nvpp_cur_idx and accepts only 0 and 1. Unlike the LVPP version it
// does not fill in the crop and output size, so these have to be in the record already.
int ExtApi_CreateNvppEnc(int codec_type, int writer_mode, int rate_reduction) {
  ExtApiSysState& st = g_extapi.state;
  ExtApiVideoConfig& v = V();
  int idx = static_cast<int>(v.nvpp_cur_idx);
  if (idx < 0 || idx > 1) return -1;
  ExtApiEncoderRecord& r = v.nvpp[idx];
  int last = ea_sys();
  uint32_t input = st.input_fps ? st.input_fps : 30;
  r.frame_rate = static_cast<uint8_t>(input);
  r.frame_period = v.time_base / input;
  r.codec_type = static_cast<uint8_t>(codec_type);
  if (codec_type > 1) {
    ea_fatal(last, nullptr, 0, false, -1);
    return -1;
  }
  r.writer_mode = static_cast<uint32_t>(writer_mode);
  r.rate_reduction = static_cast<uint32_t>(rate_reduction);
  r.stream_id = g_extapi.net.current_channel + 16;

  VideoPreProcessor* nvpp = O().nvpp[idx];
  // The divider comes first because the output period is computed from it.
  int div = ea_nvpp_divider(&r);
  r.divider = static_cast<uint8_t>(div);
  r.out_period = ea_nvpp_out_period(&r, div);
  // The source size is the stream-1 picture, as this pre-processor is fed by the LVPP through
  // VPP_SetSource() below.
  int rc = VPP_Setup(nvpp, v.s1win.w, v.s1win.h, nvpp_deinterlace(), 1, r.block_w, r.block_h);
  rc |= VPP_SetParam(nvpp, 7, r.out_w);
  rc |= VPP_SetParam(nvpp, 8, r.out_h);
  rc |= VPP_SetParam(nvpp, 3, r.crop.x);
  rc |= VPP_SetParam(nvpp, 4, r.crop.y);
  rc |= VPP_SetParam(nvpp, 23, 1);
  rc |= VPP_SetParam(nvpp, 24, 1);
  rc |= VPP_SetParam(nvpp, 25, 1);
  rc |= VPP_SetParam(nvpp, 94, static_cast<int32_t>(r.frame_period));
  rc |= VPP_SetParam(nvpp, 95, static_cast<int32_t>(r.out_period));
  rc |= VPP_SetParam(nvpp, 110, div);
  if (st.input_variant) rc |= VPP_SetParam(nvpp, 53, 0);
  rc |= VPP_Commit(nvpp);

  if (r.object_state < 2) {
    AVCEncoder* enc = O().nvpp_enc[idx];
    rc |= VPP_SetSource(nvpp, O().lvpp);
    // The class comes from this stream's own output size, not from enc_class, which describes
    // stream 1.
    int cls = mdlComm_GetResol(r.out_w, r.out_h);
    r.level = static_cast<uint8_t>(ExtApi_GetBitrateLevel(EA_KIND_NVPP, idx));
    int p = avc_preset(enc, r, cls, false);
    if (p == -2) {
      EA_ERR("[EA]SetNvppEnc_H264 Size Error! 0x%x\n", cls);
      EA_ERR("[EA]CreateNvppEnc Fail, encIdx:%d, fps:%d\n", idx, r.frame_rate);
      ea_fatal(last, nullptr, 0, false, -1);
      return -1;
    }
    rc |= p;
    rc |= avc_first_params(enc, r);
    r.pending &= static_cast<uint8_t>(~EA_PEND_AVC);
    rc |= AVCEncoder_SetOutput(enc, static_cast<int32_t>(r.stream_id), 8);
  }
  uint32_t ch = g_extapi.net.current_channel;
  int n = -1;
  // With a current channel outside the table no entry is written and the call returns -1 even if
  // the set-up succeeded.
  if (ch < EA_CHANNELS) {
    ExtApiStreamEntry& e = g_extapi.net.entry[ch];
    e.enc_idx = static_cast<uint8_t>(idx);
    e.kind = EA_KIND_NVPP;
    e.state = 2;
    e.codec = EA_CODEC_H264;
    n = static_cast<int>(ch);
  }
  r.object_state = 2;
  r.zoom_state = 1;
  // State 6 counts as well as 7, because configuring stream 1 after a stop has already turned 7
  // into 6.
  configured(last, last == 6 || last == 7, rc);
  return rc < 0 ? rc : n;
}

// Divides only when rate reduction is on and stream 1 has more pixels than 1280x720. At 1920x1080
// an input of 30 gives 3, 25 gives 2 and 17 gives 1; 1280x720 itself gives 1.
int ea_nvpp_divider(const ExtApiEncoderRecord* r) {
  const EaRect& s1 = V().s1win;
  uint32_t input = g_extapi.state.input_fps;
  if (!r->rate_reduction || static_cast<uint32_t>(s1.w) * s1.h <= 1280u * 720u) return 1;
  if (input >= 30) return 3;
  if (input >= 20) return 2;
  return 1;
}

// Scales the frame period by input rate over frame rate times divider. With a 90000 time base and
// 30 for both rates, divider 1 gives 3000 * 30 / 30 = 3000 and divider 3 gives 3000 * 30 / 90 =
// 1000. Multiplying first keeps the precision, and a zero rate returns the frame period unchanged.
uint32_t ea_nvpp_out_period(const ExtApiEncoderRecord* r, int divider) {
  uint32_t input = g_extapi.state.input_fps;
  uint32_t den = static_cast<uint32_t>(r->frame_rate) * static_cast<uint32_t>(divider > 0 ? divider : 1);
  if (den == 0 || input == 0) return r->frame_period;
  return r->frame_period * input / den;
}

// The level follows from the output size, not from the bitrate: classes 5 and 6 give 31 and other
// known classes 40. A missing record or unknown size gives 0.
int ExtApi_GetBitrateLevel(int vpp, int enc_idx) {
  const ExtApiEncoderRecord* r = vpp == EA_KIND_LVPP ? &V().lvpp : ea_record_of(EA_KIND_NVPP, enc_idx);
  if (!r) return 0;
  int cls = mdlComm_GetResol(r->out_w, r->out_h);
  if (cls == 0) {
    EA_ERR("[EA_VID]GetBitrateLevel Err, res:%d, size:%dx%d\n", cls, r->out_w, r->out_h);
    return 0;
  }
  return cls == 5 || cls == 6 ? 31 : 40;
}

int ExtApi_SetAvcencConfig(int vpp, int channel) {
  (void)vpp;
  Target t;
  if (!target_of(channel, &t) || !t.avc) {
    EA_ERR("[EA]SetAvcencConfig Err\n");
    return -1;
  }
  int rc = avc_preset(t.avc, *t.rec, V().enc_class, t.kind == EA_KIND_LVPP);
  if (rc == -2) {
    EA_ERR("[EA]SetAvcencConfig Error!\n");
    return -1;
  }
  // Cleared only on success, so after a failed preset the earlier changes stay marked for the next
  // commit.
  if (rc >= 0) t.rec->pending &= static_cast<uint8_t>(~EA_PEND_AVC);
  return rc;
}

// Sends the changes marked in the pending bits. The bits are cleared whatever the commits return,
// so after a failure the parameter has to be set again before another commit sends it.
int ExtApi_CommitPending(uint8_t* pending, int vpp, int enc_idx) {
  ExtApiObjects& o = O();
  int rc = 0;
  if (enc_idx >= EA_IDX_SNAPSHOT) {
    // For the snapshot index EA_PEND_PREPROC stands for the JPEG encoder; for the other indexes
    // the same bit means the LVPP.
    if (*pending & EA_PEND_PREPROC) rc |= JpegEncoder_Commit(o.snap_enc);
    *pending = 0;
    return rc;
  }
  AVCEncoder* avc = vpp == EA_KIND_LVPP ? o.lvpp_enc : enc_idx >= 0 && enc_idx < 2 ? o.nvpp_enc[enc_idx] : nullptr;
  if (*pending & EA_PEND_AVC) rc |= AVCEncoder_Commit(avc);
  if (*pending & EA_PEND_MJPEG) rc |= JpegEncoder_Commit(o.mjpeg_enc);
  if (*pending & EA_PEND_SYNC) rc |= CodecObject_Commit(o.avsn ? &o.avsn->head : nullptr);
  if (*pending & EA_PEND_TV) rc |= CodecObject_Commit(o.avoc ? &o.avoc->head : nullptr);
  if (*pending & EA_PEND_NVPP) rc |= VPP_Commit(enc_idx >= 0 ? o.nvpp[enc_idx] : nullptr);
  if (*pending & EA_PEND_PREPROC) rc |= VPP_Commit(o.lvpp);
  *pending = 0;
  return rc;
}

// ---- the parameter table ------------------------------------------------------------------

int ExtApi_SetCfgParam(int id, EaValue value, int channel) {
  ExtApiSysState& st = g_extapi.state;
  ExtApiVideoConfig& v = V();
  if (id == EXTAPI_VID_PNAME_KEYFRAME) return AVCEncoder_RequestKeyFrame(O().lvpp_enc);
  // Ids from here up are taken as snapshot ids, so a new parameter for a channel needs a lower
  // number.
  if (id >= EXTAPI_VID_PNAME_SNAP_QUALITY_RATE) {
    auto quality_rate = [&](uint16_t quality, uint16_t rate) {
      uint32_t input = st.input_fps ? st.input_fps : 30;
      // Holding the rate between 1 and the input rate avoids a division by zero and a period of
      // zero frames.
      if (rate > input) rate = static_cast<uint16_t>(input);
      if (rate == 0) rate = 1;
      v.snap.save_mode = 2;
      v.snap.divisor = rate;
      v.snap.frame_rate = static_cast<uint8_t>(rate);
      // The period is a whole number of input frames: at 30 frames a second and a period of 3000,
      // a rate of 4 gives 7 * 3000 = 21000 ticks.
      v.snap.period = (input / rate) * v.frame_period;
      v.snap.quality = quality;
      int rc = JpegEncoder_SetQuality(O().snap_enc, quality);
      rc |= snap_period_words(v.snap.period, -1);
      // This change waits for EXTAPI_VID_PNAME_SNAP_COMMIT, whereas the snapshot mode below is
      // committed at once.
      v.snap.pending |= EA_PEND_PREPROC;
      return rc;
    };
    switch (id) {
      case EXTAPI_VID_PNAME_SNAP_QUALITY_RATE: return quality_rate(value.u16(0), value.u16(2));
      case EXTAPI_VID_PNAME_SNAP_MODE: {
        int mode = value.u16(0);
        int rc;
        if (mode == 2) {
          rc = snap_period_words(v.snap.period, -1);
          rc |= JpegEncoder_Commit(O().snap_enc);
        } else if (mode == 1) {
          rc = JpegEncoder_SetParam(O().snap_enc, 2, 0);
          rc |= JpegEncoder_Commit(O().snap_enc);
        } else {
          EA_ERR("[EA_VID]SetCfgParam snapMode Fail!, saveMode:%d\n", mode);
          rc = -1;
        }
        v.snap.save_mode = static_cast<uint8_t>(mode);
        return rc;
      }
      case EXTAPI_VID_PNAME_SNAP_COMMIT: return ExtApi_CommitPending(&v.snap.pending, EA_KIND_NVPP, EA_IDX_SNAPSHOT);
      default: return -1;
    }
  }
  // Unknown ids leave before target_of(), which would log an error for a bad channel. A new id has
  // to be added here as well as to the switch.
  if (!((id >= 2 && id <= 10) || id == EXTAPI_VID_PNAME_MJPEG_QUALITY || id == EXTAPI_VID_PNAME_COMMIT)) return -1;
  Target t;
  if (!target_of(channel, &t)) return -4;
  ExtApiEncoderRecord& r = *t.rec;
  bool h264 = r.codec_type == EA_CODEC_H264;
  bool mjpeg = r.codec_type == EA_CODEC_MJPEG;
  switch (id) {
    case EXTAPI_VID_PNAME_CODEC: r.codec_type = static_cast<uint8_t>(value.u16(0)); return 0;
    case EXTAPI_VID_PNAME_BITRATE:
      if (h264) return h264_rate(t, value.u32(0));
      if (mjpeg) return mjpeg_rate(t, value.u32(0));
      return -1;
    case EXTAPI_VID_PNAME_FRAMERATE: {
      int rate = value.u16(0);
      if (rate <= 0) return -1;  // no frame period for a rate of 0
      // The record keeps the rate in eight bits, where 300 would turn into 44.
      if (rate > 255) rate = 255;
      r.frame_rate = static_cast<uint8_t>(rate);
      r.frame_period = v.time_base / static_cast<uint32_t>(rate);
      int rc = 0;
      // The two kinds use different pending bits because ExtApi_CommitPending() commits a
      // different pre-processor for each. An NVPP also needs a new output period, as that depends
      // on the frame rate.
      if (t.kind == EA_KIND_LVPP) {
        rc |= VPP_SetParam(t.vpp, 95, static_cast<int32_t>(r.frame_period));
        r.pending |= EA_PEND_PREPROC;
      } else {
        int div = ea_nvpp_divider(&r);
        r.divider = static_cast<uint8_t>(div);
        r.out_period = ea_nvpp_out_period(&r, div);
        rc |= VPP_SetParam(t.vpp, 110, div);
        rc |= VPP_SetParam(t.vpp, 95, static_cast<int32_t>(r.out_period));
        r.pending |= EA_PEND_NVPP;
      }
      if (h264) {
        // The encoder gets the plain frame period, not the NVPP's output period.
        rc |= AVCEncoder_SetParam(t.avc, 27, static_cast<int32_t>(r.frame_period));
        r.pending |= EA_PEND_AVC;
      }
      // For MJPEG the pre-processor change goes out at once, without waiting for the commit
      // command.
      if (mjpeg) rc |= VPP_Commit(t.vpp);
      return rc;
    }
    case EXTAPI_VID_PNAME_PROFILE:
      r.profile = static_cast<uint8_t>(value.u16(0));
      r.pending |= EA_PEND_AVC;
      return hal_SetAvcencProfile(t.avc, r.profile, kProfileValue);
    case EXTAPI_VID_PNAME_GOP: {
      uint16_t gop = value.u16(0);
      // The record holds at most 255 while the encoder gets the full value, so for an interval of
      // 300 ExtApi_GetCfgParam() reports 255.
      r.iframe_interval = static_cast<uint8_t>(gop > 255 ? 255 : gop);
      int rc = AVCEncoder_SetParam(t.avc, 2, gop);
      rc |= AVCEncoder_SetParam(t.avc, 312, 0);
      rc |= AVCEncoder_SetParam(t.avc, 312, 1);
      r.pending |= EA_PEND_AVC;
      return rc;
    }
    case EXTAPI_VID_PNAME_CBR: {
      if (mjpeg) return mjpeg_rate(t, value.u32(0));
      uint32_t bitrate = value.u32(0);
      r.rc_mode = 1;
      r.bitrate = bitrate;
      // A value of 52 or less is only stored; the encoder keeps its rate and no pending bit is
      // set.
      if (bitrate > 52) return h264_rate(t, bitrate);
      return 0;
    }
    case EXTAPI_VID_PNAME_QUANT: {
      if (mjpeg) {
        uint16_t quality = value.u16(0);
        uint32_t bitrate = value.u32(2);
        int rc = 0;
        // A quality above 100 leaves the old one in place, but the bitrate that comes with it is
        // still applied.
        if (quality < 101) {
          v.mjpeg.quality = quality;
          rc |= JpegEncoder_SetQuality(t.jpeg, quality);
        }
        rc |= mjpeg_rate(t, bitrate);
        return rc;
      }
      uint16_t q = value.u16(0);
      r.rc_mode = 0;
      r.quantiser = q;
      // A quantiser above 52 is stored with rc_mode 0 but not sent, and the call still returns 0.
      if (q > 52) return 0;
      r.level = static_cast<uint8_t>(ExtApi_GetBitrateLevel(t.kind, t.idx));
      int rc = hal_SetAvcencLevel(t.avc, r.bitrate, r.profile, r.level);
      rc |= AVCEncoder_SetParam(t.avc, 16, q);
      rc |= AVCEncoder_SetParam(t.avc, 17, 50);
      r.pending |= EA_PEND_AVC;
      return rc;
    }
    case EXTAPI_VID_PNAME_CODING: {
      r.coding_word = value.u16(0);
      int rc = AVCEncoder_SetParam(t.avc, 47, static_cast<int32_t>(r.coding_word));
      rc |= AVCEncoder_SetParam(t.avc, 312, 0);
      rc |= AVCEncoder_SetParam(t.avc, 312, 1);
      r.pending |= EA_PEND_AVC;
      return rc;
    }
    case EXTAPI_VID_PNAME_PROFILE_CODING:
      r.profile = static_cast<uint8_t>(value.u16(0));
      r.coding_word = value.u16(2);
      ExtApi_SetAvcencConfig(t.kind, channel);
      return -1;
    case EXTAPI_VID_PNAME_MJPEG_QUALITY: {
      int q = value.u16(0);
      // A quality above 99 is replaced by 55 rather than refused.
      if (q > 99) {
        EA_ERR("[EA_VID] Error : invalid mjpeg quality(%d) \n", q);
        q = 55;
      }
      v.mjpeg.quality = static_cast<uint32_t>(q);
      r.pending |= EA_PEND_MJPEG;
      // A channel without a JPEG encoder of its own falls back to the shared MJPEG encoder.
      return JpegEncoder_SetQuality(t.jpeg ? t.jpeg : O().mjpeg_enc, q);
    }
    case EXTAPI_VID_PNAME_COMMIT: return ExtApi_CommitPending(&r.pending, t.kind, t.idx);
    default: return -1;
  }
}

// Reads the record, not the encoder, so a value shows up here as soon as it is set, even before it
// is committed. On -1 the output is left untouched.
int ExtApi_GetCfgParam(int id, int32_t* out, int channel) {
  Target t;
  if (!out || !target_of(channel, &t)) return -1;
  switch (id) {
    case 2: *out = t.rec->codec_type; return 0;
    case 3: *out = static_cast<int32_t>(t.rec->bitrate); return 0;
    case 5: *out = t.rec->profile; return 0;
    case 6: *out = t.rec->iframe_interval; return 0;
    default: return -1;
  }
}
