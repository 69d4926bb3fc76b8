// Random mutations of valid scripts: the parsers and the tools must end every
// run with a result, never a crash, an overflow or an endless loop.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "busscript.h"
#include "tool_run.h"

namespace {

// Damages valid scripts of both dialects with one to four random edits and checks that the parsers
// and the real tools still finish with a proper result. Two tests call a parser until Q or a
// syntax error and check position and limits after each command; the third runs the binaries and
// looks at status and error text. Each test seeds its own generator with a fixed number, so a
// failing iteration can be repeated. Adding or reordering rng() calls changes the scripts that
// follow.
const std::vector<std::string> kI2cSeeds = {
    "A 0x50\nW 0x10 1 2 0x3\nR 0x10 3 \"id\"\nC 0x10 1 2 3 \"never\"\nQ \"bye\"\n",
    "A 0x50 3 # t\n# comment\n\nw 0x02 0x55\na 0x51\nr 0x0004 2 'x'\nD 10 0\nq\n",
    "A 0x50\r\nW 0 010 -1 0x1ff\r\nC 0 8 'it\\'s'\r\n",
};
// The last seed asks for 12 and 4 bits, so transfers that end in a partial byte are covered.
const std::vector<std::string> kSpiSeeds = {
    "W 16 0xa5\nA 24 1 2 3\nW 16 9\nR 16\nQ \"done\"\n",
    "# e\nW 8 6\nA 16 5 0\nW 40 2 0 0x10 0xaa 0xbb\nA 48 3 0 0x10 0 0 0\nq 'x'\n",
    "A 12 0xab 0xcd\r\nR 4 # c\n",
};

// Characters listed twice, such as x, tab and newline, are drawn more often.
const char kAlphabet[] = "AaCcDdQqRrWwXx0123456789xX+-  \t\t\n\n\r#'\"\\\x07\xff\x01";

std::string mutate(std::string s, std::mt19937& rng) {
  int ops = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < ops; ++k) {
    // The position may equal s.size(), which is valid for an insert but not for replacing or
    // erasing; those cases test for it.
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    // About one character in 16 is a NUL. It has to be added here because the - 1 keeps the
    // terminator of kAlphabet out of the draw.
    char c = rng() % 16 == 0 ? '\0' : kAlphabet[rng() % (sizeof kAlphabet - 1)];
    switch (rng() % 5) {
      case 0:
        if (at < s.size()) s[at] = c;
        break;
      case 1: s.insert(at, 1, c); break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + rng() % 3);
        break;
      // A newline is swapped for a space, so the run stretches one line instead of adding hundreds
      // of empty ones.
      case 3: {
        // A long run of one byte: pushes counts and lengths past their limits.
        s.insert(at, std::string(1 + rng() % 600, c == '\n' ? ' ' : c));
        break;
      }
      default: {
        // An empty text has nothing to copy, and the modulo below would divide by zero.
        if (s.empty()) break;
        size_t from = rng() % s.size();
        // Keeps the copy inside the text: with 10 bytes and from at 8, at most 2 are taken.
        size_t len = std::min<size_t>(1 + rng() % 40, s.size() - from);
        s.insert(at, s.substr(from, len));
        break;
      }
    }
  }
  return s;
}

// Hex, because mutated scripts contain control bytes and NULs. Only the first 200 bytes are shown,
// so a longer script is cut in the message.
std::string shown(const std::string& s) { return hex_bytes(s.substr(0, 200)); }

TEST(BusScriptFuzz, I2cParserAlwaysEnds) {
  std::mt19937 rng(20240601);
  for (int iter = 0; iter < 4000; ++iter) {
    BusScript s;
    s.text = mutate(kI2cSeeds[iter % kI2cSeeds.size()], rng);
    ScriptCommand cmd{};
    std::string err;
    size_t calls = 0;
    // Each command before Q must use up at least one byte, so size + 1 calls are enough even in
    // the worst case.
    const size_t limit = s.text.size() + 2;
    for (;;) {
      ASSERT_LT(calls++, limit) << shown(s.text);
      size_t before = s.pos;
      int r = BUS_ParseNextCommand(&s, &cmd, &err);
      if (r != BUS_OK) {
        ASSERT_EQ(r, BUS_E_SYNTAX);
        ASSERT_FALSE(err.empty());
        // The tools print this text and then a second line, so it must bring its own newline.
        ASSERT_EQ(err.back(), '\n');
        break;
      }
      ASSERT_LE(cmd.count, BUS_MAX_VALUES) << shown(s.text);
      ASSERT_LE(std::strlen(cmd.message), BUS_MAX_MESSAGE);
      // Leaves before the progress check, because a Q given at the end of the text need not move
      // the position.
      if (cmd.letter == 'Q') break;
      ASSERT_GT(s.pos, before) << shown(s.text);
      ASSERT_LE(s.pos, s.text.size());
    }
  }
}

TEST(BusScriptFuzz, SpiParserAlwaysEnds) {
  std::mt19937 rng(777);
  for (int iter = 0; iter < 4000; ++iter) {
    BusScript s;
    s.text = mutate(kSpiSeeds[iter % kSpiSeeds.size()], rng);
    SpiScriptCommand cmd{};
    std::string err;
    size_t calls = 0;
    const size_t limit = s.text.size() + 2;
    for (;;) {
      ASSERT_LT(calls++, limit) << shown(s.text);
      size_t before = s.pos;
      int r = SPI_ParseNextCommand(&s, &cmd, &err);
      if (r != BUS_OK) {
        ASSERT_EQ(r, BUS_E_SYNTAX);
        ASSERT_FALSE(err.empty());
        break;
      }
      ASSERT_LE(cmd.bits, BUS_MAX_BITS) << shown(s.text);
      if (cmd.letter == 'Q') {
        if (cmd.message) {
          // The message points into the script text instead of being a copy, so it must lie within
          // the buffer and lasts only as long as s.text is left alone.
          ASSERT_GE(cmd.message, s.text.c_str());
          ASSERT_LE(cmd.message, s.text.c_str() + s.text.size());
        }
        break;
      }
      ASSERT_GT(s.pos, before) << shown(s.text);
    }
  }
}

// The real binaries on mutated scripts (under the sanitizers in the test build).
TEST(BusScriptFuzz, ToolsEndCleanlyOnMutatedScripts) {
  TempRoot root;
  root.write("/dev/i2c-0", "");
  root.write("/dev/i2c-0.0x50", std::string(16, '\x11'));
  root.write("/dev/spidev0.0", "loopback\n");
  std::mt19937 rng(4242);
  for (int iter = 0; iter < 60; ++iter) {
    // Alternates the tools, giving each 30 runs.
    bool i2c = iter % 2 == 0;
    const auto& seeds = i2c ? kI2cSeeds : kSpiSeeds;
    std::string script = mutate(seeds[rng() % seeds.size()], rng);
    // No sleeping in a fuzz run.
    for (char& c : script)
      if (c == 'D' || c == 'd') c = 'W';
    root.write("/script.txt", script);
    ToolResult r = run_tool(i2c ? BUSRUN_EXE : SPIRUN_EXE, i2c ? "busrun" : "spirun", {"script.txt"}, root.path());
    ASSERT_GE(r.status, 0) << shown(script);
    // The sanitizers report on standard error: their summaries contain "Sanitizer", and undefined
    // behaviour is announced as "runtime error".
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << shown(script) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << shown(script) << r.err;
    // A successful run must not leave a complaint behind, so error text together with status 0
    // counts as a failure.
    if (r.status == 0) {
      EXPECT_EQ(r.err, "") << shown(script);
    }
    // Every parse and library failure names itself on standard error.
    if (r.status == 253 || r.status == 254) {
      EXPECT_NE(r.err, "") << shown(script);
    }
  }
}

}  // namespace
