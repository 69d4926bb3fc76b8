// The encoder commands of the rate adaptation wait here for the end of the
// write streamer's delivery: the sampling runs with the writer table locked,
// and the command layer opens and closes writers (takes that table) with its
// own lock held, so sending from inside the delivery could deadlock the two
// threads. The adaptation (rtsp_rate.cpp) reaches the queue only through
// RTSPRate_QueueCommand.
#include <cstring>
#include <mutex>

#include "extapi.h"
#include "rtsp_internal.h"
#include "rtsp_rate.h"
#include "writestreamer.h"

namespace {

struct PendingCommand {
  uint16_t channel;
  uint8_t cls;
  uint16_t name;
  uint8_t size;
  uint8_t params[24];
};
constexpr int kPendingMax = 64;  // a level step sends at most 2 x 4 x 3 records
std::mutex g_pendingLock;
PendingCommand g_pending[kPendingMax];
int g_pendingCount = 0;
std::once_flag g_hookOnce;

}  // namespace

void RTSPRate_QueueCommand(uint16_t channel, uint8_t cmdClass, uint16_t paramName, uint8_t valueSize,
                           const uint8_t* params) {
  std::call_once(g_hookOnce, [] { WriteStreamer_SetAfterDeliveryHook(RTSPRate_SendQueued); });
  std::lock_guard<std::mutex> lock(g_pendingLock);
  if (g_pendingCount == kPendingMax) {
    RTSP_ERROR(RTSP_SRC_API, "rate command queue full, command dropped\n");
    return;
  }
  PendingCommand& c = g_pending[g_pendingCount++];
  c.channel = channel;
  c.cls = cmdClass;
  c.name = paramName;
  c.size = valueSize;
  std::memcpy(c.params, params, sizeof(c.params));
}

void RTSPRate_SendQueued() {
  PendingCommand batch[kPendingMax];
  int n;
  {
    std::lock_guard<std::mutex> lock(g_pendingLock);
    n = g_pendingCount;
    std::memcpy(batch, g_pending, sizeof(PendingCommand) * size_t(n));
    g_pendingCount = 0;
  }
  for (int i = 0; i < n; ++i) {
    ExtApiCommand cmd{};
    ExtApi_SendCommand(&cmd, batch[i].channel, batch[i].cls, EXTAPI_SUB_SET, 0, 0, 0, batch[i].name, batch[i].size,
                       batch[i].params);
  }
}
