// Serial ports: termios on the device under the camera root.
#include "kandor_serial.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "kandor_host.h"

namespace {

speed_t speed_code(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

tcflag_t size_code(int bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return 0;
  }
}

}  // namespace

// Returns a non-blocking descriptor above 0, or -1. Parity is 0 for none, 1 for odd and 2 for
// even.
int serial_init(int port, int baud, int data_bits, int parity, int stop_bits) {
  speed_t speed = speed_code(baud);
  tcflag_t size = size_code(data_bits);
  if (port < 0 || port > 99 || speed == 0 || size == 0 || parity < 0 || parity > 2 ||
      (stop_bits != 1 && stop_bits != 2))
    return -1;
  char fixed[32];
  std::snprintf(fixed, sizeof fixed, "/dev/ttyS%d", port);
  // O_NONBLOCK keeps open from waiting for a carrier, and O_NOCTTY keeps the port from becoming
  // the process's controlling terminal.
  int fd = open(host_path(fixed).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&t);
  // The size is a field of several bits, so it must be cleared before the new one is set. CLOCAL
  // then ignores the modem lines and CREAD turns the receiver on.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CLOCAL | CREAD;
  if (parity == 1) t.c_cflag |= PARENB | PARODD;
  if (parity == 2) t.c_cflag |= PARENB;
  if (stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with whatever has arrived.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    close(fd);
    return -1;
  }
  // A descriptor of 0 would read as "no line" to the callers.
  if (fd == 0) {
    // Asks for the lowest free number from 1 up. If that fails, fd becomes -1 and the caller sees
    // an ordinary failure.
    int again = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    fd = again;
  }
  return fd;
}

// Returns the full length or -1; after -1 some of the bytes may already have gone out.
int serial_send(int fd, const void* bytes, int length, int) {
  if (fd < 0 || length < 0 || (length > 0 && !bytes)) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  int done = 0;
  int waits = 0;
  while (done < length) {
    ssize_t n = write(fd, p + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return -1;
    // Counts stalls over the whole call and is not reset by progress: 20 polls of up to 100 ms
    // give about two seconds of waiting in all.
    if (++waits > 20) return -1;
    struct pollfd w {
      fd, POLLOUT, 0
    };
    poll(&w, 1, 100);
  }
  return length;
}

// May return fewer bytes than wanted; 0 means nothing is there yet, so callers collect a message
// over several calls.
int serial_read(int fd, void* buffer, int wanted) {
  if (fd < 0 || !buffer || wanted < 0) return -1;
  if (wanted == 0) return 0;
  for (;;) {
    ssize_t n = read(fd, buffer, static_cast<size_t>(wanted));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // EAGAIN: nothing waits; EIO: the far end of a pty is not open (yet).
    return (errno == EAGAIN || errno == EIO) ? 0 : -1;
  }
}
