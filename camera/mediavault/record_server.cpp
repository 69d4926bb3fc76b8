// record_server: the "record" thread. Frames wait three seconds in the ring;
// each flushed second that is marked for recording is assembled in memory
// into blocks (a new block whenever the picture format or size changes) and
// handed to the writer in one write, followed by the index updates.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "camlog.h"
#include "kandor_host.h"
#include "kandor_timefmt.h"
#include "recorder.h"
#include "storage.h"


// Runs the recording turn: on_loop takes frames and events, puts them in the ring and starts one
// write each time a frame brings a new second. write_second then calls init_data, which checks the
// storage and opens the writer, and lets the ring drive three callbacks: fn_get_size measures the
// second, fn_init_data places the batch in the file, fn_make_data fills the buffer. They share one
// RecBatch, reached through g_record. Its last_* headers link a batch to the one before it and
// move forward only after a successful write.
RecRecorder g_record;

// Working state of the second being written. Most of it is reset by init_data, but the last_*
// headers, discont and the storage pointers live on between seconds. Positions inside buf and
// offsets inside the record file are different things: file offset = start + buffer position.
struct RecBatch {
  RecStreamHeader sh;  // block being built
  RecBlockHeader bh;
  RecStreamHeader last_sh;  // last written block of the current file
  RecBlockHeader last_bh;
  // Unlike last_bh, this copy keeps its key fields when an unmarked second passes, and it still
  // counts after a change of file. Segment number and discontinuity are worked out from it.
  RecBlockHeader last_bh_all;  // last written block overall
  RecEventRecord event;
  StreamDataHeader cur_video, prev_video, cur_audio, prev_audio;  // channel 0
  uint32_t blocks;  // blocks of the batch (size pass), then blocks closed (make pass)
  uint32_t frames;
  uint64_t payload;
  uint32_t ev_frames, ev_bytes;  // per block
  uint64_t size, start;
  // Buffer positions: where the open block's two headers will be stored, and where the next record
  // goes.
  uint64_t sh_pos, bh_pos, cursor;
  uint64_t link_pos;  // buffer position of the last frame's next field (0: none)
  int key_seen;
  // discont stays set until a batch has been written, so a break noticed in a second that failed
  // still starts a new segment in the next one.
  int next_file, wrap, discont;
  uint32_t date, time;  // of the second
  uint64_t first_copy;  // header-copy offset of the batch's first block
  uint32_t video_mask;  // over the batch
  uint32_t blocks_total;
  uint8_t* buf;
  uint8_t* list;
  // Storage behind buf and list, kept from second to second: a fresh
  // allocation of a second's size is a new mapping whose every page faults in.
  uint8_t* buf_store;
  uint8_t* list_store;
  uint64_t buf_capacity, list_capacity;
  // Set when both the data and the index updates succeeded. The next init_data then takes sh and
  // bh as the new last headers.
  int written;
  int overflow;
};

namespace {

RecBatch* B() { return g_record.batch; }

// Kept batch storage above this is given back after its second.
constexpr uint64_t kKeptBatchBytes = 64ull << 20;

// size zeroed bytes from the kept storage, grown when too small; null when
// memory is short.
uint8_t* batch_storage(uint8_t** store, uint64_t* capacity, uint64_t size) {
  // A null result must mean only that memory is short, so a request for nothing still gets one
  // byte.
  if (size == 0) size = 1;
  if (*capacity < size) {
    // The old contents are not needed, so the block is freed before the larger one is allocated.
    // If that fails, the capacity becomes 0 and the next call tries again.
    std::free(*store);
    *store = static_cast<uint8_t*>(std::malloc(size));
    *capacity = *store ? size : 0;
    if (!*store) return nullptr;
  }
  std::memset(*store, 0, size);
  return *store;
}

// Each call locks for one word only, so two calls in a row may see different settings.
uint32_t info_word(int i) {
  std::lock_guard lk(g_record.info_lock);
  return g_record.info[i];
}

bool is_audio(const StreamDataHeader* h) { return sdh_type(h) == SDH_TYPE_AUDIO; }

// A change of the stream configuration inside a second starts a new block.
int check_codec_change(StreamDataHeader* cur, const StreamDataHeader* nw) {
  int change = 0;
  if (sdh_format(cur) != 0) {
    if (is_audio(nw))
      change = sdh_format(cur) != sdh_format(nw) || cur->audio_param != nw->audio_param;
    else
      change =
          sdh_format(cur) != sdh_format(nw) || sdh_width(cur) != sdh_width(nw) || sdh_height(cur) != sdh_height(nw);
  }
  *cur = *nw;
  return change;
}

// Folds words 1-10 into a bit mask; several words may share one bit. With words 2, 3 and 6 set the
// result is 256 + 128 = 384. It is 0 exactly when fn_init_data counts no event frames.
uint64_t event_states(const RecEventRecord& e) {
  uint64_t s = 0;
  if (e.word[1]) s |= 32;
  if (e.word[2] || e.word[3] || e.word[4] || e.word[5]) s |= 256;
  if (e.word[6]) s |= 128;
  if (e.word[7] || e.word[8]) s |= 64;
  if (e.word[9]) s |= 512;
  if (e.word[10]) s |= 1024;
  return s;
}

void put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t get_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Appends one event frame of the block.
void save_meta_frame(int channel, int index, uint32_t state) {
  RecBatch* b = B();
  uint8_t payload[32] = {};
  uint32_t len = 0;
  if (state == 256) {
    // Each source record takes three words: index 1 starts at word 13 and index 4 at word 22, so
    // the four cover words 13 to 24. The fields are widened to 32 bits and reordered in the
    // payload.
    const auto* r = reinterpret_cast<const uint8_t*>(&b->event.word[13 + 3 * (index - 1)]);
    uint32_t v[8] = {uint32_t(r[0]) + 1, get_u16(r + 4),      get_u16(r + 8), get_u16(r + 6),
                     get_u16(r + 10),    uint32_t(r[1]) >> 1, r[3],           r[2]};
    for (int i = 0; i < 8; ++i) put_u32(payload + 4 * i, v[i]);
    len = 32;
  } else if (state == 64) {
    put_u32(payload, static_cast<uint32_t>(index));
    len = 4;
  } else if (state == 128) {
    put_u32(payload, 1);
    len = 4;
  }
  if (b->cursor + REC_FRAME_HEADER_SIZE + len > b->size) {
    b->overflow = 1;
    return;
  }
  RecFrameHeader fh{};
  fh.type = REC_TYPE_FRAME;
  fh.channel = static_cast<uint32_t>(channel);
  fh.length = len;
  fh.kind = state;
  fh.date = b->date;
  // Stamps the event at the last millisecond of the second: 120500000 becomes 120500999.
  fh.time = b->time + 999;
  fh.block_copy = b->bh.copy_offset;
  fh.key_offset = b->bh.key_offset;
  uint64_t at = b->start + b->cursor;
  // Frames form a chain of file offsets. The previous frame's next field is patched now that this
  // frame's place is known; without a previous frame the block header points here. memcpy is used
  // because payloads of any length leave the field unaligned.
  if (b->link_pos)
    std::memcpy(b->buf + b->link_pos, &at, 8);
  else
    b->bh.first_frame = at;
  b->link_pos = b->cursor + offsetof(RecFrameHeader, next);
  std::memcpy(b->buf + b->cursor, &fh, sizeof fh);
  std::memcpy(b->buf + b->cursor + sizeof fh, payload, len);
  b->cursor += sizeof fh + len;
  b->bh.bytes += static_cast<uint32_t>(sizeof fh + len);
  b->bh.event_frames += 1;
  b->bh.event_bytes += sizeof fh + len;
  b->bh.file_event_bytes += sizeof fh + len;
}

// Runs once for each block just before it is closed, so every block of the second repeats the same
// event frames. The size formula multiplies the event part by the number of blocks for this
// reason.
void save_meta_data() {
  RecBatch* b = B();
  if (b->bh.event_states == 0) return;
  const auto& w = b->event.word;
  if (w[1]) save_meta_frame(0, 0, 32);
  for (int i = 2; i <= 5; ++i)
    if (w[i]) save_meta_frame(0, i - 1, 256);
  if (w[6]) save_meta_frame(0, 0, 128);
  if (w[7]) save_meta_frame(0, 1, 64);
  if (w[8]) save_meta_frame(0, 2, 64);
  if (w[9]) save_meta_frame(0, 0, 512);
  if (w[10]) save_meta_frame(0, 0, 1024);
}

// Completes the open block's stream header and copies it into the place reserved for it. previous
// is 1 when a change closes a block: the cur headers already describe the frame that starts the
// next block, so the prev ones must be used.
void save_stream_header(int previous) {
  RecBatch* b = B();
  const StreamDataHeader& v = previous ? b->prev_video : b->cur_video;
  const StreamDataHeader& a = previous ? b->prev_audio : b->cur_audio;
  if (sdh_type(&v) == SDH_TYPE_IMAGE)
    b->sh.video_code = 1;
  else if (sdh_type(&v) == SDH_TYPE_VIDEO)
    b->sh.video_code = sdh_format(&v) == SDH_FORMAT_H264 ? 5 : 2;
  else
    b->sh.video_code = 0;
  if (b->sh.video_code) {
    b->sh.width = sdh_width(&v);
    b->sh.height = sdh_height(&v);
  }
  b->sh.audio_code = 0;
  b->sh.audio_bits = 0;
  if (sdh_type(&a) == SDH_TYPE_AUDIO) {
    switch (sdh_format(&a)) {
      case 3: b->sh.audio_code = 4, b->sh.audio_bits = 8; break;
      case 4: b->sh.audio_code = 3, b->sh.audio_bits = 8; break;
      case 5: b->sh.audio_code = 5, b->sh.audio_bits = 8; break;
      case 6: b->sh.audio_code = 5, b->sh.audio_bits = 24; break;
      case 7: b->sh.audio_code = 5, b->sh.audio_bits = 32; break;
      // A format not listed leaves audio_code at 0, while audio_param is still stored.
      default: break;
    }
    b->sh.audio_param = a.audio_param;
  }
  std::memcpy(b->buf + b->sh_pos, &b->sh, sizeof b->sh);
}

// Must run after the last frame of the block has been added, because the counters and offsets in
// bh are final only then.
void save_block_header() {
  RecBatch* b = B();
  b->bh.date = b->bh.last_date = b->date;
  b->bh.time = b->bh.last_time = b->time;
  std::memcpy(b->buf + b->bh_pos, &b->bh, sizeof b->bh);
  uint32_t k = b->blocks;  // blocks closed so far
  // The list is filled from the back, newest block first: of three blocks, the first goes to entry
  // 2 and the last to entry 0. A block beyond the number counted in the size pass is not stored,
  // and the differing count later rejects the batch.
  if (k < b->blocks_total)
    std::memcpy(b->list + uint64_t(b->blocks_total - 1 - k) * REC_BLOCK_HEADER_SIZE, &b->bh, sizeof b->bh);
  b->video_mask |= b->bh.video_mask;
  ++b->blocks;
}

// First pass: counts blocks, frames and payload bytes of the marked frames. blocks starts at 1 in
// init_data, so each configuration change adds one to it.
int fn_get_size(void*, StrmObject* obj, int marked) {
  RecBatch* b = B();
  StreamDataHeader* h = nullptr;
  if (!STRM_GetData(obj, &h, nullptr, nullptr)) return 0;
  if (!marked) {
    // The next recorded block must not point into a second that was not written.
    b->last_bh.key_offset = 0;
    b->last_bh.key_length = 0;
    return 0;
  }
  if (check_codec_change(is_audio(h) ? &b->cur_audio : &b->cur_video, h)) ++b->blocks;
  ++b->frames;
  b->payload += h->length;
  return 0;
}

// Runs between the two passes: computes the exact batch size, chooses the file position and
// prepares the first block's headers. Returns 0 when there is nothing to write, the second cannot
// be placed or memory is short.
int fn_init_data(void*, uint32_t second, const RecEventRecord* event) {
  RecBatch* b = B();
  if (second == 0 || b->payload == 0) return 0;
  b->event = *event;
  const auto& w = event->word;
  // Counts event frames and their payload bytes for one block. Words 1, 2 and 6 set give 3 frames
  // and 32 + 4 = 36 bytes.
  uint32_t evf = 0, evb = 0;
  if (w[1]) ++evf;
  for (int i = 2; i <= 5; ++i)
    if (w[i]) ++evf, evb += 32;
  for (int i = 6; i <= 8; ++i)
    if (w[i]) ++evf, evb += 4;
  if (w[9]) ++evf;
  if (w[10]) ++evf;
  b->ev_frames = evf;
  b->ev_bytes = evb;
  uint64_t blocks = b->blocks;
  b->size = blocks * (uint64_t(evf) * REC_FRAME_HEADER_SIZE + evb) +
            blocks * (REC_STREAM_HEADER_SIZE + REC_BLOCK_HEADER_SIZE) + uint64_t(b->frames) * REC_FRAME_HEADER_SIZE +
            b->payload;
  // Tested against an empty file, with one index entry for each block. Without this check, such a
  // second would ask for a new file and still not fit.
  if (REC_FIRST_BLOCK + b->size + blocks * REC_BLOCK_HEADER_SIZE > REC_DATA_LIMIT) {
    CAM_ERR("RECSRV", "record_server", "(init_data #) a second of %llu bytes cannot fit a record file\n",
            static_cast<unsigned long long>(b->size));
    return 0;
  }
  if (get_rec_datetime(static_cast<time_t>(second), 0, &b->date, &b->time) != 0) return 0;
  b->buf = batch_storage(&b->buf_store, &b->buf_capacity, b->size);
  b->list = batch_storage(&b->list_store, &b->list_capacity, blocks * REC_BLOCK_HEADER_SIZE);
  if (!b->buf || !b->list) {
    b->buf = b->list = nullptr;
    return 0;
  }
  b->blocks_total = b->blocks;
  const RecBlockHeader& L = b->last_bh_all;
  // A new segment starts when the month changes, the date goes back, or the time on the same day
  // goes back by more than 100000. Times are compared as HHMMSSmmm digits: from 120630000 back to
  // 120500000 is 130000 and counts, back to 120530000 is exactly 100000 and does not.
  if (L.date != 0 && (b->date / 100 != L.date / 100 || b->date < L.date ||
                      (b->date == L.date && L.time > b->time && L.time - b->time > 100000)))
    b->discont = 1;
  // The last block of the file the batch goes to. A batch that needs the next
  // file starts it empty; the "last" copies themselves change only when a
  // batch was written, so a second that is not written (card full, failed
  // write) leaves the next one to rotate again.
  RecStreamHeader fsh = b->last_sh;
  RecBlockHeader fbh = b->last_bh;
  uint64_t last_end = fsh.end_offset;
  uint64_t base = last_end ? last_end : REC_FIRST_BLOCK;
  uint64_t in_file = static_cast<uint64_t>(RW_GetBlockIndexCount(g_record.writer));
  if (last_end == 0) in_file = 0;
  // Data and block index share the limit, so the room needed includes an index entry for each
  // block already in the file as well as for the new ones.
  if (base + b->size + (in_file + blocks) * REC_BLOCK_HEADER_SIZE > REC_DATA_LIMIT) {
    b->next_file = 1;
    int start = 0, end = 0, wrap = 0;
    RW_GetFileIndex(g_record.writer, &start, &end, &wrap);
    b->wrap = wrap;
    // Going round to the start of the files replaces old recordings, so the batch also begins a
    // new segment.
    if (wrap) {
      RW_SetOverwrite(g_record.writer);
      b->discont = 1;
    }
    // With empty headers the new file begins at REC_FIRST_BLOCK, block numbers restart at 1, and
    // no link or key offset reaches back into the previous file.
    std::memset(&fsh, 0, sizeof fsh);
    std::memset(&fbh, 0, sizeof fbh);
  }
  // First block of the batch.
  std::memset(&b->sh, 0, sizeof b->sh);
  std::memset(&b->bh, 0, sizeof b->bh);
  last_end = fsh.end_offset;
  b->start = last_end ? last_end : REC_FIRST_BLOCK;
  b->sh.type = REC_TYPE_STREAM;
  b->sh.offset = b->start;
  b->sh.prev_offset = fsh.offset;
  // Provisional: assumes that this block fills the whole batch. fn_make_data shortens it if a
  // change closes the block earlier.
  b->sh.end_offset = b->start + b->size;
  b->bh.type = REC_TYPE_BLOCK;
  b->bh.block_no = fbh.block_no + 1;
  // Taken from the last block overall, so a recording that merely runs on into the next file keeps
  // its segment number.
  b->bh.segment = L.segment + (b->discont ? 1 : 0);
  b->bh.stream_offset = b->start;
  b->bh.prev_copy = fbh.copy_offset;
  b->bh.copy_offset = b->start + REC_STREAM_HEADER_SIZE;
  // Points to where the next batch will put its block header copy, assuming it follows directly in
  // the same file.
  b->bh.next_copy = b->start + b->size + REC_STREAM_HEADER_SIZE;
  b->bh.key_offset = fbh.key_offset;
  b->bh.key_length = fbh.key_length;
  b->bh.file_video_bytes = fbh.file_video_bytes;
  b->bh.file_audio_bytes = fbh.file_audio_bytes;
  b->bh.file_event_bytes = fbh.file_event_bytes;
  b->bh.event_states = event_states(*event);
  b->first_copy = b->bh.copy_offset;
  b->sh_pos = 0;
  b->bh_pos = REC_STREAM_HEADER_SIZE;
  b->cursor = REC_STREAM_HEADER_SIZE + REC_BLOCK_HEADER_SIZE;
  // From here on blocks counts closed blocks; blocks_total holds the number expected.
  b->blocks = 0;
  b->link_pos = 0;
  b->key_seen = 0;
  // The size pass left its last frame in these. They are cleared so that the second pass finds the
  // same changes at the same frames.
  std::memset(&b->cur_video, 0, sizeof b->cur_video);
  std::memset(&b->cur_audio, 0, sizeof b->cur_audio);
  return 1;
}

// Second pass: appends one marked frame to the buffer, first closing the open block if the
// configuration changed. It relies on fn_init_data having set up the buffer and the first block's
// headers.
int fn_make_data(void*, StrmObject* obj, int marked) {
  RecBatch* b = B();
  if (!marked || !b->buf) return 0;
  StreamDataHeader* h = nullptr;
  uint8_t* payload = nullptr;
  if (!STRM_GetData(obj, &h, nullptr, &payload)) return 0;
  bool audio = is_audio(h);
  StreamDataHeader* cur = audio ? &b->cur_audio : &b->cur_video;
  StreamDataHeader* prev = audio ? &b->prev_audio : &b->prev_video;
  *prev = *cur;
  // The other kind's header is copied too, so that both prev headers describe the state just
  // before this frame.
  if (!audio)
    b->prev_audio = b->cur_audio;
  else
    b->prev_video = b->cur_video;
  if (check_codec_change(cur, h)) {
    // Close the block and open the next one at the cursor.
    save_meta_data();
    if (b->cursor + REC_STREAM_HEADER_SIZE + REC_BLOCK_HEADER_SIZE > b->size) {
      b->overflow = 1;
      return 0;
    }
    uint64_t ended_sh = b->sh.offset;
    b->sh.end_offset = b->start + b->cursor;
    save_stream_header(1);
    // The old block now links to the block opened here, and the link to the following batch passes
    // on to the new last block.
    uint64_t old_next_final = b->bh.next_copy;
    b->bh.next_copy = b->start + b->cursor + REC_STREAM_HEADER_SIZE;
    save_block_header();
    RecStreamHeader nsh{};
    nsh.type = REC_TYPE_STREAM;
    nsh.prev_offset = ended_sh;
    nsh.offset = b->start + b->cursor;
    nsh.end_offset = b->start + b->size;
    b->sh = nsh;
    b->sh_pos = b->cursor;
    b->cursor += REC_STREAM_HEADER_SIZE;
    uint64_t ended_copy = b->bh.copy_offset;
    b->bh.block_no += 1;
    b->bh.prev_copy = ended_copy;
    b->bh.stream_offset = b->sh.offset;
    b->bh.copy_offset = b->bh.next_copy;
    b->bh.next_copy = old_next_final;
    // Only the per-block counters are cleared. The key offset and the file_* byte totals carry on
    // from the closed block.
    b->bh.bytes = 0;
    b->bh.first_frame = 0;
    b->bh.video_frames = b->bh.audio_frames = b->bh.event_frames = 0;
    b->bh.video_bytes = b->bh.audio_bytes = b->bh.event_bytes = 0;
    b->bh.video_mask = b->bh.audio_mask = 0;
    // Ends the frame chain, so the first frame of the new block is not linked from the old one.
    b->link_pos = 0;
    b->key_seen = 0;
    b->bh_pos = b->cursor;
    b->cursor += REC_BLOCK_HEADER_SIZE;
  }
  uint32_t len = h->length;
  if (b->cursor + REC_FRAME_HEADER_SIZE + len > b->size) {
    b->overflow = 1;
    return 0;
  }
  uint32_t type = sdh_type(h);
  bool key = type == SDH_TYPE_IMAGE || (!audio && sdh_key(h));
  RecFrameHeader fh{};
  fh.type = REC_TYPE_FRAME;
  fh.channel = sdh_channel(h);
  fh.length = len;
  fh.kind = audio ? 2 : 1;
  fh.key = key ? 1 : 0;
  fh.date = b->date;
  fh.time = b->time + sdh_millis(h);
  fh.block_copy = b->bh.copy_offset;
  // Until the block has a key frame of its own, this is the key offset carried over from an
  // earlier block, or 0 when there is none.
  fh.key_offset = b->bh.key_offset;
  uint64_t at = b->start + b->cursor;
  if (b->link_pos) std::memcpy(b->buf + b->link_pos, &at, 8);
  if (b->bh.first_frame == 0) b->bh.first_frame = at;
  b->link_pos = b->cursor + offsetof(RecFrameHeader, next);
  if (!audio) {
    // Only the first key frame of a block sets the block's key position and, for H.264, the
    // parameter set positions in the stream header.
    if (key && !b->key_seen) {
      b->key_seen = 1;
      b->bh.key_offset = at;
      b->bh.key_length = len;
      if (sdh_format(h) == SDH_FORMAT_H264) {
        b->sh.sps_offset = h->sps_offset;
        b->sh.sps_length = h->sps_length;
        b->sh.pps_offset = h->pps_offset;
        b->sh.pps_length = h->pps_length;
      }
    }
    b->bh.video_frames += 1;
    b->bh.video_bytes += len;
    b->bh.file_video_bytes += len;
    b->bh.video_mask |= 1u << fh.channel;
  } else {
    b->bh.audio_frames += 1;
    b->bh.audio_bytes += len;
    b->bh.file_audio_bytes += len;
    b->bh.audio_mask |= 1u << fh.channel;
  }
  std::memcpy(b->buf + b->cursor, &fh, sizeof fh);
  if (len) std::memcpy(b->buf + b->cursor + sizeof fh, payload, len);
  b->cursor += sizeof fh + len;
  // bytes covers frame headers and payloads, but not the block's own two headers.
  b->bh.bytes += static_cast<uint32_t>(sizeof fh + len);
  return 0;
}

// The batch is done with its buffers; their storage stays for the next
// second unless it is far bigger than a usual one.
void free_batch_buffers() {
  RecBatch* b = B();
  // These only point into the kept storage, so nothing is lost. The null buf also makes
  // fn_make_data ignore frames until a new batch is set up.
  b->buf = b->list = nullptr;
  if (b->buf_capacity > kKeptBatchBytes) {
    std::free(b->buf_store);
    b->buf_store = nullptr;
    b->buf_capacity = 0;
  }
}

// Gives back everything, including the list storage that free_batch_buffers keeps. A store it has
// already freed is null by now, which free accepts.
void release_batch_storage() {
  RecBatch* b = B();
  free_batch_buffers();
  std::free(b->buf_store);
  std::free(b->list_store);
  b->buf_store = b->list_store = nullptr;
  b->buf_capacity = b->list_capacity = 0;
}

// The ring is asked before the lock is taken, so readers of the status wait only for the
// assignment.
void publish_status() {
  uint32_t st = 0;
  RB_GetRecordStatus(g_record.ring, &st);
  std::lock_guard lk(g_record.status_lock);
  g_record.rec_status = st;
}

// What REC_GetRecFileInfo answers, published after every turn that may have
// changed it, so that the playback sender never waits for a turn.
void publish_file_info() {
  RecFileInfo fi{};
  if (g_record.writer) {
    fi.valid = 1;
    {
      std::lock_guard lk(g_record.status_lock);
      fi.storage = g_record.storage;
    }
    RW_GetFileIndex(g_record.writer, &fi.start_file, &fi.end_file, nullptr);
    fi.block_count = RW_GetBlockIndexCount(g_record.writer);
    fi.wrap = RW_GetOverwrite(g_record.writer);
  }
  std::lock_guard lk(g_record.file_info_lock);
  g_record.file_info = fi;
}

// Handles the ring's first slot from start to end. Once init_data has succeeded, the slot is
// deleted whatever the outcome, so a failed second is dropped and not tried again.
void write_second() {
  RecBatch* b = B();
  if (!init_data()) {
    RW_ResetEvent(g_record.writer);
    return;
  }
  int slot = RB_GetFirstIndex(g_record.ring);
  uint32_t second = 0;
  RecEventRecord ev{};
  if (slot < 0 || !RB_GetStream(g_record.ring, slot, &second, &ev, fn_get_size, fn_init_data, fn_make_data, nullptr)) {
    // When wrapping round the files is not allowed and the writer is already overwriting, neither
    // branch runs and the second is dropped without marking the storage bad.
    RW_ResetEvent(g_record.writer);
  } else if (info_word(RI_OVERWRITE) || !RW_GetOverwrite(g_record.writer)) {
    save_meta_data();
    save_stream_header(0);
    save_block_header();
    // The two passes must agree exactly: no overflow, every computed byte used, and as many blocks
    // closed as counted. Otherwise nothing is written, and the batch is treated like a failed
    // write.
    bool ok = !b->overflow && b->cursor == b->size && b->blocks == b->blocks_total;
    if (!ok)
      CAM_ERR("RECSRV", "record_server", "(write_data #) batch of %llu bytes filled %llu\n",
              static_cast<unsigned long long>(b->size), static_cast<unsigned long long>(b->cursor));
    ok = ok && RW_WriteData(g_record.writer, g_record.device_name, b->buf, b->start, b->size, b->list, b->blocks,
                            b->date, b->time, b->start + b->size, b->next_file);
    if (!ok) {
      CAM_ERR("RECSRV", "record_server", "(write_data #)  SET BAD BAD !! \n");
      CAM_ERR("RECSRV", "record_server", "(write_data #)  SET BAD BAD !! \n");
      CAM_ERR("RECSRV", "record_server", "(write_data #)  SET BAD BAD !! \n\n");
      std::lock_guard lk(g_record.status_lock);
      STRG_SetBad(&g_record.storage);
      // Remembers the setting under which the first failure happened, so that init_data can tell
      // when it has changed. Later failures keep the first record.
      if (!g_record.sticky_bad) {
        g_record.sticky_bad = 1;
        g_record.bad_image = g_record.seen.storage;
        g_record.bad_state = g_record.seen.storage_state;
      }
    } else {
      const RecBlockHeader& L = b->last_bh_all;
      // The index is updated only after the data is in the file. If this fails, written stays 0
      // and the next batch is placed from the old last headers again.
      if (RW_WriteInfo(g_record.writer, L.date, L.time, b->date, b->time, L.copy_offset, b->first_copy, b->next_file,
                       b->video_mask, b->bh.event_states, b->bh.segment, b->discont))
        b->written = 1;
    }
  }
  free_batch_buffers();
  if (slot >= 0) RB_DeleteStream(g_record.ring, slot, fn_free_data);
  publish_file_info();
}

}  // namespace

// May be called again: an existing batch is kept. Returns 0 when memory is short; init_data then
// refuses each turn.
int record_server_create() {
  if (!g_record.batch) g_record.batch = new (std::nothrow) RecBatch{};
  return g_record.batch ? 1 : 0;
}

void record_server_destroy() {
  if (!g_record.batch) return;
  release_batch_storage();
  delete g_record.batch;
  g_record.batch = nullptr;
}

// Prepares a turn: refreshes the storage description, opens or closes the writer to match, takes
// over the last written headers and resets the batch. Returns 0 when recording is not possible
// now.
int init_data() {
  RecBatch* b = B();
  if (!b) return 0;
  g_record.seen = STRG_RecordSetting();
  StorageInfo info;
  int usable = STRG_GetInfo(&info, 0, &g_record.seen);
  {
    std::lock_guard lk(g_record.status_lock);
    if (g_record.sticky_bad) {
      // The fresh description knows nothing of the failed write, so the bad status is applied
      // again while the setting is unchanged and the storage usable. A change in either clears it.
      // The status alone does not end the turn.
      bool same = std::memcmp(&g_record.bad_image, &g_record.seen.storage, sizeof g_record.bad_image) == 0 &&
                  g_record.bad_state == g_record.seen.storage_state;
      if (same && usable)
        info.status = STRG_BAD;
      else
        g_record.sticky_bad = 0;
    }
    g_record.storage = info;
  }
  if (!usable) {
    // Closing the writer makes the next usable turn open a new one and read the last headers from
    // the storage again.
    if (g_record.writer) {
      RW_Close(g_record.writer);
      g_record.writer = nullptr;
      g_record.writer_opened = 0;
    }
    publish_file_info();
    return 0;
  }
  if (!g_record.writer) {
    g_record.writer = RW_Init(&info);
    if (!g_record.writer) return 0;
    if (!RW_GetLastHeaders(g_record.writer, &b->sh, &b->bh)) {
      RW_Close(g_record.writer);
      g_record.writer = nullptr;
      return 0;
    }
    g_record.writer_opened = 1;
    // Makes the headers just read count as the last written block, so recording continues behind
    // them.
    b->written = 1;
  }
  publish_file_info();
  b->next_file = 0;
  b->wrap = 0;
  // Must come before sh and bh are cleared below. After a failed or skipped second the older last
  // headers stay in force.
  if (b->written) {
    b->last_sh = b->sh;
    b->last_bh = b->bh;
    b->last_bh_all = b->bh;
    b->discont = 0;
  }
  std::memset(&b->sh, 0, sizeof b->sh);
  std::memset(&b->bh, 0, sizeof b->bh);
  std::memset(&b->cur_video, 0, sizeof b->cur_video);
  std::memset(&b->prev_video, 0, sizeof b->prev_video);
  std::memset(&b->cur_audio, 0, sizeof b->cur_audio);
  std::memset(&b->prev_audio, 0, sizeof b->prev_audio);
  b->blocks = 1;
  b->blocks_total = 0;
  b->frames = 0;
  b->payload = 0;
  b->ev_frames = b->ev_bytes = 0;
  b->size = b->start = 0;
  b->sh_pos = b->bh_pos = b->cursor = 0;
  b->link_pos = 0;
  b->key_seen = 0;
  b->video_mask = 0;
  b->overflow = 0;
  free_batch_buffers();
  b->written = 0;
  return 1;
}

int on_loop(void*) {
  if (!g_record.running.load()) {
    host_sleep_us(500000);
    return 1;
  }
  if (g_record.pause.load()) {
    host_sleep_us(100000);
    return 1;
  }
  if (!info_word(RI_ENABLE)) {
    host_sleep_us(50000);
    return 1;
  }
  // Taken only after the idle checks, so the sleeps above do not hold up others waiting for this
  // lock.
  std::lock_guard turn(g_record.loop_lock);
  StrmObject* frame = GetRecordStrm();
  StrmObject* event = GetEventStrm();
  if (!frame && !event) {
    // Lets others have the lock during the wait. It must be taken again before returning, because
    // the guard unlocks it on the way out.
    g_record.loop_lock.unlock();
    RecordStrmWait(20000);
    g_record.loop_lock.lock();
    return 1;
  }
  if (frame) {
    StreamDataHeader* h = nullptr;
    if (!STRM_GetData(frame, &h, nullptr, nullptr)) {
      fn_free_data(frame);
      frame = nullptr;
    } else {
      uint32_t sec = h->slot_sec;
      // On the first frame of a new second, the ring must make room before anything is added. If
      // it cannot, frame and event are dropped; frame_second stays as it was, so the next frame
      // tries again.
      if (!g_record.have_frame_second || sec != g_record.frame_second) {
        publish_status();
        if (!RB_RefreshStream(g_record.ring, sec)) {
          fn_free_data(frame);
          if (event) fn_free_data(event);
          return 1;
        }
      }
      g_record.frame_second = sec;
      g_record.have_frame_second = 1;
      // A frame that the ring does not take is freed here; an accepted one is freed later through
      // RB_DeleteStream. The enable word is read again because it may have changed since the start
      // of the turn.
      if (!info_word(RI_ENABLE) || !RB_AddStream(g_record.ring, frame, 0, h->length, info_word(RI_CONTINUOUS) ? 1 : 0))
        fn_free_data(frame);
    }
  }
  if (event) {
    StreamDataHeader* h = nullptr;
    uint8_t* payload = nullptr;
    // The length is checked first, since a shorter payload would make the copy read past its end.
    // The event object can be freed afterwards in either case, because the ring gets the copy.
    if (STRM_GetData(event, &h, nullptr, &payload) && h->length >= sizeof(RecEventRecord)) {
      RecEventRecord rec;
      std::memcpy(&rec, payload, sizeof rec);
      RB_AddEvent(g_record.ring, &rec, 0, static_cast<int>(info_word(RI_PRE)), static_cast<int>(info_word(RI_POST)));
    }
    fn_free_data(event);
  }
  // One write for each new frame second: frames of seconds 10, 10, 11 start a write at the first
  // and third. An event alone starts none.
  if (!g_record.have_frame_second || g_record.frame_second == g_record.last_second) return 1;
  // Set before the write, so a failure is not repeated for each further frame of the same second.
  g_record.last_second = g_record.frame_second;
  write_second();
  return 1;
}
