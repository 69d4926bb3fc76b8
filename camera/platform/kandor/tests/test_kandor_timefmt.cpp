// Time helpers on an injected clock and fixed time zones, midnight and month ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "kandor_files.h"
#include "kandor_host.h"
#include "kandor_timefmt.h"

namespace {

// The C library takes up a changed TZ only through tzset, so setting the variable alone could
// leave the old zone in force.
void use_tz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// Gives each test an empty directory as CAMERA_ROOT, so the time format file exists only if the
// test writes it. Clock override and time zone belong to the whole process and are reset after
// each test.
class KandorTime : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kandortimeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("CAMERA_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    host_clock_override(0);
    use_tz("UTC");
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // The directory starts empty, hence the parent directories. get_format_localtime looks its
  // settings up on each call, so a test can rewrite the file between two calls.
  void formats(int date_format, int time_format) {
    std::string path = host_path(KANDOR_TIMEFORMAT_FILE);
    host_make_parent_dirs(path);
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "date_format=%d\ntime_format=%d\n", date_format, time_format);
    std::fclose(f);
  }
  std::string root_;
};

// date reads as YYYYMMDD and time as HHMMSSmmm without leading zeros: 03:00 is 30000000 and
// midnight is 0.
struct Moment {
  const char* tz;
  int64_t second;
  int millis;
  uint32_t date;
  uint32_t time;
};

// Unix seconds and the local numbers they must give.
const Moment kMoments[] = {
    {"UTC", 1385855999, 999, 20131130, 235959999},         // last millisecond of November
    {"UTC", 1385856000, 0, 20131201, 0},                   // midnight, new month
    {"Asia/Seoul", 1385823599, 500, 20131130, 235959500},  // 14:59:59 UTC is 23:59:59 KST
    {"Asia/Seoul", 1385823600, 0, 20131201, 0},
    {"KST-9", 1388502000, 1, 20140101, 1},                    // POSIX zone string, new year
    {"UTC", 1330516800, 250, 20120229, 120000250},            // leap day
    {"America/New_York", 1362898800, 0, 20130310, 30000000},  // first hour of summer time: 03:00 EDT
};

TEST_F(KandorTime, RecordNumbersOfASecond) {
  for (const Moment& m : kMoments) {
    use_tz(m.tz);
    uint32_t date = 0, time = 0;
    ASSERT_EQ(get_rec_datetime(static_cast<time_t>(m.second), m.millis, &date, &time), 0) << m.tz;
    EXPECT_EQ(date, m.date) << m.tz << " " << m.second;
    EXPECT_EQ(time, m.time) << m.tz << " " << m.second;
  }
  // Milliseconds have three digits; 1000 would spill into the seconds, making 235959 read as
  // 235960. The range is checked before anything else.
  EXPECT_EQ(get_rec_datetime(0, 1000, nullptr, nullptr), -1);
  EXPECT_EQ(get_rec_datetime(0, -1, nullptr, nullptr), -1);
}

// Runs the same table backwards: 20131130 and 235959500 in Seoul give 1385823599 seconds and
// 500000 microseconds. The seconds count from 1970, whatever the function's name suggests.
TEST_F(KandorTime, NtpTimeIsUnixSecondsOfTheLocalCardTime) {
  for (const Moment& m : kMoments) {
    use_tz(m.tz);
    // us starts at 1 so that an expected 0 proves it was written.
    uint32_t sec = 0, us = 1;
    ASSERT_EQ(get_ntp_time(m.date, m.time, &sec, &us), 0) << m.tz;
    EXPECT_EQ(sec, static_cast<uint32_t>(m.second)) << m.tz << " " << m.date << " " << m.time;
    EXPECT_EQ(us, static_cast<uint32_t>(m.millis) * 1000u);
  }
  use_tz("UTC");
  uint32_t sec, us;
  // mktime would quietly turn November 31 into December 1, so impossible fields must be refused
  // before it runs. 20130229 passes the table of month lengths and fails on the leap year rule;
  // 236000000 is minute 60.
  for (auto bad : {std::pair<uint32_t, uint32_t>{20131301, 0},
                   {20131100, 0},
                   {20131131, 0},
                   {20130229, 0},
                   {20131130, 240000000},
                   {20131130, 236000000},
                   {19691231, 0},
                   {0, 0}}) {
    EXPECT_EQ(get_ntp_time(bad.first, bad.second, &sec, &us), -1) << bad.first << " " << bad.second;
  }
}

TEST_F(KandorTime, LocaltimeReadsTheInjectedClock) {
  use_tz("Asia/Seoul");
  // The clock counts microseconds. The extra 999999 must be dropped, since rounding would already
  // give December.
  host_clock_override(1385823599LL * 1000000 + 999999);
  struct tm tm {};
  ASSERT_EQ(get_localtime(&tm, 1), 0);
  EXPECT_EQ(tm.tm_year + 1900, 2013);
  EXPECT_EQ(tm.tm_mon + 1, 11);
  EXPECT_EQ(tm.tm_mday, 30);
  EXPECT_EQ(tm.tm_hour, 23);
  EXPECT_EQ(tm.tm_min, 59);
  EXPECT_EQ(tm.tm_sec, 59);
  ASSERT_EQ(get_localtime(&tm, 0), 0);  // UTC
  EXPECT_EQ(tm.tm_hour, 14);
  // mktime of the local time gives the clock's second back (what the recorder stores).
  ASSERT_EQ(get_localtime(&tm, 1), 0);
  EXPECT_EQ(mktime(&tm), 1385823599);
  // One microsecond after the first clock value, and the day, month and hour all turn over.
  host_clock_override(1385823600LL * 1000000);
  ASSERT_EQ(get_localtime(&tm, 1), 0);
  EXPECT_EQ(tm.tm_mon + 1, 12);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(get_localtime(nullptr, 1), -1);
}

// Mode 1 has a fixed layout, mode 2 follows both settings, and mode 3 is compact and ignores them.
// An unknown mode leaves the text empty.
TEST_F(KandorTime, FormattedLocalTime) {
  use_tz("Asia/Seoul");
  const time_t before_midnight = 1385823599;  // 2013-11-30 23:59:59 KST
  const time_t midnight = 1385823600;         // 2013-12-01 00:00:00 KST
  struct Case {
    int date_format, time_format, mode;
    time_t t;
    const char* text;
  };
  const Case cases[] = {
      {1, 1, 1, before_midnight, "2013-11-30 23:59:59"},
      {1, 1, 2, before_midnight, "2013-11-30 23:59:59"},
      {2, 1, 2, before_midnight, "11-30-2013 23:59:59"},
      {3, 1, 2, before_midnight, "30-11-2013 23:59:59"},
      {1, 2, 2, before_midnight, "2013-11-30 11:59:59 PM"},
      {3, 2, 2, midnight, "01-12-2013 12:00:00 AM"},
      {2, 2, 2, midnight + 12 * 3600, "12-01-2013 12:00:00 PM"},
      {1, 1, 3, midnight, "20131201_000000"},
      {2, 2, 3, before_midnight, "20131130_235959"},
      {1, 1, 9, midnight, ""},
  };
  for (const Case& c : cases) {
    formats(c.date_format, c.time_format);
    char text[32];
    // The result is the date format code, neither a length nor a status, so mode 9 returns it too.
    EXPECT_EQ(get_format_localtime(c.t, c.mode, text, sizeof text), c.date_format);
    EXPECT_STREQ(text, c.text) << c.date_format << "/" << c.time_format << " mode " << c.mode;
    EXPECT_LE(std::string(text).size(), 23u);
  }
  // The code alone; defaults without the file or with values out of range.
  formats(2, 2);
  // Without a buffer only the date format is read and returned.
  EXPECT_EQ(get_format_localtime(midnight, 2, nullptr, 0), 2);
  // Each setting falls back to 1 by itself when out of range: 7 is above 3 for the date, 9 above 2
  // for the clock.
  formats(7, 9);
  char text[32];
  EXPECT_EQ(get_format_localtime(before_midnight, 2, text, sizeof text), 1);
  EXPECT_STREQ(text, "2013-11-30 23:59:59");
  unlink(host_path(KANDOR_TIMEFORMAT_FILE).c_str());
  EXPECT_EQ(get_format_localtime(before_midnight, 2, text, sizeof text), 1);
  // "Now" comes from the injected clock; a short buffer is cut, never overrun.
  host_clock_override(static_cast<int64_t>(midnight) * 1000000);
  EXPECT_EQ(get_format_localtime(KANDOR_NOW, 3, text, sizeof text), 1);
  EXPECT_STREQ(text, "20131201_000000");
  char small[9];
  // Nine bytes hold eight characters and the terminator, so the text ends after "2013-12-".
  get_format_localtime(KANDOR_NOW, 1, small, sizeof small);
  EXPECT_STREQ(small, "2013-12-");
}

// Seoul is set to show that the zone has no effect: 23:59:59 there is written as 14:59:59Z.
TEST_F(KandorTime, DateTimeStringIsUtc) {
  use_tz("Asia/Seoul");
  char out[32];
  EXPECT_EQ(cmLib_DateTime2String(1385823599, out, sizeof out), 20);
  EXPECT_STREQ(out, "2013-11-30T14:59:59Z");
  host_clock_override(1385856000LL * 1000000 + 123);
  EXPECT_EQ(cmLib_DateTime2String(KANDOR_NOW, out, sizeof out), 20);
  EXPECT_STREQ(out, "2013-12-01T00:00:00Z");
  // The text has 20 characters and needs 21 bytes. Unlike get_format_localtime, this function
  // empties the buffer rather than leave a cut text.
  EXPECT_EQ(cmLib_DateTime2String(KANDOR_NOW, out, 20), -1);  // no room for the terminator
  EXPECT_STREQ(out, "");
}

// The last argument says whether the number carries milliseconds, and packing and splitting must
// agree on it: 00:00:01.001 packs to 1001 with them and to 1 without.
TEST_F(KandorTime, DateAndTimeNumbersPackAndSplit) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    uint32_t date, time_ms, time;
  };
  const Case cases[] = {
      {2013, 11, 5, 12, 34, 56, 789, 20131105, 123456789, 123456},
      {2013, 12, 31, 23, 59, 59, 999, 20131231, 235959999, 235959},
      {2014, 1, 1, 0, 0, 0, 0, 20140101, 0, 0},
      {2000, 2, 29, 0, 0, 1, 1, 20000229, 1001, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_date_num(c.y, c.mo, c.d), c.date);
    EXPECT_EQ(get_time_num(c.h, c.mi, c.s, c.ms, 1), c.time_ms);
    EXPECT_EQ(get_time_num(c.h, c.mi, c.s, c.ms, 0), c.time);
    int y, mo, d, h, mi, s, ms;
    EXPECT_EQ(get_rec_date(c.date, &y, &mo, &d), 0);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(mo, c.mo);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(get_rec_time(c.time_ms, &h, &mi, &s, &ms, 1), 0);
    EXPECT_EQ(h * 10000 + mi * 100 + s, c.h * 10000 + c.mi * 100 + c.s);
    EXPECT_EQ(ms, c.ms);
    EXPECT_EQ(get_rec_time(c.time, &h, &mi, &s, &ms, 0), 0);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(ms, 0);
  }
  // Fields too wide for their digits give 0, the same number as midnight. Month 100 would
  // otherwise carry into the year and read as 20140001.
  EXPECT_EQ(get_date_num(-1, 1, 1), 0u);
  EXPECT_EQ(get_date_num(2013, 100, 1), 0u);
  EXPECT_EQ(get_time_num(12, 0, 0, 1000, 1), 0u);
  EXPECT_EQ(get_time_num(12, 0, 0, 1000, 0), 120000u);  // milliseconds unused
  EXPECT_EQ(get_rec_date(20131105, nullptr, nullptr, nullptr), 0);
}

}  // namespace
