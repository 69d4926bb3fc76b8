// search_api: calendars, positions, event lists, clip sizes and the playback
// block reader over the record card.
#include "record_read.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "camlog.h"
#include "kandor_timefmt.h"
#include "recorder.h"
#include "storage.h"

extern GlobalSetting g_currset;

#define SAPI_TAG "MediaVault"
#define SAPI_SRC "search_api"

namespace {

// A block holds one second of one stream: anything larger is not a block of ours.
constexpr uint32_t kMaxBlockBytes = 16u << 20;
// Upper limit for the card's file count. card_from refuses a larger one, so a file number always
// fits an int.
constexpr uint32_t kMaxFiles = 65535;
// Copy offset of the first block in a record file. Such an offset points at the block header, and
// the stream header sits directly before it.
constexpr uint64_t kFirstCopy = REC_FIRST_BLOCK + REC_STREAM_HEADER_SIZE;  // 4448

// Closes a descriptor on scope exit.
struct Fd {
  // -1 means nothing is held, so 0 counts as a real descriptor here.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor number twice, the second time perhaps after it was
  // given to another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes the old descriptor before taking the new one. reset(-1) just empties the holder.
  void reset(int f) {
    if (fd >= 0) close(fd);
    fd = f;
  }
  bool ok() const { return fd >= 0; }
};

// Opens read-only, retrying when a signal interrupts the call. Returns -1 on failure; otherwise
// the caller owns the descriptor.
int open_ro(const std::string& host) {
  int fd;
  do {
    fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The card as the storage description names it.
struct Card {
  StorageInfo info{};
  std::string dir;  // camera path of the device folder
  uint32_t files = 0;
};

// Fills *c even when it returns false, so the result must be checked. On true there is at least
// one file, which next_file and prev_file need to stay inside the ring.
bool card_from(const StorageInfo& info, Card* c) {
  c->info = info;
  c->dir = strg_record_dir(&c->info);
  c->files = c->info.file_count;
  return !c->dir.empty() && c->files >= 1 && c->files <= kMaxFiles;
}

bool open_card(Card* c) {
  StorageInfo info;
  RecordSetting rs = STRG_RecordSetting();
  if (!STRG_GetInfo(&info, 0, &rs)) return false;
  return card_from(info, c);
}

// File numbers start at 1. A negative int converted to uint32_t becomes huge, so it fails the
// upper bound.
bool file_ok(const Card& c, uint32_t n) { return n >= 1 && n <= c.files; }
// The files form a ring: with 10 files, file 10 is followed by 1, and file 1 is preceded by 10.
int next_file(const Card& c, int n) { return static_cast<uint32_t>(n) >= c.files ? 1 : n + 1; }
int prev_file(const Card& c, int n) { return n <= 1 ? static_cast<int>(c.files) : n - 1; }

// (date, time) as one key, the time cut to the resolution in milliseconds.
uint64_t moment(uint32_t date, uint32_t time, uint32_t res = 1) {
  // Times are packed as HHMMSSmmm, below 1000000000, so the date decides first. Cutting works on
  // decimal digits: 142537250 with res 1000 gives 142537000, and with res 100000 gives 142500000.
  return uint64_t(date) * 1000000000ull + time / res * res;
}

void split_date(uint32_t date, int* y, int* m, int* d) { get_rec_date(date, y, m, d); }
void split_time(uint32_t time, int* h, int* mi, int* s) {
  int ms = 0;
  get_rec_time(time, h, mi, s, &ms, 1);
}

// The day is checked against 31 whatever the month. Callers get a day and month that fit the
// calendar's ranges, not proof that the date exists.
bool date_sane(uint32_t date) {
  int y = 0, m = 0, d = 0;
  split_date(date, &y, &m, &d);
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

// The segments of the time index.
struct Segments {
  RecTimeIndexEntry e[REC_SLOTS];
  // last may pass 127 when the range wraps: first 120 and last 130 mean slots 120 to 127, then 0
  // to 2. The starting values describe an empty range.
  int first = 0, last = -1;  // slots first .. last modulo 128, oldest first
  uint32_t current = 0;
};

// The year and month are stored beside the start date and must agree with it. The loops over days
// rely on this check, because they use the start day as a lower bound for array indexes.
bool entry_sane(const Card& c, const RecTimeIndexEntry& e) {
  if (!e.valid || e.month < 1 || e.month > 12 || e.year < 1 || e.year > 9999) return false;
  int y = 0, m = 0, d = 0;
  split_date(e.start_date, &y, &m, &d);
  if (uint32_t(y) != e.year || uint32_t(m) != e.month || d < 1 || d > 31) return false;
  return file_ok(c, e.start_file);
}

bool load_segments(const Card& c, Segments* s) {
  if (!RAPI_ReadTotalTimeindexInfo(c.dir.c_str(), s->e)) return false;
  // last_datetime indexes the entries with current directly, without going through walk, so its
  // range is settled here.
  if (!RAPI_ReadTimeindexHeaderInfo(c.dir.c_str(), &s->current) || s->current >= REC_SLOTS) return false;
  int f = 0, l = 0;
  // A failure to get a range is not an error: the range stays empty, walk visits nothing and the
  // load still succeeds.
  if (RAPI_GetTimeindexRange(c.dir.c_str(), s->e, &f, &l)) {
    s->first = f;
    s->last = l;
  }
  return true;
}

// Calls fn(slot, entry) over the sane segments, oldest first (newest first
// when reverse), until it returns false.
template <class Fn>
void walk(const Card& c, const Segments& s, bool newest_first, Fn fn) {
  int n = s.last - s.first + 1;
  // The second limit stops a range longer than the ring from visiting a slot twice.
  for (int i = 0; i < n && i < REC_SLOTS; ++i) {
    int k = newest_first ? s.last - i : s.first + i;
    int slot = k % REC_SLOTS;
    // A damaged entry is passed over without telling fn, so a slot the caller waits for may never
    // come.
    if (!entry_sane(c, s.e[slot])) continue;
    if (!fn(slot, s.e[slot])) return;
  }
}

int day_of(uint32_t date) { return static_cast<int>(date % 100); }
// For 142537250 this gives 14, and minute_of gives 1425 % 100 = 25.
int hour_of(uint32_t time) { return static_cast<int>(time / 10000000); }
int minute_of(uint32_t time) { return static_cast<int>(time / 100000 % 100); }

bool valid_dhm(int d, int h, int m) { return d >= 1 && d <= 31 && h >= 0 && h <= 23 && m >= 0 && m <= 59; }

// Returns 0 for a minute that was not recorded, for one out of range and for a failed read alike.
// Callers may therefore pass -1 fields and get "not recorded".
uint32_t min_word(int cal, int slot, int d, int h, int m) {
  uint32_t w = 0;
  if (!valid_dhm(d, h, m) || !RAPI_CalendarMin(cal, slot, d, h, m, &w, 0)) return 0;
  return w;
}

int open_calendar(const Card& c) { return open_ro(rec_path(c.dir.c_str(), "calendar.info")); }

// Newest recorded minute of a slot: its latest day, hour and minute with a word set.
bool slot_last_minute(int cal, int slot, int* day, int* hour, int* minute) {
  uint32_t days[31];
  if (!RAPI_CalendarDays(cal, slot, days, 31, 0)) return false;
  for (int d = 31; d >= 1; --d) {
    // A day whose hours turn out empty does not end the search; the loop falls back to earlier
    // days. The outputs are written only when a minute is found.
    if (!days[d - 1]) continue;
    uint32_t hours[24];
    if (!RAPI_CalendarHours(cal, slot, d, hours, 24, 0)) return false;
    for (int h = 23; h >= 0; --h) {
      if (!hours[h]) continue;
      uint32_t mins[60];
      if (!RAPI_CalendarMins(cal, slot, d, h, mins, 60, 0)) return false;
      for (int m = 59; m >= 0; --m) {
        if (!mins[m]) continue;
        *day = d;
        *hour = h;
        *minute = m;
        return true;
      }
    }
  }
  return false;
}

// Index of the last flag above zero, or -1 when none is set.
int latest(const int32_t* flags, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (flags[i] > 0) return i;
  return -1;
}

// The calendar lists of the requested month.
int datetime_list(const Card& c, const Segments& s, int cal, const SearchRequest* rq, CalendarResult* r) {
  // The lists are built top down: days, then the hours of one day, then the minutes of one hour.
  // Each selection is the requested value if it was recorded, otherwise the latest recorded one,
  // so -1 in the request means "latest". Returns 0 both on a read error and when the month holds
  // nothing.
  std::memset(r, 0, sizeof *r);
  r->year = rq->year;
  r->month = rq->month;
  int sel_d = -1, sel_h = -1, sel_m = -1;
  // A segment is assigned to the month in which it started.
  auto of_month = [&](const RecTimeIndexEntry& e) {
    return int64_t(e.year) == rq->year && int64_t(e.month) == rq->month;
  };
  bool failed = false;
  // Days.
  walk(c, s, true, [&](int slot, const RecTimeIndexEntry& e) {
    if (!of_month(e)) return true;
    uint32_t w[31];
    if (!RAPI_CalendarDays(cal, slot, w, 31, 0)) {
      failed = true;
      return false;
    }
    // Words for days before the segment began are not counted.
    for (int d = 31; d >= day_of(e.start_date); --d)
      if (w[d - 1]) r->days[d - 1] = 1;
    return true;
  });
  if (failed) return 0;
  // latest returns an index, so 1 is added to get a day: with days 3 and 17 recorded and none
  // requested, index 16 becomes day 17. An empty month gives 0, turned into -1 on the next line.
  sel_d = rq->day >= 1 && rq->day <= 31 && r->days[rq->day - 1] ? rq->day : latest(r->days, 31) + 1;
  if (sel_d == 0) sel_d = -1;
  // Hours of the selected day.
  if (sel_d > 0) {
    walk(c, s, true, [&](int slot, const RecTimeIndexEntry& e) {
      int sd = day_of(e.start_date);
      if (!of_month(e) || sd > sel_d) return true;
      uint32_t w[24];
      if (!RAPI_CalendarHours(cal, slot, sel_d, w, 24, 0)) {
        failed = true;
        return false;
      }
      // Hours before the start count for nothing, but only on the start day. A segment begun at
      // 14:25 is read from hour 14 on that day and from hour 0 on later ones.
      int from = sd == sel_d ? hour_of(e.start_time) : 0;
      for (int h = 23; h >= from && h >= 0; --h)
        if (w[h]) r->hours[h] = 1;
      return true;
    });
    if (failed) return 0;
    sel_h = rq->hour >= 0 && rq->hour <= 23 && r->hours[rq->hour] ? rq->hour : latest(r->hours, 24);
  }
  // Minutes of the selected hour: how many segments recorded each.
  if (sel_h >= 0) {
    walk(c, s, true, [&](int slot, const RecTimeIndexEntry& e) {
      int sd = day_of(e.start_date), sh = hour_of(e.start_time);
      if (!of_month(e) || sd > sel_d || (sd == sel_d && sh > sel_h)) return true;
      uint32_t w[60];
      if (!RAPI_CalendarMins(cal, slot, sel_d, sel_h, w, 60, 0)) {
        failed = true;
        return false;
      }
      // The same cut for minutes applies only when both the selected day and the selected hour are
      // those of the start.
      int from = sd == sel_d && sh == sel_h ? minute_of(e.start_time) : 0;
      for (int m = 59; m >= from && m >= 0; --m)
        if (w[m]) r->minutes[m] += 1;
      return true;
    });
    if (failed) return 0;
    sel_m = rq->minute >= 0 && rq->minute <= 59 && r->minutes[rq->minute] > 0 ? rq->minute : latest(r->minutes, 60);
    // Overlaps show only where they last longer than one minute.
    int32_t v[60];
    // The neighbours are compared in a copy, so lowering one minute cannot affect the test of the
    // next. Counts 1, 2, 1 become 1, 1, 1, while 1, 2, 2, 1 stay. Minutes 0 and 59 have one
    // neighbour each, as the adjoining hours are not looked at.
    std::memcpy(v, r->minutes, sizeof v);
    for (int m = 0; m < 60; ++m) {
      if (v[m] <= 1) continue;
      bool left = m > 0 && v[m - 1] > 1, right = m < 59 && v[m + 1] > 1;
      if (!left && !right) r->minutes[m] = 1;
    }
  }
  // "None selected" is reported as 0. Hour 0 and minute 0 are also real values, so the flag arrays
  // have to be consulted to tell the two apart.
  r->day = sel_d < 0 ? 0 : sel_d;
  r->hour = sel_h < 0 ? 0 : sel_h;
  r->minute = sel_m < 0 ? 0 : sel_m;
  return sel_d > 0 ? 1 : 0;
}

bool month_ok(const SearchRequest* rq) { return rq->year != 0 && rq->month >= 1 && rq->month <= 12; }

// Opens what every calendar routine needs.
struct Env {
  Card card;
  Segments segs;
  Fd cal;
  bool open() {
    // The order matters: the segments and the calendar are both found through the card's folder.
    // The calendar descriptor is closed when the Env goes out of scope.
    if (!open_card(&card) || !load_segments(card, &segs)) return false;
    cal.reset(open_calendar(card));
    return cal.ok();
  }
};

int calendar(SearchRequest* rq, CalendarResult* r) {
  if (!rq || !r) return 0;
  Env env;
  if (!env.open()) {
    std::memset(r, 0, sizeof *r);
    return 0;
  }
  return datetime_list(env.card, env.segs, env.cal.fd, rq, r);
}

// Looks only at the segment marked current and does not search older ones. *out is left alone on
// failure; on success its seconds are 0.
bool last_datetime(Env& env, SearchRequest* out) {
  const RecTimeIndexEntry& e = env.segs.e[env.segs.current];
  if (!entry_sane(env.card, e)) return false;
  int d, h, m;
  if (!slot_last_minute(env.cal.fd, static_cast<int>(env.segs.current), &d, &h, &m)) return false;
  *out = SearchRequest{int32_t(e.year), int32_t(e.month), d, h, m, 0};
  return true;
}

// Segments of the month that recorded the minute.
int max_time_count(Env& env, const SearchRequest* at) {
  // Occurrences are numbered from the oldest segment up, so this count is also the occurrence
  // number of the newest segment that holds the minute.
  int n = 0;
  walk(env.card, env.segs, false, [&](int slot, const RecTimeIndexEntry& e) {
    if (int64_t(e.year) == at->year && int64_t(e.month) == at->month &&
        min_word(env.cal.fd, slot, at->day, at->hour, at->minute))
      ++n;
    return true;
  });
  return n;
}

// ---- reading blocks -----------------------------------------------------------

// One record file, read-only, with its block count.
struct RecFile {
  Fd fd;
  int n = 0;
  uint32_t blocks = 0;
  bool open(const Card& c, int file) {
    // State is cleared first, so after a failed open n and blocks are 0 and no number of the
    // previous file remains. Callers walking the ring keep their own file number for that reason.
    fd.reset(-1);
    n = 0;
    blocks = 0;
    if (!file_ok(c, static_cast<uint32_t>(file))) return false;
    fd.reset(open_ro(rec_file_path(c.dir.c_str(), file)));
    RecFileHeader h;
    if (!fd.ok() || !RAPI_ReadFileHeader(fd.fd, &h)) return false;
    n = file;
    // The count from the card is capped, because it is later used to compute offsets into the
    // block list.
    blocks = h.block_count > REC_MAX_BLOCKS ? REC_MAX_BLOCKS : h.block_count;
    return true;
  }
};

// The headers of a block at a header-copy offset, checked to be the block numbered block_no (0: any).
bool read_block(int fd, uint64_t copy, uint32_t block_no, RecStreamBlockHeader* out) {
  // Every link and calendar offset passes through here before it is followed.
  if (copy < kFirstCopy || copy >= REC_FILE_SIZE) return false;
  if (!RAPI_ReadStreamBlockheader(fd, copy - REC_STREAM_HEADER_SIZE, out)) return false;
  // The block must carry the expected number and name its own offset, and its stream header must
  // agree. A link that leads to the wrong place is refused instead of being played.
  if (!rec_block_sane(out->block, block_no) || out->block.copy_offset != copy) return false;
  return out->stream.offset == out->block.stream_offset;
}

// The last block of a file, through its block list.
bool read_last_block(const RecFile& f, RecStreamBlockHeader* out) {
  if (f.blocks < 1) return false;
  RecBlockHeader b;
  // The list entry for the last block is only a signpost: its copy_offset leads to the real
  // headers, which are checked again under the same number.
  if (!rec_pread(f.fd.fd, &b, sizeof b, rec_block_list_offset(f.blocks)) || !rec_block_sane(b, f.blocks)) return false;
  return read_block(f.fd.fd, b.copy_offset, f.blocks, out);
}

bool block_has_video(const RecStreamBlockHeader& h) { return h.stream.video_code != 0; }

// Walks from the minute position to the block to play from.
bool walk_to_block(const Card& c, RecFile& f, SapiPosition* pos, uint64_t want, uint32_t res, bool reverse) {
  // Forward, the goal is the first block with video at or after want; in reverse, the last one at
  // or before it. f may end up on another file, while *pos changes only on success.
  RecStreamBlockHeader h = pos->header;
  // Block times are cut to the same resolution as want. At minute resolution each block of 14:25
  // compares equal to 14:25:00.
  auto at = [&](const RecStreamBlockHeader& x) { return moment(x.block.date, x.block.time, res); };
  if (reverse) {
    // Start from the last block of the minute that is not after the moment.
    while (h.block.block_no < f.blocks) {
      RecStreamBlockHeader n;
      // An unreadable block ends this run without an error, and the search goes back from the last
      // good one.
      if (!read_block(f.fd.fd, h.block.next_copy, h.block.block_no + 1, &n) || at(n) > want) break;
      h = n;
    }
  }
  // Counts file changes over the whole walk and is not reset when a block is found. Without it, a
  // card with no matching block would be circled forever.
  uint32_t file_changes = 0;
  for (;;) {
    if (block_has_video(h) && (reverse ? at(h) <= want : at(h) >= want)) {
      pos->file = f.n;
      pos->position = static_cast<uint32_t>(h.block.copy_offset);
      pos->header = h;
      return true;
    }
    RecStreamBlockHeader n;
    bool got;
    if (!reverse) {
      // An unreadable next block is handled like the end of the file: the walk moves on to the
      // next file.
      got = h.block.block_no < f.blocks && read_block(f.fd.fd, h.block.next_copy, h.block.block_no + 1, &n);
    } else {
      got = h.block.block_no > 1 && read_block(f.fd.fd, h.block.prev_copy, h.block.block_no - 1, &n);
    }
    // Off the end of this file: on in the ring, one lap at most.
    int cur = f.n;
    while (!got) {
      if (++file_changes > c.files) return false;
      cur = reverse ? prev_file(c, cur) : next_file(c, cur);
      // Empty or unreadable files are skipped but still use up part of the lap. cur holds the
      // place, since f.n is 0 after a failed open.
      if (!f.open(c, cur) || f.blocks < 1) continue;
      got = reverse ? read_last_block(f, &n) : read_block(f.fd.fd, kFirstCopy, 1, &n);
    }
    h = n;
  }
}

// Strict lookup: it picks the segment, takes the minute's position from the calendar, then walks
// to the block. It fails when the minute was not recorded; seek_or_nearest adds the fallback. *out
// is written only on success.
bool seek(const Card& c, const Segments& s, int cal, uint32_t date, uint32_t time, int occurrence, int reverse,
          SapiPosition* out) {
  if (!date_sane(date) || occurrence < 1) return false;
  int y, mo, d, h, mi, sec;
  split_date(date, &y, &mo, &d);
  split_time(time, &h, &mi, &sec);
  // Without seconds the request means the whole minute. A segment begun at 14:25:40 matches
  // 14:25:00, since both cut to 142500000, but does not match 14:25:30, which is compared by the
  // second.
  uint32_t res = sec != 0 ? 1000 : 100000;
  uint64_t want = moment(date, time, res);
  int found = -1, n = 0;
  walk(c, s, false, [&](int slot, const RecTimeIndexEntry& e) {
    if (int(e.year) != y || int(e.month) != mo) return true;
    if (moment(e.start_date, e.start_time, res) > want) return true;
    // An end date of 0 marks a segment still being recorded, so no upper bound applies.
    if (e.end_date != 0 && moment(e.end_date, e.end_time, res) < want) return true;
    if (!min_word(cal, slot, d, h, mi)) return true;
    // Only segments that hold the minute are counted, oldest first: occurrence 2 is the second one
    // to have recorded it.
    if (++n == occurrence) {
      found = slot;
      return false;
    }
    return true;
  });
  if (found < 0) return false;
  uint32_t words[3];
  RecCalendarPosition p;
  if (!RAPI_ReadCalendarInfo(cal, found, d, h, mi, words, &p)) return false;
  // The position is used only if all three words are set, and its file and offset are checked
  // before anything is opened.
  if (!words[0] || !words[1] || !words[2] || !file_ok(c, p.file) || p.offset < kFirstCopy) return false;
  RecFile f;
  if (!f.open(c, static_cast<int>(p.file))) return false;
  SapiPosition pos;
  // The calendar gives an offset but no block number, so any number is accepted here and then
  // compared with the file's count.
  if (!read_block(f.fd.fd, p.offset, 0, &pos.header)) return false;
  if (pos.header.block.block_no > f.blocks) return false;
  pos.file = f.n;
  pos.position = p.offset;
  if (!walk_to_block(c, f, &pos, want, res, reverse != 0)) return false;
  *out = pos;
  return true;
}

// End of a segment: its end, or for one still recording its newest minute.
uint64_t segment_end(int cal, int slot, const RecTimeIndexEntry& e) {
  if (e.end_date) return moment(e.end_date, e.end_time);
  int d, h, m;
  if (!slot_last_minute(cal, slot, &d, &h, &m)) return moment(e.start_date, e.start_time);
  // Calendar entries reach down to the minute, so the whole newest minute is counted as recorded:
  // 14:25 ends at 142559999.
  return moment(get_date_num(int(e.year), int(e.month), d), get_time_num(h, m, 59, 999, 1));
}

// Replaces the moment by a recorded one: the start of the oldest segment if it comes too early,
// the newest minute if too late, otherwise the next recorded minute. The three values stay
// unchanged when it returns false.
bool nearest(Env& env, uint32_t* date, uint32_t* time, int* occurrence) {
  uint64_t want = moment(*date, *time);
  const Card& c = env.card;
  int cal = env.cal.fd;
  bool any = false, before = false, after = false;
  RecTimeIndexEntry oldest{};
  walk(c, env.segs, false, [&](int slot, const RecTimeIndexEntry& e) {
    if (!any) oldest = e;
    any = true;
    if (moment(e.start_date, e.start_time) < want) before = true;
    if (segment_end(cal, slot, e) > want) after = true;
    return true;
  });
  if (!any) return false;
  auto answer_minute = [&](uint32_t d, int h, int m, int occ) {
    *date = d;
    *time = get_time_num(h, m, 0, 0, 1);
    *occurrence = occ;
    return true;
  };
  // Answers are cut to the minute, so a following seek compares by the minute and still matches a
  // segment that began some seconds into it.
  if (!before) return answer_minute(oldest.start_date, hour_of(oldest.start_time), minute_of(oldest.start_time), 1);
  if (!after) {
    SearchRequest last;
    if (last_datetime(env, &last)) {
      uint32_t ld = get_date_num(last.year, last.month, last.day);
      uint32_t lt = get_time_num(last.hour, last.minute, 0, 0, 1);
      // The newest minute is accepted only if it lies before the moment; otherwise the general
      // search below takes over.
      if (moment(ld, lt) < want) {
        int n = max_time_count(env, &last);
        return answer_minute(ld, last.hour, last.minute, n > 0 ? n : 1);
      }
    }
  }
  // The oldest segment that ends after the moment: it holds the moment, or is
  // the first one after a gap.
  int slot = -1;
  RecTimeIndexEntry seg{};
  walk(c, env.segs, false, [&](int sl, const RecTimeIndexEntry& e) {
    slot = sl;
    seg = e;
    // If no segment ends after the moment, the walk runs out and slot and seg keep the newest sane
    // segment.
    return segment_end(cal, sl, e) <= want;
  });
  if (slot < 0) return false;
  // The moment falls in a gap, so playback would begin where the next segment does.
  if (moment(seg.start_date, seg.start_time) > want)
    return answer_minute(seg.start_date, hour_of(seg.start_time), minute_of(seg.start_time), 1);
  int y, mo, d, h, mi, sec;
  split_date(*date, &y, &mo, &d);
  split_time(*time, &h, &mi, &sec);
  uint32_t days[31];
  if (!RAPI_CalendarDays(cal, slot, days, 31, 0)) return false;
  // The lower bounds apply only to the requested day and, within it, the requested hour; later
  // ones start at 0. For 14:25 with 14:10 and 15:02 recorded, hour 14 gives nothing from minute 25
  // on, so 15:02 is the answer.
  for (int dd = d < 1 ? 1 : d; dd <= 31; ++dd) {
    if (!days[dd - 1]) continue;
    uint32_t hours[24];
    if (!RAPI_CalendarHours(cal, slot, dd, hours, 24, 0)) return false;
    for (int hh = dd == d ? h : 0; hh <= 23; ++hh) {
      if (hh < 0 || !hours[hh]) continue;
      uint32_t mins[60];
      if (!RAPI_CalendarMins(cal, slot, dd, hh, mins, 60, 0)) return false;
      for (int mm = dd == d && hh == h ? mi : 0; mm <= 59; ++mm)
        if (mm >= 0 && mins[mm]) return answer_minute(get_date_num(int(seg.year), int(seg.month), dd), hh, mm, 1);
    }
  }
  return false;
}

// The moment is passed by value, so the caller does not learn that it was shifted. Only one second
// attempt is made.
bool seek_or_nearest(Env& env, uint32_t date, uint32_t time, int occurrence, int reverse, SapiPosition* out) {
  if (seek(env.card, env.segs, env.cal.fd, date, time, occurrence, reverse, out)) return true;
  if (!nearest(env, &date, &time, &occurrence)) return false;
  return seek(env.card, env.segs, env.cal.fd, date, time, occurrence, reverse, out);
}

// Cumulative video and audio bytes of a file's last block.
bool file_totals(const Card& c, int n, uint64_t* video, uint64_t* audio) {
  RecFile f;
  RecStreamBlockHeader h;
  // The running totals of the last block stand for the whole file. Returns false for an empty file
  // as well as for an unreadable one.
  if (!f.open(c, n) || !read_last_block(f, &h)) return false;
  *video = h.block.file_video_bytes;
  *audio = h.block.file_audio_bytes;
  return true;
}

// Limits the packed HHMMSS number as a whole, not each field, so 239999 passes. The later
// multiplication by 1000 then stays below 1000000000, which moment needs.
bool time_ok(uint32_t hhmmss) { return hhmmss <= 246060; }

}  // namespace

// ---- calendars ----------------------------------------------------------------

int SAPI_GetLastCalendar(SearchRequest* rq, CalendarResult* r) {
  if (!rq || !r) return 0;
  Env env;
  std::memset(r, 0, sizeof *r);
  if (!env.open()) return 0;
  // With no newest minute the request is zeroed. The list call then finds nothing for month 0, so
  // the caller gets an empty result along with the 0.
  if (!last_datetime(env, rq)) {
    std::memset(rq, 0, sizeof *rq);
    datetime_list(env.card, env.segs, env.cal.fd, rq, r);
    return 0;
  }
  return datetime_list(env.card, env.segs, env.cal.fd, rq, r);
}

int SAPI_GetMonthCalendar(SearchRequest* rq, CalendarResult* r) {
  if (!rq || !r || !month_ok(rq)) return 0;
  // Overwrites the caller's request: -1 makes datetime_list choose the latest day, hour and
  // minute. The day and hour variants do the same for their finer fields.
  rq->day = rq->hour = rq->minute = -1;
  return calendar(rq, r);
}

int SAPI_GetDayCalendar(SearchRequest* rq, CalendarResult* r) {
  if (!rq || !r || !month_ok(rq) || rq->day < 1 || rq->day > 31) return 0;
  rq->hour = rq->minute = -1;
  return calendar(rq, r);
}

int SAPI_GetHourCalendar(SearchRequest* rq, CalendarResult* r) {
  if (!rq || !r || !month_ok(rq) || rq->day < 1 || rq->day > 31) return 0;
  rq->minute = -1;
  return calendar(rq, r);
}

// Keeps all the requested fields, though a minute that was not recorded still gives way to the
// latest one.
int SAPI_GetMinCalendar(SearchRequest* rq, CalendarResult* r) {
  if (!rq || !r || !month_ok(rq) || rq->day < 1 || rq->day > 31) return 0;
  return calendar(rq, r);
}

// Finds which occurrence of the requested minute belongs to a given slot. It uses the request's
// own hour and minute, not those selected in r, so an hour of -1 yields 0.
int SAPI_GetIndexCalendar(SearchRequest* rq, CalendarResult* r, int slot, int* occurrence) {
  if (!rq || !r || !occurrence || !month_ok(rq) || rq->day < 1 || rq->day > 31) return 0;
  Env env;
  if (!env.open()) return 0;
  if (!datetime_list(env.card, env.segs, env.cal.fd, rq, r)) return 0;
  // Brings any slot number into the ring, negative ones included: -1 becomes 127 and 130 becomes
  // 2.
  int want = ((slot % REC_SLOTS) + REC_SLOTS) % REC_SLOTS;
  int n = 0;
  bool stopped = false;
  walk(env.card, env.segs, false, [&](int sl, const RecTimeIndexEntry& e) {
    bool recorded = int64_t(e.year) == rq->year && int64_t(e.month) == rq->month &&
                    min_word(env.cal.fd, sl, rq->day, rq->hour, rq->minute);
    if (recorded) ++n;
    if (sl == want) {
      // The slot itself must have recorded the minute, or the number would name another segment.
      stopped = recorded;
      return false;
    }
    return true;
  });
  if (!stopped || n == 0) return 0;
  *occurrence = n;
  return 1;
}

int SAPI_GetGotoFirst(SearchRequest* rq, int* occurrence) {
  if (!rq || !occurrence) return 0;
  // The first moment comes from the oldest segment, hence occurrence 1.
  if (!get_first_datetime(rq)) return 0;
  *occurrence = 1;
  return 1;
}

int SAPI_GetGotoLast(SearchRequest* rq, int* occurrence) {
  if (!rq || !occurrence) return 0;
  Env env;
  if (!env.open() || !last_datetime(env, rq)) return 0;
  // Pairs the newest minute with its highest occurrence number, so that the two together lead to
  // the newest recording.
  int n = max_time_count(env, rq);
  if (n == 0) return 0;
  *occurrence = n;
  return 1;
}

int get_last_datetime(SearchRequest* out) {
  if (!out) return 0;
  Env env;
  return env.open() && last_datetime(env, out) ? 1 : 0;
}

int get_first_datetime(SearchRequest* out) {
  if (!out) return 0;
  Card c;
  Segments s;
  if (!open_card(&c) || !load_segments(c, &s)) return 0;
  bool found = false;
  // Stops at the first sane segment. The time index alone supplies the answer, seconds included,
  // so the calendar is not opened.
  walk(c, s, false, [&](int, const RecTimeIndexEntry& e) {
    int y, m, d, h, mi, sec;
    split_date(e.start_date, &y, &m, &d);
    split_time(e.start_time, &h, &mi, &sec);
    *out = SearchRequest{y, m, d, h, mi, sec};
    found = true;
    return false;
  });
  return found ? 1 : 0;
}

int get_max_time_count(const SearchRequest* at) {
  if (!at) return 0;
  Env env;
  return env.open() ? max_time_count(env, at) : 0;
}

// ---- positions ------------------------------------------------------------------

int get_stream_block_header(uint32_t date, uint32_t time, int occurrence, int reverse, SapiPosition* out) {
  if (!out) return 0;
  Env env;
  if (!env.open()) return 0;
  // Takes the time as HHMMSSmmm and reports failure for an unrecorded minute.
  // SAPI_GetStreamBlockHeader takes HHMMSS and accepts the nearest recording instead.
  return seek(env.card, env.segs, env.cal.fd, date, time, occurrence, reverse, out) ? 1 : 0;
}

int get_nearest_datetime(uint32_t* date, uint32_t* time, int* occurrence) {
  if (!date || !time || !occurrence) return 0;
  Env env;
  if (!env.open()) return 0;
  return nearest(env, date, time, occurrence) ? 1 : 0;
}

int SAPI_GetStreamBlockHeader(uint32_t date, uint32_t time, int occurrence, int reverse, RecStreamBlockHeader* header) {
  if (!header || !time_ok(time)) return 0;
  Env env;
  if (!env.open()) return 0;
  SapiPosition p;
  // HHMMSS becomes HHMMSSmmm: 142530 is looked up as 142530000.
  if (!seek_or_nearest(env, date, time * 1000, occurrence, reverse, &p)) return 0;
  *header = p.header;
  return 1;
}

// ---- clip size -------------------------------------------------------------------

int SAPI_GetClipcopy(const SearchRequest* start, const SearchRequest* end, int media, int with_audio, uint64_t* size) {
  if (!start || !end || !size) return 0;
  Env env;
  if (!env.open()) return 0;
  // Both ends use the first occurrence and a forward search, and each may shift to the nearest
  // recorded minute.
  auto position = [&](const SearchRequest* rq, SapiPosition* p) {
    uint32_t d = get_date_num(rq->year, rq->month, rq->day);
    uint32_t t = get_time_num(rq->hour, rq->minute, rq->second, 0, 1);
    return d != 0 && seek_or_nearest(env, d, t, 1, 0, p);
  };
  SapiPosition a, b;
  if (!position(start, &a) || !position(end, &b)) return 0;
  // An end before the start has no size (it is not a lap of the ring).
  if (moment(b.header.block.date, b.header.block.time) < moment(a.header.block.date, a.header.block.time)) return 0;
  // Without bit 0 in media the call succeeds and leaves *size as it was.
  if (!(media & 1)) return 1;
  const RecBlockHeader& s = a.header.block;
  const RecBlockHeader& e = b.header.block;
  // Kept apart and added to *size at the end. The caller must therefore initialise *size, and a
  // failure leaves its running sum unchanged.
  uint64_t add = 0;
  if (a.file == b.file) {
    // Running totals that go backwards are refused, because the unsigned subtraction would wrap to
    // a huge size.
    if (e.file_video_bytes < s.file_video_bytes || e.file_audio_bytes < s.file_audio_bytes) return 0;
    add = e.file_video_bytes - s.file_video_bytes;
    if (with_audio) add += e.file_audio_bytes - s.file_audio_bytes;
  } else {
    uint64_t tv = 0, ta = 0;
    if (!file_totals(env.card, a.file, &tv, &ta) || tv < s.file_video_bytes || ta < s.file_audio_bytes) return 0;
    // What the start file contributes plus the end file up to its block. With a file total of 900,
    // a running total of 500, 40 bytes in the start block and 300 at the end block, this gives
    // 740.
    add = tv - s.file_video_bytes + s.video_bytes + e.file_video_bytes;
    if (with_audio) add += ta - s.file_audio_bytes + s.audio_bytes + e.file_audio_bytes;
    uint32_t laps = 0;
    // Visits the files strictly between the two ends: with 10 files, from 9 to 2, it adds files 10
    // and 1.
    for (int f = next_file(env.card, a.file); f != b.file; f = next_file(env.card, f)) {
      if (++laps > env.card.files) return 0;
      uint64_t v = 0, au = 0;
      if (!file_totals(env.card, f, &v, &au)) continue;  // an empty file adds nothing
      add += v;
      if (with_audio) add += au;
    }
  }
  *size += add;
  return 1;
}

// ---- events -----------------------------------------------------------------------

int SAPI_GetEventList(const EventFilter* filter, uint32_t* count, RecEventEntry** list) {
  // Returns 1 with a null list when nothing matches, and 0 on failure. A list that is returned
  // comes from malloc and belongs to the caller, who must free it.
  if (!filter || !count || !list) return 0;
  *count = 0;
  *list = nullptr;
  if (!filter->start_date || !filter->end_date) return 0;
  Card c;
  if (!open_card(&c)) return 0;
  RecEventlistHeader h;
  if (!RAPI_ReadEventlistHeaderInfo(c.dir.c_str(), &h)) return 0;
  // Both numbers feed the allocation size and the ring arithmetic below, so they are checked
  // before use.
  if (h.count > REC_EVENT_RING || h.newest >= REC_EVENT_RING) {
    CAM_ERR(SAPI_TAG, SAPI_SRC, "(SAPI_GetEventList #) event list header %u/%u out of range\n", h.count, h.newest);
    return 0;
  }
  if (h.count == 0) return 1;
  Fd fd(open_ro(rec_path(c.dir.c_str(), "eventlist.info")));
  if (!fd.ok()) return 0;
  auto* all = static_cast<RecEventEntry*>(std::malloc(size_t(h.count) * sizeof(RecEventEntry)));
  if (!all) return 0;
  bool ok;
  // With count 100 and newest 29, 70 older entries are read from the end of the ring and then
  // entries 0 to 29. Either branch leaves the array oldest first.
  if (h.newest + 1 < h.count) {
    // Wrapped: the older part at the end of the ring, then 0 .. newest.
    uint32_t older = h.count - h.newest - 1;
    ok = RAPI_ReadEventlistInfo(fd.fd, REC_EVENT_RING - older, older, all) &&
         RAPI_ReadEventlistInfo(fd.fd, 0, h.newest + 1, all + older);
  } else {
    ok = RAPI_ReadEventlistInfo(fd.fd, h.newest + 1 - h.count, h.count, all);
  }
  if (!ok) {
    std::free(all);
    return 0;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < h.count; ++i) {
    const RecEventEntry& e = all[i];
    // A state of 0 in the filter accepts every state.
    if (filter->state && e.state != filter->state) continue;
    if (e.date < filter->start_date || e.date > filter->end_date) continue;
    // Matches are moved down in the same array. n never passes i, so no entry is overwritten
    // before it has been examined.
    all[n++] = e;
  }
  if (n == 0) {
    std::free(all);
    return 1;
  }
  *count = n;
  *list = all;
  return 1;
}

// ---- playback reader ------------------------------------------------------------------

namespace {

// Must run before read_frames, which stores a new buffer pointer without freeing the old one.
void clear_buffer(RecordReaderState* r) {
  std::free(r->frame_buffer);
  r->frame_buffer = nullptr;
  r->buffer_length = 0;
  r->video_frames = r->video_frames2 = r->frames = r->media_frames = 0;
}

bool frame_ok(const RecFrameHeader& f) { return f.type == REC_TYPE_FRAME && f.zero_8 == 0; }

// Reads the frames of block h of the open file into the reader's buffer.
bool read_frames(RecordReaderState* r, const RecStreamBlockHeader& h) {
  // Works in one of three ways: it takes the whole area when the streams played are exactly those
  // stored, a single key frame, or the media frames picked from the chain. It can return true with
  // no buffer when the block has nothing to play.
  const RecBlockHeader& b = h.block;
  int fd = r->record_file;
  uint64_t area = b.copy_offset + REC_BLOCK_HEADER_SIZE;
  // The block ends where the next block's stream header begins.
  uint64_t block_end = b.next_copy - REC_STREAM_HEADER_SIZE;
  if (b.bytes > kMaxBlockBytes || area + b.bytes > block_end) return false;
  bool ch0 = (r->playing & 1) && (b.video_mask & 1);
  if (!r->key_frames_only && uint32_t(r->playing) == b.video_mask) {
    // malloc(0) may return null, which would look like a lack of memory, so an empty block asks
    // for one byte.
    auto* buf = static_cast<uint8_t*>(std::malloc(b.bytes ? b.bytes : 1));
    if (!buf) return false;
    if (b.bytes && !rec_pread(fd, buf, b.bytes, area)) {
      std::free(buf);
      return false;
    }
    // Every record must be a whole frame inside the area.
    for (uint64_t at = 0; at < b.bytes;) {
      RecFrameHeader f;
      if (b.bytes - at < sizeof f) {
        std::free(buf);
        return false;
      }
      std::memcpy(&f, buf + at, sizeof f);
      // The length is compared with what remains, not added to the position first. The size test
      // above ensures that this subtraction cannot wrap.
      if (!frame_ok(f) || f.length > b.bytes - at - sizeof f) {
        std::free(buf);
        return false;
      }
      at += sizeof f + f.length;
    }
    r->frame_buffer = buf;
    r->buffer_length = int32_t(b.bytes);
    r->video_frames = r->video_frames2 = int32_t(b.video_frames);
    // The buffer holds each frame of the block here, event frames included; media_frames leaves
    // the latter out.
    r->frames = int32_t(b.video_frames + b.audio_frames + b.event_frames);
    r->media_frames = int32_t(b.video_frames + b.audio_frames);
    return true;
  }
  if (!ch0) return true;  // nothing of channel 0 to play here
  if (r->key_frames_only) {
    // The key frame may lie in an earlier block of the file.
    RecFrameHeader f;
    uint64_t k = b.key_offset;
    // The offset comes from the card, so it is bounded before the first read. The frame's full
    // length is then bounded before memory is allocated.
    if (k < REC_FIRST_BLOCK + 264 || k + sizeof f > REC_DATA_LIMIT) return false;
    if (!rec_pread(fd, &f, sizeof f, k) || !frame_ok(f) || f.length > kMaxBlockBytes ||
        k + sizeof f + f.length > REC_DATA_LIMIT)
      return false;
    size_t n = sizeof f + f.length;
    auto* buf = static_cast<uint8_t*>(std::malloc(n));
    if (!buf) return false;
    // The frame header has already been read, so only the payload is fetched from the file.
    std::memcpy(buf, &f, sizeof f);
    if (f.length && !rec_pread(fd, buf + sizeof f, f.length, k + sizeof f)) {
      std::free(buf);
      return false;
    }
    r->frame_buffer = buf;
    r->buffer_length = int32_t(n);
    r->video_frames = r->video_frames2 = 1;
    r->frames = r->media_frames = 1;
    return true;
  }
  // Frame by frame along the chain, media frames only.
  auto* buf = static_cast<uint8_t*>(std::malloc(b.bytes ? b.bytes : 1));
  if (!buf) return false;
  uint64_t at = b.first_frame, len = 0;
  // The stored frame counts limit how many links are followed.
  uint32_t records = 0, limit = b.video_frames + b.audio_frames + b.event_frames;
  int32_t video = 0, media = 0;
  while (at != 0 && records < limit) {
    RecFrameHeader f;
    // The bounds are tested before the read, and the length only after the header has proved to be
    // a frame.
    if (at < area || at + sizeof f > block_end || !rec_pread(fd, &f, sizeof f, at) || !frame_ok(f) ||
        f.length > block_end - at - sizeof f) {
      std::free(buf);
      return false;
    }
    ++records;
    if (f.kind == 1 || f.kind == 2) {
      // Frame lengths were checked against the end of the block, but the buffer has b.bytes; this
      // test keeps the copy inside it.
      if (len + sizeof f + f.length > b.bytes) {
        std::free(buf);
        return false;
      }
      std::memcpy(buf + len, &f, sizeof f);
      if (f.length && !rec_pread(fd, buf + len + sizeof f, f.length, at + sizeof f)) {
        std::free(buf);
        return false;
      }
      len += sizeof f + f.length;
      ++media;
      if (f.kind == 1) ++video;
    }
    // The chain only runs forwards inside the block.
    if (f.next != 0 && f.next < at + sizeof f + f.length) break;
    at = f.next;
  }
  r->frame_buffer = buf;
  r->buffer_length = int32_t(len);
  r->video_frames = r->video_frames2 = video;
  // Counts the frames skipped on the chain too, so it can exceed the number in the buffer.
  // media_frames is the number actually copied.
  r->frames = int32_t(records);
  r->media_frames = media;
  return true;
}

bool reopen(RecordReaderState* r, const Card& c, int file, uint32_t* blocks) {
  // The new file is opened and its header read before the old one is closed. On failure the reader
  // keeps its old file and block count.
  int fd = open_ro(rec_file_path(c.dir.c_str(), file));
  if (fd < 0) return false;
  RecFileHeader h;
  if (!RAPI_ReadFileHeader(fd, &h)) {
    close(fd);
    return false;
  }
  // In the reader 0 means "no file", unlike in Fd, which uses -1.
  if (r->record_file > 0) close(r->record_file);
  r->record_file = fd;
  r->current_file = file;
  *blocks = h.block_count > REC_MAX_BLOCKS ? REC_MAX_BLOCKS : h.block_count;
  r->block_count = int32_t(*blocks);
  return true;
}

// The mark lasts until the next seek clears it; until then SAPI_GetPBStream returns 0.
void end_of_data(RecordReaderState* r) {
  r->current_mode = 1;
  r->end_of_data = 1;
}

// Finds the block after base (before it when reverse) into next_block.
void advance(RecordReaderState* r, const RecBlockHeader& cur, const Card& c, int start_file, int end_file,
             int writer_blocks) {
  RecStreamBlockHeader n;
  if (!r->reverse) {
    uint32_t blocks = uint32_t(r->block_count);
    // In the file being written the block count grows, so the writer's present number replaces the
    // one read when the file was opened. Playback stops at the writer's last block.
    if (r->current_file == end_file) {
      blocks = writer_blocks > 0 ? uint32_t(writer_blocks) : 0;
      if (cur.block_no >= blocks) return end_of_data(r);
    }
    if (cur.block_no < blocks) {
      if (!read_block(r->record_file, cur.next_copy, cur.block_no + 1, &n)) return end_of_data(r);
    } else {
      uint32_t nb = 0;
      int nf = next_file(c, r->current_file);
      if (!reopen(r, c, nf, &nb) || nb < 1 || !read_block(r->record_file, kFirstCopy, 1, &n)) return end_of_data(r);
    }
  } else {
    // Before the first block of the oldest file the ring leads to the newest recording, so going
    // back must stop here.
    if (r->current_file == start_file && cur.block_no <= 1) return end_of_data(r);
    if (cur.block_no > 1) {
      if (!read_block(r->record_file, cur.prev_copy, cur.block_no - 1, &n)) return end_of_data(r);
    } else {
      uint32_t nb = 0;
      int pf = prev_file(c, r->current_file);
      if (!reopen(r, c, pf, &nb)) return end_of_data(r);
      // read_last_block needs a RecFile, so a temporary one borrows the reader's descriptor. It
      // has to be taken back before any return, or the destructor would close the file still being
      // played.
      RecFile view;
      view.fd.fd = r->record_file;
      view.n = pf;
      view.blocks = nb;
      bool ok = read_last_block(view, &n);
      view.fd.fd = -1;  // the reader keeps the descriptor
      if (!ok) return end_of_data(r);
    }
  }
  // Reached only with a good block; at the end of data next_block and position keep their former
  // values.
  r->next_block = n;
  r->position = uint32_t(n.block.copy_offset);
}

}  // namespace

// Call it first with do_seek set, then with 0 for each following block. The reader runs one block
// ahead: next_block is what the coming call will deliver.
int SAPI_GetPBStream(RecordReaderState* r, int do_seek) {
  if (!r) return 0;
  Card c;
  if (do_seek) {
    if (r->date == 0 || !time_ok(r->time)) return 0;
    RecordSetting rs = STRG_RecordSetting();
    // The storage description is kept in the reader, because later calls without a seek rebuild
    // the card from it.
    if (!STRG_GetInfo(&r->storage, 0, &rs)) return 0;
    Env env;
    if (!card_from(r->storage, &env.card) || !load_segments(env.card, &env.segs)) return 0;
    env.cal.reset(open_calendar(env.card));
    if (!env.cal.ok()) return 0;
    // Changes the caller's field from HHMMSS to HHMMSSmmm, 142530 to 142530000. The time must be
    // set afresh before another seek.
    r->time *= 1000;
    SapiPosition p;
    if (!seek(env.card, env.segs, env.cal.fd, r->date, r->time, r->occurrence, r->reverse, &p)) {
      uint32_t d = r->date, t = r->time;
      int o = r->occurrence;
      // Does the work of seek_or_nearest step by step, because here the shifted moment is written
      // back for the caller to see.
      if (!nearest(env, &d, &t, &o) || !seek(env.card, env.segs, env.cal.fd, d, t, o, r->reverse, &p)) return 0;
      r->date = d;
      r->time = t;
      r->occurrence = o;
    }
    uint32_t blocks = 0;
    if (!reopen(r, env.card, p.file, &blocks)) return 0;
    r->position = p.position;
    r->next_block = p.header;
    r->end_of_data = 0;
  }
  if (r->record_file <= 0 || r->end_of_data) return 0;
  if (!card_from(r->storage, &c)) return 0;
  StorageInfo writer_storage;
  int start_file = 0, end_file = 0, writer_blocks = 0, wrap = 0;
  // Asked on each call, since the writer may have added blocks or moved to another file since the
  // last one.
  if (!REC_GetRecFileInfo(&writer_storage, &start_file, &end_file, &writer_blocks, &wrap)) return 0;
  // Frees the frames of the previous call, so pointers into that buffer end here.
  clear_buffer(r);
  // On failure next_block is not moved, so calling again tries the same block.
  if (!read_frames(r, r->next_block)) {
    clear_buffer(r);
    return 0;
  }
  r->current_block = r->next_block;
  // Blocks without video are passed over, so the next call reads a playable one.
  RecBlockHeader base = r->current_block.block;
  // advance may set the end mark while this call still returns 1 with its frames; the following
  // call then returns 0. The limit keeps a long run without video from holding the call
  // indefinitely.
  for (uint32_t i = 0; i <= REC_MAX_BLOCKS; ++i) {
    advance(r, base, c, start_file, end_file, writer_blocks);
    if (r->end_of_data || block_has_video(r->next_block)) break;
    base = r->next_block.block;
  }
  return 1;
}

// Releases the frames but keeps the file and position, so reading can go on. It returns 0 in every
// case.
int SAPI_DeletePBStream(RecordReaderState* r) {
  if (r) {
    std::free(r->frame_buffer);
    r->frame_buffer = nullptr;
    r->buffer_length = 0;
  }
  return 0;
}

int SAPI_ClosePBStream(RecordReaderState* r) {
  if (!r) return 0;
  SAPI_DeletePBStream(r);
  if (r->record_file > 0) close(r->record_file);
  // Marks the reader as having no file: a second close does nothing, and reading needs a new seek.
  // The reader structure itself remains the caller's.
  r->record_file = 0;
  return 0;
}
