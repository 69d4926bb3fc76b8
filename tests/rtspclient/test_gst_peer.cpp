// The RTP reader against the GStreamer RTSP server, over UDP and interleaved
// TCP: the samples it builds, written out, are decoded by ffmpeg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_util.h"
#include "rtpreader_internal.h"
#include "rtsp_client_internal.h"

using namespace peer;

namespace {

// Drives the RTP reader against a child server process for a table of codecs and transports, then
// lets ffmpeg and ffprobe judge the bytes it delivered. The fixture starts the server, waits until
// it serves and opens the reader, so a test body only pulls samples. The peer helpers strip the
// box framing and write a raw stream into the case's own directory. The kind string goes both to
// the server script and to the branches in the tests, so the two have to agree on it.
struct Case {
  const char* kind;
  const char* transport;
  const char* latency;  // open-text latencies
};

// GoogleTest accepts only letters, digits and underscores here and wants unique names within a
// suite. The latency text is not part of the name, so two cases that differ only in it would
// collide: h264 over udp is h264_udp either way.
std::string name_of(const ::testing::TestParamInfo<Case>& i) {
  std::string n = std::string(i.param.kind) + "_" + i.param.transport;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

struct GstPeer : ::testing::TestWithParam<Case> {
  std::string dir;
  Child server;
  int port = 0;
  // Stays null until SetUp creates it. TearDown also runs after a failed assertion in SetUp, and
  // then skips the close.
  void* reader = nullptr;

  void SetUp() override {
    dir = temp_dir("rtspc-peer");
    setenv("CAMERA_ROOT", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/var/run");
    port = free_port();
    ASSERT_TRUE(server.start(
        {"/usr/bin/python3", RTSPCLIENT_PEER_DIR "/gst_rtsp_server.py", std::to_string(port), GetParam().kind, "90"}));
    // Opening the reader before this line appears could find no listener. A server that exits
    // early ends its output, which fails the wait at once instead of after 20 seconds.
    ASSERT_TRUE(server.wait_line("serving", 20));
    int32_t first[32] = {0, 1}, second[32] = {-1, -1};
    reader = rtpReaderCreate(first, second, 2);
    ASSERT_NE(reader, nullptr);
    // The latency text brings its own leading comma, so an empty one simply leaves those keys out.
    std::string text = "sip=127.0.0.1,prt=" + std::to_string(port) + ",dat=" + GetParam().transport +
                       ",ses=test,vbs=4194304,abs=262144" + GetParam().latency;
    ASSERT_EQ(rtpReaderOpen(reader, text.c_str()), 1);
  }
  void TearDown() override {
    if (reader) {
      EXPECT_EQ(rtpReaderClose(reader), 1);
    }
    EXPECT_EQ(g_rtpReaderConnected.load(), 0);
    // Stopped here and not left to the destructor, so that the server is gone before its directory
    // is removed.
    server.stop();
    unsetenv("CAMERA_ROOT");
    // The files of a failed case stay for a look.
    if (HasFailure())
      std::printf("kept %s\n", dir.c_str());
    else
      std::filesystem::remove_all(dir);
  }
  RtpReader* rec() { return static_cast<RtpReader*>(reader); }
};

class GstVideo : public GstPeer {};
class GstAudio : public GstPeer {};

TEST_P(GstVideo, SamplesDecodeFrameForFrame) {
  std::string kind = GetParam().kind;
  const size_t n = 40;
  // Kind 1 is video. On a timeout pull returns what it has, so the size check is what reports it,
  // and it also guards s[0] below.
  std::vector<Sample> s = pull(reader, 1, n, 60);
  ASSERT_EQ(s.size(), n);
  std::string file = dir + "/out";
  int frames = 0;
  if (kind == "mjpeg") {
    EXPECT_EQ(rec()->video_codec, RTPR_VIDEO_MJPEG);
    write_file(file, jpegs(s));
    frames = ffprobe_frames("-f mjpeg " + file);
  } else {
    EXPECT_EQ(rec()->video_codec, RTPR_VIDEO_H264);
    EXPECT_EQ(s[0].flags(), 3u);
    write_file(file, annex_b(s));
    frames = ffprobe_frames("-f h264 " + file);
    int status = -1;
    // With -xerror ffmpeg exits at the first error, so the status shows damage that a matching
    // frame count could hide.
    run("ffmpeg -v error -xerror -f h264 -i " + file + " -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
  }
  // One sample must hold exactly one picture. The converters drop units with a bad length, so
  // those show up here as missing frames.
  EXPECT_EQ(frames, static_cast<int>(n));
  for (const Sample& x : s) EXPECT_EQ(x.flags() & 0x800u, 0u);
  std::string probe = run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 -f " +
                          std::string(kind == "mjpeg" ? "mjpeg " : "h264 ") + file);
  EXPECT_EQ(probe.substr(0, 7), "320,240");
}

INSTANTIATE_TEST_SUITE_P(Gst, GstVideo,
                         ::testing::Values(Case{"h264", "udp", ""},  // default latency window
                                           Case{"h264", "tcp", ",tlt=0,tlo=0,tlu=0"},
                                           Case{"h264stap", "udp", ",tlt=0,tlo=0,tlu=0"},
                                           Case{"mjpeg", "udp", ",tlt=0,tlo=0,tlu=0"},
                                           Case{"mjpeg", "tcp", ",tlt=0,tlo=0,tlu=0"}),
                         name_of);

TEST_P(GstAudio, SamplesDecodeToTheTone) {
  std::string kind = GetParam().kind;
  const size_t n = kind == "aac" ? 60 : 24;
  std::vector<Sample> s = pull(reader, 2, n, 60);
  ASSERT_EQ(s.size(), n);
  std::string in = dir + "/in", out = dir + "/out.s16";
  int rate = 8000;
  std::string fmt;
  size_t expected_samples = 0;
  if (kind == "pcma" || kind == "pcmu") {
    EXPECT_EQ(rec()->audio_codec, kind == "pcma" ? RTPR_AUDIO_G711A : RTPR_AUDIO_G711U);
    Bytes b = audio_bytes(s);
    write_file(in, b);
    fmt = kind == "pcma" ? "-f alaw -sample_rate 8000 -channels 1 " : "-f mulaw -sample_rate 8000 -channels 1 ";
    expected_samples = b.size();
    for (const Sample& x : s) EXPECT_EQ(x.flags(), 0x206u);
  } else if (kind == "g726") {
    EXPECT_EQ(rec()->audio_codec, RTPR_AUDIO_G726);
    EXPECT_EQ(rec()->bit_rate, 32000);
    Bytes b = audio_bytes(s);
    write_file(in, b);
    // 32000 bits per second at 8000 samples per second is 4 bits per sample, hence the code size.
    fmt = "-f g726le -code_size 4 -sample_rate 8000 ";
    expected_samples = b.size() * 2;  // 4 bits per sample
  } else {
    EXPECT_EQ(rec()->audio_codec, RTPR_AUDIO_AAC);
    EXPECT_EQ(s[0].flags(), 0x201u);
    int frames = 0;
    // The configuration sample comes first and gives no ADTS frame, so 60 samples make 59 frames.
    write_file(in, adts(s, &frames));
    EXPECT_EQ(frames, static_cast<int>(n) - 1);
    EXPECT_EQ(ffprobe_frames("-f aac " + in), frames);
    fmt = "-f aac ";
    rate = 16000;
    // An AAC frame decodes to 1024 samples: 59 frames give 60416, and the tolerance below is two
    // frames.
    expected_samples = static_cast<size_t>(frames) * 1024;
  }
  int status = -1;
  run("ffmpeg -v error -y " + fmt + "-i " + in + " -f s16le -ac 1 -ar " + std::to_string(rate) + " " + out + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  Bytes pcm = read_file(out);
  // Every received sample decodes (AAC: the decoder's delay of one frame).
  EXPECT_NEAR(double(pcm.size() / 2), double(expected_samples), kind == "aac" ? 2048.0 : 0.0);
  EXPECT_NEAR(tone_hz(pcm, rate), 440.0, 440.0 * 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Gst, GstAudio,
    ::testing::Values(Case{"pcma", "udp", ",tlt=0,tlo=0,tlu=0"}, Case{"pcma", "tcp", ",tlt=0,tlo=0,tlu=0"},
                      Case{"pcmu", "udp", ",tlt=0,tlo=0,tlu=0"}, Case{"pcmu", "tcp", ",tlt=0,tlo=0,tlu=0"},
                      Case{"aac", "udp", ",tlt=0,tlo=0,tlu=0"}, Case{"aac", "tcp", ",tlt=0,tlo=0,tlu=0"},
                      Case{"g726", "udp", ",tlt=0,tlo=0,tlu=0"}, Case{"g726", "tcp", ",tlt=0,tlo=0,tlu=0"}),
    name_of);

// Video and audio of one session: both kinds come out, in arrival order.
TEST(GstPeerMixed, VideoAndAudioTogether) {
  std::string dir = temp_dir("rtspc-mixed");
  setenv("CAMERA_ROOT", dir.c_str(), 1);
  std::filesystem::create_directories(dir + "/var/run");
  int port = free_port();
  Child server;
  ASSERT_TRUE(server.start(
      {"/usr/bin/python3", RTSPCLIENT_PEER_DIR "/gst_rtsp_server.py", std::to_string(port), "h264+pcma", "60"}));
  ASSERT_TRUE(server.wait_line("serving", 20));
  int32_t first[32] = {0, 1}, second[32] = {-1, -1};
  void* r = rtpReaderCreate(first, second, 2);
  std::string text = "sip=127.0.0.1,prt=" + std::to_string(port) + ",dat=tcp,ses=test,vbs=4194304,tlt=0,tlo=0,tlu=0";
  ASSERT_EQ(rtpReaderOpen(r, text.c_str()), 1);
  int video = 0, audio = 0;
  std::vector<Sample> vs;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // pull is no use here, because it discards blocks of the other kind. Each count is a minimum,
  // and one kind may run past its own while the other catches up.
  while ((video < 40 || audio < 10) && std::chrono::steady_clock::now() < end) {
    uint8_t* data = nullptr;
    int32_t size = 0, units = 0, id = 0, kind = 0;
    if (rtpReaderGetBlock(r, &data, &size, &units, &id, &kind) != 1) continue;
    if (kind == 1) {
      ++video;
      EXPECT_EQ(id, 0);
      vs.push_back(Sample{Bytes(data, data + size), kind, id});
    } else {
      ++audio;
      EXPECT_EQ(id, 1);
    }
  }
  EXPECT_GE(video, 40);
  EXPECT_GE(audio, 10);
  write_file(dir + "/v.h264", annex_b(vs));
  // Compared with the number collected, not with 40, since more video may have come in while audio
  // was still short.
  EXPECT_EQ(ffprobe_frames("-f h264 " + dir + "/v.h264"), static_cast<int>(vs.size()));
  EXPECT_EQ(rtpReaderClose(r), 1);
  server.stop();
  unsetenv("CAMERA_ROOT");
  std::filesystem::remove_all(dir);
}

}  // namespace
