// Two-way audio through our own live server: the RTP reader holds the local
// back-channel connection ("stream999"), a remote viewer plays "stream0" over
// UDP, and ffmpeg sends talk-back to the viewer's audio destination; the tone
// must come out of the reader's samples.
#include <gtest/gtest.h>

#include <string>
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

// Runs the live server and the RTP reader in one process and checks that sound sent by a viewer
// comes out of the reader, once from UDP packets and once from frames on the RTSP connection. The
// reader opens stream999 first and so becomes the relay target; then a hand-written RTSP client
// plays stream0 and talks back. The samples are decoded by ffmpeg and judged by pitch. Settings,
// environment and relay state are global to the process, so each test sets them up afresh and
// takes them down in a fixed order.
std::string b64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // bits is the number of bits not yet written, less 6, so a character is due whenever it reaches
  // 0. For "Ma", M leaves bits at 2 and gives T, with 2 bits over; a then gives W, with 4 bits
  // over.
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(t[(val >> bits) & 0x3f]);
      bits -= 6;
    }
  }
  // Left-over bits are filled up with zeros on the right: the last 4 bits of "Ma" become E, and
  // the padding makes it TWE=.
  if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3f]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

// A viewer on its own loopback address, so the server does not take it for
// the camera itself.
struct Viewer {
  int fd = -1;
  int cseq = 0;
  explicit Viewer(int port, const char* source) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    inet_pton(AF_INET, source, &s.sin_addr);
    // Binding before connect fixes the source address the server sees; port 0 lets the system
    // choose the port.
    bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof(s));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~Viewer() {
    if (fd >= 0) close(fd);
  }
  // Each line in headers must end with its own CRLF, because only the closing blank line is added
  // here. On a timeout or a closed connection the reply so far is returned, possibly empty, so
  // callers look for 200 OK.
  std::string request(const std::string& method, const std::string& url, const std::string& headers) {
    std::string t = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) + "\r\n" + headers + "\r\n";
    // With MSG_NOSIGNAL a connection closed by the server gives an error instead of a SIGPIPE that
    // would end the test program.
    send(fd, t.data(), t.size(), MSG_NOSIGNAL);
    std::string r;
    char buf[4096];
    size_t body = 0;
    for (;;) {
      size_t end = r.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The length counts only if it stands before the blank line, not in the body. With the
        // header ending at 100 and a length of 50, the reply is complete at 154 bytes.
        size_t cl = r.find("Content-Length: ");
        body = cl != std::string::npos && cl < end ? std::stoul(r.substr(cl + 16)) : 0;
        if (r.size() >= end + 4 + body) return r;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return r;
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) return r;
      r.append(buf, static_cast<size_t>(n));
    }
  }
  static std::string header(const std::string& r, const std::string& name) {
    // The leading CRLF keeps the name from matching inside another header's name or value. The 4
    // added below covers that CRLF and the colon and space.
    size_t at = r.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return r.substr(at, r.find("\r\n", at) - at);
  }
};

// Every 10 ms for at most 10 s.
bool wait_until(const std::function<bool()>& cond) { return test_support::wait_for(cond, 10000); }

struct LiveRelay : ::testing::Test {
  std::string dir;
  RtspServer* server = nullptr;
  RtspServer* http = nullptr;
  std::vector<RtspServerSession*> sessions;
  int port = 0;

  void SetUp() override {
    dir = temp_dir("rtspc-live");
    setenv("CAMERA_ROOT", dir.c_str(), 1);
    setenv("CAMERA_IP", "127.0.0.1", 1);  // the reader's connection is the local one
    std::filesystem::create_directories(dir + "/var/run");
    std::filesystem::create_directories(dir + "/mnt/user/conf.d");
    // The viewers log in with this account, so it and the Authorization text in the tests change
    // together.
    std::ofstream(dir + "/mnt/user/conf.d/users") << "3:admin:secret\n";
    std::ofstream(dir + "/mnt/user/conf.d/secure") << "enable=1\n";
    std::memset(&g_currset, 0, sizeof(g_currset));
    // RTP takes an even port and RTCP the odd one after it, so the range starts on an even number.
    int base = free_even_udp_port();
    g_currset.rtp.rtp_start_port = static_cast<uint32_t>(base);
    g_currset.rtp.rtp_end_port = static_cast<uint32_t>(base + 40);
    g_currset.audio.en = 1;
    g_currset.audio.twoway_en = 1;
    // The global settings are zeroed and filled before they are handed over, and the server starts
    // only after that.
    RTSPServerPortingSetSetting(&g_currset);
    // A port free a moment ago can be taken before the server binds it.
    int err = 0;
    for (int tries = 0; tries < 5 && !server; ++tries) {
      port = free_port();
      server = RTSPServerStart("127.0.0.1", port, 0, &err);
    }
    ASSERT_NE(server, nullptr);
    http = RTSPServerStartHTTP("127.0.0.1", free_port(), &err);
    const uint8_t cfg[] = {0,    0,    0,    1, 0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0,
                           0x47, 0xfe, 0xc8, 0, 0,    0,    1,    0x68, 0xce, 0x3c, 0x80};
    RtspServerSession* s0 = RTSPServerCreateSession(server, http, "stream0", nullptr, 0, 1472, 8192, 0, 0, &err,
                                                    rtpWriterAdmitClient, nullptr, 0);
    ASSERT_NE(s0, nullptr);
    ASSERT_EQ(RTSPServerAddStream(s0, RTSP_CODEC_PCMA, RTSP_MEDIA_AUDIO, 8000, 1, 0, nullptr, 0), 0);
    ASSERT_EQ(RTSPServerAddStream(s0, RTSP_CODEC_H264, RTSP_MEDIA_VIDEO, 90000, 0, sizeof(cfg), cfg, 0), 0);
    sessions.push_back(s0);
    RtspServerSession* back = RTSPServerCreateSession(server, http, "stream999", nullptr, 0, 1472, 8192, 0, 0, &err,
                                                      rtpWriterAdmitClient, nullptr, 0);
    ASSERT_NE(back, nullptr);
    // PCMA at 8000 Hz mono is also what stream0 offers, what the tests send and what ffmpeg is
    // told to decode; a change here touches all of them.
    ASSERT_EQ(RTSPServerAddStream(back, RTSP_CODEC_PCMA, RTSP_MEDIA_AUDIO, 8000, 1, 0, nullptr, 0), 0);
    sessions.push_back(back);
  }
  void TearDown() override {
    // Sessions go first, while the server they were created on still exists.
    for (RtspServerSession* s : sessions) RTSPServerDestroySession(s);
    if (http) RTSPServerStopHTTP(http);  // its thread looks at the server's sessions
    if (server) RTSPServerStop(server);
    unsetenv("CAMERA_IP");
    unsetenv("CAMERA_ROOT");
    std::filesystem::remove_all(dir);
  }
};

TEST_F(LiveRelay, UdpTalkBackReachesTheBackChannelReader) {
  int32_t first[32] = {0, 1}, second[32] = {-1, -1};
  void* reader = rtpReaderCreate(first, second, 2);
  std::string text = "sip=127.0.0.1,prt=" + std::to_string(port) +
                     ",dat=tcp,ses=stream999,tlt=0,tlo=0,tlu=0,vid=null,aud=g711a,mod=1,ums=1472,tms=0";
  ASSERT_EQ(rtpReaderOpen(reader, text.c_str()), 1);
  EXPECT_EQ(static_cast<RtpReader*>(reader)->audio_codec, RTPR_AUDIO_G711A);
  // There is no waiting here: the reader has to be the relay target by the time its open returns,
  // before any viewer talks.
  ASSERT_TRUE(TwoWay_HasTarget());

  // The viewer sets up video, then audio (its second destination).
  Viewer v(port, "127.0.0.3");
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/ch1/stream0";
  std::string auth = "Authorization: Basic " + b64("admin:secret") + "\r\n";
  // Only DESCRIBE carries the login; the later requests on this connection are expected to succeed
  // without it.
  std::string r = v.request("DESCRIBE", url, auth + "Accept: application/sdp\r\n");
  ASSERT_NE(r.find("200 OK"), std::string::npos) << r;
  // Four ports in a row: from 40000, video gets 40000 and 40001 and audio gets 40002 and 40003.
  int cport = free_even_udp_port(4);  // video and audio pairs
  r = v.request(
      "SETUP", url + "/video",
      "Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(cport) + "-" + std::to_string(cport + 1) + "\r\n");
  ASSERT_NE(r.find("200 OK"), std::string::npos) << r;
  std::string session = Viewer::header(r, "Session");
  // Cuts off parameters such as a timeout; without a semicolon the whole value stays.
  session = session.substr(0, session.find(';'));
  int aport = cport + 2;
  r = v.request("SETUP", url + "/audio",
                "Session: " + session + "\r\nTransport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(aport) +
                    "-" + std::to_string(aport + 1) + "\r\n");
  ASSERT_NE(r.find("200 OK"), std::string::npos) << r;
  std::string transport = Viewer::header(r, "Transport");
  size_t sp = transport.find("server_port=");
  ASSERT_NE(sp, std::string::npos) << transport;
  // 12 is the length of "server_port=", and atoi stops at the dash, so 50002-50003 gives 50002,
  // the RTP port.
  int server_audio = std::atoi(transport.c_str() + sp + 12);
  r = v.request("PLAY", url, "Session: " + session + "\r\n");
  ASSERT_NE(r.find("200 OK"), std::string::npos) << r;
  ASSERT_TRUE(TwoWay_ReaderStarted());

  // Talk-back from the viewer's audio port.
  Child ffmpeg;
  // -re sends at the speed of real sound, and the local address and port make the packets come
  // from where the viewer announced its audio. Nobody reads this child's output, so it is not
  // captured.
  ASSERT_TRUE(
      ffmpeg.start({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=8000", "-t", "4", "-ac", "1", "-c:a", "pcm_alaw", "-f", "rtp",
                    "rtp://127.0.0.1:" + std::to_string(server_audio) +
                        "?localaddr=127.0.0.3&localrtpport=" + std::to_string(aport)},
                   false));
  std::vector<Sample> samples = pull(reader, 2, 12, 30);
  ffmpeg.wait_exit();
  ASSERT_GE(samples.size(), 12u);
  Bytes alaw = audio_bytes(samples);
  std::string in = dir + "/talk.alaw", out = dir + "/talk.s16";
  write_file(in, alaw);
  int status = -1;
  run("ffmpeg -v error -y -f alaw -sample_rate 8000 -channels 1 -i " + in + " -f s16le " + out + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(tone_hz(read_file(out), 8000), 1000.0, 50.0);

  // The viewer leaves: its reader thread ends. The reader closes: the local
  // connection is no relay target any more.
  v.request("TEARDOWN", url, "Session: " + session + "\r\n");
  close(v.fd);
  // Keeps the destructor from closing the same number again, which may by then belong to another
  // descriptor.
  v.fd = -1;
  // The server notices the departure on its own threads, so the state is polled rather than
  // checked once.
  EXPECT_TRUE(wait_until([] { return TwoWay_ReaderStarted() == 0; }));
  EXPECT_EQ(rtpReaderClose(reader), 1);
  EXPECT_TRUE(wait_until([] { return TwoWay_HasTarget() == 0; }));
}

// Interleaved talk-back: 272-byte frames ("$", channel, length, RTP header
// and 256 bytes of G.711) sent on the viewer's own RTSP connection are relayed
// whole.
TEST_F(LiveRelay, InterleavedTalkBackFramesAreRelayedWhole) {
  int32_t first[32] = {0, 1}, second[32] = {-1, -1};
  void* reader = rtpReaderCreate(first, second, 2);
  std::string text = "sip=127.0.0.1,prt=" + std::to_string(port) + ",dat=tcp,ses=stream999,tlt=0,tlo=0,tlu=0";
  ASSERT_EQ(rtpReaderOpen(reader, text.c_str()), 1);
  Viewer v(port, "127.0.0.3");
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/ch1/stream0";
  std::string auth = "Authorization: Basic " + b64("admin:secret") + "\r\n";
  ASSERT_NE(v.request("DESCRIBE", url, auth).find("200 OK"), std::string::npos);
  std::string r = v.request("SETUP", url + "/video", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n");
  std::string session = Viewer::header(r, "Session");
  session = session.substr(0, session.find(';'));
  // Audio on channel 0, the channel the relayed frames keep.
  r = v.request("SETUP", url + "/audio",
                "Session: " + session + "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
  ASSERT_NE(r.find("200 OK"), std::string::npos) << r;
  ASSERT_NE(v.request("PLAY", url, "Session: " + session + "\r\n").find("200 OK"), std::string::npos);
  int status = -1;
  std::string tone =
      run("ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=8000 -t 2 -f alaw - 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  // Two seconds are 16000 bytes, which make 62 whole blocks; the last 128 bytes are left out.
  ASSERT_GE(tone.size(), 256u * 40);
  std::string frames;
  for (size_t i = 0; i + 256 <= tone.size(); i += 256) {
    // Sequence numbers start at 1 and go up by one per frame. The timestamp counts samples, one
    // byte each, so the second frame has sequence 2 and timestamp 256.
    uint16_t seq = static_cast<uint16_t>(i / 256 + 1);
    uint32_t ts = static_cast<uint32_t>(i);
    std::string f = "$";
    // Appended as a single character, since a zero inside a string literal would end the text
    // there.
    f += static_cast<char>(0);
    // 268 is the 12-byte RTP header plus 256 bytes of sound, sent as 1 and 12, high byte first.
    // The 4 bytes in front are not counted.
    f += static_cast<char>(268 >> 8);
    f += static_cast<char>(268 & 0xff);
    const char hdr[12] = {
        char(0x80), 8, char(seq >> 8), char(seq), char(ts >> 24), char(ts >> 16), char(ts >> 8), char(ts), 0, 0, 0, 1};
    f.append(hdr, 12);
    f += tone.substr(i, 256);
    ASSERT_EQ(f.size(), 272u);
    frames += f;
  }
  // All frames go out in one piece, so the server has to find the frame borders in the byte stream
  // itself.
  ASSERT_EQ(send(v.fd, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
  std::vector<Sample> samples = pull(reader, 2, 30, 20);
  ASSERT_GE(samples.size(), 30u);
  // Exactly 256 bytes each shows that no frame was split or joined on the way. The temporary from
  // data() lives until the call has returned.
  for (const Sample& x : samples) EXPECT_EQ(QmedG711_GetDataSize(x.data().data()), 256u);
  std::string in = dir + "/i.alaw", out = dir + "/i.s16";
  write_file(in, audio_bytes(samples));
  run("ffmpeg -v error -y -f alaw -sample_rate 8000 -channels 1 -i " + in + " -f s16le " + out + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(tone_hz(read_file(out), 8000), 1000.0, 50.0);
  // The viewer sends no TEARDOWN here; its destructor closes the connection at the end of the
  // body, before the fixture destroys the sessions.
  EXPECT_EQ(rtpReaderClose(reader), 1);
}

}  // namespace
