// The "rtp" writer: open parameters, session and stream registration, the
// QBox walk and the hand-over of stream0's NAL units to the recorder.
#include <random>

#include "qbox.h"
#include "recorder.h"
#include "rtpwriter.h"
#include "rtsp_fixture.h"
#include "streamer.h"
#include "writestreamer.h"

using namespace rtsptest;

// The recorder of this test: collects what the writer hands over.
namespace {
// A copy of one handed-over frame, including its bytes, so that the tests can look at it after the
// block it came from is gone.
struct Recorded {
  uint32_t kind, codec, nal_type, nal_length;
  uint64_t ts;
  std::vector<uint8_t> data;
};
// Global because the consumer is a plain function without a context argument. Tests that look at
// it clear it first.
std::vector<Recorded> g_recorded;

int collect_frame(RecordFrame* f, int) {
  g_recorded.push_back({f->frame_kind, f->codec_id, f->nal_type, f->nal_length, f->timestamp,
                        std::vector<uint8_t>(f->payload, f->payload + f->nal_length)});
  return 1;
}

// Registers the test's recorder for one test, as the daemon's main registers
// GetRecordFrame at start.
struct RecorderRegistered {
  // Tied to the scope, so an ASSERT that leaves the test early still removes the consumer and
  // later tests start without one.
  RecorderRegistered() { rtpWriterSetRecordConsumer(collect_frame); }
  ~RecorderRegistered() { rtpWriterSetRecordConsumer(nullptr); }
};
}  // namespace

namespace {

// Packs units the way the encoder's blocks carry them: each with a 4-byte big-endian length, one
// after another, behind a 28-byte box header. Several units in one box share a single time.
std::vector<uint8_t> h264_box(const std::vector<std::vector<uint8_t>>& units, uint64_t cts, uint16_t type = 2) {
  std::vector<uint8_t> sample;
  for (auto& u : units) {
    uint32_t n = uint32_t(u.size());
    sample.insert(sample.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    sample.insert(sample.end(), u.begin(), u.end());
  }
  // The buffer has four spare bytes behind the sample. The header writer returns the final size of
  // the box, and the resize below cuts the buffer to it.
  std::vector<uint8_t> box(28 + sample.size() + 4);
  uint32_t size = QBox_WriteHeaderV1(box.data(), uint32_t(sample.size()), type, 16, 0, cts);
  std::memcpy(box.data() + 28, sample.data(), sample.size());
  box.resize(size);
  return box;
}

// An audio sample is a 32-byte qmed box followed by n sample bytes, so n = 320 gives a sample of
// 352. Without with_qmed both the box and its flag in the header are left out, which makes a
// well-formed box that the writer still has to drop.
std::vector<uint8_t> g711_box(size_t n, uint64_t cts, bool alaw = true, bool with_qmed = true) {
  std::vector<uint8_t> q(32, 0);
  qbox_put_be32(&q[0], 32);
  qbox_put_be32(&q[4], QMED_TYPE);
  qbox_put_be32(&q[12], QMED_MAJOR_G711);
  qbox_put_be32(&q[16], alaw ? QMED_MINOR_G711_ALAW : QMED_MINOR_G711_ULAW);
  qbox_put_be32(&q[24], uint32_t(n));
  std::vector<uint8_t> sample = with_qmed ? q : std::vector<uint8_t>{};
  sample.insert(sample.end(), n, 0xd5);
  std::vector<uint8_t> box(28 + sample.size() + 4);
  uint32_t size = QBox_WriteHeaderV1(box.data(), uint32_t(sample.size()), 9, 1, with_qmed ? QBOX_SAMPLE_QMED : 0, cts);
  std::memcpy(box.data() + 28, sample.data(), sample.size());
  box.resize(size);
  return box;
}

// At 2500 bytes the unit is larger than the UDP MTU of 1472, so it arrives in two fragments.
const std::vector<uint8_t> kIdr = [] {
  std::vector<uint8_t> v(2500, 0x5a);
  v[0] = 0x65;
  return v;
}();
const std::vector<uint8_t> kSlice = {0x41, 0x9a, 0x01, 0x02, 0x03, 0x04};

class RtpWriterTest : public LiveServerTest {
 protected:
  // The writers hold the fixture's server, so they are closed before the base class tears it down.
  // A test must not close a writer it got from open, as it would be closed twice.
  void TearDown() override {
    for (void* w : writers_) EXPECT_EQ(rtpWriterClose(w), 1);
    writers_.clear();
    LiveServerTest::TearDown();
  }
  // Returns null when the writer can't be created or refuses the text, so callers assert on the
  // pointer. Only opened writers enter the list that TearDown closes.
  RtpWriter* open(const std::string& text) {
    void* w = rtpWriterCreate();
    if (!w || !rtpWriterOpen(w, text.c_str())) return nullptr;
    writers_.push_back(w);
    return static_cast<RtpWriter*>(w);
  }
  // The port is the fixture's, which leads the writer to the server already running there. The
  // MTUs match those behind the packet sizes in the send tests.
  std::string params(const char* session, const char* vid, const char* aud) {
    return "sip=NULL,prt=" + std::to_string(port_) + ",ses=" + session + ",vid=" + vid + ",aud=" + aud +
           ",mod=0,ums=1472,tms=8192";
  }
  std::vector<void*> writers_;
};

// Parsing changes only the keys present in the text. The values are checked after two calls, so
// the second text must not reset what the first one set.
TEST(RtpWriterParams, KeysFillTheWriter) {
  RtpWriter* w = static_cast<RtpWriter*>(rtpWriterCreate());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->rtsp_port, 554);
  EXPECT_EQ(w->udp_mtu, 1450);
  EXPECT_EQ(w->tcp_mtu, 8192);
  EXPECT_STREQ(w->session_name, "test");
  EXPECT_STREQ(w->interface_name, "eth0");
  testing::internal::CaptureStderr();
  // One text holds at most 127 characters.
  rtpWriterParseParams(w,
                       "sip=10.0.0.9,prt=8554,dat=tcp,ses=stream999,tlt=0,vid=null,aud=g711u,mod=1,ums=1400,"
                       "tms=4000,inf=eth1,htp=81");
  rtpWriterParseParams(w, "rtcp=1,sri=2,mptv=5000,mip=239.0.0.1,mcli=3,cli=1");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(w->server_address, "10.0.0.9");
  EXPECT_EQ(w->rtsp_port, 8554);
  EXPECT_STREQ(w->session_name, "stream999");
  EXPECT_STREQ(w->video_codec, "null");
  EXPECT_STREQ(w->audio_codec, "g711u");
  EXPECT_EQ(w->single_nal, 1);
  EXPECT_EQ(w->udp_mtu, 1400);
  EXPECT_EQ(w->tcp_mtu, 4000);
  EXPECT_STREQ(w->interface_name, "eth1");
  EXPECT_EQ(w->tunnel_port, 81);
  EXPECT_EQ(w->rtcp_word, 1);
  EXPECT_EQ(w->sri_word, 2);
  EXPECT_EQ(w->mcast_ports[0], 5000);
  EXPECT_STREQ(w->mcast_address, "239.0.0.1");
  EXPECT_NE(log.find("DO NOT PROCESS THIRD PARTY CLIENTS"), std::string::npos);
  // A second key for the UDP MTU; it replaces the 1400 set through ums.
  rtpWriterParseParams(w, "msz=900");
  EXPECT_EQ(w->udp_mtu, 900);
  // Over-long values are cut to their fields.
  rtpWriterParseParams(w, ("ses=" + std::string(100, 's')).c_str());
  // The field has 32 bytes including the terminator, so 100 characters are cut to 31.
  EXPECT_EQ(std::strlen(w->session_name), 31u);
  EXPECT_EQ(rtpWriterClose(w), 1);
  EXPECT_EQ(rtpWriterClose(nullptr), 0);
}

// Two writers on the same port must end up with one server, the one the fixture started, instead
// of each opening its own.
TEST_F(RtpWriterTest, WritersShareTheProcessServer) {
  RtpWriter* a = open(params("stream0", "h264", "null"));
  RtpWriter* b = open(params("stream2", "h264", "null"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rtsp_server, server_);
  EXPECT_EQ(b->rtsp_server, server_);
  // The text says sip=NULL, so the address was filled in by the writer.
  EXPECT_STREQ(a->server_address, "127.0.0.2");  // the camera's own address
  EXPECT_EQ(g_rtpWriterOps.query7(a), 1);
  EXPECT_EQ(g_rtpWriterOps.query7(nullptr), 0);
  EXPECT_EQ(g_rtpWriterOps.query8(a), 1);
}

TEST_F(RtpWriterTest, RegisteredTypeOpensByNameInTheWriteStreamer) {
  // As the daemon's main: the type once before the first writer; again is a no-op.
  ASSERT_EQ(rtpWriterRegisterType(), 1);
  ASSERT_EQ(rtpWriterRegisterType(), 1);
  WriteStreamer* ws = WriteStreamer_Create(nullptr, 65536, 1, 1, 10);
  ASSERT_NE(ws, nullptr);
  // This test opens its writer through the write streamer by type name and not through open, so it
  // also has to close it itself before the streamer is destroyed.
  ASSERT_EQ(WriteStreamer_Start(ws), 0);
  WriteStreamerStatus st{};
  EXPECT_EQ(WriteStreamer_GetStatus(ws, &st, 1), 1);
  EXPECT_EQ(std::string(st.writer_types).rfind("jpeg rtp ", 0), 0u) << st.writer_types;
  const std::string text = params("stream0", "h264", "null");
  int32_t ids[] = {16};
  EXPECT_EQ(WriteStreamer_OpenBitstreamWriter(ws, "rtp", ids, 1, text.c_str(), 0), 0);
  // An open writer is identified by its type together with the parameter text, so the same text
  // has to be passed for the query and for the close.
  EXPECT_EQ(WriteStreamer_IsBitstreamWriterOpen(ws, "rtp", text.c_str()), 1);
  EXPECT_EQ(WriteStreamer_CloseBitstreamWriterWait(ws, "rtp", text.c_str(), 2000), 1);
  WriteStreamer_Destroy(ws);
}

// The H.264 stream can be registered only when SPS and PPS are known, because the session
// description contains them. Until then the block is accepted, the other streams exist, and
// DESCRIBE fails.
TEST_F(RtpWriterTest, H264WaitsForItsParameterSets) {
  RtpWriter* w = open(params("stream0", "h264", "g711a"));
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> idr_only = h264_box({kIdr}, 3000);
  ASSERT_EQ(rtpWriterNewBlock(w, idr_only.data(), uint32_t(idr_only.size())), 1);
  ASSERT_NE(w->session, nullptr);
  EXPECT_EQ(w->session->stream_count, 2);  // audio and metadata
  RtspClient c(port_);
  EXPECT_EQ(c.request("DESCRIBE", url(), 1, {auth()}).status, 400);

  std::vector<uint8_t> key = h264_box({kTestSps, kTestPps, kIdr}, 6000);
  ASSERT_EQ(rtpWriterNewBlock(w, key.data(), uint32_t(key.size())), 1);
  EXPECT_EQ(w->params_seen, 1);
  EXPECT_EQ(w->session->stream_count, 3);
  // The parameter sets are kept in the same layout that the fixture uses when it registers a
  // stream by hand.
  EXPECT_EQ(std::vector<uint8_t>(w->params, w->params + w->params_length), test_param_buffer());
  RtspClient d(port_);
  Response r = d.request("DESCRIBE", url(), 1, {auth()});
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("sprop-parameter-sets=" + b64(std::string(kTestSps.begin(), kTestSps.end())) + "," +
                        b64(std::string(kTestPps.begin(), kTestPps.end()))),
            std::string::npos);
  // SETUP by medium: the H.264 stream is the last registered, audio the first.
  UdpPair pv, pa;
  ASSERT_EQ(d.request("SETUP", url() + "/video", 2,
                      {"Transport: RTP/AVP;unicast;client_port=" + std::to_string(pv.port()) + "-" +
                       std::to_string(pv.port() + 1)})
                .status,
            200);
  ASSERT_EQ(d.request("SETUP", url() + "/audio", 3,
                      {"Transport: RTP/AVP;unicast;client_port=" + std::to_string(pa.port()) + "-" +
                       std::to_string(pa.port() + 1)})
                .status,
            200);
  ASSERT_EQ(d.request("PLAY", url(), 4).status, 200);
  ASSERT_TRUE(wait_playing(w->session, 1));
  // The box starts with an SPS, so the new viewer begins with it and gets nothing from the key
  // unit at 6000. That is why each packet below must have the time 9000.
  std::vector<uint8_t> more = h264_box({kTestSps, kTestPps, kIdr, kSlice}, 9000);
  ASSERT_EQ(rtpWriterNewBlock(w, more.data(), uint32_t(more.size())), 1);
  std::vector<uint8_t> audio = g711_box(320, 9000);
  ASSERT_EQ(rtpWriterNewBlock(w, audio.data(), uint32_t(audio.size())), 1);
  std::vector<int> types;
  for (std::vector<uint8_t> p = pv.recv_rtp(2); !p.empty(); p = pv.recv_rtp(0.3)) {
    int t = p[12] & 0x1f;
    if (t == 28) {
      // Later fragments of a unit are passed over, so the two fragments of the IDR count as one
      // entry of type 5.
      if (!(p[13] & 0x80)) continue;
      t = p[13] & 0x1f;
    }
    types.push_back(t);
    EXPECT_EQ(be32(&p[4]), 9000u);
  }
  EXPECT_EQ(types, (std::vector<int>{7, 8, 5, 1}));
  std::vector<uint8_t> ap = pa.recv_rtp(2);
  // 12 header bytes and the samples: the qmed box in front of them must not go out.
  ASSERT_EQ(ap.size(), 12u + 320u);
  EXPECT_EQ(ap[1] & 0x7f, 8);
  EXPECT_EQ(be32(&ap[4]), 800u);  // 9000 x 8 / 90
  // Audio switched off in the setting: blocks are dropped.
  g_currset.audio.en = 0;
  ASSERT_EQ(rtpWriterNewBlock(w, audio.data(), uint32_t(audio.size())), 1);
  EXPECT_TRUE(pa.recv_rtp(0.3).empty());
  g_currset.audio.en = 1;
  // A sample without its qmed box is dropped.
  std::vector<uint8_t> bare = g711_box(320, 9000, true, false);
  ASSERT_EQ(rtpWriterNewBlock(w, bare.data(), uint32_t(bare.size())), 1);
  EXPECT_TRUE(pa.recv_rtp(0.3).empty());
}

// The first block creates the session, and the codec names decide its streams. The lists also fix
// the order of registration: audio, JPEG, metadata, and H.264 last because it waits for its
// parameter sets.
TEST_F(RtpWriterTest, StreamsFollowTheCodecNames) {
  RtpWriter* v = open(params("stream0", "h264", "null"));
  RtpWriter* m = open(params("stream1", "mjpeg", "g711u"));
  RtpWriter* aac = open(params("stream2", "h264", "aac"));
  RtpWriter* none = open(params("stream3", "mpeg4", "g726"));
  ASSERT_TRUE(v && m && aac && none);
  std::vector<uint8_t> key = h264_box({kTestSps, kTestPps, kIdr}, 1);
  std::vector<uint8_t> audio = g711_box(160, 1);
  // The writer has no audio codec, so the block creates the session with its metadata stream and
  // adds no audio.
  rtpWriterNewBlock(v, audio.data(), uint32_t(audio.size()));
  EXPECT_EQ(v->session->stream_count, 1);  // metadata only until the PPS
  rtpWriterNewBlock(v, key.data(), uint32_t(key.size()));
  EXPECT_EQ(v->session->stream_count, 2);
  // JPEG needs no parameter sets, so a single audio block is enough to register the three streams.
  rtpWriterNewBlock(m, audio.data(), uint32_t(audio.size()));
  ASSERT_NE(m->session, nullptr);
  std::vector<std::string> names;
  for (RtspServerStream* s = m->session->streams; s; s = s->next) names.push_back(s->encoding);
  EXPECT_EQ(names, (std::vector<std::string>{"PCMU", "JPEG", "meta"}));
  rtpWriterNewBlock(aac, key.data(), uint32_t(key.size()));
  names.clear();
  for (RtspServerStream* s = aac->session->streams; s; s = s->next) names.push_back(s->encoding);
  // With aac the writer registers no audio stream, but its video is served all the same.
  EXPECT_EQ(names, (std::vector<std::string>{"meta", "H264"}));
  testing::internal::CaptureStderr();
  // Neither name is supported, so no session is made. The block still counts as taken and the
  // problem shows only in the log.
  EXPECT_EQ(rtpWriterNewBlock(none, key.data(), uint32_t(key.size())), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid Audio and/or Video Codec Added"), std::string::npos);
  EXPECT_EQ(none->session, nullptr);
  // The JPEG session serves its video and its metadata by medium.
  RtspClient c(port_);
  ASSERT_EQ(c.request("DESCRIBE", url("stream1"), 1, {auth()}).status, 200);
  Response r = c.request("SETUP", url("stream1") + "/video", 2, {"Transport: RTP/AVP/TCP;interleaved=0-1"});
  ASSERT_EQ(r.status, 200);
  r = c.request("SETUP", url("stream1") + "/application", 3, {"Transport: RTP/AVP/TCP;interleaved=2-3"});
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> media;
  {
    // The server changes the connection list while it runs, so the list is read under its lock.
    std::lock_guard<std::mutex> lock(m->session->conn_lock);
    RtspConnection* conn = m->session->connections;
    ASSERT_NE(conn, nullptr);
    for (RtpDestination* d = conn->destinations; d; d = d->next) media.push_back(d->encoding);
  }
  EXPECT_EQ(media, (std::vector<std::string>{"JPEG", "meta"}));
}

// Both writers get the same blocks, but only stream0 feeds the recorder. The slice at 10 comes
// before the parameter sets and is held back, which leaves four of the five units.
TEST_F(RtpWriterTest, Stream0HandsItsUnitsToTheRecorder) {
  RecorderRegistered recorder;
  g_recorded.clear();
  g_currset.record.record_enable = 1;
  RtpWriter* w0 = open(params("stream0", "h264", "null"));
  RtpWriter* w1 = open(params("stream1", "h264", "null"));
  ASSERT_TRUE(w0 && w1);
  std::vector<uint8_t> early = h264_box({kSlice}, 10);
  std::vector<uint8_t> key = h264_box({kTestSps, kTestPps, kIdr}, 20);
  std::vector<uint8_t> slice = h264_box({kSlice}, 30);
  for (RtpWriter* w : {w0, w1}) {
    rtpWriterNewBlock(w, early.data(), uint32_t(early.size()));
    rtpWriterNewBlock(w, key.data(), uint32_t(key.size()));
    rtpWriterNewBlock(w, slice.data(), uint32_t(slice.size()));
  }
  ASSERT_EQ(g_recorded.size(), 4u);  // SPS, PPS, IDR, slice of stream0 only
  EXPECT_EQ(g_recorded[0].nal_type, 7u);
  // The recorder gets the bare unit, without the length prefix from the box.
  EXPECT_EQ(g_recorded[0].data, kTestSps);
  EXPECT_EQ(g_recorded[1].nal_type, 8u);
  EXPECT_EQ(g_recorded[2].nal_type, 5u);
  // The kind is 1 for the IDR and 0 for the slice, and both carry the time of their box.
  EXPECT_EQ(g_recorded[2].kind, 1u);
  EXPECT_EQ(g_recorded[2].ts, 20u);
  EXPECT_EQ(g_recorded[2].nal_length, kIdr.size());
  EXPECT_EQ(g_recorded[3].kind, 0u);
  EXPECT_EQ(g_recorded[3].data, kSlice);
  for (auto& r : g_recorded) EXPECT_EQ(r.codec, 100u);
  g_currset.record.record_enable = 0;
  // The switch works on the running writer: the next slice adds nothing to the list.
  rtpWriterNewBlock(w0, slice.data(), uint32_t(slice.size()));
  EXPECT_EQ(g_recorded.size(), 4u);
}

TEST_F(RtpWriterTest, WithoutARegisteredRecorderStream0FeedsOnlyItsSession) {
  g_recorded.clear();
  // Recording is enabled, so the missing consumer is the one thing that can keep the units back.
  // The block must still be accepted.
  g_currset.record.record_enable = 1;
  RtpWriter* w0 = open(params("stream0", "h264", "null"));
  ASSERT_NE(w0, nullptr);
  std::vector<uint8_t> key = h264_box({kTestSps, kTestPps, kIdr}, 20);
  EXPECT_EQ(rtpWriterNewBlock(w0, key.data(), uint32_t(key.size())), 1);
  EXPECT_TRUE(g_recorded.empty());
  g_currset.record.record_enable = 0;
}

TEST_F(RtpWriterTest, BadBoxesAreRefused) {
  RtpWriter* w = open(params("stream0", "h264", "g711a"));
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> key = h264_box({kTestSps, kTestPps, kIdr}, 1);
  testing::internal::CaptureStderr();
  // Refused boxes are logged; the writer reports the block as taken.
  EXPECT_EQ(rtpWriterNewBlock(w, key.data(), uint32_t(key.size() - 8)), 1);  // box larger than the block
  std::vector<uint8_t> other = key;
  // Byte 4 is the first letter of the box type, so the block no longer counts as a qbox.
  other[4] = 'x';
  EXPECT_EQ(rtpWriterNewBlock(w, other.data(), uint32_t(other.size())), 1);
  std::vector<uint8_t> bad_type = key;
  // Byte 13 is the low byte of the sample type, which changes from 2 to 7. This is reported with
  // 0, unlike the other refused boxes above and below.
  bad_type[13] = 7;
  EXPECT_EQ(rtpWriterNewBlock(w, bad_type.data(), uint32_t(bad_type.size())), 0);
  std::vector<uint8_t> cut = h264_box({kTestSps, kTestPps}, 1);
  // Skips the box header, the length prefix of the SPS and the SPS itself, and lands on the last
  // byte of the PPS length. The PPS then claims at least 255 bytes, more than the sample holds.
  cut[28 + 4 + kTestSps.size() + 3] = 0xff;  // PPS length past the sample
  EXPECT_EQ(rtpWriterNewBlock(w, cut.data(), uint32_t(cut.size())), 1);
  EXPECT_EQ(rtpWriterNewBlock(w, key.data(), 10), 0);  // shorter than a header
  EXPECT_EQ(rtpWriterNewBlock(w, key.data(), 0), 1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("too big for block length"), std::string::npos);
  EXPECT_NE(log.find("not a qBox"), std::string::npos);
  EXPECT_NE(log.find("Bad sample type 7"), std::string::npos);
  EXPECT_NE(log.find("Incomplete Frame Received; Discarding"), std::string::npos);
  // The cut box did contain an intact SPS, but without a usable PPS the parameter sets don't count
  // as seen.
  EXPECT_EQ(w->params_seen, 0);
  // Random mutations of real boxes never make the writer read outside them.
  std::mt19937 rng(5);
  // Odd rounds mutate the video box and even rounds the audio box, so both paths of the box walk
  // are covered.
  std::vector<uint8_t> audio = g711_box(320, 1);
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> m = (i % 2) ? key : audio;
    for (int e = 0; e < 3; ++e) m[rng() % m.size()] = uint8_t(rng());
    m.resize(1 + rng() % m.size());
    // The copy gets an allocation for the shortened length, while m keeps its old capacity. A read
    // past the end therefore leaves the buffer, where a memory checker can catch it.
    std::vector<uint8_t> exact(m);  // exactly the block's bytes
    rtpWriterNewBlock(w, exact.data(), uint32_t(exact.size()));
  }
  // The words carry the address and the length of a block, so command 2 takes the same input as
  // rtpWriterNewBlock.
  uintptr_t words[5] = {reinterpret_cast<uintptr_t>(key.data()), key.size(), 0, 0, 0};
  EXPECT_EQ(rtpWriterCommand(w, 2, words), 1);
  testing::internal::CaptureStderr();
  // An unknown command is logged and still returns 1. Only a missing writer or missing words give
  // 0.
  EXPECT_EQ(rtpWriterCommand(w, 9, words), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("RTPINFO: invalid cmd: 9"), std::string::npos);
  EXPECT_EQ(rtpWriterCommand(nullptr, 2, words), 0);
  EXPECT_EQ(rtpWriterCommand(w, 2, nullptr), 0);
}

}  // namespace
