// HTTP reply calls (kandor_http.h).
#include "kandor_http.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace {

// A CR or LF would end the header line early and let the rest pass as a line of its own.
bool clean(const char* s) {
  for (; *s; ++s)
    if (*s == '\r' || *s == '\n') return false;
  return true;
}

}  // namespace

const char* HttpReasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// Must come first: the non-zero code marks the reply as started, and the other calls refuse code
// 0. Calling it again drops the headers added so far.
int GenerateHttpResponse(HttpResMessage* reply, int code) {
  if (!reply || code < 100 || code > 599) return -1;
  std::memset(reply, 0, sizeof(*reply));
  reply->code = code;
  return 0;
}

int AddHttpResHeader(HttpResMessage* reply, const char* name, const char* value) {
  if (!reply || reply->code == 0 || !name || !value || !*name || !clean(name) || !clean(value)) return -1;
  if (reply->length < 0 || reply->length > HTTP_RES_TEXT) return -1;
  // Counts ": " and the CR LF: "Age" with "10" needs 3 + 2 + 2 + 2 = 9 bytes.
  const size_t need = std::strlen(name) + 2 + std::strlen(value) + 2;
  if (need > size_t(HTTP_RES_TEXT - reply->length)) return -1;
  std::snprintf(reply->text + reply->length, size_t(HTTP_RES_TEXT - reply->length), "%s: %s\r\n", name, value);
  reply->length += int(need);
  return 0;
}

int SendHttpResponse(int fd, const HttpResMessage* reply, int, int) {
  if (fd < 0 || !reply || reply->code == 0 || reply->length < 0 || reply->length > HTTP_RES_TEXT) return -1;
  std::string out = "HTTP/1.1 " + std::to_string(reply->code) + " " + HttpReasonPhrase(reply->code) + "\r\n";
  out.append(reply->text, size_t(reply->length));
  out += "\r\n";
  size_t done = 0;
  int waits = 0;
  while (done < out.size()) {
    // May take only part of the text, so done moves on by n. MSG_NOSIGNAL turns a closed peer into
    // an error instead of SIGPIPE.
    ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // waits is not reset by progress: ten polls of 100 ms bound the waiting to about a second per
    // reply.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 10) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    // Part of the reply may already be sent.
    return -1;
  }
  return int(done);
}

void FreeHttpResMessage(HttpResMessage* reply) {
  if (reply) std::memset(reply, 0, sizeof(*reply));
}
