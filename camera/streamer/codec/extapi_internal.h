// Inside the codec command layer: its records, the codec objects it drives
// and the operations of its modules. Every function here runs under the
// command mutex (ExtApi_ProcCommand) unless it says otherwise. In-process
// records, not binding layouts.
#pragma once
#include <cstdint>
#include <cstdio>

#include "camlog.h"
#include "extapi.h"

struct SystemControl;
struct VideoPreProcessor;
struct AVCEncoder;
struct JpegEncoder;
struct AudioInput;
struct AudioEncoder;
struct AVDecoder;
struct AVSync;
struct AVOutput;
struct WriteStreamer;
struct ReadStreamer;

// Log lines: "%10s@%12s(%04d): ". Each source file defines EA_SRC first.
#define EA_LOG(fmt, ...) \
  std::fprintf(stderr, CAM_LOG_PREFIX12 fmt, "extapi", EA_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define EA_ERR(fmt, ...)                                                                \
  std::fprintf(stderr, CAM_ERR_ON CAM_LOG_PREFIX12 fmt CAM_COLOR_OFF, "extapi", EA_SRC, \
               __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// The command processor's own rejections carry the tag "asser".
#define EA_CMD_ERR(fmt, ...)                                                           \
  std::fprintf(stderr, CAM_ERR_ON CAM_LOG_PREFIX12 fmt CAM_COLOR_OFF, "asser", EA_SRC, \
               __LINE__ __VA_OPT__(, ) __VA_ARGS__)

constexpr int EA_CHANNELS = 4;
constexpr int EA_NVPPS = 4;  // 0 stream 3, 1 stream 4, 2 Motion JPEG, 3 snapshot
constexpr int EA_IDX_MJPEG = 2;
constexpr int EA_IDX_SNAPSHOT = 3;
constexpr int EA_SNAPSHOT_STREAM = 100;  // model-table stream number of the snapshot path
constexpr int EA_MOTION_REGIONS = 8;
constexpr int EA_TITLE_MAX = 32;
constexpr int EA_STAGED_TEXT_MAX = 31;  // staged title and base-name texts
constexpr int EA_BLOCK_LINES = 5;

// Codec types of a record and of the stream table.
enum : int { EA_CODEC_H264 = 1, EA_CODEC_JPEG = 2, EA_CODEC_MJPEG = 3 };
// Kinds of a stream-table entry.
enum : int { EA_KIND_LVPP = 2, EA_KIND_NVPP = 3 };
// Pending-change bits of an encoder record.
enum : uint8_t {
  EA_PEND_PREPROC = 1u << 0,
  EA_PEND_NVPP = 1u << 1,
  EA_PEND_AVC = 1u << 2,
  EA_PEND_MJPEG = 1u << 3,
  EA_PEND_TV = 1u << 4,
  EA_PEND_SYNC = 1u << 5,
};

// ---- system state ------------------------------------------------------------
// Fields of the state word (3 bits each; the system state 4 bits at 24).
enum : int {
  EA_ST_VIDEO = 3,
  EA_ST_SNAPSHOT = 6,
  EA_ST_MJPEG = 9,
  EA_ST_AUDIO = 12,
  EA_ST_TV = 15,
  EA_ST_DECODER = 18,
  EA_ST_SYSTEM = 24,
};

struct ExtApiSysState {
  uint32_t state_word;
  uint32_t sensor_type;
  uint32_t input_fps;
  uint32_t codec_instance;
  uint32_t tv_preview_mode;  // 1 after start; 0 forbids the TV output
  uint32_t capture_offset_word;
  uint32_t status_option;  // 1 = short status dumps
  uint32_t input_variant;
  uint8_t trace_level;
  uint8_t audio_enable;
  uint8_t tv_enable;
  uint8_t snapshot_enable;
  uint8_t decoder_enable;
  uint8_t audio_input_mode;
  uint8_t input_port;
  uint8_t tv_layout;
  uint8_t tv_window_count;
  uint8_t tv_class;
  uint8_t skip_resources;
  uint8_t sensor_class;
  uint8_t tv_window_used[4];
  uint8_t tv_layout_valid;
  uint8_t tv_source[3];
  int8_t tv_entry_window[4];  // window showing a stream-table entry, -1 none
  uint8_t avsync_running;
  uint8_t decsync_running;
  uint8_t input_mode;       // 1 after start; 4 = alternative input timing
  uint8_t input_mode_next;  // 4 after start (not used)
  // Compositor window handles.
  int32_t tv_window[4];
  int32_t tv_main_window;
  int32_t tv_pip_window[2];
  int32_t tv_decoder_window;
  int32_t tv_audio_channel;
  uint32_t tv_mode;  // the mode last given to the TV encoder set-up
  // Image-buffer writer settings.
  uint8_t imgbuf_enable;
  uint8_t imgbuf_mode;      // 1 after start
  uint8_t snapshot_source;  // 2 after start (the save mode of class 11)
  uint8_t imgbuf_suffix;
  char imgbuf_base[EA_TITLE_MAX];
  // Capture size given to the start-up.
  uint16_t capture_width, capture_height;
};

// ---- video ----------------------------------------------------------------------
struct EaRect {
  uint16_t x, y, w, h;
};

struct ExtApiEncoderRecord {
  uint8_t pending;
  uint32_t bitrate;
  uint32_t stream_id;
  uint32_t writer_mode;  // 1 "net", 2 "rtp", 3 "h4v", 4 "adts"
  uint32_t rate_reduction;
  uint32_t quantiser;
  uint32_t frame_period;  // encoder frame period in time-base ticks
  uint32_t coding_word;
  uint16_t zoom_step_w, zoom_step_h, zoom_step_x, zoom_step_y;
  uint8_t block_w, block_h;
  uint8_t level;
  uint8_t frame_rate;
  uint8_t profile;     // 0 baseline, 1 main, 2 high
  uint8_t codec_type;  // 1 H.264, 2 JPEG, 3 Motion JPEG
  uint8_t iframe_interval;
  uint8_t object_state;  // 0 none, 1 created, 2 configured, 3 stopped, 5 running
  uint8_t zoom_state;
  uint8_t zoom_level;
  uint8_t rc_mode;  // 1 constant bit rate, 0 fixed quantiser
  uint8_t resol_class;
  uint8_t class_changed;
  uint8_t block_mode;
  EaRect crop;
  uint16_t out_w, out_h;
  EaRect vmd[EA_MOTION_REGIONS];  // 16-pixel units
  uint16_t title_x, title_y;
  uint8_t title_style[2];
  uint8_t title_len;
  uint8_t datetime;
  char title[EA_TITLE_MAX + 1];
  uint8_t divider;      // NVPP frame divider last set
  uint32_t out_period;  // NVPP output frame period last set
};

struct EaFontSlot {
  int32_t type;  // 0 = empty
  uint32_t handle;
  int32_t height;
};

struct ExtApiZoomWindow {
  int32_t stream;  // encoder index; -1 after start
  int32_t x, y, w, h;
  int32_t y_lo, h_hi, x_lo, w_hi;
  int32_t x_step, y_step, w_step, h_step;
  int32_t min_w, full_w, min_h, full_h;
};

struct ExtApiVideoConfig {
  uint32_t frame_period;  // ticks per input frame
  uint32_t time_base;     // 90000, or 90090 when the input mode is not 1
  uint32_t lvpp_enc_idx;
  uint32_t nvpp_cur_idx;
  uint8_t avc_option[2];  // the second is the encoder's parameter 0
  uint8_t lvpp_input_mode;
  uint8_t next_vpp;
  uint8_t pic_struct;  // 0 frame, 1 field, 2 MBAFF, 3 PAFF
  uint8_t stream_fps;  // frame rate of the last create command
  uint8_t progressive;
  uint8_t deinterlace;
  uint8_t input_format_mode;
  uint16_t capture_class;
  uint16_t enc_class;  // encode class of stream 1
  EaRect lvpp_crop;
  EaRect s1win;  // stream-1 window: the source area of every NVPP
  uint16_t preview_w, preview_h;
  EaRect tv;
  uint16_t cap_off_x, cap_off_y;
  ExtApiEncoderRecord lvpp;
  ExtApiEncoderRecord nvpp[EA_NVPPS];
  struct {
    uint32_t bitrate, stream_id, writer_mode;
    int32_t option[2];
    uint32_t nvpp_idx, quality;
    uint8_t frame_rate;
    uint16_t w, h;
  } mjpeg;
  struct {
    uint8_t pending;
    uint32_t stream_id, writer_mode, period, divisor, nvpp_idx;
    uint32_t nvpp_in_use;  // 1 while the snapshot NVPP runs
    uint32_t count;        // pictures requested
    uint32_t quality;
    uint8_t frame_rate;
    uint8_t save_mode;  // 1 single, 2 periodic
    uint16_t w, h;
    uint32_t s1_class_at_recheck;
  } snap;
  ExtApiZoomWindow zoom;
  EaFontSlot font_title, font16, font32;
};

// ---- audio ------------------------------------------------------------------------
struct ExtApiAudioConfig {
  uint8_t pending;  // bit 0 encoder, bit 1 synchroniser, bit 2 audio input
  uint32_t sample_rate;
  uint32_t bitrate;
  uint32_t format;
  uint32_t stream_id;
  uint8_t enc_state;  // 2 configured, 3 stopped, 4 running
  uint8_t input_gain;
  uint8_t output_gain;
  uint8_t codec;
  uint8_t enc_option;
  uint32_t dec_stream_id;
  int32_t reader;  // back-channel reader slot, -1 = none
  uint32_t dec_format;
  uint32_t dec_sample_rate;
  uint8_t dec_state;  // 2 configured, 4 running
  uint8_t dec_codec;
  int32_t writer;  // back-channel writer slot, -1 = none
};

// ---- network and stream table ------------------------------------------------------
struct ExtApiStreamEntry {
  uint32_t state;  // 0 none, 2 configured, 3 stopped, 5 running
  uint32_t codec;  // 1 H.264, 3 Motion JPEG
  uint8_t kind;    // 2 LVPP, 3 NVPP
  uint8_t enc_idx;
  uint16_t udp_port;
};

struct ExtApiNetConfig {
  char server_address[20];  // not used (no UDP writer is built)
  char source_name[24];     // "NULL"
  uint32_t rtsp_port;
  char local_address[20];
  uint32_t udp_limit;
  ExtApiStreamEntry entry[EA_CHANNELS];
  uint32_t current_channel;
  uint32_t created_count;
};

// ---- codec objects -------------------------------------------------------------------
struct ExtApiObjects {
  SystemControl* sys;
  WriteStreamer* ws;
  VideoPreProcessor* lvpp;
  AVCEncoder* lvpp_enc;
  VideoPreProcessor* nvpp[EA_NVPPS];
  AVCEncoder* nvpp_enc[2];
  JpegEncoder* mjpeg_enc;
  JpegEncoder* snap_enc;
  AudioInput* audio_in;
  AudioEncoder* audio_enc;
  AVDecoder* decoder;
  ReadStreamer* rs;
  AVOutput* avoc;
  AVSync* avsn;     // live path
  AVSync* avsndec;  // decoder path
  AVSync* spare_sync[3];
  uint8_t lvpp_created;
  uint8_t nvpp_created[2];
};

struct ExtApiLayer {
  ExtApiSysState state;
  ExtApiVideoConfig video;
  ExtApiAudioConfig audio;
  ExtApiNetConfig net;
  ExtApiObjects obj;
  GlobalSetting* setting;
  uint64_t alloc_total;  // never lowered
  int state_inited;
  // Staged texts.
  int staged_text_set;
  int staged_text_len;
  char staged_text[64];
  int staged_block_set;
  BurnInBlock staged_block;
  // Image-buffer writer currently open ("jpeg" type), by its open text.
  char imgbuf_open_text[128];
};
extern ExtApiLayer g_extapi;

// ---- state word --------------------------------------------------------------------
// Written under the command mutex; the image loops read the video state from
// their own thread, so the word is loaded and stored atomically.
inline int ea_get(int field) {
  int bits = field == EA_ST_SYSTEM ? 4 : 3;
  uint32_t word = __atomic_load_n(&g_extapi.state.state_word, __ATOMIC_ACQUIRE);
  return static_cast<int>((word >> field) & ((1u << bits) - 1));
}
inline void ea_set(int field, int value) {
  int bits = field == EA_ST_SYSTEM ? 4 : 3;
  uint32_t mask = ((1u << bits) - 1) << field;
  uint32_t word = __atomic_load_n(&g_extapi.state.state_word, __ATOMIC_RELAXED);
  word = (word & ~mask) | ((static_cast<uint32_t>(value) << field) & mask);
  __atomic_store_n(&g_extapi.state.state_word, word, __ATOMIC_RELEASE);
}
inline int ea_sys() { return ea_get(EA_ST_SYSTEM); }

// ---- helpers shared by the modules -------------------------------------------------
// Little-endian reads of a value inside the command's parameter bytes.
struct EaValue {
  const uint8_t* p;
  int n;  // bytes available
  uint16_t u16(int off) const {
    return off >= 0 && off + 2 <= n ? static_cast<uint16_t>(p[off] | (p[off + 1] << 8)) : 0;
  }
  uint32_t u32(int off) const {
    return off >= 0 && off + 4 <= n
               ? static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8) |
                     (static_cast<uint32_t>(p[off + 2]) << 16) | (static_cast<uint32_t>(p[off + 3]) << 24)
               : 0;
  }
};
// The value at a record offset (12-35).
EaValue ea_value_at(const ExtApiCommand* cmd, int record_offset);

// Fail-stop: prints nothing itself; sets the system state to 2 and parks.
void ea_park();
// The park itself: sleeps 10 s at a time, for good (extapi_park.cpp, its own
// file so that a test executable can link its own in its place with
// --wrap=_Z12ea_park_waitv and release the thread).
void ea_park_wait();
// Prints "[EA]Fatal SysState Error!, lastState:%d<extra>\n", state 2,
// "[EA]System pasuse!\n" (with ", ret:%d" when show_ret), park.
void ea_fatal(int last_state, const char* extra_fmt, int extra, bool pasuse_ret, int ret);

const ModelParam* ea_model();
// Resolution class of a stream of the model (0-3, 100 snapshot); 0 = none:
// the platform's mdlComm_GetMaxResol for the capture class, unless a test
// override is set.
int ExtApi_GetMaxResol(int stream);
// Tests choose a model's stream table (-1 restores the default of a stream).
void ExtApi_SetMaxResolOverride(int stream, int resol);

// Settings read by the layer (defaults without a setting record).
uint32_t ea_setting_rtsp_port();
int ea_setting_video_standard();
uint32_t ea_setting_audio_word(int index);  // 32-bit word of AudioSetting

// ---- state and lifecycle ------------------------------------------------------------
int ea_sys_init(int capture_width, int capture_height);
// Capture size of the last class-1 create, for other threads (the AE/AWB
// loop): published whole after the create has rewritten the state, so a
// reader never sees the cleared state in between. 0 x 0 before the first.
void ExtApi_CaptureSize(int* capture_width, int* capture_height);
int ExtApi_SysStateInit(ExtApiSysState* state, int variant_flag);
int ExtApi_NetInit(ExtApiNetConfig* net);
int ExtApi_SysReset();
// key: four words; see the modes.
int ExtApi_StreamLookup(ExtApiNetConfig* net, int mode, int32_t* key);
int ExtApi_GetVppEncIdx(int codec, int channel);
int64_t ExtApi_AllocCheck(int width, int height);
int ExtApi_CreateVideoResource(int frame_rate, int channel);
int ExtApi_RunRecord(int channel);
int ExtApi_StopRecord(int channel);
int ExtApi_RunRecordAll();
int ExtApi_StopAll();
int ExtApi_SetSysParam(int id, int32_t value);
// The stream-table entry of a channel (kind, encoder index), -1 when none.
int ea_entry(int channel, int* kind, int* enc_idx);
ExtApiEncoderRecord* ea_record_of(int kind, int enc_idx);

// ---- video configuration -------------------------------------------------------------
void ExtApi_VideoDefaults(ExtApiSysState* state, ExtApiVideoConfig* video);
int ExtApi_SetInputFormat(int width, int height, int mode);
int ExtApi_SetCfgFromSensor(int capture_width, int capture_height);
int ExtApi_SetCfgFromSize(int width, int height, int vpp, int enc_idx);
int ExtApi_SetEncSize(int width, int height, int vpp, int codec, int channel, int recheck);
int ExtApi_SetCfgParam(int id, EaValue value, int channel);
int ExtApi_GetCfgParam(int id, int32_t* out, int channel);
int ExtApi_GetBitrateLevel(int vpp, int enc_idx);
int ExtApi_SetAvcencConfig(int vpp, int channel);
int ExtApi_CommitPending(uint8_t* pending, int vpp, int enc_idx);
int ExtApi_CreateLvppEnc(int codec_type, int writer_mode);
int ExtApi_CreateNvppEnc(int codec_type, int writer_mode, int rate_reduction);
// NVPP frame divider of a record by the rate-reduction rule.
int ea_nvpp_divider(const ExtApiEncoderRecord* rec);
uint32_t ea_nvpp_out_period(const ExtApiEncoderRecord* rec, int divider);
// Image-processing classes.
void ExtApi_IspParam(const ExtApiCommand* cmd);
void ExtApi_AeAwbParam(const ExtApiCommand* cmd);
void ExtApi_DayNightParam(const ExtApiCommand* cmd);
const ExtApiImageOps& ea_image_ops();

// ---- writers -------------------------------------------------------------------------
int ExtApi_BuildOpenParams(const ExtApiNetConfig* net, int video_codec, int audio_codec, char* text, size_t size,
                           const ExtApiEncoderRecord* rec, int mode);
int ExtApi_BuildUdpParams(const ExtApiNetConfig* net, const ExtApiEncoderRecord* rec, int channel, char* text,
                          size_t size);
int ExtApi_BuildImgBufParams(const ExtApiSysState* state, char* text, size_t size);
const char* ExtApi_VideoCodecName(int codec);
const char* ExtApi_AudioCodecName(int codec);
// Stream ids a mode-0 open names (count, or -1 with the error text).
int ExtApi_WriterStreamIds(const ExtApiEncoderRecord* rec, const ExtApiAudioConfig* audio, int32_t* ids);
int ExtApi_OpenWriteStreamer(ExtApiEncoderRecord* rec, int mode, int channel);
int ExtApi_OpenImgBufWriter(int mode, int imgbuf_mode);
int ExtApi_SetImgBufWriter(int mode, int imgbuf_mode);
int ExtApi_SetImgBufParams(int mode, int imgbuf_mode, const char* base, int length, int suffix, int enable);

// ---- overlays and motion regions ---------------------------------------------------------
int ExtApi_LoadFont(int type);
int ExtApi_LoadFont2(int type);
int ExtApi_SetBurnInText(int x, int y, int font_type, const char* text, int length, int datetime, int channel);
int ExtApi_SetZoomText(int factor, int bottom);
int ExtApi_SetBurnInBlock(int font_type, const BurnInBlock* block, int channel);
int ExtApi_AddVmdRegion(int region, int x, int y, int w, int h, int sensitivity, int time, int channel);
int ExtApi_DelVmdRegion(int region, int channel);
int ExtApi_EnableVmdRegion(int value, int region, int channel);
int ExtApi_EnableVmdAll(int value, int channel);

// ---- crop and zoom ---------------------------------------------------------------------
int ExtApi_SetLvppCrop(int x, int y, int w, int h);
int ExtApi_SetLvppSize(int x, int y, int w, int h, int out_w, int out_h);
int ExtApi_SetNvppSize(int x, int y, int w, int h, int out_w, int out_h, int enc_idx);
int ExtApi_SetNvppCrop(int x, int y, int w, int h, int enc_idx);
int ExtApi_InitZoomWindow(int enc_idx);
int ExtApi_RestoreZoomWindow(int enc_idx);
int ExtApi_DigitalZoom(int op, int enc_idx, int vpp, int level);

// ---- TV output ---------------------------------------------------------------------------
int ExtApi_SetCfgTvOutSize(int resol_class);
int ExtApi_SetTvMode(int resol_class, int mode);
int ExtApi_CreateTv(int resol_class, int layout);
int ExtApi_RunTv();
int ExtApi_StopTv();
int ExtApi_ApplyTvCrop(int enc_idx);

// ---- audio -----------------------------------------------------------------------------
void ExtApi_AudioDefaults(ExtApiSysState* state, ExtApiAudioConfig* audio);
int ExtApi_SetAudioParam(int id, int32_t value);
int ExtApi_SetSampleBitrate(uint32_t sample_rate, uint32_t bitrate);
int ExtApi_CreateAudio();
int ExtApi_RunAudio();
int ExtApi_StopAudio();
int ExtApi_CreateDecoder(uint32_t stream_id);
int ExtApi_RunDecoder();
int ExtApi_PlayAudioAlert(int number, int play_count);
int ExtApi_StopAudioAlert();

// ---- Motion JPEG and snapshots --------------------------------------------------------------
int ExtApi_SetMjpeg(int writer_mode, int channel);
int ExtApi_RunMjpeg(int channel);
int ExtApi_StopMjpeg(int channel);
int ExtApi_SetSnapshot(int writer_mode, int channel);
int ExtApi_RunSnapshot();
int ExtApi_StopSnapshot();
int ExtApi_TakeSnapshot();

// ---- class processors ---------------------------------------------------------------------
void ExtApi_ProcStatus(ExtApiCommand* cmd);
