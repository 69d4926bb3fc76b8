// Writes fields of the shared global setting image (created by "sysmgr run")
// without telling any daemon: the factory changes of a simulated camera, put
// in place before its daemons start and read the image.
//
//   gsput FIELD VALUE [FIELD VALUE ...]
//   gsput < FILE          one "FIELD VALUE" per line (blank lines and lines
//                         starting with '#' are skipped); the value is the
//                         rest of the line
//
// FIELD names and value forms are those of "sysmgr set" (the field table).
// Every pair is checked before any is stored: a bad name or value stores
// nothing and ends with status 2. Once a daemon runs, change its fields with
// "sysmgr set", which also sends the section to the streamer.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "global_setting.h"
#include "global_setting_fields.h"
#include "kandor.h"

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (argc > 1) {
    if (argc % 2 == 0) {
      std::fprintf(stderr, "usage: gsput FIELD VALUE [FIELD VALUE ...]  |  gsput < FILE\n");
      return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) pairs.emplace_back(argv[i], argv[i + 1]);
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t sp = line.find(' ');
      if (sp == std::string::npos) {
        std::fprintf(stderr, "gsput: \"%s\" is not \"FIELD VALUE\"\n", line.c_str());
        return 2;
      }
      pairs.emplace_back(line.substr(0, sp), line.substr(sp + 1));
    }
  }
  // Checked on a scratch copy first, so that a bad pair stores nothing.
  static GlobalSetting scratch;
  for (const auto& [name, value] : pairs) {
    const GsField* f = gs_find_field(name);
    if (!f) {
      std::fprintf(stderr, "gsput: unknown field \"%s\"\n", name.c_str());
      return 2;
    }
    if (gs_field_parse(f, value, &scratch) != 0) {
      std::fprintf(stderr, "gsput: bad value \"%s\" for %s\n", value.c_str(), name.c_str());
      return 2;
    }
  }
  void* p = nullptr;
  if (cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p) < 0 || !p) {
    std::fprintf(stderr, "gsput: no shared global setting (is \"sysmgr run\" running?)\n");
    return 1;
  }
  auto* gs = static_cast<GlobalSetting*>(p);
  for (const auto& [name, value] : pairs) gs_field_parse(gs_find_field(name), value, gs);
  cmLib_SharedMemClose(p);
  return 0;
}
