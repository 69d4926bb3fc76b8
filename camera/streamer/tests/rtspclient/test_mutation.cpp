// Random-mutation runs over what the client reads from the network: session
// descriptions, response texts, RTP packets and the reader's sample builders.
// Seeded, so a failure repeats; run under the sanitizers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client_test_util.h"
#include "qbox.h"
#include "rtpreader_internal.h"
#include "rtsp_client_internal.h"

using namespace clienttest;

namespace {

using Bytes = std::vector<uint8_t>;

// Fragments that mutate can splice in whole, so that damaged text still reaches the key and number
// handling of the parsers. The last one has twenty digits and exceeds 2^64, so no 64-bit integer
// can hold it.
const char* const kTokens[] = {"a=rtpmap:",
                               "a=fmtp:",
                               "sprop-parameter-sets=",
                               "config=",
                               "m=audio 0 RTP/AVP 0",
                               "m=video 0 RTP/AVP 96",
                               "\r\n",
                               ":",
                               "/",
                               ",",
                               ";",
                               "=",
                               " ",
                               "a=control:",
                               "a=framerate:",
                               "b=AS:",
                               "c=IN IP4 ",
                               "t=0 -1",
                               "H264/90000",
                               "MPEG4-GENERIC/8000/2",
                               "Content-Length: ",
                               "Session: ",
                               "CSeq: ",
                               "RTSP/1.0 200 OK",
                               "99999999999999999999"};

// Every random choice of a run comes from this one generator. Adding, removing or reordering a
// pick call therefore changes all inputs that follow it, even with the same seed.
struct Mutator {
  std::mt19937 rng;
  explicit Mutator(uint32_t seed) : rng(seed) {}
  // Gives 0 to n - 1, and 0 when n is 0; without that case n - 1 would wrap to the largest size_t.
  size_t pick(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; }
  // Works on a copy, so the seed stays intact, and applies one to six random edits in a row. It
  // serves strings and byte vectors alike through value_type. Edits that need an existing element
  // skip an empty input, while the inserting ones can make it grow again.
  template <class T>
  T mutate(T in) {
    int steps = 1 + static_cast<int>(pick(6));
    for (int s = 0; s < steps; ++s) {
      switch (pick(7)) {
        case 0:
          if (!in.empty()) in[pick(in.size())] = static_cast<typename T::value_type>(pick(256));
          break;
        // Flips a single bit; the shift stays within 0 to 7.
        case 1:
          if (!in.empty()) in[pick(in.size())] ^= static_cast<typename T::value_type>(1u << pick(8));
          break;
        case 2: {
          // size() + 1 makes the end a possible position too, and keeps an empty input usable.
          size_t at = pick(in.size() + 1);
          const char* tok = kTokens[pick(std::size(kTokens))];
          in.insert(in.begin() + long(at), tok, tok + std::strlen(tok));
          break;
        }
        case 3:
          if (!in.empty()) {
            size_t at = pick(in.size());
            // Removes 1 to 40 elements, cut off at the end. With size 10, at 8 and a pick of 39,
            // min(10, 48) gives 10 and two elements go.
            in.erase(in.begin() + long(at), in.begin() + long(std::min(in.size(), at + 1 + pick(40))));
          }
          break;
        case 4:
          if (!in.empty()) {
            size_t at = pick(in.size()), n = std::min(in.size() - at, 1 + pick(60));
            // The run is copied out first, because insert must not be given iterators into the
            // container it is changing.
            T part(in.begin() + long(at), in.begin() + long(at + n));
            in.insert(in.begin() + long(pick(in.size() + 1)), part.begin(), part.end());
          }
          break;
        // Only ever shortens, to anything from empty to the full length.
        case 5: in.resize(pick(in.size() + 1)); break;
        default:
          // Zero to seven stray bytes. The position is drawn anew each time because the container
          // has grown.
          for (size_t k = pick(8); k > 0; --k)
            in.insert(in.begin() + long(pick(in.size() + 1)), static_cast<typename T::value_type>(pick(256)));
          break;
      }
    }
    return in;
  }
};

const std::vector<std::string>& sdp_seeds() {
  static const std::vector<std::string> v = {
      two_stream_sdp(),
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=t\r\nt=0 0\r\nm=audio 0 RTP/AVP 96\r\nb=AS:64\r\n"
      "a=rtpmap:96 MPEG4-GENERIC/44100/2\r\na=fmtp:96 streamtype=5;mode=AAC-hbr;config=1210;sizelength=13\r\n"
      "a=control:stream=0\r\n",
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=t\r\nt=0 0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n"
      "a=framerate:25.0\r\nm=audio 0 RTP/AVP 98\r\na=rtpmap:98 G726-32/8000\r\n",
  };
  return v;
}

// One client takes all 4000 descriptions in turn, so each parse also has to replace what the one
// before left behind, whether that succeeded or failed.
TEST(Mutation, SessionDescriptions) {
  Mutator m(0x5d9);
  RTSPClientHandle h = RTSPClientCreate();
  RtspClient* c = ValidateClientHandle(h);
  std::snprintf(c->session_name, sizeof(c->session_name), "test");
  for (int i = 0; i < 4000; ++i) {
    std::string sdp = m.mutate(sdp_seeds()[m.pick(sdp_seeds().size())]);
    // The client holds its description as malloc memory, so the old text is released with free
    // before the pointer is overwritten.
    std::free(c->sdp);
    c->sdp = static_cast<char*>(std::malloc(sdp.size() + 1));
    std::memcpy(c->sdp, sdp.data(), sdp.size());
    c->sdp[sdp.size()] = 0;
    // A mutation can put a zero byte inside the text, so the length comes from the string and not
    // from strlen.
    c->sdp_length = static_cast<int>(sdp.size());
    int rc = ParseReceivedSDP(c);
    // Raised only for the queries below and lowered again before the next pass replaces the
    // description.
    c->connected.store(1);
    if (rc == 0) {
      // Stream numbers start at 1, so the last valid one is stream_count itself.
      for (int n = 1; n <= c->stream_count; ++n) {
        const SdpStreamInfo* in = RTSPClientGetSDPInfo(h, n);
        ASSERT_NE(in, nullptr);
        // The limits differ: a parameter set may fill its maximum exactly, while the AAC
        // configuration has to stay strictly below its own.
        ASSERT_LE(in->sps_length, RTSPC_MAX_PARAMETER_SET);
        ASSERT_LE(in->pps_length, RTSPC_MAX_PARAMETER_SET);
        ASSERT_LT(in->aac_config_length, RTSPC_MAX_AAC_CONFIG);
        ASSERT_LE(std::strlen(in->encoding_name), static_cast<size_t>(RTSPC_MAX_ENCODING));
        char buf[64];
        int size = sizeof(buf);
        // The result is ignored, since a damaged description may lack the field. What counts is
        // that the call stays within the 64 bytes it was told about.
        RTSPClientGetSDPFieldInfo(h, n, "a=rtpmap", buf, &size);
      }
    } else {
      // A failed parse must leave no half-built stream list.
      ASSERT_EQ(c->streams, nullptr);
    }
    c->connected.store(0);
  }
  RTSPClientDestroy(h);
}

TEST(Mutation, ResponseTexts) {
  Mutator m(0x77);
  // The second text is inconsistent even before mutation: it announces 20 bytes of body, but 23
  // follow (5 for the first line, 18 for the second).
  const std::string seeds[] = {
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1234;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=2002-2003;"
      "server_port=6970-6971\r\n\r\n",
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: 20\r\n\r\nv=0\r\no=- 1 1 IN IP4 "
      "x\r\n"};
  for (int i = 0; i < 5000; ++i) {
    std::string t = m.mutate(seeds[m.pick(2)]);
    // The buffer points into the string instead of copying it, so t has to live through the parse.
    ReceiveBuffer rb{static_cast<int32_t>(t.size()), reinterpret_cast<uint8_t*>(t.data())};
    RtspClientMessage* msg = rtspc_message_new();
    // The return value is not checked because most damaged texts may rightly fail; the header
    // count must stay in bounds either way.
    ClientParseMessage(&rb, msg);
    ASSERT_LE(msg->header_count, RTSPC_MAX_HEADERS);
    GetResponseHeader(msg, "Session");
    rtspc_message_free(msg);
  }
}

// Feeds packets into a reader's streams without a network, as the receive
// thread does, and runs the sample builders over them.
struct OfflineReader {
  // The handle is the only thing closed at the end; r is the same object under its real type and c
  // is the client it refers to.
  void* handle = nullptr;
  RtpReader* r = nullptr;
  RtspClient* c = nullptr;
  static int armed() { return 1; }  // the builders never wait for packets
  // Brings a reader to the state an open would leave, in an order that matters: the description is
  // parsed before the streams are walked, the buffer sizes are set before the rings are allocated,
  // and the codecs are learned once the stream count is known.
  explicit OfflineReader(const std::string& sdp) {
    int32_t first[32] = {0, 1}, second[32] = {-1, -1};
    handle = rtpReaderCreate(first, second, 2);
    r = static_cast<RtpReader*>(handle);
    c = ValidateClientHandle(r->client);
    c->sdp = static_cast<char*>(std::malloc(sdp.size() + 1));
    std::memcpy(c->sdp, sdp.c_str(), sdp.size() + 1);
    c->sdp_length = static_cast<int>(sdp.size());
    EXPECT_EQ(ParseReceivedSDP(c), 0);
    c->connected.store(1);
    RTPClientSetAudioVideoBufferSize(r->client, 1 << 20, 1 << 16);
    c->mtu.store(1500);
    // 1500 matches the MTU above and the room feed asks for.
    for (RtspClientStream* s = c->streams; s; s = s->next) rtpc_ring_alloc(s, 1500);
    r->stream_count = c->stream_count;
    EXPECT_EQ(rtpr_learn_codecs(r), 0);
    // The probe is set without a handle and so holds for the whole process; the test puts the real
    // one back after its last round.
    RTPClientSetAudioFileProbe(armed);
  }
  ~OfflineReader() {
    // Cleared before the close, since there is no server behind this client to say goodbye to.
    c->connected.store(0);
    rtpReaderClose(handle);
  }
  void feed(int stream, const Bytes& pkt) {
    RtspClientStream* s = rtspc_stream(c, stream);
    int64_t off = rtpc_ring_room(s, 1500);
    // The room was asked for 1500 bytes, so a longer packet could run past the reserved part of
    // the ring.
    if (off < 0 || pkt.size() > 1500) return;
    std::memcpy(s->ring + off, pkt.data(), pkt.size());
    // Parsed in place in the ring. A null result means the packet was refused, and it is then
    // never queued.
    RTPStreamData* p = ParseRTPData(s->ring + off, static_cast<int>(pkt.size()), s, 1);
    if (p) rtpc_queue_insert(s, p, 1);
  }
  // Shared by all readers, because each round builds a new one and the total is checked once at
  // the end.
  static inline int samples = 0;
  // Asks for blocks until a call yields nothing and nothing was queued before it. A call without a
  // block does not end the loop while packets were waiting, since a builder may use up packets
  // without completing a sample. The limit of 64 ends the loop even if some packets are never
  // taken. A failed ASSERT leaves only this function, not the test.
  void drain() {
    uint8_t* data;
    int32_t size, units, id, kind;
    for (int i = 0; i < 64; ++i) {
      int queued = 0;
      for (RtspClientStream* s = c->streams; s; s = s->next)
        queued += RTPClientGetNbOfPktInBuffer(r->client, s->info.codec_type);
      int rc = rtpReaderGetBlock(handle, &data, &size, &units, &id, &kind);
      if (rc != 1 && queued <= 0) break;
      if (rc == 1) {
        samples += 1;
        ASSERT_GT(size, 0);
        ASSERT_EQ(QBox_Check(data, static_cast<uint32_t>(size)), 28u);
        ASSERT_LE(static_cast<uint32_t>(size), kind == 1 ? RTPR_VIDEO_BUFFER : RTPR_AUDIO_BUFFER);
      }
    }
  }
};

Bytes random_payload(Mutator& m, const std::vector<Bytes>& seeds) { return m.mutate(seeds[m.pick(seeds.size())]); }

TEST(Mutation, RtpPacketsAndSampleBuilders) {
  Mutator m(0xbeef);
  const std::vector<std::string> sdps = {
      two_stream_sdp(),
      "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n"
      "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/16000/1\r\na=fmtp:96 config=1408;\r\n",
      "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\nm=audio 0 RTP/AVP 98\r\na=rtpmap:98 G726-40/8000\r\n"};
  // Payloads are drawn without regard to the codec of the session, so the H.264 builder also meets
  // RTP/JPEG data and the other way round.
  const std::vector<Bytes> video = {
      {0x7c, 0x85, 1, 2, 3, 4},                    // FU-A start of an IDR
      {0x7c, 0x45, 5, 6, 7},                       // FU-A end
      {0x78, 0, 4, 0x67, 1, 2, 3, 0, 2, 0x68, 9},  // STAP-A
      {0x65, 1, 2, 3},
      {0, 0, 0, 0, 1, 50, 40, 30, 0xaa, 0xbb},  // RTP/JPEG
      {0, 0, 0, 0, 64, 255, 40, 30, 0, 4, 0xc0, 0, 0, 0, 0, 64, 1, 2},
  };
  // The first entry announces an access unit of 10 bytes (0x0050 >> 3) but carries 3; the last
  // announces 200 bits of headers with one byte left.
  const std::vector<Bytes> audio = {{0, 16, 0, 0x50, 1, 2, 3}, Bytes(160, 0xd5), {0, 200, 1}};
  for (int round = 0; round < 120; ++round) {
    OfflineReader o(sdps[m.pick(sdps.size())]);
    uint16_t seq = static_cast<uint16_t>(m.pick(65536));
    // Even values up to 2^32 - 2, so a run can start just below the wrap of the timestamp; the
    // sequence number can start near its own wrap too.
    uint32_t ts = static_cast<uint32_t>(m.pick(1u << 31)) * 2u;
    for (int i = 0; i < 60; ++i) {
      int stream = 1 + static_cast<int>(m.pick(static_cast<size_t>(o.c->stream_count)));
      bool is_video = rtspc_stream(o.c, stream)->info.media_kind == 1;
      Bytes payload = random_payload(m, is_video ? video : audio);
      int pt = rtspc_stream(o.c, stream)->info.payload_type;
      Bytes pkt = rtp_packet(seq, ts, pt, m.pick(3) == 0, payload);
      // The payload is already mutated; this second pass covers the whole packet and so reaches
      // the RTP header.
      if (m.pick(4) == 0) pkt = m.mutate(pkt);
      o.feed(stream, pkt);
      // One packet in ten skips 0 to 4 further numbers, which makes gaps. The cast takes 65535 on
      // to 0.
      seq = static_cast<uint16_t>(seq + 1 + (m.pick(10) == 0 ? m.pick(5) : 0));
      // Two packets out of three keep the time of the one before, like the fragments of one frame.
      if (m.pick(3) == 0) ts += static_cast<uint32_t>(m.pick(6000));
      // Draining at random points makes the builders start on frames that are still incomplete.
      if (m.pick(8) == 0) o.drain();
    }
    o.drain();
  }
  // The runs reach the builders, not only the parsers.
  EXPECT_GT(OfflineReader::samples, 500);
  RTPClientSetAudioFileProbe(rtpReaderAudioFileArmed);
}

}  // namespace
