// S2C frames: the request builder and sender, the reply receiver, and one
// exchange.
#include <cstring>

#include "dome_log.h"
#include "dome_seams.h"
#include "kandor_serial.h"
#include "s2c_internal.h"

namespace {

// Nine reads with a 200 ms pause between them give a reply about 1.6 s to arrive, plus whatever
// time serial_read itself takes.
constexpr int kReads = 9;
// Bounds the drain to 16 reads of up to 256 bytes, so a line that keeps talking cannot hold the
// dome-line mutex forever.
constexpr int kDrainReads = 16;

// The key is the pair of id and direction (0 get, 1 set), because a set and a get may share an id
// and differ in their lengths.
const S2cCommandEntry* find_row(int id, int direction) {
  for (const S2cCommandEntry& row : s2c_cmd_table)
    if (row.id == static_cast<uint32_t>(id) && row.direction == static_cast<uint32_t>(direction)) return &row;
  return nullptr;
}

}  // namespace

// Sends one request and hands back the reply length the caller must then wait for. data must hold
// at least L-4 bytes; null sends zeros in their place.
int __ptz_s2c_send_cmd(int fd, int id, int direction, const uint8_t* data, uint32_t* reply_length) {
  const S2cCommandEntry* row = find_row(id, direction);
  if (!row || fd < 1) return -1;
  if (reply_length) *reply_length = row->reply_length;
  DomeLineGuard guard(ptzctrl_line_mutex());
  // Bytes left on the line (a late reply, noise) are dropped.
  uint8_t drain[S2C_BUFFER];
  for (int i = 0; i < kDrainReads && serial_read(fd, drain, sizeof drain) > 0; ++i) {
  }
  const int L = static_cast<int>(row->request_length);
  uint8_t frame[S2C_BUFFER] = {};
  frame[0] = 0xAC;
  // With code 22 and L 4, a get goes out as AC 00 96 96: no data bytes, 22 | 0x80 = 0x96, and the
  // sum of bytes 1 and 2. A set with L 12 carries 08 and 16 here instead.
  frame[1] = static_cast<uint8_t>(L - 4);
  frame[2] = static_cast<uint8_t>(direction ? row->code : (row->code | 0x80));
  if (data && L > 4) std::memcpy(frame + 3, data, static_cast<size_t>(L - 4));
  unsigned sum = 0;
  for (int i = 1; i <= L - 2; ++i) sum += frame[i];
  frame[L - 1] = static_cast<uint8_t>(sum);
  serial_send(fd, frame, L, 0);
  return 0;
}

// Collects a reply that may come in pieces. Returns length when complete, -1 for a bad argument, a
// refused or a partial reply, and -2 when nothing came at all.
int __ptz_s2c_recv_ack(int fd, uint8_t* buffer, int length) {
  if (fd < 1 || !buffer || length < 4 || length > S2C_MAX_FRAME) return -1;
  DomeLineGuard guard(ptzctrl_line_mutex());
  uint8_t count = 0;
  for (int read = 1; read <= kReads; ++read) {
    int got = serial_read(fd, buffer + count, length - count);
    if (got > 0) count = static_cast<uint8_t>(count + got);
    if (count >= length) {
      if (buffer[0] != 0xAC || buffer[2] == 0x7F) return -1;
      return length;
    }
    if (read < kReads) dome_line_sleep_us(200000);
  }
  PTZS2C_LOG("RECEIVE LENGTH[%2d], Expected Len[%2d]", count, length);
  for (int i = 0; i < count; ++i) PTZS2C_LOG("S2C[%02d] << 0x%02X", i, buffer[i]);
  return count == 0 ? -2 : -1;
}

int s2c_exchange(int fd, const S2cSpec& spec, const uint8_t* data, uint8_t* reply) {
  std::memset(reply, 0, S2C_BUFFER);
  if (fd < 1) return -1;
  // Held across send and receive, since another thread's send would drain this reply. Both callees
  // lock it again, so the mutex must be recursive.
  DomeLineGuard guard(ptzctrl_line_mutex());
  uint32_t R = 0;
  if (__ptz_s2c_send_cmd(fd, spec.id, spec.direction, data, &R) != 0) return -1;
  return __ptz_s2c_recv_ack(fd, reply, static_cast<int>(R));
}

int s2c_judged(int fd, const S2cSpec& spec, const uint8_t* data, uint8_t* reply) {
  int rc = s2c_exchange(fd, spec, data, reply);
  if (rc != spec.reply_length) return -1;
  // A spec status of 0 means no status check; otherwise byte 1 of the reply must equal it, such as
  // 0x80.
  if (spec.status && reply[1] != spec.status) return -1;
  return 0;
}

int s2c_set(int fd, const S2cSpec& spec, const void* record) {
  uint8_t data[S2C_BUFFER] = {};
  // record must hold at least data_bytes bytes; without one the request carries zeros.
  if (record) std::memcpy(data, record, spec.data_bytes);
  uint8_t reply[S2C_BUFFER];
  return s2c_judged(fd, spec, data, reply);
}

// On failure record is left untouched. The data starts at reply byte 3, so an 8-byte record comes
// from bytes 3 to 10.
int s2c_get(int fd, const S2cSpec& spec, void* record, const uint8_t* data) {
  uint8_t reply[S2C_BUFFER];
  if (s2c_judged(fd, spec, data, reply) != 0) return -1;
  // A record longer than the reply's data takes the reply's last byte and
  // then zeros (the buffer was cleared).
  if (record) std::memcpy(record, reply + 3, spec.record_bytes);
  return 0;
}
