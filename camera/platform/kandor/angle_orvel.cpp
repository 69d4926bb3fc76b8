/*
 * Turns raw pan, tilt and zoom numbers into short decimal texts, skipping null outputs; tilt is a
 * signed 24-bit count of hundredths, so 0xFFFFFF becomes -1 and prints as "-0.01".
 */
#include <cstdio>

#include "kandor_angle.h"

void getAngleString_Orvel(char* x, char* y, char* z, uint32_t pan, uint32_t tilt, uint32_t zoom) {
  if (x) {
    const uint32_t p = (pan & 0xFFFFFF) % 36000;
    std::snprintf(x, 7, "%u.%02u", p / 100, p % 100);
  }
  if (y) {
    int32_t t = static_cast<int32_t>(tilt & 0xFFFFFF);
    if (t & 0x800000) t -= 0x1000000;
    // The limits keep the longest text, "-99.99", at six characters plus terminator, the seven
    // bytes snprintf is given.
    if (t > 9999) t = 9999;
    if (t < -9999) t = -9999;
    const int32_t a = t < 0 ? -t : t;
    std::snprintf(y, 7, "%s%d.%02d", t < 0 ? "-" : "", a / 100, a % 100);
  }
  if (z) {
    uint32_t r = (zoom & 0xFFFF) / 100;
    if (r == 0) r = 1;
    std::snprintf(z, 5, "%ux", r);
  }
}
