// The live path on the virtual codec chip, set up through the codec command
// layer the way the codec thread sets it up: stream 1 (H.264) with its "rtp"
// writer and the live server. A viewer plays it over RTSP:
//   - metadata: tshark captures the application medium on loopback, its
//     payloads are joined by marker bit and checked with xmllint; alarm and
//     motion words written into the stand-in's shared memory segments give
//     one "Changed" notification each, and a suppression word blocks one;
//   - rate adaptation: with a low bandwidth limit the level rises, the bit
//     rate commands reach the command layer and the delivered rate falls.
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <sstream>

#include "extapi_camera.h"
#include "rtsp_internal.h"
#include "rtsp_rate.h"
#include "state_reset.h"
#include "rtsp_test_util.h"
#include "streamer.h"
#include "peer_check.h"

namespace {

using namespace extapi_test;
using rtsptest::Frame;
using rtsptest::RtspClient;
using rtsptest::UdpPair;

bool have(const char* program) {
  return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string hex_to_bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// tshark writing a capture file until it is told to stop.
struct Capture {
  pid_t pid = -1;
  bool start(const std::vector<std::string>& args, const std::string& log) {
    pid = fork();
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid > 0;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGINT);
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
  }
  ~Capture() { stop(); }
};

class LiveMeta : public Camera {
 protected:
  void SetUp() override {
    Camera::SetUp();
    setenv("CAMERA_IP", "127.0.0.2", 1);  // the viewer is not the camera itself
    rtsptest::write_file(root_ + "/mnt/user/conf.d/users", "3:admin:secret\n");
    rtsptest::write_file(root_ + "/mnt/user/conf.d/secure", "enable=1\n");
    int base = 40000 + (getpid() % 200) * 100;
    g_currset.rtp.rtp_start_port = static_cast<uint32_t>(base);
    g_currset.rtp.rtp_end_port = static_cast<uint32_t>(base + 60);
    RTSPServerPortingSetSetting(&g_currset);
    use_model({1, 9, {{1, 4}, {2, 0}, {3, 0}, {100, 0}}});
    put_stream(0, StreamConfig{1, 1, 640, 480, 25, 2000000, 0, 25, 1, 50, 0, 0});
    for (int i = 1; i < 4; ++i) put_stream(i, StreamConfig{0, 1, 320, 240, 10, 500000, 0, 10, 1, 50, 0, 0});
    // The stand-in's segments: alarm inputs, motion regions and the shared
    // setting image, as the camera's other processes keep them.
    ids_[0] = cmLib_SharedMemCreate(236, 1024, &alarm_);
    ids_[1] = cmLib_SharedMemCreate(235, 32768, &motion_);
    ids_[2] = cmLib_SharedMemCreate(238, sizeof(GlobalSetting), reinterpret_cast<void**>(&image_));
    ASSERT_TRUE(alarm_ && motion_ && image_);
    std::memset(alarm_, 0, 1024);
    std::memset(motion_, 0, 32768);
    std::memset(image_, 0, sizeof(GlobalSetting));
    image_->alarm.alarm_in_1_enable = 1;
    image_->vmd[0].md_enable = 1;
    image_->vmd[0].region[0].md_rgn_enable = 1;
    g_streamer.alarm_in_shm = alarm_;
    g_streamer.motion_shm = motion_;
    g_streamer.shm_set = image_;
    cmLib_GenerateDeviceUUID(g_streamer.device_uuid);
  }
  void TearDown() override {
    g_currset.network.net_limit = 0;
    Camera::TearDown();
    g_streamer.alarm_in_shm = g_streamer.motion_shm = nullptr;
    g_streamer.shm_set = nullptr;
    void* seg[3] = {alarm_, motion_, image_};
    for (int i = 0; i < 3; ++i) {
      if (seg[i]) cmLib_SharedMemClose(seg[i]);
      if (ids_[i] >= 0) shmctl(ids_[i], IPC_RMID, nullptr);
    }
    unsetenv("CAMERA_IP");
  }
  // Stream 1 runs and its session serves video: the live server's port.
  int start_camera() {
    sys_create(1152, 864);
    create_streams();
    run_streams();
    bool ready = wait_for(
        [] {
          RtspServer* s = RTSPServerGet();
          if (!s) return false;
          std::lock_guard<std::mutex> lock(s->session_lock);
          for (RtspServerSession* x = s->sessions; x; x = x->next)
            for (RtspServerStream* st = x->streams; st; st = st->next)
              if (std::strcmp(x->name, "stream0") == 0 && st->codec == RTSP_CODEC_H264) return true;
          return false;
        },
        20000);
    return ready ? RTSPServerGetPort(RTSPServerGet()) : 0;
  }
  std::string auth() const { return "Authorization: Basic " + rtsptest::b64("admin:secret"); }
  // A word of a stand-in segment, through an attachment of its own as
  // another process would write it.
  void write_word(int key, int size, size_t offset, uint32_t value) {
    void* at = nullptr;
    ASSERT_GE(cmLib_SharedMemOpen(key, size, &at), 0);
    __atomic_store_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(at) + offset), value, __ATOMIC_RELAXED);
    cmLib_SharedMemClose(at);
  }

  int ids_[3] = {-1, -1, -1};
  void* alarm_ = nullptr;
  void* motion_ = nullptr;
  GlobalSetting* image_ = nullptr;
};

// Waits for the next metadata datagram whose text holds needle.
bool wait_note(UdpPair& pair, const std::string& needle, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    std::vector<uint8_t> d = pair.recv_rtp(0.5);
    if (d.size() > 12 && std::string(d.begin() + 12, d.end()).find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(LiveMeta, NotificationsAreWellFormedAndOnePerChange) {
  if (!have("tshark") || !have("xmllint")) PEER_MISSING("tshark or xmllint is not installed");
  int port = start_camera();
  ASSERT_GT(port, 0);
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/ch1/stream0";
  RtspClient c(port);
  UdpPair pair;
  std::string cap = root_ + "/meta.pcap";
  Capture tshark;
  ASSERT_TRUE(tshark.start(
      {"tshark", "-q", "-i", "lo", "-f", "udp dst port " + std::to_string(pair.port()), "-w", cap, "-a", "duration:40"},
      root_ + "/tshark.log"));
  // tshark reports when it captures (its start takes seconds on a busy machine).
  ASSERT_TRUE(rtsptest::wait_for(
      [&] { return rtsptest::read_file(root_ + "/tshark.log").find("Capture started") != std::string::npos; }, 30))
      << rtsptest::read_file(root_ + "/tshark.log");
  ASSERT_EQ(c.request("DESCRIBE", url, 1, {auth()}).status, 200);
  rtsptest::Response r = c.request("SETUP", url + "/application", 2,
                                   {"Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(pair.port()) + "-" +
                                    std::to_string(pair.port() + 1)});
  ASSERT_EQ(r.status, 200);
  std::string session = r.header("Session");
  ASSERT_EQ(c.request("PLAY", url, 3, {"Session: " + session.substr(0, session.find(';'))}).status, 200);
  ASSERT_TRUE(wait_note(pair, "Initialized", 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  write_word(236, 1024, 0, 1);  // alarm input 1
  ASSERT_TRUE(wait_note(pair, "Changed", 10));
  write_word(235, 32768, 0, 1);  // motion in region 1
  ASSERT_TRUE(wait_note(pair, "MotionDetection", 10));
  write_word(236, 1024, 8, 1);  // input 1 suppressed from now on
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  write_word(236, 1024, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  c.request("TEARDOWN", url, 4, {"Session: " + session.substr(0, session.find(';'))});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tshark.stop();

  std::string fields = run("tshark -r " + cap + " -d udp.port==" + std::to_string(pair.port()) +
                           ",rtp -T fields -e rtp.p_type -e rtp.marker -e rtp.payload 2>/dev/null");
  std::vector<std::string> docs;
  std::string doc;
  std::istringstream lines(fields);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string pt, marker, payload;
    f >> pt >> marker >> payload;
    if (pt != "98") continue;
    std::string hex;
    for (char ch : payload)
      if (ch != ':') hex += ch;
    doc += hex_to_bytes(hex);
    if (marker == "1" || marker == "True") {
      docs.push_back(doc);
      doc.clear();
    }
  }
  ASSERT_GE(docs.size(), 4u) << fields;
  std::vector<std::string> ops;
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string path = root_ + "/doc" + std::to_string(i) + ".xml";
    rtsptest::write_file(path, docs[i]);
    int status = -1;
    run("xmllint --noout " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << docs[i];
    std::string op = docs[i].find("\"Initialized\"") != std::string::npos ? "I" : "C";
    op += docs[i].find("Name=\"port\"") != std::string::npos ? "port" : "region";
    ops.push_back(op);
  }
  std::string all;
  for (auto& o : ops) all += o + " ";
  // Input 1 twice and region 1 at PLAY; then one notification per change;
  // the suppressed change of input 1 gives none.
  EXPECT_EQ(all, "Iport Iport Iregion Cport Cregion ");
}

TEST_F(LiveMeta, ALowLimitLowersTheDeliveredRate) {
  int port = start_camera();
  ASSERT_GT(port, 0);
  stateReset_RateAdaptation();
  rtsp_rate_init();
  // The camera's own command path (this executable links no rate tap):
  // queued during the delivery, sent to the command layer right after it.
  const uint32_t configured = g_extapi.video.lvpp.bitrate;
  g_currset.network.net_limit = 300;
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/ch1/stream0";
  RtspClient c(port);
  ASSERT_EQ(c.request("DESCRIBE", url, 1, {auth()}).status, 200);
  ASSERT_EQ(c.request("SETUP", url + "/video", 2, {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"}).status, 200);
  ASSERT_EQ(c.request("PLAY", url, 3, {"Session: 1"}).status, 200);
  // Bytes per second over 14 s, and the level each second.
  std::vector<size_t> per_second;
  std::vector<int> levels;
  auto began = std::chrono::steady_clock::now();
  size_t bytes = 0;
  int second = 0;
  Frame f;
  while (second < 14) {
    if (c.read_frame(&f, 0.2)) bytes += f.data.size() + 4;
    int now = int(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count() / 1000);
    if (now > second) {
      per_second.push_back(bytes);
      RtspRateState st;
      RTSPRate_GetState(&st);
      levels.push_back(st.level);
      bytes = 0;
      second = now;
    }
  }
  std::string trace;
  for (size_t i = 0; i < per_second.size(); ++i)
    trace += std::to_string(i) + ":" + std::to_string(per_second[i]) + "B/L" + std::to_string(levels[i]) + " ";
  RecordProperty("trace", trace);
  std::printf("delivered per second and level: %s\n", trace.c_str());
  int top = 0;
  for (int l : levels) top = std::max(top, l);
  EXPECT_GE(top, 2) << trace;
  EXPECT_EQ(levels.front(), 0) << trace;
  // Bit-rate commands reached the layer: stream 1's encoder record holds a
  // lowered rate.
  const uint32_t now_rate = g_extapi.video.lvpp.bitrate;
  EXPECT_GT(now_rate, 0u) << trace;
  EXPECT_LT(now_rate, configured) << trace;
  // The delivered rate falls: the last 4 seconds against seconds 2 to 5 (by a
  // quarter at least; the encoder's own pace varies on a loaded machine).
  size_t early = 0, late = 0;
  for (int i = 2; i < 6; ++i) early += per_second[size_t(i)];
  for (size_t i = per_second.size() - 4; i < per_second.size(); ++i) late += per_second[i];
  EXPECT_LT(late * 4, early * 3) << trace;
}

}  // namespace
