/*
 * Runs a live RTSP server inside the test process, with an HTTP tunnel server started on the same
 * port number. Set-up writes the users file and fills the global setting record before either
 * server starts. A test then makes sessions, which are kept in a shared list, and drives a client
 * through DESCRIBE, SETUP and PLAY over UDP or TCP. Tear-down undoes this in reverse: sessions,
 * tunnel server, RTSP server, then the private root.
 */
#include "rtsp_fixture.h"

#include "rtpwriter.h"
#include "streamer.h"

using namespace rtsptest;

const std::vector<uint8_t> kTestSps = {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x47, 0xfe, 0xc8};
const std::vector<uint8_t> kTestPps = {0x68, 0xce, 0x3c, 0x80};

// With these sets the buffer is 4 + 10 + 4 + 4 = 22 bytes.
std::vector<uint8_t> test_param_buffer() {
  std::vector<uint8_t> b = {0, 0, 0, 1};
  b.insert(b.end(), kTestSps.begin(), kTestSps.end());
  b.insert(b.end(), {0, 0, 0, 1});
  b.insert(b.end(), kTestPps.begin(), kTestPps.end());
  return b;
}

void LiveServerTest::SetUp() {
  root_ = make_root();
  setenv("CAMERA_ROOT", root_.c_str(), 1);
  setenv("CAMERA_IP", "127.0.0.2", 1);
  write_file(root_ + "/mnt/user/conf.d/users", "3:admin:secret\n1:viewer:pw:x\n");
  write_file(root_ + "/mnt/user/conf.d/secure", "enable=1\n");
  std::memset(&g_currset, 0, sizeof(g_currset));
  // Each process takes a block of 100 ports by its pid and uses the first part, so test processes
  // run side by side seldom share RTP ports. Pid 1234 gives 20000 + 34 * 100 = 23400, up to 23460.
  int base = 20000 + (getpid() % 200) * 100;
  g_currset.rtp.rtp_start_port = static_cast<uint32_t>(base);
  g_currset.rtp.rtp_end_port = static_cast<uint32_t>(base + 60);
  g_currset.audio.en = 1;
  g_currset.qos.dscp_stream = 10;
  std::snprintf(g_currset.head.net_name, sizeof(g_currset.head.net_name), "%s", "Camera");
  RTSPServerPortingSetSetting(&g_currset);
  // A port free a moment ago can be taken by another test's server before
  // ours binds it: try another.
  int err = 0;
  for (int tries = 0; tries < 5 && !server_; ++tries) {
    port_ = free_port();
    err = 0;
    server_ = RTSPServerStart("127.0.0.2", port_, 0, &err);
  }
  // A failed ASSERT leaves SetUp early, but gtest still runs TearDown, which is why that checks
  // both server pointers for null.
  ASSERT_NE(server_, nullptr);
  ASSERT_EQ(err, 0);
  http_ = RTSPServerStartHTTP("127.0.0.2", port_, &err);
  ASSERT_NE(http_, nullptr);
}

void LiveServerTest::TearDown() {
  host_clock_override(0);
  for (RtspServerSession* s : sessions_) EXPECT_EQ(RTSPServerDestroySession(s), 0);
  sessions_.clear();
  // The tunnel server's thread looks at the RTSP server's sessions: it ends
  // first.
  if (http_) {
    EXPECT_EQ(RTSPServerStopHTTP(http_), 0);
  }
  if (server_) {
    EXPECT_EQ(RTSPServerStop(server_), 0);
  }
  // The client count is global to the process, so a client left over here would also disturb the
  // tests that follow.
  EXPECT_EQ(rtpWriterGetClientCount(), 0);
  std::filesystem::remove_all(root_);
}

// A non-zero audio value doubles as the codec number of the stream. The checks are EXPECT because
// ASSERT can't be used in a function that returns a value. TearDown destroys the returned session,
// so a test must not destroy it as well.
RtspServerSession* LiveServerTest::make_session(const char* name, bool h264, int audio, bool jpeg) {
  int err = 0;
  RtspServerSession* s = RTSPServerCreateSession(server_, http_, name, nullptr, 0, 1472, 8192, 0, 0, &err,
                                                 rtpWriterAdmitClient, nullptr, 0);
  EXPECT_NE(s, nullptr);
  if (!s) return nullptr;
  if (audio) {
    EXPECT_EQ(RTSPServerAddStream(s, audio, RTSP_MEDIA_AUDIO, 8000, 1, 0, nullptr, 0), 0);
  }
  if (jpeg) {
    EXPECT_EQ(RTSPServerAddStream(s, RTSP_CODEC_JPEG, RTSP_MEDIA_VIDEO, 90000, 0, 0, nullptr, 0), 0);
  }
  EXPECT_EQ(RTSPServerAddStream(s, RTSP_CODEC_META, RTSP_MEDIA_APPLICATION, 90000, 0, 0, nullptr, 0), 0);
  if (h264) {
    std::vector<uint8_t> cfg = test_param_buffer();
    EXPECT_EQ(RTSPServerAddStream(s, RTSP_CODEC_H264, RTSP_MEDIA_VIDEO, 90000, 0, int(cfg.size()), cfg.data(), 0), 0);
  }
  sessions_.push_back(s);
  return s;
}

std::string LiveServerTest::url(const char* session) const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + "/ch1/" + session;
}

std::string LiveServerTest::auth() const { return "Authorization: Basic " + b64("admin:secret"); }

// Only DESCRIBE carries the credentials. The optional outputs keep their old value when the
// Transport answer lacks the field.
bool LiveServerTest::play_udp(RtspClient& c, const std::string& u, const char* medium, UdpPair& pair, int* server_port,
                              uint32_t* ssrc) {
  Response r = c.request("DESCRIBE", u, 1, {auth()});
  if (r.status != 200) return false;
  std::string t = "Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(pair.port()) + "-" +
                  std::to_string(pair.port() + 1);
  r = c.request("SETUP", u + "/" + medium, 2, {t});
  if (r.status != 200) return false;
  std::string tr = r.header("Transport");
  size_t sp = tr.find("server_port=");
  // Skips the 12 characters of the key; atoi stops at the dash, so "server_port=23400-23401" gives
  // 23400.
  if (server_port && sp != std::string::npos) *server_port = std::atoi(tr.c_str() + sp + 12);
  size_t ss = tr.find("ssrc=");
  if (ssrc && ss != std::string::npos) *ssrc = static_cast<uint32_t>(std::stoul(tr.substr(ss + 5), nullptr, 16));
  std::string session = r.header("Session");
  // Cuts parameters off the id: "1;timeout=60" becomes "1", and an id without a semicolon stays
  // whole.
  session = session.substr(0, session.find(';'));
  r = c.request("PLAY", u, 3, {"Session: " + session});
  return r.status == 200;
}

// Media arrives on the RTSP connection itself, to be taken with read_frame. Channel 2 asks for the
// pair 2-3.
bool LiveServerTest::play_tcp(RtspClient& c, const std::string& u, const char* medium, int channel) {
  Response r = c.request("DESCRIBE", u, 1, {auth()});
  if (r.status != 200) return false;
  std::string t =
      "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel) + "-" + std::to_string(channel + 1);
  r = c.request("SETUP", u + "/" + medium, 2, {t});
  if (r.status != 200) return false;
  r = c.request("PLAY", u, 3, {"Session: 1"});
  return r.status == 200;
}

int LiveServerTest::playing(RtspServerSession* s) {
  // The lock keeps the connection list still during the walk.
  std::lock_guard<std::mutex> lock(s->conn_lock);
  int n = 0;
  for (RtspConnection* c = s->connections; c; c = c->next)
    if (c->state.load() == RTSP_STATE_PLAYING) ++n;
  return n;
}

// Waits for exactly n, so it also serves to wait for connections to go away, with n = 0.
bool LiveServerTest::wait_playing(RtspServerSession* s, int n) {
  return wait_for([&] { return playing(s) == n; });
}
