// What the codec thread and the camera-module appliers use of the PTZ thread
// and the dome line. The codec owns this interface so that it never includes
// the PTZ module: the PTZ thread (ptz/) and the dome line's S2C operations
// (ptz/s2c_codec_ops.cpp) implement it, bound when the daemon links; tests
// link their recording fakes (fakes/) in their place.
//
// The PTZ thread's start routine, streamerPTZ_Thread, is a row of the thread
// table (process/streamer_threads.h). Unless a line says otherwise an
// operation returns 0 on success and -1 on failure; the core ignores the
// results.
#pragma once
#include <atomic>
#include <cstdint>

#include "streamer_threads.h"

// Refreshes the dome status shown on the video (argument 1). Called by the full
// codec restart on module type 2 when a PTZ unit is present.
int streamerPTZ_RefreshDomeInfo(int refresh);

// ---- dome line (the dome controller's settings protocol) ---------------
// Reads the dome camera's 8-byte settings block into out (8 bytes): 0 with the
// block filled, -1 when the dome's reply is short.
int ptzS2C_CameraGet(int line, uint8_t* out);
// Writes the dome camera's 8-byte settings block, given as its two
// little-endian words (output-clock byte and resolution byte among them).
int ptzS2C_CameraSet(int line, uint32_t word0, uint32_t word1);
// Sets the camera block's output standard through the dome: the low byte of
// word is the video standard (0 or 1).
int ptzS2C_CamResolutionSet(int line, uint32_t word);

// ---- PTZ-thread state the core reads or resets ---------------------------
// Descriptor of the dome serial line; -1 while the PTZ thread has none.
extern std::atomic<int32_t> g_ptzDomeLine;
// Zoom factor the PTZ thread last had drawn on the video; the codec restart
// clears it (0) so that the next zoom label is drawn again.
extern std::atomic<int32_t> g_ptzLastZoomFactor;
// Motion-report switch: on (1) at start; the PTZ thread turns it off while the
// camera moves. Motion flags reach shared memory 239 only while it is on.
extern std::atomic<int32_t> g_streamerMotionReport;
