// The real streamer binary driven by a test system manager: start-up, readiness,
// section messages and their internal commands, reports, stop, failure exits,
// the tick on the fake clock, and malformed input.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "camera_harness.h"
#include "default_setting.h"

namespace {


// The watchdog's outside commands among those the camera asked for (the
// codec's start-up asks for its own).
std::string watchdog_commands(const std::string& log) {
  std::string out;
  size_t i = 0;
  while (i < log.size()) {
    size_t j = log.find('\n', i);
    if (j == std::string::npos) j = log.size();
    std::string line = log.substr(i, j - i);
    if (line == "killall hw_watchdog_proc" || line == "reboot") out += line + "\n";
    i = j + 1;
  }
  return out;
}

constexpr uint32_t kCodec = 0x201, kPtz = 0x202;

// Stub-consumer hooks of the host build (see the streamer's stub threads).
constexpr uint32_t kHookProgress = 9001, kHookChecksum = 9002;

class Streamer : public ::testing::Test {
 protected:
  void SetUp() override {
    gs_default_image(&image_);
    // The real codec thread opens the live server: never on the machine's 554.
    image_.network.rtsp_port = free_tcp_port();
  }

  void start(const std::string& model = "sensor_type=1\n") {
    cam_.write_model(model);
    cam_.create_segments(&image_);
    cam_.start(STREAMER_BIN);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(122, &h, &record_announce_)) << cam_.child_log();
    sync_main();  // the loop runs: its timer is registered
  }

  // Waits until the streamer's main loop has taken every message sent so far
  // (the system queue is first in, first out) by probing it.
  void sync_main() {
    ASSERT_EQ(cam_.send(200), 0);
    QueueMsgHeader h{};
    ASSERT_TRUE(cam_.wait_system_id(MSG_MODULE_READY, &h));
  }

  // Checksum of the daemon's g_currset as the stub codec thread reports it,
  // after main has handled everything sent before.
  uint64_t currset_checksum() {
    sync_main();
    size_t n = cam_.trace(kCodec).size();
    cam_.send_private(kCodec, 0x200, kHookChecksum, nullptr);
    for (int tries = 0; tries < 100; ++tries) {
      auto lines = cam_.wait_trace(kCodec, n);
      for (const TraceLine& t : lines)
        if (t.id == kHookChecksum && t.data.size() == 8) {
          uint64_t v;
          std::memcpy(&v, t.data.data(), 8);
          return v;
        }
      n += lines.size();
    }
    ADD_FAILURE() << "no checksum";
    return 0;
  }

  // Sets the write streamer's progress counter through the codec tap and
  // returns once the counter holds it. The tap traces a message before it
  // acts on it, so the hook's own trace line does not show that the counter
  // was set: the checksum hook behind it on the same queue does (the codec
  // thread takes its messages one at a time, in order). Without this fence a
  // tick on a loaded machine could read the old counter.
  void set_progress(uint32_t value) {
    ASSERT_EQ(cam_.send_private(kCodec, 0x200, kHookProgress, &value), 0);
    currset_checksum();
  }

  GlobalSetting image_{};
  CameraHarness cam_;
  std::vector<uint8_t> record_announce_;
};

TEST_F(Streamer, AnnouncesTheRecordSectionAndAnswersTheProbe) {
  start();
  GlobalSetting expect = image_;
  expect.record.recorder_status = 0;
  expect.record.recorder_bad_storage = 0;
  ASSERT_EQ(record_announce_.size(), sizeof(RecordSetting));
  EXPECT_EQ(std::memcmp(record_announce_.data(), &expect.record, sizeof(RecordSetting)), 0);

  ASSERT_EQ(cam_.send(200), 0);
  QueueMsgHeader h{};
  ASSERT_TRUE(cam_.wait_system_id(MSG_MODULE_READY, &h));
  EXPECT_EQ(h.source, 0x200u);
  // The PTZ thread announces itself with report 385, relayed as 21.
  std::vector<uint8_t> data;
  uint32_t param = 99;
  ASSERT_TRUE(cam_.wait_system_id(21, &h, &data, &param));
  EXPECT_EQ(param, 0u);
  EXPECT_EQ(data.size(), 16u);
  EXPECT_TRUE(cam_.exists("/var/run/streamer.pid"));
  EXPECT_TRUE(cam_.exists("/var/run/streamer_codec.pid"));
  EXPECT_TRUE(cam_.exists("/var/run/streamer_aeawb.pid"));
}

struct SectionCase {
  uint32_t id;
  uint32_t param;
  size_t offset, size;  // where the message data lands in the setting
  uint32_t to;          // forwarded to 0x201 or 0x202
  uint32_t fwd_id, fwd_kind, fwd_param;
  size_t fwd_offset, fwd_size;  // forwarded data: bytes of the setting (size 0: none)
};

#define OFF(m) offsetof(GlobalSetting, m), sizeof(GlobalSetting::m)
constexpr size_t kStream(uint32_t n) { return offsetof(GlobalSetting, stream) + n * sizeof(StreamRecord); }
constexpr size_t kVmd(uint32_t n) { return offsetof(GlobalSetting, vmd) + n * sizeof(VmdSetting); }
constexpr size_t kFtpCapture = offsetof(GlobalSetting, ftp) + sizeof(FtpSetting) - 64;

const SectionCase kSections[] = {
    {209, 2, kStream(2), sizeof(StreamRecord), kCodec, 303, 2, 0, kStream(2), sizeof(StreamRecord)},
    {223, 3, kStream(3), sizeof(StreamRecord), kCodec, 301, 2, 1, kStream(3), sizeof(StreamRecord)},
    {222, 0, OFF(stream), kCodec, 302, 2, 1, OFF(stream)},
    {210, 0, OFF(liveview), kCodec, 310, 2, 0, OFF(liveview)},
    {212, 0, OFF(aeawb), kCodec, 304, 2, 0, OFF(aeawb)},
    {215, 7, OFF(image), kCodec, 311, 2, 7, OFF(image)},
    {216, 0, OFF(daynight), kCodec, 312, 2, 0, OFF(daynight)},
    {217, 4, OFF(daynight), kCodec, 313, 2, 4, OFF(daynight)},
    {218, 0, OFF(image), kCodec, 314, 2, 0, OFF(image)},
    {219, 0, OFF(image), kCodec, 315, 2, 0, OFF(image)},
    {220, 0, OFF(image), kCodec, 316, 2, 0, OFF(image)},
    {224, 5, OFF(audio), kCodec, 306, 2, 0, OFF(audio)},
    {225, 1, kVmd(1), sizeof(VmdSetting), kCodec, 321, 2, 1, kVmd(1), sizeof(VmdSetting)},
    {228, 6, OFF(ftp), kCodec, 325, 2, 0, kFtpCapture, 64},
    {229, 8, OFF(eventaction), kCodec, 307, 2, 8, OFF(eventaction)},
    {231, 9, OFF(privacymask), kCodec, 323, 1, 9, 0, 0},
    {243, 0, offsetof(GlobalSetting, ptzserial), 32, kPtz, 326, 2, 0x01020304, offsetof(GlobalSetting, ptzserial), 32},
};

TEST_F(Streamer, EverySectionLandsAtItsOffsetAndIsForwarded) {
  start();
  GlobalSetting expect = image_;
  expect.record.recorder_status = 0;
  expect.record.recorder_bad_storage = 0;
  uint8_t* e = reinterpret_cast<uint8_t*>(&expect);
  for (const SectionCase& c : kSections) {
    SCOPED_TRACE("incoming id " + std::to_string(c.id));
    std::vector<uint8_t> data(c.size);
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>(c.id + i * 7);
    if (c.id == 243) std::memcpy(data.data(), "\x04\x03\x02\x01", 4);
    std::memcpy(e + c.offset, data.data(), c.size);
    size_t before = cam_.trace(c.to).size();
    ASSERT_EQ(cam_.send(c.id, &c.param, data.data(), static_cast<uint32_t>(data.size())), 0);
    auto lines = cam_.wait_trace(c.to, before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].id, c.fwd_id);
    EXPECT_EQ(lines[0].kind, c.fwd_kind);
    EXPECT_EQ(lines[0].param, c.fwd_param);
    ASSERT_EQ(lines[0].data.size(), c.fwd_size);
    if (c.fwd_size) {
      EXPECT_EQ(std::memcmp(lines[0].data.data(), e + c.fwd_offset, c.fwd_size), 0);
    }
  }
  EXPECT_EQ(currset_checksum(), fnv1a64(&expect, sizeof(expect)));
  // Nothing of this reached the shared image.
  EXPECT_EQ(std::memcmp(cam_.shared_setting(), &image_, sizeof(image_)), 0);
}

TEST_F(Streamer, ParameterOnlyIdsReachTheirThread) {
  start();
  struct Case {
    uint32_t in, param, to, fwd_id, fwd_kind;
  };
  std::vector<Case> cases = {{49, 3, kPtz, 335, 1},   {221, 4, kPtz, 328, 1},   {233, 5, kCodec, 233, 2},
                             {234, 6, kPtz, 378, 2},  {291, 0, kCodec, 319, 0}, {292, 0, kCodec, 320, 0},
                             {206, 0, kCodec, 301, 2}};
  // The PTZ writes carry their staged block (bytes per incoming id; 286 its
  // terminated text in 128 bytes); the other PTZ ids only the parameter.
  auto block_size = [](uint32_t in) -> size_t {
    switch (in) {
      case 251:
      case 253:
      case 261:
      case 263:
      case 279:
      case 285: return 4;
      case 255:
      case 277:
      case 281:
      case 288: return 8;
      case 245:
      case 247:
      case 249:
      case 257:
      case 259:
      case 283: return 12;
      case 265:
      case 269: return 32;
      case 271: return 36;
      case 267: return 40;
      case 273: return 6;
      case 275: return 96;
      case 286: return 128;
      default: return 0;
    }
  };
  for (uint32_t in = 244; in <= 290; ++in) {
    if (in == 289) continue;
    cases.push_back({in, in * 3, kPtz, in <= 249 ? in + 85 : (in == 290 ? 377u : in + 86), block_size(in) ? 2u : 1u});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("incoming id " + std::to_string(c.in));
    size_t before = cam_.trace(c.to).size();
    // Blocks for the PTZ thread come with their words; the text of 286 with a long text.
    std::vector<uint8_t> data(c.in == 286 ? 300 : 128, 'a');
    ASSERT_EQ(cam_.send(c.in, &c.param, data.data(), static_cast<uint32_t>(data.size())), 0);
    auto lines = cam_.wait_trace(c.to, before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].id, c.fwd_id);
    EXPECT_EQ(lines[0].kind, c.fwd_kind);
    if (c.in != 206 && c.fwd_kind != 0) {
      EXPECT_EQ(lines[0].param, c.param);
    }
    if (c.to == kPtz && c.fwd_kind == 2 && c.in != 234) {
      std::vector<uint8_t> want(block_size(c.in), 'a');
      if (c.in == 286) want.back() = 0;
      EXPECT_EQ(lines[0].data, want);
      continue;
    }
    if (c.fwd_kind == 2 && c.in != 206) {
      ASSERT_EQ(lines[0].data.size(), 16u);
      uint32_t first;
      std::memcpy(&first, lines[0].data.data(), 4);
      EXPECT_EQ(first, c.param);
    }
    if (c.in == 206) {  // stream record 0 without a parameter
      EXPECT_EQ(lines[0].param, 1u);
      ASSERT_EQ(lines[0].data.size(), sizeof(StreamRecord));
      EXPECT_EQ(std::memcmp(lines[0].data.data(), &image_.stream[0], sizeof(StreamRecord)), 0);
    }
  }
}

TEST_F(Streamer, ModuleTypeDecidesWhereDayNightAndImageGo) {
  start("sensor_type=2\nptz=1\n");
  uint32_t param = 1;
  std::vector<uint8_t> dn(sizeof(DayNightSetting), 0x5a);
  size_t ptz = cam_.trace(kPtz).size(), codec = cam_.trace(kCodec).size();
  cam_.send(216, &param, dn.data(), static_cast<uint32_t>(dn.size()));
  auto lines = cam_.wait_trace(kPtz, ptz);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().id, 375u);
  // Image change with a parameter and a PTZ unit: first the PTZ thread, then the codec thread.
  std::vector<uint8_t> img(sizeof(ImageSetting), 0x11);
  ptz = cam_.trace(kPtz).size();
  cam_.send(215, &param, img.data(), static_cast<uint32_t>(img.size()));
  lines = cam_.wait_trace(kPtz, ptz);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().id, 327u);
  auto cl = cam_.wait_trace(kCodec, codec);
  ASSERT_FALSE(cl.empty());
  EXPECT_EQ(cl.back().id, 311u);  // 216 went to the PTZ thread only
  // 212 on module type 2 refreshes day/night from the shared image.
  std::vector<uint8_t> ae(sizeof(AeAwbSetting), 0x22);
  codec = cam_.trace(kCodec).size();
  cam_.send(212, nullptr, ae.data(), static_cast<uint32_t>(ae.size()));
  ASSERT_EQ(cam_.wait_trace(kCodec, codec).size(), 1u);
  GlobalSetting expect = image_;
  expect.record.recorder_status = 0;
  expect.record.recorder_bad_storage = 0;
  std::memcpy(&expect.image, img.data(), img.size());
  std::memcpy(&expect.aeawb, ae.data(), ae.size());  // day/night back to the shared one
  EXPECT_EQ(currset_checksum(), fnv1a64(&expect, sizeof(expect)));
}

TEST_F(Streamer, ReportsCopyTheirSectionsToTheSharedImage) {
  start();
  // Someone else scribbles over the shared network and OSD sections; the
  // streamer's reports write its own copies back before the notices.
  std::memset(&cam_.shared_setting()->network, 0x77, sizeof(NetworkSetting));
  std::memset(&cam_.shared_setting()->osd, 0x66, sizeof(OsdSetting));
  uint32_t p = 5;
  cam_.send_private(0x200, 0x202, 383, &p);
  std::vector<uint8_t> data;
  uint32_t param = 0;
  QueueMsgHeader h{};
  ASSERT_TRUE(cam_.wait_system_id(19, &h, &data, &param));
  EXPECT_EQ(param, 5u);
  ASSERT_EQ(data.size(), sizeof(NetworkSetting));
  EXPECT_EQ(std::memcmp(data.data(), &image_.network, sizeof(NetworkSetting)), 0);
  EXPECT_EQ(std::memcmp(&cam_.shared_setting()->network, &image_.network, sizeof(NetworkSetting)), 0);
  cam_.send_private(0x200, 0x202, 384, &p);
  ASSERT_TRUE(cam_.wait_system_id(20, &h, &data, &param));
  ASSERT_EQ(data.size(), sizeof(OsdSetting));
  EXPECT_EQ(std::memcmp(&cam_.shared_setting()->osd, &image_.osd, sizeof(OsdSetting)), 0);
  // Other relays.
  const uint32_t relays[][2] = {{379, 16}, {380, 17}, {381, 14}, {382, 18}, {324, 226}};
  for (auto& r : relays) {
    cam_.send_private(0x200, r[0] == 324 ? 0x201 : 0x202, r[0], &p);
    ASSERT_TRUE(cam_.wait_system_id(r[1], &h)) << r[0];
  }
}

TEST_F(Streamer, StopHandshakeEndsWithZeroAndRemovesThePidFile) {
  start();
  uint32_t p = 1;
  // A PTZ report in flight while the streamer stops still reaches the system manager.
  cam_.send_private(0x200, 0x202, 379, &p);
  cam_.send(208);
  QueueMsgHeader h{};
  ASSERT_TRUE(cam_.wait_system_id(16, &h));
  ASSERT_TRUE(cam_.wait_system_id(202, &h));
  EXPECT_EQ(cam_.wait_exit(), 0) << cam_.child_log();
  EXPECT_FALSE(cam_.exists("/var/run/streamer.pid"));
  auto codec = cam_.trace(kCodec);
  ASSERT_FALSE(codec.empty());
  EXPECT_EQ(codec.back().id, 300u);
  // The search service's socket is gone with the services.
  EXPECT_FALSE(cam_.exists("/tmp/scksearch.0"));
}

TEST_F(Streamer, SigtermRemovesTheMainAndThreadPidFiles) {
  start();
  cam_.write_file("/var/run/streamer_rtspsession3.pid", "1");
  for (const char* f : {"/var/run/streamer_codec.pid", "/var/run/streamer_ptz.pid", "/var/run/streamer_imgbuf.pid",
                        "/var/run/streamer_aeawb.pid"}) {
    for (int i = 0; i < 2000 && !cam_.exists(f); ++i) usleep(5000);
    ASSERT_TRUE(cam_.exists(f)) << f;
  }
  cam_.kill_child(SIGTERM);
  EXPECT_EQ(cam_.wait_exit(), 0) << cam_.child_log();
  for (const char* f :
       {"/var/run/streamer.pid", "/var/run/streamer_codec.pid", "/var/run/streamer_ptz.pid",
        "/var/run/streamer_imgbuf.pid", "/var/run/streamer_aeawb.pid", "/var/run/streamer_rtspsession3.pid"})
    EXPECT_FALSE(cam_.exists(f)) << f;
}

TEST(StreamerExit, MissingGlobalSettingGivesMinus30AndRemovesThePidFile) {
  CameraHarness cam;
  cam.create_segments(nullptr, /*with_238=*/false);
  cam.start(STREAMER_BIN, {"--pidfile", "/var/run/mine.pid"});
  EXPECT_EQ(cam.wait_exit(), 256 - 30) << cam.child_log();
  EXPECT_FALSE(cam.exists("/var/run/mine.pid"));
  EXPECT_NE(cam.child_log().find("cannot get QDXSET shared memory for global setting"), std::string::npos);
}

TEST(StreamerExit, MissingVmdSegmentGivesMinus1AndLeavesThePidFile) {
  CameraHarness cam;
  cam.create_segments(nullptr, true, /*with_239=*/false);
  cam.start(STREAMER_BIN);
  EXPECT_EQ(cam.wait_exit(), 255) << cam.child_log();
  EXPECT_TRUE(cam.exists("/var/run/streamer.pid"));
}

TEST(StreamerExit, UnknownModuleTypeGivesMinus7BeforeAnyThread) {
  CameraHarness cam;
  cam.write_model("sensor_type=7\n");
  cam.create_segments(nullptr);
  cam.start(STREAMER_BIN);
  EXPECT_EQ(cam.wait_exit(), 256 - 7) << cam.child_log();
  EXPECT_NE(cam.child_log().find("invalid sensor"), std::string::npos);
  EXPECT_FALSE(cam.exists("/var/run/streamer_codec.pid"));
  EXPECT_FALSE(cam.exists("/var/run/streamer_ptz.pid"));
}

TEST(StreamerExit, LongPidfileIsCutAt127Characters) {
  CameraHarness cam;
  GlobalSetting image{};
  gs_default_image(&image);
  image.network.rtsp_port = free_tcp_port();
  cam.create_segments(&image);
  std::string path = "/var/run/" + std::string(191, 'p');  // 200 characters
  cam.start(STREAMER_BIN, {"--pidfile", path});
  QueueMsgHeader h{};
  ASSERT_TRUE(cam.wait_system_id(122, &h)) << cam.child_log();
  EXPECT_TRUE(cam.exists(path.substr(0, 127)));
  EXPECT_FALSE(cam.exists(path));
  cam.kill_child(SIGTERM);
  EXPECT_EQ(cam.wait_exit(), 0);
  EXPECT_FALSE(cam.exists(path.substr(0, 127)));
}

TEST_F(Streamer, EFocusNoticeComesAtThe121stSecondWithTwoMinutes) {
  image_.liveview.tv_efocus = 1;
  image_.liveview.tv_efocus_t = 2;
  start();
  ASSERT_TRUE(cam_.advance(1'200'000));  // first tick: sets the once-a-second mark
  QueueMsgHeader h{};
  int first = -1;
  for (int step = 1; step <= 125 && first < 0; ++step) {
    ASSERT_TRUE(cam_.advance(1'200'000));
    while (cam_.recv_system(&h, nullptr, nullptr, 0))
      if (h.id == 14) first = step;
  }
  EXPECT_EQ(first, 121);
  EXPECT_TRUE(cam_.exists("/mnt/user/conf.d/efocus_expired"));
}

TEST_F(Streamer, TvSequenceSendsItsOwnLiveViewCopy) {
  image_.liveview.tv_source = 5;
  image_.liveview.tv_seq_source = (1u << 1) | (1u << 2) | (1u << 4);  // positions 1, 2 and 4
  image_.liveview.tv_seq_t[1] = 1;
  image_.liveview.tv_seq_t[2] = 2;
  image_.liveview.tv_seq_t[4] = 1;
  image_.stream[0].en = 1;
  image_.stream[1].en = 1;
  image_.stream[3].en = 0;  // position 4 shows a disabled stream: skipped
  start();
  ASSERT_TRUE(cam_.advance(1'200'000));
  for (int step = 1; step <= 9; ++step) ASSERT_TRUE(cam_.advance(1'200'000));
  // The stub codec thread writes its trace on its own: wait for the lines.
  auto copies = [&] {
    std::vector<uint32_t> out;
    for (const TraceLine& t : cam_.trace(kCodec))
      if (t.id == 310 && t.data.size() == sizeof(LiveViewSetting)) {
        LiveViewSetting lv;
        std::memcpy(&lv, t.data.data(), sizeof(lv));
        out.push_back(lv.tv_source);
      }
    return out;
  };
  std::vector<uint32_t> sources;
  for (int i = 0; i < 2000 && (sources = copies()).size() < 3; ++i) usleep(5000);
  // Position 1 dwells 1 -> at step 2 to position 2 (source 1), dwells 2 -> at
  // step 5 back to position 1 (source 0; 3 and 4 skipped), at step 7 position 2 again.
  EXPECT_EQ(sources, (std::vector<uint32_t>{1, 0, 1}));
}

TEST_F(Streamer, StalledWriteStreamerAsksForOneRebootAfterElevenTicks) {
  // No stream the codec can make, no audio: the write streamer gets nothing.
  for (StreamRecord& s : image_.stream) s.codec = 2;
  image_.audio.en = 0;
  start();
  set_progress(5);
  ASSERT_TRUE(cam_.advance(400'000));  // takes the counter
  for (int stalled = 1; stalled <= 10; ++stalled) ASSERT_TRUE(cam_.advance(400'000));
  EXPECT_EQ(watchdog_commands(cam_.read_file("/var/log/commands.log")), "");
  ASSERT_TRUE(cam_.advance(400'000));  // the eleventh stalled tick
  EXPECT_EQ(watchdog_commands(cam_.read_file("/var/log/commands.log")), "killall hw_watchdog_proc\nreboot\n");
  EXPECT_TRUE(cam_.running());
}

TEST_F(Streamer, ProgressResetsTheStallCount) {
  // As above, the write streamer gets nothing: only the hook moves the
  // counter. (A delivery that moved it to the value the hook sets next would
  // leave the tick seeing no change for longer than the steps below.)
  for (StreamRecord& s : image_.stream) s.codec = 2;
  image_.audio.en = 0;
  start();
  uint32_t progress = 5;
  set_progress(progress);
  ASSERT_TRUE(cam_.advance(400'000));
  for (int i = 0; i < 40; ++i) {
    if (i % 8 == 7) set_progress(++progress);
    ASSERT_TRUE(cam_.advance(400'000));
  }
  EXPECT_EQ(watchdog_commands(cam_.read_file("/var/log/commands.log")), "");
}

TEST_F(Streamer, MalformedMessagesLeaveTheSettingAndTheDaemonAlone) {
  image_.vmd[0].region[0].md_rgn_id = 0x0010;
  start();
  GlobalSetting expect = image_;
  expect.record.recorder_status = 0;
  expect.record.recorder_bad_storage = 0;
  const uint64_t before = currset_checksum();
  ASSERT_EQ(before, fnv1a64(&expect, sizeof(expect)));
  std::vector<uint8_t> big(sizeof(StreamRecord) * 4, 0xee);
  uint32_t p;
  // Short sections.
  p = 0;
  cam_.send(209, &p, big.data(), 100);
  cam_.send(210, &p, big.data(), sizeof(LiveViewSetting) - 1);
  cam_.send(222, &p, big.data(), sizeof(StreamRecord) * 4 - 4);
  cam_.send(236, &p, nullptr, 0);
  cam_.send(243, &p, big.data(), 31);
  cam_.send(241, &p, big.data(), 2);
  // Record indices above 3.
  p = 4;
  cam_.send(209, &p, big.data(), sizeof(StreamRecord));
  cam_.send(223, &p, big.data(), sizeof(StreamRecord));
  p = 0x00010104;  // record 4
  cam_.send(225, &p, big.data(), sizeof(VmdSetting));
  p = 0x000101ff;
  cam_.send(225, &p, big.data(), sizeof(VmdSetting));
  // A text far longer than its block.
  std::vector<uint8_t> text(4000, 'x');
  p = 0;
  cam_.send(286, &p, text.data(), static_cast<uint32_t>(text.size()));
  // An unknown region id is stored but not forwarded.
  VmdSetting v = image_.vmd[0];
  p = 0 | (1u << 8) | (0x0033u << 16);
  size_t codec = cam_.trace(kCodec).size();
  cam_.send(225, &p, &v, sizeof(v));
  EXPECT_EQ(currset_checksum(), before);
  auto lines = cam_.trace(kCodec);
  for (size_t i = codec; i < lines.size(); ++i) EXPECT_NE(lines[i].id, 321u);
  EXPECT_NE(cam_.child_log().find("Can't find VMD ID(ID : 0x0033"), std::string::npos);
  EXPECT_TRUE(cam_.running());
  cam_.send(200);
  QueueMsgHeader h{};
  EXPECT_TRUE(cam_.wait_system_id(MSG_MODULE_READY, &h));
}

TEST_F(Streamer, RegionsAreAnnouncedAtStart) {
  for (auto& v : image_.vmd)
    for (auto& r : v.region) r.md_rgn_id = 0xfe;
  image_.vmd[1].region[2].md_rgn_id = 0x0021;
  image_.vmd[3].region[0].md_rgn_id = 0x0040;
  start();
  std::vector<uint32_t> params;
  ASSERT_FALSE(cam_.wait_trace(kCodec, 1).empty());
  for (const TraceLine& t : cam_.trace(kCodec))
    if (t.id == 321) params.push_back(t.param);
  EXPECT_EQ(params, (std::vector<uint32_t>{1u | (1u << 8) | (0x21u << 16), 3u | (1u << 8) | (0x40u << 16)}));
}

}  // namespace
