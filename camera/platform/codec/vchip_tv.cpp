// The chip's TV compositor: windows with a source area of their input and a
// destination area on the TV picture, each fed by a synchroniser; background,
// NTSC/PAL timing and TV audio channels. Window parameters take effect at the
// compositor's commit. Synchronisers can also be idled.
#include <cstring>
#include <map>
#include <vector>

#include "codec_sdk_tv.h"
#include "vchip_internal.h"
#include "vchip_ext.h"

namespace vchip {

namespace {

// Parameters are staged in pending and reach active only in tv_commit(). The mask has one bit per
// parameter, so AVOC_WINDOW_PARAMS must not exceed 32.
struct TvWindow {
  int32_t active[AVOC_WINDOW_PARAMS] = {};
  int32_t pending[AVOC_WINDOW_PARAMS] = {};
  // Marks which pending values were really written. Zero is a valid value, so without the mask a
  // commit could not tell "set to 0" from "not set" and would wipe the other parameters.
  uint32_t pending_mask = 0;
  // Object id of the synchroniser, 0 when disconnected. It changes at once, without waiting for a
  // commit.
  uint32_t sync = 0;
};
struct TvAudio {
  uint32_t sync = 0;
  int on = 0;
};
struct TvState {
  std::vector<TvWindow> windows;
  std::vector<TvAudio> audio;
  std::map<uint32_t, int32_t> audio_params;
  uint32_t background = 0;
  int standard = 0;
  int commits = 0;
};

// Guarded by the chip's obj_lock.
std::map<uint32_t, TvState> g_tv;
// Idle count by synchroniser id; an id without an entry counts as 0.
std::map<uint32_t, int> g_syncIdles;

bool is_sync(const Object* o) { return o && o->kind == CODEC_KIND_AVSYNC; }

// The map keeps ownership, so the pointer is good only while obj_lock is held and the object stays
// in the map.
Object* find(uint32_t id) {
  Chip& c = chip();
  auto it = c.objects.find(id);
  return it == c.objects.end() ? nullptr : it->second.get();
}

}  // namespace

// Takes no lock itself, so the caller must already hold obj_lock. Synchronisers are dealt with
// first and leave early, so that they get no compositor state in g_tv.
int32_t tv_command(Object* o, MediawareCommand& cmd) {
  const uint32_t* a = cmd.args;
  if (o->kind == CODEC_KIND_AVSYNC) {
    if (cmd.opcode != OP_AVSYNC_IDLE) return CODEC_ERR_OPCODE;
    o->state = 2;
    ++g_syncIdles[o->id];
    return CODEC_OK;
  }
  // The first command creates the state, even if that command is then refused. Until a command or
  // commit has done so, the query functions answer CODEC_ERR_NO_OBJECT.
  TvState& tv = g_tv[o->id];
  // The pointer leads into the vector and may dangle after emplace_back(), so it must not be kept
  // beyond one command.
  auto window = [&](uint32_t w) -> TvWindow* { return w < tv.windows.size() ? &tv.windows[w] : nullptr; };
  switch (cmd.opcode) {
    case OP_AVOC_ADD_WINDOW:
      if (tv.windows.size() >= AVOC_MAX_WINDOWS) return CODEC_ERR_NO_MEMORY;
      tv.windows.emplace_back();
      // The index is the window's handle: the first window gets 0, the third gets 2. Windows are
      // not removed singly, so indexes stay valid.
      cmd.retval[0] = static_cast<uint32_t>(tv.windows.size() - 1);
      return CODEC_OK;
    case OP_AVOC_WINDOW_PARAM: {
      TvWindow* w = window(a[0]);
      if (!w || a[1] >= AVOC_WINDOW_PARAMS) return CODEC_ERR_ARG;
      w->pending[a[1]] = static_cast<int32_t>(a[2]);
      // Parameter 6 sets bit 0x40. If it is written twice before a commit, the last value wins.
      w->pending_mask |= 1u << a[1];
      return CODEC_OK;
    }
    case OP_AVOC_WINDOW_CONNECT: {
      TvWindow* w = window(a[0]);
      if (!w) return CODEC_ERR_ARG;
      // Id 0 skips the lookup and disconnects the window.
      if (a[1] && !is_sync(find(a[1]))) return CODEC_ERR_NO_OBJECT;
      w->sync = a[1];
      return CODEC_OK;
    }
    case OP_AVOC_BACKGROUND: tv.background = a[0] & 0xffffff; return CODEC_OK;
    case OP_AVOC_STANDARD:
      if (a[0] != 5 && a[0] != 6) return CODEC_ERR_ARG;
      tv.standard = static_cast<int>(a[0]);
      return CODEC_OK;
    case OP_AVOC_ADD_AUDIO:
      if (tv.audio.size() >= AVOC_MAX_AUDIO) return CODEC_ERR_NO_MEMORY;
      tv.audio.emplace_back();
      cmd.retval[0] = static_cast<uint32_t>(tv.audio.size() - 1);
      return CODEC_OK;
    case OP_AVOC_AUDIO_CONNECT:
      if (a[0] >= tv.audio.size()) return CODEC_ERR_ARG;
      if (a[1] && !is_sync(find(a[1]))) return CODEC_ERR_NO_OBJECT;
      tv.audio[a[0]].sync = a[1];
      return CODEC_OK;
    case OP_AVOC_AUDIO_ENABLE:
      if (a[0] >= tv.audio.size()) return CODEC_ERR_ARG;
      // Stored as 0 or 1, because vchip_TvInfo() adds these up to count the enabled channels; an
      // argument of 4 must count once.
      tv.audio[a[0]].on = a[1] != 0;
      return CODEC_OK;
    case OP_AVOC_AUDIO_PARAM: tv.audio_params[a[0]] = static_cast<int32_t>(a[1]); return CODEC_OK;
    default: return CODEC_ERR_OPCODE;
  }
}

// Windows with nothing pending keep their active values, and the commit is counted even if no
// parameter changed.
void tv_commit(Object* o) {
  TvState& tv = g_tv[o->id];
  for (TvWindow& w : tv.windows) {
    for (int p = 0; p < AVOC_WINDOW_PARAMS; ++p)
      if (w.pending_mask & (1u << p)) w.active[p] = w.pending[p];
    w.pending_mask = 0;
  }
  ++tv.commits;
}

// Serves compositors and synchronisers alike, as erasing an absent id does nothing. Without it, an
// object given the same id again would inherit the old windows or idle count.
void tv_forget(uint32_t id) {
  g_tv.erase(id);
  g_syncIdles.erase(id);
}

void tv_forget_all() {
  g_tv.clear();
  g_syncIdles.clear();
}

}  // namespace vchip

using namespace vchip;

int vchip_TvWindow(uint32_t avoc, int window, VChipTvWindow* out) {
  if (!out) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  // Uses find() because operator[] would create an empty compositor for any id asked about.
  auto it = g_tv.find(avoc);
  if (it == g_tv.end()) return CODEC_ERR_NO_OBJECT;
  if (window < 0 || window >= static_cast<int>(it->second.windows.size())) return CODEC_ERR_ARG;
  const TvWindow& w = it->second.windows[static_cast<size_t>(window)];
  out->in_use = 1;
  out->sync = w.sync;
  // Only committed values are reported. The numbering puts size before position for the source (2
  // to 5) but position before size for the destination (6 to 9).
  out->src_w = w.active[2];
  out->src_h = w.active[3];
  out->src_x = w.active[4];
  out->src_y = w.active[5];
  out->dst_x = w.active[6];
  out->dst_y = w.active[7];
  out->dst_w = w.active[8];
  out->dst_h = w.active[9];
  out->hold = w.active[12];
  return 0;
}

int vchip_TvInfo(uint32_t avoc, VChipTvInfo* out) {
  if (!out) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  auto it = g_tv.find(avoc);
  if (it == g_tv.end()) return CODEC_ERR_NO_OBJECT;
  const TvState& tv = it->second;
  *out = VChipTvInfo{};
  out->windows = static_cast<int32_t>(tv.windows.size());
  out->standard = tv.standard;
  out->background = tv.background;
  out->audio_channels = static_cast<int32_t>(tv.audio.size());
  for (const TvAudio& a : tv.audio) out->audio_enabled += a.on;
  // Reports the first channel's synchroniser only, or 0 without channels.
  out->audio_sync = tv.audio.empty() ? 0 : tv.audio[0].sync;
  out->commits = tv.commits;
  return 0;
}

int vchip_TvAudioParam(uint32_t avoc, uint32_t param, int32_t* value) {
  if (!value) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  auto it = g_tv.find(avoc);
  if (it == g_tv.end()) return CODEC_ERR_NO_OBJECT;
  auto p = it->second.audio_params.find(param);
  // A parameter that was never set is an error, which keeps it distinct from one set to 0.
  if (p == it->second.audio_params.end()) return CODEC_ERR_ARG;
  *value = p->second;
  return 0;
}

// An unknown or forgotten id also gives 0, so the result does not show whether the synchroniser
// exists.
int vchip_SyncIdles(uint32_t sync) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  auto it = g_syncIdles.find(sync);
  return it == g_syncIdles.end() ? 0 : it->second;
}
