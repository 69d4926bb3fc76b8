// Sensor access helpers shared by the image-loop files.
#pragma once
#include <cstdint>
#include <cstdio>

#include "board_services.h"
#include "camlog.h"

// The format must be a string literal, since it is joined to the prefix at compile time.
#define IMGPROC_LOG(src, line, fmt, ...) \
  std::fprintf(stderr, CAM_LOG_PREFIX12 fmt, "extapi", src, line __VA_OPT__(, ) __VA_ARGS__)

// Errors are ORed into rc, so a caller can chain several accesses and test once. Pass width8 as 0
// for values above 255.
inline uint16_t ip_var(uint8_t driver, uint8_t offset, int* rc = nullptr, int width8 = 1) {
  uint16_t v = 0;
  int r = i2cCpuRead(driver, offset, &v, width8);
  if (rc) *rc |= r;
  return v;
}
inline int ip_setvar(uint8_t driver, uint8_t offset, uint16_t value, int width8 = 1) {
  return i2cCpuWrite(driver, offset, value, width8);
}
inline uint16_t ip_reg(uint8_t page, uint8_t reg, int* rc = nullptr) {
  uint16_t v = 0;
  int r = i2cSocRead(page, reg, &v);
  if (rc) *rc |= r;
  return v;
}
inline int ip_setreg(uint8_t page, uint8_t reg, uint16_t value) { return i2cSocWrite(page, reg, value); }
