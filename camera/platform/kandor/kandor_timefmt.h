// Time helpers. The current time comes from host_now_us() (the injectable
// camera clock); local time is the process's time zone (TZ, re-read on every
// call so a changed TZ takes effect).
//
// Date and time numbers are decimal: date YYYYMMDD, time HHMMSSmmm (or HHMMSS
// where the "with milliseconds" flag is 0).
#pragma once
#include <cstdint>
#include <ctime>

// Pass as the time argument to mean "now".
constexpr time_t KANDOR_NOW = static_cast<time_t>(-1);

// The current time broken down: local time when local is non-zero, else UTC.
// 0, or -1 for a null pointer or a time that cannot be broken down.
int get_localtime(struct tm* tm, int local);

// mktime of the process's time zone, under the lock that every local
// break-down of this library takes (the zone is re-read first).
time_t local_mktime(struct tm* tm);

// The camera's display formats, read from the key=value file
// "/mnt/user/conf.d/timeformat" (keys "date_format" 1-3, "time_format" 1-2;
// 1 and 1 when the file or a key is missing or out of range):
//   date_format 1 YYYY-MM-DD, 2 MM-DD-YYYY, 3 DD-MM-YYYY
//   time_format 1 HH:MM:SS (24 hours), 2 HH:MM:SS AM/PM (12 hours)
constexpr const char* KANDOR_TIMEFORMAT_FILE = "/mnt/user/conf.d/timeformat";

// Formats the local time of t (KANDOR_NOW: now) into text (size bytes, always
// terminated when size > 0; may be null to ask for the code only):
//   mode 1  "YYYY-MM-DD HH:MM:SS" (19 characters)
//   mode 2  the camera's date and time formats, "<date> <time>" (at most 23)
//   mode 3  "YYYYMMDD_HHMMSS" (15; no blank or "/", fit for file names)
//   other modes leave the text empty.
// Returns the camera's date format code (1-3) whatever the mode.
int get_format_localtime(time_t t, int mode, char* text, int size);

// UTC time of t (KANDOR_NOW: now) as "YYYY-MM-DDTHH:MM:SSZ" (20 characters),
// the XML dateTime that ONVIF messages carry. Its length, or -1.
int cmLib_DateTime2String(time_t t, char* out, int size);

// Converts a local date (YYYYMMDD) and time (HHMMSSmmm) of the record card into
// seconds since 1970-01-01 00:00 UTC and a sub-second word in microseconds.
// 0, or -1 when a number is not a valid date or time.
int get_ntp_time(uint32_t date, uint32_t time, uint32_t* seconds, uint32_t* micros);

// Local date and time numbers of a second (seconds since 1970 UTC) and a
// millisecond 0-999. 0, or -1 on bad arguments.
int get_rec_datetime(time_t second, int millis, uint32_t* date, uint32_t* time);
// Splits YYYYMMDD; null outputs are skipped. 0.
int get_rec_date(uint32_t date, int* year, int* month, int* day);
// Splits HHMMSSmmm (with_ms non-zero) or HHMMSS; millis is 0 for the short
// form. Null outputs are skipped. 0.
int get_rec_time(uint32_t time, int* hour, int* minute, int* second, int* millis, int with_ms);
// Packs; 0 when a part is negative or wider than its digits (year 0-9999,
// month and day 0-99).
uint32_t get_date_num(int year, int month, int day);
// Packs HHMMSSmmm (with_ms non-zero) or HHMMSS; 0 when a part is negative or
// wider than its digits (hour, minute, second 0-99, millis 0-999).
uint32_t get_time_num(int hour, int minute, int second, int millis, int with_ms);
