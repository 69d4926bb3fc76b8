// Protocol engine: loading, evaluation, variables, and a mutation fuzz of
// the loader and the evaluator.
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dome_fixture.h"
#include "dome_line.h"
#include "test_seams.h"

namespace {

// Starts from a zeroed record, so just the protocol and device are set. The protocol is narrowed
// to int8_t, which still holds the -1 that LoadingRules passes.
PtzSerialSetting setting(int protocol, uint32_t device = 1) {
  PtzSerialSetting s{};
  s.ptz1_protocol = static_cast<int8_t>(protocol);
  s.ptz1_device = device;
  return s;
}

int load(int protocol, uint32_t device = 1) {
  PtzSerialSetting s = setting(protocol, device);
  return ptzctrl_load_protocol(&s);
}

// Builds a slot and returns the bytes that ptzctrl_last_command hands back, as hex. A refused
// build gives "fail", so it can't be mistaken for the empty string of a command that builds
// correctly but has no bytes.
std::string built(int slot) {
  if (ptzctrl_build_command(slot) != 0) return "fail";
  uint8_t out[PTZ_PROTOCOL_OUT];
  int n = ptzctrl_last_command(out);
  return hex_of(out, static_cast<size_t>(n));
}

class EngineTest : public ::testing::Test {
 protected:
  // The tree is made anew in SetUp and removed after each test, so a test may overwrite or delete
  // protocol files without affecting the next one.
  DomeRoot root;
  void SetUp() override {
    seam::reset();
    root.make();
  }
  void TearDown() override { root.remove(); }
  // Replaces the protocol file of s0100.ptz (protocol 1) with tokens.
  void write_file(const char* name, const std::vector<std::string>& tokens) {
    // Opening the stream drops the old contents, so slots not named in tokens are absent from the
    // file. The stream closes on return, which puts the text on disk before the caller loads it.
    std::ofstream f(root.path("/etc/conf.d/protocol/") + name);
    for (const std::string& t : tokens) f << t << "\n";
  }
};

}  // namespace

TEST_F(EngineTest, EvaluatesTheLanguage) {
  struct Case {
    const char* expr;
    // The count field written into the line. It counts output bytes, not comma-separated items:
    // 'A',"xy",h01 has three items but needs 4.
    int count;
    int pn;
    const char* bytes;
  };
  // Operators run strictly left to right, without C precedence: vPS<004+h88 with PS 3 is
  // (3<<4)+0x88 = 0xB8. '#' sums a range of bytes already produced and '^' XORs single ones. In
  // the first case A5+01+10+0F+8B+55 = 0x1A5, kept as A5. '@' turns a value into its ASCII hex
  // digit (h0C gives 43, the letter C) and '~' inverts the bits.
  const Case cases[] = {
      {"hA5,vAD,h10,vCT,h80+h08+vTS,h55,d00#d05", 7, 5, "A5 01 10 0F 8B 55 A5"},
      {"hFF,vAD,h00,h07,h00,vPN,d01#d05", 7, 5, "FF 01 00 07 00 05 0D"},
      {"hA0,vAD-h01,h00,h07,h00,vPN,hAF,d00^d01^d02^d03^d04^d05^d06", 8, 5, "A0 00 00 07 00 05 AF 0D"},
      {"vAD,h93,hFF+h01-d00-d01", 3, 5, "01 93 6C"},
      {"h87,vAD/128,vAD%128,008,vTS,h00,h08,d00#d06%128", 8, 5, "87 00 01 08 03 00 08 1B"},
      {"vPS<004+h88", 1, 5, "B8"},
      {"vPN/016+h80", 1, 21, "81"},
      {"vPN%016+h80", 1, 21, "85"},
      {"h10+vPH", 1, 5, "10"},             // unknown variable: accumulator kept
      {"h10#h05", 1, 5, "00"},             // '#' meets a term other than d
      {"h10/000,h10%000", 2, 5, "00 00"},  // division by zero gives 0
      {"'A',\"xy\",h01", 4, 5, "41 78 79 01"},
      {"h05@,h0C@,h01~", 3, 5, "35 43 FE"},
      {"h01,,h02", 3, 5, "01 00 02"},
      {"h01<h20,h01<h1F", 2, 5, "00 00"},  // shift of 32 gives 0
  };
  // CT keeps the value of a protocol 2 load (CTother 15); protocol 1 gives PS = TS = 3.
  ASSERT_EQ(load(2), 1);
  std::vector<std::string> tokens;
  // Command lines start at slot 20; the slots below it are headers. The second loop restarts from
  // the same number, so case and slot stay paired.
  int slot = 20;
  for (const Case& c : cases) {
    char t[PTZ_PROTOCOL_LINE];
    // Three digits of slot, a three-letter name and three digits of count, each followed by ':',
    // put the last ':' at position 11 and the expression at position 12.
    std::snprintf(t, sizeof t, "%03d:TST:%03d:%s", slot++, c.count, c.expr);
    tokens.push_back(t);
  }
  write_file("s0100.ptz", tokens);
  ASSERT_EQ(load(1), 1);
  slot = 20;
  for (const Case& c : cases) {
    // Set after the load and before each build, because vPN is read when the command is evaluated
    // and not when the file is loaded.
    ptzctrl_set_param(4, c.pn);
    EXPECT_EQ(built(slot), c.bytes) << c.expr;
    ++slot;
  }
}

// Checks the shipped files rather than generated ones: the loaded text must equal the expected
// line exactly. Several of these lines carry the same expressions that EvaluatesTheLanguage
// computes byte by byte.
TEST_F(EngineTest, ProtocolFilesCarryTheExamples) {
  struct Case {
    int protocol;
    int slot;
    const char* line;
  };
  const Case cases[] = {
      {2, 20, "020:PTU:007:hA5,vAD,h10,vCT,h80+h08+vTS,h55,d00#d05"},
      {1, 75, "075:PMV:007:hFF,vAD,h00,h07,h00,vPN,d01#d05"},
      {7, 75, "075:PMV:008:hA0,vAD-h01,h00,h07,h00,vPN,hAF,d00^d01^d02^d03^d04^d05^d06"},
      {14, 40, "040:STA:003:vAD,h93,hFF+h01-d00-d01"},
      {13, 20, "020:PTU:008:h87,vAD/128,vAD%128,008,vTS,h00,h08,d00#d06%128"},
      {2, 22, "022:PTR:007:hA5,vAD,h10,vCT,vPS<004+h88,h55,d00#d05"},
      {2, 74, "074:PST:007:hA5,vAD,h25,vPN/016+h80,vPN%016+h80,h55,d00#d05"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(load(c.protocol), 1) << c.protocol;
    char line[PTZ_PROTOCOL_LINE];
    ptzctrl_get_line(c.slot, line, sizeof line);
    EXPECT_STREQ(line, c.line);
  }
  // Every file names every command slot and holds neutral header texts.
  for (const char* name : {"s0000", "s0001", "s0100", "s0150", "s0200", "s0301", "s0500", "s0600"}) {
    std::ifstream f(root.path("/etc/conf.d/protocol/") + name + ".ptz");
    std::vector<bool> seen(PTZ_PROTOCOL_SLOTS, false);
    // Extraction splits at white space, so a token can't contain a blank. The first three
    // characters of each token give its slot number.
    for (std::string t; f >> t;) {
      ASSERT_LT(t.size(), 128u) << t;
      seen[std::stoi(t.substr(0, 3))] = true;
    }
    // Starts at 20, so a file may leave out header slots but not a command slot.
    for (int i = 20; i < PTZ_PROTOCOL_SLOTS; ++i) EXPECT_TRUE(seen[i]) << name << " " << i;
  }
}

TEST_F(EngineTest, SpeedMapAndParameters) {
  // Each row holds the mapped speeds for levels 1 to 8. Rows are matched by position with the
  // protocols array below, so a new row needs its protocol at the same index.
  const int levels[][8] = {
      {6, 13, 20, 27, 34, 41, 48, 55},  // 1
      {1, 2, 3, 4, 5, 6, 7, 7},         // 2
      {7, 15, 23, 31, 39, 47, 55, 63},  // 9
      {20, 40, 60, 80, 100, 120, 140, 250},
      {7, 22, 33, 40, 48, 55, 59, 63},  // 12
      {1, 3, 5, 7, 9, 11, 13, 15},      // 13
  };
  const int protocols[] = {1, 2, 9, 11, 12, 13};
  for (int p = 0; p < 6; ++p)
    for (int l = 1; l <= 8; ++l) EXPECT_EQ(ptzctrl_map_speed(protocols[p], l), levels[p][l - 1]) << protocols[p];
  // Level 2 of protocol 7 gives 13, the same value as protocol 1.
  EXPECT_EQ(ptzctrl_map_speed(7, 2), 13);
  // A protocol without a map answers 0, while a level outside 1 to 8 answers -1. Callers can tell
  // the two apart.
  for (int p : {3, 4, 5, 6, 8, 10, 14}) EXPECT_EQ(ptzctrl_map_speed(p, 4), 0);
  EXPECT_EQ(ptzctrl_map_speed(1, 0), -1);
  EXPECT_EQ(ptzctrl_map_speed(1, 9), -1);

  ASSERT_EQ(load(1, 7), 1);
  EXPECT_EQ(ptzctrl_get_param(0), 1);
  EXPECT_EQ(ptzctrl_get_param(1), 7);
  // Kinds 2 and 3 take a level and store the mapped speed: level 2 under protocol 1 reads back as
  // 13, and level 8 as 55.
  EXPECT_EQ(ptzctrl_set_param(2, 2), 1);
  EXPECT_EQ(ptzctrl_get_param(2), 13);
  EXPECT_EQ(ptzctrl_set_param(2, 9), 1);  // outside the map: PS stays
  EXPECT_EQ(ptzctrl_get_param(2), 13);
  EXPECT_EQ(ptzctrl_set_param(3, 8), 1);
  EXPECT_EQ(ptzctrl_get_param(3), 55);
  // Kinds 4 to 7 are stored as given, with no mapping: kind 4 set to 44 reads back 44.
  for (int kind = 4; kind <= 7; ++kind) {
    EXPECT_EQ(ptzctrl_set_param(kind, 40 + kind), 1);
    EXPECT_EQ(ptzctrl_get_param(kind), 40 + kind);
  }
  // Setting kind 0 reports success but just prints a message, so standard output is captured to
  // see it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ptzctrl_set_param(0, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no process ");
  EXPECT_EQ(ptzctrl_set_param(8, 1), -1);
  EXPECT_EQ(ptzctrl_set_param(9, 1), -1);
  EXPECT_EQ(ptzctrl_get_param(8), -1);

  // Protocol 14 has no speed map. Its load puts 5 in PS, and a later level is accepted with 1 yet
  // leaves that 5 in place, so the map's 0 isn't stored.
  ASSERT_EQ(load(14), 1);
  EXPECT_EQ(ptzctrl_get_param(2), 5);
  EXPECT_EQ(ptzctrl_set_param(2, 3), 1);
  EXPECT_EQ(ptzctrl_get_param(2), 5);
}

TEST_F(EngineTest, ControlTable) {
  // CT as the lines of protocols 2 and 12 see it: line 24, line 25, others.
  struct Case {
    // The value goes in through kind 8. It adds 0x40 to CT under protocol 2 (0F becomes 4F) and
    // 0x20 under protocol 12 (96 becomes B6).
    int protocol, value;
    const char* ct24;
    const char* ct25;
    const char* other;
  };
  const Case cases[] = {
      {2, 0, "0D", "0B", "0F"}, {2, 1, "4D", "4B", "4F"}, {12, 0, "80", "9E", "96"}, {12, 1, "A0", "BE", "B6"}};
  for (const Case& c : cases) {
    // The three lines have the same expression, so differing results can come only from the slot
    // number being built.
    write_file(c.protocol == 2 ? "s0000.ptz" : "s0001.ptz", {"024:ZMT:001:vCT", "025:ZMW:001:vCT", "026:FOF:001:vCT"});
    ASSERT_EQ(load(c.protocol), 1);
    // The call returns -1 even though the value takes effect, as the builds below show. The return
    // code of kind 8 therefore says nothing about success. It follows the load because loading
    // protocol 2 sets CT itself.
    EXPECT_EQ(ptzctrl_set_param(8, c.value), -1);
    EXPECT_EQ(built(24), c.ct24);
    EXPECT_EQ(built(25), c.ct25);
    EXPECT_EQ(built(26), c.other);
  }
}

TEST_F(EngineTest, LoadingRules) {
  // Unknown protocols are refused before any file: PS keeps its value.
  ASSERT_EQ(load(2), 1);
  // Level 6 maps to 6 under protocol 2, so the same number is expected back after each refused
  // load.
  ptzctrl_set_param(2, 6);
  for (int p : {3, 5, 15, 0, -1}) {
    size_t gpio_before = root.gpio_log().size();
    EXPECT_EQ(load(p), -1) << p;
    EXPECT_EQ(ptzctrl_get_param(2), 6);
    EXPECT_EQ(root.gpio_log().size(), gpio_before);  // no direction change either
  }
  // A missing file.
  std::remove(root.path("/etc/conf.d/protocol/s0500.ptz").c_str());
  // Protocol 9 is a known one, so this -1 comes from the file that was just removed.
  EXPECT_EQ(load(9), -1);

  struct Bad {
    const char* what;
    std::string token;
  };
  // Each token breaks one rule of the line format. The last is 16 characters plus 130 zeros, 146
  // in all, too long for a slot.
  const Bad bad[] = {
      {"fourth character", "02x1:STA:001:h01"},
      {"index above 117", "118:STA:001:h01"},
      {"negative index", "-01:STA:001:h01"},
      {"count above 117", "040:STA:118:h01"},
      {"token longer than a slot", "040:STA:001:h01," + std::string(130, '0')},
  };
  // A good table is loaded first so that slots 21 and 40 have known contents. The second file then
  // shows that loading stores tokens as it reads them, stops at the first bad one and doesn't roll
  // back.
  for (const Bad& b : bad) {
    write_file("s0100.ptz", {"021:PTD:001:h21", "040:STA:001:h40"});
    ASSERT_EQ(load(1), 1);
    write_file("s0100.ptz", {"021:PTD:001:h99", b.token, "030:AFC:001:h30"});
    EXPECT_EQ(load(1), -1) << b.what;
    EXPECT_EQ(built(21), "99") << b.what;  // stored before the bad token
    EXPECT_EQ(built(40), "40") << b.what;  // the bad token replaced nothing
    char line[PTZ_PROTOCOL_LINE];
    // Slot 30 follows the bad token in the file. Its stored text is compared, since this shows
    // directly that the token wasn't reached.
    ptzctrl_get_line(30, line, sizeof line);
    EXPECT_STRNE(line, "030:AFC:001:h30") << b.what;
  }
  // A header slot may carry anything; evaluated directly, a count above 117
  // is malformed, and so is a missing ':' at position 11.
  write_file("s0100.ptz", {"005:XXX:200:h01", "006:XXX:002-h01", "040:STA:000"});
  // The load accepts the count of 200 because slot 5 is a header; the same count in a command slot
  // would make it fail.
  ASSERT_EQ(load(1), 1);
  EXPECT_EQ(ptzctrl_build_command(5), -1);
  EXPECT_EQ(ptzctrl_build_command(6), -1);
  // A count of 0 needs no expression: the line ends after the count, and the build succeeds with
  // no bytes.
  EXPECT_EQ(built(40), "");
  EXPECT_EQ(built(0), "");
  EXPECT_EQ(ptzctrl_build_command(118), -1);
  // The load ends with the direction line in receive.
  auto gpio = root.gpio_log();
  ASSERT_FALSE(gpio.empty());
  // Compares only from the first space on, so the start of the log entry doesn't matter.
  EXPECT_EQ(gpio.back().substr(gpio.back().find(' ')), " 005 0");
}

TEST_F(EngineTest, MutationFuzzOfLoaderAndEvaluator) {
  // The fixed seed gives the same mutations on every run, so a failing round can be repeated.
  std::mt19937 rng(20240611);
  // Mostly characters the language gives a meaning, so mutations reach deep into the parser. The
  // blank and the newline split a token in two when the file is read back, and 0x01 and 0xFF stand
  // for bytes outside plain text.
  const std::string alphabet = "0123456789hHvVdD'\",+-*/%<^#@~:. \nADPSTNnpCx\x01\xff";
  std::vector<std::string> base;
  {
    std::ifstream f(root.path("/etc/conf.d/protocol/s0000.ptz"));
    for (std::string t; f >> t;) base.push_back(t);
  }
  ASSERT_FALSE(base.empty());
  for (int round = 0; round < 400; ++round) {
    // Each round mutates a fresh copy of the file, so damage doesn't pile up over the 400 rounds
    // and most lines stay valid.
    std::vector<std::string> tokens = base;
    for (int m = 0; m < 20; ++m) {
      std::string& t = tokens[rng() % tokens.size()];
      switch (rng() % 5) {
        case 0:
          // The emptiness test guards the modulo: an earlier erase may have left a token with no
          // characters.
          if (!t.empty()) t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
          break;
        case 1: t.insert(rng() % (t.size() + 1), 1, alphabet[rng() % alphabet.size()]); break;
        case 2:
          if (!t.empty()) t.erase(rng() % t.size(), 1 + rng() % 4);
          break;
        // Adds up to 139 copies of one character, enough to push a token past the length of a
        // slot.
        case 3: t += std::string(rng() % 140, alphabet[rng() % alphabet.size()]); break;
        case 4: {
          // A fresh command line of random items in a random slot.
          char head[16];
          // Slots run from 20 to 117 and counts from 0 to 129, so some counts fall above the limit
          // of 117 and must be refused.
          std::snprintf(head, sizeof head, "%03u:RND:%03u:", static_cast<unsigned>(20 + rng() % 98),
                        static_cast<unsigned>(rng() % 130));
          t = head;
          for (unsigned n = rng() % 100; n > 0; --n) t += alphabet[rng() % alphabet.size()];
          break;
        }
      }
    }
    {
      // The inner block closes the file before the load reads it. Tokens are parted by a blank
      // here and by newlines elsewhere; the loader takes both.
      std::ofstream f(root.path("/etc/conf.d/protocol/s0000.ptz"), std::ios::binary);
      for (const std::string& t : tokens) f << t << ' ';
    }
    int rc = load(2);
    EXPECT_TRUE(rc == 1 || rc == -1);
    ptzctrl_set_param(4, static_cast<int>(rng()));
    ptzctrl_set_param(5, static_cast<int>(rng()));
    // Every slot is evaluated even when the load failed, because a failed load can leave new and
    // old lines mixed in the table.
    for (int slot = 0; slot < PTZ_PROTOCOL_SLOTS; ++slot) {
      int r = ptzctrl_build_command(slot);
      EXPECT_TRUE(r == 0 || r == -1);
      uint8_t out[PTZ_PROTOCOL_OUT];
      EXPECT_LE(ptzctrl_last_command(out), PTZ_PROTOCOL_OUT);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    // One time in five the right operand is drawn from -1, 0 and 1, which full-range numbers would
    // hardly ever hit. These are the edge cases of division and remainder.
    int32_t a = static_cast<int32_t>(rng()), b = static_cast<int32_t>(rng() % 5 ? rng() : rng() % 3 - 1);
    const char ops[] = "+-*/%<^#@~x";
    // The trailing 'x' is no operator of the language and checks the fallback. Taking 1 off sizeof
    // leaves out the terminating null.
    ptzctrl_apply_operator(a, b, ops[rng() % (sizeof ops - 1)]);
  }
  // This quotient doesn't fit in 32 bits and is undefined in plain C++, so the operator has to
  // treat it apart. Other signed results are cut toward zero: -7/2 is -3 with remainder -1.
  EXPECT_EQ(ptzctrl_apply_operator(INT32_MIN, -1, '/'), INT32_MIN);
  EXPECT_EQ(ptzctrl_apply_operator(INT32_MIN, -1, '%'), 0);
  EXPECT_EQ(ptzctrl_apply_operator(-7, 2, '%'), -1);
  EXPECT_EQ(ptzctrl_apply_operator(-7, 2, '/'), -3);
}
