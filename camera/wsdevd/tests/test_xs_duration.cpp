// The xs:duration reader shared by the relay delay and later PTZ and event times.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "wsdevd.h"
// The runtime library names the daemon's namespace table.
#include "DeviceBinding.nsmap"

// The rows fix the meaning of M, months before the T and minutes after it, and the sums: P1DT2H is
// 86400000 + 7200000 = 93600000.
TEST(XsDuration, Table) {
  const struct {
    const char* text;
    int64_t ms;
  } cases[] = {{"PT5S", 5000},
               {"PT1M30S", 90000},
               {"PT0.5S", 500},
               {"P1D", 86400000},
               {"P1DT2H", 93600000},
               {"PT1.5M", 90000},
               {"P1Y", 31536000000LL},
               {"P1M", 2592000000LL},
               {"PT", -1},
               {"P", -1},
               {"5S", -1},
               {"PT5", -1},
               {"PT5X", -1},
               {"PTT5S", -1},
               {"P5H", -1},
               {"PT-5S", -1},
               {"", -1},
               {"PT99999999999999999999S", -1}};
  for (const auto& c : cases) EXPECT_EQ(xs_duration_ms(c.text), c.ms) << c.text;
  EXPECT_EQ(xs_duration_ms(nullptr), -1);
}

TEST(XsDuration, RandomTextsNeverCrash) {
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  const char alphabet[] = "PTYMDHS0123456789.-+ ";
  for (int i = 0; i < 20000; ++i) {
    std::string s(rng() % 12, ' ');
    // The array's size includes its NUL, which is left out of the choice.
    for (char& ch : s) ch = alphabet[rng() % (sizeof(alphabet) - 1)];
    const int64_t v = xs_duration_ms(s.c_str());
    // -1 is the one negative result allowed; a parsed duration is zero or more.
    EXPECT_GE(v, -1);
  }
}
