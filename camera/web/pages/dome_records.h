// The dome's motion records as they travel between the motion pages and the
// PTZ thread: data of setting groups 68, 70, 72, 74, 78 and 82 and parts of
// the dome's answers in box 237. Byte-packed, one byte per field unless the
// line says otherwise; positions are big-endian.
#pragma once
#include <cstddef>
#include <cstdint>

// Group 68; the dome answers it with code 22.
struct AutoscanRecord {
  uint8_t number;        // 0..17; 0 in get_num asks for the list
  uint8_t mode;          // 0..2
  uint8_t direction;     // 0 or 1
  uint8_t swap;          // 0 or 1
  uint8_t speed;         // 1..13
  uint8_t dwell;         // 3..99
  uint8_t start_pan[3];  // 0xFFFFFF: not set
  uint8_t start_tilt[3];
  uint8_t start_zoom[2];
  uint8_t start_focus[2];
  uint8_t end_pan[3];
  uint8_t end_tilt[3];
  uint8_t end_zoom[2];
  uint8_t end_focus[2];
  char title[6];  // no terminator; space-padded on save (not on the Orvel module)
};
static_assert(sizeof(AutoscanRecord) == 32);
static_assert(offsetof(AutoscanRecord, start_pan) == 6 && offsetof(AutoscanRecord, end_pan) == 16);
static_assert(offsetof(AutoscanRecord, end_focus) == 24 && offsetof(AutoscanRecord, title) == 26);

// Group 70; bytes 0..23 come back with code 7 (preset block), 24..39 with code 11 (camera block).
struct PresetRecord {
  uint8_t number;  // 1..240
  uint8_t dwell;   // 3..99
  uint8_t unused_2[22];
  uint8_t number_cam;   // the number again; the answer's value here is the one checked
  uint8_t focus_mode;   // 0..3
  uint8_t ae_mode;      // key 0..3 as given, 4 -> 6, 5 -> 4, 6 -> 5
  uint8_t dss_limit;    // 0..3
  uint8_t gain;         // 0..5
  uint8_t shutter;      // 16 - key
  uint8_t iris_offset;  // 0..255
  uint8_t iris_peak;    // 0..127
  uint8_t wdr_on;       // 1 for blc_mode 2
  uint8_t blc_level;    // 4 - key
  uint8_t dnn;          // key 0 -> 0, 1 -> 2, 2 -> 1, 3 -> 3
  uint8_t blc_on;       // 1 for blc_mode 1
  uint8_t exposure;     // 0..9
  uint8_t wdr_level;    // 0..255
  uint8_t unused_38[2];
};
static_assert(sizeof(PresetRecord) == 40);
static_assert(offsetof(PresetRecord, number_cam) == 24 && offsetof(PresetRecord, wdr_level) == 37);

// Group 72; bytes 0..19 come back with code 8 or 7, 20..31 with code 12.
struct PresetRecordFCB {
  uint8_t number;
  uint8_t dwell;
  uint8_t unused_2[10];
  char title[6];  // space-padded on create, no terminator
  uint8_t unused_18[2];
  uint8_t number_cam;  // checked in the answer
  uint8_t focus_mode;  // 0..3
  uint8_t ae_mode;     // 0..4
  uint8_t exposure;    // 0..13
  uint8_t gain;        // 0..15
  uint8_t shutter;     // 0..21
  uint8_t bright;      // 0..27
  uint8_t flags;       // bits 0-2 day/night, 3 BLC/WDR 2, 4 BLC/WDR 3, 6 slow shutter, 7 BLC/WDR 1
  uint8_t slow_ae;     // key + 1
  uint8_t high_sens;   // 0 or 1
  uint8_t max_bright;  // set by the dome
  uint8_t unused_31;
};
static_assert(sizeof(PresetRecordFCB) == 32);
static_assert(offsetof(PresetRecordFCB, title) == 12 && offsetof(PresetRecordFCB, number_cam) == 20);
static_assert(offsetof(PresetRecordFCB, max_bright) == 30);

// Group 74; bytes 0..19 come back with code 8 or 7, 20..35 with code 13 or 12.
struct PresetRecordZKR {
  uint8_t number;
  uint8_t dwell;
  uint8_t unused_2[10];
  char title[6];
  uint8_t unused_18[2];
  uint8_t number_cam;
  uint8_t focus_mode;    // 0..2
  uint8_t ae_mode;       // 0..3
  uint8_t slow_shutter;  // 0..7
  uint8_t exposure;      // 0..8
  uint8_t shutter;       // 0..11
  uint8_t gain;          // 0..7
  uint8_t bright;        // 0..20
  uint8_t dnn;           // 1 -> 2, 2 -> 1, 0 and 3 as given
  uint8_t flags;         // bit 0 BLC/WDR 2, bit 1 BLC/WDR 1, bit 2 DWDR
  uint8_t wdr;           // low nibble level 0..4, high nibble gain 0..10
  uint8_t hlmask;        // bits 0-4 level 0..20, bit 5 on
  uint8_t defog;         // 0 or 1
  uint8_t unused_33[3];
};
static_assert(sizeof(PresetRecordZKR) == 36);
static_assert(offsetof(PresetRecordZKR, number_cam) == 20 && offsetof(PresetRecordZKR, defog) == 32);

// Group 78; the dome answers it with code 14. Steps: kind at 9 + 2 i, number at 10 + 2 i;
// 40 steps, 42 on the Orvel module.
constexpr int kTourSteps = 40, kTourStepsOrvel = 42;
struct TourRecord {
  uint8_t number;  // 1..8
  uint8_t type;    // 0 or 1
  uint8_t speed;   // 1..17
  char title[6];   // space-padded (not on the Orvel module), no terminator
  uint8_t steps[2 * kTourStepsOrvel];
  uint8_t unused_93[3];
};
static_assert(sizeof(TourRecord) == 96);
static_assert(offsetof(TourRecord, title) == 3 && offsetof(TourRecord, steps) == 9);

// Group 82; the dome answers it with code 26.
struct HomeRecord {
  uint8_t function;  // 0..4; 0xFF in an answer: the dome refused
  uint8_t number;    // 0xFF when the function is 0
  uint8_t waiting;   // 10..240, a multiple of 5
  uint8_t in_use;    // 0 or 1
};
static_assert(sizeof(HomeRecord) == 4);
