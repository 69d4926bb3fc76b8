// Image item ranges of the camera modules (cmISP_GetLimit): the levels the
// module's registers take. The stand-in's table; callers scale percentages
// into these ranges.
#include "kandor.h"

namespace {

struct Limit {
  int type, item, minimum, maximum, def;
};
constexpr Limit kLimits[] = {
    // 1: generic image processor
    {1, 1, 0, 255, 128},
    {1, 2, 0, 255, 128},
    {1, 3, 0, 255, 128},
    {1, 4, 0, 255, 128},
    {1, 8, 0, 255, 128},
    // 2: Orvel dome block
    {2, 1, 0, 255, 128},
    {2, 2, 0, 255, 128},
    {2, 3, 0, 255, 128},
    {2, 4, 0, 255, 128},
    {2, 8, 0, 255, 128},
    // 3: LG1905 block
    {3, 1, 0, 20, 10},
    {3, 2, 0, 16, 8},
    {3, 3, 0, 14, 7},
    {3, 4, 0, 20, 10},
    {3, 8, 0, 255, 128},
    // 4: FCB block
    {4, 1, 0, 15, 7},
    {4, 2, 0, 14, 7},
    {4, 3, 0, 14, 7},
    {4, 4, 0, 15, 7},
    {4, 8, 0, 255, 128},
    // 5: ZKR block
    {5, 1, 0, 15, 7},
    {5, 2, 0, 14, 7},
    {5, 3, 0, 14, 7},
    {5, 4, 0, 15, 7},
    {5, 8, 0, 255, 128},
};

}  // namespace

int cmISP_GetLimit(int item, int sensor_type, int* minimum, int* maximum, int* def) {
  for (const Limit& l : kLimits) {
    if (l.type != sensor_type || l.item != item) continue;
    if (minimum) *minimum = l.minimum;
    if (maximum) *maximum = l.maximum;
    if (def) *def = l.def;
    return 0;
  }
  return -1;
}
