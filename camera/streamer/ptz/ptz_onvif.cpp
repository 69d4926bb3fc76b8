// The device service's PTZ records on "/tmp/sckptz_onvif.0". The accept runs
// on main (event loop) and hands the connection to the PTZ thread, which owns
// it from then on: it gathers 248 bytes without waiting, serves each whole
// record, and closes the connection when the peer closes. A new connection
// replaces the old one; the listener stays.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "streamer.h"
#include "dome_line.h"
#include "module_services.h"
#include "ptz_internal.h"
#include "ptz_services.h"
#include "ptz_thread.h"
#include "sarvo.h"

namespace {

constexpr const char* kPath = "/tmp/sckptz_onvif.0";

int g_listen = -1;
int g_listenEvent = 0;
// Accepted on main, taken by the PTZ thread.
std::atomic<int> g_pending{-1};
// The PTZ thread's connection and the record gathered so far.
int g_conn = -1;
uint8_t g_buffer[PTZ_ONVIF_RECORD_SIZE];
int g_have = 0;

void close_conn() {
  if (g_conn >= 0) close(g_conn);
  g_conn = -1;
  g_have = 0;
}

// A double of the record as an integer: truncated, NaN as 0, clamped.
int whole(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

int sign_of(const uint8_t* field) {
  const float f = static_cast<float>(ptzOnvif_GetDouble(field));
  return f > 0 ? 1 : f < 0 ? -1 : 0;
}

int move_action(const PtzOnvifRecord& r) {
  if (int f = sign_of(r.focus_velocity)) return f > 0 ? 26 : 27;
  if (int i = sign_of(r.iris_velocity)) return i > 0 ? 28 : 29;
  if (int z = sign_of(r.zoom_velocity)) return z > 0 ? 24 : 25;
  static const int kTable[3][3] = {
      // tilt > 0, 0, < 0
      {100, 22, 103},  // pan > 0
      {20, 40, 21},    // pan 0
      {101, 23, 102},  // pan < 0
  };
  const int pan = sign_of(r.pan_velocity), tilt = sign_of(r.tilt_velocity);
  return kTable[1 - pan][1 - tilt];
}

void continuous_move(const PtzOnvifRecord& r) {
  const int action = move_action(r);
  const int type = g_ptz.sensorType;
  if (g_ptz.domePresent || type == 1 || type == 3) {
    const double t = ptzOnvif_GetDouble(r.timeout_ms);
    // A time-out below 1 ms (or not a number) sends the move once.
    const int ms = t >= 1 ? whole(t) : 0;
    ptzctrl_send_command(g_ptzDomeLine.load(), action, ms ? 1 : 0, ms);
    streamerPTZ_NoteAction(action, ms != 0);
  } else if (type == 2 || type == 4 || type == 5) {
    {
      PtzModuleLock lock;
      streamerPTZ_LensOnvifRecord(action, 0);
    }
    streamerPTZ_NoteAction(action, false);
  }
}

void focus_move(const PtzOnvifRecord& r) {
  if (g_ptz.sensorModelNumber != 4) return;
  int32_t mode, speed;
  {
    std::lock_guard<std::mutex> l(g_currsetLock);
    mode = g_currset.image.af_mode;
    speed = static_cast<int16_t>(g_currset.image.af_speed);
  }
  const int f = sign_of(r.focus_velocity);
  // A block exchange like any other: never beside the codec thread's.
  PtzModuleLock lock;
  if (f == 0) {
    ispFCB_FocusStop();
    return;
  }
  if (mode < 3) ispFCB_SetFocusAuto(0);
  if (f > 0)
    ispFCB_FocusFar(speed);
  else
    ispFCB_FocusNear(speed);
}

void position_status(PtzOnvifRecord* r, int conn) {
  uint8_t pos[12] = {};
  {
    PtzModuleLock lock;
    ptzS2C_RemotePositionGet(g_ptzDomeLine.load(), pos);
  }
  ptzOnvif_PutI32(r->pan_position, pos[0] << 16 | pos[1] << 8 | pos[2]);
  ptzOnvif_PutI32(r->tilt_position, pos[3] << 16 | pos[4] << 8 | pos[5]);
  ptzOnvif_PutI32(r->zoom_position, pos[6] << 8 | pos[7]);
  if (conn < 0 || NU_SendAll(conn, r, PTZ_ONVIF_RECORD_SIZE, 3) != PTZ_ONVIF_RECORD_SIZE)
    PTZ_ERR("cannot send ptz parameter to ONVIF \n");
}

void absolute_position(const PtzOnvifRecord& r) {
  const uint32_t pan = ptzOnvif_GetU32(r.pan_position), tilt = ptzOnvif_GetU32(r.tilt_position),
                 zoom = ptzOnvif_GetU32(r.zoom_position);
  const uint8_t pos[12] = {uint8_t(pan >> 16), uint8_t(pan >> 8), uint8_t(pan),       uint8_t(tilt >> 16),
                           uint8_t(tilt >> 8), uint8_t(tilt),     uint8_t(zoom >> 8), uint8_t(zoom)};
  PtzModuleLock lock;
  ptzS2C_RemotePositionSet(g_ptzDomeLine.load(), pos);
}

}  // namespace

int ptzOnvif_Start() {
  g_listen = streamerPTZ_CreateServerSocket(kPath);
  if (g_listen < 0) return -1;
  g_listenEvent = add_fd_event(g_listen, 0, 0, AddOnvifUser, nullptr);
  if (g_listenEvent <= 0) {
    ptzOnvif_Stop();
    return -1;
  }
  return 0;
}

void ptzOnvif_Stop() {
  if (g_listenEvent > 0) remove_event(g_listenEvent);
  g_listenEvent = 0;
  if (g_listen >= 0) close(g_listen);
  g_listen = -1;
  const int pending = g_pending.exchange(-1);
  if (pending >= 0) close(pending);
  close_conn();
}

void AddOnvifUser(int fd, void*) {
  const int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) PTZ_ERR("unable to accept %s\n", "event server");
    return;
  }
  // A connection the thread has not taken yet is nobody else's: replaced.
  const int old = g_pending.exchange(conn);
  if (old >= 0) close(old);
}

int ptzOnvif_Connection() { return g_conn; }

int ptzOnvif_Poll() {
  const int fresh = g_pending.exchange(-1);
  if (fresh >= 0) {
    close_conn();
    g_conn = fresh;
  }
  if (g_conn < 0) return 0;
  for (;;) {
    const ssize_t n = recv(g_conn, g_buffer + g_have, size_t(PTZ_ONVIF_RECORD_SIZE - g_have), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n <= 0) {
      close_conn();
      return 0;
    }
    g_have += static_cast<int>(n);
    if (g_have < PTZ_ONVIF_RECORD_SIZE) continue;
    g_have = 0;
    PtzOnvifRecord rec;
    std::memcpy(&rec, g_buffer, sizeof rec);
    ptzOnvif_Serve(&rec, g_conn);
    return 1;
  }
}

void ptzOnvif_Serve(PtzOnvifRecord* rec, int conn) {
  if (!rec) return;
  const bool dome3 = g_ptz.domePresent && g_ptz.sensorModelNumber == 3;
  switch (ptzOnvif_GetI32(rec->command)) {
    case PTZ_ONVIF_CONTINUOUS_MOVE: continuous_move(*rec); break;
    case PTZ_ONVIF_DEFAULT_SPEEDS:
      ptzctrl_set_param(2, whole(ptzOnvif_GetDouble(rec->default_pan_speed)));
      ptzctrl_set_param(3, whole(ptzOnvif_GetDouble(rec->default_tilt_speed)));
      break;
    case PTZ_ONVIF_GOTO_PRESET:
    case PTZ_ONVIF_SET_PRESET:
    case PTZ_ONVIF_REMOVE_PRESET: {
      const int32_t c = ptzOnvif_GetI32(rec->command);
      ptzctrl_set_param(4, ptzOnvif_GetI32(rec->preset));
      ptzctrl_send_command(g_ptzDomeLine.load(), c == 3 ? 75 : c == 5 ? 74 : 77, 0, 0);
      break;
    }
    case PTZ_ONVIF_FOCUS_MOVE: focus_move(*rec); break;
    case PTZ_ONVIF_POSITION_STATUS:
      if (dome3) position_status(rec, conn);
      break;
    case PTZ_ONVIF_ABSOLUTE_POSITION:
      if (dome3) absolute_position(*rec);
      break;
    default: break;
  }
}
