// Entry points of the recorder, search and playback services until their own
// modules land: each call is appended to "/tmp/mediavault_calls.log" under the
// host root and succeeds.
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

int REC_Init() { note("REC_Init"); return 1; }
int REC_Start(const char*) { note("REC_Start"); return 1; }
int REC_Stop() { note("REC_Stop"); return 1; }
int REC_CheckStatusChange() { note("REC_CheckStatusChange"); return 1; }
int Record_Setup_Info(const RecordSetting*) { note("Record_Setup_Info"); return 1; }
int Record_Setup(const RecordSetting*) { note("Record_Setup"); return 1; }
int Record_Setup_Check() { note("Record_Setup_Check"); return 1; }
int Record_SD_State_Check() { note("Record_SD_State_Check"); return 1; }
int Record_SD_State_FULL() { note("Record_SD_State_FULL"); return 1; }
int Record_Event_Set(const void*) { note("Record_Event_Set"); return 1; }
int Record_QueueFull_Set(const uint8_t*) { note("Record_QueueFull_Set"); return 1; }
int system_cpu_load_init() { note("system_cpu_load_init"); return 1; }
int system_cpu_load_check() { note("system_cpu_load_check"); return 1; }
int SEARCH_Run() { note("SEARCH_Run"); return 1; }
int SEARCH_Stop() { note("SEARCH_Stop"); return 1; }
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
