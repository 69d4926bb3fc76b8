// Encoder event handlers: run on the Mediaware event thread for every event
// of an H.264, audio or JPEG encoder object. They hand finished blocks to the
// write streamer, mark the end of a stream, keep rate statistics, refresh the
// burned-in date and time, write the optional quality log, raise an H.264
// encoder's bit rate for a while after motion, and publish per-region motion
// flags in shared memory 239 (bytes 0-3: stream index 0-3, bit r = region r).
#pragma once
#include <cstdint>

#include "codec_objects.h"

struct CodecBlock;

// Registered by the SDK when an encoder object is created; the context is
// the object. AVCEncoder_OnEvent gives 1 when the object's event hook
// consumed the event, else 0; the others give 0.
int AVCEncoder_OnEvent(const MediawareEvent* event, void* avc_encoder);
int AudioEncoder_OnEvent(const MediawareEvent* event, void* audio_encoder);
int JpegEncoder_OnEvent(const MediawareEvent* event, void* jpeg_encoder);

// Formats the encoder's burn-in date and time (the camera's format) into
// text (at least 32 bytes). Gives the minute mark: 1 when the second is 0 and
// the minute is not a multiple of 10.
int AVCEncoderUpdateBurnInTime(AVCEncoder* enc, char* text, int next);
int JpegEncoderBurnInTime(char* text, int next);
// Sets up (enable non-zero) or switches off the date/time overlay of a JPEG
// encoder. 0.
int JpegEncoder_SetBurnIn(JpegEncoder* enc, int index, int enable, int32_t p9, int x, int y, int option);
// Blocks consumed before the SDK returns them to the codec. 1.
int AVCEncoder_SetReleaseBatch(AVCEncoder* enc, uint32_t count);

// The release functions carried by the encoders' blocks.
void AVCEncoder_ReleaseBlock(CodecBlock* block, void* avc_encoder);
void AudioEncoder_ReleaseBlock(CodecBlock* block, void* audio_encoder);
void JpegEncoder_ReleaseBlock(CodecBlock* block, void* jpeg_encoder);

// Motion flags: copied into shared memory 239 at most every 500 ms.
constexpr uint32_t ENCEVENT_MOTION_COPY_US = 500000;
constexpr int ENCEVENT_MOTION_STREAMS = 4;
constexpr int ENCEVENT_MOTION_REGIONS = 4;
// The flags go to g_streamer.vmd_shm, where the streamer's start-up attaches
// segment 239; while it is null they stay pending.
