/*
 * Plays the dome's side of the motion pages from memory: a setting group and its parameter go in,
 * and up to three coded byte blocks come out. MotionStore::answer picks the branch by group, reads
 * or changes the stored autoscans, presets, patterns, tours or home setting, and appends each
 * block through PtzAnswer::add. The order of the add calls is the order of the parts on the wire,
 * and whether a list is built before or after a write decides what it shows. With refuse set,
 * changes are turned down and the store stays as it was, yet a reply still goes out.
 */
#include "motion_store.h"

#include <cstring>

// Parts lie back to back in data, while words holds a code and length pair for each. A part that
// would be the fourth, or would not fit, is dropped whole and without notice. Null bytes still
// reserve n bytes and record the length, but copy nothing.
void PtzAnswer::add(uint32_t code, const uint8_t* bytes, int n) {
  const int k = parts();
  if (k >= 3 || length + n > static_cast<int>(sizeof(data))) return;
  words[2 * k] = code;
  words[2 * k + 1] = static_cast<uint32_t>(n);
  if (bytes) std::memcpy(data + length, bytes, static_cast<size_t>(n));
  length += n;
}

// A part starts where the lengths before it end: after a 30-byte bitmap and a 24-byte block, part
// 2 starts at byte 54. The caller must pass the index of a part that was added.
std::string PtzAnswer::part(int k) const {
  uint32_t at = 0;
  for (int i = 0; i < k; ++i) at += words[2 * i + 1];
  return std::string(reinterpret_cast<const char*>(data) + at, words[2 * k + 1]);
}

// One bit per preset, lowest bit first: preset 10 is bit 1 of byte 1, and preset 240 is the top
// bit of byte 29.
std::array<uint8_t, 30> MotionStore::preset_bitmap() const {
  std::array<uint8_t, 30> b{};
  for (int n = 1; n <= 240; ++n)
    if (presets[n - 1].exists) b[(n - 1) / 8] |= static_cast<uint8_t>(1u << ((n - 1) % 8));
  return b;
}
// One byte per slot here, not one bit; index 0 stands for autoscan 1. The tour and pattern lists
// work the same way.
std::array<uint8_t, 17> MotionStore::autoscan_list() const {
  std::array<uint8_t, 17> l{};
  for (int i = 0; i < 17; ++i) l[i] = autoscans[i].exists;
  return l;
}
std::array<uint8_t, 8> MotionStore::tour_list() const {
  std::array<uint8_t, 8> l{};
  for (int i = 0; i < 8; ++i) l[i] = tours[i].exists;
  return l;
}
std::array<uint8_t, 8> MotionStore::pattern_list() const {
  std::array<uint8_t, 8> l{};
  for (int i = 0; i < 8; ++i) l[i] = patterns[i].exists;
  return l;
}

namespace {

template <size_t N>
void add(PtzAnswer* a, uint32_t code, const std::array<uint8_t, N>& bytes) {
  a->add(code, bytes.data(), static_cast<int>(N));
}
void add_byte(PtzAnswer* a, uint32_t code, uint8_t b) { a->add(code, &b, 1); }

}  // namespace

// False means that no answer is to be sent, and the callers then leave the box alone. A refused
// change normally returns true with a reply that marks the failure.
bool MotionStore::answer(uint32_t group, uint32_t param, const uint8_t* data, uint32_t length, PtzAnswer* out) {
  *out = PtzAnswer{};
  // The low half is the operation and the high half the item number: 0x00050002 is operation 2 on
  // item 5.
  const uint32_t op = param & 0xFFFF, n = param >> 16;
  auto staged = [&](size_t need) { return data && length >= need; };
  switch (group) {
    case 67:
    case 68: {  // autoscans
      auto record_of = [&](uint32_t k) {
        std::array<uint8_t, 32> r{};
        if (k >= 1 && k <= 17 && autoscans[k - 1].exists) r = autoscans[k - 1].record;
        return r;
      };
      if (op == 2) {
        if (n == 0) {
          uint32_t first = 1;
          // Counting down leaves the lowest existing number in first: with 4 and 9 stored it ends
          // at 4. With none stored it stays 1 and record_of gives zeros.
          for (uint32_t k = 17; k >= 1; --k)
            if (autoscans[k - 1].exists) first = k;
          add(out, 25, autoscan_list());
          add(out, 22, record_of(first));
        } else {
          add(out, 22, record_of(n));
        }
        return true;
      }
      if (op == 1) {
        if (!staged(32)) return false;
        // The number comes from the record's first byte here, not from the parameter.
        const uint32_t k = data[0];
        const bool ok = !refuse && k >= 1 && k <= 17;
        if (ok) {
          autoscans[k - 1].exists = true;
          std::memcpy(autoscans[k - 1].record.data(), data, 32);
        }
        add(out, 25, autoscan_list());
        add(out, 22, ok ? record_of(k) : std::array<uint8_t, 32>{});
        return true;
      }
      if (op == 3 || op == 4) {
        std::array<uint8_t, 12> p = position;
        if (refuse) p = {0xFF, 0, 0, 0xFF, 0, 0};
        add(out, 43, p);
        return true;
      }
      if (op == 5) {
        const bool ok = !refuse && n >= 1 && n <= 17 && autoscans[n - 1].exists;
        if (ok) autoscans[n - 1] = Autoscan{};
        add_byte(out, 24, ok ? static_cast<uint8_t>(n) : 0);
        return true;
      }
      return false;
    }
    case 69:
    case 70:
    case 71:
    case 72:
    case 73:
    case 74: {                            // presets: generic, FCB, ZKR
      // Each form has two groups: 69 and 70 give 0, 71 and 72 give 1, 73 and 74 give 2.
      const int form = (group - 69) / 2;  // 0 generic, 1 FCB, 2 ZKR
      const bool exists = n >= 1 && n <= 240 && presets[n - 1].exists;
      auto add_blocks = [&](uint32_t k, bool create) {
        const Preset* p = k >= 1 && k <= 240 && presets[k - 1].exists ? &presets[k - 1] : nullptr;
        if (form == 0) {
          std::array<uint8_t, 24> b{0, 5, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
          std::array<uint8_t, 16> c{0, 0, 2, 0, 5, 6, 0x90, 8, 0, 0x1E, 0, 0};
          if (p) {
            b = p->block;
            c = p->camera;
          }
          add(out, 7, b);
          add(out, 11, c);
          return;
        }
        std::array<uint8_t, 20> b{1, 5};
        if (p) b = p->block_fz;
        // For the ZKR form a create is answered with codes 7 and 12 but a read with 8 and 13; the
        // FCB form changes only the first code.
        add(out, create ? 7 : 8, b);
        if (form == 1) {
          std::array<uint8_t, 12> c{1};
          if (p) c = p->camera_fcb;
          // Overwrites the byte in the reply copy alone, so the stored record keeps its own value.
          c[10] = fcb_max_bright;
          add(out, 12, c);
        } else {
          std::array<uint8_t, 16> c{1};
          if (p) c = p->camera_zkr;
          add(out, create ? 12 : 13, c);
        }
      };
      if (op == 1) {
        add(out, 10, preset_bitmap());
        // An absent preset is passed as 0, which makes add_blocks send its default blocks.
        if (n != 0) add_blocks(exists ? n : 0, false);
        return true;
      }
      if (op == 2) {
        const uint32_t size = form == 0 ? 40 : form == 1 ? 32 : 36;
        if (!staged(size)) return false;
        const uint32_t k = data[0];
        // A preset created by this request therefore shows in the bitmap only from the next answer
        // on.
        add(out, 10, preset_bitmap());  // read before the write
        if (refuse || k < 1 || k > 240) {
          const int first = form == 0 ? 24 : 20, second = form == 0 ? 16 : form == 1 ? 12 : 16;
          out->add(7, nullptr, first);
          out->add(form == 2 ? 12 : form == 1 ? 12 : 11, nullptr, second);
          return true;
        }
        // The forms share one exists flag per number but keep their bytes in separate members,
        // except block_fz, which FCB and ZKR both use.
        Preset& p = presets[k - 1];
        p.exists = true;
        if (form == 0) {
          std::memcpy(p.block.data(), data, 24);
          std::memcpy(p.camera.data(), data + 24, 16);
        } else {
          std::memcpy(p.block_fz.data(), data, 20);
          if (form == 1)
            std::memcpy(p.camera_fcb.data(), data + 20, 12);
          else
            std::memcpy(p.camera_zkr.data(), data + 20, 16);
        }
        add_blocks(k, true);
        return true;
      }
      if (op == 3) {
        const bool ok = !refuse && exists;
        if (ok) presets[n - 1] = Preset{};
        add_byte(out, 9, ok ? static_cast<uint8_t>(n) : 0);
        return true;
      }
      return false;
    }
    case 75:
    case 76: {  // patterns
      std::array<uint8_t, 48> titles{};
      std::array<uint8_t, 32> times{};
      for (int i = 0; i < 8; ++i) {
        if (sensor_type != 2) std::memcpy(titles.data() + 6 * i, patterns[i].title.data(), 6);
        std::memcpy(times.data() + 4 * i, patterns[i].time.data(), 4);
      }
      // Captures titles by reference, so it sends whatever they hold when it is called.
      auto table = [&](uint8_t first, bool with_flags) {
        std::array<uint8_t, 9> head{first};
        if (with_flags)
          for (int i = 0; i < 8; ++i) head[1 + i] = patterns[i].exists;
        add(out, 21, head);
        add(out, 51, titles);
        add(out, 19, times);
      };
      const bool valid = n >= 1 && n <= 8;
      switch (op) {
        case 2:
          add(out, 21, pattern_list());
          add(out, 51, titles);
          add(out, 19, times);
          return true;
        case 3: {
          const bool ok = !refuse && valid;
          if (ok) recording = static_cast<int>(n);
          add_byte(out, 18, ok ? static_cast<uint8_t>(n) : 0);
          return true;
        }
        case 4:
        case 5: {
          // Operation 4 takes any number from 1 to 8 and marks it existing; operation 5 needs an
          // existing pattern and clears only the flag, not its title or time.
          const bool ok = !refuse && valid && (op == 4 || patterns[n - 1].exists);
          if (ok) {
            patterns[n - 1].exists = op == 4;
            if (op == 4) recording = 0;
          }
          table(ok ? static_cast<uint8_t>(n) : 0, true);
          return true;
        }
        case 1: {
          // A short payload gets a zero byte as its answer here, where other operations return
          // false.
          if (sensor_type == 2 || refuse || !valid || !staged(6)) {
            add_byte(out, 21, 0);
            return true;
          }
          std::memcpy(patterns[n - 1].title.data(), data, 6);
          // titles was filled before the write, so without this refill the reply would carry the
          // old title.
          for (int i = 0; i < 8; ++i) std::memcpy(titles.data() + 6 * i, patterns[i].title.data(), 6);
          table(static_cast<uint8_t>(n), false);
          return true;
        }
        default: return false;
      }
    }
    case 77:
    case 78: {  // tours
      auto record_of = [&](uint32_t k) {
        std::array<uint8_t, 96> r{};
        if (k >= 1 && k <= 8 && tours[k - 1].exists) r = tours[k - 1].record;
        return r;
      };
      switch (op) {
        case 1:
          if (n == 0) {
            uint32_t first = 1;
            for (uint32_t k = 8; k >= 1; --k)
              if (tours[k - 1].exists) first = k;
            add(out, 17, tour_list());
            add(out, 14, record_of(first));
          } else {
            add(out, 14, record_of(n));
          }
          return true;
        case 2: {
          if (!staged(96)) return false;
          const bool ok = !refuse && n >= 1 && n <= 8;
          if (ok) {
            tours[n - 1].exists = true;
            std::memcpy(tours[n - 1].record.data(), data, 96);
          }
          std::array<uint8_t, 96> r = record_of(n);
          // A refused write to an existing tour returns the stored record with only its first byte
          // zeroed; the store itself is untouched.
          if (!ok) r[0] = 0;
          add(out, 14, r);
          return true;
        }
        case 3: add(out, 25, autoscan_list()); return true;
        case 4: add(out, 10, preset_bitmap()); return true;
        case 5: add(out, 17, tour_list()); return true;
        case 6: add(out, 21, pattern_list()); return true;
        case 7: {
          const bool ok = !refuse && n >= 1 && n <= 8 && tours[n - 1].exists;
          if (ok) tours[n - 1] = Tour{};
          add_byte(out, 16, ok ? static_cast<uint8_t>(n) : 0);
          return true;
        }
        default: return false;
      }
    }
    case 81:
    case 82: {  // home function
      // The operation numbers do not match those of the tours: 3 asks for presets here but for
      // autoscans there.
      switch (op) {
        case 1: add(out, 26, home); return true;
        case 2: {
          if (!staged(4)) return false;
          std::array<uint8_t, 4> r = home;
          if (!refuse) {
            std::memcpy(home.data(), data, 4);
            r = home;
          } else {
            r[0] = 0xFF;
          }
          add(out, 26, r);
          return true;
        }
        case 3: add(out, 10, preset_bitmap()); return true;
        case 4: add(out, 21, pattern_list()); return true;
        case 5: add(out, 17, tour_list()); return true;
        case 6: add(out, 25, autoscan_list()); return true;
        default: return false;
      }
    }
    default: return false;
  }
}
