// Camera-module appliers: turn the image, exposure/white-balance, day/night
// and privacy-mask sections into commands of the attached module (codec
// commands for the bare MT9D131 sensor, block drivers for the dome, LG1905,
// FCB and ZKR blocks), and the module start of the codec thread.
// The codec thread calls them through this header, which the codec owns; the
// appliers (modules/codec_module_*.cpp) implement it and may call the codec's
// command layer, the block drivers and the process state.
//
// Results: 0 on success, -1 (or -10 where stated) on a refused section.
// Appliers never rewrite the section they are given: where a value has to be
// normalised they work on a local copy.
#pragma once
#include <cstdint>

#include "global_setting.h"

// ---- shared by the appliers -------------------------------------------------
// Holds camModuleLock for its scope (the lock is not recursive: never take it
// around an applier that takes it itself). The appliers read g_currset under
// g_currsetLock, also while camModuleLock is held: never take camModuleLock
// while holding g_currsetLock.
class CamModuleLockGuard {
 public:
  CamModuleLockGuard();
  ~CamModuleLockGuard();
  CamModuleLockGuard(const CamModuleLockGuard&) = delete;
  CamModuleLockGuard& operator=(const CamModuleLockGuard&) = delete;
};
// The model's form factor is the all-in-one form ("AIO").
bool streamerCodec_IsAio();
// Stream-set-up resolution type (3 = the 960-line picture) of stream 1's size.
int streamerCodec_Stream1VidType();

// The check every applier starts with: a missing section logs "Invalid
// Parameter" followed by what ("" or "."), another module type "NOT Support
// Sensor"; false in both cases.
bool streamerCodec_CheckSection(const void* section, int module_type, const char* what);

// ---- module start (codec-thread start) ----------------------------------
int streamerCodec_ModuleStart(int module_type, int model_type);

// ---- type 1: bare MT9D131 sensor (codec commands) -----------------------
int streamerCodec_ApplyImageMT9D131(const ImageSetting* image);
int streamerCodec_ApplyAeAwbMT9D131(const AeAwbSetting* aeawb);
int streamerCodec_SetDayNightMT9D131(const DayNightSetting* dn, int model_type);
int streamerCodec_SetDayNightMT9D131Alt(const DayNightSetting* dn, int model_type);

// ---- type 2: dome camera block (called with camModuleLock held) ---------
int streamerCodec_ApplyImageOrvel(int zoom_allowed, const ImageSetting* image);
int streamerCodec_ApplyAeAwbOrvel(const AeAwbSetting* aeawb);
void streamerCodec_ReapplyOrvel(void* arg);  // event-loop alarm callback
// The dome block's focus limit as it was when the module was configured.
int streamerCodec_SavedFocusLimit();

// ---- type 3: LG1905 block ----------------------------------------------
int streamerCodec_ApplyImageLG1905(const ImageSetting* image);
int streamerCodec_ApplyAeAwbLG1905(const AeAwbSetting* aeawb);
int streamerCodec_SetDayNightLG1905(const DayNightSetting* dn);
int streamerCodec_ApplyBlcLG1905(const ImageSetting* image);
int streamerCodec_ApplyPrivacyLG1905(const ImageSetting* image);
int streamerCodec_SetLanguageLG1905();
// Menu-language code of the text in buf (32 bytes, read from the language
// file); a text that is none of the block's languages is rewritten to
// "English" and gives 0.
int streamerCodec_LG1905LanguageCode(char* buf);

// ---- type 4: FCB block (each takes camModuleLock itself) ----------------
int streamerCodec_ApplyImageFCB(const ImageSetting* image);
int streamerCodec_ApplyAeAwbFCB(const AeAwbSetting* aeawb);
int streamerCodec_SetDayNightFCB(const DayNightSetting* dn);
int streamerCodec_SetDayNightFCBIr(const DayNightSetting* dn);

// ---- type 5: ZKR block (each takes camModuleLock itself) ----------------
int streamerCodec_ApplyImageZKR(const ImageSetting* image);
int streamerCodec_ApplyAeAwbZKR(const AeAwbSetting* aeawb);
int streamerCodec_SetDayNightZKR(const DayNightSetting* dn);
int streamerCodec_ApplyPrivacyZKR(int mask_id, int action, const PrivacyMaskSetting* masks);
