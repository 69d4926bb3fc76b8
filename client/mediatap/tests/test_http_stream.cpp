// The multipart reader of HTTP stream sessions, the request text and the url
// splitter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "http_stream.h"
#include "stream_url.h"
#include "test_support.h"

namespace {

struct Part {
    int type;
    std::string data;
    bool operator==(const Part& o) const { return type == o.type && data == o.data; }
};

struct Feeder {
    CByteBuffer buffer{kHttpStreamInitialBuffer};
    HttpStreamParser parser;
    std::vector<Part> parts;
    std::vector<std::size_t> perCall; // parts delivered by each Feed
    int Feed(const std::string& bytes)
    {
        std::size_t before = parts.size();
        int r = parser.Feed(
            buffer, reinterpret_cast<const unsigned char*>(bytes.data()), std::uint32_t(bytes.size()),
            [&](const HttpStreamPart& p) {
                parts.push_back(Part{p.frameType, std::string(reinterpret_cast<const char*>(p.data), p.length)});
            });
        perCall.push_back(parts.size() - before);
        return r;
    }
};

std::string Header(const std::string& contentType, bool chunked = false)
{
    return "HTTP/1.1 200 OK\r\nServer: test\r\nContent-Type: " + contentType + "\r\n" +
           (chunked ? "Transfer-Encoding: chunked\r\n" : "") + "\r\n";
}

std::string PartText(const std::string& boundary, const std::string& type, const std::string& body,
                     bool withLength = true)
{
    std::string s = "--" + boundary + "\r\n";
    if (!type.empty())
        s += "Content-Type: " + type + "\r\n";
    if (withLength)
        s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return s + "\r\n" + body + "\r\n";
}

std::string Chunk(const std::string& body)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n";
}

// A stream with each part type, binary JPEG data, a part without
// Content-Length and one without Content-Type.
std::string TableStream(const std::string& contentType, std::vector<Part>* expected)
{
    const std::string jpeg = mtest::FakeJpeg(5000, 7);
    std::string s = Header(contentType);
    struct Row {
        const char* type;
        int frameType;
        std::string body;
        bool withLength;
    };
    const Row rows[] = {
        {"image/jpeg", 3, jpeg, true},
        {"application/xml", 201, "<a>1</a>", true},
        {"application/qx-event", 202, "event=motion", true},
        {"application/event_streaming", 202, "event=io", true},
        {"text/plain", 200, "plain", true},
        {"image/jpeg; q=1", 3, "jpeg with a parameter", true},
        {"video/other", 200, "other", true},
        {"", 200, "no type: the previous part's", true},
        {"application/xml", 201, "<no length/>", false},
    };
    for (const Row& r : rows) {
        s += PartText("ffmpeg", r.type, r.body, r.withLength);
        expected->push_back(Part{r.frameType, r.body});
    }
    return s + "--ffmpeg\r\n"; // the next part's boundary ends the last one
}

TEST(HttpStreamParser, ContentTypesAndPartsSplitAtEveryByte)
{
    for (const char* contentType :
         {"multipart/x-mixed-replace; boundary=\"ffmpeg\"", "multipart/x-mixed-replace;boundary=ffmpeg",
          "Multipart/X-Mixed-Replace; charset=x; boundary=ffmpeg ; a=b"}) {
        std::vector<Part> expected;
        const std::string stream = TableStream(contentType, &expected);
        // All at once, then one byte per receive.
        Feeder whole;
        ASSERT_EQ(whole.Feed(stream), 0);
        EXPECT_EQ(whole.parser.Boundary(), "--ffmpeg") << contentType;
        EXPECT_EQ(whole.parts, expected) << contentType;
        Feeder bytes;
        for (char c : stream)
            ASSERT_EQ(bytes.Feed(std::string(1, c)), 0);
        EXPECT_EQ(bytes.parts, expected) << contentType;
    }
}

TEST(HttpStreamParser, BoundaryParameterForms)
{
    struct Row {
        const char* contentType;
        const char* boundary;
    };
    const Row rows[] = {
        {"multipart/x-mixed-replace; boundary=\"a b;c\"", "--a b;c"},
        {"multipart/x-mixed-replace; boundary=token", "--token"},
        {"multipart/x-mixed-replace;BOUNDARY=Up", "--Up"},
        {"multipart/x-mixed-replace", "--"},
        {"multipart/x-mixed-replace; boundary=", "--"},
    };
    for (const Row& r : rows) {
        Feeder f;
        ASSERT_EQ(f.Feed(Header(r.contentType)), 0);
        EXPECT_TRUE(f.parser.HeaderDone());
        EXPECT_EQ(f.parser.Boundary(), r.boundary) << r.contentType;
    }
}

TEST(HttpStreamParser, SmallPartsAfterALargeOneComeFromTheSameReceive)
{
    std::string large = mtest::FakeJpeg(200000, 3);
    std::string block = PartText("b", "image/jpeg", large);
    for (int i = 0; i < 3; ++i)
        block += PartText("b", "application/qx-event", "e" + std::to_string(i));
    Feeder f;
    ASSERT_EQ(f.Feed(Header("multipart/x-mixed-replace; boundary=b")), 0);
    ASSERT_EQ(f.Feed(block), 0);
    ASSERT_EQ(f.parts.size(), 4u);
    EXPECT_EQ(f.perCall.back(), 4u);
    EXPECT_EQ(f.parts[0].data, large);
    EXPECT_EQ(f.parts[3], (Part{202, "e2"}));
}

TEST(HttpStreamParser, ChunkedBodyIsDecoded)
{
    std::vector<Part> expected;
    std::string stream = TableStream("multipart/x-mixed-replace;boundary=ffmpeg", &expected);
    std::string header = Header("multipart/x-mixed-replace;boundary=ffmpeg", true);
    std::string body = stream.substr(stream.find("\r\n\r\n") + 4);
    // Chunks of changing sizes, each fed in pieces of 7 bytes.
    std::string chunked = header;
    for (std::size_t at = 0, n = 1; at < body.size(); at += n, n = n * 3 % 1000 + 1)
        chunked += Chunk(body.substr(at, n));
    chunked += "0\r\n\r\n";
    Feeder f;
    for (std::size_t at = 0; at < chunked.size(); at += 7)
        ASSERT_EQ(f.Feed(chunked.substr(at, 7)), 0);
    EXPECT_TRUE(f.parser.Chunked());
    EXPECT_EQ(f.parts, expected);
}

TEST(HttpStreamParser, FailuresTable)
{
    struct Row {
        const char* name;
        std::string bytes;
        int result;
    };
    std::string sixMiB(6 * 1024 * 1024, 'x');
    const Row rows[] = {
        {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\n\r\n", HttpStreamParser::kBadStatus},
        {"500 on HTTP/1.0", "HTTP/1.0 500 Oops\r\n\r\n", HttpStreamParser::kBadStatus},
        {"not HTTP", "RTSP/1.0 200 OK\r\n\r\n", HttpStreamParser::kFailed},
        {"no boundary in 6 MiB", Header("multipart/x-mixed-replace; boundary=b") + sixMiB, HttpStreamParser::kFailed},
        {"a header of 6 MiB", "HTTP/1.1 200 OK\r\nX: " + sixMiB, HttpStreamParser::kFailed},
        {"a part larger than the limit",
         Header("multipart/x-mixed-replace; boundary=b") + "--b\r\nContent-Length: 9999999\r\n\r\n",
         HttpStreamParser::kFailed},
        {"bad chunk size", Header("multipart/x-mixed-replace; boundary=b", true) + "zz\r\n", HttpStreamParser::kFailed},
        {"chunk size overflow", Header("multipart/x-mixed-replace; boundary=b", true) + "123456789\r\n",
         HttpStreamParser::kFailed},
    };
    for (const Row& r : rows) {
        Feeder f;
        EXPECT_EQ(f.Feed(r.bytes), r.result) << r.name;
        EXPECT_TRUE(f.parts.empty()) << r.name;
    }
}

TEST(HttpStreamParser, WaitsForTheRestOfAPart)
{
    Feeder f;
    ASSERT_EQ(f.Feed(Header("multipart/x-mixed-replace; boundary=b")), 0);
    std::string body = mtest::FakeJpeg(10000, 1);
    std::string part = PartText("b", "image/jpeg", body);
    ASSERT_EQ(f.Feed(part.substr(0, part.size() - 2 - 1)), 0); // all but the last payload byte
    EXPECT_TRUE(f.parts.empty());
    ASSERT_EQ(f.Feed(part.substr(part.size() - 3)), 0);
    ASSERT_EQ(f.parts.size(), 1u);
    EXPECT_EQ(f.parts[0].data, body);
}

// Random cuts of a valid stream give the same parts; random mutations of it
// never crash and never deliver a part that points outside what was fed.
TEST(HttpStreamParser, RandomCutsAndMutations)
{
    std::vector<Part> expected;
    const std::string stream = TableStream("multipart/x-mixed-replace; boundary=ffmpeg", &expected);
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        Feeder f;
        for (std::size_t at = 0; at < stream.size();) {
            std::size_t n = 1 + rng() % 900;
            ASSERT_EQ(f.Feed(stream.substr(at, n)), 0);
            at += n;
        }
        ASSERT_EQ(f.parts, expected) << "round " << round;
    }
    const char* tokens[] = {
        "\r\n", "\r\n\r\n", "--ffmpeg", "Content-Length: ", "Content-Type: ", "999999999", "-1", "\0", "HTTP",
        ";",    "\"",       "0\r\n"};
    for (int round = 0; round < 2000; ++round) {
        std::string m = stream;
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = rng() % (m.size() + 1);
            switch (rng() % 4) {
                case 0:
                    if (at < m.size())
                        m[at] = char(rng());
                    break;
                case 1:
                    m.erase(at, rng() % 16);
                    break;
                case 2:
                    m.insert(at, tokens[rng() % (sizeof tokens / sizeof *tokens)]);
                    break;
                case 3:
                    m.insert(at, std::string(rng() % 64, char(rng())));
                    break;
            }
        }
        bool chunked = rng() % 4 == 0;
        if (chunked) {
            std::size_t h = m.find("\r\n");
            if (h != std::string::npos)
                m.insert(h + 2, "Transfer-Encoding: chunked\r\n");
        }
        Feeder f;
        std::size_t fed = 0;
        for (std::size_t at = 0; at < m.size();) {
            std::size_t n = 1 + rng() % 300;
            int r = f.Feed(m.substr(at, n));
            at += n;
            fed += n;
            if (r != 0)
                break;
        }
        std::size_t total = 0;
        for (const Part& p : f.parts)
            total += p.data.size();
        EXPECT_LE(total, fed);
    }
}

TEST(HttpStreamParser, FrameTypeTable)
{
    struct Row {
        const char* value;
        int type;
    };
    const Row rows[] = {
        {"image/jpeg", 3},        {" image/jpeg ", 3},           {"image/jpeg;x", 3},
        {"application/xml", 201}, {"application/qx-event", 202}, {"application/event_streaming", 202},
        {"text/plain", 200},      {"IMAGE/JPEG", 200},           {"", 200},
    };
    for (const Row& r : rows)
        EXPECT_EQ(HttpPartFrameType(r.value, std::strlen(r.value)), r.type) << r.value;
}

TEST(HttpStreamRequest, RequestTextWithAndWithoutCredentials)
{
    // The request text as formatted (the wire is covered by the peer tests).
    CHTTPStreamReceiver r(pc::kInvalidSocket);
    r.SetHost("cam");
    r.SetCredentials("admin", "");
    EXPECT_EQ(r.authorization, "");
    r.SetCredentials("admin", "secret");
    EXPECT_EQ(r.authorization, "Authorization: Basic YWRtaW46c2VjcmV0\r\n");
    EXPECT_EQ(r.SendRequest("/s", 1, nullptr, 0), -1); // no socket: the send fails
    EXPECT_EQ(std::string(r.requestText, std::size_t(r.requestLength)),
              "GET /s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: AXO-Client\r\nHost: cam\r\n"
              "Authorization: Basic YWRtaW46c2VjcmV0\r\nConnection: Keep-Alive\r\n\r\n");
    const char body[] = "a=1";
    r.SendRequest("/p", 0, body, 3);
    EXPECT_EQ(std::string(r.requestText, std::size_t(r.requestLength)),
              "POST /p HTTP/1.1\r\nAccept: */*\r\nUser-Agent: AXO-Client\r\nHost: cam\r\n"
              "Authorization: Basic YWRtaW46c2VjcmV0\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(r.SendRequest("/p", 4, nullptr, 0), -1);
    EXPECT_EQ(r.SendRequest(std::string(9000, 'p').c_str(), 1, nullptr, 0), -1); // never sent cut
}

TEST(StreamUrl, Table)
{
    struct Row {
        const char* url;
        std::uint16_t port;
        const char* host;
        std::uint16_t outPort;
        const char* path;
        const char* query;
        int result;
    };
    const Row rows[] = {
        {"rtsp://cam/ch1?x=1", 0, "cam", 554, "/ch1", "x=1", 1},
        {"RTSP://cam:8554/live", 0, "cam", 8554, "/live", "", 1},
        {"rtsp://cam/to/recording/1", 0, "cam", 80, "/to/recording/1", "", 1},
        {"rtsps://cam/x", 322, "cam", 322, "/x", "", 1},
        {"http://10.0.0.1:8080/s?t=12:00", 0, "10.0.0.1", 8080, "/s", "t=12:00", 1},
        {"http://cam/a:b", 0, "cam", 80, "/a:b", "", 1},
        {"cam/stream", 81, "cam", 81, "/stream", "", 1},
        {"cam", 81, "cam", 81, "", "", 1},
        {"[::1]:90/x", 1, "[::1]", 90, "/x", "", 1},
        {"http:///x", 0, "", 80, "/x", "", 0},
        {"", 5, "", 5, "", "", 0},
    };
    for (const Row& r : rows) {
        StreamUrl u;
        EXPECT_EQ(ParseStreamUrl(r.url, &u, r.port), r.result) << r.url;
        EXPECT_EQ(u.host, r.host) << r.url;
        EXPECT_EQ(u.port, r.outPort) << r.url;
        EXPECT_EQ(u.path, r.path) << r.url;
        EXPECT_EQ(u.query, r.query) << r.url;
    }
    StreamUrl u;
    EXPECT_EQ(ParseStreamUrl(nullptr, &u, 0), 0);
}

} // namespace
