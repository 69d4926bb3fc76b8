// The 36-byte command record and the 228-byte text block, byte for byte
// against what Python's struct module packs, and how ExtApi_SendCommand
// fills the record.
#include <cstdio>

#include "extapi_test_env.h"

namespace {

using codec_test::run;
using namespace extapi_test;

// Turns hex digits into bytes, two at a time: "0302" gives 0x03, 0x02. The first unreadable pair
// ends the loop and an odd last digit is dropped, so bad input comes back as a shorter vector.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) break;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// Debian's interpreter, not whatever python3 comes first on PATH.
std::vector<uint8_t> python_pack(const std::string& expr) {
  int status = -1;
  // The expression sits inside single quotes in the shell command, so it may hold double quotes
  // but no single quote.
  std::string out = run("/usr/bin/python3 -c 'import struct,sys; sys.stdout.write((" + expr + ").hex())'", &status);
  EXPECT_EQ(status, 0) << out;
  return from_hex(out);
}

// Copies the object as it lies in memory, padding included, so a gap between two fields would show
// as a difference.
std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

TEST(ExtApiRecord, LayoutMatchesAnIndependentPacker) {
  // Class 0 does nothing: the record keeps exactly what was stored.
  Params p;
  // Every byte differs, 0xa0 to 0xb7, so a shifted or swapped parameter byte can't go unnoticed.
  for (int i = 0; i < 24; ++i) p.bytes[i] = static_cast<uint8_t>(0xa0 + i);
  ExtApiCommand rec{};
  // The argument order is not the record's order: 3 is passed before the width but is packed after
  // 0xbeef, next to the 4. The channel 0x0302 has two different bytes, which shows its byte order.
  ExtApi_SendCommand(&rec, 0x0302, 0, 0x09, 3, 1920, 1080, 0xbeef, 4, p.bytes);
  std::vector<uint8_t> expect = python_pack(
      "struct.pack(\"<HBBHHHBB24s\", 0x0302, 0, 9, 1920, 1080, 0xbeef, 3, 4, bytes(range(0xa0, 0xa0 + 24)))");
  ASSERT_EQ(expect.size(), 36u);
  EXPECT_EQ(bytes_of(&rec, sizeof(rec)), expect);
}

TEST(ExtApiRecord, ParameterWordsAreLittleEndian) {
  ExtApiCommand rec{};
  for (int i = 0; i < 12; ++i) ExtApi_SetParam16(&rec, i, static_cast<uint16_t>(0x1100 * (i + 1) + i));
  // The offset counts from the start of the record. The parameters begin at byte 12, so 18 is
  // parameter byte 6 and the value replaces words 3 and 4.
  ExtApi_SetParam32At(&rec, 18, 0x12345678u);
  std::vector<uint8_t> expect = python_pack(
      "struct.pack(\"<HBBHHHBB\", 0, 0, 0, 0, 0, 0, 0, 0) + struct.pack(\"<3H\", 0x1100, 0x2201, 0x3302) + "
      "struct.pack(\"<I\", 0x12345678) + struct.pack(\"<7H\", *[0x1100 * (i + 1) + i for i in range(5, 12)])");
  EXPECT_EQ(bytes_of(&rec, sizeof(rec)), expect);
  EXPECT_EQ(ExtApi_GetParam16(&rec, 3), 0x5678);
  EXPECT_EQ(ExtApi_GetParam16(&rec, 4), 0x1234);
  EXPECT_EQ(ExtApi_GetParam32At(&rec, 18), 0x12345678u);
  // Out of the record: nothing read or written.
  EXPECT_EQ(ExtApi_GetParam16(&rec, 12), 0);
  // A 32-bit value at 34 would end at byte 38 of 36. It is dropped whole: word 11, at bytes 34 and
  // 35, keeps 0xcc0b.
  ExtApi_SetParam32At(&rec, 34, 0xffffffffu);
  EXPECT_EQ(ExtApi_GetParam16(&rec, 11), 0x1100 * 12 + 11);
}

TEST(ExtApiRecord, NullParametersKeepTheRecordsBytes) {
  ExtApiCommand rec{};
  for (int i = 0; i < 24; ++i) rec.params[i] = static_cast<uint8_t>(i);
  // Only the parameter bytes are kept with a null pointer; the header fields still take the new
  // values.
  ExtApi_SendCommand(&rec, 1, 15, 2, 2, 3, 4, 5, 6, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(rec.params[i], i);
  EXPECT_EQ(rec.channel, 1);
  EXPECT_EQ(rec.cmdClass, 15);
  EXPECT_EQ(rec.subCommand, 2);
  EXPECT_EQ(rec.vppMode, 2);
  EXPECT_EQ(rec.width, 3);
  EXPECT_EQ(rec.height, 4);
  EXPECT_EQ(rec.paramName, 5);
  EXPECT_EQ(rec.valueSize, 6);
}

TEST(ExtApiRecord, TextBlockMatchesAnIndependentPacker) {
  BurnInBlock b{};
  b.unused = 7;
  b.line_count = 3;
  for (int i = 0; i < 5; ++i) {
    b.x[i] = static_cast<uint32_t>(100 + i);
    b.y[i] = static_cast<uint32_t>(200 + i);
    std::snprintf(b.text[i], sizeof(b.text[i]), "line %d", i + 1);
    // The -1 shows that lengths are signed words. It packs as four 0xff bytes.
    b.length[i] = i == 4 ? -1 : 6;
  }
  std::vector<uint8_t> expect = python_pack(
      "struct.pack(\"<II5I5I32s32s32s32s32s5i\", 7, 3, 100, 101, 102, 103, 104, 200, 201, 202, 203, 204, "
      "b\"line 1\", b\"line 2\", b\"line 3\", b\"line 4\", b\"line 5\", 6, 6, 6, 6, -1)");
  // Two words, five x, five y, five texts of 32 bytes and five lengths: 8 + 20 + 20 + 160 + 20 =
  // 228.
  ASSERT_EQ(expect.size(), 228u);
  EXPECT_EQ(bytes_of(&b, sizeof(b)), expect);
}

}  // namespace
