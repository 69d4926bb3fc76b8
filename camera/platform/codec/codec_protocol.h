// The command set between the codec SDK's object wrappers and the codec
// firmware: object kinds, opcodes and event codes. Every command is one
// MediawareCommand to one object; the return code is 0 or a negative error,
// results come back in the return values.
//
// Opcodes common to every object:
//   OP_START, OP_STOP, OP_COMMIT           (no arguments)
//   OP_CONNECT      a0 source object id, a1 channel mask (0 = all)
//   OP_DISCONNECT   a0 source object id (0 = any)
//   OP_FLUSH        drop what is queued
//   OP_SET_STREAM   a0 stream id, a1 output kind
//   OP_SET_PARAM    a0 parameter id, a1 value (signed)
//   OP_GET_PARAM    a0 parameter id -> r0 value
//   OP_APPLY        apply the pending parameters
//   OP_STATUS       -> r0 state, r1 frames or blocks produced, r2 dropped,
//                      r3 blocks outstanding (not yet released)
// System controller (object 1):
//   OP_SYS_START            a0..a2 the host's version words
//   OP_SYS_RESULTS_FORCED   / OP_SYS_RESULTS_NORMAL (handled by the host too)
//   OP_SYS_SET_PROPERTY     a0 property, a1 value
//   OP_SYS_CREATE           a0 kind, a1..a4 name (16 characters packed, first
//                           character in the low byte of a1), a5.. kind
//                           arguments (below) -> r0 new object id
//   OP_SYS_DESTROY          a0 object id
//   OP_SYS_INPUT_PORT       a0 port, a1 input format word (0 = port off)
//   OP_SYS_FONT_ALLOC       a0 font height -> r0 font handle
//   OP_SYS_FONT_LOAD        a0 handle, a1 height, a2 codec address, a3 length
//   OP_SYS_INPUT_CLASS      a0 resolution class
// Creation arguments (a5 onwards):
//   VPP (LVPP, NVPP)  a5 input port (LVPP) or source object (NVPP, 0 = none),
//                     a6 width, a7 height
//   AVC encoder       a5 VPP object, a6 width, a7 height, a8 reference slots,
//                     a9 buffer bytes, a10 further units
//   JPEG encoder      a5 VPP object, a6 width, a7 height, a8 buffer bytes
//   audio input       a5 input mode, a6 channels word, a7 buffer bytes
//   audio encoder     a5 format, a6 buffer bytes
//   A/V decoder       a5..a16 the decoder's twelve creation words
//   others            a5.. stored as given
// Encoders (AVC, JPEG, audio):
//   OP_SET_BITRATE       a0 rate index, a1 bit rate
//   OP_RELEASE           a0 offset of the last consumed block, a1 blocks
//   OP_KEYFRAME          next picture is a key frame
//   OP_STOP_STAGE        a0 stage 0..3 (the four stop steps; stage 0 stops
//                        encoding and reports the stop event)
//   OP_TAKE_PICTURE      JPEG: code one picture
//   OP_RATE_CONTROL      JPEG: a0 bit rate, a1 frame rate, a2 mode
//   OP_QUALITY           JPEG: a0 quality 1-100
//   OP_AVC_CONFIG        a0 preset 1-4, a1 profile, a2 level, a3 bit rate,
//                        a4 group length, a5 picture coding
//   OP_AVC_PROFILE       a0 profile, a1 value
//   OP_AVC_RATE_LEVEL    a0 bit rate, a1 profile, a2 level
//   OP_AVC_MODE          a0 encoder mode
//   OP_OVERLAY_PARAM     a0 region 0-7, a1 parameter 0-16, a2 value
//   OP_OVERLAY_TEXT      a0 region, a1 length (<= 32), a2..a9 text packed
//                        4 to a word, first character in the high byte
//   OP_TIME_OVERLAY      a0 region, a1 on, a2 frame rate, a3 x, a4 y, a5 style
//   OP_MOTION_ADD        a0 region 0-7, a1 w, a2 h, a3 x, a4 y (16-pixel
//                        units), a5 channel
//   OP_MOTION_REMOVE     a0 region
//   OP_MOTION_PARAM      a0 region, a1 parameter (0 enable, 1 sensitivity,
//                        2 time), a2 value
// Decoder:
//   OP_DEC_BUFFER_INFO   a0 buffer id -> r0 codec address of the buffer
//                        description, r1 capacity bytes, r2 capacity units
//   OP_DEC_SUBSCRIBE     / OP_DEC_UNSUBSCRIBE  a0 event code
//   OP_DEC_IDS           -> r0 audio buffer id, r1 video buffer id
//   OP_DEC_FULLNESS      a0 buffer id -> r0 capacity, r1 fill, r2 unit
//                        capacity, r3 unit fill
#pragma once
#include <cstdint>

constexpr uint32_t CODEC_SYSCTL_OBJECT = 1;
constexpr int CODEC_MAX_OBJECTS = 128;
constexpr int CODEC_NAME_MAX = 16;
constexpr int CODEC_OVERLAY_REGIONS = 8;
constexpr int CODEC_OVERLAY_PARAMS = 17;
constexpr int CODEC_OVERLAY_TEXT_MAX = 32;
constexpr int CODEC_MOTION_REGIONS = 8;
constexpr int CODEC_MAX_BLOCK_PAIRS = 9;  // (offset, size) pairs in one blocks-ready event

enum CodecObjectKind : uint32_t {
  CODEC_KIND_NONE = 0,
  CODEC_KIND_SYSCTL = 1,
  CODEC_KIND_LVPP = 2,
  CODEC_KIND_NVPP = 3,
  CODEC_KIND_AVCENC = 4,
  CODEC_KIND_JPEGENC = 5,
  CODEC_KIND_AUDIN = 6,
  CODEC_KIND_AUDENC = 7,
  CODEC_KIND_AVDEC = 8,
  CODEC_KIND_AVSYNC = 9,
  CODEC_KIND_AVOC = 10,
  CODEC_KIND_COUNT = 11,
};

enum CodecOpcode : uint32_t {
  OP_START = 1,
  OP_STOP = 2,
  OP_COMMIT = 3,
  OP_CONNECT = 4,
  OP_FLUSH = 5,
  OP_SET_STREAM = 6,
  OP_DEC_BUFFER_INFO = 7,
  OP_SET_PARAM = 8,
  OP_GET_PARAM = 9,
  OP_STATUS = 10,
  OP_DISCONNECT = 11,
  OP_SET_BITRATE = 12,
  OP_APPLY = 13,
  OP_RELEASE = 14,
  OP_KEYFRAME = 15,
  OP_STOP_STAGE = 16,
  OP_TAKE_PICTURE = 17,
  OP_RATE_CONTROL = 18,
  OP_OVERLAY_PARAM = 19,
  OP_OVERLAY_TEXT = 20,
  OP_TIME_OVERLAY = 21,
  OP_MOTION_ADD = 22,
  OP_MOTION_REMOVE = 23,
  OP_MOTION_PARAM = 24,
  OP_QUALITY = 25,
  OP_SYS_RESULTS_FORCED = 26,
  OP_SYS_RESULTS_NORMAL = 27,
  OP_AVC_CONFIG = 28,
  OP_AVC_PROFILE = 29,
  OP_AVC_RATE_LEVEL = 30,
  OP_AVC_MODE = 31,
  OP_VPP_SETUP = 32,  // a0 source w, a1 source h, a2 deinterlace, a3 mode, a4/a5 block sizes
  OP_DEC_IDS = 33,
  OP_DEC_FULLNESS = 34,
  OP_DEC_SUBSCRIBE = 0x400,
  OP_DEC_UNSUBSCRIBE = 0x401,
  OP_SYS_START = 1024,
  OP_SYS_SET_PROPERTY = 0x402,
  OP_SYS_CREATE = 0x410,
  OP_SYS_DESTROY = 0x411,
  OP_SYS_INPUT_PORT = 0x412,
  OP_SYS_FONT_ALLOC = 0x413,
  OP_SYS_FONT_LOAD = 0x414,
  OP_SYS_INPUT_CLASS = 0x415,
};

// Return codes of the firmware.
enum : int32_t {
  CODEC_OK = 0,
  CODEC_ERR_NO_OBJECT = -2,
  CODEC_ERR_OPCODE = -3,
  CODEC_ERR_ARG = -4,
  CODEC_ERR_STATE = -5,
  CODEC_ERR_NO_MEMORY = -6,
  CODEC_ERR_UNSUPPORTED = -7,
};

// Event codes posted by the firmware.
enum : uint32_t {
  CODEC_EV_AVC_BLOCKS = 0x50001,
  CODEC_EV_AVC_STOPPED = 0x50003,
  CODEC_EV_AVC_STATS = 0x50006,
  CODEC_EV_AVC_OVERLAY = 0x50009,
  CODEC_EV_AVC_MOTION = 0x5000a,
  CODEC_EV_AUD_BLOCKS = 0xb0001,
  CODEC_EV_AUD_STOPPED = 0xb0003,
  CODEC_EV_JPEG_BLOCKS = 0xd0001,
  CODEC_EV_JPEG_STOPPED = 0xd0002,
  CODEC_EV_JPEG_OVERLAY = 0xd0003,
  CODEC_EV_DEC_LEVEL_A = 0xA0004,
  CODEC_EV_DEC_LEVEL_B = 0xA0006,
  CODEC_EV_SYS_STARTED = 0x10001,
};

// H.264 profile codes carried by OP_AVC_* (the SDK maps the profile names).
enum : uint32_t { CODEC_PROFILE_BASELINE = 0, CODEC_PROFILE_MAIN = 1, CODEC_PROFILE_HIGH = 2 };
// Picture coding codes.
enum : uint32_t { CODEC_CODING_FRAME = 0, CODEC_CODING_FIELD = 1, CODEC_CODING_MBAFF = 2, CODEC_CODING_PAFF = 3 };
// Audio encoder formats.
enum : uint32_t { CODEC_AUDIO_AAC = 1, CODEC_AUDIO_MP2 = 3, CODEC_AUDIO_G711 = 4, CODEC_AUDIO_G726 = 6 };

// Encoder parameters the firmware gives a meaning to.
enum : uint32_t {
  AVC_PARAM_OPTION = 0,
  AVC_PARAM_PREVIEW = 1,
  AVC_PARAM_GOP = 2,
  AVC_PARAM_QP = 16,
  AVC_PARAM_PERIOD = 27,
  AVC_PARAM_BOOST = 28,
  AVC_PARAM_CODING = 47,
  AVC_PARAM_REARM = 312,
  AVC_PARAM_MOTION = 413,
  JPEG_PARAM_PERIOD = 0,
  JPEG_PARAM_REPEAT = 2,
  AUD_PARAM_RATE = 2,
  AUD_PARAM_BITRATE = 4,
  AUD_PARAM_MODE = 5,  // 1 A-law, 2 mu-law (G.711)
  AUDIN_PARAM_RATE = 2,
  AUDIN_PARAM_FRAME = 4,
  AUDIN_PARAM_TONE = 7,  // generated tone in Hz (firmware test source)
  VPP_PARAM_CROP_W = 1,
  VPP_PARAM_CROP_H = 2,
  VPP_PARAM_CROP_X = 3,
  VPP_PARAM_CROP_Y = 4,
  VPP_PARAM_OUT_W = 7,
  VPP_PARAM_OUT_H = 8,
  VPP_PARAM_IN_PERIOD = 94,
  VPP_PARAM_OUT_PERIOD = 95,
  VPP_PARAM_DIVIDER = 110,
  SYS_PARAM_INPUT_TIMING = 15,
};

// Text of up to 32 characters packed 4 to a word, first character in the
// word's high byte (overlay texts); object names pack 4 to a word low byte
// first.
inline uint32_t codec_pack_text_word(const char* text, int length, int word) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int k = word * 4 + i;
    uint8_t c = k < length ? static_cast<uint8_t>(text[k]) : 0;
    v |= static_cast<uint32_t>(c) << (24 - 8 * i);
  }
  return v;
}
inline char codec_unpack_text_char(uint32_t word, int i) { return static_cast<char>((word >> (24 - 8 * i)) & 0xff); }
