// The ZKR dome's camera block through the PTZ thread: Camera_DOME_ZKR,
// AE_DOME_ZKR and AWB_DOME_ZKR (the focus is Focus_DOME's). Exact key form;
// nothing kept in GlobalSetting. The dome's day/night and BLC codes swap 1
// and 2 against the keys, both ways.
#include "pages/dome_page.h"

// ---- Camera_DOME_ZKR: 12 bytes, failure byte 2 -----------------------------------------
// 0 sharpness, 1 digital zoom, 2 flip (bits 0-3) and preset freeze (bits
// 4-7), 3 day-to-night level, 4 night-to-day level, 5 day/night dwell + 1,
// 6 chroma, 7 custom gamma, 8 NR level, 9 moving NR level.
namespace {

// Serves three dome pages built alike: camera, exposure and white balance. Small setters put
// checked values into a page's stage buffer and mark one bit per key, a table ties the keys to the
// setters, and the Set function passes page, table and full bit mask to dome_Set. The matching
// Send function gets its result code from dome_Report, unpacks the answer bytes into keys and
// clears the page. Several bytes hold more than one field and some values are stored changed, so a
// setter and its Send function have to be altered together.
uint8_t g_cameraStage[12];
DomePage g_camera = DOME_PAGE(g_cameraStage, camera_dome_zkr);

// The arguments after the page are the key's own bit, its byte in the block, the text and the
// limit. Bits and bytes are numbered independently.
int SetCameraSharpness_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x1, 0, v, 10); }
int SetCameraChroma_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x2, 6, v, 20); }
int SetCameraCustomGamma_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x4, 7, v, 4); }
// Flip and preset freeze share byte 2, each under its own mask. A byte of 0x11 reads back as 1 for
// both.
int SetCameraFlip_DOME_ZKR(const char* v) { return dome_FlagBits(&g_camera, 0x8, 2, v, 0x0F, 0); }
int SetCameraPresetFreese_DOME_ZKR(const char* v) { return dome_FlagBits(&g_camera, 0x10, 2, v, 0xF0, 4); }
int SetCameraD2NLevel_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x20, 3, v, 255); }
int SetCameraN2DLevel_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x40, 4, v, 255); }
// The dwell is held one higher than the key, so 0 to 59 becomes 1 to 60, and the Send function
// takes the 1 off again.
int SetDayNightDelayTime_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x80, 5, v, 59, 1); }
int SetCameraNRLevel_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x100, 8, v, 3); }
int SetCameraMovingNRLevel_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x200, 9, v, 3); }
int SetCameraDZoom_DOME_ZKR(const char* v) { return dome_Byte(&g_camera, 0x400, 1, v, 4); }

}  // namespace

extern const CgiParamEntry g_cameraDomeZkrParams[11] = {
    {"sharpness", SetCameraSharpness_DOME_ZKR, 0, 0},
    {"chroma", SetCameraChroma_DOME_ZKR, 0, 0},
    {"custom_gamma", SetCameraCustomGamma_DOME_ZKR, 0, 0},
    {"flip", SetCameraFlip_DOME_ZKR, 0, 0},
    {"preset_freeze", SetCameraPresetFreese_DOME_ZKR, 0, 0},
    {"d2n_level", SetCameraD2NLevel_DOME_ZKR, 0, 0},
    {"n2d_level", SetCameraN2DLevel_DOME_ZKR, 0, 0},
    {"dnn_dwell", SetDayNightDelayTime_DOME_ZKR, 0, 0},
    {"nr_level", SetCameraNRLevel_DOME_ZKR, 0, 0},
    {"moving_nr_level", SetCameraMovingNRLevel_DOME_ZKR, 0, 0},
    {"d_zoom", SetCameraDZoom_DOME_ZKR, 0, 0},
};

int SetCGICamera_DOME_ZKR(char** params, int) {
  // 0x7ff is the eleven key bits together. A further key needs a table row, a new bit, and a
  // larger count and mask.
  return dome_Set(&g_camera, g_cameraDomeZkrParams, 11, 0x7ff, false, params);
}

int SendCGICamera_DOME_ZKR(int fd) {
  const uint8_t* a = g_camera.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "Camera_DOME_ZKR");
  // Byte 2 is the failure byte as well as the flip and freeze byte, so its fields mean something
  // only when the code is 200.
  const int code = dome_Report(&g_camera, a[2]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "hsr");
  if (code == 200) {
    cgi_ReplyAdd(&r, "&sharpness=%d&chroma=%d&custom_gamma=%d", a[0], a[6], a[7]);
    cgi_ReplyAdd(&r, "&flip=%d&preset_freeze=%d&d2n_level=%d&n2d_level=%d", a[2] & 0x0F, a[2] >> 4, a[3], a[4]);
    cgi_ReplyAdd(&r, "&dnn_dwell=%d&nr_level=%d&moving_nr_level=%d&d_zoom=%d", a[5] - 1, a[8], a[9], a[1]);
  }
  // The page is cleared after the last use of a, which points at its answer.
  dome_Clear(&g_camera);
  return cgi_ReplySend(fd, &r);
}

// ---- AE_DOME_ZKR: 12 bytes, failure byte 0 ----------------------------------------------
// 0 AE mode, 1 slow shutter, 2 exposure, 3 shutter, 4 gain, 5 bright, 6
// day/night code, 7 BLC code (bits 0-1) and DWDR (bit 2), 8 WDR level (bits
// 0-3) and WDR gain (bits 4-7), 9 highlight mask level (bits 0-4) and on (bit
// 5), 10 defog.
namespace {

uint8_t g_aeStage[12];
DomePage g_ae = DOME_PAGE(g_aeStage, ae_dome_zkr);

// Indexed by the key's value: 1 gives code 2 and 2 gives code 1, while 0 and 3 stay as they are.
constexpr uint8_t kSwap12[] = {0, 2, 1, 3};

int SetAeMode_Dome_ZKR(const char* v) { return dome_Byte(&g_ae, 0x1, 0, v, 4); }
int SetAeShutterSpeed_Dome_ZKR(const char* v) { return dome_Byte(&g_ae, 0x2, 3, v, 11); }
int SetAeExposure_Dome_ZKR(const char* v) { return dome_Byte(&g_ae, 0x4, 2, v, 8); }
int SetAeGain_Dome_ZKR(const char* v) { return dome_Byte(&g_ae, 0x8, 4, v, 7); }
int SetAeBright_Dome_ZKR(const char* v) { return dome_Byte(&g_ae, 0x10, 5, v, 20); }
int SetAeSlowShutter_Dome_ZKR(const char* v) { return dome_Byte(&g_ae, 0x20, 1, v, 7); }
int SetAeDefog_Dome_ZKR(const char* v) { return dome_Flag(&g_ae, 0x100, 10, v); }
// The on bit lies just above the five level bits: on with level 20 is 0x20 | 0x14 = 0x34, which
// the Send function splits back into 1 and 20.
int SetAeHlmask_Dome_ZKR(const char* v) { return dome_FlagBits(&g_ae, 0x40, 9, v, 0x20, 5); }
int SetAeHlmasklevel_Dome_ZKR(const char* v) { return dome_Bits(&g_ae, 0x80, 9, v, 20, 0x1F, 0); }
int SetAeDayNightmode_Dome_ZKR(const char* v) { return dome_Code(&g_ae, 0x200, 6, v, kSwap12, 4); }
int SetAeBLCnWDRMode_Dome_ZKR(const char* v) {
  int32_t n;
  // A refused value returns before the stage and the given bits are touched.
  if (campage_Upper(v, 2, &n, &g_ae.st.page.result) != 0) return -1;
  // Only bits 0 and 1 are replaced, so the DWDR bit survives whichever key comes first. With DWDR
  // on, key value 1 makes the byte 0x06.
  g_ae.stage[7] = static_cast<uint8_t>((g_ae.stage[7] & ~0x03) | kSwap12[n]);
  // This setter writes the stage itself, so it must also mark its own bit.
  g_ae.st.given |= 0x400;
  return 0;
}
// Gain fills the upper half of byte 8 and level the lower: gain 10 with level 4 is 0xA4.
int SetAeWdrGain_Dome_ZKR(const char* v) { return dome_Bits(&g_ae, 0x800, 8, v, 10, 0xF0, 4); }
int SetAeWdrLevel_Dome_ZKR(const char* v) { return dome_Bits(&g_ae, 0x1000, 8, v, 4, 0x0F, 0); }
int SetAeDwdr_Dome_ZKR(const char* v) { return dome_FlagBits(&g_ae, 0x2000, 7, v, 0x04, 2); }

// Undoes kSwap12, since swapping twice gives the first value back; other codes pass through.
int swap12(uint8_t c) { return c == 1 ? 2 : c == 2 ? 1 : c; }

}  // namespace

extern const CgiParamEntry g_aeDomeZkrParams[14] = {
    {"ae_mode", SetAeMode_Dome_ZKR, 0, 0},
    {"ae_shutter_speed", SetAeShutterSpeed_Dome_ZKR, 0, 0},
    {"ae_exposure", SetAeExposure_Dome_ZKR, 0, 0},
    {"ae_gain", SetAeGain_Dome_ZKR, 0, 0},
    {"ae_bright", SetAeBright_Dome_ZKR, 0, 0},
    {"ae_slow_shutter", SetAeSlowShutter_Dome_ZKR, 0, 0},
    {"ae_defog", SetAeDefog_Dome_ZKR, 0, 0},
    {"ae_hlmask", SetAeHlmask_Dome_ZKR, 0, 0},
    {"ae_hlmask_level", SetAeHlmasklevel_Dome_ZKR, 0, 0},
    {"ae_dnn_mode", SetAeDayNightmode_Dome_ZKR, 0, 0},
    {"ae_blc_mode", SetAeBLCnWDRMode_Dome_ZKR, 0, 0},
    {"ae_wdr_gain", SetAeWdrGain_Dome_ZKR, 0, 0},
    {"ae_wdr_level", SetAeWdrLevel_Dome_ZKR, 0, 0},
    {"ae_dwdr", SetAeDwdr_Dome_ZKR, 0, 0},
};

// 0x3fff is the fourteen key bits together.
int SetCGIAe_Dome_ZKR(char** params, int) { return dome_Set(&g_ae, g_aeDomeZkrParams, 14, 0x3fff, false, params); }

int SendCGIAe_Dome_ZKR(int fd) {
  const uint8_t* a = g_ae.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "AE_DOME_ZKR");
  const int code = dome_Report(&g_ae, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "rhs");
  // These two values come from the camera's own settings, not from the dome, so they are sent even
  // when the code is not 200.
  cgi_ReplyAdd(&r, "&ae_tv_mode=%s", g_currset.liveview.tv_mode == 0 ? "ntsc" : "pal");
  cgi_ReplyAdd(&r, "&ae_event_out_day_night=%d", g_currset.daynight.forced_flag != 0 ? 1 : 0);
  if (code == 200) {
    cgi_ReplyAdd(&r, "&ae_mode=%d&ae_shutter_speed=%d&ae_exposure=%d", a[0], a[3], a[2]);
    cgi_ReplyAdd(&r, "&ae_gain=%d&ae_bright=%d&ae_slow_shutter=%d", a[4], a[5], a[1]);
    cgi_ReplyAdd(&r, "&ae_defog=%d&ae_hlmask=%d&ae_hlmask_level=%d", a[10] != 0 ? 1 : 0, a[9] >> 5, a[9] & 0x1F);
    const uint8_t blc = a[7] & 0x03;
    // A BLC code of 3 is shown as 0, whereas swap12 would let a day/night code of 3 through.
    cgi_ReplyAdd(&r, "&ae_dnn_mode=%d&ae_blc_mode=%d", swap12(a[6]), blc == 1 ? 2 : blc == 2 ? 1 : 0);
    cgi_ReplyAdd(&r, "&ae_wdr_gain=%d&ae_wdr_level=%d&ae_dwdr=%d", a[8] >> 4, a[8] & 0x0F, (a[7] >> 2) & 1);
  }
  dome_Clear(&g_ae);
  return cgi_ReplySend(fd, &r);
}

// ---- AWB_DOME_ZKR: 4 bytes, failure byte 0 ----------------------------------------------
// 0 mode (on or off), 1 red gain, 2 blue gain, 3 colour temperature.
namespace {

uint8_t g_awbStage[4];
DomePage g_awb = DOME_PAGE(g_awbStage, awb_dome_zkr);

int SetAwbMode_ZKR(const char* v) { return dome_Flag(&g_awb, 0x1, 0, v); }
// These setters name both ends of the range: 0 to 2 for the colour temperature and 0 to 20 for the
// gains.
int SetAwbColorTemp_ZKR(const char* v) { return dome_Range(&g_awb, 0x2, 3, v, 0, 2); }
int SetAwbRGain_ZKR(const char* v) { return dome_Range(&g_awb, 0x4, 1, v, 0, 20); }
int SetAwbBGain_ZKR(const char* v) { return dome_Range(&g_awb, 0x8, 2, v, 0, 20); }

}  // namespace

extern const CgiParamEntry g_awbDomeZkrParams[4] = {
    {"wb_mode", SetAwbMode_ZKR, 0, 0},
    {"wb_color_temp", SetAwbColorTemp_ZKR, 0, 0},
    {"wb_rgain", SetAwbRGain_ZKR, 0, 0},
    {"wb_bgain", SetAwbBGain_ZKR, 0, 0},
};

// 0xf is the four key bits together.
int SetCGIAwb_DOME_ZKR(char** params, int) { return dome_Set(&g_awb, g_awbDomeZkrParams, 4, 0xf, false, params); }

int SendCGIAwb_DOME_ZKR(int fd) {
  const uint8_t* a = g_awb.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "AWB_DOME_ZKR");
  // The mode byte doubles as the failure byte, so the values are listed only with code 200.
  const int code = dome_Report(&g_awb, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "rhs");
  if (code == 200) cgi_ReplyAdd(&r, "&wb_mode=%d&wb_rgain=%d&wb_bgain=%d&wb_color_temp=%d", a[0], a[1], a[2], a[3]);
  dome_Clear(&g_awb);
  return cgi_ReplySend(fd, &r);
}
