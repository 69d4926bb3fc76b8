// Picture-size look-ups of the model and the motion-region rectangle
// conversions between a module's standard frame and stream pixels.
#include <cstdint>

#include "kandor.h"
#include "resolutions.h"

namespace {

constexpr int64_t clamp(int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// Frame of a module constant: 0 means the rectangle is already in the frame
// of the stream itself.
bool frame_of(int32_t base, const ResolSize& stream, ResolSize* out) {
  if (base == 0) {
    *out = stream;
    return true;
  }
  return resol_size(kVidType, VID_TYPE_COUNT, base, out);
}

// Standard -> stream: v * to / from, truncated, then kept inside the stream
// picture (edges may lie on its right or bottom border).
int modified(int32_t* out, const int32_t* in, int32_t base) {
  if (!out || !in || in[0] != base) return -1;
  ResolSize to{}, from{};
  if (!resol_size(kVidType, VID_TYPE_COUNT, out[0], &to) || !frame_of(base, to, &from)) return -1;
  const int64_t tw = to.width, th = to.height, fw = from.width, fh = from.height;
  int32_t r[4];
  r[0] = static_cast<int32_t>(clamp(int64_t{in[1]} * tw / fw, tw));
  r[1] = static_cast<int32_t>(clamp(int64_t{in[2]} * th / fh, th));
  r[2] = static_cast<int32_t>(clamp(int64_t{in[3]} * tw / fw, tw));
  r[3] = static_cast<int32_t>(clamp(int64_t{in[4]} * th / fh, th));
  for (int i = 0; i < 4; ++i) out[1 + i] = r[i];
  return 0;
}

// Smallest s with floor(s * to / from) == v, for v inside the picture.
int64_t inverse(int64_t v, int64_t to, int64_t from) { return (v * from + to - 1) / to; }

// Stream -> standard, the inverse of modified().
int standard(int32_t* out, const int32_t* in, int32_t base) {
  if (!out || !in) return -1;
  ResolSize to{}, from{};
  if (!resol_size(kVidType, VID_TYPE_COUNT, in[0], &to) || !frame_of(base, to, &from)) return -1;
  const int64_t tw = to.width, th = to.height, fw = from.width, fh = from.height;
  int32_t r[4];
  r[0] = static_cast<int32_t>(clamp(inverse(clamp(in[1], tw), tw, fw), fw));
  r[1] = static_cast<int32_t>(clamp(inverse(clamp(in[2], th), th, fh), fh));
  r[2] = static_cast<int32_t>(clamp(inverse(clamp(in[3], tw), tw, fw), fw));
  r[3] = static_cast<int32_t>(clamp(inverse(clamp(in[4], th), th, fh), fh));
  out[0] = base;
  for (int i = 0; i < 4; ++i) out[1 + i] = r[i];
  return 0;
}

}  // namespace

int GetVIDResolutionType(int width, int height) { return resol_VidTypeOf(width, height); }

int mdlComm_GetMaxResol(const ModelParam* model, int stream1_resol, int stream_index) {
  if (!model || stream1_resol < 1 || stream1_resol >= RESOL_CLASS_COUNT) return 0;
  if (stream_index == 0 || stream_index == MDL_STREAM_SNAPSHOT) return stream1_resol;
  const bool wide = stream1_resol == 7 || stream1_resol == 12;
  switch (stream_index) {
    case 1: return wide ? 7 : 4;  // Motion JPEG
    case 2: return wide ? 7 : 4;  // stream 3
    case 3: return wide ? 5 : 1;  // stream 4
    default: return 0;
  }
}

int GetMGRectModifiedVID_MT9D131(int32_t* out, const int32_t* in) { return modified(out, in, MG_BASE_MT9D131); }
int GetMGRectModifiedVID_Orvel(int32_t* out, const int32_t* in) { return modified(out, in, MG_BASE_ORVEL); }
int GetMGRectModifiedVID_LG_1905(int32_t* out, const int32_t* in) { return modified(out, in, MG_BASE_LG_1905); }
int GetMGRectModifiedVID_FCB(int32_t* out, const int32_t* in) { return modified(out, in, MG_BASE_FCB); }
int GetMGRectStandardVID_MT9D131(int32_t* out, const int32_t* in) { return standard(out, in, MG_BASE_MT9D131); }
int GetMGRectStandardVID_Orvel(int32_t* out, const int32_t* in) { return standard(out, in, MG_BASE_ORVEL); }
int GetMGRectStandardVID_LG_1905(int32_t* out, const int32_t* in) { return standard(out, in, MG_BASE_LG_1905); }
int GetMGRectStandardVID_FCB(int32_t* out, const int32_t* in) { return standard(out, in, MG_BASE_FCB); }
