// Appliers of the ZKR camera block. Each holds camModuleLock around its driver
// calls, because the PTZ thread drives the same block; callers must not hold
// it.
#include "camlog.h"
#include "codec_module.h"
#include "module_services.h"
#include "streamer.h"

// Sends the exposure, picture, day/night and privacy sections of a setting to the ZKR block, one
// applier per section. Each applier refuses a null section or another sensor type before it takes
// camModuleLock, then holds the lock to the end of its driver sequence, so the PTZ thread cannot
// slip in between related writes. A result of -1 stands for refused input; what the driver calls
// return is not looked at.
#define CM_SRC "streamerCodec"

namespace {

bool check_type() {
  if (streamer_sensor_type() != CAM_MODULE_ZKR) {
    CAM_ERR(STREAMER_TAG, CM_SRC, "NOT Support Sensor\n");
    return false;
  }
  return true;
}

bool check(const void* section, const char* what) { return streamerCodec_CheckSection(section, CAM_MODULE_ZKR, what); }

constexpr int kMaskCount = 8;
constexpr int kActionAdd = 1, kActionDelete = 2, kActionChange = 3, kActionAll = 4;

void day() {
  ispZKR_SetDayNightMode(1);
  if (streamerCodec_IsAio()) ispZKR_SetIRMode(0);
}

void night(int32_t ir_mode) {
  ispZKR_SetDayNightMode(2);
  ispZKR_SetIRMode(ir_mode);
}

// Gives the first entry with this id, or null. The pointer leads into the caller's masks and is
// good only as long as they are.
const PrivacyMaskEntryZkr* find_mask(const PrivacyMaskSetting& masks, int mask_id) {
  for (const PrivacyMaskEntryZkr& e : masks.zkr.entry)
    if (e.masking_id == static_cast<uint32_t>(mask_id)) return &e;
  return nullptr;
}

// Mask ids are 0-7; 254 marks a free entry and must never match one.
bool mask_id_valid(int mask_id) { return mask_id >= 0 && mask_id < kMaskCount; }

// Loads one added or changed mask; camModuleLock held.
int load_mask(const PrivacyMaskSetting& masks, int mask_id) {
  const PrivacyMaskEntryZkr* e = mask_id_valid(mask_id) ? find_mask(masks, mask_id) : nullptr;
  if (!e) {
    CAM_ERR(STREAMER_TAG, CM_SRC, "Failed to find added privacy masking unit.[Received mask_id:%04X]\n",
            static_cast<unsigned>(mask_id));
    return -1;
  }
  // Bounds come from the settings owner: compute the size wide so that no
  // pair of words overflows.
  int64_t width = int64_t{e->masking_right} - e->masking_left;
  int64_t height = int64_t{e->masking_bottom} - e->masking_top;
  // Edges 100 and 300 give a width of 200; equal or swapped edges give zero or less. Refusing them
  // before the first driver call leaves the block's present mask as it was.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return -1;
  ispZKR_SetMaskArea(mask_id, e->masking_left, e->masking_top, static_cast<int>(width), static_cast<int>(height));
  ispZKR_SetMaskColor(mask_id, static_cast<int>(e->masking_color));
  ispZKR_SetMaskUse(mask_id, static_cast<int>(masks.masking_enable));
  return 0;
}

}  // namespace

int streamerCodec_ApplyAeAwbZKR(const AeAwbSetting* aeawb) {
  if (!check(aeawb, "")) return -1;
  const AeAwbSetting& s = *aeawb;
  // Modes 2, 4 and 6 become block codes 1, 2 and 3, and other modes fall to 0. The second switch
  // writes only the values that go with the code: mode 4 gives code 2, so the shutter is sent and
  // the iris is not.
  int code = 0;
  switch (s.ae_mode) {
    case 2: code = 1; break;
    case 4: code = 2; break;
    case 6: code = 3; break;
    default: break;
  }
  CamModuleLockGuard lock;
  ispZKR_SetAEMode(code);
  ispZKR_SetGain(s.ae_gain);
  switch (code) {
    case 0: ispZKR_SetDSS(s.ae_slow_shutter); break;
    case 1:
      ispZKR_SetIris(s.ae_exposure);
      ispZKR_SetShutter(s.ae_shutter_speed);
      break;
    case 2: ispZKR_SetShutter(s.ae_shutter_speed); break;
    case 3: ispZKR_SetIris(s.ae_exposure); break;
    default: break;
  }
  const bool wdr = s.wdr_enable != 0, blc = s.blc_enable != 0;
  // The rival function goes off before the wanted one comes on, so this sequence never asks the
  // block for both at once.
  if (blc && !wdr) {
    ispZKR_SetWDR(0);
    ispZKR_SetBLC(1);
    ispZKR_SetBLCArea(3, 3, 10, 10);
  } else if (wdr && !blc) {
    ispZKR_SetBLC(0);
    ispZKR_SetWDR(1);
    ispZKR_SetWDRGainWeight(gs_low_half(s.ae_wdr_gain), gs_high_half(s.ae_wdr_gain));
  } else {
    // Neither, or both (which the block cannot do together): both off.
    ispZKR_SetBLC(0);
    ispZKR_SetWDR(0);
  }
  ispZKR_SetDWDR(s.ae_dwdr != 0 ? 1 : 0);
  ispZKR_SetWhiteBalance(s.awb_mode);
  // Gains and colour temperature are sent for mode 1 alone; in other modes this call does not
  // touch them.
  if (s.awb_mode == 1) {
    ispZKR_SetRGain(s.awb_rgain);
    ispZKR_SetBGain(s.awb_bgain);
    ispZKR_SetWBColorTemp(s.awb_positon);
  }
  return 0;
}

int streamerCodec_ApplyImageZKR(const ImageSetting* image) {
  if (!check(image, "")) return -1;
  const ImageSetting& s = *image;
  CamModuleLockGuard lock;
  ispZKR_SetBrightness(s.brightness);
  ispZKR_SetAperture(s.sharpness);
  ispZKR_SetColorGain(s.color_gain);
  ispZKR_SetGamma(s.gamma);
  ispZKR_SetDefog(s.defog);
  ispZKR_SetFlip(s.flip);
  ispZKR_SetMirror(s.mirror);
  ispZKR_SetDNRLevel(s.nr_level);
  ispZKR_SetHighLightMask(s.hlmask);
  ispZKR_SetHighLightMaskParam(s.hlmask_level, 7, 5, 3);
  // af_mode 0 is sent as 2 and 1 as 3. Another value skips the focus mode but not the settings
  // after it.
  if (s.af_mode == 0 || s.af_mode == 1) ispZKR_SetAFMode(s.af_mode == 0 ? 2 : 3);
  ispZKR_SetFocusNearLimit(s.af_limit);
  ispZKR_SetDZoomMode(s.d_zoom != 0 ? 1 : 0);
  return 0;
}

int streamerCodec_SetDayNightZKR(const DayNightSetting* dn) {
  if (!check(dn, ".")) return -1;
  CamModuleLockGuard lock;
  // A forced state overrides dnn_mode: 1 is night, other values are day.
  if (dn->forced_flag != 0) {
    if (dn->forced_state == 1)
      night(dn->ae_dnn_irmode);
    else
      day();
    return 0;
  }
  switch (dn->dnn_mode) {
    case 0: {
      // Day-to-night threshold by level; night to day at 60.
      int level = dn->dnn_manual_mode;
      // Level 0 gives 236 and level 2 gives 160; level 1 and unknown levels share 192.
      int threshold = level == 0 ? 236 : level == 2 ? 160 : 192;
      ispZKR_SetDayNightMode(0);
      ispZKR_SetDayNightAuto(0, threshold, 60, dn->dnn_delaytime_mode);
      break;
    }
    case 1: day(); break;
    default: night(dn->ae_dnn_irmode); break;
  }
  return 0;
}

int streamerCodec_ApplyPrivacyZKR(int mask_id, int action, const PrivacyMaskSetting* masks) {
  if (!masks) {
    CAM_ERR(STREAMER_TAG, CM_SRC, "Privacy masking parameter error\n");
    return -1;
  }
  if (!check_type()) return -1;
  switch (action) {
    case kActionAdd:
    case kActionChange: {
      CamModuleLockGuard lock;
      return load_mask(*masks, mask_id);
    }
    case kActionDelete: {
      if (!mask_id_valid(mask_id)) return -1;
      CamModuleLockGuard lock;
      ispZKR_SetMaskUse(mask_id, 0);
      return 0;
    }
    case kActionAll: {
      // A bad mask does not end the pass: the remaining ids are still handled and -1 is returned
      // at the end. Ids without an entry are switched off, so that masks of an earlier setting do
      // not stay. mask_id plays no part in this action.
      int rc = 0;
      CamModuleLockGuard lock;
      for (int id = 0; id < kMaskCount; ++id) {
        if (find_mask(*masks, id)) {
          if (load_mask(*masks, id) != 0) rc = -1;
        } else {
          ispZKR_SetMaskUse(id, 0);
        }
      }
      ispZKR_SetMaskDisplay(static_cast<int>(masks->masking_enable));
      return rc;
    }
    default: return 0;
  }
}
