// Sending protocol commands against the dome simulator, on the injectable
// clock; the direction line through the GPIO log.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "dome_fixture.h"
#include "dome_line.h"
#include "kandor.h"
#include "test_seams.h"

namespace {

constexpr int64_t kT0 = 1700000000LL * 1000000;

class SendTest : public DomeSimTest {
 protected:
  void SetUp() override {
    DomeSimTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    init_event_loop();
    // The line's own waits (1 ms direction switches, 3 ms between stops)
    // leave the clock alone here: the timer's periods are counted exactly.
    seam::advance(0);
    host_clock_override(kT0);
    use(1);
  }
  void TearDown() override {
    // Leave no timer behind for the next test.
    if (sim.fd > 0) ptzctrl_send_command(sim.fd, 40, 0, 0);
    init_event_loop();
    DomeSimTest::TearDown();
  }
  void use(int protocol) {
    ASSERT_EQ(sim.ctl("protocol " + std::to_string(protocol)), "ok");
    PtzSerialSetting s{};
    s.ptz1_protocol = static_cast<int8_t>(protocol);
    s.ptz1_device = 1;
    ASSERT_EQ(ptzctrl_load_protocol(&s), 1);
  }
  // Runs the event loop in 10 ms steps of the clock for ms.
  void run_for(int ms) {
    for (int t = 0; t < ms; t += 10) {
      host_clock_override(host_now_us() + 10000);
      event_loop(1);
    }
  }
  std::string expected(int index) {
    EXPECT_EQ(ptzctrl_build_command(index), 0);
    uint8_t out[PTZ_PROTOCOL_OUT];
    int n = ptzctrl_last_command(out);
    return "rx " + hex_of(out, static_cast<size_t>(n));
  }
  size_t count(const std::string& line) {
    auto rx = sim.lines("rx ");
    return static_cast<size_t>(std::count(rx.begin(), rx.end(), line));
  }
};

}  // namespace

TEST_F(SendTest, RepeatedMoveEndsAtItsDeadline) {
  const std::string up = expected(20);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 20, 1, 1000), 0);
  EXPECT_EQ(ptzctrl_repeat_deadline(), kT0 / 1000 + 1000);
  EXPECT_GT(ptzctrl_repeat_handle(), 0);
  run_for(1300);
  EXPECT_EQ(ptzctrl_repeat_handle(), 0);
  EXPECT_EQ(ptzctrl_repeat_deadline(), 0);
  // Sent at 0, then every 200 ms while before the deadline: 200, 400, 600, 800.
  ASSERT_TRUE(sim.wait_lines("rx ", 5));
  ptzctrl_send_command(sim.fd, 75, 0, 0);  // a later frame: everything before it has arrived
  ASSERT_TRUE(sim.wait_lines("rx ", 6));
  EXPECT_EQ(count(up), 5u);
  // The sink kept the moves as a position (tilt speed 3 per packet).
  auto pos = sim.lines("pos ");
  ASSERT_FALSE(pos.empty());
  EXPECT_EQ(pos.back(), "pos 0 15 0");
}

TEST_F(SendTest, Protocol13RepeatsEvery20ms) {
  use(13);
  const std::string up = expected(20);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 20, 1, 1000), 0);
  run_for(1100);
  EXPECT_EQ(ptzctrl_repeat_handle(), 0);
  ptzctrl_send_command(sim.fd, 40, 0, 0);
  ASSERT_TRUE(sim.wait_lines("rx ", 53));
  EXPECT_EQ(count(up), 50u);  // at 0 and at 20 .. 980
}

TEST_F(SendTest, SecondMoveChangesTheBytesNotTheDeadline) {
  const std::string up = expected(20), right = expected(22);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 20, 1, 1000), 0);
  run_for(300);
  const int handle = ptzctrl_repeat_handle();
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 22, 1, 5000), 0);
  EXPECT_EQ(ptzctrl_repeat_handle(), handle);
  EXPECT_EQ(ptzctrl_repeat_deadline(), kT0 / 1000 + 1000);
  run_for(1000);
  EXPECT_EQ(ptzctrl_repeat_handle(), 0);
  ptzctrl_send_command(sim.fd, 75, 0, 0);
  ASSERT_TRUE(sim.wait_lines("rx ", 7));
  EXPECT_EQ(count(up), 2u);     // 0, 200
  EXPECT_EQ(count(right), 4u);  // 300, then 400, 600, 800 by the timer
}

TEST_F(SendTest, RepeatFlagZeroSendsOnce) {
  const std::string up = expected(20);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 20, 1, 0), 0);  // no deadline
  run_for(250);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 21, 0, 1000), 0);
  EXPECT_EQ(ptzctrl_repeat_handle(), 0);
  EXPECT_EQ(ptzctrl_repeat_deadline(), 0);
  run_for(1000);
  ptzctrl_send_command(sim.fd, 75, 0, 0);
  ASSERT_TRUE(sim.wait_lines("rx ", 4));
  EXPECT_EQ(count(up), 2u);
  EXPECT_EQ(count(expected(21)), 1u);
}

TEST_F(SendTest, StopIsThreeIdenticalPackets3msApart) {
  const std::string stop = expected(40);
  seam::reset();
  seam::advance(0);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 40, 0, 0), 0);
  auto sleeps = seam::sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 3000), 2);
  // transmit 1 ms, receive 1 ms per send, 3 ms between the sends
  EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000, 3000, 1000, 1000, 3000, 1000, 1000}));
  ASSERT_TRUE(sim.wait_lines("rx ", 3));
  EXPECT_EQ(count(stop), 3u);
}

TEST_F(SendTest, EmptyLinesAndRefusedIndices) {
  // s0100 has no line 30 (count 000) and none for 41: 41 falls back to 40.
  EXPECT_EQ(ptzctrl_send_command(sim.fd, 30, 0, 0), -1);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 20, 1, 0), 0);
  const int handle = ptzctrl_repeat_handle();
  ASSERT_GT(handle, 0);
  for (int refused : {107, 117, 19, 35, 55, 67, 85, 96, 200, -1}) {
    EXPECT_EQ(ptzctrl_send_command(sim.fd, refused, 1, 0), -1) << refused;
    EXPECT_EQ(ptzctrl_repeat_handle(), handle) << refused;
  }
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 41, 0, 0), 0);
  EXPECT_EQ(ptzctrl_repeat_handle(), 0);
  ASSERT_TRUE(sim.wait_lines("rx ", 4));
  EXPECT_EQ(count(expected(40)), 3u);
}

TEST_F(SendTest, SingleCommandRemovesTheTimer) {
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 22, 1, 0), 0);
  ASSERT_GT(ptzctrl_repeat_handle(), 0);
  ptzctrl_set_param(4, 9);
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 75, 0, 0), 0);
  EXPECT_EQ(ptzctrl_repeat_handle(), 0);
  run_for(600);
  ASSERT_TRUE(sim.wait_lines("rx ", 2));
  EXPECT_EQ(sim.lines("rx ").back(), "rx FF 01 00 07 00 09 11");
  EXPECT_EQ(sim.lines("rx ").size(), 2u);
}

TEST_F(SendTest, ShortcutPackets) {
  EXPECT_EQ(ptzctrl_send_shortcut(sim.fd, 1, 1, 5), -1);  // protocol 1 has none
  use(2);
  EXPECT_EQ(ptzctrl_send_shortcut(sim.fd, 1, 1, 0x35), 1);
  EXPECT_EQ(ptzctrl_send_shortcut(sim.fd, 1, 0, 0x35), 1);
  ASSERT_TRUE(sim.wait_lines("rx ", 2));
  use(12);
  EXPECT_EQ(ptzctrl_send_shortcut(sim.fd, 300, 1, 0x135), 1);
  EXPECT_EQ(ptzctrl_send_shortcut(sim.fd, 1, 0, 7), 1);
  ASSERT_TRUE(sim.wait_lines("rx ", 4));
  EXPECT_EQ(sim.lines("rx "), (std::vector<std::string>{
                                  "rx A5 01 2C 83 85 55 2F",
                                  "rx A5 01 2D 83 85 55 30",
                                  "rx FA 51 2C 18 35 00 C4",
                                  "rx FA 50 01 19 07 00 6B",
                              }));
}

TEST_F(SendTest, DirectionLine) {
  auto levels = [&] {
    std::string s;
    for (const std::string& l : sim.gpio_log()) s += l.substr(l.size() - 1);
    return s;
  };
  std::string before = levels();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), '0');  // the load ended in receive
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 75, 0, 0), 0);
  EXPECT_EQ(levels(), before + "10");
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 20, 1, 0), 0);
  EXPECT_EQ(levels(), before + "1010");
  run_for(450);  // two repeats: transmit kept
  EXPECT_EQ(levels(), before + "101011");
  ASSERT_EQ(ptzctrl_send_command(sim.fd, 40, 0, 0), 0);
  EXPECT_EQ(levels(), before + "101011101010");
  use(1);
  EXPECT_EQ(levels(), before + "1010111010100");
  for (const std::string& l : sim.gpio_log()) EXPECT_NE(l.find(" 005 "), std::string::npos) << l;
}
