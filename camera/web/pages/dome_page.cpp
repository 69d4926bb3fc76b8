// The dome request pages' common part (see dome_page.h).
#include "pages/dome_page.h"

#include <cstring>

int dome_Set(DomePage* p, const CgiParamEntry* rows, int count, uint32_t all, bool prefix, char** params) {
  // Cleared before the walk because the setters write into staging; an answer left from an earlier
  // request goes too, so it cannot pass for this one's.
  std::memset(p->stage, 0, p->size);
  std::memset(p->answer, 0, p->size);
  const int r = campage_DomeSet(&p->st, rows, count, all, prefix, params);
  // Only a complete write reaches the answer block; after a read or a refusal it stays zeroed.
  if (r == 2) std::memcpy(p->answer, p->stage, p->size);
  return r;
}

int dome_Report(DomePage* p, uint8_t failure) { return campage_DomeReport(&p->st, failure); }

void dome_Clear(DomePage* p) {
  p->st.given = 0;
  std::memset(p->stage, 0, p->size);
  std::memset(p->answer, 0, p->size);
}

namespace {
// For checks that have no result pointer to fill: dome_Code uses it because campage_Number only
// says whether the text is a number.
int refuse(DomePage* p) {
  p->st.page.result = 400;
  return -1;
}
}  // namespace

int dome_Byte(DomePage* p, uint32_t bit, size_t at, const char* v, uint32_t max, int add) {
  int32_t n;
  if (campage_Upper(v, max, &n, &p->st.page.result) != 0) return -1;
  // The sum is cut to a byte, so max + add must stay within 255. With add 1, key 0 is stored as 1.
  p->stage[at] = static_cast<uint8_t>(n + add);
  p->st.given |= bit;
  return 0;
}

int dome_Range(DomePage* p, uint32_t bit, size_t at, const char* v, int32_t min, int32_t max) {
  int32_t n;
  if (campage_Range(v, min, max, &n, &p->st.page.result) != 0) return -1;
  p->stage[at] = static_cast<uint8_t>(n);
  p->st.given |= bit;
  return 0;
}

int dome_Flag(DomePage* p, uint32_t bit, size_t at, const char* v) {
  int32_t n;
  if (campage_Flag(v, &n, &p->st.page.result) != 0) return -1;
  p->stage[at] = static_cast<uint8_t>(n);
  p->st.given |= bit;
  return 0;
}

int dome_Bits(DomePage* p, uint32_t bit, size_t at, const char* v, uint32_t max, uint8_t mask, int shift) {
  int32_t n;
  if (campage_Upper(v, max, &n, &p->st.page.result) != 0) return -1;
  // Keys sharing a byte can come in any order, since only the masked bits change. With mask 0x30
  // and shift 4, value 2 turns 0x0F into 0x2F.
  p->stage[at] = static_cast<uint8_t>((p->stage[at] & ~mask) | ((n << shift) & mask));
  p->st.given |= bit;
  return 0;
}

int dome_FlagBits(DomePage* p, uint32_t bit, size_t at, const char* v, uint8_t mask, int shift) {
  int32_t n;
  if (campage_Flag(v, &n, &p->st.page.result) != 0) return -1;
  p->stage[at] = static_cast<uint8_t>((p->stage[at] & ~mask) | ((n << shift) & mask));
  p->st.given |= bit;
  return 0;
}

int dome_Code(DomePage* p, uint32_t bit, size_t at, const char* v, const uint8_t* codes, int count) {
  int32_t n;
  // Bounds the index, so `codes` must hold at least `count` entries.
  if (!campage_Number(v, &n) || n < 0 || n >= count) return refuse(p);
  p->stage[at] = codes[n];
  p->st.given |= bit;
  return 0;
}

void dome_AddPorts(CgiReply* r, const char* order) {
  // Letters other than r, h and s are skipped.
  for (const char* c = order; *c; ++c) {
    if (*c == 'r')
      campage_AddRtspPort(r);
    else if (*c == 'h')
      campage_AddHttpPort(r);
    else if (*c == 's')
      campage_AddHttpsPort(r);
  }
}
