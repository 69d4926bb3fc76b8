#include "web_routes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kandor.h"
#include "kandor_host.h"
#include "web_ids.h"

namespace {

void record(const QueueMsgHeader& h, const QueueMsgPayload& p) {
  const std::string path = host_path("/var/log/sysmgr_groups.bin");
  host_make_parent_dirs(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const uint32_t length = h.kind == MSG_KIND_DATA ? h.length : 0;
  const uint32_t param = h.kind == MSG_KIND_NONE ? 0 : p.param;
  std::string rec(reinterpret_cast<const char*>(&h), sizeof(h));
  rec.append(reinterpret_cast<const char*>(&param), 4);
  rec.append(reinterpret_cast<const char*>(p.data), length);
  if (write(fd, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size()))
    std::fprintf(stderr, "sysmgr: cannot record group %u\n", h.id);
  close(fd);
}

void log_text(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  const std::string path = host_path("/var/log/sysmgr.log");
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", text);
    std::fclose(f);
  }
}

void write_smtp_file(const GlobalSetting* gs) {
  const std::string path = host_path("/mnt/user/conf.d/smtp_info");
  host_make_parent_dirs(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (write(fd, &gs->smtp, sizeof(gs->smtp)) != static_cast<ssize_t>(sizeof(gs->smtp)))
    std::fprintf(stderr, "sysmgr: cannot write the SMTP section\n");
  close(fd);
}

}  // namespace

uint32_t sim_web_route_of(uint32_t g, uint32_t param) {
  if (g >= 45 && g <= 48) return g + 199;
  if (g == 59 || g == 60) return g + 189;
  if (g == 50) return 49;
  if (g >= 51 && g <= 58) return g + 199;
  if (g >= 61 && g <= 91) return g + 197;
  if (g >= 108 && g <= 110) return g + 110;
  switch (g) {
    case 22: return 209;
    case 23: return 215;
    case 24: return param == 0 || (param & 16) ? 222 : param <= 3 ? 223 : 0;
    case 26: return 224;
    case 27: return 210;
    case 28: return 221;
    case 31: return 231;
    case 36: return 296;
    case 37: return 225;
    case 40: return 227;
    case 41: return 228;
    case 42: return 229;
    case 44: return 243;
    case 92: return 289;
    case 93: case 94: case 96: return 293;
    case 97: return 213;
    case 99: return 215;
    case 105: return 212;
    case 107: return 216;
    case 111: return 240;
    case 112: return 239;
    case 113: return 238;
    default: return 0;
  }
}

uint32_t sim_web_group(int q, const QueueMsgHeader& h, const QueueMsgPayload& p, const GlobalSetting* gs) {
  record(h, p);
  uint32_t param = h.kind == MSG_KIND_NONE ? 0 : p.param;
  const uint32_t id = h.kind == MSG_KIND_NONE ? 0 : sim_web_route_of(h.id, param);
  if (id == 0) return 0;
  const void* data = h.kind == MSG_KIND_DATA && h.length ? p.data : nullptr;
  uint32_t length = data ? h.length : 0;
  if (h.id == WEB_GROUP_IMAGE) param = 0;
  if (h.id == WEB_GROUP_SMTP) {
    write_smtp_file(gs);
    data = nullptr;
    length = 0;
  }
  if (id == 293) {  // the streamer takes these sections from the shared image
    data = nullptr;
    length = 0;
  }
  if (h.id == WEB_GROUP_MAINTAIN) {
    if (param & WEB_MAINTAIN_RESTART) host_system("reboot");
    data = &gs->image;
    length = sizeof(gs->image);
  }
  char line[96];
  std::snprintf(line, sizeof(line), "route group=%u -> %u", h.id, id);
  log_text(line);
  kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, id, &param, data, length);
  return id;
}

void sim_web_record_status(int q, const QueueMsgHeader& h, const QueueMsgPayload& p) {
  if (h.kind != MSG_KIND_DATA || h.length < GS_SIZE_RECORD) return;
  sim_web_send(q, WEB_MSG_RECORD_504, p.data, GS_SIZE_RECORD);
}

int sim_web_send(int q, uint32_t id, const void* data, uint32_t length) {
  uint32_t zero = 0;
  return kd_send(q, MODULE_WEB, MODULE_SYSTEM, id, data ? &zero : nullptr, data, data ? length : 0);
}

void sim_web_probe(int q) {
  static long probed = 0;
  FILE* f = std::fopen(host_path("/var/run/web.pid").c_str(), "r");
  if (!f) return;
  long pid = 0;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
  std::fclose(f);
  if (pid <= 0 || pid == probed) return;
  probed = pid;
  sim_web_send(q, WEB_MSG_PROBE, nullptr, 0);
}
