// Stand-in of the card preparation the settings owner does when a card is
// inserted or formatted: the simulated SD card is the record root
// "/mnt/sd/record" under CAMERA_ROOT, prepared and checked with the
// recorder's own storage functions (libmediavault), so the recorder, the
// search service and playback find the card exactly as on the camera.
//
//   sdcard prepare [--files N] [--folder NAME]
//       creates the card device file "/dev/mmcblk0" (empty: there is nothing
//       to partition on a host), the marker and the device folder NAME
//       (default "000000000000") with N record files of 128 MiB (default 8;
//       sparse files, so the card takes only what is recorded), then checks it
//       and prints the record settings the system manager must hold for a
//       ready card, one "FIELD VALUE" line each (for "sysmgr set FIELD VALUE")
//   sdcard check [--folder NAME]
//       checks an existing card and prints the same lines; status 1 when the
//       card is not usable
//
// A card prepared again keeps nothing of its recordings: the device folder's
// files are made anew.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "global_setting.h"
#include "kandor_files.h"
#include "kandor_host.h"
#include "record_format.h"
#include "storage.h"

GlobalSetting g_currset;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: sdcard prepare [--files N] [--folder NAME]\n"
               "       sdcard check [--folder NAME]\n");
  return 2;
}

// Prints the record section of a ready card as "sysmgr set" lines.
void print_settings(const StorageInfo& info) {
  const RecordSetting& r = g_currset.record;
  std::printf("record.device_folder %.*s\n", REC_FOLDER_NAME_LEN, r.device_folder);
  std::printf("record.storage.device_type %u\n", info.device_type);
  std::printf("record.storage.record_dir %s\n", info.record_dir);
  std::printf("record.storage.file_count %u\n", info.file_count);
  std::printf("record.storage.file_size %u\n", info.file_size);
  std::printf("record.storage.total_kib %llu\n", static_cast<unsigned long long>(info.total_kib));
  std::printf("record.storage.sd_removed %u\n", info.sd_removed);
  std::printf("record.storage.status %u\n", info.status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view cmd = argv[1];
  if (cmd != "prepare" && cmd != "check") return usage();
  long files = 8;
  const char* folder = REC_DEFAULT_FOLDER;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--files" && cmd == "prepare") {
      char* end = nullptr;
      files = std::strtol(argv[++i], &end, 10);
      if (!end || *end || files < 2 || files > 4096) {
        std::fprintf(stderr, "sdcard: --files takes 2 to 4096 record files\n");
        return 2;
      }
    } else if (a == "--folder") {
      folder = argv[++i];
    } else {
      return usage();
    }
  }
  if (!strg_folder_name_ok(folder)) {
    std::fprintf(stderr, "sdcard: a device folder is 1-12 letters, digits, '_' or '-'\n");
    return 2;
  }
  std::snprintf(g_currset.record.device_folder, sizeof g_currset.record.device_folder, "%s", folder);

  StorageInfo info{};
  info.device_type = 0;
  if (cmd == "prepare") {
    std::string device = host_path(STRG_SD_DEVICE);
    host_make_parent_dirs(device);
    if (sys_touch(STRG_SD_DEVICE) != 0) {
      std::fprintf(stderr, "sdcard: cannot create %s\n", device.c_str());
      return 1;
    }
    if (strg_create_files(&info, static_cast<uint32_t>(files)) != 1) {
      std::fprintf(stderr, "sdcard: the card could not be prepared under %s\n", host_path(REC_ROOT).c_str());
      return 1;
    }
  }
  if (check_storage(&info) != 1) {
    std::fprintf(stderr, "sdcard: no usable card under %s (status %u)\n", host_path(REC_ROOT).c_str(), info.status);
    return 1;
  }
  print_settings(info);
  return 0;
}
