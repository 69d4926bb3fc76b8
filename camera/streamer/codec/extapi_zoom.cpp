// Crop windows of the pre-processors and the digital zoom and pan of an NVPP
// stream (levels 0, the whole picture, to 16, half the output size).
#include <cstdlib>

#include "codec_sdk.h"
#include "extapi_internal.h"
#include "kandor.h"

// Keeps the crop windows of the pre-processors and moves them for digital zoom and pan. Windows
// are measured in the stream-1 picture, s1win, so ExtApi_SetLvppSize has to set that before a
// window can be checked or steps worked out. One working window, V().zoom, serves all NVPP
// streams, and its stream field tells whose it is. ExtApi_DigitalZoom changes the working window
// and hands it to ExtApi_SetNvppCrop, which checks it, rounds it, passes it to the pre-processor
// and derives the level. The rounded result is then copied back, so both copies agree.
#define EA_SRC "extapi_zoom"

namespace {

ExtApiVideoConfig& V() { return g_extapi.video; }
// Clears the lowest bit, so 101 becomes 100. Rounding down means a window that fitted the picture
// still fits afterwards.
int even(int v) { return v & ~1; }
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void store_crop(ExtApiEncoderRecord& r, int x, int y, int w, int h) {
  r.crop = EaRect{static_cast<uint16_t>(even(x)), static_cast<uint16_t>(even(y)), static_cast<uint16_t>(even(w)),
                  static_cast<uint16_t>(even(h))};
}

// Steps of a record: what is left after half the output, in 16 levels.
void steps_of(const ExtApiEncoderRecord& r, int* xs, int* ys) {
  *xs = (static_cast<int>(V().s1win.w) - r.out_w / 2) / 16;
  *ys = (static_cast<int>(V().s1win.h) - r.out_h / 2) / 16;
}

}  // namespace

// The window is remembered even without a pre-processor. Result codes are joined with OR, which
// keeps the sign bit, so one negative code makes the whole result negative.
int ExtApi_SetLvppCrop(int x, int y, int w, int h) {
  ExtApiVideoConfig& v = V();
  v.lvpp_crop =
      EaRect{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  VideoPreProcessor* lvpp = g_extapi.obj.lvpp;
  if (!lvpp) return 0;
  int rc = VPP_SetParam(lvpp, 1, w);
  rc |= VPP_SetParam(lvpp, 2, h);
  rc |= VPP_SetParam(lvpp, 3, x);
  rc |= VPP_SetParam(lvpp, 4, y);
  rc |= VPP_Commit(lvpp);
  v.lvpp.object_state = 2;
  return rc < 0 ? rc : 0;
}

// Only stores values; no pre-processor is called. The output size becomes s1win, the space in
// which the NVPP windows are checked.
int ExtApi_SetLvppSize(int x, int y, int w, int h, int out_w, int out_h) {
  ExtApiVideoConfig& v = V();
  ExtApiEncoderRecord& r = v.lvpp;
  v.lvpp_crop =
      EaRect{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  r.crop = v.lvpp_crop;
  r.out_w = static_cast<uint16_t>(out_w);
  r.out_h = static_cast<uint16_t>(out_h);
  v.s1win = EaRect{0, 0, static_cast<uint16_t>(out_w), static_cast<uint16_t>(out_h)};
  int cls = mdlComm_GetResol(out_w, out_h);
  // Flags a move across the boundary between classes below 7 and those from 7 up: 5 to 8 sets it,
  // 7 to 8 does not. Class 0 means no earlier size, so the first call never sets it.
  if (r.resol_class != 0 && (r.resol_class >= 7) != (cls >= 7)) r.class_changed = 1;
  r.resol_class = static_cast<uint8_t>(cls);
  v.enc_class = static_cast<uint16_t>(cls);
  return 0;
}

int ExtApi_SetNvppSize(int x, int y, int w, int h, int out_w, int out_h, int enc_idx) {
  if (enc_idx < 0 || enc_idx >= EA_NVPPS) return -1;
  ExtApiEncoderRecord& r = V().nvpp[enc_idx];
  store_crop(r, x, y, w, h);
  r.out_w = static_cast<uint16_t>(out_w);
  r.out_h = static_cast<uint16_t>(out_h);
  int cls = mdlComm_GetResol(out_w, out_h);
  // Same boundary test as in ExtApi_SetLvppSize, except that the snapshot stream never raises the
  // flag.
  if (enc_idx != EA_IDX_SNAPSHOT && r.resol_class != 0 && (r.resol_class >= 7) != (cls >= 7)) r.class_changed = 1;
  r.resol_class = static_cast<uint8_t>(cls);
  return 0;
}

int ExtApi_SetNvppCrop(int x, int y, int w, int h, int enc_idx) {
  if (enc_idx < 0 || enc_idx >= EA_NVPPS) return -3;
  ExtApiVideoConfig& v = V();
  ExtApiEncoderRecord& r = v.nvpp[enc_idx];
  int w1 = v.s1win.w, h1 = v.s1win.h;
  // The window must lie wholly inside stream 1: at a width of 1920, x 1000 with w 1000 ends at
  // 2000 and is refused. Nothing has been stored at this point, so the old window stays.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > w1 || y + h > h1) {
    EA_ERR("[EA_VID]SetCfgNvppCropSize Unvalid 1: x:%d, y:%d, w:%d, h:%d, i:%d, lvl:%d\n", x, y, w, h, enc_idx,
           r.zoom_level);
    return -3;
  }
  VideoPreProcessor* nvpp = g_extapi.obj.nvpp[enc_idx];
  // Without a pre-processor the window is only stored; the half-output limit, the zoom state and
  // the level are left out.
  if (!nvpp) {
    store_crop(r, x, y, w, h);
    return 0;
  }
  // The smallest window is half the output on each side: a 1280x720 output needs at least 640x360.
  if (w < r.out_w / 2 || h < r.out_h / 2) {
    EA_ERR("[EA_VID]SetCfgNvppCropSize Unvalid 2: x:%d, y:%d, w:%d, h:%d, i:%d, lvl:%d\n", x, y, w, h, enc_idx,
           r.zoom_level);
    return -3;
  }
  store_crop(r, x, y, w, h);
  int rc = VPP_SetParam(nvpp, 1, r.crop.w);
  rc |= VPP_SetParam(nvpp, 2, r.crop.h);
  rc |= VPP_SetParam(nvpp, 3, r.crop.x);
  rc |= VPP_SetParam(nvpp, 4, r.crop.y);
  rc |= VPP_Commit(nvpp);
  (void)rc;  // a codec that refuses the window is the fail-stop of its next run or stop
  // State 2 marks a window set directly. It makes the next ExtApi_DigitalZoom reload its working
  // window from the record.
  r.zoom_state = 2;
  // Which side the level follows: the side a 4:3/16:9 mismatch leaves
  // whole, else the side that shrank less.
  int ow = r.out_w ? r.out_w : 1, oh = r.out_h ? r.out_h : 1;
  // Integer division makes these ranges rather than exact ratios: 1920x1080 gives 9 and counts as
  // 16:9, while 1280x1024 gives 4096 / 1280 = 3 and still counts as 4:3.
  bool s1_43 = w1 && h1 * 4 / w1 == 3, s1_169 = w1 && h1 * 16 / w1 == 9;
  int out_ratio16 = oh * 16 / ow;
  bool out_169 = out_ratio16 == 9 || out_ratio16 == 10, out_43 = oh * 4 / ow == 3;
  bool by_width;
  if (s1_43 && out_169)
    by_width = true;
  else if (s1_169 && out_43)
    by_width = false;
  else
    by_width = (w1 - r.crop.w) < (h1 - r.crop.h);
  // The steps are normally those saved by ExtApi_InitZoomWindow. If the needed one is 0 they are
  // worked out again, into locals only.
  int xs = r.zoom_step_w, ys = r.zoom_step_h;
  if (by_width ? xs == 0 : ys == 0) steps_of(r, &xs, &ys);
  // A step of 0 (an output near the stream-1 size) has no levels.
  int level = 0;
  // With a stream-1 width of 1920 and a step of 100, a crop width of 1500 gives 420 / 100 = level
  // 4.
  if (by_width && xs > 0) level = (w1 - r.crop.w) / xs;
  if (!by_width && ys > 0) level = (h1 - r.crop.h) / ys;
  r.zoom_level = static_cast<uint8_t>(clampi(level, 0, 16));
  return 0;
}

// Loads the shared working window from a record, with steps and limits. It fails while
// object_state is 0 or 1.
int ExtApi_InitZoomWindow(int enc_idx) {
  if (enc_idx < 0 || enc_idx >= EA_NVPPS) return -1;
  ExtApiVideoConfig& v = V();
  ExtApiEncoderRecord& r = v.nvpp[enc_idx];
  if (r.object_state <= 1) return -1;
  ExtApiZoomWindow& z = v.zoom;
  int xs, ys;
  // For a 1920x1080 stream 1 and a 640x360 output the steps are (1920 - 320) / 16 = 100 and (1080
  // - 180) / 16 = 56.
  steps_of(r, &xs, &ys);
  z.x_step = z.w_step = xs;
  z.y_step = z.h_step = ys;
  z.min_w = r.out_w / 2;
  z.min_h = r.out_h / 2;
  z.full_w = z.w_hi = v.s1win.w;
  z.full_h = z.h_hi = v.s1win.h;
  z.x_lo = z.y_lo = 0;
  z.x = r.crop.x;
  z.y = r.crop.y;
  z.w = r.crop.w;
  z.h = r.crop.h;
  z.stream = enc_idx;
  r.zoom_step_w = r.zoom_step_x = static_cast<uint16_t>(xs > 0 ? xs : 0);
  r.zoom_step_h = r.zoom_step_y = static_cast<uint16_t>(ys > 0 ? ys : 0);
  return 0;
}

// Takes over only position, size and owner; steps and limits stay as ExtApi_InitZoomWindow last
// set them.
int ExtApi_RestoreZoomWindow(int enc_idx) {
  if (enc_idx < 0 || enc_idx >= EA_NVPPS) return -1;
  ExtApiZoomWindow& z = V().zoom;
  const ExtApiEncoderRecord& r = V().nvpp[enc_idx];
  z.x = r.crop.x;
  z.y = r.crop.y;
  z.w = r.crop.w;
  z.h = r.crop.h;
  z.stream = enc_idx;
  return 0;
}

// Returns the current level when there is nothing to do, otherwise the result of
// ExtApi_SetNvppCrop. A 0 after a change therefore means accepted, not level 0.
int ExtApi_DigitalZoom(int op, int enc_idx, int vpp, int level) {
  (void)vpp;
  if (enc_idx < 0 || enc_idx >= EA_NVPPS) return -1;
  ExtApiVideoConfig& v = V();
  ExtApiEncoderRecord& r = v.nvpp[enc_idx];
  ExtApiZoomWindow& z = v.zoom;
  // Reload when the working window belongs to another stream or the record's window was set
  // directly in the meantime.
  if (z.stream != enc_idx || r.zoom_state == 2) {
    if (ExtApi_InitZoomWindow(enc_idx) < 0) return -1;
  }
  int cur = r.zoom_level;
  // Moving, zooming out and resetting need a zoomed window.
  if (((op >= 3 && op <= 11) || op == 13) && (r.zoom_state < 2 || cur == 0)) return cur;
  int state = 0;
  // Limits the position by the current size, so width and height must be updated before it is
  // called.
  auto clamp_pos = [&] {
    z.x = clampi(z.x, 0, z.full_w - z.w > 0 ? z.full_w - z.w : 0);
    z.y = clampi(z.y, 0, z.full_h - z.h > 0 ? z.full_h - z.h : 0);
  };
  switch (op) {
    case 1: {  // zoom in one step
      bool at_min = z.w <= z.min_w || z.h <= z.min_h;
      if (at_min && cur > 15) return cur;
      z.w = z.w - z.w_step < z.min_w ? z.min_w : z.w - z.w_step;
      z.h = z.h - z.h_step < z.min_h ? z.min_h : z.h - z.h_step;
      // The first zoom centres the window; later ones shift it by half a step, which keeps its
      // centre. With a step of 100 the width drops by 100 and x grows by 50.
      if (r.zoom_state < 2) {
        z.x = (z.full_w - z.w) / 2;
        z.y = (z.full_h - z.h) / 2;
      } else {
        z.x += z.x_step / 2;
        z.y += z.y_step / 2;
      }
      clamp_pos();
      state = 3;
      break;
    }
    case 2: {  // set a level
      if (level < 0 || level > 16 || level == cur) return cur;
      // Size changes by d steps and position by half of that. From level 4 to 6 with a step of
      // 100, the width goes from 1520 to 1320 and x grows by 100.
      int d = std::abs(level - cur);
      if (level == 0) {
        z.x = z.y = 0;
        z.w = z.full_w;
        z.h = z.full_h;
      } else if (level == 16) {
        // Sixteen rounded steps can fall short of the minimum: 1080 - 16 * 56 is 184, not 180. The
        // last level therefore sets the minimum size directly.
        z.x += d * z.x_step / 2;
        z.y += d * z.y_step / 2;
        z.w = z.min_w;
        z.h = z.min_h;
      } else if (level < cur) {
        z.w = clampi(z.w + d * z.w_step, z.min_w, z.full_w);
        z.h = clampi(z.h + d * z.h_step, z.min_h, z.full_h);
        z.x -= d * z.x_step / 2;
        z.y -= d * z.y_step / 2;
      } else {
        z.w = clampi(z.w - d * z.w_step, z.min_w, z.full_w);
        z.h = clampi(z.h - d * z.h_step, z.min_h, z.full_h);
        z.x += d * z.x_step / 2;
        z.y += d * z.y_step / 2;
      }
      clamp_pos();
      state = 3;
      break;
    }
    case 3:  // zoom out one step
      // A step that would pass the full picture on either side is not taken at all.
      if (z.w + z.w_step > z.full_w || z.h + z.h_step > z.full_h) return cur;
      z.w += z.w_step;
      z.h += z.h_step;
      z.x -= z.x_step / 2;
      z.y -= z.y_step / 2;
      clamp_pos();
      state = 4;
      break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11: {
      bool up = op == 4 || op == 8 || op == 9, down = op == 5 || op == 10 || op == 11;
      bool left = op == 6 || op == 8 || op == 10, right = op == 7 || op == 9 || op == 11;
      // Up and left move only if a whole step fits, while down and right go on to the edge. With a
      // step of 56, y 40 stays put on "up"; with full height 1080 and window height 800, "down"
      // from 250 stops at 280.
      if (up && z.y - z.y_step >= z.y_lo) z.y -= z.y_step;
      if (down) z.y = z.y + z.y_step + z.h > z.full_h ? z.full_h - z.h : z.y + z.y_step;
      if (left && z.x - z.x_step >= z.x_lo) z.x -= z.x_step;
      if (right) z.x = z.x + z.x_step + z.w > z.full_w ? z.full_w - z.w : z.x + z.x_step;
      clamp_pos();
      state = 5;
      break;
    }
    case 12:  // the most zoomed window
      r.crop.x = static_cast<uint16_t>(even((r.crop.w - z.min_w) / 2 > 0 ? (r.crop.w - z.min_w) / 2 : 0));
      r.crop.y = static_cast<uint16_t>(even((r.crop.h - z.min_h) / 2 > 0 ? (r.crop.h - z.min_h) / 2 : 0));
      if (r.zoom_state < 2) {
        z.x = (z.full_w - z.min_w) / 2;
        z.y = (z.full_h - z.min_h) / 2;
      } else {
        // Shifts by half of the steps still left, so the centre holds: from level 4 with a step of
        // 100, x grows by 600 while the width loses 1200.
        z.x += (16 - cur) * z.x_step / 2;
        z.y += (16 - cur) * z.y_step / 2;
      }
      z.w = z.min_w;
      z.h = z.min_h;
      clamp_pos();
      state = 3;
      break;
    case 13:  // reset
      r.crop = EaRect{0, 0, v.s1win.w, v.s1win.h};
      z.x = z.y = 0;
      z.w = z.full_w;
      z.h = z.full_h;
      state = 4;
      break;
    default: return -1;
  }
  int rc = ExtApi_SetNvppCrop(z.x, z.y, z.w, z.h, enc_idx);
  if (rc == 0) {
    z.x = r.crop.x;
    z.y = r.crop.y;
    z.w = r.crop.w;
    z.h = r.crop.h;
  }
  ExtApi_ApplyTvCrop(enc_idx);
  // Must follow ExtApi_SetNvppCrop, which may have written 2. Leaving that 2 in place would force
  // a reload on the next call.
  r.zoom_state = static_cast<uint8_t>(state);
  return rc;
}
