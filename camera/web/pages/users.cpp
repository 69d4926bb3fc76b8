// User, UserEdit and Login pages: the camera's accounts through the user
// store of the platform library, the anonymous-viewing switch, and the
// front end's login question. No notice follows their SETs.
//
// Login: the GET answers for the most recent Login SET and then forgets it,
// so a second GET (or another client's GET) never reads that result again.
// The pass file's line loses only its line end; an empty password (stored
// anywhere) never logs in; an empty user name never matches.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "camlog.h"
#include "kandor.h"
#include "pages/admin_util.h"
#include "pages/pages.h"
#include "web.h"

#define USR_LOG(fmt, ...) CAM_LOG("WEB", "webCGIuser", fmt __VA_OPT__(, ) __VA_ARGS__)
#define USR_ERR(fmt, ...) CAM_ERR("WEB", "webCGIuser", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// SetCGIUser rewrites this file with one line holding the opposite of the anonymous switch:
// anonymous on gives enable=0, off gives enable=1.
constexpr const char* kSecureFile = "/mnt/user/conf.d/secure";
constexpr const char* kPassFile = "/usr/www/pass";
constexpr const char* kLanguageFile = "/mnt/user/conf.d/language";
// The daemon's own settings (owner-only); key "SuperuserPassword", empty by default.
constexpr const char* kWebSettingsFile = "/mnt/user/conf.d/web.conf";

// Filled afresh by each User SET. The switch starts from the current setting, so a request that
// only removes a user keeps it, and an empty remove_id means nobody is deleted.
struct UserPageState {
  uint32_t anonymous;
  char remove_id[16];
};
UserPageState g_user;
// 301 once a setter refuses a value. It outlives the SET so that the next GET can report it; a GET
// that got the user list puts it back to 200.
int g_userResult = 200;

// Setter results are ignored on this page, so a refused value leaves its trace in bad, and
// SetCGIUserEdit looks at that before it acts. A group of 0 means the request named none.
struct UserEditState {
  char section[16];
  char id[16];
  char password[16];
  uint32_t group;
  uint32_t ptz_en;
  int32_t edit_result;
  bool bad;  // a text over its field or a level outside 1-3
};
UserEditState g_edit;

struct LoginState {
  char user[16];
  char password[16];
  uint32_t level;
  bool bad;
};
LoginState g_login;

int SetUserAnony(const char* v) {
  long n;
  if (!admin::int_in(v, 0, 1, &n)) {
    g_userResult = 301;
    return -1;
  }
  g_user.anonymous = static_cast<uint32_t>(n);
  return 0;
}

int SetUserRm(const char* v) {
  // The tests run left to right, so remove_id may already hold the name when commLib_UserCheck
  // turns it down. The clear below keeps a refused name from staying in the field that SetCGIUser
  // passes to the delete call.
  if (!v || !*v || std::strcmp(v, "admin") == 0 || !admin::set_text(g_user.remove_id, v) ||
      commLib_UserCheck(v) == -1) {
    std::memset(g_user.remove_id, 0, sizeof(g_user.remove_id));
    g_userResult = 301;
    return -1;
  }
  return 0;
}

int SetUserSection(const char* v) {
  if (!admin::set_text(g_edit.section, v)) g_edit.bad = true;
  return 0;
}
int SetUserId(const char* v) {
  if (!admin::set_text(g_edit.id, v)) g_edit.bad = true;
  return 0;
}
int SetUserPwd(const char* v) {
  if (!admin::set_text(g_edit.password, v)) g_edit.bad = true;
  return 0;
}
int SetUserGroup(const char* v) {
  long n;
  // A refused level leaves group at 0 as well as raising bad.
  if (!admin::int_in(v, 1, 3, &n)) {
    g_edit.bad = true;
    return 0;
  }
  g_edit.group = static_cast<uint32_t>(n);
  return 0;
}
int SetUserPtzEn(const char* v) {
  // atoi must not get a null pointer, so "0" stands in; text without digits also gives 0.
  g_edit.ptz_en = static_cast<uint32_t>(std::atoi(v ? v : "0"));
  return 0;
}

int SetLoginUser(const char* v) {
  if (!admin::set_text(g_login.user, v)) g_login.bad = true;
  return 0;
}
int SetLoginPwd(const char* v) {
  if (!admin::set_text(g_login.password, v)) g_login.bad = true;
  return 0;
}
int SetLoginLevel(const char* v) {
  g_login.level = static_cast<uint32_t>(std::atoi(v ? v : "0"));
  return 0;
}

// UserEdit and Login: a parameter that begins with a row's key; setter results ignored.
int walk_prefix(const CgiParamEntry* rows, int count, char** params) {
  int mask = 0;
  for (int i = 0; params && params[i]; ++i)
    for (int r = 0; r < count; ++r) {
      // The first row that yields a value takes the parameter and ends the inner loop. No key in
      // either table is the start of another key in the same table, so the row order does not
      // matter here.
      const char* v = admin::prefix_value(params[i], rows[r].key);
      if (!v) continue;
      rows[r].setter(v);
      mask |= static_cast<int>(rows[r].apply_mask);
      break;
    }
  return mask;
}

// The superuser password of the daemon's settings file; "" when none. The
// file must be owner-only, else it is not used.
std::string superuser_password() {
  const std::string path = host_path(kWebSettingsFile);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  // The mask covers the group and other permission bits: mode 0600 gives 0 and passes, while 0640
  // leaves 040 and the file is ignored.
  if (st.st_mode & 077) {
    USR_ERR("%s is readable by others: its superuser password is not used\n", kWebSettingsFile);
    return "";
  }
  char value[64] = "";
  if (sys_parse(kWebSettingsFile, "SuperuserPassword", value, sizeof(value)) != 0) return "";
  std::string s(value);
  std::memset(value, 0, sizeof(value));
  // The login password field has 16 bytes, so 15 characters and the NUL are the most a client can
  // send. A longer setting could not be matched and counts as none.
  return s.size() <= 15 ? s : "";
}

// Returns 0 for a login, 1 when the password is right but the account's level is below the one
// asked for, 2 for a wrong password and 3 for an unknown or unusable name. The pass file and the
// superuser password come before the user list, count for "admin" alone and do not look at the
// level.
int judge_login() {
  if (g_login.bad || g_login.user[0] == '\0') return 3;
  const bool admin_user = std::strcmp(g_login.user, "admin") == 0;
  if (FILE* f = std::fopen(host_path(kPassFile).c_str(), "r")) {
    char line[16] = "";
    const bool got = std::fgets(line, sizeof(line), f) != nullptr;
    std::fclose(f);
    if (got) {
      // "abc\r\n" shrinks from 5 characters to 3. A line holding only its line end shrinks to 0,
      // which the n > 0 test below keeps from matching an empty password.
      size_t n = std::strlen(line);
      while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
      const bool match = admin_user && n > 0 && std::strcmp(g_login.password, line) == 0;
      std::memset(line, 0, sizeof(line));
      if (match) {
        USR_LOG("mkpass login\n");
        return 0;
      }
    }
  }
  const std::string super = superuser_password();
  // superuser_password returns "" for each kind of "none", so without the empty test a blank
  // password would match a camera that has none set.
  if (!super.empty() && admin_user && super == g_login.password) {
    USR_LOG("superuser login\n");
    return 0;
  }
  static UserList list;
  // An unreadable list counts as empty, so the loop is skipped and the answer stays 3.
  if (commLib_UserGetList(&list) != 0) list.count = 0;
  int result = 3;
  for (int i = 0; i < list.count && i < USER_MAX; ++i) {
    const UserEntry& e = list.entry[i];
    // A name that fills its whole field has no NUL, and strcmp would read past it; such an entry
    // is passed over before the comparison.
    if (strnlen(e.name, sizeof(e.name)) == sizeof(e.name) || std::strcmp(e.name, g_login.user) != 0) continue;
    // On a name match the password decides between 2 and the level test. With the right password,
    // a stored level of 2 gives 1 when level 3 was asked for and 0 when level 2 was.
    if (e.password[0] == '\0' || strnlen(e.password, sizeof(e.password)) == sizeof(e.password) ||
        std::strcmp(e.password, g_login.password) != 0)
      result = 2;
    else
      result = e.level < g_login.level ? 1 : 0;
    break;
  }
  // The list is static and would otherwise keep the accounts' passwords in memory after the call.
  std::memset(&list, 0, sizeof(list));
  return result;
}

}  // namespace

extern const CgiParamEntry g_userParams[2] = {
    {"anonymous", SetUserAnony, 0x1001, 0},
    {"user_remove", SetUserRm, 0x1002, 0},
};
extern const CgiParamEntry g_userEditParams[5] = {
    {"user_section", SetUserSection, 0x1004, 0}, {"user_id", SetUserId, 0x1008, 0},
    {"user_pwd", SetUserPwd, 0x1000, 0},         {"user_group", SetUserGroup, 0x1010, 0},
    {"user_ptz_en", SetUserPtzEn, 0x1020, 0},
};
extern const CgiParamEntry g_loginParams[3] = {
    {"user", SetLoginUser, 0x1001, 0},
    {"pwd", SetLoginPwd, 0x1002, 0},
    {"level", SetLoginLevel, 0x1002, 0},
};

int SetCGIUser(char** params, int) {
  std::memset(&g_user, 0, sizeof(g_user));
  // Preloaded because the secure file is written on each SET that gets through the walk, even when
  // the request has no "anonymous" key.
  g_user.anonymous = static_cast<uint32_t>(CheckAnonymousViewer() != 0);
  g_userResult = 200;
  // Exact key followed by "=".
  int mask = 0;
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_userParams) {
      const size_t n = std::strlen(row.key);
      if (std::strncmp(params[i], row.key, n) != 0 || params[i][n] != '=') continue;
      // A refused value leaves before the file is written and before the deletion, so a request
      // with one bad parameter does neither.
      if (row.setter(params[i] + n + 1) == -1) return -1;
      mask |= static_cast<int>(row.apply_mask);
      break;
    }
  char line[16];
  std::snprintf(line, sizeof(line), "enable=%d\n", g_user.anonymous == 0 ? 1 : 0);
  if (!admin::write_camera_file(kSecureFile, line)) {
    USR_ERR("can not open %s\n", kSecureFile);
    return mask;
  }
  // Reached only after the secure file was written; a failed write returns above and the user
  // stays.
  if (g_user.remove_id[0]) commLib_UserDelete(g_user.remove_id);
  return mask;
}

int SendCGIUser(int fd) {
  static UserList list;
  CgiReply r;
  cgi_ReplyInit(&r, "User");
  if (commLib_UserGetList(&list) != 0) {
    cgi_ReplyAdd(&r, "res=%d", 500);
    return cgi_ReplySend(fd, &r);
  }
  // Indexed by level minus 1: guests at 0, operators at 1, administrators at 2. Each string
  // becomes a comma-separated list.
  std::string names[3];
  for (int i = 0; i < list.count && i < USER_MAX; ++i) {
    const UserEntry& e = list.entry[i];
    if (e.level < 1 || e.level > 3) {
      USR_ERR("Invalid User level\n");
      continue;
    }
    std::string& l = names[e.level - 1];
    if (!l.empty()) l += ",";
    l.append(e.name, strnlen(e.name, sizeof(e.name)));
  }
  cgi_ReplyAdd(&r, "res=%d", g_userResult);
  cgi_ReplyAdd(&r, "&admin=%s", names[2].c_str());
  cgi_ReplyAdd(&r, "&oper=%s", names[1].c_str());
  cgi_ReplyAdd(&r, "&guest=%s", names[0].c_str());
  cgi_ReplyAdd(&r, "&anonymous=%d", commLib_UserGetAnonymous());
  // The list's own count, so entries skipped above for an invalid level are included.
  cgi_ReplyAdd(&r, "&user_count=%d", list.count);
  std::memset(&list, 0, sizeof(list));
  g_userResult = 200;
  return cgi_ReplySend(fd, &r);
}

int SetCGIUserEdit(char** params, int) {
  std::memset(&g_edit, 0, sizeof(g_edit));
  const int mask = walk_prefix(g_userEditParams, 5, params);
  if (g_edit.bad) {
    g_edit.edit_result = -1;
  } else if (std::strcmp(g_edit.section, "add") == 0) {
    static UserList list;
    if (commLib_UserGetList(&list) != 0) list.count = 0;
    // Taken before the list is wiped, since the wipe also sets count to 0.
    const bool full = list.count >= USER_MAX;
    std::memset(&list, 0, sizeof(list));
    // The conditions short-circuit: with a full list, the name "admin" or no level given,
    // commLib_UserAdd is not called and the result is -1.
    g_edit.edit_result = full || std::strcmp(g_edit.id, "admin") == 0 || g_edit.group == 0
                             ? -1
                             : commLib_UserAdd(g_edit.id, g_edit.password, static_cast<int>(g_edit.group));
  } else if (std::strcmp(g_edit.section, "modify") == 0) {
    g_edit.edit_result =
        g_edit.group == 0 ? -1 : commLib_UserModify(g_edit.id, g_edit.password, static_cast<int>(g_edit.group));
  } else {
    USR_ERR("Invalid User Section.\n");
    g_edit.edit_result = -1;
  }
  // Only the password is wiped; edit_result has to stay for the GET that follows.
  std::memset(g_edit.password, 0, sizeof(g_edit.password));
  return mask;
}

int SendCGIUserEdit(int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, "UserEdit");
  cgi_ReplyAdd(&r, "user_result=%d", g_edit.edit_result);
  return cgi_ReplySend(fd, &r);
}

int SetCGILogin(char** params, int) {
  std::memset(&g_login, 0, sizeof(g_login));
  return walk_prefix(g_loginParams, 3, params);
}

int SendCGILogin(int fd) {
  const int result = judge_login();
  // With the state zeroed, a GET that has no new SET before it finds an empty user name and
  // answers 3.
  std::memset(&g_login, 0, sizeof(g_login));  // judged once
  char language[32] = "";
  if (ReadFile(language, kLanguageFile, sizeof(language)) < 0) {
    USR_ERR("Open fail %s\n", kLanguageFile);
    language[0] = '\0';
  }
  CgiReply r;
  cgi_ReplyInit(&r, "Login");
  cgi_ReplyAdd(&r, "result=%d", result);
  cgi_ReplyAdd(&r, "&anonymous=%d", commLib_UserGetAnonymous());
  cgi_ReplyAdd(&r, "&liblanguage=%s", language);
  return cgi_ReplySend(fd, &r);
}
