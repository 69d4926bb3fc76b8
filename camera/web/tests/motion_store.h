// The dome's motion store as the PTZ thread answers it in box 237: autoscans
// 1-17, presets 1-240 (the preset block and the camera block of every
// module form), tours 1-8, patterns 1-8 with titles and times, and the home
// function. answer() takes one setting group (67-78, 81, 82) as web sends it
// and gives the box message: up to three parts, each a command code and a
// length in the six header words, the parts one after the other.
//
// Test support: the web unit tests run it in process (motion_peer.h), the
// end-to-end test runs it as the PTZ thread's stand-in (motion_responder).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PtzAnswer {
  uint32_t words[6] = {};
  uint8_t data[255] = {};
  int length = 0;
  void add(uint32_t code, const uint8_t* bytes, int n);
  int parts() const { return words[0] || words[1] ? (words[2] || words[3] ? (words[4] || words[5] ? 3 : 2) : 1) : 0; }
  std::string part(int k) const;  // the bytes of part k (0-based)
};

struct MotionStore {
  int sensor_type = 1;  // 2: the Orvel forms (no pattern titles, no title writes)

  struct Autoscan {
    bool exists = false;
    std::array<uint8_t, 32> record{};
  };
  struct Preset {
    bool exists = false;
    std::array<uint8_t, 24> block{};     // generic preset block
    std::array<uint8_t, 16> camera{};    // generic camera block
    std::array<uint8_t, 20> block_fz{};  // FCB and ZKR preset block
    std::array<uint8_t, 12> camera_fcb{};
    std::array<uint8_t, 16> camera_zkr{};
  };
  struct Tour {
    bool exists = false;
    std::array<uint8_t, 96> record{};
  };
  struct Pattern {
    bool exists = false;
    std::array<uint8_t, 6> title{' ', ' ', ' ', ' ', ' ', ' '};
    std::array<uint8_t, 4> time{};
  };
  std::array<Autoscan, 17> autoscans{};
  std::array<Preset, 240> presets{};
  std::array<Tour, 8> tours{};
  std::array<Pattern, 8> patterns{};
  std::array<uint8_t, 4> home{0, 0, 10, 0};
  std::array<uint8_t, 12> position{};  // the dome's current pan 3, tilt 3, zoom 2, focus 2
  int recording = 0;                   // pattern being recorded
  uint8_t fcb_max_bright = 27;         // what the FCB block reports as its brightness limit
  bool refuse = false;                 // every write, delete and position read fails

  // One group: false when the group or operation has no answer.
  bool answer(uint32_t group, uint32_t param, const uint8_t* data, uint32_t length, PtzAnswer* out);

  std::array<uint8_t, 30> preset_bitmap() const;
  std::array<uint8_t, 17> autoscan_list() const;
  std::array<uint8_t, 8> tour_list() const;
  std::array<uint8_t, 8> pattern_list() const;
};
