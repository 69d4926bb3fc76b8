// Time and LibLanguage pages: the platform's time record and the clock
// (no notice), and the language word of the pages (notice 536, group 97).
//
// The NTP client runs, and the 2-s wait after it passes, with the setting
// lock released (the page touches nothing of g_currset); the wait uses the
// platform's sleep.
#include <cstdio>
#include <cstring>

#include "camlog.h"
#include "kandor.h"
#include "kandor_admin.h"
#include "kandor_argv.h"
#include "pages/admin_util.h"
#include "pages/pages.h"
#include "web.h"

// __VA_OPT__ adds the comma only when arguments follow the format, so a call with a bare message
// still compiles.
#define TIME_ERR(fmt, ...) CAM_ERR("WEB", "webCGItime", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr const char* kLanguageFile = "/mnt/user/conf.d/language";
// Both the stored file and the request are compared with these words exactly, case included.
// Changing a spelling makes a file that holds the old word read as English.
constexpr const char* kLanguages[6] = {"English", "French", "German", "Spanish", "Russian", "Italien"};

// Working copy for one Time request. SetCGITime clears it and loads the stored record into work,
// and the setters then overwrite single fields. The dt and tm texts wait here until every key has
// been walked, because only the two together give the broken-down time in when.
struct TimePageState {
  TimeRecord work;
  struct tm when;
  char dt[16];
  char tm[16];
};
TimePageState g_time;
int g_timeResult = 200;

// Leaves 400 for the next SendCGITime to print and returns -1, so setters and SetCGITime can
// refuse in one statement.
int time_refuse() {
  g_timeResult = 400;
  return -1;
}
// The member pointer lets one range check serve all the 32-bit fields. The field is written only
// after the value passes.
int time_word(uint32_t TimeRecord::*field, const char* v, long lo, long hi) {
  long n;
  if (!admin::int_in(v, lo, hi, &n)) return time_refuse();
  g_time.work.*field = static_cast<uint32_t>(n);
  return 0;
}
// Callers pass upper bounds of 12 or less, so the narrowing to one byte loses nothing.
int time_byte(uint8_t TimeRecord::*field, const char* v, long lo, long hi) {
  long n;
  if (!admin::int_in(v, lo, hi, &n)) return time_refuse();
  g_time.work.*field = static_cast<uint8_t>(n);
  return 0;
}
// "H:M" with hour 0..23 and minute 0..59, both present.
int time_hm(uint8_t TimeRecord::*hour, uint8_t TimeRecord::*minute, const char* v) {
  if (!v) return time_refuse();
  const char* colon = std::strchr(v, ':');
  // Refuses a missing colon and an empty side: "730", ":30" and "7:" all fail here.
  if (!colon || colon == v || colon[1] == '\0') return time_refuse();
  char h_text[8] = {};
  // At most 7 characters fit before the colon, because the eighth byte must stay 0 to end the
  // copied text.
  if (static_cast<size_t>(colon - v) >= sizeof(h_text)) return time_refuse();
  std::memcpy(h_text, v, static_cast<size_t>(colon - v));
  long h, m;
  // Both parts are checked before either is stored, so "23:75" leaves the hour as it was too.
  if (!admin::int_in(h_text, 0, 23, &h) || !admin::int_in(colon + 1, 0, 59, &m)) return time_refuse();
  g_time.work.*hour = static_cast<uint8_t>(h);
  g_time.work.*minute = static_cast<uint8_t>(m);
  return 0;
}

int SetTimeTSync(const char* v) { return time_word(&TimeRecord::tsyncmode, v, 0, 2); }
int SetTimeTServer(const char* v) {
  if (!v || admin::has_control(v) || !admin::set_text(g_time.work.ntp_server, v)) return time_refuse();
  return 0;
}
int SetTimeNtpInterval(const char* v) {
  long n;
  if (!admin::parse_int(v, &n)) return time_refuse();
  // A fixed list and not a range: 120 passes while 90 is refused.
  for (long ok : {60L, 120L, 180L, 360L, 720L, 1440L})
    if (n == ok) {
      g_time.work.ntp_interval = static_cast<uint32_t>(n);
      return 0;
    }
  return time_refuse();
}
// Only the text is kept here. Whether it forms a date is decided in SetCGITime, once tm and
// tsyncmode are known as well.
int SetTimeDT(const char* v) { return admin::set_text(g_time.dt, v) ? 0 : time_refuse(); }
int SetTimeTM(const char* v) { return admin::set_text(g_time.tm, v) ? 0 : time_refuse(); }
int SetTimeTZone(const char* v) { return time_word(&TimeRecord::tzone, v, 0, 74); }
int SetTimeDst(const char* v) { return time_word(&TimeRecord::dst_enable, v, 0, 1); }
int SetTimeDstUser(const char* v) { return time_word(&TimeRecord::dst_user_enable, v, 0, 1); }
int SetTimeDstSmonth(const char* v) { return time_byte(&TimeRecord::dst_smonth, v, 1, 12); }
int SetTimeDstSweek(const char* v) { return time_byte(&TimeRecord::dst_sweek, v, 1, 5); }
int SetTimeDstSdayofweek(const char* v) { return time_byte(&TimeRecord::dst_sdayofweek, v, 0, 6); }
int SetTimeDstStm(const char* v) { return time_hm(&TimeRecord::dst_shour, &TimeRecord::dst_sminute, v); }
int SetTimeDstEmonth(const char* v) { return time_byte(&TimeRecord::dst_emonth, v, 1, 12); }
int SetTimeDstEweek(const char* v) { return time_byte(&TimeRecord::dst_eweek, v, 1, 5); }
int SetTimeDstEdayofweek(const char* v) { return time_byte(&TimeRecord::dst_edayofweek, v, 0, 6); }
int SetTimeDstEtm(const char* v) { return time_hm(&TimeRecord::dst_ehour, &TimeRecord::dst_eminute, v); }
int SetTimeDstTm(const char* v) { return time_word(&TimeRecord::dst_tm, v, 0, 999); }
int SetTimeDtFormat(const char* v) { return time_word(&TimeRecord::date_format, v, 1, 3); }
int SetTimeTmFormat(const char* v) { return time_word(&TimeRecord::time_format, v, 1, 2); }

// ---- LibLanguage ----
struct LanguagePageState {
  char word[32];
  uint32_t changed;
};
LanguagePageState g_lang;
int g_langResult = 200;

// Fills word with the stored language, or with "English" when the content equals none of the known
// words. Callers therefore get a word from kLanguages in every case.
void read_language(char (&word)[32]) {
  std::memset(word, 0, sizeof(word));
  if (ReadFile(word, kLanguageFile, sizeof(word)) < 0) TIME_ERR("Open fail %s\n", kLanguageFile);
  for (const char* w : kLanguages)
    if (std::strcmp(word, w) == 0) return;
  std::memset(word, 0, sizeof(word));
  std::strcpy(word, "English");
}

int SetLanguage(const char* v) {
  for (const char* w : kLanguages)
    if (v && std::strcmp(v, w) == 0) {
      // Compared before the overwrite below, against the word SetCGILibLanguage loaded from the
      // file. Sending the current language is accepted but leaves changed at 0.
      if (std::strcmp(g_lang.word, w) != 0) g_lang.changed |= 0x810000;
      std::memset(g_lang.word, 0, sizeof(g_lang.word));
      // Copies the table's word, whose longest entry has 7 characters, so it fits the 32-byte
      // field whatever the request's length.
      std::strcpy(g_lang.word, w);
      return 0;
    }
  g_langResult = 400;
  return -1;
}

}  // namespace

// Each row has its own low bit on top of the shared 0x1000000, so the OR of the masks tells which
// keys came: tsyncmode with ntp_interval gives 0x1000005. A new row needs an unused bit, and the
// count of 19 is repeated in SetCGITime.
extern const CgiParamEntry g_timeParams[19] = {
    {"tsyncmode", SetTimeTSync, 0x1000001, 0},
    {"ntp_server", SetTimeTServer, 0x1000002, 0},
    {"ntp_interval", SetTimeNtpInterval, 0x1000004, 0},
    {"dt", SetTimeDT, 0x1000008, 0},
    {"tm", SetTimeTM, 0x1000010, 0},
    {"tzone", SetTimeTZone, 0x1000020, 0},
    {"dst_enable", SetTimeDst, 0x1000040, 0},
    {"dst_user_enable", SetTimeDstUser, 0x1000080, 0},
    {"dst_smonth", SetTimeDstSmonth, 0x1000100, 0},
    {"dst_sweek", SetTimeDstSweek, 0x1000200, 0},
    {"dst_sdayofweek", SetTimeDstSdayofweek, 0x1000400, 0},
    {"dst_stm", SetTimeDstStm, 0x1000800, 0},
    {"dst_emonth", SetTimeDstEmonth, 0x1001000, 0},
    {"dst_eweek", SetTimeDstEweek, 0x1002000, 0},
    {"dst_edayofweek", SetTimeDstEdayofweek, 0x1004000, 0},
    {"dst_etm", SetTimeDstEtm, 0x1008000, 0},
    {"dst_tm", SetTimeDstTm, 0x1010000, 0},
    {"date_format", SetTimeDtFormat, 0x1020000, 0},
    {"time_format", SetTimeTmFormat, 0x1040000, 0},
};
extern const CgiParamEntry g_languageParams[1] = {{"language", SetLanguage, 0x810000, 0}};

int SetCGITime(char** params, int) {
  std::memset(&g_time, 0, sizeof(g_time));
  // Starting from the stored record keeps the current value of every key the request leaves out.
  // The dt and tm texts have no stored value and start empty.
  get_time_handler(&g_time.work);
  g_timeResult = 200;
  const int mask = cgi_WalkExact(CgiParamTable{"Time", g_timeParams, 19}, params);
  if (mask < 0) return -1;
  // Tested on the merged record after the walk, so the months may arrive in either order, and a
  // month the request omits takes part with its stored value.
  if (g_time.work.dst_smonth == g_time.work.dst_emonth) return time_refuse();
  // Outside mode 2 the date and time must convert before anything is stored, so a bad date leaves
  // the platform's record unchanged. Mode 2 skips this because the NTP client is run there and
  // when is not used.
  if (g_time.work.tsyncmode != 2 && GetTmToDateTimeStr(g_time.dt, g_time.tm, &g_time.when) < 0) return time_refuse();
  set_time_handler(g_time.work);
  TimeRecord stored;
  // Read back so that the branch follows the mode the platform now reports, not the one requested.
  get_time_handler(&stored);
  if (stored.tsyncmode == 0 || stored.tsyncmode == 1) {
    set_localtime(g_time.when);
  } else if (stored.tsyncmode == 2) {
    // The NTP client and the wait after it run without the setting lock.
    g_websetLock.unlock();
    const char* argv[] = {"/usr/bin/timeclient", nullptr};
    run_argv(argv, -1, 0);
    // The argument is in microseconds: 2000000 is the 2 s wait.
    host_sleep_us(2000000);
    g_websetLock.lock();
  } else {
    TIME_ERR("Invaild sync mode\n");
  }
  return mask;
}

int SendCGITime(int fd) {
  TimeRecord t;
  get_time_handler(&t);
  struct tm now {};
  // The clock is read afresh for each reply, so dt and tm show the current time and not the texts
  // last sent.
  get_localtime(&now, 1);
  CgiReply r;
  cgi_ReplyInit(&r, "Time");
  cgi_ReplyAdd(&r, "res=%d", g_timeResult);
  cgi_ReplyAdd(&r, "&tsyncmode=%d", static_cast<int>(t.tsyncmode));
  // ADMIN_TEXT supplies both the length and the text that "%.*s" takes.
  cgi_ReplyAdd(&r, "&ntp_server=%.*s", ADMIN_TEXT(t.ntp_server));
  cgi_ReplyAdd(&r, "&ntp_interval=%d", static_cast<int>(t.ntp_interval));
  // struct tm counts years from 1900 and months from 0, so 5 March 2024 arrives as 124, 2, 5 and
  // prints as 2024-03-05.
  cgi_ReplyAdd(&r, "&dt=%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  cgi_ReplyAdd(&r, "&tm=%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
  cgi_ReplyAdd(&r, "&tzone=%d", static_cast<int>(t.tzone));
  cgi_ReplyAdd(&r, "&dst_enable=%d", static_cast<int>(t.dst_enable));
  cgi_ReplyAdd(&r, "&dst_user_enable=%d", static_cast<int>(t.dst_user_enable));
  cgi_ReplyAdd(&r, "&dst_smonth=%d", t.dst_smonth);
  cgi_ReplyAdd(&r, "&dst_sweek=%d", t.dst_sweek);
  cgi_ReplyAdd(&r, "&dst_sdayofweek=%d", t.dst_sdayofweek);
  cgi_ReplyAdd(&r, "&dst_stm=%02d:%02d", t.dst_shour, t.dst_sminute);
  cgi_ReplyAdd(&r, "&dst_emonth=%d", t.dst_emonth);
  cgi_ReplyAdd(&r, "&dst_eweek=%d", t.dst_eweek);
  cgi_ReplyAdd(&r, "&dst_edayofweek=%d", t.dst_edayofweek);
  cgi_ReplyAdd(&r, "&dst_etm=%02d:%02d", t.dst_ehour, t.dst_eminute);
  cgi_ReplyAdd(&r, "&dst_tm=%d", static_cast<int>(t.dst_tm));
  cgi_ReplyAdd(&r, "&date_format=%d", static_cast<int>(t.date_format));
  cgi_ReplyAdd(&r, "&time_format=%d", static_cast<int>(t.time_format));
  // The result word is reported once: after a refusal the first GET prints 400 and the next prints
  // 200.
  g_timeResult = 200;
  return cgi_ReplySend(fd, &r);
}

int SetCGILibLanguage(char** params, int) {
  std::memset(&g_lang, 0, sizeof(g_lang));
  // Must come before the walk, since SetLanguage detects a change by comparing with this word.
  read_language(g_lang.word);
  g_langResult = 200;
  const int mask = cgi_WalkExact(CgiParamTable{"LibLanguage", g_languageParams, 1}, params);
  // An unchanged language also returns -1 and skips the file write, but the result word stays 200,
  // so the next GET doesn't show it as a refusal.
  if (mask < 0 || g_lang.changed == 0) return -1;
  if (!admin::write_camera_file(kLanguageFile, std::string(g_lang.word) + "\n"))
    TIME_ERR("can't open config file %s\n", kLanguageFile);
  return mask;
}

int SendCGILibLanguage(int fd) {
  char word[32];
  // Read from the file and not from g_lang, which may hold the word of a request that was never
  // written.
  read_language(word);
  CgiReply r;
  cgi_ReplyInit(&r, "LibLanguage");
  cgi_ReplyAdd(&r, "res=%d", g_langResult);
  cgi_ReplyAdd(&r, "&language=%s", word);
  g_langResult = 200;
  return cgi_ReplySend(fd, &r);
}
