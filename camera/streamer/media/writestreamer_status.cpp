// Status record and status print of the write streamer.
#include <cstdio>
#include <cstring>

#include "writestreamer_internal.h"

namespace {

// Covers the positions that involve no writer. WS_POS_CREATED and the writer positions give an
// empty text; the latter get theirs from writer_format.
const char* position_text(int pos) {
  switch (pos) {
    case WS_POS_NOT_STARTED: return "Thread not running";
    case WS_POS_WAIT_WORK: return "Waiting on work queue";
    case WS_POS_READ_CODEC: return "Reading bitstream from codec";
    case WS_POS_RELEASING: return "Releasing block from codec";
    case WS_POS_WAIT_TABLE: return "Waiting for bitstream table lock";
    case WS_POS_WAIT_QUEUE: return "Waiting for queue lock";
    default: return "";
  }
}

// Null means that the position concerns no writer. The formats take the type, then the name, and
// end in a newline, which the status print relies on.
const char* writer_format(int pos) {
  switch (pos) {
    case WS_POS_OPENING: return "Opening bitstream writer type '%s' filename '%s'\n";
    case WS_POS_NEW_BLOCK: return "New block for bitstream writer type '%s' filename '%s'\n";
    case WS_POS_CLOSING: return "Closing bitstream writer type '%s' filename '%s'\n";
    default: return nullptr;
  }
}

// Needs a terminated string in out. Text that does not fit is cut, and a full buffer stays as it
// is.
void append(char* out, size_t size, const char* text) {
  size_t used = std::strlen(out);
  if (used + 1 < size) std::snprintf(out + used, size - used, "%s", text);
}

// Rounds toward zero, and an empty window gives 0 instead of a division by zero: 255000 of 1000000
// us is 25.
int32_t percent(int64_t part, int64_t whole) { return whole > 0 ? static_cast<int32_t>(part * 100 / whole) : 0; }

}  // namespace

int WriteStreamer_GetStatus(WriteStreamer* ws, WriteStreamerStatus* st, int quiet) {
  if (!ws || !st) return 0;
  std::memset(st, 0, sizeof(*st));
  st->id = ws->id;
  int pos = ws->position.load();
  int serving = ws->serving.load();
  // The served writer's texts: copied under the table lock unless the thread
  // is itself waiting for that lock (then the texts are not shown).
  char type[WS_NAME_MAX] = "", name[WS_NAME_MAX] = "";
  {
    std::lock_guard<std::mutex> lock(ws->table_lock);
    // Outside 0..31 no writer is being served, and both texts stay empty.
    if (serving >= 0 && serving < WS_MAX_WRITERS) {
      std::memcpy(type, ws->slots[serving].type, sizeof(type));
      std::memcpy(name, ws->slots[serving].name, sizeof(name));
    }
    type[WS_NAME_MAX - 1] = name[WS_NAME_MAX - 1] = 0;
    bool any = false;
    for (int w = 0; w < WS_MAX_WRITERS; ++w) {
      const WsSlot& s = ws->slots[w];
      char* line = st->writers[w];
      if (!s.in_use) {
        // A single space marks a free slot; the print loop below compares against exactly this
        // text to skip it.
        std::snprintf(line, 256, " ");
        continue;
      }
      any = true;
      // The precisions keep room for the IDs: with both texts at their limit and eight hex digits
      // the line takes 228 of 255 characters, leaving 27. append cuts whatever exceeds that.
      std::snprintf(line, 256, "Type '%.60s' filename '%.120s' flags 0x%x Stream IDs ", s.type, s.name, s.flags);
      for (int i = 0; i < WS_MAX_STREAM_IDS; ++i) {
        // -1 is an unused list entry. The scan goes on past it, so IDs behind a gap are still
        // shown.
        if (s.ids[i] == -1) continue;
        char id[16];
        std::snprintf(id, sizeof(id), "%d ", s.ids[i]);
        append(line, 256, id);
      }
    }
    if (!any) std::snprintf(st->writers[0], 256, "None");
  }
  if (const char* fmt = writer_format(pos)) {
    std::snprintf(st->state, sizeof(st->state), fmt, type, name);
  } else {
    std::snprintf(st->state, sizeof(st->state), "%s", position_text(pos));
  }
  {
    // The table lock was released at the end of the block above, so this function never holds both
    // locks at once.
    std::lock_guard<std::mutex> lock(ws->queue_lock);
    st->ready_count = ws->ready_count.load();
  }
  st->instant_kbps = static_cast<int32_t>(ws->pub_instant_kbps.load());
  st->average_kbps = static_cast<int32_t>(ws->pub_average_kbps.load());
  st->ring_length = ws->ring_length;
  st->enqueue_rate = ws->enqueue_rate.load();
  st->dma_rate = ws->dma_rate.load();
  int64_t window = ws->last_window_us.load();
  if (window > 0) {
    // The total is what idle time leaves over: 700000 us idle in a window of 1000000 us gives 30.
    // Before the first window is published the load fields keep the zeros from the memset.
    st->load_total = 100 - percent(ws->last_idle_us.load(), window);
    st->load_codec_read = percent(ws->last_copy_us.load(), window);
    st->load_write = percent(ws->last_write_us.load(), window);
    st->load_release = percent(ws->last_release_us.load(), window);
    // Idle time above the window length makes the total negative, for example 120 percent idle
    // gives -20. The four figures are then dropped together, so that no partial set is reported.
    if (st->load_total < 0) st->load_total = st->load_codec_read = st->load_write = st->load_release = 0;
  }
  ws_type_list(st->writer_types, sizeof(st->writer_types));
  st->buffer_size = static_cast<int32_t>(ws->buffer_size);

  // The record is complete here; quiet suppresses only the print.
  if (quiet) return 1;
  int32_t rmin = ws->read_lat_min.load(), wmin = ws->write_lat_min.load();
  std::printf("Writestreamer\n");
  std::printf("\tState                       : %s", st->state);
  // Only position_text lacks the newline. Testing the same pos that chose the text keeps the two
  // in step.
  if (!writer_format(pos)) std::printf("\n");
  std::printf("\tUMA/Sendfile/Bypass         : %d/%d/%d\n", ws->uma, ws->use_sendfile,
              ws->params[WS_PARAM_BYPASS].load());
  std::printf("\tInstant aggregate bitrate   : %d kb/s\n", st->instant_kbps);
  std::printf("\tLong term aggregate bitrate : %d kb/s\n", st->average_kbps);
  std::printf("\tBlock queue fullness        : %d/%d\n", st->ready_count, st->ring_length);
  std::printf("\tBlock queue write rate      : %d/s\n", st->enqueue_rate);
  // A minimum still at INT32_MAX is shown as 0 instead of the huge number.
  std::printf("\tBlock WR latency (Min/Max)  : %d/%d us\n", wmin == INT32_MAX ? 0 : wmin, ws->write_lat_max.load());
  std::printf("\tBlock RD latency (Min/Max)  : %d/%d us\n", rmin == INT32_MAX ? 0 : rmin, ws->read_lat_max.load());
  if (!ws->uma) std::printf("\tDMA rate                    : %d/s\n", st->dma_rate);
  std::printf("\tLoad average                : %d%%/%d%%/%d%%/%d%% (total/codec read/bs write/ack)\n", st->load_total,
              st->load_codec_read, st->load_write, st->load_release);
  std::printf("\tSupported writer types      : %s\n", st->writer_types);
  std::printf("\tOpen bitstream writers\n");
  bool any = false;
  for (int w = 0; w < WS_MAX_WRITERS; ++w) {
    // "None" sits in entry 0 when no slot is in use. Skipping it here leaves the final check to
    // print the word once, in its own layout.
    if (std::strcmp(st->writers[w], " ") == 0 || std::strcmp(st->writers[w], "None") == 0) continue;
    any = true;
    std::printf("\t\t%s\n", st->writers[w]);
  }
  if (!any) std::printf("\t\tNone\n");
  return 1;
}
