/*
 * Stores preset titles in files of fixed-size slots, many presets to a file. A preset number is
 * turned into a file path and a slot offset; a reader loads the whole file into its own buffer and
 * then asks for one slot in it. A save reads the file the same way, changes one slot and swaps in
 * the complete new file by renaming. The number is range-checked before an offset is used.
 */
#include "pages/preset_titles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor_host.h"

namespace {

bool valid(int number) { return number >= 1 && number <= kPresetMax; }

int file_index(int number) { return (number - 1) / kPresetsPerTitleFile; }
// Preset 51 is slot 0 of file 1; preset 240 is slot 39 of file 4, at byte 39 * 97 = 3783.
size_t slot_offset(int number) { return static_cast<size_t>((number - 1) % kPresetsPerTitleFile) * kPresetTitleSlot; }

bool write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool PresetTitlePath(int number, char* out, size_t size) {
  if (!valid(number)) return false;
  char fixed[64];
  std::snprintf(fixed, sizeof(fixed), "/mnt/user/conf.d/preset%02d.conf", file_index(number));
  host_path_buf(fixed, out, size);
  return true;
}

int LoadPresetTitles(int number, uint8_t* buffer) {
  char path[512];
  if (!PresetTitlePath(number, path, sizeof(path))) return -1;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t got = 0;
  while (got < static_cast<size_t>(kPresetTitleFileSize)) {
    const ssize_t n = read(fd, buffer + got, kPresetTitleFileSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return 0;
}

const char* PresetTitleSlot(const uint8_t* buffer, int number, size_t* length) {
  if (!valid(number)) {
    *length = 0;
    return "";
  }
  const char* slot = reinterpret_cast<const char*>(buffer + slot_offset(number));
  *length = strnlen(slot, kPresetTitleMax);
  return slot;
}

int SavePresetTitle(int number, const char* title) {
  char path[512];
  if (!PresetTitlePath(number, path, sizeof(path)) || !title) return -1;
  static uint8_t buffer[kPresetTitleFileSize];
  // The buffer is static and still holds the last save, so it is cleared before a missing or short
  // file is read into it.
  std::memset(buffer, 0, sizeof(buffer));
  LoadPresetTitles(number, buffer);
  uint8_t* slot = buffer + slot_offset(number);
  std::memset(slot, 0, kPresetTitleSlot);
  std::memcpy(slot, title, strnlen(title, kPresetTitleMax));

  char temp[520];
  std::snprintf(temp, sizeof(temp), "%s.tmp", path);
  const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  // fsync comes before the rename, so the file takes its real name only after its content has been
  // flushed.
  const bool ok = write_all(fd, buffer, sizeof(buffer)) && fsync(fd) == 0;
  if (close(fd) != 0 || !ok || rename(temp, path) != 0) {
    CAM_ERR("WEB", "webCGIpreset", "preset title file %s not written: %s\n", path, std::strerror(errno));
    unlink(temp);
    return -1;
  }
  return 0;
}
