// The virtual codec chip: what answers the QHAL devices on a host. It keeps
// the codec's memory in a sparse 128 MiB file at host_path("/dev/mem") (the
// file the write streamer maps; physical address = file offset, codec address
// = 0x40000000 + physical address), runs the firmware's command interpreter
// behind mailbox 1, posts events into the event ring, and encodes a synthetic
// moving picture (H.264 through libx264, JPEG through the mjpeg encoder) and a
// generated tone (G.711) into QBoxes in the bitstream region.
//
// Host only: camera code reaches it through qhal.h and the SDK operations; the
// functions below are for tests, benchmarks and the host's start-up.
//
// The chip refuses to power up while CAMERA_ROOT is empty, so that it never
// creates or writes the machine's own "/dev/mem".
#pragma once
#include <cstdint>

#include "mware_records.h"

constexpr uint32_t VCHIP_MEM_SIZE = 0x8000000;        // 128 MiB
constexpr uint32_t VCHIP_CODEC_BASE = 0x40000000;     // codec address of physical 0
constexpr uint32_t VCHIP_BITSTREAM_BASE = 0x2000800;  // physical base of region 125
constexpr uint32_t VCHIP_BITSTREAM_SIZE = VCHIP_MEM_SIZE - VCHIP_BITSTREAM_BASE;
constexpr uint32_t VCHIP_FIRMWARE_SIZE = 632476;
constexpr char VCHIP_FIRMWARE_MAGIC[4] = {'M', 'B', 'Y', '0'};

struct VChipConfig {
  int present = 1;            // 0: no chip answers (qhalpm_reset gives -11)
  int reset_result = 0;       // non-zero: forced result of qhalpm_reset
  int setclock_result = 0;    // non-zero: forced result of qhalpm_setclock
  int load_result = 0;        // non-zero: forced result of the loader
  int gpb_delay_ms = 0;       // the firmware publishes the GPB this late
  int gpb_never = 0;          // ... or never
  int cmdblock_delay_ms = 0;  // GPB word 0 stays 0 this long after the GPB
  int ring_size = 64;         // events in the event ring (2-1023)
  int frame_budget = 0;       // > 0: each video encoder codes this many pictures as fast as it can, then idles
  int audio_budget = 0;       // > 0: the same for audio blocks
  int x264_threads = 1;
  int detail = 1;              // 1: sensor-like grain, new in every picture; 0: none (still where nothing moves)
  int ack_timeout_ms = 20000;  // a host wait for a command acknowledgement gives up after this
  uint32_t chip_id = 0x51c0de01;
};

// Configuration for the next power-up (and the knobs read while running).
void vchip_Configure(const VChipConfig* config);
void vchip_GetConfig(VChipConfig* config);
// Stops every firmware thread, forgets the objects and unmaps the memory (the
// file stays). The next qhalpm_open powers the chip up again.
void vchip_PowerOff();
// 1 while the firmware runs.
int vchip_Running();

// ---- test hooks -------------------------------------------------------------
// The next host wait for this codec-to-host event fails (-4).
void vchip_FailNextWait(uint32_t event);
// The firmware stops answering commands (a dead codec) while set.
void vchip_HoldCommands(int hold);
// Queues an event as if an object had posted it (delivered in ring order).
int vchip_PostEvent(const MediawareEvent* event);
// Rewrites the ring state word in the GPB (to test the host's checks).
void vchip_SetRingState(uint32_t state);
// The next batch of events is announced with this ring state word instead of
// the true one (0: no change).
void vchip_CorruptNextRingState(uint32_t state);
// 1 while a CommandReady waits for the firmware (see vchip_HoldCommands).
int vchip_PendingCommand();
// Number of commands the firmware executed.
uint32_t vchip_CommandCount();
// The last command the firmware executed.
void vchip_LastCommand(MediawareCommand* out);
// Places the moving box of the picture at (x, y) in capture pixels; x < 0
// lets it move again.
void vchip_SetBoxPosition(int x, int y);

// ---- inspection ---------------------------------------------------------------
struct VChipObjectInfo {
  uint32_t id;
  uint32_t kind;
  char name[17];
  int32_t state;    // 0 created, 1 running, 2 stopped
  uint32_t source;  // connected source object
  uint32_t stream_id;
  uint32_t bitrate;      // current bit rate (encoders)
  uint32_t frames;       // pictures or audio blocks coded
  uint32_t blocks;       // blocks reported
  uint32_t dropped;      // pictures dropped for want of bitstream memory
  uint32_t outstanding;  // blocks not yet released by the host
  uint32_t keyframes;
  uint32_t motion_events;
  uint32_t overlay_events;
};
// Object id by name (the first match), 0 when none.
uint32_t vchip_FindObject(const char* name);
int vchip_ObjectInfo(uint32_t id, VChipObjectInfo* out);
// Active value of an object parameter; -2 when the object does not exist,
// -4 when the parameter was never set.
int vchip_ObjectParam(uint32_t id, uint32_t param, int32_t* value);
// Text and parameter of an overlay region.
int vchip_OverlayText(uint32_t id, int region, char* out, int size);
int vchip_OverlayParam(uint32_t id, int region, int param, int32_t* value);
// The host time record as the host last wrote it.
int vchip_ReadHostTime(MediawareHostTime* out);
// Input format word of a port as configured through the system controller.
uint32_t vchip_InputFormat(int port);
// System property set through the system controller (0 when unset).
int32_t vchip_SystemProperty(uint32_t property);
// A decoder's buffer levels (buffer 0 audio, 1 video), its overflows and
// the file its decoded audio goes to ("/tmp/vchip/avdec<id>.pcm" under the
// root, 16-bit little-endian PCM).
struct VChipDecoderInfo {
  uint32_t capacity[2], fill[2], unit_capacity[2], units[2];
  uint32_t overflows;
  uint64_t bytes_in;
  char sink[256];
};
int vchip_DecoderInfo(uint32_t id, VChipDecoderInfo* out);
// Last picture an encoder coded, as 8-bit luma (width x height), for looking
// at burned-in texts. Bytes copied, 0 when none.
int vchip_LastLuma(uint32_t id, uint8_t* out, int size, int* width, int* height);
