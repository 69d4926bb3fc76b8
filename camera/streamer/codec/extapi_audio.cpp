// The audio paths: the microphone through the audio encoder into the write
// streamer, the back channel through the read streamer and the A/V decoder to
// the TV audio and the board's audio codec, and the stored alert clips.
#include <cstdio>
#include <mutex>

#include "codec_sdk.h"
#include "codec_sdk_tv.h"
#include "extapi_internal.h"
#include "hal.h"
#include "readstreamer.h"
#include "rtpreader.h"

// Runs sound in both directions over the shared g_extapi.audio settings and g_extapi.obj handles.
// Settings are stored first, a create call builds missing objects and programs them, and a run
// call starts them. The decoder side chains read streamer, decoder, sync object and TV output, so
// it is built in that order and started from the sync object back to the reader. Stopping the
// encoder and the decoder's create and run calls end in ea_fatal when the system state reads 2.
// The alert clips bypass these objects and go straight to the RTP reader.
#define EA_SRC "extapi_audio"

namespace {

// System-controller parameter of the codec's audio clock (0 = off).
constexpr uint32_t kSysParamAudioClock = 40;
constexpr uint32_t kEncoderBuffer = 131072;
// Fills the slot of the gain that a one-sided change leaves alone: parameter 6 sends it as the
// output gain, parameter 7 as the input gain.
constexpr int kGainUnchanged = 255;

// One row per codec number: format goes to AudioEncoder_Create, frame to input parameter 4, mode
// and option to encoder parameters 5 and 6. Row 0 is a filler so that the codec number indexes the
// table directly.
struct AudioCodec {
  uint32_t format, frame, mode, option;
};
// Codecs 1-7: AAC, two further AAC/MP2 framings, G.711 A-law, G.711 mu-law
// (twice) and G.726.
constexpr AudioCodec kCodecs[8] = {{0, 0, 0, 0},   {1, 1024, 2, 2}, {1, 512, 2, 23}, {3, 1152, 2, 2},
                                   {4, 256, 1, 2}, {4, 256, 2, 2},  {4, 256, 2, 2},  {6, 256, 2, 2}};

// The back channel's read streamer pulls the network audio with the RTP
// reader (rtspclient/): its reader type "rtp" is registered once, when the
// first read streamer is made.
void register_rtp_reader() {
  // The flag is static, so making another read streamer later does not register the type a second
  // time.
  static std::once_flag once;
  std::call_once(once, [] { ReadStreamer_RegisterReaderType("rtp", &g_rtpReaderOps); });
}

ExtApiAudioConfig& A() { return g_extapi.audio; }
ExtApiObjects& O() { return g_extapi.obj; }

void audio_clock(uint32_t rate) { SystemControlAPI_SetParam(O().sys, kSysParamAudioClock, static_cast<int32_t>(rate)); }

// The hook is optional; on a board that installs none, gain changes are stored but write nothing.
void board_gains(int input, int output) {
  if (g_halDeviceOps.write_audio_codec) g_halDeviceOps.write_audio_codec(input, output);
}

// Must agree with the format column of kCodecs, since both directions use one codec number: 1 and
// 2 share format 1, and 4 to 6 share format 4. The -1 makes ExtApi_CreateDecoder stop.
int decoder_format(int codec) {
  switch (codec) {
    case 1:
    case 2: return 1;
    case 3: return 3;
    case 4:
    case 5:
    case 6: return 4;
    case 7: return 6;
    default: return -1;
  }
}

}  // namespace

void ExtApi_AudioDefaults(ExtApiSysState* state, ExtApiAudioConfig* a) {
  (void)state;
  *a = ExtApiAudioConfig{};
  a->sample_rate = 8000;
  a->bitrate = 64000;
  a->stream_id = 1;
  a->enc_option = 2;
  a->dec_sample_rate = 8000;
  // -1 means no reader is open; ExtApi_RunDecoder starts one only from index 0 up.
  a->reader = -1;
  a->writer = -1;
}

// Codec and sample rate are stored for both directions at once. Codec and bit rate are only
// remembered here and reach the encoder at the next ExtApi_CreateAudio, while clock and gains are
// written immediately. An unknown id gives -1 and changes nothing.
int ExtApi_SetAudioParam(int id, int32_t value) {
  ExtApiAudioConfig& a = A();
  ExtApiObjects& o = O();
  switch (id) {
    case 2:
      a.codec = static_cast<uint8_t>(value);
      a.dec_codec = static_cast<uint8_t>(value);
      return 0;
    case 3:
      a.sample_rate = static_cast<uint32_t>(value);
      a.dec_sample_rate = static_cast<uint32_t>(value);
      audio_clock(a.sample_rate);
      return 0;
    case 4: a.bitrate = static_cast<uint32_t>(value); return 0;
    case 6:
      a.input_gain = static_cast<uint8_t>(value);
      board_gains(a.input_gain, kGainUnchanged);
      return 0;
    case 7:
      a.output_gain = static_cast<uint8_t>(value);
      board_gains(kGainUnchanged, a.output_gain);
      return 0;
    case 8:
      // Non-zero mutes by writing zero gains to the board but keeps the stored ones, so a later 0
      // restores them. With stored gains 40 and 60, value 1 writes 0 and 0, and value 0 writes 40
      // and 60 again.
      if (value == 0)
        board_gains(a.input_gain, a.output_gain);
      else
        board_gains(0, 0);
      return 0;
    case 9: {
      int rc = 0;
      // Bit 0 stands for the encoder, bit 2 for the input and bit 1 for the sync object. OR-ing
      // the results keeps the sign bit, so one negative result makes the whole return negative.
      if (a.pending & 1) rc |= AudioEncoder_Commit(o.audio_enc);
      if (a.pending & 4) rc |= AudioInput_Commit(o.audio_in);
      if (a.pending & 2) rc |= CodecObject_Commit(o.avsndec ? &o.avsndec->head : nullptr);
      a.pending = 0;
      return rc;
    }
    default: return -1;
  }
}

// Zero asks for the codec's default. Codec 1 with 0 and 0 becomes 48000 Hz and 64000 bit/s; codec
// 7 with 0 and 0 becomes 8000 Hz and 40000 bit/s. The codec must therefore be stored before this
// call.
int ExtApi_SetSampleBitrate(uint32_t rate, uint32_t bitrate) {
  ExtApiAudioConfig& a = A();
  int codec = a.codec;
  if (rate == 0) rate = codec == 1 || codec == 2 ? 48000 : 8000;
  switch (codec) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
      if (bitrate == 0) bitrate = 64000;
      break;
    case 7:
      // At 8000 samples a second the four accepted rates are 5, 4, 3 and 2 bits per sample.
      if (bitrate != 40000 && bitrate != 32000 && bitrate != 24000 && bitrate != 16000) bitrate = 40000;
      break;
    default: bitrate = 40000; break;
  }
  a.sample_rate = rate;
  a.bitrate = bitrate;
  audio_clock(codec == 0 ? 0 : rate);
  return 0;
}

// Objects are made only on the first pass; later calls keep them and send the current settings
// again. A codec outside 1-7 is refused before the table is indexed.
int ExtApi_CreateAudio() {
  ExtApiSysState& st = g_extapi.state;
  ExtApiAudioConfig& a = A();
  ExtApiObjects& o = O();
  if (a.codec < 1 || a.codec > 7) {
    EA_ERR("[EA]CreateAudio Err, codec:%d\n", a.codec);
    return -1;
  }
  const AudioCodec& k = kCodecs[a.codec];
  a.format = k.format;
  a.enc_option = static_cast<uint8_t>(k.option);
  if (ea_get(EA_ST_AUDIO) == 0) {
    if (!o.audio_in) o.audio_in = AudioInput_Create(o.sys, "sain0", st.audio_input_mode, 32, 8192);
    if (!o.audio_enc) o.audio_enc = AudioEncoder_Create(o.sys, "audenc0", o.ws, k.format, kEncoderBuffer);
    ea_set(EA_ST_AUDIO, 1);
  }
  // The input is fully set and committed before the encoder is linked to it. The frame length sets
  // the block time: 1024 samples at 48000 Hz last about 21 ms.
  int rc = AudioInput_SetParam(o.audio_in, 5, 2);
  rc |= AudioInput_SetParam(o.audio_in, 0, 0);
  rc |= AudioInput_SetParam(o.audio_in, 1, 0);
  rc |= AudioInput_SetParam(o.audio_in, 2, static_cast<int32_t>(a.sample_rate));
  rc |= AudioInput_SetParam(o.audio_in, 3, 16);
  rc |= AudioInput_SetParam(o.audio_in, 4, static_cast<int32_t>(k.frame));
  rc |= AudioInput_Commit(o.audio_in);
  rc |= AudioEncoder_SetStreamId(o.audio_enc, static_cast<int32_t>(a.stream_id));
  rc |= AudioEncoder_SetSource(o.audio_enc, o.audio_in);
  rc |= AudioEncoder_SetParam(o.audio_enc, 1, 1);
  rc |= AudioEncoder_SetParam(o.audio_enc, 2, static_cast<int32_t>(a.sample_rate));
  rc |= AudioEncoder_SetParam(o.audio_enc, 3, 16);
  rc |= AudioEncoder_SetParam(o.audio_enc, 4, static_cast<int32_t>(a.bitrate));
  rc |= AudioEncoder_SetParam(o.audio_enc, 5, static_cast<int32_t>(k.mode));
  rc |= AudioEncoder_SetParam(o.audio_enc, 6, static_cast<int32_t>(k.option));
  rc |= AudioEncoder_Commit(o.audio_enc);
  (void)rc;
  a.enc_state = 2;
  ea_set(EA_ST_AUDIO, 2);
  return 0;
}

int ExtApi_RunAudio() {
  ExtApiObjects& o = O();
  A().enc_state = 4;
  // The encoder starts before the input that feeds it, so captured blocks find a running consumer.
  int rc = AudioEncoder_Start(o.audio_enc);
  rc |= AudioInput_Start(o.audio_in);
  rc |= AudioEncoder_SendStart(o.audio_enc);
  return rc;
}

int ExtApi_StopAudio() {
  ExtApiObjects& o = O();
  int rc = AudioEncoder_Stop(o.audio_enc);
  A().enc_state = 3;
  ea_set(EA_ST_AUDIO, 3);
  int last = ea_sys();
  // State 2 is the fail-stop mark, so even a successful stop ends here once the system has failed,
  // and then gives -1.
  if (rc < 0 || last == 2) {
    ea_fatal(last, nullptr, 0, false, rc);
    return rc < 0 ? rc : -1;
  }
  return rc;
}

// Needs dec_codec and dec_sample_rate stored beforehand. It leaves the decoder ready but not
// started; ExtApi_RunDecoder does that.
int ExtApi_CreateDecoder(uint32_t stream_id) {
  ExtApiSysState& st = g_extapi.state;
  ExtApiAudioConfig& a = A();
  ExtApiObjects& o = O();
  a.dec_stream_id = stream_id;
  int fmt = decoder_format(a.dec_codec);
  int last = ea_sys();
  if (fmt < 0) {
    EA_ERR("[EA]CreateDec_Audio Err, codec:%d\n", a.dec_codec);
    ea_fatal(last, nullptr, 0, false, -1);
    return -1;
  }
  a.dec_format = static_cast<uint32_t>(fmt);
  if (ea_get(EA_ST_DECODER) == 0) {
    const uint32_t words[12] = {a.dec_format, 100000, 2, 1, 1024, 16, 16, 10, 8192, 16, 64, 64};
    if (!o.decoder) o.decoder = AVDecoder_Create(o.sys, "avdec0", words, 12);
    if (!o.rs) {
      o.rs = ReadStreamer_Create(0, 0);
      register_rtp_reader();
    }
    // Only a passing value: the end of this function sets 2, which ExtApi_RunDecoder needs, as it
    // starts the decoder only below 4.
    ea_set(EA_ST_DECODER, 4);
  }
  const CodecObjectHead* dh = o.decoder ? &o.decoder->head : nullptr;
  // Pairs of parameter id and value, sent in this order and followed by one commit for the whole
  // set.
  const int32_t params[][2] = {{41, static_cast<int32_t>(stream_id)},
                               {42, 0},
                               {3, static_cast<int32_t>(a.dec_sample_rate)},
                               {4, 16},
                               {2, 1},
                               {51, 500000},
                               {52, 5000},
                               {43, 50000},
                               {44, 20000},
                               {45, 1000000},
                               {46, 10000},
                               {55, 0},
                               {19, 1}};
  for (const auto& p : params) CodecObject_SetParam(dh, static_cast<uint32_t>(p[0]), p[1]);
  CodecObject_Commit(dh);
  // The buffer ids follow the stream id the decoder was just given.
  if (o.decoder) {
    // The ids are stored only when the query succeeds, so a failure leaves the decoder's previous
    // ones in place.
    int32_t aid = -1, vid = -1;
    if (AVDecoder_GetBufferIds(o.decoder, &aid, &vid) >= 0) {
      o.decoder->audio_buffer_id = aid;
      o.decoder->video_buffer_id = vid;
    }
  }
  if (o.rs && o.decoder) ReadStreamer_BindDecoder(o.rs, o.decoder);
  ExtApi_OpenWriteStreamer(nullptr, 1, 0);

  if (!o.avsndec) o.avsndec = AVSync_Create(o.sys, "avsndec");
  // The call fills in the window number that the following calls pass back.
  AVOutput_AddWindow(o.avoc, &st.tv_decoder_window);
  AVOutput_ConnectWindow(o.avoc, st.tv_decoder_window, o.avsndec);
  const int32_t win[][2] = {{2, 16}, {3, 16}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 16}, {9, 16}};
  for (const auto& p : win) AVOutput_SetWindowParam(o.avoc, st.tv_decoder_window, static_cast<uint32_t>(p[0]), p[1]);
  CodecObject_Commit(o.avoc ? &o.avoc->head : nullptr);
  AVOutput_SetAudioParam(o.avoc, 0, 0);
  AVOutput_SetAudioParam(o.avoc, 1, 0);
  AVOutput_SetAudioParam(o.avoc, 5, static_cast<int32_t>(a.dec_sample_rate));
  AVOutput_SetAudioParam(o.avoc, 6, 16);
  // Completes the chain: the decoder feeds the sync object, which feeds both the output window and
  // the audio channel added below.
  CodecObject_Connect(o.avsndec ? &o.avsndec->head : nullptr, dh);

  AVOutput_AddAudioChannel(o.avoc, &st.tv_audio_channel);
  AVOutput_ConnectAudio(o.avoc, st.tv_audio_channel, o.avsndec);
  AVOutput_EnableAudio(o.avoc, st.tv_audio_channel, 1);
  CodecObject_Commit(o.avoc ? &o.avoc->head : nullptr);

  a.dec_state = 2;
  ea_set(EA_ST_DECODER, 2);
  last = ea_sys();
  if (last == 2) {
    ea_fatal(last, nullptr, 0, false, -1);
    return -1;
  }
  // The video run command refuses to start below system state 5.
  ea_set(EA_ST_SYSTEM, 5);
  return 0;
}

int ExtApi_RunDecoder() {
  ExtApiSysState& st = g_extapi.state;
  ExtApiAudioConfig& a = A();
  ExtApiObjects& o = O();
  int rc = CodecObject_Start(o.avsndec ? &o.avsndec->head : nullptr);
  if (rc >= 0) st.decsync_running = 1;
  // State 4 means already running: a repeated call starts only the sync object again.
  if (ea_get(EA_ST_DECODER) < 4) {
    rc |= CodecObject_Start(o.decoder ? &o.decoder->head : nullptr);
    // StartReader reports success as 1, so subtracting 1 gives 0 for success and -1 for a result
    // of 0. Having no open reader also counts as -1 and leads to the fail-stop below.
    rc |= a.reader >= 0 && o.rs ? ReadStreamer_StartReader(o.rs, a.reader) - 1 : -1;
  }
  a.dec_state = 4;
  ea_set(EA_ST_DECODER, 4);
  int last = ea_sys();
  if (rc < 0 || last == 2) {
    ea_fatal(last, nullptr, 0, false, rc);
    return rc < 0 ? rc : -1;
  }
  return rc;
}

int ExtApi_PlayAudioAlert(int number, int play_count) {
  char path[128];
  // Clip 3 gives /data/audioalert/audio_alert_3.arec.
  std::snprintf(path, sizeof(path), "%s/%s%d.%s", "/data/audioalert", "audio_alert_", number, "arec");
  // The back channel's reader plays the clip in place of the network audio;
  // a non-zero count repeats it until stopped.
  rtpReaderLoadAudioFile(path, play_count);
  return 1;
}

int ExtApi_StopAudioAlert() {
  rtpReaderStopAudioFiles();
  return 1;
}
