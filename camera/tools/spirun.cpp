// spirun: runs a script of SPI transfers against one SPI device.
#include <cstdio>
#include <string>

#include "busscript.h"
#include "libspi.h"

namespace {

// Loads the whole script into memory, opens the SPI device, then parses one command and carries it
// out, over and over, until Q or the first failure. The parser fills a single SpiScriptCommand
// that is reused from command to command, and Device owns the handle, so leaving run() by any
// return closes it. Bytes read go to standard output and failures to standard error, and main
// turns the BUS_ code from run() into the exit status.
void usage() {
  std::printf(
      "\n"
      "--- SPI Communication Program Usage ---\n"
      "\t [-d | --dev /dev/spidevX.Y] [-v | --verbose] [-h | --help] <script>\n"
      "\n"
      "  Where:  -d | --dev /dev/spidevX.Y\t: SPI device to communicate with\n"
      "\t  -v | --verbose\t\t: enable verbose mode\n"
      "\t  -h | --help\t\t\t: display this help\n"
      "\t  <script>\t\t\t: script to run\n"
      "\n"
      "--- Script Syntax ---\n"
      "  A script is a list of reads/writes to do on the SPI device.\n"
      "  A string must be started and terminated by \" or '\n"
      "  \t# \t\t\t\t: comment\n"
      "\tD \"/dev/spidevX.Y\" \t\t: change device to communicate with\n"
      "\t                                  (only at beginning of script)\n"
      "\tW <bitCount> byte1 ... byteN\t: write something to the device\n"
      "\tR <bitCount>\t\t\t: read from the device\n"
      "\tA <bitCount> byte1 ... byteN\t: write and read simultaneously\n"
      "\tQ \"Exit Message\"\t\t: print the message and exit\n"
      "\n"
      "--- Return Codes ---\n"
      "\t 0 : script has been run successfully\n"
      "\t>0 : check command failed at the line indicated by the positive return value\n"
      "\t%d : a system error happened (file I/O, memory allocation...)\n"
      "\t%d : a libspi error occured\n"
      "\t%d : a parse error occured\n"
      "\n",
      BUS_E_SYSTEM, BUS_E_LIB, BUS_E_SYNTAX);
}

// Only the messages need this substitute, because printing a null pointer with %s is undefined.
// spi_open still receives dev as it is.
const char* shown(const char* dev) { return dev ? dev : "(null)"; }

// Owns one handle, with a negative value meaning that nothing is open. Copying is deleted because
// two copies would close the same handle twice.
class Device {
 public:
  Device() = default;
  ~Device() { close(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  // A failed open stores the negative error code in handle_, which close() then skips. A handle
  // already held is not released here, so close() has to come before a second open().
  int open(const char* path) {
    handle_ = spi_open(path);
    return handle_;
  }
  // Resetting to -1 makes a second call harmless: Q closes the device early and the destructor
  // comes through here again.
  void close() {
    if (handle_ >= 0) spi_close(handle_);
    handle_ = -1;
  }
  int get() const { return handle_; }

 private:
  int handle_ = -1;
};

void print_bytes(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) std::printf("%02x ", p[i]);
  std::printf("\n");
}

int run(const BusArgs& args) {
  BusScript script;
  std::string err;
  if (BUS_ReadScript(args.script, &script.text, &err) != BUS_OK) {
    std::fputs(err.c_str(), stderr);
    return BUS_E_SYSTEM;
  }
  Device dev;
  int h = dev.open(args.dev);
  if (h < 0) {
    if (h == SPI_E_NODEV)
      std::fprintf(stderr, "Device %s not found.\n", shown(args.dev));
    else
      std::fprintf(stderr, "Failed to open SPI device %s: error %d\n", shown(args.dev), h);
    return BUS_E_LIB;
  }
  // Declared outside the loop because values carry over: after "W 24 1 2 3", the command "A 16 9"
  // still sends 09 02. R also reads into this array, so its bytes replace the earlier ones.
  SpiScriptCommand cmd{};
  int executed = 0;
  for (;;) {
    if (SPI_ParseNextCommand(&script, &cmd, &err) != BUS_OK) {
      std::fputs(err.c_str(), stderr);
      std::fputs("Failed to parse script\n", stderr);
      return BUS_E_SYNTAX;
    }
    const int bits = static_cast<int>(cmd.bits);
    // Whole bytes only: 12 bits show one byte, and 4 bits show just an empty line.
    const uint32_t shown_bytes = cmd.bits / 8;
    switch (cmd.letter) {
      case 'W': {
        if (args.verbose) std::printf("Write %d bits (first is 0x%0x)\n", bits, cmd.values[0]);
        int r = spi_write(dev.get(), cmd.values, bits);
        if (r < 0) {
          std::fprintf(stderr, "Failed to write SPI device %s: error %d\n", shown(args.dev), r);
          return BUS_E_LIB;
        }
        break;
      }
      case 'R': {
        if (args.verbose) std::printf("Read %d bits\n", bits);
        int r = spi_read(dev.get(), cmd.values, bits);
        if (r < 0) {
          std::fprintf(stderr, "Failed to read SPI device %s: error %d\n", shown(args.dev), r);
          return BUS_E_LIB;
        }
        print_bytes(cmd.values, shown_bytes);
        break;
      }
      case 'A': {
        if (args.verbose) std::printf("Read-write %d bits (first is 0x%0x)\n", bits, cmd.values[0]);
        // Room for a last partial byte too.
        uint8_t rx[BUS_MAX_VALUES] = {};
        int r = spi_access(dev.get(), cmd.values, rx, bits);
        if (r < 0) {
          std::fprintf(stderr, "Failed to read-write SPI device %s: error %d\n", shown(args.dev), r);
          return BUS_E_LIB;
        }
        print_bytes(rx, shown_bytes);
        break;
      }
      case 'Q':
        if (args.verbose) std::printf("End of script\n");
        dev.close();
        // The message may be null and gets no newline of its own; the one printed after the loop
        // ends its line.
        if (cmd.message) std::printf("%s", cmd.message);
        break;
      default: std::fprintf(stderr, "Unknown command %c\n", cmd.letter); return BUS_E_SYSTEM;
    }
    // Counting comes before the test for Q, so the final Q is part of the total.
    ++executed;
    if (cmd.letter == 'Q') break;
  }
  if (args.verbose) std::printf("Executed %d commands from script %s\n", executed, args.script);
  std::printf("\n");
  return BUS_OK;
}

}  // namespace

int main(int argc, char** argv) {
  BusArgs args;
  int r = BUS_ParseArgs(argc, argv, &args, usage);
  // A positive result means the run is already complete, as after help, and exits with 0. A
  // negative one is an error code.
  if (r != 0) return r > 0 ? 0 : BUS_ExitStatus(r);
  return BUS_ExitStatus(run(args));
}
