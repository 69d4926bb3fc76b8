// Reading hand-built cards: calendars, positions, seeks, event lists, clip
// sizes, and corrupt or mutated index files.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>

#include "card_builder.h"
#include "record_read.h"

GlobalSetting g_currset;

namespace {

constexpr uint32_t D5 = 20131105, D6 = 20131106;

cb::BlockSpec at(uint32_t date, uint32_t hhmmss) {
  cb::BlockSpec b;
  b.date = date;
  b.time = hhmmss;
  return b;
}

std::vector<int> flagged(const int32_t* v, int n, int base) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i)
    if (v[i]) out.push_back(i + base);
  return out;
}

TEST(SearchCalendar, MonthListsItsDaysAndSelectsTheRequestedOrTheLatest) {
  cb::Builder card(4);
  card.begin_segment(0);
  card.block(1, at(20131103, 102030));
  card.block(1, at(20131103, 102031));
  card.end_segment();
  card.begin_segment(1);
  card.block(1, at(20131117, 80000));
  card.block(1, at(20131117, 80100));
  card.end_segment();

  SearchRequest rq{2013, 11, 0, 0, 0, 0};
  CalendarResult r;
  ASSERT_EQ(SAPI_GetMonthCalendar(&rq, &r), 1);
  EXPECT_EQ(flagged(r.days, 31, 1), (std::vector<int>{3, 17}));
  EXPECT_EQ(r.day, 17);
  EXPECT_EQ(r.hour, 8);
  EXPECT_EQ(r.minute, 1);
  EXPECT_EQ(flagged(r.hours, 24, 0), (std::vector<int>{8}));
  EXPECT_EQ(flagged(r.minutes, 60, 0), (std::vector<int>{0, 1}));

  struct Case {
    int day;
    int want_day, want_hour, want_minute;
  } cases[] = {{5, 17, 8, 1}, {3, 3, 10, 20}, {17, 17, 8, 1}, {31, 17, 8, 1}};
  for (const Case& c : cases) {
    SearchRequest q{2013, 11, c.day, 0, 0, 0};
    ASSERT_EQ(SAPI_GetDayCalendar(&q, &r), 1) << c.day;
    EXPECT_EQ(r.day, c.want_day) << c.day;
    EXPECT_EQ(r.hour, c.want_hour) << c.day;
    EXPECT_EQ(r.minute, c.want_minute) << c.day;
  }
  // A month without recordings, and requests without a month.
  SearchRequest dec{2013, 12, 1, 0, 0, 0};
  EXPECT_EQ(SAPI_GetMonthCalendar(&dec, &r), 0);
  SearchRequest none{2013, 0, 1, 0, 0, 0};
  EXPECT_EQ(SAPI_GetMonthCalendar(&none, &r), 0);
  // Hour 24 and minute 60 are no index: the latest hour and minute are selected.
  SearchRequest late{2013, 11, 3, 24, 60, 0};
  ASSERT_EQ(SAPI_GetMinCalendar(&late, &r), 1);
  EXPECT_EQ(r.hour, 10);
  EXPECT_EQ(r.minute, 20);
}

// Three segments in one hour: 0 records minutes 0-4, 1 minutes 1-2, 2 minute 4.
void overlapping(cb::Builder& card) {
  card.begin_segment(0);
  for (uint32_t m = 0; m <= 4; ++m) card.block(1, at(D5, 100000 + m * 100));
  card.end_segment();
  card.begin_segment(1);
  card.block(1, at(D5, 100130));
  card.block(1, at(D5, 100230));
  card.end_segment();
  card.begin_segment(2);
  card.block(1, at(D5, 100430));
}

TEST(SearchCalendar, OverlapsShowOnlyWhereTheyLastTwoMinutes) {
  cb::Builder card(4);
  overlapping(card);
  SearchRequest rq{2013, 11, 5, 10, 2, 0};
  CalendarResult r;
  ASSERT_EQ(SAPI_GetMinCalendar(&rq, &r), 1);
  std::vector<int> mins(r.minutes, r.minutes + 6);
  EXPECT_EQ(mins, (std::vector<int>{1, 2, 2, 1, 1, 0}));
  EXPECT_EQ(r.minute, 2);

  // The segment's occurrence among those that recorded minute 2.
  int occ = 0;
  SearchRequest q = rq;
  ASSERT_EQ(SAPI_GetIndexCalendar(&q, &r, 1, &occ), 1);
  EXPECT_EQ(occ, 2);
  q = rq;
  ASSERT_EQ(SAPI_GetIndexCalendar(&q, &r, 128, &occ), 1);  // slot 0, modulo 128
  EXPECT_EQ(occ, 1);
  q = rq;
  EXPECT_EQ(SAPI_GetIndexCalendar(&q, &r, 2, &occ), 0);  // segment 2 did not record minute 2

  SearchRequest last{};
  ASSERT_EQ(SAPI_GetGotoLast(&last, &occ), 1);
  EXPECT_EQ((std::vector<int>{last.year, last.month, last.day, last.hour, last.minute}),
            (std::vector<int>{2013, 11, 5, 10, 4}));
  EXPECT_EQ(occ, 2);
  SearchRequest first{};
  ASSERT_EQ(SAPI_GetGotoFirst(&first, &occ), 1);
  EXPECT_EQ((std::vector<int>{first.year, first.month, first.day, first.hour, first.minute, first.second}),
            (std::vector<int>{2013, 11, 5, 10, 0, 0}));
  EXPECT_EQ(occ, 1);

  SearchRequest newest{};
  ASSERT_EQ(SAPI_GetLastCalendar(&newest, &r), 1);
  EXPECT_EQ(r.minute, 4);
  EXPECT_EQ(r.minutes[4], 1);  // two segments, but not beside another overlap
}

TEST(SearchCalendar, EmptyCardHasNoCalendarAndNoPositions) {
  cb::Builder card(3);
  SearchRequest rq{1, 2, 3, 4, 5, 6};
  CalendarResult r;
  std::memset(&r, 0x55, sizeof r);
  EXPECT_EQ(SAPI_GetLastCalendar(&rq, &r), 0);
  EXPECT_EQ((std::vector<int>{rq.year, rq.month, rq.day, rq.hour, rq.minute}), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_EQ(flagged(r.days, 31, 1).size(), 0u);
  EXPECT_EQ(r.day, 0);
  int occ = 0;
  EXPECT_EQ(SAPI_GetGotoFirst(&rq, &occ), 0);
  EXPECT_EQ(SAPI_GetGotoLast(&rq, &occ), 0);
  RecStreamBlockHeader h;
  EXPECT_EQ(SAPI_GetStreamBlockHeader(D5, 100000, 1, 0, &h), 0);
  uint32_t n = 9;
  RecEventEntry* list = nullptr;
  EventFilter f{0, 20130101, 20141231};
  EXPECT_EQ(SAPI_GetEventList(&f, &n, &list), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(list, nullptr);
}

TEST(SearchCalendar, UnusableStorageFailsEveryRoutine) {
  cb::Builder card(3);
  card.begin_segment(0);
  card.block(1, at(D5, 100000));
  g_currset.record.storage.status = 2;
  SearchRequest rq{2013, 11, 5, 10, 0, 0};
  CalendarResult r;
  int occ;
  EXPECT_EQ(SAPI_GetMonthCalendar(&rq, &r), 0);
  EXPECT_EQ(SAPI_GetGotoLast(&rq, &occ), 0);
  g_currset.record.storage.status = STRG_BAD;  // a bad card is still read
  rq = SearchRequest{2013, 11, 5, 10, 0, 0};
  EXPECT_EQ(SAPI_GetMonthCalendar(&rq, &r), 1);
}

uint32_t block_time(const SapiPosition& p) { return p.header.block.time; }

TEST(SearchSeek, ForwardAndReverseCompareDateAndTimeTogetherAcrossMidnight) {
  cb::Builder card(4);
  card.begin_segment(0);
  card.block(1, at(D5, 235958));
  card.block(1, at(D6, 2));
  card.block(1, at(D6, 3));
  SapiPosition p;
  ASSERT_EQ(get_stream_block_header(D5, 235959000, 1, 0, &p), 1);
  EXPECT_EQ(p.header.block.date, D6);
  EXPECT_EQ(block_time(p), 2000u);
  ASSERT_EQ(get_stream_block_header(D6, 1000, 1, 1, &p), 1);
  EXPECT_EQ(p.header.block.date, D5);
  EXPECT_EQ(block_time(p), 235958000u);
  // Reverse inside a minute starts from the last block not after the moment.
  ASSERT_EQ(get_stream_block_header(D6, 3000, 1, 1, &p), 1);
  EXPECT_EQ(block_time(p), 3000u);
  EXPECT_EQ(p.file, 1);
  uint64_t copy = p.header.block.copy_offset;
  EXPECT_EQ(p.position, copy);
}

TEST(SearchSeek, ForwardContinuesInTheNextFileOfTheRing) {
  cb::Builder card(3);
  card.begin_segment(0);
  card.seconds(1, D5, 100000, 5);
  card.seconds(2, D5, 100005, 5);
  SapiPosition p;
  ASSERT_EQ(get_stream_block_header(D5, 100007000, 1, 0, &p), 1);
  EXPECT_EQ(p.file, 2);
  EXPECT_EQ(block_time(p), 100007000u);
  EXPECT_EQ(p.header.block.block_no, 3u);
  ASSERT_EQ(get_stream_block_header(D5, 100002000, 1, 0, &p), 1);
  EXPECT_EQ(p.file, 1);
  EXPECT_EQ(p.header.block.block_no, 3u);
  // Minute resolution (second 0): the minute's first block.
  ASSERT_EQ(get_stream_block_header(D5, 100000000, 1, 0, &p), 1);
  EXPECT_EQ(block_time(p), 100000000u);
  // Past the recording in that minute.
  EXPECT_EQ(get_stream_block_header(D5, 100030000, 1, 0, &p), 0);
}

TEST(SearchSeek, NearestPositionRules) {
  cb::Builder card(4);
  card.begin_segment(0);
  card.seconds(1, D5, 100000, 2);
  card.end_segment();
  card.begin_segment(1);
  card.seconds(1, D5, 123000, 2);
  card.end_segment();
  card.begin_segment(2);
  card.seconds(1, D5, 150000, 2);
  card.seconds(1, D5, 150100, 2);
  struct Case {
    uint32_t date, time;
    uint32_t want_date, want_time;
    int want_occ;
  } cases[] = {
      {D5, 110000000, D5, 123000000, 1},        // between two segments: the next one's start
      {D5, 90000000, D5, 100000000, 1},         // before every segment: the oldest start
      {D6, 100000000, D5, 150100000, 1},        // after all: the newest minute
      {D5, 100000500, D5, 100000000, 1},        // inside a segment: its first minute from there
      {20131001, 100000000, D5, 100000000, 1},  // an earlier month
  };
  for (const Case& c : cases) {
    uint32_t d = c.date, t = c.time;
    int occ = 7;
    ASSERT_EQ(get_nearest_datetime(&d, &t, &occ), 1) << c.date << " " << c.time;
    EXPECT_EQ(d, c.want_date) << c.time;
    EXPECT_EQ(t, c.want_time) << c.time;
    EXPECT_EQ(occ, c.want_occ) << c.time;
  }
  RecStreamBlockHeader h;
  ASSERT_EQ(SAPI_GetStreamBlockHeader(D5, 110000, 1, 0, &h), 1);
  EXPECT_EQ(h.block.time, 123000000u);
  EXPECT_EQ(h.block.segment, 1u);
}

TEST(SearchEvents, OldestFirstWithFiltersAndAWrappedRing) {
  cb::Builder card(2);
  // A wrapped ring: five entries at 32765, 32766, 32767, 0, 1.
  uint32_t idx[] = {32765, 32766, 32767, 0, 1};
  uint32_t states[] = {32, 64, 128, 64, 1024};
  for (int i = 0; i < 5; ++i) card.event(idx[i], 20131101 + uint32_t(i), 100000000 + uint32_t(i) * 1000, 7, states[i]);
  card.event_header(5, 1);
  struct Case {
    EventFilter f;
    std::vector<uint32_t> dates;
  } cases[] = {
      {{0, 20130101, 20141231}, {20131101, 20131102, 20131103, 20131104, 20131105}},
      {{64, 20130101, 20141231}, {20131102, 20131104}},
      {{0, 20131102, 20131104}, {20131102, 20131103, 20131104}},
      {{256, 20130101, 20141231}, {}},
  };
  for (const Case& c : cases) {
    uint32_t n = 0;
    RecEventEntry* list = nullptr;
    ASSERT_EQ(SAPI_GetEventList(&c.f, &n, &list), 1);
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < n; ++i) got.push_back(list[i].date);
    EXPECT_EQ(got, c.dates) << c.f.state << " " << c.f.start_date;
    std::free(list);
  }
  EventFilter no_end{0, 20130101, 0};
  uint32_t n;
  RecEventEntry* list;
  EXPECT_EQ(SAPI_GetEventList(&no_end, &n, &list), 0);
}

TEST(SearchEvents, AFullRingOfMoreThan32767EntriesComesOldestFirst) {
  cb::Builder card(2);
  std::vector<RecEventEntry> all(REC_EVENT_RING);
  const uint32_t newest = 100;
  for (uint32_t k = 0; k < REC_EVENT_RING; ++k) {
    // Entry k steps after the oldest (at newest + 1).
    uint32_t i = (newest + 1 + k) % REC_EVENT_RING;
    all[i] = RecEventEntry{0, 20131105, k, 1, 1, 4448, 32};
  }
  card.poke("eventlist.info", 0, all.data(), all.size() * sizeof all[0]);
  card.event_header(REC_EVENT_RING, newest);
  EventFilter f{0, 20131105, 20131105};
  uint32_t n = 0;
  RecEventEntry* list = nullptr;
  ASSERT_EQ(SAPI_GetEventList(&f, &n, &list), 1);
  ASSERT_EQ(n, REC_EVENT_RING);
  bool ordered = true;
  for (uint32_t k = 0; k < n; ++k) ordered = ordered && list[k].time == k;
  EXPECT_TRUE(ordered);
  std::free(list);
}

TEST(SearchClip, SizesInOneFileAcrossFilesAndOverOneGigabyte) {
  cb::Builder card(3);
  card.begin_segment(0);
  card.seconds(1, D5, 100000, 5);  // 32 video bytes a block
  card.seconds(2, D5, 100005, 5);
  card.seconds(3, D5, 100010, 5);
  struct Case {
    SearchRequest a, b;
    uint64_t size;
  } cases[] = {
      {{2013, 11, 5, 10, 0, 2}, {2013, 11, 5, 10, 0, 4}, 64},              // blocks 3..5 minus the first
      {{2013, 11, 5, 10, 0, 2}, {2013, 11, 5, 10, 0, 12}, 96 + 160 + 96},  // three files
      {{2013, 11, 5, 10, 0, 2}, {2013, 11, 5, 10, 0, 2}, 0},
  };
  for (const Case& c : cases) {
    uint64_t size = 0;
    ASSERT_EQ(SAPI_GetClipcopy(&c.a, &c.b, 1, 0, &size), 1);
    EXPECT_EQ(size, c.size);
  }
  uint64_t size = 5;
  SearchRequest a{2013, 11, 5, 10, 0, 4}, b{2013, 11, 5, 10, 0, 2};
  EXPECT_EQ(SAPI_GetClipcopy(&a, &b, 1, 0, &size), 0);  // the end before the start
  EXPECT_EQ(size, 5u);

  cb::Builder big(3);
  big.begin_segment(0);
  cb::BlockSpec s = at(D5, 100000);
  s.fake_video_bytes = 600ull << 20;
  big.seconds(1, D5, 100000, 3, s);
  uint64_t total = 0;
  SearchRequest x{2013, 11, 5, 10, 0, 0}, y{2013, 11, 5, 10, 0, 2};
  ASSERT_EQ(SAPI_GetClipcopy(&x, &y, 1, 0, &total), 1);
  EXPECT_EQ(total, 1200ull << 20);
}

// ---- corrupt index files -------------------------------------------------------

struct Corruption {
  const char* name;
  std::function<void(cb::Builder&)> apply;
  bool tolerated = false;  // the readers do not need the broken part
};

void small_card(cb::Builder& card) {
  card.begin_segment(0);
  card.seconds(1, D5, 100000, 4);
  card.seconds(2, D5, 100004, 4);
  for (uint32_t i = 0; i < 3; ++i) card.event(i, D5, 100000000, 0, 32);
  card.event_header(3, 2);
}

// Runs every routine; returns how many succeeded (the point is that none crashes).
int run_all() {
  int ok = 0;
  CalendarResult r;
  SearchRequest rq{2013, 11, 5, 10, 0, 0};
  ok += SAPI_GetMonthCalendar(&rq, &r);
  rq = {2013, 11, 5, 10, 0, 0};
  ok += SAPI_GetMinCalendar(&rq, &r);
  rq = {};
  ok += SAPI_GetLastCalendar(&rq, &r);
  int occ = 0;
  rq = {2013, 11, 5, 10, 0, 0};
  ok += SAPI_GetIndexCalendar(&rq, &r, 0, &occ);
  ok += SAPI_GetGotoFirst(&rq, &occ);
  ok += SAPI_GetGotoLast(&rq, &occ);
  RecStreamBlockHeader h;
  ok += SAPI_GetStreamBlockHeader(D5, 100006, 1, 0, &h);
  ok += SAPI_GetStreamBlockHeader(D5, 100006, 1, 1, &h);
  SearchRequest a{2013, 11, 5, 10, 0, 1}, b{2013, 11, 5, 10, 0, 6};
  uint64_t size = 0;
  ok += SAPI_GetClipcopy(&a, &b, 1, 1, &size);
  EventFilter f{0, 20130101, 20141231};
  uint32_t n = 0;
  RecEventEntry* list = nullptr;
  ok += SAPI_GetEventList(&f, &n, &list);
  std::free(list);
  return ok;
}

TEST(SearchCorrupt, BrokenIndexFilesGiveFailuresNotCrashes) {
  auto u32 = [](uint32_t v) { return v; };
  std::vector<Corruption> table = {
      {"current slot 200",
       [&](cb::Builder& c) {
         uint32_t v = u32(200);
         c.put_file("timeindex_header.info", &v, 4);
       }},
      {"time index cut short", [](cb::Builder& c) { truncate((c.dir() + "/timeindex.info").c_str(), 100); }},
      {"month 13",
       [&](cb::Builder& c) {
         uint32_t v = u32(13);
         c.poke("timeindex.info", 8, &v, 4);
       }},
      {"start file 99",
       [&](cb::Builder& c) {
         uint32_t v = u32(99);
         c.poke("timeindex.info", 20, &v, 4);
       }},
      {"calendar missing", [](cb::Builder& c) { unlink((c.dir() + "/calendar.info").c_str()); }},
      {"minute position in file 0",
       [&](cb::Builder& c) {
         uint32_t v = u32(0);
         c.poke("calendar.info", rec_cal_pos(0, 5, 10, 0), &v, 4);
       }},
      {"minute position at offset 12",
       [&](cb::Builder& c) {
         uint32_t v = u32(12);
         c.poke("calendar.info", rec_cal_pos(0, 5, 10, 0) + 4, &v, 4);
       }},
      {"block type wrong",
       [&](cb::Builder& c) {
         uint32_t v = u32(9);
         c.poke("1.rec", 4448, &v, 4);
       }},
      {"block chain loops back",
       [&](cb::Builder& c) {
         uint64_t v = 4448;
         c.poke("1.rec", 4448 + 44, &v, 8);
       }},
      {"block count huge",
       [&](cb::Builder& c) {
         uint32_t v = u32(0xFFFFFFFF);
         c.poke("1.rec", 1116, &v, 4);
       },
       true},
      {"frame bytes huge",
       [&](cb::Builder& c) {
         uint32_t v = u32(0x7FFFFFFF);
         c.poke("1.rec", 4448 + 12, &v, 4);
       },
       true},
      {"event count 40000",
       [&](cb::Builder& c) {
         RecEventlistHeader h{40000, 2};
         c.put_file("eventlist_header.info", &h, sizeof h);
       }},
      {"event newest 40000",
       [&](cb::Builder& c) {
         RecEventlistHeader h{3, 40000};
         c.put_file("eventlist_header.info", &h, sizeof h);
       }},
      {"event list cut short", [](cb::Builder& c) { truncate((c.dir() + "/eventlist.info").c_str(), 40); }},
      {"record file missing", [](cb::Builder& c) { unlink((c.dir() + "/2.rec").c_str()); }, true},
  };
  int baseline;
  {
    cb::Builder card(3);
    small_card(card);
    baseline = run_all();
    EXPECT_EQ(baseline, 10);
  }
  for (const Corruption& c : table) {
    cb::Builder card(3);
    small_card(card);
    c.apply(card);
    int ok = run_all();
    if (c.tolerated) {
      EXPECT_LE(ok, baseline) << c.name;
    } else {
      EXPECT_LT(ok, baseline) << c.name;
    }
  }
}

TEST(SearchCorrupt, RandomMutationsOfTheIndexesAndHeaders) {
  cb::Builder card(3);
  small_card(card);
  struct Region {
    const char* file;
    uint64_t off, len;
  } regions[] = {
      {"timeindex.info", 0, 6656},
      {"timeindex_header.info", 0, 4},
      {"eventlist_header.info", 0, 8},
      {"eventlist.info", 0, 128},
      {"1.rec", 0, 4096 + 1200},  // file header, name header, first blocks
      {"1.rec", REC_FILE_SIZE - 4 * 168, 4 * 168},
      {"2.rec", 4352, 1200},
      {"calendar.info", rec_cal_day(0, 5), 4},
      {"calendar.info", rec_cal_hour(0, 5, 10), 4},
      {"calendar.info", rec_cal_min(0, 5, 10, 0), 8},
      {"calendar.info", rec_cal_pos(0, 5, 10, 0), 16},
  };
  auto read_region = [&](const Region& r) {
    std::vector<uint8_t> b(r.len);
    int fd = open((card.dir() + "/" + r.file).c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), b.size(), off_t(r.off)), ssize_t(b.size()));
    close(fd);
    return b;
  };
  std::vector<std::vector<uint8_t>> pristine;
  for (const Region& r : regions) pristine.push_back(read_region(r));
  std::mt19937 rng(20131105);
  for (int iter = 0; iter < 2000; ++iter) {
    size_t k = rng() % std::size(regions);
    std::vector<uint8_t> b = pristine[k];
    int flips = 1 + int(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: b[at] = uint8_t(rng()); break;
        default: b[at] = (rng() & 1) ? 0xFF : 0x00; break;
      }
    }
    card.poke(regions[k].file, regions[k].off, b.data(), b.size());
    run_all();
    card.poke(regions[k].file, regions[k].off, pristine[k].data(), pristine[k].size());
  }
  EXPECT_EQ(run_all(), 10);
}

}  // namespace
