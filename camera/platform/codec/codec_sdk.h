// Object operations of the codec SDK. Each one sends its command to the codec
// object through the Mediaware core (MWare_SendCommand) and returns the
// codec's result: 0 or positive on success, negative on failure. A null
// object counts as a failed call (-1). Creation returns the new object, or
// null when the codec refused it.
//
// Objects: the system controller (made by MWare_CreateSystemControl), video
// pre-processors ("lvpp0" on an input port, NVPPs on another VPP), H.264 and
// JPEG encoders on a VPP, the audio input and encoder, the A/V decoder, the
// A/V synchronisers and the TV compositor.
#pragma once
#include <cstdint>

#include "codec_objects.h"

// What the SDK needs of the host's Mediaware core: the command channel, the
// handler table and the event bits, and the encoder event handlers it
// registers for new encoder objects. The core installs it when it creates an
// instance; until then every command fails.
using CodecEventHandler = int (*)(const MediawareEvent* event, void* context);
struct CodecSdkCore {
  int (*send_command)(MediawareInstance* inst, MediawareCommand* cmd);
  int (*register_handler)(MediawareInstance* inst, CodecEventHandler handler, void* context, int32_t object_id);
  int (*unregister_handler)(MediawareInstance* inst, CodecEventHandler handler, int32_t object_id);
  uint32_t (*alloc_event_bit)();
  void (*free_event_bit)(uint32_t bit);
  CodecEventHandler avc_encoder_handler;
  CodecEventHandler jpeg_encoder_handler;
  CodecEventHandler audio_encoder_handler;
};
void CodecSdk_SetCore(const CodecSdkCore* core);

// ---- any object ---------------------------------------------------------------
// One command with up to 20 arguments; the return values land in retvals
// (5 words) when it is not null.
int CodecObject_Command(const CodecObjectHead* obj, uint32_t opcode, const uint32_t* args, int count,
                        uint32_t* retvals = nullptr);
int CodecObject_SetParam(const CodecObjectHead* obj, uint32_t id, int32_t value);
int CodecObject_GetParam(const CodecObjectHead* obj, uint32_t id, int32_t* value);
int CodecObject_Commit(const CodecObjectHead* obj);
int CodecObject_Apply(const CodecObjectHead* obj);
int CodecObject_Start(const CodecObjectHead* obj);
int CodecObject_Stop(const CodecObjectHead* obj);
int CodecObject_Flush(const CodecObjectHead* obj);
int CodecObject_Connect(const CodecObjectHead* obj, const CodecObjectHead* source, uint32_t channels = 0);
int CodecObject_Disconnect(const CodecObjectHead* obj, const CodecObjectHead* source);
int CodecObject_SetStream(const CodecObjectHead* obj, int32_t stream_id, uint32_t output_kind);
// Status words: state, coded count, dropped, blocks outstanding, bit rate.
// Prints them when verbose is non-zero.
int CodecObject_Status(const CodecObjectHead* obj, int verbose, uint32_t* words = nullptr);
// Creates a codec object of a kind through the system controller: 0 and the
// head filled, or a negative result.
int CodecObject_Create(const SystemControl* sys, uint32_t kind, const char* name, const uint32_t* kind_args, int count,
                       CodecObjectHead* out);
int CodecObject_Destroy(const SystemControl* sys, CodecObjectHead* obj);

// ---- system controller ----------------------------------------------------------
int SystemControlAPI_SetParam(const SystemControl* sys, uint32_t id, int32_t value);
int SystemControlAPI_GetParam(const SystemControl* sys, uint32_t id, int32_t* value);
int codecSystem_SetProperty(const SystemControl* sys, uint32_t property, int32_t value);
// Input port with an input format word; PortOff switches a port off.
int SystemControlAPI_ConfigInputPort(const SystemControl* sys, int port, uint32_t format);
int SystemControlAPI_PortOff(const SystemControl* sys, int port);
int SystemControlAPI_SetInputClass(const SystemControl* sys, int resolution_class);
// Font memory for a font height; the handle is a codec address.
int SystemControlAPI_AllocFontMemory(const SystemControl* sys, int height, uint32_t* handle);
// Loads a font file (fixed path, through host_path) into font memory.
int SystemControlAPI_LoadBurnInFont(const SystemControl* sys, const char* file_name, uint32_t handle, int height);
int SystemControlAPI_Status(const SystemControl* sys, int verbose);
// The SDK's handler of system-controller events (registered for object 1).
int SystemControl_OnEvent(const MediawareEvent* event, void* sys);
void SystemControl_Destroy(SystemControl* sys);

// ---- video pre-processors -------------------------------------------------------
VideoPreProcessor* VPP_CreateLvpp(const SystemControl* sys, const char* name, int input_port, int width, int height);
VideoPreProcessor* VPP_CreateNvpp(const SystemControl* sys, const char* name, const VideoPreProcessor* source,
                                  int width, int height);
// Source size, deinterlace flag, mode word and block sizes.
int VPP_Setup(const VideoPreProcessor* vpp, int src_width, int src_height, int deinterlace, int mode, int block_w,
              int block_h);
int VPP_SetParam(const VideoPreProcessor* vpp, uint32_t id, int32_t value);
int VPP_Commit(const VideoPreProcessor* vpp);
int VPP_SetSource(VideoPreProcessor* vpp, const VideoPreProcessor* source);
int VPP_Start(const VideoPreProcessor* vpp);
int VPP_Stop(const VideoPreProcessor* vpp);
int VPP_Status(const VideoPreProcessor* vpp, int verbose);
void VPP_Destroy(const SystemControl* sys, VideoPreProcessor* vpp);

// ---- H.264 encoder -----------------------------------------------------------------
// On a VPP path; blocks go to the write streamer with the stream id. The
// event hook (may be null) sees every event first.
AVCEncoder* AVCEncoder_Create(const SystemControl* sys, const char* name, const VideoPreProcessor* vpp, int width,
                              int height, int ref_slots, uint32_t buffer_size, int units, WriteStreamer* writer,
                              int32_t stream_id, AVCEncoderEventHook hook, void* hook_owner);
// The four configuration presets: profile name ("baseline", "main",
// "high"), level (10-51), bit rate, group length, picture coding ("frame",
// "field", "mbaff", "paff").
int AVCEncoder_SetConfigPreset1(AVCEncoder* enc, const char* profile, int level, uint32_t bitrate, int gop,
                                const char* coding);
int AVCEncoder_SetConfigPreset2(AVCEncoder* enc, const char* profile, int level, uint32_t bitrate, int gop,
                                const char* coding);
int AVCEncoder_SetConfigPreset3(AVCEncoder* enc, const char* profile, int level, uint32_t bitrate, int gop,
                                const char* coding);
int AVCEncoder_SetConfigPreset4(AVCEncoder* enc, const char* profile, int level, uint32_t bitrate, int gop,
                                const char* coding);
int AVCEncoder_SetProfile(AVCEncoder* enc, const char* profile, int value);
// Bit rate and level for a profile; a level outside 10-51 is refused with
// "You put a level of %d, it should be between 10 and 51\n".
int AVCEncoder_SetRateLevel(AVCEncoder* enc, uint32_t bitrate, const char* profile, int level);
int AVCEncoder_SetMode(AVCEncoder* enc, int mode);
int AVCEncoder_SetParam(AVCEncoder* enc, uint32_t id, int32_t value);
// Rate index 0 is the only rate; applied by AVCEncoder_ApplyParams.
int AVCEncoder_SetBitrate(AVCEncoder* enc, int rate_index, uint32_t bitrate);
int AVCEncoder_ApplyParams(AVCEncoder* enc);
int AVCEncoder_Commit(AVCEncoder* enc);
int AVCEncoder_SetSource(AVCEncoder* enc, const VideoPreProcessor* vpp);
int AVCEncoder_SetOutput(AVCEncoder* enc, int32_t stream_id, uint32_t output_kind);
int AVCEncoder_Start(AVCEncoder* enc);
// The four stop steps, in this order: stop coding (the encoder then reports
// its stop), stop its input, drain its output, finish.
int AVCEncoder_StopCoding(AVCEncoder* enc);
int AVCEncoder_StopInput(AVCEncoder* enc);
int AVCEncoder_StopOutput(AVCEncoder* enc);
int AVCEncoder_StopFinish(AVCEncoder* enc);
int AVCEncoder_Flush(AVCEncoder* enc);
int AVCEncoder_RequestKeyFrame(AVCEncoder* enc);
// Overlay regions 0-7: parameters 0-16, text (up to 32 characters), the
// date/time overlay and positioned text.
int AVCEncoder_SetRegionParam(AVCEncoder* enc, int region, int param, int32_t value);
int AVCEncoder_SetRegionText(AVCEncoder* enc, int region, const char* text, int length);
int AVCEncoder_SetTimeOverlay(AVCEncoder* enc, int region, int on, int frame_rate, int x, int y, int style);
int AVCEncoder_SetPositionedText(AVCEncoder* enc, int region, int frame_rate, int x, int y, const char* text);
// Minute-mark option of an overlay region's date/time.
int AVCEncoder_SetOverlayMinuteMark(AVCEncoder* enc, int region, int option);
// Motion regions 0-7 in 16-pixel units; parameter 0 enable, 1 sensitivity,
// 2 time.
int AVCEncoder_AddMotionRegion(AVCEncoder* enc, int region, int width, int height, int x, int y, int channel);
int AVCEncoder_RemoveMotionRegion(AVCEncoder* enc, int region);
int AVCEncoder_SetMotionRegionParam(AVCEncoder* enc, int region, int param, int32_t value);
// Motion-triggered high bit rate: rates and parameter-28 values while
// boosted and after, and the hold time in seconds.
int AVCEncoder_SetMotionBoost(AVCEncoder* enc, int on, uint32_t high_bitrate, uint32_t normal_bitrate, int32_t high_p28,
                              int32_t normal_p28, int hold_seconds);
// Per-frame quality log (CSV) into file_name (a fixed path, through
// host_path); enable 0 closes it at the next statistics event.
int AVCEncoder_SetQualityLog(AVCEncoder* enc, int enable, const char* file_name);
// The SDK's release routine: counts a consumed block and returns blocks to
// the codec by the batch rule.
int AVCEncoder_Release(AVCEncoder* enc, uint32_t offset, uint32_t size);
int AVCEncoder_Status(AVCEncoder* enc, int verbose);
void AVCEncoder_Destroy(const SystemControl* sys, AVCEncoder* enc);

// ---- JPEG encoder -------------------------------------------------------------------
JpegEncoder* JpegEncoder_Create(const SystemControl* sys, const char* name, const VideoPreProcessor* vpp, int width,
                                int height, uint32_t buffer_size, WriteStreamer* writer, int32_t stream_id);
int JpegEncoder_SetParam(JpegEncoder* enc, uint32_t id, int32_t value);
int JpegEncoder_Commit(JpegEncoder* enc);
int JpegEncoder_ApplyParams(JpegEncoder* enc);
int JpegEncoder_SetSource(JpegEncoder* enc, const VideoPreProcessor* vpp);
int JpegEncoder_SetOutput(JpegEncoder* enc, int32_t stream_id, uint32_t output_kind);
int JpegEncoder_SetQuality(JpegEncoder* enc, int quality);
int JpegEncoder_SetRateControl(JpegEncoder* enc, uint32_t bitrate, int frame_rate, int mode);
int JpegEncoder_Start(JpegEncoder* enc);
int JpegEncoder_Stop(JpegEncoder* enc);
int JpegEncoder_Flush(JpegEncoder* enc);
int JpegEncoder_TakePicture(JpegEncoder* enc);
int JpegEncoder_SetRegionParam(JpegEncoder* enc, int region, int param, int32_t value);
int JpegEncoder_SetRegionText(JpegEncoder* enc, int region, const char* text, int length);
int JpegEncoder_Release(JpegEncoder* enc, uint32_t offset, uint32_t size);
int JpegEncoder_Status(JpegEncoder* enc, int verbose);
void JpegEncoder_Destroy(const SystemControl* sys, JpegEncoder* enc);

// ---- audio --------------------------------------------------------------------------
AudioInput* AudioInput_Create(const SystemControl* sys, const char* name, int input_mode, int channels,
                              uint32_t buffer_size);
int AudioInput_SetParam(AudioInput* in, uint32_t id, int32_t value);
int AudioInput_Commit(AudioInput* in);
int AudioInput_Start(AudioInput* in);
int AudioInput_Stop(AudioInput* in);
void AudioInput_Destroy(const SystemControl* sys, AudioInput* in);

// Format 1 AAC, 3, 4 G.711, 6 G.726.
AudioEncoder* AudioEncoder_Create(const SystemControl* sys, const char* name, WriteStreamer* writer, uint32_t format,
                                  uint32_t buffer_size);
int AudioEncoder_SetStreamId(AudioEncoder* enc, int32_t stream_id);
int AudioEncoder_SetSource(AudioEncoder* enc, const AudioInput* in);  // all channels
int AudioEncoder_SetParam(AudioEncoder* enc, uint32_t id, int32_t value);
int AudioEncoder_Commit(AudioEncoder* enc);
int AudioEncoder_Start(AudioEncoder* enc);
// The encoder object's own start command (command 1 with its id).
int AudioEncoder_SendStart(AudioEncoder* enc);
int AudioEncoder_Stop(AudioEncoder* enc);
int AudioEncoder_Flush(AudioEncoder* enc);
int AudioEncoder_Release(AudioEncoder* enc, uint32_t offset, uint32_t size);
int AudioEncoder_Status(AudioEncoder* enc, int verbose);
void AudioEncoder_Destroy(const SystemControl* sys, AudioEncoder* enc);

// ---- decoder, synchronisers, TV compositor --------------------------------------------
// The decoder's twelve creation words in order.
AVDecoder* AVDecoder_Create(const SystemControl* sys, const char* name, const uint32_t* words, int count);
int AVDecoder_GetBufferIds(AVDecoder* dec, int32_t* audio_id, int32_t* video_id);
// Command 7: codec address of a buffer's description (0 on failure).
uint32_t AVDecoder_GetBufferInfo(AVDecoder* dec, int32_t buffer_id);
int AVDecoder_Subscribe(AVDecoder* dec, uint32_t event_code, int on);
// A buffer's capacity and fill in bytes and access units.
int AVDecoder_GetFullness(AVDecoder* dec, int32_t buffer_id, uint32_t* capacity, uint32_t* fill,
                          uint32_t* unit_capacity, uint32_t* unit_fill);
void AVDecoder_Destroy(const SystemControl* sys, AVDecoder* dec);
AVSync* AVSync_Create(const SystemControl* sys, const char* name);
void AVSync_Destroy(const SystemControl* sys, AVSync* sync);
AVOutput* AVOutput_Create(const SystemControl* sys, const char* name, int width, int height);
void AVOutput_Destroy(const SystemControl* sys, AVOutput* out);
