// The PTZ record that the device-service daemon writes to the streamer's
// "/tmp/sckptz_onvif.0": 248 bytes, zero-filled by the writer before it fills
// the fields of its command. Both sides use this header.
//
// Words are little-endian. A double travels as two little-endian 32-bit
// words, the word with the sign and exponent first (1.0 = 00 00 F0 3F 00 00
// 00 00); ptzOnvif_GetDouble and ptzOnvif_PutDouble are the one converter.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int PTZ_ONVIF_RECORD_SIZE = 248;

// Commands.
enum : int32_t {
  PTZ_ONVIF_CONTINUOUS_MOVE = 1,
  PTZ_ONVIF_DEFAULT_SPEEDS = 2,
  PTZ_ONVIF_GOTO_PRESET = 3,
  PTZ_ONVIF_SET_PRESET = 5,
  PTZ_ONVIF_REMOVE_PRESET = 6,
  PTZ_ONVIF_FOCUS_MOVE = 20,
  PTZ_ONVIF_POSITION_STATUS = 254,  // the only command that is answered
  PTZ_ONVIF_ABSOLUTE_POSITION = 255,
};

struct PtzOnvifRecord {
  uint8_t command[4];             // 0: i32
  uint8_t pan_velocity[8];        // 4: sign only, > 0 right
  uint8_t tilt_velocity[8];       // 12: > 0 up
  uint8_t zoom_velocity[8];       // 20: > 0 tele
  uint8_t focus_velocity[8];      // 28: > 0 far
  uint8_t iris_velocity[8];       // 36: > 0 open
  uint8_t timeout_ms[8];          // 44: move time-out; 0 = no repetition
  uint8_t default_pan_speed[8];   // 52
  uint8_t default_tilt_speed[8];  // 60
  uint8_t default_zoom_speed[8];  // 68: not used by the streamer
  uint8_t preset[4];              // 76: i32
  uint8_t preset_kind[4];         // 80: i32, 3 with command 5; not used by the streamer
  uint8_t unused_84[120];
  uint8_t pan_position[4];   // 204: i32, 24 bits
  uint8_t tilt_position[4];  // 208: i32, 24 bits
  uint8_t zoom_position[4];  // 212: i32, 16 bits
  uint8_t unused_216[32];
};
static_assert(sizeof(PtzOnvifRecord) == PTZ_ONVIF_RECORD_SIZE);
static_assert(offsetof(PtzOnvifRecord, pan_velocity) == 4);
static_assert(offsetof(PtzOnvifRecord, focus_velocity) == 28);
static_assert(offsetof(PtzOnvifRecord, timeout_ms) == 44);
static_assert(offsetof(PtzOnvifRecord, default_pan_speed) == 52);
static_assert(offsetof(PtzOnvifRecord, default_zoom_speed) == 68);
static_assert(offsetof(PtzOnvifRecord, preset) == 76);
static_assert(offsetof(PtzOnvifRecord, unused_84) == 84);
static_assert(offsetof(PtzOnvifRecord, pan_position) == 204);
static_assert(offsetof(PtzOnvifRecord, zoom_position) == 212);
static_assert(offsetof(PtzOnvifRecord, unused_216) == 216);

inline uint32_t ptzOnvif_GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void ptzOnvif_PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline int32_t ptzOnvif_GetI32(const uint8_t* p) { return static_cast<int32_t>(ptzOnvif_GetU32(p)); }
inline void ptzOnvif_PutI32(uint8_t* p, int32_t v) { ptzOnvif_PutU32(p, static_cast<uint32_t>(v)); }

inline double ptzOnvif_GetDouble(const uint8_t* p) {
  const uint64_t bits = uint64_t(ptzOnvif_GetU32(p)) << 32 | ptzOnvif_GetU32(p + 4);
  return std::bit_cast<double>(bits);
}
inline void ptzOnvif_PutDouble(uint8_t* p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  ptzOnvif_PutU32(p, uint32_t(bits >> 32));
  ptzOnvif_PutU32(p + 4, uint32_t(bits));
}
