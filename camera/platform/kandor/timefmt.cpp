// Time helpers over the host clock seam and the process time zone.
#include "kandor_timefmt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kandor_files.h"
#include "kandor_host.h"

namespace {

time_t now_seconds() {
  int64_t us = host_now_us();
  // Floor, so that times before 1970 (never on a camera) still break down sanely.
  return static_cast<time_t>(us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000));
}

// Local break-downs one at a time: tzset re-reads the zone and replaces the
// C library's zone names, which threads of one daemon would otherwise do
// side by side.
std::mutex g_zoneLock;

// The C library also sets its zone up on the first conversion of any kind
// (timegm too), in whichever thread comes first and outside that lock. Doing
// it here, while the library loads and before any thread runs, leaves every
// later change of the zone's strings to the calls under the lock.
struct ZoneAtLoad {
  ZoneAtLoad() { tzset(); }
} g_zoneAtLoad;

bool break_down(time_t t, bool local, struct tm* out) {
  if (local) {
    std::lock_guard<std::mutex> lock(g_zoneLock);
    tzset();
    return localtime_r(&t, out) != nullptr;
  }
  return gmtime_r(&t, out) != nullptr;
}

int read_format(const char* key, int lo, int hi) {
  char value[16];
  if (sys_parse(KANDOR_TIMEFORMAT_FILE, key, value, sizeof value) != 0) return lo;
  char* end = nullptr;
  long v = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || v < lo || v > hi) return lo;
  return static_cast<int>(v);
}

}  // namespace

time_t local_mktime(struct tm* tm) {
  std::lock_guard<std::mutex> lock(g_zoneLock);
  tzset();
  return mktime(tm);
}

int get_localtime(struct tm* tm, int local) {
  if (!tm) return -1;
  return break_down(now_seconds(), local != 0, tm) ? 0 : -1;
}

int get_format_localtime(time_t t, int mode, char* text, int size) {
  int date_format = read_format("date_format", 1, 3);
  if (!text || size <= 0) return date_format;
  text[0] = '\0';
  struct tm tm {};
  if (!break_down(t == KANDOR_NOW ? now_seconds() : t, true, &tm)) return date_format;
  int y = tm.tm_year + 1900, mo = tm.tm_mon + 1, d = tm.tm_mday;
  int h = tm.tm_hour, mi = tm.tm_min, s = tm.tm_sec;
  auto n = static_cast<size_t>(size);
  switch (mode) {
    case 1: std::snprintf(text, n, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s); break;
    case 2: {
      char date[40], clock[40];  // room for any int, so no cut is possible
      if (date_format == 2)
        std::snprintf(date, sizeof date, "%02d-%02d-%04d", mo, d, y);
      else if (date_format == 3)
        std::snprintf(date, sizeof date, "%02d-%02d-%04d", d, mo, y);
      else
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, mo, d);
      if (read_format("time_format", 1, 2) == 2) {
        int h12 = h % 12 == 0 ? 12 : h % 12;
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d %s", h12, mi, s, h < 12 ? "AM" : "PM");
      } else {
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", h, mi, s);
      }
      std::snprintf(text, n, "%s %s", date, clock);
      break;
    }
    case 3: std::snprintf(text, n, "%04d%02d%02d_%02d%02d%02d", y, mo, d, h, mi, s); break;
    default: break;
  }
  return date_format;
}

int cmLib_DateTime2String(time_t t, char* out, int size) {
  if (!out || size <= 0) return -1;
  out[0] = '\0';
  struct tm tm {};
  if (!break_down(t == KANDOR_NOW ? now_seconds() : t, false, &tm)) return -1;
  int n = std::snprintf(out, static_cast<size_t>(size), "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n < 0 || n >= size) {
    out[0] = '\0';
    return -1;
  }
  return n;
}

int get_ntp_time(uint32_t date, uint32_t time, uint32_t* seconds, uint32_t* micros) {
  int y, mo, d, h, mi, s, ms;
  get_rec_date(date, &y, &mo, &d);
  get_rec_time(time, &h, &mi, &s, &ms, 1);
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 60) return -1;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return -1;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  const time_t t = local_mktime(&tm);
  if (t == static_cast<time_t>(-1) || t < 0 || t > static_cast<time_t>(0xffffffffLL)) return -1;
  if (seconds) *seconds = static_cast<uint32_t>(t);
  if (micros) *micros = static_cast<uint32_t>(ms) * 1000u;
  return 0;
}

int get_rec_datetime(time_t second, int millis, uint32_t* date, uint32_t* time) {
  if (millis < 0 || millis > 999) return -1;
  struct tm tm {};
  if (!break_down(second, true, &tm)) return -1;
  uint32_t dn = get_date_num(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (dn == 0) return -1;
  if (date) *date = dn;
  if (time) *time = get_time_num(tm.tm_hour, tm.tm_min, tm.tm_sec, millis, 1);
  return 0;
}

int get_rec_date(uint32_t date, int* year, int* month, int* day) {
  if (year) *year = static_cast<int>(date / 10000);
  if (month) *month = static_cast<int>(date / 100 % 100);
  if (day) *day = static_cast<int>(date % 100);
  return 0;
}

int get_rec_time(uint32_t time, int* hour, int* minute, int* second, int* millis, int with_ms) {
  uint32_t ms = 0;
  if (with_ms) {
    ms = time % 1000;
    time /= 1000;
  }
  if (hour) *hour = static_cast<int>(time / 10000);
  if (minute) *minute = static_cast<int>(time / 100 % 100);
  if (second) *second = static_cast<int>(time % 100);
  if (millis) *millis = static_cast<int>(ms);
  return 0;
}

uint32_t get_date_num(int year, int month, int day) {
  if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99) return 0;
  return static_cast<uint32_t>(year) * 10000u + static_cast<uint32_t>(month) * 100u + static_cast<uint32_t>(day);
}

uint32_t get_time_num(int hour, int minute, int second, int millis, int with_ms) {
  if (hour < 0 || hour > 99 || minute < 0 || minute > 99 || second < 0 || second > 99) return 0;
  uint32_t t =
      static_cast<uint32_t>(hour) * 10000u + static_cast<uint32_t>(minute) * 100u + static_cast<uint32_t>(second);
  if (!with_ms) return t;
  if (millis < 0 || millis > 999) return 0;
  return t * 1000u + static_cast<uint32_t>(millis);
}
