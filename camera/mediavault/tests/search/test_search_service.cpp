// The search service on its local socket (direct connections): logins,
// malformed requests, keep-alive and pipelining, and mutated requests.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <random>

#include "card_builder.h"
#include "http_util.h"
#include "kandor_users.h"
#include "mediavault.h"
#include "search.h"
#include "sysutil.h"

// Tests drive the running service over its real socket and compare raw reply text. The fixture
// lays down a small card, a password file and a playback table before starting the service. The
// get helper then builds request text, and Client sends it and cuts the returned byte stream into
// replies. One-shot checks go through ask on a fresh connection, while tests about connection
// state keep one Client open. The last test calls the parameter parser directly and needs no
// service.
GlobalSetting g_currset;

namespace {

// The date as yyyymmdd digits; expected replies spell it 2013-11-05.
constexpr uint32_t D5 = 20131105;

// Mode "w" truncates, so a second call replaces the whole file, which the login test relies on. A
// failed ASSERT here leaves only this helper; the calling test goes on.
void write_camera_file(const char* fixed, const std::string& text) {
  std::string p = host_path(fixed);
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The returned length n cuts off the unused tail of the buffer. The line carries its own CRLF, so
// callers can splice it in among other header lines.
std::string basic(const std::string& cred) {
  std::vector<uint8_t> out(size_t(Base64_EncodedSize(int(cred.size()))) + 1);
  int n = Base64(reinterpret_cast<const uint8_t*>(cred.data()), out.data(), int(cred.size()), 1);
  return "Authorization: Basic " + std::string(out.begin(), out.begin() + n) + "\r\n";
}

// An empty cred leaves the Authorization line out altogether, which is how later requests on an
// authenticated connection are built. The last CRLF is the blank line that ends the head.
std::string get(const std::string& query, const std::string& cred = "admin:pw123") {
  return "GET /playback/search.php?" + query + " HTTP/1.1\r\nHost: cam\r\n" + (cred.empty() ? "" : basic(cred)) +
         "\r\n";
}

struct Reply {
  int status = 0;
  std::string head, body;
};

// A direct client of the service's socket.
class Client {
 public:
  Client() {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string p = host_path(SEARCH_SOCKET);
    // sun_path is a small fixed array, so the copy is bounded and always zero-terminated.
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", p.c_str());
    // EXPECT rather than ASSERT, because ASSERT returns from the function with an expression a
    // constructor does not allow.
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << p;
  }
  ~Client() { close(fd_); }
  // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE that
  // kills the test program. A short write fails too.
  void send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // One reply; status 0 when none came (closed or 5 s of silence).
  Reply read() {
    Reply r;
    for (;;) {
      // The buffer is searched before polling because one recv may bring two pipelined replies.
      // Polling first would then wait 5 s for bytes that are already here.
      size_t h = buf_.find("\r\n\r\n");
      if (h != std::string::npos) {
        r.head = buf_.substr(0, h + 4);
        size_t cl = r.head.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". Without that header the body counts as empty.
        size_t n = cl == std::string::npos ? 0 : size_t(std::atoi(r.head.c_str() + cl + 16));
        if (buf_.size() >= h + 4 + n) {
          r.body = buf_.substr(h + 4, n);
          // Only this reply is removed; bytes of the next one stay for the next call.
          buf_.erase(0, h + 4 + n);
          // The status code starts after the 9 characters of "HTTP/1.1 ".
          r.status = std::atoi(r.head.c_str() + 9);
          return r;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      // The 5 s limit applies to each wait, not to the whole reply. A fresh Reply is returned
      // because r may already hold a head whose body never arrived.
      if (poll(&p, 1, 5000) <= 0) return Reply{};
      char tmp[65536];
      ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return Reply{};
      buf_.append(tmp, size_t(n));
    }
  }
  // True when the service closed the connection.
  bool closed() {
    // End of stream makes the socket readable with recv giving 0. A pending byte gives 1 and is
    // consumed, so read the expected reply before calling this.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// Each call logs in anew, so req must carry its own credentials.
Reply ask(const std::string& req) {
  Client c;
  c.send(req);
  return c.read();
}

class SearchService : public ::testing::Test {
 protected:
  void SetUp() override {
    card_ = std::make_unique<cb::Builder>(3);
    card_->begin_segment(0);
    // 102030 is 10:20:30. The card's footage lies in that one minute, so gotofirst and gotolast
    // both expect 10:20.
    card_->seconds(1, D5, 102030, 3);
    card_->event(0, D5, 102030000, 0, 64);
    card_->event_header(1, 0);
    write_camera_file(SYS_ADMIN_PASS_FILE, "pw123\n");
    // The playback table the camera opens at start: one channel, two viewers.
    table_ = PCT_Create();
    ASSERT_EQ(PCT_Open(table_, 1, 2), 1);
    // Started last, once the card, password file and table it serves from are in place.
    ASSERT_EQ(SEARCH_Run(), 1);
  }
  void TearDown() override {
    // The table and card are released only after this returns, the reverse of the order in SetUp.
    SEARCH_Wait();
    PCT_Delete(table_);
    card_.reset();
  }
  std::unique_ptr<cb::Builder> card_;
  void* table_ = nullptr;
};

TEST_F(SearchService, LoginsFromThePasswordFileTheUserListAndTheSuperuser) {
  // The password itself contains a colon, so only the first colon may separate user from password;
  // the case cut at the second colon must be refused.
  ASSERT_EQ(commLib_UserAdd("viewer", "v:pass", 1), 0);
  struct Case {
    const char* cred;  // null: no Authorization line
    int status;
  } cases[] = {{nullptr, 401},        {"admin:pw123", 200}, {"admin:wrong", 401}, {"admin:pw12", 401},
               {"admin:pw1234", 401}, {"admin:", 401},      {"admin", 401},       {"viewer:v:pass", 200},
               {"viewer:v", 401},     {"viewer:", 401},     {":pw123", 401},      {"nobody:pw123", 401}};
  const std::string q = "method=get_clients";
  for (const Case& c : cases) {
    // A new connection for each case: a refused one gets closed, and an accepted one would stay
    // logged in for the next case.
    Client cl;
    cl.send(get(q, c.cred ? c.cred : ""));
    Reply r = cl.read();
    EXPECT_EQ(r.status, c.status) << (c.cred ? c.cred : "(none)");
    if (c.status == 401) {
      EXPECT_EQ(r.head,
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/\"\r\n"
                "Content-Type: text/plan\r\nContent-Length: 0\r\n\r\n");
      EXPECT_TRUE(cl.closed());
    }
  }
  // A password file without its line end keeps the whole password.
  write_camera_file(SYS_ADMIN_PASS_FILE, "pw123");
  EXPECT_EQ(ask(get(q)).status, 200);
  // Catches a reader that drops the last byte without checking that it is a line end.
  EXPECT_EQ(ask(get(q, "admin:pw12")).status, 401);
  // An empty password file lets nobody in as admin.
  write_camera_file(SYS_ADMIN_PASS_FILE, "\n");
  EXPECT_EQ(ask(get(q, "admin:")).status, 401);
  // The superuser password, stored salted and hashed, only while configured.
  char hex[33];
  std::string salted = std::string("s4lt") + "root!";
  // The digest covers the salt followed by the password; hex holds 32 digits and the ending zero.
  MD5Data(salted.data(), salted.size(), hex);
  EXPECT_EQ(ask(get(q, "admin:root!")).status, 401);
  // The file format is salt, dollar sign, digest. The service is already running, so this and the
  // unlink below show that the file is consulted at login, not just at start.
  write_camera_file(SEARCH_SUPERUSER_FILE, std::string("s4lt$") + hex + "\n");
  EXPECT_EQ(ask(get(q, "admin:root!")).status, 200);
  // The superuser password works with the admin name only.
  EXPECT_EQ(ask(get(q, "viewer:root!")).status, 401);
  unlink(host_path(SEARCH_SUPERUSER_FILE).c_str());
  EXPECT_EQ(ask(get(q, "admin:root!")).status, 401);
}

TEST_F(SearchService, MalformedRequestsGetTheirErrors) {
  const std::string ev = "method=get_event&event_type=0&start_date=2013-11-01&end_date=2013-11-30";
  // Several rows sit on a limit: hour=24, minute=60 and second=60 pass while 25 and 61 do not, and
  // month=011 passes while 0011 does not. The res code in the body may differ from the HTTP
  // status: get_index without record_index gives 200 with res=404.
  struct Case {
    std::string req;
    int status;
    std::string body;  // "*": any
  } cases[] = {
      {get("method=get_month&year=2013&month=13"), 400, "res=400"},
      {get("year=2013&month=11"), 400, "res=400"},
      {get("method=bogus"), 400, "res=400"},
      {get("method=get_month" + std::string(60, 'x')), 400, "res=400"},
      {get("method=get_month&year=abc&month=11"), 400, "res=400"},
      {get("method=get_month&year=0&month=11"), 400, "res=400"},
      {get("method=get_month&year=2013&month=11&hour=25"), 400, "res=400"},
      {get("method=get_month&year=2013&month=11&minute=61"), 400, "res=400"},
      {get("method=get_month&year=2013&month=011"), 200, "*"},
      {get("method=get_month&year=2013&month=0011"), 400, "res=400"},
      {get("method=get_minute&year=2013&month=11&day=5&hour=24&minute=60&second=60"), 200, "*"},
      {get("method=get_event&event_type=7&start_date=2013-11-01&end_date=2013-11-30"), 400, "res=400"},
      {get("method=get_event&event_type=1&start_date=2013-11-01"), 400, "res=400"},
      {get("method=get_event&event_type=1&start_date=2013-13-01&end_date=2013-11-30"), 400, "res=400"},
      {get("method=get_event&event_type=1&start_date=2013/11/01&end_date=2013-11-30"), 400, "res=400"},
      {get("method=get_event&event_type=x&start_date=2013-11-01&end_date=2013-11-30"), 400, "res=400"},
      {get(ev), 200, "res=200&method=get_event&event_list_count=1&event_list=2|2013-11-05|10:20:30|0"},
      {get("method=get_index&year=2013&month=11&day=5&hour=10&minute=20"), 200, "res=404"},
      {get("method=get_index&year=2013&month=11&day=5&hour=10&minute=20&record_index=x"), 400, "res=400"},
      {get("method=get_index&year=2013&month=11&day=5&hour=10&minute=21&record_index=0"), 404, "res=404"},
      {get("method=get_clipcopy&start_year=2013&start_month=13"), 200, "res=400"},
      {get("method=get_clipcopy&start_year=2013&start_month=11&start_day=5&start_hour=11"), 200, "res=404"},
      {get("keepalive="), 200, ""},
      {get("keepalive=12345&method=bogus"), 200, ""},
      // Keys are read from the query and the body, never from header lines.
      {"GET /playback/search.php?method=get_month HTTP/1.1\r\nX-Note: a&year=2013&month=11\r\n" + basic("admin:pw123") +
           "\r\n",
       404, "res=404"},
      {"POST /playback/search.php HTTP/1.1\r\n" + basic("admin:pw123") +
           "Content-Length: 35\r\n\r\nmethod=get_month&year=2013&month=11",
       200, "*"},
      {get("method=get_dayx&year=2013&month=11&day=5"), 400, "res=400"},
  };
  for (const Case& c : cases) {
    Reply r = ask(c.req);
    EXPECT_EQ(r.status, c.status) << c.req;
    if (c.body != "*") {
      EXPECT_EQ(r.body, c.body) << c.req;
    }
    // The content type follows the HTTP status, not the res code in the body.
    if (c.status == 200) {
      EXPECT_NE(r.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << c.req;
    } else {
      EXPECT_NE(r.head.find("Content-Type: text/plan\r\n"), std::string::npos) << c.req;
    }
  }
}

TEST_F(SearchService, UnusableStorageAnswers503WithItsBody) {
  // Set after the service started, so it must look at the storage state when a request comes.
  g_currset.record.storage.status = 7;
  Reply r = ask(get("method=get_month&year=2013&month=11"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.head, "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plan\r\nContent-Length: 7\r\n\r\n");
  EXPECT_EQ(r.body, "res=503");
  // A keep-alive is answered whatever the storage.
  EXPECT_EQ(ask(get("keepalive=1")).status, 200);
}

TEST_F(SearchService, KeptConnectionServesFurtherAndPipelinedRequests) {
  Client c;
  c.send(get("method=get_clients"));
  Reply r = c.read();
  ASSERT_EQ(r.status, 200);
  // max_clients is the 2 given to PCT_Open in SetUp.
  EXPECT_EQ(r.body, "res=200&method=get_clients&max_clients=2&current_clients=0");
  // No credentials needed again on the same connection.
  c.send(get("method=gotofirst", ""));
  EXPECT_EQ(c.read().body, "res=200&method=gotofirst&year=2013&month=11&day=5&hour=10&minute=20&time_index=1");
  // Two requests in one write are two answers.
  c.send(get("keepalive=1", "") + get("method=gotolast", ""));
  r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // Replies come in request order; this one may already be in the client's buffer.
  EXPECT_EQ(c.read().body, "res=200&method=gotolast&year=2013&month=11&day=5&hour=10&minute=20&time_index=1");
  // Errors keep the connection.
  c.send(get("method=bogus", ""));
  EXPECT_EQ(c.read().status, 400);
  c.send(get("method=get_clients", ""));
  EXPECT_EQ(c.read().status, 200);
  // A request that cannot fit is refused and the connection closed.
  c.send(get("method=get_clients&pad=" + std::string(2000, 'p'), ""));
  r = c.read();
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(c.closed());
}

TEST_F(SearchService, MutatedRequestsAlwaysGetAnHttpReply) {
  const std::string seeds[] = {
      get("method=get_month&year=2013&month=11"),
      get("method=get_event&event_type=2&start_date=2013-11-01&end_date=2013-11-30"),
      get("method=get_clipcopy&start_year=2013&start_month=11&start_day=5&start_hour=10&start_minute=20&"
          "start_second=30&end_year=2013&end_month=11&end_day=5&end_hour=10&end_minute=20&end_second=32&audio=1"),
      get("method=get_index&year=2013&month=11&day=5&hour=10&minute=20&record_index=0"),
  };
  // A fixed seed used without library distributions gives the same mutations on every run, so a
  // failure can be repeated.
  std::mt19937 rng(5);
  // One connection serves all 600 requests, so a close caused by any mutation shows up as status
  // 0.
  Client c;
  c.send(get("keepalive=1"));
  ASSERT_EQ(c.read().status, 200);
  int answered = 0;
  for (int i = 0; i < 600; ++i) {
    std::string req = seeds[rng() % std::size(seeds)];
    // Mutate the request line only, keeping the head's end so that it stays one request.
    size_t line_end = req.find("\r\n");
    int flips = 1 + int(rng() % 6);
    for (int k = 0; k < flips; ++k) {
      // Positions stay below line_end, so the CRLF is never overwritten.
      size_t at = rng() % line_end;
      // About a third of the changes draw from 15 separators and digits to strain the parser; the
      // rest are printable ASCII, 32 to 126. Neither source can add a CR or LF.
      char ch = char(rng() % 3 == 0 ? "&=?-0123456789 "[rng() % 15] : char(32 + rng() % 95));
      req[at] = ch;
    }
    c.send(req);
    Reply r = c.read();
    ASSERT_NE(r.status, 0) << req;
    ASSERT_EQ(r.head.compare(0, 9, "HTTP/1.1 "), 0);
    ++answered;
  }
  EXPECT_EQ(answered, 600);
}

TEST(SearchParams, QueryAndBodyOnly) {
  struct Case {
    std::string req, params;
  } cases[] = {
      {"GET /p?a=1&b=2 HTTP/1.1\r\nX: c=3\r\n\r\n", "a=1&b=2"},
      {"GET /p HTTP/1.1\r\n\r\n", ""},
      {"POST /p?a=1 HTTP/1.1\r\n\r\nb=2\r\n", "a=1&b=2"},
      {"GET /p?a=1#frag HTTP/1.1\r\n\r\n", "a=1"},
      {"garbage", ""},
  };
  // The query comes first, then the body, joined by an ampersand. Header text, the fragment and
  // the body's trailing CRLF are left out, and text without a request line gives nothing.
  for (const Case& c : cases) EXPECT_EQ(search_params(c.req), c.params) << c.req;
  std::string_view v;
  // A key must match at the start of a parameter: the "day=" inside "start_day=3" is passed over
  // and 5 is found.
  EXPECT_TRUE(search_param("start_day=3&day=5", "day=", &v));
  EXPECT_EQ(v, "5");
  EXPECT_FALSE(search_param("start_day=3", "day=", &v));
  // A key with an empty value is found, unlike a missing key, and v must be overwritten since it
  // still held 5.
  EXPECT_TRUE(search_param("x=1&keepalive=", "keepalive=", &v));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(search_param("", "a=", &v));
}

}  // namespace
