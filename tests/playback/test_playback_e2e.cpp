// Playback end to end: recordings made by the recorder, served by the
// playback services of this process through the front-end stand-in, played
// by ffprobe, ffmpeg, GStreamer and hand-made tunnel viewers, with tshark
// reading the GET connection.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <sstream>

#include "pb_camera.h"
#include "peer_check.h"
#include "playback_tap.h"

GlobalSetting g_currset;

namespace {

using namespace pbt;

constexpr uint32_t kStart = 102031;  // a second into the recording

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

uint32_t ms_of_day(uint32_t hhmmssmmm) {
  return (hhmmssmmm / 10000000) * 3600000 + (hhmmssmmm / 100000 % 100) * 60000 + (hhmmssmmm / 1000 % 100) * 1000 +
         hhmmssmmm % 1000;
}

// tshark on the loopback for one TCP port, writing a capture file.
class Capture {
 public:
  Capture(const std::string& dir, int port) : file_(dir + "/get.pcap") {
    child_.start({"tshark", "-i", "lo", "-f", "tcp port " + std::to_string(port), "-w", file_}, dir + "/tshark.out",
                 dir + "/tshark.err");
    // tshark's start-up takes seconds on a busy machine: up to 30 s.
    for (int i = 0; i < 1500; ++i) {
      if (child_.err().find("Capturing on") != std::string::npos) {
        ok_ = true;
        break;
      }
      if (!child_.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool ok() const { return ok_; }
  // Stops the capture and dissects the tunnel as RTSP: one line per TCP
  // segment with the RTP fields of every packet in it.
  std::string rtp_fields(int port) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child_.signal(SIGINT);
    child_.wait(10);
    std::string out;
    livetest::run({"tshark",
                   "-r",
                   file_,
                   "-d",
                   "tcp.port==" + std::to_string(port) + ",rtsp",
                   "-Y",
                   "rtp",
                   "-T",
                   "fields",
                   "-E",
                   "separator=;",
                   "-e",
                   "rtp.seq",
                   "-e",
                   "rtp.timestamp",
                   "-e",
                   "rtp.marker",
                   "-e",
                   "rtp.ext.profile",
                   "-e",
                   "rtp.ext.len",
                   "-e",
                   "rtp.hdr_ext",
                   "-e",
                   "rtp.version",
                   "-e",
                   "rtp.p_type"},
                  file_.substr(0, file_.rfind('/')), "dissect", 120, &out);
    return out;
  }

 private:
  std::string file_;
  livetest::Child child_;
  bool ok_ = false;
};

// One RTP packet as tshark read it.
struct Pkt {
  uint32_t seq, ts;
  int marker;
  uint32_t profile, ext_len;
  uint32_t seconds, sub, flags;
  int pt;
};

std::vector<Pkt> parse_rtp(const std::string& fields) {
  std::vector<Pkt> out;
  for (const std::string& line : split(fields, '\n')) {
    auto f = split(line, ';');
    if (f.size() < 8) continue;
    auto seq = split(f[0], ','), ts = split(f[1], ','), m = split(f[2], ','), prof = split(f[3], ','),
         len = split(f[4], ','), ext = split(f[5], ','), pt = split(f[7], ',');
    for (size_t i = 0; i < seq.size(); ++i) {
      Pkt p{};
      p.seq = uint32_t(std::stoul(seq[i]));
      p.ts = uint32_t(std::stoul(ts.at(i)));
      p.marker = std::stoi(m.at(i));
      p.profile = uint32_t(std::stoul(prof.at(i), nullptr, 0));
      p.ext_len = uint32_t(std::stoul(len.at(i)));
      p.seconds = uint32_t(std::stoul(ext.at(3 * i), nullptr, 16));
      p.sub = uint32_t(std::stoul(ext.at(3 * i + 1), nullptr, 16));
      p.flags = uint32_t(std::stoul(ext.at(3 * i + 2), nullptr, 16)) >> 24;
      p.pt = std::stoi(pt.at(i));
      out.push_back(p);
    }
  }
  return out;
}

bool session_stopped(PlaybackCamera& cam, int i) {
  return cam.with_session(
      i, [](PlaybackSession& s) { return (s.in_use.load() & PBS_PLAYED) && s.req_mode == PBM_STOPPED; });
}

TEST(PlaybackEndToEnd, FfprobeListsTheRecordedStream) {
  PlaybackCamera cam;
  cam.record(12);
  cam.start_services();
  std::string out, err;
  int rc = livetest::run(
      {"ffprobe", "-v", "error", "-rtsp_transport", "http", "-show_streams", "-of", "compact", cam.url(kStart)},
      cam.dir(), "ffprobe", 60, &out, &err);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_NE(out.find("width=320|height=240"), std::string::npos) << out;
}

// ffmpeg copies the recording from the position to its end; tshark reads the
// GET connection: the frames, their timestamps and the replay extension.
TEST(PlaybackEndToEnd, FfmpegGetsExactlyTheRecordedFramesAndTsharkTheReplayExtension) {
  PlaybackCamera cam;
  cam.record(12);
  std::vector<CardFrame> card = cam.card_frames(kStart);
  std::vector<CardFrame> sent;
  for (const CardFrame& f : card)
    if (f.nal_type == 1 || f.nal_type == 5 || f.nal_type == 7) sent.push_back(f);
  ASSERT_GE(sent.size(), 30u);
  ASSERT_TRUE(sent.front().key);
  cam.start_services();
  Capture cap(cam.dir(), cam.port());
  std::string out_file = cam.dir() + "/out.h264";
  livetest::Child ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "http", "-i", cam.url(kStart), "-c",
                          "copy", "-f", "h264", "-y", out_file},
                         cam.dir() + "/ffmpeg.out", cam.dir() + "/ffmpeg.err");
  // The end of the recording stops the play; the viewer stays until the services let it go.
  ASSERT_TRUE(cam.wait_for([&] { return session_stopped(cam, 0); }, 60)) << ffmpeg.err();
  PBR_RemoveAllClient();
  cam.tick_seconds(2);
  EXPECT_GE(ffmpeg.wait(30), 0) << ffmpeg.err();

  std::string frames;
  livetest::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_frames,width,height", "-of", "csv=p=0", out_file},
                cam.dir(), "count", 60, &frames);
  EXPECT_EQ(frames, "320,240," + std::to_string(sent.size()) + "\n");

  if (!cap.ok()) PEER_MISSING("no packet capture on the loopback here");
  std::vector<Pkt> pk = parse_rtp(cap.rtp_fields(cam.port()));
  ASSERT_FALSE(pk.empty());
  // Sequence numbers from 1 at PLAY, one per packet.
  for (size_t i = 0; i < pk.size(); ++i) ASSERT_EQ(pk[i].seq, i + 1) << i;
  // Every packet carries the replay extension; the end-of-data bit only the last.
  for (size_t i = 0; i < pk.size(); ++i) {
    EXPECT_EQ(pk[i].profile, 0xABACu);
    EXPECT_EQ(pk[i].ext_len, 3u);
    EXPECT_EQ(pk[i].pt, 96);
    EXPECT_EQ((pk[i].flags & 0x40) != 0, i + 1 == pk.size()) << i;
  }
  // Frames: packets of one timestamp; the marker ends each unit of a frame.
  std::vector<size_t> first;  // index of the first packet of each frame
  for (size_t i = 0; i < pk.size(); ++i)
    if (i == 0 || pk[i].ts != pk[i - 1].ts) first.push_back(i);
  ASSERT_EQ(first.size(), sent.size());
  EXPECT_EQ(pk.back().marker, 1);
  const uint32_t base = pk[0].ts - uint32_t(uint64_t(pk[0].seconds) * 90000 + uint64_t(pk[0].sub) * 9 / 100);
  for (size_t k = 0; k < first.size(); ++k) {
    const Pkt& p = pk[first[k]];
    const CardFrame& f = sent[k];
    // Clean point on the first packet of each key frame, nowhere else.
    EXPECT_EQ((p.flags & 0x80) != 0, f.key) << k;
    for (size_t i = first[k] + 1; i < (k + 1 < first.size() ? first[k + 1] : pk.size()); ++i)
      EXPECT_EQ(pk[i].flags & 0x80, 0u) << i;
    // The replay time is the card time in Unix seconds (UTC) and microseconds.
    uint32_t sec = 0, us = 0;
    ASSERT_EQ(get_ntp_time(f.date, f.time, &sec, &us), 0);
    EXPECT_EQ(p.seconds, sec) << k;
    EXPECT_EQ(p.sub, us) << k;
    EXPECT_EQ(p.seconds, uint32_t(rt::utc(2013, 11, 5, 0, 0, 0) + ms_of_day(f.time) / 1000)) << k;
    // Timestamp deltas follow the recorded offsets (90 kHz).
    EXPECT_EQ(p.ts - base, uint32_t(uint64_t(sec) * 90000 + uint64_t(us) * 9 / 100)) << k;
    if (k > 0) {
      EXPECT_EQ(p.ts - pk[first[k - 1]].ts, (ms_of_day(f.time) - ms_of_day(sent[k - 1].time)) * 90) << k;
    }
  }
}

// GStreamer in ONVIF mode seeks at rate 1.0, 4.0 (key units, no rate
// control) and -1.0 (key units); the pump's pauses and what GStreamer gets
// show the play modes.
std::mutex g_sleeps_lock;
std::vector<int64_t> g_sleeps;
void record_sleep(int64_t us) {
  {
    std::lock_guard lk(g_sleeps_lock);
    g_sleeps.push_back(us);
  }
  host_sleep_us(us);
}
int64_t count_sleeps(int64_t us) {
  std::lock_guard lk(g_sleeps_lock);
  return std::count(g_sleeps.begin(), g_sleeps.end(), us);
}
// Sleeps of lo to hi microseconds.
int64_t count_sleeps_between(int64_t lo, int64_t hi) {
  std::lock_guard lk(g_sleeps_lock);
  return std::count_if(g_sleeps.begin(), g_sleeps.end(), [&](int64_t us) { return us >= lo && us <= hi; });
}
std::string sleeps_text() {
  std::lock_guard lk(g_sleeps_lock);
  std::map<int64_t, int> n;
  for (int64_t us : g_sleeps) ++n[us];
  std::string t = "sleeps (us x count):";
  for (auto [us, k] : n) t += " " + std::to_string(us) + "x" + std::to_string(k);
  return t;
}

// The play modes the pump read blocks in: recorded by the pump itself, from
// its reader seam, which it calls under the session's lock for every block
// it plays, so none is missed however short a play is.
std::mutex g_modes_lock;
std::set<std::pair<int, int>> g_modes;  // (mode, speed step)
int record_read(RecordReaderState* r, int seek) {
  auto* t = static_cast<PlaybackTable*>(PCT_GetHandle());
  for (int i = 0; t && i < t->sessions; ++i) {
    PlaybackSession* s = PCT_GetClientByIndex(t, i);
    if (s && &s->reader == r && r->playing) {
      std::lock_guard lk(g_modes_lock);
      g_modes.insert({r->current_mode, s->req_speed});
    }
  }
  return SAPI_GetPBStream(r, seek);
}
// The pump's seams for one test, given back however the test ends.
struct PumpHooks {
  PumpHooks() {
    playbackTap_SetSleep(record_sleep);
    playbackTap_SetReader(record_read);
  }
  ~PumpHooks() {
    playbackTap_SetSleep(nullptr);
    playbackTap_SetReader(nullptr);
  }
};

struct GstRun {
  std::vector<double> at;
  std::vector<int> delta;
  std::string log;
  std::set<std::pair<int, int>> modes;  // (mode, speed step) the sessions played in
};

GstRun run_gst(PlaybackCamera& cam, const std::string& mode, int hh, int mm, int ss, double seconds) {
  {
    std::lock_guard lk(g_sleeps_lock);
    g_sleeps.clear();
  }
  {
    std::lock_guard lk(g_modes_lock);
    g_modes.clear();
  }
  GstRun r;
  std::string pos = std::to_string(rt::utc(2013, 11, 5, hh, mm, ss));
  livetest::run({"/usr/bin/python3", PLAYBACK_TEST_DIR "/gst_seek.py",
                 cam.url(kStart, std::string("admin:") + kPassword, "rtsph"), mode, pos, std::to_string(seconds)},
                cam.dir(), "gst_" + mode, 90, &r.log);
  for (const std::string& line : split(r.log, '\n')) {
    double t;
    int d;
    if (std::sscanf(line.c_str(), "BUF %lf %d", &t, &d) == 2) {
      r.at.push_back(t);
      r.delta.push_back(d);
    }
  }
  // The viewer's TEARDOWN frees its session; the pump is done with its blocks then.
  cam.wait_for([] { return PCT_GetClientCount() == 0; }, 30);
  {
    std::lock_guard lk(g_modes_lock);
    r.modes = g_modes;
  }
  return r;
}

std::string modes_text(const GstRun& r) {
  std::string t = "modes seen:";
  for (auto [mode, speed] : r.modes) t += " (" + std::to_string(mode) + "," + std::to_string(speed) + ")";
  return t;
}

double median_gap(const std::vector<double>& t) {
  std::vector<double> g;
  for (size_t i = 1; i < t.size(); ++i) g.push_back(t[i] - t[i - 1]);
  if (g.empty()) return 0;
  std::sort(g.begin(), g.end());
  return g[g.size() / 2];
}

TEST(PlaybackEndToEnd, GStreamerOnvifSeeksAtRatesOneFourAndMinusOne) {
  PlaybackCamera cam;
  cam.record(12);
  host_clock_override(0);  // real pacing
  PumpHooks hooks;
  cam.start_services();

  // Rate 1.0: every frame, paced per frame (five a second here).
  GstRun n = run_gst(cam, "normal", 10, 20, 33, 3);
  ASSERT_NE(n.log.find("SEEK True"), std::string::npos) << n.log;
  ASSERT_GE(n.at.size(), 8u) << n.log;
  EXPECT_EQ(n.delta[0], 0) << n.log;
  EXPECT_GT(std::count(n.delta.begin(), n.delta.end(), 1), 4) << n.log;
  EXPECT_GE(median_gap(n.at), 0.15) << n.log;
  // Each frame waits for its due time on the pacing clock: a frame interval
  // less the time the frame took to go out.
  EXPECT_GE(count_sleeps_between(150000, 200000), 8) << sleeps_text();
  EXPECT_TRUE(n.modes.count({PBM_NORMAL, 0})) << modes_text(n);

  // Rate 4.0, key units, Rate-Control no: key frames only, 30 ms between blocks.
  GstRun f = run_gst(cam, "fast", 10, 20, 33, 3);
  ASSERT_GE(f.at.size(), 3u) << f.log;
  EXPECT_EQ(std::count(f.delta.begin(), f.delta.end(), 1), 0) << f.log;
  EXPECT_GE(median_gap(f.at), 0.02) << f.log;
  EXPECT_GE(count_sleeps(30000), 3) << sleeps_text() << "\n" << f.log;
  EXPECT_TRUE(f.modes.count({PBM_FAST_FORWARD, 3})) << modes_text(f);

  // Rate -1.0, key units: backwards, one block of key frames a second.
  GstRun b = run_gst(cam, "reverse", 10, 20, 37, 4);
  ASSERT_NE(b.log.find("SEEK True"), std::string::npos) << b.log;
  EXPECT_EQ(std::count(b.delta.begin(), b.delta.end(), 1), 0) << b.log;
  // The pump reads backwards, one block of key frames a second. (GStreamer 1.22
  // itself drops most of what comes: the RTP timestamps run backwards too.)
  EXPECT_TRUE(b.modes.count({PBM_REVERSE, 0})) << modes_text(b);
  EXPECT_GE(count_sleeps(1000000), 2) << sleeps_text();
}

// Two viewers at most: a third is closed without an RTSP reply.
TEST(PlaybackEndToEnd, AThirdViewerIsClosedWithoutAReply) {
  PlaybackCamera cam;
  cam.record(12);
  cam.start_services();
  TunnelClient a, b, c;
  start_viewer(a, cam.port(), kStart, "cookieA", "", false);
  start_viewer(b, cam.port(), kStart, "cookieB", "", false);
  EXPECT_EQ(PCT_GetClientCount(), 2);
  std::string head = c.open_get(cam.port(), path_of(kStart), "cookieC");
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\nContent-Type: application/x-rtsp-tunnelled"), std::string::npos) << head;
  c.open_post(cam.port(), path_of(kStart), "cookieC");
  c.request(rtsp("OPTIONS " + base_url(kStart), 1));
  std::string r;
  EXPECT_FALSE(c.next(5, &r)) << r;  // the connection ends, nothing on it
  EXPECT_EQ(PCT_GetClientCount(), 2);
  // The first two still answer.
  a.request(rtsp("OPTIONS " + base_url(kStart), 3, "Session: " + std::string("x") + "\r\n"));
  EXPECT_NE(a.reply().find("RTSP/1.0 454"), std::string::npos);
}

// A viewer that sends nothing is removed at the 62nd one-second check.
TEST(PlaybackEndToEnd, AnIdleViewerIsRemovedAfterSixtyOneSeconds) {
  PlaybackCamera cam;
  cam.record(4);
  cam.start_services();
  TunnelClient v;
  start_viewer(v, cam.port(), kStart, "idle", "", false);
  ASSERT_EQ(PCT_GetClientCount(), 1);
  // Counting from now: each camera second is one check.
  ASSERT_TRUE(cam.wait_for([] { return PBR_GetIdleSeconds(0, 0) >= 0; }, 5));
  int start = PBR_GetIdleSeconds(0, 0);
  for (int k = start + 1; k <= 61; ++k) {
    cam.tick_seconds(1);
    ASSERT_TRUE(cam.wait_for([&] { return PBR_GetIdleSeconds(0, 0) == k; }, 5)) << k;
  }
  EXPECT_EQ(PCT_GetClientCount(), 1);
  cam.tick_seconds(1);
  EXPECT_TRUE(v.get_closed(5));
  EXPECT_EQ(PCT_GetClientCount(), 0);
}

// Stopping the services ends both viewers.
TEST(PlaybackEndToEnd, StoppingTheServicesEndsBothViewers) {
  PlaybackCamera cam;
  cam.record(12);
  host_clock_override(0);  // real pacing: both play for seconds
  cam.start_services();
  livetest::Child one({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "http", "-i", cam.url(kStart), "-c",
                       "copy", "-f", "null", "-"},
                      cam.dir() + "/one.out", cam.dir() + "/one.err");
  livetest::Child two({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "http", "-i", cam.url(kStart), "-c",
                       "copy", "-f", "null", "-"},
                      cam.dir() + "/two.out", cam.dir() + "/two.err");
  auto playing = [&](int i) {
    return cam.with_session(i, [](PlaybackSession& s) { return (s.clients[0].flags & PBC_PLAYING) != 0; });
  };
  ASSERT_TRUE(cam.wait_for([&] { return playing(0) && playing(1); }, 30)) << one.err() << two.err();
  cam.stop_services();
  EXPECT_GE(one.wait(20), 0);
  EXPECT_GE(two.wait(20), 0);
}

// Closing the POST connection while playing keeps the stream on the GET one.
TEST(PlaybackEndToEnd, ClosingThePostWhilePlayingKeepsTheStream) {
  PlaybackCamera cam;
  cam.record(12);
  cam.start_services();
  TunnelClient v;
  start_viewer(v, cam.port(), kStart, "keep");
  v.close_post();
  std::string text, frame;
  int frames = 0;
  while (v.next(5, &text, &frame))
    if (!frame.empty()) ++frames;
  EXPECT_GT(frames, 30);
  EXPECT_TRUE(session_stopped(cam, 0));  // played to the end, still a client
  EXPECT_EQ(PCT_GetClientCount(), 1);
}

// A PLAY with a Range end sends up to that block and closes the viewer.
TEST(PlaybackEndToEnd, ARangeEndClosesTheViewerAfterItsBlock) {
  PlaybackCamera cam;
  cam.record(12);
  cam.run_clock();
  cam.start_services();
  TunnelClient v;
  start_viewer(v, cam.port(), kStart, "range", "Range: clock=20131105T102031-20131105T102033\r\n");
  std::set<uint32_t> seconds;
  std::string text, frame;
  while (v.next(10, &text, &frame)) {
    if (frame.size() >= 29 && frame[0] == 0) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(frame.data()) + 1;
      seconds.insert(uint32_t(p[16]) << 24 | uint32_t(p[17]) << 16 | uint32_t(p[18]) << 8 | p[19]);
    }
  }
  // The connection ended; the blocks of 10:20:31 to 10:20:33 came.
  uint32_t s0 = uint32_t(rt::utc(2013, 11, 5, 10, 20, 31));
  EXPECT_EQ(seconds, (std::set<uint32_t>{s0, s0 + 1, s0 + 2}));
  cam.stop_clock();
}

// Bad input gets the status of each case and never brings the service down.
TEST(PlaybackEndToEnd, BadInputGetsItsStatus) {
  PlaybackCamera cam;
  cam.record(6);
  cam.start_services();
  const int port = cam.port();
  const std::string pw = std::string("admin:") + kPassword;
  struct GetCase {
    std::string path, cookie, user_pw, status;
  } gets[] = {
      {"/2/20131105/102031/1/to/recording", "c1", pw, "HTTP/1.1 400 Bad Request"},
      {"/1/20131105/102031/1/to/recording", "", pw, "HTTP/1.1 400 Bad Request"},
      {"/1/2013x105/102031/1/to/recording", "c1", pw, "HTTP/1.1 400 Bad Request"},
      {"/1/20131105/102031/to/recording", "c1", pw, "HTTP/1.1 400 Bad Request"},
      {"/1/-20131105/102031/1/to/recording", "c1", pw, "HTTP/1.1 400 Bad Request"},
      {"/1/20131105/102031/1/to/recording", "c1", "",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/\""},
      {"/1/20131105/102031/1/to/recording", "c1", "admin:nope", "HTTP/1.1 401 Unauthorized"},
      {"/1/20131105/102031/1/to/recording", "c1", "root:" + std::string(kPassword), "HTTP/1.1 401 Unauthorized"},
  };
  for (const GetCase& g : gets) {
    TunnelClient c;
    std::string head = c.open_get(port, g.path, g.cookie, g.user_pw);
    EXPECT_EQ(head.rfind(g.status, 0), 0u) << g.path << " " << g.cookie << " " << g.user_pw << "\n" << head;
  }
  {
    // A third waiting GET finds the tunnel table full.
    TunnelClient w1, w2, w3;
    EXPECT_NE(w1.open_get(port, path_of(kStart), "w1").find("200 OK"), std::string::npos);
    EXPECT_NE(w2.open_get(port, path_of(kStart), "w2").find("200 OK"), std::string::npos);
    EXPECT_EQ(w3.open_get(port, path_of(kStart), "w3").rfind("HTTP/1.1 404 Not Found", 0), 0u);
  }
  // Requests on an open tunnel (once the waiting GETs above have gone).
  std::unique_ptr<TunnelClient> vp;
  ASSERT_TRUE(cam.wait_for(
      [&] {
        vp = std::make_unique<TunnelClient>();
        return vp->open_get(port, path_of(kStart), "bad").find("200 OK") != std::string::npos;
      },
      10));
  TunnelClient& v = *vp;
  v.open_post(port, path_of(kStart), "bad");
  const std::string url = base_url(kStart);
  struct Case {
    std::string body;  // sent as it is (already Base64) when raw
    bool raw;
    std::string status;
  };
  std::string session;
  auto run = [&](const Case& c) {
    if (c.raw)
      v.send_raw(c.body);
    else
      v.request(c.body);
    std::string r = v.reply(10);
    EXPECT_EQ(r.rfind("RTSP/1.0 " + c.status, 0), 0u) << c.body << "\n" << r;
    return r;
  };
  const Case before_setup[] = {
      {"SGVsbG8gd29ybGQhISEhISEhISEhISE=", true, "400"},  // Base64, but not RTSP
      // A request longer than the 1024 Base64 characters one may take.
      {TunnelClient::basic(rtsp("DESCRIBE " + url, 1, "Accept: " + std::string(1100, 'x') + "\r\n")), true, "400"},
      {rtsp("DESCRIBE rtsp://127.0.0.1/2/20131105/102031/1/to/recording", 2), false, "400"},
      {"DESCRIBE " + url + " RTSP/1.0\r\n" + auth_line() + "\r\n", false, "400"},  // no CSeq
      {rtsp("DESCRIBE " + url, 3, "", false), false, "401"},
      {"DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 4\r\nAuthorization: Basic " + TunnelClient::basic("admin:x") +
           "\r\n\r\n",
       false, "401"},
      {rtsp("SETUP " + url + "/video", 5, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), false, "400"},
      {rtsp("GET_PARAMETER " + url, 6), false, "400"},
      {rtsp("SET_PARAMETER " + url, 7), false, "400"},
      {rtsp("DESCRIBE rtsp://127.0.0.1/1/20131105/999999/1/to/recording", 8), false, "503"},
      {rtsp("OPTIONS *", 9), false, "200 OK"},
      {rtsp("DESCRIBE " + url, 10), false, "200 OK"},
      {rtsp("SETUP " + url + "/audio", 11, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"), false, "415"},
      {rtsp("SETUP " + url + "/video", 12), false, "400"},                                             // no Transport
      {rtsp("SETUP " + url, 13, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), false, "400"},  // no track
  };
  for (const Case& c : before_setup) run(c);
  session = session_of(run(
      {rtsp("SETUP " + url + "/video", 14, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), false, "200 OK"}));
  ASSERT_FALSE(session.empty());
  const std::string sess = "Session: " + session + "\r\n";
  const Case after_setup[] = {
      {rtsp("PLAY " + url, 15), false, "454"},
      {rtsp("PLAY " + url, 16, "Session: 42\r\n"), false, "454"},
      {rtsp("OPTIONS " + url, 17), false, "400"},  // a session now needs its header
      {rtsp("PLAY " + url, 18, sess + "Scale: 2.0\r\n"), false, "551"},
      {rtsp("PLAY " + url, 19, sess + "Rate-Control: no\r\nFrames: intra\r\nScale: 0\r\n"), false, "551"},
      {rtsp("PLAY " + url, 20, sess + "Frames: predicted\r\n"), false, "551"},
      {rtsp("PAUSE " + url, 21), false, "454"},
      {rtsp("TEARDOWN " + path_of(kStart), 22, sess), false, "400"},
      // A position without recording: the play stops, the viewer stays.
      {rtsp("PLAY " + url, 23, sess + "Range: clock=20131105T235959-\r\n"), false, "200 OK"},
      {rtsp("OPTIONS " + url, 24, sess), false, "200 OK"},
  };
  for (const Case& c : after_setup) run(c);
  EXPECT_EQ(PCT_GetClientCount(), 1);

  // A corrupt card: the frames of the recording's blocks are overwritten.
  {
    int fd = open((cam.card_dir() + "/1.rec").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> junk(400000);
    uint32_t x = 12345;
    for (auto& b : junk) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), off_t(REC_FIRST_BLOCK + 264 + 60)), ssize_t(junk.size()));
    close(fd);
  }
  run({rtsp("PLAY " + url, 25, sess + "Range: clock=20131105T102031-\r\n"), false, "200 OK"});
  run({rtsp("OPTIONS " + url, 26, sess), false, "200 OK"});
  EXPECT_EQ(PCT_GetClientCount(), 1);
  // Still serving new viewers.
  TunnelClient after;
  EXPECT_NE(after.open_get(port, path_of(kStart), "after").find("200 OK"), std::string::npos);
}

}  // namespace

namespace {
std::atomic<bool> g_serveEnd{false};
void end_serving(int) { g_serveEnd.store(true); }

// Serves a recording for manual checks and for the client's peer scripts:
// --gtest_also_run_disabled_tests, PB_SERVE=seconds. SIGTERM or SIGINT ends
// it early through the camera's own teardown, so the front end and the card
// folder it made do not outlive it.
TEST(PlaybackEndToEnd, DISABLED_Serve) {
  PlaybackCamera cam;
  cam.record(12);
  host_clock_override(0);
  cam.start_services();
  struct sigaction sa {};
  sa.sa_handler = end_serving;
  sigemptyset(&sa.sa_mask);
  struct sigaction old_term {}, old_int {};
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGINT, &sa, &old_int);
  std::fprintf(stderr, "URL %s\n", cam.url(kStart).c_str());
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::seconds(std::getenv("PB_SERVE") ? std::atoi(std::getenv("PB_SERVE")) : 60);
  while (!g_serveEnd.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
}
}  // namespace
