// The Orvel dome's camera block through the PTZ thread: Camera_DOME
// (sharpness, flip, preset freeze, noise reduction, digital zoom),
// Focus_DOME (also the ZKR block), AE_DOME (exposure, iris, DSS, day/night,
// BLC/WDR; its answer's second part is the camera block) and AWB_DOME (also
// the FCB block). Exact key form; nothing kept in GlobalSetting.
#include "pages/dome_page.h"

// Bit i belongs to one key of a page. Each page counts its keys from 0, separately from the byte
// positions in its block.
#define B CAMPAGE_BIT

namespace {

// ---- Camera_DOME: 8 bytes, failure byte 1 ---------------------------------------------
// 0 sharpness, 1 preset freeze, 2 digital zoom, 3 FNR mode, 4 FNR level, 5 flip.
uint8_t g_cameraStage[8];
// Ties the staging bytes to the page's block in the shared answer. SETs fill the stage through the
// setters, and the GET reads the answer side.
DomePage g_camera = DOME_PAGE(g_cameraStage, camera_dome);

// The bit and the byte index are independent: flip is key bit 0 but lives in byte 5, and sharpness
// is bit 1 in byte 0. Swapping the two arguments would write another setting's byte.
int SetCameraFlip_DOME(const char* v) { return dome_Flag(&g_camera, B(0), 5, v); }
int SetCameraSharpness_DOME(const char* v) { return dome_Byte(&g_camera, B(1), 0, v, 32); }
int SetCameraPresetFreese_DOME(const char* v) { return dome_Flag(&g_camera, B(2), 1, v); }
int SetCameraFNRMode_DOME(const char* v) { return dome_Byte(&g_camera, B(3), 3, v, 4); }
int SetCameraFNRLevel_DOME(const char* v) { return dome_Byte(&g_camera, B(4), 4, v, 15); }
int SetCameraDZoom_DOME(const char* v) { return dome_Byte(&g_camera, B(5), 2, v, 3); }

// Both sides must match. AE_DOME uses this to choose the shutter list, since the label of limit 0
// depends on the picture size.
bool stream1_is(uint32_t w, uint32_t h) { return g_currset.stream[0].width == w && g_currset.stream[0].height == h; }

}  // namespace

extern const CgiParamEntry g_cameraDomeParams[6] = {
    {"flip", SetCameraFlip_DOME, 0, 0},
    {"sharpness", SetCameraSharpness_DOME, 0, 0},
    {"preset_freeze", SetCameraPresetFreese_DOME, 0, 0},
    {"fnr_mode", SetCameraFNRMode_DOME, 0, 0},
    {"fnr_level", SetCameraFNRLevel_DOME, 0, 0},
    {"d_zoom", SetCameraDZoom_DOME, 0, 0},
};

// The mask 0x3f is B(0) to B(5), one bit per setter above. The count 6 and the mask must both
// follow the table when a key is added.
int SetCGICamera_DOME(char** params, int) { return dome_Set(&g_camera, g_cameraDomeParams, 6, 0x3f, false, params); }

int SendCGICamera_DOME(int fd) {
  const uint8_t* a = g_camera.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "Camera_DOME");
  // Byte 1 is passed as the failure byte and is also the preset freeze value printed on success.
  const int code = dome_Report(&g_camera, a[1]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "hs");
  if (code == 200) {
    campage_AddRtspPort(&r);
    cgi_ReplyAdd(&r, "&sharpness=%d&flip=%d&preset_freeze=%d", a[0], a[5], a[1]);
    cgi_ReplyAdd(&r, "&fnr_mode=%d&fnr_level=%d&d_zoom=%d", a[3], a[4], a[2]);
  }
  const StreamRecord& s1 = g_currset.stream[0];
  const int vid = GetVIDResolutionType(static_cast<int>(s1.width), static_cast<int>(s1.height));
  // Printed for failures too, because it comes from the camera's own stream setting and not from
  // the dome's answer.
  cgi_ReplyAdd(&r, "&d_zoom_enable=%d", vid == 3 ? 1 : 0);
  // The pointer a refers to the page's answer, so every read of it belongs above this clearing.
  // The reply text is already built in r.
  dome_Clear(&g_camera);
  return cgi_ReplySend(fd, &r);
}

// ---- Focus_DOME: 4 bytes, failure byte 0 ----------------------------------------------
namespace {

uint8_t g_focusStage[4];
DomePage g_focus = DOME_PAGE(g_focusStage, focus_dome);

int SetFocusMode_DOME(const char* v) { return dome_Byte(&g_focus, B(0), 0, v, 3); }
// The upper limit depends on the sensor type and is looked up on each call: 12 for type 5, 4 for
// the others.
int SetFocusLimit_DOME(const char* v) { return dome_Byte(&g_focus, B(1), 1, v, campage_SensorType() == 5 ? 12 : 4); }

}  // namespace

extern const CgiParamEntry g_focusDomeParams[2] = {
    {"focus_mode", SetFocusMode_DOME, 0, 0},
    {"focus_limit", SetFocusLimit_DOME, 0, 0},
};

// Both keys together make the mask 3, B(0) and B(1).
int SetCGIFocus_DOME(char** params, int) { return dome_Set(&g_focus, g_focusDomeParams, 2, 3, false, params); }

int SendCGIFocus_DOME(int fd) {
  const uint8_t* a = g_focus.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "Focus_DOME");
  // The focus mode byte doubles as the failure byte, so the mode may be printed only after the
  // code has come out as 200.
  const int code = dome_Report(&g_focus, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "rhs");
  if (code == 200) cgi_ReplyAdd(&r, "&focus_mode=%d&focus_limit=%d", a[0], a[1]);
  dome_Clear(&g_focus);
  return cgi_ReplySend(fd, &r);
}

// ---- AWB_DOME: 4 bytes, failure byte 0 ------------------------------------------------
namespace {

uint8_t g_awbStage[4];
DomePage g_awb = DOME_PAGE(g_awbStage, awb_dome);

// The Orvel block has modes 0..3, the FCB block 0..7; no other block.
int SetAwbMode_DOME(const char* v) {
  // Other sensor types are refused before the value is looked at. The result has to be set by hand
  // here because no dome_ helper runs on this path.
  const int type = campage_SensorType();
  if (type != 2 && type != 4) {
    g_awb.st.page.result = 400;
    return -1;
  }
  return dome_Byte(&g_awb, B(0), 0, v, type == 2 ? 3 : 7);
}
int SetAwbRGain_DOME(const char* v) { return dome_Byte(&g_awb, B(1), 1, v, 255); }
int SetAwbBGain_DOME(const char* v) { return dome_Byte(&g_awb, B(2), 2, v, 255); }

}  // namespace

extern const CgiParamEntry g_awbDomeParams[3] = {
    {"wb_mode", SetAwbMode_DOME, 0, 0},
    {"wb_rgain", SetAwbRGain_DOME, 0, 0},
    {"wb_bgain", SetAwbBGain_DOME, 0, 0},
};

// The mask 7 covers mode, red gain and blue gain.
int SetCGIAwb_DOME(char** params, int) { return dome_Set(&g_awb, g_awbDomeParams, 3, 7, false, params); }

int SendCGIAwb_DOME(int fd) {
  const uint8_t* a = g_awb.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "AWB_DOME");
  // As on the focus page, byte 0 is both the mode and the failure mark; the gains in bytes 1 and 2
  // play no part in the code.
  const int code = dome_Report(&g_awb, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "rhs");
  if (code == 200) cgi_ReplyAdd(&r, "&wb_mode=%d&wb_rgain=%d&wb_bgain=%d", a[0], a[1], a[2]);
  dome_Clear(&g_awb);
  return cgi_ReplySend(fd, &r);
}

// ---- AE_DOME: 12 bytes of dome codes, failure byte 0 ----------------------------------
// 0 AE mode, 1 DSS limit, 2 gain, 3 shutter (16 - key), 4 iris offset, 5 iris
// peak, 6 WDR on, 7 BLC level (4 - key), 8 day/night, 9 BLC on, 10 exposure,
// 11 WDR level.
namespace {

uint8_t g_aeStage[12];
DomePage g_ae = DOME_PAGE(g_aeStage, ae_dome);

// Indexed by the key's value, giving the dome code. Keys 0 to 3 are unchanged, then 4, 5 and 6
// become 6, 4 and 5. ae_mode_key is the inverse and must change together with this table.
constexpr uint8_t kAeModeCode[] = {0, 1, 2, 3, 6, 4, 5};
// Swaps 1 and 2 and keeps 0 and 3, so the same mapping also works backwards, as dnn_key does.
constexpr uint8_t kDnnCode[] = {0, 2, 1, 3};
// Keys 0 to 14 become codes 16 down to 2: key 6 is stored as 10, and shutter_key turns it back
// with 16 - 10.
constexpr uint8_t kShutterCode[] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
constexpr uint8_t kBlcLevelCode[] = {4, 3, 2, 1, 0};

// The last argument is the number of table entries and has to match the table, because the key's
// value is the index.
int SetAeMode_DOME(const char* v) { return dome_Code(&g_ae, B(0), 0, v, kAeModeCode, 7); }
int SetAeDSSLimit_DOME(const char* v) { return dome_Byte(&g_ae, B(1), 1, v, 3); }
int SetAeIrisOffset_DOME(const char* v) { return dome_Byte(&g_ae, B(2), 4, v, 255); }
int SetAeIrisPeak_DOME(const char* v) { return dome_Byte(&g_ae, B(3), 5, v, 127); }
int SetAeGain_DOME(const char* v) { return dome_Byte(&g_ae, B(4), 2, v, 5); }
int SetAeShutterSpeed_DOME(const char* v) { return dome_Code(&g_ae, B(5), 3, v, kShutterCode, 15); }
int SetAeExposure_DOME(const char* v) { return dome_Byte(&g_ae, B(6), 10, v, 9); }
int SetAeDayNightMode_DOME(const char* v) { return dome_Code(&g_ae, B(7), 8, v, kDnnCode, 4); }
// 0 off, 1 BLC (byte 9), 2 WDR (byte 6).
int SetAeBLCnWDRMode_DOME(const char* v) {
  int32_t n;
  if (campage_Upper(v, 2, &n, &g_ae.st.page.result) != 0) return -1;
  // Both bytes are written for every accepted value, so a switch can't leave the other mode on: 2
  // gives byte 6 = 1 and byte 9 = 0, 1 gives the reverse, 0 clears both.
  g_ae.stage[6] = n == 2 ? 1 : 0;
  g_ae.stage[9] = n == 1 ? 1 : 0;
  g_ae.st.given |= B(8);
  return 0;
}
int SetAeBLCLevel_DOME(const char* v) { return dome_Code(&g_ae, B(9), 7, v, kBlcLevelCode, 5); }
int SetAeWDRLevel_DOME(const char* v) { return dome_Byte(&g_ae, B(10), 11, v, 255); }

// A complete write's combination: AE modes 1 and 2 run with day/night off,
// the others need it on; the BLC modes (codes 4, 5, 6) need BLC off.
bool ae_combination_ok(const uint8_t* s) {
  // Works on dome codes, not on key values. ae_mode=5 is code 4, so it needs a nonzero day/night
  // byte and byte 9 at 0. WDR in byte 6 is not tested, so it may accompany those modes.
  const uint8_t mode = s[0], dnn = s[8];
  if ((mode == 1 || mode == 2) && dnn != 0) return false;
  if (mode != 1 && mode != 2 && dnn == 0) return false;
  if (mode >= 4 && mode <= 6 && s[9] != 0) return false;
  return true;
}

// Undoes kAeModeCode; codes outside 4 to 6 are returned as they are.
int ae_mode_key(uint8_t c) { return c == 4 ? 5 : c == 5 ? 6 : c == 6 ? 4 : c; }
// A code outside 2 to 16 has no key, so it is shown as 6, the key of code 10.
int shutter_key(uint8_t c) { return c >= 2 && c <= 16 ? 16 - c : 6; }
int dnn_key(uint8_t c) { return c == 1 ? 2 : c == 2 ? 1 : c == 3 ? 3 : 0; }
// Code 2 and codes above 4 both end at key 2, the middle level.
int blc_level_key(uint8_t c) { return c == 0 ? 4 : c == 1 ? 3 : c == 3 ? 1 : c == 4 ? 0 : 2; }

}  // namespace

extern const CgiParamEntry g_aeDomeParams[11] = {
    {"ae_mode", SetAeMode_DOME, 0, 0},
    {"ae_dss_limit", SetAeDSSLimit_DOME, 0, 0},
    {"ae_iris_offset", SetAeIrisOffset_DOME, 0, 0},
    {"ae_iris_peak", SetAeIrisPeak_DOME, 0, 0},
    {"ae_gain", SetAeGain_DOME, 0, 0},
    {"ae_shutter_speed", SetAeShutterSpeed_DOME, 0, 0},
    {"ae_exposure", SetAeExposure_DOME, 0, 0},
    {"ae_dnn_mode", SetAeDayNightMode_DOME, 0, 0},
    {"ae_blc_mode", SetAeBLCnWDRMode_DOME, 0, 0},
    {"ae_blc_level", SetAeBLCLevel_DOME, 0, 0},
    {"ae_wdr_level", SetAeWDRLevel_DOME, 0, 0},
};

int SetCGIAe_DOME(char** params, int) {
  // The combination can be judged only after all keys are staged, and just a return of 2 is
  // checked. A refusal replaces that 2 with -1, wipes the answer block and leaves 400 for the GET.
  const int r = dome_Set(&g_ae, g_aeDomeParams, 11, 0x7ff, false, params);
  if (r == 2 && !ae_combination_ok(g_ae.stage)) {
    std::memset(g_ae.answer, 0, g_ae.size);
    g_ae.st.page.result = 400;
    return -1;
  }
  return r;
}

int SendCGIAe_DOME(int fd) {
  const uint8_t* a = g_ae.answer;
  // Flip belongs to the Camera_DOME block, not to this page's; it decides which shutter list is
  // offered below.
  const uint8_t flip = g_domeAnswer.camera_dome[5];  // the answer's second part
  CgiReply r;
  cgi_ReplyInit(&r, "AE_DOME");
  const int code = dome_Report(&g_ae, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "rhs");
  if (code == 200) {
    cgi_ReplyAdd(&r, "&ae_mode=%d", ae_mode_key(a[0]));
    // A copy, because one of the cases below has to alter the value shown without touching the
    // answer.
    int limit = a[1];
    // With this size and flip on, the list starts at value 1. A limit of 0 would match no entry,
    // so it is shown as 1.
    if (stream1_is(1280, 960) && flip) {
      static constexpr CamOption kList[] = {{"1/15", 1}, {"1/8", 2}, {"1/4", 3}};
      campage_AddList(&r, "ae_dss_limit", kList, 3);
      if (limit == 0) limit = 1;
    } else if (stream1_is(1280, 960)) {
      // The remaining three lists differ only in the label of value 0: 1/20 here, 1/30 at other
      // sizes without flip, 1/22.5 at other sizes with flip. Values 1 to 3 mean the same in all of
      // them.
      static constexpr CamOption kList[] = {{"1/20", 0}, {"1/15", 1}, {"1/8", 2}, {"1/4", 3}};
      campage_AddList(&r, "ae_dss_limit", kList, 4);
    } else if (!flip) {
      static constexpr CamOption kList[] = {{"1/30", 0}, {"1/15", 1}, {"1/8", 2}, {"1/4", 3}};
      campage_AddList(&r, "ae_dss_limit", kList, 4);
    } else {
      static constexpr CamOption kList[] = {{"1/22.5", 0}, {"1/15", 1}, {"1/8", 2}, {"1/4", 3}};
      campage_AddList(&r, "ae_dss_limit", kList, 4);
    }
    cgi_ReplyAdd(&r, "&ae_dss_limit=%d", limit);
    cgi_ReplyAdd(&r, "&ae_iris_offset=%d&ae_iris_peak=%d&ae_gain=%d", a[4], a[5], a[2]);
    cgi_ReplyAdd(&r, "&ae_shutter_speed=%d&ae_exposure=%d", shutter_key(a[3]), a[10]);
    // Taken from the camera's current settings rather than the dome's answer, yet printed only
    // with a successful one.
    cgi_ReplyAdd(&r, "&ae_event_out_day_night=%d", g_currset.daynight.forced_flag != 0 ? 1 : 0);
    // Folds the two on/off bytes back into one key. Should the dome report both as on, WDR wins.
    const int blc = a[6] != 0 ? 2 : a[9] != 0 ? 1 : 0;
    cgi_ReplyAdd(&r, "&ae_dnn_mode=%d&ae_blc_mode=%d", dnn_key(a[8]), blc);
    cgi_ReplyAdd(&r, "&ae_blc_level=%d&ae_wdr_level=%d", blc_level_key(a[7]), a[11]);
  }
  dome_Clear(&g_ae);
  return cgi_ReplySend(fd, &r);
}
