// The playback RTSP dialogue on one session and client: request checks,
// the reply texts (session description included), the flag updates and the
// play modes; a random-mutation run over the request parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "global_setting.h"
#include "http_util.h"
#include "kandor_host.h"
#include "playback.h"
#include "rec_test_util.h"
#include "sysutil.h"
#include "textscan.h"

// Drives RTSP request texts through the playback parser, the reply builder and the status update,
// then compares the reply bytes and the state left in the session and its client. The fixture's
// exchange() chains the three calls, so a dialogue test is a list of requests on one shared
// client. Order matters: DESCRIBE goes before SETUP and SETUP before PLAY, because the flags and
// session id left by one request decide the answer to the next. The SDP and transport tests call
// their functions directly, and the mutation run calls the parser alone.
GlobalSetting g_currset;

namespace {

// The path carries the position: date 20131105, time 102031 as HHMMSS, then the occurrence, here
// 1. A leading path number of 2 instead of 1 is refused with 400 below.
constexpr const char* kUrl = "rtsp://192.168.0.20:8080/1/20131105/102031/1/to/recording";

// The credentials must match the password that SetUp writes to the card's file; change both
// together.
std::string auth() {
  std::string cred = "admin:pw123";
  std::string b(64, '\0');
  // The 11 credential bytes encode to 16 characters, well inside the 64 reserved; the returned
  // length then trims the unused zero bytes.
  int n =
      Base64(reinterpret_cast<const uint8_t*>(cred.data()), reinterpret_cast<uint8_t*>(b.data()), int(cred.size()), 1);
  b.resize(size_t(n));
  return "Authorization: Basic " + b + "\r\n";
}

// The final CRLF is the blank line that ends the request, so a non-empty extra must bring its own
// CRLF after each header.
std::string req(const std::string& line, int cseq, const std::string& extra = "", bool with_auth = true) {
  return line + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + (with_auth ? auth() : "") + extra + "\r\n";
}

// One session with one client, as the receiver holds them.
class Dialogue : public ::testing::Test {
 protected:
  // Leaves the client as taken but not yet described, with a stream header already in the session,
  // so a first DESCRIBE can succeed without a recording.
  void SetUp() override {
    char tmpl[] = "/tmp/pbrtsp.XXXXXX";
    // mkdtemp fills in the X characters of the local array and returns a pointer to it; root_
    // keeps its own copy for TearDown.
    root_ = mkdtemp(tmpl);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    setenv("CAMERA_IP", "192.168.0.20", 1);
    std::string p = host_path(SYS_ADMIN_PASS_FILE);
    host_make_parent_dirs(p);
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs("pw123\n", f);
    std::fclose(f);
    g_currset.network.http_port = 8080;
    s_ = std::make_unique<PlaybackSession>();
    clients_ = std::make_unique<PlaybackClient[]>(1);
    // The session only points at the array; clients_ owns it.
    s_->clients = clients_.get();
    c().flags = PBC_IN_USE;
    c().transport = PB_TRANSPORT_TUNNEL;
    // The stream header the first DESCRIBE would read: H.264, 320x240, no audio.
    s_->stream_header.stream.video_code = 5;
    s_->stream_header.stream.width = 320;
    s_->stream_header.stream.height = 240;
    // With 0 here a DESCRIBE would go to the card for the header and, with none there, answer 503,
    // as a later test shows.
    s_->header_read = 1;
  }
  void TearDown() override { rt::shell_out("rm -rf '" + root_ + "'"); }
  PlaybackClient& c() { return s_->clients[0]; }

  // Parses, builds the reply (or the error) and applies the flags as a sent reply would.
  std::string exchange(const std::string& text, int* status_out = nullptr, int* mode_out = nullptr,
                       int* speed_out = nullptr) {
    // These start at 0 so that the status update gets defined values even when the parser stops
    // early.
    int type = 0, mode = 0, speed = 0, refresh = 0;
    int status = PRTSP_GetRTSP(s_.get(), 0, 0, 0, text.c_str(), int(text.size()), &type, &mode, &speed, &refresh);
    // Mode and speed are handed out as the parser gave them, also when the request is refused.
    if (mode_out) *mode_out = mode;
    if (speed_out) *speed_out = speed;
    char buf[PB_REPLY_MAX];
    int len = 0;
    // The builder runs only on an accepted request, and its status replaces the parser's, so a
    // failure in either step ends in the error reply below.
    if (status == 200)
      status = PRTSP_MakeRTSP(s_.get(), 0, 0, type, c().transport, buf, &len, c().last_cseq, c().session_id);
    if (status_out) *status_out = status;
    if (status != 200) {
      len = PRTSP_MakeError(buf, sizeof buf, status, c().last_cseq, c().session_id);
      // The status update must see an error here, not the request's own type, or a refused PLAY
      // would be applied like an answered one.
      type = PBQ_ERROR;
    }
    PRTSP_SetStatus(s_.get(), 0, 0, type, mode, speed);
    // The length bounds the text, so nothing here depends on a terminator in the buffer.
    return std::string(buf, size_t(len));
  }
  // The shortest way to a client that accepts PLAY: a SETUP without the DESCRIBE before it is
  // refused with 400. The replies are dropped; if either step fails, the id comes back empty or
  // stale. The result is a copy, unaffected by later writes to the client.
  std::string setup() {
    exchange(req(std::string("DESCRIBE ") + kUrl, 1));
    exchange(req(std::string("SETUP ") + kUrl + "/video", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    return c().session_id;
  }

  std::string root_;
  std::unique_ptr<PlaybackSession> s_;
  std::unique_ptr<PlaybackClient[]> clients_;
};

// The expected texts are compared byte for byte, so header order, spacing and line ends are part
// of the check.
TEST_F(Dialogue, AWholeDialogueWithItsReplyTexts) {
  EXPECT_EQ(exchange(req(std::string("OPTIONS ") + kUrl, 1, "", false)),
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
  // The description's lines end in a bare LF while the RTSP headers use CRLF, and its control URL
  // leaves out the port that Content-Base keeps. The parameter sets are empty for this header.
  const std::string sdp =
      "v=0\no=- 1 1 IN IP4 192.168.0.20\ns=Media Presentation\nc=IN IP4 0.0.0.0\nt=0 0\na=control:*\n"
      "a=range:npt=now-\nm=video 0 RTP/AVP 96\na=control:rtsp://192.168.0.20/1/20131105/102031/1/to/recording/video\n"
      "a=x-onvif-track:VIDEO001\na=rtpmap:96 H264/90000\n"
      "a=fmtp:96 packetization-mode=1;profile-level-id=0;sprop-parameter-sets=\n";
  EXPECT_EQ(exchange(req(std::string("DESCRIBE ") + kUrl, 2, "Accept: application/sdp\r\n")),
            "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://192.168.0.20:8080/1/20131105/102031/1/to/recording\r\n"
            "Content-Type: application/sdp\r\nContent-Length: " +
                std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
  // DESCRIBE alone already moves the URL's position into the session and asks for a seek, before
  // any PLAY arrives.
  EXPECT_EQ(c().flags, PBC_IN_USE | PBC_DESCRIBED);
  EXPECT_EQ(s_->req_date, 20131105u);
  EXPECT_EQ(s_->req_time, 102031u);
  EXPECT_EQ(s_->seek, 1);
  std::string r =
      exchange(req(std::string("SETUP ") + kUrl + "/video", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
  std::string id = c().session_id;
  ASSERT_FALSE(id.empty());
  EXPECT_LE(id.size(), 9u);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(r, "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: " + id +
                   ";timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=\"PLAY\"\r\n\r\n");
  // The client stays tunnelled although the SETUP asks for plain interleaved TCP.
  EXPECT_EQ(c().transport, PB_TRANSPORT_TUNNEL);
  int mode = 0, speed = 0;
  // An npt range is accepted but does not select a position: the reply states "now-" and the mode
  // is normal play.
  r = exchange(req(std::string("PLAY ") + kUrl, 4, "Session: " + id + "\r\nRange: npt=0.000-\r\n"), nullptr, &mode,
               &speed);
  EXPECT_EQ(r, "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: " + id +
                   "\r\nRange: npt=now-\r\nRTP-Info: url=video;seq=1;rtptime=" + std::to_string(c().video_rtp_base) +
                   "\r\n\r\n");
  EXPECT_EQ(mode, PBM_NORMAL);
  EXPECT_EQ(s_->req_mode, PBM_NORMAL);
  EXPECT_TRUE(s_->in_use.load() & PBS_PLAYED);
  EXPECT_EQ(c().flags, PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PLAYING);
  EXPECT_EQ(exchange(req(std::string("PAUSE ") + kUrl, 5, "Session: " + id + "\r\n")),
            "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: " + id + "\r\n\r\n");
  // PAUSE swaps the playing flag for the paused one and keeps the track set up.
  EXPECT_EQ(c().flags, PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP | PBC_PAUSED);
  EXPECT_EQ(
      exchange(req(std::string("OPTIONS ") + kUrl, 6, "Session: " + id + "\r\n", false)),
      "RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: " + id + "\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
  EXPECT_EQ(exchange(req(std::string("TEARDOWN ") + kUrl, 7, "Session: " + id + "\r\n")),
            "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: " + id + "\r\n\r\n");
  // Tearing down the whole presentation drops the setup and paused flags and marks the client as
  // closing; it is still in use at this point.
  EXPECT_EQ(c().flags, PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_DOWN | PBC_CLOSING);
}

// The rows run in order on one client, so moving one can change its expected status.
TEST_F(Dialogue, RequestChecksAndTheirStatuses) {
  struct Case {
    std::string text;
    int status;
  };
  const std::string u = kUrl;
  // The first row's replace() removes one of the two spaces that req() leaves after the star. The
  // first SETUP gets 400 because the DESCRIBEs above it all failed; the four good DESCRIBEs
  // further down let the audio SETUP get as far as 415.
  const Case before[] = {
      {req("OPTIONS * ", 1, "", false).replace(9, 1, ""), 200},  // "OPTIONS * RTSP/1.0"
      {req("OPTIONS " + u, 0, "", false), 400},                  // CSeq 0
      {"OPTIONS " + u + " RTSP/1.0\r\n\r\n", 400},               // no CSeq
      {req("DESCRIBE rtsp://192.168.0.20:8080/2/20131105/102031/1/to/recording", 2), 400},
      {req("DESCRIBE rtsp://192.168.0.20:8080/1/20131105/102031/1/to/recordings", 2), 400},
      {req("DESCRIBE rtsp://192.168.0.20:8080/1/20131105/102031/to/recording", 2), 400},
      {req("DESCRIBE rtsp://192.168.0.20:8080/1/20131105/102031/1/to/recording RTSP/2.0", 2), 400},
      {req("DESCRIBE " + u, 2, "", false), 401},
      {req("SETUP " + u + "/video", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), 400},  // not described
      {req("SET_PARAMETER " + u, 4), 400},
      {req("GET_PARAMETER " + u, 4), 400},
      {req("RECORD " + u, 4), 400},
      // URL forms: absolute with address and port, bare path, address without port, a host name.
      {req("DESCRIBE " + u, 5), 200},
      {req("DESCRIBE /1/20131105/102031/1/to/recording", 6), 200},
      {req("DESCRIBE rtsp://192.168.0.20/1/20131105/102031/1/to/recording", 7), 200},
      {req("DESCRIBE rtsp://camera.local:554/1/20131105/102031/1/to/recording", 8), 200},
      {req("SETUP " + u + "/audio", 9, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"), 415},  // no audio
      {req("SETUP " + u, 9, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), 400},             // no track
      {req("SETUP " + u + "/video", 9, "Transport: RTP/AVP/TCP\r\n"), 400},                          // one part only
      {req("PLAY " + u, 10, "Session: 1\r\n"), 400},                                                 // not set up
  };
  for (const Case& k : before) {
    int status = 0;
    exchange(k.text, &status);
    EXPECT_EQ(status, k.status) << k.text;
  }
  // The last row was refused, yet its CSeq was recorded, so an error reply can carry the right
  // number.
  EXPECT_EQ(c().last_cseq, 10);
  // This starts again at CSeq 1 after 10, so the numbers need not rise.
  std::string id = setup();
  const std::string sess = "Session: " + id + "\r\n";
  // A missing session id gives 400 for OPTIONS but 454 for the other methods here. Tearing down
  // the audio track that was never set up still answers 200, and the session goes on: the DESCRIBE
  // after it is refused for lacking the id.
  const Case after[] = {
      {req("OPTIONS " + u, 11, "", false), 400},  // the session id must come along now
      {req("OPTIONS " + u, 12, "Session: 999\r\n", false), 454},
      {req("PLAY " + u, 13), 454},
      {req("PLAY " + u, 14, "Session: " + id + "XYZ\r\n"), 454},
      {req("PAUSE " + u, 15), 454},
      {req("TEARDOWN /1/20131105/102031/1/to/recording", 16, sess), 400},  // the presentation needs an absolute URL
      {req("TEARDOWN " + u + "/audio", 17, sess), 200},
      {req("DESCRIBE " + u, 18), 454},
  };
  for (const Case& k : after) {
    int status = 0;
    exchange(k.text, &status);
    EXPECT_EQ(status, k.status) << k.text;
  }
}

TEST_F(Dialogue, SessionIdsCompareInTheirFirstSixteenCharacters) {
  setup();
  // Exactly 16 characters, so the first request differs only in what follows them and passes,
  // while the second differs in the sixteenth and gets 454.
  std::strcpy(c().session_id, "1234567890123456");
  int status = 0;
  exchange(req(std::string("PAUSE ") + kUrl, 20, "Session: 1234567890123456789\r\n"), &status);
  EXPECT_EQ(status, 200);
  exchange(req(std::string("PAUSE ") + kUrl, 21, "Session: 1234567890123450\r\n"), &status);
  EXPECT_EQ(status, 454);
}

TEST_F(Dialogue, PlayModesFromRateControlFramesAndScale) {
  std::string id = setup();
  // Scale picks a speed step only with "Rate-Control: no" and intra frames: size 1 gives 1, 1.5
  // and 2 give 2, and 2.5 and 4 give 3, with the sign choosing the direction. Without intra
  // frames, "Rate-Control: no" plays all frames, even at Scale -8. With rate control, 0.1 means a
  // single step and 2.0 is refused.
  struct Case {
    std::string headers;
    int status, mode, speed;
  } cases[] = {
      {"", 200, PBM_NORMAL, 0},
      {"Scale: 1.0\r\n", 200, PBM_NORMAL, 0},
      {"Rate-Control: yes\r\nFrames: all\r\nScale: 0.1\r\n", 200, PBM_STEP_FORWARD, 0},
      {"Frames: intra\r\nScale: -1.0\r\n", 200, PBM_REVERSE, 0},
      {"Frames: intra\r\nScale: -0.1\r\n", 200, PBM_STEP_REVERSE, 0},
      {"Rate-Control: no\r\n", 200, PBM_ALL_FRAMES, 0},
      {"Rate-Control: no\r\nScale: -8\r\n", 200, PBM_ALL_FRAMES, 0},
      {"Rate-Control: no\r\nFrames: intra\r\nScale: 1.0\r\n", 200, PBM_FAST_FORWARD, 1},
      {"Rate-Control: no\r\nFrames: intra\r\nScale: 1.5\r\n", 200, PBM_FAST_FORWARD, 2},
      {"Rate-Control: no\r\nFrames: intra\r\nScale: 2.0\r\n", 200, PBM_FAST_FORWARD, 2},
      {"Rate-Control: no\r\nFrames: intra\r\nScale: 4.0\r\n", 200, PBM_FAST_FORWARD, 3},
      {"Rate-Control: no\r\nFrames: intra\r\nScale: -1.0\r\n", 200, PBM_FAST_REVERSE, 1},
      {"Rate-Control: no\r\nFrames: intra\r\nScale: -2.0\r\n", 200, PBM_FAST_REVERSE, 2},
      {"Rate-Control: no\r\nFrames: intra\r\nScale: -2.5\r\n", 200, PBM_FAST_REVERSE, 3},
      {"Rate-Control: no\r\nFrames: intra\r\nScale: 0\r\n", 551, 0, 0},
      {"Scale: 2.0\r\n", 551, 0, 0},
      {"Frames: intra\r\nScale: 1.0\r\n", 551, 0, 0},
      {"Frames: predicted\r\n", 551, 0, 0},
      // The later line wins.
      {"Scale: 2.0\r\nScale: 1.0\r\n", 200, PBM_NORMAL, 0},
  };
  int cseq = 30;
  for (const auto& k : cases) {
    int status = 0, mode = -1, speed = -1;
    // Starting at -1 shows that the parser really wrote both values, since 0 is a valid speed.
    exchange(req(std::string("PLAY ") + kUrl, cseq++, "Session: " + id + "\r\n" + k.headers), &status, &mode, &speed);
    EXPECT_EQ(status, k.status) << k.headers;
    // For refused rows the mode and speed in the table are fillers and are not compared.
    if (status == 200) {
      EXPECT_EQ(mode, k.mode) << k.headers;
      EXPECT_EQ(speed, k.speed) << k.headers;
      EXPECT_EQ(s_->req_mode, k.mode);
    }
  }
}

TEST_F(Dialogue, PlayPositionsRangesAndRefresh) {
  std::string id = setup();
  // DESCRIBE raised the seek request; clearing it lets the next check tell whether PLAY raises it
  // again.
  s_->seek = 0;
  const std::string sess = "Session: " + id + "\r\n";
  exchange(req(std::string("PLAY ") + kUrl, 40, sess));
  EXPECT_EQ(s_->seek, 0);  // same place as DESCRIBE
  exchange(req(std::string("PLAY ") + kUrl, 41, sess + "Refresh: 1\r\n"));
  // Refresh forces the seek although the position has not changed.
  EXPECT_EQ(s_->seek, 1);
  s_->seek = 0;
  exchange(req(std::string("PLAY ") + kUrl, 42, sess + "Range: clock=20131105T102040-20131105T102050\r\n"));
  EXPECT_EQ(s_->seek, 1);
  EXPECT_EQ(s_->req_time, 102040u);
  EXPECT_EQ(s_->req_end_date, 20131105u);
  EXPECT_EQ(s_->req_end_time, 102050u);
  // A viewer's clock range with "Z" reads its start only.
  exchange(req(std::string("PLAY ") + kUrl, 43, sess + "Range: clock=20131105T102045.500Z-20131105T102050Z\r\n"));
  // The fraction .500 is dropped, and the end kept from the previous PLAY is cleared to 0 rather
  // than left in force.
  EXPECT_EQ(s_->req_time, 102045u);
  EXPECT_EQ(s_->req_end_date, 0u);
}

TEST_F(Dialogue, ASecondDescribeMovesThePositionButKeepsTheDescription) {
  s_->header_read = 0;
  // The first DESCRIBE reads the stream header from the card: here there is none.
  int status = 0;
  exchange(req(std::string("DESCRIBE ") + kUrl, 1), &status);
  EXPECT_EQ(status, 503);
  s_->header_read = 1;
  std::string first = exchange(req(std::string("DESCRIBE ") + kUrl, 2));
  // Cleared so that the final check proves the second DESCRIBE asked for the seek.
  s_->seek = 0;
  std::string second = exchange(req("DESCRIBE rtsp://192.168.0.20:8080/1/20131106/090000/2/to/recording", 3));
  // The same media description; only the position in the URLs moved.
  auto media = [](const std::string& r) {
    // Joins the text from "m=video" up to the control URL with the text from the track line to the
    // end, which cuts out the one line that holds the position. If a marker is missing, substr
    // throws and the test fails.
    return r.substr(r.find("m=video"), r.find("a=control:rtsp") - r.find("m=video")) + r.substr(r.find("a=x-onvif"));
  };
  EXPECT_EQ(media(first), media(second));
  // The time is kept as a number, so 090000 in the request comes back as 90000.
  EXPECT_NE(second.find("a=control:rtsp://192.168.0.20/1/20131106/90000/2/to/recording/video"), std::string::npos);
  EXPECT_EQ(s_->req_date, 20131106u);
  EXPECT_EQ(s_->req_time, 90000u);
  EXPECT_EQ(s_->req_occurrence, 2);
  EXPECT_EQ(s_->seek, 1);
}

TEST(PlaybackSdp, DescriptionsByStoredCodec) {
  setenv("CAMERA_IP", "10.1.2.3", 1);
  const std::string head =
      "v=0\no=- 1 1 IN IP4 10.1.2.3\ns=Media Presentation\nc=IN IP4 0.0.0.0\nt=0 0\na=control:*\na=range:npt=now-\n";
  const std::string ctl = "rtsp://10.1.2.3/1/20131105/102031/1/to/recording";
  // Video codes 5, 6 and 8 all describe H.264 and differ in the profile level: 0, 66 and 100. The
  // audio rate is in kHz, so 16 becomes 16000, and for G.726 the bits value becomes part of the
  // name, 24 giving G726-24.
  struct Case {
    uint8_t video, audio, bits;
    uint32_t rate;
    std::string sdp;
  } cases[] = {
      {1, 0, 0, 0,
       head + "m=video 0 RTP/AVP 26\na=control:" + ctl + "/video\na=x-onvif-track:VIDEO001\na=rtpmap:26 JPEG/90000\n"},
      {3, 0, 0, 0,
       head + "m=video 0 RTP/AVP 96\na=control:" + ctl +
           "/video\na=x-onvif-track:VIDEO001\na=rtpmap:96 MP4V-ES/90000\n" +
           "a=fmtp:96 profile-level-id=100; config=\n"},
      {6, 3, 8, 8,
       head + "m=video 0 RTP/AVP 96\na=control:" + ctl + "/video\na=x-onvif-track:VIDEO001\na=rtpmap:96 H264/90000\n" +
           "a=fmtp:96 packetization-mode=1;profile-level-id=66;sprop-parameter-sets=\n" +
           "m=audio 0 RTP/AVP 0\na=control:" + ctl + "/audio\na=x-onvif-track:AUDIO001\na=rtpmap:0 PCMU/8000/1\n"},
      {8, 5, 24, 8,
       head + "m=video 0 RTP/AVP 96\na=control:" + ctl + "/video\na=x-onvif-track:VIDEO001\na=rtpmap:96 H264/90000\n" +
           "a=fmtp:96 packetization-mode=1;profile-level-id=100;sprop-parameter-sets=\n" +
           "m=audio 0 RTP/AVP 97\na=control:" + ctl + "/audio\na=x-onvif-track:AUDIO001\na=rtpmap:97 G726-24/8000/1\n"},
      // No video: the description starts with the audio section.
      {0, 4, 8, 16,
       "m=audio 0 RTP/AVP 8\na=control:" + ctl + "/audio\na=x-onvif-track:AUDIO001\na=rtpmap:8 PCMA/16000/1\n"},
      // G.726 at a bit rate without a name: no audio track.
      {5, 5, 16, 8,
       head + "m=video 0 RTP/AVP 96\na=control:" + ctl + "/video\na=x-onvif-track:VIDEO001\na=rtpmap:96 H264/90000\n" +
           "a=fmtp:96 packetization-mode=1;profile-level-id=0;sprop-parameter-sets=\n"},
  };
  for (const Case& k : cases) {
    RecStreamHeader h{};
    h.video_code = k.video;
    h.width = 640;
    h.height = 480;
    h.audio_code = k.audio;
    h.audio_bits = k.bits;
    h.audio_param = k.rate;
    PlaybackClient c{};
    // The description is built from the client's tracks, not from the header, so they must be
    // filled first.
    PRTSP_FillTracks(&h, &c);
    char buf[1024];
    int n = PRTSP_MakeSDP(&c, 0, 20131105, 102031, 1, buf, sizeof buf);
    // A result of zero or less becomes an empty string; cast directly, a negative one would turn
    // into a huge length.
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), k.sdp) << int(k.video) << "/" << int(k.audio);
    if (k.video) {
      EXPECT_EQ(c.video.width, 640);
      EXPECT_EQ(c.video.clock_rate, 90000);
    }
  }
}

TEST(PlaybackSdp, TransportHeaders) {
  // The tunnelled argument changes only the interleaved TCP row, from transport 2 to 3; a UDP
  // request on a tunnelled client still gives 1. At least two non-empty parts are needed, so
  // "RTP/AVP;" fails.
  struct Case {
    const char* line;
    int tunnelled, result, transport;
  } cases[] = {
      {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1", 0, 1, 2},
      {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1", 1, 1, 3},
      {"Transport: RTP/AVP;unicast;client_port=5000-5001", 0, 1, 1},
      {"Transport: RTP/AVP;multicast;destination=239.1.1.1", 0, 1, 4},
      {"Transport:RTP/AVP;unicast", 1, 1, 1},
      {"Transport: RTP/AVP/TCP", 1, 0, 0},
      {"Transport: ;unicast;", 0, 0, 0},
      {"Transport: RTP/AVP;", 0, 0, 0},
      {"Range: npt=0-", 0, 0, 0},
  };
  for (const Case& k : cases) {
    // Starting at -1 shows that a refused line also writes the transport, as 0.
    int t = -1;
    EXPECT_EQ(rtsp_get_transport_info(k.line, &t, k.tunnelled), k.result) << k.line;
    EXPECT_EQ(t, k.transport) << k.line;
  }
}

// Random mutations of valid requests: the parser answers a status and never
// reads or writes out of bounds (the sanitizers watch).
TEST_F(Dialogue, RandomRequestsOnlyGetStatuses) {
  const std::string id = setup();
  const std::string seeds[] = {
      req(std::string("OPTIONS ") + kUrl, 1),
      req(std::string("DESCRIBE ") + kUrl, 2, "Accept: application/sdp\r\nScale: -1.0\r\n"),
      req(std::string("SETUP ") + kUrl + "/video", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"),
      req(std::string("PLAY ") + kUrl, 4,
          "Session: " + id +
              "\r\nRange: clock=20131105T102031-20131105T102040\r\nRate-Control: no\r\nFrames: intra\r\n"
              "Scale: 4.0\r\nRefresh: 1\r\n"),
      req(std::string("TEARDOWN ") + kUrl, 5, "Session: " + id + "\r\n"),
  };
  // A fixed seed repeats the same run, so a failure can be reproduced.
  std::mt19937 rng(7u);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string t = seeds[rng() % 5];
    int edits = 1 + int(rng() % 8);
    // An erase can empty the text; the loop must stop then, because the next position is taken
    // modulo its size.
    for (int e = 0; e < edits && !t.empty(); ++e) {
      size_t at = rng() % t.size();
      // The four edits overwrite one byte, erase up to 8, insert a run of up to 300 equal bytes,
      // or copy a slice of up to 39 bytes to another place, which yields repeated and misplaced
      // headers.
      switch (rng() % 4) {
        case 0: t[at] = char(rng()); break;
        case 1: t.erase(at, 1 + rng() % 8); break;
        case 2: t.insert(at, std::string(1 + rng() % 300, char(rng()))); break;
        default: t.insert(at, t.substr(rng() % t.size(), rng() % 40)); break;
      }
    }
    if (t.size() > 1024) t.resize(1024);
    int type, mode, speed, refresh;
    // The length is passed separately because an edit may have put zero bytes inside the text.
    int status = PRTSP_GetRTSP(s_.get(), 0, 0, 0, t.c_str(), int(t.size()), &type, &mode, &speed, &refresh);
    ASSERT_TRUE(status == 200 || status == 400 || status == 401 || status == 415 || status == 454 || status == 551)
        << status;
    // Keep the client set up so that every method gets far.
    c().flags = PBC_IN_USE | PBC_DESCRIBED | PBC_VIDEO_SETUP;
    // The PLAY and TEARDOWN seeds carry this id; if the client's own copy changed, they would stop
    // at 454.
    std::strcpy(c().session_id, id.c_str());
  }
}

}  // namespace
