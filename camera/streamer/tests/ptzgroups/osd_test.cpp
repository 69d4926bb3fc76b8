// The dome status OSD against domesim, the drawn blocks taken from the codec
// command tap. Each test runs in its own process (the routine's state lives
// as long as the process).
#include <random>

#include "dome_fixture.h"
#include "dome_line.h"
#include "ptz_test_support.h"
#include "test_seams.h"

using namespace ptzt;

namespace {

// Runs the status routine against the simulated dome and collects the blocks it draws in tap. A
// test sets the dome's answers with "record", calls refresh() and compares the lines of the newest
// block.
class DomeOsd : public DomeSimTest {
 protected:
  CodecTap tap;
  void SetUp() override {
    DomeSimTest::SetUp();
    // A failed ASSERT or a skip in the base SetUp leaves only that function, so it has to be
    // checked here before sim is used.
    if (HasFatalFailure() || IsSkipped()) return;
    std::memset(&g_currset, 0, sizeof g_currset);
    g_currset.stream[0].width = 720;  // the dome block's picture
    g_currset.stream[0].height = 480;
    // Stored byte by byte, the address is in network order whatever the host's byte order.
    const uint8_t ip[4] = {192, 168, 0, 20};
    std::memcpy(&g_currset.network.net_ip, ip, 4);
    set_model(2, 0, true);
    g_ptzDomeLine.store(sim.fd);
    // -1 means not yet known, so a later 258 must have come from the dome.
    g_ptz.domeId.store(-1);
    g_ptz.domeProtocol.store(-1);
    tap.install();
    // The ID is the last two bytes, high byte first: 0x01 * 256 + 0x02 = 258.
    ASSERT_EQ(sim.ctl("record 18 07 01 02"), "ok");  // protocol 7, dome 258
    ASSERT_EQ(sim.ctl("record 25 00 03 00 00 01 02 03 04"), "ok");
  }
  void TearDown() override {
    // The tap holds a pointer to this fixture's member, so it must be taken out before the fixture
    // goes away.
    tap.remove();
    g_ptzDomeLine.store(-1);
    DomeSimTest::TearDown();
  }
  // The refresh is called with the module lock held.
  int refresh(int force = 0) {
    CamLock lock;
    return streamerPTZ_RefreshDomeInfo(force);
  }
  // Turns a block into strings and checks on the way that each stored length matches its text. The
  // bound of 5 keeps a wrong line_count from reading past the rows.
  static std::vector<std::string> lines(const BurnInBlock& b) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < b.line_count && i < 5; ++i) {
      out.emplace_back(b.text[i]);
      EXPECT_EQ(b.length[i], static_cast<int32_t>(out.back().size()));
    }
    return out;
  }
  // Through the notification and the seven calls of the start-up page.
  void past_start_page() {
    // Three calls that only count, one that sends the address, then seven for the page.
    for (int i = 0; i < 4 + 7; ++i) ASSERT_EQ(refresh(), 0);
  }
  size_t s2c_frames() { return sim.lines("rx AC").size(); }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(DomeOsd, FirstThreeCallsOnlyCountThenTheAddressGoesOut) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(refresh(), 0);
  EXPECT_EQ(s2c_frames(), 0u);
  EXPECT_EQ(refresh(), 0);
  auto rx = sim.lines("rx AC");
  ASSERT_EQ(rx.size(), 1u);
  // C0 A8 00 14 is 192.168.0.20. The last byte is the low byte of the sum of those after AC: 04 +
  // 23 + C0 + A8 + 00 + 14 = 1A3, so A3.
  EXPECT_EQ(rx[0], "rx AC 04 23 C0 A8 00 14 A3");
  EXPECT_TRUE(tap.blocks.empty());
}

TEST_F(DomeOsd, AFailedNotificationIsRetried) {
  for (int i = 0; i < 3; ++i) refresh();
  ASSERT_EQ(sim.ctl("s2c refuse"), "ok");
  // A refused notification still returns 0. The retry comes on the very next call, without
  // counting three calls again.
  EXPECT_EQ(refresh(), 0);
  ASSERT_EQ(sim.ctl("s2c normal"), "ok");
  EXPECT_EQ(refresh(), 0);
  EXPECT_EQ(sim.lines("rx AC 04 23").size(), 2u);
  EXPECT_TRUE(tap.blocks.empty());
  // The next call reads the dome.
  EXPECT_EQ(refresh(), 0);
  EXPECT_EQ(g_ptz.domeId.load(), 258);
}

TEST_F(DomeOsd, StartPageThenStatusLines) {
  for (int i = 0; i < 4; ++i) refresh();
  EXPECT_EQ(refresh(), 0);
  ASSERT_EQ(tap.blocks.size(), 1u);
  EXPECT_EQ(lines(tap.blocks[0]), (Lines{"DOME ID:0258", "VER:HW-V1.2,SW-V3.4", "IP:192.168.0.20", "PROTOCOL:UNKNOWN",
                                         "TYPE:DOME ZOOM BLOCK"}));
  // Identical pages draw nothing; the versions are read once.
  for (int i = 0; i < 6; ++i) refresh();
  EXPECT_EQ(tap.blocks.size(), 1u);
  // Records are numbered in decimal and the log is in hex: 25 is 0x19, which goes out as 99 with
  // the top bit set.
  EXPECT_EQ(sim.lines("rx AC 00 99").size(), 1u);
  // Check type 0: tour 2-1 and preset 5.
  ASSERT_EQ(sim.ctl("record 37 00 05 21 00 00"), "ok");
  refresh();
  ASSERT_EQ(tap.blocks.size(), 2u);
  // Five lines to three: drawn with five, the last two empty.
  EXPECT_EQ(tap.blocks[1].line_count, 5u);
  // After the check type 00 come preset 05, shown as 005, and the tour byte 21, whose two hex
  // digits become T02-T01.
  EXPECT_EQ(lines(tap.blocks[1]), (Lines{"DOME ID:0258", "T02-T01", "005", "", ""}));
  refresh();
  EXPECT_EQ(tap.blocks.size(), 2u);
  // The force flag draws the same lines again.
  refresh(1);
  ASSERT_EQ(tap.blocks.size(), 3u);
  // The block before this one had three lines of content, so no empty lines are needed to cover
  // old text.
  EXPECT_EQ(lines(tap.blocks[2]), (Lines{"DOME ID:0258", "T02-T01", "005"}));
  // Pattern and autoscan, a tour without second number.
  ASSERT_EQ(sim.ctl("record 37 00 00 30 07 00"), "ok");
  refresh();
  // The tour byte 30 has a zero second digit, so only T03 is shown; 07 is the pattern.
  EXPECT_EQ(lines(tap.blocks.back()), (Lines{"DOME ID:0258", "T03", "P07"}));
  ASSERT_EQ(sim.ctl("record 37 00 00 00 00 11"), "ok");
  refresh();
  // Autoscan 0x11 is shown in decimal as 17. Going from three lines to two adds one empty line,
  // which wipes the old third line.
  EXPECT_EQ(lines(tap.blocks.back()), (Lines{"DOME ID:0258", "A17", ""}));
}

TEST_F(DomeOsd, CheckResultsThenBackToOneLine) {
  past_start_page();
  ASSERT_EQ(sim.ctl("record 37 01 00 01 02 03"), "ok");
  refresh();
  // Type 01 is followed by one result byte for each line, and 00, 01, 02, 03 give the four
  // different words in order.
  EXPECT_EQ(lines(tap.blocks.back()),
            (Lines{"DOME ID:0258", "MOTOR:NO MESSAGE", "CAMERA:FAIL", "UPDATE:OK", "AGING:NONE"}));
  ASSERT_EQ(sim.ctl("record 37 00"), "ok");
  refresh();
  // Four check lines gone: drawn as five lines, four of them empty.
  EXPECT_EQ(tap.blocks.back().line_count, 5u);
  EXPECT_EQ(lines(tap.blocks.back()), (Lines{"DOME ID:0258", "", "", "", ""}));
  ASSERT_EQ(sim.ctl("record 37 02"), "ok");
  refresh();
  // The empty lines of the previous block do not count as content, so this one has two lines and
  // no padding.
  EXPECT_EQ(lines(tap.blocks.back()), (Lines{"DOME ID:0258", "PATTERN RECORDING..."}));
  ASSERT_EQ(sim.ctl("record 37 03"), "ok");
  refresh();
  EXPECT_EQ(lines(tap.blocks.back()), (Lines{"DOME ID:0258", "VER:HW-V1.2,SW-V3.4", "IP:192.168.0.20",
                                             "PROTOCOL:UNKNOWN", "TYPE:DOME ZOOM BLOCK"}));
}

TEST_F(DomeOsd, ACheckDuringTheStartPageEndsIt) {
  for (int i = 0; i < 4; ++i) refresh();
  ASSERT_EQ(sim.ctl("record 37 02"), "ok");
  refresh();
  // The fifth call would have drawn the start page; the check type takes precedence over it.
  EXPECT_EQ(lines(tap.blocks.back()), (Lines{"DOME ID:0258", "PATTERN RECORDING..."}));
}

TEST_F(DomeOsd, UnknownIdAndProtocol) {
  ASSERT_EQ(sim.ctl("rlen 18 5"), "ok");  // the communication reply comes short
  for (int i = 0; i < 5; ++i) refresh();
  ASSERT_EQ(tap.blocks.size(), 1u);
  // Without a usable communication reply the ID is shown as dashes and the PROTOCOL line is left
  // out, so the page has four lines.
  EXPECT_EQ(lines(tap.blocks[0]),
            (Lines{"DOME ID:----", "VER:HW-V1.2,SW-V3.4", "IP:192.168.0.20", "TYPE:DOME ZOOM BLOCK"}));
  EXPECT_EQ(g_ptz.domeId.load(), -1);
}

TEST_F(DomeOsd, EndSignalAndFailures) {
  past_start_page();
  ASSERT_EQ(sim.ctl("record 37 09"), "ok");
  // An unknown check type gives -1, and a dome that does not answer gives -2. Neither ends the
  // routine, as the later 255 shows.
  EXPECT_EQ(refresh(), -1);
  ASSERT_EQ(sim.ctl("s2c silence"), "ok");
  EXPECT_EQ(refresh(), -2);
  ASSERT_EQ(sim.ctl("s2c normal"), "ok");
  ASSERT_EQ(sim.ctl("record 37 04"), "ok");
  const size_t drawn = tap.blocks.size();
  // Check type 04 is the end signal. From then on calls return 0 without sending or drawing, even
  // when forced, so this step has to come last in the test.
  EXPECT_EQ(refresh(), 255);
  const size_t frames = s2c_frames();
  EXPECT_EQ(refresh(), 0);
  EXPECT_EQ(refresh(1), 0);
  EXPECT_EQ(s2c_frames(), frames);
  EXPECT_EQ(tap.blocks.size(), drawn);
}

TEST_F(DomeOsd, OtherSensorTypesNotifyOnceAndNeverDraw) {
  set_model(4, 0, true);
  for (int i = 0; i < 4; ++i) refresh();
  EXPECT_EQ(sim.lines("rx AC 04 23").size(), 1u);
  ASSERT_EQ(sim.ctl("record 37 00 05 21"), "ok");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(refresh(), 0);
  EXPECT_EQ(sim.lines("rx AC 04 23").size(), 1u);
  // 37 is 0x25, sent as A5. Each of the five calls polls once, so the end signal still reaches a
  // dome whose status is not drawn.
  EXPECT_EQ(sim.lines("rx AC 00 A5").size(), 5u);  // the check poll
  EXPECT_TRUE(tap.blocks.empty());
  ASSERT_EQ(sim.ctl("record 37 04"), "ok");
  EXPECT_EQ(refresh(), 255);
}

TEST_F(DomeOsd, AnyDomeReplyDrawsBoundedLines) {
  // The fixed seed repeats the same replies on every run, so a failure can be reproduced.
  std::mt19937 rng(112);
  auto record = [&](int code, int n) {
    std::string c = "record " + std::to_string(code);
    // Room for a space, two hex digits and the terminator.
    char b[4];
    for (int i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, " %02X", static_cast<unsigned>(rng() % 256));
      c += b;
    }
    return sim.ctl(c) == "ok";
  };
  past_start_page();
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(record(37, 8));
    // Mostly known check types, so that lines get drawn.
    if (rng() % 4) {
      std::string known = "record 37 0" + std::to_string(rng() % 4);
      // The values 10 to 89 have two decimal digits, which are also valid as a hex byte.
      for (int b = 0; b < 4; ++b) known += " " + std::to_string(10 + rng() % 80);
      ASSERT_EQ(sim.ctl(known), "ok");
    }
    ASSERT_TRUE(record(25, 16));
    ASSERT_TRUE(record(18, 8));
    if (rng() % 8 == 0) g_ptz.domeId.store(-1);
    const int rc = refresh(static_cast<int>(rng() % 2));
    // A purely random record can carry check type 04. Nothing is drawn after that, so further
    // rounds would test nothing.
    if (rc == 255) break;
    EXPECT_TRUE(rc == 0 || rc == -1) << rc;
  }
  for (const BurnInBlock& b : tap.blocks) {
    ASSERT_LE(b.line_count, 5u);
    for (uint32_t l = 0; l < 5; ++l) {
      // A result below the row size proves that the terminator lies inside the row. All five rows
      // are checked, also those beyond line_count.
      ASSERT_LT(strnlen(b.text[l], sizeof b.text[l]), sizeof b.text[l]);
      EXPECT_EQ(b.length[l], static_cast<int32_t>(strnlen(b.text[l], sizeof b.text[l])));
    }
  }
  // Guards against a run that passes because hardly anything was drawn.
  EXPECT_GT(tap.blocks.size(), 5u);
}
