// HTTP event notification (see kandor_notify.h).
#include "kandor_notify.h"

#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "global_setting.h"

namespace {

// Limit for each single socket operation or poll, not for the whole notification.
constexpr int kWaitMs = 3000;
constexpr size_t kTextMax = 1024;

template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, gs_text_len(f));
}

// Refuses control characters, because a CR or LF inside a setting would start a new header line in
// the request. Bytes from 0x80 up pass.
bool clean(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string base64(const std::string& in) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The uint8_t casts stop bytes above 0x7f from being sign-extended into the neighbouring bits.
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += t[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left over: "a:" is 0x61 0x3a, the three 6-bit groups are 24, 19 and 40, and the
    // output is "YTo=".
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

int connect_to(const std::string& host, uint32_t port, int* status) {
  // The address family stays unspecified, so both IPv4 and IPv6 results are tried, in list order,
  // until one connects.
  addrinfo hints{}, *list = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
    *status = 2;
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    timeval tv{kWaitMs / 1000, 0};
    // On Linux the send timeout also bounds connect, so it is set before connecting.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) *status = 3;
  return fd;
}

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that could end the process. A partial send continues from done.
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int sendEventMsgToWebServer(const char* record, int) {
  // Results: 0 for a 2xx answer, 1 for unusable input, 2 for a failed lookup, 3 for no connection,
  // 4 for a failed send or unreadable answer. Other HTTP codes are returned as they are; being at
  // least 100, they cannot collide with these.
  if (!record) return 1;
  HttpNotifySetting s;
  // Copied out because a char pointer need not be aligned for the struct. The message text follows
  // directly after it and is read up to its terminator or kTextMax bytes.
  std::memcpy(&s, record, sizeof(s));
  const char* text = record + sizeof(s);
  const std::string body(text, strnlen(text, kTextMax));
  const std::string server = field(s.http_cv_server), domain = field(s.http_cv_domain),
                    page = field(s.http_cv_web_page), user = field(s.http_cv_user), pass = field(s.http_cv_pass);
  // A space in the page would split the request line, so it is refused there, while the other
  // fields may contain one.
  if (server.empty() || s.http_cv_port < 1 || s.http_cv_port > 65535 || !clean(server) || !clean(domain) ||
      !clean(page) || !clean(user) || !clean(pass) || page.find(' ') != std::string::npos)
    return 1;
  int status = 0;
  const int fd = connect_to(server, s.http_cv_port, &status);
  if (fd < 0) return status;
  // Adds a missing leading slash: "cgi/ev" is requested as "/cgi/ev", and an empty page as "/".
  std::string req = "POST " + std::string(page.empty() || page[0] != '/' ? "/" : "") + page + " HTTP/1.0\r\n";
  req += "Host: " + (domain.empty() ? server : domain) + "\r\n";
  if (!user.empty()) req += "Authorization: Basic " + base64(user + ":" + pass) + "\r\n";
  req += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  req += body;
  if (!send_all(fd, req)) {
    close(fd);
    return 4;
  }
  // The status line is all that counts.
  char answer[256];
  size_t got = 0;
  // Reads until the first newline, since the status line may arrive in pieces. One byte is kept
  // for the terminator that sscanf needs; a timeout, error or close ends the loop with whatever
  // came.
  while (got < sizeof(answer) - 1 && !std::memchr(answer, '\n', got)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) break;
    const ssize_t n = recv(fd, answer + got, sizeof(answer) - 1 - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  answer[got] = '\0';
  int major = 0, minor = 0, code = 0;
  // "HTTP/1.1 204" gives 0 and "HTTP/1.1 404" gives 404; an answer without three numbers,
  // including an empty one, gives 4.
  if (std::sscanf(answer, "HTTP/%d.%d %d", &major, &minor, &code) != 3 || code < 100 || code > 999) return 4;
  return code >= 200 && code <= 299 ? 0 : code;
}
