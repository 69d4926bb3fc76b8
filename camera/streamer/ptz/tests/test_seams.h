// The dome line's waits as the tests see them (test_seams.cpp replaces
// dome_seams.cpp): every wait is recorded and moves the in-process clock
// (when a test set it) by its length; the real wait is at most a cap, and it
// ends early when the watched descriptor becomes readable.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

namespace seam {
void reset();
std::vector<int64_t> sleeps();
int syncs();
// Descriptor whose input ends a real wait early (-1: none).
void watch(int fd);
// Longest real wait in microseconds (default 20000).
void cap(int64_t us);
// Longest wait that moves the in-process clock (default: all; 0 none).
void advance(int64_t max_us);
}  // namespace seam
