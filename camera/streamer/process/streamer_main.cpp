// Process frame of the streamer: start-up, thread table, services, stop.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "camlog.h"
#include "mediavault.h"
#include "streamer.h"
#include "streamer_loop.h"
#include "streamer_mesg.h"
#include "trovan.h"

// Takes the streamer from command line to shutdown: options and pid file first, then message
// queues and shared memory, worker threads, recorder, playback services and optional JPEG push.
// The shared setting block is copied into g_currset, which the other parts read and g_currsetLock
// guards once threads run. streamer_PrepareThreads fills the rows of g_streamer.threads, and
// streamer_main starts one thread per prepared row with the row itself as argument. The main
// thread then repeats streamer_LoopPass until it returns 0. SIGTERM and SIGINT merely set
// g_signal, which is looked at between passes, while a crash signal removes the pid files from
// inside its handler.
GlobalSetting g_currset;
std::mutex g_currsetLock;
commLib_Mutex camModuleLock;
std::atomic<uint64_t> g_writeStreamerProgress{0};
StreamerProcess g_streamer;

namespace {

// Set by the daemon's main before streamer_main runs; read only by main.
StreamerHandOver g_handOver{};

constexpr const char* kTag = "MediaVault";
constexpr const char* kSrc = "streamer";

// The length of this list also sizes g_pidPaths, which has one more entry for the daemon's own pid
// file.
const char* const kThreadPidFiles[] = {
    "/var/run/streamer_codec.pid",     "/var/run/streamer_mware.pid",       "/var/run/streamer_aeawb.pid",
    "/var/run/streamer_imgbuf.pid",    "/var/run/streamer_writer.pid",      "/var/run/streamer_reader.pid",
    "/var/run/streamer_rtspsrv.pid",   "/var/run/streamer_httpsrv.pid",     "/var/run/streamer_rtpreader.pid",
    "/var/run/streamer_rtpclient.pid", "/var/run/streamer_rtspcleanup.pid", "/var/run/streamer_ptz.pid",
};
constexpr const char kSessionPrefix[] = "streamer_rtspsession";

// Host paths of the pid files, resolved before any signal can arrive so that
// the crash handler needs no allocation.
char g_pidPaths[1 + sizeof(kThreadPidFiles) / sizeof(kThreadPidFiles[0])][256];
char g_runDir[256];
// A handler may portably write a volatile sig_atomic_t. Signal numbers are positive, so 0 means
// that none has arrived.
volatile sig_atomic_t g_signal = 0;

#define LOG_FAIL(...)                 \
  do {                                \
    CAM_ERR(kTag, kSrc, __VA_ARGS__); \
  } while (0)
// The arguments are expanded three times, once for each log, so they must not have side effects.
#define LOG_FAIL_SYS(...)                   \
  do {                                      \
    CAM_ERR(kTag, kSrc, __VA_ARGS__);       \
    cam_syslog(3, __VA_ARGS__);             \
    PrintYAFFSDeveloperLog(3, __VA_ARGS__); \
  } while (0)

// Must run after parse_options, because -p can change g_streamer.pidfile. Slot 0 holds the
// daemon's own file and kThreadPidFiles[i] goes to slot i + 1.
void resolve_pid_paths() {
  host_path_buf(g_streamer.pidfile, g_pidPaths[0], sizeof(g_pidPaths[0]));
  for (size_t i = 0; i < sizeof(kThreadPidFiles) / sizeof(kThreadPidFiles[0]); ++i)
    host_path_buf(kThreadPidFiles[i], g_pidPaths[i + 1], sizeof(g_pidPaths[0]));
  host_path_buf("/var/run", g_runDir, sizeof(g_runDir));
}

// Removes every pid file of the daemon, its threads and its RTSP sessions.
// Async-signal-safe: no allocation, only system calls on prepared paths.
void remove_all_pid_files() {
  // Results are ignored: a file that was never created simply has nothing to unlink.
  for (auto& p : g_pidPaths) unlink(p);
  int dir = open(g_runDir, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    // The raw system call fills buf with packed directory records and returns their total bytes.
    // Zero means the end of the directory and a negative value an error, and both end the scan.
    // readdir is avoided because opendir allocates.
    long n = syscall(SYS_getdents64, dir, buf, sizeof(buf));
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // Follows the kernel's record layout, so field order and widths must not change: the name
      // starts at byte 19, after 8 + 8 + 2 + 1 bytes.
      struct Dirent64 {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      auto* d = reinterpret_cast<Dirent64*>(buf + off);
      // sizeof counts the closing NUL, so one is taken off and the 20 prefix characters are
      // compared; whatever follows the prefix still matches. unlinkat works relative to the open
      // directory, so no path has to be built here.
      if (std::strncmp(d->name, kSessionPrefix, sizeof(kSessionPrefix) - 1) == 0) unlinkat(dir, d->name, 0);
      // Records vary in length with their names, so the step is the record's own length and not
      // sizeof(Dirent64).
      off += d->reclen;
    }
  }
  close(dir);
}

// Only stores the number. Stopping services, logging and flushing are not allowed in a signal
// handler, so streamer_OnSignal does them later on the main thread.
void on_term_signal(int sig) { g_signal = sig; }

// The default action is restored before raise so that the signal cannot enter this handler again.
// The exit code follows the shell convention, for example 128 + 11 = 139 for SIGSEGV.
void on_crash_signal(int sig) {
  remove_all_pid_files();
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

void stop_jpeg_push() {
  // Mirrors the test in streamer_main that decides whether the JPEG push is started, so with the
  // setting at 0 there is nothing to stop.
  if (g_currset.jpeg_push_enable == 0) return;
  JPG_Stop();
  if (void* h = streamer_JpegPushTake()) jpegm_delete(static_cast<JpegmHandle>(h), JPEGM_DELETE_ALL);
}

// The stop steps of a received SIGTERM or SIGINT, run on the main thread.
[[noreturn]] void streamer_OnSignal(int sig) {
  cam_syslog(4, "signal #%d is received. STREAMER module is terminated \n", sig);
  PrintYAFFSDeveloperLog(4, "signal #%d is received. STREAMER module is terminated \n", sig);
  // The services are stopped before the pid files go, so the files stay in place while the
  // shutdown is under way.
  streamer_StopPlaybackServices();
  REC_Stop();
  stop_jpeg_push();
  remove_all_pid_files();
  // Other threads still run: no static destructors under them.
  std::fflush(nullptr);
  // _exit skips atexit handlers and stdio flushing as well as destructors, which is why fflush is
  // called by hand just before.
  _exit(0);
}

void parse_options(int argc, char** argv) {
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                 {"daemon", no_argument, nullptr, 'D'},
                                 {"pidfile", required_argument, nullptr, 'p'},
                                 {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages. The leading ':' in the option string makes a missing argument
  // come back as ':' instead of '?', which the case below relies on.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":hd:Dp:Cc:Mm:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'D': {
        pid_t pid = fork();
        if (pid < 0) {
          std::printf("fork error: %s\n", std::strerror(errno));
          std::exit(1);
        }
        // The parent leaves and the child carries on with the remaining options. The fork has to
        // come before any thread is created, since a child inherits only the calling thread.
        if (pid > 0) std::exit(0);
        break;
      }
      // A path that is too long is cut to the field size and still terminated.
      case 'p': std::snprintf(g_streamer.pidfile, sizeof(g_streamer.pidfile), "%s", optarg); break;
      case ':':
        // optopt names the option that lacks its argument. Only -p is reported; -d, -c and -m
        // without one pass silently.
        if (optopt == 'p') std::printf("bad \"pidfile\" parameter\n");
        break;
      default:  // -h, -d, -C, -c, -M, -m and unknown letters are accepted and ignored
        break;
    }
  }
}


// Adapts the row's routine to the signature pthread_create expects. The row lies in the global
// g_streamer, so the pointer stays valid for the thread's whole life.
void* thread_entry(void* arg) {
  auto* slot = static_cast<StreamerThreadSlot*>(arg);
  return slot->routine(slot);
}

void announce_regions() {
  for (uint32_t s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) {
      uint32_t id = g_currset.vmd[s].region[k].md_rgn_id;
      if (id == 0xfe) continue;
      // Packs the vmd index into the low byte, 1 into the next and the region id from bit 16 up: s
      // = 2 and id = 5 give 0x00050102. streamerMesg_SendToCodec uses the low byte to choose which
      // VmdSetting to send.
      uint32_t param = s | (1u << 8) | (id << 16);
      streamerMesg_SendToCodec(g_streamer.priv_queue, CODEC_MSG_MOTION, &param);
    }
}

}  // namespace

void streamer_SetHandOver(const StreamerHandOver& receivers) { g_handOver = receivers; }

// Returns how many rows are to be started: 4 for type 1, 3 for types 2 to 5. Any other type gives
// -1 and leaves the rows untouched. Only type 1 gets streamerAeAwb_Thread, which shifts the PTZ
// row from index 2 to 3.
int streamer_PrepareThreads(int type) {
  static const StreamerThreadRoutine kTable14[] = {streamerCodec_Thread, streamerImgBuf_Thread, streamerAeAwb_Thread,
                                                   streamerPTZ_Thread};
  static const StreamerThreadRoutine kTable25[] = {streamerCodec_Thread, streamerImgBuf_Thread, streamerPTZ_Thread};
  const StreamerThreadRoutine* table;
  int count;
  if (type == 1) {
    table = kTable14;
    count = 4;
  } else if (type >= 2 && type <= 5) {
    table = kTable25;
    count = 3;
  } else {
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    StreamerThreadSlot& s = g_streamer.threads[i];
    std::memset(&s, 0, sizeof(s));
    // Initialised attributes: a zero-filled one would give no stack guard page.
    pthread_attr_init(&s.attr);
    s.run = 1;
    // -1 marks a row without a joinable thread. streamer_StopPtzThread and the final reaping in
    // streamer_main both test for it.
    s.thread = static_cast<pthread_t>(-1);
    s.routine = table[i];
    s.queue = g_streamer.priv_queue;
  }
  // The port-9600 command listener row is prepared after the started rows but
  // never started (it would run network commands without a login).
  StreamerThreadSlot& listener = g_streamer.threads[count];
  // The routine stays null, so the search in streamer_StopPtzThread passes over this row. The
  // returned count leaves it out, which keeps the start loop from reaching it.
  std::memset(&listener, 0, sizeof(listener));
  pthread_attr_init(&listener.attr);
  listener.run = 1;
  listener.thread = static_cast<pthread_t>(-1);
  listener.queue = g_streamer.priv_queue;
  return count;
}

void streamer_StopPtzThread() {
  for (StreamerThreadSlot& s : g_streamer.threads) {
    // The row is found by its routine because its index depends on the sensor type.
    if (s.routine != streamerPTZ_Thread) continue;
    // The thread reads its row's flag on every pass.
    std::atomic_ref<int32_t>(s.run).store(0, std::memory_order_release);
    // Covers a thread that was not created and one already joined, so a repeated call does not
    // join twice.
    if (s.thread == static_cast<pthread_t>(-1)) continue;
    struct timespec until {};
    // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, hence now plus 10 seconds rather
    // than a plain duration.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    const int rc = pthread_timedjoin_np(s.thread, nullptr, &until);
    if (rc == 0) {
      // A joined id may not be used again. After a timeout the id is kept, so streamer_main can
      // still try to reap the thread at its end.
      s.thread = static_cast<pthread_t>(-1);
    } else {
      // The pthread calls return the error number and do not set errno, so rc is what gets
      // translated.
      CAM_ERR(STREAMER_TAG, kSrc, "PTZ thread did not end: %s \n", std::strerror(rc));
    }
  }
}

// Returns 1 when everything runs and 0 at the first failure. Steps already started are not undone
// here; streamer_main calls streamer_StopPlaybackServices for that.
int streamer_StartPlaybackServices() {
  if (!SEARCH_Run()) {
    LOG_FAIL("Fail to init SEARCH Server thread \n");
    return 0;
  }
  void* table = PCT_Create();
  if (!table) return 0;
  // The order matters: the servers are handed the table, so it is created and opened first, and ||
  // stops at the first step that fails.
  if (!PCT_Open(table, 1, 2) || !PBS_Run(table) || !PBR_Run(table)) return 0;
  void* tunnels = HTT_Create(2);
  if (!tunnels) return 0;
  return PBA_Run(table, tunnels) != 0;
}

void streamer_StopPlaybackServices() {
  PBR_RemoveAllClient();
  // Waits 3 seconds if the table still counts clients after the removal call, otherwise 1 second,
  // before the servers are stopped.
  host_sleep_us(PCT_GetClientCount() > 0 ? 3000000 : 1000000);
  PBS_Stop();
  PBR_Stop();
  PBA_Stop();
  // The search service answers get_clients from the table: stop it first.
  SEARCH_Stop();
  // The table goes last because the services stopped above were working with it.
  PCT_Delete(PCT_GetHandle());
}

// Returns 0 once the loop ends by itself, -6 without a queue, -30 without the setting memory and
// -7 when a thread or service fails to start. The other shared memories end the process through
// exit, and a stop signal ends it in streamer_OnSignal.
int streamer_main(int argc, char** argv) {
  cam_syslog(6, "QDX_STREAMER - BUILD at %s %s\n", __DATE__, __TIME__);
  PrintYAFFSDeveloperLog(6, "QDX_STREAMER - BUILD at %s %s\n", __DATE__, __TIME__);
  cam_syslog(6, "QDX_RECORD - BUILD at %s %s \n", __DATE__, __TIME__);
  PrintYAFFSDeveloperLog(6, "QDX_RECORD - BUILD at %s %s \n", __DATE__, __TIME__);

  // libmediavault's threads read their sections of g_currset under our lock.
  STRG_SetSettingLock(&g_currsetLock);
  // Comes before the pid file is written, since -p chooses its name and -D changes which process
  // goes on.
  parse_options(argc, argv);
  resolve_pid_paths();
  pidfile_create(g_streamer.pidfile);

  struct sigaction term {
  }, crash{};
  term.sa_handler = on_term_signal;
  crash.sa_handler = on_crash_signal;
  // The flags are zero, so SA_RESTART is off and a blocking call on the main thread can return
  // early with EINTR. A stop signal that arrives during start-up stays in g_signal until the first
  // loop pass is over.
  sigaction(SIGTERM, &term, nullptr);
  sigaction(SIGINT, &term, nullptr);
  sigaction(SIGSEGV, &crash, nullptr);

  g_streamer.sys_queue = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  if (g_streamer.sys_queue < 0) {
    LOG_FAIL_SYS("cannot open message queue\n");
    pidfile_remove(g_streamer.pidfile);
    return -6;
  }
  RemoveMessage(g_streamer.sys_queue, MODULE_STREAMER);
  g_streamer.priv_queue = OpenMsgQueue(MODULE_STREAMER);
  if (g_streamer.priv_queue < 0) {
    LOG_FAIL_SYS("cannot open message queue\n");
    pidfile_remove(g_streamer.pidfile);
    return -6;
  }
  // The private queue carries messages for both threads, told apart by destination. Clearing them
  // here, before the threads exist, cannot drop anything sent in this run.
  RemoveMessage(g_streamer.priv_queue, MODULE_STREAMER_CODEC);
  RemoveMessage(g_streamer.priv_queue, MODULE_STREAMER_PTZ);

  void* shm = nullptr;
  if (cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &shm) < 0) {
    LOG_FAIL_SYS("cannot get QDXSET shared memory for global setting \n");
    pidfile_remove(g_streamer.pidfile);
    return -30;
  }
  g_streamer.shm_set = static_cast<GlobalSetting*>(shm);
  // From here on the module works on its own copy, so a later change in shared memory is not seen
  // until it is copied again. The copy must precede thread creation, as the threads rely on a
  // filled block.
  std::memcpy(&g_currset, g_streamer.shm_set, sizeof(GlobalSetting));

  if (cmLib_SharedMemOpen(239, 2048, &g_streamer.vmd_shm) < 0) {
    LOG_FAIL_SYS("cannot get shared memory for vmd data \n");
    std::exit(-1);
  }
  if (cmLib_SharedMemOpen(236, 1024, &g_streamer.alarm_in_shm) < 0) {
    LOG_FAIL_SYS("cannot get ALARM_IN shared memory for global setting \n");
    std::exit(-1);
  }
  if (cmLib_SharedMemOpen(235, 32768, &g_streamer.motion_shm) < 0) {
    LOG_FAIL_SYS("cannot get MOTION shared memory for global setting \n");
    std::exit(-1);
  }

  g_streamer.efocus_count = CheckEFocusExpired() ? -1 : 0;

  // Receivers get the address of the live block, not a snapshot. Each one is optional and skipped
  // when null.
  if (g_handOver.command_setting) g_handOver.command_setting(&g_currset);
  if (g_handOver.live_setting) g_handOver.live_setting(&g_currset);
  GetModelParam(&g_streamer.model);
  // Needs model.option_block, so GetModelParam has to run first.
  GetModelOption(g_streamer.model.option_block, &g_streamer.option);
  if (g_handOver.command_model) g_handOver.command_model(&g_streamer.model);
  cmLib_GenerateDeviceUUID(g_streamer.device_uuid);
  init_event_loop();

  const int count = streamer_PrepareThreads(streamer_sensor_type());
  if (count < 0) {
    LOG_FAIL("invalid sensor \n");
    LOG_FAIL("Fail to init thread \n");
    return -7;
  }
  commLib_MutexInit(&camModuleLock);
  for (int i = 0; i < count; ++i) {
    StreamerThreadSlot& s = g_streamer.threads[i];
    // The row must be complete by now, because the new thread reads its routine from it at once.
    if (pthread_create(&s.thread, &s.attr, thread_entry, &s) != 0) {
      LOG_FAIL("Fail to init thread \n");
      return -7;
    }
  }

  {
    // Worker threads are running from here on, so writes to g_currset need the lock.
    std::lock_guard<std::mutex> l(g_currsetLock);
    g_currset.record.recorder_status = 0;
    g_currset.record.recorder_bad_storage = 0;
  }
  streamerMesg_SendToSystem(g_streamer.sys_queue, MSG_STREAMER_RECORD_INFO, nullptr);

  char mac[32] = {};
  GetMacAddr(mac);
  REC_Init();
  Record_Setup_Info(&g_currset.record);
  Record_Setup(&g_currset.record);
  if (!REC_Start(mac)) {
    cam_syslog(3, "(STREAMER main #) Fail to init Record !! \n\n");
    PrintYAFFSDeveloperLog(3, "(STREAMER main #) Fail to init Record !! \n\n");
    LOG_FAIL("(STREAMER main #) Fail to init Record !! \n\n");
    LOG_FAIL("(STREAMER main #) Fail to init Record !! \n\n");
    pidfile_remove(g_streamer.pidfile);
    return -7;
  }
  if (!streamer_StartPlaybackServices()) {
    LOG_FAIL("(STREAMER main #) Fail to init Playback Server threads !! \n\n");
    pidfile_remove(g_streamer.pidfile);
    // Start-up may have stopped halfway, so the parts that did start are shut down together with
    // the recorder.
    streamer_StopPlaybackServices();
    REC_Stop();
    return -7;
  }
  Record_Setup_Check();

  if (g_currset.jpeg_push_enable != 0) {
    JpegmConfig cfg{};
    cfg.push = JPG_SND_Push;
    // The handle is registered before JPG_Start, and stop_jpeg_push later takes it back to delete
    // it.
    streamer_JpegPushSet(jpegm_create(&cfg));
    if (!JPG_Start()) {
      LOG_FAIL("(STREAMER main #) Fail to init JPG_Start !! \n");
      pidfile_remove(g_streamer.pidfile);
      streamer_StopPlaybackServices();
      REC_Stop();
      return -7;
    }
  }

  // The timer keeps a pointer to the queue id, which is valid because g_streamer is global.
  g_streamer.tick_handle = add_timer_event(400, 0, streamer_OnTick, &g_streamer.priv_queue);
  announce_regions();
  commLib_StartWatchdogModule(g_streamer.sys_queue, MODULE_STREAMER, MODULE_STREAMER);
  streamer_LoopStart();
  g_streamer.run = 1;

  while (streamer_LoopPass()) {
    // Checked once per pass, so a stop signal takes effect after the current pass at the latest.
    // streamer_OnSignal does not return, which means the clean-up below belongs to the normal end
    // of the loop alone.
    if (g_signal) streamer_OnSignal(g_signal);
  }

  // Threads are not waited for, but those that already ended (the codec thread
  // after its stop handshake) are reaped.
  for (int i = 0; i < count; ++i)
    if (g_streamer.threads[i].thread != static_cast<pthread_t>(-1))
      pthread_tryjoin_np(g_streamer.threads[i].thread, nullptr);
  stop_jpeg_push();
  streamerMesg_SendToSystem(g_streamer.sys_queue, MSG_STREAMER_ENDING, nullptr);
  CloseMsgQueue(g_streamer.priv_queue);
  remove_event(g_streamer.tick_handle);
  pidfile_remove(g_streamer.pidfile);
  return 0;
}
