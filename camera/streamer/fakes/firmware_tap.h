// Firmware tap of the hardware-layer tests. A test executable that uses it
// links with -Wl,--wrap=_Z17hal_FirmwareImagePj (the streamer_firmware_tap
// target gives it), so that hal_Init loads the image the test installed in
// place of the embedded one: a test can hand the loader a broken image. The
// daemon has neither the tap nor a place for one.
#pragma once
#include <cstdint>

// The image (size bytes) that hal_FirmwareImage gives from now on; the
// caller keeps it alive while installed. Null restores the embedded image.
void firmwareTap_Set(const uint8_t* image, uint32_t size);
