// record_write: the open record file and index files while the recorder runs.
#pragma once
#include <cstdint>
#include <string>

#include "global_setting.h"
#include "record_format.h"

struct RecWriter {
  std::string dir;  // camera path of the device folder
  uint32_t file_count;
  uint32_t file_size;
  int rec_fd, ti_fd, cal_fd, ev_fd;
  int start_file, end_file, prev_end_file;
  uint32_t overwrite;
  RecFileHeader header;  // image of the current file's header
  uint8_t name_header[REC_NAME_HEADER_SIZE];
  int new_file;
  int header_pending;  // header written, not yet flushed to the card
  // The file just entered held data: its old first and last blocks, and the
  // first block of the file after it.
  int have_old, have_next;
  RecBlockHeader old_first, old_last, next_first;
  uint32_t ti_slot;
  RecTimeIndexEntry ti_entry;
  // Calendar cache of the last written minute.
  int cal_valid;
  int c_year, c_month, c_day, c_hour, c_min;
  uint32_t c_words[3];
  RecCalendarPosition c_pos;
  RecEventlistHeader ev_header;
  RecEventEntry ev_entry;
  uint64_t prev_events;
  uint8_t* zero_buf;  // 357120 bytes: one slot's calendar positions
};

RecWriter* RW_Init(const StorageInfo* info);
int RW_Close(RecWriter* w);
int RW_GetLastHeaders(RecWriter* w, RecStreamHeader* sh, RecBlockHeader* bh);
int RW_GetFileIndex(RecWriter* w, int* start, int* end, int* wrap);
int RW_GetBlockIndexCount(RecWriter* w);
int RW_GetOverwrite(RecWriter* w);
int RW_SetOverwrite(RecWriter* w);
int RW_ResetEvent(RecWriter* w);
int RW_WriteData(RecWriter* w, const char* device_name, const uint8_t* batch, uint64_t start, uint64_t size,
                 const uint8_t* list, uint32_t n, uint32_t date, uint32_t time, uint64_t end, int next_file);
int RW_WriteInfo(RecWriter* w, uint32_t prev_date, uint32_t prev_time, uint32_t date, uint32_t time,
                 uint64_t prev_offset, uint64_t offset, int next_file, uint32_t video_mask, uint64_t events,
                 uint32_t segment, int discontinuity);
