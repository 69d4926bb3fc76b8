// Appliers of the LG1905 block. Its driver has the block's line to itself, so
// they run without camModuleLock. The block takes 16-bit values: the low
// halves of the section's words.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "camlog.h"
#include "codec_module.h"
#include "kandor_host.h"
#include "module_services.h"
#include "streamer.h"

#define CM_SRC "streamerCodec"

namespace {

bool check(const void* section, const char* what) {
  return streamerCodec_CheckSection(section, CAM_MODULE_LG1905, what);
}

int lo(int32_t w) { return gs_low_half(w); }
// Scaled value, low half; wraps like the 16-bit field it lands in.
int lo_scaled(int32_t w, uint32_t factor) {
  // Multiplies as unsigned because signed overflow is undefined in C++. With factor 5, a word of
  // 20 gives 100, and 13108 gives 65540, whose low half is 4.
  return gs_low_half(static_cast<int32_t>(static_cast<uint32_t>(w) * factor));
}

struct Language {
  const char* name;
  int code;
};
// Names are compared exactly, including case, so the spellings here must equal those in the
// language file. The codes have gaps and cannot be computed from the position.
constexpr Language kLanguages[] = {
    {"English", 0}, {"French", 4}, {"Italien", 5}, {"Spanish", 6}, {"German", 9}, {"Russian", 11},
};
// The size that streamerCodec_LG1905LanguageCode assumes for the buffer it is given.
constexpr size_t kLanguageBuffer = 32;

}  // namespace

int streamerCodec_ApplyImageLG1905(const ImageSetting* image) {
  if (!check(image, "")) return -1;
  const ImageSetting& s = *image;
  // A preset reset goes out alone: the other settings in the section are not sent with it.
  if (s.ispreset == 1 || s.ispreset == 2) {
    ispLG1905_SetIspReset(s.ispreset);
    return 0;
  }
  const bool iris_adjust = s.irisadjust == 1;
  const bool day_night = s.daynnight == 1 || s.daynnight == 2;
  // An iris adjustment or a day/night change suppresses the ordinary picture settings for this
  // call. If both are requested, both are carried out below.
  if (!iris_adjust && !day_night) {
    ispLG1905_SetBrightness(lo_scaled(s.brightness, 5));
    ispLG1905_SetSharpness(lo_scaled(s.sharpness, 4));
    ispLG1905_SetDZoomPIP(lo(s.dzoompip));
    // The title field may fill all 20 bytes; the driver takes a terminated
    // 21-byte field.
    char title[21] = {};
    // Copies the whole field, terminated or not. The extra last byte of title stays 0 and ends the
    // string.
    std::memcpy(title, s.usertitlestr, sizeof s.usertitlestr);
    ispLG1905_SetTitle(lo(s.usertitle), title, lo(s.usertitleposx), lo(s.usertitleposy));
    if (s.dzoompip != 2) ispLG1905_SetDEffect(lo(s.deffect), 1);
    ispLG1905_SetDEffect(4, lo(s.color_gain));
    ispLG1905_SetStabilizer(lo(s.stabilizer));
  }
  if (iris_adjust) ispLG1905_IrisAdjust();
  if (day_night) ispLG1905_SetDayNight(s.daynnight, 0, 0);
  return 0;
}

int streamerCodec_ApplyAeAwbLG1905(const AeAwbSetting* aeawb) {
  if (!check(aeawb, "")) return -1;
  const AeAwbSetting& s = *aeawb;
  ispLG1905_SetAEMode(lo(s.ae_mode));
  ispLG1905_SetShutterLimit(lo(s.ae_shutter_limit));
  ispLG1905_SetWhiteBalance(lo(s.awb_mode), 0, lo(s.awb_rgain), lo(s.awb_bgain));
  return 0;
}

int streamerCodec_SetDayNightLG1905(const DayNightSetting* dn) {
  if (!check(dn, ".")) return -1;
  // Without forcing, the stored modes are passed on. With forcing they are ignored, and
  // forced_state alone picks between two fixed settings.
  if (dn->forced_flag == 0)
    ispLG1905_SetDayNight(lo(dn->dnn_mode), lo(dn->dnn_manual_mode), lo(dn->dnn_delaytime_mode));
  else if (dn->forced_state == 1)
    ispLG1905_SetDayNight(2, 1, 5);
  else
    ispLG1905_SetDayNight(1, 1, 5);
  return 0;
}

int streamerCodec_ApplyBlcLG1905(const ImageSetting* image) {
  if (!check(image, "")) return -1;
  const ImageSetting& s = *image;
  ispLG1905_SetBLCMode(lo(s.blc_wdr_mode));
  // The one blc_level word serves three functions, and the mode decides which of them receives it.
  // In other modes the level is not sent.
  switch (s.blc_wdr_mode) {
    case 1: ispLG1905_SetWDR(lo(s.blc_level)); break;
    case 2: ispLG1905_SetBLC(lo(s.blc_level)); break;
    case 3: ispLG1905_SetHSBLC(lo(s.blc_level)); break;
    default: break;
  }
  ispLG1905_SetAGC(lo(s.ae_agc_mode));
  ispLG1905_SetSensUp(lo(s.ae_sensup_mode), lo(s.ae_sensup_level));
  ispLG1905_SetShutterSpeed(lo(s.ae_shutter_speed));
  ispLG1905_Set3DDNR(lo(s.dnr_level));
  return 0;
}

int streamerCodec_ApplyPrivacyLG1905(const ImageSetting* image) {
  if (!check(image, "")) return -1;
  const ImageSetting& s = *image;
  ispLG1905_SetPrivacyMaskMode(lo(s.privacy_mode));
  // With mode 0 the stored mask position and colours are not sent.
  if (s.privacy_mode != 0) {
    ispLG1905_SetPrivacyMaskRcpMode(lo(s.privacy_rcp));
    ispLG1905_SetPrivacyMaskColor(lo(s.privacy_colorr), lo(s.privacy_colorg), lo(s.privacy_colorb), lo(s.transparency));
  }
  return 0;
}

// The buffer must be writable and hold at least 32 bytes. An unknown name is replaced in it by
// "English" and gives code 0; a null pointer also gives 0.
int streamerCodec_LG1905LanguageCode(char* buf) {
  if (!buf) return 0;
  // Ends the string before strcmp reads it, in case the caller filled the buffer completely.
  buf[kLanguageBuffer - 1] = '\0';
  for (const Language& l : kLanguages)
    if (std::strcmp(buf, l.name) == 0) return l.code;
  std::memset(buf, 0, kLanguageBuffer);
  std::strcpy(buf, "English");
  return 0;
}

// A missing or empty file leaves the buffer empty. That matches no name, so the block is set to
// English, code 0.
int streamerCodec_SetLanguageLG1905() {
  if (streamer_sensor_type() != CAM_MODULE_LG1905) {
    CAM_ERR(STREAMER_TAG, CM_SRC, "NOT Support Sensor\n");
    return -1;
  }
  char buf[kLanguageBuffer] = {};
  if (FILE* f = std::fopen(host_path("/mnt/user/conf.d/language").c_str(), "r")) {
    // Reads at most 31 bytes, so the zeroed last byte still ends the string.
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // The settings owner writes the name as a text line: its line end is not
    // part of the name.
    while (n > 0 && std::isspace(static_cast<unsigned char>(buf[n - 1]))) buf[--n] = '\0';
  }
  ispLG1905_Language_Mode(streamerCodec_LG1905LanguageCode(buf));
  return 0;
}
