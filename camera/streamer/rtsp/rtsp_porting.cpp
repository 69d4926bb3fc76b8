// Porting layer of the live RTSP server: the settings pointer, log lines,
// time, sockets and random words.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "global_setting.h"
#include "kandor.h"
#include "rtsp_internal.h"
#include "streamer.h"

namespace {
// The server reads its configuration through one shared pointer, which stays null until
// RTSPServerPortingSetSetting stores it. rtsp_settings copies the needed fields under
// g_currsetLock, so callers work on a private snapshot with no lock held; while the pointer is
// null they get default values. The log functions format into a 1024-byte buffer, which cuts
// longer text, and write to stderr.
std::atomic<GlobalSetting*> g_rtspSetting{nullptr};

void vlog_line(bool error, const char* src, int line, const char* fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), fmt, ap);
  if (error)
    std::fprintf(stderr, CAM_ERR_ON CAM_LOG_PREFIX "!!!ERROR!!! : %s" CAM_COLOR_OFF, RTSP_TAG, src, line, text);
  else
    std::fprintf(stderr, CAM_LOG_PREFIX "!!!INFO!!! : %s", RTSP_TAG, src, line, text);
}
}  // namespace

void RTSPServerPortingSetSetting(GlobalSetting* setting) { g_rtspSetting.store(setting); }

GlobalSetting* RTSPServerPortingGetSetting() { return g_rtspSetting.load(); }

void rtsp_log_error(const char* src, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog_line(true, src, line, fmt, ap);
  va_end(ap);
}

void rtsp_log_info(const char* src, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog_line(false, src, line, fmt, ap);
  va_end(ap);
}

void rtsp_log_system(int syslog_level, const char* src, int line, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign inside it is not read as a format a
  // second time.
  cam_syslog(syslog_level, "%s", text);
  PrintYAFFSDeveloperLog(syslog_level, "%s", text);
  std::fprintf(stderr, CAM_ERR_ON CAM_LOG_PREFIX "!!!ERROR!!! : %s" CAM_COLOR_OFF, RTSP_TAG, src, line, text);
}

int64_t rtsp_now_seconds() { return host_now_us() / 1000000; }

void rtsp_close_socket(int fd) {
  if (fd < 0) return;
  // Shutting down first wakes a thread blocked on this socket, which close alone need not do on
  // Linux.
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// The descriptor stays open, so its number cannot be reused while another thread still holds it;
// the owner must still close it.
void rtsp_shutdown_socket(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

uint32_t rtsp_random32() {
  uint32_t v = 0;
  // A failure (-1) and a short read both compare unequal here.
  if (getrandom(&v, sizeof(v), 0) != sizeof(v)) {
    // Never expected on Linux; fall back to the clock's fraction.
    v = static_cast<uint32_t>(host_now_us() * 2654435761u);
  }
  return v;
}

void rtsp_settings(RtspSettings* out) {
  *out = RtspSettings{};
  GlobalSetting* gs = g_rtspSetting.load();
  if (!gs) return;
  std::lock_guard<std::mutex> lock(g_currsetLock);
  out->rtp_start_port = gs->rtp.rtp_start_port;
  out->rtp_end_port = gs->rtp.rtp_end_port;
  for (int i = 0; i < 4; ++i) {
    out->mcast_enable[i] = gs->rtp.rtp_mcast_enable[i];
    std::memcpy(out->mcast_ip[i], gs->rtp.rtp_mcast_ip[i], 15);
    out->mcast_ip[i][15] = 0;
    out->mcast_port[i] = gs->rtp.rtp_mcast_port[i];
    out->mcast_ttl[i] = gs->rtp.rtp_mcast_ttl[i];
    out->mcast_always[i] = gs->rtp.rtp_mcast_always_enable[i];
  }
  out->audio_en = gs->audio.en;
  out->twoway_en = gs->audio.twoway_en;
  out->dscp_stream = gs->qos.dscp_stream;
  std::memcpy(out->net_name, gs->head.net_name, sizeof(gs->head.net_name));
  out->net_name[32] = 0;
  out->record_enable = gs->record.record_enable;
}

// Null and unknown names give 0, so the result can index the four-entry arrays of RtspSettings
// unchecked.
int rtsp_session_index(const char* name) {
  if (!name) return 0;
  if (std::strcmp(name, "stream0") == 0) return 0;
  if (std::strcmp(name, "stream1") == 0) return 1;
  if (std::strcmp(name, "stream2") == 0) return 2;
  if (std::strcmp(name, "stream3") == 0) return 3;
  return 0;
}
