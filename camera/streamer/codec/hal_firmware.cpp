// The codec firmware image linked into the streamer, and the write
// streamer's access to the codec's bitstream memory through the QHAL
// bitstream device.
#include <array>
#include <cstring>
#include <mutex>

#include "hal.h"
#include "mware_records.h"
#include "qhal.h"
#include "writestreamer.h"

namespace {

constexpr uint32_t kImageSize = 632476;

// The image: its header ("MBY0", size) and a body the loader does not look
// into. Built once.
const std::array<uint8_t, kImageSize>& builtin_image() {
  static std::array<uint8_t, kImageSize> image;
  static std::once_flag once;
  std::call_once(once, [] {
    std::memcpy(image.data(), "MBY0", 4);
    uint32_t size = kImageSize;
    std::memcpy(image.data() + 4, &size, 4);
    uint32_t x = 0x2545f491;
    for (uint32_t i = 8; i < kImageSize; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      image[i] = static_cast<uint8_t>(x);
    }
  });
  return image;
}

// Bitstream devices opened for DMA reads, by handle.
std::mutex g_devLock;
QhalEm* g_devices[HAL_MAX_CODECS] = {};

int region_base(int codec, uint32_t* base) {
  QhalEm* em = nullptr;
  if (qhalem_open_codec(codec, QHALEM_BITSTREAM, QHALEM_MODE_RW, &em) != 0) return -1;
  int rc = qhalem_region_base(em, MWARE_MEMSPACE, base);
  qhalem_close(em);
  return rc;
}

int open_device(int codec) {
  if (codec < 0 || codec >= HAL_MAX_CODECS) return -1;
  std::lock_guard<std::mutex> lock(g_devLock);
  if (g_devices[codec]) return codec;
  QhalEm* em = nullptr;
  if (qhalem_open_codec(codec, QHALEM_BITSTREAM, QHALEM_MODE_RW, &em) != 0) return -1;
  g_devices[codec] = em;
  return codec;
}

int dma_read(int handle, uint32_t offset, void* destination, uint32_t length) {
  if (handle < 0 || handle >= HAL_MAX_CODECS) return -1;
  std::lock_guard<std::mutex> lock(g_devLock);
  if (!g_devices[handle]) return -1;
  return qhalem_dma_read(g_devices[handle], MWARE_MEMSPACE, offset, destination, length);
}

void close_device(int handle) {
  if (handle < 0 || handle >= HAL_MAX_CODECS) return;
  std::lock_guard<std::mutex> lock(g_devLock);
  if (g_devices[handle]) qhalem_close(g_devices[handle]);
  g_devices[handle] = nullptr;
}

}  // namespace

const uint8_t* hal_FirmwareImage(uint32_t* size) {
  if (size) *size = kImageSize;
  return builtin_image().data();
}

void hal_InstallBitstreamIo() {
  WriteStreamerCodecIo io{};
  io.region_base = region_base;
  io.open_device = open_device;
  io.dma_read = dma_read;
  io.close_device = close_device;
  WriteStreamer_SetCodecIo(&io);
}
