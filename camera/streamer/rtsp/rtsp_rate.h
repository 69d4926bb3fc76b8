// Bandwidth-limit rate adaptation of the live server. While the network
// setting's `net_limit` is nonzero, the send core reports every packet's bytes;
// the rate over the last 6 seconds steers the encoders through the codec
// command layer (frame rate, bit rate, quantiser), and at the worst level
// plain H.264 slices are dropped. Everything runs on the sending thread (the
// encoder commands right after the delivery in progress).
#pragma once
#include <cstdint>
#include <sys/time.h>

// Where the encoder commands go (rtsp_rate_queue.cpp): every set and its
// commit is queued (a class-cmdClass set of paramName, valueSize bytes of the
// 24 in params, on channel) and sent to ExtApi_SendCommand by
// RTSPRate_SendQueued, which the write streamer's thread runs after each
// delivery, outside its writer table lock.
void RTSPRate_QueueCommand(uint16_t channel, uint8_t cmdClass, uint16_t paramName, uint8_t valueSize,
                           const uint8_t* params);
void RTSPRate_SendQueued();

// Parameter names of the encoder hooks.
constexpr uint16_t RTSP_RATE_PNAME_FRAMERATE = 4;
constexpr uint16_t RTSP_RATE_PNAME_BITRATE = 7;
constexpr uint16_t RTSP_RATE_PNAME_QUANT = 8;
constexpr uint16_t RTSP_RATE_PNAME_COMMIT = 23;

// One reported sample of sent bytes; gives the current level (0 with the
// limit off or before the first evaluation).
int RTSPRate_Sample(int bytes);
// 1 when the H.264 unit of this type is to be dropped.
int RTSPRate_DropH264(const char* encoding, int nal_type);
// ((b.s - a.s) * 1000000 + b.us + 500 - a.us) / 1000
int64_t RTSPRate_MsDiff(const struct timeval* a, const struct timeval* b);
// Encoder hooks for stream index 0..4: 0, or -1 for a larger index.
int RTSPRate_SetFrameRate(int stream, uint16_t fps);
int RTSPRate_SetBitrate(int stream, uint32_t bitrate);
int RTSPRate_SetQuantiser(int stream, uint32_t quality);

// What the adaptation holds (for tests and the statistics line).
struct RtspRateState {
  uint64_t rate;  // of the last evaluation
  uint32_t penalty;
  int level;
  int previous_level;
  int restore_counter;
  int sample_counter;
  uint32_t bitrate[4];
  uint16_t frame_rate[4];
  int drop_flag;
};
void RTSPRate_GetState(RtspRateState* out);
