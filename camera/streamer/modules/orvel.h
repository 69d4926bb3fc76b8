// Link layer of the dome camera block (module type 2) on serial port 3:
// ASCII register commands ":" + mode letter + register "%04X" + value
// ("%02X" byte modes, "%04X" word modes), no terminator; the block answers
// with a frame of the same length that repeats the register and carries the
// current value. The operations are in module_services.h.
#pragma once
#include <cstdint>

#define ORVEL_TAG "Orvel"
#define ORVEL_SRC "haldevOrvel"

enum OrvelMode : int8_t {
  ORVEL_BYTE_READ = 0,   // 'R'
  ORVEL_BYTE_WRITE = 1,  // 'W'
  ORVEL_WORD_READ = 2,   // 'r'
  ORVEL_WORD_WRITE = 3,  // 'w'
};

struct OrvelCommandEntry {
  int16_t id;          // the key the operations use
  int8_t mode;         // OrvelMode
  uint16_t reg;        // 0: only the alternate register
  int32_t value;       // fixed value, -1 when the caller gives it
  int8_t width;        // value digits: 2 byte modes, 4 word modes
  uint16_t alternate;  // register sent with the alternate flag; 0 none
};

// The row of a command id, or null.
const OrvelCommandEntry* orvel_FindCommand(int id);

// Room for any reply and its terminator.
constexpr int ORVEL_REPLY_SIZE = 16;
// One exchange: 0 accepted reply, -1 bad or refused, -2 nothing came back.
// With reply (ORVEL_REPLY_SIZE bytes) the terminated reply is left there.
// Starts the block first when the port is not open.
int ispOrvel_SendCommand(int id, int value, int alternate, char* reply);
// Value digits of an accepted reply (after the register): 0, or -1 when one
// is not a hex digit (bad_char gets it).
int orvel_ReplyValue(const char* reply, int* value, int* bad_char);
