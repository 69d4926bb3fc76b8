// What the setting groups, the preset store, the lens actions, the
// supervision, the dome OSD and the setup menu share (not for other code).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "streamer.h"
#include "dome_line.h"
#include "ptz_services.h"
#include "ptz_thread.h"

// Streamer log form of the PTZ thread: module tag STREAMER, source streamerPTZ.
#define PTZ_LOG(fmt, ...)                                                                                        \
  do {                                                                                                           \
    std::printf("%10s@%15s(%04d): ! " fmt "\n", "STREAMER", "streamerPTZ", __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    std::fflush(stdout);                                                                                         \
  } while (0)

namespace ptzg {

// One box-237 answer: six header words (code and length of up to three parts)
// and the 255-byte data buffer, zero-filled; send() stores it in the box.
struct Answer {
  uint32_t words[6] = {};
  uint8_t data[kPtzBoxData] = {};
  // Part i (0..2): code and length; the data of the parts lie one after the
  // other in data.
  void part(int i, uint32_t code, uint32_t length) {
    words[2 * i] = code;
    words[2 * i + 1] = length;
  }
  uint8_t* at(int offset) { return data + offset; }
  void send();
};

// The dome line's descriptor at the moment of use.
inline int dome_fd() { return g_ptzDomeLine.load(); }

// A copy of a section of g_currset taken under g_currsetLock.
template <class T>
T currset_copy(const T GlobalSetting::*member) {
  std::lock_guard<std::mutex> lock(g_currsetLock);
  return g_currset.*member;
}

inline int sensor_type() { return g_ptz.sensorType; }
inline int model_number() { return g_ptz.sensorModelNumber; }

// Words of a record by byte offset (little-endian).
inline int32_t word_at(const void* base, size_t off) { return static_cast<int32_t>(rec_u32(base, off)); }
inline int16_t half_at(const void* base, size_t off) { return static_cast<int16_t>(rec_u16(base, off)); }

// The block's AE mode code (driver 0..4) for the stored AE mode word (0, 2,
// 6, 4, 7 for full auto, manual, iris priority, shutter priority, bright):
// the table of the FCB exposure applier.
int fcb_ae_code(int32_t stored);

// Camera-module lock released for the duration of an exposure re-apply of the
// streamer core (the appliers take it themselves).
void reapply_aeawb_fcb();
void reapply_aeawb_zkr();

// Arms the delayed one-push focus of the FCB model 4 (state 1, time now).
void arm_delayed_focus();

// Protocol variable 4 (preset number) and action 75 (go to preset), once.
void dome_goto_preset(int number);

}  // namespace ptzg
