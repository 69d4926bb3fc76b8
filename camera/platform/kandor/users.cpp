// User store over one small text file; see kandor_users.h for the format.
#include "kandor_users.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kandor_files.h"
#include "kandor_host.h"

namespace {

// Keeps user accounts as level:name:password lines in a text file and answers list, lookup, change
// and login calls from it. Accounts are not cached: a call that needs them loads the file, and
// parse drops bad lines and supplies a missing admin entry. The add, modify and delete calls hold
// StoreLock from before load until after save, so they cannot overwrite each other's changes.
// Readers take no lock and rely on save replacing the file by rename, which shows them either the
// old or the new content.
struct User {
  std::string name;
  std::string password;
  int level = 0;
};

constexpr size_t kFieldMax = 15;
constexpr size_t kFileMax = 64 * 1024;  // far above 20 lines; a bigger file is not ours

// A colon is refused because parse ends the name at the first one, and control characters because
// a newline would split the record.
bool valid_name(std::string_view s) {
  if (s.empty() || s.size() > kFieldMax) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == ':') return false;
  return true;
}

// An empty password is valid, and so is one with colons, since parse cuts only at the first colon
// after the name.
bool valid_password(std::string_view s) {
  if (s.size() > kFieldMax) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool valid_level(int level) { return level >= 1 && level <= 3; }

// Parses the store text; malformed lines are skipped, at most USER_MAX kept.
std::vector<User> parse(std::string_view text) {
  std::vector<User> users;
  while (!text.empty() && users.size() < static_cast<size_t>(USER_MAX)) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The length test comes first so that the two index reads stay in range.
    if (line.size() < 3 || line[1] != ':' || line[0] < '1' || line[0] > '3') continue;
    std::string_view rest = line.substr(2);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    // For 2:bob:a:b, rest is bob:a:b and the cut at index 3 gives the name bob and the password
    // a:b.
    std::string_view name = rest.substr(0, colon), password = rest.substr(colon + 1);
    if (!valid_name(name) || !valid_password(password)) continue;
    users.push_back({std::string(name), std::string(password), line[0] - '0'});
  }
  // The administrator account always exists (it cannot be added or removed).
  bool has_admin = false;
  for (auto& u : users) has_admin = has_admin || u.name == "admin";
  if (!has_admin) {
    // The supplied entry has level 3 and an empty password, which CheckUserPasswd refuses. It goes
    // in front so that the trim below drops the last user and not this one.
    users.insert(users.begin(), User{"admin", "", 3});
    if (users.size() > static_cast<size_t>(USER_MAX)) users.resize(USER_MAX);
  }
  return users;
}

// Reads the store: false when it exists but cannot be read.
bool load(std::vector<User>* users) {
  std::string path = host_path(KANDOR_USERS_FILE);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as an empty store. Any other error must fail, or a later save
    // would replace accounts that were merely unreadable.
    if (errno != ENOENT) return false;
    *users = parse("");
    return true;
  }
  std::string text;
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kFileMax) {
      ok = false;
      break;
    }
  }
  close(fd);
  if (!ok) return false;
  *users = parse(text);
  return true;
}

bool save(const std::vector<User>& users) {
  std::string path = host_path(KANDOR_USERS_FILE);
  std::string tmp = path + ".tmp";
  std::string text;
  for (auto& u : users) text += std::to_string(u.level) + ":" + u.name + ":" + u.password + "\n";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open applies only when the file is created, so a leftover temporary file
  // needs this to get 0600.
  fchmod(fd, 0600);
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  bool ok = off == text.size() && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Exclusive lock over a read-modify-write of the store, across processes.
class StoreLock {
 public:
  // The lock sits on its own file because save swaps the store for a new inode, and a lock on the
  // old one would no longer exclude later openers. The parent directories that save needs are also
  // made here.
  StoreLock() {
    std::string path = host_path(KANDOR_USERS_FILE);
    host_make_parent_dirs(path);
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

User* find(std::vector<User>& users, std::string_view name) {
  for (auto& u : users)
    if (u.name == name) return &u;
  return nullptr;
}

// Compares without an early exit, so the time taken does not tell how much matched.
bool same_secret(std::string_view a, std::string_view b) {
  // Unequal lengths must count on their own: with the zero padding below, a string and the same
  // string plus a NUL byte would otherwise compare equal.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  size_t n = a.size() > b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

// Needs room of at least 1, because room - 1 would wrap at 0. Longer text is cut to leave space
// for the terminator.
void copy_field(char* out, size_t room, const std::string& s) {
  size_t n = s.size() < room - 1 ? s.size() : room - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

}  // namespace

int commLib_UserGetList(UserList* list) {
  if (!list) return -1;
  std::memset(list, 0, sizeof *list);
  std::vector<User> users;
  if (!load(&users)) return -1;
  for (auto& u : users) {
    // The cap of USER_MAX in parse is what bounds this index.
    UserEntry& e = list->entry[list->count++];
    copy_field(e.name, sizeof e.name, u.name);
    copy_field(e.password, sizeof e.password, u.password);
    e.level = static_cast<uint32_t>(u.level);
  }
  return 0;
}

int commLib_UserGetPassword(const char* name, char* password, int room) {
  if (password && room > 0) password[0] = '\0';
  if (!name || !password || room <= 0) return -1;
  std::vector<User> users;
  if (!load(&users)) return -1;
  User* u = find(users, name);
  if (!u) return -1;
  copy_field(password, static_cast<size_t>(room), u->password);
  return 0;
}

int commLib_UserCheck(const char* name) {
  if (!name) return -1;
  std::vector<User> users;
  if (!load(&users)) return -1;
  return find(users, name) ? 0 : -1;
}

int commLib_UserAdd(const char* name, const char* password, int level) {
  if (!name || !password || !valid_name(name) || !valid_password(password) || !valid_level(level)) return -1;
  StoreLock lock;
  std::vector<User> users;
  if (!lock.ok() || !load(&users)) return -1;
  // Both tests use the list loaded under the lock, so another add cannot take the name or the last
  // slot before save.
  if (find(users, name) || users.size() >= static_cast<size_t>(USER_MAX)) return -1;
  users.push_back({name, password, level});
  return save(users) ? 0 : -1;
}

int commLib_UserModify(const char* name, const char* password, int level) {
  if (!name || !password || !valid_password(password) || !valid_level(level)) return -1;
  StoreLock lock;
  std::vector<User> users;
  if (!lock.ok() || !load(&users)) return -1;
  User* u = find(users, name);
  if (!u) return -1;
  u->password = password;
  u->level = level;
  return save(users) ? 0 : -1;
}

int commLib_UserDelete(const char* name) {
  // Deleting admin would not last: the next parse would bring it back with an empty password.
  if (!name || std::strcmp(name, "admin") == 0) return -1;
  StoreLock lock;
  std::vector<User> users;
  if (!lock.ok() || !load(&users)) return -1;
  for (auto it = users.begin(); it != users.end(); ++it) {
    if (it->name == name) {
      // erase invalidates the iterator, so the loop must end here.
      users.erase(it);
      return save(users) ? 0 : -1;
    }
  }
  return -1;
}

int commLib_UserGetAnonymous() {
  char value[8];
  // The result is 1 only when the value is exactly 0; a failed read gives 0.
  if (sys_parse(KANDOR_SECURE_FILE, "enable", value, sizeof value) != 0) return 0;
  return std::strcmp(value, "0") == 0 ? 1 : 0;
}

int CheckAnonymousViewer() { return commLib_UserGetAnonymous(); }

int CheckUserPasswd(const char* name, const char* password) {
  if (!name || !password || !*name || !*password) return -1;
  std::vector<User> users;
  if (!load(&users)) return -1;
  User* u = find(users, name);
  // An account with an empty password cannot log in here, which includes the admin entry that
  // parse supplies.
  if (!u || u->password.empty()) return -1;
  return same_secret(u->password, password) ? 0 : -1;
}
