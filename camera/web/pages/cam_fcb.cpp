// The FCB camera block's stored settings (camera-module type 4, sub-models 3
// and 4): Image_FCB (picture, focus, zoom) and AE_AWB_FCB (exposure, white
// balance and day/night). Several keys share a word: the low half at the
// word's offset, the high half two bytes on; a setter writes only its half.
// The sub-model is read on every call; "AIO" is the model's form factor.
#include "camlog.h"
#include "pages/campage.h"
#include "pages/pages.h"

// Builds the apply masks in the two key tables below.
#define B CAMPAGE_BIT

namespace {

int sub_model() {
  // The return value is not needed; the call is there so that g_campageModel is filled before the
  // next line reads it.
  campage_SensorType();  // loads the model block once
  return mdlComm_GetSensorModelNumber(&g_campageModel);
}

// memcpy reads the half at any byte offset without alignment or aliasing trouble. The result is
// unsigned, so a stored half prints as 0 to 65535.
inline uint16_t get16(const void* section, size_t offset) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(section) + offset, 2);
  return v;
}
// Keeps the low 16 bits of v and touches only two bytes. Writing chroma at offset 6 thus leaves
// custom gamma at offset 4 alone, where a 32-bit write at 4 would overwrite both.
inline void put16(void* section, size_t offset, uint32_t v) {
  const uint16_t h = static_cast<uint16_t>(v);
  std::memcpy(static_cast<uint8_t*>(section) + offset, &h, 2);
}

// ---- Image_FCB ------------------------------------------------------------------------
// Offsets in ImageSetting.
constexpr size_t kBrightness = 0, kCustomGamma = 4, kChroma = 6, kSharpness = 16, kFlip = 36, kMirror = 40,
                 kHighResolution = 44, kHighSensitivity = 46, kColorGain = 88, kPicEffect = 90, kDZoom = 148,
                 kZoomSpeed = 152, kWakeupAF = 156, kAFMode = 160, kAFLimit = 164, kAFInterval = 168, kAFActive = 170,
                 kAFSensitivity = 172, kAFSpeed = 176, kAFSmartFocus = 180, kNRLevel = 220;

// Holds the result that the setters set through image_res() and that the GET passes to
// campage_Report.
CamPageState g_imageFcb;
// Setters write into this copy, not into g_currset.image, so half-finished requests don't show in
// the stored settings.
ImageSetting g_imageWork;

int* image_res() { return &g_imageFcb.result; }

// A 32-bit word 0..max, or a flag (any number; nonzero stores 1).
int word_upper(const char* v, uint32_t max, size_t offset) {
  int32_t n;
  if (campage_Upper(v, max, &n, image_res()) != 0) return -1;
  campage_Put32(&g_imageWork, offset, n);
  return 0;
}
int word_flag(const char* v, size_t offset) {
  int32_t n;
  if (campage_Flag(v, &n, image_res()) != 0) return -1;
  campage_Put32(&g_imageWork, offset, n);
  return 0;
}
// The range check applies to the number as sent, and plus is added afterwards. With max 254 and
// plus 1, the stored half runs from 1 to 255.
int half_upper(const char* v, uint32_t max, size_t offset, uint32_t plus = 0) {
  int32_t n;
  if (campage_Upper(v, max, &n, image_res()) != 0) return -1;
  put16(&g_imageWork, offset, static_cast<uint32_t>(n) + plus);
  return 0;
}
// The 16-bit counterpart of word_flag, for switches that share a word with another setting.
int half_flag(const char* v, size_t offset) {
  int32_t n;
  if (campage_Flag(v, &n, image_res()) != 0) return -1;
  put16(&g_imageWork, offset, static_cast<uint32_t>(n));
  return 0;
}

// The AF keys of sub-model 4 count only while the wakeup function stored
// before this SET is on; otherwise they are accepted and ignored.
bool af_ignored() { return sub_model() == 4 && g_currset.image.af_enable == 0; }

int SetImageBrightness_FCB(const char* v) { return word_upper(v, 14, kBrightness); }
int SetImageSharpness_FCB(const char* v) { return word_upper(v, 15, kSharpness); }
int SetImageColorGain_FCB(const char* v) { return half_upper(v, 14, kColorGain); }
int SetImageHighResolution_FCB(const char* v) { return half_flag(v, kHighResolution); }
int SetImageHighSensitivity_FCB(const char* v) { return half_flag(v, kHighSensitivity); }
int SetImageCustomGamma_FCB(const char* v) { return half_upper(v, 4, kCustomGamma); }
int SetImageChroma_FCB(const char* v) { return half_upper(v, 3, kChroma); }
int SetImagePictureEfffect_FCB(const char* v) { return half_upper(v, 3, kPicEffect); }
int SetImageFlip_FCB(const char* v) { return word_flag(v, kFlip); }
int SetImageMirror_FCB(const char* v) { return word_flag(v, kMirror); }
int SetImageNRLevel_FCB(const char* v) { return word_upper(v, 5, kNRLevel); }
// Because the gate looks at the stored wakeup switch, a request that first turns wakeup on and
// also sends af_mode still has its af_mode ignored on sub-model 4. The answer 0 lets the rest of
// the request continue.
int SetImageAFMode_FCB(const char* v) { return af_ignored() ? 0 : word_upper(v, 3, kAFMode); }
// Stored one higher than sent, so 0 becomes 1 and 254 becomes 255; SendCGIImage_FCB subtracts the
// 1 again. The interval below works the same way.
int SetImageAFActive_FCB(const char* v) { return af_ignored() ? 0 : half_upper(v, 254, kAFActive, 1); }
int SetImageAFInterval_FCB(const char* v) { return af_ignored() ? 0 : half_upper(v, 254, kAFInterval, 1); }
int SetImageAFSensitivity_FCB(const char* v) { return af_ignored() ? 0 : word_flag(v, kAFSensitivity); }
// Speed, limit and smart focus don't pass through af_ignored, so they are stored whatever the
// wakeup switch holds.
int SetImageAFSpeed_FCB(const char* v) { return word_upper(v, 8, kAFSpeed); }
int SetImageAFLimit_FCB(const char* v) {
  // The range depends on the sub-model: 0 to 13 for 3, and 0 to 3 for 4. Another sub-model has no
  // known range, so the key answers 500 before its value is looked at.
  const int m = sub_model();
  if (m != 3 && m != 4) {
    *image_res() = 500;
    return -1;
  }
  return word_upper(v, m == 3 ? 13 : 3, kAFLimit);
}
int SetImageAFSmartFocus_FCB(const char* v) { return word_upper(v, 3, kAFSmartFocus); }
int SetImageDZoom_FCB(const char* v) { return word_flag(v, kDZoom); }
int SetImageZoomSpeed_FCB(const char* v) { return word_upper(v, 8, kZoomSpeed); }
// The whole text must be the function's name (spelled so); anything else turns it off.
int SetImageWakeupAFFunction(const char* v) {
  campage_Put32(&g_imageWork, kWakeupAF, std::strcmp(v, "wakeup-autofocos") == 0 ? 1 : 0);
  return 0;
}

}  // namespace

// The row count appears again as the literal 21 in SetCGIImage_FCB, so adding a row means changing
// both. Every row carries the same mask, as they all belong to one section.
extern const CgiParamEntry g_imageFcbParams[21] = {
    {"brightness", SetImageBrightness_FCB, B(23), 0},
    {"sharpness", SetImageSharpness_FCB, B(23), 0},
    {"color_gain", SetImageColorGain_FCB, B(23), 0},
    {"high_resolution", SetImageHighResolution_FCB, B(23), 0},
    {"high_sensitivity", SetImageHighSensitivity_FCB, B(23), 0},
    {"custom_gamma", SetImageCustomGamma_FCB, B(23), 0},
    {"chroma", SetImageChroma_FCB, B(23), 0},
    {"pic_effect", SetImagePictureEfffect_FCB, B(23), 0},
    {"flip", SetImageFlip_FCB, B(23), 0},
    {"mirror", SetImageMirror_FCB, B(23), 0},
    {"nr_level", SetImageNRLevel_FCB, B(23), 0},
    {"af_mode", SetImageAFMode_FCB, B(23), 0},
    {"af_active", SetImageAFActive_FCB, B(23), 0},
    {"af_interval", SetImageAFInterval_FCB, B(23), 0},
    {"af_sensitivity", SetImageAFSensitivity_FCB, B(23), 0},
    {"af_speed", SetImageAFSpeed_FCB, B(23), 0},
    {"af_limit", SetImageAFLimit_FCB, B(23), 0},
    {"af_smart_focus", SetImageAFSmartFocus_FCB, B(23), 0},
    {"d_zoom", SetImageDZoom_FCB, B(23), 0},
    {"zoom_speed", SetImageZoomSpeed_FCB, B(23), 0},
    {"wakeup_af_function", SetImageWakeupAFFunction, B(23), 0},
};

int SetCGIImage_FCB(char** params, int) {
  // The offset and size name the image section within the settings, and g_imageWork must have that
  // section's layout. Unlike AE_AWB_FCB, no end check is passed, so each key is judged on its own.
  return campage_SectionSet(&g_imageFcb, &g_imageWork, GS_OFF_IMAGE, GS_SIZE_IMAGE, g_imageFcbParams, 21, params);
}

int SendCGIImage_FCB(int fd) {
  // The reply is built from the stored section, not from the work copy, so values of a refused SET
  // don't leak into it.
  const ImageSetting& im = g_currset.image;
  const bool m4 = sub_model() == 4;
  CgiReply r;
  cgi_ReplyInit(&r, "Image_FCB");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_imageFcb));
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  campage_AddRtspPort(&r);
  cgi_ReplyAdd(&r, "&brightness=%d", campage_Get32(&im, kBrightness));
  cgi_ReplyAdd(&r, "&sharpness=%d", campage_Get32(&im, kSharpness));
  cgi_ReplyAdd(&r, "&color_gain=%d", get16(&im, kColorGain));
  cgi_ReplyAdd(&r, "&high_resolution=%d", get16(&im, kHighResolution));
  cgi_ReplyAdd(&r, "&high_sensitivity=%d", get16(&im, kHighSensitivity));
  cgi_ReplyAdd(&r, "&custom_gamma=%d", get16(&im, kCustomGamma));
  cgi_ReplyAdd(&r, "&chroma=%d", get16(&im, kChroma));
  // Picture effect, the wakeup switch and smart focus are reported for sub-model 4 only, though
  // their setters accept them on other sub-models too.
  if (m4) cgi_ReplyAdd(&r, "&pic_effect=%d", get16(&im, kPicEffect));
  cgi_ReplyAdd(&r, "&flip=%d", campage_Get32(&im, kFlip));
  cgi_ReplyAdd(&r, "&mirror=%d", campage_Get32(&im, kMirror));
  cgi_ReplyAdd(&r, "&nr_level=%d", campage_Get32(&im, kNRLevel));
  // This is the word that the SET key "wakeup_af_function" writes; the GET reports it under a
  // different name.
  if (m4) cgi_ReplyAdd(&r, "&af_enable=%d", campage_Get32(&im, kWakeupAF));
  cgi_ReplyAdd(&r, "&af_mode=%d", campage_Get32(&im, kAFMode));
  // Undoes the 1 added by the setter, so a client reads back the number it sent: 255 stored is
  // reported as 254.
  cgi_ReplyAdd(&r, "&af_active=%d", get16(&im, kAFActive) - 1);
  cgi_ReplyAdd(&r, "&af_interval=%d", get16(&im, kAFInterval) - 1);
  cgi_ReplyAdd(&r, "&af_sensitivity=%d", campage_Get32(&im, kAFSensitivity));
  cgi_ReplyAdd(&r, "&af_speed=%d", campage_Get32(&im, kAFSpeed));
  cgi_ReplyAdd(&r, "&af_limit=%d", campage_Get32(&im, kAFLimit));
  if (m4) cgi_ReplyAdd(&r, "&af_smart_focus=%d", campage_Get32(&im, kAFSmartFocus));
  cgi_ReplyAdd(&r, "&d_zoom=%d", campage_Get32(&im, kDZoom) != 0 ? 1 : 0);
  cgi_ReplyAdd(&r, "&zoom_speed=%d", campage_Get32(&im, kZoomSpeed));
  return cgi_ReplySend(fd, &r);
}

// ---- AE_AWB_FCB -----------------------------------------------------------------------
namespace {

// Offsets in AeAwbSetting and DayNightSetting.
constexpr size_t kWbMode = 0, kWbRGain = 8, kWbBGain = 16, kAeMode = 20, kSlowAeResponse = 28, kAeGain = 32,
                 kGainLimit = 36, kShutterSpeed = 40, kSlowShutter = 44, kExposure = 48, kBright = 52, kBlcMode = 92,
                 kSpot = 96, kSpotY = 100, kSpotX = 102;
// These count from the start of DayNightSetting and overlap the numbers above: kDnnMode and
// kWbMode are both 0. An offset used with the wrong work copy would silently change an unrelated
// setting.
constexpr size_t kDnnMode = 0, kDnnIrMode = 12, kDnnThreshold = 16, kDnnEventOut = 20;

// AE mode key 0..4 and the code the section holds.
constexpr int32_t kAeCodes[5] = {1, 2, 6, 4, 7};

// One result serves the exposure, white-balance and day/night keys alike, since they arrive in the
// same request.
CamPageState g_aeawbFcb;
AeAwbSetting g_aeawbWork;
// Handled apart from g_aeawbWork: SetCGIAeAwb_FCB fills it before the setters run and stores it
// afterwards.
DayNightSetting g_daynightWork;

int* ae_res() { return &g_aeawbFcb.result; }

// The caller picks the work copy through section, and offset must belong to that structure. As in
// half_upper, plus is added after the range check, so max limits the number sent, not the number
// stored.
int ae_upper(const char* v, uint32_t max, void* section, size_t offset, int32_t plus = 0) {
  int32_t n;
  if (campage_Upper(v, max, &n, ae_res()) != 0) return -1;
  campage_Put32(section, offset, n + plus);
  return 0;
}
int ae_flag(const char* v, void* section, size_t offset) {
  int32_t n;
  if (campage_Flag(v, &n, ae_res()) != 0) return -1;
  campage_Put32(section, offset, n);
  return 0;
}
// Always writes to the exposure copy; the spot coordinates that use it are two halves of one word,
// X at 102 and Y at 100.
int ae_half(const char* v, uint32_t max, size_t offset) {
  int32_t n;
  if (campage_Upper(v, max, &n, ae_res()) != 0) return -1;
  put16(&g_aeawbWork, offset, static_cast<uint32_t>(n));
  return 0;
}
// The answer for a key whose range is known only for sub-models 3 and 4: result 500, as opposed to
// a bad value.
int other_model() {
  *ae_res() = 500;
  return -1;
}

int SetAeMode_FCB(const char* v) {
  int32_t n;
  // The limit of 4 also keeps n inside the five entries of kAeCodes. Key 2, for example, is stored
  // as code 6.
  if (campage_Upper(v, 4, &n, ae_res()) != 0) return -1;
  campage_Put32(&g_aeawbWork, kAeMode, kAeCodes[n]);
  return 0;
}
int SetAeSpot_FCB(const char* v) { return ae_flag(v, &g_aeawbWork, kSpot); }
int SetAeSpotX_FCB(const char* v) { return ae_half(v, 15, kSpotX); }
int SetAeSpotY_FCB(const char* v) { return ae_half(v, 15, kSpotY); }
// Sent as 0 to 47 and stored as 1 to 48; the GET takes the 1 off again.
int SetAeSlowAEResponse_FCB(const char* v) { return ae_upper(v, 47, &g_aeawbWork, kSlowAeResponse, 1); }
// Sent as 0 to 11 and stored as 4 to 15; the GET subtracts the same 4, so the two offsets must
// change together.
int SetAeGainLimit_FCB(const char* v) { return ae_upper(v, 11, &g_aeawbWork, kGainLimit, 4); }
int SetAeShutterSpeed_FCB(const char* v) { return ae_upper(v, 21, &g_aeawbWork, kShutterSpeed); }
int SetAeExposure_FCB(const char* v) {
  // Sub-model 3 takes 0 to 13 and sub-model 4 takes 0 to 17.
  const int m = sub_model();
  if (m != 3 && m != 4) return other_model();
  return ae_upper(v, m == 3 ? 13 : 17, &g_aeawbWork, kExposure);
}
int SetAeGain_FCB(const char* v) { return ae_upper(v, 15, &g_aeawbWork, kAeGain); }
// Sub-model 3 keeps 0, or the key plus 4 up to 31; sub-model 4 takes 0..31.
int SetAeBright_FCB(const char* v) {
  const int m = sub_model();
  if (m == 4) return ae_upper(v, 31, &g_aeawbWork, kBright);
  if (m != 3) return other_model();
  int32_t n;
  if (campage_Upper(v, 27, &n, ae_res()) != 0) return -1;
  // 0 stays 0 while 1 becomes 5 and 27 becomes 31, so this setter never stores 1 to 4.
  // SendCGIAeAwb_FCB needs the same exception for 0 when it converts back.
  campage_Put32(&g_aeawbWork, kBright, n == 0 ? 0 : n + 4);
  return 0;
}
int SetAeSlowShutter_FCB(const char* v) { return ae_flag(v, &g_aeawbWork, kSlowShutter); }
int SetAeDayNightmode_FCB(const char* v) { return ae_upper(v, 2, &g_daynightWork, kDnnMode); }
int SetAeDayNightThreshold_FCB(const char* v) { return ae_upper(v, 28, &g_daynightWork, kDnnThreshold); }
int SetAeDayNightIRMode_FCB(const char* v) {
  const int m = sub_model();
  // Sub-model 3 takes 0 to 3 and sub-model 4 only 0 or 1. Other sub-models are not refused here as
  // they are for exposure: any number that campage_Number accepts is stored.
  if (m == 3 || m == 4) return ae_upper(v, m == 3 ? 3 : 1, &g_daynightWork, kDnnIrMode);
  int32_t n;
  if (!campage_Number(v, &n)) {
    *ae_res() = 400;
    return -1;
  }
  campage_Put32(&g_daynightWork, kDnnIrMode, n);
  return 0;
}
int SetAeBLCnWDRMode_FCB(const char* v) { return ae_upper(v, 5, &g_aeawbWork, kBlcMode); }
int SetWbMode_FCB(const char* v) { return ae_upper(v, 7, &g_aeawbWork, kWbMode); }
// The two white-balance gains are written through named fields, while the GET reads them at
// kWbRGain and kWbBGain. Field and offset must keep naming the same word.
int SetWbRGain_FCB(const char* v) { return campage_Range(v, 0, 255, &g_aeawbWork.awb_rgain, ae_res()); }
int SetWbBGain_FCB(const char* v) { return campage_Range(v, 0, 255, &g_aeawbWork.awb_bgain, ae_res()); }

// Day/night Auto (mode 0) needs full-auto exposure (code 1).
int end_check() {
  // Both values come from the work copies, so the pair is judged as a whole and keys not sent
  // count too. Sending only ae_mode=1, code 2, while the stored day/night mode is 0 is a clash and
  // returns 1.
  const int32_t code = campage_Get32(&g_aeawbWork, kAeMode);
  if (campage_Get32(&g_daynightWork, kDnnMode) == 0 && code != 1) {
    CAM_ERR("WEB", "webCGIae_FCB", "Can not set in day&night Auto mode in [%d] exposure mode\n", code);
    return 1;
  }
  return 0;
}

}  // namespace

// The mask follows the section a key writes to: day/night keys carry bits 30 and 0, the exposure
// and white-balance keys bits 20 and 2. The row count is repeated as 18 in SetCGIAeAwb_FCB.
extern const CgiParamEntry g_aeAwbFcbParams[18] = {
    {"ae_mode", SetAeMode_FCB, B(20) | B(2), 0},
    {"ae_spot", SetAeSpot_FCB, B(20) | B(2), 0},
    {"ae_spot_x", SetAeSpotX_FCB, B(20) | B(2), 0},
    {"ae_spot_y", SetAeSpotY_FCB, B(20) | B(2), 0},
    {"ae_slow_ae_response", SetAeSlowAEResponse_FCB, B(20) | B(2), 0},
    {"ae_gain_limit", SetAeGainLimit_FCB, B(20) | B(2), 0},
    {"ae_shutter_speed", SetAeShutterSpeed_FCB, B(20) | B(2), 0},
    {"ae_exposure", SetAeExposure_FCB, B(20) | B(2), 0},
    {"ae_gain", SetAeGain_FCB, B(20) | B(2), 0},
    {"ae_bright", SetAeBright_FCB, B(20) | B(2), 0},
    {"ae_slow_shutter", SetAeSlowShutter_FCB, B(20) | B(2), 0},
    {"ae_dnn_mode", SetAeDayNightmode_FCB, B(30) | B(0), 0},
    {"ae_dnn_threshold", SetAeDayNightThreshold_FCB, B(30) | B(0), 0},
    {"ae_dnn_irmode", SetAeDayNightIRMode_FCB, B(30) | B(0), 0},
    {"ae_blc_mode", SetAeBLCnWDRMode_FCB, B(20) | B(2), 0},
    {"wb_mode", SetWbMode_FCB, B(20) | B(2), 0},
    {"wb_rgain", SetWbRGain_FCB, B(20) | B(2), 0},
    {"wb_bgain", SetWbBGain_FCB, B(20) | B(2), 0},
};

// The day/night copy must be loaded before campage_SectionSet runs the setters. Otherwise keys
// that were not sent would keep values from an earlier, possibly refused request, and end_check
// would judge those.
int SetCGIAeAwb_FCB(char** params, int) {
  // The day/night words ride in their own work copy, checked and stored
  // together with the exposure section.
  std::memcpy(&g_daynightWork, &g_currset.daynight, sizeof(g_daynightWork));
  const int r = campage_SectionSet(&g_aeawbFcb, &g_aeawbWork, GS_OFF_AEAWB, GS_SIZE_AEAWB, g_aeAwbFcbParams, 18, params,
                                   end_check);
  // A negative result leaves the stored day/night section unchanged, so neither section takes half
  // of a refused request.
  if (r >= 0) std::memcpy(&g_currset.daynight, &g_daynightWork, sizeof(g_daynightWork));
  return r;
}

int SendCGIAeAwb_FCB(int fd) {
  const AeAwbSetting& a = g_currset.aeawb;
  const DayNightSetting& d = g_currset.daynight;
  const int m = sub_model();
  const bool aio = campage_IsAIO();
  const int32_t code = campage_Get32(&a, kAeMode);
  // Looks the stored code up in kAeCodes to get the key back: code 6 gives 2. A code that is not
  // in the table is reported as 0.
  int key = 0;
  for (int k = 0; k < 5; ++k)
    if (kAeCodes[k] == code) key = k;
  CgiReply r;
  cgi_ReplyInit(&r, "AE_AWB_FCB");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_aeawbFcb));
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  campage_AddRtspPort(&r);
  cgi_ReplyAdd(&r, "&ae_tv_mode=%s", g_currset.liveview.tv_mode == 0 ? "ntsc" : "pal");
  // Only reported: no row of g_aeAwbFcbParams writes this word.
  cgi_ReplyAdd(&r, "&ae_event_out_day_night=%d", campage_Get32(&d, kDnnEventOut) != 0 ? 1 : 0);
  cgi_ReplyAdd(&r, "&ae_mode=%d", key);
  cgi_ReplyAdd(&r, "&ae_spot=%d", campage_Get32(&a, kSpot));
  cgi_ReplyAdd(&r, "&ae_spot_x=%d", get16(&a, kSpotX));
  cgi_ReplyAdd(&r, "&ae_spot_y=%d", get16(&a, kSpotY));
  cgi_ReplyAdd(&r, "&ae_slow_ae_response=%d", campage_Get32(&a, kSlowAeResponse) - 1);
  // An AIO model with sub-model 3 gets neither the gain limit nor the day/night threshold; the
  // other combinations get both.
  if (!(aio && m == 3)) cgi_ReplyAdd(&r, "&ae_gain_limit=%d", campage_Get32(&a, kGainLimit) - 4);
  cgi_ReplyAdd(&r, "&ae_shutter_speed=%d", campage_Get32(&a, kShutterSpeed));
  cgi_ReplyAdd(&r, "&ae_exposure=%d", campage_Get32(&a, kExposure));
  cgi_ReplyAdd(&r, "&ae_gain=%d", campage_Get32(&a, kAeGain));
  const int32_t bright = campage_Get32(&a, kBright);
  // Reverses the setter for sub-model 3: 31 is reported as 27 and 0 stays 0. Other sub-models
  // report the stored number as it is.
  cgi_ReplyAdd(&r, "&ae_bright=%d", m == 3 && bright != 0 ? bright - 4 : bright);
  cgi_ReplyAdd(&r, "&ae_slow_shutter=%d", campage_Get32(&a, kSlowShutter));
  cgi_ReplyAdd(&r, "&ae_dnn_mode=%d", campage_Get32(&d, kDnnMode));
  if (!(aio && m == 3)) cgi_ReplyAdd(&r, "&ae_dnn_threshold=%d", campage_Get32(&d, kDnnThreshold));
  // Sub-model 4 always reports the IR mode, other sub-models only in the AIO form.
  if (m == 4 || aio) cgi_ReplyAdd(&r, "&ae_dnn_irmode=%d", campage_Get32(&d, kDnnIrMode));
  cgi_ReplyAdd(&r, "&ae_blc_mode=%d", campage_Get32(&a, kBlcMode));
  cgi_ReplyAdd(&r, "&wb_mode=%d", campage_Get32(&a, kWbMode));
  cgi_ReplyAdd(&r, "&wb_rgain=%d", campage_Get32(&a, kWbRGain));
  cgi_ReplyAdd(&r, "&wb_bgain=%d", campage_Get32(&a, kWbBGain));
  return cgi_ReplySend(fd, &r);
}
