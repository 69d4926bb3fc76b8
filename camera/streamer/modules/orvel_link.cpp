// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Dome camera block: command table, exchange on port 3, start-up, and the
// "AIO" board lines (GPIO 0 and 64 drive the IR lamps, GPIO 66 reads the
// light sensor).
//
// No lock of its own: every caller holds the camera-module lock, which also
// covers the multi-command sequences of the operations.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "board_gpio.h"
#include "camlog.h"
#include "codec_module.h"
#include "kandor_serial.h"
#include "module_line.h"
#include "module_services.h"
#include "orvel.h"

// Turns a command id into a register frame, sends it on the serial port and accepts the answer
// only when it names the expected register. ispOrvel_SendCommand finds the row, builds the frame,
// polls for a reply of equal length and hands its text to the caller, who decodes it with
// orvel_ReplyValue. It shares g_port with ispOrvel_Init, and the two call each other: a command on
// a closed port runs the start-up, which itself sends commands. The GPIO functions use g_lines
// instead, and ispOrvel_InitGpio must have filled it before a level can be read or driven.
#define OR_ERR(fmt, ...) CAM_ERR(ORVEL_TAG, ORVEL_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)
#define OR_LOG(fmt, ...) CAM_LOG(ORVEL_TAG, ORVEL_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Case carries the width: R and W are the byte modes, r and w the word modes. Swapping the case in
// a row changes the frame length.
constexpr int R = ORVEL_BYTE_READ, W = ORVEL_BYTE_WRITE, r = ORVEL_WORD_READ, w = ORVEL_WORD_WRITE;

// The digit count follows from the mode, so a row cannot contradict itself: w gives 4, W gives 2.
// The casts are required, since brace initialization refuses to narrow an int parameter.
constexpr OrvelCommandEntry row(int id, int mode, uint16_t reg, int32_t value = -1, uint16_t alt = 0) {
  return {static_cast<int16_t>(id), static_cast<int8_t>(mode), reg, value,
          static_cast<int8_t>(mode == r || mode == w ? 4 : 2), alt};
}

// Ids have gaps, so they are searched for and never used as an index. A fixed value overrides the
// caller's, which is how ids 17 to 24 drive one register, 0xFCBB, with different bytes. Read rows
// need a fixed value, or ispOrvel_SendCommand refuses them. Rows with register 0 work only with
// the alternate flag.
constexpr std::array kCommands = {
    row(2, W, 0xFCAC, 0x00),  row(3, W, 0, -1, 0x11E3),    row(4, r, 0x0106, 0x0000),
    row(6, W, 0, -1, 0x11E4), row(7, R, 0xFBFF, 0x00),     row(8, W, 0xFBFF),
    row(9, W, 0xFBF6),        row(10, W, 0xFBF9),          row(11, R, 0xFF0D, 0x00),
    row(12, W, 0xFF0E),       row(14, W, 0, -1, 0xE139),   row(17, W, 0xFCBB, 0xA9),
    row(18, W, 0xFCBB, 0xFE), row(19, W, 0xFCBB, 0xAA),    row(21, W, 0xFCBB, 0x99),
    row(22, W, 0xFCBB, 0xFE), row(23, W, 0xFCBB, 0x9B),    row(24, W, 0xFCBB, 0xFE),
    row(25, w, 0xF8B0),       row(26, w, 0xF8B0),          row(27, w, 0xF8B0),
    row(28, W, 0xF8B2),       row(30, W, 0xFF4C),          row(31, W, 0, -1, 0x1703),
    row(32, W, 0xFECE),       row(33, W, 0xFD8E),          row(34, W, 0xFCC8),
    row(35, R, 0xFFE7, 0x00), row(36, W, 0xFFE6),          row(38, W, 0xFCC9),
    row(39, R, 0xFCC9, 0x00), row(40, W, 0xFCC9),          row(42, W, 0xFCC9),
    row(43, R, 0xFCC7, 0x00), row(44, R, 0x11E5, 0x00),    row(45, W, 0x11E5),
    row(47, W, 0xFCCB, -1, 0xFCCB), row(48, W, 0xFDF0),    row(50, r, 0xF720, 0x0000),
    row(51, R, 0xFBFF, 0x00), row(52, W, 0xFBFF),          row(54, R, 0xF9F2, 0x00),
    row(55, W, 0xF9F2),       row(56, W, 0, -1, 0x142F),   row(57, w, 0xFBBC),
    row(58, w, 0xFBBE),       row(59, w, 0, -1, 0x1430),   row(60, w, 0, -1, 0x1432),
    row(61, r, 0xFBBC, 0x0000), row(62, r, 0xFBBE, 0x0000), row(63, W, 0, -1, 0x104E),
    row(64, W, 0, -1, 0x1701), row(65, R, 0xFCC0, 0x00),   row(66, W, 0xFCC0),
    row(67, W, 0xFF31),       row(68, W, 0xFF30, 0x01),    row(69, W, 0xFF30, 0x00),
    row(70, R, 0xFF30, 0x00), row(71, R, 0xFF4A, 0x00),    row(72, W, 0xFF4A),
    row(73, W, 0xFF4B),       row(74, W, 0xFF4F),          row(75, r, 0xF714, 0x0000),
    row(76, w, 0x11E6),
};
// Stops the build when a row is lost or added by accident. It does not compare ids: with a
// duplicate, orvel_FindCommand would return the first row.
static_assert(kCommands.size() == 64, "the block's command set has 64 commands");

// Indexed by OrvelMode, so the order must follow the enum values 0 to 3.
constexpr char kModeLetter[4] = {'R', 'W', 'r', 'w'};
constexpr int kReplyPolls = 301;
constexpr int64_t kReplyPollUs = 500;
constexpr int kDrainBytes = 256;

// Holds -1 while the port is closed. The atomic protects single loads and stores only; a whole
// exchange still depends on the caller's lock.
std::atomic<int> g_port{-1};

// The flag open records that opening was attempted, not that each line succeeded.
struct BoardLines {
  int gpio0 = -1, gpio64 = -1, gpio66 = -1;
  bool open = false;
};
BoardLines g_lines;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Expects a character that is_hex has accepted; anything else would fall through to the lower-case
// formula and give a meaningless number.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// One read of up to 256 bytes, thrown away, so that leftovers are not taken for the start of the
// next reply.
void drain(int fd) {
  char junk[kDrainBytes];
  serial_read(fd, junk, sizeof junk);
}

int open_line(int pin) {
  int fd = gpio_open(pin, O_RDWR);
  if (fd < 0) {
    char path[40];
    std::snprintf(path, sizeof path, "/dev/gpio/native/gpio%03d", pin);
    std::printf(CAM_LOG_PREFIX12 "Failed to open %s\n", "asser", ORVEL_SRC, __LINE__, path);
  }
  return fd;
}

// Any nonzero level drives the line high. A descriptor of -1 is passed on, and the request's
// result reports it.
int drive(int fd, int pin, int level) { return gpio_request(fd, pin, level ? GPIO_REQ_HIGH : GPIO_REQ_LOW); }

}  // namespace

const OrvelCommandEntry* orvel_FindCommand(int id) {
  for (const OrvelCommandEntry& e : kCommands)
    if (e.id == id) return &e;
  return nullptr;
}

// Digits start at index 6, after the colon, the mode letter and four register digits. For
// ":rF72017B3" the digits 17B3 give 6067. The output is written only once all digits have passed.
int orvel_ReplyValue(const char* reply, int* value, int* bad_char) {
  if (!reply || !value) return -1;
  const size_t n = std::strlen(reply);
  // The shortest frame, a byte one, has 8 characters. This exit leaves bad_char as the caller set
  // it.
  if (n < 8) return -1;
  int v = 0;
  for (size_t i = 6; i < n; ++i) {
    if (!is_hex(reply[i])) {
      // The cast keeps a byte above 127 from being reported as a negative number.
      if (bad_char) *bad_char = static_cast<unsigned char>(reply[i]);
      return -1;
    }
    v = v * 16 + hex_digit(reply[i]);
  }
  *value = v;
  return 0;
}

// Failures before the send leave the reply buffer untouched, so a caller that prints it afterwards
// must clear it first.
int ispOrvel_SendCommand(int id, int value, int alternate, char* reply) {
  if (g_port.load() < 1) {
    OR_LOG("Orvel is not inialized yet.\n");
    if (ispOrvel_Init() < 0) {
      OR_ERR("cannot initialize Orvel.\n");
      return -1;
    }
  }
  // Loaded again because the start-up above may just have stored the descriptor.
  const int fd = g_port.load();
  const OrvelCommandEntry* e = orvel_FindCommand(id);
  if (!e) {
    OR_ERR("invalid command \n");
    return -1;
  }
  if (e->mode < 0 || e->mode > 3) {
    OR_ERR("invalid mode[%d]\n", e->mode);
    return -1;
  }
  const bool read_mode = e->mode == ORVEL_BYTE_READ || e->mode == ORVEL_WORD_READ;
  if (read_mode && e->value == -1) {
    OR_ERR("invalid command length[%d]\n", e->width);
    return -1;
  }
  // The flag falls back to the row's own register when there is no alternate. Id 3 has only an
  // alternate: with the flag it goes to 0x11E3, without it the register is 0 and the command is
  // refused.
  const uint16_t reg = (alternate && e->alternate) ? e->alternate : e->reg;
  // A row without a register of its own is only usable with the flag.
  if (reg == 0) {
    OR_ERR("invalid command \n");
    return -1;
  }
  // "%0*X" sets a minimum width only, so an unmasked value could lengthen the frame. In a byte
  // mode 300 (0x12C) is sent as 2C.
  const unsigned mask = e->width == 4 ? 0xFFFFu : 0xFFu;
  const unsigned v = static_cast<unsigned>(e->value != -1 ? e->value : value) & mask;
  char frame[ORVEL_REPLY_SIZE];
  // Id 40 with value 5 becomes ":WFCC905", 8 characters; a word frame has 10. This length is also
  // the number of reply bytes to wait for.
  const int length = std::snprintf(frame, sizeof frame, ":%c%04X%0*X", kModeLetter[e->mode], reg, e->width, v);
  if (serial_send(fd, frame, length) != length) {
    OR_ERR("cannot receive ack.Command[%02d]\n", id);
    return -1;
  }

  char local[ORVEL_REPLY_SIZE];
  char* ack = reply ? reply : local;
  // At most 10 bytes are read into the 16, so the zeros left behind terminate the text.
  std::memset(ack, 0, ORVEL_REPLY_SIZE);
  int got = 0;
  // A reply may arrive in pieces; each read appends at got, and the wait is skipped once the frame
  // is complete.
  for (int i = 0; i < kReplyPolls && got < length; ++i) {
    int n = serial_read(fd, ack + got, length - got);
    if (n > 0) got += n;
    if (got < length) module_line_wait_us(fd, kReplyPollUs);
  }
  int rc = 0;
  if (got < length) {
    OR_ERR("cannot receive ack(timeout).\n");
    // Complete silence is kept apart from a broken reply: no bytes give -2, some but too few give
    // -1.
    rc = got == 0 ? -2 : -1;
  } else {
    // The register the block repeats: the row's own, else the alternate.
    char want[8];
    std::snprintf(want, sizeof want, "%04X", e->reg ? e->reg : e->alternate);
    // Only the four register digits are compared; the value is left for the caller to judge.
    if (std::memcmp(ack + 2, want, 4) != 0) {
      char seen[8] = {};
      std::memcpy(seen, ack + 2, 4);
      if (reply)
        OR_ERR("invalid ack. [CMP1:%s, CMP2:%s], ACK data[%s]\n", seen, want, ack);
      else
        OR_ERR("Failed to receive ACK data.[rcv buffer:%s, delim:%s]\n", ack, want);
      drain(fd);
      rc = -1;
    }
  }
  if (rc < 0) OR_ERR("cannot receive ack.Command[%02d]\n", id);
  return rc;
}

// Sets the block's side only; the port keeps the settings serial_init gave it. An unsupported rate
// or parity is refused before anything is sent. For 4800 with parity 2 the byte is 0x00, with
// parity 0 it is 0xC0.
int ispOrvel_SetBaudRate(int rate, int parity) {
  struct Rate {
    int rate, none, even;
  };
  // The value for 57600 without parity is not known; it repeats 38400's.
  static constexpr Rate kRates[] = {
      {4800, 0xC0, 0x00}, {9600, 0xF0, 0xB0}, {19200, 0xF9, 0xB9}, {38400, 0xE9, 0xA9}, {57600, 0xE9, 0x99}};
  const Rate* found = nullptr;
  for (const Rate& x : kRates)
    if (x.rate == rate) found = &x;
  if (!found) {
    OR_ERR("Invalid baudrate.[%d]\n", rate);
    return -1;
  }
  if (parity != 0 && parity != 2) {
    OR_ERR("Not support parity bit[%d]\n", parity);
    return -1;
  }
  // The block takes the new setting before it answers; a lost reply changes
  // nothing for the caller.
  if (ispOrvel_SendCommand(6, parity == 0 ? found->none : found->even, 1, nullptr) != 0)
    OR_ERR("ispOrvel_SetBaudRate(%d, %d): no accepted reply\n", rate, parity);
  return 0;
}

// Returns the descriptor, not 0, on success, and a repeated call returns the open one without
// moving the lens again.
int ispOrvel_Init() {
  int fd = g_port.load();
  if (fd > 0) {
    OR_LOG("already initialized.\n");
    return fd;
  }
  fd = serial_init(3, 4800, 8, 2, 1);
  if (fd < 0) {
    OR_ERR("cannot init Orvel.\n");
    return -1;
  }
  // Must be stored before the first command: ispOrvel_SendCommand starts the block when it sees no
  // port, so the calls below would otherwise come back here without end.
  g_port.store(fd);
  if (ispOrvel_SetBaudRate(4800, 2) < 0) {
    g_port.store(-1);
    close(fd);
    return -1;
  }
  int version = 0;
  // The version is only logged, high byte first: 0x0123 prints as 01.23. A failed read does not
  // stop the start-up.
  if (ispOrvel_GetFirmwareVersion(&version) == 0)
    OR_LOG("Orvel FIRMWARE VERSION[%02X.%02X]\n", (version >> 8) & 0xFF, version & 0xFF);
  ispOrvel_SetAwbTiming(2);
  // Zoom out, stop, zoom in, stop: the lens finds its ends.
  for (int move : {23, 24, 21, 22}) ispOrvel_SendCommand(move, 0, 0, nullptr);
  // The results of the four moves are not looked at; the pause and the drain clear late bytes
  // before the next exchange.
  module_line_wait_us(-1, 300000);
  drain(fd);
  if (streamerCodec_IsAio()) ispOrvel_InitGpio();
  ispOrvel_SendCommand(3, 4, 1, nullptr);
  return fd;
}

// ---- board lines of the "AIO" form ----------------------------------------

int ispOrvel_InitGpio() {
  // The files are opened once; later calls only drive both lines low again.
  if (!g_lines.open) {
    for (int pin : {0, 64, 66}) gpio_pin_function(pin);
    g_lines.gpio0 = open_line(0);
    g_lines.gpio64 = open_line(64);
    g_lines.gpio66 = open_line(66);
    // A line that did not open stays -1: its requests fail, the others work.
    g_lines.open = true;
  }
  ispOrvel_SetGpio64(0);
  ispOrvel_SetGpio0(0);
  return 0;
}

int ispOrvel_SetGpio0(int level) { return drive(g_lines.gpio0, 0, level); }
int ispOrvel_SetGpio64(int level) { return drive(g_lines.gpio64, 64, level); }
int ispOrvel_GetGpio0() { return gpio_request(g_lines.gpio0, 0, GPIO_REQ_READ); }
int ispOrvel_GetGpio64() { return gpio_request(g_lines.gpio64, 64, GPIO_REQ_READ); }
int ispOrvel_GetGpio66() { return gpio_request(g_lines.gpio66, 66, GPIO_REQ_READ); }

// Reads both lines and writes only when the combination differs. Mode 0 is both low, 1 both high,
// 2 only GPIO 64 high, 3 only GPIO 0 high. If either read fails, nothing is written.
int ispOrvel_SetIrLines(int mode) {
  if (mode < 0 || mode > 3) {
    OR_ERR("Invalid IR line mode[%d]\n", mode);
    return -1;
  }
  const int high64 = ispOrvel_GetGpio64(), high0 = ispOrvel_GetGpio0();
  if (high64 < 0 || high0 < 0) return -1;
  int state;
  if (!high64 && !high0)
    state = 0;
  else if (high64 && high0)
    state = 1;
  else
    state = high64 ? 2 : 3;
  if (state == mode) return 0;
  static constexpr int kLevels[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};  // GPIO 64, GPIO 0
  // Both lines are driven even if the first fails, hence the two results.
  int rc = ispOrvel_SetGpio64(kLevels[mode][0]);
  int rc2 = ispOrvel_SetGpio0(kLevels[mode][1]);
  return rc < 0 || rc2 < 0 ? -1 : 0;
}
