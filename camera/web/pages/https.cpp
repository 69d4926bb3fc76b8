// Https and Filter pages: the HTTPS mode, installing or removing the server
// certificate with the restart of the front end and the TLS tunnel; and the
// IP filter file of five address-range rules (notice 537, group 98).
//
// Every certificate file operation is a rename, copy or delete made here;
// the checker and the restart scripts run from argument vectors (no shell)
// with the setting lock released. Filter addresses must be dotted IPv4 (an
// empty one is "0.0.0.0"): the program that applies the filter parses the
// file, and a ";" or a line end in an address would add rules.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor.h"
#include "kandor_admin.h"
#include "kandor_argv.h"
#include "kandor_web.h"
#include "pages/admin_util.h"
#include "pages/pages.h"
#include "web.h"

// Changes the HTTPS mode, replaces the server certificate and edits five address-filter rules,
// with separate state and result codes for the two pages. A certificate change takes two steps:
// method replaces the file, then crtres updates the certificate details in g_currset and restarts
// the servers. Mode and method are only noted by their setters and carried out by SetCGIHttps
// after the walk, while crtres acts during the walk and so belongs in a later request. The filter
// file is the stored state: a SET loads, edits and rewrites it, and a GET reads it again.
#define HTTPS_LOG(fmt, ...) CAM_LOG("WEB", "webCGIhttps", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HTTPS_ERR(fmt, ...) CAM_ERR("WEB", "webCGIhttps", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr const char* kConfDir = "/mnt/user/conf.d/";
constexpr const char* kServerPem = "/mnt/user/conf.d/server.pem";
// Holds the previous certificate while install_update tries the new one.
constexpr const char* kTmpServerPem = "/mnt/user/conf.d/tmp_server.pem";
constexpr const char* kFactoryPem = "/etc/conf.d.def/server.pem";
constexpr const char* kSslReview = "/usr/bin/ssl-review";
constexpr const char* kFilterFile = "/mnt/user/conf.d/ipfilter";

struct HttpsPageState {
  WebServerRecord record;
  // Collects the masks of the accepted changes; SetCGIHttps reads it after the walk to choose what
  // to carry out.
  uint32_t changed;
  // The checker's status from install_update, or 0 after a removal. It is reported by GETs until
  // the next SET clears it.
  int32_t crtres;
  char method[16];
};
HttpsPageState g_https;
int g_httpsResult = 200;
char g_crtFileName[32];  // kept across requests

// Runs fn with the setting lock released (outside programs may take long).
template <typename Fn>
int unlocked(Fn fn) {
  // The caller must hold g_websetLock. Other requests can change g_currset and the page state
  // while fn runs, so values read before the call may be out of date afterwards.
  g_websetLock.unlock();
  const int r = fn();
  g_websetLock.lock();
  return r;
}

void reset_crt_info() {
  NetworkSetting& n = g_currset.network;
  admin::set_text(n.crtuploadfile, "No installed certificate");
  admin::set_text(n.crtuploadtm, "No loading time");
  n.crtuser_en = 0;
}

// Copies a camera file to another, owner-only; false on any failure.
bool copy_file(const char* from, const char* to) {
  const int in = open(host_path(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const std::string dst = host_path(to);
  // The copy is written beside the target and renamed over it, so a failed or short write leaves
  // the old target untouched. Staying in the same directory keeps the rename within one file
  // system.
  const std::string tmp = dst + ".copy";
  const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buf[8192];
  ssize_t n;
  while (ok && (n = read(in, buf, sizeof(buf))) > 0) ok = write(out, buf, static_cast<size_t>(n)) == n;
  close(in);
  if (out >= 0) {
    // The mode given to open applies only to a file it creates; a leftover ".copy" would keep its
    // old mode without this call.
    fchmod(out, 0600);
    close(out);
  }
  if (ok) ok = rename(tmp.c_str(), dst.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool rename_camera(const char* from, const char* to) {
  return rename(host_path(from).c_str(), host_path(to).c_str()) == 0;
}

int open_log(const char* camera_path) {
  const std::string p = host_path(camera_path);
  // O_CREAT makes the file but not its directories, so these must exist first.
  host_make_parent_dirs(p);
  return open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Must be called with the setting lock held, because unlocked releases it around each script. If
// the tunnel does not restart, the factory certificate is put back and the tunnel is tried once
// more; only a second failure sets 501. Both tries write through the same descriptor, so the
// second adds to the log of the first.
void restart_web_servers() {
  const int lighttpd_log = open_log("/var/log/lighttpd.html.log");
  const int stunnel_log = open_log("/var/log/stunnel.html.log");
  unlocked([&] { return run_script("lighttpd.sh", "restart", lighttpd_log, 0); });
  if (unlocked([&] { return run_script("stunnel.sh", "restart", stunnel_log, 0); }) != 0) {
    reset_crt_info();
    copy_file(kFactoryPem, kServerPem);
    if (unlocked([&] { return run_script("stunnel.sh", "restart", stunnel_log, 0); }) != 0) g_httpsResult = 501;
  }
  if (lighttpd_log >= 0) close(lighttpd_log);
  if (stunnel_log >= 0) close(stunnel_log);
}

int SetHttpsMode(const char* v) {
  long n;
  if (!admin::int_in(v, 0, 2, &n)) {
    g_httpsResult = 400;
    return -1;
  }
  // The change bit is set only for a different mode, so resending the current mode alongside a
  // method is not refused.
  if (g_https.record.https_mode != static_cast<uint32_t>(n)) g_https.changed |= 0x2000004;
  g_https.record.https_mode = static_cast<uint32_t>(n);
  return 0;
}

// Runs during the parameter walk, so for "update" a crtuploadfile in the same request counts only
// if it comes earlier. Name and time are recorded before the restart, which lets the fallback in
// restart_web_servers replace them when the tunnel does not start.
int SetHttpsCrtRes(const char* v) {
  if (v && std::strcmp(v, "remove") == 0) {
    HTTPS_LOG("remove\n");
    reset_crt_info();
    restart_web_servers();
  } else if (v && std::strcmp(v, "update") == 0) {
    NetworkSetting& n = g_currset.network;
    n.crtuser_en = 1;
    std::memset(n.crtuploadfile, 0, sizeof(n.crtuploadfile));
    std::memcpy(n.crtuploadfile, g_crtFileName, strnlen(g_crtFileName, sizeof(g_crtFileName) - 1));
    char when[32] = "";
    get_format_localtime(KANDOR_NOW, 1, when, sizeof(when));
    admin::set_text(n.crtuploadtm, when);
    restart_web_servers();
  } else {
    HTTPS_ERR("Invalid method\n");
  }
  g_https.changed |= 0x2000040;
  return 0;
}

// Only stores the word. The work waits until the walk is over, so crtuploadfile may come before or
// after method in the request.
int SetHttpsMethod(const char* v) {
  if (!v || (std::strcmp(v, "remove") != 0 && std::strcmp(v, "update") != 0)) {
    g_httpsResult = 400;
    return -1;
  }
  admin::set_text(g_https.method, v);
  g_https.changed |= 0x2000008;
  return 0;
}

// The name becomes part of a path in install_update, so separators, "." and ".." are refused. The
// limit of 31 characters leaves room for the terminator in g_crtFileName.
int SetHttpsCrtFile(const char* v) {
  if (!v || !*v || std::strchr(v, '/') || std::strcmp(v, ".") == 0 || std::strcmp(v, "..") == 0 ||
      admin::has_control(v) || std::strlen(v) > 31) {
    g_httpsResult = 400;
    return -1;
  }
  admin::set_text(g_crtFileName, v);
  return 0;
}

// Moves the current certificate aside, puts the upload in its place and runs the checker on it
// there. The upload is looked for under the stored name plus "_tmp": cam.pem gives
// /mnt/user/conf.d/cam.pem_tmp. With an empty name or a missing upload the old file is moved back
// and the result is 400.
void install_update() {
  HTTPS_LOG("update\n");
  if (!rename_camera(kServerPem, kTmpServerPem)) {
    g_httpsResult = 400;
    return;
  }
  const std::string upload = std::string(kConfDir) + g_crtFileName + "_tmp";
  if (g_crtFileName[0] == '\0' || !rename_camera(upload.c_str(), kServerPem)) {
    HTTPS_ERR("cannot install %s\n", upload.c_str());
    rename_camera(kTmpServerPem, kServerPem);
    g_httpsResult = 400;
    return;
  }
  chmod(host_path(kServerPem).c_str(), 0600);
  char target[32];
  std::snprintf(target, sizeof(target), "%s:%d", "127.7.7.7", static_cast<int>(g_currset.network.https_port));
  const char* argv[] = {kSslReview, target, kServerPem, nullptr};
  const int status = unlocked([&] { return run_argv(argv, -1, 0); });
  if (status < 0) HTTPS_ERR("fork fail..\n");
  HTTPS_LOG("ssl review value = %d\n", status);
  g_https.crtres = status;
  // These three statuses keep the new certificate and delete the backup. Other values, including a
  // negative one when the checker could not be started, lead to the restore below.
  if (status == 0 || status == 9 || status == 18) {
    unlink(host_path(kTmpServerPem).c_str());
    return;
  }
  reset_crt_info();
  if (!rename_camera(kTmpServerPem, kServerPem)) HTTPS_ERR("system command failed\n");
  g_httpsResult = 400;
}

// ---- Filter ----
struct FilterRecord {
  uint32_t enable;
  // Index i belongs to rule i + 1 in all four arrays. The 16 bytes of an address hold the longest
  // dotted IPv4 text, 15 characters, and its terminator.
  uint8_t on[5];
  uint8_t policy[5];
  char start[5][16];
  char end[5][16];
};
FilterRecord g_filterSet, g_filterGet;
int g_filterResult = 200;

constexpr const char* kFilterHeader = "# \n# IP filtering configuration file \n# \n\n";

std::string filter_text(const FilterRecord& f) {
  std::string s = kFilterHeader;
  char line[128];
  std::snprintf(line, sizeof(line), "enable=%d\n", f.enable != 0 ? 1 : 0);
  s += line;
  for (int i = 0; i < 5; ++i) {
    std::snprintf(line, sizeof(line), "rule%d;on=%d;policy=%d;start=%.15s;end=%.15s\n", i + 1, f.on[i], f.policy[i],
                  f.start[i], f.end[i]);
    s += line;
  }
  return s;
}

// A missing file is first created with the filter off and then read like any other. If that fails
// too, the record stays all zero with empty addresses.
void load_filter(FilterRecord* f) {
  std::memset(f, 0, sizeof(*f));
  const std::string path = host_path(kFilterFile);
  FILE* in = std::fopen(path.c_str(), "r");
  if (!in) {
    HTTPS_ERR("ipfilter conf file open fail. and make default file\n");
    FilterRecord d{};
    for (int i = 0; i < 5; ++i) {
      d.policy[i] = 1;
      std::strcpy(d.start[i], "0.0.0.0");
      std::strcpy(d.end[i], "0.0.0.0");
    }
    if (admin::write_camera_file(kFilterFile, filter_text(d))) in = std::fopen(path.c_str(), "r");
    if (!in) {
      HTTPS_ERR("cannot create ipfilter conf file\n");
      return;
    }
  }
  char line[512];
  while (std::fgets(line, sizeof(line), in)) {
    const size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
    char* fields[5] = {};
    int count = 0;
    char* save = nullptr;
    for (char* t = strtok_r(line, ";", &save); t && count < 5; t = strtok_r(nullptr, ";", &save)) fields[count++] = t;
    if (count == 0) continue;
    if (std::strncmp(fields[0], "enable=", 7) == 0) {
      f->enable = static_cast<uint32_t>(std::atoi(fields[0] + 7));
      continue;
    }
    // The order of the tests keeps the reads inside the string: index 5 is read only once index 4
    // is known to be a digit. "rule3" gives i = 2, while "rule12" and the "#" header lines are
    // skipped.
    if (std::strncmp(fields[0], "rule", 4) != 0 || fields[0][4] < '1' || fields[0][4] > '5' || fields[0][5] != '\0')
      continue;
    const int i = fields[0][4] - '1';
    // Fields are taken by position, so they must stay in the order on, policy, start, end. The
    // offsets 6 and 4 below are the lengths of "start=" and "end=".
    f->on[i] = count > 1 && std::strcmp(fields[1], "on=1") == 0 ? 1 : 0;
    f->policy[i] = count > 2 && std::strcmp(fields[2], "policy=1") == 0 ? 1 : 0;
    const char* start = count > 3 && std::strlen(fields[3]) >= 6 ? fields[3] + 6 : "0.0.0.0";
    const char* end = count > 4 && std::strlen(fields[4]) >= 4 ? fields[4] + 4 : "0.0.0.0";
    std::snprintf(f->start[i], sizeof(f->start[i]), "%.15s", start);
    std::snprintf(f->end[i], sizeof(f->end[i]), "%.15s", end);
  }
  std::fclose(in);
}

int filter_refuse() {
  g_filterResult = 400;
  return -1;
}
int filter_bit(uint8_t* field, const char* v) {
  // Only the low byte is tested: 2 is refused, and so is -1, which becomes 255. A null value
  // counts as 0.
  const int low = std::atoi(v ? v : "0") & 0xff;
  if (low > 1) return filter_refuse();
  *field = static_cast<uint8_t>(low);
  return 0;
}
int filter_address(char (&field)[16], const char* v) {
  if (!v) return filter_refuse();
  if (*v == '\0') v = "0.0.0.0";
  in_addr a{};
  // inet_pton returns 1 only for a complete dotted address, which keeps ";" and line ends out of
  // the file. The length test makes sure the text fits the field.
  if (std::strlen(v) > 15 || inet_pton(AF_INET, v, &a) != 1) return filter_refuse();
  admin::set_text(field, v);
  return 0;
}
int SetFilterEn(const char* v) {
  long n;
  if (!admin::int_in(v, 0, 1, &n)) return filter_refuse();
  g_filterSet.enable = static_cast<uint32_t>(n);
  return 0;
}
// A table row holds a plain function that receives only the value, so the rule number has to be
// part of the function: N = 3 makes SetFilterOn3, which writes on[2].
#define FILTER_SETTERS(N)                                                                        \
  int SetFilterOn##N(const char* v) { return filter_bit(&g_filterSet.on[N - 1], v); }            \
  int SetFilterPolicy##N(const char* v) { return filter_bit(&g_filterSet.policy[N - 1], v); }    \
  int SetFilterStartIP##N(const char* v) { return filter_address(g_filterSet.start[N - 1], v); } \
  int SetFilterEndIP##N(const char* v) { return filter_address(g_filterSet.end[N - 1], v); }
FILTER_SETTERS(1)
FILTER_SETTERS(2)
FILTER_SETTERS(3)
FILTER_SETTERS(4)
FILTER_SETTERS(5)

}  // namespace

extern const CgiParamEntry g_httpsParams[4] = {
    {"https_mode", SetHttpsMode, 0x2000004, 0},
    {"crtres", SetHttpsCrtRes, 0x2000040, 0},
    {"method", SetHttpsMethod, 0x2000008, 0},
    {"crtuploadfile", SetHttpsCrtFile, 0x2000020, 0},
};
// One switch plus four settings for five rules makes 21 rows. SetCGIFilter repeats that number, so
// both must change together.
extern const CgiParamEntry g_filterParams[21] = {
    {"ipfilter_enable", SetFilterEn, 0x4000, 0},         {"ipfilter1_enable", SetFilterOn1, 0x4000, 0},
    {"ipfilter2_enable", SetFilterOn2, 0x4000, 0},       {"ipfilter3_enable", SetFilterOn3, 0x4000, 0},
    {"ipfilter4_enable", SetFilterOn4, 0x4000, 0},       {"ipfilter5_enable", SetFilterOn5, 0x4000, 0},
    {"ipfilter1_policy", SetFilterPolicy1, 0x4000, 0},   {"ipfilter2_policy", SetFilterPolicy2, 0x4000, 0},
    {"ipfilter3_policy", SetFilterPolicy3, 0x4000, 0},   {"ipfilter4_policy", SetFilterPolicy4, 0x4000, 0},
    {"ipfilter5_policy", SetFilterPolicy5, 0x4000, 0},   {"ipfilter1_startip", SetFilterStartIP1, 0x4000, 0},
    {"ipfilter2_startip", SetFilterStartIP2, 0x4000, 0}, {"ipfilter3_startip", SetFilterStartIP3, 0x4000, 0},
    {"ipfilter4_startip", SetFilterStartIP4, 0x4000, 0}, {"ipfilter5_startip", SetFilterStartIP5, 0x4000, 0},
    {"ipfilter1_endip", SetFilterEndIP1, 0x4000, 0},     {"ipfilter2_endip", SetFilterEndIP2, 0x4000, 0},
    {"ipfilter3_endip", SetFilterEndIP3, 0x4000, 0},     {"ipfilter4_endip", SetFilterEndIP4, 0x4000, 0},
    {"ipfilter5_endip", SetFilterEndIP5, 0x4000, 0},
};

int SetCGIHttps(char** params, int) {
  // Clears what the previous SET noted. g_crtFileName lies outside this struct, so the name
  // survives for a later crtres=update.
  std::memset(&g_https, 0, sizeof(g_https));
  commLib_WebServerInfo(KANDOR_WEBCONNECT_FILE, 0, &g_https.record);
  const uint32_t stored_mode = g_https.record.https_mode;
  g_httpsResult = 200;
  bool matched = false;
  int mask = 0;
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_httpsParams) {
      const char* v = cgi_ExactValue(params[i], row.key);
      if (!v) continue;
      matched = true;
      // A refused value ends the request at once, before the mode or method is carried out; a
      // crtres handled earlier in the walk has already taken effect.
      if (row.setter(v) == -1) return -1;
      mask |= static_cast<int>(row.apply_mask);
      break;
    }
  if (!matched) {
    g_httpsResult = 400;
    HTTPS_ERR("NO input param\n");
    return -1;
  }
  // The masks share the bit 0x2000000, so the whole mask is compared: 0x2000008 & 0x2000004 gives
  // 0x2000000, which is not zero although no mode changed. A new mode together with a method is
  // refused with 501 before either is carried out.
  if ((g_https.changed & 0x2000004) == 0x2000004 && (g_https.changed & 0x2000008) == 0x2000008) {
    g_httpsResult = 501;
    return -1;
  }
  // Starts as all matched masks and is then replaced by the step carried out: method=update with
  // crtuploadfile gives 0x2000028 here and 0x2000008 at the end.
  int result = mask;
  // The last value counts: with 0 stored, https_mode=1 followed by https_mode=0 sets the change
  // bit but ends equal to stored_mode, so nothing is written or restarted.
  if ((g_https.changed & 0x2000004) == 0x2000004 && g_https.record.https_mode != stored_mode) {
    g_currset.network.https_mode = g_https.record.https_mode;
    g_https.record.marker = 1;
    commLib_WebServerInfo(KANDOR_WEBCONNECT_FILE, 1, &g_https.record);
    restart_web_servers();
    result = 0x2000004;
  }
  if (g_https.method[0]) {
    result = 0x2000008;
    if (std::strcmp(g_https.method, "remove") == 0) {
      HTTPS_LOG("remove\n");
      if (copy_file(kFactoryPem, kServerPem)) {
        g_https.crtres = 0;
      } else {
        HTTPS_ERR("cp command failed\n");
        g_httpsResult = 400;
      }
    } else {
      install_update();
    }
  }
  if ((g_https.changed & 0x2000040) == 0x2000040) result = 0x2000040;
  return result;
}

int SendCGIHttps(int fd) {
  // Read afresh, since g_https.record can still hold a mode from a request that was refused.
  WebServerRecord rec{};
  commLib_WebServerInfo(KANDOR_WEBCONNECT_FILE, 0, &rec);
  const NetworkSetting& n = g_currset.network;
  CgiReply r;
  cgi_ReplyInit(&r, "Https");
  cgi_ReplyAdd(&r, "res=%d", g_httpsResult);
  cgi_ReplyAdd(&r, "&https_mode=%d", static_cast<int>(rec.https_mode));
  cgi_ReplyAdd(&r, "&crtuser_en=%d", n.crtuser_en != 0 ? 1 : 0);
  cgi_ReplyAdd(&r, "&crtuploadfile=%.*s", ADMIN_TEXT(n.crtuploadfile));
  cgi_ReplyAdd(&r, "&crtuploadtm=%.*s", ADMIN_TEXT(n.crtuploadtm));
  cgi_ReplyAdd(&r, "&crtres=%d", g_https.crtres);
  cgi_ReplyAdd(&r, "&net_ip=%s", get_my_ip("eth0"));
  cgi_ReplyAdd(&r, "&http_port=%d", static_cast<int>(rec.http_port));
  cgi_ReplyAdd(&r, "&https_port=%d", static_cast<int>(rec.https_port));
  // Reset after it is put in the reply, so a failure is reported by one GET only.
  g_httpsResult = 200;
  return cgi_ReplySend(fd, &r);
}

int SetCGIFilter(char** params, int) {
  // Loading first lets settings that the request leaves out keep their stored values. With a
  // negative mask the edited record is not written, and the next SET loads it again.
  load_filter(&g_filterSet);
  g_filterResult = 200;
  const int mask = cgi_WalkExact(CgiParamTable{"Filter", g_filterParams, 21}, params);
  if (mask < 0) return -1;
  if (!admin::write_camera_file(kFilterFile, filter_text(g_filterSet))) {
    HTTPS_ERR("Configuration file(%s) open fail !!! \n", kFilterFile);
    cam_syslog(3, "Configuration file(%s) open fail !!! \n", kFilterFile);
    PrintYAFFSDeveloperLog(3, "Configuration file(%s) open fail !!! \n", kFilterFile);
  }
  return mask;
}

int SendCGIFilter(int fd) {
  // Uses its own record, so a GET leaves g_filterSet alone.
  load_filter(&g_filterGet);
  const FilterRecord& f = g_filterGet;
  CgiReply r;
  cgi_ReplyInit(&r, "Filter");
  cgi_ReplyAdd(&r, "res=%d", g_filterResult);
  cgi_ReplyAdd(&r, "&ipfilter_enable=%d", static_cast<int>(f.enable));
  for (int i = 0; i < 5; ++i) cgi_ReplyAdd(&r, "&ipfilter%d_enable=%d", i + 1, f.on[i] != 0 ? 1 : 0);
  for (int i = 0; i < 5; ++i) cgi_ReplyAdd(&r, "&ipfilter%d_policy=%d", i + 1, f.policy[i] != 0 ? 1 : 0);
  for (int i = 0; i < 5; ++i) cgi_ReplyAdd(&r, "&ipfilter%d_startip=%.15s", i + 1, f.start[i]);
  for (int i = 0; i < 5; ++i) cgi_ReplyAdd(&r, "&ipfilter%d_endip=%.15s", i + 1, f.end[i]);
  g_filterResult = 200;
  return cgi_ReplySend(fd, &r);
}
