// Appliers of the bare MT9D131 sensor: its picture pipeline is the codec
// chip's own ISP, so the sections become ISP, AeAwb and DayNight commands of
// the codec command layer (channel 0, no video path, 16-bit parameters).
#include <atomic>
#include <initializer_list>

#include "camlog.h"
#include "codec_module.h"
#include "extapi.h"
#include "streamer.h"

#define CM_SRC "streamerCodec"

namespace {

// One image-class command with up to twelve 16-bit parameters. Values are the
// low 16 bits of the section's words, as the command record carries them.
void send_image_command(uint8_t cmd_class, uint8_t sub, uint16_t name, std::initializer_list<int32_t> params) {
  ExtApiCommand cmd{};
  int i = 0;
  for (int32_t v : params) ExtApi_SetParam16(&cmd, i++, static_cast<uint16_t>(static_cast<uint32_t>(v)));
  cmd.channel = 0;
  cmd.cmdClass = cmd_class;
  cmd.subCommand = sub;
  cmd.paramName = name;
  cmd.valueSize = 2;
  ExtApi_SendCommand(&cmd, 0, cmd_class, sub, 0, 0, 0, name, 2, nullptr);
}

bool check(const void* section, const char* what) {
  return streamerCodec_CheckSection(section, CAM_MODULE_SENSOR, what);
}

// The command layer's encoding of the exposure and white-balance words, made
// on a copy: the section keeps the settings owner's encoding, so applying the
// same section twice sends the same command.
struct AeAwbCommandWords {
  int32_t ae_mode;
  int32_t exposure_flag;  // 1 automatic exposure with automatic white balance, else 2
  int32_t awb_mode;
  int32_t flickless;
};

AeAwbCommandWords encode_aeawb(const AeAwbSetting& s) {
  AeAwbCommandWords w{s.ae_mode, 2, s.awb_mode, s.ae_flickless_mode};
  if (s.ae_mode == 0 && s.awb_mode != 3) {
    w.exposure_flag = 1;
    w.ae_mode = 1;
  } else if (s.ae_mode == 0 || s.ae_mode == 1) {
    w.ae_mode = 1;
  }
  if (s.awb_mode == 0)
    w.awb_mode = 1;
  else if (s.awb_mode >= 1 && s.awb_mode <= 3)
    w.awb_mode = s.awb_mode + 2;
  if (s.ae_flickless_mode >= 0 && s.ae_flickless_mode <= 2) w.flickless = s.ae_flickless_mode + 1;
  return w;
}

int send_daynight(const DayNightSetting* dn, int model_type, uint8_t cmd_class, uint8_t sub) {
  if (!check(dn, ".")) return -1;
  send_image_command(cmd_class, sub, 20,
                     {dn->dnn_mode, dn->dnn_manual_mode, dn->dnn_delaytime_mode, dn->dnn_switchbw, dn->forced_flag,
                      dn->forced_state, model_type});
  return 0;
}

}  // namespace

int streamerCodec_ApplyImageMT9D131(const ImageSetting* image) {
  if (!check(image, "")) return -1;
  const ImageSetting& s = *image;
  switch (s.change_kind) {
    case 7:
      send_image_command(
          EXTAPI_CLASS_ISP, EXTAPI_SUB_SET, 1,
          {s.brightness, s.gamma, s.contrast, s.saturation, s.auto_saturation, s.sharpness, s.flip, s.mirror});
      return 0;
    case 1: send_image_command(EXTAPI_CLASS_ISP, EXTAPI_SUB_SET, 2, {s.brightness}); return 0;
    case 2: send_image_command(EXTAPI_CLASS_ISP, EXTAPI_SUB_SET, 3, {s.gamma}); return 0;
    case 3: send_image_command(EXTAPI_CLASS_ISP, EXTAPI_SUB_SET, 4, {s.contrast}); return 0;
    case 4: send_image_command(EXTAPI_CLASS_ISP, EXTAPI_SUB_SET, 5, {s.saturation, s.auto_saturation}); return 0;
    case 5: send_image_command(EXTAPI_CLASS_ISP, EXTAPI_SUB_SET, 6, {s.sharpness}); return 0;
    default: return -1;
  }
}

int streamerCodec_ApplyAeAwbMT9D131(const AeAwbSetting* aeawb) {
  if (!check(aeawb, "")) return -1;
  const AeAwbSetting& s = *aeawb;
  const AeAwbCommandWords w = encode_aeawb(s);
  switch (s.change_kind) {
    case 5:
    case 6:
      send_image_command(EXTAPI_CLASS_AEAWB, EXTAPI_SUB_SET, 17,
                         {w.ae_mode, s.ae_gain, s.ae_shutter_speed, s.ae_lowlight, w.flickless, s.ae_sensitivity,
                          w.exposure_flag, w.awb_mode, s.awb_positon, s.awb_rgain, s.awb_bgain, s.awb_ggain});
      return 0;
    case 1:
    case 3:
      send_image_command(
          EXTAPI_CLASS_AEAWB, EXTAPI_SUB_SET, 18,
          {w.ae_mode, s.ae_gain, s.ae_shutter_speed, s.ae_lowlight, w.flickless, s.ae_sensitivity, w.exposure_flag});
      return 0;
    case 2:
    case 4:
      send_image_command(EXTAPI_CLASS_AEAWB, EXTAPI_SUB_SET, 19,
                         {w.awb_mode, s.awb_positon, s.awb_rgain, s.awb_bgain, s.awb_ggain});
      return 0;
    default: return -1;
  }
}

int streamerCodec_SetDayNightMT9D131(const DayNightSetting* dn, int model_type) {
  return send_daynight(dn, model_type, EXTAPI_CLASS_DAYNIGHT, EXTAPI_SUB_SET);
}

int streamerCodec_SetDayNightMT9D131Alt(const DayNightSetting* dn, int model_type) {
  return send_daynight(dn, model_type, EXTAPI_CLASS_DAYNIGHT2, EXTAPI_SUB_GET);
}
