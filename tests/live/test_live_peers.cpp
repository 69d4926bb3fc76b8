// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The live path against real RTSP peers: ffprobe, ffmpeg and GStreamer play
// what the camera serves over UDP and interleaved TCP; tshark checks the
// packets on loopback. The camera side is live_camera (the write streamer,
// the feeder, the "rtp" writers and the live server), one per test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "../../camera/streamer/tests/rtsp/rtsp_test_util.h"
#include "live_peer_util.h"
#include "peer_check.h"

using namespace livetest;
using rtsptest::Response;
using rtsptest::RtspClient;

namespace {

constexpr int kFps = 25;
constexpr int kJpegFps = 5;
constexpr int kWidth = 640, kHeight = 360;

std::string media_dir() { return LIVE_MEDIA_DIR; }

// Makes the elementary streams once (ffmpeg), shared by the test processes.
bool make_media() {
  return livetest::make_media(media_dir(), {
      {"video.h264",
       {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "10", "-c:v", "libx264", "-preset", "ultrafast",
        "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0", "-b:v", "1M", "-x264-params",
        "repeat-headers=1", "-f", "h264"}},
      {"pics.mjpeg",
       {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=5", "-t", "10", "-c:v", "mjpeg", "-q:v", "5", "-pix_fmt",
        "yuvj420p", "-f", "mjpeg"}},
      {"tone.alaw", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "10", "-ac", "1", "-f", "alaw"}},
  });
}

struct CameraOptions {
  const char* vchip = nullptr;  // "WxH": the virtual codec chip encodes stream0
  bool jpeg = false;
  bool audio = true;
  bool anonymous = false;
  int time_scale = 1;
  int dscp = 10;
};

class LiveCamera {
 public:
  bool start(const std::string& root, const CameraOptions& o) {
    root_ = root;
    port_ = rtsptest::free_port();
    int base = 30000 + (getpid() % 300) * 100;
    rtp_start_ = base;
    rtp_end_ = base + 90;
    setenv("CAMERA_ROOT", root.c_str(), 1);
    setenv("CAMERA_IP", "127.0.0.2", 1);
    rtsptest::write_file(root + "/mnt/user/conf.d/users", "3:admin:secret\n1:guest:guestpw\n");
    rtsptest::write_file(root + "/mnt/user/conf.d/secure", o.anonymous ? "enable=0\n" : "enable=1\n");
    std::vector<std::string> args = {LIVE_CAMERA_BIN,
                                     "--port", std::to_string(port_),
                                     "--h264", media_dir() + "/video.h264",
                                     "--fps", std::to_string(kFps),
                                     "--g711", media_dir() + "/tone.alaw",
                                     "--audio", o.audio ? "1" : "0",
                                     "--dscp", std::to_string(o.dscp),
                                     "--rtp-start", std::to_string(rtp_start_),
                                     "--rtp-end", std::to_string(rtp_end_),
                                     "--time-scale", std::to_string(o.time_scale),
                                     "--seconds", "300"};
    if (o.jpeg) {
      args.insert(args.end(), {"--jpeg", media_dir() + "/pics.mjpeg", "--jpeg-fps", std::to_string(kJpegFps)});
    }
    if (o.vchip) args.insert(args.end(), {"--vchip", o.vchip});
    if (!proc_.start(args, root + "/camera.out", root + "/camera.err")) return false;
    return rtsptest::wait_for([&] { return proc_.out().find("READY") != std::string::npos || !proc_.running(); }, 20) &&
           proc_.running();
  }
  int port() const { return port_; }
  int rtp_start() const { return rtp_start_; }
  int rtp_end() const { return rtp_end_; }
  std::string url(const char* session = "stream0", bool credentials = true) const {
    return std::string("rtsp://") + (credentials ? "admin:secret@" : "") + "127.0.0.1:" + std::to_string(port_) +
           "/ch1/" + session;
  }
  std::string plain_url(const char* session = "stream0") const { return url(session, false); }
  bool alive() { return proc_.running(); }
  std::string log() { return proc_.err(); }
  void stop() { proc_.kill_and_wait(); }
  std::string syslog() const { return slurp(root_ + "/var/log/syslog"); }

 private:
  std::string root_;
  int port_ = 0, rtp_start_ = 0, rtp_end_ = 0;
  Child proc_;
};

class LivePeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ok_ = have_program("ffmpeg") && make_media(); }
  void SetUp() override {
    if (!media_ok_) PEER_MISSING("ffmpeg is not installed");
    root_ = rtsptest::make_root();
  }
  void TearDown() override {
    // The camera writes into the folder until it is gone. Keep the folder of
    // a failed test for a look at the logs.
    camera_.stop();
    std::error_code ec;
    if (!HasFailure() && !root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  bool start_camera(const CameraOptions& o = {}) {
    bool ok = camera_.start(root_, o);
    if (!ok) ADD_FAILURE() << "camera did not start: " << camera_.log();
    return ok;
  }
  // Frames of the first stream of a file (counted by decoding).
  int count_frames(const std::string& file, const char* stream = "v:0") {
    std::string out;
    run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
         "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file},
        root_, "count", 120, &out);
    return std::atoi(out.c_str());
  }
  static bool media_ok_;
  std::string root_;
  LiveCamera camera_;
};
bool LivePeers::media_ok_ = false;

// ---- ffprobe ---------------------------------------------------------------

class LiveProbe : public LivePeers, public ::testing::WithParamInterface<const char*> {};

TEST_P(LiveProbe, ListsVideoAudioAndMetadata) {
  ASSERT_TRUE(start_camera());
  std::string out, err;
  int rc = run({"ffprobe", "-v", "error", "-rtsp_transport", GetParam(), "-show_streams", "-of", "json",
                camera_.url()},
               root_, "probe", 60, &out, &err);
  ASSERT_EQ(rc, 0) << err;
  EXPECT_NE(out.find("\"codec_name\": \"h264\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"width\": " + std::to_string(kWidth)), std::string::npos) << out;
  EXPECT_NE(out.find("\"height\": " + std::to_string(kHeight)), std::string::npos) << out;
  EXPECT_NE(out.find("\"codec_name\": \"pcm_alaw\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"sample_rate\": \"8000\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"channels\": 1"), std::string::npos) << out;
  EXPECT_NE(out.find("\"codec_type\": \"data\""), std::string::npos) << out;
  EXPECT_TRUE(camera_.alive());
}

INSTANTIATE_TEST_SUITE_P(Transports, LiveProbe, ::testing::Values("udp", "tcp"),
                         [](const auto& i) { return std::string(i.param); });

TEST_F(LivePeers, AudioOffLeavesVideoAndMetadata) {
  CameraOptions o;
  o.audio = false;
  ASSERT_TRUE(start_camera(o));
  std::string out, err;
  ASSERT_EQ(run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_streams", "-of", "json", camera_.url()},
                root_, "probe", 60, &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("\"codec_name\": \"h264\""), std::string::npos);
  EXPECT_EQ(out.find("pcm_alaw"), std::string::npos);
  EXPECT_NE(out.find("\"codec_type\": \"data\""), std::string::npos);
}

TEST_F(LivePeers, CredentialsAreRequiredUnlessAnonymousViewingIsOn) {
  ASSERT_TRUE(start_camera());
  std::string out, err;
  EXPECT_NE(run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_streams", camera_.plain_url()}, root_,
                "noauth", 60, &out, &err),
            0);
  EXPECT_NE(err.find("401"), std::string::npos) << err;
  RtspClient c(camera_.port());
  Response r = c.request("DESCRIBE", camera_.plain_url(), 1);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"QDX Network Camera\"");
  EXPECT_NE(run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_streams",
                 "rtsp://admin:wrong@127.0.0.1:" + std::to_string(camera_.port()) + "/ch1/stream0"},
                root_, "badauth", 60),
            0);
  // The web page switches anonymous viewing on: no credentials needed.
  rtsptest::write_file(root_ + "/mnt/user/conf.d/secure", "enable=0\n");
  EXPECT_EQ(run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_streams", camera_.plain_url()}, root_,
                "anon", 60, &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos);
}

TEST_F(LivePeers, VirtualChipStreamIsServed) {
  CameraOptions o;
  o.vchip = "320x240";
  ASSERT_TRUE(start_camera(o));
  std::string out, err;
  ASSERT_EQ(run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_streams", "-of", "json", camera_.url()},
                root_, "probe", 60, &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("\"codec_name\": \"h264\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"width\": 320"), std::string::npos) << out;
  EXPECT_NE(out.find("\"height\": 240"), std::string::npos) << out;
  std::string file = root_ + "/chip.mkv";
  ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "udp", "-i", camera_.url(), "-t", "4", "-map",
                 "0:v", "-c", "copy", "-y", file},
                root_, "copy", 60, nullptr, &err),
            0)
      << err;
  EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}, root_, "decode", 60,
                nullptr, &err),
            0)
      << err;
  EXPECT_GT(count_frames(file), 4 * kFps / 2);
}

// ---- ffmpeg: 20 s copied, then decoded with -xerror --------------------------

struct CopyCase {
  const char* name;
  const char* transport;
  const char* session;
  int fps;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class LiveCopy : public LivePeers, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(LiveCopy, TwentySecondsDecodeWithoutErrors) {
  const CopyCase& c = GetParam();
  CameraOptions o;
  o.jpeg = true;
  ASSERT_TRUE(start_camera(o));
  std::string file = root_ + "/out.mkv", err;
  ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", c.transport, "-i", camera_.url(c.session),
                 "-t", "20", "-c", "copy", "-y", file},
                root_, "copy", 90, nullptr, &err),
            0)
      << err;
  ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}, root_, "decode", 120,
                nullptr, &err),
            0)
      << err;
  int frames = count_frames(file);
  EXPECT_GE(frames, 20 * c.fps * 9 / 10) << frames;
  EXPECT_LE(frames, 20 * c.fps * 11 / 10 + 2) << frames;
  if (std::string(c.session) == "stream0") {
    EXPECT_GT(count_frames(file, "a:0"), 0);  // the G.711 stream came along
  }
  EXPECT_TRUE(camera_.alive());
}

INSTANTIATE_TEST_SUITE_P(Streams, LiveCopy,
                         ::testing::Values(CopyCase{"h264_tcp", "tcp", "stream0", kFps},
                                           CopyCase{"h264_udp", "udp", "stream0", kFps},
                                           CopyCase{"mjpeg_tcp", "tcp", "stream1", kJpegFps},
                                           CopyCase{"mjpeg_udp", "udp", "stream1", kJpegFps}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- GStreamer --------------------------------------------------------------

class LiveGst : public LivePeers, public ::testing::WithParamInterface<const char*> {};

TEST_P(LiveGst, RtspsrcDecodesH264) {
  if (!have_program("gst-launch-1.0")) PEER_MISSING("GStreamer is not installed");
  ASSERT_TRUE(start_camera());
  std::string err, out;
  int rc = run({"/usr/bin/python3", LIVE_SCRIPT_DIR "/gst_rtsp_play.py", camera_.plain_url(), GetParam(), "100",
                "admin", "secret"},
               root_, "gst", 60, &out, &err);
  EXPECT_EQ(rc, 0) << out << err;
  EXPECT_TRUE(camera_.alive());
}

INSTANTIATE_TEST_SUITE_P(Transports, LiveGst, ::testing::Values("udp", "tcp"),
                         [](const auto& i) { return std::string(i.param); });

// ---- limits: twelve clients, idle close -------------------------------------

int session_pidfiles(const std::string& root) {
  int n = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(root + "/var/run", ec))
    if (e.path().filename().string().rfind("streamer_rtspsession", 0) == 0) ++n;
  return n;
}

TEST_F(LivePeers, ElevenClientsPlayAndTheTwelfthIsRefused) {
  ASSERT_TRUE(start_camera());
  std::vector<std::unique_ptr<Child>> clients;
  for (int i = 0; i < 11; ++i) {
    std::string tag = root_ + "/client" + std::to_string(i);
    clients.push_back(std::make_unique<Child>(
        std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", i % 2 ? "tcp" : "udp", "-i",
                                 camera_.url(), "-t", "12", "-map", "0:v", "-c", "copy", "-f", "null", "-progress",
                                 tag + ".progress", "-"},
        tag + ".out", tag + ".err"));
  }
  // Every client is admitted with its first request.
  ASSERT_TRUE(rtsptest::wait_for(
      [&] {
        int playing = 0;
        for (int i = 0; i < 11; ++i)
          if (slurp(root_ + "/client" + std::to_string(i) + ".progress").find("frame=") != std::string::npos) ++playing;
        return playing == 11;
      },
      30));
  std::string err;
  EXPECT_NE(run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_streams", camera_.url()}, root_,
                "twelfth", 30, nullptr, &err),
            0);
  EXPECT_NE(camera_.syslog().find("connected clients are full"), std::string::npos);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(clients[i]->wait(60), 0) << clients[i]->err();
    std::string progress = slurp(root_ + "/client" + std::to_string(i) + ".progress");
    size_t at = progress.rfind("frame=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::atoi(progress.c_str() + at + 6), 12 * kFps * 8 / 10) << i;
  }
  EXPECT_EQ(session_pidfiles(root_), 0);
}

TEST_F(LivePeers, SilentClientIsClosedWhileARtcpReporterStays) {
  // The camera clock runs four times faster: 60 camera seconds pass in 15.
  CameraOptions o;
  o.time_scale = 4;
  ASSERT_TRUE(start_camera(o));
  RtspClient silent(camera_.port());
  ASSERT_EQ(silent.request("OPTIONS", camera_.plain_url(), 1).status, 200);
  std::string progress = root_ + "/udp.progress";
  Child player({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "udp", "-i", camera_.url(), "-t", "30",
                "-map", "0:v", "-c", "copy", "-f", "null", "-progress", progress, "-"},
               root_ + "/udp.out", root_ + "/udp.err");
  EXPECT_TRUE(silent.closed_by_peer(25));  // 60 s of camera time, swept within a few more
  EXPECT_TRUE(player.running());
  EXPECT_EQ(player.wait(40), 0) << player.err();
  std::string p = slurp(progress);
  size_t at = p.rfind("frame=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::atoi(p.c_str() + at + 6), 30 * kFps * 8 / 10);
}

// ---- the packets on loopback ---------------------------------------------------

struct Packet {
  double time;
  int frame;
  std::string proto;  // "udp" or "tcp"
  int src, dst;
  int dscp;
  uint32_t ssrc;
  int seq;
  int marker;
  int pt;
  int payload;  // UDP payload bytes
  std::string fu;  // FU header, "" when absent
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

TEST_F(LivePeers, LoopbackCaptureShowsPerClientStreams) {
  if (!have_program("tshark")) PEER_MISSING("tshark is not installed");
  ASSERT_TRUE(start_camera());
  std::string cap = root_ + "/cap.pcapng";
  std::string filter = "tcp port " + std::to_string(camera_.port()) + " or udp portrange " +
                       std::to_string(camera_.rtp_start()) + "-" + std::to_string(camera_.rtp_end() + 1);
  Child capture({"tshark", "-q", "-i", "lo", "-f", filter, "-w", cap, "-a", "duration:14"}, root_ + "/tshark.out",
                root_ + "/tshark.err");
  // tshark takes several seconds to start on a loaded machine.
  ASSERT_TRUE(rtsptest::wait_for([&] { return std::filesystem::exists(cap); }, 60));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // A scripted client with its own ports: SETUP, a pause before PLAY, PLAY,
  // PAUSE and a pause after it.
  rtsptest::UdpPair pair;
  RtspClient scripted(camera_.port());
  ASSERT_EQ(scripted.request("DESCRIBE", camera_.plain_url(), 1,
                             {"Authorization: Basic " + rtsptest::b64("admin:secret")})
                .status,
            200);
  Response r = scripted.request("SETUP", camera_.plain_url() + "/video", 2,
                                {"Transport: RTP/AVP;unicast;client_port=" + std::to_string(pair.port()) + "-" +
                                 std::to_string(pair.port() + 1)});
  ASSERT_EQ(r.status, 200);
  Child a({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "udp", "-i", camera_.url(), "-t", "6", "-map",
           "0:v", "-c", "copy", "-f", "null", "-"},
          root_ + "/a.out", root_ + "/a.err");
  Child b({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "udp", "-i", camera_.url(), "-t", "6", "-map",
           "0:v", "-c", "copy", "-f", "null", "-"},
          root_ + "/b.out", root_ + "/b.err");
  Child t({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", camera_.url(), "-t", "6", "-map",
           "0:v", "-c", "copy", "-f", "null", "-"},
          root_ + "/t.out", root_ + "/t.err");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(scripted.request("PLAY", camera_.plain_url(), 3).status, 200);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(scripted.request("PAUSE", camera_.plain_url(), 4).status, 200);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(a.wait(30), 0) << a.err();
  EXPECT_EQ(b.wait(30), 0) << b.err();
  EXPECT_EQ(t.wait(30), 0) << t.err();
  EXPECT_GE(capture.wait(30), 0);

  std::string out, err;
  ASSERT_EQ(run({"tshark", "-r", cap, "-d", "tcp.port==" + std::to_string(camera_.port()) + ",rtsp", "-o",
                 "rtp.heuristic_rtp:TRUE", "-Y", "rtp", "-T", "fields", "-E", "separator=;",
                 "-e", "frame.time_relative", "-e", "frame.number", "-e", "udp.srcport", "-e", "udp.dstport", "-e",
                 "tcp.dstport", "-e", "ip.dsfield.dscp", "-e", "rtp.ssrc", "-e", "rtp.seq", "-e", "rtp.marker", "-e",
                 "udp.length", "-e", "rtp.payload", "-e", "rtp.p_type", "-e", "rtsp.channel"},
                root_, "rtp", 120, &out, &err),
            0)
      << err;
  // The PLAY request and the PAUSE answer of the scripted client.
  std::string rtsp;
  ASSERT_EQ(run({"tshark", "-r", cap, "-d", "tcp.port==" + std::to_string(camera_.port()) + ",rtsp", "-Y",
                 "rtsp.method == \"PLAY\" || rtsp.method == \"PAUSE\"", "-T", "fields", "-E", "separator=;", "-e",
                 "frame.time_relative", "-e", "rtsp.method", "-e", "tcp.srcport"},
                root_, "rtsp", 60, &rtsp),
            0);
  // Only the scripted client sends PAUSE: its connection's port picks its
  // PLAY out of the others (an ffmpeg client that starts late on a loaded
  // machine sends its PLAY after the scripted one).
  double play_at = -1, pause_at = -1;
  std::string scripted_port;
  const std::vector<std::string> requests = split(rtsp, '\n');
  for (auto& line : requests) {
    auto f = split(line, ';');
    if (f.size() >= 3 && f[1] == "PAUSE") pause_at = std::atof(f[0].c_str()), scripted_port = f[2];
  }
  for (auto& line : requests) {
    auto f = split(line, ';');
    if (f.size() >= 3 && f[1] == "PLAY" && f[2] == scripted_port) play_at = std::atof(f[0].c_str());
  }
  ASSERT_GT(play_at, 0);
  ASSERT_GT(pause_at, play_at);

  // One line per frame; a TCP segment may carry several interleaved packets,
  // whose fields then come comma-separated (the video is on channel 0). A
  // datagram holds one packet: its first payload type tells the medium.
  std::map<std::string, std::vector<std::vector<std::string>>> by_stream;  // key: destination
  int bad_dscp = 0;
  for (auto& line : split(out, '\n')) {
    auto f = split(line, ';');
    if (f.size() < 10) continue;
    f.resize(13);
    std::string dst = !f[3].empty() ? "udp:" + f[3] : "tcp:" + f[4];
    auto ssrc = split(f[6], ','), seq = split(f[7], ','), mark = split(f[8], ','), pay = split(f[10], ',');
    auto pt = split(f[11], ','), channel = split(f[12], ',');
    bool udp = !f[3].empty();
    if (udp && (pt.empty() || pt[0] != "99")) continue;
    for (size_t k = 0; k < seq.size(); ++k) {
      if (!udp && (k >= channel.size() || std::stoi(channel[k], nullptr, 16) != 0)) continue;
      std::vector<std::string> one = f;
      one[6] = k < ssrc.size() ? ssrc[k] : "";
      one[7] = seq[k];
      one[8] = k < mark.size() ? mark[k] : "";
      one[10] = k < pay.size() ? pay[k] : "";
      if (std::atoi(f[5].c_str()) != 10) ++bad_dscp;
      by_stream[dst].push_back(one);
    }
  }
  EXPECT_EQ(bad_dscp, 0);
  std::set<std::string> ssrcs;
  int udp_streams = 0, tcp_streams = 0;
  for (auto& [dst, pkts] : by_stream) {
    ASSERT_FALSE(pkts.empty());
    ssrcs.insert(pkts.front()[6]);
    EXPECT_EQ(std::atoi(pkts.front()[7].c_str()), 1) << dst;  // first sequence number
    int prev = 0;
    for (auto& p : pkts) {
      EXPECT_EQ(p[6], pkts.front()[6]) << dst;  // one SSRC per receiver
      int seq = std::atoi(p[7].c_str());
      if (dst.rfind("udp", 0) == 0) {
        EXPECT_EQ(seq, prev + 1) << dst;
      }
      prev = seq;
    }
    if (dst.rfind("udp", 0) == 0) {
      ++udp_streams;
      // FU-A: full fragments fill the datagram (8 + 12 + 2 + 1458 bytes);
      // the marker sits on the last fragment of every unit.
      for (auto& p : pkts) {
        int ulen = std::atoi(p[9].c_str());
        bool marker = p[8] == "1" || p[8] == "True";
        EXPECT_LE(ulen, 8 + 1472) << dst;
        std::string data;
        for (char ch : p[10])
          if (ch != ':') data += ch;
        if (data.size() >= 4 && (std::stoi(data.substr(0, 2), nullptr, 16) & 0x1f) == 28) {
          int fu = std::stoi(data.substr(2, 2), nullptr, 16);
          bool end = fu & 0x40;
          EXPECT_EQ(marker, end) << dst;
          if (!end) {
            EXPECT_EQ(ulen, 8 + 1472) << dst;
          }
        }
      }
    } else {
      ++tcp_streams;
    }
    if (dst == "udp:" + std::to_string(pair.port())) {
      for (auto& p : pkts) {
        double at = std::atof(p[0].c_str());
        EXPECT_GT(at, play_at);
        EXPECT_LT(at, pause_at + 0.2);
      }
    }
  }
  EXPECT_EQ(udp_streams, 3);  // the scripted client and two ffmpeg clients
  EXPECT_EQ(tcp_streams, 1);
  EXPECT_EQ(ssrcs.size(), by_stream.size());
}

// ---- bad requests while a player plays ----------------------------------------

TEST_F(LivePeers, BadRequestsDoNotDisturbAPlayer) {
  ASSERT_TRUE(start_camera());
  std::string progress = root_ + "/player.progress";
  Child player({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", camera_.url(), "-t", "10",
                "-map", "0:v", "-c", "copy", "-f", "null", "-progress", progress, "-"},
               root_ + "/player.out", root_ + "/player.err");
  ASSERT_TRUE(rtsptest::wait_for([&] { return slurp(progress).find("frame=") != std::string::npos; }, 20));
  const std::string u = camera_.plain_url();
  struct Row {
    std::string text;
    int status;
  };
  const std::vector<Row> rows = {
      {"PLAY " + u + " RTSP/1.1\r\nCSeq: 1\r\n\r\n", 505},
      {"SETUP " + u + "/video RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n", 455},
      {"OPTIONS rtsp://127.0.0.1/ch1/stream7 RTSP/1.0\r\nCSeq: 1\r\n\r\n", 454},
      {"ANNOUNCE " + u + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 400},
      {"RECORD " + u + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 501},
      {"OPTIONS " + u + "/" + std::string(200, 'x') + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 400},
      {std::string("$\x00\xff\xff", 4), 400},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Row& row : rows) {
      RtspClient c(camera_.port());
      ASSERT_TRUE(c.send_raw(row.text));
      EXPECT_EQ(c.read_response().status, row.status) << row.text.substr(0, 40);
    }
  }
  EXPECT_EQ(player.wait(40), 0) << player.err();
  std::string p = slurp(progress);
  size_t at = p.rfind("frame=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::atoi(p.c_str() + at + 6), 10 * kFps * 8 / 10);
  EXPECT_TRUE(camera_.alive());
}

}  // namespace
