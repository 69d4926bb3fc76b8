// Module imaging/ (streamer_imaging): the image loops of the bare sensor. It
// may call the codec's command layer (codec/), the process frame and the
// board services; the codec thread and the settings reach it through the
// routines below.
//
// Image loops of the bare MT9D131 module: the process-wide image-processing
// record and lock, the AE/AWB thread, exposure and white balance (aeawb_),
// the DC-iris loop (irisProc_), the ISP picture settings (isp_) and the
// day/night switching (dayNight_). All sensor access goes through the board
// services.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

struct StreamerThreadSlot;

struct ImageProcState {
  uint8_t gamma_level;     // 0-14, 255 = not yet set
  uint8_t contrast_level;  // 0-14, 255 = not yet set
  uint8_t gamma_dir;       // 1 ascending, 2 descending
  uint8_t contrast_dir;
  uint8_t edge_level;
  uint8_t brightness;  // luma value of the brightness level
  uint8_t low_light;
  uint8_t ae_mode;  // 1 auto, 2 held, 3 manual gain, 4 manual shutter
  uint8_t red_base, green_base, blue_base;
  // DC iris.
  uint8_t iris_state;
  uint8_t target;
  uint8_t prev_luma;
  uint8_t prev_dir;
  uint8_t win_low, win_high;
  std::atomic<uint8_t> run_mode;  // 0 stopped, 3 running; written unlocked
  uint8_t glitch_count;
  uint8_t last_luma;
  uint8_t trim;
  int8_t cur_level, prev_level, new_level;
  uint8_t drive;
  uint8_t base_drive;
  uint8_t fine_count;
  uint8_t trim_mode;
  uint32_t loop_period_us;
  // Day/night; night and forced night are read by the command layer unlocked.
  std::atomic<uint8_t> night;
  uint8_t to_night, to_day;
  std::atomic<uint8_t> dn_mode;  // 0/2 automatic, 1 fixed (then 3)
  uint32_t dn_commands;          // day/night commands applied (under the lock)
  uint8_t dn_level;
  uint8_t dwell;
  std::atomic<uint8_t> forced_night;
  uint8_t ir_kind;
  uint8_t ir_redrive;
  uint8_t manual_override;
  uint8_t manual_state;
  uint8_t ae_was_on;
  uint8_t awb_was_on;
};

extern ImageProcState g_imgProc;
// Non-recursive; held by every operation that touches the sensor.
std::mutex& imgProc_Lock();

// ---- what the loops ask of the codec layer ----------------------------------
// Video state (5 = running) and the capture size given to the start-up. The
// defaults read the codec command layer; tests install their own.
struct ImgProcCodecQuery {
  int (*video_state)();
  void (*capture_size)(int* width, int* height);
};
void imgProc_SetCodecQuery(const ImgProcCodecQuery* query);  // null: defaults
int imgProc_VideoRunning();
void imgProc_CaptureSize(int* width, int* height);

// ---- state and thread ---------------------------------------------------------
int imgProc_Init();
void imgProc_ResetLoop();
void imgProc_Resume();
// One pass of the thread loop; returns the microseconds it wants to sleep.
int64_t aeawb_ThreadPass();
void* streamerAeAwb_Thread(StreamerThreadSlot* slot);

// ---- exposure and white balance ---------------------------------------------------
int aeawb_ReadLuma(uint16_t* out);
int aeawb_GetAeMode();
int aeawb_SetAeMode(int mode);
int aeawb_SetSensitivity(int s);
int aeawb_SetLowLight(int mode);
int aeawb_SetFlicker(int mode);
int aeawb_SetShutter(int level);
int aeawb_SetGain(int level);
int aeawb_SetAwbAuto(int mode);
int aeawb_SetColourTemp(int mode, int position);
int aeawb_SetManualRgb(uint8_t red, uint8_t blue, uint8_t green);

// ---- DC iris ----------------------------------------------------------------------
int irisProc_Step();
int irisProc_Measure(int* direction, uint8_t* luma);
int irisProc_Adjust(int direction, uint8_t luma);
void irisProc_SetState(int direction, uint8_t luma);
int irisProc_FineStep(int direction, uint8_t luma, int level);
void irisProc_SetTarget(uint8_t target);
int irisProc_Enable(int mode);

// ---- ISP ----------------------------------------------------------------------------
constexpr int ISP_GAMMA = 1;
constexpr int ISP_CONTRAST = 2;
constexpr uint8_t ISP_LEVEL_UNSET = 255;
extern const uint8_t kIspGamma[15][19];
extern const uint8_t kIspContrast[15][19];
void isp_InitDefaults();
int isp_SetEdge(int level);
int isp_SetSaturation(int level, int automatic);
int isp_SetBrightness(int level);
int isp_SetGamma(int level);
int isp_SetContrast(int level);
int isp_SetGammaContrast(int gamma, int contrast);
void isp_UpdateDirection(int which, int value);
int isp_WriteToneCurve(int which, int level);  // lock held by the caller
int isp_MergeKnee(int g, int c, int p);
int isp_WriteReg22(int argument);
int isp_SetFlip(int on);
int isp_SetMirror(int on);

// ---- day/night ----------------------------------------------------------------------
struct ExtApiDayNightParams;
void dayNight_SetAeWindow(int night);  // lock held by the caller
int dayNight_ApplyColour();
void dayNight_ToDay();
void dayNight_Decide(uint8_t luma);  // lock held by the caller
void dayNight_Count();               // lock held by the caller
void dayNight_RedriveCount();        // lock held by the caller
int dayNight_NightOrForced();
// The day/night command: mode, level, dwell, black-and-white switch, forced
// flag, forced state, model type.
int dayNight_Set(int mode, int level, int dwell, int bw_switch, int forced, int forced_state, int model_type);
int dayNight_Apply(const ExtApiDayNightParams* params);
int dayNight_DwellPasses(int dwell);
