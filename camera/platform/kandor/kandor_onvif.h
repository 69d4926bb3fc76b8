// Platform calls the device-service daemon uses beyond the shared ones: the
// firmware version, the time-zone table of the time settings (shared with the
// web's time page: TimeRecord.tzone indexes it), and the delayed reboot.
//
// Host rules: the reboot is only recorded ("reboot" in the command log).
#pragma once

// Firmware version text: "/etc/version" (camera path, first line) or "1.0.0".
// Copies at most size - 1 characters; its length.
int cmLib_GetFirmwareVersion(char* out, int size);

// The time-zone table: POSIX TZ texts, index 0 first.
int max_tz();
const char* get_tz_str(int index);  // null outside the table
int get_tz_idx(const char* tz);     // -1 when the table does not hold the text
int get_cur_tz_idx();               // the zone index of the stored time settings
const char* get_cur_tz_str();       // its text ("" when the index is outside the table)

// Reboot after delay_us microseconds: recorded as "reboot" in the command log
// (the host never reboots). 0.
int cmLib_SystemRebootWithDelay(long delay_us);
