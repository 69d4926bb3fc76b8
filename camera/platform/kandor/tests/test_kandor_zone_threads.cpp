// The time zone across threads of one daemon: a request thread's first UTC
// conversion and another's local break-down meet no unsynchronised change of
// the C library's zone strings. A process of its own, so that no conversion
// ran before the two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "kandor_timefmt.h"

namespace {

TEST(KandorZoneThreads, FirstUtcConversionAndALocalBreakDownInTwoThreads) {
  // Relaxed on purpose: the order in time, without an order the race checker
  // could take for synchronisation.
  std::atomic<bool> converted{false};
  std::thread utc([&] {
    tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 18;
    EXPECT_GT(timegm(&t), 0);
    converted.store(true, std::memory_order_relaxed);
  });
  std::thread local([&] {
    while (!converted.load(std::memory_order_relaxed)) std::this_thread::yield();
    tm t{};
    EXPECT_EQ(get_localtime(&t, 1), 0);
  });
  utc.join();
  local.join();
}

}  // namespace
