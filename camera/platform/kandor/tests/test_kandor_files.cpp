// File helpers and the user store, under a private camera root.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kandor_files.h"
#include "kandor_host.h"
#include "kandor_users.h"

namespace {

// Runs the file helpers and the user store on real files in a temporary directory made afresh for
// each test. The fixture points CAMERA_ROOT at it and host_path turns a fixed camera path into one
// below it, so put writes what ReadFile, sys_parse and the user calls then read under the same
// camera path. The user tests share the fixture through an alias and begin with no users file. Two
// tests feed randomly edited files from fixed seeds and check bounds and result codes, not exact
// values.
class KandorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kandorfilesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Overwrites the value left by the test before, whose directory is gone by now. The root has
    // to be set before the first host_path or camera call of the test.
    setenv("CAMERA_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // Writes a camera file under the root.
  void put(const char* fixed, const std::string& text) {
    std::string path = host_path(fixed);
    host_make_parent_dirs(path);
    // Binary mode with truncation: a second put to the same path replaces the whole text, and line
    // ends such as \r\n reach the reader unchanged.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string root_;
};

TEST_F(KandorFiles, ReadFileDropsTheLineEndAndStaysInItsBuffer) {
  put("/mnt/user/conf.d/language", "English\n");
  char buf[32];
  EXPECT_EQ(ReadFile(buf, "/mnt/user/conf.d/language", sizeof buf), 7);
  EXPECT_STREQ(buf, "English");
  // All trailing line-end characters go, not just one: the file has 10 bytes and 7 remain.
  put("/mnt/user/conf.d/language", "Italien\r\n\n");
  EXPECT_EQ(ReadFile(buf, "/mnt/user/conf.d/language", sizeof buf), 7);
  EXPECT_STREQ(buf, "Italien");
  put("/tmp/long", std::string(100, 'z'));
  char small[8];
  EXPECT_EQ(ReadFile(small, "/tmp/long", sizeof small), 7);
  EXPECT_STREQ(small, "zzzzzzz");
  // buf still holds Italien here, so the empty string shows that a failed read clears the buffer.
  EXPECT_EQ(ReadFile(buf, "/tmp/missing", sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ReadFile(buf, nullptr, sizeof buf), -1);
  EXPECT_EQ(ReadFile(buf, "/tmp/long", 0), -1);
}

TEST_F(KandorFiles, MakefileIsZeroFilledOfTheSize) {
  std::string dir = host_path("/mnt/sd/record/dev/");
  host_make_parent_dirs(dir);
  // An older file of the same name must not show through: the first probe below reads where these
  // 11 bytes were.
  put("/mnt/sd/record/dev/1.rec", "old content");
  ASSERT_EQ(sys_makefile("/mnt/sd/record/dev/1.rec", 134217728), 0);
  struct stat st {};
  ASSERT_EQ(stat(host_path("/mnt/sd/record/dev/1.rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 134217728);
  int fd = open(host_path("/mnt/sd/record/dev/1.rec").c_str(), O_RDONLY);
  // Samples the start, the 64 KiB offset and the last 16 bytes instead of reading all 128 MiB. A
  // full read at 134217712 also shows that the data reaches the stated size.
  for (off_t at : {static_cast<off_t>(0), static_cast<off_t>(65536), static_cast<off_t>(134217728 - 16)}) {
    char buf[16];
    ASSERT_EQ(pread(fd, buf, sizeof buf, at), 16);
    for (char c : buf) EXPECT_EQ(c, 0);
  }
  close(fd);
  // Zero is a valid size, a negative one is not, and a missing directory is a failure rather than
  // something the call creates.
  EXPECT_EQ(sys_makefile("/mnt/sd/record/dev/2.rec", 0), 0);
  EXPECT_EQ(sys_makefile("/mnt/sd/record/dev/3.rec", -1), -1);
  EXPECT_EQ(sys_makefile("/mnt/sd/nodir/x.rec", 10), -1);
}

TEST_F(KandorFiles, TouchCreatesEmptyAndKeepsContent) {
  host_make_parent_dirs(host_path("/mnt/sd/record/"));
  ASSERT_EQ(sys_touch("/mnt/sd/record/Rekkon.exe"), 0);
  struct stat st {};
  ASSERT_EQ(stat(host_path("/mnt/sd/record/Rekkon.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  put("/mnt/sd/record/keep", "data");
  ASSERT_EQ(sys_touch("/mnt/sd/record/keep"), 0);
  ASSERT_EQ(stat(host_path("/mnt/sd/record/keep").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(sys_touch("/no/such/dir/file"), -1);
}

TEST_F(KandorFiles, ParseKeyValue) {
  // Each line is one parsing rule: blanks around key and value are trimmed, the first of two equal
  // keys wins, and only the first = splits, so eq gives a=b. The 2000-character line must not keep
  // the reader from last, which ends without a line end.
  put("/etc/camera.conf",
      "# superuser\n"
      "  superuser_pw = s3cret \n"
      "empty=\n"
      "novalue\n"
      "key=first\n"
      "key=second\n"
      "eq=a=b\r\n" +
          std::string(2000, 'x') + "=long\n" + "last=end");
  struct Case {
    const char* key;
    int result;
    const char* value;
  };
  // A key with nothing after = is found and empty, while a line without = does not count as a key.
  // superuser must not match as a prefix of superuser_pw.
  const Case cases[] = {
      {"superuser_pw", 0, "s3cret"}, {"empty", 0, ""},        {"novalue", -1, ""},
      {"key", 0, "first"},           {"eq", 0, "a=b"},        {"last", 0, "end"},
      {"missing", -1, ""},           {"# superuser", -1, ""}, {"", -1, ""},
      {"superuser", -1, ""},
  };
  for (const Case& c : cases) {
    // Prefilled so that a miss has to clear the value: the expected text is empty for every -1
    // row.
    char value[64] = "junk";
    EXPECT_EQ(sys_parse("/etc/camera.conf", c.key, value, sizeof value), c.result) << c.key;
    EXPECT_STREQ(value, c.value) << c.key;
  }
  // A value too long for the buffer is cut, not refused: s3cret into 4 bytes leaves 3 characters
  // and the terminator, and the result is still 0.
  char small[4];
  EXPECT_EQ(sys_parse("/etc/camera.conf", "superuser_pw", small, sizeof small), 0);
  EXPECT_STREQ(small, "s3c");
  char value[8];
  EXPECT_EQ(sys_parse("/etc/none.conf", "key", value, sizeof value), -1);
}

TEST_F(KandorFiles, ParseSurvivesMutatedFiles) {
  const std::string base = "a=1\nbb = 22\n#c=3\nkey=value\n\n  d=\n";
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    std::string text = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // Earlier edits may have erased everything, and a modulo by zero must not happen.
      size_t at = text.empty() ? 0 : rng() % text.size();
      switch (rng() % 4) {
        case 0:
          if (!text.empty()) text[at] = static_cast<char>(rng() % 256);
          break;
        case 1: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
        case 2:
          if (!text.empty()) text.erase(at, 1);
          break;
        // Inserts up to 2999 copies of =, > or ?, so some lines are far longer than usual and may
        // consist of separators.
        default: text.insert(at, std::string(rng() % 3000, static_cast<char>('=' + rng() % 3)));
      }
    }
    put("/etc/fuzz.conf", text);
    for (const char* key : {"a", "bb", "key", "d", "="}) {
      // Left uninitialised on purpose of the check below: strlen is valid only if sys_parse
      // terminates the value on a miss too.
      char value[16];
      int r = sys_parse("/etc/fuzz.conf", key, value, sizeof value);
      EXPECT_TRUE(r == 0 || r == -1);
      EXPECT_LT(std::strlen(value), sizeof value);
    }
  }
}

// ---- users -------------------------------------------------------------------

using KandorUsers = KandorFiles;

TEST_F(KandorUsers, FreshStoreHasAdminWithoutPassword) {
  UserList list;
  ASSERT_EQ(commLib_UserGetList(&list), 0);
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(list.entry[0].name, "admin");
  EXPECT_STREQ(list.entry[0].password, "");
  EXPECT_EQ(list.entry[0].level, 3u);
  EXPECT_EQ(CheckUserPasswd("admin", ""), -1);  // an empty password never logs in
  EXPECT_EQ(commLib_UserCheck("admin"), 0);
  EXPECT_EQ(commLib_UserAdd("admin", "x", 3), -1);  // exists already
  EXPECT_EQ(commLib_UserDelete("admin"), -1);
  ASSERT_EQ(commLib_UserModify("admin", "4dm1n", 3), 0);
  EXPECT_EQ(CheckUserPasswd("admin", "4dm1n"), 0);
  // One character short and one too many both fail, so the comparison covers the whole password
  // and not a prefix.
  EXPECT_EQ(CheckUserPasswd("admin", "4dm1"), -1);
  EXPECT_EQ(CheckUserPasswd("admin", "4dm1nn"), -1);
  struct stat st {};
  // The modify above wrote the store, so the file exists now. Its entries hold passwords, hence
  // access for the owner alone.
  ASSERT_EQ(stat(host_path(KANDOR_USERS_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KandorUsers, AddModifyDeleteAndTheTwentyLimit) {
  // Colons also separate the fields of a stored line, so the password has to be its last field and
  // run to the line end.
  ASSERT_EQ(commLib_UserAdd("guest1", "pw:with:colons", 1), 0);
  EXPECT_EQ(CheckUserPasswd("guest1", "pw:with:colons"), 0);
  char pw[16];
  EXPECT_EQ(commLib_UserGetPassword("guest1", pw, sizeof pw), 0);
  EXPECT_STREQ(pw, "pw:with:colons");
  char tiny[3];
  EXPECT_EQ(commLib_UserGetPassword("guest1", tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "pw");
  EXPECT_EQ(commLib_UserGetPassword("nobody", pw, sizeof pw), -1);
  // admin and guest1 take two places, and these USER_MAX - 2 users fill the rest.
  for (int i = 2; i < USER_MAX; ++i) ASSERT_EQ(commLib_UserAdd(("u" + std::to_string(i)).c_str(), "p", 2), 0) << i;
  EXPECT_EQ(commLib_UserAdd("one_too_many", "p", 2), -1);
  UserList list;
  ASSERT_EQ(commLib_UserGetList(&list), 0);
  EXPECT_EQ(list.count, USER_MAX);
  EXPECT_STREQ(list.entry[1].name, "guest1");  // store order
  EXPECT_EQ(list.entry[1].level, 1u);
  ASSERT_EQ(commLib_UserModify("guest1", "new", 2), 0);
  EXPECT_EQ(CheckUserPasswd("guest1", "pw:with:colons"), -1);
  EXPECT_EQ(CheckUserPasswd("guest1", "new"), 0);
  EXPECT_EQ(commLib_UserModify("nobody", "x", 2), -1);
  ASSERT_EQ(commLib_UserDelete("guest1"), 0);
  EXPECT_EQ(commLib_UserCheck("guest1"), -1);
  EXPECT_EQ(commLib_UserDelete("guest1"), -1);
  // The deletion gave one place back, so an add works again where one_too_many was refused.
  EXPECT_EQ(commLib_UserAdd("one_more", "p", 2), 0);
}

TEST_F(KandorUsers, InvalidValuesAreRefused) {
  struct Case {
    const char* name;
    const char* password;
    int level;
  };
  // Every row has one bad field. A colon in the name would shift the fields of the stored line and
  // a line break would split it; 16 characters leave no room for the terminator; levels run from 1
  // to 3.
  const Case bad[] = {
      {"", "p", 1},
      {"a:b", "p", 1},
      {"line\nbreak", "p", 1},
      {"0123456789abcdef", "p", 1},
      {"ok", "pass\nword", 1},
      {"ok", "0123456789abcdef", 1},
      {"ok", "p", 0},
      {"ok", "p", 4},
  };
  for (const Case& c : bad) EXPECT_EQ(commLib_UserAdd(c.name, c.password, c.level), -1) << c.name;
  EXPECT_EQ(commLib_UserAdd(nullptr, "p", 1), -1);
  EXPECT_EQ(commLib_UserAdd("ok", nullptr, 1), -1);
  EXPECT_EQ(commLib_UserModify("admin", "x\ny", 3), -1);
  EXPECT_EQ(commLib_UserAdd("0123456789abcde", "0123456789abcde", 2), 0);  // 15 each fit
  EXPECT_EQ(CheckUserPasswd("0123456789abcde", "0123456789abcde"), 0);
  EXPECT_EQ(CheckUserPasswd(nullptr, "x"), -1);
  EXPECT_EQ(CheckUserPasswd("admin", nullptr), -1);
}

TEST_F(KandorUsers, AnonymousViewingFollowsTheSecureFile) {
  EXPECT_EQ(CheckAnonymousViewer(), 0);  // no file: credentials required
  put(KANDOR_SECURE_FILE, "enable=0\n");
  EXPECT_NE(CheckAnonymousViewer(), 0);
  EXPECT_NE(commLib_UserGetAnonymous(), 0);
  put(KANDOR_SECURE_FILE, "enable=1\n");
  EXPECT_EQ(CheckAnonymousViewer(), 0);
  // Text that is not a number must not open viewing. A plain atoi would read zero as 0, the value
  // that allows it.
  put(KANDOR_SECURE_FILE, "enable=zero\n");
  EXPECT_EQ(CheckAnonymousViewer(), 0);
}

TEST_F(KandorUsers, ConcurrentAddsAllLand) {
  std::vector<std::thread> t;
  for (int i = 0; i < 4; ++i)
    t.emplace_back([i] {
      // i * 4 + j gives the names t0 to t15 without a repeat, so no add can fail as a duplicate.
      // An update lost between threads would leave fewer than these 16 plus admin.
      for (int j = 0; j < 4; ++j) EXPECT_EQ(commLib_UserAdd(("t" + std::to_string(i * 4 + j)).c_str(), "p", 1), 0);
    });
  for (auto& th : t) th.join();
  UserList list;
  ASSERT_EQ(commLib_UserGetList(&list), 0);
  EXPECT_EQ(list.count, 17);
}

TEST_F(KandorUsers, MutatedStoreNeverBreaksTheList) {
  const std::string base = "3:admin:root\n1:guest:g\n2:op:o:p\n";
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    // Every hundredth round starts with 33 users, more than the list can take, to exercise the cut
    // at USER_MAX.
    if (round % 100 == 0) {
      for (int i = 0; i < 30; ++i) text += "1:x" + std::to_string(i) + ":y\n";
    }
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = text.empty() ? 0 : rng() % text.size();
      switch (rng() % 3) {
        case 0:
          if (!text.empty()) text[at] = static_cast<char>(rng() % 256);
          break;
        // Runs of up to 39 equal bytes can make a name or password longer than the 15 characters
        // that fit.
        case 1: text.insert(at, std::string(rng() % 40, static_cast<char>(rng() % 256))); break;
        default:
          if (!text.empty()) text.erase(at, 1 + rng() % 5);
      }
    }
    put(KANDOR_USERS_FILE, text);
    UserList list;
    ASSERT_EQ(commLib_UserGetList(&list), 0);
    // However damaged the file is, the call succeeds and admin is present, so the list is never
    // empty.
    ASSERT_GE(list.count, 1);
    ASSERT_LE(list.count, USER_MAX);
    bool admin = false;
    for (int i = 0; i < list.count; ++i) {
      const UserEntry& u = list.entry[i];
      // Looks for the terminator inside the array first; strlen and strcmp below depend on it.
      ASSERT_NE(std::memchr(u.name, 0, sizeof u.name), nullptr);
      ASSERT_NE(std::memchr(u.password, 0, sizeof u.password), nullptr);
      ASSERT_GE(u.level, 1u);
      ASSERT_LE(u.level, 3u);
      ASSERT_GT(std::strlen(u.name), 0u);
      admin = admin || std::strcmp(u.name, "admin") == 0;
    }
    EXPECT_TRUE(admin);
  }
}

}  // namespace
