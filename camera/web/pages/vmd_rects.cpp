// The stream rectangles of a stream's motion regions, recomputed from their
// standard rectangles for the stream's current size.
#include "camlog.h"
#include "pages/video.h"

namespace {

using Convert = int (*)(int32_t*, const int32_t*);

// The stream conversion and the module constant of a camera-module type.
bool module_of(int type, Convert* convert, int32_t* base) {
  switch (type) {
    case CAM_MODULE_SENSOR: *convert = GetMGRectModifiedVID_MT9D131; *base = MG_BASE_MT9D131; return true;
    case CAM_MODULE_ORVEL: *convert = GetMGRectModifiedVID_Orvel; *base = MG_BASE_ORVEL; return true;
    case CAM_MODULE_LG1905: *convert = GetMGRectModifiedVID_LG_1905; *base = MG_BASE_LG_1905; return true;
    case CAM_MODULE_FCB:
    case CAM_MODULE_ZKR: *convert = GetMGRectModifiedVID_FCB; *base = MG_BASE_FCB; return true;
    default: return false;
  }
}

}  // namespace

int RefreshVmdRegionRects(int index) {
  const int type = webVideo_SensorType();
  Convert convert = nullptr;
  int32_t base = 0;
  if (!module_of(type, &convert, &base)) {
    CAM_ERR("WEB", "webCGImotion", "Unknown sensor type:%d\n", type);
    return -1;
  }
  if (index < 0 || index >= static_cast<int>(GS_VMD_COUNT)) return -1;
  const StreamRecord& s = g_currset.stream[index];
  const int vid = GetVIDResolutionType(static_cast<int>(s.width), static_cast<int>(s.height));
  for (VmdRegion& r : g_currset.vmd[index].region) {
    if (r.md_rgn_id == GS_VMD_REGION_FREE) {
      r.md_rgn_left = r.md_rgn_top = r.md_rgn_right = r.md_rgn_bottom = 0;
      r.md_rgn_stream_left = r.md_rgn_stream_top = r.md_rgn_stream_right = r.md_rgn_stream_bottom = 0;
      continue;
    }
    const int32_t in[MG_RECT_WORDS] = {base, r.md_rgn_left, r.md_rgn_top, r.md_rgn_right, r.md_rgn_bottom};
    // A conversion that fails leaves the stream rectangle as it was.
    int32_t out[MG_RECT_WORDS] = {vid, r.md_rgn_stream_left, r.md_rgn_stream_top, r.md_rgn_stream_right,
                                  r.md_rgn_stream_bottom};
    convert(out, in);
    r.md_rgn_stream_left = static_cast<uint16_t>(out[1]);
    r.md_rgn_stream_top = static_cast<uint16_t>(out[2]);
    r.md_rgn_stream_right = static_cast<uint16_t>(out[3]);
    r.md_rgn_stream_bottom = static_cast<uint16_t>(out[4]);
  }
  return 1;
}
