// HTTP helpers: Base64 and MD5 against coreutils on random data, the status
// texts, Basic credentials, the line scanners and the client against a
// Python HTTP server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "global_setting.h"
#include "http_util.h"
#include "textscan.h"

GlobalSetting g_currset;

namespace {

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<uint8_t>& data) {
    char t[] = "/tmp/httpu.XXXXXX";
    int fd = mkstemp(t);
    path = t;
    if (!data.empty()) {
      EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    }
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

TEST(HttpBase64, MatchesCoreutilsBothWaysOnRandomData) {
  std::mt19937 rng(7);
  for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(57), size_t(58), size_t(1000), size_t(4099)}) {
    auto data = random_bytes(rng, n);
    TempFile f(data);
    std::string want = shell("base64 -w0 '" + f.path + "'");
    std::vector<uint8_t> enc(static_cast<size_t>(Base64_EncodedSize(int(n))));
    int len = Base64(data.data(), enc.data(), int(n), 1);
    EXPECT_EQ(std::string(enc.begin(), enc.begin() + len), want) << n;
    // Decode the wrapped form coreutils writes (line breaks every 76 characters).
    std::string wrapped = shell("base64 '" + f.path + "'");
    std::vector<uint8_t> dec(wrapped.size() * 3 / 4 + 2);
    int dl = Base64(reinterpret_cast<const uint8_t*>(wrapped.data()), dec.data(), int(wrapped.size()), 0);
    ASSERT_EQ(dl, int(n));
    EXPECT_EQ(std::vector<uint8_t>(dec.begin(), dec.begin() + dl), data);
    // And our text decoded by coreutils.
    std::vector<uint8_t> ours(enc.begin(), enc.begin() + len);
    TempFile e(ours);
    std::string back = shell("base64 -d '" + e.path + "'");
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), data) << n;
  }
}

TEST(HttpBase64, PartialGroupsAndSkippedCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"YWRtaW46cHc=", "admin:pw"},
               {"YWRt\r\naW46cHc=", "admin:pw"},
               {"YQ", "a"},
               {"YWI", "ab"},
               {"Y", ""},
               {" Y W J j ", "abc"},
               {"====", ""}};
  for (const Case& c : cases) {
    uint8_t out[64] = {};
    int n = Base64(reinterpret_cast<const uint8_t*>(c.in), out, int(std::strlen(c.in)), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.out) << c.in;
  }
}

TEST(HttpMd5, MatchesMd5sumAndTheRfcVectors) {
  struct Case {
    const char* in;
    const char* hex;
  } rfc[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
             {"a", "0cc175b9c0f1b6a831c399e269772661"},
             {"abc", "900150983cd24fb0d6963f7d28e17f72"},
             {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
             {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
              "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const Case& c : rfc) {
    char hex[33];
    MD5Data(c.in, std::strlen(c.in), hex);
    EXPECT_STREQ(hex, c.hex) << c.in;
  }
  std::mt19937 rng(11);
  for (size_t n : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(1000), size_t(100000)}) {
    auto data = random_bytes(rng, n);
    TempFile f(data);
    std::string want = shell("md5sum '" + f.path + "'").substr(0, 32);
    // In uneven pieces through Update.
    MD5Context ctx;
    MD5Init(&ctx);
    size_t at = 0;
    while (at < n) {
      size_t k = std::min(n - at, size_t(1 + rng() % 97));
      MD5Update(&ctx, data.data() + at, k);
      at += k;
    }
    char hex[33];
    MD5End(&ctx, hex);
    EXPECT_EQ(std::string(hex), want) << n;
  }
}

TEST(HttpMd5, UniqueStringsDifferAndAreBounded) {
  char a[33], b[33];
  ASSERT_EQ(MD5_GetString(a, 22), 1);
  ASSERT_EQ(MD5_GetString(b, 22), 1);
  EXPECT_EQ(std::strlen(a), 22u);
  EXPECT_STRNE(a, b);
  for (char c : std::string(a)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  EXPECT_EQ(MD5_GetString(a, 32), 1);
  EXPECT_EQ(MD5_GetString(a, 33), 0);
}

TEST(HttpStatus, ReasonTexts) {
  struct Case {
    int code;
    const char* text;
    int result;
  } cases[] = {{200, "OK", 1},
               {250, "Low on Storage Space", 1},
               {401, "Unauthorized", 1},
               {404, "Not Found", 1},
               {408, "Request Time-out", 1},
               {459, "Aggregate operation not allowed", 1},
               {503, "Service Unavailable", 1},
               {505, "HTTP Version not supported", 1},
               {551, "Option not supported", 1},
               {409, "Unknown error (code : 409)", 0},
               {-1, "Unknown error (code : -1)", 0}};
  for (const Case& c : cases) {
    char buf[HTTP_REASON_MAX];
    EXPECT_EQ(http_err_code(buf, c.code), c.result) << c.code;
    EXPECT_STREQ(buf, c.text);
  }
  EXPECT_EQ(http_ok_code("HTTP/1.1 200 OK\r\n"), 1);
  EXPECT_EQ(http_ok_code("RTSP/1.0 200 OK"), 1);
  EXPECT_EQ(http_ok_code("HTTP/1.1 404 Not Found"), 0);
  EXPECT_EQ(http_ok_code("garbage"), 0);
  EXPECT_EQ(http_ok_code(""), 0);
}

std::string b64(const std::string& s) {
  std::vector<uint8_t> out(size_t(Base64_EncodedSize(int(s.size()))) + 1);
  int n = Base64(reinterpret_cast<const uint8_t*>(s.data()), out.data(), int(s.size()), 1);
  return std::string(out.begin(), out.begin() + n);
}

TEST(HttpAuth, CredentialsSplitAtTheFirstColon) {
  struct Case {
    std::string decoded;
    const char* user;
    const char* password;
  } cases[] = {
      {"admin:secret", "admin", "secret"},
      {"user:", "user", ""},
      {"nocolon", "nocolon", "UNTOUCHED"},
      {"a:b:c", "a", "b:c"},  // a password may hold ":"
      {":pw", "", "pw"},
      {std::string(40, 'u') + ":" + std::string(40, 'p'), "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu", ""},
  };
  for (const Case& c : cases) {
    char user[HTTP_ID_MAX + 1] = "X", pw[HTTP_ID_MAX + 1] = "UNTOUCHED";
    EXPECT_EQ(HTTP_GetIdPw(b64(c.decoded).c_str(), user, pw), 1);
    EXPECT_STREQ(user, c.user) << c.decoded;
    if (c.decoded.size() < 60) {
      EXPECT_STREQ(pw, c.password) << c.decoded;
    }
    EXPECT_LE(std::strlen(pw), size_t(HTTP_ID_MAX));
  }
  // A very long value is cut so that the decoded text fits.
  char user[HTTP_ID_MAX + 1], pw[HTTP_ID_MAX + 1];
  EXPECT_EQ(HTTP_GetIdPw(b64(std::string(300, 'x') + ":y").c_str(), user, pw), 1);
  EXPECT_EQ(std::strlen(user), size_t(HTTP_ID_MAX));
}

TEST(HttpAuth, AuthorizationLineOfTheHeadOnly) {
  char out[HTTP_AUTH_MAX + 1];
  struct Case {
    const char* req;
    int result;
    const char* cred;
  } cases[] = {
      {"GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46cHc=\r\n\r\n", 1, "YWRtaW46cHc="},
      {"GET / HTTP/1.1\r\nAuthorization: Basic AAA\r\nAuthorization: Basic BBB\r\n\r\n", 1, "BBB"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, ""},
      {"GET / HTTP/1.1\r\nAuthorization: Digest x=1\r\n\r\n", 0, ""},
      {"POST / HTTP/1.1\r\nHost: x\r\n\r\nAuthorization: Basic BODY\r\n", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTTP_GetAuthorization(c.req, out, sizeof out), c.result) << c.req;
    EXPECT_STREQ(out, c.cred) << c.req;
  }
  std::string huge = "GET / HTTP/1.1\r\nAuthorization: Basic " + std::string(2000, 'Q') + "\r\n\r\n";
  EXPECT_EQ(HTTP_GetAuthorization(huge.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::strlen(out), size_t(HTTP_AUTH_MAX));
  const char* body = nullptr;
  ASSERT_EQ(HTTP_GetContent("A: b\r\n\r\nbody", &body), 1);
  EXPECT_STREQ(body, "body");
  EXPECT_EQ(HTTP_GetContent("A: b\r\n", &body), 0);
}

TEST(TextScan, NextLineAndOneLineScans) {
  struct Case {
    const char* text;
    const char* next;  // null: none
  } cases[] = {{"Abc\r\nDef", "Def"}, {"Abc\r\n\r\n\nDef", "Def"}, {"Abc\r\n", nullptr},   {"A", nullptr},
               {"", nullptr},         {"1bc\r\nDef", nullptr},     {"{x\r\nDef", nullptr}, {"zz\nq", "q"}};
  for (const Case& c : cases) {
    const char* n = rtsp_get_next_line(c.text);
    if (c.next) {
      EXPECT_STREQ(n, c.next) << c.text;
    } else {
      EXPECT_EQ(n, nullptr) << c.text;
    }
  }
  int a = 0, b = 0;
  EXPECT_EQ(rtsp_vscan("Content-Length: 12\r\nX: 5", "Content-Length: %d %d", &a, &b), 1);
  EXPECT_EQ(a, 12);
  char word[8];
  EXPECT_EQ(http_vscan("Session: 1234567890123;timeout=60", "Session: %7[^;]", word), 1);
  EXPECT_STREQ(word, "1234567");
  EXPECT_EQ(rtsp_vscan("\r\nX", "%d", &a), 0);
}

// A Python HTTP server on a free loopback port.
struct PyServer {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
  PyServer() {
    char t[] = "/tmp/httpsrv.XXXXXX";
    dir = mkdtemp(t);
    std::ofstream(dir + "/hello.txt") << "hello camera";
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t l = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &l);
    port = ntohs(sa.sin_port);
    close(s);
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(1);
      std::string p = std::to_string(port);
      execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      int c = HTTP_Connect("127.0.0.1", port, 0, 0);
      if (c >= 0) {
        HTTP_Close(c);
        return;
      }
      usleep(10000);
    }
    ADD_FAILURE() << "python3 http.server did not start";
  }
  ~PyServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) {
    }
  }
};

TEST(HttpClient, RequestsAgainstPythonHttpServer) {
  PyServer srv;
  char buf[4096];
  int len = 0, status = -1;
  std::snprintf(buf, sizeof buf, "GET /hello.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(HTTP_Request("127.0.0.1", srv.port, 0, buf, sizeof buf, &len, &status), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(len, int(std::strlen(buf)));
  const char* body = nullptr;
  ASSERT_EQ(HTTP_GetContent(buf, &body), 1);
  EXPECT_STREQ(body, "hello camera");

  std::snprintf(buf, sizeof buf, "GET /missing HTTP/1.0\r\n\r\n");
  ASSERT_EQ(HTTP_Request("127.0.0.1", srv.port, 0, buf, sizeof buf, &len, &status), 1);
  EXPECT_EQ(status, 0);

  // The connect, send and close calls of the notification sender; a small
  // buffer is filled and stays terminated.
  int s = HTTP_Connect("127.0.0.1", srv.port, 0, 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(HTTP_Send(s, "GET /hello.txt HTTP/1.0\r\n\r\n"), 1);
  char small[16];
  ASSERT_EQ(HTTP_Recv(s, small, sizeof small, &len, &status), 1);
  EXPECT_EQ(len, 15);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(HTTP_Close(s), 0);
}

TEST(HttpClient, FailuresAreReported) {
  // A port nobody listens on.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t l = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &l);
  int port = ntohs(sa.sin_port);
  close(s);
  EXPECT_EQ(HTTP_Connect("127.0.0.1", port, 0, 0), -1);
  EXPECT_EQ(HTTP_Connect("", 80, 0, 0), -1);
  char buf[64] = "GET / HTTP/1.0\r\n\r\n";
  int len, st;
  EXPECT_EQ(HTTP_Request("127.0.0.1", port, 0, buf, sizeof buf, &len, &st), 0);
  // Sending on a connection the peer has closed.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  EXPECT_EQ(HTTP_Send(pair[0], "GET / HTTP/1.0\r\n\r\n"), 0);
  EXPECT_EQ(HTTP_Recv(pair[0], buf, sizeof buf, &len, &st), 0);
  close(pair[0]);
  EXPECT_EQ(HTTP_Send(-1, "x"), 0);
  EXPECT_EQ(HTTP_Close(-1), -1);
}

}  // namespace
