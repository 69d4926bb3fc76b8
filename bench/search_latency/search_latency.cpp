// Search latency: median and 95th percentile of get_month, get_day,
// get_minute and get_event (100 and 32768 entries) on hand-built cards of 1,
// 7, 30 and 128 segments and on a card of 30 days of continuous recording,
// each request on a new connection through the
// front-end stand-in, beside the same front end answering a fixed reply.
//   search_latency [rounds]   (default 200 per figure; 32768-entry lists a tenth)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "../bench_args.h"
#include "card_builder.h"
#include "search.h"
#include "sysutil.h"

// Measures search requests end to end: a card is built, the search service is started in this
// process, and a front-end child process takes the HTTP requests that figure times one after
// another. main repeats this for each card in a fixed order: build, password file, SEARCH_Run,
// front end, figures, stop_frontend, SEARCH_Wait. The child's process id is kept in g_fe between
// start and stop, and its port is handed to each request. A request that fails gives up its figure
// only, while a service that does not start ends the program with status 1.
GlobalSetting g_currset;

namespace {

pid_t g_fe = -1;

int start_frontend() {
  int p[2];
  if (pipe(p) != 0) return -1;
  g_fe = fork();
  // The child's standard output becomes the pipe, through which it reports the port it listens on.
  if (g_fe == 0) {
    dup2(p[1], 1);
    execl(FRONTEND_BIN, FRONTEND_BIN, "--port", "0", "--static", "/bench/static", static_cast<char*>(nullptr));
    // Reached only when execl failed; _exit leaves without flushing the stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early gives fscanf an end of file
  // instead of a wait without end.
  close(p[1]);
  FILE* f = fdopen(p[0], "r");
  int port = -1;
  if (std::fscanf(f, "port %d", &port) != 1) port = -1;
  std::fclose(f);
  return port;
}

void stop_frontend() {
  // The guard matters: kill with -1 would signal every process the user may signal. Resetting g_fe
  // afterwards makes a second call do nothing.
  if (g_fe > 0) {
    kill(g_fe, SIGTERM);
    waitpid(g_fe, nullptr, 0);
    g_fe = -1;
  }
}

// One request on a new connection; microseconds to the end of the reply, -1 on failure.
double request(int port, const std::string& path) {
  // The clock starts before the socket exists, so the cost of the connection is part of the
  // figure.
  auto t0 = std::chrono::steady_clock::now();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(s);
    return -1;
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: cam\r\nAuthorization: Basic YWRtaW46cHcxMjM=\r\n\r\n";
  send(s, req.data(), req.size(), MSG_NOSIGNAL);
  std::string buf;
  char tmp[65536];
  // The largest size_t keeps the loop reading until the header has given the real length.
  size_t need = std::string::npos;
  while (buf.size() < need) {
    ssize_t n = recv(s, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    buf.append(tmp, size_t(n));
    size_t h = buf.find("\r\n\r\n");
    size_t cl = buf.find("Content-Length: ");
    // Computed once, when the blank line and the length are both there. With the blank line found
    // at 80 and a length of 500, need is 80 + 4 + 500 = 584; 16 is the length of "Content-Length:
    // ". Without that header the loop runs until the peer closes or recv fails.
    if (h != std::string::npos && cl != std::string::npos && need == std::string::npos)
      need = h + 4 + size_t(std::atoi(buf.c_str() + cl + 16));
  }
  close(s);
  auto t1 = std::chrono::steady_clock::now();
  if (buf.compare(0, 12, "HTTP/1.1 200") != 0) return -1;
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

void figure(int port, const char* name, const std::string& path, int rounds) {
  std::vector<double> v;
  for (int i = 0; i < rounds; ++i) {
    double us = request(port, path);
    if (us < 0) {
      std::printf("%-34s failed\n", name);
      return;
    }
    v.push_back(us);
  }
  std::sort(v.begin(), v.end());
  // With 200 rounds these are v[100] and v[190] of the sorted times, with 20 rounds v[10] and
  // v[19].
  std::printf("%-34s %9.1f %9.1f\n", name, v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]);
}

// Segments spread over November: segment k on day 1 + k % 28, three minutes of two seconds each.
void build(cb::Builder& c, int segments, uint32_t events) {
  for (int k = 0; k < segments; ++k) {
    c.begin_segment(uint32_t(k));
    uint32_t date = 20131101 + uint32_t(k % 28);
    // Segments that share a day lie four hours apart: segment 30 falls on day 3 at 04:00, segment
    // 127 on day 16 at 16:00.
    uint32_t hour = uint32_t(k / 28) * 4;
    // The file number 1 + k % 4 stays within 1 to 4, in step with the 4 main gives the Builder.
    for (uint32_t m = 0; m < 3; ++m) c.seconds(1 + k % 4, date, hour * 10000 + m * 100, 2);
    c.end_segment();
  }
  std::vector<RecEventEntry> ring(events);
  // The dates cycle through days 1 to 28, so every entry lies inside the range that the get_event
  // request asks for.
  for (uint32_t i = 0; i < events; ++i) ring[i] = RecEventEntry{0, 20131101 + i % 28, 100000000, i % 128, 1, 4448, 32};
  if (events) c.poke("eventlist.info", 0, ring.data(), ring.size() * sizeof ring[0]);
  // The second argument is the index of the last entry, 99 for 100 entries; the test keeps 0
  // events from wrapping to the largest unsigned value.
  c.event_header(events, events ? events - 1 : 0);
}

// Continuous recording through November: one segment, a block at the start
// of every minute of all 30 days (every minute marked), the days spread over
// the card's files.
void build_continuous(cb::Builder& c, int files) {
  c.begin_segment(0);
  for (uint32_t day = 1; day <= 30; ++day) {
    cb::BlockSpec spec;
    spec.date = 20131100 + day;
    // Day 1 goes to file 1, day 8 to file 8 and day 9 to file 1 again when files is 8.
    int file = 1 + int(day - 1) % files;
    for (uint32_t minute = 0; minute < 24 * 60; ++minute) {
      // Packs the time as HHMMSS: minute 750 becomes 12 * 10000 + 30 * 100 = 123000, the minute
      // main asks for.
      spec.time = (minute / 60) * 10000 + (minute % 60) * 100;
      c.block(file, spec);
    }
  }
  c.end_segment();
  c.event_header(0, 0);
}

void pass_file() {
  std::string p = host_path(SYS_ADMIN_PASS_FILE);
  // fopen creates the file but not its folders, so these come first.
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "w");
  std::fputs("pw123\n", f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const BenchUsage usage{argv[0],
                         "[rounds]\n"
                         "  Times `rounds` (10-100000, default 200) requests per figure (a tenth for the\n"
                         "  32768-entry lists), each on a new connection through the front end."};
  usage.reject_options(argc, argv);
  if (argc > 2) usage.fail("expected at most one number");
  // The lower bound of 10 also means that figure never indexes an empty list.
  const int rounds = int(argc > 1 ? usage.number(argv[1], "rounds", 10, 100000) : 200);
  std::printf("search latency, microseconds per request on a new connection (median, p95), %d rounds\n", rounds);
  std::printf("%-34s %9s %9s\n", "figure", "median", "p95");
  const std::string base = "/playback/search.php?";
  for (int segments : {1, 7, 30, 128}) {
    for (uint32_t events : {100u, 32768u}) {
      cb::Builder card(4);
      build(card, segments, events);
      pass_file();
      if (!SEARCH_Run()) return 1;
      int port = start_frontend();
      if (port < 0) return 1;
      char tag[64];
      // The event list's length matters to get_event alone, so the other figures run once per
      // segment count, and the fixed reply once in all.
      if (events == 100u) {
        if (segments == 1) figure(port, "fixed reply (front end floor)", "/bench/static", rounds);
        std::snprintf(tag, sizeof tag, "%3d seg get_month", segments);
        figure(port, tag, base + "method=get_month&year=2013&month=11", rounds);
        std::snprintf(tag, sizeof tag, "%3d seg get_day", segments);
        figure(port, tag, base + "method=get_day&year=2013&month=11&day=1", rounds);
        std::snprintf(tag, sizeof tag, "%3d seg get_minute", segments);
        // Segment 0 covers minutes 0 to 2 of day 1, so this minute exists on each of the four
        // segment counts.
        figure(port, tag, base + "method=get_minute&year=2013&month=11&day=1&hour=0&minute=1", rounds);
      }
      std::snprintf(tag, sizeof tag, "%3d seg get_event (%u entries)", segments, events);
      // The long list gets a tenth of the rounds but at least 10: 200 become 20, and 50 become 10.
      figure(port, tag, base + "method=get_event&event_type=0&start_date=2013-11-01&end_date=2013-11-30",
             events > 1000 ? std::max(10, rounds / 10) : rounds);
      // The front end stops before the search is waited for, and both are done before card goes
      // out of scope.
      stop_frontend();
      SEARCH_Wait();
    }
  }
  {
    // The 8 here and the 8 passed to build_continuous must agree, as the latter picks the file
    // numbers.
    cb::Builder card(8);
    build_continuous(card, 8);
    pass_file();
    if (!SEARCH_Run()) return 1;
    int port = start_frontend();
    if (port < 0) return 1;
    figure(port, "30-day continuous get_month", base + "method=get_month&year=2013&month=11", rounds);
    figure(port, "30-day continuous get_day", base + "method=get_day&year=2013&month=11&day=15", rounds);
    figure(port, "30-day continuous get_minute", base + "method=get_minute&year=2013&month=11&day=15&hour=12&minute=30",
           rounds);
    stop_frontend();
    SEARCH_Wait();
  }
  return 0;
}
