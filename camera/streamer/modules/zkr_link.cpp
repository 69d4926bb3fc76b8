// ZKR camera module link (haldevZKR): the command table, frames, the bounded
// reply reader, the lazy start with the model check and the position store
// with the restore at start.
#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "kandor.h"
#include "kandor_serial.h"
#include "module_services.h"
#include "zkr_internal.h"

// The one driver state that the link, the operations and the IR lines work on. Its fd tells
// whether the link is up, and its three positions are the words that go to the store.
ZkrDriver g_zkr;

namespace {

struct ZkrRow {
  uint32_t id;
  uint32_t kind;  // 1 command, 0 inquiry
  uint32_t code;
};
constexpr uint32_t C = 1, Q = 0;

// Searched from row 0; rows 3 to 8 hold ids 7, 8, 3, 4, 5, 6.
constexpr std::array<ZkrRow, 74> kZkrCommandTable = {{
    {0, C, 0x07},  {1, C, 0x47},  {2, Q, 0x47},  {7, C, 0x36},  {8, Q, 0x36},  {3, C, 0x46},  {4, Q, 0x46},
    {5, C, 0x56},  {6, Q, 0x56},  {9, C, 0x08},  {10, C, 0x28}, {11, C, 0x38}, {12, Q, 0x38}, {13, C, 0x48},
    {14, Q, 0x48}, {15, C, 0x18}, {16, C, 0x39}, {17, Q, 0x39}, {18, C, 0x2B}, {19, C, 0x0B}, {20, C, 0x4B},
    {21, Q, 0x4B}, {22, C, 0x3A}, {23, C, 0x0A}, {24, C, 0x4A}, {25, C, 0x4C}, {26, C, 0x33}, {27, C, 0x13},
    {28, Q, 0x13}, {29, C, 0x3D}, {30, C, 0x2D}, {31, C, 0x20}, {32, C, 0x35}, {33, Q, 0x35}, {34, C, 0x43},
    {35, C, 0x44}, {36, C, 0x45}, {37, C, 0x42}, {38, C, 0x4D}, {39, C, 0x49}, {40, C, 0x50}, {41, C, 0x29},
    {42, C, 0x89}, {43, Q, 0x89}, {44, C, 0x5B}, {45, C, 0x5A}, {46, C, 0x66}, {47, C, 0x61}, {48, C, 0x63},
    {49, C, 0x53}, {50, C, 0x51}, {51, Q, 0x51}, {52, Q, 0x71}, {53, C, 0x21}, {54, Q, 0x21}, {55, C, 0x01},
    {56, C, 0x51}, {57, C, 0x73}, {58, C, 0x74}, {59, C, 0x7A}, {60, Q, 0x7A}, {61, C, 0x7B}, {62, Q, 0x7B},
    {63, C, 0x76}, {64, Q, 0x76}, {65, C, 0x77}, {66, C, 0x78}, {67, C, 0x79}, {68, C, 0x19}, {69, C, 0x59},
    {70, C, 0x24}, {71, Q, 0x24}, {72, C, 0x25}, {73, Q, 0x00},
}};

// Matches by id and not by row number: id 3 sits in row 5. The widened compare keeps a negative id
// from matching a row.
const ZkrRow* find_row(int id) {
  for (const ZkrRow& r : kZkrCommandTable)
    if (static_cast<int64_t>(r.id) == id) return &r;
  return nullptr;
}

void dump(const uint8_t* buf, int n) {
  for (int i = 0; i < n; ++i) VISCA_LOG("DEBUG", ZKR_SRC, "[ZKR] << [%02d]:0x%02X", i, buf[i]);
}

// Setting fd back to -1 makes the next ispZKR_CheckInit start the link afresh.
void close_port() {
  if (g_zkr.fd >= 0) close(g_zkr.fd);
  g_zkr.fd = -1;
}

}  // namespace

// Starts the link if needed, then builds 81, 01 or 09, 04, the code, the parameters and FF: id 1
// with 00 05 00 0F goes out as 81 01 04 47 00 05 00 0F FF. A result of 0 says nothing about the
// reply, which the caller must fetch with ispZKR_RecvReply.
int ispZKR_SendCommand(int id, int count, const unsigned char* params) {
  if (ispZKR_CheckInit() < 0) {
    ZKR_ERR("cannot initialize ZKR module");
    return -1;
  }
  const ZkrRow* row = find_row(id);
  if (!row) {
    ZKR_ERR("cannot find command");
    return -1;
  }
  // 24 parameters make a frame of 29 bytes, which fits the 32-byte buffer.
  if (count < 0 || count > 24 || (count > 0 && !params)) {
    ZKR_ERR("cannot send command.");
    return -1;
  }
  uint8_t frame[32];
  frame[0] = 0x81;
  frame[1] = row->kind == C ? 0x01 : 0x09;
  frame[2] = 0x04;
  frame[3] = static_cast<uint8_t>(row->code);
  if (count > 0) std::memcpy(frame + 4, params, static_cast<size_t>(count));
  frame[4 + count] = 0xFF;
  visca_line_drain(g_zkr.fd);
  serial_send(g_zkr.fd, frame, count + 5, -1);
  return 0;
}

// Collects bytes until the expected number has come, the line fails, a four-byte refusal shows up
// or the wait runs out. The count can be lower than expected, so callers must compare it and look
// at the bytes.
int ispZKR_RecvReply(unsigned char* buf, int expected) {
  if (!buf || expected <= 0) return -1;
  if (expected > 31) expected = 31;  // one more byte is dumped on silence
  int count = 0;
  for (int sleeps = 0;; ++sleeps) {
    int n = serial_read(g_zkr.fd, buf + count, expected - count);
    if (n > 0) count += n;
    if (count >= expected) return count;
    if (n < 0) return count > 0 ? count : -1;
    // FF as the fourth byte ends a refusal without the full wait. When only four bytes are
    // expected the function has already returned above, so such an answer is not taken for a
    // refusal here.
    if (count >= 4 && buf[3] == 0xFF) {
      ZKR_NOTE("Failed to command.");
      if ((buf[1] == 0x61 || buf[1] == 0x62) && buf[2] == 0x41)
        ZKR_NOTE("Could not execute the command in the current mode.");
      dump(buf, 4);
      return count;
    }
    // 200 sleeps of 10 ms make about 2 seconds. A partial reply then gives -1 and not its count.
    if (sleeps >= kZkrPolls) {
      ZKR_ERR("cannot receive data and cancel previous command!!!");
      dump(buf, count + 1);
      return -1;
    }
    visca_line_sleep_us(kZkrPollUs);
  }
}

// Asks for six bytes but judges only the third. An acknowledgement followed by silence therefore
// uses up the whole wait and counts as a failure.
int zkr_cmd_n(int id, const uint8_t* params, int count, const char* send_fail, const char* recv_fail) {
  if (ispZKR_SendCommand(id, count, params) != 0) {
    ZKR_ERR("%s", send_fail ? send_fail : "cannot send command.");
    return -1;
  }
  uint8_t buf[32] = {};
  int n = ispZKR_RecvReply(buf, 6);
  if (n < 3 || buf[2] != 0xFF) {
    ZKR_ERR("%s", recv_fail ? recv_fail : "cannot recv data.");
    return -1;
  }
  return 0;
}

int zkr_cmd(int id, std::initializer_list<uint8_t> params, const char* send_fail, const char* recv_fail) {
  return zkr_cmd_n(id, params.begin(), static_cast<int>(params.size()), send_fail, recv_fail);
}

// buf must hold 32 bytes because it is cleared whole. A four-byte refusal passes the count test
// when length is 4, so the second byte has to decide as well.
int zkr_inq(int id, std::initializer_list<uint8_t> params, uint8_t* buf, int length, bool register_answer,
            const char* fail_text) {
  std::memset(buf, 0, 32);
  if (ispZKR_SendCommand(id, static_cast<int>(params.size()), params.begin()) != 0) {
    ZKR_ERR("%s", fail_text ? fail_text : "cannot send command.");
    return -1;
  }
  int n = ispZKR_RecvReply(buf, length);
  bool ok = n == length && (register_answer ? buf[4] == 0xFF : buf[1] == 0x51);
  if (!ok) {
    ZKR_ERR("%s", fail_text ? fail_text : "cannot recv data.");
    return -1;
  }
  return 0;
}

// The lazy start: ispZKR_SendCommand comes through here, so an operation can be called before
// ispZKR_Init.
int ispZKR_CheckInit() {
  if (g_zkr.fd >= 1) return g_zkr.fd;
  ZKR_NOTE("ZKR module is not inialized yet");
  if (ispZKR_Init() < 1) {
    ZKR_ERR("cannot initialize ZKR module");
    return -1;
  }
  return g_zkr.fd;
}

void zkr_save() {
  ispZKR_SaveConfig(static_cast<int>(g_zkr.zoom), static_cast<int>(g_zkr.dzoom), static_cast<int>(g_zkr.focus));
}

// The cast keeps the bits of a negative value. ispZKR_Init turns such a zoom or digital zoom word
// back into -1, which the setters refuse.
int ispZKR_SaveConfig(int zoom, int dzoom, int focus) {
  const uint32_t words[3] = {static_cast<uint32_t>(zoom), static_cast<uint32_t>(dzoom), static_cast<uint32_t>(focus)};
  if (visca_store_save(kZkrStorePath, words, 3) != 0) {
    ZKR_ERR("Failed to save ZKR module config[PATH:%s]", kZkrStorePath);
    return -1;
  }
  return 0;
}

int ispZKR_Init() {
  if (g_zkr.fd >= 1) {
    ZKR_LOG("already initialized ZKR");
    return g_zkr.fd;
  }
  int fd = serial_init(3, 9600, 8, 0, 1);
  if (fd < 0) {
    ZKR_ERR("cannot init ZKR module.");
    return -1;
  }
  // Set before the commands below, because they pass through ispZKR_CheckInit and would otherwise
  // start ispZKR_Init again.
  g_zkr.fd = fd;
  uint8_t buf[32] = {};
  if (ispZKR_CheckInit() >= 1) {
    static const uint8_t kClear[5] = {0x88, 0x01, 0x00, 0x01, 0xFF};
    visca_line_drain(g_zkr.fd);
    serial_send(g_zkr.fd, kClear, 5, -1);
    // Silence here is only logged; the version inquiry below decides whether the module is
    // accepted.
    if (ispZKR_RecvReply(buf, 5) < 0) ZKR_ERR("cannot recv data.");
  } else {
    ZKR_ERR("cannot initialize ZKR module");
  }
  if (ispZKR_CheckInit() < 1) {
    ZKR_ERR("cannot initialize ZKR module ");
    ZKR_ERR("Failed to check Model Version");
    close_port();
    return -1;
  }
  static const uint8_t kVersion[5] = {0x81, 0x09, 0x00, 0x02, 0xFF};
  // Clears the earlier reply, so that a short answer leaves the model bytes at 0 and is refused as
  // model 0000.
  std::memset(buf, 0, sizeof buf);
  visca_line_drain(g_zkr.fd);
  serial_send(g_zkr.fd, kVersion, 5, 2);
  if (ispZKR_RecvReply(buf, 10) < 0) {
    ZKR_ERR("cannot recv data.");
    ZKR_ERR("Failed to check Model Version");
    close_port();
    return -1;
  }
  const unsigned model = unsigned{buf[4]} << 8 | buf[5];
  if (model != 0x0701) {
    ZKR_ERR("Not support module[%04X]", model);
    close_port();
    return -1;
  }
  ZKR_LOG("MODEL : ZKR[%04X], ROM VERSION : %04X", model, unsigned{buf[6]} << 8 | buf[7]);

  ispZKR_SetDZoomMode(1);
  ispZKR_SetDZoomLimit(120);

  uint32_t words[3] = {0, 0, 0};
  int got = visca_store_load(kZkrStorePath, words, 3);
  if (got < 0) ZKR_NOTE("Failed to load ZKR module config[PATH:%s]", kZkrStorePath);
  if (got < 3) words[0] = words[1] = words[2] = 0;  // missing or short: the start values
  // All three are set before the first setter runs, because its save writes all three words and a
  // field still at 0 would overwrite the stored one. The focus is only carried along for later
  // saves; no focus move is sent here.
  g_zkr.zoom = words[0];
  g_zkr.dzoom = words[1];
  g_zkr.focus = words[2];
  // Stored words pass the setters' range checks (a position out of range is
  // refused and logged there).
  const int zoom = words[0] > 0x7FFFFFFF ? -1 : static_cast<int>(words[0]);
  const int dzoom = words[1] > 0x7FFFFFFF ? -1 : static_cast<int>(words[1]);
  // The digital zoom only where the module is back at the optical tele end.
  if (ispZKR_SetZoomPosition(zoom) == 0 && g_zkr.zoom > 1294 && g_zkr.dzoom > 0) ispZKR_SetDZoomPosition(dzoom);

  ispZKR_InitIRLines();
  return g_zkr.fd;
}
