// The tables of this file are laid out by hand, a row a line.
// clang-format off
// LG1905 module: command table, frames on port 3, status queries and the
// module's menu keys.
//
// The codec thread's setters and the menu handlers on streamer main both
// send on the port, and no camera-module lock exists for this module type,
// so the driver has a lock of its own: each frame goes out whole under it,
// and a status query holds it from its drain to its reply (a menu key holds
// it over its whole sequence).
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "camlog.h"
#include "kandor_serial.h"
#include "lg1905.h"
#include "module_line.h"
#include "module_services.h"
#include "streamer.h"

#define LG_ERR(fmt, ...) CAM_ERR(LG1905_TAG, LG1905_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr LG1905CommandEntry row(int id, uint32_t code) { return {static_cast<int16_t>(id), 1, code}; }

constexpr std::array kCommands = {
    row(1, 0x86011180),  row(2, 0x86011190),  row(3, 0x86011290),  row(4, 0x86011280),  row(5, 0x87016000),
    row(6, 0x870160FF),  row(7, 0x86014101),  row(8, 0x86014100),  row(9, 0x87012153),  row(10, 0x87012160),
    row(11, 0x87012161), row(12, 0x87012152), row(13, 0x87012148), row(14, 0x87012149), row(15, 0x87012154),
    row(16, 0x86012038), row(17, 0x86012039), row(18, 0x8601203C), row(19, 0x8601203D), row(20, 0x8601203B),
    row(21, 0x86014131), row(22, 0x86014130), row(23, 0x9C014278), row(24, 0x8601203A), row(25, 0x8601203E),
    row(26, 0x88012051), row(27, 0x88012052), row(28, 0x86012200), row(29, 0x86012201), row(30, 0x86012202),
    row(31, 0x86012203), row(32, 0x87012351), row(33, 0x87012451), row(37, 0x87012651), row(38, 0x86013038),
    row(39, 0x86013041), row(40, 0x86013042), row(41, 0x87013051), row(42, 0x87013052), row(45, 0x87013351),
    row(46, 0x86013401), row(47, 0x86013400), row(48, 0x86014201), row(49, 0x86014200), row(50, 0x86014231),
    row(51, 0x86014230), row(52, 0x86014221), row(53, 0x86014220), row(54, 0x86014211), row(55, 0x86014210),
    row(58, 0x86014261), row(59, 0x86014260), row(60, 0x86014270), row(61, 0x86014271), row(62, 0x86014272),
    row(63, 0x86014273), row(65, 0x86014275), row(66, 0x86014000), row(67, 0x86014001), row(68, 0x87014010),
    row(69, 0x87014011), row(70, 0x89014033), row(71, 0x87014034), row(72, 0x8601D502), row(73, 0x87014160),
    row(77, 0x86010102), row(78, 0x86010103),
    // Status queries of groups 0-12.
    row(79, 0x86018000), row(80, 0x86018200), row(81, 0x86018300), row(82, 0x86018301), row(83, 0x86018400),
    row(84, 0x86018401), row(85, 0x86018600), row(86, 0x86018700), row(87, 0x86018900), row(88, 0x86018A00),
    row(89, 0x86018D00), row(90, 0x86018E00), row(91, 0x86018C00),
};
static_assert(kCommands.size() == 80, "the module's command set has 80 commands");
static_assert(kCommands.size() <= 90, "the table is searched up to 90 rows");

constexpr int kStatusCommand = 79;
constexpr int kStatusLength[13] = {10, 12, 10, 9, 7, 8, 7, 9, 8, 8, 7, 7, 11};
constexpr int kAckReads = 6;
constexpr int64_t kAckPauseUs = 200000;
constexpr int kDrainRounds = 16;

std::mutex g_portLock;
std::atomic<int> g_port{-1};

int init_locked() {
  int fd = g_port.load();
  if (fd > 0) return fd;
  fd = serial_init(3, 9600, 8, 0, 1);
  if (fd < 0) {
    LG_ERR("cannot init LG1905 \n");
    return -1;
  }
  g_port.store(fd);
  return fd;
}

int send_locked(int id, int n, const uint8_t* data) {
  if (g_port.load() <= 0 && init_locked() < 0) {
    LG_ERR("cannot initialize LG1905 \n");
    return -1;
  }
  const LG1905CommandEntry* e = lg1905_FindCommand(id);
  if (!e) {
    LG_ERR("invalid command [%d]\n", id);
    return -1;
  }
  // The code's first byte names the frame's length: the data must fill it.
  const int length = static_cast<int>((e->code >> 24) & 0xFF) - 0x80;
  if (n < 0 || n > LG1905_MAX_DATA || (n > 0 && !data) || length != n + 6) {
    LG_ERR("invalid data length[%d] of command[%d]\n", n, id);
    return -1;
  }
  uint8_t frame[6 + LG1905_MAX_DATA] = {};
  frame[0] = 0xE5;
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<uint8_t>(e->code >> (24 - 8 * i));
  if (n > 0) std::memcpy(frame + 5, data, static_cast<size_t>(n));
  unsigned sum = 0;
  for (int i = 0; i < 5 + n; ++i) sum += frame[i];
  frame[5 + n] = static_cast<uint8_t>(sum);
  if (serial_send(g_port.load(), frame, length) != length) {
    LG_ERR("cannot send command[%d]\n", id);
    return -1;
  }
  return 0;
}

// Drops what waits on the line (replies to setters that nobody reads).
void drain_locked(int fd) {
  uint8_t junk[256];
  for (int i = 0; i < kDrainRounds && serial_read(fd, junk, sizeof junk) > 0; ++i) {
  }
}

}  // namespace

// Status query of group G, for callers that hold the port lock.
int lg1905_StatusLocked(int group) {
  if (group < 0 || group > 12) return -1;
  if (g_port.load() <= 0 && init_locked() < 0) {
    LG_ERR("cannot initialize LG1905 \n");
    return -1;
  }
  drain_locked(g_port.load());
  if (send_locked(kStatusCommand + group, 0, nullptr) != 0) return -1;
  uint8_t reply[16] = {};
  const int length = kStatusLength[group];
  if (ispLG1905_RecvAck(g_port.load(), reply, length) != length) return -1;
  if (group == 10) return (reply[5] & 0x01) ? 0 : 1;
  return 0;
}

// The port lock, for the menu keys (lg1905_ops.cpp).
std::mutex& lg1905_PortLock() { return g_portLock; }
int lg1905_SendLocked(int id, int n, const uint8_t* data) { return send_locked(id, n, data); }

const LG1905CommandEntry* lg1905_FindCommand(int id) {
  for (const LG1905CommandEntry& e : kCommands)
    if (e.id == id) return &e;
  return nullptr;
}

int ispLG1905_Init() {
  std::lock_guard<std::mutex> guard(g_portLock);
  return init_locked();
}

int ispLG1905_SendCommand(int id, int n, const uint8_t* data) {
  std::lock_guard<std::mutex> guard(g_portLock);
  return send_locked(id, n, data);
}

int ispLG1905_RecvAck(int fd, uint8_t* buffer, int length) {
  if (!buffer || length <= 0 || length > 255) return -1;
  uint8_t got = 0;  // the module's replies are short: an 8-bit count
  for (int i = 0; i < kAckReads && got < length; ++i) {
    if (i > 0) module_line_wait_us(fd, kAckPauseUs);
    int n = serial_read(fd, buffer + got, length - got);
    if (n > 0) got = static_cast<uint8_t>(got + n);
  }
  if (got < length) {
    LG_ERR("LG1905_Ack short reply[%d of %d]\n", got, length);
    return -1;
  }
  if (buffer[0] != 0xE5) {
    LG_ERR("LG1905_Ack Header << 0x%02X\n", buffer[0]);
    return -1;
  }
  return length;
}

int ispLG1905_GetStatus(int group) {
  std::lock_guard<std::mutex> guard(g_portLock);
  return lg1905_StatusLocked(group);
}
