// Codec tap of the streamer's test build. The test build links with
//   -Wl,--wrap=_Z18RecvQDXMessageWaitilP14QueueMsgHeaderP15QueueMsgPayload
// so that the codec thread's queue wait comes here; the daemon has neither
// the tap nor any place for one. Every message of the codec thread's address
// is appended to "/tmp/streamer_trace_0x201.log" (format in test_trace.h)
// before the codec thread sees it. Two test messages are answered here and
// never reach the codec thread:
//   9001  sets the write streamer's progress counter to the parameter (the
//         watchdog's input)
//   9002  traces an FNV-1a 64-bit checksum of g_currset as its 8 data bytes
//         (so a test can tell that a message left the setting unchanged
//         without the setting leaving the process)
#include <cstring>
#include <mutex>

#include "streamer.h"
#include "kandor.h"
#include "queue_msg.h"
#include "test_trace.h"

// The wrapped and the real queue wait, by their linker names.
int codecTap_RecvWait(int queue, long type, QueueMsgHeader* header, QueueMsgPayload* payload) __asm__(
    "__wrap__Z18RecvQDXMessageWaitilP14QueueMsgHeaderP15QueueMsgPayload");
int codecTap_RealRecvWait(int queue, long type, QueueMsgHeader* header, QueueMsgPayload* payload) __asm__(
    "__real__Z18RecvQDXMessageWaitilP14QueueMsgHeaderP15QueueMsgPayload");

namespace {

constexpr const char* kCodecTrace = "/tmp/streamer_trace_0x201.log";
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

int codecTap_RecvWait(int queue, long type, QueueMsgHeader* header, QueueMsgPayload* payload) {
  for (;;) {
    int rc = codecTap_RealRecvWait(queue, type, header, payload);
    if (rc <= 0 || type != MODULE_STREAMER_CODEC || !header || !payload) return rc;
    if (header->id == kHookChecksum) {
      uint64_t sum = currset_checksum();
      std::memcpy(payload->data, &sum, sizeof(sum));
      header->kind = MSG_KIND_DATA;
      header->length = sizeof(sum);
    }
    streamerTest_Trace(kCodecTrace, *header, *payload);
    if (header->id == kHookProgress) g_writeStreamerProgress = payload->param;
    if (header->id != kHookProgress && header->id != kHookChecksum) return rc;
    // A test message: wait for the next one in its place.
    *header = QueueMsgHeader{};
    payload->param = 0;
  }
}
