// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Every open-parameter text the layer writes, with the writer type and the
// stream ids it opens (read back from the write streamer's table).
#include "extapi_test_env.h"
#include "rtpwriter.h"
#include "writestreamer.h"

namespace {

using namespace extapi_test;

// Checks the open-parameter text and the stream ids of each writer kind in two ways. Texts feeds
// one table row at a time into the layer's build functions and compares the buffer and the ids.
// Opened hangs a real WriteStreamer on the layer's global state, opens writers through the layer
// and reads back the streamer's status lines, so it also covers which modes are refused. Both
// share g_extapi, so each fixture resets the layer before and after, and the net and audio
// defaults must be in place before a test overrides single fields.
struct TextRow {
  const char* what;
  int mode;          // 0 stream, 1 back channel, 2 UDP text, 3 image buffer
  // In these rows 1 gives vid=h264, 3 gives vid=mjpeg and 0 gives vid=null. The UDP rows use it as
  // well: 3 yields jelem=0 and 1 yields velem=1.
  int codec_type;    // the record's
  uint32_t stream_id;
  // 1 is named aac, 4 g711a, 5 and 6 g711u, 7 g726. The values 0, 2 and 3 have no name: with video
  // the text says aud=null, without video the open is refused.
  int audio_codec;
  int channel;
  uint32_t rtsp_port;  // in the setting (0 = none)
  const char* text;    // "" when nothing is built
  // Expected ids in order, video first and then 1 for audio. In mode 0 an empty list means
  // ExtApi_WriterStreamIds must return -1; in the other modes the ids are not checked.
  std::vector<int32_t> ids;
};

// The session name follows the stream id: 16 gives stream0, 49 and the audio-only id 1 give
// stream1, 18 gives stream2 and 19 gives stream3. A port setting of 70000 does not fit in 16 bits
// and falls back to 554, while 8554 is taken over.
const TextRow kTexts[] = {
    {"stream 1 with mu-law", 0, 1, 16, 5, 0, 0, "sip=NULL,prt=554,ses=stream0,vid=h264,aud=g711u,mod=0,ums=1472,tms=8192",
     {16, 1}},
    {"stream 1 with a-law", 0, 1, 16, 4, 0, 0, "sip=NULL,prt=554,ses=stream0,vid=h264,aud=g711a,mod=0,ums=1472,tms=8192",
     {16, 1}},
    {"codec 6 is mu-law too", 0, 1, 16, 6, 0, 0,
     "sip=NULL,prt=554,ses=stream0,vid=h264,aud=g711u,mod=0,ums=1472,tms=8192", {16, 1}},
    {"g726", 0, 1, 16, 7, 0, 0, "sip=NULL,prt=554,ses=stream0,vid=h264,aud=g726,mod=0,ums=1472,tms=8192", {16, 1}},
    {"aac", 0, 1, 16, 1, 0, 0, "sip=NULL,prt=554,ses=stream0,vid=h264,aud=aac,mod=0,ums=1472,tms=8192", {16, 1}},
    {"unnamed audio codec: video only", 0, 1, 16, 2, 0, 0,
     "sip=NULL,prt=554,ses=stream0,vid=h264,aud=null,mod=0,ums=1472,tms=8192", {16}},
    {"no audio", 0, 1, 16, 0, 0, 0, "sip=NULL,prt=554,ses=stream0,vid=h264,aud=null,mod=0,ums=1472,tms=8192", {16}},
    {"motion jpeg", 0, 3, 49, 5, 1, 0, "sip=NULL,prt=554,ses=stream1,vid=mjpeg,aud=g711u,mod=0,ums=1472,tms=8192",
     {49, 1}},
    {"stream 3", 0, 1, 18, 0, 2, 0, "sip=NULL,prt=554,ses=stream2,vid=h264,aud=null,mod=0,ums=1472,tms=8192", {18}},
    {"stream 4 on the setting's port", 0, 1, 19, 0, 3, 8554,
     "sip=NULL,prt=8554,ses=stream3,vid=h264,aud=null,mod=0,ums=1472,tms=8192", {19}},
    {"port out of range", 0, 1, 16, 0, 0, 70000, "sip=NULL,prt=554,ses=stream0,vid=h264,aud=null,mod=0,ums=1472,tms=8192",
     {16}},
    {"audio only", 0, 0, 1, 4, 0, 0, "sip=NULL,prt=554,ses=stream1,vid=null,aud=g711a,mod=0,ums=1472,tms=8192", {1}},
    {"audio only without codec", 0, 0, 1, 3, 0, 0, "", {}},
    {"back channel", 1, 0, 1, 5, 0, 0,
     "sip=127.0.0.1,prt=554,dat=tcp,ses=stream999,tlt=0,tlo=0,tlu=0,vid=null,aud=g711u,mod=0,ums=1472,tms=8192", {}},
    {"udp jpeg elements", 2, 3, 49, 0, 1, 0, "host=,port=9701,protocol=udp,jelem=0,max=768", {}},
    {"udp video elements", 2, 1, 16, 0, 0, 0, "host=,port=9700,protocol=udp,velem=1,max=768", {}},
    {"udp port 0 becomes 9700", 2, 1, 18, 0, 2, 0, "host=,port=9700,protocol=udp,velem=1,max=768", {}},
    {"image buffer", 3, 0, 32, 0, 0, 0, "basefilename=/tmp/vbuf/snap,imgbuf=30,suffix=0", {}},
};

class Texts : public ::testing::TestWithParam<TextRow> {
 protected:
  void SetUp() override {
    reset_layer();
    std::memset(&setting_, 0, sizeof(setting_));
    ExtApi_SetSettingPointer(&setting_);
  }
  // The layer holds a pointer into this fixture, so it is withdrawn before setting_ goes away.
  void TearDown() override {
    ExtApi_SetSettingPointer(nullptr);
    reset_layer();
  }
  GlobalSetting setting_;
};

TEST_P(Texts, TextAndStreamIds) {
  const TextRow& row = GetParam();
  // Must precede ExtApi_NetInit, so that the net state is set up with this row's port already in
  // the setting.
  setting_.network.rtsp_port = row.rtsp_port;
  ExtApi_NetInit(&g_extapi.net);
  // Done after ExtApi_NetInit, which could otherwise fill the port in again. The stream 3 row of
  // mode 0 passes here too, but its text carries no UDP port.
  if (row.channel == 2) g_extapi.net.entry[2].udp_port = 0;
  ExtApi_AudioDefaults(&g_extapi.state, &g_extapi.audio);
  g_extapi.audio.codec = static_cast<uint8_t>(row.audio_codec);
  ExtApiEncoderRecord rec{};
  rec.codec_type = static_cast<uint8_t>(row.codec_type);
  rec.stream_id = row.stream_id;
  char text[128];
  // Zeroed so that a builder which leaves the buffer alone yields an empty string in the
  // comparison below.
  std::memset(text, 0, sizeof(text));
  switch (row.mode) {
    case 0:
    case 1:
      ExtApi_BuildOpenParams(&g_extapi.net, row.codec_type, row.audio_codec, text, sizeof(text), &rec, row.mode);
      break;
    case 2:
      ExtApi_BuildUdpParams(&g_extapi.net, &rec, row.channel, text, sizeof(text));
      break;
    default:
      // The image-buffer text is built from the system state, so the state gets its start values
      // first; the row expects those defaults.
      ExtApi_SysStateInit(&g_extapi.state, 0);
      ExtApi_BuildImgBufParams(&g_extapi.state, text, sizeof(text));
      break;
  }
  if (row.mode == 0 && row.text[0] == 0) {
    // No codec named: the text is not touched.
    EXPECT_EQ(std::string(text), "") << row.what;
  } else if (row.mode != 0 || row.ids.size()) {
    EXPECT_EQ(std::string(text), row.text) << row.what;
  }
  // One byte of the 128 has to remain for the terminating zero.
  EXPECT_LE(std::strlen(text), 127u);
  if (row.mode != 0) return;
  // No row expects -7, so an id that was counted but never written fails the comparison.
  int32_t ids[2] = {-7, -7};
  CaptureStderr();
  int n = ExtApi_WriterStreamIds(&rec, &g_extapi.audio, ids);
  std::string log = GetCapturedStderr();
  if (row.ids.empty()) {
    EXPECT_EQ(n, -1) << row.what;
    // The numbers in the message are fixed because just one row, audio only with codec 3, takes
    // this branch.
    EXPECT_TRUE(contains(log, "[EA]OpenWriteStreamer codecType Error! vidCodec:0, audCodec:3\n")) << log;
  } else {
    ASSERT_EQ(n, static_cast<int>(row.ids.size())) << row.what;
    for (int i = 0; i < n; ++i) EXPECT_EQ(ids[i], row.ids[i]) << row.what;
  }
}

INSTANTIATE_TEST_SUITE_P(AllTexts, Texts, ::testing::ValuesIn(kTexts), name_of<TextRow>);

// The writers the layer opens, read back from the write streamer's table
// (its thread is not started, so the writers stay as opened).
class Opened : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_layer();
    ExtApi_NetInit(&g_extapi.net);
    ExtApi_AudioDefaults(&g_extapi.state, &g_extapi.audio);
    ExtApi_VideoDefaults(&g_extapi.state, &g_extapi.video);
    ASSERT_EQ(rtpWriterRegisterType(), 1);  // as the daemon's main does
    ws_ = WriteStreamer_Create(nullptr, 65536, 1, 1, 10);
    ASSERT_NE(ws_, nullptr);
    g_extapi.obj.ws = ws_;
  }
  void TearDown() override {
    // Cleared before the destroy, so that the layer never points at a freed streamer.
    g_extapi.obj.ws = nullptr;
    WriteStreamer_Destroy(ws_);
    reset_layer();
  }
  // Gives the occupied lines of the status table in table order. A line of one blank or "None"
  // marks an entry without a writer and is skipped.
  std::vector<std::string> writers() {
    static WriteStreamerStatus st;
    WriteStreamer_GetStatus(ws_, &st, 1);
    std::vector<std::string> out;
    for (auto& line : st.writers)
      if (std::strcmp(line, " ") != 0 && std::strcmp(line, "None") != 0) out.emplace_back(line);
    return out;
  }
  WriteStreamer* ws_ = nullptr;
};

TEST_F(Opened, StreamWritersAndTheImageBuffer) {
  g_extapi.audio.codec = 5;
  ExtApiEncoderRecord h264{};
  h264.codec_type = 1;
  h264.stream_id = 16;
  h264.writer_mode = 2;
  // Copied to keep writer mode 2, the mode that opens the RTP writer; only the codec and the id
  // differ.
  ExtApiEncoderRecord mjpeg = h264;
  mjpeg.codec_type = 3;
  mjpeg.stream_id = 49;
  EXPECT_EQ(ExtApi_OpenWriteStreamer(&h264, 0, 0), 0);
  EXPECT_EQ(ExtApi_OpenWriteStreamer(&mjpeg, 0, 1), 0);
  // The file and UDP writers are not built.
  ExtApiEncoderRecord other = h264;
  other.stream_id = 18;
  // A record with one of these modes is refused with -1, and the log names the record's mode.
  for (uint32_t mode : {1u, 3u, 4u, 9u}) {
    other.writer_mode = mode;
    CaptureStderr();
    EXPECT_EQ(ExtApi_OpenWriteStreamer(&other, 0, 2), -1);
    EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]OpenStreamer Fail, codecMode:" + std::to_string(mode) + "\n"));
  }
  CaptureStderr();
  // Here the second argument is refused, not the record: the result is -3 and the log shows 7,
  // although the record's own mode is 2.
  EXPECT_EQ(ExtApi_OpenWriteStreamer(&h264, 7, 0), -3);
  EXPECT_TRUE(contains(GetCapturedStderr(), "[EA]OpenStreamer Fail, codecMode:7\n"));
  // The image buffer: only save mode 2 with image-buffer mode 1, only when on.
  EXPECT_EQ(ExtApi_SetImgBufParams(2, 1, "EventCapture_", 13, 2, 1), 0);
  EXPECT_EQ(ExtApi_OpenImgBufWriter(1, 1), -1);
  EXPECT_EQ(ExtApi_OpenImgBufWriter(2, 1), 0);
  std::vector<std::string> w = writers();
  // Two RTP writers and the image buffer. An entry left behind by one of the refused calls above
  // would raise this count.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0],
            "Type 'rtp' filename 'sip=NULL,prt=554,ses=stream0,vid=h264,aud=g711u,mod=0,ums=1472,tms=8192' flags 0x0 "
            "Stream IDs 16 1 ");
  EXPECT_EQ(w[1],
            "Type 'rtp' filename 'sip=NULL,prt=554,ses=stream1,vid=mjpeg,aud=g711u,mod=0,ums=1472,tms=8192' flags 0x0 "
            "Stream IDs 49 1 ");
  EXPECT_EQ(w[2], "Type 'jpeg' filename 'basefilename=/tmp/vbuf/EventCapture_,imgbuf=30,suffix=2' flags 0x0 Stream IDs 32 ");
  // Opening again with the same text keeps the one writer.
  EXPECT_EQ(ExtApi_OpenImgBufWriter(2, 1), 0);
  EXPECT_EQ(writers().size(), 3u);
  // Disabled: nothing is handed over.
  ExtApi_SetImgBufParams(2, 1, nullptr, 0, 0, 0);
  // The call reports success even when the image buffer is off, so the unchanged count below is
  // what shows that no writer was added.
  EXPECT_EQ(ExtApi_SetImgBufWriter(2, 1), 0);
  EXPECT_EQ(writers().size(), 3u);
}

}  // namespace
