// search_server: the socket server callbacks, request parsing and the replies
// of the recording search service.
#include "search.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "camlog.h"
#include "global_setting.h"
#include "http_util.h"
#include "kandor_host.h"
#include "kandor_timefmt.h"
#include "kandor_users.h"
#include "record_read.h"
#include "sarvo.h"
#include "storage.h"
#include "sysutil.h"

// Serves viewers' search requests through three callbacks given to a socket server. The accept
// callback checks the login and passes the first request on; the receive callback reads each later
// request from the kept connection. Both end in on_process, which joins the parameters, checks the
// storage, picks a method by name and lets its do_ function query the recordings and send one
// reply. All requests share the single g_search, so its lock is held from the read to the end of
// the reply. SEARCH_Stop and SEARCH_Wait call the server without that lock, because a running
// callback needs it to finish.
extern GlobalSetting g_currset;

#define SRCH_TAG "MediaVault"
#define SRCH_SRC "search_server"

namespace {

constexpr int kSendTimeout = 5;

struct MethodName {
  const char* name;
  SearchMethod method;
};
// The entries must stand in the order of SearchMethod: on_process uses the method number as an
// index here to get the name it echoes in calendar replies.
constexpr MethodName kMethods[] = {
    {"get_calendar", SEARCH_GET_CALENDAR}, {"get_month", SEARCH_GET_MONTH},     {"get_day", SEARCH_GET_DAY},
    {"get_hour", SEARCH_GET_HOUR},         {"get_minute", SEARCH_GET_MINUTE},   {"get_index", SEARCH_GET_INDEX},
    {"get_event", SEARCH_GET_EVENT},       {"gotofirst", SEARCH_GOTOFIRST},     {"gotolast", SEARCH_GOTOLAST},
    {"get_clipcopy", SEARCH_GET_CLIPCOPY}, {"get_clients", SEARCH_GET_CLIENTS},
};

// Event states by the search's event type 1-6.
constexpr uint32_t kEventStates[] = {32, 64, 128, 256, 512, 1024};

// The service state: one instance, one request at a time.
struct SearchState {
  // Taken by the callbacks and search_serve for a whole request. The functions below them rely on
  // it and must not take it again, since std::mutex is not recursive.
  std::mutex lock;
  // Null while there is no server. A stopped server stays here until SEARCH_Wait deletes it.
  TsServer* server = nullptr;
  // One byte longer than the longest request, for the terminator on_recv writes behind it.
  char buffer[SEARCH_RECV_MAX + 1] = {};
  StorageInfo storage{};
  int method = -1;
  SearchRequest request{};
  CalendarResult result{};
  EventFilter filter{};
  // Owned here and released with std::free, either by the next get_event or by SEARCH_Wait.
  RecEventEntry* events = nullptr;
  uint32_t event_count = 0;
  // Kept between requests so that its memory can be used again for the next event list.
  std::string event_reply;
};

SearchState g_search;

// ---- replies ----------------------------------------------------------------

void send_text(int sock, const std::string& s) {
  if (NU_SendAll(sock, s.data(), static_cast<int>(s.size()), kSendTimeout) != static_cast<int>(s.size()))
    CAM_ERR(SRCH_TAG, SRCH_SRC, "(send #) reply of %zu bytes not sent\n", s.size());
}

// The exact Content-Length is what lets a viewer find the end of a reply on a connection that
// stays open; an empty body is sent with length 0.
void send_ok(int sock, const std::string& body) {
  char head[128];
  std::snprintf(head, sizeof head,
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n\r\n",
                static_cast<int>(body.size()));
  send_text(sock, head + body);
}

std::string res_body(int code) { return "res=" + std::to_string(code); }

// Reports the code as the HTTP status and, with a body, a second time as "res=<code>". Some
// methods instead send the code only in the body of a 200 reply, through send_ok.
void send_search_error(int sock, int code, bool with_body) {
  char reason[HTTP_REASON_MAX];
  http_err_code(reason, code);
  char line[160];
  std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", code, reason);
  std::string s = line;
  // HTTP requires a challenge with a 401; it makes a browser ask for the name and password.
  if (code == 401) s += "WWW-Authenticate: Basic realm=\"/\"\r\n";
  if (with_body) {
    std::string body = res_body(code);
    char tail[96];
    std::snprintf(tail, sizeof tail, "Content-Type: text/plan\r\nContent-Length: %d\r\n\r\n", int(body.size()));
    s += tail + body;
  } else {
    s += "Content-Type: text/plan\r\nContent-Length: 0\r\n\r\n";
  }
  send_text(sock, s);
}

// Commas go between values only: 0, 1, 0 becomes "0,1,0". The array must hold at least n values.
void append_list(std::string* s, const char* name, const int32_t* v, int n) {
  *s += name;
  for (int i = 0; i < n; ++i) {
    *s += std::to_string(v[i]);
    if (i + 1 < n) *s += ',';
  }
}

// Writes all three lists at full length (31, 24 and 60 values) whatever the method, so a viewer
// can parse each calendar reply the same way.
std::string calendar_body(const char* method, const CalendarResult& r) {
  char head[192];
  std::snprintf(head, sizeof head, "res=%d&method=%s&year=%d&month=%d&day=%d&hour=%d&minute=%d", 200, method, r.year,
                r.month, r.day, r.hour, r.minute);
  std::string s = head;
  append_list(&s, "&day_list=", r.days, 31);
  append_list(&s, "&hour_list=", r.hours, 24);
  append_list(&s, "&minute_list=", r.minutes, 60);
  return s;
}

// ---- parameters ---------------------------------------------------------------

// A decimal number filling the whole value.
bool number(std::string_view v, int64_t* out) {
  // Must come first, as the next lines read the first character.
  if (v.empty()) return false;
  const char* b = v.data();
  const char* e = v.data() + v.size();
  // from_chars takes a minus sign but no plus sign, so a plus is skipped by hand. A lone "+"
  // leaves nothing to convert and fails.
  if (*b == '+') ++b;
  auto r = std::from_chars(b, e, *out);
  // The end check refuses trailing text: "12a" converts to 12 but stops at the "a". A number too
  // large for 64 bits fails through ec.
  return r.ec == std::errc() && r.ptr == e;
}

// Keeps a missing key apart from a wrong one, so that callers can fall back to a default for the
// first and refuse the second.
enum class Param { absent, ok, bad };

// A numeric key: absent (or empty), a valid value in [lo, hi], or bad.
Param number_param(std::string_view params, std::string_view key, size_t max_len, int64_t lo, int64_t hi,
                   int32_t* out) {
  std::string_view v;
  // *out is not touched here, so the caller's initial value serves as the default.
  if (!search_param(params, key, &v) || v.empty()) return Param::absent;
  int64_t n;
  // The length counts signs and leading zeros too: with max_len 3, "012" passes and "0012" is bad.
  // The range check is what makes the narrowing to 32 bits below lossless.
  if (v.size() > max_len || !number(v, &n) || n < lo || n > hi) return Param::bad;
  *out = static_cast<int32_t>(n);
  return Param::ok;
}

// Six digits; with a sign that makes the seven characters allowed for a year.
constexpr int64_t kYearMax = 999999;

// year, month, day, hour, minute and second with a prefix ("" or "start_"/"end_").
bool read_datetime(std::string_view params, const std::string& prefix, SearchRequest* r) {
  *r = SearchRequest{};
  // Each row ties a key to its longest text, its range and its target, so all six fields go
  // through the same checks.
  struct Field {
    const char* key;
    size_t len;
    int64_t lo, hi;
    int32_t* out;
  } fields[] = {{"year=", 7, -kYearMax, kYearMax, &r->year},
                {"month=", 3, 1, 12, &r->month},
                {"day=", 3, 0, 31, &r->day},
                {"hour=", 3, 0, 24, &r->hour},
                {"minute=", 3, 0, 60, &r->minute},
                {"second=", 3, 0, 60, &r->second}};
  for (const Field& f : fields) {
    // The prefix becomes part of the key, "start_" and "year=" giving "start_year=". An absent
    // field keeps the value it got from SearchRequest{}.
    Param p = number_param(params, prefix + f.key, f.len, f.lo, f.hi, f.out);
    // Fields before the bad one are already stored, so after false the request is only partly
    // filled and must not be used.
    if (p == Param::bad) return false;
    // A given year must not be 0; a given day 0 means the 1st.
    if (p == Param::ok && f.out == &r->year && r->year == 0) return false;
    if (p == Param::ok && f.out == &r->day && r->day == 0) r->day = 1;
  }
  return true;
}

// "%d-%d-%d" with year 1-9999, month 1-12, day 1-31, as YYYYMMDD.
bool parse_date(std::string_view v, uint32_t* out) {
  int64_t part[3];
  for (int i = 0; i < 3; ++i) {
    // The third part takes all that is left, so an extra dash as in "2024-5-7-1" ends up in "7-1",
    // which number() refuses. A leading dash gives an empty first part and fails as well.
    size_t dash = i < 2 ? v.find('-') : v.size();
    if (dash == std::string_view::npos || !number(v.substr(0, dash), &part[i])) return false;
    v = i < 2 ? v.substr(dash + 1) : std::string_view{};
  }
  // These ranges keep the sum below from mixing its digits: 2024-5-7 gives 20240000 + 500 + 7 =
  // 20240507.
  if (part[0] < 1 || part[0] > 9999 || part[1] < 1 || part[1] > 12 || part[2] < 1 || part[2] > 31) return false;
  *out = static_cast<uint32_t>(part[0] * 10000 + part[1] * 100 + part[2]);
  return true;
}

// ---- methods --------------------------------------------------------------------

void do_calendar(int sock, SearchState& st, const char* name) {
  // Stays 0 for a method without a case here, which then ends in the 404.
  int ok = 0;
  switch (st.method) {
    case SEARCH_GET_CALENDAR: ok = SAPI_GetLastCalendar(&st.request, &st.result); break;
    case SEARCH_GET_MONTH: ok = SAPI_GetMonthCalendar(&st.request, &st.result); break;
    case SEARCH_GET_DAY: ok = SAPI_GetDayCalendar(&st.request, &st.result); break;
    case SEARCH_GET_HOUR: ok = SAPI_GetHourCalendar(&st.request, &st.result); break;
    case SEARCH_GET_MINUTE: ok = SAPI_GetMinCalendar(&st.request, &st.result); break;
    default: break;
  }
  if (!ok) return send_search_error(sock, 404, true);
  send_ok(sock, calendar_body(name, st.result));
}

void do_index(int sock, SearchState& st, std::string_view params) {
  int32_t slot = 0;
  Param p = number_param(params, "record_index=", 15, INT32_MIN, INT32_MAX, &slot);
  // A missing index is answered with status 200 and "res=404", while a malformed one gets a real
  // 400 status.
  if (p == Param::absent) return send_ok(sock, res_body(404));
  if (p == Param::bad) return send_search_error(sock, 400, true);
  // Filled by the lookup and sent as time_index behind the calendar lists.
  int occurrence = 0;
  if (!SAPI_GetIndexCalendar(&st.request, &st.result, slot, &occurrence)) return send_search_error(sock, 404, true);
  send_ok(sock, calendar_body("get_index", st.result) + "&time_index=" + std::to_string(occurrence));
}

void do_event(int sock, SearchState& st, std::string_view params) {
  std::string_view type, from, to;
  if (!search_param(params, "event_type=", &type) || !search_param(params, "start_date=", &from) ||
      !search_param(params, "end_date=", &to))
    return send_search_error(sock, 400, true);
  int64_t t;
  // Bounds the table index in the next step: type 3 reads kEventStates[2], which is 128, and type
  // 0 passes state 0 without touching the table.
  if (type.size() > 7 || !number(type, &t) || t < 0 || t > 6) return send_search_error(sock, 400, true);
  st.filter = EventFilter{t == 0 ? 0u : kEventStates[t - 1], 0, 0};
  if (from.size() > 15 || to.size() > 15 || !parse_date(from, &st.filter.start_date) ||
      !parse_date(to, &st.filter.end_date))
    return send_search_error(sock, 400, true);
  // The last list is released and its pointer cleared before the call, so a failing call cannot
  // leave a stale pointer to be freed a second time.
  std::free(st.events);
  st.events = nullptr;
  st.event_count = 0;
  if (!SAPI_GetEventList(&st.filter, &st.event_count, &st.events)) return send_search_error(sock, 404, true);
  std::string& out = st.event_reply;
  out.clear();
  // The reply grows with the number of events, so running out of memory is caught here and
  // answered with 500 instead of leaving the callback as an exception.
  try {
    // About 32 characters per event plus room for the head. This is only an estimate to save
    // reallocations; the strings still grow if it is too small.
    out.reserve(size_t(st.event_count) * 32 + 96);
    std::string list;
    list.reserve(size_t(st.event_count) * 32);
    uint32_t printed = 0;
    // The list comes oldest first; viewers get it newest first.
    for (uint32_t i = st.event_count; i-- > 0;) {
      const RecEventEntry& e = st.events[i];
      int type_no = 0;
      for (int k = 0; k < 6; ++k)
        if (e.state == kEventStates[k]) type_no = k + 1;
      // An event whose state equals none of the six values is left out. That is why the reply
      // gives printed as its count and not event_count.
      if (!type_no) continue;
      char item[96];
      // Splits packed decimals. Date 20240507 gives 2024, 05 and 07; time 134509250 gives 13, 45
      // and 09, dropping the last three digits.
      std::snprintf(item, sizeof item, "%d|%04u-%02u-%02u|%02u:%02u:%02u|%u,", type_no, e.date / 10000,
                    e.date / 100 % 100, e.date % 100, e.time / 10000000, e.time / 100000 % 100, e.time / 1000 % 100,
                    e.segment);
      list += item;
      ++printed;
    }
    char head[96];
    if (printed == 0) {
      std::snprintf(head, sizeof head, "res=%d&method=get_event&event_list_count=0", 200);
      out = head;
    } else {
      // Removes the comma after the last item. The list cannot be empty here, because printed is
      // above 0.
      list.pop_back();
      std::snprintf(head, sizeof head, "res=%d&method=get_event&event_list_count=%u&event_list=", 200, printed);
      out = head + list;
    }
  } catch (const std::bad_alloc&) {
    // Throws away a half-built reply before the error is sent.
    out.clear();
    return send_search_error(sock, 500, true);
  }
  send_ok(sock, out);
}

void do_goto(int sock, SearchState& st, bool first) {
  int occurrence = 0;
  SearchRequest& r = st.request;
  // The same request object goes into the call and is printed afterwards, so the reply shows the
  // date and time as the call left them.
  int ok = first ? SAPI_GetGotoFirst(&r, &occurrence) : SAPI_GetGotoLast(&r, &occurrence);
  if (!ok) return send_ok(sock, res_body(404));
  char body[224];
  std::snprintf(body, sizeof body, "res=%d&method=%s&year=%d&month=%d&day=%d&hour=%d&minute=%d&time_index=%d", 200,
                first ? "gotofirst" : "gotolast", r.year, r.month, r.day, r.hour, r.minute, occurrence);
  send_ok(sock, body);
}

// All failures here are sent as "res=<code>" under status 200, unlike the calendar methods with
// their error statuses.
void do_clipcopy(int sock, std::string_view params) {
  SearchRequest a, b;
  // Stays 0, meaning no audio, when the key is absent; a value other than 0 turns it on.
  int32_t audio = 0;
  if (!read_datetime(params, "start_", &a) || !read_datetime(params, "end_", &b) ||
      number_param(params, "audio=", 3, INT32_MIN, INT32_MAX, &audio) == Param::bad)
    return send_ok(sock, res_body(400));
  uint64_t size = 0;
  RecStreamBlockHeader h;
  // The stream header is looked up at the start time of the clip, so codec and picture size
  // describe its beginning.
  uint32_t date = get_date_num(a.year, a.month, a.day);
  uint32_t time = get_time_num(a.hour, a.minute, a.second, 0, 0);
  // The header is fetched only after the clip size was found; if either call fails, the answer is
  // 404.
  if (!SAPI_GetClipcopy(&a, &b, 1, audio != 0, &size) || !SAPI_GetStreamBlockHeader(date, time, 1, 0, &h))
    return send_ok(sock, res_body(404));
  int code = h.stream.video_code;
  // For example code 3 gives MPEG4 and 7 gives H264; 0 or 9 gives no name and ends in the 404
  // below.
  const char* codec = code == 1 ? "JPEG" : code >= 2 && code <= 4 ? "MPEG4" : code >= 5 && code <= 8 ? "H264" : nullptr;
  if (!codec) return send_ok(sock, res_body(404));
  char body[256];
  // A clip of exactly the limit still reports its size; one byte more reports -1.
  if (size > SEARCH_CLIP_LIMIT)
    std::snprintf(body, sizeof body, "res=%d&method=get_clipcopy&clipcopy_size=-1&codec=%s&width=%d&height=%d&fps=%d",
                  200, codec, int(h.stream.width), int(h.stream.height), int(h.block.video_frames));
  else
    std::snprintf(body, sizeof body, "res=%d&method=get_clipcopy&clipcopy_size=%llu&codec=%s&width=%d&height=%d&fps=%d",
                  200, static_cast<unsigned long long>(size), codec, int(h.stream.width), int(h.stream.height),
                  int(h.block.video_frames));
  send_ok(sock, body);
}

void do_clients(int sock) {
  char body[128];
  std::snprintf(body, sizeof body, "res=%d&method=get_clients&max_clients=%d&current_clients=%d", 200,
                PCT_GetMaxClientCount(), PCT_GetClientCount());
  send_ok(sock, body);
}

// The caller must hold g_search.lock, and must have dealt with the login already.
void on_process(int sock, std::string_view text) {
  SearchState& st = g_search;
  // Must live until the method returns: name and the values the do_ functions parse are views into
  // this string.
  std::string params = search_params(text);
  // Only the presence of the key counts. It is answered before the storage check, so a viewer can
  // keep its connection while the storage is unavailable.
  if (search_param(params, "keepalive=", nullptr)) return send_ok(sock, "");
  RecordSetting rs = STRG_RecordSetting();
  if (!STRG_GetInfo(&st.storage, 0, &rs)) return send_search_error(sock, 503, true);
  std::string_view name;
  // Forgets the previous request's method; otherwise an unknown name would run that one again.
  st.method = -1;
  if (search_param(params, "method=", &name) && name.size() <= 53)
    for (const MethodName& m : kMethods)
      if (name == m.name) st.method = m.method;
  if (st.method < 0) return send_search_error(sock, 400, true);
  // Relies on the enum order: methods up to gotolast read the plain date keys, so a bad "year="
  // also refuses get_event. Clip requests read their own prefixed keys, and get_clients needs
  // none.
  if (st.method <= SEARCH_GOTOLAST && !read_datetime(params, "", &st.request))
    return send_search_error(sock, 400, true);
  // The result is shared between requests; clearing it keeps an earlier viewer's days and hours
  // out of this reply.
  std::memset(&st.result, 0, sizeof st.result);
  switch (st.method) {
    case SEARCH_GET_INDEX: return do_index(sock, st, params);
    case SEARCH_GET_EVENT: return do_event(sock, st, params);
    case SEARCH_GOTOFIRST: return do_goto(sock, st, true);
    case SEARCH_GOTOLAST: return do_goto(sock, st, false);
    case SEARCH_GET_CLIPCOPY: return do_clipcopy(sock, params);
    case SEARCH_GET_CLIENTS: return do_clients(sock);
    // The calendar methods, numbers 0 to 4, end up here.
    default: return do_calendar(sock, st, kMethods[st.method].name);
  }
}

// ---- login ----------------------------------------------------------------------

bool same(const char* a, const char* b) {
  // Goes over the whole common length even after a difference, so the time taken does not show how
  // many leading characters matched.
  size_t la = std::strlen(a), lb = std::strlen(b);
  unsigned char diff = la == lb ? 0 : 1;
  for (size_t i = 0; i < la && i < lb; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool superuser_ok(const char* password) {
  char line[160] = {};
  // The file is opened on each attempt, so a changed password counts from the next login on.
  FILE* f = std::fopen(host_path(SEARCH_SUPERUSER_FILE).c_str(), "re");
  if (!f) return false;
  bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return false;
  // The line end has to go first, or the digest would not have its exact length of 32.
  line[std::strcspn(line, "\r\n")] = 0;
  char* dollar = std::strchr(line, '$');
  // Needs a non-empty salt and exactly 32 characters after the first "$".
  if (!dollar || dollar == line || std::strlen(dollar + 1) != 32) return false;
  *dollar = 0;
  std::string salted = std::string(line) + password;
  // 32 hex digits and the terminator.
  char hex[33];
  MD5Data(salted.data(), salted.size(), hex);
  // The copy of the clear password is overwritten before its memory is released.
  std::fill(salted.begin(), salted.end(), '\0');
  bool ok = same(hex, dollar + 1);
  std::memset(line, 0, sizeof line);
  return ok;
}

// ---- callbacks ------------------------------------------------------------------

// Reads one request (head and its announced body) of at most SEARCH_RECV_MAX
// bytes, leaving any following request in the socket. Its length; 0 when the
// connection failed or closed, -1 when the request is too long.
int recv_request(int sock, char* buf) {
  // The monotonic clock keeps the time limit right when the camera's date is set meanwhile.
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Five seconds for the whole request, not for each part: after 1.5 seconds the next poll waits
    // at most 3500 ms.
    int64_t left = 5000 - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left <= 0) return 0;
    struct pollfd p {
      sock, POLLIN, 0
    };
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    // Peeking leaves the bytes in the socket, so each round sees the request from its start and
    // nothing of a following request is taken by mistake.
    ssize_t n = recv(sock, buf, SEARCH_RECV_MAX, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 0;
    std::string_view v(buf, static_cast<size_t>(n));
    size_t head = v.find("\r\n\r\n");
    if (head != std::string_view::npos) {
      // The 4 is the blank line. A head of 200 bytes with a body of 20 needs 200 + 4 + 20 = 224.
      size_t need = head + 4;
      std::string_view h = v.substr(0, head);
      // Starts at the first line end, so the request line itself is not searched for the header.
      for (size_t at = 0; (at = h.find("\r\n", at)) != std::string_view::npos; at += 2) {
        std::string_view line = h.substr(at + 2);
        line = line.substr(0, line.find("\r\n"));
        // The length test comes first because the view has no terminator and strncasecmp would
        // read past a short line.
        if (line.size() > 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0) {
          std::string_view num = line.substr(15);
          while (!num.empty() && num.front() == ' ') num.remove_prefix(1);
          int64_t cl = 0;
          // Limiting the announced length before adding it keeps the sum from overflowing.
          if (!number(num, &cl) || cl < 0 || cl > SEARCH_RECV_MAX) return -1;
          need += static_cast<size_t>(cl);
        }
      }
      if (need > SEARCH_RECV_MAX) return -1;
      if (static_cast<size_t>(n) >= need) {
        // Now takes exactly this request out of the socket; what follows stays for the next call.
        ssize_t got = recv(sock, buf, need, MSG_DONTWAIT);
        return got == static_cast<ssize_t>(need) ? static_cast<int>(got) : 0;
      }
    } else if (n >= SEARCH_RECV_MAX) {
      // The buffer is full without an end of the head, so waiting longer could not help.
      return -1;
    }
    // Part of a request: wait a little for the rest.
    struct timespec pause {
      0, 2000000
    };
    // The peeked bytes are still in the socket, so poll would return at once; without this pause
    // of 2 ms the loop would spin.
    nanosleep(&pause, nullptr);
  }
}

// The login is checked here, once per connection: on_recv serves later requests without asking for
// it again. Returning 0 gives the connection up, 1 keeps it.
int on_accept(int sock, const char*, int, const char* text, int length) {
  std::lock_guard lk(g_search.lock);
  GLB_SetDSCP(sock, 2);
  char cred[HTTP_AUTH_MAX + 1];
  char user[HTTP_ID_MAX + 1] = {}, password[HTTP_ID_MAX + 1] = {};
  if (!text || HTTP_GetAuthorization(text, cred, sizeof cred) != 1) {
    send_search_error(sock, 401, false);
    return 0;
  }
  HTTP_GetIdPw(cred, user, password);
  bool ok = search_login_ok(user, password);
  // Both buffers are cleared before the result is looked at, so the refusal path is covered too.
  std::memset(cred, 0, sizeof cred);
  std::memset(password, 0, sizeof password);
  if (!ok) {
    send_search_error(sock, 401, false);
    return 0;
  }
  on_process(sock, std::string_view(text, static_cast<size_t>(length)));
  return 1;
}

int on_recv(int sock, const char*) {
  std::lock_guard lk(g_search.lock);
  int n = recv_request(sock, g_search.buffer);
  if (n == 0) return 0;
  if (n < 0) {
    // Nothing after an over-long request can be told apart: answer and close,
    // dropping what is waiting so that the close does not reset the reply away.
    char sink[4096];
    // At most 16 reads of 4096 bytes, 64 KB in all, so a viewer that keeps sending cannot hold the
    // service here.
    for (int i = 0; i < 16 && recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    send_search_error(sock, 400, true);
    return 0;
  }
  // In bounds because recv_request returns at most SEARCH_RECV_MAX.
  g_search.buffer[n] = 0;
  on_process(sock, std::string_view(g_search.buffer, static_cast<size_t>(n)));
  return 1;
}

// Connections have no state of their own here, so there is nothing to release.
int on_close(int) { return 1; }

}  // namespace

// "GET /playback/search.php?method=get_day&year=2024 HTTP/1.1" with the body "day=3" gives
// "method=get_day&year=2024&day=3". The query comes first, and search_param returns the first
// match, so it wins over the same key in the body. Values are passed on as they are, without
// percent-decoding.
std::string search_params(std::string_view req) {
  size_t eol = req.find("\r\n");
  std::string_view line = req.substr(0, eol == std::string_view::npos ? req.size() : eol);
  std::string out;
  size_t sp = line.find(' ');
  if (sp != std::string_view::npos) {
    std::string_view target = line.substr(sp + 1);
    target = target.substr(0, target.find(' '));
    size_t q = target.find('?');
    if (q != std::string_view::npos) {
      std::string_view query = target.substr(q + 1);
      query = query.substr(0, query.find('#'));
      out.assign(query);
    }
  }
  size_t head = req.find("\r\n\r\n");
  if (head != std::string_view::npos) {
    // Line ends and zero bytes behind the body are cut off below, as they would make a number in
    // the last value invalid.
    std::string_view body = req.substr(head + 4);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n' || body.back() == '\0')) body.remove_suffix(1);
    if (!body.empty()) {
      if (!out.empty()) out += '&';
      out.append(body);
    }
  }
  return out;
}

bool search_param(std::string_view params, std::string_view key, std::string_view* value) {
  size_t at = 0;
  // Equality is allowed so that the empty item after a trailing "&" is still a valid position for
  // substr.
  while (at <= params.size()) {
    size_t amp = params.find('&', at);
    std::string_view item = params.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    // Compares only at the start of an item, so "year=" does not match inside "start_year=2024".
    if (item.size() >= key.size() && item.substr(0, key.size()) == key) {
      // The value is a view into params and lives only as long as that text does.
      if (value) *value = item.substr(key.size());
      return true;
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return false;
}

bool search_login_ok(const char* user, const char* password) {
  if (!user || !password || !user[0] || !password[0]) return false;
  if (std::strcmp(user, "admin") == 0) {
    char admin[128];
    // An empty stored password is passed over and cannot log anyone in.
    if (GetMkPasswd(admin, sizeof admin) == 0 && admin[0]) {
      bool ok = same(password, admin);
      std::memset(admin, 0, sizeof admin);
      if (ok) return true;
    }
    if (superuser_ok(password)) return true;
  }
  // Reached by "admin" as well when neither special password fits, so an entry of that name in the
  // list also counts.
  UserList list;
  if (commLib_UserGetList(&list) != 0) return false;
  bool ok = false;
  for (int i = 0; i < list.count && i < USER_MAX; ++i) {
    UserEntry& e = list.entry[i];
    // Forces an end on both strings, since same() measures them with strlen.
    e.name[sizeof e.name - 1] = 0;
    e.password[sizeof e.password - 1] = 0;
    if (e.name[0] && e.password[0] && same(user, e.name) && same(password, e.password)) ok = true;
  }
  std::memset(&list, 0, sizeof list);
  return ok;
}

// Goes straight to on_process without a login. It takes the lock, so it must not be called from a
// callback.
void search_serve(int sock, const char* text, int length) {
  if (!text || length < 0) return;
  std::lock_guard lk(g_search.lock);
  on_process(sock, std::string_view(text, static_cast<size_t>(length)));
}

int SEARCH_Run() {
  // A server left stopped goes first (outside the lock: its callbacks take it).
  SEARCH_Wait();
  std::lock_guard lk(g_search.lock);
  // Another caller may have started a server between SEARCH_Wait and the lock.
  if (g_search.server) return 1;
  TsConfig cfg{};
  cfg.kind = 1;
  std::snprintf(cfg.path, sizeof cfg.path, "%s", SEARCH_SOCKET);
  cfg.first_wait = 5;
  cfg.idle_limit = 60;
  cfg.handover = 1;
  cfg.replace = 1;
  cfg.on_accept = on_accept;
  cfg.on_recv = on_recv;
  cfg.on_close = on_close;
  // Created with the lock held, so a first callback waits until the pointer is stored.
  g_search.server = TS_Create(&cfg);
  if (!g_search.server) {
    CAM_ERR(SRCH_TAG, SRCH_SRC, "(SEARCH_Run #) cannot serve %s\n", SEARCH_SOCKET);
    return 0;
  }
  return 1;
}

// Leaves the pointer in place, so that SEARCH_Wait or the next SEARCH_Run can still delete the
// server.
int SEARCH_Stop() {
  TsServer* s;
  {
    std::lock_guard lk(g_search.lock);
    s = g_search.server;
  }
  // Not under the lock: a running callback takes it.
  if (s) TS_Stop(s);
  return 1;
}

int SEARCH_Wait() {
  TsServer* s;
  {
    std::lock_guard lk(g_search.lock);
    s = g_search.server;
    // Taking the pointer out under the lock means that of two callers only one deletes the server.
    g_search.server = nullptr;
  }
  if (s) TS_Delete(s, 5);
  // The event list is freed only after the server is deleted, and under the lock, so no request
  // can be reading it.
  std::lock_guard lk(g_search.lock);
  std::free(g_search.events);
  g_search.events = nullptr;
  g_search.event_count = 0;
  return 1;
}
