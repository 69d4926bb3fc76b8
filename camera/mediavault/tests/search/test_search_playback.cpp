// The playback block reader on a card the recorder is writing: forwards to
// the writer's block, backwards to block 1 of the oldest file, key frames only.
#include "card_builder.h"
#include "record_read.h"

GlobalSetting g_currset;

namespace {

using namespace rt;

const int64_t T0 = utc(2013, 11, 5, 10, 20, 30);

RecordReaderState reader_at(uint32_t hhmmss, int reverse, int key_only = 0) {
  RecordReaderState r{};
  r.date = 20131105;
  r.time = hhmmss;
  r.occurrence = 1;
  r.playing = 1;
  r.reverse = reverse;
  r.key_frames_only = key_only;
  return r;
}

// Reads until the end of data: the block times in order and the frames seen.
std::vector<uint32_t> play(RecordReaderState* r, bool seek, int* frames = nullptr) {
  std::vector<uint32_t> times;
  for (int i = 0; i < 100 && SAPI_GetPBStream(r, seek ? 1 : 0) == 1; ++i) {
    seek = false;
    times.push_back(r->current_block.block.time / 1000);
    // The buffer holds whole frame records.
    int at = 0, n = 0;
    while (at < r->buffer_length) {
      RecFrameHeader f;
      std::memcpy(&f, r->frame_buffer + at, sizeof f);
      EXPECT_EQ(f.type, REC_TYPE_FRAME);
      at += int(sizeof f + f.length);
      ++n;
    }
    EXPECT_EQ(at, r->buffer_length);
    EXPECT_EQ(n, r->media_frames);
    if (frames) *frames += n;
    SAPI_DeletePBStream(r);
    if (r->end_of_data) break;
  }
  return times;
}

TEST(SearchPlayback, ForwardStopsAtTheWriterAndResumesAfterALaterSeek) {
  Card card(4);
  start_recorder();
  for (int s = 0; s < 8; ++s) feed_second(T0 + s);
  RecordReaderState r = reader_at(102031, 0);
  int frames = 0;
  auto times = play(&r, true, &frames);
  EXPECT_EQ(times, (std::vector<uint32_t>{102031, 102032, 102033, 102034}));
  EXPECT_EQ(frames, 4 * 5);
  EXPECT_EQ(r.end_of_data, 1);
  EXPECT_EQ(r.current_mode, 1);
  EXPECT_EQ(SAPI_GetPBStream(&r, 0), 0);  // nothing more without a seek
  for (int s = 8; s < 11; ++s) feed_second(T0 + s);
  r.date = 20131105;
  r.time = 102035;
  times = play(&r, true);
  EXPECT_EQ(times, (std::vector<uint32_t>{102035, 102036, 102037}));
  SAPI_ClosePBStream(&r);
  stop_recorder();
}

TEST(SearchPlayback, ReverseEndsAtBlockOneOfTheOldestFile) {
  Card card(4);
  start_recorder();
  for (int s = 0; s < 7; ++s) feed_second(T0 + s);
  RecordReaderState r = reader_at(102033, 1);
  auto times = play(&r, true);
  EXPECT_EQ(times, (std::vector<uint32_t>{102033, 102032, 102031, 102030}));
  EXPECT_EQ(r.end_of_data, 1);
  SAPI_ClosePBStream(&r);
  // Key frames only: one frame, the IDR, per block.
  RecordReaderState k = reader_at(102030, 0, 1);
  ASSERT_EQ(SAPI_GetPBStream(&k, 1), 1);
  ASSERT_EQ(k.buffer_length, int(60 + 44));
  RecFrameHeader f;
  std::memcpy(&f, k.frame_buffer, sizeof f);
  EXPECT_EQ(f.key, 1u);
  EXPECT_EQ(f.length, 44u);
  SAPI_ClosePBStream(&k);
  stop_recorder();
}

TEST(SearchPlayback, NoWriterNoPlaybackAndBadPositions) {
  Card card(3);
  RecordReaderState r = reader_at(102030, 0);
  EXPECT_EQ(SAPI_GetPBStream(&r, 1), 0);  // nothing recorded
  r.date = 0;
  EXPECT_EQ(SAPI_GetPBStream(&r, 1), 0);
  r = reader_at(999999, 0);
  EXPECT_EQ(SAPI_GetPBStream(&r, 1), 0);
  EXPECT_EQ(SAPI_DeletePBStream(nullptr), 0);
}

}  // namespace
