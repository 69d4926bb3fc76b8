// Random mutations of the captured requests, RTP packets and interleaved
// streams: every parser answers each mutant with one of its results and stays
// inside its buffers (the test build runs under AddressSanitizer, and every
// mutant sits in a heap block of exactly its size).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "live_test_util.h"
#include "rtp_recv.h"
#include "rtsp_live.h"

namespace {

// Feeds damaged but repeatable input to the request parsers, the RTP header parser and the
// interleaved reader. The tests seed their own generators from this constant, so a failing run can
// be repeated with the same library. The request and header tests start from captured fixtures and
// alter them, while the stream test builds its bytes and sends them through a socket pair. Results
// are checked for allowed values and consistent output fields, and closing counts show that the
// mutants reached both accepting and refusing paths.
constexpr uint32_t kSeed = 20131105;

std::vector<std::string> request_fixtures() {
  std::vector<std::string> out;
  for (const auto& dir : std::filesystem::directory_iterator(lf::fixture_path("")))
    if (dir.is_directory())
      for (const auto& f : std::filesystem::directory_iterator(dir.path()))
        if (f.path().extension() == ".txt") out.push_back(lf::read_file(f.path().string()));
  // Directory iteration has no fixed order. Sorting by content pairs the same fixture with the
  // same random numbers on each run.
  std::sort(out.begin(), out.end());
  return out;
}

// Texts inserted to steer mutants into the parsers' corners.
const char* const kInserts[] = {"\r\n",
                                "\n",
                                "\r",
                                "/",
                                "//",
                                ":",
                                ";",
                                "$",
                                "*",
                                " ",
                                "-",
                                "0",
                                "1",
                                "2",
                                "99999999999",
                                "-1",
                                "65535",
                                "65536",
                                "/video",
                                "/audio",
                                "/stream",
                                "rtsp://",
                                "CSeq: ",
                                "Session: ",
                                "Transport: ",
                                "client_port=",
                                "framerate",
                                "TCP",
                                "unicast",
                                "Authorization: Basic ",
                                "x-sessioncookie: ",
                                "Host: ",
                                "Content-Length: ",
                                "Content-Type: text/parameters",
                                "%s",
                                "%n",
                                "\xff"};

// Applies one to four random edits in sequence, each working on the result of the one before. The
// string may become empty on the way, so the cases that index a byte test its size first.
std::string mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  int ops = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < ops; ++i) {
    // The position may equal the size, which is valid for insert, erase and resize and allows
    // edits at the very end.
    size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:  // one byte changed
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // a text inserted
        s.insert(at, kInserts[pick(sizeof kInserts / sizeof *kInserts)]);
        break;
      case 2:  // a range removed
        // erase stops at the end of the string, so a count beyond the rest is harmless.
        s.erase(at, pick(40));
        break;
      case 3:  // a range repeated
        if (at < s.size()) s.insert(at, s.substr(at, pick(200)));
        break;
      case 4:  // a long run (names, sessions, cookies, lines longer than any buffer)
        s.insert(at, std::string(pick(3000), "aZ9/;: \r"[pick(8)]));
        break;
      case 5:  // cut short
        s.resize(at);
        break;
      case 6:  // two bytes swapped
        if (s.size() > 1) std::swap(s[pick(s.size())], s[pick(s.size())]);
        break;
    }
  }
  return s;
}

// Standard output to /dev/null while it lives.
struct Quiet {
  int saved;
  Quiet() {
    // Text still buffered from before must reach the real output, so it is flushed before
    // descriptor 1 is redirected.
    std::fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    // Flushed while descriptor 1 still points to /dev/null; otherwise the silenced text would
    // appear after the restore.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

// A NUL-terminated copy in a block of exactly its size.
std::unique_ptr<char[]> exact(const std::string& s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  std::memcpy(p.get(), s.data(), s.size());
  // A mutant may contain NUL bytes of its own, in which case a parser reading a C string sees just
  // the part before the first one.
  p[s.size()] = 0;
  return p;
}

// Taking the array by reference gives N as the field's real size. strnlen looks at no more than N
// bytes and returns N when it finds no NUL, so a missing terminator is detected without reading
// past the field.
template <size_t N>
bool terminated(const char (&field)[N]) {
  return strnlen(field, N) < N;
}

// Checks what holds after a request parser returns. The text fields must be terminated even when
// the request was refused; the numeric fields are checked on 200 alone. A failing ASSERT leaves
// this helper, not the calling test.
void check_request(const LiveRequest& r, int status, bool setup) {
  ASSERT_TRUE(status == 200 || status == 400 || status == 451 || status == 454) << status;
  ASSERT_TRUE(terminated(r.name) && terminated(r.session) && terminated(r.authorization) && terminated(r.accept));
  if (status == 200) {
    ASSERT_EQ(r.channel, 0);
    ASSERT_TRUE(r.stream == 0 || r.stream == 1);
    ASSERT_NE(r.cseq, 0);
    if (setup) {
      ASSERT_TRUE(r.track >= 1 && r.track <= 3);
      ASSERT_TRUE(r.transport >= 1 && r.transport <= 4);
    }
  }
}

// Gives the same mutant to all the parsers, whatever method its text names, so they also meet
// requests meant for another one. With at least 51 fixtures and 250 rounds this makes 12750
// mutants or more.
TEST(LiveMutation, RequestParsers) {
  std::vector<std::string> seeds = request_fixtures();
  ASSERT_GT(seeds.size(), 50u);
  std::mt19937 rng(kSeed);
  const char* methods[] = {"OPTIONS", "DESCRIBE", "SETUP",         "PLAY",
                           "PAUSE",   "TEARDOWN", "GET_PARAMETER", "SET_PARAMETER"};
  int accepted = 0;
  for (int round = 0; round < 250; ++round) {
    for (const std::string& seed : seeds) {
      std::string m = mutate(seed, rng);
      auto text = exact(m);
      LiveRequest r;
      int st;
      // The last argument alternates between 0 and 1 from round to round, so both modes are
      // exercised.
      st = RTSP_AnalyzeOptions(text.get(), &r, round & 1);
      check_request(r, st, false);
      st = RTSP_AnalyzeDescribe(text.get(), &r);
      check_request(r, st, false);
      // Just the DESCRIBE and SETUP acceptances are counted towards the total checked at the end.
      accepted += st == 200;
      {
        Quiet q;  // the SETUP analyser names its failing steps
        st = RTSP_AnalyzeSetup(text.get(), &r, round & 1);
      }
      check_request(r, st, true);
      accepted += st == 200;
      st = RTSP_AnalyzePlay(text.get(), &r);
      check_request(r, st, false);
      st = RTSP_AnalyzePause(text.get(), &r);
      check_request(r, st, false);
      st = RTSP_AnalyzeTeardown(text.get(), &r);
      check_request(r, st, false);
      st = RTSP_AnalyzeGetParameter(text.get(), &r);
      check_request(r, st, false);
      st = RTSP_AnalyzeSetParameter(text.get(), &r);
      check_request(r, st, false);
      LiveHttpRequest h;
      int hr = RTSP_AnalyzeHTTP(text.get(), &h);
      ASSERT_TRUE(hr == 0 || hr == 1);
      ASSERT_TRUE(terminated(h.name) && terminated(h.cookie) && terminated(h.host) && terminated(h.authorization));
      if (hr == 1) {
        // An accepted HTTP request must carry a nonempty cookie.
        ASSERT_TRUE(h.cookie[0] && h.channel == 0 && (h.stream == 0 || h.stream == 1));
      }
      for (const char* method : methods) {
        int ch, sn, tr;
        char name[LIVE_NAME_SIZE];
        int g = get_command_channel(method, text.get(), &ch, &sn, &tr, name);
        ASSERT_TRUE(g == 0 || g == 1);
        // The output variables start uninitialised, so they are examined after a success and not
        // after a refusal.
        if (g) {
          ASSERT_TRUE(terminated(name) && tr >= 0 && tr <= 2);
        }
        int c = check_rtsp_url(method, text.get(), &ch, &sn, &tr, name);
        ASSERT_TRUE(c == 0 || c == 1);
      }
    }
  }
  // Many mutants stay readable: the mutations reach past the first checks.
  EXPECT_GT(accepted, 1000);
}

// Alters captured RTP packets and checks that an accepted packet's payload and padding lie inside
// the buffer.
TEST(LiveMutation, RtpHeaderParser) {
  std::vector<std::vector<uint8_t>> seeds = lf::pcap_udp_payloads(lf::fixture_path("rtp_gen.pcap"));
  auto peers = lf::pcap_udp_payloads(lf::fixture_path("rtp_peers.pcap"));
  seeds.insert(seeds.end(), peers.begin(), peers.end());
  ASSERT_GT(seeds.size(), 50u);
  std::mt19937 rng(kSeed + 1);
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  int parsed = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> p = seeds[pick(seeds.size())];
    int ops = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < ops; ++i) {
      switch (pick(5)) {
        case 0:  // the first byte: version, P, X and CC
          // 0x80 fixes version 2 in the top two bits and leaves the other six random. A pick of 37
          // gives 0xA5: padding set, no extension, five CSRC entries.
          if (!p.empty()) p[0] = static_cast<uint8_t>(0x80 | pick(64));
          break;
        case 1:  // any byte, the extension length and padding count among them
          if (!p.empty()) p[pick(p.size())] = static_cast<uint8_t>(pick(256));
          break;
        case 2:
          // When the padding bit is set, the last byte of an RTP packet holds the padding count,
          // so this aims at lengths that do not fit.
          if (!p.empty()) p.back() = static_cast<uint8_t>(pick(256));
          break;
        case 3: p.resize(pick(p.size() + 1)); break;
        case 4:
          p.insert(p.begin() + static_cast<long>(pick(p.size() + 1)), pick(40), static_cast<uint8_t>(pick(256)));
          break;
      }
    }
    // An empty packet still gets a one-byte block, but its length is passed as 0.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[p.size() ? p.size() : 1]);
    if (!p.empty()) std::memcpy(buf.get(), p.data(), p.size());
    RtpHeader h;
    const uint8_t* payload = nullptr;
    int plen = -1;
    int n = static_cast<int>(p.size());
    int r = RTP_GetGenericData(buf.get(), n, &h, &payload, &plen);
    ASSERT_TRUE(r == 0 || r == -1);
    if (r == 0) {
      ++parsed;
      ASSERT_EQ(h.version, 2);
      ASSERT_LE(h.csrc_count, 15);
      // The payload starts after the fixed header and four bytes per CSRC entry. It may start
      // later, since a header extension can come in between.
      ASSERT_GE(payload, buf.get() + RTP_HEADER_SIZE + 4 * h.csrc_count);
      ASSERT_GE(plen, 0);
      ASSERT_LE(payload + plen + (h.padding ? h.pad_count : 0), buf.get() + n);
    } else {
      ++refused;
    }
    // The result is ignored; the call is made to exercise its memory accesses on the same mutant.
    RTP_Analyze(buf.get(), n);
    // Printing is tried on packets with a full fixed header, and in one round out of a hundred
    // because its output has to be captured.
    if (n >= RTP_HEADER_SIZE && round % 100 == 0) {
      testing::internal::CaptureStdout();
      ASSERT_EQ(RTP_Print(buf.get(), n), 1);
      testing::internal::GetCapturedStdout();
    }
  }
  // Guards against a parser that refuses or accepts nearly everything, which would leave one set
  // of checks almost unused.
  EXPECT_GT(parsed, 300);
  EXPECT_GT(refused, 300);
}

TEST(LiveMutation, InterleavedStreamReader) {
  std::mt19937 rng(kSeed + 2);
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  // Indexed by result plus one, so -1 to 3 fall into slots 0 to 4.
  int results[5] = {};
  for (int stream = 0; stream < 40; ++stream) {
    // Frames, replies and junk, then byte mutations.
    std::string s;
    while (s.size() < 20000) {
      switch (pick(4)) {
        case 0:
        case 1: {
          // Odd streams use lengths up to 1499, beyond the 1024-byte receive buffer, while even
          // ones stay below 700 and fit.
          size_t n = pick(stream % 2 ? 1500 : 700);
          s += '$';
          s += static_cast<char>(pick(5));
          // The length goes out high byte first: 1300 becomes 05 14.
          s += static_cast<char>(n >> 8);
          s += static_cast<char>(n & 0xFF);
          for (size_t i = 0; i < n; ++i) s += static_cast<char>(pick(256));
          break;
        }
        case 2:
          s += "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(pick(100)) + "\r\n" + std::string(pick(300), 'h') +
               "\r\n\r\n";
          break;
        case 3: s += std::string(pick(20), static_cast<char>(pick(256))); break;
      }
    }
    // A hit on a length byte or a '$' shifts the frame borders, so the reader has to find its
    // place again in the middle of data.
    for (int i = 0; i < 30; ++i) s[pick(s.size())] = static_cast<char>(pick(256));
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    // Writing needs its own thread: the socket buffer may hold less than the whole stream, and a
    // single thread would then block with nobody reading.
    std::thread w([&] {
      size_t done = 0;
      while (done < s.size()) {
        ssize_t n = write(fd[1], s.data() + done, s.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Ends the stream for the reader, so that it meets end of file after the last byte instead
      // of waiting for more.
      shutdown(fd[1], SHUT_WR);
    });
    const int size = 1024;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
    int calls = 0;
    for (;;) {
      // -7 lies outside the accepted range, so a call that leaves len unset fails the check below.
      int len = -7, pt = -7;
      int r = RTP_Recv(0, fd[0], buf.get(), size, &len, 2, &pt, nullptr);
      ASSERT_TRUE(r >= -1 && r <= 3) << r;
      ASSERT_TRUE(len >= 0 && len <= size) << len;
      if (r == RTP_RECV_REPLY) {
        // A reply must stay strictly shorter than the buffer, whereas other results may fill it
        // completely.
        ASSERT_LT(len, size);
      }
      ++results[r + 1];
      // The call limit ends the loop if the reader never reports an error.
      if (r == RTP_RECV_ERROR || ++calls > 100000) break;
    }
    char sink[4096];
    // The loop above may stop with data still unread. Draining it lets a writer blocked on a full
    // socket finish; without this the join could hang.
    while (read(fd[0], sink, sizeof sink) > 0) {
    }
    w.join();
    // Closed after the join, because the writer uses fd[1] until it ends.
    close(fd[0]);
    close(fd[1]);
  }
  // Every kind of result was met.
  for (int k = 0; k < 5; ++k) EXPECT_GT(results[k], 0) << "result " << k - 1;
}

}  // namespace
