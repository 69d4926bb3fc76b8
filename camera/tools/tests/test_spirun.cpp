// The tables of this file are laid out by hand, a row a line.
// clang-format off
// spirun run as a process against the simulated SPI devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

// Compared in full with standard output, both for --help and after command line errors. The
// negative return codes it lists reach the tests as 255, 254 and 253, since an exit status keeps
// eight bits.
const std::string kUsage =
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
    "\t-1 : a system error happened (file I/O, memory allocation...)\n"
    "\t-2 : a libspi error occured\n"
    "\t-3 : a parse error occured\n"
    "\n";

const std::string kDev = "/dev/spidev0.0";  // the library's default device
const std::string kParseFail = "Failed to parse script\n";

class Spirun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write(kDev, "loopback\n");
    root_.write(kDev + ".rx", "\x5a\x5b\x5c");
  }
  ToolResult run(const std::vector<std::string>& args) { return run_tool(SPIRUN_EXE, "spirun", args, root_.path()); }
  // The script lands in the root, where the tool is started, so a bare file name is enough. The
  // options come in by value because the name is appended to that copy, after them.
  ToolResult run_script(const std::string& script, std::vector<std::string> args = {}) {
    root_.write("/script.txt", script);
    args.push_back("script.txt");
    return run(args);
  }
  std::string log() const { return root_.read(kDev + ".log"); }
  TempRoot root_;
};

TEST_F(Spirun, HelpPrintsTheUsageAndSucceeds) {
  for (const char* opt : {"-h", "--help"}) {
    ToolResult r = run({opt});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Spirun, CommandLineErrorsPrintTheUsage) {
  // In each case the message goes to standard error and the usage to standard output. A second
  // script name is refused even when a valid option follows it.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus"}, "Unknown option --bogus\n"},
      {{"a", "b", "-v"}, "What is b ? Check the number of arguments\n"},
      {{"-d", "/dev/spidev0.0"}, "Missing script name that is mandatory\n"},
      {{"x", "--dev"}, "Option --dev needs an argument\n"},
  };
  for (const auto& c : cases) {
    ToolResult r = run(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.status, 255);
  }
}

// One script and all it must produce. The log is compared for each row, whatever the status, so an
// empty one would demand that no device call was logged.
struct ScriptCase {
  const char* name;
  std::string script;
  std::vector<std::string> args;
  std::string node;  // text of the device node
  std::string out;
  std::string err;
  int status;
  std::string log;
};

std::vector<ScriptCase> script_cases() {
  const std::string loop = "loopback\n";
  // Values stay in the buffer from one command to the next: after A 24 1 2 3, the command W 16 9
  // replaces the first byte and sends 09 02. In partial_byte_bit_count the transfer rounds up and
  // the printout rounds down, so 12 bits send two bytes and print one, and 4 bits print none.
  return {
      {"loopback_values_persist",
       "W 16 0xa5     # second byte still zero\nA 24 1 2 3\nW 16 9\nR 16\nQ \"done\"\n",
       {},
       loop,
       "01 02 03 \n5a 5b \ndone\n",
       "",
       0,
       "open\nwrite 16: a5 00\naccess 24: 01 02 03 / 01 02 03\nwrite 16: 09 02\nread 16: 5a 5b\nclose\n"},
      {"eeprom_verbose",
       "# enable, status, write, read back\nW 8 6\nA 16 5 0\nW 40 2 0x00 0x10 0xaa 0xbb\nA 48 3 0 0x10 0 0 0\n"
       "a 16 5 0\nq 'done'\n",
       {"-v"},
       "eeprom\n",
       "Write 8 bits (first is 0x6)\n"
       "Read-write 16 bits (first is 0x5)\n"
       "ff 02 \n"
       "Write 40 bits (first is 0x2)\n"
       "Read-write 48 bits (first is 0x3)\n"
       "ff ff ff aa bb ff \n"
       "Read-write 16 bits (first is 0x5)\n"
       "ff 00 \n"
       "End of script\n"
       "doneExecuted 6 commands from script script.txt\n"
       "\n",
       "",
       0,
       "open\nwrite 8: 06\naccess 16: 05 00 / ff 02\nwrite 40: 02 00 10 aa bb\n"
       "access 48: 03 00 10 00 00 00 / ff ff ff aa bb ff\naccess 16: 05 00 / ff 00\nclose\n"},
      {"partial_byte_bit_count",
       "A 12 0xab 0xcd\nR 4\n",
       {},
       loop,
       "ab \n\n\n",
       "",
       0,
       "open\naccess 12: ab cd / ab cd\nread 4: 5a\nclose\n"},
      {"largest_transfer", "W 2048\n", {}, loop, "\n", "", 0, "open\nwrite 2048: " + [] {
         // The limit of 2048 bits is 256 bytes. The script gives no values, so the buffer still
         // holds its initial zeros. The first byte gets no space before it, as the text ahead
         // already ends in one.
         std::string z;
         for (int i = 0; i < 256; ++i) z += i ? " 00" : "00";
         return z;
       }() + "\nclose\n"},
      {"no_quit_ends_quietly", "W 8 1\n", {}, loop, "\n", "", 0, "open\nwrite 8: 01\nclose\n"},
      {"quit_ignores_the_rest_of_its_line", "Q 'abc' junk\nW 8 1\n", {}, loop, "abc\n", "", 0, "open\nclose\n"},
      {"quit_without_message", "q\n", {"-v"}, loop, "End of script\nExecuted 1 commands from script script.txt\n\n",
       "", 0, "open\nclose\n"},
      {"crlf_command_lines_still_run", "W 8 1\r\nA 8 2\r\n", {}, loop, "02 \n\n", "", 0,
       "open\nwrite 8: 01\naccess 8: 02 / 02\nclose\n"},
      // Syntax errors.
      {"delay_is_no_command", "D 5\n", {}, loop, "", "Error, unknown command D, line #1\n" + kParseFail, 253,
       "open\nclose\n"},
      {"check_is_no_command", "W 8 1\nC 0 1\n", {}, loop, "", "Error, unknown command C, line #2\n" + kParseFail, 253,
       "open\nwrite 8: 01\nclose\n"},
      {"crlf_quit_is_refused", "W 8 1\r\nQ\r\n", {}, loop, "",
       "Syntax error line #2, expected string as argument 1\nCR LF line ends are not accepted\n" + kParseFail, 253,
       "open\nwrite 8: 01\nclose\n"},
      {"crlf_empty_line_is_refused", "W 8 1\r\n\r\nW 8 2\r\n", {}, loop, "",
       "Error, unknown command \r, line #2\nCR LF line ends are not accepted\n" + kParseFail, 253,
       "open\nwrite 8: 01\nclose\n"},
      {"crlf_after_read_is_refused", "R 8 \r\n", {}, loop, "",
       "Expected end of line not found, line 1: \r\n\nCR LF line ends are not accepted\n" + kParseFail, 253,
       "open\nclose\n"},
      {"bit_count_missing", "W\n", {}, loop, "", "Syntax error line #1, expected integer as argument 1\n" + kParseFail,
       253, "open\nclose\n"},
      {"value_not_a_number", "A 16 1 two\n", {}, loop, "",
       "Syntax error line #1, expected integer as argument 3\n" + kParseFail, 253, "open\nclose\n"},
      {"bit_count_above_the_buffer", "R 2049\n", {}, loop, "",
       "Syntax error line #1, bit count 2049 is more than 2048\n" + kParseFail, 253, "open\nclose\n"},
      {"negative_bit_count", "W -8 1\n", {}, loop, "",
       "Syntax error line #1, bit count 4294967288 is more than 2048\n" + kParseFail, 253, "open\nclose\n"},
      {"too_many_values", "W 8" + [] {
         // One value over the limit of 256. The bit count is just 8, so the limit applies to the
         // values written in the script, whatever the size of the transfer.
         std::string v;
         for (int i = 0; i < 257; ++i) v += " 7";
         return v;
       }() + "\n",
       {}, loop, "", "Syntax error line #1, more than 256 values\n" + kParseFail, 253, "open\nclose\n"},
      {"read_with_extra_argument", "R 8 5\n", {}, loop, "",
       "Expected end of line not found, line 1: 5\n\n" + kParseFail, 253, "open\nclose\n"},
      {"message_not_terminated", "Q 'abc\n", {}, loop, "", "Syntax error line #1, non terminated string\n" + kParseFail,
       253, "open\nclose\n"},
      // Device failures.
      {"open_refused", "W 8 1\n", {}, "open -13\n", "", "Failed to open SPI device (null): error -13\n", 254,
       "open -> -13\n"},
      {"write_fails", "W 8 1\n", {"-d", kDev}, "fail 1\n", "", "Failed to write SPI device /dev/spidev0.0: error -5\n",
       254, "open\nwrite 8: 01 -> -5\nclose\n"},
      {"read_fails", "W 8 1\nR 8\n", {}, "fail 2 -110\n", "", "Failed to read SPI device (null): error -110\n", 254,
       "open\nwrite 8: 01\nread 8: -> -110\nclose\n"},
      {"read_write_fails", "A 8 1\n", {}, "fail 1\n", "", "Failed to read-write SPI device (null): error -5\n", 254,
       "open\naccess 8: 01 / -> -5\nclose\n"},
  };
}

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class SpirunScripts : public Spirun, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(SpirunScripts, OutputStatusAndCalls) {
  const ScriptCase& c = GetParam();
  // Takes the place of the loopback node from SetUp(); the .rx bytes stay, and rows that read in
  // loopback rely on them.
  root_.write(kDev, c.node);
  ToolResult r = run_script(c.script, c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  // Even a refused open leaves a line here, so the log tells a refusal apart from a tool that
  // never tried.
  EXPECT_EQ(log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Table, SpirunScripts, ::testing::ValuesIn(script_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Spirun, MissingDeviceIsReportedByName) {
  ToolResult r = run_script("W 8 1\n", {"-d", "/dev/spidev3.1"});
  EXPECT_EQ(r.err, "Device /dev/spidev3.1 not found.\n");
  EXPECT_EQ(r.status, 254);
  // Removes the default node, so that a run without -d finds no device; the message then carries
  // (null) where the name would be.
  std::filesystem::remove(root_.at(kDev));
  r = run_script("W 8 1\n");
  EXPECT_EQ(r.err, "Device (null) not found.\n");
  EXPECT_EQ(r.status, 254);
}

TEST_F(Spirun, ScriptIsReadBeforeTheDeviceOpens) {
  ToolResult r = run({"absent.txt"});
  EXPECT_EQ(r.err, "Failed to open absent.txt: No such file or directory\n");
  EXPECT_EQ(r.status, 255);
  // An open attempt would have left a log, so its absence shows that the missing script was
  // noticed first.
  EXPECT_FALSE(root_.exists(kDev + ".log"));
}

TEST_F(Spirun, EepromWriteNeedsTheLatchAndStaysInItsPage) {
  // The node asks for 1024 bytes in pages of 16. No memory file is prepared here, so the one read
  // back below has to come from the run itself.
  root_.write(kDev, "eeprom 1024 16\n");
  // The 56 bits are 7 bytes: command, two address bytes and four values. From 0x2e, 1 and 2 fill
  // 0x2e and 0x2f, then 3 and 4 wrap to 0x20 and 0x21. The last line reads from 0x20: three bytes
  // of 0xff while the command goes out, then 03 04 and three untouched bytes.
  ToolResult r = run_script(
      "W 32 2 0x00 0x20 0x11\n"            // no latch: ignored
      "W 8 6\nW 56 2 0x00 0x2e 1 2 3 4\n"  // rolls over inside the page 0x20-0x2f
      "A 64 3 0x00 0x20 0 0 0 0 0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "ff ff ff 03 04 ff ff ff \n\n");
  std::string mem = root_.read(kDev + ".mem");
  // Stops here on a short or absent memory file, since substr() below would throw when its start
  // lies past the end.
  ASSERT_EQ(mem.size(), 1024u);
  EXPECT_EQ(hex_bytes(mem.substr(0x20, 16)), "03 04 ff ff ff ff ff ff ff ff ff ff ff ff 01 02");
}

}  // namespace
