// libspi stand-in over a simulated loopback or AT25-style EEPROM (see libspi.h).
#include "libspi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kandor_host.h"

namespace {

// The three data calls funnel into transfer(), which checks its arguments, takes the node's flock,
// rereads the configuration from the node, counts the transfer, runs the loopback or EEPROM model
// into a scratch buffer and logs the outcome. Chip state lives in files beside the node, so it
// outlasts a handle and is shared between processes. The handle table and the transfer counters
// exist per process, guarded by g_lock, which is taken before the flock.
enum class Kind { Loopback, Eeprom };

struct Config {
  Kind kind = Kind::Loopback;
  uint32_t size = 32768;
  uint32_t page = 64;
  int abytes = 2;
  // Filled through operator[], so when a number is repeated the last line wins.
  std::map<unsigned, int> fail;  // transfer number -> error
  int open_error = 0;
  int speed_error = 0;
};

struct SpiHandle {
  bool used = false;
  int fd = -1;  // the device node, held for flock
  std::string path;
};

std::mutex g_lock;
SpiHandle g_handles[SPI_MAX_HANDLES];
// Keyed by host path and not reset by spi_close, so the count behind "fail <n>" runs on across
// reopened handles and is shared by handles on the same path.
std::map<std::string, unsigned> g_transfers;

constexpr size_t kConfigMax = 4096;
constexpr uint8_t kWel = 0x02;
constexpr uint8_t kBpMask = 0x0c;
constexpr uint8_t kWpen = 0x80;

std::string device_path(const char* device) {
  if (!device) return host_path("/dev/spidev0.0");
  if (device[0] == '/') return host_path(device);
  return device;
}

// pread at offset 0 ignores the file position, so the same descriptor can be parsed again on every
// call and an edited node takes effect at the next one. Only the first kConfigMax bytes count; an
// empty or unreadable node gives the defaults.
Config read_config(int fd) {
  Config c;
  char buf[kConfigMax + 1];
  ssize_t n = pread(fd, buf, kConfigMax, 0);
  if (n <= 0) return c;
  buf[n] = '\0';
  char* save = nullptr;
  for (char* line = strtok_r(buf, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    // Cutting the comment first leaves a comment-only line without a word, so sscanf returns less
    // than 1 and the line is skipped.
    if (char* hash = std::strchr(line, '#')) *hash = '\0';
    char word[16];
    long a = 0, b = 0, d = 0;
    // %li also takes 0x and leading-zero octal numbers. The word is counted in got, so "eeprom
    // 1024 16" gives 3.
    int got = std::sscanf(line, "%15s %li %li %li", word, &a, &b, &d);
    if (got < 1) continue;
    if (std::strcmp(word, "loopback") == 0) {
      c.kind = Kind::Loopback;
    } else if (std::strcmp(word, "eeprom") == 0) {
      c.kind = Kind::Eeprom;
      // Values out of range are ignored. This also keeps size and page above zero, which the
      // modulo steps in run_eeprom rely on.
      if (got >= 2 && a > 0 && a <= (1L << 24)) c.size = static_cast<uint32_t>(a);
      if (got >= 3 && b > 0 && b <= 4096) c.page = static_cast<uint32_t>(b);
      if (got >= 4 && d >= 1 && d <= 3) c.abytes = static_cast<int>(d);
    } else if (std::strcmp(word, "fail") == 0 && got >= 2 && a > 0) {
      // Only a negative error is taken, since transfer() treats other values as success: "fail 3
      // -110" stores -110, while "fail 2" and "fail 2 5" store -EIO.
      c.fail[static_cast<unsigned>(a)] = got >= 3 && b < 0 ? static_cast<int>(b) : -EIO;
    } else if (std::strcmp(word, "open") == 0 && got >= 2 && a < 0) {
      c.open_error = static_cast<int>(a);
    } else if (std::strcmp(word, "speed") == 0 && got >= 2 && a < 0) {
      c.speed_error = static_cast<int>(a);
    }
  }
  return c;
}

// Accepts a negative descriptor, so the result of open() can be wrapped before it is checked.
// Copying is deleted because two owners would close the same descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Borrows the descriptor, so the lock must go out of scope before the descriptor is closed. flock
// belongs to the open file description, so separate spi_open calls exclude each other even within
// one process.
class NodeLock {
 public:
  explicit NodeLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
    }
  }
  ~NodeLock() { flock(fd_, LOCK_UN); }
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;

 private:
  int fd_;
};

// Best effort: a log that cannot be written does not change the result of the SPI call. Callers
// hold the NodeLock, which keeps lines in call order across processes.
void append_log(const std::string& dev, const std::string& line) {
  std::string path = dev + ".log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t done = write(fd, text.data(), text.size());
  (void)done;
  close(fd);
}

void append_hex(std::string& s, const uint8_t* p, size_t n) {
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, " %02x", p[i]);
    s += b;
  }
}

SpiHandle* find(int handle) {
  if (handle < 0 || handle >= SPI_MAX_HANDLES || !g_handles[handle].used) return nullptr;
  return &g_handles[handle];
}

// Loopback: full duplex echoes, a plain read serves P.rx.
void run_loopback(const std::string& path, const uint8_t* tx, uint8_t* rx, size_t n) {
  if (tx) {
    std::memcpy(rx, tx, n);
    return;
  }
  // Zeroed first, so a missing or short P.rx leaves zeros in the rest.
  std::memset(rx, 0, n);
  Fd fd(open((path + ".rx").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() >= 0) {
    ssize_t got = pread(fd.get(), rx, n, 0);
    (void)got;
  }
}

// With size 1024 and status 0x04 the field is 1, so addresses from 1024 - 256 = 768 (0x300) are
// protected.
bool protected_byte(uint8_t status, uint32_t addr, uint32_t size) {
  switch ((status & kBpMask) >> 2) {
    case 1: return addr >= size - size / 4;
    case 2: return addr >= size / 2;
    case 3: return true;
    default: return false;
  }
}

// Handles a whole transfer at once: rx[i] is what comes back while tx[i] is clocked in, so the
// 0xff fill stands for the command and address bytes.
int run_eeprom(const std::string& path, const Config& c, const uint8_t* tx, uint8_t* rx, size_t n) {
  std::memset(rx, 0xff, n);
  if (n == 0 || !tx) return 0;  // nothing clocked in: the chip stays idle
  std::string status_path = path + ".status";
  uint8_t status = 0;
  {
    Fd sfd(open(status_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (sfd.get() >= 0 && pread(sfd.get(), &status, 1, 0) != 1) status = 0;
  }
  status &= static_cast<uint8_t>(~0x01);
  uint8_t before = status;
  const size_t ab = static_cast<size_t>(c.abytes);
  // Reads tx[1] to tx[ab], so it may be called only after checking n > 1 + ab. Bytes 02 fe give
  // 0x2fe, then reduced modulo the size.
  auto address = [&]() {
    uint32_t a = 0;
    for (size_t i = 0; i < ab; ++i) a = (a << 8) | tx[1 + i];
    return a % c.size;
  };
  int result = 0;
  switch (tx[0]) {
    case 0x06: status |= kWel; break;
    case 0x04: status &= static_cast<uint8_t>(~kWel); break;
    case 0x05:
      for (size_t i = 1; i < n; ++i) rx[i] = status;
      break;
    case 0x01:
      if ((status & kWel) && n >= 2) {
        // Only the masked bits are taken from the sent byte: writing 0xff stores 0x8c once the
        // latch is cleared.
        status = static_cast<uint8_t>((status & 0x03) | (tx[1] & (kBpMask | kWpen)));
        status &= static_cast<uint8_t>(~kWel);
      }
      break;
    case 0x03:
      if (n > 1 + ab) {
        Fd mfd(open((path + ".mem").c_str(), O_RDONLY | O_CLOEXEC));
        uint32_t a = address();
        size_t i = 1 + ab;
        while (i < n) {
          // Splits the read at the end of memory: 3 bytes from 0xfe of 256 are read as 2, then 1
          // from address 0. A short pread leaves the 0xff fill in place.
          size_t chunk = std::min<size_t>(n - i, c.size - a);
          if (mfd.get() >= 0 && pread(mfd.get(), rx + i, chunk, a) < 0) result = -EIO;
          i += chunk;
          a = static_cast<uint32_t>((a + chunk) % c.size);
        }
      }
      break;
    case 0x02:
      if (status & kWel) {
        if (n > 1 + ab) {
          Fd mfd(open((path + ".mem").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
          if (mfd.get() < 0) {
            result = -EIO;
            break;
          }
          // A fresh or short image is first erased (0xff) to the full size.
          struct stat st {};
          if (fstat(mfd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) < c.size) {
            std::vector<uint8_t> fill(c.size - static_cast<uint32_t>(st.st_size), 0xff);
            if (pwrite(mfd.get(), fill.data(), fill.size(), st.st_size) < 0) result = -EIO;
          }
          uint32_t a = address();
          // With 16-byte pages, 0x2fe gives base 0x2f0 and offset 14, so four bytes land at 0x2fe,
          // 0x2ff, 0x2f0 and 0x2f1.
          uint32_t base = a - a % c.page;
          uint32_t off = a % c.page;
          for (size_t i = 1 + ab; i < n && result == 0; ++i) {
            uint32_t at = base + off;
            // When size is not a multiple of page, the last page extends past the memory; bytes
            // falling there are dropped.
            if (at < c.size && !protected_byte(status, at, c.size) && pwrite(mfd.get(), &tx[i], 1, at) != 1)
              result = -EIO;
            off = (off + 1) % c.page;
          }
        }
        status &= static_cast<uint8_t>(~kWel);
      }
      break;
    default: break;
  }
  if (status != before) {
    Fd sfd(open(status_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (sfd.get() < 0 || pwrite(sfd.get(), &status, 1, 0) != 1) result = -EIO;
  }
  return result;
}

// The op text is both the log word and the direction: "write" only sends, "read" only receives,
// "access" does both. Calls refused by the checks before the NodeLock are neither counted nor
// logged.
int transfer(int handle, const char* op, const uint8_t* tx, uint8_t* rx, int bits) {
  std::lock_guard<std::mutex> guard(g_lock);
  SpiHandle* h = find(handle);
  if (!h) return -EBADF;
  if (bits < 0) return -EINVAL;
  // Widened before adding 7, so a bit count near INT_MAX cannot overflow. 20 bits give 27 / 8 = 3
  // bytes.
  size_t n = (static_cast<size_t>(bits) + 7) / 8;
  if (n > static_cast<size_t>(SPI_MAX_TRANSFER)) return -EMSGSIZE;
  bool sends = std::strcmp(op, "read") != 0;
  bool receives = std::strcmp(op, "write") != 0;
  if (n > 0 && ((sends && !tx) || (receives && !rx))) return -EFAULT;

  NodeLock lock(h->fd);
  Config c = read_config(h->fd);
  // Counted before the fault lookup, so failed and zero-length transfers use up a number too.
  unsigned number = ++g_transfers[h->path];
  int result = 0;
  auto f = c.fail.find(number);
  if (f != c.fail.end()) result = f->second;

  // The models write here, so on failure the caller's receive buffer stays untouched.
  std::vector<uint8_t> in(n);
  if (result == 0 && n > 0) {
    if (c.kind == Kind::Loopback)
      run_loopback(h->path, sends ? tx : nullptr, in.data(), n);
    else
      result = run_eeprom(h->path, c, sends ? tx : nullptr, in.data(), n);
  }
  if (result == 0 && receives && n > 0) std::memcpy(rx, in.data(), n);

  std::string line = std::string(op) + " " + std::to_string(bits) + ":";
  if (sends) append_hex(line, tx, n);
  if (std::strcmp(op, "access") == 0) line += " /";
  if (receives && result == 0) append_hex(line, in.data(), n);
  if (result < 0) line += " -> " + std::to_string(result);
  append_log(h->path, line);
  return result < 0 ? result : static_cast<int>(n);
}

}  // namespace

// The handle is an index into g_handles. The slot is filled only at the end, so a failed open
// leaves it free.
int spi_open(const char* device) {
  std::lock_guard<std::mutex> guard(g_lock);
  int slot = -1;
  for (int i = 0; i < SPI_MAX_HANDLES && slot < 0; ++i)
    if (!g_handles[i].used) slot = i;
  if (slot < 0) return -EMFILE;
  std::string path = device_path(device);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? SPI_E_NODEV : -errno;
  Config c;
  {
    NodeLock lock(fd);
    c = read_config(fd);
    append_log(path, c.open_error < 0 ? "open -> " + std::to_string(c.open_error) : std::string("open"));
  }
  if (c.open_error < 0) {
    close(fd);
    return c.open_error;
  }
  g_handles[slot].used = true;
  g_handles[slot].fd = fd;
  g_handles[slot].path = path;
  return slot;
}

// Resetting the entry frees the number for the next spi_open and makes a second close return
// -EBADF.
int spi_close(int handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  SpiHandle* h = find(handle);
  if (!h) return -EBADF;
  {
    NodeLock lock(h->fd);
    append_log(h->path, "close");
  }
  close(h->fd);
  *h = SpiHandle{};
  return 0;
}

int spi_set_speed(int handle, int hz) {
  std::lock_guard<std::mutex> guard(g_lock);
  SpiHandle* h = find(handle);
  if (!h) return -EBADF;
  NodeLock lock(h->fd);
  Config c = read_config(h->fd);
  // A non-positive speed wins over the configured error. The speed is only logged; transfers do
  // not depend on it.
  int result = hz <= 0 ? -EINVAL : c.speed_error;
  std::string line = "speed " + std::to_string(hz);
  if (result < 0) line += " -> " + std::to_string(result);
  append_log(h->path, line);
  return result < 0 ? result : 0;
}

int spi_write(int handle, const uint8_t* buffer, int bits) { return transfer(handle, "write", buffer, nullptr, bits); }

int spi_read(int handle, uint8_t* buffer, int bits) { return transfer(handle, "read", nullptr, buffer, bits); }

int spi_access(int handle, const uint8_t* tx, uint8_t* rx, int bits) {
  return transfer(handle, "access", tx, rx, bits);
}
