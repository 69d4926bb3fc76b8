// The tables of this file are laid out by hand, a row a line.
// clang-format off
// busrun run as a process against the simulated I2C bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

// Runs the busrun executable as a child process inside a temporary root, where plain files play
// the bus and its devices, and compares output, error text, exit status and the log of simulated
// bus calls. The fixture writes a fresh bus node and two 16-byte register files before each test.
// Most script behaviour sits in one table whose rows are run by a single parameterised test, while
// separate tests cover the command line, file errors, limits and delays. Texts are compared byte
// for byte, so a changed message in the tool has to be changed here as well.
const std::string kUsage =
    "Arguments are:\n"
    "\t[-d|--dev <i2c_bus>] [-v|--verbose] [-h|--help] <script>\n"
    "\t-d | --dev <i2c_bus>: Name of the I2C bus device to open.\n"
    "\t-v | --verbose: Program will describe what it is doing.\n"
    "\t-h | --help: Display this help.\n"
    "\t<script>: Script to run.\n"
    "Script syntax:\n"
    "A script is describing a list of Read/Writes to perform on the I2C bus opened\n"
    "The first command of a script must be 'A' to set device address on I2C bus\n"
    "addresses are sub_addresses and values are 8-bit int values (0x means hex, O means octal, nothing means decimal\n"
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
    "\t  Write N values at sub address <addr> (note that address should be automatically incremented by device).\n"
    "\tQ [string]:\n"
    "\t  Quit and display <string>. Note that EOF will be interpreted as a Q command with string=NULL\n"
    "Return codes:\n"
    "\t0 means script has been run successfully\n"
    "\t>0 means check command failed at the line indicated by the positive return value\n"
    "\t-1 means a system error happened (file I/O, memory allocation ...).\n"
    "\t-2 means an I2C lib error occured.\n"
    "\t-3 means a parse error occured.\n"
    "\n";

// Base name of the simulated bus: the file itself holds failure rules, ".0x50" added to it names
// the registers of that device, and ".log" the call log. Scripts run without -d end up on this bus
// too.
const std::string kBus = "/dev/i2c-0";
// Follows the specific message on standard error when a command cannot be parsed. The missing
// first A is the exception: it gives its own message alone and status 255.
const std::string kParseFail = "Failed to parse script\n";

// Consecutive values make each byte tell its own offset: with first 0xa0, offset 3 holds 0xa3. A
// read from the wrong place therefore shows up in the output.
std::string regs(unsigned char first) {
  std::string r;
  for (int i = 0; i < 16; ++i) r += static_cast<char>(first + i);
  return r;
}

class Busrun : public ::testing::Test {
 protected:
  // Only 0x50 and 0x51 get register files, so a transfer to another address such as 0x60 fails
  // with -6. Rewriting both files keeps writes of one test out of the next.
  void SetUp() override {
    root_.write(kBus, "");
    root_.write(kBus + ".0x50", regs(0xa0));
    root_.write(kBus + ".0x51", regs(0xb0));
  }
  ToolResult run(const std::vector<std::string>& args) { return run_tool(BUSRUN_EXE, "busrun", args, root_.path()); }
  // The script name is added after the given options. The file is written under the temporary root
  // and passed to the tool by its relative name.
  ToolResult run_script(const std::string& script, std::vector<std::string> args = {}) {
    root_.write("/script.txt", script);
    args.push_back("script.txt");
    return run(args);
  }
  // Call it after the run. Rows that expect no bus call at all compare it with an empty string.
  std::string log() const { return root_.read(kBus + ".log"); }
  TempRoot root_;
};

// Help that was asked for is a success: status 0 and nothing on standard error, unlike the same
// text after a bad command line.
TEST_F(Busrun, HelpPrintsTheUsageAndSucceeds) {
  for (const char* opt : {"-h", "--help"}) {
    ToolResult r = run({opt});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The reason goes to standard error and the usage to standard output. Status 255 is the system
// error -1 seen as a byte. With "a b" the first bare word is taken as the script, so the complaint
// names b.
TEST_F(Busrun, CommandLineErrorsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-x", "s"}, "Unknown option -x\n"},
      {{"--devv", "s"}, "Unknown option --devv\n"},
      {{"a", "b"}, "What is b ? Check the number of arguments\n"},
      {{}, "Missing script name that is mandatory\n"},
      {{"-v"}, "Missing script name that is mandatory\n"},
      {{"s", "-d"}, "Option -d needs an argument\n"},
  };
  for (const auto& c : cases) {
    ToolResult r = run(c.args);
    EXPECT_EQ(r.err, c.err) << c.err;
    EXPECT_EQ(r.out, kUsage) << c.err;
    EXPECT_EQ(r.status, 255) << c.err;
  }
}

// Options may follow the script name. The count of 2 is the R and the Q implied by the end of the
// script; the opening A is not counted. In the second run -h wins before the script is opened, so
// the missing file raises no error.
TEST_F(Busrun, OptionsAndScriptInAnyOrder) {
  root_.write("/s.txt", "A 0x50\nR 0 1\n");
  ToolResult r = run({"s.txt", "--verbose", "--dev", "/dev/i2c-0"});
  EXPECT_EQ(r.out,
            "i2c address of device is 0x50, type is 0\nRead address 0x0\n0xa0 \n"
            "End of script\nExecuted 2 commands from script s.txt\n\n");
  EXPECT_EQ(r.status, 0);
  r = run({"-h", "no-such-script"});
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.status, 0);
}

// One script with everything its run must produce. The members are filled by position in the
// table, so a new one in the middle shifts the later values of each row.
struct ScriptCase {
  const char* name;
  std::string script;
  std::vector<std::string> args;  // put before the script name
  // "open -16" refuses an open with that error, and a trailing address, as in "open -19 0x52",
  // limits the rule to one device. "nak 2" fails the second transfer, reads and writes counted
  // together, with -121; "nak 1 -5" fails the first with -5.
  std::string rules;              // text of the bus node
  std::string out;
  std::string err;
  // Negative results appear as a byte: -1 is 255, -2 is 254 and -3 is 253. A small positive status
  // is the line of a failed check.
  int status;
  std::string log;  // expected call log ("" = none written)
};

// The open and close lines frame most logs. The close is expected after parse and transfer errors
// too, so these rows also prove that the device is released when a script fails.
const std::string kOpen50 = "open 0x50 type 0\n";
const std::string kClose50 = "close 0x50\n";

// Some expected values need working out. In "W 0 010 -1 0x1ff 255junk" the octal 010 is 8, the low
// 8 bits of -1 and 0x1ff are both ff, and 255junk stops at 255. With CR LF ends the line number
// grows by two per line, so a check on the third line exits with 5. A read size of -1 is reported
// as 4294967295 because it is unsigned. For type 3 the read at 0x0004 returns b8 b9, the bytes at
// offsets 8 and 9, so each sub address spans two bytes.
std::vector<ScriptCase> script_cases() {
  return {
      {"write_read_check_quit",
       "A 0x50\nW 0x10 1 2 0x3\nR 0x10 3 \"id\"\nC 0x10 1 2 3 \"never shown\"\nQ \"bye\"\n",
       {},
       "",
       "id: 0x01 0x02 0x03 \nbye\n\n",
       "",
       0,
       kOpen50 + "write 0x50: 10 01 02 03\nwriteread 0x50: 10 / 01 02 03\nwriteread 0x50: 10 / 01 02 03\n" + kClose50},
      {"verbose_address_change_and_delay",
       "A 0x50 # sensor\n# comment line\n\nw 0x02 0x55\na 0x51 3\nr 0x0004 2\nD 10\nq\n",
       {"-v"},
       "",
       "i2c address of device is 0x50, type is 0\n"
       "Write 1 bytes at address 0x2 (first is 0x55)\n"
       "Change i2c address from 0x50 to 0x51 (dev type is 3)\n"
       "Read address 0x4\n"
       "0xb8 0xb9 \n"
       "Delay 10 milliseconds\n"
       "End of script\n"
       "Executed 5 commands from script script.txt\n"
       "\n",
       "",
       0,
       kOpen50 + "write 0x50: 02 55\n" + kClose50 + "open 0x51 type 3\nwriteread 0x51: 00 04 / b8 b9\nclose 0x51\n"},
      {"numbers_octal_negative_and_low_8_bits",
       "A 0x50\nW 0 010 -1 0x1ff 255junk\nR 0 4\n",
       {},
       "",
       "0x08 0xff 0xff 0xff \n\n",
       "",
       0,
       kOpen50 + "write 0x50: 00 08 ff ff ff\nwriteread 0x50: 00 / 08 ff ff ff\n" + kClose50},
      {"failed_check_exits_with_its_line",
       "A 0x50\n\n# check below\nW 0 9\nC 0 8 \"mismatch\"\nQ\n",
       {},
       "",
       "mismatch\n",
       "",
       5,
       kOpen50 + "write 0x50: 00 09\nwriteread 0x50: 00 / 09\n" + kClose50},
      {"failed_check_verbose_stops_at_first_difference",
       "A 0x50\nC 0 0xa0 0 0\n",
       {"-v"},
       "",
       "i2c address of device is 0x50, type is 0\nCheck 3 bytes at address 0x0\n"
       "Check error at addr 0x1, read 0xa1 expected 0x00\n",
       "",
       2,
       kOpen50 + "writeread 0x50: 00 / a0 a1 a2\n" + kClose50},
      {"crlf_line_numbers_run_ahead",
       "A 0x50\r\nW 0 1\r\nC 0 2 \"x\"\r\n",
       {},
       "",
       "x\n",
       "",
       5,
       kOpen50 + "write 0x50: 00 01\nwriteread 0x50: 00 / 01\n" + kClose50},
      {"crlf_empty_line_is_refused",
       "A 0x50\r\n\r\nQ\r\n",
       {},
       "",
       "",
       "Error, unknown command \r, line #3\nCR LF line ends are not accepted\n" + kParseFail,
       253,
       kOpen50 + kClose50},
      {"crlf_indented_line_is_refused",
       "A 0x50\r\n  W 0 1\r\n",
       {},
       "",
       "",
       "Error, unknown command  , line #3\nCR LF line ends are not accepted\n" + kParseFail,
       253,
       kOpen50 + kClose50},
      {"last_read_without_quit",
       "A 0x50\nR 0 4 'id'",
       {},
       "",
       "id: 0xa0 0xa1 0xa2 0xa3 \n\n",
       "",
       0,
       kOpen50 + "writeread 0x50: 00 / a0 a1 a2 a3\n" + kClose50},
      {"executed_count_includes_final_quit",
       "A 0x50\nW 1 2\nW 2 3\nQ 'end'\n",
       {"-v"},
       "",
       "i2c address of device is 0x50, type is 0\n"
       "Write 1 bytes at address 0x1 (first is 0x2)\n"
       "Write 1 bytes at address 0x2 (first is 0x3)\n"
       "End of script\nend\nExecuted 3 commands from script script.txt\n\n",
       "",
       0,
       kOpen50 + "write 0x50: 01 02\nwrite 0x50: 02 03\n" + kClose50},
      {"strings_keep_backslashes_and_close_on_either_quote",
       "A 0x50\nQ 'it\\'s\" # done\n",
       {},
       "",
       "it\\'s\n\n",
       "",
       0,
       kOpen50 + kClose50},
      {"string_longer_than_255_is_cut",
       "A 0x50\nQ '" + std::string(300, 'm') + "'\n",
       {},
       "",
       std::string(255, 'm') + "\n\n",
       "",
       0,
       kOpen50 + kClose50},
      {"address_with_type_and_comment",
       "A 0x50 3 # type three\n",
       {},
       "",
       "\n",
       "",
       0,
       "open 0x50 type 3\n" + kClose50},
      // Syntax errors.
      {"first_command_must_be_A", "W 0 1\n", {}, "", "", "First line must be 'A <i2c addr>'\n", 255, ""},
      {"empty_script_has_no_A", "", {}, "", "", "First line must be 'A <i2c addr>'\n", 255, ""},
      {"address_type_not_a_number",
       "A 0x50 foo\n",
       {},
       "",
       "",
       "Syntax error line #1, expected integer as argument 2\n" + kParseFail,
       253,
       ""},
      {"address_missing", "A\n", {}, "", "", "Syntax error line #1, expected integer as argument 1\n" + kParseFail, 253, ""},
      {"address_out_of_range",
       "A 0x150\n",
       {},
       "",
       "",
       "Syntax error line #1, device address 0x150 is out of range\n" + kParseFail,
       253,
       ""},
      {"unknown_command",
       "A 0x50\nX 1\n",
       {},
       "",
       "",
       "Error, unknown command X, line #2\n" + kParseFail,
       253,
       kOpen50 + kClose50},
      {"digit_first_is_unknown", "A 0x50\n5\n", {}, "", "", "Error, unknown command 5, line #2\n" + kParseFail, 253,
       kOpen50 + kClose50},
      {"blank_after_empty_line",
       "A 0x50\n\n  W 0 1\n",
       {},
       "",
       "",
       "Error, unknown command  , line #3\n" + kParseFail,
       253,
       kOpen50 + kClose50},
      {"end_of_line_expected",
       "A 0x50\nQ 'bye' extra\nW 0 1\n",
       {},
       "",
       "",
       "Expected end of line not found, line 2: extra\nW 0 1\n\n" + kParseFail,
       253,
       kOpen50 + kClose50},
      {"string_not_terminated",
       "A 0x50\nQ 'bye\n",
       {},
       "",
       "",
       "Syntax error line #2, non terminated string\n" + kParseFail,
       253,
       kOpen50 + kClose50},
      {"quit_with_a_word", "A 0x50\nQ bye\n", {}, "", "",
       "Syntax error line #2, expected string as argument 1\n" + kParseFail, 253, kOpen50 + kClose50},
      {"read_without_size", "A 0x50\nR 0\n", {}, "", "",
       "Syntax error line #2, expected integer as argument 1\n" + kParseFail, 253, kOpen50 + kClose50},
      {"read_with_a_word", "A 0x50\nR 0 1 x\n", {}, "", "",
       "Syntax error line #2, expected string as argument 2\n" + kParseFail, 253, kOpen50 + kClose50},
      {"read_larger_than_the_record", "A 0x50\nR 0 257\n", {}, "", "",
       "Syntax error line #2, read size 257 is more than 256\n" + kParseFail, 253, kOpen50 + kClose50},
      {"read_of_negative_size", "A 0x50\nR 0 -1\n", {}, "", "",
       "Syntax error line #2, read size 4294967295 is more than 256\n" + kParseFail, 253, kOpen50 + kClose50},
      {"write_with_a_string", "A 0x50\nW 0 1 'x'\n", {}, "", "",
       "Syntax error line #2, expected integer as argument 3\n" + kParseFail, 253, kOpen50 + kClose50},
      {"check_with_a_word", "A 0x50\nC 0 1 zz\n", {}, "", "",
       "Syntax error line #2, expected integer as argument 3\n" + kParseFail, 253, kOpen50 + kClose50},
      {"delay_with_a_word", "A 0x50\nD 10 x\n", {}, "", "",
       "Syntax error line #2, expected integer as argument 3\n" + kParseFail, 253, kOpen50 + kClose50},
      {"too_many_values", "A 0x50\nW 0" + [] {
         std::string v;
         // The sub address 0 in front does not count as a value, so 257 is the first number
         // refused. RecordHoldsExactly256Values covers the accepted side of the limit.
         for (int i = 0; i < 257; ++i) v += " 1";
         return v;
       }() + "\n",
       {}, "", "", "Syntax error line #2, more than 256 values\n" + kParseFail, 253, kOpen50 + kClose50},
      {"too_many_delays", "A 0x50\nD" + [] {
         std::string v;
         // Delays have the same limit of 256 per command. The whole line is refused while parsing,
         // so none of them is carried out or reported as out of range.
         for (int i = 0; i < 257; ++i) v += " 0";
         return v;
       }() + "\n",
       {}, "", "", "Syntax error line #2, more than 256 values\n" + kParseFail, 253, kOpen50 + kClose50},
      {"later_command_fails_after_earlier_effects",
       "A 0x50\nW 0 7\nR 0 1\nW 0 1 2 x\nW 0 8\n",
       {},
       "",
       "0x07 \n",
       "Syntax error line #4, expected integer as argument 4\n" + kParseFail,
       253,
       kOpen50 + "write 0x50: 00 07\nwriteread 0x50: 00 / 07\n" + kClose50},
      // Device failures.
      {"bus_missing",
       "A 0x50\n",
       {"-d", "/dev/i2c-5"},
       "",
       "",
       "Failed to open I2C device on bus /dev/i2c-5: error -2\n",
       254,
       ""},
      {"open_refused", "A 0x50\n", {}, "open -16\n", "", "Failed to open I2C device on bus (null): error -16\n", 254,
       "open 0x50 type 0 -> -16\n"},
      {"reopen_refused",
       "A 0x50\nA 0x52\nW 0 1\n",
       {"-d", "/dev/i2c-0"},
       "open -19 0x52\n",
       "",
       "Failed to open I2C device on bus /dev/i2c-0: error -19\n",
       254,
       kOpen50 + kClose50 + "open 0x52 type 0 -> -19\n"},
      {"no_device_at_address",
       "A 0x60\nW 0 1\n",
       {},
       "",
       "",
       "Failed to write I2C device at address 0x60 on bus (null): error -6\n",
       254,
       "open 0x60 type 0\nwrite 0x60: 00 01 -> -6\nclose 0x60\n"},
      {"nak_on_read",
       "A 0x50\nW 0 1\nR 0 1 'x'\n",
       {},
       "nak 2\n",
       "",
       "Failed to read I2C device at address 0x50 on bus (null): error -121\n",
       254,
       kOpen50 + "write 0x50: 00 01\nwriteread 0x50: 00 / -> -121\n" + kClose50},
      {"nak_on_check",
       "A 0x50\nC 0 1\n",
       {},
       "nak 1 -5\n",
       "",
       "Failed to read I2C device at address 0x50 on bus (null): error -5\n",
       254,
       kOpen50 + "writeread 0x50: 00 / -> -5\n" + kClose50},
      {"nak_on_write",
       "A 0x50\nW 0 1\nW 1 2\n",
       {},
       "nak 2\n",
       "",
       "Failed to write I2C device at address 0x50 on bus (null): error -121\n",
       254,
       kOpen50 + "write 0x50: 00 01\nwrite 0x50: 01 02 -> -121\n" + kClose50},
      {"sub_address_beyond_the_device",
       "A 0x50\nW 0x100 1\n",
       {},
       "",
       "",
       "Failed to write I2C device at address 0x50 on bus (null): error -22\n",
       254,
       kOpen50 + kClose50},
      {"bus_by_number",
       "A 0x50\n",
       {"-d", "0"},
       "",
       "\n",
       "",
       0,
       kOpen50 + kClose50},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScriptCase. Without it a failing row would be described by a dump of the struct's raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture with the table. Each row is a test of its own, so SetUp runs again and a row
// never sees registers written by another.
class BusrunScripts : public Busrun, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(BusrunScripts, OutputStatusAndCalls) {
  const ScriptCase& c = GetParam();
  // Replaces the empty bus node from SetUp, and has to happen before the run, since the rules act
  // on the tool's own calls.
  root_.write(kBus, c.rules);
  ToolResult r = run_script(c.script, c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  // The log proves what really reached the bus, also for failing scripts: a bad first line must
  // leave it empty, and a later bad line must leave only the calls made before it.
  EXPECT_EQ(log(), c.log);
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BusrunScripts, ::testing::ValuesIn(script_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Type 1 sends the sub address as two bytes, which is why the log shows 00 03 before the data. The
// two values land at offsets 3 and 4, and comparing the whole file shows that the other 14
// registers kept theirs.
TEST_F(Busrun, WritesReachTheRegisterFile) {
  ToolResult r = run_script("A 0x51 1\nW 0x0003 0xde 0xad\n");
  EXPECT_EQ(r.status, 0);
  std::string expect = regs(0xb0);
  expect[3] = '\xde';
  expect[4] = '\xad';
  EXPECT_EQ(root_.read(kBus + ".0x51"), expect);
  EXPECT_EQ(log(), "open 0x51 type 1\nwrite 0x51: 00 03 de ad\nclose 0x51\n");
}

// Both failures are system errors, so each gives 255, and the text tells whether opening or
// reading failed.
TEST_F(Busrun, ScriptFileProblems) {
  ToolResult r = run({"missing.txt"});
  EXPECT_EQ(r.err, "Failed to open missing.txt: No such file or directory\n");
  EXPECT_EQ(r.status, 255);
  // Writing dir/x is what creates the directory. Opening a directory for reading succeeds on Linux
  // and only the read fails, hence "Failed to read" rather than "Failed to open".
  write_file(root_.path() + "/dir/x", "");
  r = run({"dir"});
  EXPECT_EQ(r.err, "Failed to read dir: Is a directory\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
}

TEST_F(Busrun, LongScriptsAreReadWhole) {
  // Several 1024-byte reads; the check sits at the very end.
  std::string script = "A 0x50\n";
  for (int i = 0; i < 600; ++i) script += "# padding line\n";
  // The first check matches register 0 and must stay silent. The second expects 0 where register 1
  // holds 0xa1, so "last" appears only if the script was read to its end.
  script += "C 0 0xa0 'never'\nC 1 0 'last'\n";
  ToolResult r = run_script(script);
  EXPECT_EQ(r.out, "last\n");
  EXPECT_EQ(r.status, 255);  // line 603, clamped
}

// Exit statuses are a byte: a failed check past line 255 must not read as success.
TEST_F(Busrun, FailedCheckLineIsClampedTo255) {
  for (int line : {255, 256, 300, 512}) {
    std::string script = "A 0x50\n";
    for (int i = 2; i < line; ++i) script += "\n";
    script += "C 0 0\n";
    ToolResult r = run_script(script);
    EXPECT_EQ(r.status, 255) << line;
    EXPECT_EQ(r.err, "") << line;
  }
  // A line below the limit must come through unchanged.
  ToolResult r = run_script("A 0x50\n\n\nC 0 0\n");
  EXPECT_EQ(r.status, 4);
}

// Writes, checks and reads back a full record. The register file starts with 16 bytes and must
// hold all 256 afterwards, so the simulated device grows with the write.
TEST_F(Busrun, RecordHoldsExactly256Values) {
  std::string values, bytes;
  // Value i sits at offset i, so a lost, repeated or shifted byte changes the comparison. The
  // range also covers each possible byte, including 0 and 0xff.
  for (int i = 0; i < 256; ++i) {
    values += " " + std::to_string(i);
    bytes += static_cast<char>(i);
  }
  ToolResult r = run_script("A 0x50\nW 0" + values + "\nC 0" + values + "\nR 0 256\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root_.read(kBus + ".0x50"), bytes);
  std::string dump;
  for (int i = 0; i < 256; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x ", i);
    dump += b;
  }
  // One newline ends the dump and the other is the empty line the tool prints at the end of a
  // successful run.
  EXPECT_EQ(r.out, dump + "\n\n");
}

// Delays are real sleeps: the run lasts at least as long as its delays.
TEST_F(Busrun, DelaysAreHonouredAndOutOfRangeOnesSkipped) {
  // Values below 10 are seconds and the others milliseconds, so the accepted ones add up to 1000 +
  // 10 + 250 = 1260 ms. A value out of range is reported and skipped, and the rest of its line
  // still runs. The three commands counted are the two D lines and the implied Q.
  ToolResult r = run_script("A 0x50\nD 1 10 0 2000 -3\nD 250 # ms\n", {"-v"});
  EXPECT_EQ(r.out,
            "i2c address of device is 0x50, type is 0\n"
            "Delay 1 seconds\n"
            "Delay 10 milliseconds\n"
            "busrun: delay value specified: 0, is out of range\n"
            "busrun: delay value specified: 2000, is out of range\n"
            "busrun: delay value specified: -3, is out of range\n"
            "Delay 250 milliseconds\n"
            "End of script\n"
            "Executed 3 commands from script script.txt\n\n");
  EXPECT_EQ(r.status, 0);
  // Only a lower bound is checked, because a sleep may last longer on a busy machine but not
  // shorter.
  EXPECT_GE(r.elapsed_ms, 1260);

  // 1000 is already out of range. The last number does not fit in 32 bits and is reported as the
  // largest int, because the number parser saturates instead of wrapping.
  r = run_script("A 0x50\nD 0 1000 999999999999\n");
  EXPECT_EQ(r.out,
            "busrun: delay value specified: 0, is out of range\n"
            "busrun: delay value specified: 1000, is out of range\n"
            "busrun: delay value specified: 2147483647, is out of range\n\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
