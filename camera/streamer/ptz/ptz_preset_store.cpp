// Zoom presets of the built-in FCB or ZKR block: sixteen zoom positions in
// "/mnt/user/conf.d/presetpos.conf" (64 bytes, little-endian words, 0xffff =
// not stored).
#include <cstdio>

#include "module_services.h"
#include "kandor_host.h"
#include "ptz_groups_internal.h"

using namespace ptzg;

namespace {

constexpr const char* kPresetFile = "/mnt/user/conf.d/presetpos.conf";
constexpr int kPresets = 16;
constexpr uint32_t kEmpty = 0xffff;

// Succeeds only when all 64 bytes were written and the close worked too, since buffered data may
// reach the disk only at fclose. Mode "w" empties the file first, so a write that fails halfway
// leaves a short file, which read_entries accepts.
bool write_entries(const std::string& path, const uint32_t* entries) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  uint8_t bytes[4 * kPresets];
  for (int i = 0; i < kPresets; ++i) rec_set_u32(bytes, 4 * i, entries[i]);
  const bool ok = std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
  return std::fclose(f) == 0 && ok;
}

// Reads the store (creating it when it does not exist); a short file reads
// as empty entries past its end.
bool read_entries(const std::string& path, uint32_t* entries) {
  // Filled before the file is opened: these values are what a new store is created with, and what
  // remains for words that a short file lacks.
  for (int i = 0; i < kPresets; ++i) entries[i] = kEmpty;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    if (!write_entries(path, entries)) return false;
    f = std::fopen(path.c_str(), "r+");
    if (!f) return false;
  } else {
    std::fclose(f);
    f = std::fopen(path.c_str(), "r+");
    if (!f) return false;
  }
  uint8_t bytes[4 * kPresets];
  const size_t got = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  // Only whole words count: with got = 10, entries 0 and 1 are taken and the last two bytes are
  // ignored.
  for (size_t i = 0; i + 4 <= got; i += 4) entries[i / 4] = rec_u32(bytes, i);
  return true;
}

bool refocus_trigger(int32_t word180) { return word180 == 2 || word180 == 3; }

}  // namespace

// Mode 1 saves the current zoom under the 1-based number and mode 0 recalls it. Any other mode
// changes no preset, though read_entries may already have created the file.
void streamerPTZ_PresetPosition(int mode, int number) {
  const int type = sensor_type();
  if ((type != 4 && type != 5) || number < 1 || number > kPresets) return;
  const std::string path = host_path(kPresetFile);
  uint32_t entries[kPresets];
  if (!read_entries(path, entries)) return;
  if (mode == 1) {
    const int position = type == 4 ? ispFCB_GetZoomPosition() : ispZKR_GetZoomPosition();
    // A failed read of the lens must not overwrite the preset stored before.
    if (position == -1) return;
    entries[number - 1] = static_cast<uint32_t>(position);
    write_entries(path, entries);
    return;
  }
  if (mode != 0) return;
  const uint32_t position = entries[number - 1];
  // Recalling an empty preset returns before exposure, focus or zoom is touched.
  if (position == kEmpty) return;
  const ImageSetting image = currset_copy(&GlobalSetting::image);
  // One word carries two 16-bit arguments: 0x00120034 is passed on as 0x12 and 0x34.
  const uint32_t w168 = rec_u32(&image, 168);
  if (type == 4) {
    int ae = -1;
    const int32_t stored = currset_copy(&GlobalSetting::aeawb).ae_mode;
    // The exposure settings are sent again only when the block cannot report its mode or reports
    // another than the stored one.
    if (ispFCB_GetAEMode(&ae) != 0 || ae != fcb_ae_code(stored)) reapply_aeawb_fcb();
    if (model_number() == 4)
      ispFCB_SetFocusModeModel4(image.af_mode, image.af_limit, static_cast<int>(w168 >> 16),
                                static_cast<int>(w168 & 0xffff));
    else
      ispFCB_SetFocusModeModel3(image.af_mode, image.af_limit, static_cast<int>(w168 >> 16),
                                static_cast<int>(w168 & 0xffff));
    ispFCB_SetZoomPosition(static_cast<int>(position));
  } else {
    ispZKR_SetZoomPosition(static_cast<int>(position));
  }
  if (model_number() == 4 && image.af_mode == 3 && refocus_trigger(image.af_smart_focus)) arm_delayed_focus();
  if (type == 5) {
    reapply_aeawb_zkr();
    if (image.af_mode == 1 && refocus_trigger(image.af_smart_focus)) ispZKR_ReFocus();
  }
}
