// Object records of the codec SDK. Each wrapper object holds the codec
// object's id and the Mediaware instance its commands go through; the
// encoder records also carry the state the encoder event handlers of the
// streamer keep (statistics, motion boost, burn-in clock, quality log).
// In-process records, not binding layouts.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "codec_protocol.h"
#include "mware_records.h"

struct MediawareInstance;
struct WriteStreamer;
struct QhalEm;
struct QhalQcc;

// Common head of every SDK object.
struct CodecObjectHead {
  int32_t codec = 0;
  uint32_t object_id = 0;
  uint32_t kind = CODEC_KIND_NONE;
  MediawareInstance* mware = nullptr;
  QhalEm* codec_handle = nullptr;
  char name[CODEC_NAME_MAX + 1] = {};
};

struct SystemControl {
  CodecObjectHead head;
  uint32_t codec_address = 0;  // the controller's record in codec memory
  QhalQcc* qcc = nullptr;      // register channel
  std::atomic<uint32_t> events{0};
  std::atomic<int32_t> started{0};
};

struct VideoPreProcessor {
  CodecObjectHead head;
  int32_t width = 0, height = 0;
  uint32_t source_id = 0;
};

// Called first with every event of an encoder; non-zero consumes it.
using AVCEncoderEventHook = int (*)(const MediawareEvent* event, void* owner);

// Block statistics of an encoder, kept by its event handler.
struct EncoderBlockStats {
  int64_t last_block_ms = 0;
  int32_t reset = 1;
  int32_t min_interval = 0x10000000;
  int32_t max_interval = 0;
  int32_t avg_interval = 0;
  int32_t avg_remainder = 0;
  int32_t started = 0;
  int64_t window_start_us = 0;
  uint32_t window_bytes = 0;
  std::atomic<uint32_t> last_window_bytes{0};
};

struct EncoderOverlayOption {
  std::atomic<int32_t> datetime{0};
  std::atomic<int32_t> minute_mark{0};
};

// The SDK's batch rule: consumed blocks are returned to the codec every
// `batch` blocks, with the offset of the last one.
struct EncoderRelease {
  std::atomic<uint32_t> batch{1};
  std::mutex lock;
  uint32_t consumed = 0;
  uint32_t last_offset = 0;
  std::atomic<uint32_t> commands{0};
};

struct AVCEncoder {
  CodecObjectHead head;
  AVCEncoderEventHook event_hook = nullptr;
  void* hook_owner = nullptr;
  WriteStreamer* writer = nullptr;
  int32_t stream_id = 0;
  std::atomic<int32_t> state{0};  // 3 once the encoder reported its stop
  int32_t width = 0, height = 0;
  uint32_t vpp_id = 0;
  // Motion-triggered high bit rate.
  std::atomic<int32_t> boost_on{0};
  std::atomic<uint32_t> high_bitrate{0}, normal_bitrate{0};
  std::atomic<int32_t> high_p28{0}, normal_p28{0};
  std::atomic<int32_t> boost_hold_s{0};
  int64_t boost_start_us = 0;  // event thread only; 0 = not boosted
  EncoderBlockStats stats;
  // Per-frame quality log.
  std::atomic<int32_t> qlog_enable{0};
  std::mutex qlog_lock;
  char qlog_name[128] = {};
  FILE* qlog = nullptr;  // event thread only
  int32_t qlog_frames = 0;
  EncoderOverlayOption overlay[CODEC_OVERLAY_REGIONS];
  uint32_t burnin_bit = 0;
  int64_t burnin_sec = 0, burnin_usec = 0;  // event thread only
  EncoderRelease release;
};

struct JpegEncoder {
  CodecObjectHead head;
  WriteStreamer* writer = nullptr;
  int32_t stream_id = 0;
  std::atomic<int32_t> state{0};
  int32_t width = 0, height = 0;
  uint32_t vpp_id = 0;
  EncoderOverlayOption overlay[CODEC_OVERLAY_REGIONS];
  EncoderRelease release;
};

struct AudioInput {
  CodecObjectHead head;
};

struct AudioEncoder {
  CodecObjectHead head;
  WriteStreamer* writer = nullptr;
  int32_t stream_id = 0;
  std::atomic<int32_t> state{0};  // 4 once the encoder reported its stop
  uint32_t format = 0;
  EncoderBlockStats stats;
  EncoderRelease release;
};

// Decoder, synchronisers and the TV compositor: objects whose commands are
// the generic ones plus their own below.
struct AVDecoder {
  CodecObjectHead head;
  int32_t audio_buffer_id = -1, video_buffer_id = -1;
};
struct AVSync {
  CodecObjectHead head;
};
struct AVOutput {
  CodecObjectHead head;
  int32_t width = 0, height = 0;
};
