// The search service end to end: curl asks the front-end stand-in for
// "/playback/search.php", the front end hands the connection to the service
// (running here, on cards recorded by the recorder or built by hand), and the
// reply bodies and framing are compared with golden texts.
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <memory>

#include "card_builder.h"
#include "frontend_child.h"
#include "mediavault.h"
#include "search.h"
#include "sysutil.h"

// The service runs in this process, so a test can change the card's state through this global
// while requests are being answered.
GlobalSetting g_currset;

namespace {

// Dates are decimal year, month and day: 20131103 is 3 November 2013.
constexpr uint32_t D3 = 20131103, D17 = 20131117;

// The playback table the camera opens at start: one channel, two viewers.
struct ViewerTable {
  // The 2 given here is the max_clients that get_clients reports. Tests declare the table before
  // SEARCH_Run and call SEARCH_Wait before it goes out of scope, so it outlives the service.
  // EXPECT is used because ASSERT can't return from a constructor.
  ViewerTable() : table(PCT_Create()) { EXPECT_EQ(PCT_Open(table, 1, 2), 1); }
  ~ViewerTable() { PCT_Delete(table); }
  void* table;
};

// The front end, with the search page's address.
class Frontend : public FrontendChild {
 public:
  // The query is added as it is, without escaping; callers put the URL in single quotes, or the
  // shell would split it at "&".
  std::string url(const std::string& query) const { return base() + "/playback/search.php?" + query; }
};

// Standard error is merged into the result, which the "-v" check on connection reuse relies on.
// The time limit keeps a silent service from hanging the test.
std::string curl(const std::string& args) { return rt::shell_out("curl -s --max-time 20 " + args + " 2>&1"); }
// The default user matches the password written by pass_file().
std::string body(const Frontend& fe, const std::string& query, const std::string& user = "admin:pw123") {
  return curl("-u '" + user + "' '" + fe.url(query) + "'");
}

// A comma list of n numbers, all 0 but the ones given.
std::string list(int n, std::map<int, int> set) {
  // Keys are positions from 0: list(4, {{1, 2}}) gives "0,2,0,0". The map is passed by value, so
  // set[i] works on a copy.
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(set.count(i) ? set[i] : 0) + (i + 1 < n ? "," : "");
  return s;
}

// Builds the full expected calendar reply. Days are keyed by day of the month and moved down by
// one, so day 3 fills position 2 of day_list; hours and minutes count from 0 already and are used
// as they are.
std::string calendar(const std::string& method, int y, int mo, int d, int h, int mi, std::map<int, int> days,
                     std::map<int, int> hours, std::map<int, int> mins) {
  std::map<int, int> day_idx;
  for (auto [k, v] : days) day_idx[k - 1] = v;
  return "res=200&method=" + method + "&year=" + std::to_string(y) + "&month=" + std::to_string(mo) +
         "&day=" + std::to_string(d) + "&hour=" + std::to_string(h) + "&minute=" + std::to_string(mi) +
         "&day_list=" + list(31, day_idx) + "&hour_list=" + list(24, hours) + "&minute_list=" + list(60, mins);
}

// Must run before the first request of a test, since the requests log in with this password.
void pass_file() {
  std::string p = host_path(SYS_ADMIN_PASS_FILE);
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "w");
  std::fputs("pw123\n", f);
  std::fclose(f);
}

// The time is a decimal hhmmss without leading zeros: 80030 is 08:00:30. Fields not set here keep
// the builder's defaults.
cb::BlockSpec at(uint32_t date, uint32_t hhmmss) {
  cb::BlockSpec b;
  b.date = date;
  b.time = hhmmss;
  return b;
}

// Segment 0 on Nov 3; segments 1 and 2 on Nov 17 overlapping in minutes 8:00
// and 8:01 (a clock step back); three events in a wrapped ring.
void fixture_a(cb::Builder& c) {
  // Segment 2 starts at 08:00:30, before segment 1's last block at 08:01:00. Both segments thus
  // have blocks in minutes 0 and 1, which is why the expected minute_list shows 2 for each, and
  // why record_index can pick 1 or 2 there.
  c.begin_segment(0);
  c.seconds(1, D3, 102030, 3);
  c.end_segment();
  c.begin_segment(1);
  c.block(1, at(D17, 80000));
  c.block(1, at(D17, 80001));
  c.block(1, at(D17, 80100));
  c.end_segment();
  c.begin_segment(2);
  c.block(1, at(D17, 80030));
  c.block(1, at(D17, 80130));
  // Event times end in milliseconds: 80030000 is 08:00:30.000. The slots run 32766, 32767, 0
  // across the end of the ring, and the header gives the count, 3, and the newest slot, 0. In the
  // replies the flags 64, 1024 and 32 appear as event types 2, 6 and 1.
  c.event(32766, D3, 102030000, 0, 64);
  c.event(32767, D17, 80000000, 1, 1024);
  c.event(0, D17, 80030000, 2, 32);
  c.event_header(3, 0);
}

TEST(SearchEndToEnd, GoldenBodiesOnAHandBuiltCard) {
  cb::Builder card(3);
  fixture_a(card);
  pass_file();
  ViewerTable viewers;
  ASSERT_EQ(SEARCH_Run(), 1);
  Frontend fe;
  const std::map<int, int> days{{3, 1}, {17, 1}};
  // Without a usable position the reply lands on the newest recorded minute, 17 November 08:01;
  // asking for 5 November, which has no recording, does the same. get_index without a record_index
  // gives 404. Event type 0 matches all three events, listed newest first as type, date, time and
  // index.
  struct Case {
    std::string query, body;
  } cases[] = {
      {"method=get_calendar", calendar("get_calendar", 2013, 11, 17, 8, 1, days, {{8, 1}}, {{0, 2}, {1, 2}})},
      {"method=get_month&year=2013&month=11",
       calendar("get_month", 2013, 11, 17, 8, 1, days, {{8, 1}}, {{0, 2}, {1, 2}})},
      {"method=get_day&year=2013&month=11&day=3", calendar("get_day", 2013, 11, 3, 10, 20, days, {{10, 1}}, {{20, 1}})},
      {"method=get_day&year=2013&month=11&day=5",
       calendar("get_day", 2013, 11, 17, 8, 1, days, {{8, 1}}, {{0, 2}, {1, 2}})},
      {"method=get_hour&year=2013&month=11&day=17&hour=8",
       calendar("get_hour", 2013, 11, 17, 8, 1, days, {{8, 1}}, {{0, 2}, {1, 2}})},
      {"method=get_minute&year=2013&month=11&day=17&hour=8&minute=0",
       calendar("get_minute", 2013, 11, 17, 8, 0, days, {{8, 1}}, {{0, 2}, {1, 2}})},
      {"method=get_index&year=2013&month=11&day=17&hour=8&minute=0&record_index=2",
       calendar("get_index", 2013, 11, 17, 8, 0, days, {{8, 1}}, {{0, 2}, {1, 2}}) + "&time_index=2"},
      {"method=get_index&year=2013&month=11&day=17&hour=8&minute=0&record_index=1",
       calendar("get_index", 2013, 11, 17, 8, 0, days, {{8, 1}}, {{0, 2}, {1, 2}}) + "&time_index=1"},
      {"method=get_index&year=2013&month=11&day=17&hour=8&minute=0", "res=404"},
      {"method=get_event&event_type=0&start_date=2013-11-01&end_date=2013-11-30",
       "res=200&method=get_event&event_list_count=3&event_list="
       "1|2013-11-17|08:00:30|2,6|2013-11-17|08:00:00|1,2|2013-11-03|10:20:30|0"},
      {"method=get_event&event_type=6&start_date=2013-11-01&end_date=2013-11-30",
       "res=200&method=get_event&event_list_count=1&event_list=6|2013-11-17|08:00:00|1"},
      {"method=get_event&event_type=0&start_date=2013-11-10&end_date=2013-11-17",
       "res=200&method=get_event&event_list_count=2&event_list=1|2013-11-17|08:00:30|2,6|2013-11-17|08:00:00|1"},
      {"method=get_event&event_type=3&start_date=2013-11-01&end_date=2013-11-30",
       "res=200&method=get_event&event_list_count=0"},
      {"method=gotofirst", "res=200&method=gotofirst&year=2013&month=11&day=3&hour=10&minute=20&time_index=1"},
      {"method=gotolast", "res=200&method=gotolast&year=2013&month=11&day=17&hour=8&minute=1&time_index=2"},
      {"method=get_clipcopy&start_year=2013&start_month=11&start_day=17&start_hour=8&start_minute=0&start_second=0"
       "&end_year=2013&end_month=11&end_day=17&end_hour=8&end_minute=1&end_second=30",
       "res=200&method=get_clipcopy&clipcopy_size=128&codec=H264&width=320&height=240&fps=2"},
      {"method=get_clients", "res=200&method=get_clients&max_clients=2&current_clients=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(fe, c.query), c.body) << c.query;
  // Comes before the viewer table and the card are destroyed at the end of the scope, as the
  // service uses them.
  SEARCH_Wait();
}

TEST(SearchEndToEnd, ClipsUnderAndOverOneGigabyteAndAFullEventRing) {
  cb::Builder card(3);
  card.begin_segment(0);
  cb::BlockSpec s = at(20131105, 100000);
  // 600 << 20 is 629145600 bytes for each one-second block. The clip's end second is left out, so
  // an end of 1 takes one block and reports that size, while an end of 2 takes two, 1258291200
  // bytes, which is over 1 GiB and is reported as -1.
  s.fake_video_bytes = 600ull << 20;
  card.seconds(1, 20131105, 100000, 3, s);
  std::vector<RecEventEntry> ring(REC_EVENT_RING);
  // k is the event's age order and its index field, i its slot. k = 0 goes to slot 4, and k =
  // 32767 to (4 + 32767) % 32768 = 3, so the oldest entry sits right behind the newest.
  for (uint32_t k = 0; k < REC_EVENT_RING; ++k) {
    uint32_t i = (4 + k) % REC_EVENT_RING;  // oldest at 4, newest at 3
    // One event a second from midnight: k = 32767 is 9 hours, 6 minutes and 7 seconds, stored as
    // 90607000 with the milliseconds.
    uint32_t sec = k % 60, min = k / 60 % 60, hour = k / 3600;
    ring[i] = RecEventEntry{0, 20131105, (hour * 10000 + min * 100 + sec) * 1000, k, 1, 4448, 32};
  }
  card.poke("eventlist.info", 0, ring.data(), ring.size() * sizeof ring[0]);
  // The count equals the ring's size and the newest slot is 3; the reader has to go back from
  // there through slot 0 to the end of the ring and down to slot 4.
  card.event_header(REC_EVENT_RING, 3);
  pass_file();
  ASSERT_EQ(SEARCH_Run(), 1);
  Frontend fe;
  std::string clip =
      "method=get_clipcopy&start_year=2013&start_month=11&start_day=5&start_hour=10&start_minute=0"
      "&end_year=2013&end_month=11&end_day=5&end_hour=10&end_minute=0&end_second=";
  EXPECT_EQ(body(fe, clip + "1"),
            "res=200&method=get_clipcopy&clipcopy_size=629145600&codec=H264&width=320&height=240&fps=2");
  EXPECT_EQ(body(fe, clip + "2"), "res=200&method=get_clipcopy&clipcopy_size=-1&codec=H264&width=320&height=240&fps=2");
  EXPECT_EQ(body(fe,
                 "method=get_clipcopy&start_year=2013&start_month=11&start_day=5&start_hour=10&start_minute=0"
                 "&end_year=2013&end_month=13"),
            "res=400");

  // The reply is too long to write out as a golden text, so its head, first item, last item and
  // number of items are checked instead.
  std::string ev = body(fe, "method=get_event&event_type=1&start_date=2013-11-05&end_date=2013-11-05");
  const std::string head = "res=200&method=get_event&event_list_count=32768&event_list=";
  ASSERT_EQ(ev.compare(0, head.size(), head), 0) << ev.substr(0, 200);
  // Newest first: entry 32767 (09:06:07) leads, entry 0 (00:00:00) closes.
  EXPECT_EQ(ev.substr(head.size(), 27), "1|2013-11-05|09:06:07|32767");
  EXPECT_EQ(ev.substr(ev.size() - 24), ",1|2013-11-05|00:00:00|0");
  // An item holds three bars and the head none, so 32768 items make 98304.
  size_t items = 0;
  for (char c : ev) items += c == '|' ? 1 : 0;
  EXPECT_EQ(items, 3u * REC_EVENT_RING);
  SEARCH_Wait();
}

TEST(SearchEndToEnd, CardRecordedByTheRecorder) {
  rt::Card card(4);
  pass_file();
  rt::start_recorder();
  // Seconds 30, 31 and 32 are fed whole; second 33 is put together by hand below, so that the
  // event can be raised inside it.
  const int64_t t0 = rt::utc(2013, 11, 5, 10, 20, 30);
  for (int s = 0; s < 3; ++s) rt::feed_second(t0 + s);
  // An event rises in second 33 (input 1).
  int64_t t = (t0 + 3) * 1000000;
  rt::feed(rt::kSps320x240, t);
  rt::feed(rt::kPps, t);
  // Both messages concern input 1. The start is set before the key frame and the stop after it, so
  // the event falls in second 33 and must be found at 10:20:33.
  RecEventMessage start{1, 1}, stop{3, 1};
  ASSERT_EQ(Record_Event_Set(&start), 1);
  rt::feed(rt::slice(0x65, 20, 0xAA), t);
  ASSERT_EQ(Record_Event_Set(&stop), 1);
  for (int i = 1; i <= 4; ++i) rt::feed(rt::slice(0x41, 20, uint8_t(i)), t + i * 40000);
  // Feeding goes on to second 37 because the recorder holds the newest seconds back in memory;
  // without these, second 33 and its event would not be on the card when the searches run.
  for (int s = 4; s < 8; ++s) rt::feed_second(t0 + s);
  ASSERT_EQ(SEARCH_Run(), 1);
  Frontend fe;
  // The clip from second 30 to 34 leaves out the end second: four blocks of 140 bytes make 560.
  struct Case {
    std::string query, body;
  } cases[] = {
      {"method=get_calendar", calendar("get_calendar", 2013, 11, 5, 10, 20, {{5, 1}}, {{10, 1}}, {{20, 1}})},
      {"method=get_month&year=2013&month=11",
       calendar("get_month", 2013, 11, 5, 10, 20, {{5, 1}}, {{10, 1}}, {{20, 1}})},
      {"method=gotofirst", "res=200&method=gotofirst&year=2013&month=11&day=5&hour=10&minute=20&time_index=1"},
      {"method=gotolast", "res=200&method=gotolast&year=2013&month=11&day=5&hour=10&minute=20&time_index=1"},
      {"method=get_event&event_type=0&start_date=2013-11-05&end_date=2013-11-05",
       "res=200&method=get_event&event_list_count=1&event_list=2|2013-11-05|10:20:33|0"},
      // Five seconds are on the card (the ring holds the newest ones back); a block's video is 140 bytes.
      {"method=get_clipcopy&start_year=2013&start_month=11&start_day=5&start_hour=10&start_minute=20&start_second=30"
       "&end_year=2013&end_month=11&end_day=5&end_hour=10&end_minute=20&end_second=34",
       "res=200&method=get_clipcopy&clipcopy_size=560&codec=H264&width=320&height=240&fps=5"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(fe, c.query), c.body) << c.query;
  // The recorder is still running during the searches and is stopped after the service has
  // finished.
  SEARCH_Wait();
  rt::stop_recorder();
}

TEST(SearchEndToEnd, ErrorFramingKeepAliveAndTheFrontEndsOwnAnswers) {
  cb::Builder card(3);
  card.begin_segment(0);
  card.seconds(1, 20131105, 102030, 2);
  pass_file();
  ViewerTable viewers;
  ASSERT_EQ(SEARCH_Run(), 1);
  Frontend fe;
  // "-i" puts the status line and headers before the body, so the framing is compared byte for
  // byte, including the order of the headers.
  auto full = [&](const std::string& args) { return curl("-i " + args); };
  EXPECT_EQ(full("-u admin:pw123 '" + fe.url("method=get_month&year=2013&month=13") + "'"),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plan\r\nContent-Length: 7\r\n\r\nres=400");
  // A missing password and a wrong one, in the next check, must get the same 401 with an empty
  // body.
  EXPECT_EQ(full("'" + fe.url("method=get_month&year=2013&month=11") + "'"),
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/\"\r\nContent-Type: text/plan\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(full("-u admin:nope '" + fe.url("method=get_month&year=2013&month=11") + "'"),
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/\"\r\nContent-Type: text/plan\r\n"
            "Content-Length: 0\r\n\r\n");
  // Month 12 is valid but has no recording, hence 404; month 13 above is a bad request and gets
  // 400.
  EXPECT_EQ(full("-u admin:pw123 '" + fe.url("method=get_month&year=2013&month=12") + "'"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plan\r\nContent-Length: 7\r\n\r\nres=404");
  const std::string first = "res=200&method=gotofirst&year=2013&month=11&day=5&hour=10&minute=20&time_index=1";
  EXPECT_EQ(full("-u admin:pw123 '" + fe.url("method=gotofirst") + "'"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(first.size()) + "\r\n\r\n" + first);
  // A keepalive request is answered with 200 and no body, even with an empty value.
  EXPECT_EQ(full("-u admin:pw123 '" + fe.url("keepalive=") + "'"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n\r\n");
  // The state is read anew for a request, so the change takes effect at once. It has to be set
  // back to STRG_READY before the following requests, which expect real answers.
  g_currset.record.storage.status = 7;  // the card went away
  EXPECT_EQ(full("-u admin:pw123 '" + fe.url("method=get_month&year=2013&month=11") + "'"),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plan\r\nContent-Length: 7\r\n\r\nres=503");
  g_currset.record.storage.status = STRG_READY;

  // Two requests on one connection: the second goes straight to the service.
  std::string v = curl("-v -u admin:pw123 '" + fe.url("method=get_clients") + "' '" + fe.url("keepalive=1") + "' '" +
                       fe.url("method=gotolast") + "'");
  EXPECT_NE(v.find("Re-using existing connection"), std::string::npos) << v;
  EXPECT_NE(v.find("res=200&method=get_clients&max_clients=2&current_clients=0"), std::string::npos);
  EXPECT_NE(v.find("res=200&method=gotolast&year=2013&month=11&day=5&hour=10&minute=20&time_index=1"),
            std::string::npos);
  // The first and the last match are the same place when the line doesn't appear twice.
  EXPECT_EQ(v.find("Closing connection"), v.rfind("Closing connection"));  // only at the end

  // The front end's own answers: an unknown path, and a service that is down.
  std::string base = "http://127.0.0.1:" + std::to_string(fe.port());
  // The front end's own 404 has no body, unlike the service's 404 above, which carries "res=404".
  EXPECT_EQ(curl("-i '" + base + "/nothing/here'"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
  // The path must match in full: one more letter after "search.php" is an unknown path. 22 is the
  // length of the status line compared.
  EXPECT_EQ(curl("-i '" + base + "/playback/search.phpx'").substr(0, 22), "HTTP/1.1 404 Not Found");
  SEARCH_Wait();
  // Sent after SEARCH_Wait on purpose: the front end is still up but has no service to hand the
  // connection to, so it answers 503 itself.
  EXPECT_EQ(curl("-i -u admin:pw123 '" + fe.url("method=get_clients") + "'").substr(0, 32),
            "HTTP/1.1 503 Service Unavailable");
}

// With nothing recorded, the calls that need a position on the card give 404, while an event
// search is still valid and returns 200 with a count of 0.
TEST(SearchEndToEnd, EmptyCardAnswersAsTheServiceSays) {
  rt::Card card(3);
  pass_file();
  ASSERT_EQ(SEARCH_Run(), 1);
  Frontend fe;
  EXPECT_EQ(body(fe, "method=gotofirst"), "res=404");
  EXPECT_EQ(body(fe, "method=gotolast"), "res=404");
  EXPECT_EQ(body(fe, "method=get_calendar"), "res=404");
  EXPECT_EQ(body(fe, "method=get_event&event_type=0&start_date=2013-01-01&end_date=2013-12-31"),
            "res=200&method=get_event&event_list_count=0");
  SEARCH_Wait();
}

}  // namespace
