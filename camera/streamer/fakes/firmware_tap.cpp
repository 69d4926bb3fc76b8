// The firmware tap (firmware_tap.h): a wrapper of the hardware layer's
// firmware image.
#include "firmware_tap.h"

#include <mutex>

// Answers the wrapped firmware image call with the image a test installed, or passes it to the
// real function when none is installed; one mutex guards pointer and size, so a reader gets a
// matching pair.
const uint8_t* firmwareTap_Image(uint32_t* size) __asm__("__wrap__Z17hal_FirmwareImagePj");
const uint8_t* firmwareTap_RealImage(uint32_t* size) __asm__("__real__Z17hal_FirmwareImagePj");

namespace {
std::mutex g_lock;
const uint8_t* g_image = nullptr;
uint32_t g_size = 0;
}  // namespace

void firmwareTap_Set(const uint8_t* image, uint32_t size) {
  std::lock_guard<std::mutex> l(g_lock);
  g_image = image;
  // A null image forces the size to 0, whatever the caller passed.
  g_size = image ? size : 0;
}

const uint8_t* firmwareTap_Image(uint32_t* size) {
  {
    std::lock_guard<std::mutex> l(g_lock);
    if (g_image) {
      if (size) *size = g_size;
      return g_image;
    }
  }
  return firmwareTap_RealImage(size);
}
