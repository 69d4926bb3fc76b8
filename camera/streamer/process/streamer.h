// Module process/ (streamer_process): the process frame. Owns main's start-up
// and stop, the settings-message loop, the tick and the system-queue
// messages, the thread table and the process state below (g_currset and its
// lock, the camera-module lock, g_streamer). It calls no other folder of the
// streamer: the thread routines it starts (streamer_threads.h) are defined
// by the thread modules and bound when the daemon links, the hand-over
// receivers (StreamerHandOver) are installed by the daemon's main. Every
// other folder may include this one.
//
// Process-wide state of the streamer, owned by its main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "global_setting.h"
#include "kandor.h"
#include "streamer_threads.h"

#define STREAMER_TAG "STREAMER"

// The process copy of the global setting; libmediavault binds to it by name.
extern GlobalSetting g_currset;
// Guards section stores into g_currset and the PTZ thread's write-backs.
extern std::mutex g_currsetLock;
// Serialises commands to the dome, FCB and ZKR camera modules; created by the
// main thread before any thread starts.
extern commLib_Mutex camModuleLock;
// 1 while the codec runs (set beside SetCodecStatus(1) by the codec thread);
// the PTZ thread polls the dome block's zoom only then.
extern std::atomic<int32_t> g_streamerCodecStarted;
// Advanced by the write streamer as it works; read by the tick's watchdog.
extern std::atomic<uint64_t> g_writeStreamerProgress;

struct StreamerProcess {
  GlobalSetting* shm_set = nullptr;  // shared image (segment 238)
  void* vmd_shm = nullptr;           // 239
  void* alarm_in_shm = nullptr;      // 236
  void* motion_shm = nullptr;        // 235
  int sys_queue = -1;
  int priv_queue = -1;
  ModelParam model{};
  ModelOption option{};
  char device_uuid[40] = {};
  // E-focus seconds used (-1: expired); the tick on main counts, the codec
  // thread reads.
  std::atomic<int32_t> efocus_count{0};
  StreamerThreadSlot threads[5]{};
  char pidfile[128] = "/var/run/streamer.pid";
  // The JPEG push object (trovan): created and deleted by main, switched by
  // the codec thread, always under jpeg_push_lock (streamer_JpegPush*).
  std::mutex jpeg_push_lock;
  void* jpeg_push = nullptr;
  int tick_handle = -1;
  std::atomic<int> run{0};
};
extern StreamerProcess g_streamer;

// Prepares the rows of g_streamer.threads for the sensor type (1: codec,
// image buffer, AE/AWB, PTZ; 2-5: codec, image buffer, PTZ), each with
// attributes from pthread_attr_init, and the unstarted listener row after
// them. The number of rows to start, or -1 for another type.
int streamer_PrepareThreads(int sensor_type);
// Clears the PTZ row's run flag and waits (at most 10 s) for the thread's exit
// steps (its servers, the dome line, its pid file). Rows never started are
// only cleared.
void streamer_StopPtzThread();

// The JPEG push object shared by main and the codec thread. Set installs the
// object main created; Take removes it and returns it for main to delete (no
// switch runs on it any more once Take has returned); OnOff switches the
// installed object, if any (0, or -1 without one).
void streamer_JpegPushSet(void* handle);
void* streamer_JpegPushTake();
int streamer_JpegPushOnOff(int on);

inline int streamer_sensor_type() { return mdlComm_GetSensorType(&g_streamer.model); }
inline bool streamer_has_ptz() { return g_streamer.option.ptz_present != 0; }

// Little-endian words of a binding record by byte offset.
inline uint32_t rec_u32(const void* base, size_t off) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + off, 4);
  return v;
}
inline void rec_set_u32(void* base, size_t off, uint32_t v) { std::memcpy(static_cast<uint8_t*>(base) + off, &v, 4); }
inline uint16_t rec_u16(const void* base, size_t off) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + off, 2);
  return v;
}

// What the frame hands to the modules above it before any thread starts: the
// process setting to the codec command layer and to the live RTSP server,
// and the model to the command layer. The frame calls no module above it by
// name: the daemon's main installs the receivers before streamer_main; a
// receiver left null is skipped.
struct StreamerHandOver {
  void (*command_setting)(GlobalSetting* setting);
  void (*live_setting)(GlobalSetting* setting);
  void (*command_model)(const ModelParam* model);
};
void streamer_SetHandOver(const StreamerHandOver& receivers);

// Main entry (process frame) and the settings-message loop.
int streamer_main(int argc, char** argv);
void streamer_RunLoop();
void streamer_OnTick(int fd, void* arg);
void streamer_StopPlaybackServices();
int streamer_StartPlaybackServices();
