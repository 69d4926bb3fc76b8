// Module ptz/ (streamer_ptz_thread, streamer_ptz_groups, streamer_ptz): the
// PTZ thread on its private queue (0x202) with its four socket servers, the
// setting groups and their answers in message box 237, the preset store, lens
// actions, supervision, dome status OSD and setup menu, and the dome line
// (dome_line.h: controller link, protocol engine, S2C). It may call the
// process frame (settings, staging, reports), the codec's operations and
// command layer and its interfaces to the block drivers (module_services.h,
// implemented in modules/), the board devices and the platform. Nothing below
// it calls it by name: the process frame starts the thread from its thread
// table and sends it PTZ_MSG_*, and the codec reaches the PTZ thread and the
// dome line only through the interface it owns (codec/ptz_services.h), bound
// when the daemon links.
//
// The PTZ thread's shared state and the entry points between its parts.
//
// The thread itself (ptz_thread.cpp: start-up, internal messages, dome
// maintenance, event-preset dispatch) and its socket servers (ptz_servers.cpp,
// ptz_onvif.cpp) run the loop and the callbacks; the setting groups with their
// box-237 answers, the preset store of the built-in zoom block, the lens
// actions, the periodic supervision, the dome status OSD and the setup menu
// are called from there. Every function here is called with the camera-module
// lock held unless its line says otherwise. Lock order: camera-module lock,
// dome-line mutex, g_currsetLock.
#pragma once
#include <sys/time.h>

#include <atomic>
#include <cstdint>

#include "pelmet.h"

// ---- process-wide state (one instance, g_ptz) ----------------------------
// Written by the thread at start-up before any server exists, then read by
// the thread and the main thread's callbacks; words changed later are atomic.
struct PtzState {
  // Model, read at start-up.
  int32_t sensorType = 0;  // 1..5
  int32_t sensorModelNumber = 0;
  bool aio = false;          // form-factor text "AIO"
  bool domePresent = false;  // ModelOption's PTZ-present word != 0

  // Dome controller.
  std::atomic<int32_t> domeId{-1};       // -1: not read yet / after an upload
  std::atomic<int32_t> domeCommByte{0};  // stored communication byte (group COMM)

  // Built-in lens state.
  std::atomic<int32_t> rememberedZoom{0xfffe};  // 0xfffe: none
  std::atomic<int32_t> afFixState{-1};          // FCB model 4 delayed focus: -1, 1 armed, 0 idle
  struct timeval afFixTime {};                  // guarded by the camera-module lock

  // Keypad of the AIO FCB model (supervision and setup menu).
  int32_t gpio63Fd = -1;      // "/dev/gpio/native/gpio063", -1 when not open
  bool keypadUsable = false;  // GPIO 63 and the AD799X both opened

  // Box 237 (PTZ_MSGBOX): written only by the PTZ thread.
  MsgBox box{};

  // ---- groups, lens, supervision ----
  // Dome protocol code as the COMM group or the dome status refresh read it
  // (0 automatic, 1 R5/R5X, 2 Pelco D/P); -1 = not known yet.
  std::atomic<int32_t> domeProtocol{-1};
  // ---- thread ----
  // The thread's private queue (its reports go there); -1 before start-up.
  std::atomic<int32_t> queue{-1};
  // 1 from the end of start-up (servers, protocol, box) to the thread's exit.
  std::atomic<int32_t> running{0};
};
extern PtzState g_ptz;

// Box-237 answers: the six header words and the 255-byte data buffer.
constexpr int kPtzBoxKey = 237;
constexpr int kPtzBoxSize = 1024;
constexpr int kPtzBoxData = 255;

// ---- setting groups (answers in box 237) ---------------------------------
// op = the message parameter's low 16 bits, item = its high 16 bits; staged =
// the record the main thread staged for the write id (nullptr for reads).
// Each returns 0; streamerPTZ_GroupCamera returns 1 when a write changed the
// resolution class (the thread then arms the 4-s report timer).
// One dispatcher for the internal ids 0x149..0x173 and 0x175..0x176 (not the
// maintenance id 0x174): calls the group of the id. Returns the group's result,
// -2 for an id that is no group.
int streamerPTZ_HandleGroup(uint32_t id, uint32_t param, const uint8_t* staged);
// Dome day/night from id 0x178: mode -1 (switching word 0), 1 or 0.
int streamerPTZ_SetDomeDayNight(int mode);

// ---- lens actions of the built-in zoom block (no dome controller) --------
// action: the command-language codes (24 tele, 25 wide, 26 far, 27 near,
// 28/29 iris, 40/45 zoom stop, 46 on the ONVIF entry, 47 focus stop, 49 iris
// stop, 74 save, 75 go); number: the preset for 74/75.
void streamerPTZ_LensBuiltinRequest(int action, int number);
void streamerPTZ_LensOnvifRecord(int action, int number);
void streamerPTZ_LensCommand(uint32_t param);       // id 0x179
void streamerPTZ_LensEventPreset(uint32_t number);  // id 0x17a, 0xfffe = return
int streamerPTZ_ZoomOrvel(int direction);
void streamerPTZ_PresetPosition(int mode, int number);  // 0 go, 1 save; 1..16

// ---- periodic work and dome OSD ------------------------------------------
// Called by the thread after each message (or none); takes the camera-module
// lock itself for each exchange (not held by the caller). Sends reports 380,
// 381, 383 and 384 through the thread's queue.
void streamerPTZ_Periodic(int queue);
// Sets the four periodic clocks to now (start-up step 7).
void streamerPTZ_ResetClocks();
int streamerPTZ_RefreshDomeInfo(int force);
int streamerPTZ_CameraSetupMenu(int key, uint32_t* address, char* name, int32_t* id);
