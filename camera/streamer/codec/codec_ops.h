// Module codec/ (streamer_codec): the codec thread and its stream and path
// operations, the command layer (extapi.h), the hardware layer (hal.h),
// Mediaware (mware.h) and the encoder events (encevent.h). It may call the
// process frame, the media path and the RTSP/RTP client. What it needs of
// the folders above it is declared here, in the interfaces it owns:
// codec_module.h (the appliers, modules/), module_services.h (the block
// drivers, modules/), ptz_services.h (the PTZ thread and the dome line, ptz/)
// and CodecLiveServer below (the live server, installed by the daemon's main).
//
// Stream and path operations of the codec thread: each turns a setting
// section into codec commands (ExtApiCommand records run through
// ExtApi_SendCommand). Results: 0, or -1 when the section is refused; a
// refused section sends nothing.
//
// The operations read the records they are given (copies the caller made)
// and never normalise a value of g_currset in place; the zoom read-back and
// the motion rectangles in stream pixels are the only values they write back
// into g_currset (under g_currsetLock).
#pragma once
#include <cstddef>
#include <cstdint>

#include "extapi.h"
#include "global_setting.h"
#include "kandor.h"

// The tail of FtpSetting (its last 64 bytes): the event-capture settings.
struct EventCaptureBlock {
  uint32_t jpg_pre_timeout;
  uint32_t jpg_pre_fps;
  uint32_t jpg_pst_timeout;
  uint32_t jpg_pst_fps;
  uint32_t jpg_quality;  // 0-4: an index into the quality table
  uint32_t jpg_size;     // jpg_size index
  uint8_t unused_24[4];
  char jpg_base_name[32];
  uint32_t jpg_suffix_name;
};
static_assert(sizeof(EventCaptureBlock) == 64);
static_assert(sizeof(FtpSetting) - offsetof(FtpSetting, jpg_pre_timeout) == 64);
static_assert(offsetof(FtpSetting, jpg_base_name) - offsetof(FtpSetting, jpg_pre_timeout) ==
              offsetof(EventCaptureBlock, jpg_base_name));
static_assert(offsetof(FtpSetting, jpg_suffix_name) - offsetof(FtpSetting, jpg_pre_timeout) ==
              offsetof(EventCaptureBlock, jpg_suffix_name));

// The 12-byte event block of the capture request (message 232).
struct EventCaptureRequest {
  uint16_t kind;    // 1 pre-event, 3 post-event
  uint16_t second;  // becomes p4
  uint16_t third;   // becomes p3
  uint8_t unused_6[6];
};
static_assert(sizeof(EventCaptureRequest) == 12);

// The live RTSP server as a codec restart sees it: the server re-reads the
// process setting, and refuses new connections while the encoders restart
// (flag 1). The codec does not call the server by name: the daemon's main
// installs these at start (rtsp_server.h: RTSPServerPortingSetSetting,
// RTSPServerSetCodecRestart); without them a restart tells no server.
struct CodecLiveServer {
  void (*set_setting)(GlobalSetting* setting);
  void (*set_codec_restart)(int value);
};
void streamerCodec_SetLiveServer(const CodecLiveServer& server);

// Operation numbers shared by the stream, TV, audio and capture paths.
enum : int {
  CODEC_OP_CREATE = 0,
  CODEC_OP_CLOSE = 1,    // event capture: close the image-buffer writer
  CODEC_OP_RECHECK = 2,  // H.264: re-check the sizes of the four records
  CODEC_OP_STOP = 3,
  CODEC_OP_RUN = 4,
  CODEC_OP_PLAY = 5,  // audio alert
  CODEC_OP_STOP_ALERT = 6,
  CODEC_OP_CAPTURE = 7,  // event capture: take pictures for an event
  CODEC_OP_SET = 8,      // audio: set the running path; also the full restart
  CODEC_OP_STOP_ALL = 9,
  CODEC_OP_RUN_ALL = 10,
};

// Motion-region operations (bits 8-15 of the region parameter).
enum : int {
  CODEC_VMD_ADD = 1,
  CODEC_VMD_DELETE = 2,
  CODEC_VMD_RECREATE = 3,
  CODEC_VMD_ENABLE = 4,
  CODEC_VMD_DETECT = 5,
};

int streamerCodec_SysCreate(const StreamRecord* stream1, int op);
// rec: one record; for CODEC_OP_RECHECK the first of four consecutive records.
int streamerCodec_H264Stream(const StreamRecord* rec, int op);
int streamerCodec_MjpegStream(const StreamRecord* rec, int op);
// Runs the record's pending window command; -1 for stream 1 or a disabled
// stream. Writes the window the codec reports back into g_currset.
int streamerCodec_StreamZoom(const StreamRecord* rec);
int streamerCodec_Title(const StreamRecord* rec);
int streamerCodec_TvOutput(const LiveViewSetting* lv, int op);
int streamerCodec_Audio(const AudioSetting* audio, int op);
// block: an EventCaptureBlock, or for CODEC_OP_CAPTURE an EventCaptureRequest.
int streamerCodec_EventJpeg(const void* block, int op);
int streamerCodec_KeyFrame(int channel);
// param: stream index (bits 0-7), operation (8-15), region id (16-23).
// rec: the stream's motion record (may be null for delete and detect);
// region: the entry of rec that has the id (add, re-create, enable).
int streamerCodec_MotionRegion(const VmdSetting* rec, uint32_t param, int region);
int streamerCodec_ZoomLabel(int x, int y, int factor);
// Positions the lines of block for stream 1's size and sends it.
int streamerCodec_GetDomeOsdLayout(BurnInBlock* block);
int streamerCodec_CreateResources(const ModelParam* model);
int streamerCodec_Restart(int op);

// ---- state shared with the codec thread ----------------------------------
// E-focus: the live-view flag is on and the e-focus budget is not used up.
bool streamerCodec_EFocusActive();
// The alert the next play or stop-alert command refers to (1-3, 0 none).
void streamerCodec_SetAlert(int number, int play_flag);
int streamerCodec_AlertNumber();
// The stream size every H.264 operation uses (1152x864 in e-focus).
void streamerCodec_StreamSize(const StreamRecord* rec, uint16_t* width, uint16_t* height);
// ---- shared by the operation files -------------------------------------------
// The 24 parameter bytes of a command as 16-bit words p0-p11.
struct CodecParams {
  uint8_t bytes[24] = {};
  void set16(int index, uint32_t value) {
    if (index < 0 || index > 11) return;
    bytes[2 * index] = static_cast<uint8_t>(value);
    bytes[2 * index + 1] = static_cast<uint8_t>(value >> 8);
  }
  // A 32-bit value over words index and index + 1, low half first.
  void set32(int index, uint32_t value) {
    set16(index, value & 0xffffu);
    set16(index + 1, value >> 16);
  }
};
// Builds one command, shows it to the tap and runs it; the record holds the
// reply afterwards.
ExtApiCommand codec_send(int channel, int cls, int sub, int vpp, int width, int height, int name, int value_size,
                         const CodecParams& params = CodecParams());
void codec_stage_text(const char* text, int length);
void codec_stage_block(const BurnInBlock* block);
// The codec system state (the low 4 bits of the state byte), for log lines.
int codec_sys_state();

// ---- the codec thread (codec_thread.cpp) ------------------------------------
struct QueueMsgHeader;
struct QueueMsgPayload;
// Handles one internal command of the private queue (0x201) as the thread's
// loop does; 300 stops the codec and ends the loop (the 299 answer is sent
// when the thread ends).
void streamerCodec_Dispatch(const QueueMsgHeader* header, const QueueMsgPayload* payload);
