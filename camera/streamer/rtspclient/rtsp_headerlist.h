// Caller header lists of the RTSP client: name/value pairs that a caller adds
// to a request, and the per-method rules they are checked against before a
// request is generated.
//
// A list handle is the address of its first node; handles are only ever
// turned back into nodes after a lookup in the process-wide table of lists
// made by RTSPCreateHeaderList, so a stray integer never becomes a pointer.
#pragma once
#include <cstdint>

using RTSPHeaderListHandle = intptr_t;

struct RTSPHeaderStruct {
  uint8_t custom;  // 0 or 1
  uint8_t used;    // taken in place of a default during one request generation
  char* name;      // owned, null in an empty first node
  char* value;     // owned
  RTSPHeaderStruct* next;
};

// RTSP method numbers shared with the client.
enum : int {
  RTSP_METHOD_OPTIONS = 0,
  RTSP_METHOD_DESCRIBE = 1,
  RTSP_METHOD_SETUP = 2,
  RTSP_METHOD_PLAY = 3,
  RTSP_METHOD_TEARDOWN = 4,
  RTSP_METHOD_PAUSE = 5,
  RTSP_METHOD_LAST_CHECKED = 8,  // 6..8 pass the check and have no rules
};

// Longest name or value a list accepts; longer ones are refused (-99) so a
// request line built from them stays bounded.
constexpr int RTSP_HEADER_MAX_TEXT = 1024;

RTSPHeaderListHandle RTSPCreateHeaderList();
int RTSPAddHeaderToList(RTSPHeaderListHandle list, const char* name, const char* value, int custom);
int RTSPModifyHeaderInList(RTSPHeaderListHandle list, const char* name, const char* value);
int RTSPRemoveHeaderFromList(RTSPHeaderListHandle list, const char* name);
int RTSPDestroyHeaderList(RTSPHeaderListHandle list);
// The node of that name, or null (also for an unknown handle).
RTSPHeaderStruct* GetUserAddedHeaderValue(RTSPHeaderListHandle list, const char* name);
// 0 when every node passes for the method, -1 otherwise.
int ValidateHeaderList(RTSPHeaderListHandle list, int method);
// The first node of a known list, or null.
RTSPHeaderStruct* RTSPHeaderListFirst(RTSPHeaderListHandle list);
