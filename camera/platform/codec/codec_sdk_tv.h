// TV compositor windows, background, timing and audio channel, and the
// synchroniser's idle state: the compositor ("avoc") and synchroniser ("avsn")
// commands beyond the generic ones of codec_sdk.h. Window and audio handles
// are small numbers the compositor hands out.
//
// Window parameters: 2 source width, 3 source height, 4 source x, 5 source y,
// 6 destination x, 7 destination y, 8 destination width, 9 destination
// height, 12 hold. They take effect at the compositor's next commit.
#pragma once
#include <cstdint>

#include "codec_objects.h"

// Opcodes (compositor and synchroniser objects).
//   OP_AVOC_ADD_WINDOW      -> r0 window handle
//   OP_AVOC_WINDOW_PARAM    a0 window, a1 parameter, a2 value
//   OP_AVOC_WINDOW_CONNECT  a0 window, a1 synchroniser object (0 = none)
//   OP_AVOC_BACKGROUND      a0 colour (0xYYUUVV)
//   OP_AVOC_STANDARD        a0 resolution class, 5 NTSC or 6 PAL
//   OP_AVOC_ADD_AUDIO       -> r0 audio channel handle
//   OP_AVOC_AUDIO_CONNECT   a0 channel, a1 synchroniser object
//   OP_AVOC_AUDIO_ENABLE    a0 channel, a1 on
//   OP_AVOC_AUDIO_PARAM     a0 parameter, a1 value
//   OP_AVSYNC_IDLE          (synchroniser) drop what is queued, stay stopped
enum : uint32_t {
  OP_AVOC_ADD_WINDOW = 0x500,
  OP_AVOC_WINDOW_PARAM = 0x501,
  OP_AVOC_WINDOW_CONNECT = 0x502,
  OP_AVOC_BACKGROUND = 0x503,
  OP_AVOC_STANDARD = 0x504,
  OP_AVOC_ADD_AUDIO = 0x505,
  OP_AVOC_AUDIO_CONNECT = 0x506,
  OP_AVOC_AUDIO_ENABLE = 0x507,
  OP_AVOC_AUDIO_PARAM = 0x508,
  OP_AVSYNC_IDLE = 0x509,
};

constexpr int AVOC_MAX_WINDOWS = 16;
constexpr int AVOC_WINDOW_PARAMS = 16;
constexpr int AVOC_MAX_AUDIO = 4;

int AVOutput_AddWindow(AVOutput* out, int32_t* window);
int AVOutput_SetWindowParam(AVOutput* out, int32_t window, uint32_t param, int32_t value);
int AVOutput_ConnectWindow(AVOutput* out, int32_t window, const AVSync* sync);
int AVOutput_DisconnectWindow(AVOutput* out, int32_t window);
int AVOutput_SetBackground(AVOutput* out, uint32_t colour);
int AVOutput_SetStandard(AVOutput* out, int resolution_class);
int AVOutput_AddAudioChannel(AVOutput* out, int32_t* channel);
int AVOutput_ConnectAudio(AVOutput* out, int32_t channel, const AVSync* sync);
int AVOutput_EnableAudio(AVOutput* out, int32_t channel, int on);
int AVOutput_SetAudioParam(AVOutput* out, uint32_t param, int32_t value);
int AVSync_Idle(AVSync* sync);
