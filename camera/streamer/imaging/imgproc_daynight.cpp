// Day/night switching of the bare sensor: the automatic decision from the
// iris measurement's luma, fixed and manual states, and the IR-cut filter.
#include "extapi.h"
#include "imgproc.h"
#include "imgproc_internal.h"
#include "kandor_host.h"

namespace {

// The gap between the two thresholds prevents flapping. With the fixed day threshold, readings of
// 6 to 29 change nothing and clear both counters.
constexpr int kNightLuma = 5;
constexpr int kDayLuma = 30;
// In mode 2 the day threshold is picked by dn_level: level 0 returns to day at luma 48, level 4
// only at 88.
constexpr int kDayByLevel[5] = {48, 58, 68, 78, 88};
constexpr int kRedrivePasses = 52;

void release_coils(const ImageProcState& s) {
  if (s.ir_kind != 2) irCutSet(0, 0);
}

// Runs with the lock held, called from dayNight_Count. Both counters are cleared so that the way
// back starts from zero.
void to_night(ImageProcState& s) {
  if (s.ae_mode == 1 && s.dn_mode.load() == 2) {
    uint16_t seq = ip_var(1, 2);
    ip_setvar(1, 2, static_cast<uint16_t>(seq & ~0x07));
  }
  ip_setreg(1, 0x97, 8);
  irCutSet(1, 0);
  release_coils(s);
  s.to_day = 0;
  s.night = 1;
  s.to_night = 0;
}

void to_day(ImageProcState& s) {
  dayNight_SetAeWindow(0);
  // The exposure window settles before colour returns; the lock stays held.
  host_sleep_us(1000000);
  if (s.ae_mode == 1 && s.dn_mode.load() == 2) {
    ip_setreg(1, 0xBF, 0);
    ip_setreg(1, 0x3C, 42);
    uint16_t seq = ip_var(1, 2);
    ip_setvar(1, 2, static_cast<uint16_t>(seq | 0x0F));
    s.red_base = s.green_base = s.blue_base = 0;
  }
  // Under a forced night the register keeps its night value.
  if (!s.forced_night.load()) ip_setreg(1, 0x97, 0);
  irCutSet(0, 1);
  release_coils(s);
  s.to_day = 0;
  s.night = 0;
  s.to_night = 0;
}

}  // namespace

// Turns a dwell setting into a number of consecutive readings. With run mode 0 a pass sleeps about
// 331 ms, so 13, 26 and 52 passes take roughly 4.3, 8.6 and 17 seconds.
int dayNight_DwellPasses(int dwell) {
  switch (dwell) {
    case 5: return 13;
    case 10: return 26;
    case 20: return 52;
    default: return 1;  // 0, and any value the settings owner never sends
  }
}

void dayNight_SetAeWindow(int night) {
  uint16_t want = night ? 384 : 128;
  // Read and written with width8 at 0 because 384 does not fit in eight bits. The write is skipped
  // when the value is already there. The callers hold the lock.
  uint16_t cur = ip_var(2, 0x22, nullptr, 0);
  if (cur != want) ip_setvar(2, 0x22, want, 0);
}

int dayNight_NightOrForced() { return g_imgProc.night.load() || g_imgProc.forced_night.load(); }

int dayNight_ApplyColour() {
  std::lock_guard lk(imgProc_Lock());
  ImageProcState& s = g_imgProc;
  // A manual override decides alone, even against a recorded night; without one, either a forced
  // or an automatic night is enough.
  bool night = s.manual_override ? s.manual_state == 1 : (s.forced_night.load() == 1 || s.night.load());
  ip_setreg(1, 0x97, night ? 8 : 0);
  return night ? irCutSet(1, 0) : irCutSet(0, 1);
}

// Unlike to_day this takes the lock itself, so it must be called without it. A forced night makes
// it return with nothing changed.
void dayNight_ToDay() {
  std::lock_guard lk(imgProc_Lock());
  ImageProcState& s = g_imgProc;
  if (s.forced_night.load()) return;
  if (s.ae_mode == 1) {
    ip_setreg(1, 0xBF, 0);
    ip_setreg(1, 0x3C, 42);
    ip_setvar(1, 2, 0x0F);
    s.red_base = s.green_base = s.blue_base = 0;
  }
  ip_setreg(1, 0x97, 0);
  irCutSet(0, 1);
  release_coils(s);
  s.to_day = 0;
  s.night = 0;
  s.to_night = 0;
}

void dayNight_RedriveCount() {
  ImageProcState& s = g_imgProc;
  if (s.ir_kind == 2) return;
  if (++s.ir_redrive >= kRedrivePasses) {
    if (s.night.load() || s.forced_night.load())
      irCutSet(1, 0);
    else
      irCutSet(0, 1);
    irCutSet(0, 0);
    s.ir_redrive = 0;
  }
}

void dayNight_Decide(uint8_t luma) {
  ImageProcState& s = g_imgProc;
  uint8_t mode = s.dn_mode.load();
  int threshold = mode == 2 ? kDayByLevel[s.dn_level < 5 ? s.dn_level : 4] : kDayLuma;
  bool night = s.night.load();
  if ((luma <= kNightLuma && !night) || (luma >= threshold && night)) {
    dayNight_Count();
  } else {
    // One reading that does not call for a change clears both counts, so the dwell has to be met
    // by readings in a row.
    s.to_night = s.to_day = 0;
    if (mode != 2 && s.low_light == 2 && night && luma <= kNightLuma) dayNight_SetAeWindow(1);
  }
  dayNight_RedriveCount();
}

void dayNight_Count() {
  ImageProcState& s = g_imgProc;
  int n = dayNight_DwellPasses(s.dwell);
  if (!s.night.load()) {
    // The count is raised before the test, so with dwell 5 the switch comes on the 13th reading,
    // and with dwell 0 on the first.
    if (++s.to_night >= n) to_night(s);
  } else {
    if (++s.to_day >= n) to_day(s);
  }
}

int dayNight_Set(int mode, int level, int dwell, int bw_switch, int forced, int forced_state, int model_type) {
  {
    std::lock_guard lk(imgProc_Lock());
    ImageProcState& s = g_imgProc;
    // Tells a thread pass already under way that the mode it read is out of date, so it will not
    // replace the new one with 3.
    ++s.dn_commands;
    if (forced) {
      s.dn_mode = 1;
      s.forced_night = (forced_state == 1 || bw_switch) ? 1 : 0;
    } else {
      s.dn_mode = static_cast<uint8_t>(mode);
      s.forced_night = bw_switch ? 1 : 0;
    }
    // Level indexes the return-to-day thresholds: keep it inside them.
    s.dn_level = static_cast<uint8_t>(level >= 0 && level <= 4 ? level : 0);
    s.dwell = static_cast<uint8_t>(dwell);
    s.manual_override = forced ? 1 : 0;
    s.manual_state = static_cast<uint8_t>(forced_state);
    s.ir_kind = static_cast<uint8_t>(model_type);
    s.to_night = s.to_day = 0;
  }
  // Called after the block has released the lock, because dayNight_ApplyColour takes it again.
  return dayNight_ApplyColour();
}

int dayNight_Apply(const ExtApiDayNightParams* p) {
  if (!p) return -1;
  // The command layer sends mode, level, dwell, switch, forced flag, state
  // and the model type; a forced state arrives with mode already 1.
  return dayNight_Set(p->mode, p->level[0], p->level[1], p->level[2], p->forced, p->forced_state, p->delay);
}
