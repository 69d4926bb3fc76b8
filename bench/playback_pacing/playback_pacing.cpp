// Playback pacing, in one run:
//   - ours: a recording made by the recorder (x264, 25 fps, one IDR a second;
//     the recorder keeps the IDR and four slices of each second) played
//     through the front end by a tunnel viewer: delivered frames per second
//     and drift per second of media at normal pace (mode 2), block intervals
//     of fast forward at speed steps 1-3 and of reverse play;
//   - GstRtspServer playing the same x264 content from a Matroska file over
//     interleaved TCP: delivered frames per second and drift at rate 1.0, and
//     at "Scale: 4.0" the frame rate and the intervals between key frames.
//   playback_pacing [seconds of recording] (default 20)
#include <algorithm>
#include <cmath>
#include <csignal>
#include <numeric>

#include "../bench_args.h"
#include "pb_camera.h"

GlobalSetting g_currset;

namespace {

using namespace pbt;
using Clock = std::chrono::steady_clock;

double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Arrival {
  double t;      // arrival, seconds
  double media;  // media time of the frame, seconds
  bool key;
};

struct Stats {
  double mean = 0, min = 0, max = 0;
  size_t n = 0;
};
Stats stats(const std::vector<double>& v) {
  Stats s;
  if (v.empty()) return s;
  s.n = v.size();
  s.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
  s.min = *std::min_element(v.begin(), v.end());
  s.max = *std::max_element(v.begin(), v.end());
  return s;
}

// Frames of our stream: the first packet of each RTP timestamp on channel 0.
std::vector<Arrival> collect_ours(TunnelClient& c, double quiet, double max_s) {
  std::vector<Arrival> out;
  double end = now_s() + max_s;
  uint32_t last_ts = 0;
  bool have = false;
  std::string text, frame;
  while (now_s() < end && c.next(quiet, &text, &frame)) {
    if (frame.size() < 29 || frame[0] != 0) continue;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(frame.data()) + 1;
    uint32_t ts = be32(p + 4);
    if (have && ts == last_ts) continue;
    have = true;
    last_ts = ts;
    out.push_back(Arrival{now_s(), double(be32(p + 16)) + be32(p + 20) / 1e6, (p[24] & 0x80) != 0});
  }
  return out;
}

// Frames delivered per second, and the drift of the blocks: how much later
// than their media time the key frames (one a second) arrive, per second of media.
void report_rate(const char* who, const std::vector<Arrival>& a) {
  if (a.size() < 2) {
    std::printf("%-34s no frames\n", who);
    return;
  }
  double span = a.back().t - a.front().t;
  double fps = double(a.size() - 1) / span;
  const Arrival* first = nullptr;
  const Arrival* last = nullptr;
  for (const Arrival& x : a)
    if (x.key) (first ? last : first) = &x;
  double drift_ms = 0;
  if (first && last && last->media != first->media)
    drift_ms =
        ((last->t - first->t) - std::fabs(last->media - first->media)) / std::fabs(last->media - first->media) * 1000;
  std::printf("%-34s %5zu frames  %7.2f frames/s delivered  drift %+7.2f ms per media second\n", who, a.size(), fps,
              drift_ms);
}

void report_keys(const char* who, const std::vector<Arrival>& a) {
  std::vector<double> gaps;
  const Arrival* prev = nullptr;
  for (const Arrival& x : a) {
    if (!x.key) continue;
    if (prev) gaps.push_back((x.t - prev->t) * 1000);
    prev = &x;
  }
  Stats s = stats(gaps);
  std::printf("%-34s %5zu key frames  interval mean %7.1f ms  min %7.1f  max %7.1f\n", who, s.n + (s.n ? 1 : 0), s.mean,
              s.min, s.max);
}

std::vector<Arrival> play_ours(PlaybackCamera& cam, const std::string& cookie, const std::string& extra, double max_s) {
  TunnelClient v;
  start_viewer(v, cam.port(), 102030, cookie, extra);
  auto a = collect_ours(v, 3, max_s);
  v.request(rtsp("TEARDOWN " + base_url(102030), 9, ""));
  return a;
}

// A plain RTSP viewer of GStreamer's server over interleaved TCP.
std::vector<Arrival> play_gst(int port, const std::string& scale, double max_s) {
  std::vector<Arrival> out;
  int fd = TunnelClient::connect_port(port);
  if (fd < 0) return out;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/1/stream1";
  auto ask = [&](const std::string& req) {
    TunnelClient::send_all(fd, req);
    std::string r;
    char c;
    while (r.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || recv(fd, &c, 1, 0) != 1) break;
      if (r.empty() && c != 'R') continue;
      r.push_back(c);
    }
    size_t cl = r.find("Content-Length: ");
    if (cl != std::string::npos)
      for (int n = std::atoi(r.c_str() + cl + 16); n > 0 && recv(fd, &c, 1, 0) == 1; --n) {
      }
    return r;
  };
  ask("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  std::string r =
      ask("SETUP " + url + "/stream=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
  std::string session = session_of(r);
  ask("PLAY " + url + "/ RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\n" + scale + "\r\n");
  double end = now_s() + max_s;
  bool key = false;
  while (now_s() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    uint8_t h[4];
    if (recv(fd, h, 1, MSG_WAITALL) != 1) break;
    if (h[0] != '$') continue;
    if (recv(fd, h + 1, 3, MSG_WAITALL) != 3) break;
    size_t len = size_t(h[2]) << 8 | h[3];
    std::vector<uint8_t> pkt(len);
    if (len && recv(fd, pkt.data(), len, MSG_WAITALL) != ssize_t(len)) break;
    if (h[1] != 0 || len < 14) continue;
    int nal = pkt[12] & 0x1F;
    if (nal == 5 || (nal == 28 && (pkt[13] & 0x80) && (pkt[13] & 0x1F) == 5)) key = true;
    if (pkt[1] & 0x80) {
      out.push_back(Arrival{now_s(), be32(pkt.data() + 4) / 90000.0, key});
      key = false;
    }
  }
  close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchUsage usage{argv[0],
                         "[seconds]\n"
                         "  Records `seconds` (8-600, default 20) seconds on the injectable clock, plays them\n"
                         "  through the front end and beside GstRtspServer, and prints the pacing of both."};
  usage.reject_options(argc, argv);
  if (argc > 2) usage.fail("expected at most one number");
  const int seconds = int(argc > 1 ? usage.number(argv[1], "seconds", 8, 600) : 20);
  std::signal(SIGPIPE, SIG_IGN);
  PlaybackCamera cam(8);
  std::printf("recording %d s of 1280x720 x264 at 25 fps on the injectable clock ...\n", seconds);
  std::fflush(stdout);
  cam.record(seconds, "1280x720");
  host_clock_override(0);  // real time from here on
  cam.start_services();

  std::printf("\n-- ours: a tunnel viewer through the front end --\n");
  report_rate("normal play (mode 2)", play_ours(cam, "n", "", seconds + 10));
  for (int step = 1; step <= 3; ++step) {
    const char* scale[] = {"", "1.0", "2.0", "4.0"};
    char who[64];
    std::snprintf(who, sizeof who, "fast forward, speed step %d", step);
    report_keys(who,
                play_ours(cam, "f" + std::to_string(step),
                          "Rate-Control: no\r\nFrames: intra\r\nScale: " + std::string(scale[step]) + "\r\n", seconds));
  }
  report_keys("reverse play (mode 3), 6 blocks",
              play_ours(cam, "r", "Range: clock=20131105T102036-\r\nFrames: intra\r\nScale: -1.0\r\n", 6.5));

  std::printf("\n-- GstRtspServer, the same content from a file --\n");
  std::string mkv = cam.dir() + "/src.mkv";
  std::string cmd = "ffmpeg -nostdin -v error -y -r 25 -i '" + cam.dir() + "/src.h264' -c copy '" + mkv + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::printf("cannot make %s\n", mkv.c_str());
    return 1;
  }
  livetest::Child gst({"/usr/bin/python3", GST_FILE_SERVER, mkv, std::to_string(4 * seconds + 30)},
                      cam.dir() + "/gst.out", cam.dir() + "/gst.err");
  int gport = 0;
  for (int i = 0; i < 1000 && !gport && gst.running(); ++i) {
    if (std::sscanf(gst.out().c_str(), "READY %d", &gport) != 1) gport = 0;
    usleep(10000);
  }
  if (!gport) {
    std::printf("GstRtspServer did not start: %s\n", gst.err().c_str());
    return 1;
  }
  report_rate("rate 1.0", play_gst(gport, "", seconds + 10));
  auto fast = play_gst(gport, "Scale: 4.0\r\n", seconds);
  report_rate("Scale: 4.0", fast);
  report_keys("Scale: 4.0", fast);
  return 0;
}
