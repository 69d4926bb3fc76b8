// What the FCB and ZKR drivers share: their waits (kept in visca_seams.cpp so
// that a test links its own clock-driven versions), the log lines and the
// little-endian position stores.
#pragma once
#include <cstddef>
#include <cstdint>

#include "camlog.h"

// Waits us microseconds between two polls of the line (the camera clock's sleep).
void visca_line_sleep_us(int64_t us);

// Log lines: "%10s@%15s(%04d): " with the module tag and the driver's source
// name, on standard error; notices in yellow, errors in red.
#define VISCA_LOG(tag, src, fmt, ...)                       \
  do {                                                      \
    CAM_LOG(tag, src, fmt "\n" __VA_OPT__(, ) __VA_ARGS__); \
    std::fflush(stderr);                                    \
  } while (0)
#define VISCA_NOTE(tag, src, fmt, ...)                       \
  do {                                                       \
    CAM_NOTE(tag, src, fmt "\n" __VA_OPT__(, ) __VA_ARGS__); \
    std::fflush(stderr);                                     \
  } while (0)
#define VISCA_ERR(tag, src, fmt, ...)                       \
  do {                                                      \
    CAM_ERR(tag, src, fmt "\n" __VA_OPT__(, ) __VA_ARGS__); \
    std::fflush(stderr);                                    \
  } while (0)

// Reads up to count little-endian u32 words from the camera path; the number
// of whole words read, or -1 when the file cannot be opened.
int visca_store_load(const char* fixed_path, uint32_t* words, int count);
// Creates or truncates the file and writes the words; 0, or -1 when it cannot
// be opened or written.
int visca_store_save(const char* fixed_path, const uint32_t* words, int count);
// Reads and drops what waits on the line (a late reply of an earlier exchange),
// so that the next reply is read from its first byte. At most 256 bytes.
void visca_line_drain(int fd);
