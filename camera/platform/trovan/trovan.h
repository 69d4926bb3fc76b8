// libtrovan stand-in: JPEG push of snapshot pictures.
//
// The streamer creates one push object (jpegm_create), starts the push service
// (JPG_Start), switches the object on while the codec runs (jpegm_OnOff) and
// hands every JPEG picture of the snapshot writer to jpegm_PushFrame. This
// stand-in serves no HTTP clients: it keeps the latest picture of each channel
// and counts pictures, and calls the configured push callback for each picture
// it accepts while the service runs. jpegm_GetStats and jpegm_GetLatest let
// tests read that state. All functions are thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int JPEGM_MAX_CHANNELS = 4;
// Largest picture accepted; the snapshot writer's pictures are far smaller.
constexpr uint32_t JPEGM_MAX_PICTURE = 4u << 20;
// The only delete mode the camera uses: stop serving and drop the kept pictures.
constexpr int JPEGM_DELETE_ALL = 3;

// Frame record given to jpegm_PushFrame. On the camera it is fourteen 32-bit
// words (56 bytes) with the picture's address in word 3 and its size in word 4;
// here the address field is pointer-sized, so the record is larger on a 64-bit
// host. Every other field is 0.
struct JpegmFrame {
  uint32_t reserved0[3];
  const void* picture;  // word 3: the JPEG picture
  uint32_t size;        // word 4: its size in bytes
  uint32_t reserved5[9];
};
static_assert(sizeof(void*) != 4 || sizeof(JpegmFrame) == 56);
static_assert(offsetof(JpegmFrame, picture) == 12 || sizeof(void*) != 4);

// Push callback, called with every accepted picture while the service runs.
// It runs under the library's lock: it must not call back into the library.
using JpegmPushFn = int (*)(const JpegmFrame* frame, int channel);

// Configuration of jpegm_create. On the camera it is three 32-bit words
// (12 bytes) with the push callback in word 2; here that field is pointer-sized.
struct JpegmConfig {
  uint32_t reserved0;  // word 0: 0
  uint32_t reserved1;  // word 1: 0
  JpegmPushFn push;    // word 2: the push callback (JPG_SND_Push), may be null
};
static_assert(sizeof(void*) != 4 || sizeof(JpegmConfig) == 12);

struct JpegmObject;
using JpegmHandle = JpegmObject*;

// Creates the push object, switched off. Null when the configuration is
// missing or a push object already exists (one per process).
JpegmHandle jpegm_create(const JpegmConfig* config);
// Frees the push object (mode JPEGM_DELETE_ALL). 0, or -1 for another handle
// or mode.
int jpegm_delete(JpegmHandle handle, int mode);
// Switches the object on (non-zero) or off. 0, or -1 for another handle.
int jpegm_OnOff(JpegmHandle handle, int on);
// Pushes one picture on a channel (0..JPEGM_MAX_CHANNELS-1). 0 when it was
// kept, 1 when it was dropped because the object is off, -1 when refused (no
// object, bad channel, missing picture, size 0 or above JPEGM_MAX_PICTURE).
int jpegm_PushFrame(const JpegmFrame* frame, int channel);

// Starts the push service of the existing object. Non-zero on success, 0 when
// there is no object.
int JPG_Start();
// Stops the push service (nothing happens when it does not run).
void JPG_Stop();
// The push service's sender, the callback the streamer configures. Without an
// HTTP server it only counts the pictures it was given. 0, or -1 for a bad frame.
int JPG_SND_Push(const JpegmFrame* frame, int channel);

struct JpegmStats {
  int32_t exists;    // a push object exists
  int32_t started;   // JPG_Start ran and JPG_Stop did not
  int32_t on;        // the object is switched on
  uint64_t pushed;   // pictures kept since the object was created
  uint64_t dropped;  // pictures dropped while the object was off
  uint64_t sent;     // pictures JPG_SND_Push was given (counted for the process)
};
// Fills the current state. 0, or -1 for a null pointer.
int jpegm_GetStats(JpegmStats* out);
// Copies the latest picture of a channel into buffer. Returns its size, 0 when
// the channel has none, -1 for a bad channel or a buffer that is too small
// (then *size, when given, still tells the size needed).
int jpegm_GetLatest(int channel, void* buffer, uint32_t buffer_length, uint32_t* size);
