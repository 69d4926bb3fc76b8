// QHAL devices of the virtual chip: each handle checks its device node (under
// the host root) when it is opened and then talks to the in-process chip.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kandor_host.h"
#include "qhal.h"
#include "vchip_internal.h"

namespace vchip {
// These declarations are written by hand, so their parameter types must match the definitions
// exactly or the link fails. A changed return type alone would slip through, because the mangled
// name of a plain function leaves it out.
int power_open(int codec);
int power_reset(int codec);
int power_setclock(uint32_t sysclk, uint32_t pllclk);
int power_close();
int load_firmware(int codec, const uint8_t* image, uint32_t size, const char* file_name);
void mailbox_signal(uint32_t event);
int mailbox_wait(uint32_t event, const std::atomic<bool>& interrupted);
void mailbox_interrupt_all();
bool node_exists(int codec, const char* node);
bool chip_loaded();
uint32_t chip_id(int codec);
void set_qmm_param(int n, uint32_t v);
void set_qmm_verbose(int v);
int em_access(uint32_t space, uint32_t address, void* buffer, uint32_t length, bool write);
int decoder_input(const void* data, uint32_t length);
}  // namespace vchip

using namespace vchip;

// Holding a handle is proof that the open succeeded. Transfers test it only for null and pass
// neither field on, so the channels differ here only in the node checked at open.
struct QhalEm {
  int codec;
  int channel;
};
struct QhalMbox {
  int codec;
  // Atomic because the interrupt comes from a different thread than the blocked wait. Nothing sets
  // it back to false, so an interrupted handle refuses later waits until the mailbox is reopened.
  std::atomic<bool> interrupted{false};
};
struct QhalQcc {
  int codec;
};
struct QhalBs {
  int codec;
};

namespace {
bool valid_codec(int codec) { return codec >= 0 && codec < QHAL_MAX_CODECS; }
}  // namespace

// The input clock is only checked for being non-zero; its value goes no further.
int qhalpm_open(int codec, uint32_t in_clock) {
  if (!valid_codec(codec) || in_clock == 0) return -EINVAL;
  return power_open(codec);
}

// Power handles are the codec number plus 100: handle 100 reaches power_reset as codec 0, while a
// bare codec number such as 0 is refused with -EBADF.
int qhalpm_reset(int handle) {
  if (handle < 100 || handle >= 100 + QHAL_MAX_CODECS) return -EBADF;
  return power_reset(handle - 100);
}

// The handle is only range-checked here; the clocks are passed on without a codec number, so they
// are not set per codec.
int qhalpm_setclock(int handle, uint32_t sysclk, uint32_t pllclk) {
  if (handle < 100 || handle >= 100 + QHAL_MAX_CODECS) return -EBADF;
  return power_setclock(sysclk, pllclk);
}

int qhalpm_close(int handle) {
  if (handle < 100 || handle >= 100 + QHAL_MAX_CODECS) return -EBADF;
  return power_close();
}

int qhal_read_chip_id(int codec, uint32_t* id) {
  if (!valid_codec(codec) || !id) return -EINVAL;
  *id = chip_id(codec);
  return 0;
}

void qmm_SetVerbose(int level) { set_qmm_verbose(level); }

int qmm_SetParam(int n, uint32_t value) {
  if (n < 0 || n >= QMM_PARAMS) return -EINVAL;
  set_qmm_param(n, value);
  return 0;
}

int qmmloader(int codec, const uint8_t* image, uint32_t size, const char* file_name) {
  if (!valid_codec(codec)) return -EINVAL;
  return load_firmware(codec, image, size, file_name);
}

int qhalem_open_codec(int codec, int channel, uint32_t mode, QhalEm** out) {
  (void)mode;
  // A bad argument leaves *out untouched, whereas failures after this check leave it null.
  if (!out || !valid_codec(codec)) return -EINVAL;
  *out = nullptr;
  const char* node = channel == QHALEM_CMD         ? "em_cmd"
                     : channel == QHALEM_BITSTREAM ? "em_bitstream"
                     : channel == QHALEM_STREAM    ? "em_stream"
                                                   : nullptr;
  // An unknown channel is told apart from an absent device: -EINVAL here, -ENODEV below.
  if (!node) return -EINVAL;
  // Only codec 0 has a chip behind it. Another codec number may pass valid_codec() and even have
  // its node, yet it still gets -ENODEV.
  if (!node_exists(codec, node) || codec != 0 || !chip_loaded()) return -ENODEV;
  *out = new QhalEm{codec, channel};
  return 0;
}

int qhalem_close(QhalEm* em) {
  if (!em) return -EBADF;
  delete em;
  return 0;
}

int qhalem_read(QhalEm* em, uint32_t space, uint32_t address, void* buffer, uint32_t length) {
  if (!em) return -EBADF;
  return em_access(space, address, buffer, length, false);
}

int qhalem_write(QhalEm* em, uint32_t space, uint32_t address, const void* buffer, uint32_t length) {
  if (!em) return -EBADF;
  // em_access has one buffer parameter for both directions, hence the cast. It relies on em_access
  // only reading the buffer when the last argument is true.
  return em_access(space, address, const_cast<void*>(buffer), length, true);
}

int qhalem_region_base(QhalEm* em, uint32_t region, uint32_t* physical_base) {
  if (!em || !physical_base) return -EINVAL;
  if (region != MWARE_MEMSPACE) return -EINVAL;
  *physical_base = VCHIP_BITSTREAM_BASE;
  return 0;
}

int qhalem_dma_read(QhalEm* em, uint32_t region, uint32_t offset, void* buffer, uint32_t length) {
  if (!em || !buffer) return -EINVAL;
  if (region != MWARE_MEMSPACE) return -EINVAL;
  // The sum is made in 64 bits because it could wrap in 32: offset 0xffffff00 plus length 0x200
  // would become 0x100 and pass the bound.
  if (uint64_t(offset) + length > VCHIP_BITSTREAM_SIZE) return -EFAULT;
  return mem_read(VCHIP_BITSTREAM_BASE + offset, buffer, length) ? 0 : -EIO;
}

int qhalmbox_open_codec(int codec, int mailbox, QhalMbox** out) {
  // Mailbox 1 is the only number accepted, in step with the fixed node name "mbox1" below.
  if (!out || !valid_codec(codec) || mailbox != 1) return -EINVAL;
  *out = nullptr;
  if (!node_exists(codec, "mbox1") || codec != 0 || !chip_loaded()) return -ENODEV;
  auto* m = new QhalMbox();
  m->codec = codec;
  *out = m;
  return 0;
}

int qhalmbox_close(QhalMbox* mbox) {
  if (!mbox) return -EBADF;
  // No thread may still be inside qhalmbox_wait() on this handle, since the wait holds a reference
  // to its interrupted flag.
  delete mbox;
  return 0;
}

int qhalmbox_signal(QhalMbox* mbox, uint32_t event) {
  if (!mbox) return -EBADF;
  if (event != QHALMBOX_EVENT_CMD_READY && event != QHALMBOX_EVENT_DONE) return -EINVAL;
  // Checked again although open did so, because a handle can outlive the loaded chip.
  if (!chip_loaded()) return -ENODEV;
  mailbox_signal(event);
  return 0;
}

int qhalmbox_wait(QhalMbox* mbox, uint32_t event) {
  if (!mbox) return -EBADF;
  // Catches an interrupt that came before the wait began. The flag is then passed by reference, so
  // that one arriving later can be seen too.
  if (mbox->interrupted.load()) return -EINTR;
  return mailbox_wait(event, mbox->interrupted);
}

int qhalmbox_interrupt(QhalMbox* mbox) {
  if (!mbox) return -EBADF;
  // The flag must be set before the wake-up: in the other order a waiter could wake, find it still
  // false and go back to sleep. The wake-up is not limited to this mailbox, so the flag tells
  // whose wait was interrupted.
  mbox->interrupted.store(true);
  mailbox_interrupt_all();
  return 0;
}

int qhalqcc_open(int codec, QhalQcc** out) {
  if (!out || !valid_codec(codec)) return -EINVAL;
  *out = nullptr;
  // Unlike the em, mailbox and bs devices, this one opens without asking chip_loaded().
  if (!node_exists(codec, "qcc") || codec != 0) return -ENODEV;
  *out = new QhalQcc{codec};
  return 0;
}

int qhalqcc_close(QhalQcc* qcc) {
  if (!qcc) return -EBADF;
  delete qcc;
  return 0;
}

// The register banks are not modelled: reads give 0, writes are accepted.
int qhalqcc_read(QhalQcc* qcc, uint32_t, uint32_t, uint32_t* value) {
  if (!qcc || !value) return -EINVAL;
  *value = 0;
  return 0;
}

int qhalqcc_write(QhalQcc* qcc, uint32_t, uint32_t, uint32_t) { return qcc ? 0 : -EBADF; }

int qhalbs_open(int codec, QhalBs** out) {
  if (!out || !valid_codec(codec)) return -EINVAL;
  *out = nullptr;
  if (!node_exists(codec, "bs") || codec != 0 || !chip_loaded()) return -ENODEV;
  *out = new QhalBs{codec};
  return 0;
}

int qhalbs_close(QhalBs* bs) {
  if (!bs) return -EBADF;
  delete bs;
  return 0;
}

int qhalbs_write(QhalBs* bs, const void* data, uint32_t length) {
  // Null data is accepted with length 0, and that empty write still reaches decoder_input().
  if (!bs || (!data && length)) return -EINVAL;
  return decoder_input(data, length);
}
