// The tables of this file are laid out by hand, a row a line.
// clang-format off
// eepromtool run as a process: single transfers against the simulated SPI
// devices, and the EEPROM test against the simulated EEPROM's memory and
// against character devices that lose or refuse data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

const std::string kDev = "/dev/spidev0.0";
// Tests that run --eeprom-test without naming a file expect the tool to fall back to this path and
// print it.
const std::string kEeprom = "/sys/bus/amba/devices/SPI_0/spi0.0/eeprom";

std::string usage(const std::string& p) {
  return "*** SPIDEV/AT25 Utility Program ***\n"
         "\n"
         "Sample usage:\n"
         "\n"
         "  " + p + " /dev/spidev1.0 --count 4\n"
         "    will read 4 bytes from /dev/spidev1.0\n"
         "\n"
         "  " + p + " /dev/spidev0.1 0xaa 0xbb\n"
         "    will write 2 bytes to /dev/spidev0.1 and read 2 bytes in the same transaction\n"
         "\n"
         "  " + p + " /dev/spidev0.1 --count 4 0xaa 0xbb\n"
         "    will write 2 bytes to /dev/spidev0.1 and read 4 read bytes in the same transaction (null padding added)\n"
         "    (--count cannot be less than number of bytes to write.)\n"
         "\n"
         "  " + p + " /sys/bus/amba/devices/SPI_0/spi0.0/eeprom --eeprom-test --size 32768 --count 64 --offset 0x100\n"
         "    will test writing/reading eeprom file with random data, comparing results\n"
         "\n"
         "Other options (not for eeprom test):\n"
         "   --16bits         input data is 16 bits wide\n"
         "   --speed <KHz>    will specify a custom transfer speed in KHz\n"
         "   --infile <file>  input data file\n"
         "   --outfile <file> output data file\n"
         "\n";
}

// The dump format: 16 bytes a line, index prefixes only for several lines.
std::string dump(const std::string& bytes) {
  size_t n = std::min<size_t>(bytes.size(), 1000);
  // Rounds up to whole lines: 16 bytes give 15 / 16 + 1 = 1 line, 17 give 2. Zero is handled apart
  // because n - 1 would wrap around in an unsigned type.
  size_t lines = n == 0 ? 0 : (n - 1) / 16 + 1;
  std::string s;
  char b[16];
  for (size_t l = 0; l < lines; ++l) {
    if (lines > 1) {
      std::snprintf(b, sizeof b, "byte %03u: ", static_cast<unsigned>(l * 16));
      s += b;
    }
    for (size_t i = l * 16; i < n && i < l * 16 + 16; ++i) {
      // Without the cast a byte such as 0xff would be sign-extended where char is signed and print
      // as 0xffffffff.
      std::snprintf(b, sizeof b, "0x%02x ", static_cast<unsigned char>(bytes[i]));
      s += b;
    }
    s += "\n";
  }
  if (bytes.size() > 999) s += "...\n";
  return s;
}

std::string tx_rx(const std::string& tx, const std::string& rx) {
  return "-------- TX " + std::to_string(tx.size()) + " bytes --------\n" + dump(tx) + "-------- RX " +
         std::to_string(rx.size()) + " bytes --------\n" + dump(rx);
}

// What the tool writes for a seed: the C library's generator, byte by byte.
std::string random_bytes(unsigned seed, size_t n) {
  // Reseeding on each call makes the result depend on the seed and length alone. It matches the
  // tool's data as long as both processes draw from the same C library generator.
  std::srand(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(std::rand() % 256);
  return s;
}

std::string zeros_hex(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " 00";
  return s;
}

// Each test gets its own TempRoot, so nodes, logs and memory left by one test cannot reach
// another. Within a test they carry over from run to run, and several tests build on that.
class Eepromtool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text in the node selects how the simulated device behaves; tests replace it with lines
    // such as "fail 1" before they start the tool.
    root_.write(kDev, "loopback\n");
    root_.write(kDev + ".rx", "\x5a\x5b\x5c\x5d");
  }
  ToolResult run(const std::vector<std::string>& args) {
    return run_tool(EEPROMTOOL_EXE, "eepromtool", args, root_.path());
  }
  // A log that was never created reads as an empty string, because read_file() returns nothing for
  // a file it cannot open.
  std::string log() const { return root_.read(kDev + ".log"); }
  // The simulated EEPROM behind the SPI device, also seen as the sysfs file.
  void make_eeprom(size_t size) {
    root_.write(kDev, "eeprom " + std::to_string(size) + "\n");
    root_.write(kDev + ".mem", std::string(size, '\xff'));
    // With the sysfs path linked to the memory file, bytes written through the file are the ones
    // an SPI read returns, so the tests can check either side.
    root_.link(kEeprom, root_.at(kDev + ".mem"));
  }
  TempRoot root_;
};

TEST_F(Eepromtool, NoArgumentsPrintsTheUsage) {
  ToolResult r = run({});
  EXPECT_EQ(r.out, usage("eepromtool"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  r = run_tool(EEPROMTOOL_EXE, "/usr/bin/spitool", {}, root_.path());
  EXPECT_EQ(r.out, usage("/usr/bin/spitool"));
}

// One run of the tool: its arguments, the text put in the device node, and what must come out. A
// row with status 0 and an empty log leaves the log unchecked; a failing row with an empty log
// demands that nothing was logged.
struct TransferCase {
  const char* name;
  std::vector<std::string> args;
  std::string node;
  std::string out;
  std::string err;
  // The value seen by the parent, which is the low eight bits of what the tool returns: -1 appears
  // as 255, -13 as 243 and -110 as 146.
  int status;
  std::string log;
};

std::vector<TransferCase> transfer_cases() {
  const std::string loop = "loopback\n";
  // The length is given explicitly because the zero bytes would otherwise end the string after
  // 0xbb.
  const std::string aabb("\xaa\xbb\0\0", 4);
  const std::string bad = "eepromtool: invalid parameter: ";
  const std::string not_understood = "eepromtool: command not understood, run with no options for help\n";
  // The place of --16bits matters: in sixteen_bit_values the 1 ahead of it stays one byte and the
  // 0x1234 after it becomes 12 34, 24 bits in all. Speeds are given in KHz and logged in Hz, so
  // 500 turns into 500000; 10000 is accepted and 10001 refused.
  return {
      {"data_padded_to_count", {"/dev/spidev0.0", "--count", "4", "0xaa", "0xbb"}, loop, tx_rx(aabb, aabb), "", 0,
       "open\naccess 32: aa bb 00 00 / aa bb 00 00\nclose\n"},
      {"sixteen_bit_values", {"/dev/spidev0.0", "1", "--16bits", "0x1234"}, loop,
       tx_rx("\x01\x12\x34", "\x01\x12\x34"), "", 0, "open\naccess 24: 01 12 34 / 01 12 34\nclose\n"},
      {"eight_bit_value_too_large", {"/dev/spidev0.0", "0x1234"}, loop, "",
       "eepromtool: invalid data value '0x1234', aborting\n", 255, ""},
      {"sixteen_bit_value_too_large", {"/dev/spidev0.0", "--16bits", "65536"}, loop, "",
       "eepromtool: invalid data value '65536', aborting\n", 255, ""},
      {"value_not_a_number", {"/dev/spidev0.0", "zz"}, loop, "", "eepromtool: invalid data value 'zz', aborting\n", 255,
       ""},
      {"count_alone_reads", {"--count", "4", "/dev/spidev0.0"}, loop,
       "-------- RX 4 bytes --------\n0x5a 0x5b 0x5c 0x5d \n", "", 0, "open\nread 32: 5a 5b 5c 5d\nclose\n"},
      {"seventeen_bytes_take_two_lines", {"/dev/spidev0.0", "--count", "17", "1"}, loop,
       tx_rx(std::string("\x01") + std::string(16, '\0'), std::string("\x01") + std::string(16, '\0')), "", 0,
       "open\naccess 136: 01" + zeros_hex(16) + " / 01" + zeros_hex(16) + "\nclose\n"},
      {"sixteen_bytes_take_one_line", {"/dev/spidev0.0", "--count", "16", "1"}, loop,
       "-------- TX 16 bytes --------\n0x01 " + [] {
         // This row is spelled out and not built by dump(), so a mistake in that helper cannot
         // hide one in the tool. The 0x01 and fifteen zeros fill exactly one line, hence no index
         // prefix.
         std::string z;
         for (int i = 0; i < 15; ++i) z += "0x00 ";
         return z;
       }() + "\n-------- RX 16 bytes --------\n0x01 " + [] {
         std::string z;
         for (int i = 0; i < 15; ++i) z += "0x00 ";
         return z;
       }() + "\n",
       "", 0, ""},
      {"speed_in_khz", {"/dev/spidev0.0", "--speed", "500", "7"}, loop, tx_rx("\x07", "\x07"), "", 0,
       "open\nspeed 500000\naccess 8: 07 / 07\nclose\n"},
      {"freq_is_speed", {"--freq", "10000", "/dev/spidev0.0", "7"}, loop, tx_rx("\x07", "\x07"), "", 0,
       "open\nspeed 10000000\naccess 8: 07 / 07\nclose\n"},
      // Command line errors.
      {"speed_zero", {"/dev/spidev0.0", "--speed", "0", "1"}, loop, "", bad + "0\n", 255, ""},
      {"speed_too_high", {"/dev/spidev0.0", "--speed", "10001", "1"}, loop, "", bad + "10001\n", 255, ""},
      {"loop_two", {"--eeprom-test", "--loop", "2"}, loop, "", bad + "2\n", 255, ""},
      {"count_zero", {"/dev/spidev0.0", "--count", "0"}, loop, "", bad + "0\n", 255, ""},
      {"count_not_a_number", {"/dev/spidev0.0", "--count", "many"}, loop, "", bad + "many\n", 255, ""},
      {"size_negative", {"--size", "-1"}, loop, "", bad + "-1\n", 255, ""},
      {"offset_negative", {"--offset", "-4"}, loop, "", bad + "-4\n", 255, ""},
      {"seed_negative", {"--seed", "-2"}, loop, "", bad + "-2\n", 255, ""},
      {"value_missing", {"/dev/spidev0.0", "--count"}, loop, "", bad + "--count\n", 255, ""},
      {"path_too_long", {"--infile", std::string(256, 'p')}, loop, "", bad + std::string(256, 'p') + "\n", 255, ""},
      {"count_without_device", {"--count", "4"}, loop, "", not_understood, 255, ""},
      {"test_without_count", {"--eeprom-test"}, loop, "", not_understood, 255, ""},
      {"device_alone", {"/dev/spidev0.0"}, loop, "", not_understood, 255, ""},
      {"input_file_alone", {"/dev/spidev0.0", "--infile", "data.bin"}, loop, "", not_understood, 255, ""},
      // Device failures: the library's result is the exit status.
      {"device_missing", {"/dev/spidev7.0", "1"}, loop, "", "eepromtool: failed to open /dev/spidev7.0\n", 253, ""},
      {"open_refused", {"/dev/spidev0.0", "1"}, "open -13\n", "", "eepromtool: failed to open /dev/spidev0.0\n", 243,
       "open -> -13\n"},
      {"speed_refused", {"/dev/spidev0.0", "--speed", "100", "1"}, "speed -22\n", "",
       "eepromtool: spi_set_speed failed with error -22\n", 234, "open\nspeed 100000 -> -22\nclose\n"},
      {"transfer_fails", {"/dev/spidev0.0", "1", "2"}, "fail 1\n", "-------- TX 2 bytes --------\n0x01 0x02 \n",
       "eepromtool: spi_access failed with error -5\n", 251, "open\naccess 16: 01 02 / -> -5\nclose\n"},
      {"read_fails", {"/dev/spidev0.0", "--count", "2"}, "fail 1 -110\n", "",
       "eepromtool: spi_read failed with error -110\n", 146, "open\nread 16: -> -110\nclose\n"},
  };
}

// GoogleTest finds this overload through the namespace of its argument and prints the row's name
// on failure, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class EepromtoolTransfers : public Eepromtool, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(EepromtoolTransfers, OutputStatusAndCalls) {
  const TransferCase& c = GetParam();
  root_.write(kDev, c.node);
  ToolResult r = run(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  if (!c.log.empty() || c.status != 0) {
    EXPECT_EQ(log(), c.log);
  }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EepromtoolTransfers, ::testing::ValuesIn(transfer_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Eepromtool, LongDumpsStopAfter1000Bytes) {
  ToolResult r = run({"/dev/spidev0.0", "--count", "1001", "9"});
  std::string bytes = std::string("\x09") + std::string(1000, '\0');
  EXPECT_EQ(r.out, tx_rx(bytes, bytes));
  EXPECT_EQ(r.status, 0);
  // Checked as literal text too, independent of dump(): 62 full lines cover 992 bytes, so the last
  // line starts at 992 and holds the 8 bytes left up to 1000.
  EXPECT_NE(r.out.find("byte 992: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 \n...\n"), std::string::npos);
}

TEST_F(Eepromtool, TooLongForTheDriverFailsCleanly) {
  ToolResult r = run({"/dev/spidev0.0", "--count", "70000", "1"});
  EXPECT_EQ(r.err, "eepromtool: spi_access failed with error -90\n");
  // The driver's -90 is EMSGSIZE on Linux; as an exit status it wraps to 166.
  EXPECT_EQ(r.status, 256 - 90);
}

TEST_F(Eepromtool, InputFileIsSentAndReceivedBytesSaved) {
  write_file(root_.path() + "/data.bin", "\x10\x20\x30");
  // A count below the amount of data does not shorten the transfer: with --count 2 the file's
  // three bytes are still sent, and three come back and are saved.
  ToolResult r = run({"/dev/spidev0.0", "--infile", "data.bin", "--count", "2", "--outfile", "rx.bin"});
  EXPECT_EQ(r.out, tx_rx("\x10\x20\x30", "\x10\x20\x30"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(root_.path() + "/rx.bin"), "\x10\x20\x30");
  EXPECT_EQ(log(), "open\naccess 24: 10 20 30 / 10 20 30\nclose\n");

  // Command-line values come first, the file's bytes after them.
  r = run({"/dev/spidev0.0", "0x01", "--infile", "data.bin"});
  EXPECT_EQ(r.out, tx_rx("\x01\x10\x20\x30", "\x01\x10\x20\x30"));
}

TEST_F(Eepromtool, FileProblems) {
  ToolResult r = run({"/dev/spidev0.0", "--infile", "absent.bin", "1"});
  EXPECT_EQ(r.err, "eepromtool: failed to open absent.bin\n");
  EXPECT_EQ(r.status, 255);
  r = run({"/dev/spidev0.0", "--outfile", "no/such/dir/rx.bin", "1"});
  EXPECT_EQ(r.err, "eepromtool: failed to open no/such/dir/rx.bin\n");
  EXPECT_EQ(r.status, 255);
  // A full disk loses the received bytes: that is a failure, not a success.
  r = run({"/dev/spidev0.0", "--outfile", "/dev/full", "1"});
  // /dev/full opens normally and refuses writes with ENOSPC, so the fault appears at the write or
  // the flush, and the message has to say write and not open.
  EXPECT_EQ(r.err, "eepromtool: failed to write /dev/full\n");
  EXPECT_EQ(r.status, 255);
}

// The EEPROM commands as one-off transfers: enable, write, read back, status.
TEST_F(Eepromtool, TransfersDriveTheSimulatedEeprom) {
  make_eeprom(32768);
  // Each step is a separate process, so the simulator has to keep the latch and the memory between
  // runs, and the order of the steps matters. Command 6 sets the write latch, which command 5
  // reports as 0x02; the accepted write of de ad at 0x0010 clears it, so the next status is 0x00.
  struct Step {
    std::vector<std::string> args;
    std::string rx;
  } steps[] = {
      {{kDev, "2", "0", "0x10", "0x99"}, std::string(4, '\xff')},  // no latch yet: ignored
      {{kDev, "6"}, "\xff"},
      {{kDev, "5", "0"}, "\xff\x02"},
      {{kDev, "2", "0", "0x10", "0xde", "0xad"}, std::string(5, '\xff')},
      {{kDev, "5", "0"}, std::string("\xff\x00", 2)},
      {{kDev, "--count", "6", "3", "0", "0x10"}, "\xff\xff\xff\xde\xad\xff"},
  };
  for (const auto& s : steps) {
    ToolResult r = run(s.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string tx;
    // Rebuilds the sent bytes from the arguments, leaving out the device at index 0, options, and
    // the number after --count. Base 0 lets strtol read both decimal and 0x values.
    for (size_t i = 1; i < s.args.size(); ++i)
      if (s.args[i][0] != '-' && (i < 2 || s.args[i - 1] != "--count")) tx += static_cast<char>(std::strtol(s.args[i].c_str(), nullptr, 0));
    tx.resize(s.rx.size(), '\0');
    EXPECT_EQ(r.out, tx_rx(tx, s.rx));
  }
  std::string mem = root_.read(kDev + ".mem");
  EXPECT_EQ(hex_bytes(mem.substr(0x0f, 4)), "ff de ad ff");
}

TEST_F(Eepromtool, EepromTestWritesReadsBackAndCompares) {
  make_eeprom(32768);
  ToolResult r = run({"--eeprom-test", "--size", "32768", "--count", "64", "--offset", "0x100", "--seed", "1"});
  EXPECT_EQ(r.out,
            "TESTING EEPROM --file " + kEeprom + " --size 32768 --count 64 --offset 256 --seed 1 --loop 0\n"
            "Writing 64 bytes at offset 0x0100 (256)...\n"
            "Reading... OK\n"
            "\nAll 64 bytes OK\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string data = random_bytes(1, 64);
  std::string mem = root_.read(kDev + ".mem");
  ASSERT_EQ(mem.size(), 32768u);
  EXPECT_EQ(mem.substr(0x100, 64), data);
  EXPECT_EQ(mem.substr(0, 0x100), std::string(0x100, '\xff'));
  EXPECT_EQ(mem.substr(0x140), std::string(32768 - 0x140, '\xff'));

  // The same bytes come back over the SPI bus.
  r = run({kDev, "--count", "67", "3", "0x01", "0x00"});
  EXPECT_EQ(r.status, 0);
  std::string tx("\x03\x01\x00", 3);
  // Of the 67 bytes, the first three come back as 0xff while the command and the address 0x0100 go
  // out; the 64 data bytes follow.
  EXPECT_EQ(r.out, tx_rx(tx + std::string(64, '\0'), std::string(3, '\xff') + data));
}

TEST_F(Eepromtool, EepromTestLoopsInBlocksToTheEnd) {
  make_eeprom(0x200);
  // The memory has 0x200 bytes but the test is told 0x150, so it must stop short of the real end:
  // 0x150 - 0x100 = 80 bytes, done as a block of 64 and a rest of 16.
  ToolResult r = run({"--eeprom-test", "--size", "0x150", "--count", "64", "--offset", "0x100", "--seed", "3",
                      "--loop", "1", kEeprom});
  EXPECT_EQ(r.out,
            "TESTING EEPROM --file " + kEeprom + " --size 336 --count 64 --offset 256 --seed 3 --loop 1\n"
            "Writing 64 bytes at offset 0x0100 (256)...\nReading... OK\n"
            "Writing 16 bytes at offset 0x0140 (320)...\nReading... OK\n"
            "\nAll 80 bytes OK\n");
  EXPECT_EQ(r.status, 0);
  const std::string data = random_bytes(3, 64);
  std::string mem = root_.read(kDev + ".mem");
  EXPECT_EQ(mem.substr(0x100, 64), data);
  // Each block starts again from the first random byte, so the short second block repeats the
  // opening 16 bytes of the data.
  EXPECT_EQ(mem.substr(0x140, 16), data.substr(0, 16));
  EXPECT_EQ(mem.substr(0x150), std::string(0x200 - 0x150, '\xff'));

  r = run({"--eeprom-test", "--size", "512", "--count", "64", "--offset", "0x100", "--seed", "3", "--loop", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Writing 64 bytes at offset 0x01c0 (448)...\nReading... OK\n\nAll 256 bytes OK\n"),
            std::string::npos);
}

TEST_F(Eepromtool, EepromTestCountIsCutAtTheEnd) {
  make_eeprom(32768);
  // Between 0x100 and 0x120 there is room for 32 bytes, so the count of 64 is reduced, and the
  // heading reports the reduced value.
  ToolResult r = run({"--eeprom-test", "--size", "0x120", "--count", "64", "--offset", "0x100", "--seed", "0"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "TESTING EEPROM --file " + kEeprom + " --size 288 --count 32 --offset 256 --seed 0 --loop 0");
  EXPECT_EQ(r.status, 0);
  // An offset equal to the size leaves no byte to test, and this is refused before the heading is
  // printed.
  r = run({"--eeprom-test", "--size", "0x100", "--count", "64", "--offset", "0x100", "--seed", "0"});
  EXPECT_EQ(r.err, "eepromtool: invalid parameter: 0x100\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 255);
}

// A device that loses what is written: every differing byte is counted.
TEST_F(Eepromtool, EepromTestReportsDifferences) {
  // /dev/zero accepts writes, drops them, and returns zeros on read.
  root_.link("/var/eeprom-zero", "/dev/zero");
  const std::string data = random_bytes(7, 40);
  std::string lines;
  int errors = 0;
  for (int i = 0; i < 40; ++i) {
    // A random byte that happens to be 0 matches what the device returns and counts as good.
    if (data[static_cast<size_t>(i)] == 0) continue;
    if (errors == 0) lines += "\n";
    char b[80];
    // Ten errors are printed in full, the eleventh is replaced by one line of dots, and later ones
    // are just counted. The byte number is relative to the start of the block; the offset in the
    // device is 0x20 higher.
    if (errors < 10) {
      std::snprintf(b, sizeof b, "! byte %d (offset 0x%x): 0x00, expected 0x%02x\n", i, 0x20 + i,
                    static_cast<unsigned char>(data[static_cast<size_t>(i)]));
      lines += b;
    } else if (errors == 10) {
      lines += "...\n";
    }
    ++errors;
  }
  // Guards the test itself: with ten errors or fewer for this seed, the line of dots would go
  // untested.
  ASSERT_GT(errors, 10);
  ToolResult r = run({"/var/eeprom-zero", "--eeprom-test", "--count", "40", "--offset", "0x20", "--seed", "7"});
  EXPECT_EQ(r.out, "TESTING EEPROM --file /var/eeprom-zero --size 32768 --count 40 --offset 32 --seed 7 --loop 0\n"
                   "Writing 40 bytes at offset 0x0020 (32)...\n"
                   "Reading... " + lines + "!!! " + std::to_string(errors) + " errors, " + std::to_string(40 - errors) +
                   " bytes ok\n\n!!! TOTAL " + std::to_string(errors) + " errors, " + std::to_string(40 - errors) +
                   " bytes ok\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, errors);
}

// 256 or more errors must not read as success in the exit status.
TEST_F(Eepromtool, EepromTestErrorCountIsClampedTo255) {
  root_.link("/var/eeprom-zero", "/dev/zero");
  // Of 1024 random bytes about four are zero, which leaves some 1020 errors. Cut to eight bits,
  // that number would appear as 252 and not as 255.
  ToolResult r = run({"/var/eeprom-zero", "--eeprom-test", "--count", "0x400", "--seed", "5"});
  EXPECT_NE(r.out.find("!!! TOTAL "), std::string::npos);
  EXPECT_EQ(r.status, 255);
}

TEST_F(Eepromtool, EepromTestFailingDevices) {
  // /dev/full fails the write stage, while /dev/null accepts the write and then gives end of file,
  // so the failure moves to the read stage.
  root_.link("/var/eeprom-full", "/dev/full");
  root_.link("/var/eeprom-null", "/dev/null");
  const std::string head = " --size 32768 --count 64 --offset 0 --seed 1 --loop 0\n";
  ToolResult r = run({"/var/eeprom-full", "--eeprom-test", "--count", "64", "--seed", "1"});
  EXPECT_EQ(r.out, "TESTING EEPROM --file /var/eeprom-full" + head + "Writing 64 bytes at offset 0x0000 (0)...\n");
  EXPECT_EQ(r.err, "eepromtool: write failed returning 0\n");
  EXPECT_EQ(r.status, 254);

  r = run({"/var/eeprom-null", "--eeprom-test", "--count", "64", "--seed", "1"});
  EXPECT_EQ(r.out,
            "TESTING EEPROM --file /var/eeprom-null" + head + "Writing 64 bytes at offset 0x0000 (0)...\nReading... ");
  EXPECT_EQ(r.err, "eepromtool: read failed returning 0\n");
  EXPECT_EQ(r.status, 254);

  // No EEPROM there: nothing is created in its place.
  r = run({"--eeprom-test", "--count", "64", "--seed", "1"});
  EXPECT_EQ(r.out, "TESTING EEPROM --file " + kEeprom + head);
  EXPECT_EQ(r.err, "eepromtool: could not open file " + kEeprom + "\n");
  EXPECT_EQ(r.status, 254);
  // Catches an open mode that creates missing files, which would leave an ordinary file where the
  // device should be.
  EXPECT_FALSE(root_.exists(kEeprom));
}

TEST_F(Eepromtool, EepromTestSeedsFromUptime) {
  make_eeprom(32768);
  // Without --seed the tool reads /proc/uptime under the root, where no such file exists yet. It
  // gives up before the heading, which includes the seed.
  ToolResult r = run({"--eeprom-test", "--count", "8"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "eepromtool: could not open file /proc/uptime\n");
  EXPECT_EQ(r.status, 254);

  root_.write("/proc/uptime", "12345.67 9999.00\n");
  r = run({"--eeprom-test", "--count", "8"});
  // The seed is the whole seconds plus the hundredths of the first number: 12345 + 67 = 12412. The
  // second number plays no part.
  EXPECT_EQ(r.out, "TESTING EEPROM --file " + kEeprom +
                       " --size 32768 --count 8 --offset 0 --seed 12412 --loop 0\n"
                       "Writing 8 bytes at offset 0x0000 (0)...\nReading... OK\n\nAll 8 bytes OK\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root_.read(kDev + ".mem").substr(0, 8), random_bytes(12412, 8));
}

}  // namespace
