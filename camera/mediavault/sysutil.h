// Small services of the library: the CPU-load monitor, settings accessors for
// the playback RTSP code, the administrator password file and file utilities.
#pragma once
#include <cstdint>
#include <ctime>
#include <mutex>

// The lock of the process's GlobalSetting copy (g_currset): the streamer's main
// thread writes its sections under it, the library's threads read what they
// need of them under it. The streamer hands its own lock over at start-up
// (STRG_SetSettingLock, mediavault.h); until then the library uses one of its own.
std::mutex& STRG_SettingLock();

constexpr const char* SYS_PROC_STAT = "/proc/stat";
constexpr const char* SYS_ADMIN_PASS_FILE = "/usr/www/pass";

int system_cpu_load_init();
int system_cpu_load_check();
int Set_CPU_High(int value);
int Check_CPU_High();
// The shares (percent, truncated) of the last judged sample: user, nice,
// system, idle, iowait, irq, softirq, steal. 0 when none was judged yet.
int system_cpu_load_shares(int shares[8]);

struct CfgMulticast {
  uint32_t enable;
  char address[16];
  uint16_t port[3];
  uint16_t ttl;
};

int CFG_Port(int selector, int unused, uint16_t* out /* 5 */, int unused2);
int CFG_MulticastOne(int selector, int unused, int must_be_zero, CfgMulticast* out, int unused2);
int CFG_QosDSCP(int kind);
int GLB_SetDSCP(int sock, int kind);

// First line of the administrator password file without its line end.
int GetMkPasswd(char* buffer, int size);

int qx_msleep(int ms);
int qx_sleep(int seconds);
int qx_get_gmtm(time_t second, struct tm* out, int local);
int qx_remove(const char* path);
int qx_rmdir(const char* path);
int qx_open(const char* path, int flags, int mode);
int qx_close(int fd);
int qx_read(int fd, uint32_t sector, uint32_t offset, void* buf, uint32_t len);
int qx_write(int fd, uint32_t sector, uint32_t offset, const void* buf, uint32_t len);
