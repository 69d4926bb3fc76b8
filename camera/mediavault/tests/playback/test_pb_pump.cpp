// The stream pump on scripted blocks: pacing and block pauses by play mode,
// frame selection after a seek, the end of a range, a codec change, reader
// and write failures, the replay time in Unix seconds (UTC), and the waits
// that leave the session to the viewer's requests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "global_setting.h"
#include "kandor_host.h"
#include "kandor_list.h"
#include "playback.h"
#include "playback_tap.h"
#include "rtp_formats.h"
#include "sysutil.h"

GlobalSetting g_currset;

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
  bool key;
  uint32_t time;  // HHMMSSmmm
  size_t length = 20;
  uint32_t kind = 1;  // 1 video, 2 audio
  uint64_t key_offset = 4616;
};

struct Block {
  uint32_t date = 20131105, time = 0;  // HHMMSSmmm
  std::vector<Frame> frames;
  uint8_t video_code = 5;
  uint8_t audio_code = 0;
  uint32_t next_date = 20131105, next_time = 0;
  bool last = false;  // the reader reports the end of the recording with it
  size_t pad = 0;     // zero bytes behind the frames (a record of type 0 ends the walk)
};

std::deque<Block> g_blocks;
std::vector<int64_t> g_sleeps;
int g_reads = 0, g_seeks = 0;

// When set, each wait also tells whether another thread could take the session.
PlaybackSession* g_watched = nullptr;
std::vector<bool> g_free;
// Run on another thread, holding the session, in the pump's second wait.
std::function<void(PlaybackSession&)> g_in_second_wait;

// The test clock moves by the waits only.
void sleep_hook(int64_t us) {
  g_sleeps.push_back(us);
  host_clock_override(host_now_us() + us);
  if (!g_watched) return;
  bool free = false;
  std::thread other([&] {
    free = g_watched->lock.try_lock();
    if (!free) return;
    if (g_sleeps.size() == 2 && g_in_second_wait) g_in_second_wait(*g_watched);
    g_watched->lock.unlock();
  });
  other.join();
  g_free.push_back(free);
}

Bytes payload_of(const Frame& f) {
  Bytes p = {0, 0, 0, 1};
  if (f.kind == 2) return Bytes(f.length, 0xD5);
  p.push_back(f.key ? 0x65 : 0x41);
  p.resize(f.length + 4, 0x11);
  return p;
}

int reader_hook(RecordReaderState* r, int seek) {
  ++g_reads;
  if (seek) ++g_seeks;
  if (g_blocks.empty()) return 0;
  Block b = g_blocks.front();
  g_blocks.pop_front();
  Bytes buf;
  int video = 0;
  for (const Frame& f : b.frames) {
    Bytes p = payload_of(f);
    RecFrameHeader h{};
    h.type = REC_TYPE_FRAME;
    h.length = uint32_t(p.size());
    h.kind = f.kind;
    h.key = f.key;
    h.date = b.date;
    h.time = f.time;
    h.key_offset = f.key_offset;
    const auto* hp = reinterpret_cast<const uint8_t*>(&h);
    buf.insert(buf.end(), hp, hp + sizeof h);
    buf.insert(buf.end(), p.begin(), p.end());
    if (f.kind == 1) ++video;
  }
  r->frame_buffer = static_cast<uint8_t*>(std::calloc(1, buf.size() + b.pad + 1));
  std::memcpy(r->frame_buffer, buf.data(), buf.size());
  r->buffer_length = int32_t(buf.size() + b.pad);
  r->video_frames = video;
  std::memset(&r->current_block, 0, sizeof r->current_block);
  r->current_block.stream.video_code = b.video_code;
  r->current_block.stream.audio_code = b.audio_code;
  r->current_block.block.date = b.date;
  r->current_block.block.time = b.time;
  r->next_block.block.date = b.next_date;
  r->next_block.block.time = b.next_time;
  if (b.last) {
    r->end_of_data = 1;
    r->current_mode = 1;
  } else {
    r->end_of_data = 0;
  }
  return 1;
}

struct Pump : ::testing::Test {
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    g_blocks.clear();
    g_sleeps.clear();
    g_reads = g_seeks = 0;
    host_clock_override(1383646830LL * 1000000);
    playbackTap_SetSleep(sleep_hook);
    playbackTap_SetReader(reader_hook);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    int big = 4 << 20;
    setsockopt(sv_[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv_[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    s_ = std::make_unique<PlaybackSession>();
    clients_ = std::make_unique<PlaybackClient[]>(1);
    s_->clients = clients_.get();
    s_->packets = LIST_Create(compare_by_time, 0);
    s_->in_use = PBS_TAKEN | PBS_PLAYED;
    s_->stream_header.stream.video_code = 5;
    c().flags = PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING;
    c().send_sock = sv_[0];
    c().transport = PB_TRANSPORT_TUNNEL;
    c().video.next_seq = 1;
    play(PBM_NORMAL, 0, 102030);
  }
  void TearDown() override {
    g_watched = nullptr;
    g_in_second_wait = nullptr;
    g_free.clear();
    playbackTap_SetSleep(nullptr);
    playbackTap_SetReader(nullptr);
    host_clock_override(0);
    PRTP_DeleteStream(s_.get());
    LIST_Delete(s_->packets, nullptr);
    SAPI_DeletePBStream(&s_->reader);
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
    Set_CPU_High(0);
  }
  PlaybackClient& c() { return s_->clients[0]; }
  void play(int mode, int speed, uint32_t hhmmss, uint32_t end_date = 0, uint32_t end_time = 0) {
    s_->req_mode = mode;
    s_->req_speed = speed;
    s_->req_date = 20131105;
    s_->req_time = hhmmss;
    s_->req_end_date = end_date;
    s_->req_end_time = end_time;
    s_->req_occurrence = 1;
    s_->seek = 1;
  }
  // As the sender calls it: under the session's lock.
  int pump() {
    int index = 0;
    std::lock_guard lk(s_->lock);
    return on_send_stream(s_.get(), &index, nullptr, nullptr);
  }
  // The packets written so far: (channel, RTP packet).
  std::vector<Bytes> take() {
    std::vector<Bytes> out;
    Bytes all;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) all.insert(all.end(), buf, buf + n);
    size_t at = 0;
    while (at + 4 <= all.size()) {
      size_t len = size_t(all[at + 2]) << 8 | all[at + 3];
      out.emplace_back(all.begin() + long(at), all.begin() + long(at + 4 + len));
      at += 4 + len;
    }
    return out;
  }
  static Block block(uint32_t hhmmss, int frames, uint32_t next_hhmmss) {
    Block b;
    b.time = hhmmss * 1000;
    for (int i = 0; i < frames; ++i) b.frames.push_back(Frame{i == 0, hhmmss * 1000 + uint32_t(i) * 40});
    b.next_time = next_hhmmss * 1000;
    return b;
  }
  int sv_[2] = {-1, -1};
  std::unique_ptr<PlaybackSession> s_;
  std::unique_ptr<PlaybackClient[]> clients_;
};

// Each block is a second of media spread over its frames; every wait ends at
// the next frame's due time on the pacing clock.
TEST_F(Pump, NormalPlayIsPacedPerFrame) {
  g_blocks.push_back(block(102030, 5, 102031));
  Block big = block(102031, 4, 102032);
  big.pad = 300000;  // two full 128 KiB in the block
  g_blocks.push_back(big);
  ASSERT_EQ(pump(), 1);
  EXPECT_EQ(g_sleeps, (std::vector<int64_t>(5, 200000)));
  EXPECT_EQ(take().size(), 5u);
  g_sleeps.clear();
  ASSERT_EQ(pump(), 1);
  EXPECT_EQ(g_sleeps, (std::vector<int64_t>(4, 250000)));
  EXPECT_EQ(g_seeks, 1);  // only the first read seeks
  EXPECT_EQ(s_->reader.date, 20131105u);
  EXPECT_EQ(s_->sent_frames, 4);
}

TEST_F(Pump, BlockPausesAndStopsByMode) {
  struct Case {
    int mode, speed;
    std::vector<int64_t> sleeps;
    int mode_after;
    int reverse, key_only;
  } cases[] = {
      {PBM_ALL_FRAMES, 0, {1000}, PBM_ALL_FRAMES, 0, 0},
      {PBM_REVERSE, 0, {1000000}, PBM_REVERSE, 1, 1},
      {PBM_FAST_FORWARD, 1, {300000}, PBM_FAST_FORWARD, 0, 1},
      {PBM_FAST_FORWARD, 2, {150000}, PBM_FAST_FORWARD, 0, 1},
      {PBM_FAST_FORWARD, 3, {30000}, PBM_FAST_FORWARD, 0, 1},
      {PBM_FAST_REVERSE, 3, {30000}, PBM_FAST_REVERSE, 1, 1},
      {PBM_STEP_FORWARD, 0, {}, PBM_STOPPED, 0, 0},
      {PBM_STEP_REVERSE, 0, {}, PBM_STOPPED, 1, 1},
  };
  for (const Case& k : cases) {
    g_sleeps.clear();
    play(k.mode, k.speed, 102030);
    g_blocks.push_back(block(102030, 3, 102031));
    ASSERT_EQ(pump(), 1) << k.mode;
    EXPECT_EQ(g_sleeps, k.sleeps) << k.mode << "/" << k.speed;
    EXPECT_EQ(s_->req_mode, k.mode_after) << k.mode;
    EXPECT_EQ(s_->reader.reverse, k.reverse) << k.mode;
    EXPECT_EQ(s_->reader.key_frames_only, k.key_only) << k.mode;
    take();
  }
  // Stopped, paused, or a failed read: half a second and nothing sent.
  play(PBM_STOPPED, 0, 102030);
  g_sleeps.clear();
  EXPECT_EQ(pump(), 0);
  c().flags &= ~PBC_PLAYING;
  c().flags |= PBC_PAUSED;
  play(PBM_NORMAL, 0, 102030);
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(g_reads, 8);
  c().flags = PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING;
  EXPECT_EQ(pump(), 0);  // no block to read
  EXPECT_EQ(s_->req_mode, PBM_STOPPED);
  EXPECT_EQ(c().flags, PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING);  // the viewer stays
  EXPECT_EQ(g_sleeps, (std::vector<int64_t>{500000, 500000, 500000}));
  EXPECT_TRUE(take().empty());
}

TEST_F(Pump, FramesBeforeTheFirstKeyFrameAreSkippedAfterASeek) {
  Block b = block(102030, 4, 102031);
  b.frames.insert(b.frames.begin(), Frame{false, 102029960});  // the tail of the GOP before
  g_blocks.push_back(b);
  Block later = block(102031, 3, 102032);
  later.frames.insert(later.frames.begin(), Frame{false, 102030960});
  g_blocks.push_back(later);
  Block orphan = block(102032, 2, 102033);
  orphan.frames[0].key = false;
  orphan.frames[0].key_offset = 0;  // no key frame before it in the file
  orphan.frames[1].key_offset = 0;
  g_blocks.push_back(orphan);
  ASSERT_EQ(pump(), 1);
  EXPECT_EQ(take().size(), 4u);
  ASSERT_EQ(pump(), 1);  // no seek: the P frame ahead of the key frame goes too
  EXPECT_EQ(take().size(), 4u);
  ASSERT_EQ(pump(), 1);
  EXPECT_EQ(take().size(), 0u);
}

TEST_F(Pump, TheRangeEndClosesTheViewerAfterItsBlock) {
  struct Case {
    uint32_t block_time, next_time, end_time;
    bool sent, closed;
  } cases[] = {
      {102030, 102031, 102035, true, false},  // the end lies further on
      {102030, 102031, 102030, true, true},   // ends with this block
      {102030, 102032, 102031, true, true},   // ends before the next block
      {102030, 102031, 102030, true, true},
  };
  for (const Case& k : cases) {
    c().flags = PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING;
    play(PBM_NORMAL, 0, k.block_time, 20131105, k.end_time);
    g_blocks.clear();
    g_blocks.push_back(block(k.block_time, 2, k.next_time));
    int r = pump();
    auto pk = take();
    EXPECT_EQ(r, k.sent ? 1 : 0);
    EXPECT_EQ(pk.size(), k.sent ? 2u : 0u) << k.end_time;
    EXPECT_EQ(c().flags == PBC_CLOSING, k.closed) << k.end_time;
    if (k.closed) {
      EXPECT_EQ(s_->req_mode, PBM_STOPPED);
      // The last packet of the range carries the end-of-data bit.
      ASSERT_FALSE(pk.empty());
      EXPECT_EQ(pk.back()[28], RTP_REPLAY_END_OF_DATA);
      EXPECT_EQ(pk.front()[28], RTP_REPLAY_CLEAN_POINT);
    }
  }
  // Backwards, a range end after the block being read: nothing sent, the viewer closed.
  c().flags = PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING;
  play(PBM_REVERSE, 0, 102035, 20131105, 102034);
  g_blocks.clear();
  g_blocks.push_back(block(102035, 1, 102033));
  EXPECT_EQ(pump(), 0);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(c().flags, PBC_CLOSING);
}

TEST_F(Pump, TheEndOfTheRecordingMarksOnlyTheLastPacket) {
  Block a = block(102030, 3, 102031);
  Block b = block(102031, 3, 0);
  b.frames.back().length = 3000;  // fragmented
  b.last = true;
  g_blocks = {a, b};
  ASSERT_EQ(pump(), 1);
  ASSERT_EQ(pump(), 1);
  EXPECT_EQ(s_->req_mode, PBM_STOPPED);
  auto pk = take();
  ASSERT_EQ(pk.size(), 3u + 2u + 3u);
  for (size_t i = 0; i < pk.size(); ++i) EXPECT_EQ((pk[i][28] & 0x40) != 0, i + 1 == pk.size()) << i;
  // The last block was still paced.
  EXPECT_EQ(g_sleeps.size(), 6u);
}

TEST_F(Pump, ACodecChangeClosesTheViewer) {
  Block jpeg = block(102030, 2, 102031);
  jpeg.video_code = 1;
  g_blocks.push_back(jpeg);
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(c().flags, PBC_CLOSING);
  EXPECT_EQ(s_->req_mode, PBM_STOPPED);
  EXPECT_TRUE(take().empty());
  // Audio codec or bits changing as well; a header without audio does not count.
  s_->stream_header.stream.audio_code = 4;
  s_->stream_header.stream.audio_bits = 8;
  for (uint8_t code : {uint8_t(0), uint8_t(3)}) {
    c().flags = PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING;
    play(PBM_NORMAL, 0, 102030);
    Block b = block(102030, 1, 102031);
    b.audio_code = code;
    g_blocks.push_back(b);
    EXPECT_EQ(pump(), code ? 0 : 1) << int(code);
    take();
  }
}

TEST_F(Pump, AudioGoesOnlyToAViewerThatSetItUp) {
  s_->stream_header.stream.audio_code = 4;
  Block b = block(102030, 2, 102031);
  b.audio_code = 4;
  b.frames.push_back(Frame{false, 102030010, 160, 2});
  g_blocks = {b, b};
  ASSERT_EQ(pump(), 1);
  auto pk = take();
  ASSERT_EQ(pk.size(), 2u);
  c().flags |= PBC_AUDIO_SETUP;
  play(PBM_NORMAL, 0, 102030);
  ASSERT_EQ(pump(), 1);
  pk = take();
  ASSERT_EQ(pk.size(), 3u);
  EXPECT_EQ(pk[2][1], 2);         // interleaved channel 2
  EXPECT_EQ(pk[2][5] & 0x7F, 8);  // PCMA
  // Step forward sends no audio.
  play(PBM_STEP_FORWARD, 0, 102030);
  g_blocks = {b};
  ASSERT_EQ(pump(), 1);
  EXPECT_EQ(take().size(), 2u);
}

TEST_F(Pump, TheReplayTimeIsUnixSecondsInUtc) {
  // The card holds local time; this camera is an hour east of UTC in November.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  Block b = block(102030, 2, 102031);
  g_blocks.push_back(b);
  ASSERT_EQ(pump(), 1);
  auto pk = take();
  ASSERT_EQ(pk.size(), 2u);
  auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
  // 2013-11-05 10:20:30.040 CET is 09:20:30.040 UTC.
  EXPECT_EQ(be32(pk[1].data() + 20), 1383643230u);
  EXPECT_EQ(be32(pk[1].data() + 24), 40000u);
  uint32_t ts0 = be32(pk[0].data() + 8), ts1 = be32(pk[1].data() + 8);
  EXPECT_EQ(ts1 - ts0, 40u * 90);
  EXPECT_EQ(ts0, uint32_t(1383643230ull * 90000 + c().video_rtp_base));
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(Pump, AWriteErrorClosesTheViewer) {
  close(sv_[1]);
  sv_[1] = -1;
  g_blocks.push_back(block(102030, 3, 102031));
  EXPECT_EQ(pump(), 1);
  EXPECT_TRUE(c().flags & PBC_CLOSING);
  EXPECT_FALSE(c().flags & PBC_PLAYING);
  EXPECT_TRUE(g_sleeps.empty());  // the rest of the block was skipped
}

// No wait of the pump holds the session: not the pacing between two frames,
// the pause after a block, the idle waits nor the busy-CPU one.
TEST_F(Pump, EveryWaitLeavesTheSessionFree) {
  struct Case {
    int mode, speed;
    bool playing, cpu_high;
    size_t waits;
  } cases[] = {
      {PBM_NORMAL, 0, true, false, 3},       {PBM_ALL_FRAMES, 0, true, true, 2},    {PBM_REVERSE, 0, true, false, 1},
      {PBM_FAST_FORWARD, 3, true, false, 1}, {PBM_FAST_REVERSE, 1, true, false, 1}, {PBM_NORMAL, 0, false, false, 1},
      {PBM_STOPPED, 0, true, false, 1},
  };
  g_watched = s_.get();
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.mode << "/" << k.speed << (k.playing ? "" : " paused"));
    c().flags = PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | (k.playing ? PBC_PLAYING : PBC_PAUSED);
    play(k.mode, k.speed, 102030);
    g_blocks = {block(102030, 3, 102031)};
    Set_CPU_High(k.cpu_high ? 1 : 0);
    g_sleeps.clear();
    g_free.clear();
    pump();
    EXPECT_EQ(g_sleeps.size(), k.waits);
    EXPECT_EQ(g_free, std::vector<bool>(k.waits, true));
    take();
  }
}

// After each pacing wait the pump goes on with the block only while the play
// is what it was; a viewer removed meanwhile leaves the session untouched.
TEST_F(Pump, ThePacingWaitsLeaveTheSessionFree) {
  struct Case {
    const char* what;
    void (*change)(PlaybackSession& s);
    size_t frames;
    int result;
  };
  const Case cases[] = {
      {"nothing", [](PlaybackSession&) {}, 5, 1},
      {"pause", [](PlaybackSession& s) { s.clients[0].flags = (s.clients[0].flags & ~PBC_PLAYING) | PBC_PAUSED; }, 2,
       1},
      {"teardown", [](PlaybackSession& s) { s.clients[0].flags |= PBC_VIDEO_DOWN | PBC_CLOSING; }, 2, 1},
      {"new position", [](PlaybackSession& s) { s.seek = 1; }, 2, 1},
      {"new speed", [](PlaybackSession& s) { s.req_mode = PBM_FAST_FORWARD, s.req_speed = 3; }, 2, 1},
      {"viewer removed", [](PlaybackSession& s) { s.clients[0].flags = 0; }, 2, 0},
      {"viewer replaced", [](PlaybackSession& s) { ++s.clients[0].generation; }, 2, 0},
  };
  g_watched = s_.get();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c().flags = PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING;
    play(PBM_NORMAL, 0, 102030);
    Block last = block(102030, 5, 102031);
    last.last = true;  // the reader's end: a block sent whole stops the play
    g_blocks = {last};
    g_sleeps.clear();
    g_free.clear();
    g_in_second_wait = k.change;
    EXPECT_EQ(pump(), k.result);
    g_in_second_wait = nullptr;
    EXPECT_EQ(g_free, std::vector<bool>(k.frames, true));
    EXPECT_EQ(take().size(), k.frames);
    EXPECT_EQ(g_sleeps, std::vector<int64_t>(k.frames, 200000));
    if (k.result == 0) {
      EXPECT_EQ(s_->req_mode, PBM_NORMAL);  // left as the receiver made it
      SAPI_DeletePBStream(&s_->reader);
    } else if (k.frames == 5) {
      EXPECT_EQ(s_->req_mode, PBM_STOPPED);
    } else {
      // Cut short: the play stays as the request left it.
      EXPECT_EQ(s_->req_mode, std::string(k.what) == "new speed" ? PBM_FAST_FORWARD : PBM_NORMAL);
    }
    s_->clients[0].generation = 0;
  }
}

TEST_F(Pump, ABusyCpuAddsHalfASecond) {
  Set_CPU_High(1);
  play(PBM_ALL_FRAMES, 0, 102030);
  g_blocks.push_back(block(102030, 1, 102031));
  ASSERT_EQ(pump(), 1);
  EXPECT_EQ(g_sleeps, (std::vector<int64_t>{1000, 500000}));
  EXPECT_EQ(Check_CPU_High(), 0);
}

}  // namespace
