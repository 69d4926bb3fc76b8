// The recorder: frame intake from the live side, the record queues, the
// one-second ring, the "record" thread and the control calls of the streamer.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "global_setting.h"
#include "kandor_list.h"
#include "kandor_th.h"
#include "record_format.h"
#include "record_write.h"
#include "strm.h"

// Frame descriptor filled by the caller (zeroed before use). An in-process
// interface: field order is fixed, offsets follow the compiler.
struct RecordFrame {
  uint32_t reserved0;
  uint8_t media;           // 0 video, 1 audio
  uint32_t frame_kind;     // 1 key frame (NAL type 5), else 0
  uint32_t codec_id;       // 100 H.264, 101 other video, 102 JPEG, 200-203 audio
  const uint8_t* payload;  // the NAL header byte first, no start code
  uint32_t reserved1[2];
  uint64_t timestamp;   // source timestamp (not used: frames are stamped on arrival)
  uint32_t nal_type;    // low five bits of the NAL header
  uint32_t nal_length;  // payload bytes
  uint32_t reserved2[3];
};

constexpr uint32_t REC_CODEC_H264 = 100, REC_CODEC_VIDEO2 = 101, REC_CODEC_JPEG = 102;
constexpr int REC_QUEUE_SIZE = 15;

// ---- intake (record_manager) ---------------------------------------------
// 1 queued (or SEI skipped), 0 refused / parameter set stored / not queued.
int GetRecordFrame(RecordFrame* frame, int unused);
StrmObject* GetRecordStrm();
StrmObject* GetEventStrm();
int GetRecordStrmCount();
int GetEventStrmCount();
// Waits at most us microseconds for the intake to queue a frame or an event
// (returns at once when one is queued).
void RecordStrmWait(int64_t us);

int sdWriterM_Create();
int sdWriterM_Delete();
int sdWriterM_Clear();
int _sdRec_OnOff(int on);
int sdWriterM_Set_QFull(int flag);
int sdWriterM_Check_QFull();
int sdWriterM_RecSetup_Set(const uint8_t* setup /* 8 bytes */);
int sdWriterM_Event_Set(int action, int type);
// The event flag word now (bits 1 << type).
uint16_t sdWriterM_Event_Get();
uint8_t* Qx_make_stream_data(const StreamDataHeader* header, int unused, const uint8_t* payload, uint32_t length,
                             int with_start_code, int with_sps, int with_pps);

// Event message of the streamer: {u32 action; u16 type}.
#pragma pack(push, 1)
struct RecEventMessage {
  uint32_t action;  // 1 start, 3 stop
  uint16_t type;    // 1-6
};
#pragma pack(pop)
static_assert(sizeof(RecEventMessage) == 6);

// ---- control (record_manager) --------------------------------------------
int REC_Init();
int REC_Start(const char* device_name);
int REC_Stop();
int Record_Setup(const RecordSetting* record);
int Record_Setup_Info(const RecordSetting* record);
int Record_Setup_Check();
int Record_SD_State_Check();
int Record_SD_State_FULL();
int Record_Event_Set(const void* event);
int Record_QueueFull_Set(const uint8_t* flag);
int REC_CheckStatusChange();
int REC_GetRecStatus(uint32_t* status, uint32_t* fault);
int REC_Pause();
int REC_PB_Start();
int REC_PB_Stop();
int REC_SetMaxQ(int n);
int REC_PushStream(StrmObject* obj);
int REC_PushEvent(const RecEventRecord* record);
int REC_SetInfo(const uint32_t info[7]);
int REC_GetRecFileInfo(StorageInfo* storage, int* start_file, int* end_file, int* block_count, int* wrap);
int StartStrmThread_Record();
int StopStrmThread_Record();

// ---- ring buffer (record_buffer) -----------------------------------------
struct RecSlot {
  uint32_t used;
  uint32_t second;
  uint32_t last_second;
  uint32_t first_ms;
  uint32_t last_ms;
  uint32_t frames;
  uint32_t bytes;     // channel 0
  uint32_t record;    // channel 0 marked for recording
  LIST_Handle* list;  // StrmObject* in arrival order
  RecEventRecord event;
};

struct RecRing {
  uint32_t slot_count;
  uint32_t current;
  uint32_t second;
  uint32_t post_countdown;  // channel 0
  RecSlot* slots;
};

// Batch passes of RB_GetStream: size (per frame), init (once), make (per frame).
using RB_SizeFn = int (*)(void* ctx, StrmObject* obj, int marked);
using RB_InitFn = int (*)(void* ctx, uint32_t second, const RecEventRecord* event);
using RB_MakeFn = int (*)(void* ctx, StrmObject* obj, int marked);

RecRing* RB_Create(int n);
int RB_Delete(RecRing* ring);
int RB_Clear(RecRing* ring, LIST_ReleaseFn release);
int RB_AddStream(RecRing* ring, StrmObject* obj, int channel, uint32_t length, int continuous);
int RB_AddEvent(RecRing* ring, const RecEventRecord* event, int channel, int pre, int post);
int RB_RefreshStream(RecRing* ring, uint32_t second);
int RB_GetFirstIndex(RecRing* ring);
uint32_t RB_GetStreamSize(RecRing* ring, int slot);
int RB_GetRecordStatus(RecRing* ring, uint32_t* status);
int RB_GetStream(RecRing* ring, int slot, uint32_t* second, RecEventRecord* event, RB_SizeFn size_pass,
                 RB_InitFn init_pass, RB_MakeFn make_pass, void* ctx);
int RB_DeleteStream(RecRing* ring, int slot, LIST_ReleaseFn release);

// ---- recorder state and thread (record_server) ---------------------------
enum RecInfoWord { RI_ENABLE, RI_OVERWRITE, RI_CONTINUOUS, RI_STREAM_KIND, RI_PRE, RI_POST, RI_AUDIO, RI_COUNT };

struct RecBatch;

// Snapshot of the writer's file position for the playback side.
struct RecFileInfo {
  int valid;  // a writer is open
  StorageInfo storage;
  int start_file, end_file, block_count, wrap;
};

struct RecRecorder {
  TH_Handle* thread;
  RecRing* ring;
  char device_name[21];
  std::mutex info_lock;
  std::mutex status_lock;
  std::mutex loop_lock;     // one turn of the thread; the control calls that touch its state
  uint32_t info[RI_COUNT];  // under info_lock
  uint32_t last_second;     // last flushed second
  uint32_t frame_second;    // second of the previous frame
  int have_frame_second;
  StorageInfo storage;  // under status_lock
  RecordSetting seen;   // the record section as the last storage refresh copied it
  std::mutex file_info_lock;
  RecFileInfo file_info;  // under file_info_lock
  RecWriter* writer;
  int writer_opened;
  RecBatch* batch;
  uint32_t rec_status;  // under status_lock
  // A failed write keeps the storage bad until the settings owner changes the
  // storage part of the record setting (its image then differs from this one).
  int sticky_bad;
  StorageInfo bad_image;
  uint32_t bad_state;
  std::atomic<int> running, pause, active;
  int locks_ready;
};

extern RecRecorder g_record;

int on_loop(void* arg);
// Refresh the storage state and reset the batch (1 when the storage is usable and a writer is open).
int init_data();
int record_server_create();  // batch state; 0 on allocation failure
void record_server_destroy();
