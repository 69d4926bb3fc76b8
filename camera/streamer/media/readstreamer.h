// Read streamer: feeds compressed samples into the codec's decoders. Bitstream
// readers ("rtp", "jpeg") produce QBoxes; the read streamer's thread asks every
// active reader for its next block, checks that the decoder buffer bound to
// the block's stream has room, and transfers the block into the codec.
//
// Decoder input on a host
// -----------------------
// The devices and decoder object commands belong to the codec SDK; the read
// streamer reaches them only through ReadStreamerDecoderIo, which the codec
// stand-in (or a test) installs with ReadStreamer_SetDecoderIo.
//   - open_device(codec, kind) opens "/dev/qhal%d_bs" (RS_DEV_TRANSFER),
//     "/dev/qhal%d_em_cmd" (RS_DEV_COMMAND), "/dev/qhal%d_em_stream"
//     (RS_DEV_STREAM) or "/dev/qhal%d_em_bitstream" (RS_DEV_BITSTREAM);
//   - transfer(handle, data, length) consumes decoder input (the transfer
//     device's write); a negative result is a failed write;
//   - mem_read/mem_write access codec memory (ring descriptors);
//   - decoder_info gives a decoder object's audio and video buffer ids and
//     its object id; buffer_description is object command 7; subscribe
//     registers the fullness handler and subscribes to events 0xA0006 and
//     0xA0004 (object command 0x400; on = 0: unsubscribe 0x401 and unregister);
//   - query_fullness re-reads a buffer's level through the command device.
// Fullness events reach UpdateBufferFullness as 24 little-endian words:
//   word 0 object id, word 1 event code (0xA0004 or 0xA0006),
//   word 2 buffer id, word 3 capacity in bytes, word 4 fill in bytes,
//   word 5 capacity in access units, word 6 fill in access units.
#pragma once
#include <cstddef>
#include <cstdint>

// Wakes the read streamer when a reader has data (slot 7 of a reader).
using BitstreamReaderNotifyFn = void (*)(void* arg);

// Reader plug-in: 9 slots in this order; a slot may be null.
struct BitstreamReaderOps {
  void* (*create)(const int32_t* first_ids, const int32_t* second_ids, int count);  // 0 (32 ids each)
  int (*open)(void* handle, const char* name);                                      // 1
  int (*close)(void* handle);                                                       // 2
  // 3: a negative size means the source ended; kind 1 video, 2 audio, 3 TS.
  int (*get_block)(void* handle, uint8_t** data, int32_t* size, int32_t* au_count, int32_t* stream_id, int32_t* kind);
  int (*command)(void* handle, int code, int32_t value, int32_t extra);  // 4
  int (*show)(void* handle);                                             // 5
  int (*switch_source)(void* handle, const int32_t* first_ids, const int32_t* second_ids, int count,
                       int name_changed);                                        // 6
  int (*set_notification)(void* handle, BitstreamReaderNotifyFn fn, void* arg);  // 7
  // 8: code 1 file position, 2 new stream ids, 3 whether data can be read.
  int (*query)(void* handle, int code, int64_t* value);
};

// The reader type known at start ("jpeg"); other modules register theirs
// with ReadStreamer_RegisterReaderType (the RTP reader: rtpreader.h).
extern const BitstreamReaderOps g_jpegReaderOps;

constexpr int RS_MAX_TYPES = 16;
constexpr int RS_MAX_READERS = 16;
constexpr int RS_MAX_IDS = 32;
constexpr int RS_MAX_BUFFERS = 32;
constexpr int RS_QUEUE_LENGTH = 16;
constexpr uint32_t RS_CHUNK = 49152;
constexpr uint32_t RS_STAGING = 131072;
constexpr uint32_t RS_RESERVE = 20480;
constexpr uint32_t RS_FILLER_BUFFER = 32768;
// A failing transfer write is retried this many times (device reopened each
// time) before the block is dropped.
constexpr int RS_TRANSFER_RETRIES = 8;

constexpr uint32_t RS_EVENT_LEVEL_A = 0xA0004;
constexpr uint32_t RS_EVENT_LEVEL_B = 0xA0006;

enum : int { RS_DEV_TRANSFER = 0, RS_DEV_COMMAND = 1, RS_DEV_STREAM = 2, RS_DEV_BITSTREAM = 3 };

// Thread states (status texts).
enum : int {
  RS_STATE_DEAD = 0,
  RS_STATE_IDLE = 1,
  RS_STATE_WAIT_INPUT = 2,
  RS_STATE_WAIT_SPACE = 3,
  RS_STATE_READY = 4,
  RS_STATE_OPENING = 5,
  RS_STATE_CLOSING = 6,
  RS_STATE_GET_BLOCK = 7,
  RS_STATE_TRANSFER = 8,
};

struct ReadStreamerBufferLevel {
  uint32_t capacity;
  uint32_t fill;
  uint32_t au_capacity;
  uint32_t au_fill;
};

using ReadStreamerEventFn = void (*)(const void* event, void* context);

struct ReadStreamerDecoderIo {
  int (*open_device)(int codec, int kind);  // handle >= 0, negative on failure
  void (*close_device)(int handle);
  int (*transfer)(int handle, const void* data, uint32_t length);                // bytes written or negative
  int (*mem_read)(int handle, uint32_t address, void* buffer, uint32_t length);  // 0 on success
  int (*mem_write)(int handle, uint32_t address, const void* buffer, uint32_t length);
  int (*decoder_info)(void* decoder, int32_t* audio_buffer_id, int32_t* video_buffer_id, int32_t* object_id);
  uint32_t (*buffer_description)(void* decoder, int32_t buffer_id);  // codec address, 0 = none
  int (*subscribe)(void* decoder, ReadStreamerEventFn handler, void* context, int on);
  int (*query_fullness)(int command_handle, void* decoder, int32_t buffer_id, ReadStreamerBufferLevel* level);
};
void ReadStreamer_SetDecoderIo(const ReadStreamerDecoderIo* io);

struct ReadStreamer;

struct ReadStreamerStatus {
  int32_t id;
  char state[256];
  int32_t instant_kbps;
  int32_t average_kbps;
  int32_t load_total;
  int32_t load_get_block;
  int32_t load_poll;
  int32_t load_transfer;
  char readers[RS_MAX_READERS][256];
  char buffers[RS_MAX_BUFFERS][256];
};

// Creates the read streamer and starts its thread; stream_device > 0 uses the
// stream device for ring mode, else the bitstream device.
ReadStreamer* ReadStreamer_Create(int codec, int stream_device);
int ReadStreamer_SetParam(ReadStreamer* rs, int id, int value);
int ReadStreamer_OpenBitstreamReader(ReadStreamer* rs, const char* type, const char* name, const int32_t* first_ids,
                                     const int32_t* second_ids, int count, int32_t value6, int32_t value9,
                                     int32_t value10, int32_t extra6);
int ReadStreamer_StartReader(ReadStreamer* rs, int index);
int ReadStreamer_QueueFile(ReadStreamer* rs, int index, const char* name, const int32_t* first_ids,
                           const int32_t* second_ids, const int32_t* words /* 4 */);
// 1 after the thread closed the reader; 0 for an unused slot; -1 after a
// logged give-up when the thread did not close it within about 5 s.
int ReadStreamer_CloseBitstreamReader(ReadStreamer* rs, int index);
int ReadStreamer_Command(ReadStreamer* rs, int index, int code, int32_t value, int32_t extra);
int ReadStreamer_BindDecoder(ReadStreamer* rs, void* decoder);
int ReadStreamer_UnbindDecoder(ReadStreamer* rs, void* decoder);
int ReadStreamer_GetStatus(ReadStreamer* rs, ReadStreamerStatus* status, int quiet);
int ReadStreamer_ShowAll(ReadStreamer* rs);
int ReadStreamer_RegisterReaderType(const char* name, const BitstreamReaderOps* ops);
// Decoder event handler registered by ReadStreamer_BindDecoder.
void UpdateBufferFullness(const void* event, void* context);
// Ends the thread (state 0), closes the readers and frees the read streamer.
// The camera never calls it; tests do.
void ReadStreamer_Destroy(ReadStreamer* rs);
