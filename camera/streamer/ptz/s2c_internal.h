// Shared pieces of the S2C layer's files.
#pragma once
#include <cstdint>

#include "dome_line.h"

// The line data of one operation (a row of s2c_operations.inc).
struct S2cSpec {
  uint8_t id, code, direction, request_length, reply_length, data_bytes, record_bytes, status;
};

constexpr int S2C_BUFFER = 256;

// One exchange under the dome-line mutex: the receiver's result (R, -1, -2).
// reply (S2C_BUFFER bytes) is cleared first. data holds the L-4 data bytes.
int s2c_exchange(int fd, const S2cSpec& spec, const uint8_t* data, uint8_t* reply);
// Exchange judged: 0 when the reply is complete (and carries the status byte
// the operation needs), -1 otherwise.
int s2c_judged(int fd, const S2cSpec& spec, const uint8_t* data, uint8_t* reply);
// Plain set of a record (its first L-4 bytes) and plain get into a record.
int s2c_set(int fd, const S2cSpec& spec, const void* record);
int s2c_get(int fd, const S2cSpec& spec, void* record, const uint8_t* data);

#define S2C_SPEC(id, code, dir, L, R, req, rec, st) \
  S2cSpec { id, code, dir, L, R, req, rec, st }
