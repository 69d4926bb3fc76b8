// Helpers of the recorder tests: a private camera root with a card, the
// injectable clock, NAL units fed through the intake, and the Python reader.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "global_setting.h"
#include "kandor_host.h"
#include "recorder.h"
#include "storage.h"

extern GlobalSetting g_currset;

namespace rt {

using Bytes = std::vector<uint8_t>;

// Baseline SPS of 320x240 and of 160x240 (hand-encoded), a PPS.
inline const Bytes kSps320x240 = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x07, 0xE4};
inline const Bytes kSps160x240 = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x0A, 0x1F, 0x90};
inline const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};

inline Bytes slice(uint8_t nal_header, size_t len, uint8_t fill) {
  Bytes b(len, fill);
  b[0] = nal_header;
  return b;
}

inline std::string shell_out(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::string source_dir() { return MEDIAVAULT_TEST_DIR; }

// Seconds since 1970 of a UTC date and time (the tests run with TZ=UTC).
inline int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm));
}

// Runs the Python reader's self-consistency check of the card (every list
// entry describes the data at its offset; indexes point only at listed blocks).
inline int verify_card(const std::string& dir) {
  int rc = -1;
  std::string out = shell_out("python3 '" + source_dir() + "/card_reader.py' verify '" + dir + "' 2>&1", &rc);
  if (rc != 0) ADD_FAILURE() << out;
  return rc;
}

// A camera root under /dev/shm with a card of n record files in "CARD01".
struct Card {
  std::string root;
  std::string dir;  // host path of the device folder

  explicit Card(uint32_t files, bool make = true) {
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/dev/shm/mvtest.XXXXXX";
    root = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root.c_str(), 1);
    std::memset(&g_currset.record, 0, sizeof g_currset.record);
    std::memcpy(g_currset.record.device_folder, "CARD01", 6);
    host_make_parent_dirs(root + "/dev/mmcblk0");
    FILE* f = std::fopen((root + "/dev/mmcblk0").c_str(), "w");
    if (f) std::fclose(f);
    host_make_parent_dirs(root + "/mnt/sd/record/x");
    dir = root + "/mnt/sd/record/CARD01";
    if (make) {
      StorageInfo info{};
      EXPECT_EQ(strg_create_files(&info, files), 1);
      info.status = STRG_READY;
      std::memcpy(&g_currset.record.storage, &info, sizeof info);
    }
    RecordSetting& r = g_currset.record;
    r.record_enable = 1;
    r.storage_state = 6;
    r.record_overwrite = 1;
    r.record_continuous = 1;
    r.record_stream_kind = 1;
  }
  ~Card() {
    host_clock_override(0);
    if (!getenv("MV_KEEP_CARD")) shell_out("rm -rf '" + root + "'");
  }
  // Python reader against a golden file of tests/golden.
  int check(const std::string& golden) {
    int rc = -1;
    std::string out = shell_out("python3 '" + source_dir() + "/card_reader.py' check '" + dir + "' '" + source_dir() +
                                    "/golden/" + golden + "' 2>&1",
                                &rc);
    if (rc != 0) ADD_FAILURE() << out;
    return rc;
  }
  int verify() { return verify_card(dir); }
};

// Waits until the record thread has taken every queued frame and finished its turn.
inline void wait_idle() {
  for (int i = 0; i < 200000; ++i) {
    if (GetRecordStrmCount() == 0 && GetEventStrmCount() == 0) {
      { std::lock_guard turn(g_record.loop_lock); }
      if (GetRecordStrmCount() == 0 && GetEventStrmCount() == 0) return;
    }
    usleep(100);
  }
  ADD_FAILURE() << "record thread did not drain its queues";
}

inline int feed(const Bytes& nal, int64_t at_us, bool wait = true) {
  host_clock_override(at_us);
  RecordFrame f{};
  f.media = 0;
  f.codec_id = REC_CODEC_H264;
  f.nal_type = nal[0] & 0x1F;
  f.frame_kind = f.nal_type == 5 ? 1 : 0;
  f.payload = nal.data();
  f.nal_length = static_cast<uint32_t>(nal.size());
  int r = GetRecordFrame(&f, 0);
  if (wait) wait_idle();
  return r;
}

// One second of a 25 fps stream with its IDR first: SPS, PPS, IDR at .000,
// then P slices every 40 ms (the gate keeps four of them).
inline void feed_second(int64_t sec, size_t idr_len = 20, size_t p_len = 20, const Bytes& sps = kSps320x240,
                        int p_count = 6) {
  int64_t t = sec * 1000000;
  feed(sps, t);
  feed(kPps, t);
  feed(slice(0x65, idr_len, 0xAA), t);
  for (int i = 1; i <= p_count; ++i) feed(slice(0x41, p_len, static_cast<uint8_t>(i)), t + i * 40000);
}

// Recorder started the way the streamer does, then switched on by the setting check.
inline void start_recorder() {
  host_clock_override(utc(2013, 11, 5, 10, 0, 0) * 1000000);
  REC_Init();
  Record_Setup_Info(&g_currset.record);
  Record_Setup(&g_currset.record);
  ASSERT_EQ(REC_Start("00:11:22:33:44:55"), 1);
  Record_Setup_Check();
  ASSERT_EQ(g_record.active.load(), 1);
}

inline void stop_recorder() { REC_Stop(); }

}  // namespace rt
