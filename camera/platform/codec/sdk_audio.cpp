// Audio objects of the codec SDK, and the decoder, synchronisers and TV
// compositor (their commands beyond creation are the generic ones).
#include <cstdio>
#include <cstring>

#include "codec_sdk.h"
#include "sdk_internal.h"

namespace {
// Creates, drives and frees the host-side structs for audio inputs, audio encoders, decoders,
// synchronisers and compositors. Creation allocates the struct, has the system controller make the
// codec object, and fills the head that later commands are addressed by; a refused creation frees
// the struct and returns null. The small head overloads turn a null object into a null head, which
// the generic command layer answers with -1. Only the audio encoder also joins the live set and
// registers for events, so its creation and destruction depend on order.
const CodecObjectHead* head(const AudioInput* o) { return o ? &o->head : nullptr; }
const CodecObjectHead* head(const AudioEncoder* o) { return o ? &o->head : nullptr; }
const CodecObjectHead* head(const AVDecoder* o) { return o ? &o->head : nullptr; }
}  // namespace

// The three values in a[] follow the kind and name in the create command, landing in argument
// words 5, 6 and 7.
AudioInput* AudioInput_Create(const SystemControl* sys, const char* name, int input_mode, int channels,
                              uint32_t buffer_size) {
  auto* in = new AudioInput();
  uint32_t a[3] = {static_cast<uint32_t>(input_mode), static_cast<uint32_t>(channels), buffer_size};
  if (CodecObject_Create(sys, CODEC_KIND_AUDIN, name, a, 3, &in->head) != 0) {
    delete in;
    return nullptr;
  }
  return in;
}

int AudioInput_SetParam(AudioInput* in, uint32_t id, int32_t value) {
  return CodecObject_SetParam(head(in), id, value);
}
int AudioInput_Commit(AudioInput* in) { return CodecObject_Commit(head(in)); }
int AudioInput_Start(AudioInput* in) { return CodecObject_Start(head(in)); }
int AudioInput_Stop(AudioInput* in) { return CodecObject_Stop(head(in)); }

// The struct is freed whatever the codec answers, so the pointer is dead after this call.
void AudioInput_Destroy(const SystemControl* sys, AudioInput* in) {
  if (!in) return;
  CodecObject_Destroy(sys, &in->head);
  delete in;
}

AudioEncoder* AudioEncoder_Create(const SystemControl* sys, const char* name, WriteStreamer* writer, uint32_t format,
                                  uint32_t buffer_size) {
  auto* e = new AudioEncoder();
  uint32_t a[2] = {format, buffer_size};
  if (CodecObject_Create(sys, CODEC_KIND_AUDENC, name, a, 2, &e->head) != 0) {
    delete e;
    return nullptr;
  }
  // These fields are set before registration because the handler receives e as its context and may
  // run from then on.
  e->writer = writer;
  e->format = format;
  sdk_live_add(e);
  // A zero result is logged and nothing is undone: the encoder is still returned and takes
  // commands, but this registration delivers no events to it.
  if (!sdk_register(e->head.mware, SDK_HANDLER_AUDIO, e, e->head.object_id)) {
    std::fprintf(stderr, "AudioEncoder: no room for the event handler of %s\n", e->head.name);
  }
  return e;
}

// The host copy of the stream id changes only once the codec has accepted the new one, so after a
// failure it still holds the previous id.
int AudioEncoder_SetStreamId(AudioEncoder* enc, int32_t stream_id) {
  int rc = CodecObject_SetStream(head(enc), stream_id, 0);
  if (rc >= 0 && enc) enc->stream_id = stream_id;
  return rc;
}

int AudioEncoder_SetSource(AudioEncoder* enc, const AudioInput* in) {
  return CodecObject_Connect(head(enc), head(in), 0);
}
int AudioEncoder_SetParam(AudioEncoder* enc, uint32_t id, int32_t value) {
  return CodecObject_SetParam(head(enc), id, value);
}
int AudioEncoder_Commit(AudioEncoder* enc) { return CodecObject_Commit(head(enc)); }
int AudioEncoder_Start(AudioEncoder* enc) { return CodecObject_Start(head(enc)); }

int AudioEncoder_SendStart(AudioEncoder* enc) {
  if (!enc || !enc->head.mware) return -1;
  MediawareCommand cmd{};
  cmd.object_id = enc->head.object_id;
  cmd.opcode = OP_START;
  return sdk_send(enc->head.mware, &cmd);
}

int AudioEncoder_Stop(AudioEncoder* enc) { return CodecObject_Stop(head(enc)); }
int AudioEncoder_Flush(AudioEncoder* enc) { return CodecObject_Flush(head(enc)); }

// A zero size succeeds without sending anything, and a null encoder gives -1. Otherwise size is
// not passed on: the command carries the offset and the constant 1.
int AudioEncoder_Release(AudioEncoder* enc, uint32_t offset, uint32_t size) {
  if (!enc || size == 0) return enc ? 0 : -1;
  return sdk_with_live(enc, [&] {
    // Counts attempts: it rises before the send and is not taken back when the command fails.
    enc->release.commands.fetch_add(1);
    uint32_t a[2] = {offset, 1};
    return CodecObject_Command(head(enc), OP_RELEASE, a, 2);
  });
}

int AudioEncoder_Status(AudioEncoder* enc, int verbose) { return CodecObject_Status(head(enc), verbose); }

// The order matters. Leaving the live set comes first, then the handler goes while object_id is
// still valid, since CodecObject_Destroy sets it to 0 and unregistering needs it. The memory is
// freed last.
void AudioEncoder_Destroy(const SystemControl* sys, AudioEncoder* enc) {
  if (!enc) return;
  sdk_live_remove(enc);
  sdk_unregister(enc->head.mware, SDK_HANDLER_AUDIO, enc->head.object_id);
  CodecObject_Destroy(sys, &enc->head);
  delete enc;
}

// Takes up to 12 creation words; null is accepted for words only when count is 0. A count of 13 is
// refused before anything is allocated.
AVDecoder* AVDecoder_Create(const SystemControl* sys, const char* name, const uint32_t* words, int count) {
  if (count < 0 || count > 12 || (count && !words)) return nullptr;
  auto* d = new AVDecoder();
  if (CodecObject_Create(sys, CODEC_KIND_AVDEC, name, words, count, &d->head) != 0) {
    delete d;
    return nullptr;
  }
  int32_t a = -1, v = -1;
  // The buffer ids need a second command. If that fails the decoder is still returned, with both
  // id fields as the constructor left them.
  if (AVDecoder_GetBufferIds(d, &a, &v) >= 0) {
    d->audio_buffer_id = a;
    d->video_buffer_id = v;
  }
  return d;
}

// Reply word 0 is the audio id and word 1 the video id. Either pointer may be null, and neither
// target is written on failure.
int AVDecoder_GetBufferIds(AVDecoder* dec, int32_t* audio_id, int32_t* video_id) {
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(head(dec), OP_DEC_IDS, nullptr, 0, r);
  if (rc >= 0) {
    if (audio_id) *audio_id = static_cast<int32_t>(r[0]);
    if (video_id) *video_id = static_cast<int32_t>(r[1]);
  }
  return rc;
}

// Returns 0 on failure, so a caller cannot tell a failed command from a reply of 0.
uint32_t AVDecoder_GetBufferInfo(AVDecoder* dec, int32_t buffer_id) {
  uint32_t a[1] = {static_cast<uint32_t>(buffer_id)};
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(head(dec), OP_DEC_BUFFER_INFO, a, 1, r);
  return rc >= 0 ? r[0] : 0;
}

int AVDecoder_Subscribe(AVDecoder* dec, uint32_t event_code, int on) {
  uint32_t a[1] = {event_code};
  return CodecObject_Command(head(dec), on ? OP_DEC_SUBSCRIBE : OP_DEC_UNSUBSCRIBE, a, 1);
}

// Uses the first four of the five reply words. Null outputs are skipped, and on failure none is
// written.
int AVDecoder_GetFullness(AVDecoder* dec, int32_t buffer_id, uint32_t* capacity, uint32_t* fill,
                          uint32_t* unit_capacity, uint32_t* unit_fill) {
  uint32_t a[1] = {static_cast<uint32_t>(buffer_id)};
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(head(dec), OP_DEC_FULLNESS, a, 1, r);
  if (rc < 0) return rc;
  if (capacity) *capacity = r[0];
  if (fill) *fill = r[1];
  if (unit_capacity) *unit_capacity = r[2];
  if (unit_fill) *unit_fill = r[3];
  return rc;
}

void AVDecoder_Destroy(const SystemControl* sys, AVDecoder* dec) {
  if (!dec) return;
  CodecObject_Destroy(sys, &dec->head);
  delete dec;
}

AVSync* AVSync_Create(const SystemControl* sys, const char* name) {
  auto* s = new AVSync();
  if (CodecObject_Create(sys, CODEC_KIND_AVSYNC, name, nullptr, 0, &s->head) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

void AVSync_Destroy(const SystemControl* sys, AVSync* sync) {
  if (!sync) return;
  CodecObject_Destroy(sys, &sync->head);
  delete sync;
}

// The size goes to the codec as creation words and is kept in the struct only after the codec has
// made the object.
AVOutput* AVOutput_Create(const SystemControl* sys, const char* name, int width, int height) {
  auto* o = new AVOutput();
  uint32_t a[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  if (CodecObject_Create(sys, CODEC_KIND_AVOC, name, a, 2, &o->head) != 0) {
    delete o;
    return nullptr;
  }
  o->width = width;
  o->height = height;
  return o;
}

void AVOutput_Destroy(const SystemControl* sys, AVOutput* out) {
  if (!out) return;
  CodecObject_Destroy(sys, &out->head);
  delete out;
}
