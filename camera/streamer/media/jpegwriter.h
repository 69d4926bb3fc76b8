// Writer type "jpeg": the snapshot writer and the image buffer.
//
// Every JPEG picture the write streamer gives it is pushed to the JPEG push
// library (jpegm_PushFrame), kept in a picture ring in System V shared memory
// for outside readers, and written as files under "/tmp/vbuf/" around events
// that the codec command layer requests.
//
// Segments (created by the image-buffer thread, mode 0644: outside readers
// attach read-only, nobody but the streamer writes):
//   JPEG_SHM_CTRL  key 9129, 824 bytes, the control block below
//   JPEG_SHM_DATA  key 9009, 1 MiB, pictures back to back, wrapping at the end
//
// Addresses in the control block: a reader turns an address into an offset in
// JPEG_SHM_DATA by subtracting the base word at offset 0. With 32-bit pointers
// they are the streamer's own addresses. On a 64-bit host the base word is 0
// and every address word is that plain offset, so the same subtraction works
// and address comparisons never wrap.
//
// Words are little-endian (the camera and the host are little-endian).
#pragma once
#include <cstddef>
#include <cstdint>

struct StreamerThreadSlot;

constexpr int JPEG_SHM_CTRL_KEY = 9129;
constexpr int JPEG_SHM_DATA_KEY = 9009;
constexpr uint32_t JPEG_SHM_CTRL_SIZE = 824;
constexpr uint32_t JPEG_SHM_DATA_SIZE = 1048576;
constexpr int JPEG_ENTRIES = 16;
constexpr int JPEG_MAX_IMAGES = 14;
constexpr int JPEG_RECENT_FILES = 32;
constexpr const char* JPEG_SNAPSHOT_DIR = "/tmp/vbuf/";

struct JpegShmEntry {
  uint8_t reserved0[4];
  uint8_t index;   // 4
  uint8_t parity;  // 5: lap parity at storing time
  uint8_t reserved6[2];
  uint32_t address;  // 8: picture in JPEG_SHM_DATA
  uint32_t size;     // 12
  char time[32];     // 16: local time text ("YYYYMMDD_HHMMSS")
};
static_assert(sizeof(JpegShmEntry) == 48);
static_assert(offsetof(JpegShmEntry, index) == 4);
static_assert(offsetof(JpegShmEntry, parity) == 5);
static_assert(offsetof(JpegShmEntry, address) == 8);
static_assert(offsetof(JpegShmEntry, size) == 12);
static_assert(offsetof(JpegShmEntry, time) == 16);

struct JpegShmCtrl {
  uint32_t base;              // 0
  uint8_t picture_available;  // 4
  uint8_t store_event_files;  // 5 (written outside the streamer)
  uint8_t reserved6[2];
  JpegShmEntry entries[JPEG_ENTRIES];  // 8
  uint8_t buffer_mode;                 // 776: 0 none, 1 single, 2 image buffer
  uint8_t file_naming;                 // 777: 2 numbered, else time-stamped
  uint8_t capture_state;               // 778: 0..5
  uint8_t capture_phase;               // 779: 1 idle, 2 pre-event, 3 post-event
  uint8_t entries_in_use;              // 780
  uint8_t capture_flags;               // 781: bit 0 write files
  uint8_t capture_param;               // 782
  uint8_t reserved783;
  uint8_t pre_pending;  // 784
  uint8_t pre_a;        // 785
  uint8_t pre_b;        // 786
  uint8_t pre_limit;    // 787
  uint8_t pre_total;    // 788
  uint8_t pre_counter;  // 789
  uint8_t reserved790[2];
  uint8_t post_active;      // 792
  uint8_t post_a;           // 793
  uint8_t post_b;           // 794
  uint8_t post_limit;       // 795
  uint8_t post_total;       // 796
  uint8_t capture_counter;  // 797
  uint8_t reserved798[2];
  uint32_t ring_start;     // 800
  uint32_t write_pos;      // 804
  uint32_t published_end;  // 808
  uint32_t ring_end;       // 812
  uint8_t current_index;   // 816: next entry to fill
  uint8_t previous_index;  // 817: newest picture
  uint8_t lap_parity;      // 818
  uint8_t fill_count;      // 819
  uint8_t ring_state;      // 820: 0..3
  uint8_t write_state;     // 821: 1, 2, 3
  uint8_t reserved822[2];
};
static_assert(sizeof(JpegShmCtrl) == JPEG_SHM_CTRL_SIZE);
static_assert(offsetof(JpegShmCtrl, picture_available) == 4);
static_assert(offsetof(JpegShmCtrl, store_event_files) == 5);
static_assert(offsetof(JpegShmCtrl, entries) == 8);
static_assert(offsetof(JpegShmCtrl, buffer_mode) == 776);
static_assert(offsetof(JpegShmCtrl, entries_in_use) == 780);
static_assert(offsetof(JpegShmCtrl, pre_pending) == 784);
static_assert(offsetof(JpegShmCtrl, post_active) == 792);
static_assert(offsetof(JpegShmCtrl, capture_counter) == 797);
static_assert(offsetof(JpegShmCtrl, ring_start) == 800);
static_assert(offsetof(JpegShmCtrl, published_end) == 808);
static_assert(offsetof(JpegShmCtrl, ring_end) == 812);
static_assert(offsetof(JpegShmCtrl, current_index) == 816);
static_assert(offsetof(JpegShmCtrl, write_state) == 821);

// Writer operations (slots 0..3 of the "jpeg" type).
void* jpegWriterCreate();
int jpegWriterOpen(void* handle, const char* text);
int jpegWriterClose(void* handle);
int jpegWriterNewBlock(void* handle, const uint8_t* qbox, uint32_t size);

// Event capture request of the codec command layer: a = pre/post-event
// seconds, b = pictures per second, phase 1 pre-event set-up or 3 post-event
// (2 is ignored), limit = the input frame rate, capture flags, parameter.
void jpegWriterRequestCapture(int a, int b, int phase, int limit, int flags, int parameter);
int jpegWriterUpdateCaptureState(JpegShmCtrl* ctrl, int event);
void jpegWriterStampTime(JpegShmCtrl* ctrl);
void jpegWriterResetBuffer();

// Cleans a snapshot base name from the settings for the open text: drops
// "/", "," and "=" and every "..", keeps at most size - 1 characters.
void jpegWriterCleanBaseName(const char* in, char* out, size_t size);

// The image-buffer thread; it ends when the slot's run flag is cleared.
void* streamerImgBuf_Thread(StreamerThreadSlot* slot);

// The process's mappings of the segments (null until created).
JpegShmCtrl* jpegImgBuf_Ctrl();
uint8_t* jpegImgBuf_Data();
// Creates or attaches both segments (once per process); 1 when both exist.
int jpegImgBuf_Attach();
// Detaches both (tests).
void jpegImgBuf_Detach();
