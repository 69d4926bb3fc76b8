// The firmware's command interpreter and object model.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vchip_internal.h"

namespace vchip {

namespace {

// Carries out host commands on the chip's objects and lets tests read the result. execute takes
// obj_lock and routes each command by object id, to system_command for the system object or to
// object_command, which hands decoder and TV opcodes on to their own interpreters. Parameters and
// some bit rates wait in an object's pending map until a commit or apply makes them active.
// Stopping a thread releases obj_lock for a while, so other callers may change the object map in
// between. The vchip_ functions at the end read the same state under the same lock.
constexpr uint32_t kDefaultEncoderBuffer = 1u << 20;
constexpr uint32_t kMaxEncoderBuffer = 16u << 20;
// Shares the pending map with ordinary parameter ids; apply_pending moves it into bitrate and
// keeps it out of params.
constexpr uint32_t kPendingBitrate = 0x10000;  // pending-map key of a bit-rate change

// The map owns the object, so the pointer is good only until the object is erased; call with
// obj_lock held.
Object* find_locked(uint32_t id) {
  Chip& c = chip();
  auto it = c.objects.find(id);
  return it == c.objects.end() ? nullptr : it->second.get();
}

bool is_encoder(const Object* o) {
  return o->kind == CODEC_KIND_AVCENC || o->kind == CODEC_KIND_JPEGENC || o->kind == CODEC_KIND_AUDENC;
}

// First gap of the bitstream region that holds bytes (4 KiB aligned).
bool alloc_bitstream(uint32_t bytes, uint32_t* base) {
  // Walks the rings in address order, moving at past each one until the gap before the next is
  // large enough. With rings at 0 and 131072, both 65536 long, a request for 65536 bytes gets base
  // 65536.
  Chip& c = chip();
  bytes = (bytes + 4095) & ~4095u;
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (auto& [id, o] : c.objects) {
    if (o->ring.size) used.emplace_back(o->ring.base, o->ring.size);
  }
  std::sort(used.begin(), used.end());
  uint32_t at = 0;
  for (auto& [b, s] : used) {
    if (b >= at && b - at >= bytes) break;
    at = std::max(at, b + s);
  }
  // Added in 64 bits, so a large sum cannot wrap and pass the test.
  if (uint64_t(at) + bytes > VCHIP_BITSTREAM_SIZE) return false;
  *base = at;
  return true;
}

void unpack_name(const uint32_t* words, char* out) {
  // Four characters to a word, lowest byte first: character 5 is bits 8 to 15 of words[1].
  for (int i = 0; i < CODEC_NAME_MAX; ++i) out[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xff);
  out[CODEC_NAME_MAX] = 0;
}

int32_t create_object(MediawareCommand& cmd) {
  Chip& c = chip();
  uint32_t kind = cmd.args[0];
  if (kind <= CODEC_KIND_SYSCTL || kind >= CODEC_KIND_COUNT) return CODEC_ERR_ARG;
  if (c.objects.size() >= CODEC_MAX_OBJECTS) return CODEC_ERR_NO_MEMORY;
  uint32_t id = c.next_id;
  // Steps over ids below 16 and ids still in use. The search starts after the last id given out,
  // so the id of an object just destroyed is not handed out again at once.
  for (int tries = 0; tries < 4096 && (id < 16 || c.objects.count(id)); ++tries) id = id >= 0xffff ? 16 : id + 1;
  auto o = std::make_unique<Object>();
  o->id = id;
  o->kind = kind;
  unpack_name(&cmd.args[1], o->name);
  // Words 5 and up are the creation words, whose meaning depends on the kind; cargs[0] is args[5].
  for (int i = 0; i < MWARE_CMD_ARGS - 5; ++i) o->cargs[i] = cmd.args[5 + i];
  uint32_t buffer = 0;
  switch (kind) {
    case CODEC_KIND_LVPP:
    case CODEC_KIND_NVPP:
      o->width = static_cast<int>(cmd.args[6]);
      o->height = static_cast<int>(cmd.args[7]);
      if (kind == CODEC_KIND_NVPP) o->source = cmd.args[5];
      break;
    case CODEC_KIND_AVCENC:
      o->source = cmd.args[5];
      o->width = static_cast<int>(cmd.args[6]);
      o->height = static_cast<int>(cmd.args[7]);
      buffer = cmd.args[9];
      o->bitrate = 4000000;
      break;
    case CODEC_KIND_JPEGENC:
      o->source = cmd.args[5];
      o->width = static_cast<int>(cmd.args[6]);
      o->height = static_cast<int>(cmd.args[7]);
      buffer = cmd.args[8];
      o->bitrate = 6000000;
      break;
    case CODEC_KIND_AUDENC:
      buffer = cmd.args[6];
      o->bitrate = 64000;
      break;
    // A size outside 4096 to 8388608 bytes is ignored and the default capacity stays.
    case CODEC_KIND_AVDEC:
      // Second creation word: the audio buffer's size in bytes.
      if (cmd.args[6] >= 4096 && cmd.args[6] <= (8u << 20)) o->dec_capacity[0] = cmd.args[6];
      break;
    default: break;
  }
  // Words of 0x80000000 and above turn negative in the cast and are refused here. Zero passes, so
  // later users of the size must check for it. Nothing has been stored yet, so a refusal leaves
  // the chip unchanged.
  if (o->width < 0 || o->width > 4096 || o->height < 0 || o->height > 4096) return CODEC_ERR_ARG;
  if (is_encoder(o.get())) {
    // An encoder always gets a ring: 0 means 1 MiB, and other sizes are held between 64 KiB and 16
    // MiB, so a request for 20 MiB gets 16.
    if (buffer == 0) buffer = kDefaultEncoderBuffer;
    if (buffer > kMaxEncoderBuffer) buffer = kMaxEncoderBuffer;
    if (buffer < 65536) buffer = 65536;
    uint32_t base = 0;
    if (!alloc_bitstream(buffer, &base)) return CODEC_ERR_NO_MEMORY;
    o->ring.base = base;
    o->ring.size = buffer;
    // Ring offsets count from the start of the whole bitstream region, so an empty ring's head is
    // its base, not 0.
    o->ring.head = base;
  }
  c.next_id = id + 1;
  c.objects[id] = std::move(o);
  cmd.retval[0] = id;
  return CODEC_OK;
}

// Ends an encoder's thread with obj_lock released; lock is held on return.
void stop_encoder(Object* o, std::unique_lock<std::mutex>& lock) {
  if (!o->run) return;
  // The stop flag is guarded by obj_lock, so joining with the lock held could wait for ever on a
  // thread that needs it. The reset comes last, once the thread can no longer use the run.
  encoder_stop_async(o);
  lock.unlock();
  encoder_join(o);
  lock.lock();
  encoder_reset(o);
}

// The order matters: the thread must have ended and the sink and TV state must be let go before
// erase frees the object. Other objects that name this id as their source keep the id.
int32_t destroy_object(uint32_t id, std::unique_lock<std::mutex>& lock) {
  Chip& c = chip();
  Object* o = find_locked(id);
  if (!o) return CODEC_ERR_NO_OBJECT;
  stop_encoder(o, lock);
  decoder_release(o);
  tv_forget(id);
  c.objects.erase(id);
  return CODEC_OK;
}

// The lock is passed down because destroying an object may have to release it while a thread ends.
int32_t system_command(MediawareCommand& cmd, std::unique_lock<std::mutex>& lock) {
  Chip& c = chip();
  switch (cmd.opcode) {
    case OP_SYS_START: {
      MediawareEvent e{};
      e.object_id = CODEC_SYSCTL_OBJECT;
      e.code = CODEC_EV_SYS_STARTED;
      e.data[0] = cmd.args[0];
      post_event(e);
      return CODEC_OK;
    }
    case OP_SYS_RESULTS_FORCED:
    case OP_SYS_RESULTS_NORMAL: return CODEC_OK;
    case OP_SYS_SET_PROPERTY: c.sys_props[cmd.args[0]] = static_cast<int32_t>(cmd.args[1]); return CODEC_OK;
    case OP_SET_PARAM: c.sys_params[cmd.args[0]] = static_cast<int32_t>(cmd.args[1]); return CODEC_OK;
    case OP_GET_PARAM: {
      // A parameter that was never set is an error, not 0.
      auto it = c.sys_params.find(cmd.args[0]);
      if (it == c.sys_params.end()) return CODEC_ERR_ARG;
      cmd.retval[0] = static_cast<uint32_t>(it->second);
      return CODEC_OK;
    }
    case OP_SYS_CREATE: return create_object(cmd);
    case OP_SYS_DESTROY: return destroy_object(cmd.args[0], lock);
    case OP_SYS_INPUT_PORT:
      if (cmd.args[0] >= 4) return CODEC_ERR_ARG;
      c.input_format[cmd.args[0]] = cmd.args[1];
      return CODEC_OK;
    case OP_SYS_FONT_ALLOC: {
      uint32_t height = cmd.args[0];
      if (height == 0 || height > 64) return CODEC_ERR_ARG;
      // 2048 bytes for each line of height, rounded up to 4 KiB: height 9 needs 18432 and takes
      // 20480. Heights stop at 64, so the product cannot overflow.
      uint32_t bytes = (height * 256 * 8 + 4095) & ~4095u;
      if (c.heap_next + bytes > HEAP_END) return CODEC_ERR_NO_MEMORY;
      cmd.retval[0] = codec_addr(c.heap_next);
      c.heap_next += bytes;
      return CODEC_OK;
    }
    case OP_SYS_FONT_LOAD: {
      uint32_t phys = 0;
      if (!codec_to_phys(cmd.args[0], cmd.args[3], &phys)) return CODEC_ERR_ARG;
      return CODEC_OK;
    }
    // Filed under the opcode's own number, so a system OP_GET_PARAM with that number reads it
    // back.
    case OP_SYS_INPUT_CLASS: c.sys_params[OP_SYS_INPUT_CLASS] = static_cast<int32_t>(cmd.args[0]); return CODEC_OK;
    case OP_STATUS:
      cmd.retval[0] = static_cast<uint32_t>(c.objects.size());
      cmd.retval[1] = c.command_count.load();
      return CODEC_OK;
    default: return CODEC_ERR_OPCODE;
  }
}

void apply_pending(Object* o) {
  // A new bit rate leaves constant-quantiser coding first, so that a
  // quantiser given with it in the same commit wins.
  auto rate = o->pending.find(kPendingBitrate);
  // The map is walked in key order, not in the order the values arrived, so the rate has to be
  // handled before the loop.
  if (rate != o->pending.end()) {
    o->bitrate = static_cast<uint32_t>(rate->second);
    o->qp = 0;
  }
  for (auto& [k, v] : o->pending) {
    if (k == kPendingBitrate) continue;
    // The raw value is kept even when the encoder refuses it: a quantiser of 60 shows in params
    // but leaves qp as it was. A quantiser of 0 does not end constant-quantiser coding either; a
    // new bit rate does.
    o->params[k] = v;
    if (o->kind == CODEC_KIND_AVCENC) {
      if (k == AVC_PARAM_GOP && v > 0 && v < 1000) o->gop = v;
      if (k == AVC_PARAM_QP && v > 0 && v <= 51) o->qp = v;
    }
  }
  o->pending.clear();
}

// The first switch serves opcodes common to the kinds; what it does not know goes on to the
// interpreter for the object's kind. The lock is needed by the stop opcodes, which may release it.
int32_t object_command(Object* o, MediawareCommand& cmd, std::unique_lock<std::mutex>& lock) {
  Chip& c = chip();
  const uint32_t* a = cmd.args;
  switch (cmd.opcode) {
    case OP_START:
      // Encoders and decoders also get a thread; for other kinds, starting only changes the state
      // that vpp_chain_running and the status calls read.
      o->state = 1;
      if (is_encoder(o) || o->kind == CODEC_KIND_AVDEC) encoder_start(o);
      return CODEC_OK;
    case OP_STOP:
      // Set before stop_encoder releases the lock, so others already see the object as stopped
      // while its thread ends.
      o->state = 2;
      stop_encoder(o, lock);
      return CODEC_OK;
    case OP_STOP_STAGE:
      if (a[0] > 3) return CODEC_ERR_ARG;
      // Only stage 0 stops the object; stages 1 to 3 are accepted without effect.
      if (a[0] == 0) {
        o->state = 2;
        stop_encoder(o, lock);
      }
      return CODEC_OK;
    case OP_COMMIT:
    case OP_APPLY:
      apply_pending(o);
      // Runs after apply_pending, so the compositor commits with the new parameters already
      // active.
      if (o->kind == CODEC_KIND_AVOC) tv_commit(o);
      return CODEC_OK;
    case OP_CONNECT:
      // Connecting to 0 clears the source. Only the id is kept, and the chain walkers look it up
      // each time, so a source destroyed later is found missing instead of leaving a dangling
      // pointer.
      if (a[0] && !find_locked(a[0])) return CODEC_ERR_NO_OBJECT;
      o->source = a[0];
      return CODEC_OK;
    case OP_DISCONNECT:
      // 0 disconnects whatever is connected; an id that is not the current source changes nothing
      // and still returns OK.
      if (!a[0] || a[0] == o->source) o->source = 0;
      return CODEC_OK;
    case OP_FLUSH: o->take_requests = 0; return CODEC_OK;
    case OP_SET_STREAM:
      o->stream_id = a[0];
      o->output_kind = a[1];
      return CODEC_OK;
    case OP_SET_PARAM: o->pending[a[0]] = static_cast<int32_t>(a[1]); return CODEC_OK;
    case OP_GET_PARAM: {
      // A value set but not yet applied is the one the caller last gave.
      auto it = o->pending.find(a[0]);
      if (it == o->pending.end()) {
        it = o->params.find(a[0]);
        if (it == o->params.end()) return CODEC_ERR_ARG;
      }
      cmd.retval[0] = static_cast<uint32_t>(it->second);
      return CODEC_OK;
    }
    case OP_STATUS:
      cmd.retval[0] = static_cast<uint32_t>(o->state);
      cmd.retval[1] = o->frames;
      cmd.retval[2] = o->dropped;
      cmd.retval[3] = static_cast<uint32_t>(o->ring.out.size());
      cmd.retval[4] = o->bitrate;
      return CODEC_OK;
    case OP_VPP_SETUP:
      if (o->kind != CODEC_KIND_LVPP && o->kind != CODEC_KIND_NVPP) return CODEC_ERR_OPCODE;
      if (a[0] > 4096 || a[1] > 4096) return CODEC_ERR_ARG;
      for (int i = 0; i < 6; ++i) o->setup[i] = a[i];
      return CODEC_OK;
    default: break;
  }
  // Past this point only encoders remain; VPP objects have no opcodes beyond the common ones.
  if (o->kind == CODEC_KIND_AVDEC) return decoder_command(o, cmd);
  if (o->kind == CODEC_KIND_AVOC || o->kind == CODEC_KIND_AVSYNC) return tv_command(o, cmd);
  if (!is_encoder(o)) return CODEC_ERR_OPCODE;
  // Encoders.
  switch (cmd.opcode) {
    case OP_SET_BITRATE:
      if (a[0] != 0) return CODEC_ERR_ARG;
      if (a[1] == 0) return CODEC_ERR_ARG;
      // Takes effect at the next commit or apply, unlike the rates given by OP_RATE_CONTROL and
      // OP_AVC_CONFIG, which act at once.
      o->pending[kPendingBitrate] = static_cast<int32_t>(a[1]);
      return CODEC_OK;
    case OP_RELEASE:
      o->ring.release_through(a[0], a[1]);
      encoder_wake(o);
      return CODEC_OK;
    case OP_KEYFRAME: o->key_request = true; return CODEC_OK;
    case OP_TAKE_PICTURE:
      if (o->kind != CODEC_KIND_JPEGENC) return CODEC_ERR_OPCODE;
      // Counted rather than flagged, so two requests sent close together both stand until they are
      // served or flushed.
      ++o->take_requests;
      encoder_wake(o);
      return CODEC_OK;
    case OP_RATE_CONTROL:
      if (o->kind != CODEC_KIND_JPEGENC) return CODEC_ERR_OPCODE;
      if (a[0]) o->bitrate = a[0];
      if (a[1]) o->params[0x20000] = static_cast<int32_t>(a[1]);
      return CODEC_OK;
    case OP_QUALITY:
      if (o->kind != CODEC_KIND_JPEGENC) return CODEC_ERR_OPCODE;
      // 0 becomes 1 and 250 becomes 100; words that turn negative in the cast also become 1.
      o->quality = std::clamp(static_cast<int>(a[0]), 1, 100);
      return CODEC_OK;
    case OP_AVC_CONFIG:
      if (o->kind != CODEC_KIND_AVCENC) return CODEC_ERR_OPCODE;
      // All words are checked before the first is stored, so a refused command leaves the settings
      // alone. A bit rate of 0, or a GOP outside 1 to 999, is not an error but keeps the present
      // value.
      if (a[0] < 1 || a[0] > 4 || a[1] > CODEC_PROFILE_HIGH || a[2] < 10 || a[2] > 51 || a[5] > 3) return CODEC_ERR_ARG;
      o->profile = a[1];
      o->level = static_cast<int>(a[2]);
      if (a[3]) {
        o->bitrate = a[3];
        o->qp = 0;
      }
      if (a[4] > 0 && a[4] < 1000) o->gop = static_cast<int>(a[4]);
      o->coding = a[5];
      return CODEC_OK;
    case OP_AVC_PROFILE:
      if (o->kind != CODEC_KIND_AVCENC) return CODEC_ERR_OPCODE;
      if (a[0] > CODEC_PROFILE_HIGH) return CODEC_ERR_ARG;
      o->profile = a[0];
      return CODEC_OK;
    case OP_AVC_RATE_LEVEL:
      if (o->kind != CODEC_KIND_AVCENC) return CODEC_ERR_OPCODE;
      if (a[1] > CODEC_PROFILE_HIGH || a[2] < 10 || a[2] > 51 || a[0] == 0) return CODEC_ERR_ARG;
      // The rate waits for a commit, while profile and level change at once.
      o->pending[kPendingBitrate] = static_cast<int32_t>(a[0]);
      o->profile = a[1];
      o->level = static_cast<int>(a[2]);
      return CODEC_OK;
    case OP_AVC_MODE:
      if (o->kind != CODEC_KIND_AVCENC) return CODEC_ERR_OPCODE;
      o->params[0x20001] = static_cast<int32_t>(a[0]);
      return CODEC_OK;
    case OP_OVERLAY_PARAM:
      if (o->kind == CODEC_KIND_AUDENC) return CODEC_ERR_OPCODE;
      if (a[0] >= CODEC_OVERLAY_REGIONS || a[1] >= CODEC_OVERLAY_PARAMS) return CODEC_ERR_ARG;
      o->ov[a[0]].p[a[1]] = static_cast<int32_t>(a[2]);
      // Parameters 11-16 carry up to 24 characters of text, 4 to a word.
      if (a[1] >= 11 && a[1] <= 16) {
        Overlay& ov = o->ov[a[0]];
        int len = 0;
        for (int w = 0; w < 6; ++w) {
          for (int i = 0; i < 4; ++i) {
            char ch = codec_unpack_text_char(static_cast<uint32_t>(ov.p[11 + w]), i);
            if (!ch) goto done;
            ov.text[len++] = ch;
          }
        }
      done:
        ov.text[len] = 0;
      }
      return CODEC_OK;
    case OP_OVERLAY_TEXT: {
      if (o->kind == CODEC_KIND_AUDENC) return CODEC_ERR_OPCODE;
      if (a[0] >= CODEC_OVERLAY_REGIONS || a[1] > CODEC_OVERLAY_TEXT_MAX) return CODEC_ERR_ARG;
      Overlay& ov = o->ov[a[0]];
      int len = static_cast<int>(a[1]);
      // The text starts at word 2, four characters to a word: character 5 is the second one in
      // a[3].
      for (int i = 0; i < len; ++i) ov.text[i] = codec_unpack_text_char(a[2 + i / 4], i % 4);
      ov.text[len] = 0;
      // The parameters mirror only the first 24 characters, while text keeps them all. A later
      // OP_OVERLAY_PARAM on 11 to 16 rebuilds text from these words and so cuts a longer one.
      for (int w = 0; w < 6; ++w)
        ov.p[11 + w] = static_cast<int32_t>(codec_pack_text_word(ov.text, std::min(len, 24), w));
      return CODEC_OK;
    }
    case OP_TIME_OVERLAY: {
      if (o->kind == CODEC_KIND_AUDENC) return CODEC_ERR_OPCODE;
      if (a[0] >= CODEC_OVERLAY_REGIONS) return CODEC_ERR_ARG;
      Overlay& ov = o->ov[a[0]];
      ov.time_on = a[1] != 0;
      ov.time_x = static_cast<int>(a[3]);
      ov.time_y = static_cast<int>(a[4]);
      // Mirrored into the region's parameters, so reading them back agrees with the time settings.
      ov.p[0] = ov.time_on ? 1 : 0;
      ov.p[4] = ov.time_x;
      ov.p[5] = ov.time_y;
      ov.last_refresh_sec = -1;
      return CODEC_OK;
    }
    case OP_MOTION_ADD: {
      if (o->kind != CODEC_KIND_AVCENC) return CODEC_ERR_OPCODE;
      // 256 units of 16 pixels are 4096 pixels, the largest picture create_object accepts.
      if (a[0] >= CODEC_MOTION_REGIONS || a[1] > 256 || a[2] > 256 || a[3] > 256 || a[4] > 256) return CODEC_ERR_ARG;
      // The region's enable, sensitivity and time are left alone, so they may be set before or
      // after adding; OP_MOTION_REMOVE clears them as well.
      MotionRegion& r = o->mr[a[0]];
      r.added = true;
      r.w = static_cast<int>(a[1]);
      r.h = static_cast<int>(a[2]);
      r.x = static_cast<int>(a[3]);
      r.y = static_cast<int>(a[4]);
      r.channel = static_cast<int>(a[5] & 0xf);
      return CODEC_OK;
    }
    case OP_MOTION_REMOVE:
      if (o->kind != CODEC_KIND_AVCENC) return CODEC_ERR_OPCODE;
      if (a[0] >= CODEC_MOTION_REGIONS) return CODEC_ERR_ARG;
      o->mr[a[0]] = MotionRegion{};
      return CODEC_OK;
    case OP_MOTION_PARAM:
      if (o->kind != CODEC_KIND_AVCENC) return CODEC_ERR_OPCODE;
      if (a[0] >= CODEC_MOTION_REGIONS || a[1] > 2) return CODEC_ERR_ARG;
      o->mr[a[0]].p[a[1]] = static_cast<int32_t>(a[2]);
      return CODEC_OK;
    default: (void)c; return CODEC_ERR_OPCODE;
  }
}

}  // namespace

// Finds room for one unsplit block but does not record it: the caller must add it to out, or the
// next call may hand out the same bytes. Sizes round up to 4, so 9 takes 12. Zero is refused, and
// so is a size so large that the rounding wraps to 0.
bool BitRing::alloc(uint32_t bytes, uint32_t* offset) {
  bytes = (bytes + 3) & ~3u;
  if (bytes == 0 || bytes > size) return false;
  uint32_t end = base + size;
  if (out.empty()) {
    head = base;
    *offset = head;
    head += bytes;
    return true;
  }
  // Blocks are released oldest first, so the front of out marks where the used bytes begin.
  uint32_t tail = out.front().first;
  if (head > tail) {
    if (end - head >= bytes) {
      *offset = head;
      head += bytes;
      return true;
    }
    // With base 0, size 100, tail 40 and head 80, a block of 32 does not fit in the last 20 bytes,
    // so it goes to offset 0 and head becomes 32.
    if (tail - base >= bytes) {  // wrap: never split a block at the end
      *offset = base;
      head = base + bytes;
      return true;
    }
    return false;
  }
  // Here the used bytes wrap round the end and the free ones lie between head and tail. Head equal
  // to tail with blocks still out means the ring is full.
  if (head < tail && tail - head >= bytes) {
    *offset = head;
    head += bytes;
    return true;
  }
  return false;
}

void BitRing::release_through(uint32_t offset, uint32_t count) {
  // The offset is looked up first, because popping towards one that is not there would empty the
  // list. With blocks at 0, 40 and 80, releasing 40 drops the first two; an unknown offset drops
  // count blocks from the front instead.
  bool known = false;
  for (auto& b : out) {
    if (b.first == offset) {
      known = true;
      break;
    }
  }
  if (known) {
    while (!out.empty()) {
      bool last = out.front().first == offset;
      out.pop_front();
      if (last) break;
    }
    return;
  }
  for (uint32_t i = 0; i < count && !out.empty(); ++i) out.pop_front();
}

void execute(MediawareCommand& cmd) {
  Chip& c = chip();
  // Cleared first, so a failed command does not return words left from an earlier use of the
  // record.
  std::memset(cmd.retval, 0, sizeof(cmd.retval));
  std::unique_lock<std::mutex> lock(c.obj_lock);
  int32_t rc;
  if (cmd.object_id == CODEC_SYSCTL_OBJECT) {
    rc = system_command(cmd, lock);
  } else {
    Object* o = find_locked(cmd.object_id);
    rc = o ? object_command(o, cmd, lock) : CODEC_ERR_NO_OBJECT;
  }
  cmd.ret = static_cast<uint32_t>(rc);
}

void objects_shutdown() {
  Chip& c = chip();
  std::unique_lock<std::mutex> lock(c.obj_lock);
  // The ids are copied because stop_encoder may release the lock, and a change to the map could
  // then invalidate an iterator. Each id is looked up again for the same reason.
  std::vector<uint32_t> ids;
  for (auto& [id, o] : c.objects) ids.push_back(id);
  for (uint32_t id : ids) {
    Object* o = find_locked(id);
    if (o) stop_encoder(o, lock);
    if (o) decoder_release(o);
  }
  c.objects.clear();
  c.bs_in.clear();
  tv_forget_all();
}

// Follows source ids from vpp back to the capture stage, then fills stages from the capture
// outward. It reads active parameters only, so values not yet committed do not show. After a false
// return stages may be partly filled.
bool vpp_snapshot(uint32_t vpp, std::vector<VppStage>* stages) {
  stages->clear();
  std::vector<const Object*> chain;
  uint32_t id = vpp;
  // Eight steps at most, which also ends the walk if NVPPs are connected in a loop.
  for (int depth = 0; depth < 8 && id; ++depth) {
    const Object* o = find_locked(id);
    if (!o || (o->kind != CODEC_KIND_LVPP && o->kind != CODEC_KIND_NVPP)) return false;
    chain.push_back(o);
    if (o->kind == CODEC_KIND_LVPP) break;
    id = o->source;
  }
  if (chain.empty() || chain.back()->kind != CODEC_KIND_LVPP) return false;
  int src_w = 0, src_h = 0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Object* o = *it;
    if (o->kind == CODEC_KIND_LVPP) {
      // The setup words give the capture size; a zero word falls back to the size given at
      // creation.
      src_w = o->setup[0] ? static_cast<int>(o->setup[0]) : o->width;
      src_h = o->setup[1] ? static_cast<int>(o->setup[1]) : o->height;
    }
    VppStage st;
    st.src_w = src_w;
    st.src_h = src_h;
    st.crop.w = o->param(VPP_PARAM_CROP_W, src_w);
    st.crop.h = o->param(VPP_PARAM_CROP_H, src_h);
    st.crop.x = o->param(VPP_PARAM_CROP_X, 0);
    st.crop.y = o->param(VPP_PARAM_CROP_Y, 0);
    // A crop that is unset, not positive or larger than the source becomes the full source: a
    // width of 2000 on a 1920 source gives 1920.
    if (st.crop.w <= 0 || st.crop.w > src_w) st.crop.w = src_w;
    if (st.crop.h <= 0 || st.crop.h > src_h) st.crop.h = src_h;
    st.out_w = o->param(VPP_PARAM_OUT_W, o->width);
    st.out_h = o->param(VPP_PARAM_OUT_H, o->height);
    if (st.out_w < 16 || st.out_w > 4096) st.out_w = o->width;
    if (st.out_h < 16 || st.out_h > 4096) st.out_h = o->height;
    // The creation size used as a fallback may itself be 0, so the sizes are tested again after
    // the defaults.
    if (src_w < 16 || src_h < 16 || st.out_w < 16 || st.out_h < 16) return false;
    if (o->kind == CODEC_KIND_NVPP) st.divider = std::clamp(o->param(VPP_PARAM_DIVIDER, 1), 1, 8);
    if (o->kind == CODEC_KIND_LVPP) st.in_period = o->param(VPP_PARAM_IN_PERIOD, 0);
    stages->push_back(st);
    // The next stage crops from this stage's output: after a 1280x720 output, its default crop is
    // 1280x720.
    src_w = st.out_w;
    src_h = st.out_h;
  }
  return true;
}

// True only if each stage from vpp to the LVPP is in state 1; a missing source, another kind or
// more than eight stages gives false.
bool vpp_chain_running(uint32_t vpp) {
  uint32_t id = vpp;
  for (int depth = 0; depth < 8 && id; ++depth) {
    const Object* o = find_locked(id);
    if (!o || o->state != 1) return false;
    if (o->kind == CODEC_KIND_LVPP) return true;
    if (o->kind != CODEC_KIND_NVPP) return false;
    id = o->source;
  }
  return false;
}

}  // namespace vchip

using namespace vchip;

uint32_t vchip_FindObject(const char* name) {
  if (!name) return 0;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  for (auto& [id, o] : c.objects) {
    // Compares no more than the stored length, so a longer name matches an object whose name was
    // cut at creation. Among equal names the lowest id wins.
    if (std::strncmp(o->name, name, CODEC_NAME_MAX) == 0) return id;
  }
  return 0;
}

int vchip_ObjectInfo(uint32_t id, VChipObjectInfo* out) {
  if (!out) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  const Object* o = find_locked(id);
  if (!o) return CODEC_ERR_NO_OBJECT;
  *out = VChipObjectInfo{};
  out->id = o->id;
  out->kind = o->kind;
  std::memcpy(out->name, o->name, sizeof(out->name));
  out->state = o->state;
  out->source = o->source;
  out->stream_id = o->stream_id;
  out->bitrate = o->bitrate;
  out->frames = o->frames;
  out->blocks = o->blocks;
  out->dropped = o->dropped;
  out->outstanding = static_cast<uint32_t>(o->ring.out.size());
  out->keyframes = o->keyframes;
  out->motion_events = o->motion_events;
  out->overlay_events = o->overlay_events;
  return 0;
}

int vchip_ObjectParam(uint32_t id, uint32_t param, int32_t* value) {
  if (!value) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  // The system object has no entry in objects; its parameters live in sys_params. For other
  // objects only applied values are seen, unlike OP_GET_PARAM, which prefers pending ones.
  const Object* o = id == CODEC_SYSCTL_OBJECT ? nullptr : find_locked(id);
  const std::map<uint32_t, int32_t>* m = id == CODEC_SYSCTL_OBJECT ? &c.sys_params : o ? &o->params : nullptr;
  if (!m) return CODEC_ERR_NO_OBJECT;
  auto it = m->find(param);
  if (it == m->end()) return CODEC_ERR_ARG;
  *value = it->second;
  return 0;
}

int vchip_OverlayText(uint32_t id, int region, char* out, int size) {
  if (!out || size <= 0 || region < 0 || region >= CODEC_OVERLAY_REGIONS) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  const Object* o = find_locked(id);
  if (!o) return CODEC_ERR_NO_OBJECT;
  // Cuts the text to size - 1 characters and always ends it with a zero.
  std::snprintf(out, static_cast<size_t>(size), "%s", o->ov[region].text);
  return 0;
}

int vchip_OverlayParam(uint32_t id, int region, int param, int32_t* value) {
  if (!value || region < 0 || region >= CODEC_OVERLAY_REGIONS || param < 0 || param >= CODEC_OVERLAY_PARAMS) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  const Object* o = find_locked(id);
  if (!o) return CODEC_ERR_NO_OBJECT;
  *value = o->ov[region].p[param];
  return 0;
}

uint32_t vchip_InputFormat(int port) {
  if (port < 0 || port >= 4) return 0;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  return c.input_format[port];
}

int32_t vchip_SystemProperty(uint32_t property) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  auto it = c.sys_props.find(property);
  // A property never set reads the same as one set to 0.
  return it == c.sys_props.end() ? 0 : it->second;
}

int vchip_LastLuma(uint32_t id, uint8_t* out, int size, int* width, int* height) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  const Object* o = find_locked(id);
  if (!o || o->last_luma.empty()) return 0;
  if (width) *width = o->last_w;
  if (height) *height = o->last_h;
  int n = static_cast<int>(o->last_luma.size());
  // Returns the size needed without copying, so a caller can ask with a null buffer first; width
  // and height are already filled in. 0 means no such object or no picture yet.
  if (!out || size < n) return n;
  std::memcpy(out, o->last_luma.data(), static_cast<size_t>(n));
  return n;
}
