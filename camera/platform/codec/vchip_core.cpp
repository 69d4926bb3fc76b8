// The virtual chip's power, memory, mailbox and firmware threads.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kandor_host.h"
#include "qhal.h"
#include "vchip_internal.h"

namespace vchip {

// Never destroyed: the chip's detached boot thread may still run while the
// process exits, and its threads must not outlive the object they use.
Chip& chip() {
  static Chip* c = new Chip;
  return *c;
}

// Translates a codec address to a file offset and checks that the whole range lies in the memory:
// 0x42000800 gives 0x2000800, the bitstream base. The sum is 64 bits wide so that a huge length
// cannot wrap. On failure phys is left alone.
bool codec_to_phys(uint32_t address, uint32_t length, uint32_t* phys) {
  if (address < VCHIP_CODEC_BASE) return false;
  uint64_t off = address - VCHIP_CODEC_BASE;
  if (off + length > VCHIP_MEM_SIZE) return false;
  *phys = static_cast<uint32_t>(off);
  return true;
}

// Takes mem_lock itself, so callers must not hold it. Returns false while the memory is not mapped
// or when the range runs past its end; nothing is copied then.
bool mem_write(uint32_t phys, const void* data, uint32_t length) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.mem_lock);
  if (!c.mem || uint64_t(phys) + length > VCHIP_MEM_SIZE) return false;
  std::memcpy(c.mem + phys, data, length);
  return true;
}

bool mem_read(uint32_t phys, void* data, uint32_t length) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.mem_lock);
  if (!c.mem || uint64_t(phys) + length > VCHIP_MEM_SIZE) return false;
  std::memcpy(data, c.mem + phys, length);
  return true;
}

// Hands out a raw pointer without taking mem_lock. Only the start offset is checked, so the caller
// must keep its length within the region, and the pointer dies when vchip_PowerOff unmaps the
// memory.
uint8_t* bitstream_ptr(uint32_t offset) {
  Chip& c = chip();
  if (!c.mem || offset >= VCHIP_BITSTREAM_SIZE) return nullptr;
  return c.mem + VCHIP_BITSTREAM_BASE + offset;
}

namespace {

void write_gpb_word(int word, uint32_t value) { mem_write(GPB_OFF + 4 * word, &value, 4); }

// Called by the pump with ev_lock held, which keeps the size and the two indexes consistent with
// each other.
void publish_ring_state() {
  Chip& c = chip();
  write_gpb_word(5, mware_ring_state(c.ring_size, c.ring_write, c.ring_read));
}

void signal_host(uint32_t event) {
  Chip& c = chip();
  {
    std::lock_guard<std::mutex> lock(c.mbox_lock);
    // The bit stays set until mailbox_wait consumes it, so a signal sent before the host starts
    // waiting is not lost. Repeated signals for one event merge into one.
    c.to_host |= 1u << event;
  }
  c.mbox_cv.notify_all();
}

// Waits for the host's CommandReady, runs the command, acknowledges it.
void command_thread() {
  Chip& c = chip();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(c.mbox_lock);
      // While commands are held cmd_ready stays set, which is what vchip_PendingCommand reports;
      // releasing the hold runs the waiting command.
      c.mbox_cv.wait(lock, [&] { return c.stop.load() || (c.cmd_ready && !c.hold_commands); });
      if (c.stop.load()) return;
      // Cleared before the command is read, so a CommandReady that arrives during execution starts
      // another round instead of being wiped.
      c.cmd_ready = false;
    }
    MediawareCommand cmd{};
    if (!mem_read(CMD_OFF, &cmd, sizeof(cmd))) continue;
    execute(cmd);
    // The record goes back to memory and the counters are updated before the signal, so a host
    // woken by the acknowledgement finds all of them current.
    mem_write(CMD_OFF, &cmd, sizeof(cmd));
    {
      std::lock_guard<std::mutex> lock(c.obj_lock);
      c.last_command = cmd;
    }
    c.command_count.fetch_add(1);
    signal_host(QHALMBOX_EVENT_READ);
  }
}

// Moves queued events into the ring one batch at a time: a batch stays until
// the host acknowledges it with EventDone, then the read index catches up.
void pump_thread() {
  Chip& c = chip();
  for (;;) {
    bool done = false;
    {
      // Lock order is mbox_lock, then ev_lock, as the wait condition takes the second while
      // holding the first. Code that holds ev_lock must therefore release it before touching the
      // mailbox.
      std::unique_lock<std::mutex> lock(c.mbox_lock);
      // EventDone arrives through the mailbox; queued events come with a
      // notification from post_event on the same condition.
      c.mbox_cv.wait_for(lock, std::chrono::milliseconds(50), [&] {
        if (c.stop.load() || c.event_done) return true;
        std::lock_guard<std::mutex> ev(c.ev_lock);
        return !c.batch_out && !c.pending.empty();
      });
      if (c.stop.load()) return;
      done = c.event_done;
      c.event_done = false;
    }
    std::unique_lock<std::mutex> ev(c.ev_lock);
    // An EventDone with no batch outstanding is ignored. Otherwise it acknowledges the whole
    // batch, so the read index jumps to the write index.
    if (done && c.batch_out) {
      c.batch_out = false;
      c.ring_read = c.ring_write;
      publish_ring_state();
    }
    if (c.batch_out || c.pending.empty()) continue;
    uint32_t n = static_cast<uint32_t>(c.pending.size());
    // One slot stays free, since equal read and write indexes mean an empty ring: a ring of 64
    // takes at most 63 events per batch. The rest stay queued for the next one.
    if (n > c.ring_size - 1) n = c.ring_size - 1;
    for (uint32_t i = 0; i < n; ++i) {
      const MediawareEvent& e = c.pending.front();
      mem_write(RING_OFF + c.ring_write * sizeof(MediawareEvent), &e, sizeof(e));
      // Example: with 4 slots, the write index at 2 and 5 events queued, 3 events go to slots 2, 3
      // and 0 and the index ends at 1. The read index stays at 2 until EventDone.
      c.ring_write = (c.ring_write + 1) % c.ring_size;
      c.pending.pop_front();
    }
    c.batch_out = true;
    publish_ring_state();
    // The test hook overwrites the word after the true one was written, and for one batch only;
    // the indexes kept here stay correct, and the next publish restores the word.
    if (c.corrupt_state) {
      write_gpb_word(5, c.corrupt_state);
      c.corrupt_state = 0;
    }
    // signal_host takes mbox_lock, so keeping ev_lock here would reverse the lock order and could
    // deadlock with the wait condition.
    ev.unlock();
    signal_host(QHALMBOX_EVENT_READY);
  }
}

void sleep_ms_or_stop(int ms) {
  Chip& c = chip();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Sleeps in short slices so that a stop request ends a long configured delay within about 2 ms.
  while (!c.stop.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void boot_steps(Chip& c, const VChipConfig& cfg);

// Publishes the GPB (late, when configured so) and then the command block.
void boot_thread(VChipConfig cfg) {
  // The steps live in their own function so that each early return still reaches the code that
  // clears boot_running. stop_firmware_locked waits for that flag because a detached thread cannot
  // be joined.
  Chip& c = chip();
  boot_steps(c, cfg);
  {
    std::lock_guard<std::mutex> lock(c.boot_lock);
    c.boot_running = false;
  }
  c.boot_cv.notify_all();
}

void boot_steps(Chip& c, const VChipConfig& cfg) {
  if (cfg.gpb_never) return;
  if (cfg.gpb_delay_ms > 0) sleep_ms_or_stop(cfg.gpb_delay_ms);
  if (c.stop.load()) return;
  {
    std::lock_guard<std::mutex> lock(c.mem_lock);
    // The host finds the GPB through this pointer in the SRAM page, which is zero until now
    // because stopping the firmware clears the page.
    uint32_t gpb = codec_addr(GPB_OFF);
    std::memcpy(c.sram + MWARE_GPB_POINTER_ADDR, &gpb, 4);
  }
  if (cfg.cmdblock_delay_ms > 0) sleep_ms_or_stop(cfg.cmdblock_delay_ms);
  if (c.stop.load()) return;
  // Word 0 was written as 0 by load_firmware, so a non-zero value tells the host that the command
  // block is available. It has to come last.
  write_gpb_word(0, codec_addr(CMD_OFF));
}

bool root_is_set() {
  std::string root = host_path("");
  return !root.empty();
}

const char* const kNodes[] = {"pm", "em_cmd", "em_bitstream", "em_stream", "mbox1", "qcc", "bs"};

}  // namespace

// The chip's memory file; created at the first reset.
static bool map_memory_locked() {
  Chip& c = chip();
  // The mapping survives resets and is removed only by vchip_PowerOff, so a later reset returns
  // here. The caller holds power_lock.
  if (c.mem) return true;
  std::string path = host_path("/dev/mem");
  host_make_parent_dirs(path);
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "vchip: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st {};
  // Only a regular file is accepted, and one of the wrong size is brought to exactly 128 MiB.
  // Growing it this way leaves a hole that reads as zeros.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (static_cast<uint64_t>(st.st_size) != VCHIP_MEM_SIZE && ftruncate(fd, VCHIP_MEM_SIZE) != 0)) {
    std::fprintf(stderr, "vchip: %s is not usable as codec memory\n", path.c_str());
    close(fd);
    return false;
  }
  // A shared mapping, so that others who map the same file see what the chip writes.
  void* p = mmap(nullptr, VCHIP_MEM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "vchip: cannot map %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return false;
  }
  std::lock_guard<std::mutex> lock(c.mem_lock);
  c.mem_fd = fd;
  c.mem = static_cast<uint8_t*>(p);
  return true;
}

// The caller holds power_lock throughout. The firmware threads are waited for here, so one that
// tried to take power_lock would deadlock with this function. Calling it with nothing running is
// harmless.
static void stop_firmware_locked() {
  Chip& c = chip();
  c.stop.store(true);
  // Taking the lock once makes sure no thread is between its check of the
  // flag and its wait when the notification goes out.
  { std::lock_guard<std::mutex> lock(c.mbox_lock); }
  c.mbox_cv.notify_all();
  if (c.cmd_thread.joinable()) c.cmd_thread.join();
  if (c.pump_thread.joinable()) c.pump_thread.join();
  {
    std::unique_lock<std::mutex> lock(c.boot_lock);
    c.boot_cv.wait(lock, [&] { return !c.boot_running; });
  }
  objects_shutdown();
  // The flag may drop only after the threads have ended; one still running would miss the stop and
  // carry on with the next firmware.
  c.stop.store(false);
  c.loaded = false;
  {
    std::lock_guard<std::mutex> lock(c.mbox_lock);
    // Signals, a held command channel and queued events belong to the old firmware and must not
    // reach the next one.
    c.to_host = 0;
    c.cmd_ready = false;
    c.event_done = false;
    c.hold_commands = false;
  }
  {
    std::lock_guard<std::mutex> lock(c.ev_lock);
    c.pending.clear();
    c.batch_out = false;
  }
  std::lock_guard<std::mutex> lock(c.mem_lock);
  // Removes the old GPB pointer, so the host cannot mistake it for that of a firmware still
  // booting.
  std::memset(c.sram, 0, sizeof(c.sram));
}

int power_open(int codec) {
  Chip& c = chip();
  if (codec < 0 || codec >= QHAL_MAX_CODECS) return -EINVAL;
  if (!root_is_set()) {
    std::fprintf(stderr, "vchip: CAMERA_ROOT is not set; the virtual codec stays off\n");
    return -ENODEV;
  }
  std::lock_guard<std::mutex> lock(c.power_lock);
  // The driver's device nodes appear when the driver is first used.
  for (const char* n : kNodes) {
    char fixed[64];
    std::snprintf(fixed, sizeof(fixed), "/dev/qhal%d_%s", codec, n);
    std::string path = host_path(fixed);
    // An existing node is left as it is. A node that cannot be created is not reported at once;
    // only the pm node is checked after the loop.
    if (access(path.c_str(), F_OK) == 0) continue;
    host_make_parent_dirs(path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  char fixed[64];
  std::snprintf(fixed, sizeof(fixed), "/dev/qhal%d_pm", codec);
  if (access(host_path(fixed).c_str(), F_OK) != 0) return -ENODEV;
  c.powered = true;
  // Counts opens for power_close. Opening alone starts nothing: the caller still has to reset the
  // chip and load the firmware.
  ++c.pm_open;
  return 100 + codec;
}

int power_reset(int codec) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  if (!c.powered) return -ENODEV;
  // A forced result returns before anything is touched, so a firmware already running keeps
  // running.
  if (c.cfg.reset_result) return c.cfg.reset_result;
  if (codec != 0 || !c.cfg.present) return -11;
  // The threads must be gone before the records are cleared, or they could write into them
  // afterwards.
  stop_firmware_locked();
  if (!map_memory_locked()) return -EIO;
  // A reset clears the firmware's records; the bitstream region keeps its
  // bytes until encoders overwrite them.
  std::vector<uint8_t> zero(RING_OFF + MAX_RING * sizeof(MediawareEvent) - GPB_OFF, 0);
  // The cleared range runs from the GPB to the end of the largest possible event ring, so a
  // smaller ring loaded earlier leaves nothing behind.
  mem_write(GPB_OFF, zero.data(), static_cast<uint32_t>(zero.size()));
  c.reset_done = true;
  return 0;
}

int power_setclock(uint32_t sysclk, uint32_t pllclk) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  if (!c.powered) return -ENODEV;
  if (c.cfg.setclock_result) return c.cfg.setclock_result;
  if (sysclk == 0 || pllclk == 0) return -EINVAL;
  c.clocks[0] = sysclk;
  c.clocks[1] = pllclk;
  return 0;
}

int power_close() {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  if (c.pm_open <= 0) return -EBADF;
  // Closing the last handle does not stop the firmware; that takes a reset, a new load or
  // vchip_PowerOff.
  --c.pm_open;
  return 0;
}

int load_firmware(int codec, const uint8_t* image, uint32_t size, const char* file_name) {
  Chip& c = chip();
  std::vector<uint8_t> from_file;
  // A file name takes precedence over the image passed in. The file is read before power_lock is
  // taken, so slow storage does not block the other power calls.
  if (file_name && *file_name) {
    std::string path = host_path(file_name);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -ENOENT;
    uint8_t buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      from_file.insert(from_file.end(), buf, buf + n);
      if (from_file.size() > 16u * 1024 * 1024) break;
    }
    close(fd);
    // The image now points into from_file, which lives until the function returns.
    image = from_file.data();
    size = static_cast<uint32_t>(from_file.size());
  }
  std::lock_guard<std::mutex> lock(c.power_lock);
  if (c.cfg.load_result) return c.cfg.load_result;
  // Loading needs an earlier successful power_reset, which maps the memory and sets reset_done;
  // vchip_PowerOff undoes both.
  if (codec != 0 || !c.reset_done || !c.mem) return -ENODEV;
  if (!image || size < 8 || std::memcmp(image, VCHIP_FIRMWARE_MAGIC, 4) != 0) return -ENOEXEC;
  // A second load replaces the running firmware. It comes after the checks, so a rejected image
  // leaves the old one running.
  stop_firmware_locked();
  int ring = c.cfg.ring_size;
  // A ring of one slot could never hold an event, as one slot always stays free.
  if (ring < 2) ring = 2;
  if (ring > MAX_RING) ring = MAX_RING;
  {
    std::lock_guard<std::mutex> ev(c.ev_lock);
    c.ring_size = static_cast<uint32_t>(ring);
    c.ring_write = 0;
    c.ring_read = 0;
  }
  MediawareGpb gpb{};
  gpb.command_block = 0;  // published by the boot thread
  gpb.event_ring = codec_addr(RING_OFF);
  gpb.system_control = codec_addr(SYSCTL_OFF);
  gpb.ring_state = mware_ring_state(static_cast<uint32_t>(ring), 0, 0);
  gpb.host_time = codec_addr(HOSTTIME_OFF);
  // Written before the threads start, so that neither the pump nor the boot thread can have its
  // GPB words overwritten by this initial state.
  mem_write(GPB_OFF, &gpb, sizeof(gpb));
  {
    std::lock_guard<std::mutex> objs(c.obj_lock);
    c.next_id = 16;
    c.bitstream_next = 0;
    c.heap_next = HEAP_OFF;
    c.sys_params.clear();
    c.sys_props.clear();
    std::memset(c.input_format, 0, sizeof(c.input_format));
    // A second copy of the configuration under obj_lock, so that code holding that lock can read
    // it without needing power_lock.
    c.run_cfg = c.cfg;
  }
  c.loaded = true;
  c.cmd_thread = std::thread(command_thread);
  c.pump_thread = std::thread(pump_thread);
  {
    std::lock_guard<std::mutex> lock(c.boot_lock);
    // Set before the thread exists. If the thread set it itself, a stop right after the load could
    // see false and not wait for it.
    c.boot_running = true;
  }
  std::thread(boot_thread, c.cfg).detach();
  return 0;
}

void post_event(const MediawareEvent& e) {
  Chip& c = chip();
  {
    std::lock_guard<std::mutex> lock(c.ev_lock);
    // When the queue is full the oldest event gives way to the new one and the loss is counted, so
    // a host that stops acknowledging cannot make the queue grow without end.
    if (c.pending.size() >= 65536) {
      c.pending.pop_front();
      ++c.events_dropped;
    }
    c.pending.push_back(e);
  }
  // The pump waits on the mailbox condition.
  { std::lock_guard<std::mutex> lock(c.mbox_lock); }
  // Taking and releasing mbox_lock just before this means the pump is either already waiting or
  // has yet to check the queue, so the notification cannot fall between the two.
  c.mbox_cv.notify_all();
}

// Host side of the mailbox.
void mailbox_signal(uint32_t event) {
  Chip& c = chip();
  {
    std::lock_guard<std::mutex> lock(c.mbox_lock);
    // A new command makes any late acknowledgement of an abandoned one stale.
    if (event == QHALMBOX_EVENT_CMD_READY) {
      c.cmd_ready = true;
      c.to_host &= ~(1u << QHALMBOX_EVENT_READ);
    } else if (event == QHALMBOX_EVENT_DONE)
      c.event_done = true;
  }
  c.mbox_cv.notify_all();
}

int mailbox_wait(uint32_t event, const std::atomic<bool>& interrupted) {
  Chip& c = chip();
  // The events are bits of a 32-bit word, so a larger number would be an invalid shift.
  if (event >= 32) return -EINVAL;
  int timeout_ms;
  {
    // Read before mbox_lock is taken: stop_firmware_locked takes mbox_lock while power_lock is
    // held, and the opposite order here could deadlock.
    std::lock_guard<std::mutex> lock(c.power_lock);
    timeout_ms = c.cfg.ack_timeout_ms;
  }
  std::unique_lock<std::mutex> lock(c.mbox_lock);
  if (c.fail_next_wait == event) {
    c.fail_next_wait = 0;
    return -EINTR;
  }
  auto ready = [&] { return interrupted.load() || (c.to_host & (1u << event)) != 0; };
  // Only the wait for a command acknowledgement has a time limit. Waiting for events may rightly
  // last for ever when nothing happens, and a limit of 0 or less turns the timeout off.
  if (event == QHALMBOX_EVENT_READ && timeout_ms > 0) {
    // A dead codec never acknowledges; the host gets a failed wait instead of
    // a hang.
    if (!c.mbox_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) return -ETIMEDOUT;
  } else {
    c.mbox_cv.wait(lock, ready);
  }
  // An interrupt wins over a signal that arrived at the same moment; the bit stays set for the
  // next wait.
  if (interrupted.load()) return -EINTR;
  c.to_host &= ~(1u << event);
  return 0;
}

void mailbox_interrupt_all() {
  Chip& c = chip();
  { std::lock_guard<std::mutex> lock(c.mbox_lock); }
  // Wakes all waiters to look at their own interrupted flags, so the caller must set the flag
  // before calling this.
  c.mbox_cv.notify_all();
}

bool node_exists(int codec, const char* node) {
  char fixed[64];
  std::snprintf(fixed, sizeof(fixed), "/dev/qhal%d_%s", codec, node);
  return access(host_path(fixed).c_str(), F_OK) == 0;
}

bool chip_loaded() {
  Chip& c = chip();
  // Waits for a reset or load in progress, so it must not be called with power_lock held.
  std::lock_guard<std::mutex> lock(c.power_lock);
  return c.loaded;
}

uint32_t chip_id(int codec) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  if (codec != 0 || !c.powered || !c.cfg.present) return 0;
  return c.cfg.chip_id;
}

void set_qmm_param(int n, uint32_t v) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  c.qmm_params[n] = v;
}
void set_qmm_verbose(int v) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  c.qmm_verbose = v;
}

// Codec memory as seen through the command channel: the SRAM page below the
// DRAM window, then DRAM.
int em_access(uint32_t space, uint32_t address, void* buffer, uint32_t length, bool write) {
  Chip& c = chip();
  if (space != MWARE_MEMSPACE) return -EINVAL;
  if (!buffer && length) return -EFAULT;
  if (address < SRAM_SIZE) {
    // An access has to lie wholly inside the SRAM page or wholly inside DRAM; one that crosses the
    // end of the page is refused.
    if (uint64_t(address) + length > SRAM_SIZE) return -EFAULT;
    std::lock_guard<std::mutex> lock(c.mem_lock);
    if (write)
      std::memcpy(c.sram + address, buffer, length);
    else
      std::memcpy(buffer, c.sram + address, length);
    return 0;
  }
  uint32_t phys = 0;
  if (!codec_to_phys(address, length, &phys)) return -EFAULT;
  bool ok = write ? mem_write(phys, buffer, length) : mem_read(phys, buffer, length);
  return ok ? 0 : -EIO;
}

}  // namespace vchip

using namespace vchip;

void vchip_Configure(const VChipConfig* config) {
  if (!config) return;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  // Both copies change together, taking power_lock before obj_lock. Values used during a load,
  // such as the ring size and the boot delays, wait for the next one, while ack_timeout_ms counts
  // from the next host wait.
  c.cfg = *config;
  std::lock_guard<std::mutex> objs(c.obj_lock);
  c.run_cfg = *config;
}

void vchip_GetConfig(VChipConfig* config) {
  if (!config) return;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  *config = c.cfg;
}

void vchip_PowerOff() {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.power_lock);
  // The firmware has to stop before the memory goes, because its threads may hold pointers from
  // bitstream_ptr that would fault after the unmapping.
  stop_firmware_locked();
  c.powered = false;
  c.reset_done = false;
  c.pm_open = 0;
  std::lock_guard<std::mutex> mem(c.mem_lock);
  if (c.mem) munmap(c.mem, VCHIP_MEM_SIZE);
  if (c.mem_fd >= 0) close(c.mem_fd);
  // With a null pointer later mem_read and mem_write calls fail cleanly, and the next reset maps
  // the file again.
  c.mem = nullptr;
  c.mem_fd = -1;
}

int vchip_Running() { return chip_loaded() ? 1 : 0; }

void vchip_FailNextWait(uint32_t event) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.mbox_lock);
  c.fail_next_wait = event;
}

void vchip_HoldCommands(int hold) {
  Chip& c = chip();
  {
    std::lock_guard<std::mutex> lock(c.mbox_lock);
    c.hold_commands = hold != 0;
  }
  c.mbox_cv.notify_all();
}

int vchip_PostEvent(const MediawareEvent* event) {
  if (!event || !chip_loaded()) return -1;
  post_event(*event);
  return 0;
}

void vchip_SetRingState(uint32_t state) {
  uint32_t v = state;
  // Byte 20 is GPB word 5, the ring state. The value lasts until the pump next publishes the true
  // state.
  mem_write(GPB_OFF + 20, &v, 4);
}

void vchip_CorruptNextRingState(uint32_t state) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.ev_lock);
  c.corrupt_state = state;
}

int vchip_PendingCommand() {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.mbox_lock);
  return c.cmd_ready ? 1 : 0;
}

uint32_t vchip_CommandCount() { return chip().command_count.load(); }

void vchip_LastCommand(MediawareCommand* out) {
  if (!out) return;
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.obj_lock);
  *out = c.last_command;
}

void vchip_SetBoxPosition(int x, int y) {
  Chip& c = chip();
  // y is stored before x, so a reader that loads x first and sees the new value also gets the
  // matching y.
  c.box_y.store(y);
  c.box_x.store(x);
}

int vchip_ReadHostTime(MediawareHostTime* out) {
  if (!out) return -1;
  // Gives -1 while the memory is not mapped, that is before the first reset or after a power-off.
  return mem_read(HOSTTIME_OFF, out, sizeof(*out)) ? 0 : -1;
}
