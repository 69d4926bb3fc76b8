// IR lines of the ZKR module's board, on the "AIO" form factor only: GPIO 64
// and GPIO 0 out (high for on), GPIO 66 in. Elsewhere the lines are absent and
// every operation on them has no effect.
#include <cstring>
#include <fcntl.h>

#include "board_gpio.h"
#include "kandor.h"
#include "module_services.h"
#include "zkr_internal.h"

namespace {

int drive(int fd, int pin, int on) {
  if (fd < 0) return 0;
  return gpio_request(fd, pin, on ? GPIO_REQ_HIGH : GPIO_REQ_LOW);
}

bool open_line(int* fd, int pin) {
  if (*fd >= 0) return true;
  *fd = gpio_open(pin, O_RDWR);
  if (*fd < 0) {
    ZKR_ERR("Failed to open /dev/gpio/native/gpio%03d", pin);
    return false;
  }
  return true;
}

constexpr int kLine64[4] = {0, 1, 1, 0};
constexpr int kLine0[4] = {0, 1, 0, 1};

}  // namespace

int ispZKR_SetGpio0(int on) { return drive(g_zkr.gpio0, 0, on); }
int ispZKR_SetGpio64(int on) { return drive(g_zkr.gpio64, 64, on); }
int ispZKR_GetGpio66() {
  if (g_zkr.gpio66 < 0) return 0;
  return gpio_request(g_zkr.gpio66, 66, GPIO_REQ_READ);
}

int ispZKR_SetIRMode(int mode) {
  if (mode < 0 || mode > 3) {
    ZKR_NOTE("Not Support IR mode;%d", mode);
    mode = 0;
  }
  ispZKR_SetGpio64(kLine64[mode]);
  return ispZKR_SetGpio0(kLine0[mode]);
}

int ispZKR_InitIRLines() {
  ModelParam param{};
  GetModelParam(&param);
  if (strncmp(param.form_factor, "AIO", sizeof param.form_factor) == 0) {
    if (!open_line(&g_zkr.gpio0, 0) || !open_line(&g_zkr.gpio64, 64) || !open_line(&g_zkr.gpio66, 66)) return -1;
  }
  ispZKR_SetIRMode(0);
  return 0;
}
