// record_api: opening, reading and writing the structures of the record card.
#include "record_format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kandor_host.h"

namespace {

// Reads and writes the structures of the record card: numbered record files, the calendar, the
// time index, the event list and the small info files. Transfers at an offset go through rec_pread
// and rec_pwrite, which succeed only when every byte has moved. Each block header is stored twice,
// beside its data and in the file's block list, and comparing the two finds the last intact block.
// Failure is reported as 0, or as -1 where a descriptor is returned, and an opened descriptor
// belongs to the caller.
int open_dir_file(const char* dir, const char* name, int flags) {
  if (!dir || !name) return -1;
  std::string p = rec_path(dir, name);
  int fd;
  do {
    fd = open(p.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Small header files: read whole or write whole (synchronous).
int read_small(const char* dir, const char* name, void* buf, size_t len) {
  int fd = open_dir_file(dir, name, O_RDONLY);
  if (fd < 0) return 0;
  // A file shorter than len fails here, since rec_pread treats the end of the file as an error.
  int ok = rec_pread(fd, buf, len, 0);
  close(fd);
  return ok;
}

int write_small(const char* dir, const char* name, const void* buf, size_t len, bool truncate) {
  // Truncation matters for text of varying length, where a shorter version would leave the old
  // tail behind. Files of fixed size are simply overwritten in place.
  int fd = open_dir_file(dir, name, O_WRONLY | O_CREAT | O_SYNC | (truncate ? O_TRUNC : 0));
  if (fd < 0) return 0;
  int ok = rec_pwrite(fd, buf, len, 0);
  // close can report a write error that came late, so it counts towards the result.
  if (close(fd) != 0) ok = 0;
  return ok;
}

bool slot_ok(int slot) { return slot >= 0 && slot < REC_SLOTS; }
bool day_ok(int d) { return d >= 1 && d <= 31; }
bool hour_ok(int h) { return h >= 0 && h <= 23; }
bool min_ok(int m) { return m >= 0 && m <= 59; }

// Calendar reads and writes all pass through here, so none can reach beyond REC_CALENDAR_SIZE,
// whatever offset was worked out.
int cal_io(int fd, uint64_t off, void* buf, size_t len, int write) {
  if (fd < 0 || !buf) return 0;
  if (off + len > REC_CALENDAR_SIZE) return 0;
  return write ? rec_pwrite(fd, buf, len, off) : rec_pread(fd, buf, len, off);
}

}  // namespace

std::string rec_path(const char* dir, const char* name) {
  std::string d = dir ? dir : "";
  std::string p = d + "/" + (name ? name : "");
  // p holds at least the slash added above, so p[0] exists. Only absolute paths are mapped through
  // host_path; a relative one is returned as built.
  return p[0] == '/' ? host_path(p.c_str()) : p;
}

std::string rec_file_path(const char* dir, int n) {
  char name[24];
  std::snprintf(name, sizeof name, "%d.rec", n);
  return rec_path(dir, name);
}

// Repeats short reads until len bytes have arrived: if 200 of 512 come first, the next call asks
// for 312 at off + 200. On failure, which includes reaching the end of the file, buf may be partly
// filled.
int rec_pread(int fd, void* buf, size_t len, uint64_t off) {
  if (fd < 0 || (!buf && len)) return 0;
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t r = pread(fd, p + done, len - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    done += static_cast<size_t>(r);
  }
  return 1;
}

// Works like rec_pread. A failure can leave the first part of the data already written, so the old
// content at off must not be relied on afterwards.
int rec_pwrite(int fd, const void* buf, size_t len, uint64_t off) {
  if (fd < 0 || (!buf && len)) return 0;
  auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t r = pwrite(fd, p + done, len - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    done += static_cast<size_t>(r);
  }
  return 1;
}

// Tests a block header against the layout limits before its offsets are used. A block_no of 0
// skips the number check, for callers that don't know which block to expect.
bool rec_block_sane(const RecBlockHeader& b, uint32_t block_no) {
  if (b.type != REC_TYPE_BLOCK) return false;
  if (block_no && b.block_no != block_no) return false;
  if (b.stream_offset < REC_FIRST_BLOCK || b.stream_offset >= REC_FILE_SIZE) return false;
  // The header copy sits directly behind the block's stream header.
  if (b.copy_offset != b.stream_offset + REC_STREAM_HEADER_SIZE) return false;
  // The block (its headers and frames) ends before the block list.
  if (b.next_copy < b.copy_offset + REC_BLOCK_HEADER_SIZE + REC_STREAM_HEADER_SIZE) return false;
  // next_copy points to the header copy of the following block, one stream header past the end of
  // this one, so that size comes off before the test. The check above keeps the subtraction from
  // going below zero.
  if (b.next_copy - REC_STREAM_HEADER_SIZE > REC_DATA_LIMIT) return false;
  return true;
}

// Buffered: the writer decides when its writes must be on the card
// (RAPI_SyncRecFile), once per step of a second rather than once per write.
int RAPI_OpenRecFile(const char* dir, int n) {
  if (!dir || n < 1) return -1;
  std::string p = rec_file_path(dir, n);
  int fd;
  do {
    // There is no O_CREAT, so the file must already exist.
    fd = open(p.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int RAPI_SyncRecFile(int fd) {
  if (fd < 0) return 0;
  int r;
  do {
    r = fdatasync(fd);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 1 : 0;
}

// Opens the new file before closing the old one, so a failure leaves *fd open and usable. A value
// of 0 or less counts as no file and is not closed.
int RAPI_ChangeRecFile(int* fd, const char* dir, int n) {
  if (!fd) return 0;
  int nfd = RAPI_OpenRecFile(dir, n);
  if (nfd < 0) return 0;
  if (*fd > 0) close(*fd);
  *fd = nfd;
  return 1;
}

// Unlike the buffered record files, these three are opened with O_SYNC, so each write waits for
// the storage. None of them is created if absent.
int RAPI_OpenCalendarFile(const char* dir) { return open_dir_file(dir, "calendar.info", O_RDWR | O_SYNC); }
int RAPI_OpenTimeindexInfo(const char* dir) { return open_dir_file(dir, "timeindex.info", O_RDWR | O_SYNC); }
int RAPI_OpenEventlistInfo(const char* dir) { return open_dir_file(dir, "eventlist.info", O_RDWR | O_SYNC); }

int RAPI_ReadFileHeader(int fd, RecFileHeader* buf) { return buf ? rec_pread(fd, buf, sizeof *buf, 0) : 0; }
int RAPI_ReadNameHeader(int fd, uint8_t* buf) { return rec_pread(fd, buf, REC_NAME_HEADER_SIZE, REC_FILE_HEADER_SIZE); }
int RAPI_WriteNameHeader(int fd, const uint8_t* buf) {
  return rec_pwrite(fd, buf, REC_NAME_HEADER_SIZE, REC_FILE_HEADER_SIZE);
}

int RAPI_WriteFileHeader(int fd, const RecFileHeader* header, int next_file, int new_file) {
  if (!header) return 0;
  // Only a new or next file gets the whole header. Otherwise just 20 bytes from last_date on are
  // written, so changes to other fields in memory don't reach the card.
  if (next_file || new_file) return rec_pwrite(fd, header, sizeof *header, 0);
  return rec_pwrite(fd, &header->last_date, 20, offsetof(RecFileHeader, last_date));
}

int RAPI_ReadStreamheader(int fd, uint64_t off, RecStreamHeader* buf) {
  // Taking the size off the limit, rather than adding it to off, keeps a huge offset from wrapping
  // round and passing.
  if (!buf || off > REC_FILE_SIZE - sizeof *buf) return 0;
  // A wrong type gives 0 although buf has been filled, so the result must be tested before buf is
  // used. The two readers below behave the same way.
  return rec_pread(fd, buf, sizeof *buf, off) && buf->type == REC_TYPE_STREAM;
}

int RAPI_ReadBlockheader(int fd, uint64_t off, RecBlockHeader* buf) {
  if (!buf || off > REC_FILE_SIZE - sizeof *buf) return 0;
  return rec_pread(fd, buf, sizeof *buf, off) && buf->type == REC_TYPE_BLOCK;
}

int RAPI_ReadStreamBlockheader(int fd, uint64_t off, RecStreamBlockHeader* buf) {
  if (!buf || off > REC_FILE_SIZE - sizeof *buf) return 0;
  return rec_pread(fd, buf, sizeof *buf, off) && buf->stream.type == REC_TYPE_STREAM &&
         buf->block.type == REC_TYPE_BLOCK;
}

int RAPI_WriteRec(int fd, const void* data, uint64_t off, uint64_t len) {
  if (off + len > REC_FILE_SIZE) return 0;
  return rec_pwrite(fd, data, static_cast<size_t>(len), off);
}

// Writes count headers in one run that starts at the place of entry number total.
int RAPI_WriteBlockList(int fd, const void* list, uint32_t count, uint32_t total) {
  if (count == 0 || count > total || total > REC_MAX_BLOCKS) return 0;
  return rec_pwrite(fd, list, size_t(count) * REC_BLOCK_HEADER_SIZE, rec_block_list_offset(total));
}

// Fetches the first and last entries of a file's block list; either pointer may be null if that
// entry isn't wanted.
int RAPI_ReadBlockheaders(const char* dir, int n, RecBlockHeader* first, RecBlockHeader* last) {
  if (!dir || n < 1) return 0;
  std::string p = rec_file_path(dir, n);
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  RecFileHeader fh;
  int ok = RAPI_ReadFileHeader(fd, &fh);
  if (ok && first) {
    if (!rec_pread(fd, first, sizeof *first, rec_block_list_offset(1)))
      ok = 0;
    else if (first->type != REC_TYPE_BLOCK) {
      // A first entry that isn't a block still returns 1 and leaves last untouched, so callers
      // must look at first->type.
      close(fd);
      return 1;
    }
  }
  if (ok && last) {
    // Zeroed first, because a block count of 0 or above the limit reads nothing and still returns
    // 1.
    std::memset(last, 0, sizeof *last);
    uint32_t c = fh.block_count;
    if (c >= 1 && c <= REC_MAX_BLOCKS && !rec_pread(fd, last, sizeof *last, rec_block_list_offset(c))) ok = 0;
  }
  close(fd);
  return ok;
}

// Searches backwards from *count for the newest block whose list entry, stream header and header
// copy agree, passing over a damaged or half-written end. If *count is 10 and entry 10 fails,
// entry 9 is tried, and on success *count becomes 9. sh and bh are set only on success; if nothing
// fits, *count becomes 0.
int RAPI_ReadLastHeaders(int fd, uint32_t* count, RecStreamHeader* sh, RecBlockHeader* bh) {
  if (!count || !sh || !bh) return 0;
  uint32_t i = *count > REC_MAX_BLOCKS ? REC_MAX_BLOCKS : *count;
  for (; i >= 1; --i) {
    RecBlockHeader b;
    if (!rec_pread(fd, &b, sizeof b, rec_block_list_offset(i))) continue;
    if (!rec_block_sane(b, i)) continue;
    RecStreamHeader s;
    if (!RAPI_ReadStreamheader(fd, b.stream_offset, &s)) continue;
    // The stream header must name its own position, and its end must lie one stream header before
    // next_copy, or the two headers describe different blocks.
    if (s.offset != b.stream_offset || s.end_offset + REC_STREAM_HEADER_SIZE != b.next_copy) continue;
    // The header copy behind the stream header must be this very block.
    RecBlockHeader copy;
    if (!rec_pread(fd, &copy, sizeof copy, b.copy_offset) || std::memcmp(&copy, &b, sizeof b) != 0) continue;
    *sh = s;
    *bh = b;
    *count = i;
    return 1;
  }
  *count = 0;
  return 0;
}

int RAPI_ReadRecInfo(const char* dir, int* start, int* end) {
  int fd = open_dir_file(dir, "rec.info", O_RDONLY);
  if (fd < 0) return 0;
  // One byte longer than the read below, so the text stays terminated for sscanf.
  char buf[55] = {};
  ssize_t r;
  do {
    // The length of the text varies, so a plain read is used; rec_pread would fail on anything
    // shorter than the buffer.
    r = read(fd, buf, 54);
  } while (r < 0 && errno == EINTR);
  close(fd);
  if (r <= 0) return 0;
  int s = 0, e = 0;
  // White space in the format matches any run of white space, so a bare newline between the two
  // entries is accepted too.
  if (std::sscanf(buf, "start_file:%d.rec\r\nend_file:%d.rec", &s, &e) != 2) return 0;
  if (start) *start = s;
  if (end) *end = e;
  return 1;
}

int RAPI_WriteRecInfo(const char* dir, int start, int end) {
  char buf[64];
  // Fixed text takes 30 characters and two numbers at most 11 each, so 52 at most: it fits buf and
  // the 54 bytes RAPI_ReadRecInfo reads.
  int n = std::snprintf(buf, sizeof buf, "start_file:%d.rec\r\nend_file:%d.rec", start, end);
  return write_small(dir, "rec.info", buf, static_cast<size_t>(n), true);
}

int RAPI_ReadOverwriteInfo(const char* dir, uint32_t* value) { return read_small(dir, "overwrite.info", value, 4); }
int RAPI_WriteOverwriteInfo(const char* dir, uint32_t value) {
  return write_small(dir, "overwrite.info", &value, 4, false);
}
int RAPI_ReadTimeindexHeaderInfo(const char* dir, uint32_t* slot) {
  return read_small(dir, "timeindex_header.info", slot, 4);
}
int RAPI_WriteTimeindexHeaderInfo(const char* dir, uint32_t slot) {
  return write_small(dir, "timeindex_header.info", &slot, 4, false);
}

int RAPI_ReadTimeindexInfo(int fd, uint32_t slot, RecTimeIndexEntry* entry) {
  if (slot >= REC_SLOTS || !entry) return 0;
  return rec_pread(fd, entry, sizeof *entry, uint64_t(slot) * sizeof *entry);
}
int RAPI_WriteTimeindexInfo(int fd, uint32_t slot, const RecTimeIndexEntry* entry) {
  if (slot >= REC_SLOTS || !entry) return 0;
  return rec_pwrite(fd, entry, sizeof *entry, uint64_t(slot) * sizeof *entry);
}

int RAPI_ReadTotalTimeindexInfo(const char* dir, RecTimeIndexEntry* entries) {
  return entries ? read_small(dir, "timeindex.info", entries, REC_TIMEINDEX_SIZE) : 0;
}

// Finds the unbroken run of valid slots ending at the current one. *last may exceed the ring so
// that it is never below *first, and callers must reduce it modulo REC_SLOTS. With current slot 2
// and a run reaching back past 0 to REC_SLOTS - 1, *first is REC_SLOTS - 1 and *last is REC_SLOTS
// + 2, a run of 4.
int RAPI_GetTimeindexRange(const char* dir, const RecTimeIndexEntry* entries, int* first, int* last) {
  if (!entries || !first || !last) return 0;
  uint32_t c = 0;
  if (!RAPI_ReadTimeindexHeaderInfo(dir, &c) || c >= REC_SLOTS) return 0;
  int f = -1;
  int s = static_cast<int>(c);
  // Bounded by the ring size, as a full ring has no invalid slot to stop at.
  for (int i = 0; i < REC_SLOTS; ++i) {
    if (entries[s].valid == 0) break;
    f = s;
    s = s == 0 ? REC_SLOTS - 1 : s - 1;
  }
  // The current slot itself is not valid, so there is no range.
  if (f < 0) return 0;
  *first = f;
  *last = static_cast<int>(c) + (static_cast<int>(c) < f ? REC_SLOTS : 0);
  return 1;
}

int RAPI_ReadEventlistHeaderInfo(const char* dir, RecEventlistHeader* header) {
  return header ? read_small(dir, "eventlist_header.info", header, sizeof *header) : 0;
}
int RAPI_WriteEventlistHeaderInfo(const char* dir, const RecEventlistHeader* header) {
  return header ? write_small(dir, "eventlist_header.info", header, sizeof *header, false) : 0;
}

int RAPI_ReadEventlistInfo(int fd, uint32_t index, uint32_t count, RecEventEntry* buf) {
  // A run can't wrap round the end of the ring; a caller needing that has to read in two parts.
  // Testing index first keeps the subtraction from going below zero.
  if (!buf || index >= REC_EVENT_RING || count > REC_EVENT_RING - index) return 0;
  return rec_pread(fd, buf, size_t(count) * sizeof *buf, uint64_t(index) * sizeof *buf);
}
int RAPI_WriteEventlistInfo(int fd, uint32_t index, const RecEventEntry* entry) {
  if (!entry || index >= REC_EVENT_RING) return 0;
  return rec_pwrite(fd, entry, sizeof *entry, uint64_t(index) * sizeof *entry);
}

int RAPI_CalendarDay(int fd, int slot, int day, uint32_t* buf, int write) {
  if (!slot_ok(slot) || !day_ok(day)) return 0;
  return cal_io(fd, rec_cal_day(slot, day), buf, 4, write);
}
int RAPI_CalendarHour(int fd, int slot, int day, int hour, uint32_t* buf, int write) {
  if (!slot_ok(slot) || !day_ok(day) || !hour_ok(hour)) return 0;
  return cal_io(fd, rec_cal_hour(slot, day, hour), buf, 4, write);
}
int RAPI_CalendarMin(int fd, int slot, int day, int hour, int minute, uint32_t* buf, int write) {
  if (!slot_ok(slot) || !day_ok(day) || !hour_ok(hour) || !min_ok(minute)) return 0;
  return cal_io(fd, rec_cal_min(slot, day, hour, minute), buf, 4, write);
}
int RAPI_CalendarPosition(int fd, int slot, int day, int hour, int minute, RecCalendarPosition* buf, int write) {
  if (!slot_ok(slot) || !day_ok(day) || !hour_ok(hour) || !min_ok(minute)) return 0;
  return cal_io(fd, rec_cal_pos(slot, day, hour, minute), buf, sizeof *buf, write);
}
// The runs below stay inside the slot's table.
int RAPI_CalendarDays(int fd, int slot, uint32_t* buf, int n, int write) {
  if (!slot_ok(slot) || n < 0 || n > REC_CAL_DAYS) return 0;
  return cal_io(fd, rec_cal_day(slot, 1), buf, size_t(n) * 4, write);
}
int RAPI_CalendarHours(int fd, int slot, int day, uint32_t* buf, int n, int write) {
  // A run may go on into later days, up to the end of day 31: from day 30 that is (32 - 30) * 24 =
  // 48 hours.
  if (!slot_ok(slot) || !day_ok(day) || n < 0 || n > (32 - day) * 24) return 0;
  return cal_io(fd, rec_cal_hour(slot, day, 0), buf, size_t(n) * 4, write);
}
int RAPI_CalendarMins(int fd, int slot, int day, int hour, uint32_t* buf, int n, int write) {
  // The same limit in minutes: from day 31, hour 23, it is (24 - 23) * 60 = 60.
  if (!slot_ok(slot) || !day_ok(day) || !hour_ok(hour) || n < 0 || n > ((32 - day) * 24 - hour) * 60) return 0;
  return cal_io(fd, rec_cal_min(slot, day, hour, 0), buf, size_t(n) * 4, write);
}
int RAPI_CalendarPositions(int fd, int slot, int day, int hour, RecCalendarPosition* buf, int n, int write) {
  if (!slot_ok(slot) || !day_ok(day) || !hour_ok(hour) || n < 0 || n > ((32 - day) * 24 - hour) * 60) return 0;
  return cal_io(fd, rec_cal_pos(slot, day, hour, 0), buf, size_t(n) * sizeof *buf, write);
}

// Reads from the day down to the minute's position and stops at the first failure, so after a 0
// the later outputs may be unset.
int RAPI_ReadCalendarInfo(int fd, int slot, int day, int hour, int minute, uint32_t words[3],
                          RecCalendarPosition* pos) {
  if (!words || !pos) return 0;
  return RAPI_CalendarDay(fd, slot, day, &words[0], 0) && RAPI_CalendarHour(fd, slot, day, hour, &words[1], 0) &&
         RAPI_CalendarMin(fd, slot, day, hour, minute, &words[2], 0) &&
         RAPI_CalendarPosition(fd, slot, day, hour, minute, pos, 0);
}

int RAPI_WriteCalendarInfo(int fd, int slot, int day, int hour, int minute, const uint32_t words[3],
                           const RecCalendarPosition* pos) {
  if (!words || !pos) return 0;
  // Copied because the calendar calls take a non-const buffer that serves both directions.
  uint32_t w[3] = {words[0], words[1], words[2]};
  RecCalendarPosition p = *pos;
  // Written one after another, so a failure can leave the day and hour words updated without the
  // minute or its position.
  return RAPI_CalendarDay(fd, slot, day, &w[0], 1) && RAPI_CalendarHour(fd, slot, day, hour, &w[1], 1) &&
         RAPI_CalendarMin(fd, slot, day, hour, minute, &w[2], 1) &&
         RAPI_CalendarPosition(fd, slot, day, hour, minute, &p, 1);
}

// Returns the space left in units of 1024 bytes: the files after the current one plus the rest of
// that one. With 10 files of 1024000 bytes, end 4 and data up to 512000, it is (6 * 1024000 +
// 512000) / 1024 = 6500. Once the card has wrapped, or if its info files can't be read, it is 0.
uint64_t RAPI_GetFreeSize(const char* dir, uint64_t total, uint32_t file_count, uint32_t file_size) {
  uint32_t wrapped = 0;
  if (!RAPI_ReadOverwriteInfo(dir, &wrapped) || wrapped) return 0;
  int start = 0, end = 0;
  if (!RAPI_ReadRecInfo(dir, &start, &end)) return 0;
  // Keeps file_count - end below from wrapping, as both are unsigned.
  if (end < 1 || static_cast<uint32_t>(end) > file_count) return 0;
  std::string p = rec_file_path(dir, end);
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  RecFileHeader fh;
  RecStreamHeader sh;
  RecBlockHeader bh;
  bool have = false;
  if (fd >= 0) {
    if (RAPI_ReadFileHeader(fd, &fh) && fh.block_count > 0) {
      uint32_t c = fh.block_count;
      have = RAPI_ReadLastHeaders(fd, &c, &sh, &bh) != 0;
    }
    close(fd);
  }
  // Without an intact block, only a card whose first file is also its last counts as empty and
  // gives total unchanged.
  if (!have) return start == 1 && end == 1 ? total : 0;
  // Where the last block ends, worked out as in rec_block_sane.
  uint64_t data_end = bh.next_copy - REC_STREAM_HEADER_SIZE;
  if (data_end > file_size) return 0;
  return (uint64_t(file_count - static_cast<uint32_t>(end)) * file_size + file_size - data_end) / 1024;
}
