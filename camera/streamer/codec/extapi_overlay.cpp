// Burned-in texts (title with date and time, zoom-factor label, multi-line
// block) and motion-detection regions of the encoders.
#include <cstring>

#include "codec_sdk.h"
#include "encevent.h"
#include "extapi_internal.h"
#include "kandor.h"

// Draws texts and sets motion regions by resolving a channel to its encoder and record, writing
// region parameters and closing with a commit. target_of does the resolving through the stream
// table and yields either an H.264 or a Motion JPEG encoder. Text region numbers are fixed across
// the functions: 0 is the title, 1 the date and time, 2 the zoom label and 3 onwards the block's
// lines, so a new text needs a number of its own. Fonts live in three slots of the shared video
// configuration and are loaded before a region refers to their handle.
#define EA_SRC "extapi_ovl"

namespace {

ExtApiVideoConfig& V() { return g_extapi.video; }

struct FontFile {
  const char* path;
  int height;
};
// The font type is the index. Entry 0 is a filler, since type 0 marks an empty slot, and the
// callers let just types 1 to 3 through.
constexpr FontFile kFonts[4] = {
    {nullptr, 0}, {"/usr/bin/MGSysFont08.bin", 8}, {"/usr/bin/MGSysFont16.bin", 16}, {"/usr/bin/MGSysFont32.bin", 32}};

// The allocation yields the handle that the load then needs. Storing a non-zero type marks the
// slot as filled, which is what later callers test.
void load_into(EaFontSlot& slot, int type) {
  SystemControl* sys = g_extapi.obj.sys;
  uint32_t handle = 0;
  // Failures are reported by the system controller.
  SystemControlAPI_AllocFontMemory(sys, kFonts[type].height, &handle);
  SystemControlAPI_LoadBurnInFont(sys, kFonts[type].path, handle, kFonts[type].height);
  slot.type = type;
  slot.handle = handle;
  slot.height = kFonts[type].height;
}

// The encoder a burn-in or motion operation works on.
struct OverlayTarget {
  // Points into the shared video configuration, so what is written through it stays after the
  // call. On success exactly one of avc and jpeg is set.
  ExtApiEncoderRecord* rec = nullptr;
  AVCEncoder* avc = nullptr;
  JpegEncoder* jpeg = nullptr;
};

enum class Fail { kBadChannel, kBadVpp };

// 0, or the failure; titles may go to the Motion JPEG encoder.
int target_of(int channel, bool title, OverlayTarget* t, Fail* why) {
  int kind = 0, idx = 0;
  if (ea_entry(channel, &kind, &idx) < 0) {
    *why = Fail::kBadChannel;
    return -1;
  }
  ExtApiObjects& o = g_extapi.obj;
  // A main-path entry without an encoder fails this test and the next, and so ends as kBadVpp.
  if (kind == EA_KIND_LVPP && o.lvpp_enc) {
    t->rec = &V().lvpp;
    t->avc = o.lvpp_enc;
    return 0;
  }
  if (kind == EA_KIND_NVPP && idx >= 0 && idx < EA_NVPPS) {
    ExtApiEncoderRecord* r = &V().nvpp[idx];
    // Index 0 and 1 are the two H.264 pre-processors; the bound keeps the JPEG ones from indexing
    // nvpp_enc.
    if (r->codec_type == EA_CODEC_H264 && idx < 2 && o.nvpp_enc[idx]) {
      t->rec = r;
      t->avc = o.nvpp_enc[idx];
      return 0;
    }
    // Motion calls pass title as false and so are refused on a Motion JPEG channel.
    if (title && r->codec_type == EA_CODEC_MJPEG && o.mjpeg_enc) {
      t->rec = r;
      t->jpeg = o.mjpeg_enc;
      return 0;
    }
  }
  *why = Fail::kBadVpp;
  return -1;
}

// Region parameters of a shown text.
int region_on(AVCEncoder* avc, JpegEncoder* jpeg, int region, const EaFontSlot& font, int x, int y, int fps,
              const char* text, int length) {
  // Both encoders take the same region parameter numbers, so one list serves them. Exactly one of
  // the two pointers may be non-null, and avc wins.
  auto set = [&](int param, int32_t value) {
    return avc ? AVCEncoder_SetRegionParam(avc, region, param, value)
               : JpegEncoder_SetRegionParam(jpeg, region, param, value);
  };
  int rc = set(0, 1);
  rc |= set(1, static_cast<int32_t>(font.handle));
  rc |= set(2, font.height);
  rc |= set(3, 0);
  rc |= set(4, x);
  rc |= set(5, y);
  rc |= set(6, 0);
  rc |= set(7, 0);
  rc |= set(8, 1);
  rc |= set(9, fps);
  // The length goes out twice, here and with the text, and both must agree.
  rc |= set(10, length);
  rc |=
      avc ? AVCEncoder_SetRegionText(avc, region, text, length) : JpegEncoder_SetRegionText(jpeg, region, text, length);
  return rc;
}

// The text itself stays in the encoder; the caller has to commit before the change counts as
// finished.
int region_off(AVCEncoder* avc, JpegEncoder* jpeg, int region) {
  auto set = [&](int param, int32_t value) {
    return avc ? AVCEncoder_SetRegionParam(avc, region, param, value)
               : JpegEncoder_SetRegionParam(jpeg, region, param, value);
  };
  // No font means no text; the enable goes too so that nothing is drawn.
  return set(1, 0) | set(2, 0) | set(0, 0);
}

}  // namespace

int ExtApi_LoadFont(int type) {
  // A valid type reloads the title slot on each call, even when it is filled; ExtApi_SetBurnInText
  // therefore tests the slot first.
  if (type < 1 || type > 3) {
    EA_ERR("Invalid font type[%d]\n", type);
    return -9;
  }
  load_into(V().font_title, type);
  return 0;
}

int ExtApi_LoadFont2(int type) {
  // The shared slots exist for heights 16 and 32, so type 1 is refused here although
  // ExtApi_LoadFont accepts it.
  if (type == 1) {
    EA_ERR("Not support font type[%d]\n", type);
    return -9;
  }
  if (type != 2 && type != 3) {
    EA_ERR("Invalid font type[%d]\n", type);
    return -9;
  }
  // A filled slot is left as it is, which lets callers ask for the font before each text without
  // loading it again.
  EaFontSlot& slot = type == 2 ? V().font16 : V().font32;
  if (slot.type == 0) load_into(slot, type);
  return 0;
}

// Stores the title in the encoder record, then draws it in region 0 and the date and time in
// region 1. A null text or a length of 0 or less removes the title, while the date and time can
// stay on alone.
int ExtApi_SetBurnInText(int x, int y, int font_type, const char* text, int length, int datetime, int channel) {
  OverlayTarget t;
  Fail why;
  if (target_of(channel, true, &t, &why) < 0) {
    if (why == Fail::kBadChannel)
      EA_ERR("[EA]SetBurnIn Fail, unvalid chIdx:%d\n", channel);
    else
      EA_ERR("[EA]SetBurnIn Fail, unvalid vppMode, chIdx:%d\n", channel);
    return -1;
  }
  ExtApiEncoderRecord& r = *t.rec;
  // Tested before the copy into the record, so a title that is too long leaves the previous one
  // untouched.
  if (text && length > EA_TITLE_MAX) {
    EA_ERR("[EA]SetBurnIn Fail, size over, chIdx:%d, len:%d\n", channel, length);
    return -1;
  }
  if (r.codec_type != EA_CODEC_H264 && r.codec_type != EA_CODEC_MJPEG) {
    EA_ERR("[EA_VA]SetBurnIn Fail, unvalid codecType:%d\n", r.codec_type);
    return -1;
  }
  if (text && length > 0) {
    std::memset(r.title, 0, sizeof(r.title));
    std::memcpy(r.title, text, static_cast<size_t>(length));
    r.title_len = static_cast<uint8_t>(length);
    r.title_style[0] = r.title_style[1] = 0;
  } else {
    r.title_len = 0;
  }
  r.datetime = static_cast<uint8_t>(datetime != 0);
  // Held by reference, so the height loaded just below is the one used for the time's position.
  EaFontSlot& font = V().font_title;
  if ((r.title_len || r.datetime) && font.type == 0) {
    // Sensor type 2 overrides the caller's font: encoder class 7 and up gets height 32, lower
    // classes 16. With a font already in the slot neither choice applies.
    if (g_extapi.state.sensor_type == 2)
      ExtApi_LoadFont(V().enc_class > 6 ? 3 : 2);
    else
      ExtApi_LoadFont(font_type);
  }
  r.title_x = static_cast<uint16_t>(x);
  r.title_y = static_cast<uint16_t>(y);
  int fps = r.frame_rate;
  // The time sits two font heights below the title: y 16 with a 16-high font gives 48. Without a
  // title it takes y itself.
  int time_y = r.title_len ? y + 2 * font.height : y;
  int rc;
  if (t.avc) {
    rc = r.title_len ? region_on(t.avc, nullptr, 0, font, x, y, fps, r.title, r.title_len)
                     : region_off(t.avc, nullptr, 0);
    // The title is committed on its own before region 1 is touched; the second commit covers the
    // date and time.
    rc |= AVCEncoder_Commit(t.avc);
    r.pending &= static_cast<uint8_t>(~EA_PEND_AVC);
    if (r.datetime) {
      rc |= AVCEncoder_SetRegionParam(t.avc, 1, 1, static_cast<int32_t>(font.handle));
      rc |= AVCEncoder_SetRegionParam(t.avc, 1, 2, font.height);
    } else {
      rc |= region_off(t.avc, nullptr, 1);
    }
    rc |= AVCEncoder_SetTimeOverlay(t.avc, 1, r.datetime, fps, x, time_y, 0);
    rc |= AVCEncoder_Commit(t.avc);
  } else {
    rc = r.title_len ? region_on(nullptr, t.jpeg, 0, font, x, y, fps, r.title, r.title_len)
                     : region_off(nullptr, t.jpeg, 0);
    if (r.datetime) {
      rc |= JpegEncoder_SetRegionParam(t.jpeg, 1, 1, static_cast<int32_t>(font.handle));
      rc |= JpegEncoder_SetRegionParam(t.jpeg, 1, 2, font.height);
    }
    rc |= JpegEncoder_SetBurnIn(t.jpeg, 1, r.datetime, fps, x, time_y, 0);
    rc |= JpegEncoder_Commit(t.jpeg);
    r.pending &= static_cast<uint8_t>(~EA_PEND_MJPEG);
  }
  return rc < 0 ? rc : 0;
}

// Works on the main encoder alone, which is why it takes no channel. Without that encoder, or with
// a class outside 1 to 8, it returns -1 and draws nothing.
int ExtApi_SetZoomText(int factor, int bottom) {
  AVCEncoder* avc = g_extapi.obj.lvpp_enc;
  if (!avc) return -1;
  int cls = V().enc_class;
  int w1 = V().s1win.w, h1 = V().s1win.h;
  int x, y_bottom;
  // The column is fixed per class, and the bottom row is counted up from the window's lower edge:
  // class 5 with a height of 720 gives 662. The top row is 42 for all classes.
  switch (cls) {
    case 1:
      x = 260;
      y_bottom = h1 - 20;
      break;
    case 2:
    case 3:
      x = 280;
      y_bottom = h1 - 20;
      break;
    case 4:
      x = 550;
      y_bottom = h1 - 58;
      break;
    case 5:
    case 6:
      x = 620;
      y_bottom = h1 - 58;
      break;
    case 7:
    case 8:
      x = 1070;
      y_bottom = h1 - 96;
      break;
    default: EA_ERR("invalid resolution(%dx%d) \n", w1, h1); return -1;
  }
  int y = bottom ? y_bottom : 42;
  // Class 7 is also where the positions above make their last jump, so the larger font and its
  // offsets must change together.
  int type = cls < 7 ? 2 : 3;
  ExtApi_LoadFont2(type);
  const EaFontSlot& font = type == 2 ? V().font16 : V().font32;
  char text[16];
  // The longest result, X-2147483648, has 12 characters and fits, so len is the number really
  // written.
  int len = std::snprintf(text, sizeof(text), "X%d", factor);
  int rc = region_on(avc, nullptr, 2, font, x, y, V().lvpp.frame_rate, text, len);
  rc |= AVCEncoder_Commit(avc);
  return rc < 0 ? rc : 0;
}

int ExtApi_SetBurnInBlock(int font_type, const BurnInBlock* block, int channel) {
  if (!block) return -1;
  int lines = static_cast<int>(block->line_count);
  // Lines beyond the block's five would read past it.
  if (lines < 1 || lines > EA_BLOCK_LINES) return -1;
  OverlayTarget t;
  Fail why;
  if (target_of(channel, true, &t, &why) < 0) {
    if (why == Fail::kBadChannel)
      EA_ERR("[EA]SetBurnIn Fail, unvalid chIdx:%d\n", channel);
    else
      EA_ERR("[EA]SetBurnIn Fail, unvalid vppMode, chIdx:%d\n", channel);
    return -1;
  }
  ExtApiEncoderRecord& r = *t.rec;
  // Takes the smaller of the stated length and the real text: a stated 40 over the text ABC gives
  // 3. strnlen stops at the field's end if no terminator is there. A negative length passes
  // through and counts as no line.
  auto line_len = [&](int i) {
    int len = block->length[i];
    int bound = static_cast<int>(strnlen(block->text[i], sizeof(block->text[i])));
    return len > bound ? bound : len;
  };
  int len1 = line_len(0);
  if (len1 > EA_TITLE_MAX) {
    EA_ERR("[EA]SetBurnIn Fail, size over, chIdx:%d, len:%d\n", channel, len1);
    return -1;
  }
  // The first line also becomes the record's title and the date flag is cleared, so a block
  // replaces what ExtApi_SetBurnInText had stored there.
  std::memset(r.title, 0, sizeof(r.title));
  if (len1 > 0) std::memcpy(r.title, block->text[0], static_cast<size_t>(len1));
  r.title_len = static_cast<uint8_t>(len1 > 0 ? len1 : 0);
  r.datetime = 0;
  // Anything but 3 becomes 2, so type 1, which ExtApi_LoadFont2 refuses, still ends with the
  // 16-high font.
  int type = font_type == 3 ? 3 : 2;
  ExtApi_LoadFont2(type);
  const EaFontSlot& font = type == 3 ? V().font32 : V().font16;
  if (!t.avc) {
    EA_ERR("[EA]Not support codec type:%d\n", r.codec_type);
    return -1;
  }
  int fps = r.frame_rate;
  int rc = AVCEncoder_SetRegionParam(t.avc, 0, 1, static_cast<int32_t>(font.handle));
  rc |= AVCEncoder_SetRegionParam(t.avc, 0, 2, font.height);
  char text[EA_TITLE_MAX + 1];
  // Goes through all the block's slots and not just the lines given, so a shorter block removes
  // the rest of a longer one: two lines fill regions 3 and 4 and turn off 5 to 7.
  for (int i = 0; i < EA_BLOCK_LINES; ++i) {
    int region = 3 + i;
    int len = line_len(i);
    if (i >= lines || len <= 0) {
      rc |= region_off(t.avc, nullptr, region);
      continue;
    }
    // The buffer is shared by the lines; clearing it keeps the tail of a longer line out of the
    // next one.
    std::memset(text, 0, sizeof(text));
    std::memcpy(text, block->text[i], static_cast<size_t>(len));
    int x = static_cast<int>(block->x[i]), y = static_cast<int>(block->y[i]);
    if (i == 0) {
      rc |= region_on(t.avc, nullptr, region, font, x, y, fps, text, len);
    } else {
      rc |= AVCEncoder_SetRegionParam(t.avc, region, 1, static_cast<int32_t>(font.handle));
      rc |= AVCEncoder_SetRegionParam(t.avc, region, 2, font.height);
      rc |= AVCEncoder_SetPositionedText(t.avc, region, fps, x, y, text);
    }
  }
  rc |= AVCEncoder_Commit(t.avc);
  return rc < 0 ? rc : 0;
}

// ---- motion regions -----------------------------------------------------------------

namespace {

// The caller builds both messages beforehand, so that the log names the operation that failed.
// They are printed through a %s format and not used as formats themselves.
int vmd_target(int channel, OverlayTarget* t, const char* bad_channel, const char* bad_vpp) {
  Fail why;
  if (target_of(channel, false, t, &why) < 0 || !t->avc) {
    if (why == Fail::kBadChannel)
      EA_ERR("%s", bad_channel);
    else
      EA_ERR("%s", bad_vpp);
    return -1;
  }
  return 0;
}

}  // namespace

// Declares bad_ch and bad_vpp in the caller's scope and reads its channel variable, so it fits
// once per function. op must be a string literal, because it is joined to its neighbours.
#define EA_VMD_TEXTS(op)                                                            \
  char bad_ch[96], bad_vpp[96];                                                     \
  std::snprintf(bad_ch, sizeof(bad_ch), "[EA_VA]" op " Fail, chIdx:%d\n", channel); \
  std::snprintf(bad_vpp, sizeof(bad_vpp), "[EA]" op " Fail, unvalid vppMode, chIdx:%d\n", channel)

int ExtApi_AddVmdRegion(int region, int x, int y, int w, int h, int sensitivity, int time, int channel) {
  // The record holds eight regions.
  if (region < 0 || region >= EA_MOTION_REGIONS) return -1;
  EA_VMD_TEXTS("AddVmdRegion");
  OverlayTarget t;
  if (vmd_target(channel, &t, bad_ch, bad_vpp) < 0) return -1;
  // Out-of-range sensitivities are pulled to 0 or 100 and do not fail the call.
  if (sensitivity < 0) sensitivity = 0;
  if (sensitivity > 100) sensitivity = 100;
  EaRect& r = t.rec->vmd[region];
  // Regions are kept in units of 16 and remainders are dropped: x 100 becomes 6, w 330 becomes 20,
  // and a width under 16 becomes 0.
  r = EaRect{static_cast<uint16_t>(x / 16), static_cast<uint16_t>(y / 16), static_cast<uint16_t>(w / 16),
             static_cast<uint16_t>(h / 16)};
  // The encoder takes the size before the position, the reverse of the order in EaRect.
  int rc = AVCEncoder_AddMotionRegion(t.avc, region, r.w, r.h, r.x, r.y, channel);
  rc |= AVCEncoder_SetMotionRegionParam(t.avc, region, 0, 1);
  rc |= AVCEncoder_SetMotionRegionParam(t.avc, region, 1, sensitivity);
  // The encoder's unit is a hundredth of the caller's, so a time of 5 is sent as 500.
  rc |= AVCEncoder_SetMotionRegionParam(t.avc, region, 2, time * 100);
  rc |= AVCEncoder_Commit(t.avc);
  t.rec->pending &= static_cast<uint8_t>(~EA_PEND_AVC);
  return rc < 0 ? rc : 0;
}

int ExtApi_DelVmdRegion(int region, int channel) {
  if (region < 0 || region >= EA_MOTION_REGIONS) return -1;
  EA_VMD_TEXTS("DelVmdRegion");
  OverlayTarget t;
  if (vmd_target(channel, &t, bad_ch, bad_vpp) < 0) return -1;
  int rc = AVCEncoder_RemoveMotionRegion(t.avc, region);
  // Clears the same region parameter that ExtApi_AddVmdRegion sets to 1.
  rc |= AVCEncoder_SetMotionRegionParam(t.avc, region, 0, 0);
  rc |= AVCEncoder_Commit(t.avc);
  return rc < 0 ? rc : 0;
}

int ExtApi_EnableVmdRegion(int value, int region, int channel) {
  if (region < 0 || region >= EA_MOTION_REGIONS) return -1;
  EA_VMD_TEXTS("EnableVmdIDAll");
  OverlayTarget t;
  if (vmd_target(channel, &t, bad_ch, bad_vpp) < 0) return -1;
  // Writes this one parameter, so the region's place, sensitivity and time stay as they were
  // added.
  int rc = AVCEncoder_SetMotionRegionParam(t.avc, region, 0, value);
  rc |= AVCEncoder_Commit(t.avc);
  return rc < 0 ? rc : 0;
}

int ExtApi_EnableVmdAll(int value, int channel) {
  EA_VMD_TEXTS("EnableVmdIDAll");
  OverlayTarget t;
  if (vmd_target(channel, &t, bad_ch, bad_vpp) < 0) return -1;
  // One parameter of the whole encoder; the regions' own switches keep their values.
  int rc = AVCEncoder_SetParam(t.avc, 413, value);
  rc |= AVCEncoder_Commit(t.avc);
  return rc < 0 ? rc : 0;
}
