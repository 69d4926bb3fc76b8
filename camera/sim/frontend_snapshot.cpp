// Reader of the snapshot segments (layout in camera/streamer/media/jpegwriter.h),
// attached read-only: the streamer is their only writer.
#include "frontend_snapshot.h"

#include <cstring>
#include <sys/shm.h>

#include "jpegwriter.h"
#include "kandor_host.h"

namespace {

// Size 0 and no IPC_CREAT: the lookup finds an existing segment and never creates one. A segment
// shorter than the caller's layout is refused before attaching, since reads past its end would
// fault.
const void* attach(int key, size_t size) {
  const int id = shmget(host_ipc_key(key), 0, 0);
  if (id < 0) return nullptr;
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < size) return nullptr;
  void* p = shmat(id, nullptr, SHM_RDONLY);
  return p == reinterpret_cast<void*>(-1) ? nullptr : p;
}

// Checks only the JPEG start (ff d8) and end (ff d9) markers, not what lies between.
bool looks_whole(const std::string& j) {
  return j.size() >= 4 && static_cast<uint8_t>(j[0]) == 0xff && static_cast<uint8_t>(j[1]) == 0xd8 &&
         static_cast<uint8_t>(j[j.size() - 2]) == 0xff && static_cast<uint8_t>(j[j.size() - 1]) == 0xd9;
}

}  // namespace

// Only a copy that changed or looks incomplete is retried, up to three times; no picture or bad
// bounds end the search at once. On false, out may hold a rejected copy.
bool frontend_NewestSnapshot(std::string* out) {
  const auto* ctrl = static_cast<const volatile JpegShmCtrl*>(attach(JPEG_SHM_CTRL_KEY, JPEG_SHM_CTRL_SIZE));
  if (!ctrl) return false;
  const auto* data = static_cast<const uint8_t*>(attach(JPEG_SHM_DATA_KEY, JPEG_SHM_DATA_SIZE));
  bool ok = false;
  for (int attempt = 0; data && attempt < 3 && !ok; ++attempt) {
    if (!ctrl->picture_available) break;
    const uint8_t newest = ctrl->previous_index;
    if (newest >= JPEG_ENTRIES) break;
    const uint32_t address = ctrl->entries[newest].address, size = ctrl->entries[newest].size;
    // Unsigned: an address below base wraps to a huge offset, which the range check below is there
    // to refuse.
    const uint32_t at = address - ctrl->base;
    if (size == 0 || size > JPEG_SHM_DATA_SIZE || at >= JPEG_SHM_DATA_SIZE) break;
    // The data area is a ring: with at 100 bytes before its end and size 300, 100 bytes come from
    // there and 200 from its start.
    const uint32_t first = JPEG_SHM_DATA_SIZE - at;
    out->assign(reinterpret_cast<const char*>(data + at), size <= first ? size : first);
    if (size > first) out->append(reinterpret_cast<const char*>(data), size - first);
    // Still the same entry afterwards, and a whole picture: not overwritten under the copy.
    ok = ctrl->previous_index == newest && ctrl->entries[newest].address == address &&
         ctrl->entries[newest].size == size && looks_whole(*out);
  }
  if (data) shmdt(data);
  shmdt(const_cast<const JpegShmCtrl*>(ctrl));
  return ok;
}
