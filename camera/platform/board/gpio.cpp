// Board GPIO lines through their device files.
#include "board_gpio.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "kandor_host.h"

namespace {

// Moves pin levels as single bytes through the pin device files and reports each successful write.
// gpio_set_level goes through gpio_write_level; that and the HIGH and LOW requests end in
// changed(), which logs first and then calls the listeners. The listener table is shared between
// threads under g_listener_lock. Descriptors stay the caller's, except the one gpio_set_level
// opens and closes itself.
void log_level(int pin, int level) {
  std::string path = host_path("/var/log/gpio.log");
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // Parent directories are made only after a failed open, then it is tried once more; a second
  // failure drops the line, but listeners still hear the change.
  if (fd < 0) {
    host_make_parent_dirs(path);
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
  }
  int64_t now = host_now_us();
  char line[64];
  // 12000034 us, pin 7, level 1 gives "12.000034 007 1".
  int n = std::snprintf(line, sizeof line, "%lld.%06lld %03d %d\n", static_cast<long long>(now / 1000000),
                        static_cast<long long>(now % 1000000), pin, level);
  // One write per line: appends of several threads do not mix.
  if (n > 0) (void)!write(fd, line, static_cast<size_t>(n));
  close(fd);
}

struct Listener {
  GpioListener fn = nullptr;
  void* context = nullptr;
};
std::mutex g_listener_lock;
std::array<Listener, 8> g_listeners;

void changed(int pin, int level) {
  log_level(pin, level);
  std::array<Listener, 8> copy;
  {
    // Copying under the lock and calling outside it lets a listener add or remove listeners
    // without deadlock. One removed meanwhile may still be called from the copy, so its context
    // must outlive that call.
    std::lock_guard<std::mutex> guard(g_listener_lock);
    copy = g_listeners;
  }
  for (const Listener& l : copy)
    if (l.fn) l.fn(pin, level, l.context);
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
  changed(pin, byte);
  return 0;
}

int gpio_set_level(int pin, int level) {
  // A fresh descriptor starts at offset 0, the byte gpio_request reads.
  int fd = gpio_open(pin, O_RDWR);
  if (fd < 0) return -1;
  int rc = gpio_write_level(fd, pin, level);
  close(fd);
  return rc;
}

int gpio_request(int fd, int pin, unsigned request) {
  if (fd < 0) return -1;
  unsigned char byte = 0;
  switch (request) {
    case GPIO_REQ_READ:
      if (pread(fd, &byte, 1, 0) != 1) return -1;
      return byte ? 1 : 0;
    case GPIO_REQ_HIGH:
    case GPIO_REQ_LOW:
      byte = request == GPIO_REQ_HIGH ? 1 : 0;
      if (pwrite(fd, &byte, 1, 0) != 1) return -1;
      changed(pin, byte);
      return 0;
    default: return -1;
  }
}

int gpio_pin_function(int pin) {
  if (pin < 0 || pin > 999) return -1;
  char command[96];
  std::snprintf(command, sizeof command, "echo 'function %02d 1' > /sys/bus/platform/drivers/m_ioctrl/gpio", pin);
  return host_system(command);
}

int gpio_add_listener(GpioListener listener, void* context) {
  if (!listener) return -1;
  std::lock_guard<std::mutex> guard(g_listener_lock);
  // Duplicates are not checked: a pair added twice takes two slots and is called twice per change.
  for (Listener& l : g_listeners) {
    if (!l.fn) {
      l = Listener{listener, context};
      return 0;
    }
  }
  return -1;
}

void gpio_remove_listener(GpioListener listener, void* context) {
  std::lock_guard<std::mutex> guard(g_listener_lock);
  // Runs through the whole table, so one call clears every duplicate of the pair.
  for (Listener& l : g_listeners)
    if (l.fn == listener && l.context == context) l = Listener{};
}
