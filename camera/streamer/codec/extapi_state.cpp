// Codec layer state and resource lifecycle: start-up and reset, the stream
// table, the one-time creation of the video resources, starting and stopping
// the H.264 streams, and the fail-stop rule.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "codec_sdk.h"
#include "codec_setup.h"
#include "extapi_internal.h"
#include "global_setting.h"
#include "hal.h"
#include "kandor.h"
#include "readstreamer.h"
#include "writestreamer.h"

// Runs the life of the shared g_extapi layer: its records, the stream table and the codec objects.
// ea_sys_init frees old objects, fills the records and opens the hardware layer;
// ExtApi_CreateVideoResource then builds pre-processors and encoders. Once a channel's table entry
// is filled, the Run and Stop functions find its objects through that entry. Progress is kept as
// state numbers: for an object 1 is created, 2 set, 5 running and 3 stopped, while system state 2
// means parked. A fault while starting or stopping a stream goes to ea_fatal, which never returns.
#define EA_SRC "extapi_state"

namespace {

ExtApiImageOps g_imageOps{};

ModelParam g_model{};
bool g_modelSet = false;
// Slots 0 to 3 belong to the streams of that number and slot 4 to snapshots. -1 means no override;
// 0 is a real one and switches the stream off.
int g_maxResolOverride[5] = {-1, -1, -1, -1, -1};

constexpr uint32_t kWriteStreamerBuffer = 2097152;
constexpr int kWriteStreamerRing = 100;
constexpr uint32_t kMiB = 1048576;

// ExtApi_GetMaxResol passes its stream number straight on to the model functions, so both sides
// must use the same number for snapshots.
static_assert(EA_SNAPSHOT_STREAM == MDL_STREAM_SNAPSHOT);

int override_slot(int stream) { return stream == EA_SNAPSHOT_STREAM ? 4 : stream >= 0 && stream <= 3 ? stream : -1; }

uint32_t jpeg_buffer(int w, int h) {
  // The limit is 414720 pixels: 704x576 has 405504 and gets 1 MiB, 1280x720 has 921600 and gets 2
  // MiB.
  return static_cast<uint32_t>(w) * static_cast<uint32_t>(h) > 720u * 576u ? 2 * kMiB : kMiB;
}

// Tears down from the consumers to their sources: encoders before the pre-processors that feed
// them, the main pre-processor after those hanging off it, and the write streamer last because the
// encoders were created on it. Null pointers are skipped, so a partly built or empty layer is
// fine. The final clearing also resets the created flags, without which nothing would be built
// again.
void destroy_objects() {
  ExtApiObjects& o = g_extapi.obj;
  SystemControl* sys = o.sys ? o.sys : hal_GetSystemControl();
  if (o.rs) ReadStreamer_Destroy(o.rs);
  if (o.lvpp_enc) AVCEncoder_Destroy(sys, o.lvpp_enc);
  for (AVCEncoder*& e : o.nvpp_enc)
    if (e) AVCEncoder_Destroy(sys, e);
  if (o.mjpeg_enc) JpegEncoder_Destroy(sys, o.mjpeg_enc);
  if (o.snap_enc) JpegEncoder_Destroy(sys, o.snap_enc);
  if (o.audio_enc) AudioEncoder_Destroy(sys, o.audio_enc);
  if (o.audio_in) AudioInput_Destroy(sys, o.audio_in);
  if (o.decoder) AVDecoder_Destroy(sys, o.decoder);
  if (o.avsn) AVSync_Destroy(sys, o.avsn);
  if (o.avsndec) AVSync_Destroy(sys, o.avsndec);
  for (AVSync*& s : o.spare_sync)
    if (s) AVSync_Destroy(sys, s);
  if (o.avoc) AVOutput_Destroy(sys, o.avoc);
  for (VideoPreProcessor*& v : o.nvpp)
    if (v) VPP_Destroy(sys, v);
  if (o.lvpp) VPP_Destroy(sys, o.lvpp);
  if (o.ws) WriteStreamer_Destroy(o.ws);
  std::memset(&o, 0, sizeof(o));
}

// Width in the high half, height in the low half.
std::atomic<uint32_t> g_captureSize{0};

}  // namespace

void ExtApi_CaptureSize(int* capture_width, int* capture_height) {
  // A single load serves both results; two loads could straddle a new start. Before the first
  // start both are 0.
  const uint32_t v = g_captureSize.load(std::memory_order_acquire);
  *capture_width = static_cast<int>(v >> 16);
  *capture_height = static_cast<int>(v & 0xffff);
}

// The start-up of class 1 create.
int ea_sys_init(int w, int h) {
  ExtApiLayer& L = g_extapi;
  // A second start forgets the objects of the first: free them first.
  destroy_objects();
  // The variant is passed by value because the call clears the very record it is read from. The
  // capture size has to follow for the same reason.
  ExtApi_SysStateInit(&L.state, static_cast<int>(L.state.input_variant));
  L.state.capture_width = static_cast<uint16_t>(w);
  L.state.capture_height = static_cast<uint16_t>(h);
  g_captureSize.store(uint32_t{L.state.capture_width} << 16 | L.state.capture_height, std::memory_order_release);
  ExtApi_VideoDefaults(&L.state, &L.video);
  ExtApi_AudioDefaults(&L.state, &L.audio);
  ExtApi_NetInit(&L.net);
  if (hal_Init() != 0) {
    // ea_park does not come back, so neither the return nor the steps after it run without the
    // hardware layer.
    EA_ERR("Hal QMM Fail!\n");
    ea_park();
    return 0;
  }
  L.obj.sys = hal_GetSystemControl();
  hal_WriteCodecRegs();
  ExtApi_SetInputFormat(w, h, 1);
  return 0;
}

// ---- outside hand-over -----------------------------------------------------------

void ExtApi_SetSettingPointer(GlobalSetting* setting) { g_extapi.setting = setting; }

void ExtApi_SetModel(const ModelParam* model) {
  // Null forgets the stored model, and the next ea_model call reads it afresh; otherwise the model
  // is copied and the caller's may go away.
  if (!model) {
    g_modelSet = false;
    return;
  }
  g_model = *model;
  g_modelSet = true;
}

const ModelParam* ea_model() {
  // Filled on first use, so the model can be asked for before anyone has set it.
  if (!g_modelSet) {
    GetModelParam(&g_model);
    g_modelSet = true;
  }
  return &g_model;
}

int ExtApi_GetMaxResol(int stream) {
  int slot = override_slot(stream);
  // An unknown stream gives 0, the same answer callers treat as a stream that is not offered.
  if (slot < 0) return 0;
  if (g_maxResolOverride[slot] >= 0) return g_maxResolOverride[slot];
  const ModelParam* model = ea_model();
  return mdlComm_GetMaxResol(model, mdlComm_GetInputResol(model), stream);
}

void ExtApi_SetMaxResolOverride(int stream, int resol) {
  int slot = override_slot(stream);
  // A negative value removes the override, since the lookup uses values from 0 upwards alone.
  if (slot >= 0) g_maxResolOverride[slot] = resol;
}

uint32_t ea_setting_rtsp_port() {
  // Read through the setting pointer on each call, so the setting must outlive its use here. A
  // missing setting, port 0 or a port such as 70000 falls back to 554, the standard RTSP port.
  uint32_t port = g_extapi.setting ? g_extapi.setting->network.rtsp_port : 0;
  return port >= 1 && port <= 65535 ? port : 554;
}

int ea_setting_video_standard() { return g_extapi.setting ? (g_extapi.setting->liveview.tv_mode != 0) : 0; }

uint32_t ea_setting_audio_word(int index) {
  // The index counts 4-byte words of the audio setting, so index 10 reads bytes 40 to 43. Copying
  // the bytes avoids reading the structure through a pointer of another type.
  if (!g_extapi.setting || index < 0 || index >= static_cast<int>(sizeof(AudioSetting) / 4)) return 0;
  uint32_t w = 0;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(&g_extapi.setting->audio) + index * 4, 4);
  return w;
}

// The table is copied, so the caller need not keep it; null goes back to an empty one.
void ExtApi_SetImageOps(const ExtApiImageOps* ops) { g_imageOps = ops ? *ops : ExtApiImageOps{}; }

const ExtApiImageOps& ea_image_ops() { return g_imageOps; }

int ExtApi_SysInit(int capture_width, int capture_height) {
  // Start-up travels as an ordinary command, carrying the input variant in valueSize. The result
  // is 0 however the command ends.
  ExtApiCommand c{};
  c.cmdClass = EXTAPI_CLASS_SYS;
  c.subCommand = EXTAPI_SUB_CREATE;
  c.width = static_cast<uint16_t>(capture_width);
  c.height = static_cast<uint16_t>(capture_height);
  c.valueSize = static_cast<uint8_t>(g_extapi.state.input_variant);
  ExtApi_ProcCommand(&c);
  return 0;
}

// ---- fail-stop -------------------------------------------------------------------

void ea_park() {
  // The state is set before the wait, so other threads that sample it see the stop and end in
  // ea_fatal themselves.
  ea_set(EA_ST_SYSTEM, 2);
  ea_park_wait();
}

// Logs and then parks the calling thread for good, so the return statements behind its calls are
// not reached. extra_fmt is a tag and not a format: ret and mjpegState choose a message that
// includes extra, and other values or null leave it out.
void ea_fatal(int last_state, const char* extra_fmt, int extra, bool pasuse_ret, int ret) {
  if (extra_fmt && std::strcmp(extra_fmt, "ret") == 0)
    EA_ERR("[EA]Fatal SysState Error!, lastState:%d, ret:%d\n", last_state, extra);
  else if (extra_fmt && std::strcmp(extra_fmt, "mjpegState") == 0)
    EA_ERR("[EA]Fatal SysState Error!, lastState:%d, mjpegState:%d\n", last_state, extra);
  else
    EA_ERR("[EA]Fatal SysState Error!, lastState:%d\n", last_state);
  ea_set(EA_ST_SYSTEM, 2);
  if (pasuse_ret)
    EA_ERR("[EA]System pasuse! ret:%d\n", ret);
  else
    EA_ERR("[EA]System pasuse!\n");
  ea_park();
}

// ---- records ----------------------------------------------------------------------

int ExtApi_SysStateInit(ExtApiSysState* s, int variant_flag) {
  // A later start clears the object and system states as the first does.
  std::memset(s, 0, sizeof(*s));
  g_extapi.state_inited = 1;
  s->input_variant = static_cast<uint32_t>(variant_flag);
  s->sensor_type = static_cast<uint32_t>(mdlComm_GetSensorType(ea_model()));
  s->sensor_class = s->sensor_type >= 3 ? 1 : 0;
  // Mode 1 makes ExtApi_CreateVideoResource use a time base of 90000.
  s->input_mode = 1;
  s->input_mode_next = 4;
  s->trace_level = 0;
  s->audio_input_mode = 0;
  s->input_port = 0;
  s->codec_instance = 0;
  s->audio_enable = 1;
  s->tv_enable = 1;
  s->snapshot_enable = 1;
  s->decoder_enable = ea_setting_audio_word(10) == 1 ? 1 : 0;
  s->tv_preview_mode = 1;
  // ExtApi_TakeSnapshot accepts no other value than 2.
  s->snapshot_source = 2;
  s->tv_layout = 0;
  s->imgbuf_enable = 0;
  s->imgbuf_mode = 1;
  s->status_option = 1;
  std::snprintf(s->imgbuf_base, sizeof(s->imgbuf_base), "snap");
  // -1 stands for no window; the 0 left by the clearing would be a valid window number.
  for (int32_t& w : s->tv_window) w = -1;
  s->tv_main_window = s->tv_pip_window[0] = s->tv_pip_window[1] = -1;
  s->tv_decoder_window = s->tv_audio_channel = -1;
  for (int8_t& e : s->tv_entry_window) e = -1;
  return 0;
}

int ExtApi_NetInit(ExtApiNetConfig* net) {
  std::memset(net, 0, sizeof(*net));
  // No UDP writer is built, so the server address stays empty.
  std::snprintf(net->source_name, sizeof(net->source_name), "NULL");
  std::string ip = host_my_ip();
  // An address that does not fit is refused and not cut short. The failure is logged, the field
  // stays empty and start-up goes on.
  if (ip.empty() || ip.size() >= sizeof(net->local_address)) {
    EA_ERR("SIOCGIFADDR: %s\n", std::strerror(EADDRNOTAVAIL));
  } else {
    std::snprintf(net->local_address, sizeof(net->local_address), "%s", ip.c_str());
  }
  net->rtsp_port = ea_setting_rtsp_port();
  net->udp_limit = 768;
  // Gives each channel a port of its own, so channel 2 gets 9702 and a lookup by port finds one
  // entry.
  for (int i = 0; i < EA_CHANNELS; ++i) net->entry[i].udp_port = static_cast<uint16_t>(9700 + i);
  return 0;
}

int ExtApi_SysReset() {
  // Stop and free what the codec runs before the hardware layer goes.
  destroy_objects();
  // The setting pointer, the model and the resolution overrides lie outside these records and
  // survive a reset.
  std::memset(&g_extapi.state, 0, sizeof(g_extapi.state));
  std::memset(&g_extapi.video, 0, sizeof(g_extapi.video));
  std::memset(&g_extapi.audio, 0, sizeof(g_extapi.audio));
  std::memset(&g_extapi.net, 0, sizeof(g_extapi.net));
  g_extapi.imgbuf_open_text[0] = 0;
  return hal_Close();
}

// ---- stream table --------------------------------------------------------------------

int ExtApi_StreamLookup(ExtApiNetConfig* net, int mode, int32_t* key) {
  // key must have room for four values, as it carries both question and answer. Mode 4 finds port
  // and channel from kind and encoder index, mode 5 the channel from a port, and mode 6 kind,
  // index and port from a channel. On the table set up by ExtApi_NetInit, mode 5 with 9702 gives
  // channel 2.
  if (!net || !key) return -1;
  switch (mode) {
    case 4:
      for (int n = 0; n < EA_CHANNELS; ++n) {
        const ExtApiStreamEntry& e = net->entry[n];
        if (e.kind != 0 && e.kind == key[0] && e.enc_idx == key[1]) {
          key[2] = e.udp_port;
          key[3] = n;
          return 0;
        }
      }
      break;
    case 5:
      // A cleared table holds port 0 throughout, so 0 would match an entry that was never set up.
      if (key[0] == 0) break;
      for (int n = 0; n < EA_CHANNELS; ++n) {
        if (net->entry[n].udp_port == key[0]) {
          key[1] = n;
          key[2] = n;
          return 0;
        }
      }
      break;
    case 6:
      if (key[0] >= 0 && key[0] < EA_CHANNELS && net->entry[key[0]].kind != 0) {
        const ExtApiStreamEntry& e = net->entry[key[0]];
        key[1] = e.kind;
        key[2] = e.enc_idx;
        key[3] = e.udp_port;
        return 0;
      }
      break;
    default: break;
  }
  // A miss leaves no old values behind in the answer. Mode 6 alone keeps key[0], the channel asked
  // for.
  key[1] = key[2] = key[3] = 0;
  if (mode != 6) key[0] = 0;
  return -1;
}

int ea_entry(int channel, int* kind, int* enc_idx) {
  // Success also proves the channel is in range with a kind set, which lets callers index the
  // table with it afterwards. Either output pointer may be null.
  int32_t key[4] = {channel, 0, 0, 0};
  if (ExtApi_StreamLookup(&g_extapi.net, 6, key) < 0) return -1;
  if (kind) *kind = key[1];
  if (enc_idx) *enc_idx = key[2];
  return 0;
}

ExtApiEncoderRecord* ea_record_of(int kind, int enc_idx) {
  // The result points into the shared layer and is not a copy; an unknown kind or an index out of
  // range gives null.
  if (kind == EA_KIND_LVPP) return &g_extapi.video.lvpp;
  if (kind == EA_KIND_NVPP && enc_idx >= 0 && enc_idx < EA_NVPPS) return &g_extapi.video.nvpp[enc_idx];
  return nullptr;
}

int ExtApi_GetVppEncIdx(int codec, int channel) {
  switch (codec) {
    case EA_CODEC_H264:
      // Channels 0 and 2 share index 0. The JPEG codecs below have one fixed index each, whatever
      // the channel.
      if (channel == 0 || channel == 2) return 0;
      if (channel == 3) return 1;
      return -1;
    case EA_CODEC_JPEG: return EA_IDX_SNAPSHOT;
    case EA_CODEC_MJPEG: return EA_IDX_MJPEG;
    default: EA_ERR("[EA]Get vpp Enc Idx Error!, ch:%d, codec:%d\n", channel, codec); return -1;
  }
}

int64_t ExtApi_AllocCheck(int width, int height) {
  int64_t size;
  switch (mdlComm_GetResol(width, height)) {
    case 1:
    case 2:
    case 3: size = kMiB; break;
    case 4: size = 2 * kMiB; break;
    case 5:
    case 6: size = 2621440; break;
    case 7:
    case 9: size = 6 * kMiB; break;
    case 8:
    case 10: size = 9 * kMiB; break;
    case 11:
    case 12: size = 10 * kMiB; break;
    default: EA_ERR("[EA] invalid resolution(%dx%d) \n", width, height); return -1;
  }
  // The total grows with each call. Passing 16 MiB is logged but does not fail, so the caller
  // still gets its size: 10 MiB for class 11 and 2.5 MiB for class 5 make 12.5 MiB.
  g_extapi.alloc_total += static_cast<uint64_t>(size);
  if (g_extapi.alloc_total > 16777216ull)
    EA_ERR("[EA] allocation is larger than limit(16MBytes). Described in SDK6.0 \n");
  return size;
}

// ---- resources ---------------------------------------------------------------------------

int ExtApi_CreateVideoResource(int frame_rate, int channel) {
  ExtApiLayer& L = g_extapi;
  ExtApiVideoConfig& V = L.video;
  ExtApiObjects& O = L.obj;
  V.stream_fps = static_cast<uint8_t>(frame_rate);
  L.net.current_channel = static_cast<uint32_t>(channel);
  // At 30 frames the two bases give periods of 3000 and 3003.
  V.time_base = L.state.input_mode == 1 ? 90000 : 90090;
  V.frame_period = V.time_base / (L.state.input_fps ? L.state.input_fps : 30);
  int sys = ea_sys();
  // State 4 is set at the end of a full creation, so a second call is turned away here, as is a
  // parked system.
  if (sys > 3 || sys == 2) return -1;
  if (!O.sys) O.sys = hal_GetSystemControl();

  int cls = V.enc_class ? V.enc_class : ExtApi_GetMaxResol(0);
  uint16_t w1 = 0, h1 = 0;
  if (mdlComm_GetSize(cls, &w1, &h1) != 0) return -1;

  // Built first because the other pre-processors take it as their source and the encoders write
  // into the streamer made here.
  if (!O.lvpp_created) {
    ExtApi_SetCfgFromSize(w1, h1, EA_KIND_LVPP, 0);
    if (!O.ws) {
      O.ws = WriteStreamer_Create(O.sys, kWriteStreamerBuffer, 1, 1, kWriteStreamerRing);
      if (O.ws) {
        WriteStreamer_SetParam(O.ws, WS_PARAM_PRINT_RATE, L.state.trace_level);
        WriteStreamer_Start(O.ws);
      }
    }
    O.lvpp = VPP_CreateLvpp(O.sys, "lvpp0", L.state.input_port, w1, h1);
    int64_t size = ExtApi_AllocCheck(w1, h1);
    // A size that AllocCheck rejects comes back as -1 and must not reach the unsigned argument,
    // hence the 1 MiB fallback.
    O.lvpp_enc = AVCEncoder_Create(O.sys, "avcenc0", O.lvpp, w1, h1, 4, size > 0 ? static_cast<uint32_t>(size) : kMiB,
                                   0x40, O.ws, channel + 16, nullptr, nullptr);
    O.lvpp_created = 1;
    V.lvpp.object_state = 1;
    L.net.created_count += 1;
  }
  // Leaves the system state as it was, so a later call can build the rest; the created flag keeps
  // the main path from being made twice.
  if (L.state.skip_resources) return 0;

  uint16_t w = 0, h = 0;
  int r = ExtApi_GetMaxResol(EA_SNAPSHOT_STREAM);
  // A resolution of 0 means the stream is not offered. The pre-processor is tied to the main one
  // here, and ExtApi_SetSnapshot moves it to the Motion JPEG one when that exists.
  if (ea_get(EA_ST_SNAPSHOT) == 0 && r > 0 && mdlComm_GetSize(r, &w, &h) == 0) {
    ExtApi_SetCfgFromSize(w, h, EA_KIND_NVPP, EA_IDX_SNAPSHOT);
    O.nvpp[EA_IDX_SNAPSHOT] = VPP_CreateNvpp(O.sys, "nvppjpeg", O.lvpp, w, h);
    O.snap_enc = JpegEncoder_Create(O.sys, "jpegenc0", O.nvpp[EA_IDX_SNAPSHOT], w, h, jpeg_buffer(w, h), O.ws, 32);
    V.nvpp[EA_IDX_SNAPSHOT].object_state = 1;
    ea_set(EA_ST_SNAPSHOT, 1);
    L.net.created_count += 1;
  }
  r = ExtApi_GetMaxResol(1);
  if (ea_get(EA_ST_MJPEG) == 0 && r > 0 && mdlComm_GetSize(r, &w, &h) == 0) {
    ExtApi_SetCfgFromSize(w, h, EA_KIND_NVPP, EA_IDX_MJPEG);
    O.nvpp[EA_IDX_MJPEG] = VPP_CreateNvpp(O.sys, "nvppmjpeg", O.lvpp, w, h);
    O.mjpeg_enc = JpegEncoder_Create(O.sys, "jpegenc0", O.nvpp[EA_IDX_MJPEG], w, h, jpeg_buffer(w, h), O.ws, 49);
    V.nvpp[EA_IDX_MJPEG].object_state = 1;
    ea_set(EA_ST_MJPEG, 1);
    ea_set(EA_ST_SYSTEM, 4);
    L.net.created_count += 1;
  }
  static const char* const kNames[2] = {"nvpp0h264", "nvpp1h264"};
  for (int ch = 2; ch <= 3; ++ch) {
    r = ExtApi_GetMaxResol(ch);
    if (r <= 0) continue;
    if (mdlComm_GetSize(r, &w, &h) != 0) {
      EA_ERR("[EA]CreateVideoResource CH%d H264 Fail, size:%dx%d\n", ch, w, h);
      return -1;
    }
    // Channel 2 gives index 0 and channel 3 index 1, which also pick the name above.
    int idx = ExtApi_GetVppEncIdx(EA_CODEC_H264, ch);
    if (idx < 0) {
      EA_ERR("[EA]CreateVideoResource CH%d H264 Fail, encIdx:%d\n", ch, idx);
      return -1;
    }
    if (!O.nvpp_created[idx]) {
      ExtApi_SetCfgFromSize(w, h, EA_KIND_NVPP, idx);
      O.nvpp[idx] = VPP_CreateNvpp(O.sys, kNames[idx], O.lvpp, w, h);
      int64_t size = ExtApi_AllocCheck(w, h);
      O.nvpp_enc[idx] =
          AVCEncoder_Create(O.sys, "avcenc", O.nvpp[idx], w, h, 4, size > 0 ? static_cast<uint32_t>(size) : kMiB, 0x40,
                            O.ws, ch + 16, nullptr, nullptr);
      O.nvpp_created[idx] = 1;
      V.nvpp[idx].object_state = 1;
      L.net.created_count += 1;
    }
  }
  ea_set(EA_ST_SYSTEM, 4);
  return 0;
}

// ---- H.264 run and stop ------------------------------------------------------------------

int ExtApi_RunRecord(int channel) {
  ExtApiObjects& O = g_extapi.obj;
  int kind = 0, idx = 0;
  if (ea_entry(channel, &kind, &idx) < 0) return -1;
  if (kind != EA_KIND_LVPP && kind != EA_KIND_NVPP) {
    EA_ERR("[EA]StopRecord Err, Invalid vppMode\n");
    return -1;
  }
  ExtApiEncoderRecord* rec = ea_record_of(kind, idx);
  // The writer is opened before the encoder starts, so there is a place for its first output.
  ExtApi_OpenWriteStreamer(rec, 0, channel);
  int rc = 0;
  if (kind == EA_KIND_LVPP) {
    // Source, then encoder, then pre-processor: the encoder is running by the time pictures
    // arrive.
    rc |= AVCEncoder_SetSource(O.lvpp_enc, O.lvpp);
    rc |= AVCEncoder_Start(O.lvpp_enc);
    g_extapi.video.lvpp.object_state = 5;
    rc |= VPP_Start(O.lvpp);
  } else if (idx < 2) {
    rc |= AVCEncoder_SetSource(O.nvpp_enc[idx], O.nvpp[idx]);
    rc |= AVCEncoder_Start(O.nvpp_enc[idx]);
    rc |= VPP_Start(O.nvpp[idx]);
    g_extapi.video.nvpp[idx].object_state = 5;
  } else {
    rc = -1;
  }
  ea_set(EA_ST_VIDEO, 5);
  g_extapi.net.entry[channel].state = 5;
  // A system parked by another thread counts as a failure even if these calls succeeded.
  int last = ea_sys();
  if (rc >= 0 && last != 2) {
    ea_set(EA_ST_SYSTEM, 9);
    return rc;
  }
  ea_fatal(last, nullptr, 0, true, rc);
  return rc < 0 ? rc : -1;
}

namespace {
int avc_stop_steps(AVCEncoder* enc) {
  // Later steps run even when an earlier one fails; ORing keeps the failure in the result.
  int rc = AVCEncoder_StopCoding(enc);
  rc |= AVCEncoder_StopInput(enc);
  rc |= AVCEncoder_StopOutput(enc);
  rc |= AVCEncoder_StopFinish(enc);
  return rc;
}
}  // namespace

int ExtApi_StopRecord(int channel) {
  ExtApiObjects& O = g_extapi.obj;
  int kind = 0, idx = 0;
  if (ea_entry(channel, &kind, &idx) < 0) return -1;
  int rc;
  if (kind == EA_KIND_LVPP && idx < 2) {
    // The pre-processor stops first, so that the encoder gets no new pictures while it winds down.
    rc = VPP_Stop(O.lvpp);
    rc |= avc_stop_steps(O.lvpp_enc);
    // Synchronisation ends with the main stream alone; clearing the flag keeps a second stop from
    // stopping it again.
    if (g_extapi.state.avsync_running) {
      rc |= CodecObject_Stop(O.avsn ? &O.avsn->head : nullptr);
      g_extapi.state.avsync_running = 0;
    }
    g_extapi.video.lvpp.object_state = 3;
  } else if (kind == EA_KIND_NVPP && idx < 2) {
    rc = VPP_Stop(O.nvpp[idx]);
    rc |= avc_stop_steps(O.nvpp_enc[idx]);
    g_extapi.video.nvpp[idx].object_state = 3;
  } else {
    rc = -1;
  }
  ea_set(EA_ST_VIDEO, 3);
  g_extapi.net.entry[channel].state = 3;
  int last = ea_sys();
  if (rc >= 0 && last != 2) {
    ea_set(EA_ST_SYSTEM, 7);
    return rc;
  }
  ea_fatal(last, "ret", rc, false, rc);
  return rc < 0 ? rc : -1;
}

int ExtApi_RunRecordAll() {
  if (ea_get(EA_ST_VIDEO) == 5) {
    EA_ERR("[EA]RunRecordAll skip, state:%d\n", ea_get(EA_ST_VIDEO));
    return -1;
  }
  int rc = 0, found = 0;
  for (int n = 0; n < EA_CHANNELS; ++n) {
    const ExtApiStreamEntry& e = g_extapi.net.entry[n];
    if (e.state == 0) continue;
    ++found;
    // Entries that are just created or have another codec are logged and passed over, so one of
    // them does not keep the other channels from starting.
    if (e.state == 1 || (e.codec != EA_CODEC_H264 && e.codec != EA_CODEC_MJPEG)) {
      EA_ERR("[EA]RunRecordAll, Err! chIdx:%d, codecType:%d\n", n, static_cast<int>(e.codec));
      continue;
    }
    rc |= e.codec == EA_CODEC_H264 ? ExtApi_RunRecord(n) : ExtApi_RunMjpeg(n);
  }
  if (!found) {
    EA_ERR("[EA]RunRecordAll Fail, chCnt:%d\n", static_cast<int>(g_extapi.net.created_count));
    return -1;
  }
  return rc;
}

int ExtApi_StopAll() {
  int rc = 0;
  // Goes from the highest channel down, the reverse of ExtApi_RunRecordAll, so the main stream on
  // channel 0 ends last.
  for (int n = EA_CHANNELS - 1; n >= 0; --n) {
    const ExtApiStreamEntry& e = g_extapi.net.entry[n];
    // Stopped entries are in state 3, so a second call passes over them.
    if (e.state <= 4) continue;
    if (e.codec == EA_CODEC_H264)
      rc |= ExtApi_StopRecord(n);
    else if (e.codec == EA_CODEC_MJPEG)
      rc |= ExtApi_StopMjpeg(n);
  }
  return rc;
}

int ExtApi_SetSysParam(int id, int32_t value) {
  ExtApiObjects& O = g_extapi.obj;
  switch (id) {
    case 4:
      g_extapi.state.audio_enable = value != 0;
      // Before video has reached state 3, or without an encoder, the call just stores the flag.
      if (ea_get(EA_ST_VIDEO) >= 3 && O.audio_enc) {
        if (value == 0) {
          AudioEncoder_Stop(O.audio_enc);
          AudioEncoder_Flush(O.audio_enc);
          AudioEncoder_Destroy(O.sys, O.audio_enc);
          // Cleared so that destroy_objects does not free it again. Switching audio back on then
          // finds no encoder and changes the flag alone.
          O.audio_enc = nullptr;
          ea_set(EA_ST_AUDIO, 0);
        } else {
          AudioEncoder_Start(O.audio_enc);
        }
      }
      return 0;
    // Read by ExtApi_CreateVideoResource, so it has to be stored before that call.
    case 6: g_extapi.state.skip_resources = value != 0; return -1;
    default: return -1;
  }
}
