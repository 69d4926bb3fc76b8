// The PTZ thread of the streamer's test build: writes its pid file, reports
// ready, and appends one line per message of its address to a trace file
// under the host root, so that end-to-end tests see what main forwarded:
//   "/tmp/streamer_trace_0x202.log"
//   id=<id> kind=<kind> length=<length> param=<param> data=<lowercase hex>
// The codec thread's messages are traced the same way by the codec tap
// (codec_tap.cpp). The daemon links the real thread (ptz/ptz_thread.cpp).
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "streamer.h"
#include "streamer_mesg.h"
#include "streamer_threads.h"
#include "kandor.h"
#include "queue_msg.h"
#include "test_trace.h"

namespace {

constexpr const char* kPtzPid = "/var/run/streamer_ptz.pid";
constexpr const char* kPtzTrace = "/tmp/streamer_trace_0x202.log";

// The run flag of a row is written by main while the thread reads it.
bool stub_running(StreamerThreadSlot* slot) {
  return std::atomic_ref<int32_t>(slot->run).load(std::memory_order_acquire) != 0;
}

}  // namespace

// One line per message; the file is opened per line so every line is complete
// and flushed when a test reads it.
void streamerTest_Trace(const char* fixed_path, const QueueMsgHeader& header, const QueueMsgPayload& payload) {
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
      streamerTest_Trace(kPtzTrace, header, *payload);
      continue;
    }
    host_sleep_us(10000);
  }
  pidfile_remove(kPtzPid);
  return nullptr;
}
