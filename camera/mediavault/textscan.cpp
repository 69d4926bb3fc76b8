// Line and field scanners shared by the RTSP and HTTP code.
#include "textscan.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const char* rtsp_get_next_line(const char* text) {
  if (!text || !text[0] || !text[1]) return nullptr;
  if (text[0] < 'A' || text[0] > 'z') return nullptr;
  const char* p = text;
  while (*p && *p != '\r' && *p != '\n') ++p;
  while (*p == '\r' || *p == '\n') ++p;
  return *p ? p : nullptr;
}

int textscan_vscan(const char* line, const char* format, va_list args) {
  if (!line || !format) return 0;
  // Scan a copy of the one line, so a conversion never runs into the next.
  char buf[TEXTSCAN_LINE_MAX + 1];
  size_t n = 0;
  while (n < TEXTSCAN_LINE_MAX && line[n] && line[n] != '\r' && line[n] != '\n') ++n;
  std::memcpy(buf, line, n);
  buf[n] = 0;
  if (n == 0) return 0;
  int r = std::vsscanf(buf, format, args);
  return r < 0 ? 0 : r;
}

int rtsp_vscan(const char* line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = textscan_vscan(line, format, ap);
  va_end(ap);
  return r;
}
