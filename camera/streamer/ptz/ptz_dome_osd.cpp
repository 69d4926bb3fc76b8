// Dome status on the video (dome block, sensor type 2): the dome id, then what
// the dome is doing, its check results or an information page. Also tells
// the dome the camera's address once and watches for its end signal (every
// sensor type).
#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>

#include "codec_ops.h"
#include "extapi.h"
#include "kandor.h"
#include "kandor_web.h"
#include "ptz_groups_internal.h"

using namespace ptzg;

namespace {

// Steps through the dome's start-up and status each time streamerPTZ_RefreshDomeInfo is called.
// The first three calls only count; after that the camera's address is sent until the dome accepts
// it, and from then on each call reads the dome's check record. For sensor type 2 the lines
// collected from it are drawn when they differ from the last ones, first as an information page
// and then as running status. Phase, cached texts and last block live in g_osd under its lock, and
// an end signal from the dome stops the work for good.
struct OsdState {
  // The PTZ thread and the codec restart both call in, each with the
  // camera-module lock; this lock comes after it and before the dome line's.
  std::mutex lock;
  bool finished = false;
  // 0 to 2 wait, 3 sends the address, 4 to 10 show the information page, 11 is normal status.
  int phase = 0;
  bool info_shown = false;
  // Empty until the dome has answered once; until then each information page asks again.
  char hw[16] = {}, sw[16] = {};
  // The block as last drawn, which draw() compares with the new one.
  BurnInBlock previous{};
  char type_text[32] = "TYPE:UNKNOWN";
};
OsdState g_osd;

constexpr const char* kDomeTypeText = "TYPE:DOME ZOOM BLOCK";

struct Lines {
  BurnInBlock block{};
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Further lines are dropped without notice. The dome id plus the four lines of info_lines fill
    // the block exactly.
    if (block.line_count >= 5) return;
    char* text = block.text[block.line_count];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof block.text[0], fmt, ap);
    va_end(ap);
    block.length[block.line_count] = static_cast<int32_t>(std::strlen(text));
    ++block.line_count;
  }
};

// The camera's IPv4 address, network order.
uint32_t camera_address() {
  NetworkSetting net;
  {
    // The lock covers only the copy, so the interface lookup below runs without it.
    std::lock_guard<std::mutex> lock(g_currsetLock);
    net.net_dhcp = g_currset.network.net_dhcp;
    net.net_ip = g_currset.network.net_ip;
  }
  // Without DHCP the stored address is used, otherwise the one eth0 has now. If there is none the
  // result is 0, which the page shows as 0.0.0.0.
  if (net.net_dhcp == 0) return net.net_ip;
  struct in_addr a {};
  const char* text = get_my_ip("eth0");
  if (text && inet_pton(AF_INET, text, &a) == 1) return a.s_addr;
  return 0;
}

void info_lines(Lines& out, int fd) {
  if (g_osd.hw[0] && g_osd.sw[0]) {
    out.add("VER:HW-V%s,SW-V%s", g_osd.hw, g_osd.sw);
  } else {
    uint8_t info[16] = {};
    // A failed read leaves out the version line and keeps the old type text; the rest of the page
    // still appears.
    if (ptzS2C_SystemInfoGet(fd, info) == 0) {
      std::snprintf(g_osd.hw, sizeof g_osd.hw, "%d.%d", info[4], info[5]);
      std::snprintf(g_osd.sw, sizeof g_osd.sw, "%d.%d", info[6], info[7]);
      out.add("VER:HW-V%s,SW-V%s", g_osd.hw, g_osd.sw);
      std::snprintf(g_osd.type_text, sizeof g_osd.type_text, "%s", info[1] == 3 ? kDomeTypeText : "TYPE:UNKNOWN");
    }
  }
  const uint32_t address = camera_address();
  char dotted[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &address, dotted, sizeof dotted);
  out.add("IP:%s", dotted);
  switch (g_ptz.domeProtocol.load()) {
    case -1: break;
    case 0: out.add("PROTOCOL:AUTO"); break;
    case 1: out.add("PROTOCOL:R5,R5X"); break;
    case 2: out.add("PROTOCOL:PELCO-D,P"); break;
    default: out.add("PROTOCOL:UNKNOWN"); break;
  }
  out.add("%s", g_osd.type_text);
}

const char* check_text(uint8_t v) {
  switch (v) {
    case 0: return "NO MESSAGE";
    case 1: return "FAIL";
    case 2: return "OK";
    default: return "NONE";
  }
}

// Skips the drawing when line count and texts are unchanged, unless force is set. A different line
// count is always drawn.
void draw(BurnInBlock& block, int force) {
  BurnInBlock& prev = g_osd.previous;
  if (block.line_count == prev.line_count && block.unused == prev.unused) {
    bool changed = force != 0;
    for (uint32_t i = 0; !changed && i < block.line_count; ++i)
      changed = std::strncmp(block.text[i], prev.text[i], sizeof block.text[i]) != 0;
    if (!changed) return;
    streamerCodec_GetDomeOsdLayout(&block);
    prev = block;
    return;
  }
  // Lines that disappeared are drawn empty.
  const uint32_t real = block.line_count;
  block.line_count = std::max(real, prev.line_count);
  streamerCodec_GetDomeOsdLayout(&block);
  // prev must remember the real count. If it kept the enlarged one, the next unchanged block would
  // look different and be drawn again on each call.
  block.line_count = real;
  prev = block;
}

}  // namespace

// Returns 0 in the normal case, 255 once on the dome's end signal, the error of a failed check
// read, or -1 for an unknown check type. The non-zero returns draw nothing, so the last picture
// stays.
int streamerPTZ_RefreshDomeInfo(int force) {
  std::lock_guard<std::mutex> guard(g_osd.lock);
  const int type = mdlComm_GetSensorType(&g_streamer.model);
  const int fd = dome_fd();
  if (g_osd.finished) return 0;
  if (g_osd.phase < 3) {
    ++g_osd.phase;
    return 0;
  }
  if (g_osd.phase == 3) {
    const uint32_t address = camera_address();
    uint8_t record[4];
    std::memcpy(record, &address, 4);
    // On failure the phase stays 3, so the next call sends the address again.
    if (ptzS2C_SetIPAddr(fd, record) != 0) {
      PTZ_LOG("Failed to notify IP Addr");
      return 0;
    }
    g_osd.phase = 4;
    // Other sensor types show no lines, so they skip the information page and go straight to
    // normal status.
    if (type != 2) {
      g_osd.phase = 11;
      g_osd.info_shown = true;
    }
    return 0;
  }
  Lines out;
  // Asked on each call until the dome answers. The id is high byte first: 1 and 4 give 260.
  if (g_ptz.domeId.load() == -1) {
    uint8_t comm[8] = {};
    if (ptzS2C_CommGet(fd, comm) == 0) {
      g_ptz.domeId.store(comm[1] * 256 + comm[2]);
      g_ptz.domeProtocol.store(comm[0]);
      g_ptz.domeCommByte.store(comm[0]);
    }
  }
  if (type == 2) {
    const int id = g_ptz.domeId.load();
    if (id == -1)
      out.add("DOME ID:----");
    else
      out.add("DOME ID:%04d", id);
  }
  uint8_t check[8] = {};
  const int rc = ptzS2C_CheckDomeGet(fd, check);
  if (rc != 0) return rc;
  // A self-check result or a pattern recording cuts the information page short so that it is shown
  // at once.
  if (check[0] == 1 || check[0] == 2) {
    g_osd.phase = 11;
    g_osd.info_shown = true;
  }
  if (!g_osd.info_shown) {
    if (type == 2) {
      ++g_osd.phase;
      info_lines(out, fd);
      // Counting from 4, the page lasts seven calls.
      if (g_osd.phase > 10) g_osd.info_shown = true;
    }
  } else {
    switch (check[0]) {
      case 0:
        if (type != 2) break;
        if (check[2] != 0) {
          // One byte holds two numbers: 0x35 shows T03-T05, 0x30 only T03.
          if (check[2] & 0x0f)
            out.add("T%02d-T%02d", check[2] >> 4, check[2] & 0x0f);
          else
            out.add("T%02d", check[2] >> 4);
        }
        // Only the first non-zero value of the three is shown, in this order of priority.
        if (check[1] != 0)
          out.add("%03d", check[1]);
        else if (check[3] != 0)
          out.add("P%02d", check[3]);
        else if (check[4] != 0)
          out.add("A%02d", check[4]);
        break;
      case 1:
        if (type != 2) break;
        out.add("MOTOR:%s", check_text(check[1]));
        out.add("CAMERA:%s", check_text(check[2]));
        out.add("UPDATE:%s", check_text(check[3]));
        out.add("AGING:%s", check_text(check[4]));
        break;
      case 2:
        if (type == 2) out.add("PATTERN RECORDING...");
        break;
      case 3:
        if (type == 2) info_lines(out, fd);
        break;
      case 4: g_osd.finished = true; return 255;
      default: PTZ_LOG("Unknown check dome type:%d", check[0]); return -1;
    }
  }
  if (type != 2) return 0;
  draw(out.block, force);
  return 0;
}
