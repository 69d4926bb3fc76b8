// The streamer's thread table: one row per thread, each thread created with a
// pointer to its own row.
#pragma once
#include <cstdint>
#include <pthread.h>

struct StreamerThreadSlot;
using StreamerThreadRoutine = void* (*)(StreamerThreadSlot*);

struct StreamerThreadSlot {
  int32_t run;          // set to 1 when the row is prepared
  pthread_t thread;     // (pthread_t)-1 until created
  pthread_attr_t attr;  // from pthread_attr_init (default attributes, guard page)
  StreamerThreadRoutine routine;
  int32_t queue;  // private queue id (key 0x200)
};

// Thread start routines of the table.
void* streamerCodec_Thread(StreamerThreadSlot* slot);
void* streamerImgBuf_Thread(StreamerThreadSlot* slot);
void* streamerAeAwb_Thread(StreamerThreadSlot* slot);
void* streamerPTZ_Thread(StreamerThreadSlot* slot);
