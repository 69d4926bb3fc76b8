// Virtual MT9D131 (see mt9d131_sim.h): the sensor's bus side, its luma
// model and the DC-iris and IR-cut lines it follows.
#include "mt9d131_sim.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>

#include "board_gpio.h"
#include "i2c_devices.h"
#include "kandor_host.h"

namespace {

// Keeps one in-process sensor and answers bus bytes, GPIO edges and direct test calls from the
// same state under one lock. Bus transfers are split into words that reg_write() and reg_read()
// place on the current page; on page 1 a register pair opens onto a second table of variables.
// GPIO changes reach on_line(), which rebuilds the serial DAC frames, and the drive decoded there
// moves the aperture when the luma variable is read. The aperture therefore follows the number of
// reads, not elapsed time.
constexpr uint8_t kPageReg = 0xF0;
constexpr uint8_t kVarAddr = 0xC6;
constexpr uint8_t kVarData = 0xC8;
constexpr int kPages = 3;
constexpr int kFrame = 4, kClock = 56, kData = 60;
constexpr int kDay = 57, kNight = 58;

// The serial DAC's receiver: bits are shifted in at each rising clock while
// the frame line is low, and taken when it goes high again.
struct DacLines {
  bool in_frame = false;
  uint32_t bits = 0;
  int count = 0;
  // Last levels seen: clock is compared with the new level to find a rising edge, data is what
  // that edge shifts in.
  int clock = 0, data = 0;
};

struct Model {
  std::mutex mu;
  // Sensor
  std::array<std::array<uint16_t, 256>, kPages> regs{};
  std::map<uint16_t, uint16_t> vars;  // driver << 8 | variable
  uint8_t page = 0;
  uint8_t pointer = 0;  // register of the next plain read
  std::vector<std::string> writes;
  // Optics and scene
  double aperture = 1.0;
  std::vector<Mt9d131Scene> schedule{{0, 100.0}};
  // DC-iris DACs and IR-cut coils
  DacLines lines;
  uint8_t dac_a = 0, dac_b = 128;
  int dac_a_writes = 0;
  int night = 0, day = 0;
  std::vector<std::string> ir;

  // lines, night and day stay as they are, because they mirror GPIO lines that a reset of the
  // sensor does not move.
  void reset() {
    regs = {};
    vars.clear();
    page = 0;
    pointer = 0;
    writes.clear();
    aperture = 1.0;
    schedule = {{0, 100.0}};
    dac_a = 0;
    dac_b = 128;
    dac_a_writes = 0;
    ir.clear();
  }
};

int line_level(int pin) {
  int fd = gpio_open(pin, O_RDONLY);
  if (fd < 0) return 0;
  int level = gpio_request(fd, pin, GPIO_REQ_READ);
  close(fd);
  return level > 0 ? 1 : 0;
}

void on_line(int pin, int level, void* context);

Model& model() {
  // Never destroyed: the GPIO layer may still call in while the process ends.
  static Model* m = [] {
    auto* created = new Model;
    created->lines.clock = line_level(kClock);
    created->lines.data = line_level(kData);
    created->night = line_level(kNight);
    created->day = line_level(kDay);
    // Passing the object as context lets on_line() do without model(), whose initializer is still
    // running here.
    gpio_add_listener(on_line, created);
    return created;
  }();
  return *m;
}

void log_line(Model& m, const char* fmt, int a, int b, int c) {
  char line[48];
  std::snprintf(line, sizeof line, fmt, a, b, c);
  m.writes.emplace_back(line);
}

// The last entry whose time has come wins, so entries must be in ascending time. Before the first
// time the first brightness holds; an empty schedule is dark (0).
double scene_now(const Model& m) {
  int64_t now = host_now_us();
  double b = m.schedule.empty() ? 0.0 : m.schedule.front().brightness;
  for (const Mt9d131Scene& e : m.schedule)
    if (now >= e.from_us) b = e.brightness;
  return b;
}

uint8_t luma_of(const Model& m) { return static_cast<uint8_t>(std::clamp(scene_now(m) * m.aperture, 0.0, 255.0)); }

// Drops bits 13-15, so the 8-bit and 16-bit forms reach the same variable: 0xA21B and 0x221B both
// give 0x021B.
uint16_t var_key(uint16_t address) { return static_cast<uint16_t>(((address >> 8) & 0x1f) << 8 | (address & 0xff)); }

uint16_t var_read(Model& m, uint16_t address) {
  uint16_t key = var_key(address);
  if (key == (2 << 8 | 0x1B)) {
    // The iris moves for as long as its drive is away from rest; an undriven
    // DAC (0) leaves it where it is.
    double step = m.dac_a == 0 ? 0.0 : std::clamp(static_cast<double>(m.dac_a) - 179.0, -10.0, 10.0);
    // DAC A at 184 gives step 5 and a factor of 0.9; at 200 the step is capped at 10, factor 0.8.
    // The lower bound stays above zero, because an aperture of 0 could not be opened again by
    // multiplying.
    m.aperture = std::clamp(m.aperture * (1.0 - 0.02 * step), 0.01, 64.0);
    m.vars[key] = luma_of(m);
  }
  uint16_t v = m.vars[key];
  return (address & 0x8000) ? static_cast<uint16_t>(v & 0xff) : v;
}

void var_write(Model& m, uint16_t address, uint16_t value) {
  if (address & 0x8000) value &= 0xff;
  uint16_t key = var_key(address);
  m.vars[key] = value;
  log_line(m, "v %d.0x%02X=%d", key >> 8, key & 0xff, value);
}

// One register write on the current page; false when not acknowledged.
bool reg_write(Model& m, uint8_t reg, uint16_t value) {
  if (reg == kPageReg) {
    // Refused before anything is stored, so the old page stays selected.
    if (value >= kPages) return false;
    m.page = static_cast<uint8_t>(value);
    return true;
  }
  // The address written to 0xC6 is simply kept in the register table, and a later 0xC8 access
  // finds it there; the address must therefore be set first.
  m.regs[m.page][reg] = value;
  if (m.page == 1 && reg == kVarData)
    var_write(m, m.regs[1][kVarAddr], value);
  else if (!(m.page == 1 && reg == kVarAddr))
    log_line(m, "%d.0x%02X=%d", m.page, reg, value);
  return true;
}

uint16_t reg_read(Model& m, uint8_t reg) {
  if (reg == kPageReg) return m.page;
  // Goes through var_read(), so fetching the luma variable changes the aperture as a side effect.
  if (m.page == 1 && reg == kVarData) return var_read(m, m.regs[1][kVarAddr]);
  return m.regs[m.page][reg];
}

void on_line(int pin, int level, void* context) {
  Model& m = *static_cast<Model*>(context);
  std::lock_guard lk(m.mu);
  DacLines& l = m.lines;
  switch (pin) {
    case kFrame:
      if (!level && !l.in_frame) {
        l.in_frame = true;
        l.bits = 0;
        l.count = 0;
      } else if (level && l.in_frame) {
        l.in_frame = false;
        // Four command bits (0001 A, 0010 B), then the value; any other
        // frame is not a DAC write.
        int command = static_cast<int>(l.bits >> 8) & 0xF;
        // The frame 0001 10110011 leaves bits = 0x1B3: command 1, value 0xB3 = 179.
        uint8_t value = static_cast<uint8_t>(l.bits & 0xFF);
        if (l.count == 12 && command == 1) {
          m.dac_a = value;
          ++m.dac_a_writes;
        } else if (l.count == 12 && command == 2) {
          m.dac_b = value;
        }
      }
      break;
    case kClock:
      // Counting goes on past 12 so that a frame that is too long fails the count == 12 test; the
      // limit of 32 only stops the counter.
      if (level && !l.clock && l.in_frame && l.count < 32) {
        l.bits = l.bits << 1 | static_cast<uint32_t>(l.data);
        ++l.count;
      }
      l.clock = level;
      break;
    case kData: l.data = level ? 1 : 0; break;
    case kNight: m.night = level; break;
    case kDay:
      m.day = level;
      // Recorded on the day line alone, so night must already hold its new level.
      m.ir.push_back(std::to_string(m.night) + "," + std::to_string(m.day));
      break;
    default: break;
  }
}

}  // namespace

int mt9d131sim_Transfer(const uint8_t* wbuf, int wcount, uint8_t* rbuf, int rcount) {
  Model& m = model();
  std::lock_guard lk(m.mu);
  if (wcount > 0) {
    // If a word is refused, the words before it stay written and m.pointer keeps its old value.
    uint8_t reg = wbuf[0];
    // Complete words only: a half word is never latched.
    for (int i = 1; i + 1 < wcount; i += 2, ++reg)
      if (!reg_write(m, reg, static_cast<uint16_t>(wbuf[i] << 8 | wbuf[i + 1]))) return -EREMOTEIO;
    // One past the last word written: after 40 12 34 a plain read starts at 0x41, after a lone 40
    // at 0x40.
    m.pointer = reg;
  }
  uint8_t reg = m.pointer;
  for (int i = 0; i < rcount; i += 2, ++reg) {
    uint16_t v = reg_read(m, reg);
    rbuf[i] = static_cast<uint8_t>(v >> 8);
    if (i + 1 < rcount) rbuf[i + 1] = static_cast<uint8_t>(v);
  }
  if (rcount > 0) m.pointer = reg;
  return 0;
}

int i2cdev_Transfer(std::string_view name, const uint8_t* wbuf, int wcount, uint8_t* rbuf, int rcount) {
  if (name == "mt9d131") return mt9d131sim_Transfer(wbuf, wcount, rbuf, rcount);
  return -ENXIO;
}

void mt9d131sim_Reset() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  m.reset();
}

uint16_t mt9d131sim_Reg(uint8_t page, uint8_t reg) {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return page < kPages ? m.regs[page][reg] : 0;
}
// Stores straight into the table: no log entry, and setting 1.0xC8 this way does not write a
// variable.
void mt9d131sim_SetReg(uint8_t page, uint8_t reg, uint16_t value) {
  Model& m = model();
  std::lock_guard lk(m.mu);
  if (page < kPages) m.regs[page][reg] = value;
}
// Gives the stored value, so unlike a bus read of 2.0x1B it neither moves the aperture nor
// refreshes the luma.
uint16_t mt9d131sim_Var(uint8_t driver, uint8_t offset) {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.vars[static_cast<uint16_t>((driver & 0x1f) << 8 | offset)];
}
void mt9d131sim_SetVar(uint8_t driver, uint8_t offset, uint16_t value) {
  Model& m = model();
  std::lock_guard lk(m.mu);
  m.vars[static_cast<uint16_t>((driver & 0x1f) << 8 | offset)] = value;
}
uint8_t mt9d131sim_Page() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.page;
}
std::vector<std::string> mt9d131sim_WritesTake() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return std::exchange(m.writes, {});
}

void mt9d131sim_SetSchedule(std::vector<Mt9d131Scene> schedule) {
  Model& m = model();
  std::lock_guard lk(m.mu);
  m.schedule = std::move(schedule);
}
double mt9d131sim_Aperture() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.aperture;
}
void mt9d131sim_SetAperture(double aperture) {
  Model& m = model();
  std::lock_guard lk(m.mu);
  m.aperture = aperture;
}
uint8_t mt9d131sim_Luma() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return luma_of(m);
}

uint8_t mt9d131sim_DacA() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.dac_a;
}
uint8_t mt9d131sim_DacB() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.dac_b;
}
int mt9d131sim_DacAWrites() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.dac_a_writes;
}
int mt9d131sim_NightCoil() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.night;
}
int mt9d131sim_DayCoil() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.day;
}
std::vector<std::string> mt9d131sim_IrTake() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return std::exchange(m.ir, {});
}
