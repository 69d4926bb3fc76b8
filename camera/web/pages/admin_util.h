// Small helpers the administration pages share: strict numbers, bounded
// texts, prefix values and camera files.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kandor_host.h"

namespace admin {

// A decimal integer with nothing after it (an optional sign); false otherwise.
inline bool parse_int(const char* v, long* out) {
  if (!v || !*v) return false;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = n;
  return true;
}

inline bool int_in(const char* v, long lo, long hi, long* out) { return parse_int(v, out) && *out >= lo && *out <= hi; }

// Copies a text that fits its field (at most N - 1 characters), zero-filled; false when longer.
template <size_t N>
bool set_text(char (&field)[N], const char* v) {
  if (!v) return false;
  const size_t n = std::strlen(v);
  if (n > N - 1) return false;
  std::memset(field, 0, N);
  std::memcpy(field, v, n);
  return true;
}

// Printed bounded by its field.
#define ADMIN_TEXT(field) static_cast<int>(strnlen(field, sizeof(field))), field

// The value of a prefix key: the text one character after the key ("" when
// the parameter ends before); null when the parameter does not begin with it.
inline const char* prefix_value(const char* param, const char* key) {
  const size_t n = std::strlen(key);
  if (!param || std::strncmp(param, key, n) != 0) return nullptr;
  return std::strlen(param) > n ? param + n + 1 : param + n;
}

// True when the text has a control character.
inline bool has_control(const char* v) {
  for (const char* p = v; p && *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return true;
  return false;
}

// Whole text file of a camera path; false when it cannot be written.
inline bool write_camera_file(const char* camera_path, const std::string& text, int mode = 0644) {
  const std::string path = host_path(camera_path);
  host_make_parent_dirs(path);
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  std::fclose(f);
  (void)mode;
  return ok;
}

}  // namespace admin
