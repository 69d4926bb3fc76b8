// System-manager routes of wsdevd's change messages (wsdevd_routes.h).
#include "wsdevd_routes.h"

#include <cstdio>
#include <cstring>

#include "kandor.h"
#include "kandor_host.h"
#include "streamer_ids.h"
#include "wsdevd_ids.h"

namespace {

// Ids are matched one to one, without ranges, so each dome id needs its own row.
struct WsdRoute {
  uint32_t from, to;
};
// 621-632: the streamer's ids of the dome groups whose box answers have the
// layouts wsdevd reads; their operation words (1 read, 2 write, 3 + preset
// number x 65536 clear) are the groups' own, so parameters pass unchanged.
constexpr WsdRoute kRoutes[] = {
    {WSDEVD_CHG_IMAGE, STREAMER_MSG_IMAGE},
    {WSDEVD_CHG_AEAWB, STREAMER_MSG_AEAWB},
    {WSDEVD_CHG_STREAMS, STREAMER_MSG_STREAMS},
    {WSDEVD_CHG_AUDIO, STREAMER_MSG_AUDIO},
    {WSDEVD_CHG_LOCATION, STREAMER_MSG_OSD},
    {WSDEVD_CHG_MULTICAST, STREAMER_MSG_RELOAD},
    {WSDEVD_CHG_RELAY, STREAMER_MSG_RELOAD},
    {WSDEVD_DOME_CAMERA_FCB, STREAMER_MSG_PTZ_CAMERA_DOME_FCB},  // groups 57/58
    {WSDEVD_DOME_CAMERA_FCB_SET, STREAMER_MSG_PTZ_CAMERA_DOME_FCB_SET},
    {WSDEVD_DOME_AE, STREAMER_MSG_PTZ_AE_DOME},          // group 45 (Orvel dome)
    {WSDEVD_DOME_AE_FCB, STREAMER_MSG_PTZ_AE_DOME_FCB},  // groups 47/48
    {WSDEVD_DOME_AWB, STREAMER_MSG_PTZ_AWB_DOME},        // groups 51/52
    {WSDEVD_DOME_AWB_SET, STREAMER_MSG_PTZ_AWB_DOME_SET},
    {WSDEVD_DOME_AE_FCB_SET, STREAMER_MSG_PTZ_AE_DOME_FCB_SET},
    {WSDEVD_DOME_PRESET, STREAMER_MSG_PTZ_PRESET},          // group 69 (Orvel dome): list, clear
    {WSDEVD_DOME_PRESET_FCB, STREAMER_MSG_PTZ_PRESET_FCB},  // group 71
    {WSDEVD_DOME_HOME, STREAMER_MSG_PTZ_HOME},              // groups 81/82
    {WSDEVD_DOME_HOME_SET, STREAMER_MSG_PTZ_HOME_SET},
};

// A length above QUEUE_MSG_MAX_DATA leaves the data out while the header still shows that length,
// so a reader has to apply the same limit to find the next record.
void record(const QueueMsgHeader& h, const QueueMsgPayload& p) {
  const std::string path = host_path("/var/log/sysmgr_wsdevd.bin");
  host_make_parent_dirs(path);
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    const uint32_t param = h.kind ? p.param : 0;
    std::fwrite(&h, sizeof(h), 1, f);
    std::fwrite(&param, sizeof(param), 1, f);
    if (h.kind == MSG_KIND_DATA && h.length <= QUEUE_MSG_MAX_DATA) std::fwrite(p.data, 1, h.length, f);
    std::fclose(f);
  }
}

void log_line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  const std::string path = host_path("/var/log/sysmgr.log");
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", text);
    std::fclose(f);
  }
}

}  // namespace

// The first matching row sends, logs and returns; what follows the loop therefore runs only for
// ids without a route.
void sim_wsdevd_change(int q, const QueueMsgHeader& h, const QueueMsgPayload& p) {
  record(h, p);
  char line[96];
  for (const WsdRoute& r : kRoutes) {
    if (r.from != h.id) continue;
    // An oversized length is treated as no data; the message is still routed with its parameter.
    const uint32_t length = h.kind == MSG_KIND_DATA && h.length <= QUEUE_MSG_MAX_DATA ? h.length : 0;
    const uint32_t param = h.kind ? p.param : 0;
    // The parameter is passed even for a message without payload, as 0. Here such a message is
    // forwarded, whereas sim_web_group stops at it.
    kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, r.to, &param, length ? p.data : nullptr, length);
    std::snprintf(line, sizeof(line), "wsdevd %u -> %u", h.id, r.to);
    log_line(line);
    return;
  }
  std::snprintf(line, sizeof(line), "wsdevd %u recorded", h.id);
  log_line(line);
  // The network changes are answered here because none of them has a row in kRoutes. Giving one a
  // row would make the loop return first and cut off its answer, which wsdevd gets without any
  // network change being made.
  if (h.id >= WSDEVD_CHG_NET_ADDRESS && h.id <= WSDEVD_CHG_NET_HOSTNAME)
    kd_send(q, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_NET_APPLIED, nullptr, nullptr, 0);
}

// Once per started wsdevd (its pid file names a new process).
void sim_wsdevd_probe(int q) {
  static long probed = 0;
  FILE* f = std::fopen(host_path("/var/run/onvif.pid").c_str(), "r");
  if (!f) return;
  long pid = 0;
  // An unreadable number becomes 0 and leaves probed alone, so the next call reads the file again.
  if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
  std::fclose(f);
  if (pid <= 0 || pid == probed) return;
  // Noted before the send and whatever its result, so each new pid gets one attempt.
  probed = pid;
  kd_send(q, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_PROBE, nullptr, nullptr, 0);
}
