// Request parser, status table and Base64 helpers of the live server.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "rtsp_internal.h"

namespace {

// Checks the request parser, the status phrase lookup and the Base64 helpers by calling them
// directly, with no server running. A table of request texts gives the expected return code and,
// where that is 0, the expected message fields. The last test feeds randomly edited requests to
// the same parser and checks just its return code and limits. Both random generators start from
// fixed seeds, so a failing round can be repeated.
struct ParseCase {
  const char* name;
  std::string text;
  // 0 for a parsed request, 1 for an unknown method or a missing URI, 400 for a request over one
  // of the size limits.
  int result;
  int method;
  std::string uri;
  const char* version;
  int cseq;  // -1: none
  int headers;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ParseCase;
// without it a failing row is printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Adds no CSeq, so the header count is exactly n and the rows built from it expect -1.
std::string many_headers(int n) {
  std::string t = "OPTIONS rtsp://a/ch1/stream0 RTSP/1.0\r\n";
  for (int i = 0; i < n; ++i) t += "X-" + std::to_string(i) + ": v\r\n";
  return t + "\r\n";
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Parses) {
  const ParseCase& c = GetParam();
  RtspMessage m;
  int rc = rtsp_parse_request(c.text.data(), static_cast<int>(c.text.size()), &m);
  ASSERT_EQ(rc, c.result) << c.name;
  // On 1 or 400 the message fields are not compared, so the later columns of those rows are
  // fillers.
  if (rc != 0) return;
  EXPECT_EQ(m.method, c.method);
  EXPECT_EQ(m.uri, c.uri);
  EXPECT_EQ(m.version, c.version);
  // A CSeq that is not a number reads as none, yet its line still counts as a header: "bad cseq"
  // expects -1 and 1.
  EXPECT_EQ(m.has_cseq ? m.cseq_or_status : -1, c.cseq);
  EXPECT_EQ(m.header_count, c.headers);
}

// Limits are tested in pairs, the last size accepted and the first refused. A slash and 126
// letters make a URI of 127, which passes; one letter more gives 400. The same holds for 32 and 33
// headers.
INSTANTIATE_TEST_SUITE_P(
    Requests, ParseTable,
    ::testing::Values(
        ParseCase{"options", "OPTIONS rtsp://1.2.3.4:554/ch1/stream0 RTSP/1.0\r\nCSeq: 7\r\n\r\n", 0, RTSP_M_OPTIONS,
                  "rtsp://1.2.3.4:554/ch1/stream0", "RTSP/1.0", 7, 1},
        ParseCase{"describe", "DESCRIBE rtsp://h/ch1/stream0 RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n", 0,
                  RTSP_M_DESCRIBE, "rtsp://h/ch1/stream0", "RTSP/1.0", 2, 2},
        ParseCase{"get_parameter", "GET_PARAMETER rtsp://h/ch1/stream0 RTSP/1.0\r\nCSeq: 9\r\n\r\n", 0,
                  RTSP_M_GET_PARAMETER, "rtsp://h/ch1/stream0", "RTSP/1.0", 9, 1},
        ParseCase{"tunnel get", "GET /ch1/stream0 HTTP/1.0\r\nx-sessioncookie: abc\r\n\r\n", 0, RTSP_M_GET,
                  "/ch1/stream0", "HTTP/1.0", -1, 1},
        ParseCase{"record", "RECORD rtsp://h/ch1/stream0 RTSP/1.0\r\nCSeq: 1\r\n\r\n", 0, RTSP_M_RECORD,
                  "rtsp://h/ch1/stream0", "RTSP/1.0", 1, 1},
        ParseCase{"no blank after colon", "OPTIONS * RTSP/1.0\r\nCSeq:5\r\n\r\n", 0, RTSP_M_OPTIONS, "*", "RTSP/1.0", 5,
                  1},
        ParseCase{"lf only", "OPTIONS * RTSP/1.0\nCSeq: 3\n\n", 0, RTSP_M_OPTIONS, "*", "RTSP/1.0", 3, 1},
        ParseCase{"bad cseq", "OPTIONS * RTSP/1.0\r\nCSeq: x1\r\n\r\n", 0, RTSP_M_OPTIONS, "*", "RTSP/1.0", -1, 1},
        ParseCase{"unknown method", "FETCH * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1, 0, "", "", -1, 0},
        ParseCase{"lower case method", "options * RTSP/1.0\r\n\r\n", 1, 0, "", "", -1, 0},
        ParseCase{"no uri", "OPTIONS\r\n\r\n", 1, 0, "", "", -1, 0},
        ParseCase{"uri of 127", "OPTIONS /" + std::string(126, 'a') + " RTSP/1.0\r\n\r\n", 0, RTSP_M_OPTIONS,
                  "/" + std::string(126, 'a'), "RTSP/1.0", -1, 0},
        ParseCase{"uri of 128", "OPTIONS /" + std::string(127, 'a') + " RTSP/1.0\r\n\r\n", 400, 0, "", "", -1, 0},
        ParseCase{"32 headers", many_headers(32), 0, RTSP_M_OPTIONS, "rtsp://a/ch1/stream0", "RTSP/1.0", -1, 32},
        ParseCase{"33 headers", many_headers(33), 400, 0, "", "", -1, 0},
        ParseCase{"auth too long", "DESCRIBE * RTSP/1.0\r\nAuthorization: Basic " + std::string(1024, 'A') + "\r\n\r\n",
                  400, 0, "", "", -1, 0}));

// Code 0 has an empty phrase while a code outside the table gives a null pointer, so a caller has
// to test for null before using the text.
TEST(StatusTable, KnownCodesAndGaps) {
  EXPECT_STREQ(rtsp_status_phrase(200), "OK");
  EXPECT_STREQ(rtsp_status_phrase(401), "Unauthorized");
  EXPECT_STREQ(rtsp_status_phrase(453), "Not Enough Bandwidth");
  EXPECT_STREQ(rtsp_status_phrase(454), "Session Not Found");
  EXPECT_STREQ(rtsp_status_phrase(455), "Method Not Valid in This State");
  EXPECT_STREQ(rtsp_status_phrase(501), "Not Implemented");
  EXPECT_STREQ(rtsp_status_phrase(505), "RTSP Version not supported");
  EXPECT_STREQ(rtsp_status_phrase(0), "");
  EXPECT_EQ(rtsp_status_phrase(304), nullptr);
  EXPECT_EQ(rtsp_status_phrase(299), nullptr);
}

TEST(Base64, RoundTripsAndRefusesForeignCharacters) {
  std::mt19937 rng(7);
  // Lengths 0 to 63 cover all three remainders modulo 3, hence no, one and two padding characters.
  // The longest needs 84 characters and a terminator, which fits enc.
  for (int len = 0; len < 64; ++len) {
    std::vector<uint8_t> in(static_cast<size_t>(len));
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    char enc[128];
    int n = rtsp_base64_encode(in.data(), len, enc, sizeof(enc));
    // The returned length leaves out the terminator: 4 bytes give (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(n, (len + 2) / 3 * 4);
    ASSERT_EQ(enc[n], 0);
    // Decoding overwrites its own input, so enc holds the raw bytes afterwards.
    int d = rtsp_base64_decode(enc);
    ASSERT_EQ(d, len);
    // An empty vector may return a null data pointer, which memcmp must not be given.
    if (len > 0) {
      EXPECT_EQ(std::memcmp(enc, in.data(), static_cast<size_t>(len)), 0);
    }
  }
  char known[] = "YWUkaM59x0YpbvG0";  // admin:secret
  ASSERT_EQ(rtsp_base64_decode(known), 12);
  EXPECT_EQ(std::string(known, 12), "admin:secret");
  char one_pad[] = "YWI=";
  EXPECT_EQ(rtsp_base64_decode(one_pad), 2);
  char two_pad[] = "YQ==";
  EXPECT_EQ(rtsp_base64_decode(two_pad), 1);
  // In turn: a blank inside, a foreign character, text after the padding, an incomplete group and
  // padding at the front.
  for (const char* bad : {"YW J", "YW*=", "YQ==YQ==", "Y", "=AAA"}) {
    std::string t = bad;
    EXPECT_EQ(rtsp_base64_decode(t.data()), -1) << bad;
  }
  // Three bytes encode to four characters, so five are needed with the terminator.
  char small[4];
  uint8_t three[3] = {1, 2, 3};
  EXPECT_EQ(rtsp_base64_encode(three, 3, small, sizeof(small)), -1);  // no room for the terminator
}

// Mutated requests never make the parser read or write outside its input,
// and whatever it accepts stays within the bounds.
TEST(ParserMutation, RandomMutationsStayInBounds) {
  const std::string seeds[] = {
      "SETUP rtsp://127.0.0.1:554/ch1/stream0/video RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;"
      "client_port=5000-5001\r\nUser-Agent: x\r\n\r\n",
      "DESCRIBE rtsp://127.0.0.1/ch1/stream0 RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Basic YWUkaM59x0YpbvG0\r\n\r\n",
      "GET /ch1/stream0 HTTP/1.0\r\nx-sessioncookie: 1234\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n",
  };
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    // Each round starts from an untouched seed, so at most eight edits separate the text from a
    // well-formed request.
    std::string t = seeds[rng() % 3];
    int edits = 1 + static_cast<int>(rng() % 8);
    // The test for empty keeps rng() % t.size() from dividing by zero.
    for (int e = 0; e < edits && !t.empty(); ++e) {
      size_t at = rng() % t.size();
      switch (rng() % 5) {
        case 0: t[at] = static_cast<char>(rng()); break;
        case 1: t.erase(at, 1 + rng() % 8); break;
        // A run of up to 200 equal bytes can push the URI past its limit of 127 in a single edit.
        case 2: t.insert(at, std::string(1 + rng() % 200, static_cast<char>(rng()))); break;
        case 3: t.insert(at, "\r\n"); break;
        default: t.insert(at, ":"); break;
      }
    }
    // The parser gets exactly the bytes of the message (no terminator).
    std::vector<char> exact(t.begin(), t.end());
    RtspMessage m;
    int rc = rtsp_parse_request(exact.data(), static_cast<int>(exact.size()), &m);
    ASSERT_TRUE(rc == 0 || rc == 1 || rc == 400);
    if (rc == 0) {
      EXPECT_LE(m.uri.size(), 127u);
      EXPECT_LE(m.header_count, RTSP_MAX_HEADERS);
    }
  }
}

}  // namespace
