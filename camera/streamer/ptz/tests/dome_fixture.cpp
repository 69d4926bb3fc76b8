/*
 * Builds a temporary camera root and runs a dome simulator against it, so that tests can drive the
 * real serial code. Two processes stand behind each test: socat joins two ptys, and domesim sits
 * on the far one while the test opens the near one as the camera's serial port. Tests steer the
 * simulator with one-line commands over a Unix socket and check what it received by reading its
 * log file. Start-up goes from root to socat to simulator to control socket to serial port, and
 * stop() must run even after a failed start, because the processes and the directory outlive the
 * object otherwise.
 */
#include "dome_fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "dome_line.h"
#include "e2e_support.h"
#include "kandor_host.h"
#include "kandor_serial.h"
#include "test_seams.h"

namespace fs = std::filesystem;

// Upper-case pairs separated by single spaces, so AC 00 96 reads as it does on the line. The
// 4-byte buffer just fits a space, two digits and the terminator.
std::string hex_of(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

void DomeRoot::make() {
  char tmpl[] = "/tmp/domeline.XXXXXX";
  root = mkdtemp(tmpl);
  fs::create_directories(root + "/dev/gpio/native");
  fs::create_directories(root + "/var/log");
  fs::create_directories(root + "/etc/conf.d/protocol");
  std::ofstream(root + "/dev/gpio/native/gpio005").put('\0');
  for (const auto& e : fs::directory_iterator(PTZ_PROTOCOL_SRC))
    fs::copy_file(e.path(), root + "/etc/conf.d/protocol/" + e.path().filename().string(),
                  fs::copy_options::overwrite_existing);
  setenv("CAMERA_ROOT", root.c_str(), 1);
}

// The empty check makes a second call, or one before make(), do nothing; the error code keeps a
// failed delete from throwing during teardown.
void DomeRoot::remove() {
  if (root.empty()) return;
  std::error_code ec;
  fs::remove_all(root, ec);
  root.clear();
}

std::vector<std::string> DomeRoot::gpio_log() const {
  std::vector<std::string> out;
  std::ifstream in(root + "/var/log/gpio.log");
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

namespace {

// Polls every 2 ms for at most ms milliseconds.
bool wait_until(const std::function<bool()>& pred, int ms) { return test_support::poll_until(pred, ms, 2); }
using test_support::end_child;
using test_support::spawn;

}  // namespace

// A failed step returns at once and leaves the earlier ones in place for stop() to undo.
bool DomeSim::start(int protocol, std::string* why) {
  // Checked before make(), so a machine without socat gets no leftover directory.
  if (access("/usr/bin/socat", X_OK) != 0) {
    *why = "socat is not installed";
    return false;
  }
  make();
  const std::string cam = root + "/dev/ttyS2", far = root + "/dev/domesim.pty", sock = root + "/domesim.ctl";
  socat_pid = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + cam, "pty,raw,echo=0,link=" + far});
  // Both links must exist before the simulator opens the far end and serial_init the near one.
  if (!wait_until([&] { return access(cam.c_str(), F_OK) == 0 && access(far.c_str(), F_OK) == 0; }, 5000)) {
    *why = "socat made no pty pair";
    return false;
  }
  sim_pid =
      spawn({DOMESIM_PATH, "--pty", far, "--root", root, "--control", sock, "--protocol", std::to_string(protocol)});
  control = -1;
  // The simulator needs time to create its socket, so each try uses a fresh socket and closes it
  // on failure. The result is not needed here, as control stays -1 until a connect succeeds.
  wait_until(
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
    *why = "domesim does not answer";
    return false;
  }
  fd = serial_init(2, 9600, 8, 0, 1);
  if (fd <= 0) {
    *why = "cannot open the camera's end of the line";
    return false;
  }
  seam::watch(fd);
  return true;
}

// The descriptor changes, so the seam has to be pointed at the new one; the simulator and its log
// carry on.
int DomeSim::reopen(int baud) {
  if (fd > 0) close(fd);
  fd = serial_init(2, baud, 8, 0, 1);
  seam::watch(fd);
  return fd;
}

// The seam lets go of the descriptor before it is closed, and both processes end before the
// directory they use is removed.
void DomeSim::stop() {
  seam::watch(-1);
  if (fd > 0) close(fd);
  fd = -1;
  if (control >= 0) close(control);
  control = -1;
  end_child(sim_pid);
  end_child(socat_pid);
  remove();
}

// Sends one command and returns the reply line without its newline, or "err write" or "err
// timeout". Reading byte by byte leaves anything after the newline for the next call. The 5 s
// limit applies to each byte, not to the whole reply.
std::string DomeSim::ctl(const std::string& command) {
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

std::vector<std::string> DomeSim::log() const {
  std::vector<std::string> out;
  std::ifstream in(root + "/var/log/domesim.log");
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Reads the whole log again on each call, so the result also covers lines from earlier steps of
// the test.
std::vector<std::string> DomeSim::lines(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& l : log())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

bool DomeSim::wait(const std::function<bool(const std::vector<std::string>&)>& pred, int ms) const {
  return wait_until([&] { return pred(log()); }, ms);
}

// n counts from the start of the log: with 3 matching lines already there, waiting for one more
// means n = 4.
bool DomeSim::wait_lines(const std::string& prefix, size_t n, int ms) const {
  return wait_until([&] { return lines(prefix).size() >= n; }, ms);
}

// protocol() is virtual, so a derived fixture picks the dome protocol by overriding it.
void DomeSimTest::SetUp() {
  seam::reset();
  host_clock_override(0);
  std::string why;
  if (!sim.start(protocol(), &why)) {
    const char* ci = std::getenv("CI");
    // Only the exact value "true" turns a missing peer into a failure; elsewhere the test is
    // skipped.
    if (ci && std::string(ci) == "true") FAIL() << "dome simulator peer: " << why;
    GTEST_SKIP() << "dome simulator peer: " << why;
  }
}

// GoogleTest calls this even when SetUp failed or skipped, so stop() also has to cope with fields
// still at -1 and an empty root.
void DomeSimTest::TearDown() {
  host_clock_override(0);
  sim.stop();
}
