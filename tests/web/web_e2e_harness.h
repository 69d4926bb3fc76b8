// The end-to-end harness of the web tests: a simulated camera with the real
// web under the stand-in system manager, readiness collector and front end
// (a camera root and IPC key base of its own), socat on the CGI socket,
// curl through the front end, and the groups the system manager recorded.
// The process, root and wait helpers are tests/support/e2e_support.h.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"
#include "global_setting.h"
#include "kandor.h"
#include "pelmet.h"
#include "queue_msg.h"

namespace {

using test_support::run;
using test_support::slurp;
using test_support::spawn;
using test_support::stop;
using test_support::wait_for;

// A peer program must be there; on CI its absence is a failure.
inline bool have_peer(const char* name) { return test_support::require_program(name); }

// One recorded message of web to the system manager.
using Group = test_support::Recorded;
inline std::vector<Group> groups(const std::string& root) {
  return test_support::read_recorded(root + "/var/log/sysmgr_groups.bin");
}

// A simulated camera with web: system manager, readiness collector, web, front end.
struct Camera {
  test_support::CameraRoot dir{"/tmp/web_e2e", 0x33000000L};
  std::string root = dir.path();
  long base = dir.base();
  pid_t sysmgr = -1, readyd = -1, frontend = -1;
  int port = 0;
  GlobalSetting* shm = nullptr;

  explicit Camera(bool with_web = true) {
    run("printf '3:admin:pw\\n1:guest:gpw\\n' >'" + root + "/mnt/user/conf.d/users'");
    sysmgr = test_support::start_sysmgr(SYSMGR_BIN, root);
    shm = test_support::open_setting_image();
    readyd = spawn({READYD_BIN}, root + "/readyd.out");
    frontend = test_support::start_frontend(FRONTEND_BIN, root, &port);
    if (with_web) start_web();
  }
  void start_web() {
    const pid_t parent = spawn({WEB_BIN, "--daemon", "--pidfile", "/var/run/web.pid"}, root + "/web.out");
    int status = 0;
    waitpid(parent, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(test_support::wait_for_file(root + "/tmp/sckcgi.0"));
    parent_pid = parent;
  }
  ~Camera() {
    test_support::stop_by_pidfile(root + "/var/run/web.pid");
    stop(frontend);
    stop(readyd);
    if (shm) shmdt(shm);
    stop(sysmgr);
  }
  long web_pid() const {
    long pid = 0;
    std::istringstream(slurp(root + "/var/run/web.pid")) >> pid;
    return pid;
  }
  std::string sock() const { return root + "/tmp/sckcgi.0"; }
  // One request through socat: what came back.
  std::string cgi(const std::string& text) const {
    return test_support::socat_request(sock(), root + "/request.txt", text);
  }
  std::string curl(const std::string& args, const std::string& path) const {
    return run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + args +
               " 'http://127.0.0.1:" + std::to_string(port) + path + "'");
  }
  std::string curl_body(const std::string& args, const std::string& path) const {
    return run("curl -s --max-time 20 " + args + " 'http://127.0.0.1:" + std::to_string(port) + path + "'");
  }
  // Web main turns notices into groups within a few passes.
  size_t settle(size_t before) const {
    wait_for([&] { return groups(root).size() > before; }, 500);
    return groups(root).size();
  }
  pid_t parent_pid = -1;
};

}  // namespace
