// Between the PTZ thread (ptz_thread.cpp) and its socket servers
// (ptz_servers.cpp: browser PTZ, menu and built-in PTZ; ptz_onvif.cpp: the
// device service's PTZ records). The servers' callbacks run on the streamer's
// main thread (its event loop); the record service runs on the PTZ thread.
#pragma once
#include <cstdint>
#include <cstdio>

#include "camlog.h"
#include "kandor.h"
#include "ptz_onvif_record.h"

// Log lines of the thread and its servers.
#define PTZ_ERR(fmt, ...) \
  std::fprintf(stderr, CAM_LOG_PREFIX "! " fmt, "STREAMER", "streamerPTZ", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// ---- camera-module lock ----------------------------------------------------
// The streamer's camModuleLock (made by main) for a scope. Not recursive.
class PtzModuleLock {
 public:
  PtzModuleLock();
  ~PtzModuleLock();
  PtzModuleLock(const PtzModuleLock&) = delete;
  PtzModuleLock& operator=(const PtzModuleLock&) = delete;
};

// ---- the thread ------------------------------------------------------------
// Internal ids of the thread's queue.
constexpr uint32_t PTZ_ID_FIRST = 0x146, PTZ_ID_LAST = 0x17a;
// Handles one internal message (ids outside 0x146..0x17a are ignored).
// staged: the id's staged record as main left it (may be null for ids that
// carry none). Used by the thread's loop and by tests.
void streamerPTZ_HandleMessage(uint32_t id, uint32_t param, const uint8_t* staged);
// The staged record of an internal id into out (128 bytes); false when the id
// has none.
bool streamerPTZ_StagedBlock(uint32_t id, uint8_t* out);
// Dome maintenance (id 0x174): op 1 backup, 3 upload; name is the staged text.
void streamerPTZ_DomeMaintain(uint32_t param, const char* name);
// A plain file name of the maintenance pages: no '/', not "." or "..", no
// control character, 1..127 bytes.
bool streamerPTZ_PlainFileName(const char* name);
// Event preset (id 0x17a): 1..0xfffd go to the preset, 0 / 0xfffe return.
void streamerPTZ_EventPreset(uint32_t number);
// Sends a report to main (relayed to the system manager). No-op before start-up.
void streamerPTZ_Report(uint32_t id, const uint32_t* value);

// Motion-report switch: off from a move to its stop. The thread's loop turns
// it on again once a repeated protocol move has reached its deadline.
void streamerPTZ_NoteAction(int action, bool protocol_repeat);
void streamerPTZ_MotionCheck();

// ---- browser servers (main thread) -------------------------------------------
enum PtzServerKind : int { PTZ_SERVER_PTZ = 0, PTZ_SERVER_OSD = 1, PTZ_SERVER_BIP = 2, PTZ_SERVER_KINDS = 3 };
constexpr int PTZ_USER_SLOTS = 10;
constexpr int PTZ_REQUEST_SIZE = 2048;
constexpr int PTZ_KEEPALIVE_S = 60;
constexpr int PTZ_KEEPALIVE_PERIOD_MS = 3000;
constexpr int PTZ_QUERY_ITEMS = 30;

struct PtzUserSlot {
  int32_t fd;         // the browser connection; -1 when free
  int32_t in_use;     // 1 while the slot holds a connection
  int32_t keepalive;  // seconds left before the connection is closed
};

// Local stream socket at a camera path: listening, back-log 20, mode 0666
// (the bits above 0777 kept). The descriptor or -1.
int streamerPTZ_CreateServerSocket(const char* path);
// Creates a server's socket, clears its table, registers the listener and
// the 3000-ms keep-alive timer. 0, or -1 (nothing left registered).
int ptzServer_Start(int kind);
// Removes the registrations of the listener and its timer (kept browser
// connections stay until their keep-alive ends them).
void ptzServer_Stop(int kind);
const PtzUserSlot* ptzServer_Slots(int kind);
const char* ptzServer_Path(int kind);

// Receives one request from the front end with the browser's descriptor
// attached: data bytes, or -1; *fd is -1 when none came.
int RecvWebserverRequest(int conn, int* fd, char* buffer, int size);

// Accept, request and keep-alive callbacks, and the slot close.
void AddPtzUser(int fd, void* arg);
void AddOsdUser(int fd, void* arg);
void AddBipUser(int fd, void* arg);
void ProcPtzOldConn(int fd, void* arg);
void ProcOsdOldConn(int fd, void* arg);
void ProcBipOldConn(int fd, void* arg);
void ClosePtzUser(int slot);
void CloseOsdUser(int slot);
void CloseBipUser(int slot);
void CheckPtzKeepAlive(int fd, void* arg);
void CheckOsdKeepAlive(int fd, void* arg);
void CheckBipKeepAlive(int fd, void* arg);

// Query parsers: 0, or -1 when the query is rejected (more than 30 items).
// The query is the text between "?" and the next blank (not modified).
int ProcPtzCommnad(const char* query, int slot);
int ProcOsdCommnad(const char* query, int slot);
int ProcBipCommnad(const char* query, int slot);

// ---- device-service records (PTZ thread) -------------------------------------
// Creates "/tmp/sckptz_onvif.0" and registers its accept callback. 0 / -1.
int ptzOnvif_Start();
void ptzOnvif_Stop();
void AddOnvifUser(int fd, void* arg);
// One pass: gathers what has arrived of a record without waiting and serves
// every whole record; a peer's close closes the connection. Returns the
// number of records served.
int ptzOnvif_Poll();
// Carries out one record; answers command 254 on conn.
void ptzOnvif_Serve(PtzOnvifRecord* rec, int conn);
// The descriptor of the current connection (-1 none).
int ptzOnvif_Connection();
