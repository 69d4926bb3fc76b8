// Camera setup menu of the all-in-one FCB camera, drawn on the block's title
// lines 1-10 and driven by the five-key pad: camera ID, title and IPv4
// address, edited digit by digit and character by character. One key per
// call; SAVE hands the values to the caller. Called with the camera-module
// lock held (only the PTZ thread calls it).
#include <arpa/inet.h>

#include "module_services.h"
#include "kandor_web.h"
#include "ptz_groups_internal.h"

using namespace ptzg;

namespace {

// Keys are compared for equality, so a value combining two of them matches none.
enum Key { kClose = 0, kOpen = 1, kEnter = 4, kUp = 8, kDown = 16, kLeft = 32, kRight = 64 };
enum Page { kClosed, kSetup, kTitle };

constexpr int kTitleLength = 20;
// Each row is 20 characters wide, with its characters at even indexes and a blank after each where
// the mark is drawn. The trailing blanks of the third row can be picked too and enter a space.
const char* const kGrid[4] = {"A B C D E F G H I J ", "K L M N O P Q R S T ", "U V W X Y Z         ",
                              "0 1 2 3 4 5 6 7 8 9 "};

// State kept between calls, since each call brings one key. The row is the screen line in focus.
// On the setup page a column of -1 means choosing a line and 0 or more means editing digits; on
// the title page it is the place in the grid.
struct Menu {
  Page page = kClosed;
  int row = -1;
  int column = -1;
  int cursor = -1;  // title cursor 0..19
  int id = -1;
  // May pass 255 during editing, up to 299; ENTER refuses such an address.
  int octet[4] = {};
  char address[16] = {};
  char title[kTitleLength + 1] = {};
  char name[kTitleLength + 1] = {};
};
Menu g_menu;

// Reserved IPv4 first octets: 0, 127 and 224 and up.
bool reserved_ipv4(const int* o) { return o[0] == 0 || o[0] == 127 || o[0] >= 224; }
bool address_invalid(const int* o) {
  for (int i = 0; i < 4; ++i)
    if (o[i] > 255) return true;
  return reserved_ipv4(o);
}

void rebuild_address() {
  unsigned o[4];
  // The modulo holds each octet to three digits, so the text is 15 characters and fits the 16
  // bytes with its terminator.
  for (int i = 0; i < 4; ++i) o[i] = static_cast<unsigned>(g_menu.octet[i]) % 1000u;
  std::snprintf(g_menu.address, sizeof g_menu.address, "%03u.%03u.%03u.%03u", o[0], o[1], o[2], o[3]);
}

void load_values() {
  uint32_t id, dhcp, ip;
  char title[sizeof g_currset.osd.osd_title];
  {
    // Values are copied out under the lock; the address lookup and formatting below run without
    // it.
    std::lock_guard<std::mutex> lock(g_currsetLock);
    id = g_currset.osd.osd_id;
    std::memcpy(title, g_currset.osd.osd_title, sizeof title);
    dhcp = g_currset.network.net_dhcp;
    ip = g_currset.network.net_ip;
  }
  g_menu.id = static_cast<int>(id);
  std::memset(g_menu.name, 0, sizeof g_menu.name);
  // The array is one byte longer than the title and was zeroed just before, so a full 20-character
  // title still ends in a zero.
  std::memcpy(g_menu.name, title, kTitleLength);
  // With DHCP the configured address need not be the one in use, so the interface is asked. If
  // that yields no valid text the address becomes 0.0.0.0.
  if (dhcp != 0) {
    struct in_addr a {};
    const char* text = get_my_ip("eth0");
    ip = (text && inet_pton(AF_INET, text, &a) == 1) ? a.s_addr : 0;
  }
  uint8_t bytes[4];
  // The word holds the address in network order, so copying its bytes gives the first octet first
  // on any host.
  std::memcpy(bytes, &ip, 4);
  for (int i = 0; i < 4; ++i) g_menu.octet[i] = bytes[i];
  rebuild_address();
}

// ---- drawing -------------------------------------------------------------------
void show(int line, int x, int colour, const char* text) {
  ispFCB_SetTitlePosition(x, line, colour, 0);
  ispFCB_SetOsdString(line, text);
}
// Changes the colour without sending the text again; x has to be repeated because the same call
// sets the position.
void colour(int line, int x, int c) { ispFCB_SetTitlePosition(x, line, c, 0); }
void clear(int line) { ispFCB_ClearTitleLines(line, line); }
void mark(int line, int x) {
  // The line is cleared first, or the mark's previous place would stay visible.
  clear(line);
  show(line, x, 0, "!");
}

void show_id(int c) {
  char text[24];
  std::snprintf(text, sizeof text, "-I  D:%03u", static_cast<unsigned>(g_menu.id) % 1000u);
  show(2, 1, c, text);
}

void draw_setup(int selected) {
  ispFCB_ClearTitleLines(1, 10);
  show(1, 10, 0, "CAMERA SETUP");
  show_id(selected == 2 ? 1 : 0);
  show(4, 1, selected == 4 ? 1 : 0, "-NAME:");
  show(5, 3, 0, g_menu.name);
  show(6, 1, selected == 6 ? 1 : 0, "-I  P:");
  show(7, 3, 0, g_menu.address);
  show(9, 1, selected == 9 ? 1 : 0, "-SAVE");
  show(10, 1, selected == 10 ? 1 : 0, "-CANCEL");
}

void cursor_line(char m) {
  char text[kTitleLength + 1];
  // The whole line is rewritten with blanks, which also erases the old mark. It starts at x 3 like
  // the title above it, so the mark stands under its character.
  std::memset(text, ' ', kTitleLength);
  text[kTitleLength] = 0;
  if (g_menu.cursor >= 0 && g_menu.cursor < kTitleLength) text[g_menu.cursor] = m;
  show(4, 3, 0, text);
}
// Grid line (5-8), with '!' at column when marked.
void grid_line(int line, int column, bool marked) {
  char text[kTitleLength + 1];
  std::snprintf(text, sizeof text, "%s", kGrid[line - 5]);
  if (marked && column >= 0 && column < kTitleLength) text[column] = '!';
  show(line, 5, 0, text);
}
void title_text() { show(3, 3, 0, g_menu.title); }

void open_title_page() {
  // Edits go to a copy padded with blanks, so that each of the 20 places can be overtyped. The
  // name itself changes on EXIT.
  std::memset(g_menu.title, ' ', kTitleLength);
  g_menu.title[kTitleLength] = 0;
  const size_t n = strnlen(g_menu.name, kTitleLength);
  std::memcpy(g_menu.title, g_menu.name, n);
  g_menu.page = kTitle;
  g_menu.row = 4;
  g_menu.column = 1;
  g_menu.cursor = 0;
  ispFCB_ClearTitleLines(1, 10);
  show(1, 10, 0, "CAMERA TITLE");
  show(2, 1, 1, "-NAME:");
  title_text();
  cursor_line('!');
  for (int line = 5; line <= 8; ++line) grid_line(line, 0, false);
  show(9, 1, 0, "-ALL DELETE");
  show(10, 1, 0, "-EXIT");
}

// ---- setup page ------------------------------------------------------------------
int setup_select(int key) {
  static const int kRows[5] = {2, 4, 6, 9, 10};
  int i = 0;
  while (i < 5 && kRows[i] != g_menu.row) ++i;
  if (i == 5) i = 0;
  const int next = key == kDown ? kRows[(i + 1) % 5] : kRows[(i + 4) % 5];
  colour(g_menu.row, 1, 0);
  colour(next, 1, 1);
  g_menu.row = next;
  return 0;
}

int setup_enter(char* name_out, uint32_t* address_out, int32_t* id_out) {
  switch (g_menu.row) {
    case 2:
      // The label takes x 1 to 6, so the ID's digits stand at columns 7 to 9.
      g_menu.column = 7;
      mark(3, 7);
      return 0;
    case 6:
      g_menu.column = 3;
      mark(8, 3);
      return 0;
    case 4: open_title_page(); return 0;
    case 9: {
      // SAVE returns 1 to tell the caller that the values are filled in. The address goes out in
      // network order, and name_out needs room for 21 bytes. Any output pointer may be null.
      uint8_t bytes[4];
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(g_menu.octet[i]);
      if (address_out) std::memcpy(address_out, bytes, 4);
      if (id_out) *id_out = g_menu.id;
      if (name_out) {
        std::memset(name_out, 0, kTitleLength + 1);
        std::memcpy(name_out, g_menu.name, strnlen(g_menu.name, kTitleLength));
      }
      return 1;
    }
    case 10:
      // CANCEL loads the settings again, which discards the edits, and redraws the three values;
      // the menu stays open with this line selected.
      load_values();
      show_id(0);
      show(5, 3, 0, g_menu.name);
      show(7, 3, 0, g_menu.address);
      return 0;
    default: return 0;
  }
}

int edit_id(int key) {
  int digits[3] = {g_menu.id / 100 % 10, g_menu.id / 10 % 10, g_menu.id % 10};
  switch (key) {
    case kLeft:
    case kRight:
      if (key == kLeft)
        g_menu.column = g_menu.column == 7 ? 9 : g_menu.column - 1;
      else
        g_menu.column = g_menu.column == 9 ? 7 : g_menu.column + 1;
      mark(3, g_menu.column);
      return 0;
    case kUp:
    case kDown: {
      const int d = g_menu.column - 7;
      // Digits turn separately without carry. The hundreds digit cycles through 0 to 2, so UP
      // there makes 199 into 299, shown in colour 3 as out of range. DOWN adds top - 1: a 0
      // becomes 2 in the hundreds and 9 elsewhere.
      const int top = d == 0 ? 3 : 10;
      digits[d] = (digits[d] + (key == kUp ? 1 : top - 1)) % top;
      g_menu.id = digits[0] * 100 + digits[1] * 10 + digits[2];
      show_id(g_menu.id >= 1 && g_menu.id <= 255 ? 1 : 3);
      return 0;
    }
    case kEnter:
      // The column is left as it is, so after -1 the editing goes on until the ID is 1 to 255.
      if (g_menu.id < 1 || g_menu.id > 255) return -1;
      g_menu.column = -1;
      clear(3);
      return 0;
    default: return 0;
  }
}

int edit_address(int key) {
  int& col = g_menu.column;
  switch (key) {
    case kLeft:
      // Columns 6, 10 and 14 hold the dots and are stepped over: LEFT from 7 goes to 5, and from 3
      // round to 17.
      col = col == 3 ? 17 : (col == 7 || col == 11 || col == 15) ? col - 2 : col - 1;
      mark(8, col);
      return 0;
    case kRight:
      col = col == 17 ? 3 : (col == 5 || col == 9 || col == 13) ? col + 2 : col + 1;
      mark(8, col);
      return 0;
    case kUp:
    case kDown: {
      const int p = col - 3;
      // Each octet takes four columns with its dot: column 12 gives p = 9, so octet 2, digit 1.
      // The test below rejects a dot (d = 3) before it can index digits.
      const int o = p / 4, d = p % 4;
      if (o > 3 || d > 2) return 0;
      int digits[3] = {g_menu.octet[o] / 100 % 10, g_menu.octet[o] / 10 % 10, g_menu.octet[o] % 10};
      const int top = d == 0 ? 3 : 10;
      digits[d] = (digits[d] + (key == kUp ? 1 : top - 1)) % top;
      g_menu.octet[o] = digits[0] * 100 + digits[1] * 10 + digits[2];
      rebuild_address();
      show(7, 3, address_invalid(g_menu.octet) ? 3 : 0, g_menu.address);
      return 0;
    }
    case kEnter:
      // As with the ID, a refused address keeps the editor open. Besides octets above 255 this
      // covers first octets of 0, 127 and 224 up.
      if (address_invalid(g_menu.octet)) return -1;
      col = -1;
      clear(8);
      return 0;
    default: return 0;
  }
}

int setup_key(int key, char* name, uint32_t* address, int32_t* id) {
  // An open editor gets the keys before the line selection does, until its ENTER sets the column
  // back to -1. So RIGHT moves the digit mark here, but acts as ENTER below.
  if (g_menu.column >= 0 && g_menu.row == 2) return edit_id(key);
  if (g_menu.column >= 0 && g_menu.row == 6) return edit_address(key);
  switch (key) {
    case kUp:
    case kDown: return setup_select(key);
    case kEnter:
    case kRight: return setup_enter(name, address, id);
    default: return 0;
  }
}

// ---- title page ------------------------------------------------------------------
int title_key(int key) {
  Menu& m = g_menu;
  if (m.row == 4) {
    switch (key) {
      case kLeft:
      case kRight:
        if (key == kLeft && m.cursor > 0) --m.cursor;
        if (key == kRight && m.cursor < kTitleLength - 1) ++m.cursor;
        cursor_line('!');
        break;
      case kUp:
        cursor_line('$');
        colour(2, 1, 0);
        m.row = 10;
        colour(10, 1, 1);
        break;
      case kDown:
        cursor_line('$');
        m.row = 5;
        m.column = 1;
        grid_line(5, 1, true);
        break;
      default: break;
    }
    return 0;
  }
  if (m.row >= 5 && m.row <= 8) {
    switch (key) {
      case kUp:
        // The old row is redrawn without its mark before m.row changes, since the mark would
        // otherwise remain there.
        grid_line(m.row, m.column, false);
        if (m.row == 5) {
          m.column = 1;
          m.row = 4;
          cursor_line('!');
        } else {
          --m.row;
          grid_line(m.row, m.column, true);
        }
        break;
      case kDown:
        grid_line(m.row, m.column, false);
        if (m.row == 8) {
          colour(2, 1, 0);
          m.row = 9;
          m.column = 1;
          colour(9, 1, 1);
        } else {
          ++m.row;
          grid_line(m.row, m.column, true);
        }
        break;
      case kLeft:
        if (m.column <= 1) {
          grid_line(m.row, m.column, false);
          m.row = m.row == 5 ? 8 : m.row - 1;
          m.column = 19;
        } else {
          m.column -= 2;
        }
        grid_line(m.row, m.column, true);
        break;
      case kRight:
        if (m.column >= 19) {
          grid_line(m.row, m.column, false);
          m.row = m.row == 8 ? 5 : m.row + 1;
          m.column = 1;
        } else {
          m.column += 2;
        }
        grid_line(m.row, m.column, true);
        break;
      case kEnter:
        if (m.column >= 1 && m.column <= 19 && m.cursor >= 0 && m.cursor < kTitleLength) {
          // The mark stands one place right of its character: column 5 reads index 4, a C in the
          // first row.
          m.title[m.cursor] = kGrid[m.row - 5][m.column - 1];
          title_text();
          m.cursor = m.cursor >= kTitleLength - 1 ? 0 : m.cursor + 1;
          cursor_line('$');
        }
        break;
      default: break;
    }
    return 0;
  }
  if (m.row == 9) {
    switch (key) {
      case kUp:
        colour(9, 1, 0);
        m.row = 8;
        m.column = 1;
        grid_line(8, 1, true);
        colour(2, 1, 1);
        break;
      case kDown:
        colour(10, 1, 1);
        colour(9, 1, 0);
        m.row = 10;
        break;
      case kEnter:
      case kRight:
        std::memset(m.title, ' ', kTitleLength);
        m.cursor = 0;
        title_text();
        cursor_line('!');
        break;
      default: break;
    }
    return 0;
  }
  if (m.row == 10) {
    switch (key) {
      case kUp:
        colour(9, 1, 1);
        colour(10, 1, 0);
        m.row = 9;
        break;
      case kDown:
        cursor_line('!');
        colour(2, 1, 1);
        m.row = 4;
        colour(10, 1, 0);
        break;
      case kEnter:
      case kRight: {
        int end = kTitleLength;
        while (end > 0 && m.title[end - 1] == ' ') --end;
        // An all-blank title leaves the previous name in place, so ALL DELETE followed by EXIT
        // does not erase it. Otherwise trailing blanks are dropped.
        if (end > 0) {
          std::memset(m.name, 0, sizeof m.name);
          std::memcpy(m.name, m.title, static_cast<size_t>(end));
        }
        // Back on the setup page the new name is merely shown; the caller receives it on SAVE.
        m.page = kSetup;
        m.row = 4;
        m.column = -1;
        draw_setup(4);
        break;
      }
      default: break;
    }
  }
  return 0;
}

}  // namespace

int streamerPTZ_CameraSetupMenu(int key, uint32_t* address, char* name, int32_t* id) {
  // Close and open are handled before the page is looked at, so they work in any state. Once
  // closed, other keys fall to the default and return 0.
  if (key == kClose) {
    g_menu.page = kClosed;
    g_menu.id = g_menu.row = g_menu.column = g_menu.cursor = -1;
    std::memset(g_menu.name, 0, sizeof g_menu.name);
    std::memset(g_menu.address, 0, sizeof g_menu.address);
    ispFCB_ClearTitleLines(1, 10);
    return 0;
  }
  if (key == kOpen) {
    // Opening loads the settings anew, so edits from an earlier session that were not saved are
    // gone.
    load_values();
    g_menu.page = kSetup;
    g_menu.row = 2;
    g_menu.column = -1;
    draw_setup(2);
    return 0;
  }
  // A result of 1 means SAVE filled the outputs, -1 that ENTER refused a value, and 0 anything
  // else.
  switch (g_menu.page) {
    case kSetup: return setup_key(key, name, address, id);
    case kTitle: return title_key(key);
    default: return 0;
  }
}
