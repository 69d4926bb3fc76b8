// Encoder event handlers (H.264, audio, JPEG).
#include "encevent.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "codec_sdk.h"
#include "encevent_state.h"
#include "kandor_host.h"
#include "kandor_timefmt.h"
#include "ptz_services.h"
#include "streamer.h"
#include "writestreamer.h"

namespace encevent_internal {
// Turns encoder events into blocks for the write streamer, overlay text, statistics and motion
// reactions. An event reaches one of the three OnEvent functions with its encoder as context;
// block events go through blocks_ready and hand_over to the writer, which gets a release callback
// to return the memory to the codec. Overlay events format the time and write it back as region
// parameters. Encoders share two pieces of state, a common burn-in time under g_burnLock and the
// pending motion flags under g_motionLock. Bitrate boost begins in motion and ends in
// boost_expiry, which is driven by later events rather than by a timer.
std::mutex g_burnLock;
// A set bit means that this encoder has already used the shared time of the current round; see
// AVCEncoderUpdateBurnInTime.
uint32_t g_burnMask = kBurnMaskStart;
int64_t g_burnSec = 0, g_burnUsec = 0;
std::mutex g_motionLock;
static_assert(kMotionStreams == ENCEVENT_MOTION_STREAMS, "one flag byte per stream");
// One byte per stream, one bit per region. Bits gather here until they are copied to the shared
// segment, and are cleared just after a copy.
uint8_t g_motionPending[kMotionStreams] = {};
uint32_t g_motionLastCopy = 0;
}  // namespace encevent_internal

using namespace encevent_internal;

namespace {

constexpr int64_t kStatsWindowUs = 2000000;
constexpr int kTimeTextMax = 32;
constexpr int kOverlayTextChars = 24;  // parameters 11-16, 4 characters each

int64_t wall_seconds() {
  struct timeval tv {};
  host_gettimeofday(&tv);
  return tv.tv_sec;
}

void* motion_segment() { return g_streamer.vmd_shm; }

// Minute mark: the second is 0 and the minute not a multiple of 10.
int format_time(int64_t t, char* text) {
  get_format_localtime(static_cast<time_t>(t), 2, text, kTimeTextMax);
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  // For example, 12:07:00 gives 1, while 12:10:00 and 12:07:01 give 0. localtime_r is used because
  // it fills a caller's buffer instead of a shared one.
  return (tm.tm_sec == 0 && tm.tm_min % 10 != 0) ? 1 : 0;
}

void hand_over(WriteStreamer* ws, CodecBlockReleaseFn release, void* obj, int32_t codec, uint32_t offset, uint32_t size,
               int32_t stream_id, uint32_t end) {
  CodecBlock b{};
  b.codec_index = static_cast<uint32_t>(codec);
  b.offset = offset;
  b.size = size;
  b.stream_id = stream_id;
  b.end_of_stream = end;
  b.release = release;
  b.release_arg = obj;
  // Without a write streamer the block goes straight back to the codec.
  if (!ws || !WriteStreamer_BlockReady(ws, &b)) {
    if (release) release(&b, obj);
  }
}

// Interval and 2-s byte statistics of one block.
void count_block(EncoderBlockStats& st, uint32_t size) {
  int64_t now_ms = host_now_us() / 1000;
  if (!st.reset) {
    // The first block after a reset has no earlier time to compare with, so it only primes the
    // limits; the minimum starts very high so that the next interval replaces it.
    int32_t interval = static_cast<int32_t>(now_ms - st.last_block_ms);
    if (interval < st.min_interval) st.min_interval = interval;
    if (interval > st.max_interval) st.max_interval = interval;
    // Running average with a weight of 1/64 for the new interval. The remainder is carried over so
    // small differences add up: average 33 and interval 34 give 2113, which is 33 with remainder
    // 1, and repeated 34s in time lift the average.
    int64_t sum = static_cast<int64_t>(st.avg_interval) * 63 + st.avg_remainder + interval;
    st.avg_interval = static_cast<int32_t>(sum / 64);
    st.avg_remainder = static_cast<int32_t>(sum % 64);
  } else {
    st.reset = 0;
    st.min_interval = 0x10000000;
    st.max_interval = 0;
  }
  st.last_block_ms = now_ms;
  st.window_bytes += size;
}

void close_window(EncoderBlockStats& st) {
  int64_t now = host_now_us();
  // Checked only when blocks arrive, so a window lasts somewhat more than two seconds, and longer
  // when the stream pauses. The finished sum is published atomically for readers elsewhere.
  if (now - st.window_start_us > kStatsWindowUs) {
    st.last_window_bytes.store(st.window_bytes);
    st.window_bytes = 0;
    st.window_start_us = now;
  }
}

// The blocks-ready event: word 3 stream id, word 4 count, pairs from word 5.
template <typename Enc>
void blocks_ready(const MediawareEvent* e, Enc* enc, CodecBlockReleaseFn release, EncoderBlockStats* stats) {
  uint32_t n = mware_event_word(e, 4);
  // The count comes from the event, so it is capped before it is used to index the words. Two
  // blocks occupy words 5 and 6, then 7 and 8.
  if (n > CODEC_MAX_BLOCK_PAIRS) n = CODEC_MAX_BLOCK_PAIRS;
  if (stats && !stats->started) {
    stats->started = 1;
    stats->window_start_us = host_now_us();
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t offset = mware_event_word(e, 5 + 2 * static_cast<int>(i));
    uint32_t size = mware_event_word(e, 6 + 2 * static_cast<int>(i));
    hand_over(enc->writer, release, enc, enc->head.codec, offset, size, enc->stream_id, 0);
    if (stats) count_block(*stats, size);
  }
  if (stats) close_window(*stats);
}

template <typename Enc>
void end_of_stream(Enc* enc, CodecBlockReleaseFn release) {
  hand_over(enc->writer, release, enc, enc->head.codec, 0, 0, enc->stream_id, 1);
}

// Parameter 8 (minute mark), the text into parameters 11-16, parameter 3 =
// 1, then apply.
template <typename SetParam, typename Apply>
void refresh_overlay(int index, const char* text, int mark, int mark_option, SetParam set, Apply apply) {
  set(index, 8, (mark_option && mark == 1) ? 2 : 0);
  int len = static_cast<int>(std::strlen(text));
  if (len > kOverlayTextChars) len = kOverlayTextChars;
  // All six words are written even for a short text, and the text's length goes along with each,
  // so the packing knows where it ends.
  for (int w = 0; w < kOverlayTextChars / 4; ++w) {
    set(index, 11 + w, static_cast<int32_t>(codec_pack_text_word(text, len, w)));
  }
  set(index, 3, 1);
  apply();
}

void quality_stats(const MediawareEvent* e, AVCEncoder* enc) {
  uint32_t distortion = mware_event_word(e, 8);
  // In floating point: an integer quotient would be 0 (log of 0) for large
  // distortions and truncated otherwise.
  double psnr = distortion == 0 ? 50.0 : 10.0 * std::log10(65025.0 / static_cast<double>(distortion));
  bool enabled = enc->qlog_enable.load() != 0;
  // The file is opened on the first statistics event after enabling. The name is copied under its
  // lock, so the slow open happens without it. A failed open leaves qlog null and is tried again
  // at the next event.
  if (enabled && !enc->qlog) {
    char name[sizeof(enc->qlog_name)];
    {
      std::lock_guard<std::mutex> lock(enc->qlog_lock);
      std::memcpy(name, enc->qlog_name, sizeof(name));
    }
    if (name[0]) {
      std::string path = host_path(name);
      enc->qlog = std::fopen(path.c_str(), "w");
      if (enc->qlog) {
        std::fputs(
            "Frame Number,PTS (MSB),PTS (LSB),Picture Type (top),Picture Type (bottom),QP,Frame Size (bytes),"
            "Encode Time (usec),Distortion (bits), Distortion (dB)\n",
            enc->qlog);
      }
    }
  }
  // Closing happens here too, in the event path, so the file is opened, written and closed by the
  // same function and needs no lock of its own.
  if (enc->qlog && !enabled) {
    std::printf("closing quality log");
    std::fflush(stdout);
    std::fclose(enc->qlog);
    enc->qlog = nullptr;
  }
  if (enabled && enc->qlog) {
    uint32_t pic = mware_event_word(e, 6);
    std::fprintf(enc->qlog, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%f\n", enc->qlog_frames,
                 static_cast<int>(mware_event_word(e, 4)), static_cast<int>(mware_event_word(e, 5)),
                 static_cast<int>((pic >> 21) & 3), static_cast<int>((pic >> 13) & 3), static_cast<int>(pic & 0xff),
                 static_cast<int>(mware_event_word(e, 7)), static_cast<int>(mware_event_word(e, 10)),
                 static_cast<int>(distortion), psnr);
    std::fflush(enc->qlog);
    ++enc->qlog_frames;
  }
}

void boost_expiry(AVCEncoder* enc) {
  // A start time of 0 means that no boost is running, which is why motion stores at least 1.
  if (!enc->boost_on.load() || enc->boost_start_us == 0) return;
  int64_t hold_us = static_cast<int64_t>(enc->boost_hold_s.load()) * 1000000;
  // With a hold of 10 s the boost ends at the first event more than 10,000,000 microseconds after
  // the last motion.
  if (host_now_us() - enc->boost_start_us <= hold_us) return;
  std::printf("AVCENC: Motion triggered high bitrate expired");
  std::fflush(stdout);
  uint32_t normal = enc->normal_bitrate.load();
  // A zero bitrate or p28 means not configured and leaves that parameter alone; the apply call
  // follows both so that they take effect together.
  if (normal) AVCEncoder_SetBitrate(enc, 0, normal);
  int32_t p28 = enc->normal_p28.load();
  if (p28) AVCEncoder_SetParam(enc, AVC_PARAM_BOOST, p28);
  AVCEncoder_ApplyParams(enc);
  enc->boost_start_us = 0;
}

void motion(const MediawareEvent* e, AVCEncoder* enc) {
  uint32_t stream = mware_event_word(e, 3) & 0xf;
  uint32_t region = (mware_event_word(e, 4) >> 16) & 0xf;
  uint32_t when = mware_event_word(e, 2);
  // Range checks come before the array index and the shift, since both numbers are taken from the
  // event.
  if (g_streamerMotionReport.load() && stream < ENCEVENT_MOTION_STREAMS && region < ENCEVENT_MOTION_REGIONS) {
    std::lock_guard<std::mutex> lock(g_motionLock);
    g_motionPending[stream] |= static_cast<uint8_t>(1u << region);
    // Unsigned subtraction survives a wrap of the 32-bit event time: from 0xFFFFFF00 to 0x00000100
    // is 0x200. Between copies the flags just accumulate.
    if (static_cast<uint32_t>(when - g_motionLastCopy) > ENCEVENT_MOTION_COPY_US) {
      void* seg = motion_segment();
      if (seg) {
        std::memcpy(seg, g_motionPending, sizeof(g_motionPending));
        // The time and the flags change only after a real copy, so without a segment the flags
        // stay pending for a later event.
        g_motionLastCopy = when;
        std::memset(g_motionPending, 0, sizeof(g_motionPending));
      }
    }
  }
  if (!enc->boost_on.load()) return;
  // The high settings are sent once, at the first motion; further events merely extend the hold.
  if (enc->boost_start_us == 0) {
    uint32_t high = enc->high_bitrate.load();
    if (high) AVCEncoder_SetBitrate(enc, 0, high);
    int32_t p28 = enc->high_p28.load();
    if (p28) AVCEncoder_SetParam(enc, AVC_PARAM_BOOST, p28);
    AVCEncoder_ApplyParams(enc);
    std::printf("AVCENC: Motion triggered high bitrate triggered");
    std::fflush(stdout);
  }
  // The hold counts from the last motion event.
  int64_t now = host_now_us();
  enc->boost_start_us = now > 0 ? now : 1;
}

}  // namespace

int AVCEncoder_OnEvent(const MediawareEvent* e, void* context) {
  auto* enc = static_cast<AVCEncoder*>(context);
  if (!e || !enc) return 0;
  // The hook sees the event first, and a nonzero answer ends the handling, including the boost
  // check below.
  if (enc->event_hook && enc->event_hook(e, enc->hook_owner)) return 1;
  boost_expiry(enc);
  int32_t sid = static_cast<int32_t>(mware_event_word(e, 3));
  switch (e->code) {
    case CODEC_EV_AVC_BLOCKS:
      if (sid != enc->stream_id) break;
      blocks_ready(e, enc, AVCEncoder_ReleaseBlock, &enc->stats);
      break;
    case CODEC_EV_AVC_STOPPED:
      if (sid != enc->stream_id) break;
      // The state is set before the end marker goes out, so a reader reacting to the marker finds
      // the encoder already stopped.
      enc->state.store(3);
      end_of_stream(enc, AVCEncoder_ReleaseBlock);
      break;
    case CODEC_EV_AVC_STATS:
      if (sid != enc->stream_id) break;
      quality_stats(e, enc);
      break;
    case CODEC_EV_AVC_OVERLAY: {
      uint32_t index = mware_event_word(e, 3);
      // In this event word 3 is the overlay region and word 4 the stream, unlike the cases above,
      // hence the separate check. The index is checked before it selects an overlay.
      if (static_cast<int32_t>(mware_event_word(e, 4)) != enc->stream_id || index >= CODEC_OVERLAY_REGIONS) break;
      if (!enc->overlay[index].datetime.load()) break;
      char text[kTimeTextMax] = {};
      // Asks for the next second, since the text is written ahead of the moment it is shown.
      int mark = AVCEncoderUpdateBurnInTime(enc, text, 1);
      refresh_overlay(
          static_cast<int>(index), text, mark, enc->overlay[index].minute_mark.load(),
          [enc](int r, int p, int32_t v) { AVCEncoder_SetRegionParam(enc, r, p, v); },
          [enc] { AVCEncoder_ApplyParams(enc); });
      break;
    }
    case CODEC_EV_AVC_MOTION: motion(e, enc); break;
    default: break;
  }
  return 0;
}

int AudioEncoder_OnEvent(const MediawareEvent* e, void* context) {
  auto* enc = static_cast<AudioEncoder*>(context);
  if (!e || !enc) return 0;
  int32_t sid = static_cast<int32_t>(mware_event_word(e, 3));
  if (sid != enc->stream_id) return 0;
  if (e->code == CODEC_EV_AUD_BLOCKS) {
    blocks_ready(e, enc, AudioEncoder_ReleaseBlock, &enc->stats);
  } else if (e->code == CODEC_EV_AUD_STOPPED) {
    // The audio encoder marks its stop with 4, where the AVC encoder uses 3.
    enc->state.store(4);
    end_of_stream(enc, AudioEncoder_ReleaseBlock);
  }
  return 0;
}

int JpegEncoder_OnEvent(const MediawareEvent* e, void* context) {
  auto* enc = static_cast<JpegEncoder*>(context);
  if (!e || !enc) return 0;
  int32_t sid = static_cast<int32_t>(mware_event_word(e, 3));
  switch (e->code) {
    case CODEC_EV_JPEG_BLOCKS:
      if (sid == enc->stream_id)
        blocks_ready(e, enc, JpegEncoder_ReleaseBlock, static_cast<EncoderBlockStats*>(nullptr));
      break;
    case CODEC_EV_JPEG_STOPPED:
      if (sid == enc->stream_id) end_of_stream(enc, JpegEncoder_ReleaseBlock);
      break;
    case CODEC_EV_JPEG_OVERLAY: {
      uint32_t index = mware_event_word(e, 3);
      if (index >= CODEC_OVERLAY_REGIONS || !enc->overlay[index].datetime.load()) break;
      char text[kTimeTextMax] = {};
      int mark = JpegEncoderBurnInTime(text, 1);
      refresh_overlay(
          static_cast<int>(index), text, mark, enc->overlay[index].minute_mark.load(),
          [enc](int r, int p, int32_t v) { JpegEncoder_SetRegionParam(enc, r, p, v); },
          [enc] { JpegEncoder_ApplyParams(enc); });
      break;
    }
    default: break;
  }
  return 0;
}

int AVCEncoderUpdateBurnInTime(AVCEncoder* enc, char* text, int next) {
  if (!enc || !text) return 0;
  int64_t shared_sec, shared_usec;
  {
    std::lock_guard<std::mutex> lock(g_burnLock);
    // An encoder that finds its own bit set has come round again, so it reads the clock and opens
    // a new round. With bits 1 and 2, the first reads the clock, the second reuses that reading,
    // and the next call of the first reads again. This way the streams show the same second.
    if (g_burnMask & enc->burnin_bit) {
      struct timeval tv {};
      host_gettimeofday(&tv);
      g_burnSec = tv.tv_sec;
      g_burnUsec = tv.tv_usec;
      g_burnMask = 0;
    }
    g_burnMask |= enc->burnin_bit;
    shared_sec = g_burnSec;
    shared_usec = g_burnUsec;
  }
  int64_t previous = enc->burnin_sec;
  enc->burnin_sec += 1;
  // The encoder's own time advances by one second per call and is corrected only when it is off.
  // With 100 before, a shared 102 still shows 101, a shared 103 jumps to 103, and a shared 99,
  // after the clock was set back, goes to 99.
  if (shared_sec - previous > 2 || shared_sec < previous) {
    enc->burnin_sec = shared_sec;
    enc->burnin_usec = shared_usec;
  }
  return format_time(enc->burnin_sec + (next ? 1 : 0), text);
}

int JpegEncoderBurnInTime(char* text, int next) {
  if (!text) return 0;
  return format_time(wall_seconds() + (next ? 1 : 0), text);
}

int JpegEncoder_SetBurnIn(JpegEncoder* enc, int index, int enable, int32_t p9, int x, int y, int option) {
  if (!enc || index < 0 || index >= CODEC_OVERLAY_REGIONS) return -1;
  // Set before the region parameters, and read by the overlay event, which refreshes just those
  // regions whose flag is on.
  enc->overlay[index].datetime.store(enable != 0);
  enc->overlay[index].minute_mark.store(option);
  if (!enable) {
    JpegEncoder_SetRegionParam(enc, index, 0, 0);
  } else {
    char text[kTimeTextMax] = {};
    JpegEncoderBurnInTime(text, 0);
    int len = static_cast<int>(std::strlen(text));
    // Pairs of parameter number and value. Both length and last position derive from the text: 19
    // characters give 19 for parameter 7 and 18 for parameter 10. This first text shows the
    // current second; later ones come from the overlay event.
    const int32_t values[][2] = {{0, 1}, {3, 0}, {4, x}, {5, y}, {6, 1}, {7, len}, {8, 0}, {9, p9}, {10, len - 1}};
    for (const auto& pv : values) JpegEncoder_SetRegionParam(enc, index, pv[0], pv[1]);
    JpegEncoder_SetRegionText(enc, index, text, len);
  }
  JpegEncoder_ApplyParams(enc);
  return 0;
}

int AVCEncoder_SetReleaseBatch(AVCEncoder* enc, uint32_t count) {
  if (!enc) return 0;
  // A batch of 0 is raised to 1, so the stored count is at least one block.
  enc->release.batch.store(count > 0 ? count : 1);
  return 1;
}

void AVCEncoder_ReleaseBlock(CodecBlock* block, void* enc) {
  // Runs as the release callback of hand_over, with the encoder as argument. Size 0 is the end
  // marker, which has nothing to give back.
  if (!block || !enc || block->size == 0) return;
  AVCEncoder_Release(static_cast<AVCEncoder*>(enc), block->offset, block->size);
}

void AudioEncoder_ReleaseBlock(CodecBlock* block, void* enc) {
  if (!block || !enc || block->size == 0) return;
  AudioEncoder_Release(static_cast<AudioEncoder*>(enc), block->offset, block->size);
}

void JpegEncoder_ReleaseBlock(CodecBlock* block, void* enc) {
  if (!block || !enc || block->size == 0) return;
  JpegEncoder_Release(static_cast<JpegEncoder*>(enc), block->offset, block->size);
}

