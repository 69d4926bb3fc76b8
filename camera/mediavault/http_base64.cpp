// Base64 with the RFC 4648 alphabet.
#include "http_util.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for a byte outside the alphabet. That includes "=", so the decoder below needs no
// separate handling of padding.
constexpr int8_t value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return int8_t(c - 'A');
  if (c >= 'a' && c <= 'z') return int8_t(c - 'a' + 26);
  if (c >= '0' && c <= '9') return int8_t(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int Base64(const uint8_t* input, uint8_t* output, int length, int encode) {
  if (!input || !output || length <= 0) return 0;
  int o = 0;
  if (encode) {
    int i = 0;
    // Stops while one or two bytes are left over; those need padding and are encoded after the
    // loop.
    for (; i + 2 < length; i += 3) {
      uint32_t v = uint32_t(input[i]) << 16 | uint32_t(input[i + 1]) << 8 | input[i + 2];
      output[o++] = kAlphabet[v >> 18];
      output[o++] = kAlphabet[(v >> 12) & 63];
      output[o++] = kAlphabet[(v >> 6) & 63];
      output[o++] = kAlphabet[v & 63];
    }
    int rest = length - i;
    if (rest > 0) {
      // The missing low bytes count as zero. The single byte 0x4D gives v = 0x4D0000, whose top
      // two groups are 19 and 16, so the output is "TQ==".
      uint32_t v = uint32_t(input[i]) << 16 | (rest == 2 ? uint32_t(input[i + 1]) << 8 : 0);
      output[o++] = kAlphabet[v >> 18];
      output[o++] = kAlphabet[(v >> 12) & 63];
      output[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      output[o++] = '=';
    }
    return o;
  }
  uint32_t acc = 0;
  int k = 0;
  for (int i = 0; i < length; ++i) {
    int8_t v = value_of(input[i]);
    if (v < 0) continue;
    acc = acc << 6 | uint32_t(v);
    if (++k == 4) {
      output[o++] = uint8_t(acc >> 16);
      output[o++] = uint8_t(acc >> 8);
      output[o++] = uint8_t(acc);
      acc = 0;
      k = 0;
    }
  }
  // A last group of k characters carries k - 1 bytes.
  if (k >= 2) {
    // Moves the bits to where a full group would have them. "TQ" leaves acc = 1232 and k = 2;
    // shifted by 12 it is 0x4D0000, which yields the one byte 0x4D. A single leftover character
    // holds only 6 bits and yields nothing.
    acc <<= 6 * (4 - k);
    output[o++] = uint8_t(acc >> 16);
    if (k == 3) output[o++] = uint8_t(acc >> 8);
  }
  return o;
}
