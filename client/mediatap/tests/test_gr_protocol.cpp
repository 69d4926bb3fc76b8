// The GR protocol's wire forms: golden bytes, the framers, and random
// mutations of what the command and stream connections may carry.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "gr_protocol.h"

namespace {

std::string Hex(const void* data, std::size_t n)
{
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<const unsigned char*>(data)[i];
        out += k[b >> 4];
        out += k[b & 15];
    }
    return out;
}

TEST(GrProtocol, HeaderGoldenBytes)
{
    unsigned char w[12];
    gr::EncodeHeader(gr::ClientHeader(gr::kHello, 3, 0, 0), w);
    EXPECT_EQ(Hex(w, 12), "000100010003000000000000");
    gr::EncodeHeader(gr::ClientHeader(gr::kLogin, 3, 0x1234, 41), w);
    EXPECT_EQ(Hex(w, 12), "000200010003002900001234");

    const unsigned char reply[12] = {0x01, 0x23, 0x45, 0x67, 0x00, 0x07, 0x00, 0x10, 0xAA, 0x03, 0x12, 0x34};
    const _GR_HEADER_T h = gr::DecodeHeader(reply);
    EXPECT_EQ(h.type, 0x0123);
    EXPECT_EQ(h.flags, 0x45);
    EXPECT_EQ(h.version, 0x67);
    EXPECT_EQ(h.channel, 7);
    EXPECT_EQ(h.payloadLength, 16);
    EXPECT_EQ(h.reserved, 0xAA);
    EXPECT_EQ(h.status, 3);
    EXPECT_EQ(h.sessionId, 0x1234);
    // In memory the header is the three words in host order.
    std::uint32_t words[3];
    std::memcpy(words, &h, 12);
    EXPECT_EQ(words[0], 0x01234567u);
    EXPECT_EQ(words[1], 0x00070010u);
    EXPECT_EQ(words[2], 0xAA031234u);
}

TEST(GrProtocol, LoginPayloadAndDigest)
{
    const std::string p = gr::LoginPayload("admin", "admin", 0);
    ASSERT_EQ(p.size(), 41u);
    EXPECT_EQ(p, std::string("admin\0"
                             "21232f297a57a5a743894a0e4a801fc3\0\0\0",
                             41));
    EXPECT_EQ(gr::LoginPayload("u", "", gr::kLoginFlagCommandOnly),
              std::string("u\0d41d8cd98f00b204e9800998ecf8427e\0\x21\0", 37));
}

TEST(GrProtocol, TunnelHeads)
{
    const std::string auth = gr::TunnelAuthorization("admin", "admin");
    // Base64 of "admin:21232f297a57a5a743894a0e4a801fc3".
    EXPECT_EQ(auth, "Authorization: Basic YWRtaW46MjEyMzJmMjk3YTU3YTVhNzQzODk0YTBlNGE4MDFmYzM=\r\n");
    EXPECT_EQ(gr::TunnelAuthorization("admin", ""), "");
    EXPECT_EQ(gr::TunnelAuthorization(std::string(300, 'u'), "p"), "");
    EXPECT_EQ(gr::TunnelHead("", "S", "corvanta/base64", 16),
              "POST /cv_stream HTTP/1.0\r\nUser-Agent: cv_application\r\nCV-Session: S\r\n"
              "Accept: application/cv-tunnelled\r\nContent-Type: corvanta/base64\r\n"
              "Content-Length: 16\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(gr::TunnelHead("A\r\n", "S", nullptr, 16),
              "POST /cv_stream HTTP/1.0\r\nA\r\nUser-Agent: cv_application\r\nCV-Session: S\r\n"
              "Accept: application/cv-tunnelled\r\n"
              "Content-Length: 16\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
}

TEST(GrProtocol, SwapWordsLeavesTheTail)
{
    unsigned char b[7] = {1, 2, 3, 4, 5, 6, 7};
    gr::SwapWords(b, 7);
    EXPECT_EQ(Hex(b, 7), "04030201050607");
    EXPECT_TRUE(gr::IsByteType(2));
    EXPECT_TRUE(gr::IsByteType(12));
    EXPECT_FALSE(gr::IsByteType(4));
}

TEST(GrProtocol, VideoKinds)
{
    struct Case {
        std::string bytes;
        int kind;
    } cases[] = {
        {std::string("\0\0\0\x01\x65\x88", 6), 10},
        {std::string("\0\0\0\x01\x41\x9a", 6), 11},
        // An access unit that starts with AUD, SPS and PPS and holds an IDR.
        {std::string("\0\0\0\x01\x09\xf0\0\0\0\x01\x67\x42\0\0\0\x01\x68\xce\0\0\x01\x65\x88", 23), 10},
        {std::string("\0\0\0\x01\x09\xf0\0\0\0\x01\x41\x9a", 12), 11},
        {std::string("\x65\x88", 2), 11},
        {std::string(), 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            gr::H264FrameKind(reinterpret_cast<const unsigned char*>(c.bytes.data()), std::uint32_t(c.bytes.size())),
            c.kind)
            << Hex(c.bytes.data(), c.bytes.size());
    const std::string vop("\0\0\x01\xb6\x50\0", 6); // 01 << 6: P
    EXPECT_EQ(gr::Mpeg4VopType(reinterpret_cast<const unsigned char*>(vop.data()), 6), 1);
    EXPECT_EQ(gr::Mpeg4VopType(reinterpret_cast<const unsigned char*>(vop.data()), 4), -1);
}

std::string Message(std::uint16_t type, const std::string& payload)
{
    std::string m(12, '\0');
    gr::EncodeHeader(gr::ClientHeader(type, 1, 2, std::uint16_t(payload.size())),
                     reinterpret_cast<unsigned char*>(m.data()));
    return m + payload;
}

TEST(GrProtocol, CommandFramerSplitsAndJoins)
{
    const std::string a = Message(291, "abcdefgh"), b = Message(10, ""), c = Message(500, "xyz1");
    const std::string all = a + b + c;
    struct Cut {
        std::vector<std::size_t> at; // piece boundaries
    } cuts[] = {{{}}, {{5, 13}}, {{1, 2, 3, 30}}, {{a.size()}}, {{all.size() - 1}}};
    for (const auto& cut : cuts) {
        gr::CommandFramer f;
        std::vector<std::pair<int, std::string>> got;
        std::size_t from = 0;
        std::vector<std::size_t> ends = cut.at;
        ends.push_back(all.size());
        for (std::size_t end : ends) {
            f.Feed(reinterpret_cast<const unsigned char*>(all.data()) + from, std::uint32_t(end - from),
                   [&](const _GR_HEADER_T& h, const unsigned char* p, std::uint32_t n) {
                       got.emplace_back(h.type, std::string(reinterpret_cast<const char*>(p), n));
                   });
            from = end;
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], std::make_pair(291, std::string("abcdefgh")));
        EXPECT_EQ(got[1], std::make_pair(10, std::string()));
        EXPECT_EQ(got[2], std::make_pair(500, std::string("xyz1")));
        EXPECT_EQ(f.Pending(), 0u);
    }
}

std::string Frame(std::uint16_t type, std::uint16_t seq, const std::string& payload,
                  std::uint32_t announced = 0xFFFFFFFFu)
{
    gr::StreamHeader h{};
    h.kind = 1;
    h.frameType = type;
    h.channel = 9;
    h.heightOrBits = 240;
    h.widthOrClock = 320;
    h.timestamp = 0x01020304;
    h.payloadLength = announced == 0xFFFFFFFFu ? std::uint32_t(payload.size()) : announced;
    h.sequence = seq;
    h.key[0] = 0x11223344;
    h.key[1] = 0x55667788;
    for (int i = 0; i < 9; ++i)
        h.timeRecord[i] = i + 1;
    std::string w(68, '\0');
    gr::EncodeStreamHeader(h, reinterpret_cast<unsigned char*>(w.data()));
    return w + payload;
}

TEST(GrProtocol, StreamFramesSplitJoinedAndTooLong)
{
    const std::string a = Frame(1, 1, "video"), b = Frame(4, 2, ""), c = Frame(4, 3, "au");
    EXPECT_EQ(Hex(a.data(), 8), "0100000000010009");
    const std::string all = a + b + c;
    for (std::size_t cut : {std::size_t(1), std::size_t(40), std::size_t(70), a.size(), all.size()}) {
        CByteBuffer buf(16);
        std::vector<std::string> got;
        auto sink = [&](const gr::StreamHeader& h, const unsigned char* p, std::uint32_t n) {
            EXPECT_EQ(h.channel, 9);
            EXPECT_EQ(h.timeRecord[8], 9);
            EXPECT_EQ(h.key[1], 0x55667788u);
            got.emplace_back(reinterpret_cast<const char*>(p), n);
        };
        auto* d = reinterpret_cast<const unsigned char*>(all.data());
        ASSERT_EQ(gr::FeedStream(buf, d, std::uint32_t(cut), sink), 0);
        ASSERT_EQ(gr::FeedStream(buf, d + cut, std::uint32_t(all.size() - cut), sink), 0);
        EXPECT_EQ(got, (std::vector<std::string>{"video", "", "au"})) << cut;
    }
    CByteBuffer buf(16);
    const std::string huge = Frame(1, 1, "", 6u << 20);
    EXPECT_EQ(gr::FeedStream(buf, reinterpret_cast<const unsigned char*>(huge.data()), std::uint32_t(huge.size()),
                             [](auto&, auto, auto) {}),
              -1);
}

// Random mutations of valid traffic: the framers never read outside what
// they were given (ASan watches) and never hand out a payload longer than
// its header says.
TEST(GrProtocol, MutatedTrafficIsSafe)
{
    std::mt19937 rng(40);
    const std::string cmd = Message(291, "abcdefgh") + Message(12, "hello") + Message(3, "<x/>");
    const std::string str = Frame(1, 1, std::string(300, 'v')) + Frame(4, 2, "au") + Frame(0, 3, "m");
    for (int round = 0; round < 3000; ++round) {
        std::string c = cmd, s = str;
        for (int k = 0; k < 4; ++k) {
            c[rng() % c.size()] = char(rng());
            s[rng() % s.size()] = char(rng());
        }
        gr::CommandFramer f;
        std::size_t at = 0;
        while (at < c.size()) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 17, c.size() - at);
            f.Feed(reinterpret_cast<const unsigned char*>(c.data()) + at, std::uint32_t(n),
                   [](const _GR_HEADER_T& h, const unsigned char* p, std::uint32_t len) {
                       EXPECT_EQ(len, h.payloadLength);
                       if (len)
                           (void)p[len - 1];
                   });
            at += n;
        }
        CByteBuffer buf(16);
        at = 0;
        while (at < s.size()) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 97, s.size() - at);
            if (gr::FeedStream(buf, reinterpret_cast<const unsigned char*>(s.data()) + at, std::uint32_t(n),
                               [](const gr::StreamHeader& h, const unsigned char* p, std::uint32_t len) {
                                   EXPECT_EQ(len, h.payloadLength);
                                   if (len)
                                       (void)p[len - 1];
                               }) < 0)
                break;
            at += n;
        }
    }
}

} // namespace
