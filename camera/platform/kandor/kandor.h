// libkandor stand-in: the camera platform library as the camera daemons call it.
// On the camera the real library is linked instead; everything here keeps its
// names and meanings. Host seams are in kandor_host.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/time.h>

#include "kandor_epoll.h"
#include "kandor_files.h"
#include "kandor_host.h"
#include "kandor_list.h"
#include "kandor_queue.h"
#include "kandor_th.h"
#include "kandor_timefmt.h"
#include "kandor_users.h"
#include "queue_msg.h"

// ---- message queues ------------------------------------------------------
// One queue message is one System V message laid out as
//   long mtype            = header.destination
//   QueueMsgHeader (20 bytes, host order)
//   QueueMsgPayload head (12 bytes) + header.length data bytes, only when kind > 0
// A receiver clamps header.length to the data bytes that actually arrived, so
// a short message can never be read past its end.
int OpenMsgQueue(int key);
void RemoveMessage(int queue, long type);
int CloseMsgQueue(int queue);
// Negative on error. Never blocks (a full queue is an error).
int SendQDXMessage(int queue, const QueueMsgHeader* header, const QueueMsgPayload* payload);
// Takes one message of the type; > 0 when one was taken, 0 when none, < 0 on error.
// payload may be null (the payload is dropped); otherwise it must hold a whole
// QueueMsgPayload.
int RecvQDXMessage(int queue, long type, QueueMsgHeader* header, QueueMsgPayload* payload);
int RecvQDXMessageWait(int queue, long type, QueueMsgHeader* header, QueueMsgPayload* payload);
// Header-only ready message {destination, own, MSG_MODULE_READY, 0, 0}.
constexpr uint32_t MSG_MODULE_READY = 1;
int SendQDXReady(int queue, uint32_t own, uint32_t destination);
// Builds and sends one message (kind from the arguments: no data and no param
// pointer -> 0, param only -> 1, data -> 2).
int kd_send(int queue, uint32_t dst, uint32_t src, uint32_t id, const uint32_t* param, const void* data,
            uint32_t length);

// ---- shared memory -------------------------------------------------------
// Attaches an existing segment of at least size bytes; returns its id or -1.
int cmLib_SharedMemOpen(int key, int size, void** address);
// Creates (or attaches) a segment, owner-only; returns its id or -1.
int cmLib_SharedMemCreate(int key, int size, void** address);
int cmLib_SharedMemClose(void* address);

// ---- model description ---------------------------------------------------
// Read from "/etc/model.conf" (key=value lines) under the host root; defaults
// below when the file or a key is missing:
//   model_name=QDX-1080   form_factor=BOX   sensor_type=1   sensor_model_number=0
//   model_type=1   input_resol=12   ptz=0   resolution=2   buyer=   tvmode=0
//   buyer_code=(empty)   day_night=1
//   focus=(1 for camera-module types 4 and 5, else 0)   brightness=1
//   saturation=1   contrast=1   sharpness=1   white_balance=1
// (buyer_code: the buyer text; day_night: the model's day/night capability
// word that the day/night pages show as day_night_use; focus ... white_balance:
// the image controls the model offers, 1 = offered.)
//
// ModelOption is a block of 32-bit words; word N is at byte 4 * N.
struct ModelOption {
  uint8_t unused_0[80];
  uint32_t focus_use;      // word 20: non-zero when the lens has a focus control
  uint32_t ptz_present;    // word 21 (byte 84): non-zero when a PTZ unit (dome controller) is present
  uint32_t day_night_use;  // word 22: day/night capability word (1: the model switches day/night)
  uint8_t unused_92[16];
  uint32_t brightness_use;  // word 27: 1 when brightness can be set
  uint32_t saturation_use;  // word 28: 1 when colour saturation can be set
  uint32_t contrast_use;    // word 29: 1 when contrast can be set
  uint32_t sharpness_use;   // word 30: 1 when sharpness can be set
  uint8_t unused_124[16];
  uint32_t wb_use;  // word 35: 1 when the white balance can be set
  uint8_t unused_144[16];
};
static_assert(sizeof(ModelOption) == 160);
static_assert(offsetof(ModelOption, focus_use) == 4 * 20 && offsetof(ModelOption, ptz_present) == 84);
static_assert(offsetof(ModelOption, brightness_use) == 4 * 27 && offsetof(ModelOption, sharpness_use) == 4 * 30);
static_assert(offsetof(ModelOption, wb_use) == 4 * 35);

// The model description (1480 bytes; the factory page reads rows of the
// model table by these offsets). The words after the option block are this
// stand-in's own: callers read them through mdlComm_*.
struct ModelParam {
  char model_name[32];           // +0
  char buyer_code[32];           // +32
  char resolution[32];           // +64: resolution class text ("1", "1.3", "2")
  char form_factor[32];          // +96: "BOX", "VANDAL", "ZOOM", "PTZ", "AIO"
  char desc[256];                // +128
  char erp[32];                  // +384
  char b_model[32];              // +416: the model whose files an import takes
  uint8_t option_block[160];     // +448: the part GetModelOption fills from
  uint32_t sensor_type;          // +608: camera-module type 1-5
  uint32_t sensor_model_number;  // 3 or 4 for the FCB block
  uint32_t model_type;
  uint32_t input_resol;  // resolution class of the capture
  uint8_t unused_624[848];
  uint32_t tvmode;   // +1472: 0 NTSC, other PAL
  uint32_t offered;  // +1476: 0 = left out of the factory's model list
};
static_assert(sizeof(ModelParam) == 1480);
static_assert(offsetof(ModelParam, form_factor) == 96 && offsetof(ModelParam, b_model) == 416);
static_assert(offsetof(ModelParam, option_block) == 448 && offsetof(ModelParam, tvmode) == 1472);

int GetModelParam(ModelParam* model);
int GetModelOption(void* option_block, ModelOption* option);
int mdlComm_GetSensorType(const ModelParam* model);
int mdlComm_GetSensorModelNumber(const ModelParam* model);
int mdlComm_GetModelType(const ModelParam* model);
int mdlComm_GetInputResol(const ModelParam* model);
// Range of an image item of camera-module type sensor_type: items 1
// brightness, 2 colour saturation, 3 contrast, 4 sharpness, 8 white-balance
// gain. 0, or -1 when the module has no such item.
int cmISP_GetLimit(int item, int sensor_type, int* minimum, int* maximum, int* def);
// Resolution classes: 1 320x240, 2 352x240, 3 352x288, 4 640x480, 5 720x480,
// 6 720x576, 7 1280x720, 8 1280x960, 9 1152x864, 10 1280x1024, 11 1600x1200,
// 12 1920x1080; 0 unknown.
int mdlComm_GetResol(int width, int height);
int mdlComm_GetSize(int resol, uint16_t* width, uint16_t* height);

// ---- event loop (runs on the thread that calls event_loop) ---------------
using kd_event_cb = void (*)(int fd, void* arg);
int init_event_loop();
// One turn: readable descriptors, then due timers and alarms. timeout_flag is
// accepted for the platform's signature; a turn never blocks.
int event_loop(int timeout_flag);
// Periodic timer; returns a handle (> 0) or -1.
int add_timer_event(int period_ms, int flags, kd_event_cb cb, void* arg);
int add_alarm_event(int delay_ms, int flags, kd_event_cb cb, void* arg);
int add_fd_event(int fd, int flags, int unused, kd_event_cb cb, void* arg);
int remove_event(int handle);

// ---- time ----------------------------------------------------------------
long get_cur_sys();  // seconds
// Microseconds since *since (negative when the clock went back).
long long CalTimeDiff(const struct timeval* since);

// ---- misc ----------------------------------------------------------------
using commLib_Mutex = pthread_mutex_t;
int commLib_MutexInit(commLib_Mutex* m);
int commLib_MutexLock(commLib_Mutex* m);
int commLib_MutexUnlock(commLib_Mutex* m);
int commLib_MutexDestroy(commLib_Mutex* m);
int commLib_StartWatchdogModule(int queue, uint32_t module, uint32_t report_to);
// Codec status word other processes read ("/var/run/codec_status").
int SetCodecStatus(int status);
int CheckCodecStatus();
// E-focus budget flag ("/mnt/user/conf.d/efocus_expired").
int CheckEFocusExpired();
int MakeEFocusExpired();
int cmLib_GenerateDeviceUUID(char* out /* at least 37 bytes */);
int GetMacAddr(char* out /* 32 bytes */);
int pidfile_create(const char* path);
int pidfile_remove(const char* path);
// Persistent logs under "/mnt/user/log/". Never pass secrets.
void PrintYAFFSLog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void PrintYAFFSDeveloperLog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// syslog stand-in ("/var/log/syslog" under the host root).
void cam_syslog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Each of these logs is bounded like the camera's flash and syslog ring: once
// a file passes this many bytes it becomes "NAME.1" (replacing the older one)
// and the next line starts a new file, so a daemon that logs every second
// keeps at most two files' worth.
constexpr long kLogFileLimit = 1L << 20;

// ---- picture sizes and motion-region rectangles ----------------------------
// The numberings are those of resolutions.h: classes for mdlComm_*, VID types
// for GetVIDResolutionType and the rectangle records.

// VID type of a picture size (3 = the 960-line picture); 12 when not supported.
int GetVIDResolutionType(int width, int height);

// Largest resolution class a stream may use when stream 1 is of class
// stream1_resol (the capture class at codec start). stream_index 0..3, or
// MDL_STREAM_SNAPSHOT for the snapshot path. 0: no such stream (unknown model,
// class or index). Stream 1 and the snapshot take stream 1's class; the
// sub-streams follow the picture's shape: wide (1280x720, 1920x1080) pictures
// allow 1280x720, 1280x720 and 720x480, the others 640x480, 640x480 and 320x240.
constexpr int MDL_STREAM_SNAPSHOT = 100;
int mdlComm_GetMaxResol(const ModelParam* model, int stream1_resol, int stream_index);

// Motion-region rectangles. A record is five 32-bit words
//   {word 0, left, top, right, bottom}
// Pages keep rectangles in a standard frame per camera module, named by the
// module constant: the VID type of that frame, or 0 when the module's pages
// already use stream pixels.
constexpr int MG_RECT_WORDS = 5;
constexpr int32_t MG_BASE_MT9D131 = 1;  // module type 1: 1920x1080 frame
constexpr int32_t MG_BASE_ORVEL = 5;    // module type 2: 1152x864 frame
constexpr int32_t MG_BASE_LG_1905 = 1;  // module type 3: 1920x1080 frame
constexpr int32_t MG_BASE_FCB = 0;      // module types 4 and 5: stream pixels
// Modified (stream) conversion: out[0] = the stream's VID type (set by the
// caller), in = {module constant, standard rectangle}; fills out[1..4] with
// the rectangle in stream pixels, scaled down (truncating) and clamped to the
// stream picture.
// Standard conversion: in = {the stream's VID type, rectangle in stream
// pixels}; out = {module constant, standard rectangle}: the stream rectangle
// clamped to the picture, then each edge the smallest standard coordinate
// that the modified conversion maps back onto it.
// Both return 0, or -1 (out untouched) for a null record, an unsupported VID
// type or a word 0 that is not this module's constant. out may be in.
int GetMGRectModifiedVID_MT9D131(int32_t* out, const int32_t* in);
int GetMGRectModifiedVID_Orvel(int32_t* out, const int32_t* in);
int GetMGRectModifiedVID_LG_1905(int32_t* out, const int32_t* in);
int GetMGRectModifiedVID_FCB(int32_t* out, const int32_t* in);
int GetMGRectStandardVID_MT9D131(int32_t* out, const int32_t* in);
int GetMGRectStandardVID_Orvel(int32_t* out, const int32_t* in);
int GetMGRectStandardVID_LG_1905(int32_t* out, const int32_t* in);
int GetMGRectStandardVID_FCB(int32_t* out, const int32_t* in);

// FCB privacy-mask rectangles. Both take a whole mask entry (its rectangle in
// the block's coordinates) and the frame the block masks in (the pages pass
// 1920 x 1080).
//   Standard: keeps the rectangle inside the frame: left and right clamped
//             to 0..width, top and bottom to 0..height. Nothing else changes.
//   Screen:   writes the block's own form of the rectangle into the entry's
//             four reserved words (bytes 128-143): the centre relative to the
//             frame centre, x then y, and the half width and half height,
//             each rounded toward zero:
//               (left + right) / 2 - width / 2, (top + bottom) / 2 - height / 2,
//               (right - left) / 2, (bottom - top) / 2
//             The rectangle and the other fields stay as they are.
// Both return 0, or -1 (entry untouched) for a null entry or a width or
// height below 1.
struct PrivacyMaskEntryFcb;
int GetPrivacymaskRectStandard_FCB(PrivacyMaskEntryFcb* entry, int width, int height);
int GetPrivacymaskRectScreen_FCB(PrivacyMaskEntryFcb* entry, int width, int height);
