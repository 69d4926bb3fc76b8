// The stream, window and audio pages end to end: curl through the front end
// to web, the stand-in system manager routes the groups to the real
// streamer, and ffprobe plays what the codec thread then serves.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "global_setting.h"
#include "kandor.h"
#include "queue_msg.h"

namespace {

using test_support::free_tcp_port;
using test_support::listening;
using test_support::run;
using test_support::slurp;
using test_support::spawn;
using test_support::wait_for;

// Stops a child, waiting up to 20 s (the streamer stops its codec first).
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (test_support::wait_for(
          [&] {
            int st;
            return waitpid(pid, &st, WNOHANG) == pid;
          },
          20000))
    return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

bool have_peers() {
  bool ok = true;
  for (const char* name : {"curl", "ffprobe"}) ok = test_support::require_program(name) && ok;
  return ok;
}

using Group = test_support::Recorded;
std::vector<Group> groups(const std::string& root) {
  return test_support::read_recorded(root + "/var/log/sysmgr_groups.bin");
}

// The whole simulated camera: system manager, readiness collector, front
// end, web and the real streamer on small streams.
class StreamPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_peers()) GTEST_SKIP() << "curl and ffprobe are needed";
    char dir[] = "/tmp/web_streams_e2e.XXXXXX";
    root_ = mkdtemp(dir);
    const long base = 0x35000000L + (static_cast<long>(getpid()) % 4096) * 0x1000;
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    setenv("CAMERA_IPC_BASE", std::to_string(base).c_str(), 1);
    // The camera's own address is not the one ffprobe connects from: the live
    // server gives a connection from the camera itself (its back-channel
    // reader) no H.264 and no G.711, and on 127.0.0.1 every viewer on this
    // host would be that connection.
    setenv("CAMERA_IP", "127.0.0.2", 1);
    unsetenv("CAMERA_FAKE_CLOCK");
    run("mkdir -p '" + root_ + "/mnt/user/conf.d' '" + root_ + "/var/run' && printf '3:admin:pw\\n' >'" + root_ +
        "/mnt/user/conf.d/users' && printf 'enable=0\\n' >'" + root_ + "/mnt/user/conf.d/secure'");
    sysmgr_ = spawn({SYSMGR_BIN, "run"}, root_ + "/sysmgr.out");
    ASSERT_TRUE(wait_for([&] { return slurp(root_ + "/sysmgr.out").find("running") != std::string::npos; }, 10000));
    void* p = nullptr;
    ASSERT_GE(cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p), 0);
    shm_ = static_cast<GlobalSetting*>(p);
    // Slow streams keep the virtual chip's real encoding light.
    rtsp_port_ = free_tcp_port();
    shm_->network.rtsp_port = static_cast<uint32_t>(rtsp_port_);
    shm_->stream[0].fps = 10;
    shm_->stream[0].gop = 10;
    shm_->stream[1].fps = 5;
    shm_->stream[2].fps = 10;
    shm_->stream[3].fps = 10;
    readyd_ = spawn({READYD_BIN}, root_ + "/readyd.out");
    frontend_ = spawn({FRONTEND_BIN, "--port", "0"}, root_ + "/frontend.out");
    ASSERT_TRUE(wait_for(
        [&] { return std::sscanf(slurp(root_ + "/frontend.out").c_str(), "port %d", &http_port_) == 1; }, 10000));
    int status = 0;
    waitpid(spawn({WEB_BIN, "--daemon", "--pidfile", "/var/run/web.pid"}, root_ + "/web.out"), &status, 0);
    ASSERT_TRUE(wait_for([&] { return access((root_ + "/tmp/sckcgi.0").c_str(), F_OK) == 0; }, 10000));
    streamer_ = spawn({STREAMER_BIN}, root_ + "/streamer.out");
    ASSERT_TRUE(wait_for([&] { return slurp(root_ + "/var/run/codec_status").rfind("1", 0) == 0; }, 60000))
        << slurp(root_ + "/streamer.out").substr(0, 2000);
    ASSERT_TRUE(wait_for([&] { return listening(rtsp_port_); }, 30000));
  }
  void TearDown() override {
    long pid = 0;
    std::istringstream(slurp(root_ + "/var/run/web.pid")) >> pid;
    if (pid > 0) {
      kill(static_cast<pid_t>(pid), SIGTERM);
      wait_for([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }, 5000);
    }
    stop(streamer_);
    stop(frontend_);
    stop(readyd_);
    if (shm_) shmdt(shm_);
    stop(sysmgr_);
    if (!root_.empty()) run("rm -rf '" + root_ + "'");
    unsetenv("CAMERA_IP");
  }

  std::string set(const std::string& page_and_query) {
    return run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 -u admin:pw 'http://127.0.0.1:" +
               std::to_string(http_port_) + "/cgi/set/" + page_and_query + "'");
  }
  std::string get(const std::string& page) {
    return run("curl -s --max-time 20 -u admin:pw 'http://127.0.0.1:" + std::to_string(http_port_) + "/cgi/get/" +
               page + "'");
  }
  std::string url(int stream_index) const {
    return "rtsp://127.0.0.1:" + std::to_string(rtsp_port_) + "/ch1/stream" + std::to_string(stream_index);
  }
  // ffprobe's streams of a session once it reports want (a restart takes its time).
  std::string probe_until(int stream_index, const std::string& want, int tries = 6) {
    std::string out;
    for (int i = 0; i < tries; ++i) {
      out =
          run("timeout 10 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name,width,height "
              "-of default=nw=1 '" +
              url(stream_index) + "' 2>&1");
      if (out.find(want) != std::string::npos) return out;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return out;
  }
  // The next group web sends after `before` groups, with this id.
  bool next_group(size_t before, uint32_t id, Group* out) {
    return wait_for(
        [&] {
          const auto all = groups(root_);
          for (size_t i = before; i < all.size(); ++i)
            if (all[i].h.id == id) {
              *out = all[i];
              return true;
            }
          return false;
        },
        5000);
  }
  bool routed(const std::string& line) {
    return wait_for([&] { return slurp(root_ + "/var/log/sysmgr.log").find(line) != std::string::npos; }, 5000);
  }
  std::string shm_bytes(size_t offset, size_t n) const {
    return std::string(reinterpret_cast<const char*>(shm_) + offset, n);
  }

  std::string root_;
  GlobalSetting* shm_ = nullptr;
  pid_t sysmgr_ = -1, readyd_ = -1, frontend_ = -1, streamer_ = -1;
  int rtsp_port_ = 0, http_port_ = 0;
};

TEST_F(StreamPages, SizesAndAudioCodecReachThePlayer) {
  // Stream 3 on at 720x480: group 24 for stream index 2, routed as 223.
  size_t before = groups(root_).size();
  ASSERT_EQ(set("H264_CH3?en=1&size=720x480"), "200");
  Group g;
  ASSERT_TRUE(next_group(before, 24, &g));
  EXPECT_EQ(g.param, 2u);
  EXPECT_EQ(g.data.size(), 1128u);
  EXPECT_TRUE(routed("route group=24 -> 223"));
  std::string out = probe_until(2, "codec_name=h264\nwidth=720\nheight=480\n");
  EXPECT_NE(out.find("codec_name=h264\nwidth=720\nheight=480\n"), std::string::npos) << out;

  // Stream 1 to 1280x720: every stream again (16), all four records, routed as 222.
  before = groups(root_).size();
  ASSERT_EQ(set("H264_CH1?size=1280x720"), "200");
  ASSERT_TRUE(next_group(before, 24, &g));
  EXPECT_EQ(g.param, 16u);
  EXPECT_EQ(g.data, shm_bytes(340, 4512));
  EXPECT_TRUE(routed("route group=24 -> 222"));
  out = probe_until(0, "width=1280\nheight=720\n");
  EXPECT_NE(out.find("codec_name=h264\nwidth=1280\nheight=720\n"), std::string::npos) << out;
  // The sub-streams fit their bounds (1280x720, 1280x720, 720x480) and show the new picture.
  EXPECT_LE(shm_->stream[1].width, 1280u);
  EXPECT_LE(shm_->stream[2].height, 720u);
  EXPECT_LE(shm_->stream[3].width, 720u);
  for (size_t block : {1560u, 2688u, 3816u}) {
    RoiBlock roi;
    std::memcpy(&roi, reinterpret_cast<const char*>(shm_) + block, sizeof roi);
    EXPECT_EQ(roi.roi_width, 1280) << block;
    EXPECT_EQ(roi.roi_height, 720) << block;
  }
  out = probe_until(2, "width=720\nheight=480\n");
  EXPECT_NE(out.find("codec_name=h264\nwidth=720\nheight=480\n"), std::string::npos) << out;

  // Audio on with G.711 A-law: group 26 routed as 224, and a pcm_alaw stream beside the video.
  before = groups(root_).size();
  ASSERT_EQ(set("Audio?en=1&codec=G711A"), "200");
  ASSERT_TRUE(next_group(before, 26, &g));
  EXPECT_EQ(g.param, 16u);
  EXPECT_EQ(g.data, shm_bytes(4852, 44));
  EXPECT_TRUE(routed("route group=26 -> 224"));
  const std::string both = probe_until(0, "codec_name=pcm_alaw");
  EXPECT_NE(both.find("codec_name=pcm_alaw"), std::string::npos) << both;
  EXPECT_NE(both.find("codec_name=h264"), std::string::npos) << both;
  EXPECT_EQ(get("Audio").substr(0, 30), "res=200&en=1&codec=G711A&sr=80");
}

TEST_F(StreamPages, WindowThroughTheCodecThread) {
  const size_t before = groups(root_).size();
  ASSERT_EQ(set("LiveROI_CH2?roi_move=telemax"), "200");
  Group g;
  ASSERT_TRUE(next_group(before, 22, &g));
  EXPECT_EQ(g.param, 1u);
  EXPECT_EQ(std::string(g.data.data() + 92 + 24, 7), "telemax");
  EXPECT_TRUE(routed("route group=22 -> 209"));
  ASSERT_TRUE(wait_for([&] { return slurp(root_ + "/var/log/sysmgr_windows.bin").size() >= 1036; }, 10000));
  // The web's CGI server took the same block from box 240 into the shared image.
  const std::string block = slurp(root_ + "/var/log/sysmgr_windows.bin").substr(0, 1036);
  EXPECT_TRUE(wait_for([&] { return shm_bytes(1560, 1036) == block; }, 5000));
  RoiBlock roi;
  std::memcpy(&roi, block.data(), sizeof roi);
  const std::string reply = get("LiveROI_CH2");
  EXPECT_EQ(reply, "res=200&roi_ch=2&roi_x=" + std::to_string(roi.roi_x) + "&roi_y=" + std::to_string(roi.roi_y) +
                       "&roi_zoom_enable=" + std::to_string(roi.roi_zoom_enable) +
                       "&roi_zoom=" + std::to_string(roi.roi_zoom) + "&roi_width=" + std::to_string(roi.roi_width) +
                       "&roi_height=" + std::to_string(roi.roi_height) + "&rtsp_port=" + std::to_string(rtsp_port_) +
                       "&http_port=80&roi_preseten=1");
}

}  // namespace
