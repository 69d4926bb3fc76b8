// Once-a-second CPU load sample from "/proc/stat"; a low idle share raises the
// CPU-high flag that the playback senders back off on.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kandor_host.h"
#include "sysutil.h"

namespace {

// cur and prev hold running totals, so only their difference says anything about load. shares
// holds that difference in percent and is valid once judged is set.
struct CpuSample {
  unsigned long long cur[8];
  unsigned long long prev[8];
  int64_t last_sec;  // 0 = none
  FILE* stat;
  int shares[8];
  bool judged;
};

CpuSample g_cpu;
std::mutex g_cpu_lock;
std::atomic<int> g_cpu_high{0};

void read_sample() {
  if (!g_cpu.stat) {
    g_cpu.stat = std::fopen(host_path(SYS_PROC_STAT).c_str(), "re");
    if (!g_cpu.stat) return;
  }
  // Going back to the start and dropping the buffered text makes the next fgets fetch fresh
  // counters through the same open file.
  std::rewind(g_cpu.stat);
  std::fflush(g_cpu.stat);
  char line[321];
  std::memset(g_cpu.cur, 0, sizeof g_cpu.cur);
  if (!std::fgets(line, sizeof line, g_cpu.stat)) return;
  unsigned long long* c = g_cpu.cur;
  std::sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6],
              &c[7]);
}

// Keeps the open file across the clearing, which would otherwise lose the handle. The caller holds
// g_cpu_lock.
void reset() {
  FILE* keep = g_cpu.stat;
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.stat = keep;
  g_cpu_high.store(0);
}

}  // namespace

int system_cpu_load_init() {
  std::lock_guard lk(g_cpu_lock);
  reset();
  return 1;
}

// Judges load only when the last sample is exactly one second old. With calls at seconds 10, 11
// and 13, the first takes a baseline, the second judges, and the third starts over with the flag
// cleared.
int system_cpu_load_check() {
  std::lock_guard lk(g_cpu_lock);
  int64_t now = host_now_us() / 1000000;
  if (g_cpu.last_sec != 0 && now == g_cpu.last_sec + 1) {
    read_sample();
    long long d[8];
    long long total = 0;
    for (int i = 0; i < 8; ++i) {
      d[i] = static_cast<long long>(g_cpu.cur[i] - g_cpu.prev[i]);
      // Index 3 is the idle counter, which Linux may report slightly lower than before.
      if (i == 3 && d[i] < 0) d[i] = 0;
      total += d[i];
    }
    if (total < 1) total = 1;
    for (int i = 0; i < 8; ++i)
      g_cpu.shares[i] = static_cast<int>(static_cast<float>(d[i]) * 100.0f / static_cast<float>(total));
    g_cpu.judged = true;
    // Shares are truncated, so 20.9 percent idle becomes 20 and still raises the flag.
    g_cpu_high.store(g_cpu.shares[3] <= 20 ? 1 : 0);
    std::memcpy(g_cpu.prev, g_cpu.cur, sizeof g_cpu.prev);
    g_cpu.last_sec = now;
    return 1;
  }
  if (g_cpu.last_sec != 0 && now == g_cpu.last_sec) return 1;
  reset();
  read_sample();
  std::memcpy(g_cpu.prev, g_cpu.cur, sizeof g_cpu.prev);
  g_cpu.last_sec = now;
  return 1;
}

// Holds only until the next judged sample or reset overwrites it.
int Set_CPU_High(int value) {
  g_cpu_high.store(value);
  return 1;
}

int Check_CPU_High() { return g_cpu_high.load(); }

int system_cpu_load_shares(int shares[8]) {
  std::lock_guard lk(g_cpu_lock);
  if (!shares || !g_cpu.judged) return 0;
  std::memcpy(shares, g_cpu.shares, sizeof g_cpu.shares);
  return 1;
}
