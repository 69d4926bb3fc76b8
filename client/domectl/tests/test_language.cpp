// The protocol language: the built-in texts as stored, every packet the
// texts are known to build, the builder's bounds, a random-mutation run and
// a differential table against an independent evaluator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "dome_language.h"
#include "dome_texts.h"

namespace {

// Checks the packet builder from three sides: fixed expected packets, mutated texts that must stay
// within bounds, and a table computed by a separate Python evaluator. The usual path loads a text
// into a DomeCommandSet, sets its variables, calls BuildCommand with a command index and compares
// the bytes as hex. BuildCommand returns the packet's length, or 0 when the text does not support
// the command. Packet() keeps the length in byte 0 and the data from byte 1, which is why the hex
// helper skips one byte. Variables and packet bytes persist in a set between builds, so the order
// of calls on one set matters.
std::string Hex(const DomeCommandSet& set, int count)
{
    std::string s;
    char b[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", set.Packet()[1 + i]);
        s += b;
    }
    return s;
}

// Uses the stored size instead of stopping at a NUL, so a text's trailing NULs survive in the
// string. A resource that is not found gives an empty string.
std::string TextOf(int resource)
{
    const DomeText* t = FindDomeText(resource);
    return t ? std::string(reinterpret_cast<const char*>(t->data), t->size) : std::string();
}

// A zero in pan, tilt or number means the setter is not called and the set keeps its default, so a
// row cannot ask for an explicit 0.
struct PacketCase {
    int protocol;
    int address, pan, tilt, number;
    int index;
    const char* expected;
};

TEST(DomeLanguage, PacketsOfTheBuiltInTexts)
{
    // Two rows worked through: on protocol 100 pan 3 is multiplied by 11 to 33, hex 21, and the
    // last byte is 01+00+02+21+00 = 24. On protocol 1 tilt 35 is hex 23, written as 80+23 = A3,
    // and FA+50+01+80+00+A3 = 26E leaves 6E.
    const PacketCase cases[] = {
        {100, 1, 3, 0, 0, 22, "FF 01 00 02 21 00 24"},
        {100, 1, 0, 3, 0, 20, "FF 01 00 08 00 21 2A"},
        {150, 1, 0, 3, 0, 20, "A0 00 00 08 00 21 AF 26"},
        {0, 1, 3, 3, 0, 20, "A5 01 10 0D 8B 55 A3"},
        {0, 1, 3, 3, 0, 22, "A5 01 10 0D B8 55 D0"},
        {0, 1, 3, 3, 0, 24, "A5 01 10 0F 88 55 A2"},
        {1, 1, 35, 35, 0, 20, "FA 50 01 80 00 A3 6E"},
        {300, 1, 0, 0, 0, 40, "01 93 6C"},
        {300, 1, 0, 0, 5, 74, "01 B9 46"},
        {300, 1, 0, 0, 5, 75, "01 BC 43"},
        {200, 1, 0, 0, 0, 24, "86 00 01 02 00 04 0D"},
        {500, 1, 20, 0, 0, 22, "A0 00 01 01 00 02 14 00 E7"},
        {600, 1, 0, 0, 0, 24, "AA 02 01 00 08 00 00 09 03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " command " << c.index);
        // A new set for each row, so no speed or number carries over from the row before.
        DomeCommandSet set;
        ASSERT_EQ(set.LoadLines(c.protocol), 0);
        set.SetAD(c.address);
        if (c.pan)
            set.SetPS(c.pan);
        if (c.tilt)
            set.SetTS(c.tilt);
        if (c.number)
            set.SetPN(c.number);
        int n = set.BuildCommand(c.index);
        EXPECT_EQ(Hex(set, n), c.expected);
    }
}

TEST(DomeLanguage, PositionAndStopFallback)
{
    DomeCommandSet set;
    ASSERT_EQ(set.LoadLines(1), 0);
    set.SetAD(1);
    set.SetPanPosition(0x1234);
    set.SetTiltPosition(0x0506);
    set.SetZoomPosition(0x0040);
    // Positions go out high byte first, and the last byte is the low byte of the sum of the ten
    // before it: 1FD gives FD.
    EXPECT_EQ(Hex(set, set.BuildCommand(106)), "AA 50 01 71 12 34 05 06 00 40 FD");

    // protocol 100 has no STU line: the stop after PTU is STA.
    DomeCommandSet d;
    ASSERT_EQ(d.LoadLines(100), 0);
    // Building does not fall back to another line; only sending does, as the next two checks show.
    EXPECT_EQ(d.BuildCommand(41), 0);
    EXPECT_EQ(d.SendCommand(41), 0); // not connected: nothing sent, 0
    // The fallback left its packet in the set, so the length is taken from byte 0 instead of from
    // a BuildCommand result.
    EXPECT_EQ(Hex(d, d.Packet()[0]), "FF 01 00 00 20 00 21");
    EXPECT_EQ(d.SendCommand(104), -1); // no such line
    EXPECT_EQ(d.SendCommand(53), -1);  // outside the sending ranges
}

TEST(DomeLanguage, BlankEndingLeavesTheLastByteUnwritten)
{
    DomeCommandSet set;
    ASSERT_EQ(set.LoadLines(0), 0);
    // This build has to come first on the same set, because its A3 is what the next command leaves
    // standing in byte 6.
    ASSERT_EQ(set.BuildCommand(20), 7); // leaves A3 in byte 6
    ASSERT_EQ(set.BuildCommand(71), 7);
    // The count is still 7 although the last item wrote nothing. A sum over the first six bytes
    // would have given 1A (A5+01+1F+80+80+55 = 21A), so A3 shows that the old byte stayed.
    EXPECT_EQ(Hex(set, 7), "A5 01 1F 80 80 55 A3");
    // 076 writes vPN%16+h80: the '+' is swallowed, h80 combines with '%'.
    set.SetPN(20);
    ASSERT_EQ(set.BuildCommand(76), 7);
    // 20 % 16 = 4 and 4 % 128 = 4, so the byte is 04; an addition would have given 84.
    EXPECT_EQ(set.Packet()[1 + 4], (20 % 16) % 0x80);
}

// What each text has and lacks: commands above 099, position commands,
// stop and menu lines.
TEST(DomeLanguage, CommandsEachTextCarries)
{
    struct Case {
        int protocol;
        int index;
        bool supported;
    } cases[] = {
        {100, 101, false}, {150, 108, false}, {200, 110, false}, {300, 100, false}, {500, 103, false}, {1, 106, true},
        {1, 107, true},    {1, 108, false},   {1, 109, false},   {1, 110, false},   {0, 110, true},    {0, 109, true},
        {600, 108, true},  {600, 101, true},  {200, 41, false},  {200, 45, false},  {200, 90, false},  {200, 99, false},
        {200, 40, true},   {500, 41, true},   {0, 0, false},     {0, 2, false},     {0, 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " command " << c.index);
        DomeCommandSet set;
        ASSERT_EQ(set.LoadLines(c.protocol), 0);
        // Only the sign of support is compared here, so the variables can stay at their defaults.
        EXPECT_EQ(set.BuildCommand(c.index) > 0, c.supported);
    }
    // Every stop on protocol 200 is STA; text 106's decimal 000 items give 00.
    DomeCommandSet p200;
    ASSERT_EQ(p200.LoadLines(200), 0);
    p200.SetAD(1);
    // Command 45 has no line in this text, yet sending answers 0 because the stop falls back to
    // STA. Command 90 below has no such fallback and answers -1.
    EXPECT_EQ(p200.SendCommand(45), 0);
    EXPECT_EQ(Hex(p200, p200.Packet()[0]), "86 00 01 02 00 00 09");
    EXPECT_EQ(p200.SendCommand(90), -1);
    DomeCommandSet p100;
    ASSERT_EQ(p100.LoadLines(100), 0);
    p100.SetPN(9);
    // SetAD was not called on this set, so the 01 in the second byte is its default address.
    EXPECT_EQ(Hex(p100, p100.BuildCommand(29)), "FF 01 04 00 00 00 05");
    EXPECT_EQ(Hex(p100, p100.BuildCommand(74)), "FF 01 00 03 00 09 0D");
    // Speeds written to protocols 100 and 150 are multiplied by 11, except 64.
    p100.SetPS(64);
    EXPECT_EQ(p100.GetPS(), 64);
    p100.SetPS(5);
    // 5 * 11 = 55. The exception for 64 keeps that value from becoming 704.
    EXPECT_EQ(p100.GetPS(), 55);
    p100.SetOsdControl(1);
    // Turning OSD control on puts 64 in both speeds, and turning it off brings back the 55 set
    // before, so the earlier speed has to be remembered across the switch.
    EXPECT_EQ(p100.GetPS(), 64);
    EXPECT_EQ(p100.GetTS(), 64);
    p100.SetOsdControl(0);
    EXPECT_EQ(p100.GetPS(), 55);
    // OSD control on protocol 1 changes the control bytes.
    DomeCommandSet own2;
    ASSERT_EQ(own2.LoadLines(1), 0);
    own2.SetAD(1);
    own2.SetOsdControl(1);
    EXPECT_EQ(Hex(own2, own2.BuildCommand(24)), "FA 50 01 B6 00 00 01");
    EXPECT_EQ(Hex(own2, own2.BuildCommand(25)), "FA 50 01 BE 00 00 09");
    EXPECT_EQ(Hex(own2, own2.BuildCommand(40)), "FA 50 01 A0 00 00 EB");
}

// lines counts the line feeds, lastIndex is the number that opens the last line, crlf says whether
// all lines or none end in CR LF, and nuls is the number of NUL bytes after the last line.
struct TextShape {
    int resource;
    int lines;
    int lastIndex;
    bool crlf;
    int nuls;
};

TEST(DomeLanguage, BuiltInTextsAsStored)
{
    const TextShape shapes[] = {
        {102, 73, 110, true, 0}, {104, 70, 107, false, 2}, {105, 62, 99, true, 2}, {106, 62, 99, true, 2},
        {107, 62, 99, false, 2}, {108, 62, 99, true, 2},   {109, 62, 99, true, 2}, {110, 62, 99, true, 2},
        {111, 62, 99, true, 2},  {112, 71, 108, true, 2},
    };
    EXPECT_EQ(kDomeTextCount, 10);
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.resource);
        std::string t = TextOf(s.resource);
        ASSERT_FALSE(t.empty());
        size_t end = t.size();
        // Peels the expected NULs off the end one by one. The search for a NUL in the rest then
        // proves that there are no more than expected.
        for (int i = 0; i < s.nuls; ++i)
            EXPECT_EQ(t[--end], '\0');
        std::string body = t.substr(0, end);
        EXPECT_EQ(body.find('\0'), std::string::npos);
        EXPECT_EQ(body.back(), '\n');
        int lines = 0, crlf = 0;
        for (size_t i = 0; i < body.size(); ++i)
            if (body[i] == '\n') {
                ++lines;
                // The test of i keeps body[i - 1] from reading before the start when the text
                // opens with a line feed.
                if (i && body[i - 1] == '\r')
                    ++crlf;
            }
        EXPECT_EQ(lines, s.lines);
        // Expecting either the full line count or 0 also rejects a text that mixes the two line
        // endings.
        EXPECT_EQ(crlf, s.crlf ? lines : 0);
        // The search starts one before the final line feed, so it finds the end of the line before
        // the last. With a single line rfind gives npos, and adding 1 wraps to 0, the start of the
        // text.
        size_t lastStart = body.rfind('\n', body.size() - 2) + 1;
        // atoi reads decimal even with leading zeros, so "099" gives 99.
        EXPECT_EQ(std::atoi(body.substr(lastStart, 3).c_str()), s.lastIndex);
    }
    // 108 writes its unsupported lines without the last colon; 102's APE ends with a blank.
    EXPECT_NE(TextOf(108).find("\r\n030:AFC:000\r\n"), std::string::npos);
    // The line end is part of the searched text, so the trailing blank has to be the last
    // character of the line.
    EXPECT_NE(TextOf(102).find("071:APE:007:hA5,vAD,h1f,h80,h80,h55,d00#d05 \r\n"), std::string::npos);
    EXPECT_NE(TextOf(111).find("000:MAK:GENERIC \r\n"), std::string::npos);
    // Header keys, neutral names within their fields.
    DomeProtocol p(600);
    EXPECT_STREQ(p.m_header.version, "001");
    EXPECT_EQ(p.m_header.psd[2], 120);
    EXPECT_LE(std::string(p.m_header.maker).size(), 39u);
    DomeProtocol none(998);
    // Protocol 998 has no text: loading answers -1 and the command set stays usable, with its
    // commands unsupported.
    EXPECT_EQ(none.LoadLines(), -1);
    EXPECT_EQ(none.CommandSet().BuildCommand(20), 0);
}

TEST(DomeLanguage, BuilderBounds)
{
    // A null expected text stands for the 48-byte row. That line has a single item, so the length
    // comes from the count field, and only the length is compared.
    struct Case {
        const char* line;
        const char* expected; // "" for unsupported
    } cases[] = {
        {"020:PTU:049:h01", ""},                       // above the tunnel's 48 bytes
        {"020:PTU:048:h01", nullptr},                  // supported: 48 bytes
        {"020:PTU:003:\"ABCDEF\"", "41 42 43"},        // quoted text stops at the count
        {"020:PTU:002:\"A\",d05+h01", "41 01"},        // a byte not yet built reads 0
        {"020:PTU:002:h10/000,h10%000", "00 00"},      // division and remainder by zero
        {"020:PTU:003:h01<h21,h0F@,h03@", "02 46 33"}, // shift by the low five bits; '@'
        {"020:PTU:002:h00~,'A'", "FF 41"},
        {"020:PTU:000:", ""},
        {"020:PTU:003", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DomeCommandSet set;
        ASSERT_EQ(set.LoadLinesFromText(7, c.line), 0);
        int n = set.BuildCommand(20);
        if (!c.expected)
            EXPECT_EQ(n, 48);
        else
            EXPECT_EQ(Hex(set, n), c.expected);
    }
    DomeCommandSet set;
    // The line is 15 + 190 = 205 characters long, which the loader refuses as a whole instead of
    // cutting it.
    std::string longLine = "020:PTU:001:h01" + std::string(190, ',');
    EXPECT_EQ(set.LoadLinesFromText(7, "021:PTD:001:h02\n" + longLine + "\n"), -1);
    EXPECT_EQ(set.BuildCommand(21), 1); // the line before stays
    EXPECT_EQ(set.BuildCommand(20), 0);
    // 110 is the highest index the loader takes, and an index needs three digits, so both of these
    // lines are refused.
    EXPECT_EQ(set.LoadLinesFromText(7, "111:XXX:001:h01"), -1);
    EXPECT_EQ(set.LoadLinesFromText(7, "20:PTU:001:h01"), -1);
}

// Random mutations of the built-in texts: loading and building every index
// never reads or writes outside the slots and the packet.
TEST(DomeLanguage, MutatedTexts)
{
    SerialTunnel keep; // keeps the tunnel thread alive across the command sets
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(41);
    const char alphabet[] = "0123456789:,hHvVdD\"'+-*/%<^#@~ \r\nABCDEFxyzPSTNADpn";
    const int ids[] = {102, 104, 105, 106, 107, 108, 109, 110, 111, 112};
    for (int round = 0; round < 400; ++round) {
        std::string t = TextOf(ids[round % 10]);
        // Cuts the stored trailing NULs, so the edits fall on the lines themselves. Without a NUL,
        // find gives npos and the whole text stays.
        t = t.substr(0, t.find('\0'));
        int edits = 1 + static_cast<int>(rng() % 40);
        for (int e = 0; e < edits && !t.empty(); ++e) {
            size_t at = rng() % t.size();
            switch (rng() % 3) {
                case 0:
                    // sizeof counts the terminating NUL, so 1 is taken off to keep it out of the
                    // mutations.
                    t[at] = alphabet[rng() % (sizeof alphabet - 1)];
                    break;
                case 1:
                    t.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                    break;
                default:
                    // at lies inside the text, and erase stops at its end when fewer characters
                    // are left than asked for.
                    t.erase(at, 1 + rng() % 8);
                    break;
            }
        }
        DomeCommandSet set;
        // The result is ignored on purpose: a mutated text may well be refused with -1, and the
        // lines read before the refusal must still build within bounds.
        set.LoadLinesFromText(static_cast<int>(rng() % 700), t);
        // The cast covers the whole int range, negative numbers included.
        set.SetPN(static_cast<int>(rng()));
        set.SetPS(static_cast<int>(rng() % 300));
        // Starts one below and ends one above the valid indexes 0 to 110.
        for (int i = -1; i <= 111; ++i) {
            int n = set.BuildCommand(i);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, DomeCommandSet::kCountMax);
        }
    }
}

// The differential table: every text, every index, a few variable settings,
// against the evaluator in dome_eval.py.
TEST(DomeLanguage, AgreesWithIndependentEvaluator)
{
    // Without Python the test is skipped on a developer's machine but fails under CI, so the
    // comparison cannot drop out there unnoticed.
    if (access("/usr/bin/python3", X_OK) != 0) {
        const char* ci = getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "/usr/bin/python3 is missing";
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    }
    SerialTunnel keep;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/domectl-texts-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Maps each resource to the protocol it is evaluated under. The evaluator and the library get
    // the same number, including the -1 of 105 and 110.
    const std::map<int, int> texts = {{102, 0},   {104, 1},   {105, -1}, {106, 100}, {107, 150},
                                      {108, 200}, {109, 300}, {110, -1}, {111, 500}, {112, 600}};
    std::string args;
    for (auto [res, protocol] : texts) {
        std::string t = TextOf(res);
        // Binary mode and the full size hand the evaluator the CR LF endings and trailing NULs
        // exactly as stored.
        FILE* f = std::fopen((std::string(dir) + "/" + std::to_string(res) + ".txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(t.data(), 1, t.size(), f);
        std::fclose(f);
        args += " " + std::to_string(res) + ":" + std::to_string(protocol);
    }
    struct Setting {
        const char* name;
        int ad, ps, ts, n;
    } settings[] = {
        {"a", 1, 3, 3, 1}, {"b", 5, 7, 2, 5}, {"c", 200, 64, 40, 17}, {"d", 0, 0, 0, 0}, {"e", 129, 255, 1, 240}};
    std::string settingsFile = std::string(dir) + "/settings";
    FILE* f = std::fopen(settingsFile.c_str(), "w");
    for (auto& s : settings)
        std::fprintf(f, "%s %d %d %d %d\n", s.name, s.ad, s.ps, s.ts, s.n);
    // Closing flushes the settings to disk, which has to happen before the shell opens the file as
    // the evaluator's input.
    std::fclose(f);
    std::string cmd =
        "/usr/bin/python3 " DOMECTL_TEST_DIR "/dome_eval.py " + std::string(dir) + args + " < " + settingsFile;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> expected;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // For an unsupported command nothing follows the index, so the blanks at the end go too
        // and the packet below becomes an empty string, the same as Hex gives for length 0.
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        std::istringstream in(s);
        std::string res, name, index;
        in >> res >> name >> index;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        expected[res + " " + name + " " + index] = rest;
    }
    ASSERT_EQ(pclose(p), 0);
    // 10 texts * 5 settings * 111 indexes = 5550 entries. This check matters because the lookup
    // further down turns an absent key into an empty string, which would pass for an unsupported
    // command.
    ASSERT_EQ(expected.size(), texts.size() * (sizeof settings / sizeof settings[0]) * 111);
    int compared = 0, supported = 0;
    for (auto [res, protocol] : texts)
        for (auto& s : settings) {
            DomeCommandSet set;
            // c_str() ends the text at its first NUL, so the trailing NULs are not loaded.
            ASSERT_EQ(set.LoadLinesFromText(protocol, TextOf(res).c_str()), 0);
            set.SetAD(s.ad);
            // As in the evaluator's settings, 0 is a value of its own here, but it leaves the
            // library's default speed in place.
            if (s.ps > 0)
                set.SetPS(s.ps);
            if (s.ts > 0)
                set.SetTS(s.ts);
            set.SetPN(s.n), set.SetAN(s.n), set.SetTN(s.n), set.Setpn(s.n);
            for (int i = 0; i <= 110; ++i) {
                std::string key = std::to_string(res) + " " + s.name + " " + std::to_string(i);
                int n = set.BuildCommand(i);
                EXPECT_EQ(Hex(set, n), expected[key]) << key;
                ++compared;
                if (n)
                    ++supported;
            }
        }
    EXPECT_EQ(compared, 10 * 5 * 111);
    // Guards against an empty agreement in which both sides call nearly everything unsupported.
    EXPECT_GT(supported, 1000);
    std::system(("rm -rf " + std::string(dir)).c_str());
}

} // namespace
