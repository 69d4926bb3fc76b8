// The S2C operations (all but the codec thread's three, s2c_codec_ops.cpp).
#include <cstring>

#include "kandor.h"
#include "dome_seams.h"
#include "s2c_internal.h"

// Each S2C_DEF_ macro defines one ptzS2C_ function for a row kind of s2c_operations.inc. The two
// sides of a set agree only through the row: record must be as long as its data_bytes.
#define S2C_DEF_SET(n, spec) \
  int ptzS2C_##n(int fd, const void* record) { return s2c_set(fd, spec, record); }
// record is written only on success, with record_bytes bytes; a null record still runs the
// exchange and reports its result.
#define S2C_DEF_GET(n, spec) \
  int ptzS2C_##n(int fd, void* record) { return s2c_get(fd, spec, record, nullptr); }
// The number travels as one byte, so 256 would go out as 0. The row's request length must be at
// most 5, because the sender copies L-4 bytes out of this one-byte array.
#define S2C_DEF_IGET(n, spec)                               \
  int ptzS2C_##n(int fd, int number, void* record) {        \
    const uint8_t data[1] = {static_cast<uint8_t>(number)}; \
    return s2c_get(fd, spec, record, data);                 \
  }
// Same one-byte request as the indexed get, but the reply is only judged and its data dropped.
#define S2C_DEF_NUM(n, spec)                                \
  int ptzS2C_##n(int fd, int number) {                      \
    const uint8_t data[1] = {static_cast<uint8_t>(number)}; \
    uint8_t reply[S2C_BUFFER];                              \
    return s2c_judged(fd, spec, data, reply);               \
  }
// No data array is passed, so the sender leaves any data bytes at zero.
#define S2C_DEF_NONE(n, spec)                    \
  int ptzS2C_##n(int fd) {                       \
    uint8_t reply[S2C_BUFFER];                   \
    return s2c_judged(fd, spec, nullptr, reply); \
  }
// Two data bytes, so the row's request length must not exceed 6.
#define S2C_DEF_PAIR(n, spec)                                                            \
  int ptzS2C_##n(int fd, int first, int second) {                                        \
    const uint8_t data[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)}; \
    uint8_t reply[S2C_BUFFER];                                                           \
    return s2c_judged(fd, spec, data, reply);                                            \
  }
// Tour record: three bytes, a 6-byte field (not on the line), the entries.
#define S2C_DEF_TSET(n, spec)                                             \
  int ptzS2C_##n(int fd, const void* record) {                            \
    uint8_t data[S2C_BUFFER] = {};                                        \
    if (record) {                                                         \
      std::memcpy(data, record, 3);                                       \
      std::memcpy(data + 3, static_cast<const uint8_t*>(record) + 9, 84); \
    }                                                                     \
    uint8_t reply[S2C_BUFFER];                                            \
    return s2c_judged(fd, spec, data, reply);                             \
  }
// Mirror of the tour set: reply bytes 3 to 5 go to record bytes 0 to 2, and reply bytes 6 to 89 to
// record bytes 9 to 92. Bytes 3 to 8 of the record keep what the caller had there, and the record
// must be at least 93 bytes long.
#define S2C_DEF_TGET(n, spec)                                        \
  int ptzS2C_##n(int fd, int number, void* record) {                 \
    const uint8_t data[1] = {static_cast<uint8_t>(number)};          \
    uint8_t reply[S2C_BUFFER];                                       \
    if (s2c_judged(fd, spec, data, reply) != 0) return -1;           \
    if (record) {                                                    \
      std::memcpy(record, reply + 3, 3);                             \
      std::memcpy(static_cast<uint8_t*>(record) + 9, reply + 6, 84); \
    }                                                                \
    return 0;                                                        \
  }
// Unlike a plain get, a failure also writes the record: FF 00 00 FF 00 00 marks the position as
// unknown. The record therefore needs room for 6 bytes, whatever the result.
#define S2C_DEF_POS(n, spec)                                         \
  int ptzS2C_##n(int fd, void* record) {                             \
    if (s2c_get(fd, spec, record, nullptr) == 0) return 0;           \
    static constexpr uint8_t kUnknown[6] = {0xFF, 0, 0, 0xFF, 0, 0}; \
    if (record) std::memcpy(record, kUnknown, sizeof kUnknown);      \
    return -1;                                                       \
  }
// Goes to s2c_exchange directly so that the caller can tell silence (-2) from a bad or partial
// reply (-1), which s2c_judged folds into one -1. The row's status byte is not looked at here.
#define S2C_DEF_CHK(n, spec)                                       \
  int ptzS2C_##n(int fd, void* record) {                           \
    uint8_t reply[S2C_BUFFER];                                     \
    int rc = s2c_exchange(fd, spec, nullptr, reply);               \
    if (rc < 0) return rc;                                         \
    if (rc != spec.reply_length) return -1;                        \
    if (record) std::memcpy(record, reply + 3, spec.record_bytes); \
    return 0;                                                      \
  }
// Repeats the exchange until reply bytes 3 to 5 are all zero, and returns 0 then. A timeout of
// 1000 ms allows at most 202 polls, a timeout of 0 at most 2. The time is tested after the status,
// so a dome that is already idle succeeds even with timeout 0. One failed exchange ends the wait
// with -1. The function itself holds the line mutex only during each exchange, not during the 5 ms
// sleeps.
#define S2C_DEF_DSTAT(n, spec)                                              \
  int ptzS2C_##n(int fd, int timeout_ms) {                                  \
    if (fd < 1) return -1;                                                  \
    struct timeval start;                                                   \
    host_gettimeofday(&start);                                              \
    /* Bounded by polls as well, so that a stopped clock cannot hold it. */ \
    const long long polls = (timeout_ms > 0 ? timeout_ms : 0) / 5 + 2;      \
    for (long long i = 0; i < polls; ++i) {                                 \
      uint8_t reply[S2C_BUFFER];                                            \
      if (s2c_judged(fd, spec, nullptr, reply) != 0) return -1;             \
      if (reply[3] == 0 && reply[4] == 0 && reply[5] == 0) return 0;        \
      if (CalTimeDiff(&start) / 1000 > timeout_ms) return -1;               \
      dome_line_sleep_us(5000);                                             \
    }                                                                       \
    return -1;                                                              \
  }
// These three kinds expand to nothing because s2c_codec_ops.cpp defines their functions; a body
// here would define them twice at link time.
#define S2C_DEF_CGET(n, spec)
#define S2C_DEF_CSET(n, spec)
#define S2C_DEF_CRES(n, spec)

// The row's kind selects the macro by token pasting, so a NUM row becomes ptzS2C_name(fd, number).
// A new kind also needs its S2C_CALL_ and S2C_FORM_ macros in s2c_table.cpp, or the tables there
// do not compile.
#define S2C_OP(kind, name, id, code, dir, L, R, req, rec, st) \
  S2C_DEF_##kind(name, (S2C_SPEC(id, code, dir, L, R, req, rec, st)))
#include "s2c_operations.inc"
#undef S2C_OP
