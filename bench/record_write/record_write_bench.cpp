// Recorder write throughput: seconds of large H.264-like slices go through the
// intake, the "record" thread and the writer (synchronous writes, as on the
// camera) onto a card in DIR; then dd writes the same amount with the same
// sync flag on the same file system. Prints MB/s of both, the ratio, and the
// CPU seconds of the "record" thread per recorded megabit.
//
//   record_write_bench DIR [seconds] [slice MiB]
// The card lives in DIR/record_write_bench, which the bench makes and removes;
// nothing else in DIR is touched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "../bench_args.h"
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

namespace fs = std::filesystem;

constexpr const char* kCardDir = "record_write_bench";
constexpr const char* kMarker = ".record_write_bench";  // says the folder is ours to remove

// dd of count blocks of bs bytes with synchronous writes into file; 0 when it ran well.
int run_dd(const std::string& file, uint64_t bs, int count) {
  std::string of = "of=" + file, b = "bs=" + std::to_string(bs), c = "count=" + std::to_string(count);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execlp("dd", "dd", "if=/dev/zero", of.c_str(), b.c_str(), c.c_str(), "oflag=sync", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchUsage usage{argv[0],
                         "DIR [seconds] [slice MiB]\n"
                         "  Records `seconds` (1-3600, default 40) seconds of five slices of `slice MiB`\n"
                         "  (0.01-64, default 1) onto a simulated card in DIR/record_write_bench, then\n"
                         "  writes as much with dd; DIR must be an existing folder."};
  usage.reject_options(argc, argv);
  if (argc < 2 || argc > 4) usage.fail("expected DIR and at most two numbers");
  struct stat st{};
  if (stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) usage.fail(std::string("no folder ") + argv[1]);
  const int seconds = int(argc > 2 ? usage.number(argv[2], "seconds", 1, 3600) : 40);
  const size_t slice = size_t((argc > 3 ? usage.fraction(argv[3], "slice MiB", 0.01, 64) : 1.0) * 1048576);
  const fs::path card = fs::absolute(argv[1]) / kCardDir;
  std::error_code ec;
  if (fs::exists(card, ec)) {
    if (!fs::exists(card / kMarker, ec)) usage.fail(card.string() + " exists and is not the bench's own: remove it first");
    fs::remove_all(card, ec);
  }
  if (!fs::create_directories(card / "mnt/sd/record", ec) || !fs::create_directories(card / "dev", ec)) {
    std::fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], card.c_str(), ec.message().c_str());
    return 1;
  }
  std::ofstream(card / kMarker).put('\n');
  std::ofstream(card / "dev/mmcblk0").flush();
  const std::string root = card.string();
  setenv("CAMERA_ROOT", root.c_str(), 1);
  setenv("TZ", "UTC", 1);
  tzset();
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
  auto d0 = std::chrono::steady_clock::now();
  int rc = run_dd(ddf, per_second, seconds);
  auto d1 = std::chrono::steady_clock::now();
  unlink(ddf.c_str());
  double dd_s = std::chrono::duration<double>(d1 - d0).count();
  double dd_mbs = bytes / 1e6 / dd_s;
  std::printf("recorded: %d s of card time, %.1f MB in %.2f s = %.1f MB/s\n", seconds, bytes / 1e6, rec_s, rec_mbs);
  std::printf("record thread CPU: %.3f s, %.5f CPU-s per recorded Mbit\n", cpu1 - cpu0, cpu_per_mbit);
  std::printf("dd oflag=sync bs=%llu: %.1f MB in %.2f s = %.1f MB/s%s\n", (unsigned long long)per_second,
              bytes / 1e6, dd_s, dd_mbs, rc ? " (dd failed)" : "");
  std::printf("ratio recorder/dd: %.2f\n", rec_mbs / dd_mbs);
  fs::remove_all(card, ec);
  return 0;
}
