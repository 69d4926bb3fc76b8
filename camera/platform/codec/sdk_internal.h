// Inside the SDK: the installed core.
#pragma once
#include <mutex>

#include "codec_sdk.h"

enum : int { SDK_HANDLER_AVC = 0, SDK_HANDLER_JPEG = 1, SDK_HANDLER_AUDIO = 2, SDK_HANDLER_SYSCTL = 3 };

int sdk_send(MediawareInstance* inst, MediawareCommand* cmd);
int sdk_register(MediawareInstance* inst, int which, void* context, uint32_t object_id);
void sdk_unregister(MediawareInstance* inst, int which, uint32_t object_id);
uint32_t sdk_alloc_bit();
void sdk_free_bit(uint32_t bit);

// Encoder objects that may still receive block releases: the write streamer
// can hold blocks of an encoder that is being destroyed. A release runs under
// the registry lock, so a destroy waits for one in flight and later releases
// of the object are dropped.
void sdk_live_add(const void* obj);
void sdk_live_remove(const void* obj);
// Runs fn() under the registry lock when obj is live; -1 otherwise.
std::mutex& sdk_live_lock();
bool sdk_is_live_locked(const void* obj);
template <typename Fn>
int sdk_with_live(const void* obj, Fn fn) {
  std::lock_guard<std::mutex> lock(sdk_live_lock());
  if (!sdk_is_live_locked(obj)) return -1;
  return fn();
}
