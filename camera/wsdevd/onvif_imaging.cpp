// Imaging service of the one video source: levels (brightness, saturation,
// contrast, sharpness) in ImageSetting (604) or, on the FCB dome, in the
// dome's camera block (622); white balance in AeAwbSetting (605) or the
// dome's white-balance block (626/627); focus moves as PTZ records; the
// exposure level (the iris) read from AeAwbSetting or the dome.
//
// Levels travel as percent 1..100 of the module's range (cmISP_GetLimit).
// What lives in the shared image is read from it at every request (the web
// pages change the same words); what only the dome holds comes from this
// layer's cache. One imaging lock covers a whole get or set; the settings
// lock is taken inside it.
#include <cmath>
#include <cstring>
#include <string>

#include "camlog.h"
#include "onvif_ptz.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

// These values index kLevelItem, both level arrays, the word list in level_use and the levels and
// given arrays of a set request, so all must keep this order. A level added before kLevels also
// needs its own case in image_word, whose default answers with sharpness.
enum { kBrightness = 0, kSaturation, kContrast, kSharpness, kLevels };
constexpr int kLevelItem[kLevels] = {1, 2, 3, 4};
// The limits of this one item bound both the red and the blue gain.
constexpr int kGainItem = 8;

// One working copy of the settings: get_param fills it, check_settings lays the request's values
// over it, and the set functions write it out. Levels are percentages; the gains and the iris are
// raw values, not scaled.
struct ImagingRecord {
  float level[kLevels];
  int32_t exposure_mode;  // never filled
  float iris;
  int32_t wb_mode;  // 0 AUTO, 1 MANUAL
  float cr_gain, cb_gain;
};

// What the model offers. It decides which elements an answer contains and which ones a set request
// may carry.
struct Options {
  bool level[kLevels];
  bool white_balance, focus;
  // Filled only when white_balance is true; otherwise both stay 0.
  int gain_min, gain_max;
};

// Guards the cache, the iris pair and the two dome blocks below. get_options uses none of them, so
// it may be called without this lock.
std::mutex g_imgLock;
// Seeded by ovAPI_IMG_Init and replaced at the end of a set. get_param takes the levels from here
// on the FCB dome.
ImagingRecord g_cache{};
// Once true, get_iris answers from g_iris and does not ask the dome again.
bool g_irisRead = false;
float g_iris = 0;
// Byte 0 is the mode, byte 1 the red gain, byte 2 the blue gain. The block is kept between calls
// because a set sends four bytes and changes only these three.
uint8_t g_wbBlock[8];
// Byte 0 is sharpness and byte 3 brightness. After a set that succeeds, the block holds the dome's
// answer.
uint8_t g_cameraBlock[12];  // the FCB dome camera block

int type() { return mdlComm_GetSensorType(&g_onvif.model); }
int dome_word() { return ovAPI_PTZ_DomeWord(); }
// Chooses the route of the levels: g_cache and g_cameraBlock when true, the shared image when
// false.
bool fcb_dome() { return type() == 4 && dome_word() != 0; }

// A level counts as usable only when its word is exactly 1. The index is not checked, so i must be
// below kLevels.
uint32_t level_use(int i) {
  const ModelOption& o = g_onvif.option;
  const uint32_t words[kLevels] = {o.brightness_use, o.saturation_use, o.contrast_use, o.sharpness_use};
  return words[i];
}

// Either output may be null, and neither is touched on failure. A true result does not promise a
// maximum above 0, so callers that divide by it test that themselves.
bool limit(int item, int* maximum, int* minimum = nullptr) {
  int lo = 0, hi = 0, def = 0;
  if (cmISP_GetLimit(item, type(), &lo, &hi, &def) != 0) return false;
  if (maximum) *maximum = hi;
  if (minimum) *minimum = lo;
  return true;
}

// The one failure is a white balance in use whose gain limits cannot be read; without white
// balance the limits are not asked for.
int get_options(Options* o) {
  std::memset(o, 0, sizeof(*o));
  for (int i = 0; i < kLevels; ++i) o->level[i] = level_use(i) == 1;
  o->white_balance = g_onvif.option.wb_use == 1;
  // Any non-zero focus_use is enough here, unlike the levels and white balance, which need exactly
  // 1. A dome brings focus whatever the option says.
  o->focus = g_onvif.option.focus_use != 0 || dome_word() != 0;
  if (o->white_balance && !limit(kGainItem, &o->gain_max, &o->gain_min)) return -1;
  return 0;
}

// ImageSetting words of the levels: 0 brightness, 6 saturation, 3 contrast, 4 sharpness.
int32_t* image_word(ImageSetting& s, int i) {
  // The pointer leads into the caller's structure, so it serves for reading and writing. When that
  // structure is g_currset.image, the caller must hold the settings lock.
  switch (i) {
    case kBrightness: return &s.brightness;
    case kSaturation: return &s.saturation;
    case kContrast: return &s.contrast;
    default: return &s.sharpness;
  }
}

// White-balance mode codes by module type: written for AUTO and MANUAL, and
// whether a stored code reads as AUTO (-1: the mode is not reported).
int wb_code(bool manual) {
  // The same number means different things by type: 4 is AUTO on type 3 but MANUAL on type 4. A
  // code is therefore meaningful only together with the module type.
  switch (type()) {
    case 1:
    case 2: return manual ? 3 : 0;
    case 3: return manual ? 1 : 4;
    case 4: return manual ? 4 : 3;
    default: return 0;
  }
}
int wb_reads_auto(int code) {
  // Types 3 and 4 also read 0 as AUTO, although wb_code does not write it for them. Any other code
  // that is not listed gives 0 and is reported as MANUAL; on type 2, for example, code 2 reads as
  // MANUAL.
  switch (type()) {
    case 1:
    case 2: return code == 0;
    case 3: return code == 4 || code == 0;
    case 4: return code == 3 || code == 0;
    default: return -1;
  }
}

// Under g_imgLock.
int get_white_balance(ImagingRecord* s) {
  int mode, red, blue;
  if (dome_word() == 1) {
    // With dome word 1, only types 2 and 4 are read through the dome. Another type fails here, and
    // with it the get_param that called.
    if (type() != 2 && type() != 4) return -1;
    // The answer goes straight into g_wbBlock, so a set that follows in the same request starts
    // from the bytes just read.
    if (ovAPI_PtzBoxQuery(WSDEVD_DOME_AWB, 1, nullptr, 0, g_wbBlock, sizeof(g_wbBlock)) != 0) {
      CAM_ERR("ONVIF", "onvifIMG", "cannot get AWB parameters\n");
      return -1;
    }
    mode = g_wbBlock[0];
    red = g_wbBlock[1];
    blue = g_wbBlock[2];
  } else {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    const AeAwbSetting& a = g_onvif.shm->aeawb;
    mode = a.awb_mode;
    red = a.awb_rgain;
    blue = a.awb_bgain;
  }
  const int is_auto = wb_reads_auto(mode);
  // For a type without codes the record's mode stays as it was. get_param has zeroed it, so AUTO
  // is reported.
  if (is_auto >= 0) s->wb_mode = is_auto ? 0 : 1;
  s->cr_gain = static_cast<float>(red);
  s->cb_gain = static_cast<float>(blue);
  return 0;
}

// Under g_imgLock. A failed read fails the request; the next one reads again.
int get_iris(float* iris) {
  if (dome_word() != 1) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    *iris = static_cast<float>(g_onvif.shm->aeawb.ae_exposure);
    return 0;
  }
  // Only the dome value is cached; the shared word above is read afresh each time.
  if (g_irisRead) {
    *iris = g_iris;
    return 0;
  }
  // A local buffer keeps a failed query away from g_iris. The two dome kinds hold the value in
  // different places: byte 10 for type 2, byte 1 for type 4.
  uint8_t block[12] = {};
  if (type() == 2) {
    if (ovAPI_PtzBoxQuery(WSDEVD_DOME_AE, 1, nullptr, 0, block, sizeof(block)) != 0) {
      CAM_ERR("ONVIF", "onvifIMG", "cannot get AE parameters from dome\n");
      return -1;
    }
    g_iris = block[10];
  } else if (type() == 4) {
    if (ovAPI_PtzBoxQuery(WSDEVD_DOME_AE_FCB, 1, nullptr, 0, block, sizeof(block)) != 0) {
      CAM_ERR("ONVIF", "onvifIMG", "cannot get AE parameters from FCB dome\n");
      return -1;
    }
    g_iris = block[1];
  } else {
    CAM_ERR("ONVIF", "onvifIMG", "invalid sensor\n");
    return -1;
  }
  // Set only after g_iris has its value, so the failure returns above leave the cache unread.
  g_irisRead = true;
  *iris = g_iris;
  return 0;
}

// Under g_imgLock.
int get_param(ImagingRecord* s) {
  // Levels that are not in use, or whose limit cannot be read, stay 0 because of this clearing.
  std::memset(s, 0, sizeof(*s));
  if (fcb_dome()) {
    std::memcpy(s->level, g_cache.level, sizeof(s->level));
  } else {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    ImageSetting image = g_onvif.shm->image;
    for (int i = 0; i < kLevels; ++i) {
      int maximum;
      // The maximum test prevents a division by zero. The integer division drops the remainder:
      // word 100 with maximum 255 gives 10000 / 255 = 39, and level_of turns 39 back into 99, not
      // 100.
      if (level_use(i) == 1 && limit(kLevelItem[i], &maximum) && maximum > 0)
        s->level[i] = static_cast<float>(*image_word(image, i) * 100 / maximum);
    }
  }
  // The settings lock was released with the block above. It has to be, since get_iris and
  // get_white_balance may take it again and std::mutex is not recursive.
  if (get_iris(&s->iris) != 0) {
    CAM_ERR("ONVIF", "onvifIMG", "cannot get AE parameters\n");
    return -1;
  }
  if (get_white_balance(s) != 0) {
    CAM_ERR("ONVIF", "onvifIMG", "cannot get WB parameters\n");
    return -1;
  }
  return 0;
}

// Turns a percentage into a module value, dropping the fraction: 50 % of 255 is 127.5 and gives
// 127. Zero and negative results become 0, because converting a negative float to an unsigned type
// is undefined.
uint32_t level_of(int maximum, float percent) {
  const float v = static_cast<float>(maximum) * percent / 100.0f;
  return v <= 0 ? 0 : static_cast<uint32_t>(v);
}

// Under g_imgLock. given: the levels the request carries; in the shared
// image only those change (a level read as a percentage and written back
// would not always give the word it came from).
void set_levels(const ImagingRecord& s, const bool* given) {
  // This branch does not look at given. Brightness and sharpness are both rewritten from s, where
  // a level absent from the request still has the cached value that get_param put there.
  if (fcb_dome()) {
    int maximum;
    if (level_use(kBrightness) == 1 && limit(1, &maximum))
      g_cameraBlock[3] = static_cast<uint8_t>(level_of(maximum, s.level[kBrightness]));
    if (level_use(kSharpness) == 1 && limit(4, &maximum))
      g_cameraBlock[0] = static_cast<uint8_t>(level_of(maximum, s.level[kSharpness]));
    // The answer gets its own buffer so that a failed query cannot spoil g_cameraBlock. It starts
    // as a copy of the block, so bytes the query leaves alone keep the values that were sent.
    uint8_t answer[sizeof(g_cameraBlock)];
    std::memcpy(answer, g_cameraBlock, sizeof(answer));
    if (ovAPI_PtzBoxQuery(WSDEVD_DOME_CAMERA_FCB_SET, 2, g_cameraBlock, sizeof(g_cameraBlock), answer,
                          sizeof(answer)) == 0)
      std::memcpy(g_cameraBlock, answer, sizeof(answer));
    return;
  }
  // Held until the message is sent, so that no other holder of this lock changes g_currset between
  // filling it and sending it.
  std::lock_guard<std::mutex> lock(g_settingsLock);
  // The shared image's section, so that the web's changes of other words stay.
  g_currset.image = g_onvif.shm->image;
  for (int i = 0; i < kLevels; ++i) {
    int maximum;
    // If the limit cannot be read, the word keeps the value just copied from the shared image.
    if (given[i] && level_use(i) == 1 && limit(kLevelItem[i], &maximum))
      *image_word(g_currset.image, i) = static_cast<int32_t>(level_of(maximum, s.level[i]));
  }
  const uint32_t param = 0;
  onvifMesg_SendSetting(g_onvif.sys_queue, WSDEVD_CHG_IMAGE, &param);
}

// Under g_imgLock.
void set_white_balance(const ImagingRecord& s) {
  const int mode = wb_code(s.wb_mode != 0);
  // The fraction of a gain is dropped, so 12.7 goes out as 12. Requested gains have already passed
  // gain_ok by this point.
  const uint8_t red = static_cast<uint8_t>(static_cast<uint32_t>(s.cr_gain));
  const uint8_t blue = static_cast<uint8_t>(static_cast<uint32_t>(s.cb_gain));
  if (dome_word() == 0) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    // Copying the whole section first keeps its other words, ae_exposure among them, at their
    // shared values; only the three words below change.
    g_currset.aeawb = g_onvif.shm->aeawb;
    g_currset.aeawb.awb_mode = mode;
    g_currset.aeawb.awb_rgain = red;
    g_currset.aeawb.awb_bgain = blue;
    onvifMesg_SendSetting(g_onvif.sys_queue, WSDEVD_CHG_AEAWB, nullptr);
    return;
  }
  g_wbBlock[0] = static_cast<uint8_t>(mode);
  g_wbBlock[1] = red;
  g_wbBlock[2] = blue;
  // Four bytes are sent, the fourth as g_wbBlock already held it. The answer comes back into the
  // same block.
  ovAPI_PtzBoxQuery(WSDEVD_DOME_AWB_SET, 2, g_wbBlock, 4, g_wbBlock, sizeof(g_wbBlock));
}

// An absent value passes, since the request does not ask for that change. Both ends of the range
// are accepted, and a NaN is refused because its comparisons are false.
bool level_ok(const float* v) { return !v || (*v >= 1 && *v <= 100); }
bool gain_ok(const float* v, const Options& o) { return !v || (*v >= o.gain_min && *v <= o.gain_max); }

// 0 when the request may be applied (settings filled), -1 to refuse.
int check_settings(const tt__ImagingSettings20& in, const Options& o, ImagingRecord* s) {
  // Must follow the order of the level enum, because the loops below pair levels[i] with
  // o.level[i] and s->level[i].
  const float* levels[kLevels] = {in.Brightness, in.ColorSaturation, in.Contrast, in.Sharpness};
  // Settings this service does not apply are refused as a whole, so the client is not told that
  // they took effect.
  if (in.BacklightCompensation || in.Exposure || in.IrCutFilter || in.WideDynamicRange) return -1;
  if (in.Focus && !o.focus) return -1;
  if (in.WhiteBalance && !o.white_balance) return -1;
  for (int i = 0; i < kLevels; ++i) {
    if (levels[i] && !o.level[i]) return -1;
    // A level beyond 100 % would write more than the module's maximum.
    if (!level_ok(levels[i])) return -1;
  }
  if (in.WhiteBalance && (!gain_ok(in.WhiteBalance->CrGain, o) || !gain_ok(in.WhiteBalance->CbGain, o))) return -1;
  // All checks are done before the first write, so a refused request leaves *s untouched. Values
  // the request omits keep what get_param read.
  for (int i = 0; i < kLevels; ++i)
    if (levels[i]) s->level[i] = *levels[i];
  if (in.WhiteBalance) {
    // Only the exact text "AUTO" selects 0; any other mode text counts as MANUAL. With a lone
    // CrGain, the mode and the blue gain stay as read.
    if (in.WhiteBalance->Mode) s->wb_mode = *in.WhiteBalance->Mode == "AUTO" ? 0 : 1;
    if (in.WhiteBalance->CrGain) s->cr_gain = *in.WhiteBalance->CrGain;
    if (in.WhiteBalance->CbGain) s->cb_gain = *in.WhiteBalance->CbGain;
  }
  return 0;
}

// A null token is refused too. Handlers in which the token is optional test the pointer before
// calling this.
bool source_ok(const std::string* token) { return token && *token == "1"; }

// Returns the fault's result so that a handler can return it directly. A null token is logged as
// empty text.
int no_source(struct soap* soap, const std::string* token) {
  CAM_ERR("ONVIF", "onvifIMG", "Invalid token(%s)\n", token ? token->c_str() : "");
  return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:NoSource", "The requested VideoSource does not exist", "");
}

// The object belongs to the soap context and is released with it, so callers must not delete it.
tt__FloatRange* frange(struct soap* soap, float lo, float hi) {
  auto* r = soap_new_tt__FloatRange(soap);
  r->Min = lo;
  r->Max = hi;
  return r;
}

// Optional numbers in gSOAP structures are pointers. Null on a failed allocation simply leaves the
// element out of the answer.
float* fval(struct soap* soap, float v) {
  auto* p = static_cast<float*>(soap_malloc(soap, sizeof(float)));
  if (p) *p = v;
  return p;
}

int check_focus_speed(float speed) {
  Options o;
  if (get_options(&o) != 0) {
    CAM_ERR("ONVIF", "onvifIMG", "ovAPI_IMG_GetOptions failed\n");
    return -1;
  }
  if (!o.focus) {
    CAM_ERR("ONVIF", "onvifIMG", "focus do not support\n");
    return -1;
  }
  // Written as a negated range test so that a NaN is refused as well. Both -1 and 1 are accepted.
  if (!(speed >= -1 && speed <= 1)) {
    CAM_ERR("ONVIF", "onvifIMG", "speed is not valid\n");
    return -1;
  }
  return 0;
}

}  // namespace

// Must run before the first request on the FCB dome, or its levels would read as 0. A later call
// would replace the levels cached by sets with those of g_currset.
void ovAPI_IMG_Init() {
  std::lock_guard<std::mutex> lock(g_imgLock);
  std::memset(&g_cache, 0, sizeof(g_cache));
  std::lock_guard<std::mutex> settings(g_settingsLock);
  for (int i = 0; i < kLevels; ++i) {
    int maximum;
    if (level_use(i) == 1 && limit(kLevelItem[i], &maximum) && maximum > 0)
      g_cache.level[i] = static_cast<float>(*image_word(g_currset.image, i) * 100 / maximum);
  }
}

int __timg__GetImagingSettings(struct soap* soap, _timg__GetImagingSettings* req,
                               _timg__GetImagingSettingsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) {
    CAM_ERR("ONVIF", "onvifIMG", "timg__GetImagingSettings == NULL\n");
    return SOAP_NULL;
  }
  if (req->VideoSourceToken && !source_ok(req->VideoSourceToken)) return no_source(soap, req->VideoSourceToken);
  ImagingRecord s;
  Options o;
  {
    // The lock covers only the reads. The answer is built from the local copies after its release.
    std::lock_guard<std::mutex> lock(g_imgLock);
    if (get_param(&s) != 0) {
      CAM_ERR("ONVIF", "onvifIMG", "ovAPI_IMG_GetParam failed\n");
      return SOAP_FATAL_ERROR;
    }
    if (get_options(&o) != 0) {
      CAM_ERR("ONVIF", "onvifIMG", "ovAPI_IMG_GetOptions failed\n");
      return SOAP_FATAL_ERROR;
    }
  }
  auto* out = soap_new_tt__ImagingSettings20(soap);
  // An element left null is absent from the answer, which is how a client sees that the model
  // lacks that level.
  if (o.level[kBrightness]) out->Brightness = fval(soap, s.level[kBrightness]);
  if (o.level[kSaturation]) out->ColorSaturation = fval(soap, s.level[kSaturation]);
  if (o.level[kContrast]) out->Contrast = fval(soap, s.level[kContrast]);
  if (o.level[kSharpness]) out->Sharpness = fval(soap, s.level[kSharpness]);
  if (o.white_balance) {
    out->WhiteBalance = soap_new_tt__WhiteBalance20(soap);
    out->WhiteBalance->Mode = soap_new_std__string(soap);
    *out->WhiteBalance->Mode = s.wb_mode ? "MANUAL" : "AUTO";
    out->WhiteBalance->CrGain = fval(soap, s.cr_gain);
    out->WhiteBalance->CbGain = fval(soap, s.cb_gain);
  }
  rsp.ImagingSettings = out;
  return SOAP_OK;
}

// Reads the current values, lays the request over them, writes out the result and then caches it.
// The order matters: the set functions take complete records, and the dome blocks must be current
// before bytes in them are changed.
int __timg__SetImagingSettings(struct soap* soap, _timg__SetImagingSettings* req, _timg__SetImagingSettingsResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!source_ok(req->VideoSourceToken)) return no_source(soap, req->VideoSourceToken);
  if (!req->ImagingSettings) {
    CAM_ERR("ONVIF", "onvifIMG", "imaging_settings == NULL\n");
    return SOAP_NULL;
  }
  // A failed read of the current values gets this same fault here, whereas the get handler answers
  // SOAP_FATAL_ERROR.
  auto refuse = [soap] {
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:SettingsInvalid", "SettingsInvalid", "");
  };
  // Held to the end of the handler, so two set requests cannot mix their read, change and write
  // steps.
  std::lock_guard<std::mutex> lock(g_imgLock);
  ImagingRecord s;
  if (get_param(&s) != 0) {
    CAM_ERR("ONVIF", "onvifIMG", "ovAPI_IMG_GetParam failed\n");
    return refuse();
  }
  Options o;
  if (get_options(&o) != 0) {
    CAM_ERR("ONVIF", "onvifIMG", "ovAPI_IMG_GetOptions() error\n");
    return refuse();
  }
  // Nothing has been sent up to this point, so a refusal leaves the camera as it was.
  if (check_settings(*req->ImagingSettings, o, &s) != 0) return refuse();
  const tt__ImagingSettings20& in = *req->ImagingSettings;
  const bool given[kLevels] = {in.Brightness != nullptr, in.ColorSaturation != nullptr, in.Contrast != nullptr,
                               in.Sharpness != nullptr};
  set_levels(s, given);
  // White balance is written when the request sets it: rewriting the values
  // just read would turn a mode the ONVIF modes do not name into MANUAL.
  if (req->ImagingSettings->WhiteBalance) set_white_balance(s);
  // On the FCB dome these levels are what the next get_param returns.
  g_cache = s;
  return SOAP_OK;
}

int __timg__GetOptions(struct soap* soap, _timg__GetOptions* req, _timg__GetOptionsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) {
    CAM_ERR("ONVIF", "onvifIMG", "timg__GetOptions == NULL\n");
    return SOAP_NULL;
  }
  if (req->VideoSourceToken && !source_ok(req->VideoSourceToken)) return no_source(soap, req->VideoSourceToken);
  Options o;
  if (get_options(&o) != 0) {
    CAM_ERR("ONVIF", "onvifIMG", "gsAPI_IMG_GetOptions() failed\n");
    return SOAP_FATAL_ERROR;
  }
  auto* out = soap_new_tt__ImagingOptions20(soap);
  // The ranges 1 to 100 match level_ok, so what is advertised is what a set accepts. Change them
  // together.
  if (o.level[kBrightness]) out->Brightness = frange(soap, 1, 100);
  if (o.level[kSaturation]) out->ColorSaturation = frange(soap, 1, 100);
  if (o.level[kContrast]) out->Contrast = frange(soap, 1, 100);
  if (o.level[kSharpness]) out->Sharpness = frange(soap, 1, 100);
  if (o.focus) {
    out->Focus = soap_new_tt__FocusOptions20(soap);
    out->Focus->AutoFocusModes = {"AUTO", "MANUAL"};
    out->Focus->DefaultSpeed = frange(soap, -1, 1);
    out->Focus->NearLimit = frange(soap, -1, 1);
    out->Focus->FarLimit = frange(soap, -1, 1);
  }
  if (o.white_balance) {
    out->WhiteBalance = soap_new_tt__WhiteBalanceOptions20(soap);
    out->WhiteBalance->Mode = {"AUTO", "MANUAL"};
    // Gains are offered in the module's own units, with the same limits that gain_ok tests.
    out->WhiteBalance->YrGain = frange(soap, static_cast<float>(o.gain_min), static_cast<float>(o.gain_max));
    out->WhiteBalance->YbGain = frange(soap, static_cast<float>(o.gain_min), static_cast<float>(o.gain_max));
  }
  rsp.ImagingOptions = out;
  return SOAP_OK;
}

int __timg__GetMoveOptions(struct soap* soap, _timg__GetMoveOptions* req, _timg__GetMoveOptionsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  if (!source_ok(req->VideoSourceToken)) return no_source(soap, req->VideoSourceToken);
  Options o;
  rsp.MoveOptions = soap_new_tt__MoveOptions20(soap);
  // Without focus, or when the options cannot be read, the client gets an empty MoveOptions
  // instead of a fault. Continuous is the one kind listed because Move carries out no other.
  if (get_options(&o) == 0 && o.focus) {
    rsp.MoveOptions->Continuous = soap_new_tt__ContinuousFocusOptions(soap);
    rsp.MoveOptions->Continuous->Speed = frange(soap, -1, 1);
  }
  return SOAP_OK;
}

int __timg__Move(struct soap* soap, _timg__Move* req, _timg__MoveResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!source_ok(req->VideoSourceToken)) return no_source(soap, req->VideoSourceToken);
  if (!req->Focus) {
    CAM_ERR("ONVIF", "onvifIMG", "timg__Move->Focus is null\n");
    return SOAP_NULL;
  }
  auto refuse = [soap] {
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:SettingsInvalid", "The requested settings are incorrect", "");
  };
  // A Focus element without any move succeeds and does nothing; Absolute or Relative alone is
  // refused. When Continuous is present, the other two are ignored.
  if (!req->Focus->Continuous) {
    if (!req->Focus->Absolute && !req->Focus->Relative) return SOAP_OK;
    return refuse();
  }
  const float speed = req->Focus->Continuous->Speed;
  if (check_focus_speed(speed) != 0) return refuse();
  ovAPI_IMG_FocusMove(speed);
  return SOAP_OK;
}

int __timg__Stop(struct soap* soap, _timg__Stop* req, _timg__StopResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  if (!source_ok(req->VideoSourceToken)) return no_source(soap, req->VideoSourceToken);
  // Stopping is a move at speed 0. It skips check_focus_speed, so a model without focus does not
  // get a fault here.
  ovAPI_IMG_FocusMove(0);
  return SOAP_OK;
}

int __timg__GetStatus(struct soap* soap, _timg__GetStatus* req, _timg__GetStatusResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  if (!source_ok(req->VideoSourceToken)) return no_source(soap, req->VideoSourceToken);
  rsp.Status = soap_new_tt__ImagingStatus20(soap);
  rsp.Status->FocusStatus20 = soap_new_tt__FocusStatus20(soap);
  // Position and state are fixed values, not read from the lens, so a client cannot follow a
  // running move through them.
  rsp.Status->FocusStatus20->Position = 0;
  rsp.Status->FocusStatus20->MoveStatus = "IDLE";
  return SOAP_OK;
}

int __timg__GetServiceCapabilities(struct soap* soap, _timg__GetServiceCapabilities*,
                                   _timg__GetServiceCapabilitiesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  rsp.Capabilities = soap_new_timg__Capabilities(soap);
  if (!rsp.Capabilities) {
    CAM_ERR("ONVIF", "onvifIMG", "p_capability == NULL\n");
    return SOAP_FATAL_ERROR;
  }
  // The capability is an optional pointer: if its allocation fails, it stays null and the answer
  // goes out without it.
  rsp.Capabilities->ImageStabilization = static_cast<bool*>(soap_malloc(soap, sizeof(bool)));
  if (rsp.Capabilities->ImageStabilization) *rsp.Capabilities->ImageStabilization = false;
  return SOAP_OK;
}
