// JPEG push object: life cycle, on/off counting, refusals, per-channel
// pictures and concurrent pushers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "trovan.h"

namespace {

// Atomic because the concurrent test runs the callback on several threads, and global because a
// plain function pointer cannot carry the fixture.
std::atomic<int> g_callbacks{0};
std::atomic<int> g_last_channel{-1};

// Counts the call and then passes the picture on to the real sender, so the sent statistic moves
// as it would without the counter.
int count_push(const JpegmFrame* frame, int channel) {
  g_callbacks.fetch_add(1);
  g_last_channel.store(channel);
  return JPG_SND_Push(frame, channel);
}

// The frame borrows the vector's memory, so the vector must outlive it and must not be resized
// while the frame is in use.
JpegmFrame frame_of(const std::vector<uint8_t>& picture) {
  JpegmFrame f{};
  f.picture = picture.data();
  f.size = static_cast<uint32_t>(picture.size());
  return f;
}

class TrovanPush : public ::testing::Test {
 protected:
  // The process allows a single push object, so each test creates it here and has to have it
  // deleted before the next one starts.
  void SetUp() override {
    g_callbacks = 0;
    g_last_channel = -1;
    JpegmConfig config{0, 0, count_push};
    handle_ = jpegm_create(&config);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (handle_) jpegm_delete(handle_, JPEGM_DELETE_ALL);
  }
  JpegmStats stats() {
    JpegmStats s{};
    EXPECT_EQ(jpegm_GetStats(&s), 0);
    return s;
  }
  JpegmHandle handle_ = nullptr;
};

TEST_F(TrovanPush, LifeCycleAsTheStreamerDrivesIt) {
  JpegmConfig again{0, 0, nullptr};
  EXPECT_EQ(jpegm_create(&again), nullptr) << "one push object per process";
  ASSERT_NE(JPG_Start(), 0);
  std::vector<uint8_t> pic = {0xff, 0xd8, 1, 2, 3, 0xff, 0xd9};
  JpegmFrame f = frame_of(pic);

  // Created off: pictures are dropped and counted.
  EXPECT_EQ(jpegm_PushFrame(&f, 0), 1);
  EXPECT_EQ(stats().dropped, 1u);
  EXPECT_EQ(stats().pushed, 0u);
  EXPECT_EQ(g_callbacks.load(), 0);

  // Codec running: kept, and handed to the sender.
  ASSERT_EQ(jpegm_OnOff(handle_, 1), 0);
  // Just the difference is checked, so the test also holds when an earlier one in this process has
  // sent pictures.
  uint64_t sent_before = stats().sent;
  EXPECT_EQ(jpegm_PushFrame(&f, 0), 0);
  JpegmStats s = stats();
  EXPECT_EQ(s.exists, 1);
  EXPECT_EQ(s.started, 1);
  EXPECT_EQ(s.on, 1);
  EXPECT_EQ(s.pushed, 1u);
  EXPECT_EQ(s.sent, sent_before + 1);
  EXPECT_EQ(g_callbacks.load(), 1);
  EXPECT_EQ(g_last_channel.load(), 0);
  std::vector<uint8_t> out(16);
  uint32_t size = 0;
  EXPECT_EQ(jpegm_GetLatest(0, out.data(), 16, &size), 7);
  EXPECT_EQ(size, 7u);
  out.resize(7);
  EXPECT_EQ(out, pic);

  // Service stopped: still kept, nothing sent.
  JPG_Stop();
  // A stopped service does not make the push fail: the picture is stored and counted as pushed,
  // but the callback count stays at 1.
  EXPECT_EQ(jpegm_PushFrame(&f, 0), 0);
  EXPECT_EQ(g_callbacks.load(), 1);
  EXPECT_EQ(stats().pushed, 2u);

  // Codec stopped.
  ASSERT_EQ(jpegm_OnOff(handle_, 0), 0);
  EXPECT_EQ(jpegm_PushFrame(&f, 0), 1);
  EXPECT_EQ(stats().dropped, 2u);

  // Way down.
  EXPECT_EQ(jpegm_delete(handle_, 2), -1) << "only the camera's delete mode";
  EXPECT_EQ(jpegm_delete(handle_, JPEGM_DELETE_ALL), 0);
  // Keeps TearDown from deleting the object a second time.
  handle_ = nullptr;
  s = stats();
  EXPECT_EQ(s.exists, 0);
  EXPECT_EQ(s.started, 0);
  EXPECT_EQ(jpegm_PushFrame(&f, 0), -1);
  // Without a push object the service refuses to start, so JPG_Start has to come after
  // jpegm_create.
  EXPECT_EQ(JPG_Start(), 0);
}

TEST_F(TrovanPush, BadPushesAreRefused) {
  ASSERT_EQ(jpegm_OnOff(handle_, 1), 0);
  std::vector<uint8_t> pic(100, 0x11);
  // The buffer really has one byte more than the limit, so the refusal is tested with readable
  // memory.
  std::vector<uint8_t> huge(JPEGM_MAX_PICTURE + 1, 0);
  struct Case {
    const char* what;
    const void* picture;
    uint32_t size;
    int channel;
  } cases[] = {
      {"no picture", nullptr, 100, 0},
      {"size 0", pic.data(), 0, 0},
      {"too large", huge.data(), JPEGM_MAX_PICTURE + 1, 0},
      {"channel -1", pic.data(), 100, -1},
      {"channel past the end", pic.data(), 100, JPEGM_MAX_CHANNELS},
  };
  for (const Case& c : cases) {
    JpegmFrame f{};
    f.picture = c.picture;
    f.size = c.size;
    EXPECT_EQ(jpegm_PushFrame(&f, c.channel), -1) << c.what;
  }
  EXPECT_EQ(jpegm_PushFrame(nullptr, 0), -1);
  // A refused push counts neither as pushed nor as dropped; dropped is kept for valid pictures
  // that arrive while the object is off.
  EXPECT_EQ(stats().pushed, 0u);
  EXPECT_EQ(stats().dropped, 0u);
  // A non-null pointer that is not the live handle: it must be refused without changing the real
  // object, which TearDown still deletes.
  JpegmHandle other = reinterpret_cast<JpegmHandle>(&pic);
  EXPECT_EQ(jpegm_OnOff(other, 1), -1);
  EXPECT_EQ(jpegm_delete(other, JPEGM_DELETE_ALL), -1);
  EXPECT_EQ(jpegm_create(nullptr), nullptr);
  EXPECT_EQ(jpegm_GetStats(nullptr), -1);
}

TEST_F(TrovanPush, EachChannelKeepsItsLatestPicture) {
  ASSERT_EQ(jpegm_OnOff(handle_, 1), 0);
  std::vector<uint8_t> a(10, 0xaa), b(20, 0xbb), c(30, 0xcc);
  JpegmFrame fa = frame_of(a), fb = frame_of(b), fc = frame_of(c);
  ASSERT_EQ(jpegm_PushFrame(&fa, 0), 0);
  ASSERT_EQ(jpegm_PushFrame(&fb, 1), 0);
  ASSERT_EQ(jpegm_PushFrame(&fc, 0), 0);
  std::vector<uint8_t> out(64);
  uint32_t size = 0;
  EXPECT_EQ(jpegm_GetLatest(0, out.data(), 64, &size), 30);
  EXPECT_EQ(out[0], 0xcc);
  EXPECT_EQ(jpegm_GetLatest(1, out.data(), 64, &size), 20);
  EXPECT_EQ(out[0], 0xbb);
  // A valid channel without a picture gives 0 and size 0, unlike a channel out of range, which
  // gives -1.
  EXPECT_EQ(jpegm_GetLatest(2, out.data(), 64, &size), 0);
  EXPECT_EQ(size, 0u);
  // With 29 bytes for a picture of 30 the call fails but still reports the 30 needed, so a caller
  // can enlarge its buffer.
  EXPECT_EQ(jpegm_GetLatest(0, out.data(), 29, &size), -1) << "buffer too small";
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(jpegm_GetLatest(JPEGM_MAX_CHANNELS, out.data(), 64, &size), -1);
}

TEST_F(TrovanPush, ConcurrentPushersAreAllCounted) {
  // The service must run before the threads start: while it is stopped, kept pictures do not reach
  // the callback, and the last comparison would fail.
  ASSERT_NE(JPG_Start(), 0);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([t] {
      std::vector<uint8_t> pic(64, static_cast<uint8_t>(t));
      JpegmFrame f = frame_of(pic);
      for (int i = 0; i < kEach; ++i) jpegm_PushFrame(&f, t % JPEGM_MAX_CHANNELS);
    });
  }
  // Switch on and off while they push: every picture is either kept or dropped.
  for (int i = 0; i < 200; ++i) jpegm_OnOff(handle_, i % 2);
  // The counters are read after the join, when no push is under way. The split between kept and
  // dropped depends on timing, but the sum must be 4 * 500 = 2000, and each kept picture must have
  // caused one callback.
  for (std::thread& p : pushers) p.join();
  JpegmStats s = stats();
  EXPECT_EQ(s.pushed + s.dropped, static_cast<uint64_t>(kThreads * kEach));
  EXPECT_EQ(static_cast<uint64_t>(g_callbacks.load()), s.pushed);
}

}  // namespace
