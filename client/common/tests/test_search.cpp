#include "string_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string text;
    std::string pattern;
    int exact;  // FindString
    int noCase; // FindStringNoCase
    int bytes;  // FindBytes
};

TEST(StringSearch, Table)
{
    using namespace std::string_literals;
    const Row rows[] = {
        {"hello", "", -1, -1, -1},
        {"abc", "abcd", -1, -1, -1},
        {"abcdef", "abc", 0, 0, 0},
        {"abcdef", "def", 3, 3, 3},
        {"abcdef", "f", 5, 5, 5},
        {"a\0cd"s, "cd", -1, -1, 2},        // the NUL is the first inspected byte
        {"zz\0zzzzabcd"s, "abcd", 7, 7, 7}, // a NUL the shifts step over
        {"a\0b"s, "b", 2, 2, 2},            // one-byte scans pass NULs
        {"\r\n--BOUNDARY\r\n", "boundary", -1, 4, -1},
        {"--BoUnDaRy", "boundary", -1, 2, -1},
        {"Content-Type: multipart/x-mixed-replace; boundary=x", "BOUNDARY=", -1, 41, -1},
        {"\x80\xff\xfe", "\xff\xfe", 1, 1, 1},
        {"\xc4\xd6", "\xe4\xf6", -1, -1, -1}, // bytes above 0x7f never fold
        {"\xff", "\xff", 0, 0, 0},
        {"aaaaab", "aab", 3, 3, 3},
        {"abababac", "abac", 4, 4, 4},
        {"xAbC", "abc", -1, 1, -1},
    };
    for (const Row& r : rows) {
        int tl = int(r.text.size()), pl = int(r.pattern.size());
        EXPECT_EQ(FindString(r.text.data(), tl, r.pattern.data(), pl), r.exact) << r.text;
        EXPECT_EQ(FindStringNoCase(r.text.data(), tl, r.pattern.data(), pl), r.noCase) << r.text;
        EXPECT_EQ(FindBytes(r.text.data(), tl, r.pattern.data(), pl), r.bytes) << r.text;
    }
    EXPECT_EQ(FindString(nullptr, 5, "a", 1), -1);
    EXPECT_EQ(FindBytes("abc", -1, "a", 1), -1);
    EXPECT_EQ(FindStringNoCase("abc", 3, "a", -1), -1);
}

unsigned char Fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

int Naive(const std::string& t, const std::string& p, bool fold)
{
    if (p.empty() || p.size() > t.size())
        return -1;
    for (size_t i = 0; i + p.size() <= t.size(); ++i) {
        size_t k = 0;
        while (k < p.size() && (fold ? Fold(t[i + k]) == Fold(p[k]) : t[i + k] == p[k]))
            ++k;
        if (k == p.size())
            return int(i);
    }
    return -1;
}

// Random texts over a small alphabet (so matches are frequent) with patterns
// cut from the text and then mutated. FindBytes equals the naive search
// exactly; the text searches equal it on texts without NUL, and with NULs they
// either find the same offset or give up because a NUL lies before the end of
// the first match.
TEST(StringSearch, MutationsAgreeWithNaiveSearch)
{
    const char alphabet[] = {'a', 'b', 'A', 'B', 'c', '\0', '\x80', '\xff', '\r', '\n'};
    std::mt19937 rng(8101);
    for (int round = 0; round < 100000; ++round) {
        bool withNul = round % 3 == 0;
        std::string text(rng() % 64, 'a');
        for (char& c : text) {
            c = alphabet[rng() % sizeof alphabet];
            if (!withNul && c == 0)
                c = 'c';
        }
        std::string pattern;
        if (!text.empty() && rng() % 4) {
            size_t at = rng() % text.size();
            pattern = text.substr(at, rng() % 9 + 1);
        } else {
            pattern.assign(rng() % 6, 'a');
            for (char& c : pattern)
                c = alphabet[rng() % 5];
        }
        if (!pattern.empty() && rng() % 3 == 0)
            pattern[rng() % pattern.size()] = alphabet[rng() % sizeof alphabet];
        if (rng() % 4 == 0)
            for (char& c : pattern)
                if (c >= 'a' && c <= 'z' && rng() % 2)
                    c = char(c - 'a' + 'A');

        // Exact-size heap copies: ASan sees any read outside the ranges.
        std::vector<char> t(text.begin(), text.end()), p(pattern.begin(), pattern.end());
        int tl = int(t.size()), pl = int(p.size());
        int bytes = FindBytes(t.data(), tl, p.data(), pl);
        int exact = FindString(t.data(), tl, p.data(), pl);
        int noCase = FindStringNoCase(t.data(), tl, p.data(), pl);
        int wantExact = Naive(text, pattern, false);
        int wantFold = Naive(text, pattern, true);
        ASSERT_EQ(bytes, wantExact) << round;

        auto check = [&](int got, int want) {
            if (got >= 0 || want < 0 || pattern.size() == 1) {
                ASSERT_EQ(got, want) << round;
            } else {
                ASSERT_TRUE(withNul) << round;
                ASSERT_NE(text.find('\0'), std::string::npos);
                ASSERT_LT(text.find('\0'), want + pattern.size()) << round;
            }
        };
        check(exact, wantExact);
        check(noCase, wantFold);
    }
}

} // namespace
