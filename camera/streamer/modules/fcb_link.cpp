// FCB camera block link (haldevFCB): the command table, frames, replies, the
// lazy start with the model check, the zoom-position store and the auto-focus
// adjust data of the FCB-SE600.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fcb_internal.h"
#include "kandor.h"
#include "kandor_host.h"
#include "kandor_serial.h"
#include "module_services.h"

// Runs the FCB camera's exchanges over one serial port: a frame is built from the command table or
// given fixed, old input is drained, the frame is sent, and the reply is polled until it is
// complete, an error or too late. The state is shared in g_fcb, and the first exchange starts the
// driver through ispFCB_CheckInit, which opens the port, checks the model, restores the zoom and
// sets the IR lines. No lock is taken here, so callers must keep exchanges from overlapping; a
// second one would drain or read the first one's reply.
FcbDriver g_fcb;

namespace {

struct FcbRow {
  uint32_t id;
  uint32_t kind;  // 1 command (81 01 04 ..), 0 inquiry (81 09 04 ..)
  uint32_t code;  // camera-category code byte
};
constexpr uint32_t C = 1, Q = 0;

// Searched from row 0; rows 80 and 81 hold ids 81 and 80.
constexpr std::array<FcbRow, 106> kFcbCommandTable = {{
    {0, C, 0x00},   {1, Q, 0x00},  {2, C, 0x07},   {3, C, 0x47},   {4, Q, 0x47},   {5, C, 0x06},   {6, Q, 0x06},
    {7, C, 0x36},   {8, C, 0x08},  {9, Q, 0x38},   {10, C, 0x38},  {11, C, 0x18},  {12, C, 0x28},  {13, Q, 0x28},
    {14, Q, 0x48},  {15, C, 0x58}, {16, C, 0x57},  {17, C, 0x27},  {18, C, 0x11},  {19, C, 0x19},  {20, C, 0x35},
    {21, Q, 0x35},  {22, C, 0x10}, {23, C, 0x03},  {24, C, 0x43},  {25, Q, 0x43},  {26, C, 0x04},  {27, C, 0x44},
    {28, Q, 0x44},  {29, C, 0x39}, {30, Q, 0x39},  {31, C, 0x5A},  {32, Q, 0x5A},  {33, C, 0x5D},  {34, Q, 0x5D},
    {35, C, 0x0A},  {36, C, 0x4A}, {37, Q, 0x4A},  {38, C, 0x0B},  {39, C, 0x4B},  {40, Q, 0x4B},  {41, C, 0x0C},
    {42, C, 0x4C},  {43, Q, 0x4C}, {44, C, 0x2C},  {45, Q, 0x2C},  {46, C, 0x0D},  {47, C, 0x4D},  {48, Q, 0x4D},
    {49, C, 0x3E},  {50, Q, 0x3E}, {51, C, 0x0E},  {52, C, 0x4E},  {53, Q, 0x4E},  {54, C, 0x33},  {55, Q, 0x33},
    {56, C, 0x59},  {57, Q, 0x59}, {58, C, 0x29},  {59, Q, 0x29},  {60, C, 0x3D},  {61, Q, 0x3D},  {62, C, 0x02},
    {63, C, 0x42},  {64, Q, 0x42}, {65, C, 0x52},  {66, Q, 0x52},  {67, C, 0x53},  {68, Q, 0x53},  {69, C, 0x5B},
    {70, Q, 0x5B},  {71, C, 0x5E}, {72, Q, 0x5E},  {73, C, 0x5F},  {74, Q, 0x5F},  {75, C, 0x61},  {76, C, 0x62},
    {77, C, 0x63},  {78, Q, 0x63}, {79, C, 0x66},  {81, C, 0x01},  {80, Q, 0x01},  {82, C, 0x51},  {83, Q, 0x51},
    {84, C, 0x21},  {85, Q, 0x21}, {86, C, 0x49},  {87, Q, 0x49},  {88, C, 0x4F},  {89, Q, 0x4F},  {90, C, 0x15},
    {91, C, 0x73},  {92, C, 0x74}, {93, C, 0x75},  {94, C, 0x76},  {95, C, 0x77},  {96, C, 0x79},  {97, C, 0x6F},
    {98, C, 0x7C},  {99, Q, 0x77}, {100, C, 0x78}, {101, C, 0x23}, {102, Q, 0x23}, {103, C, 0x24}, {104, Q, 0x24},
    {105, Q, 0x00},
}};

// Rows are matched by id, not by index, so the order of the table is free. The id is widened for
// the comparison: a negative one matches no row instead of wrapping to a large unsigned value.
const FcbRow* find_row(int id) {
  for (const FcbRow& r : kFcbCommandTable)
    if (static_cast<int64_t>(r.id) == id) return &r;
  return nullptr;
}

void dump(const char* tag, const uint8_t* buf, int n) {
  for (int i = 0; i < n; ++i) VISCA_LOG("DEBUG", FCB_SRC, "[%s] << [%02d]:0x%02X", tag, i, buf[i]);
}

// Sends a fixed frame and reads n bytes; success when byte 2 is FF.
int adjust_exchange(const uint8_t* frame, int length, int reply_length) {
  // Adjust frames carry 7F where table commands carry 04, so they cannot go through
  // ispFCB_SendCommand and repeat its start check and drain here. An acknowledge is three bytes
  // ending in FF at byte 2; an error message is four bytes with its code there, and so fails the
  // test below.
  if (ispFCB_CheckInit() < 0) {
    FCB_ERR("cannot initialize FCB module ");
    return -1;
  }
  visca_line_drain(g_fcb.fd);
  serial_send(g_fcb.fd, frame, length, -1);
  uint8_t buf[32] = {};
  int n = fcb_recv(buf, reply_length, kFcbCommandWaitUs);
  return (n >= 3 && buf[2] == 0xFF) ? 0 : -1;
}

// The bounded poll of the adjust-data and data-block readers: up to 200
// polls 10 ms apart; the count received.
int poll_200(uint8_t* buf, int expected) {
  // The read comes before the limit check, so the last read follows the 200th pause, about 2 s in
  // all. Unlike fcb_recv this does not stop early on an error message or a failed read, and it
  // returns 0 when nothing came. The caller's buffer must hold the expected count.
  int count = 0;
  for (int polls = 0;; ++polls) {
    int n = serial_read(g_fcb.fd, buf + count, expected - count);
    if (n > 0) count += n;
    if (count >= expected || polls >= 200) return count;
    visca_line_sleep_us(kFcbPollUs);
  }
}

// The copy in memory is updated first and stays valid for this run even if the file cannot be
// written.
void save_zoom(uint32_t position) {
  g_fcb.zoom = position;
  ispFCB_SaveConfig(static_cast<int>(position));
}

}  // namespace

// ---- frames and replies ---------------------------------------------------

int ispFCB_SendCommand(int id, int count, const unsigned char* params) {
  if (ispFCB_CheckInit() < 0) {
    FCB_ERR("cannot initialize FCB module ");
    return -1;
  }
  const FcbRow* row = find_row(id);
  if (!row) {
    FCB_ERR("cannot find command");
    return -1;
  }
  // 24 parameters make a frame of 24 + 5 = 29 bytes, which fits the 32-byte buffer. A null pointer
  // is accepted only with a count of 0, as inquiries without parameters send it.
  if (count < 0 || count > 24 || (count > 0 && !params)) {
    FCB_ERR("cannot send command.");
    return -1;
  }
  uint8_t frame[32];
  frame[0] = 0x81;
  frame[1] = row->kind == C ? 0x01 : 0x09;
  frame[2] = 0x04;
  frame[3] = static_cast<uint8_t>(row->code);
  if (count > 0) std::memcpy(frame + 4, params, static_cast<size_t>(count));
  // The terminator follows the last parameter: with 4 parameters it is byte 8 and the frame is 9
  // bytes long; with none it is byte 4.
  frame[4 + count] = 0xFF;
  // A reply that came after its exchange gave up would be read as the
  // answer to this one.
  visca_line_drain(g_fcb.fd);
  serial_send(g_fcb.fd, frame, count + 5, -1);
  return 0;
}

// Bytes may arrive in pieces, so each read appends to what is already there. The order of the
// checks matters: a full reply wins over everything, and the clock is looked at only after a read,
// so even a wait of 0 reads once.
int fcb_recv(uint8_t* buf, int expected, int64_t wait_us) {
  if (!buf || expected <= 0) return -1;
  if (expected > 32) expected = 32;
  const int64_t end = host_now_us() + wait_us;
  int count = 0;
  for (;;) {
    int n = serial_read(g_fcb.fd, buf + count, expected - count);
    if (n > 0) count += n;
    if (count >= expected) return count;
    // A failed read after some bytes still returns their count; callers then judge the partial
    // reply by its contents or length.
    if (n < 0) return count > 0 ? count : -1;
    // FF at byte 3 of a longer expected reply is the end of a four-byte error message. Returning
    // now spares the caller the rest of the wait, up to 10 s for a command. The count is positive,
    // so callers must look at the bytes to see the failure.
    if (count >= 4 && buf[3] == 0xFF) {
      FCB_NOTE("Failed to command.");
      if ((buf[1] == 0x61 || buf[1] == 0x62) && buf[2] == 0x41)
        FCB_NOTE("Could not execute the command in the current mode.");
      dump("FCB", buf, 4);
      return count;
    }
    if (host_now_us() >= end) return count > 0 ? count : -1;
    visca_line_sleep_us(kFcbPollUs);
  }
}

int ispFCB_RecvReply(unsigned char* buffer, int length) {
  // Length 6 is an acknowledge plus a completion, three bytes each, so it gets the long command
  // wait; other lengths are taken as inquiry answers.
  return fcb_recv(buffer, length, length == 6 ? kFcbCommandWaitUs : kFcbInquiryWaitUs);
}

int fcb_cmd_n(int id, const uint8_t* params, int count, const char* send_fail, const char* recv_fail) {
  if (ispFCB_SendCommand(id, count, params) != 0) {
    FCB_ERR("%s", send_fail ? send_fail : "cannot send command.");
    return -1;
  }
  uint8_t buf[32] = {};
  int n = fcb_recv(buf, 6, kFcbCommandWaitUs);
  // An acknowledge without its completion still counts as success, but only after the full wait
  // has passed, since six bytes are asked for.
  if (n < 3 || buf[2] != 0xFF) {
    if (n < 0) FCB_ERR("cannot recv data.");
    // With no reply the general text is already logged above, so a second line appears only if the
    // caller gave its own text.
    if (recv_fail || n >= 0) FCB_ERR("%s", recv_fail ? recv_fail : "cannot recv data.");
    return -1;
  }
  return 0;
}

int fcb_cmd(int id, std::initializer_list<uint8_t> params, const char* send_fail, const char* recv_fail) {
  return fcb_cmd_n(id, params.begin(), static_cast<int>(params.size()), send_fail, recv_fail);
}

int fcb_inq(int id, std::initializer_list<uint8_t> params, uint8_t* buf, int length, FcbJudge judge,
            const char* fail_text) {
  // Clears 32 bytes whatever the length asked for, so the caller's buffer must be that large.
  std::memset(buf, 0, 32);
  if (ispFCB_SendCommand(id, static_cast<int>(params.size()), params.begin()) != 0) {
    FCB_ERR("%s", fail_text ? fail_text : "cannot send command.");
    return -1;
  }
  int n = fcb_recv(buf, length, kFcbInquiryWaitUs);
  // The length must match exactly: a four-byte error message to a seven-byte inquiry fails here,
  // before the judge looks at a byte. When four bytes are expected, an error has the right length,
  // and Answer50 tells it apart by byte 1.
  bool ok = n == length;
  switch (judge) {
    case FcbJudge::Answer50: ok = ok && buf[1] == 0x50; break;
    case FcbJudge::Byte3FF: ok = ok && buf[3] == 0xFF; break;
    case FcbJudge::Byte4FF: ok = ok && buf[4] == 0xFF; break;
    case FcbJudge::None: break;
  }
  if (!ok) {
    if (n < 0)
      FCB_ERR("cannot recv data.");
    else
      FCB_ERR("%s", fail_text ? fail_text : "cannot recv data.");
    return -1;
  }
  return 0;
}

// ---- start ------------------------------------------------------------------

int ispFCB_CheckInit() {
  // Init itself calls functions that come back here. They return at this line because Init stores
  // the descriptor before its first exchange.
  if (g_fcb.fd >= 1) return g_fcb.fd;
  FCB_NOTE("FCB module is not inialized yet");
  if (ispFCB_Init() < 1) {
    FCB_ERR("cannot initialize FCB module");
    return -1;
  }
  return g_fcb.fd;
}

int ispFCB_ClearInterface() {
  if (ispFCB_CheckInit() < 0) {
    FCB_ERR("cannot initialize FCB module ");
    return -1;
  }
  // 88 is the VISCA broadcast address, and the camera sends the same five bytes back. The reply is
  // not compared; receiving something is enough.
  static const uint8_t kClear[5] = {0x88, 0x01, 0x00, 0x01, 0xFF};
  visca_line_drain(g_fcb.fd);
  serial_send(g_fcb.fd, kClear, 5, -1);
  uint8_t buf[32] = {};
  if (fcb_recv(buf, 5, kFcbInquiryWaitUs) < 0) {
    FCB_ERR("cannot recv data.");
    return -1;
  }
  return 0;
}

namespace {
void close_port() {
  if (g_fcb.fd >= 0) close(g_fcb.fd);
  // Back to -1, so that the next call through ispFCB_CheckInit tries a fresh start.
  g_fcb.fd = -1;
}
}  // namespace

int ispFCB_Init() {
  if (g_fcb.fd >= 1) {
    FCB_LOG("already initialized ");
    return g_fcb.fd;
  }
  int fd = serial_init(3, 9600, 8, 0, 1);
  if (fd < 0) {
    FCB_ERR("cannot init FCB module.");
    return -1;
  }
  // Must be set before the exchanges below, or their start check would enter ispFCB_Init again.
  g_fcb.fd = fd;
  ispFCB_ClearInterface();
  if (ispFCB_CheckInit() < 0) {
    FCB_ERR("cannot initialize FCB module ");
    FCB_ERR("Failed to check Model Version");
    close_port();
    return -1;
  }
  // The version inquiry has 00 at byte 2, where ispFCB_SendCommand always puts 04, so the frame is
  // sent directly.
  static const uint8_t kVersion[5] = {0x81, 0x09, 0x00, 0x02, 0xFF};
  visca_line_drain(g_fcb.fd);
  serial_send(g_fcb.fd, kVersion, 5, 2);
  uint8_t buf[32] = {};
  fcb_recv(buf, 10, kFcbInquiryWaitUs);
  // Bytes 04 62 give 0x0462. The receive result needs no check: with no reply the zero-filled
  // buffer gives model 0, which ends in the unsupported branch and closes the port.
  const uint32_t model = uint32_t{buf[4]} << 8 | buf[5];
  if (model == 0x0462) {
    FCB_LOG("MODEL : FCB-SE600");
  } else if (model == 0x045F) {
    FCB_LOG("MODEL : FCB-EH6300");
  } else {
    FCB_ERR("Not support module[%04X]", model);
    close_port();
    return -1;
  }
  g_fcb.model_code = model;

  uint32_t word = 0;
  if (visca_store_load(kFcbStorePath, &word, 1) < 0) {
    FCB_NOTE("Failed to load FCB module config[PATH:%s]", kFcbStorePath);
    word = 0;
  }
  g_fcb.zoom = word;
  // Moves the lens to the stored position, or to 0 when the store could not be read. A failed move
  // does not fail the start.
  ispFCB_SetZoomPosition(static_cast<int>(word & 0xFFFF));

  ModelParam param{};
  GetModelParam(&param);
  // The sensor model must be known before the IR set-up, which uses it to decide which lines to
  // open and whether they work inverted.
  g_fcb.sensor_model = mdlComm_GetSensorModelNumber(&param);
  g_fcb.aio = strncmp(param.form_factor, "AIO", sizeof param.form_factor) == 0;
  // fcb_ir_setup ends by selecting mode 0 itself. In the other branch, lines that were never
  // opened are skipped by the IR code, so the call does nothing on boards without them.
  if ((g_fcb.aio || g_fcb.sensor_model == 4) && !g_fcb.lines_open) {
    fcb_ir_setup();
  } else {
    ispFCB_SetIRMode(0);
  }
  return g_fcb.fd;
}

// Does not start the driver; the value is 0 until a start has matched the model.
int ispFCB_GetModelCode() { return static_cast<int>(g_fcb.model_code); }

// ---- zoom position and its store -------------------------------------------

int ispFCB_SaveConfig(int position) {
  const uint32_t word = static_cast<uint32_t>(position);
  if (visca_store_save(kFcbStorePath, &word, 1) != 0) {
    FCB_ERR("Failed to save FCB module config[PATH:%s]", kFcbStorePath);
    return -1;
  }
  return 0;
}

int ispFCB_SetZoomPosition(int position) {
  const uint32_t p = static_cast<uint32_t>(position);
  // The position travels as four nibbles, highest first: 0x1234 is sent as 01 02 03 04. Bits above
  // the low 16 are dropped.
  const uint8_t params[4] = {static_cast<uint8_t>((p >> 12) & 0x0F), static_cast<uint8_t>((p >> 8) & 0x0F),
                             static_cast<uint8_t>((p >> 4) & 0x0F), static_cast<uint8_t>(p & 0x0F)};
  char recv_fail[64];
  std::snprintf(recv_fail, sizeof recv_fail, "cannot recv MOVE ZOOM POS data.[zoom position:%04X]", p);
  if (fcb_cmd_n(3, params, 4, "Cannot send Zoom Position", recv_fail) != 0) return -1;
  // Saved only after the acknowledge, so a refused move leaves the last good position in the
  // store.
  save_zoom(p & 0xFFFF);
  return 0;
}

int ispFCB_GetZoomPosition() {
  uint8_t buf[32];
  if (fcb_inq(4, {}, buf, 7, FcbJudge::Answer50, "Cannot send Zoom Position Inq") != 0) return -1;
  return fcb_nibbles(buf, 2, 4);
}

int ispFCB_ZoomStop() {
  if (fcb_cmd(2, {0x00}) != 0) return -1;
  // A free zoom run ends at a position only the camera knows, so it is asked before saving. If the
  // inquiry fails, the stop still succeeds and the old position stays stored.
  int position = ispFCB_GetZoomPosition();
  if (position >= 0) save_zoom(static_cast<uint32_t>(position));
  return 0;
}

// ---- adjust data and user memory ---------------------------------------------

int ispFCB_EnterAdjustMode() {
  static const uint8_t kFrame[6] = {0x81, 0x01, 0x7F, 0x01, 0x7F, 0xFF};
  if (adjust_exchange(kFrame, 6, 6) != 0) {
    FCB_ERR("Failed to send a command:AdjustMode");
    return -1;
  }
  return 0;
}

int ispFCB_ReleaseAdjustProtect() {
  static const uint8_t kFrame[11] = {0x81, 0x01, 0x7F, 0x7F, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0xFF};
  if (adjust_exchange(kFrame, 11, 6) != 0) {
    FCB_ERR("Failed to send a command: Release Protection of Adjust Data.");
    return -1;
  }
  return 0;
}

int ispFCB_SetAFModeAdjustData(int flag) {
  // Bytes 5 to 7 must stay equal to those in ispFCB_GetAFModeAdjustData, which reads this item
  // back. The module start first enters adjust mode and releases the protection.
  const uint8_t frame[11] = {0x81, 0x01, 0x7F, 0x7F, 0x02, 0x0D, 0x0C, 0x06, 0x00, static_cast<uint8_t>(flag ? 1 : 0),
                             0xFF};
  if (adjust_exchange(frame, 11, 6) != 0) {
    FCB_ERR("Failed to send a command: Auto Focus Mode Setting Data.");
    return -1;
  }
  return 0;
}

int ispFCB_GetAFModeAdjustData(int* value) {
  if (!value) return -1;
  if (ispFCB_CheckInit() < 0) {
    FCB_ERR("cannot initialize FCB module ");
    return -1;
  }
  static const uint8_t kFrame[9] = {0x81, 0x09, 0x7F, 0x7F, 0x01, 0x0D, 0x0C, 0x06, 0xFF};
  visca_line_drain(g_fcb.fd);
  serial_send(g_fcb.fd, kFrame, 9, -1);
  uint8_t buf[32] = {};
  // Exactly seven bytes are needed; a shorter error message makes this wait run its full 2 s. The
  // caller's value is left alone on failure.
  int n = poll_200(buf, 7);
  if (n < 7) {
    FCB_ERR("Failed to command: Confirm Auto Focus Mode Setting Data.");
    std::string items;
    for (int i = 0; i < n; ++i) {
      char b[12];
      std::snprintf(b, sizeof b, "[0x%02X]", buf[i]);
      items += b;
    }
    VISCA_LOG("DEBUG", FCB_SRC, "[FCB] << %s", items.c_str());
    return -1;
  }
  *value = buf[5] != 0 ? 1 : 0;
  return 0;
}

int ispFCB_GetUserMemory(int address, int* word) {
  if (!word) return -1;
  if (address < 0 || address > 7) FCB_NOTE("Out of range the user memory address: %d", address);
  uint8_t buf[32];
  // Only the low four bits of the address are sent, so an address outside 0-7 is logged but still
  // asked for; 16 would go out as 0.
  if (fcb_inq(102, {static_cast<uint8_t>(address & 0x0F)}, buf, 7) != 0) return -1;
  *word = fcb_nibbles(buf, 2, 4);
  FCB_LOG("GET USER MEMORY DATA[ADDR(0x%X), DATA(0x%04X)]", static_cast<unsigned>(address), *word);
  return 0;
}

int ispFCB_SetUserMemory(int address, int value) {
  if (address < 0 || address > 7) FCB_NOTE("Out of range the user memory address: %d", address);
  const uint32_t v = static_cast<uint32_t>(value);
  // Replaces the whole 16-bit word; a caller that wants to change one bit has to read the word
  // first.
  if (fcb_cmd(101,
              {static_cast<uint8_t>(address & 0x0F), static_cast<uint8_t>((v >> 12) & 0x0F),
               static_cast<uint8_t>((v >> 8) & 0x0F), static_cast<uint8_t>((v >> 4) & 0x0F),
               static_cast<uint8_t>(v & 0x0F)},
              "cannot send command:FCB_CMD_USER_MEMORY", "cannot recv data:FCB_CMD_USER_MEMORY") != 0)
    return -1;
  FCB_LOG("SET USER MEMORY DATA[ADDR(0x%X), DATA(0x%04X)]", static_cast<unsigned>(address), v & 0xFFFF);
  return 0;
}

int ispFCB_GetProtectAF(int* flag) {
  if (!flag) return -1;
  int word = 0;
  if (ispFCB_GetUserMemory(7, &word) != 0) {
    FCB_ERR("Failed to get user data[address:%d]", 7);
    return -1;
  }
  *flag = (word & 0x1000) ? 1 : 0;
  return 0;
}

int ispFCB_SetProtectAF(int on) {
  int word = 0;
  if (ispFCB_GetUserMemory(7, &word) != 0) {
    FCB_ERR("Failed to get user data[address:%d]", 7);
    return -1;
  }
  // Only bit 12 changes, and the other bits of word 7 are written back as read: 0x0234 becomes
  // 0x1234 when on, and returns to 0x0234 when off. That is why a failed read ends the call before
  // anything is written.
  word = on ? (word | 0x1000) : (word & ~0x1000);
  if (ispFCB_SetUserMemory(7, word) != 0) {
    FCB_ERR("Failed to set protect af[address:%d, value:0x%X]", 7, static_cast<unsigned>(word));
    return -1;
  }
  return 0;
}

// ---- data blocks ----------------------------------------------------------------

int ispFCB_ReadDataBlock(int block, unsigned char* out) {
  if (!out) return -1;
  if (block < 0 || block > 5) {
    FCB_NOTE("Not invalid block number[%d]", block);
    return -1;
  }
  if (ispFCB_CheckInit() < 0) {
    FCB_ERR("cannot initialize FCB module ");
    return -1;
  }
  const uint8_t frame[6] = {0x81, 0x09, 0x7E, 0x7E, static_cast<uint8_t>(block), 0xFF};
  visca_line_drain(g_fcb.fd);
  serial_send(g_fcb.fd, frame, 6, -1);
  uint8_t buf[32] = {};
  // Waits up to 1 s and gives up early on an error message. The caller's 16 bytes are filled only
  // after both checks pass.
  if (fcb_recv(buf, 16, kFcbInquiryWaitUs) != 16) {
    FCB_ERR("cannot recv data.");
    return -1;
  }
  dump("FCB", buf, 16);
  // Sixteen bytes of something else (an error, a late echo of an interface
  // clear ahead of the answer) are not the block.
  if (buf[1] != 0x50) {
    FCB_ERR("cannot recv data.");
    return -1;
  }
  std::memcpy(out, buf, 16);
  return 0;
}

int ispFCB_ReadDataBlockTimed(int block, unsigned char* out) {
  if (!out) return -1;
  if (ispFCB_CheckInit() < 0) {
    FCB_ERR("cannot initialize FCB module ");
    return -1;
  }
  if (block < 0 || block > 5) {
    FCB_NOTE("Out of index[%d]", block);
    return -1;
  }
  const uint8_t frame[6] = {0x81, 0x09, 0x7E, 0x7E, static_cast<uint8_t>(block), 0xFF};
  visca_line_drain(g_fcb.fd);
  serial_send(g_fcb.fd, frame, 6, -1);
  uint8_t buf[32] = {};
  // Unlike ispFCB_ReadDataBlock, this waits about 2 s and does not stop at an error message.
  int n = poll_200(buf, 16);
  if (n < 16) {
    static const uint8_t kClear[5] = {0x88, 0x01, 0x00, 0x01, 0xFF};
    // Cancels the unanswered inquiry so that its answer does not arrive during a later exchange.
    // The echo of this clear is not read here; the next exchange's drain drops it if it has
    // arrived by then.
    serial_send(g_fcb.fd, kClear, 5, -1);
    FCB_ERR("cannot receive data and cancel previous command!!!");
    dump("FCB", buf, n);
    return -1;
  }
  if (buf[1] != 0x50) {
    FCB_ERR("cannot recv data.");
    dump("FCB", buf, 16);
    return -1;
  }
  std::memcpy(out, buf, 16);
  return 0;
}
