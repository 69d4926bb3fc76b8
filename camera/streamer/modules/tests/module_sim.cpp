/*
 * Runs a module simulator behind a pty pair in a temporary directory, and lets tests steer it and
 * read what it logged. The instance is made on first use and kept until the process ends. Starting
 * goes in a fixed order, as each step needs the one before: directory, environment variable, pty
 * pair, simulator, control socket. Commands and their answers pass over the socket, while received
 * frames are found by reading the log file again at each look.
 */
#include "module_sim.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

bool wait_until(const std::function<bool()>& pred, int ms) { return test_support::poll_until(pred, ms, 2); }
// The simulator ends with the test process, also when that one is killed,
// and holds none of its output.
using test_support::end_child;
using test_support::spawn;

std::unique_ptr<ModuleSim> g_sim;

}  // namespace

// The first call decides: later ones get the same instance and their arguments are not used. A
// failed start is kept as well and not tried again.
ModuleSim& ModuleSim::get(const char* sim_path, const char* name) {
  if (!g_sim) {
    g_sim.reset(new ModuleSim());
    g_sim->ok_ = g_sim->start(sim_path, name);
  }
  return *g_sim;
}

bool ModuleSim::start(const char* sim_path, const char* name) {
  name_ = name;
  char tmpl[] = "/tmp/modsim.XXXXXX";
  root_ = mkdtemp(tmpl);
  fs::create_directories(root_ + "/dev/gpio/native");
  fs::create_directories(root_ + "/var/log");
  for (int pin : {0, 64, 66}) {
    char p[48];
    std::snprintf(p, sizeof p, "/dev/gpio/native/gpio%03d", pin);
    // The level is a raw byte of value 0, not the character 0.
    put(p, std::string(1, '\0'));
  }
  // Set before get returns, so a driver started after it finds the root.
  setenv("CAMERA_ROOT", root_.c_str(), 1);
  if (access("/usr/bin/socat", X_OK) != 0) {
    why_ = "socat is not installed";
    return false;
  }
  const std::string cam = root_ + "/dev/ttyS3", far = root_ + "/dev/" + name_ + ".pty",
                    sock = root_ + "/" + name_ + ".ctl";
  socat_ = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + cam, "pty,raw,echo=0,link=" + far});
  // socat makes the links some time after it starts; the simulator is given the far one, so both
  // must exist first.
  if (!wait_until([&] { return access(cam.c_str(), F_OK) == 0 && access(far.c_str(), F_OK) == 0; }, 5000)) {
    why_ = "socat made no pty pair";
    return false;
  }
  sim_ = spawn({sim_path, "--pty", far, "--root", root_, "--control", sock});
  // The socket appears some time after the start, so each try uses a new one and the first that
  // connects is kept.
  wait_until(
      [&] {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          control_ = s;
          return true;
        }
        close(s);
        return false;
      },
      5000);
  if (control_ < 0) {
    why_ = name_ + " does not answer";
    return false;
  }
  return true;
}

ModuleSim::~ModuleSim() {
  if (control_ >= 0) close(control_);
  end_child(sim_);
  end_child(socat_);
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string ModuleSim::ctl(const std::string& command) {
  std::string line = command + "\n";
  if (write(control_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "err write";
  std::string reply;
  char c;
  // Read byte by byte, so that nothing after the newline is taken. The 5 seconds apply to each
  // byte, not to the whole answer.
  while (reply.size() < 4096) {
    struct pollfd p {
      control_, POLLIN, 0
    };
    if (poll(&p, 1, 5000) <= 0 || ::read(control_, &c, 1) != 1) return "err timeout";
    if (c == '\n') return reply;
    reply += c;
  }
  return reply;
}

std::vector<std::string> ModuleSim::log() const {
  std::vector<std::string> out;
  std::ifstream in(root_ + "/var/log/" + name_ + ".log");
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> ModuleSim::lines(const std::string& prefix, size_t from) const {
  std::vector<std::string> out;
  std::vector<std::string> all = log();
  // The index counts all log lines, also those with another prefix; past the end the result is
  // empty.
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i].substr(prefix.size()));
  return out;
}

bool ModuleSim::wait_lines(const std::string& prefix, size_t n, size_t from, int ms) const {
  return wait_until([&] { return lines(prefix, from).size() >= n; }, ms);
}

void ModuleSim::put(const std::string& path, const std::string& bytes) const {
  fs::create_directories(fs::path(root_ + path).parent_path());
  std::ofstream(root_ + path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ModuleSim::read(const std::string& path) const {
  std::ifstream f(root_ + path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
