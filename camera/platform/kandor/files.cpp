// ReadFile and the sys_ file helpers.
#include "kandor_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "kandor_host.h"

namespace {

// Returns a narrower view of the same characters without copying, so the result is valid only as
// long as the source text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

int ReadFile(char* buffer, const char* path, int size) {
  if (!buffer || size <= 0) return -1;
  // Emptied before the other checks, so failures from here on leave a valid empty string.
  buffer[0] = '\0';
  if (!path) return -1;
  int fd = open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int got = 0;
  // Loops because read may return less than asked. One byte is kept for the terminator, so longer
  // content is cut at size - 1 bytes. Trailing line ends are stripped later, and the returned
  // length excludes them.
  while (got < size - 1) {
    ssize_t n = read(fd, buffer + got, static_cast<size_t>(size - 1 - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) got = -1;
      break;
    }
    got += static_cast<int>(n);
  }
  close(fd);
  if (got < 0) {
    buffer[0] = '\0';
    return -1;
  }
  while (got > 0 && (buffer[got - 1] == '\n' || buffer[got - 1] == '\r')) --got;
  buffer[got] = '\0';
  return got;
}

int sys_makefile(const char* path, int64_t size) {
  if (!path || size < 0) return -1;
  std::string p = host_path(path);
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  // Extends the freshly truncated file to the wanted size; the new range reads as zeros.
  int r = ftruncate(fd, static_cast<off_t>(size));
  if (close(fd) != 0) r = -1;
  return r == 0 ? 0 : -1;
}

int sys_touch(const char* path) {
  if (!path) return -1;
  std::string p = host_path(path);
  // Without O_TRUNC an existing file keeps its contents; the null times passed to futimens then
  // set both timestamps to now.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  int r = futimens(fd, nullptr);
  close(fd);
  return r == 0 ? 0 : -1;
}

int sys_parse(const char* path, const char* key, char* value, int size) {
  if (!value || size <= 0) return -1;
  value[0] = '\0';
  if (!path || !key) return -1;
  std::string_view want = trim(key);
  if (want.empty()) return -1;
  FILE* f = std::fopen(host_path(path).c_str(), "re");
  if (!f) return -1;
  char line[1024];
  int result = -1;
  bool skipping = false;  // inside the rest of an over-long line
  while (std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    bool whole = len > 0 && line[len - 1] == '\n';
    // A piece without a newline before the end of the file belongs to an over-long line. All its
    // pieces are dropped, up to the one with the newline, so its tail cannot pass for a key. A
    // last line without a newline still counts.
    if (skipping || (!whole && !std::feof(f))) {
      skipping = !whole;
      continue;
    }
    std::string_view s(line, len);
    std::string_view t = trim(s);
    if (t.empty() || t.front() == '#') continue;
    // The first '=' splits the line, so the value may contain more of them: "a=b=c" gives key "a"
    // and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(t.substr(0, eq)) != want) continue;
    std::string_view v = trim(t.substr(eq + 1));
    // A value that does not fit is cut to size - 1 bytes and still reported as found. The first
    // matching key ends the search.
    size_t n = v.size() < static_cast<size_t>(size - 1) ? v.size() : static_cast<size_t>(size - 1);
    std::memcpy(value, v.data(), n);
    value[n] = '\0';
    result = 0;
    break;
  }
  std::fclose(f);
  return result;
}
