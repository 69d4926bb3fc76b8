// The codec's bitstream memory as the write streamer reads it: a read-only
// mapping of "/dev/mem" (UMA) or the codec's bitstream device (DMA reads).
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kandor.h"
#include "writestreamer_internal.h"

namespace {
// Guards g_io. The set is copied in and out whole, so a reader never gets pointers from two
// different installs, and the callbacks run on the copy with the lock released.
std::mutex g_ioLock;
WriteStreamerCodecIo g_io{};
}  // namespace

void WriteStreamer_SetCodecIo(const WriteStreamerCodecIo* io) {
  std::lock_guard<std::mutex> lock(g_ioLock);
  g_io = io ? *io : WriteStreamerCodecIo{};
}

void ws_codec_io(WriteStreamerCodecIo* out) {
  std::lock_guard<std::mutex> lock(g_ioLock);
  *out = g_io;
}

int WriteStreamer_MapBitstream(int codec, WriteStreamerCodecMemory* out) {
  if (!out) return 0;
  WriteStreamerCodecIo io{};
  ws_codec_io(&io);
  uint32_t base = WS_BITSTREAM_DEFAULT_BASE;
  uint32_t queried = 0;
  // The answer counts only when the query returns 0; a failed query leaves the default base in
  // place even if it wrote to queried.
  if (io.region_base && io.region_base(codec, &queried) == 0) base = queried;
  // A base at or past the end of the mapping would make region point outside it.
  if (base >= WS_DEVMEM_MAP_SIZE) return 0;

  std::string path = host_path("/dev/mem");
  int fd = open(path.c_str(), O_RDONLY | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    std::perror("Writestreamer: Failed to open /dev/mem");
    return 0;
  }
  // A regular file standing in for the device may be shorter than the
  // mapping; blocks beyond its end are never read.
  uint64_t usable = WS_DEVMEM_MAP_SIZE;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < usable) {
    usable = static_cast<uint64_t>(st.st_size);
  }
  // The full length is mapped even for a shorter file. Touching a page wholly beyond the file's
  // end raises SIGBUS, so readers must stay within region_length.
  void* map = mmap(nullptr, WS_DEVMEM_MAP_SIZE, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("Writestreamer: Failed to mmap /dev/mem");
    close(fd);
    return 0;
  }
  out->mem_fd = fd;
  out->map_base = static_cast<const uint8_t*>(map);
  out->region = out->map_base + base;
  // With the default base, a file of 0x3000000 bytes gives 0xFFF800. A file that ends before the
  // base gives 0 instead of a wrapped unsigned difference.
  out->region_length = usable > base ? static_cast<uint32_t>(usable - base) : 0;
  return 1;
}

void WriteStreamer_UnmapBitstream(WriteStreamerCodecMemory* memory) {
  if (!memory) return;
  if (memory->map_base) munmap(const_cast<uint8_t*>(memory->map_base), WS_DEVMEM_MAP_SIZE);
  if (memory->mem_fd >= 0) close(memory->mem_fd);
  *memory = WriteStreamerCodecMemory{};
}

int ws_open_codec(WriteStreamer* ws, int codec) {
  if (codec < 0 || codec >= WS_MAX_CODECS) return 0;
  if (ws->uma) {
    if (ws->memory[codec].map_base) return 1;
    return WriteStreamer_MapBitstream(codec, &ws->memory[codec]);
  }
  // Handle 0 is valid, so an unopened entry has to hold a negative value; an open one is reused.
  if (ws->device[codec] >= 0) return 1;
  WriteStreamerCodecIo io{};
  ws_codec_io(&io);
  if (!io.open_device || !io.dma_read) return 0;
  int handle = io.open_device(codec);
  if (handle < 0) return 0;
  ws->device[codec] = handle;
  return 1;
}
