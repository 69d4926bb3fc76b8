// wsdevd's PTZ and imaging layers: the record channel to the streamer's PTZ
// thread and the dome queries through the system manager and box 237
// (onvif_ptz_channel.cpp), the PTZ configuration and its preset table
// (onvif_ptz.cpp, onvif_ptz_preset.cpp), the imaging cache (onvif_imaging.cpp).
#pragma once
#include <cstdint>
#include <mutex>

#include "ptz_onvif_record.h"
#include "web_ids.h"  // PTZ_MSGBOX, PTZ_MSGBOX_SIZE: the box shared with the web daemon

// ---- record channel ("/tmp/sckptz_onvif.0") ---------------------------------
// Full-scale position units of the streamer.
constexpr double PTZ_PAN_UNITS = 153599, PTZ_TILT_UNITS = 42666, PTZ_ZOOM_UNITS = 16383;

int onvifMesg_ConnectPtz();
// Sends the record (connecting first); for command 254 reads the answer into
// it. 0, or -1 when the record was not delivered or no answer came.
int onvifMesg_SendPtzRecord(PtzOnvifRecord* record);
// Drops the connection (the next record connects again).
void onvifMesg_ClosePtz();

void ovAPI_PTZ_ContinuousMove(float pan, float tilt, float zoom, int timeout_ms);
void ovAPI_PTZ_AbsoluteMove(double pan, double tilt, double zoom);
// 0 with the position of the dome's answer; -1 when the camera gives none
// (only the model-3 dome answers 254) or it did not come.
int ovAPI_PTZ_GetPosition(double* pan, double* tilt, double* zoom);
void ovAPI_PTZ_SetDefaultSpeed(float pan, float tilt, float zoom);
void ovAPI_PTZ_GotoPreset(int number);
void ovAPI_PTZ_StorePreset(int number);  // command 5
void ovAPI_PTZ_ClearPreset(int number);  // command 6
void ovAPI_IMG_FocusMove(float speed);
// Position units <-> the generic spaces.
void ovAPI_PTZ_ToUnits(double pan, double tilt, double zoom, int32_t* pu, int32_t* tu, int32_t* zu);
void ovAPI_PTZ_FromUnits(int32_t pu, int32_t tu, int32_t zu, double* pan, double* tilt, double* zoom);

// ---- dome queries (box 237) ---------------------------------------------------
// Polls of the box and the pause after each empty one: 15 s in all, so that
// a query ends before the tunnel's 20-s relay does.
constexpr int PTZ_BOX_POLLS = 150, PTZ_BOX_POLL_US = 100000;
int ovAPI_PtzBoxOpen();
// Sends message id (with the data block for the write ids 622, 627, 628,
// 632) and waits for the answer: 0 with at most answer_size bytes copied
// into answer (answer may be null), -1 when none came (the box is cleared).
int ovAPI_PtzBoxQuery(uint32_t id, uint32_t param, const void* data, uint32_t length, void* answer,
                      uint32_t answer_size);
// The dome write messages: id, parameter and the block (the system manager
// gets kind 2). <0 on a send failure. Callers hold g_settingsLock.
int onvifMesg_SendDomeBlock(int queue, uint32_t id, uint32_t param, const void* data, uint32_t length);

// ---- PTZ configuration and presets --------------------------------------------
constexpr int PTZ_MAX_PRESETS = 240, PTZ_PRESET_TEXT = 12;
struct PtzPresetEntry {
  uint32_t defined;
  char token[PTZ_PRESET_TEXT];  // zero-padded; 12 characters leave no terminator
  char name[PTZ_PRESET_TEXT];
};
struct PtzConfigRecord {
  char name[128];
  char token[128];
  char node_token[128];
  float cont_pantilt_default;
  float cont_zoom_default;
  float pan_speed, tilt_speed, zoom_speed;
  char timeout[16];
  PtzPresetEntry preset[PTZ_MAX_PRESETS];
};
// Guards the configuration record and its preset table.
extern std::mutex g_ptzConfigLock;
extern PtzConfigRecord g_ptzConfig;

// The configuration as answered (also a part of the media profiles).
class tt__PTZConfiguration;
tt__PTZConfiguration* gsAPI_PTZ_GetConfiguration(struct soap* soap);

// PTZ support: module type 4, or the PTZ word (1 = dome controller attached).
int ovAPI_PTZ_IsSupported();
int ovAPI_PTZ_DomeWord();
// Called once by main before the threads start.
void ovAPI_PTZ_InitConfiguration();
int ovAPI_PTZ_GetMaxPresets();
// Preset table (callers hold g_ptzConfigLock).
int ovAPI_PTZ_RefreshPresets();
int ovAPI_PTZ_FindPreset(const char* token);
void ovAPI_PTZ_ResetPresets();
// "PRESET-%03d" of number into out (13 bytes).
void ovAPI_PTZ_DefaultToken(int number, char* out);

// ---- imaging -----------------------------------------------------------------------
void ovAPI_IMG_Init();
