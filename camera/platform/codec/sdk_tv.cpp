// TV compositor and synchroniser commands of the codec SDK.
#include "codec_sdk.h"
#include "codec_sdk_tv.h"

namespace {

// Sends the TV output's window, audio and picture commands, plus the idle command of a
// synchroniser. Windows and audio channels are added first, which yields a handle that the later
// parameter and connect calls take. Handles are signed with -1 for a failed add, so the calls that
// take one refuse negative values before sending a command.
const CodecObjectHead* head(const AVOutput* o) { return o ? &o->head : nullptr; }

// The handle is written on failure too, as -1, so a caller that ignores the result is stopped by
// the next call's own check.
int handle_command(const AVOutput* out, uint32_t opcode, int32_t* handle) {
  if (!handle) return -1;
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(head(out), opcode, nullptr, 0, r);
  *handle = rc >= 0 ? static_cast<int32_t>(r[0]) : -1;
  return rc;
}

// Unused arguments are passed as 0, and count tells how many of the three words belong to the
// command.
int command(const AVOutput* out, uint32_t opcode, uint32_t a0, uint32_t a1, uint32_t a2, int count) {
  uint32_t a[3] = {a0, a1, a2};
  return CodecObject_Command(head(out), opcode, a, count);
}

}  // namespace

int AVOutput_AddWindow(AVOutput* out, int32_t* window) { return handle_command(out, OP_AVOC_ADD_WINDOW, window); }

int AVOutput_SetWindowParam(AVOutput* out, int32_t window, uint32_t param, int32_t value) {
  if (window < 0 || param >= AVOC_WINDOW_PARAMS) return -1;
  return command(out, OP_AVOC_WINDOW_PARAM, static_cast<uint32_t>(window), param, static_cast<uint32_t>(value), 3);
}

int AVOutput_ConnectWindow(AVOutput* out, int32_t window, const AVSync* sync) {
  if (window < 0 || !sync) return -1;
  // The synchroniser is named by its object id; no pointer to it is kept here.
  return command(out, OP_AVOC_WINDOW_CONNECT, static_cast<uint32_t>(window), sync->head.object_id, 0, 2);
}

// Uses the connect opcode with object id 0, which stands for no synchroniser.
int AVOutput_DisconnectWindow(AVOutput* out, int32_t window) {
  if (window < 0) return -1;
  return command(out, OP_AVOC_WINDOW_CONNECT, static_cast<uint32_t>(window), 0, 0, 2);
}

int AVOutput_SetBackground(AVOutput* out, uint32_t colour) { return command(out, OP_AVOC_BACKGROUND, colour, 0, 0, 1); }

int AVOutput_SetStandard(AVOutput* out, int resolution_class) {
  if (resolution_class != 5 && resolution_class != 6) return -1;
  return command(out, OP_AVOC_STANDARD, static_cast<uint32_t>(resolution_class), 0, 0, 1);
}

int AVOutput_AddAudioChannel(AVOutput* out, int32_t* channel) {
  return handle_command(out, OP_AVOC_ADD_AUDIO, channel);
}

int AVOutput_ConnectAudio(AVOutput* out, int32_t channel, const AVSync* sync) {
  if (channel < 0 || !sync) return -1;
  return command(out, OP_AVOC_AUDIO_CONNECT, static_cast<uint32_t>(channel), sync->head.object_id, 0, 2);
}

int AVOutput_EnableAudio(AVOutput* out, int32_t channel, int on) {
  if (channel < 0) return -1;
  // A non-zero switch is reduced to 1 before it is sent.
  return command(out, OP_AVOC_AUDIO_ENABLE, static_cast<uint32_t>(channel), on != 0, 0, 2);
}

int AVOutput_SetAudioParam(AVOutput* out, uint32_t param, int32_t value) {
  return command(out, OP_AVOC_AUDIO_PARAM, param, static_cast<uint32_t>(value), 0, 2);
}

int AVSync_Idle(AVSync* sync) { return CodecObject_Command(sync ? &sync->head : nullptr, OP_AVSYNC_IDLE, nullptr, 0); }
