// RTSP messages: the request parser, the status table, response building and
// sending.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include "http_util.h"
#include "rtsp_internal.h"

namespace {

// Turns a received buffer into a request message and builds and sends the reply held in the
// connection. rtsp_response_begin clears conn->response and takes the sequence number and method
// from conn->request, so it has to run after parsing and before rtsp_add_header;
// rtsp_send_response comes last. The field cseq_or_status carries the sequence number in a request
// and the status in a response, where a negative value stops the sending. rtsp_send_error runs
// that whole chain in one call.
struct MethodName {
  const char* word;
  int id;
};
constexpr MethodName kMethods[] = {
    {"OPTIONS", RTSP_M_OPTIONS},
    {"DESCRIBE", RTSP_M_DESCRIBE},
    {"SETUP", RTSP_M_SETUP},
    {"PLAY", RTSP_M_PLAY},
    {"TEARDOWN", RTSP_M_TEARDOWN},
    {"GET", RTSP_M_GET},
    {"POST", RTSP_M_POST},
    {"PAUSE", RTSP_M_PAUSE},
    {"ANNOUNCE", RTSP_M_ANNOUNCE},
    {"GET_PARAMETER", RTSP_M_GET_PARAMETER},
    {"SET_PARAMETER", RTSP_M_SET_PARAMETER},
    {"REDIRECT", RTSP_M_REDIRECT},
    {"RECORD", RTSP_M_RECORD},
};

// The monotonic clock keeps deadlines steady when the wall clock is set. Widening tv_sec before
// the multiplication avoids overflow where time_t has 32 bits.
int64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Accepts leading blanks and ignores whatever follows the digits, so " 12abc" gives 12, while ""
// and "-1" fail. On failure *out is left untouched.
bool parse_decimal(const std::string& text, int* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return false;
  long long v = 0;
  size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    // Checking after each digit caps the value at 2147483647 and keeps v itself from overflowing
    // on a long digit string.
    if (v > 0x7fffffff) return false;
    ++i;
  }
  if (i == start) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// Returns 0 on success, 1 for a malformed request line or unknown method, and 400 when a size or
// count limit is exceeded. *req is reset first, so after a failure it holds just what was parsed
// up to that point.
int rtsp_parse_request(const char* buf, int length, RtspMessage* req) {
  *req = RtspMessage{};
  std::string_view msg(buf, static_cast<size_t>(length));
  size_t sp = msg.find(' ');
  if (sp == std::string_view::npos) return 1;
  std::string_view word = msg.substr(0, sp);
  int method = -1;
  for (const MethodName& m : kMethods)
    if (word == m.word) method = m.id;
  if (method < 0) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Invalid Method received from client\n");
    return 1;
  }
  req->method = method;
  size_t uri_start = sp + 1;
  size_t uri_end = msg.find(' ', uri_start);
  size_t line_end = msg.find_first_of("\r\n", uri_start);
  // The space that ends the URI must lie on the request line; otherwise the search has run on into
  // a header, and the version is absent.
  if (uri_end == std::string_view::npos || (line_end != std::string_view::npos && uri_end > line_end)) return 1;
  if (uri_end - uri_start > static_cast<size_t>(RTSP_MAX_URI)) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Request URI too long\n");
    return 400;
  }
  req->uri.assign(msg.substr(uri_start, uri_end - uri_start));
  if (line_end == std::string_view::npos) line_end = msg.size();
  req->version.assign(msg.substr(uri_end + 1, line_end - uri_end - 1));
  if (req->version.size() > 16) return 400;

  size_t pos = line_end;
  while (pos < msg.size() && (msg[pos] == '\r' || msg[pos] == '\n')) {
    // One line break (CR LF or a lone LF); an empty line ends the headers.
    if (msg[pos] == '\r') ++pos;
    if (pos < msg.size() && msg[pos] == '\n') ++pos;
    // The shortest useful header, such as "a:b", has three bytes; a shorter remainder ends the
    // loop without an error.
    if (msg.size() - pos < 3) break;
    if (msg[pos] == '\r' || msg[pos] == '\n') break;
    size_t eol = msg.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = msg.size();
    std::string_view line = msg.substr(pos, eol - pos);
    size_t colon = line.find(':');
    // A line without a colon ends header parsing, but the request still succeeds with the headers
    // gathered so far.
    if (colon == std::string_view::npos) break;
    if (req->header_count >= RTSP_MAX_HEADERS) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Too many header lines in request\n");
      return 400;
    }
    std::string_view name = line.substr(0, colon);
    size_t vstart = colon + 1;
    while (vstart < line.size() && (line[vstart] == ' ' || line[vstart] == '\t')) ++vstart;
    std::string_view value = line.substr(vstart);
    // This is a substring match, so the limit also covers names such as Proxy-Authorization.
    if (name.find("Authorization") != std::string_view::npos && value.size() > RTSP_MAX_AUTH_VALUE) {
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Authorization value too long\n");
      return 400;
    }
    int i = req->header_count++;
    req->header_name[i].assign(name);
    req->header_value[i].assign(value);
    if (name == "CSeq") {
      int v = 0;
      // An unreadable CSeq stays in the header list but leaves has_cseq false. If several are
      // readable, the last one wins.
      if (parse_decimal(req->header_value[i], &v)) {
        req->cseq_or_status = v;
        req->has_cseq = true;
      }
    }
    pos = eol;
  }
  return 0;
}

// RFC 2326 section 7.1.1: the HTTP texts of the shared table, with RTSP's own
// wording of 505, without 304, and the empty code 0.
const char* rtsp_status_phrase(int code) {
  if (code == 0) return "";
  if (code == 304) return nullptr;
  if (code == 505) return "RTSP Version not supported";
  return http_reason_text(code);
}

// Names are compared case-sensitively and the first match wins. The pointer refers to the
// message's own string, so it must not be kept once the message is reset or changed.
const char* rtsp_find_header(const RtspMessage* msg, const char* name) {
  for (int i = 0; i < msg->header_count; ++i)
    if (msg->header_name[i] == name) return msg->header_value[i].c_str();
  return nullptr;
}

int rtsp_add_header(RtspMessage* msg, const char* name, const std::string& value) {
  if (msg->header_count >= RTSP_MAX_HEADERS) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Error In Adding Response Header Field\n");
    return -1;
  }
  int i = msg->header_count++;
  msg->header_name[i] = name;
  msg->header_value[i] = value;
  return 0;
}

void rtsp_response_begin(RtspConnection* conn, int status) {
  RtspMessage& r = conn->response;
  r = RtspMessage{};
  r.cseq_or_status = status;
  r.response_cseq = conn->request.has_cseq ? conn->request.cseq_or_status : 1;
  const char* phrase = rtsp_status_phrase(status);
  if (!phrase) {
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Invalid status code%d \n", status);
    // Marks the response as unsendable: rtsp_send_response and rtsp_send_error both test for a
    // negative status.
    r.cseq_or_status = -1;
    return;
  }
  r.reason = phrase;
  r.version = conn->request.method == RTSP_M_GET ? "HTTP/1.0" : "RTSP/1.0";
}

// The timeout covers the whole buffer, not each chunk. A return of -1 can follow a partial write,
// so the peer may already hold the start of the data.
int rtsp_write_all(int fd, const void* data, size_t length, int timeout_ms) {
  const auto* p = static_cast<const uint8_t*>(data);
  int64_t deadline = mono_ms() + timeout_ms;
  while (length > 0) {
    // MSG_DONTWAIT leaves the waiting to poll, which the deadline bounds, even on a blocking
    // socket. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    ssize_t n = send(fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    int64_t left = deadline - mono_ms();
    if (left <= 0) return -1;
    pollfd pfd{fd, POLLOUT, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return -1;
    if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
  }
  return 0;
}

// Returns the number of bytes sent, body included, or -1. No length header is added for the body,
// so a caller that needs one must add it beforehand.
int rtsp_send_response(RtspConnection* conn, const std::string* body) {
  const RtspMessage& r = conn->response;
  if (r.cseq_or_status < 0) return -1;
  std::string text;
  char line[64];
  std::snprintf(line, sizeof(line), " %d ", r.cseq_or_status);
  text += r.version;
  text += line;
  text += r.reason;
  text += "\r\n";
  for (int i = 0; i < r.header_count; ++i) {
    text += r.header_name[i];
    text += ": ";
    text += r.header_value[i];
    text += "\r\n";
  }
  text += "\r\n";
  if (body) text += *body;
  int fd = conn->tunnel ? conn->tunnel_send.load() : conn->sock.load();
  if (fd < 1) return -1;
  // Held for the entire write, so that other writers taking this lock cannot put bytes in the
  // middle of the response.
  std::lock_guard<std::mutex> lock(conn->write_lock);
  if (rtsp_write_all(fd, text.data(), text.size(), 10000) != 0) {
    perror("send");
    return -1;
  }
  return static_cast<int>(text.size());
}

void rtsp_send_error(RtspConnection* conn, int status) {
  if (status == -1) status = 400;
  rtsp_response_begin(conn, status);
  if (conn->response.cseq_or_status < 0) return;
  if (conn->request.has_cseq) rtsp_add_header(&conn->response, "CSeq", std::to_string(conn->request.cseq_or_status));
  if (rtsp_add_header(&conn->response, "Server", RTSP_PRODUCT_NAME) != 0)
    RTSP_ERROR(RTSP_SRC_INTERNAL, "Error in Adding Server Header \n");
  if (status == 401) rtsp_add_header(&conn->response, "WWW-Authenticate", "Basic realm=\"" RTSP_PRODUCT_NAME "\"");
  rtsp_send_response(conn, nullptr);
}
