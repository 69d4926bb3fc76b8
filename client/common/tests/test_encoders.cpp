/*
 * Checks the Base64 and MD5 routines against known vectors, against OpenSSL on random input and on
 * malformed or missing input. Encoding returns a new string that the caller frees, while decoding
 * overwrites its input and returns the byte count, or -1 for bad text. An MD5 context goes through
 * MD5Init, any number of MD5Update calls and MD5Final, which writes the digest and wipes the
 * context.
 */
#include "base64.h"
#include "md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Frees the encoder's block with std::free once it is copied. A null result fails the check and
// then becomes an empty string, because building a std::string from null is undefined.
std::string Encode(const std::string& in)
{
    char* out = Base64Encode(in.data(), int(in.size()));
    EXPECT_NE(out, nullptr);
    std::string s = out ? out : "";
    std::free(out);
    return s;
}

TEST(Base64, EncodeTable)
{
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        // RFC 4648 section 10
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"admin:1234", "YWRtaW46MTIzNA=="},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Encode(r.in), r.out) << r.in;
    // The length is given because the input ends in a NUL. Its 24 bits split into 63, 63, 56 and
    // 0, which encode as "//4A".
    EXPECT_EQ(Encode(std::string("\xff\xfe\x00", 3)), "//4A");
    EXPECT_EQ(Base64Encode(nullptr, 3), nullptr);
    EXPECT_EQ(Base64Encode("x", -1), nullptr);
}

TEST(Base64, DecodeTable)
{
    using namespace std::string_literals;
    struct Row {
        std::string in;
        // -1 stands for the whole string and is replaced before the call; the decoder itself never
        // gets it.
        int count;
        int result;
        std::string out;
    };
    // Text is decoded in groups of four. A group cut short is an error, as "Zm9vYm" with count 6
    // shows, but "=" in third place finishes the group without a fourth character, so "QQ=" is
    // accepted.
    const Row rows[] = {
        {"Zm9vYmFy", -1, 6, "foobar"},
        {"Zg==", -1, 1, "f"},
        {"Zm8=", -1, 2, "fo"},
        {"QQ=x", -1, 1, "A"}, // "=" third ends the decoding
        {"QQ=", -1, 1, "A"},
        {"Zm9vYmFy", 4, 3, "foo"},    // only the groups begun below count
        {"Zm9v\0Zm9v"s, 9, 3, "foo"}, // a NUL between groups ends it
        {"", -1, 0, ""},
        {"Zm*v", -1, -1, ""},
        {"Zm9v*A==", -1, -1, ""},
        {"*", -1, -1, ""},
        {"=AAA", -1, -1, ""},
        {"A=AA", -1, -1, ""},
        {"Zm\0v"s, 4, -1, ""}, // NUL inside a group
        {"Zm9", -1, -1, ""},   // a group cut by the end
        {"Zm9vYm", 6, -1, ""},
        {"Zm9v YmFy", -1, -1, ""},
    };
    for (const Row& r : rows) {
        // The decoder writes over its input, so it gets a writable copy. The NUL added below isn't
        // part of count.
        std::vector<char> buf(r.in.begin(), r.in.end());
        buf.push_back(0);
        int count = r.count < 0 ? int(r.in.size()) : r.count;
        int n = Base64Decode(buf.data(), count);
        EXPECT_EQ(n, r.result) << r.in;
        if (n > 0) {
            EXPECT_EQ(std::string(buf.data(), size_t(n)), r.out) << r.in;
        }
    }
    EXPECT_EQ(Base64Decode(nullptr, 4), -1);
}

// Our encoder against OpenSSL's on random inputs, and our decoder back.
TEST(Base64, EqualsOpenSslOnRandomInput)
{
    std::mt19937 rng(8102);
    for (int round = 0; round < 3000; ++round) {
        std::string in(rng() % 300, '\0');
        for (char& c : in)
            c = char(rng());
        // Room for four characters per group of three bytes begun, plus the NUL that
        // EVP_EncodeBlock adds: 299 bytes need 400 + 1.
        std::vector<unsigned char> ref(4 * (in.size() / 3 + 1) + 1);
        int refLen = EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
        std::string ours = Encode(in);
        ASSERT_EQ(ours, std::string(reinterpret_cast<char*>(ref.data()), size_t(refLen)));

        // Exact-size copy: the decoder never reads past count.
        std::vector<char> buf(ours.begin(), ours.end());
        // For an empty input data() may be null, so a null pointer with count 0 has to give 0,
        // although null with count 4 gives -1.
        int n = Base64Decode(buf.data(), int(buf.size()));
        ASSERT_EQ(n, int(in.size()));
        ASSERT_EQ(std::string(buf.data(), size_t(n)), in);
    }
}

std::string Hex(const unsigned char* d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The high half comes first: 0xd4 becomes "d4". The bytes are unsigned, so the shift stays
        // within the 16 digits.
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string Md5Hex(const std::string& in)
{
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, in.data(), unsigned(in.size()));
    unsigned char d[16];
    MD5Final(d, &c);
    return Hex(d, 16);
}

TEST(MD5, Rfc1321Vectors)
{
    struct Row {
        const char* in;
        const char* digest;
    };
    // MD5 works on 64-byte blocks and needs at least 9 bytes of padding. The 62-byte row therefore
    // spills its padding into a second block, and the 80-byte row fills one block with data and
    // starts another.
    const Row rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Md5Hex(r.in), r.digest) << r.in;
}

TEST(MD5, FinalClearsContext)
{
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, "abc", 3);
    unsigned char d[16];
    MD5Final(d, &c);
    MD5Context zero;
    std::memset(&zero, 0, sizeof zero);
    // memcmp also compares padding bytes, so MD5Final has to zero the whole object and not just
    // its fields.
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
}

// Random inputs fed in random pieces, against OpenSSL's MD5.
TEST(MD5, EqualsOpenSslOnRandomInput)
{
    std::mt19937 rng(1321);
    for (int round = 0; round < 2000; ++round) {
        std::string in(rng() % 1000, '\0');
        for (char& c : in)
            c = char(rng());
        MD5Context c;
        MD5Init(&c);
        size_t at = 0;
        while (at < in.size()) {
            // Pieces run from 0 to 129 bytes, so updates may be empty, stop inside a 64-byte block
            // or span two of them. A zero piece makes no progress and the loop draws again.
            size_t piece = std::min<size_t>(in.size() - at, rng() % 130);
            MD5Update(&c, in.data() + at, unsigned(piece));
            at += piece;
        }
        unsigned char ours[16];
        MD5Final(ours, &c);
        unsigned char ref[EVP_MAX_MD_SIZE];
        unsigned refLen = 0;
        ASSERT_EQ(EVP_Digest(in.data(), in.size(), ref, &refLen, EVP_md5(), nullptr), 1);
        ASSERT_EQ(refLen, 16u);
        ASSERT_EQ(Hex(ours, 16), Hex(ref, 16)) << in.size();
    }
}

} // namespace
