// IR lines of the FCB block's board: two IR outputs (GPIO 64, GPIO 0) and the
// day/night input (GPIO 66). On sensor model number 4 GPIO 64 is absent and
// GPIO 0 and the input work inverted.
#include <cstdio>
#include <fcntl.h>

#include "board_gpio.h"
#include "fcb_internal.h"
#include "module_services.h"

namespace {

int open_line(int pin) {
  int fd = gpio_open(pin, O_RDWR);
  if (fd < 0) FCB_ERR("Failed to open /dev/gpio/native/gpio%03d", pin);
  return fd;
}

int drive(int fd, int pin, bool high) {
  if (fd < 0) return 0;  // a line never opened is absent
  return gpio_request(fd, pin, high ? GPIO_REQ_HIGH : GPIO_REQ_LOW);
}

bool model4() { return g_fcb.sensor_model == 4; }

// GPIO 64 and GPIO 0 per IR mode 0-3.
constexpr bool kLine64[4] = {false, true, true, false};
constexpr bool kLine0[4] = {false, true, false, true};

}  // namespace

void fcb_ir_setup() {
  g_fcb.gpio0 = open_line(0);
  if (g_fcb.gpio0 < 0) return;
  if (!model4()) {
    g_fcb.gpio64 = open_line(64);
    if (g_fcb.gpio64 < 0) return;
  }
  g_fcb.gpio66 = open_line(66);
  if (g_fcb.gpio66 < 0) return;
  g_fcb.lines_open = true;
  ispFCB_SetIRMode(0);
}

int ispFCB_SetGpio0(int on) {
  const bool high = model4() ? !on : on != 0;
  return drive(g_fcb.gpio0, 0, high);
}

int ispFCB_SetGpio64(int on) {
  if (model4()) return 0;
  return drive(g_fcb.gpio64, 64, on != 0);
}

int ispFCB_GetGpio0() {
  if (!model4() || g_fcb.gpio0 < 0) return 0;
  return gpio_request(g_fcb.gpio0, 0, GPIO_REQ_READ);
}

int ispFCB_GetGpio64() {
  if (model4()) return -1;
  if (g_fcb.gpio64 < 0) return 0;
  return gpio_request(g_fcb.gpio64, 64, GPIO_REQ_READ);
}

int ispFCB_GetGpio66() {
  if (g_fcb.gpio66 < 0) return 0;
  int level = gpio_request(g_fcb.gpio66, 66, GPIO_REQ_READ);
  if (!model4()) return level;
  return (level == 0 || level == 1) ? 1 - level : 0;
}

int ispFCB_SetIRMode(int mode) {
  if (mode < 0 || mode > 3) {
    FCB_NOTE("Not Support IR mode;%d", mode);
    mode = 0;
  }
  ispFCB_SetGpio64(kLine64[mode]);
  return ispFCB_SetGpio0(kLine0[mode]);
}

int ispFCB_GetIRMode() {
  const bool l64 = ispFCB_GetGpio64() == 1, l0 = ispFCB_GetGpio0() == 1;
  if (l64 && l0) return 1;
  if (l64) return 2;
  if (l0) return 3;
  return 0;
}
