// INFORMATION and BASIC pages: the camera's identity texts in OsdSetting and
// the front page's summary.
//
// Texts longer than their field are refused (result word 301), never cut.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camlog.h"
#include "kandor_web.h"
#include "pages/pages.h"
#include "web.h"

namespace {

// Checks and stores the camera's identity texts and OSD id and title, and prints them for two
// pages. A SET copies the stored OsdSetting into g_infoWork, lets the table's setters change that
// copy, and copies it back only when the walk succeeds, so a request applies as a whole or not at
// all. g_infoResult carries a refusal from the setters to the SEND, which resets it to 200.
int g_infoResult = 200;
OsdSetting g_infoWork;

constexpr size_t kTextMax = 63;   // device name and location lines
constexpr size_t kTitleMax = 20;  // OSD title

bool asserted(const char* value, const char* what) {
  if (value) return true;
  CAM_ERR("WEB", "webCGIinfo", "ASSERT in %s\n", what);
  return false;
}

// The array reference accepts only 64-byte fields, so sizeof is the full size and 63 characters
// still leave a terminating zero.
int set_text(char (&field)[64], const char* value, const char* what) {
  if (!asserted(value, what)) return -1;
  if (std::strlen(value) > kTextMax) {
    g_infoResult = 301;
    return -1;
  }
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, value, std::strlen(value));
  return 0;
}

int setDeviceName(const char* v) { return set_text(g_infoWork.device_name, v, "name"); }
int setLocation1(const char* v) { return set_text(g_infoWork.location[0], v, "location"); }
int setLocation2(const char* v) { return set_text(g_infoWork.location[1], v, "location"); }
int setLocation3(const char* v) { return set_text(g_infoWork.location[2], v, "location"); }
int setLocation4(const char* v) { return set_text(g_infoWork.location[3], v, "location"); }

int setSetupOSDId(const char* v) {
  if (!asserted(v, "osd_id")) return -1;
  // The unsigned cast lets one comparison catch both ends: "-1" becomes 4294967295 and is refused
  // like 256.
  const unsigned id = static_cast<unsigned>(std::atoi(v));
  if (id > 255) {
    g_infoResult = 301;
    return -1;
  }
  g_infoWork.osd_id = id;
  return 0;
}

int setSetupOSDTitle(const char* v) {
  if (!asserted(v, "osd_title")) return -1;
  const size_t n = std::strlen(v);
  // An empty title is refused, while device name and locations may be empty. ChkOSDString runs
  // only on texts of 1 to 20 characters.
  if (n == 0 || n > kTitleMax || ChkOSDString(v) <= 0) {
    g_infoResult = 301;
    return -1;
  }
  std::memset(g_infoWork.osd_title, 0, sizeof(g_infoWork.osd_title));
  std::memcpy(g_infoWork.osd_title, v, n);
  return 0;
}

#define TEXT(field) static_cast<int>(gs_text_len(field)), field

}  // namespace

extern const CgiParamEntry g_informationParams[7] = {
    {"device_name", setDeviceName, 0, 0},  {"location1", setLocation1, 0, 0}, {"location2", setLocation2, 0, 0},
    {"location3", setLocation3, 0, 0},     {"location4", setLocation4, 0, 0}, {"osd_id", setSetupOSDId, 0, 0},
    {"osd_title", setSetupOSDTitle, 0, 0},
};

int SetCGIInformation(char** params, int) {
  g_infoResult = 200;
  // Starting from the stored block keeps the fields the request does not name.
  std::memcpy(&g_infoWork, &g_currset.osd, sizeof(g_infoWork));
  const CgiParamTable table{"INFORMATION", g_informationParams, 7};
  if (cgi_WalkExact(table, params) < 0) return -1;
  std::memcpy(&g_currset.osd, &g_infoWork, sizeof(g_infoWork));
  return 1;
}

int SendCGIInformation(int fd) {
  const OsdSetting& c = g_currset.osd;
  // The SET writes only g_currset, so a new id or title appears in the reply once the shared image
  // has it.
  const OsdSetting& s = g_shmset->osd;  // kept up to date by other daemons too
  CgiReply r;
  cgi_ReplyInit(&r, "INFORMATION");
  cgi_ReplyAdd(&r, "res=%d", g_infoResult);
  cgi_ReplyAdd(&r, "&device_name=%.*s", TEXT(c.device_name));
  // Keys count from 1 and the array from 0: location[0] is printed as location1.
  for (int i = 0; i < 4; ++i) cgi_ReplyAdd(&r, "&location%d=%.*s", i + 1, TEXT(c.location[i]));
  cgi_ReplyAdd(&r, "&osd_id=%d", static_cast<int>(s.osd_id));
  cgi_ReplyAdd(&r, "&osd_title=%.*s", TEXT(s.osd_title));
  g_infoResult = 200;
  return cgi_ReplySend(fd, &r);
}

int SetCGIBasic(char**, int) {
  std::fprintf(stderr, "%s is not implemented yet\n", "SetCGIBasic");
  return 0;
}

int SendCGIBasic(int fd) {
  const GlobalSetting& g = g_currset;
  CgiReply r;
  cgi_ReplyInit(&r, "BASIC");
  cgi_ReplyAdd(&r, "&device_name=%.*s", TEXT(g.osd.device_name));
  // The address is that of eth0, whatever interface name the network settings hold.
  cgi_ReplyAdd(&r, "&net_ip=%s", get_my_ip("eth0"));
  cgi_ReplyAdd(&r, "&zeroconf_ip=%u.%u.%u.%u", g.zeroconf.zeroconf_ip[0], g.zeroconf.zeroconf_ip[1],
               g.zeroconf.zeroconf_ip[2], g.zeroconf.zeroconf_ip[3]);
  cgi_ReplyAdd(&r, "&video_mode=%s", g.liveview.tv_mode != 0 ? "PAL" : "NTSC");
  return cgi_ReplySend(fd, &r);
}
