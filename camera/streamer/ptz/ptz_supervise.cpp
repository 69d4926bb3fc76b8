// Periodic supervision of the camera module and the dome, run by the PTZ
// thread after each message: zoom-level display, dome status refresh, the
// day/night control of the all-in-one models from the day/night input line,
// the delayed one-push focus of the FCB model 4 and the keypad menu of the
// all-in-one FCB camera. Every module and dome exchange takes the
// camera-module lock; the reports go out through the thread's queue.
#include <sys/time.h>

#include "codec_module.h"
#include "codec_ops.h"
#include "streamer.h"
#include "streamer_mesg.h"
#include "board_devices.h"
#include "module_services.h"
#include "board_gpio.h"
#include "kandor.h"
#include "kandor_host.h"
#include "ptz_groups_internal.h"

using namespace ptzg;

namespace {

// Watches the camera block or the dome between messages and brings it in line with the settings.
// streamerPTZ_Periodic picks a branch by sensor type and dome presence; the branch polls the
// device, updates display or IR state and queues reports. The branches share g_sv, which holds
// clocks, latches and counters and has no lock of its own, so calls must come from one thread,
// with streamerPTZ_ResetClocks run first. Settings are copied anew on the passes, so a change
// takes effect without a message. Where the module and settings locks are both held, the module
// lock is taken first.
constexpr long long kMainPeriodUs = 200000;
constexpr long long kZoomPeriodUs = 200000;
constexpr long long kDomePeriodUs = 1000000;
constexpr long long kDelayedFocusUs = 2000000;
// Night mode is left on the 28th pass that reads a nonzero GPIO 66. At the main period that is 28
// x 0.2 = 5.6 s or a little more, but fcb_aio_daynight counts thread passes, which have no such
// period.
constexpr int kLightPasses = 27;

struct Supervision {
  struct timeval zoom_clock {
  }, main_clock{}, dome_clock{};
  // Points for failed polls. Once they pass a threshold, the next good answer reports the module
  // set-up and clears them.
  int error_score = 0;
  // -1 is no valid reading, so the first good one differs from it and is acted on.
  int last_fcb_level = -1, last_zkr_level = -1;
  int last_icr = -1;
  // first_pass turns true once the automatic mode has been entered; false makes the next automatic
  // pass program the block again.
  bool night_latch = false, day_latch = false, first_pass = false;
  int light_counter = 0;
  // Keypad of the all-in-one FCB camera.
  bool menu_active = false;
  int last_key = 2;
  int key_state = 2;
  int gpio63_level = 0;
};
Supervision g_sv;

// The clock restarts from now, not from the missed deadline, so a late pass is not followed by a
// burst of catch-up passes.
bool ran_out(struct timeval& clock, long long period_us) {
  if (CalTimeDiff(&clock) <= period_us) return false;
  host_gettimeofday(&clock);
  return true;
}

void report(int queue, uint32_t id) { streamerMesg_PtzReport(queue, id, nullptr); }

// The bound is tested before adding: with (2, 9) a score of 9 becomes 11 and then stays, with (1,
// 4) it stops at 5.
void raise_score(int by, int while_at_most) {
  if (g_sv.error_score <= while_at_most) g_sv.error_score += by;
}

// ---- dome block (sensor type 2) --------------------------------------------

void orvel_zoom_poll(int queue) {
  if (!ran_out(g_sv.zoom_clock, kZoomPeriodUs)) return;
  if (g_streamerCodecStarted.load() == 0) return;
  int ratio;
  {
    CamModuleLockGuard lock;
    ratio = ispOrvel_GetZoomRatio(nullptr);
  }
  if (ratio >= 1 && ratio <= 18) {
    // The camera answers again after failures. The label is left for the next poll, since this
    // pass ends with the report.
    if (g_sv.error_score > 3) {
      report(queue, PTZ_REPORT_MODULE_SETUP);
      g_sv.error_score = 0;
      return;
    }
    g_sv.error_score = 0;
    if (ratio != g_ptzLastZoomFactor.load()) {
      streamerCodec_ZoomLabel(0, 0, ratio);
      g_ptzLastZoomFactor.store(ratio);
    }
  } else if (ratio == -1) {
    raise_score(1, 9);
  } else if (ratio == -2) {
    raise_score(2, 9);
  }
}

void orvel_daynight() {
  if (!g_ptz.aio) return;
  if (!ran_out(g_sv.main_clock, kMainPeriodUs)) return;
  const DayNightSetting dn = currset_copy(&GlobalSetting::daynight);
  // A manual or forced mode drops the count, so a return to automatic starts counting from 0.
  if (dn.dnn_mode != 0 || dn.forced_flag != 0) {
    g_sv.light_counter = 0;
    return;
  }
  const AeAwbSetting ae = currset_copy(&GlobalSetting::aeawb);
  const int slow = word_at(&ae, 64);
  CamModuleLockGuard lock;
  const int state = ispOrvel_GetDayNightState();
  if (state == -1) {
    raise_score(1, 9);
    return;
  }
  {
    // The settings lock is nested inside the module lock here; taking them the other way round
    // elsewhere could deadlock.
    std::lock_guard<std::mutex> guard(g_currsetLock);
    g_currset.daynight.dnn_state = state;
  }
  if (state == 1) {
    if (!g_sv.night_latch) {
      ispOrvel_SetAEMode(ae.ae_mode, slow, 2, 1, dn.ae_dnn_irmode);
      g_sv.night_latch = true;
    }
    g_sv.day_latch = false;
    if (ispOrvel_GetGpio66() == 0) {
      ispOrvel_SetIrLines(dn.ae_dnn_irmode);
    } else if (g_sv.light_counter >= kLightPasses) {
      // Leaving night also frees night_latch, so if the camera still answers state 1 the AE mode
      // is set once more.
      ispOrvel_SetDayNight(1, 1, 0);
      g_sv.light_counter = 0;
      g_sv.night_latch = false;
    } else {
      ++g_sv.light_counter;
    }
  } else if (state == 0 && !g_sv.day_latch) {
    ispOrvel_SetAEMode(ae.ae_mode, slow, dn.dnn_mode, 1, dn.ae_dnn_irmode);
    ispOrvel_SetIrLines(0);
    g_sv.day_latch = true;
    g_sv.light_counter = 0;
    g_sv.night_latch = false;
  }
}

// With score false only a silent dome (0xff) has an effect; the error score is left to the callers
// that use it.
void dome_refresh(int queue, bool score) {
  int rc;
  {
    CamModuleLockGuard lock;
    rc = streamerPTZ_RefreshDomeInfo(0);
  }
  if (rc == 0xff) {
    report(queue, PTZ_REPORT_DOME_SILENT);
  } else if (score && rc == 0) {
    if (g_sv.error_score > 1) report(queue, PTZ_REPORT_MODULE_SETUP);
    g_sv.error_score = 0;
  } else if (score && rc == -2) {
    raise_score(1, 4);
  }
}

// ---- FCB block (sensor type 4) ------------------------------------------------

void keypad_key(int queue) {
  if (!g_ptz.keypadUsable || g_sv.gpio63_level != 0 || !g_sv.menu_active) return;
  const int key = ad799xGetKeyValue();
  // Only a change of key counts. Key 2 is remembered but not passed on, so the readings 4, 4, 2, 4
  // reach the menu twice, while a failed read (-1) changes nothing.
  if (key == -1 || key == g_sv.last_key) return;
  g_sv.last_key = key;
  if (key == 2) return;
  char title[21] = {};
  uint32_t address = 0;
  int32_t id = 0;
  int rc;
  {
    CamModuleLockGuard lock;
    rc = streamerPTZ_CameraSetupMenu(key, &address, title, &id);
  }
  if (rc <= 0) return;
  bool title_changed = false, network_changed = false;
  {
    std::lock_guard<std::mutex> guard(g_currsetLock);
    OsdSetting& osd = g_currset.osd;
    if (std::strncmp(osd.osd_title, title, sizeof osd.osd_title) != 0 || static_cast<int32_t>(osd.osd_id) != id) {
      std::memset(osd.osd_title, 0, sizeof osd.osd_title);
      std::memcpy(osd.osd_title, title, strnlen(title, 20));
      osd.osd_id = static_cast<uint32_t>(id);
      title_changed = true;
    }
    NetworkSetting net = g_currset.network;
    // Broadcast and gateway are derived from the fourth byte in memory: a.b.c.d gives a.b.c.255
    // and a.b.c.1.
    uint8_t b[4];
    std::memcpy(b, &address, 4);
    net.net_dhcp = 0;
    net.net_ip = address;
    b[3] = 255;
    std::memcpy(&net.net_broadcast, b, 4);
    b[3] = 1;
    std::memcpy(&net.net_gateway, b, 4);
    if (std::memcmp(&net, &g_currset.network, sizeof net) != 0) {
      g_currset.network = net;
      network_changed = true;
    }
  }
  // The reports go out after the settings lock is released, when the new values can already be
  // read.
  if (title_changed) report(queue, PTZ_REPORT_OSD);
  if (network_changed) report(queue, PTZ_REPORT_NETWORK);
}

void keypad_gpio63() {
  if (g_ptz.gpio63Fd < 0) return;
  const int level = gpio_request(g_ptz.gpio63Fd, 63, GPIO_REQ_READ);
  if (level < 0) return;
  // Acts on the change to level 1, not on each pass that reads it. Setting key_state to 4 means a
  // key still reading 4 cannot reopen the menu; a 2 must be read first.
  if (level == 1 && g_sv.gpio63_level != 1) {
    CamModuleLockGuard lock;
    streamerPTZ_CameraSetupMenu(0, nullptr, nullptr, nullptr);
    g_sv.key_state = 4;
    g_sv.menu_active = false;
  } else if (!g_sv.menu_active && level == 0 && g_ptz.keypadUsable) {
    const int key = ad799xGetKeyValue();
    if (key == 4 && g_sv.key_state == 2) {
      CamModuleLockGuard lock;
      streamerPTZ_CameraSetupMenu(1, nullptr, nullptr, nullptr);
      g_sv.menu_active = true;
      // The enter key that opened the menu is not its first key.
      g_sv.last_key = key;
    }
    if (key != -1) g_sv.key_state = key;
  }
  g_sv.gpio63_level = level;
}

bool refocus_trigger(int32_t w) { return w == 1 || w == 3; }

void fcb_model4(const DayNightSetting& dn) {
  const ImageSetting image = currset_copy(&GlobalSetting::image);
  const int ir = dn.ae_dnn_irmode;
  CamModuleLockGuard lock;
  // a. delayed one-push focus
  if (g_ptz.afFixState.load() == -1) arm_delayed_focus();
  if (g_ptz.afFixState.load() == 1 && CalTimeDiff(&g_ptz.afFixTime) > kDelayedFocusUs) {
    // The state is cleared before the exchange, so a failed focus is not retried on each pass. The
    // push is skipped unless the block itself reports auto focus off.
    g_ptz.afFixState.store(0);
    int on = -1;
    if (ispFCB_GetFocusAuto(&on) == 0 && on == 0) ispFCB_FocusOnePush();
  }
  // b. zoom display and the IR line
  const int position = ispFCB_GetZoomPosition();
  if (position != -1) ispFCB_ShowZoomPosition(position);
  const int icr = ispFCB_GetICR();
  if (icr == 0 && ispFCB_GetGpio0() != ir) ispFCB_SetIRMode(ir != 0 ? 3 : 0);
  // c. the block switched its IR cut
  bool changed = false;
  // A failed read (-1) is no switch and leaves last_icr alone. The first good reading after start
  // counts as one and sets the IR mode and correction.
  if (icr != -1 && icr != g_sv.last_icr) {
    if (image.af_mode == 3 && refocus_trigger(image.af_smart_focus))
      arm_delayed_focus();
    else
      g_ptz.afFixState.store(0);
    if (icr == 0) {
      ispFCB_SetIRMode(ir != 0 ? 3 : 0);
      ispFCB_SetIRCorrection(1);
    } else {
      ispFCB_SetIRMode(0);
      ispFCB_SetIRCorrection(0);
    }
    g_sv.last_icr = icr;
    changed = true;
  }
  // d. automatic day/night
  if (dn.forced_flag == 0 && dn.dnn_mode == 0 && ir != 0) {
    if (!g_sv.first_pass) {
      g_sv.first_pass = true;
      changed = true;
    }
    // From here a reading of 1 is handled as day and 0 as night. SetICR takes the opposite sense:
    // night is held with SetICR(1) and left with SetICR(0).
    if (icr == 1 && changed) {
      ispFCB_SetAutoICR(1);
      ispFCB_SetAutoICRLevel(dn.dnn_switchbw);
    } else if (icr == 0 && changed) {
      g_sv.light_counter = 0;
      ispFCB_SetAutoICR(0);
      ispFCB_SetICR(1);
    } else if (icr == 0) {
      if (ispFCB_GetGpio66() == 0) {
        // The count restarts whenever the input reads 0, so the 28 passes must follow one another
        // without such a reading.
        g_sv.light_counter = 0;
      } else if (++g_sv.light_counter > kLightPasses) {
        g_sv.light_counter = 0;
        ispFCB_SetAutoICR(0);
        ispFCB_SetICR(0);
      }
    }
  } else {
    // Forgetting the first pass makes a later return to automatic program the block even if the IR
    // cut has not moved.
    g_sv.first_pass = false;
    g_sv.light_counter = 0;
  }
}

// Step 3: the all-in-one FCB model other than 4, on every pass.
void fcb_aio_daynight() {
  if (!g_ptz.aio || model_number() == 4) return;
  const DayNightSetting dn = currset_copy(&GlobalSetting::daynight);
  if (dn.forced_flag != 0 || dn.dnn_mode != 0) {
    g_sv.day_latch = false;
    g_sv.first_pass = false;
    return;
  }
  const int ir = dn.ae_dnn_irmode;
  CamModuleLockGuard lock;
  const int icr = ispFCB_GetICR();
  // Entering automatic mode programs the block for its present state and ends the pass; the light
  // count begins on a later one.
  if (!g_sv.first_pass) {
    g_sv.light_counter = 0;
    g_sv.night_latch = g_sv.day_latch = false;
    if (icr != 0) {
      ispFCB_SetAutoICR(1);
      ispFCB_SetIRMode(0);
      ispFCB_SetIRCorrection(0);
    } else {
      ispFCB_SetAutoICR(0);
      ispFCB_SetICR(1);
      ispFCB_SetIRMode(ir);
      ispFCB_SetIRCorrection(1);
    }
    g_sv.first_pass = true;
    return;
  }
  if (icr != 0) return;
  if (!g_sv.night_latch) {
    g_sv.night_latch = true;
    ispFCB_SetAutoICR(0);
    ispFCB_SetICR(1);
    ispFCB_SetIRCorrection(1);
  }
  ispFCB_SetIRMode(ir);
  if (ispFCB_GetGpio66() == 0) {
    g_sv.light_counter = 0;
    return;
  }
  if (g_sv.light_counter <= kLightPasses) ++g_sv.light_counter;
  if (g_sv.light_counter > kLightPasses) {
    ispFCB_SetIRMode(0);
    // Automatic switching is turned off before each SetICR, here and in fcb_model4, and is handed
    // back once the cut has moved.
    ispFCB_SetAutoICR(0);
    ispFCB_SetICR(0);
    ispFCB_SetAutoICR(1);
    ispFCB_SetIRCorrection(0);
    g_sv.night_latch = false;
    g_sv.light_counter = 0;
  }
}

// The open menu is served on each pass so that short key presses are seen; the GPIO line and zoom
// display follow the main clock. fcb_model4 takes the module lock itself and is called without it.
void fcb_block(int queue) {
  keypad_key(queue);
  if (ran_out(g_sv.main_clock, kMainPeriodUs)) {
    keypad_gpio63();
    if (model_number() == 3) {
      int level;
      {
        CamModuleLockGuard lock;
        level = ispFCB_GetZoomLevel(nullptr);
        if (level >= 1 && level <= 20 && level != g_sv.last_fcb_level) {
          ispFCB_ShowZoomLevel(level);
          g_sv.last_fcb_level = level;
        }
      }
      if (level < 1 || level > 20) PTZ_LOG("ERROR ZOOM POSITION [%d]", level);
    } else if (model_number() == 4) {
      fcb_model4(currset_copy(&GlobalSetting::daynight));
    }
  }
  fcb_aio_daynight();
}

// ---- ZKR block (sensor type 5) ------------------------------------------------

int zkr_level_code(int level) { return level == 0 ? 0xEC : level == 2 ? 0xA0 : 0xC0; }

void zkr_block() {
  if (!ran_out(g_sv.main_clock, kMainPeriodUs)) return;
  CamModuleLockGuard lock;
  const int level = ispZKR_GetZoomLevel(nullptr);
  if (level >= 1 && level <= 20 && level != g_sv.last_zkr_level) {
    ispZKR_ShowZoomLevel(level);
    g_sv.last_zkr_level = level;
  }
  const DayNightSetting dn = currset_copy(&GlobalSetting::daynight);
  const int ir = dn.ae_dnn_irmode;
  // Without an IR mode there is nothing to switch, so ir == 0 ends the automatic mode here just as
  // a manual or forced setting does.
  if (!g_ptz.aio || dn.forced_flag != 0 || dn.dnn_mode != 0 || ir == 0) {
    g_sv.day_latch = false;
    g_sv.first_pass = false;
    return;
  }
  const int L = zkr_level_code(dn.dnn_manual_mode);
  int state = -1;
  const bool read = ispZKR_GetICRStatus(&state) == 0;
  if (!g_sv.first_pass) {
    g_sv.light_counter = 0;
    g_sv.night_latch = g_sv.day_latch = false;
    if (read) {
      if (state == 2) {
        ispZKR_SetDayNightMode(0);
        ispZKR_SetDayNightAuto(0, L, 60, dn.dnn_delaytime_mode);
        ispZKR_SetIRMode(0);
      } else {
        ispZKR_SetDayNightMode(2);
        ispZKR_SetIRMode(ir);
      }
    }
    g_sv.first_pass = true;
    return;
  }
  // State 2 was taken as day on the first pass; 3 is the night state, and only there are the lamp
  // and the light input followed.
  if (!read || state != 3) return;
  if (!g_sv.night_latch) {
    g_sv.night_latch = true;
    ispZKR_SetDayNightMode(2);
    ispZKR_SetIRMode(ir);
  }
  if (ispZKR_GetGpio66() == 0) {
    g_sv.light_counter = 0;
    return;
  }
  if (g_sv.light_counter <= kLightPasses) ++g_sv.light_counter;
  if (g_sv.light_counter > kLightPasses) {
    ispZKR_SetIRMode(0);
    ispZKR_SetDayNightMode(1);
    ispZKR_SetDayNightAuto(0, L, 60, dn.dnn_delaytime_mode);
    ispZKR_SetDayNightMode(0);
    g_sv.night_latch = false;
    g_sv.light_counter = 0;
  }
}

}  // namespace

void streamerPTZ_ResetClocks() {
  // The supervision memories start with the thread.
  g_sv = Supervision{};
  struct timeval now;
  host_gettimeofday(&now);
  // Clocks left at zero would run out on the first pass; starting from now gives each poll a full
  // period.
  g_sv.zoom_clock = g_sv.main_clock = g_sv.dome_clock = now;
}

void streamerPTZ_Periodic(int queue) {
  switch (sensor_type()) {
    case 2:
      if (g_ptz.domePresent) {
        // The dome needs its own clock on this sensor type because orvel_daynight uses main_clock
        // on the same pass; with a shared clock the first caller would restart it and the second
        // would find it fresh.
        if (ran_out(g_sv.dome_clock, kDomePeriodUs)) dome_refresh(queue, true);
      } else {
        orvel_zoom_poll(queue);
      }
      orvel_daynight();
      break;
    case 4:
      if (g_ptz.domePresent) {
        if (ran_out(g_sv.main_clock, kMainPeriodUs)) dome_refresh(queue, false);
        fcb_aio_daynight();
      } else {
        fcb_block(queue);
      }
      break;
    case 5:
      if (g_ptz.domePresent) {
        if (ran_out(g_sv.main_clock, kMainPeriodUs)) dome_refresh(queue, false);
      } else {
        zkr_block();
      }
      break;
    default: break;
  }
}
