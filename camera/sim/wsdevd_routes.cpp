// System-manager routes of wsdevd's change messages (wsdevd_routes.h).
#include "wsdevd_routes.h"

#include <cstdio>
#include <cstring>

#include "kandor.h"
#include "kandor_host.h"
#include "wsdevd_ids.h"

namespace {

struct WsdRoute {
  uint32_t from, to;
};
// 621-632: the streamer's ids of the dome groups whose box answers have the
// layouts wsdevd reads; their operation words (1 read, 2 write, 3 + preset
// number x 65536 clear) are the groups' own, so parameters pass unchanged.
constexpr WsdRoute kRoutes[] = {
    {604, 215}, {605, 212}, {606, 222}, {607, 224}, {616, 296}, {617, 293}, {620, 293},
    {621, 256}, {622, 257},  // FCB dome camera block (group 57/58)
    {623, 244},              // Orvel dome exposure (group 45)
    {625, 246}, {628, 247},  // FCB dome exposure (group 47/48)
    {626, 250}, {627, 251},  // dome white balance (group 51/52)
    {629, 266},              // Orvel presets (group 69): list, clear
    {630, 268},              // FCB presets (group 71)
    {631, 278}, {632, 279},  // home function (group 81/82)
};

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

void sim_wsdevd_change(int q, const QueueMsgHeader& h, const QueueMsgPayload& p) {
  record(h, p);
  char line[96];
  for (const WsdRoute& r : kRoutes) {
    if (r.from != h.id) continue;
    const uint32_t length = h.kind == MSG_KIND_DATA && h.length <= QUEUE_MSG_MAX_DATA ? h.length : 0;
    const uint32_t param = h.kind ? p.param : 0;
    kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, r.to, &param, length ? p.data : nullptr, length);
    std::snprintf(line, sizeof(line), "wsdevd %u -> %u", h.id, r.to);
    log_line(line);
    return;
  }
  std::snprintf(line, sizeof(line), "wsdevd %u recorded", h.id);
  log_line(line);
  if (h.id >= WSDEVD_CHG_NET_ADDRESS && h.id <= WSDEVD_CHG_NET_HOSTNAME)
    kd_send(q, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_NET_APPLIED, nullptr, nullptr, 0);
}

// Once per started wsdevd (its pid file names a new process).
void sim_wsdevd_probe(int q) {
  static long probed = 0;
  FILE* f = std::fopen(host_path("/var/run/onvif.pid").c_str(), "r");
  if (!f) return;
  long pid = 0;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
  std::fclose(f);
  if (pid <= 0 || pid == probed) return;
  probed = pid;
  kd_send(q, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_PROBE, nullptr, nullptr, 0);
}
