// Small platform services: locks, status files, pid files, persistent logs.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "kandor.h"

namespace {

// Opening with "w" truncates, so a file written here holds just the latest text. Missing parent
// directories are created first, which lets the status, pid and watchdog files be written on an
// empty camera root.
int write_text(const char* fixed, const char* text) {
  std::string p = host_path(fixed);
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "w");
  if (!f) return -1;
  std::fputs(text, f);
  std::fclose(f);
  return 0;
}

// One lock for the three logs, held from open to rename, so no other thread can append between the
// size check and the rotation.
std::mutex g_log_lock;

void append_log(const char* fixed, int level, const char* fmt, va_list ap) {
  std::string p = host_path(fixed);
  std::lock_guard<std::mutex> l(g_log_lock);
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "a");
  if (!f) return;
  std::fprintf(f, "<%d> ", level);
  std::vfprintf(f, fmt, ap);
  // The test looks at the format, not the expanded text: "%s" gets a newline added, "done\n" does
  // not.
  size_t n = std::strlen(fmt);
  if (n == 0 || fmt[n - 1] != '\n') std::fputc('\n', f);
  // Without the flush, fstat would miss the bytes still in the stdio buffer.
  std::fflush(f);
  struct stat st {};
  // A failed fstat counts as size 0, which skips the rotation for this call.
  const long size = fstat(fileno(f), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  std::fclose(f);
  // Bounded: the full file becomes the one older generation.
  if (size > kLogFileLimit) std::rename(p.c_str(), (p + ".1").c_str());
}

}  // namespace

long get_cur_sys() { return static_cast<long>(host_now_us() / 1000000); }

// Microseconds from since to now: since 1.5 s and now 3 s give 1500000. The result is negative
// when since lies ahead of the camera clock.
long long CalTimeDiff(const struct timeval* since) {
  if (!since) return 0;
  int64_t then = static_cast<int64_t>(since->tv_sec) * 1000000 + since->tv_usec;
  return host_now_us() - then;
}

int commLib_MutexInit(commLib_Mutex* m) { return m ? pthread_mutex_init(m, nullptr) : -1; }
int commLib_MutexLock(commLib_Mutex* m) { return m ? pthread_mutex_lock(m) : -1; }
int commLib_MutexUnlock(commLib_Mutex* m) { return m ? pthread_mutex_unlock(m) : -1; }
int commLib_MutexDestroy(commLib_Mutex* m) { return m ? pthread_mutex_destroy(m) : -1; }

// The liveness reporting itself belongs to the platform; the host only notes
// the registration.
int commLib_StartWatchdogModule(int, uint32_t module, uint32_t) {
  // The module number is padded to at least three hex digits, so 0x1f gives "watchdog_0x01f".
  char name[64];
  std::snprintf(name, sizeof(name), "/var/run/watchdog_0x%03x", module);
  return write_text(name, "registered\n");
}

// Any non-zero status is stored as "1", the one first character that CheckCodecStatus takes as on.
int SetCodecStatus(int status) { return write_text("/var/run/codec_status", status ? "1\n" : "0\n"); }

int CheckCodecStatus() {
  std::string p = host_path("/var/run/codec_status");
  FILE* f = std::fopen(p.c_str(), "r");
  if (!f) return 0;
  // An empty file gives EOF here and so reads as 0, like a missing one.
  int c = std::fgetc(f);
  std::fclose(f);
  return c == '1';
}

// The file's existence is the flag; its content is not read.
int CheckEFocusExpired() { return access(host_path("/mnt/user/conf.d/efocus_expired").c_str(), F_OK) == 0; }
int MakeEFocusExpired() { return write_text("/mnt/user/conf.d/efocus_expired", "1\n"); }

// out must have room for 32 bytes, the bound given to snprintf.
int GetMacAddr(char* out) {
  if (!out) return -1;
  std::snprintf(out, 32, "%s", host_my_mac().c_str());
  return 0;
}

// out must hold 37 bytes: 36 characters and the NUL. The MAC fills the last twelve digits, so
// 00:11:22:33:44:55 ends the text in "001122334455" and the same MAC gives the same UUID each
// time.
int cmLib_GenerateDeviceUUID(char* out) {
  if (!out) return -1;
  // Bytes that sscanf does not fill stay 0.
  unsigned b[6] = {0, 0, 0, 0, 0, 0};
  std::sscanf(host_my_mac().c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  std::snprintf(out, 37, "1e6f4f3a-0000-1000-8000-%02x%02x%02x%02x%02x%02x", b[0] & 0xff, b[1] & 0xff, b[2] & 0xff,
                b[3] & 0xff, b[4] & 0xff, b[5] & 0xff);
  return 0;
}

int pidfile_create(const char* path) {
  if (!path) return -1;
  char pid[32];
  std::snprintf(pid, sizeof(pid), "%d\n", static_cast<int>(getpid()));
  return write_text(path, pid);
}

int pidfile_remove(const char* path) { return path ? unlink(host_path(path).c_str()) : -1; }

void PrintYAFFSLog(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  append_log("/mnt/user/log/system.log", level, fmt, ap);
  va_end(ap);
}

void PrintYAFFSDeveloperLog(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  append_log("/mnt/user/log/developer.log", level, fmt, ap);
  va_end(ap);
}

void cam_syslog(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  append_log("/var/log/syslog", level, fmt, ap);
  va_end(ap);
}
