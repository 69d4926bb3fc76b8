// The two channels of the PTZ and imaging layers: 248-byte records to the
// streamer's PTZ thread on "/tmp/sckptz_onvif.0" (one lock from clearing the
// record to the end of the answer read), and dome queries, a change message
// to the system manager whose answer the PTZ thread leaves in box 237 (one
// query of ours at a time: answers carry no id).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor_host.h"
#include "onvif_ptz.h"
#include "pelmet.h"
#include "sarvo.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

constexpr const char* kPtzPath = "/tmp/sckptz_onvif.0";
constexpr int kWaitSeconds = 3;

// Guards g_record and g_ptzFd together. A 254 query writes its record and reads its answer on the
// same socket, so a second sender in between could take the wrong answer.
std::mutex g_recordLock;
PtzOnvifRecord g_record;
// -1 means not connected; send_once opens the socket on demand, so no caller has to connect first.
int g_ptzFd = -1;

// Guards g_box, g_boxOpen and the static receive buffer of ovAPI_PtzBoxQuery. It is taken before
// g_settingsLock, and code that needs both must keep that order.
std::mutex g_boxLock;
MsgBox g_box;
bool g_boxOpen = false;

// Runs under g_recordLock. Only a full record counts as sent; a short count returns -1 with the
// descriptor still open, and the caller closes it, since the stream may then hold part of a
// record.
int send_once(const PtzOnvifRecord& r) {
  if (g_ptzFd < 0) g_ptzFd = onvifMesg_ConnectPtz();
  if (g_ptzFd < 0) return -1;
  return NU_SendAll(g_ptzFd, &r, PTZ_ONVIF_RECORD_SIZE, kWaitSeconds) == PTZ_ONVIF_RECORD_SIZE ? 0 : -1;
}

// Runs under g_recordLock. Resetting to -1 is what makes the next send_once reconnect, and it
// makes a repeated call harmless.
void close_fd() {
  if (g_ptzFd >= 0) close(g_ptzFd);
  g_ptzFd = -1;
}

// Under g_recordLock: the cleared record with its command.
PtzOnvifRecord& fresh(int32_t command) {
  // One buffer serves every command, so it is zeroed first: fields a command does not set go out
  // as 0 and not as values of the previous command.
  std::memset(&g_record, 0, sizeof(g_record));
  ptzOnvif_PutI32(g_record.command, command);
  return g_record;
}

// Converting NaN or an out-of-range double to int32_t is undefined in C++, so NaN becomes 0 and
// the ends saturate. In between the fraction is dropped: 76799.5 gives 76799.
int32_t truncate_units(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// Returns a new descriptor that the caller owns, or -1 with nothing left open. It does not touch
// g_ptzFd; send_once stores the result there.
int onvifMesg_ConnectPtz() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    CAM_ERR("ONVIF", "onvifMesg", "socket error\n");
    return -1;
  }
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
    CAM_ERR("ONVIF", "onvifMesg", "socket reuseable\n");
    close(fd);
    return -1;
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = host_path(kPtzPath);
  // The copy below includes the terminating zero, so a path exactly as long as sun_path is refused
  // too.
  if (path.size() >= sizeof(a.sun_path)) {
    close(fd);
    return -1;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
    CAM_ERR("ONVIF", "onvifMesg", "connect() error: %s\n", std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Waits for an exchange in progress to finish. Code that already holds g_recordLock must use
// close_fd instead, because std::mutex is not recursive.
void onvifMesg_ClosePtz() {
  std::lock_guard<std::mutex> lock(g_recordLock);
  close_fd();
}

// Callers hold g_recordLock.
static int send_record_locked(PtzOnvifRecord* r) {
  // The retry covers sending only. A connection the streamer has closed usually shows up as a
  // failed send, and the second send_once then opens a new one.
  if (send_once(*r) != 0) {
    // The connection broke (or never was): one more, then the record is dropped.
    close_fd();
    if (send_once(*r) != 0) {
      close_fd();
      CAM_ERR("ONVIF", "onvifMesg", "CANNOT SEND PTZ COMMAND TO SERVER\n");
      return -1;
    }
  }
  // Only the position query has an answer; waiting after any other command would hold g_recordLock
  // for nothing.
  if (ptzOnvif_GetI32(r->command) != PTZ_ONVIF_POSITION_STATUS) return 0;
  // Received into a local record so that a failed or partial read leaves the caller's record as it
  // was sent.
  PtzOnvifRecord answer{};
  int got = 0;
  if (NU_RecvAll(g_ptzFd, &answer, PTZ_ONVIF_RECORD_SIZE, &got, kWaitSeconds) != 0 || got != PTZ_ONVIF_RECORD_SIZE) {
    CAM_ERR("ONVIF", "onvifMesg", "CANNOT RECV PTZ DATA FROM SERVER\n");
    // A late answer would be read as the next one's: start over.
    close_fd();
    return -1;
  }
  std::memcpy(r, &answer, sizeof(answer));
  return 0;
}

int onvifMesg_SendPtzRecord(PtzOnvifRecord* record) {
  if (!record) return -1;
  std::lock_guard<std::mutex> lock(g_recordLock);
  return send_record_locked(record);
}

// Pan and tilt run backwards: +1 is unit 0 and -1 is full scale. Pan 0 gives 153599 * 0.5 =
// 76799.5, cut to 76799; tilt 0 gives 21333; zoom 0.5 gives 8191. Tilt and zoom are clamped first,
// while pan is bounded only by truncate_units. A NaN passes the clamps and ends as unit 0.
void ovAPI_PTZ_ToUnits(double pan, double tilt, double zoom, int32_t* pu, int32_t* tu, int32_t* zu) {
  tilt = tilt < -1 ? -1 : tilt > 1 ? 1 : tilt;
  zoom = zoom < 0 ? 0 : zoom > 1 ? 1 : zoom;
  *pu = truncate_units((1 - pan) * PTZ_PAN_UNITS * 0.5);
  *tu = truncate_units((1 - tilt) * PTZ_TILT_UNITS * 0.5);
  *zu = truncate_units(zoom * PTZ_ZOOM_UNITS);
}

// Inverse of ovAPI_PTZ_ToUnits, computed in float: pan unit 0 gives 1.0 and 153599 gives -1.0.
// Nothing is clamped, so units beyond full scale give values outside the generic range.
void ovAPI_PTZ_FromUnits(int32_t pu, int32_t tu, int32_t zu, double* pan, double* tilt, double* zoom) {
  *pan = static_cast<double>(1.0f + (-2.0f * static_cast<float>(pu)) / static_cast<float>(PTZ_PAN_UNITS));
  *tilt = static_cast<double>(1.0f + (-2.0f * static_cast<float>(tu)) / static_cast<float>(PTZ_TILT_UNITS));
  *zoom = static_cast<double>(static_cast<float>(zu) / static_cast<float>(PTZ_ZOOM_UNITS));
}

void ovAPI_PTZ_ContinuousMove(float pan, float tilt, float zoom, int timeout_ms) {
  std::lock_guard<std::mutex> lock(g_recordLock);
  PtzOnvifRecord& r = fresh(PTZ_ONVIF_CONTINUOUS_MOVE);
  ptzOnvif_PutDouble(r.pan_velocity, pan);
  ptzOnvif_PutDouble(r.tilt_velocity, tilt);
  ptzOnvif_PutDouble(r.zoom_velocity, zoom);
  ptzOnvif_PutDouble(r.timeout_ms, timeout_ms);
  send_record_locked(&r);
}

void ovAPI_PTZ_AbsoluteMove(double pan, double tilt, double zoom) {
  int32_t pu, tu, zu;
  // Needs no shared state, so it is done before the lock is taken.
  ovAPI_PTZ_ToUnits(pan, tilt, zoom, &pu, &tu, &zu);
  std::lock_guard<std::mutex> lock(g_recordLock);
  PtzOnvifRecord& r = fresh(PTZ_ONVIF_ABSOLUTE_POSITION);
  ptzOnvif_PutI32(r.pan_position, pu);
  ptzOnvif_PutI32(r.tilt_position, tu);
  ptzOnvif_PutI32(r.zoom_position, zu);
  send_record_locked(&r);
}

int ovAPI_PTZ_GetPosition(double* pan, double* tilt, double* zoom) {
  // Only the streamer of the model-3 dome answers the query.
  if (ovAPI_PTZ_DomeWord() == 0 || mdlComm_GetSensorModelNumber(&g_onvif.model) != 3) return -1;
  std::lock_guard<std::mutex> lock(g_recordLock);
  // r refers to g_record, and send_record_locked copies the answer over it. The positions read
  // below are therefore the streamer's, and they must be read before the lock is released.
  PtzOnvifRecord& r = fresh(PTZ_ONVIF_POSITION_STATUS);
  if (send_record_locked(&r) != 0) return -1;
  ovAPI_PTZ_FromUnits(ptzOnvif_GetI32(r.pan_position), ptzOnvif_GetI32(r.tilt_position),
                      ptzOnvif_GetI32(r.zoom_position), pan, tilt, zoom);
  return 0;
}

void ovAPI_PTZ_SetDefaultSpeed(float pan, float tilt, float zoom) {
  std::lock_guard<std::mutex> lock(g_recordLock);
  PtzOnvifRecord& r = fresh(PTZ_ONVIF_DEFAULT_SPEEDS);
  ptzOnvif_PutDouble(r.default_pan_speed, pan);
  ptzOnvif_PutDouble(r.default_tilt_speed, tilt);
  ptzOnvif_PutDouble(r.default_zoom_speed, zoom);
  send_record_locked(&r);
}

// Shared body of the three preset commands, which differ in command number and kind: storing sends
// kind 3, recalling and clearing send 0.
static void preset_record(int32_t command, int number, uint32_t kind) {
  std::lock_guard<std::mutex> lock(g_recordLock);
  PtzOnvifRecord& r = fresh(command);
  ptzOnvif_PutU32(r.preset, static_cast<uint32_t>(number));
  ptzOnvif_PutU32(r.preset_kind, kind);
  send_record_locked(&r);
}

void ovAPI_PTZ_GotoPreset(int number) { preset_record(PTZ_ONVIF_GOTO_PRESET, number, 0); }
void ovAPI_PTZ_StorePreset(int number) { preset_record(PTZ_ONVIF_SET_PRESET, number, 3); }
void ovAPI_PTZ_ClearPreset(int number) { preset_record(PTZ_ONVIF_REMOVE_PRESET, number, 0); }

void ovAPI_IMG_FocusMove(float speed) {
  // Model 4 has a focus command of its own. Other models get a continuous move in which only the
  // focus velocity is set, so pan, tilt, zoom and timeout go out as 0.
  const bool model4 = mdlComm_GetSensorModelNumber(&g_onvif.model) == 4;
  std::lock_guard<std::mutex> lock(g_recordLock);
  PtzOnvifRecord& r = fresh(model4 ? PTZ_ONVIF_FOCUS_MOVE : PTZ_ONVIF_CONTINUOUS_MOVE);
  ptzOnvif_PutDouble(r.focus_velocity, speed);
  send_record_locked(&r);
}

// ---- dome queries ------------------------------------------------------------

int ovAPI_PtzBoxOpen() {
  // Takes g_boxLock itself, which is why ovAPI_PtzBoxQuery calls it before locking. After a failed
  // open g_boxOpen stays false, so the next query tries again.
  std::lock_guard<std::mutex> lock(g_boxLock);
  if (g_boxOpen) return 0;
  const int rc = msgOpen(&g_box, PTZ_MSGBOX, PTZ_MSGBOX_SIZE);
  if (rc < 0) {
    CAM_ERR("ONVIF", "onvif_proc", "Failed to msgOpen -- 0x%X\n", PTZ_MSGBOX);
    return -1;
  }
  g_boxOpen = true;
  return 0;
}

int ovAPI_PtzBoxQuery(uint32_t id, uint32_t param, const void* data, uint32_t length, void* answer,
                      uint32_t answer_size) {
  if (ovAPI_PtzBoxOpen() != 0) return -1;
  // Held from the send to the end of the polling, so a second query waits until this one has its
  // answer or has given up, which can take about 15 s (150 polls of 100 ms).
  std::lock_guard<std::mutex> lock(g_boxLock);
  int sent;
  {
    // The settings lock covers only the send; holding it through the polling would block other
    // users of the settings for just as long.
    std::lock_guard<std::mutex> settings(g_settingsLock);
    if (data)
      sent = onvifMesg_SendDomeBlock(g_onvif.sys_queue, id, param, data, length);
    else
      sent = onvifMesg_SendSetting(g_onvif.sys_queue, id, &param);
  }
  if (sent < 0) return -1;
  static uint8_t buffer[PTZ_MSGBOX_SIZE];  // under g_boxLock
  for (int poll = 0; poll < PTZ_BOX_POLLS; ++poll) {
    const int n = msgRecv(&g_box, buffer, sizeof(buffer));
    if (n > 0) {
      msgDone(&g_box);
      if (answer && answer_size) {
        // A short answer still returns 0 and leaves the rest of the caller's buffer untouched: 8
        // bytes for a 30-byte bitmap leave the last 22 as they were. Callers therefore zero their
        // buffers first.
        const uint32_t take = static_cast<uint32_t>(n) < answer_size ? static_cast<uint32_t>(n) : answer_size;
        std::memcpy(answer, buffer, take);
      }
      return 0;
    }
    if (n < 0) msgClear(&g_box);  // a message that cannot be read is nobody's answer
    host_sleep_us(PTZ_BOX_POLL_US);
  }
  CAM_ERR("ONVIF", "onvifMesg", "Failed to receive PTZ mesbox\n");
  // Empties the box on giving up, so that an answer already lying there is not taken for the next
  // query's.
  msgClear(&g_box);
  return -1;
}
