// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Video depacketisers (see video_depack.h).
#include "video_depack.h"

#include <cstring>

#include "rtp_packet.h"
#include "sdp.h"

namespace {
// Assembles RTP payloads into whole video frames in one buffer and hands them to a sink. OnPacket
// checks the sequence number, then passes the packet to the handler for its codec; the handler
// appends to the buffer until the marker bit ends the frame, calls the sink and lets Stop clear
// the buffer. A lost packet throws away the partial frame and sets waitKeyFrame, which holds back
// output until a frame that can be decoded by itself. The bit reader and header parsers supply
// picture sizes and frame kinds, and CDecodeMjpeg rebuilds the JPEG header that RTP leaves out.
const unsigned char kStartCode[4] = {0, 0, 0, 1};
}

// ---------------------------------------------------------------- bit reader

std::uint32_t BitReader::Read(int n) {
  // The first bit read ends up highest: Read(4) on a fresh byte 0xB0 gives binary 1011, or 11.
  // Past the end zeros are shifted in, so the result still has n bits and the caller gets no
  // error.
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (p_ >= end_) {
      v <<= 1;
      continue;
    }
    --bitsLeft_;
    v = v << 1 | ((*p_ >> bitsLeft_) & 1u);
    if (bitsLeft_ == 0) {
      bitsLeft_ = 8;
      ++p_;
    }
  }
  return v;
}

// bitsLeft_ counts the unread bits of the current byte, so this moves by bytes instead of single
// bits. With 5 bits left, Skip(16) uses those 5, then a full byte, then 3 bits of the next, and
// again leaves 5.
void BitReader::Skip(int n) {
  while (n > 0 && p_ < end_) {
    if (n >= bitsLeft_) {
      n -= bitsLeft_;
      bitsLeft_ = 8;
      ++p_;
    } else {
      bitsLeft_ -= n;
      n = 0;
    }
  }
}

// Exp-Golomb code: count the zeros before the first 1, then read that many more bits. For 00101
// there are two zeros and the next two bits are 01, so the value is 3 + 1 = 4.
std::uint32_t BitReader::ReadUE() {
  int zeros = 0;
  while (zeros < 32 && !AtEnd() && Read(1) == 0) ++zeros;
  // Shifting a 32-bit value by 32 is undefined, so such a code yields the largest value, which the
  // range checks in ReadH264Sps reject.
  if (zeros >= 32) return 0xFFFFFFFFu;
  return (1u << zeros) - 1 + Read(zeros);
}

// Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2. The overflow value of ReadUE is odd, and k +
// 1 wraps to 0, so it comes out as 0.
std::int32_t BitReader::ReadSE() {
  std::uint32_t k = ReadUE();
  if (k & 1) return static_cast<std::int32_t>((k + 1) / 2);
  return -static_cast<std::int32_t>(k / 2);
}

// ---------------------------------------------------------------- H.264 SPS

int ReadH264Sps(const unsigned char* data, std::size_t length, int* width, int* height) {
  // The fields have variable length, so each one ahead of the size must be read or skipped
  // exactly, even when its value is not needed. The outputs are written only on success.
  if (!data || length < 4) return 0;
  BitReader r(data, length);
  std::uint32_t profile = r.Read(8);
  r.Skip(16);
  r.ReadUE();
  // These profiles carry chroma format, bit depths and optional scaling lists here. For the others
  // the next field follows directly, so reading the block for them would shift everything after
  // it.
  if (profile == 44 || profile == 100 || profile == 110 || profile == 122 || profile == 244 ||
      profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135 || profile == 83 || profile == 86) {
    std::uint32_t chroma = r.ReadUE();
    if (chroma == 3) r.Skip(1);
    r.ReadUE();
    r.ReadUE();
    r.Skip(1);
    if (r.Read(1)) {
      int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (!r.Read(1)) continue;
        // The first six lists are 4x4 (16 entries), the rest 8x8 (64 entries).
        int size = i < 6 ? 16 : 64;
        int last = 8, next = 8;
        for (int j = 0; j < size && !r.AtEnd(); ++j) {
          // A list is coded as differences, and a next of 0 means no more are stored: from last =
          // 8, a difference of -8 gives 0 and the remaining entries take no bits. The values serve
          // only to find where the list ends.
          if (next != 0) next = (last + r.ReadSE() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  r.ReadUE();
  std::uint32_t pocType = r.ReadUE();
  if (pocType == 0) {
    r.ReadUE();
  } else if (pocType == 1) {
    r.Skip(1);
    r.ReadSE();
    r.ReadSE();
    std::uint32_t n = r.ReadUE();
    // The cap of 256 keeps a damaged count, up to 0xFFFFFFFF, from spinning through the loop.
    for (std::uint32_t i = 0; i < n && i < 256; ++i) r.ReadSE();
  }
  r.ReadUE();
  r.Skip(1);
  std::uint32_t wmbs = r.ReadUE();
  std::uint32_t hmaps = r.ReadUE();
  // Checked before the multiplication, which also catches the overflow value of ReadUE.
  if (wmbs > 1024 || hmaps > 1024) return 0;
  long w = (static_cast<long>(wmbs) + 1) * 16;
  long h;
  // A set bit means frame macroblocks only, so the height counts rows of 16 lines. Otherwise it
  // counts rows of field pairs, 32 lines each, and one more flag follows.
  if (r.Read(1)) {
    h = (static_cast<long>(hmaps) + 1) * 16;
  } else {
    h = (static_cast<long>(hmaps) + 1) * 32;
    r.Skip(1);
  }
  r.Skip(1);
  // Cropping trims the macroblock-aligned size in steps of two pixels. For 1080 lines, hmaps is
  // 67, giving 68 * 16 = 1088, and a bottom crop of 4 removes 8.
  if (r.Read(1)) {
    std::uint32_t left = r.ReadUE(), right = r.ReadUE(), top = r.ReadUE(), bottom = r.ReadUE();
    if (left > 8192 || right > 8192 || top > 8192 || bottom > 8192) return 0;
    w -= 2L * (left + right);
    h -= 2L * (top + bottom);
  }
  r.Read(1);
  // Sizes a real stream cannot have are not taken.
  if (w < 16 || w > 8192 || h < 16 || h > 8192) return 0;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return 1;
}

// ---------------------------------------------------------------- MPEG-4

int ReadMpeg4Vol(const unsigned char* f, std::size_t length, int* width, int* height) {
  std::size_t i = 0;
  // Looks for the start code 00 00 01 followed by 20 to 2F. Adding 5 to i, rather than subtracting
  // it from length, keeps short input from wrapping the unsigned value.
  for (; i + 5 < length; ++i)
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] >= 0x20 && f[i + 3] <= 0x2F) break;
  if (i + 5 >= length) return 0;
  BitReader r(f + i + 4, length - i - 4);
  r.Skip(1);
  r.Skip(8);
  int verid = 1;
  if (r.Read(1)) {
    verid = static_cast<int>(r.Read(4));
    r.Skip(3);
  }
  if (r.Read(4) == 15) r.Skip(16);
  if (r.Read(1)) {
    r.Skip(2);
    r.Skip(1);
    if (r.Read(1)) {
      // The 79 bits of the optional buffer parameters, marker bits included.
      r.Skip(16); r.Skip(16); r.Skip(16); r.Skip(3); r.Skip(11); r.Skip(1); r.Skip(16);
    }
  }
  std::uint32_t shape = r.Read(2);
  if (shape == 3 && verid != 1) r.Skip(4);
  // A marker bit that must be 1. Since reads past the end give 0, a truncated header fails here
  // too.
  if (r.Read(1) == 0) return 0;
  std::uint32_t resolution = r.Read(16);
  if (r.Read(1) == 0) return 0;
  if (r.Read(1)) {
    int bits = 1;
    // The field that follows is as wide as resolution - 1 needs, at least one bit. A resolution of
    // 25 gives 24, hence 5 bits; 30000 gives 29999, hence 15 bits.
    if (resolution > 1) {
      bits = 0;
      for (std::uint32_t v = resolution - 1; v; v >>= 1) ++bits;
    }
    r.Skip(bits);
  }
  // Other shapes carry no size here, so the call succeeds with width and height untouched; callers
  // must preset them, as Mpeg4Packet does with zeros.
  if (shape != 0) return 1;
  r.Skip(1);
  int w = static_cast<int>(r.Read(13));
  r.Skip(1);
  int h = static_cast<int>(r.Read(13));
  r.Skip(1);
  *width = w;
  *height = h;
  return 1;
}

// The coding type is the top two bits of the byte after 00 00 01 B6, so 0x56 gives 1. The loop
// bound keeps that byte readable, and kind is left alone when nothing is found.
int FindVopType(const unsigned char* f, std::size_t length, int* kind) {
  for (std::size_t i = 0; i + 4 < length; ++i) {
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0xB6) {
      *kind = f[i + 4] >> 6;
      return 1;
    }
  }
  return 0;
}

// The trailer is looked for only in the last 27 bytes, and only if the upper half of optionWord is
// zero. It must begin with the user-data start code 00 00 01 B2, otherwise no flags are set.
std::uint8_t ReadEventTrailer(std::uint32_t optionWord, const unsigned char* f, std::size_t length) {
  std::uint8_t flags = 0;
  if ((optionWord >> 16) != 0 || length < 27) return 0;
  const unsigned char* t = f + length - 27;
  if (t[0] == 0 && t[1] == 0 && t[2] == 1 && t[3] == 0xB2) {
    if (t[6] & 1) flags |= 2;
    if (t[9] & 3) flags |= 1;
  }
  return flags;
}

// ---------------------------------------------------------------- JPEG

namespace {

// Maps a zigzag position to its row-by-row index: position 2 is entry 8, the start of the second
// row. MakeTables needs it because JPEG stores quantisation tables in zigzag order.
const unsigned char kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// ITU-T T.81 Annex K.1, natural order.
const unsigned char kLumaQ[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned char kChromaQ[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Annex K.3 typical Huffman tables.
const unsigned char kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const unsigned char kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const unsigned char kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// In these Bits tables entry i is the number of codes that are i + 1 bits long. The entries must
// add up to the length of the matching value table, 162 here and 12 for the DC tables.
const unsigned char kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const unsigned char kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
const unsigned char kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const unsigned char kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

// Appends big-endian data at p and moves p on. It knows no end, so the destination must have room
// for everything written.
struct Writer {
  unsigned char* p;
  void B(unsigned v) { *p++ = static_cast<unsigned char>(v); }
  void W(unsigned v) { B(v >> 8); B(v & 0xFF); }
  void Bytes(const unsigned char* s, std::size_t n) { std::memcpy(p, s, n); p += n; }
};

void WriteHuffman(Writer& w, unsigned cls, const unsigned char* bits, const unsigned char* values,
                  std::size_t count) {
  w.W(0xFFC4);
  // A JPEG segment length counts its own two bytes but not the marker: 31 for 12 values, 181 for
  // 162.
  w.W(static_cast<unsigned>(2 + 1 + 16 + count));
  w.B(cls);
  w.Bytes(bits, 16);
  w.Bytes(values, count);
}

// The fixed header image: 623 bytes, or 629 with the restart marker segment.
void BuildTemplate(unsigned char* out, bool restart) {
  // BuildHeader patches this image at fixed offsets, so adding, removing or resizing a segment
  // means changing those offsets and GetHeaderLength as well. The size and tables written here are
  // placeholders, replaced before the header is returned.
  Writer w{out};
  w.W(0xFFD8);
  w.W(0xFFE0); w.W(16);
  // Five bytes, because the identifier includes its terminating zero.
  w.Bytes(reinterpret_cast<const unsigned char*>("JFIF"), 5);
  w.B(1); w.B(1); w.B(0); w.W(1); w.W(1); w.B(0); w.B(0);
  unsigned char luma[64], chroma[64];
  CDecodeMjpeg::MakeTables(75, luma, chroma);
  w.W(0xFFDB); w.W(67); w.B(0); w.Bytes(luma, 64);
  w.W(0xFFDB); w.W(67); w.B(1); w.Bytes(chroma, 64);
  w.W(0xFFC0); w.W(17); w.B(8); w.W(240); w.W(320); w.B(3);
  w.B(1); w.B(0x22); w.B(0);
  w.B(2); w.B(0x11); w.B(1);
  w.B(3); w.B(0x11); w.B(1);
  WriteHuffman(w, 0x00, kDcLumaBits, kDcValues, 12);
  WriteHuffman(w, 0x10, kAcLumaBits, kAcLumaValues, 162);
  WriteHuffman(w, 0x01, kDcChromaBits, kDcValues, 12);
  WriteHuffman(w, 0x11, kAcChromaBits, kAcChromaValues, 162);
  // The restart segment sits after everything that gets patched except its own value at 613, so
  // the other offsets hold with or without it. Its 6 bytes are the difference between 623 and 629.
  if (restart) { w.W(0xFFDD); w.W(4); w.W(0); }
  w.W(0xFFDA); w.W(12); w.B(3);
  w.B(1); w.B(0x00);
  w.B(2); w.B(0x11);
  w.B(3); w.B(0x11);
  w.B(0); w.B(63); w.B(0);
}

}  // namespace

CDecodeMjpeg::CDecodeMjpeg() {
  std::memset(header_, 0, sizeof header_);
  std::memset(tables_, 0, sizeof tables_);
}

// Scales the base tables by quality and writes them in zigzag order. Quality 50 gives factor 100
// and leaves them unchanged; 75 gives factor 50, so the first luma entry is (16 * 50 + 50) / 100 =
// 8. Results are held to 1..255, as a divisor of zero is invalid and entries are one byte.
void CDecodeMjpeg::MakeTables(int q, unsigned char* luma, unsigned char* chroma) {
  if (q < 1) q = 1;
  if (q > 99) q = 99;
  int factor = q < 50 ? 5000 / q : 200 - 2 * q;
  for (int i = 0; i < 64; ++i) {
    int l = (kLumaQ[kZigzag[i]] * factor + 50) / 100;
    int c = (kChromaQ[kZigzag[i]] * factor + 50) / 100;
    luma[i] = static_cast<unsigned char>(l < 1 ? 1 : l > 255 ? 255 : l);
    chroma[i] = static_cast<unsigned char>(c < 1 ? 1 : c > 255 ? 255 : c);
  }
}

// All length checks come before the first member is changed, so a rejected packet leaves the
// remembered values as they were. Change flags: 1 type, 2 tables, 4 width, 8 height, 0x10 restart
// interval, 0x20 template to be rebuilt.
int CDecodeMjpeg::ReadPayloadHeader(const unsigned char* p, std::size_t length) {
  if (length < 8) return -1;
  std::uint8_t type = p[4], q = p[5];
  // Types from 64 up have a 4-byte restart header after the 8-byte main header.
  int skip = type >= 64 ? 12 : 8;
  if (length < static_cast<std::size_t>(skip)) return -1;
  int tables = 0;
  bool keep = false;
  std::size_t tableLength = 0;
  if (q >= 128) {
    if (length < static_cast<std::size_t>(skip) + 4) return -1;
    const unsigned char* t = p + skip;
    if (t[1] != 0) return -1;   // 16-bit tables: not carried by baseline JPEG
    tableLength = static_cast<std::size_t>(t[2] << 8 | t[3]);
    if (tableLength == 0) {
      keep = true;   // the tables came with an earlier frame
      if (!haveReceivedTables_) return -1;
    } else if (tableLength == 64) {
      tables = 1;
    } else if (tableLength >= 128) {
      tables = 2;
    } else {
      return -1;
    }
    if (length < static_cast<std::size_t>(skip) + 4 + tableLength) return -1;
    // Steps over the whole table block, its 4-byte header included, even if it is longer than the
    // 128 bytes that are used.
    skip += 4 + static_cast<int>(tableLength);
  }
  int flags = initialized_ ? 0 : 0x7F;
  if (type != type_) { flags |= 1; type_ = type; }
  if (q != q_ || q == 255) { flags |= 2; q_ = q; }
  // Sizes travel in units of 8 pixels, so 40 means 320 and the largest possible is 2040.
  int w = p[6] * 8, h = p[7] * 8;
  if (w != width_) { flags |= 4; width_ = w; }
  if (h != height_) { flags |= 8; height_ = h; }
  std::uint16_t ri = type >= 64 ? static_cast<std::uint16_t>(p[8] << 8 | p[9]) : 0;
  if (ri != restartInterval_) {
    // If both intervals are nonzero, only the value needs patching. A change from or to zero adds
    // or removes the restart segment, so the template must be built again.
    flags |= (ri && restartInterval_) ? 0x10 : 0x30;
    restartInterval_ = ri;
  }
  skip_ = skip;
  tableCount_ = tables;
  keepTables_ = keep ? 1 : 0;
  return flags;
}

// The returned pointer refers to header_, which the next call overwrites. GetHeaderLength and
// GetSkip describe the same packet and must be read after this call.
const unsigned char* CDecodeMjpeg::BuildHeader(const unsigned char* p, std::size_t length) {
  int flags = ReadPayloadHeader(p, length);
  if (flags < 0) return nullptr;
  // The tables are refreshed for every frame, because a packet may bring new ones under an
  // unchanged Q.
  flags |= 2;
  if (flags & 0x20) {
    BuildTemplate(header_, restartInterval_ != 0);
    flags |= 0x1F;   // a fresh template takes every value
  }
  // Past the main header, the restart header if present, and the 4-byte table header.
  int tablesAt = p[4] >= 64 ? 16 : 12;
  if (tableCount_ == 1) {
    // One table serves both components.
    std::memcpy(tables_, p + tablesAt, 64);
    std::memcpy(tables_ + 64, p + tablesAt, 64);
    haveReceivedTables_ = 1;
  } else if (tableCount_ == 2) {
    std::memcpy(tables_, p + tablesAt, 128);
    haveReceivedTables_ = 1;
  }
  if (restartInterval_ && (flags & 0x10)) {
    header_[613] = static_cast<unsigned char>(restartInterval_ >> 8);
    header_[614] = static_cast<unsigned char>(restartInterval_ & 0xFF);
  }
  // Offsets into the template: height at 163, width at 165, the two tables at 25 and 94, and the
  // sampling factors of the first component at 169.
  if (flags & 8) { header_[163] = static_cast<unsigned char>(height_ >> 8); header_[164] = height_ & 0xFF; }
  if (flags & 4) { header_[165] = static_cast<unsigned char>(width_ >> 8); header_[166] = width_ & 0xFF; }
  if (flags & 2) {
    // Tables received (now or earlier, for Q 128 and above) are used as they are.
    if (tableCount_ == 0 && !keepTables_) MakeTables(q_, tables_, tables_ + 64);
    std::memcpy(header_ + 25, tables_, 64);
    std::memcpy(header_ + 94, tables_ + 64, 64);
  }
  // Odd types are 4:2:0 (0x22, luma doubled both ways), even types 4:2:2 (0x21, doubled across
  // only).
  if (flags & 1) header_[169] = (type_ & 1) ? 0x22 : 0x21;
  initialized_ = 1;
  return header_;
}

// ---------------------------------------------------------------- sessions

VideoDepacketiser::VideoDepacketiser() = default;
VideoDepacketiser::~VideoDepacketiser() = default;

// Clears only what belongs to the frame being assembled. The key-frame wait, picture size,
// haveSps_, lastNalType_ and the JPEG builder must outlive a frame and stay.
void VideoDepacketiser::Stop() {
  started_ = false;
  buffer_.clear();
  fuActive_ = false;
  hasIdr_ = hasSlice_ = hasSps_ = false;
  firstNal_ = -1;
}

void VideoDepacketiser::OnPacket(const RTPPacket& p, const MediaTrack& t, bool udp, bool checkSequence,
                                 VideoFrameSink* sink) {
  if (checkSequence && !SequenceInOrder(&expectedSeq_, p.sequenceNumber)) {
    waitKeyFrame = 1;
    Stop();
    // For the other codecs the packet that reveals the gap is dropped as well. JPEG over UDP goes
    // on with it, since it may be the first packet of a new picture; if it is not, JpegPacket
    // drops it because started_ is now false.
    if (t.codec != kFrameJpeg || !udp) return;
  }
  // The handlers read the first byte and convert the length to unsigned, so an empty or negative
  // one must not reach them.
  if (p.payloadLength <= 0) return;
  switch (t.codec) {
    case kFrameH264: H264Packet(p, t, udp, sink); break;
    case kFrameMpeg4: Mpeg4Packet(p, sink); break;
    case kFrameJpeg: JpegPacket(p, udp, sink); break;
    default: break;
  }
}

void VideoDepacketiser::H264AppendNal(const unsigned char* nal, std::size_t n) {
  if (n == 0) return;
  int type = nal[0] & 0x1F;
  // The first unit's type decides how a buffer without a slice is classified, so later units must
  // not overwrite it.
  if (firstNal_ < 0) firstNal_ = type;
  if (type == 5) hasIdr_ = true;
  if (type >= 1 && type <= 5) hasSlice_ = true;
  if (type == 7) {
    hasSps_ = true;
    int w = 0, h = 0;
    if (ReadH264Sps(nal + 1, n - 1, &w, &h)) { width = w; height = h; }
    haveSps_ = true;
  }
  buffer_.insert(buffer_.end(), kStartCode, kStartCode + 4);
  buffer_.insert(buffer_.end(), nal, nal + n);
}

void VideoDepacketiser::H264Packet(const RTPPacket& p, const MediaTrack& t, bool udp, VideoFrameSink* sink) {
  const unsigned char* d = p.payload;
  std::size_t n = static_cast<std::size_t>(p.payloadLength);
  if (!started_) { Stop(); started_ = true; }
  int type = d[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    fuActive_ = false;
    H264AppendNal(d, n);
  } else if (type == 24) {
    std::size_t i = 1;
    while (i + 2 <= n) {
      std::size_t size = static_cast<std::size_t>(d[i] << 8 | d[i + 1]);
      i += 2;
      // A bad size ends the walk, but units already appended are kept.
      if (size == 0 || size > n - i) break;
      H264AppendNal(d + i, size);
      i += size;
    }
  } else if (type == 28) {
    if (n < 3) return;
    // Rebuilds the NAL header from the top three bits of the indicator and the type in the
    // fragment header: 0x7C and 0x85 give 0x65, an IDR slice.
    unsigned char header = static_cast<unsigned char>((d[0] & 0xE0) | (d[1] & 0x1F));
    if (d[1] & 0x80) {
      // Only the header byte goes through H264AppendNal, which writes the start code and sets the
      // flags. The fragment data must then follow without another start code.
      H264AppendNal(&header, 1);
      buffer_.insert(buffer_.end(), d + 2, d + n);
      // Fragments are accepted only after their start fragment; otherwise the tail of a unit would
      // be joined to unrelated data.
      fuActive_ = true;
    } else if (fuActive_) {
      buffer_.insert(buffer_.end(), d + 2, d + n);
    }
    if (d[1] & 0x40) {
      fuActive_ = false;
    }
  } else {
    return;
  }
  if (buffer_.size() > kAssemblerLimit) {
    Stop();
    return;
  }
  if (!p.marker) return;
  if (buffer_.empty() || firstNal_ < 0) { Stop(); return; }

  VideoFrame f;
  f.frameType = kFrameH264;
  f.rtpTimestamp = p.timestamp;
  if (hasIdr_) {
    f.videoKind = kKindIdr;
  } else if (!hasSlice_) {
    f.videoKind = firstNal_ == 7 ? kKindSps : firstNal_ == 8 ? kKindPps : (firstNal_ == 6 && udp) ? kKindSei : kKindOther;
  } else {
    f.videoKind = kKindOther;
    // Byte 4 is the header of the first unit and byte 5 its first payload byte. An access unit
    // delimiter with 0x10 there announces intra slices only, so over a non-UDP transport the
    // picture counts as a key picture.
    if (!udp && firstNal_ == 9 && buffer_.size() > 5 && buffer_[5] == 0x10) f.videoKind = kKindIdr;
  }
  if (f.videoKind == kKindIdr) waitKeyFrame = 0;
  f.mediaKind = hasSlice_ ? 0 : 2;

  bool setupSent = false;
  // No SPS has arrived in the stream yet, so the track's parameter sets provide the size. The
  // offset 5 passes a 4-byte start code and the NAL header. Setting haveSps_ makes this run at
  // most once.
  if (!haveSps_ && t.config.size() >= 6) {
    haveSps_ = true;
    int w = 0, h = 0;
    if (ReadH264Sps(t.config.data() + 5, t.config.size() - 5, &w, &h)) { width = w; height = h; }
    if (sink && !waitKeyFrame) {
      VideoFrame s = f;
      s.width = width; s.height = height;
      s.data = t.config.data();
      s.length = static_cast<std::uint32_t>(t.config.size());
      s.mediaKind = 2;
      s.videoKind = kKindSps;
      s.setupData = true;
      sink->OnVideoFrame(s);
      setupSent = true;
    }
  }
  f.width = width;
  f.height = height;
  if (sink && haveSps_ && !waitKeyFrame) {
    // Repeats the parameter sets before an IDR picture that brings no SPS itself, unless they were
    // just sent above or the last delivered buffer began with a PPS (type 8).
    if (!setupSent && !t.config.empty() && hasIdr_ && !hasSps_ && lastNalType_ != 8) {
      VideoFrame s = f;
      s.data = t.config.data();
      s.length = static_cast<std::uint32_t>(t.config.size());
      s.mediaKind = 2;
      s.videoKind = kKindSps;
      s.setupData = true;
      sink->OnVideoFrame(s);
    }
    f.data = buffer_.data();
    f.length = static_cast<std::uint32_t>(buffer_.size());
    sink->OnVideoFrame(f);
    // Must be taken before Stop empties the buffer.
    lastNalType_ = buffer_[4] & 0x1F;
  }
  Stop();
}

void VideoDepacketiser::Mpeg4Packet(const RTPPacket& p, VideoFrameSink* sink) {
  if (!started_) { buffer_.clear(); started_ = true; }
  buffer_.insert(buffer_.end(), p.payload, p.payload + p.payloadLength);
  if (buffer_.size() > kAssemblerLimit) { Stop(); return; }
  if (!p.marker) return;
  VideoFrame f;
  f.frameType = kFrameMpeg4;
  f.rtpTimestamp = p.timestamp;
  f.eventFlags = ReadEventTrailer(optionWord, buffer_.data(), buffer_.size());
  // Only a frame that begins with the sequence start code 00 00 01 B0 ends the key-frame wait.
  // This also keeps back the remainder of a frame whose beginning was lost, as it is collected up
  // to the marker like any other.
  if (buffer_.size() >= 4 && buffer_[0] == 0 && buffer_[1] == 0 && buffer_[2] == 1 && buffer_[3] == 0xB0) {
    int w = 0, h = 0;
    if (ReadMpeg4Vol(buffer_.data(), buffer_.size(), &w, &h) && w > 0 && h > 0) { width = w; height = h; }
    waitKeyFrame = 0;
  }
  int kind = 0;
  if (FindVopType(buffer_.data(), buffer_.size(), &kind)) f.videoKind = kind;
  f.width = width;
  f.height = height;
  if (!waitKeyFrame && sink) {
    f.data = buffer_.data();
    f.length = static_cast<std::uint32_t>(buffer_.size());
    sink->OnVideoFrame(f);
  }
  Stop();
}

void VideoDepacketiser::JpegPacket(const RTPPacket& p, bool /*udp*/, VideoFrameSink* sink) {
  const unsigned char* d = p.payload;
  std::size_t n = static_cast<std::size_t>(p.payloadLength);
  if (n < 8) return;
  std::size_t headers = d[4] >= 64 ? 12 : 8;
  if (n < headers) return;
  // Only zero or nonzero matters: zero opens a picture, and later fragments are appended in
  // arrival order.
  std::uint32_t offset = static_cast<std::uint32_t>(d[1] << 16 | d[2] << 8 | d[3]);
  if (offset == 0) {
    if (!jpeg_) jpeg_ = std::make_unique<CDecodeMjpeg>();
    const unsigned char* header = jpeg_->BuildHeader(d, n);
    // With started_ cleared, the remaining fragments of this picture are ignored too.
    if (!header) { Stop(); return; }
    width = jpeg_->width();
    height = jpeg_->height();
    buffer_.assign(header, header + jpeg_->GetHeaderLength());
    started_ = true;
    // A JPEG picture depends on no other, so any first packet ends the wait.
    waitKeyFrame = 0;
    // The first packet may also carry tables, so its scan data begins later than the 8 or 12 bytes
    // assumed for the following ones.
    headers = static_cast<std::size_t>(jpeg_->GetSkip());
  } else if (!started_) {
    return;
  }
  buffer_.insert(buffer_.end(), d + headers, d + n);
  if (buffer_.size() > kAssemblerLimit) { Stop(); return; }
  if (!p.marker) return;
  VideoFrame f;
  f.frameType = kFrameJpeg;
  f.rtpTimestamp = p.timestamp;
  f.width = width;
  f.height = height;
  f.data = buffer_.data();
  f.length = static_cast<std::uint32_t>(buffer_.size());
  if (!waitKeyFrame && sink) sink->OnVideoFrame(f);
  Stop();
}
