// Module start of the codec thread: brings the attached camera module to the
// current setting before the codec creates its streams. With a PTZ unit the
// dome, FCB and ZKR blocks belong to the PTZ thread; only their output format
// is set here, through the dome line.
#include <atomic>
#include <cstring>

#include "camlog.h"
#include "codec_module.h"
#include "kandor.h"
#include "module_services.h"
#include "ptz_services.h"
#include "resolutions.h"
#include "streamer.h"

#define CM_SRC "streamerCodec"

namespace {

std::atomic<int32_t> g_savedFocusLimit{0};

// The sections the start works on, copied once so that the main thread's
// stores cannot change them half-way.
struct StartSections {
  ImageSetting image;
  AeAwbSetting aeawb;
  DayNightSetting daynight;
  PrivacyMaskSetting masks;
  uint32_t tv_mode;
};

StartSections copy_sections() {
  std::lock_guard<std::mutex> guard(g_currsetLock);
  StartSections s;
  s.image = g_currset.image;
  s.aeawb = g_currset.aeawb;
  s.daynight = g_currset.daynight;
  std::memcpy(&s.masks, &g_currset.privacymask, sizeof s.masks);
  s.tv_mode = g_currset.liveview.tv_mode;
  return s;
}

// Dome block output clock: 27 MHz (2) when the picture is flipped, mirrored
// or noise-filtered, else 30 MHz (1) for PAL and 36 MHz (0) for NTSC.
int orvel_clock(const ImageSetting& image, uint32_t tv_mode) {
  if (image.flip || image.mirror || image.fnr_mode) return 2;
  return tv_mode == 1 ? 1 : 0;
}

void reapply_alarm(int, void* arg) { streamerCodec_ReapplyOrvel(arg); }

void start_orvel(const StartSections& s) {
  const int vid_type = streamerCodec_Stream1VidType();
  CamModuleLockGuard lock;
  ispOrvel_SetDigitalOutClock(orvel_clock(s.image, s.tv_mode));
  g_savedFocusLimit.store(s.image.af_limit);
  ispOrvel_SetFocusLimit(s.image.af_limit);
  ispOrvel_SoftReset();
  host_sleep_us(1000000);
  ispOrvel_SetResolution(vid_type == VID_TYPE_960 ? 8 : 7);
  host_sleep_us(5500000);
  // The block settles for a while after the reset: apply the settings again
  // once it has.
  add_alarm_event(8000, 0, reapply_alarm, nullptr);
  streamerCodec_ApplyImageOrvel(vid_type == VID_TYPE_960, &s.image);
  streamerCodec_ApplyAeAwbOrvel(&s.aeawb);
}

// The codec thread starts before the PTZ thread has opened the dome line:
// a dome start waits for it (5 s at most; 10-ms steps).
void wait_dome_line() {
  for (int i = 0; i < 500 && g_ptzDomeLine.load() <= 0; ++i) host_sleep_us(10000);
}

// Dome camera settings block: byte 3 flip/mirror, 5 noise reduction, 6
// output clock, 7 resolution.
void start_orvel_dome(const StartSections& s) {
  const int vid_type = streamerCodec_Stream1VidType();
  wait_dome_line();
  CamModuleLockGuard lock;
  const int line = g_ptzDomeLine.load();
  uint8_t block[8] = {};
  if (ptzS2C_CameraGet(line, block) != 0) {
    // Writing back a block we could not read would reset the dome's settings.
    CAM_ERR(STREAMER_TAG, CM_SRC, "Failed to read the dome camera settings\n");
    return;
  }
  if (block[3] != 0 || block[5] != 0)
    block[6] = 2;
  else
    block[6] = s.tv_mode == 1 ? 1 : 0;
  block[7] = vid_type == VID_TYPE_960 ? 1 : 0;
  uint32_t word0, word1;
  std::memcpy(&word0, block, 4);
  std::memcpy(&word1, block + 4, 4);
  ptzS2C_CameraSet(line, word0, word1);
}

void start_fcb(const StartSections& s) {
  const int model = mdlComm_GetSensorModelNumber(&g_streamer.model);
  {
    CamModuleLockGuard lock;
    ispFCB_Init();
    int monitor = -1, sync = -1;
    bool monitor_read = ispFCB_GetMonitorMode(&monitor) == 0;
    bool sync_read = ispFCB_GetSyncMode(&sync) == 0;
    // A mode that could not be read is set as if it differed.
    if (!sync_read || sync != 0) {
      ispFCB_SetSyncMode(0);
      ispFCB_GetSyncMode(&sync);
    }
    if (s.tv_mode == 0 || s.tv_mode == 1) {
      const int wanted = static_cast<int>(s.tv_mode);
      if (!monitor_read || monitor != wanted) ispFCB_SetMonitorMode(model, wanted);
    }
    // One-time fix of the auto-focus adjust data on the model that needs it.
    int protect = -1;
    if (ispFCB_GetModelCode() == 0x462 && ispFCB_GetProtectAF(&protect) == 0 && protect == 0) {
      ispFCB_EnterAdjustMode();
      ispFCB_ReleaseAdjustProtect();
      ispFCB_SetAFModeAdjustData(1);
      int data = 0;
      if (ispFCB_GetAFModeAdjustData(&data) == 0) {
        ispFCB_SetProtectAF(1);
        ispFCB_GetProtectAF(&protect);
      }
    }
    if (model == 3) ispFCB_SetPanTiltAngle(0, 0);
  }
  streamerCodec_ApplyImageFCB(&s.image);
  streamerCodec_ApplyAeAwbFCB(&s.aeawb);
  if (streamerCodec_IsAio() || model == 4)
    streamerCodec_SetDayNightFCBIr(&s.daynight);
  else
    streamerCodec_SetDayNightFCB(&s.daynight);
}

void start_zkr(const StartSections& s) {
  {
    CamModuleLockGuard lock;
    ispZKR_Init();
    int monitor = -1, cvbs = -1;
    bool monitor_read = ispZKR_GetMonitorMode(&monitor) == 0;
    bool cvbs_read = ispZKR_GetCVBSMode(&cvbs) == 0;
    if (s.tv_mode == 0 || s.tv_mode == 1) {
      const int wanted = static_cast<int>(s.tv_mode);
      if (!monitor_read || monitor != wanted) ispZKR_SetMonitorMode(wanted);
    }
    if (!cvbs_read || cvbs != 0) ispZKR_SetCVBSMode(0);
    ispZKR_SetLensShading(1);
  }
  streamerCodec_ApplyImageZKR(&s.image);
  streamerCodec_ApplyAeAwbZKR(&s.aeawb);
  streamerCodec_SetDayNightZKR(&s.daynight);
  {
    CamModuleLockGuard lock;
    ispZKR_SetMaskOff();
  }
  streamerCodec_ApplyPrivacyZKR(254, 4, &s.masks);
}

void start_block_via_dome(uint32_t tv_mode) {
  if (tv_mode != 0 && tv_mode != 1) return;
  wait_dome_line();
  CamModuleLockGuard lock;
  ptzS2C_CamResolutionSet(g_ptzDomeLine.load(), tv_mode);
}

}  // namespace

CamModuleLockGuard::CamModuleLockGuard() { commLib_MutexLock(&camModuleLock); }
CamModuleLockGuard::~CamModuleLockGuard() { commLib_MutexUnlock(&camModuleLock); }

bool streamerCodec_IsAio() {
  const char* f = g_streamer.model.form_factor;
  return strncmp(f, "AIO", sizeof g_streamer.model.form_factor) == 0;
}

int streamerCodec_Stream1VidType() {
  std::lock_guard<std::mutex> guard(g_currsetLock);
  return GetVIDResolutionType(static_cast<int>(g_currset.stream[0].width),
                              static_cast<int>(g_currset.stream[0].height));
}

int streamerCodec_SavedFocusLimit() { return g_savedFocusLimit.load(); }

int streamerCodec_ModuleStart(int module_type, int model_type) {
  const StartSections s = copy_sections();
  const bool ptz = streamer_has_ptz();
  switch (module_type) {
    case CAM_MODULE_SENSOR:
      streamerCodec_SetDayNightMT9D131(&s.daynight, model_type);
      streamerCodec_ApplyAeAwbMT9D131(&s.aeawb);
      streamerCodec_ApplyImageMT9D131(&s.image);
      return 0;
    case CAM_MODULE_ORVEL:
      if (ptz)
        start_orvel_dome(s);
      else
        start_orvel(s);
      return 0;
    case CAM_MODULE_LG1905:
      streamerCodec_ApplyImageLG1905(&s.image);
      streamerCodec_ApplyAeAwbLG1905(&s.aeawb);
      streamerCodec_SetDayNightLG1905(&s.daynight);
      streamerCodec_ApplyBlcLG1905(&s.image);
      streamerCodec_ApplyPrivacyLG1905(&s.image);
      streamerCodec_SetLanguageLG1905();
      return 0;
    case CAM_MODULE_FCB:
      if (ptz)
        start_block_via_dome(s.tv_mode);
      else
        start_fcb(s);
      return 0;
    case CAM_MODULE_ZKR:
      if (ptz)
        start_block_via_dome(s.tv_mode);
      else
        start_zkr(s);
      return 0;
    default: return -1;
  }
}

bool streamerCodec_CheckSection(const void* section, int module_type, const char* what) {
  if (!section) {
    CAM_ERR(STREAMER_TAG, CM_SRC, "Invalid Parameter%s\n", what);
    return false;
  }
  if (streamer_sensor_type() != module_type) {
    CAM_ERR(STREAMER_TAG, CM_SRC, "NOT Support Sensor\n");
    return false;
  }
  return true;
}
