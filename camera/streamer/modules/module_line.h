// Waits of the camera-module drivers between reads of their serial line,
// kept in their own object so that a test links its own (recording) version
// in place of module_line.cpp.
#pragma once
#include <cstdint>

// Waits us microseconds before the next read of fd (the camera clock's sleep).
void module_line_wait_us(int fd, int64_t us);
