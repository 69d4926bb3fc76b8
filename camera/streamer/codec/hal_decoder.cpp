// The read streamer's access to the codec's decoders through the QHAL
// devices and the SDK's decoder objects.
#include <cstring>
#include <mutex>

#include "codec_sdk.h"
#include "hal.h"
#include "mware.h"
#include "mware_records.h"
#include "qhal.h"
#include "readstreamer.h"

namespace {

// Size of both tables below: up to 16 open devices and 16 subscriptions at a time.
constexpr int kHandles = 16;

// A kind of -1 marks a free slot. In a used slot, bs is set for a transfer device and em for the
// other kinds.
struct Handle {
  int kind = -1;
  QhalEm* em = nullptr;
  QhalBs* bs = nullptr;
};

// Fullness subscriptions: the read streamer's handler per decoder object.
struct Subscription {
  // Zero marks a free slot, so a stored subscription needs a decoder with a nonzero object id.
  uint32_t object_id = 0;
  ReadStreamerEventFn fn = nullptr;
  void* context = nullptr;
};

// Guards both tables. It is not held during device transfers or while the read streamer's handler
// runs.
std::mutex g_lock;
Handle g_handles[kHandles];
Subscription g_subs[kHandles];

// The device is opened before the lock is taken, and the index of the first free slot becomes the
// handle. When all slots are used, the new device is closed again so that it does not leak.
int open_device(int codec, int kind) {
  Handle h;
  h.kind = kind;
  int rc;
  switch (kind) {
    case RS_DEV_TRANSFER: rc = qhalbs_open(codec, &h.bs); break;
    case RS_DEV_COMMAND: rc = qhalem_open_codec(codec, QHALEM_CMD, QHALEM_MODE_RW, &h.em); break;
    case RS_DEV_STREAM: rc = qhalem_open_codec(codec, QHALEM_STREAM, QHALEM_MODE_RW, &h.em); break;
    case RS_DEV_BITSTREAM: rc = qhalem_open_codec(codec, QHALEM_BITSTREAM, QHALEM_MODE_RW, &h.em); break;
    default: return -1;
  }
  if (rc != 0) return -1;
  std::lock_guard<std::mutex> lock(g_lock);
  for (int i = 0; i < kHandles; ++i) {
    if (g_handles[i].kind >= 0) continue;
    g_handles[i] = h;
    return i;
  }
  if (h.bs) qhalbs_close(h.bs);
  if (h.em) qhalem_close(h.em);
  return -1;
}

// Closing a free slot does nothing, since both pointers are null. The reset puts kind back to -1,
// which lets open_device reuse the index.
void close_device(int handle) {
  if (handle < 0 || handle >= kHandles) return;
  std::lock_guard<std::mutex> lock(g_lock);
  Handle& h = g_handles[handle];
  if (h.bs) qhalbs_close(h.bs);
  if (h.em) qhalem_close(h.em);
  h = Handle{};
}

// Returns a copy so that the transfer itself runs without the lock; the caller must therefore not
// close a handle while another thread is using it. A bad handle yields an empty copy, whose null
// pointers make the callers return -1.
Handle get(int handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (handle < 0 || handle >= kHandles) return Handle{};
  return g_handles[handle];
}

int transfer(int handle, const void* data, uint32_t length) {
  Handle h = get(handle);
  return h.bs ? qhalbs_write(h.bs, data, length) : -1;
}

int mem_read(int handle, uint32_t address, void* buffer, uint32_t length) {
  Handle h = get(handle);
  return h.em ? qhalem_read(h.em, MWARE_MEMSPACE, address, buffer, length) : -1;
}

int mem_write(int handle, uint32_t address, const void* buffer, uint32_t length) {
  Handle h = get(handle);
  return h.em ? qhalem_write(h.em, MWARE_MEMSPACE, address, buffer, length) : -1;
}

// Each output pointer may be null. The fresh ids are also kept in the decoder object.
int decoder_info(void* decoder, int32_t* audio_id, int32_t* video_id, int32_t* object_id) {
  auto* d = static_cast<AVDecoder*>(decoder);
  if (!d || d->head.object_id == 0) return -1;
  // The ids follow the decoder's configured stream: ask the codec now.
  if (AVDecoder_GetBufferIds(d, &d->audio_buffer_id, &d->video_buffer_id) < 0) return -1;
  if (audio_id) *audio_id = d->audio_buffer_id;
  if (video_id) *video_id = d->video_buffer_id;
  if (object_id) *object_id = static_cast<int32_t>(d->head.object_id);
  return 0;
}

uint32_t buffer_description(void* decoder, int32_t buffer_id) {
  return AVDecoder_GetBufferInfo(static_cast<AVDecoder*>(decoder), buffer_id);
}

// Adapts the Mediaware callback to the read streamer's handler; context is the slot that subscribe
// registered.
int fullness_event(const MediawareEvent* e, void* context) {
  auto* s = static_cast<Subscription*>(context);
  if (s->fn) s->fn(e, s->context);
  return 0;
}

int subscribe(void* decoder, ReadStreamerEventFn handler, void* context, int on) {
  auto* d = static_cast<AVDecoder*>(decoder);
  if (!d || !d->head.mware) return -1;
  auto id = static_cast<int32_t>(d->head.object_id);
  if (on) {
    Subscription* slot = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      for (Subscription& s : g_subs) {
        if (s.object_id == 0) {
          slot = &s;
          break;
        }
      }
      if (!slot) return -1;
      // The slot is claimed and filled under the lock before registration, so the first event
      // already finds its handler. Its address stays valid as the callback context because the
      // table is static.
      slot->object_id = d->head.object_id;
      slot->fn = handler;
      slot->context = context;
    }
    if (!MWare_RegisterEventHandler(d->head.mware, fullness_event, slot, id)) {
      std::lock_guard<std::mutex> lock(g_lock);
      *slot = Subscription{};
      return -1;
    }
    int rc = AVDecoder_Subscribe(d, CODEC_EV_DEC_LEVEL_B, 1);
    // A negative result has its sign bit set, and OR keeps that bit: 0 | -1 is -1, so one refusal
    // is enough to report failure.
    rc |= AVDecoder_Subscribe(d, CODEC_EV_DEC_LEVEL_A, 1);
    return rc < 0 ? -1 : 0;
  }
  // Switching off runs in the reverse order: events first, then the handler, then the slot.
  // Clearing the slot earlier could change it under a running fullness_event.
  AVDecoder_Subscribe(d, CODEC_EV_DEC_LEVEL_B, 0);
  AVDecoder_Subscribe(d, CODEC_EV_DEC_LEVEL_A, 0);
  // Once the handler is out of the table it is not running any more.
  MWare_UnregisterEventHandler(d->head.mware, fullness_event, id);
  std::lock_guard<std::mutex> lock(g_lock);
  for (Subscription& s : g_subs) {
    if (s.object_id == d->head.object_id) s = Subscription{};
  }
  return 0;
}

int query_fullness(int command_handle, void* decoder, int32_t buffer_id, ReadStreamerBufferLevel* level) {
  (void)command_handle;
  if (!level) return -1;
  int rc = AVDecoder_GetFullness(static_cast<AVDecoder*>(decoder), buffer_id, &level->capacity, &level->fill,
                                 &level->au_capacity, &level->au_fill);
  return rc < 0 ? -1 : 0;
}

}  // namespace

// hal_Init calls this once the codec's controller exists. The functions are local to this file, so
// the read streamer reaches them only through this table.
void hal_InstallDecoderIo() {
  ReadStreamerDecoderIo io{};
  io.open_device = open_device;
  io.close_device = close_device;
  io.transfer = transfer;
  io.mem_read = mem_read;
  io.mem_write = mem_write;
  io.decoder_info = decoder_info;
  io.buffer_description = buffer_description;
  io.subscribe = subscribe;
  io.query_fullness = query_fullness;
  ReadStreamer_SetDecoderIo(&io);
}
