// Stand-in of the camera's readiness collector (module 0x500): logs every
// ready message the daemons send it, to stdout and "/var/log/readyd.log".
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "kandor.h"

namespace {
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  const int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  if (q < 0) {
    std::fprintf(stderr, "readyd: cannot open the system queue\n");
    return 1;
  }
  std::string log = host_path("/var/log/readyd.log");
  host_make_parent_dirs(log);
  static QueueMsgPayload payload;
  while (!g_stop) {
    QueueMsgHeader h{};
    if (RecvQDXMessage(q, MODULE_READY, &h, &payload) > 0) {
      std::printf("ready: id=%u from 0x%x\n", h.id, h.source);
      std::fflush(stdout);
      if (FILE* f = std::fopen(log.c_str(), "a")) {
        std::fprintf(f, "id=%u src=0x%x\n", h.id, h.source);
        std::fclose(f);
      }
      continue;
    }
    usleep(10000);
  }
  return 0;
}
