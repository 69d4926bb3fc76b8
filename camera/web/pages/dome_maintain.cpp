// DOMEMAINTAIN: a backup or restore of the dome controller's settings as a
// file in the web root "/usr/www/", one at a time. The PTZ thread writes the
// backup file or reads the restore file (group 89 names it) and answers with
// the file's path; the browser polls with GETs until the state is back at 0.
//
// The file is always a plain name in the web root: 1-118 letters, digits,
// ".", "_" or "-", not starting with "."; a restore path is that name or
// "/usr/www/" and that name, and must be a regular file (not a link) with
// data. An answered path is used only when it names the file that was sent;
// any other answer is a failure that touches no file. Backup files in the web
// root can be downloaded by anyone who knows the camera's MAC.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor_host.h"
#include "pages/campage.h"
#include "pages/pages.h"

namespace {

constexpr const char* kWebRoot = "/usr/www/";
constexpr size_t kRootLen = 9;
constexpr size_t kNameMax = 118;
constexpr size_t kPathMax = 127;

enum State { IDLE = 0, BACKUP_SENT = 1, BACKUP_ANSWERED = 2, RESTORE_SENT = 3, RESTORE_ANSWERED = 4 };
enum Operation { OP_BACKUP = 1, OP_RESTORE = 3, OP_INVALID = -1, OP_NONE = 5 };

int g_result = 200;
int g_state = IDLE;
int g_operation = OP_NONE;
char g_restorePath[kPathMax + 1];  // the value given, until the restore is sent

bool plain_name(const char* s) {
  const size_t n = strnlen(s, kNameMax + 1);
  if (n == 0 || n > kNameMax || s[0] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The plain name of a path given or answered: the text itself or after
// "/usr/www/"; null when it is neither.
const char* name_of(const char* path) {
  if (std::strncmp(path, kWebRoot, kRootLen) == 0) path += kRootLen;
  return plain_name(path) ? path : nullptr;
}

std::string file_of(const char* name) { return host_path((std::string(kWebRoot) + name).c_str()); }

// What is at a name in the web root.
enum FileKind { MISSING, EMPTY, DATA, OTHER };
FileKind kind_of(const char* name) {
  struct stat st;
  if (lstat(file_of(name).c_str(), &st) != 0) return MISSING;
  if (!S_ISREG(st.st_mode)) return OTHER;
  return st.st_size > 0 ? DATA : EMPTY;
}

char* sent_name() { return g_domeAnswer.dome_maintain_request; }

int SetDomeMaintainOperation(const char* v) {
  int32_t n;
  if (campage_Number(v, &n) && (n == OP_BACKUP || n == OP_RESTORE)) {
    g_operation = n;
    return 0;
  }
  g_operation = OP_INVALID;
  g_result = 400;
  return -1;
}

int SetDomeMaintainRestorePath(const char* v) {
  if (strnlen(v, kPathMax + 1) > kPathMax || !name_of(v)) {
    CAM_ERR("WEB", "webCGIsystemmenu", "restore path refused [%s]\n", campage_LogText(v));
    g_result = 400;
    return -1;
  }
  std::snprintf(g_restorePath, sizeof(g_restorePath), "%s", v);
  return 0;
}

// The answer text of the PTZ thread for the file sent: the plain name when
// it names that file, else null.
const char* answered(const char* text) {
  char t[129];
  std::snprintf(t, sizeof(t), "%.*s", 128, text);
  const char* name = name_of(t);
  return name && std::strcmp(name, sent_name()) == 0 ? sent_name() : nullptr;
}

}  // namespace

extern const CgiParamEntry g_domeMaintainParams[2] = {
    {"sys_dome_maintain", SetDomeMaintainOperation, 0, 0},
    {"dome_restore_path", SetDomeMaintainRestorePath, 0, 0},
};

int SetCGIDomeMaintain(char** params, int) {
  if (g_state != IDLE) return -1;  // one at a time; the running one keeps its state
  g_result = 200;
  g_operation = OP_NONE;
  std::memset(g_restorePath, 0, sizeof(g_restorePath));
  if (campage_WalkPrefix(g_domeMaintainParams, 2, params) == -1) return -1;
  char* name = sent_name();
  if (g_operation == OP_BACKUP) {
    char mac[32] = {};
    if (get_my_mac(g_currset.network.ifname, mac, "%02X") != 0) {
      g_result = 500;
      return -1;
    }
    std::memset(name, 0, sizeof(g_domeAnswer.dome_maintain_request));
    std::snprintf(name, sizeof(g_domeAnswer.dome_maintain_request), "backup_dome_%s.dome", mac);
    unlink(file_of(name).c_str());
    std::memset(g_domeAnswer.dome_maintain_path1, 0, sizeof(g_domeAnswer.dome_maintain_path1));
    g_state = BACKUP_SENT;
    return OP_BACKUP;
  }
  if (g_operation == OP_RESTORE) {
    const char* plain = name_of(g_restorePath);
    const FileKind k = plain ? kind_of(plain) : MISSING;
    if (k != DATA) {
      g_result = k == OTHER ? 400 : 500;
      return -1;
    }
    std::memset(name, 0, sizeof(g_domeAnswer.dome_maintain_request));
    std::snprintf(name, sizeof(g_domeAnswer.dome_maintain_request), "%s", plain);
    std::memset(g_restorePath, 0, sizeof(g_restorePath));
    std::memset(g_domeAnswer.dome_maintain_path2, 0, sizeof(g_domeAnswer.dome_maintain_path2));
    g_state = RESTORE_SENT;
    return OP_RESTORE;
  }
  return -1;
}

int SendCGIDomeMaintain(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "DOMEMAINTAIN");
  int code = g_result, number = 0;
  switch (g_state) {
    case BACKUP_SENT:
    case RESTORE_SENT: {
      const char* text = g_state == BACKUP_SENT ? g_domeAnswer.dome_maintain_path1 : g_domeAnswer.dome_maintain_path2;
      number = g_operation;
      if (code != 200) {
        g_state = IDLE;
      } else if (text[0] != '\0' && answered(text)) {
        g_state = g_state == BACKUP_SENT ? BACKUP_ANSWERED : RESTORE_ANSWERED;
      } else {
        if (text[0] != '\0')
          CAM_ERR("WEB", "webCGIsystemmenu", "dome answered another file [%s]\n",
                  campage_LogText(std::string(text, strnlen(text, 128)).c_str()));
        code = 500;
        g_state = IDLE;
      }
      break;
    }
    case BACKUP_ANSWERED:
    case RESTORE_ANSWERED: {
      const bool backup = g_state == BACKUP_ANSWERED;
      switch (kind_of(sent_name())) {
        case DATA:
          if (backup) {
            cgi_ReplyAdd(&r, "res=%d&sys_dome_maintain=%d&dome_file=%s", 200, 0, sent_name());
            g_state = IDLE;
            return cgi_ReplySend(fd, &r);
          }
          code = 200;
          number = RESTORE_ANSWERED;
          break;
        case EMPTY:
          unlink(file_of(sent_name()).c_str());
          code = 500;
          number = g_state;
          g_state = IDLE;
          break;
        case MISSING:
          code = 200;
          number = backup ? BACKUP_ANSWERED : IDLE;
          if (!backup) g_state = IDLE;
          break;
        case OTHER:
          code = 500;
          number = g_state;
          g_state = IDLE;
          break;
      }
      break;
    }
    default: break;
  }
  cgi_ReplyAdd(&r, "res=%d&sys_dome_maintain=%d", code, number);
  return cgi_ReplySend(fd, &r);
}
