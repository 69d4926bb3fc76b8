// Virtual MT9D131 (see mt9d131_sim.h). One process-wide sensor; every entry
// takes the model's own mutex so the AE/AWB thread and a test can share it.
#include "mt9d131_sim.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <algorithm>
#include <iterator>
#include <mutex>

#include "board_gpio.h"
#include <utility>

#include "kandor_host.h"

namespace {

// Models the sensor as register pages plus a variable map, and couples it to an iris: DAC A writes
// set the drive, and each bus read of the luma variable moves the aperture and computes a new luma
// from the scene schedule. Bus calls, test accessors and recorders all work on one Sim under g_mu.
// GPIO levels take another path: on_gpio decodes them under its own lock and then calls the DAC
// and IR-cut entries. The helpers that take a Sim expect g_mu to be held already; the mutex is not
// recursive, so they must not call the public functions.
constexpr uint8_t kPageReg = 0xF0;
constexpr uint8_t kVarAddr = 0xC6;
constexpr uint8_t kVarData = 0xC8;
constexpr int kPages = 3;

struct Sim {
  std::array<std::array<uint16_t, 256>, kPages> regs{};
  // Bits 13 to 15 of a variable address are left out of the key, so 8-bit and 16-bit accesses
  // reach the same entry.
  std::map<uint16_t, uint16_t> vars;  // (driver << 8 | offset)
  uint8_t page = 0;
  double aperture = 1.0;
  std::vector<Mt9d131Scene> schedule{{0, 100.0}};
  uint8_t dac_a = 0, dac_b = 128;
  int dac_a_writes = 0;
  int night_coil = 0, day_coil = 0;
  std::vector<std::string> writes;
  std::vector<std::string> ir;
};

std::mutex g_mu;
Sim g_sim;
std::atomic<int> g_attached{0};

double scene_now(const Sim& s) {
  int64_t now = host_now_us();
  double b = s.schedule.empty() ? 0.0 : s.schedule.front().brightness;
  // The last entry in list order whose time has come wins, so the schedule must be sorted by
  // from_us. With {0, 100} and {5000000, 20}, the brightness at 6 s is 20. Before the first
  // entry's time its brightness already holds; an empty schedule gives 0.
  for (const auto& e : s.schedule)
    if (now >= e.from_us) b = e.brightness;
  return b;
}

uint8_t luma_of(const Sim& s) {
  double l = scene_now(s) * s.aperture;
  // Clamping comes before the cast because converting an out-of-range double to uint8_t is
  // undefined. The fraction is cut off, not rounded.
  return static_cast<uint8_t>(std::clamp(l, 0.0, 255.0));
}

void log_write(Sim& s, const char* fmt, int a, int b, int c) {
  char line[48];
  std::snprintf(line, sizeof line, fmt, a, b, c);
  s.writes.emplace_back(line);
}

uint16_t var_get(Sim& s, uint16_t addr) {
  // Address 0xA21B splits into driver 2, offset 0x1B, and its top bit asks for 8-bit access.
  uint8_t driver = (addr >> 8) & 0x1f;
  uint8_t offset = addr & 0xff;
  uint16_t key = static_cast<uint16_t>(driver << 8 | offset);
  if (driver == 2 && offset == 0x1B) {
    // The iris moves for as long as its drive is away from rest; an
    // undriven DAC (0) leaves it where it is.
    double step = s.dac_a == 0 ? 0.0 : std::clamp(static_cast<double>(s.dac_a) - 179.0, -10.0, 10.0);
    // The iris moves per read, not per unit of time, so the polling rate sets its speed. At drive
    // 189 the step is 10 and an aperture of 1.0 becomes 0.8; at 169 it becomes 1.2. The lower
    // limit keeps the aperture above zero, from where multiplying could never open it again.
    s.aperture = std::clamp(s.aperture * (1.0 - 0.02 * step), 0.01, 64.0);
    s.vars[key] = luma_of(s);
  }
  // Indexing the map creates a missing entry as 0, so a variable that was never written reads as
  // 0.
  uint16_t v = s.vars[key];
  return (addr & 0x8000) ? static_cast<uint16_t>(v & 0xff) : v;
}

void var_set(Sim& s, uint16_t addr, uint16_t value) {
  uint8_t driver = (addr >> 8) & 0x1f;
  uint8_t offset = addr & 0xff;
  // An 8-bit write replaces the whole entry: 0x56 written over 0x1234 leaves 0x0056.
  if (addr & 0x8000) value &= 0xff;
  s.vars[static_cast<uint16_t>(driver << 8 | offset)] = value;
  log_write(s, "v %d.0x%02X=%d", driver, offset, value);
}

}  // namespace

void mt9d131sim_Attach(int on) { g_attached.store(on); }
int mt9d131sim_Attached() { return g_attached.load(); }

void mt9d131sim_Reset() {
  std::lock_guard lk(g_mu);
  // The attach flag and the GPIO decoder live outside Sim and keep their state across a reset.
  g_sim = Sim{};
}

int mt9d131sim_BusWrite(uint8_t reg, const uint8_t* bytes, int length) {
  if (!bytes || length != 2) return -1;
  std::lock_guard lk(g_mu);
  Sim& s = g_sim;
  uint16_t value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  if (reg == kPageReg) {
    // A refused page leaves the current one selected, so page stays below kPages and can index
    // regs without a check.
    if (value >= kPages) return -1;  // the sensor has no such page: NAK
    s.page = static_cast<uint8_t>(value);
    return 0;
  }
  s.regs[s.page][reg] = value;
  if (s.page == 1 && reg == kVarData) {
    // The variable address stays in its register after the access, so repeated data writes hit the
    // same variable. The address write itself is not logged, since the variable's log line already
    // names driver and offset.
    var_set(s, s.regs[1][kVarAddr], value);
  } else if (!(s.page == 1 && reg == kVarAddr)) {
    log_write(s, "%d.0x%02X=%d", s.page, reg, value);
  }
  return 0;
}

int mt9d131sim_BusRead(uint8_t reg, uint8_t* buffer, int length) {
  if (!buffer || length != 2) return -1;
  std::lock_guard lk(g_mu);
  Sim& s = g_sim;
  uint16_t value;
  if (reg == kPageReg)
    value = s.page;
  else if (s.page == 1 && reg == kVarData)
    value = var_get(s, s.regs[1][kVarAddr]);
  else
    value = s.regs[s.page][reg];
  buffer[0] = static_cast<uint8_t>(value >> 8);
  buffer[1] = static_cast<uint8_t>(value);
  return 0;
}

uint16_t mt9d131sim_Reg(uint8_t page, uint8_t reg) {
  std::lock_guard lk(g_mu);
  return page < kPages ? g_sim.regs[page][reg] : 0;
}
void mt9d131sim_SetReg(uint8_t page, uint8_t reg, uint16_t value) {
  std::lock_guard lk(g_mu);
  if (page < kPages) g_sim.regs[page][reg] = value;
}
uint16_t mt9d131sim_Var(uint8_t driver, uint8_t offset) {
  std::lock_guard lk(g_mu);
  // Reads the stored value without running the iris model, so for 2.0x1B it gives the luma of the
  // last bus read, or whatever was set since.
  return g_sim.vars[static_cast<uint16_t>((driver & 0x1f) << 8 | offset)];
}
void mt9d131sim_SetVar(uint8_t driver, uint8_t offset, uint16_t value) {
  std::lock_guard lk(g_mu);
  g_sim.vars[static_cast<uint16_t>((driver & 0x1f) << 8 | offset)] = value;
}
uint8_t mt9d131sim_Page() {
  std::lock_guard lk(g_mu);
  return g_sim.page;
}
std::vector<std::string> mt9d131sim_WritesTake() {
  std::lock_guard lk(g_mu);
  return std::exchange(g_sim.writes, {});
}

void mt9d131sim_SetSchedule(std::vector<Mt9d131Scene> schedule) {
  std::lock_guard lk(g_mu);
  g_sim.schedule = std::move(schedule);
}
double mt9d131sim_Aperture() {
  std::lock_guard lk(g_mu);
  return g_sim.aperture;
}
void mt9d131sim_SetAperture(double aperture) {
  std::lock_guard lk(g_mu);
  g_sim.aperture = aperture;
}
uint8_t mt9d131sim_Luma() {
  std::lock_guard lk(g_mu);
  return luma_of(g_sim);
}

void mt9d131sim_DacWrite(int dac, uint8_t value) {
  std::lock_guard lk(g_mu);
  if (dac == 0) {
    g_sim.dac_a = value;
    // Counts every write, including one that repeats the present value.
    ++g_sim.dac_a_writes;
  } else {
    g_sim.dac_b = value;
  }
}
uint8_t mt9d131sim_DacA() {
  std::lock_guard lk(g_mu);
  return g_sim.dac_a;
}
uint8_t mt9d131sim_DacB() {
  std::lock_guard lk(g_mu);
  return g_sim.dac_b;
}
int mt9d131sim_DacAWrites() {
  std::lock_guard lk(g_mu);
  return g_sim.dac_a_writes;
}
void mt9d131sim_IrCut(int night_level, int day_level) {
  std::lock_guard lk(g_mu);
  g_sim.night_coil = night_level;
  g_sim.day_coil = day_level;
  g_sim.ir.push_back(std::to_string(night_level) + "," + std::to_string(day_level));
}
int mt9d131sim_NightCoil() {
  std::lock_guard lk(g_mu);
  return g_sim.night_coil;
}
int mt9d131sim_DayCoil() {
  std::lock_guard lk(g_mu);
  return g_sim.day_coil;
}
std::vector<std::string> mt9d131sim_IrTake() {
  std::lock_guard lk(g_mu);
  return std::exchange(g_sim.ir, {});
}

// ---- following the board's GPIO lines --------------------------------------
namespace {

// Keeps the last level of each line, because a listener call reports one pin only while decoding
// needs the data and night coil levels as well.
struct LineDecoder {
  std::mutex mu;
  int level[100] = {};
  bool in_frame = false;
  uint32_t bits = 0;
  int count = 0;
};
LineDecoder g_lines;

// Collects what a level change completes while holding the decoder lock and delivers it
// afterwards; -1 in dac or day means nothing to deliver.
void on_gpio(int pin, int level, void*) {
  int dac = -1, value = 0, night = -1, day = -1;
  {
    std::lock_guard lk(g_lines.mu);
    if (pin < 0 || pin >= 100) return;
    int before = g_lines.level[pin];
    g_lines.level[pin] = level;
    if (pin == 4) {
      // A falling select line opens a frame with an empty shift register; a repeated low inside a
      // frame does not restart it.
      if (!level && !g_lines.in_frame) g_lines.in_frame = true, g_lines.bits = 0, g_lines.count = 0;
      if (level && g_lines.in_frame) {
        g_lines.in_frame = false;
        // Four command bits (0001 A, 0010 B), then the value.
        int command = static_cast<int>(g_lines.bits >> 8) & 0xF;
        // Only a frame of exactly 12 bits with a known command is delivered. Bits 0001 10110011
        // make 0x1B3: command 1, so DAC A, with value 179.
        if (g_lines.count == 12 && (command == 1 || command == 2)) dac = command == 1 ? 0 : 1;
        value = static_cast<int>(g_lines.bits & 0xFF);
      }
    } else if (pin == 56 && level && !before && g_lines.in_frame) {
      g_lines.bits = g_lines.bits << 1 | static_cast<uint32_t>(g_lines.level[60] & 1);
      ++g_lines.count;
    } else if (pin == 57) {
      // The driver sets the night coil (58) first, then the day coil.
      night = g_lines.level[58];
      day = level;
    }
  }
  // Runs after the decoder lock is released, so that lock and g_mu are never held together.
  if (dac >= 0) mt9d131sim_DacWrite(dac, static_cast<uint8_t>(value));
  if (day >= 0) mt9d131sim_IrCut(night, day);
}

}  // namespace

void mt9d131sim_FollowGpio(int on) {
  // Removing first keeps a second call with on set from registering the listener twice, and is all
  // that switching off needs.
  gpio_remove_listener(on_gpio, nullptr);
  if (on) {
    {
      std::lock_guard lk(g_lines.mu);
      std::fill(std::begin(g_lines.level), std::end(g_lines.level), 0);
      g_lines.level[4] = 1;
      // Drops a half-received frame; its bits and count are cleared when the next frame opens.
      g_lines.in_frame = false;
    }
    gpio_add_listener(on_gpio, nullptr);
  }
}
