// The injectable clock, kernel random numbers and the debug sink.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "fake_clock.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/random.h"

namespace {

// Checks the replaceable clock, the random helpers and the debug output. The clock and sink tests
// install their own process-wide object and pass nullptr at the end to remove it, so later tests
// do not see it. The random tests check length, range and spread, since exact values cannot be
// predicted.
TEST(Clock, AFakeClockDrivesEveryReading)
{
    pc::testing::FakeClock fake(1000);
    pc::SetClock(&fake);
    EXPECT_EQ(pc::Time(), 1000);
    EXPECT_EQ(pc::GetTickCount(), 1000000u);
    fake.Advance(1500);
    // 1000 s plus 1500 ms is 1001.5 s: Time drops the half second, and GetTimeOfDay returns it as
    // 500000 microseconds.
    EXPECT_EQ(pc::Time(), 1001);
    std::int64_t s;
    std::int32_t us;
    pc::GetTimeOfDay(&s, &us);
    EXPECT_EQ(s, 1001);
    EXPECT_EQ(us, 500000);
    // A loop sleeping on the clock runs 31 one-second ticks at once.
    for (int i = 0; i < 31; ++i)
        pc::ClockSleep(1000);
    // 1001.5 s plus 31 sleeps of one second is 1032.5 s, read as 1032.
    EXPECT_EQ(pc::Time(), 1032);
    EXPECT_EQ(fake.Sleeps(), 31u);
    fake.SetSeconds(86400 * 365);
    std::tm tm = pc::LocalTime();
    // 365 days after the epoch is 1 January 1971 in UTC, but still 1970 in zones behind it, so
    // both 70 and 71 pass.
    EXPECT_GE(tm.tm_year, 70);
    pc::SetClock(nullptr);
    // The two clocks are read one after the other, so a small difference is allowed.
    EXPECT_LE(std::abs(pc::Time() - static_cast<std::int64_t>(std::time(nullptr))), 2);
}

TEST(Random, AlnumIdentifiers)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = pc::RandomAlnum(22);
        ASSERT_EQ(id.size(), 22u);
        for (char c : id)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Random, BelowStaysInRangeAndCoversIt)
{
    EXPECT_EQ(pc::RandomBelow(0), 0u);
    EXPECT_EQ(pc::RandomBelow(1), 0u);
    int counts[7] = {};
    for (int i = 0; i < 7000; ++i) {
        std::uint32_t v = pc::RandomBelow(7);
        ASSERT_LT(v, 7u);
        ++counts[v];
    }
    for (int c : counts)
        EXPECT_GT(c, 700); // about 1000 each
    unsigned char buf[64] = {};
    ASSERT_TRUE(pc::RandomBytes(buf, sizeof buf));
    int zero = 0;
    for (unsigned char b : buf)
        zero += b == 0;
    // Of 64 random bytes about 0.25 are zero on average; ten or more would point to a buffer left
    // partly unfilled.
    EXPECT_LT(zero, 10);
}

std::string g_lines;
void Collect(const char* line)
{
    g_lines += line;
    // The bar ends each line, so the expected text also shows how many calls arrived.
    g_lines += '|';
}

TEST(Debug, LinesGoToTheSinkThatIsSet)
{
    g_lines.clear();
    pc::SetDebugSink(Collect);
    EXPECT_TRUE(pc::DebugEnabled());
    pc::OutputDebugString("one");
    pc::DebugPrintf("two %d", 2);
    pc::SetDebugSink(nullptr);
    pc::OutputDebugString("three"); // PC_DEBUG is not set in the tests: nowhere
    EXPECT_EQ(g_lines, "one|two 2|");
}

} // namespace

namespace {

TEST(DebugDeathTest, TheEnvironmentSendsLinesToStderr)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process reads PC_DEBUG anew
    setenv("PC_DEBUG", "1", 1);
    // The child's exit code reports DebugEnabled and its stderr must contain the line, so both are
    // checked at once.
    EXPECT_EXIT(
        {
            pc::OutputDebugString("layer line");
            std::exit(pc::DebugEnabled() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "layer line");
    unsetenv("PC_DEBUG");
}

} // namespace
