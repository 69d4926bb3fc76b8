// The script parsers in-process: numbers, line counting, both dialects.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "busscript.h"

namespace {

// Calls the script parsers directly on text in memory, and checks how numbers are read, how exit
// statuses are clamped and what each dialect leaves in its command record. A BusScript keeps its
// reading position, so repeated calls on one object walk through the script. The caller owns the
// record and passes it in again each time, which makes visible what a command resets and what it
// leaves from the one before.
TEST(BusNumber, ReadsLikeScanfI) {
  struct Case {
    const char* text;
    int base;
    bool ok;
    int32_t value;
  } cases[] = {
      {"10", 0, true, 10},
      {"0x1f", 0, true, 31},
      {"0X1F", 0, true, 31},
      {"010", 0, true, 8},
      {"08", 0, true, 0},
      {"-5", 0, true, -5},
      {"+7", 0, true, 7},
      {"-0x10", 0, true, -16},
      {"0x", 0, true, 0},
      {"0xg", 0, true, 0},
      {"12abc", 0, true, 12},
      {"zz", 0, false, 0},
      {"-", 0, false, 0},
      {"", 0, false, 0},
      {"'1'", 0, false, 0},
      {"99999999999", 0, true, INT_MAX},
      {"-99999999999", 0, true, INT_MIN},
      {"0xffffffff", 0, true, INT_MAX},
      {"010", 10, true, 10},
      {"0x10", 10, true, 0},
      {"\r5", 0, true, 5},
  };
  // Reading stops at the first character that does not fit the base: "08" is octal and yields 0,
  // and "0x10" in base 10 yields 0 as well. "0xffffffff" saturates to INT_MAX rather than becoming
  // -1.
  for (const auto& c : cases) {
    int32_t v = -12345;
    bool ok = BUS_ParseNumber(c.text, c.text + std::strlen(c.text), c.base, &v);
    EXPECT_EQ(ok, c.ok) << c.text;
    // After a refusal the content of v is left unchecked, so callers should go by the result
    // alone.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Values from -255 to 255 pass unchanged, and the system later turns -3 into 253. Both 256 and
// -256 would wrap to 0 and look like success, so they become 255.
TEST(BusExitStatus, ClampsWhatWouldWrap) {
  struct Case {
    long in;
    int out;
  } cases[] = {{0, 0}, {5, 5}, {255, 255}, {256, 255}, {100000, 255}, {-1, -1}, {-3, -3}, {-255, -255}, {-256, 255}};
  for (const auto& c : cases) EXPECT_EQ(BUS_ExitStatus(c.in), c.out) << c.in;
}

// Turns a script into a string such as "A1 W4 ", with "!" and the message if parsing fails. The
// bound of 64 ends the test even if Q never comes.
std::string letters_and_lines(BusScript* s) {
  std::string seen, err;
  ScriptCommand cmd{};
  for (int i = 0; i < 64; ++i) {
    if (BUS_ParseNextCommand(s, &cmd, &err) != BUS_OK) return seen + "!" + err;
    seen += cmd.letter + std::to_string(cmd.line) + " ";
    if (cmd.letter == 'Q') break;
  }
  return seen;
}

TEST(BusParse, LineNumbersCountEmptyAndCommentLines) {
  BusScript s;
  s.text = "A 1\n\n# note\nW 2 3 # tail\n  r 4 1 'm'\n";
  EXPECT_EQ(letters_and_lines(&s), "A1 W4 R5 Q6 ");
  BusScript crlf;
  crlf.text = "A 1\r\nW 2 3\r\nQ\r\n";
  EXPECT_EQ(letters_and_lines(&crlf), "A1 W3 Q5 ");
}

TEST(BusParse, CommandFields) {
  BusScript s;
  s.text = "A 0x50 2\nC 0x10 1 0x102 'msg' # c\nD 5 10\nR 3 4\n";
  ScriptCommand cmd{};
  std::string err;
  ASSERT_EQ(BUS_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.address, 0x50u);
  // For A, values[0] carries the device type, here 2.
  EXPECT_EQ(cmd.values[0], 2);
  ASSERT_EQ(BUS_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.letter, 'C');
  EXPECT_EQ(cmd.address, 0x10u);
  EXPECT_EQ(cmd.count, 2u);
  // Only the low 8 bits are kept, so 0x102 is stored as 0x02.
  EXPECT_EQ(cmd.values[1], 0x02);
  EXPECT_STREQ(cmd.message, "msg");
  ASSERT_EQ(BUS_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.letter, 'D');
  EXPECT_EQ(cmd.count, 2u);
  EXPECT_EQ(cmd.delays[1], 10);
  // The text of the previous C must not linger: a command without a string gives an empty message,
  // not a null one.
  EXPECT_STREQ(cmd.message, "");
  ASSERT_EQ(BUS_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.letter, 'R');
  EXPECT_EQ(cmd.count, 4u);
}

TEST(SpiParse, ValuesPersistAndMessageStaysInPlace) {
  BusScript s;
  const std::string long_message(400, 'z');
  s.text = "W 24 1 2 3\nA 16 9 # c\nR 8\nQ '" + long_message + "' rest is not read\n";
  SpiScriptCommand cmd{};
  std::string err;
  ASSERT_EQ(SPI_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  ASSERT_EQ(SPI_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.letter, 'A');
  EXPECT_EQ(cmd.bits, 16u);
  EXPECT_EQ(cmd.values[0], 9);
  // A gave one value for 16 bits, so the bytes left by W remain behind it.
  EXPECT_EQ(cmd.values[1], 2);
  EXPECT_EQ(cmd.values[2], 3);
  ASSERT_EQ(SPI_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.letter, 'R');
  ASSERT_EQ(SPI_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.letter, 'Q');
  ASSERT_NE(cmd.message, nullptr);
  // The SPI dialect does not cut a message at 255 characters, and it ignores what follows the
  // closing quote, where the I2C dialect reports an error.
  EXPECT_EQ(std::string(cmd.message), long_message);
  EXPECT_EQ(cmd.line, 4u);
}

TEST(SpiParse, CrIsPartOfTheToken) {
  BusScript s;
  s.text = "W 8 0x1\r\n# c\r\nR 16\r\n";
  SpiScriptCommand cmd{};
  std::string err;
  ASSERT_EQ(SPI_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.values[0], 1);
  ASSERT_EQ(SPI_ParseNextCommand(&s, &cmd, &err), BUS_OK);
  EXPECT_EQ(cmd.letter, 'R');
  EXPECT_EQ(cmd.bits, 16u);
  EXPECT_EQ(cmd.line, 3u);
}

}  // namespace
