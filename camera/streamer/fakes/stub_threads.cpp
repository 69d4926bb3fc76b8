// Stub threads of the streamer's thread table, standing in for the PTZ thread
// until it exists, and the host tap of the codec thread. The PTZ stub writes
// its pid file; it and the codec tap append one line per message of their
// address to a trace file under the host root, so end-to-end tests see what
// main forwarded:
//   "/tmp/streamer_trace_0x201.log" (codec), "/tmp/streamer_trace_0x202.log" (PTZ)
//   id=<id> kind=<kind> length=<length> param=<param> data=<lowercase hex>
// Two test hooks of the codec tap, kept from the codec thread's dispatch:
// id 9001 sets the write streamer's progress counter to the parameter (the
// watchdog's input), id 9002 traces an FNV-1a 64-bit checksum of g_currset as
// its 8 data bytes (so a test can tell that a message left the setting
// unchanged without the setting leaving the process).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "../core/codec_ops.h"
#include "../core/streamer.h"
#include "../core/streamer_mesg.h"
#include "../core/streamer_threads.h"
#include "kandor.h"
#include "queue_msg.h"

namespace {

constexpr const char* kPtzPid = "/var/run/streamer_ptz.pid";
constexpr const char* kCodecTrace = "/tmp/streamer_trace_0x201.log";
constexpr const char* kPtzTrace = "/tmp/streamer_trace_0x202.log";

// The run flag of a row is written by main while the thread reads it.
bool stub_running(StreamerThreadSlot* slot) {
  return std::atomic_ref<int32_t>(slot->run).load(std::memory_order_acquire) != 0;
}

// One line per message; the file is opened per line so every line is complete
// and flushed when a test reads it.
void stub_trace(const char* fixed_path, const QueueMsgHeader& header, const QueueMsgPayload& payload) {
  static const char digits[] = "0123456789abcdef";
  uint32_t param = header.kind != MSG_KIND_NONE ? payload.param : 0;
  uint32_t shown = header.kind != MSG_KIND_NONE ? header.length : 0;
  if (shown > QUEUE_MSG_MAX_DATA) shown = QUEUE_MSG_MAX_DATA;
  std::string line = "id=" + std::to_string(header.id) + " kind=" + std::to_string(header.kind) +
                     " length=" + std::to_string(header.length) + " param=" + std::to_string(param) + " data=";
  line.reserve(line.size() + 2 * shown + 1);
  for (uint32_t i = 0; i < shown; ++i) {
    line += digits[payload.data[i] >> 4];
    line += digits[payload.data[i] & 0x0f];
  }
  line += '\n';
  std::string path = host_path(fixed_path);
  host_make_parent_dirs(path);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

constexpr uint32_t kHookProgress = 9001, kHookChecksum = 9002;

uint64_t currset_checksum() {
  std::lock_guard<std::mutex> l(g_currsetLock);
  uint64_t h = 1469598103934665603ull;
  const auto* p = reinterpret_cast<const uint8_t*>(&g_currset);
  for (size_t i = 0; i < sizeof(g_currset); ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

int streamerCodec_MessageTap(QueueMsgHeader* header, QueueMsgPayload* payload) {
  if (header->id == kHookChecksum) {
    uint64_t sum = currset_checksum();
    std::memcpy(payload->data, &sum, sizeof(sum));
    header->kind = MSG_KIND_DATA;
    header->length = sizeof(sum);
  }
  stub_trace(kCodecTrace, *header, *payload);
  if (header->id == kHookProgress) g_writeStreamerProgress = payload->param;
  return header->id == kHookProgress || header->id == kHookChecksum;
}

void* streamerPTZ_Thread(StreamerThreadSlot* slot) {
  pidfile_create(kPtzPid);
  const uint32_t ready = 0;
  streamerMesg_PtzReport(slot->queue, 385, &ready);
  auto payload = std::make_unique<QueueMsgPayload>();
  while (stub_running(slot)) {
    QueueMsgHeader header{};
    payload->param = 0;
    int rc = RecvQDXMessage(slot->queue, MODULE_STREAMER_PTZ, &header, payload.get());
    if (rc > 0) {
      stub_trace(kPtzTrace, header, *payload);
      continue;
    }
    host_sleep_us(10000);
  }
  pidfile_remove(kPtzPid);
  return nullptr;
}
