// The S2C operations the codec thread calls (signatures of ptz_services.h).
// Kept in an object of their own: tests of the codec thread link recording
// fakes of exactly these.
#include <cstring>

#include "s2c_internal.h"

namespace {
constexpr S2cSpec kCameraSet = S2C_SPEC(31, 22, 1, 12, 4, 8, 8, 0x80);
constexpr S2cSpec kCameraGet = S2C_SPEC(31, 22, 0, 4, 12, 0, 8, 0);
constexpr S2cSpec kCamResolutionSet = S2C_SPEC(54, 41, 1, 5, 4, 1, 4, 0);

void put_le(uint8_t* p, uint32_t w) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}
}  // namespace

int ptzS2C_CameraGet(int line, uint8_t* out) { return s2c_get(line, kCameraGet, out, nullptr); }

int ptzS2C_CameraSet(int line, uint32_t word0, uint32_t word1) {
  uint8_t record[8];
  put_le(record, word0);
  put_le(record + 4, word1);
  return s2c_set(line, kCameraSet, record);
}

int ptzS2C_CamResolutionSet(int line, uint32_t word) {
  uint8_t record[4];
  put_le(record, word);
  return s2c_set(line, kCamResolutionSet, record);
}
