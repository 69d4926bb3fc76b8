// The write streamer's thread: takes closed block groups, measures the data
// rate, gives every block to the writers of its stream and returns it to the
// codec.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "camlog.h"
#include "kandor.h"
#include "qbox.h"
#include "streamer.h"
#include "writestreamer_internal.h"

namespace {

// Each pass of the thread waits for a closed group in the ring, copies its blocks out under
// queue_lock, sorts them per codec into lists of adjacent bytes and frees the ring slot before
// staging and delivery. The lists are then measured, pointed at readable bytes and handed to the
// writers under table_lock, and only after that are the taken blocks released. The thread does not
// hold queue_lock and table_lock together. WsThreadState carries the blocks between these steps,
// while the ring, the writer table and the counters live in WriteStreamer. ws_bypass_block
// delivers a single block directly on its caller's thread.
std::atomic<WriteStreamerAfterDelivery> g_afterDelivery{nullptr};

void run_after_delivery() {
  // The hook is loaded once into a local, so another thread that clears it between the test and
  // the call cannot cause a call through null.
  if (WriteStreamerAfterDelivery hook = g_afterDelivery.load()) hook();
}

}  // namespace

namespace {

constexpr const char* kPidFile = "/var/run/streamer_writer.pid";
// Close requests wake the thread themselves (ws_wake_for_close); without
// work it still looks at the writer table this often.
constexpr auto kIdleWake = std::chrono::milliseconds(1000);
// Separate runs of adjacent bytes that one codec may have in a group. Blocks that would need a
// further run are released without reaching a writer.
constexpr int kMaxLists = 4;

std::atomic<uint32_t> g_lowRateCount{0};
std::atomic<uint32_t> g_rebootRequests{0};

struct WsBlockRef {
  uint32_t size;
  int32_t stream_id;
  uint32_t enqueue_us;
};

// A run of blocks that lie back to back in the codec's memory, so one bounds check or one DMA
// transfer covers them all. start is the offset of the first block and total the sum of the sizes.
// data stays null when the bytes could not be reached, and delivery then passes the list over.
struct WsList {
  uint32_t count;
  uint32_t start;
  uint32_t total;
  const uint8_t* data;
  WsBlockRef blocks[WS_GROUP_ENTRIES];
};

struct WsCodecRecord {
  // Survives from cycle to cycle, unlike the lists. While it is 0 the codec's lists are ignored,
  // and the next block of that codec tries the open again.
  int opened;
  int lists_used;
  int current;
  WsList lists[kMaxLists];
};

// Working set of one thread, allocated once.
struct WsThreadState {
  WsCodecRecord codecs[WS_MAX_CODECS];
  // Copies of the blocks owed a release. They include blocks that found no place in a list, so
  // that those go back to the codec too.
  CodecBlock taken[WS_GROUP_ENTRIES];
  int taken_count;
};

// Takes bytes per millisecond and gives kilobits per second with 1024 bytes to the kilobyte. For
// 125 the steps are 125 * 1000 / 1024 = 122, then 122 * 8 = 976.
uint32_t to_kbps(uint64_t x) {
  uint64_t v = x < 1000000 ? x * 1000 / 1024 : (x / 1024) * 1000;
  return static_cast<uint32_t>(v * 8);
}

// Adds bytes to a once-a-second window; true when a window completed and the
// instant and average rates were updated.
bool meter_add(WsRateMeter& m, uint64_t bytes, int64_t now) {
  m.window_bytes += bytes;
  if (!m.started) {
    m.started = 1;
    m.start_us = now;
    return false;
  }
  if (now < m.start_us) {  // the clock went back: start again
    m.start_us = now;
    m.window_bytes = bytes;
    return false;
  }
  // Whole seconds are compared, not the elapsed time: a window begun at 1,900,000 us closes at
  // 2,050,000 us after only 150 ms. The rates stay right because they divide by the time that
  // really passed.
  if (now / 1000000 < m.start_us / 1000000 + 1) return false;
  int64_t elapsed = now - m.start_us;
  m.total_ms += static_cast<uint64_t>(elapsed / 1000);
  m.total_bytes += m.window_bytes;
  int64_t d = elapsed >= 1000  ? elapsed / 1000
              : elapsed >= 100 ? elapsed / 100
              : elapsed >= 10  ? elapsed / 10
                               : elapsed;
  uint64_t instant = d > 0 ? m.window_bytes / static_cast<uint64_t>(d) : 0;
  uint64_t average = m.total_ms > 0 ? m.total_bytes / m.total_ms : 0;
  m.instant_kbps = to_kbps(instant);
  m.average_kbps = to_kbps(average);
  m.start_us = now;
  m.window_bytes = 0;
  return true;
}

// Called once for each completed window of the watched stream. One window above the limit clears
// the count, so only an unbroken row of WS_LOWRATE_COUNT + 1 low windows leads to the restart. The
// thread stands still for the five seconds before the reboot command.
void low_rate_check(uint32_t instant_kbps) {
  if (instant_kbps <= WS_LOWRATE_KBPS) {
    cam_syslog(4, "Encoding rate : short-term(%ld KB)\n", static_cast<long>(instant_kbps));
    PrintYAFFSDeveloperLog(4, "Encoding rate : short-term(%ld KB)\n", static_cast<long>(instant_kbps));
    g_lowRateCount.fetch_add(1);
  } else {
    g_lowRateCount.store(0);
  }
  if (g_lowRateCount.load() > WS_LOWRATE_COUNT) {
    cam_syslog(3, "system restart due to CODEC status is invalid \n");
    PrintYAFFSDeveloperLog(3, "system restart due to CODEC status is invalid \n");
    CAM_ERR(WS_TAG, WS_SRC, "system restart due to CODEC status is invalid \n");
    g_rebootRequests.fetch_add(1);
    host_system("killall hw_watchdog_proc");
    host_sleep_us(5000000);
    host_system("reboot");
    // On the camera the reboot ends everything; where it is only recorded,
    // count afresh rather than ask again on every measurement.
    g_lowRateCount.store(0);
  }
}

void note_latency(std::atomic<int32_t>& lo, std::atomic<int32_t>& hi, uint32_t enqueue_us) {
  // The unsigned subtraction stays right when the 32-bit clock wraps: from 0xFFFFFFF0 to
  // 0x00000010 it gives 32.
  int32_t lat = static_cast<int32_t>(ws_now32() - enqueue_us);
  if (lat < lo.load()) lo.store(lat);
  if (lat > hi.load()) hi.store(lat);
}

// Stream type and first NAL unit type of a QBox, -1 when the block is too
// short to tell.
void block_kind(const uint8_t* data, uint32_t size, int* type, int* nal) {
  *type = -1;
  *nal = -1;
  if (!data || size < QBOX_HEADER_V0) return;
  *type = QBox_GetStreamType(data);
  if (*type == 2 || *type == 5) {
    uint32_t header = QBox_GetHeaderSize(data);
    // The NAL header is the byte after the QBox header and four more bytes, and its low five bits
    // are the type: 0x67 & 0x1f = 7. The size test keeps the read inside the block.
    if (size > header + 4) *nal = data[header + 4] & 0x1f;
  }
}

// Keyframe gate of the mapped path: under backlog, video is dropped down to
// the next sequence parameter set. True when the block goes out.
bool gate_pass(WriteStreamer* ws, int w, const uint8_t* data, uint32_t size) {
  int type, nal;
  block_kind(data, size, &type, &nal);
  int64_t now = ws_now_us();
  bool video = type == 2 || type == 5;
  // The group being delivered has already been taken off ready_count, so this counts only the
  // groups still waiting behind it.
  if (ws->ready_count.load() < WS_CONGESTED_GROUPS) {
    // Decoding can start again only at a parameter set, so a writer that has dropped video stays
    // shut until one arrives, even when the backlog is gone.
    if (video && nal == 7) ws->skip[w] = 0;
    // Type 13 has no such restart point. It opens the gate again once the clock has reached a
    // later whole second than the writer's last delivery.
    if (type == 13 && now / 1000000 > ws->last_delivery_us[w] / 1000000) ws->skip[w] = 0;
    if (ws->skip[w]) return false;
    ws->last_delivery_us[w] = now;
    return true;
  }
  if (video) {
    // Set even when this block itself goes out, so the frames after it are held back until a
    // parameter set arrives without backlog.
    ws->skip[w] = 1;
    if (nal == 7) {
      ws->last_delivery_us[w] = now;
      return true;
    }
    std::printf("Codec Loaded. (skip non IDR frame) \n");
    return false;
  }
  if (type == 13) {
    ws->skip[w] = 1;
    return false;
  }
  std::printf("Codec Loaded. (skip frame) \n");
  return false;
}

// Chooses between the mapped call, which also gets the memory's descriptor and base, and the plain
// one. Only the mapped path is gated, and a block the gate refuses is dropped rather than sent
// through new_block.
void deliver(WriteStreamer* ws, int w, WsSlot& s, const uint8_t* data, uint32_t size, int codec) {
  const BitstreamWriterOps* ops = s.ops;
  if (ws->uma && ws->use_sendfile && ops->new_block_mapped && !(s.flags & WS_FLAG_NO_MAPPED)) {
    if (!gate_pass(ws, w, data, size)) return;
    const WriteStreamerCodecMemory& m = ws->memory[codec];
    ops->new_block_mapped(s.handle, data, size, m.mem_fd, m.map_base);
  } else if (ops->new_block) {
    ops->new_block(s.handle, data, size);
  }
}

// The caller holds table_lock. The slot is given up only after the close callback has returned.
// The callback may get a handle whose open was never called, because a close request can arrive
// before the writer's first block.
void close_slot(WriteStreamer* ws, int w, WsSlot& s) {
  ws->serving = w;
  ws->position = WS_POS_CLOSING;
  if (s.ops && s.ops->close) s.ops->close(s.handle);
  s.close_requested = 1;
  s.in_use = 0;
  s.handle = nullptr;
}

// Close requests while no block arrives (a writer whose streams stopped
// without an end-of-stream block, or that never got one).
void idle_closes(WriteStreamer* ws) {
  std::lock_guard<std::mutex> lock(ws->table_lock);
  for (int w = 0; w < WS_MAX_WRITERS; ++w) {
    WsSlot& s = ws->slots[w];
    if (s.in_use && s.close_requested) close_slot(ws, w, s);
  }
}

// The callbacks get the copies in st.taken, since the ring entries may already be refilled by now.
// Setting the count to zero keeps a block from being released twice.
void release_taken(WriteStreamer* ws, WsThreadState& st) {
  ws->position = WS_POS_RELEASING;
  for (int i = 0; i < st.taken_count; ++i) {
    CodecBlock& b = st.taken[i];
    if (b.release) b.release(&b, b.release_arg);
  }
  st.taken_count = 0;
}

// Extends the current list when the block starts exactly where the list ends, otherwise begins the
// next one. With blocks at 0x1000 (size 0x200), 0x1200 (size 0x100) and 0x1800, the first two
// share a list and the third starts another. Called with queue_lock held.
void add_block(WriteStreamer* ws, WsThreadState& st, const CodecBlock& b) {
  if (b.codec_index >= static_cast<uint32_t>(WS_MAX_CODECS)) return;
  WsCodecRecord& rec = st.codecs[b.codec_index];
  if (!rec.opened && ws_open_codec(ws, static_cast<int>(b.codec_index))) rec.opened = 1;
  WsList* l = &rec.lists[rec.current];
  if (l->count == 0) {
    l->start = b.offset;
    l->total = 0;
  } else if (b.offset != l->start + l->total || l->count >= WS_GROUP_ENTRIES) {
    if (rec.current + 1 >= kMaxLists) {
      std::printf("WS ERROR: Too many bblock requests for codec %d\n", static_cast<int>(b.codec_index));
      return;
    }
    rec.current += 1;
    l = &rec.lists[rec.current];
    l->count = 0;
    l->start = b.offset;
    l->total = 0;
  }
  l->blocks[l->count++] = WsBlockRef{b.size, b.stream_id, b.enqueue_us};
  l->total += b.size;
  note_latency(ws->read_lat_min, ws->read_lat_max, b.enqueue_us);
}

// Points every used list at its bytes: the mapping (UMA) or the staging
// buffer filled by DMA reads of the codec's bitstream device.
void stage(WriteStreamer* ws, WsThreadState& st) {
  WriteStreamerCodecIo io{};
  if (!ws->uma) ws_codec_io(&io);
  uint32_t run = 0;
  int64_t t0 = ws_now_us();
  for (int c = 0; c < WS_MAX_CODECS; ++c) {
    WsCodecRecord& rec = st.codecs[c];
    if (!rec.opened) continue;
    for (int i = 0; i < rec.lists_used; ++i) {
      WsList& l = rec.lists[i];
      l.data = nullptr;
      if (ws->uma) {
        const WriteStreamerCodecMemory& m = ws->memory[c];
        // The sum is made in 64 bits because start + total could wrap in 32 and pass the test. A
        // list that fails keeps its null data, and the message is printed only once per streamer.
        if (static_cast<uint64_t>(l.start) + l.total <= m.region_length) {
          l.data = m.region + l.start;
        } else if (!ws->bounds_warned) {
          ws->bounds_warned = 1;
          CAM_ERR(WS_TAG, WS_SRC, "block at 0x%x (%u bytes) lies outside the bitstream memory of codec %d\n", l.start,
                  l.total, c);
        }
        continue;
      }
      // Transfers are whole 4-byte words, so 1001 bytes become 1004. A total close to the 32-bit
      // limit wraps to a small number here, which the comparison with l.total below catches.
      uint32_t rounded = (l.total + 3) & ~3u;
      // run never passes staging_size because each list is checked before it is added, so the
      // subtraction cannot go below zero.
      if (!io.dma_read || rounded < l.total || rounded > ws->staging_size - run) {
        CAM_ERR(WS_TAG, WS_SRC, "WS ERROR: %u bytes of codec %d do not fit the staging buffer\n", l.total, c);
        continue;
      }
      uint8_t* dst = ws->staging + run;
      // The chunk is cut down to a multiple of 4 and is at least 4, otherwise the loop would not
      // advance. With 1004 bytes and a chunk of 512 the reads are 512 and 492 bytes. The first
      // failed read ends the list and leaves its data null.
      uint32_t chunk = static_cast<uint32_t>(ws->params[WS_PARAM_DMA_CHUNK].load()) & ~3u;
      if (chunk == 0) chunk = 4;
      bool ok = true;
      for (uint32_t done = 0; done < rounded && ok; done += chunk) {
        uint32_t len = rounded - done < chunk ? rounded - done : chunk;
        ok = io.dma_read(ws->device[c], l.start + done, dst + done, len) == 0;
        ws->dma_count += 1;
      }
      if (ok) l.data = dst;
      run += rounded;
    }
  }
  ws->copy_us += ws_now_us() - t0;
}

// Copies the time counters into the last_ fields once more than two seconds have passed, then
// starts them from zero. dma_rate is per second, taking the window as two seconds long.
void load_window(WriteStreamer* ws, int64_t now) {
  if (!ws->load_started) {
    ws->load_started = 1;
    ws->load_window_us = now;
    return;
  }
  int64_t elapsed = now - ws->load_window_us;
  if (elapsed <= 2000000) return;
  ws->last_window_us = elapsed;
  ws->last_idle_us = ws->idle_us;
  ws->last_copy_us = ws->copy_us;
  ws->last_write_us = ws->write_us;
  ws->last_release_us = ws->release_us;
  ws->dma_rate = static_cast<int32_t>(ws->dma_count / 2);
  ws->idle_us = ws->copy_us = ws->write_us = ws->release_us = 0;
  ws->dma_count = 0;
  ws->load_window_us = now;
}

void measure_rate(WriteStreamer* ws, WsThreadState& st) {
  // current is the last block taken from the group. When it ends a stream, both meters start
  // afresh and the bytes of this group are not counted.
  if (ws->current.end_of_stream) {
    ws->rate = WsRateMeter{};
    ws->watch_rate = WsRateMeter{};
    ws->pub_instant_kbps = 0;
    ws->pub_average_kbps = 0;
    return;
  }
  int64_t now = ws_now_us();
  uint64_t watched = 0;
  bool any_watched = false;
  for (int c = 0; c < WS_MAX_CODECS; ++c) {
    WsCodecRecord& rec = st.codecs[c];
    if (!rec.opened) continue;
    for (int i = 0; i < rec.lists_used; ++i) {
      WsList& l = rec.lists[i];
      // All lists of a cycle share one time stamp, so at most one of them completes the window.
      // The bytes of the lists after it fall into the next window.
      if (meter_add(ws->rate, l.total, now)) {
        ws->pub_instant_kbps = ws->rate.instant_kbps;
        ws->pub_average_kbps = ws->rate.average_kbps;
        if (ws->params[WS_PARAM_PRINT_RATE]) {
          uint64_t ms = ws->rate.total_ms;
          std::fprintf(stderr, "%02lu:%02lu:%02lu Encoding. Datarate: instant=%lukb/s, average=%lukb/s\n",
                       static_cast<unsigned long>(ms / 3600000), static_cast<unsigned long>((ms / 60000) % 60),
                       static_cast<unsigned long>((ms / 1000) % 60), static_cast<unsigned long>(ws->rate.instant_kbps),
                       static_cast<unsigned long>(ws->rate.average_kbps));
        }
      }
      for (uint32_t k = 0; k < l.count; ++k) {
        if (l.blocks[k].stream_id == WS_LOWRATE_STREAM_ID) {
          watched += l.blocks[k].size;
          any_watched = true;
        }
      }
    }
  }
  // A cycle without a block of the watched stream leaves its meter alone, so silence by itself
  // does not close a window.
  if (any_watched && meter_add(ws->watch_rate, watched, now)) low_rate_check(ws->watch_rate.instant_kbps);
}

// One cycle's delivery phase under the writer table lock.
void deliver_cycle(WriteStreamer* ws, WsThreadState& st) {
  int64_t t0 = ws_now_us();
  for (int w = 0; w < WS_MAX_WRITERS; ++w) {
    WsSlot& s = ws->slots[w];
    if (!s.in_use) continue;
    // True when any block of this cycle is for the writer. It decides whether a pending open
    // happens now, so no file is opened for a writer without data.
    bool belongs = false;
    for (int c = 0; c < WS_MAX_CODECS && !belongs; ++c) {
      WsCodecRecord& rec = st.codecs[c];
      if (!rec.opened) continue;
      for (int i = 0; i < rec.lists_used && !belongs; ++i) {
        for (uint32_t k = 0; k < rec.lists[i].count; ++k) {
          if (WriteStreamer_StreamBelongsToWriter(s.ids, rec.lists[i].blocks[k].stream_id)) {
            belongs = true;
            break;
          }
        }
      }
    }
    if (s.open_pending) {
      if (s.close_requested) {  // closed before its first block
        close_slot(ws, w, s);
        continue;
      }
      if (!belongs) continue;
      s.open_pending = 0;
      ws->serving = w;
      ws->position = WS_POS_OPENING;
      // When the open fails the slot is freed at once, without calling close.
      if (!s.ops->open || !s.ops->open(s.handle, s.name)) {
        std::printf("WriteStreamer ERROR: Cannot open file %s\n", s.name);
        s.in_use = 0;
        s.handle = nullptr;
        continue;
      }
    }
    if (belongs) {
      for (int c = 0; c < WS_MAX_CODECS; ++c) {
        WsCodecRecord& rec = st.codecs[c];
        if (!rec.opened) continue;
        for (int i = 0; i < rec.lists_used; ++i) {
          WsList& l = rec.lists[i];
          uint32_t skip = 0;
          for (uint32_t k = 0; k < l.count; ++k) {
            WsBlockRef& b = l.blocks[k];
            uint32_t at = skip;
            // Advances for blocks of other writers too, because they take up room in the list.
            // Sizes 300, 200 and 500 give the positions 0, 300 and 500.
            skip += b.size;
            if (!l.data || !WriteStreamer_StreamBelongsToWriter(s.ids, b.stream_id)) continue;
            ws->serving = w;
            ws->position = WS_POS_NEW_BLOCK;
            deliver(ws, w, s, l.data + at, b.size, c);
            note_latency(ws->write_lat_min, ws->write_lat_max, b.enqueue_us);
          }
        }
      }
    }
    // Comes after the delivery loop, so the blocks of this cycle, the one that ends the stream
    // included, still reach the writer before it closes. A file switch likewise takes effect from
    // the next cycle's blocks.
    if (s.close_requested ||
        (ws->current.end_of_stream && WriteStreamer_StreamBelongsToWriter(s.ids, ws->current.stream_id))) {
      close_slot(ws, w, s);
    } else if (s.switch_requested) {
      if (s.ops->switch_file) {
        std::memcpy(s.name, s.new_name, sizeof(s.name));
        s.ops->switch_file(s.handle, s.name);
      }
      s.switch_requested = 0;
      s.new_name[0] = 0;
    }
  }
  ws->write_us += ws_now_us() - t0;
}

// One pass: wait, take one group, measure, stage, deliver, release. It returns early when the run
// state leaves 2, when the group held no block to take, or when writing is disabled.
void cycle(WriteStreamer* ws, WsThreadState& st) {
  ws->position = WS_POS_WAIT_QUEUE;
  std::unique_lock<std::mutex> qlock(ws->queue_lock);
  ws->position = WS_POS_WAIT_WORK;
  int64_t wait_start = ws_now_us();
  while (ws->ready_count.load() == 0 && ws->run_state.load() == 2) {
    // A close request that is already noted skips the wait. Otherwise the thread sleeps until it
    // is notified or kIdleWake has passed.
    bool timed_out = ws->close_wake.load() == 0 && ws->queue_cond.wait_for(qlock, kIdleWake) == std::cv_status::timeout;
    if (ws->ready_count.load() == 0 && (ws->close_wake.exchange(0) != 0 || timed_out)) {
      qlock.unlock();
      idle_closes(ws);
      ws->position = WS_POS_WAIT_QUEUE;
      qlock.lock();
      ws->position = WS_POS_WAIT_WORK;
    }
  }
  if (ws->run_state.load() != 2) return;
  int64_t now = ws_now_us();
  ws->idle_us += now - wait_start;
  load_window(ws, now);

  // Only the first list is reset here; add_block clears each further list when it moves on to it.
  // The opened flags are kept.
  for (auto& rec : st.codecs) {
    rec.lists_used = 0;
    rec.current = 0;
    rec.lists[0].count = 0;
    rec.lists[0].total = 0;
  }
  st.taken_count = 0;
  WsGroup& g = ws->ring[ws->read_index];
  uint32_t n = ws->params[WS_PARAM_BATCHING] ? g.count : (g.count > 0 ? 1 : 0);
  for (uint32_t i = 0; i < n && i < WS_GROUP_ENTRIES; ++i) {
    WsEntry& e = g.entries[i];
    // Entries of kind 1 are not taken as blocks: they only move meta_read forward, which goes back
    // to 0 once it passes 15487.
    if (e.kind == 1) {
      ws->meta_read += e.block.size;
      if (ws->meta_read > 15487) ws->meta_read = 0;
      continue;
    }
    ws->current = e.block;
    // Recorded before add_block, which may refuse the block, so that its release is still made.
    st.taken[st.taken_count++] = e.block;
    add_block(ws, st, e.block);
  }
  for (auto& rec : st.codecs) {
    if (rec.opened) rec.lists_used = rec.current + (rec.lists[rec.current].count > 0 ? 1 : 0);
  }
  // The group must be emptied and the index moved before ready_count drops, all under queue_lock.
  // Nothing below may read the ring entries again.
  g.count = 0;
  ws->read_index = (ws->read_index + 1) % ws->ring_length;
  ws->ready_count.fetch_sub(1);
  qlock.unlock();
  ws->queue_cond.notify_all();

  if (st.taken_count == 0) return;
  measure_rate(ws, st);

  // With writing off the rates are still measured and the blocks still released, but no writer is
  // called and the hook does not run.
  if (!ws->params[WS_PARAM_WRITE_ENABLE]) {
    release_taken(ws, st);
    return;
  }
  ws->position = WS_POS_READ_CODEC;
  g_writeStreamerProgress.fetch_add(1);
  stage(ws, st);

  ws->position = WS_POS_WAIT_TABLE;
  {
    std::lock_guard<std::mutex> tlock(ws->table_lock);
    deliver_cycle(ws, st);
    int64_t t0 = ws_now_us();
    // Must follow delivery to the last writer: with UMA the writers read straight from the codec's
    // memory, which the codec may reuse after the release.
    release_taken(ws, st);
    ws->release_us += ws_now_us() - t0;
  }
  // Runs after table_lock is let go, so a hook that takes this lock does not block itself.
  run_after_delivery();
}

}  // namespace

void WriteStreamer_SetAfterDeliveryHook(WriteStreamerAfterDelivery hook) { g_afterDelivery.store(hook); }

void* ws_thread(void* arg) {
  auto* ws = static_cast<WriteStreamer*>(arg);
  pidfile_create(kPidFile);
  int64_t now = ws_now_us();
  for (int w = 0; w < WS_MAX_WRITERS; ++w) {
    ws->skip[w] = 0;
    ws->last_delivery_us[w] = now;
  }
  // The parentheses zero the whole state, so every codec starts as not opened.
  auto* st = new WsThreadState();
  while (ws->run_state.load() == 2) cycle(ws, *st);
  delete st;
  pidfile_remove(kPidFile);
  return nullptr;
}

// Serves only slot 0 and codec 0, with no congestion gate, and leaves close and switch requests
// alone. The block is stamped anew here, so its latencies count from this call. It is released
// even when no writer took it, after table_lock is free.
void ws_bypass_block(WriteStreamer* ws, const CodecBlock* block) {
  CodecBlock b = *block;
  b.enqueue_us = ws_now32();
  note_latency(ws->read_lat_min, ws->read_lat_max, b.enqueue_us);
  {
    std::lock_guard<std::mutex> lock(ws->table_lock);
    WsSlot& s = ws->slots[0];
    const WriteStreamerCodecMemory& m = ws->memory[0];
    if (s.in_use && s.ops && WriteStreamer_StreamBelongsToWriter(s.ids, b.stream_id) && b.codec_index == 0 &&
        m.region && static_cast<uint64_t>(b.offset) + b.size <= m.region_length) {
      const uint8_t* data = m.region + b.offset;
      if (ws->uma && ws->use_sendfile && s.ops->new_block_mapped && !(s.flags & WS_FLAG_NO_MAPPED)) {
        s.ops->new_block_mapped(s.handle, data, b.size, m.mem_fd, m.map_base);
      } else if (s.ops->new_block) {
        s.ops->new_block(s.handle, data, b.size);
      }
      note_latency(ws->write_lat_min, ws->write_lat_max, b.enqueue_us);
    }
  }
  if (b.release) b.release(&b, b.release_arg);
  run_after_delivery();
}

uint32_t WriteStreamer_RebootRequests() { return g_rebootRequests.load(); }
