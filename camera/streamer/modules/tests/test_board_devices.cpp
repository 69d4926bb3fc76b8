// Board devices: the AK4633 and DC-iris frames decoded from the GPIO log, the
// IR-cut lines, the MT9D131 start-up tables and register access on the I2C
// stand-in's log, the TV encoder's command lines and the AD799X key ladder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board_devices.h"
#include "board_gpio.h"
#include "board_services.h"
#include "board_test_core.h"
#include "hal.h"
#include "kandor_host.h"
#include "libi2c.h"
#include "mt9d131_sim.h"

// The sleep seam, wrapped at link time: every pause of the drivers, with the
// number of lines in the sensor bus's log when it began.
struct Pause {
  int64_t us;
  size_t bus_lines;
  bool operator==(const Pause&) const = default;
};
std::vector<Pause> g_pauses;
std::string g_busLog;  // the bus log's host path while pauses are recorded
void real_sleep_us(int64_t us) __asm__("__real__Z13host_sleep_usl");
void wrap_sleep_us(int64_t us) __asm__("__wrap__Z13host_sleep_usl");
void wrap_sleep_us(int64_t us) {
  if (!g_busLog.empty()) {
    std::ifstream f(g_busLog);
    size_t n = 0;
    for (std::string line; std::getline(f, line);) ++n;
    g_pauses.push_back({us, n});
  }
  real_sleep_us(us);
}

namespace {

namespace fs = std::filesystem;

// The mode tables as the sensor's set-up lists them ("wait" entries pause).
constexpr const char* kMode7Text =
    "F0:0000, 0D:8000, 0A:0011, 0D:0000, wait 40us, F0:0001, 0A:0408, 97:0010, F0:0001, C6:2709, C8:02D0, C6:2707, "
    "C8:0500, C6:2735, C8:0000, C6:2737, C8:0500, C6:2739, C8:0000, C6:273B, C8:02D0, C6:271B, C8:010C, C6:271D, "
    "C8:00DC, C6:271F, C8:02D0, C6:2721, C8:0500, C6:A120, C8:0002, C6:270B, C8:0030, C6:2774, C8:0501, 09:000A, "
    "F0:0000, 05:011E, 06:0076, 66:2802, 67:0500, 65:A000, wait 40us, 65:2000, wait 400 ms, F0:0001, C6:A103, C8:0002, "
    "wait 400 ms, C6:A103, C8:0005, wait 400 ms, F0:0001, C6:2729, C8:0003, C6:A20E, C8:0004, C6:A20D, C8:0004, "
    "C6:A206, C8:0050, C6:A209, C8:0002, C6:A219, C8:00FF, C6:A202, C8:0000, C6:A203, C8:00EE, C6:220B, C8:0459, "
    "C6:A217, C8:0004, C6:2228, C8:0187, C6:A208, C8:0002, C6:A107, C8:0004, C6:A207, C8:0005, C6:A20A, C8:0003, "
    "C6:A129, C8:0003, C6:A12B, C8:0003, C6:A10C, C8:0002, C6:A10B, C8:0004, C6:A348, C8:0006, 51:7C00, C6:A103, "
    "C8:0006, C6:A103, C8:0005, wait 400 ms, F0:0002, 0D:0407, C3:0606, F0:0001, C6:A102, C8:000F, C6:A103, C8:0006, "
    "F0:0001, C6:AB04, C8:0000.";
constexpr const char* kMode11Text =
    "F0:0000, 0D:8000, 0D:0000, wait 400 ms, F0:0001, 0A:0408, 97:0010, F0:0001, C6:A120, C8:0002, C6:A77E, C8:0000, "
    "C6:270B, C8:0030, C6:2774, C8:0501, F0:0000, 66:2802, 67:0500, 65:A000, wait 400 ms, 65:2000, wait 400 ms, "
    "09:04DF, F0:0001, C6:A103, C8:0002, wait 400 ms, C6:A103, C8:0005, wait 400 ms, F0:0001, C6:2729, C8:0003, "
    "C6:A20E, C8:0007, C6:A20D, C8:0007, C6:A206, C8:0050, C6:A209, C8:0002, C6:A219, C8:00FF, C6:A202, C8:0000, "
    "C6:A203, C8:00EE, C6:220B, C8:0459, C6:A217, C8:0007, C6:2228, C8:0187, C6:A208, C8:0002, C6:A107, C8:0004, "
    "C6:A207, C8:0005, C6:A20A, C8:0003, C6:A129, C8:0003, C6:A12B, C8:0003, C6:A10C, C8:0002, C6:A10B, C8:0004, "
    "C6:A348, C8:0006, 51:7C00, C6:A103, C8:0006, F0:0001, C6:A103, C8:0002, wait 400 ms, F0:0002, 0D:0407, C6:A102, "
    "C8:000F, C6:A103, C8:0006, F0:0001, C6:AB04, C8:0000.";

// Expected I2C log lines of a mode table: one write per register entry.
std::vector<std::string> table_writes(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) {
    while (!item.empty() && (item.front() == ' ')) item.erase(0, 1);
    if (!item.empty() && item.back() == '.') item.pop_back();
    if (item.rfind("wait", 0) == 0) continue;
    std::string reg = item.substr(0, 2), value = item.substr(3, 4);
    auto lower = [](std::string x) {
      for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return x;
    };
    out.push_back("write 0x90: " + lower(reg) + " " + lower(value.substr(0, 2)) + " " + lower(value.substr(2, 2)));
  }
  return out;
}

struct GpioEvent {
  int64_t us;
  int pin, level;
};

class Board : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/board-devices-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    for (int pin : {4, 56, 57, 58, 60, 69, 70, 71}) {
      char name[40];
      std::snprintf(name, sizeof name, "/dev/gpio/native/gpio%03d", pin);
      put(name, std::string(1, '\0'));
    }
    put("/dev/i2c-0", "");
    put("/dev/i2c-0.0x90", std::string(512, '\0'));
    put("/dev/i2c-0.0x52", std::string(1, '\0'));
    put("/dev/i2c-0.0x53", std::string(256, '\0'));
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  void SetUp() override {
    // Every test starts without the sensor's bus open.
    if (g_halDeviceOps.sensor_i2c >= 0) i2c_close(g_halDeviceOps.sensor_i2c);
    g_halDeviceOps.sensor_i2c = -1;
    for (const char* log : {"/var/log/gpio.log", "/var/log/commands.log", "/dev/i2c-0.log"}) put(log, "");
    g_coreCalls.clear();
    g_coreCallBusLines.clear();
  }
  static void put(const std::string& p, const std::string& bytes) {
    fs::create_directories(fs::path(root_ + p).parent_path());
    std::ofstream(root_ + p, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string get(const std::string& p) {
    std::ifstream f(root_ + p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static std::vector<std::string> lines(const std::string& p) {
    std::vector<std::string> out;
    std::stringstream s(get(p));
    std::string line;
    while (std::getline(s, line)) out.push_back(line);
    return out;
  }
  static std::vector<GpioEvent> gpio() {
    std::vector<GpioEvent> out;
    for (const std::string& l : lines("/var/log/gpio.log")) {
      long long sec = 0, usec = 0;
      int pin = 0, level = 0;
      if (std::sscanf(l.c_str(), "%lld.%lld %d %d", &sec, &usec, &pin, &level) == 4)
        out.push_back({sec * 1000000 + usec, pin, level});
    }
    return out;
  }
  // Serial frames on (select, clock, data): bits taken at each rising clock
  // while select is low; a frame ends when select goes high.
  static std::vector<std::vector<int>> frames(int select, int clock, int data) {
    std::vector<std::vector<int>> out;
    int levels[1000] = {};
    levels[select] = 1;
    bool open = false;
    std::vector<int> bits;
    for (const GpioEvent& e : gpio()) {
      int before = levels[e.pin];
      levels[e.pin] = e.level;
      if (e.pin == select) {
        if (!e.level && !open) open = true, bits.clear();
        if (e.level && open) open = false, out.push_back(bits);
      } else if (e.pin == clock && open && e.level && !before) {
        bits.push_back(levels[data]);
      }
    }
    return out;
  }
  static int value_of(const std::vector<int>& bits, size_t from, size_t count) {
    int v = 0;
    for (size_t i = from; i < from + count && i < bits.size(); ++i) v = v << 1 | bits[i];
    return v;
  }
  // AK4633 writes as "RR=VV"; a frame that is not 1 0 1 + 13 bits shows as "bad".
  static std::vector<std::string> ak4633_writes() {
    std::vector<std::string> out;
    for (const auto& f : frames(71, 70, 69)) {
      char text[16];
      if (f.size() != 16 || value_of(f, 0, 3) != 5)
        std::snprintf(text, sizeof text, "bad");
      else
        std::snprintf(text, sizeof text, "%02X=%02X", value_of(f, 3, 5), value_of(f, 8, 8));
      out.push_back(text);
    }
    return out;
  }
  // DAC frames as "A=v" / "B=v".
  static std::vector<std::string> dac_writes() {
    std::vector<std::string> out;
    for (const auto& f : frames(4, 56, 60)) {
      int command = value_of(f, 0, 4);
      std::string name = f.size() != 12 ? "bad" : command == 1 ? "A" : command == 2 ? "B" : "?";
      out.push_back(name + "=" + std::to_string(value_of(f, 4, 8)));
    }
    return out;
  }
  static inline std::string root_;
};

// Runs first in a process: the shadow is not valid yet.
TEST_F(Board, Ak4633VolumeBeforeStartUpWritesNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(wrAK4633(3, 2), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ak4633_writes().empty());
  EXPECT_NE(err.find("before setAK4633"), std::string::npos) << err;
}

TEST_F(Board, Ak4633StartUpAndVolume) {
  ASSERT_EQ(setAK4633(8000), 0);
  EXPECT_EQ(ak4633_writes(), (std::vector<std::string>{"00=40", "05=80", "02=A5", "06=00", "07=11", "03=99", "04=D3",
                                                       "1C=16", "1D=1F", "1E=2B", "1F=1E", "0E=13", "01=03", "00=D5"}));
  put("/var/log/gpio.log", "");
  EXPECT_EQ(wrAK4633(3, 2), 0);
  EXPECT_EQ(ak4633_writes(), (std::vector<std::string>{"09=75", "0E=13", "0E=93", "03=81"}));
  put("/var/log/gpio.log", "");
  EXPECT_EQ(wrAK4633(255, 255), 0);
  EXPECT_TRUE(ak4633_writes().empty());
  EXPECT_EQ(wrAK4633(0, 0), 0);
  // The shadow of 0x0E is 0x93 from mode 2: bit 5 is set on it.
  EXPECT_EQ(ak4633_writes(), (std::vector<std::string>{"09=00", "0E=B3"}));
}

TEST_F(Board, Ak4633RateCodes) {
  struct Case {
    int rate;
    std::string reg5, reg3;
  };
  for (const Case& c : {Case{0, "05=00", "03=98"}, Case{48000, "05=A3", "03=99"}, Case{44100, "05=A7", "03=99"},
                        Case{7350, "05=84", "03=99"}, Case{32000, "05=A2", "03=99"}}) {
    put("/var/log/gpio.log", "");
    setAK4633(c.rate);
    auto w = ak4633_writes();
    ASSERT_EQ(w.size(), 14u) << c.rate;
    EXPECT_EQ(w[1], c.reg5) << c.rate;
    EXPECT_EQ(w[5], c.reg3) << c.rate;
  }
  // Rate 0 keeps 0x98 in the shadow: mode 5 sets bit 3 on it.
  setAK4633(0);
  put("/var/log/gpio.log", "");
  wrAK4633(255, 5);
  EXPECT_EQ(ak4633_writes(), (std::vector<std::string>{"0E=13", "0E=13", "03=88"}));
}

TEST_F(Board, Ak4633MissingLineFails) {
  fs::rename(root_ + "/dev/gpio/native/gpio069", root_ + "/dev/gpio/native/gpio069.off");
  testing::internal::CaptureStdout();
  EXPECT_EQ(setAK4633(8000), -1);
  EXPECT_EQ(wrAK4633(1, 1), -1);
  std::string out = testing::internal::GetCapturedStdout();
  fs::rename(root_ + "/dev/gpio/native/gpio069.off", root_ + "/dev/gpio/native/gpio069");
  EXPECT_NE(out.find("Failed to open GPIO_CDTI_NAME gpio /dev/gpio/native/gpio069"), std::string::npos) << out;
  EXPECT_NE(out.find("[DC]wrAK4633: Failed to open GPIO_CDTI_NAME"), std::string::npos) << out;
  EXPECT_TRUE(ak4633_writes().empty());
}

TEST_F(Board, DcIrisFrames) {
  EXPECT_EQ(dcIrisInit(), 0);
  EXPECT_EQ(dac_writes(), (std::vector<std::string>{"A=0", "B=128"}));
  std::string commands = get("/var/log/commands.log");
  EXPECT_NE(commands.find("echo 'function 56 1' > /sys/bus/platform/drivers/m_ioctrl/gpio"), std::string::npos);
  EXPECT_NE(commands.find("echo 'function 60 1' > /sys/bus/platform/drivers/m_ioctrl/gpio"), std::string::npos);
  put("/var/log/gpio.log", "");
  dcIrisWriteDacA(200);
  dcIrisWriteDacB(1);
  dcIrisWriteDacA(255);
  EXPECT_EQ(dac_writes(), (std::vector<std::string>{"A=200", "B=1", "A=255"}));
  // A frame ends with data and clock low and the frame line high.
  auto e = gpio();
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[e.size() - 3].pin, 60);
  EXPECT_EQ(e[e.size() - 3].level, 0);
  EXPECT_EQ(e[e.size() - 2].pin, 56);
  EXPECT_EQ(e[e.size() - 2].level, 0);
  EXPECT_EQ(e.back().pin, 4);
  EXPECT_EQ(e.back().level, 1);
}

TEST_F(Board, IrCutLines) {
  ASSERT_EQ(irCutInit(), 0);
  auto e = gpio();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].pin, 58);
  EXPECT_EQ(e[0].level, 0);
  EXPECT_EQ(e[1].pin, 57);
  EXPECT_EQ(e[1].level, 1);
  irCutSet(1, 0);
  irCutSet(0, 0);
  e = gpio();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ((std::vector<int>{e[2].pin, e[2].level, e[3].pin, e[3].level}), (std::vector<int>{58, 1, 57, 0}));
  // 50 ms after each drive before the next one.
  EXPECT_GE(e[2].us - e[1].us, 50000);
  EXPECT_GE(e[4].us - e[3].us, 50000);
  // The line files hold the levels.
  EXPECT_EQ(get("/dev/gpio/native/gpio058"), std::string(1, '\0'));
}

TEST_F(Board, VirtualSensorFollowsTheIrisAndIrCutLines) {
  dcIrisInit();
  mt9d131sim_Reset();
  dcIrisWriteDacA(9);
  dcIrisWriteDacB(9);
  dcIrisInit();
  EXPECT_EQ(mt9d131sim_DacA(), 0);
  EXPECT_EQ(mt9d131sim_DacB(), 128);
  dcIrisWriteDacA(181);
  EXPECT_EQ(mt9d131sim_DacA(), 181);
  EXPECT_EQ(mt9d131sim_DacAWrites(), 3);
  ASSERT_EQ(irCutInit(), 0);
  irCutSet(1, 0);
  EXPECT_EQ(mt9d131sim_NightCoil(), 1);
  EXPECT_EQ(mt9d131sim_DayCoil(), 0);
  EXPECT_EQ(mt9d131sim_IrTake(), (std::vector<std::string>{"0,1", "1,0"}));
  // A frame of another length or command is no DAC write.
  put("/var/log/gpio.log", "");
  dcIrisSetCs(0);
  for (int bit : {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}) {  // command 0011
    dcIrisSetLines(bit, 0);
    dcIrisSetLines(bit, 1);
  }
  dcIrisSetCs(1);
  dcIrisSetCs(0);
  dcIrisSetLines(1, 0);
  dcIrisSetLines(1, 1);
  dcIrisSetCs(1);
  EXPECT_EQ(dac_writes(), (std::vector<std::string>{"?=255", "bad=0"}));
  EXPECT_EQ(mt9d131sim_DacA(), 181);
  EXPECT_EQ(mt9d131sim_DacB(), 128);
  EXPECT_EQ(mt9d131sim_DacAWrites(), 3);
}

// Random levels on the DAC lines (frames of any length, clocks outside a
// frame) never give the sensor a value from a broken frame, and the next
// whole frame is taken as it is.
TEST_F(Board, VirtualSensorTakesOnlyWholeDacFrames) {
  dcIrisInit();
  mt9d131sim_Reset();
  put("/var/log/gpio.log", "");
  std::mt19937 rng(131);
  const int pins[] = {4, 56, 60};
  int whole = 0;
  for (int i = 0; i < 3000; ++i) gpio_set_level(pins[rng() % 3], static_cast<int>(rng() % 2));
  gpio_set_level(4, 1);
  for (const std::string& w : dac_writes()) whole += w[0] == 'A';
  EXPECT_EQ(mt9d131sim_DacAWrites(), whole);
  dcIrisWriteDacA(77);
  dcIrisWriteDacB(33);
  EXPECT_EQ(mt9d131sim_DacA(), 77);
  EXPECT_EQ(mt9d131sim_DacB(), 33);
  EXPECT_EQ(mt9d131sim_DacAWrites(), whole + 1);
}

TEST_F(Board, Saa7121Standards) {
  EXPECT_EQ(setSAA7121Standard(5), 0);
  EXPECT_EQ(setSAA7121Standard(6), 0);
  EXPECT_EQ(setSAA7121Standard(7), -1);
  EXPECT_EQ(lines("/var/log/commands.log"), (std::vector<std::string>{"/usr/bin/setSAA7121 --ntsc --bus /dev/i2c-2",
                                                                      "/usr/bin/setSAA7121 --pal --bus /dev/i2c-2"}));
}

TEST_F(Board, Mt9d131Mode7TableOnTheBus) {
  ASSERT_EQ(initMT9D131(7), 0);
  EXPECT_EQ(g_coreCalls, (std::vector<std::string>{"gpio 53=0", "gpio 53=1", "property 25=12000000", "property 37=6",
                                                   "property 22=12000000"}));
  // All before the bus is opened.
  EXPECT_EQ(g_coreCallBusLines, std::vector<size_t>(5, 0));
  EXPECT_NE(get("/var/log/commands.log").find("echo 'function 53 1'"), std::string::npos);
  auto log = lines("/dev/i2c-0.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "open 0x90 type 0");
  log.erase(log.begin());
  EXPECT_EQ(log, table_writes(kMode7Text));
  EXPECT_EQ(log.size(), 110u - 6u);  // six pauses
  EXPECT_EQ(g_halDeviceOps.sensor_width, 1280);
  EXPECT_EQ(g_halDeviceOps.sensor_height, 720);
  EXPECT_EQ(g_halDeviceOps.sensor_fps, 30);
  EXPECT_GE(g_halDeviceOps.sensor_i2c, 0);
}

TEST_F(Board, Mt9d131OtherModes) {
  ASSERT_EQ(initMT9D131(11), 0);
  auto log = lines("/dev/i2c-0.log");
  log.erase(log.begin());
  EXPECT_EQ(log, table_writes(kMode11Text));
  EXPECT_EQ((std::vector<int>{g_halDeviceOps.sensor_width, g_halDeviceOps.sensor_height, g_halDeviceOps.sensor_fps}),
            (std::vector<int>{1600, 1200, 15}));

  // Modes 9 and 10 differ from mode 7 in the window and timing values.
  auto mode7 = table_writes(kMode7Text);
  auto with = [&](std::vector<std::pair<std::string, std::string>> changes, bool drop_c3) {
    std::vector<std::string> out;
    std::string last_c6;
    for (const std::string& w : mode7) {
      if (drop_c3 && w == "write 0x90: c3 06 06") continue;
      std::string x = w;
      std::string key = w.substr(12, 2) == "c8" ? "c8@" + last_c6 : w.substr(12, 2);
      for (const auto& c : changes)
        if (c.first == key) x = w.substr(0, 15) + c.second;
      if (w.substr(12, 2) == "c6") last_c6 = w.substr(15);
      out.push_back(x);
    }
    return out;
  };
  struct Mode {
    int mode, w, h, fps;
    std::vector<std::string> expect;
  };
  std::vector<Mode> modes = {
      {9, 1152, 864, 30,
       with({{"c8@27 09", "03 60"},
             {"c8@27 3b", "03 60"},
             {"c8@27 1f", "03 60"},
             {"c8@27 07", "04 80"},
             {"c8@27 37", "04 80"},
             {"c8@27 21", "04 80"},
             {"c8@27 1b", "01 3e"},
             {"c8@27 1d", "01 1c"},
             {"06", "00 32"},
             {"c8@a2 17", "00 06"}},
            false)},
      {10, 1280, 1024, 24,
       with({{"c8@27 09", "04 00"},
             {"c8@27 3b", "04 00"},
             {"c8@27 1f", "04 00"},
             {"c8@27 1b", "00 26"},
             {"c8@27 1d", "00 fe"},
             {"06", "00 1a"}},
            true)},
  };
  for (const Mode& m : modes) {
    put("/dev/i2c-0.log", "");
    ASSERT_EQ(initMT9D131(m.mode), 0);
    log = lines("/dev/i2c-0.log");
    // The bus of the start-up before is closed, the new one opened.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "close 0x90");
    EXPECT_EQ(log[1], "open 0x90 type 0");
    log.erase(log.begin(), log.begin() + 2);
    EXPECT_EQ(log, m.expect) << m.mode;
    EXPECT_NE(log, mode7);
    EXPECT_EQ((std::vector<int>{g_halDeviceOps.sensor_width, g_halDeviceOps.sensor_height, g_halDeviceOps.sensor_fps}),
              (std::vector<int>{m.w, m.h, m.fps}));
  }
  int count = 0;
  for (auto [mode, n] : {std::pair{7, 110}, {9, 110}, {10, 109}, {11, 88}}) {
    ASSERT_NE(mt9d131Table(mode, &count), nullptr);
    EXPECT_EQ(count, n);
  }
}

// The video input restarts the sensor many times in a streamer's life: each
// start-up closes the bus of the one before, so the handles never run out.
TEST_F(Board, Mt9d131StartUpAgainKeepsOneHandle) {
  host_clock_override(1'700'000'000'000'000);  // short pauses
  for (int i = 0; i < I2C_MAX_HANDLES + 8; ++i) ASSERT_EQ(initMT9D131(i % 2 ? 7 : 11), 0) << i;
  host_clock_override(0);
  auto log = lines("/dev/i2c-0.log");
  int opens = 0, closes = 0;
  for (const std::string& l : log) opens += l == "open 0x90 type 0", closes += l == "close 0x90";
  EXPECT_EQ(opens, I2C_MAX_HANDLES + 8);
  EXPECT_EQ(closes, I2C_MAX_HANDLES + 7);
}

TEST_F(Board, Mt9d131UnknownModeTouchesNothing) {
  ASSERT_EQ(initMT9D131(7), 0);
  const int handle = g_halDeviceOps.sensor_i2c;
  for (const char* log : {"/var/log/gpio.log", "/var/log/commands.log", "/dev/i2c-0.log"}) put(log, "");
  g_coreCalls.clear();
  g_halDeviceOps.sensor_width = 77;
  EXPECT_EQ(initMT9D131(8), -1);
  EXPECT_EQ(g_halDeviceOps.sensor_i2c, handle);  // still open
  EXPECT_TRUE(g_coreCalls.empty());
  EXPECT_TRUE(get("/dev/i2c-0.log").empty());
  EXPECT_TRUE(get("/var/log/gpio.log").empty());
  EXPECT_TRUE(get("/var/log/commands.log").empty());
  EXPECT_EQ(g_halDeviceOps.sensor_width, 77);
}

TEST_F(Board, Mt9d131RegisterAndVariableAccess) {
  ASSERT_EQ(initMT9D131(7), 0);
  put("/dev/i2c-0.log", "");
  EXPECT_EQ(i2cSocWrite(2, 0x40, 0x1234), 0);
  uint16_t v = 0;
  EXPECT_EQ(i2cSocRead(2, 0x40, &v), 0);
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(i2cCpuWrite(2, 0x1B, 0xABCD, 1), 0);
  EXPECT_EQ(i2cCpuRead(2, 0x1B, &v, 1), 0);
  EXPECT_EQ(v, 0x00CD);  // an 8-bit variable
  EXPECT_EQ(i2cCpuRead(2, 0x1B, &v, 0), 0);
  EXPECT_EQ(v, 0xABCD);
  EXPECT_EQ(lines("/dev/i2c-0.log"),
            (std::vector<std::string>{"write 0x90: f0 00 02", "write 0x90: 40 12 34", "write 0x90: f0 00 02",
                                      "writeread 0x90: 40 / 12 34", "write 0x90: f0 00 01", "write 0x90: c6 a2 1b",
                                      "write 0x90: c8 ab cd", "write 0x90: f0 00 01", "write 0x90: c6 a2 1b",
                                      "writeread 0x90: c8 / ab cd", "write 0x90: f0 00 01", "write 0x90: c6 22 1b",
                                      "writeread 0x90: c8 / ab cd"}));
  const uint8_t block[3] = {1, 2, 3};
  EXPECT_EQ(i2cWrite(0x10, block, 3), 3);
  uint8_t back[3] = {};
  EXPECT_GE(i2cRead(0x10, back, 3), 0);
  EXPECT_EQ(back[2], 3);
}

TEST_F(Board, Mt9d131BusFailuresAreRetriedAndLogged) {
  ASSERT_EQ(initMT9D131(7), 0);
  put("/dev/i2c-0.log", "");
  // Transfers are counted per process; fail the next three.
  int done = 0;
  for (const std::string& l : lines("/dev/i2c-0.log")) done += l.rfind("open", 0) != 0;
  (void)done;
  fs::rename(root_ + "/dev/i2c-0.0x90", root_ + "/dev/i2c-0.0x90.off");
  testing::internal::CaptureStdout();
  uint16_t v = 7;
  EXPECT_EQ(i2cSocRead(1, 0x20, &v), 0);
  std::string out = testing::internal::GetCapturedStdout();
  fs::rename(root_ + "/dev/i2c-0.0x90.off", root_ + "/dev/i2c-0.0x90");
  EXPECT_EQ(v, 0);
  EXPECT_NE(out.find("[DC]i2c Soc read Error in Seq0!, 1"), std::string::npos) << out;
  EXPECT_NE(out.find("[DC]i2c Soc read Error in Seq1!, 32"), std::string::npos) << out;
  EXPECT_EQ(lines("/dev/i2c-0.log").size(), 6u);  // three tries per step
}

TEST_F(Board, Ad799xHandlesAndConfigure) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ad799xConfigure(1, 0, 0, 0), -1);
  EXPECT_EQ(ad799xGetKeyValue(), -1);
  put("/dev/i2c-0", "open -6 0x52\n");
  EXPECT_EQ(ad799xInit(), -1);
  EXPECT_EQ(ad799xGetKeyValue(), -1);  // the read handle was closed again
  std::string out = testing::internal::GetCapturedStdout();
  put("/dev/i2c-0", "");
  EXPECT_NE(out.find("Not initialize AD799X[WRITE]. Try to initialize AD799X"), std::string::npos) << out;
  EXPECT_NE(out.find("Not initialize AD799X[READ]. Try to initialize AD799X"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to Open WRITE-AD799X I2C[ID:0x52]"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to get ADKey Value"), std::string::npos) << out;
  put("/dev/i2c-0.log", "");
  ASSERT_EQ(ad799xInit(), 0);
  EXPECT_EQ(ad799xConfigure(1, 0, 0, 0), 0);
  EXPECT_EQ(ad799xConfigure(1, 0, 1, 1), 0);
  auto log = lines("/dev/i2c-0.log");
  EXPECT_EQ(log,
            (std::vector<std::string>{"open 0x53 type 0", "open 0x52 type 0", "write 0x52: 10", "write 0x52: d0"}));
}

TEST_F(Board, Ad799xKeyLadder) {
  ASSERT_EQ(ad799xInit(), 0);
  struct Case {
    int level, key, reads;
  };
  const Case cases[] = {{255, 2, 1},  {240, 2, 1},  {239, -1, 5}, {16, 4, 1},   {0, 4, 1},    {17, -1, 5},
                        {40, -1, 5},  {62, -1, 5},  {63, 8, 1},   {95, 8, 1},   {96, -1, 5},  {101, 16, 1},
                        {133, 16, 1}, {138, 32, 1}, {170, 32, 1}, {176, 64, 1}, {208, 64, 1}, {209, -1, 5}};
  for (const Case& c : cases) {
    // Every two-byte read sees the level in bits 4-11 (low nibble noise).
    std::string reg;
    for (int i = 0; i < 128; ++i) {
      reg += static_cast<char>(c.level >> 4);
      reg += static_cast<char>((c.level << 4 | 0x5) & 0xFF);
    }
    put("/dev/i2c-0.0x53", reg);
    put("/dev/i2c-0.log", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ad799xGetKeyValue(), c.key) << c.level;
    testing::internal::GetCapturedStdout();
    auto log = lines("/dev/i2c-0.log");
    EXPECT_EQ(static_cast<int>(log.size()), c.reads) << c.level;
    if (!log.empty()) {
      EXPECT_EQ(log[0].substr(0, 11), "read 0x53: ") << log[0];
    }
  }
}

// The driver on the virtual MT9D131 (the bus node's "device" rule): the
// start-up table programs the model's registers and variables, register and
// variable access reads back what was written, the luma is the model's.
class Mt9d131Model : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    put("/dev/i2c-0", "device 0x90 mt9d131\n");
    mt9d131sim_Reset();
  }
  void TearDown() override { put("/dev/i2c-0", ""); }
};

TEST_F(Mt9d131Model, StartUpTablePausesOnTheSleepSeam) {
  g_pauses.clear();
  g_busLog = root_ + "/dev/i2c-0.log";
  ASSERT_EQ(initMT9D131(7), 0);
  g_busLog.clear();
  // The pin-53 pulse settles for 100 ms before the bus opens; then each pause
  // of the table after the writes before it (the log's first line is the open).
  std::vector<Pause> want{{100000, 0}};
  size_t writes = 0;
  std::stringstream text(kMode7Text);
  for (std::string item; std::getline(text, item, ',');) {
    if (item.find("wait 40us") != std::string::npos)
      want.push_back({40, 1 + writes});
    else if (item.find("wait 400 ms") != std::string::npos)
      want.push_back({400000, 1 + writes});
    else
      ++writes;
  }
  EXPECT_EQ(g_pauses, want);
  EXPECT_EQ(want.size(), 7u);
  auto log = lines("/dev/i2c-0.log");
  ASSERT_FALSE(log.empty());
  log.erase(log.begin());
  EXPECT_EQ(log, table_writes(kMode7Text));

  // What the table left in the sensor: the last page selected, registers of
  // pages 0 and 2, the window variables of driver 7 (16-bit) and the 8-bit
  // sequencer command.
  EXPECT_EQ(mt9d131sim_Page(), 1);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x05), 0x011E);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x65), 0x2000);
  EXPECT_EQ(mt9d131sim_Reg(2, 0xC3), 0x0606);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x97), 0x0010);
  EXPECT_EQ(mt9d131sim_Var(7, 0x09), 720);
  EXPECT_EQ(mt9d131sim_Var(7, 0x07), 1280);
  EXPECT_EQ(mt9d131sim_Var(1, 0x03), 6);
  EXPECT_EQ(mt9d131sim_Var(0x0B, 0x04), 0);
  auto w = mt9d131sim_WritesTake();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front(), "0.0x0D=32768");
  EXPECT_EQ(w.back(), "v 11.0x04=0");
}

TEST_F(Mt9d131Model, RegistersVariablesAndLumaOverTheBus) {
  ASSERT_EQ(initMT9D131(11), 0);
  mt9d131sim_WritesTake();
  EXPECT_EQ(i2cSocWrite(2, 0x40, 0x1234), 0);
  uint16_t v = 0;
  EXPECT_EQ(i2cSocRead(2, 0x40, &v), 0);
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(mt9d131sim_Reg(2, 0x40), 0x1234);
  EXPECT_EQ(i2cSocRead(0, 0x40, &v), 0);  // another page
  EXPECT_EQ(v, 0);
  EXPECT_EQ(i2cCpuWrite(3, 0x52, 0xABCD, 0), 0);
  EXPECT_EQ(mt9d131sim_Var(3, 0x52), 0xABCD);
  EXPECT_EQ(i2cCpuRead(3, 0x52, &v, 1), 0);
  EXPECT_EQ(v, 0x00CD);
  EXPECT_EQ(i2cCpuWrite(1, 0x15, 0x1262, 1), 0);  // an 8-bit variable keeps its low byte
  EXPECT_EQ(mt9d131sim_Var(1, 0x15), 0x62);
  EXPECT_EQ(i2cCpuSeqRefresh(), 0);
  EXPECT_EQ(mt9d131sim_WritesTake(),
            (std::vector<std::string>{"2.0x40=4660", "v 3.0x52=43981", "v 1.0x15=98", "v 1.0x03=5"}));
  // Luma: scene 100 through the aperture, read as the 8-bit variable 2.0x1B.
  mt9d131sim_SetAperture(0.5);
  EXPECT_EQ(i2cCpuRead(2, 0x1B, &v, 1), 0);
  EXPECT_EQ(v, 50);
  mt9d131sim_SetSchedule({{0, 400.0}});
  EXPECT_EQ(i2cCpuRead(2, 0x1B, &v, 1), 0);
  EXPECT_EQ(v, 200);
  // The drive on DAC A moves the aperture at each luma read: above rest it
  // closes, 0 holds it.
  dcIrisInit();
  dcIrisWriteDacA(189);
  EXPECT_EQ(i2cCpuRead(2, 0x1B, &v, 1), 0);
  EXPECT_EQ(v, 160);  // 400 x 0.5 x 0.8
  dcIrisWriteDacA(0);
  EXPECT_EQ(i2cCpuRead(2, 0x1B, &v, 1), 0);
  EXPECT_EQ(v, 160);
  // Block transfers: words for consecutive registers; a half word is not latched.
  i2cSocWrite(0, 0x20, 0);
  const uint8_t block[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(i2cWrite(0x20, block, 5), 5);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x20), 0x0102);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x21), 0x0304);
  EXPECT_EQ(mt9d131sim_Reg(0, 0x22), 0);
  uint8_t back[4] = {};
  EXPECT_EQ(i2cRead(0x20, back, 4), 4);
  EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Mt9d131Model, PageThreeIsNotAcknowledged) {
  ASSERT_EQ(initMT9D131(7), 0);
  put("/dev/i2c-0.log", "");
  mt9d131sim_WritesTake();
  testing::internal::CaptureStdout();
  EXPECT_EQ(i2cSocWrite(3, 0x10, 0x0001), 0);  // the service reports 0 whatever the bus says
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[DC]i2c Soc write Error in Seq0!, 3"), std::string::npos) << out;
  auto log = lines("/dev/i2c-0.log");
  ASSERT_EQ(log.size(), 4u);  // three tries of the page, then the register
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log[i], "write 0x90: f0 00 03 -> -121");
  // The register went to the page still selected.
  EXPECT_EQ(log[3], "write 0x90: 10 00 01");
  EXPECT_EQ(mt9d131sim_Page(), 1);
  EXPECT_EQ(mt9d131sim_Reg(1, 0x10), 1);
}

// Random bus traffic to the model: any byte string is taken or refused with
// an error, never more than asked is read, and the model still answers.
TEST_F(Mt9d131Model, RandomTransfers) {
  ASSERT_EQ(initMT9D131(7), 0);
  int h = i2c_open("/dev/i2c-0", 0x90, 0);
  ASSERT_GE(h, 0);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 500; ++i) {
    uint8_t w[9], r[9 + 1];
    int wn = static_cast<int>(next() % 9), rn = static_cast<int>(next() % 9);
    for (uint8_t& b : w) b = static_cast<uint8_t>(next());
    r[rn] = 0xA5;
    int rc = rn ? i2c_write_read(h, w, wn, r, rn) : i2c_write(h, w, wn);
    EXPECT_TRUE(rc == (rn ? rn : wn) || rc == -121) << rc;
    EXPECT_EQ(r[rn], 0xA5);
  }
  put("/dev/i2c-0.log", "");
  EXPECT_EQ(i2c_close(h), 0);
  uint16_t v = 0;
  EXPECT_EQ(i2cSocWrite(0, 0x33, 0x4242), 0);
  EXPECT_EQ(i2cSocRead(0, 0x33, &v), 0);
  EXPECT_EQ(v, 0x4242);
}

}  // namespace
