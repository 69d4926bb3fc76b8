/*
 * Stands between a viewer's socket and the CGI text handed on. The peer address is tested first,
 * so a remote viewer is refused before its header is parsed or the user store is asked. The
 * Authorization header is then cut out, base64-decoded and turned into a user level, with 0
 * covering every kind of failure. Only a full check goes on to rewrite the parameters, and the
 * caller's text changes only when all of them decode. Nothing is kept between calls.
 */
#include "cgi_guard.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include "kandor.h"

namespace {

bool loopback_peer(int fd) {
  sockaddr_storage a{};
  socklen_t l = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0) return false;
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return a.ss_family == AF_UNIX;
}

// Value of a header (case-insensitive name), blanks around it dropped.
bool header_value(std::string_view head, std::string_view name, std::string_view* out) {
  // Starting at the first line end skips the request line. The first matching header wins.
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    at += 2;
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      *out = v;
      return true;
    }
    at = end;
  }
  return false;
}

int b64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends to *out, which may hold a partial result when false is returned. "YTpi" gives 24, 19,
// 41, 34: after two digits 12 bits are held, the top 8 are 97 ('a') and 4 stay for the next byte;
// the whole is "a:b".
bool base64_decode(std::string_view in, std::string* out) {
  if (in.size() % 4 != 0 || in.size() > 256) return false;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=') {
      if (i + 2 < in.size()) return false;
      break;
    }
    const int v = b64(in[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

// The level of a valid user (1-3), 0 when the credentials are missing or wrong.
int user_level(std::string_view head) {
  std::string_view auth;
  // The size test must precede strncasecmp, because the view has no terminator of its own.
  if (!header_value(head, "Authorization", &auth) || auth.size() < 6 || strncasecmp(auth.data(), "Basic ", 6) != 0)
    return 0;
  std::string pair;
  if (!base64_decode(auth.substr(6), &pair)) return 0;
  const size_t colon = pair.find(':');
  // A NUL would cut the C strings passed below, so the name checked could differ from the name
  // looked up. Splitting at the first colon lets a password contain more.
  if (colon == std::string::npos || pair.find('\0') != std::string::npos) return 0;
  const std::string name = pair.substr(0, colon), password = pair.substr(colon + 1);
  if (CheckUserPasswd(name.c_str(), password.c_str()) != 0) return 0;
  UserList list;
  if (commLib_UserGetList(&list) != 0) return 0;
  // USER_MAX bounds the walk whatever count the list reports.
  for (int i = 0; i < list.count && i < USER_MAX; ++i)
    if (name == list.entry[i].name) return static_cast<int>(list.entry[i].level);
  return 0;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one key or value; false for a malformed escape or a refused character.
bool decode(std::string_view in, std::string* out, bool is_key) {
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Unsigned, so that bytes from 0x80 up, as in UTF-8, are not taken for control characters
    // where char is signed.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '&' || (is_key && c == '=')) return false;
    out->push_back(c);
  }
  return true;
}

}  // namespace

// Call it once per text: "%2B" becomes "+", which a second pass would turn into a blank. For
// example "SET:PAGE:a=1%2B2&b=x+y" becomes "SET:PAGE:a=1+2&b=x y".
int cgi_guard_check(int viewer_fd, std::string_view head, std::string* text) {
  if (!loopback_peer(viewer_fd)) return 403;
  const int level = user_level(head);
  if (level <= 0) return 401;
  const size_t c1 = text->find(':');
  const std::string_view verb = std::string_view(*text).substr(0, c1);
  // The comparison is exact, so "get" or an unknown verb also needs level 3.
  if (verb != "GET" && level < 3) return 403;
  const size_t c2 = c1 == std::string::npos ? c1 : text->find(':', c1 + 1);
  if (c2 == std::string::npos) return 0;
  std::string out = text->substr(0, c2 + 1);
  // params views *text, so the result is built in out and assigned after the loop.
  std::string_view params = std::string_view(*text).substr(c2 + 1);
  bool first = true;
  while (!params.empty()) {
    const size_t amp = params.find('&');
    const std::string_view token = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    const size_t eq = token.find('=');
    std::string key, value;
    if (!decode(token.substr(0, eq), &key, true)) return 400;
    if (eq != std::string_view::npos && !decode(token.substr(eq + 1), &value, false)) return 400;
    if (!first) out += '&';
    first = false;
    out += key;
    // A key without "=" stays without one, while "k=" keeps its empty value.
    if (eq != std::string_view::npos) out += "=" + value;
  }
  *text = out;
  return 0;
}

int cgi_guard_viewer(int viewer_fd, std::string_view head) {
  if (!loopback_peer(viewer_fd)) return 403;
  return user_level(head) > 0 ? 0 : 401;
}

// Meant for a nonzero status; anything but 401 and 403 gets the "Bad Request" reason.
std::string cgi_guard_answer(int status) {
  const char* reason = status == 401 ? "Unauthorized" : status == 403 ? "Forbidden" : "Bad Request";
  std::string s = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (status == 401) s += "WWW-Authenticate: Basic realm=\"camera\"\r\n";
  s += "Content-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return s;
}
