// MASKING_DOME_FCB: the twelve masks the dome controller keeps itself, on
// domes with the FCB block (camera-module type 4) or the ZKR block (type 5).
// Nothing is stored in the setting: a SET becomes one command word for the
// dome, which the frame sends as notice 560 (setting group 50) and whose
// answer, the dome's 36-byte masking state, the frame copies into this page's
// answer block:
//   bytes 0-11   enable of masks 1-12 (nonzero = on)
//   bytes 12-23  set state of masks 1-12 (2 = not set)
//   bytes 24-35  colour of masks 1-12 (255 in byte 24: the dome's answer is invalid)
// Command words: 1 read the state; number << 8 | 2 create, | 3 delete, | 5
// move; colour << 16 | enable << 24 | number << 8 | 4 modify.
// A refused request (unknown method, number outside 1..12 or missing, a
// modify without enable or colour, a colour outside 0..7 on the ZKR block)
// sends nothing and is answered 400 by the next GET.
#include <strings.h>

#include "camlog.h"
#include "pages/campage.h"
#include "pages/pages.h"

namespace {

constexpr int kMasks = 12;
constexpr int32_t kRead = 1, kCreate = 2, kDelete = 3, kModify = 4, kMove = 5;

struct DomeMaskingPage {
  int result = 200;
  int32_t method = kRead;
  int32_t number = -1, enable = -1, colour = -1;
};
DomeMaskingPage g_page;

uint8_t* answer() { return g_domeAnswer.masking_dome_fcb; }
bool zkr_module() { return campage_SensorType() == 5; }

int refuse() {
  g_page.result = 400;
  return -1;
}

int SetMaskingMethod_Dome_FCB(const char* v) {
  if (strncasecmp(v, "create", 6) == 0)
    g_page.method = kCreate;
  else if (strncasecmp(v, "delete", 6) == 0)
    g_page.method = kDelete;
  else if (strncasecmp(v, "modify", 6) == 0)
    g_page.method = kModify;
  else if (strncasecmp(v, "move", 4) == 0)
    g_page.method = kMove;
  else {
    CAM_ERR("WEB", "webCGImasking", "unknown Priavcy Masking action received. %s\n", campage_LogText(v));
    return refuse();
  }
  return 0;
}
int SetMaskingNumber_Dome_FCB(const char* v) {
  int32_t n;
  if (campage_Range(v, 1, kMasks, &n, &g_page.result) != 0) return -1;
  g_page.number = n;
  return 0;
}
int SetMaskingEnable_Dome_FCB(const char* v) { return campage_Flag(v, &g_page.enable, &g_page.result); }
int SetMaskingColor_Dome_FCB(const char* v) {
  if (zkr_module()) return campage_Range(v, 0, 7, &g_page.colour, &g_page.result);
  return campage_Flag(v, &g_page.colour, &g_page.result);
}

}  // namespace

extern const CgiParamEntry g_maskingDomeFcbParams[4] = {
    {"method", SetMaskingMethod_Dome_FCB, 0, 0},
    {"masking_number", SetMaskingNumber_Dome_FCB, 0, 0},
    {"masking_enable", SetMaskingEnable_Dome_FCB, 0, 0},
    {"masking_color", SetMaskingColor_Dome_FCB, 0, 0},
};

int SetCGIMasking_Dome_FCB(char** params, int) {
  g_page = DomeMaskingPage{};
  std::memset(answer(), 0, sizeof(g_domeAnswer.masking_dome_fcb));
  // Prefix match; every parameter is looked at and the setters' results ORed.
  int all = 0;
  for (int i = 0; params && params[i] && params[i][0]; ++i) {
    for (const CgiParamEntry& row : g_maskingDomeFcbParams) {
      const size_t n = std::strlen(row.key);
      if (std::strncmp(params[i], row.key, n) != 0) continue;
      all |= row.setter(std::strlen(params[i]) > n ? params[i] + n + 1 : "");
      break;
    }
  }
  if (all < 0) return refuse();
  switch (g_page.method) {
    case kRead: return 1;
    case kCreate:
    case kDelete:
    case kMove:
      if (g_page.number < 0) return refuse();
      return g_page.number << 8 | g_page.method;
    case kModify:
      if (g_page.number < 0 || g_page.enable < 0 || g_page.colour < 0) return refuse();
      return static_cast<int>(static_cast<uint32_t>(g_page.colour) << 16 | static_cast<uint32_t>(g_page.enable) << 24 |
                              static_cast<uint32_t>(g_page.number) << 8 | kModify);
    default: return refuse();
  }
}

int SendCGIMasking_Dome_FCB(int fd) {
  const uint8_t* a = answer();
  const int code = a[24] == 255 ? 500 : g_page.result;
  const bool zkr = zkr_module();
  CgiReply r;
  cgi_ReplyInit(&r, "MASKING_DOME_FCB");
  cgi_ReplyAdd(&r, "res=%d", code);
  campage_AddRtspPort(&r);
  campage_AddHttpPort(&r);
  campage_AddHttpsPort(&r);
  if (code == 200) {
    for (int n = 1; n <= kMasks; ++n) {
      cgi_ReplyAdd(&r, "&masking%d_set=%d", n, a[12 + n - 1] != 2 ? 1 : 0);
      cgi_ReplyAdd(&r, "&masking%d_enable=%d", n, a[n - 1] != 0 ? 1 : 0);
      cgi_ReplyAdd(&r, "&masking%d_color=%d", n, zkr ? a[24 + n - 1] : (a[24 + n - 1] != 0 ? 1 : 0));
    }
  }
  std::memset(answer(), 0, sizeof(g_domeAnswer.masking_dome_fcb));
  g_page = DomeMaskingPage{};
  return cgi_ReplySend(fd, &r);
}
