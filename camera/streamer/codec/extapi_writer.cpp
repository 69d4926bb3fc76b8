// Opening the bitstream writers of the streams: the writer type, the
// open-parameter text and the stream ids; the image-buffer ("jpeg") writer
// and the audio back channel.
#include <cstring>

#include "extapi_internal.h"
#include "readstreamer.h"
#include "writestreamer.h"

// Builds the key=value texts and stream id lists that describe a writer, and opens and closes
// writers on the shared WriteStreamer with them. An encoder record is turned into its ids, then
// into its text, and both go to the open call. The text is also the key by which an open writer is
// found and closed again, so equal settings have to give equal text. The image-buffer functions
// work from settings in g_extapi.state, which ExtApi_SetImgBufParams must store before the writer
// is opened.
#define EA_SRC "extapi_writer"

namespace {

constexpr int kUdpMtu = 1472;
constexpr int kTcpMtu = 8192;
constexpr int kImgBufPictures = 30;
constexpr int kImgBufCloseWaitMs = 1000;
constexpr int kWriterCloseWaitMs = 2000;

bool base_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// Null means there is no video to name; ExtApi_BuildOpenParams then picks a text with vid=null.
const char* ExtApi_VideoCodecName(int codec) {
  switch (codec) {
    case EA_CODEC_H264: return "h264";
    case EA_CODEC_MJPEG: return "mjpeg";
    default: return nullptr;
  }
}

// Codecs 5 and 6 share one name. A null result doubles as the "no audio" test:
// ExtApi_WriterStreamIds leaves the audio id out for a codec that has no name here.
const char* ExtApi_AudioCodecName(int codec) {
  switch (codec) {
    case 1: return "aac";
    case 4: return "g711a";
    case 5:
    case 6: return "g711u";
    case 7: return "g726";
    default: return nullptr;
  }
}

// The result is 0 even when nothing is written: with a null net or text, an unknown mode, or mode
// 0 with neither codec named, the buffer keeps what it held. Pass a zeroed buffer, as
// ExtApi_OpenWriteStreamer does, so that this case reads as an empty text.
int ExtApi_BuildOpenParams(const ExtApiNetConfig* net, int video_codec, int audio_codec, char* text, size_t size,
                           const ExtApiEncoderRecord* rec, int mode) {
  if (!net || !text || size == 0) return 0;
  const char* vid = ExtApi_VideoCodecName(video_codec);
  const char* aud = ExtApi_AudioCodecName(audio_codec);
  int port = static_cast<int>(net->rtsp_port);
  if (mode == 0) {
    // The session name comes from the stream id modulo 16: id 18 gives "stream2". Without a record
    // it is "stream0".
    int session = rec ? static_cast<int>(rec->stream_id % 16) : 0;
    if (vid && aud)
      std::snprintf(text, size, "sip=%s,prt=%d,ses=%s%d,vid=%s,aud=%s,mod=%d,ums=%d,tms=%d", net->source_name, port,
                    "stream", session, vid, aud, 0, kUdpMtu, kTcpMtu);
    else if (aud)
      std::snprintf(text, size, "sip=%s,prt=%d,ses=%s%d,vid=null,aud=%s,mod=%d,ums=%d,tms=%d", net->source_name, port,
                    "stream", session, aud, 0, kUdpMtu, kTcpMtu);
    else if (vid)
      std::snprintf(text, size, "sip=%s,prt=%d,ses=%s%d,vid=%s,aud=null,mod=%d,ums=%d,tms=%d", net->source_name, port,
                    "stream", session, vid, 0, kUdpMtu, kTcpMtu);
  } else if (mode == 1) {
    // The back channel uses the local address and one fixed session name, so rec plays no part
    // here and may be null.
    std::snprintf(text, size, "sip=%s,prt=%d,dat=tcp,ses=%s,tlt=%d,tlo=%d,tlu=%d,vid=null,aud=%s,mod=%d,ums=%d,tms=%d",
                  net->local_address, port, "stream999", 0, 0, 0, aud ? aud : "null", 0, kUdpMtu, kTcpMtu);
  }
  return 0;
}

int ExtApi_BuildUdpParams(const ExtApiNetConfig* net, const ExtApiEncoderRecord* rec, int channel, char* text,
                          size_t size) {
  if (!net || !rec || !text || size == 0 || channel < 0 || channel >= EA_CHANNELS) return -1;
  // A port of 0 counts as not set and falls back to 9700.
  int port = net->entry[channel].udp_port ? net->entry[channel].udp_port : 9700;
  if (rec->codec_type == EA_CODEC_MJPEG)
    std::snprintf(text, size, "host=%s,port=%d,protocol=udp,jelem=0,max=%d", net->server_address, port,
                  static_cast<int>(net->udp_limit));
  else
    std::snprintf(text, size, "host=%s,port=%d,protocol=udp,velem=1,max=%d", net->server_address, port,
                  static_cast<int>(net->udp_limit));
  return 0;
}

// With base "snap" and suffix 1 the text is "basefilename=/tmp/vbuf/snap,imgbuf=30,suffix=1". A
// comma or slash in the base would change the fields or the path, which is why
// ExtApi_SetImgBufParams filters it.
int ExtApi_BuildImgBufParams(const ExtApiSysState* state, char* text, size_t size) {
  if (!state || !text || size == 0) return -1;
  std::snprintf(text, size, "%s%s,imgbuf=%d,suffix=%d", "basefilename=/tmp/vbuf/", state->imgbuf_base, kImgBufPictures,
                state->imgbuf_suffix);
  return 0;
}

// Returns how many ids were filled in, or -1 when there is neither video nor named audio. The
// caller's array must have room for two, and neither pointer is checked.
int ExtApi_WriterStreamIds(const ExtApiEncoderRecord* rec, const ExtApiAudioConfig* audio, int32_t* ids) {
  bool named_audio = ExtApi_AudioCodecName(audio->codec) != nullptr;
  if (rec->codec_type == 0) {
    if (!named_audio) {
      EA_ERR("[EA]OpenWriteStreamer codecType Error! vidCodec:%d, audCodec:%d\n", rec->codec_type, audio->codec);
      return -1;
    }
    ids[0] = static_cast<int32_t>(audio->stream_id);
    return 1;
  }
  // Video takes the first place and audio the second; in an audio-only stream the audio id moves
  // up to the first.
  ids[0] = static_cast<int32_t>(rec->stream_id);
  if (!named_audio) return 1;
  ids[1] = static_cast<int32_t>(audio->stream_id);
  return 2;
}

// Mode 1 opens the audio back channel and does not need rec or channel; mode 0 opens the writer of
// one encoder record. Other modes return -3, and the failures of mode 0 return -1.
int ExtApi_OpenWriteStreamer(ExtApiEncoderRecord* rec, int mode, int channel) {
  ExtApiLayer& L = g_extapi;
  WriteStreamer* ws = L.obj.ws;
  char text[128] = {};
  if (mode == 1) {
    // The back channel: an "rtp" reader into the decoder and its writer.
    ExtApi_BuildOpenParams(&L.net, 0, L.audio.codec, text, sizeof(text), rec, 1);
    int32_t first[RS_MAX_IDS], second[RS_MAX_IDS];
    // Unused places are marked -1. Only the first two entries of the first list are set, matching
    // the count of 2 in the open call.
    for (int i = 0; i < RS_MAX_IDS; ++i) first[i] = second[i] = -1;
    first[0] = 0;
    first[1] = static_cast<int32_t>(L.audio.dec_stream_id);
    int reader = L.obj.rs ? ReadStreamer_OpenBitstreamReader(L.obj.rs, "rtp", text, first, second, 2, 0, 0, 0, 2) : -1;
    L.audio.reader = reader;
    int rc = reader >= 0 ? 0 : -1;
    ExtApi_BuildOpenParams(&L.net, 0, L.audio.codec, text, sizeof(text), rec, 1);
    int32_t id[1] = {static_cast<int32_t>(L.audio.dec_stream_id)};
    int writer = ws ? WriteStreamer_OpenBitstreamWriter(ws, "rtp", id, 1, text, 0) : -1;
    L.audio.writer = writer;
    // An open writer is enough for success. Otherwise the reader decides, so -1 comes back only
    // when neither of them opened.
    if (writer >= 0) return 0;
    if (rc < 0) EA_ERR("[EA]OpenStreamer Fail, codecMode:%d\n", mode);
    return rc;
  }
  if (mode != 0) {
    EA_ERR("[EA]OpenStreamer Fail, codecMode:%d\n", mode);
    return -3;
  }
  (void)channel;
  // Codec type 0 is accepted because it stands for a stream without video, which
  // ExtApi_WriterStreamIds turns into an audio-only one.
  if (!rec || (rec->codec_type != 0 && rec->codec_type != EA_CODEC_H264 && rec->codec_type != EA_CODEC_MJPEG)) {
    EA_ERR("[EA]OpenStreamer Fail, codecMode:%d\n", mode);
    return -1;
  }
  // Only the "rtp" writer is built: the UDP writer would send to a fixed
  // remote host and the file writers would write into the working folder.
  if (rec->writer_mode != 2) {
    EA_ERR("[EA]OpenStreamer Fail, codecMode:%d\n", static_cast<int>(rec->writer_mode));
    return -1;
  }
  int32_t ids[2] = {0, 0};
  int count = ExtApi_WriterStreamIds(rec, &L.audio, ids);
  if (count < 0) return -1;
  // The id check above has already ruled out a stream with no named codec, so one of the three
  // mode 0 texts is certain to be written.
  ExtApi_BuildOpenParams(&L.net, rec->codec_type, L.audio.codec, text, sizeof(text), rec, 0);
  // The writer of a stream that was just stopped closes on its thread when
  // the end of the stream reaches it; a restart must not race that.
  if (ws && WriteStreamer_IsBitstreamWriterOpen(ws, "rtp", text))
    WriteStreamer_CloseBitstreamWriterWait(ws, "rtp", text, kWriterCloseWaitMs);
  int slot = ws ? WriteStreamer_OpenBitstreamWriter(ws, "rtp", ids, count, text, 0) : -1;
  if (slot < 0) {
    EA_ERR("[EA]OpenStreamer Fail, codecMode:%d\n", static_cast<int>(rec->writer_mode));
    return -1;
  }
  return 0;
}

// ---- image buffer --------------------------------------------------------------------

int ExtApi_SetImgBufParams(int mode, int imgbuf_mode, const char* base, int length, int suffix, int enable) {
  // The settings are stored before anything is checked, so a call with enable 0 still records the
  // disabled state that makes ExtApi_OpenImgBufWriter do nothing.
  ExtApiSysState& st = g_extapi.state;
  st.snapshot_source = static_cast<uint8_t>(mode);
  st.imgbuf_mode = static_cast<uint8_t>(imgbuf_mode);
  st.imgbuf_suffix = static_cast<uint8_t>(suffix);
  st.imgbuf_enable = static_cast<uint8_t>(enable != 0);
  if (!enable) return -1;
  if (mode == 2 && imgbuf_mode == 1 && base) {
    // The name becomes part of a key=value text and of a file path: keep
    // letters, digits, '_' and '-' only.
    char clean[EA_TITLE_MAX] = {};
    int n = 0;
    // Stops at length, at a terminator or when the buffer is full, whichever comes first. Dropped
    // characters take no room: "a b/c" becomes "abc".
    for (int i = 0; i < length && base[i] && n < EA_TITLE_MAX - 1; ++i)
      if (base_char_ok(base[i])) clean[n++] = base[i];
    if (n > 0) {
      std::memcpy(st.imgbuf_base, clean, sizeof(clean));
      return 0;
    }
  }
  // Reached for other modes, a null base, or a name with no usable character. The result is -1,
  // but the base name is still valid for building a text.
  std::snprintf(st.imgbuf_base, sizeof(st.imgbuf_base), "snap");
  return -1;
}

// Returns 0 when the feature is disabled, when there is no WriteStreamer and when the open fails;
// -1 means only that the modes do not match.
int ExtApi_OpenImgBufWriter(int mode, int imgbuf_mode) {
  ExtApiLayer& L = g_extapi;
  if (mode != 2 || imgbuf_mode != 1) return -1;
  if (!L.state.imgbuf_enable || !L.obj.ws) return 0;
  char text[128];
  ExtApi_BuildImgBufParams(&L.state, text, sizeof(text));
  // One image-buffer writer at a time: a new text replaces the open one.
  if (L.imgbuf_open_text[0]) {
    if (std::strcmp(L.imgbuf_open_text, text) == 0 && WriteStreamer_IsBitstreamWriterOpen(L.obj.ws, "jpeg", text))
      return 0;
    // The old writer has to be closed by the text it was opened with, not by the new one.
    WriteStreamer_CloseBitstreamWriterWait(L.obj.ws, "jpeg", L.imgbuf_open_text, kImgBufCloseWaitMs);
    L.imgbuf_open_text[0] = 0;
  }
  int32_t id[1] = {static_cast<int32_t>(L.video.snap.stream_id)};
  // The text is remembered only after a successful open. After a failure it stays empty, so the
  // next call tries again instead of closing a writer that never existed.
  if (WriteStreamer_OpenBitstreamWriter(L.obj.ws, "jpeg", id, 1, text, 0) >= 0)
    std::snprintf(L.imgbuf_open_text, sizeof(L.imgbuf_open_text), "%s", text);
  return 0;
}

int ExtApi_SetImgBufWriter(int mode, int imgbuf_mode) {
  ExtApiLayer& L = g_extapi;
  if (mode != 2 || imgbuf_mode != 1) return -1;
  if (!L.state.imgbuf_enable || !L.obj.ws) return 0;
  // The open writer takes its settings from its open text, so a new text
  // means a new writer (bounded wait for the old one to close).
  return ExtApi_OpenImgBufWriter(mode, imgbuf_mode);
}
