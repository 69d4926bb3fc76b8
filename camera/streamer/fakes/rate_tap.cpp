// The rate tap (rate_tap.h): a wrapper of the rate adaptation's command queue.
#include "rate_tap.h"

#include <atomic>

#include "extapi.h"

// Hands rate commands to a test's sink instead of the real queue while a sink is set, and forwards
// them unchanged otherwise.
void rateTap_Queue(uint16_t channel, uint8_t cmdClass, uint16_t paramName, uint8_t valueSize,
                   const uint8_t* params) __asm__("__wrap__Z21RTSPRate_QueueCommandththPKh");
void rateTap_RealQueue(uint16_t channel, uint8_t cmdClass, uint16_t paramName, uint8_t valueSize,
                       const uint8_t* params) __asm__("__real__Z21RTSPRate_QueueCommandththPKh");

namespace {
std::atomic<RateTapSink> g_sink{nullptr};
}  // namespace

void rateTap_Set(RateTapSink sink) { g_sink.store(sink); }

void rateTap_Queue(uint16_t channel, uint8_t cmdClass, uint16_t paramName, uint8_t valueSize, const uint8_t* params) {
  // Loaded once, so a sink cleared by another thread between check and call cannot become a null
  // call.
  RateTapSink sink = g_sink.load();
  if (!sink) return rateTap_RealQueue(channel, cmdClass, paramName, valueSize, params);
  ExtApiCommand cmd{};
  // The command starts zeroed and lives only for this call, so a sink must copy what it wants to
  // keep.
  sink(&cmd, channel, cmdClass, EXTAPI_SUB_SET, 0, 0, 0, paramName, valueSize, params);
}
