// PTZ and RS485 (page id 73): the external PTZ device on the RS-485 line,
// the first 32 bytes of PtzSerialSetting. The two pages share one work copy
// and one result code, and a SET that changes nothing is refused silently.
#include <cstdio>

#include "camlog.h"
#include "pages/campage.h"
#include "pages/pages.h"

// Two pages edit one 32-byte part of the serial settings through a common SET routine, ptz_set,
// which loads the work copy, walks the page's table and writes back only if something changed.
// Setters therefore go through store(), which records differences, and refusals leave 400 in the
// shared result. The Send functions fetch that result through report(), which also resets it, so a
// code is delivered once.
#define B CAMPAGE_BIT
// fmt must be a string literal, since it is joined to the prefix and colour strings at compile
// time, and at least one argument has to follow it.
#define PTZ_REFUSED(fmt, ...) \
  std::fprintf(stderr, CAM_LOG_PREFIX CAM_ERR_ON fmt CAM_COLOR_OFF, "WEB", "webCGIptzRS485", __LINE__, __VA_ARGS__)

namespace {

constexpr size_t kPart = 32;  // the bytes the pages own
// Stops the build if the last field these pages use moves past the copied bytes, where a SET would
// no longer save it.
static_assert(offsetof(PtzSerialSetting, rs485_parity) < kPart);

PtzSerialSetting g_work;
bool g_changed = false;
int g_result = 200;
bool g_ptzSetRun = false, g_rsSetRun = false;

// Stores v into a field, marking a change when it differs.
template <class T>
void store(T* field, int32_t v) {
  // The comparison is made after the cast to the field's type. g_changed is only ever raised here,
  // so setting a value and then setting it back within one request still counts as a change.
  if (*field != static_cast<T>(v)) g_changed = true;
  *field = static_cast<T>(v);
}

int refuse() {
  g_result = 400;
  return -1;
}

// Ignores the text and fixes the count at 1. It does not go through store(), so a request with
// this key alone counts as no change and is not written back.
int SetPtzCount(const char*) {
  g_work.ptz_count = 1;
  return 0;
}
int SetPtzEnable(const char* v) {
  int32_t n;
  if (!campage_Number(v, &n)) return refuse();
  store(&g_work.ptz1_enable, n != 0 ? 1 : 0);
  return 0;
}
int SetPtzProtocol(const char* v) {
  static constexpr int32_t kProtocols[] = {1, 2, 7, 9, 11, 12, 13, 14};
  int32_t n;
  // Checked into a local first: writing straight into the field would skip store(), and the change
  // would go unnoticed.
  if (campage_OneOf(v, kProtocols, 8, &n, &g_result) != 0) return -1;
  store(&g_work.ptz1_protocol, n);
  return 0;
}
int SetPtzDeviceId(const char* v) {
  int32_t n;
  if (campage_Range(v, 0, 256, &n, &g_result) != 0) return -1;
  store(&g_work.ptz1_device, n);
  return 0;
}

int SetRS485Use(const char*) {
  std::memcpy(g_work.rs485_use, "ptz", 4);  // bytes 12-15; 16-23 keep theirs
  return 0;
}
int SetRS485Rate(const char* v) {
  static constexpr int32_t kRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
  int32_t n;
  campage_Number(v, &n);  // for the log line
  if (campage_OneOf(v, kRates, 7, &n, &g_result) != 0) {
    PTZ_REFUSED("invalid baudrate(%d) \n", n);
    return -1;
  }
  store(&g_work.rs485_rate, n);
  return 0;
}
int SetRS485Data(const char* v) {
  static constexpr int32_t kBits[] = {7, 8};
  int32_t n;
  // Parsed once ahead of the check so that the message can show the number that was refused; the
  // stop and parity setters do the same.
  campage_Number(v, &n);
  if (campage_OneOf(v, kBits, 2, &n, &g_result) != 0) {
    PTZ_REFUSED("invalid data bit(%d) \n", n);
    return -1;
  }
  store(&g_work.rs485_data, n);
  return 0;
}
int SetRS485Stop(const char* v) {
  static constexpr int32_t kBits[] = {1, 2};
  int32_t n;
  campage_Number(v, &n);
  if (campage_OneOf(v, kBits, 2, &n, &g_result) != 0) {
    PTZ_REFUSED("invalid stop bit(%d) \n", n);
    return -1;
  }
  store(&g_work.rs485_stop, n);
  return 0;
}
int SetRS485Parity(const char* v) {
  int32_t n;
  campage_Number(v, &n);
  if (campage_Range(v, 0, 2, &n, &g_result) != 0) {
    PTZ_REFUSED("invalid parity bit(%d) \n", n);
    return -1;
  }
  store(&g_work.rs485_parity, n);
  return 0;
}

}  // namespace

extern const CgiParamEntry g_ptzParams[4] = {
    {"ptz_count", SetPtzCount, B(16), 0},
    {"ptz1_enable", SetPtzEnable, B(16), 0},
    {"ptz1_protocol", SetPtzProtocol, B(16), 0},
    {"ptz1_device", SetPtzDeviceId, B(16), 0},
};
extern const CgiParamEntry g_rs485Params[5] = {
    {"rs485_use", SetRS485Use, B(16), 0},       {"rs485_rate", SetRS485Rate, B(16), 0},
    {"rs485_data", SetRS485Data, B(16), 0},     {"rs485_stop", SetRS485Stop, B(16), 0},
    {"rs485_parity", SetRS485Parity, B(16), 0},
};

namespace {

// The mark is set before anything can fail, so that a refused SET is still reported by its page.
int ptz_set(bool* mark, const CgiParamEntry* rows, int count, char** params) {
  *mark = true;
  std::memset(&g_work, 0, sizeof(g_work));
  g_changed = false;
  // Only the first 32 bytes are loaded; the rest of g_work stays zero and is never copied back, so
  // the remainder of the stored record is left alone.
  std::memcpy(&g_work, &g_currset.ptzserial, kPart);
  g_result = 200;
  const int r = campage_WalkExact(rows, count, params);
  // This exit comes before the write-back, so one refused key discards the whole request,
  // including keys already accepted.
  if (r == -1) return -1;
  if (!g_changed) return -1;  // nothing new: no write-back, no notice, code 200
  std::memset(&g_currset.ptzserial, 0, kPart);
  std::memcpy(&g_currset.ptzserial, &g_work, kPart);
  return r;
}

int report(bool mark) {
  const int code = mark ? g_result : 200;
  g_result = 200;
  return code;
}

}  // namespace

int SetCGIPtz(char** params, int) { return ptz_set(&g_ptzSetRun, g_ptzParams, 4, params); }
int SetCGIRS485(char** params, int) { return ptz_set(&g_rsSetRun, g_rs485Params, 5, params); }

int SendCGIPtz(int fd) {
  const PtzSerialSetting& p = g_currset.ptzserial;
  // Fetched before the count test, so the code is reset even when the page then gives no answer.
  const int code = report(g_ptzSetRun);
  if (p.ptz_count != 1) {
    CAM_ERR("WEB", "webCGIptzRS485", "only one PTZ device is supported (count %d): no answer\n", p.ptz_count);
    return 0;
  }
  CgiReply r;
  cgi_ReplyInit(&r, "PTZ");
  cgi_ReplyAdd(&r, "res=%d&ptz_count=1", code);
  cgi_ReplyAdd(&r, "&ptz1_enable=%u&ptz1_protocol=%d&ptz1_device=%u", p.ptz1_enable, p.ptz1_protocol, p.ptz1_device);
  return cgi_ReplySend(fd, &r);
}

int SendCGIRS485(int fd) {
  const PtzSerialSetting& p = g_currset.ptzserial;
  CgiReply r;
  cgi_ReplyInit(&r, "RS485");
  cgi_ReplyAdd(&r, "res=%d", report(g_rsSetRun));
  // The limit of 4 matches the bytes SetRS485Use writes: three letters and the terminator.
  campage_AddText(&r, "rs485_use", p.rs485_use, 4);
  cgi_ReplyAdd(&r, "&rs485_rate=%u&rs485_data=%d&rs485_stop=%d&rs485_parity=%d", p.rs485_rate, p.rs485_data,
               p.rs485_stop, p.rs485_parity);
  return cgi_ReplySend(fd, &r);
}
