/*
 * Runs a daemon as a child process inside a private simulated camera and lets a test drive it
 * through message queues, shared memory and a memory-mapped clock. The constructor publishes its
 * paths as environment variables, which the child inherits, so files and segments the child needs
 * at start-up must be prepared between construction and start(). After that the harness polls
 * queues, trace files, exit status and clock against real-time limits. Messages skipped while
 * waiting for one id go to a backlog that both receive methods read first. The destructor ends the
 * child before removing its IPC objects and folder.
 */
#include "camera_harness.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "default_setting.h"
#include "sim_ipc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls in real time, independent of the fake clock. The callback may have side effects, such as
// taking a message off a queue, so it is not called again once it has returned true.
bool wait_until(const std::function<bool()>& done, int seconds) {
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // This last check also makes a limit of 0 seconds mean "try exactly once", which recv_system()
  // needs to drain the queue without waiting.
  return done();
}

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  // Works on whole pairs, so "0aff" gives 10 and 255, and an odd last digit is dropped. std::stoul
  // throws if a pair does not start with a number.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

int g_next_base = 0;

}  // namespace

// Byte order matters and the product wraps modulo 2^64; empty input returns the starting value.
// Tests compare the result with a checksum reported by the child, so both sides must use the same
// constants and steps.
uint64_t fnv1a64(const void* data, size_t n) {
  uint64_t h = 1469598103934665603ull;
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::string hex(const void* data, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    // High four bits first: 0x1f becomes "1f", the order unhex() reads back.
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

CameraHarness::CameraHarness() {
  char tmpl[] = "/tmp/camera-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  root_ = tmpl;
  // A key base of our own: distinct per process and per harness.
  ipc_base_ = std::to_string(0x10000000 + ((getpid() & 0x3fff) << 12) + (g_next_base++ << 8) * 16);
  setenv("CAMERA_ROOT", root_.c_str(), 1);
  setenv("CAMERA_IPC_BASE", ipc_base_.c_str(), 1);
  // The camera's own address is one that the test's viewers do not connect
  // from: a viewer from the camera's address is its own local connection,
  // which gets no video.
  setenv("CAMERA_IP", "127.0.0.2", 1);
  clock_path_ = root_ + "/fake_clock";
  int fd = open(clock_path_.c_str(), O_RDWR | O_CREAT, 0600);
  // The file must be 16 bytes long before it is mapped, since touching a page beyond its end
  // raises SIGBUS. It holds two 64-bit words: the time set by the test and the time acknowledged.
  if (fd < 0 || ftruncate(fd, 16) != 0) throw std::runtime_error("clock file");
  void* p = mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  clock_ = static_cast<volatile uint64_t*>(p);
  clock_[0] = 1'765'000'000ull * 1000000;  // a fixed start in December 2025
  clock_[1] = 0;
  setenv("CAMERA_FAKE_CLOCK", clock_path_.c_str(), 1);
  sys_queue_ = OpenMsgQueue(1);
  priv_queue_ = OpenMsgQueue(0x200);
}

CameraHarness::~CameraHarness() {
  // A status of 0 or more means running() has already reaped the child, and its pid may by then
  // belong to another process.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A removed segment lives on until its last detach, so marking it here while shm_set_ is still
  // attached is fine.
  for (int id : shm_ids_) shmctl(id, IPC_RMID, nullptr);
  if (shm_set_) shmdt(shm_set_);
  sim_remove_ipc();
  munmap(const_cast<uint64_t*>(clock_), 16);
  std::string cmd = "rm -rf '" + root_ + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", root_.c_str());
}

void CameraHarness::create_segments(const GlobalSetting* gs, bool with_238, bool with_239) {
  for (const SimSegment& s : kSimSegments) {
    if ((s.key == 238 && !with_238) || (s.key == 239 && !with_239)) continue;
    void* a = nullptr;
    int id = cmLib_SharedMemCreate(s.key, s.size, &a);
    if (id < 0) throw std::runtime_error("segment");
    shm_ids_.push_back(id);
    std::memset(a, 0, s.size);
    // Only this segment stays attached, for shared_setting(). The others are detached but continue
    // to exist until the destructor removes them. Without 238, shared_setting() stays null.
    if (s.key == 238) {
      shm_set_ = static_cast<GlobalSetting*>(a);
      if (gs)
        std::memcpy(shm_set_, gs, sizeof(GlobalSetting));
      else
        gs_default_image(shm_set_);
    } else {
      shmdt(a);
    }
  }
}

void CameraHarness::write_model(const std::string& text) { write_file("/etc/model.conf", text); }

void CameraHarness::write_file(const std::string& fixed, const std::string& content) {
  std::string p = root_ + fixed;
  host_make_parent_dirs(p);
  std::ofstream(p, std::ios::binary) << content;
}

std::string CameraHarness::read_file(const std::string& fixed) const {
  // A missing file reads as an empty string, so tests can treat a log not yet created as having no
  // entries.
  std::ifstream f(root_ + fixed, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool CameraHarness::exists(const std::string& fixed) const { return access((root_ + fixed).c_str(), F_OK) == 0; }

void CameraHarness::start(const std::string& binary, const std::vector<std::string>& args) {
  std::string log = root_ + "/child.log";
  pid_ = fork();
  if (pid_ == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; wait_exit() then reports 127.
    _exit(127);
  }
  status_ = -1;
}

bool CameraHarness::running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Stored once, because a child can be reaped only once. Exit codes stay within 0 to 255 and
    // signals start above 1000: SIGKILL is kept as 1009, and wait_exit() returns it as -1009.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    return false;
  }
  return true;
}

int CameraHarness::wait_exit(int seconds) {
  if (!wait_until([&] { return !running(); }, seconds)) return -1;
  return status_ >= 1000 ? -status_ : status_;
}

void CameraHarness::kill_child(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

std::string CameraHarness::child_log() const { return read_file("/child.log"); }

int CameraHarness::send(uint32_t id, const uint32_t* param, const void* data, uint32_t length, uint32_t dst) {
  return kd_send(sys_queue_, dst, 0x100, id, param, data, length);
}

int CameraHarness::send_private(uint32_t dst, uint32_t src, uint32_t id, const uint32_t* param) {
  return kd_send(priv_queue_, dst, src, id, param, nullptr, 0);
}

bool CameraHarness::recv_new(Received* r, int seconds) {
  // Overwritten by the next receive, which is why the bytes are copied into r->data below.
  static QueueMsgPayload p;
  QueueMsgHeader hh{};
  if (!wait_until([&] { return RecvQDXMessage(sys_queue_, 0x100, &hh, &p) > 0; }, seconds)) return false;
  r->h = hh;
  // Kind 0 carries no parameter, so 0 is reported instead of what an earlier message left in the
  // buffer. Only kind 2 carries data.
  r->param = hh.kind ? p.param : 0;
  r->data.assign(p.data, p.data + (hh.kind == 2 ? hh.length : 0));
  return true;
}

bool CameraHarness::recv_system(QueueMsgHeader* h, std::vector<uint8_t>* data, uint32_t* param, int seconds) {
  Received r;
  // A backlog message is returned at once, whatever the time limit.
  if (!backlog_.empty()) {
    r = std::move(backlog_.front());
    backlog_.pop_front();
  } else if (!recv_new(&r, seconds)) {
    return false;
  }
  if (h) *h = r.h;
  if (param) *param = r.param;
  if (data) *data = std::move(r.data);
  return true;
}

bool CameraHarness::wait_system_id(uint32_t id, QueueMsgHeader* h, std::vector<uint8_t>* data, uint32_t* param,
                                   int seconds) {
  auto hand_out = [&](Received& r) {
    if (h) *h = r.h;
    if (param) *param = r.param;
    if (data) *data = std::move(r.data);
  };
  // The oldest match wins, so a message that arrived before this call can satisfy it. With a limit
  // of 0 seconds only the backlog is searched.
  for (auto it = backlog_.begin(); it != backlog_.end(); ++it)
    if (it->h.id == id) {
      hand_out(*it);
      backlog_.erase(it);
      return true;
    }
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    Received r;
    // Waits in slices of one second, so the call can overrun its limit by about that much.
    if (!recv_new(&r, 1)) continue;
    if (r.h.id == id) {
      hand_out(r);
      return true;
    }
    // Appending keeps arrival order for later calls.
    backlog_.push_back(std::move(r));
  }
  return false;
}

std::vector<TraceLine> CameraHarness::trace(uint32_t address) const {
  char name[64];
  std::snprintf(name, sizeof(name), "/tmp/streamer_trace_0x%03x.log", address);
  // The tap appends a long line in several writes: a line without its
  // newline is still being written and is left for a later call.
  std::string text = read_file(name);
  // Keeps everything up to the last newline: "a\nb" becomes "a\n", and text without a newline
  // becomes empty.
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::istringstream in(text);
  std::vector<TraceLine> out;
  std::string line;
  while (std::getline(in, line)) {
    TraceLine t;
    char data[40000] = {};
    // Four matches are enough because a message without data leaves the zeroed buffer empty. The
    // width leaves room for the terminator, so at most 19999 whole bytes are decoded.
    if (std::sscanf(line.c_str(), "id=%u kind=%u length=%u param=%u data=%39999s", &t.id, &t.kind, &t.length, &t.param,
                    data) < 4)
      continue;
    t.data = unhex(data);
    out.push_back(std::move(t));
  }
  return out;
}

// Take count from trace() before sending the message that should cause new lines. The call returns
// as soon as one more line exists, so further lines may still follow; on timeout the result is
// empty.
std::vector<TraceLine> CameraHarness::wait_trace(uint32_t address, size_t count, int seconds) const {
  std::vector<TraceLine> all;
  wait_until(
      [&] {
        all = trace(address);
        return all.size() > count;
      },
      seconds);
  if (all.size() <= count) return {};
  return std::vector<TraceLine>(all.begin() + static_cast<long>(count), all.end());
}

int64_t CameraHarness::clock() const { return static_cast<int64_t>(clock_[0]); }

bool CameraHarness::set_clock(int64_t us, int seconds) {
  __atomic_store_n(&clock_[0], static_cast<uint64_t>(us), __ATOMIC_RELEASE);
  // Waits for exactly this time to be echoed in the second word, so a test knows the new time was
  // seen before it checks effects.
  return wait_until([&] { return static_cast<int64_t>(__atomic_load_n(&clock_[1], __ATOMIC_ACQUIRE)) == us; }, seconds);
}

uint32_t free_tcp_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which makes the kernel pick a free one; getsockname() then reads it
  // back.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

bool wait_listening(uint32_t port, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // Each attempt needs a fresh socket, as one whose connect failed cannot be portably reused. A
    // successful probe reaches the server as a short connection that sends nothing.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}
