// Rate tap of the rate adaptation's tests. A test executable that uses it
// links with -Wl,--wrap=_Z21RTSPRate_QueueCommandththPKh (the streamer_rate_tap
// target gives it), so that every encoder command of the adaptation, each set
// and its commit, can go to the installed sink at once instead of into the
// queue that the write streamer's thread empties after a delivery. The
// daemon has neither the tap nor a place for one.
#pragma once
#include <cstdint>

struct ExtApiCommand;

// Receives the commands with the arguments of ExtApi_SendCommand (a set:
// subCommand EXTAPI_SUB_SET, no VPP mode or size). Null restores the queue.
using RateTapSink = void (*)(ExtApiCommand* cmd, uint16_t channel, uint8_t cmdClass, uint8_t subCommand,
                             uint8_t vppMode, uint16_t width, uint16_t height, uint16_t paramName, uint8_t valueSize,
                             const void* params);
void rateTap_Set(RateTapSink sink);
