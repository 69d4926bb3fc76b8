// The model tables of the platform library that the stream pages read, and
// the model's frame-rate and window look-ups.
//
// Rules of this stand-in (the camera's own library holds the real data):
//   - Both tables hold one row per model family of the model file: the
//     default "QDX-1080" (names "QDX-1080 QDX-2M", 1920x1080 capture) and
//     "QDX-1600" (names "QDX-1600 QDX-UXGA", 1600x1200 capture). A row
//     matches a model when one of its blank-separated names occurs anywhere
//     in the model name.
//   - MODEL_RESOL_TABLE lists, per row, the classes of the sub-stream size
//     list that fit the row's capture, largest first (0 fills the rest).
//   - MODEL_RESOURCE_TABLE lists, per row, every class of the main stream
//     with availability 1 when the class fits the row's capture in width
//     and height, else 0.
//   - mdlComm_GetMaxFPS: stream 1 30; a sub-stream 30 when cropped, and when
//     scaled 30 while stream 1 has at most 1280 x 720 pixels, else 15; -1
//     for no model, an unknown stream-1 class or a stream index over 3.
//   - getROIArea: the zoom level of a window, 0 for the whole stream-1
//     width up to 16 for the smallest window (half the stream's own width),
//     in equal steps, rounded to the nearest; 0 when nothing can be zoomed.
//     The window itself is not changed.
#pragma once
#include <cstdint>

#include "kandor.h"

constexpr int MODEL_RESOL_COUNT = 13;

struct ModelResolRow {
  char names[1024];                 // model names separated by blanks
  int32_t resol[MODEL_RESOL_COUNT];  // resolution classes; others ignored
};
static_assert(sizeof(ModelResolRow) == 1076);

struct ModelResourceEntry {
  int32_t resol;  // +0: resolution class
  uint8_t unused_4[16];
  int32_t available;  // +20: non-zero when the class may be used
  uint8_t unused_24[16];
};
static_assert(sizeof(ModelResourceEntry) == 40);

struct ModelResourceRow {
  char names[1024];
  uint32_t unused_1024;
  ModelResourceEntry entry[MODEL_RESOL_COUNT];
};
static_assert(sizeof(ModelResourceRow) == 1548);

extern const ModelResolRow MODEL_RESOL_TABLE[];
extern const ModelResourceRow MODEL_RESOURCE_TABLE[];
int mdlComm_GetResolTableNum();
int mdlComm_GetResourceTableNum();

// Maximum frame rate of stream stream_index (0-3) while stream 1 is of class
// stream1_resol; scaled: the stream is scaled from stream 1's picture rather
// than cut out. -1 when none is known.
int mdlComm_GetMaxFPS(const ModelParam* model, int stream1_resol, int stream_index, int scaled);

// Zoom level (0-16) of the window {*x, *y, *width, *height} in stream 1's
// picture (w1 x h1) for a stream of ws x hs.
int getROIArea(int32_t* x, int32_t* y, int32_t* width, int32_t* height, int w1, int h1, int ws, int hs);
