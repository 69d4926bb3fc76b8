// Drivers of the attached camera blocks, as the streamer core calls them.
//
// Unless a line says otherwise an operation talks to its block synchronously
// over the block's serial line, logs its own failure, returns 0 on success and
// -1 on failure, and the core ignores the result. The core calls the drivers
// of module types 2, 4 and 5 under the camera-module lock.
// Getters write through their out-pointer only on success.
#pragma once
#include <cstdint>

// ---- module type 2: the dome camera block -------------------------------
// code 0, 1 or 2 = 36, 30 or 27 MHz output clock; -1 for another code or when
// the block refuses (the codec thread tests for -1).
int ispOrvel_SetDigitalOutClock(int code);
int ispOrvel_SoftReset();                 // two commands
int ispOrvel_Reset(int video_standard);   // defaults: zoom, clock, presets 1-16 deleted
int ispOrvel_SetResolution(int resolution);  // 7 or 8
int ispOrvel_GetFlipMirror(int* value);   // flip/mirror state 0 or 1
int ispOrvel_GetFNR(int* value);          // frame noise reduction 0 or 1
int ispOrvel_SetAperture(int auto_flag, int level);  // level 0-63
int ispOrvel_SetFNR(int mode, int level);
int ispOrvel_SetFlipMirror(int flip, int mirror);
int ispOrvel_SetFocusLimit(int near_limit);
int ispOrvel_SetAutoFocus(int on);
int ispOrvel_SetDZoom(int value);  // digital zoom, 0 = off
int ispOrvel_SetAEMode(int ae_mode, int dss_on, int daynight_mode, int daynight_level, int ir_mode);
int ispOrvel_SetDSSLimit(int limit);
int ispOrvel_SetAGCGain(int gain);
int ispOrvel_SetExposure(int level);
int ispOrvel_SetShutter(int speed);
int ispOrvel_SetBLC(int on, int level);
int ispOrvel_SetWDR(int on);
int ispOrvel_SetWDRLevel(int level);  // 0-255
int ispOrvel_SetWhiteBalance(int mode, int r_gain, int b_gain);

// ---- module type 3: the LG1905 block ------------------------------------
int ispLG1905_SetIspReset(int which);  // 1 or 2: one of the block's two ISP resets
int ispLG1905_SetBrightness(int value);
int ispLG1905_SetSharpness(int value);
int ispLG1905_SetDZoomPIP(int mode);
int ispLG1905_SetStabilizer(int on);
// Shows (on 1) or hides the user title; title is a 21-byte field.
int ispLG1905_SetTitle(int on, const char* title, int x, int y);
int ispLG1905_SetDEffect(int selector, int value);  // selector 4 = colour
int ispLG1905_IrisAdjust();
int ispLG1905_SetDayNight(int mode, int level, int dwell);  // mode 0-2
int ispLG1905_SetAEMode(int mode);
int ispLG1905_SetShutterLimit(int limit);
int ispLG1905_SetWhiteBalance(int mode, int zero, int r_gain, int b_gain);
int ispLG1905_SetBLCMode(int mode);  // 0-3
int ispLG1905_SetWDR(int level);
int ispLG1905_SetBLC(int level);
int ispLG1905_SetHSBLC(int level);
int ispLG1905_SetAGC(int mode);
int ispLG1905_SetSensUp(int mode, int level);
int ispLG1905_SetShutterSpeed(int index);
int ispLG1905_Set3DDNR(int level);
int ispLG1905_SetPrivacyMaskMode(int mode);
int ispLG1905_SetPrivacyMaskRcpMode(int mode);
int ispLG1905_SetPrivacyMaskColor(int r, int g, int b, int transparency);
int ispLG1905_Language_Mode(int code);  // 0, 4, 5, 6, 9 or 11

// ---- module type 4: the FCB block ---------------------------------------
int ispFCB_Init();  // opens the serial line, checks the model, loads the saved set-up
int ispFCB_GetModelCode();  // the block's model code (0x462 selects the auto-focus fix)
int ispFCB_GetMonitorMode(int* mode);
int ispFCB_SetMonitorMode(int model_number, int mode);  // mode 0 or 1
int ispFCB_GetSyncMode(int* mode);
int ispFCB_SetSyncMode(int mode);
// One-time auto-focus adjust-data fix.
int ispFCB_GetProtectAF(int* flag);
int ispFCB_SetProtectAF(int flag);
int ispFCB_EnterAdjustMode();
int ispFCB_ReleaseAdjustProtect();
int ispFCB_SetAFModeAdjustData(int value);
int ispFCB_GetAFModeAdjustData(int* value);
int ispFCB_SetPanTiltAngle(int pan, int tilt);  // privacy-zone reference angle
int ispFCB_Initialize(int what);                // 1: lens initialisation
int ispFCB_GetAEMode(int* mode);
// Exposure.
int ispFCB_SetAEMode(int code);  // 0-4
int ispFCB_SetAEResponse(int value);
int ispFCB_SetGainLimit(int value);
int ispFCB_SetAutoSlowShutter(int on);
int ispFCB_SetSpotAE(int on);
int ispFCB_SetSpotAEPosition(int x, int y);
int ispFCB_SetBackLight(int on);
int ispFCB_SetShutter(int value);
int ispFCB_SetIris(int value);
int ispFCB_SetGain(int value);
int ispFCB_SetBright(int value);
int ispFCB_SetWDMode(int mode);  // 0-4
// White balance.
int ispFCB_SetWhiteBalance(int mode);  // 0-9
int ispFCB_SetRGain(int value);
int ispFCB_SetBGain(int value);
// Image.
int ispFCB_SetExpCompOnOff(int on);
int ispFCB_SetExpComp(int value);
int ispFCB_SetAperture(int value);
int ispFCB_SetColorGain(int value);
int ispFCB_SetHighResolution(int on);
int ispFCB_SetHighSensitivity(int on);
int ispFCB_SetGamma(int value);
int ispFCB_SetPictureEffect(int value);
int ispFCB_SetChromaSuppress(int value);
int ispFCB_SetMirror(int on);
int ispFCB_SetPictureFlip(int on);
int ispFCB_SetNoiseReduction(int level);
int ispFCB_SetDZoom(int on);
int ispFCB_SetAFSensitivity(int value);
int ispFCB_GetPictureEffect(int* value);
int ispFCB_GetGamma(int* value);
int ispFCB_SetFocusModeModel3(int focus_mode, int near_limit, int active_time, int interval);
int ispFCB_SetFocusModeModel4(int focus_mode, int near_limit, int active_time, int interval);
// Day/night. GetICR: 0 when the block reports the infrared-cut removal on,
// 1 when off, -1 on a failed or unexpected reply.
int ispFCB_GetICR();
int ispFCB_SetICR(int on);
int ispFCB_SetAutoICR(int on);
int ispFCB_SetAutoICRLevel(int level);
int ispFCB_SetIRMode(int mode);        // 0-3
int ispFCB_SetIRCorrection(int mode);  // 0 or 1

// ---- module type 5: the ZKR block ---------------------------------------
int ispZKR_Init();  // opens the serial line, checks model and version, loads the set-up
// Output and lens.
int ispZKR_GetMonitorMode(int* mode);
int ispZKR_SetMonitorMode(int mode);
int ispZKR_GetCVBSMode(int* mode);
int ispZKR_SetCVBSMode(int mode);
int ispZKR_SetLensShading(int on);
int ispZKR_LensInitialize();
// Exposure (iris and shutter are refused unless the AE mode allows them).
int ispZKR_SetAEMode(int code);  // 0-3
int ispZKR_SetGain(int value);
int ispZKR_SetDSS(int level);
int ispZKR_SetIris(int value);
int ispZKR_SetShutter(int value);
// Backlight and wide dynamic range.
int ispZKR_SetBLC(int on);
int ispZKR_SetBLCArea(int x, int y, int width, int height);
int ispZKR_SetWDR(int on);
int ispZKR_SetWDRGainWeight(int gain, int weight);
int ispZKR_SetDWDR(int on);
// White balance.
int ispZKR_SetWhiteBalance(int mode);
int ispZKR_SetRGain(int value);
int ispZKR_SetBGain(int value);
int ispZKR_SetWBColorTemp(int value);
// Image and focus.
int ispZKR_SetBrightness(int value);
int ispZKR_SetAperture(int value);
int ispZKR_SetColorGain(int value);
int ispZKR_SetGamma(int value);
int ispZKR_SetDefog(int value);
int ispZKR_SetFlip(int value);
int ispZKR_SetMirror(int value);
int ispZKR_SetDNRLevel(int value);
int ispZKR_SetHighLightMask(int value);
int ispZKR_SetHighLightMaskArea(int level, int a, int b, int c);  // the core passes (level, 7, 5, 3)
int ispZKR_SetAFMode(int mode);  // 2 or 3
int ispZKR_SetFocusNearLimit(int value);
int ispZKR_SetDZoomMode(int on);
// Day/night.
int ispZKR_SetDayNightMode(int mode);  // 0 auto, 1 day, 2 night
int ispZKR_SetDayNightAuto(int mode, int day_to_night_level, int night_to_day_level, int delay);
int ispZKR_SetIRMode(int mode);  // 0-3
// Privacy masks.
int ispZKR_SetMaskArea(int mask_id, int left, int top, int width, int height);
int ispZKR_SetMaskColor(int mask_id, int colour_flag);
int ispZKR_SetMaskUse(int mask_id, int on);
int ispZKR_SetMaskDisplay(int on);
int ispZKR_SetMaskOff();

// ---- used by the PTZ thread ----------------------------------------------
int ispOrvel_Init();     // start-up of the dome block without dome controller
int ispLG1905_Init();    // the block's line: its descriptor (> 0), or -1
int ispLG1905_OsdKey(int key, int held);  // menu key 1-10; held 1 = pressed
int ispFCB_GetFocusAuto(int* on);         // 1 auto focus, 0 manual
int ispFCB_SetFocusAuto(int on);
int ispFCB_FocusOnePush();
int ispFCB_FocusFar(int speed);
int ispFCB_FocusNear(int speed);
int ispFCB_FocusStop();
int ispZKR_ReFocus();
int ispZKR_SendDebugKey(int key);         // menu key 1-6
