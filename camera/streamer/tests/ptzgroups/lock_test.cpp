// The camera-module lock: group exchanges of the PTZ thread, the codec
// thread's dome calls and the supervision's dome refresh never interleave on
// the line (domesim logs every request and its reply). Runs under TSan too.
#include <thread>

#include "dome_fixture.h"
#include "dome_line.h"
#include "ptz_test_support.h"
#include "test_seams.h"

using namespace ptzt;

namespace {

class LockTest : public DomeSimTest {
 protected:
  Box box;
  void SetUp() override {
    private_ipc();
    DomeSimTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(box.open());
    std::memset(&g_currset, 0, sizeof g_currset);
    set_model(2, 0, true);
    g_ptzDomeLine.store(sim.fd);
    ASSERT_EQ(sim.ctl("record 22 01 02 03 04 05 06 07 08"), "ok");
  }
  void TearDown() override {
    g_ptzDomeLine.store(-1);
    box.remove();
    DomeSimTest::TearDown();
  }
};

}  // namespace

TEST_F(LockTest, ModuleCallsNeverInterleave) {
  Reports reports;
  ASSERT_TRUE(reports.open());
  host_clock_override(1'700'000'000'000'000);
  streamerPTZ_ResetClocks();
  CodecTap tap;
  tap.install();
  std::atomic<int> failures{0};
  std::thread groups([&] {
    for (int i = 0; i < 25; ++i) {
      CamLock lock;
      streamerPTZ_HandleGroup(i % 2 ? 0x154 : 0x150, 1, nullptr);
    }
  });
  std::thread codec([&] {
    uint8_t rec[8];
    for (int i = 0; i < 25; ++i) {
      CamLock lock;
      if (ptzS2C_CameraGet(g_ptzDomeLine.load(), rec) != 0 || rec[0] != 1) ++failures;
    }
  });
  std::thread supervision([&] {
    for (int i = 0; i < 25; ++i) {
      host_clock_override(1'700'000'000'000'000 + int64_t{i + 1} * 1'100'000);
      streamerPTZ_Periodic(reports.queue);
    }
  });
  groups.join();
  codec.join();
  supervision.join();
  tap.remove();
  host_clock_override(0);
  reports.close();
  EXPECT_EQ(failures.load(), 0);
  // Every request is answered before the next one goes out.
  std::string pending;
  int pairs = 0;
  for (const std::string& l : sim.log()) {
    if (l.compare(0, 6, "rx AC ") == 0) {
      EXPECT_EQ(pending, "") << "request before the reply of " << pending;
      pending = l.substr(3, 8);
    } else if (l.compare(0, 6, "tx AC ") == 0) {
      EXPECT_NE(pending, "") << l;
      // The reply carries the request's code.
      EXPECT_EQ(l.substr(9, 2), pending.substr(6, 2)) << l;
      pending.clear();
      ++pairs;
    }
  }
  EXPECT_GE(pairs, 25 + 25 + 20);
}
