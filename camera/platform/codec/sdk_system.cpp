// System controller operations of the codec SDK.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "codec_sdk.h"
#include "kandor_host.h"
#include "sdk_internal.h"
#include "qhal.h"

namespace {
// Packs calls on the system controller into 32-bit argument words and sends them as codec commands
// through the controller's object head. A null controller becomes a null head here, which leaves
// the outcome to the shared CodecObject functions. Fonts need two calls in order: one reserves
// font memory and yields a handle, the next copies the file there and tells the codec. The event
// handler updates a started flag and an event count, which the status printout reads, until the
// destroy call unregisters it.
const CodecObjectHead* head_of(const SystemControl* sys) { return sys ? &sys->head : nullptr; }
constexpr uint32_t kMaxFontBytes = 256 * 1024;
}  // namespace

int SystemControlAPI_SetParam(const SystemControl* sys, uint32_t id, int32_t value) {
  return CodecObject_SetParam(head_of(sys), id, value);
}

int SystemControlAPI_GetParam(const SystemControl* sys, uint32_t id, int32_t* value) {
  return CodecObject_GetParam(head_of(sys), id, value);
}

int codecSystem_SetProperty(const SystemControl* sys, uint32_t property, int32_t value) {
  uint32_t a[2] = {property, static_cast<uint32_t>(value)};
  return CodecObject_Command(head_of(sys), OP_SYS_SET_PROPERTY, a, 2);
}

int SystemControlAPI_ConfigInputPort(const SystemControl* sys, int port, uint32_t format) {
  // Checked while still signed: after the cast, port -1 would reach the codec as 0xFFFFFFFF.
  if (port < 0 || port > 3) return -1;
  uint32_t a[2] = {static_cast<uint32_t>(port), format};
  return CodecObject_Command(head_of(sys), OP_SYS_INPUT_PORT, a, 2);
}

int SystemControlAPI_PortOff(const SystemControl* sys, int port) {
  // Format 0 is what turns a port off, so the port range check above applies here as well.
  return SystemControlAPI_ConfigInputPort(sys, port, 0);
}

int SystemControlAPI_SetInputClass(const SystemControl* sys, int resolution_class) {
  uint32_t a[1] = {static_cast<uint32_t>(resolution_class)};
  return CodecObject_Command(head_of(sys), OP_SYS_INPUT_CLASS, a, 1);
}

int SystemControlAPI_AllocFontMemory(const SystemControl* sys, int height, uint32_t* handle) {
  if (!handle || height <= 0) return -1;
  uint32_t a[1] = {static_cast<uint32_t>(height)};
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(head_of(sys), OP_SYS_FONT_ALLOC, a, 1, r);
  // On failure the caller's handle keeps its old value, so test the result before using it.
  if (rc >= 0) *handle = r[0];
  return rc;
}

int SystemControlAPI_LoadBurnInFont(const SystemControl* sys, const char* file_name, uint32_t handle, int height) {
  if (!sys || !file_name || handle == 0 || height <= 0) return -1;
  std::string path = host_path(file_name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "SystemControl: cannot open font file %s\n", file_name);
    return -1;
  }
  std::vector<uint8_t> data;
  uint8_t buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    data.insert(data.end(), buf, buf + n);
    // Stopping here bounds memory for a huge file: at most one 8192-byte chunk is held beyond the
    // limit, 270336 bytes in all. A file of exactly 262144 bytes still passes the check below.
    if (data.size() > kMaxFontBytes) break;
  }
  close(fd);
  if (data.empty() || data.size() > kMaxFontBytes) {
    std::fprintf(stderr, "SystemControl: font file %s has a bad size\n", file_name);
    return -1;
  }
  // The font's bytes go into the font memory, then the codec is told.
  uint32_t bytes = static_cast<uint32_t>(data.size());
  // The handle doubles as the address in codec memory. A failed write returns before the load
  // command, so the codec is not told of a font that did not arrive.
  if (qhalem_write(sys->head.codec_handle, MWARE_MEMSPACE, handle, data.data(), bytes) != 0) return -1;
  uint32_t a[4] = {handle, static_cast<uint32_t>(height), handle, bytes};
  return CodecObject_Command(head_of(sys), OP_SYS_FONT_LOAD, a, 4);
}

int SystemControlAPI_Status(const SystemControl* sys, int verbose) {
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(head_of(sys), OP_STATUS, nullptr, 0, r);
  if (rc >= 0 && verbose) {
    std::fprintf(stderr, "SystemControl:\n\tObjects        : %u\n\tCommands       : %u\n\tEvents         : %u\n", r[0],
                 r[1], sys->events.load());
  }
  return rc;
}

int SystemControl_OnEvent(const MediawareEvent* event, void* context) {
  auto* sys = static_cast<SystemControl*>(context);
  if (!event || !sys) return 0;
  sys->events.fetch_add(1);
  if (event->code == CODEC_EV_SYS_STARTED) sys->started.store(1);
  return 0;
}

void SystemControl_Destroy(SystemControl* sys) {
  if (!sys) return;
  // The handler's context is the controller itself, so its registration has to go before the
  // delete.
  if (sys->head.mware) sdk_unregister(sys->head.mware, SDK_HANDLER_SYSCTL, CODEC_SYSCTL_OBJECT);
  if (sys->qcc) qhalqcc_close(sys->qcc);
  delete sys;
}
