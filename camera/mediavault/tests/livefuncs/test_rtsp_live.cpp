// Live RTSP request analysers on the requests ffmpeg and GStreamer send
// (captured once by capture_requests.py), the URL forms, the reply builders'
// exact texts, the media registry, the port pool and the number generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "global_setting.h"
#include "rtsp_live.h"

// Pins down the RTSP layer by exact results, without a network. Captured client requests go
// through fixture and analyze and are compared with a table of expected fields; edit then breaks
// one captured text at a time to show which status or printed step follows. The reply builders are
// compared with whole reply texts. This global holds the settings that the ports, multicast data
// and replies are made from, so the LiveSettings fixture resets it, the port pool and the media
// registry around its tests.
GlobalSetting g_currset;

namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(LIVEFUNCS_DIR) + "/fixtures/" + name, std::ios::binary);
  // A missing file is recorded as a failure, and the text returned is then empty.
  EXPECT_TRUE(f.good()) << name;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the analyser of the request's method.
int analyze(const std::string& text, LiveRequest* r, int tunnelled) {
  // rfind with position 0 tests the start of the text alone; the blank in the names keeps a longer
  // word from matching.
  auto is = [&](const char* m) { return text.rfind(m, 0) == 0; };
  // The last argument says whether a session must be present; 0 accepts an OPTIONS without one.
  // tunnelled matters to SETUP alone.
  if (is("OPTIONS ")) return RTSP_AnalyzeOptions(text.c_str(), r, 0);
  if (is("DESCRIBE ")) return RTSP_AnalyzeDescribe(text.c_str(), r);
  if (is("SETUP ")) return RTSP_AnalyzeSetup(text.c_str(), r, tunnelled);
  if (is("PLAY ")) return RTSP_AnalyzePlay(text.c_str(), r);
  if (is("PAUSE ")) return RTSP_AnalyzePause(text.c_str(), r);
  if (is("TEARDOWN ")) return RTSP_AnalyzeTeardown(text.c_str(), r);
  if (is("GET_PARAMETER ")) return RTSP_AnalyzeGetParameter(text.c_str(), r);
  if (is("SET_PARAMETER ")) return RTSP_AnalyzeSetParameter(text.c_str(), r);
  // Not an RTSP status, so a text with an unknown method cannot pass for an expected refusal.
  return -1;
}

constexpr const char* kAuth = "YWRtaW46MTIzNA==";  // admin:1234
constexpr const char* kSess = "12345678";

// One captured request with the fields its analyser must report. A field the request does not
// carry is expected as 0 or as an empty string, so leftovers in LiveRequest would show.
struct Captured {
  const char* file;
  int cseq;
  int stream;  // 0-based
  // 1 is video, 2 is audio and 0 means that the request names none; a TEARDOWN without a track is
  // expected as LIVE_TRACK_ALL.
  int track;
  // 1 is UDP, 2 interleaved over TCP, 3 interleaved through the HTTP tunnel and 4 multicast; 0
  // stands in rows other than SETUP.
  int transport;
  // The first port of the client's pair, or 0 when the request gives none.
  int client_rtp;
  // The name behind the stream in the URL. From SETUP on the rows expect none, even where OPTIONS
  // and DESCRIBE carried "main".
  const char* name;
  const char* session;
  const char* auth;
  int framerate;  // -1: none
};

// Every captured request: all are well-formed for a live URL and answer 200.
const Captured kCaptured[] = {
    // ffmpeg over TCP, asked for credentials after the first DESCRIBE
    {"ff_tcp/01-OPTIONS.txt", 1, 0, 0, 0, 0, "", "", "", -1},
    {"ff_tcp/02-DESCRIBE.txt", 2, 0, 0, 0, 0, "", "", "", -1},
    {"ff_tcp/03-DESCRIBE.txt", 3, 0, 0, 0, 0, "", "", kAuth, -1},
    {"ff_tcp/04-SETUP.txt", 4, 0, 1, 2, 0, "", "", kAuth, -1},
    {"ff_tcp/05-SETUP.txt", 5, 0, 2, 2, 0, "", kSess, kAuth, -1},
    {"ff_tcp/06-PLAY.txt", 6, 0, 0, 0, 0, "", kSess, kAuth, -1},
    // ffmpeg over UDP; it gives up waiting for media and tears down
    {"ff_udp/01-OPTIONS.txt", 1, 0, 0, 0, 0, "", "", "", -1},
    {"ff_udp/02-DESCRIBE.txt", 2, 0, 0, 0, 0, "", "", "", -1},
    {"ff_udp/03-SETUP.txt", 3, 0, 1, 1, 23188, "", "", "", -1},
    {"ff_udp/04-SETUP.txt", 4, 0, 2, 1, 23190, "", kSess, "", -1},
    {"ff_udp/05-PLAY.txt", 5, 0, 0, 0, 0, "", kSess, "", -1},
    {"ff_udp/06-TEARDOWN.txt", 6, 0, LIVE_TRACK_ALL, 0, 0, "", kSess, "", -1},
    // ffmpeg asking for multicast ("RTP/AVP/UDP;multicast")
    {"ff_mcast/01-OPTIONS.txt", 1, 0, 0, 0, 0, "", "", "", -1},
    {"ff_mcast/02-DESCRIBE.txt", 2, 0, 0, 0, 0, "", "", "", -1},
    {"ff_mcast/03-SETUP.txt", 3, 0, 1, 4, 0, "", "", "", -1},
    // ffmpeg through the HTTP tunnel (the requests decoded from the POST body)
    {"ff_http/03-OPTIONS.txt", 1, 0, 0, 0, 0, "", "", "", -1},
    {"ff_http/04-DESCRIBE.txt", 2, 0, 0, 0, 0, "", "", "", -1},
    {"ff_http/05-SETUP.txt", 3, 0, 1, 3, 0, "", "", "", -1},
    {"ff_http/06-SETUP.txt", 4, 0, 2, 3, 0, "", kSess, "", -1},
    {"ff_http/07-PLAY.txt", 5, 0, 0, 0, 0, "", kSess, "", -1},
    // ffmpeg with a host name in the URL (read from the third "/")
    {"ff_hostname/01-OPTIONS.txt", 1, 1, 0, 0, 0, "front", "", "", -1},
    {"ff_hostname/02-DESCRIBE.txt", 2, 1, 0, 0, 0, "front", "", "", -1},
    {"ff_hostname/03-SETUP.txt", 3, 1, 1, 2, 0, "", "", "", -1},
    {"ff_hostname/04-SETUP.txt", 4, 1, 2, 2, 0, "", kSess, "", -1},
    {"ff_hostname/05-PLAY.txt", 5, 1, 0, 0, 0, "", kSess, "", -1},
    // GStreamer over TCP with credentials, stream 2 named "main", with
    // GET_PARAMETER, SET_PARAMETER and PAUSE
    {"gst_tcp/01-OPTIONS.txt", 1, 1, 0, 0, 0, "main", "", "", -1},
    {"gst_tcp/02-DESCRIBE.txt", 2, 1, 0, 0, 0, "main", "", "", -1},
    {"gst_tcp/03-DESCRIBE.txt", 3, 1, 0, 0, 0, "main", "", kAuth, -1},
    {"gst_tcp/04-SETUP.txt", 4, 1, 1, 2, 0, "", "", kAuth, -1},
    {"gst_tcp/05-SETUP.txt", 5, 1, 2, 2, 0, "", kSess, kAuth, -1},
    {"gst_tcp/06-PLAY.txt", 6, 1, 0, 0, 0, "", kSess, kAuth, -1},
    {"gst_tcp/07-GET_PARAMETER.txt", 7, 1, 0, 0, 0, "", kSess, kAuth, -1},
    {"gst_tcp/08-SET_PARAMETER.txt", 8, 1, 0, 0, 0, "", kSess, kAuth, 15},
    {"gst_tcp/09-PAUSE.txt", 9, 1, 0, 0, 0, "", kSess, kAuth, -1},
    {"gst_tcp/10-TEARDOWN.txt", 10, 1, LIVE_TRACK_ALL, 0, 0, "", kSess, kAuth, -1},
    // GStreamer over UDP ("RTP/AVP;unicast")
    {"gst_udp/01-OPTIONS.txt", 1, 1, 0, 0, 0, "main", "", "", -1},
    {"gst_udp/02-DESCRIBE.txt", 2, 1, 0, 0, 0, "main", "", "", -1},
    {"gst_udp/03-SETUP.txt", 3, 1, 1, 1, 41374, "", "", "", -1},
    {"gst_udp/04-SETUP.txt", 4, 1, 2, 1, 40972, "", kSess, "", -1},
    {"gst_udp/05-PLAY.txt", 5, 1, 0, 0, 0, "", kSess, "", -1},
    {"gst_udp/06-GET_PARAMETER.txt", 6, 1, 0, 0, 0, "", kSess, "", -1},
    {"gst_udp/07-SET_PARAMETER.txt", 7, 1, 0, 0, 0, "", kSess, "", 15},
    {"gst_udp/08-PAUSE.txt", 8, 1, 0, 0, 0, "", kSess, "", -1},
    {"gst_udp/09-TEARDOWN.txt", 9, 1, LIVE_TRACK_ALL, 0, 0, "", kSess, "", -1},
    // GStreamer asking for multicast ("RTP/AVP;multicast")
    {"gst_mcast/01-OPTIONS.txt", 1, 1, 0, 0, 0, "main", "", "", -1},
    {"gst_mcast/02-DESCRIBE.txt", 2, 1, 0, 0, 0, "main", "", "", -1},
    {"gst_mcast/03-SETUP.txt", 3, 1, 1, 4, 0, "", "", "", -1},
    {"gst_mcast/04-SETUP.txt", 4, 1, 2, 4, 0, "", "", "", -1},
    // GStreamer through the HTTP tunnel
    {"gst_http/03-OPTIONS.txt", 1, 1, 0, 0, 0, "main", "", "", -1},
    {"gst_http/04-DESCRIBE.txt", 2, 1, 0, 0, 0, "main", "", "", -1},
    {"gst_http/05-SETUP.txt", 3, 1, 1, 3, 0, "", "", "", -1},
    {"gst_http/06-SETUP.txt", 4, 1, 2, 3, 0, "", kSess, "", -1},
    {"gst_http/07-PLAY.txt", 5, 1, 0, 0, 0, "", kSess, "", -1},
    {"gst_http/08-GET_PARAMETER.txt", 6, 1, 0, 0, 0, "", kSess, "", -1},
    {"gst_http/09-SET_PARAMETER.txt", 7, 1, 0, 0, 0, "", kSess, "", 15},
    {"gst_http/10-PAUSE.txt", 8, 1, 0, 0, 0, "", kSess, "", -1},
    {"gst_http/11-TEARDOWN.txt", 9, 1, LIVE_TRACK_ALL, 0, 0, "", kSess, "", -1},
};

TEST(LiveAnalyzers, CapturedRequestsOfFfmpegAndGStreamer) {
  for (const Captured& c : kCaptured) {
    SCOPED_TRACE(c.file);
    std::string text = fixture(c.file);
    LiveRequest r;
    // The directory name tells which requests came through the tunnel. The flag decides whether an
    // interleaved SETUP counts as transport 3 or 2.
    bool tunnelled = std::strstr(c.file, "_http/") != nullptr;
    EXPECT_EQ(analyze(text, &r, tunnelled), 200);
    EXPECT_EQ(r.channel, 0);
    EXPECT_EQ(r.stream, c.stream);
    EXPECT_EQ(r.cseq, c.cseq);
    EXPECT_EQ(r.track, c.track);
    EXPECT_EQ(r.transport, c.transport);
    EXPECT_EQ(r.client_rtp, c.client_rtp);
    // The captured clients ask for neighbouring ports, such as 23188 and 23189. Without client
    // ports the RTCP field is left unchecked.
    if (c.client_rtp) {
      EXPECT_EQ(r.client_rtcp, c.client_rtp + 1);
    }
    EXPECT_STREQ(r.name, c.name);
    EXPECT_STREQ(r.session, c.session);
    EXPECT_STREQ(r.authorization, c.auth);
    // A separate flag says whether a rate was sent, so a rate of 0 can be told from none.
    EXPECT_EQ(r.has_framerate, c.framerate >= 0 ? 1 : 0);
    if (c.framerate >= 0) {
      EXPECT_EQ(r.framerate, c.framerate);
    }
    if (text.rfind("DESCRIBE", 0) == 0) {
      EXPECT_STREQ(r.accept, "application/sdp");
    }
  }
}

TEST(LiveAnalyzers, CapturedTunnelHalves) {
  struct Case {
    const char* file;
    // 1 is GET and 2 is POST.
    int method;
    int stream;
    const char* name;
    // The client sends the same cookie in both halves, which is what ties the GET and POST
    // connections together.
    const char* cookie;
    const char* host;
    // -1 when the header is absent, as in the GET halves.
    int content_length;
  } cases[] = {
      {"ff_http/01-GET.txt", 1, 0, "", "ae565e2778258fdf", "127.0.0.1", -1},
      {"ff_http/02-POST.txt", 2, 0, "", "ae565e2778258fdf", "127.0.0.1", 32767},
      {"gst_http/01-GET.txt", 1, 1, "main", "poauwevwrtanqkahqbfsgif", "127.0.0.1", -1},
      {"gst_http/02-POST.txt", 2, 1, "main", "poauwevwrtanqkahqbfsgif", "127.0.0.1", 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LiveHttpRequest h;
    ASSERT_EQ(RTSP_AnalyzeHTTP(fixture(c.file).c_str(), &h), 1);
    EXPECT_EQ(h.method, c.method);
    EXPECT_EQ(h.channel, 0);
    EXPECT_EQ(h.stream, c.stream);
    EXPECT_STREQ(h.name, c.name);
    EXPECT_STREQ(h.cookie, c.cookie);
    EXPECT_STREQ(h.host, c.host);
    EXPECT_EQ(h.content_length, c.content_length);
  }
}

// Edits of a captured request: each breaks one rule.
std::string edit(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  // Fails when from is not found. Otherwise a newly captured fixture could leave a case running on
  // an unedited request, with a result that says nothing about the rule. The first occurrence
  // alone is replaced.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(LiveAnalyzers, RefusalsOnEditedCaptures) {
  const std::string setup_udp = fixture("gst_udp/03-SETUP.txt");
  const std::string play = fixture("gst_udp/05-PLAY.txt");
  const std::string getp = fixture("gst_tcp/07-GET_PARAMETER.txt");
  const std::string setp = fixture("gst_tcp/08-SET_PARAMETER.txt");
  const std::string desc = fixture("gst_tcp/03-DESCRIBE.txt");
  const std::string opts = fixture("ff_tcp/01-OPTIONS.txt");
  // The texts differ from a request that answers 200 in one place, so the status belongs to that
  // edit. 400 stands for a malformed or unserved request, 454 for a missing session and 451 for a
  // parameter that is not understood. The last case is an accepted form.
  struct Case {
    const char* what;
    std::string text;
    int status;
  } cases[] = {
      {"describe channel 2", edit(desc, "/1/stream2", "/2/stream2"), 400},
      {"describe stream 3", edit(desc, "/1/stream2", "/1/stream3"), 400},
      {"describe stream 0", edit(desc, "/1/stream2", "/1/stream0"), 400},
      {"describe without CSeq", edit(desc, "CSeq: 3\r\n", ""), 400},
      {"describe with CSeq 0", edit(desc, "CSeq: 3", "CSeq: 0"), 400},
      {"describe of a playback URL", edit(desc, "/1/stream2/main", "/1/20131105/100000/1/to/recording"), 400},
      {"setup without Transport", edit(setup_udp, "Transport: RTP/AVP;unicast;client_port=41374-41375\r\n", ""), 400},
      {"setup with one transport part", edit(setup_udp, "RTP/AVP;unicast;client_port=41374-41375", "RTP/AVP"), 400},
      {"setup naming no track", edit(setup_udp, "/1/stream2/video", "/1/stream2"), 400},
      {"setup with equal client ports", edit(setup_udp, "41374-41375", "41374-41374"), 400},
      {"setup channel 0", edit(setup_udp, "/1/stream2", "/0/stream2"), 400},
      {"setup without CSeq", edit(setup_udp, "CSeq: 3\r\n", ""), 400},
      {"play without Session", edit(play, "Session: 12345678\r\n", ""), 454},
      {"play without CSeq", edit(play, "CSeq: 5\r\n", ""), 400},
      {"play stream 9", edit(play, "/stream2", "/stream9"), 400},
      {"get_parameter without content type", edit(getp, "Content-Type: text/parameters\r\n", ""), 400},
      {"get_parameter without Session", edit(getp, "Session: 12345678\r\n", ""), 454},
      {"get_parameter without framerate", edit(getp, "framerate:\r\n", "bitrate:\r\n"), 451},
      {"set_parameter without Session", edit(setp, "Session: 12345678\r\n", ""), 454},
      {"set_parameter without CSeq", edit(setp, "CSeq: 8\r\n", ""), 400},
      {"options without CSeq", edit(opts, "CSeq: 1\r\n", ""), 400},
      {"options star", edit(opts, "rtsp://127.0.0.1:42557/1/stream1", "*"), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveRequest r;
    EXPECT_EQ(analyze(c.text, &r, 0), c.status);
  }
  LiveRequest r;
  // Called directly, because analyze would find no analyser for "OPTION " and return -1.
  EXPECT_EQ(RTSP_AnalyzeOptions(edit(opts, "OPTIONS ", "OPTION ").c_str(), &r, 0), 400);
  // After SETUP an OPTIONS must carry the session.
  EXPECT_EQ(RTSP_AnalyzeOptions(opts.c_str(), &r, 1), 400);
  EXPECT_EQ(RTSP_AnalyzeOptions(edit(opts, "CSeq: 1\r\n", "CSeq: 1\r\nSession: 77\r\n").c_str(), &r, 1), 200);
  EXPECT_STREQ(r.session, "77");
}

// A refused SETUP prints one line that tells how far the analysis got, and returns there. The
// numbered cases fail at the channel, the stream, the CSeq and the Transport header. Equal client
// ports are found last, after the transport was recognised as 1, so that line shows the parsed
// protocol and the session, which is empty in a first SETUP.
TEST(LiveAnalyzers, SetupNamesItsFailingStep) {
  const std::string setup = fixture("gst_udp/03-SETUP.txt");
  struct Case {
    std::string text;
    const char* printed;
  } cases[] = {
      {edit(setup, "/1/stream2", "/3/stream2"), "RTSP_AnalyzeSetup 1\n"},
      {edit(setup, "/1/stream2", "/1/stream7"), "RTSP_AnalyzeSetup 2\n"},
      {edit(setup, "CSeq: 3\r\n", ""), "RTSP_AnalyzeSetup 4\n"},
      {edit(setup, "Transport:", "Transfer:"), "RTSP_AnalyzeSetup 5\n"},
      {edit(setup, "41374-41375", "41374-41374"), "RTSP_AnalyzeSetup protocol : 1, session : \n"},
  };
  for (const Case& c : cases) {
    LiveRequest r;
    // The capture has to begin before the call, since the printed line is part of the result.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RTSP_AnalyzeSetup(c.text.c_str(), &r, 0), 400);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

TEST(LiveAnalyzers, TunnelRefusals) {
  const std::string get = fixture("gst_http/01-GET.txt");
  struct Case {
    const char* what;
    std::string text;
    // 1 for an accepted tunnel request and 0 for a refused one; no RTSP status is involved here. A
    // request line without a protocol is accepted, but one that names another protocol is not.
    int result;
  } cases[] = {
      {"no cookie", edit(get, "x-sessioncookie: poauwevwrtanqkahqbfsgif\r\n", ""), 0},
      {"channel 2", edit(get, "/1/stream2", "/2/stream2"), 0},
      {"stream 3", edit(get, "/1/stream2", "/1/stream3"), 0},
      {"another protocol", edit(get, " HTTP/1.0", " HTTP/2"), 0},
      {"another method", edit(get, "GET ", "PUT "), 0},
      {"line without a protocol", edit(get, " HTTP/1.0", ""), 1},
      {"HTTP/1.1", edit(get, " HTTP/1.0", " HTTP/1.1"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveHttpRequest h;
    EXPECT_EQ(RTSP_AnalyzeHTTP(c.text.c_str(), &h), c.result);
  }
  LiveHttpRequest h;
  ASSERT_EQ(RTSP_AnalyzeHTTP(edit(edit(get, "Host: 127.0.0.1", "Host: cam.local"), "Pragma: no-cache\r\n",
                                  "Pragma: no-cache\r\nAuthorization: Basic YWRtaW46MTIzNA==\r\n")
                                 .c_str(),
                             &h),
            1);
  EXPECT_STREQ(h.host, "cam.local");
  // The scheme word "Basic" is stripped and the encoded part is kept.
  EXPECT_STREQ(h.authorization, kAuth);
}

// get_command_channel gives channel and stream as written in the URL, counted from 1; the
// analysers turn them into numbers from 0. SETUP must name a track, while TEARDOWN may leave it
// out and then gives 0. For both, a name may stand with the track, before or after it in these
// cases. A number that does not fit, such as channel 99999999999, is refused rather than wrapped
// into a valid one.
TEST(LiveUrl, MethodLineForms) {
  struct Case {
    const char* method;
    const char* line;
    // ok is the expected return value; the fields after it count only when ok is 1.
    int ok, channel, stream, track;
    const char* name;
  } cases[] = {
      // the six forms: with address and port, path only, address only; each with and without a name
      {"DESCRIBE", "DESCRIBE rtsp://10.0.0.2:554/1/stream2/front RTSP/1.0\r\n", 1, 1, 2, 0, "front"},
      {"DESCRIBE", "DESCRIBE /1/stream2/front RTSP/1.0\r\n", 1, 1, 2, 0, "front"},
      {"DESCRIBE", "DESCRIBE rtsp://10.0.0.2/1/stream2/front RTSP/1.0\r\n", 1, 1, 2, 0, "front"},
      {"DESCRIBE", "DESCRIBE rtsp://10.0.0.2:554/1/stream1 RTSP/1.0\r\n", 1, 1, 1, 0, ""},
      {"DESCRIBE", "DESCRIBE /1/stream1 RTSP/1.0\r\n", 1, 1, 1, 0, ""},
      {"DESCRIBE", "DESCRIBE rtsp://10.0.0.2/1/stream1 RTSP/1.0\r\n", 1, 1, 1, 0, ""},
      // another host form: from the third "/" on
      {"DESCRIBE", "DESCRIBE rtsp://camera.local:8554/1/stream2/x RTSP/1.0\r\n", 1, 1, 2, 0, "x"},
      {"DESCRIBE", "DESCRIBE rtsp://[::1]:554/1/stream1 RTSP/1.0\r\n", 1, 1, 1, 0, ""},
      // a trailing "/" is no name; a long name is cut to 15 characters
      {"PLAY", "PLAY rtsp://10.0.0.2:554/1/stream1/ RTSP/1.0\r\n", 1, 1, 1, 0, ""},
      {"DESCRIBE", "DESCRIBE /1/stream1/abcdefghijklmnopqrstuvwxyz RTSP/1.0\r\n", 1, 1, 1, 0, "abcdefghijklmno"},
      // SETUP and TEARDOWN name the track
      {"SETUP", "SETUP rtsp://10.0.0.2/1/stream1/video RTSP/1.0\r\n", 1, 1, 1, 1, ""},
      {"SETUP", "SETUP rtsp://10.0.0.2:554/1/stream2/main/audio RTSP/1.0\r\n", 1, 1, 2, 2, "main"},
      {"SETUP", "SETUP /1/stream1/audio RTSP/1.0\r\n", 1, 1, 1, 2, ""},
      {"SETUP", "SETUP rtsp://10.0.0.2/1/stream1 RTSP/1.0\r\n", 0, 0, 0, 0, ""},
      {"SETUP", "SETUP rtsp://10.0.0.2/1/stream1/track1 RTSP/1.0\r\n", 0, 0, 0, 0, ""},
      {"TEARDOWN", "TEARDOWN rtsp://10.0.0.2:554/1/stream1/audio/main RTSP/1.0\r\n", 1, 1, 1, 2, "main"},
      {"TEARDOWN", "TEARDOWN rtsp://10.0.0.2:554/1/stream1 RTSP/1.0\r\n", 1, 1, 1, 0, ""},
      {"TEARDOWN", "TEARDOWN rtsp://cam/1/stream1/video RTSP/1.0\r\n", 1, 1, 1, 1, ""},
      // OPTIONS *
      {"OPTIONS", "OPTIONS * RTSP/1.0\r\n", 1, 0, 0, 0, ""},
      {"DESCRIBE", "DESCRIBE * RTSP/1.0\r\n", 0, 0, 0, 0, ""},
      // not a live URL, another method, no URL
      {"DESCRIBE", "DESCRIBE rtsp://10.0.0.2/1/20131105/100000/1/to/recording RTSP/1.0\r\n", 0, 0, 0, 0, ""},
      {"DESCRIBE", "PLAY rtsp://10.0.0.2/1/stream1 RTSP/1.0\r\n", 0, 0, 0, 0, ""},
      {"DESCRIBE", "DESCRIBE\r\n", 0, 0, 0, 0, ""},
      {"DESCRIBE", "DESCRIBE rtsp://10.0.0.2/1/streamX RTSP/1.0\r\n", 0, 0, 0, 0, ""},
      {"DESCRIBE", "DESCRIBE rtsp://10.0.0.2/99999999999/stream1 RTSP/1.0\r\n", 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // -1 is no valid result, so an output that was never written fails the checks below.
    int ch = -1, st = -1, tr = -1;
    char name[LIVE_NAME_SIZE];
    ASSERT_EQ(get_command_channel(c.method, c.line, &ch, &st, &tr, name), c.ok);
    // For a refused line nothing is asked of the outputs.
    if (!c.ok) continue;
    EXPECT_EQ(ch, c.channel);
    EXPECT_EQ(st, c.stream);
    EXPECT_EQ(tr, c.track);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(LiveUrl, AbsoluteUrlWithPortChannelOneStreamTwoAndName) {
  LiveRequest r;
  std::string t = "DESCRIBE rtsp://192.168.0.20:554/1/stream2/lobby RTSP/1.0\r\nCSeq: 9\r\n\r\n";
  ASSERT_EQ(RTSP_AnalyzeDescribe(t.c_str(), &r), 200);
  // The URL's channel 1 and stream 2 are reported as 0 and 1.
  EXPECT_EQ(r.channel, 0);
  EXPECT_EQ(r.stream, 1);
  EXPECT_STREQ(r.name, "lobby");
}

// ---- reply builders ----------------------------------------------------------------

TEST(LiveReplies, FixedTexts) {
  char b[1024];
  struct Built {
    const char* what;
    std::string text;
    const char* want;
  };
  auto built = [&](int n) { return n > 0 && n == static_cast<int>(std::strlen(b)) ? std::string(b) : "<none>"; };
  Built all[] = {
      {"options", built(RTSP_MakeOptionsReply(b, sizeof b, 3, nullptr)),
       "RTSP/1.0 200 OK\r\nCSeq: 3\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n"},
      {"options with session", built(RTSP_MakeOptionsReply(b, sizeof b, 4, "123456789")),
       "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 123456789\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n"},
      {"play", built(RTSP_MakePlayReply(b, sizeof b, 5, "42", 1, 3000, 0, 0, 0)),
       "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 42\r\nRange: npt=now-\r\nRTP-Info: "
       "url=video;seq=1;rtptime=3000\r\n\r\n"},
      {"play with audio", built(RTSP_MakePlayReply(b, sizeof b, 6, "42", 7, 4294967295u, 1, 65535, 9)),
       "RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: 42\r\nRange: npt=now-\r\n"
       "RTP-Info: url=video;seq=7;rtptime=4294967295, url=audio;seq=65535;rtptime=9\r\n\r\n"},
      {"play without session", built(RTSP_MakePlayReply(b, sizeof b, 5, "", 1, 1, 0, 0, 0)), "<none>"},
      {"pause", built(RTSP_MakePauseReply(b, sizeof b, 7, "42")), "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: 42\r\n\r\n"},
      {"teardown", built(RTSP_MakeTeardownReply(b, sizeof b, 8, "42")),
       "RTSP/1.0 200 OK\r\nCSeq: 8\r\nSession: 42\r\n\r\n"},
      {"set_parameter", built(RTSP_MakeSetParameterReply(b, sizeof b, 9, "42")),
       "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Type: text/parameters\r\nSession: 42\r\n\r\n"},
      // The body's length, not 0.
      {"get_parameter", built(RTSP_MakeGetParameterReply(b, sizeof b, 10, "42", 25)),
       "RTSP/1.0 200 OK\r\nCSeq: 10\r\nContent-Length: 15\r\nContent-Type: text/parameters\r\nSession: 42\r\n\r\n"
       "framerate: 25\r\n"},
      {"error 454", built(RTSP_MakeErrorReply(b, sizeof b, 454, 11, "42", nullptr)),
       "RTSP/1.0 454 Session Not Found\r\nCSeq: 11\r\nSession: 42\r\n\r\n"},
      {"error 401 without CSeq", built(RTSP_MakeErrorReply(b, sizeof b, 401, 0, nullptr, nullptr)),
       "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/\"\r\n\r\n"},
      // Content-Length counts what follows the blank line, the closing CR LF too.
      {"error with body", built(RTSP_MakeErrorReply(b, sizeof b, 400, 2, nullptr, "bad")),
       "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nbad\r\n"},
      {"error unlisted", built(RTSP_MakeErrorReply(b, sizeof b, 409, 2, nullptr, nullptr)),
       "RTSP/1.0 409 Unknown error (code : 409)\r\nCSeq: 2\r\n\r\n"},
      // A value that would open a header line of its own is refused.
      {"session with a line break", built(RTSP_MakePauseReply(b, sizeof b, 7, "42\r\nX-Evil: 1")), "<none>"},
      {"error session with a blank", built(RTSP_MakeErrorReply(b, sizeof b, 454, 1, "4 2", nullptr)), "<none>"},
  };
  for (const Built& c : all) EXPECT_EQ(c.text, c.want) << c.what;
  // Too small a buffer builds nothing.
  char small[20];
  // A reply that does not fit must leave an empty string, not a cut header that a caller might
  // send.
  EXPECT_EQ(RTSP_MakeOptionsReply(small, sizeof small, 1, nullptr), 0);
  EXPECT_STREQ(small, "");
}

TEST(LiveReplies, BodyLengthsMatchWhatIsSent) {
  char b[1024];
  // Counts the bytes behind the first blank line, or gives -1 when there is no complete head.
  auto body_after_head = [](const char* t) {
    const char* e = std::strstr(t, "\r\n\r\n");
    return e ? static_cast<int>(std::strlen(e + 4)) : -1;
  };
  auto content_length = [](const char* t) {
    const char* c = std::strstr(t, "Content-Length: ");
    // "Content-Length: " has 16 characters, so the number starts there. -1 means that the header
    // is missing.
    return c ? std::atoi(c + 16) : -1;
  };
  // The rates differ in their number of characters, from one digit to a sign and ten digits, so a
  // fixed length cannot pass. For 25 the body "framerate: 25" with CR LF has 15 bytes.
  for (int fr : {0, 5, 30, -1, 2147483647}) {
    ASSERT_GT(RTSP_MakeGetParameterReply(b, sizeof b, 1, "9", fr), 0);
    EXPECT_EQ(content_length(b), body_after_head(b));
  }
  // The empty body is included: the header must be there and true for it as well, since a missing
  // one reads as -1.
  for (const char* body : {"", "x", "a longer reason text"}) {
    ASSERT_GT(RTSP_MakeErrorReply(b, sizeof b, 500, 1, "9", body), 0);
    EXPECT_EQ(content_length(b), body_after_head(b));
  }
}

// Gives each test zeroed settings with a known HTTP port and port base, an empty port pool and an
// empty media registry. These are process-wide, so without the reset a test would see ports taken
// or tracks stored by an earlier one. Multicast starts disabled.
class LiveSettings : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_currset, 0, sizeof g_currset);
    g_currset.network.http_port = 8080;
    g_currset.rtp.rtp_start_port = 6000;
    RTSP_InitPort(1);
    RTSP_InitMedia(1);
  }
  void TearDown() override {
    RTSP_InitPort(0);
    RTSP_InitMedia(0);
  }
  // Writes the settings for index 0 as given, without checks, so that tests can store bad
  // addresses and ports.
  static void multicast(uint32_t enable, const char* ip, uint32_t port, uint32_t ttl) {
    g_currset.rtp.rtp_mcast_enable[0] = enable;
    // Clearing the field first supplies the terminator, because the copy below leaves it out. min
    // keeps a long text within the field; one that fills it has no terminator.
    std::memset(g_currset.rtp.rtp_mcast_ip[0], 0, sizeof g_currset.rtp.rtp_mcast_ip[0]);
    std::memcpy(g_currset.rtp.rtp_mcast_ip[0], ip, std::min(std::strlen(ip), sizeof g_currset.rtp.rtp_mcast_ip[0]));
    g_currset.rtp.rtp_mcast_port[0] = port;
    g_currset.rtp.rtp_mcast_ttl[0] = ttl;
  }
};

TEST_F(LiveSettings, PortPoolOfFourSlots) {
  uint16_t rtp[5] = {}, rtcp[5] = {};
  int slot[5] = {-1, -1, -1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(RTSP_AllocatePort(&rtp[i], &rtcp[i], &slot[i]), 1);
    // Slot i holds the pair 6000 + 2i and 6001 + 2i, so slot 3 ends the pool at 6007.
    EXPECT_EQ(rtp[i], 6000 + 2 * i);
    EXPECT_EQ(rtcp[i], 6001 + 2 * i);
    EXPECT_EQ(slot[i], i);
  }
  // A fifth request leaves the ports unset.
  rtp[4] = rtcp[4] = 77;
  EXPECT_EQ(RTSP_AllocatePort(&rtp[4], &rtcp[4], &slot[4]), 0);
  EXPECT_EQ(rtp[4], 77);
  EXPECT_EQ(rtcp[4], 77);
  EXPECT_EQ(slot[4], -1);
  // A freed slot is handed out again.
  EXPECT_EQ(RTSP_FreePort(2), 1);
  EXPECT_EQ(RTSP_AllocatePort(&rtp[4], &rtcp[4], &slot[4]), 1);
  // Slot 2 stands for 6000 + 2 * 2.
  EXPECT_EQ(rtp[4], 6004);
  EXPECT_EQ(slot[4], 2);
  // Valid slots run from 0 to 3, so 4 and -1 are the nearest wrong ones.
  EXPECT_EQ(RTSP_FreePort(4), 0);
  EXPECT_EQ(RTSP_FreePort(-1), 0);
  // No configured base, or one too high for four pairs: nothing to hand out.
  RTSP_InitPort(1);
  g_currset.rtp.rtp_start_port = 0;
  EXPECT_EQ(RTSP_AllocatePort(&rtp[0], &rtcp[0], &slot[0]), 0);
  // Four pairs from 65530 would end at 65537, beyond the highest port, 65535. The base is read at
  // the time of the call, so no new RTSP_InitPort is needed after changing it.
  g_currset.rtp.rtp_start_port = 65530;
  EXPECT_EQ(RTSP_AllocatePort(&rtp[0], &rtcp[0], &slot[0]), 0);
}

TEST_F(LiveSettings, MulticastSet) {
  // Room for the longest dotted address, 15 characters, and its terminator.
  char addr[16];
  uint16_t rtp = 0, rtcp = 0;
  int ttl = 0;
  EXPECT_EQ(RTSP_GetMulticast(0, 0, addr, &rtp, &rtcp, &ttl, 0), 0);  // disabled
  multicast(1, "239.1.2.3", 5560, 16);
  ASSERT_EQ(RTSP_GetMulticast(0, 0, addr, &rtp, &rtcp, &ttl, 0), 1);
  EXPECT_STREQ(addr, "239.1.2.3");
  EXPECT_EQ(rtp, 5560);
  EXPECT_EQ(rtcp, 5561);
  EXPECT_EQ(ttl, 16);
  // The address goes into headers: anything but a dotted IPv4 address is refused.
  multicast(1, "1.2.3.4\r\nX: y", 5560, 16);
  EXPECT_EQ(RTSP_GetMulticast(0, 0, addr, &rtp, &rtcp, &ttl, 0), 0);
  // With RTP on 65535 there is no next port left for RTCP.
  multicast(1, "239.1.2.3", 65535, 16);
  EXPECT_EQ(RTSP_GetMulticast(0, 0, addr, &rtp, &rtcp, &ttl, 0), 0);
}

TEST_F(LiveSettings, SetupReplies) {
  char b[1024];
  // UDP: ports from the pool, a fresh SSRC, a session id made.
  LiveSetup s = {};
  s.cseq = 3;
  s.track = 1;
  s.transport = 1;
  s.client_rtp = 41374;
  s.client_rtcp = 41375;
  ASSERT_GT(RTSP_MakeSetupReply(b, sizeof b, &s), 0);
  EXPECT_EQ(s.server_rtp, 6000);
  EXPECT_EQ(s.server_rtcp, 6001);
  EXPECT_EQ(s.port_slot, 0);
  ASSERT_GT(std::strlen(s.session), 0u);
  EXPECT_LE(std::strlen(s.session), 9u);
  // strspn counts the leading digits; if that equals the whole length, the id holds nothing else.
  EXPECT_EQ(std::strspn(s.session, "0123456789"), std::strlen(s.session));
  char want[512];
  // Session and SSRC differ from run to run, so the expected text is put together from the values
  // the builder returned.
  std::snprintf(want, sizeof want,
                "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: %s;timeout=60\r\nTransport: RTP/AVP;unicast;"
                "client_port=41374-41375;server_port=6000-6001;ssrc=%x;mode=\"PLAY\"\r\n\r\n",
                s.session, s.ssrc);
  EXPECT_STREQ(b, want);
  // Given server ports and session are kept.
  LiveSetup k = s;
  k.server_rtp = 7000;
  k.server_rtcp = 7001;
  k.port_slot = -1;
  ASSERT_GT(RTSP_MakeSetupReply(b, sizeof b, &k), 0);
  EXPECT_EQ(k.port_slot, -1);
  EXPECT_STREQ(k.session, s.session);
  EXPECT_NE(std::strstr(b, "server_port=7000-7001"), nullptr);
  // Interleaved: the video and the audio channel pair.
  LiveSetup t = {};
  t.cseq = 4;
  t.transport = 2;
  t.track = 1;
  std::strcpy(t.session, "555");
  ASSERT_GT(RTSP_MakeSetupReply(b, sizeof b, &t), 0);
  EXPECT_STREQ(b,
               "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 555;timeout=60\r\n"
               "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=\"PLAY\"\r\n\r\n");
  t.transport = 3;
  t.track = 2;
  ASSERT_GT(RTSP_MakeSetupReply(b, sizeof b, &t), 0);
  EXPECT_NE(std::strstr(b, "interleaved=2-3;"), nullptr);
  t.track = 3;
  EXPECT_EQ(RTSP_MakeSetupReply(b, sizeof b, &t), 0);
  // Multicast: the stream's SSRC table by track.
  multicast(1, "239.1.2.3", 5560, 16);
  uint32_t table[3];
  // The last argument 1 makes a new table for the stream and returns it; the replies below must
  // then use these very values.
  ASSERT_EQ(RTSP_DefaultSSRC(1, table, 1), 1);
  LiveSetup m = {};
  m.cseq = 5;
  m.stream = 1;
  m.transport = 4;
  std::strcpy(m.session, "555");
  for (int track = 1; track <= 3; ++track) {
    m.track = track;
    ASSERT_GT(RTSP_MakeSetupReply(b, sizeof b, &m), 0);
    // Tracks count from 1 and the table from 0. Unlike an interleaved SETUP, multicast also
    // accepts track 3.
    EXPECT_EQ(m.ssrc, table[track - 1]);
    std::snprintf(want, sizeof want,
                  "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 555;timeout=60\r\n"
                  "Transport: RTP/AVP;multicast;mode=play;destination=239.1.2.3;port=5560-5561;ttl=16;ssrc=%x\r\n\r\n",
                  table[track - 1]);
    EXPECT_STREQ(b, want);
  }
  multicast(0, "239.1.2.3", 5560, 16);
  // The same request as before fails once multicast is switched off, so the setting is read for
  // each reply.
  EXPECT_EQ(RTSP_MakeSetupReply(b, sizeof b, &m), 0);
  // UDP with the pool used up is not answered with port 0.
  for (int i = 0; i < 3; ++i) {
    uint16_t a, c;
    ASSERT_EQ(RTSP_AllocatePort(&a, &c, nullptr), 1);
  }
  LiveSetup u = {};
  u.transport = 1;
  u.track = 1;
  EXPECT_EQ(RTSP_MakeSetupReply(b, sizeof b, &u), 0);
  // Transports run from 1 to 4.
  u.transport = 5;
  EXPECT_EQ(RTSP_MakeSetupReply(b, sizeof b, &u), 0);
}

// Builds a track record with everything not given at zero. The name is copied without a check and
// must fit codec_name with its terminator.
TrackInfo track(int kind, int pt, const char* name, int clock, int profile) {
  TrackInfo t = {};
  t.kind = static_cast<int8_t>(kind);
  t.payload_type = static_cast<uint16_t>(pt);
  std::strcpy(t.codec_name, name);
  t.clock_rate = clock;
  t.profile_level_id = profile;
  t.width = 1920;
  t.height = 1080;
  return t;
}

TEST_F(LiveSettings, DescribeDataByKind) {
  char b[2048];
  const std::string head =
      "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=Media Presentation\nc=IN IP4 0.0.0.0\nt=0 0\na=control:*\n"
      "a=range:npt=now-\n";
  // The kind selects the media lines: 1 is JPEG, 2 MPEG-4, 3 H.264 and 4 PCM audio. JPEG has no
  // fmtp line, MPEG-4 gives its profile there, and H.264 adds the packetization mode.
  TrackInfo jpeg = track(1, 26, "JPEG", 90000, 0);
  TrackInfo mp4 = track(2, 96, "MP4V-ES", 90000, 245);
  TrackInfo h264 = track(3, 99, "H264", 90000, 66);
  TrackInfo pcmu = track(4, 0, "PCMU", 8000, 0);
  struct Case {
    const char* what;
    const TrackInfo* video;
    int stream;
    bool audio;
    std::string want;
  } cases[] = {
      {"jpeg", &jpeg, 0, false,
       head + "m=video 0 RTP/AVP 26\na=control:rtsp://127.0.0.1/1/stream1/video\na=rtpmap:26 JPEG/90000\n"},
      {"mpeg-4", &mp4, 1, false,
       head + "m=video 0 RTP/AVP 96\na=control:rtsp://127.0.0.1/1/stream2/video\na=rtpmap:96 MP4V-ES/90000\n"
              "a=fmtp:96 profile-level-id=245\n"},
      {"h.264 with audio", &h264, 0, true,
       head + "m=video 0 RTP/AVP 99\na=control:rtsp://127.0.0.1/1/stream1/video\na=rtpmap:99 H264/90000\n"
              "a=fmtp:99 packetization-mode=1;profile-level-id=66\n"
              "m=audio 0 RTP/AVP 0\na=control:rtsp://127.0.0.1/1/stream1/audio\na=rtpmap:0 PCMU/8000/1\n"},
  };
  for (const Case& c : cases) {
    // An audio track is passed in all three cases, but the flag behind it decides whether its
    // lines are written.
    int n = RTSP_MakeDescribeData(b, sizeof b, 0, c.stream, 0, c.video, &pcmu, c.audio);
    EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.what;
    EXPECT_EQ(std::string(b), c.want) << c.what;
  }
  // Multicast asked for but not configured: unicast lines; configured: the group.
  ASSERT_GT(RTSP_MakeDescribeData(b, sizeof b, 0, 0, 1, &h264, &pcmu, 1), 0);
  EXPECT_NE(std::strstr(b, "c=IN IP4 0.0.0.0\n"), nullptr);
  multicast(1, "239.1.2.3", 5560, 16);
  ASSERT_GT(RTSP_MakeDescribeData(b, sizeof b, 0, 0, 1, &h264, &pcmu, 1), 0);
  // The number behind the address is the configured TTL.
  EXPECT_NE(std::strstr(b, "c=IN IP4 239.1.2.3/16\n"), nullptr);
  EXPECT_NE(std::strstr(b, "m=video 5560 RTP/AVP 99\n"), nullptr);
  EXPECT_NE(std::strstr(b, "m=audio 5560 RTP/AVP 0\n"), nullptr);
  // No video track, or a codec name that would break the SDP: nothing.
  TrackInfo none = {};
  EXPECT_EQ(RTSP_MakeDescribeData(b, sizeof b, 0, 0, 0, &none, nullptr, 0), 0);
  // SDP is made of lines, so a name with a line break could add an attribute of its own.
  TrackInfo bad = track(3, 96, "H264\na=x", 90000, 66);
  EXPECT_EQ(RTSP_MakeDescribeData(b, sizeof b, 0, 0, 0, &bad, nullptr, 0), 0);
}

TEST_F(LiveSettings, DescribeReplyFromTheRegistry) {
  char b[2048];
  TrackInfo v = {}, a = {};
  // SetUp left the registry empty, so there is nothing to describe yet.
  EXPECT_EQ(RTSP_MakeDescribeReply(b, sizeof b, 0, 1, 0, 2, &v, &a, 1), 0);  // empty registry
  TrackInfo v1 = track(3, 99, "H264", 90000, 77), v2 = track(1, 26, "JPEG", 90000, 0);
  TrackInfo au = track(3, 8, "PCMA", 8000, 0);
  au.bitrate = 64000;
  v2.next_seq = 1234;  // counters are not descriptions
  ASSERT_EQ(RTSP_SetMediaData(0, &v1, &v2, &au, 0), 1);
  // Stream 1 selects the second video record. The builder also copies the described tracks into v
  // and a, which the checks at the end read.
  int n = RTSP_MakeDescribeReply(b, sizeof b, 0, 1, 0, 2, &v, &a, 1);
  ASSERT_GT(n, 0);
  char sdp[1024];
  // The body is built separately from the same two records, so this test covers the head around
  // it: the Content-Length must be sn, and Content-Base shows the HTTP port 8080 and the stream
  // counted from 1.
  int sn = RTSP_MakeDescribeData(sdp, sizeof sdp, 0, 1, 0, &v2, &au, 1);
  std::string want =
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://127.0.0.1:8080/1/stream2\r\n"
      "Content-Type: application/sdp\r\nContent-Length: " +
      std::to_string(sn) + "\r\n\r\n" + sdp;
  EXPECT_EQ(std::string(b), want);
  EXPECT_EQ(n, static_cast<int>(want.size()));
  EXPECT_EQ(v.kind, 1);
  EXPECT_STREQ(v.codec_name, "JPEG");
  // The stored next_seq was 1234; the copy comes back with 0, so a new client does not inherit a
  // running counter.
  EXPECT_EQ(v.next_seq, 0);
  EXPECT_STREQ(a.codec_name, "PCMA");
  EXPECT_EQ(a.bitrate, 64000);
  EXPECT_EQ(RTSP_MakeDescribeReply(b, sizeof b, 0, 2, 0, 2, &v, &a, 1), 0);  // no third stream
}

TEST_F(LiveSettings, Registry) {
  TrackInfo v1 = track(3, 99, "H264", 90000, 66), v2 = track(2, 96, "MP4V-ES", 90000, 245);
  TrackInfo out = {}, aout = {};
  // Nothing may be read before the first successful RTSP_SetMediaData.
  EXPECT_EQ(RTSP_GetMediaData(0, 0, &out, &aout, 1, 0), 0);  // not valid yet
  EXPECT_EQ(RTSP_SetMediaData(1, &v1, &v2, nullptr, 0), 0);  // only channel 0
  ASSERT_EQ(RTSP_SetMediaData(0, &v1, &v2, nullptr, 0), 1);
  // Stream 1 gives the second video record; the checks below show that all its parts came through.
  ASSERT_EQ(RTSP_GetMediaData(0, 1, &out, &aout, 0, 0), 1);
  EXPECT_STREQ(out.codec_name, "MP4V-ES");
  EXPECT_EQ(out.profile_level_id, 245);
  EXPECT_EQ(out.width, 1920);
  EXPECT_EQ(RTSP_GetMediaData(0, 2, &out, &aout, 0, 0), 0);
  EXPECT_EQ(RTSP_GetMediaData(1, 0, &out, &aout, 0, 0), 0);
  // A null record keeps what was there.
  TrackInfo v3 = track(1, 26, "JPEG", 90000, 0);
  // Replaces the record of stream 0 alone. The null for stream 1 means no change, not removal.
  ASSERT_EQ(RTSP_SetMediaData(0, &v3, nullptr, nullptr, 0), 1);
  ASSERT_EQ(RTSP_GetMediaData(0, 1, &out, &aout, 0, 0), 1);
  EXPECT_STREQ(out.codec_name, "MP4V-ES");
  ASSERT_EQ(RTSP_GetMediaData(0, 0, &out, &aout, 0, 0), 1);
  EXPECT_STREQ(out.codec_name, "JPEG");
  // An unterminated name is cut, not read past its field.
  TrackInfo w = v1;
  // Fills the whole field, leaving no room for a terminator. The stored name must end one
  // character earlier.
  std::memset(w.codec_name, 'A', sizeof w.codec_name);
  ASSERT_EQ(RTSP_SetMediaData(0, &w, nullptr, nullptr, 0), 1);
  ASSERT_EQ(RTSP_GetMediaData(0, 0, &out, &aout, 0, 0), 1);
  EXPECT_EQ(std::strlen(out.codec_name), sizeof out.codec_name - 1);
  // The last argument 1 clears the registry, after which reading fails again as at the start.
  ASSERT_EQ(RTSP_SetMediaData(0, nullptr, nullptr, nullptr, 1), 1);
  EXPECT_EQ(RTSP_GetMediaData(0, 0, &out, &aout, 0, 0), 0);
}

TEST(LiveNumbers, Generators) {
  uint32_t a[3] = {}, b[3] = {};
  ASSERT_EQ(RTSP_DefaultSSRC(0, a, 1), 1);
  // With 0 the table made by the call before is returned, so all users of a stream see the same
  // SSRCs.
  ASSERT_EQ(RTSP_DefaultSSRC(0, b, 0), 1);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  // Three equal values would mean that the tracks of a stream cannot be told apart.
  EXPECT_FALSE(a[0] == a[1] && a[1] == a[2]);
  // Tables exist for streams 0 and 1.
  EXPECT_EQ(RTSP_DefaultSSRC(2, a, 1), 0);
  EXPECT_EQ(RTSP_DefaultSSRC(-1, a, 0), 0);
  // The two start out different, so equality afterwards proves that both were written.
  uint32_t t = 0, copy = 1;
  ASSERT_EQ(RTSP_MakeRTPTime(&t, &copy), 1);
  EXPECT_EQ(t, copy);
  uint16_t sv = 0, sa = 0;
  EXPECT_EQ(RTSP_MakeStartSeq(&sv, &sa), 1);
  uint32_t s1 = 0, s2 = 0;
  RTSP_MakeSSRC(&s1);
  RTSP_MakeSSRC(&s2);
  EXPECT_NE(s1, s2);
  // Nine digits and the terminator, the longest id that is made.
  char id1[10], id2[10];
  ASSERT_EQ(RTSP_MakeSession(id1), 1);
  ASSERT_EQ(RTSP_MakeSession(id2), 1);
  for (const char* id : {id1, id2}) {
    EXPECT_GE(std::strlen(id), 1u);
    EXPECT_LE(std::strlen(id), 9u);
    EXPECT_EQ(std::strspn(id, "0123456789"), std::strlen(id));
  }
  // Two sessions made directly after each other must differ, or their clients would share an id.
  EXPECT_STRNE(id1, id2);
  RTSP_PrintID();
  EXPECT_EQ(RTSP_PrintReplayStatus(17), 17);
}

}  // namespace
