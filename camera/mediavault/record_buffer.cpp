// record_buffer: the ring of one-second slots that holds frames until their
// second is flushed, so that an event can still mark the seconds before it.
#include <cstdlib>
#include <cstring>
#include <new>

#include "recorder.h"

namespace {

// Keeps the latest seconds of frames in a ring of slots, each with its own list, byte total and
// event record. RB_RefreshStream moves to the next slot once per second, RB_AddStream fills the
// current one, and RB_AddEvent reaches back to mark earlier ones for recording. A flush finds the
// oldest slot with RB_GetFirstIndex, reads it with RB_GetStream and empties it with
// RB_DeleteStream. No lock is taken here, so callers must keep these calls from overlapping.
int compare_arrival(void*, void*) { return 1; }

// Carries the callbacks of RB_GetStream through the single argument that LIST_Traverse passes on.
struct PassCtx {
  RB_SizeFn size;
  RB_MakeFn make;
  void* ctx;
  int marked;
};

int visit_size(void* item, void* arg) {
  auto* p = static_cast<PassCtx*>(arg);
  return p->size(p->ctx, static_cast<StrmObject*>(item), p->marked);
}

int visit_make(void* item, void* arg) {
  auto* p = static_cast<PassCtx*>(arg);
  return p->make(p->ctx, static_cast<StrmObject*>(item), p->marked);
}

// Leaves the list and second alone: callers release the frames first, and RB_DeleteStream keeps
// the old second.
void clear_slot(RecSlot* s) {
  s->used = 0;
  s->last_second = 0;
  s->first_ms = s->last_ms = 0;
  s->frames = 0;
  s->bytes = 0;
  s->record = 0;
  std::memset(&s->event, 0, sizeof s->event);
}

}  // namespace

RecRing* RB_Create(int n) {
  if (n < 1 || n > 64) return nullptr;
  auto* r = static_cast<RecRing*>(std::calloc(1, sizeof(RecRing)));
  if (!r) return nullptr;
  // One slot more than asked for, since the current one is still filling: n = 5 gives 6 slots, 5
  // of them complete.
  r->slot_count = static_cast<uint32_t>(n + 1);
  r->slots = static_cast<RecSlot*>(std::calloc(r->slot_count, sizeof(RecSlot)));
  if (!r->slots) {
    std::free(r);
    return nullptr;
  }
  for (uint32_t i = 0; i < r->slot_count; ++i) {
    r->slots[i].list = LIST_Create(compare_arrival, 0);
    if (!r->slots[i].list) {
      // calloc left the lists not yet created null, so RB_Delete can take a ring built part way.
      RB_Delete(r);
      return nullptr;
    }
  }
  return r;
}

int RB_Delete(RecRing* r) {
  if (!r) return 0;
  if (r->slots)
    for (uint32_t i = 0; i < r->slot_count; ++i)
      if (r->slots[i].list) LIST_Delete(r->slots[i].list, fn_free_data);
  std::free(r->slots);
  std::free(r);
  return 1;
}

int RB_Clear(RecRing* r, LIST_ReleaseFn release) {
  if (!r) return 0;
  for (uint32_t i = 0; i < r->slot_count; ++i) {
    LIST_Clear(r->slots[i].list, release);
    clear_slot(&r->slots[i]);
    r->slots[i].second = 0;
  }
  r->post_countdown = 0;
  return 1;
}

int RB_RefreshStream(RecRing* r, uint32_t second) {
  if (!r) return 0;
  r->current = (r->current + 1) % r->slot_count;
  RecSlot* s = &r->slots[r->current];
  // The oldest slot is flushed before the ring comes round to it; anything
  // left over is released rather than leaked.
  LIST_Clear(s->list, fn_free_data);
  clear_slot(s);
  s->second = second;
  r->second = second;
  // Lowered before the new second gets its frames, so a post of 3 covers the event's own second
  // and the next two.
  if (r->post_countdown > 0) --r->post_countdown;
  return 1;
}

int RB_AddStream(RecRing* r, StrmObject* obj, int channel, uint32_t length, int continuous) {
  if (!r || !obj || channel != 0) return 0;
  StreamDataHeader* h = nullptr;
  if (!STRM_GetData(obj, &h, nullptr, nullptr)) return 0;
  RecSlot* s = &r->slots[r->current];
  uint32_t ms = sdh_millis(h);
  uint32_t rebased;
  if (s->frames == 0) {
    s->first_ms = ms;
    rebased = 1;
  } else {
    int64_t v = int64_t(ms) - int64_t(s->first_ms);
    if (h->slot_sec != s->last_second) v += 1000;
    // A time that would step back or pass 999 becomes 999, so times in a slot never fall. With the
    // first frame at 700 ms, one at 740 ms in the same second gets 40.
    if (v < int64_t(s->last_ms) || v > 999) v = 999;
    rebased = static_cast<uint32_t>(v);
  }
  // Added before the header and totals change, so a failed add leaves both as they were.
  if (!LIST_Add(s->list, obj)) return 0;
  sdh_set_millis(h, rebased);
  s->used = 1;
  ++s->frames;
  s->bytes += length;
  s->last_second = h->slot_sec;
  s->last_ms = rebased;
  if (continuous || r->post_countdown > 0) s->record = 1;
  return 1;
}

int RB_AddEvent(RecRing* r, const RecEventRecord* ev, int channel, int pre, int post) {
  if (!r || !ev || channel != 0) return 0;
  if (pre < 0) pre = 0;
  // Keeps the walk off the oldest slot, which may be waiting for its flush: with 6 slots pre is at
  // most 4, so 5 are visited.
  if (pre > static_cast<int>(r->slot_count) - 2) pre = static_cast<int>(r->slot_count) - 2;
  uint32_t idx = r->current;
  for (int i = 0; i <= pre; ++i) {
    RecSlot* s = &r->slots[idx];
    // Empty slots are passed over, as are those already holding exactly this event.
    if (s->used && s->frames && std::memcmp(&s->event, ev, sizeof *ev) != 0) {
      // Words 1 to 10 gather the bits of all events in the second, words 12 to 24 keep the latest
      // event's values, and words 0 and 11 stay untouched.
      for (int w = 1; w <= 10; ++w) s->event.word[w] |= ev->word[w];
      for (int w = 12; w <= 24; ++w) s->event.word[w] = ev->word[w];
      s->record = 1;
    }
    idx = idx == 0 ? r->slot_count - 1 : idx - 1;
  }
  // The latest event decides, even if its countdown is shorter than the one still running.
  r->post_countdown = post > 0 ? static_cast<uint32_t>(post) : 0;
  return 1;
}

int RB_GetFirstIndex(RecRing* r) {
  if (!r) return -1;
  uint32_t idx = (r->current + 1) % r->slot_count;
  return r->slots[idx].used ? static_cast<int>(idx) : -1;
}

uint32_t RB_GetStreamSize(RecRing* r, int slot) {
  if (!r || slot < 0 || static_cast<uint32_t>(slot) >= r->slot_count) return 0;
  // A second not marked for recording reports 0 bytes even when it holds frames.
  return r->slots[slot].record ? r->slots[slot].bytes : 0;
}

int RB_GetRecordStatus(RecRing* r, uint32_t* status) {
  if (!r || !status) return 0;
  *status = r->slots[r->current].record ? 1 : 0;
  return 1;
}

int RB_GetStream(RecRing* r, int slot, uint32_t* second, RecEventRecord* ev, RB_SizeFn size_pass, RB_InitFn init_pass,
                 RB_MakeFn make_pass, void* ctx) {
  if (!r || slot < 0 || static_cast<uint32_t>(slot) >= r->slot_count) return 0;
  RecSlot* s = &r->slots[slot];
  if (second) *second = s->second;
  if (ev) *ev = s->event;
  PassCtx pc{size_pass, make_pass, ctx, s->record ? 1 : 0};
  if (size_pass) LIST_Traverse(s->list, visit_size, &pc);
  // Runs between the two walks, once the sizes are known, and can stop the copy by returning 0.
  // The slot keeps its frames either way.
  if (!init_pass || !init_pass(ctx, s->second, &s->event)) return 0;
  if (make_pass) LIST_Traverse(s->list, visit_make, &pc);
  return 1;
}

int RB_DeleteStream(RecRing* r, int slot, LIST_ReleaseFn release) {
  if (!r || slot < 0 || static_cast<uint32_t>(slot) >= r->slot_count) return 0;
  LIST_Clear(r->slots[slot].list, release);
  clear_slot(&r->slots[slot]);
  return 1;
}
