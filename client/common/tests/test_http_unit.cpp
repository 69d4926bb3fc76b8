// Response framing, URL splitting, the picture decoders and the TLS channel's
// edge cases that need no peer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "http_request.h"
#include "http_response.h"
#include "picture.h"
#include "security.h"

namespace {

// Drives the HTTP response parser, URL splitter, picture decoder, TLS channel and request builder
// with input made in memory, so no server is needed. The framing tests go through one helper that
// begins a response, hands the parser the wire text in pieces and, if it still wants more, reports
// a close; the outcome and the body come back together as the struct declared here. Tables pair
// each input with its expected outcome, and seeded random edits then look for input that breaks
// the parser or decoder. Return conventions differ: parsing gives 0 for a complete response and -1
// for failure, while loading, URL splitting and uploads give 1 for success and 0 for refusal.
struct Feed {
    int result = CHttpResponse::kMore;
    std::string body;
};

// Feeds the response in pieces of `piece` bytes; closes at the end when the
// parser still wants more.
Feed FeedAll(CHttpResponse& r, const std::string& wire, size_t piece, bool closeAtEnd = true)
{
    // One buffer serves the whole response, so a line or chunk size split between two pieces can
    // be joined by the next Parse call.
    CByteBuffer received(64);
    r.Begin(nullptr, nullptr, false);
    Feed f;
    // Feeding stops at the first result other than kMore, so bytes after a finished or failed
    // response are not offered to the parser.
    for (size_t i = 0; i < wire.size() && f.result == CHttpResponse::kMore; i += piece) {
        received.Append(wire.data() + i, static_cast<uint32_t>(std::min(piece, wire.size() - i)));
        f.result = r.Parse(received);
    }
    // A response with neither length nor chunking can end only here: the close completes it,
    // whereas the same close turns a body short of its Content-Length into -1.
    if (f.result == CHttpResponse::kMore && closeAtEnd)
        f.result = r.OnClose();
    f.body.assign(reinterpret_cast<const char*>(r.body.GetData()), r.body.GetLength());
    return f;
}

// For rows with result -1 the body column is not compared, because the table test checks the body
// only when 0 is expected.
struct FramingCase {
    const char* name;
    std::string wire;
    int result;
    const char* body;
    int status;
};

// Chunk sizes are hexadecimal and count only data: "3, hel, 2, lo, 0" gives the five bytes
// "hello". A size line of sixteen digits is refused even though its value is just 5. The length
// 4294967294 still fits in 32 bits and must fail on the body limit, while the twenty-digit one
// exceeds even 64 bits. Where the header block never ends, the status stays 0 although the status
// line itself arrived whole.
std::vector<FramingCase> FramingCases()
{
    return {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, "hello", 200},
        {"length-no-blank", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello", 0, "hello", 200},
        {"length-excess-dropped", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", 0, "he", 200},
        {"length-zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, "", 200},
        {"bare-lf", "HTTP/1.1 201 Created\nContent-Length: 3\n\nabc", 0, "abc", 201},
        {"lf-cr-lf", "HTTP/1.1 202 Accepted\nContent-Length: 2\n\r\nab", 0, "ab", 202},
        {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nuntil close", 0, "until close", 200},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n", 0, "hello",
         200},
        {"chunked-ext-trailer",
         "HTTP/1.1 200 OK\r\ntransfer-encoding:chunked\r\n\r\n5;a=b\r\nhello\r\n0;last\r\nX-T: 1\r\nX-U: 2\r\n\r\n", 0,
         "hello", 200},
        {"truncated-length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", -1, "abc", 200},
        {"truncated-chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", -1, "hel", 200},
        {"chunk-line-too-long",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000005\r\nhello\r\n0\r\n\r\n", -1, "", 200},
        {"chunk-size-not-hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", -1, "", 200},
        {"chunk-too-big", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\nx", -1, "", 200},
        {"chunk-missing-crlf", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY0\r\n\r\n", -1, "a", 200},
        {"length-overflow", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nx", -1, "", 200},
        {"length-above-limit", "HTTP/1.1 200 OK\r\nContent-Length: 4294967294\r\n\r\nx", -1, "", 200},
        {"no-header-then-close", "HTTP/1.1 200 OK\r\nContent-Le", -1, "", 0},
        {"no-content-status", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 0, "", 204},
    };
}

TEST(HttpResponseFraming, TableAtEverySplit)
{
    for (const FramingCase& c : FramingCases()) {
        // Pieces of 1 byte split each CRLF and each chunk size, 2, 3 and 7 shift the cuts to other
        // places, and 4096 exceeds every wire text here, so it arrives in one call.
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096)}) {
            CHttpResponse r;
            Feed f = FeedAll(r, c.wire, piece);
            EXPECT_EQ(f.result, c.result) << c.name << " piece " << piece;
            if (c.result == 0) {
                EXPECT_EQ(f.body, c.body) << c.name << " piece " << piece;
            }
            EXPECT_EQ(r.statusCode, c.status) << c.name;
        }
    }
}

// With closeAtEnd false the 0 must come from Parse itself. The keep-alive header makes the
// difference: the same response without it would wait for the close.
TEST(HttpResponseFraming, KeepAliveWithoutLengthCompletesWithTheFirstBytes)
{
    CHttpResponse r;
    Feed f = FeedAll(r, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nfirst", 4096, false);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.body, "first");
    EXPECT_FALSE(r.closeExpected);
}

// One parser object takes all three responses, and each FeedAll calls Begin again, so Begin must
// not reset charset. The second response names none and still reports 2; the third also shows that
// a quoted value is understood.
TEST(HttpResponseFraming, CharsetIsKeptBetweenResponses)
{
    CHttpResponse r;
    FeedAll(r, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=EUC-KR\r\nContent-Length: 0\r\n\r\n", 4096);
    EXPECT_EQ(r.charset, 2);
    FeedAll(r, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n", 4096);
    EXPECT_EQ(r.charset, 2);
    FeedAll(r, "HTTP/1.1 200 OK\r\nContent-Type: text/plain;charset=\"utf-16\"\r\nContent-Length: 0\r\n\r\n", 4096);
    EXPECT_EQ(r.charset, 1);
}

TEST(HttpResponseFraming, StreamCallbackGetsEveryChunkByte)
{
    std::string got;
    // The lambda captures nothing, so the destination string has to travel through Begin's second
    // argument and come back as userValue.
    auto cb = [](void*, HttpBodyPiece* p) {
        static_cast<std::string*>(p->userValue)->append(reinterpret_cast<const char*>(p->data), p->length);
    };
    CHttpResponse r;
    std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n";
    CByteBuffer received(16);
    r.Begin(cb, &got, false);
    int result = CHttpResponse::kMore;
    // Each byte gets its own Parse call and the loop does not stop early, so the result checked
    // below is the one returned for the last byte. The chunks hold 4 + 3 = 7 bytes, which go to
    // the callback and leave the body empty.
    for (char c : wire) {
        received.Append(&c, 1);
        result = r.Parse(received);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, "abcdefg");
    EXPECT_EQ(r.streamedCount, 7u);
    EXPECT_EQ(r.body.GetLength(), 0u);
}

TEST(HttpResponseFraming, BodyLimitIsASetting)
{
    // The limit is static and shared by every response in the process, so the old value is put
    // back at the end. EXPECT is used rather than ASSERT because a failed ASSERT would return
    // before that.
    uint32_t old = CHttpResponse::GetMaxBody();
    CHttpResponse::SetMaxBody(4);
    CHttpResponse r;
    EXPECT_EQ(FeedAll(r, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 4096).result, -1);
    // No length is declared here, so the limit has to be noticed while the body grows: four bytes
    // fit and the fifth fails. The next line shows that a body of exactly the limit is accepted.
    EXPECT_EQ(FeedAll(r, "HTTP/1.1 200 OK\r\n\r\nhello", 1).result, -1);
    EXPECT_EQ(FeedAll(r, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhell", 4096).result, 0);
    CHttpResponse::SetMaxBody(old);
}

// Random mutations of valid responses: never a crash, never a body beyond
// what was sent.
TEST(HttpResponseFraming, RandomMutations)
{
    // The fixed seed makes each run repeat the same mutations, so a failure can be reproduced.
    std::mt19937 rng(12345);
    auto cases = FramingCases();
    for (int round = 0; round < 20000; ++round) {
        std::string wire = cases[rng() % cases.size()].wire;
        int edits = 1 + static_cast<int>(rng() % 4);
        // Erasing can empty the text, and the remainder by its size would then divide by zero,
        // hence the check before each edit.
        for (int e = 0; e < edits && !wire.empty(); ++e) {
            size_t at = rng() % wire.size();
            switch (rng() % 3) {
                case 0:
                    wire[at] = static_cast<char>(rng());
                    break;
                case 1:
                    wire.erase(at, 1 + rng() % 3);
                    break;
                default:
                    // The literal has 20 characters, sixteen hex digits and four separators, so
                    // the remainder never selects its terminating zero.
                    wire.insert(at, 1, "0123456789abcdef\r\n:;"[rng() % 20]);
                    break;
            }
        }
        CHttpResponse r;
        Feed f = FeedAll(r, wire, 1 + rng() % 9);
        // Framing bytes only ever take away from the body, so a body longer than the wire text
        // would mean bytes were duplicated or invented.
        EXPECT_LE(f.body.size(), wire.size());
    }
}

// When ok is 0 the remaining columns are ignored; the test goes on to the next row.
struct UrlCase {
    const char* url;
    int ok;
    const char* host;
    uint16_t port;
    const char* path;
    const char* query;
    int tls;
};

// A colon counts as a port separator only in the host part, so "/a:80/b" and "t=12:00" keep theirs
// and the port falls back to 80 or 443 by scheme. Brackets are stripped from an IPv6 host, an
// address without a scheme is plain HTTP, and a URL without a path is refused. 99999 is refused
// because a port has 16 bits.
TEST(ParseHttpUrl, Table)
{
    const UrlCase cases[] = {
        {"https://cam:8443/cgi?x=1", 1, "cam", 8443, "/cgi", "x=1", 1},
        {"HTTP://cam/a/b", 1, "cam", 80, "/a/b", "", 0},
        {"HTTPS://cam/", 1, "cam", 443, "/", "", 1},
        {"http://cam", 0, "", 0, "", "", 0},
        {"http://cam/a:80/b", 1, "cam", 80, "/a:80/b", "", 0},
        {"http://cam/cgi?t=12:00", 1, "cam", 80, "/cgi", "t=12:00", 0},
        {"http://[fe80::1]:8080/x?y", 1, "fe80::1", 8080, "/x", "y", 0},
        {"https://[::1]/x", 1, "::1", 443, "/x", "", 1},
        {"http://cam:99999/x", 0, "", 0, "", "", 0},
        {"http://cam:8a/x", 0, "", 0, "", "", 0},
        {"http://cam:/x", 0, "", 0, "", "", 0},
        {"http:///x", 0, "", 0, "", "", 0},
        {"cam:81/p", 1, "cam", 81, "/p", "", 0},
        {"http://cam?x=1", 0, "", 0, "", "", 0},
    };
    for (const UrlCase& c : cases) {
        std::string host, path, query;
        uint16_t port = 0;
        // Starts at a value no row expects, so a successful call that forgets to set tls fails the
        // comparison.
        int tls = -1;
        ASSERT_EQ(ParseHttpUrl(c.url, host, port, path, query, tls), c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(query, c.query) << c.url;
        EXPECT_EQ(tls, c.tls) << c.url;
    }
    std::string h, p, q;
    uint16_t port;
    int tls;
    port = 0;
    EXPECT_EQ(ParseHttpUrl(nullptr, h, port, p, q, tls), 0);
}

// A 24-bit bottom-up BMP: top half red, bottom half blue, a green pixel at
// the top left.
std::vector<unsigned char> MakeBmp(int w, int h)
{
    // BMP rows are padded to a multiple of four bytes: 13 pixels take 39 bytes, and (39 + 3) & ~3
    // gives 40.
    int stride = (w * 3 + 3) & ~3;
    // The 54 bytes are the 14-byte file header and the 40-byte info header. Zero fill also sets
    // the compression field to none and clears the row padding.
    std::vector<unsigned char> b(54 + static_cast<size_t>(stride) * h, 0);
    // memcpy is used because fields such as the one at offset 2 are not aligned for a 32-bit
    // store.
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    b[0] = 'B', b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    b[26] = 1, b[28] = 24;
    for (int row = 0; row < h; ++row) {
        int y = h - 1 - row; // rows are stored bottom-up
        for (int x = 0; x < w; ++x) {
            // Pixel bytes are stored blue, green, red, so index 2 is red and index 0 is blue.
            unsigned char* p = &b[54 + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * 3];
            if (x == 0 && y == 0)
                p[1] = 255;
            else if (y < h / 2)
                p[2] = 255;
            else
                p[0] = 255;
        }
    }
    return b;
}

TEST(CPicture, BmpSizeAndUprightDrawing)
{
    auto bmp = MakeBmp(100, 50);
    CPicture picture;
    ASSERT_EQ(picture.LoadFromMemory(bmp.data(), static_cast<uint32_t>(bmp.size())), 1);
    EXPECT_EQ(picture.GetPixelWidth(), 100);
    EXPECT_EQ(picture.GetPixelHeight(), 50);
    // HIMETRIC counts 2540 units to the inch: 100 * 2540 / 96 = 2645.8, rounded to 2646.
    EXPECT_EQ(picture.GetWidth(), 2646); // HIMETRIC at 96 dpi
    PictureSurface surface(200, 100);
    // The target is twice the picture's size, so surface point (150, 10) shows source pixel (75,
    // 5) in the red half and (150, 90) shows (75, 45) in the blue half. A picture drawn upside
    // down would swap them.
    ASSERT_EQ(picture.DrawToRect(surface, {0, 0, 200, 100}), 1);
    EXPECT_EQ(surface.At(0, 0), 0xFF00FF00u);
    EXPECT_EQ(surface.At(150, 10), 0xFFFF0000u);
    EXPECT_EQ(surface.At(150, 90), 0xFF0000FFu);
    PictureBitmapInfo info;
    ASSERT_EQ(picture.GetBitmapInfo(&info), 1);
    EXPECT_EQ(info.width, 100);
    // The source has 24 bits per pixel; the decoded bitmap is held with 32.
    EXPECT_EQ(info.bitsPerPixel, 32);
    auto copy = picture.CopyBitmap();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->pixels, picture.GetHandle()->pixels);
    // A second load replaces the first; bytes that are no picture leave it empty.
    auto small = MakeBmp(4, 2);
    ASSERT_EQ(picture.LoadFromMemory(small.data(), static_cast<uint32_t>(small.size())), 1);
    EXPECT_EQ(picture.GetPixelWidth(), 4);
    EXPECT_EQ(picture.LoadFromMemory("not a picture", 13), 0);
    EXPECT_EQ(picture.GetPixelWidth(), 0);
    EXPECT_EQ(picture.Draw(surface, 0, 0, 10, 10), 0);
}

TEST(CPicture, CorruptHeadersAreRefused)
{
    auto good = MakeBmp(8, 8);
    // Each variant starts from a fresh copy with one 32-bit field overwritten, so a refusal can be
    // traced to that field.
    auto with = [&](size_t at, uint32_t v) {
        auto b = good;
        memcpy(&b[at], &v, 4);
        return b;
    };
    std::vector<std::vector<unsigned char>> bad = {
        with(10, 0x7FFFFFFF),                                        // pixel offset past the end
        with(18, 0x10000000),                                        // width beyond the data
        with(22, 0x80000000),                                        // height INT_MIN
        with(14, 0xFFFFFFF0),                                        // header size beyond the data
        with(30, 1),                                                 // RLE is not read
        std::vector<unsigned char>(good.begin(), good.begin() + 60), // truncated rows
    };
    auto pal = with(28, 8); // 8 bits per pixel with a colour count beyond 256
    // Little-endian 0x1000, a count of 4096 colours. The explicit length is needed because the
    // literal contains zero bytes.
    memcpy(&pal[46], "\x00\x10\x00\x00", 4);
    bad.push_back(pal);
    CPicture picture;
    for (auto& b : bad)
        EXPECT_EQ(picture.LoadFromMemory(b.data(), static_cast<uint32_t>(b.size())), 0);
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 3, 0xFF, 0xD9};
    EXPECT_EQ(picture.LoadFromMemory(jpeg, sizeof jpeg), 0);
    EXPECT_EQ(picture.LoadFromResource(12345, "BMP"), 0); // no such resource
    RegisterPictureResource(12345, "BMP", good.data(), static_cast<uint32_t>(good.size()));
    EXPECT_EQ(picture.LoadFromResource(12345, "BMP"), 1);
}

TEST(CPicture, RandomMutationsOfABmp)
{
    std::mt19937 rng(7);
    auto good = MakeBmp(13, 7);
    CPicture picture;
    for (int round = 0; round < 5000; ++round) {
        auto b = good;
        // The picture is 54 + 40 * 7 = 334 bytes long; edits stay in the first 70, which covers
        // the headers and a few pixels. They come before the truncation, since a shortened vector
        // might not reach that index.
        for (int e = 0; e < 3; ++e)
            b[rng() % 70] = static_cast<unsigned char>(rng());
        if (rng() % 4 == 0)
            b.resize(rng() % b.size());
        // The result is ignored because a mutated picture may still be valid; the test only
        // requires the call to return normally.
        picture.LoadFromMemory(b.data(), static_cast<uint32_t>(b.size()));
    }
}

TEST(CSecurity, CloseWithoutAChannelAndTwice)
{
    CSecurity s;
    s.Close();
    s.Close();
    // Connect reports failure as 0, but Encrypt and Decrypt report it as a nonzero value. Close
    // must also cope with the state left by the failed Connect.
    EXPECT_EQ(s.Connect(pc::kInvalidSocket, "localhost"), 0);
    CByteBuffer out(16);
    uint32_t remaining = 0;
    EXPECT_NE(s.Encrypt("x", 1, out), 0);
    EXPECT_NE(s.Decrypt("x", 1, out, &remaining), 0);
    s.Close();
}

TEST(CHTTPRequest, BoundaryAndCredentials)
{
    CHTTPRequest r;
    // The boundary must be 39 characters long and end in 'a'.
    EXPECT_EQ(r.GetBoundary().size(), 24u + 14u + 1u);
    EXPECT_EQ(r.GetBoundary().back(), 'a');
    EXPECT_EQ(r.AddUploadFile("f", "/nonexistent/file", false), 0);
    EXPECT_EQ(r.AddUploadFile("a", "1", true), 1);
}

} // namespace
