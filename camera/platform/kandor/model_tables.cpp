// Model tables of the stand-in and the look-ups built on them (rules in
// kandor_model_tables.h).
#include <cstring>

#include "kandor_model_tables.h"

namespace {

constexpr ModelResolRow resol_row(const char* names, const int32_t (&list)[MODEL_RESOL_COUNT]) {
  ModelResolRow r{};
  for (size_t i = 0; names[i] && i < sizeof(r.names) - 1; ++i) r.names[i] = names[i];
  for (int i = 0; i < MODEL_RESOL_COUNT; ++i) r.resol[i] = list[i];
  return r;
}

// Every class, largest picture first, each available when it fits w x h.
constexpr ModelResourceRow resource_row(const char* names, int w, int h) {
  constexpr int32_t order[MODEL_RESOL_COUNT] = {12, 11, 10, 8, 9, 7, 6, 5, 4, 3, 2, 1, 0};
  constexpr uint16_t sizes[13][2] = {{0, 0},     {320, 240},  {352, 240},  {352, 288},   {640, 480},
                                     {720, 480}, {720, 576},  {1280, 720}, {1280, 960},  {1152, 864},
                                     {1280, 1024}, {1600, 1200}, {1920, 1080}};
  ModelResourceRow r{};
  for (size_t i = 0; names[i] && i < sizeof(r.names) - 1; ++i) r.names[i] = names[i];
  for (int i = 0; i < MODEL_RESOL_COUNT; ++i) {
    const int32_t c = order[i];
    r.entry[i].resol = c;
    r.entry[i].available = c != 0 && sizes[c][0] <= w && sizes[c][1] <= h ? 1 : 0;
  }
  return r;
}

}  // namespace

const ModelResolRow MODEL_RESOL_TABLE[] = {
    resol_row("QDX-1080 QDX-2M", {10, 9, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0}),
    resol_row("QDX-1600 QDX-UXGA", {11, 10, 9, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}),
};
const ModelResourceRow MODEL_RESOURCE_TABLE[] = {
    resource_row("QDX-1080 QDX-2M", 1920, 1080),
    resource_row("QDX-1600 QDX-UXGA", 1600, 1200),
};

int mdlComm_GetResolTableNum() { return static_cast<int>(sizeof(MODEL_RESOL_TABLE) / sizeof(MODEL_RESOL_TABLE[0])); }
int mdlComm_GetResourceTableNum() {
  return static_cast<int>(sizeof(MODEL_RESOURCE_TABLE) / sizeof(MODEL_RESOURCE_TABLE[0]));
}

int mdlComm_GetMaxFPS(const ModelParam* model, int stream1_resol, int stream_index, int scaled) {
  uint16_t w = 0, h = 0;
  if (!model || stream_index < 0 || stream_index > 3 || mdlComm_GetSize(stream1_resol, &w, &h) != 0) return -1;
  if (stream_index == 0 || !scaled) return 30;
  return static_cast<long>(w) * h <= 1280L * 720 ? 30 : 15;
}

int getROIArea(int32_t* x, int32_t* y, int32_t* width, int32_t* height, int w1, int h1, int ws, int hs) {
  (void)hs;
  if (!x || !y || !width || !height || w1 <= 0 || h1 <= 0) return 0;
  const long span = static_cast<long>(w1) - ws / 2;  // whole picture .. smallest window
  if (span <= 0) return 0;
  long w = *width;
  if (w > w1) w = w1;
  if (w < ws / 2) w = ws / 2;
  const long level = ((static_cast<long>(w1) - w) * 16 + span / 2) / span;
  return static_cast<int>(level < 0 ? 0 : level > 16 ? 16 : level);
}
