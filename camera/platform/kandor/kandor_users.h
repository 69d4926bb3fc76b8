// The camera's user accounts and the anonymous-viewing switch.
//
// Store: the camera file "/mnt/user/conf.d/users", owner-only (0600), one line
// per user "<level>:<name>:<password>" (level 1 guest, 2 operator, 3
// administrator), at most 20 lines, replaced whole on every change (written
// to a temporary file and renamed, under an flock of "users.lock" beside it).
// Passwords are kept in clear because the callers need them so: the user list
// hands them out as text, and ONVIF PasswordDigest and the search/playback
// logins compare against the clear password. Never log them.
//
// Without the file the store holds one user "admin" (level 3) with an empty
// password: the account exists so that it can be modified, and an empty
// password never logs in. There is no built-in password.
//
// Names: 1-15 bytes, no ":" and no control characters. Passwords: 0-15 bytes,
// no control characters (":" is allowed: it is the last field).
//
// Anonymous viewing: the camera file "/mnt/user/conf.d/secure" holds
// "enable=1" (credentials required) or "enable=0" (viewing allowed without
// them), written by the web daemon's user page. A missing file or any other
// value means credentials are required.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int USER_MAX = 20;
constexpr const char* KANDOR_USERS_FILE = "/mnt/user/conf.d/users";
constexpr const char* KANDOR_SECURE_FILE = "/mnt/user/conf.d/secure";

// Record filled by commLib_UserGetList (binding: the web daemon reads it by
// offset). Some callers view bytes 16..39 of an entry as a 24-character
// password field; the password is terminated within its first 16 bytes.
struct UserEntry {
  char name[16];      // NUL-terminated
  char password[16];  // NUL-terminated, clear text
  uint32_t level;     // 1 guest, 2 operator, 3 administrator
  uint32_t reserved;  // 0
};
struct UserList {
  int32_t count;  // 0..20
  UserEntry entry[USER_MAX];
};
static_assert(sizeof(UserEntry) == 40);
static_assert(offsetof(UserEntry, password) == 16);
static_assert(offsetof(UserEntry, level) == 32);
static_assert(sizeof(UserList) == 804);
static_assert(offsetof(UserList, entry) == 4);

// Fills the list (entries in store order, the rest zeroed): 0, or -1 when the
// store cannot be read.
int commLib_UserGetList(UserList* list);
// Copies the user's password (at most room - 1 characters): 0, or -1 when absent.
int commLib_UserGetPassword(const char* name, char* password, int room);
// 0 when the user exists, -1 when not.
int commLib_UserCheck(const char* name);
// 0 when added; -1 when the user exists, the store is full, or a value is invalid.
int commLib_UserAdd(const char* name, const char* password, int level);
// 0 when changed; -1 when the user is absent or a value is invalid.
int commLib_UserModify(const char* name, const char* password, int level);
// 0 when removed; -1 when absent, or for "admin" (the account always exists).
int commLib_UserDelete(const char* name);
// Non-zero when viewing without credentials is allowed.
int commLib_UserGetAnonymous();
int CheckAnonymousViewer();
// 0 when name and password are a valid pair (a non-empty password equal to
// the stored one); -1 otherwise.
int CheckUserPasswd(const char* name, const char* password);
