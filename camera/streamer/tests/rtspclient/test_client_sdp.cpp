// Session description parsing of the RTSP client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtsp_client_internal.h"

namespace {

// A client record with a description, parsed as DESCRIBE would.
struct Parsed {
  RTSPClientHandle h = RTSPClientCreate();
  // Relies on h being declared first, since members are initialised in the order of their
  // declaration.
  RtspClient* c = ValidateClientHandle(h);
  int rc = 0;
  // Puts the text straight into the client record and runs the parser, with no server involved.
  // The session name is set beforehand because control URLs are compared with it.
  explicit Parsed(const std::string& sdp, const char* session = "test") {
    std::snprintf(c->session_name, sizeof(c->session_name), "%s", session);
    // The copy is handed over to the record and not freed by Parsed. It includes the terminating
    // zero, while sdp_length does not count it.
    c->sdp = static_cast<char*>(std::malloc(sdp.size() + 1));
    std::memcpy(c->sdp, sdp.c_str(), sdp.size() + 1);
    c->sdp_length = static_cast<int>(sdp.size());
    rc = ParseReceivedSDP(c);
    // The query functions refuse a client that is not connected, so the flag is set by hand. It is
    // set after a failed parse too, which lets tests look at what remains.
    c->connected.store(1);
  }
  ~Parsed() {
    // No connection was opened behind the flag, so it is taken back before the record is
    // destroyed.
    c->connected.store(0);
    RTSPClientDestroy(h);
  }
  // Streams count from 1; 0 gives a null pointer here.
  const SdpStreamInfo* info(int n) { return RTSPClientGetSDPInfo(h, n); }
};

// Session-level lines that parse without error. Cases append their media sections, so a failure
// comes from what they add.
std::string head() { return "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=x\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"; }

TEST(ClientSdp, GstreamerH264FmtpOrderGivesTheParameterSets) {
  // profile-level-id after the parameter sets must not end up in the PPS.
  Parsed p(head() +
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkAoEf+yA==,aM48gA==;profile-level-id=42c01e\r\n"
           "a=control:stream=0\r\n");
  ASSERT_EQ(p.rc, 0);
  const SdpStreamInfo* in = p.info(1);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->payload_type, 96);
  EXPECT_STREQ(in->encoding_name, "H264");
  EXPECT_EQ(in->clock_rate, 90000);
  // H264 is codec 100 and video is media kind 1; the audio cases below expect kind 0.
  EXPECT_EQ(in->codec_type, 100);
  EXPECT_EQ(in->media_kind, 1);
  const uint8_t sps[] = {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x47, 0xfe, 0xc8};
  const uint8_t pps[] = {0x68, 0xce, 0x3c, 0x80};
  // The 16 base64 characters with two padding signs decode to 12 - 2 = 10 bytes, and the 8
  // characters of the second set to 6 - 2 = 4.
  ASSERT_EQ(in->sps_length, 10);
  EXPECT_EQ(std::memcmp(in->sps, sps, 10), 0);
  ASSERT_EQ(in->pps_length, 4);
  EXPECT_EQ(std::memcmp(in->pps, pps, 4), 0);
  // The stored text keeps the payload type and all parameters; taking the sets out does not alter
  // it.
  EXPECT_STREQ(in->fmtp,
               "96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkAoEf+yA==,aM48gA==;profile-level-id=42c01e");
}

TEST(ClientSdp, ParameterSetsFirstAndUnpaddedPps) {
  // Without padding the lengths must come from the bits: 14 characters carry 84 bits, so 10 whole
  // bytes, and 6 characters carry 36 bits, so 4. The leftover 4 bits are dropped.
  Parsed p(
      head() +
      "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=fmtp:97 sprop-parameter-sets=Z0LAHtkAoEf+yA,aM48gA\r\n");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.info(1)->sps_length, 10);
  EXPECT_EQ(p.info(1)->pps_length, 4);
}

TEST(ClientSdp, OversizedParameterSetFailsTheDescription) {
  std::string big(200, 'A');  // decodes to 150 bytes
  Parsed p(head() + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 sprop-parameter-sets=" + big +
           ",aM48gA==\r\n");
  // A set that is too long is neither cut nor skipped: the parse fails and the stream already
  // begun is removed as well.
  EXPECT_NE(p.rc, 0);
  EXPECT_EQ(p.c->stream_count, 0);
  EXPECT_EQ(p.c->streams, nullptr);
}

// The parser reads line by line, and the sets are taken only if the encoding is already known from
// rtpmap. The wrong order is no error: the parse succeeds with both lengths 0.
TEST(ClientSdp, FmtpBeforeRtpmapGivesNoSets) {
  Parsed p(head() +
           "m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=Z0LAHtkAoEf+yA==,aM48gA==\r\n"
           "a=rtpmap:96 H264/90000\r\n");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.info(1)->sps_length, 0);
  EXPECT_EQ(p.info(1)->pps_length, 0);
}

// The rtpmap text begins with the payload type, and pt repeats it for the m line, so the two must
// agree in each row.
struct AudioCase {
  const char* rtpmap;
  int pt;
  int codec;
  int clock;
  // 0 when the rtpmap names no channel count; the parser does not fill in 1.
  int channels;
};

class ClientSdpAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(ClientSdpAudio, Rtpmap) {
  const AudioCase& a = GetParam();
  Parsed p(head() + "m=audio 0 RTP/AVP " + std::to_string(a.pt) + "\r\na=rtpmap:" + a.rtpmap + "\r\n");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.c->stream_count, 1);
  const SdpStreamInfo* in = p.info(1);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->media_kind, 0);
  EXPECT_EQ(in->payload_type, a.pt);
  EXPECT_EQ(in->codec_type, a.codec);
  EXPECT_EQ(in->clock_rate, a.clock);
  EXPECT_EQ(in->channels, a.channels);
}

// Both G726 spellings map to codec 204, whatever their bit rate. L16 shows that an encoding may
// parse successfully and still get codec 0.
INSTANTIATE_TEST_SUITE_P(Table, ClientSdpAudio,
                         ::testing::Values(AudioCase{"0 PCMU/8000", 0, 201, 8000, 0},
                                           AudioCase{"8 PCMA/8000/1", 8, 200, 8000, 1},
                                           AudioCase{"97 mpeg4-generic/16000/1", 97, 203, 16000, 1},
                                           // GStreamer writes the AAC name in capitals.
                                           AudioCase{"96 MPEG4-GENERIC/44100/2", 96, 203, 44100, 2},
                                           AudioCase{"98 G726-32/8000", 98, 204, 8000, 0},
                                           AudioCase{"99 AAL2-G726-24/8000", 99, 204, 8000, 0},
                                           AudioCase{"100 L16/44100/2", 100, 0, 44100, 2}));

TEST(ClientSdp, AacConfigInAnyPosition) {
  // Here config stands between other parameters and must end at the semicolon; in the next
  // description it comes last and ends with the line.
  Parsed a(head() +
           "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
           "a=fmtp:97 streamtype=5;config=1408;sizelength=13\r\n");
  ASSERT_EQ(a.rc, 0);
  EXPECT_STREQ(a.info(1)->aac_config, "1408");
  // Counts the characters of the hex text, not the 2 bytes they stand for.
  EXPECT_EQ(a.info(1)->aac_config_length, 4);
  Parsed b(head() +
           "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
           "a=fmtp:97 streamtype=5;mode=AAC-hbr;config=1408\r\n");
  ASSERT_EQ(b.rc, 0);
  EXPECT_STREQ(b.info(1)->aac_config, "1408");
  // A config of 120 characters is refused as a whole instead of being shortened.
  std::string long_config(120, 'a');
  Parsed c(head() + "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\na=fmtp:97 config=" + long_config +
           "\r\n");
  EXPECT_NE(c.rc, 0);
}

struct BadCase {
  // Printed when a case fails, since the parameterised test names carry only an index.
  const char* what;
  std::string sdp;
};

class ClientSdpBad : public ::testing::TestWithParam<BadCase> {};

// Each description must fail without leaving partial results. Many cases begin with a valid head,
// so session fields and a stream may have been stored before the bad line; all of it has to be
// gone.
TEST_P(ClientSdpBad, FailsAndLeavesNoStream) {
  Parsed p(GetParam().sdp);
  EXPECT_NE(p.rc, 0) << GetParam().what;
  EXPECT_EQ(p.c->stream_count, 0);
  EXPECT_EQ(p.c->streams, nullptr);
  EXPECT_EQ(p.c->session_fields, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientSdpBad,
    ::testing::Values(BadCase{"no v line", "o=- 1 1 IN IP4 1.2.3.4\r\nm=video 0 RTP/AVP 96\r\n"},
                      BadCase{"IPv6 connection", "v=0\r\nc=IN IP6 ::1\r\nm=video 0 RTP/AVP 96\r\n"},
                      BadCase{"IPv6 origin", "v=0\r\no=- 1 1 IN IP6 ::1\r\n"},
                      BadCase{"negative stop time", "v=0\r\nt=0 -5\r\n"},
                      BadCase{"rtpmap without clock", head() + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/0\r\n"},
                      BadCase{"rtpmap payload type text", head() + "m=video 0 RTP/AVP 96\r\na=rtpmap:x H264/90000\r\n"},
                      BadCase{"encoding name too long",
                              head() + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 " + std::string(40, 'E') + "/90000\r\n"},
                      BadCase{"audio zero channels", head() + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000/0\r\n"},
                      BadCase{"control too long",
                              head() + "m=video 0 RTP/AVP 96\r\na=control:" + std::string(300, 'c') + "\r\n"},
                      BadCase{"too many streams", [] {
                                // The lambda is called on the spot to build the text. 20 streams,
                                // like the 40-character name and the 300-character control above,
                                // lie beyond the limit without marking where it is.
                                std::string s = head();
                                for (int i = 0; i < 20; ++i) s += "m=audio 0 RTP/AVP 0\r\n";
                                return s;
                              }()}));

TEST(ClientSdp, EarlyEndsKeepWhatWasParsed) {
  // The second rtpmap has no space after the payload type. Parsing ends there without an error:
  // the two streams seen so far stay, and the third m line is never reached, so the count is 2 and
  // not 3.
  Parsed a(head() +
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8PCMA\r\n"
           "m=audio 0 RTP/AVP 0\r\n");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.c->stream_count, 2);
  // A frame rate written as "0" keeps the stream and reports success.
  Parsed b(head() + "m=video 0 RTP/AVP 96\r\na=framerate:0\r\n");
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.c->stream_count, 1);
  // A control attribute without a colon ends the parse in the same mild way; the frame rate read
  // before it is kept.
  Parsed c(head() + "m=video 0 RTP/AVP 96\r\na=framerate:25.5\r\na=control\r\n");
  EXPECT_EQ(c.rc, 0);
  EXPECT_DOUBLE_EQ(c.info(1)->frame_rate, 25.5);
}

TEST(ClientSdp, ControlBandwidthAndFields) {
  Parsed p(
      head() +
          "m=video 0 RTP/AVP 96\r\nb=AS:64\r\nb=TIAS:64000\r\nb=RR:0\r\na=rtpmap:96 H264/90000\r\na=framerate:0.0\r\n"
          "a=control:test\r\nm=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:rtsp://h/ch1/test/audio\r\n",
      "test");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.c->stream_count, 2);
  // The AS value is the one reported; the TIAS and RR lines after it do not replace it.
  EXPECT_EQ(p.info(1)->bandwidth, 64);
  // "0.0" gives rate 0 and parsing goes on: the control line and the whole audio stream after it
  // are still read.
  EXPECT_EQ(p.info(1)->frame_rate, 0);
  // A control URL equal to the session name is cleared.
  EXPECT_STREQ(rtspc_stream(p.c, 1)->control_url, "");
  // Only a full match with the session name is cleared. This URL merely contains "test" and stays.
  EXPECT_STREQ(rtspc_stream(p.c, 2)->control_url, "rtsp://h/ch1/test/audio");

  char value[64];
  // Goes in as the room in value and comes back as the length with the terminating zero, so "x"
  // gives 2. That is why it is set again before the next calls.
  int size = sizeof(value);
  // Number 0 selects the session-level fields; media streams start at 1.
  EXPECT_EQ(RTSPClientGetSDPFieldInfo(p.h, 0, "s", value, &size), 0);
  EXPECT_STREQ(value, "x");
  EXPECT_EQ(size, 2);
  size = sizeof(value);
  // A bare "a" returns the first attribute of the stream. The longer "a=framerate" below picks a
  // later one by the start of its text.
  EXPECT_EQ(RTSPClientGetSDPFieldInfo(p.h, 1, "a", value, &size), 0);
  EXPECT_STREQ(value, "rtpmap:96 H264/90000");
  size = sizeof(value);
  EXPECT_EQ(RTSPClientGetSDPFieldInfo(p.h, 1, "a=framerate", value, &size), 0);
  EXPECT_STREQ(value, "framerate:0.0");
  size = sizeof(value);
  // The stream exists but has no such field: -1, as opposed to -99 for a stream number that does
  // not exist.
  EXPECT_EQ(RTSPClientGetSDPFieldInfo(p.h, 1, "z", value, &size), -1);
  size = 3;
  // Too little room gives -86, and size then tells what is needed: 20 characters of "rtpmap:96
  // H264/90000" plus the zero make 21.
  EXPECT_EQ(RTSPClientGetSDPFieldInfo(p.h, 1, "a", value, &size), -86);
  EXPECT_EQ(size, 21);
  EXPECT_EQ(RTSPClientGetSDPFieldInfo(p.h, 3, "a", value, &size), -99);
  EXPECT_EQ(RTSPClientGetSDPInfo(p.h, 3), nullptr);
  EXPECT_EQ(RTSPClientGetSDPInfo(p.h, 0), nullptr);
  // Once the client is no longer connected, even a valid stream is refused: a null pointer from
  // one query, -95 from the other.
  p.c->connected.store(0);
  EXPECT_EQ(RTSPClientGetSDPInfo(p.h, 1), nullptr);
  EXPECT_EQ(RTSPClientGetSDPFieldInfo(p.h, 1, "a", value, &size), -95);
}

TEST(ClientSdp, Base64DecodeSkipsOtherCharactersAndStopsAtTheLimit) {
  uint8_t out[8] = {};
  // The line break is skipped and the padding ends the data: 8 characters with one padding sign
  // give 6 - 1 = 5 bytes.
  EXPECT_EQ(Base64Decode(out, 8, "aGVs\nbG8="), 5);
  EXPECT_EQ(std::memcmp(out, "hello", 5), 0);
  EXPECT_EQ(Base64Decode(out, 2, "aGVsbG8="), 2);
  EXPECT_EQ(Base64Decode(out, 8, ""), 0);
  // One character carries only 6 bits, too few for a byte. Two carry 12, which gives one byte and
  // drops 4 bits.
  EXPECT_EQ(Base64Decode(out, 8, "a"), 0);
  EXPECT_EQ(Base64Decode(out, 8, "aG"), 1);
  EXPECT_EQ(out[0], 'h');
}

}  // namespace
