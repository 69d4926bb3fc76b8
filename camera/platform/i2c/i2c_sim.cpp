// libi2c stand-in over simulated register-file devices and device models
// (see libi2c.h).
#include "libi2c.h"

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
#include <unistd.h>

#include "i2c_devices.h"
#include "kandor_host.h"

namespace {

// Serves I2C calls from plain files beside the bus node: a register file per slave, a log, and a
// rule text that can inject errors or hand an address to a device model. The public calls take
// g_lock, look up the handle with find(), put a sub-address in front of the data where one is
// given, and go on to transfer(). That locks the node, counts the transfer, reads the rules and
// moves the bytes; finish() logs the outcome. Opening and re-addressing share select_slave().
struct I2cHandle {
  bool used = false;
  int fd = -1;  // the bus node, held for flock
  std::string path;
  uint8_t address = 0;
  uint8_t type = 0;
  uint32_t pointer = 0;  // byte offset in the register space of the slave
};

// Guards the handle table and the transfer counts. It is held for the whole call, even while
// waiting for another process's flock.
std::mutex g_lock;
I2cHandle g_handles[I2C_MAX_HANDLES];
// Keyed by the resolved path, so handles opened as "2" and "/dev/i2c-2" share one count. Closing a
// handle does not reset it.
std::map<std::string, unsigned> g_transfers;  // per bus: transfers made by this process

constexpr int kNakDefault = -EREMOTEIO;
constexpr size_t kRulesMax = 4096;

std::string bus_path(const char* bus) {
  if (!bus) return host_path("/dev/i2c-0");
  bool digits = *bus != '\0' && std::strlen(bus) < 8;
  for (const char* p = bus; *p && digits; ++p) digits = *p >= '0' && *p <= '9';
  if (digits) return host_path(("/dev/i2c-" + std::string(bus)).c_str());
  if (bus[0] == '/') return host_path(bus);
  return bus;
}

// The fault rules of a bus node, read fresh for every call so a test may
// change them between runs.
struct Rules {
  std::map<unsigned, int> nak;              // transfer number -> error
  int open_error = 0;                       // for every address
  std::map<unsigned, int> open_errors;      // address -> error
  std::map<unsigned, std::string> devices;  // address -> device model
  // A rule for this address wins over the general one; 0 means that opening is allowed.
  int open_error_for(uint8_t address) const {
    auto it = open_errors.find(address);
    return it != open_errors.end() ? it->second : open_error;
  }
};

Rules read_rules(int fd) {
  Rules r;
  char buf[kRulesMax + 1];
  // Reading at offset 0 with pread leaves the descriptor's own position alone, so the same open
  // node can be read again on the next call.
  ssize_t n = pread(fd, buf, kRulesMax, 0);
  if (n <= 0) return r;
  buf[n] = '\0';
  char* save = nullptr;
  for (char* line = strtok_r(buf, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    if (char* hash = std::strchr(line, '#')) *hash = '\0';
    char word[16], name[16];
    long a = 0, b = 0;
    // Tried first because the model name is text. "nak 3 -5" also scans as three fields here, with
    // "-5" as the name, so the word itself must match. %li takes 0x90 as well as 144.
    if (std::sscanf(line, "%15s %li %15s", word, &a, name) == 3 && std::strcmp(word, "device") == 0) {
      if (a >= 0 && a <= 0xff) r.devices[static_cast<unsigned>(a)] = name;
      continue;
    }
    int got = std::sscanf(line, "%15s %li %li", word, &a, &b);
    if (got < 2) continue;
    if (std::strcmp(word, "nak") == 0 && a > 0) {
      // Only a negative third field replaces the default: "nak 2" stores -EREMOTEIO, "nak 3 -5"
      // stores -5.
      int err = got >= 3 && b < 0 ? static_cast<int>(b) : kNakDefault;
      r.nak[static_cast<unsigned>(a)] = err;
    } else if (std::strcmp(word, "open") == 0 && a < 0) {
      if (got >= 3 && b >= 0 && b <= 0xff)
        r.open_errors[static_cast<unsigned>(b)] = static_cast<int>(a);
      else
        r.open_error = static_cast<int>(a);
    }
  }
  return r;
}

void append_log(const std::string& bus, const std::string& line) {
  std::string path = bus + ".log";
  // O_APPEND with one write puts the line at the current end of the log. A log that cannot be
  // opened does not change the result of the bus call.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t done = write(fd, text.data(), text.size());
  (void)done;
  close(fd);
}

void append_hex(std::string& s, const uint8_t* p, int n) {
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, " %02x", p[i]);
    s += b;
  }
}

std::string hex8(uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02x", v);
  return b;
}

// Exclusive hold of the bus node while one transaction runs.
class BusLock {
 public:
  explicit BusLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
    }
  }
  ~BusLock() { flock(fd_, LOCK_UN); }
  BusLock(const BusLock&) = delete;
  BusLock& operator=(const BusLock&) = delete;

 private:
  int fd_;
};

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

uint32_t sub_range(uint8_t type) { return (type & I2C_TYPE_SUB16) ? 65536u : 256u; }
uint32_t reg_width(uint8_t type) { return (type & I2C_TYPE_REG16) ? 2u : 1u; }
uint32_t space_size(uint8_t type) { return sub_range(type) * reg_width(type); }

// Call with g_lock held: the result points into the shared table. Null means out of range or not
// open, which callers turn into -EBADF.
I2cHandle* find(int handle) {
  if (handle < 0 || handle >= I2C_MAX_HANDLES || !g_handles[handle].used) return nullptr;
  return &g_handles[handle];
}

// Moves n bytes between buf and the register file at h->pointer, wrapping at
// the end of the register space.
bool move_bytes(I2cHandle* h, int fd, uint8_t* buf, int n, bool writing) {
  const uint32_t space = space_size(h->type);
  int done = 0;
  while (done < n) {
    // Needs h->pointer < space. With 256 registers, pointer 0xfe and n = 3, the first chunk is 2
    // bytes at 0xfe; the pointer then becomes 0, one byte follows there, and it ends at 1.
    uint32_t chunk = std::min<uint32_t>(static_cast<uint32_t>(n - done), space - h->pointer);
    if (writing) {
      if (pwrite(fd, buf + done, chunk, h->pointer) != static_cast<ssize_t>(chunk)) return false;
    } else {
      // pread stops short at the end of the file, so bytes it does not fill must already be zero;
      // that is why only a negative result counts as failure.
      std::memset(buf + done, 0, chunk);
      if (pread(fd, buf + done, chunk, h->pointer) < 0) return false;
    }
    done += static_cast<int>(chunk);
    h->pointer = (h->pointer + chunk) % space;
  }
  return true;
}

// Logs a transaction and gives its result: the bytes moved or the error.
int finish(I2cHandle* h, const char* op, const uint8_t* wbuf, int wcount, const uint8_t* rbuf, int rcount, int result) {
  std::string line = std::string(op) + " " + hex8(h->address) + ":";
  append_hex(line, wbuf, wcount);
  if (std::strcmp(op, "writeread") == 0) line += " /";
  if (rcount > 0 && result == 0) append_hex(line, rbuf, rcount);
  if (result < 0) line += " -> " + std::to_string(result);
  append_log(h->path, line);
  if (result < 0) return result;
  // A combined transfer reports the bytes read; the write count, sub-address bytes included, is
  // given only when no read was asked for.
  return rcount > 0 ? rcount : wcount;
}

// One bus transaction: an optional write (sub-address bytes first), then an
// optional read. Called with g_lock held.
int transfer(I2cHandle* h, const char* op, const uint8_t* wbuf, int wcount, uint8_t* rbuf, int rcount) {
  // Calls refused here and on the next line are neither counted nor logged, so they do not shift
  // the numbering of the nak rules.
  if (wcount < 0 || rcount < 0 || wcount > I2C_MAX_TRANSFER || rcount > I2C_MAX_TRANSFER) return -EINVAL;
  if ((wcount > 0 && !wbuf) || (rcount > 0 && !rbuf)) return -EFAULT;
  BusLock lock(h->fd);
  // Counted before the rules are consulted, so a transfer that is made to fail uses up its number
  // too.
  unsigned number = ++g_transfers[h->path];
  Rules rules = read_rules(h->fd);
  int result = 0;
  auto nak = rules.nak.find(number);
  if (nak != rules.nak.end()) result = nak->second;

  auto model = rules.devices.find(h->address);
  if (result == 0 && model != rules.devices.end()) {
    // The device model sees the bus bytes themselves: it decodes its own
    // register numbers.
    result = i2cdev_Transfer(model->second, wbuf, wcount, rbuf, rcount);
    return finish(h, op, wbuf, wcount, rbuf, rcount, result);
  }

  std::string dev = h->path + "." + hex8(h->address);
  // No O_CREAT: a slave exists only if its file does. After a nak the file is not even opened, and
  // the steps below are skipped down to the log.
  Fd fd(result == 0 ? open(dev.c_str(), O_RDWR | O_CLOEXEC) : -1);
  if (result == 0 && fd.get() < 0) result = -ENXIO;

  if (result == 0 && wcount > 0) {
    int sublen = (h->type & I2C_TYPE_SUB16) ? 2 : 1;
    if (wcount >= sublen) {
      uint32_t sub = sublen == 2 ? (uint32_t{wbuf[0]} << 8) | wbuf[1] : wbuf[0];
      // The pointer counts bytes, not registers: with both type bits set, bytes 01 02 give
      // register 0x0102 and offset 0x204.
      h->pointer = sub * reg_width(h->type);
      uint8_t data[I2C_MAX_TRANSFER];
      int n = wcount - sublen;
      std::memcpy(data, wbuf + sublen, static_cast<size_t>(n));
      if (!move_bytes(h, fd.get(), data, n, true)) result = -EIO;
    }
  }
  // Starts where the write phase left the pointer, so a write of only the sub-address selects the
  // first register read.
  if (result == 0 && rcount > 0 && !move_bytes(h, fd.get(), rbuf, rcount, false)) result = -EIO;
  return finish(h, op, wbuf, wcount, rbuf, rcount, result);
}

int select_slave(I2cHandle* h, const char* verb, uint8_t address, uint8_t type) {
  BusLock lock(h->fd);
  Rules rules = read_rules(h->fd);
  std::string line = std::string(verb) + " " + hex8(address) + " type " + std::to_string(type);
  // Checked before the handle is changed: a refused i2c_set_slave leaves the former slave
  // selected.
  if (int err = rules.open_error_for(address); err < 0) {
    append_log(h->path, line + " -> " + std::to_string(err));
    return err;
  }
  h->address = address;
  h->type = type;
  // Also keeps the pointer inside the new register space, which may be smaller than the old one.
  h->pointer = 0;
  append_log(h->path, line);
  return 0;
}

}  // namespace

int i2c_open(const char* bus, uint8_t address, uint8_t type) {
  std::lock_guard<std::mutex> guard(g_lock);
  int slot = -1;
  for (int i = 0; i < I2C_MAX_HANDLES && slot < 0; ++i)
    if (!g_handles[i].used) slot = i;
  if (slot < 0) return -EMFILE;
  std::string path = bus_path(bus);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  I2cHandle& h = g_handles[slot];
  h.fd = fd;
  h.path = path;
  // The slot is filled but not yet marked used; g_lock keeps other calls from taking it meanwhile.
  int r = select_slave(&h, "open", address, type);
  if (r < 0) {
    close(fd);
    h = I2cHandle{};
    return r;
  }
  h.used = true;
  return slot;
}

int i2c_set_slave(int handle, uint8_t address, uint8_t type) {
  std::lock_guard<std::mutex> guard(g_lock);
  I2cHandle* h = find(handle);
  if (!h) return -EBADF;
  return select_slave(h, "slave", address, type);
}

int i2c_close(int handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  I2cHandle* h = find(handle);
  if (!h) return -EBADF;
  {
    // The inner scope releases the flock while the descriptor is still open; BusLock unlocks by
    // descriptor number.
    BusLock lock(h->fd);
    append_log(h->path, "close " + hex8(h->address));
  }
  close(h->fd);
  *h = I2cHandle{};
  return 0;
}

int i2c_read_block(int handle, int subaddr, uint8_t* buffer, int count) {
  std::lock_guard<std::mutex> guard(g_lock);
  I2cHandle* h = find(handle);
  if (!h) return -EBADF;
  if (subaddr == I2C_NO_SUBADDR) return transfer(h, "read", nullptr, 0, buffer, count);
  if (subaddr < 0 || static_cast<uint32_t>(subaddr) >= sub_range(h->type)) return -EINVAL;
  uint8_t sub[2];
  int sublen = 0;
  if (h->type & I2C_TYPE_SUB16) sub[sublen++] = static_cast<uint8_t>(subaddr >> 8);
  sub[sublen++] = static_cast<uint8_t>(subaddr);
  return transfer(h, "writeread", sub, sublen, buffer, count);
}

int i2c_write_block(int handle, int subaddr, const uint8_t* buffer, int count) {
  std::lock_guard<std::mutex> guard(g_lock);
  I2cHandle* h = find(handle);
  if (!h) return -EBADF;
  if (subaddr == I2C_NO_SUBADDR) return transfer(h, "write", buffer, count, nullptr, 0);
  if (subaddr < 0 || static_cast<uint32_t>(subaddr) >= sub_range(h->type)) return -EINVAL;
  // Leaves room for two sub-address bytes in data, whatever the type, so a block holds at most
  // 8190 bytes.
  if (count < 0 || count > I2C_MAX_TRANSFER - 2) return -EINVAL;
  if (count > 0 && !buffer) return -EFAULT;
  uint8_t data[I2C_MAX_TRANSFER];
  int n = 0;
  if (h->type & I2C_TYPE_SUB16) data[n++] = static_cast<uint8_t>(subaddr >> 8);
  data[n++] = static_cast<uint8_t>(subaddr);
  if (count > 0) std::memcpy(data + n, buffer, static_cast<size_t>(count));
  int r = transfer(h, "write", data, n + count, nullptr, 0);
  // transfer() counts the sub-address bytes as well; the caller gets only its own data count.
  return r < 0 ? r : count;
}

int i2c_write(int handle, const uint8_t* buffer, int count) {
  std::lock_guard<std::mutex> guard(g_lock);
  I2cHandle* h = find(handle);
  if (!h) return -EBADF;
  return transfer(h, "write", buffer, count, nullptr, 0);
}

int i2c_read(int handle, uint8_t* buffer, int count) {
  std::lock_guard<std::mutex> guard(g_lock);
  I2cHandle* h = find(handle);
  if (!h) return -EBADF;
  return transfer(h, "read", nullptr, 0, buffer, count);
}

int i2c_write_read(int handle, const uint8_t* wbuf, int wcount, uint8_t* rbuf, int rcount) {
  std::lock_guard<std::mutex> guard(g_lock);
  I2cHandle* h = find(handle);
  if (!h) return -EBADF;
  return transfer(h, "writeread", wbuf, wcount, rbuf, rcount);
}
