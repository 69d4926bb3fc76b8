// Reference-counted frame holders.
#include "strm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Wraps frame buffers in holders whose lifetime follows a locked reference count. Both families of
// functions, Qx_STRM_ and STRM_, share the helpers below and differ mainly in how a holder is
// built. A holder is born with its count, dies when dec brings that to zero, and can then be
// deleted but not revived. These counters tally holders created per record type and are not
// lowered on deletion.
std::atomic<int> g_counts[6];

// The pointers are handed out after the lock is dropped, so they stay usable just as long as the
// caller holds a reference.
int get_data(StrmObject* obj, StreamDataHeader** header, uint8_t** payload) {
  if (!obj) return 0;
  std::lock_guard lk(obj->lock);
  if (!obj->valid || obj->count == 0) return 0;
  if (header) *header = obj->header;
  if (payload) *payload = obj->payload;
  return 1;
}

int inc(StrmObject* obj) {
  if (!obj) return -1;
  std::lock_guard lk(obj->lock);
  if (!obj->valid || obj->count == 0) return -1;
  return static_cast<int>(++obj->count);
}

int dec(StrmObject* obj) {
  if (!obj) return -1;
  std::lock_guard lk(obj->lock);
  if (!obj->valid || obj->count == 0) return -1;
  // Clearing valid at zero makes later inc, dec and get_data calls fail, and lets del proceed.
  if (--obj->count == 0) obj->valid = 0;
  return static_cast<int>(obj->count);
}

int del(StrmObject* obj, int free_buffer) {
  if (!obj) return 0;
  {
    std::lock_guard lk(obj->lock);
    // Refuses while the holder is live. The guard's scope closes before the delete below, because
    // a mutex must not be destroyed while locked.
    if (obj->valid || obj->count >= 1) return 0;
  }
  if (free_buffer) {
    std::free(obj->header);
    // With single set the payload lies inside the header's block, so freeing it separately would
    // free a pointer malloc never returned.
    if (!obj->single) std::free(obj->payload);
  }
  delete obj;
  return 1;
}

StrmObject* make(StreamDataHeader* header, uint8_t* payload, int count, uint32_t single) {
  auto* o = new (std::nothrow) StrmObject;
  if (!o) return nullptr;
  o->valid = count > 0 ? 1 : 0;
  o->count = count > 0 ? static_cast<uint32_t>(count) : 0;
  o->single = single;
  o->header = header;
  o->reserved = 0;
  o->payload = payload;
  if (header) {
    uint32_t t = sdh_type(header);
    // The type field is 8 bits wide and could reach 255, so it is checked before indexing the six
    // counters.
    if (t < 6) g_counts[t].fetch_add(1);
  }
  return o;
}

}  // namespace

// Wraps buffer without copying. It must come from malloc if the holder is to free it, and payload
// should point into it.
StrmObject* Qx_STRM_Create(uint8_t* buffer, uint8_t* payload, int count) {
  return make(reinterpret_cast<StreamDataHeader*>(buffer), payload, count, 1);
}
int Qx_STRM_GetData(StrmObject* obj, StreamDataHeader** header, uint8_t** payload) {
  return get_data(obj, header, payload);
}
int Qx_STRM_Inc(StrmObject* obj) { return inc(obj); }
int Qx_STRM_Dec(StrmObject* obj) { return dec(obj); }
int Qx_STRM_RefCount(StrmObject* obj) {
  if (!obj) return -1;
  std::lock_guard lk(obj->lock);
  return static_cast<int>(obj->count);
}
int Qx_STRM_Delete(StrmObject* obj, int free_buffer) { return del(obj, free_buffer); }
void Qx_Delete_Stream(StrmObject* obj) { fn_free_data(obj); }
void Qx_clear_stream_data(uint8_t* buffer) { std::free(buffer); }

// The header is copied in both modes. With copy set, length bytes of payload follow it in the same
// block; otherwise the holder keeps the caller's payload pointer.
StrmObject* STRM_Create(const StreamDataHeader* header, uint8_t* payload, int count, int copy) {
  if (!header) return nullptr;
  size_t len = copy ? header->length : 0;
  auto* buf = static_cast<uint8_t*>(std::malloc(sizeof(StreamDataHeader) + len));
  if (!buf) return nullptr;
  std::memcpy(buf, header, sizeof(StreamDataHeader));
  if (copy && len) {
    if (!payload) {
      std::free(buf);
      return nullptr;
    }
    std::memcpy(buf + sizeof(StreamDataHeader), payload, len);
  }
  auto* h = reinterpret_cast<StreamDataHeader*>(buf);
  StrmObject* o = copy ? make(h, buf + sizeof(StreamDataHeader), count, 1) : make(h, payload, count, 0);
  // Frees just the block made here: without copy, a failed call leaves the payload with the
  // caller.
  if (!o) std::free(buf);
  return o;
}
int STRM_GetData(StrmObject* obj, StreamDataHeader** header, uint32_t* reserved, uint8_t** payload) {
  if (reserved) *reserved = 0;
  return get_data(obj, header, payload);
}
int STRM_Inc(StrmObject* obj) { return inc(obj); }
int STRM_Dec(StrmObject* obj) { return dec(obj); }
int STRM_RefCount(StrmObject* obj, int force) {
  if (!obj) return -1;
  // Forcing drops all references at once so that STRM_Delete will accept the holder. Unlike
  // Qx_STRM_RefCount, the result is 0 and not the count.
  if (force) {
    std::lock_guard lk(obj->lock);
    obj->valid = 0;
    obj->count = 0;
  }
  return 0;
}
int STRM_Delete(StrmObject* obj, int free_buffer) { return del(obj, free_buffer); }

int STRM_Invalid2(const StreamDataHeader* h) {
  if (!h) return 0;
  uint32_t t = sdh_type(h);
  // Gives 1 for a plausible header: type 1 to 3, channel 0, length under 1 MiB. The millisecond
  // field has 10 bits and could hold up to 1023, hence its check.
  return t >= 1 && t <= 3 && sdh_channel(h) == 0 && sdh_millis(h) < 1000 && h->length < 0x100000;
}
int STRM_Invalid(StrmObject* obj) {
  StreamDataHeader* h = nullptr;
  if (!get_data(obj, &h, nullptr)) return 0;
  return STRM_Invalid2(h);
}

void STRM_Print(const StreamDataHeader* h) {
  if (!h) return;
  uint32_t t = sdh_type(h);
  if (t == SDH_TYPE_AUDIO)
    std::fprintf(stderr, "type:%d, channel:%d, audio:%d, length:%d, t:%d\n", int(t), int(sdh_channel(h)),
                 int(h->audio_param), int(h->length), int(h->capture_sec));
  else if (t == SDH_TYPE_IMAGE)
    std::fprintf(stderr, "type:%d, channel:%d, width:%d, height:%d, length:%d, t:%d\n", int(t), int(sdh_channel(h)),
                 int(sdh_width(h)), int(sdh_height(h)), int(h->length), int(h->capture_sec));
  else
    std::fprintf(stderr, "type:%d, channel:%d, seq_no:%d, keyframe:%d, width:%d, height:%d, length:%d, t:%d\n", int(t),
                 int(sdh_channel(h)), int(h->seq), int(sdh_key(h)), int(sdh_width(h)), int(sdh_height(h)),
                 int(h->length), int(h->capture_sec));
}

void STRM_PrintCount() {
  std::fprintf(stderr, "video:%d, image:%d, audio:%d, event:%d\n", g_counts[1].load(), g_counts[2].load(),
               g_counts[3].load(), g_counts[5].load());
}

void fn_free_data(void* p) {
  auto* obj = static_cast<StrmObject*>(p);
  if (!obj) return;
  int left = dec(obj);
  // A result of -1 also leads to deletion, which covers holders created with count 0 or forced to
  // zero.
  if (left <= 0) del(obj, 1);
}
