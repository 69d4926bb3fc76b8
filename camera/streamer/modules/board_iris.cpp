// DC-iris drive DAC (serial over GPIO 4 frame, 56 clock, 60 data) and the
// IR-cut filter coils (GPIO 58 night, 57 day).
#include <cstdio>
#include <initializer_list>
#include <fcntl.h>

#include "board_devices.h"
#include "board_gpio.h"
#include "board_services.h"
#include "camlog.h"
#include "kandor_host.h"

namespace {

constexpr int kFrame = 4, kClock = 56, kData = 60;
constexpr int kNight = 58, kDay = 57;

struct Iris {
  int frame = -1, clock = -1, data = -1;
  bool open = false;     // the first start-up ran
  bool present = false;  // every line opened
};
Iris g_iris;

struct IrCut {
  int night = -1, day = -1;
  bool open = false;
};
IrCut g_ircut;

int drive(int fd, int pin, int level) { return gpio_request(fd, pin, level ? GPIO_REQ_HIGH : GPIO_REQ_LOW); }

int open_line(int pin, const char* src, int line) {
  int fd = gpio_open(pin, O_RDWR);
  if (fd < 0) {
    char path[40];
    std::snprintf(path, sizeof path, "/dev/gpio/native/gpio%03d", pin);
    std::printf(CAM_LOG_PREFIX12 "Failed to open %s\n", "asser", src, line, path);
  }
  return fd;
}

// Command bits 0 0 0 1 (A) or 0 0 1 0 (B), then the value from bit 7 down.
int dac_frame(int command, uint8_t value) {
  // Without its lines the iris stays where it is.
  if (!g_iris.present) return 0;
  dcIrisSetCs(0);
  uint16_t word = static_cast<uint16_t>((command & 0xF) << 8 | value);
  for (int bit = 11; bit >= 0; --bit) {
    int b = (word >> bit) & 1;
    dcIrisSetLines(b, 0);
    dcIrisSetLines(b, 1);
  }
  dcIrisSetLines(0, 0);
  dcIrisSetCs(1);
  return 0;
}

}  // namespace

int dcIrisSetCs(int level) { return drive(g_iris.frame, kFrame, level); }

int dcIrisSetLines(int data, int clock) {
  int rc = drive(g_iris.data, kData, data);
  int rc2 = drive(g_iris.clock, kClock, clock);
  return rc < 0 ? rc : rc2;
}

int dcIrisInit() {
  if (!g_iris.open) {
    gpio_pin_function(kClock);
    gpio_pin_function(kData);
    g_iris.frame = open_line(kFrame, "haldevDcIris", __LINE__);
    g_iris.clock = open_line(kClock, "haldevDcIris", __LINE__);
    g_iris.data = open_line(kData, "haldevDcIris", __LINE__);
    g_iris.open = true;
    // A missing line leaves the iris without a drive; the streamer runs on.
    g_iris.present = g_iris.frame >= 0 && g_iris.clock >= 0 && g_iris.data >= 0;
  }
  if (!g_iris.present) return 0;
  dcIrisSetLines(0, 0);
  dcIrisWriteDacA(0);
  dcIrisWriteDacB(128);
  return 0;
}

int dcIrisWriteDacA(uint8_t value) { return dac_frame(0x1, value); }
int dcIrisWriteDacB(uint8_t value) { return dac_frame(0x2, value); }

int irCutInit() {
  if (!g_ircut.open) {
    gpio_pin_function(kDay);
    gpio_pin_function(kNight);
    for (int pin : {kDay, kNight}) {
      int fd = gpio_open(pin, O_RDWR);
      if (fd < 0) {
        std::printf("--------------------Failed to open /dev/gpio/native/gpio%03d\n", pin);
        return -1;
      }
      (pin == kDay ? g_ircut.day : g_ircut.night) = fd;
    }
    g_ircut.open = true;
  }
  irCutSet(0, 1);
  return 0;
}

int irCutSet(int night_level, int day_level) {
  drive(g_ircut.night, kNight, night_level);
  drive(g_ircut.day, kDay, day_level);
  host_sleep_us(50000);
  return 0;
}
