// Read streamer: reader slots, decoder buffers, the transfer thread and the
// reader type table.
#include "readstreamer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <vector>

#include "camlog.h"
#include "kandor.h"
#include "qbox.h"

// Moves compressed blocks from up to RS_MAX_READERS bitstream readers into decoder buffers on one
// thread per ReadStreamer. API calls only change slots and flags under table_lock and wake the
// thread, which opens readers, fetches blocks, transfers them and closes readers in pass(). A
// block that finds no room stays in its slot and is tried again when a fullness event or the wake
// timeout starts another pass. Decoder access goes through the ReadStreamerDecoderIo callbacks, so
// those must be set before a decoder is bound. Where both locks are needed, table_lock is taken
// before buffer_lock.
#define RS_TAG "MGAPP"
#define RS_SRC "readstreamer"

namespace {

constexpr const char* kPidFile = "/var/run/streamer_reader.pid";
// Upper bound of each thread wait, so a held block or a reader without notifications is looked at
// again after at most this time.
constexpr auto kWake = std::chrono::milliseconds(100);
// 500 steps of 10 ms make a close wait up to about 5 seconds.
constexpr int kCloseWaitSteps = 500;  // 10 ms each

// A file waiting in a slot's queue. When it is taken, words[0] and words[3] go to reader command
// 6, words[1] to command 9 and words[2] to command 10.
struct RsFileEntry {
  char name[256];
  int32_t first[RS_MAX_IDS];
  int32_t second[RS_MAX_IDS];
  int32_t words[4];
};

// State of one reader. paused means that the last_ fields still hold a block the decoder had no
// room for; no new block is fetched until it is delivered. reactivate marks a reader that stopped
// at the end of its input and is to resume when a file is queued.
struct RsSlot {
  int index;
  char type[16];
  int in_use, active, paused, reactivate;
  int count;
  int32_t first[RS_MAX_IDS], second[RS_MAX_IDS];
  int32_t last_id, last_size, last_units, last_kind;
  uint8_t* last_data;
  int ring_mode;
  uint8_t* filler;
  uint32_t filler_size;
  // Ring of q_len entries: QueueFile writes at q_write, the thread takes from q_read, and q_count
  // tells a full queue from an empty one.
  int q_count, q_len, q_read, q_write;
  RsFileEntry* queue;
  void* handle;
  const BitstreamReaderOps* ops;
  uint32_t reserve;
  int64_t min_gap, max_gap, last_block_us;
  uint32_t flags;  // bit 0 open pending, bit 1 close pending
  char name[256];
};

// One decoder input buffer, audio (kind 2) or video (kind 1). The free_ counts are the last known
// room, lowered after transfers and replaced by decoder reports; the staged_ counts are data in
// the staging memory that the decoder has not received yet.
struct RsBuffer {
  int in_use, ring_mode;
  int32_t object_id, buffer_id, kind;
  int64_t free_bytes, free_units, staged_bytes, staged_units;
  int staged_transfers;
  uint32_t ring[5];  // start, size, read, spare, write
  uint32_t ring_writes;
  uint32_t description;
  void* decoder;
};

struct ReaderTypeEntry {
  char name[16];
  const BitstreamReaderOps* ops;
};

std::mutex g_typeLock;
ReaderTypeEntry g_types[RS_MAX_TYPES];
bool g_typesReady = false;

std::mutex g_ioLock;
ReadStreamerDecoderIo g_io{};

// Hands out a copy so that callbacks run without g_ioLock held. A table replaced meanwhile takes
// effect at the next copy.
ReadStreamerDecoderIo io_copy() {
  std::lock_guard<std::mutex> lock(g_ioLock);
  return g_io;
}

// The caller holds g_typeLock. Built-in types are entered on first use, ahead of any registered
// type.
void types_init_locked() {
  if (g_typesReady) return;
  g_typesReady = true;
  int n = 0;
  auto add = [&n](const char* name, const BitstreamReaderOps* ops) {
    if (!ops) return;
    std::snprintf(g_types[n].name, sizeof(g_types[n].name), "%s", name);
    g_types[n++].ops = ops;
  };
  add("jpeg", &g_jpegReaderOps);
}

// Returns the first match, so registering a second type under a built-in name does not replace the
// built-in one.
const BitstreamReaderOps* find_type(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(g_typeLock);
  types_init_locked();
  for (auto& t : g_types) {
    if (t.ops && std::strncmp(t.name, name, sizeof(t.name)) == 0) return t.ops;
  }
  return nullptr;
}

// The texts are indexed by the state value, so their order must follow the RS_STATE_ numbering.
const char* state_text(int s) {
  static const char* const texts[] = {
      "Dead",         "Idle",      "Waiting for input data", "Waiting for output buffer space", "Ready", "Opening file",
      "Closing file", "Get block", "Block transferring"};
  return s >= 0 && s <= 8 ? texts[s] : "Unknown";
}

// Reads all RS_MAX_IDS entries whatever the reader's count is, so a non-null array must be that
// long. A null array gives -1 everywhere.
void copy_ids(int32_t* out, const int32_t* in) {
  for (int i = 0; i < RS_MAX_IDS; ++i) out[i] = in ? in[i] : -1;
}

}  // namespace

// table_lock guards the slots and buffer_lock the buffers and staging memory; event_lock is
// innermost, since wake() is also called with table_lock held. Device handles, scratch and the
// window counters belong to the thread.
struct ReadStreamer {
  int codec = 0;
  int32_t id = -1;
  int stream_device = 0;

  // Bit 0 is set by API calls and is the one that ends the idle state; bit 1 comes from reader
  // notifications and buffer level events.
  uint32_t events = 0;
  std::mutex event_lock;
  std::condition_variable event_cond;

  std::atomic<int> state{RS_STATE_IDLE};
  std::atomic<bool> stop{false};
  pthread_t thread{};

  int32_t last_transfer_size = 0;
  int64_t last_transfer_us = 0;
  std::atomic<int> verbose{0};
  int double_buffer = 0;
  std::atomic<uint32_t> chunk{RS_CHUNK};

  RsSlot slots[RS_MAX_READERS]{};
  std::mutex table_lock;
  std::mutex buffer_lock;

  int dev_transfer = -1, dev_command = -1, dev_stream = -1;
  uint8_t* staging[2] = {nullptr, nullptr};
  uint32_t staging_fill[2] = {0, 0};
  int staging_index = 0;

  RsBuffer buffers[RS_MAX_BUFFERS]{};

  // Statistics (thread only, published through atomics).
  int64_t window_start = 0, idle_us = 0, get_us = 0, poll_us = 0, xfer_us = 0, window_bytes = 0;
  std::atomic<int32_t> load_total{0}, load_get{0}, load_poll{0}, load_xfer{0};
  std::atomic<int64_t> total_bytes{0}, total_us{0};
  std::atomic<int32_t> instant_kbps{0};
  std::vector<uint8_t> scratch;
};

namespace {

// The bits are set under event_lock, the lock of the waiting predicate, so a wake-up between the
// thread's check and its wait is not lost.
void wake(ReadStreamer* rs, uint32_t bits) {
  {
    std::lock_guard<std::mutex> lock(rs->event_lock);
    rs->events |= bits;
  }
  rs->event_cond.notify_all();
}

void notify_cb(void* arg) { wake(static_cast<ReadStreamer*>(arg), 2); }

// Opens a device on first use. A failed open leaves the handle negative, so the next use tries
// again.
int device_handle(ReadStreamer* rs, int* handle, int kind, const ReadStreamerDecoderIo& io) {
  if (*handle < 0 && io.open_device) *handle = io.open_device(rs->codec, kind);
  return *handle;
}

// Writes bytes to the transfer device in pieces; a failing piece reopens the
// device and is tried again a bounded number of times.
bool write_transfer(ReadStreamer* rs, const uint8_t* data, uint32_t size, const ReadStreamerDecoderIo& io) {
  uint32_t chunk = rs->chunk.load();
  // A zero piece size would keep the loop from advancing.
  if (chunk == 0) chunk = RS_CHUNK;
  for (uint32_t done = 0; done < size;) {
    uint32_t piece = size - done < chunk ? size - done : chunk;
    int tries = 0;
    for (;;) {
      int h = device_handle(rs, &rs->dev_transfer, RS_DEV_TRANSFER, io);
      int n = (h >= 0 && io.transfer) ? io.transfer(h, data + done, piece) : -1;
      // A short count is a failure too: the whole piece is sent again on a reopened handle, not
      // just its rest.
      if (n == static_cast<int>(piece)) break;
      std::printf("TransferToCodec failed, resetting the qhalbs handle\n");
      if (h >= 0 && io.close_device) io.close_device(h);
      rs->dev_transfer = -1;
      // The count starts afresh for each piece. On giving up, earlier pieces of the block have
      // already gone to the device.
      if (++tries >= RS_TRANSFER_RETRIES) {
        CAM_ERR(RS_TAG, RS_SRC, "decoder input refused %u bytes %d times, block dropped\n", piece, tries);
        return false;
      }
    }
    done += piece;
  }
  return true;
}

// Room in a decoder buffer for a block, under the buffer lock.
bool has_room(ReadStreamer* rs, RsSlot& s, RsBuffer& b, uint32_t size, uint32_t units,
              const ReadStreamerDecoderIo& io) {
  if (b.ring_mode) {
    int h = device_handle(rs, &rs->dev_command, RS_DEV_COMMAND, io);
    // Start, length, read and write positions are fetched from the decoder for each check;
    // ring_transfer then uses this same copy under the same buffer_lock.
    if (h < 0 || !io.mem_read || io.mem_read(h, b.description, b.ring, sizeof(b.ring)) != 0) return false;
    int64_t start = b.ring[0], len = b.ring[1], rd = b.ring[2], wr = b.ring[4];
    int64_t room = rd - wr;
    // The free space is split between the end and the start of the ring, and a block must lie in
    // one part, so the larger counts. With start 0, length 1000, read 600 and write 700 the parts
    // are 600 and 1000 - 700 - 32 = 268, giving 600. Equal positions come here as well and count
    // as an empty ring.
    if (room <= 0) {
      int64_t a = rd - start, c = start + len - wr - 32;
      room = a > c ? a : c;
    }
    return static_cast<int64_t>(size) < room - static_cast<int64_t>(s.reserve);
  }
  auto fits = [&] {
    // Staged data has been promised but is not yet in free_bytes, so it is added to the new block
    // before comparing.
    return b.staged_bytes + size < b.free_bytes - static_cast<int64_t>(s.reserve) &&
           b.staged_units + units < b.free_units;
  };
  if (fits()) return true;
  // The decoder is asked only when the remembered room is too small, which saves a device call for
  // most blocks that fit.
  if (io.query_fullness) {
    int h = device_handle(rs, &rs->dev_command, RS_DEV_COMMAND, io);
    ReadStreamerBufferLevel level{};
    if (h >= 0 && io.query_fullness(h, b.decoder, b.buffer_id, &level) == 0) {
      // The reported fill cannot contain staged data, so fits() still has to add that afterwards.
      b.free_bytes = static_cast<int64_t>(level.capacity) - level.fill;
      b.free_units = static_cast<int64_t>(level.au_capacity) - level.au_fill;
    }
  }
  return fits();
}

void ring_transfer(ReadStreamer* rs, RsSlot& s, RsBuffer& b, const uint8_t* data, uint32_t size,
                   const ReadStreamerDecoderIo& io) {
  int h = device_handle(rs, &rs->dev_stream, rs->stream_device > 0 ? RS_DEV_STREAM : RS_DEV_BITSTREAM, io);
  if (h < 0 || !io.mem_write) return;
  uint32_t start = b.ring[0], end = b.ring[0] + b.ring[1];
  uint32_t wr = b.ring[4];
  // The 32 spare bytes keep room for a later 28-byte filler header. With end 1000 and write 900, a
  // block of 80 gives 1012, so a filler box of 100 bytes closes the ring and the block goes to the
  // start.
  if (wr + size + 32 > end) {
    uint8_t header[QBOX_HEADER_V1];
    uint32_t space = end - wr;
    QBox_WriteHeaderV1(header, 0, QBOX_STREAM_FILLER, static_cast<uint16_t>(b.buffer_id), 0, 0);
    // 0x25 combines the inline (0x01), padded (0x04) and filler (0x20) flags. The size set next
    // replaces the 28 from QBox_WriteHeaderV1, so that the box spans the whole tail.
    qbox_put_be32(header + 8, (1u << 24) | 0x25);
    QBox_SetBoxSize(header, space);
    io.mem_write(h, wr, header, space < sizeof(header) ? space : sizeof(header));
    // Repeats the slot's filler buffer up to the end of the ring. Without such a buffer only the
    // header is written and the old bytes behind it stay.
    for (uint32_t at = sizeof(header); at < space && s.filler && s.filler_size;) {
      uint32_t n = space - at < s.filler_size ? space - at : s.filler_size;
      io.mem_write(h, wr + at, s.filler, n);
      at += n;
    }
    wr = start;
  }
  uint32_t chunk = rs->chunk.load();
  for (uint32_t done = 0; done < size;) {
    uint32_t n = size - done < chunk ? size - done : chunk;
    io.mem_write(h, wr + done, data + done, n);
    done += n;
  }
  wr += size;
  b.ring[4] = wr;
  b.ring_writes += 1;
  // Word 4 of the description is the write position. It is published after the data, otherwise the
  // decoder could read bytes that have not arrived.
  io.mem_write(h, b.description + 16, &wr, 4);
}

// Staging buffer of the double-buffer mode out to the decoder.
void flush_staging(ReadStreamer* rs, const ReadStreamerDecoderIo& io) {
  int i = rs->staging_index;
  if (rs->staging_fill[i] > 0) write_transfer(rs, rs->staging[i], rs->staging_fill[i], io);
  // The staging memory is shared by all buffers, so one flush settles the staged counts of every
  // buffer in use.
  for (auto& b : rs->buffers) {
    if (!b.in_use) continue;
    b.free_bytes -= b.staged_bytes;
    b.free_units -= b.staged_units;
    b.staged_bytes = b.staged_units = 0;
    b.staged_transfers = 0;
  }
  rs->staging_fill[i] = 0;
  // Switches to the other staging buffer for the blocks that follow.
  rs->staging_index = 1 - i;
}

// One block into the decoder; the table lock is not held.
void transfer(ReadStreamer* rs, RsSlot& s, RsBuffer& b, const uint8_t* data, uint32_t size, uint32_t units,
              const ReadStreamerDecoderIo& io) {
  // Transfers are made in multiples of 4: 13 bytes become 16, with three zero bytes added in the
  // scratch copy. Room was checked with the unrounded size.
  uint32_t rounded = (size + 3) & ~3u;
  if (rounded != size) {  // the padding bytes are not the reader's to give
    if (rs->scratch.size() < rounded) rs->scratch.resize(rounded);
    std::memcpy(rs->scratch.data(), data, size);
    std::memset(rs->scratch.data() + size, 0, rounded - size);
    data = rs->scratch.data();
  }
  int64_t t0 = host_now_us();
  if (b.ring_mode) {
    ring_transfer(rs, s, b, data, rounded, io);
  } else if (rs->double_buffer > 0 && rs->staging[0] && rs->staging[1]) {
    int i = rs->staging_index;
    // Flushes when the block would overflow the staging buffer, or when this decoder buffer
    // already has double_buffer blocks waiting in it.
    if (rs->staging_fill[i] + rounded > RS_STAGING || b.staged_transfers >= rs->double_buffer) {
      flush_staging(rs, io);
      i = rs->staging_index;
    }
    // Too large for staging, so it is written directly. The test above has just flushed the
    // earlier blocks, which keeps the order.
    if (rounded > RS_STAGING) {
      if (write_transfer(rs, data, rounded, io)) {
        b.free_bytes -= rounded;
        b.free_units -= units;
      }
    } else {
      std::memcpy(rs->staging[i] + rs->staging_fill[i], data, rounded);
      rs->staging_fill[i] += rounded;
      b.staged_bytes += rounded;
      b.staged_units += units;
      b.staged_transfers += 1;
    }
  } else if (write_transfer(rs, data, rounded, io)) {
    // An estimate until the next level event or query replaces it; a block that could not be
    // written is not charged.
    b.free_bytes -= rounded;
    b.free_units -= units;
  }
  int64_t dt = host_now_us() - t0;
  rs->xfer_us += dt;
  rs->last_transfer_size = static_cast<int32_t>(rounded);
  rs->last_transfer_us = dt;
  rs->window_bytes += rounded;
  rs->total_bytes.fetch_add(rounded);
}

// Does not close the reader; callers do that first, while the handle is still known. The index
// survives the reset because OpenBitstreamReader returns it, and clearing the flags is what a
// waiting close call looks for.
void free_slot(RsSlot& s) {
  std::free(s.filler);
  std::free(s.queue);
  int index = s.index;
  s = RsSlot{};
  s.index = index;
}

// Turns the thread's time counters into percentages once a window is longer than 2 seconds. With
// 1,000,000 us idle in a window of 2,500,000 us the total load is 100 - 40 = 60.
void accounts(ReadStreamer* rs, int64_t now) {
  if (rs->window_start == 0) {
    rs->window_start = now;
    return;
  }
  int64_t w = now - rs->window_start;
  if (w <= 2000000) return;
  rs->load_total = static_cast<int32_t>(100 - rs->idle_us * 100 / w);
  rs->load_get = static_cast<int32_t>(rs->get_us * 100 / w);
  rs->load_poll = static_cast<int32_t>(rs->poll_us * 100 / w);
  rs->load_xfer = static_cast<int32_t>(rs->xfer_us * 100 / w);
  // Bits per second divided by 1024: 1,280,000 bytes in 2,500,000 us are 4,096,000 bit/s, shown as
  // 4000.
  rs->instant_kbps = static_cast<int32_t>((rs->window_bytes * 8 * 1000000 / w) * 1000 / 1024 / 1000);
  rs->total_us.fetch_add(w);
  rs->idle_us = rs->get_us = rs->poll_us = rs->xfer_us = rs->window_bytes = 0;
  rs->window_start = now;
}

// One pass over the readers. Returns (transferred, held back).
void pass(ReadStreamer* rs, bool* transferred, bool* held) {
  *transferred = *held = false;
  // One copy serves the whole pass, so all its device calls use the same callbacks.
  ReadStreamerDecoderIo io = io_copy();
  std::unique_lock<std::mutex> lock(rs->table_lock);
  bool any = false;
  for (auto& s : rs->slots) {
    if (!s.in_use) continue;
    any = true;
    // The open requested by OpenBitstreamReader or by a queued file is done here, even for a
    // reader that has not been started.
    if (s.flags & 1) {
      rs->state = RS_STATE_OPENING;
      s.flags &= ~1u;
      // Opening may take long, so API calls get the table meanwhile. The slot cannot disappear,
      // because while the thread runs only the thread frees slots.
      lock.unlock();
      int ok = s.ops->open ? s.ops->open(s.handle, s.name) : 0;
      lock.lock();
      if (ok <= 0) {  // 0 or -1: the reader could not open
        CAM_ERR(RS_TAG, RS_SRC, "reader %d cannot open '%s'\n", s.index, s.name);
        if (s.ops->close) s.ops->close(s.handle);
        // The slot becomes free again without a report to the opener, which already holds the
        // index.
        free_slot(s);
        continue;
      }
    }
    if (s.active && !(s.flags & 2)) {
      // A reader without a query operation counts as readable and is simply asked for a block.
      int64_t readable = 1;
      int64_t t0 = host_now_us();
      if (s.ops->query) s.ops->query(s.handle, 3, &readable);
      rs->poll_us += host_now_us() - t0;
      if (readable) {
        // A paused slot still has its block in the last_ fields, so fetching another would lose
        // it.
        if (!s.paused) {
          rs->state = RS_STATE_GET_BLOCK;
          uint8_t* data = nullptr;
          int32_t size = 0, units = 0, sid = -1, kind = 0;
          // Fetching runs without table_lock, so a command or a close request can reach the reader
          // during get_block.
          lock.unlock();
          int64_t g0 = host_now_us();
          if (s.ops->get_block) s.ops->get_block(s.handle, &data, &size, &units, &sid, &kind);
          int64_t g1 = host_now_us();
          lock.lock();
          rs->get_us += g1 - g0;
          s.last_data = data;
          s.last_size = size;
          s.last_units = units;
          s.last_id = sid;
          s.last_kind = kind;
          if (size > 0) {
            // The first block has no predecessor, so the gap statistics start with the second; a
            // min_gap of -1 means none yet.
            if (s.last_block_us) {
              int64_t gap = g1 - s.last_block_us;
              if (s.min_gap < 0 || gap < s.min_gap) s.min_gap = gap;
              if (gap > s.max_gap) s.max_gap = gap;
            }
            s.last_block_us = g1;
          }
        }
        // A negative size is the end of the input: take the next queued file, or stop the reader.
        if (s.last_size < 0) {
          // The queue can be null because CloseBitstreamReader frees it while get_block runs
          // without the lock.
          if (s.q_count == 0 || !s.queue) {
            s.active = 0;
            s.reactivate = 1;
          } else {
            RsFileEntry& f = s.queue[s.q_read];
            // Tells the reader whether the queued name differs from the current one, compared
            // before the slot's name is overwritten.
            int changed = std::strncmp(f.name, s.name, sizeof(s.name)) != 0;
            if (s.ops->switch_source) s.ops->switch_source(s.handle, f.first, f.second, s.count, changed);
            // The new source is opened at the start of the next pass, after the commands below
            // have reached the reader.
            s.flags |= 1;
            std::snprintf(s.name, sizeof(s.name), "%s", f.name);
            if (s.ops->command) {
              s.ops->command(s.handle, 6, f.words[0], f.words[3]);
              s.ops->command(s.handle, 9, f.words[1], 0);
              s.ops->command(s.handle, 10, f.words[2], 0);
            }
            s.q_read = (s.q_read + 1) % s.q_len;
            s.q_count -= 1;
          }
          // Cleared so that the end of input is handled once.
          s.last_size = 0;
        } else if (s.last_kind == 4) {
          std::printf("ReadStreamer: Transfer type unknown!\n");
          s.last_size = 0;
          s.paused = 0;
        } else if (s.last_size > 0 && s.last_data) {
          uint32_t size = static_cast<uint32_t>(s.last_size);
          uint32_t units = s.last_units > 0 ? static_cast<uint32_t>(s.last_units) : 0;
          // Taken with table_lock held and kept through the transfer, so that the decoder cannot
          // be unbound and its counts cannot change while the block is on its way.
          std::unique_lock<std::mutex> block(rs->buffer_lock);
          RsBuffer* buf = nullptr;
          for (auto& b : rs->buffers) {
            if (b.in_use && b.buffer_id == s.last_id) {
              buf = &b;
              break;
            }
          }
          if (buf && has_room(rs, s, *buf, size, units, io)) {
            rs->state = RS_STATE_TRANSFER;
            const uint8_t* data = s.last_data;
            // A transfer can be slow, so the slot table is released for API calls; buffer_lock
            // stays held.
            lock.unlock();
            transfer(rs, s, *buf, data, size, units, io);
            // Released before table_lock is taken again. Waiting for the table with buffer_lock
            // held would deadlock with SetParam, Command or GetStatus, which lock in the opposite
            // order.
            block.unlock();
            lock.lock();
            s.paused = 0;
            s.last_size = 0;
            *transferred = true;
          } else {
            // Reached without room and also when no bound buffer has the block's id, so a reader
            // started early keeps its block until its decoder is bound.
            s.paused = 1;
            *held = true;
          }
        }
      }
    }
    // Checked last, so a request that arrived during the fetch or transfer above is served in the
    // same pass.
    if (s.flags & 2) {
      std::printf("ReadStreamer: BSR %d close\n", s.index);
      rs->state = RS_STATE_CLOSING;
      if (s.ops->close) s.ops->close(s.handle);
      free_slot(s);  // clears the close-pending flag
    }
  }
  rs->state = RS_STATE_READY;
  // any was taken at the start of the loop, so a slot freed in this pass leads to the idle state
  // one pass later.
  if (!any) {
    std::printf("ReadStreamer Thread: Changing to IDLE since no BSR is in use\n");
    rs->state = RS_STATE_IDLE;
  }
}

void* rs_thread(void* arg) {
  auto* rs = static_cast<ReadStreamer*>(arg);
  pidfile_create(kPidFile);
  bool transferred = false, held = false;
  while (!rs->stop.load()) {
    int64_t t0 = host_now_us();
    {
      std::unique_lock<std::mutex> lock(rs->event_lock);
      if (rs->state.load() == RS_STATE_IDLE) {
        rs->event_cond.wait_for(lock, kWake, [rs] { return (rs->events & 1) || rs->stop.load(); });
        // Idle ends on an API event only. Notifications stay recorded but do not start a pass, and
        // this waiting time is not counted in the load figures.
        if (!(rs->events & 1)) continue;
        rs->events = 0;
      } else if (transferred && held) {
        rs->events = 0;
      } else {
        rs->state = held ? RS_STATE_WAIT_SPACE : RS_STATE_WAIT_INPUT;
        // Fullness events or new input wake the thread; the timeout keeps a
        // reader without a notification callback going.
        rs->event_cond.wait_for(lock, kWake, [rs] { return rs->events != 0 || rs->stop.load(); });
        // Cleared before the pass: an event arriving during it stays set and cuts the next wait
        // short.
        rs->events = 0;
      }
    }
    if (rs->stop.load()) break;
    // Also leaves the idle state, which would otherwise send the next round back to waiting for an
    // API event.
    rs->state = RS_STATE_READY;
    int64_t now = host_now_us();
    rs->idle_us += now - t0;
    accounts(rs, now);
    pass(rs, &transferred, &held);
  }
  rs->state = RS_STATE_DEAD;
  pidfile_remove(kPidFile);
  return nullptr;
}

}  // namespace

// Null installs an empty table; the code tests each callback before use, so transfers then fail
// instead of calling through null.
void ReadStreamer_SetDecoderIo(const ReadStreamerDecoderIo* io) {
  std::lock_guard<std::mutex> lock(g_ioLock);
  g_io = io ? *io : ReadStreamerDecoderIo{};
}

// Returns 1 when entered, 0 for a null argument, a name of 16 characters or more, or a full table.
// The ops pointer is stored as it is, so the table must outlive its readers.
int ReadStreamer_RegisterReaderType(const char* name, const BitstreamReaderOps* ops) {
  if (!name || !ops || std::strlen(name) >= 16) return 0;
  std::lock_guard<std::mutex> lock(g_typeLock);
  types_init_locked();
  for (int i = 0; i < RS_MAX_TYPES; ++i) {
    if (g_types[i].ops) continue;
    std::snprintf(g_types[i].name, sizeof(g_types[i].name), "%s", name);
    g_types[i].ops = ops;
    if (i + 1 < RS_MAX_TYPES) g_types[i + 1].ops = nullptr;
    return 1;
  }
  std::printf("Error: no space for bitstream reader name '%s'\n", name);
  return 0;
}

ReadStreamer* ReadStreamer_Create(int codec, int stream_device) {
  auto* rs = new (std::nothrow) ReadStreamer();
  if (!rs) {
    std::printf("cannot allocate memory for read steamer \n");
    return nullptr;
  }
  rs->codec = codec;
  rs->stream_device = stream_device;
  // Done before the thread starts; the indexes then survive every reuse of a slot.
  for (int i = 0; i < RS_MAX_READERS; ++i) rs->slots[i].index = i;
  if (pthread_create(&rs->thread, nullptr, rs_thread, rs) != 0) {
    std::printf("cannot allocate memory for read steamer \n");
    delete rs;
    return nullptr;
  }
  return rs;
}

// Both locks are held, so staging memory cannot be freed or switched while a transfer uses it. An
// unknown id is ignored and still returns 1.
int ReadStreamer_SetParam(ReadStreamer* rs, int id, int value) {
  if (!rs) return 0;
  std::lock_guard<std::mutex> lock(rs->table_lock);
  std::lock_guard<std::mutex> block(rs->buffer_lock);
  switch (id) {
    case 1: rs->verbose = value; break;
    case 2:
      if (value > 0) {
        for (auto& b : rs->staging) {
          if (!b) b = static_cast<uint8_t*>(std::malloc(RS_STAGING));
        }
        // The mode is not switched on unless both buffers exist; one that was allocated is kept
        // for a later try.
        if (!rs->staging[0] || !rs->staging[1]) return 0;
        rs->double_buffer = value;
      } else {
        rs->double_buffer = 0;
        for (auto& b : rs->staging) {
          std::free(b);
          b = nullptr;
        }
        rs->staging_fill[0] = rs->staging_fill[1] = 0;
      }
      break;
    case 3: rs->chunk = value > 0 ? static_cast<uint32_t>(value) : RS_CHUNK; break;
    case 4: {
      sched_param sp{};
      sp.sched_priority = value;
      // A refused priority, for example for lack of privilege, is printed but does not change the
      // result.
      if (pthread_setschedparam(rs->thread, SCHED_FIFO, &sp) != 0) std::printf("RS set scheduler failed\n");
      break;
    }
    default: break;
  }
  return 1;
}

// Returns the slot index, or -1. The open itself happens later on the thread, so an index does not
// mean that the file could be opened. No blocks are fetched until ReadStreamer_StartReader.
int ReadStreamer_OpenBitstreamReader(ReadStreamer* rs, const char* type, const char* name, const int32_t* first_ids,
                                     const int32_t* second_ids, int count, int32_t value6, int32_t value9,
                                     int32_t value10, int32_t extra6) {
  if (!rs) return -1;
  const BitstreamReaderOps* ops = find_type(type);
  if (!ops) {
    std::printf("ReadStreamer Error: Could not find type %s\n", type ? type : "");
    return -1;
  }
  if (count < 0 || count > RS_MAX_IDS) return -1;
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(rs->table_lock);
    for (auto& s : rs->slots) {
      if (!s.in_use) {
        index = s.index;
        break;
      }
    }
    if (index < 0) return -1;
    RsSlot& s = rs->slots[index];
    s.queue = static_cast<RsFileEntry*>(std::calloc(RS_QUEUE_LENGTH, sizeof(RsFileEntry)));
    s.q_len = RS_QUEUE_LENGTH;
    s.in_use = 1;
    // Open pending. The thread cannot act on it before table_lock is released, by which time the
    // reader exists and has its commands and callback.
    s.flags = 1;
    s.reserve = RS_RESERVE;
    std::snprintf(s.name, sizeof(s.name), "%s", name ? name : "");
    s.count = count;
    copy_ids(s.first, first_ids);
    copy_ids(s.second, second_ids);
    s.min_gap = -1;
    s.max_gap = 0;
    s.ops = ops;
    s.handle = ops->create ? ops->create(s.first, s.second, count) : nullptr;
    // Same commands as for a queued file; here they reach the reader before its first open.
    if (ops->command) {
      ops->command(s.handle, 6, value6, extra6);
      ops->command(s.handle, 9, value9, 0);
      ops->command(s.handle, 10, value10, 0);
    }
    if (ops->set_notification) ops->set_notification(s.handle, notify_cb, rs);
    std::snprintf(s.type, sizeof(s.type), "%s", type);
  }
  wake(rs, 1);
  return index;
}

int ReadStreamer_StartReader(ReadStreamer* rs, int index) {
  if (!rs || index < 0 || index >= RS_MAX_READERS) return 0;
  {
    std::lock_guard<std::mutex> lock(rs->table_lock);
    rs->slots[index].active = 1;
  }
  wake(rs, 1);
  return 1;
}

// Returns the free places left, so an add that takes the last place returns 0, the same value as
// an error.
int ReadStreamer_QueueFile(ReadStreamer* rs, int index, const char* name, const int32_t* first_ids,
                           const int32_t* second_ids, const int32_t* words) {
  if (!rs) return 0;
  std::lock_guard<std::mutex> lock(rs->table_lock);
  if (index < 0 || index >= RS_MAX_READERS || !rs->slots[index].in_use) {
    std::printf("ReadStreamer_QueueFile Error: Reader %d is not used\n", index);
    return 0;
  }
  RsSlot& s = rs->slots[index];
  if (!s.queue) {
    std::printf("ReadStreamer_QueueFile Error: File queue is NULL\n");
    return 0;
  }
  if (s.q_count >= s.q_len) {
    std::printf("ReadStreamer_QueueFile Error: BSR file queue is full\n");
    return 0;
  }
  RsFileEntry& f = s.queue[s.q_write];
  std::snprintf(f.name, sizeof(f.name), "%s", name ? name : "");
  copy_ids(f.first, first_ids);
  copy_ids(f.second, second_ids);
  for (int i = 0; i < 4; ++i) f.words[i] = words ? words[i] : 0;
  s.q_write = (s.q_write + 1) % s.q_len;
  s.q_count += 1;
  // The reader had run out of input; a new file sets it going again without another StartReader
  // call.
  if (s.reactivate) {
    s.active = 1;
    s.reactivate = 0;
  }
  wake(rs, 1);
  return s.q_len - s.q_count;
}

// Only marks the slot and waits; the thread closes the reader and frees the slot. Returns 1 when
// that is done, 0 for an unused slot, -1 after the time limit, in which case the request stays
// set.
int ReadStreamer_CloseBitstreamReader(ReadStreamer* rs, int index) {
  if (!rs) return 0;
  std::unique_lock<std::mutex> lock(rs->table_lock);
  if (index < 0 || index >= RS_MAX_READERS || !rs->slots[index].in_use) {
    std::printf("ReadStreamer_CloseBitstreamReader Error: BSR %d is not used\n", index);
    return 0;
  }
  RsSlot& s = rs->slots[index];
  s.flags |= 2;
  wake(rs, 1);
  // The thread may be inside get_block at this moment, so the reader has to accept command 8 from
  // another thread.
  if (s.ops->command) s.ops->command(s.handle, 8, 0, 0);
  std::free(s.queue);
  // free_slot frees the queue as well, so the pointer must be null by then; pass() reads null as
  // an empty queue.
  s.queue = nullptr;
  s.q_count = 0;
  for (int step = 0; step < kCloseWaitSteps; ++step) {
    if (!(rs->slots[index].flags & 2)) return 1;
    // The thread needs table_lock to carry out the close, so it is released for each sleep.
    lock.unlock();
    host_sleep_us(10000);
    lock.lock();
  }
  if (!(rs->slots[index].flags & 2)) return 1;
  CAM_ERR(RS_TAG, RS_SRC, "reader %d was not closed in time, giving up\n", index);
  return -1;
}

// Codes 1 (reserve) and 3 (ring mode) are handled here and do not reach the reader; other codes
// are passed on with table_lock held.
int ReadStreamer_Command(ReadStreamer* rs, int index, int code, int32_t value, int32_t extra) {
  if (!rs || index < 0 || index >= RS_MAX_READERS) return 0;
  std::lock_guard<std::mutex> lock(rs->table_lock);
  RsSlot& s = rs->slots[index];
  if (!s.in_use) return 0;
  if (code == 1) {
    s.reserve = value > 0 ? static_cast<uint32_t>(value) : 0;
  } else if (code == 3) {
    s.ring_mode = value;
    // A filler buffer is made once, when extra is positive or when ring mode is switched on with
    // extra 0; a negative extra switches the mode without one.
    if ((extra > 0 || (extra == 0 && value != 0)) && !s.filler) {
      s.filler = static_cast<uint8_t*>(std::calloc(1, RS_FILLER_BUFFER));
      s.filler_size = s.filler ? RS_FILLER_BUFFER : 0;
    }
    std::lock_guard<std::mutex> block(rs->buffer_lock);
    // Applies to every buffer bound now, whichever reader feeds it. A decoder bound later starts
    // with ring mode off.
    for (auto& b : rs->buffers) {
      if (b.in_use) b.ring_mode = value ? 1 : 0;
    }
  } else if (s.ops->command) {
    s.ops->command(s.handle, code, value, extra);
  }
  return 1;
}

int ReadStreamer_BindDecoder(ReadStreamer* rs, void* decoder) {
  if (!rs) return 0;
  ReadStreamerDecoderIo io = io_copy();
  int32_t ids[2] = {-1, -1}, object = -1;
  if (!io.decoder_info || io.decoder_info(decoder, &ids[0], &ids[1], &object) != 0) return 0;
  {
    std::lock_guard<std::mutex> lock(rs->buffer_lock);
    // Both entries are found before either is written, so a failed bind leaves the table
    // unchanged.
    RsBuffer* free_entries[2] = {nullptr, nullptr};
    int found = 0;
    for (auto& b : rs->buffers) {
      if (!b.in_use && found < 2) free_entries[found++] = &b;
    }
    if (found < 2) {
      std::printf("ReadStreamer_BindDecoder Error: No available buffer slots\n");
      return 0;
    }
    for (int i = 0; i < 2; ++i) {
      RsBuffer& b = *free_entries[i];
      // Room starts at 0, so the first block waits for a level query or event unless ring mode is
      // set.
      b = RsBuffer{};
      b.in_use = 1;
      b.kind = i == 0 ? 2 : 1;
      b.buffer_id = ids[i];
      b.object_id = object;
      b.decoder = decoder;
      b.description = io.buffer_description ? io.buffer_description(decoder, ids[i]) : 0;
      if (b.description) std::printf("[id %d] Buffer info @ 0x%x\n", ids[i], b.description);
    }
  }
  // Called without buffer_lock, because the event handler takes that lock itself.
  if (io.subscribe) io.subscribe(decoder, UpdateBufferFullness, rs, 1);
  return 1;
}

// Waits for a running transfer through buffer_lock, then clears the entries; an event that still
// arrives finds no buffer and is dropped.
int ReadStreamer_UnbindDecoder(ReadStreamer* rs, void* decoder) {
  if (!rs) return 0;
  int released = 0;
  {
    std::lock_guard<std::mutex> lock(rs->buffer_lock);
    for (auto& b : rs->buffers) {
      if (b.in_use && b.decoder == decoder) {
        b = RsBuffer{};
        ++released;
      }
    }
  }
  ReadStreamerDecoderIo io = io_copy();
  if (io.subscribe) io.subscribe(decoder, UpdateBufferFullness, rs, 0);
  if (released != 2) std::printf("ReadStreamer_UnbindDecoder Error: %d buffer entries, instead of 2\n", released);
  return released == 2 ? 1 : 0;
}

void UpdateBufferFullness(const void* event, void* context) {
  auto* rs = static_cast<ReadStreamer*>(context);
  if (!rs || !event) return;
  uint32_t w[7];
  // Word 0 is the object id, 1 the event code, 2 the buffer id, 3 and 4 capacity and fill in
  // bytes, 5 and 6 the same in access units. Copying avoids any alignment demand on the event.
  std::memcpy(w, event, sizeof(w));
  if (w[1] != RS_EVENT_LEVEL_A && w[1] != RS_EVENT_LEVEL_B) return;
  int32_t buffer_id = static_cast<int32_t>(w[2]), object = static_cast<int32_t>(w[0]);
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(rs->buffer_lock);
    for (auto& b : rs->buffers) {
      if (!b.in_use || b.buffer_id != buffer_id || b.object_id != object) continue;
      found = true;
      // A ring buffer takes its room from the description words in has_room, so the reported
      // levels are not stored, but the thread is still woken.
      if (!b.ring_mode) {
        // Subtracted in 64 bits: a fill above the capacity gives a negative room instead of a huge
        // one.
        b.free_bytes = static_cast<int64_t>(w[3]) - w[4];
        b.free_units = static_cast<int64_t>(w[5]) - w[6];
        if (rs->verbose) std::printf("[id %d] Buffer fullness %d AU fullness %d\n", buffer_id, w[4], w[6]);
      }
      break;
    }
  }
  if (!found) {
    std::printf("ReadStreamer: UpdateBufferFullness cannot find sid %d\n", buffer_id);
    return;
  }
  wake(rs, 2);
}

int ReadStreamer_ShowAll(ReadStreamer* rs) {
  if (!rs) return 0;
  std::lock_guard<std::mutex> lock(rs->table_lock);
  for (auto& s : rs->slots) {
    if (s.in_use && s.ops->show) s.ops->show(s.handle);
  }
  return 1;
}

// Fills st in either case and prints the report only when quiet is 0. It returns 0 on every path,
// so the result does not tell success from failure. Waiting for buffer_lock can last as long as a
// running transfer.
int ReadStreamer_GetStatus(ReadStreamer* rs, ReadStreamerStatus* st, int quiet) {
  if (!rs || !st) return 0;
  std::memset(st, 0, sizeof(*st));
  st->id = rs->id;
  std::snprintf(st->state, sizeof(st->state), "%s", state_text(rs->state.load()));
  st->instant_kbps = rs->instant_kbps.load();
  int64_t us = rs->total_us.load();
  st->average_kbps = us > 0 ? static_cast<int32_t>(rs->total_bytes.load() * 8 * 1000 / us * 1000 / 1024 / 1000) : 0;
  st->load_total = rs->load_total.load();
  st->load_get_block = rs->load_get.load();
  st->load_poll = rs->load_poll.load();
  st->load_transfer = rs->load_xfer.load();
  std::lock_guard<std::mutex> lock(rs->table_lock);
  std::lock_guard<std::mutex> block(rs->buffer_lock);
  for (int i = 0; i < RS_MAX_READERS; ++i) {
    const RsSlot& s = rs->slots[i];
    if (s.in_use) {
      std::snprintf(st->readers[i], 256, "Type '%s' Filename '%.180s' Active %d Paused %d Last Block %d/%d", s.type,
                    s.name, s.active, s.paused, s.last_id, s.last_size);
    } else {
      std::snprintf(st->readers[i], 256, " ");
    }
  }
  for (int i = 0; i < RS_MAX_BUFFERS; ++i) {
    const RsBuffer& b = rs->buffers[i];
    const char* kind = b.kind == 2 ? "Audio" : "Video";
    if (!b.in_use) {
      std::snprintf(st->buffers[i], 256, " ");
    } else if (b.ring_mode) {
      std::snprintf(st->buffers[i], 256, "%s Buffer ID %d Start 0x%08x End 0x%08x Read 0x%08x Write 0x%08x", kind,
                    b.buffer_id, b.ring[0], b.ring[0] + b.ring[1], b.ring[2], b.ring[4]);
    } else {
      std::snprintf(st->buffers[i], 256, "%s Buffer ID %d Emptiness: %lld/%lld", kind, b.buffer_id,
                    static_cast<long long>(b.free_bytes), static_cast<long long>(b.free_units));
    }
  }
  if (quiet) return 0;
  std::printf("ReadStreamer:\n    General Info:\n");
  std::printf("\tReadStreamer State    : %s\n", st->state);
  std::printf("\tInstant Bitrate       : %d kb/s\n", st->instant_kbps);
  std::printf("\tAverage Bitrate       : %d kb/s\n", st->average_kbps);
  std::printf("\tCurrent Transfer Rate : %d kb/s\n",
              rs->last_transfer_us > 0
                  ? static_cast<int>(rs->last_transfer_size * 8000LL / rs->last_transfer_us * 1000 / 1024 / 1000)
                  : 0);
  std::printf("\tAverage Transfer Rate : %d kb/s\n", st->average_kbps);
  std::printf("\tLoad Average          : %d%%/%d%%/%d%%/%d%% (total/getblk/poll/xfer)\n", st->load_total,
              st->load_get_block, st->load_poll, st->load_transfer);
  for (const auto& s : rs->slots) {
    if (!s.in_use) continue;
    std::printf("    [BSR %d]\n", s.index);
    std::printf("    File : %s\n", s.name);
    std::printf("    Info : Type = %s, Active/Paused = %d/%d, LastBlock = ID %d: %d bytes\n", s.type, s.active,
                s.paused, s.last_id, s.last_size);
    std::printf("           Block arrival time (min/max): %d us / %d us\n",
                static_cast<int>(s.min_gap < 0 ? 0 : s.min_gap), static_cast<int>(s.max_gap));
  }
  // Prints a decoder when its audio entry is directly followed by its video entry, the order in
  // which BindDecoder fills neighbouring free entries.
  for (int i = 0; i + 1 < RS_MAX_BUFFERS; ++i) {
    const RsBuffer& a = rs->buffers[i];
    const RsBuffer& v = rs->buffers[i + 1];
    if (!a.in_use || a.kind != 2 || !v.in_use || v.decoder != a.decoder) continue;
    std::printf("    [AVDEC ID %d]\n", a.object_id);
    std::printf("    Stream ID               : A %d / V %d\n", a.buffer_id, v.buffer_id);
    for (const RsBuffer* b : {&a, &v}) {
      const char* kind = b == &a ? "Audio" : "Video";
      if (b->ring_mode) {
        std::printf("    %s : Start 0x%08x End 0x%08x Rd 0x%08x Wr 0x%08x\n", kind, b->ring[0], b->ring[0] + b->ring[1],
                    b->ring[2], b->ring[4]);
        std::printf("            Emptiness %d/%d bytes\n", static_cast<int>(b->free_bytes),
                    static_cast<int>(b->ring[1]));
      } else {
        std::printf("    %s Buffer Emptiness  : %lld Bytes / %lld AUs\n", kind, static_cast<long long>(b->free_bytes),
                    static_cast<long long>(b->free_units));
      }
    }
  }
  return 0;
}

// The thread is joined before anything is freed, so slots and handles can be used here without
// locks. No other call may use the ReadStreamer from here on.
void ReadStreamer_Destroy(ReadStreamer* rs) {
  if (!rs) return;
  rs->stop = true;
  wake(rs, 1);
  pthread_join(rs->thread, nullptr);
  ReadStreamerDecoderIo io = io_copy();
  for (auto& s : rs->slots) {
    if (s.in_use && s.ops && s.ops->close) s.ops->close(s.handle);
    free_slot(s);
  }
  for (int* h : {&rs->dev_transfer, &rs->dev_command, &rs->dev_stream}) {
    if (*h >= 0 && io.close_device) io.close_device(*h);
  }
  for (auto& b : rs->staging) std::free(b);
  delete rs;
}
