/*
 * Checks the string helpers, the key-value map and the debug trace against expected results,
 * mostly in tables where each row is one input and its output. Two pieces of state outlive a
 * single test: the ANSI code set, which steers the narrow conversions, and the debug sink, which
 * receives trace text. The tests that change them put them back at their end, and the map test
 * that parses narrow text needs the code set to be UTF-8 again.
 */
#include "code_set.h"
#include "platform/debug.h"
#include "debug_trace.h"
#include "key_value_map.h"
#include "string_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// The return value is the length written: 1 + 10000 + 1 + 2 + 1 = 10005 for the narrow text, and
// 5000 + 1 + 1 = 5002 for the wide one.
TEST(StringUtil, FormatHasNoLengthLimit)
{
    std::string out;
    std::string big(10000, 'q');
    EXPECT_EQ(FormatString(out, "<%s|%d>", big.c_str(), 42), 10005);
    EXPECT_EQ(out, "<" + big + "|42>");
    // The string still holds 10005 characters here, so the null format must clear it and not
    // merely return 0.
    EXPECT_EQ(FormatString(out, nullptr), 0);
    EXPECT_EQ(out, "");

    std::wstring w;
    std::wstring bigW(5000, L'\x20AC');
    EXPECT_EQ(FormatStringW(w, L"%ls=%d", bigW.c_str(), 7), 5002);
    EXPECT_EQ(w, bigW + L"=7");
    EXPECT_EQ(FormatStringW(w, nullptr), 0);
    EXPECT_EQ(w, L"");
}

TEST(StringUtil, Utf8AndWide)
{
    struct Row {
        const char* utf8;
        std::wstring wide;
    };
    // The second row holds sequences of two, three and four bytes. The last becomes a single wide
    // character, so the row needs a wchar_t of 32 bits.
    const Row rows[] = {
        {"plain", L"plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::wstring(L"caf\xE9 \x20AC ") + wchar_t(0x1F600)},
        {"", L""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Utf8ToWide(r.utf8), r.wide) << r.utf8;
        EXPECT_EQ(WideToUtf8(r.wide.c_str()), r.utf8) << r.utf8;
    }
    // The rows pin how many replacement characters come out, not just that one does. A cut or
    // overlong sequence with a valid lead byte gives one, while C0 AF gives two because C0 can
    // never start a sequence and AF is then a stray byte. In "\xC3z" the z must survive.
    const std::wstring bad = L"\xFFFD";
    struct BadRow {
        const char* utf8;
        std::wstring wide;
    };
    const BadRow bads[] = {
        {"\xC3", bad}, // cut sequence
        {"a\xC3z", L"a" + bad + L"z"},
        {"\xED\xA0\x80", bad},     // a surrogate
        {"\xC0\xAF", bad + bad},   // overlong lead bytes
        {"\xE0\x80\x80", bad},     // overlong
        {"\xF4\x90\x80\x80", bad}, // beyond U+10FFFF
        {"\xFF", bad},
    };
    for (const BadRow& r : bads)
        EXPECT_EQ(Utf8ToWide(r.utf8), r.wide) << r.utf8;
    // A surrogate and a value beyond U+10FFFF each turn into U+FFFD, which is EF BF BD in UTF-8.
    const wchar_t surrogate[] = {L'a', wchar_t(0xD800), wchar_t(0x110000), 0};
    EXPECT_EQ(WideToUtf8(surrogate), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(nullptr), "");
    EXPECT_EQ(Utf8ToWide(nullptr), L"");
}

TEST(StringUtil, AnsiCodePage)
{
    // The default is checked before any call sets a code set, so this line has to stay first.
    EXPECT_EQ(GetAnsiCodeSet(), "UTF-8");
    EXPECT_EQ(AnsiToWide("caf\xC3\xA9"), L"caf\xE9");
    EXPECT_EQ(WideToAnsi(L"caf\xE9"), "caf\xC3\xA9");

    SetAnsiCodeSet("ISO-8859-1");
    EXPECT_EQ(AnsiToWide("caf\xE9"), L"caf\xE9");
    EXPECT_EQ(WideToAnsi(L"caf\xE9 \x20AC!"), "caf\xE9 ?!"); // no euro sign in Latin-1

    SetAnsiCodeSet("CP949");
    // Each of the two Hangul syllables takes two bytes in CP949.
    EXPECT_EQ(WideToAnsi(L"\xD55C\xAE00"), "\xC7\xD1\xB1\xDB");
    EXPECT_EQ(AnsiToWide("\xC7\xD1\xB1\xDB"), L"\xD55C\xAE00");
    EXPECT_EQ(AnsiToWide("a\xC7"), L"a\xFFFD"); // a cut double byte

    SetAnsiCodeSet("NO-SUCH-CODE-SET"); // read as UTF-8
    EXPECT_EQ(AnsiToWide("caf\xC3\xA9"), L"caf\xE9");

    // Null brings UTF-8 back. Without it, a later test in the same process that converts narrow
    // text would run with the code set chosen above.
    SetAnsiCodeSet(nullptr);
    EXPECT_EQ(GetAnsiCodeSet(), "UTF-8");
    EXPECT_EQ(AnsiToWide(nullptr), L"");
    EXPECT_EQ(WideToAnsi(nullptr), "");
}

TEST(StringUtil, SplitTable)
{
    std::string longField(5000, 'z');
    struct Row {
        const char* text;
        std::vector<std::string> fields;
    };
    // A separator closes a field: "a,,b" keeps the empty middle field, but "a," gives only "a",
    // since nothing follows the last separator. By the same rule "," gives one empty field and ""
    // gives none.
    const Row rows[] = {
        {"a,,b", {"a", "", "b"}}, {"a,", {"a"}}, {",a", {"", "a"}}, {",", {""}}, {"", {}},
        {"one", {"one"}},         {nullptr, {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SplitString(r.text, ','), r.fields) << (r.text ? r.text : "(null)");
    std::string joined = "x," + longField + ",y";
    EXPECT_EQ(SplitString(joined.c_str(), ','), (std::vector<std::string>{"x", longField, "y"}));
    EXPECT_EQ(SplitStringW(L"a;;b;", L';'), (std::vector<std::wstring>{L"a", L"", L"b"}));
}

TEST(StringUtil, ReplaceTable)
{
    struct Row {
        const char* text;
        const char* from;
        const char* to;
        const char* out;
    };
    // The scan goes from left to right and consumes what it matches: in "abab" the match "aba" at
    // 0 leaves "b", giving "Xb". An empty search string changes nothing, and null text gives an
    // empty result.
    const Row rows[] = {
        {"aaa", "a", "aa", "aaaaaa"}, // a replacement is never searched again
        {"abc", "", "x", "abc"},      {"a.b.c", ".", "", "abc"}, {"%20x%20", "%20", " ", " x "},
        {"abab", "aba", "X", "Xb"},   {nullptr, "a", "b", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ReplaceAll(r.text, r.from, r.to), r.out) << (r.text ? r.text : "(null)");
    EXPECT_EQ(ReplaceAll(std::string("x-y"), std::string("-"), std::string("--")), "x--y");
    EXPECT_EQ(ReplaceAllW(L"\x20AC\x20AC", L"\x20AC", L"EUR"), L"EUREUR");
    EXPECT_EQ(ReplaceAllW(std::wstring(L"ab"), std::wstring(L""), std::wstring(L"x")), L"ab");
}

TEST(KeyValueMap, ParseTable)
{
    using Pairs = std::map<std::wstring, std::wstring>;
    std::wstring longValue(5000, L'v');
    struct Row {
        std::wstring text;
        Pairs pairs;
    };
    // A record is split at its first "=", so "k=a=b" has the value "a=b". Empty records are
    // skipped, an empty key is allowed, and the first of two equal keys wins.
    const Row rows[] = {
        {L"res=200&msg=ok", {{L"res", L"200"}, {L"msg", L"ok"}}},
        {L"a=1&&b=2", {{L"a", L"1"}, {L"b", L"2"}}},
        {L"a=1&junk&b=2", {{L"a", L"1"}}}, // a record without "=" ends it
        {L"a=1&a=2", {{L"a", L"1"}}},
        {L"a=&b=2", {{L"a", L""}, {L"b", L"2"}}},
        {L"k=a=b", {{L"k", L"a=b"}}},
        {L"=v", {{L"", L"v"}}},
        {L"&a=1&", {{L"a", L"1"}}},
        {L"", {}},
        // no length limit on a record: the long value stays whole and the
        // record after it is read as its own
        {L"big=" + longValue + L"&next=1", {{L"big", longValue}, {L"next", L"1"}}},
    };
    for (const Row& r : rows) {
        CKeyValueMap m(r.text.c_str());
        EXPECT_EQ(m.GetPairs(), r.pairs) << WideToUtf8(r.text.c_str()).substr(0, 40);
    }
    // The separator between key and value comes first, then the one between records.
    CKeyValueMap custom(L"a:1;b:2", L':', L';');
    EXPECT_EQ(custom.Get(L"b"), L"2");
    // The cast picks the wide constructor, as a bare nullptr would fit the narrow one equally
    // well.
    CKeyValueMap none(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(none.GetCount(), 0u);
    CKeyValueMap empty;
    EXPECT_EQ(empty.GetCount(), 0u);
}

TEST(KeyValueMap, GetAndLookup)
{
    CKeyValueMap m("res=200&name=caf\xC3\xA9"); // ANSI text, UTF-8 here
    EXPECT_EQ(m.Get(L"name"), L"caf\xE9");
    EXPECT_EQ(m.Get(L"absent"), L"");
    // A failed lookup must leave the caller's value alone, so it starts with text that would show
    // a change.
    std::wstring value = L"untouched";
    EXPECT_EQ(m.Lookup(L"absent", value), 0);
    EXPECT_EQ(value, L"untouched");
    EXPECT_EQ(m.Lookup(L"res", value), 1);
    EXPECT_EQ(value, L"200");
    CKeyValueMap none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.GetCount(), 0u);
}

// The sink is a plain function and cannot carry state, so the captured text lives in a global.
// Calls append to it, hence the clear before each check.
std::string g_debugLines;
void CaptureDebugLine(const char* line)
{
    g_debugLines += line;
}

// The trace goes to the platform layer's debug sink (the one debug output of
// a client library).
TEST(DebugTrace, CutAt2047ThroughThePlatformSink)
{
    std::string big(5000, 'm');
    g_debugLines.clear();
    pc::SetDebugSink(CaptureDebugLine);
    DebugTrace("%s", big.c_str());
    EXPECT_EQ(g_debugLines, big.substr(0, 2047));
    g_debugLines.clear();
    // Hour and minute are padded with a space to two places: 9 and 5 become " 9" and " 5".
    DebugTraceTime(9, 5, 30, "tick %d", 3);
    EXPECT_EQ(g_debugLines, " 9: 5:30 tick 3");
    g_debugLines.clear();
    DebugOutput("as it stands");
    EXPECT_EQ(g_debugLines, "as it stands");
    // Takes the capture function out again so that later trace output does not reach it.
    pc::SetDebugSink(nullptr);
}

} // namespace
