// Appliers of the dome camera block. The codec thread calls them with
// camModuleLock held; the re-apply alarm takes it itself.
#include "camlog.h"
#include "codec_module.h"
#include "module_services.h"
#include "streamer.h"

#define CM_SRC "streamerCodec"

namespace {

bool check(const void* section) { return streamerCodec_CheckSection(section, CAM_MODULE_ORVEL, ""); }

// Levels of the backlight functions by ae_blc_level 0-4.
constexpr int kWdrLevel[5] = {255, 191, 127, 63, 0};
constexpr int kBlcLevel[5] = {50, 40, 30, 20, 10};

}  // namespace

int streamerCodec_ApplyImageOrvel(int zoom_allowed, const ImageSetting* image) {
  if (!check(image)) return -1;
  const ImageSetting& s = *image;

  // Aperture: 32 is automatic; 0-31 are manual levels 0-62 (0 counts as 1).
  int aperture_auto = 1, aperture_level = 0;
  if (s.sharpness != 32) {
    int64_t sharpness = s.sharpness == 0 ? 1 : s.sharpness;
    int64_t level = sharpness * 2 - 2;
    if (level < 0 || level > 63) {
      CAM_ERR(STREAMER_TAG, CM_SRC, "Not support Sharpness Level[Level:%lld]\n", static_cast<long long>(level));
      return -1;
    }
    aperture_auto = 0;
    aperture_level = static_cast<int>(level);
  }
  int auto_focus;
  if (s.af_mode == 0)
    auto_focus = 1;
  else if (s.af_mode == 1)
    auto_focus = 0;
  else
    return -1;

  ispOrvel_SetAperture(aperture_auto, aperture_level);
  ispOrvel_SetFNR(s.fnr_mode, s.nr_level);
  ispOrvel_SetFlipMirror(s.flip, s.mirror);
  ispOrvel_SetFocusLimit(s.af_limit);
  ispOrvel_SetAutoFocus(auto_focus);
  // Digital zoom only on the 960-line picture.
  uint32_t height;
  {
    std::lock_guard<std::mutex> guard(g_currsetLock);
    height = g_currset.stream[0].height;
  }
  bool zoom = zoom_allowed && height == 960 && s.d_zoom != 0;
  ispOrvel_SetDZoom(zoom ? s.d_zoom : 0);
  return 0;
}

int streamerCodec_ApplyAeAwbOrvel(const AeAwbSetting* aeawb) {
  if (!check(aeawb)) return -1;
  const AeAwbSetting& s = *aeawb;

  // Day/night inputs of the exposure mode come from the current day/night
  // section; a forced state is a fixed day (1) or night (2) at level 1.
  DayNightSetting dn;
  {
    std::lock_guard<std::mutex> guard(g_currsetLock);
    dn = g_currset.daynight;
  }
  int dn_mode = dn.dnn_mode, dn_level = dn.dnn_manual_mode, ir_mode = dn.ae_dnn_irmode;
  if (dn.forced_flag != 0) {
    dn_level = 1;
    dn_mode = dn.forced_state == 0 ? 1 : 2;
  }
  const bool wdr_on = s.wdr_enable == 1, blc_on = s.blc_enable == 1;
  // Combinations the block cannot take.
  if (!streamerCodec_IsAio() && s.ae_mode == 1 && s.ae_dss_mode == 0 && dn_mode == 0 && dn_level == 0) return -1;
  if (s.ae_mode != 1 && dn_mode == 0) return -1;
  if (wdr_on && blc_on) return -1;
  if (s.ae_mode != 1 && wdr_on) return -1;

  ispOrvel_SetAEMode(s.ae_mode, s.ae_dss_mode, dn_mode, dn_level, ir_mode);
  if (s.ae_mode == 1 && s.ae_dss_mode != 0) ispOrvel_SetDSSLimit(s.ae_dss_limit);
  switch (s.ae_mode) {
    case 3: ispOrvel_SetAGCGain(s.ae_gain); break;
    case 6: ispOrvel_SetExposure(s.ae_exposure); break;
    case 4: ispOrvel_SetShutter(s.ae_shutter_speed); break;
    default: break;
  }
  if (wdr_on || blc_on) {
    if (s.ae_blc_level < 0 || s.ae_blc_level > 4) return -1;
    if (wdr_on) {
      ispOrvel_SetBLC(0, 0);
      ispOrvel_SetWDR(1);
      ispOrvel_SetWDRLevel(kWdrLevel[s.ae_blc_level]);
    } else {
      ispOrvel_SetWDR(0);
      ispOrvel_SetBLC(1, kBlcLevel[s.ae_blc_level]);
    }
  } else {
    ispOrvel_SetWDR(0);
    ispOrvel_SetBLC(0, 0);
  }
  ispOrvel_SetWhiteBalance(s.awb_mode, s.awb_rgain, s.awb_bgain);
  return 0;
}

void streamerCodec_ReapplyOrvel(void*) {
  ImageSetting image;
  AeAwbSetting aeawb;
  {
    std::lock_guard<std::mutex> guard(g_currsetLock);
    image = g_currset.image;
    aeawb = g_currset.aeawb;
  }
  CamModuleLockGuard lock;
  streamerCodec_ApplyImageOrvel(streamerCodec_Stream1VidType() == 3, &image);
  streamerCodec_ApplyAeAwbOrvel(&aeawb);
}
