// Shared state of the streamer process: the thread table's attributes, and
// the words that main and the codec and AE/AWB threads share. The concurrent
// cases run under ThreadSanitizer (label "tsan"); under AddressSanitizer the
// JPEG push case also shows that no switch reaches a deleted object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>

#include "codec_ops.h"
#include "extapi_internal.h"
#include "imgproc.h"
#include "kandor.h"
#include "streamer.h"
#include "trovan.h"

namespace {

// Runs the streamer's own functions on two threads at once, the test body acting as main and a
// helper thread as the codec or AE/AWB thread. Each concurrent test sets up its state first,
// starts the helper, does main's work in a loop, then sets a stop flag and joins before checking
// the totals. The shared words under test are the efocus seconds, the installed JPEG push object
// and the capture size. One further test checks the thread table's attributes. The fixture gives
// each test its own camera root and removes it afterwards.
class SharedState : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/streamer-shared-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    host_clock_override(0);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string root_;
};

// Reports the guard size the running thread really has, not the one requested. If the attributes
// can't be read, guard stays 0 and the caller's check fails.
void* report_guard(void* out) {
  pthread_attr_t attr;
  size_t guard = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
  }
  *static_cast<size_t*>(out) = guard;
  return nullptr;
}

TEST_F(SharedState, EveryThreadRowHasAttributesWithAStackGuardPage) {
  struct Case {
    int sensor_type;
    int rows;
  };
  for (const Case& c : {Case{1, 4}, Case{2, 3}, Case{5, 3}}) {
    SCOPED_TRACE(c.sensor_type);
    ASSERT_EQ(streamer_PrepareThreads(c.sensor_type), c.rows);
    for (int i = 0; i <= c.rows; ++i) {  // the listener row too
      size_t guard = 0;
      ASSERT_EQ(pthread_attr_getguardsize(&g_streamer.threads[i].attr, &guard), 0);
      EXPECT_GT(guard, 0u) << "row " << i;
    }
    size_t seen = 0;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &g_streamer.threads[0].attr, report_guard, &seen), 0);
    // The join also orders the thread's write to seen before the read below.
    pthread_join(t, nullptr);
    EXPECT_GT(seen, 0u);
  }
  EXPECT_EQ(streamer_PrepareThreads(7), -1);
}

TEST_F(SharedState, EFocusSecondsCountedOnMainWhileTheCodecThreadReadsThem) {
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    g_currset.liveview.tv_efocus = 1;
    g_currset.liveview.tv_efocus_t = 1000;  // far from expiring
    g_currset.liveview.tv_source = 0;
  }
  g_streamer.efocus_count = 0;
  int64_t t = 1'700'000'000'000'000;
  host_clock_override(t);
  int queue = -1;
  streamer_OnTick(0, &queue);  // sets the tick's mark
  std::atomic<bool> stop{false};
  std::atomic<int> active{0};
  std::thread codec([&] {
    // The body runs before the flag is tested, so at least one read happens even if main finishes
    // first; the check that active is above 0 relies on this.
    do active += streamerCodec_EFocusActive() ? 1 : 0;
    while (!stop.load());
  });
  constexpr int kSeconds = 200;
  for (int i = 1; i <= kSeconds; ++i) {
    // Each step is 1.1 s, just over a second, so each tick counts exactly one: 200 ticks give 200.
    // That is well below the 1000 set above, so efocus stays active throughout.
    host_clock_override(t + i * 1'100'000);
    streamer_OnTick(0, &queue);
  }
  stop = true;
  codec.join();
  EXPECT_EQ(g_streamer.efocus_count.load(), kSeconds);
  EXPECT_GT(active.load(), 0);
  std::lock_guard<std::mutex> l(g_currsetLock);
  g_currset.liveview.tv_efocus = 0;
}

int g_pushes = 0;
int count_push(const JpegmFrame*, int) { return ++g_pushes; }

TEST_F(SharedState, JpegPushObjectIsNeverSwitchedAfterMainTookIt) {
  std::atomic<bool> stop{false};
  std::atomic<int> switched{0};
  std::thread codec([&] {
    for (int on = 0; !stop.load(); on ^= 1)
      if (streamer_JpegPushOnOff(on) == 0) ++switched;
  });
  for (int round = 0; round < 300; ++round) {
    JpegmConfig cfg{};
    cfg.push = count_push;
    JpegmHandle h = jpegm_create(&cfg);
    ASSERT_NE(h, nullptr);
    streamer_JpegPushSet(h);
    std::this_thread::yield();
    // The object must be taken out before it is deleted. From then on the codec thread finds
    // nothing installed and gets -1 instead of switching a freed object.
    void* taken = streamer_JpegPushTake();
    ASSERT_EQ(taken, static_cast<void*>(h));
    ASSERT_EQ(jpegm_delete(h, JPEGM_DELETE_ALL), 0);
  }
  stop = true;
  codec.join();
  EXPECT_EQ(streamer_JpegPushOnOff(1), -1);  // none installed
  EXPECT_EQ(streamer_JpegPushTake(), nullptr);
}

TEST_F(SharedState, AeAwbReadsTheCaptureSizeWhileAClassOneCreateClearsTheState) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  int w0 = 0, h0 = 0;
  ExtApi_CaptureSize(&w0, &h0);
  std::thread aeawb([&] {
    while (!stop.load()) {
      // Starting from -1 makes a call that leaves an output unwritten count as torn.
      int w = -1, h = -1;
      imgProc_CaptureSize(&w, &h);
      if (w != w0 || h != h0) ++torn;
    }
  });
  // The clearing half of a class-1 create, as the codec thread runs it.
  for (int i = 0; i < 2000; ++i) ExtApi_SysStateInit(&g_extapi.state, 0);
  stop = true;
  aeawb.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
