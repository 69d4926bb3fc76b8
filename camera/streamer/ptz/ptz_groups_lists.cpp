// Dome setting groups with lists and numbered items: autoscans, presets (dome
// block, FCB and ZKR forms), patterns, tours, home function, view angle and
// system. Answers go to box 237 as up to three parts.
#include "ptz_groups_internal.h"

using namespace ptzg;

namespace {

// Stored item of a list: presets as a bitmap of 30 bytes, the others one
// flag byte per item.
bool preset_listed(const uint8_t* list, int n) {
  // Items count from 1, with item 1 in bit 0 of byte 0, so n = 10 tests byte 1, bit 1. The range
  // check comes first because 240 items fill the 30 bytes exactly; any other number would index
  // outside the list.
  if (n < 1 || n > 240) return false;
  return (list[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}
// First stored item of a flag list, else 1.
int first_stored(const uint8_t* flags, int count) {
  for (int i = 0; i < count; ++i)
    if (flags[i] != 0) return i + 1;
  // With nothing stored the caller still gets a number to read, so a list answer keeps its second
  // part.
  return 1;
}

// Item numbers travel as one byte on the line; others address nothing.
bool item_byte(int n) { return n >= 0 && n <= 255; }

// The getter fills a zeroed scratch record and only the first length bytes reach the answer. Its
// result is not checked: a getter that fails without writing sends zeros. Callers pass offset as
// the sum of the lengths of the parts before it.
void read_part(Answer& a, int index, uint32_t code, uint32_t length, int offset, int (*get)(int, void*)) {
  uint8_t rec[128] = {};
  get(dome_fd(), rec);
  std::memcpy(a.at(offset), rec, length);
  a.part(index, code, length);
}

// Works like read_part for one numbered item. A number outside 0..255 skips the getter, and the
// part goes out as zeros with its usual code and length.
void read_item_part(Answer& a, int index, uint32_t code, uint32_t length, int offset, int (*get)(int, int, void*),
                    int n) {
  uint8_t rec[128] = {};
  if (item_byte(n)) get(dome_fd(), n, rec);
  std::memcpy(a.at(offset), rec, length);
  a.part(index, code, length);
}

bool orvel() { return sensor_type() == 2; }

}  // namespace

// ---- autoscans -------------------------------------------------------------
// Operation 2 reads (the list with the first stored, or item n), 1 writes.

int streamerPTZ_GroupAutoscan(int op, int n, const uint8_t* staged_in) {
  const int fd = dome_fd();
  // The getter and setter are picked together so that the write and its read-back use the same
  // record form.
  auto get = orvel() ? ptzS2C_AutoscanGetOrvel : ptzS2C_AutoscanGetFCB;
  auto set = orvel() ? ptzS2C_AutoscanSetOrvel : ptzS2C_AutoscanSetFCB;
  Answer a;
  switch (op) {
    case 2:
      if (n == 0) {
        // The list has to be read first, because first_stored scans the bytes this call leaves at
        // the start of the answer. Flags 0, 0, 1 make the next part carry item 3, placed at offset
        // 17 right behind the list.
        read_part(a, 0, 25, 17, 0, ptzS2C_AutoscanList);
        read_item_part(a, 1, 22, 32, 17, get, first_stored(a.data, 17));
      } else {
        read_item_part(a, 0, 22, 32, 0, get, n);
      }
      break;
    case 1: {
      uint8_t staged[32] = {};
      // Without a staged record the setter receives 32 zero bytes.
      if (staged_in) std::memcpy(staged, staged_in, sizeof staged);
      const bool ok = set(fd, staged) == 0;
      // Read after the write, so the list already reflects the record just stored.
      read_part(a, 0, 25, 17, 0, ptzS2C_AutoscanList);
      // The item is read back under the number in the staged record's first byte, not under n.
      // After a failed write the part is declared without a read, so the answer keeps its two-part
      // shape.
      if (ok)
        read_item_part(a, 1, 22, 32, 17, get, staged[0]);
      else
        a.part(1, 22, 32);
      break;
    }
    case 3:
    case 4: read_part(a, 0, 43, 12, 0, ptzS2C_PositionGet); break;
    case 5:
      // The single byte echoes the deleted number, or is 0 for a failure. The range is tested
      // before the call, so a number outside the 17 list entries never reaches the dome.
      a.data[0] = (n >= 1 && n <= 17 && ptzS2C_AutoscanDelete(fd, n) == 0) ? static_cast<uint8_t>(n) : 0;
      a.part(0, 24, 1);
      break;
    // An unknown operation returns before send, so it gets no answer at all.
    default: return 0;
  }
  a.send();
  return 0;
}

// ---- presets ---------------------------------------------------------------

namespace {

// Everything in which the three preset forms differ, so that preset_group can serve them all. Its
// buffers limit a form to 24 preset bytes, 16 AE bytes and 40 together; a larger form needs larger
// buffers there.
struct PresetForm {
  uint32_t preset_code, preset_length;  // (7, 24) or (8, 20)
  uint32_t ae_code, ae_length;          // (11, 16), (12, 12) or (13, 16)
  int (*preset_get)(int, int, void*);
  int (*preset_set)(int, const void*);
  int (*ae_get)(int, int, void*);
  int (*ae_set)(int, const void*);
  bool dome_block;  // the dome block's form (default record, kept bytes)
};

const PresetForm kPresetOrvel{
    7, 24, 11, 16, ptzS2C_PresetGet, ptzS2C_PresetSet, ptzS2C_PresetAEGet, ptzS2C_PresetAESet, true};
const PresetForm kPresetFCB{
    8, 20, 12, 12, ptzS2C_PresetGetFCB, ptzS2C_PresetSetFCB, ptzS2C_PresetAEGetFCB, ptzS2C_PresetAESetFCB, false};
// Shares the preset record and its calls with the FCB form; just the AE code, length and calls
// differ.
const PresetForm kPresetZKR{
    8, 20, 13, 16, ptzS2C_PresetGetFCB, ptzS2C_PresetSetFCB, ptzS2C_PresetAEGetZKR, ptzS2C_PresetAESetZKR, false};

// Writes a few leading bytes and leaves the rest alone: 8 of 24 and 12 of 16 for the dome block,
// three single bytes for the other forms. The caller therefore clears the second part first.
void default_preset(const PresetForm& f, uint8_t* second, uint8_t* third) {
  if (f.dome_block) {
    static const uint8_t kSecond[8] = {0, 5, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    static const uint8_t kThird[12] = {0, 0, 2, 0, 5, 6, 0x90, 8, 0, 0x1E, 0, 0};
    std::memcpy(second, kSecond, sizeof kSecond);
    std::memcpy(third, kThird, sizeof kThird);
  } else {
    second[0] = 1;
    second[1] = 5;
    third[0] = 1;
  }
}

int preset_group(const PresetForm& f, int op, int n, const uint8_t* staged_in) {
  const int fd = dome_fd();
  // The parts lie back to back behind the 30-byte list, so the AE part starts at 54 for the dome
  // block and at 50 for the other forms.
  const int second = 30, third = 30 + static_cast<int>(f.preset_length);
  Answer a;
  switch (op) {
    case 1:
      read_part(a, 0, 10, 30, 0, ptzS2C_PresetList);
      // Number 0 asks for the list alone; the break still leads to send.
      if (n == 0) break;
      a.part(1, f.preset_code, f.preset_length);
      a.part(2, f.ae_code, f.ae_length);
      // The bitmap just read decides first, so no read is sent for a number that is not stored. A
      // failed read ends in the defaults as well.
      if (preset_listed(a.data, n) && f.preset_get(fd, n, a.at(second)) == 0) {
        uint8_t ae[16] = {};
        f.ae_get(fd, n, ae);
        std::memcpy(a.at(third), ae, f.ae_length);
        // Reading a preset moves the dome to it.
        dome_goto_preset(n);
      } else {
        // Removes whatever a failed read may have left in the answer before the defaults are laid
        // over it.
        std::memset(a.at(second), 0, f.preset_length);
        default_preset(f, a.at(second), a.at(third));
      }
      break;
    case 2: {
      // The staged record is the preset followed by its AE settings: 40 bytes for the dome block,
      // 32 for FCB and 36 for ZKR.
      const size_t size = f.preset_length + f.ae_length;
      uint8_t orig[40] = {}, rec[40] = {};
      if (staged_in) std::memcpy(orig, staged_in, size);
      std::memcpy(rec, orig, size);
      // A write takes its number from the staged record; n plays no part in it.
      const int number = orig[0];
      read_part(a, 0, 10, 30, 0, ptzS2C_PresetList);
      a.part(1, f.preset_code, f.preset_length);
      a.part(2, f.ae_code, f.ae_length);
      uint8_t read[24] = {};
      // A preset whose current record cannot be read is not written, since the merge below needs
      // that record as its base. The parts are already declared, so the answer keeps its shape.
      if (f.preset_get(fd, number, read) != 0) break;
      // The dome's own record replaces the staged preset, then the staged bytes 0 and 1 are put
      // back, and for the other forms bytes 12 to 17 too. All other preset bytes keep the dome's
      // values, whatever was staged.
      std::memcpy(rec, read, f.preset_length);
      rec[0] = orig[0];
      rec[1] = orig[1];
      if (!f.dome_block) std::memcpy(rec + 12, orig + 12, 6);
      const bool ok_preset = f.preset_set(fd, rec) == 0;
      uint8_t ae[16] = {};
      // The merge stopped at preset_length, so these bytes are still the staged AE settings.
      std::memcpy(ae, rec + f.preset_length, f.ae_length);
      const bool ok_ae = f.ae_set(fd, ae) == 0;
      // The AE write is tried even if the preset write failed, but both must succeed before the
      // stored values are read back and the dome moves.
      if (ok_preset && ok_ae) {
        uint8_t back[24] = {}, back_ae[16] = {};
        f.preset_get(fd, number, back);
        f.ae_get(fd, number, back_ae);
        std::memcpy(a.at(second), back, f.preset_length);
        std::memcpy(a.at(third), back_ae, f.ae_length);
        dome_goto_preset(number);
      }
      break;
    }
    case 3:
      a.data[0] = (n >= 1 && n <= 240 && ptzS2C_PresetDelete(fd, n) == 0) ? static_cast<uint8_t>(n) : 0;
      a.part(0, 9, 1);
      break;
    default: return 0;
  }
  a.send();
  return 0;
}

}  // namespace

int streamerPTZ_GroupPreset(int op, int n, const uint8_t* staged) { return preset_group(kPresetOrvel, op, n, staged); }
int streamerPTZ_GroupPresetFCB(int op, int n, const uint8_t* staged) { return preset_group(kPresetFCB, op, n, staged); }
int streamerPTZ_GroupPresetZKR(int op, int n, const uint8_t* staged) { return preset_group(kPresetZKR, op, n, staged); }

// ---- patterns ----------------------------------------------------------------

namespace {

// List (at offset), titles (left zero on the dome block) and view.
void pattern_parts(Answer& a, int first_part, int list_offset, bool read_list) {
  // Without read_list the 8 list bytes keep their room but are neither read nor declared, so the
  // caller must declare the first part itself.
  if (read_list) {
    read_part(a, first_part, 21, 8, list_offset, ptzS2C_PatternList);
  }
  // A list at offset 0 puts the titles at 8 and the view at 56; one at offset 1, behind an echoed
  // number, puts them at 9 and 57.
  const int titles = list_offset + 8;
  if (!orvel())
    read_part(a, first_part + 1, 51, 48, titles, ptzS2C_PatternTitleGet);
  else
    a.part(first_part + 1, 51, 48);
  read_part(a, first_part + 2, 19, 32, titles + 48, ptzS2C_PatternView);
}

}  // namespace

int streamerPTZ_GroupPattern(int op, int n, const uint8_t* staged_in) {
  const int fd = dome_fd();
  const bool valid = n >= 1 && n <= 8;
  Answer a;
  switch (op) {
    case 2: pattern_parts(a, 0, 0, true); break;
    case 3:
      a.data[0] = (valid && ptzS2C_PatternSet(fd, n, 0) == 0) ? static_cast<uint8_t>(n) : 0;
      a.part(0, 18, 1);
      break;
    case 4:
    case 5: {
      if (!valid) {
        // A refusal is one byte under the list's code, where success sends 9 bytes.
        a.part(0, 21, 1);
        break;
      }
      const int rc = op == 4 ? ptzS2C_PatternSet(fd, n, 1) : ptzS2C_PatternDelete(fd, n);
      a.data[0] = rc == 0 ? static_cast<uint8_t>(n) : 0;
      pattern_parts(a, 0, 1, true);
      // pattern_parts declared this part as 8 bytes; declaring it again with 9 takes in the number
      // at byte 0, so the order matters.
      a.part(0, 21, 9);
      break;
    }
    case 1: {
      if (!valid || orvel()) {
        a.part(0, 21, 1);
        break;
      }
      uint8_t titles[48] = {};
      // The titles are read and written as one block of eight 6-byte names. Reading first
      // preserves the other seven, and a failed read prevents the write. Pattern 3 occupies bytes
      // 12 to 17.
      bool ok = ptzS2C_PatternTitleGet(fd, titles) == 0;
      if (ok) {
        uint8_t name[6] = {};
        if (staged_in) std::memcpy(name, staged_in, sizeof name);
        std::memcpy(titles + 6 * (n - 1), name, sizeof name);
        ok = ptzS2C_PatternTitleSet(fd, titles) == 0;
      }
      if (!ok) {
        a.part(0, 21, 1);
        break;
      }
      a.data[0] = static_cast<uint8_t>(n);
      pattern_parts(a, 0, 1, false);
      a.part(0, 21, 9);
      break;
    }
    default: return 0;
  }
  a.send();
  return 0;
}

// ---- tours -------------------------------------------------------------------

int streamerPTZ_GroupTour(int op, int n, const uint8_t* staged_in) {
  const int fd = dome_fd();
  auto get = orvel() ? ptzS2C_TourGetOrvel : ptzS2C_TourGetFCB;
  Answer a;
  switch (op) {
    case 1:
      if (n == 0) {
        read_part(a, 0, 17, 8, 0, ptzS2C_TourList);
        read_item_part(a, 1, 14, 96, 8, get, first_stored(a.data, 8));
      } else {
        read_item_part(a, 0, 14, 96, 0, get, n);
      }
      break;
    case 2: {
      uint8_t staged[96] = {};
      if (staged_in) std::memcpy(staged, staged_in, sizeof staged);
      const int rc = orvel() ? ptzS2C_TourSetOrvel(fd, staged) : ptzS2C_TourSetFCB(fd, staged);
      read_item_part(a, 0, 14, 96, 0, get, n);
      // Set after the read-back, which would otherwise overwrite the mark with the stored item's
      // first byte.
      if (rc != 0) a.data[0] = 0;
      break;
    }
    // Operations 3 to 6 send bare lists under the codes and lengths that the lists' own groups
    // use.
    case 3: read_part(a, 0, 25, 17, 0, ptzS2C_AutoscanList); break;
    case 4: read_part(a, 0, 10, 30, 0, ptzS2C_PresetList); break;
    case 5: read_part(a, 0, 17, 8, 0, ptzS2C_TourList); break;
    case 6: read_part(a, 0, 21, 8, 0, ptzS2C_PatternList); break;
    case 7:
      a.data[0] = (n >= 1 && n <= 255 && ptzS2C_TourDelete(fd, n) == 0) ? static_cast<uint8_t>(n) : 0;
      a.part(0, 16, 1);
      break;
    default: return 0;
  }
  a.send();
  return 0;
}

// ---- home, view angle, system ---------------------------------------------------

int streamerPTZ_GroupHome(int op, int, const uint8_t* staged_in) {
  const int fd = dome_fd();
  Answer a;
  switch (op) {
    case 1: read_part(a, 0, 26, 4, 0, ptzS2C_HomeFunctionGet); break;
    case 2: {
      uint8_t staged[4] = {};
      if (staged_in) std::memcpy(staged, staged_in, sizeof staged);
      const int rc = ptzS2C_HomeFunctionSet(fd, staged);
      read_part(a, 0, 26, 4, 0, ptzS2C_HomeFunctionGet);
      // The answer carries the setting in force even after a failed write; 0xff in byte 0 marks
      // the failure and must follow the read.
      if (rc != 0) a.data[0] = 0xff;
      break;
    }
    case 3: read_part(a, 0, 10, 30, 0, ptzS2C_PresetList); break;
    case 4: read_part(a, 0, 21, 8, 0, ptzS2C_PatternList); break;
    case 5: read_part(a, 0, 17, 8, 0, ptzS2C_TourList); break;
    case 6: read_part(a, 0, 25, 17, 0, ptzS2C_AutoscanList); break;
    default: return 0;
  }
  a.send();
  return 0;
}

int streamerPTZ_GroupViewAngle(int op, int, const uint8_t* staged_in) {
  const int fd = dome_fd();
  Answer a;
  switch (op) {
    case 1: read_part(a, 0, 39, 12, 0, ptzS2C_ViewAngleGet); break;
    case 2: {
      uint8_t staged[12] = {};
      if (staged_in) std::memcpy(staged, staged_in, sizeof staged);
      const int rc = ptzS2C_ViewAngleSet(fd, staged);
      read_part(a, 0, 39, 12, 0, ptzS2C_ViewAngleGet);
      if (rc != 0) std::memset(a.data, 0xff, 4);
      break;
    }
    case 3:
    case 4: read_part(a, 0, 45, 8, 0, ptzS2C_PTPositionGet); break;
    default: return 0;
  }
  a.send();
  return 0;
}

int streamerPTZ_GroupSystem(int op, int, const uint8_t* staged_in) {
  const int fd = dome_fd();
  Answer a;
  switch (op) {
    case 1: {
      // The menu word (bytes 0-3) and the identity from byte 4: one part.
      uint8_t menu[4] = {}, info[16] = {};
      ptzS2C_SystemGet(fd, menu);
      // The scratch has room for 16 bytes, but 12 are sent: with the 4 menu bytes they make up the
      // 16-byte part.
      ptzS2C_SystemInfoGet(fd, info);
      std::memcpy(a.at(0), menu, 4);
      std::memcpy(a.at(4), info, 12);
      a.part(0, 36, 16);
      break;
    }
    case 2: {
      uint8_t staged[4] = {};
      if (staged_in) std::memcpy(staged, staged_in, sizeof staged);
      const int rc = ptzS2C_SystemSet(fd, staged);
      read_part(a, 0, 42, 4, 0, ptzS2C_SystemGet);
      // The failure mark goes into byte 2 here, not byte 0 as for the home function.
      if (rc != 0) a.data[2] = 0xff;
      break;
    }
    default: return 0;
  }
  a.send();
  return 0;
}
