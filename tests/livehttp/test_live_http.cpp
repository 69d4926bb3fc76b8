// Live RTSP over HTTP and multicast against real peers. Tunnels: GStreamer's
// rtsph (HTTP/1.0 halves) and ffprobe's http transport (HTTP/1.1 halves),
// directly on the RTSP port and through the front-end stand-in's HTTP port.
// Multicast: ffprobe/ffmpeg udp_multicast, GStreamer udp-mcast and tshark,
// all inside a network namespace that the suite makes (loopback up with
// multicast and a 224.0.0.0/4 route); nothing leaves it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "../../camera/streamer/tests/rtsp/rtsp_test_util.h"
#include "live_peer_util.h"
#include "peer_check.h"

using namespace livetest;
using rtsptest::RtspClient;

namespace {

constexpr int kFps = 25;
constexpr const char* kGroup = "239.20.0.1";
constexpr int kGroupPort = 46000;
constexpr int kTtl = 5;

std::string media_dir() { return LIVE_MEDIA_DIR; }

// The elementary streams, made once (ffmpeg) and shared by the test processes.
bool make_media() {
  return livetest::make_media(
      media_dir(),
      {
          {"video.h264", {"-f",           "lavfi",
                          "-i",           "testsrc2=size=320x240:rate=25",
                          "-t",           "10",
                          "-c:v",         "libx264",
                          "-preset",      "ultrafast",
                          "-profile:v",   "baseline",
                          "-pix_fmt",     "yuv420p",
                          "-g",           "25",
                          "-bf",          "0",
                          "-b:v",         "500k",
                          "-x264-params", "repeat-headers=1",
                          "-f",           "h264"}},
          {"tone.alaw",
           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "10", "-ac", "1", "-f", "alaw"}},
      });
}

// A network namespace of the test's own.
class Netns {
 public:
  bool make() {
    name_ = "camlive" + std::to_string(getpid());
    if (geteuid() != 0) {
      why_ = "multicast tests need root for ip netns";
      return false;
    }
    if (std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) != 0) {
      why_ = "ip netns is not available here";
      return false;
    }
    made_ = true;
    std::string n = "ip -n " + name_ + " ";
    if (std::system((n + "link set lo up && " + n + "link set lo multicast on && " + n + "route add 224.0.0.0/4 dev lo")
                        .c_str()) != 0) {
      why_ = "cannot set up loopback multicast in the namespace";
      return false;
    }
    return true;
  }
  ~Netns() {
    if (made_) std::system(("ip netns del " + name_).c_str());
  }
  std::vector<std::string> exec(std::vector<std::string> args) const {
    args.insert(args.begin(), {"ip", "netns", "exec", name_});
    return args;
  }
  const std::string& why() const { return why_; }

 private:
  std::string name_, why_;
  bool made_ = false;
};

struct CameraOptions {
  const Netns* netns = nullptr;
  bool mcast = false;
  int mcast_enable = 1;
  int mcast_always = 0;
};

class Camera {
 public:
  bool start(const std::string& root, const CameraOptions& o) {
    root_ = root;
    port_ = o.netns ? 8554 : rtsptest::free_port();
    setenv("CAMERA_ROOT", root.c_str(), 1);
    setenv("CAMERA_IP", "127.0.0.2", 1);
    rtsptest::write_file(root + "/mnt/user/conf.d/users", "3:admin:secret\n");
    rtsptest::write_file(root + "/mnt/user/conf.d/secure", "enable=1\n");
    int base = 31000 + (getpid() % 300) * 100;
    std::vector<std::string> args = {LIVE_CAMERA_BIN,
                                     "--port",
                                     std::to_string(port_),
                                     "--h264",
                                     media_dir() + "/video.h264",
                                     "--fps",
                                     std::to_string(kFps),
                                     "--g711",
                                     media_dir() + "/tone.alaw",
                                     "--audio",
                                     "1",
                                     "--rtp-start",
                                     std::to_string(base),
                                     "--rtp-end",
                                     std::to_string(base + 90),
                                     "--seconds",
                                     "300"};
    if (o.mcast) {
      args.insert(args.end(),
                  {"--mcast", std::string(kGroup) + ":" + std::to_string(kGroupPort) + ":" + std::to_string(kTtl),
                   "--mcast-enable", std::to_string(o.mcast_enable), "--mcast-always", std::to_string(o.mcast_always)});
    }
    if (o.netns) args = o.netns->exec(args);
    if (!proc_.start(args, root + "/camera.out", root + "/camera.err")) return false;
    return rtsptest::wait_for([&] { return proc_.out().find("READY") != std::string::npos || !proc_.running(); }, 20) &&
           proc_.running();
  }
  int port() const { return port_; }
  bool alive() { return proc_.running(); }
  std::string log() { return proc_.err(); }
  void stop() { proc_.kill_and_wait(); }

 private:
  std::string root_;
  int port_ = 0;
  Child proc_;
};

// The front-end stand-in on a free port of its own choosing.
class Frontend {
 public:
  bool start(const std::string& root) {
    if (!proc_.start({FRONTEND_BIN, "--port", "0"}, root + "/frontend.out", root + "/frontend.err")) return false;
    bool ok =
        rtsptest::wait_for([&] { return proc_.out().find("port ") != std::string::npos || !proc_.running(); }, 10);
    std::string out = proc_.out();
    size_t at = out.find("port ");
    if (!ok || at == std::string::npos) return false;
    port_ = std::atoi(out.c_str() + at + 5);
    return port_ > 0;
  }
  int port() const { return port_; }
  std::string log() { return proc_.err(); }
  void stop() { proc_.kill_and_wait(); }

 private:
  Child proc_;
  int port_ = 0;
};

class LiveHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ok_ = have_program("ffmpeg") && make_media(); }
  void SetUp() override {
    if (!media_ok_) PEER_MISSING("ffmpeg is not installed");
    root_ = rtsptest::make_root();
  }
  void TearDown() override {
    // The camera and the front end write into the folder until they are gone.
    frontend_.stop();
    camera_.stop();
    std::error_code ec;
    if (!HasFailure() && !root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  bool start(const CameraOptions& o = {}) {
    if (!camera_.start(root_, o)) {
      ADD_FAILURE() << "camera did not start: " << camera_.log();
      return false;
    }
    if (!o.netns && !frontend_.start(root_)) {
      ADD_FAILURE() << "front end did not start: " << frontend_.log();
      return false;
    }
    return true;
  }
  int port_of(const std::string& via) const { return via == "http" ? frontend_.port() : camera_.port(); }

  // ffprobe decoding 3 s of the stream's video.
  static std::vector<std::string> ffprobe_args(const std::vector<std::string>& prefix, const std::string& transport,
                                               const std::string& url) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {"ffprobe", "-v", "error", "-rtsp_transport", transport, "-read_intervals", "%+3",
                             "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,nb_read_frames", "-of", "default=nw=1", url});
    return args;
  }
  // Its decoded frames, -1 when it failed.
  static int frames_of(int rc, const std::string& out) {
    if (rc != 0 || out.find("codec_name=h264") == std::string::npos) return -1;
    size_t at = out.find("nb_read_frames=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 15);
  }
  int ffprobe_frames(const std::vector<std::string>& prefix, const std::string& transport, const std::string& url,
                     const std::string& tag, std::string* err) {
    std::string out;
    int rc = run(ffprobe_args(prefix, transport, url), root_, tag, 60, &out, err);
    int n = frames_of(rc, out);
    if (n < 0) *err += out;
    return n;
  }
  // A GStreamer run that fails is run once more: one more run tells a peer
  // hiccup from a camera fault.
  int run_gst(const std::vector<std::string>& args, const std::string& tag, std::string* out, std::string* err) {
    int rc = run(args, root_, tag, 60, out, err);
    if (rc != 0) rc = run(args, root_, tag + "_again", 60, out, err);
    return rc;
  }
  std::vector<std::string> gst_args(const std::string& location, const std::string& protocols, int buffers) {
    return {"/usr/bin/python3",
            LIVE_SCRIPT_DIR "/gst_rtsp_play.py",
            location,
            protocols,
            std::to_string(buffers),
            "admin",
            "secret"};
  }

  static bool media_ok_;
  std::string root_;
  Camera camera_;
  Frontend frontend_;
};
bool LiveHttp::media_ok_ = false;

// ---- tunnels ------------------------------------------------------------------

struct TunnelCase {
  const char* name;
  const char* peer;  // "gst" (HTTP/1.0 halves) or "ffprobe" (HTTP/1.1)
  const char* via;   // "rtsp": the RTSP port; "http": the front end
};
void PrintTo(const TunnelCase& c, std::ostream* os) { *os << c.name; }

class LiveTunnel : public LiveHttp, public ::testing::WithParamInterface<TunnelCase> {};

TEST_P(LiveTunnel, PlaysTheLiveStream) {
  const TunnelCase& c = GetParam();
  ASSERT_TRUE(start());
  int port = port_of(c.via);
  std::string err, out;
  if (std::string(c.peer) == "gst") {
    if (!have_program("gst-launch-1.0")) PEER_MISSING("GStreamer is not installed");
    int rc = run_gst(gst_args("rtsph://127.0.0.1:" + std::to_string(port) + "/ch1/stream0", "", 50), "gst", &out, &err);
    EXPECT_EQ(rc, 0) << out << err;
  } else {
    int frames = ffprobe_frames({}, "http", "rtsp://admin:secret@127.0.0.1:" + std::to_string(port) + "/ch1/stream0",
                                "probe", &err);
    EXPECT_GE(frames, 2 * kFps) << err;
  }
  EXPECT_TRUE(camera_.alive());
}

INSTANTIATE_TEST_SUITE_P(Peers, LiveTunnel,
                         ::testing::Values(TunnelCase{"gst_rtsp_port", "gst", "rtsp"},
                                           TunnelCase{"gst_front_end", "gst", "http"},
                                           TunnelCase{"ffprobe_rtsp_port", "ffprobe", "rtsp"},
                                           TunnelCase{"ffprobe_front_end", "ffprobe", "http"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(LiveHttp, TwoSimultaneousTunnelsEachGetTheirOwnStream) {
  ASSERT_TRUE(start());
  // Two through the front end and one directly, all at once, each to its end.
  std::string via_http = "rtsp://admin:secret@127.0.0.1:" + std::to_string(frontend_.port()) + "/ch1/stream0";
  std::string direct = "rtsp://admin:secret@127.0.0.1:" + std::to_string(camera_.port()) + "/ch1/stream0";
  std::vector<std::unique_ptr<Child>> probes;
  for (const std::string& u : {via_http, via_http, direct}) {
    std::string tag = root_ + "/probe" + std::to_string(probes.size());
    probes.push_back(std::make_unique<Child>(ffprobe_args({}, "http", u), tag + ".out", tag + ".err"));
  }
  for (auto& p : probes) {
    int rc = p->wait(60);
    EXPECT_GE(frames_of(rc, p->out()), 2 * kFps) << p->out() << p->err();
  }
  EXPECT_TRUE(camera_.alive());
}

// A raw client: true when the server closed the connection without sending
// anything within seconds.
bool closed_silently(int fd, double seconds, size_t* got) {
  *got = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char tmp[4096];
    ssize_t n = recv(fd, tmp, sizeof(tmp), 0);
    if (n <= 0) return *got == 0;
    *got += size_t(n);
  }
  return false;
}

TEST_F(LiveHttp, PostWithAnUnknownCookieIsIgnored) {
  ASSERT_TRUE(start());
  std::string body = rtsptest::b64("OPTIONS rtsp://127.0.0.1/ch1/stream0 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  for (int port : {frontend_.port(), camera_.port()}) {
    RtspClient c(port);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(
        c.send_raw("POST /ch1/stream0 HTTP/1.1\r\nx-sessioncookie: nobodys\r\nContent-Type: "
                   "application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n" +
                   body));
    size_t got = 0;
    EXPECT_TRUE(closed_silently(c.fd(), 10, &got)) << port << " sent " << got;
  }
  EXPECT_TRUE(camera_.alive());
}

// ---- multicast, inside the namespace -----------------------------------------------

class LiveMulticast : public LiveHttp {
 protected:
  static void SetUpTestSuite() {
    LiveHttp::SetUpTestSuite();
    netns_ = new Netns;
    netns_ok_ = netns_->make();
  }
  static void TearDownTestSuite() {
    delete netns_;
    netns_ = nullptr;
  }
  void SetUp() override {
    LiveHttp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!netns_ok_) PEER_MISSING(netns_->why());
  }
  bool start_mcast(int enable, int always) {
    CameraOptions o;
    o.netns = netns_;
    o.mcast = true;
    o.mcast_enable = enable;
    o.mcast_always = always;
    return start(o);
  }
  std::string url() const { return "rtsp://admin:secret@127.0.0.1:8554/ch1/stream0?multicast=1"; }

  struct Rtp {
    uint32_t ssrc;
    int seq;
    int ttl;
    std::string dst;
  };
  // RTP packets to the group seen on the namespace's loopback for seconds.
  std::vector<Rtp> capture_group(double seconds, const std::function<void()>& during) {
    std::string cap = root_ + "/group.pcapng";
    Child t(netns_->exec({"tshark", "-q", "-i", "lo", "-f", "udp and dst host " + std::string(kGroup), "-w", cap, "-a",
                          "duration:" + std::to_string(int(seconds))}),
            root_ + "/tshark.out", root_ + "/tshark.err");
    rtsptest::wait_for([&] { return std::filesystem::exists(cap); }, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    during();
    t.wait(seconds + 30);
    std::string out;
    std::vector<std::string> args = {"tshark", "-r", cap};
    for (int k = 0; k < 6; k += 2)
      args.insert(args.end(), {"-d", "udp.port==" + std::to_string(kGroupPort + k) + ",rtp"});
    args.insert(args.end(), {"-Y", "rtp", "-T", "fields", "-E", "separator=;", "-e", "rtp.ssrc", "-e", "rtp.seq", "-e",
                             "ip.ttl", "-e", "udp.dstport"});
    run(args, root_, "fields", 60, &out);
    std::vector<Rtp> pkts;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::string x;
      std::istringstream ls(line);
      while (std::getline(ls, x, ';')) f.push_back(x);
      if (f.size() < 4) continue;
      pkts.push_back({uint32_t(std::stoul(f[0], nullptr, 16)), std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), f[3]});
    }
    return pkts;
  }

  static Netns* netns_;
  static bool netns_ok_;
};
Netns* LiveMulticast::netns_ = nullptr;
bool LiveMulticast::netns_ok_ = false;

TEST_F(LiveMulticast, FfprobeReceivesTheGroupByTheMulticastUrl) {
  // Multicast is off in the setting: the URL asks for it.
  ASSERT_TRUE(start_mcast(0, 0));
  std::string err;
  int frames = ffprobe_frames(netns_->exec({}), "udp_multicast", url(), "probe", &err);
  EXPECT_GE(frames, 2 * kFps) << err;
  EXPECT_TRUE(camera_.alive());
}

TEST_F(LiveMulticast, GstreamerReceivesTheGroup) {
  if (!have_program("gst-launch-1.0")) PEER_MISSING("GStreamer is not installed");
  ASSERT_TRUE(start_mcast(1, 0));
  std::string out, err;
  int rc = run_gst(netns_->exec(gst_args("rtsp://127.0.0.1:8554/ch1/stream0?multicast=1", "udp-mcast", 50)), "gst",
                   &out, &err);
  EXPECT_EQ(rc, 0) << out << err;
}

TEST_F(LiveMulticast, TwoViewersShareOneCopy) {
  if (!have_program("tshark")) PEER_MISSING("tshark is not installed");
  ASSERT_TRUE(start_mcast(1, 0));
  std::vector<Rtp> pkts = capture_group(8, [&] {
    std::vector<std::string> copy = {"ffmpeg",        "-nostdin", "-v",  "error", "-rtsp_transport",
                                     "udp_multicast", "-i",       url(), "-t",    "4",
                                     "-map",          "0:v",      "-c",  "copy",  "-f",
                                     "null",          "-"};
    Child a(netns_->exec(copy), root_ + "/a.out", root_ + "/a.err");
    Child b(netns_->exec(copy), root_ + "/b.out", root_ + "/b.err");
    EXPECT_EQ(a.wait(40), 0) << a.err();
    EXPECT_EQ(b.wait(40), 0) << b.err();
  });
  std::map<std::string, std::map<int, int>> seen;  // port -> seq -> copies
  std::set<uint32_t> video_ssrcs;
  for (const Rtp& p : pkts) {
    seen[p.dst][p.seq]++;
    if (p.dst == std::to_string(kGroupPort)) video_ssrcs.insert(p.ssrc);
    EXPECT_EQ(p.ttl, kTtl);
  }
  ASSERT_GT(seen[std::to_string(kGroupPort)].size(), size_t(2 * kFps));
  for (auto& [port, seqs] : seen)
    for (auto& [seq, n] : seqs) EXPECT_EQ(n, 1) << "port " << port << " seq " << seq;
  EXPECT_EQ(video_ssrcs.size(), 1u);
  // Audio went to its own port, not the video's.
  EXPECT_GT(seen[std::to_string(kGroupPort + 2)].size(), 0u);
}

TEST_F(LiveMulticast, AlwaysOnSessionSendsWithNoViewer) {
  if (!have_program("tshark")) PEER_MISSING("tshark is not installed");
  ASSERT_TRUE(start_mcast(1, 1));
  std::vector<Rtp> pkts = capture_group(3, [] {});
  int video = 0;
  for (const Rtp& p : pkts) {
    if (p.dst == std::to_string(kGroupPort)) ++video;
    EXPECT_EQ(p.ttl, kTtl);
  }
  EXPECT_GT(video, kFps) << pkts.size();
  EXPECT_TRUE(camera_.alive());
}

}  // namespace
