// Write streamer: creation, parameters, the block queue, writer slots and the
// writer type table. The thread is in writestreamer_thread.cpp, the codec
// memory in writestreamer_mem.cpp.
#include "writestreamer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/resource.h>
#include <sched.h>

#include "camlog.h"
#include "kandor.h"
#include "writestreamer_internal.h"

namespace {

// One name-to-operations pair. A null ops marks a free entry, and the pointer is stored rather
// than the table copied, so a registered table must outlive its use here.
struct WriterTypeEntry {
  char name[WS_TYPE_NAME_MAX];
  const BitstreamWriterOps* ops;
};

std::mutex g_typeLock;
WriterTypeEntry g_types[WS_MAX_TYPES];
bool g_typesReady = false;

// The caller must hold g_typeLock. Every lookup, listing and registration calls this first, so
// "jpeg" takes entry 0 before another name can be added.
void types_init_locked() {
  if (g_typesReady) return;
  g_typesReady = true;
  // This folder's own type; the others are registered (the daemon's main
  // adds "rtp" before any stream opens).
  std::snprintf(g_types[0].name, sizeof(g_types[0].name), "%s", "jpeg");
  g_types[0].ops = &g_jpegWriterOps;
}

void copy_name(char* out, const char* in) { std::snprintf(out, WS_NAME_MAX, "%s", in ? in : ""); }

// Rewrites the whole id array and pads it with -1, so no id of an earlier writer survives in a
// reused slot. Ids {5, 7} with count 2 give 5, 7, -1, -1 and so on; null ids give -1 throughout.
void set_ids(WsSlot* slot, const int32_t* ids, int count) {
  for (int i = 0; i < WS_MAX_STREAM_IDS; ++i) slot->ids[i] = (ids && i < count) ? ids[i] : -1;
}

bool slot_index_ok(int index) { return index >= 0 && index < WS_MAX_WRITERS; }

std::atomic<int> g_realtime{-1};  // -1: not decided yet

// Decides once, on first use, and caches the answer. Only the exact value "1" in the environment
// allows it, and a value already stored by WriteStreamer_AllowRealtime means the environment is
// not consulted.
bool realtime_allowed() {
  int v = g_realtime.load();
  if (v < 0) {
    const char* env = std::getenv("CAMERA_WS_REALTIME");
    v = (env && std::strcmp(env, "1") == 0) ? 1 : 0;
    g_realtime.store(v);
  }
  return v == 1;
}

}  // namespace

int64_t ws_now_us() { return host_now_us(); }
// Keeps the low 32 bits of the microsecond clock, which wrap about every 71.6 minutes. Compare two
// such stamps by unsigned subtraction, not by order.
uint32_t ws_now32() { return static_cast<uint32_t>(host_now_us()); }

void WriteStreamer_AllowRealtime(int allow) { g_realtime.store(allow ? 1 : 0); }

const BitstreamWriterOps* ws_find_type(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(g_typeLock);
  types_init_locked();
  for (auto& t : g_types) {
    if (t.ops && std::strncmp(t.name, name, WS_TYPE_NAME_MAX) == 0) return t.ops;
  }
  return nullptr;
}

// Writes the names separated by spaces into out, which needs room for at least the terminator. A
// name that does not fit is cut off and ends the list, with the text still terminated.
void ws_type_list(char* out, size_t size) {
  std::lock_guard<std::mutex> lock(g_typeLock);
  types_init_locked();
  size_t used = 0;
  out[0] = 0;
  for (auto& t : g_types) {
    // Entries are filled from the front without gaps, so the first free one ends the table.
    if (!t.ops) break;
    int n = std::snprintf(out + used, size - used, "%s ", t.name);
    if (n < 0 || used + static_cast<size_t>(n) >= size) break;
    used += static_cast<size_t>(n);
  }
}

int WriteStreamer_RegisterWriterType(const char* name, const BitstreamWriterOps* ops) {
  // The length limit leaves room for the terminator, so the stored name is never cut and later
  // lookups compare it in full.
  if (!name || !ops || std::strlen(name) >= static_cast<size_t>(WS_TYPE_NAME_MAX)) return 0;
  std::lock_guard<std::mutex> lock(g_typeLock);
  types_init_locked();
  for (int i = 0; i < WS_MAX_TYPES; ++i) {
    if (g_types[i].ops) {
      if (std::strncmp(g_types[i].name, name, WS_TYPE_NAME_MAX) != 0) continue;
      // Registering the same name with the same table again succeeds without adding an entry; the
      // same name with a different table is refused.
      if (g_types[i].ops == ops) return 1;
      std::fprintf(stderr, "Error: bitstream writer name '%s' is taken\n", name);
      return 0;
    }
    std::snprintf(g_types[i].name, sizeof(g_types[i].name), "%s", name);
    g_types[i].ops = ops;
    if (i + 1 < WS_MAX_TYPES) g_types[i + 1].ops = nullptr;
    return 1;
  }
  std::fprintf(stderr, "Error: no space for bitstream writer name '%s'\n", name);
  return 0;
}

// Expects a full array of WS_MAX_STREAM_IDS ids. Stream -1 belongs to every writer, and an id of 0
// in the array accepts any stream. With ids {5, -1, ...}, stream 5 matches and stream 6 does not;
// the -1 padding matches no real stream because -1 was answered first.
int WriteStreamer_StreamBelongsToWriter(const int32_t* ids, int32_t stream_id) {
  if (stream_id == -1) return 1;
  for (int i = 0; i < WS_MAX_STREAM_IDS; ++i) {
    if (ids[i] == stream_id || ids[i] == 0) return 1;
  }
  return 0;
}

WriteStreamer* WriteStreamer_Create(void* codec_system, uint32_t buffer_size, int uma, int use_sendfile,
                                    int ring_length) {
  // At least one group is needed: BlockReady takes the write index modulo ring_length, and a
  // length of 0 would divide by zero.
  if (ring_length <= 0) ring_length = 1;
  if (buffer_size < WS_MIN_BUFFER) buffer_size = WS_MIN_BUFFER;
  auto* ws = new (std::nothrow) WriteStreamer();
  if (!ws) {
    std::perror("Writestreamer: Failed to allocate internal buffer\n");
    return nullptr;
  }
  ws->ring = static_cast<WsGroup*>(std::calloc(static_cast<size_t>(ring_length), sizeof(WsGroup)));
  ws->staging = static_cast<uint8_t*>(std::malloc(buffer_size));
  if (!ws->ring || !ws->staging) {
    std::perror("Writestreamer: Failed to allocate internal buffer\n");
    std::free(ws->ring);
    std::free(ws->staging);
    delete ws;
    return nullptr;
  }
  ws->codec_system = codec_system;
  ws->id = -1;
  ws->run_state = 0;
  ws->ring_length = ring_length;
  ws->staging_size = buffer_size;
  ws->buffer_size = buffer_size;
  ws->uma = uma ? 1 : 0;
  ws->use_sendfile = use_sendfile ? 1 : 0;
  // -1 marks a codec device as not open; Destroy closes only handles of 0 or more, so a zeroed
  // field would be taken for an open one.
  for (int i = 0; i < WS_MAX_CODECS; ++i) ws->device[i] = -1;
  for (auto& s : ws->slots) set_ids(&s, nullptr, 0);
  ws->params[WS_PARAM_PRINT_RATE] = 0;
  ws->params[WS_PARAM_WRITE_ENABLE] = 1;
  ws->params[WS_PARAM_BATCHING] = 0;
  ws->params[WS_PARAM_DMA_CHUNK] = 65536;
  ws->params[WS_PARAM_METADATA_RING] = 0;
  ws->params[WS_PARAM_PRIORITY] = 1;
  ws->params[WS_PARAM_BYPASS] = 0;
  // The minimums start at the largest value so that the first measured latency can replace them.
  ws->read_lat_min = INT32_MAX;
  ws->write_lat_min = INT32_MAX;
  ws->position = WS_POS_NOT_STARTED;
  return ws;
}

int WriteStreamer_SetParam(WriteStreamer* ws, int id, int value) {
  if (!ws || id < 1 || id > 7) return 0;
  // The ring is allocated on the first request and kept until Destroy, even if the parameter is
  // set back to 0. The parameter is stored only after the allocation succeeded, so a failure
  // leaves its old value.
  if (id == WS_PARAM_METADATA_RING && value == 1) {
    std::lock_guard<std::mutex> lock(ws->queue_lock);
    if (!ws->meta_ring) {
      std::printf("Allocating metadata ring buffer\n");
      ws->meta_ring = static_cast<uint8_t*>(std::calloc(1, 16000));
      if (!ws->meta_ring) return 0;
    }
  }
  // Smaller values, zero and negative ones included, are raised to 4 rather than refused.
  if (id == WS_PARAM_DMA_CHUNK && value < 4) value = 4;
  ws->params[id] = value;
  return 1;
}

int WriteStreamer_Start(WriteStreamer* ws) {
  if (!ws) return 0;
  int expected = WS_POS_NOT_STARTED;
  // The atomic exchange lets just one caller move on from the not-started position, so repeated or
  // simultaneous calls cannot create a second thread.
  if (!ws->position.compare_exchange_strong(expected, WS_POS_CREATED)) return 0;
  // Set before the thread exists, so that it finds the running state from its first instruction. A
  // failed creation puts both this and the position back, which allows another attempt.
  ws->run_state = 2;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int prio = ws->params[WS_PARAM_PRIORITY];
  bool rt = false;
  if (prio == 0) {
    // On Linux this changes the nice value of the calling thread, and the new thread inherits it,
    // so it has to happen before pthread_create.
    if (realtime_allowed()) setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) - 5);
  } else if (realtime_allowed()) {
    rt = true;
  }
  if (pthread_create(&ws->thread, &attr, ws_thread, ws) != 0) {
    pthread_attr_destroy(&attr);
    ws->position = WS_POS_NOT_STARTED;
    ws->run_state = 0;
    CAM_ERR(WS_TAG, WS_SRC, "cannot start the write streamer thread\n");
    return 0;
  }
  pthread_attr_destroy(&attr);
  ws->thread_created = 1;
  if (rt) {
    sched_param sp{};
    sp.sched_priority = prio;
    // A refusal is only logged; the thread goes on with its normal scheduling.
    if (pthread_setschedparam(ws->thread, SCHED_RR, &sp) != 0) std::printf("WS set scheduler failed\n");
  }
  return 0;
}

// Returns 1 when the block was taken and 0 when it was not. In bypass mode the block is handled in
// the caller's own thread without the queue. Otherwise it is copied into the group at write_index,
// which becomes visible to the thread once ready_count is raised.
int WriteStreamer_BlockReady(WriteStreamer* ws, const CodecBlock* block) {
  if (!ws || !block) return 0;
  if (ws->params[WS_PARAM_BYPASS]) {
    {
      // The lock covers only the check of slot 0, the one writer bypass mode uses, and is released
      // before the block is processed.
      std::lock_guard<std::mutex> lock(ws->table_lock);
      if (!ws->slots[0].in_use) return 0;
    }
    ws_bypass_block(ws, block);
    return 1;
  }
  std::unique_lock<std::mutex> lock(ws->queue_lock);
  int64_t now = ws_now_us();
  if (!ws->enqueue_started) {
    ws->enqueue_started = 1;
    ws->enqueue_window_us = now;
  }
  ws->enqueue_count += 1;
  // The rate is refreshed once more than two seconds have passed, hence the division by 2: 61
  // blocks counted in the window give 30 per second.
  if (now - ws->enqueue_window_us > 2000000) {
    ws->enqueue_rate = static_cast<int32_t>(ws->enqueue_count / 2);
    ws->enqueue_window_us = now;
    ws->enqueue_count = 0;
  }
  bool told = false;
  while (ws->ready_count.load() >= ws->ring_length) {
    // A stopped thread would never make room: give the block back.
    if (ws->run_state.load() != 2) return 0;
    if (!told) {
      std::printf("Block ready queue is FULL, wait.\n");
      told = true;
    }
    // The queue lock is dropped while sleeping so that others can take it and make room. The loop
    // then checks both the fill and the run state again.
    lock.unlock();
    host_sleep_us(100000);
    lock.lock();
  }
  WsGroup& g = ws->ring[ws->write_index];
  if (g.count >= WS_GROUP_ENTRIES) g.count = WS_GROUP_ENTRIES - 1;  // never past the array
  WsEntry& e = g.entries[g.count];
  e.kind = 0;
  e.block = *block;
  e.block.enqueue_us = ws_now32();
  now = ws_now_us();
  if (g.count == 0) g.start_us = now;
  g.count += 1;
  // Without batching each block closes its own group. With it, a group closes at 32 entries, or
  // when a block arrives more than 15 ms after the first: blocks at 0, 10 and 16 ms form one group
  // of three.
  if (!ws->params[WS_PARAM_BATCHING] || now - g.start_us > 15000 || g.count > 31) {
    ws->write_index = (ws->write_index + 1) % ws->ring_length;
    ws->ready_count.fetch_add(1);
    // Woken after the unlock: woken under it, the thread would only block
    // again on the queue lock (two switches per block instead of one).
    lock.unlock();
    ws->queue_cond.notify_all();
  }
  return 1;
}

// A close request for the thread: marked, then signalled under the queue
// lock so that a thread about to wait cannot miss it.
void ws_wake_for_close(WriteStreamer* ws) {
  ws->close_wake.store(1);
  { std::lock_guard<std::mutex> lock(ws->queue_lock); }
  ws->queue_cond.notify_all();
}

// Returns the slot index, or -1 on failure. The search for a duplicate name and the claim of a
// free slot happen under one hold of table_lock, so two callers cannot get the same slot. A name
// in use is refused whatever its type.
int WriteStreamer_OpenBitstreamWriter(WriteStreamer* ws, const char* type, const int32_t* ids, int count,
                                      const char* name, uint32_t flags) {
  if (!ws || !name) return -1;
  const BitstreamWriterOps* ops = ws_find_type(type);
  if (!ops) return -1;
  if (count > WS_MAX_STREAM_IDS) {
    std::printf("error: too many streams (max %d)\n", WS_MAX_STREAM_IDS);
    return -1;
  }
  if (count < 0 || (count > 0 && !ids)) return -1;
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(ws->table_lock);
    for (auto& s : ws->slots) {
      if (s.in_use && std::strncmp(s.name, name, WS_NAME_MAX) == 0) {
        std::printf("WriteStreamer_OpenBitstreamWriter Error: File %s has been opened for writing\n", name);
        return -1;
      }
    }
    for (int i = 0; i < WS_MAX_WRITERS; ++i) {
      if (!ws->slots[i].in_use) {
        index = i;
        break;
      }
    }
    if (index < 0) return -1;
    WsSlot& s = ws->slots[index];
    s.in_use = 1;
    set_ids(&s, ids, count);
    copy_name(s.name, name);
    s.new_name[0] = 0;
    s.open_pending = 1;
    s.close_requested = 0;
    s.switch_requested = 0;
    s.flags = flags;
    s.ops = ops;
    s.handle = ops->create ? ops->create() : nullptr;
    copy_name(s.type, type);
    // In bypass mode blocks do not pass through the thread, so slot 0 is opened here, together
    // with codec 0. If either fails, the slot is released again.
    if (ws->params[WS_PARAM_BYPASS] && index == 0) {
      if (!ops->open || !ops->open(s.handle, s.name)) {
        std::printf("WriteStreamer_OpenBitstreamWriter bypass writer open error\n");
        s.in_use = 0;
        return -1;
      }
      s.open_pending = 0;
      if (!ws_open_codec(ws, 0)) {
        std::printf("WriteStreamer_OpenBitstreamWriter bypass qhal open error\n");
        if (ops->close) ops->close(s.handle);
        s.in_use = 0;
        return -1;
      }
    }
  }
  // Wake the thread so that a writer whose streams stay silent can still be
  // closed; opening happens on its first block.
  ws_wake_for_close(ws);
  return index;
}

// Only marks the writer and wakes the thread; a result of 1 means the request was placed, not that
// the writer is closed. Both type and name must match.
int WriteStreamer_CloseBitstreamWriter(WriteStreamer* ws, const char* type, const char* name) {
  if (!ws || !name) return 0;
  const BitstreamWriterOps* ops = ws_find_type(type);
  if (!ops) return 0;
  int found = 0;
  {
    std::lock_guard<std::mutex> lock(ws->table_lock);
    for (auto& s : ws->slots) {
      if (s.in_use && s.ops == ops && std::strncmp(s.name, name, WS_NAME_MAX) == 0) {
        s.close_requested = 1;
        found = 1;
        break;
      }
    }
  }
  if (found) ws_wake_for_close(ws);
  return found;
}

// A writer with a pending close request still counts as open, because its slot stays in use until
// the close is carried out. CloseBitstreamWriterWait relies on this.
int WriteStreamer_IsBitstreamWriterOpen(WriteStreamer* ws, const char* type, const char* name) {
  if (!ws || !name) return 0;
  const BitstreamWriterOps* ops = ws_find_type(type);
  if (!ops) return 0;
  std::lock_guard<std::mutex> lock(ws->table_lock);
  for (auto& s : ws->slots) {
    if (s.in_use && s.ops == ops && std::strncmp(s.name, name, WS_NAME_MAX) == 0) return 1;
  }
  return 0;
}

// Returns 1 once closed, 0 if no such writer was found and -1 on timeout. It checks about once per
// millisecond, so a timeout of 50 gives 51 checks. After -1 the close request still stands.
int WriteStreamer_CloseBitstreamWriterWait(WriteStreamer* ws, const char* type, const char* name, int timeout_ms) {
  if (!WriteStreamer_CloseBitstreamWriter(ws, type, name)) return 0;
  for (int waited = 0; waited <= timeout_ms; ++waited) {
    if (!WriteStreamer_IsBitstreamWriterOpen(ws, type, name)) return 1;
    host_sleep_us(1000);
  }
  CAM_ERR(WS_TAG, WS_SRC, "writer type '%s' filename '%s' still open after %d ms, giving up\n", type, name, timeout_ms);
  return -1;
}

int WriteStreamer_CloseBitstreamWriterByIdx(WriteStreamer* ws, int index) {
  if (!ws) return 0;
  {
    std::lock_guard<std::mutex> lock(ws->table_lock);
    if (!slot_index_ok(index) || !ws->slots[index].in_use) {
      std::printf("WriteStreamer_CloseBitstreamWriterByIdx Error: Writer %d is not used\n", index);
      return 0;
    }
    ws->slots[index].close_requested = 1;
  }
  ws_wake_for_close(ws);
  return 1;
}

int WriteStreamer_SwitchFile(WriteStreamer* ws, int index, const char* new_name) {
  if (!ws || !new_name || !slot_index_ok(index)) return 0;
  std::lock_guard<std::mutex> lock(ws->table_lock);
  WsSlot& s = ws->slots[index];
  if (std::strncmp(s.name, new_name, WS_NAME_MAX) != 0) {
    copy_name(s.new_name, new_name);
    // Only the request is recorded here, under table_lock; the current name is left as it is.
    // Asking for the name already in use changes nothing and still returns 1.
    s.switch_requested = 1;
  }
  return 1;
}

// Replaces the whole set instead of adding to it. A count of 0 leaves only -1 entries, so the
// writer then matches just stream -1.
int WriteStreamer_SetStreamIds(WriteStreamer* ws, int index, const int32_t* ids, int count) {
  if (!ws || !slot_index_ok(index) || count < 0 || count > WS_MAX_STREAM_IDS || (count > 0 && !ids)) return 0;
  std::lock_guard<std::mutex> lock(ws->table_lock);
  set_ids(&ws->slots[index], ids, count);
  return 1;
}

int WriteStreamer_CallHookAll(WriteStreamer* ws) {
  if (!ws) return 0;
  std::lock_guard<std::mutex> lock(ws->table_lock);
  for (auto& s : ws->slots) {
    // The hook runs with table_lock held, so it must not call functions here that take that lock,
    // such as SetStreamIds, or it would deadlock.
    if (s.in_use && s.ops && s.ops->hook) s.ops->hook(s.handle);
  }
  return 1;
}

void WriteStreamer_Destroy(WriteStreamer* ws) {
  if (!ws) return;
  if (ws->thread_created) {
    {
      std::lock_guard<std::mutex> lock(ws->queue_lock);
      // Changed under queue_lock so that the thread cannot miss it between testing the state and
      // starting to wait. The join must finish before the slots, devices and buffers below are
      // released.
      ws->run_state = 3;
    }
    ws->queue_cond.notify_all();
    pthread_join(ws->thread, nullptr);
  }
  for (auto& s : ws->slots) {
    // Writers still in use are closed here, after the thread has ended and can no longer touch
    // their handles.
    if (s.in_use && s.ops && s.ops->close) s.ops->close(s.handle);
    s.in_use = 0;
  }
  for (int c = 0; c < WS_MAX_CODECS; ++c) {
    // The mapping is released before the device of the same codec is closed.
    WriteStreamer_UnmapBitstream(&ws->memory[c]);
    if (ws->device[c] >= 0) {
      WriteStreamerCodecIo io{};
      ws_codec_io(&io);
      if (io.close_device) io.close_device(ws->device[c]);
      ws->device[c] = -1;
    }
  }
  std::free(ws->ring);
  std::free(ws->staging);
  std::free(ws->meta_ring);
  delete ws;
}
