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
  thread_local char text[64];
  std::snprintf(text, sizeof(text), "%s", host_my_ip().c_str());
  return text;
}

int SetModelConfigPHP(uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3) {
  const std::string p = host_path("/usr/www/include/model_config.php");
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "w");
  if (!f) return -1;
  std::fprintf(f, "<?php\n$model_config = array(%u, %u, %u, %u);\n?>\n", word0, word1, word2, word3);
  return std::fclose(f) == 0 ? 0 : -1;
}
