// Settings accessors for the playback RTSP code, the password file and file utilities.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camlog.h"
#include "global_setting.h"
#include "kandor_host.h"
#include "mediavault.h"
#include "sarvo.h"
#include "sysutil.h"

// Copies settings out of the shared g_currset into caller buffers and wraps POSIX sleep, time and
// file calls behind int results. The settings lock is reached through an atomic pointer, so
// another mutex can replace the built-in one. Paths go through host_path before they reach the
// system, and the sector read and write turn a sector plus offset into one byte position.
extern GlobalSetting g_currset;

namespace {
std::mutex g_own_setting_lock;
std::atomic<std::mutex*> g_setting_lock{&g_own_setting_lock};
}  // namespace

std::mutex& STRG_SettingLock() { return *g_setting_lock.load(); }

// Null returns to the built-in mutex. Holders of the old and the new mutex do not exclude each
// other, so switch before other threads take the lock.
void STRG_SetSettingLock(std::mutex* lock) { g_setting_lock.store(lock ? lock : &g_own_setting_lock); }

int CFG_Port(int selector, int, uint16_t* out, int) {
  if (!out) return 0;
  // A nonzero selector also gives 1 but leaves out untouched, so 1 alone does not mean the five
  // ports were filled.
  if (selector != 0) return 1;
  const GlobalSetting& g = g_currset;
  out[0] = static_cast<uint16_t>(g.network.http_port);
  out[1] = static_cast<uint16_t>(g.network.https_port);
  out[2] = static_cast<uint16_t>(g.network.rtsp_port);
  out[3] = static_cast<uint16_t>(g.rtp.rtp_start_port);
  out[4] = static_cast<uint16_t>(g.rtp.rtp_end_port);
  return 1;
}

int CFG_MulticastOne(int selector, int, int must_be_zero, CfgMulticast* out, int) {
  if (!out || must_be_zero != 0) return 0;
  if (selector != 0) return 1;
  const RtpSetting& r = g_currset.rtp;
  out->enable = r.rtp_mcast_enable[0];
  std::memset(out->address, 0, sizeof out->address);
  const void* z = std::memchr(r.rtp_mcast_ip[0], 0, sizeof r.rtp_mcast_ip[0]);
  size_t n = z ? static_cast<size_t>(static_cast<const char*>(z) - r.rtp_mcast_ip[0]) : sizeof r.rtp_mcast_ip[0];
  if (n > 15) n = 15;
  std::memcpy(out->address, r.rtp_mcast_ip[0], n);
  uint16_t port = static_cast<uint16_t>(r.rtp_mcast_port[0]);
  out->port[0] = out->port[1] = out->port[2] = port;
  out->ttl = static_cast<uint16_t>(r.rtp_mcast_ttl[0]);
  return 1;
}

int CFG_QosDSCP(int kind) {
  if (kind == 0) return g_currset.qos.dscp_stream;
  if (kind == 1 || kind == 2) return g_currset.qos.dscp_event;
  return -1;
}

int GLB_SetDSCP(int sock, int kind) {
  if (kind != 0 && kind != 1 && kind != 2) return sock;
  int v = CFG_QosDSCP(kind);
  // A DSCP of 0 or less leaves the socket as it is and hands sock back.
  if (v > 0) return NU_SetDSCP(sock, v);
  return sock;
}

int GetMkPasswd(char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = 0;
  FILE* f = std::fopen(host_path(SYS_ADMIN_PASS_FILE).c_str(), "re");
  if (!f) return -1;
  // At most size - 1 characters are read, so a longer first line is cut.
  char* got = std::fgets(buffer, size, f);
  std::fclose(f);
  if (!got || !buffer[0]) {
    buffer[0] = 0;
    return -1;
  }
  // Only a line end goes: a file without one keeps its last character.
  size_t n = std::strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = 0;
  return 0;
}

int qx_msleep(int ms) {
  // Widened before multiplying: 3000000 ms times 1000 would overflow a 32-bit int.
  host_sleep_us(int64_t(ms) * 1000);
  return 1;
}
int qx_sleep(int seconds) {
  host_sleep_us(int64_t(seconds) * 1000000);
  return 1;
}
int qx_get_gmtm(time_t second, struct tm* out, int local) {
  if (!out) return 0;
  if (local)
    localtime_r(&second, out);
  else
    gmtime_r(&second, out);
  return 1;
}
int qx_remove(const char* path) { return path && unlink(host_path(path).c_str()) == 0 ? 1 : 0; }
int qx_rmdir(const char* path) { return path && rmdir(host_path(path).c_str()) == 0 ? 1 : 0; }
int qx_open(const char* path, int flags, int mode) {
  return path ? open(host_path(path).c_str(), flags | O_CLOEXEC, mode) : -1;
}
int qx_close(int fd) {
  if (fd > 0) close(fd);
  return 1;
}

int qx_read(int fd, uint32_t sector, uint32_t offset, void* buf, uint32_t len) {
  if (fd < 0 || !buf) return 0;
  // Sector 2 with offset 10 gives byte 1034. pread takes this position directly and leaves the
  // descriptor's own file position alone.
  off_t at = off_t(sector) * 512 + offset;
  uint32_t done = 0;
  while (done < len) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + done, len - done, at + done);
    if (r < 0 && errno == EINTR) continue;
    // End of file before len bytes counts as failure too, and buf may then be partly filled.
    if (r <= 0) {
      errno = 0;
      return 0;
    }
    done += static_cast<uint32_t>(r);
  }
  return 1;
}

int qx_write(int fd, uint32_t sector, uint32_t offset, const void* buf, uint32_t len) {
  if (fd < 0 || !buf) return 0;
  off_t at = off_t(sector) * 512 + offset;
  ssize_t r;
  do {
    r = pwrite(fd, buf, len, at);
  } while (r < 0 && errno == EINTR);
  // A short write is not continued: it reports 0 although some bytes may already be in the file.
  if (r != static_cast<ssize_t>(len)) {
    std::printf("(FS_WRITE ERROR~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~`)\n");
    return 0;
  }
  return 1;
}
