// Console log lines of the camera daemons: "%10s@%15s(%04d): " with the module
// tag, the source name and the line; errors in red, notices in yellow.
#pragma once
#include <cstdio>

#define CAM_LOG_PREFIX "%10s@%15s(%04d): "
#define CAM_LOG_PREFIX12 "%10s@%12s(%04d): "
#define CAM_ERR_ON "\033[31;01m? "
#define CAM_NOTE_ON "\033[33;01m* "
#define CAM_COLOR_OFF "\033[0m"

// CAM_LOG(tag, src, fmt, ...): one plain line.
#define CAM_LOG(tag, src, fmt, ...) \
  std::fprintf(stderr, CAM_LOG_PREFIX fmt, tag, src, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define CAM_ERR(tag, src, fmt, ...) \
  std::fprintf(stderr, CAM_ERR_ON CAM_LOG_PREFIX fmt CAM_COLOR_OFF, tag, src, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define CAM_NOTE(tag, src, fmt, ...) \
  std::fprintf(stderr, CAM_NOTE_ON CAM_LOG_PREFIX fmt CAM_COLOR_OFF, tag, src, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
