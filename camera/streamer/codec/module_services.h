// Drivers of the attached camera blocks, as the streamer core calls them. The
// codec owns this interface so that it never includes the camera-module
// folder: the block drivers (modules/) implement it, bound when the daemon
// links; tests link the recording fakes (fakes/) in their place.
//
// Unless a line says otherwise an operation talks to its block synchronously
// over the block's serial line, logs its own failure, returns 0 on success and
// -1 on failure, and the core ignores the result. The core calls the drivers
// of module types 2, 4 and 5 under the camera-module lock.
// Getters write through their out-pointer only on success.
#pragma once
#include <cstdint>

// ---- module type 2: the dome camera block -------------------------------
// Driver of the block's ASCII register commands on port 3 (orvel.h has the
// command table and the exchange). The first command starts the block when
// ispOrvel_Init has not run. Exchanges return 0, -1 on a bad or refused reply
// and -2 when nothing at all came back.
int ispOrvel_Init();      // start-up; the port descriptor (> 0) or -1
int ispOrvel_InitGpio();  // "AIO" board lines GPIO 0, 64 (IR) and 66 (input); 0
// The board lines that ispOrvel_InitGpio opened: drive (0 low, else high) or
// read the level; the line request's result (-1 for a line that is not open).
int ispOrvel_SetGpio0(int level);
int ispOrvel_SetGpio64(int level);
int ispOrvel_GetGpio0();
int ispOrvel_GetGpio64();
int ispOrvel_GetGpio66();
// IR line mode 0-3: 0 both low, 1 both high, 2 GPIO 64 high, 3 GPIO 0 high.
int ispOrvel_SetIrLines(int mode);
// code 0, 1 or 2 = 36, 30 or 27 MHz output clock; -1 for another code or when
// the block refuses (the codec thread tests for -1).
int ispOrvel_SetDigitalOutClock(int code);
int ispOrvel_SoftReset();                    // two commands
int ispOrvel_Reset(int clock);               // power-on zoom 7548, the output clock code, presets 1-16 deleted
int ispOrvel_SetResolution(int resolution);  // 7 or 8; 0 whatever the reply
int ispOrvel_GetInputResolution(int* value);
int ispOrvel_SetBaudRate(int rate, int parity);      // parity 0 or 2; 0 whatever the reply
int ispOrvel_GetFirmwareVersion(int* version);       // the version word (major in the high byte)
int ispOrvel_GetFlipMirror(int* value);              // flip/mirror state 0 or 1
int ispOrvel_GetFNR(int* value);                     // frame noise reduction 0 or 1
int ispOrvel_SetAperture(int auto_flag, int level);  // level 0-63
int ispOrvel_SetFNR(int mode, int level);            // mode 0-4, level 0-15 (mode 4)
int ispOrvel_SetFlipMirror(int flip, int mirror);
int ispOrvel_SetFocusLimit(int near_limit);  // 0-4
int ispOrvel_SetAutoFocus(int on);
int ispOrvel_GetAutoFocus(int* on);  // 1 auto, 0 manual
int ispOrvel_SetDZoom(int value);    // digital zoom maximum 0-3, 0 = off
// AE mode 1 auto, 3 AGC, 4 shutter, 6 exposure; then ispOrvel_SetDayNight
// with the day/night mode (0 auto, 1 day, 2 night), level (0-2) and IR line
// mode, whose result it returns.
int ispOrvel_SetAEMode(int ae_mode, int dss_on, int daynight_mode, int daynight_level, int ir_mode);
int ispOrvel_SetDayNight(int mode, int level, int ir_mode);  // auto: -1, nothing sent
int ispOrvel_GetDayNightState();                             // 1 night, 0 day, -1 unknown or failed
// Auto focus on when the image section asks for it; the AE mode again when
// it is automatic. 0.
int ispOrvel_ReapplyFocusAndAE();
int ispOrvel_SetDSSLimit(int limit);  // 0-3
int ispOrvel_GetDSSLimit(int* index);
int ispOrvel_GetDSSStatus(int* index);
int ispOrvel_SetAGCGain(int gain);    // 0-5
int ispOrvel_SetExposure(int level);  // 0-9
int ispOrvel_SetShutter(int speed);   // 0-14
int ispOrvel_SetBLC(int on, int level);
int ispOrvel_SetWDR(int on);
int ispOrvel_SetWDRLevel(int level);  // 0-255
// mode 0-2 automatic variants, 3 manual with R and B gains 0-255; a mode
// above 3 leaves the block as it is (0).
int ispOrvel_SetWhiteBalance(int mode, int r_gain, int b_gain);
int ispOrvel_SetAwbTiming(int timing);  // 0-2
int ispOrvel_GetWbRGain(int* value);
int ispOrvel_GetWbBGain(int* value);
int ispOrvel_GetWbMode(int* value);
int ispOrvel_GetWbStatus(int* value);
// Lens moves and presets (the PTZ thread).
int ispOrvel_ZoomIn();
int ispOrvel_ZoomOut();
int ispOrvel_ZoomStop();  // also stores the position as the power-on zoom
int ispOrvel_FocusFar();
int ispOrvel_FocusNear();
int ispOrvel_FocusStop();
int ispOrvel_ExposureUp();
int ispOrvel_ExposureDown();
int ispOrvel_SetPowerOnZoom(int position);
int ispOrvel_GetZoomPosition(int* position);
// Zoom ratio 1-18 from the lens position (stored through position, which may
// be null); the exchange's result (-1, -2) when it fails.
int ispOrvel_GetZoomRatio(int* position);
int ispOrvel_SavePreset(int number);    // 1-16
int ispOrvel_GotoPreset(int number);    // 1-16
int ispOrvel_DeletePreset(int number);  // 1-16

// ---- module type 3: the LG1905 block ------------------------------------
// Driver of the block's byte frames on port 3 (lg1905.h has the command table).
// Setters send and do not wait for a reply. One lock of the driver's own
// keeps every frame whole, and a status query with its reply, so the codec
// thread and the menu handlers may call it at the same time.
int ispLG1905_Init();  // opens the port; the descriptor (> 0) or -1
// Status group 0-12: 0 or -1; group 10 gives the flag (1 or 0) or -1.
int ispLG1905_GetStatus(int group);
int ispLG1905_OsdKey(int key, int held);  // menu key 1-10; 0
int ispLG1905_SetIspReset(int which);     // 1 or 2: one of the block's two ISP resets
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
int ispLG1905_SetPrivacyMaskIndex(int index, int on);  // mask 0-7
int ispLG1905_SetPrivacyMaskRcpMode(int mode);
int ispLG1905_SetPrivacyMaskColor(int r, int g, int b, int transparency);
int ispLG1905_Language_Mode(int code);  // 0-11 (the core passes 0, 4, 5, 6, 9 or 11)

// ---- module type 4: the FCB block (fcb_*.cpp) ----------------------------
// VISCA on serial port 3. The first call with the port closed starts the
// block (ispFCB_Init). Replies are awaited up to 10 s for commands and 1 s for
// inquiries on the host clock. The driver takes no lock: every caller holds
// the camera-module lock for the whole call or sequence.
// Link and start.
int ispFCB_Init();       // the descriptor (1 or more) or -1
int ispFCB_CheckInit();  // the descriptor, starting the block when needed, or -1
// One frame of table id with count parameter bytes; nothing is read.
int ispFCB_SendCommand(int id, int count, const unsigned char* params);
// Reads one reply of length bytes (at most 32) into buffer (zero-filled by the
// caller); the count, or -1 when the block stayed silent.
int ispFCB_RecvReply(unsigned char* buffer, int length);
int ispFCB_ClearInterface();
int ispFCB_GetModelCode();            // 0x0462 (FCB-SE600), 0x045F (FCB-EH6300), 0 before a start
int ispFCB_SaveConfig(int position);  // "/mnt/user/conf.d/fcb_module.conf"
// Zoom direct; on acknowledge the position is stored.
int ispFCB_SetZoomPosition(int position);
int ispFCB_GetZoomPosition();    // the 16-bit position or -1
int ispFCB_ZoomStop();           // then reads and stores the position
int ispFCB_ZoomTele(int speed);  // 0-8 (0 standard)
int ispFCB_ZoomWide(int speed);
// Zoom level 1-20 of the block's position (stored through position when not
// null), or -1.
int ispFCB_GetZoomLevel(int* position);
int ispFCB_GetMonitorMode(int* mode);
int ispFCB_SetMonitorMode(int model_number, int mode);  // mode 0 or 1
int ispFCB_GetSyncMode(int* mode);
int ispFCB_SetSyncMode(int mode);
int ispFCB_GetRegister55(int* value);
// One-time auto-focus adjust-data fix (user-memory word 7, bit 0x1000).
int ispFCB_GetProtectAF(int* flag);
int ispFCB_SetProtectAF(int flag);
int ispFCB_EnterAdjustMode();
int ispFCB_ReleaseAdjustProtect();
int ispFCB_SetAFModeAdjustData(int value);
int ispFCB_GetAFModeAdjustData(int* value);
int ispFCB_GetUserMemory(int address, int* word);
int ispFCB_SetUserMemory(int address, int value);
// Data blocks 0-5, 16 bytes each.
int ispFCB_ReadDataBlock(int block, unsigned char* out);
int ispFCB_ReadDataBlockTimed(int block, unsigned char* out);
int ispFCB_SetPanTiltAngle(int pan, int tilt);  // privacy-zone reference angle
int ispFCB_Initialize(int what);                // 1: lens initialisation, 0: camera reset
// Focus.
int ispFCB_SetDZoom(int on);
int ispFCB_GetDZoom(int* on);
int ispFCB_FocusStop();
int ispFCB_FocusNear(int speed);  // 0-8 (0 standard)
int ispFCB_FocusFar(int speed);
int ispFCB_FocusOnePush();
int ispFCB_FocusInfinity();
int ispFCB_SetFocusAuto(int on);
int ispFCB_GetFocusAuto(int* on);
int ispFCB_SetAFMode(int mode);  // 0 normal, 1 interval, 2 zoom trigger
int ispFCB_SetAFActiveInterval(int active, int interval);
int ispFCB_SetAFSensitivity(int value);  // nonzero normal, 0 low
int ispFCB_SetFocusNearLimit(int limit);
int ispFCB_GetFocusNearLimit(int* value);
int ispFCB_GetFocusPosition(int* value);
int ispFCB_SetFocusModeModel3(int focus_mode, int near_limit, int active_time, int interval);
int ispFCB_SetFocusModeModel4(int focus_mode, int near_limit, int active_time, int interval);
// Exposure.
int ispFCB_GetAEMode(int* mode);
int ispFCB_SetAEMode(int code);  // 0-4
int ispFCB_SetAEResponse(int value);
int ispFCB_SetGainLimit(int value);
int ispFCB_SetAutoSlowShutter(int on);
int ispFCB_SetSpotAE(int on);
int ispFCB_SetSpotAEPosition(int x, int y);
int ispFCB_SetBackLight(int on);
int ispFCB_SetShutter(int value);
int ispFCB_ShutterUp();
int ispFCB_ShutterDown();
int ispFCB_ShutterReset();
int ispFCB_SetIris(int value);
int ispFCB_IrisUp();  // only in AE modes 1 and 3; 0 without a frame in others
int ispFCB_IrisDown();
int ispFCB_IrisReset();
int ispFCB_SetGain(int value);
int ispFCB_GainUp();
int ispFCB_GainDown();
int ispFCB_GainReset();
int ispFCB_SetBright(int value);
int ispFCB_BrightUp();
int ispFCB_BrightDown();
int ispFCB_BrightReset();
int ispFCB_SetWDMode(int mode);  // 0-4
int ispFCB_ExpCompUp();
int ispFCB_ExpCompDown();
int ispFCB_ExpCompReset();
int ispFCB_GetShutter(int* value);
int ispFCB_GetIris(int* value);
int ispFCB_GetGain(int* value);
int ispFCB_GetBright(int* value);
int ispFCB_GetExpComp(int* value);
int ispFCB_GetGainLimit(int* value);
int ispFCB_GetAEResponse(int* value);
int ispFCB_GetExpCompOnOff(int* on);
int ispFCB_GetBackLight(int* on);
int ispFCB_GetSpotAE(int* on);
int ispFCB_GetAutoSlowShutter(int* on);
int ispFCB_GetSpotAEPosition(int* x, int* y);
int ispFCB_GetWDMode(int* mode);
// White balance.
int ispFCB_SetWhiteBalance(int mode);  // 0-9
int ispFCB_GetWhiteBalance(int* mode);
int ispFCB_SetRGain(int value);
int ispFCB_SetBGain(int value);
int ispFCB_RGainUp();
int ispFCB_RGainDown();
int ispFCB_RGainReset();
int ispFCB_BGainUp();
int ispFCB_BGainDown();
int ispFCB_BGainReset();
int ispFCB_GetRGain(int* value);
int ispFCB_GetBGain(int* value);
// Image.
int ispFCB_SetExpCompOnOff(int on);
int ispFCB_SetExpComp(int value);
int ispFCB_SetAperture(int value);
int ispFCB_ApertureUp();
int ispFCB_ApertureDown();
int ispFCB_ApertureReset();
int ispFCB_GetAperture(int* value);
int ispFCB_SetColorGain(int value);
int ispFCB_SetColorHue(int value);
int ispFCB_GetColorGain(int* value);
int ispFCB_GetColorHue(int* value);
int ispFCB_SetHighResolution(int on);
int ispFCB_GetHighResolution(int* on);
int ispFCB_SetHighSensitivity(int on);
int ispFCB_GetHighSensitivity(int* on);
int ispFCB_SetGamma(int value);
int ispFCB_SetPictureEffect(int value);
int ispFCB_SetPictureEffectMode(int value);
int ispFCB_SetChromaSuppress(int value);
int ispFCB_GetChromaSuppress(int* value);
int ispFCB_SetMirror(int on);
int ispFCB_SetFreeze(int on);
int ispFCB_SetPictureFlip(int on);
int ispFCB_SetNoiseReduction(int level);
int ispFCB_GetNoiseReduction(int* value);
int ispFCB_GetPictureEffect(int* value);
int ispFCB_GetGamma(int* value);
// Day/night. GetICR: 0 when the block reports the infrared-cut removal on,
// 1 when off, -1 on a failed or unexpected reply.
int ispFCB_GetICR();
int ispFCB_SetICR(int on);
int ispFCB_SetAutoICR(int on);
int ispFCB_GetAutoICR(int* on);
int ispFCB_SetAutoICRLevel(int level);
int ispFCB_GetAutoICRLevel(int* value);
int ispFCB_SetIRCorrection(int mode);  // 0 or 1
// Display, titles (lines 0-10) and privacy zones.
int ispFCB_SetDisplay(int on);
int ispFCB_SetMute(int on);
int ispFCB_SetTitleLine(int line, int on);
int ispFCB_ClearTitle(int line);
int ispFCB_ClearTitleLines(int start, int end);
int ispFCB_SetTitlePosition(int x, int line, int colour, int blink);
int ispFCB_SetTitleTextLow(int line, const char* text);   // characters 1-10
int ispFCB_SetTitleTextHigh(int line, const char* text);  // characters 11-20
int ispFCB_SetOsdString(int line, const char* text);      // up to 20 characters, line on
int ispFCB_ShowZoomPosition(int position);                // X1 .. X3 on title line 0
int ispFCB_ShowZoomLevel(int level);                      // X1 .. X20 on title line 0
int ispFCB_SetPrivacyMask(int mask, int modify, int width, int height);
int ispFCB_SetPrivacyNonInterlockMask(int mask, int x, int y, int width, int height);
int ispFCB_SetPrivacyMaskColor(const int* flags, int color1, int color2);  // flags: 24 masks
int ispFCB_GetPrivacyDisplay(uint32_t* word);                              // ORs the display bitmap into word
int ispFCB_SetPrivacyDisplay(int mask, int on);
int ispFCB_SetGridCenterLine(int grid, int center);
int ispFCB_GetPower(int* on);
int ispFCB_SetPower(int on);  // power on waits up to 10 s for the block
// IR lines (GPIO 64 and 0 out, 66 in); mode 0-3.
int ispFCB_SetIRMode(int mode);
int ispFCB_GetIRMode();
int ispFCB_SetGpio0(int on);
int ispFCB_SetGpio64(int on);
int ispFCB_GetGpio0();   // level on sensor model number 4, else 0
int ispFCB_GetGpio64();  // -1 on sensor model number 4
int ispFCB_GetGpio66();  // the day/night input (inverted on model number 4)

// ---- module type 5: the ZKR block (zkr_*.cpp) ----------------------------
// VISCA-style on serial port 3; inquiry answers carry 51. The first call with
// the port closed starts the module (ispZKR_Init). A reply is given up after
// 200 polls 10 ms apart. No lock inside: callers hold the camera-module lock.
// Link and start.
int ispZKR_Init();  // opens the serial line, checks model and version, restores the zoom
int ispZKR_CheckInit();
int ispZKR_SendCommand(int id, int count, const unsigned char* params);
int ispZKR_RecvReply(unsigned char* buffer, int length);  // the count, or -1
// "/mnt/user/conf.d/zkr_module.conf": zoom, digital zoom and focus positions.
int ispZKR_SaveConfig(int zoom, int dzoom, int focus);
// Zoom, digital zoom and focus; the position setters and the zoom stop keep
// the store.
int ispZKR_ZoomMove(int speed, int direction);  // direction > 0 tele, < 0 wide, 0 stop
int ispZKR_ZoomTele(int speed);                 // speed 0 standard, 1-8
int ispZKR_ZoomWide(int speed);
int ispZKR_ZoomStop();
int ispZKR_SetZoomPosition(int position);   // 0-1295
int ispZKR_GetZoomPosition();               // the position or -1
int ispZKR_GetZoomLevel(int* position);     // level 1-20 or -1
int ispZKR_SetDZoomPosition(int position);  // 0-120
int ispZKR_GetDZoomPosition();
int ispZKR_SetDZoomLimit(int limit);
int ispZKR_GetDZoomLimit(int* value);  // ORs the limit into value
int ispZKR_SetDZoomMode(int on);
int ispZKR_GetDZoomMode(int* on);
int ispZKR_FocusMove(int speed, int direction);  // direction > 0 far, < 0 near, 0 stop
int ispZKR_FocusFar(int speed);
int ispZKR_FocusNear(int speed);
int ispZKR_FocusStop();
int ispZKR_ReFocus();
int ispZKR_SetAFMode(int mode);  // 1-3
int ispZKR_GetAFMode(int* mode);
int ispZKR_SetFocusNearLimit(int value);    // 0-12
int ispZKR_SetFocusPosition(int position);  // 0-908
int ispZKR_GetFocusPosition();
// Output and lens.
int ispZKR_GetMonitorMode(int* mode);
int ispZKR_SetMonitorMode(int mode);
int ispZKR_GetCVBSMode(int* mode);
int ispZKR_SetCVBSMode(int mode);
int ispZKR_SetLensShading(int on);
int ispZKR_LensInitialize();
int ispZKR_SendDebugKey(int key);  // 1-6
// Exposure (iris and shutter are refused unless the AE mode allows them).
int ispZKR_SetAEMode(int code);  // 0-3
int ispZKR_GetAEMode(int* mode);
int ispZKR_SetGain(int value);
int ispZKR_SetDSS(int level);
int ispZKR_SetIris(int value);
int ispZKR_SetShutter(int value);
int ispZKR_IrisStep(int up);
int ispZKR_IrisUp();
int ispZKR_IrisDown();
int ispZKR_ShutterStep(int up);
// Backlight and wide dynamic range.
int ispZKR_SetBLC(int on);
int ispZKR_SetBLCArea(int x, int y, int width, int height);
int ispZKR_GetBLCArea(int* x, int* y, int* width, int* height);
int ispZKR_SetWDR(int on);
int ispZKR_SetWDRGainWeight(int gain, int weight);
int ispZKR_SetDWDR(int on);
// White balance.
int ispZKR_SetWhiteBalance(int mode);
int ispZKR_GetWhiteBalance(int* mode);
int ispZKR_SetRGain(int value);
int ispZKR_SetBGain(int value);
int ispZKR_SetWBColorTemp(int value);
// Image.
int ispZKR_SetBrightness(int value);
int ispZKR_SetAperture(int value);
int ispZKR_SetColorGain(int value);
int ispZKR_SetGamma(int value);
int ispZKR_SetDefog(int value);
int ispZKR_SetFlip(int value);
int ispZKR_SetMirror(int value);
int ispZKR_SetRotate(int value);
int ispZKR_SetDNRLevel(int value);
int ispZKR_SetHighLightMask(int value);
// level 0-20, colour 0-7, smart level 0-15, smart delay 1-15
int ispZKR_SetHighLightMaskParam(int level, int colour, int smart_level, int smart_delay);
int ispZKR_GetHighLightMask(int* level, int* colour, int* smart_level, int* smart_delay);
// Day/night.
int ispZKR_SetDayNightMode(int mode);  // 0 auto, 1 day, 2 night
int ispZKR_GetDayNightMode(int* mode);
int ispZKR_SetDayNightAuto(int mode, int day_to_night_level, int night_to_day_level, int delay);
int ispZKR_GetDayNightAuto(int* mode, int* day_to_night_level, int* night_to_day_level, int* delay);
int ispZKR_GetICRStatus(int* status);
int ispZKR_GetICRPosition(int* value);
// Titles (lines 0-10, 15 = every line; ASCII) and the zoom level on line 0.
int ispZKR_SetTitleText(int line, int group, const char* text);
int ispZKR_SetTitleLine(int line, int on);
int ispZKR_ClearTitle(int line);
int ispZKR_SetTitlePosition(int line, int horizontal, int colour);
int ispZKR_ShowZoomLevel(int level);  // 1-20
// Privacy masks 0-7.
int ispZKR_SetMaskArea(int mask_id, int left, int top, int width, int height);
int ispZKR_GetMaskArea(int mask_id, int* left, int* top, int* width, int* height);
int ispZKR_SetMaskColor(int mask_id, int colour_flag);
int ispZKR_SetMaskTransparency(int mask_id, int value);
int ispZKR_SetMaskUse(int mask_id, int on);
int ispZKR_SetMaskDisplay(int on);
int ispZKR_GetMaskDisplay(int* on);
int ispZKR_SetPrivacyMaskWork(int on);
int ispZKR_GetPrivacyMaskWork(int* on);
int ispZKR_SetMaskOff();  // mask use off for masks 0-23, then the display off
// IR lines (GPIO 64 and 0 out, 66 in; "AIO" form factor only); mode 0-3.
int ispZKR_SetIRMode(int mode);
int ispZKR_InitIRLines();  // 0, or -1 when a line cannot be opened
int ispZKR_SetGpio0(int on);
int ispZKR_SetGpio64(int on);
int ispZKR_GetGpio66();  // the day/night input's level
