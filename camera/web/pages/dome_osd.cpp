// OSD: the dome camera's on-screen display (display on, a six-character
// title, the focus/exposure display) through the PTZ thread; and LIVE_CTRL,
// the live view's smart-focus request to an FCB or ZKR block. Prefix key form.
#include "camlog.h"
#include "pages/dome_page.h"

#define B CAMPAGE_BIT

// ---- OSD: 8 bytes, failure byte 0 -----------------------------------------------------
// 0 display on, 1-6 title (padded with spaces in a write), 7 focus/exposure display.
namespace {

uint8_t g_osdStage[8];
DomePage g_osd = DOME_PAGE(g_osdStage, osd);

int OSDDisplay(const char* v) { return dome_Flag(&g_osd, B(0), 0, v); }
int OSDCameraTitle(const char* v) {
  const size_t n = std::strlen(v);
  if (n == 0 || n > 6) {
    std::fprintf(stderr, CAM_LOG_PREFIX CAM_ERR_ON "Invalid camera title [length[%d]:%s]\n" CAM_COLOR_OFF, "WEB",
                 "webCGIosd", __LINE__, static_cast<int>(n), campage_LogText(v));
    g_osd.st.page.result = 400;
    return -1;
  }
  if (ChkOSDString(v) <= 0) {
    g_osd.st.page.result = 400;
    return -1;
  }
  std::memset(g_osd.stage + 1, 0, 6);
  std::memcpy(g_osd.stage + 1, v, n);
  g_osd.st.given |= B(1);
  return 0;
}
int OSDFocusExposure(const char* v) { return dome_Flag(&g_osd, B(2), 7, v); }

}  // namespace

extern const CgiParamEntry g_osdParams[3] = {
    {"osd_display", OSDDisplay, 0, 0},
    {"osd_cam_title", OSDCameraTitle, 0, 0},
    {"osd_focus_exposure", OSDFocusExposure, 0, 0},
};

int SetCGIOSD(char** params, int) {
  const int r = dome_Set(&g_osd, g_osdParams, 3, 7, true, params);
  if (r == 2)
    for (int i = 6; i >= 1 && g_osd.answer[i] == 0; --i) g_osd.answer[i] = ' ';
  return r;
}

int SendCGIOSD(int fd) {
  const uint8_t* a = g_osd.answer;
  CgiReply r;
  cgi_ReplyInit(&r, "OSD");
  const int code = dome_Report(&g_osd, a[0]);
  cgi_ReplyAdd(&r, "res=%d", code);
  if (code == 200) {
    char title[7] = {};
    std::memcpy(title, a + 1, 6);
    for (int i = 5; i >= 0 && (title[i] == ' ' || title[i] == '\0'); --i) title[i] = '\0';
    cgi_ReplyAdd(&r, "&osd_display=%d", a[0] != 0 ? 1 : 0);
    campage_AddText(&r, "osd_cam_title", title, 6);
    cgi_ReplyAdd(&r, "&osd_focus_exposure=%d", a[7]);
  }
  dome_Clear(&g_osd);
  return cgi_ReplySend(fd, &r);
}

// ---- LIVE_CTRL ------------------------------------------------------------------------
namespace {

bool g_smartFocusGiven = false;
bool g_smartFocusAccepted = false;

int SetLiveCtrlSmartFocus(const char*) {
  g_smartFocusGiven = true;
  return 0;
}

}  // namespace

extern const CgiParamEntry g_liveCtrlParams[1] = {
    {"smart_focus", SetLiveCtrlSmartFocus, 0, 0},
};

// Smart focus runs on the FCB block of sub-model 4 in focus mode 3 and on
// the ZKR block in focus mode 1 (the focus-mode word of ImageSetting).
int SetCGILiveCtrl(char** params, int) {
  g_smartFocusGiven = false;
  g_smartFocusAccepted = false;
  const int type = campage_SensorType();
  const int sub_model = mdlComm_GetSensorModelNumber(&g_campageModel);
  campage_WalkPrefix(g_liveCtrlParams, 1, params);
  if (!g_smartFocusGiven) return -1;
  if (!(type == 5 || (type == 4 && sub_model == 4))) return -1;
  if (g_currset.image.af_mode != (type == 5 ? 1 : 3)) return -1;
  g_smartFocusAccepted = true;
  return 1;
}

int SendCGILiveCtrl(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "LIVE_CTRL");
  cgi_ReplyAdd(&r, "res=%d", g_smartFocusAccepted ? 200 : 400);
  g_smartFocusAccepted = false;
  return cgi_ReplySend(fd, &r);
}
