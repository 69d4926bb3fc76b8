// Frame buffers of the recorder: the 108-byte stream data header that starts
// every buffer, the event record, and the reference-counted holder shared by
// the intake, the recorder thread and the playback side.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

// Record types in the packed word.
constexpr uint32_t SDH_TYPE_VIDEO = 1, SDH_TYPE_IMAGE = 2, SDH_TYPE_AUDIO = 3, SDH_TYPE_EVENT = 5;
constexpr uint32_t SDH_FORMAT_H264 = 3, SDH_FORMAT_JPEG = 1;

struct StreamDataHeader {
  uint32_t packed;       // 0: type 0-7, channel 8-11, millis 12-21, key bit 22
  uint32_t capture_sec;  // 4
  uint32_t slot_sec;     // 8
  uint32_t length;       // 12: data after the header
  int32_t tm[9];         // 16: sec, min, hour, mday, mon, year, wday, yday, isdst
  uint32_t picture;      // 52: format 0-7, width 8-19, height 20-31
  uint32_t seq;          // 56
  uint32_t audio_param;  // 60
  uint8_t codec_id;      // 64
  uint8_t not_key;       // 65
  uint8_t gate;          // 66
  uint8_t reserved_67;
  uint8_t sps_offset;  // 68
  uint8_t sps_length;  // 69
  uint8_t pps_offset;  // 70
  uint8_t pps_length;  // 71
  uint8_t reserved_72[2];
  uint8_t nal_offset;  // 74
  uint8_t reserved_75;
  uint32_t nal_length;  // 76
  uint8_t reserved_80[24];
  uint16_t event_flags;  // 104
  uint16_t reserved_106;
};
static_assert(sizeof(StreamDataHeader) == 108);
static_assert(offsetof(StreamDataHeader, picture) == 52);
static_assert(offsetof(StreamDataHeader, codec_id) == 64);
static_assert(offsetof(StreamDataHeader, nal_offset) == 74);
static_assert(offsetof(StreamDataHeader, nal_length) == 76);
static_assert(offsetof(StreamDataHeader, event_flags) == 104);

inline uint32_t sdh_type(const StreamDataHeader* h) { return h->packed & 0xFF; }
inline uint32_t sdh_channel(const StreamDataHeader* h) { return (h->packed >> 8) & 0xF; }
inline uint32_t sdh_millis(const StreamDataHeader* h) { return (h->packed >> 12) & 0x3FF; }
inline bool sdh_key(const StreamDataHeader* h) { return (h->packed >> 22) & 1; }
inline uint32_t sdh_format(const StreamDataHeader* h) { return h->picture & 0xFF; }
inline uint32_t sdh_width(const StreamDataHeader* h) { return (h->picture >> 8) & 0xFFF; }
inline uint32_t sdh_height(const StreamDataHeader* h) { return (h->picture >> 20) & 0xFFF; }
inline uint32_t sdh_pack(uint32_t type, uint32_t channel, uint32_t millis, bool key) {
  return (type & 0xFF) | ((channel & 0xF) << 8) | ((millis & 0x3FF) << 12) | (key ? 1u << 22 : 0);
}
inline void sdh_set_millis(StreamDataHeader* h, uint32_t ms) {
  h->packed = (h->packed & ~(0x3FFu << 12)) | ((ms & 0x3FF) << 12);
}

// 32 words; see the event-type table of the intake.
struct RecEventRecord {
  uint32_t word[32];
};
static_assert(sizeof(RecEventRecord) == 128);

struct StrmObject {
  uint32_t valid;
  uint32_t count;
  uint32_t single;  // header and payload in one allocation
  StreamDataHeader* header;
  uint32_t reserved;
  uint8_t* payload;
  std::mutex lock;  // guards valid and count
};

// Intake family (one allocation holding header and payload).
StrmObject* Qx_STRM_Create(uint8_t* buffer, uint8_t* payload, int count);
int Qx_STRM_GetData(StrmObject* obj, StreamDataHeader** header, uint8_t** payload);
int Qx_STRM_Inc(StrmObject* obj);
int Qx_STRM_Dec(StrmObject* obj);
int Qx_STRM_RefCount(StrmObject* obj);
int Qx_STRM_Delete(StrmObject* obj, int free_buffer);
void Qx_Delete_Stream(StrmObject* obj);
void Qx_clear_stream_data(uint8_t* buffer);

// Recorder and playback family. Buffers are malloc'd: STRM_Create with copy 0
// takes ownership of a malloc'd payload.
StrmObject* STRM_Create(const StreamDataHeader* header, uint8_t* payload, int count, int copy);
int STRM_GetData(StrmObject* obj, StreamDataHeader** header, uint32_t* reserved, uint8_t** payload);
int STRM_Inc(StrmObject* obj);
int STRM_Dec(StrmObject* obj);
int STRM_RefCount(StrmObject* obj, int force);
int STRM_Delete(StrmObject* obj, int free_buffer);
int STRM_Invalid(StrmObject* obj);
int STRM_Invalid2(const StreamDataHeader* header);
void STRM_Print(const StreamDataHeader* header);
void STRM_PrintCount();
// Drop one reference; free with the buffer at zero. Usable as a list release routine.
void fn_free_data(void* obj);
