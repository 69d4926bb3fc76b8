// libmediavault exports used by the camera daemons.
#pragma once
#include <cstdint>
#include <mutex>

struct RecordSetting;
struct RecordFrame;
struct StorageInfo;

extern "C++" {
// Recorder control (results: 1 success, 0 failure).
int REC_Init();
int REC_Start(const char* device_name);
int REC_Stop();
int REC_CheckStatusChange();
int Record_Setup_Info(const RecordSetting* record);
int Record_Setup(const RecordSetting* record);
int Record_Setup_Check();
int Record_SD_State_Check();
int Record_SD_State_FULL();
int Record_Event_Set(const void* event);  // {u32 action; u16 type}
int Record_QueueFull_Set(const uint8_t* flag);
int system_cpu_load_init();
int system_cpu_load_check();

// Frame intake, called by the RTP writer for every H.264 NAL unit of "stream0"
// while recording is enabled (RecordFrame: recorder.h). 1 queued, 0 not.
int GetRecordFrame(RecordFrame* frame, int unused);

// Storage description and network target test (the web daemon; storage.h).
int STRG_GetInfo(StorageInfo* info, int with_sizes, const RecordSetting* record);
// The lock the daemon writes its GlobalSetting copy under; the library reads
// the sections it needs under it (set once, before the recorder starts).
void STRG_SetSettingLock(std::mutex* lock);
int STRG_Check(int type, const char* address, const char* path, uint32_t size_gib, const char* user,
               const char* password);

// Search and playback services.
int SEARCH_Run();
int SEARCH_Stop();
void* PCT_Create();
int PCT_Open(void* table, int a, int b);
void* PCT_GetHandle();
int PCT_GetClientCount();
int PCT_Delete(void* table);
int PBS_Run(void* table);
int PBS_Stop();
int PBR_Run(void* table);
int PBR_Stop();
int PBR_RemoveAllClient();
void* HTT_Create(int size);
int PBA_Run(void* table, void* tunnels);
int PBA_Stop();
}

// Search service and HTTP helpers (search.h, http_util.h, record_read.h).
extern "C++" {
int SEARCH_Wait();
int HTTP_Connect(const char* host, int port, int unused, int extra);
int HTTP_Send(int sock, const char* text);
int HTTP_Close(int sock);
}

// Live RTSP request and reply functions, RTP receive and sequence tracking:
// offered to the library's users, no caller in the camera.
#include "rtsp_live.h"
#include "rtp_recv.h"

// More of the playback side offered to the library's users beside the server
// above: the RTP packetisers (playback and live forms), the RTSP text
// scanners and the RTSP client functions. Nothing else in the camera calls them.
#include "rtp_formats.h"
#include "textscan.h"
