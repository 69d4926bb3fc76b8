// Entry points of the search and playback services until their own modules
// land: each call is appended to "/tmp/mediavault_calls.log" under the host
// root and succeeds.
#include <cstdio>
#include <mutex>
#include <string>

#include "kandor_host.h"
#include "mediavault.h"

namespace {
std::mutex g_lock;
int g_table;
int g_tunnels;

void note(const char* name) {
  std::lock_guard<std::mutex> l(g_lock);
  std::string p = host_path("/tmp/mediavault_calls.log");
  host_make_parent_dirs(p);
  if (FILE* f = std::fopen(p.c_str(), "a")) {
    std::fprintf(f, "%s\n", name);
    std::fclose(f);
  }
}
}  // namespace

void* PCT_Create() { note("PCT_Create"); return &g_table; }
int PCT_Open(void*, int, int) { note("PCT_Open"); return 1; }
void* PCT_GetHandle() { note("PCT_GetHandle"); return &g_table; }
int PCT_GetClientCount() { note("PCT_GetClientCount"); return 0; }
int PCT_Delete(void*) { note("PCT_Delete"); return 1; }
int PBS_Run(void*) { note("PBS_Run"); return 1; }
int PBS_Stop() { note("PBS_Stop"); return 1; }
int PBR_Run(void*) { note("PBR_Run"); return 1; }
int PBR_Stop() { note("PBR_Stop"); return 1; }
int PBR_RemoveAllClient() { note("PBR_RemoveAllClient"); return 1; }
void* HTT_Create(int) { note("HTT_Create"); return &g_tunnels; }
int PBA_Run(void*, void*) { note("PBA_Run"); return 1; }
int PBA_Stop() { note("PBA_Stop"); return 1; }
