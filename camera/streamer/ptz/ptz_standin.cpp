// Stand-in of the PTZ thread and the dome line for the daemon until the real
// PTZ thread comes: the thread writes its pid file, reports ready (385) and
// takes the messages of its address without acting on them; the dome line is
// absent (g_ptzDomeLine -1) and its calls answer as an idle dome (0, a zero
// settings block). No log, no trace, no state. Tests link the recording fakes
// and the tracing thread (fakes/).
#include <atomic>
#include <cstring>
#include <memory>

#include "../core/streamer_mesg.h"
#include "kandor.h"
#include "ptz_services.h"
#include "ptz_thread.h"
#include "queue_msg.h"

std::atomic<int32_t> g_ptzDomeLine{-1};
std::atomic<int32_t> g_ptzLastZoomFactor{0};
std::atomic<int32_t> g_streamerMotionReport{1};
// The shared state the groups, lens and supervision code read (all at its
// start values: no model, no dome, so they act on nothing).
PtzState g_ptz;

// The codec thread's S2C calls are the dome line's own (ptz/s2c_codec_ops.cpp).

namespace {
constexpr const char* kPtzPid = "/var/run/streamer_ptz.pid";
}  // namespace

void* streamerPTZ_Thread(StreamerThreadSlot* slot) {
  pidfile_create(kPtzPid);
  const uint32_t ready = 0;
  streamerMesg_PtzReport(slot->queue, 385, &ready);
  auto payload = std::make_unique<QueueMsgPayload>();
  // The run flag of a row is written by main while the thread reads it.
  while (std::atomic_ref<int32_t>(slot->run).load(std::memory_order_acquire) != 0) {
    QueueMsgHeader header{};
    if (RecvQDXMessage(slot->queue, MODULE_STREAMER_PTZ, &header, payload.get()) > 0) continue;
    host_sleep_us(10000);
  }
  pidfile_remove(kPtzPid);
  return nullptr;
}
