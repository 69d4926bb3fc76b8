// Recorder write throughput: seconds of large H.264-like slices go through the
// intake, the "record" thread and the writer onto a fresh card in DIR; then dd
// writes the same amount in blocks of one recorded second, each durable before
// the next, into a sparse file on the same file system (the record files are
// sparse too). Pairs of runs alternate; prints the medians of MB/s of both,
// of their ratio, and of the CPU seconds of the "record" thread per recorded
// megabit.
//
//   record_write_bench DIR [seconds] [slice MiB] [runs]
// The card lives in DIR/record_write_bench, which the bench makes and removes;
// nothing else in DIR is touched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
  // The record thread takes a frame in a millisecond or more: a poll each
  // millisecond keeps the queue from running dry without the feeder's wake-ups
  // taking a share of the machine that the camera's RTP writer does not take.
  while (GetRecordStrmCount() >= 12) usleep(1000);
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

// One recorded second as the recorder writes it: five slices with their
// start codes, the SPS and PPS in front of the IDR (each with a start code),
// five 60-byte frame headers and the block's stream header and header copy.
uint64_t batch_bytes(size_t slice) {
  return 5 * (uint64_t(slice) + 4) + (kSps.size() + 4) + (kPps.size() + 4) + 5 * 60 + 96 + 168;
}

// A fresh card in root: the folder, the device file and the record files
// (sparse, as storage creation makes them).
bool make_card(const fs::path& card, uint32_t files) {
  std::error_code ec;
  fs::remove_all(card, ec);
  if (!fs::create_directories(card / "mnt/sd/record", ec) || !fs::create_directories(card / "dev", ec)) {
    std::fprintf(stderr, "cannot make %s: %s\n", card.c_str(), ec.message().c_str());
    return false;
  }
  std::ofstream(card / kMarker).put('\n');
  std::ofstream(card / "dev/mmcblk0").flush();
  setenv("CAMERA_ROOT", card.c_str(), 1);
  std::memcpy(g_currset.record.device_folder, "BENCH0", 6);
  StorageInfo info{};
  if (strg_create_files(&info, files) != 1) return false;
  info.status = STRG_READY;
  std::memcpy(&g_currset.record.storage, &info, sizeof info);
  RecordSetting& r = g_currset.record;
  r.record_enable = 1;
  r.storage_state = 6;
  r.record_overwrite = 1;
  r.record_continuous = 1;
  sync();  // the card's creation is not part of the timed run
  return true;
}

struct RecordRun {
  double seconds;  // wall time from the first frame until the last second is on the card
  double cpu;      // CPU seconds of the "record" thread over it
  bool ok;
};

// Records `seconds` seconds of five slices each (plus the three seconds the
// ring holds back) on the card made last.
RecordRun record(int seconds, size_t slice) {
  int64_t t0 = 1383646800;  // 2013-11-05 10:20:00 UTC
  host_clock_override(t0 * 1000000);
  RecordSetting& r = g_currset.record;
  REC_Init();
  Record_Setup_Info(&r);
  Record_Setup(&r);
  if (!REC_Start("bench")) return {0, 0, false};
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
  return {std::chrono::duration<double>(w1 - w0).count(), cpu1 - cpu0, true};
}

// The raw limit: dd writes count blocks of bs bytes, each durable before the
// next (oflag=dsync: data and the metadata needed to read it back, as the
// recorder's flush of each second), into a sparse file of the whole size on
// the same file system. Wall seconds, or -1 when dd failed.
double run_dd(const std::string& file, uint64_t bs, int count) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, off_t(bs * uint64_t(count))) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  sync();  // making the file is not part of the timed run
  std::string of = "of=" + file, b = "bs=" + std::to_string(bs), c = "count=" + std::to_string(count);
  auto d0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execlp("dd", "dd", "if=/dev/zero", of.c_str(), b.c_str(), c.c_str(), "oflag=dsync", "conv=notrunc",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  auto d1 = std::chrono::steady_clock::now();
  unlink(file.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(d1 - d0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchUsage usage{argv[0],
                         "DIR [seconds] [slice MiB] [runs]\n"
                         "  Records `seconds` (1-3600, default 40) seconds of five slices of `slice MiB`\n"
                         "  (0.01-64, default 1) onto a fresh simulated card in DIR/record_write_bench,\n"
                         "  and writes as much with dd on the same file system; `runs` (1-20, default 3)\n"
                         "  pairs alternate which side goes first, and the medians are printed. DIR must\n"
                         "  be an existing folder."};
  usage.reject_options(argc, argv);
  if (argc < 2 || argc > 5) usage.fail("expected DIR and at most three numbers");
  struct stat st {};
  if (stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) usage.fail(std::string("no folder ") + argv[1]);
  const int seconds = int(argc > 2 ? usage.number(argv[2], "seconds", 1, 3600) : 40);
  const size_t slice = size_t((argc > 3 ? usage.fraction(argv[3], "slice MiB", 0.01, 64) : 1.0) * 1048576);
  const int runs = int(argc > 4 ? usage.number(argv[4], "runs", 1, 20) : 3);
  const fs::path card = fs::absolute(argv[1]) / kCardDir;
  std::error_code ec;
  if (fs::exists(card, ec)) {
    if (!fs::exists(card / kMarker, ec))
      usage.fail(card.string() + " exists and is not the bench's own: remove it first");
    fs::remove_all(card, ec);
  }
  setenv("TZ", "UTC", 1);
  tzset();
  const uint64_t per_second = batch_bytes(slice);
  const uint32_t files = uint32_t(per_second * uint64_t(seconds) / 120000000ull + 2);
  const double bytes = double(per_second) * seconds;  // seconds flushed to the card, and dd's amount
  std::vector<double> rec_mbs, dd_mbs, ratios, cpus;
  // Warm-up, not measured: in a virtual machine the first touch of a guest
  // page costs the host a fault, and a writer on page cache memory that was
  // never used runs several times slower than one on pages freed before. One
  // write of the run's size leaves that many used pages free for the runs.
  {
    fs::create_directories(card / "mnt/sd/record", ec);
    std::ofstream(card / kMarker).put('\n');
    if (run_dd((card / "mnt/sd/record/dd.bin").string(), per_second, seconds) <= 0) {
      std::fprintf(stderr, "%s: dd failed\n", argv[0]);
      return 1;
    }
    fs::remove_all(card, ec);
    sync();
  }
  for (int i = 0; i < runs; ++i) {
    // Both sides start alike: what the side before wrote is deleted and the
    // file system synced (with online discard the deletion costs the next
    // writer), and every other pair runs dd first so that a drift of the
    // machine's load favours neither.
    RecordRun r{};
    double dd_s = -1;
    auto rec_side = [&] {
      if (make_card(card, files)) r = record(seconds, slice);
      fs::remove_all(card, ec);
      sync();
    };
    auto dd_side = [&] {
      fs::create_directories(card / "mnt/sd/record", ec);
      std::ofstream(card / kMarker).put('\n');
      dd_s = run_dd((card / "mnt/sd/record/dd.bin").string(), per_second, seconds);
      fs::remove_all(card, ec);
      sync();
    };
    if (i % 2) {
      dd_side();
      rec_side();
    } else {
      rec_side();
      dd_side();
    }
    if (!r.ok) return 1;
    if (dd_s <= 0) {
      std::fprintf(stderr, "%s: dd failed\n", argv[0]);
      return 1;
    }
    rec_mbs.push_back(bytes / 1e6 / r.seconds);
    dd_mbs.push_back(bytes / 1e6 / dd_s);
    ratios.push_back(rec_mbs.back() / dd_mbs.back());
    cpus.push_back(r.cpu);
    std::printf("run %d: recorder %.1f MB/s (%.2f s), dd %.1f MB/s (%.2f s), ratio %.2f, record thread CPU %.3f s\n",
                i + 1, rec_mbs.back(), r.seconds, dd_mbs.back(), dd_s, ratios.back(), r.cpu);
    std::fflush(stdout);
  }
  double rec = median(rec_mbs), dd = median(dd_mbs), cpu = median(cpus);
  std::printf("recorded: %d s of card time, %.1f MB per run, median of %d runs = %.1f MB/s\n", seconds, bytes / 1e6,
              runs, rec);
  std::printf("record thread CPU: %.3f s, %.5f CPU-s per recorded Mbit\n", cpu, cpu / (bytes * 8 / 1e6));
  std::printf("dd oflag=dsync conv=notrunc bs=%llu into a sparse file: median = %.1f MB/s\n",
              (unsigned long long)per_second, dd);
  double log_sum = 0;
  for (double x : ratios) log_sum += std::log(x);
  std::printf("ratio recorder/dd: %.2f (median of the runs' ratios; geometric mean %.2f, lowest %.2f, highest %.2f)\n",
              median(ratios), std::exp(log_sum / double(ratios.size())),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  fs::remove_all(card, ec);
  return 0;
}
