// Codec hardware layer: powers, clocks and loads the codec, creates its
// Mediaware instance and system controller, and offers the thin set-ups the
// codec command layer uses (TV encoder, video input and sensor, audio codec,
// codec register script, GPIO, H.264 encoder presets, profile and level).
// Board devices are reached through HalDeviceOps.
#pragma once
#include <cstdint>

struct AVCEncoder;
struct MediawareInstance;
struct SystemControl;

constexpr int HAL_MAX_CODECS = 32;
constexpr uint32_t HAL_DEFAULT_SYSCLK = 540000000;
constexpr uint32_t HAL_DEFAULT_SECCLK = 180000000;
constexpr uint32_t HAL_DEFAULT_INCLK = 27000000;
constexpr int HAL_LEVELS = 56;

// Board operations, one slot per device operation in this order; every slot
// is a board service or hal_DeviceNotSupported. The data words follow.
struct HalDeviceOps {
  int (*unsupported0)();
  int (*set_tv_standard)(int standard, int option);
  int (*unsupported2)();
  int (*setup_audio_codec)(int settings);
  int (*write_audio_codec)(int input_gain, int output_level);
  int (*init_sensor)(int mode);
  int (*sensor_soc_write)(uint8_t page, uint8_t reg, uint16_t value);
  int (*sensor_mcu_write)(uint8_t driver, uint8_t variable, uint16_t value, int width8);
  int (*sensor_soc_read)(uint8_t page, uint8_t reg, uint16_t* value);
  int (*sensor_mcu_read)(uint8_t driver, uint8_t variable, uint16_t* value, int width8);
  int (*i2c_write)(uint8_t reg, const uint8_t* bytes, int length);
  int (*i2c_read)(uint8_t reg, uint8_t* buffer, int length);
  int32_t status[2];
  int32_t sensor_width, sensor_height, sensor_fps;
  int32_t sensor_i2c;  // -1 until the sensor start-up opens its bus
};
extern HalDeviceOps g_halDeviceOps;

// Prints "[HAL]this dev not supported in this camera -- will skip"; -1.
int hal_DeviceNotSupported();

// Starts codec 0: 0, or -1 (the text says why; a later call may retry).
// Failures after the firmware runs end the process with a failure status.
int hal_Init();
// Destroys codec 0's system controller and Mediaware instance, closes the
// power handle and lets hal_Init run again. -1 when closing failed.
int hal_Close();
// The default (codec 0) system controller and Mediaware instance, or null.
SystemControl* hal_GetSystemControl();
MediawareInstance* hal_GetMediaware();
// Cached chip identification word of a codec.
uint32_t hal_GetChipId(int codec);

int hal_SetTvEncoder(SystemControl* sys, int standard, int option);
int hal_SetVideoInput(SystemControl* sys, int a, int sensor_arg, int b);
int hal_InitSensor(int a, int sensor_arg, int b);
int hal_SetAudioCodec(int a, int settings);
int hal_InitAudioCodec(int a, int settings);  // forwards to hal_SetAudioCodec
int hal_SetTvStandard(int standard, int option);
int hal_WriteCodecRegs();
int hal_SetGpio(const char* name, int value);

// H.264 encoder presets (profile 0 baseline, 1 main, other high; picture
// coding 1 field, 2 mbaff, 3 paff, other frame). 0, or -1 when the encoder
// is null or refused the configuration.
int hal_SetAvcencPreset1(AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding);
int hal_SetAvcencPreset2(AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding);
int hal_SetAvcencPreset3(AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding);
int hal_SetAvcencPreset4(AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding);
int hal_SetAvcencProfile(AVCEncoder* enc, int profile, int value);
// Level 0-55 indexes the level table; -1 for a level without an entry.
int hal_SetAvcencLevel(AVCEncoder* enc, uint32_t bitrate, int profile, int level);
// Name tables of the presets.
const char* hal_ProfileName(int profile);
const char* hal_CodingName(int coding);
// Maximum bit rate of an H.264 level (bit/s), -1 for a level without one.
int32_t hal_LevelMaxBitrate(int level);

// The embedded firmware image (hal_firmware.cpp; hal_Init loads it).
const uint8_t* hal_FirmwareImage(uint32_t* size);
// Clocks and loader parameters of the last hal_Init (sysclk, second clock,
// input clock, loader parameters 14 and 15).
void hal_GetClocks(uint32_t out[5]);
