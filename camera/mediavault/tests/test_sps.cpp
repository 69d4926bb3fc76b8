// The SPS reader against parameter sets of real x264 streams, hand-made ones,
// truncated and mutated ones.
#include <random>

#include "h264_util.h"
#include "sps.h"

using namespace rt;

// Passes SPS payloads, without their NAL header byte, to find_sps_dimensions and compares the
// width and height it reports. Payloads come from freshly encoded streams, from bits assembled by
// hand, and from cut or bit-flipped copies of an encoded one. Hand-made sets are built field by
// field in Bits, closed by rbsp() and usually passed through escape(), so the parser sees them as
// they would stand in a stream. Since the parser is expected to return 1 even for empty input, the
// reported sizes are what prove a correct parse.
GlobalSetting g_currset;

namespace {

// The expected size is the picture size after cropping, not the coded one: 1366 wide takes 86
// macroblocks, or 1376 pixels, of which cropping removes 10.
struct SpsCase {
  const char* name;
  const char* size;
  const char* extra;
  uint32_t width, height;
};

class SpsFromX264 : public ::testing::TestWithParam<SpsCase> {};

TEST_P(SpsFromX264, GivesTheEncodedSize) {
  const SpsCase& c = GetParam();
  char tmpl[] = "/tmp/mvsps.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string f = dir + "/s.h264";
  ASSERT_TRUE(make_h264(f, c.size, 1, c.extra));
  auto nals = split_annexb(read_file(f));
  shell_out("rm -rf '" + dir + "'");
  const Nal* sps = nullptr;
  for (auto& n : nals)
    if (n.type() == 7) {
      sps = &n;
      break;
    }
  ASSERT_NE(sps, nullptr);
  SpsWork* w = AllocSPS();
  uint32_t width = 0, height = 0;
  // The +1 skips the NAL header byte, because the parser starts at the profile byte.
  EXPECT_EQ(find_sps_dimensions(sps->data.data() + 1, int(sps->data.size() - 1), w, &width, &height), 1);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  FreeSPS(&w);
  EXPECT_EQ(w, nullptr);
}

// The name field becomes the test's suffix, so gtest needs it unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Streams, SpsFromX264,
    ::testing::Values(SpsCase{"baseline1080", "1920x1080", "-profile:v baseline", 1920, 1080},
                      SpsCase{"main720", "1280x720", "-profile:v main", 1280, 720},
                      SpsCase{"high576", "720x576", "-profile:v high", 720, 576},
                      SpsCase{"oddcrop", "1366x768", "-profile:v high", 1366, 768},
                      SpsCase{"interlaced", "720x576", "-profile:v high -flags +ildct+ilme -x264-params tff=1", 720,
                              576},
                      SpsCase{"scaling", "640x360", "-profile:v high -x264-params cqm=jvt", 640, 360},
                      SpsCase{"high444", "352x288", "-profile:v high444 -pix_fmt yuv444p", 352, 288}),
    [](const auto& info) { return std::string(info.param.name); });

// Bit writer for hand-made parameter sets.
struct Bits {
  std::vector<uint8_t> out;
  int n = 0;
  // Bits fill each byte from the top: the fourth bit written sets 0x80 >> 3 = 0x10. New bytes
  // start as zero, so clear bits need no write.
  void bit(int b) {
    if (n % 8 == 0) out.push_back(0);
    if (b) out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  void u(int bits, uint32_t v) {
    for (int i = bits - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  // Exp-Golomb: v + 1 in binary, preceded by one zero for each bit after its first. For v = 4, x
  // is 5 (101), len is 2 and the output is 00101. The 64-bit x keeps v + 1 from wrapping at the
  // largest v.
  void ue(uint32_t v) {
    uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) bit(0);
    for (int i = len; i >= 0; --i) bit(int((x >> i) & 1));
  }
  // Positive values take the odd codes and the rest the even ones: 2 becomes 3, -2 becomes 4, 0
  // stays 0.
  void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
  // Appends the stop bit to the object itself, so call it once, after the last field.
  std::vector<uint8_t> rbsp() {
    bit(1);
    return out;
  }
};

std::vector<uint8_t> escape(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> e;
  int zeros = 0;
  for (uint8_t c : rbsp) {
    // After two zero bytes, a byte of 0 to 3 gets a 3 put before it: 00 00 01 becomes 00 00 03 01.
    // The count restarts there, then includes the byte itself if that is zero.
    if (zeros >= 2 && c <= 3) {
      e.push_back(3);
      zeros = 0;
    }
    e.push_back(c);
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return e;
}

TEST(Sps, HandEncodedBaselineOf320x240) {
  // After the three profile and level bytes, the width and height codes are 19 and 14: 20 x 15
  // macroblocks of 16 pixels.
  const uint8_t sps[] = {0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x07, 0xE4};
  uint32_t w = 0, h = 0;
  find_sps_dimensions(sps, sizeof sps, nullptr, &w, &h);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 240u);
}

TEST(Sps, Baseline1080WithBottomCrop) {
  Bits b;
  b.u(8, 66), b.u(8, 0xC0), b.u(8, 40);
  b.ue(0), b.ue(0), b.ue(2), b.ue(1), b.u(1, 0);
  b.ue(119), b.ue(67);  // 120 x 68 macroblocks
  b.u(1, 1), b.u(1, 1), b.u(1, 1);
  // A 4:2:0 frame is cropped in steps of two lines, so 68 * 16 = 1088 loses 8 and gives 1080.
  b.ue(0), b.ue(0), b.ue(0), b.ue(4);  // bottom crop 4 -> 8 lines
  b.u(1, 0);
  auto s = escape(b.rbsp());
  uint32_t w = 0, h = 0;
  find_sps_dimensions(s.data(), int(s.size()), nullptr, &w, &h);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
}

TEST(Sps, EmulationPreventionBytesAreRemovedBeforeReading) {
  // A long offset_for_non_ref_pic gives a run of zero bits; pick one whose
  // encoding needs an emulation-prevention byte before the size fields.
  for (int shift = 16; shift < 30; ++shift) {
    Bits b;
    b.u(8, 66), b.u(8, 0), b.u(8, 30);
    b.ue(0), b.ue(0);
    b.ue(1);  // pic_order_cnt_type 1
    b.u(1, 0);
    // For shift 16 the code is 17 zeros, a one and 17 more zeros; whether two whole zero bytes
    // result depends on alignment.
    b.se(1 << shift);
    b.se(0);
    b.ue(0);
    b.ue(1), b.u(1, 0);
    b.ue(19), b.ue(14);
    b.u(1, 1), b.u(1, 1), b.u(1, 0), b.u(1, 0);
    auto rbsp = b.rbsp();
    auto s = escape(rbsp);
    // An unchanged length means nothing was inserted, so this shift would not exercise the
    // removal.
    if (s.size() == rbsp.size()) continue;
    uint32_t w = 0, h = 0;
    find_sps_dimensions(s.data(), int(s.size()), nullptr, &w, &h);
    EXPECT_EQ(w, 320u) << "shift " << shift;
    EXPECT_EQ(h, 240u) << "shift " << shift;
    return;
  }
  FAIL() << "no fixture needed an emulation-prevention byte";
}

TEST(Sps, TruncatedAndMutatedInputNeverReadsPastItsEnd) {
  char tmpl[] = "/tmp/mvsps.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ASSERT_TRUE(make_h264(dir + "/s.h264", "640x360", 1, "-profile:v high -x264-params cqm=jvt"));
  auto nals = split_annexb(read_file(dir + "/s.h264"));
  shell_out("rm -rf '" + dir + "'");
  Bytes sps;
  for (auto& n : nals)
    if (n.type() == 7) sps.assign(n.data.begin() + 1, n.data.end());
  ASSERT_FALSE(sps.empty());
  SpsWork* w = AllocSPS();
  // Covers each prefix, from empty to the whole set, reusing one work area so leftovers from one
  // parse meet the next.
  for (size_t len = 0; len <= sps.size(); ++len) {
    // An exact-size heap copy: any read past it is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[len ? len : 1]);
    std::memcpy(copy.get(), sps.data(), len);
    uint32_t x = 1, y = 1;
    EXPECT_EQ(find_sps_dimensions(copy.get(), int(len), w, &x, &y), 1);
  }
  // The fixed seed repeats the same mutations on each run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  for (int i = 0; i < 5000; ++i) {
    Bytes m = sps;
    int flips = 1 + int(rng() % 8);
    for (int k = 0; k < flips; ++k) m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
    // About a quarter of the mutants are also cut short, possibly to nothing, hence the one-byte
    // minimum allocation below.
    if (rng() % 4 == 0) m.resize(rng() % m.size());
    std::unique_ptr<uint8_t[]> copy(new uint8_t[m.size() ? m.size() : 1]);
    std::memcpy(copy.get(), m.data(), m.size());
    uint32_t x = 0, y = 0;
    EXPECT_EQ(find_sps_dimensions(copy.get(), int(m.size()), w, &x, &y), 1);
  }
  uint32_t x = 0, y = 0;
  EXPECT_EQ(find_sps_dimensions(nullptr, 0, w, &x, &y), 1);
  EXPECT_EQ(x, 16u);  // all fields read as zero bits
  FreeSPS(&w);
}

TEST(Sps, ExpGolombReader) {
  const uint8_t d[] = {0b10100110, 0b01000010, 0b00000000};  // 1 | 010 | 011 | 00100 | 00100 ...
  BitReader b;
  bs_init(&b, d, sizeof d);
  EXPECT_EQ(bs_read_ue(&b), 0u);
  EXPECT_EQ(bs_read_ue(&b), 1u);
  EXPECT_EQ(bs_read_ue(&b), 2u);
  EXPECT_EQ(bs_read_se(&b), 2);    // code 3
  EXPECT_EQ(bs_read_se(&b), 2);    // code 3
  // The five codes use 17 of the 24 bits, so this read runs out after seven.
  EXPECT_EQ(bs_read(&b, 32), 0u);  // past the end: zeros
}

}  // namespace
