// What the dome request pages share on top of the camera-page layer: a page's
// state, its staging block and its answer block (the page's area of
// g_domeAnswer, which the frame fills with the dome's answer and web main
// reads when it sends a write on).
//
//   SET   dome_Set: code 200, mask, staging and answer cleared; the walk
//         (each setter checks its value, stages its byte or bits and sets its
//         bit); no key -> 1 (read), every key -> staging copied to the answer
//         block, 2 (write); anything else -> 400, -1
//   GET   dome_Report: the failure byte 0xFF turns the code into 500; the
//         code is reported once; dome_Clear afterwards
#pragma once
#include <cstddef>
#include <cstdint>

#include "pages/campage.h"
#include "pages/pages.h"

struct DomePage {
  CamDomeState st;
  uint8_t* stage;   // the page's staging block
  uint8_t* answer;  // the page's area of g_domeAnswer
  size_t size;      // bytes of both
};

#define DOME_PAGE(stage_block, area) \
  DomePage { {}, stage_block, g_domeAnswer.area, sizeof(g_domeAnswer.area) }

int dome_Set(DomePage* p, const CgiParamEntry* rows, int count, uint32_t all, bool prefix, char** params);
// The code a GET prints: 500 when the failure byte is 0xFF, else the SET's.
int dome_Report(DomePage* p, uint8_t failure);
// After a GET: mask, staging and answer cleared.
void dome_Clear(DomePage* p);

// Setters' helpers: the value checked, then stored into the staging block at
// byte `at` and the row's mask bits set. Unsigned upper bound 0..max (a
// negative value is out of range); `add` is added to the key before storing.
int dome_Byte(DomePage* p, uint32_t bit, size_t at, const char* v, uint32_t max, int add = 0);
// min..max (signed).
int dome_Range(DomePage* p, uint32_t bit, size_t at, const char* v, int32_t min, int32_t max);
// A flag: 1 for any nonzero number.
int dome_Flag(DomePage* p, uint32_t bit, size_t at, const char* v);
// 0..max into the bits of `mask` (from bit `shift`) of byte `at`, keeping
// the byte's other bits.
int dome_Bits(DomePage* p, uint32_t bit, size_t at, const char* v, uint32_t max, uint8_t mask, int shift);
// A flag into the bits of `mask`.
int dome_FlagBits(DomePage* p, uint32_t bit, size_t at, const char* v, uint8_t mask, int shift);
// A key 0..(count-1) stored as codes[key].
int dome_Code(DomePage* p, uint32_t bit, size_t at, const char* v, const uint8_t* codes, int count);

// The camera's three ports in the page's order.
void dome_AddPorts(CgiReply* r, const char* order /* e.g. "rhs": rtsp, http, https */);
