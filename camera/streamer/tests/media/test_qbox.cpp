// QBox and qmed boxes against an independent peer (Python struct): the boxes
// we build are byte-identical to the peer's, and the peer decodes ours into
// the fields we meant.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "media_test_util.h"
#include "qbox.h"

using namespace media_test;

namespace {

// Gives two lowercase digits per byte, high half first, with no separators, so 0x1f becomes "1f".
// Comparing this text with the peer's output is therefore a byte-for-byte comparison.
std::string hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Takes over the box: it copies as many bytes as Qmed_GetBoxSize reports and then destroys q. The
// copy has to come first, and the caller must not use q afterwards.
std::vector<uint8_t> qmed_bytes(void* q) {
  auto* p = static_cast<uint8_t*>(q);
  std::vector<uint8_t> v(p, p + Qmed_GetBoxSize(q));
  Qmed_Destroy(q);
  return v;
}

// Our boxes, built only through the accessors and creators.
std::map<std::string, std::vector<uint8_t>> our_boxes() {
  // The keys are the names the peer prints, so renaming a box here without changing the peer
  // script breaks both peer tests.
  std::map<std::string, std::vector<uint8_t>> m;
  {
    // 36 bytes are the 28-byte version 1 header plus 8 bytes of data: 5 real ones, copied in
    // below, and 3 zero bytes of padding.
    std::vector<uint8_t> b(36, 0);
    QBox_SetBoxType(b.data());
    QBox_SetVersion(b.data(), 1);
    QBox_SetBoxFlags(b.data(), QBOX_FLAG_INLINE);
    // Has to follow QBox_SetBoxFlags, which replaces the flags (the bare headers below use it to
    // clear them). Together they give the expected flags=0x5.
    QBox_SetPadded(b.data());
    QBox_SetStreamType(b.data(), 2);
    QBox_SetStreamId(b.data(), 16);
    QBox_SetSampleFlags(b.data(), 7);
    // The high word comes first, then the low word: 0x1 and 0x23456789 read back as 0x123456789.
    QBox_SetSampleCTS64(b.data(), 0x1, 0x23456789);
    const uint8_t s[] = {1, 2, 3, 4, 5};
    std::memcpy(b.data() + 28, s, 5);
    QBox_SetBoxSize(b.data(), 36);
    m["v1_padded"] = b;
  }
  {
    std::vector<uint8_t> b(32, 0);
    QBox_SetBoxType(b.data());
    QBox_SetVersion(b.data(), 0);
    QBox_SetBoxFlags(b.data(), QBOX_FLAG_INLINE);
    QBox_SetStreamType(b.data(), 9);
    QBox_SetStreamId(b.data(), 1);
    QBox_SetSampleFlags(b.data(), 0x6);
    QBox_SetSampleCTS64(b.data(), 0x77, 0x89abcdef);  // version 0 keeps the low word
    // The data starts at 24 because a version 0 header is 4 bytes shorter than a version 1 header.
    for (int i = 0; i < 8; ++i) b[24 + i] = uint8_t(i);
    QBox_SetBoxSize(b.data(), 32);
    m["v0_inline"] = b;
  }
  for (uint8_t version : {0, 1}) {
    std::vector<uint8_t> b(version ? 28 : 24, 0);
    QBox_SetBoxType(b.data());
    QBox_SetVersion(b.data(), version);
    QBox_SetBoxFlags(b.data(), QBOX_FLAG_INLINE);
    QBox_SetStreamType(b.data(), 13);
    QBox_SetStreamId(b.data(), 48);
    QBox_SetSampleCTS64(b.data(), 0, 0x1234);
    // The 1000 is there to be overwritten. After the flags are cleared the peer must read 32 for
    // version 0 and 36 for version 1, which is 8 more than the bytes held here, so the size field
    // is not the length of this buffer.
    QBox_SetBoxSize(b.data(), 1000);
    QBox_SetBoxFlags(b.data(), 0);  // bare header: the size becomes the header's
    m[version ? "v1_bare" : "v0_bare"] = b;
  }
  {
    void* q = Qmed_CreateG711(0, 0);
    Qmed_SetFlags(q, 0);
    Qmed_SetMajorMediaType(q, QMED_MAJOR_G711);
    Qmed_SetMinorMediaType(q, QMED_MINOR_G711_ULAW);
    QmedG711_SetDataSize(q, 160);
    QmedG711_SetSampleSize(q, 16);
    m["qmed_g711_v0"] = qmed_bytes(q);
  }
  {
    // The version 1 form is 36 bytes longer than version 0, 68 against 32, and its payload words
    // start at 56 instead of 20.
    void* q = Qmed_CreateG711(1, 0);
    Qmed_SetMajorMediaType(q, QMED_MAJOR_G711);
    Qmed_SetMinorMediaType(q, QMED_MINOR_G711_ALAW);
    QmedG711_SetDataSize(q, 80);
    QmedG711_SetSampleSize(q, 16);
    m["qmed_g711_v1"] = qmed_bytes(q);
  }
  {
    void* q = Qmed_CreateAAC(0, 0);
    Qmed_SetMajorMediaType(q, QMED_MAJOR_AAC);
    QmedAAC_SetSampleRate(q, 8000);
    QmedAAC_SetChannels(q, 1);
    QmedAAC_SetSampleSize(q, 16);
    QmedAAC_SetConfigSize(q, 2);
    m["qmed_aac_v0"] = qmed_bytes(q);
  }
  {
    void* q = Qmed_CreateG726(1, 0);
    Qmed_SetMajorMediaType(q, QMED_MAJOR_G726);
    QmedG726_SetBitRate(q, 32000);
    QmedG726_SetPayloadWord2(q, 256);
    QmedG726_SetSampleSize(q, 16);
    m["qmed_g726_v1"] = qmed_bytes(q);
  }
  // The second argument lands in the first payload word: 0x11 is decoded as 17 and the other five
  // words stay 0. The 0x55 of the next box shows up as 85 in the same way.
  m["qmed_h264_v0"] = qmed_bytes(Qmed_CreateH264(0, 0x11));
  m["qmed_ext5_v1"] = qmed_bytes(Qmed_CreateKind(QMED_KIND_EXT5, 1, 0x55));
  {
    void* q = Qmed_CreateG711(0, 0);
    Qmed_SetMajorMediaType(q, QMED_MAJOR_G711);
    Qmed_SetMinorMediaType(q, QMED_MINOR_G711_ULAW);
    QmedG711_SetDataSize(q, 160);
    QmedG711_SetSampleSize(q, 16);
    std::vector<uint8_t> sample = qmed_bytes(q);
    // The values wrap at 256, so i = 86 gives 258 and is stored as 2. With the 32-byte qmed box in
    // front, the sample is 192 bytes and the whole box 28 + 192 = 220.
    for (int i = 0; i < 160; ++i) sample.push_back(uint8_t(i * 3));
    // The time stamp needs more than 32 bits, so a lost high word would show in the decoded cts.
    m["v1_g711_sample"] = make_qbox(9, 1, sample, 0x206 | QBOX_SAMPLE_QMED, 0x0000000200000010ull);
  }
  return m;
}

std::string peer() { return std::string(MEDIA_TEST_DIR) + "/qbox_peer.py"; }

}  // namespace

// Each peer line is a name, a space and the hex bytes. The names are checked in one direction
// inside the loop, and the final count catches a box of ours that the peer did not make.
TEST(QBox, BytesMatchTheIndependentPeer) {
  auto ours = our_boxes();
  std::string made = capture("/usr/bin/python3 " + peer() + " make");
  ASSERT_FALSE(made.empty());
  size_t lines = 0;
  size_t pos = 0;
  while (pos < made.size()) {
    size_t nl = made.find('\n', pos);
    // When the last line has no newline, nl is npos and substr takes the rest of the text; the
    // next statement then moves pos to the end so that the loop stops.
    std::string line = made.substr(pos, nl - pos);
    pos = nl == std::string::npos ? made.size() : nl + 1;
    if (line.empty()) continue;
    std::string name = line.substr(0, line.find(' '));
    std::string theirs = line.substr(line.find(' ') + 1);
    // Must come before ours[name], because operator[] would insert an empty entry for an unknown
    // name and so change ours.size().
    ASSERT_TRUE(ours.count(name)) << name;
    EXPECT_EQ(hex(ours[name]), theirs) << name;
    ++lines;
  }
  EXPECT_EQ(lines, ours.size());
}

TEST(QBox, PeerDecodesOurBoxes) {
  auto ours = our_boxes();
  std::string dir = make_temp_dir("qbox");
  std::string file = dir + "/boxes.txt";
  {
    std::string text;
    for (auto& [name, bytes] : ours) text += name + " " + hex(bytes) + "\n";
    ASSERT_TRUE(write_file(file, std::vector<uint8_t>(text.begin(), text.end())));
  }
  std::string out = capture("/usr/bin/python3 " + peer() + " decode " + file);
  // For qmed boxes, words lists the payload words after the common part. In the last entry
  // qmed=32/qmed is the size and type of the box at the front of the sample, and bytes=160 is what
  // follows it.
  const std::map<std::string, std::string> expected = {
      {"v1_padded", "size=36 version=1 flags=0x5 stype=2 sid=16 sflags=0x7 cts=0x123456789"},
      {"v0_inline", "size=32 version=0 flags=0x1 stype=9 sid=1 sflags=0x6 cts=0x89abcdef"},
      {"v0_bare", "size=32 version=0 flags=0x0 stype=13 sid=48 sflags=0x0 cts=0x1234"},
      {"v1_bare", "size=36 version=1 flags=0x0 stype=13 sid=48 sflags=0x0 cts=0x1234"},
      {"qmed_g711_v0", "size=32 type=qmed version=0 flags=0 major=9 minor=1 words=0,160,16"},
      {"qmed_g711_v1", "size=68 type=qmed version=1 flags=0 major=9 minor=0 words=0,80,16"},
      {"qmed_aac_v0", "size=40 type=qmed version=0 flags=0 major=1 minor=0 words=0,8000,1,16,2"},
      {"qmed_g726_v1", "size=72 type=qmed version=1 flags=0 major=12 minor=0 words=0,32000,256,16"},
      {"qmed_h264_v0", "size=44 type=qmed version=0 flags=0 major=0 minor=0 words=17,0,0,0,0,0"},
      {"qmed_ext5_v1", "size=64 type=qmed version=1 flags=0 major=0 minor=0 words=85,0"},
      {"v1_g711_sample",
       "size=220 version=1 flags=0x1 stype=9 sid=1 sflags=0x206 cts=0x200000010 qmed=32/qmed major=9 minor=1 "
       "bytes=160"},
  };
  for (auto& [name, fields] : expected) {
    // The newline belongs to the match: without it cts=0x1234 would also be found in a longer
    // number such as 0x12345.
    EXPECT_NE(out.find(name + " " + fields + "\n"), std::string::npos) << name << "\n" << out;
  }
  run("rm -rf " + dir);
}

TEST(QBox, AccessorsReadThePeersFields) {
  auto ours = our_boxes();
  const auto& v1 = ours["v1_padded"];
  EXPECT_EQ(QBox_GetBoxSize(v1.data()), 36u);
  EXPECT_EQ(QBox_GetBoxType(v1.data()), QBOX_TYPE);
  // The accessor returns the whole word with the version in the top byte: version 1 and flags 0x5
  // give 0x01000005. The peer prints the two parts separately.
  EXPECT_EQ(QBox_GetBoxFlags(v1.data()), 0x01000005u);
  EXPECT_EQ(QBox_IsPadded(v1.data()), 1);
  EXPECT_EQ(QBox_GetHeaderSize(v1.data()), 28u);
  // The 32-bit accessor drops the high word 0x1, which only the 64-bit one returns.
  EXPECT_EQ(QBox_GetSampleCTS(v1.data()), 0x23456789u);
  EXPECT_EQ(QBox_GetSampleCTS64(v1.data()), 0x123456789ull);
  EXPECT_EQ(QBox_GetSampleData(v1.data()), v1.data() + 28);
  EXPECT_EQ(QBox_GetSampleDataSize(v1.data()), 8u);  // padding included

  const auto& v0 = ours["v0_inline"];
  EXPECT_EQ(QBox_GetHeaderSize(v0.data()), 24u);
  EXPECT_EQ(QBox_GetSampleCTS64(v0.data()), 0x89abcdefull);  // high word 0
  EXPECT_EQ(QBox_GetSampleDataSize(v0.data()), 8u);

  const auto& g711 = ours["qmed_g711_v1"];
  EXPECT_EQ(Qmed_GetVersion(g711.data()), 1);
  EXPECT_EQ(QmedG711_GetDataSize(g711.data()), 80u);  // payload at 56
  // Reads the bytes directly, without the accessor: the data size is the second payload word, so
  // it sits at 56 + 4.
  EXPECT_EQ(qbox_be32(g711.data() + 56 + 4), 80u);
  EXPECT_EQ(Qmed_GetV1Word(g711.data()), 0u);
  // A version 0 box yields 0 here as well, so this value cannot be used to tell the versions
  // apart.
  EXPECT_EQ(Qmed_GetV1Word(ours["qmed_g711_v0"].data()), 0u);
  EXPECT_EQ(QmedAAC_GetSampleRate(ours["qmed_aac_v0"].data()), 8000u);
  EXPECT_EQ(QmedG726_GetBitRate(ours["qmed_g726_v1"].data()), 32000u);
}

TEST(QBox, SizesAndClasses) {
  struct Size {
    int kind;
    uint32_t v0, v1;
  };
  // In each row the version 1 size is the version 0 size plus 36, for example 44 and 80.
  for (const Size& s : {Size{QMED_KIND_H264, 44, 80}, Size{QMED_KIND_AAC, 40, 76}, Size{QMED_KIND_G711, 32, 68},
                        Size{QMED_KIND_G726, 36, 72}, Size{QMED_KIND_EXT1, 40, 76}, Size{QMED_KIND_EXT2, 32, 68},
                        Size{QMED_KIND_EXT3, 36, 72}, Size{QMED_KIND_EXT4, 36, 72}, Size{QMED_KIND_EXT5, 28, 64}}) {
    EXPECT_EQ(Qmed_GetKindSize(s.kind, 0), s.v0) << s.kind;
    EXPECT_EQ(Qmed_GetKindSize(s.kind, 1), s.v1) << s.kind;
  }
  // Indexed by stream type. Among the types used in these tests, H.264 (2) is class 2, G.711 (9)
  // is class 1 and JPEG (13) is class 3.
  const int classes[16] = {0, 1, 2, 1, 0, 2, 1, 0, 0, 1, 1, 1, 1, 3, 0, 0};
  for (int t = 0; t < 16; ++t) EXPECT_EQ(QBox_StreamTypeClass(t), classes[t]) << t;
  // A type far beyond the 16 listed ones must give class 0.
  EXPECT_EQ(QBox_StreamTypeClass(0xffff), 0);
}

// Boxes from outside: QBox_Check never admits a box that runs past the bytes
// that hold it, whatever the bytes are.
TEST(QBox, CheckSurvivesRandomMutation) {
  auto ours = our_boxes();
  // The fixed seed gives the same mutations on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  int admitted = 0;
  for (int round = 0; round < 20000; ++round) {
    // Takes a fresh copy, so damage does not add up from round to round.
    std::vector<uint8_t> b = ours[round % 2 ? "v1_g711_sample" : "v1_padded"];
    int flips = 1 + int(rng() % 6);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] = uint8_t(rng());
    // Ranges from 0 up to the full size inclusive, so many rounds claim fewer bytes than the box
    // says it has.
    uint32_t length = uint32_t(rng() % (b.size() + 1));
    uint32_t header = QBox_Check(b.data(), length);
    // Zero means refused; any other result is the header length, which the bounds below build on.
    if (!header) continue;
    ++admitted;
    ASSERT_LE(QBox_GetBoxSize(b.data()), length);
    ASSERT_GE(QBox_GetBoxSize(b.data()), header);
    ASSERT_LE(header + QBox_GetSampleDataSize(b.data()), length);
  }
  // Guards against an empty pass: if each box were refused, none of the bounds above would have
  // been tested.
  EXPECT_GT(admitted, 0);
}
