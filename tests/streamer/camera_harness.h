// A simulated camera for end-to-end tests: a private root folder and IPC key
// base, the shared segments of the system manager, a fake clock, and the real
// daemon binaries started as child processes. The test plays the system
// manager on the system queue.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "global_setting.h"
#include "kandor.h"

struct TraceLine {
  uint32_t id = 0, kind = 0, length = 0, param = 0;
  std::vector<uint8_t> data;
};

class CameraHarness {
 public:
  CameraHarness();
  ~CameraHarness();

  const std::string& root() const { return root_; }
  // Creates the segments; the setting image is gs (default image when null).
  void create_segments(const GlobalSetting* gs, bool with_238 = true, bool with_239 = true);
  GlobalSetting* shared_setting() { return shm_set_; }
  void write_model(const std::string& text);
  void write_file(const std::string& fixed_path, const std::string& content);
  std::string read_file(const std::string& fixed_path) const;
  bool exists(const std::string& fixed_path) const;

  // Starts a binary with the camera's environment; stdout/stderr go to a log
  // file under the root.
  void start(const std::string& binary, const std::vector<std::string>& args = {});
  // Waits for the child to end (bounded); returns its exit status (0-255) or
  // -1000 - signal, or -1 when it did not end in time.
  int wait_exit(int seconds = 30);
  bool running();
  void kill_child(int sig);
  std::string child_log() const;

  // Messages on the system queue.
  int send(uint32_t id, const uint32_t* param = nullptr, const void* data = nullptr, uint32_t length = 0,
           uint32_t dst = 0x200);
  int send_private(uint32_t dst, uint32_t src, uint32_t id, const uint32_t* param);
  // Next message for the system manager (0x100), waiting up to the bound.
  bool recv_system(QueueMsgHeader* h, std::vector<uint8_t>* data, uint32_t* param, int seconds = 20);
  // Waits for a system-manager message with this id; others are kept for later calls.
  bool wait_system_id(uint32_t id, QueueMsgHeader* h = nullptr, std::vector<uint8_t>* data = nullptr,
                      uint32_t* param = nullptr, int seconds = 20);

  // Trace lines of the stub consumers (0x201, 0x202): every complete line so far.
  std::vector<TraceLine> trace(uint32_t address) const;
  // Waits until the trace of address has more than `count` lines; returns the new ones.
  std::vector<TraceLine> wait_trace(uint32_t address, size_t count, int seconds = 20) const;

  // Fake clock (microseconds). advance() waits until the daemon's event loop ran for the new time.
  int64_t clock() const;
  bool set_clock(int64_t us, int seconds = 20);
  bool advance(int64_t us, int seconds = 20) { return set_clock(clock() + us, seconds); }

  int system_queue() const { return sys_queue_; }
  int private_queue() const { return priv_queue_; }

 private:
  std::string root_;
  std::string ipc_base_;
  std::string clock_path_;
  volatile uint64_t* clock_ = nullptr;
  GlobalSetting* shm_set_ = nullptr;
  int sys_queue_ = -1, priv_queue_ = -1;
  int pid_ = -1;
  int status_ = -1;
  std::vector<int> shm_ids_;
  struct Received {
    QueueMsgHeader h;
    std::vector<uint8_t> data;
    uint32_t param;
  };
  // Messages passed over by wait_system_id, handed out first by later calls.
  std::deque<Received> backlog_;
  bool recv_new(Received* r, int seconds);
};

// A loopback TCP port nobody listens on (for the camera's live server).
uint32_t free_tcp_port();
// Waits (bounded, real time) until something accepts on loopback port.
bool wait_listening(uint32_t port, int seconds);

uint64_t fnv1a64(const void* data, size_t n);
std::string hex(const void* data, size_t n);
