// search_api: reading the record card for the search service and the
// playback server. Every routine refreshes the storage description from the
// record setting, opens its own descriptors and closes them again (the
// playback reader keeps its record file open between calls). It only reads,
// concurrently with the recorder and without its locks: everything read from
// the card is checked before it is used. Results 1 / 0.
#pragma once
#include <cstdint>

#include "global_setting.h"
#include "record_format.h"

// Position asked for: -1 in day, hour or minute means "no value chosen".
struct SearchRequest {
  int32_t year, month, day, hour, minute, second;
};
static_assert(sizeof(SearchRequest) == 24);

// Selected year, month, day, hour, minute; recorded days 1-31 (1 = recorded),
// hours 0-23 of the selected day, and per minute 0-59 of the selected hour
// the number of segments that recorded it (smoothed: a value above 1 stays
// only beside another one above 1).
struct CalendarResult {
  int32_t year, month, day, hour, minute;
  int32_t days[31];
  int32_t hours[24];
  int32_t minutes[60];
};
static_assert(sizeof(CalendarResult) == 120 * 4);

// Event state (0 any, else 32 ... 1024) and the dates (YYYYMMDD) between which to look.
struct EventFilter {
  uint32_t state, start_date, end_date;
};
static_assert(sizeof(EventFilter) == 12);

// The playback server's record reader (inside its session); an in-process
// record whose field order is fixed.
struct RecordReaderState {
  int32_t record_file;    // descriptor of the open record file (<= 0 none)
  int32_t block_count;    // blocks of that file
  int32_t previous_mode;  // kept by the playback pump
  int32_t current_mode;   // kept by the pump; 1 (stopped) at the end of the recording
  int32_t current_speed;  // kept by the pump
  uint32_t date, time;    // where to seek: YYYYMMDD, HHMMSS (HHMMSSmmm once the seek ran)
  uint32_t end_date, end_time;
  int32_t occurrence;  // which segment covering the position (1 = the oldest)
  int32_t reserved[2];
  int32_t playing;  // compared with a block's video channel mask
  int32_t audio;
  StorageInfo storage;   // refreshed at every seek
  int32_t current_file;  // record file being read
  uint32_t position;     // header-copy offset of the next block to read
  RecStreamBlockHeader next_block;
  RecStreamBlockHeader current_block;
  int32_t reverse;
  int32_t key_frames_only;
  int32_t end_of_data;
  uint8_t* frame_buffer;  // frame records (60-byte header + payload each)
  int32_t buffer_length;
  int32_t video_frames, video_frames2, frames, media_frames;
};

// Calendars.
int SAPI_GetLastCalendar(SearchRequest* request, CalendarResult* result);
int SAPI_GetMonthCalendar(SearchRequest* request, CalendarResult* result);
int SAPI_GetDayCalendar(SearchRequest* request, CalendarResult* result);
int SAPI_GetHourCalendar(SearchRequest* request, CalendarResult* result);
int SAPI_GetMinCalendar(SearchRequest* request, CalendarResult* result);
// The minute calendar and the occurrence of the segment in slot (taken modulo
// 128) among the segments that recorded that minute, oldest first.
int SAPI_GetIndexCalendar(SearchRequest* request, CalendarResult* result, int slot, int* occurrence);
// The start of the oldest segment (occurrence 1).
int SAPI_GetGotoFirst(SearchRequest* request, int* occurrence);
// The newest recorded minute and the number of segments that recorded it.
int SAPI_GetGotoLast(SearchRequest* request, int* occurrence);

// Matching event entries, oldest first, in a new array (free() it); *count 0
// and result 1 for an empty list. Both dates are needed.
int SAPI_GetEventList(const EventFilter* filter, uint32_t* count, RecEventEntry** list);

// Adds to *size the bytes recorded between the two positions: video when bit 0
// of media is set, and audio as well when with_audio.
int SAPI_GetClipcopy(const SearchRequest* start, const SearchRequest* end, int media, int with_audio, uint64_t* size);
// The stream and block header of the block at date and time (HHMMSS), or at
// the nearest recorded position when nothing is recorded there.
int SAPI_GetStreamBlockHeader(uint32_t date, uint32_t time, int occurrence, int reverse, RecStreamBlockHeader* header);

// Playback: with seek, positions the reader at its date and time; then reads
// the next block's frames into the buffer and finds the block after it.
int SAPI_GetPBStream(RecordReaderState* reader, int seek);
// Frees the frame buffer; 0.
int SAPI_DeletePBStream(RecordReaderState* reader);
// Frees the buffer and closes the record file; 0.
int SAPI_ClosePBStream(RecordReaderState* reader);

// ---- inner steps (exported for the tests) ----------------------------------
struct SapiPosition {
  int file;           // record file
  uint32_t position;  // header-copy offset of the block
  RecStreamBlockHeader header;
};
// Seek: the occurrence-th segment recording the moment, then its block at or
// after (forward) or at or before (reverse) it. time is HHMMSSmmm.
int get_stream_block_header(uint32_t date, uint32_t time, int occurrence, int reverse, SapiPosition* out);
// The nearest recorded position to a moment (all three updated; time HHMMSSmmm).
int get_nearest_datetime(uint32_t* date, uint32_t* time, int* occurrence);
// Newest recorded minute (second 0) and oldest recording.
int get_last_datetime(SearchRequest* out);
int get_first_datetime(SearchRequest* out);
// Segments of the month that recorded the minute; 0 when none.
int get_max_time_count(const SearchRequest* at);
