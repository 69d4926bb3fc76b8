// Recorder write throughput: seconds of large H.264-like slices go through the
// intake, the "record" thread and the writer (synchronous writes, as on the
// camera) onto a card in DIR; then dd writes the same amount with the same
// sync flag on the same file system. Prints MB/s of both, the ratio, and the
// CPU seconds of the "record" thread per recorded megabit.
//
//   record_write_bench DIR [seconds] [slice MiB]
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global_setting.h"
#include "kandor_host.h"
#include "recorder.h"
#include "storage.h"

GlobalSetting g_currset;

namespace {

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x07, 0xE4};
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x38, 0x80};

void feed(const std::vector<uint8_t>& nal, int64_t us) {
  host_clock_override(us);
  RecordFrame f{};
  f.codec_id = REC_CODEC_H264;
  f.nal_type = nal[0] & 0x1F;
  f.frame_kind = f.nal_type == 5;
  f.payload = nal.data();
  f.nal_length = uint32_t(nal.size());
  while (GetRecordStrmCount() >= 12) usleep(100);
  GetRecordFrame(&f, 0);
}

// utime + stime of the thread named "record", in seconds.
double record_thread_cpu() {
  DIR* d = opendir("/proc/self/task");
  double cpu = -1;
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::string base = std::string("/proc/self/task/") + e->d_name;
    char comm[32] = {};
    if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
      if (!std::fgets(comm, sizeof comm, f)) comm[0] = 0;
      std::fclose(f);
    }
    if (std::strncmp(comm, "record", 6) != 0) continue;
    if (FILE* f = std::fopen((base + "/stat").c_str(), "r")) {
      char buf[1024] = {};
      size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      buf[n] = 0;
      const char* p = std::strrchr(buf, ')');
      unsigned long long ut = 0, st = 0;
      if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) == 2)
        cpu = double(ut + st) / double(sysconf(_SC_CLK_TCK));
    }
  }
  if (d) closedir(d);
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [seconds] [slice MiB]\n", argv[0]);
    return 2;
  }
  std::string root = argv[1];
  int seconds = argc > 2 ? std::atoi(argv[2]) : 40;
  size_t slice = size_t(argc > 3 ? std::atof(argv[3]) : 1.0) * 1048576;
  setenv("CAMERA_ROOT", root.c_str(), 1);
  setenv("TZ", "UTC", 1);
  tzset();
  std::system(("rm -rf '" + root + "/mnt' && mkdir -p '" + root + "/mnt/sd/record' '" + root + "/dev' && touch '" +
               root + "/dev/mmcblk0'").c_str());
  std::memcpy(g_currset.record.device_folder, "BENCH0", 6);
  StorageInfo info{};
  uint64_t per_second = 5 * slice;
  uint32_t files = uint32_t(per_second * uint64_t(seconds) / 120000000ull + 2);
  if (strg_create_files(&info, files) != 1) return 1;
  info.status = STRG_READY;
  std::memcpy(&g_currset.record.storage, &info, sizeof info);
  RecordSetting& r = g_currset.record;
  r.record_enable = 1;
  r.storage_state = 6;
  r.record_overwrite = 1;
  r.record_continuous = 1;
  int64_t t0 = 1383646800;  // 2013-11-05 10:20:00 UTC
  host_clock_override(t0 * 1000000);
  REC_Init();
  Record_Setup_Info(&r);
  Record_Setup(&r);
  if (!REC_Start("bench")) return 1;
  Record_Setup_Check();
  std::vector<uint8_t> idr(slice, 0x5A), p(slice, 0xA5);
  idr[0] = 0x65;
  p[0] = 0x41;
  double cpu0 = record_thread_cpu();
  auto w0 = std::chrono::steady_clock::now();
  for (int s = 0; s < seconds + 3; ++s) {
    int64_t t = (t0 + s) * 1000000;
    feed(kSps, t);
    feed(kPps, t);
    feed(idr, t);
    for (int i = 1; i <= 4; ++i) feed(p, t + i * 40000);
  }
  while (GetRecordStrmCount() > 0) usleep(100);
  { std::lock_guard turn(g_record.loop_lock); }
  auto w1 = std::chrono::steady_clock::now();
  double cpu1 = record_thread_cpu();
  REC_Stop();
  double rec_s = std::chrono::duration<double>(w1 - w0).count();
  double bytes = double(per_second) * seconds;  // seconds flushed to the card
  double rec_mbs = bytes / 1e6 / rec_s;
  double cpu_per_mbit = (cpu1 - cpu0) / (bytes * 8 / 1e6);

  // The raw limit: dd of the same amount, same block size, synchronous writes.
  std::string ddf = root + "/mnt/sd/record/dd.bin";
  std::string cmd = "dd if=/dev/zero of='" + ddf + "' bs=" + std::to_string(per_second) +
                    " count=" + std::to_string(seconds) + " oflag=sync 2>/dev/null";
  auto d0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto d1 = std::chrono::steady_clock::now();
  unlink(ddf.c_str());
  double dd_s = std::chrono::duration<double>(d1 - d0).count();
  double dd_mbs = bytes / 1e6 / dd_s;
  std::printf("recorded: %d s of card time, %.1f MB in %.2f s = %.1f MB/s\n", seconds, bytes / 1e6, rec_s, rec_mbs);
  std::printf("record thread CPU: %.3f s, %.5f CPU-s per recorded Mbit\n", cpu1 - cpu0, cpu_per_mbit);
  std::printf("dd oflag=sync bs=%llu: %.1f MB in %.2f s = %.1f MB/s%s\n", (unsigned long long)per_second,
              bytes / 1e6, dd_s, dd_mbs, rc ? " (dd failed)" : "");
  std::printf("ratio recorder/dd: %.2f\n", rec_mbs / dd_mbs);
  std::system(("rm -rf '" + root + "/mnt'").c_str());
  return 0;
}
