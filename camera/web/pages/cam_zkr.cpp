// The ZKR camera block's stored settings (camera-module type 5): Image_ZKR,
// AE_AWB_ZKR and DAY_NIGHT_ZKR. Twins of the FCB pages with the block's own
// keys and ranges; nothing here depends on a sub-model.
#include "camlog.h"
#include "pages/campage.h"
#include "pages/pages.h"

// Turns request parameters into words of three sections of g_currset and prints those sections
// back as key=value answers. A SET hands its parameter table to campage_SectionSet, which copies
// the section into the page's work buffer, lets the setters check and store values there, and
// copies the buffer back when none refused. A GET reads g_currset itself, so it shows stored
// values and not a half-applied request. Each page has one CamPageState that links the two: a
// refusing setter leaves 400 in it, and the next GET prints and clears it.
#define B CAMPAGE_BIT

namespace {

// Copies the bytes instead of casting the pointer, so neither alignment nor the section's declared
// type matters. The unsigned result prints through %d as 0..65535 and cannot come out negative.
inline uint16_t get16(const void* section, size_t offset) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(section) + offset, 2);
  return v;
}
// Keeps the low 16 bits of v and drops the rest, so the caller must check the range first. The
// ceilings used here (20, 10 and 4) fit easily.
inline void put16(void* section, size_t offset, uint32_t v) {
  const uint16_t h = static_cast<uint16_t>(v);
  std::memcpy(static_cast<uint8_t*>(section) + offset, &h, 2);
}

// A 32-bit word 0..max (plus an offset), a flag, or a low/high half.
int upper(const char* v, uint32_t max, void* section, size_t offset, int* res, int32_t plus = 0) {
  int32_t n;
  if (campage_Upper(v, max, &n, res) != 0) return -1;
  // The offset is added after the range check, so max limits the number the client sends and not
  // the stored one: with max 59 and plus 1, "59" passes and 60 is stored.
  campage_Put32(section, offset, n + plus);
  return 0;
}
int flag(const char* v, void* section, size_t offset, int* res) {
  int32_t n;
  // Any number is taken and reduced to 0 or 1 before it is stored, so "7" writes 1. A refusal
  // returns before the section is touched.
  if (campage_Flag(v, &n, res) != 0) return -1;
  campage_Put32(section, offset, n);
  return 0;
}
int half(const char* v, uint32_t max, void* section, size_t offset, int* res) {
  int32_t n;
  if (campage_Upper(v, max, &n, res) != 0) return -1;
  // Writes two bytes where upper() writes four. A four-byte store here would wipe the neighbouring
  // half, for example the WDR level at 82 when the gain at 80 is set.
  put16(section, offset, static_cast<uint32_t>(n));
  return 0;
}

// ---- Image_ZKR --------------------------------------------------------------------
constexpr size_t kBrightness = 0, kCustomGamma = 4, kSharpness = 16, kFlip = 36, kMirror = 40, kColorGain = 88,
                 kDZoom = 148, kZoomSpeed = 152, kAFMode = 160, kAFLimit = 164, kAFSpeed = 176, kAFSmartFocus = 180,
                 kNRLevel = 220, kDefog = 224, kHlmask = 228, kHlmaskLevel = 232;

CamPageState g_imageZkr;
// Scratch copy for the SET in progress. campage_SectionSet refills it from g_currset at each
// start, so whatever a refused request left here does not reach the next one.
ImageSetting g_imageWork;

// Generates a setter that binds the key's ceiling and byte offset to this page's work copy and
// result code. The offsets must match the layout of the stored section, as nothing here checks
// them against ImageSetting.
#define IMAGE_UPPER(name, max, offset) \
  int name(const char* v) { return upper(v, max, &g_imageWork, offset, &g_imageZkr.result); }
#define IMAGE_FLAG(name, offset) \
  int name(const char* v) { return flag(v, &g_imageWork, offset, &g_imageZkr.result); }
IMAGE_UPPER(SetImageBrightness_ZKR, 20, kBrightness)
IMAGE_UPPER(SetImageSharpness_ZKR, 10, kSharpness)
IMAGE_UPPER(SetImageColorGain_ZKR, 20, kColorGain)
IMAGE_UPPER(SetImageCustomGamma_ZKR, 4, kCustomGamma)
IMAGE_UPPER(SetImageDefog_ZKR, 3, kDefog)
IMAGE_UPPER(SetImageHlmask_ZKR, 2, kHlmask)
IMAGE_FLAG(SetImageFlip_ZKR, kFlip)
IMAGE_FLAG(SetImageMirror_ZKR, kMirror)
IMAGE_UPPER(SetImageDnrLevel_ZKR, 3, kNRLevel)
IMAGE_FLAG(SetImageAFMode_ZKR, kAFMode)
IMAGE_UPPER(SetImageAFLimit_ZKR, 12, kAFLimit)
IMAGE_UPPER(SetImageAFSpeed_ZKR, 7, kAFSpeed)
IMAGE_UPPER(SetImageAFSmartFocus_ZKR, 3, kAFSmartFocus)
IMAGE_FLAG(SetImageDZoom_ZKR, kDZoom)
IMAGE_UPPER(SetImageZoomSpeed_ZKR, 7, kZoomSpeed)
// The low half only; the high half keeps what the block's driver left there.
int SetImageHlmasklevel_ZKR(const char* v) { return half(v, 20, &g_imageWork, kHlmaskLevel, &g_imageZkr.result); }

}  // namespace

// The extern gives the const table external linkage; without it a namespace-scope const would be
// local to this file. The walk compares whole keys, so the order of rows does not matter. Every
// row carries the same mask, so a SET that matches at least one key returns 0x800000.
extern const CgiParamEntry g_imageZkrParams[16] = {
    {"brightness", SetImageBrightness_ZKR, B(23), 0},
    {"sharpness", SetImageSharpness_ZKR, B(23), 0},
    {"color_gain", SetImageColorGain_ZKR, B(23), 0},
    {"custom_gamma", SetImageCustomGamma_ZKR, B(23), 0},
    {"defog", SetImageDefog_ZKR, B(23), 0},
    {"hlmask", SetImageHlmask_ZKR, B(23), 0},
    {"hlmask_level", SetImageHlmasklevel_ZKR, B(23), 0},
    {"flip", SetImageFlip_ZKR, B(23), 0},
    {"mirror", SetImageMirror_ZKR, B(23), 0},
    {"nr_level", SetImageDnrLevel_ZKR, B(23), 0},
    {"af_mode", SetImageAFMode_ZKR, B(23), 0},
    {"af_limit", SetImageAFLimit_ZKR, B(23), 0},
    {"af_speed", SetImageAFSpeed_ZKR, B(23), 0},
    {"af_smart_focus", SetImageAFSmartFocus_ZKR, B(23), 0},
    {"d_zoom", SetImageDZoom_ZKR, B(23), 0},
    {"zoom_speed", SetImageZoomSpeed_ZKR, B(23), 0},
};

// Returns the ORed row masks, 0 when no key matched, or -1 on refusal with g_currset unchanged.
// The literal 16 must follow the table's size, or the walk misses rows or reads past the end.
int SetCGIImage_ZKR(char** params, int) {
  return campage_SectionSet(&g_imageZkr, &g_imageWork, GS_OFF_IMAGE, GS_SIZE_IMAGE, g_imageZkrParams, 16, params);
}

int SendCGIImage_ZKR(int fd) {
  // Reads the live section and not the work copy: after a refused SET the answer carries res=400
  // together with the old values.
  const ImageSetting& im = g_currset.image;
  CgiReply r;
  cgi_ReplyInit(&r, "Image_ZKR");
  // Reading the code also resets it, so this may run once per answer; a second call would give 200
  // and hide the refusal.
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_imageZkr));
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  campage_AddRtspPort(&r);
  cgi_ReplyAdd(&r, "&brightness=%d", campage_Get32(&im, kBrightness));
  cgi_ReplyAdd(&r, "&sharpness=%d", campage_Get32(&im, kSharpness));
  cgi_ReplyAdd(&r, "&color_gain=%d", campage_Get32(&im, kColorGain));
  cgi_ReplyAdd(&r, "&custom_gamma=%d", campage_Get32(&im, kCustomGamma));
  cgi_ReplyAdd(&r, "&defog=%d", campage_Get32(&im, kDefog));
  cgi_ReplyAdd(&r, "&hlmask=%d", campage_Get32(&im, kHlmask));
  // A constant, not read from the section; no row of the table sets it.
  cgi_ReplyAdd(&r, "&support_smart_mask=0");
  // Must be read as 16 bits, because the setter leaves the upper half of this word alone. A 32-bit
  // read would mix that half into the level.
  cgi_ReplyAdd(&r, "&hlmask_level=%d", get16(&im, kHlmaskLevel));
  cgi_ReplyAdd(&r, "&flip=%d", campage_Get32(&im, kFlip));
  cgi_ReplyAdd(&r, "&mirror=%d", campage_Get32(&im, kMirror));
  cgi_ReplyAdd(&r, "&nr_level=%d", campage_Get32(&im, kNRLevel));
  cgi_ReplyAdd(&r, "&af_mode=%d", campage_Get32(&im, kAFMode));
  cgi_ReplyAdd(&r, "&af_limit=%d", campage_Get32(&im, kAFLimit));
  cgi_ReplyAdd(&r, "&af_speed=%d", campage_Get32(&im, kAFSpeed));
  cgi_ReplyAdd(&r, "&af_smart_focus=%d", campage_Get32(&im, kAFSmartFocus));
  // Folds any nonzero stored word to 1, so the answer stays a flag even if something other than
  // this page's setter wrote the word.
  cgi_ReplyAdd(&r, "&d_zoom=%d", campage_Get32(&im, kDZoom) != 0 ? 1 : 0);
  cgi_ReplyAdd(&r, "&zoom_speed=%d", campage_Get32(&im, kZoomSpeed));
  return cgi_ReplySend(fd, &r);
}

// ---- AE_AWB_ZKR -------------------------------------------------------------------
namespace {

// Byte offsets into the section. kWdrGain and kWdrLevel are two 16-bit halves of the word at 80,
// so both need the 16-bit helpers; the other offsets listed are read as full words.
constexpr size_t kWbMode = 0, kWbColorTemp = 4, kWbRGain = 8, kWbBGain = 16, kAeMode = 20, kAeGain = 32,
                 kShutterSpeed = 40, kSlowShutter = 44, kExposure = 48, kWdrOn = 76, kWdrGain = 80, kWdrLevel = 82,
                 kDwdr = 84, kBlcOn = 88;
// AE mode key 0..3 and the code the section holds.
constexpr int32_t kAeCodes[4] = {1, 2, 6, 4};

CamPageState g_aeawbZkr;
AeAwbSetting g_aeawbWork;

#define AE_UPPER(name, max, offset) \
  int name(const char* v) { return upper(v, max, &g_aeawbWork, offset, &g_aeawbZkr.result); }
AE_UPPER(SetAeExposure_ZKR, 8, kExposure)
AE_UPPER(SetAeShutterSpeed_ZKR, 11, kShutterSpeed)
AE_UPPER(SetAeGain_ZKR, 7, kAeGain)
AE_UPPER(SetAeSlowShutter_ZKR, 7, kSlowShutter)
AE_UPPER(SetWbMode_ZKR, 7, kWbMode)
AE_UPPER(SetWbColorTemp_ZKR, 2, kWbColorTemp)
int SetAeMode_ZKR(const char* v) {
  int32_t n;
  if (campage_Upper(v, 3, &n, &g_aeawbZkr.result) != 0) return -1;
  // The check against 3 is also the bounds check for kAeCodes, so the two must change together.
  // Key 2 stores code 6, and key 3 stores code 4.
  campage_Put32(&g_aeawbWork, kAeMode, kAeCodes[n]);
  return 0;
}
// 0: both off; 1: BLC on; 2: WDR on.
int SetAeBlcMode_ZKR(const char* v) {
  int32_t n;
  if (campage_Upper(v, 2, &n, &g_aeawbZkr.result) != 0) return -1;
  // Both words are written on every call, so choosing one mode switches the other off. Mode 2
  // stores BLC 0 and WDR 1, which keeps the pair from being on together through this page.
  campage_Put32(&g_aeawbWork, kBlcOn, n == 1 ? 1 : 0);
  campage_Put32(&g_aeawbWork, kWdrOn, n == 2 ? 1 : 0);
  return 0;
}
int SetAeWdrGain_ZKR(const char* v) { return half(v, 10, &g_aeawbWork, kWdrGain, &g_aeawbZkr.result); }
int SetAeWdrLevel_ZKR(const char* v) { return half(v, 4, &g_aeawbWork, kWdrLevel, &g_aeawbZkr.result); }
int SetAeDWdr_ZKR(const char* v) { return flag(v, &g_aeawbWork, kDwdr, &g_aeawbZkr.result); }
// Stores through the named field, while the GET reads the same gain by offset kWbRGain. The field
// has to lie at that offset for the answer to show what was set; the same holds for the blue gain
// and kWbBGain.
int SetWbRGain_ZKR(const char* v) { return campage_Range(v, 0, 255, &g_aeawbWork.awb_rgain, &g_aeawbZkr.result); }
int SetWbBGain_ZKR(const char* v) { return campage_Range(v, 0, 255, &g_aeawbWork.awb_bgain, &g_aeawbZkr.result); }

}  // namespace

// All rows share one mask, so a SET with at least one accepted key returns 0x100004 whichever
// setting changed.
extern const CgiParamEntry g_aeAwbZkrParams[13] = {
    {"ae_mode", SetAeMode_ZKR, B(20) | B(2), 0},
    {"ae_exposure", SetAeExposure_ZKR, B(20) | B(2), 0},
    {"ae_shutter_speed", SetAeShutterSpeed_ZKR, B(20) | B(2), 0},
    {"ae_gain", SetAeGain_ZKR, B(20) | B(2), 0},
    {"ae_slow_shutter", SetAeSlowShutter_ZKR, B(20) | B(2), 0},
    {"ae_blc_mode", SetAeBlcMode_ZKR, B(20) | B(2), 0},
    {"ae_wdr_gain", SetAeWdrGain_ZKR, B(20) | B(2), 0},
    {"ae_wdr_level", SetAeWdrLevel_ZKR, B(20) | B(2), 0},
    {"ae_dwdr", SetAeDWdr_ZKR, B(20) | B(2), 0},
    {"wb_mode", SetWbMode_ZKR, B(20) | B(2), 0},
    {"wb_color_temp", SetWbColorTemp_ZKR, B(20) | B(2), 0},
    {"wb_rgain", SetWbRGain_ZKR, B(20) | B(2), 0},
    {"wb_bgain", SetWbBGain_ZKR, B(20) | B(2), 0},
};

int SetCGIAeAwb_ZKR(char** params, int) {
  return campage_SectionSet(&g_aeawbZkr, &g_aeawbWork, GS_OFF_AEAWB, GS_SIZE_AEAWB, g_aeAwbZkrParams, 13, params);
}

int SendCGIAeAwb_ZKR(int fd) {
  const AeAwbSetting& a = g_currset.aeawb;
  const int32_t code = campage_Get32(&a, kAeMode);
  // Reverses the kAeCodes lookup: stored code 6 gives key 2. A code outside the table leaves the
  // key at 0, so the page still prints a valid mode.
  int key = 0;
  for (int k = 0; k < 4; ++k)
    if (kAeCodes[k] == code) key = k;
  const bool blc = campage_Get32(&a, kBlcOn) != 0, wdr = campage_Get32(&a, kWdrOn) != 0;
  // Folds the two words back into one key: BLC alone gives 1, WDR alone gives 2. If both are on, a
  // state SetAeBlcMode_ZKR does not produce, the answer is 0, as when both are off.
  const int blc_mode = blc ? (wdr ? 0 : 1) : (wdr ? 2 : 0);
  CgiReply r;
  cgi_ReplyInit(&r, "AE_AWB_ZKR");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_aeawbZkr));
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  campage_AddRtspPort(&r);
  // Comes from the liveview section and not from this one, so an AE SET cannot change it. Any
  // nonzero tv_mode prints as "pal".
  cgi_ReplyAdd(&r, "&ae_tv_mode=%s", g_currset.liveview.tv_mode == 0 ? "ntsc" : "pal");
  cgi_ReplyAdd(&r, "&ae_mode=%d", key);
  cgi_ReplyAdd(&r, "&ae_shutter_speed=%d", campage_Get32(&a, kShutterSpeed));
  cgi_ReplyAdd(&r, "&ae_exposure=%d", campage_Get32(&a, kExposure));
  cgi_ReplyAdd(&r, "&ae_gain=%d", campage_Get32(&a, kAeGain));
  cgi_ReplyAdd(&r, "&ae_slow_shutter=%d", campage_Get32(&a, kSlowShutter));
  cgi_ReplyAdd(&r, "&ae_blc_mode=%d", blc_mode);
  cgi_ReplyAdd(&r, "&ae_wdr_gain=%d", get16(&a, kWdrGain));
  cgi_ReplyAdd(&r, "&ae_wdr_level=%d", get16(&a, kWdrLevel));
  cgi_ReplyAdd(&r, "&ae_dwdr=%d", campage_Get32(&a, kDwdr));
  cgi_ReplyAdd(&r, "&wb_mode=%d", campage_Get32(&a, kWbMode));
  cgi_ReplyAdd(&r, "&wb_color_temp=%d", campage_Get32(&a, kWbColorTemp));
  cgi_ReplyAdd(&r, "&wb_rgain=%d", campage_Get32(&a, kWbRGain));
  cgi_ReplyAdd(&r, "&wb_bgain=%d", campage_Get32(&a, kWbBGain));
  return cgi_ReplySend(fd, &r);
}

// ---- DAY_NIGHT_ZKR ----------------------------------------------------------------
namespace {

// kDnnEventOut has no row in the table below. A SET carries that word through the work copy
// unchanged, and the GET only shows it.
constexpr size_t kDnnMode = 0, kDnnLevel = 4, kDnnDwell = 8, kDnnIrMode = 12, kDnnEventOut = 20;

CamPageState g_dayNightZkr;
DayNightSetting g_daynightWork;

// Takes an extra plus argument, unlike the macros of the other two pages, because the dwell time
// is stored one higher than the page shows it.
#define DN_UPPER(name, max, offset, plus) \
  int name(const char* v) { return upper(v, max, &g_daynightWork, offset, &g_dayNightZkr.result, plus); }
DN_UPPER(SetDayNightMode_ZKR, 2, kDnnMode, 0)
DN_UPPER(SetDayNightLevel_ZKR, 2, kDnnLevel, 0)
DN_UPPER(SetDayNightDelayTime_ZKR, 59, kDnnDwell, 1)
DN_UPPER(SetDayNightIRMode_ZKR, 3, kDnnIrMode, 0)

}  // namespace

// The shared mask makes a matching SET return 0x40000001. Bit 31 stays clear, so the result
// remains positive as an int and cannot be mistaken for the -1 of a refusal.
extern const CgiParamEntry g_dayNightZkrParams[4] = {
    {"dnn_mode", SetDayNightMode_ZKR, B(30) | B(0), 0},
    {"dnn_level", SetDayNightLevel_ZKR, B(30) | B(0), 0},
    {"dnn_dwell", SetDayNightDelayTime_ZKR, B(30) | B(0), 0},
    {"dnn_irmode", SetDayNightIRMode_ZKR, B(30) | B(0), 0},
};

int SetCGIDayNight_ZKR(char** params, int) {
  return campage_SectionSet(&g_dayNightZkr, &g_daynightWork, GS_OFF_DAYNIGHT, GS_SIZE_DAYNIGHT, g_dayNightZkrParams, 4,
                            params);
}

int SendCGIDayNight_ZKR(int fd) {
  const DayNightSetting& d = g_currset.daynight;
  CgiReply r;
  cgi_ReplyInit(&r, "DAY_NIGHT_ZKR");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_dayNightZkr));
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  cgi_ReplyAdd(&r, "&event_out_day_night=%d", campage_Get32(&d, kDnnEventOut) != 0 ? 1 : 0);
  cgi_ReplyAdd(&r, "&dnn_mode=%d", campage_Get32(&d, kDnnMode));
  cgi_ReplyAdd(&r, "&dnn_level=%d", campage_Get32(&d, kDnnLevel));
  // Undoes the plus 1 of the setter: the client sends 0..59, the section holds 1..60, and a stored
  // 60 prints as 59. Change both sides together.
  cgi_ReplyAdd(&r, "&dnn_dwell=%d", campage_Get32(&d, kDnnDwell) - 1);
  // On other form factors the key is left out altogether, so a client has to cope with its
  // absence.
  if (campage_IsAIO()) cgi_ReplyAdd(&r, "&dnn_irmode=%d", campage_Get32(&d, kDnnIrMode));
  return cgi_ReplySend(fd, &r);
}
