/*
 * Builds a throwaway camera root under /tmp, joins two pseudo-terminals with socat and runs a
 * simulator on the far one, leaving the near one at the root's dev/ttyS3 for the driver. Test
 * commands travel over a Unix socket, while evidence comes back through log files in the root.
 * SetUp starts all this for each test; TearDown resets the driver and then stops the peers.
 * Standard error is redirected into the root from start to stop, so stop must follow even a start
 * that failed. Marks hold positions in the logs, so that a test sees just what came later.
 */
#include "visca_fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e_support.h"

namespace fs = std::filesystem;

bool visca_wait_until(const std::function<bool()>& pred, int ms) { return test_support::poll_until(pred, ms, 2); }

namespace {

using test_support::end_child;
using test_support::spawn;

// A file that cannot be opened gives an empty list, so a log nobody has written yet reads the same
// as an empty one.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

bool ViscaSim::start(const std::string& sim_path, const std::string& sim_name, const ViscaModel& model,
                     const std::vector<std::string>& extra, std::string* why) {
  name = sim_name;
  char tmpl[] = "/tmp/viscasim.XXXXXX";
  root = mkdtemp(tmpl);
  fs::create_directories(root + "/dev/gpio/native");
  fs::create_directories(root + "/var/log");
  fs::create_directories(root + "/etc");
  fs::create_directories(root + "/mnt/user/conf.d");
  for (const char* pin : {"000", "064", "066"}) std::ofstream(root + "/dev/gpio/native/gpio" + pin).put('\0');
  {
    std::ofstream conf(root + "/etc/model.conf");
    conf << "sensor_type=" << model.sensor_type << "\nsensor_model_number=" << model.model_number
         << "\nform_factor=" << model.form_factor << "\n";
  }
  // Each start makes a new root, so the value left by an earlier test has to be overwritten (last
  // argument 1).
  setenv("CAMERA_ROOT", root.c_str(), 1);
  // The driver's log.
  std::fflush(stderr);
  saved_stderr = dup(2);
  int logfd = open((root + "/driver.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logfd >= 0) {
    dup2(logfd, 2);
    close(logfd);
  }
  // Standard error is already redirected here; the early returns from this point on rely on stop()
  // to put it back.
  if (access("/usr/bin/socat", X_OK) != 0) {
    *why = "socat is not installed";
    return false;
  }
  const std::string cam = root + "/dev/ttyS3", far = root + "/dev/" + name + ".pty", sock = root + "/" + name + ".ctl";
  socat_pid = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + cam, "pty,raw,echo=0,link=" + far});
  if (!visca_wait_until([&] { return access(cam.c_str(), F_OK) == 0 && access(far.c_str(), F_OK) == 0; }, 5000)) {
    *why = "socat made no pty pair";
    return false;
  }
  std::vector<std::string> args = {sim_path, "--pty", far, "--root", root, "--control", sock};
  args.insert(args.end(), extra.begin(), extra.end());
  sim_pid = spawn(args);
  // The simulator needs time before it listens, so each attempt uses a new socket and closes it on
  // failure. The wait's result is not tested: control stays negative unless a connect succeeded.
  visca_wait_until(
      [&] {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          control = s;
          return true;
        }
        close(s);
        return false;
      },
      5000);
  if (control < 0) {
    *why = name + " does not answer";
    return false;
  }
  return true;
}

// Also cleans up after a partial start. Control and saved_stderr go back to -1 and root is
// emptied, so a second call neither closes nor deletes them again.
void ViscaSim::stop() {
  if (control >= 0) close(control);
  control = -1;
  end_child(sim_pid);
  end_child(socat_pid);
  if (saved_stderr >= 0) {
    std::fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    saved_stderr = -1;
  }
  if (!root.empty() && !std::getenv("VISCA_KEEP_ROOT")) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  root.clear();
}

// Sends one line and reads one line back, a byte at a time so that nothing past the newline is
// consumed. The 5 s limit applies to each byte, and a closed connection also ends as "err
// timeout".
std::string ViscaSim::ctl(const std::string& command) {
  std::string line = command + "\n";
  if (write(control, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "err write";
  std::string reply;
  char c;
  while (reply.size() < 4096) {
    struct pollfd p {
      control, POLLIN, 0
    };
    if (poll(&p, 1, 5000) <= 0 || read(control, &c, 1) != 1) return "err timeout";
    if (c == '\n') return reply;
    reply += c;
  }
  return reply;
}

std::vector<std::string> ViscaSim::log() const { return read_lines(root + "/var/log/" + name + ".log"); }

std::vector<std::string> ViscaSim::lines(const std::string& prefix) const {
  std::vector<std::string> all = log(), out;
  for (size_t i = mark_at; i < all.size(); ++i)
    if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i].substr(prefix.size()));
  return out;
}

std::vector<std::string> ViscaSim::rx() const { return lines("rx "); }

// This mark counts lines of the simulator's log, while mark_driver counts bytes of the driver's.
void ViscaSim::mark() { mark_at = log().size(); }

std::string ViscaSim::driver_log() const {
  std::fflush(stderr);
  std::ifstream in(root + "/driver.log");
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  return log_mark_at < all.size() ? all.substr(log_mark_at) : std::string();
}

void ViscaSim::mark_driver() {
  std::fflush(stderr);
  std::error_code ec;
  auto size = fs::file_size(root + "/driver.log", ec);
  log_mark_at = ec ? 0 : static_cast<size_t>(size);
}

std::vector<std::string> ViscaSim::gpio_log() const {
  std::vector<std::string> out;
  for (const std::string& l : read_lines(root + "/var/log/gpio.log")) {
    // "SECONDS.MICROS PIN LEVEL" -> "PIN LEVEL"
    size_t sp = l.find(' ');
    out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
  }
  return out;
}

void ViscaSim::clear_gpio_log() const { std::ofstream(root + "/var/log/gpio.log", std::ios::trunc); }

void ViscaSim::write_file(const std::string& rel, const std::vector<uint8_t>& bytes) const {
  fs::create_directories(fs::path(root + rel).parent_path());
  std::ofstream out(root + rel, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives an empty vector; exists() tells the two apart.
std::vector<uint8_t> ViscaSim::read_file(const std::string& rel) const {
  std::ifstream in(root + rel, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ViscaSim::exists(const std::string& rel) const { return access((root + rel).c_str(), F_OK) == 0; }

void ViscaSimTest::SetUp() {
  vseam::reset();
  reset_driver();
  std::string why;
  if (!sim.start(sim_path(), sim_name(), model(), sim_args(), &why)) {
    const char* ci = std::getenv("CI");
    // FAIL and GTEST_SKIP both return from SetUp and keep the test body from running, but gtest
    // still calls TearDown.
    if (ci && std::string(ci) == "true") FAIL() << sim_name() << " peer: " << why;
    GTEST_SKIP() << sim_name() << " peer: " << why;
  }
  sim.mark_driver();
}

void ViscaSimTest::TearDown() {
  // The driver closes its port while the pty pair and the root still exist.
  reset_driver();
  sim.stop();
}
