// PTZPreset and CVHTTPServer pages: the PTZ preset event action (on/off and
// the home preset) and the HTTP notification target, with a test
// notification through the platform's sendEventMsgToWebServer.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "camlog.h"
#include "kandor_notify.h"
#include "pages/events.h"
#include "pages/pages.h"
#include "web.h"

// Parses "key=value" strings for two settings pages into file-level working variables, checks
// them, copies them into g_currset and writes the replies. Each SET clears its working state, runs
// setters picked from a parameter table and commits only at the end, so a refused request leaves
// the stored settings unchanged. The matching SEND prints the stored settings with the result the
// SET left, then resets that result, so the SET has to run first. The HTTP page has a second path:
// method=test sends a notification and stores nothing.
#define HTTP_ERR(fmt, ...) CAM_ERR("WEB", "webCGIhttpserver", fmt __VA_OPT__(, ) __VA_ARGS__)
#define PRESET_ERR(fmt, ...) CAM_ERR("WEB", "webCGIptzpreset", fmt __VA_OPT__(, ) __VA_ARGS__)

// ---- PTZPreset --------------------------------------------------------------------------
namespace {

int g_presetResult = 0;
int g_presetEnable = -1, g_presetHome = -1;

int setPresetOutEnable(const char* v) {
  // Text without a leading number reads as 0. The value is always 0 or 1, which leaves -1 free to
  // mean "not sent".
  g_presetEnable = std::atoi(v) != 0 ? 1 : 0;
  return 0;
}
int setPresetOutHome(const char* v) {
  const long h = std::atol(v);
  // Out-of-range numbers become 256, so 300 and -5 both fail the later range check, and neither
  // can be mistaken for a preset.
  g_presetHome = h >= 0 && h <= 255 ? static_cast<int>(h) : 256;
  return 0;
}

}  // namespace

extern const CgiParamEntry g_ptzPresetParams[2] = {
    {"preset_out_enable", setPresetOutEnable, 0, 0},
    {"preset_out_home", setPresetOutHome, 0, 0},
};

int SetCGIPTZPreset(char** params, int) {
  g_presetEnable = g_presetHome = -1;
  g_presetResult = 0;
  // Keys match as prefixes and there is no break, but neither key is a prefix of the other, so a
  // parameter reaches at most one setter. A repeated key keeps its last value.
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_ptzPresetParams)
      if (std::strncmp(params[i], row.key, std::strlen(row.key)) == 0)
        row.setter(events_PrefixValue(params[i], row.key));
  // The home preset is required: -1 (not sent) fails here just like 256, so a request with only
  // preset_out_enable is refused.
  if (g_presetHome < 0 || g_presetHome > 255) {
    PRESET_ERR("Not support preset_out_home value[%d]\n", g_presetHome);
    g_presetResult = -1;
    return -1;
  }
  PtzSerialSetting& p = g_currset.ptzserial;
  p.preset_out_home = static_cast<uint8_t>(g_presetHome);
  if (g_presetEnable != -1) p.preset_out_enable = static_cast<uint32_t>(g_presetEnable);
  return 1;
}

int SendCGIPTZPreset(int fd) {
  const PtzSerialSetting& p = g_currset.ptzserial;
  CgiReply r;
  cgi_ReplyInit(&r, "PTZPreset");
  cgi_ReplyAdd(&r, "res=%d", g_presetResult < 0 ? 400 : 200);
  cgi_ReplyAdd(&r, "&preset_out_enable=%d", p.preset_out_enable != 0);
  cgi_ReplyAdd(&r, "&preset_out_home=%d", p.preset_out_home);
  g_presetResult = 0;
  g_presetEnable = g_presetHome = -1;
  return cgi_ReplySend(fd, &r);
}

// ---- CVHTTPServer --------------------------------------------------------------------------
namespace {

// Longest accepted lengths without the terminator; longer texts are refused, never cut.
constexpr size_t kNameMax = 189, kLoginMax = 93, kMsgMax = 121;

int g_httpResult = 0;
int g_httpTest = 0;
int g_httpStatus = 0;
char g_httpMsg[kMsgMax + 1];
HttpNotifySetting g_http;
// These tell a key that came with an empty value from one that did not come; the zeroed text looks
// the same in both cases.
bool g_gotServer = false, g_gotPage = false, g_gotMsg = false;

int refuse() {
  g_httpResult = -1;
  return -1;
}

int http_text(char* field, size_t size, size_t max, const char* v, const char* what) {
  const size_t n = std::strlen(v);
  if (n > max) {
    HTTP_ERR("%s String is too long[LEN:%d, %s:%s\n", std::strcmp(what, "User ID") == 0 ? "User ID" : "Server Name",
             static_cast<int>(n), what, v);
    return refuse();
  }
  // Clearing first matters when a key is repeated: "abcdef" followed by "xy" must leave "xy", not
  // "xycdef".
  std::memset(field, 0, size);
  std::memcpy(field, v, n);
  return 0;
}

int setHttpEnable(const char* v) {
  g_http.http_cv_enable = std::atoi(v) != 0 ? 1 : 0;
  return 0;
}
int setHttpServer(const char* v) {
  g_gotServer = true;
  return http_text(g_http.http_cv_server, sizeof(g_http.http_cv_server), kNameMax, v, "Server Name");
}
int setHttpDomain(const char* v) {
  return http_text(g_http.http_cv_domain, sizeof(g_http.http_cv_domain), kNameMax, v, "Domain Name");
}
int setHttpWebPage(const char* v) {
  g_gotPage = true;
  return http_text(g_http.http_cv_web_page, sizeof(g_http.http_cv_web_page), kNameMax, v, "Web Page");
}
int setHttpPort(const char* v) {
  const long p = std::atol(v);
  // The range is tested on the long, before narrowing. Text without a number reads as 0 and is
  // refused too.
  if (p < 1 || p > 65535) {
    HTTP_ERR("Http Server Port isn't available[PORT:%d]\n", static_cast<int>(p));
    return refuse();
  }
  g_http.http_cv_port = static_cast<uint32_t>(p);
  return 0;
}
int setHttpUser(const char* v) {
  return http_text(g_http.http_cv_user, sizeof(g_http.http_cv_user), kLoginMax, v, "User ID");
}
int setHttpPass(const char* v) {
  if (cgi_SecretKept(v)) {  // the mask keeps the stored password
    // Resolving the mask here, not at commit time, gives a test request the stored password as
    // well.
    std::memcpy(g_http.http_cv_pass, g_currset.httpnotify.http_cv_pass, sizeof(g_http.http_cv_pass));
    return 0;
  }
  const size_t n = std::strlen(v);
  if (n > kLoginMax) {
    HTTP_ERR("Password String is too long[LEN:%d]\n", static_cast<int>(n));
    return refuse();
  }
  std::memset(g_http.http_cv_pass, 0, sizeof(g_http.http_cv_pass));
  std::memcpy(g_http.http_cv_pass, v, n);
  return 0;
}
int setHttpMsg(const char* v) {
  const size_t n = std::strlen(v);
  if (n > kMsgMax) {
    HTTP_ERR("Message String is too long[LEN:%d, Message:%s\n", static_cast<int>(n), v);
    return refuse();
  }
  g_gotMsg = true;
  std::memset(g_httpMsg, 0, sizeof(g_httpMsg));
  std::memcpy(g_httpMsg, v, n);
  return 0;
}
int setHttpMethod(const char* v) {
  // Other method values are ignored, and the request is then stored as ordinary settings.
  if (strcasecmp(v, "test") == 0) g_httpTest = 1;
  return 0;
}

}  // namespace

extern const CgiParamEntry g_cvHttpServerParams[9] = {
    {"http_cv_enable", setHttpEnable, 0, 0}, {"http_cv_server", setHttpServer, 0, 0},
    {"http_cv_domain", setHttpDomain, 0, 0}, {"http_cv_web_page", setHttpWebPage, 0, 0},
    {"http_cv_port", setHttpPort, 0, 0},     {"http_cv_user", setHttpUser, 0, 0},
    {"http_cv_pass", setHttpPass, 0, 0},     {"http_cv_msg", setHttpMsg, 0, 0},
    {"method", setHttpMethod, 0, 0},
};

int SetCGICVHTTPServer(char** params, int) {
  g_httpResult = 0;
  g_httpTest = 0;
  g_httpStatus = 0;
  std::memset(g_httpMsg, 0, sizeof(g_httpMsg));
  g_http = HttpNotifySetting{};
  // Neither marker can come from a setter (enable gives 0 or 1, port 1 to 65535), so one that
  // survives the loop means the key was not sent.
  g_http.http_cv_enable = -1;
  g_http.http_cv_port = 0xFFFFFFFFu;
  g_gotServer = g_gotPage = g_gotMsg = false;
  // A parameter matches a row when its key before "=" is the row's key.
  for (int i = 0; params && params[i]; ++i) {
    const char* eq = std::strchr(params[i], '=');
    if (!eq) continue;
    for (const CgiParamEntry& row : g_cvHttpServerParams) {
      const size_t n = std::strlen(row.key);
      if (static_cast<size_t>(eq - params[i]) == n && std::strncmp(params[i], row.key, n) == 0) {
        row.setter(eq + 1);
        break;
      }
    }
  }
  // The loop ignores the setters' return values; a refusal by one of them shows up here, before
  // anything is stored or sent.
  if (g_httpResult < 0) return -1;
  HttpNotifySetting& stored = g_currset.httpnotify;
  if (!g_httpTest) {
    if (g_http.http_cv_enable == -1) g_http.http_cv_enable = stored.http_cv_enable;
    if (!g_gotServer && stored.http_cv_server[0]) {
      std::memcpy(g_http.http_cv_server, stored.http_cv_server, sizeof(g_http.http_cv_server));
      std::memcpy(g_http.http_cv_domain, stored.http_cv_domain, sizeof(g_http.http_cv_domain));
      std::memcpy(g_http.http_cv_web_page, stored.http_cv_web_page, sizeof(g_http.http_cv_web_page));
    }
    if (g_http.http_cv_port == 0xFFFFFFFFu) g_http.http_cv_port = stored.http_cv_port;
    // No parameter fills these bytes, and the whole-struct assignment below would otherwise zero
    // them in the stored settings.
    std::memcpy(g_http.unused_17492, stored.unused_17492, sizeof(g_http.unused_17492));
    stored = g_http;
    g_httpResult = 1;
    return 1;
  }
  // Test: this request's values only, followed by the text.
  static char record[sizeof(HttpNotifySetting) + 16 + sizeof(g_httpMsg)];
  // The buffer is static, so text from an earlier test has to be cleared.
  std::memset(record, 0, sizeof(record));
  std::memcpy(record, &g_http, sizeof(g_http));
  // The text sits right behind the settings. At its longest it takes 14 characters for
  // "test\r\nMessage=", 121 of message and a terminator, 136 bytes of the 138 left.
  char* text = record + sizeof(g_http);
  if (g_gotPage) {
    std::strcpy(text, "test");
    if (g_gotMsg) {
      std::strcat(text, "\r\nMessage=");
      std::strcat(text, g_httpMsg);
    }
  }
  // The caller must hold g_websetLock on entry, and holds it again on return. The send works from
  // record, so it does not read g_currset while the lock is open.
  g_websetLock.unlock();  // the network wait must not hold web main back
  const int status = sendEventMsgToWebServer(record, 1);
  g_websetLock.lock();
  g_httpStatus = status & 0xFFFF;
  g_httpResult = 0;
  return 0;
}

// Expands to two arguments, the length and pointer that "%.*s" takes, so a field filled to its
// last byte needs no terminator.
#define TEXT(field) static_cast<int>(gs_text_len(field)), field

int SendCGICVHTTPServer(int fd) {
  const HttpNotifySetting& s = g_currset.httpnotify;
  // After a test, the notification's status becomes the reply code: 404 is passed on as 404, and 0
  // is shown as 200.
  int res;
  if (!g_httpTest)
    res = g_httpResult < 0 ? 400 : 200;
  else if (g_httpResult < 0)
    res = 400;
  else
    res = g_httpStatus == 0 ? 200 : g_httpStatus;
  // One byte longer than the field and zeroed, so a password that fills the field still ends in a
  // zero.
  char pass[sizeof(s.http_cv_pass) + 1] = {};
  std::memcpy(pass, s.http_cv_pass, gs_text_len(s.http_cv_pass));
  CgiReply r;
  cgi_ReplyInit(&r, "CVHTTPServer");
  cgi_ReplyAdd(&r, "res=%d", res);
  cgi_ReplyAdd(&r, "&http_cv_enable=%d", s.http_cv_enable);
  cgi_ReplyAdd(&r, "&http_cv_server=%.*s", TEXT(s.http_cv_server));
  cgi_ReplyAdd(&r, "&http_cv_port=%d", static_cast<int>(s.http_cv_port));
  cgi_ReplyAdd(&r, "&http_cv_user=%.*s", TEXT(s.http_cv_user));
  cgi_ReplyAdd(&r, "&http_cv_pass=%s", cgi_SecretShown(pass));
  if (g_httpTest) {
    cgi_ReplyAdd(&r, "&http_cv_msg=%s", g_httpMsg);
    cgi_ReplyAdd(&r, "&method=%s", "test");
  }
  // Without this reset, a later plain GET would repeat the old result and the test fields.
  g_httpStatus = 0;
  g_httpResult = 0;
  g_httpTest = 0;
  return cgi_ReplySend(fd, &r);
}
