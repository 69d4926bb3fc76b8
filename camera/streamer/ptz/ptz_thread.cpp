// The PTZ thread (module 0x202): start-up of the serial line, the camera
// block and the socket servers, the loop over the internal messages that main
// forwards, the periodic work and the device service's records, and the exit.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "streamer.h"
#include "streamer_loop.h"
#include "streamer_mesg.h"
#include "board_devices.h"
#include "dome_engine.h"
#include "dome_line.h"
#include "dome_log.h"
#include "kandor_serial.h"
#include "module_services.h"
#include "ptz_internal.h"
#include "ptz_services.h"
#include "ptz_thread.h"
#include "queue_msg.h"
#include "streamer_ids.h"

// Runs the PTZ thread from start-up to clean-up. Each loop pass takes at most one message, finds
// its staged block, dispatches it through streamerPTZ_HandleMessage, then does the supervision,
// the motion check and the device service poll. g_ptz holds the model facts and handles that
// start_up fills in before the servers start, and g_ptzDomeLine the serial descriptor, which
// changes whenever the line is reopened. The module lock covers camera and dome exchanges and the
// line mutex covers replacing the descriptor; where both are needed, the module lock comes first.
PtzState g_ptz;
std::atomic<int32_t> g_ptzDomeLine{-1};
std::atomic<int32_t> g_ptzLastZoomFactor{0};
std::atomic<int32_t> g_streamerMotionReport{1};

namespace {

constexpr const char* kPidFile = "/var/run/streamer_ptz.pid";
constexpr const char* kMaintainDir = "/usr/www/";
constexpr const char* kBackupTemp = "/usr/www/DOME_BACKUP.tmp";
constexpr int kPort = 2;
constexpr int kGpioRead = 0x6700;

// The motion-report switch was turned off by a repeated protocol move.
std::atomic<bool> g_motionByEngine{false};

bool builtin_type(int type) { return type == 2 || type == 4 || type == 5; }

PtzSerialSetting serial_setting() {
  std::lock_guard<std::mutex> l(g_currsetLock);
  return g_currset.ptzserial;
}

// Opens port 2 the way the model drives it: the dome controller at 9600 8N1,
// an external receiver with the stored framing.
int open_line(const PtzSerialSetting& s) {
  if (g_ptz.domePresent) return serial_init(kPort, 9600, 8, 0, 1);
  return serial_init(kPort, static_cast<int>(s.rs485_rate), s.rs485_data, s.rs485_parity, s.rs485_stop);
}

// Replaces the line (the dome-line mutex held): the engine's repeat timer
// follows the new descriptor.
void set_line(int fd) {
  g_ptzDomeLine.store(fd);
  // The engine marks a missing line with 0 while g_ptzDomeLine uses a negative value, so
  // set_line(-1) stores -1 there and 0 in e.fd. The old descriptor is not closed here; close_line
  // must have run.
  PtzProtocolState& e = ptz_engine();
  e.fd = fd > 0 ? fd : 0;
}

void close_line() {
  // The exchange publishes -1 before the descriptor is closed and makes a second call harmless.
  // The engine's copy is untouched until set_line runs.
  const int old = g_ptzDomeLine.exchange(-1);
  if (old > 0) close(old);
}

void write_dome_state(uint32_t value) {
  // The settings copy and the shared memory change under one lock, so they stay equal for readers
  // that take it; the shared segment may not be attached.
  std::lock_guard<std::mutex> l(g_currsetLock);
  g_currset.dome_state = value;
  if (g_streamer.shm_set) g_streamer.shm_set->dome_state = value;
}

void resolution_report_timer(int, void*) { streamerPTZ_Report(PTZ_REPORT_MODULE_SETUP, nullptr); }

// The body has a fixed size: shorter data is padded with zeros, longer data is cut, and null data
// gives zeros. Failures use 0xff as the length. The longest real one is the 9-character directory
// plus a 127-character name, 136, so the two cannot be confused.
void box_answer(uint32_t code, uint32_t length, const void* data, size_t n) {
  uint8_t buffer[kPtzBoxData] = {};
  if (data && n) std::memcpy(buffer, data, n < sizeof(buffer) ? n : sizeof(buffer));
  std::memset(g_ptz.box.header, 0, sizeof(g_ptz.box.header));
  g_ptz.box.header[0] = code;
  g_ptz.box.header[1] = length;
  msgSend(&g_ptz.box, buffer, kPtzBoxData);
}

// An empty file in place of a failed transfer (0666, truncated).
void create_empty(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
}

// Call it with the line mutex held. The former descriptor is closed, so a caller must load
// g_ptzDomeLine again before the next exchange.
void reopen_line(int baud) {
  close_line();
  set_line(serial_init(kPort, baud, 8, 0, 1));
}

// The staged record of a write id: 0x149..0x14e come from 244..249,
// 0x150..0x176 from 250..288, 0x179 from 290.
uint32_t incoming_of(uint32_t id) {
  // The offset grows by one because 0x14f has no record: 0x14e is 334 - 85 = 249 and 0x150 is 336
  // - 86 = 250. 0 means no record.
  if (id >= 0x149 && id <= 0x14e) return id - 85;
  if (id >= 0x150 && id <= 0x176) return id - 86;
  if (id == 0x179) return 290;
  return 0;
}

// Ids that bring a block with them; for others the group handler gets a null pointer. They are
// even up to 0x14e, odd from 0x151 to 0x173, then 0x174 and 0x176, so no parity test can replace
// the list.
bool write_id(uint32_t id) {
  switch (id) {
    case 0x14a:
    case 0x14c:
    case 0x14e:
    case 0x151:
    case 0x153:
    case 0x155:
    case 0x157:
    case 0x159:
    case 0x15b:
    case 0x15d:
    case 0x15f:
    case 0x161:
    case 0x163:
    case 0x165:
    case 0x167:
    case 0x169:
    case 0x16b:
    case 0x16d:
    case 0x16f:
    case 0x171:
    case 0x173:
    case 0x174:
    case 0x176: return true;
    default: return false;
  }
}

void reopen_from_settings() {
  const PtzSerialSetting s = serial_setting();
  {
    DomeLineGuard guard(ptzctrl_line_mutex());
    // Closing and opening happen under one hold of the mutex, so no other holder meets the gap. If
    // opening fails the line stays at -1, and the protocol is still loaded.
    close_line();
    // The all-in-one model has no line on port 2.
    if (!(g_ptz.sensorType == 4 && g_ptz.aio)) {
      const int fd = open_line(s);
      set_line(fd > 0 ? fd : -1);
    }
  }
  if (ptzctrl_load_protocol(&s) < 0) PTZ_ERR("Fail to initialize ptz command parameters !!!\n");
}

void image_order(uint32_t param) {
  if (!builtin_type(g_ptz.sensorType) || !g_ptz.domePresent || param == 0) return;
  const int fd = g_ptzDomeLine.load();
  // Both bits of a mask must be set: 0x8000004 asks for initialisation, plain 0x4 does nothing.
  // Initialisation also ends with the reboot below.
  const bool init = (param & 0x8000004) == 0x8000004 || (param & 0x8000002) == 0x8000002;
  const bool reboot = (param & 0x8000001) == 0x8000001;
  if (!init && !reboot) return;
  ptzctrl_send_command(fd, 40, 0, 0);
  if (init) {
    const uint8_t zero[4] = {};
    ptzS2C_InitSet(fd, zero);
  }
  ptzS2C_Reboot(fd);
}

void one_push_focus() {
  int32_t focus_mode;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    // The mode is copied and the settings lock released before the module lock is taken, so a slow
    // camera exchange does not hold up users of the settings.
    focus_mode = g_currset.image.af_mode;
  }
  PtzModuleLock lock;
  if (g_ptz.sensorModelNumber == 4) {
    int automatic = -1;
    if (ispFCB_GetFocusAuto(&automatic) == 0 && automatic == 0) ispFCB_FocusOnePush();
  } else if (g_ptz.sensorType == 5 && focus_mode == 1) {
    ispZKR_ReFocus();
  }
}

void dome_day_night() {
  int32_t switching, state;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    switching = g_currset.daynight.forced_flag;
    state = g_currset.daynight.forced_state;
  }
  PtzModuleLock lock;
  // -1 stands for no forced state; otherwise a nonzero forced_state becomes 1, so flag 1 with
  // state 0 sends 0.
  streamerPTZ_SetDomeDayNight(switching == 0 ? -1 : (state != 0 ? 1 : 0));
}

// Start-up step 2 of the all-in-one FCB model: the keypad's GPIO line and
// converter, and the setup menu switched off.
void start_keypad() {
  host_system("echo 'function 63 1' > /sys/bus/platform/drivers/m_ioctrl/gpio");
  const char* gpio = "/dev/gpio/native/gpio063";
  const int fd = open(host_path(gpio).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PTZ_ERR("Failed to open GPIO port[%s]\n", gpio);
    return;
  }
  // The descriptor is kept even if the converter below fails to start. The supervision then still
  // follows the line, but without keypadUsable it does not open the menu.
  g_ptz.gpio63Fd = fd;
  int level = 0;
  ioctl(fd, kGpioRead, &level);
  if (ad799xInit() == 0) {
    ad799xConfigure(1, 0, 0, 0);
    PtzModuleLock lock;
    streamerPTZ_CameraSetupMenu(0, nullptr, nullptr, nullptr);
    g_ptz.keypadUsable = true;
  }
}

// Start-up step 6: the dome-capability word of the setting.
void check_dome_state() {
  uint32_t stored;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    stored = g_currset.dome_state;
  }
  if (g_ptz.sensorType != 4) {
    if (stored != 0) {
      write_dome_state(0);
      const uint32_t value = 0;
      streamerPTZ_Report(PTZ_REPORT_START, &value);
    }
    return;
  }
  if (!g_ptz.domePresent) return;
  uint8_t info[16] = {};
  int rc;
  {
    PtzModuleLock lock;
    rc = ptzS2C_SystemInfoGet(g_ptzDomeLine.load(), info);
  }
  // A dome that did not answer leaves the stored word as it is.
  if (rc != 0) return;
  // Byte 6 must be above 1: a 2 gives capability 1, a 1 gives 0. The value is written and reported
  // only when it differs from the stored one, so an ordinary restart sends nothing.
  const uint32_t value = info[6] > 1 ? 1 : 0;
  if (value != stored) {
    write_dome_state(value);
    streamerPTZ_Report(PTZ_REPORT_START, &value);
  }
}

// Also runs after a failed start_up, so each stop call has to cope with a server that was not
// started.
void stop_servers() {
  ptzServer_Stop(PTZ_SERVER_PTZ);
  ptzServer_Stop(PTZ_SERVER_OSD);
  ptzServer_Stop(PTZ_SERVER_BIP);
  ptzOnvif_Stop();
}

// Start-up steps 1-7. false: the thread ends (the pid file is removed by the
// caller unless keep_pid is set).
bool start_up(StreamerThreadSlot* slot, bool* keep_pid) {
  // The queue is stored first because streamerPTZ_Report, used by later start-up steps and by
  // timers, takes it from g_ptz.
  g_ptz.queue.store(slot->queue);
  g_ptz.sensorType = mdlComm_GetSensorType(&g_streamer.model);
  g_ptz.sensorModelNumber = mdlComm_GetSensorModelNumber(&g_streamer.model);
  // The whole text must be AIO; the bound keeps the comparison inside the field even if it has no
  // terminator.
  g_ptz.aio = std::strncmp(g_streamer.model.form_factor, "AIO", sizeof(g_streamer.model.form_factor)) == 0;
  g_ptz.domePresent = g_streamer.option.ptz_present != 0;
  g_ptz.domeId.store(-1);
  g_ptz.rememberedZoom.store(0xfffe);
  const int type = g_ptz.sensorType;

  if (type == 4 && g_ptz.aio) {
    g_ptzDomeLine.store(-1);
    start_keypad();
  } else {
    const int fd = open_line(serial_setting());
    if (fd < 0) {
      PTZ_ERR("Cannot open the PTZ serial line\n");
      return false;
    }
    {
      DomeLineGuard guard(ptzctrl_line_mutex());
      set_line(fd);
    }
    if (type == 2 && !g_ptz.domePresent) {
      PtzModuleLock lock;
      if (ispOrvel_Init() < 0) {
        PTZ_ERR("Failed to start the camera block\n");
        return false;
      }
    } else if (type == 3) {
      if (ispLG1905_Init() < 0) {
        PTZ_ERR("Failed to start the camera block\n");
        return false;
      }
    }
  }

  if (ptzServer_Start(PTZ_SERVER_PTZ) < 0 || ptzOnvif_Start() < 0) return false;
  const PtzSerialSetting s = serial_setting();
  if (ptzctrl_load_protocol(&s) < 0) {
    PTZ_ERR("Fail to initialize ptz command parameters !!!\n");
    return false;
  }
  if (type == 3 && ptzServer_Start(PTZ_SERVER_OSD) < 0) return false;
  if (builtin_type(type) && !g_ptz.domePresent && ptzServer_Start(PTZ_SERVER_BIP) < 0) return false;

  check_dome_state();

  {
    PtzModuleLock lock;
    // Done near the end of start-up, so that time spent opening the line and the camera does not
    // count towards the first periods.
    streamerPTZ_ResetClocks();
  }
  if (msgOpen(&g_ptz.box, kPtzBoxKey, kPtzBoxSize) < 0) {
    PTZ_ERR("Failed to msgOpen -- 0x%X\n", 0xED);
    *keep_pid = true;
    return false;
  }
  return true;
}

bool running(StreamerThreadSlot* slot) {
  // The run flag of a row is written by main while the thread reads it.
  return std::atomic_ref<int32_t>(slot->run).load(std::memory_order_acquire) == 1;
}

}  // namespace

// Holds camModuleLock for the enclosing scope, early returns included. Functions called with it
// held, such as streamerPTZ_DomeMaintain, do not take it again.
PtzModuleLock::PtzModuleLock() { commLib_MutexLock(&camModuleLock); }
PtzModuleLock::~PtzModuleLock() { commLib_MutexUnlock(&camModuleLock); }

void streamerPTZ_Report(uint32_t id, const uint32_t* value) {
  const int q = g_ptz.queue.load();
  if (q >= 0) streamerMesg_PtzReport(q, id, value);
}

bool streamerPTZ_StagedBlock(uint32_t id, uint8_t* out) {
  const uint32_t incoming = incoming_of(id);
  // out must have room for 128 bytes. It is cleared before any check, so a caller may ignore a
  // false result and still read zeros.
  std::memset(out, 0, 128);
  if (!incoming || !write_id(id)) return false;
  return streamer_PtzBlock(incoming, out, 128) == 0;
}

bool streamerPTZ_PlainFileName(const char* name) {
  if (!name) return false;
  // A result of 128 means no terminator within the limit, so accepted names have 1 to 127
  // characters. Refusing slashes, a single dot and a double dot keeps the joined path directly
  // inside kMaintainDir.
  const size_t n = strnlen(name, 128);
  if (n == 0 || n > 127) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not negative and taken for
    // control characters.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Operation 1 saves the dome's data to a file and 3 sends a file to the dome. The dome is put into
// maintenance and moved to 38400 baud, the line follows, the file is transferred and the line
// returns to 9600. The caller holds the module lock for the whole run.
void streamerPTZ_DomeMaintain(uint32_t param, const char* name) {
  const uint32_t op = param & 0xffff;
  const int id = g_ptz.domeId.load();
  if (id == -1 || !g_ptz.domePresent || (op != 1 && op != 3) || !streamerPTZ_PlainFileName(name)) {
    box_answer(op, 0xff, nullptr, 0);
    return;
  }
  const bool backup = op == 1;
  const std::string answer = std::string(kMaintainDir) + name;
  const std::string file = host_path(answer.c_str());
  host_make_parent_dirs(file);
  // The whole transfer is one sequence on the line.
  DomeLineGuard guard(ptzctrl_line_mutex());
  int fd = g_ptzDomeLine.load();
  bool failed = ptzctrl_do_maintenance(fd, id, backup ? 1 : 0) < 0;
  if (failed) {
    PTZCTRL_LOG("ptzctrl_do_maintenance error");
  } else if (ptzctrl_change_baudrate(fd, id, 38400) < 0) {
    PTZCTRL_LOG("baudrate change error");
    failed = true;
  }
  if (failed) {
    box_answer(op, 0xff, nullptr, 4);
    // After a failed upload start the input file is dropped; a backup has not written one yet. The
    // line goes back to 9600, the rate the dome is normally driven at.
    if (!backup) unlink(file.c_str());
    reopen_line(9600);
    return;
  }
  reopen_line(38400);
  fd = g_ptzDomeLine.load();
  if (backup) {
    // The answer goes out before the transfer, so it names where the file will be and does not say
    // that the backup succeeded.
    box_answer(op, static_cast<uint32_t>(answer.size()), answer.data(), answer.size());
    const std::string temp = host_path(kBackupTemp);
    // The data goes to a temporary name and is renamed when complete, so a half-written backup
    // does not appear under the final name. On failure an empty file takes its place.
    if (ptzctrl_backup_file(fd, id, temp.c_str()) < 0 || std::rename(temp.c_str(), file.c_str()) != 0) {
      unlink(temp.c_str());
      create_empty(file);
    }
    reopen_line(9600);
    return;
  }
  box_answer(op, static_cast<uint32_t>(std::strlen(name)), name, std::strlen(name));
  if (ptzctrl_upload_file(fd, id, file.c_str()) < 0) {
    unlink(file.c_str());
    create_empty(file);
    reopen_line(9600);
    return;
  }
  host_sleep_us(500000);
  // The id is forgotten after an upload, and further maintenance is refused until domeId is set
  // again.
  g_ptz.domeId.store(-1);
  unlink(file.c_str());
  reopen_line(9600);
  // The query needs the normal rate, hence after the reopen. The zeroed buffer makes the flag 0 if
  // nothing is written to it.
  uint8_t camera[8] = {};
  ptzS2C_CameraGet(g_ptzDomeLine.load(), camera);
  const uint32_t flag = camera[7] != 0 ? 1 : 0;
  streamerPTZ_Report(PTZ_REPORT_MAINTAIN_DONE, &flag);
}

void streamerPTZ_EventPreset(uint32_t number) {
  const int fd = g_ptzDomeLine.load();
  if (g_ptz.domePresent) {
    PtzModuleLock lock;
    // With a dome, 1 to 0xfffd go out with command 115, 0 and 0xfffe with command 116 and
    // parameter 0, and anything higher is dropped. The parameter is set first because the command
    // is sent with it.
    if (number >= 1 && number <= 0xfffd) {
      ptzctrl_set_param(4, static_cast<int>(number));
      ptzctrl_send_command(fd, 115, 0, 0);
    } else if (number == 0 || number == 0xfffe) {
      ptzctrl_set_param(4, 0);
      ptzctrl_send_command(fd, 116, 0, 0);
    }
    return;
  }
  // With the external receiver disabled, a built-in camera uses its lens presets instead; other
  // sensor types do nothing.
  if (serial_setting().ptz1_enable == 0) {
    if (builtin_type(g_ptz.sensorType)) {
      PtzModuleLock lock;
      streamerPTZ_LensEventPreset(number);
    }
    return;
  }
  ptzctrl_set_param(4, number == 0xfffe ? 0 : static_cast<int>(number));
  ptzctrl_send_command(fd, 75, 0, 0);
}

// Ids with their own case return from the switch, and the rest go to the group handler under the
// module lock. Handlers that lock for themselves are called without it.
void streamerPTZ_HandleMessage(uint32_t id, uint32_t param, const uint8_t* staged) {
  if (id < PTZ_ID_FIRST || id > PTZ_ID_LAST) return;
  switch (id) {
    case PTZ_MSG_SERIAL: reopen_from_settings(); return;
    case PTZ_MSG_IMAGE: image_order(param); return;
    case PTZ_MSG_ONE_PUSH_FOCUS: one_push_focus(); return;
    case PTZ_MSG_DOME_MAINTAIN: {
      char name[128] = {};
      // One byte less than the buffer is copied, so the name stays terminated even if the staged
      // block is full.
      if (staged) std::memcpy(name, staged, sizeof(name) - 1);
      PtzModuleLock lock;
      streamerPTZ_DomeMaintain(param, name);
      return;
    }
    // Nothing is done at once; the supervision copies the day/night setting afresh on its passes.
    case PTZ_MSG_DAYNIGHT: return;
    case PTZ_MSG_DAYNIGHT_FORCED: dome_day_night(); return;
    case PTZ_MSG_LENS: {
      PtzModuleLock lock;
      streamerPTZ_LensCommand(param);
      return;
    }
    case PTZ_MSG_EVENT_PRESET: streamerPTZ_EventPreset(param); return;
    default: break;
  }
  int rc;
  {
    PtzModuleLock lock;
    rc = streamerPTZ_HandleGroup(id, param, write_id(id) ? staged : nullptr);
  }
  if ((id == PTZ_MSG_CAMERA || id == PTZ_MSG_CAMERA_SET) && rc == 1)
    add_alarm_event(4000, 0, resolution_report_timer, nullptr);
}

// Moves (20 to 29, 100 to 103) switch motion reporting off and stops (40, 45, 47, 49) switch it
// on; other actions change nothing. For a repeated move the flag lets streamerPTZ_MotionCheck
// restore reporting when the repeat ends without a stop.
void streamerPTZ_NoteAction(int action, bool protocol_repeat) {
  const bool move = (action >= 20 && action <= 29) || (action >= 100 && action <= 103);
  const bool stop = action == 40 || action == 45 || action == 47 || action == 49;
  if (move) {
    g_motionByEngine.store(protocol_repeat);
    g_streamerMotionReport.store(0);
  } else if (stop) {
    g_motionByEngine.store(false);
    g_streamerMotionReport.store(1);
  }
}

void streamerPTZ_MotionCheck() {
  if (g_motionByEngine.load() && ptzctrl_repeat_handle() == 0) {
    g_motionByEngine.store(false);
    g_streamerMotionReport.store(1);
  }
}

void* streamerPTZ_Thread(StreamerThreadSlot* slot) {
  pidfile_create(kPidFile);
  bool keep_pid = false;
  if (!start_up(slot, &keep_pid)) {
    // With keep_pid set, after a failed msgOpen, the servers, the line and the pid file are all
    // left as they are.
    if (!keep_pid) {
      stop_servers();
      // Nobody drives the line without the thread.
      DomeLineGuard guard(ptzctrl_line_mutex());
      close_line();
      // close_line alone leaves the old number in the engine, where it could later belong to
      // another open file; set_line(-1) clears it.
      set_line(-1);
      pidfile_remove(kPidFile);
    }
    return nullptr;
  }
  g_ptz.running.store(1);
  const int type = g_ptz.sensorType;
  auto payload = std::make_unique<QueueMsgPayload>();
  auto staged = std::make_unique<uint8_t[]>(128);
  while (running(slot)) {
    QueueMsgHeader header{};
    // The payload buffer is reused, so the parameter is cleared to keep one message's value out of
    // the next.
    payload->param = 0;
    bool busy = false;
    if (RecvQDXMessage(slot->queue, MODULE_STREAMER_PTZ, &header, payload.get()) > 0) {
      busy = true;
      const uint32_t param = header.kind != MSG_KIND_NONE ? payload->param : 0;
      if (header.id >= PTZ_ID_FIRST && header.id <= PTZ_ID_LAST) {
        if (header.kind == MSG_KIND_DATA && write_id(header.id)) {
          // main hands the staged block with the message.
          const size_t n = std::min<size_t>(header.length, 128);
          std::memset(staged.get(), 0, 128);
          std::memcpy(staged.get(), payload->data, n);
        } else {
          streamerPTZ_StagedBlock(header.id, staged.get());
        }
        streamerPTZ_HandleMessage(header.id, param, staged.get());
      }
    }
    // Runs on each pass, with or without a message, so a busy queue does not hold back the
    // supervision.
    if (builtin_type(type)) streamerPTZ_Periodic(slot->queue);
    streamerPTZ_MotionCheck();
    if (ptzOnvif_Poll() > 0) busy = true;
    // An idle pass waits a little; the periodic clocks keep their periods.
    if (!busy) host_sleep_us(10000);
  }
  g_ptz.running.store(0);
  // The servers stop before the line is closed, so they do not outlive the descriptor they may be
  // using.
  stop_servers();
  {
    DomeLineGuard guard(ptzctrl_line_mutex());
    close_line();
    set_line(-1);
  }
  msgClose(&g_ptz.box);
  if (g_ptz.gpio63Fd >= 0) {
    close(g_ptz.gpio63Fd);
    g_ptz.gpio63Fd = -1;
  }
  pidfile_remove(kPidFile);
  return nullptr;
}
