// Firmware version, time-zone table and delayed reboot (kandor_onvif.h).
#include "kandor_onvif.h"

#include <cstdio>
#include <cstring>

#include "kandor_admin.h"
#include "kandor_host.h"

namespace {

// POSIX zone texts, west to east; the web's time page shows the same indices.
constexpr const char* kZones[] = {
    "GMT+12",
    "GMT+11",
    "HST10",
    "AKST9AKDT,M3.2.0,M11.1.0",
    "PST8PDT,M3.2.0,M11.1.0",
    "MST7",
    "MST7MDT,M3.2.0,M11.1.0",
    "CST6CDT,M3.2.0,M11.1.0",
    "EST5EDT,M3.2.0,M11.1.0",
    "AST4ADT,M3.2.0,M11.1.0",
    "GMT+3",
    "GMT+2",
    "GMT+1",
    "GMT+0BST,M3.5.0,M10.5.0",
    "GMT0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EET-2EEST,M3.5.0/3,M10.5.0/4",
    "MSK-3",
    "GMT-4",
    "GMT-5",
    "IST-5:30",
    "GMT-6",
    "GMT-7",
    "CST-8",
    "KST-9",
    "JST-9",
    "AEST-10AEDT,M10.1.0,M4.1.0/3",
    "GMT-11",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
};
// Counted from the array, so an added zone is included. Zones are known by index: one inserted in
// the middle would shift the meaning of every later index already stored.
constexpr int kZoneCount = sizeof(kZones) / sizeof(kZones[0]);

}  // namespace

// Returns the length actually written, after any cut: "1.0.0" into a size of 4 gives "1.0" and 3.
int cmLib_GetFirmwareVersion(char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  char line[128] = "1.0.0";
  if (FILE* f = std::fopen(host_path("/etc/version").c_str(), "r")) {
    // An empty file or a read error falls back to the same default as a missing file.
    if (!std::fgets(line, sizeof(line), f)) std::snprintf(line, sizeof(line), "1.0.0");
    std::fclose(f);
  }
  // Drops the line end; a blank first line therefore yields an empty version and 0.
  line[std::strcspn(line, "\r\n")] = 0;
  std::snprintf(out, static_cast<size_t>(size), "%s", line);
  return static_cast<int>(std::strlen(out));
}

int max_tz() { return kZoneCount; }

const char* get_tz_str(int index) { return index >= 0 && index < kZoneCount ? kZones[index] : nullptr; }

// Compares the whole text exactly, daylight rules included; null or an unknown text gives -1.
int get_tz_idx(const char* tz) {
  if (!tz) return -1;
  for (int i = 0; i < kZoneCount; ++i)
    if (std::strcmp(kZones[i], tz) == 0) return i;
  return -1;
}

// The stored value is passed on without a range check, which is why get_cur_tz_str replaces a null
// result with an empty text.
int get_cur_tz_idx() {
  TimeRecord t{};
  get_time_handler(&t);
  return static_cast<int>(t.tzone);
}

const char* get_cur_tz_str() {
  const char* s = get_tz_str(get_cur_tz_idx());
  return s ? s : "";
}

int cmLib_SystemRebootWithDelay(long delay_us) {
  (void)delay_us;
  return host_system("reboot");
}
