// Bandwidth-limit rate adaptation: a 30-sample ring of 200-ms byte sums gives
// the sent rate, its excess over the limit grows a penalty, the penalty picks
// a level 0..6, and every fifth sample the level's encoder steps are sent to
// the codec command layer.
#include "rtsp_rate.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "extapi.h"
#include "global_setting.h"
#include "kandor.h"
#include "rtsp_internal.h"
#include "rtsp_rate_state.h"
#include "streamer.h"

namespace rtsp_rate_internal {
// The sending thread is the only writer in the camera; the lock keeps the
// state whole for readers on other threads (statistics).
std::mutex g_rateLock;
// Each sent packet enters through rtsp_rate_count, and RTSPRate_Sample closes a sample once 200 ms
// have passed. From the resulting level, act calls the RTSPRate_Set functions, which only queue
// their commands, while rtsp_rate_drop consults the same level for each unit. The shared state is
// guarded by g_rateLock; act runs with it held and takes g_currsetLock inside, so code holding
// g_currsetLock must not ask for g_rateLock. rtsp_rate_init loads the configured bit rates that
// the steps start from; until then they are zero.
RateState g_rate;
}  // namespace rtsp_rate_internal

using namespace rtsp_rate_internal;

namespace {

constexpr int kHookStreams = 5;  // the command layer's stream indexes 0..4
constexpr int64_t kSampleMs = 200;
constexpr uint32_t kStep = 204800;
// Penalty taken off per sample without excess, indexed by level: the higher the level, the faster
// it drains.
constexpr uint32_t kDecay[7] = {2, 3, 5, 10, 20, 50, 50};

struct StreamSetting {
  uint32_t en, fps, br, rc, quality;
};

uint32_t net_limit() {
  GlobalSetting* gs = RTSPServerPortingGetSetting();
  if (!gs) return 0;
  // Read atomically without g_currsetLock, since this runs for every packet and needs just one
  // word.
  return __atomic_load_n(&gs->network.net_limit, __ATOMIC_RELAXED);
}

void stream_settings(StreamSetting out[kStreams]) {
  // Without settings every entry stays zero, so en is 0 and the cutting steps skip all streams.
  std::memset(out, 0, sizeof(StreamSetting) * kStreams);
  GlobalSetting* gs = RTSPServerPortingGetSetting();
  if (!gs) return;
  std::lock_guard<std::mutex> lock(g_currsetLock);
  for (int i = 0; i < kStreams; ++i) {
    const StreamRecord& r = gs->stream[i];
    out[i] = {r.en, r.fps, r.br, r.rc, r.quality};
  }
}

// Queues a set and then its commit on the same channel and class. The value is laid out low byte
// first: 300 with size 2 becomes 2c 01. The size must not exceed 4, the width of the value.
void send(uint16_t channel, uint8_t cls, uint16_t name, uint8_t size, uint32_t value) {
  uint8_t params[24] = {};
  for (int i = 0; i < size; ++i) params[i] = static_cast<uint8_t>(value >> (8 * i));
  uint8_t none[24] = {};
  RTSPRate_QueueCommand(channel, cls, name, size, params);
  RTSPRate_QueueCommand(channel, cls, RTSP_RATE_PNAME_COMMIT, 0, none);
}

uint32_t penalty_step(uint64_t excess) {
  if (excess <= 50) return 2;
  if (excess <= 500) return 10;
  if (excess <= 2048) return 30;
  return 50;
}

// Maps the penalty to a level: 10 gives 0, 11 gives 1, 200 gives 3, 2000 gives 6. The cap at 3000
// bounds recovery: at 50 per sample, 21 samples (about 4 seconds) bring it to 1950 and level 5.
int level_of(uint32_t* penalty) {
  uint32_t p = *penalty;
  if (p <= 10) return 0;
  if (p < 50) return 1;
  if (p < 200) return 2;
  if (p < 500) return 3;
  if (p < 1000) return 4;
  if (p < 2000) return 5;
  if (p > 3000) *penalty = 3000;
  return 6;
}

// Bit rates down by a fraction; at or below the bound a stream drops to its
// minimum at once.
void step_down(RateState& s, const StreamSetting* st, uint32_t divisor, uint32_t bound) {
  for (int i = 0; i < kStreams; ++i) {
    // A stream already below its minimum is left alone, not raised to it.
    if (!st[i].en || s.bitrate[i] < s.minimum[i]) continue;
    if (s.bitrate[i] <= bound)
      s.bitrate[i] = s.minimum[i];
    else
      s.bitrate[i] -= s.bitrate[i] / divisor;
    RTSPRate_SetBitrate(i, s.bitrate[i]);
  }
}

void to_minimum(RateState& s) {
  for (int i = 0; i < kStreams; ++i) {
    if (s.bitrate[i] < s.minimum[i]) continue;
    s.bitrate[i] = s.minimum[i];
    RTSPRate_SetBitrate(i, s.bitrate[i]);
  }
}

void act(RateState& s, uint64_t rate, uint32_t limit) {
  StreamSetting st[kStreams];
  stream_settings(st);
  bool changed = false;
  if (s.level != s.previous_level) {
    // Recovery goes down one level per action, while a rise is taken at once: from 6, a computed 3
    // becomes 5. previous_level starts at 1, so the first action counts as a change even at level
    // 0.
    if (s.level < s.previous_level - 1) s.level = s.previous_level - 1;
    changed = true;
    s.previous_level = s.level;
  }
  switch (s.level) {
    case 0: {
      // Signed arithmetic keeps a limit below 200 from wrapping: a limit of 100 gives -100, which
      // no rate is below, so nothing is raised.
      if (static_cast<int64_t>(rate) < static_cast<int64_t>(limit) - 200) {
        for (int i = 0; i < kStreams; ++i) {
          if (!st[i].en || s.bitrate[i] > st[i].br) continue;
          s.bitrate[i] += kStep;
          RTSPRate_SetBitrate(i, s.bitrate[i]);
        }
      }
      // The old value is tested, so this passes on the 12th action at level 0, about every 12
      // seconds, and sends the configuration again even if no step changed it.
      if (s.restore_counter++ > 10) {
        s.restore_counter = 0;
        for (int i = 0; i < kStreams; ++i) {
          if (st[i].rc == 1) {
            RTSPRate_SetQuantiser(i, st[i].quality);
            RTSPRate_SetQuantiser(i, st[i].quality);
          } else {
            RTSPRate_SetBitrate(i, st[i].br);
            RTSPRate_SetFrameRate(i, static_cast<uint16_t>(st[i].fps));
          }
          // The encoders now run at their configuration again.
          s.bitrate[i] = st[i].br;
          s.frame_rate[i] = static_cast<uint16_t>(st[i].fps);
        }
      }
      break;
    }
    case 1: step_down(s, st, 16, kStep); break;
    case 2: step_down(s, st, 8, 307200); break;
    default: break;
  }
  // The frame rate steps below run only when the level changed. Level 6 is excepted so that its
  // bit rate cuts repeat at every action.
  if (!changed && s.level != 6) return;
  switch (s.level) {
    case 0:
    case 1:
    case 2:
      for (int i = 0; i < kStreams; ++i) {
        // Only streams whose recorded frame rate differs get a command, which undoes the cuts of
        // levels 3 to 5 on the way back.
        if (s.frame_rate[i] == static_cast<uint16_t>(st[i].fps)) continue;
        s.frame_rate[i] = static_cast<uint16_t>(st[i].fps);
        RTSPRate_SetFrameRate(i, s.frame_rate[i]);
      }
      break;
    case 3:
      for (int i = 0; i < kStreams; ++i) {
        // The first stream keeps its configured frame rate here while the others go to 5; a stream
        // configured below 5 gets no command.
        s.frame_rate[i] = i == 0 ? static_cast<uint16_t>(st[0].fps) : 5;
        if (st[i].en && st[i].fps >= s.frame_rate[i]) RTSPRate_SetFrameRate(i, s.frame_rate[i]);
      }
      break;
    case 4:
      to_minimum(s);
      for (int i = 0; i < kStreams; ++i) {
        s.frame_rate[i] = 5;
        if (st[i].en && st[i].fps > 4) RTSPRate_SetFrameRate(i, 5);
      }
      break;
    case 5:
      to_minimum(s);
      for (int i = 0; i < kStreams; ++i) {
        if (!st[i].en) continue;
        s.frame_rate[i] = 1;
        RTSPRate_SetFrameRate(i, 1);
      }
      break;
    case 6:
      for (int i = 0; i < kStreams; ++i) {
        if (!st[i].en || s.bitrate[i] < s.minimum[i] / 4) continue;
        if (s.bitrate[i] <= kStep)
          s.bitrate[i] = kStep;
        else
          s.bitrate[i] -= s.bitrate[i] / 8;
        RTSPRate_SetBitrate(i, s.bitrate[i]);
      }
      break;
    default: break;
  }
}

}  // namespace

int64_t RTSPRate_MsDiff(const struct timeval* a, const struct timeval* b) {
  // Adding 500 before the division rounds to the nearest millisecond when b is later: 1499 us
  // gives 1 and 1500 us gives 2.
  return ((static_cast<int64_t>(b->tv_sec) - a->tv_sec) * 1000000 + b->tv_usec + 500 - a->tv_usec) / 1000;
}

int RTSPRate_SetFrameRate(int stream, uint16_t fps) {
  if (stream < 0 || stream >= kHookStreams) return -1;
  // The second stream is the Motion JPEG stream of the command layer.
  send(static_cast<uint16_t>(stream), stream == 1 ? EXTAPI_CLASS_MJPEG : EXTAPI_CLASS_VID, RTSP_RATE_PNAME_FRAMERATE, 2,
       fps);
  return 0;
}

int RTSPRate_SetBitrate(int stream, uint32_t bitrate) {
  if (stream < 0 || stream >= kHookStreams) return -1;
  send(static_cast<uint16_t>(stream), EXTAPI_CLASS_VID, RTSP_RATE_PNAME_BITRATE, 4, bitrate);
  return 0;
}

int RTSPRate_SetQuantiser(int stream, uint32_t quality) {
  if (stream < 0 || stream >= kHookStreams) return -1;
  send(static_cast<uint16_t>(stream), EXTAPI_CLASS_VID, RTSP_RATE_PNAME_QUANT, 4, quality);
  return 0;
}

int RTSPRate_Sample(int bytes) {
  uint32_t limit = net_limit();
  if (limit == 0) return 0;
  std::lock_guard<std::mutex> lock(g_rateLock);
  RateState& s = g_rate;
  if (bytes > 0) s.accumulator += static_cast<uint64_t>(bytes);
  timeval now;
  host_gettimeofday(&now);
  // The absolute value lets a clock set backwards close a sample too, instead of stalling until
  // the old time is reached again. Bytes counted so far stay in the accumulator.
  if (std::llabs(RTSPRate_MsDiff(&s.last_sample, &now)) < kSampleMs) return s.level;

  s.last_sample = now;
  s.ring[s.write_index % kRing] = s.accumulator;
  s.write_index++;
  s.accumulator = 0;
  int before = s.sample_counter;
  s.sample_counter += 2;
  // The counter moves by 2, so the first 15 samples only fill the ring and the 16th is the first
  // to be evaluated.
  if (before < 30) return 0;

  uint64_t sum = 0;
  for (uint64_t v : s.ring) sum += v;
  // Bytes over 6000 ms become kilobits per second with a factor of 8.192: 6,000,000 bytes in the
  // ring give 8192.
  uint64_t rate = sum * 8192 / 1000 / 6000;
  s.rate = rate;
  // Limits above 20000 are judged as 20000. A rate of 20100 under a limit of 50000 is thus an
  // excess of 100 and adds 10 to the penalty.
  uint64_t reference = limit > 20000 ? 20000 : limit;
  uint64_t excess = rate > reference ? rate - reference : 0;
  if (excess > 10) {
    s.penalty += penalty_step(excess);
  } else {
    // The level of the previous evaluation picks the decay, as the new one is computed only
    // afterwards.
    uint32_t d = kDecay[s.level < 0 ? 0 : (s.level > 6 ? 6 : s.level)];
    s.penalty = s.penalty > d ? s.penalty - d : 0;
  }
  s.level = level_of(&s.penalty);
  // With steps of 2 the counter is a multiple of 5 on every fifth sample, so act runs about once a
  // second.
  if (s.sample_counter % 5 == 0) act(s, rate, limit);
  return s.level;
}

int RTSPRate_DropH264(const char* encoding, int nal_type) {
  if (net_limit() == 0) return 0;
  std::lock_guard<std::mutex> lock(g_rateLock);
  RateState& s = g_rate;
  if (!encoding || std::strcmp(encoding, "H264") != 0) {
    s.drop_flag = 0;
    return 0;
  }
  if (nal_type != 1) {
    s.drop_flag = 0;
    return 0;
  }
  // Once one slice is dropped, the following type 1 slices go too, even if the level falls,
  // because they may refer to the lost picture. A unit of another type ends the run.
  if (s.drop_flag) return 1;
  s.drop_flag = s.level == 6 ? 1 : 0;
  return s.drop_flag;
}

void RTSPRate_GetState(RtspRateState* out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(g_rateLock);
  const RateState& s = g_rate;
  *out = RtspRateState{};
  out->rate = s.rate;
  out->penalty = s.penalty;
  out->level = s.level;
  out->previous_level = s.previous_level;
  out->restore_counter = s.restore_counter;
  out->sample_counter = s.sample_counter;
  for (int i = 0; i < kStreams; ++i) {
    out->bitrate[i] = s.bitrate[i];
    out->frame_rate[i] = s.frame_rate[i];
  }
  out->drop_flag = s.drop_flag;
}


// Server start: the marked values.
void rtsp_rate_init() {
  StreamSetting st[kStreams];
  // The settings are read before g_rateLock is taken, so the two locks are not nested here.
  stream_settings(st);
  std::lock_guard<std::mutex> lock(g_rateLock);
  RateState& s = g_rate;
  s.accumulator = 0;
  std::memset(s.ring, 0, sizeof(s.ring));
  s.write_index = 0;
  s.level = 0;
  for (int i = 0; i < kStreams; ++i) {
    s.bitrate[i] = st[i].br;
    s.frame_rate[i] = static_cast<uint16_t>(st[i].fps);
    s.minimum[i] = kMinimum[i];
  }
}

void rtsp_rate_count(RtspServerSession*, int bytes) { RTSPRate_Sample(bytes); }

int rtsp_rate_drop(RtspServerSession*, int nal_type) { return RTSPRate_DropH264("H264", nal_type); }
