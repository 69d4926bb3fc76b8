// Log lines of the dome link ("PTZCTRL", source "ptzProc") and of the S2C
// layer ("PTZS2C", source "ptzS2C"): "%10s@%12s(%04d): " and the text in bold
// magenta after " * ", on standard output.
#pragma once
#include <cstdio>

#define DOME_LOG(tag, src, fmt, ...)                                                                               \
  do {                                                                                                             \
    std::printf("%10s@%12s(%04d): \033[35;01m * " fmt "\033[0m\n", tag, src, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    std::fflush(stdout);                                                                                           \
  } while (0)
#define PTZCTRL_LOG(fmt, ...) DOME_LOG("PTZCTRL", "ptzProc", fmt __VA_OPT__(, ) __VA_ARGS__)
#define PTZS2C_LOG(fmt, ...) DOME_LOG("PTZS2C", "ptzS2C", fmt __VA_OPT__(, ) __VA_ARGS__)
