// Preset title files: "/mnt/user/conf.d/preset%02d.conf" (under the camera
// root), file (n - 1) / 50 for preset n, each exactly 4850 bytes = 50 slots
// of 97 bytes, slot (n - 1) % 50. A slot holds a zero-terminated title of at
// most 96 characters followed by zeros; an empty slot is all zeros. No header.
// A missing file reads as all zeros and is created on its first write.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int kPresetTitleFileSize = 4850;
inline constexpr int kPresetTitleSlot = 97;
inline constexpr int kPresetTitleMax = 96;
inline constexpr int kPresetsPerTitleFile = 50;
inline constexpr int kPresetMax = 240;

// The file path of preset n (1..240) into out; false for another number.
bool PresetTitlePath(int number, char* out, size_t size);
// Reads at most 4850 bytes of preset n's file into buffer (zeroed by the
// caller; a short file leaves zeros past its end). 0; -1 for a number
// outside 1..240 (nothing read). A file that cannot be opened counts as missing.
int LoadPresetTitles(int number, uint8_t* buffer /* 4850 */);
// The title of preset n in its file's buffer: bounded to 96 characters also
// when the slot has no terminator.
const char* PresetTitleSlot(const uint8_t* buffer, int number, size_t* length);
// Sets preset n's slot to the title (at most 96 characters, the rest zeros)
// and keeps the other 49 slots: the whole file is written to a temporary
// file in the same directory, which then replaces the old one. A file that
// cannot be written keeps its old content. 0, or -1 when nothing changed.
int SavePresetTitle(int number, const char* title);
