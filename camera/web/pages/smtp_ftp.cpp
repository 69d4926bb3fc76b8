// The tables of this file are laid out by hand, a row a line.
// clang-format off
// SMTP and FTP pages: the e-mail and FTP upload actions of the events. The
// SMTP page also keeps its section in "/mnt/user/conf.d/smtp_info" (read
// back by the streamer) and can send a test mail through the outside program
// "/usr/bin/smtpclient".
//
// "/mnt/user/conf.d/smtp_info" holds the 876-byte SmtpSetting record as it
// is, password in clear (the streamer's format); it is created 0600.
// smtpclient takes the password as "-W <password>": it shows in the camera's
// process list for as long as the test runs (the program's interface).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor_argv.h"
#include "kandor_host.h"
#include "pages/events.h"
#include "pages/pages.h"
#include "web.h"

// Reads the SMTP and FTP parameters through tables of key and setter, and prints both sections
// back. A SET copies the stored section into a file-wide working copy, lets the setters write
// there, and copies it to g_currset as a whole once it is accepted, so parameters left out keep
// their values and a refused request changes no setting. Setters report a refusal through
// g_smtpBad or g_ftpResult, not through their return value. The result stays in g_smtpResult or
// g_ftpResult for the next SEND, which prints it and resets it, so a SEND must follow its SET
// before another request uses the same page.
#define SMTP_ERR(fmt, ...) CAM_ERR("WEB", "webCGIsmtp", fmt __VA_OPT__(, ) __VA_ARGS__)

const char* g_smtpDefaultSender = "camera@localhost";

namespace {

constexpr const char* kSmtpInfo = "/mnt/user/conf.d/smtp_info";
constexpr const char* kSmtpClient = "/usr/bin/smtpclient";
constexpr const char* kAuthTypes[] = {"AUTH LOGIN", "AUTH PLAIN"};

// ---- SMTP ------------------------------------------------------------------------------
int g_smtpResult = 0;
// Set by send_test_mail, so that SendCGISmtp prints the working copy and the outcome of the test
// instead of the stored section.
int g_smtpTest = 0;
bool g_smtpBad = false;  // a value was refused
char g_smtpMethod[32];
char g_smtpReceiver[64];
// The working copy. A test mail uses it without storing it, so unsaved values can be tried.
SmtpSetting g_smtp;

// A negative number wraps to a huge one: an interval of "-1" becomes 4294967295 and fails the
// upper limit in SetCGISmtp.
uint32_t num(const char* v) { return static_cast<uint32_t>(std::atoi(v)); }

// Texts passed to smtpclient as option values must not look like options.
bool text_to(char* field, size_t size, const char* v, bool option_value) {
  if ((option_value && v[0] == '-') || !events_PutText(field, size, v)) {
    g_smtpBad = true;
    return false;
  }
  return true;
}

int setSmtpMethod(const char* v) {
  // The method has no field in SmtpSetting, but a text that does not fit still refuses the whole
  // request.
  if (!events_PutText(g_smtpMethod, sizeof(g_smtpMethod), v)) g_smtpBad = true;
  return 0;
}
int setSmtpEnable(const char* v) { g_smtp.smtp_enable = num(v); return 0; }
int setSmtpUseServer(const char* v) { g_smtp.smtp_use_server = num(v); return 0; }
int setSmtpPort(const char* v) {
  const long p = std::atol(v);
  // A port outside 1 to 65535 becomes 25 instead of being refused, so "70000" and "0" both give
  // 25. The range is checked on the long, before the cast to 16 bits could wrap it.
  g_smtp.smtp_server_port = static_cast<uint16_t>(p >= 1 && p <= 65535 ? p : 25);
  return 0;
}
int setSmtpServer(const char* v) { text_to(g_smtp.smtp_server, sizeof(g_smtp.smtp_server), v, true); return 0; }
int setSmtpAuthEnable(const char* v) { g_smtp.smtp_auth_enable = num(v); return 0; }
int setSmtpUser(const char* v) { text_to(g_smtp.smtp_user, sizeof(g_smtp.smtp_user), v, true); return 0; }
int setSmtpPass(const char* v) {
  if (cgi_SecretKept(v)) return 0;  // the mask keeps the stored password
  // The password is the one text here that may begin with "-".
  text_to(g_smtp.smtp_pass, sizeof(g_smtp.smtp_pass), v, false);
  return 0;
}
int setSmtpAuthType(const char* v) { g_smtp.smtp_auth_type = num(v); return 0; }
int setSmtpSender(const char* v) { text_to(g_smtp.smtp_sender, sizeof(g_smtp.smtp_sender), v, true); return 0; }
int setSmtpInterval(const char* v) { g_smtp.smtp_interval = num(v); return 0; }
int setSmtpLimit(const char* v) { g_smtp.smtp_limit = num(v); return 0; }
// A setter receives just the value, so the list index has to be part of the function. K counts
// from 0 while the keys count from 1: smtp_receiver_list1 is setSmtpList<0>.
template <int K>
int setSmtpList(const char* v) {
  text_to(g_smtp.smtp_receiver_list[K], sizeof(g_smtp.smtp_receiver_list[K]), v, true);
  return 0;
}
int setSmtpReceiver(const char* v) { text_to(g_smtpReceiver, sizeof(g_smtpReceiver), v, true); return 0; }

// On failure code is -2 when the file cannot be opened and -3 when the record is not written in
// full; on success it is left alone. The record goes out as raw memory, so a change to the layout
// of SmtpSetting changes the file format too.
bool write_smtp_info(const SmtpSetting& s, int* code) {
  const std::string path = host_path(kSmtpInfo);
  host_make_parent_dirs(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *code = -2;
    return false;
  }
  // The mode given to open applies just when the file is created, so an existing file needs this
  // call.
  fchmod(fd, 0600);  // an older file may have been readable by others
  const ssize_t n = write(fd, &s, sizeof(s));
  // close may overwrite errno, so it is saved for the message. A short write sets no errno and is
  // logged as EIO.
  const int saved = errno;
  close(fd);
  if (n != static_cast<ssize_t>(sizeof(s))) {
    SMTP_ERR("Can't write info to %s: %s\n", kSmtpInfo, std::strerror(n < 0 ? saved : EIO));
    *code = -3;
    return false;
  }
  return true;
}

// Stored fields may fill their array without a terminator, so the length comes from gs_text_len
// and the result is a proper C string. It takes the array itself, not a pointer.
template <size_t N>
std::string text(const char (&field)[N]) { return std::string(field, gs_text_len(field)); }

int send_test_mail() {
  // Set before the checks, so a refused test is answered in the test form as well.
  g_smtpTest = 1;
  if (g_smtpReceiver[0] == '\0' || g_smtpBad) {
    g_smtpResult = 400;
    return -1;
  }
  // The default sender also replaces a given one while smtp_enable is 0. Just the working copy
  // changes, and the reply shows the sender that was used.
  if (g_smtp.smtp_sender[0] == '\0' || g_smtp.smtp_enable == 0)
    events_PutText(g_smtp.smtp_sender, sizeof(g_smtp.smtp_sender), g_smtpDefaultSender);
  // argv holds pointers into these strings, so they must live until run_argv has returned.
  const std::string receiver = g_smtpReceiver, sender = text(g_smtp.smtp_sender), server = text(g_smtp.smtp_server),
                    user = text(g_smtp.smtp_user), pass = text(g_smtp.smtp_pass);
  const std::string port = std::to_string(g_smtp.smtp_server_port), auth = std::to_string(g_smtp.smtp_auth_type);
  // Room for the longest call: 7 fixed entries, five option pairs and the closing null make 18.
  const char* argv[20];
  int n = 0;
  uint32_t secret = 0;
  for (const char* a : {kSmtpClient, "-T", "13", "-R", receiver.c_str(), "-t", sender.c_str()}) argv[n++] = a;
  if (g_smtp.smtp_use_server) {
    // A server name of one character or none is left out, and smtpclient gets no -S.
    if (server.size() > 1) {
      argv[n++] = "-S";
      argv[n++] = server.c_str();
    }
    if (g_smtp.smtp_server_port != 0) {
      argv[n++] = "-P";
      argv[n++] = port.c_str();
    }
    if (g_smtp.smtp_auth_enable) {
      if (!user.empty()) {
        argv[n++] = "-U";
        argv[n++] = user.c_str();
      }
      if (!pass.empty()) {
        argv[n++] = "-W";
        // Marks which argv entry holds the password; n already points past "-W" here. With server,
        // port and user given, the password is entry 14 and secret is 0x4000. The shift must stay
        // before n moves on.
        secret |= 1u << n;
        argv[n++] = pass.c_str();
      }
      argv[n++] = "-A";
      argv[n++] = auth.c_str();
    }
  }
  argv[n] = nullptr;
  // The mail takes as long as the server does: other requests wait for the
  // CGI thread anyway, but web main must not wait for the setting lock.
  g_websetLock.unlock();
  const int status = run_argv(argv, -1, secret);
  // Locked again before the result is used, since the caller expects to hold the lock on return.
  g_websetLock.lock();
  if (status < 0) SMTP_ERR("fork failed...\n");
  // An exit status of 0 is a success. Other values reach the page as smtp_result_code, and the
  // function still returns 0.
  g_smtpResult = status;
  return 0;
}

}  // namespace

// The size must equal the number of rows: a missing row would leave a null key, which the strlen
// in SetCGISmtp cannot take. Row order does not matter, because whole keys are compared.
extern const CgiParamEntry g_smtpParams[21] = {
    {"method", setSmtpMethod, 0, 0},
    {"smtp_enable", setSmtpEnable, 0, 0},
    {"smtp_use_server", setSmtpUseServer, 0, 0},
    {"smtp_server_port", setSmtpPort, 0, 0},
    {"smtp_server", setSmtpServer, 0, 0},
    {"smtp_auth_enable", setSmtpAuthEnable, 0, 0},
    {"smtp_user", setSmtpUser, 0, 0},
    {"smtp_pass", setSmtpPass, 0, 0},
    {"smtp_auth_type", setSmtpAuthType, 0, 0},
    {"smtp_sender", setSmtpSender, 0, 0},
    {"smtp_interval", setSmtpInterval, 0, 0},
    {"smtp_limit", setSmtpLimit, 0, 0},
    {"smtp_receiver_list1", setSmtpList<0>, 0, 0},
    {"smtp_receiver_list2", setSmtpList<1>, 0, 0},
    {"smtp_receiver_list3", setSmtpList<2>, 0, 0},
    {"smtp_receiver_list4", setSmtpList<3>, 0, 0},
    {"smtp_receiver_list5", setSmtpList<4>, 0, 0},
    {"smtp_receiver_list6", setSmtpList<5>, 0, 0},
    {"smtp_receiver_list7", setSmtpList<6>, 0, 0},
    {"smtp_receiver_list8", setSmtpList<7>, 0, 0},
    {"smtp_receiver", setSmtpReceiver, 0, 0},
};

// Returns 1 when stored, 0 after a test mail, -1 when refused, and -2 or -3 when the file could
// not be written.
int SetCGISmtp(char** params, int) {
  g_smtpResult = -1;
  std::memset(g_smtpMethod, 0, sizeof(g_smtpMethod));
  std::memcpy(&g_smtp, &g_currset.smtp, sizeof(g_smtp));
  g_smtpTest = 0;
  g_smtpBad = false;
  std::memset(g_smtpReceiver, 0, sizeof(g_smtpReceiver));
  // A parameter matches a row when its key before "=" is the row's key.
  for (int i = 0; params && params[i]; ++i) {
    // Comparing the length up to "=" keeps "smtp_server_port=25" (16 characters) from matching the
    // row "smtp_server" (11). A parameter without "=" is skipped.
    const char* eq = std::strchr(params[i], '=');
    if (!eq) continue;
    for (const CgiParamEntry& row : g_smtpParams) {
      const size_t n = std::strlen(row.key);
      if (static_cast<size_t>(eq - params[i]) == n && std::strncmp(params[i], row.key, n) == 0) {
        row.setter(eq + 1);
        break;
      }
    }
  }
  // Comes before the checks for saving, so a test does not need a valid interval or limit, and
  // nothing is stored. The word matches in any letter case.
  if (strcasecmp(g_smtpMethod, "test") == 0) return send_test_mail();
  const SmtpSetting& s = g_smtp;
  // A server name is required just when a server is used, and a login and password just with
  // authentication. The interval must be 1 to 86400 and the limit 1 to 50.
  if (g_smtpBad || s.smtp_server_port == 0 || (s.smtp_use_server && s.smtp_server[0] == '\0') ||
      (s.smtp_auth_enable && (s.smtp_user[0] == '\0' || s.smtp_pass[0] == '\0')) || s.smtp_interval < 1 ||
      s.smtp_interval > 86400 || s.smtp_limit < 1 || s.smtp_limit > 50) {
    g_smtpResult = -1;
    return -1;
  }
  g_smtpResult = 1;
  int code = 0;
  // The file is written before g_currset is updated, so a failed write leaves the settings in
  // memory as they were, and the page answers 400.
  if (!write_smtp_info(g_smtp, &code)) {
    g_smtpResult = -1;
    return code;
  }
  std::memcpy(&g_currset.smtp, &g_smtp, sizeof(g_smtp));
  return 1;
}

// Expands to two arguments, the int length and the text that "%.*s" takes, so fields without a
// terminator print correctly. The argument is used twice and must have no side effects.
#define TEXT(field) static_cast<int>(gs_text_len(field)), field

int SendCGISmtp(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "SMTP");
  if (g_smtpTest) {
    const SmtpSetting& s = g_smtp;  // the values the test mail used
    cgi_ReplyAdd(&r, "res=%d", g_smtpResult == 0 ? 200 : 400);
    // 250 is the SMTP reply code for success. An exit status of 3 prints res=400 and
    // smtp_result_code=3; a missing receiver prints 400 for both.
    cgi_ReplyAdd(&r, "&smtp_result_code=%d", g_smtpResult == 0 ? 250 : g_smtpResult);
    cgi_ReplyAdd(&r, "&smtp_enable=%d", static_cast<int>(s.smtp_enable));
    cgi_ReplyAdd(&r, "&smtp_use_server=%d", static_cast<int>(s.smtp_use_server));
    cgi_ReplyAdd(&r, "&smtp_auth_enable=%d", static_cast<int>(s.smtp_auth_enable));
    cgi_ReplyAdd(&r, "&smtp_server=%.*s", TEXT(s.smtp_server));
    cgi_ReplyAdd(&r, "&smtp_server_port=%d", s.smtp_server_port);
    cgi_ReplyAdd(&r, "&smtp_user=%.*s", TEXT(s.smtp_user));
    cgi_ReplyAdd(&r, "&smtp_pass=%s", cgi_SecretShown(text(s.smtp_pass).c_str()));
    cgi_ReplyAdd(&r, "&smtp_auth_type=%d", static_cast<int>(s.smtp_auth_type));
    cgi_ReplyAdd(&r, "&smtp_sender=%.*s", TEXT(s.smtp_sender));
    cgi_ReplyAdd(&r, "&smtp_receiver=%.*s", TEXT(g_smtpReceiver));
  } else {
    const SmtpSetting& s = g_currset.smtp;
    cgi_ReplyAdd(&r, "res=%d", g_smtpResult < 0 ? 400 : 200);
    cgi_ReplyAdd(&r, "&smtp_enable=%d", static_cast<int>(s.smtp_enable));
    cgi_ReplyAdd(&r, "&smtp_use_server=%d", static_cast<int>(s.smtp_use_server));
    cgi_ReplyAdd(&r, "&smtp_server=%.*s", TEXT(s.smtp_server));
    cgi_ReplyAdd(&r, "&smtp_server_port=%d", s.smtp_server_port);
    cgi_ReplyAdd(&r, "&smtp_auth_enable=%d", static_cast<int>(s.smtp_auth_enable));
    cgi_ReplyAdd(&r, "&smtp_user=%.*s", TEXT(s.smtp_user));
    cgi_ReplyAdd(&r, "&smtp_pass=%s", cgi_SecretShown(text(s.smtp_pass).c_str()));
    cgi_ReplyAdd(&r, "&smtp_auth_type=%d", static_cast<int>(s.smtp_auth_type));
    cgi_ReplyAdd(&r, "&smtp_sender=%.*s", TEXT(s.smtp_sender));
    for (const char* a : kAuthTypes) cgi_ReplyAdd(&r, "&arr_smtp_auth_type[]=%s", a);
    cgi_ReplyAdd(&r, "&smtp_interval=%d", static_cast<int>(s.smtp_interval));
    cgi_ReplyAdd(&r, "&smtp_limit=%d", static_cast<int>(s.smtp_limit));
    // The printed names count from 1, like the keys in g_smtpParams.
    for (int k = 0; k < 8; ++k) cgi_ReplyAdd(&r, "&smtp_receiver_list%d=%.*s", k + 1, TEXT(s.smtp_receiver_list[k]));
  }
  // Resets the state of this request, so that a later SEND without a SET prints the stored section
  // with res=200.
  std::memset(g_smtpReceiver, 0, sizeof(g_smtpReceiver));
  g_smtpTest = 0;
  g_smtpResult = 0;
  return cgi_ReplySend(fd, &r);
}

// ---- FTP ---------------------------------------------------------------------------------
namespace {

// The setting stores an index into this table, while the page sends and receives the number.
// kQualityLabel runs in the same order, so both must change together: index 2 is 35, "middle".
constexpr int kQuality[] = {25, 30, 35, 40, 49};
constexpr const char* kQualityLabel[] = {"very high", "high", "middle", "low", "very low"};
constexpr const char* kSizes[] = {"1920X1080", "1600X1200", "1280X1024", "1280X960", "1152X864",
                                  "1280X720",  "720X576",   "720X480",   "640X480",  "320X240"};
// Index of "320X240" in kSizes; it must follow if that table changes.
constexpr uint32_t kOnlySize = 9;

int g_ftpResult = 0;
FtpSetting g_ftp;

// A refusal sticks: later good values do not clear the -1, so one bad text refuses the whole SET.
int ftp_text(char* field, size_t size, const char* v) {
  if (!events_PutText(field, size, v)) g_ftpResult = -1;
  return 0;
}
int setFtpEnable(const char* v) { g_ftp.ftp_enable = num(v); return 0; }
int setFtpServer(const char* v) { return ftp_text(g_ftp.ftp_server, sizeof(g_ftp.ftp_server), v); }
int setFtpMode(const char* v) { g_ftp.ftp_mode = num(v); return 0; }
int setFtpPort(const char* v) {
  const long p = std::atol(v);
  // Unlike the SMTP port, a port out of range refuses the request instead of falling back to a
  // default.
  if (p < 1 || p > 65535) g_ftpResult = -1;
  else g_ftp.ftp_port = static_cast<uint32_t>(p);
  return 0;
}
int setFtpPath(const char* v) { return ftp_text(g_ftp.ftp_path, sizeof(g_ftp.ftp_path), v); }
int setFtpUser(const char* v) { return ftp_text(g_ftp.ftp_user, sizeof(g_ftp.ftp_user), v); }
int setFtpPass(const char* v) {
  // The mask keeps the stored password.
  if (cgi_SecretKept(v)) return 0;
  return ftp_text(g_ftp.ftp_pass, sizeof(g_ftp.ftp_pass), v);
}
int setFtpAnonymous(const char* v) { g_ftp.ftp_anonymous = static_cast<uint16_t>(std::atoi(v)); return 0; }
int setJpgPreTimeout(const char* v) { g_ftp.jpg_pre_timeout = num(v); return 0; }
int setJpgPreFps(const char* v) { g_ftp.jpg_pre_fps = num(v); return 0; }
int setJpgPstTimeout(const char* v) { g_ftp.jpg_pst_timeout = num(v); return 0; }
int setJpgPstFps(const char* v) { g_ftp.jpg_pst_fps = num(v); return 0; }
int setJpgQuality(const char* v) {
  const int q = std::atoi(v);
  // Numbers not in kQuality give index 2: 40 is stored as 3, but 33 as 2, which prints as 35.
  g_ftp.jpg_quality = 2;
  for (int k = 0; k < 5; ++k)
    if (kQuality[k] == q) g_ftp.jpg_quality = static_cast<uint32_t>(k);
  return 0;
}
// The value sent is ignored, as one size is offered.
int setJpgSize(const char*) { g_ftp.jpg_size = kOnlySize; return 0; }
int setJpgBaseName(const char* v) { return ftp_text(g_ftp.jpg_base_name, sizeof(g_ftp.jpg_base_name), v); }
int setJpgSuffixName(const char* v) { g_ftp.jpg_suffix_name = num(v); return 0; }

}  // namespace

// SetCGIFtp matches rows by prefix and does not stop at the first hit, so no key may be the
// beginning of another, or two setters would run. The size must equal the number of rows, as for
// g_smtpParams.
extern const CgiParamEntry g_ftpParams[16] = {
    {"ftp_enable", setFtpEnable, 0, 0},
    {"ftp_server", setFtpServer, 0, 0},
    {"ftp_mode", setFtpMode, 0, 0},
    {"ftp_port", setFtpPort, 0, 0},
    {"ftp_path", setFtpPath, 0, 0},
    {"ftp_user", setFtpUser, 0, 0},
    {"ftp_pass", setFtpPass, 0, 0},
    {"ftp_anonymous", setFtpAnonymous, 0, 0},
    {"jpg_pre_timeout", setJpgPreTimeout, 0, 0},
    {"jpg_pre_fps", setJpgPreFps, 0, 0},
    {"jpg_pst_timeout", setJpgPstTimeout, 0, 0},
    {"jpg_pst_fps", setJpgPstFps, 0, 0},
    {"jpg_quality", setJpgQuality, 0, 0},
    {"jpg_size", setJpgSize, 0, 0},
    {"jpg_base_name", setJpgBaseName, 0, 0},
    {"jpg_suffix_name", setJpgSuffixName, 0, 0},
};

int SetCGIFtp(char** params, int) {
  g_ftpResult = 0;
  std::memcpy(&g_ftp, &g_currset.ftp, sizeof(g_ftp));
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_ftpParams)
      if (std::strncmp(params[i], row.key, std::strlen(row.key)) == 0)
        row.setter(events_PrefixValue(params[i], row.key));
  // The -1 stays in g_ftpResult, so the next SendCGIFtp prints 400 together with the unchanged
  // stored settings.
  if (g_ftpResult == -1) return -1;
  g_ftpResult = 1;
  std::memcpy(&g_currset.ftp, &g_ftp, sizeof(g_ftp));
  return 1;
}

int SendCGIFtp(int fd) {
  const FtpSetting& f = g_currset.ftp;
  // Both values index tables below, so a stored number out of range is replaced: quality by 2,
  // size by kOnlySize.
  const uint32_t q = f.jpg_quality < 5 ? f.jpg_quality : 2;
  const uint32_t size = f.jpg_size < 10 ? f.jpg_size : kOnlySize;
  CgiReply r;
  cgi_ReplyInit(&r, "FTP");
  cgi_ReplyAdd(&r, "res=%d", g_ftpResult < 0 ? 400 : 200);
  cgi_ReplyAdd(&r, "&function_enable=%d", 1);
  cgi_ReplyAdd(&r, "&ftp_enable=%d", static_cast<int>(f.ftp_enable));
  cgi_ReplyAdd(&r, "&ftp_server=%.*s", TEXT(f.ftp_server));
  cgi_ReplyAdd(&r, "&ftp_mode=%d", static_cast<int>(f.ftp_mode));
  cgi_ReplyAdd(&r, "&ftp_port=%d", static_cast<int>(f.ftp_port));
  cgi_ReplyAdd(&r, "&ftp_path=%.*s", TEXT(f.ftp_path));
  cgi_ReplyAdd(&r, "&ftp_user=%.*s", TEXT(f.ftp_user));
  cgi_ReplyAdd(&r, "&ftp_pass=%s", cgi_SecretShown(text(f.ftp_pass).c_str()));
  cgi_ReplyAdd(&r, "&ftp_anonymous=%d", f.ftp_anonymous);
  cgi_ReplyAdd(&r, "&jpg_pre_timeout=%d", static_cast<int>(f.jpg_pre_timeout));
  cgi_ReplyAdd(&r, "&jpg_pre_fps=%d", static_cast<int>(f.jpg_pre_fps));
  cgi_ReplyAdd(&r, "&jpg_pst_timeout=%d", static_cast<int>(f.jpg_pst_timeout));
  cgi_ReplyAdd(&r, "&jpg_pst_fps=%d", static_cast<int>(f.jpg_pst_fps));
  cgi_ReplyAdd(&r, "&jpg_size_type=%d", static_cast<int>(size));
  cgi_ReplyAdd(&r, "&jpg_quality=%d", kQuality[q]);
  cgi_ReplyAdd(&r, "&jpg_quality_type_num=%d", 5);
  // Lists the choices counting from 1; the first round prints type1=25 and type_str1=very high.
  for (int k = 0; k < 5; ++k)
    cgi_ReplyAdd(&r, "&jpg_arr_quality_type%d=%d&jpg_arr_quality_type_str%d=%s", k + 1, kQuality[k], k + 1,
                 kQualityLabel[k]);
  cgi_ReplyAdd(&r, "&jpg_size=%s", kSizes[size]);
  // The count and the one entry below mirror kOnlySize, so offering more sizes means changing
  // these lines and setJpgSize together.
  cgi_ReplyAdd(&r, "&jpg_size_type_num=%d", 1);
  cgi_ReplyAdd(&r, "&jpg_arr_size_type%d=%s", 1, "320X240");
  cgi_ReplyAdd(&r, "&jpg_base_name=%.*s", TEXT(f.jpg_base_name));
  cgi_ReplyAdd(&r, "&jpg_suffix_name=%d", static_cast<int>(f.jpg_suffix_name));
  cgi_ReplyAdd(&r, "&jpg_min_timeout=%d&jpg_max_timeout=%d&jpg_min_fps=%d&jpg_max_fps=%d", 0, 3, 1, 3);
  // Cleared once printed, so a refusal is reported a single time.
  g_ftpResult = 0;
  return cgi_ReplySend(fd, &r);
}
