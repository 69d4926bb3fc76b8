// QHAL: the codec SDK's device layer and firmware loader. Every device is a
// node of the codec driver, opened by its fixed path (through host_path()):
//   "/dev/qhal%d_pm"            power management
//   "/dev/qhal%d_em_cmd"        codec memory, command channel
//   "/dev/qhal%d_em_bitstream"  codec memory, bitstream region
//   "/dev/qhal%d_em_stream"     codec memory, decoder ring
//   "/dev/qhal%d_mbox1"         mailbox 1
//   "/dev/qhal%d_qcc"           register channel
//   "/dev/qhal%d_bs"            decoder input
// Results: 0 (or a handle) on success, a negative errno-style value on
// failure. Handles are owned by the caller and closed by it.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int QHAL_MAX_CODECS = 32;

// ---- power management -----------------------------------------------------
// A power handle (>= 0) for the codec, clocked from in_clock Hz.
int qhalpm_open(int codec, uint32_t in_clock);
// 0; -11 when no chip answers; another negative value on failure.
int qhalpm_reset(int handle);
// Programs the codec's PLL: sysclk from pllclk.
int qhalpm_setclock(int handle, uint32_t sysclk, uint32_t pllclk);
int qhalpm_close(int handle);
// Identification word of the codec's register space (0 for an absent codec).
int qhal_read_chip_id(int codec, uint32_t* id);

// ---- firmware loader ("qmmloader") ----------------------------------------
constexpr int QMM_PARAMS = 32;
void qmm_SetVerbose(int level);
// Parameter n (0..31); -22 for another n.
int qmm_SetParam(int n, uint32_t value);
// Loads and starts the firmware: from the image in memory, or from the file
// when file_name is non-empty. 0, or a negative value (bad image, no chip,
// unreadable file).
int qmmloader(int codec, const uint8_t* image, uint32_t size, const char* file_name);

// ---- codec memory ---------------------------------------------------------
enum : int { QHALEM_CMD = 0, QHALEM_BITSTREAM = 1, QHALEM_STREAM = 2 };
constexpr uint32_t QHALEM_MODE_RW = 2;
struct QhalEm;
int qhalem_open_codec(int codec, int channel, uint32_t mode, QhalEm** out);
int qhalem_close(QhalEm* em);
// Byte copies between host memory and codec memory at a codec address.
int qhalem_read(QhalEm* em, uint32_t space, uint32_t address, void* buffer, uint32_t length);
int qhalem_write(QhalEm* em, uint32_t space, uint32_t address, const void* buffer, uint32_t length);
// Physical base of a memory region (125: the bitstream region).
int qhalem_region_base(QhalEm* em, uint32_t region, uint32_t* physical_base);
// DMA read of a span of a region, offset relative to the region start.
int qhalem_dma_read(QhalEm* em, uint32_t region, uint32_t offset, void* buffer, uint32_t length);

// ---- mailboxes ------------------------------------------------------------
// Host to codec: CommandReady, EventDone. Codec to host: the read
// acknowledgement of a command, EventReady.
enum : uint32_t {
  QHALMBOX_EVENT_CMD_READY = 1,
  QHALMBOX_EVENT_DONE = 2,
  QHALMBOX_EVENT_READY = 1,
  QHALMBOX_EVENT_READ = 2,
};
struct QhalMbox;
int qhalmbox_open_codec(int codec, int mailbox, QhalMbox** out);
int qhalmbox_close(QhalMbox* mbox);
// Raises a host-to-codec event.
int qhalmbox_signal(QhalMbox* mbox, uint32_t event);
// Waits for a codec-to-host event and consumes it. -4 when interrupted.
int qhalmbox_wait(QhalMbox* mbox, uint32_t event);
// Wakes the waiters of this handle with -4 and makes later waits on it fail,
// so that the owner can end its thread and then close the handle.
int qhalmbox_interrupt(QhalMbox* mbox);

// ---- register channel -----------------------------------------------------
struct QhalQcc;
int qhalqcc_open(int codec, QhalQcc** out);
int qhalqcc_close(QhalQcc* qcc);
int qhalqcc_read(QhalQcc* qcc, uint32_t bank, uint32_t offset, uint32_t* value);
int qhalqcc_write(QhalQcc* qcc, uint32_t bank, uint32_t offset, uint32_t value);

// ---- decoder input --------------------------------------------------------
struct QhalBs;
int qhalbs_open(int codec, QhalBs** out);
int qhalbs_close(QhalBs* bs);
// Bytes consumed, or a negative value.
int qhalbs_write(QhalBs* bs, const void* data, uint32_t length);
