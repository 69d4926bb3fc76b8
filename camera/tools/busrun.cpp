// busrun: runs a script of I2C operations against one device on one bus.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "busscript.h"
#include "libi2c.h"

namespace {

// Runs a bus script one command at a time: main hands the parsed arguments to run, which loads the
// whole text, insists on an 'A' command first, opens the device and then alternates between
// parsing and executing until 'Q' or a failure. Commands ahead of a syntax error have therefore
// already reached the device. One Device object owns the open handle, and a later 'A' replaces it.
// The result of run is BUS_OK, a BUS_E_ code or the script line of a failed check, and main passes
// it through BUS_ExitStatus.
void usage() {
  std::printf(
      "Arguments are:\n"
      "\t[-d|--dev <i2c_bus>] [-v|--verbose] [-h|--help] <script>\n"
      "\t-d | --dev <i2c_bus>: Name of the I2C bus device to open.\n"
      "\t-v | --verbose: Program will describe what it is doing.\n"
      "\t-h | --help: Display this help.\n"
      "\t<script>: Script to run.\n"
      "Script syntax:\n"
      "A script is describing a list of Read/Writes to perform on the I2C bus opened\n"
      "The first command of a script must be 'A' to set device address on I2C bus\n"
      "addresses are sub_addresses and values are 8-bit int values (0x means hex, O means octal, nothing means "
      "decimal\n"
      "A string must be started and terminated by  or '\n"
      "If a script line contain # the remaining of the line is ignored\n"
      "\tA addr:\n"
      "\t  Set I2C device address on the bus, you can change the address any time in a script.\n"
      "\tC subaddr value1 ... valueN [string]:\n"
      "\t  Read I2C and compare result to <value1> ..., if not equal display <string> (if not NULL) and exit\n"
      "\tD <n>\n"
      "\t  Delay, if n < 10 then delay n seconds else delay n milliseconds\n"
      "\tR subaddr size [string]:\n"
      "\t  Read <size> values on I2C, display <string> and values read (if <string> is not NULL).\n"
      "\tW subaddr value1 ... valueN:\n"
      "\t  Write N values at sub address <addr> (note that address should be automatically incremented by "
      "device).\n"
      "\tQ [string]:\n"
      "\t  Quit and display <string>. Note that EOF will be interpreted as a Q command with string=NULL\n"
      "Return codes:\n"
      "\t0 means script has been run successfully\n"
      "\t>0 means check command failed at the line indicated by the positive return value\n"
      "\t%d means a system error happened (file I/O, memory allocation ...).\n"
      "\t%d means an I2C lib error occured.\n"
      "\t%d means a parse error occured.\n"
      "\n",
      BUS_E_SYSTEM, BUS_E_LIB, BUS_E_SYNTAX);
}

// Printing a null pointer with %s is undefined, and the bus name may be null when none was given.
const char* shown(const char* bus) { return bus ? bus : "(null)"; }

// Closes the device on every way out of the run.
class Device {
 public:
  Device() = default;
  ~Device() { close(); }
  // A copy would close the same handle a second time.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  // On failure the negative result stays in handle_, so get() can supply the error number for the
  // message and close() skips it. An earlier handle is overwritten, not closed: call close()
  // first.
  int open(const char* bus, uint8_t address, uint8_t type) {
    handle_ = i2c_open(bus, address, type);
    return handle_;
  }
  void close() {
    if (handle_ >= 0) i2c_close(handle_);
    // Makes a second close harmless, as when 'Q' closes the device and the destructor runs
    // afterwards.
    handle_ = -1;
  }
  int get() const { return handle_; }

 private:
  int handle_ = -1;
};

// Picks the unit from the size of n: 1 to 9 are seconds, 10 to 999 milliseconds. Anything else,
// such as 0, -5 or 1000, is reported and skipped without ending the script.
void delay(int32_t n, int verbose) {
  struct timespec ts {};
  if (n >= 1 && n <= 9) {
    if (verbose) std::printf("Delay %d seconds\n", n);
    ts.tv_sec = n;
  } else if (n >= 10 && n <= 999) {
    if (verbose) std::printf("Delay %d milliseconds\n", n);
    // 250 becomes 250,000,000 ns; the upper limit of 999 keeps the field below the one billion
    // that nanosleep accepts.
    ts.tv_nsec = static_cast<long>(n) * 1000000L;
  } else {
    std::printf("busrun: delay value specified: %d, is out of range\n", n);
    return;
  }
  // Shows pending output before the pause, even when stdout is a pipe or a file.
  std::fflush(stdout);
  // A signal cuts the sleep short: sleep on for the rest.
  while (nanosleep(&ts, &ts) < 0) {
    // nanosleep has stored the remaining time in ts, so the next round sleeps only for that.
    if (errno == EINTR) continue;
    std::printf("busrun: nanosleep returned error %d\n", errno);
    break;
  }
}

// Returns BUS_OK at 'Q', a BUS_E_ code on an error, or the positive script line of a failed check.
// Early returns need no cleanup because the destructor of dev closes the handle.
int run(const BusArgs& args) {
  BusScript script;
  std::string err;
  if (BUS_ReadScript(args.script, &script.text, &err) != BUS_OK) {
    std::fputs(err.c_str(), stderr);
    return BUS_E_SYSTEM;
  }
  ScriptCommand cmd{};
  if (BUS_ParseNextCommand(&script, &cmd, &err) != BUS_OK) {
    std::fputs(err.c_str(), stderr);
    std::fputs("Failed to parse script\n", stderr);
    return BUS_E_SYNTAX;
  }
  if (cmd.letter != 'A') {
    std::fputs("First line must be 'A <i2c addr>'\n", stderr);
    return BUS_E_SYSTEM;
  }
  // The address and type are copied out because the same cmd is filled again by each later parse.
  uint8_t address = static_cast<uint8_t>(cmd.address);
  uint8_t type = cmd.values[0];
  if (args.verbose) std::printf("i2c address of device is 0x%0x, type is %d\n", address, type);
  Device dev;
  if (dev.open(args.dev, address, type) < 0) {
    std::fprintf(stderr, "Failed to open I2C device on bus %s: error %d\n", shown(args.dev), dev.get());
    return BUS_E_LIB;
  }
  // The opening 'A' is not counted but the final 'Q' is: a script of A, W, Q reports 2.
  int executed = 0;
  for (;;) {
    if (BUS_ParseNextCommand(&script, &cmd, &err) != BUS_OK) {
      std::fputs(err.c_str(), stderr);
      std::fputs("Failed to parse script\n", stderr);
      return BUS_E_SYNTAX;
    }
    ++executed;
    // For 'C', 'R' and 'W' this field holds the sub address; for 'A' it holds the device address.
    const int sub = static_cast<int>(cmd.address);
    switch (cmd.letter) {
      case 'A': {
        uint8_t next = static_cast<uint8_t>(cmd.address);
        if (args.verbose)
          std::printf("Change i2c address from 0x%0x to 0x%0x (dev type is %d)\n", address, next, cmd.values[0]);
        // The old handle must go first, since open() would overwrite it and leave it open.
        dev.close();
        address = next;
        if (dev.open(args.dev, address, cmd.values[0]) < 0) {
          std::fprintf(stderr, "Failed to open I2C device on bus %s: error %d\n", shown(args.dev), dev.get());
          return BUS_E_LIB;
        }
        break;
      }
      case 'C': {
        if (args.verbose) std::printf("Check %d bytes at address 0x%0x\n", cmd.count, cmd.address);
        // A separate buffer is needed because cmd.values holds the expected bytes. The count must
        // not exceed BUS_MAX_VALUES.
        uint8_t got[BUS_MAX_VALUES];
        int r = i2c_read_block(dev.get(), sub, got, static_cast<int>(cmd.count));
        if (r < 0) {
          std::fprintf(stderr, "Failed to read I2C device at address 0x%02x on bus %s: error %d\n", address,
                       shown(args.dev), r);
          return BUS_E_LIB;
        }
        for (uint32_t i = 0; i < cmd.count; ++i) {
          if (got[i] == cmd.values[i]) continue;
          if (args.verbose)
            std::printf("Check error at addr 0x%x, read 0x%02x expected 0x%02x\n", cmd.address + i, got[i],
                        cmd.values[i]);
          if (cmd.message[0]) std::printf("%s\n", cmd.message);
          return static_cast<int>(cmd.line);
        }
        break;
      }
      case 'D':
        // One line may carry several delays, run in order: 2 and 500 pause for 2 seconds, then
        // half a second. A value out of range is skipped and the rest still run.
        for (uint32_t i = 0; i < cmd.count; ++i) delay(cmd.delays[i], args.verbose);
        break;
      case 'R': {
        if (args.verbose) std::printf("Read address 0x%0x\n", cmd.address);
        // The read lands in cmd.values, which has no other use for this command.
        int r = i2c_read_block(dev.get(), sub, cmd.values, static_cast<int>(cmd.count));
        if (r < 0) {
          std::fprintf(stderr, "Failed to read I2C device at address 0x%02x on bus %s: error %d\n", address,
                       shown(args.dev), r);
          return BUS_E_LIB;
        }
        if (cmd.message[0]) std::printf("%s: ", cmd.message);
        for (uint32_t i = 0; i < cmd.count; ++i) std::printf("0x%02x ", cmd.values[i]);
        std::printf("\n");
        break;
      }
      case 'W': {
        if (args.verbose)
          std::printf("Write %d bytes at address 0x%0x (first is 0x%0x)\n", cmd.count, cmd.address, cmd.values[0]);
        // All bytes go out in one block call that names only the first sub address; the device has
        // to advance it for the rest.
        int r = i2c_write_block(dev.get(), sub, cmd.values, static_cast<int>(cmd.count));
        if (r < 0) {
          std::fprintf(stderr, "Failed to write I2C device at address 0x%02x on bus %s: error %d\n", address,
                       shown(args.dev), r);
          return BUS_E_LIB;
        }
        break;
      }
      // The only way to BUS_OK. The device is closed before the closing message is printed.
      case 'Q':
        if (args.verbose) std::printf("End of script\n");
        dev.close();
        if (cmd.message[0]) std::printf("%s\n", cmd.message);
        if (args.verbose) std::printf("Executed %d commands from script %s\n", executed, args.script);
        std::printf("\n");
        return BUS_OK;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  BusArgs args;
  int r = BUS_ParseArgs(argc, argv, &args, usage);
  // Zero means carry on, a positive result ends the program with status 0, and a negative one is
  // an error to be turned into an exit status.
  if (r != 0) return r > 0 ? 0 : BUS_ExitStatus(r);
  return BUS_ExitStatus(run(args));
}
