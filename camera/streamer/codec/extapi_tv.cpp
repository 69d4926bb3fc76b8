// The analogue TV output: the compositor "avoc0" fed by the synchroniser
// "avsn", at NTSC or PAL size, with stream 1 or another stream full screen,
// a quad view or a picture-in-picture view.
#include "codec_sdk.h"
#include "codec_sdk_tv.h"
#include "extapi_internal.h"
#include "hal.h"

// Builds and drives the analogue picture. Creation makes the compositor, the synchroniser and
// their windows once and then places the windows for the wanted layout; running starts the objects
// and connects the windows to the synchroniser. EA_ST_TV ties the calls together: 0 before
// creation, 1 with the objects made, 2 with a layout set, 3 stopped and 4 running. A new layout on
// a running output stops it first, so it has to be run again afterwards. Window handles, layout
// and used flags are shared through g_extapi.state.
#define EA_SRC "extapi_tv"

namespace {

// One colour in two forms: the word for compositor parameter 52 is 0x108080 shifted left by eight
// bits. Change both together.
constexpr uint32_t kBackgroundWord = 0x10808000;
constexpr uint32_t kBackgroundColour = 0x108080;

ExtApiVideoConfig& V() { return g_extapi.video; }
ExtApiSysState& S() { return g_extapi.state; }
ExtApiObjects& O() { return g_extapi.obj; }
const CodecObjectHead* head(AVOutput* o) { return o ? &o->head : nullptr; }
const CodecObjectHead* head(AVSync* s) { return s ? &s->head : nullptr; }

// Source and destination of a compositor window.
int window(int32_t win, const EaRect& src, int dx, int dy, int dw, int dh) {
  AVOutput* out = O().avoc;
  int rc = AVOutput_SetWindowParam(out, win, 2, src.w);
  rc |= AVOutput_SetWindowParam(out, win, 3, src.h);
  rc |= AVOutput_SetWindowParam(out, win, 4, src.x);
  rc |= AVOutput_SetWindowParam(out, win, 5, src.y);
  rc |= AVOutput_SetWindowParam(out, win, 6, dx);
  rc |= AVOutput_SetWindowParam(out, win, 7, dy);
  rc |= AVOutput_SetWindowParam(out, win, 8, dw);
  rc |= AVOutput_SetWindowParam(out, win, 9, dh);
  return rc;
}

int multi(int on) {
  int rc = CodecObject_SetParam(head(O().avoc), 19, on);
  if (on) rc |= AVOutput_SetBackground(O().avoc, kBackgroundColour);
  rc |= CodecObject_Commit(head(O().avoc));
  return rc;
}

int connect(int32_t win) { return AVOutput_ConnectWindow(O().avoc, win, O().avsn); }

// The windows the current layout shows.
int connect_layout() {
  ExtApiSysState& st = S();
  int rc = 0;
  if (st.tv_layout == 4) {
    for (int k = 0; k < 4; ++k) {
      // Slots without a stream are skipped; with two streams only windows 0 and 1 are connected.
      if (!st.tv_window_used[k]) continue;
      rc |= connect(st.tv_window[k]);
      rc |= CodecObject_Commit(head(O().avoc));
    }
  } else if (st.tv_layout == 5) {
    for (int32_t w : st.tv_pip_window) {
      rc |= connect(w);
      rc |= CodecObject_Commit(head(O().avoc));
    }
  } else {
    // Layouts 1 to 3 use the window of the same number; a layout outside the known range falls
    // back to window 0, which keeps the index below four.
    int k = st.tv_layout <= 3 ? st.tv_layout : 0;
    rc |= connect(st.tv_window[k]);
    rc |= CodecObject_Commit(head(O().avoc));
  }
  return rc;
}

int tv_timing(int cls) {
  if (cls != 5 && cls != 6) {
    EA_ERR("[EA]CreateTv Error, resol:%d\n", cls);
    S().tv_class = 0;
    return -1;
  }
  AVOutput_SetStandard(O().avoc, cls);
  S().tv_class = static_cast<uint8_t>(cls);
  return 0;
}

}  // namespace

int ExtApi_SetCfgTvOutSize(int cls) {
  uint16_t w, h;
  switch (cls) {
    case 5:
      w = 720;
      h = 480;
      break;
    case 6:
      w = 720;
      h = 576;
      break;
    case 7:
      w = 1280;
      h = 720;
      break;
    case 12:
      w = 1920;
      h = 1080;
      break;
    default: EA_ERR("[EA_VID]SetCfgTvOutSize Err"); return -4;
  }
  V().tv = EaRect{0, 0, w, h};
  return 0;
}

// The size changes only for a known class, but the mode is stored and the encoder call made either
// way, so a negative result does not mean that nothing happened.
int ExtApi_SetTvMode(int cls, int mode) {
  int rc = ExtApi_SetCfgTvOutSize(cls);
  S().tv_mode = static_cast<uint32_t>(mode);
  hal_SetTvEncoder(O().sys, cls, 0);
  return rc;
}

int ExtApi_CreateTv(int cls, int layout) {
  ExtApiSysState& st = S();
  ExtApiVideoConfig& v = V();
  ExtApiObjects& o = O();
  if (st.tv_preview_mode == 0) {
    EA_ERR("[EA]CreateTv can't run, tvChMode:%d, previewMode:%d\n", static_cast<int>(st.tv_preview_mode),
           static_cast<int>(st.tv_mode));
    return -4;
  }
  if (cls != 5 && cls != 6) {
    EA_ERR("[EA]CreateTv unvalid tv resolution, resol:%d\n", cls);
    // Any other class is replaced by 5, the 720x480 size, rather than refused.
    cls = 5;
  }
  int tv_state = ea_get(EA_ST_TV);
  if (tv_state == 0) {
    ExtApi_SetTvMode(cls, 4);
  } else if (v.tv.h != (cls == 6 ? 576 : 480)) {
    ExtApi_SetTvMode(cls, static_cast<int>(st.tv_mode));
    AVOutput_SetStandard(o.avoc, cls);
    st.tv_class = static_cast<uint8_t>(cls);
  }
  int tw = v.tv.w, th = v.tv.h;
  if (tv_state == 0) {
    if (st.audio_enable && !o.audio_in) o.audio_in = AudioInput_Create(o.sys, "sain0", st.audio_input_mode, 32, 8192);
    o.avoc = AVOutput_Create(o.sys, "avoc0", tw, th);
    const CodecObjectHead* oh = head(o.avoc);
    CodecObject_SetParam(oh, 13, 0);
    CodecObject_SetParam(oh, 14, 0);
    CodecObject_SetParam(oh, 11, tw);
    CodecObject_SetParam(oh, 21, tw);
    CodecObject_SetParam(oh, 12, th);
    CodecObject_SetParam(oh, 22, th);
    CodecObject_SetParam(oh, 19, 0);
    CodecObject_SetParam(oh, 52, static_cast<int32_t>(kBackgroundWord));
    AVOutput_SetBackground(o.avoc, kBackgroundColour);
    CodecObject_Commit(oh);
    o.avsn = AVSync_Create(o.sys, "avsn");
    // The loop variable is a reference because the call takes the address of the slot in the
    // state; with a copy the handle would be lost.
    for (int32_t& w : st.tv_window) AVOutput_AddWindow(o.avoc, &w);
    AVOutput_AddWindow(o.avoc, &st.tv_main_window);
    window(st.tv_main_window, EaRect{0, 0, 16, 16}, 0, 0, tw, th);
    for (int32_t& w : st.tv_pip_window) AVOutput_AddWindow(o.avoc, &w);
    CodecObject_Connect(head(o.avsn), o.lvpp ? &o.lvpp->head : nullptr);
    CodecObject_Commit(head(o.avsn));
    // Stream 1 counts without a test, so two further entries in use give 3.
    int count = 1;
    for (int ch = 1; ch < EA_CHANNELS; ++ch)
      if (g_extapi.net.entry[ch].kind != 0) ++count;
    st.tv_window_count = static_cast<uint8_t>(count);
    st.tv_layout_valid = 1;
    if (tv_timing(cls) < 0) return -1;
    ea_set(EA_ST_TV, 1);
  }
  // The stop disconnects the old layout's windows before they are placed anew.
  if (ea_get(EA_ST_TV) == 4) ExtApi_StopTv();

  for (uint8_t& u : st.tv_window_used) u = 0;
  for (int8_t& e : st.tv_entry_window) e = -1;
  switch (layout) {
    case 4: {
      multi(1);
      int k = 0;
      // k counts the streams found, not the channels: channels 0, 2 and 3 get windows 0, 1 and 2.
      // tv_entry_window keeps this mapping for ExtApi_ApplyTvCrop().
      for (int ch = 0; ch < EA_CHANNELS && k < 4; ++ch) {
        int kind = 0, idx = 0;
        if (ea_entry(ch, &kind, &idx) < 0) continue;
        EaRect src = k == 0 ? v.s1win : ea_record_of(kind, idx) ? ea_record_of(kind, idx)->crop : v.s1win;
        // Bit 0 of k picks the right half and bit 1 the lower half; at 720x480 window 2 lies at
        // 0,240 and measures 360x240.
        int dx = (k & 1) ? tw / 2 : 0, dy = (k & 2) ? th / 2 : 0;
        window(st.tv_window[k], src, dx, dy, tw / 2, th / 2);
        connect(st.tv_window[k]);
        st.tv_window_used[k] = 1;
        st.tv_entry_window[ch] = static_cast<int8_t>(k);
        ++k;
      }
      CodecObject_Commit(head(o.avoc));
      break;
    }
    case 5: {
      multi(1);
      window(st.tv_pip_window[0], v.s1win, 0, 0, tw, th);
      if (v.s1win.w == 1152) {
        // 456 centres the 240 columns in 1152; at 1152x864 the cut starts at 456,342.
        EaRect src{456, static_cast<uint16_t>((v.s1win.h - 180) / 2), 240, 180};
        window(st.tv_pip_window[1], src, tw - 240, th - 160, 240, 160);
      } else {
        // A centred 80x60 cut is shown at twice its size; for a 1280x720 picture it starts at
        // 600,330.
        EaRect src{static_cast<uint16_t>((v.s1win.w - 80) / 2), static_cast<uint16_t>((v.s1win.h - 60) / 2), 80, 60};
        window(st.tv_pip_window[1], src, tw - 160, th - 120, 160, 120);
      }
      CodecObject_Commit(head(o.avoc));
      st.tv_window_used[0] = 1;
      break;
    }
    case 1:
    case 2:
    case 3: {
      multi(1);
      int kind = 0, idx = 0;
      // The layout number is also the channel. Without an entry the call ends here, before
      // tv_layout and the TV state are changed.
      if (ea_entry(layout, &kind, &idx) < 0) return -1;
      const ExtApiEncoderRecord* r = ea_record_of(kind, idx);
      window(st.tv_window[layout], r ? r->crop : v.s1win, 0, 0, tw, th);
      st.tv_window_used[layout] = 1;
      st.tv_entry_window[layout] = static_cast<int8_t>(layout);
      break;
    }
    default:
      layout = 0;
      multi(0);
      window(st.tv_window[0], v.lvpp_crop, 0, 0, tw, th);
      st.tv_window_used[0] = 1;
      st.tv_entry_window[0] = 0;
      break;
  }
  st.tv_layout = static_cast<uint8_t>(layout);
  ea_set(EA_ST_TV, 2);
  return 0;
}

int ExtApi_RunTv() {
  ExtApiSysState& st = S();
  ExtApiObjects& o = O();
  if (ea_get(EA_ST_TV) >= 4) return 0;
  // Only state 2, straight after a layout, starts the compositor. From state 3 the synchroniser
  // alone starts again, as ExtApi_StopTv() does not stop the compositor.
  if (ea_get(EA_ST_TV) == 2) CodecObject_Start(head(o.avoc));
  int rc = CodecObject_Start(head(o.avsn));
  if (rc >= 0) st.avsync_running = 1;
  connect_layout();
  ea_set(EA_ST_TV, 4);
  return rc;
}

int ExtApi_StopTv() {
  ExtApiSysState& st = S();
  ExtApiObjects& o = O();
  int rc = 0;
  if (st.avsync_running) {
    rc |= CodecObject_Stop(head(o.avsn));
    st.avsync_running = 0;
  }
  rc |= AVSync_Idle(o.avsn);
  // Both sets of windows are disconnected, whichever layout was on show.
  for (int32_t w : st.tv_window) rc |= AVOutput_DisconnectWindow(o.avoc, w);
  for (int32_t w : st.tv_pip_window) rc |= AVOutput_DisconnectWindow(o.avoc, w);
  rc |= AVOutput_SetWindowParam(o.avoc, st.tv_main_window, 12, 1);
  rc |= CodecObject_Commit(head(o.avoc));
  rc |= AVOutput_SetWindowParam(o.avoc, st.tv_main_window, 12, 0);
  ea_set(EA_ST_TV, 3);
  int last = ea_sys();
  // A system state of 2 counts as a failure even if the steps succeeded, and the result is then
  // forced to -1.
  if (rc < 0 || last == 2) {
    ea_fatal(last, nullptr, 0, false, rc);
    return rc < 0 ? rc : -1;
  }
  ea_set(EA_ST_SYSTEM, 7);
  return rc;
}

int ExtApi_ApplyTvCrop(int enc_idx) {
  ExtApiSysState& st = S();
  int32_t key[4] = {EA_KIND_NVPP, enc_idx, 0, 0};
  // The lookup goes by kind and encoder index and leaves the entry number in key[3].
  if (ExtApi_StreamLookup(&g_extapi.net, 4, key) < 0) return -1;
  // The window that shows the entry: in a quad view the k-th stream found
  // has window k, whatever its entry number.
  int n = key[3];
  int k = n >= 0 && n < 4 ? st.tv_entry_window[n] : -1;
  // A stream that is not on show needs no work, and that counts as success.
  if (ea_get(EA_ST_TV) <= 2 || k < 0 || k >= 4 || !st.tv_window_used[k]) return 0;
  const EaRect& c = V().nvpp[enc_idx].crop;
  AVOutput* out = O().avoc;
  int32_t win = st.tv_window[k];
  // Only the source rectangle is rewritten; the place on the screen stays as the layout set it.
  int rc = connect(win);
  rc |= AVOutput_SetWindowParam(out, win, 2, c.w);
  rc |= AVOutput_SetWindowParam(out, win, 3, c.h);
  rc |= AVOutput_SetWindowParam(out, win, 4, c.x);
  rc |= AVOutput_SetWindowParam(out, win, 5, c.y);
  rc |= CodecObject_Commit(head(out));
  return rc;
}
