// The tables of this file are laid out by hand, a row a line.
// clang-format off
// MT9D131 sensor on "/dev/i2c-0": power and clock, the start-up tables of
// the video modes, and the register and MCU-variable access of the core.
#include <array>
#include <cstdio>

#include "board_devices.h"
#include "board_gpio.h"
#include "board_services.h"
#include "codec_sdk.h"
#include "hal.h"
#include "kandor_host.h"
#include "libi2c.h"

namespace {

constexpr uint8_t kSensorAddress = 0x90;
// Selects the register page for the accesses that follow and keeps its value between them, so the
// paged functions below write it before each access.
constexpr uint8_t kPageRegister = 0xF0;
// Attempts in total, not repeats after a first one. Only try_write and try_read use it.
constexpr int kTries = 3;

// Splits the value with the high byte first, the order in which it goes over the bus: W(0xC8,
// 0x02D0) becomes {0xC8, 0x02, 0xD0}.
constexpr Mt9d131Entry W(uint8_t reg, uint16_t value) {
  return {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
// Pause of 4 x 10^n microseconds.
constexpr Mt9d131Entry P(uint8_t n) { return {0xFF, 0xFF, n}; }

// The order carries meaning: a 0xF0 entry sets the page for the entries after it, and a 0xC6 entry
// names the variable that the next 0xC8 entry writes. Modes 9 and 10 are built from this table, so
// a change here reaches them too.
constexpr std::array kMode7{
    W(0xF0, 0x0000), W(0x0D, 0x8000), W(0x0A, 0x0011), W(0x0D, 0x0000), P(1), W(0xF0, 0x0001),
    W(0x0A, 0x0408), W(0x97, 0x0010), W(0xF0, 0x0001), W(0xC6, 0x2709), W(0xC8, 0x02D0),
    W(0xC6, 0x2707), W(0xC8, 0x0500), W(0xC6, 0x2735), W(0xC8, 0x0000), W(0xC6, 0x2737),
    W(0xC8, 0x0500), W(0xC6, 0x2739), W(0xC8, 0x0000), W(0xC6, 0x273B), W(0xC8, 0x02D0),
    W(0xC6, 0x271B), W(0xC8, 0x010C), W(0xC6, 0x271D), W(0xC8, 0x00DC), W(0xC6, 0x271F),
    W(0xC8, 0x02D0), W(0xC6, 0x2721), W(0xC8, 0x0500), W(0xC6, 0xA120), W(0xC8, 0x0002),
    W(0xC6, 0x270B), W(0xC8, 0x0030), W(0xC6, 0x2774), W(0xC8, 0x0501), W(0x09, 0x000A),
    W(0xF0, 0x0000), W(0x05, 0x011E), W(0x06, 0x0076), W(0x66, 0x2802), W(0x67, 0x0500),
    W(0x65, 0xA000), P(1), W(0x65, 0x2000), P(5), W(0xF0, 0x0001), W(0xC6, 0xA103), W(0xC8, 0x0002),
    P(5), W(0xC6, 0xA103), W(0xC8, 0x0005), P(5), W(0xF0, 0x0001), W(0xC6, 0x2729), W(0xC8, 0x0003),
    W(0xC6, 0xA20E), W(0xC8, 0x0004), W(0xC6, 0xA20D), W(0xC8, 0x0004), W(0xC6, 0xA206),
    W(0xC8, 0x0050), W(0xC6, 0xA209), W(0xC8, 0x0002), W(0xC6, 0xA219), W(0xC8, 0x00FF),
    W(0xC6, 0xA202), W(0xC8, 0x0000), W(0xC6, 0xA203), W(0xC8, 0x00EE), W(0xC6, 0x220B),
    W(0xC8, 0x0459), W(0xC6, 0xA217), W(0xC8, 0x0004), W(0xC6, 0x2228), W(0xC8, 0x0187),
    W(0xC6, 0xA208), W(0xC8, 0x0002), W(0xC6, 0xA107), W(0xC8, 0x0004), W(0xC6, 0xA207),
    W(0xC8, 0x0005), W(0xC6, 0xA20A), W(0xC8, 0x0003), W(0xC6, 0xA129), W(0xC8, 0x0003),
    W(0xC6, 0xA12B), W(0xC8, 0x0003), W(0xC6, 0xA10C), W(0xC8, 0x0002), W(0xC6, 0xA10B),
    W(0xC8, 0x0004), W(0xC6, 0xA348), W(0xC8, 0x0006), W(0x51, 0x7C00), W(0xC6, 0xA103),
    W(0xC8, 0x0006), W(0xC6, 0xA103), W(0xC8, 0x0005), P(5), W(0xF0, 0x0002), W(0x0D, 0x0407),
    W(0xC3, 0x0606), W(0xF0, 0x0001), W(0xC6, 0xA102), W(0xC8, 0x000F), W(0xC6, 0xA103),
    W(0xC8, 0x0006), W(0xF0, 0x0001), W(0xC6, 0xAB04), W(0xC8, 0x0000)
};

// Written out in full instead of going through derive, so a change to kMode7 does not reach this
// mode.
constexpr std::array kMode11{
    W(0xF0, 0x0000), W(0x0D, 0x8000), W(0x0D, 0x0000), P(5), W(0xF0, 0x0001), W(0x0A, 0x0408),
    W(0x97, 0x0010), W(0xF0, 0x0001), W(0xC6, 0xA120), W(0xC8, 0x0002), W(0xC6, 0xA77E),
    W(0xC8, 0x0000), W(0xC6, 0x270B), W(0xC8, 0x0030), W(0xC6, 0x2774), W(0xC8, 0x0501),
    W(0xF0, 0x0000), W(0x66, 0x2802), W(0x67, 0x0500), W(0x65, 0xA000), P(5), W(0x65, 0x2000), P(5),
    W(0x09, 0x04DF), W(0xF0, 0x0001), W(0xC6, 0xA103), W(0xC8, 0x0002), P(5), W(0xC6, 0xA103),
    W(0xC8, 0x0005), P(5), W(0xF0, 0x0001), W(0xC6, 0x2729), W(0xC8, 0x0003), W(0xC6, 0xA20E),
    W(0xC8, 0x0007), W(0xC6, 0xA20D), W(0xC8, 0x0007), W(0xC6, 0xA206), W(0xC8, 0x0050),
    W(0xC6, 0xA209), W(0xC8, 0x0002), W(0xC6, 0xA219), W(0xC8, 0x00FF), W(0xC6, 0xA202),
    W(0xC8, 0x0000), W(0xC6, 0xA203), W(0xC8, 0x00EE), W(0xC6, 0x220B), W(0xC8, 0x0459),
    W(0xC6, 0xA217), W(0xC8, 0x0007), W(0xC6, 0x2228), W(0xC8, 0x0187), W(0xC6, 0xA208),
    W(0xC8, 0x0002), W(0xC6, 0xA107), W(0xC8, 0x0004), W(0xC6, 0xA207), W(0xC8, 0x0005),
    W(0xC6, 0xA20A), W(0xC8, 0x0003), W(0xC6, 0xA129), W(0xC8, 0x0003), W(0xC6, 0xA12B),
    W(0xC8, 0x0003), W(0xC6, 0xA10C), W(0xC8, 0x0002), W(0xC6, 0xA10B), W(0xC8, 0x0004),
    W(0xC6, 0xA348), W(0xC8, 0x0006), W(0x51, 0x7C00), W(0xC6, 0xA103), W(0xC8, 0x0006),
    W(0xF0, 0x0001), W(0xC6, 0xA103), W(0xC8, 0x0002), P(5), W(0xF0, 0x0002), W(0x0D, 0x0407),
    W(0xC6, 0xA102), W(0xC8, 0x000F), W(0xC6, 0xA103), W(0xC8, 0x0006), W(0xF0, 0x0001),
    W(0xC6, 0xAB04), W(0xC8, 0x0000)
};

// Undoes the split made by W, so that table entries can be compared as 16-bit values.
constexpr uint16_t value_of(const Mt9d131Entry& e) { return static_cast<uint16_t>(e.high << 8 | e.low); }

// Modes 9 and 10 are mode 7 with other window and timing values: a C8 write
// takes the value for the variable named by the C6 write before it.
struct Delta {
  uint8_t reg;
  uint16_t after;  // value of the preceding C6 write (for reg 0xC8), else 0
  uint16_t value;
};

// Copies kMode7 and swaps values on the way, remembering the last 0xC6 value to know which
// variable a 0xC8 entry sets. For mode 9, the entry 0xC6 0x2709 is remembered, and the 0xC8 entry
// after it changes from 0x02D0 to 0x0360. N has to equal the number of entries that remain.
template <size_t N, size_t D>
constexpr std::array<Mt9d131Entry, N> derive(const std::array<Delta, D>& deltas, bool drop_c3) {
  // Slots that are never filled stay {0, 0, 0}, which initMT9D131 would send as a write to
  // register 0. That is why N must not be larger than the real count.
  std::array<Mt9d131Entry, N> out{};
  size_t n = 0;
  uint16_t last_c6 = 0;
  for (const Mt9d131Entry& e : kMode7) {
    // One entry of kMode7 matches, so dropping it turns 110 entries into 109. It is not a 0xC6
    // entry, so the pairing of names and values is undisturbed.
    if (drop_c3 && e.reg == 0xC3 && value_of(e) == 0x0606) continue;
    Mt9d131Entry x = e;
    // Pause markers are copied unchanged, since their low byte is an exponent and not a register
    // value.
    if (!(e.reg == 0xFF && e.high == 0xFF)) {
      // Registers other than 0xC8 are matched by number alone, whatever page is selected, so such
      // a delta changes each entry with that number. If two deltas match, the later one wins.
      for (const Delta& d : deltas)
        if (d.reg == e.reg && (e.reg != 0xC8 || d.after == last_c6)) x = W(e.reg, d.value);
      // Taken from the kMode7 entry and not from the changed copy, so the names in a delta list
      // are those of mode 7.
      if (e.reg == 0xC6) last_c6 = value_of(e);
    }
    // Keeps the write inside the array. Entries past N would be left out from the end of the
    // table.
    if (n < N) out[n] = x;
    ++n;
  }
  return out;
}

// The sizes match mt9d131SetModeParams: 0x0480 is 1152 and 0x0360 is 864, in place of 1280 and 720
// in mode 7.
constexpr std::array<Delta, 10> kMode9Deltas{{{0xC8, 0x2709, 0x0360},
                                              {0xC8, 0x273B, 0x0360},
                                              {0xC8, 0x271F, 0x0360},
                                              {0xC8, 0x2707, 0x0480},
                                              {0xC8, 0x2737, 0x0480},
                                              {0xC8, 0x2721, 0x0480},
                                              {0xC8, 0x271B, 0x013E},
                                              {0xC8, 0x271D, 0x011C},
                                              {0x06, 0, 0x0032},
                                              {0xC8, 0xA217, 0x0006}}};
// Only the height changes, to 0x0400 or 1024. The width stays at the 1280 of mode 7 and needs no
// delta.
constexpr std::array<Delta, 6> kMode10Deltas{{{0xC8, 0x2709, 0x0400},
                                              {0xC8, 0x273B, 0x0400},
                                              {0xC8, 0x271F, 0x0400},
                                              {0xC8, 0x271B, 0x0026},
                                              {0xC8, 0x271D, 0x00FE},
                                              {0x06, 0, 0x001A}}};

constexpr auto kMode9 = derive<110>(kMode9Deltas, false);
constexpr auto kMode10 = derive<109>(kMode10Deltas, true);

// Adding or removing an entry in kMode7 stops the build here, a reminder to adjust the sizes given
// to derive as well.
static_assert(kMode7.size() == 110);
static_assert(kMode9.size() == 110);
static_assert(kMode10.size() == 109);
static_assert(kMode11.size() == 88);
// Entry 10 is the 0xC8 write that follows 0xC6 0x2709, so this proves during the build that the
// deltas found their variable.
static_assert(value_of(kMode9[10]) == 0x0360 && value_of(kMode10[10]) == 0x0400);

// A single attempt on the handle in g_halDeviceOps, which initMT9D131 has to have opened before.
int raw_write(uint8_t reg, const uint8_t* bytes, int length) {
  return i2c_write_block(g_halDeviceOps.sensor_i2c, reg, bytes, length);
}

int raw_read(uint8_t reg, uint8_t* buffer, int length) {
  return i2c_read_block(g_halDeviceOps.sensor_i2c, reg, buffer, length);
}

// Stops at the first success. A false result means that all three attempts failed.
bool try_write(uint8_t reg, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  for (int i = 0; i < kTries; ++i)
    if (raw_write(reg, bytes, 2) >= 0) return true;
  return false;
}

// Leaves *value untouched when all attempts fail, so callers set it to 0 beforehand.
bool try_read(uint8_t reg, uint16_t* value) {
  uint8_t bytes[2];
  for (int i = 0; i < kTries; ++i) {
    if (raw_read(reg, bytes, 2) >= 0) {
      *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
      return true;
    }
  }
  return false;
}

// Builds the name that register 0xC6 takes. Driver 1, variable 3 with width8 1 gives 0xA103, while
// driver 7, variable 9 with width8 0 gives 0x2709. Bit 15 thus marks an 8-bit variable, and
// i2cCpuRead relies on it.
uint16_t variable_address(uint8_t driver, uint8_t variable, int width8) {
  return static_cast<uint16_t>((driver | (width8 == 1 ? 0xA0 : 0x20)) << 8 | variable);
}

}  // namespace

// An unknown mode returns null and sets the count to 0. The count pointer may be null, and the
// table is static, so the caller must not free it.
const Mt9d131Entry* mt9d131Table(int mode, int* count) {
  const Mt9d131Entry* table = nullptr;
  size_t n = 0;
  switch (mode) {
    case 7: table = kMode7.data(); n = kMode7.size(); break;
    case 9: table = kMode9.data(); n = kMode9.size(); break;
    case 10: table = kMode10.data(); n = kMode10.size(); break;
    case 11: table = kMode11.data(); n = kMode11.size(); break;
    default: break;
  }
  if (count) *count = static_cast<int>(n);
  return table;
}

// Rejects an unknown mode before any shared field changes.
int mt9d131SetModeParams(int mode) {
  int w, h, fps;
  switch (mode) {
    case 7: w = 1280, h = 720, fps = 30; break;
    case 9: w = 1152, h = 864, fps = 30; break;
    case 10: w = 1280, h = 1024, fps = 24; break;
    case 11: w = 1600, h = 1200, fps = 15; break;
    default: return -1;
  }
  g_halDeviceOps.sensor_width = w;
  g_halDeviceOps.sensor_height = h;
  g_halDeviceOps.sensor_fps = fps;
  g_halDeviceOps.status[0] = g_halDeviceOps.status[1] = 0;
  // Forgets the handle without closing it, so a caller holding an open bus must close it first, as
  // initMT9D131 does.
  g_halDeviceOps.sensor_i2c = -1;
  return 0;
}

// Brings up pin and clock, opens the bus, then uploads the table. If the upload fails, the handle
// stays in g_halDeviceOps and the next call closes it.
int initMT9D131(int mode) {
  // A mode without a table touches nothing.
  if (!mt9d131Table(mode, nullptr)) return -1;
  // The start-up runs again whenever the video input restarts: the bus opened
  // by the last one is closed first, or every restart would keep a handle.
  if (g_halDeviceOps.sensor_i2c >= 0) i2c_close(g_halDeviceOps.sensor_i2c);
  if (mt9d131SetModeParams(mode) != 0) return -1;
  gpio_pin_function(53);
  hal_SetGpio("53", 0);
  hal_SetGpio("53", 1);
  host_sleep_us(100000);
  const SystemControl* sys = hal_GetSystemControl();
  codecSystem_SetProperty(sys, 25, 12000000);
  codecSystem_SetProperty(sys, 37, 6);
  codecSystem_SetProperty(sys, 22, 12000000);
  int handle = i2c_open("/dev/i2c-0", kSensorAddress, 0);
  if (handle < 0) {
    std::printf("[DC] Sensor I2c open failed: %d\n", handle);
    return -1;
  }
  // Must be stored before the upload, because raw_write takes the handle from here.
  g_halDeviceOps.sensor_i2c = handle;
  int count = 0;
  const Mt9d131Entry* table = mt9d131Table(mode, &count);
  for (int i = 0; i < count; ++i) {
    const Mt9d131Entry& e = table[i];
    if (e.reg == 0xFF && e.high == 0xFF) {
      // Multiplies 4 by ten e.low times: P(1) waits 40 microseconds and P(5) waits 400000, or 0.4
      // seconds.
      int64_t us = 4;
      for (int k = 0; k < e.low; ++k) us *= 10;
      host_sleep_us(us);
      continue;
    }
    const uint8_t bytes[2] = {e.high, e.low};
    // Unlike try_write there is no second attempt: the first failure ends the start-up, and the
    // log gives the entry's index in the table.
    if (raw_write(e.reg, bytes, 2) < 0) {
      std::printf("[DC] Sensor I2c Fail!!! at:%d, 0x%02x, 0x%02x%02x\n", i, e.reg, e.high, e.low);
      return -1;
    }
  }
  return 0;
}

// Selects the page, then writes the register. A step that fails is logged and the result is still
// 0, so success cannot be told from the return value.
int i2cSocWrite(uint8_t page, uint8_t reg, uint16_t value) {
  if (!try_write(kPageRegister, page)) std::printf("[DC]i2c Soc write Error in Seq0!, %d\n", page);
  if (!try_write(reg, value)) std::printf("[DC]i2c Soc write Error in Seq1!, %d\n", reg);
  return 0;
}

int i2cSocRead(uint8_t page, uint8_t reg, uint16_t* value) {
  if (!value) return -1;
  if (!try_write(kPageRegister, page)) std::printf("[DC]i2c Soc read Error in Seq0!, %d\n", page);
  uint16_t v = 0;
  // A failed read delivers 0.
  if (!try_read(reg, &v)) std::printf("[DC]i2c Soc read Error in Seq1!, %d\n", reg);
  *value = v;
  return 0;
}

// The steps must keep this order: page 1 holds both registers, 0xC6 names the variable, and 0xC8
// then carries its value.
int i2cCpuWrite(uint8_t driver, uint8_t variable, uint16_t value, int width8) {
  if (!try_write(kPageRegister, 1)) std::printf("[DC]i2c Cpu write Error in Seq0!, %d\n", driver);
  if (!try_write(0xC6, variable_address(driver, variable, width8)))
    std::printf("[DC]i2c Cpu write Error in Seq1!, %d\n", variable);
  if (!try_write(0xC8, value)) std::printf("[DC]i2c Cpu write Error in Seq2!, %d\n", value);
  return 0;
}

int i2cCpuRead(uint8_t driver, uint8_t variable, uint16_t* value, int width8) {
  if (!value) return -1;
  uint16_t address = variable_address(driver, variable, width8);
  if (!try_write(kPageRegister, 1)) std::printf("[DC]i2c Cpu read Error! in Seq0, 0x%x\n", driver);
  if (!try_write(0xC6, address)) std::printf("[DC]i2c Cpu read Error! in Seq1, 0x%x\n", address);
  uint16_t v = 0;
  if (!try_read(0xC8, &v)) std::printf("[DC]i2c Cpu read Error! in Seq2, 0x%x\n", address);
  // An 8-bit variable fills only the low byte. At address 0xA103 a raw 0x1205 is delivered as
  // 0x05, while at 0x2709 all 16 bits are kept.
  if (address & 0x8000) v &= 0x00FF;
  *value = v;
  return 0;
}

// Writes 5 to variable 0xA103, as the start-up tables do, and then blocks the caller for half a
// second.
int i2cCpuSeqRefresh() {
  i2cCpuWrite(1, 3, 5, 1);
  host_sleep_us(500000);
  return 0;
}

// Selects no page and does not retry, so the write lands on whichever page was selected last. A
// length of 0 is accepted.
int i2cWrite(uint8_t reg, const uint8_t* bytes, int length) {
  if (!bytes || length < 0 || length > 65535) return -1;
  int rc = raw_write(reg, bytes, length);
  if (rc < 0) std::printf("[DC]i2c write Error!, 0x%x\n", reg);
  return rc;
}

int i2cRead(uint8_t reg, uint8_t* buffer, int length) {
  if (!buffer || length < 0 || length > 65535) return -1;
  int rc = raw_read(reg, buffer, length);
  if (rc < 0) std::printf("[DC]i2c read Error!, 0x%x\n", reg);
  return rc;
}
