// Codec hardware layer.
#include "hal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "board_services.h"
#include "camlog.h"
#include "codec_sdk.h"
#include "kandor_host.h"
#include "mware.h"
#include "qhal.h"

// The image-processing state of the bare sensor (its own module).
int imgProc_Init();
void imgProc_ResetLoop();
// Installs the write streamer's access to the codec's bitstream memory and
// the read streamer's access to its decoders.
void hal_InstallBitstreamIo();
void hal_InstallDecoderIo();

namespace {

// The slot takes a standard and an option while the driver takes only the standard, so this
// adapter drops the option.
int tv_standard(int standard, int option) {
  (void)option;
  return setSAA7121Standard(standard);
}
// The slot's settings argument is the audio codec's sample rate.
int audio_setup(int settings) { return setAK4633(settings); }

struct HalCodec {
  MediawareInstance* mware = nullptr;
  SystemControl* sys = nullptr;
};

struct HalState {
  // hal_Init writes 1 here only after every step succeeded and hal_Close writes 0, so a start that
  // returned -1 leaves it clear and can be repeated.
  uint8_t flags = 0;  // bit 0 initialised; bits 1-3 must be clear
  uint32_t sysclk = HAL_DEFAULT_SYSCLK, secclk = HAL_DEFAULT_SECCLK, inclk = HAL_DEFAULT_INCLK;
  uint32_t loader14 = 0, loader15 = 0, loader8 = 3;
  uint8_t enabled[HAL_MAX_CODECS] = {};
  // Handle from qhalpm_open. Zero counts as a valid handle, so -1 marks "none" and users test for
  // >= 0.
  int power = -1;
  HalCodec codecs[HAL_MAX_CODECS];
  uint32_t chip_id[HAL_MAX_CODECS] = {};
  // Second pointer to codecs[0].sys, not an object of its own; hal_Close destroys the controller
  // once, through codecs[0].
  SystemControl* default_sys = nullptr;
  char firmware_file[1024] = {};
};
HalState g_hal;

// Maximum bit rates of the H.264 levels (bit/s); -1 marks numbers that are
// not levels.
int32_t level_table(int level) {
  // Levels are written as ten times their usual number, so 41 means level 4.1 and gives 50000000.
  // Gaps such as 14 or 23 fall to the default.
  switch (level) {
    case 10: return 64000;
    case 11: return 192000;
    case 12: return 384000;
    case 13: return 768000;
    case 20: return 2000000;
    case 21: return 4000000;
    case 22: return 4000000;
    case 30: return 10000000;
    case 31: return 14000000;
    case 32: return 20000000;
    case 40: return 20000000;
    case 41: return 50000000;
    case 42: return 50000000;
    case 50: return 135000000;
    case 51: return 240000000;
    default: return -1;
  }
}

// "/tmp/sysclk": up to five numbers; a number that is missing or does not fit
// a clock word keeps its default.
void read_sysclk() {
  std::string path = host_path("/tmp/sysclk");
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  // The array order is the order of the numbers in the file.
  uint32_t* words[5] = {&g_hal.sysclk, &g_hal.secclk, &g_hal.inclk, &g_hal.loader14, &g_hal.loader15};
  // With a 64-bit long, a file holding "400000000 -5 27000000" sets sysclk to 400000000, leaves
  // secclk at 180000000 because -5 is out of range, sets inclk to 27000000, and leaves both loader
  // words at 0. Text that is not a number ends the loop, so the words after it keep their defaults
  // too.
  for (uint32_t* w : words) {
    long v = 0;
    if (std::fscanf(f, "%ld\n", &v) != 1) break;
    if (v >= 0 && v <= static_cast<long>(UINT32_MAX)) *w = static_cast<uint32_t>(v);
  }
  std::fclose(f);
}

// _Exit runs no exit handlers and need not flush stdio, so both streams are flushed first;
// otherwise the message explaining the failure could be lost in a buffer.
[[noreturn]] void fatal_exit() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// Used by the failure paths of hal_Init. Resetting the handle to -1 keeps a later hal_Close from
// closing it a second time.
void close_power() {
  if (g_hal.power >= 0) qhalpm_close(g_hal.power);
  g_hal.power = -1;
}

// Shared body of the four public preset functions, which differ only in the number they pass. The
// names are looked up before the null check, so a profile above 2 prints its message even when
// there is no encoder.
int preset(int which, AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding) {
  const char* p = hal_ProfileName(profile);
  const char* c = hal_CodingName(coding);
  if (!enc) return -1;
  int rc;
  switch (which) {
    case 1: rc = AVCEncoder_SetConfigPreset1(enc, p, level, bitrate, gop, c); break;
    case 2: rc = AVCEncoder_SetConfigPreset2(enc, p, level, bitrate, gop, c); break;
    case 3: rc = AVCEncoder_SetConfigPreset3(enc, p, level, bitrate, gop, c); break;
    default: rc = AVCEncoder_SetConfigPreset4(enc, p, level, bitrate, gop, c); break;
  }
  return rc < 0 ? -1 : 0;
}

}  // namespace

int hal_DeviceNotSupported() {
  std::printf("[HAL]this dev not supported in this camera -- will skip\n");
  return -1;
}

// The initialisers are positional and must follow the member order of HalDeviceOps. Some slots
// share a signature, for instance setup_audio_codec and init_sensor, so swapping those two would
// still compile and call the wrong device.
HalDeviceOps g_halDeviceOps = {
    hal_DeviceNotSupported,
    tv_standard,
    hal_DeviceNotSupported,
    audio_setup,
    wrAK4633,
    initMT9D131,
    i2cSocWrite,
    i2cCpuWrite,
    i2cSocRead,
    i2cCpuRead,
    i2cWrite,
    i2cRead,
    {0, 0},
    0,
    0,
    0,
    -1,
};

// Runs in three stages: power, clock and load each enabled codec; read the chip ids; then create
// the Mediaware instance and system controller. Failures in the first stage close the power handle
// where one was opened and return -1, while failures in the last stage end the process.
int hal_Init() {
  if (g_hal.flags & 0x0f) return -1;
  std::memset(g_hal.chip_id, 0, sizeof(g_hal.chip_id));
  std::memset(g_hal.enabled, 0, sizeof(g_hal.enabled));
  std::memset(g_hal.firmware_file, 0, sizeof(g_hal.firmware_file));
  // The clocks and loader words go back to their defaults before the file is read, so a repeated
  // start does not inherit numbers from an earlier /tmp/sysclk.
  g_hal.loader8 = 3;
  g_hal.sysclk = HAL_DEFAULT_SYSCLK;
  g_hal.secclk = HAL_DEFAULT_SECCLK;
  g_hal.inclk = HAL_DEFAULT_INCLK;
  g_hal.loader14 = g_hal.loader15 = 0;
  std::fprintf(stderr, "\nCodec Reference Skeleton Application (built on %s at %s).\n", __DATE__, __TIME__);
  read_sysclk();
  // Only codec 0 is enabled, so the loops that test this array do their work once and the single
  // power handle is enough. Enabling a second codec would overwrite that handle.
  g_hal.enabled[0] = 1;

  for (int codec = 0; codec < HAL_MAX_CODECS; ++codec) {
    if (!g_hal.enabled[codec]) continue;
    int rc = qhalpm_open(codec, g_hal.inclk);
    if (rc < 0) {
      std::printf("qhalpm_open failed for codec %d, returned %d, inClk %d\n", codec, rc, static_cast<int>(g_hal.inclk));
      return -1;
    }
    g_hal.power = rc;
    rc = qhalpm_reset(g_hal.power);
    if (rc == -11) {
      std::printf("qhalpm_reset failed, could not detect the chip\n");
      close_power();
      return -1;
    }
    if (rc < 0) {
      std::printf("qhalpm_reset failed, returned %d\n", rc);
      close_power();
      return -1;
    }
    rc = qhalpm_setclock(g_hal.power, g_hal.sysclk, g_hal.inclk);
    if (rc < 0) {
      std::printf("qhalpm_setclock failed to set sysclk=%lu pllclk=%lu, returned %d\n",
                  static_cast<unsigned long>(g_hal.sysclk), static_cast<unsigned long>(g_hal.inclk), rc);
      close_power();
      return -1;
    }
    // The loader parameters are set before qmmloader runs, so it starts with the clocks that
    // read_sysclk may have changed.
    qmm_SetVerbose(0);
    qmm_SetParam(11, g_hal.sysclk);
    qmm_SetParam(12, g_hal.secclk);
    qmm_SetParam(13, g_hal.inclk);
    qmm_SetParam(14, g_hal.loader14);
    qmm_SetParam(15, g_hal.loader15);
    qmm_SetParam(8, g_hal.loader8);
    qmm_SetParam(16, 0);
    uint32_t size = 0;
    const uint8_t* image = hal_FirmwareImage(&size);
    // An empty file name selects the embedded image, and a non-empty one passes a null image
    // instead. The name was cleared at the top of this function, so the embedded image is used
    // here.
    rc = qmmloader(codec, g_hal.firmware_file[0] ? nullptr : image, size, g_hal.firmware_file);
    if (rc < 0) {
      std::printf("Failed to load firmware, qmmloader returned %d.\n", rc);
      close_power();
      return -1;
    }
  }

  // This loop asks all 32 codec numbers, not just the enabled ones, and ignores the results, so a
  // codec that does not answer cannot stop the start-up.
  for (int codec = 0; codec < HAL_MAX_CODECS; ++codec) qhal_read_chip_id(codec, &g_hal.chip_id[codec]);

  for (int codec = 0; codec < HAL_MAX_CODECS; ++codec) {
    if (!g_hal.enabled[codec]) continue;
    // The firmware runs from here on: a codec we cannot talk to is fatal,
    // and the failure must show in the exit status.
    MediawareInstance* m = MWare_Create(codec, 0, 0);
    if (!m) {
      std::printf("[HAL] MWare create for codec %d failed\n", codec);
      fatal_exit();
    }
    MWare_Start(m, 0);
    // The controller is created on the already started instance and takes its system_control value
    // from that instance's parameter block.
    SystemControl* sys = MWare_CreateSystemControl(codec, m, MWare_GetParamBlock(m)->system_control);
    if (!sys) {
      std::printf("[HAL] Syscontrol create for codec %d failed\n", codec);
      fatal_exit();
    }
    // Both pointers are stored together once both objects exist, so the getters never see an
    // instance without its controller.
    g_hal.codecs[codec].mware = m;
    g_hal.codecs[codec].sys = sys;
  }
  hal_InstallBitstreamIo();
  hal_InstallDecoderIo();
  g_hal.flags = 1;
  g_hal.default_sys = g_hal.codecs[0].sys;
  return 0;
}

int hal_Close() {
  int rc = 0;
  // A failed close only changes the return value: the handle is forgotten and the rest of the
  // teardown still runs.
  if (g_hal.power >= 0 && qhalpm_close(g_hal.power) < 0) rc = -1;
  g_hal.power = -1;
  HalCodec& c0 = g_hal.codecs[0];
  // The controller's handler goes before the instance that calls it.
  SystemControl_Destroy(c0.sys);
  MWare_Destroy(c0.mware);
  c0 = HalCodec{};
  g_hal.default_sys = nullptr;
  g_hal.flags = 0;
  return rc;
}

SystemControl* hal_GetSystemControl() { return g_hal.default_sys; }
MediawareInstance* hal_GetMediaware() { return g_hal.codecs[0].mware; }

uint32_t hal_GetChipId(int codec) {
  if (codec < 0 || codec >= HAL_MAX_CODECS) return 0;
  return g_hal.chip_id[codec];
}

// Before the first hal_Init this gives the compiled-in defaults, with 0 for both loader words.
void hal_GetClocks(uint32_t out[5]) {
  out[0] = g_hal.sysclk;
  out[1] = g_hal.secclk;
  out[2] = g_hal.inclk;
  out[3] = g_hal.loader14;
  out[4] = g_hal.loader15;
}

int hal_SetTvEncoder(SystemControl* sys, int standard, int option) {
  if (!sys) return -1;
  SystemControlAPI_SetParam(sys, 38, 4);
  // This is a literal, so an input clock changed through /tmp/sysclk does not alter it.
  SystemControlAPI_SetParam(sys, 23, 27000000);
  SystemControlAPI_SetParam(sys, 17, 0x1200aa);
  g_halDeviceOps.set_tv_standard(standard, option);
  return 0;
}

// The two controller parameters are written before the sensor starts and are not undone when the
// sensor fails.
int hal_SetVideoInput(SystemControl* sys, int a, int sensor_arg, int b) {
  if (!sys) return -1;
  SystemControlAPI_SetParam(sys, 15, 0x41249);
  SystemControlAPI_SetParam(sys, 16, 0);
  return hal_InitSensor(a, sensor_arg, b) == 0 ? 0 : -1;
}

// The order matters: the image-processing state is set up before the sensor starts, and its loop
// is reset only once the sensor reports success.
int hal_InitSensor(int a, int sensor_arg, int b) {
  (void)a;
  (void)b;
  imgProc_Init();
  if (g_halDeviceOps.init_sensor(sensor_arg) != 0) return -1;
  imgProc_ResetLoop();
  return 0;
}

int hal_SetAudioCodec(int a, int settings) {
  (void)a;
  g_halDeviceOps.setup_audio_codec(settings);
  return 0;
}

int hal_InitAudioCodec(int a, int settings) { return hal_SetAudioCodec(a, settings); }

int hal_SetTvStandard(int standard, int option) {
  g_halDeviceOps.set_tv_standard(standard, option);
  return 0;
}

// The lines run in array order because the read request to readbid must precede the cat that shows
// its answer. Results of the commands are not examined, so this returns 0 in every case.
int hal_WriteCodecRegs() {
  static const char* const kScript[] = {
      "echo 8 0x88 4 0x11615 >> /proc/driver/qcc/writebid",
      "echo 8 0x28 4 0x401E >> /proc/driver/qcc/writebid",
      "echo 8 0x28 4 0x511E >> /proc/driver/qcc/writebid",
      "echo 8 0x18 4 0x14B70F0 >> /proc/driver/qcc/writebid",
      "echo 8 0x18 4 >> /proc/driver/qcc/readbid",
      "cat /proc/driver/qcc/readbid",
      "echo 8 0x54 4 0x4C000000 >> /proc/driver/qcc/writebid",
  };
  for (const char* line : kScript) host_system(line);
  return 0;
}

// Success means that the pin's file could be opened; the results of the write and the read back do
// not affect the return value.
int hal_SetGpio(const char* name, int value) {
  // A pin name is one path component.
  if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
    std::printf(CAM_LOG_PREFIX12 "Failed to open %s\n", "asser", "halSystemApi", 343, name ? name : "(null)");
    return -1;
  }
  char fixed[256];
  std::snprintf(fixed, sizeof(fixed), "%s/%s", "/proc/driver/gpio/native", name);
  std::string path = host_path(fixed);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::printf(CAM_LOG_PREFIX12 "Failed to open %s\n", "asser", "halSystemApi", 343, name);
    return -1;
  }
  // The driver receives one raw byte, not a digit character: 1 is sent as 0x01, and 256 is cut to
  // 0.
  uint8_t b = static_cast<uint8_t>(value & 0xff);
  ssize_t w = write(fd, &b, 1);
  (void)w;
  uint8_t back = 0;
  ssize_t r = read(fd, &back, 1);
  (void)r;
  close(fd);
  return 0;
}

// Profile 2 and negative numbers give "high" silently; numbers above 2 give it too, after a
// message.
const char* hal_ProfileName(int profile) {
  if (profile == 0) return "baseline";
  if (profile == 1) return "main";
  if (profile > 2) std::printf("[HAL]ERR, unvalid profile");
  return "high";
}

const char* hal_CodingName(int coding) {
  switch (coding) {
    case 1: return "field";
    case 2: return "mbaff";
    case 3: return "paff";
    default: return "frame";
  }
}

int32_t hal_LevelMaxBitrate(int level) {
  if (level < 0 || level >= HAL_LEVELS) return -1;
  return level_table(level);
}

int hal_SetAvcencPreset1(AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding) {
  return preset(1, enc, profile, level, bitrate, gop, coding);
}
int hal_SetAvcencPreset2(AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding) {
  return preset(2, enc, profile, level, bitrate, gop, coding);
}
int hal_SetAvcencPreset3(AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding) {
  return preset(3, enc, profile, level, bitrate, gop, coding);
}
int hal_SetAvcencPreset4(AVCEncoder* enc, int profile, int level, uint32_t bitrate, int gop, int coding) {
  return preset(4, enc, profile, level, bitrate, gop, coding);
}

int hal_SetAvcencProfile(AVCEncoder* enc, int profile, int value) {
  const char* name = hal_ProfileName(profile);
  if (!enc) return -1;
  return AVCEncoder_SetProfile(enc, name, value) < 0 ? -1 : 0;
}

// The bit rate comes before the profile here, unlike in the preset functions. Only the low byte of
// the profile counts, so 256 selects "baseline".
int hal_SetAvcencLevel(AVCEncoder* enc, uint32_t bitrate, int profile, int level) {
  const char* name;
  switch (profile & 0xff) {
    case 0: name = "baseline"; break;
    case 1: name = "main"; break;
    case 2: name = "high"; break;
    default: std::printf("[HAL]ERR, undefined profile "); return 0;
  }
  // The table serves only to tell whether the level exists. The bit rate is not compared with the
  // maximum and goes to the SDK unchanged.
  if (hal_LevelMaxBitrate(level) < 0) {
    std::printf("[HAL]ERR, unvalid bitrate, bitrate:%d, level:%d\n", static_cast<int>(bitrate), level);
    return -1;
  }
  if (!enc) return -1;
  return AVCEncoder_SetRateLevel(enc, bitrate, name, level) < 0 ? -1 : 0;
}
