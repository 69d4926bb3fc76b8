// Mediaware core: command mailbox, event ring dispatch and host time.
#include "mware.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <thread>

#include "camlog.h"
#include "codec_objects.h"
#include "codec_sdk.h"
#include "encevent.h"
#include "kandor.h"
#include "kandor_host.h"
#include "qhal.h"

namespace {

// Each polling loop in MWare_Create runs at most 199 times with a 30 ms pause, so the codec gets
// about 5.97 s per loop before creation gives up.
constexpr int kGpbTries = 199;
constexpr int64_t kRetryUs = 30000;
constexpr int64_t kStatsWindowUs = 2000000;
constexpr int kDefaultTickSeconds = 30;

const char* const kEventStateText[] = {"Waiting for codec events", "Getting event header",
                                       "Reading and processing events", "Sending acknowledgment back to codec"};

// A null handler marks the slot as free; registration, removal and dispatch all rely on that.
struct HandlerEntry {
  MWareEventHandler handler = nullptr;
  void* context = nullptr;
  int32_t object_id = 0;
};

// Monotonic time, so a change of the wall clock cannot distort the wait times and statistics
// windows measured with it.
int64_t mono_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The event bits belong to the process, not to an instance: every codec draws from the same 32.
std::mutex g_bitLock;
uint32_t g_bitMask = 0;

}  // namespace

struct MediawareInstance {
  int codec = 0;
  int no_threads = 0;
  std::atomic<int> event_state{MWARE_EV_WAITING};

  // Commands, one at a time.
  std::mutex host_lock;
  // Working copy of the command in flight, written to the codec and then overwritten by its reply;
  // guarded by host_lock.
  MediawareCommand host_cmd{};
  // Sticky between commands, guarded by host_lock: while set, MWare_SendCommand returns 1 for
  // every completed exchange.
  bool results_forced = false;
  // 1 when no command is in flight, 2 from just before the command block is written until the
  // reply is read or the exchange fails.
  std::atomic<int> command_state{1};

  MediawareEvent events[MWARE_EVENT_BATCH]{};  // event thread only
  std::thread event_thread, timer_thread;
  std::atomic<bool> cancel{false};
  bool started = false;

  uint32_t gpb_addr = 0, cmd_addr = 0, ring_addr = 0;
  MediawareGpb gpb{};         // the first 7 words, read at creation
  uint32_t ring_header[5]{};  // GPB words 1-5 as last read (event thread)

  // The handler table; the event thread holds the lock while it calls
  // handlers, so an entry emptied by Unregister is never called afterwards.
  std::recursive_mutex table_lock;
  // Guarded by table_lock. The mutex is recursive because dispatch holds it during handler calls,
  // so a handler can register or unregister on the event thread without deadlocking.
  HandlerEntry table[MWARE_HANDLERS];
  std::atomic<uint64_t> events_processed{0};

  QhalEm* em_cmd = nullptr;    // command transfer
  QhalEm* em_event = nullptr;  // event reads
  QhalEm* em_codec = nullptr;  // handed to every codec object
  QhalEm* em_timer = nullptr;  // timer writes
  QhalMbox* mbox_cmd = nullptr;
  QhalMbox* mbox_event = nullptr;

  // Load statistics of the event thread.
  std::mutex stats_lock;
  // Zero means no window has been opened yet; the first wakeup sets it.
  int64_t window_start = 0;
  int64_t idle_us = 0;
  uint32_t window_events = 0, window_wakeups = 0;
  int last_idle = 0, last_window = 0, load = 0, eps = 0, wps = 0;

  // Host time.
  uint32_t host_time_addr = 0;
  // After creation only the timer thread touches this copy, so it needs no lock.
  MediawareHostTime host_time{};
  std::atomic<int> tick_period_s{kDefaultTickSeconds};
};

namespace {

// Copes with a half-built instance: handles that were never opened are still null and are skipped.
// Clearing the pointers makes a second call harmless.
void close_handles(MediawareInstance* m) {
  if (m->mbox_cmd) qhalmbox_close(m->mbox_cmd);
  if (m->mbox_event) qhalmbox_close(m->mbox_event);
  if (m->em_cmd) qhalem_close(m->em_cmd);
  if (m->em_event) qhalem_close(m->em_event);
  if (m->em_codec) qhalem_close(m->em_codec);
  if (m->em_timer) qhalem_close(m->em_timer);
  m->mbox_cmd = m->mbox_event = nullptr;
  m->em_cmd = m->em_event = m->em_codec = m->em_timer = nullptr;
}

// Only for use before MWare_Start: deleting an instance whose threads are still joinable would
// terminate the process.
void fail_create(MediawareInstance* m) {
  close_handles(m);
  delete m;
}

// Every matching entry gets the event, in slot order, so several handlers can share one object id.
// Handlers run on the event thread, and a slow one delays the remaining events and the
// acknowledgment.
void dispatch(MediawareInstance* m, const MediawareEvent* e) {
  std::lock_guard<std::recursive_mutex> lock(m->table_lock);
  for (HandlerEntry& h : m->table) {
    if (!h.handler) continue;
    if (h.object_id != MWARE_ANY_OBJECT && static_cast<uint32_t>(h.object_id) != e->object_id) continue;
    h.handler(e, h.context);
  }
}

// Takes the time just spent in the mailbox wait and publishes figures once the window has run
// longer than 2 s. It runs only on a wakeup, so a quiet codec leaves the last published figures
// standing.
void update_window(MediawareInstance* m, int64_t waited_us) {
  std::lock_guard<std::mutex> lock(m->stats_lock);
  int64_t now = mono_us();
  m->idle_us += waited_us;
  if (m->window_start == 0) {
    m->window_start = now;
    return;
  }
  int64_t elapsed = now - m->window_start;
  if (elapsed <= kStatsWindowUs) return;
  m->last_idle = static_cast<int>(m->idle_us);
  m->last_window = static_cast<int>(elapsed);
  // Load is the share of the window not spent waiting: 1,500,000 us idle out of 2,500,000 us gives
  // 100 - 60 = 40.
  m->load = static_cast<int>(100 - m->idle_us * 100 / elapsed);
  m->eps = static_cast<int>(m->window_events / 2);
  m->wps = static_cast<int>(m->window_wakeups / 2);
  m->window_start = now;
  m->idle_us = 0;
  m->window_events = 0;
  m->window_wakeups = 0;
}

// One pass over the ring: every event from the read index up to the write
// index, in batches of at most 32.
void process_ring(MediawareInstance* m) {
  uint32_t state = m->ring_header[4];
  uint32_t base = m->ring_header[0];
  uint32_t size = mware_ring_size(state), write = mware_ring_write(state), read = mware_ring_read(state);
  // The state word comes from the codec: never index the ring with it unchecked.
  if (size == 0 || write >= size || read >= size) {
    CAM_ERR("MGAPP", "mware", "invalid event ring state 0x%08x\n", state);
    return;
  }
  while (read != write) {
    // Take only the contiguous run, since one read cannot wrap. With size 64, read 50 and write
    // 10, the first pass takes 14 events up to the end, read becomes 0, and the second takes the
    // other 10.
    uint32_t n = write > read ? write - read : size - read;
    // The events array holds one batch, so a longer run is split over several reads.
    if (n > MWARE_EVENT_BATCH) n = MWARE_EVENT_BATCH;
    int rc = qhalem_read(m->em_event, MWARE_MEMSPACE, base + read * sizeof(MediawareEvent), m->events,
                         n * sizeof(MediawareEvent));
    if (rc != 0) {
      CAM_ERR("MGAPP", "mware", "cannot read %u events at index %u (%d)\n", n, read, rc);
      return;
    }
    m->events_processed.fetch_add(n);
    for (uint32_t i = 0; i < n; ++i) dispatch(m, &m->events[i]);
    // This index is local and is not written back to the ring; the codec learns of progress
    // through the EVENT_DONE signal after the pass.
    read = (read + n) % size;
    // Taken only after the handlers have returned, so a handler can call MWare_GetEventStatus
    // without deadlocking on stats_lock.
    std::lock_guard<std::mutex> lock(m->stats_lock);
    m->window_events += n;
  }
}

// Runs one cycle per codec signal: wait, fetch the ring header, drain the ring, acknowledge.
// event_state follows these steps so that MWare_GetEventStatus can show where the thread is.
void event_thread(MediawareInstance* m) {
  pidfile_create("/var/run/streamer_mware.pid");
  while (!m->cancel.load()) {
    m->event_state.store(MWARE_EV_WAITING);
    int64_t t0 = mono_us();
    int rc = qhalmbox_wait(m->mbox_event, QHALMBOX_EVENT_READY);
    // Tested before rc because MWare_Destroy sets cancel and then interrupts the wait; the thread
    // must leave here whatever the wait returned.
    if (m->cancel.load()) break;
    if (rc != 0) {
      std::printf("wait QHALMBOX_EVENT_READY interrupted.");
      std::fflush(stdout);
      continue;
    }
    update_window(m, mono_us() - t0);

    m->event_state.store(MWARE_EV_HEADER);
    uint32_t words[5];
    // Skips GPB word 0, the command block address, and reads the next five words. They go to a
    // local array first, so a failed read cannot leave ring_header half updated.
    if (qhalem_read(m->em_event, MWARE_MEMSPACE, m->gpb_addr + 4, words, sizeof(words)) != 0) {
      std::printf("ERROR: Failed to get the pointer to the remote event block.");
      std::fflush(stdout);
    } else {
      std::memcpy(m->ring_header, words, sizeof(words));
    }
    {
      std::lock_guard<std::mutex> lock(m->stats_lock);
      ++m->window_wakeups;
    }

    m->event_state.store(MWARE_EV_PROCESSING);
    process_ring(m);

    // Sent after process_ring returns, so the handlers have finished with the events they were
    // given by the time the codec is told.
    m->event_state.store(MWARE_EV_ACK);
    rc = qhalmbox_signal(m->mbox_event, QHALMBOX_EVENT_DONE);
    if (rc != 0) std::printf("Couldn't send EventDone, QHAL returned %d.\n", rc);
  }
  pidfile_remove("/var/run/streamer_mware.pid");
}

// The tick is due when at least the period less 1 ms has passed.
bool tick_due(int64_t since_us, int period_s) { return since_us >= static_cast<int64_t>(period_s) * 1000000 - 1000; }

// Publishes the host's wall time to the codec, once at start and then once per period, alternating
// between slots a and b. The slot not refreshed keeps the previous tick's time.
void timer_thread(MediawareInstance* m) {
  int64_t last = host_now_us();
  bool first = true;
  int slot = 0;
  while (!m->cancel.load()) {
    int64_t now = host_now_us();
    // The period is loaded on every pass, so MWare_SetTimeout takes effect without a restart. With
    // the default of 30 s the tick is due from 29,999,000 us.
    if (first || tick_due(now - last, m->tick_period_s.load())) {
      struct timeval tv {};
      host_gettimeofday(&tv);
      if (slot == 0) {
        m->host_time.a_sec = static_cast<uint32_t>(tv.tv_sec);
        m->host_time.a_usec = static_cast<uint32_t>(tv.tv_usec);
      } else {
        m->host_time.b_sec = static_cast<uint32_t>(tv.tv_sec);
        m->host_time.b_usec = static_cast<uint32_t>(tv.tv_usec);
      }
      m->host_time.current_slot = static_cast<uint32_t>(slot);
      // A zero address means the codec gave no place for the host time; the ticks go on but
      // nothing is written.
      if (m->host_time_addr) {
        qhalem_write(m->em_timer, MWARE_MEMSPACE, m->host_time_addr, &m->host_time, sizeof(m->host_time));
      }
      slot ^= 1;
      last = now;
      first = false;
    } else {
      // The short sleep limits how late a tick can be noticed and how long MWare_Destroy waits for
      // this thread to see cancel.
      host_sleep_us(5000);
    }
  }
}

// The SDK reaches this core and the encoder handlers through this table.
void install_sdk_core() {
  CodecSdkCore core{};
  core.send_command = MWare_SendCommand;
  core.register_handler = MWare_RegisterEventHandler;
  core.unregister_handler = MWare_UnregisterEventHandler;
  core.alloc_event_bit = MWare_AllocEventBit;
  core.free_event_bit = MWare_FreeEventBit;
  core.avc_encoder_handler = AVCEncoder_OnEvent;
  core.jpeg_encoder_handler = JpegEncoder_OnEvent;
  core.audio_encoder_handler = AudioEncoder_OnEvent;
  CodecSdk_SetCore(&core);
}

}  // namespace

// Builds an instance in dependent steps: handles, parameter block address, the block itself, then
// mailboxes. Failure at any step releases what was opened and returns null. No thread runs until
// MWare_Start.
MediawareInstance* MWare_Create(int codec, int unused, int no_threads) {
  (void)unused;
  install_sdk_core();
  auto* m = new (std::nothrow) MediawareInstance();
  if (!m) {
    CAM_ERR("MGAPP", "mware", "can't alloc memory for %s\n", "ptrthes");
    return nullptr;
  }
  m->codec = codec;
  m->no_threads = no_threads;
  QhalEm** handles[4] = {&m->em_cmd, &m->em_event, &m->em_codec, &m->em_timer};
  for (QhalEm** h : handles) {
    int rc = qhalem_open_codec(codec, QHALEM_CMD, QHALEM_MODE_RW, h);
    if (rc != 0) {
      std::printf("ERROR: qhalem_open_codec failed with error %d.\n", rc);
      fail_create(m);
      return nullptr;
    }
  }

  // The firmware publishes its parameter block some time after it starts.
  bool found = false;
  // A value below MWARE_GPB_VALID means the pointer is not published yet and is polled again; a
  // failed read ends creation at once.
  for (int i = 0; i < kGpbTries; ++i) {
    uint32_t gpb = 0;
    if (qhalem_read(m->em_cmd, MWARE_MEMSPACE, MWARE_GPB_POINTER_ADDR, &gpb, 4) != 0) {
      std::printf("ERROR: Failed to get GPB from QMM memory.");
      std::fflush(stdout);
      fail_create(m);
      return nullptr;
    }
    if (gpb >= MWARE_GPB_VALID) {
      m->gpb_addr = gpb;
      found = true;
      break;
    }
    host_sleep_us(kRetryUs);
  }
  if (!found) {
    std::printf("ERROR: Failed to obtain valid GPB pointer.");
    std::fflush(stdout);
    fail_create(m);
    return nullptr;
  }
  std::printf("Core: Retrieved 0x%08x as GPB\n", m->gpb_addr);

  found = false;
  // Here a failed read is retried like an unfilled block. A non-zero command block address is the
  // sign that the block is ready, and each successful read replaces all values taken from the
  // previous one.
  for (int i = 0; i < kGpbTries; ++i) {
    MediawareGpb g{};
    if (qhalem_read(m->em_cmd, MWARE_MEMSPACE, m->gpb_addr, &g, sizeof(g)) != 0) {
      std::printf("ERROR: Failed to get Command Block address.");
      std::fflush(stdout);
    } else {
      m->gpb = g;
      m->cmd_addr = g.command_block;
      m->ring_addr = g.event_ring;
      m->host_time_addr = g.host_time;
      // Copies five consecutive words starting at event_ring, so the fields of MediawareGpb must
      // keep their order and size.
      std::memcpy(m->ring_header, &g.event_ring, sizeof(m->ring_header));
      m->host_time = MediawareHostTime{};
      m->tick_period_s.store(kDefaultTickSeconds);
      if (m->cmd_addr != 0) {
        found = true;
        break;
      }
    }
    host_sleep_us(kRetryUs);
  }
  if (!found) {
    std::printf("ERROR: Failed to obtain valid command block address.");
    std::fflush(stdout);
    fail_create(m);
    return nullptr;
  }
  // Without threads no mailbox is opened, so MWare_SendCommand on such an instance returns -1,
  // while the parameter block and codec handle remain usable.
  if (no_threads) return m;

  QhalMbox** boxes[2] = {&m->mbox_cmd, &m->mbox_event};
  for (QhalMbox** b : boxes) {
    int rc = qhalmbox_open_codec(codec, 1, b);
    if (rc != 0) {
      std::printf("ERROR: qhalmbox_open_codec failed with error %d.\n", rc);
      fail_create(m);
      return nullptr;
    }
  }
  return m;
}

// Returns 0 only for a null instance. A repeated call, or one on an instance created without
// threads, returns 1 and starts nothing.
int MWare_Start(MediawareInstance* m, int priority) {
  if (!m) return 0;
  if (m->no_threads || m->started) return 1;
  m->started = true;
  m->event_thread = std::thread(event_thread, m);
  m->timer_thread = std::thread(timer_thread, m);
  // Only the event thread gets real-time priority. If the system refuses it, the thread keeps its
  // default scheduling and the start still counts as successful.
  if (priority > 0) {
    sched_param sp{};
    sp.sched_priority = priority;
    if (pthread_setschedparam(m->event_thread.native_handle(), SCHED_FIFO, &sp) != 0) {
      std::printf("MWARE set scheduler failed");
      std::fflush(stdout);
    }
  }
  return 1;
}

// The order matters: cancel is set before the interrupt so the woken thread sees it, and both
// threads are joined before the handles they use are closed. It must not be called from an event
// handler, since the event thread cannot join itself.
void MWare_Destroy(MediawareInstance* m) {
  if (!m) return;
  m->cancel.store(true);
  // Wake the event thread out of its mailbox wait; it closes nothing itself.
  if (m->mbox_event) qhalmbox_interrupt(m->mbox_event);
  if (m->event_thread.joinable()) m->event_thread.join();
  if (m->timer_thread.joinable()) m->timer_thread.join();
  close_handles(m);
  delete m;
}

// Blocks for the whole exchange: write the block, signal, wait for the codec, read the block back.
// host_lock is held throughout because there is one command block and one mailbox. On success *cmd
// is replaced by the reply; on failure it is left untouched and -1 is returned.
int MWare_SendCommand(MediawareInstance* m, MediawareCommand* cmd) {
  if (!m || !cmd) return -1;
  std::lock_guard<std::mutex> lock(m->host_lock);
  if (!m->mbox_cmd) {
    CAM_ERR("MGAPP", "mware", "no command mailbox on codec %d\n", m->codec);
    return -1;
  }
  m->host_cmd = *cmd;
  m->command_state.store(2);
  if (qhalem_write(m->em_cmd, MWARE_MEMSPACE, m->cmd_addr, &m->host_cmd, sizeof(m->host_cmd)) != 0) {
    CAM_ERR("MGAPP", "mware", "cannot write the command block of codec %d\n", m->codec);
    m->command_state.store(1);
    return -1;
  }
  int rc = qhalmbox_signal(m->mbox_cmd, QHALMBOX_EVENT_CMD_READY);
  if (rc != 0) std::printf("Couldn't send CommandReady, QHAL returned %d.\n", rc);
  rc = qhalmbox_wait(m->mbox_cmd, QHALMBOX_EVENT_READ);
  if (rc != 0) {
    std::printf("\n\nERROR wait QHALMBOX_EVENT_READ failed !!!!\n");
    m->command_state.store(1);
    return -1;
  }
  if (qhalem_read(m->em_cmd, MWARE_MEMSPACE, m->cmd_addr, &m->host_cmd, sizeof(m->host_cmd)) != 0) {
    CAM_ERR("MGAPP", "mware", "cannot read the command block of codec %d\n", m->codec);
    m->command_state.store(1);
    return -1;
  }
  m->command_state.store(1);
  *cmd = m->host_cmd;
  if (cmd->object_id == CODEC_SYSCTL_OBJECT && cmd->opcode == OP_SYS_RESULTS_FORCED) m->results_forced = true;
  // With results forced, a reply whose ret is 5 still returns 1, while cmd->ret keeps the 5. The
  // flag is set before this line and cleared after it, so the forcing command and the one that
  // ends forcing both return 1 as well.
  int result = m->results_forced ? 1 : static_cast<int32_t>(m->host_cmd.ret);
  if (cmd->object_id == CODEC_SYSCTL_OBJECT && cmd->opcode == OP_SYS_RESULTS_NORMAL) m->results_forced = false;
  return result;
}

// Takes the first free slot and returns 0 when the table is full. Duplicates are not detected: a
// handler registered twice for one object is called twice per event.
int MWare_RegisterEventHandler(MediawareInstance* m, MWareEventHandler handler, void* context, int32_t object_id) {
  if (!m || !handler) return 0;
  std::lock_guard<std::recursive_mutex> lock(m->table_lock);
  for (HandlerEntry& h : m->table) {
    if (h.handler) continue;
    h.handler = handler;
    h.context = context;
    h.object_id = object_id;
    return 1;
  }
  return 0;
}

// Clears the first entry that matches handler and object id; context is not compared. Called from
// another thread, it waits for a running dispatch to finish, so the context is no longer in use by
// that entry once it returns.
int MWare_UnregisterEventHandler(MediawareInstance* m, MWareEventHandler handler, int32_t object_id) {
  if (!m || !handler) return 0;
  std::lock_guard<std::recursive_mutex> lock(m->table_lock);
  for (HandlerEntry& h : m->table) {
    if (h.handler != handler || h.object_id != object_id) continue;
    h = HandlerEntry{};
    return 1;
  }
  return 0;
}

// The handle stays owned by the instance and is closed by MWare_Destroy, so callers must not close
// it or outlive the instance with it.
QhalEm* MWare_GetCodecHandle(MediawareInstance* m) { return m ? m->em_codec : nullptr; }

const MediawareGpb* MWare_GetParamBlock(MediawareInstance* m) { return m ? &m->gpb : nullptr; }

// Sets the timer thread's period; zero or a negative value restores the default of 30 s.
int MWare_SetTimeout(MediawareInstance* m, int seconds) {
  if (!m) return 0;
  m->tick_period_s.store(seconds > 0 ? seconds : kDefaultTickSeconds);
  return 1;
}

// Any output pointer may be null. A non-null state must have room for 64 bytes. The figures come
// from the last completed window and are zero before the first one closes.
int MWare_GetEventStatus(MediawareInstance* m, int* load, int* events_per_second, int* wakeups_per_second,
                         char* state) {
  if (!m) return 0;
  {
    std::lock_guard<std::mutex> lock(m->stats_lock);
    if (load) *load = m->load;
    if (events_per_second) *events_per_second = m->eps;
    if (wakeups_per_second) *wakeups_per_second = m->wps;
  }
  if (state) {
    int s = m->event_state.load();
    std::snprintf(state, 64, "%s", kEventStateText[s >= 0 && s <= 3 ? s : 0]);
  }
  return 1;
}

uint64_t MWare_EventsProcessed(MediawareInstance* m) { return m ? m->events_processed.load() : 0; }

// Returns a started controller or null. It needs an instance with mailboxes, because the start
// command goes through MWare_SendCommand.
SystemControl* MWare_CreateSystemControl(int codec, MediawareInstance* m, uint32_t codec_address) {
  if (!m) return nullptr;
  auto* sys = new (std::nothrow) SystemControl();
  if (!sys) {
    std::printf("cannot allocate memory for System controller ");
    return nullptr;
  }
  sys->head.codec = codec;
  sys->head.object_id = CODEC_SYSCTL_OBJECT;
  sys->head.kind = CODEC_KIND_SYSCTL;
  sys->head.mware = m;
  sys->head.codec_handle = MWare_GetCodecHandle(m);
  std::snprintf(sys->head.name, sizeof(sys->head.name), "sysctl");
  sys->codec_address = codec_address;
  // A failed open is tolerated: the controller is still created, with a null qcc.
  if (qhalqcc_open(codec, &sys->qcc) != 0) sys->qcc = nullptr;
  // Registered before the start command is sent, so that events the codec raises in response
  // already find their handler.
  MWare_RegisterEventHandler(m, SystemControl_OnEvent, sys, CODEC_SYSCTL_OBJECT);
  MediawareCommand start{};
  start.object_id = CODEC_SYSCTL_OBJECT;
  start.opcode = OP_SYS_START;
  start.args[0] = 0x10002;
  start.args[1] = 0x10003;
  start.args[2] = 0x10004;
  // A controller whose start the codec never acknowledged is of no use.
  if (MWare_SendCommand(m, &start) < 0) {
    SystemControl_Destroy(sys);
    return nullptr;
  }
  return sys;
}

// Hands out the lowest clear bit: with mask 0x5 taken it returns 0x2. Zero means all 32 are in
// use, so callers must check for it.
uint32_t MWare_AllocEventBit() {
  std::lock_guard<std::mutex> lock(g_bitLock);
  for (int i = 0; i < 32; ++i) {
    uint32_t bit = 1u << i;
    if (g_bitMask & bit) continue;
    g_bitMask |= bit;
    return bit;
  }
  return 0;
}

// Zero changes nothing, so the result of a failed allocation can be passed here. Freeing a bit
// makes it available to the next caller at once, so its owner must have stopped using it.
void MWare_FreeEventBit(uint32_t bit) {
  std::lock_guard<std::mutex> lock(g_bitLock);
  g_bitMask &= ~bit;
}
