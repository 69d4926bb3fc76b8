// The Orvel dome camera block's stored settings: Image_Orvel (sharpness,
// flip, mirror, focus, noise reduction, digital zoom) and AE_AWB_Orvel
// (exposure, DSS, day/night, BLC/WDR, white balance). AE_AWB_Orvel edits
// AeAwbSetting and DayNightSetting together and judges the combination at
// the end.
#include "pages/campage.h"
#include "pages/pages.h"

// Two pages store the dome camera's settings with the usual split: setters fill work copies,
// campage_SectionSet takes them over, and the Send functions answer from g_currset. The exposure
// page is the involved one, since its keys are spread over two sections and some values are only
// allowed together. It loads the day/night copy itself, lets end_check judge the combined result,
// and stores day/night only if the exposure SET succeeded. Its reply also depends on the first
// stream's size and on flip or mirror, which are set elsewhere.
#define B CAMPAGE_BIT

namespace {

// ---- Image_Orvel --------------------------------------------------------------------
CamPageState g_imageOrvel;
ImageSetting g_imageWork;

// Only an upper limit is given, unlike the lo and hi pairs of the exposure setters: flip passes 1,
// sharpness 32. The result goes to g_imageOrvel, so the macro serves this page alone.
#define ORVEL_UPPER(name, field, max) \
  int name(const char* v) { return campage_Upper(v, max, &g_imageWork.field, &g_imageOrvel.result); }
ORVEL_UPPER(SetImageFlip_Orvel, flip, 1)
ORVEL_UPPER(SetImageMirror_Orvel, mirror, 1)
ORVEL_UPPER(SetImageSharpness_Orvel, sharpness, 32)
ORVEL_UPPER(SetImageFocusMode_Orvel, af_mode, 1)
ORVEL_UPPER(SetImageFocusLimit_Orvel, af_limit, 4)
ORVEL_UPPER(SetImageFNRMode_Orvel, fnr_mode, 4)
ORVEL_UPPER(SetImageFNRLevel_Orvel, nr_level, 15)
ORVEL_UPPER(SetImageDZoom_Orvel, d_zoom, 3)
int SetImagePresetFreese_Orvel(const char* v) {
  return campage_Flag(v, &g_imageWork.preset_freeze, &g_imageOrvel.result);
}

// The first stream's size (GlobalSetting offsets 348 and 352).
bool stream1_is(uint32_t w, uint32_t h) { return g_currset.stream[0].width == w && g_currset.stream[0].height == h; }

}  // namespace

// Every row has the same mask, B(23), without a second bit to tell the keys apart. Two keys differ
// from their fields: focus_limit is stored in af_limit and fnr_level in nr_level, as the reply
// also has it.
extern const CgiParamEntry g_imageOrvelParams[9] = {
    {"flip", SetImageFlip_Orvel, B(23), 0},
    {"mirror", SetImageMirror_Orvel, B(23), 0},
    {"sharpness", SetImageSharpness_Orvel, B(23), 0},
    {"preset_freeze", SetImagePresetFreese_Orvel, B(23), 0},
    {"focus_mode", SetImageFocusMode_Orvel, B(23), 0},
    {"focus_limit", SetImageFocusLimit_Orvel, B(23), 0},
    {"fnr_mode", SetImageFNRMode_Orvel, B(23), 0},
    {"fnr_level", SetImageFNRLevel_Orvel, B(23), 0},
    {"d_zoom", SetImageDZoom_Orvel, B(23), 0},
};

int SetCGIImage_Orvel(char** params, int) {
  return campage_SectionSet(&g_imageOrvel, &g_imageWork, GS_OFF_IMAGE, GS_SIZE_IMAGE, g_imageOrvelParams, 9, params);
}

int SendCGIImage_Orvel(int fd) {
  const ImageSetting& im = g_currset.image;
  const StreamRecord& s1 = g_currset.stream[0];
  CgiReply r;
  cgi_ReplyInit(&r, "Image_Orvel");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_imageOrvel));
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  cgi_ReplyAdd(&r, "&sharpness=%d&flip=%d&mirror=%d", im.sharpness, im.flip, im.mirror);
  cgi_ReplyAdd(&r, "&focus_mode=%d&focus_limit=%d", im.af_mode, im.af_limit);
  cgi_ReplyAdd(&r, "&fnr_mode=%d&fnr_level=%d", im.fnr_mode, im.nr_level);
  const int vid = GetVIDResolutionType(static_cast<int>(s1.width), static_cast<int>(s1.height));
  // Derived, not stored: it is 1 only when GetVIDResolutionType gives 3 for the first stream's
  // size. d_zoom is sent regardless, so a client needs both keys to know whether the value
  // applies.
  cgi_ReplyAdd(&r, "&d_zoom_enable=%d", vid == 3 ? 1 : 0);
  cgi_ReplyAdd(&r, "&d_zoom=%d", im.d_zoom);
  campage_AddHttpPort(&r);
  campage_AddRtspPort(&r);
  return cgi_ReplySend(fd, &r);
}

// ---- AE_AWB_Orvel -------------------------------------------------------------------
namespace {

// Words of AeAwbSetting as this block uses them (offsets in the section).
constexpr size_t kAeMode = 20, kDssOn = 64, kDssLimit = 68, kBlcOn = 76, kWdrOn = 88;

CamPageState g_aeawbOrvel;
AeAwbSetting g_aeawbWork;
DayNightSetting g_daynightWork;

// Short way to the page's result: setters pass the pointer to the check helpers, or write 400
// through it when they do their own checking.
int* res() { return &g_aeawbOrvel.result; }

// Key 0, 4, 5, 6 -> stored code 1, 3, 4, 6.
int SetAeMode_Orvel(const char* v) {
  int32_t n;
  if (campage_Number(v, &n)) {
    // Keys outside the four listed, such as 1, 2 or 3, become -1 and fall through to the 400
    // below. The stored codes are not the client's numbers: key 4 is kept as 3. SendCGIAeAwb_Orvel
    // holds the reverse mapping, so a new mode has to be added in both places.
    const int32_t code = n == 0 ? 1 : n == 4 ? 3 : n == 5 ? 4 : n == 6 ? 6 : -1;
    if (code != -1) {
      campage_Put32(&g_aeawbWork, kAeMode, code);
      return 0;
    }
  }
  *res() = 400;
  return -1;
}
int SetAeDSSMode_Orvel(const char* v) { return campage_Flag(v, &g_aeawbWork.ae_dss_mode, res()); }
int SetAeDSSLimit_Orvel(const char* v) { return campage_Range(v, 0, 3, &g_aeawbWork.ae_dss_limit, res()); }
int SetAeGain_Orvel(const char* v) { return campage_Range(v, 0, 5, &g_aeawbWork.ae_gain, res()); }
int SetAeShutterSpeed_Orvel(const char* v) { return campage_Range(v, 0, 14, &g_aeawbWork.ae_shutter_speed, res()); }
int SetAeExposure_Orvel(const char* v) { return campage_Range(v, 0, 9, &g_aeawbWork.ae_exposure, res()); }
int SetAeDayNightMode_Orvel(const char* v) { return campage_Range(v, 0, 2, &g_daynightWork.dnn_mode, res()); }
int SetAeDayNightDelayTime_Orvel(const char* v) {
  // A plain range from 5 to 20, where the other day/night pages accept only listed steps for this
  // same field.
  return campage_Range(v, 5, 20, &g_daynightWork.dnn_delaytime_mode, res());
}
int SetAeDayNightIRMode_Orvel(const char* v) { return campage_Range(v, 0, 3, &g_daynightWork.ae_dnn_irmode, res()); }
int SetAeDayNightLevel_Orvel(const char* v) { return campage_Range(v, 0, 2, &g_daynightWork.dnn_manual_mode, res()); }
// 0: BLC and WDR off; 1: BLC on (word 76); 2: WDR on (word 88).
int SetAeBLCnWDRMode_Orvel(const char* v) {
  int32_t n;
  // The order matters: n is compared only after campage_Number has succeeded, so an unparsed value
  // is never read.
  if (!campage_Number(v, &n) || n < 0 || n > 2) {
    *res() = 400;
    return -1;
  }
  // Both words are written every time, so choosing one mode clears the other. Mode 2 gives word 76
  // = 0 and word 88 = 1; mode 0 clears both.
  campage_Put32(&g_aeawbWork, kBlcOn, n == 1 ? 1 : 0);
  campage_Put32(&g_aeawbWork, kWdrOn, n == 2 ? 1 : 0);
  return 0;
}
int SetAeBLCnWDRLevel_Orvel(const char* v) { return campage_Range(v, 0, 4, &g_aeawbWork.ae_blc_level, res()); }
int SetWbMode_Orvel(const char* v) { return campage_Range(v, 0, 3, &g_aeawbWork.awb_mode, res()); }
int SetWbRGain_Orvel(const char* v) { return campage_Range(v, 0, 255, &g_aeawbWork.awb_rgain, res()); }
int SetWbBGain_Orvel(const char* v) { return campage_Range(v, 0, 255, &g_aeawbWork.awb_bgain, res()); }

// Looks at the stored image section, because flip and mirror are not keys of the exposure page.
bool flip_or_mirror() { return g_currset.image.flip != 0 || g_currset.image.mirror != 0; }

// The combination of the new and the stored values: nonzero refuses it.
int end_check() {
  // Compares the stored code, not the client's key, so 1 here means ae_mode=0. The tests run in
  // order and the first match decides the number. With ae_mode=4 the code is 3, and if dnn_mode is
  // 0 the answer is 2, whatever the BLC word holds.
  const int32_t ae = campage_Get32(&g_aeawbWork, kAeMode);
  // At 1280 by 960 with flip or mirror on, DSS limit 0 is refused. The reply's list for that case
  // leaves out 0 to match.
  if (stream1_is(1280, 960) && flip_or_mirror() && campage_Get32(&g_aeawbWork, kDssLimit) == 0) return 1;
  if (ae != 1 && g_daynightWork.dnn_mode == 0) return 2;
  if (ae != 1 && campage_Get32(&g_aeawbWork, kBlcOn) != 0) return 3;
  // Applies only when campage_IsAIO() is false: ae code 1 with DSS off and both dnn_mode and
  // dnn_manual_mode at 0 is refused. Changing any one of these values lets the combination
  // through.
  if (!campage_IsAIO() && ae == 1 && campage_Get32(&g_aeawbWork, kDssOn) == 0 && g_daynightWork.dnn_mode == 0 &&
      g_daynightWork.dnn_manual_mode == 0)
    return 4;
  return 0;
}

}  // namespace

// The masks follow the section a key belongs to rather than its prefix: ae_dnn_mode uses B(30) |
// B(0), the same as dnn_mode on DAY_NIGHT, while the exposure keys use B(20) | B(2).
extern const CgiParamEntry g_aeAwbOrvelParams[15] = {
    {"ae_mode", SetAeMode_Orvel, B(20) | B(2), 0},
    {"ae_dss_mode", SetAeDSSMode_Orvel, B(20) | B(2), 0},
    {"ae_dss_limit", SetAeDSSLimit_Orvel, B(20) | B(2), 0},
    {"ae_gain", SetAeGain_Orvel, B(20) | B(2), 0},
    {"ae_shutter_speed", SetAeShutterSpeed_Orvel, B(20) | B(2), 0},
    {"ae_exposure", SetAeExposure_Orvel, B(20) | B(2), 0},
    {"ae_dnn_mode", SetAeDayNightMode_Orvel, B(30) | B(0), 0},
    {"ae_dnn_delaytime", SetAeDayNightDelayTime_Orvel, B(30) | B(2), 0},
    {"ae_dnn_irmode", SetAeDayNightIRMode_Orvel, B(21) | B(7), 0},
    {"ae_dnn_level", SetAeDayNightLevel_Orvel, B(30) | B(1), 0},
    {"ae_blc_mode", SetAeBLCnWDRMode_Orvel, B(30) | B(4), 0},
    {"ae_blc_level", SetAeBLCnWDRLevel_Orvel, B(30) | B(4), 0},
    {"wb_mode", SetWbMode_Orvel, B(20) | B(0), 0},
    {"wb_rgain", SetWbRGain_Orvel, B(20) | B(0), 0},
    {"wb_bgain", SetWbBGain_Orvel, B(20) | B(0), 0},
};

int SetCGIAeAwb_Orvel(char** params, int) {
  // Two sections: the day/night words ride in their own work copy, checked
  // and stored together with the exposure section.
  std::memcpy(&g_daynightWork, &g_currset.daynight, sizeof(g_daynightWork));
  // The ae_dnn setters write to g_daynightWork while the table is walked, so it has to be filled
  // before this call. Without that, values left over from an earlier refused SET could be stored
  // by the next good one.
  const int r = campage_SectionSet(&g_aeawbOrvel, &g_aeawbWork, GS_OFF_AEAWB, GS_SIZE_AEAWB, g_aeAwbOrvelParams, 15,
                                   params, end_check);
  // A negative return leaves the stored day/night section untouched, so a refusal in the exposure
  // part cannot let half of the request through.
  if (r >= 0) std::memcpy(&g_currset.daynight, &g_daynightWork, sizeof(g_daynightWork));
  return r;
}

int SendCGIAeAwb_Orvel(int fd) {
  const AeAwbSetting& a = g_currset.aeawb;
  const DayNightSetting& d = g_currset.daynight;
  const int32_t code = campage_Get32(&a, kAeMode);
  CgiReply r;
  cgi_ReplyInit(&r, "AE_AWB_Orvel");
  cgi_ReplyAdd(&r, "res=%d", campage_Report(&g_aeawbOrvel));
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  // Reverses SetAeMode_Orvel: stored 3, 4 and 6 become 4, 5 and 6, and every other code, including
  // 1, is sent as 0.
  cgi_ReplyAdd(&r, "&ae_mode=%d", code == 3 ? 4 : code == 4 ? 5 : code == 6 ? 6 : 0);
  cgi_ReplyAdd(&r, "&ae_dss_mode=%d", campage_Get32(&a, kDssOn) != 0 ? 1 : 0);
  int32_t limit = campage_Get32(&a, kDssLimit);
  // The four branches differ in what limit 0 means: 1/20 at 1280 by 960, otherwise 1/30, or 1/22.5
  // with flip or mirror. Limits 1 to 3 keep the same labels throughout.
  if (stream1_is(1280, 960) && flip_or_mirror()) {
    static constexpr CamOption kList[] = {{"1/15", 1}, {"1/8", 2}, {"1/4", 3}};
    campage_AddList(&r, "ae_dss_limit", kList, 3);
    // Changes only the local copy, so the reported limit is one of the listed options; the stored
    // word stays 0.
    if (limit == 0) limit = 1;
  } else if (stream1_is(1280, 960)) {
    static constexpr CamOption kList[] = {{"1/20", 0}, {"1/15", 1}, {"1/8", 2}, {"1/4", 3}};
    campage_AddList(&r, "ae_dss_limit", kList, 4);
  } else if (!flip_or_mirror()) {
    static constexpr CamOption kList[] = {{"1/30", 0}, {"1/15", 1}, {"1/8", 2}, {"1/4", 3}};
    campage_AddList(&r, "ae_dss_limit", kList, 4);
  } else {
    static constexpr CamOption kList[] = {{"1/22.5", 0}, {"1/15", 1}, {"1/8", 2}, {"1/4", 3}};
    campage_AddList(&r, "ae_dss_limit", kList, 4);
  }
  cgi_ReplyAdd(&r, "&ae_dss_limit=%d", limit);
  cgi_ReplyAdd(&r, "&ae_gain=%d&ae_shutter_speed=%d&ae_exposure=%d", a.ae_gain, a.ae_shutter_speed, a.ae_exposure);
  cgi_ReplyAdd(&r, "&ae_event_out_day_night=%d", d.forced_flag != 0 ? 1 : 0);
  cgi_ReplyAdd(&r, "&ae_dnn_mode=%d&ae_dnn_delaytime=%d", d.dnn_mode, d.dnn_delaytime_mode);
  cgi_ReplyAdd(&r, "&ae_dnn_irmode=%d&ae_dnn_level=%d", d.ae_dnn_irmode, d.dnn_manual_mode);
  // BLC is tested first, so if both words were nonzero the reply would say 1 and not 2.
  const int blc = campage_Get32(&a, kBlcOn) != 0 ? 1 : campage_Get32(&a, kWdrOn) != 0 ? 2 : 0;
  cgi_ReplyAdd(&r, "&ae_blc_mode=%d&ae_blc_level=%d", blc, a.ae_blc_level);
  cgi_ReplyAdd(&r, "&wb_mode=%d&wb_rgain=%d&wb_bgain=%d", a.awb_mode, a.awb_rgain, a.awb_bgain);
  return cgi_ReplySend(fd, &r);
}
