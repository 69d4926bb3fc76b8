// The S2C command table and the operation table, both built from the rows of
// s2c_operations.inc.
#include <cstring>

#include "s2c_internal.h"

namespace {

// Wrappers that give the operations one common signature: line, record, and two numbers. Each
// passes on just the arguments its kind uses and ignores the rest.
#define S2C_CALL_SET(n) [](int fd, void* r, int, int) { return ptzS2C_##n(fd, r); }
#define S2C_CALL_TSET(n) S2C_CALL_SET(n)
#define S2C_CALL_GET(n) [](int fd, void* r, int, int) { return ptzS2C_##n(fd, r); }
#define S2C_CALL_POS(n) S2C_CALL_GET(n)
#define S2C_CALL_CHK(n) S2C_CALL_GET(n)
#define S2C_CALL_IGET(n) [](int fd, void* r, int a, int) { return ptzS2C_##n(fd, a, r); }
#define S2C_CALL_TGET(n) S2C_CALL_IGET(n)
#define S2C_CALL_NUM(n) [](int fd, void*, int a, int) { return ptzS2C_##n(fd, a); }
#define S2C_CALL_NONE(n) [](int fd, void*, int, int) { return ptzS2C_##n(fd); }
#define S2C_CALL_PAIR(n) [](int fd, void*, int a, int b) { return ptzS2C_##n(fd, a, b); }
// The first number is the timeout in milliseconds here, not an index.
#define S2C_CALL_DSTAT(n) [](int fd, void*, int a, int) { return ptzS2C_##n(fd, a); }
#define S2C_CALL_CGET(n) [](int fd, void* r, int, int) { return ptzS2C_##n(fd, static_cast<uint8_t*>(r)); }
// The 8-byte record is copied into two words, so it needs no alignment; a null record sends zeros.
// The copy uses the machine's byte order, while ptzS2C_CameraSet sends the low byte first, so on a
// little-endian machine the bytes reach the line unchanged.
#define S2C_CALL_CSET(n)                \
  [](int fd, void* r, int, int) {       \
    uint32_t w[2] = {};                 \
    if (r) std::memcpy(w, r, sizeof w); \
    return ptzS2C_##n(fd, w[0], w[1]);  \
  }
// Same as above for a single 4-byte word.
#define S2C_CALL_CRES(n)                 \
  [](int fd, void* r, int, int) {        \
    uint32_t w = 0;                      \
    if (r) std::memcpy(&w, r, sizeof w); \
    return ptzS2C_##n(fd, w);            \
  }

// The form tells a user of the table which arguments to supply. Tour set and tour get share one
// form, so only the row's direction tells them apart.
#define S2C_FORM_SET S2C_PLAIN
#define S2C_FORM_GET S2C_PLAIN
#define S2C_FORM_POS S2C_PLAIN
#define S2C_FORM_CHK S2C_PLAIN
#define S2C_FORM_CGET S2C_PLAIN
#define S2C_FORM_CSET S2C_PLAIN
#define S2C_FORM_CRES S2C_PLAIN
#define S2C_FORM_IGET S2C_INDEXED_GET
#define S2C_FORM_NUM S2C_NUMBER
#define S2C_FORM_NONE S2C_NO_DATA
#define S2C_FORM_PAIR S2C_TWO_BYTES
#define S2C_FORM_TSET S2C_TOUR_ORVEL
#define S2C_FORM_TGET S2C_TOUR_ORVEL
#define S2C_FORM_DSTAT S2C_DOME_STATUS

}  // namespace

// S2C_OPERATIONS must equal the number of rows: too small a value fails to compile, but too large
// a value silently leaves zeroed entries at the end.
const S2cOperation s2c_operation_table[S2C_OPERATIONS] = {
#define S2C_OP(kind, name, id, code, dir, L, R, req, rec, st) \
  {#name, id, code, dir, L, R, req, rec, st, S2C_FORM_##kind, S2C_CALL_##kind(name)},
#include "s2c_operations.inc"
#undef S2C_OP
};

// One row per operation in table order, then the two rows that no operation
// uses (id 47 and the get of id 53); a lookup takes the first match.
const S2cCommandEntry s2c_cmd_table[S2C_COMMAND_ROWS] = {
#define S2C_OP(kind, name, id, code, dir, L, R, req, rec, st) {id, code, dir, L, R},
#include "s2c_operations.inc"
#undef S2C_OP
    {47, 34, 0, 4, 7},
    {53, 40, 0, 4, 6},
};
