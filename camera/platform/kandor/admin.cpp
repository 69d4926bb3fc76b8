// Administration stand-ins: DDNS record, web server record, network
// configuration, time record and clock, restart scripts, model table and the
// factory writers (see kandor_admin.h).
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kandor_admin.h"
#include "kandor_argv.h"
#include "kandor_host.h"
#include "kandor_timefmt.h"

namespace {

// A whole binary record of a camera file; false when missing or short.
bool read_record(const char* camera_path, void* out, size_t size) {
  // A single read must deliver exactly the requested size. A missing file, a read error (-1) and a
  // short file all give false, and a longer file passes with its first bytes. After a short read,
  // out already holds part of the data, so a caller that falls back to defaults has to overwrite
  // the whole record.
  const int fd = open(host_path(camera_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, out, size);
  close(fd);
  return n == static_cast<ssize_t>(size);
}

// Written to a temporary file and renamed, with the given mode.
int write_record(const char* camera_path, const void* data, size_t size, mode_t mode) {
  const std::string path = host_path(camera_path);
  host_make_parent_dirs(path);
  // The temporary file sits beside the target, so the rename stays on one filesystem and replaces
  // the target in one step: a reader opens either the old record or the new one.
  const std::string tmp = path + ".new";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // The mode given to open is reduced by the umask and ignored when a leftover ".new" file already
  // exists, so it is set again here before any data goes in.
  fchmod(fd, mode);
  const bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  // After a failed write or rename the temporary file is removed and the previous record stays in
  // place.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

// Appends the call name and at most 32 bytes of text as one line. The precision also bounds how
// far what is read, so a terminator is not needed within those 32 bytes, and null logs as empty
// text.
void log_factory_call(const char* name, const char* what) {
  const std::string path = host_path(KANDOR_FACTORY_LOG);
  host_make_parent_dirs(path);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s %.*s\n", name, 32, what ? what : "");
    std::fclose(f);
  }
}

// Longer text is cut to n - 1 characters, and the result is terminated.
void copy_field(char* dst, size_t n, const std::string& v) { std::snprintf(dst, n, "%s", v.c_str()); }

}  // namespace

// ---- DDNS ----------------------------------------------------------------------
int commLib_DDNSGetParam(DdnsRecord* r) {
  if (!r) return -1;
  if (read_record(KANDOR_DDNS_FILE, r, sizeof(*r))) return 0;
  // The failed read may have filled part of the record, so it is cleared before the defaults go
  // in. The caller gets 0 here too and cannot tell defaults from stored values.
  std::memset(r, 0, sizeof(*r));
  r->ddns_interval = 3600;
  return 0;
}

int commLib_DDNSSetParam(DdnsRecord record, NetworkSetting) {
  // Mode 0600 keeps this record readable by its owner alone, unlike the 0644 web server and time
  // records. The network argument is unused.
  return write_record(KANDOR_DDNS_FILE, &record, sizeof(record), 0600);
}

int commLib_DDNSExecute(uint32_t enable) {
  const std::string flag = std::to_string(enable);
  // flag owns the text that argv points to, so it has to outlive the run_argv call.
  const char* argv[] = {"/usr/bin/ddns-update", flag.c_str(), nullptr};
  return run_argv(argv, -1, 0) < 0 ? -1 : 0;
}

// ---- web server record --------------------------------------------------------------
int commLib_WebServerInfo(const char* path, int op, WebServerRecord* r) {
  if (!path || !r) return -1;
  // Operation 1 stores the record and any other value loads it. The path is a camera path: both
  // helpers add the root prefix themselves.
  if (op == 1) return write_record(path, r, sizeof(*r), 0644);
  if (read_record(path, r, sizeof(*r))) return 0;
  *r = WebServerRecord{0, 80, 443, 0};
  return 0;
}

int cmLib_LoadNetworkConfig(NetworkSetting* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof(*out));
  in_addr a{};
  // inet_aton stores the address in network byte order, as the mask below is. Text it cannot parse
  // leaves net_ip at 0, and the function still returns 0.
  if (inet_aton(host_my_ip().c_str(), &a)) out->net_ip = a.s_addr;
  inet_aton("255.255.255.0", &a);
  out->net_mask = a.s_addr;
  // Address and mask share one byte order, so the bitwise sum works without conversion: the mask's
  // last byte 0 inverts to 255, which fills the last byte, while the first three bytes stay those
  // of the address.
  out->net_broadcast = out->net_ip | ~out->net_mask;
  return 0;
}

// ---- time ---------------------------------------------------------------------------
int get_time_handler(TimeRecord* r) {
  if (!r) return -1;
  if (read_record(KANDOR_TIME_FILE, r, sizeof(*r))) return 0;
  // Clears whatever a short read left behind; fields not set below therefore default to 0.
  std::memset(r, 0, sizeof(*r));
  r->ntp_interval = 60;
  r->dst_smonth = 3;
  r->dst_emonth = 10;
  r->dst_sweek = r->dst_eweek = 5;
  r->date_format = 1;
  r->time_format = 1;
  return 0;
}

int set_time_handler(TimeRecord r) {
  // The binary record goes first, and the text file with the two format numbers is written only
  // once that has succeeded.
  if (write_record(KANDOR_TIME_FILE, &r, sizeof(r), 0644) != 0) return -1;
  char text[64];
  // Two unsigned numbers of up to 10 digits give at most 46 characters, so the text fits and n is
  // its true length, written without a terminator.
  const int n = std::snprintf(text, sizeof(text), "date_format=%u\ntime_format=%u\n", r.date_format, r.time_format);
  return write_record(KANDOR_TIMEFORMAT_FILE, text, static_cast<size_t>(n), 0644);
}

int GetTmToDateTimeStr(const char* date, const char* time, struct tm* tm) {
  if (!date || !time || !tm) return -1;
  int y, mo, d, h, mi, s;
  char end;
  // The trailing %c must find nothing: a fourth conversion means extra characters after the day,
  // so exactly 3 is required.
  if (std::strlen(date) != 10 || std::sscanf(date, "%4d-%2d-%2d%c", &y, &mo, &d, &end) != 3) return -1;
  if (std::strlen(time) != 8 || std::sscanf(time, "%2d:%2d:%2d%c", &h, &mi, &s, &end) != 3) return -1;
  // Length and sscanf alone would accept "2024-1- 15", which has 10 characters and yields three
  // numbers. Its eighth character is a space, so the fixed separator positions reject it.
  if (date[4] != '-' || date[7] != '-' || time[2] != ':' || time[5] != ':') return -1;
  // The month has to be in range before it indexes the day table below; the upper limit of the day
  // is checked there.
  if (y < 1970 || y > 2099 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return -1;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February gains a day in leap years: 2024-02-29 passes because 29 is not above 28 + 1, while
  // 2023-02-29 fails against 28.
  if (d > days[mo - 1] + (mo == 2 && leap ? 1 : 0)) return -1;
  std::memset(tm, 0, sizeof(*tm));
  tm->tm_year = y - 1900;
  tm->tm_mon = mo - 1;
  tm->tm_mday = d;
  tm->tm_hour = h;
  tm->tm_min = mi;
  tm->tm_sec = s;
  // A negative value tells mktime to work out daylight saving itself. Weekday and day of year stay
  // 0 from the memset.
  tm->tm_isdst = -1;
  return 0;
}

int set_localtime(struct tm tm) {
  char text[32];
  if (std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm) == 0) return -1;
  if (!host_path("").empty()) {  // a host: recorded, the machine's clock stays
    const char* argv[] = {"/bin/date", "-s", text, nullptr};
    const std::string log = host_command_log();
    host_make_parent_dirs(log);
    if (FILE* f = std::fopen(log.c_str(), "a")) {
      std::fprintf(f, "%s %s '%s'\n", argv[0], argv[1], argv[2]);
      std::fclose(f);
    }
    return 0;
  }
  tm.tm_isdst = -1;
  const time_t t = local_mktime(&tm);
  if (t == static_cast<time_t>(-1)) return -1;
  timespec ts{t, 0};
  // Setting the real-time clock needs privilege; without it the call fails and -1 is returned.
  return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : -1;
}

// ---- scripts -------------------------------------------------------------------------
int run_script(const char* name, const char* arg, int out_fd, int) {
  // A slash or the name ".." would lead out of /etc/init.d, so both are refused, as are null and
  // empty names.
  if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, "..") == 0) return -1;
  const std::string program = std::string("/etc/init.d/") + name;
  const char* argv[] = {program.c_str(), arg ? arg : "", nullptr};
  // Ending the vector after the program gives the script no argument at all, which differs from
  // passing it an empty one.
  if (!arg) argv[1] = nullptr;
  return run_argv(argv, out_fd, 0);
}

// ---- model table and factory ----------------------------------------------------------
namespace {
// Row count of the last completed table load, returned by GetModelNum. It is 0 before the first
// load, and a load refused for a null table or a bad max leaves it unchanged.
int g_model_rows = 0;
}

int LoadModelParamTable(ModelParam* table, int max) {
  if (!table || max <= 0) return 0;
  std::memset(table, 0, sizeof(ModelParam) * static_cast<size_t>(max));
  int n = 0;
  auto add = [&](const std::string fields[9]) {
    // Rows beyond max are dropped, so the stored count matches what the caller's table holds.
    if (n >= max) return;
    ModelParam& m = table[n++];
    copy_field(m.model_name, sizeof(m.model_name), fields[0]);
    copy_field(m.buyer_code, sizeof(m.buyer_code), fields[1]);
    copy_field(m.resolution, sizeof(m.resolution), fields[2]);
    copy_field(m.form_factor, sizeof(m.form_factor), fields[3]);
    copy_field(m.desc, sizeof(m.desc), fields[4]);
    copy_field(m.erp, sizeof(m.erp), fields[5]);
    copy_field(m.b_model, sizeof(m.b_model), fields[6]);
    // strtoul yields 0 for empty or non-numeric text, so a line without its last two fields loads
    // with tvmode and offered at 0.
    m.tvmode = static_cast<uint32_t>(std::strtoul(fields[7].c_str(), nullptr, 10));
    m.offered = static_cast<uint32_t>(std::strtoul(fields[8].c_str(), nullptr, 10));
    m.sensor_type = 1;
    m.model_type = 1;
    m.input_resol = 12;
  };
  if (FILE* f = std::fopen(host_path("/etc/model_table.conf").c_str(), "r")) {
    char line[1024];
    while (std::fgets(line, sizeof(line), f)) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      if (s.empty() || s[0] == '#') continue;
      std::string fields[9];
      size_t at = 0;
      for (int i = 0; i < 9; ++i) {
        // Splits at '|'. When no bar is left, at moves to the end of the line, where substr still
        // works and returns empty text: "A|B" gives "A", "B" and seven empty fields. Anything
        // after a ninth bar is ignored.
        const size_t bar = s.find('|', at);
        fields[i] = s.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        at = bar == std::string::npos ? s.size() : bar + 1;
      }
      add(fields);
    }
    std::fclose(f);
  } else {
    // Built-in rows apply when the file cannot be opened. A file that opens but holds no rows
    // gives an empty table instead.
    const std::string rows[][9] = {
        {"QDX-1080", "BYR00", "2", "BOX", "box camera, 1080p", "ERP-100", "QDX-1080", "0", "1"},
        {"QDX-1080P", "BYR00", "2", "BOX", "box camera, 1080p, PAL", "ERP-101", "QDX-1080", "1", "1"},
        {"QDX-720", "BYR00", "1", "BOX", "box camera, 720p", "ERP-102", "QDX-720", "0", "1"},
        {"QDX-1080V", "BYR01", "2", "VANDAL", "vandal dome, 1080p", "ERP-200", "QDX-1080V", "0", "1"},
        {"QDX-1080Z", "BYR00", "2", "ZOOM", "zoom camera", "ERP-300", "QDX-1080Z", "0", "1"},
        {"QDX-1080X", "BYR00", "2", "BOX", "withdrawn", "ERP-999", "QDX-1080", "0", "0"},
    };
    for (const auto& r : rows) add(r);
  }
  g_model_rows = n;
  return n;
}

int GetModelNum() { return g_model_rows; }

int SetProperty(int row, ModelParam* m) {
  // strnlen stops at 32 bytes in case the name has no terminator, and a null m gives an empty
  // name. Row 0 of the built-in table is logged as "0 QDX-1080"; the 32-byte cut in the log covers
  // number and name together.
  const std::string what =
      std::to_string(row) + " " + std::string(m ? m->model_name : "", m ? strnlen(m->model_name, 32) : 0);
  log_factory_call("SetProperty", what.c_str());
  return 0;
}
int commLib_MdlImport(ModelParam*, char* b_model) {
  log_factory_call("commLib_MdlImport", b_model);
  return 0;
}
int SetLogoImage(char* buyer, ModelParam*) {
  log_factory_call("SetLogoImage", buyer);
  return 0;
}
int SetActiveX(char* buyer) {
  log_factory_call("SetActiveX", buyer);
  return 0;
}
// The # operator turns the function name into the first word of the log line. Each generated
// function just logs the model name, empty for null, and returns 0.
#define FACTORY_WRITER(name)                         \
  int name(ModelParam* m) {                          \
    log_factory_call(#name, m ? m->model_name : ""); \
    return 0;                                        \
  }
FACTORY_WRITER(SetModelImagePHP)
FACTORY_WRITER(SetModelAEnAWBPHP)
FACTORY_WRITER(SetModelDayNightPHP)
FACTORY_WRITER(SetModelBLCnWDRPHP)
FACTORY_WRITER(SetModelSpecialPHP)
FACTORY_WRITER(SetModelPrivacyMaskPHP)
FACTORY_WRITER(SetModelDomeConfigPHP)
