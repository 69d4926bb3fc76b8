// Records shared between the host's Mediaware core and the codec firmware,
// laid out in the codec's memory. All words are little-endian 32-bit words on
// both sides (the codec and the host are both little-endian).
//
// Codec memory map (memory space 125):
//   0xffc            the codec address of the global parameter block (GPB);
//                    below MWARE_GPB_VALID the firmware has not published it.
//   GPB word 0       address of the command block (one MediawareCommand)
//   GPB word 1       base address of the event ring (MediawareEvent slots)
//   GPB word 2       the system controller's codec-side address
//   GPB words 3, 4   not used by the host
//   GPB word 5       event ring state: bits 0-9 size in events, bits 10-19
//                    write index, bits 20-31 read index
//   GPB word 6       address of the host time record
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t MWARE_MEMSPACE = 125;
constexpr uint32_t MWARE_GPB_POINTER_ADDR = 0xffc;
constexpr uint32_t MWARE_GPB_VALID = 0x40000000;
constexpr int MWARE_CMD_WORDS = 28;
constexpr int MWARE_CMD_ARGS = 20;
constexpr int MWARE_CMD_RETVALS = 5;
constexpr int MWARE_EVENT_WORDS = 24;
constexpr int MWARE_EVENT_DATA = 22;
constexpr int MWARE_GPB_WORDS = 7;

// One command to a codec object.
struct MediawareCommand {
  uint32_t object_id;  // 1 = the system controller
  uint32_t opcode;
  uint32_t args[MWARE_CMD_ARGS];
  uint32_t ret;  // return code, written by the codec
  uint32_t retval[MWARE_CMD_RETVALS];
};
static_assert(sizeof(MediawareCommand) == 112);
static_assert(offsetof(MediawareCommand, object_id) == 0);
static_assert(offsetof(MediawareCommand, opcode) == 4);
static_assert(offsetof(MediawareCommand, args) == 8);
static_assert(offsetof(MediawareCommand, ret) == 88);
static_assert(offsetof(MediawareCommand, retval) == 92);

// One event posted by a codec object.
struct MediawareEvent {
  uint32_t object_id;
  uint32_t code;
  uint32_t data[MWARE_EVENT_DATA];  // data[0] is event word 2
};
static_assert(sizeof(MediawareEvent) == 96);
static_assert(offsetof(MediawareEvent, code) == 4);
static_assert(offsetof(MediawareEvent, data) == 8);

// Word n of an event (0 = object id, 1 = code, 2.. = data).
inline uint32_t mware_event_word(const MediawareEvent* e, int n) {
  if (n == 0) return e->object_id;
  if (n == 1) return e->code;
  if (n < 2 || n >= MWARE_EVENT_WORDS) return 0;
  return e->data[n - 2];
}
inline void mware_event_set_word(MediawareEvent* e, int n, uint32_t v) {
  if (n == 0)
    e->object_id = v;
  else if (n == 1)
    e->code = v;
  else if (n >= 2 && n < MWARE_EVENT_WORDS)
    e->data[n - 2] = v;
}

// The first seven words of the global parameter block.
struct MediawareGpb {
  uint32_t command_block;
  uint32_t event_ring;
  uint32_t system_control;
  uint32_t reserved3;
  uint32_t reserved4;
  uint32_t ring_state;
  uint32_t host_time;
};
static_assert(sizeof(MediawareGpb) == 28);
static_assert(offsetof(MediawareGpb, event_ring) == 4);
static_assert(offsetof(MediawareGpb, system_control) == 8);
static_assert(offsetof(MediawareGpb, ring_state) == 20);
static_assert(offsetof(MediawareGpb, host_time) == 24);

inline uint32_t mware_ring_size(uint32_t state) { return state & 0x3ff; }
inline uint32_t mware_ring_write(uint32_t state) { return (state >> 10) & 0x3ff; }
inline uint32_t mware_ring_read(uint32_t state) { return state >> 20; }
inline uint32_t mware_ring_state(uint32_t size, uint32_t write, uint32_t read) {
  return (size & 0x3ff) | ((write & 0x3ff) << 10) | (read << 20);
}

// Wall-clock time written by the host, double-buffered: the codec reads the
// slot named by current_slot.
struct MediawareHostTime {
  uint32_t a_sec;
  uint32_t a_usec;
  uint32_t b_sec;
  uint32_t b_usec;
  uint32_t current_slot;  // 0 = slot A, 1 = slot B
};
static_assert(sizeof(MediawareHostTime) == 20);
static_assert(offsetof(MediawareHostTime, b_sec) == 8);
static_assert(offsetof(MediawareHostTime, current_slot) == 16);
