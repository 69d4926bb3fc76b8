// What the end-to-end suites share: a temporary camera root with its own IPC
// key base, free loopback ports, starting and stopping daemons as child
// processes, waiting (bounded) for files, lines and conditions, running peer
// programs, and reading the messages the stand-in system manager recorded.
// The module fixtures of the unit tests (camera/streamer/tests/) take their
// temporary folders, ports, waits and commands from here too.
//
// Everything is in namespace test_support; a suite's harness header brings
// the names it uses into its own scope (web_e2e_harness.h, wsdevd_harness.h).
//
//   test_support::CameraRoot cam("/tmp/my_e2e", 0x36000000L);   // sets CAMERA_ROOT, CAMERA_IPC_BASE
//   pid_t sysmgr = test_support::start_sysmgr(SYSMGR_BIN, cam.path());
//   ...
//   test_support::stop(sysmgr);
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "global_setting.h"
#include "kandor.h"
#include "peer_check.h"
#include "queue_msg.h"

namespace test_support {

// Runs a shell command (a peer: curl, socat, ffprobe, xmllint ...) and
// returns what it printed on stdout; *status, when asked for, gets its exit
// status (-1 when it did not exit normally; left alone when it did not start).
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// One request on a local stream socket (web's CGI socket) through socat, the
// request written to the file `scratch` first: what came back. socat waits up
// to 30 s for an answer after the request; a daemon that closes ends it at once.
inline std::string socat_request(const std::string& sock, const std::string& scratch, const std::string& text) {
  std::ofstream(scratch, std::ios::binary) << text;
  return run("socat -t 30 - UNIX-CONNECT:'" + sock + "' <'" + scratch + "'");
}

// A fresh folder named prefix and six more characters ("/tmp/media_pics_"
// gives "/tmp/media_pics_a1B2c3"); "" when it cannot be made.
inline std::string temp_dir(const std::string& prefix) {
  std::string tmpl = prefix + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Polls ok every poll_ms until it holds or limit_ms have passed on the
// steady clock; the last answer counts. The limit only guards against a hang.
inline bool poll_until(const std::function<bool()>& ok, int limit_ms, int poll_ms = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return ok();
}

// Polls ok every 10 ms, at most ms / 10 times; the last answer counts.
inline bool wait_for(const std::function<bool()>& ok, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (ok()) return true;
    usleep(10000);
  }
  return ok();
}

inline bool wait_for_file(const std::string& path, int ms = 10000) {
  return wait_for([&] { return access(path.c_str(), F_OK) == 0; }, ms);
}

// Waits until the file (a daemon's log, a stand-in's record) holds text.
inline bool wait_for_text(const std::string& path, const std::string& text, int ms = 10000) {
  return wait_for([&] { return slurp(path).find(text) != std::string::npos; }, ms);
}

// Whether a program is on PATH.
inline bool have_program(const char* name) { return !run(std::string("command -v ") + name).empty(); }

// Like have_program, and with CI=true a missing program is already a failure.
inline bool require_program(const char* name) {
  if (have_program(name)) return true;
  if (peers_required()) ADD_FAILURE() << name << " is needed";
  return false;
}

// Starts argv[0] (a path) with argv; its stdout and stderr go to the file out.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& out) {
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

// Starts args[0] (looked up on PATH when it names no folder) with its output
// thrown away; the child gets SIGTERM when the test process dies first.
inline pid_t spawn(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1), dup2(null, 2);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Sends sig and waits up to 10 s for the child to end, then kills it; returns
// its wait status (-1 for no child).
inline int stop(pid_t pid, int sig = SIGTERM) {
  if (pid <= 0) return -1;
  kill(pid, sig);
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

// SIGTERM to a child of spawn, waited for (killed after 10 s, as stop());
// pid becomes -1.
inline void end_child(pid_t& pid) {
  if (pid <= 0) return;
  stop(pid);
  pid = -1;
}

// Stops a daemon that forked away from us, by the pid in its pid file.
inline void stop_by_pidfile(const std::string& pidfile, int ms = 10000) {
  long pid = 0;
  std::istringstream(slurp(pidfile)) >> pid;
  if (pid <= 0) return;
  kill(static_cast<pid_t>(pid), SIGTERM);
  wait_for([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }, ms);
}

// A loopback port of the socket type (SOCK_STREAM, SOCK_DGRAM) that was free
// a moment ago; 0 when no socket could be had.
inline int free_port(int type = SOCK_STREAM) {
  const int s = socket(AF_INET, type, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  close(s);
  return ok ? ntohs(a.sin_port) : 0;
}

inline int free_tcp_port() { return free_port(SOCK_STREAM); }

// An even UDP port above 1024 with the count - 1 ports after it free too
// (an RTP/RTCP pair by default); 0 when none turned up in 100 tries.
inline int free_even_udp_port(int count = 2) {
  for (int i = 0; i < 100; ++i) {
    const int p = free_port(SOCK_DGRAM) & ~1;
    if (p <= 1024 || p + count > 65536) continue;
    bool ok = true;
    for (int k = 0; k < count && ok; ++k) {
      const int s = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in x{};
      x.sin_family = AF_INET;
      x.sin_port = htons(static_cast<uint16_t>(p + k));
      ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&x), sizeof(x)) == 0;
      if (s >= 0) close(s);
    }
    if (ok) return p;
  }
  return 0;
}

// Whether something accepts on loopback port now.
inline bool listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// An IPC key base of this test process inside a suite's region, so that
// suites and their processes run side by side.
inline long ipc_base(long region) { return region + (static_cast<long>(getpid()) % 4096) * 0x1000; }

// A temporary camera root: a fresh folder with the camera's writable
// folders, CAMERA_ROOT and CAMERA_IPC_BASE set for this process and the
// daemons it starts; removed again at the end.
class CameraRoot {
 public:
  CameraRoot(const std::string& prefix, long region) : base_(ipc_base(region)) {
    std::string tmpl = prefix + ".XXXXXX";
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data())) path_ = dir.data();
    EXPECT_FALSE(path_.empty()) << "mkdtemp " << tmpl;
    setenv("CAMERA_ROOT", path_.c_str(), 1);
    setenv("CAMERA_IPC_BASE", std::to_string(base_).c_str(), 1);
    run("mkdir -p '" + path_ + "/mnt/user/conf.d' '" + path_ + "/var/run'");
  }
  ~CameraRoot() {
    if (!path_.empty()) run("rm -rf '" + path_ + "'");
  }
  CameraRoot(const CameraRoot&) = delete;
  CameraRoot& operator=(const CameraRoot&) = delete;
  const std::string& path() const { return path_; }
  long base() const { return base_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
  long base_;
};

// The stand-in system manager, started and ready (it prints "running" once
// its queues and the setting image exist).
inline pid_t start_sysmgr(const std::string& bin, const std::string& root) {
  const pid_t pid = spawn({bin, "run"}, root + "/sysmgr.out");
  EXPECT_TRUE(wait_for_text(root + "/sysmgr.out", "running"));
  return pid;
}

// The system manager's shared setting image (null when it cannot be mapped).
inline GlobalSetting* open_setting_image() {
  void* p = nullptr;
  EXPECT_GE(cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p), 0);
  return static_cast<GlobalSetting*>(p);
}

// The stand-in HTTP front end on a port of its own choosing, stored in *port.
inline pid_t start_frontend(const std::string& bin, const std::string& root, int* port) {
  const pid_t pid = spawn({bin, "--port", "0"}, root + "/frontend.out");
  EXPECT_TRUE(wait_for([&] { return std::sscanf(slurp(root + "/frontend.out").c_str(), "port %d", port) == 1; }));
  return pid;
}

// One message the stand-in system manager recorded: the header, the
// parameter word, and the data bytes of a kind-2 message.
struct Recorded {
  QueueMsgHeader h;
  uint32_t param;
  std::string data;
};

// The records of a stand-in's record file (20-byte header, parameter word,
// data); a record still being written at the end is left for the next read.
inline std::vector<Recorded> read_recorded(const std::string& path) {
  const std::string bin = slurp(path);
  std::vector<Recorded> out;
  size_t at = 0;
  while (at + 24 <= bin.size()) {
    Recorded r;
    std::memcpy(&r.h, bin.data() + at, 20);
    std::memcpy(&r.param, bin.data() + at + 20, 4);
    const size_t n = r.h.kind == MSG_KIND_DATA ? r.h.length : 0;
    if (n > bin.size() - at - 24) break;
    r.data = bin.substr(at + 24, n);
    at += 24 + n;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace test_support
