// What the board devices use of the streamer core, recorded for the tests:
// the board record, the core's GPIO writer and the codec system properties.
#include "board_test_core.h"

#include <cstdio>
#include <fstream>
#include <utility>

#include "codec_sdk.h"
#include "hal.h"
#include "kandor_host.h"

std::vector<std::string> g_coreCalls;
std::vector<size_t> g_coreCallBusLines;

namespace {
void record(std::string call) {
  std::ifstream log(host_path("/dev/i2c-0.log"));
  size_t n = 0;
  for (std::string line; std::getline(log, line);) ++n;
  g_coreCalls.push_back(std::move(call));
  g_coreCallBusLines.push_back(n);
}
}  // namespace

HalDeviceOps g_halDeviceOps = [] {
  HalDeviceOps ops{};
  ops.sensor_i2c = -1;  // as the core starts it
  return ops;
}();

int hal_SetGpio(const char* name, int value) {
  record(std::string("gpio ") + name + "=" + std::to_string(value));
  return 0;
}

SystemControl* hal_GetSystemControl() { return nullptr; }

int codecSystem_SetProperty(const SystemControl*, uint32_t property, int32_t value) {
  record("property " + std::to_string(property) + "=" + std::to_string(value));
  return 0;
}
