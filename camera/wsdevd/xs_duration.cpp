// The one xs:duration reader: "P[nY][nM][nD][T[nH][nM][n[.f]S]]". Years count
// 365 days and months 30; fractions are allowed on every part.
#include <cstdlib>
#include <cstring>

#include "wsdevd.h"

int64_t xs_duration_ms(const char* text) {
  if (!text || *text++ != 'P' || !*text) return -1;
  double ms = 0;
  bool time = false, any = false;
  while (*text) {
    if (*text == 'T') {
      if (time) return -1;
      time = true;
      ++text;
      continue;
    }
    char* end = nullptr;
    // strtod alone would also take signs, leading blanks, "inf" and "nan".
    if (!(*text >= '0' && *text <= '9')) return -1;
    const double v = std::strtod(text, &end);
    // A number with no letter after it, as in "PT5", is refused here.
    if (end == text || !*end) return -1;
    double unit;
    // A letter on the wrong side of the T gets -1, so "P5H" fails.
    switch (*end) {
      case 'Y': unit = time ? -1 : 365.0 * 86400000; break;
      case 'M': unit = time ? 60000.0 : 30.0 * 86400000; break;
      case 'D': unit = time ? -1 : 86400000.0; break;
      case 'H': unit = time ? 3600000.0 : -1; break;
      case 'S': unit = time ? 1000.0 : -1; break;
      default: unit = -1;
    }
    if (unit < 0) return -1;
    ms += v * unit;
    // Stays below 2^53, where a double still holds each whole millisecond and the cast cannot
    // overflow.
    if (ms > 9.0e15) return -1;
    any = true;
    text = end + 1;
  }
  return any ? static_cast<int64_t>(ms + 0.5) : -1;
}
