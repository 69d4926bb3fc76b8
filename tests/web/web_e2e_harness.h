// The end-to-end harness of the web tests: a simulated camera with the real
// web under the stand-in system manager, readiness collector and front end
// (a camera root and IPC key base of its own), socat on the CGI socket,
// curl through the front end, and the groups the system manager recorded.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "global_setting.h"
#include "kandor.h"
#include "pelmet.h"
#include "queue_msg.h"

#include <functional>

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool wait_for(const std::function<bool()>& ok, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (ok()) return true;
    usleep(10000);
  }
  return ok();
}

// A peer program must be there; on CI its absence is a failure.
bool have_peer(const char* name) {
  if (run(std::string("command -v ") + name).empty()) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      ADD_FAILURE() << name << " is needed";
    return false;
  }
  return true;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::fopen(out.c_str(), "w");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  return pid;
}

int stop(pid_t pid) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

// One recorded message of web to the system manager.
struct Group {
  QueueMsgHeader h;
  uint32_t param;
  std::string data;
};
std::vector<Group> groups(const std::string& root) {
  const std::string bin = slurp(root + "/var/log/sysmgr_groups.bin");
  std::vector<Group> out;
  size_t at = 0;
  while (at + 24 <= bin.size()) {
    Group g;
    std::memcpy(&g.h, bin.data() + at, 20);
    std::memcpy(&g.param, bin.data() + at + 20, 4);
    const size_t n = g.h.kind == 2 ? g.h.length : 0;
    g.data = bin.substr(at + 24, n);
    at += 24 + n;
    out.push_back(g);
  }
  return out;
}

// A simulated camera with web: system manager, readiness collector, web, front end.
struct Camera {
  std::string root;
  long base;
  pid_t sysmgr = -1, readyd = -1, frontend = -1;
  int port = 0;
  GlobalSetting* shm = nullptr;

  explicit Camera(bool with_web = true) {
    char dir[] = "/tmp/web_e2e.XXXXXX";
    root = mkdtemp(dir);
    base = 0x33000000L + (static_cast<long>(getpid()) % 4096) * 0x1000;
    setenv("CAMERA_ROOT", root.c_str(), 1);
    setenv("CAMERA_IPC_BASE", std::to_string(base).c_str(), 1);
    run("mkdir -p '" + root + "/mnt/user/conf.d' '" + root + "/var/run' && printf '3:admin:pw\\n1:guest:gpw\\n' >'" +
        root + "/mnt/user/conf.d/users'");
    sysmgr = spawn({SYSMGR_BIN, "run"}, root + "/sysmgr.out");
    EXPECT_TRUE(wait_for([&] { return slurp(root + "/sysmgr.out").find("running") != std::string::npos; }));
    void* p = nullptr;
    EXPECT_GE(cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p), 0);
    shm = static_cast<GlobalSetting*>(p);
    readyd = spawn({READYD_BIN}, root + "/readyd.out");
    frontend = spawn({FRONTEND_BIN, "--port", "0"}, root + "/frontend.out");
    EXPECT_TRUE(wait_for([&] { return std::sscanf(slurp(root + "/frontend.out").c_str(), "port %d", &port) == 1; }));
    if (with_web) start_web();
  }
  void start_web() {
    const pid_t parent = spawn({WEB_BIN, "--daemon", "--pidfile", "/var/run/web.pid"}, root + "/web.out");
    int status = 0;
    waitpid(parent, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait_for([&] { return access((root + "/tmp/sckcgi.0").c_str(), F_OK) == 0; }));
    parent_pid = parent;
  }
  ~Camera() {
    if (const long pid = web_pid(); pid > 0) {
      kill(static_cast<pid_t>(pid), SIGTERM);
      wait_for([&] { return kill(static_cast<pid_t>(pid), 0) != 0; });
    }
    stop(frontend);
    stop(readyd);
    if (shm) shmdt(shm);
    stop(sysmgr);
    run("rm -rf '" + root + "'");
  }
  long web_pid() const {
    long pid = 0;
    std::istringstream(slurp(root + "/var/run/web.pid")) >> pid;
    return pid;
  }
  std::string sock() const { return root + "/tmp/sckcgi.0"; }
  // One request through socat: what came back.
  std::string cgi(const std::string& text) const {
    const std::string file = root + "/request.txt";
    std::ofstream(file, std::ios::binary) << text;
    return run("socat -t 5 - UNIX-CONNECT:'" + sock() + "' <'" + file + "'");
  }
  std::string curl(const std::string& args, const std::string& path) const {
    return run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + args + " 'http://127.0.0.1:" +
               std::to_string(port) + path + "'");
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
