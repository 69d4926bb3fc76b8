// In-process live server for the tests: a private root, the setting record,
// a server on a free port and sessions made through the server's API.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtsp_internal.h"
#include "rtsp_test_util.h"

// Parameter sets of a small H.264 stream (baseline, level 3.0).
extern const std::vector<uint8_t> kTestSps;
extern const std::vector<uint8_t> kTestPps;
// 00 00 00 01 SPS 00 00 00 01 PPS
std::vector<uint8_t> test_param_buffer();

class LiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Session with the streams in the writer's order: audio (200/201 when
  // audio != 0), JPEG (when jpeg), metadata, then H.264 (when h264).
  RtspServerSession* make_session(const char* name, bool h264, int audio, bool jpeg = false);
  std::string url(const char* session = "stream0") const;
  std::string auth() const;
  // DESCRIBE .. PLAY of one medium over UDP to the pair; true when playing.
  bool play_udp(rtsptest::RtspClient& c, const std::string& session_url, const char* medium, rtsptest::UdpPair& pair,
                int* server_port = nullptr, uint32_t* ssrc = nullptr);
  bool play_tcp(rtsptest::RtspClient& c, const std::string& session_url, const char* medium, int channel);
  // Connections of the session in state 3.
  int playing(RtspServerSession* s);
  bool wait_playing(RtspServerSession* s, int n);

  std::string root_;
  int port_ = 0;
  RtspServer* server_ = nullptr;
  RtspServer* http_ = nullptr;
  std::vector<RtspServerSession*> sessions_;
};
