// Platform calls of the web daemon (see kandor_web.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kandor_host.h"
#include "kandor_web.h"

// Gives the web daemon a listening Unix socket, checks on numbers and text, the host's addresses
// and camera angles as text, and a generated PHP settings file. The functions are independent of
// each other, and the file paths go through host_path. Result conventions differ: ChkNumRange and
// ChkUndefined return 1 for a bad value, while ChkOSDString returns a length or -1.
int cmLib_MakeUDS(const char* path) {
  if (!path || !*path) return -1;
  const std::string p = host_path(path);
  sockaddr_un addr{};
  if (p.size() >= sizeof(addr.sun_path)) return -1;
  host_make_parent_dirs(p);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (fd == 0) {  // 0 reads as a failure to the callers
    int again = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    if (again < 0) return -1;
    fd = again;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  // A socket file left by an earlier run would make bind fail with EADDRINUSE.
  unlink(p.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 || chmod(p.c_str(), 0660) < 0 ||
      listen(fd, 16) < 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int ChkNumRange(int value, int min, int max, int /*flags*/) { return value >= min && value <= max ? 0 : 1; }

int ChkUndefined(const char* text, const char* name) {
  const char* c = text ? text : "";
  while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
  if (*c == '+' || *c == '-') ++c;
  if (*c >= '0' && *c <= '9') return 0;
  std::fprintf(stderr, "%10s@%15s(%04d): %s: no number in the value\n", "KANDOR", "web_support", __LINE__,
               name ? name : "");
  return 1;
}

// Refuses the ampersand and everything outside printable ASCII. An accepted string gives its
// length, so an empty one gives 0.
int ChkOSDString(const char* text) {
  if (!text) return -1;
  int n = 0;
  for (const char* c = text; *c; ++c, ++n) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u > 0x7e || u == '&') return -1;
  }
  return n;
}

const char* get_my_ip(const char* /*ifname*/) {
  // There is one buffer per thread, so the returned text holds until the same thread calls again.
  thread_local char text[64];
  std::snprintf(text, sizeof(text), "%s", host_my_ip().c_str());
  return text;
}

int get_my_mac(const char* /*ifname*/, char* out, const char* byte_format) {
  if (!out || !byte_format) return -1;
  const bool upper = std::strcmp(byte_format, "%02X") == 0;
  if (!upper && std::strcmp(byte_format, "%02x") != 0) return -1;
  const std::string mac = host_my_mac();
  unsigned b[6];
  int used = 0;
  // The count from %n must equal the whole length, so text after the sixth pair is refused.
  if (std::sscanf(mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%n", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &used) != 6 ||
      static_cast<size_t>(used) != mac.size())
    return -1;
  // Each pass writes two digits and a NUL that the next pass overwrites, so out needs 13 bytes.
  for (int i = 0; i < 6; ++i) std::snprintf(out + 2 * i, 3, upper ? "%02X" : "%02x", b[i] & 0xff);
  return 0;
}

int getAngleString_Orvel(char* pan_text, char* tilt_text, char* zoom_text, uint32_t pan, uint32_t tilt, uint32_t zoom) {
  if (pan_text) {
    const uint32_t p = (pan & 0xFFFFFF) % 36000;
    std::snprintf(pan_text, 7, "%u.%02u", p / 100, p % 100);
  }
  if (tilt_text) {
    int32_t t = static_cast<int32_t>(tilt & 0xFFFFFF);
    // The low 24 bits are a signed number: 0xFFFF6A becomes -150 and prints as -1.50. The clamp
    // keeps the longest text, -90.00, within 7 bytes with its NUL.
    if (t & 0x800000) t -= 0x1000000;
    if (t > 9000) t = 9000;
    if (t < -9000) t = -9000;
    const uint32_t a = static_cast<uint32_t>(t < 0 ? -t : t);
    std::snprintf(tilt_text, 7, "%s%u.%02u", t < 0 ? "-" : "", a / 100, a % 100);
  }
  if (zoom_text) {
    const uint32_t z = zoom > 9999 ? 9999 : zoom;
    std::snprintf(zoom_text, 7, "x%u.%u", z / 10, z % 10);
  }
  return 0;
}

int SetModelConfigPHP(uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3) {
  const std::string p = host_path("/usr/www/include/model_config.php");
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "w");
  if (!f) return -1;
  std::fprintf(f, "<?php\n$model_config = array(%u, %u, %u, %u);\n?>\n", word0, word1, word2, word3);
  // fclose writes out the buffered text, so a full disk can show up only here.
  return std::fclose(f) == 0 ? 0 : -1;
}
