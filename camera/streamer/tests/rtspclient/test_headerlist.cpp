// Caller header lists and the per-method header rules.
#include <gtest/gtest.h>

#include "rtsp_headerlist.h"

namespace {

// Destroys the list on every way out of a test, including the early return of a failed ASSERT.
struct ListGuard {
  RTSPHeaderListHandle h = RTSPCreateHeaderList();
  ~ListGuard() { RTSPDestroyHeaderList(h); }
};

TEST(HeaderList, AddModifyRemoveAndLookup) {
  ListGuard l;
  // Valid handles are positive; the error codes are negative.
  ASSERT_GT(l.h, 0);
  EXPECT_EQ(RTSPAddHeaderToList(l.h, "Range", "npt=0-", 0), 0);
  // A name can be in the list only once. Adding it again fails with -97, and changing the value
  // takes RTSPModifyHeaderInList.
  EXPECT_EQ(RTSPAddHeaderToList(l.h, "Range", "npt=5-", 0), -97);
  EXPECT_EQ(RTSPAddHeaderToList(l.h, "X-Foo", "1", 7), 0);
  RTSPHeaderStruct* n = GetUserAddedHeaderValue(l.h, "X-Foo");
  ASSERT_NE(n, nullptr);
  // The flag was passed as 7 and is stored as 1: any nonzero value is normalised.
  EXPECT_EQ(n->custom, 1);
  EXPECT_EQ(GetUserAddedHeaderValue(l.h, "range"), nullptr);  // names are case-sensitive
  EXPECT_EQ(RTSPModifyHeaderInList(l.h, "Range", "npt=9-"), 0);
  EXPECT_STREQ(GetUserAddedHeaderValue(l.h, "Range")->value, "npt=9-");
  EXPECT_EQ(RTSPModifyHeaderInList(l.h, "Nope", "x"), -97);
  // Removing the first node keeps the handle: the second node moves up.
  EXPECT_EQ(RTSPRemoveHeaderFromList(l.h, "Range"), 0);
  // The handle is the address of the first node, so freeing that node would leave the caller with
  // a dead handle. The list must keep the node and move the next header into it.
  EXPECT_EQ(reinterpret_cast<RTSPHeaderListHandle>(RTSPHeaderListFirst(l.h)), l.h);
  EXPECT_STREQ(RTSPHeaderListFirst(l.h)->name, "X-Foo");
  // An unknown name is no error while the list has entries; only an empty list answers -97.
  EXPECT_EQ(RTSPRemoveHeaderFromList(l.h, "Absent"), 0);
  EXPECT_EQ(RTSPRemoveHeaderFromList(l.h, "X-Foo"), 0);
  EXPECT_EQ(RTSPRemoveHeaderFromList(l.h, "X-Foo"), -97);  // empty list
  // An emptied list keeps a usable handle, but it does not pass validation for a request.
  EXPECT_EQ(ValidateHeaderList(l.h, 3), -1);
  EXPECT_EQ(RTSPModifyHeaderInList(l.h, "X-Foo", "1"), -97);
}

TEST(HeaderList, BadHandlesAndArguments) {
  EXPECT_EQ(RTSPAddHeaderToList(0, "A", "b", 0), -99);
  EXPECT_EQ(RTSPAddHeaderToList(-5, "A", "b", 0), -99);
  // A positive integer that is no list is refused without being dereferenced.
  EXPECT_EQ(RTSPAddHeaderToList(0x1234, "A", "b", 0), -99);
  EXPECT_EQ(RTSPDestroyHeaderList(0x1234), -99);
  ListGuard l;
  EXPECT_EQ(RTSPAddHeaderToList(l.h, nullptr, "b", 0), -99);
  EXPECT_EQ(RTSPAddHeaderToList(l.h, "A", nullptr, 0), -99);
  // A value of 5000 characters is over the limit and is refused when added, not at validation.
  std::string huge(5000, 'x');
  EXPECT_EQ(RTSPAddHeaderToList(l.h, "User-Agent", huge.c_str(), 0), -99);
  // Also shows that the refused calls above left no node behind.
  EXPECT_EQ(ValidateHeaderList(l.h, 0), -1);  // empty
  EXPECT_EQ(RTSPAddHeaderToList(l.h, "User-Agent", "x", 0), 0);
  // Method numbers go up to 8; 9 is refused although the header itself is fine for any request.
  EXPECT_EQ(ValidateHeaderList(l.h, 9), -1);
  EXPECT_EQ(ValidateHeaderList(l.h, 8), 0);
}

// One header, the method it is sent with and the expected verdict. The table pairs rows that
// differ in one point: Range "npt=10-" passes for PLAY (3) and fails for SETUP (2).
struct Case {
  const char* name;
  const char* value;
  // Lets a name outside the known set through: X-Foo passes with 1 and fails with 0. It does not
  // lift the rules for known names, as Transport in PLAY fails with either value.
  int custom;
  int method;
  // Result of ValidateHeaderList: 0 if the header may be sent with the method, -1 if not.
  int expected;
};

// Methods: 0 OPTIONS, 1 DESCRIBE, 2 SETUP, 3 PLAY, 4 TEARDOWN, 5 PAUSE.
const Case kCases[] = {
    {"Transport", "RTP/AVP;unicast;client_port=1-2", 0, 3, -1},
    {"Transport", "RTP/AVP;unicast;client_port=1-2", 1, 3, -1},
    {"Transport", "RTP/AVP;unicast;client_port=1-2", 0, 2, 0},
    {"Transport", "RTP/AVP/TCP;interleaved=0-1", 0, 2, -1},
    {"Transport", "RTP/AVP;multicast;interleaved=0-1", 0, 2, 0},
    {"Transport", "RAW/RAW;unicast;client_port=1", 0, 2, -1},
    {"X-Foo", "anything", 1, 0, 0},
    {"X-Foo", "anything", 1, 4, 0},
    {"X-Foo", "anything", 0, 0, -1},
    {"Accept", "text/plain", 0, 1, -1},
    {"Accept", "application/sdp", 0, 1, 0},
    {"Range", "npt=10-", 0, 3, 0},
    {"Range", "npt=", 0, 3, -1},
    {"Range", "time=10", 0, 3, -1},
    {"Range", "clock=20000101T000000Z-", 0, 5, 0},
    {"Range", "npt=10-", 0, 2, -1},
    {"Scale", "1.5", 0, 3, 0},
    {"Scale", "-1", 0, 3, 0},
    {"Scale", "0", 0, 3, -1},
    {"Scale", "abc", 0, 3, -1},
    {"Scale", "1.5", 0, 5, -1},
    {"Speed", "2", 0, 3, 0},
    {"Speed", "abc", 0, 3, -1},
    {"Session", "abc123", 0, 2, 0},
    {"Session", "abc-123", 0, 2, -1},
    {"Session", "abc123", 0, 0, -1},
    {"Session", "abc-123", 0, 3, 0},
    {"Cache-Control", "no-cache", 0, 2, 0},
    {"Cache-Control", "public", 0, 2, -1},
    {"Cache-Control", "no-cache", 0, 3, -1},
    {"Bandwidth", "abc123", 0, 0, 0},
    {"Bandwidth", "xyz0", 0, 0, -1},
    {"Bandwidth", "abc", 0, 0, -1},
    {"Bandwidth", "ab12x", 0, 0, -1},
    {"CSeq", "12", 0, 0, 0},
    {"CSeq", "0", 0, 0, -1},
    {"CSeq", "1a", 0, 0, -1},
    {"Blocksize", "1000", 0, 0, -1},
    {"Blocksize", "1000", 0, 4, -1},
    {"Blocksize", "1000", 0, 3, 0},
    {"Expires", "never", 0, 1, 0},
    {"Expires", "never", 0, 3, -1},
    {"Content-Type", "text/parameters", 0, 1, 0},
    {"Content-Type", "text/plain", 0, 1, -1},
    {"Content-Type", "text/plain", 0, 3, 0},
    {"If-Modified-Since", "Sat, 1 Jan 2000", 0, 2, 0},
    {"If-Modified-Since", "x", 0, 3, -1},
    {"User-Agent", "", 0, 0, -1},
    {"User-Agent", "me", 0, 0, 0},
    {"Conference", "c1", 0, 2, 0},
    {"Conference", "c1", 0, 1, -1},
};

class HeaderRules : public ::testing::TestWithParam<Case> {};

// Adding must succeed for every row, even those with a bad value such as an empty User-Agent. The
// rules per method are applied only by ValidateHeaderList, as the list does not know its request
// when it is filled.
TEST_P(HeaderRules, ValidatesByMethod) {
  const Case& c = GetParam();
  ListGuard l;
  ASSERT_EQ(RTSPAddHeaderToList(l.h, c.name, c.value, c.custom), 0);
  // Each list holds a single header, so the verdict can come only from that row.
  EXPECT_EQ(ValidateHeaderList(l.h, c.method), c.expected)
      << c.name << ": " << c.value << " custom " << c.custom << " method " << c.method;
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderRules, ::testing::ValuesIn(kCases));

TEST(HeaderList, OneBadNodeFailsTheList) {
  ListGuard l;
  ASSERT_EQ(RTSPAddHeaderToList(l.h, "User-Agent", "me", 0), 0);
  ASSERT_EQ(RTSPAddHeaderToList(l.h, "Range", "npt=0-", 0), 0);
  // The same list is checked twice with only the method changed. Both headers suit PLAY; for
  // DESCRIBE the valid User-Agent in front must not hide the refused Range behind it.
  EXPECT_EQ(ValidateHeaderList(l.h, 3), 0);
  EXPECT_EQ(ValidateHeaderList(l.h, 1), -1);  // Range is not for DESCRIBE
}

}  // namespace
