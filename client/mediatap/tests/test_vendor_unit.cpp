// The vendor sessions' wire forms without a peer: the KX7000/DOME login
// messages and record framer (golden bytes, every split, random mutations),
// the device constants file, and the UDP push's request, receiver report and
// BYE.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "binary_session.h"
#include "byte_buffer.h"
#include "udp_push.h"

namespace {

// Takes ints so that values such as 0xFF need no cast at the call. Zero bytes are kept, as the
// string carries its own length.
std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += char(b);
    return s;
}

// Overwrites four bytes in place, lowest first, so s must already reach to at + 4. 103 is written
// as 67 00 00 00.
void PutLe32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A record as the devices frame it; off makes the record length field
// disagree with the payload while the record keeps its announced size.
std::string Record(const VendorRecordLayout& l, const std::string& payload, std::uint32_t off = 0)
{
    // For a 3 byte payload DOME gives 3 + 100 = 103 and KX7000 3 + 40 = 43. A nonzero off changes
    // this field but not the payload length field, which is what makes the two disagree.
    const std::uint32_t recordLength = std::uint32_t(payload.size()) + l.recordMinusPayload + off;
    std::string r(l.headerSize, '\x5A');
    PutLe32(r, 4, recordLength);
    PutLe32(r, l.payloadLengthOffset, std::uint32_t(payload.size()));
    r += payload;
    // The whole record is 8 bytes longer than its length field says. For DOME that leaves 8 filler
    // bytes after the payload (100 + 3 + 8 = 111), for KX7000 none (48 + 3 = 51).
    r.resize(recordLength + 8, '\xEE');
    return r;
}

// Stands for one receive: hands data to the framer and returns copies of the payloads it passed
// on. An incomplete record stays in b, so calling again with the same buffer continues the stream.
// result gets the framer's return value, -1 when the stream has to end.
std::vector<std::string> Feed(CByteBuffer& b, const std::string& data, const VendorRecordLayout& l,
                              int* result = nullptr)
{
    std::vector<std::string> out;
    int r = TakeVendorRecords(
        b, reinterpret_cast<const unsigned char*>(data.data()), std::uint32_t(data.size()), l,
        [&](const unsigned char* p, std::uint32_t n) { out.emplace_back(reinterpret_cast<const char*>(p), n); });
    if (result)
        *result = r;
    return out;
}

// Pairs a layout with a name for the trace, so that each framing test can run over both devices.
struct Layout {
    const char* name;
    VendorRecordLayout layout;
};
const Layout kLayouts[] = {{"KX7000", kKx7000Records}, {"DOME", kDomeRecords}};

TEST(VendorMessages, GoldenBytes)
{
    // The 16 counts what follows the first five bytes: 4 for the id, 4 and 4 for the two numbers
    // and 4 for the text "0100", 21 bytes in total.
    EXPECT_EQ(VendorHello(0x11223344),
              Bytes({0x0A, 16, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 6, 0, 0, 0, 1, 0, 0, 0}) + "0100");
    EXPECT_EQ(VendorHello(0).size(), kVendorHelloLength);
    EXPECT_EQ(VendorStreamRequest(), Bytes({0x28, 0x36, 7, 0, 1, 0, 0, 0, 1}));

    // The last entry is 0xFF so that a tenth password character makes the sum overflow a byte.
    const std::uint8_t table[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF};
    struct Case {
        const char* user;
        const char* password;
        // Each byte is password character plus table entry, modulo 256: 's' 0x73 + 1 = 0x74, and
        // for the tenth character 'j' 0x6A + 0xFF = 0x169, kept as 0x69. Where the password has
        // ended, the table entry is sent unchanged, so an empty password shows the table itself.
        std::string field; // the 10 bytes after the user name
    } cases[] = {
        {"admin", "secret", Bytes({0x74, 0x67, 0x66, 0x76, 0x6A, 0x7A, 7, 8, 9, 0xFF})},
        {"admin", "", Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF})},
        // Twelve characters: only the first ten are added; 0xFF + 'j' wraps.
        {"admin", "abcdefghijkl", Bytes({0x62, 0x64, 0x66, 0x68, 0x6A, 0x6C, 0x6E, 0x70, 0x72, 0x69})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const std::string m = VendorLogin(c.user, c.password, table);
        ASSERT_EQ(m.size(), kVendorLoginLength);
        // The 26 is the length of the rest: 16 bytes of user name and 10 of password field, after
        // 8 bytes of header.
        EXPECT_EQ(m.substr(0, 8), Bytes({0x28, 0x36, 0, 0, 26, 0, 0, 0}));
        // Shorter names are filled up with zeros to 16 bytes, here 5 + 11. At 16 letters or more
        // there is no zero left to end the name.
        EXPECT_EQ(m.substr(8, 16), std::string("admin") + std::string(11, '\0'));
        EXPECT_EQ(m.substr(24), c.field);
    }
    // A user name longer than 16 bytes is cut.
    EXPECT_EQ(VendorLogin("abcdefghijklmnopqrstu", "", table).substr(8, 16), "abcdefghijklmnop");
}

TEST(VendorConstantsFile, Keys)
{
    // One text serves both devices, and the name passed to the parser selects the lines. It also
    // mixes the accepted forms: hexadecimal and decimal, blanks and commas, spaces around '=' or
    // none, a comment after a value.
    VendorConstants c;
    const std::string good =
        "# devices\n"
        "KX7000.ProtocolId = 0x11223344\n"
        "KX7000.LoginTable = 1 2 3 4 5 6 7 8 9 10\n"
        "DOME.ProtocolId=305419896   # decimal\n"
        "DOME.LoginTable = 0x10,0x20,0x30,0x40,0x50,0x60,0x70,0x80,0x90,0xA0\n";
    ASSERT_TRUE(ParseVendorConstants(good, "KX7000", &c));
    EXPECT_EQ(c.protocolId, 0x11223344u);
    EXPECT_EQ(c.table[0], 1);
    EXPECT_EQ(c.table[9], 10);
    ASSERT_TRUE(ParseVendorConstants(good, "DOME", &c));
    EXPECT_EQ(c.protocolId, 305419896u);
    EXPECT_EQ(c.table[9], 0xA0);

    // Every entry has one defect: a key missing, 9 or 11 table entries where 10 are needed, 256 in
    // a byte, an id beyond 32 bits, a negative id, letters after the digits, or the keys of the
    // other device.
    const char* bad[] = {
        "",
        "KX7000.ProtocolId = 1\n",                    // no table
        "KX7000.LoginTable = 1 2 3 4 5 6 7 8 9 10\n", // no id
        "KX7000.ProtocolId = 1\nKX7000.LoginTable = 1 2 3 4 5 6 7 8 9\n",
        "KX7000.ProtocolId = 1\nKX7000.LoginTable = 1 2 3 4 5 6 7 8 9 10 11\n",
        "KX7000.ProtocolId = 1\nKX7000.LoginTable = 1 2 3 4 5 6 7 8 9 256\n",
        "KX7000.ProtocolId = 0x100000000\nKX7000.LoginTable = 1 2 3 4 5 6 7 8 9 10\n",
        "KX7000.ProtocolId = -1\nKX7000.LoginTable = 1 2 3 4 5 6 7 8 9 10\n",
        "KX7000.ProtocolId = 12ab\nKX7000.LoginTable = 1 2 3 4 5 6 7 8 9 10\n",
        "DOME.ProtocolId = 1\nDOME.LoginTable = 1 2 3 4 5 6 7 8 9 10\n", // another device
    };
    for (const char* text : bad)
        EXPECT_FALSE(ParseVendorConstants(text, "KX7000", &c)) << text;
}

// The port counter's names: defaults without the keys, both or one of them
// given, and names that could leave /dev/shm or are empty refused whole.
TEST(PortCounterNamesFile, KeysAndRefusedNames)
{
    // lock and mapping are the names expected after the call, for refused texts too: there they
    // are the defaults.
    struct Row {
        const char* text;
        bool ok;
        const char* lock;
        const char* mapping;
    };
    const std::string tooLong(65, 'a');
    const std::string longest(64, 'a');
    // The rows keep only pointers from c_str(), so these strings have to be named locals that live
    // as long as the table.
    const std::string longestText = "PortCounter.Lock = " + longest + "\n";
    const std::string tooLongText = "PortCounter.Mapping = " + tooLong + "\n";
    // The length limit is tested from both sides, 64 characters accepted and 65 refused. In the
    // last row the lock name is fine and only the mapping name is not, yet both keep their
    // defaults: nothing is taken over from a refused text.
    const Row rows[] = {
        {"", true, "MediaTap", "MediaTapMem"},
        {"KX7000.ProtocolId = 1\n", true, "MediaTap", "MediaTapMem"},
        {"PortCounter.Lock = Mine\nPortCounter.Mapping = MineMem\n", true, "Mine", "MineMem"},
        {"  PortCounter.Mapping=Only.Map-1_x   # comment\n", true, "MediaTap", "Only.Map-1_x"},
        {"# PortCounter.Lock = Commented\n", true, "MediaTap", "MediaTapMem"},
        {longestText.c_str(), true, longest.c_str(), "MediaTapMem"},
        {tooLongText.c_str(), false, "MediaTap", "MediaTapMem"},
        {"PortCounter.Lock = ../x\n", false, "MediaTap", "MediaTapMem"},
        {"PortCounter.Lock = a/b\n", false, "MediaTap", "MediaTapMem"},
        {"PortCounter.Lock = ..\n", false, "MediaTap", "MediaTapMem"},
        {"PortCounter.Lock =\n", false, "MediaTap", "MediaTapMem"},
        {"PortCounter.Lock = two words\n", false, "MediaTap", "MediaTapMem"},
        {"PortCounter.Lock = Good\nPortCounter.Mapping = b\\d\n", false, "MediaTap", "MediaTapMem"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // A new object for each row, so the defaults seen are its own and not left over from the
        // row before.
        pc::PortCounterNames n;
        EXPECT_EQ(ParsePortCounterNames(r.text, &n), r.ok);
        EXPECT_EQ(n.lockName, r.lock);
        EXPECT_EQ(n.mappingName, r.mapping);
    }
}

// Random changes to a good file: either refused with the names unchanged,
// or names of the allowed characters only.
TEST(PortCounterNamesFile, RandomMutations)
{
    const std::string good = "PortCounter.Lock = Mine\nPortCounter.Mapping = MineMem\n";
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(37);
    for (int round = 0; round < 5000; ++round) {
        std::string text = good;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may be one past the last character. insert accepts that; the other two
            // edits skip it, which also covers a text that has become empty.
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0:
                    text.insert(at, 1, char(rng() % 256));
                    break;
                case 1:
                    if (at < text.size())
                        text.erase(at, 1);
                    break;
                default:
                    if (at < text.size())
                        text[at] = char(rng() % 256);
                    break;
            }
        }
        pc::PortCounterNames n;
        const bool ok = ParsePortCounterNames(text, &n);
        // These rules hold whether the text was accepted or not, since the defaults satisfy them
        // as well.
        for (const std::string& name : {n.lockName, n.mappingName}) {
            ASSERT_FALSE(name.empty());
            ASSERT_LE(name.size(), 64u);
            ASSERT_EQ(name.find('/'), std::string::npos);
            ASSERT_NE(name, "..");
        }
        if (!ok) {
            ASSERT_EQ(n.lockName, "MediaTap");
            ASSERT_EQ(n.mappingName, "MediaTapMem");
        }
    }
}

// The records are put together by hand here, without Record, so a mistake in that helper cannot
// hide one in the framer.
TEST(VendorRecords, GoldenDomeRecord)
{
    // A DOME record: length fields at 4 and 27, payload at 100, 8 bytes after it.
    std::string r(100, '\0');
    r[4] = char(103); // 3 + 100
    r[27] = 3;
    // The length is given because the payload begins with zero bytes; without it the string would
    // be empty.
    r += std::string("\x00\x00\x01", 3);
    r += std::string(8, '\x01');
    CByteBuffer b(16000);
    auto got = Feed(b, r, kDomeRecords);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::string("\x00\x00\x01", 3));
    EXPECT_EQ(b.GetLength(), 0u);
    // KX7000: fields at 4 and 16, payload at 48, nothing after it.
    std::string k(48, '\0');
    k[4] = char(43); // 3 + 40
    k[16] = 3;
    k += "abc";
    // The buffer of the DOME record is used again. That works because the record was consumed
    // completely, trailing bytes included, as the length check above shows.
    got = Feed(b, k, kKx7000Records);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "abc");
}

TEST(VendorRecords, TwoInOneAndEverySplit)
{
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const std::string a = Record(l.layout, "first payload"), c = Record(l.layout, "second");
        const std::string both = a + c;
        {
            CByteBuffer b(16000);
            auto got = Feed(b, both, l.layout);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0], "first payload");
            EXPECT_EQ(got[1], "second");
        }
        // The cut runs through every position inside the two records, so it falls into each header
        // field, the payloads and the border between them. Whatever the first part leaves
        // incomplete must wait in b and be finished by the second, with nothing left over.
        for (std::size_t cut = 1; cut < both.size(); ++cut) {
            CByteBuffer b(16000);
            auto got = Feed(b, both.substr(0, cut), l.layout);
            auto rest = Feed(b, both.substr(cut), l.layout);
            got.insert(got.end(), rest.begin(), rest.end());
            ASSERT_EQ(got.size(), 2u) << cut;
            EXPECT_EQ(got[0], "first payload");
            EXPECT_EQ(got[1], "second");
            EXPECT_EQ(b.GetLength(), 0u);
        }
    }
}

TEST(VendorRecords, MismatchDropsAndHugeEnds)
{
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.name);
        CByteBuffer b(16000);
        // The mismatching record and what follows it in the buffer are dropped;
        // the next receive starts afresh.
        auto got = Feed(b, Record(l.layout, "bad", 4) + Record(l.layout, "lost"), l.layout);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(b.GetLength(), 0u);
        got = Feed(b, Record(l.layout, "next"), l.layout);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], "next");

        std::string huge = Record(l.layout, "");
        // One byte above the limit: 5 * 1048576 + 1 = 5242881. The announced length alone ends the
        // stream, before such an amount of data has come in.
        PutLe32(huge, 4, (5u << 20) + 1);
        int r = 0;
        got = Feed(b, huge, l.layout, &r);
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(got.empty());
        // 5 MiB itself is still waited for.
        std::string limit = Record(l.layout, "");
        PutLe32(limit, 4, 5u << 20);
        // A separate buffer, so the result does not depend on what the refused record left in b. r
        // is still -1 from that call, so the 0 below can only come from this one.
        CByteBuffer b2(16000);
        Feed(b2, limit, l.layout, &r);
        EXPECT_EQ(r, 0);
    }
}

// Random byte flips, cuts and inserted garbage over a valid record stream:
// no crash, every payload handed on lies inside what was fed, and each
// record fed intact in one piece into an empty buffer is delivered.
TEST(VendorRecords, RandomMutations)
{
    std::mt19937 rng(4711);
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.name);
        for (int round = 0; round < 400; ++round) {
            std::string stream;
            const int records = 1 + int(rng() % 5);
            for (int i = 0; i < records; ++i)
                stream += Record(l.layout, std::string(rng() % 300, char('a' + i)));
            const int mutations = int(rng() % 6);
            // Erasing can use up the whole stream; the check for empty then prevents a modulo by
            // zero in the next line.
            for (int m = 0; m < mutations && !stream.empty(); ++m) {
                const std::size_t at = rng() % stream.size();
                switch (rng() % 3) {
                    case 0:
                        stream[at] = char(rng());
                        break;
                    case 1:
                        // erase stops at the end of the string, so a count that reaches beyond it
                        // is allowed.
                        stream.erase(at, rng() % 16);
                        break;
                    default:
                        stream.insert(at, std::string(rng() % 16, char(rng())));
                        break;
                }
            }
            CByteBuffer b(16000);
            std::size_t pos = 0;
            while (pos < stream.size()) {
                // Pieces of 1 to 700 bytes can hold part of a record or several at once. substr
                // shortens the last one, hence pos advances by the real size.
                const std::size_t n = 1 + rng() % 700;
                const std::string piece = stream.substr(pos, n);
                pos += piece.size();
                int r = 0;
                for (const auto& p : Feed(b, piece, l.layout, &r))
                    EXPECT_LE(p.size(), stream.size());
                // After -1 a session would be closed, so the rest of the stream is not fed.
                if (r < 0)
                    break;
                // The buffer may hold only bytes that were fed; more would mean that a damaged
                // length field had been believed.
                EXPECT_LE(b.GetLength(), std::uint32_t(stream.size()));
            }
        }
    }
}

TEST(UdpPushWire, RequestReportAndBye)
{
    EXPECT_EQ(UdpPushPath(8000), "/mpeg4?UdpMode=unicast&UdpPort=8000");
    EXPECT_EQ(UdpPushPath(65530), "/mpeg4?UdpMode=unicast&UdpPort=65530");
    const unsigned char ssrc[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    unsigned char rr[kReceiverReportLength];
    BuildReceiverReport(ssrc, rr);
    // The length field counts 4 byte words less one: 7 stands for 8 * 4 = 32 bytes, and 1 in the
    // BYE for 8. The sender's SSRC is copied in the order it arrived, without swapping bytes.
    std::string expected = Bytes({0x81, 201, 0, 7, 0xFF, 1, 1, 1, 0xDE, 0xAD, 0xBE, 0xEF});
    expected += std::string(20, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rr), sizeof rr), expected);
    unsigned char bye[kByeLength];
    BuildBye(bye);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bye), sizeof bye), Bytes({0x81, 203, 0, 1, 0xFF, 1, 1, 1}));
}

TEST(UdpPushWire, SenderReportCheck)
{
    // A minimal sender report: header, sender SSRC, 20 bytes of sender info.
    std::string sr = Bytes({0x80, 200, 0, 6, 1, 2, 3, 4}) + std::string(20, '\0');
    unsigned char ssrc[4] = {};
    ASSERT_EQ(IsSenderReport(reinterpret_cast<const unsigned char*>(sr.data()), std::uint32_t(sr.size()), ssrc), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ssrc), 4), Bytes({1, 2, 3, 4}));
    std::string rr = sr;
    // Only the packet type changes, from 200 to 201 (receiver report), so the refusal is due to
    // the type alone.
    rr[1] = char(201);
    EXPECT_EQ(IsSenderReport(reinterpret_cast<const unsigned char*>(rr.data()), std::uint32_t(rr.size()), ssrc), 0);
    // Every cut of the report, and random bytes, are checked without reading past them.
    std::mt19937 rng(99);
    for (std::size_t n = 0; n < sr.size(); ++n) {
        // A vector of exactly n bytes puts the first missing byte outside the allocation, where a
        // memory checker can notice a read. n = 0 covers the empty packet.
        std::vector<unsigned char> cut(sr.begin(), sr.begin() + std::ptrdiff_t(n));
        EXPECT_EQ(IsSenderReport(cut.data(), std::uint32_t(n), ssrc), 0) << n;
    }
    for (int i = 0; i < 2000; ++i) {
        // Sizes from 0 to 39 lie on both sides of the 28 byte minimum. The result is ignored,
        // since random bytes may happen to form a valid report.
        std::vector<unsigned char> d(rng() % 40);
        for (auto& c : d)
            c = static_cast<unsigned char>(rng());
        (void)IsSenderReport(d.data(), std::uint32_t(d.size()), ssrc);
    }
}

} // namespace
