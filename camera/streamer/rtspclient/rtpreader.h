// RTP reader: the read streamer's reader type "rtp". It pulls a stream from an
// RTSP server as an RTSP client and turns the received RTP packets into QBox
// samples for the codec's decoders (H.264, Motion JPEG, AAC, G.711, G.726, or
// raw transport-stream packets). The G.711 path can play a local audio file
// (the audio alert) in place of the network audio.
#pragma once
#include <atomic>
#include <cstdint>

#include "readstreamer.h"

// Set while a reader holds its RTSP connection (only the reader that set it
// clears it); while set, another open does not connect. The live server reads
// it to decide whether talk-back audio is relayed.
extern std::atomic<int> g_rtpReaderConnected;

// The operations of the reader type "rtp"; whoever opens "rtp" readers
// registers them with ReadStreamer_RegisterReaderType first (the codec's
// command layer, for the two-way audio).
extern const BitstreamReaderOps g_rtpReaderOps;

// Video codec values.
enum : int { RTPR_VIDEO_H264 = 0, RTPR_VIDEO_MP2T = 1, RTPR_VIDEO_MJPEG = 2, RTPR_CODEC_NONE = 9 };
// Audio codec values.
enum : int { RTPR_AUDIO_AAC = 3, RTPR_AUDIO_G711A = 4, RTPR_AUDIO_G711U = 5, RTPR_AUDIO_G726 = 7 };

constexpr uint32_t RTPR_VIDEO_BUFFER = 1572944;  // QBox header + sample
constexpr uint32_t RTPR_AUDIO_BUFFER = 2048;
constexpr int RTPR_CONNECT_ATTEMPTS = 20;

void* rtpReaderCreate(const int32_t* first_ids, const int32_t* second_ids, int count);
int rtpReaderOpen(void* handle, const char* params);
int rtpReaderClose(void* handle);
// 1 with a sample (data, size, one unit, stream id, kind 1 video, 2 audio,
// 3 transport stream); -1 without (size 0, data null).
int rtpReaderGetBlock(void* handle, uint8_t** data, int32_t* size, int32_t* units, int32_t* stream_id, int32_t* kind);
int rtpReaderCommand(void* handle, int code, int32_t value, int32_t extra);
int rtpReaderShow(void* handle);
int rtpReaderQuery(void* handle, int code, int64_t* value);
int rtpReaderSwitchFile(void* handle, const int32_t* first_ids, const int32_t* second_ids, int count, int name_changed);

// Arms the one-shot (repeat 0) or repeating audio file; the next G.711
// samples come from it.
void rtpReaderLoadAudioFile(const char* path, int repeat);
void rtpReaderStopAudioFiles();
// Whether an audio file is armed.
int rtpReaderAudioFileArmed();

// Server address used when the open text names none (a setting of the
// product; "127.0.0.1" until set).
void rtpReaderSetDefaultServer(const char* address);
// Pause between connect attempts (2 s; tests shorten it).
void rtpReaderSetRetryDelayMs(int ms);
