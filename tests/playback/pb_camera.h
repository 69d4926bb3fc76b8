// A playback camera in the test process: a card recorded by the recorder from
// an x264 stream on the injectable clock, the playback services started the
// way the streamer starts them, and the HTTP front-end stand-in as a child
// process in front of them. Real clients (ffmpeg, GStreamer) play through the
// front end's port.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "h264_util.h"
#include "http_util.h"
#include "kandor_timefmt.h"
#include "live_peer_util.h"
#include "mediavault.h"
#include "playback.h"
#include "record_read.h"
#include "sysutil.h"

namespace pbt {

using rt::Bytes;

constexpr uint32_t kDate = 20131105;
constexpr const char* kPassword = "pw123";

// One frame the recorder took: its time on the card and whether it is an IDR.
struct CardFrame {
  uint32_t date, time;  // YYYYMMDD, HHMMSSmmm
  bool key;
  int nal_type;
};

inline std::string temp_dir(const char* tag) {
  std::string t = std::string("/tmp/") + tag + ".XXXXXX";
  std::vector<char> b(t.begin(), t.end());
  b.push_back(0);
  return mkdtemp(b.data());
}

inline void write_text(const std::string& camera_path, const std::string& text) {
  std::string p = host_path(camera_path.c_str());
  host_make_parent_dirs(p);
  FILE* f = std::fopen(p.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// The front end on a free port.
class Frontend {
 public:
  explicit Frontend(const std::string& dir) {
    child_.start({FRONTEND_BIN, "--port", "0"}, dir + "/frontend.out", dir + "/frontend.err");
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::string out = child_.out();
      if (std::sscanf(out.c_str(), "port %d", &port_) != 1) port_ = 0;
      if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!port_) ADD_FAILURE() << "front end did not start: " << child_.err();
  }
  int port() const { return port_; }

 private:
  livetest::Child child_;
  int port_ = 0;
};

class PlaybackCamera {
 public:
  explicit PlaybackCamera(uint32_t files = 4) : card_(files) {
    dir_ = temp_dir("pbe2e");
    write_text(SYS_ADMIN_PASS_FILE, std::string(kPassword) + "\n");
  }
  ~PlaybackCamera() {
    stop_clock();
    stop_services();
    if (recording_) rt::stop_recorder();
    rt::shell_out("rm -rf '" + dir_ + "'");
  }
  const std::string& dir() const { return dir_; }
  const std::string& card_dir() const { return card_.dir; }

  // Records seconds of testsrc (one IDR a second) starting at hh:mm:ss of kDate.
  void record(int seconds, const std::string& size = "320x240", int hh = 10, int mm = 20, int ss = 30) {
    std::string h264 = dir_ + "/src.h264";
    ASSERT_TRUE(rt::make_h264(h264, size, seconds, "-x264-params keyint=25:min-keyint=25:scenecut=0:repeat-headers=1"));
    auto nals = rt::split_annexb(rt::read_file(h264));
    if (!recording_) rt::start_recorder();
    recording_ = true;
    t0_ = rt::utc(2013, 11, 5, hh, mm, ss);
    int64_t frame = 0;
    for (const rt::Nal& n : nals) {
      int64_t us = t0_ * 1000000 + frame * 40000;
      host_clock_override(us);
      RecordFrame f{};
      f.codec_id = REC_CODEC_H264;
      f.nal_type = uint32_t(n.type());
      f.frame_kind = n.type() == 5 ? 1 : 0;
      f.payload = n.data.data();
      f.nal_length = uint32_t(n.data.size());
      GetRecordFrame(&f, 0);
      while (GetRecordStrmCount() >= 10) usleep(200);
      if (n.type() == 1 || n.type() == 5) ++frame;
    }
    rt::wait_idle();
    // The recorder keeps its newest seconds in the ring: later seconds push them out.
    clock_us_ = (t0_ + seconds) * 1000000;
    host_clock_override(clock_us_);
  }
  int64_t t0() const { return t0_; }

  // Every frame on the card from hhmmss on, in order (through the reader).
  std::vector<CardFrame> card_frames(uint32_t hhmmss) {
    std::vector<CardFrame> out;
    RecordReaderState r{};
    r.date = kDate;
    r.time = hhmmss;
    r.occurrence = 1;
    r.playing = 1;
    bool seek = true;
    for (int i = 0; i < 1000 && SAPI_GetPBStream(&r, seek ? 1 : 0) == 1; ++i) {
      seek = false;
      for (int at = 0; at + 60 <= r.buffer_length;) {
        RecFrameHeader f;
        std::memcpy(&f, r.frame_buffer + at, sizeof f);
        const uint8_t* p = r.frame_buffer + at + 60;
        int type = f.length > 4 ? p[4] & 0x1F : -1;
        if (f.kind == 1) out.push_back(CardFrame{f.date, f.time, f.key != 0, type});
        at += int(60 + f.length);
      }
      SAPI_DeletePBStream(&r);
      if (r.end_of_data) break;
    }
    SAPI_ClosePBStream(&r);
    return out;
  }

  // The streamer's start sequence.
  void start_services() {
    ASSERT_EQ(table_, nullptr);
    table_ = PCT_Create();
    ASSERT_NE(table_, nullptr);
    ASSERT_EQ(PCT_Open(table_, 1, 2), 1);
    ASSERT_EQ(PBS_Run(table_), 1);
    ASSERT_EQ(PBR_Run(table_), 1);
    void* tunnels = HTT_Create(2);
    ASSERT_NE(tunnels, nullptr);
    ASSERT_EQ(PBA_Run(table_, tunnels), 1);
    fe_ = std::make_unique<Frontend>(dir_);
    g_currset.network.http_port = uint32_t(fe_->port());
  }
  // The streamer's stop sequence (its pause: a second of our clock).
  void stop_services() {
    if (!table_) return;
    PBR_RemoveAllClient();
    tick_seconds(PCT_GetClientCount() > 0 ? 3 : 1);
    PBS_Stop();
    PBR_Stop();
    PBA_Stop();
    PCT_Delete(PCT_GetHandle());
    PBS_Wait();
    PBR_Wait();
    table_ = nullptr;
    fe_.reset();
  }
  int port() const { return fe_ ? fe_->port() : 0; }

  std::string url(uint32_t hhmmss, const std::string& user = std::string("admin:") + kPassword,
                  const std::string& scheme = "rtsp") const {
    char b[256];
    std::snprintf(b, sizeof b, "%s://%s@127.0.0.1:%d/1/%u/%06u/1/to/recording", scheme.c_str(), user.c_str(), port(),
                  kDate, hhmmss);
    return b;
  }

  // Moves the camera clock on by whole seconds, waiting a little real time
  // after each so that the receivers run their once-a-second check.
  void tick_seconds(int n) {
    for (int i = 0; i < n; ++i) {
      clock_us_ += 1000000;
      host_clock_override(clock_us_);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  // The clock turns over in the background (one camera second per real
  // 100 ms), until stopped, so that closing clients are removed.
  void run_clock() {
    ticking_ = true;
    ticker_ = std::thread([this] {
      while (ticking_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lk(clock_lock_);
        clock_us_ += 1000000;
        host_clock_override(clock_us_);
      }
    });
  }
  void stop_clock() {
    ticking_ = false;
    if (ticker_.joinable()) ticker_.join();
  }

  // State of session i under its lock.
  template <typename F>
  auto with_session(int i, F&& f) {
    auto* t = static_cast<PlaybackTable*>(PCT_GetHandle());
    PlaybackSession* s = PCT_GetClientByIndex(t, i);
    std::lock_guard lk(s->lock);
    return f(*s);
  }
  // Waits (bounded, real time) until pred() holds.
  template <typename P>
  bool wait_for(P&& pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  rt::Card card_;
  std::string dir_;
  bool recording_ = false;
  int64_t t0_ = 0;
  int64_t clock_us_ = 0;
  void* table_ = nullptr;
  std::unique_ptr<Frontend> fe_;
  std::atomic<bool> ticking_{false};
  std::thread ticker_;
  std::mutex clock_lock_;
};


// A viewer speaking the tunnel by hand: a GET connection that carries the
// replies and the media, a POST connection that carries Base64 requests.
class TunnelClient {
 public:
  ~TunnelClient() {
    close_post();
    close_get();
  }
  static int connect_port(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static std::string basic(const std::string& user_pw) {
    std::string out(size_t(Base64_EncodedSize(int(user_pw.size()))), '\0');
    int n = Base64(reinterpret_cast<const uint8_t*>(user_pw.data()), reinterpret_cast<uint8_t*>(out.data()),
                   int(user_pw.size()), 1);
    out.resize(size_t(n));
    return out;
  }
  // The GET half; its HTTP answer head (or what came before the connection closed).
  std::string open_get(int port, const std::string& path, const std::string& cookie,
                       const std::string& user_pw = std::string("admin:") + kPassword,
                       const std::string& version = "HTTP/1.1") {
    get_ = connect_port(port);
    std::string req = "GET " + path + " " + version + "\r\nx-sessioncookie: " + cookie +
                      "\r\nAccept: application/x-rtsp-tunnelled\r\nHost: 127.0.0.1\r\n";
    if (!user_pw.empty()) req += "Authorization: Basic " + basic(user_pw) + "\r\n";
    req += "\r\n";
    send_all(get_, req);
    return read_head(get_, 10);
  }
  void open_post(int port, const std::string& path, const std::string& cookie,
                 const std::string& user_pw = std::string("admin:") + kPassword, const std::string& first_body = "") {
    post_ = connect_port(port);
    std::string req = "POST " + path + " HTTP/1.1\r\nx-sessioncookie: " + cookie +
                      "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\nHost: 127.0.0.1\r\n";
    if (!user_pw.empty()) req += "Authorization: Basic " + basic(user_pw) + "\r\n";
    req += "\r\n" + first_body;
    send_all(post_, req);
  }
  // One RTSP request, Base64 on the POST connection.
  void request(const std::string& text) { send_raw(basic(text)); }
  void send_raw(const std::string& body) { send_all(post_, body); }
  void close_post() {
    if (post_ >= 0) close(post_);
    post_ = -1;
  }
  void close_get() {
    if (get_ >= 0) close(get_);
    get_ = -1;
  }
  int get_fd() const { return get_; }

  // The next RTSP reply on the GET connection, skipping media (counted in
  // frames_); "" when none came within seconds or the connection closed.
  std::string reply(double seconds = 10) {
    std::string r;
    while (next(seconds, &r)) {
      if (!r.empty()) return r;
    }
    return "";
  }
  // Reads one item: a reply into *text, or a media frame (text empty). False
  // at the end of the connection or after seconds without anything.
  bool next(double seconds, std::string* text, std::string* frame = nullptr) {
    text->clear();
    uint8_t c;
    if (!read_exact(&c, 1, seconds)) return false;
    if (c == '$') {
      uint8_t h[3];
      if (!read_exact(h, 3, seconds)) return false;
      size_t len = size_t(h[1]) << 8 | h[2];
      std::string f(len, '\0');
      if (len && !read_exact(reinterpret_cast<uint8_t*>(f.data()), len, seconds)) return false;
      ++frames_;
      if (frame) *frame = std::string(1, char(h[0])) + f;
      return true;
    }
    std::string t(1, char(c));
    while (t.size() < 8192 && t.find("\r\n\r\n") == std::string::npos) {
      if (!read_exact(&c, 1, seconds)) return false;
      t.push_back(char(c));
    }
    size_t cl = t.find("Content-Length: ");
    if (cl != std::string::npos) {
      size_t n = size_t(std::atoi(t.c_str() + cl + 16));
      std::string body(n, '\0');
      if (n && !read_exact(reinterpret_cast<uint8_t*>(body.data()), n, seconds)) return false;
      t += body;
    }
    *text = t;
    return true;
  }
  // True when the GET connection ends (EOF) within seconds, media read and dropped.
  bool get_closed(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
      double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{get_, POLLIN, 0};
      if (poll(&p, 1, int(left * 1000) + 1) <= 0) return false;
      char buf[4096];
      ssize_t n = recv(get_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }
  int frames() const { return frames_; }

  static void send_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

 private:
  bool read_exact(uint8_t* p, size_t n, double seconds) {
    while (n > 0) {
      pollfd pf{get_, POLLIN, 0};
      if (poll(&pf, 1, int(seconds * 1000)) <= 0) return false;
      ssize_t r = recv(get_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  static std::string read_head(int fd, double seconds) {
    std::string t;
    char c;
    while (t.size() < 4096 && t.find("\r\n\r\n") == std::string::npos) {
      pollfd pf{fd, POLLIN, 0};
      if (poll(&pf, 1, int(seconds * 1000)) <= 0) break;
      if (recv(fd, &c, 1, 0) != 1) break;
      t.push_back(c);
    }
    return t;
  }
  int get_ = -1, post_ = -1;
  int frames_ = 0;
};

// Request texts of a viewer.
inline std::string base_url(uint32_t hhmmss) {
  char b[128];
  std::snprintf(b, sizeof b, "rtsp://127.0.0.1:554/1/%u/%06u/1/to/recording", kDate, hhmmss);
  return b;
}
inline std::string path_of(uint32_t hhmmss) {
  char b[128];
  std::snprintf(b, sizeof b, "/1/%u/%06u/1/to/recording", kDate, hhmmss);
  return b;
}
inline std::string auth_line() {
  return "Authorization: Basic " + TunnelClient::basic(std::string("admin:") + kPassword) + "\r\n";
}
inline std::string rtsp(const std::string& line, int cseq, const std::string& extra = "", bool auth = true) {
  return line + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + (auth ? auth_line() : "") + extra + "\r\n";
}
// The session id of a SETUP reply.
inline std::string session_of(const std::string& reply) {
  size_t at = reply.find("Session: ");
  if (at == std::string::npos) return "";
  size_t end = reply.find_first_of(";\r", at + 9);
  return reply.substr(at + 9, end - at - 9);
}

// A tunnel through DESCRIBE, SETUP and (optionally) PLAY; its session id.
inline std::string start_viewer(TunnelClient& c, int port, uint32_t hhmmss, const std::string& cookie,
                                const std::string& play_extra = "", bool play = true) {
  std::string head = c.open_get(port, path_of(hhmmss), cookie);
  EXPECT_NE(head.find("200 OK"), std::string::npos) << head;
  c.open_post(port, path_of(hhmmss), cookie);
  c.request(rtsp("DESCRIBE " + base_url(hhmmss), 1));
  std::string r = c.reply();
  EXPECT_NE(r.find("RTSP/1.0 200 OK"), std::string::npos) << r;
  c.request(rtsp("SETUP " + base_url(hhmmss) + "/video", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
  r = c.reply();
  EXPECT_NE(r.find("RTSP/1.0 200 OK"), std::string::npos) << r;
  std::string id = session_of(r);
  if (play) {
    c.request(rtsp("PLAY " + base_url(hhmmss), 3, "Session: " + id + "\r\n" + play_extra));
    r = c.reply();
    EXPECT_NE(r.find("RTSP/1.0 200 OK"), std::string::npos) << r;
  }
  return id;
}

}  // namespace pbt
