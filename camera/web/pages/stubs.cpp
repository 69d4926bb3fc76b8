// What the stub pages share (see stub_page.h).
#include <cstdlib>
#include <cstring>

#include "pages/stub_page.h"

int cgiStub_AcceptValue(const char*) { return 0; }

int cgiStub_Get(const char* page, int* result, int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, page);
  cgi_ReplyAdd(&r, "res=%d", *result);
  *result = 200;
  return cgi_ReplySend(fd, &r);
}

int cgiStub_Maint(const char* page, char** params) {
  const CgiParamTable* t = cgi_FindParamTable(page);
  return t ? cgi_WalkExact(*t, params) : 0;
}

int cgiStub_DomeSet(const char* page, int* result, const CgiDomeArea& fill, char** params) {
  *result = 200;
  const CgiParamTable* t = cgi_FindParamTable(page);
  if (!t) return 1;
  // Slot k holds the value given for table row k, and a null slot means that key was absent, so
  // matching is limited to the first 64 rows.
  const char* values[64] = {};
  int given = 0;
  for (int i = 0; params && params[i]; ++i) {
    for (int k = 0; k < t->count && k < 64; ++k) {
      const char* v = cgi_ExactValue(params[i], t->rows[k].key);
      if (!v) continue;
      // Counts distinct keys: a repeated key replaces its value but not the count, so sending one
      // key as 1 and then as 2 leaves given at 1 and keeps the 2.
      if (!values[k]) ++given;
      values[k] = v;
      break;
    }
  }
  if (given == 0) return 1;
  if (given < t->count) {
    *result = 400;
    return -1;
  }
  // Reached only when the count shows every key present. A partial request has returned by now,
  // with the area untouched.
  uint8_t* area = reinterpret_cast<uint8_t*>(&g_domeAnswer) + fill.offset;
  std::memset(area, 0, fill.size);
  // The cast keeps the low byte of each number, so "300" is stored as 44, and text without a
  // leading number becomes 0. Area bytes beyond the last table row stay 0 from the memset.
  for (int k = 0; k < t->count && static_cast<size_t>(k) < fill.size; ++k)
    area[k] = static_cast<uint8_t>(std::atoi(values[k]));
  return 2;
}

int cgiStub_DomeGet(const char* page, int* result, const CgiDomeArea* areas, int count, int fd) {
  CgiReply r;
  cgi_ReplyInit(&r, page);
  cgi_ReplyAdd(&r, "res=%d", *result);
  for (int a = 0; a < count; ++a) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&g_domeAnswer) + areas[a].offset;
    // Two digits for each of at most 128 bytes, plus the terminator. A larger area is printed up
    // to its 128th byte but cleared in full below.
    char hex[2 * 128 + 1];
    size_t n = areas[a].size < 128 ? areas[a].size : 128;
    for (size_t i = 0; i < n; ++i) {
      static const char digits[] = "0123456789abcdef";
      // High half first, so the byte 0x2f prints as "2f".
      hex[2 * i] = digits[bytes[i] >> 4];
      hex[2 * i + 1] = digits[bytes[i] & 15];
    }
    hex[2 * n] = '\0';
    cgi_ReplyAdd(&r, "&%s=%s", areas[a].name, hex);
    // Cleared once printed, so a second GET shows zeros until the area is filled again.
    std::memset(bytes, 0, areas[a].size);
  }
  *result = 200;
  return cgi_ReplySend(fd, &r);
}
