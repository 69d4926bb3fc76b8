// JPEG push: one push object per process that keeps the latest picture of
// each channel.
#include "trovan.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

// Keeps at most one push object, reached through g_object, with a copy of the last accepted
// picture of each channel. jpegm_PushFrame stores a picture only while the object exists and is
// switched on, and calls the callback only if JPG_Start has also run. g_lock guards the object and
// the started flag, and calls that take a handle compare it with g_object before using it.
struct JpegmObject {
  JpegmPushFn push = nullptr;
  bool on = false;
  uint64_t pushed = 0;
  uint64_t dropped = 0;
  std::array<std::vector<uint8_t>, JPEGM_MAX_CHANNELS> latest;
};

namespace {

std::mutex g_lock;
JpegmObject* g_object = nullptr;  // guarded by g_lock
bool g_started = false;           // guarded by g_lock
// Atomic instead of guarded by g_lock: as the callback, JPG_SND_Push runs while jpegm_PushFrame
// holds that mutex, and locking it again would deadlock.
std::atomic<uint64_t> g_sent{0};

bool channel_ok(int channel) { return channel >= 0 && channel < JPEGM_MAX_CHANNELS; }

}  // namespace

JpegmHandle jpegm_create(const JpegmConfig* config) {
  if (!config) return nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_object) return nullptr;
  g_object = new JpegmObject;
  g_object->push = config->push;
  return g_object;
}

// The object is detached under the lock and freed after it, when no other call can reach it.
// Clearing g_started means a new object needs its own JPG_Start.
int jpegm_delete(JpegmHandle handle, int mode) {
  if (mode != JPEGM_DELETE_ALL) return -1;
  JpegmObject* gone = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!handle || handle != g_object) return -1;
    gone = g_object;
    g_object = nullptr;
    g_started = false;
  }
  delete gone;
  return 0;
}

int jpegm_OnOff(JpegmHandle handle, int on) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!handle || handle != g_object) return -1;
  g_object->on = on != 0;
  return 0;
}

int jpegm_PushFrame(const JpegmFrame* frame, int channel) {
  if (!frame || !frame->picture || frame->size == 0 || frame->size > JPEGM_MAX_PICTURE) return -1;
  if (!channel_ok(channel)) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_object) return -1;
  if (!g_object->on) {
    g_object->dropped += 1;
    return 1;
  }
  const auto* bytes = static_cast<const uint8_t*>(frame->picture);
  // Copies the bytes, so the kept picture does not depend on the caller's memory after the call.
  g_object->latest[static_cast<size_t>(channel)].assign(bytes, bytes + frame->size);
  g_object->pushed += 1;
  // The callback's result is ignored; the picture already counts as pushed.
  if (g_started && g_object->push) g_object->push(frame, channel);
  return 0;
}

int JPG_Start() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_object) return 0;
  g_started = true;
  return 1;
}

void JPG_Stop() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_started = false;
}

int JPG_SND_Push(const JpegmFrame* frame, int channel) {
  if (!frame || !frame->picture || frame->size == 0 || !channel_ok(channel)) return -1;
  g_sent.fetch_add(1);
  return 0;
}

int jpegm_GetStats(JpegmStats* out) {
  if (!out) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  *out = JpegmStats{};
  if (g_object) {
    out->exists = 1;
    out->on = g_object->on ? 1 : 0;
    out->pushed = g_object->pushed;
    out->dropped = g_object->dropped;
  }
  out->started = g_started ? 1 : 0;
  out->sent = g_sent.load();
  return 0;
}

// A null buffer works as a size query: with a picture present it returns -1 and sets *size.
int jpegm_GetLatest(int channel, void* buffer, uint32_t buffer_length, uint32_t* size) {
  if (size) *size = 0;
  if (!channel_ok(channel)) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_object) return 0;
  const std::vector<uint8_t>& pic = g_object->latest[static_cast<size_t>(channel)];
  if (size) *size = static_cast<uint32_t>(pic.size());
  if (pic.empty()) return 0;
  if (!buffer || pic.size() > buffer_length) return -1;
  std::memcpy(buffer, pic.data(), pic.size());
  return static_cast<int>(pic.size());
}
