// What the board devices use of the streamer core, recorded for the tests:
// the board record, the core's GPIO writer and the codec system properties.
#include "board_test_core.h"

#include <cstdio>

#include "codec_sdk.h"
#include "hal.h"

std::vector<std::string> g_coreCalls;

HalDeviceOps g_halDeviceOps = [] {
  HalDeviceOps ops{};
  ops.sensor_i2c = -1;  // as the core starts it
  return ops;
}();

int hal_SetGpio(const char* name, int value) {
  g_coreCalls.push_back(std::string("gpio ") + name + "=" + std::to_string(value));
  return 0;
}

SystemControl* hal_GetSystemControl() { return nullptr; }

int codecSystem_SetProperty(const SystemControl*, uint32_t property, int32_t value) {
  g_coreCalls.push_back("property " + std::to_string(property) + "=" + std::to_string(value));
  return 0;
}
