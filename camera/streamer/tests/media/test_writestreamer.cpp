// Write streamer: delivery by stream, the mapped (sendfile) path, end of
// stream, the keyframe gate under congestion, limits, close requests, the
// low-rate watchdog and the dump writer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "media_test_util.h"
#include "streamer.h"
#include "dumpwriter.h"
#include "writestreamer.h"

using namespace media_test;

namespace {

// The "dump" writer of the tests, added before any test fills the type table.
const bool kDumpWriter = dumpWriter_Register();

// A writer that records what it is given. Each handle is one Probe.
struct Delivery {
  int slot;  // 3 or 4
  std::vector<uint8_t> bytes;
  bool fd_matches;  // slot 4: pread(mem_fd, data - base) gives the same bytes
};

// Holds what one writer handle has seen. The streamer's callbacks fill it and the test reads it,
// both under its lock. It outlives the close call so that tests can still look at the counters;
// the fixture deletes it.
struct Probe {
  std::mutex lock;
  std::condition_variable cond;
  std::string name;
  int opens = 0, closes = 0;
  std::vector<Delivery> got;
  bool hold_first = false;  // block inside the first delivery until released
  // Tells the test that the delivering thread is now stuck inside the writer, so blocks sent from
  // here on pile up.
  bool holding = false;
  bool release = false;
};

// Guards the list only; the contents of each Probe are under that Probe's own lock.
std::mutex g_probesLock;
std::vector<Probe*> g_probes;  // every handle created, in order

// Runs inside WriteStreamer_OpenBitstreamWriter, before any block is sent, so the handles are
// listed in the order of the open calls. The open operation below comes later, with the first
// block for the writer.
void* probe_create() {
  auto* p = new Probe();
  std::lock_guard<std::mutex> l(g_probesLock);
  g_probes.push_back(p);
  return p;
}
int probe_open(void* h, const char* name) {
  auto* p = static_cast<Probe*>(h);
  std::lock_guard<std::mutex> l(p->lock);
  p->name = name;
  p->opens += 1;
  // Any name containing "fail" is refused. The attempt has been counted by then, so a test can
  // tell a refused open from one that was not tried.
  return std::strstr(name, "fail") ? 0 : 1;
}
int probe_close(void* h) {
  auto* p = static_cast<Probe*>(h);
  std::lock_guard<std::mutex> l(p->lock);
  p->closes += 1;
  return 1;
}
void probe_record(Probe* p, Delivery d) {
  std::unique_lock<std::mutex> l(p->lock);
  // Taken before the push, so it means that the list was empty. A test can therefore clear got and
  // set hold_first to stop the next delivery, not just the first one of all.
  bool first = p->got.empty();
  p->got.push_back(std::move(d));
  p->cond.notify_all();
  if (first && p->hold_first) {
    p->holding = true;
    p->cond.notify_all();
    // The wait gives up the lock, which lets the test read the probe and set release. The
    // condition also covers a release that came early and a wake-up without cause.
    p->cond.wait(l, [p] { return p->release; });
  }
}
int probe_block(void* h, const uint8_t* data, uint32_t size) {
  probe_record(static_cast<Probe*>(h), Delivery{3, std::vector<uint8_t>(data, data + size), false});
  return 1;
}
int probe_mapped(void* h, const uint8_t* data, uint32_t size, int fd, const uint8_t* base) {
  std::vector<uint8_t> via(size);
  // data - base is the offset of the block in the memory file. A short read counts as a mismatch,
  // and an empty block, as sent at end of stream, counts as a match because it has nothing to
  // compare.
  bool same = size == 0 || pread(fd, via.data(), size, data - base) == static_cast<ssize_t>(size);
  same = same && (size == 0 || std::memcmp(via.data(), data, size) == 0);
  probe_record(static_cast<Probe*>(h), Delivery{4, std::vector<uint8_t>(data, data + size), same});
  return 1;
}

const BitstreamWriterOps kProbeOps = {probe_create, probe_open, probe_close, probe_block, probe_mapped, nullptr,
                                      nullptr,      nullptr,    nullptr,     nullptr,     nullptr,      nullptr};
// Has no mapped operation, so its writers must get their blocks through probe_block.
const BitstreamWriterOps kCopyOps = {probe_create, probe_open, probe_close, probe_block, nullptr, nullptr,
                                     nullptr,      nullptr,    nullptr,     nullptr,     nullptr, nullptr};

// Counts the blocks handed back. It is atomic because the test polls it while blocks are still
// being released.
std::atomic<int> g_released{0};
void count_release(CodecBlock*, void* arg) {
  g_released.fetch_add(1);
  if (arg) static_cast<std::atomic<int>*>(arg)->fetch_add(1);
}

// Fixture around one write streamer and a file that stands for the bitstream memory. A test calls
// start, opens writers, sends boxes and calls settle before it looks at a probe. The probes are
// owned here, not by the streamer.
class WriteStreamerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once = [] {
      WriteStreamer_RegisterWriterType("probe", &kProbeOps);
      WriteStreamer_RegisterWriterType("probecopy", &kCopyOps);
      return true;
    }();
    (void)once;
  }
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(g_probesLock);
      g_probes.clear();
    }
    // Has to start equal to sent, which is 0 in each new fixture, or settle would compare the
    // wrong totals.
    g_released = 0;
    ASSERT_GE(mem.fd, 0);
  }
  void TearDown() override {
    // Destroyed before the probes are deleted, since the streamer may still call into them until
    // then. ws is null in a test that did not call start.
    if (ws) WriteStreamer_Destroy(ws);
    ws = nullptr;
    // Ends the fixed clock of the watchdog test, so that it does not reach the tests that follow.
    host_clock_override(0);
    std::lock_guard<std::mutex> l(g_probesLock);
    for (Probe* p : g_probes) delete p;
    g_probes.clear();
  }
  void start(int ring = 100) {
    // The ring argument is the length that the status reports as ring_length.
    ws = WriteStreamer_Create(nullptr, 2097152, 1, 1, ring);
    ASSERT_NE(ws, nullptr);
    WriteStreamer_Start(ws);
  }
  // Places a box in the bitstream memory and reports it.
  void send(const std::vector<uint8_t>& box, int32_t stream, uint32_t eos = 0) {
    CodecBlock b{};
    b.codec_index = 0;
    // An end-of-stream block has no data: offset and size are both 0 and the box argument is
    // ignored.
    b.offset = eos ? 0 : next_offset;
    b.size = eos ? 0 : static_cast<uint32_t>(box.size());
    b.stream_id = stream;
    b.end_of_stream = eos;
    b.release = count_release;
    if (!eos) {
      ASSERT_TRUE(mem.put(next_offset, box));
      // Rounds up to a multiple of 64, so a 188-byte box moves on by 192. Each box gets its own
      // place, and earlier ones stay unchanged while writers may still read them.
      next_offset += (static_cast<uint32_t>(box.size()) + 63) & ~63u;
    }
    ASSERT_EQ(WriteStreamer_BlockReady(ws, &b), 1);
    // Counted only after the block was accepted, as a refused one would leave settle waiting for a
    // release.
    ++sent;
  }
  bool settle() {
    // Release is the signal that a block is done with: once the counts agree, the deliveries of
    // all blocks sent so far can be checked.
    return wait_for([this] { return g_released.load() == sent; });
  }
  Probe* probe(size_t i) {
    std::lock_guard<std::mutex> l(g_probesLock);
    // Returns null for a writer not created yet, so a test can poll with it.
    return i < g_probes.size() ? g_probes[i] : nullptr;
  }
  BitstreamFile mem;
  WriteStreamer* ws = nullptr;
  uint32_t next_offset = 0x1000;
  int sent = 0;
};

// The cases fix these rules: a listed id matches, stream -1 matches a writer with ids, an id of 0
// at any place in the list takes any stream, and a list without ids does not take stream 3.
TEST(WriteStreamerMembership, Rules) {
  struct Case {
    std::vector<int32_t> ids;
    int32_t stream;
    int want;
  };
  const Case cases[] = {
      {{16, 1}, 16, 1}, {{16, 1}, 1, 1}, {{16, 1}, 17, 0}, {{16}, -1, 1}, {{0}, 99, 1}, {{5, 0}, 7, 1}, {{}, 3, 0},
  };
  for (const Case& c : cases) {
    int32_t ids[WS_MAX_STREAM_IDS];
    // Fills the unused places with -1, so the list {16, 1} becomes 16, 1, -1 and so on.
    for (int i = 0; i < WS_MAX_STREAM_IDS; ++i) ids[i] = i < int(c.ids.size()) ? c.ids[i] : -1;
    EXPECT_EQ(WriteStreamer_StreamBelongsToWriter(ids, c.stream), c.want) << c.stream;
  }
}

TEST_F(WriteStreamerTest, LimitsAreRefused) {
  start();
  // One id more than the 16 a writer may have, so the first open below is refused for its count.
  int32_t ids[17];
  for (int i = 0; i < 17; ++i) ids[i] = 16 + i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 17, "seventeen", 0), -1);
  EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "nosuchtype", ids, 1, "x", 0), -1);
  EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, "twice", 0), 0);
  // The same type and name is refused while the first one is open, and the refusal uses up no
  // slot: the loop below still gets index 1 first.
  EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, "twice", 0), -1);
  // 31 is a valid index that is not in use and 99 is outside the table. Both return 0.
  EXPECT_EQ(WriteStreamer_CloseBitstreamWriterByIdx(ws, 31), 0);
  EXPECT_EQ(WriteStreamer_CloseBitstreamWriterByIdx(ws, 99), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("error: too many streams (max 16)\n"), std::string::npos);
  EXPECT_NE(out.find("WriteStreamer_OpenBitstreamWriter Error: File twice has been opened for writing\n"),
            std::string::npos);
  EXPECT_NE(out.find("WriteStreamer_CloseBitstreamWriterByIdx Error: Writer 31 is not used\n"), std::string::npos);
  // Fills the slots after "twice", so that the next open finds no free one.
  for (int i = 1; i < WS_MAX_WRITERS; ++i) {
    std::string name = "w" + std::to_string(i);
    EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, name.c_str(), 0), i);
  }
  EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, "thirty-third", 0), -1);
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "probe", "never"), 0);
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "nosuchtype", "twice"), 0);
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "probe", "twice"), 1);
}

TEST_F(WriteStreamerTest, TypeTableStartsWithItsOwnWriterAndKeepsANameToItsOperations) {
  start();
  // Only this folder's "jpeg" is there from the start; "rtp" is the live
  // server's, which the daemon's main registers (this test does not).
  WriteStreamerStatus st{};
  EXPECT_EQ(WriteStreamer_GetStatus(ws, &st, 1), 1);
  // rfind with position 0 only tests the start of the text, so "jpeg" must be the first type in
  // the table.
  EXPECT_EQ(std::string(st.writer_types).rfind("jpeg ", 0), 0u) << st.writer_types;
  EXPECT_EQ(std::string(st.writer_types).find("rtp "), std::string::npos) << st.writer_types;
  int32_t ids[] = {16};
  EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "rtp", ids, 1, "stream0", 0), -1);
  // The same name with the same operations again: in the table once, still 1;
  // with other operations: refused, the first registration stays.
  EXPECT_EQ(WriteStreamer_RegisterWriterType("probe", &kProbeOps), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WriteStreamer_RegisterWriterType("probe", &kCopyOps), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: bitstream writer name 'probe' is taken\n"),
            std::string::npos);
  EXPECT_EQ(WriteStreamer_GetStatus(ws, &st, 1), 1);
  const std::string types = st.writer_types;
  // First and last match are at the same place, so the name is listed once. The blank after it
  // keeps "probecopy " from matching.
  EXPECT_EQ(types.find("probe "), types.rfind("probe ")) << types;
  EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, "kept", 0), 0);
  ASSERT_NE(probe(0), nullptr);  // made by kProbeOps' create
}

// Belongs to a suite of its own on purpose: gtest by default runs the suites in the order of their
// first test, so the WriteStreamerTest cases have registered and used their types before this one
// fills the table.
TEST(WriteStreamerTypes, TableFillsUpAndRefuses) {
  // The table is process-wide: fill what is left, then one more is refused.
  static const BitstreamWriterOps extra = kCopyOps;
  int added = 0;
  // WS_MAX_TYPES attempts are enough to reach the limit, whatever was registered before; the first
  // refusal ends the loop.
  for (int i = 0; i < WS_MAX_TYPES; ++i) {
    std::string name = "extra" + std::to_string(i);
    if (!WriteStreamer_RegisterWriterType(name.c_str(), &extra)) break;
    ++added;
  }
  EXPECT_GT(added, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WriteStreamer_RegisterWriterType("onetoomany", &extra), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: no space for bitstream writer name 'onetoomany'\n"),
            std::string::npos);
  EXPECT_EQ(WriteStreamer_RegisterWriterType("name-of-sixteen!", &extra), 0);  // 16 characters
}

TEST_F(WriteStreamerTest, DeliversByStreamThroughTheMappedPathAndClosesAtEndOfStream) {
  start();
  int32_t video[] = {16, 1};
  int32_t other[] = {32};
  int32_t all[] = {0};
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", video, 2, "stream0", 0), 0);
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", other, 1, "snap", 0), 1);
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probecopy", all, 1, "everything", 0), 2);
  // The same operations as the first writer, but the flag turns off the mapped path, so its blocks
  // must arrive through slot 3.
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", video, 2, "forced-copy", WS_FLAG_NO_MAPPED), 3);

  auto idr = make_qbox(2, 16, h264_sample({7, 8, 5}));
  auto audio = make_qbox(9, 1, std::vector<uint8_t>(160, 0xd5));
  // Sent with stream -1, so it goes to each of the four writers, even to "snap", whose only id is
  // 32.
  auto any = make_qbox(2, 0xffff, h264_sample({7, 5}));
  send(idr, 16);
  send(audio, 1);
  send(any, -1);
  ASSERT_TRUE(settle());
  Probe* v = probe(0);
  Probe* s = probe(1);
  Probe* e = probe(2);
  Probe* c = probe(3);
  ASSERT_TRUE(v && s && e && c);
  {
    std::lock_guard<std::mutex> l(v->lock);
    ASSERT_EQ(v->got.size(), 3u);
    EXPECT_EQ(v->got[0].bytes, idr);
    EXPECT_EQ(v->got[1].bytes, audio);
    EXPECT_EQ(v->got[2].bytes, any);
    for (auto& d : v->got) {
      EXPECT_EQ(d.slot, 4);
      EXPECT_TRUE(d.fd_matches);
    }
    EXPECT_EQ(v->opens, 1);
    EXPECT_EQ(v->name, "stream0");
  }
  {
    std::lock_guard<std::mutex> l(s->lock);
    ASSERT_EQ(s->got.size(), 1u);  // only the block for every stream
    EXPECT_EQ(s->got[0].bytes, any);
  }
  {
    std::lock_guard<std::mutex> l(e->lock);
    EXPECT_EQ(e->got.size(), 3u);
    for (auto& d : e->got) EXPECT_EQ(d.slot, 3);
  }
  {
    std::lock_guard<std::mutex> l(c->lock);
    EXPECT_EQ(c->got.size(), 3u);
    for (auto& d : c->got) EXPECT_EQ(d.slot, 3);
  }
  // End of stream 16: delivered to its writers, which close in that cycle.
  send({}, 16, 1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "probe", "stream0"), 0);
  // Closes along with stream0 because its id 0 also covers stream 16. "snap" listens to stream 32
  // and stays open.
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "probecopy", "everything"), 0);
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "probe", "snap"), 1);
  {
    std::lock_guard<std::mutex> l(v->lock);
    EXPECT_EQ(v->closes, 1);
    ASSERT_EQ(v->got.size(), 4u);
    // The end of stream reaches the writer as an empty fourth block before it is closed.
    EXPECT_TRUE(v->got[3].bytes.empty());
  }
  WriteStreamerStatus st{};
  testing::internal::CaptureStdout();
  // With a last argument of 0 the status is printed as well as stored, which is why stdout is
  // captured here.
  EXPECT_EQ(WriteStreamer_GetStatus(ws, &st, 0), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\tUMA/Sendfile/Bypass         : 1/1/0\n"), std::string::npos) << out;
  EXPECT_NE(std::string(st.writers[1]).find("Type 'probe' filename 'snap' flags 0x0 Stream IDs 32 "), std::string::npos)
      << st.writers[1];
  // A single space is the text of a slot that is not in use.
  EXPECT_STREQ(st.writers[0], " ");
  EXPECT_NE(std::string(st.writer_types).find("jpeg "), std::string::npos);
  EXPECT_EQ(st.ring_length, 100);
}

TEST_F(WriteStreamerTest, FailedOpenDropsTheWriterWithoutClose) {
  start();
  int32_t ids[] = {16};
  // Still returns index 0, because the name is only tried when the first block arrives.
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, "fail-me", 0), 0);
  testing::internal::CaptureStdout();
  send(make_qbox(2, 16, h264_sample({7, 5})), 16);
  // The block has to be released even though its only writer could not take it; otherwise this
  // wait would fail.
  ASSERT_TRUE(settle());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("WriteStreamer ERROR: Cannot open file fail-me\n"),
            std::string::npos);
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "probe", "fail-me"), 0);
  Probe* p = probe(0);
  {
    // The inner scope lets go of the lock before the probe is deleted, since a mutex must not be
    // destroyed while it is locked.
    std::lock_guard<std::mutex> l(p->lock);
    EXPECT_EQ(p->opens, 1);
    EXPECT_EQ(p->closes, 0);
    EXPECT_TRUE(p->got.empty());
  }
  delete p;  // the write streamer no longer owns it
  std::lock_guard<std::mutex> l(g_probesLock);
  // Empties the list so that TearDown does not delete the same probe a second time.
  g_probes.clear();
}

// A writer whose streams stay silent is still closed when asked, and the
// close wait of the command layer has a bound.
TEST_F(WriteStreamerTest, CloseRequestOfASilentWriterIsCarriedOut) {
  start();
  int32_t ids[] = {48};
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, "quiet", 0), 0);
  EXPECT_EQ(WriteStreamer_CloseBitstreamWriterWait(ws, "probe", "quiet", 5000), 1);
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "probe", "quiet"), 0);
  Probe* p = probe(0);
  {
    std::lock_guard<std::mutex> l(p->lock);
    // No block arrived, so the open operation did not run, yet close did. A writer's close must
    // therefore cope with a handle that was created but not opened.
    EXPECT_EQ(p->opens, 0);
    EXPECT_EQ(p->closes, 1);
  }
  // The writer is already gone, so there is nothing to close and the result is 0.
  EXPECT_EQ(WriteStreamer_CloseBitstreamWriterWait(ws, "probe", "quiet", 10), 0);
}

// Under backlog (25 or more groups waiting) video is dropped down to the next
// sequence parameter set, audio with it, and the writer resumes there.
TEST_F(WriteStreamerTest, CongestionDropsToTheNextKeyFrameAndRecovers) {
  start();
  int32_t ids[] = {16, 1};
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 2, "stream0", 0), 0);
  // Sent alone, so the writer is open and has its parameter sets before the backlog starts.
  send(make_qbox(2, 16, h264_sample({7, 8, 5})), 16);  // block 0
  ASSERT_TRUE(wait_for([this] { return probe(0) != nullptr; }));
  Probe* p = probe(0);
  // Hold the thread inside the next delivery while 30 more blocks queue up.
  {
    std::unique_lock<std::mutex> l(p->lock);
    ASSERT_TRUE(p->cond.wait_for(l, std::chrono::seconds(20), [p] { return p->got.size() == 1; }));
    // An empty list makes probe_record treat the next delivery as the first one again, which is
    // what arms the hold.
    p->got.clear();
    p->hold_first = true;
  }
  send(make_qbox(2, 16, h264_sample({1}), 0, 0), 16);  // held: block "h"
  {
    std::unique_lock<std::mutex> l(p->lock);
    // The backlog may only be queued once the thread is known to be stuck. Blocks sent earlier
    // could be delivered before the queue grows.
    ASSERT_TRUE(p->cond.wait_for(l, std::chrono::seconds(20), [p] { return p->holding; }));
  }
  // Kinds of blocks 1..30: P frame, audio, SPS.
  std::vector<char> kinds(31, 'P');
  kinds[2] = 'A';
  kinds[3] = 'S';
  kinds[7] = 'A';
  kinds[8] = 'S';
  kinds[10] = 'A';
  std::vector<std::vector<uint8_t>> boxes(31);
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 30; ++i) {
    if (kinds[i] == 'A') {
      boxes[i] = make_qbox(9, 1, std::vector<uint8_t>(160, uint8_t(i)));
      send(boxes[i], 1);
    } else {
      // The length changes with i, so each video box differs and the final comparison shows which
      // blocks got through.
      auto s = kinds[i] == 'S' ? h264_sample({7, 8, 5}, 30 + i) : h264_sample({1}, 30 + i);
      boxes[i] = make_qbox(2, 16, s);
      send(boxes[i], 16);
    }
  }
  {
    std::lock_guard<std::mutex> l(p->lock);
    p->release = true;
    p->cond.notify_all();
  }
  ASSERT_TRUE(settle());
  std::string out = testing::internal::GetCapturedStdout();
  // Block i is processed with 30 - i groups still waiting.
  std::vector<std::vector<uint8_t>> want;
  // Repeats the dropping rule on its own to get the expected list. With a limit of 25, blocks 1 to
  // 5 are congested: 1 and 2 are dropped, 3 passes, 4 and 5 are dropped. Blocks 6 and 7 are
  // skipped, 8 ends the skipping, and 8 to 30 all arrive, 24 boxes in total.
  bool skip = false;
  for (int i = 1; i <= 30; ++i) {
    bool congested = 30 - i >= WS_CONGESTED_GROUPS;
    bool video = kinds[i] != 'A';
    bool sps = kinds[i] == 'S';
    if (congested) {
      // A parameter set inside the backlog is delivered but does not end the skipping, so the P
      // frames after block 3 are still dropped.
      if (video) skip = true;
      if (sps) want.push_back(boxes[i]);
      continue;
    }
    if (sps) skip = false;
    // Audio is held to the same flag: block 7 is lost although the backlog is over by then, while
    // block 10 gets through.
    if (!skip) want.push_back(boxes[i]);
  }
  std::lock_guard<std::mutex> l(p->lock);
  ASSERT_GE(p->got.size(), 1u);
  std::vector<std::vector<uint8_t>> got;
  for (size_t i = 1; i < p->got.size(); ++i) got.push_back(p->got[i].bytes);  // after the held block
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(got.front(), boxes[3]);  // the SPS inside the backlog
  EXPECT_EQ(got[1], boxes[8]);       // resumed at the next SPS
  EXPECT_EQ(got.back(), boxes[30]);
  EXPECT_NE(out.find("Codec Loaded. (skip non IDR frame) "), std::string::npos);
  EXPECT_NE(out.find("Codec Loaded. (skip frame) "), std::string::npos);
}

// Low rate on the main H.264 stream: one reboot request after more than 150
// low measurements in a row, recorded by the command runner, never executed.
TEST_F(WriteStreamerTest, LowRateWatchdogRequestsOneReboot) {
  // The clock counts in microseconds: each step adds 1000000, which is one second.
  int64_t now = 1700000000000000;
  host_clock_override(now);
  start();
  int32_t ids[] = {16};
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, "stream0", 0), 0);
  std::string log = host_command_log();
  // Removes what earlier runs logged, because the whole text of the log is compared below.
  unlink(log.c_str());
  // The tests compare against this starting value, so requests counted earlier do not matter.
  uint32_t before = WriteStreamer_RebootRequests();
  auto small = make_qbox(2, 16, h264_sample({1}, 60));
  auto large = make_qbox(2, 16, h264_sample({1}, 60000));
  auto step = [&](const std::vector<uint8_t>& box) {
    send(box, 16);
    // The block must be finished before the clock moves on, or it could be measured at the time of
    // the next one.
    ASSERT_TRUE(settle());
    now += 1000000;
    host_clock_override(now);
  };
  step(small);  // starts the window
  for (int i = 0; i < 100; ++i) step(small);
  // Without this reset the 100 low seconds before and the 150 after would add up to 250 and pass
  // the limit too early.
  step(large);  // one good second resets the count
  // Exactly 150 low measurements are still allowed; only one more triggers the request.
  for (int i = 0; i < 150; ++i) step(small);
  EXPECT_EQ(WriteStreamer_RebootRequests(), before);
  EXPECT_EQ(read_text(log).find("reboot"), std::string::npos);
  // Audio at a low rate is not the watched stream.
  for (int i = 0; i < 5; ++i) {
    send(make_qbox(9, 1, std::vector<uint8_t>(10, 0)), 1);
    ASSERT_TRUE(settle());
  }
  step(small);  // the 151st low measurement
  EXPECT_EQ(WriteStreamer_RebootRequests(), before + 1);
  // The full text is compared, so the two commands must appear once each and in this order.
  EXPECT_EQ(read_text(log), "killall hw_watchdog_proc\nreboot\n");
  // The rate is still low, but the request must not be made a second time.
  step(small);
  EXPECT_EQ(WriteStreamer_RebootRequests(), before + 1);
}

TEST_F(WriteStreamerTest, BlocksOutsideTheMemoryAreReleasedNotDelivered) {
  start();
  // Id 0 accepts any stream, so an empty probe at the end cannot be put down to a stream that does
  // not match.
  int32_t ids[] = {0};
  ASSERT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "probe", ids, 1, "all", 0), 0);
  CodecBlock b{};
  // Starts 16 bytes before the end of the mapped window, so a block of 4096 bytes runs past it.
  b.offset = WS_DEVMEM_MAP_SIZE - 16;
  b.size = 4096;
  b.stream_id = 16;
  b.release = count_release;
  ASSERT_EQ(WriteStreamer_BlockReady(ws, &b), 1);
  b.codec_index = 40;  // no such codec
  b.offset = 0;
  ASSERT_EQ(WriteStreamer_BlockReady(ws, &b), 1);
  // Set by hand because these blocks bypass send, which normally keeps the count for settle.
  sent = 2;
  ASSERT_TRUE(settle());
  Probe* p = probe(0);
  std::lock_guard<std::mutex> l(p->lock);
  EXPECT_EQ(p->got.size(), 0u);
}

TEST_F(WriteStreamerTest, DumpWriterCollectsBoxesAndElementaryStream) {
  start();
  std::string dir = make_temp_dir("dump");
  std::string boxes_path = dir + "/boxes.qbox", es_path = dir + "/video.h264", pic_path = dir + "/pic.mjpeg";
  int32_t ids[] = {16};
  int32_t jpeg[] = {48};
  // The name carries the options of the dump writer. The default stores whole boxes, while
  // format=es stores only the stream inside them. Different file names let two writers of one type
  // record the same stream.
  ASSERT_GE(WriteStreamer_OpenBitstreamWriter(ws, "dump", ids, 1, ("file=" + boxes_path).c_str(), 0), 0);
  ASSERT_GE(WriteStreamer_OpenBitstreamWriter(ws, "dump", ids, 1, ("file=" + es_path + ",format=es").c_str(), 0), 0);
  ASSERT_GE(WriteStreamer_OpenBitstreamWriter(ws, "dump", jpeg, 1, ("file=" + pic_path + ",format=es").c_str(), 0), 0);
  std::vector<uint8_t> all, es;
  for (int i = 0; i < 4; ++i) {
    auto box = make_qbox(2, 16, h264_sample({7, 8, 5}, 20 + i));
    all.insert(all.end(), box.begin(), box.end());
    send(box, 16);
  }
  std::vector<uint8_t> picture = {0xff, 0xd8, 1, 2, 3, 0xff, 0xd9};
  send(make_qbox(13, 48, picture), 48);
  ASSERT_TRUE(settle());
  // The end of both streams closes the writers, so the files are complete before they are read
  // back.
  send({}, 16, 1);
  send({}, 48, 1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(read_file(boxes_path), all);  // through sendfile from the memory file
  auto annexb = read_file(es_path);
  ASSERT_GE(annexb.size(), 4u);
  // The elementary stream begins with the four-byte Annex B start code.
  EXPECT_EQ(std::vector<uint8_t>(annexb.begin(), annexb.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
  // Only headers and padding are taken off, so what stands before each NAL unit must be as long in
  // the file as in the box. Three units of 20 + i bytes make 60, 63, 66 and 69, which need 0, 1, 2
  // and 3 bytes of padding, 6 in all.
  EXPECT_EQ(
      annexb.size(), all.size() - 4 * QBOX_HEADER_V1 - [&] {
        size_t pad = 0;
        for (int i = 0; i < 4; ++i) pad += (4 - (3 * (20 + i)) % 4) % 4;
        return pad;
      }());
  // The picture has 7 bytes, not a multiple of 4, so any fill bytes written after it would show up
  // here.
  EXPECT_EQ(read_file(pic_path), picture);
  run("rm -rf " + dir);
}

TEST_F(WriteStreamerTest, MappingHonoursTheRegionQuery) {
  WriteStreamerCodecIo io{};
  // Stands in for the driver's query: it reports a base of 0x100000 and returns 0 for success.
  io.region_base = [](int, uint32_t* base) {
    *base = 0x100000;
    return 0;
  };
  WriteStreamer_SetCodecIo(&io);
  WriteStreamerCodecMemory m;
  ASSERT_EQ(WriteStreamer_MapBitstream(0, &m), 1);
  EXPECT_EQ(m.region - m.map_base, 0x100000);
  // The region runs from the base to the end of the window, so its length shrinks by the base.
  EXPECT_EQ(m.region_length, WS_DEVMEM_MAP_SIZE - 0x100000);
  // m is used again for the second mapping, so the first one has to be given back before its
  // addresses are overwritten.
  WriteStreamer_UnmapBitstream(&m);
  // Without the query, mapping falls back to WS_BITSTREAM_DEFAULT_BASE. This also keeps the fake
  // base away from later tests.
  WriteStreamer_SetCodecIo(nullptr);
  ASSERT_EQ(WriteStreamer_MapBitstream(0, &m), 1);
  EXPECT_EQ(m.region - m.map_base, static_cast<long>(WS_BITSTREAM_DEFAULT_BASE));
  WriteStreamer_UnmapBitstream(&m);
}

}  // namespace
