// The PTZ thread's stand-in for the motion pages end to end: takes the
// streamer's messages the system manager forwards from web's setting groups
// 67-78, 81 and 82 and answers each from an in-memory motion store in box
// 237. Test support, not part of the camera.
//
//   motion_responder [--sensor-type N]
//
// Prints "ready" when the box is open and one line per answered group
// ("group G param P parts C LEN"). Stops on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "kandor.h"
#include "motion_store.h"
#include "pelmet.h"
#include "web_ids.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, on_term);
  std::signal(SIGINT, on_term);
  auto store = std::make_unique<MotionStore>();
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--sensor-type") == 0) store->sensor_type = std::atoi(argv[i + 1]);
  MsgBox box{};
  if (msgOpen(&box, PTZ_MSGBOX, PTZ_MSGBOX_SIZE) < 0) {
    std::fprintf(stderr, "motion_responder: box %d not open\n", PTZ_MSGBOX);
    return 1;
  }
  const int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  if (q < 0) {
    std::fprintf(stderr, "motion_responder: no system queue\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  auto payload = std::make_unique<QueueMsgPayload>();
  while (!g_stop) {
    QueueMsgHeader h{};
    if (RecvQDXMessage(q, MODULE_STREAMER, &h, payload.get()) <= 0) {
      usleep(5000);
      continue;
    }
    // The system manager forwards groups 61-91 as streamer ids group + 197.
    if (h.id < 61 + 197 || h.id > 91 + 197) continue;
    const uint32_t group = h.id - 197;
    const uint32_t param = h.kind ? payload->param : 0;
    const uint32_t length = h.kind == MSG_KIND_DATA ? h.length : 0;
    PtzAnswer a;
    if (!store->answer(group, param, payload->data, length, &a)) continue;
    std::memcpy(box.header, a.words, sizeof(a.words));
    msgSend(&box, a.data, a.length);
    std::printf("group %u param %u parts %d %d\n", group, param, a.parts(), a.length);
    std::fflush(stdout);
  }
  msgClose(&box);
  return 0;
}
