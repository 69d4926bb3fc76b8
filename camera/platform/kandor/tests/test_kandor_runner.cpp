// The two builds of the outside-command runner and the own address: the
// camera build runs every command whatever CAMERA_ROOT holds and reads the
// interface's address; the host build records commands, runs only programs
// under a non-empty root and takes the CAMERA_IP setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kandor_host.h"

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::string read_all(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kandor-runner-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("CAMERA_IP", "10.9.8.7", 1);
  }
  void TearDown() override {
    unsetenv("CAMERA_ROOT");
    unsetenv("CAMERA_IP");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
};

struct RootCase {
  const char* name;
  bool with_root;
};

#if CAMERA_BOARD_BUILD

TEST_F(Runner, CameraBuildRunsEveryCommandWithOrWithoutARoot) {
  for (const RootCase& c : {RootCase{"empty root", false}, RootCase{"host root", true}}) {
    SCOPED_TRACE(c.name);
    if (c.with_root)
      setenv("CAMERA_ROOT", dir_.c_str(), 1);
    else
      setenv("CAMERA_ROOT", "", 1);
    std::string out = dir_ + "/ran-" + (c.with_root ? "root" : "empty");
    EXPECT_EQ(host_system(("echo sync > '" + out + "'").c_str()), 0);
    EXPECT_EQ(read_all(out), "sync\n");
    int status = host_system("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // Nothing is recorded in place of running.
    EXPECT_FALSE(exists(dir_ + "/var/log/commands.log"));
  }
}

TEST_F(Runner, CameraBuildReadsTheInterfaceAddressNotTheSetting) {
  // This test build names the loopback interface in place of eth0.
  EXPECT_EQ(host_my_ip(), "127.0.0.1");
}

#else

TEST_F(Runner, HostBuildRecordsCommandsAndRunsOnlyProgramsUnderTheRoot) {
  std::string out = dir_ + "/touched";
  setenv("CAMERA_ROOT", "", 1);
  EXPECT_EQ(host_system(("/usr/bin/touch '" + out + "'").c_str()), 0);
  EXPECT_FALSE(exists(out));  // an empty root runs nothing
  setenv("CAMERA_ROOT", dir_.c_str(), 1);
  EXPECT_EQ(host_system("reboot"), 0);
  EXPECT_EQ(host_system(("/usr/bin/touch '" + out + "'").c_str()), 0);
  EXPECT_FALSE(exists(out));  // /usr/bin/touch is not under the root
  EXPECT_EQ(read_all(dir_ + "/var/log/commands.log"), "reboot\n/usr/bin/touch '" + out + "'\n");
}

TEST_F(Runner, HostBuildTakesTheAddressSetting) {
  EXPECT_EQ(host_my_ip(), "10.9.8.7");
  unsetenv("CAMERA_IP");
  EXPECT_EQ(host_my_ip(), "127.0.0.1");
}

#endif

}  // namespace
