// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The setting groups against domesim's S2C responder: header words, lengths,
// data, failure markers, the preset read that moves the dome, and one answer
// per known request.
#include <random>

#include "dome_fixture.h"
#include "dome_line.h"
#include "ptz_test_support.h"
#include "test_seams.h"

using namespace ptzt;

namespace {

// Each test sends requests through run(), which calls the group handler under the camera lock and
// takes the answer out of the box. The test then compares that answer with the frames the
// simulated dome logged. Dome line, dome id and settings are process-wide globals, so SetUp puts
// them in a known state for each test.
class Groups : public DomeSimTest {
 protected:
  Box box;
  void SetUp() override {
    private_ipc();
    DomeSimTest::SetUp();
    // An ASSERT or a skip in the base SetUp only returns from that function, so this override has
    // to check for it. Without the return it would go on to use sim.fd from a simulator that did
    // not start.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(box.open());
    // Type 2 is the default block here. Tests that need the FCB (4) or ZKR (5) record layouts call
    // set_model again.
    set_model(2, 0, true);
    g_ptzDomeLine.store(sim.fd);
    // Starting from -1 means that an id seen later must have come from a request.
    g_ptz.domeId.store(-1);
    std::memset(&g_currset, 0, sizeof g_currset);
    PtzSerialSetting s{};
    s.ptz1_protocol = 1;
    s.ptz1_device = 1;
    // A fatal failure in SetUp makes gtest skip the test body, so no request runs without a loaded
    // protocol.
    ASSERT_EQ(ptzctrl_load_protocol(&s), 1);
  }
  void TearDown() override {
    // The global gives up the descriptor before the base class tears the simulator down, the
    // reverse of the order in SetUp.
    g_ptzDomeLine.store(-1);
    box.remove();
    DomeSimTest::TearDown();
  }
  // Runs a request; the one answer it left in the box.
  struct Reply {
    // Stays false when the request left no answer. The words and data are then still zero and
    // empty, so callers check this first.
    bool present = false;
    uint32_t words[6] = {};
    std::vector<uint8_t> data;
    // Joins the six words with single spaces to match the text in Case::head. The words read as
    // pairs of code and length, and the lengths add up to the data size: "10 30 7 24 11 16" goes
    // with 30 + 24 + 16 = 70 bytes.
    std::string head() const {
      std::string s;
      for (int i = 0; i < 6; ++i) s += (i ? " " : "") + std::to_string(words[i]);
      return s;
    }
  };
  // An empty staged list reaches the handler as a null pointer, not as a block of zeros. The
  // handler's return value is stored only if the caller passes a result pointer.
  Reply run(uint32_t id, uint32_t param, const std::vector<uint8_t>& staged = {}, int* result = nullptr) {
    Reply r;
    int rc;
    // The staging area main fills is larger than any record.
    std::vector<uint8_t> area(128, 0);
    // Bytes after the staged ones stay zero, so {3, 0x21} arrives as a zero-padded record. The
    // copy has no bounds check: a staged list must not be longer than the 128 bytes of the area.
    std::copy(staged.begin(), staged.end(), area.begin());
    {
      // The handler runs with the camera lock held. The inner scope releases it before the box is
      // read.
      CamLock lock;
      rc = streamerPTZ_HandleGroup(id, param, staged.empty() ? nullptr : area.data());
    }
    if (result) *result = rc;
    // Taking comes before counting: a second answer would still be in the box and fail the count
    // below. A request with no answer passes here, so tests that expect one assert r.present
    // themselves.
    r.present = box.take(r.words, &r.data);
    EXPECT_EQ(box.count(), 0) << "one answer per request";
    return r;
  }
  // True only for the reply "ok". Callers wrap it in ASSERT_TRUE so that a rejected setup command
  // stops the test there and does not show up later as a wrong answer.
  bool ctl(const std::string& c) { return sim.ctl(c) == "ok"; }
  // The setting groups talk to the dome in frames that start with AC. Dropping those leaves the
  // other traffic, such as the "rx FF 01 00 07 00 05" of a preset move.
  std::vector<std::string> engine_frames() {
    std::vector<std::string> out;
    for (auto& l : sim.lines("rx "))
      if (l.compare(0, 6, "rx AC ") != 0) out.push_back(l);
    return out;
  }
};

// The first n bytes of a logged frame line ("rx AC ...").
std::string frame_head(const std::string& line, size_t n) { return line.substr(0, std::min(line.size(), 3 + 3 * n - 1)); }

// Packs the operation into the low 16 bits and the item into the high 16 bits: P(1, 241) is
// 0x00F10001. The privacy requests pack their fields by bytes instead and build the value by hand.
uint32_t P(int op, int item = 0) { return static_cast<uint32_t>(op) | (static_cast<uint32_t>(item) << 16); }

// One request with the dome state it needs and the answer it must give. Rows are brace-initialised
// in field order, so a new field in the middle shifts the meaning of every row.
struct Case {
  const char* name;
  int type;
  // Sent in order after the reset. Record numbers are decimal here, while the frame log shows them
  // in hex: record 22 appears as 16.
  std::vector<std::string> setup;  // domesim control commands
  uint32_t id, param;
  std::vector<uint8_t> staged;
  const char* head;  // the six header words
  size_t length;     // data bytes of the answer
  // Only the listed offsets are compared. An offset usually marks the start of a part: in "4 12 31
  // 8 0 0" the second part begins at byte 12.
  std::vector<std::pair<size_t, std::string>> bytes;  // data at offset
};

}  // namespace

TEST_F(Groups, AnswerTable) {
  // A failed exchange still gives an answer of full length with FF as the marker, and its place
  // depends on the group: byte 0 for white balance, byte 2 for the FCB and ZKR camera records,
  // bytes 1 and 2 for comm, byte 24 for privacy. An OSD read has no marker and stays zero. Deletes
  // answer one byte, the item number on success and 0 otherwise: preset 7 gives 07, a refused
  // delete gives 00.
  const std::vector<Case> cases = {
      {"wb read", 2, {"record 1 11 22 33"}, 0x150, P(1), {}, "2 4 0 0 0 0", 4, {{0, "11 22 33 00"}}},
      {"wb write stores and reads back", 2, {}, 0x151, P(2), {0xAA, 0xBB, 0xCC, 0xDD}, "2 4 0 0 0 0", 4,
       {{0, "AA BB CC 00"}}},
      {"wb write refused", 2, {"s2c refuse"}, 0x151, P(2), {1, 2, 3, 4}, "2 4 0 0 0 0", 4, {{0, "FF 00 00 00"}}},
      {"wb read silent marks", 2, {"s2c silence"}, 0x150, P(1), {}, "2 4 0 0 0 0", 4, {{0, "FF 00 00 00"}}},
      {"wb zkr read", 5, {"rlen 1 8", "record 1 01 02 03 04"}, 0x152, P(1), {}, "3 4 0 0 0 0", 4, {{0, "01 02 03 04"}}},
      {"focus read", 2, {"record 0 07 08"}, 0x15a, P(1), {}, "0 4 0 0 0 0", 4, {{0, "07 08 00 00"}}},
      {"focus fcb write", 4, {"rlen 0 7"}, 0x15d, P(2), {5, 6, 7, 8}, "1 4 0 0 0 0", 4, {{0, "05 06 07 00"}}},
      {"osd read answers code 37", 2, {"record 26 01 02 03 04 05 06 07 08"}, 0x16a, P(1), {}, "37 8 0 0 0 0", 8,
       {{0, "01 02 03 04 05 06 07 08"}}},
      {"osd read silent: no marker", 2, {"s2c silence"}, 0x16a, P(1), {}, "37 8 0 0 0 0", 8,
       {{0, "00 00 00 00 00 00 00 00"}}},
      {"osd write refused", 2, {"s2c status 81"}, 0x16b, P(2), {9, 9, 9, 9, 9, 9, 9, 9}, "37 8 0 0 0 0", 8,
       {{0, "FF 09 09 09 09 09 09 09"}}},
      {"motor write", 2, {}, 0x16f, P(2), {1, 2, 3, 4, 5, 6, 7, 8}, "34 8 0 0 0 0", 8, {{0, "01 02 03 04 05 06 07"}}},
      {"comm write refused marks 1 and 2", 2, {"s2c status 00"}, 0x176, P(2), {2, 1, 2, 0, 0, 0, 0, 0},
       "27 8 0 0 0 0", 8, {{0, "02 FF FF 00"}}},
      {"fcb camera read", 4, {"rlen 22 14", "record 22 0A 0B 0C"}, 0x156, P(1), {}, "32 12 0 0 0 0", 12,
       {{0, "0A 0B 0C 00"}}},
      {"fcb camera write refused marks byte 2", 4, {"rlen 22 14", "s2c refuse"}, 0x157, P(2), {1, 1, 1, 1},
       "32 12 0 0 0 0", 12, {{0, "00 00 FF 00"}}},
      {"zkr camera read silent marks", 5, {"s2c silence"}, 0x158, P(1), {}, "33 12 0 0 0 0", 12, {{0, "00 00 FF"}}},
      {"ae camera read: two parts", 2, {"record 2 01 02", "record 22 0A 0B"}, 0x149, P(1), {},
       "4 12 31 8 0 0", 20, {{0, "01 02 00"}, {12, "0A 0B 00"}}},
      {"fcb ae read silent", 4, {"rlen 2 13", "s2c silence"}, 0x14b, P(1), {}, "5 12 0 0 0 0", 12, {{0, "FF"}}},
      {"zkr ae read", 5, {"rlen 2 15", "record 2 01 02 03"}, 0x14d, P(1), {}, "6 12 0 0 0 0", 12,
       {{0, "01 02 03 00"}}},
      {"camera read", 2, {"record 22 01 02 03 04 05 06 07 08"}, 0x154, P(1), {}, "31 8 0 0 0 0", 8,
       {{0, "01 02 03 04 05 06 07 08"}}},
      {"privacy read", 2, {"record 39 01 00 01"}, 0x14f, 1, {}, "52 36 0 0 0 0", 36, {{0, "01 00 01 00"}}},
      {"privacy silent marks 24", 2, {"s2c silence"}, 0x14f, 1, {}, "52 36 0 0 0 0", 36, {{24, "FF"}}},
      {"autoscan list and first stored", 4, {"rlen 14 36", "record 16 00 00 01", "record 14 03 AA"}, 0x15e,
       P(2, 0), {}, "25 17 22 32 0 0", 49, {{0, "00 00 01 00"}, {17, "03 AA 00"}}},
      {"autoscan delete", 2, {}, 0x15f, P(5, 9), {}, "24 1 0 0 0 0", 1, {{0, "09"}}},
      {"autoscan delete 18", 2, {}, 0x15f, P(5, 18), {}, "24 1 0 0 0 0", 1, {{0, "00"}}},
      {"autoscan position", 2, {}, 0x15e, P(3), {}, "43 12 0 0 0 0", 12, {{0, "00 00 00 00"}}},
      {"preset list", 2, {"record 5 01 80"}, 0x160, P(1, 0), {}, "10 30 0 0 0 0", 30, {{0, "01 80 00"}}},
      {"preset 241 default", 2, {"record 5 FF FF FF FF"}, 0x160, P(1, 241), {}, "10 30 7 24 11 16", 70,
       {{30, "00 05 FF FF FF FF FF FF 00"}, {54, "00 00 02 00 05 06 90 08 00 1E 00 00"}}},
      {"fcb preset not stored: default", 4, {"rlen 3 22", "rlen 6 15"}, 0x162, P(1, 3), {}, "10 30 8 20 12 12", 62,
       {{30, "01 05 00"}, {50, "01 00"}}},
      {"preset delete 0", 2, {}, 0x161, P(3, 0), {}, "9 1 0 0 0 0", 1, {{0, "00"}}},
      {"preset delete 7", 2, {}, 0x161, P(3, 7), {}, "9 1 0 0 0 0", 1, {{0, "07"}}},
      {"preset delete refused", 2, {"s2c refuse"}, 0x161, P(3, 7), {}, "9 1 0 0 0 0", 1, {{0, "00"}}},
      {"pattern list, titles zero on the dome block", 2, {"record 13 01", "record 38 41 42", "record 11 05"}, 0x166,
       P(2), {}, "21 8 51 48 19 32", 88, {{0, "01 00"}, {8, "00 00"}, {56, "05 00"}}},
      {"pattern list with titles", 4, {"record 13 01", "record 38 41 42", "record 11 05"}, 0x166, P(2), {},
       "21 8 51 48 19 32", 88, {{0, "01 00"}, {8, "41 42 00"}, {56, "05 00"}}},
      {"pattern run 3", 2, {}, 0x167, P(3, 3), {}, "18 1 0 0 0 0", 1, {{0, "03"}}},
      {"pattern record 9 refused", 2, {}, 0x167, P(4, 9), {}, "21 1 0 0 0 0", 1, {{0, "00"}}},
      {"pattern record 2", 4, {"record 13 01 01"}, 0x167, P(4, 2), {}, "21 9 51 48 19 32", 89, {{0, "02 01 01 00"}}},
      {"pattern title on the dome block", 2, {}, 0x167, P(1, 2), {'A', 'B', 'C', 'D', 'E', 'F'}, "21 1 0 0 0 0", 1,
       {{0, "00"}}},
      {"pattern title", 4, {}, 0x167, P(1, 2), {'A', 'B', 'C', 'D', 'E', 'F'}, "21 9 51 48 19 32", 89,
       {{0, "02 00"}, {9, "00 00 00 00 00 00 41 42 43 44 45 46 00"}}},
      {"tour list and first stored", 4, {"rlen 7 93", "record 9 00 01", "record 7 02 BB"}, 0x168, P(1, 0), {},
       "17 8 14 96 0 0", 104, {{0, "00 01 00"}, {8, "02 BB 00"}}},
      {"tour delete", 2, {}, 0x169, P(7, 4), {}, "16 1 0 0 0 0", 1, {{0, "04"}}},
      {"tour preset list", 2, {"record 5 03"}, 0x168, P(4), {}, "10 30 0 0 0 0", 30, {{0, "03 00"}}},
      {"home read", 2, {"record 17 01 02 03 04"}, 0x16c, P(1), {}, "26 4 0 0 0 0", 4, {{0, "01 02 03 04"}}},
      {"home write refused", 2, {"s2c status 00"}, 0x16d, P(2), {1, 2, 3, 4}, "26 4 0 0 0 0", 4, {{0, "FF 02 03 04"}}},
      {"home autoscan list", 2, {}, 0x16c, P(6), {}, "25 17 0 0 0 0", 17, {}},
      {"view angle write refused", 2, {"s2c refuse"}, 0x171, P(2), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "39 12 0 0 0 0", 12, {{0, "FF FF FF FF 00"}}},
      {"view angle position", 2, {"record 32 01 02"}, 0x170, P(3), {}, "45 8 0 0 0 0", 8, {{0, "01 02 00"}}},
      {"system read: one part", 2,
       {"record 30 01 02 03", "record 25 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D"}, 0x172, P(1), {},
       "36 16 0 0 0 0", 16, {{0, "01 02 03"}, {4, "10 11 12 13 14 15 16 17 18 19 1A 1B"}}},
      {"wb zkr write", 5, {"rlen 1 8"}, 0x153, P(2), {4, 3, 2, 1}, "3 4 0 0 0 0", 4, {{0, "04 03 02 01"}}},
      {"focus write refused", 2, {"s2c status 00"}, 0x15b, P(2), {1, 2, 3, 4}, "0 4 0 0 0 0", 4, {{0, "FF 02"}}},
      {"fcb focus read silent", 4, {"s2c silence"}, 0x15c, P(1), {}, "1 4 0 0 0 0", 4, {{0, "FF 00"}}},
      {"motor read", 2, {"record 23 01 02"}, 0x16e, P(1), {}, "34 8 0 0 0 0", 8, {{0, "01 02 00"}}},
      {"comm read", 2, {"record 18 02 00 05"}, 0x175, P(1), {}, "27 8 0 0 0 0", 8, {{0, "02 00 05 00"}}},
      {"zkr camera write", 5, {"rlen 22 14"}, 0x159, P(2), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "33 12 0 0 0 0", 12,
       {{0, "01 02 03 04 05 06 07 08 09 0A"}}},
      {"zkr ae write", 5, {"rlen 2 15"}, 0x14e, P(2), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "6 12 0 0 0 0", 12,
       {{0, "01 02 03 04 05 06 07 08 09 0A 0B"}}},
      {"ae camera write refused marks byte 0", 2, {"s2c refuse"}, 0x14a, P(2), {1, 2, 3, 4}, "4 12 31 8 0 0", 20,
       {{0, "FF 00"}, {12, "00"}}},
      {"privacy zone on (operation 2)", 2, {}, 0x14f, 2u | (4u << 8), {}, "52 36 0 0 0 0", 36, {}},
      {"privacy refused marks 24", 2, {"s2c refuse"}, 0x14f, 3u | (4u << 8), {}, "52 36 0 0 0 0", 36, {{24, "FF"}}},
      {"autoscan write then list and item", 2, {}, 0x15f, P(1, 3),
       {3, 0x21, 0x22, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "25 17 22 32 0 0", 49,
       {{17, "03 21 22 23 00"}}},
      {"autoscan write refused leaves the item zero", 2, {"s2c status 00"}, 0x15f, P(1, 3), {3, 0x21},
       "25 17 22 32 0 0", 49, {{17, "00 00"}}},
      {"autoscan item", 2, {"record 14 05 06"}, 0x15e, P(2, 5), {}, "22 32 0 0 0 0", 32, {{0, "05 06 00"}}},
      {"autoscan position (4)", 2, {}, 0x15e, P(4), {}, "43 12 0 0 0 0", 12, {}},
      {"dome preset write", 2, {"record 3 02 00 01 01 01"}, 0x161, P(2), {2, 7, 9, 9, 9, 9, 9, 9}, "10 30 7 24 11 16",
       70, {{30, "02 07 01 01 01 00"}}},
      {"dome preset write, preset not readable", 2, {"rlen 3 20"}, 0x161, P(2), {2, 7}, "10 30 7 24 11 16", 70,
       {{30, "00 00"}, {54, "00 00"}}},
      {"zkr preset list", 5, {"record 5 08"}, 0x164, P(1, 0), {}, "10 30 0 0 0 0", 30, {{0, "08 00"}}},
      {"zkr preset default", 5, {}, 0x164, P(1, 4), {}, "10 30 8 20 13 16", 66, {{30, "01 05"}, {50, "01"}}},
      {"zkr preset delete", 5, {}, 0x165, P(3, 240), {}, "9 1 0 0 0 0", 1, {{0, "F0"}}},
      {"pattern delete 2", 4, {"record 13 00 01"}, 0x167, P(5, 2), {}, "21 9 51 48 19 32", 89, {{0, "02 00 01 00"}}},
      {"pattern title read fails", 4, {"rlen 38 10"}, 0x167, P(1, 2), {'A', 'B', 'C', 'D', 'E', 'F'}, "21 1 0 0 0 0", 1,
       {{0, "00"}}},
      {"tour item, dome block form", 2, {"record 7 01 02 03"}, 0x168, P(1, 1), {}, "14 96 0 0 0 0", 96,
       {{0, "01 02 03 00"}}},
      {"tour write, fcb form", 4, {"rlen 7 93"}, 0x169, P(2, 1), {1, 0x40, 0x41}, "14 96 0 0 0 0", 96,
       {{0, "01 40 41 00"}}},
      {"tour write refused", 4, {"rlen 7 93", "s2c status 00"}, 0x169, P(2, 1), {1, 0x40, 0x41}, "14 96 0 0 0 0", 96,
       {{0, "00 40 41"}}},
      {"tour autoscan list", 2, {}, 0x168, P(3), {}, "25 17 0 0 0 0", 17, {}},
      {"tour list", 2, {"record 9 01"}, 0x168, P(5), {}, "17 8 0 0 0 0", 8, {{0, "01 00"}}},
      {"tour pattern list", 2, {"record 13 01"}, 0x168, P(6), {}, "21 8 0 0 0 0", 8, {{0, "01 00"}}},
      {"home write", 2, {}, 0x16d, P(2), {1, 2, 3, 4}, "26 4 0 0 0 0", 4, {{0, "01 02 03 04"}}},
      {"home preset list", 2, {}, 0x16c, P(3), {}, "10 30 0 0 0 0", 30, {}},
      {"home pattern list", 2, {}, 0x16c, P(4), {}, "21 8 0 0 0 0", 8, {}},
      {"home tour list", 2, {}, 0x16c, P(5), {}, "17 8 0 0 0 0", 8, {}},
      {"view angle read", 2, {"record 27 01 02 03"}, 0x170, P(1), {}, "39 12 0 0 0 0", 12, {{0, "01 02 03 00"}}},
      {"view angle write", 2, {}, 0x171, P(2), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "39 12 0 0 0 0", 12,
       {{0, "01 02 03 04 05 06 07 08 09 0A"}}},
      {"view angle position (4)", 2, {}, 0x170, P(4), {}, "45 8 0 0 0 0", 8, {}},
      {"system write", 2, {}, 0x173, P(2), {1, 2, 3, 4}, "42 4 0 0 0 0", 4, {{0, "01 02 03"}}},
      {"system write refused marks byte 2", 2, {"s2c status 00", "record 30 01 02 03"}, 0x173, P(2), {1, 2, 3, 4},
       "42 4 0 0 0 0", 4, {{0, "01 02 FF"}}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure, since all rows fail on the same source lines.
    SCOPED_TRACE(c.name);
    // The reset comes before the model and the setup commands, so that a refusal mode or a record
    // from one row does not leak into the next.
    ASSERT_TRUE(ctl("reset"));
    set_model(c.type, 0, true);
    for (const auto& s : c.setup) ASSERT_TRUE(ctl(s)) << s;
    Reply r = run(c.id, c.param, c.staged);
    // Stops the whole table, not just this row: without an answer the checks below would compare
    // an empty reply.
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.head(), c.head);
    EXPECT_EQ(r.data.size(), c.length);
    // The number of bytes to compare comes from the text, two digits and a separator each: "11 22
    // 33 00" has 11 characters, so (11 + 1) / 3 = 4 bytes.
    for (const auto& [at, bytes] : c.bytes) EXPECT_EQ(hex(r.data, at, (bytes.size() + 1) / 3), bytes) << "at " << at;
  }
}

// Follows one comm write through three places: the answer, the frame on the wire and the globals
// that keep the dome's address and protocol.
TEST_F(Groups, WriteSendsTheStagedRecordAndCommSetsTheDomeId) {
  Reply r = run(0x176, P(2), {2, 0x01, 0x02, 0x30, 0, 0, 0, 0});
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.head(), "27 8 0 0 0 0");
  // The set frame carries the first five bytes; the read-back the same.
  EXPECT_EQ(hex(r.data, 0, 5), "02 01 02 30 00");
  auto rx = sim.lines("rx AC 05 12");
  // Asserted, not just expected, because rx[0] is read next. It also shows that the record is sent
  // exactly once.
  ASSERT_EQ(rx.size(), 1u);
  // A set frame is AC, the count of data bytes, the record number and then the data. 05 12
  // therefore means five bytes for record 18, and the eight bytes compared are three of header
  // plus those five.
  EXPECT_EQ(frame_head(rx[0], 8), "rx AC 05 12 02 01 02 30 00");
  // The id is built from bytes 1 and 2 of the record, high byte first: 0x01 * 256 + 0x02 = 258.
  EXPECT_EQ(g_ptz.domeId.load(), 258);
  EXPECT_EQ(g_ptz.domeCommByte.load(), 2);
  EXPECT_EQ(g_ptz.domeProtocol.load(), 2);
}

TEST_F(Groups, ReadingAStoredPresetMovesTheDome) {
  ASSERT_TRUE(ctl("record 5 10"));  // bit 4 of byte 0: preset 5
  ASSERT_TRUE(ctl("record 3 05 01 02"));
  ASSERT_TRUE(ctl("record 6 05 AE"));
  // Counted after the setup, so that frames already sent are not mistaken for the move.
  const size_t before = engine_frames().size();
  Reply r = run(0x160, P(1, 5));
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.head(), "10 30 7 24 11 16");
  EXPECT_EQ(r.data.size(), 70u);
  // The list takes 30 bytes and the preset record 24, so the record starts at offset 30 and the
  // third part at 30 + 24 = 54.
  EXPECT_EQ(hex(r.data, 30, 3), "05 01 02");
  EXPECT_EQ(hex(r.data, 54, 2), "05 AE");
  // Action 75 with preset 5, once.
  ASSERT_TRUE(sim.wait([&](const std::vector<std::string>&) { return engine_frames().size() > before; }));
  // Read again after the wait, because the frame reaches the simulator's log on its own time. The
  // exact count below would catch a second move.
  auto frames = engine_frames();
  ASSERT_EQ(frames.size(), before + 1);
  // The sixth byte is the preset number. Bytes after it are not compared.
  EXPECT_EQ(frame_head(frames.back(), 6), "rx FF 01 00 07 00 05");
  // Preset 241 is never in the list: default record, no move.
  Reply d = run(0x160, P(1, 241));
  // The 30-byte list has 240 bits, so 241 has no place in it. Record 3 still holds 05 01 02, and
  // the 00 05 seen here shows that a default is answered in place of the dome's record.
  EXPECT_EQ(hex(d.data, 30, 2), "00 05");
  EXPECT_EQ(engine_frames().size(), before + 1);
}

// An FCB preset write is a merge: the handler reads the stored record, replaces some bytes with
// the page's, sends the result and then moves the dome to that preset.
TEST_F(Groups, PresetWriteRewritesThenMovesToIt) {
  set_model(4, 0, true);
  // The lengths given to rlen are four more than the data bytes: 22 here goes with the 18 data
  // bytes of the set frame checked below.
  ASSERT_TRUE(ctl("rlen 3 22"));
  ASSERT_TRUE(ctl("rlen 6 15"));
  // The AA bytes mark what must survive from the dome, the 77 bytes at 12 to 17 what the page must
  // replace.
  ASSERT_TRUE(ctl("record 3 04 00 AA AA AA AA AA AA AA AA AA AA 77 77 77 77 77 77"));
  // The filler 0x11 must not turn up in the sent frame. If it did, a byte would have been taken
  // from the page that belongs to the dome.
  std::vector<uint8_t> staged(32, 0x11);
  staged[0] = 4;
  staged[1] = 9;
  for (int i = 12; i < 18; ++i) staged[i] = 0x5A;
  Reply r = run(0x163, P(2), staged);
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.head(), "10 30 8 20 12 12");
  EXPECT_EQ(r.data.size(), 62u);
  // The dome's record with bytes 0, 1 and 12..17 from the page.
  auto sets = sim.lines("rx AC 12 03");
  ASSERT_EQ(sets.size(), 1u);
  // Three header bytes and 18 data bytes make the 21 compared. The 12 after AC is hex for 18.
  EXPECT_EQ(frame_head(sets[0], 21), "rx AC 12 03 04 09 AA AA AA AA AA AA AA AA AA AA 5A 5A 5A 5A 5A 5A");
  EXPECT_EQ(hex(r.data, 30, 2), "04 09");
  auto frames = engine_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frame_head(frames.back(), 6), "rx FF 01 00 07 00 04");
}

// The page's bytes 6 and 7 (9, 9) are never sent. The handler works them out from the live-view
// setting and the size of stream 0, and its return value tells whether the resolution changed.
TEST_F(Groups, CameraWriteFillsBytes6And7AndReportsAResolutionChange) {
  g_currset.liveview.tv_mode = 1;
  g_currset.stream[0].width = 1280;
  g_currset.stream[0].height = 960;
  int result = -1;
  Reply r = run(0x155, P(2), {1, 2, 3, 0, 5, 0, 9, 9}, &result);
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.head(), "31 8 0 0 0 0");
  // The expected byte 7 depends on how the resolution helper classes 1280x960, so the test asks
  // the same helper instead of fixing a value.
  const std::string b7 = GetVIDResolutionType(1280, 960) == 3 ? "01" : "00";
  auto sets = sim.lines("rx AC 08 16");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(frame_head(sets[0], 11), "rx AC 08 16 01 02 03 00 05 00 01 " + b7);
  EXPECT_EQ(result, b7 == "01" ? 1 : 0);
  // The same write again: the dome already has byte 6.
  run(0x155, P(2), {1, 2, 3, 0, 5, 0, 9, 9}, &result);
  // Byte 6 is the same as the one the dome now stores, so the write is no longer a change.
  EXPECT_EQ(result, 0);
  // Byte 3 or 5 set: 2, and a change again.
  run(0x155, P(2), {1, 2, 3, 1, 5, 0, 9, 9}, &result);
  // Earlier set frames stay in the log, so the newest is taken with back(). Byte 3 is now 1, which
  // turns byte 6 from 01 into 02. Byte 4 was already 5 in the first write and has no such effect.
  EXPECT_EQ(frame_head(sim.lines("rx AC 08 16").back(), 11), "rx AC 08 16 01 02 03 01 05 00 02 " + b7);
  EXPECT_EQ(result, b7 == "01" ? 1 : 0);
  // A live-view word other than 1: 0.
  g_currset.liveview.tv_mode = 0;
  run(0x155, P(2), {1, 2, 3, 0, 5, 0, 9, 9}, &result);
  EXPECT_EQ(frame_head(sim.lines("rx AC 08 16").back(), 11), "rx AC 08 16 01 02 03 00 05 00 00 " + b7);
}

// With the forced flag set, the day/night state decides part of the AE record whatever the page
// sends. The place differs by block: byte 8 on the type 2 dome, the low bits of byte 5 on the FCB.
TEST_F(Groups, AeWritesFollowTheDayNightSwitch) {
  g_currset.daynight.forced_flag = 1;
  g_currset.daynight.forced_state = 0;
  run(0x14a, P(2), {3, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0});
  // The page's 7 in byte 8 is replaced: state 0 sends 02 and state 1, below, sends 01. Twelve
  // bytes are compared, the three of the header and data bytes 0 to 8.
  EXPECT_EQ(frame_head(sim.lines("rx AC 0C 02").back(), 12), "rx AC 0C 02 03 00 00 00 00 00 00 00 02");
  g_currset.daynight.forced_state = 1;
  run(0x14a, P(2), {3, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0});
  EXPECT_EQ(frame_head(sim.lines("rx AC 0C 02").back(), 12), "rx AC 0C 02 03 00 00 00 00 00 00 00 01");
  // FCB: low three bits of byte 5, byte 8 kept from the dome.
  set_model(4, 0, true);
  ASSERT_TRUE(ctl("rlen 2 13"));
  // The 44 is byte 8 of the dome's record. It differs from the page's 0x99, so the frame shows
  // which of the two was kept.
  ASSERT_TRUE(ctl("record 2 00 00 00 00 00 00 00 00 44"));
  g_currset.daynight.forced_state = 0;
  Reply r = run(0x14c, P(2), {0, 0, 0, 0, 0, 0xF8, 0, 0, 0x99, 0, 0, 0});
  EXPECT_EQ(r.head(), "5 12 0 0 0 0");
  // Byte 5 keeps the page's upper bits and gets 2 in the low three: 0xF8 | 2 = 0xFA.
  EXPECT_EQ(frame_head(sim.lines("rx AC 09 02").back(), 12), "rx AC 09 02 00 00 00 00 00 FA 00 00 44");
}

TEST_F(Groups, PrivacyZoneWrite) {
  ASSERT_TRUE(ctl("record 39 00 00 00"));
  // One byte per field, from the lowest: operation 4, zone 3, value 5 and a flag of 1, together
  // 0x01050304.
  const uint32_t param = 4u | (3u << 8) | (5u << 16) | (1u << 24);
  Reply r = run(0x14f, param);
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.head(), "52 36 0 0 0 0");
  // Zones count from 1, so zone 3 is byte 2 of the flags. Its value is in the block that starts at
  // 24: 24 + (3 - 1) = 26.
  EXPECT_EQ(hex(r.data, 0, 3), "00 00 01");
  EXPECT_EQ(hex(r.data, 26, 1), "05");
  // FCB dome: the value is a flag.
  set_model(4, 0, true);
  r = run(0x14f, param);
  EXPECT_EQ(hex(r.data, 26, 1), "01");
  // Operations 2, 3 and 5: SetPrivacySet with zone + 256 m.
  run(0x14f, 5u | (7u << 8));
  // Zone 7 with m = 2 is 7 + 256 * 2 = 0x0207, sent low byte first as 07 02 to record 40 (hex 28).
  EXPECT_EQ(frame_head(sim.lines("rx AC 02 28").back(), 5), "rx AC 02 28 07 02");
}

// The forced flag is zero here, and the argument drives byte 8 of the AE record. Byte 0 matters as
// well: with 03 an argument of -1 sends 02, with 02 it sends 00.
TEST_F(Groups, DomeDayNight) {
  ASSERT_TRUE(ctl("record 2 03 00 00 00 00 00 00 00 05"));
  EXPECT_EQ(streamerPTZ_SetDomeDayNight(-1), 0);
  EXPECT_EQ(frame_head(sim.lines("rx AC 0C 02").back(), 12), "rx AC 0C 02 03 00 00 00 00 00 00 00 02");
  // Loaded again because the call before has written its own byte 8 to the dome. The 05 makes sure
  // that a fresh value has to be sent.
  ASSERT_TRUE(ctl("record 2 03 00 00 00 00 00 00 00 05"));
  EXPECT_EQ(streamerPTZ_SetDomeDayNight(1), 0);
  EXPECT_EQ(frame_head(sim.lines("rx AC 0C 02").back(), 12), "rx AC 0C 02 03 00 00 00 00 00 00 00 01");
  ASSERT_TRUE(ctl("record 2 02 00 00 00 00 00 00 00 05"));
  EXPECT_EQ(streamerPTZ_SetDomeDayNight(-1), 0);
  EXPECT_EQ(frame_head(sim.lines("rx AC 0C 02").back(), 12), "rx AC 0C 02 02 00 00 00 00 00 00 00 00");
  // No answer in the box.
  EXPECT_EQ(box.count(), 0);
}

// An unknown id returns -2. A known id with an unknown operation is only required to leave the box
// empty.
TEST_F(Groups, UnknownIdsAndOperationsAnswerNothing) {
  int rc = 0;
  // 0x174 is a gap between the system and comm requests, while 0x148 below is just under the
  // lowest id of the table, 0x149.
  Reply r = run(0x174, P(1), {}, &rc);
  EXPECT_EQ(rc, -2);
  EXPECT_FALSE(r.present);
  r = run(0x148, P(1), {}, &rc);
  EXPECT_EQ(rc, -2);
  r = run(0x150, P(9));
  EXPECT_FALSE(r.present);
  r = run(0x160, P(7, 3));
  EXPECT_FALSE(r.present);
}

// There are no expected values here. The test shows that any mix of id, operation, staged bytes
// and broken dome replies returns and keeps the answer within bounds.
TEST_F(Groups, AnyRequestAndStagedBlockOnAHostileLine) {
  // The fixed seed gives the same 150 requests on every run, so a failure can be repeated. Adding
  // or removing an rng() call changes all that follow.
  std::mt19937 rng(26);
  const char* modes[] = {"s2c normal", "s2c garbage", "s2c short", "s2c refuse"};
  std::vector<uint8_t> staged(128);
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(ctl(modes[rng() % 4]));
    set_model(static_cast<int>(rng() % 5) + 1, 0, true);
    // Covers 0x149 to 0x176, both ends and the unknown 0x174 included.
    uint32_t id = 0x149 + rng() % 0x2e;
    uint32_t param = rng();
    // Half the time the low word is cut to 0 to 7. A random 16-bit operation would hardly ever
    // match a real one, and most requests would end at the first check.
    if (rng() % 2) param = (param & 0xffff0000u) | (rng() % 8);
    for (auto& b : staged) b = static_cast<uint8_t>(rng());
    CamLock lock;
    // About one request in three gets a null block, writes included.
    streamerPTZ_HandleGroup(id, param, rng() % 3 ? staged.data() : nullptr);
    uint32_t words[6];
    std::vector<uint8_t> data;
    // The result is ignored because no answer is a valid outcome. data is new in each round, so it
    // is then empty and passes the size check.
    box.take(words, &data);
    EXPECT_LE(data.size(), 255u);
  }
}
