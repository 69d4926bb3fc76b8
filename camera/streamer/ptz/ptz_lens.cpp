// Lens actions of the built-in zoom block (Orvel, FCB or ZKR without a dome
// controller): the browser's built-in PTZ requests, the ONVIF continuous-move
// records, the lens command (id 0x179) and the event presets (id 0x17a). Every
// entry is called with the camera-module lock held; the exposure re-apply of
// the streamer core runs with it released.
#include "module_services.h"
#include "ptz_groups_internal.h"

using namespace ptzg;

namespace {

// Tells the built-in requests from the ONVIF records, which treat code 46 and, on the FCB block,
// unlisted codes differently.
enum Entry { kBuiltin, kOnvif };

// Copy of the settings that one action needs, taken in one go so that g_currsetLock is not held
// while commands go to the block.
struct Lens {
  int16_t zoom_speed, focus_speed;
  int32_t focus_mode, limit, refocus, onvif_focus_mode;
  uint32_t w168;
  int32_t ae_mode, slow_shutter;
};

Lens lens_words() {
  std::lock_guard<std::mutex> lock(g_currsetLock);
  const ImageSetting& im = g_currset.image;
  Lens l{};
  l.zoom_speed = half_at(&im, 152);
  l.focus_speed = half_at(&im, 176);
  l.focus_mode = im.af_mode;
  l.limit = im.af_limit;
  l.w168 = rec_u32(&im, 168);
  l.refocus = im.af_smart_focus;
  l.onvif_focus_mode = im.fnr_mode;  // word 216
  l.ae_mode = g_currset.aeawb.ae_mode;
  l.slow_shutter = word_at(&g_currset.aeawb, 64);
  return l;
}

bool refocus_trigger(int32_t w) { return w == 2 || w == 3; }
// One settings word carries two values: 0x00050003 means active 5 and interval 3.
int active_half(const Lens& l) { return static_cast<int>(l.w168 >> 16); }
int interval_half(const Lens& l) { return static_cast<int>(l.w168 & 0xffff); }

// The motion reports stay off while the lens moves.
void moving(bool on) { g_streamerMotionReport.store(on ? 0 : 1); }

// Focus mode of the FCB model (3 or 4); model 4 arms the delayed focus.
void fcb_focus_mode(const Lens& l) {
  // Models other than 3 and 4 are left untouched. The delayed focus needs focus mode 3 as well as
  // a refocus setting of 2 or 3.
  if (model_number() == 4) {
    ispFCB_SetFocusModeModel4(l.focus_mode, l.limit, active_half(l), interval_half(l));
    if (l.focus_mode == 3 && refocus_trigger(l.refocus)) arm_delayed_focus();
  } else if (model_number() == 3) {
    ispFCB_SetFocusModeModel3(l.focus_mode, l.limit, active_half(l), interval_half(l));
  }
}

void fcb_zoom_stop(const Lens& l, bool ae_check) {
  ispFCB_ZoomStop();
  // The iris actions switch the block to AE mode 3, so a zoom stop is where the configured
  // exposure returns. It is re-applied if the block's mode differs from the setting or cannot be
  // read.
  if (ae_check) {
    int ae = -1;
    if (ispFCB_GetAEMode(&ae) != 0 || ae != fcb_ae_code(l.ae_mode)) reapply_aeawb_fcb();
  }
  fcb_focus_mode(l);
}

void zkr_zoom_stop(const Lens& l) {
  ispZKR_ZoomStop();
  // Re-applied without comparing modes first, unlike the FCB stop.
  reapply_aeawb_zkr();
  if (l.focus_mode == 1 && refocus_trigger(l.refocus)) ispZKR_ReFocus();
}

bool zoom_stop_code(int action, Entry entry) {
  return action == 40 || action == 45 || (entry == kOnvif && action == 46);
}

void orvel_action(int action, int number) {
  switch (action) {
    case 24: streamerPTZ_ZoomOrvel(1); break;
    case 25: streamerPTZ_ZoomOrvel(-1); break;
    case 26: ispOrvel_FocusFar(); break;
    case 27: ispOrvel_FocusNear(); break;
    case 28: ispOrvel_ExposureDown(); break;
    case 29: ispOrvel_ExposureUp(); break;
    case 47: ispOrvel_FocusStop(); break;
    case 74: ispOrvel_SavePreset(number); break;
    case 75: ispOrvel_GotoPreset(number); break;
    default:
      // Zoom stop and every other code.
      streamerPTZ_ZoomOrvel(0);
      break;
  }
}

void fcb_action(const Lens& l, int action, int number, Entry entry) {
  // Stops are handled before the switch. Code 46 from a built-in request is no stop and falls
  // through to the default, which ignores it.
  if (zoom_stop_code(action, entry)) {
    fcb_zoom_stop(l, true);
    return;
  }
  switch (action) {
    case 24:
    case 25: {
      g_ptz.afFixState.store(0);
      int on = 0;
      if (l.focus_mode == 2 && ispFCB_GetFocusAuto(&on) == 0) {
        ispFCB_SetFocusAuto(1);
        ispFCB_SetAFMode(2);
      }
      if (action == 24)
        ispFCB_ZoomTele(l.zoom_speed);
      else
        ispFCB_ZoomWide(l.zoom_speed);
      break;
    }
    case 26:
    case 27:
      // Focus modes below 3 have auto focus switched off first, as it would work against the
      // manual drive; higher modes are left as they are.
      if (l.focus_mode < 3) ispFCB_SetFocusAuto(0);
      if (action == 26)
        ispFCB_FocusFar(l.focus_speed);
      else
        ispFCB_FocusNear(l.focus_speed);
      break;
    case 28:
    case 29: {
      int ae = -1;
      // A failed read leaves ae at -1 and counts as a different mode, so the switch is made then
      // too.
      if (ispFCB_GetAEMode(&ae) != 0 || ae != 3) ispFCB_SetAEMode(3);
      if (action == 28)
        ispFCB_IrisUp();
      else
        ispFCB_IrisDown();
      break;
    }
    case 47: ispFCB_FocusStop(); break;
    case 74: streamerPTZ_PresetPosition(1, number); break;
    case 75: streamerPTZ_PresetPosition(0, number); break;
    default:
      // For ONVIF records any other code ends both drives and sets the focus mode from word 216
      // instead of af_mode. Built-in requests with such a code do nothing here.
      if (entry == kOnvif) {
        ispFCB_FocusStop();
        ispFCB_ZoomStop();
        ispFCB_SetFocusModeModel3(l.onvif_focus_mode, l.limit, active_half(l), interval_half(l));
      }
      break;
  }
}

void zkr_action(const Lens& l, int action, int number, Entry entry) {
  if (zoom_stop_code(action, entry)) {
    zkr_zoom_stop(l);
    return;
  }
  switch (action) {
    case 24:
    case 25: {
      int af = -1;
      // The switch is made just for focus mode 0, and skipped when the block already reports AF
      // mode 2.
      if (l.focus_mode == 0 && (ispZKR_GetAFMode(&af) != 0 || af != 2)) ispZKR_SetAFMode(2);
      if (action == 24)
        ispZKR_ZoomTele(l.zoom_speed);
      else
        ispZKR_ZoomWide(l.zoom_speed);
      break;
    }
    case 26:
    case 27: {
      int af = -1;
      if (ispZKR_GetAFMode(&af) != 0 || af != 3) ispZKR_SetAFMode(3);
      if (action == 26)
        ispZKR_FocusFar(l.focus_speed);
      else
        ispZKR_FocusNear(l.focus_speed);
      break;
    }
    case 28:
    case 29: {
      int ae = -1;
      if (ispZKR_GetAEMode(&ae) != 0 || ae != 3) {
        ispZKR_SetAEMode(3);
        // The iris starts from 4 only on the change to AE mode 3. Repeated steps find the mode
        // already set and go on from the value reached, where an unconditional set would throw
        // them back each time.
        ispZKR_SetIris(4);
      }
      if (action == 28)
        ispZKR_IrisUp();
      else
        ispZKR_IrisDown();
      break;
    }
    case 47: ispZKR_FocusStop(); break;
    case 74: streamerPTZ_PresetPosition(1, number); break;
    case 75: streamerPTZ_PresetPosition(0, number); break;
    default: break;
  }
}

void lens_action(int action, int number, Entry entry) {
  // A lens action by hand drops the zoom position kept for the return from an event preset; 0xfffe
  // stands for none.
  g_ptz.rememberedZoom.store(0xfffe);
  const Lens l = lens_words();
  // Reports go off before a movement is sent. Codes outside both tests, such as presets 74 and 75,
  // leave the switch as it is.
  if (action >= 24 && action <= 29)
    moving(true);
  else if (zoom_stop_code(action, entry) || action == 47 || action == 49)
    moving(false);
  switch (sensor_type()) {
    case 2: orvel_action(action, number); break;
    case 4: fcb_action(l, action, number, entry); break;
    case 5: zkr_action(l, action, number, entry); break;
    default: break;
  }
}

}  // namespace

int streamerPTZ_ZoomOrvel(int direction) {
  const Lens l = lens_words();
  if (direction != 0) {
    // With AE mode 1 and a slow shutter, auto focus is switched off for the duration of the zoom,
    // provided the block reports it as on.
    if (l.ae_mode == 1 && l.slow_shutter != 0) {
      int on = 0;
      if (ispOrvel_GetAutoFocus(&on) == 0 && on == 1) ispOrvel_SetAutoFocus(0);
    }
    return direction > 0 ? ispOrvel_ZoomIn() : ispOrvel_ZoomOut();
  }
  const int rc = ispOrvel_ZoomStop();
  // Focus mode 0 gets auto focus back at each stop, whether or not the start took it away. The
  // result returned is that of the stop itself.
  if (l.focus_mode == 0) ispOrvel_SetAutoFocus(1);
  return rc;
}

void streamerPTZ_LensBuiltinRequest(int action, int number) { lens_action(action, number, kBuiltin); }

void streamerPTZ_LensOnvifRecord(int action, int number) { lens_action(action, number, kOnvif); }

void streamerPTZ_LensCommand(uint32_t param) {
  const int type = sensor_type();
  if (type != 2 && type != 4 && type != 5) return;
  // The upper 16 bits select the function and a nonzero second byte means stop: 0x05010000 starts
  // action 24, 0x05010100 ends it.
  const uint32_t function = param >> 16;
  const bool stop = ((param >> 8) & 0xff) != 0;
  g_ptz.rememberedZoom.store(0xfffe);
  if (!stop) {
    switch (function) {
      case 0x501: lens_action(24, 0, kBuiltin); break;
      case 0x502: lens_action(25, 0, kBuiltin); break;
      case 0x504: lens_action(27, 0, kBuiltin); break;
      case 0x508: lens_action(26, 0, kBuiltin); break;
      default: break;
    }
    return;
  }
  // Stops bypass lens_action and go straight to the block, choosing the zoom or the focus stop by
  // function. The FCB zoom stop runs without the exposure check here.
  const Lens l = lens_words();
  switch (function) {
    case 0x501:
    case 0x502:
      moving(false);
      if (type == 2)
        streamerPTZ_ZoomOrvel(0);
      else if (type == 4)
        fcb_zoom_stop(l, false);
      else
        zkr_zoom_stop(l);
      break;
    case 0x504:
    case 0x508:
      moving(false);
      if (type == 2)
        ispOrvel_FocusStop();
      else if (type == 4)
        ispFCB_FocusStop();
      else
        ispZKR_FocusStop();
      break;
    default: break;
  }
}

void streamerPTZ_LensEventPreset(uint32_t number) {
  const int type = sensor_type();
  // Applies to a camera without a dome whose ptz1_enable is 0; in any other case the event is
  // dropped before a position is read or changed.
  if (g_ptz.domePresent || (type != 2 && type != 4 && type != 5)) return;
  if (currset_copy(&GlobalSetting::ptzserial).ptz1_enable != 0) return;
  uint32_t n = number;
  // A return does something here only if a position was remembered. A configured home preset takes
  // precedence over it and is recalled by the common call at the end. The memory is then emptied,
  // so the next event starts afresh.
  if (n == 0xfffe) {
    const int32_t remembered = g_ptz.rememberedZoom.load();
    if (remembered != 0xfffe) {
      const uint8_t home = currset_copy(&GlobalSetting::ptzserial).preset_out_home;
      if (home == 0) {
        if (type == 4)
          ispFCB_SetZoomPosition(remembered);
        else if (type == 5)
          ispZKR_SetZoomPosition(remembered);
      } else {
        n = home;
      }
      g_ptz.rememberedZoom.store(0xfffe);
    }
  } else if (g_ptz.rememberedZoom.load() == 0xfffe && type != 2) {
    const int position = type == 4 ? ispFCB_GetZoomPosition() : ispZKR_GetZoomPosition();
    if (position != -1) g_ptz.rememberedZoom.store(position);
  }
  if (type == 2)
    ispOrvel_GotoPreset(static_cast<int>(n));
  else
    streamerPTZ_PresetPosition(0, static_cast<int>(n));
}
