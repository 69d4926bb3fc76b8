// Appliers of the FCB camera block. Each holds camModuleLock around its
// driver calls, because the PTZ thread drives the same block; callers must not
// hold it. Variants follow the block's model number (3 or 4) and the
// all-in-one form factor.
#include "camlog.h"
#include "codec_module.h"
#include "kandor_host.h"
#include "module_services.h"
#include "streamer.h"

#define CM_SRC "streamerCodec"

namespace {

bool check(const void* section, const char* what) { return streamerCodec_CheckSection(section, CAM_MODULE_FCB, what); }

int model_number() { return mdlComm_GetSensorModelNumber(&g_streamer.model); }

// Block AE mode codes by the section's ae_mode.
int ae_code(int ae_mode) {
  switch (ae_mode) {
    case 2: return 1;   // manual
    case 4: return 2;   // shutter priority
    case 6: return 3;   // iris priority
    case 7: return 4;   // bright
    default: return 0;  // full auto
  }
}

// Iris and bright values the block takes; others are not sent.
bool iris_valid(int model, int32_t v) {
  if (model == 3) return v == 0 || (v >= 5 && v <= 17);
  if (model == 4) return v >= 0 && v <= 17;
  return true;
}
bool bright_valid(int model, int32_t v) {
  if (model == 3) return v == 0 || (v >= 5 && v <= 31);
  if (model == 4) return v >= 0 && v <= 31;
  return true;
}

void day(int model) {
  ispFCB_SetAutoICR(0);
  ispFCB_SetICR(0);
  ispFCB_SetIRMode(0);
  if (model == 3) ispFCB_SetIRCorrection(0);
}

void night(int model, int32_t ir_mode) {
  ispFCB_SetAutoICR(0);
  ispFCB_SetICR(1);
  if (model == 3) {
    ispFCB_SetIRMode(ir_mode);
    ispFCB_SetIRCorrection(1);
  } else if (model == 4) {
    ispFCB_SetIRMode(ir_mode != 0 ? 3 : 0);
  }
}

}  // namespace

int streamerCodec_ApplyAeAwbFCB(const AeAwbSetting* aeawb) {
  if (!check(aeawb, "")) return -1;
  const AeAwbSetting& s = *aeawb;
  const int model = model_number();
  const int code = ae_code(s.ae_mode);
  const int slow = s.ae_mode == 1 ? s.ae_slow_shutter : 0;
  // Iris 0 is the block's iris 4 on model 3.
  const int iris = (model == 3 && s.ae_exposure == 0) ? 4 : s.ae_exposure;
  const bool send_iris = iris_valid(model, s.ae_exposure);
  const bool send_bright = bright_valid(model, s.ae_bright);
  const int gain_limit = (streamerCodec_IsAio() && model == 3) ? 13 : s.ae_gain_limit;
  const int blc_mode = s.ae_blc_level;  // the FCB layout keeps ae_blc_mode here

  CamModuleLockGuard lock;
  if (s.ae_mode == 7) {
    // The block enters bright mode only from full auto, shutter or iris priority.
    int current = -1;
    if (ispFCB_GetAEMode(&current) != 0 || (current != 0 && current != 2 && current != 4)) {
      ispFCB_SetAEMode(0);
      ispFCB_SetAEResponse(s.ae_sensitivity);
      ispFCB_SetGainLimit(gain_limit);
      ispFCB_SetAutoSlowShutter(slow);
      host_sleep_us(500000);
    }
  }
  if (s.ae_mode != 1) {
    ispFCB_SetSpotAE(0);
    ispFCB_SetAutoSlowShutter(0);
  }
  ispFCB_SetAEMode(code);
  ispFCB_SetAEResponse(s.ae_sensitivity);
  ispFCB_SetGainLimit(gain_limit);
  switch (code) {
    case 0:
      ispFCB_SetAutoSlowShutter(slow);
      ispFCB_SetSpotAE(s.ae_spot);
      if (s.ae_spot) ispFCB_SetSpotAEPosition(s.ae_spot_x, s.ae_spot_y);
      ispFCB_SetBackLight(blc_mode == 1 ? 1 : 0);
      break;
    case 1:
      ispFCB_SetShutter(s.ae_shutter_speed);
      if (send_iris) ispFCB_SetIris(iris);
      ispFCB_SetGain(s.ae_gain);
      break;
    case 2: ispFCB_SetShutter(s.ae_shutter_speed); break;
    case 3:
      if (send_iris) ispFCB_SetIris(iris);
      break;
    case 4:
      if (send_bright) ispFCB_SetBright(s.ae_bright);
      break;
    default: break;
  }
  // Wide-dynamic mode.
  if (slow != 0) {
    ispFCB_SetWDMode(1);
  } else {
    static constexpr int kWd[6] = {1, 1, 0, 2, 3, 4};
    if (blc_mode >= 0 && blc_mode <= 5) ispFCB_SetWDMode(kWd[blc_mode]);
  }
  // White balance; 4 is manual with its two gains.
  static constexpr int kWb[8] = {0, 1, 2, 4, -1, 7, 8, 9};
  if (s.awb_mode == 4) {
    if (s.awb_rgain >= 0 && s.awb_rgain < 256 && s.awb_bgain >= 0 && s.awb_bgain < 256) {
      ispFCB_SetWhiteBalance(5);
      ispFCB_SetRGain(s.awb_rgain);
      ispFCB_SetBGain(s.awb_bgain);
    }
  } else if (s.awb_mode >= 0 && s.awb_mode <= 7) {
    ispFCB_SetWhiteBalance(kWb[s.awb_mode]);
  }
  return 0;
}

int streamerCodec_ApplyImageFCB(const ImageSetting* image) {
  if (!check(image, "")) return -1;
  const ImageSetting& s = *image;
  const int model = model_number();
  // Half-word fields of the FCB layout.
  const int custom_gamma = gs_low_half(s.gamma), chroma = gs_high_half(s.gamma);
  const int high_resolution = gs_low_half(s.deffect), high_sensitivity = gs_high_half(s.deffect);
  const int color_gain = gs_low_half(s.color_gain), pic_effect = gs_high_half(s.color_gain);

  CamModuleLockGuard lock;
  if (s.brightness == 7) {
    ispFCB_SetExpCompOnOff(0);
  } else {
    ispFCB_SetExpCompOnOff(1);
    ispFCB_SetExpComp(s.brightness);
  }
  ispFCB_SetAperture(s.sharpness);
  ispFCB_SetColorGain(color_gain);
  ispFCB_SetHighResolution(high_resolution);
  ispFCB_SetHighSensitivity(high_sensitivity);
  if (model == 4) {
    // Picture effect and custom gamma exclude each other on this model.
    int effect = -1, gamma = -1;
    bool effect_read = ispFCB_GetPictureEffect(&effect) == 0;
    bool gamma_read = ispFCB_GetGamma(&gamma) == 0;
    if (gamma_read && gamma == 0) ispFCB_SetPictureEffect(0);
    if (effect_read && effect == 0) ispFCB_SetGamma(0);
  }
  ispFCB_SetGamma(custom_gamma);
  if (model == 4 && custom_gamma == 0) ispFCB_SetPictureEffect(pic_effect);
  ispFCB_SetChromaSuppress(chroma);
  ispFCB_SetMirror(s.mirror);
  int flip = s.flip;
  if (model == 4) flip = (s.flip == 0 || s.flip == 1) ? 1 - s.flip : 0;  // mounted upside down
  ispFCB_SetPictureFlip(flip);
  ispFCB_SetNoiseReduction(s.nr_level);
  if (model == 3)
    ispFCB_SetFocusModeModel3(s.af_mode, s.af_limit, s.af_active, s.af_interval);
  else if (model == 4)
    ispFCB_SetFocusModeModel4(s.af_mode, s.af_limit, s.af_active, s.af_interval);
  if ((model == 3 || model == 4) && s.af_mode < 3) ispFCB_SetAFSensitivity(s.af_sensitivity);
  ispFCB_SetDZoom(s.d_zoom);
  return 0;
}

int streamerCodec_SetDayNightFCB(const DayNightSetting* dn) {
  if (!check(dn, ".")) return -1;
  CamModuleLockGuard lock;
  if (dn->forced_flag == 0) {
    if (dn->dnn_mode == 0) {
      ispFCB_SetAutoICR(1);
      ispFCB_SetAutoICRLevel(dn->dnn_switchbw);
    } else {
      ispFCB_SetAutoICR(0);
      ispFCB_SetICR(dn->dnn_mode != 1 ? 1 : 0);
    }
  } else {
    ispFCB_SetAutoICR(0);
    ispFCB_SetICR(dn->forced_state == 1 ? 1 : 0);
  }
  return 0;
}

int streamerCodec_SetDayNightFCBIr(const DayNightSetting* dn) {
  if (!check(dn, ".")) return -1;
  const int model = model_number();
  CamModuleLockGuard lock;
  if (dn->forced_flag != 0) {
    if (dn->forced_state == 1)
      night(model, dn->ae_dnn_irmode);
    else
      day(model);
    return 0;
  }
  switch (dn->dnn_mode) {
    case 0:
      // Automatic switching is left alone while the block reports night.
      if (ispFCB_GetICR() != 0) ispFCB_SetAutoICR(1);
      if (model == 3)
        ispFCB_SetAutoICRLevel(19);
      else if (model == 4)
        ispFCB_SetAutoICRLevel(dn->dnn_switchbw);
      else
        CAM_ERR(STREAMER_TAG, CM_SRC, "Unknown sensor model[%d]\n", model);
      break;
    case 1: day(model); break;
    default: night(model, dn->ae_dnn_irmode); break;
  }
  return 0;
}
