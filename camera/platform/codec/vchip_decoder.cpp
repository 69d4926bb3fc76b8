// The chip's A/V decoder: decoder input arrives as QBoxes through the
// decoder input device, fills the decoder's audio or video buffer, and is
// consumed at the pace of its media. Levels are reported to subscribers with
// the buffer-level events; decoded G.711 goes to a PCM file for tests.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kandor_host.h"
#include "vchip_internal.h"

namespace vchip {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMaxBox = 4u << 20;
constexpr uint32_t kParamStreamId = 41;
constexpr uint32_t kParamRate = 3;

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

Object* find(uint32_t id) {
  Chip& c = chip();
  auto it = c.objects.find(id);
  return it == c.objects.end() ? nullptr : it->second.get();
}

// Buffer ids: the decoder's stream id for its audio buffer (0x8000 added for
// the video buffer), or ids made from the object id while it has none.
uint32_t buffer_id(const Object* o, int buffer) {
  int32_t sid = o->param(kParamStreamId, -1);
  if (sid < 0 || sid > 0x7fff) return o->id * 2 + static_cast<uint32_t>(buffer);
  return static_cast<uint32_t>(sid) | (buffer ? 0x8000u : 0u);
}

// Which buffer an id names; -1 for neither.
int buffer_of(const Object* o, uint32_t id) {
  if (id == buffer_id(o, 0)) return 0;
  if (id == buffer_id(o, 1)) return 1;
  return -1;
}

bool subscribed(const Object* o, uint32_t code) {
  return std::find(o->subscribed.begin(), o->subscribed.end(), code) != o->subscribed.end();
}

MediawareEvent level_event(const Object* o, uint32_t code, int buffer) {
  MediawareEvent e{};
  e.object_id = o->id;
  e.code = code;
  mware_event_set_word(&e, 2, buffer_id(o, buffer));
  mware_event_set_word(&e, 3, o->dec_capacity[buffer]);
  mware_event_set_word(&e, 4, o->dec_fill[buffer]);
  mware_event_set_word(&e, 5, o->dec_unit_capacity[buffer]);
  mware_event_set_word(&e, 6, o->dec_units[buffer]);
  return e;
}

void open_sink(Object* o) {
  if (o->dec_sink >= 0) return;
  char fixed[64];
  std::snprintf(fixed, sizeof(fixed), "/tmp/vchip/avdec%u.pcm", o->id);
  std::string path = host_path(fixed);
  host_make_parent_dirs(path);
  o->dec_sink = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The decoder a box belongs to: the one whose stream id it carries, else the
// first decoder.
Object* decoder_for(uint16_t stream_id) {
  Chip& c = chip();
  Object* first = nullptr;
  for (auto& [id, o] : c.objects) {
    if (o->kind != CODEC_KIND_AVDEC) continue;
    if (!first) first = o.get();
    if (o->param(kParamStreamId, -1) == stream_id) return o.get();
  }
  return first;
}

// One whole box from the input (obj_lock held); events to post are added.
void take_box(const uint8_t* box, uint32_t size, std::vector<MediawareEvent>& events) {
  uint32_t flags = be32(box + 8) & 0xffffff;
  uint8_t version = box[8];
  uint16_t type = static_cast<uint16_t>((box[12] << 8) | box[13]);
  uint16_t stream = static_cast<uint16_t>((box[14] << 8) | box[15]);
  uint32_t sample_flags = be32(box + 16);
  if ((flags & 0x20) || type == 0) return;  // filler
  uint32_t header = version == 1 ? 28 : 24;
  if (!(flags & 0x01) || size < header) return;
  Object* o = decoder_for(stream);
  if (!o) return;
  int buffer = (type == 2 || type == 5 || type == 13) ? 1 : 0;
  uint32_t bytes = size - header;
  o->dec_bytes_in += bytes;
  if (o->dec_fill[buffer] + bytes > o->dec_capacity[buffer] ||
      o->dec_units[buffer] + 1 > o->dec_unit_capacity[buffer]) {
    ++o->dec_overflows;
    return;
  }
  o->dec_fill[buffer] += bytes;
  o->dec_units[buffer] += 1;
  o->dec_queue.emplace_back(buffer, bytes);
  // G.711 after its qmed box: decode for the sink.
  if (type == 9 && (sample_flags & 0x200) && bytes >= 32) {
    const uint8_t* q = box + header;
    uint32_t qsize = be32(q);
    if (qsize >= 32 && qsize <= bytes && std::memcmp(q + 4, "qmed", 4) == 0) {
      uint32_t payload = q[8] == 1 ? 56 : 20;
      uint32_t minor = be32(q + 16);
      uint32_t count = qsize >= payload + 8 ? be32(q + payload + 4) : bytes - qsize;
      count = std::min(count, bytes - qsize);
      open_sink(o);
      std::vector<int16_t> pcm(count);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t code = q[qsize + i];
        pcm[i] = minor == 0 ? g711_alaw_decode(code) : g711_ulaw_decode(code);
      }
      if (o->dec_sink >= 0 && count) {
        ssize_t w = write(o->dec_sink, pcm.data(), count * 2);
        (void)w;
      }
    }
  }
  if (subscribed(o, CODEC_EV_DEC_LEVEL_B)) events.push_back(level_event(o, CODEC_EV_DEC_LEVEL_B, buffer));
}

}  // namespace

// Decoder input (the decoder input device's write): bytes are collected until
// whole boxes can be taken. A stream that does not start with a box is
// resynchronised at the next "qbox".
int decoder_input(const void* data, uint32_t length) {
  Chip& c = chip();
  std::vector<MediawareEvent> events;
  {
    std::lock_guard<std::mutex> lock(c.obj_lock);
    if (c.bs_in.size() + length > 2 * kMaxBox) return -ENOSPC;
    const auto* p = static_cast<const uint8_t*>(data);
    c.bs_in.insert(c.bs_in.end(), p, p + length);
    size_t off = 0;
    while (c.bs_in.size() - off >= 8) {
      const uint8_t* b = c.bs_in.data() + off;
      uint32_t size = be32(b);
      if (std::memcmp(b + 4, "qbox", 4) != 0 || size < 24 || size > kMaxBox) {
        ++c.bs_errors;
        ++off;
        continue;
      }
      if (c.bs_in.size() - off < size) break;
      take_box(b, size, events);
      off += size;
    }
    c.bs_in.erase(c.bs_in.begin(), c.bs_in.begin() + static_cast<long>(off));
  }
  for (const MediawareEvent& e : events) post_event(e);
  return static_cast<int>(length);
}

int32_t decoder_command(Object* o, MediawareCommand& cmd) {
  const uint32_t* a = cmd.args;
  int buffer = buffer_of(o, a[0]);
  bool ours = buffer >= 0;
  if (buffer < 0) buffer = 0;
  switch (cmd.opcode) {
    case OP_DEC_IDS:
      cmd.retval[0] = buffer_id(o, 0);
      cmd.retval[1] = buffer_id(o, 1);
      return CODEC_OK;
    case OP_DEC_BUFFER_INFO:
      if (!ours) return CODEC_ERR_ARG;
      cmd.retval[0] = codec_addr(HEAP_END - 0x1000 + (o->id & 0x3f) * 64 + static_cast<uint32_t>(buffer) * 32);
      cmd.retval[1] = o->dec_capacity[buffer];
      cmd.retval[2] = o->dec_unit_capacity[buffer];
      return CODEC_OK;
    case OP_DEC_FULLNESS:
      if (!ours) return CODEC_ERR_ARG;
      cmd.retval[0] = o->dec_capacity[buffer];
      cmd.retval[1] = o->dec_fill[buffer];
      cmd.retval[2] = o->dec_unit_capacity[buffer];
      cmd.retval[3] = o->dec_units[buffer];
      return CODEC_OK;
    case OP_DEC_SUBSCRIBE:
      if (!subscribed(o, a[0])) o->subscribed.push_back(a[0]);
      return CODEC_OK;
    case OP_DEC_UNSUBSCRIBE:
      o->subscribed.erase(std::remove(o->subscribed.begin(), o->subscribed.end(), a[0]), o->subscribed.end());
      return CODEC_OK;
    default: return CODEC_ERR_OPCODE;
  }
}

void decoder_release(Object* o) {
  if (o->dec_sink >= 0) close(o->dec_sink);
  o->dec_sink = -1;
}

// Consumes the buffered access units in arrival order: audio at its sample
// rate (one byte per sample), video at 30 pictures a second.
void decoder_thread(uint32_t id, EncodeRun* run) {
  Chip& c = chip();
  for (;;) {
    int buffer = 0;
    uint32_t bytes = 0;
    int rate = 8000;
    {
      std::unique_lock<std::mutex> lock(c.obj_lock);
      if (run->stop) break;
      Object* o = find(id);
      if (!o) break;
      if (o->dec_queue.empty()) {
        run->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return run->stop; });
        continue;
      }
      buffer = o->dec_queue.front().first;
      bytes = o->dec_queue.front().second;
      rate = o->param(kParamRate, 8000);
      if (rate < 4000 || rate > 48000) rate = 8000;
    }
    auto play = buffer == 0 ? std::chrono::microseconds(static_cast<int64_t>(bytes) * 1000000 / rate)
                            : std::chrono::microseconds(33333);
    {
      std::unique_lock<std::mutex> lock(c.obj_lock);
      if (run->cv.wait_until(lock, Clock::now() + play, [&] { return run->stop; })) break;
    }
    MediawareEvent e{};
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(c.obj_lock);
      Object* o = find(id);
      if (!o || o->dec_queue.empty()) continue;
      o->dec_queue.pop_front();
      o->dec_fill[buffer] -= std::min(o->dec_fill[buffer], bytes);
      if (o->dec_units[buffer]) --o->dec_units[buffer];
      if (subscribed(o, CODEC_EV_DEC_LEVEL_A)) {
        e = level_event(o, CODEC_EV_DEC_LEVEL_A, buffer);
        post = true;
      }
    }
    if (post) post_event(e);
  }
}

}  // namespace vchip

using namespace vchip;

int vchip_DecoderInfo(uint32_t id, VChipDecoderInfo* out) {
  if (!out) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  auto it = c.objects.find(id);
  if (it == c.objects.end() || it->second->kind != CODEC_KIND_AVDEC) return CODEC_ERR_NO_OBJECT;
  const Object* o = it->second.get();
  *out = VChipDecoderInfo{};
  for (int b = 0; b < 2; ++b) {
    out->capacity[b] = o->dec_capacity[b];
    out->fill[b] = o->dec_fill[b];
    out->unit_capacity[b] = o->dec_unit_capacity[b];
    out->units[b] = o->dec_units[b];
  }
  out->overflows = o->dec_overflows;
  out->bytes_in = o->dec_bytes_in;
  char fixed[64];
  std::snprintf(fixed, sizeof(fixed), "/tmp/vchip/avdec%u.pcm", o->id);
  std::snprintf(out->sink, sizeof(out->sink), "%s", host_path(fixed).c_str());
  return 0;
}
