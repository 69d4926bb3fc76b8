// The camera setup menu on a virtual screen of ten title lines, rebuilt from
// the FCB driver calls the menu makes.
#include <arpa/inet.h>

#include "ptz_test_support.h"

using namespace ptzt;

namespace {

enum { kClose = 0, kOpen = 1, kEnter = 4, kUp = 8, kDown = 16, kLeft = 32, kRight = 64 };

struct Screen {
  struct Line {
    int x = 0, colour = 0;
    std::string text;
  };
  Line line[11];
  // Applies the logged driver calls.
  void apply(const std::vector<std::string>& calls) {
    // Calls are replayed in log order because a later one overwrites an earlier one on the same
    // line. A call that matches none of the three formats is ignored.
    for (const std::string& c : calls) {
      int a = 0, b = 0, d = 0, e = 0;
      if (std::sscanf(c.c_str(), "ispFCB_SetTitlePosition(%d,%d,%d,%d)", &a, &b, &d, &e) == 4) {
        if (b >= 1 && b <= 10) line[b].x = a, line[b].colour = d;
      } else if (std::sscanf(c.c_str(), "ispFCB_ClearTitleLines(%d,%d)", &a, &b) == 2) {
        // Clearing resets text and colour but keeps x, so show() on a cleared line still reports
        // its last column.
        for (int i = a; i <= b && i <= 10; ++i) line[i].text.clear(), line[i].colour = 0;
      } else if (std::sscanf(c.c_str(), "ispFCB_SetOsdString(%d,", &a) == 1) {
        const size_t q1 = c.find('"'), q2 = c.rfind('"');
        // The text runs from the first quote to the last, so quotes inside it survive. With a
        // single quote both searches find the same place, and q2 > q1 rejects it; an empty pair
        // gives an empty text.
        if (a >= 1 && a <= 10 && q1 != std::string::npos && q2 > q1) line[a].text = c.substr(q1 + 1, q2 - q1 - 1);
      }
    }
  }
  // Gives column, colour and text in one string, so one comparison checks all three: "7:0:!" is a
  // marker at column 7 in colour 0.
  std::string show(int n) const {
    return std::to_string(line[n].x) + ":" + std::to_string(line[n].colour) + ":" + line[n].text;
  }
};

class Menu : public ::testing::Test {
 protected:
  Screen screen;
  uint32_t address = 0;
  char name[21] = {};
  int32_t id = 0;
  void SetUp() override {
    std::memset(&g_currset, 0, sizeof g_currset);
    set_model(4, 3, false, "AIO");
    g_currset.osd.osd_id = 255;
    std::snprintf(g_currset.osd.osd_title, sizeof g_currset.osd.osd_title, "LOBBY");
    inet_pton(AF_INET, "192.168.10.1", &g_currset.network.net_ip);
    fake_reset();
    // Every test starts from a closed menu, since the menu keeps its state outside this fixture.
    key(kClose);
  }
  // Sends one key with the module lock held, then replays the driver calls it caused, so screen is
  // current before the next expectation. The menu's own return value is passed on: the tests see
  // 0, -1 for a refused Enter and 1 for SAVE.
  int key(int k) {
    int rc;
    {
      CamLock lock;
      rc = streamerPTZ_CameraSetupMenu(k, &address, name, &id);
    }
    screen.apply(fake_calls_take());
    return rc;
  }
  void keys(std::initializer_list<int> ks) {
    for (int k : ks) key(k);
  }
};

}  // namespace

TEST_F(Menu, OpenDrawsTheSetupPage) {
  key(kOpen);
  EXPECT_EQ(screen.show(1), "10:0:CAMERA SETUP");
  // Colour 1 marks the selected line.
  EXPECT_EQ(screen.show(2), "1:1:-I  D:255");
  EXPECT_EQ(screen.show(3), "0:0:");
  EXPECT_EQ(screen.show(4), "1:0:-NAME:");
  EXPECT_EQ(screen.show(5), "3:0:LOBBY");
  EXPECT_EQ(screen.show(6), "1:0:-I  P:");
  EXPECT_EQ(screen.show(7), "3:0:192.168.010.001");
  // Each octet is padded to three digits, which gives every digit a fixed column for editing.
  EXPECT_EQ(screen.show(9), "1:0:-SAVE");
  EXPECT_EQ(screen.show(10), "1:0:-CANCEL");
  key(kUp);
  EXPECT_EQ(screen.line[2].colour, 0);
  EXPECT_EQ(screen.line[10].colour, 1);
  keys({kDown, kDown});
  EXPECT_EQ(screen.line[4].colour, 1);
  // Close clears everything; keys do nothing then.
  key(kClose);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(screen.line[i].text, "") << i;
  EXPECT_EQ(key(kEnter), 0);
  EXPECT_EQ(screen.line[3].text, "");
}

TEST_F(Menu, IdDigits) {
  key(kOpen);
  key(kEnter);  // edit the ID: hundreds digit
  // The marker sits under the digit being edited. The label starts at column 1, so the three ID
  // digits are at columns 7, 8 and 9.
  EXPECT_EQ(screen.show(3), "7:0:!");
  // The hundreds digit runs only from 0 to 2: Up takes 2 to 0, and Down takes it back to 2.
  key(kUp);
  EXPECT_EQ(screen.show(2), "1:1:-I  D:055");
  key(kDown);
  EXPECT_EQ(screen.show(2), "1:1:-I  D:255");
  key(kLeft);  // from 7 to 9
  EXPECT_EQ(screen.show(3), "9:0:!");
  key(kRight);  // from 9 to 7
  EXPECT_EQ(screen.show(3), "7:0:!");
  keys({kUp, kUp});                                   // 055, 155
  keys({kRight, kDown, kDown, kDown, kDown, kDown});  // tens 5 -> 0: 105
  keys({kRight, kDown, kDown, kDown, kDown, kDown});  // ones 5 -> 0: 100
  keys({kLeft, kLeft, kDown});                        // hundreds 1 -> 0: 000
  // An ID of 000 turns colour 3. Enter then returns -1 and the marker stays, so editing goes on
  // until the value is valid.
  EXPECT_EQ(screen.show(2), "1:3:-I  D:000");
  EXPECT_EQ(key(kEnter), -1);
  EXPECT_EQ(screen.line[3].text, "!");
  key(kUp);
  EXPECT_EQ(screen.show(2), "1:1:-I  D:100");
  EXPECT_EQ(key(kEnter), 0);
  EXPECT_EQ(screen.line[3].text, "");
}

TEST_F(Menu, AddressDigitsAndSave) {
  key(kOpen);
  keys({kDown, kDown, kEnter});  // line 6: address, column 3
  EXPECT_EQ(screen.show(8), "3:0:!");
  key(kLeft);
  // The address fills columns 3 to 17, so Left from the first digit wraps to the last.
  EXPECT_EQ(screen.show(8), "17:0:!");
  key(kRight);
  EXPECT_EQ(screen.show(8), "3:0:!");
  for (int i = 0; i < 4; ++i) key(kRight);  // 4, 5, then over the dot to 7
  EXPECT_EQ(screen.show(8), "8:0:!");
  // From column 8 this goes to 7 and then to 5, because the dot at column 6 is skipped in this
  // direction too.
  key(kLeft);
  key(kLeft);
  EXPECT_EQ(screen.show(8), "5:0:!");
  // Octet 1 to 256: ones 2 -> 6 (column 5), then hundreds... 192 -> 196 -> 296? -> shown in colour 3.
  keys({kUp, kUp, kUp, kUp});
  EXPECT_EQ(screen.show(7), "3:0:196.168.010.001");
  keys({kLeft, kDown, kDown, kDown, kDown});  // tens 9 -> 5: 156
  keys({kLeft, kUp});                         // hundreds 1 -> 2: 256
  EXPECT_EQ(screen.show(7), "3:3:256.168.010.001");
  EXPECT_EQ(key(kEnter), -1);
  key(kUp);  // hundreds 2 -> 0: 056
  EXPECT_EQ(screen.show(7), "3:0:056.168.010.001");
  // A reserved address: 127.
  keys({kUp, kRight, kDown, kDown, kDown, kRight, kUp});  // 1, 2 (tens 5->2), 7 (ones 6->7)
  EXPECT_EQ(screen.show(7), "3:3:127.168.010.001");
  EXPECT_EQ(key(kEnter), -1);
  // The cursor is on the ones digit at column 5, so two Lefts reach the hundreds digit.
  keys({kLeft, kLeft, kUp});  // hundreds 1 -> 2: 227, reserved as well
  EXPECT_EQ(screen.show(7), "3:3:227.168.010.001");
  EXPECT_EQ(key(kEnter), -1);
  // Down makes the hundreds digit 1 again, then seven Ups take the tens digit from 2 to 9.
  keys({kDown, kRight, kUp, kUp, kUp, kUp, kUp, kUp, kUp});  // 127 -> 197
  EXPECT_EQ(screen.show(7), "3:0:197.168.010.001");
  keys({kRight, kDown, kDown, kDown, kDown, kDown});  // 192
  EXPECT_EQ(screen.show(7), "3:0:192.168.010.001");
  EXPECT_EQ(key(kEnter), 0);
  EXPECT_EQ(screen.line[8].text, "");
  // SAVE.
  key(kDown);
  ASSERT_EQ(screen.line[9].colour, 1);
  EXPECT_EQ(key(kEnter), 1);
  char dotted[16];
  // inet_ntop reads network byte order, so SAVE must deliver the address in that order. The
  // fixture's address starts at 0, so the match shows that SAVE wrote it.
  inet_ntop(AF_INET, &address, dotted, sizeof dotted);
  EXPECT_STREQ(dotted, "192.168.10.1");
  EXPECT_EQ(id, 255);
  EXPECT_STREQ(name, "LOBBY");
  // SAVE keeps the menu open.
  EXPECT_EQ(screen.line[1].text, "CAMERA SETUP");
}

TEST_F(Menu, CancelReloads) {
  key(kOpen);
  keys({kEnter, kUp, kEnter});  // ID 055
  keys({kUp});                  // line 10
  // A third value, different from the 255 at opening and the edited 055, shows that CANCEL reads
  // the settings again rather than restoring a copy made at opening.
  g_currset.osd.osd_id = 9;
  key(kEnter);
  EXPECT_EQ(screen.show(2), "1:0:-I  D:009");
  EXPECT_EQ(screen.line[10].colour, 1);
}

TEST_F(Menu, TitlePage) {
  key(kOpen);
  keys({kDown, kEnter});
  EXPECT_EQ(screen.show(1), "10:0:CAMERA TITLE");
  EXPECT_EQ(screen.show(2), "1:1:-NAME:");
  // The title is padded with spaces to its full 20 characters, so every position can be edited.
  EXPECT_EQ(screen.show(3), "3:0:LOBBY               ");
  EXPECT_EQ(screen.show(4), "3:0:!                   ");
  EXPECT_EQ(screen.show(5), "5:0:A B C D E F G H I J ");
  EXPECT_EQ(screen.show(8), "5:0:0 1 2 3 4 5 6 7 8 9 ");
  EXPECT_EQ(screen.show(10), "1:0:-EXIT");
  // To the grid: A selected.
  key(kDown);
  // The marker turns from ! to $ when the keys move to the character grid, and still shows where
  // the next character goes.
  EXPECT_EQ(screen.show(4), "3:0:$                   ");
  // Each grid character has a free cell behind it, and the selection mark goes there. Ten
  // characters thus take 20 cells, with marks at odd columns 1 to 19.
  EXPECT_EQ(screen.line[5].text, "A!B C D E F G H I J ");
  for (int i = 0; i < 9; ++i) key(kRight);  // J
  EXPECT_EQ(screen.line[5].text, "A B C D E F G H I J!");
  key(kRight);  // K on the next line
  EXPECT_EQ(screen.line[5].text, "A B C D E F G H I J ");
  EXPECT_EQ(screen.line[6].text, "K!L M N O P Q R S T ");
  // Down keeps the column: K, then U, then 0.
  keys({kDown, kDown});  // line 8, column 1: "0"
  EXPECT_EQ(screen.line[8].text, "0!1 2 3 4 5 6 7 8 9 ");
  key(kLeft);  // line 7, column 19: a space
  EXPECT_EQ(screen.line[8].text, "0 1 2 3 4 5 6 7 8 9 ");
  EXPECT_EQ(screen.line[7].text, "U V W X Y Z        !");
  key(kRight);  // back to line 8 column 1
  key(kEnter);  // "0" at position 0
  EXPECT_EQ(screen.line[3].text, "0OBBY               ");
  EXPECT_EQ(screen.line[4].text, " $                  ");
  // Twenty entries fill the title; the next one overwrites position 0.
  key(kRight);  // "1"
  // The first entry filled position 0, so nineteen more fill positions 1 to 19 and the cursor
  // wraps to 0.
  for (int i = 0; i < 19; ++i) key(kEnter);
  EXPECT_EQ(screen.line[3].text, "01111111111111111111");
  EXPECT_EQ(screen.line[4].text, "$                   ");
  key(kLeft);  // "0"
  key(kEnter);
  // The 0 written at position 0, and then the 1 at position 1, equal what was there. Only the
  // marker, now at position 2, shows that both were entered.
  EXPECT_EQ(screen.line[3].text, "01111111111111111111");
  key(kRight);
  key(kEnter);
  EXPECT_EQ(screen.line[3].text, "01111111111111111111");
  EXPECT_EQ(screen.line[4].text, "  $                 ");
  // Down from line 8: ALL DELETE.
  key(kDown);
  EXPECT_EQ(screen.line[9].colour, 1);
  EXPECT_EQ(screen.line[2].colour, 0);
  key(kEnter);
  EXPECT_EQ(screen.line[3].text, "                    ");
  EXPECT_EQ(screen.line[4].text, "!                   ");
  // EXIT with an all-space title keeps the name.
  key(kDown);
  EXPECT_EQ(screen.line[10].colour, 1);
  key(kEnter);
  EXPECT_EQ(screen.show(1), "10:0:CAMERA SETUP");
  EXPECT_EQ(screen.show(4), "1:1:-NAME:");
  EXPECT_EQ(screen.show(5), "3:0:LOBBY");
}

TEST_F(Menu, TitleEditedAndSaved) {
  key(kOpen);
  keys({kDown, kEnter, kRight});          // title page, cursor to position 1
  // The grid starts at A, so two Rights reach C.
  keys({kDown, kRight, kRight, kEnter});  // "C" at position 1
  keys({kUp, kUp});                       // back to the cursor line; up again: EXIT
  EXPECT_EQ(screen.line[10].colour, 1);
  key(kEnter);
  EXPECT_EQ(screen.show(5), "3:0:LCBBY");
  keys({kDown, kDown, kEnter});  // line 9: SAVE
  // The padding of the title page is gone from the saved name.
  EXPECT_STREQ(name, "LCBBY");
}
