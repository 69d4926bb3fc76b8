// Board GPIO lines through their device files.
#include "board_gpio.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "kandor_host.h"

namespace {

void log_level(int pin, int level) {
  std::string path = host_path("/var/log/gpio.log");
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    host_make_parent_dirs(path);
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
  }
  int64_t now = host_now_us();
  char line[64];
  int n = std::snprintf(line, sizeof line, "%lld.%06lld %03d %d\n", static_cast<long long>(now / 1000000),
                        static_cast<long long>(now % 1000000), pin, level);
  // One write per line: appends of several threads do not mix.
  if (n > 0) (void)!write(fd, line, static_cast<size_t>(n));
  close(fd);
}

}  // namespace

int gpio_open(int pin, int flags) {
  if (pin < 0 || pin > 999) return -1;
  char fixed[40];
  std::snprintf(fixed, sizeof fixed, "/dev/gpio/native/gpio%03d", pin);
  return open(host_path(fixed).c_str(), flags | O_CLOEXEC);
}

int gpio_write_level(int fd, int pin, int level) {
  if (fd < 0) return -1;
  unsigned char byte = level ? 1 : 0;
  if (write(fd, &byte, 1) != 1) return -1;
  log_level(pin, byte);
  return 0;
}

int gpio_set_level(int pin, int level) {
  int fd = gpio_open(pin, O_RDWR);
  if (fd < 0) return -1;
  int rc = gpio_write_level(fd, pin, level);
  close(fd);
  return rc;
}
