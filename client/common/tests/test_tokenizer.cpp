// The tables of this file are laid out by hand, a row a line.
// clang-format off
#include "text_tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Tries each byte value against a condition written out anew, so a wrong entry is reported by its
// index. Entries count as flags: only zero or nonzero matters.
TEST(TextTokenizer, StopTables)
{
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(LineEndStops[c] != 0, c == 10 || c == 13) << c;
        EXPECT_EQ(SpaceStops[c] != 0, (c >= 9 && c <= 13) || c == 32) << c;
        EXPECT_EQ(DigitStops[c] != 0, c >= '0' && c <= '9') << c;
    }
}

TEST(TextTokenizer, NextLineSkipsBlankLines)
{
    // The first call runs over both line ends in a row, so the empty line never shows up as a line
    // of its own.
    const char* text = "HTTP/1.0 200 OK\r\n\r\nfurther\nlast";
    CTextTokenizer t(text);
    EXPECT_NE(t.NextLine(), 0);
    EXPECT_STREQ(t.GetCursor(), "further\nlast");
    EXPECT_NE(t.NextLine(), 0);
    EXPECT_STREQ(t.GetCursor(), "last");
    EXPECT_EQ(t.NextLine(), 0);              // last line without a line end
    EXPECT_STREQ(t.GetCursor(), "");
    // A second call at the end must stay there and give 0 again.
    EXPECT_EQ(t.NextLine(), 0);
}

TEST(TextTokenizer, MoversTable)
{
    // The result says whether text is left after the move, not whether the character was found.
    // That is why "name:" gives 0 although its colon is there and is stepped over.
    struct Row { const char* text; char c; int result; const char* cursor; };
    const Row rows[] = {
        {"name:value", ':', 1, "value"},
        {"name:", ':', 0, ""},
        {"abc", 'z', 0, ""},
        {"abc", '\0', 0, ""},                // never steps past the end
        {"a\xE9" "b", '\xE9', 1, "b"},
    };
    for (const Row& r : rows) {
        CTextTokenizer t(r.text);
        EXPECT_EQ(t.SkipPast(r.c) != 0, r.result != 0) << r.text;
        EXPECT_STREQ(t.GetCursor(), r.cursor) << r.text;
    }
}

TEST(TextTokenizer, StartsWithTable)
{
    // A negative n selects the call that measures the prefix itself; otherwise n characters are
    // compared.
    struct Row { const char* text; const char* prefix; int n; int result; };
    // The rows with C4/E4 and "["/"{" hold pairs that differ only in bit 0x20, just as upper and
    // lower case do. A fold that set this bit without checking for a letter would wrongly match
    // them.
    const Row rows[] = {
        {"content-LENGTH: 5\r\n", "Content-Length:", -1, 1},
        {"CONTENT-LENGTH:5", "Content-Length:", -1, 1},
        {"Content-Type: x", "Content-Length:", -1, 0},
        {"Content-Len", "Content-Length:", -1, 0},       // fewer characters left
        {"RTSP/1.0", "rtsp", 4, 1},
        {"\xC4x", "\xE4x", -1, 0},                       // only ASCII letters fold
        {"[x", "{x", -1, 0},
        {"abc", "", -1, 1},
    };
    for (const Row& r : rows) {
        CTextTokenizer t(r.text);
        int got = r.n < 0 ? t.StartsWith(r.prefix) : t.StartsWithN(r.prefix, r.n);
        EXPECT_EQ(got, r.result) << r.text << " / " << r.prefix;
        // Testing a prefix must not consume it.
        EXPECT_STREQ(t.GetCursor(), r.text);
    }
}

TEST(TextTokenizer, ReadersTable)
{
    enum Op { Chars5, Chars4, UntilColon, UntilSpaceStops, UntilDigits, Int, Float };
    // The value column counts for the integer rows; in the others the local value stays 0 and so
    // must the column.
    struct Row { Op op; const char* text; const char* token; const char* cursor; long long value; };
    // The readers stop in front of the delimiter and leave it in the text, so the cursor column
    // still begins with it. The integer rows sit on both sides of INT_MAX: 2147483647 is exact,
    // one more saturates, and the token keeps all digits either way. A minus sign is no digit, so
    // "-5" reads nothing.
    const Row rows[] = {
        {Chars5, "abcd", "", "abcd", 0},                  // four left: nothing happens
        {Chars4, "abcd", "abcd", "", 0},
        {UntilColon, "Content-Type: image/jpeg", "Content-Type", ": image/jpeg", 0},
        {UntilColon, "no colon", "no colon", "", 0},
        {UntilSpaceStops, "word\tnext", "word", "\tnext", 0},
        {UntilSpaceStops, "\xFF\x80 x", "\xFF\x80", " x", 0},
        {UntilDigits, "boundary=42", "boundary=", "42", 0},
        {Int, "200 OK", "200", " OK", 200},
        {Int, "OK", "", "OK", 0},
        {Int, "007x", "007", "x", 7},
        {Int, "2147483647;", "2147483647", ";", INT_MAX},
        {Int, "2147483648;", "2147483648", ";", INT_MAX},    // saturates
        {Int, "99999999999999999999999", "99999999999999999999999", "", INT_MAX},
        {Int, "-5", "", "-5", 0},
    };
    for (const Row& r : rows) {
        CTextTokenizer t(r.text);
        long long value = 0;
        switch (r.op) {
        case Chars5: t.ReadChars(5); break;
        case Chars4: t.ReadChars(4); break;
        case UntilColon: t.ReadUntil(':'); break;
        case UntilSpaceStops: t.ReadUntilAny(SpaceStops); break;
        case UntilDigits: t.ReadUntilAny(DigitStops); break;
        case Int: value = t.ReadInt(); break;
        case Float: break;
        }
        EXPECT_STREQ(t.GetToken(), r.token) << r.text;
        EXPECT_STREQ(t.GetCursor(), r.cursor) << r.text;
        EXPECT_EQ(value, r.value) << r.text;
    }
}

// The token "ab" comes from the earlier read. Only four characters are left after the colon, so
// asking for five must change neither that token nor the cursor.
TEST(TextTokenizer, ReadCharsShortLeavesTokenAndCursor)
{
    CTextTokenizer t("ab:cdef");
    t.ReadUntil(':');
    t.SkipPast(':');
    t.ReadChars(5);
    EXPECT_STREQ(t.GetToken(), "ab");
    EXPECT_STREQ(t.GetCursor(), "cdef");
}

TEST(TextTokenizer, ReadFloatTable)
{
    struct Row { const char* text; float value; const char* token; const char* cursor; };
    // A decimal point is taken with no digits after it ("3.") or before it (".25"), and the token
    // holds it as written.
    const Row rows[] = {
        {"12.5x", 12.5f, "12.5", "x"},
        {"3.", 3.0f, "3.", ""},
        {".25;", 0.25f, ".25", ";"},
        {"1.0 RTSP", 1.0f, "1.0", " RTSP"},
        {"abc", 0.0f, "", "abc"},
    };
    for (const Row& r : rows) {
        CTextTokenizer t(r.text);
        EXPECT_FLOAT_EQ(t.ReadFloat(), r.value) << r.text;
        EXPECT_STREQ(t.GetToken(), r.token);
        EXPECT_STREQ(t.GetCursor(), r.cursor);
    }
}

TEST(TextTokenizer, TokenGrowsPastItsBuffer)
{
    // The letters repeat every 26 places, so a byte lost or moved while the token grows shows up
    // in the comparison, which a run of one letter would hide.
    std::string text(20000, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    text += "\r\n";
    CTextTokenizer t;              // 8192-byte token
    // Setting the text later does not size the token for it, unlike the constructor that takes
    // text. The read must therefore grow it step by step, from 8192 to 16384 and then to 32768.
    t.SetText(text.c_str());
    t.ReadUntilAny(LineEndStops);
    EXPECT_EQ(std::string(t.GetToken()), text.substr(0, 20000));
    EXPECT_STREQ(t.GetCursor(), "\r\n");

    // The capacity is 32768 by now, so one write far past it must grow the token to 50000 + 32768
    // = 82768.
    t.PutTokenChar(50000, 'z');    // position + old capacity
    EXPECT_EQ(t.GetToken()[50000], 'z');
}

TEST(TextTokenizer, SpanToDelimiter)
{
    // Any table of 256 flags can serve as the stops; this one marks just the comma.
    unsigned char comma[256] = {};
    comma[','] = 1;
    CTextTokenizer t("abc,def");
    // Without a destination the call only measures.
    EXPECT_EQ(t.SpanToDelimiter(nullptr, comma), 3);
    char out[16];
    EXPECT_EQ(t.SpanToDelimiter(out, comma), 3);
    EXPECT_STREQ(out, "abc");
    // Two bytes hold one character and the NUL, yet the result is still the full span of 3, which
    // lets a caller notice the cut.
    EXPECT_EQ(t.SpanToDelimiter(out, 2, comma), 3);    // bounded copy
    EXPECT_STREQ(out, "a");
    // Without stops the span runs to the end of the text.
    EXPECT_EQ(t.SpanToDelimiter(out, sizeof out, nullptr), 7);
    EXPECT_STREQ(out, "abc,def");
    EXPECT_STREQ(t.GetCursor(), "abc,def");
}

TEST(TextTokenizer, WithoutText)
{
    // With no text each mover, reader and test must do nothing harmful: results are 0, and a read
    // leaves an empty token.
    CTextTokenizer t;
    EXPECT_EQ(t.NextLine(), 0);
    EXPECT_EQ(t.SkipPast(':'), 0);
    EXPECT_EQ(t.StartsWith("x"), 0);
    EXPECT_EQ(t.ReadInt(), 0);
    t.ReadUntil(':');
    EXPECT_STREQ(t.GetToken(), "");
    // The buffer starts with text in it, so the check proves that an empty span still writes a
    // NUL.
    char out[4] = "zz";
    EXPECT_EQ(t.SpanToDelimiter(out, sizeof out, SpaceStops), 0);
    EXPECT_STREQ(out, "");

    CTextTokenizer u("kept");
    // Null does not replace the text already set.
    u.SetText(nullptr);
    EXPECT_STREQ(u.GetCursor(), "kept");
    CTextTokenizer n(nullptr);
    EXPECT_EQ(n.ReadInt(), 0);
}

// Reference model of the readers over std::string, for the mutation test.
struct Model {
    std::string text;
    // Stays at or below text.size(), so the subtractions text.size() - at below cannot wrap
    // around.
    size_t at = 0;
    // Result of the last read. Moving, and a ReadChars that finds too few characters, must leave
    // it as it was.
    std::string token;

    bool AtEnd() const { return at >= text.size(); }
    // The movers of the model return nothing; the test derives the expected result from AtEnd
    // afterwards.
    void NextLine()
    {
        while (!AtEnd() && !LineEndStops[(unsigned char)text[at]]) ++at;
        while (!AtEnd() && LineEndStops[(unsigned char)text[at]]) ++at;
    }
    void SkipPast(char c)
    {
        while (!AtEnd() && text[at] != c) ++at;
        if (!AtEnd()) ++at;
    }
    // Compares through tolower, which in the default C locale folds only A to Z, the same range
    // the tokenizer folds by hand.
    int StartsWithN(const std::string& s) const
    {
        if (text.size() - at < s.size())
            return 0;
        for (size_t i = 0; i < s.size(); ++i)
            if (std::tolower((unsigned char)text[at + i]) != std::tolower((unsigned char)s[i]) &&
                !(text[at + i] == s[i]))
                return 0;
        return 1;
    }
    // A count of 0 passes the check, so it empties the token without moving.
    void ReadChars(size_t n)
    {
        if (text.size() - at < n)
            return;
        token = text.substr(at, n);
        at += n;
    }
    void ReadUntilAny(const unsigned char* stops)
    {
        size_t from = at;
        while (!AtEnd() && !stops[(unsigned char)text[at]]) ++at;
        token = text.substr(from, at - from);
    }
    long long ReadInt()
    {
        size_t from = at;
        long long v = 0;
        while (!AtEnd() && text[at] >= '0' && text[at] <= '9') {
            // The sum is formed in long long before it is cut down. As v never exceeds INT_MAX, v
            // * 10 + 9 fits, and once the limit is reached further digits keep it there.
            v = std::min<long long>(v * 10 + (text[at] - '0'), INT_MAX);
            ++at;
        }
        token = text.substr(from, at - from);
        return v;
    }
};

// Header-like texts with random byte changes, cuts and insertions, read by a
// random sequence of readers; every reader must agree with the model and
// never read past the text (ASan).
TEST(TextTokenizer, MutatedTextsAgreeWithModel)
{
    const std::string seeds[] = {
        "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 460\r\nSession: 12345678;timeout=60\r\n\r\nv=0\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=\"ffmpeg\"\r\n\r\n",
        "--ffmpeg\r\nContent-Type: image/jpeg\r\nContent-Length: 4096\r\n\r\n",
        "res=200&msg=ok\n",
    };
    const unsigned char* tables[] = {LineEndStops, SpaceStops, DigitStops};
    // A fixed seed repeats the same texts and steps on every run, so a failure can be reproduced.
    std::mt19937 rng(8101);
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[rng() % 4];
        int mutations = int(rng() % 6);
        // Cuts can empty the text, and rng() % 0 would be undefined, so the loop ends then.
        for (int m = 0; m < mutations && !text.empty(); ++m) {
            size_t at = rng() % text.size();
            switch (rng() % 4) {
            // Gives 1 to 255 and never NUL. A NUL inside would end the text for the tokenizer but
            // not for the model, which goes by size().
            case 0: text[at] = char(rng() % 255 + 1); break;
            case 1: text.erase(at, rng() % 8); break;
            // Inserts 1 to 40 copies of one of the 14 characters. Long digit runs made this way
            // drive ReadInt into saturation.
            case 2: text.insert(at, std::string(rng() % 40 + 1, "0123456789\r\n: "[rng() % 14])); break;
            default: text.resize(at); break;
            }
        }
        // The tokenizer reads a heap copy of exactly the text and its NUL.
        std::unique_ptr<char[]> copy(new char[text.size() + 1]);
        // The tokenizer keeps only a pointer, so the copy is declared before it and lives longer.
        // Its exact size puts the first byte after the NUL out of bounds.
        std::memcpy(copy.get(), text.c_str(), text.size() + 1);
        CTextTokenizer t(copy.get());
        Model m;
        m.text = text;
        for (int step = 0; step < 40; ++step) {
            switch (rng() % 7) {
            case 0: {
                int r = t.NextLine();
                m.NextLine();
                ASSERT_EQ(r != 0, !m.AtEnd());
                break;
            }
            case 1: {
                // The remainder is at most 3, so the literal's own NUL is never picked.
                char c = ":; \n"[rng() % 4];
                int r = t.SkipPast(c);
                m.SkipPast(c);
                ASSERT_EQ(r != 0, !m.AtEnd());
                break;
            }
            case 2: {
                std::string p = rng() % 2 ? "content-length:" : "cseq";
                ASSERT_EQ(t.StartsWith(p.c_str()), m.StartsWithN(p));
                break;
            }
            case 3: {
                // Lengths of 0 to 19 cover both the empty read and, near the end of the text, the
                // refused one.
                size_t n = rng() % 20;
                t.ReadChars(int(n));
                m.ReadChars(n);
                break;
            }
            case 4: {
                const unsigned char* tab = tables[rng() % 3];
                t.ReadUntilAny(tab);
                m.ReadUntilAny(tab);
                break;
            }
            case 5:
                ASSERT_EQ(t.ReadInt(), m.ReadInt());
                break;
            default: {
                const unsigned char* tab = tables[rng() % 3];
                // Counted directly on the model's text, because a span moves neither cursor nor
                // token and the model needs no method for it.
                size_t expect = 0;
                while (m.at + expect < text.size() && !tab[(unsigned char)text[m.at + expect]])
                    ++expect;
                ASSERT_EQ(t.SpanToDelimiter(nullptr, tab), int(expect));
            }
            }
            // Both are compared after each step, also after steps that should leave them alone, so
            // an unwanted side effect is caught at the step that caused it.
            ASSERT_EQ(size_t(t.GetCursor() - copy.get()), m.at) << text;
            ASSERT_EQ(std::string(t.GetToken()), m.token) << text;
        }
    }
}

} // namespace
