// The rate adaptation's process-wide state, owned by rtsp_rate.cpp: the
// 30-sample ring, the penalty and level, the per-stream encoder values the
// steps start from and the slice-drop flag. Only rtsp_rate.cpp changes it,
// under g_rateLock.
#pragma once
#include <sys/time.h>

#include <cstdint>
#include <mutex>

namespace rtsp_rate_internal {

constexpr int kRing = 30;
constexpr int kStreams = 4;
constexpr uint32_t kMinimum[kStreams] = {1000000, 2000000, 100000, 100000};

struct RateState {
  uint64_t accumulator = 0;
  uint64_t ring[kRing] = {};
  uint32_t write_index = 0;
  int sample_counter = 0;
  timeval last_sample{};
  uint32_t penalty = 0;
  int level = 0;
  int previous_level = 1;
  int restore_counter = 0;
  uint32_t bitrate[kStreams] = {};
  uint16_t frame_rate[kStreams] = {};
  uint32_t minimum[kStreams] = {kMinimum[0], kMinimum[1], kMinimum[2], kMinimum[3]};
  int drop_flag = 1;
  uint64_t rate = 0;
};

extern std::mutex g_rateLock;
extern RateState g_rate;

}  // namespace rtsp_rate_internal
