/*
 * Takes the setting groups that web sends, appends each to a binary log and forwards those with a
 * route to the streamer. sim_web_group drives this path: it records the message, asks
 * sim_web_route_of for an id in a table checked at compile time, adjusts parameter and data for a
 * few groups, then sends. Traffic towards web goes through sim_web_send, which the record status
 * and the probe both use. The queue comes from the caller with every call, and the only state kept
 * between calls is the pid that was probed last.
 */
#include "web_routes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <unistd.h>

#include "kandor.h"
#include "kandor_host.h"
#include "streamer_ids.h"
#include "web_ids.h"

namespace {

// The three parts are joined in one buffer and handed to a single write on an O_APPEND descriptor,
// so a record goes to the end of the file as one piece. Records carry no separator: a reader finds
// the next one from the kind and length in the header.
void record(const QueueMsgHeader& h, const QueueMsgPayload& p) {
  const std::string path = host_path("/var/log/sysmgr_groups.bin");
  host_make_parent_dirs(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  // The header is stored as it came, so a reader must count data bytes only for MSG_KIND_DATA; for
  // other kinds none follow, whatever the header's length says.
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

// The file is the raw bytes of the section, so the struct layout of smtp is the file format.
// Truncating on open leaves nothing of an earlier section behind.
void write_smtp_file(const GlobalSetting* gs) {
  const std::string path = host_path("/mnt/user/conf.d/smtp_info");
  host_make_parent_dirs(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (write(fd, &gs->smtp, sizeof(gs->smtp)) != static_cast<ssize_t>(sizeof(gs->smtp)))
    std::fprintf(stderr, "sysmgr: cannot write the SMTP section\n");
  close(fd);
}

// Group -> streamer id. A row covers groups first..last, sent as id,
// id + 1, ... in order (the dome pages' read/write pairs onto the PTZ groups).
enum RouteRule : uint8_t { Plain, ByStreamParam };
// Both bounds are inclusive, and id belongs to first alone; the rest of a range follows by offset.
// For ByStreamParam the lookup does not read id but chooses between two ids by the parameter.
struct WebRoute {
  uint32_t first, last;
  uint32_t id;
  RouteRule rule;
};
// A new row has to go in at its place by group number, or the static_assert below stops the build.
// A group that no row covers yields 0.
constexpr WebRoute kWebRoutes[] = {
    {WEB_GROUP_STREAM, WEB_GROUP_STREAM, STREAMER_MSG_STREAM_WINDOW, Plain},
    {WEB_GROUP_IMAGE, WEB_GROUP_IMAGE, STREAMER_MSG_IMAGE, Plain},
    {WEB_GROUP_STREAMS, WEB_GROUP_STREAMS, STREAMER_MSG_STREAMS, ByStreamParam},
    {WEB_GROUP_AUDIO, WEB_GROUP_AUDIO, STREAMER_MSG_AUDIO, Plain},
    {WEB_GROUP_LIVEVIEW, WEB_GROUP_LIVEVIEW, STREAMER_MSG_LIVEVIEW, Plain},
    {WEB_GROUP_LIVE_CTRL, WEB_GROUP_LIVE_CTRL, STREAMER_MSG_ONE_PUSH_FOCUS, Plain},
    {WEB_GROUP_PRIVACY, WEB_GROUP_PRIVACY, STREAMER_MSG_PRIVACY, Plain},
    {WEB_GROUP_OSD, WEB_GROUP_OSD, STREAMER_MSG_OSD, Plain},
    {WEB_GROUP_VMD, WEB_GROUP_VMD, STREAMER_MSG_VMD, Plain},
    {WEB_GROUP_SMTP, WEB_GROUP_SMTP, STREAMER_MSG_SMTP, Plain},
    {WEB_GROUP_FTP, WEB_GROUP_FTP, STREAMER_MSG_FTP, Plain},
    {WEB_GROUP_EVENT_ACTION, WEB_GROUP_EVENT_ACTION, STREAMER_MSG_EVENT_ACTION, Plain},
    {WEB_GROUP_PTZ_SERIAL, WEB_GROUP_PTZ_SERIAL, STREAMER_MSG_PTZ_SERIAL, Plain},
    // Dome pages: 45-48 -> 244-247, 50 -> 49, 51-58 -> 250-257, 59/60 -> 248/249, 61-91 -> 258-288.
    {WEB_GROUP_AE_DOME, WEB_GROUP_AE_DOME_FCB + 1, STREAMER_MSG_PTZ_AE_DOME, Plain},
    {WEB_GROUP_MASKING_DOME, WEB_GROUP_MASKING_DOME, STREAMER_MSG_PTZ_PRIVACY, Plain},
    {WEB_GROUP_AWB_DOME, WEB_GROUP_AE_DOME_ZKR - 1, STREAMER_MSG_PTZ_AWB_DOME, Plain},
    {WEB_GROUP_AE_DOME_ZKR, WEB_GROUP_AE_DOME_ZKR + 1, STREAMER_MSG_PTZ_AE_DOME_ZKR, Plain},
    {WEB_GROUP_CAMERA_DOME_ZKR, WEB_GROUP_DOME_LAST, STREAMER_MSG_PTZ_CAMERA_DOME_ZKR, Plain},
    {WEB_GROUP_PTZ_PRESET, WEB_GROUP_PTZ_PRESET, STREAMER_MSG_PTZ_SERIAL_EXT, Plain},
    // The streamer takes these sections from the shared image.
    {WEB_GROUP_NETWORK, WEB_GROUP_NETWORK, STREAMER_MSG_RELOAD, Plain},
    {WEB_GROUP_RTP, WEB_GROUP_RTP, STREAMER_MSG_RELOAD, Plain},
    {WEB_GROUP_QOS, WEB_GROUP_QOS, STREAMER_MSG_RELOAD, Plain},
    {WEB_GROUP_LANGUAGE, WEB_GROUP_LANGUAGE, STREAMER_MSG_LANGUAGE, Plain},
    {WEB_GROUP_MAINTAIN, WEB_GROUP_MAINTAIN, STREAMER_MSG_IMAGE, Plain},
    {WEB_GROUP_AEAWB, WEB_GROUP_AEAWB, STREAMER_MSG_AEAWB, Plain},
    {WEB_GROUP_DAYNIGHT, WEB_GROUP_DAYNIGHT, STREAMER_MSG_DAYNIGHT, Plain},
    {WEB_GROUP_BLC_LG, WEB_GROUP_PRIVACY_LG, STREAMER_MSG_BLC, Plain},
    {WEB_GROUP_RECORD, WEB_GROUP_RECORD, STREAMER_MSG_RECORD_CHECK, Plain},
    {WEB_GROUP_RECORD_2, WEB_GROUP_RECORD_2, STREAMER_MSG_RECORD_SYNC, Plain},
    {WEB_GROUP_FORMAT, WEB_GROUP_FORMAT, STREAMER_MSG_RECORD_STATE, Plain},
};

// Rows in group order, none overlapping the next; each range onto ids that
// keep their order (the PTZ and the LG1905 image ids run in steps of one).
constexpr bool routes_ordered() {
  for (size_t i = 0; i < std::size(kWebRoutes); ++i) {
    if (kWebRoutes[i].first > kWebRoutes[i].last) return false;
    // Comparing neighbours is enough, because each row is also checked to run upwards. A shared
    // bound is refused too: 45-48 followed by 48-50 fails on 48 >= 48.
    if (i > 0 && kWebRoutes[i - 1].last >= kWebRoutes[i].first) return false;
  }
  return true;
}
static_assert(routes_ordered(), "web routes out of order or overlapping");
// The offsets added by sim_web_route_of are right only while these ids join without a gap: 248 -
// 244 = 4 for groups 45-48, 258 - 250 = 8 for groups 51-58, and 258 + (91 - 61) = 288, one below
// 289.
static_assert(STREAMER_MSG_PTZ_AE_DOME_ZKR - STREAMER_MSG_PTZ_AE_DOME == 4 &&
                  STREAMER_MSG_PTZ_CAMERA_DOME_ZKR - STREAMER_MSG_PTZ_AWB_DOME == 8 &&
                  STREAMER_MSG_PTZ_CAMERA_DOME_ZKR + (WEB_GROUP_DOME_LAST - WEB_GROUP_CAMERA_DOME_ZKR) ==
                      STREAMER_MSG_PTZ_SERIAL_EXT - 1,
              "the dome pages' ranges fill the PTZ groups 244-288");

}  // namespace

uint32_t sim_web_route_of(uint32_t g, uint32_t param) {
  for (const WebRoute& r : kWebRoutes) {
    if (g < r.first || g > r.last) continue;
    // The bit is tested before the upper limit, so 17 means all streams although it is above 3,
    // while 5 gives 0 and the group is recorded only.
    if (r.rule == ByStreamParam) {
      // 0 or bit 16: all four streams; 1-3: that one; any other: nothing.
      if (param == 0 || (param & 16)) return STREAMER_MSG_STREAMS;
      if (param <= 3) return STREAMER_MSG_STREAM;
      return 0;
    }
    // Group 53 falls in the row 51-58 that starts at 250, so it becomes 250 + (53 - 51) = 252. A
    // single-group row adds 0.
    return r.id + (g - r.first);
  }
  return 0;
}

// Recording comes first, so the log holds the message as web sent it, before the changes below and
// also when there is no route. gs is dereferenced for the SMTP and maintain groups, so it must be
// valid for them.
uint32_t sim_web_group(int q, const QueueMsgHeader& h, const QueueMsgPayload& p, const GlobalSetting* gs) {
  record(h, p);
  uint32_t param = h.kind == MSG_KIND_NONE ? 0 : p.param;
  // A message without payload is never routed, even if its group has a row.
  const uint32_t id = h.kind == MSG_KIND_NONE ? 0 : sim_web_route_of(h.id, param);
  if (id == 0) return 0;
  // Pointer and length are kept as a pair: null goes with 0, and each override below has to change
  // both.
  const void* data = h.kind == MSG_KIND_DATA && h.length ? p.data : nullptr;
  uint32_t length = data ? h.length : 0;
  if (h.id == WEB_GROUP_IMAGE) param = 0;
  if (h.id == WEB_GROUP_SMTP) {
    // Written before the send, since the message itself carries no SMTP bytes; whoever acts on it
    // must find the new file in place.
    write_smtp_file(gs);
    data = nullptr;
    length = 0;
  }
  if (id == STREAMER_MSG_RELOAD) {  // the streamer takes these sections from the shared image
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
  // The id tells which route was taken; the result of the send is not part of it.
  return id;
}

void sim_web_record_status(int q, const QueueMsgHeader& h, const QueueMsgPayload& p) {
  // A record that is too short is dropped without an answer; from a longer one just the first
  // GS_SIZE_RECORD bytes go on.
  if (h.kind != MSG_KIND_DATA || h.length < GS_SIZE_RECORD) return;
  sim_web_send(q, WEB_MSG_RECORD_504, p.data, GS_SIZE_RECORD);
}

// data decides the form of the message: when it is null, no parameter is passed either and length
// is ignored.
int sim_web_send(int q, uint32_t id, const void* data, uint32_t length) {
  uint32_t zero = 0;
  return kd_send(q, MODULE_WEB, MODULE_SYSTEM, id, data ? &zero : nullptr, data, data ? length : 0);
}

// Meant to be called again and again: it does nothing while the file is missing or names the pid
// already probed. With 812 in the file the first call sends and later ones don't, until the file
// names another pid, say 940.
void sim_web_probe(int q) {
  static long probed = 0;
  FILE* f = std::fopen(host_path("/var/run/web.pid").c_str(), "r");
  if (!f) return;
  long pid = 0;
  // An empty or non-numeric file counts as pid 0; probed stays as it was, so a later call tries
  // again.
  if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
  std::fclose(f);
  if (pid <= 0 || pid == probed) return;
  probed = pid;
  sim_web_send(q, WEB_MSG_PROBE, nullptr, 0);
}
