// Code-page conversion: round trips, the ANSI code set, bad input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/codepage.h"

namespace {

// Checks conversion between UTF-8, wide strings, the ANSI code set and named code sets. Fixed
// cases pin exact bytes and counts, while the random ones check properties that must hold for
// whatever input is drawn. Wide strings are taken as UTF-32, one wchar_t per code point.
TEST(CodePage, Utf8AndWideRoundTrips)
{
    const std::wstring cases[] = {
        L"",
        L"plain ascii",
        L"caf\u00e9 \u20ac",
        L"\ud55c\uae00 \uce74\uba54\ub77c",
        std::wstring(1, static_cast<wchar_t>(0x1F600)) + L" emoji",
        std::wstring(L"nul\0inside", 10),
    };
    // The last case holds a NUL among its 10 characters, so the string conversions have to go by
    // length and not stop at the terminator.
    for (const auto& w : cases) {
        std::string u = pc::WideToUtf8(w);
        EXPECT_EQ(pc::Utf8ToWide(u), w);
        EXPECT_EQ(pc::AnsiToWide(u), w); // ANSI is UTF-8 unless set otherwise
        EXPECT_EQ(pc::WideToAnsi(w), u);
    }
    EXPECT_EQ(pc::WideToUtf8(L"\u20ac"), "\xE2\x82\xAC");
    // One wchar_t outside the basic plane becomes four UTF-8 bytes, with no surrogate pair in
    // between.
    EXPECT_EQ(pc::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x1F600))), "\xF0\x9F\x98\x80");
}

TEST(CodePage, RandomCodePointsRoundTrip)
{
    // The seed is fixed so that a failing round can be repeated.
    std::mt19937 rng(36);
    std::uniform_int_distribution<int> pick(1, 0x10FFFF);
    for (int round = 0; round < 200; ++round) {
        std::wstring w;
        for (int i = 0; i < 40; ++i) {
            int c = pick(rng);
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 0x41; // no lone surrogates in UTF-32
            w.push_back(static_cast<wchar_t>(c));
        }
        EXPECT_EQ(pc::Utf8ToWide(pc::WideToUtf8(w)), w);
    }
}

TEST(CodePage, RandomBytesNeverBreakTheConversion)
{
    std::mt19937 rng(8101);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 64);
    const char* sets[] = {"UTF-8", "CP949", "UTF-16LE"};
    for (int round = 0; round < 600; ++round) {
        std::string in(static_cast<std::size_t>(len(rng)), '\0');
        for (auto& c : in)
            c = static_cast<char>(byte(rng));
        std::wstring w = pc::Utf8ToWide(in);
        std::string back = pc::WideToUtf8(w);
        // What comes back is valid text: it converts again unchanged.
        EXPECT_EQ(pc::WideToUtf8(pc::Utf8ToWide(back)), back);
        // Every wide character, replacements included, uses up at least one input byte, so the
        // result cannot be longer than the input.
        EXPECT_LE(w.size(), in.size());
        // round % 3 gives each source set 200 of the 600 rounds; random lengths also feed UTF-16LE
        // odd byte counts.
        auto conv = pc::ConvertCodeSet(in, sets[round % 3], "UTF-8");
        ASSERT_TRUE(conv);
        EXPECT_EQ(pc::WideToUtf8(pc::Utf8ToWide(*conv)), *conv);
    }
}

TEST(CodePage, TheLikeNamedCallsCountAndCopyAsTheOriginalDoes)
{
    const char* text = "abc\xE2\x82\xAC";
    EXPECT_EQ(pc::MultiByteToWide(pc::kCpUtf8, text, -1, nullptr, 0), 5); // with the NUL
    // An explicit length adds no NUL: three ASCII bytes count as three characters.
    EXPECT_EQ(pc::MultiByteToWide(pc::kCpUtf8, text, 3, nullptr, 0), 3);
    wchar_t out[8] = {};
    EXPECT_EQ(pc::MultiByteToWide(pc::kCpAcp, text, -1, out, 8), 5);
    EXPECT_EQ(std::wstring(out), L"abc\u20ac");
    // Five characters are needed and two fit, so the call reports 0 and not a partial count.
    EXPECT_EQ(pc::MultiByteToWide(pc::kCpUtf8, text, -1, out, 2), 0); // too small
    char bytes[16] = {};
    // The euro sign takes three bytes in UTF-8, the exclamation mark one and the NUL one. In code
    // page 1252 the euro is the single byte 0x80, which makes three.
    EXPECT_EQ(pc::WideToMultiByte(pc::kCpUtf8, L"\u20ac!", -1, nullptr, 0), 5);
    EXPECT_EQ(pc::WideToMultiByte(1252, L"\u20ac!", -1, bytes, sizeof bytes), 3);
    EXPECT_STREQ(bytes, "\x80!");
    EXPECT_EQ(pc::MultiByteToWide(1252, "\x80", 1, out, 8), 1);
    EXPECT_EQ(out[0], L'\u20ac');
    EXPECT_EQ(pc::MultiByteToWide(12345, "x", 1, out, 8), 0); // unknown code page
}

TEST(CodePage, BadInputIsReplacedNotRefused)
{
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(pc::Utf8ToWide("a\xFF"
                             "b"),
              L"a\ufffd"
              L"b");
    // E2 82 is the start of a three-byte sequence; the cut-off pair gives one replacement, not
    // two.
    EXPECT_EQ(pc::Utf8ToWide("cut\xE2\x82"), L"cut\ufffd");
    wchar_t wbuf[4];
    EXPECT_EQ(pc::MultiByteToWide(pc::kCpUtf8, "\xC3", 1, wbuf, 4), 1);
    EXPECT_EQ(wbuf[0], L'\ufffd');
    // Not representable in the target: '?'.
    char b[8] = {};
    EXPECT_EQ(pc::WideToMultiByte(1252, L"\ud55c1", 2, b, sizeof b), 2);
    EXPECT_EQ(std::string(b, 2), "?1");
}

TEST(CodePage, TheProcessCanNameAnotherAnsiCodeSet)
{
    ASSERT_TRUE(pc::SetAnsiCodeSet("CP949"));
    const std::wstring korean = L"\ud55c\uae00";
    std::string cp949 = pc::WideToAnsi(korean);
    // Each syllable takes two bytes in CP949: C7 D1 and B1 DB.
    EXPECT_EQ(cp949, "\xC7\xD1\xB1\xDB");
    EXPECT_EQ(pc::AnsiToWide(cp949), korean);
    EXPECT_STREQ(pc::CodeSetOfCodePage(pc::kCpAcp), "CP949");
    EXPECT_FALSE(pc::SetAnsiCodeSet("NO-SUCH-CODESET"));
    // nullptr brings back the default. The setting is process-wide, so without this call later
    // tests would convert ANSI text as CP949.
    ASSERT_TRUE(pc::SetAnsiCodeSet(nullptr));
    EXPECT_STREQ(pc::CodeSetOfCodePage(pc::kCpAcp), "UTF-8");
    EXPECT_EQ(pc::AnsiToWide("\xED\x95\x9C"), L"\ud55c");
}

TEST(CodePage, CharsetsOfResponses)
{
    // The explicit length keeps the embedded NULs. In little-endian order the bytes 5C D5 are
    // U+D55C, which is ED 95 9C in UTF-8.
    auto utf8 = pc::ConvertCodeSet(std::string("h\0i\0\x5c\xd5", 6), "UTF-16LE", "UTF-8");
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, "hi\xED\x95\x9C");
    auto fromKr = pc::ConvertCodeSet("\xC7\xD1", "EUC-KR", "UTF-8");
    ASSERT_TRUE(fromKr);
    EXPECT_EQ(*fromKr, "\xED\x95\x9C");
    EXPECT_FALSE(pc::ConvertCodeSet("x", "NO-SUCH", "UTF-8"));
    auto bad = pc::ConvertCodeSet("a\xFF", "UTF-8", "UTF-16LE");
    ASSERT_TRUE(bad);
    // The bad byte becomes U+FFFD, stored low byte first as FD FF.
    EXPECT_EQ(*bad, std::string("a\0\xFD\xFF", 4));
    // A character the target cannot hold is one replacement, whatever its
    // UTF-8 length.
    auto latin = pc::ConvertCodeSet("caf\xC3\xA9 \xE2\x82\xAC!", "UTF-8", "ISO-8859-1");
    ASSERT_TRUE(latin);
    EXPECT_EQ(*latin, "caf\xE9 ?!");
}

} // namespace
