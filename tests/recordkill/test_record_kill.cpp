// The real streamer records stream 0 of the virtual chip on a card in its
// camera root and is killed with SIGKILL at a random moment, three times over.
// After each kill every block that was listed before it is still listed and
// the card agrees with itself (Python reader); the next start opens the card
// cleanly and records on after the last good block; at the end the search
// service lists every minute and the library's search finds every second that
// was recorded before the kills.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "camera_harness.h"
#include "default_setting.h"
#include "frontend_child.h"
#include "kandor_host.h"
#include "record_read.h"
#include "storage.h"
#include "sysutil.h"

GlobalSetting g_currset;  // the card's record section, for the library's search here

namespace {

std::string run(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

using Block = std::tuple<int, int, uint32_t, uint32_t>;  // file, block, date, time HHMMSSmmm

class RecordKill : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Pictures and recorded seconds follow the real clock here.
    unsetenv("CAMERA_FAKE_CLOCK");
    gs_default_image(&image_);
    image_.network.rtsp_port = free_tcp_port();
    image_.audio.en = 0;
    StreamRecord& r = image_.stream[0];
    r.en = 1;
    r.codec = 1;
    r.width = 320;
    r.height = 240;
    r.fps = 10;
    r.maxfps = 30;
    r.br = 2000000;
    r.gop = 10;
    for (int i = 1; i < 4; ++i) image_.stream[i].en = 0;
    // A card of three record files, made the way the settings owner makes one.
    std::memset(&g_currset.record, 0, sizeof g_currset.record);
    std::memcpy(g_currset.record.device_folder, "CARD01", 6);
    host_make_parent_dirs(cam_.root() + "/mnt/sd/record/x");
    StorageInfo info{};
    ASSERT_EQ(strg_create_files(&info, 3), 1);
    info.status = STRG_READY;
    g_currset.record.storage = info;
    RecordSetting& rs = g_currset.record;
    rs.record_enable = 1;
    rs.storage_state = 6;
    rs.record_overwrite = 1;
    rs.record_continuous = 1;
    rs.record_stream_kind = 1;
    image_.record = rs;
    dir_ = cam_.root() + "/mnt/sd/record/CARD01";
    cam_.write_model("sensor_type=1\n");
    cam_.write_file("/mnt/user/conf.d/secure", "enable=0\n");
    cam_.write_file("/usr/www/pass", "pw123\n");
    cam_.write_file("/dev/mmcblk0", "");
    cam_.create_segments(&image_);
  }

  void start() {
    cam_.start(STREAMER_BIN);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(122, &h)) << cam_.child_log();
  }

  std::set<Block> blocks() {
    std::set<Block> out;
    std::istringstream in(run("python3 '" CARD_READER "' seconds '" + dir_ + "' 2>&1"));
    int f, b;
    uint32_t d, t;
    while (in >> f >> b >> d >> t) out.insert({f, b, d, t});
    return out;
  }

  // Waits (bounded, real time) until the card lists more than n blocks.
  std::set<Block> wait_blocks(size_t n, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::set<Block> b;
    while (std::chrono::steady_clock::now() < end) {
      b = blocks();
      if (b.size() > n) return b;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the card lists " << b.size() << " blocks, waited for more than " << n << "\n" << cam_.child_log();
    return b;
  }

  int verify() {
    int rc = -1;
    std::string out = run("python3 '" CARD_READER "' verify '" + dir_ + "' 2>&1", &rc);
    if (rc != 0) ADD_FAILURE() << out;
    return rc;
  }

  GlobalSetting image_{};
  CameraHarness cam_;
  std::string dir_;
};

TEST_F(RecordKill, KilledWhileRecordingLosesNoListedSecond) {
  std::mt19937 rng(std::random_device{}());
  std::set<Block> listed;  // every block seen listed before a kill
  for (int round = 0; round < 3; ++round) {
    start();
    size_t before = listed.size();
    std::set<Block> now = wait_blocks(before + 2);
    for (const Block& b : listed) EXPECT_TRUE(now.count(b)) << "round " << round << ": block lost on restart";
    // Somewhere inside a second, so that some kills land in a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1000));
    std::set<Block> seen = blocks();
    cam_.kill_child(SIGKILL);
    EXPECT_EQ(cam_.wait_exit(), -1000 - SIGKILL);
    std::set<Block> after = blocks();
    for (const Block& b : seen) EXPECT_TRUE(after.count(b)) << "round " << round << ": block lost by the kill";
    EXPECT_EQ(verify(), 0) << "round " << round;
    listed.insert(after.begin(), after.end());
  }
  ASSERT_GE(listed.size(), 6u);

  // A last start: it opens the card cleanly and records on after the last block.
  start();
  std::set<Block> fin = wait_blocks(listed.size() + 1);
  for (const Block& b : listed) EXPECT_TRUE(fin.count(b)) << "block lost on the last start";
  // The search service of the running streamer, through the front end: every
  // minute recorded before the kills is in its calendar.
  {
    FrontendChild fe;
    std::set<std::pair<int, int>> minutes;  // (hour, minute) of the one day
    uint32_t day = std::get<2>(*listed.begin());
    for (const Block& b : listed) {
      ASSERT_EQ(std::get<2>(b), day) << "recorded across midnight: run again";
      minutes.insert({int(std::get<3>(b) / 10000000), int(std::get<3>(b) / 100000 % 100)});
    }
    for (auto [h, m] : minutes) {
      std::string q = "method=get_hour&year=" + std::to_string(day / 10000) +
                      "&month=" + std::to_string(day / 100 % 100) + "&day=" + std::to_string(day % 100) +
                      "&hour=" + std::to_string(h);
      std::string body = run("curl -s --max-time 20 -u admin:pw123 '" + fe.base() + "/playback/search.php?" + q + "'");
      size_t at = body.find("&minute_list=");
      ASSERT_NE(at, std::string::npos) << body;
      std::vector<int> list;
      std::istringstream in(body.substr(at + 13));
      for (int v; in >> v;) {
        list.push_back(v);
        if (in.peek() == ',') in.get();
      }
      ASSERT_EQ(list.size(), 60u) << body;
      EXPECT_GT(list[m], 0) << "minute " << h << ":" << m << " missing: " << body;
    }
  }
  cam_.kill_child(SIGTERM);
  EXPECT_EQ(cam_.wait_exit(), 0) << cam_.child_log();
  EXPECT_EQ(verify(), 0);

  // The library's search finds each second recorded before the kills.
  g_currset.record.storage.status = STRG_READY;
  for (const Block& b : listed) {
    SapiPosition pos{};
    uint32_t date = std::get<2>(b), time = std::get<3>(b);
    ASSERT_EQ(get_stream_block_header(date, time, 1, 0, &pos), 1) << date << " " << time;
    EXPECT_EQ(pos.file, std::get<0>(b));
    EXPECT_EQ(pos.header.block.date, date);
    EXPECT_EQ(pos.header.block.time, time);
  }
}

}  // namespace
