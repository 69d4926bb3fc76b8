// The client's request texts on the wire, captured with dumpcap and read back
// with tshark's RTSP dissector, against the GStreamer RTSP server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_util.h"
#include "rtpreader_internal.h"
#include "rtsp_client_internal.h"

using namespace peer;

namespace {

// Reads two digits at a time. At a separator, stepping back one and then the loop's two moves on
// by one: in "0d:0a" the colon at 2 leads to 3, where "0a" starts. A single digit left at the end
// is ignored.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ':' || hex[i] == ',') {
      --i;
      continue;
    }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Ports, session id and control URLs differ from run to run, so they are taken from the live
// client and built into the expected texts; the rest is fixed and compared byte for byte.
TEST(RequestCapture, TextsFollowTheHeaderRules) {
  std::string dir = temp_dir("rtspc-cap");
  setenv("CAMERA_ROOT", dir.c_str(), 1);
  std::filesystem::create_directories(dir + "/var/run");
  int port = free_port();
  Child server;
  ASSERT_TRUE(server.start(
      {"/usr/bin/python3", RTSPCLIENT_PEER_DIR "/gst_rtsp_server.py", std::to_string(port), "h264+pcma", "60"}));
  ASSERT_TRUE(server.wait_line("serving", 20));
  std::string pcap = dir + "/rtsp.pcap";
  Child cap;
  ASSERT_TRUE(
      cap.start({"/usr/bin/dumpcap", "-q", "-i", "lo", "-f", "tcp port " + std::to_string(port), "-w", pcap}, false));
  // dumpcap writes the file header once it captures.
  for (int i = 0; i < 200 && !std::filesystem::exists(pcap); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The first request follows at once, and missing it would break the comparison of the whole
  // sequence.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  int32_t first[32] = {0, 1}, second[32] = {-1, -1};
  void* r = rtpReaderCreate(first, second, 2);
  std::string text = "sip=127.0.0.1,prt=" + std::to_string(port) + ",dat=udp,ses=test,vbs=4194304,tlt=0,tlo=0,tlu=0";
  ASSERT_EQ(rtpReaderOpen(r, text.c_str()), 1);
  RtspClient* c = ValidateClientHandle(static_cast<RtpReader*>(r)->client);
  ASSERT_NE(c, nullptr);
  // The values are copied while the session is open, since the next step closes the reader they
  // are reached through.
  std::string session = c->session_id;
  int vport = rtspc_stream(c, 1)->client_rtp_port, aport = rtspc_stream(c, 2)->client_rtp_port;
  std::string control1 = rtspc_stream(c, 1)->control_url, control2 = rtspc_stream(c, 2)->control_url;
  ASSERT_EQ(rtpReaderClose(r), 1);
  // Closing sends the TEARDOWN; the pause lets it reach the capture before dumpcap is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  cap.stop(SIGINT);
  server.stop();

  int status = -1;
  // The port is a free one, so tshark must be told to read it as RTSP. Each output line is the
  // method, a tab and the segment's payload in hex, so a request has to fit in one segment.
  std::string out = run("tshark -r " + pcap + " -d tcp.port==" + std::to_string(port) +
                            ",rtsp -Y rtsp.request -T fields -e rtsp.method -e tcp.payload 2>/dev/null",
                        &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> methods, texts;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    methods.push_back(line.substr(0, tab));
    texts.push_back(unhex(line.substr(tab + 1)));
  }
  ASSERT_EQ(methods, (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"}));
  std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/ch1/test";
  // An empty control gives base + "/audio", one that already contains the base is used as it is,
  // and another, such as "track1", is appended after a slash.
  auto url = [&](const std::string& control) {
    return control.empty() ? base + "/audio" : control.find(base) != std::string::npos ? control : base + "/" + control;
  };
  const std::string ua = "User-Agent: Rtp Rtsp Client\r\n";
  // CSeq rises by one with each request. The first SETUP has no Session line because the id comes
  // with its reply; the second SETUP, PLAY and TEARDOWN repeat it.
  std::vector<std::string> expect = {
      "OPTIONS " + base + " RTSP/1.0\r\nCSeq: 1\r\n" + ua + "\r\n",
      "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 2\r\n" + ua + "Accept: application/sdp\r\n\r\n",
      "SETUP " + url(control1) + " RTSP/1.0\r\nCSeq: 3\r\n" + ua + "Transport: RTP/AVP/UDP;unicast;client_port=" +
          std::to_string(vport) + "-" + std::to_string(vport + 1) + "\r\n\r\n",
      "SETUP " + url(control2) + " RTSP/1.0\r\nCSeq: 4\r\n" + ua + "Session: " + session +
          "\r\nTransport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(aport) + "-" + std::to_string(aport + 1) +
          "\r\n\r\n",
      "PLAY " + base + " RTSP/1.0\r\nCSeq: 5\r\n" + ua + "Range: npt=0.000-\r\nSession: " + session + "\r\n\r\n",
      "TEARDOWN " + base + " RTSP/1.0\r\nCSeq: 6\r\n" + ua + "Session: " + session + "\r\n\r\n",
  };
  // Must hold before the loop, which indexes texts by the size of expect.
  ASSERT_EQ(texts.size(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(texts[i], expect[i]) << methods[i];
  unsetenv("CAMERA_ROOT");
  std::filesystem::remove_all(dir);
}

}  // namespace
