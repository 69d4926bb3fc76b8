/*
 * Runs the single poll loop behind a simulated camera module. Bytes read from the pty go to
 * on_bytes, and each whole line from a control client goes to on_control, whose answer is written
 * back with a line end. The line and the log are opened before the loop and kept as file-level
 * state, through which the callbacks send and log. Callbacks run on the loop's own thread, so a
 * slow one holds up the line and the clients alike.
 */
#include "serial_sim.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

int g_line = -1;
FILE* g_log = nullptr;
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int64_t mono_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int listen_on(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a {};
  a.sun_family = AF_UNIX;
  if (s < 0 || path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) return -1;
  return s;
}

}  // namespace

void serial_sim_log(const char* fmt, ...) {
  if (!g_log) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g_log, fmt, ap);
  va_end(ap);
  std::fputc('\n', g_log);
  std::fflush(g_log);
}

std::string serial_sim_hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

// The line is non-blocking, so a full one is polled for up to 10 ms per try. After 200 tries,
// about 2 s at most, the remaining bytes are dropped, so a far end that stops reading cannot hang
// the loop.
void serial_sim_send(const uint8_t* bytes, size_t n) {
  size_t done = 0;
  for (int tries = 0; done < n && tries < 200; ++tries) {
    ssize_t w = write(g_line, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    struct pollfd p {
      g_line, POLLOUT, 0
    };
    poll(&p, 1, 10);
  }
}

int serial_sim_run(const SerialSim& sim, int argc, char** argv) {
  std::string pty, root, control_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--pty")
      pty = argv[i + 1];
    else if (k == "--root")
      root = argv[i + 1];
    else if (k == "--control")
      control_path = argv[i + 1];
  }
  if (pty.empty() || control_path.empty()) {
    std::fprintf(stderr, "usage: %s --pty PATH --root DIR --control SOCKET\n", sim.name);
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  // A client that closes before its answer is written must not end the simulator.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string log_dir = root + "/var/log";
  mkdir((root + "/var").c_str(), 0755);
  mkdir(log_dir.c_str(), 0755);
  g_log = std::fopen((log_dir + "/" + sim.name + ".log").c_str(), "a");
  g_line = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!g_log || g_line < 0) {
    std::fprintf(stderr, "%s: cannot open %s or the log\n", sim.name, pty.c_str());
    return 1;
  }
  struct termios t;
  if (tcgetattr(g_line, &t) == 0) {
    // Raw mode keeps the terminal layer from echoing, line-buffering or translating the bytes.
    cfmakeraw(&t);
    tcsetattr(g_line, TCSANOW, &t);
  }
  int lsock = listen_on(control_path);
  if (lsock < 0) {
    std::fprintf(stderr, "%s: cannot listen on %s\n", sim.name, control_path.c_str());
    return 1;
  }
  std::vector<int> clients;
  std::map<int, std::string> pending;
  int64_t last_byte = mono_ms();
  bool waiting = false;  // bytes handed on since the last quiet call
  while (!g_stop) {
    std::vector<pollfd> fds = {{g_line, POLLIN, 0}, {lsock, POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    poll(fds.data(), fds.size(), waiting ? 50 : 500);
    if (fds[0].revents & POLLIN) {
      uint8_t buf[512];
      ssize_t n = read(g_line, buf, sizeof buf);
      if (n > 0) {
        last_byte = mono_ms();
        waiting = true;
        sim.on_bytes(buf, static_cast<size_t>(n));
      }
    }
    // The first call after a read reports about 0 ms, later ones come every 50 ms or so. Past 1000
    // ms the calls stop and poll returns to its 500 ms timeout until another byte comes.
    if (waiting && sim.on_quiet) sim.on_quiet(mono_ms() - last_byte);
    if (mono_ms() - last_byte > 1000) waiting = false;
    if (fds[1].revents & POLLIN) {
      int c = accept4(lsock, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) clients.push_back(c);
    }
    // Entries from 2 on are the clients polled this round. One accepted just above waits for the
    // next round, and erasing from clients leaves this loop's list alone.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int c = fds[i].fd;
      char buf[1024];
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) {
        close(c);
        pending.erase(c);
        std::erase(clients, c);
        continue;
      }
      // A read may end inside a command: "stats\nmo" answers "stats" and keeps "mo" until the rest
      // arrives.
      std::string& acc = pending[c];
      acc.append(buf, static_cast<size_t>(n));
      if (acc.size() > 65536) acc.clear();
      size_t nl;
      while ((nl = acc.find('\n')) != std::string::npos) {
        std::string reply = sim.on_control(acc.substr(0, nl)) + "\n";
        acc.erase(0, nl + 1);
        (void)!write(c, reply.data(), reply.size());
      }
    }
  }
  for (int c : clients) close(c);
  close(lsock);
  unlink(control_path.c_str());
  close(g_line);
  std::fclose(g_log);
  return 0;
}
