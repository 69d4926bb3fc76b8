// Link layer of the LG1905 camera module (module type 3) on serial port 3:
// a command frame is 0xE5, the command's four code bytes (most significant
// first; the first is 0x80 plus the frame length), the data bytes and a
// checksum (the sum of all bytes before it, modulo 256). Only status queries
// are answered. The operations are in module_services.h.
#pragma once
#include <cstdint>

#define LG1905_TAG "LG1905"
#define LG1905_SRC "haldevLG1905"

struct LG1905CommandEntry {
  int16_t id;     // the key the setters use
  int16_t one;    // always 1
  uint32_t code;  // four code bytes, most significant first on the line
};

// The row of a command id, or null.
const LG1905CommandEntry* lg1905_FindCommand(int id);

constexpr int LG1905_MAX_DATA = 22;
// Sends one command with n data bytes (one frame, under the port lock).
// Starts the module when the port is not open. 0, or -1 (no port, unknown
// id, a data length that does not fit the command, a failed send).
int ispLG1905_SendCommand(int id, int n, const uint8_t* data);
// Reads a reply of length bytes: 6 reads 200 ms apart. The length, or -1
// when it stays short or does not start with 0xE5.
int ispLG1905_RecvAck(int fd, uint8_t* buffer, int length);

// For sequences that must not be split (the menu keys): the port lock, and
// a send and a status query for a caller that holds it.
#include <mutex>
std::mutex& lg1905_PortLock();
int lg1905_SendLocked(int id, int n, const uint8_t* data);
int lg1905_StatusLocked(int group);
