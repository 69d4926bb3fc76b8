// AK4633 audio codec: its control port is three GPIO lines bit-banged here.
#include <cstdio>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

#include "board_devices.h"
#include "board_gpio.h"
#include "board_services.h"
#include "camlog.h"

namespace {

// Drives the codec's registers by clocking 16-bit words out over the three lines. The chip is not
// read back, so g_shadow remembers register values and lets ak4633UpdateReg change a few bits
// while keeping the rest. setAK4633 has to run first, because it writes the start-up values and
// makes the shadow valid; wrAK4633 then adjusts volume and mode through masked writes. Both open
// the lines for the length of one call.
constexpr int kCsn = 71, kCclk = 70, kCdti = 69;

struct Shadow {
  uint8_t value[32] = {};
  bool valid = false;
};
Shadow g_shadow;

// Start-up rows, in table order; the shadow takes these.
struct Row {
  uint8_t reg, value;
};
constexpr Row kStartup[9] = {{0x00, 0xD5}, {0x01, 0x03}, {0x02, 0xA5}, {0x03, 0x99}, {0x04, 0xD3},
                             {0x05, 0x00}, {0x06, 0x00}, {0x07, 0x11}, {0x0E, 0x13}};

int line(int fd, int pin, int level) { return gpio_request(fd, pin, level ? GPIO_REQ_HIGH : GPIO_REQ_LOW); }

// The three lines, closed on scope exit.
struct Lines {
  int fd[3] = {-1, -1, -1};
  ~Lines() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // -1 after logging the line that cannot be opened.
  int open_all(const char* prefix) {
    static const int kPins[3] = {kCsn, kCclk, kCdti};
    static const char* const kNames[3] = {"GPIO_CSN_NAME", "GPIO_CCLK_NAME", "GPIO_CDTI_NAME"};
    for (int i = 0; i < 3; ++i) {
      fd[i] = gpio_open(kPins[i], O_WRONLY);
      if (fd[i] < 0) {
        std::printf("%sFailed to open %s gpio /dev/gpio/native/gpio%03d, open returned %d\n", prefix, kNames[i],
                    kPins[i], fd[i]);
        return -1;
      }
    }
    return 0;
  }
};

uint8_t rate_code(int rate) {
  switch (rate) {
    case 7350: return 0x84;
    case 8000: return 0x80;
    case 11025: return 0x85;
    case 12000: return 0x81;
    case 14700: return 0x86;
    case 16000: return 0x82;
    case 22050: return 0x87;
    case 24000: return 0x83;
    case 29400: return 0xA6;
    case 32000: return 0xA2;
    case 44100: return 0xA7;
    case 48000: return 0xA3;
    // No code is defined for another rate: run as for 8000 Hz.
    default: return rate == 0 ? 0x00 : 0x80;
  }
}

// Rate 0 changes only register 0x03, where bit 0 is cleared: 0x98 instead of 0x99. A register
// without a row gives 0.
uint8_t startup_value(uint8_t reg, int rate) {
  for (const Row& r : kStartup)
    if (r.reg == reg) return (reg == 0x03 && rate == 0) ? 0x98 : r.value;
  return 0;
}

}  // namespace

int ak4633WriteReg(int csn, int cclk, int cdti, int reg, uint8_t value) {
  int rc = line(csn, kCsn, 0);
  // Register 0x05 with value 0x80 gives 0xA000 | 0x0500 | 0x80 = 0xA580, sent from the top bit
  // down.
  uint16_t word = static_cast<uint16_t>(0x5 << 13 | (reg & 0x1F) << 8 | value);
  for (int bit = 15; bit >= 0; --bit) {
    rc |= line(cclk, kCclk, 0);
    // The data line is set while the clock is low, so it is steady when the clock rises.
    rc |= line(cdti, kCdti, (word >> bit) & 1);
    rc |= line(cclk, kCclk, 1);
  }
  rc |= line(csn, kCsn, 1);
  return rc;
}

int ak4633UpdateReg(int csn, int cclk, int cdti, int reg, uint8_t mask, uint8_t value) {
  if (!g_shadow.valid || reg < 0 || reg > 31) return -1;
  // With 0x99 in the shadow, mask 0x18 and value 0x08, the kept bits are 0x81 and the result is
  // 0x89.
  uint8_t v = static_cast<uint8_t>((value & mask) | (g_shadow.value[reg] & ~mask));
  g_shadow.value[reg] = v;
  return ak4633WriteReg(csn, cclk, cdti, reg, v);
}

// Register 0x00 is written first with 0x40 and gets its start-up value only at the very end, after
// all the others. Errors of the earlier writes are just printed; the return value is that of the
// last write.
int setAK4633(int rate) {
  Lines l;
  if (l.open_all("") != 0) return -1;
  auto write = [&](uint8_t reg, uint8_t value) {
    int rc = ak4633WriteReg(l.fd[0], l.fd[1], l.fd[2], reg, value);
    if (rc < 0) std::printf("setAK4633: error %d writing device\n", rc);
    return rc;
  };
  write(0x00, 0x40);
  write(0x05, rate_code(rate));
  for (uint8_t reg : {0x02, 0x06, 0x07, 0x03, 0x04}) write(reg, startup_value(reg, rate));
  write(0x1C, 0x16);
  write(0x1D, 0x1F);
  write(0x1E, 0x2B);
  write(0x1F, 0x1E);
  write(0x0E, startup_value(0x0E, rate));
  write(0x01, startup_value(0x01, rate));
  int rc = write(0x00, startup_value(0x00, rate));
  for (const Row& r : kStartup) g_shadow.value[r.reg] = r.value;
  g_shadow.value[0x03] = startup_value(0x03, rate);
  g_shadow.valid = true;
  return rc;
}

int wrAK4633(int volume, int mode) {
  static constexpr uint8_t kVolume[10] = {0x00, 0x59, 0x67, 0x75, 0x83, 0x91, 0x9F, 0xAD, 0xBB, 0xC9};
  // Per mode: register 0x0E bit 5, register 0x0E bits 6-7, register 0x03
  // bits 3-4; -1 leaves that part.
  static constexpr int kMode[8][3] = {{0x20, -1, -1}, {0, 0xC0, 0}, {0, 0x80, 0}, {0, 0x40, 0},
                                      {0, 0, 0},      {0, 0, 0x08}, {0, 0, 0x10}, {0, 0, 0x18}};
  // A volume or mode out of range means leave it as it is, so (5, -1) writes only volume 0x91 and
  // (-1, -1) does not even open the lines.
  bool touch_volume = volume >= 0 && volume <= 9;
  bool touch_mode = mode >= 0 && mode <= 7;
  if (!touch_volume && !touch_mode) return 0;
  Lines l;
  if (l.open_all("[DC]wrAK4633: ") != 0) return -1;
  if (!g_shadow.valid) {
    // Every masked write fails before the start-up; the result stays 0.
    CAM_ERR("AK4633", "haldevak4633", "wrAK4633(%d,%d) before setAK4633: nothing written\n", volume, mode);
    return 0;
  }
  if (touch_volume) ak4633UpdateReg(l.fd[0], l.fd[1], l.fd[2], 0x09, 0xFF, kVolume[volume]);
  if (touch_mode) {
    const int* m = kMode[mode];
    // Each write builds on the shadow left by the one before. After start-up, mode 2 keeps 0x0E at
    // 0x13, then makes it 0x93, and takes register 0x03 from 0x99 to 0x81.
    ak4633UpdateReg(l.fd[0], l.fd[1], l.fd[2], 0x0E, 0x20, static_cast<uint8_t>(m[0]));
    if (m[1] >= 0) ak4633UpdateReg(l.fd[0], l.fd[1], l.fd[2], 0x0E, 0xC0, static_cast<uint8_t>(m[1]));
    if (m[2] >= 0) ak4633UpdateReg(l.fd[0], l.fd[1], l.fd[2], 0x03, 0x18, static_cast<uint8_t>(m[2]));
  }
  return 0;
}
