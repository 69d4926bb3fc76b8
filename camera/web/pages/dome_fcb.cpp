// The FCB dome's camera block through the PTZ thread: Camera_DOME_FCB,
// Focus_DOME_FCB and AE_DOME_FCB (the white balance is AWB_DOME's). Exact key
// form; nothing kept in GlobalSetting. Values kept with an offset (gain
// limit + 4, slow AE response + 1, maximum bright + 1) are printed back
// without it, so a zero block prints -4, -1 and -1.
#include "pages/dome_page.h"

// ---- Camera_DOME_FCB: 12 bytes, failure byte 2 ------------------------------------------
// 0 sharpness, 1 digital zoom, 2 flip (bits 0-3) and preset freeze (bits
// 4-7), 3 brightness, 4 day/night threshold, 5 NR level, 6 moving NR level,
// 7 gain limit + 4, 8 custom gamma, 9 chroma.
namespace {

// The names repeat those of dome_camera.cpp, but the unnamed namespace keeps these separate
// objects, bound to the FCB block of the answer.
uint8_t g_cameraStage[12];
DomePage g_camera = DOME_PAGE(g_cameraStage, camera_dome_fcb);

// The bits follow neither the table order nor the byte order. What matters is that each of the
// eleven is used once, so that together they make 0x7ff.
int SetCameraBrightness_DOME_FCB(const char* v) { return dome_Byte(&g_camera, 0x10, 3, v, 14); }
int SetCameraSharpness_DOME_FCB(const char* v) { return dome_Byte(&g_camera, 0x1, 0, v, 15); }
// The last argument is the offset added on storing: 3 is kept as 7, and the GET prints 7 - 4 = 3.
// Both places have to use the same 4.
int SetCameraGainLimit_DOME_FCB(const char* v) { return dome_Byte(&g_camera, 0x100, 7, v, 11, 4); }
int SetCameraCustomGamma_DOME_FCB(const char* v) { return dome_Byte(&g_camera, 0x200, 8, v, 4); }
int SetCameraChroma_FCB(const char* v) { return dome_Byte(&g_camera, 0x400, 9, v, 3); }
// Flip and preset freeze share byte 2, so each setter passes a mask and a shift for its own half.
// With both on the byte is 0x11, and setting one must leave the other's bits alone.
int SetCameraFlip_DOME_FCB(const char* v) { return dome_FlagBits(&g_camera, 0x4, 2, v, 0x0F, 0); }
int SetCameraPresetFreese_DOME_FCB(const char* v) { return dome_FlagBits(&g_camera, 0x8, 2, v, 0xF0, 4); }
int SetCameraNRLevel_DOME_FCB(const char* v) { return dome_Byte(&g_camera, 0x40, 5, v, 5); }
int SetCameraMovingNRLevel_DOME_FCB(const char* v) { return dome_Byte(&g_camera, 0x80, 6, v, 5); }
int SetCameraDNNThreshold_DOME_FCB(const char* v) { return dome_Byte(&g_camera, 0x20, 4, v, 28); }
int SetCameraDZoom_DOME_FCB(const char* v) { return dome_Byte(&g_camera, 0x2, 1, v, 3); }

}  // namespace

extern const CgiParamEntry g_cameraDomeFcbParams[11] = {
    {"brightness", SetCameraBrightness_DOME_FCB, 0, 0},
    {"sharpness", SetCameraSharpness_DOME_FCB, 0, 0},
    {"gain_limit", SetCameraGainLimit_DOME_FCB, 0, 0},
    {"custom_gamma", SetCameraCustomGamma_DOME_FCB, 0, 0},
    {"chroma", SetCameraChroma_FCB, 0, 0},
    {"flip", SetCameraFlip_DOME_FCB, 0, 0},
    {"preset_freeze", SetCameraPresetFreese_DOME_FCB, 0, 0},
    {"nr_level", SetCameraNRLevel_DOME_FCB, 0, 0},
    {"moving_nr_level", SetCameraMovingNRLevel_DOME_FCB, 0, 0},
    {"dnn_threshold", SetCameraDNNThreshold_DOME_FCB, 0, 0},
    {"d_zoom", SetCameraDZoom_DOME_FCB, 0, 0},
};

// 11 is the table length and 0x7ff the union of the setters' bits; a new key changes both.
int SetCGICamera_DOME_FCB(char** params, int) {
  return dome_Set(&g_camera, g_cameraDomeFcbParams, 11, 0x7ff, false, params);
}

int SendCGICamera_DOME_FCB(int fd) {
  const uint8_t* a = g_camera.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "Camera_DOME_FCB");
  // Byte 2 is tested whole as the failure byte before its two halves are printed as flip and
  // preset freeze.
  const int code = dome_Report(&g_camera, a[2]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "hsr");
  if (code == 200) {
    cgi_ReplyAdd(&r, "&brightness=%d&sharpness=%d&gain_limit=%d", a[3], a[0], a[7] - 4);
    cgi_ReplyAdd(&r, "&custom_gamma=%d&chroma=%d&flip=%d&preset_freeze=%d", a[8], a[9], a[2] & 0x0F, a[2] >> 4);
    cgi_ReplyAdd(&r, "&nr_level=%d&moving_nr_level=%d&dnn_threshold=%d&d_zoom=%d", a[5], a[6], a[4], a[1]);
  }
  // Comes last because a still points at the answer while the fields above are being formatted.
  dome_Clear(&g_camera);
  return cgi_ReplySend(fd, &r);
}

// ---- Focus_DOME_FCB: 4 bytes, failure byte 0 --------------------------------------------
namespace {

uint8_t g_focusStage[4];
DomePage g_focus = DOME_PAGE(g_focusStage, focus_dome_fcb);

// Mode, sensitivity and limit use bits 0x1, 0x2 and 0x4 and bytes 0, 1 and 2, in step with one
// another and with the table.
int SetFocusMode_DOME_FCB(const char* v) { return dome_Byte(&g_focus, 0x1, 0, v, 3); }
int SetFocusSensitivity_DOME_FCB(const char* v) { return dome_Byte(&g_focus, 0x2, 1, v, 1); }
int SetFocusLimit_DOME_FCB(const char* v) { return dome_Byte(&g_focus, 0x4, 2, v, 13); }

}  // namespace

extern const CgiParamEntry g_focusDomeFcbParams[3] = {
    {"focus_mode", SetFocusMode_DOME_FCB, 0, 0},
    {"focus_sensitivity", SetFocusSensitivity_DOME_FCB, 0, 0},
    {"focus_limit", SetFocusLimit_DOME_FCB, 0, 0},
};

int SetCGIFocus_DOME_FCB(char** params, int) { return dome_Set(&g_focus, g_focusDomeFcbParams, 3, 7, false, params); }

int SendCGIFocus_DOME_FCB(int fd) {
  const uint8_t* a = g_focus.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "Focus_DOME_FCB");
  // The mode byte also carries the failure mark, so no field is printed unless the code is 200.
  const int code = dome_Report(&g_focus, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "rhs");
  if (code == 200) cgi_ReplyAdd(&r, "&focus_mode=%d&focus_sensitivity=%d&focus_limit=%d", a[0], a[1], a[2]);
  dome_Clear(&g_focus);
  return cgi_ReplySend(fd, &r);
}

// ---- AE_DOME_FCB: 12 bytes, failure byte 0 ----------------------------------------------
// 0 AE mode, 1 exposure, 2 gain, 3 shutter, 4 bright, 5 day/night code (bits
// 0-2), BLC/WDR (bits 3, 4, 7) and slow shutter (bit 6), 6 slow AE response
// + 1, 7 high sensitivity, 8 the dome's maximum bright + 1 (answer only).
namespace {

// Byte 5 of this stage is shared by three setters: slow shutter, day/night and BLC/WDR. Each must
// change its own bits and keep the rest, because the keys may arrive in any order.
uint8_t g_aeStage[12];
DomePage g_ae = DOME_PAGE(g_aeStage, ae_dome_fcb);

int SetAeMode_Dome_FCB(const char* v) { return dome_Byte(&g_ae, 0x1, 0, v, 4); }
// Stored one higher than given: 0 becomes 1 and 47 becomes 48. SendCGIAe_Dome_FCB subtracts the 1
// again.
int SetAeSlowAEResponse_Dome_FCB(const char* v) { return dome_Byte(&g_ae, 0x2, 6, v, 47, 1); }
int SetAeShutterSpeed_Dome_FCB(const char* v) { return dome_Byte(&g_ae, 0x4, 3, v, 21); }
int SetAeExposure_Dome_FCB(const char* v) { return dome_Byte(&g_ae, 0x8, 1, v, 13); }
int SetAeGain_Dome_FCB(const char* v) { return dome_Byte(&g_ae, 0x10, 2, v, 15); }
int SetAeBright_Dome_FCB(const char* v) { return dome_Byte(&g_ae, 0x20, 4, v, 27); }
// Mask 0x40 with shift 6 puts the flag in bit 6, clear of the masks 0x07 and 0x98 used by the
// other two setters of this byte.
int SetAeSlowShutter_Dome_FCB(const char* v) { return dome_FlagBits(&g_ae, 0x40, 5, v, 0x40, 6); }
int SetAeHighSensitivity_Dome_FCB(const char* v) { return dome_Flag(&g_ae, 0x80, 7, v); }
// Any key: 1, 2, 3 as dome codes 2, 1, 3, everything else 0.
int SetAeDayNightmode_Dome_FCB(const char* v) {
  int32_t n;
  // Text that is not a number is the one thing refused. A number such as 7 is accepted and stored
  // as code 0.
  if (!campage_Number(v, &n)) {
    g_ae.st.page.result = 400;
    return -1;
  }
  const uint8_t code = n == 1 ? 2 : n == 2 ? 1 : n == 3 ? 3 : 0;
  // Replaces the low three bits only: with slow shutter already on, 0x40 and key 1 give 0x42.
  g_ae.stage[5] = static_cast<uint8_t>((g_ae.stage[5] & ~0x07) | code);
  g_ae.st.given |= 0x200;
  return 0;
}
int SetAeBLCnWDRMode_Dome_DOME(const char* v) {
  int32_t n;
  // The limit 3 also keeps n within the four entries of kBits.
  if (campage_Upper(v, 3, &n, &g_ae.st.page.result) != 0) return -1;
  constexpr uint8_t kBits[] = {0x00, 0x80, 0x08, 0x10};
  // Clears bits 3, 4 and 7 before setting the new one, so at most one of the modes is on: going
  // from 1 to 2 turns 0x80 into 0x08 and leaves day/night and slow shutter alone.
  g_ae.stage[5] = static_cast<uint8_t>((g_ae.stage[5] & ~0x98) | kBits[n]);
  g_ae.st.given |= 0x400;
  return 0;
}

int dnn_key(uint8_t c) { return c == 1 ? 2 : c == 2 ? 1 : c == 3 ? 3 : 0; }
int blc_key(uint8_t b) {
  // Bit 6 is masked out so that slow shutter doesn't disturb the match: 0xC0 becomes 0x80 and
  // gives 1. Bit 5 stays in, so a byte that has it set matches nothing and gives 0, as does a mix
  // of mode bits.
  const uint8_t m = b & 0xb8;
  return m == 0x80 ? 1 : m == 0x08 ? 2 : m == 0x10 ? 3 : 0;
}

}  // namespace

extern const CgiParamEntry g_aeDomeFcbParams[10] = {
    {"ae_mode", SetAeMode_Dome_FCB, 0, 0},
    {"ae_slow_ae_response", SetAeSlowAEResponse_Dome_FCB, 0, 0},
    {"ae_shutter_speed", SetAeShutterSpeed_Dome_FCB, 0, 0},
    {"ae_exposure", SetAeExposure_Dome_FCB, 0, 0},
    {"ae_gain", SetAeGain_Dome_FCB, 0, 0},
    {"ae_bright", SetAeBright_Dome_FCB, 0, 0},
    {"ae_slow_shutter", SetAeSlowShutter_Dome_FCB, 0, 0},
    {"ae_high_sensitivity", SetAeHighSensitivity_Dome_FCB, 0, 0},
    {"ae_dnn_mode", SetAeDayNightmode_Dome_FCB, 0, 0},
    {"ae_blc_mode", SetAeBLCnWDRMode_Dome_DOME, 0, 0},
};

// The mask 0x6ff has no 0x100 because none of the ten setters uses that bit; day/night and BLC
// take 0x200 and 0x400.
int SetCGIAe_Dome_FCB(char** params, int) { return dome_Set(&g_ae, g_aeDomeFcbParams, 10, 0x6ff, false, params); }

int SendCGIAe_Dome_FCB(int fd) {
  const uint8_t* a = g_ae.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "AE_DOME_FCB");
  const int code = dome_Report(&g_ae, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  dome_AddPorts(&r, "rhs");
  // The TV mode and the day/night event flag come from the camera's settings, so they are printed
  // even when the dome's answer is a failure.
  cgi_ReplyAdd(&r, "&ae_tv_mode=%s", g_currset.liveview.tv_mode == 0 ? "ntsc" : "pal");
  cgi_ReplyAdd(&r, "&ae_event_out_day_night=%d", g_currset.daynight.forced_flag != 0 ? 1 : 0);
  if (code == 200) {
    // The dome reports its own maximum plus 1, and the brightness shown is capped by it: byte 8 =
    // 21 gives a maximum of 20, so a stored 25 is printed as 20. With byte 8 at 0 both values
    // print as -1.
    const int max_bright = a[8] - 1;
    const int bright = a[4] < max_bright ? a[4] : max_bright;
    cgi_ReplyAdd(&r, "&ae_mode=%d&ae_slow_ae_response=%d&ae_shutter_speed=%d", a[0], a[6] - 1, a[3]);
    cgi_ReplyAdd(&r, "&ae_exposure=%d&ae_gain=%d&ae_bright=%d&ae_max_bright=%d", a[1], a[2], bright, max_bright);
    // Bit 6 is picked out of the shared byte, and any nonzero high sensitivity byte is printed as
    // 1.
    cgi_ReplyAdd(&r, "&ae_slow_shutter=%d&ae_high_sensitivity=%d", (a[5] >> 6) & 1, a[7] != 0 ? 1 : 0);
    // dnn_key compares whole values, so the other bits must be masked off first; blc_key does its
    // own masking and gets the full byte.
    cgi_ReplyAdd(&r, "&ae_dnn_mode=%d&ae_blc_mode=%d", dnn_key(a[5] & 0x07), blc_key(a[5]));
  }
  dome_Clear(&g_ae);
  return cgi_ReplySend(fd, &r);
}
