// Outside commands and the camera's own address. Which of the two ways below
// is built is a build setting (CMake option CAMERA_BOARD_BUILD), never a
// decision taken at run time from the environment:
//   camera build  a command runs as the shell runs it ("reboot", "sync",
//                 "killall hw_watchdog_proc" ...); the own address is the one
//                 of the camera's interface (SIOCGIFADDR on "eth0")
//   host build    a command is appended to "<root>/var/log/commands.log" and
//                 runs only when its program is an executable found under a
//                 non-empty CAMERA_ROOT; the own address is the CAMERA_IP
//                 setting (default 127.0.0.1)
#include "kandor_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CAMERA_BOARD_BUILD
#define CAMERA_BOARD_BUILD 0
#endif
// Interface whose address the camera build reports (a test build may name another).
#ifndef CAMERA_OWN_INTERFACE
#define CAMERA_OWN_INTERFACE "eth0"
#endif

#if CAMERA_BOARD_BUILD
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace {

// Runs "/bin/sh -c line" and returns its wait status (-1 when it cannot start).
int run_shell(const std::string& line) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

#if CAMERA_BOARD_BUILD

int host_system(const char* command) {
  if (!command) return -1;
  std::fflush(nullptr);
  return run_shell(command);
}

std::string host_my_ip() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "0.0.0.0";
  struct ifreq req;
  std::memset(&req, 0, sizeof(req));
  std::snprintf(req.ifr_name, sizeof(req.ifr_name), "%s", CAMERA_OWN_INTERFACE);
  req.ifr_addr.sa_family = AF_INET;
  std::string ip = "0.0.0.0";
  if (ioctl(fd, SIOCGIFADDR, &req) == 0) {
    sockaddr_in addr;
    std::memcpy(&addr, &req.ifr_addr, sizeof(addr));
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text))) ip = text;
  }
  close(fd);
  return ip;
}

#else

int host_system(const char* command) {
  if (!command) return -1;
  std::string log = host_command_log();
  host_make_parent_dirs(log);
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fprintf(f, "%s\n", command);
    std::fclose(f);
  }
  // Run only a program that the simulated camera itself provides under its root.
  const char* root = std::getenv("CAMERA_ROOT");
  std::string r = root ? root : "";
  if (r.empty() || command[0] != '/') return 0;
  std::string prog(command, std::strcspn(command, " \t"));
  std::string local = r + prog;
  if (access(local.c_str(), X_OK) != 0) return 0;
  // The command line is the camera's own fixed text; the shell splits its words.
  return run_shell("exec '" + local + "'" + std::string(command + prog.size()));
}

std::string host_my_ip() {
  const char* v = std::getenv("CAMERA_IP");
  return (v && *v) ? v : "127.0.0.1";
}

#endif
