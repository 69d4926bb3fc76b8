// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The image-processing record, its lock, the AE/AWB thread and the exposure
// and white-balance operations of the bare sensor.
#include <atomic>

#include "extapi.h"
#include "extapi_internal.h"
#include "imgproc.h"
#include "imgproc_internal.h"
#include "kandor.h"
#include "kandor_host.h"
#include "streamer_threads.h"

// Settings calls and the AE/AWB thread meet in this one record. A setter takes the lock, changes
// the sensor and notes what it set. Each thread pass reads the run and day/night modes from here
// and picks between an iris step, applying a fixed day/night mode and redriving the IR-cut filter.
// The lock is a plain mutex, so a function that takes it must not be called by one that already
// holds it. Sleeps inside setters also keep the lock, which makes the thread wait for them.
ImageProcState g_imgProc;

namespace {

constexpr const char* kSrc = "aeawbProc";
// The code treats bit 0x01 of this variable as AE running and 0x04 as AWB running. The manual
// modes clear the low four bits together.
constexpr uint8_t kSeqMode = 2;  // variable 1.2
constexpr uint8_t kSeqCmd = 3;   // variable 1.3

std::mutex g_lock;

int default_video_state() { return ea_get(EA_ST_VIDEO); }
// The codec thread rewrites the state on a class-1 create: read the size it
// publishes, not the state.
void default_capture_size(int* w, int* h) { ExtApi_CaptureSize(w, h); }
// Both queries are atomic because they can be replaced while the thread is calling them. A caller
// loads the pointer once and calls what it loaded.
std::atomic<int (*)()> g_video_state{default_video_state};
std::atomic<void (*)(int*, int*)> g_capture_size{default_capture_size};

struct ShutterCell {
  uint16_t r09, r0c;
};
struct ShutterRow {
  int width, height;
  ShutterCell cell[11];
};
// One row per capture size and one cell per shutter level 0 to 10. At 1600x1200, level 3 writes
// 114 to register 0x09 and 231 to register 0x0C.
constexpr ShutterRow kShutter[] = {
    {1600, 1200, {{12, 118}, {23, 367}, {46, 64}, {114, 231}, {189, 1206}, {227, 0},
                  {377, 1018}, {453, 0}, {753, 42}, {2260, 1310}, {5649, 1346}}},
    {1280, 1024, {{13, 332}, {26, 794}, {51, 144}, {128, 1143}, {213, 1132}, {216, 0},
                  {424, 1136}, {438, 0}, {848, 622}, {2542, 978}, {6354, 1066}}},
    {1280, 720, {{26, 778}, {51, 112}, {102, 354}, {255, 1081}, {425, 554}, {507, 0},
                 {847, 518}, {1016, 0}, {1696, 312}, {5085, 476}, {12712, 598}}},
    {1152, 864, {{26, 781}, {51, 118}, {102, 366}, {255, 1008}, {425, 602}, {507, 0},
                 {847, 614}, {1016, 0}, {1696, 505}, {5085, 976}, {12711, 471}}},
};

// Width and height must both match exactly. Any other size gives null, which aeawb_SetShutter
// turns into a refusal before it touches the sensor.
const ShutterRow* shutter_row(int w, int h) {
  for (const auto& r : kShutter)
    if (r.width == w && r.height == h) return &r;
  return nullptr;
}

// Zero means that no base has been taken, so the next aeawb_SetGain adopts the gains it reads from
// the sensor as its new base.
void clear_bases() { g_imgProc.red_base = g_imgProc.green_base = g_imgProc.blue_base = 0; }

// Manual exposure: AE and AWB stop, remembering that AWB ran.
int stop_auto(int* rc) {
  g_imgProc.ae_was_on = 0;
  uint16_t mode = ip_var(1, kSeqMode, rc);
  // The flag is set here but not cleared, so stopping twice keeps the memory. A mode of 0x0F sets
  // it and writes 0x00; a second call reads 0x00 and leaves the flag at 1 for aeawb_SetAeMode to
  // use.
  if (mode & 0x04) g_imgProc.awb_was_on = 1;
  return ip_setvar(1, kSeqMode, static_cast<uint16_t>(mode & ~0x0F));
}

void install_ops() {
  ExtApiImageOps ops{};
  ops.isp_SetBrightness = isp_SetBrightness;
  ops.isp_SetGamma = isp_SetGamma;
  ops.isp_SetContrast = isp_SetContrast;
  ops.isp_SetGammaContrast = isp_SetGammaContrast;
  ops.isp_SetSaturation = isp_SetSaturation;
  ops.isp_SetEdge = isp_SetEdge;
  ops.isp_WriteReg22 = isp_WriteReg22;
  ops.isp_SetFlip = isp_SetFlip;
  ops.isp_SetMirror = isp_SetMirror;
  ops.aeawb_SetAeMode = aeawb_SetAeMode;
  ops.aeawb_SetSensitivity = aeawb_SetSensitivity;
  ops.aeawb_SetLowLight = aeawb_SetLowLight;
  ops.aeawb_SetFlicker = aeawb_SetFlicker;
  ops.aeawb_SetShutter = aeawb_SetShutter;
  ops.aeawb_SetGain = aeawb_SetGain;
  ops.aeawb_SetAwbAuto = aeawb_SetAwbAuto;
  ops.aeawb_SetColourTemp = aeawb_SetColourTemp;
  ops.aeawb_SetManualRgb = aeawb_SetManualRgb;
  ops.dayNight_NightOrForced = dayNight_NightOrForced;
  ops.dayNight_ApplyColour = dayNight_ApplyColour;
  ops.irisProc_Enable = irisProc_Enable;
  ops.dayNight_Apply = dayNight_Apply;
  ExtApi_SetImageOps(&ops);
}

}  // namespace

std::mutex& imgProc_Lock() { return g_lock; }

// A null query, or a null member in it, puts the default for that entry back. The two pointers are
// stored separately, so a reader may briefly see one new and one old.
void imgProc_SetCodecQuery(const ImgProcCodecQuery* q) {
  g_video_state.store(q && q->video_state ? q->video_state : default_video_state);
  g_capture_size.store(q && q->capture_size ? q->capture_size : default_capture_size);
}
int imgProc_VideoRunning() { return g_video_state.load()() == 5; }
void imgProc_CaptureSize(int* w, int* h) { g_capture_size.load()(w, h); }

int imgProc_Init() {
  {
    std::lock_guard lk(g_lock);
    ImageProcState& s = g_imgProc;
    s.gamma_level = s.contrast_level = s.gamma_dir = s.contrast_dir = 0;
    s.edge_level = s.brightness = s.low_light = s.ae_mode = 0;
    clear_bases();
    s.iris_state = s.target = s.prev_luma = s.prev_dir = s.win_low = s.win_high = 0;
    s.run_mode = 0;
    s.glitch_count = s.last_luma = s.trim = 0;
    s.cur_level = s.prev_level = s.new_level = 0;
    s.drive = s.base_drive = s.fine_count = s.trim_mode = 0;
    s.loop_period_us = 0;
    s.night = 0;
    s.forced_night = 0;
    s.dn_mode = 0;
    s.ae_was_on = s.awb_was_on = 0;
    // The order matters: the reset takes the iris target from the brightness that isp_InitDefaults
    // stores. Brightness 55 gives target 55 and a window of 55 to 55.
    isp_InitDefaults();
    imgProc_ResetLoop();
  }
  // The operations are published only once the record holds its defaults, so a setting that
  // arrives through them is not wiped by the initialisation above.
  install_ops();
  dcIrisInit();
  return irCutInit();
}

// The caller holds the lock; imgProc_Init and imgProc_Resume both take it first. Picture settings
// such as brightness, gamma and ae_mode survive, while the day/night mode, dwell, forced state and
// filter kind go back to zero.
void imgProc_ResetLoop() {
  ImageProcState& s = g_imgProc;
  s.iris_state = 0;
  s.prev_dir = 0;
  s.run_mode = 0;
  s.glitch_count = s.last_luma = s.trim = 0;
  s.new_level = 0;
  s.fine_count = 0;
  s.trim_mode = 0;
  s.to_night = s.to_day = 0;
  s.dn_mode = 0;
  s.dn_level = 0;
  s.dwell = 0;
  s.forced_night = 0;
  s.ir_kind = 0;
  s.ir_redrive = 0;
  s.manual_override = 0;
  s.manual_state = 0;
  s.target = s.brightness ? s.brightness : 55;
  s.prev_luma = 0;
  // The window starts with no width, so the first reading that differs from the target already
  // counts as too dark or too bright.
  s.win_low = s.win_high = s.target;
  s.loop_period_us = 100000;
  s.night = 0;
  s.drive = s.base_drive = 179;
  // Minus one means that no level has been chosen yet. irisProc_Adjust then skips its limit of one
  // level per pass and can jump straight to the level it needs.
  s.cur_level = s.prev_level = -1;
}

void imgProc_Resume() {
  dcIrisInit();
  std::lock_guard lk(g_lock);
  imgProc_ResetLoop();
}

namespace {

// dayNight_Set raises this counter under the same lock in which it stores the mode, so an
// unchanged count proves that no new mode was set in between.
uint32_t dn_commands_seen(ImageProcState& s) {
  std::lock_guard lk(g_lock);
  return s.dn_commands;
}

// The fixed day/night mode (1) has been applied and becomes 3, under the lock
// and only when no day/night command came since the pass read the mode: a
// mode such a command set is kept.
void fixed_mode_applied(ImageProcState& s, uint32_t seen) {
  std::lock_guard lk(g_lock);
  if (s.dn_commands == seen) s.dn_mode = 3;
}

}  // namespace

// Returns the microseconds to sleep before the next pass, where 0 means go again at once. Run mode
// 3 drives the iris every loop period. Run mode 0 with day/night mode 0 or 2 only measures and
// decides, and with mode 1 it applies the fixed state once and moves on to 3. Everything else just
// counts towards the next filter redrive, once a second.
int64_t aeawb_ThreadPass() {
  ImageProcState& s = g_imgProc;
  if (!imgProc_VideoRunning()) return 1000000;
  // The count is taken before the mode is read. Taken afterwards, a command landing between the
  // two reads would go unnoticed and its mode could be overwritten with 3.
  const uint32_t seen = dn_commands_seen(s);
  uint8_t run = s.run_mode.load();
  uint8_t dn = s.dn_mode.load();
  if (run == 3) {
    irisProc_Step();
    // The mode is read again because a command may have arrived during the iris step. The count in
    // seen still dates from before the step, so such a command keeps its mode.
    if (s.dn_mode.load() == 1) {
      if (s.night.load()) {
        {
          // The lock is released before dayNight_ToDay, which takes it itself; holding it across
          // the call would deadlock.
          std::lock_guard lk(g_lock);
          s.to_day = 0;
        }
        dayNight_ToDay();
      }
      fixed_mode_applied(s, seen);
    }
    std::lock_guard lk(g_lock);
    return s.loop_period_us;
  }
  if (run == 0 && (dn == 0 || dn == 2)) {
    // The pause is taken here without the lock, so settings calls can get in. The pass then
    // returns 0 because it has already waited.
    host_sleep_us(300000);
    irisProc_Step();
    return 0;
  }
  if (run == 0 && dn == 1) {
    if (s.night.load()) {
      {
        std::lock_guard lk(g_lock);
        s.to_day = 0;
      }
      dayNight_ToDay();
    }
    // Resume sets the day/night mode to 0, so marking the fixed mode as applied has to come after
    // it. In the opposite order the mode would end at 0, and the next pass would treat it as
    // automatic.
    imgProc_Resume();
    fixed_mode_applied(s, seen);
    return 0;
  }
  {
    std::lock_guard lk(g_lock);
    // At one pass a second this repeats the filter position about every 52 seconds. The counter is
    // shared with dayNight_RedriveCount, which does the same job while the iris step is running.
    // Filter kind 2 is left out.
    if (s.ir_kind != 2 && ++s.ir_redrive >= 52) {
      if (s.night.load() || s.forced_night.load())
        irCutSet(1, 0);
      else
        irCutSet(0, 1);
      irCutSet(0, 0);
      s.ir_redrive = 0;
    }
  }
  return 1000000;
}

// The run flag is looked at between passes only, so a stop waits for the current pass and its
// sleep to finish, which can take a second or more.
void* streamerAeAwb_Thread(StreamerThreadSlot* slot) {
  pidfile_create("/var/run/streamer_aeawb.pid");
  // The row's run flag ends the loop at shutdown.
  while (std::atomic_ref<int32_t>(slot->run).load(std::memory_order_acquire) != 0) {
    int64_t sleep_us = aeawb_ThreadPass();
    if (sleep_us > 0) host_sleep_us(sleep_us);
  }
  return nullptr;
}

// The 30 ms pause follows every read, failed ones included. irisProc_Measure calls this with the
// lock held, so settings calls wait for it too.
int aeawb_ReadLuma(uint16_t* out) {
  int rc = i2cCpuRead(2, 0x1B, out, 1);
  host_sleep_us(30000);
  return rc;
}

int aeawb_GetAeMode() { return g_imgProc.ae_mode; }

// Mode 1 hands exposure back to the sensor; any other mode clears only bits 0x03, so AWB keeps
// running if it was on. ae_mode is stored in both cases, and the brightness and day/night code
// choose their path by it.
int aeawb_SetAeMode(int mode) {
  std::lock_guard lk(g_lock);
  ImageProcState& s = g_imgProc;
  int rc = 0;
  s.ae_was_on = 0;
  host_sleep_us(100000);
  uint16_t seq = ip_var(1, kSeqMode, &rc);
  if (mode == 1) {
    // These are the values isp_SetBrightness writes for a brightness of 55, so a manual brightness
    // offset does not stay on top of automatic exposure.
    rc |= ip_setreg(1, 0xBF, 0);
    rc |= ip_setreg(1, 0x3C, 42);
    seq |= 0x09;
    // AWB comes back only if a manual exposure mode had stopped it. From a mode of 0x00 the result
    // is 0x0F with the flag set and 0x0B without it.
    if (s.awb_was_on) {
      seq |= 0x04;
      s.awb_was_on = 0;
    }
    seq |= 0x02;
    host_sleep_us(100000);
    rc |= ip_setvar(1, kSeqMode, seq);
    clear_bases();
  } else {
    rc |= ip_setvar(1, kSeqMode, static_cast<uint16_t>(seq & ~0x03));
  }
  s.ae_mode = static_cast<uint8_t>(mode);
  return rc;
}

int aeawb_SetSensitivity(int s) {
  // Levels 1 to 14 become 2 * (s + 1), so 1 gives 4 and 14 gives 30. Zero and below give 1, and
  // above 15 gives 31. Brightness changes save and restore this same variable, so the write has to
  // stay under the lock.
  uint16_t v = s <= 0 ? 1 : s <= 14 ? static_cast<uint16_t>(2 * (s + 1)) : s == 15 ? 22 : 31;
  std::lock_guard lk(g_lock);
  return ip_setvar(2, 0x07, v);
}

int aeawb_SetLowLight(int mode) {
  if (mode < 0 || mode > 2) return -1;
  std::lock_guard lk(g_lock);
  ImageProcState& s = g_imgProc;
  int rc = 0;
  if (mode == 1) {
    dayNight_SetAeWindow(0);
    rc |= ip_setvar(2, 0x0E, 24);
    rc |= ip_setvar(2, 0x0D, 0);
    rc |= ip_setvar(2, 0x17, 8);
    rc |= ip_setvar(1, kSeqCmd, 6);
    // With video running, register 0x48 stays at 7 across the refresh. Otherwise it is pulsed for
    // 20 ms and returned to 0 before the refresh.
    if (imgProc_VideoRunning()) {
      rc |= ip_setreg(1, 0x48, 7);
      rc |= i2cCpuSeqRefresh();
      rc |= ip_setreg(1, 0x48, 0);
    } else {
      rc |= ip_setreg(1, 0x48, 7);
      host_sleep_us(20000);
      rc |= ip_setreg(1, 0x48, 0);
      rc |= i2cCpuSeqRefresh();
    }
  } else {
    if (mode == 0) dayNight_SetAeWindow(0);
    int w = 0, h = 0;
    imgProc_CaptureSize(&w, &h);
    // The 1600-wide capture size uses 6 for all three variables and other sizes use 4.
    uint16_t v = w == 1600 ? 6 : 4;
    rc |= ip_setvar(2, 0x0E, v);
    rc |= ip_setvar(2, 0x0D, v);
    rc |= ip_setvar(2, 0x17, v);
    rc |= ip_setvar(1, kSeqCmd, 6);
    rc |= i2cCpuSeqRefresh();
    uint8_t dn = s.dn_mode.load();
    // Mode 2 asks for the night window only when day/night is fixed or night is already on. In
    // automatic mode by day the window is left alone.
    if (mode == 2 && ((dn != 0 && dn != 2) || s.night.load())) dayNight_SetAeWindow(1);
  }
  s.low_light = static_cast<uint8_t>(mode);
  return rc;
}

// Only bits 0x80 and 0x40 change and the rest are kept. Starting from 0xC5, mode 1 gives 0x45,
// mode 2 gives 0xC5 and mode 3 gives 0x85. Any other mode leaves the variable as it was but still
// sends the refresh command.
int aeawb_SetFlicker(int mode) {
  std::lock_guard lk(g_lock);
  int rc = 0;
  uint16_t v = ip_var(4, 0x04, &rc);
  if (mode == 1) {
    rc |= ip_setvar(4, 0x04, static_cast<uint16_t>(v & ~0x80));
  } else if (mode == 2) {
    rc |= ip_setvar(4, 0x04, static_cast<uint16_t>(v | 0xC0));
  } else if (mode == 3) {
    rc |= ip_setvar(4, 0x04, static_cast<uint16_t>((v & ~0x40) | 0x80));
  }
  rc |= ip_setvar(1, kSeqCmd, 6);
  return rc;
}

int aeawb_SetShutter(int level) {
  int w = 0, h = 0;
  imgProc_CaptureSize(&w, &h);
  const ShutterRow* row = shutter_row(w, h);
  // Size and level are checked before exposure and white balance are
  // stopped, so a refused shutter leaves them running.
  if (!row) {
    IMGPROC_LOG(kSrc, 590, "[AEWB] ae shutter invalid:%d, size:%dx%d\n", level, w, h);
    return -1;
  }
  if (level < 0 || level > 10) {
    IMGPROC_LOG(kSrc, 644, "[AEWB] ae shutter invalid:%d\n", level);
    return -1;
  }
  std::lock_guard lk(g_lock);
  int rc = 0;
  rc |= stop_auto(&rc);
  rc |= ip_setreg(0, 0x09, row->cell[level].r09);
  rc |= ip_setreg(0, 0x0C, row->cell[level].r0c);
  // Any value but 1 marks exposure as manual. isp_SetBrightness then writes its registers
  // directly, and the automatic day/night switch leaves the sequencer mode alone.
  g_imgProc.ae_mode = 4;
  return rc;
}

// Levels are offsets from a stored base, with 5 as neutral. With a base of 60, level 0 gives 60 -
// 300 / 6 = 10 in each colour. Level 10 gives red 60 + 335 / 6 = 115, green 60 + 335 / 8 = 101 and
// blue 60 + 335 / 5 = 127, so the result stays within seven bits.
int aeawb_SetGain(int level) {
  std::lock_guard lk(g_lock);
  ImageProcState& s = g_imgProc;
  int rc = 0;
  stop_auto(&rc);
  // Registers 0x2B and 0x2E both carry green. The base comes from 0x2B alone, and both receive the
  // same new gain while keeping their own upper bits.
  uint16_t g1 = ip_reg(0, 0x2B, &rc), b = ip_reg(0, 0x2C, &rc), r = ip_reg(0, 0x2D, &rc), g2 = ip_reg(0, 0x2E, &rc);
  uint8_t cur_r = r & 0x7f, cur_g = g1 & 0x7f, cur_b = b & 0x7f;
  int step;
  if (level == 5) {
    if (!s.red_base || !s.green_base || !s.blue_base) {
      s.red_base = cur_r;
      s.green_base = cur_g;
      s.blue_base = cur_b;
      return 0;
    }
    step = 0;
  } else {
    step = (level >= 0 && level <= 10) ? level - 5 : 0;
  }
  // The base is not taken again while one is stored, so repeated calls do not build on each other:
  // level 7 twice gives the same gains as level 7 once.
  if (!s.red_base && !s.green_base && !s.blue_base) {
    s.red_base = cur_r;
    s.green_base = cur_g;
    s.blue_base = cur_b;
  }
  int nr, ng, nb;
  if (step <= 0) {
    nr = s.red_base + (s.red_base * step) / 6;
    ng = s.green_base + (s.green_base * step) / 6;
    nb = s.blue_base + (s.blue_base * step) / 6;
  } else {
    nr = s.red_base + ((127 - s.red_base) * step) / 6;
    ng = s.green_base + ((127 - s.green_base) * step) / 8;
    nb = s.blue_base + ((127 - s.blue_base) * step) / 5;
  }
  auto put = [](uint16_t reg_value, int gain) {
    // Only the low seven bits hold the gain here. A register at 0x0120 with a new gain of 10
    // becomes 0x010A.
    return static_cast<uint16_t>((reg_value & ~0x7f) | ((gain & 0xff) & 0x7f));
  };
  ip_setreg(0, 0x2B, put(g1, ng));
  ip_setreg(0, 0x2C, put(b, nb));
  ip_setreg(0, 0x2D, put(r, nr));
  int last = ip_setreg(0, 0x2E, put(g2, ng));
  s.ae_mode = 3;
  return last;
}

int aeawb_SetAwbAuto(int mode) {
  std::lock_guard lk(g_lock);
  ImageProcState& s = g_imgProc;
  int rc = 0;
  s.awb_was_on = 0;
  uint16_t seq = ip_var(1, kSeqMode, &rc);
  // AWB is stopped before its three variables are rewritten, so it does not run on a half-changed
  // set. These values replace the single position that aeawb_SetColourTemp leaves in all three.
  rc |= ip_setvar(1, kSeqMode, static_cast<uint16_t>(seq & ~0x04));
  rc |= ip_setvar(3, 0x4F, 0);
  rc |= ip_setvar(3, 0x50, 127);
  rc |= ip_setvar(3, 0x51, 63);
  if (mode == 1) {
    seq = ip_var(1, kSeqMode, &rc);
    seq |= 0x04;
    // Set by aeawb_SetManualRgb when it stopped a running AE. Adding 0x0B to 0x04 gives 0x0F, so
    // exposure and white balance restart together.
    if (s.ae_was_on) {
      seq |= 0x0B;
      s.ae_was_on = 0;
    }
    rc |= ip_setvar(1, kSeqMode, seq);
  }
  return rc;
}

// Works in two phases: AWB runs with all three variables at one end of the range, then it is
// stopped and they are set to the wanted position. Mode 3 counts down from 127 and mode 4 up from
// 0, so position 27 ends at 100 or at 27.
int aeawb_SetColourTemp(int mode, int position) {
  if (position > 127 || position < 0) {
    IMGPROC_LOG(kSrc, 941, "[AEWB] awb temperature Error, position:%d\n", position);
    return -1;
  }
  std::lock_guard lk(g_lock);
  int rc = 0;
  g_imgProc.awb_was_on = 0;
  uint16_t seq = ip_var(1, kSeqMode, &rc);
  ip_setvar(1, kSeqMode, static_cast<uint16_t>(seq | 0x04));
  int target;
  if (mode == 3) {
    ip_setvar(3, 0x4F, 127);
    ip_setvar(3, 0x50, 127);
    ip_setvar(3, 0x51, 127);
    target = 127 - position;
  } else if (mode == 4) {
    ip_setvar(3, 0x4F, 0);
    ip_setvar(3, 0x50, 0);
    ip_setvar(3, 0x51, 0);
    target = position;
  } else {
    IMGPROC_LOG(kSrc, 971, "[AEWB] awb temperature Error, mode:%d, position:%d\n", mode, position);
    return -1;
  }
  // AWB needs time to move to the end value before it is frozen. The lock is held throughout, so
  // no other call can change the mode meanwhile.
  host_sleep_us(300000);
  rc = 0;
  seq = ip_var(1, kSeqMode, &rc);
  rc |= ip_setvar(1, kSeqMode, static_cast<uint16_t>(seq & ~0x04));
  rc |= ip_setvar(3, 0x4F, static_cast<uint16_t>(target));
  rc |= ip_setvar(3, 0x50, static_cast<uint16_t>(target));
  rc |= ip_setvar(3, 0x51, static_cast<uint16_t>(target));
  return rc;
}

// Note the argument order: red, blue, green. Green is written to both 0x6B and 0x6C, and the
// result returned is that of the last write alone.
int aeawb_SetManualRgb(uint8_t red, uint8_t blue, uint8_t green) {
  std::lock_guard lk(g_lock);
  ImageProcState& s = g_imgProc;
  s.awb_was_on = 0;
  uint16_t seq = ip_var(1, kSeqMode);
  // AE stops together with AWB below, so its running state is remembered for aeawb_SetAwbAuto to
  // restore.
  if (seq & 0x01) s.ae_was_on = 1;
  ip_setvar(1, kSeqMode, static_cast<uint16_t>(seq & ~0x0F));
  ip_setvar(3, 0x4F, 0);
  ip_setvar(3, 0x50, 127);
  ip_setvar(3, 0x51, 63);
  ip_setreg(1, 0x6A, red);
  ip_setreg(1, 0x6D, blue);
  ip_setreg(1, 0x6B, green);
  return ip_setreg(1, 0x6C, green);
}
