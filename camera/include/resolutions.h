// The four picture-size numberings of the camera, kept apart: each has its
// own table and its own look-ups, so a number of one is never read as
// another.
//   class      mdlComm_GetResol / mdlComm_GetSize (buffer sizes, capture set-up)
//   VID type   GetVIDResolutionType (stream set-up; 3 = the 960-line picture,
//              12 = not supported); shared with the web daemon
//   web index  the web's stream-1 resolution index (RoiBlock, live ROI pages)
//   jpg index  the jpg_size index of the event-capture settings
#pragma once
#include <cstdint>

struct ResolSize {
  uint16_t width, height;
};

// ---- class ----------------------------------------------------------------
constexpr ResolSize kResolClass[] = {
    {0, 0},  // 0 unknown
    {320, 240},  {352, 240},  {352, 288},  {640, 480},   {720, 480},   {720, 576},
    {1280, 720}, {1280, 960}, {1152, 864}, {1280, 1024}, {1600, 1200}, {1920, 1080},
};
constexpr int RESOL_CLASS_COUNT = 13;

// ---- VID type ---------------------------------------------------------------
constexpr int VID_TYPE_960 = 3;
constexpr int VID_TYPE_UNSUPPORTED = 12;
constexpr ResolSize kVidType[] = {
    {0, 0},     {1920, 1080}, {1600, 1200}, {1280, 960}, {1280, 1024}, {1152, 864}, {1280, 720},
    {720, 576}, {720, 480},   {640, 480},   {352, 288},  {352, 240},   {0, 0},      {320, 240},
};
constexpr int VID_TYPE_COUNT = 14;

// ---- web stream-1 index -------------------------------------------------------
constexpr ResolSize kWebResolIndex[] = {
    {0, 0},     {1920, 1080}, {1600, 1200}, {1280, 1024}, {1280, 960}, {1152, 864}, {1280, 720},
    {720, 576}, {720, 480},   {640, 480},   {352, 288},   {352, 240},  {320, 240},
};
constexpr int WEB_RESOL_INDEX_COUNT = 13;

// ---- jpg_size index -------------------------------------------------------------
constexpr ResolSize kJpgSizeIndex[] = {
    {1920, 1080}, {1600, 1200}, {1280, 1024}, {1280, 960}, {1152, 864},
    {1280, 720},  {720, 576},   {720, 480},   {640, 480},  {320, 240},
};
constexpr int JPG_SIZE_INDEX_COUNT = 10;

// Number of (width, height) in table, or fallback when absent. first: the
// lowest number that names a size (0 for the jpg index, 1 for the others).
constexpr int resol_find(const ResolSize* table, int count, int first, int width, int height, int fallback) {
  for (int i = first; i < count; ++i)
    if (table[i].width == width && table[i].height == height && width != 0) return i;
  return fallback;
}
// Size of number n, or false when n names none.
constexpr bool resol_size(const ResolSize* table, int count, int n, ResolSize* out) {
  if (n < 0 || n >= count || table[n].width == 0) return false;
  *out = table[n];
  return true;
}

constexpr int resol_ClassOf(int w, int h) { return resol_find(kResolClass, RESOL_CLASS_COUNT, 1, w, h, 0); }
constexpr int resol_VidTypeOf(int w, int h) {
  return resol_find(kVidType, VID_TYPE_COUNT, 1, w, h, VID_TYPE_UNSUPPORTED);
}
constexpr int resol_WebIndexOf(int w, int h) { return resol_find(kWebResolIndex, WEB_RESOL_INDEX_COUNT, 1, w, h, 0); }
constexpr int resol_JpgIndexOf(int w, int h) { return resol_find(kJpgSizeIndex, JPG_SIZE_INDEX_COUNT, 0, w, h, -1); }

static_assert(resol_ClassOf(720, 480) == 5 && resol_ClassOf(720, 576) == 6 && resol_ClassOf(1280, 720) == 7 &&
              resol_ClassOf(1920, 1080) == 12);
static_assert(resol_VidTypeOf(1280, 960) == VID_TYPE_960 && resol_VidTypeOf(100, 100) == VID_TYPE_UNSUPPORTED);
static_assert(resol_WebIndexOf(1920, 1080) == 1 && resol_WebIndexOf(320, 240) == 12);
static_assert(resol_JpgIndexOf(1920, 1080) == 0 && resol_JpgIndexOf(320, 240) == 9);
