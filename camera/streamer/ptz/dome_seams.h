// Waiting and flushing of the dome line, kept in their own object so that a
// test links its own (recording) versions in place of these.
#pragma once
#include <cstdint>

// Waits us microseconds (the camera clock's sleep).
void dome_line_sleep_us(int64_t us);
// Flushes pending writes before the line turns to receive (the system's sync).
void dome_line_sync();
