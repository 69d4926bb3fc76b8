// HTTP reply calls: the status line, headers in the order added, no body;
// header texts that would split the reply are refused.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "kandor_http.h"

namespace {

std::string sent(const HttpResMessage& r) {
  int p[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  const int n = SendHttpResponse(p[0], &r, 1, 0);
  char b[1024] = {};
  const ssize_t got = n > 0 ? recv(p[1], b, sizeof b, 0) : 0;
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(got, n);
  return std::string(b, got > 0 ? size_t(got) : 0);
}

TEST(KandorHttp, EmptyReplyWithHeadersInOrder) {
  HttpResMessage r{};
  ASSERT_EQ(GenerateHttpResponse(&r, 200), 0);
  ASSERT_EQ(AddHttpResHeader(&r, "Content-Type", "text/plan"), 0);
  ASSERT_EQ(AddHttpResHeader(&r, "Content-Length", "0"), 0);
  EXPECT_EQ(sent(r), "HTTP/1.1 200 OK\r\nContent-Type: text/plan\r\nContent-Length: 0\r\n\r\n");
  FreeHttpResMessage(&r);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(SendHttpResponse(0, &r, 1, 0), -1);  // cleared: nothing to send
}

TEST(KandorHttp, RefusedHeadersAndCodes) {
  HttpResMessage r{};
  EXPECT_EQ(AddHttpResHeader(&r, "A", "b"), -1);  // not generated yet
  EXPECT_EQ(GenerateHttpResponse(&r, 99), -1);
  EXPECT_EQ(GenerateHttpResponse(&r, 600), -1);
  EXPECT_EQ(GenerateHttpResponse(nullptr, 200), -1);
  ASSERT_EQ(GenerateHttpResponse(&r, 404), 0);
  EXPECT_EQ(AddHttpResHeader(&r, "X", "a\r\nSet-Cookie: y"), -1);
  EXPECT_EQ(AddHttpResHeader(&r, "X\n", "a"), -1);
  EXPECT_EQ(AddHttpResHeader(&r, "", "a"), -1);
  EXPECT_EQ(AddHttpResHeader(&r, "X", nullptr), -1);
  // The record holds what fits, and refuses the header that does not.
  int added = 0;
  while (AddHttpResHeader(&r, "Pad", std::string(40, 'p').c_str()) == 0) ++added;
  EXPECT_EQ(added, HTTP_RES_TEXT / 47);
  EXPECT_EQ(sent(r).substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
}

}  // namespace
