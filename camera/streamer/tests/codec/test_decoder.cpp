// The read streamer feeding the virtual chip's decoder: blocks wait for room
// in the decoder's buffer (its level events and queries), nothing overflows,
// and the decoded audio matches ffmpeg's decoding of what was sent.
#include <cmath>
#include <mutex>

#include "codec_objects.h"
#include "codec_protocol.h"
#include "codec_sdk.h"
#include "codec_test_env.h"
#include "readstreamer.h"

namespace {

using codec_test::CodecEnv;
using codec_test::read_file;
using codec_test::run;
using codec_test::wait_for;

constexpr int kBlocks = 60;
constexpr int kSamples = 256;
constexpr int32_t kStream = 1;

// A reader that makes kBlocks mu-law QBoxes of a 600 Hz tone, then ends.
struct ToneReader {
  int made = 0;
  std::vector<uint8_t> box;
  std::vector<uint8_t> sent;  // the G.711 bytes, in order
};

void be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

std::mutex g_readerLock;
ToneReader* g_reader = nullptr;

void* tone_create(const int32_t*, const int32_t*, int) {
  std::lock_guard<std::mutex> lock(g_readerLock);
  g_reader = new ToneReader();
  return g_reader;
}
int tone_open(void*, const char*) { return 1; }
int tone_close(void* h) {
  std::lock_guard<std::mutex> lock(g_readerLock);
  if (g_reader == h) g_reader = nullptr;
  delete static_cast<ToneReader*>(h);
  return 1;
}
int tone_get(void* h, uint8_t** data, int32_t* size, int32_t* units, int32_t* sid, int32_t* kind) {
  auto* r = static_cast<ToneReader*>(h);
  std::lock_guard<std::mutex> lock(g_readerLock);
  if (r->made >= kBlocks) {
    *size = -1;
    return 0;
  }
  r->box.assign(28 + 32 + kSamples, 0);
  uint8_t* b = r->box.data();
  be32(b, static_cast<uint32_t>(r->box.size()));
  std::memcpy(b + 4, "qbox", 4);
  be32(b + 8, (1u << 24) | 1);
  b[13] = 9;
  b[15] = kStream;
  be32(b + 16, 0x206);
  uint8_t* q = b + 28;
  be32(q, 32);
  std::memcpy(q + 4, "qmed", 4);
  be32(q + 12, 9);
  be32(q + 16, 1);
  be32(q + 24, kSamples);
  be32(q + 28, 16);
  for (int i = 0; i < kSamples; ++i) {
    double t = (r->made * kSamples + i) / 8000.0;
    auto v = static_cast<int>(std::lround(6000 * std::sin(2 * M_PI * 600 * t)));
    // mu-law by the segment rule
    int mask = v < 0 ? 0x7f : 0xff;
    int m = std::min(std::abs(v) >> 2, 8159) + 33;
    int seg = 0;
    while (seg < 8 && m > (0x3f << seg | ((1 << seg) - 1))) ++seg;
    uint8_t code = static_cast<uint8_t>(((seg << 4) | ((m >> (seg + 1)) & 0x0f)) ^ mask);
    q[32 + i] = code;
    r->sent.push_back(code);
  }
  ++r->made;
  *data = r->box.data();
  *size = static_cast<int32_t>(r->box.size());
  *units = 1;
  *sid = kStream;
  *kind = 2;
  return 0;
}

const BitstreamReaderOps kToneOps = {tone_create, tone_open, tone_close, tone_get, nullptr,
                                     nullptr,     nullptr,   nullptr,    nullptr};

class Decoder : public CodecEnv {};

TEST_F(Decoder, ReadStreamerWaitsForRoomAndTheAudioComesOut) {
  ASSERT_EQ(hal_Init(), 0);
  SystemControl* sys = hal_GetSystemControl();
  // A 30000-byte audio buffer: with the read streamer's reserve only about 30
  // of the 60 blocks fit at a time.
  const uint32_t words[12] = {4, 30000, 2, 1, 1024, 16, 16, 10, 8192, 16, 64, 64};
  AVDecoder* dec = AVDecoder_Create(sys, "avdec0", words, 12);
  ASSERT_NE(dec, nullptr);
  const int32_t params[][2] = {{41, kStream}, {42, 0}, {3, 8000}, {4, 16}, {2, 1}, {19, 1}};
  for (auto& p : params) ASSERT_EQ(CodecObject_SetParam(&dec->head, static_cast<uint32_t>(p[0]), p[1]), 0);
  ASSERT_EQ(CodecObject_Commit(&dec->head), 0);
  ASSERT_EQ(CodecObject_Start(&dec->head), 0);

  ASSERT_EQ(ReadStreamer_RegisterReaderType("tone", &kToneOps), 1);
  ReadStreamer* rs = ReadStreamer_Create(0, 0);
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(ReadStreamer_BindDecoder(rs, dec), 1);
  // The reader's id lists are always RS_MAX_IDS long.
  int32_t ids1[RS_MAX_IDS], ids2[RS_MAX_IDS];
  std::fill(std::begin(ids1), std::end(ids1), -1);
  std::fill(std::begin(ids2), std::end(ids2), -1);
  ids1[0] = 0;
  ids1[1] = kStream;
  int idx = ReadStreamer_OpenBitstreamReader(rs, "tone", "tone600", ids1, ids2, 2, 0, 0, 0, 0);
  ASSERT_GE(idx, 0);
  ASSERT_EQ(ReadStreamer_StartReader(rs, idx), 1);

  VChipDecoderInfo di{};
  uint32_t peak_fill = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        vchip_DecoderInfo(dec->head.object_id, &di);
        peak_fill = std::max(peak_fill, di.fill[0]);
        return di.bytes_in == uint64_t{kBlocks} * (32 + kSamples) && di.fill[0] == 0;
      },
      60000))
      << "in " << di.bytes_in << " fill " << di.fill[0];
  EXPECT_EQ(di.overflows, 0u);
  // The buffer filled up to what the read streamer leaves free (its reserve),
  // so blocks were held back until the decoder made room.
  EXPECT_LE(peak_fill, 30000u - RS_RESERVE);
  EXPECT_GT(peak_fill, 30000u - RS_RESERVE - 2 * (32 + kSamples));

  // What the chip decoded equals ffmpeg's decoding of the bytes sent.
  std::vector<uint8_t> sent;
  {
    std::lock_guard<std::mutex> lock(g_readerLock);
    ASSERT_NE(g_reader, nullptr);
    sent = g_reader->sent;
  }
  std::string coded = root_ + "/sent.mulaw", ref = root_ + "/ref.pcm";
  FILE* f = std::fopen(coded.c_str(), "wb");
  std::fwrite(sent.data(), 1, sent.size(), f);
  std::fclose(f);
  int st = -1;
  run("ffmpeg -v error -f mulaw -ar 8000 -ac 1 -i '" + coded + "' -f s16le -y '" + ref + "' 2>&1", &st);
  ASSERT_EQ(st, 0);
  std::vector<uint8_t> a = read_file(di.sink), b = read_file(ref);
  ASSERT_EQ(a.size(), size_t{2} * kBlocks * kSamples);
  EXPECT_EQ(a, b);

  // Unbinding takes the read streamer's handler out of the event path before
  // the read streamer goes.
  EXPECT_EQ(ReadStreamer_UnbindDecoder(rs, dec), 1);
  ReadStreamer_Destroy(rs);
  AVDecoder_Destroy(sys, dec);
}

}  // namespace
