// Codec command layer: the only way the streamer reprograms the codec, the TV
// output, the audio path and the image pipeline. A caller fills one 36-byte
// ExtApiCommand and hands it to ExtApi_SendCommand; the command runs at once
// in the caller's thread under the layer's one mutex. Some commands write
// their results back into the record (class 2 set-size, class 10), so the
// record is request and reply.
#pragma once
#include <cstddef>
#include <cstdint>

struct GlobalSetting;
struct ModelParam;

// ---- the command record (little-endian, packed; also a wire unit) ---------
struct ExtApiCommand {
  uint16_t channel;    // 0: stream or channel index
  uint8_t cmdClass;    // 2: 1-14
  uint8_t subCommand;  // 3
  uint16_t width;      // 4
  uint16_t height;     // 6
  uint16_t paramName;  // 8
  uint8_t vppMode;     // 10: 2 LVPP (stream 1), 3 NVPP
  uint8_t valueSize;   // 11: 2 or 4; class 1 create: the input-variant flag
  uint8_t params[24];  // 12: p0 at 12 ... p11 at 34, little-endian words
};
static_assert(sizeof(ExtApiCommand) == 36);
static_assert(offsetof(ExtApiCommand, channel) == 0);
static_assert(offsetof(ExtApiCommand, cmdClass) == 2);
static_assert(offsetof(ExtApiCommand, subCommand) == 3);
static_assert(offsetof(ExtApiCommand, width) == 4);
static_assert(offsetof(ExtApiCommand, height) == 6);
static_assert(offsetof(ExtApiCommand, paramName) == 8);
static_assert(offsetof(ExtApiCommand, vppMode) == 10);
static_assert(offsetof(ExtApiCommand, valueSize) == 11);
static_assert(offsetof(ExtApiCommand, params) == 12);

// Byte offset of a parameter word inside the record.
constexpr int EXTAPI_PARAM_OFFSET = 12;

// Parameter words p0..p11 (16 bits) and 32-bit words at a record offset
// (12..32), read and written little-endian whatever the host order.
uint16_t ExtApi_GetParam16(const ExtApiCommand* cmd, int index);
void ExtApi_SetParam16(ExtApiCommand* cmd, int index, uint16_t value);
uint32_t ExtApi_GetParam32At(const ExtApiCommand* cmd, int record_offset);
void ExtApi_SetParam32At(ExtApiCommand* cmd, int record_offset, uint32_t value);

enum : uint8_t {
  EXTAPI_CLASS_SYS = 1,
  EXTAPI_CLASS_VID = 2,
  EXTAPI_CLASS_AUD = 3,
  EXTAPI_CLASS_MJPEG = 4,
  EXTAPI_CLASS_JPEG = 5,
  EXTAPI_CLASS_NET = 6,
  EXTAPI_CLASS_TV = 7,
  EXTAPI_CLASS_ISP = 8,
  EXTAPI_CLASS_AEAWB = 9,
  EXTAPI_CLASS_ZOOM = 10,
  EXTAPI_CLASS_REC = 11,
  EXTAPI_CLASS_STATUS = 12,
  EXTAPI_CLASS_DAYNIGHT = 13,
  EXTAPI_CLASS_DAYNIGHT2 = 14,
};

enum : uint8_t {
  EXTAPI_SUB_CREATE = 1,
  EXTAPI_SUB_RESET = 2,
  EXTAPI_SUB_RUN = 3,
  EXTAPI_SUB_TAKE = 4,
  EXTAPI_SUB_STOP = 5,
  EXTAPI_SUB_SETSIZE = 6,
  EXTAPI_SUB_SETCROP = 7,
  EXTAPI_SUB_SET = 8,
  EXTAPI_SUB_GET = 9,
  EXTAPI_SUB_PLAY = 10,
  EXTAPI_SUB_PLAYSTOP = 11,
};

// Video parameter names of class 2 set (the rest go to the parameter table).
enum : uint16_t {
  EXTAPI_VID_PNAME_CODEC = 2,
  EXTAPI_VID_PNAME_BITRATE = 3,
  EXTAPI_VID_PNAME_FRAMERATE = 4,
  EXTAPI_VID_PNAME_PROFILE = 5,
  EXTAPI_VID_PNAME_GOP = 6,
  EXTAPI_VID_PNAME_CBR = 7,
  EXTAPI_VID_PNAME_QUANT = 8,
  EXTAPI_VID_PNAME_CODING = 9,
  EXTAPI_VID_PNAME_PROFILE_CODING = 10,
  EXTAPI_VID_PNAME_VA_OBJTRACK_SET = 14,
  EXTAPI_VID_PNAME_VMD = 15,
  EXTAPI_VID_PNAME_TITLE = 17,
  EXTAPI_VID_PNAME_ZOOMLABEL = 18,
  EXTAPI_VID_PNAME_BLOCK = 19,
  EXTAPI_VID_PNAME_RECHECK = 20,
  EXTAPI_VID_PNAME_RECHECK_SKIP = 21,
  EXTAPI_VID_PNAME_MJPEG_QUALITY = 22,
  EXTAPI_VID_PNAME_COMMIT = 23,
  EXTAPI_VID_PNAME_KEYFRAME = 24,
  EXTAPI_VID_PNAME_SNAPSHOT = 26,
  EXTAPI_VID_PNAME_SNAP_QUALITY_RATE = 28,
  EXTAPI_VID_PNAME_SNAP_MODE = 29,
  EXTAPI_VID_PNAME_SNAP_COMMIT = 30,
};

// ---- the multi-line text block (228 bytes, little-endian) -----------------
struct BurnInBlock {
  uint32_t unused;      // 0
  uint32_t line_count;  // 4: 1-5
  uint32_t x[5];        // 8
  uint32_t y[5];        // 28
  char text[5][32];     // 48: NUL-terminated
  int32_t length[5];    // 208: 0 or less = line off
};
static_assert(sizeof(BurnInBlock) == 228);
static_assert(offsetof(BurnInBlock, line_count) == 4);
static_assert(offsetof(BurnInBlock, x) == 8);
static_assert(offsetof(BurnInBlock, y) == 28);
static_assert(offsetof(BurnInBlock, text) == 48);
static_assert(offsetof(BurnInBlock, length) == 208);

// ---- entry points -------------------------------------------------------------
// Stores the arguments into the record in this order, copies exactly 24
// parameter bytes when params is not null (otherwise the record's bytes stay),
// and runs the command. Replies are read from the record.
void ExtApi_SendCommand(ExtApiCommand* cmd, uint16_t channel, uint8_t cmdClass, uint8_t subCommand, uint8_t vppMode,
                        uint16_t width, uint16_t height, uint16_t paramName, uint8_t valueSize, const void* params);
// Runs one command under the layer's mutex; a class outside 1-14 does nothing.
void ExtApi_ProcCommand(ExtApiCommand* cmd);

// The process's setting record (RTSP port, audio words, video standard) and
// the camera model used for every model-table look-up.
void ExtApi_SetSettingPointer(GlobalSetting* setting);
void ExtApi_SetModel(const ModelParam* model);
// Stages a title text for video parameter 17 or the image-buffer base name
// of class 11 (the text is copied; length is the text's length). The next
// such command consumes it whether or not it was used.
void ExtApi_StageBurnInText(const char* text, int length);
// Copies a whole BurnInBlock for video parameter 19.
void ExtApi_StageBurnInBlock(const void* block);
// The start-up of class 1 create with the given capture size. 0.
int ExtApi_SysInit(int capture_width, int capture_height);

// ---- fail-stop -----------------------------------------------------------------
// An operation that finds the codec in an impossible state sets the system
// state to 2 and parks the calling thread for good, keeping the command mutex
// (recovery is the watchdog's reboot).

// ---- image-processing operations --------------------------------------------------
// The ISP, AeAwb and DayNight classes forward to the bare sensor's image
// loops. Those install their operations here; a null entry is skipped.
struct ExtApiDayNightParams {
  int32_t mode;  // 1 fixed when forced
  int32_t level[3];
  int32_t forced;        // the forced flag as sent
  int32_t forced_state;  // 1 = night
  int32_t force_night;   // derived: forced and state 1
  int32_t delay;
};
struct ExtApiImageOps {
  int (*isp_SetBrightness)(int level);
  int (*isp_SetGamma)(int level);
  int (*isp_SetContrast)(int level);
  int (*isp_SetGammaContrast)(int gamma, int contrast);
  int (*isp_SetSaturation)(int level, int automatic);
  int (*isp_SetEdge)(int level);
  int (*isp_WriteReg22)(int argument);
  int (*isp_SetFlip)(int on);
  int (*isp_SetMirror)(int on);
  int (*aeawb_SetAeMode)(int mode);
  int (*aeawb_SetSensitivity)(int s);
  int (*aeawb_SetLowLight)(int mode);
  int (*aeawb_SetFlicker)(int mode);
  int (*aeawb_SetShutter)(int level);
  int (*aeawb_SetGain)(int level);
  int (*aeawb_SetAwbAuto)(int mode);
  int (*aeawb_SetColourTemp)(int mode, int position);
  int (*aeawb_SetManualRgb)(uint8_t red, uint8_t blue, uint8_t green);
  // Non-zero while night is set or forced (the day/night re-apply rule).
  int (*dayNight_NightOrForced)();
  int (*dayNight_ApplyColour)();
  int (*irisProc_Enable)(int mode);
  int (*dayNight_Apply)(const ExtApiDayNightParams* params);
};
// Copied; null clears every entry.
void ExtApi_SetImageOps(const ExtApiImageOps* ops);
