// What the dome motion pages share: their records (dome_records.h) and
// the helpers around them.
//
// Each page keeps its request record here and its answer record in its area
// of g_domeAnswer (the frame copies the dome's answer there and web main
// reads the group data from there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "camlog.h"
#include "pages/campage.h"
#include "pages/dome_records.h"
#include "web.h"

// Copies between a record and its byte area in g_domeAnswer.
template <class R, size_t N>
inline R motion_Load(const uint8_t (&area)[N]) {
  static_assert(sizeof(R) <= N);
  R r;
  std::memcpy(&r, area, sizeof(R));
  return r;
}
template <class R, size_t N>
inline void motion_Store(uint8_t (&area)[N], const R& r) {
  static_assert(sizeof(R) <= N);
  std::memcpy(area, &r, sizeof(R));
}

// Camera-module types the motion pages look at (asked on every call).
inline bool motion_IsOrvel() { return campage_SensorType() == 2; }
inline bool motion_IsFCB() { return campage_SensorType() == 4; }

// A six-character dome title: 1 to 6 characters that ChkOSDString accepts.
// 1: empty or too long (the page logs it), 2: refused characters, 0: fine.
inline int motion_TitleCheck(const char* value) {
  const size_t n = std::strlen(value);
  if (n == 0 || n > 6) return 1;
  return ChkOSDString(value) > 0 ? 0 : 2;
}
// Pads a six-character title with spaces from its first zero byte.
inline void motion_PadTitle(char* title) {
  bool end = false;
  for (int i = 0; i < 6; ++i) {
    if (title[i] == '\0') end = true;
    if (end) title[i] = ' ';
  }
}
// A six-character title as shown: cut at the first zero byte, trailing spaces stripped.
inline void motion_TitleShown(const char* title, char out[7]) {
  size_t n = strnlen(title, 6);
  while (n > 0 && title[n - 1] == ' ') --n;
  std::memcpy(out, title, n);
  out[n] = '\0';
}

// The page's log line for a refused title (client text escaped).
#define MOTION_TITLE_ERR(file, what, value)                                                                       \
  std::fprintf(stderr, CAM_LOG_PREFIX CAM_ERR_ON "Invalid " what " [length[%d]:%s]\n" CAM_COLOR_OFF, "WEB", file, \
               __LINE__, static_cast<int>(std::strlen(value)), campage_LogText(value))
