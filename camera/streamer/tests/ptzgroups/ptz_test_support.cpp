/*
 * Gives the PTZ test suites the globals, settings and observers they need to run the PTZ code
 * without the daemon. set_model() fills the model fields that code reads, and private_ipc() has to
 * come before a Box is opened so that the keys belong to this process. Box and Reports read back
 * what was sent to the message box and the report queue, while CodecTap collects codec commands
 * and drawn blocks. What they open or install outlives a single call, so each has a closing step.
 */
#include "ptz_test_support.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_tap.h"
#include "board_devices.h"
#include "kandor.h"
#include "queue_msg.h"

// The thread half owns these in the daemon; the suites define them here.
PtzState g_ptz;
// -1 means that no dome line is open; the fixtures store the simulator's descriptor here.
std::atomic<int32_t> g_ptzDomeLine{-1};
std::atomic<int32_t> g_ptzLastZoomFactor{0};
std::atomic<int32_t> g_streamerMotionReport{1};

// The key ladder as a recording fake: its scripted result is the key.
int ad799xGetKeyValue() { return fake_call("ad799xGetKeyValue"); }

namespace ptzt {

int cam_lock_held() {
  // Taking the lock is the only test used, so a successful try must be undone at once. The answer
  // holds only for the moment of the call.
  if (pthread_mutex_trylock(&camModuleLock) != 0) return 1;
  pthread_mutex_unlock(&camModuleLock);
  return 0;
}

// The same facts are kept in g_streamer and in g_ptz. Both are written here so that code reading
// either one sees the same camera.
void set_model(int type, int model_number, bool dome, const char* form_factor) {
  g_streamer.model.sensor_type = static_cast<uint32_t>(type);
  g_streamer.model.sensor_model_number = static_cast<uint32_t>(model_number);
  std::memset(g_streamer.model.form_factor, 0, sizeof g_streamer.model.form_factor);
  std::snprintf(g_streamer.model.form_factor, sizeof g_streamer.model.form_factor, "%s", form_factor);
  g_streamer.option.ptz_present = dome ? 1 : 0;
  g_ptz.sensorType = type;
  g_ptz.sensorModelNumber = model_number;
  g_ptz.aio = std::strcmp(form_factor, "AIO") == 0;
  g_ptz.domePresent = dome;
}

void private_ipc() {
  char base[32];
  // Each process gets a block of 16 keys: pid 1000 gives 50331648 + 1000 * 16 = 50347648. Pids
  // that differ by a multiple of 0x100000 share a block.
  std::snprintf(base, sizeof base, "%d", 0x3000000 + (getpid() % 0x100000) * 16);
  setenv("CAMERA_IPC_BASE", base, 1);
}

// Opens the same box twice, once for the PTZ code and once as the test's own reader, then clears
// the reader so that old messages are not taken for new ones.
bool Box::open() {
  if (msgOpen(&g_ptz.box, kPtzBoxKey, kPtzBoxSize) != 0) return false;
  if (msgOpen(&reader, kPtzBoxKey, kPtzBoxSize) != 0) return false;
  msgClear(&reader);
  return true;
}

bool Box::take(uint32_t* words, std::vector<uint8_t>* data) {
  std::vector<uint8_t> buf(kPtzBoxSize);
  const int n = msgRecv(&reader, buf.data(), static_cast<int>(buf.size()));
  // With nothing received, words and data keep their old contents.
  if (n <= 0) return false;
  std::memcpy(words, reader.header, sizeof(uint32_t) * MSG_HEADER_WORDS);
  buf.resize(static_cast<size_t>(n));
  *data = buf;
  msgDone(&reader);
  return true;
}

int Box::count() { return msgCount(&reader); }

// System V objects outlive the process, so closing the handles is not enough: the shared memory
// and the semaphores are removed by key.
void Box::remove() {
  msgClose(&reader);
  msgClose(&g_ptz.box);
  const int key = host_ipc_key(kPtzBoxKey);
  // Size 0 without flags only looks up an existing segment and never creates one.
  const int shm = shmget(key, 0, 0);
  if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
  const int sem = semget(key, 0, 0);
  if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

bool Reports::open() {
  queue = OpenMsgQueue(0x7a00 + getpid() % 0x1000);
  if (queue < 0) return false;
  // Drains what an earlier process with the same key may have left in the queue.
  while (!take().empty()) {
  }
  return true;
}

std::vector<uint32_t> Reports::take() {
  std::vector<uint32_t> ids;
  QueueMsgHeader h{};
  auto payload = std::make_unique<QueueMsgPayload>();
  while (RecvQDXMessage(queue, MODULE_STREAMER, &h, payload.get()) > 0) ids.push_back(h.id);
  return ids;
}

void Reports::close() {
  if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
  // With -1 a second close() does nothing.
  queue = -1;
}

namespace {
int tap_command(ExtApiCommand* cmd, void* self) {
  CodecTap::Command c{cmd->cmdClass, cmd->subCommand, cmd->paramName, {}};
  for (int i = 0; i < 4; ++i) c.p[i] = ExtApi_GetParam16(cmd, i);
  static_cast<CodecTap*>(self)->commands.push_back(c);
  return 0;
}
void tap_text(const char*, int, void*) {}
// The block is copied, so tests can look at it after the callback has returned.
void tap_block(const BurnInBlock* block, void* self) { static_cast<CodecTap*>(self)->blocks.push_back(*block); }
}  // namespace

// The callbacks get this object as self, so it must stay in place until remove() is called.
void CodecTap::install() {
  CodecCommandTap tap{tap_command, tap_text, tap_block, this};
  streamerCodec_SetOpsCommandTap(&tap);
}
void CodecTap::remove() { streamerCodec_SetOpsCommandTap(nullptr); }
std::vector<int> CodecTap::zoom_labels() const {
  std::vector<int> out;
  for (const auto& c : commands)
    if (c.name == 18) out.push_back(c.p[2]);
  return out;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    // Only bytes after the first get a leading space: AC and 04 give "AC 04".
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

std::string hex(const std::vector<uint8_t>& v, size_t from, size_t n) {
  if (from >= v.size()) return "";
  // from is below the size here, so the subtraction cannot wrap. Five bytes with from 3 and n 4
  // give the last two.
  return hex(v.data() + from, std::min(n, v.size() - from));
}

// An empty prefix keeps every line.
std::vector<std::string> calls(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& l : fake_calls_take())
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

}  // namespace ptzt
