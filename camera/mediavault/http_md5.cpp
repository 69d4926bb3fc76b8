// MD5 message digest (RFC 1321) and the unique strings made from it.
#include <atomic>
#include <cstring>
#include <sys/time.h>

#include "http_util.h"
#include "kandor_host.h"

namespace {

// One 0x80 byte, the rest zero. The longest padding MD5Final asks for is 64 bytes, at index 56, so
// the array is just long enough.
constexpr uint8_t kPadding[64] = {0x80};
constexpr char kHex[] = "0123456789abcdef";

// n must stay within 1 to 31, because a shift by 32 is undefined. The values in kShift run from 4
// to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Left-rotation per step: each round of 16 steps repeats its own four amounts four times.
constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Mixes one 64-byte block into state. The block's words are put together byte by byte as
// little-endian, so neither the host's byte order nor the alignment of block matters; MD5Update
// relies on this when it passes pointers straight into the caller's data.
void md5_transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = F(b, c, d);
      g = i;
    } else if (i < 32) {
      f = G(b, c, d);
      // Each round reads all 16 words once, in its own order. Here i = 16 picks word 1 and i = 17
      // picks word 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = H(b, c, d);
      g = (3 * i + 5) % 16;
    } else {
      f = I(b, c, d);
      g = (7 * i) % 16;
    }
    // The four registers move round by one place per step. The old d is kept aside because it
    // becomes a, while the sum for b still needs the old a.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kSine[i] + x[g], kShift[i]);
    a = t;
  }
  // The block's result is added to the state it started from, modulo 2^32, which chains the blocks
  // together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Little-endian bytes of the words.
void md5_encode(uint8_t* out, const uint32_t* in, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    out[i * 4] = uint8_t(in[i]);
    out[i * 4 + 1] = uint8_t(in[i] >> 8);
    out[i * 4 + 2] = uint8_t(in[i] >> 16);
    out[i * 4 + 3] = uint8_t(in[i] >> 24);
  }
}

// Writes the high nibble of each byte first. out needs 33 bytes, for 32 digits and the terminator.
void to_hex(const uint8_t digest[16], char* out) {
  for (int i = 0; i < 16; ++i) {
    out[i * 2] = kHex[digest[i] >> 4];
    out[i * 2 + 1] = kHex[digest[i] & 15];
  }
  out[32] = 0;
}

// Shared by all threads that call MD5_GetString; the atomic increment hands each caller its own
// value until the 32 bits wrap.
std::atomic<uint32_t> g_counter{0};

}  // namespace

// Must run before the first MD5Update, and again before a context is reused, since MD5Final leaves
// it all zero.
void MD5Init(MD5Context* ctx) {
  if (!ctx) return;
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// Accepts the message in pieces of any size. Full blocks are hashed at once, and the remainder of
// up to 63 bytes waits in ctx->buffer for the next call. Null data is accepted only with length 0.
void MD5Update(MD5Context* ctx, const void* data, size_t length) {
  if (!ctx || (!data && length)) return;
  const auto* in = static_cast<const uint8_t*>(data);
  // count is in bits, so this is the number of bytes already waiting in the buffer: 520 bits are
  // 65 bytes, which gives index 1.
  size_t index = (ctx->count[0] >> 3) & 0x3F;
  uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + uint64_t(length) * 8;
  ctx->count[0] = uint32_t(bits);
  ctx->count[1] = uint32_t(bits >> 32);
  size_t part = 64 - index;
  size_t i = 0;
  // With 60 bytes waiting and 70 arriving, the first 4 complete the buffer, the next 64 are hashed
  // directly from the input, and the last 2 are stored at the start of the buffer.
  if (length >= part) {
    std::memcpy(&ctx->buffer[index], in, part);
    md5_transform(ctx->state, ctx->buffer);
    for (i = part; i + 63 < length; i += 64) md5_transform(ctx->state, &in[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&ctx->buffer[index], &in[i], length - i);
}

void MD5Final(uint8_t digest[16], MD5Context* ctx) {
  if (!ctx || !digest) return;
  uint8_t bits[8];
  // The message length has to be saved before padding, because the MD5Update calls below advance
  // count as well.
  md5_encode(bits, ctx->count, 2);
  size_t index = (ctx->count[0] >> 3) & 0x3f;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. Index 3 takes 53 bytes and
  // ends in the same block; index 60 takes 60 and runs into one more block (60 + 60 + 8 = 128).
  size_t pad = index < 56 ? 56 - index : 120 - index;
  MD5Update(ctx, kPadding, pad);
  MD5Update(ctx, bits, 8);
  md5_encode(digest, ctx->state, 4);
  std::memset(ctx, 0, sizeof *ctx);
}

// The null check comes before MD5Final, so a call without an output buffer leaves the context
// unfinished and still usable.
char* MD5End(MD5Context* ctx, char* out) {
  if (!ctx || !out) return nullptr;
  uint8_t digest[16];
  MD5Final(digest, ctx);
  to_hex(digest, out);
  return out;
}

char* MD5Data(const void* data, size_t length, char* out) {
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, data, length);
  return MD5End(&ctx, out);
}

int MD5_GetString(char* buffer, int n) {
  if (!buffer || n < 0 || n > 32) return 0;
  struct timeval tv;
  host_gettimeofday(&tv);
  // The counter keeps the hashed bytes different when two calls see the same microsecond.
  // fetch_add returns the old value, hence the + 1.
  uint32_t words[3] = {uint32_t(tv.tv_sec), uint32_t(tv.tv_usec), g_counter.fetch_add(1) + 1};
  uint8_t bytes[12];
  md5_encode(bytes, words, 3);
  // The full 33-byte text is built here first, because the caller's buffer may hold only n + 1
  // bytes.
  char hex[33];
  MD5Data(bytes, sizeof bytes, hex);
  std::memcpy(buffer, hex, size_t(n));
  buffer[n] = 0;
  return 1;
}
