// FCB title lines: text in the block's character code, positions, the OSD
// strings of the title menu and the zoom factor on title line 0.
#include <cstdio>
#include <cstring>

#include "fcb_internal.h"
#include "module_services.h"

namespace {

uint8_t title_code(unsigned char c, bool low_half) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a');
  // Zero comes after nine in this code: '1' is 0x1E, '9' is 0x26 and '0' has its own case at 0x27.
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x1E + (c - '1'));
  switch (c) {
    case '0': return 0x27;
    case '&': return 0x1A;
    case ' ': return 0x1B;
    case '!': return 0x1D;
    case '$': return 0x41;
    case '"': return 0x49;
    case ':': return 0x4A;
    case '\'': return 0x4B;
    case '.': return 0x4C;
    case ',': return 0x4D;
    case '/': return 0x4E;
    case '-': return 0x4F;
    case 0xFF: return low_half ? 0x4C : 0x46;
    default: return 0x46;
  }
}

// Keeps a bad line number out of the upper bits, which select the operation: 3 stays 3, while 11
// or -1 becomes 0x0F.
uint8_t line_nibble(int line) { return static_cast<uint8_t>(line >= 0 && line <= 10 ? line : 0x0F); }

// Ten characters of text (ending at NUL, LF or CR, the rest spaces) into
// 81 01 04 73 (first | line) c1..c10 FF.
int title_text(int line, const char* text, uint8_t first, bool low_half) {
  uint8_t p[11];
  // The line is not masked here, so callers must have checked that it is 0 to 10.
  p[0] = static_cast<uint8_t>(first | line);
  bool ended = false;
  for (int i = 0; i < 10; ++i) {
    // Once ended is set, text is not read again, so a short string is not read past its NUL.
    const unsigned char c = ended ? 0 : static_cast<unsigned char>(text[i]);
    if (c == 0 || c == '\n' || c == '\r') ended = true;
    p[1 + i] = ended ? 0x1B : title_code(c, low_half);
  }
  if (fcb_cmd_n(91, p, 11) != 0) {
    char shown[11] = {};
    for (int i = 0; i < 10 && text[i] && text[i] != '\n' && text[i] != '\r'; ++i) shown[i] = text[i];
    FCB_ERR("Failed to send a command:Set Title[%s].", shown);
    return -1;
  }
  return 0;
}

// Line 0 on, at x 28, colour 0, then X and the factor text.
int show_factor(const char* digits, const char* fail) {
  if (ispFCB_SetTitleLine(0, 1) != 0) {
    FCB_ERR("Failed to set Title %d Line ON.", 0);
    return -1;
  }
  if (ispFCB_SetTitlePosition(28, 0, 0, 0) != 0) {
    FCB_ERR("Failed to set Zoom Level.");
    return -1;
  }
  uint8_t p[11];
  p[0] = 0x20;
  p[1] = 0x17;  // X
  // Blanks fill all nine places first, so a short factor leaves no undefined bytes: "2.5" goes out
  // as 20 17 1F 4C 22 and six times 1B.
  for (int i = 0; i < 9; ++i) p[2 + i] = 0x1B;
  for (int i = 0; digits[i] && i < 9; ++i) p[2 + i] = title_code(static_cast<unsigned char>(digits[i]), true);
  if (fcb_cmd_n(91, p, 11) != 0) {
    FCB_ERR("%s", fail);
    return -1;
  }
  return 0;
}

}  // namespace

int ispFCB_SetTitleLine(int line, int on) {
  char fail[64];
  std::snprintf(fail, sizeof fail, "Failed to send a command:Title Line %d %s", line, on ? "ON" : "OFF");
  return fcb_cmd(92, {static_cast<uint8_t>((on ? 0x20 : 0x30) | line_nibble(line))}, fail, fail);
}

int ispFCB_ClearTitle(int line) {
  return fcb_cmd(92, {static_cast<uint8_t>(0x10 | line_nibble(line))}, "Failed to send a command:Clear Title",
                 "Failed to send a command:Clear Title");
}

int ispFCB_ClearTitleLines(int start, int end) {
  if (start < 0 || start > 10 || end < 0 || end > 10 || start > end) {
    FCB_NOTE("Out of OSD Line[START:%d, END:%d]", start, end);
    return -1;
  }
  int rc = 0;
  for (int line = start; line <= end; ++line) {
    // A failed line does not stop the loop; the OR keeps the failure for the result while the
    // remaining lines are still cleared and switched off.
    rc |= ispFCB_ClearTitle(line);
    rc |= ispFCB_SetTitleLine(line, 0);
  }
  return rc;
}

// Only a bad line is refused. A bad x or colour is logged and sent as 0, though the failure text
// still shows the value asked for.
int ispFCB_SetTitlePosition(int x, int line, int colour, int blink) {
  if (line < 0 || line > 10) {
    FCB_NOTE("invalid y position[%d]", line);
    return -1;
  }
  uint8_t xb = static_cast<uint8_t>(x), cb = static_cast<uint8_t>(colour);
  if (x < 0 || x > 31) {
    FCB_NOTE("invalid x position[%d]", x);
    xb = 0;
  }
  if (colour < 0 || colour > 6) {
    FCB_NOTE("invalid color ");
    cb = 0;
  }
  char fail[96];
  std::snprintf(fail, sizeof fail, "Failed to send a command:Set Title[X:%d, Y:%d, COLOR:%d, BLINK:%s].", x, line,
                colour, blink ? "ON" : "OFF");
  return fcb_cmd(
      91, {static_cast<uint8_t>(0x10 | line), 0x00, xb, cb, static_cast<uint8_t>(blink ? 1 : 0), 0, 0, 0, 0, 0, 0},
      fail, fail);
}

int ispFCB_SetTitleTextLow(int line, const char* text) {
  if (line < 0 || line > 10) {
    FCB_NOTE("invalid line ");
    return -1;
  }
  if (!text) {
    FCB_NOTE("invalid text");
    return -1;
  }
  return title_text(line, text, 0x20, true);
}

int ispFCB_SetTitleTextHigh(int line, const char* text) {
  if (line < 0 || line > 10) {
    FCB_NOTE("invalid line[%d]", line);
    return -1;
  }
  if (!text) {
    FCB_NOTE("invalid text");
    return -1;
  }
  return title_text(line, text, 0x30, false);
}

int ispFCB_SetOsdString(int line, const char* text) {
  if (!text) {
    FCB_NOTE("invalid text");
    return -1;
  }
  char low[11] = {}, high[11] = {};
  // At most 20 characters are used. "CAMERA 12 NORTH" splits into "CAMERA 12 " and "NORTH"; the
  // zeroed 11-byte buffers keep both halves terminated.
  const size_t n = strnlen(text, 20);
  std::memcpy(low, text, n < 10 ? n : 10);
  if (n > 10) std::memcpy(high, text + 10, n - 10);
  if (int rc = ispFCB_SetTitleTextLow(line, low); rc != 0) {
    FCB_ERR("Failed to set OSD string[%d line: %s]", line, low);
    return rc;
  }
  // Sent even when high is empty, so ten blanks replace whatever second half the line had before.
  if (int rc = ispFCB_SetTitleTextHigh(line, high); rc != 0) {
    FCB_ERR("Failed to set OSD string[%d line: %s]", line, high);
    return rc;
  }
  return ispFCB_SetTitleLine(line, 1);
}

int ispFCB_ShowZoomPosition(int position) {
  const char* digits = "";
  // Tested from the highest step down, so a position shows the last step it has reached: 0x2800
  // gives "2". A negative position matches none and leaves the X alone.
  if (position >= 0x4000)
    digits = "3";
  else if (position >= 0x3000)
    digits = "2.5";
  else if (position >= 0x2000)
    digits = "2";
  else if (position >= 0x1000)
    digits = "1.5";
  else if (position >= 0)
    digits = "1";
  char fail[64];
  std::snprintf(fail, sizeof fail, "Failed to send a command:Set Zoom Position[0x%X].",
                static_cast<unsigned>(position));
  return show_factor(digits, fail);
}

int ispFCB_ShowZoomLevel(int level) {
  if (level < 1 || level > 20) {
    FCB_NOTE("Not Invalid zoom level [%d]", level);
    return -1;
  }
  char digits[4];
  std::snprintf(digits, sizeof digits, "%d", level);
  char fail[64];
  std::snprintf(fail, sizeof fail, "Failed to send a command:Set Zoom Level[%d].", level);
  return show_factor(digits, fail);
}
