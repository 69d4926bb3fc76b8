// QBox feeder: a stand-in for the codec's encoders that replays elementary
// streams made beforehand (H.264 Annex B, Motion JPEG, raw G.711) into a
// write streamer at their real pace, so the live path can be run and measured
// without encoding. The frames are written as QBoxes into the bitstream
// memory the write streamer maps (the file behind host_path("/dev/mem"),
// region at WS_BITSTREAM_DEFAULT_BASE; no codec access may be installed) and
// announced with WriteStreamer_BlockReady, as the encoder events do. The files
// are indexed once and read frame by frame when each is due.
#pragma once
#include <cstdint>

struct WriteStreamer;
struct Feeder;

struct FeederConfig {
  const char* h264_path = nullptr;  // Annex B, e.g. ffmpeg -c:v libx264 -f h264
  int h264_fps = 25;
  int32_t h264_stream_id = 16;      // channel 0's H.264 stream
  const char* jpeg_path = nullptr;  // concatenated JPEG pictures (ffmpeg -c:v mjpeg -f mjpeg)
  int jpeg_fps = 5;
  int32_t jpeg_stream_id = 49;      // channel 1's Motion JPEG stream
  const char* g711_path = nullptr;  // raw samples (ffmpeg -f alaw / -f mulaw, 8000 Hz mono)
  int g711_mulaw = 0;
  int32_t audio_stream_id = 1;
  int audio_block_ms = 40;
  int loop = 1;                    // start again at the end of a file
  uint32_t ring_bytes = 4u << 20;  // bitstream ring inside the region
};

struct FeederStats {
  uint64_t video_frames;
  uint64_t video_bytes;
  uint64_t jpeg_frames;
  uint64_t audio_blocks;
  uint64_t dropped;  // frames that found no room in the ring
};

// Reads the files, prepares the bitstream memory and starts the pacing
// thread. Null when a file cannot be read or holds no frame.
Feeder* Feeder_Start(WriteStreamer* ws, const FeederConfig* config);
void Feeder_Stop(Feeder* feeder);
void Feeder_GetStats(const Feeder* feeder, FeederStats* out);
// Average bit rate of the H.264 file at its frame rate, bit/s.
uint64_t Feeder_VideoBitrate(const Feeder* feeder);
