// The tunnel's HTTP halves, the table of waiting GET halves and the RTSP
// requests taken out of a POST body; a random-mutation run over the readers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "global_setting.h"
#include "http_util.h"
#include "kandor_host.h"
#include "playback.h"
#include "rec_test_util.h"
#include "sysutil.h"

// Feeds HTTP and RTSP request texts straight into the tunnel's parsing and pairing functions, with
// no server threads running. The Tunnel fixture gives each test a scratch camera root holding the
// admin password and a table for two waiting GET halves. Body adds a hand-built session with one
// client, so that successive pieces of a POST body can be passed to the receiver's reader. The
// table and that client keep their state between the calls of one test, so the steps in a test
// depend on their order.
GlobalSetting g_currset;

namespace {

// The buffer is sized by Base64_EncodedSize and then cut to the length Base64 returns, so that
// spare zero bytes do not end up inside a header or body.
std::string b64(const std::string& s) {
  std::string out(size_t(Base64_EncodedSize(int(s.size()))), '\0');
  out.resize(size_t(
      Base64(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<uint8_t*>(out.data()), int(s.size()), 1)));
  return out;
}

// An empty cookie or user_pw leaves its whole header out, which is how the cases with a missing
// cookie or missing credentials are made. The body follows the blank line directly and no
// Content-Length is sent.
std::string http(const std::string& method, const std::string& path, const std::string& cookie,
                 const std::string& user_pw = "admin:pw123", const std::string& version = "HTTP/1.1",
                 const std::string& body = "") {
  std::string t = method + " " + path + " " + version + "\r\n";
  if (!cookie.empty()) t += "x-sessioncookie: " + cookie + "\r\n";
  t += "Host: 192.168.0.20:8080\r\n";
  if (!user_pw.empty()) t += "Authorization: Basic " + b64(user_pw) + "\r\n";
  return t + "\r\n" + body;
}

// The fields are channel, date, time and occurrence. The channel counts from 1 in the URL and from
// 0 in the parsed result, so this path gives channel 0.
constexpr const char* kPath = "/1/20131105/102031/1/to/recording";

class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/pbtun.XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    std::string p = host_path(SYS_ADMIN_PASS_FILE);
    host_make_parent_dirs(p);
    FILE* f = std::fopen(p.c_str(), "w");
    // This must stay the password in the default user_pw of http(), or the requests meant to
    // succeed get 401.
    std::fputs("pw123\n", f);
    std::fclose(f);
    t_ = static_cast<TunnelTable*>(HTT_Create(2));
    ASSERT_NE(t_, nullptr);
  }
  void TearDown() override {
    HTT_Delete(t_);
    rt::shell_out("rm -rf '" + root_ + "'");
  }
  // What a GET half answers on its connection.
  std::string get(const std::string& text, int* result, int* sock_out = nullptr) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    PlaybackRequest r;
    *result = PRTSP_AcceptGET(t_, &r, sv[0], "127.0.0.1", 0, text.c_str());
    char buf[512] = {};
    // The reply is already in the socket pair when the call returns, so nothing has to be waited
    // for. MSG_DONTWAIT turns a missing reply into an empty string instead of a hanging test.
    ssize_t n = recv(sv[1], buf, sizeof buf - 1, MSG_DONTWAIT);
    close(sv[1]);
    // An accepted GET stays in the table under its socket number, so the caller takes the socket
    // and closes it later. Closing it here would let the next socketpair reuse the number and make
    // two entries look alike. Calls without sock_out are the ones expected to be refused.
    if (sock_out)
      *sock_out = sv[0];
    else
      close(sv[0]);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }
  std::string root_;
  TunnelTable* t_ = nullptr;
};

TEST_F(Tunnel, GetHalvesAreAnsweredAndKeptUntilTheTableIsFull) {
  int r = 0, s1 = 0, s2 = 0;
  EXPECT_EQ(get(http("GET", kPath, "abc", "admin:pw123", "HTTP/1.0"), &r, &s1),
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(get(http("GET", kPath, "def"), &r, &s2),
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
  EXPECT_EQ(HTT_Count(t_), 2);
  // The third GET is valid in itself and gets 404 only because both places are taken.
  EXPECT_EQ(get(http("GET", kPath, "ghi"), &r), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(r, 0);
  ASSERT_NE(HTT_Find(t_, nullptr, s1), nullptr);
  EXPECT_STREQ(HTT_Find(t_, nullptr, s1)->cookie, "abc");
  EXPECT_EQ(HTT_Find(t_, nullptr, s1)->channel, 0);
  EXPECT_EQ(HTT_Find(t_, nullptr, s1)->date, 20131105u);
  EXPECT_STREQ(HTT_Find(t_, nullptr, s1)->user, "admin");
  EXPECT_EQ(HTT_Remove(t_, s1), 1);
  // Removing is by socket number: a second removal of the same socket and a removal of socket 0
  // both find nothing and return 0.
  EXPECT_EQ(HTT_Remove(t_, s1), 0);
  EXPECT_EQ(HTT_Remove(t_, 0), 0);
  EXPECT_EQ(HTT_Count(t_), 1);
  close(s1);
  close(s2);
  struct Case {
    std::string text, reply;
  } bad[] = {
      {http("GET", "/2/20131105/102031/1/to/recording", "c"), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
      {http("GET", kPath, ""), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
      {http("GET", "/1/20131105/102031/1/to/recording2", "c"), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
      {http("GET", kPath, "c", ""),
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/\"\r\nContent-Length: 0\r\n\r\n"},
      {http("GET", kPath, "c", "admin:wrong"),
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/\"\r\nContent-Length: 0\r\n\r\n"},
  };
  // One place is free by now, so these refusals come from the requests themselves and not from a
  // full table. The count after the loop shows that none of them was stored.
  for (const Case& c : bad) {
    EXPECT_EQ(get(c.text, &r), c.reply) << c.text;
    EXPECT_EQ(r, 0);
  }
  EXPECT_EQ(HTT_Count(t_), 1);
  EXPECT_EQ(HTT_Create(0), nullptr);
}

TEST_F(Tunnel, RequestFieldsAreReadAndCut) {
  int ch = -1, occ = -1;
  uint32_t d = 0, t = 0;
  char cookie[PB_COOKIE_SIZE], host[48], auth[128];
  // Each value is longer than its buffer and must be cut with room for the terminator: 80 cookie
  // characters to 53, 100 host characters to 47 of 48 bytes, 300 credential characters to 127 of
  // 128. The cookie header is also spelled in another case here and must still be found.
  std::string long_cookie(80, 'k');
  std::string text = "POST /1/20131105/235959/7/to/recording HTTP/1.0\r\nX-SessionCookie: " + long_cookie +
                     "\r\nHost: " + std::string(100, 'h') + ":80\r\nAuthorization: Basic " + std::string(300, 'A') +
                     "\r\n\r\n";
  ASSERT_EQ(RTSP_AnalyzeHTTPForPB(text.c_str(), &ch, &d, &t, &occ, cookie, host, auth), 1);
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(d, 20131105u);
  EXPECT_EQ(t, 235959u);
  EXPECT_EQ(occ, 7);
  EXPECT_EQ(std::string(cookie), long_cookie.substr(0, 53));
  EXPECT_EQ(std::strlen(host), 47u);
  EXPECT_EQ(std::strlen(auth), 127u);
  text = http("GET", kPath, "ck");
  ASSERT_EQ(RTSP_AnalyzeHTTPForPB(text.c_str(), &ch, &d, &t, &occ, cookie, host, auth), 1);
  EXPECT_STREQ(host, "192.168.0.20");
  EXPECT_EQ(RTSP_AnalyzeHTTPForPB("PUT /1/2/3/4/to/recording HTTP/1.1\r\nx-sessioncookie: a\r\n\r\n", &ch, &d, &t, &occ,
                                  cookie, host, auth),
            0);
  // The date has eleven digits and does not fit 32 bits (at most 4294967295), so the request is
  // refused rather than read with a wrapped value.
  EXPECT_EQ(RTSP_AnalyzeHTTPForPB("GET /1/99999999999/3/4/to/recording HTTP/1.1\r\nx-sessioncookie: a\r\n\r\n", &ch, &d,
                                  &t, &occ, cookie, host, auth),
            0);
}

// All cases run against one waiting GET, which pairing does not take out of the table: the bad
// password case still pairs after the first case did. Pairing and the password check are separate
// results, so that case gives -1 and PAIRED together, and the receiver can still reach the GET's
// socket through get_sock.
TEST_F(Tunnel, PostsPairWithTheirGetOnlyWhenEverythingMatches) {
  int r = 0, sg = 0;
  get(http("GET", kPath, "abc"), &r, &sg);
  ASSERT_EQ(r, 1);
  struct Case {
    std::string text, peer;
    int result, kind;
  } cases[] = {
      {http("POST", kPath, "abc"), "127.0.0.1", 1, PBR_KIND_PAIRED},
      {http("POST", kPath, "abc"), "127.0.0.2", 1, PBR_KIND_UNPAIRED},                                // another peer
      {http("POST", kPath, "abd"), "127.0.0.1", 1, PBR_KIND_UNPAIRED},                                // another cookie
      {http("POST", "/1/20131105/102032/1/to/recording", "abc"), "127.0.0.1", 1, PBR_KIND_UNPAIRED},  // another URL
      {http("POST", kPath, "abc", "viewer:pw"), "127.0.0.1", -1, PBR_KIND_UNPAIRED},  // another user, refused
      {http("POST", kPath, "abc", "admin:bad"), "127.0.0.1", -1, PBR_KIND_PAIRED},    // bad password: refused
      {http("GET", kPath, "abc"), "127.0.0.1", 0, 0},
      {http("POST", "/2/20131105/102031/1/to/recording", "abc"), "127.0.0.1", 0, 0},
      {http("POST", kPath, ""), "127.0.0.1", 0, 0},
  };
  for (const Case& c : cases) {
    PlaybackRequest q;
    EXPECT_EQ(PRTSP_AcceptPOST(t_, &q, 99, c.peer.c_str(), 0, c.text.c_str()), c.result) << c.text;
    // With result 0 the text was not a usable POST, and the request's fields are not looked at.
    if (c.result != 0) {
      EXPECT_EQ(q.kind, c.kind) << c.text;
      EXPECT_EQ(q.post_sock, 99);
      EXPECT_EQ(q.get_sock, c.kind == PBR_KIND_PAIRED ? sg : 0);
    }
  }
  close(sg);
}

// The POST body in the receiver: one session, one client.
class Body : public Tunnel {
 protected:
  void SetUp() override {
    Tunnel::SetUp();
    s_ = std::make_unique<PlaybackSession>();
    clients_ = std::make_unique<PlaybackClient[]>(1);
    // The session holds only a plain pointer; clients_ owns the array.
    s_->clients = clients_.get();
    // Set by hand, since no client is added through the session table in these tests.
    clients_[0].flags = PBC_IN_USE;
    clients_[0].transport = PB_TRANSPORT_TUNNEL;
  }
  // Returns the RTSP status and gives the request's kind in type; mode, speed and refresh are not
  // tested. The length is passed separately because mutated texts can contain zero bytes.
  int post(const std::string& text, int* type) {
    int mode, speed, refresh;
    return PRTSP_GetPOST(s_.get(), 0, 0, 5, text.c_str(), int(text.size()), type, &mode, &speed, &refresh);
  }
  std::unique_ptr<PlaybackSession> s_;
  std::unique_ptr<PlaybackClient[]> clients_;
};

TEST_F(Body, RequestsComeOutOfTheBase64Body) {
  int type = -1;
  // The POST that opened the tunnel, headers only: nothing to answer yet.
  EXPECT_EQ(post(http("POST", kPath, "abc"), &type), 200);
  EXPECT_EQ(type, PBQ_NONE);
  EXPECT_EQ(post(http("POST", kPath, "abc", "admin:no"), &type), 401);
  const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  // The first request right behind the headers.
  EXPECT_EQ(post(http("POST", kPath, "abc", "admin:pw123", "HTTP/1.1", b64(options)), &type), 200);
  EXPECT_EQ(type, PBQ_OPTIONS);
  // A later request in three parts.
  std::string enc = b64("DESCRIBE rtsp://1.2.3.4/1/20131105/102031/1/to/recording RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  // Three characters are less than one Base64 group of four, and after the next 40 there are 43,
  // ten groups and three over. The reader has to keep the unfinished group as well as the
  // unfinished request between calls.
  EXPECT_EQ(post(enc.substr(0, 3), &type), 200);
  EXPECT_EQ(type, PBQ_NONE);
  EXPECT_EQ(post(enc.substr(3, 40), &type), 200);
  EXPECT_EQ(type, PBQ_NONE);
  EXPECT_EQ(post(enc.substr(43), &type), 401);  // a whole DESCRIBE, without credentials
  EXPECT_EQ(type, PBQ_DESCRIBE);
  // The CSeq is recorded even though the request was refused with 401.
  EXPECT_EQ(clients_[0].last_cseq, 2);
  // The viewer's RTCP in the body is taken without an answer.
  std::string rtcp = std::string("$\x01\x00\x08", 4) + std::string(8, '\x80');
  // The header bytes 00 08 announce eight bytes of data, so the packet is 12 bytes and encodes to
  // 16 characters without padding.
  EXPECT_EQ(post(b64(rtcp), &type), 200);
  EXPECT_EQ(type, PBQ_NONE);
  EXPECT_EQ(post(b64("Hello, world\r\n\r\n"), &type), 400);
  // Bodies that are not Base64 at all are answered too, and leave nothing behind.
  for (const char* junk : {"!!!!", "****\r\n", "T1BU*0lPTlM=", "\x01\x02\x03\x04"}) {
    EXPECT_EQ(post(junk, &type), 400) << junk;
    EXPECT_EQ(type, PBQ_NONE);
  }
  // Six characters, one group and a half: valid so far, so this gives 200 and waits, unlike the
  // junk above.
  EXPECT_EQ(post(b64(options).substr(0, 6), &type), 200);  // a request's first part still waits
  EXPECT_EQ(post(b64(options).substr(6), &type), 200);
  EXPECT_EQ(type, PBQ_OPTIONS);
  // Every character is valid Base64 here, yet the text is refused. The whole request sent next
  // would not be recognised if part of this one had been kept.
  EXPECT_EQ(post(std::string(1025, 'U'), &type), 400);
  EXPECT_EQ(post(b64(options), &type), 200);  // nothing left over from the refused ones
  EXPECT_EQ(type, PBQ_OPTIONS);
}

TEST(TunnelData, CopiesCarryTheirText) {
  PlaybackRequest r{};
  r.kind = 3;
  std::strcpy(r.cookie, "abc");
  PlaybackRequest* c = HTT_DATA_Create(&r, 5, "POST x");
  ASSERT_NE(c, nullptr);
  // The given length decides, not the terminator: five of the six characters are copied and a
  // terminator is added.
  EXPECT_STREQ(c->text, "POST ");
  EXPECT_EQ(c->text_length, 5);
  EXPECT_EQ(c->kind, 3);
  HTT_DATA_Delete(c);
  // A negative length gives no object, while length 0 with null text gives a valid one with empty
  // text, which must be deleted like the others.
  EXPECT_EQ(HTT_DATA_Create(&r, -1, "x"), nullptr);
  PlaybackRequest* empty = HTT_DATA_Create(&r, 0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty->text, "");
  HTT_DATA_Delete(empty);
}

TEST_F(Body, RandomTextsOnlyGetStatuses) {
  const std::string seeds[] = {
      http("GET", kPath, "abc"),
      http("POST", kPath, "abc", "admin:pw123", "HTTP/1.0", b64("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")),
      b64("SETUP rtsp://1.2.3.4/1/20131105/102031/1/to/recording/video RTSP/1.0\r\nCSeq: 3\r\nTransport: "
          "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"),
  };
  // The fixed seed repeats the same run. Client state carries over from one text to the next, so a
  // failure may need the earlier iterations too, not just the last text.
  std::mt19937 rng(11u);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string t = seeds[rng() % 3];
    // One to six edits; the loop stops once the text is empty, because the position is taken
    // modulo its size.
    for (int e = 0, n = 1 + int(rng() % 6); e < n && !t.empty(); ++e) {
      size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0: t[at] = char(rng()); break;
        case 1: t.erase(at, 1 + rng() % 10); break;
        default: t.insert(at, std::string(1 + rng() % 200, char(rng()))); break;
      }
    }
    int ch, occ;
    uint32_t d, tm;
    char cookie[PB_COOKIE_SIZE], host[48], auth[128];
    // The result is ignored: the call only has to return without overrunning the fixed buffers.
    RTSP_AnalyzeHTTPForPB(t.c_str(), &ch, &d, &tm, &occ, cookie, host, auth);
    PlaybackRequest q;
    PRTSP_AcceptPOST(t_, &q, 9, "127.0.0.1", 0, t.c_str());
    int type;
    int status = post(t, &type);
    ASSERT_TRUE(status == 200 || status == 400 || status == 401 || status == 415 || status == 454 || status == 551)
        << status;
  }
}

}  // namespace
