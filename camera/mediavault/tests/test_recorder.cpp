// The recorder end to end on small cards: frames through the intake, the
// "record" thread, the writer; the card is then read by the independent
// Python reader and compared with golden values computed from the card tables.
#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rec_test_util.h"
#include "sysutil.h"

using namespace rt;

GlobalSetting g_currset;

// A thread start that fails on request: the library's call reaches this one
// first, the others go on to libkandor's.
std::atomic<bool> g_fail_thread_start{false};

int TH_Run(TH_Handle* th) {
  if (g_fail_thread_start.load()) return 0;
  using Fn = int (*)(TH_Handle*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_Z6TH_RunP9TH_Handle"));
  return real ? real(th) : 0;
}

// Writes and flushes of the card's files in call order, while a test listens:
// the library's calls reach these first and go on to the real ones.
struct CardOp {
  char kind;         // 'w' write, 'f' flush
  std::string file;  // name inside the device folder
  uint64_t off, len;
};
std::atomic<bool> g_ops_on{false};
std::mutex g_ops_mu;
std::vector<CardOp> g_ops;

namespace {
void log_op(char kind, int fd, uint64_t off, uint64_t len) {
  if (!g_ops_on.load()) return;
  char link[48], name[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, name, sizeof name - 1);
  if (n <= 0) return;
  name[n] = 0;
  const char* base = std::strrchr(name, '/');
  std::lock_guard lk(g_ops_mu);
  g_ops.push_back({kind, base ? base + 1 : name, off, len});
}
}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t len, off_t off) {
  using Fn = ssize_t (*)(int, const void*, size_t, off_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite"));
  log_op('w', fd, uint64_t(off), len);
  return real(fd, buf, len, off);
}

extern "C" int fdatasync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
  log_op('f', fd, 0, 0);
  return real(fd);
}

namespace {

int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') ++n;
  if (d) closedir(d);
  return n;
}

const int64_t T0 = utc(2013, 11, 5, 10, 20, 30);

TEST(RecordCard, FreshCardMatchesTheTables) {
  Card card(3);
  EXPECT_EQ(card.check("fresh_card.py"), 0);
}

TEST(RecordCard, FirstAndSecondBlock) {
  Card card(4);
  start_recorder();
  for (int s = 0; s < 5; ++s) feed_second(T0 + s);
  stop_recorder();
  EXPECT_EQ(card.check("two_blocks.py"), 0);
  EXPECT_EQ(card.verify(), 0);
}

TEST(RecordCard, ResolutionChangeInsideASecondMakesTwoBlocks) {
  Card card(4);
  start_recorder();
  int64_t t = T0 * 1000000;
  feed(kSps320x240, t);
  feed(kPps, t);
  feed(slice(0x65, 20, 0xAA), t);
  feed(slice(0x41, 20, 1), t + 40000);
  feed(kSps160x240, t + 80000);
  feed(kPps, t + 80000);
  feed(slice(0x65, 20, 0xBB), t + 80000);
  feed(slice(0x41, 20, 2), t + 120000);
  for (int s = 1; s <= 3; ++s) feed_second(T0 + s);
  stop_recorder();
  EXPECT_EQ(card.check("resolution_change.py"), 0);
  EXPECT_EQ(card.verify(), 0);
}

TEST(RecordCard, PreAndPostEventAroundAnEvent) {
  Card card(4);
  g_currset.record.record_continuous = 0;
  g_currset.record.record_pre_time = 2;
  g_currset.record.record_post_time = 2;
  start_recorder();
  for (int s = 0; s < 3; ++s) feed_second(T0 + s);
  // Second 33: the event starts before its IDR and stops right after it.
  int64_t t = (T0 + 3) * 1000000;
  feed(kSps320x240, t);
  feed(kPps, t);
  RecEventMessage start{1, 1}, stop{3, 1};
  ASSERT_EQ(Record_Event_Set(&start), 1);
  EXPECT_EQ(sdWriterM_Event_Get(), 0x02);
  feed(slice(0x65, 20, 0xAA), t);
  ASSERT_EQ(Record_Event_Set(&stop), 1);
  EXPECT_EQ(sdWriterM_Event_Get(), 0);
  for (int i = 1; i <= 4; ++i) feed(slice(0x41, 20, uint8_t(i)), t + i * 40000);
  for (int s = 4; s < 8; ++s) feed_second(T0 + s);
  stop_recorder();
  EXPECT_EQ(card.check("events.py"), 0);
  EXPECT_EQ(card.verify(), 0);
}

TEST(RecordCard, EventFlagsFollowStartAndStop) {
  Card card(2);
  start_recorder();
  RecEventMessage a{1, 1}, b{1, 3}, stop{3, 5}, other{2, 4};
  Record_Event_Set(&a);
  Record_Event_Set(&b);
  EXPECT_EQ(sdWriterM_Event_Get(), 0x0A);
  Record_Event_Set(&other);  // neither start nor stop
  EXPECT_EQ(sdWriterM_Event_Get(), 0x0A);
  Record_Event_Set(&stop);
  EXPECT_EQ(sdWriterM_Event_Get(), 0);
  // Refused while the card is not usable.
  g_currset.record.storage_state = 5;
  EXPECT_EQ(Record_Event_Set(&a), 0);
  EXPECT_EQ(sdWriterM_Event_Get(), 0);
  EXPECT_EQ(Record_Event_Set(nullptr), 0);
  g_currset.record.storage_state = 6;
  stop_recorder();
}

TEST(RecordCard, ClockStepBackStartsASegment) {
  Card card(4);
  start_recorder();
  for (int s = 0; s < 4; ++s) feed_second(T0 + s);
  for (int s = 0; s < 4; ++s) feed_second(T0 - 120 + s);
  stop_recorder();
  EXPECT_EQ(card.check("clock_back.py"), 0);
  EXPECT_EQ(card.verify(), 0);
}

// Seconds of 5 MiB frames: a record file takes four of them.
void big_second(int64_t sec) { feed_second(sec, 5242880, 5242880, kSps320x240, 4); }

void fill_ring(bool overwrite) {
  Card card(3);
  g_currset.record.record_overwrite = overwrite ? 1 : 0;
  start_recorder();
  for (int s = 0; s < 17; ++s) big_second(T0 + s);
  stop_recorder();
  EXPECT_EQ(card.check(overwrite ? "wrap_overwrite.py" : "full_no_overwrite.py"), 0);
  EXPECT_EQ(card.verify(), 0);
}

TEST(RecordCard, ThreeFileRingWrapsAndOverwritesTheOldestFile) { fill_ring(true); }
TEST(RecordCard, FullCardWithoutOverwriteKeepsItsRecording) { fill_ring(false); }

// The card fills with overwrite off (seconds 42 and 43 find no room), then the
// user switches overwrite on: the next second rotates into file 1 as a new
// segment; file 3 keeps its four seconds intact.
TEST(RecordCard, OverwriteSwitchedOnAfterTheCardFilledRotatesIntoTheOldestFile) {
  Card card(3);
  g_currset.record.record_overwrite = 0;
  start_recorder();
  for (int s = 0; s < 17; ++s) big_second(T0 + s);
  g_currset.record.record_overwrite = 1;
  Record_Setup_Info(&g_currset.record);
  Record_Setup_Check();
  for (int s = 17; s < 19; ++s) big_second(T0 + s);  // seconds 44 and 45 are written
  stop_recorder();
  EXPECT_EQ(card.check("full_then_overwrite.py"), 0);
  EXPECT_EQ(card.verify(), 0);
}

// Writes fail while seconds cross into the next file of a full ring (file 1,
// holding the oldest recording, is entered): nothing recorded is described
// wrongly, and once writes succeed again the batch rotates into file 1. With
// a 4 KiB limit only headers land (the index clean-up of file 1 fails, so it
// is not emptied); with 24 MiB the indexes are cleaned, file 1 is emptied and
// the data write stops part way through its old first block.
class FailedBoundaryWrite : public ::testing::TestWithParam<rlim_t> {};

TEST_P(FailedBoundaryWrite, KeepsTheRecordedSeconds) {
  Card card(3);
  start_recorder();
  // Seconds 30 .. 41 fill files 1, 2, 3; second 42 is flushed by the first
  // frame of second 45 and needs file 1.
  for (int s = 0; s < 15; ++s) big_second(T0 + s);
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {
  }, lim{};
  getrlimit(RLIMIT_FSIZE, &old);
  lim = old;
  lim.rlim_cur = GetParam();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  big_second(T0 + 15);  // second 42 fails
  big_second(T0 + 16);  // second 43 fails
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(card.verify(), 0);
  for (int s = 17; s < 20; ++s) big_second(T0 + s);  // seconds 44 .. 46 are written
  stop_recorder();
  EXPECT_EQ(card.check("failed_boundary_write.py"), 0);
  EXPECT_EQ(card.verify(), 0);
}

INSTANTIATE_TEST_SUITE_P(RecordCard, FailedBoundaryWrite, ::testing::Values(rlim_t{4096}, rlim_t{24} << 20));

TEST(RecordCard, InterruptedWriteIsRepairedOnOpen) {
  Card card(4);
  start_recorder();
  for (int s = 0; s < 6; ++s) feed_second(T0 + s);
  stop_recorder();
  // The third block's data never reached the card, its list entry and the
  // header did (a write cache that reordered them).
  int fd = open((card.dir + "/1.rec").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t zero[96] = {};
  ASSERT_EQ(pwrite(fd, zero, sizeof zero, 4352 + 2 * 704), 96);
  close(fd);
  start_recorder();  // opening the writer repairs the file
  EXPECT_EQ(card.check("repaired.py"), 0);
  for (int s = 6; s < 10; ++s) feed_second(T0 + s);
  stop_recorder();
  EXPECT_EQ(card.check("repaired_continued.py"), 0);
  EXPECT_EQ(card.verify(), 0);
}

// The order that keeps a card readable whatever part of the page cache an
// interruption loses: a record file's header is written only once the data
// and list entries it counts were flushed; no index file is written while a
// header waits for its flush (an index never points at a block that its
// file does not count yet); and a second that touches no index costs one
// flush. Rotations, the wrap into the oldest file, an event and a minute
// boundary are all crossed.
TEST(RecordCard, HeadersAndIndexesFollowTheFlushedData) {
  Card card(3);
  g_currset.record.record_overwrite = 1;
  {
    std::lock_guard lk(g_ops_mu);
    g_ops.clear();
  }
  g_ops_on = true;
  start_recorder();
  for (int s = 0; s < 17; ++s) {
    if (s == 6) {
      RecEventMessage start{1, 1};
      ASSERT_EQ(Record_Event_Set(&start), 1);
    }
    if (s == 8) {
      RecEventMessage stop{3, 1};
      ASSERT_EQ(Record_Event_Set(&stop), 1);
    }
    big_second(T0 + 20 + s);  // 10:20:50 .. 10:21:06
  }
  stop_recorder();
  g_ops_on = false;
  std::vector<CardOp> ops;
  {
    std::lock_guard lk(g_ops_mu);
    ops.swap(g_ops);
  }
  auto is_rec = [](const std::string& f) { return f.size() > 4 && f.compare(f.size() - 4, 4, ".rec") == 0; };
  std::map<std::string, bool> data_unflushed, header_unflushed;
  int index_writes = 0, steady = 0;
  // Per stretch between two data writes: flushes of record files, and
  // whether an index or a header region was written in it.
  int flushes = -1;
  bool busy = false;
  for (size_t i = 0; i < ops.size(); ++i) {
    const CardOp& op = ops[i];
    bool rec = is_rec(op.file);
    if (op.kind == 'f') {
      if (rec) {
        data_unflushed[op.file] = false;
        header_unflushed[op.file] = false;
        if (flushes >= 0) ++flushes;
      }
      continue;
    }
    if (rec && op.off >= REC_FIRST_BLOCK) {
      if (op.off < REC_DATA_LIMIT) {
        if (flushes >= 0 && !busy) {
          EXPECT_EQ(flushes, 1) << "op " << i << ": a second without index writes";
          ++steady;
        }
        flushes = 0;
        busy = false;
      }
      data_unflushed[op.file] = true;
    } else if (rec) {
      EXPECT_FALSE(data_unflushed[op.file]) << "op " << i << ": header of " << op.file << " before its data's flush";
      header_unflushed[op.file] = true;
      busy = busy || op.off == 0;
    } else {
      ++index_writes;
      busy = true;
      for (auto& [f, waiting] : header_unflushed)
        EXPECT_FALSE(waiting) << "op " << i << ": " << op.file << " written while the header of " << f
                              << " waits for its flush";
    }
  }
  EXPECT_GT(index_writes, 0);
  EXPECT_GE(steady, 3);
  EXPECT_EQ(card.verify(), 0);
}

TEST(RecordCard, GarbageBlockListDoesNotCrashTheWriter) {
  Card card(2);
  // A header claiming far more blocks than a file can hold, and a list of noise.
  int fd = open((card.dir + "/1.rec").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  RecFileHeader h{};
  h.magic = 1;
  h.block_count = 0xFFFFFFF0u;
  ASSERT_EQ(pwrite(fd, &h, sizeof h, 0), ssize_t(sizeof h));
  std::vector<uint8_t> noise(168 * 64);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 7);
  for (size_t i = 0; i < noise.size(); i += 168) noise[i] = 4;  // block type words
  ASSERT_EQ(pwrite(fd, noise.data(), noise.size(), off_t(REC_FILE_SIZE - noise.size())), ssize_t(noise.size()));
  close(fd);
  start_recorder();
  for (int s = 0; s < 4; ++s) feed_second(T0 + s);
  stop_recorder();
  int rc = -1;
  shell_out("python3 '" + source_dir() + "/card_reader.py' dump '" + card.dir + "' >/dev/null 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(card.check("two_blocks_first_only.py"), 0);
}

// Status words published into RecordSetting: recording, then a write failure
// that lasts, held until the settings owner changes the storage setting.
TEST(RecordStatus, PublishedWithinTwoSecondsAndHeldWhileTheFailureLasts) {
  Card card(4);
  start_recorder();
  int64_t s = T0;
  auto second = [&] {
    feed_second(s++);
    REC_CheckStatusChange();
  };
  for (int i = 0; i < 5; ++i) second();
  EXPECT_EQ(g_currset.record.recorder_status, 1u);
  EXPECT_EQ(g_currset.record.recorder_bad_storage, 0u);

  // Writes past the first 4 KiB of any file now fail in the kernel.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {
  }, lim{};
  getrlimit(RLIMIT_FSIZE, &old);
  lim = old;
  lim.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  second();
  second();  // two card seconds after the failing write
  EXPECT_EQ(g_currset.record.recorder_status, 0u);
  EXPECT_EQ(g_currset.record.recorder_bad_storage, 2u);
  for (int i = 0; i < 5; ++i) {
    second();
    EXPECT_EQ(g_currset.record.recorder_bad_storage, 2u);
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  // The card works again, but nobody has looked at it: still bad.
  for (int i = 0; i < 4; ++i) second();
  EXPECT_EQ(g_currset.record.recorder_bad_storage, 2u);
  // The settings owner checks the card and says it is ready again.
  g_currset.record.storage.sd_removed = 0;
  g_currset.record.storage.info_word += 1;
  for (int i = 0; i < 5; ++i) second();
  EXPECT_EQ(g_currset.record.recorder_status, 1u);
  EXPECT_EQ(g_currset.record.recorder_bad_storage, 0u);
  stop_recorder();
}

TEST(RecordStatus, CheckRunsOncePerSecond) {
  Card card(2);
  start_recorder();
  host_clock_override(T0 * 1000000);
  REC_CheckStatusChange();
  g_currset.record.recorder_status = 77;
  EXPECT_EQ(REC_CheckStatusChange(), 0);  // same second: nothing
  EXPECT_EQ(g_currset.record.recorder_status, 77u);
  stop_recorder();
}

TEST(RecordControl, DisabledRecordingPausesAndEmptiesTheQueues) {
  Card card(2);
  start_recorder();
  feed_second(T0);
  g_currset.record.record_enable = 0;
  Record_Setup_Info(&g_currset.record);
  Record_Setup_Check();
  EXPECT_EQ(g_record.active.load(), 0);
  EXPECT_EQ(g_record.pause.load(), 1);
  EXPECT_EQ(feed(slice(0x65, 20, 1), (T0 + 1) * 1000000, false), 0);  // intake off
  EXPECT_EQ(GetRecordStrmCount(), 0);
  g_currset.record.record_enable = 1;
  Record_Setup_Info(&g_currset.record);
  Record_Setup_Check();
  EXPECT_EQ(g_record.active.load(), 1);
  stop_recorder();
}

// REC_Start opens the writer before it starts the thread; when the thread
// cannot start, the undo closes the writer again (its four descriptors).
TEST(RecordControl, FailedStartClosesTheWriter) {
  Card card(4);
  REC_Init();
  Record_Setup_Info(&g_currset.record);
  Record_Setup(&g_currset.record);
  int before = open_fds();
  g_fail_thread_start = true;
  EXPECT_EQ(REC_Start("00:11:22:33:44:55"), 0);
  g_fail_thread_start = false;
  EXPECT_EQ(g_record.writer, nullptr);
  EXPECT_EQ(open_fds(), before);
  EXPECT_EQ(REC_GetRecFileInfo(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // And a later start works.
  start_recorder();
  for (int s = 0; s < 5; ++s) feed_second(T0 + s);
  stop_recorder();
  EXPECT_EQ(card.check("two_blocks.py"), 0);
}

// The playback sender asks for the writer's position under its session lock:
// the answer must not wait for a turn of the record thread (a whole second's
// synchronous write), and it follows what the turns wrote.
TEST(RecordControl, FileInfoDoesNotWaitForARecorderTurn) {
  Card card(3);
  start_recorder();
  for (int s = 0; s < 5; ++s) feed_second(T0 + s);
  std::promise<void> release;
  std::promise<void> holding;
  std::thread turn([&] {
    std::lock_guard lk(g_record.loop_lock);  // a turn in progress
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  auto answer = std::async(std::launch::async, [] {
    int start = 0, end = 0, blocks = 0, wrap = -1;
    StorageInfo info{};
    int r = REC_GetRecFileInfo(&info, &start, &end, &blocks, &wrap);
    return std::vector<int>{r, start, end, blocks, wrap, int(info.file_count)};
  });
  bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  turn.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer.get(), (std::vector<int>{1, 1, 1, 2, 0, 3}));
  stop_recorder();
  EXPECT_EQ(REC_GetRecFileInfo(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// The storage refresh of the record thread copies the record section under the
// settings lock: while the main thread holds it (rewriting the section), the
// refresh waits instead of reading a half-written section.
TEST(RecordControl, StorageRefreshReadsTheSettingUnderItsLock) {
  Card card(2);
  start_recorder();
  std::atomic<bool> done{false};
  std::thread refresh;
  {
    std::lock_guard set(STRG_SettingLock());
    refresh = std::thread([&] {
      REC_PB_Start();  // a storage refresh
      done = true;
    });
    // Long enough for an unguarded refresh to finish many times over.
    for (int i = 0; i < 50 && !done; ++i) usleep(10000);
    EXPECT_FALSE(done.load());
  }
  refresh.join();
  EXPECT_TRUE(done.load());
  // The status words are written under the same lock: a failure shows up.
  host_clock_override((T0 + 100) * 1000000);
  REC_CheckStatusChange();
  {
    std::lock_guard lk(g_record.status_lock);
    g_record.storage.status = STRG_BAD;
  }
  host_clock_override((T0 + 101) * 1000000);
  std::atomic<bool> published{false};
  std::thread check;
  {
    std::lock_guard set(STRG_SettingLock());
    check = std::thread([&] {
      REC_CheckStatusChange();
      published = true;
    });
    for (int i = 0; i < 50 && !published; ++i) usleep(10000);
    EXPECT_FALSE(published.load());
  }
  check.join();
  EXPECT_EQ(g_currset.record.recorder_bad_storage, 2u);
  stop_recorder();
}

}  // namespace
