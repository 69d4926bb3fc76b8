// HTTP client calls, Basic-authorization helpers and the status texts.
#include "http_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sarvo.h"
#include "textscan.h"

namespace {

// Passed to the connect, to the send and to each single receive, so it does not limit a whole
// exchange.
constexpr int kTimeout = 5;

struct Reason {
  int code;
  const char* text;
};

constexpr Reason kReasons[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {250, "Low on Storage Space"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {451, "Parameter Not Understood"},
    {452, "Conference Not Found"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid in This State"},
    {456, "Header Field Not Valid for Resource"},
    {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"},
    {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"},
    {461, "Unsupported transport"},
    {462, "Destination unreachable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
    {551, "Option not supported"},
};

// Copies at most max characters and always terminates, so out needs max + 1 bytes when the source
// may be that long.
void copy_cut(char* out, const char* from, size_t n, size_t max) {
  if (n > max) n = max;
  std::memcpy(out, from, n);
  out[n] = 0;
}

// Does the same as http_vscan but is declared without the format attribute, as
// HTTP_GetAuthorization builds its format at run time.
int textscan_scan_one(const char* line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = textscan_vscan(line, format, ap);
  va_end(ap);
  return r;
}

}  // namespace

// The third parameter is ignored. The port is narrowed to 16 bits, so callers must pass a value
// from 0 to 65535.
int HTTP_Connect(const char* host, int port, int, int extra) {
  if (!host || !host[0]) return -1;
  return NU_Connect(host, static_cast<uint16_t>(port), kTimeout, extra);
}

int HTTP_Send(int sock, const char* text) {
  if (sock < 0 || !text) return 0;
  int n = static_cast<int>(std::strlen(text));
  return NU_SendAll(sock, text, n, kTimeout) == n ? 1 : 0;
}

int HTTP_Close(int sock) { return NU_Disconnect(sock); }

int HTTP_Recv(int sock, char* buffer, int size, int* length, int* status) {
  if (sock < 0 || !buffer || size < 2) return 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
  int total = 0;
  // The reply's own length is not looked at: reading goes on until the buffer is full or a receive
  // brings nothing. A peer that keeps the connection open after its answer therefore costs one
  // full time-out at the end.
  while (total < size - 1) {
    int got = 0;
    if (NU_Recv(sock, buffer + total, size - 1 - total, &got, kTimeout) != NU_OK || got <= 0) break;
    total += got;
  }
  // *length and *status are left untouched in this case, so callers must check the result before
  // reading them.
  if (total == 0) return 0;
  if (length) *length = total;
  // This is a 1 or 0 flag for code 200, not the numeric code itself.
  if (status) *status = http_ok_code(buffer);
  return 1;
}

// The result tells only that the exchange took place; an answer such as 404 still returns 1, with
// *status 0. The request text is lost once receiving starts, because HTTP_Recv zeroes the shared
// buffer, so a retry has to write it again.
int HTTP_Request(const char* host, int port, int unused, char* buffer, int size, int* length, int* status) {
  if (!buffer || size < 2) return 0;
  int s = HTTP_Connect(host, port, unused, 0);
  if (s < 0) return 0;
  // Receiving is skipped when the send fails, and the socket is closed on either path.
  int ok = HTTP_Send(s, buffer) && HTTP_Recv(s, buffer, size, length, status);
  HTTP_Close(s);
  return ok;
}

int HTTP_GetIdPw(const char* base64, char* user, char* password) {
  if (!base64 || !user || !password) return 0;
  uint8_t decoded[HTTP_CRED_DECODED] = {};
  // Cut the input so that its decoded form fits with a terminator.
  int len = static_cast<int>(strnlen(base64, 4096));
  // 63 / 3 * 4 = 84 characters, which decode to at most 63 bytes and leave one for the terminator.
  int cap = (HTTP_CRED_DECODED - 1) / 3 * 4;
  if (len > cap) len = cap;
  int n = Base64(reinterpret_cast<const uint8_t*>(base64), decoded, len, 0);
  if (n < 0) n = 0;
  if (n > HTTP_CRED_DECODED - 1) n = HTTP_CRED_DECODED - 1;
  decoded[n] = 0;
  const char* text = reinterpret_cast<const char*>(decoded);
  // The decoded bytes may contain a NUL; the text is taken to end there, and both lengths below
  // are counted from tl.
  size_t tl = std::strlen(text);
  const char* colon = static_cast<const char*>(std::memchr(text, ':', tl));
  if (!colon) {
    copy_cut(user, text, tl, HTTP_ID_MAX);
    return 1;
  }
  // For "user:pw" the colon is at offset 4, so the user gets 4 characters and the password 7 - 5 =
  // 2.
  copy_cut(user, text, static_cast<size_t>(colon - text), HTTP_ID_MAX);
  copy_cut(password, colon + 1, tl - static_cast<size_t>(colon + 1 - text), HTTP_ID_MAX);
  std::memset(decoded, 0, sizeof decoded);
  return 1;
}

int HTTP_GetAuthorization(const char* request, char* out, int size) {
  if (!request || !out || size < 2) return 0;
  out[0] = 0;
  // Header lines only: the head ends at the first empty line.
  const char* end = std::strstr(request, "\r\n\r\n");
  // The width goes into the scan format so that the scan cannot overrun tmp and the copy fits out.
  // A size of 33 gives "%32s"; a size of 200 is held to 128.
  int width = size - 1 < HTTP_AUTH_MAX ? size - 1 : HTTP_AUTH_MAX;
  char format[48];
  std::snprintf(format, sizeof format, "Authorization: Basic %%%ds", width);
  int result = 0;
  // The loop goes on after a match, so a later Authorization line replaces both out and result. If
  // that later line does not scan, out becomes empty again.
  for (const char* line = request; line && (!end || line < end); line = rtsp_get_next_line(line)) {
    if (std::strncmp(line, "Authorization:", 14) != 0) continue;
    char tmp[HTTP_AUTH_MAX + 1] = {};
    result = textscan_scan_one(line, format, tmp);
    if (result == 1)
      copy_cut(out, tmp, std::strlen(tmp), static_cast<size_t>(width));
    else
      out[0] = 0;
  }
  return result;
}

// *out points into text itself, so it is valid only as long as that buffer is. It is left
// unchanged when there is no blank line, and may point at an empty string when no body follows.
int HTTP_GetContent(const char* text, const char** out) {
  if (!text || !out) return 0;
  const char* p = std::strstr(text, "\r\n\r\n");
  if (!p) return 0;
  *out = p + 4;
  return 1;
}

int http_vscan(const char* line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = textscan_vscan(line, format, ap);
  va_end(ap);
  return r;
}

// Returns a pointer to a string literal, which callers must not free or change. The search is
// linear, so the order of the table does not matter.
const char* http_reason_text(int code) {
  for (const Reason& r : kReasons)
    if (r.code == code) return r.text;
  return nullptr;
}

// The buffer is filled in both cases; the result only tells whether the code was listed.
int http_err_code(char* buffer, int code) {
  if (!buffer) return 0;
  if (const char* text = http_reason_text(code)) {
    std::snprintf(buffer, HTTP_REASON_MAX, "%s", text);
    return 1;
  }
  std::snprintf(buffer, HTTP_REASON_MAX, "Unknown error (code : %d)", code);
  return 0;
}

int http_ok_code(const char* text) {
  if (!text) return 0;
  unsigned code = 0;
  // "%*s" skips the protocol word without counting it, so one field read means a number was found.
  // "HTTP/1.1 200 OK" gives code 200 and the result 1.
  if (http_vscan(text, "%*s%u", &code) != 1) return 0;
  return code == 200 ? 1 : 0;
}
