// Stub pages: plain page code that holds a page's place in the page table
// until its own file replaces it, without any change to the engine.
//
//   dome stub     SET: no key of the page -> selector 1 (read the dome's
//                 values); every key -> selector 2 (apply), each value (atoi)
//                 one byte of the page's area in table order; some keys ->
//                 result word 400 and -1. GET: "res=", then each of the page's
//                 answer areas as "&<area>=<hex>", then the areas are cleared.
//   maintenance   walks the page's table with setters that accept every
//                 value and store nothing; returns the OR of the masks.
#pragma once
#include <cstddef>

#include "pages/pages.h"
#include "web.h"

int cgiStub_AcceptValue(const char* value);

struct CgiDomeArea {
  const char* name;
  size_t offset;  // in DomeAnswerStore
  size_t size;
};
#define CGI_DOME_AREA(member) \
  CgiDomeArea { #member, offsetof(DomeAnswerStore, member), sizeof(DomeAnswerStore::member) }

int cgiStub_Get(const char* page, int* result, int fd);
int cgiStub_Maint(const char* page, char** params);
int cgiStub_DomeSet(const char* page, int* result, const CgiDomeArea& fill, char** params);
int cgiStub_DomeGet(const char* page, int* result, const CgiDomeArea* areas, int count, int fd);

#define CGI_STUB_GET(H, PAGE)              \
  int SendCGI##H(int fd) {                 \
    static int result = 200;               \
    return cgiStub_Get(PAGE, &result, fd); \
  }

#define CGI_STUB_MAINT(H, PAGE) \
  int ExecCGI##H(char** params) { return cgiStub_Maint(PAGE, params); }

#define CGI_STUB_DOME(H, PAGE, FILL, ...)                                                       \
  namespace {                                                                                   \
  int g_result_##H = 200;                                                                       \
  const CgiDomeArea g_areas_##H[] = {__VA_ARGS__};                                              \
  }                                                                                             \
  int SendCGI##H(int fd) {                                                                      \
    return cgiStub_DomeGet(PAGE, &g_result_##H, g_areas_##H,                                    \
                           static_cast<int>(sizeof(g_areas_##H) / sizeof(g_areas_##H[0])), fd); \
  }                                                                                             \
  int SetCGI##H(char** params, int) { return cgiStub_DomeSet(PAGE, &g_result_##H, FILL, params); }
