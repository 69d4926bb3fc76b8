// Inside of the write streamer, shared by its source files.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "writestreamer.h"

#define WS_TAG "MGAPP"
#define WS_SRC "writestreamer"

struct WsSlot {
  int32_t in_use;
  int32_t ids[WS_MAX_STREAM_IDS];
  int32_t open_pending;
  int32_t close_requested;
  int32_t switch_requested;
  char name[WS_NAME_MAX];
  char new_name[WS_NAME_MAX];
  uint32_t flags;
  void* handle;
  const BitstreamWriterOps* ops;
  char type[WS_NAME_MAX];
};

struct WsEntry {
  uint32_t kind;  // 0 codec block, 1 metadata
  CodecBlock block;
};

struct WsGroup {
  uint32_t count;
  WsEntry entries[WS_GROUP_ENTRIES];
  int64_t start_us;
};

// Once-a-second data-rate window.
struct WsRateMeter {
  int started;
  int64_t start_us;
  uint64_t window_bytes;
  uint64_t total_ms;
  uint64_t total_bytes;
  uint32_t instant_kbps;
  uint32_t average_kbps;
};

struct WriteStreamer {
  void* codec_system;
  int32_t id;

  std::atomic<int> run_state;  // 2 run, 3 stop
  pthread_t thread;
  int thread_created;

  // Block-ready ring, guarded by queue_lock.
  WsGroup* ring;
  int ring_length;
  int read_index;
  int write_index;
  std::atomic<int> ready_count;
  std::mutex queue_lock;
  std::condition_variable queue_cond;
  // Set (then queue_cond notified under queue_lock) by a close request, so
  // that the idle thread carries it out at once instead of on its next
  // timed wake.
  std::atomic<int> close_wake{0};

  uint8_t* meta_ring;
  uint32_t meta_read;
  uint32_t meta_write;

  int device[WS_MAX_CODECS];  // bitstream device handles (without UMA)
  WriteStreamerCodecMemory memory[WS_MAX_CODECS];

  CodecBlock current;

  WsSlot slots[WS_MAX_WRITERS];
  std::mutex table_lock;

  uint8_t* staging;
  uint32_t staging_size;

  std::atomic<int> params[8];

  // Statistics, guarded by queue_lock (enqueue side) or written by the thread.
  int enqueue_started;
  int64_t enqueue_window_us;
  uint32_t enqueue_count;
  std::atomic<int32_t> enqueue_rate;
  WsRateMeter rate;
  WsRateMeter watch_rate;                                    // the main H.264 stream only
  std::atomic<uint32_t> pub_instant_kbps, pub_average_kbps;  // for the status
  int load_started;
  int64_t load_window_us;
  int64_t idle_us, copy_us, write_us, release_us;
  std::atomic<int64_t> last_window_us, last_idle_us, last_copy_us, last_write_us, last_release_us;
  uint32_t dma_count;
  std::atomic<int32_t> dma_rate;
  std::atomic<int32_t> read_lat_min, read_lat_max, write_lat_min, write_lat_max;

  std::atomic<int> position;
  std::atomic<int> serving;
  int uma;
  int use_sendfile;
  uint32_t buffer_size;

  // Keyframe gate, per writer index (thread only).
  int32_t skip[WS_MAX_WRITERS];
  int64_t last_delivery_us[WS_MAX_WRITERS];
  int bounds_warned;
};

// Looks a writer type up (name compared against all entries). Null when
// unknown. Takes the type table's lock.
const BitstreamWriterOps* ws_find_type(const char* name);
// "name name ... " of the listed types.
void ws_type_list(char* out, size_t size);
// Opens the bitstream memory of one codec (mapping or device). 1 or 0.
int ws_open_codec(WriteStreamer* ws, int codec);
// A copy of the installed codec access.
void ws_codec_io(WriteStreamerCodecIo* out);
void* ws_thread(void* arg);
void ws_bypass_block(WriteStreamer* ws, const CodecBlock* block);
// Wakes the thread to carry out a close request now.
void ws_wake_for_close(WriteStreamer* ws);
int64_t ws_now_us();
uint32_t ws_now32();
