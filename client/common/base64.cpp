/*
 * Turns bytes into Base64 text in a fresh heap block, and turns such text back into bytes inside
 * the caller's own buffer. Both directions work in groups of three bytes and four characters, with
 * a shorter last group handled apart. Decoding in place works because a group is loaded completely
 * before its bytes are stored, and the write position never passes the read position.
 */
#include "base64.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One past the six-bit values 0 to 63, so padding cannot be mistaken for data.
constexpr int kPad = 64;
constexpr int kBad = -1;

int Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return kPad;
    return kBad;
}

} // namespace

char* Base64Encode(const void* data, int n)
{
    if (n < 0 || (n > 0 && !data))
        return nullptr;
    // More than the 4 * ceil(n / 3) + 1 bytes needed, for instance 22 against 5 when n is 1.
    // Widening n first keeps the product from overflowing int.
    size_t room = 2 * size_t(n) + 20;
    auto out = static_cast<char*>(std::malloc(room));
    if (!out)
        return nullptr;
    auto in = static_cast<const unsigned char*>(data);
    char* o = out;
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form 24 bits that are cut into four six-bit indexes: 4D 61 6E becomes
        // "TWFu".
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    *o = 0;
    return out;
}

int Base64Decode(char* text, int count)
{
    if (!text)
        return count > 0 ? -1 : 0;
    auto t = reinterpret_cast<unsigned char*>(text);
    int read = 0;
    int written = 0;
    while (read < count && t[read] != 0) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            if (count - read <= k)
                return -1;             // a group cut by count
            v[k] = Value(t[read + k]); // NUL is outside the alphabet
            if (v[k] == kBad || (v[k] == kPad && k < 2))
                return -1;
            // Leaves v[3] unset when the third place is padding, so v[2] must be tested before
            // v[3] below.
            if (v[k] == kPad)
                break;
        }
        if (v[2] == kPad) {
            t[written++] = uint8_t(v[0] << 2 | v[1] >> 4);
            // Padding ends the decoding, whatever text follows it.
            return written;
        }
        if (v[3] == kPad) {
            t[written++] = uint8_t(v[0] << 2 | v[1] >> 4);
            t[written++] = uint8_t(v[1] << 4 | v[2] >> 2);
            return written;
        }
        t[written++] = uint8_t(v[0] << 2 | v[1] >> 4);
        t[written++] = uint8_t(v[1] << 4 | v[2] >> 2);
        t[written++] = uint8_t(v[2] << 6 | v[3]);
        read += 4;
    }
    return written;
}
