// eepromtool: one SPI transfer from the command line, or a write/read-back
// test of an EEPROM exposed as a file.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "busscript.h"
#include "kandor_host.h"
#include "libspi.h"

namespace {

// Runs either a single SPI transfer described on the command line or a write and read-back test of
// an EEPROM file. main has the arguments collected into one Settings object, checks that they
// describe a complete job, and hands it to the function for the chosen mode. The transfer gathers
// its input and opens its output before it touches the device; the test writes a pseudo-random
// block, reads it back and compares, and can walk on through the EEPROM. Small owning wrappers
// close files and the SPI handle on the early returns. Results come back as 0, a negative error or
// a number of wrong bytes, and main narrows them to an exit status.
constexpr const char* kDefaultEeprom = "/sys/bus/amba/devices/SPI_0/spi0.0/eeprom";
constexpr const char* kUptime = "/proc/uptime";
// Longest name accepted for --infile and --outfile.
constexpr size_t kMaxPath = 255;
// A transfer's length in bits must fit the library's int.
constexpr long kMaxLength = INT_MAX / 8;
// Up to 999 bytes are dumped in full; from 1000 on, the first 1000 are followed by dots.
constexpr int kDumpLimit = 1000;

// --count or a data value turns None into Transfer. --eeprom-test wins wherever it stands on the
// command line.
enum class Mode { None, Transfer, EepromTest };

// Zero or empty means "not given" for count, size, speed and the file names; for the seed it is a
// negative number, because 0 is a valid seed.
struct Settings {
  Mode mode = Mode::None;
  bool device_named = false;
  std::string device;
  std::vector<uint8_t> data;
  bool data_given = false;
  bool bits16 = false;
  long count = 0;
  long size = 0;
  long offset = 0;
  // The offset as the user typed it, for the error message in eeprom_test.
  const char* offset_text = nullptr;
  long seed = -1;
  int loop = 0;
  long speed_khz = 0;
  std::string infile;
  std::string outfile;
};

// The program name is passed once per %s, so another sample that prints it needs another argument.
void usage(const char* prog) {
  std::printf(
      "*** SPIDEV/AT25 Utility Program ***\n"
      "\n"
      "Sample usage:\n"
      "\n"
      "  %s /dev/spidev1.0 --count 4\n"
      "    will read 4 bytes from /dev/spidev1.0\n"
      "\n"
      "  %s /dev/spidev0.1 0xaa 0xbb\n"
      "    will write 2 bytes to /dev/spidev0.1 and read 2 bytes in the same transaction\n"
      "\n"
      "  %s /dev/spidev0.1 --count 4 0xaa 0xbb\n"
      "    will write 2 bytes to /dev/spidev0.1 and read 4 read bytes in the same transaction (null padding "
      "added)\n"
      "    (--count cannot be less than number of bytes to write.)\n"
      "\n"
      "  %s /sys/bus/amba/devices/SPI_0/spi0.0/eeprom --eeprom-test --size 32768 --count 64 --offset 0x100\n"
      "    will test writing/reading eeprom file with random data, comparing results\n"
      "\n"
      "Other options (not for eeprom test):\n"
      "   --16bits         input data is 16 bits wide\n"
      "   --speed <KHz>    will specify a custom transfer speed in KHz\n"
      "   --infile <file>  input data file\n"
      "   --outfile <file> output data file\n"
      "\n",
      prog, prog, prog, prog);
}

// A camera path goes under the host root; a relative one is the caller's own.
std::string camera_file(const std::string& path) { return path[0] == '/' ? host_path(path.c_str()) : path; }

// Owns a stdio stream and closes it at the end of the scope. Copying is disabled because two
// owners would close the same stream twice.
class File {
 public:
  File() = default;
  explicit File(FILE* f) : f_(f) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* get() const { return f_; }
  void reset(FILE* f) {
    // The result of closing the old stream is dropped; call close() first where it matters.
    close();
    f_ = f;
  }
  // Closes now; false when buffered data could not be written.
  bool close() {
    if (!f_) return true;
    int r = std::fclose(f_);
    // fclose ends the stream even when it fails, so the pointer is cleared either way and the
    // destructor cannot close it again.
    f_ = nullptr;
    return r == 0;
  }

 private:
  FILE* f_ = nullptr;
};

// Owns the SPI handle. A negative handle means not open, so a failed open leaves nothing to close.
class Device {
 public:
  Device() = default;
  ~Device() {
    if (handle_ >= 0) spi_close(handle_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  // Meant for one call per object: a handle opened earlier would be overwritten without being
  // closed.
  int open(const char* path) { return handle_ = spi_open(path); }
  int get() const { return handle_; }

 private:
  int handle_ = -1;
};

// Accepts decimal, 0x and leading-0 octal. The result is limited to 32 bits, so 0xffffffff comes
// out as 2147483647, and *out is untouched on failure.
bool parse_value(const char* text, long* out) {
  int32_t v = 0;
  if (!BUS_ParseNumber(text, text + std::strlen(text), 0, &v)) return false;
  *out = v;
  return true;
}

void hex_dump(const uint8_t* p, size_t n) {
  // Rounds up: 17 bytes give 16 / 16 + 1 = 2 lines. Zero is handled apart because n - 1 would wrap
  // around.
  const size_t lines = n == 0 ? 0 : (n - 1) / 16 + 1;
  for (size_t line = 0; line < lines; ++line) {
    // Offsets are shown only when there is more than one line.
    if (lines > 1) std::printf("byte %03u: ", static_cast<unsigned>(line * 16));
    for (size_t i = line * 16; i < n && i < line * 16 + 16; ++i) std::printf("0x%02x ", p[i]);
    std::printf("\n");
  }
}

void limited_dump(const std::vector<uint8_t>& bytes) {
  // The fixed length passed below requires at least kDumpLimit bytes, which this test guarantees.
  if (bytes.size() > kDumpLimit - 1) {
    hex_dump(bytes.data(), kDumpLimit);
    std::printf("...\n");
  } else {
    hex_dump(bytes.data(), bytes.size());
  }
}

// Returns 0 to go on, or the exit status.
int parse_args(int argc, char** argv, const char* prog, Settings* s, bool* ok) {
  *ok = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--eeprom-test") == 0) {
      s->mode = Mode::EepromTest;
      continue;
    }
    if (std::strcmp(a, "--16bits") == 0) {
      // Affects just the data values that come after it, since each value is stored as soon as it
      // is read.
      s->bits16 = true;
      continue;
    }
    // An option that takes a value must be listed here as well as in the chain below. A name
    // missing from the list would be taken as the device or as data.
    static const char* const kValued[] = {"--infile", "--outfile", "--size", "--speed", "--freq",
                                          "--count",  "--offset",  "--seed", "--loop"};
    bool valued = false;
    for (const char* o : kValued) valued = valued || std::strcmp(a, o) == 0;
    if (valued) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: invalid parameter: %s\n", prog, a);
        return BUS_E_SYSTEM;
      }
      const char* v = argv[++i];
      long n = 0;
      bool good = true;
      if (std::strcmp(a, "--infile") == 0 || std::strcmp(a, "--outfile") == 0) {
        good = std::strlen(v) <= kMaxPath;
        // The third character, i or o, tells --infile from --outfile.
        if (good) (a[2] == 'i' ? s->infile : s->outfile) = v;
      } else if (!parse_value(v, &n)) {
        good = false;
      } else if (std::strcmp(a, "--size") == 0) {
        good = n >= 0;
        s->size = n;
      } else if (std::strcmp(a, "--speed") == 0 || std::strcmp(a, "--freq") == 0) {
        // The upper limit also keeps the later multiplication by 1000 within an int.
        good = n >= 1 && n <= 10000;
        s->speed_khz = n;
      } else if (std::strcmp(a, "--count") == 0) {
        // At most 268435455 bytes, which is 2147483640 bits and still fits an int.
        good = n > 0 && n <= kMaxLength;
        s->count = n;
        if (good && s->mode == Mode::None) s->mode = Mode::Transfer;
      } else if (std::strcmp(a, "--offset") == 0) {
        good = n >= 0;
        s->offset = n;
        s->offset_text = v;
      } else if (std::strcmp(a, "--seed") == 0) {
        good = n >= 0;
        s->seed = n;
      } else {
        // The remaining name in the list is --loop, which is a switch written as 0 or 1.
        good = n == 0 || n == 1;
        s->loop = static_cast<int>(n);
      }
      if (!good) {
        std::fprintf(stderr, "%s: invalid parameter: %s\n", prog, v);
        return BUS_E_SYSTEM;
      }
      continue;
    }
    // The first argument that is no option names the device; later ones are data. In the EEPROM
    // test it names the file.
    if (!s->device_named) {
      s->device_named = true;
      s->device = a;
      continue;
    }
    long n = 0;
    long top = s->bits16 ? 0xffff : 0xff;
    if (!parse_value(a, &n) || n < 0 || n > top) {
      std::fprintf(stderr, "%s: invalid data value '%s', aborting\n", prog, a);
      return BUS_E_SYSTEM;
    }
    // The 2 covers the larger case, a 16-bit value, so one test serves both widths.
    if (static_cast<long>(s->data.size()) + 2 > kMaxLength) {
      std::fprintf(stderr, "%s: no more memory\n", prog);
      return BUS_E_SYSTEM;
    }
    // High byte first: 0x1234 is stored as 0x12 0x34.
    if (s->bits16) s->data.push_back(static_cast<uint8_t>(n >> 8));
    s->data.push_back(static_cast<uint8_t>(n));
    s->data_given = true;
    if (s->mode == Mode::None) s->mode = Mode::Transfer;
  }
  *ok = true;
  return 0;
}

// Returns 0 or a negative error. File contents are appended after the bytes given on the command
// line.
int transfer(const char* prog, Settings* s) {
  if (!s->infile.empty()) {
    File in(std::fopen(s->infile.c_str(), "rb"));
    if (!in.get()) {
      std::fprintf(stderr, "%s: failed to open %s\n", prog, s->infile.c_str());
      return BUS_E_SYSTEM;
    }
    uint8_t chunk[1024];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
      // Checked before the insert, so the data never grows beyond what can be expressed in bits as
      // an int.
      if (static_cast<long>(s->data.size() + got) > kMaxLength) {
        std::fprintf(stderr, "%s: no more memory\n", prog);
        return BUS_E_SYSTEM;
      }
      s->data.insert(s->data.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end of the file and on an error, so the loop's end alone does
    // not prove that all was read.
    if (std::ferror(in.get())) {
      std::fprintf(stderr, "%s: failed to read %s\n", prog, s->infile.c_str());
      return BUS_E_SYSTEM;
    }
  }
  File out;
  if (!s->outfile.empty()) {
    // This empties an existing file before the transfer starts, so a transfer that fails
    // afterwards leaves it empty.
    out.reset(std::fopen(s->outfile.c_str(), "wb"));
    if (!out.get()) {
      std::fprintf(stderr, "%s: failed to open %s\n", prog, s->outfile.c_str());
      return BUS_E_SYSTEM;
    }
  }
  Device dev;
  int h = dev.open(s->device.c_str());
  if (h < 0) {
    std::fprintf(stderr, "%s: failed to open %s\n", prog, s->device.c_str());
    return h;
  }
  if (s->speed_khz > 0) {
    // Converts KHz to Hz: at most 10000 * 1000 = 10000000.
    int r = spi_set_speed(h, static_cast<int>(s->speed_khz * 1000));
    if (r < 0) {
      std::fprintf(stderr, "%s: spi_set_speed failed with error %d\n", prog, r);
      return r;
    }
  }
  std::vector<uint8_t> rx;
  int r = 0;
  const char* call = nullptr;
  if (!s->data.empty() || s->count == 0) {
    // Two data bytes with --count 4 send the two bytes plus two zeros and receive four. A count
    // smaller than the data is raised to the data's length.
    size_t length = std::max(s->data.size(), static_cast<size_t>(s->count));
    std::vector<uint8_t> tx = s->data;
    tx.resize(length, 0);
    rx.assign(length, 0);
    std::printf("-------- TX %d bytes --------\n", static_cast<int>(length));
    limited_dump(tx);
    call = "spi_access";
    r = spi_access(h, tx.data(), rx.data(), static_cast<int>(length * 8));
  } else {
    // Without data there is nothing to send, so a plain read of count bytes is used.
    rx.assign(static_cast<size_t>(s->count), 0);
    call = "spi_read";
    r = spi_read(h, rx.data(), static_cast<int>(s->count * 8));
  }
  if (r < 0) {
    std::fprintf(stderr, "%s: %s failed with error %d\n", prog, call, r);
    return r;
  }
  std::printf("-------- RX %d bytes --------\n", static_cast<int>(rx.size()));
  limited_dump(rx);
  if (out.get()) {
    // Written as one item, so the result is 1 or failure. An empty buffer is excepted because
    // fwrite returns 0 for a size of 0.
    bool written = rx.empty() || std::fwrite(rx.data(), rx.size(), 1, out.get()) == 1;
    // close() stands first so that it runs even after a failed write, and its result shows whether
    // the buffered bytes got out.
    if (!out.close() || !written) {
      std::fprintf(stderr, "%s: failed to write %s\n", prog, s->outfile.c_str());
      return BUS_E_SYSTEM;
    }
  }
  // A successful transfer returns its byte count: still success.
  return 0;
}

// Adds the digits before and after the first dot: "12345.67 ..." gives 12345 + 67 = 12412, so runs
// in the same second can still differ.
int seed_from_uptime(const char* prog, long* seed) {
  File f(std::fopen(host_path(kUptime).c_str(), "r"));
  if (!f.get()) {
    std::fprintf(stderr, "%s: could not open file %s\n", prog, kUptime);
    return BUS_E_LIB;
  }
  char buf[256] = {};
  // One byte is held back for the terminator that strchr needs.
  size_t got = std::fread(buf, 1, sizeof buf - 1, f.get());
  buf[got] = '\0';
  const char* end = buf + got;
  const char* dot = std::strchr(buf, '.');
  int32_t sec = 0, frac = 0;
  // The result is not tested: if no digits are found, sec keeps its 0.
  BUS_ParseNumber(buf, dot ? dot : end, 10, &sec);
  if (dot) {
    const char* stop = dot + 1;
    while (stop < end && *stop >= '0' && *stop <= '9') ++stop;
    BUS_ParseNumber(dot + 1, stop, 10, &frac);
  }
  *seed = static_cast<long>(static_cast<int32_t>(static_cast<int64_t>(sec) + frac));
  return 0;
}

// Returns the number of bytes that differed, or a negative error if the test could not be carried
// out.
int eeprom_test(const char* prog, Settings* s) {
  const long size = s->size ? s->size : 0x8000;
  const std::string file = s->device.empty() ? kDefaultEeprom : s->device;
  long count = s->count ? s->count : 256;
  long offset = s->offset;
  if (offset >= size) {
    // Nothing of the EEPROM lies there: refuse rather than test a negative count.
    std::fprintf(stderr, "%s: invalid parameter: %s\n", prog, s->offset_text ? s->offset_text : "0");
    return BUS_E_SYSTEM;
  }
  // Clips the block to the EEPROM: with size 32768, offset 32700 and count 256, count becomes 68.
  if (offset + count > size) count = size - offset;
  // Sized once, after clipping. Later blocks can only be shorter, so these buffers stay large
  // enough.
  std::vector<uint8_t> wbuf(static_cast<size_t>(count));
  std::vector<uint8_t> rbuf(static_cast<size_t>(count));
  long seed = s->seed;
  if (seed < 0) {
    int r = seed_from_uptime(prog, &seed);
    if (r != 0) return r;
  }
  // Prints the values in effect, including a seed taken from the uptime, so that a run can be
  // repeated with --seed.
  std::printf("TESTING EEPROM --file %s --size %d --count %d --offset %d --seed %d --loop %d\n", file.c_str(),
              static_cast<int>(size), static_cast<int>(count), static_cast<int>(offset), static_cast<int>(seed),
              s->loop);
  std::srand(static_cast<unsigned>(seed));
  // Filled once; with --loop 1 each block is written from the start of this same pattern.
  for (auto& b : wbuf) b = static_cast<uint8_t>(std::rand() % 256);

  const std::string path = camera_file(file);
  long total = 0, total_errors = 0;
  for (;;) {
    {
      // Update in place: the file is the EEPROM itself, never a new or truncated file.
      File f(std::fopen(path.c_str(), "r+b"));
      if (!f.get()) {
        std::fprintf(stderr, "%s: could not open file %s\n", prog, file.c_str());
        return BUS_E_LIB;
      }
      bool placed = std::fseek(f.get(), offset, SEEK_SET) == 0;
      std::printf("Writing %d bytes at offset 0x%04x (%d)...\n", static_cast<int>(count), static_cast<unsigned>(offset),
                  static_cast<int>(offset));
      // A failed seek counts as zero items, so nothing is written at the wrong place and the error
      // path below reports it.
      size_t items = placed ? std::fwrite(wbuf.data(), static_cast<size_t>(count), 1, f.get()) : 0;
      // Bytes still buffered count only once the close has written them.
      if (!f.close()) items = 0;
      if (items != 1) {
        std::fprintf(stderr, "%s: write failed returning %d\n", prog, static_cast<int>(items));
        return BUS_E_LIB;
      }
    }
    // After a good pass rbuf equals wbuf, so leftovers from it could look like correct data.
    std::fill(rbuf.begin(), rbuf.end(), 0);
    {
      // A new stream is opened for reading, so the data does not come from the writer's stdio
      // buffer.
      File f(std::fopen(path.c_str(), "rb"));
      if (!f.get()) {
        std::fprintf(stderr, "%s: could not open file %s\n", prog, file.c_str());
        return BUS_E_LIB;
      }
      bool placed = std::fseek(f.get(), offset, SEEK_SET) == 0;
      std::printf("Reading... ");
      size_t items = placed ? std::fread(rbuf.data(), static_cast<size_t>(count), 1, f.get()) : 0;
      f.close();
      if (items != 1) {
        // Pushes out the pending "Reading... " before the message goes to the other stream.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: read failed returning %d\n", prog, static_cast<int>(items));
        return BUS_E_LIB;
      }
    }
    long errors = 0;
    for (long i = 0; i < count; ++i) {
      if (rbuf[static_cast<size_t>(i)] == wbuf[static_cast<size_t>(i)]) continue;
      if (errors == 0) std::printf("\n");
      // The first ten differences are listed and the eleventh prints dots; the rest are just
      // counted.
      if (errors < 10)
        std::printf("! byte %d (offset 0x%x): 0x%02x, expected 0x%02x\n", static_cast<int>(i),
                    static_cast<unsigned>(offset + i), rbuf[static_cast<size_t>(i)], wbuf[static_cast<size_t>(i)]);
      else if (errors == 10)
        std::printf("...\n");
      ++errors;
    }
    if (errors == 0)
      std::printf("OK\n");
    else
      std::printf("!!! %d errors, %d bytes ok\n", static_cast<int>(errors), static_cast<int>(count - errors));
    total_errors += errors;
    total += count;
    offset += count;
    // With size 1000 and count 256 the blocks start at 0, 256, 512 and 768, the last being 232
    // bytes long.
    if (s->loop == 1 && offset < size) {
      count = std::min(size - offset, count);
      continue;
    }
    break;
  }
  if (total_errors)
    std::printf("\n!!! TOTAL %d errors, %d bytes ok\n", static_cast<int>(total_errors),
                static_cast<int>(total - total_errors));
  else
    std::printf("\nAll %d bytes OK\n", static_cast<int>(total));
  // Limited to fit an int; BUS_ExitStatus then turns 300 errors into 255.
  return static_cast<int>(std::min<long>(total_errors, INT_MAX));
}

}  // namespace

int main(int argc, char** argv) {
  const char* prog = argc > 0 ? argv[0] : "eepromtool";
  if (argc <= 1) {
    usage(prog);
    return 0;
  }
  Settings s;
  bool ok = false;
  int r = parse_args(argc, argv, prog, &s, &ok);
  // ok decides rather than r, so the return value serves purely as the exit status.
  if (!ok) return BUS_ExitStatus(r);
  // The EEPROM test needs --count or a data value too, although it has a default count.
  bool has_work = s.count > 0 || s.data_given;
  // A transfer must name its device, whereas the test falls back to kDefaultEeprom.
  bool runs = s.mode != Mode::None && has_work && (s.mode != Mode::Transfer || !s.device.empty());
  if (!runs) {
    std::fprintf(stderr, "%s: command not understood, run with no options for help\n", prog);
    return BUS_ExitStatus(BUS_E_SYSTEM);
  }
  r = s.mode == Mode::Transfer ? transfer(prog, &s) : eeprom_test(prog, &s);
  return BUS_ExitStatus(r);
}
