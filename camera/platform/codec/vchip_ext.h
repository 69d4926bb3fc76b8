// Inspection of the virtual chip beyond vchip.h, for tests: the TV
// compositor and synchronisers, and the encoders' motion regions.
#pragma once
#include <cstdint>

struct VChipTvWindow {
  int32_t in_use;  // added by the host
  uint32_t sync;   // connected synchroniser object, 0 = none
  int32_t src_w, src_h, src_x, src_y;
  int32_t dst_x, dst_y, dst_w, dst_h;
  int32_t hold;
};
// The committed state of a compositor window. 0, or a negative value.
int vchip_TvWindow(uint32_t avoc, int window, VChipTvWindow* out);

struct VChipTvInfo {
  int32_t windows;         // windows added
  int32_t standard;        // 5 NTSC, 6 PAL, 0 not set
  uint32_t background;     // background colour
  int32_t audio_channels;  // TV audio channels added
  int32_t audio_enabled;   // channels enabled
  uint32_t audio_sync;     // synchroniser of the first channel
  int32_t commits;
};
int vchip_TvInfo(uint32_t avoc, VChipTvInfo* out);
// Compositor audio parameter (-4 when never set).
int vchip_TvAudioParam(uint32_t avoc, uint32_t param, int32_t* value);
// Times a synchroniser was idled.
int vchip_SyncIdles(uint32_t sync);

struct VChipMotionRegion {
  int32_t added;
  int32_t x, y, w, h;  // 16-pixel units
  int32_t channel;
  int32_t enable, sensitivity, time;
};
int vchip_MotionRegion(uint32_t encoder, int region, VChipMotionRegion* out);
