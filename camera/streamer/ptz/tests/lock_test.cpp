// The dome-line mutex: moves with the repeat timer on one thread, S2C gets on
// another; the simulator sees every frame whole and every reply matches its
// request.
#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "dome_fixture.h"
#include "dome_line.h"
#include "kandor.h"
#include "test_seams.h"

// The moves and the gets use the same descriptor from two threads. If frames interleaved, the
// simulator would count bad ones or a get would receive another record's bytes. Each of the three
// records therefore has its own distinct byte values.
TEST_F(DomeSimTest, MovesAndS2cShareTheLine) {
  init_event_loop();
  host_clock_override(1700000000LL * 1000000);
  PtzSerialSetting s{};
  s.ptz1_protocol = 1;
  s.ptz1_device = 1;
  ASSERT_EQ(ptzctrl_load_protocol(&s), 1);
  ASSERT_EQ(sim.ctl("record 22 31 32 33 34 35 36 37 38"), "ok");
  ASSERT_EQ(sim.ctl("record 23 41 42 43 44 45 46 47"), "ok");
  ASSERT_EQ(sim.ctl("record 25 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E"), "ok");

  constexpr int kMoves = 1500, kGets = 1200;
  std::atomic<int> sent{0};
  std::thread mover([&] {
    for (int i = 0; i < kMoves; ++i) {
      if (ptzctrl_send_command(sim.fd, 20 + i % 4, 1, 0) == 0) ++sent;
      // Moves the clock 60 ms on by hand, so repeats come due without real waiting. Only this
      // thread runs the event loop.
      host_clock_override(host_now_us() + 60000);
      event_loop(1);  // the repeat timer, as streamer main runs it
    }
  });
  int good = 0;
  for (int j = 0; j < kGets; ++j) {
    uint8_t rec[16] = {};
    switch (j % 3) {
      case 0:
        if (ptzS2C_CameraGet(sim.fd, rec) == 0 && hex_of(rec, 8) == "31 32 33 34 35 36 37 38") ++good;
        break;
      case 1:
        if (ptzS2C_MotorGet(sim.fd, rec) == 0 && hex_of(rec, 7) == "41 42 43 44 45 46 47") ++good;
        break;
      case 2:
        // The record is 14 bytes long; the zeroed last byte of the buffer must still be 0
        // afterwards.
        if (ptzS2C_SystemInfoGet(sim.fd, rec) == 0 && hex_of(rec, 14) == "51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E" &&
            rec[15] == 0)
          ++good;
        break;
    }
  }
  mover.join();
  ptzctrl_send_command(sim.fd, 40, 0, 0);
  EXPECT_EQ(good, kGets);
  EXPECT_EQ(sent.load(), kMoves);
  // The simulator may lag behind the last write, so its counters are polled before they are
  // judged. Repeats add engine frames, which is why that count is a minimum while the gets must
  // match exactly.
  ASSERT_TRUE(sim.wait([&](const std::vector<std::string>&) {
    std::istringstream in(sim.ctl("stats"));
    std::string w;
    long engine = 0, s2c = 0;
    in >> w >> engine >> w >> s2c;
    return engine >= kMoves + 3 && s2c >= kGets;
  }));
  std::istringstream in(sim.ctl("stats"));
  std::string w;
  long engine = 0, s2c = 0, maint = 0, bad = 0;
  in >> w >> engine >> w >> s2c >> w >> maint >> w >> bad;
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(s2c, kGets);
  EXPECT_GE(engine, kMoves + 3);
  // The clock and the event loop belong to the whole process, so both are put back for the tests
  // that follow.
  host_clock_override(0);
  init_event_loop();
}
