#pragma once
#include <cstddef>
#include <string>
#include <vector>

// hal_SetGpio and codecSystem_SetProperty calls, in order, and the number of
// lines in the sensor bus's log ("/dev/i2c-0.log") at each.
extern std::vector<std::string> g_coreCalls;
extern std::vector<size_t> g_coreCallBusLines;
