// Inspection of the encoders' motion regions (tests).
#include "vchip_ext.h"
#include "vchip_internal.h"

using namespace vchip;

// Copies one motion region of an object out under obj_lock, splitting its three parameters into
// enable, sensitivity and time. A region not added still returns 0, with added at 0.
int vchip_MotionRegion(uint32_t encoder, int region, VChipMotionRegion* out) {
  if (!out || region < 0 || region >= CODEC_MOTION_REGIONS) return -1;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  auto it = c.objects.find(encoder);
  if (it == c.objects.end()) return CODEC_ERR_NO_OBJECT;
  const MotionRegion& r = it->second->mr[region];
  *out = VChipMotionRegion{r.added, r.x, r.y, r.w, r.h, r.channel, r.p[0], r.p[1], r.p[2]};
  return 0;
}
