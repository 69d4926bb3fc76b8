// Record card layout and its file access routines (record_api).
//
// A device folder under "/mnt/sd/record" holds a ring of 128 MiB record files
// "%d.rec" and nine index files. Every binary field is little-endian; the
// records below are the on-card images and are copied whole to and from the
// card. Dates are YYYYMMDD and times HHMMSSmmm decimal numbers.
//
// Directory arguments are camera paths ("/mnt/sd/record/000000000000"); the
// routines resolve them under the host root themselves. Results: 1 success,
// 0 failure (a short read or write is a failure), descriptors or -1 for opens.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

static_assert(std::endian::native == std::endian::little, "the card images are little-endian");

constexpr const char* REC_ROOT = "/mnt/sd/record";
constexpr const char* REC_MARKER = "Rekkon.exe";
constexpr const char* REC_DEFAULT_FOLDER = "000000000000";
constexpr int REC_FOLDER_NAME_LEN = 12;

constexpr uint64_t REC_FILE_SIZE = 134217728;   // every record file
constexpr uint64_t REC_DATA_LIMIT = 131072000;  // data plus block list per file
constexpr uint64_t REC_FILE_HEADER_SIZE = 4096;
constexpr uint64_t REC_NAME_HEADER_SIZE = 256;
constexpr uint64_t REC_FIRST_BLOCK = 4352;  // first stream header of a file
constexpr uint32_t REC_STREAM_HEADER_SIZE = 96;
constexpr uint32_t REC_BLOCK_HEADER_SIZE = 168;
constexpr uint32_t REC_FRAME_HEADER_SIZE = 60;
constexpr uint32_t REC_VERSION = 10100;
constexpr int REC_SLOTS = 128;  // segment slots of the indexes
constexpr uint32_t REC_EVENT_RING = 32768;
// Most blocks a file can list (each needs at least its two headers and a list entry).
constexpr uint32_t REC_MAX_BLOCKS =
    static_cast<uint32_t>((REC_FILE_SIZE - REC_FIRST_BLOCK) / (REC_STREAM_HEADER_SIZE + 2 * REC_BLOCK_HEADER_SIZE));

constexpr uint32_t REC_TYPE_STREAM = 3, REC_TYPE_BLOCK = 4, REC_TYPE_FRAME = 5;

// Index file sizes.
constexpr uint64_t REC_TIMEINDEX_SIZE = 6656;
constexpr uint64_t REC_EVENTLIST_SIZE = 1048576;
constexpr uint64_t REC_CALENDAR_SIZE = 68963840;

#pragma pack(push, 1)
struct RecFileHeader {
  uint32_t magic;    // 0: 1
  uint32_t version;  // 4: 10100
  uint32_t word8;    // 8: 1
  uint8_t zero_12[1024];
  char device_name[12];  // 1036
  uint32_t ones[4];      // 1048..1060: 1
  uint8_t zero_1064[20];
  uint32_t first_date;   // 1084
  uint32_t first_time;   // 1088
  uint64_t file_size;    // 1092
  uint32_t last_date;    // 1100: the 20-byte tail starts here
  uint32_t last_time;    // 1104
  uint64_t data_end;     // 1108: where the next stream header goes
  uint32_t block_count;  // 1116
  uint8_t zero_1120[2976];
};

struct RecStreamHeader {
  uint32_t type;         // 0: 3
  uint64_t prev_offset;  // 4
  uint64_t offset;       // 12
  uint64_t end_offset;   // 20: just past this block
  uint8_t video_code;    // 28: 5 H.264, 2 other video, 1 still image
  uint8_t zero_29[3];
  uint32_t zero_32;  // 32
  uint8_t zero_36[4];
  uint32_t width;       // 40
  uint32_t height;      // 44
  uint32_t sps_offset;  // 48
  uint32_t sps_length;  // 52
  uint32_t pps_offset;  // 56
  uint32_t pps_length;  // 60
  uint8_t zero_64[4];
  uint8_t audio_code;  // 68
  uint8_t zero_69[3];
  uint32_t zero_72;  // 72
  uint8_t zero_76[4];
  uint32_t audio_param;  // 80
  uint8_t audio_bits;    // 84
  uint8_t zero_85[11];
};

struct RecBlockHeader {
  uint32_t type;      // 0: 4
  uint32_t block_no;  // 4: 1-based position in the block list
  uint32_t segment;   // 8
  uint32_t bytes;     // 12: frame records (headers + payloads)
  uint8_t zero_16[4];
  uint64_t stream_offset;     // 20
  uint64_t prev_copy;         // 28
  uint64_t copy_offset;       // 36: stream_offset + 96
  uint64_t next_copy;         // 44: block end + 96
  uint32_t date;              // 52
  uint32_t time;              // 56
  uint32_t last_date;         // 60
  uint32_t last_time;         // 64
  uint64_t first_frame;       // 68
  uint64_t key_offset;        // 76
  uint32_t key_length;        // 84
  uint32_t video_frames;      // 88
  uint32_t audio_frames;      // 92
  uint32_t event_frames;      // 96
  uint64_t video_bytes;       // 100
  uint64_t audio_bytes;       // 108
  uint64_t event_bytes;       // 116
  uint64_t file_video_bytes;  // 124
  uint64_t file_audio_bytes;  // 132
  uint64_t file_event_bytes;  // 140
  uint32_t video_mask;        // 148
  uint32_t audio_mask;        // 152
  uint64_t event_states;      // 156
  uint8_t zero_164[4];
};

struct RecFrameHeader {
  uint32_t type;     // 0: 5
  uint32_t channel;  // 4
  uint32_t zero_8;   // 8: readers refuse non-zero
  uint32_t length;   // 12: payload length
  uint32_t zero_16;
  uint32_t kind;        // 20: 1 video, 2 audio, event state for event frames
  uint32_t key;         // 24
  uint32_t date;        // 28
  uint32_t time;        // 32
  uint64_t block_copy;  // 36
  uint64_t key_offset;  // 44
  uint64_t next;        // 52
};

struct RecTimeIndexEntry {
  uint32_t valid;         // word 0
  uint32_t year;          // 1
  uint32_t month;         // 2
  uint32_t start_date;    // 3
  uint32_t start_time;    // 4
  uint32_t start_file;    // 5
  uint64_t start_offset;  // 6-7
  uint32_t end_date;      // 8
  uint32_t end_time;      // 9
  uint32_t end_file;      // 10
  uint64_t end_offset;    // 11-12
};

struct RecEventEntry {
  uint32_t zero;     // 0
  uint32_t date;     // 1
  uint32_t time;     // 2
  uint32_t segment;  // 3
  uint32_t file;     // 4
  uint64_t offset;   // 5-6
  uint32_t state;    // 7
};

struct RecEventlistHeader {
  uint32_t count;   // valid entries, 0..32768
  uint32_t newest;  // index of the newest entry
};

struct RecCalendarPosition {
  uint32_t file;
  uint32_t offset;  // header-copy offset of the minute's first block
};
#pragma pack(pop)

static_assert(sizeof(RecFileHeader) == 4096);
static_assert(offsetof(RecFileHeader, device_name) == 1036);
static_assert(offsetof(RecFileHeader, ones) == 1048);
static_assert(offsetof(RecFileHeader, first_date) == 1084);
static_assert(offsetof(RecFileHeader, file_size) == 1092);
static_assert(offsetof(RecFileHeader, last_date) == 1100);
static_assert(offsetof(RecFileHeader, data_end) == 1108);
static_assert(offsetof(RecFileHeader, block_count) == 1116);
static_assert(sizeof(RecStreamHeader) == 96);
static_assert(offsetof(RecStreamHeader, prev_offset) == 4);
static_assert(offsetof(RecStreamHeader, offset) == 12);
static_assert(offsetof(RecStreamHeader, end_offset) == 20);
static_assert(offsetof(RecStreamHeader, video_code) == 28);
static_assert(offsetof(RecStreamHeader, width) == 40);
static_assert(offsetof(RecStreamHeader, height) == 44);
static_assert(offsetof(RecStreamHeader, sps_offset) == 48);
static_assert(offsetof(RecStreamHeader, pps_length) == 60);
static_assert(offsetof(RecStreamHeader, audio_code) == 68);
static_assert(offsetof(RecStreamHeader, audio_param) == 80);
static_assert(offsetof(RecStreamHeader, audio_bits) == 84);
static_assert(sizeof(RecBlockHeader) == 168);
static_assert(offsetof(RecBlockHeader, stream_offset) == 20);
static_assert(offsetof(RecBlockHeader, next_copy) == 44);
static_assert(offsetof(RecBlockHeader, date) == 52);
static_assert(offsetof(RecBlockHeader, last_time) == 64);
static_assert(offsetof(RecBlockHeader, first_frame) == 68);
static_assert(offsetof(RecBlockHeader, key_offset) == 76);
static_assert(offsetof(RecBlockHeader, key_length) == 84);
static_assert(offsetof(RecBlockHeader, video_frames) == 88);
static_assert(offsetof(RecBlockHeader, video_bytes) == 100);
static_assert(offsetof(RecBlockHeader, file_video_bytes) == 124);
static_assert(offsetof(RecBlockHeader, video_mask) == 148);
static_assert(offsetof(RecBlockHeader, event_states) == 156);
static_assert(sizeof(RecFrameHeader) == 60);
static_assert(offsetof(RecFrameHeader, kind) == 20);
static_assert(offsetof(RecFrameHeader, block_copy) == 36);
static_assert(offsetof(RecFrameHeader, next) == 52);
static_assert(sizeof(RecTimeIndexEntry) == 52);
static_assert(offsetof(RecTimeIndexEntry, start_offset) == 24);
static_assert(offsetof(RecTimeIndexEntry, end_date) == 32);
static_assert(offsetof(RecTimeIndexEntry, end_offset) == 44);
static_assert(sizeof(RecEventEntry) == 32);
static_assert(offsetof(RecEventEntry, offset) == 20);
static_assert(offsetof(RecEventEntry, state) == 28);
static_assert(sizeof(RecEventlistHeader) == 8);
static_assert(REC_SLOTS * sizeof(RecTimeIndexEntry) == REC_TIMEINDEX_SIZE);
static_assert(REC_EVENT_RING * sizeof(RecEventEntry) == REC_EVENTLIST_SIZE);

// Stream header and block header copy as they lie one after the other.
struct RecStreamBlockHeader {
  RecStreamHeader stream;
  RecBlockHeader block;
};
static_assert(sizeof(RecStreamBlockHeader) == 264);

// Offset of block i (1-based) in the block list at the end of a file.
constexpr uint64_t rec_block_list_offset(uint64_t i) { return REC_FILE_SIZE - i * REC_BLOCK_HEADER_SIZE; }

// Calendar table offsets (slot 0-127, day 1-31, hour 0-23, minute 0-59).
constexpr uint64_t rec_cal_day(int s, int d) { return uint64_t(s) * 124 + uint64_t(d) * 4 - 4; }
constexpr uint64_t rec_cal_hour(int s, int d, int h) {
  return 15776 + uint64_t(s) * 2976 + uint64_t(d) * 96 + uint64_t(h) * 4;
}
constexpr uint64_t rec_cal_min(int s, int d, int h, int m) {
  return 391040 + uint64_t(s) * 178560 + uint64_t(d) * 5760 + uint64_t(h) * 240 + uint64_t(m) * 4;
}
constexpr uint64_t rec_cal_pos(int s, int d, int h, int m) {
  return 23240960 + uint64_t(s) * 357120 + uint64_t(d) * 11520 + uint64_t(h) * 480 + uint64_t(m) * 8;
}
static_assert(rec_cal_day(0, 1) == 0 && rec_cal_day(127, 31) + 4 == 15872);
static_assert(rec_cal_hour(0, 1, 0) == 15872 && rec_cal_hour(127, 31, 23) + 4 == 396800);
static_assert(rec_cal_min(0, 1, 0, 0) == 396800 && rec_cal_min(127, 31, 23, 59) + 4 == 23252480);
static_assert(rec_cal_pos(0, 1, 0, 0) == 23252480 && rec_cal_pos(127, 31, 23, 59) + 8 == REC_CALENDAR_SIZE);

// Per-slot table sizes (cleared when a new segment takes the slot).
constexpr int REC_CAL_DAYS = 31, REC_CAL_HOURS = 744, REC_CAL_MINS = 44640;

// Host path of a file in a camera directory.
std::string rec_path(const char* dir, const char* name);
std::string rec_file_path(const char* dir, int n);

// Plain positioned I/O: 1 only when every byte moved.
int rec_pread(int fd, void* buf, size_t len, uint64_t off);
int rec_pwrite(int fd, const void* buf, size_t len, uint64_t off);

// True when a block header read back from the card is usable as the block
// numbered block_no (types, offsets and sizes inside the file).
bool rec_block_sane(const RecBlockHeader& b, uint32_t block_no);

// Record files are opened for buffered writes; RAPI_SyncRecFile puts what was
// written on the card (the data and what is needed to read it back).
int RAPI_OpenRecFile(const char* dir, int n);
int RAPI_SyncRecFile(int fd);
int RAPI_ChangeRecFile(int* fd, const char* dir, int n);
int RAPI_OpenCalendarFile(const char* dir);
int RAPI_OpenTimeindexInfo(const char* dir);
int RAPI_OpenEventlistInfo(const char* dir);
int RAPI_ReadFileHeader(int fd, RecFileHeader* buf);
int RAPI_ReadNameHeader(int fd, uint8_t* buf /* 256 */);
int RAPI_WriteNameHeader(int fd, const uint8_t* buf /* 256 */);
int RAPI_WriteFileHeader(int fd, const RecFileHeader* header, int next_file, int new_file);
int RAPI_ReadStreamheader(int fd, uint64_t off, RecStreamHeader* buf);
int RAPI_ReadBlockheader(int fd, uint64_t off, RecBlockHeader* buf);
int RAPI_ReadStreamBlockheader(int fd, uint64_t off, RecStreamBlockHeader* buf);
int RAPI_WriteRec(int fd, const void* data, uint64_t off, uint64_t len);
int RAPI_WriteBlockList(int fd, const void* list, uint32_t count, uint32_t total);
int RAPI_ReadBlockheaders(const char* dir, int n, RecBlockHeader* first, RecBlockHeader* last);
int RAPI_ReadLastHeaders(int fd, uint32_t* count, RecStreamHeader* sh, RecBlockHeader* bh);
int RAPI_ReadRecInfo(const char* dir, int* start, int* end);
int RAPI_WriteRecInfo(const char* dir, int start, int end);
int RAPI_ReadOverwriteInfo(const char* dir, uint32_t* value);
int RAPI_WriteOverwriteInfo(const char* dir, uint32_t value);
int RAPI_ReadTimeindexHeaderInfo(const char* dir, uint32_t* slot);
int RAPI_WriteTimeindexHeaderInfo(const char* dir, uint32_t slot);
int RAPI_ReadTimeindexInfo(int fd, uint32_t slot, RecTimeIndexEntry* entry);
int RAPI_WriteTimeindexInfo(int fd, uint32_t slot, const RecTimeIndexEntry* entry);
int RAPI_ReadTotalTimeindexInfo(const char* dir, RecTimeIndexEntry* entries /* 128 */);
int RAPI_GetTimeindexRange(const char* dir, const RecTimeIndexEntry* entries, int* first, int* last);
int RAPI_ReadEventlistHeaderInfo(const char* dir, RecEventlistHeader* header);
int RAPI_WriteEventlistHeaderInfo(const char* dir, const RecEventlistHeader* header);
int RAPI_ReadEventlistInfo(int fd, uint32_t index, uint32_t count, RecEventEntry* buf);
int RAPI_WriteEventlistInfo(int fd, uint32_t index, const RecEventEntry* entry);
int RAPI_CalendarDay(int fd, int slot, int day, uint32_t* buf, int write);
int RAPI_CalendarHour(int fd, int slot, int day, int hour, uint32_t* buf, int write);
int RAPI_CalendarMin(int fd, int slot, int day, int hour, int minute, uint32_t* buf, int write);
int RAPI_CalendarPosition(int fd, int slot, int day, int hour, int minute, RecCalendarPosition* buf, int write);
int RAPI_CalendarDays(int fd, int slot, uint32_t* buf, int n, int write);
int RAPI_CalendarHours(int fd, int slot, int day, uint32_t* buf, int n, int write);
int RAPI_CalendarMins(int fd, int slot, int day, int hour, uint32_t* buf, int n, int write);
int RAPI_CalendarPositions(int fd, int slot, int day, int hour, RecCalendarPosition* buf, int n, int write);
int RAPI_ReadCalendarInfo(int fd, int slot, int day, int hour, int minute, uint32_t words[3], RecCalendarPosition* pos);
int RAPI_WriteCalendarInfo(int fd, int slot, int day, int hour, int minute, const uint32_t words[3],
                           const RecCalendarPosition* pos);
// Free space in KiB (see the card format); total is the storage total in KiB.
uint64_t RAPI_GetFreeSize(const char* dir, uint64_t total, uint32_t file_count, uint32_t file_size);
