// Mediaware core: the one channel between the streamer and the codec
// firmware. Commands (MediawareCommand, 112 bytes) are written into the
// codec's command block and rung on mailbox 1; the codec's events
// (MediawareEvent, 96 bytes) are fetched from its event ring by the event
// thread and handed to the handlers registered for their object. A timer
// thread writes the host's wall-clock time into the codec.
#pragma once
#include <cstdint>

#include "mware_records.h"

struct MediawareInstance;
struct SystemControl;
struct QhalEm;

// An event handler; its result is not used by the core.
using MWareEventHandler = int (*)(const MediawareEvent* event, void* context);

constexpr int MWARE_HANDLERS = 128;
constexpr int MWARE_EVENT_BATCH = 32;
constexpr int32_t MWARE_ANY_OBJECT = -1;

// Event states (texts of MWare_GetEventStatus).
enum : int {
  MWARE_EV_WAITING = 0,
  MWARE_EV_HEADER = 1,
  MWARE_EV_PROCESSING = 2,
  MWARE_EV_ACK = 3,
};

// Opens the codec's command channel and finds its parameter block. unused is
// accepted for the SDK's signature. With no_threads set neither the mailboxes
// nor the threads are set up. Null on failure (the text says why).
MediawareInstance* MWare_Create(int codec, int unused, int no_threads);
// Starts the event thread, then the timer thread (unless no_threads). A
// priority above 0 puts the event thread under FIFO scheduling. 1.
int MWare_Start(MediawareInstance* inst, int priority);
// Ends both threads and closes the handles; frees the instance.
void MWare_Destroy(MediawareInstance* inst);
// Runs one command on the codec; the caller's record receives the codec's
// return words. The codec's return code (1 while results are forced), or -1
// when the codec did not acknowledge.
int MWare_SendCommand(MediawareInstance* inst, MediawareCommand* cmd);
// 1, or 0 when all 128 entries are in use. object_id -1 sees every event.
int MWare_RegisterEventHandler(MediawareInstance* inst, MWareEventHandler handler, void* context, int32_t object_id);
// 1 when an entry with that handler and object id was emptied, else 0.
// After it returns the handler is not running and is not called again.
int MWare_UnregisterEventHandler(MediawareInstance* inst, MWareEventHandler handler, int32_t object_id);
QhalEm* MWare_GetCodecHandle(MediawareInstance* inst);
// The instance's copy of the first 7 GPB words.
const MediawareGpb* MWare_GetParamBlock(MediawareInstance* inst);
// Tick period of the timer thread in seconds. 1.
int MWare_SetTimeout(MediawareInstance* inst, int seconds);
// Last statistics window and the current event-state text (state needs 64
// bytes). 1.
int MWare_GetEventStatus(MediawareInstance* inst, int* load, int* events_per_second, int* wakeups_per_second,
                         char* state);
// Events handed to handlers since creation.
uint64_t MWare_EventsProcessed(MediawareInstance* inst);
// The system controller (object 1) at its codec address: registers the SDK's
// handler for its events and sends the start command. Null on failure.
SystemControl* MWare_CreateSystemControl(int codec, MediawareInstance* inst, uint32_t codec_address);
// The lowest clear bit of a process-wide 32-bit mask, now set; 0 when all
// 32 are taken.
uint32_t MWare_AllocEventBit();
// Returns a bit to the mask (an encoder going away).
void MWare_FreeEventBit(uint32_t bit);
