// The model tables of the platform library that the stream pages read, and
// the model's frame-rate and window look-ups.
//
// Rules of this stand-in (the camera's own library holds the real data):
//   - The rows come from the data file "/etc/model_tables" under the camera
//     root when it is there and reads (layout in model_tables.cpp); else the
//     built-in rows below. The file is read again when the root changes.
//   - The built-in tables hold one row per model family of the model file: the
//     default "QDX-1080" (names "QDX-1080 QDX-2M", 1920x1080 capture) and
//     "QDX-1600" (names "QDX-1600 QDX-UXGA", 1600x1200 capture). A row
//     matches a model when one of its blank-separated names occurs anywhere
//     in the model name.
//   - MODEL_RESOL_TABLE lists, per row, the classes of the sub-stream size
//     list that fit the row's capture, largest first (0 fills the rest).
//   - MODEL_RESOURCE_TABLE lists, per row, every class of the main stream;
//     each entry names the largest class of streams 1-3 with that main class
//     (mdlComm_GetMaxResol's rule) and the frame rates of the four streams:
//     30, or 0 for a main class that does not fit the capture (the entry is
//     then not available).
//   - mdlComm_CheckValidResolution: stream 0 takes a main class of an
//     available entry of the model's row; streams 1-3 a class whose size is
//     at most that of mdlComm_GetMaxResol's class in width and height.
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
  char names[1024];                  // model names separated by blanks
  int32_t resol[MODEL_RESOL_COUNT];  // resolution classes; others ignored
};
static_assert(sizeof(ModelResolRow) == 1076);

struct ModelResourceEntry {
  int32_t resol;         // +0: resolution class of the main stream
  int32_t sub_resol[3];  // +4: largest class of streams 1-3 with it
  uint8_t unused_16[4];
  int32_t available;   // +20: main-stream frame rate; non-zero when the class may be used
  int32_t sub_fps[3];  // +24: frame rates of streams 1-3
  uint8_t unused_36[4];
};
static_assert(sizeof(ModelResourceEntry) == 40);

struct ModelResourceRow {
  char names[1024];
  uint32_t unused_1024;
  ModelResourceEntry entry[MODEL_RESOL_COUNT];
};
static_assert(sizeof(ModelResourceRow) == 1548);

// Room for the rows of a data file; the row counts say how many are filled.
constexpr int MODEL_TABLE_MAX = 8;
extern ModelResolRow MODEL_RESOL_TABLE[MODEL_TABLE_MAX];
extern ModelResourceRow MODEL_RESOURCE_TABLE[MODEL_TABLE_MAX];
// Row counts; each call first (re)loads the tables for the current root.
int mdlComm_GetResolTableNum();
int mdlComm_GetResourceTableNum();

// 1 when stream stream_index (0-3) may use class new_resol while the main
// stream is of class main_resol, else 0.
int mdlComm_CheckValidResolution(const ModelParam* model, int main_resol, int stream_index, int new_resol);

// Maximum frame rate of stream stream_index (0-3) while stream 1 is of class
// stream1_resol; scaled: the stream is scaled from stream 1's picture rather
// than cut out. -1 when none is known.
int mdlComm_GetMaxFPS(const ModelParam* model, int stream1_resol, int stream_index, int scaled);

// Zoom level (0-16) of the window {*x, *y, *width, *height} in stream 1's
// picture (w1 x h1) for a stream of ws x hs.
int getROIArea(int32_t* x, int32_t* y, int32_t* width, int32_t* height, int w1, int h1, int ws, int hs);
