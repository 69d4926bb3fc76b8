#pragma once
#include <string>
#include <vector>

// hal_SetGpio and codecSystem_SetProperty calls, in order.
extern std::vector<std::string> g_coreCalls;
