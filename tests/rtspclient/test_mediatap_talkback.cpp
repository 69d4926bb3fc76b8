// Talk-back from the PC live-session library into the camera's two-way
// relay: livecat plays "stream0" as a remote viewer and sends a 1 kHz G.711
// tone with InitializeSendAudio/SendAudio over UDP, TCP and the tunnel; the
// camera's RTP reader holds the local "stream999" connection and the tone
// must come out of its samples.
//
// The camera's own address is 127.0.0.2 and the reader reaches the server
// through a relay whose upstream side is bound to it, so that livecat (from
// 127.0.0.1) is a remote viewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "global_setting.h"
#include "peer_util.h"
#include "rtpreader_internal.h"
#include "rtpwriter.h"
#include "rtsp_internal.h"
#include "rtsp_server.h"
#include "streamer.h"
#include "twoway_relay.h"

using namespace peer;

namespace {

// One TCP relay: accepts on listen_address and the target's port number
// (the reader's URL then names the server's port), connects to the target
// on 127.0.0.1 from source.
struct SourceRelay {
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::vector<std::thread> pipes;
  SourceRelay(int target, const char* listen_address, const char* source) {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(target));
    inet_pton(AF_INET, listen_address, &a.sin_addr);
    bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd, 4);
    socklen_t n = sizeof a;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    std::string src = source;
    thread = std::thread([this, target, src] {
      while (!stop) {
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int c = accept(listen_fd, nullptr, nullptr);
        if (c < 0) continue;
        int u = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        inet_pton(AF_INET, src.c_str(), &s.sin_addr);
        bind(u, reinterpret_cast<sockaddr*>(&s), sizeof s);
        sockaddr_in t{};
        t.sin_family = AF_INET;
        t.sin_port = htons(static_cast<uint16_t>(target));
        t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(u, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
          close(c);
          close(u);
          continue;
        }
        pipes.emplace_back([this, c, u] { Pipe(c, u); });
        pipes.emplace_back([this, c, u] { Pipe(u, c); });
      }
    });
  }
  void Pipe(int from, int to) {
    char buf[8192];
    while (!stop) {
      pollfd p{from, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    shutdown(to, SHUT_RDWR);
    shutdown(from, SHUT_RDWR);
  }
  ~SourceRelay() {
    stop = true;
    thread.join();
    for (auto& t : pipes) t.join();
    close(listen_fd);
  }
};

using test_support::slurp;

struct TalkBack : ::testing::TestWithParam<int> {
  std::string dir;
  RtspServer* server = nullptr;
  RtspServer* http = nullptr;
  std::vector<RtspServerSession*> sessions;
  int port = 0, http_port = 0;

  void SetUp() override {
    dir = temp_dir("mtap-talk");
    setenv("CAMERA_ROOT", dir.c_str(), 1);
    setenv("CAMERA_IP", "127.0.0.2", 1);
    std::filesystem::create_directories(dir + "/var/run");
    std::filesystem::create_directories(dir + "/mnt/user/conf.d");
    std::ofstream(dir + "/mnt/user/conf.d/users") << "3:admin:secret\n";
    std::ofstream(dir + "/mnt/user/conf.d/secure") << "enable=1\n";
    std::memset(&g_currset, 0, sizeof(g_currset));
    int base = free_even_udp_port();
    g_currset.rtp.rtp_start_port = static_cast<uint32_t>(base);
    g_currset.rtp.rtp_end_port = static_cast<uint32_t>(base + 40);
    g_currset.audio.en = 1;
    g_currset.audio.twoway_en = 1;
    RTSPServerPortingSetSetting(&g_currset);
    port = free_port();
    int err = 0;
    server = RTSPServerStart("127.0.0.1", port, 0, &err);
    ASSERT_NE(server, nullptr);
    http_port = free_port();
    http = RTSPServerStartHTTP("127.0.0.1", http_port, &err);
    const uint8_t cfg[] = {0,    0,    0,    1, 0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0,
                           0x47, 0xfe, 0xc8, 0, 0,    0,    1,    0x68, 0xce, 0x3c, 0x80};
    RtspServerSession* s0 = RTSPServerCreateSession(server, http, "stream0", nullptr, 0, 1472, 8192, 0, 0, &err,
                                                    rtpWriterAdmitClient, nullptr, 0);
    ASSERT_NE(s0, nullptr);
    // Video first, audio the track right after it (the library talks back
    // only on that one).
    ASSERT_EQ(RTSPServerAddStream(s0, RTSP_CODEC_H264, RTSP_MEDIA_VIDEO, 90000, 0, sizeof(cfg), cfg, 0), 0);
    ASSERT_EQ(RTSPServerAddStream(s0, RTSP_CODEC_PCMA, RTSP_MEDIA_AUDIO, 8000, 1, 0, nullptr, 0), 0);
    ASSERT_EQ(RTSPServerAddStream(s0, RTSP_CODEC_META, RTSP_MEDIA_APPLICATION, 90000, 0, 0, nullptr, 0), 0);
    sessions.push_back(s0);
    RtspServerSession* back = RTSPServerCreateSession(server, http, "stream999", nullptr, 0, 1472, 8192, 0, 0, &err,
                                                      rtpWriterAdmitClient, nullptr, 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(RTSPServerAddStream(back, RTSP_CODEC_PCMA, RTSP_MEDIA_AUDIO, 8000, 1, 0, nullptr, 0), 0);
    sessions.push_back(back);
  }
  void TearDown() override {
    for (RtspServerSession* s : sessions) RTSPServerDestroySession(s);
    if (http) RTSPServerStopHTTP(http);
    if (server) RTSPServerStop(server);
    unsetenv("CAMERA_IP");
    unsetenv("CAMERA_ROOT");
    std::filesystem::remove_all(dir);
  }
};

TEST_P(TalkBack, ToneReachesTheBackChannelReader) {
  const int method = GetParam();
  SourceRelay relay(port, "127.0.0.3", "127.0.0.2");
  int32_t first[32] = {0, 1}, second[32] = {-1, -1};
  void* reader = rtpReaderCreate(first, second, 2);
  std::string text = "sip=127.0.0.3,prt=" + std::to_string(relay.port) +
                     ",dat=tcp,ses=stream999,tlt=0,tlo=0,tlu=0,vid=null,aud=g711a,mod=1,ums=1472,tms=0";
  ASSERT_EQ(rtpReaderOpen(reader, text.c_str()), 1);
  struct Closer {
    void* r;
    ~Closer() { rtpReaderClose(r); }
  } closer{reader};
  ASSERT_TRUE(TwoWay_HasTarget());

  int status = -1;
  const std::string tone = dir + "/tone.alaw";
  run("/usr/bin/ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=8000 -t 2.5 -f alaw " + tone + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const int target = port;  // the live server takes the tunnel on its RTSP port
  // A loopback capture of the talk-back (the tunnel's is Base64, not read).
  const std::string pcap = dir + "/talk.pcap";
  Child tshark;
  if (method != 3) {
    // The server's RTP ports (its range) and its RTSP port only.
    const std::string ports =
        std::to_string(g_currset.rtp.rtp_start_port) + "-" + std::to_string(g_currset.rtp.rtp_end_port);
    ASSERT_TRUE(tshark.start({"/usr/bin/tshark", "-q", "-i", "lo", "-f",
                              "udp dst portrange " + ports + " or tcp port " + std::to_string(port), "-w", pcap},
                             false));
    // The capture has started once tshark has written the file's header.
    for (int i = 0; i < 200 && !(std::filesystem::exists(pcap) && std::filesystem::file_size(pcap) >= 24); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  const std::string out = dir + "/livecat.out";
  Child livecat;
  ASSERT_TRUE(
      livecat.start({"/bin/sh", "-c",
                     "exec " LIVECAT_BIN " -m " + std::to_string(method) + " -u admin -p secret -t 5 --talk " + tone +
                         " rtsp://127.0.0.1:" + std::to_string(target) + "/ch1/stream0 >" + out + " 2>&1"},
                    false));
  std::vector<Sample> samples = pull(reader, 2, 12, 20);
  livecat.wait_exit();
  const std::string log = slurp(out);
  EXPECT_NE(log.find("talk init 1\n"), std::string::npos) << log;
  ASSERT_GE(samples.size(), 12u) << log;
  Bytes alaw = audio_bytes(samples);
  std::string in = dir + "/talk.alaw", s16 = dir + "/talk.s16";
  write_file(in, alaw);
  run("/usr/bin/ffmpeg -v error -y -f alaw -sample_rate 8000 -channels 1 -i " + in + " -f s16le " + s16 + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(tone_hz(read_file(s16), 8000), 1000.0, 50.0) << log;
  if (method == 3) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tshark.stop(SIGINT);
  // Every packet of payload type 97: version 2, no padding, extension, CSRC
  // or marker (0x80 0x61), sequence from 0, timestamps by the bytes over UDP
  // and fixed at 0 over TCP.
  std::string fields =
      run("/usr/bin/tshark -r " + pcap + " -o rtp.heuristic_rtp:TRUE -d tcp.port==" + std::to_string(port) +
          ",rtsp -Y rtp.p_type==97 -T fields -E separator=, -e rtp.version -e rtp.padding "
          "-e rtp.ext -e rtp.cc -e rtp.marker -e rtp.seq -e rtp.timestamp 2>/dev/null");
  std::istringstream lines(fields);
  std::string line;
  unsigned seq = 0;
  std::vector<std::string> bad;
  while (std::getline(lines, line)) {
    // One line per frame; several packets of a TCP segment are joined by commas.
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    for (std::size_t at = 0; at + 7 <= f.size(); at += 7) {
      // (the file's 20000 bytes: 78 blocks of 256 and one of 32)
      const unsigned want_ts = method == 1 ? std::min(256 * (seq + 1), 20000u) : 0;
      const bool ok = f[at] == "2" && (f[at + 1] == "0" || f[at + 1] == "False") &&
                      (f[at + 2] == "0" || f[at + 2] == "False") && f[at + 3] == "0" &&
                      (f[at + 4] == "0" || f[at + 4] == "False") && f[at + 5] == std::to_string(seq) &&
                      f[at + 6] == std::to_string(want_ts);
      if (!ok && bad.size() < 3) bad.push_back(line);
      ++seq;
    }
  }
  EXPECT_GE(seq, 12u) << fields.substr(0, 400);
  EXPECT_TRUE(bad.empty()) << bad[0];
}

INSTANTIATE_TEST_SUITE_P(Methods, TalkBack, ::testing::Values(1, 2, 3), [](const testing::TestParamInfo<int>& i) {
  return std::string(i.param == 1 ? "Udp" : i.param == 2 ? "Tcp" : "Tunnel");
});

}  // namespace
