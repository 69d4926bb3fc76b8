// The event layer of wsdevd: the subscription table shared by the event
// service handlers (onvif_event.cpp) and the event notifier thread
// (onvif_notify.cpp), the raw-text scanners of requests, and the message texts.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>

struct soap;

// The one fixed URI of our own: the tnsqx topic namespace, the SubscriptionId
// element's namespace and the MessageContentSchemaLocation.
extern const char* const kEvtVendorUri;
inline constexpr const char* kEvtConcreteDialect = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";
inline constexpr const char* kEvtConcreteSetDialect = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
inline constexpr const char* kEvtItemFilterDialect = "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter";

inline constexpr int kEvtSlots = 10;
inline constexpr uint32_t kEvtMaskDevice = 0x0F, kEvtMaskMotion = 0xF0;

struct EvtSlot {
  int32_t state;  // 0 free, 1 created, 2 running
  int32_t kind;   // 0 push, 1 pull point
  int32_t mask;   // -1: no filter
  char host[16];
  uint32_t port;
  char path[256];       // without the leading "/"
  int64_t termination;  // camera seconds
  uint32_t pending;     // bit 0/1 inputs, bit 4+r regions
  uint32_t input_states;
  uint32_t motion_states;
  uint32_t pull_wait;
  // This subscription's baseline: previous input states and suppression
  // words, previous motion flags.
  uint32_t prev_input[2], prev_suppress[2], prev_motion[4];
  uint32_t generation;  // bumped by every take and clear of the slot
};

// The table and its mutex (never held while sleeping, posting, or together
// with the settings lock).
extern EvtSlot g_evtTable[kEvtSlots];
extern std::mutex g_evtLock;
// Longest PullMessages wait in seconds, whatever Timeout asks.
extern int g_evtPullWaitMax;

// ---- table (callers do not hold g_evtLock) ----
void ovAPI_EVT_Init(int64_t now);
// The first free slot is taken: 0 with *slot set, or -1 (no free slot, or an
// address that does not parse, https included).
int ovAPI_EVT_AddSubscription(const char* address, int kind, int32_t mask, int64_t termination, int* slot);
// Slot index from the request's SubscriptionId (wire value = index + 1), or -1.
int ovAPI_EVT_GetSubscriptionId(const char* raw, size_t len);
// Pull wait: 1 when the notifier woke it, 0 on the time-out or when the slot went.
int ovAPI_EVT_WaitNews(int id, int seconds);

// ---- scanners of request texts (bounded; no allocation) ----
// Topic filter of the request's Filter element: 0 with *mask set (-1 for no
// filter or no elements), -1 when refused.
int ovAPI_EVT_ParseFilter(const char* raw, size_t len, int32_t* mask);
// "http://host[:port][/path]": 0, or -1 (https, no host, host over 15 or path
// over 255 characters, bad port).
int ovAPI_ParseHttpUrl(const char* url, char* host, size_t host_size, uint32_t* port, char* path, size_t path_size);
// Length of the text up to and including the first "Envelope>" after the
// start ("<...Envelope"); len when there is none.
size_t gsAPI_CutEnvelope(const char* raw, size_t len);

// ---- texts ----
void ovAPI_TimeToText(int64_t t, char* out, size_t size);
// -1 when it does not read.
int64_t ovAPI_TextToTime(const char* text);
// operation 1 "Initialized", 2 "Changed"; 0 when there is no message.
int evt_input_message(char* out, size_t size, int64_t now, int operation, int port, uint32_t state);
int evt_motion_message(char* out, size_t size, int64_t now, int operation, const char* token, int region, int motion);
// The motion value of stream 0..3 (tokens "1", "3", "4" for 0, 2, 3) and region 0..3
// with the hold-time rule; -1 for a stream or region without messages.
int evt_motion_value(const void* global_setting, int stream, int region, uint32_t flag, int64_t now);

// ---- the captured request text of the current SOAP request thread ----
void onvifEvent_InstallCapture(struct soap* listener);
const char* onvifEvent_Request(size_t* len);

// Shared-memory words: input n (0, 1) state and suppression, region r's flag.
uint32_t evt_input_state(int n);
uint32_t evt_input_suppress(int n);
uint32_t evt_motion_flag(int r);
// Under g_evtLock: the slot's baseline from shared memory; the slot cleared.
void evt_take_baseline(EvtSlot& s);
void evt_clear_slot(EvtSlot& s);

// ---- notifier (onvif_notify.cpp) ----
void* onvifEvent_Thread(void* record);
// One pass over the table at camera time now_us (the thread calls it; tests too).
void onvifEvent_Pass(int64_t now_us);
// Shared segments the notifier reads (set by the thread; tests may set them).
extern std::atomic<volatile const uint8_t*> g_evtAlarmIn;  // key 236, 1024 bytes
extern std::atomic<volatile const uint8_t*> g_evtMotion;   // key 235, 32768 bytes
