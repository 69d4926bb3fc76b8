// record_write: appending blocks, rotating through the ring of record files,
// and keeping "rec.info", "overwrite.info", the time index, the calendar and
// the event list up to date.
#include "record_write.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "camlog.h"
#include "kandor_timefmt.h"
#include "storage.h"

namespace {

constexpr uint32_t kCalPositionsBytes = REC_CAL_MINS * sizeof(RecCalendarPosition);  // 357120
constexpr uint64_t kStates[6] = {32, 64, 128, 256, 512, 1024};

void close_fd(int& fd) {
  if (fd > 0) close(fd);
  fd = -1;
}

// Time-index entries: the current slot's entry lives in the handle as well.
void ti_read(RecWriter* w, uint32_t slot, RecTimeIndexEntry* e) {
  if (slot == w->ti_slot) {
    *e = w->ti_entry;
    return;
  }
  if (!RAPI_ReadTimeindexInfo(w->ti_fd, slot, e)) std::memset(e, 0, sizeof *e);
}

bool ti_write(RecWriter* w, uint32_t slot, const RecTimeIndexEntry* e) {
  if (slot == w->ti_slot) w->ti_entry = *e;
  return RAPI_WriteTimeindexInfo(w->ti_fd, slot, e) != 0;
}

bool ti_clear(RecWriter* w, uint32_t first_seg, uint32_t last_seg) {
  static const RecTimeIndexEntry zero{};
  bool ok = true;
  // Segment numbers come from the card: never walk more than the ring of slots.
  for (uint32_t s = first_seg, i = 0; i < REC_SLOTS; ++s, ++i) {
    ok = ti_write(w, s % REC_SLOTS, &zero) && ok;
    if (s == last_seg) break;
  }
  return ok;
}

bool ti_move_start(RecWriter* w, uint32_t seg, const RecBlockHeader& b, int file) {
  RecTimeIndexEntry e;
  uint32_t slot = seg % REC_SLOTS;
  ti_read(w, slot, &e);
  e.start_date = b.date;
  e.start_time = b.time;
  e.start_file = static_cast<uint32_t>(file);
  e.start_offset = b.copy_offset;
  return ti_write(w, slot, &e);
}

struct DateParts {
  int year, month, day, hour, minute;
  bool ok;
};

DateParts split(uint32_t date, uint32_t time) {
  DateParts p{};
  int s = 0, ms = 0;
  get_rec_date(date, &p.year, &p.month, &p.day);
  get_rec_time(time, &p.hour, &p.minute, &s, &ms, 1);
  p.ok = p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= 31 && p.hour >= 0 && p.hour <= 23 && p.minute >= 0 &&
         p.minute <= 59;
  return p;
}

// OR the mask into one minute's day, hour and minute words; set the minute's
// position when it is empty.
bool cal_mark(RecWriter* w, int slot, const DateParts& p, uint32_t mask, int file, uint64_t off, bool force_pos) {
  uint32_t words[3] = {};
  RecCalendarPosition pos{};
  RAPI_ReadCalendarInfo(w->cal_fd, slot, p.day, p.hour, p.minute, words, &pos);
  for (auto& x : words) x |= mask;
  if (force_pos || pos.file == 0) pos = {static_cast<uint32_t>(file), static_cast<uint32_t>(off)};
  return RAPI_WriteCalendarInfo(w->cal_fd, slot, p.day, p.hour, p.minute, words, &pos) != 0;
}

// The header written last may still wait in the page cache for the next
// second's flush. An index about to point at what it counts, or a rotation
// leaving its file, puts it on the card first.
void settle_header(RecWriter* w) {
  if (w->header_pending && RAPI_SyncRecFile(w->rec_fd)) w->header_pending = 0;
}

bool later(uint32_t d1, uint32_t t1, uint32_t d2, uint32_t t2) { return d1 > d2 || (d1 == d2 && t1 > t2); }

// The file being entered held old data: take it out of the indexes before
// its header is emptied, so that no index ever points at data that is gone
// (an interrupted or failed rotation leaves fewer entries, never wrong ones).
// False when an index write failed: the file must not be emptied yet.
bool drop_entered_file(RecWriter* w) {
  const char* d = w->dir.c_str();
  int fc = static_cast<int>(w->file_count);
  const RecBlockHeader& of = w->old_first;
  const RecBlockHeader& ol = w->old_last;
  const RecBlockHeader& nf = w->next_first;
  bool last_of_ring = w->end_file == fc;
  bool ok = true;
  if (!last_of_ring && w->have_next) {
    DateParts p = split(nf.date, nf.time);
    if (p.ok)
      ok = cal_mark(w, static_cast<int>(nf.segment % REC_SLOTS), p, nf.video_mask, w->end_file + 1, nf.copy_offset,
                    true);
  }
  uint32_t first = of.segment, last = ol.segment;
  bool have_nx = !last_of_ring && w->have_next;
  uint32_t next = nf.segment;
  if (last_of_ring || !have_nx) {
    ok = ti_clear(w, first, last) && ok;
  } else if (first == last && last == next) {
    ok = ti_move_start(w, last, nf, w->end_file + 1) && ok;
  } else if (last != next) {
    ok = ti_clear(w, first, last) && ok;
  } else {
    ok = ti_clear(w, first, last - 1) && ok;
    ok = ti_move_start(w, last, nf, w->end_file + 1) && ok;
  }
  // Event entries recorded in the overwritten file.
  uint32_t count = w->ev_header.count, removed = 0;
  uint32_t idx = (w->ev_header.newest + REC_EVENT_RING - (count ? count - 1 : 0)) % REC_EVENT_RING;
  for (uint32_t i = 0; i < count; ++i, idx = (idx + 1) % REC_EVENT_RING) {
    RecEventEntry e;
    if (!RAPI_ReadEventlistInfo(w->ev_fd, idx, 1, &e)) {
      ok = false;
      break;
    }
    if (e.segment >= ol.segment && later(e.date, e.time, ol.last_date, ol.last_time)) break;
    ++removed;
  }
  if (removed) {
    w->ev_header.count -= removed;
    ok = RAPI_WriteEventlistHeaderInfo(d, &w->ev_header) && ok;
  }
  return ok;
}

}  // namespace

RecWriter* RW_Init(const StorageInfo* info) {
  if (!info) return nullptr;
  std::string dir = strg_record_dir(info);
  if (dir.empty() || info->file_count < 2 || info->file_count > 0xFFFF || info->file_size != REC_FILE_SIZE)
    return nullptr;
  auto* w = new (std::nothrow) RecWriter{};
  if (!w) return nullptr;
  w->dir = dir;
  w->file_count = info->file_count;
  w->file_size = info->file_size;
  w->rec_fd = w->ti_fd = w->cal_fd = w->ev_fd = -1;
  const char* d = w->dir.c_str();
  auto fail = [&]() -> RecWriter* {
    close_fd(w->rec_fd);
    close_fd(w->ti_fd);
    close_fd(w->cal_fd);
    close_fd(w->ev_fd);
    std::free(w->zero_buf);
    delete w;
    return nullptr;
  };
  int s = 0, e = 0;
  if (!RAPI_ReadRecInfo(d, &s, &e)) return fail();
  if (s < 1 || e < 1 || static_cast<uint32_t>(s) > w->file_count || static_cast<uint32_t>(e) > w->file_count)
    return fail();
  w->start_file = s;
  w->end_file = w->prev_end_file = e;
  w->rec_fd = RAPI_OpenRecFile(d, e);
  if (w->rec_fd < 0 || !RAPI_ReadFileHeader(w->rec_fd, &w->header)) return fail();
  RAPI_ReadNameHeader(w->rec_fd, w->name_header);
  if (!RAPI_ReadOverwriteInfo(d, &w->overwrite)) return fail();
  w->overwrite = w->overwrite ? 1 : 0;
  uint32_t slot = 0;
  if (!RAPI_ReadTimeindexHeaderInfo(d, &slot)) return fail();
  w->ti_slot = slot % REC_SLOTS;
  w->ti_fd = RAPI_OpenTimeindexInfo(d);
  if (w->ti_fd < 0 || !RAPI_ReadTimeindexInfo(w->ti_fd, w->ti_slot, &w->ti_entry)) return fail();
  w->cal_fd = RAPI_OpenCalendarFile(d);
  if (w->cal_fd < 0) return fail();
  if (!RAPI_ReadEventlistHeaderInfo(d, &w->ev_header)) return fail();
  if (w->ev_header.count > REC_EVENT_RING) w->ev_header.count = REC_EVENT_RING;
  w->ev_header.newest %= REC_EVENT_RING;
  w->ev_fd = RAPI_OpenEventlistInfo(d);
  if (w->ev_fd < 0) return fail();
  w->zero_buf = static_cast<uint8_t*>(std::calloc(1, kCalPositionsBytes));
  if (!w->zero_buf) return fail();
  return w;
}

int RW_Close(RecWriter* w) {
  if (!w) return 0;
  sync();
  close_fd(w->rec_fd);
  close_fd(w->ti_fd);
  close_fd(w->cal_fd);
  close_fd(w->ev_fd);
  sync();
  std::free(w->zero_buf);
  delete w;
  return 1;
}

int RW_GetLastHeaders(RecWriter* w, RecStreamHeader* sh, RecBlockHeader* bh) {
  if (!w || !sh || !bh) return 0;
  if (!RAPI_ReadFileHeader(w->rec_fd, &w->header)) return 0;
  std::memset(sh, 0, sizeof *sh);
  std::memset(bh, 0, sizeof *bh);
  if (w->header.block_count == 0) return 1;
  uint32_t count = w->header.block_count;
  int found = RAPI_ReadLastHeaders(w->rec_fd, &count, sh, bh);
  if (!found) {
    std::memset(sh, 0, sizeof *sh);
    std::memset(bh, 0, sizeof *bh);
  }
  if (count != w->header.block_count) {
    // An interrupted write left unusable entries at the end of the list:
    // the file ends at the last good block.
    CAM_NOTE("MediaVault", "record_write", "(RW_GetLastHeaders #) file %d: %u blocks listed, %u usable\n", w->end_file,
             w->header.block_count, count);
    w->header.block_count = count;
    if (found) {
      w->header.last_date = bh->last_date;
      w->header.last_time = bh->last_time;
      w->header.data_end = bh->next_copy - REC_STREAM_HEADER_SIZE;
    } else {
      w->header.data_end = 0;
    }
    RAPI_WriteFileHeader(w->rec_fd, &w->header, 0, 0);
    RAPI_SyncRecFile(w->rec_fd);
  }
  return 1;
}

int RW_GetFileIndex(RecWriter* w, int* start, int* end, int* wrap) {
  if (!w) return 0;
  if (start) *start = w->start_file;
  if (end) *end = w->end_file;
  if (wrap) *wrap = static_cast<uint32_t>(w->end_file) == w->file_count ? 1 : 0;
  return 1;
}

int RW_GetBlockIndexCount(RecWriter* w) { return w ? static_cast<int>(w->header.block_count) : 0; }
int RW_GetOverwrite(RecWriter* w) { return w ? static_cast<int>(w->overwrite) : 0; }

int RW_SetOverwrite(RecWriter* w) {
  if (!w) return 0;
  if (!w->overwrite) {
    settle_header(w);
    w->overwrite = 1;
    RAPI_WriteOverwriteInfo(w->dir.c_str(), 1);
  }
  return 1;
}

int RW_ResetEvent(RecWriter* w) {
  if (!w) return 0;
  w->prev_events = 0;
  return 1;
}

int RW_WriteData(RecWriter* w, const char* device_name, const uint8_t* batch, uint64_t start, uint64_t size,
                 const uint8_t* list, uint32_t n, uint32_t date, uint32_t time, uint64_t end, int next_file) {
  if (!w || !batch || !list || n == 0) return 0;
  if (start < REC_FIRST_BLOCK || end != start + size || end > REC_DATA_LIMIT) return 0;
  const char* d = w->dir.c_str();
  // Work on copies: the handle changes only when everything reached the card.
  RecFileHeader h = w->header;
  uint8_t name[REC_NAME_HEADER_SIZE];
  std::memcpy(name, w->name_header, sizeof name);
  bool fresh = h.block_count == 0 || next_file;
  if (fresh) {
    std::memset(&h, 0, sizeof h);
    h.magic = 1;
    h.version = REC_VERSION;
    h.word8 = 1;
    // 12 characters, not terminated when the name fills them.
    if (device_name) std::memcpy(h.device_name, device_name, std::min(sizeof h.device_name, std::strlen(device_name)));
    for (auto& o : h.ones) o = 1;
    h.first_date = h.last_date = date;
    h.first_time = h.last_time = time;
    h.file_size = REC_FILE_SIZE;
    h.data_end = end;
    h.block_count = n;
    std::memset(name, 0, sizeof name);
    std::snprintf(reinterpret_cast<char*>(name), sizeof name, "Camera%d", 1);
  } else {
    h.last_date = date;
    h.last_time = time;
    h.data_end = end;
    h.block_count += n;
  }
  if (h.block_count > REC_MAX_BLOCKS) return 0;
  if (end + uint64_t(h.block_count) * REC_BLOCK_HEADER_SIZE > REC_DATA_LIMIT) return 0;

  int old_start = w->start_file, old_end = w->end_file, old_prev = w->prev_end_file;
  uint32_t old_over = w->overwrite;
  int fd = w->rec_fd;
  bool rotated = false;
  auto undo = [&]() {
    if (rotated) {
      if (fd != w->rec_fd) close(fd);
      w->start_file = old_start;
      w->end_file = old_end;
      w->prev_end_file = old_prev;
      RAPI_WriteRecInfo(d, old_start, old_end);
      if (w->overwrite != old_over) {
        w->overwrite = old_over;
        RAPI_WriteOverwriteInfo(d, old_over);
      }
    }
    return 0;
  };
  if (next_file) {
    settle_header(w);
    if (w->header_pending) return 0;
    int fc = static_cast<int>(w->file_count);
    int ns = w->start_file, ne = w->end_file;
    if (ne == fc) {
      ns = 2;
      ne = 1;
    } else if (ne + 1 == fc) {
      ns = 1;
      ne += 1;
    } else {
      ne += 1;
      if (ns != 1) ns += 1;
    }
    rotated = true;
    w->prev_end_file = w->end_file;
    w->start_file = ns;
    w->end_file = ne;
    if (!RAPI_WriteRecInfo(d, ns, ne)) return undo();
    if (!w->overwrite && ne < ns) {
      w->overwrite = 1;
      RAPI_WriteOverwriteInfo(d, 1);
    }
    RecBlockHeader of{}, ol{}, nf{};
    int have_old = RAPI_ReadBlockheaders(d, ne, &of, &ol) && rec_block_sane(of, 1) && ol.type == REC_TYPE_BLOCK;
    int have_next = 0;
    if (ne != fc) have_next = RAPI_ReadBlockheaders(d, ne + 1, &nf, nullptr) && rec_block_sane(nf, 1);
    int nfd = RAPI_OpenRecFile(d, ne);
    if (nfd < 0) return undo();
    fd = nfd;
    w->have_old = have_old;
    w->have_next = have_next;
    w->old_first = of;
    w->old_last = ol;
    w->next_first = nf;
    if (w->overwrite && have_old && !drop_entered_file(w)) return undo();
    // The entered file is emptied on the card before new data lands in it, so
    // an interruption never leaves its old list describing new data. A failure
    // from here on undoes the rotation: the recorder enters the (now empty)
    // file again with its next second.
    RecFileHeader empty = h;
    empty.block_count = 0;
    empty.data_end = 0;
    if (!RAPI_WriteFileHeader(fd, &empty, 1, 1) || !RAPI_SyncRecFile(fd)) return undo();
  }
  // Data and its list entries reach the card first; only then is the header
  // that makes them count written. One flush a second: it carries this
  // batch and the previous second's header, and this header goes with the
  // next one (or earlier, settle_header), so an interruption loses at most
  // the last second and never leaves a header counting data that is not
  // on the card.
  if (!RAPI_WriteRec(fd, batch, start, size)) return undo();
  if (!RAPI_WriteBlockList(fd, list, n, h.block_count)) return undo();
  if (!RAPI_SyncRecFile(fd)) return undo();
  if (fd == w->rec_fd) w->header_pending = 0;
  if (!RAPI_WriteFileHeader(fd, &h, next_file, fresh)) return undo();
  if (fresh && !RAPI_WriteNameHeader(fd, name)) return undo();
  if (fd != w->rec_fd) {
    close_fd(w->rec_fd);
    w->rec_fd = fd;
  }
  w->header = h;
  w->header_pending = 1;
  std::memcpy(w->name_header, name, sizeof name);
  w->new_file = fresh ? 1 : 0;
  return 1;
}

int RW_WriteInfo(RecWriter* w, uint32_t prev_date, uint32_t prev_time, uint32_t date, uint32_t time,
                 uint64_t prev_offset, uint64_t offset, int next_file, uint32_t video_mask, uint64_t events,
                 uint32_t segment, int discontinuity) {
  if (!w) return 0;
  const char* d = w->dir.c_str();
  uint32_t slot = segment % REC_SLOTS;

  // 1. A new segment takes the slot: its calendar starts empty.
  if (discontinuity) {
    settle_header(w);
    int s = static_cast<int>(slot);
    RAPI_CalendarDays(w->cal_fd, s, reinterpret_cast<uint32_t*>(w->zero_buf), REC_CAL_DAYS, 1);
    RAPI_CalendarHours(w->cal_fd, s, 1, reinterpret_cast<uint32_t*>(w->zero_buf), REC_CAL_HOURS, 1);
    RAPI_CalendarMins(w->cal_fd, s, 1, 0, reinterpret_cast<uint32_t*>(w->zero_buf), REC_CAL_MINS, 1);
    RAPI_CalendarPositions(w->cal_fd, s, 1, 0, reinterpret_cast<RecCalendarPosition*>(w->zero_buf), REC_CAL_MINS, 1);
    w->cal_valid = 0;
  }

  // 2. Calendar of this block's minute (the file entered by a rotation left
  // the indexes in RW_WriteData, before it was emptied).
  DateParts p = split(date, time);
  int s = static_cast<int>(slot);
  if (p.ok) {
    uint32_t file = static_cast<uint32_t>(w->end_file);
    auto off32 = static_cast<uint32_t>(offset);
    if (!w->cal_valid || discontinuity) {
      uint32_t words[3] = {};
      RecCalendarPosition pos{};
      RAPI_ReadCalendarInfo(w->cal_fd, s, p.day, p.hour, p.minute, words, &pos);
      if ((words[0] & video_mask) != video_mask || (words[1] & video_mask) != video_mask ||
          (words[2] & video_mask) != video_mask) {
        for (auto& x : words) x |= video_mask;
        if (pos.file == 0) pos = {file, off32};
        settle_header(w);
        RAPI_WriteCalendarInfo(w->cal_fd, s, p.day, p.hour, p.minute, words, &pos);
      }
      std::memcpy(w->c_words, words, sizeof words);
      w->c_pos = pos;
    } else {
      bool day_changed = p.year != w->c_year || p.month != w->c_month || p.day != w->c_day;
      bool hour_changed = day_changed || p.hour != w->c_hour;
      bool min_changed = hour_changed || p.minute != w->c_min;
      // A word of a new day, hour or minute starts from what the card holds.
      if (day_changed) RAPI_CalendarDay(w->cal_fd, s, p.day, &w->c_words[0], 0);
      if (hour_changed) RAPI_CalendarHour(w->cal_fd, s, p.day, p.hour, &w->c_words[1], 0);
      if (min_changed) RAPI_CalendarMin(w->cal_fd, s, p.day, p.hour, p.minute, &w->c_words[2], 0);
      bool dw = day_changed || (w->c_words[0] & video_mask) != video_mask;
      if (dw) {
        settle_header(w);
        w->c_words[0] |= video_mask;
        RAPI_CalendarDay(w->cal_fd, s, p.day, &w->c_words[0], 1);
      }
      bool hw = dw || hour_changed || (w->c_words[1] & video_mask) != video_mask;
      if (hw) {
        settle_header(w);
        w->c_words[1] |= video_mask;
        RAPI_CalendarHour(w->cal_fd, s, p.day, p.hour, &w->c_words[1], 1);
      }
      if (hw || min_changed || (w->c_words[2] & video_mask) != video_mask) {
        settle_header(w);
        w->c_words[2] |= video_mask;
        RAPI_CalendarMin(w->cal_fd, s, p.day, p.hour, p.minute, &w->c_words[2], 1);
      }
      if (min_changed) {
        w->c_pos = {file, off32};
        RAPI_CalendarPosition(w->cal_fd, s, p.day, p.hour, p.minute, &w->c_pos, 1);
      }
    }
    w->cal_valid = 1;
    w->c_year = p.year;
    w->c_month = p.month;
    w->c_day = p.day;
    w->c_hour = p.hour;
    w->c_min = p.minute;
  }

  // 3. Time index: close the segment that ended, open the one that starts.
  if (slot != w->ti_slot || discontinuity) {
    if (w->ti_entry.valid) {
      settle_header(w);
      w->ti_entry.end_date = prev_date;
      w->ti_entry.end_time = prev_time;
      w->ti_entry.end_file = static_cast<uint32_t>(next_file ? w->prev_end_file : w->end_file);
      w->ti_entry.end_offset = prev_offset;
      RAPI_WriteTimeindexInfo(w->ti_fd, w->ti_slot, &w->ti_entry);
    }
  }
  RecTimeIndexEntry cur;
  ti_read(w, slot, &cur);
  if (!(slot == w->ti_slot && !discontinuity && cur.valid && cur.start_date)) {
    settle_header(w);
    RecTimeIndexEntry e{};
    e.valid = 1;
    e.year = static_cast<uint32_t>(p.year);
    e.month = static_cast<uint32_t>(p.month);
    e.start_date = date;
    e.start_time = time;
    e.start_file = static_cast<uint32_t>(w->end_file);
    e.start_offset = offset;
    w->ti_slot = slot;
    w->ti_entry = e;
    RAPI_WriteTimeindexHeaderInfo(d, slot);
    RAPI_WriteTimeindexInfo(w->ti_fd, slot, &e);
  }

  // 4. Event list: one entry per state that rose with this block.
  if (events != w->prev_events) {
    settle_header(w);
    RecEventEntry e{};
    e.date = date;
    e.time = time;
    e.segment = segment;
    e.file = static_cast<uint32_t>(w->end_file);
    e.offset = offset;
    uint32_t written = 0;
    for (uint64_t st : kStates) {
      if ((events & st) && !(w->prev_events & st)) {
        e.state = static_cast<uint32_t>(st);
        uint32_t idx = (w->ev_header.newest + 1) % REC_EVENT_RING;
        RAPI_WriteEventlistInfo(w->ev_fd, idx, &e);
        w->ev_header.newest = idx;
        ++written;
      }
    }
    w->ev_entry = e;
    w->ev_header.count = std::min<uint32_t>(REC_EVENT_RING, w->ev_header.count + written);
    RAPI_WriteEventlistHeaderInfo(d, &w->ev_header);
    w->prev_events = events;
  }
  return 1;
}
