// The dome line: the RS-485 line (port 2) to the dome's PTZ controller or to an
// external PTZ receiver. Three layers share it:
//   - the controller link (ptzctrl_*): direction line, packets with a byte-sum,
//     the controller's maintenance procedures (38400 baud, upload, backup);
//   - the protocol engine (ptzctrl_*): protocol files in "/etc/conf.d/protocol"
//     evaluated into command packets, moves repeated by a timer of the
//     event loop, stops sent three times;
//   - the S2C command layer (ptzS2C_*): the controller's settings in AC frames.
//
// Locking: one dome-line mutex (recursive) serialises every engine send (the
// repeat timer included), every S2C exchange from the drain to the judged
// reply, every link procedure, and guards the engine state. A caller that needs
// several steps without other traffic in between (a whole maintenance
// transfer) holds a DomeLineGuard around them. Lock order: the camera-module
// lock first, then the dome-line mutex; nothing here takes the camera-module
// lock.
//
// Framing: one controller speaks one framing; every open of port 2 for the
// dome controller is 8 data bits, no parity, 1 stop bit (serial_init codes
// 8, 0, 1); the maintenance re-opens change only the speed.
#pragma once
#include <cstdint>
#include <mutex>

#include "global_setting.h"

// ---- dome-line mutex -------------------------------------------------------
std::recursive_mutex& ptzctrl_line_mutex();
using DomeLineGuard = std::lock_guard<std::recursive_mutex>;

// ---- controller link -------------------------------------------------------
// Direction line: board GPIO 5; 1 transmit, 0 receive. 0 or -1 (no device file).
int ptzctrl_set_direction(int transmit);
// Sends length (0-255) bytes in transmit; release: back to receive after. 1.
int ptzctrl_send_packet(int fd, const uint8_t* bytes, int length, int release);
// Receives exactly n bytes (2..255) ending in their byte-sum: n; -1 time-out
// (301 reads, 500 us apart); -2 byte-sum mismatch.
int ptzctrl_recv_packet(int fd, uint8_t* buffer, int n);
// Transfer control packet CA, index high, index low, code, sum. 1.
int ptzctrl_send_ack(int fd, int index, int code);
// Maintenance request ('H' before a backup when backup != 0, else 'G'). 0/-1.
int ptzctrl_do_maintenance(int fd, int dome_id, int backup);
// Switches the controller's speed; only 38400 is accepted. 0/-1.
int ptzctrl_change_baudrate(int fd, int dome_id, int baud);
// Sends a file in 128-byte blocks (the last one padded with 0xFF). At most 10
// consecutive resend requests of one block. 0 done, -1 failed (logged).
int ptzctrl_upload_file(int fd, int dome_id, const char* path);
// Receives the controller's data into a new file; every block is checked and
// acknowledged. 0 done, -1 failed (the file is removed).
int ptzctrl_backup_file(int fd, int dome_id, const char* path);

// Byte-sum: the low 8 bits of the sum of the bytes.
uint8_t ptzctrl_byte_sum(const uint8_t* bytes, int length);

// ---- protocol engine -------------------------------------------------------
constexpr int PTZ_PROTOCOL_SLOTS = 118;
constexpr int PTZ_PROTOCOL_LINE = 128;  // a line is at most 127 characters
constexpr int PTZ_PROTOCOL_OUT = 117;   // the longest command

// Loads the protocol file of ptz1_protocol (AD = ptz1_device).
// 1 loaded; -1 unknown protocol, missing file or malformed token (the lines
// stored before it stay).
int ptzctrl_load_protocol(const PtzSerialSetting* setting);
// Evaluates slot n into the command bytes. 0, or -1 for a malformed line.
int ptzctrl_build_command(int n);
// Sends command index: 0 sent; -1 refused index or no bytes.
int ptzctrl_send_command(int fd, int index, int repeat, int duration_ms);
// kind 0-8: 1, or -1 for kind 8 and unknown kinds.
int ptzctrl_set_param(int kind, int value);
// kind 0-7: protocol, AD, PS, TS, PN, AN, TN, pn; -1 otherwise.
int ptzctrl_get_param(int kind);
// Speed byte of a level 1-8; -1 outside 1-8; 0 for a protocol without a map.
int ptzctrl_map_speed(int protocol, int level);
int32_t ptzctrl_apply_operator(int32_t accumulator, int32_t operand, int op);
// Shortcut packet of protocols 2 and 12: 1 sent, -1 other protocols.
int ptzctrl_send_shortcut(int fd, int dome_id, int on, int number);
// Event-loop timer callback of the repeated moves.
void ptzctrl_repeat_timer(int fd, void* arg);

// What the last evaluation produced (copied under the lock): the byte count,
// and up to PTZ_PROTOCOL_OUT bytes into out.
int ptzctrl_last_command(uint8_t* out);
// The stored text of a slot (copied under the lock, always terminated).
void ptzctrl_get_line(int n, char* out, int size);
// Handle of the running repeat timer (0 none) and the deadline in ms
// (-1 none, 0 not set).
int ptzctrl_repeat_handle();
int64_t ptzctrl_repeat_deadline();

// ---- S2C command layer -----------------------------------------------------
// One row of the command table: five 32-bit words.
struct S2cCommandEntry {
  uint32_t id;
  uint32_t code;
  uint32_t direction;  // 1 set, 0 get
  uint32_t request_length;
  uint32_t reply_length;
};
constexpr int S2C_COMMAND_ROWS = 84;
extern const S2cCommandEntry s2c_cmd_table[S2C_COMMAND_ROWS];

// How an operation uses its arguments.
enum S2cForm : uint8_t {
  S2C_PLAIN,        // set: the first L-4 record bytes; get: N record bytes
  S2C_INDEXED_GET,  // get with the preset/tour/autoscan number as data byte
  S2C_NUMBER,       // set of one number (deletes)
  S2C_TWO_BYTES,    // set of two values, one byte each
  S2C_NO_DATA,      // set without data (reboot, origin check)
  S2C_TOUR_ORVEL,   // tour record without its 6-byte field on the line
  S2C_DOME_STATUS,  // polls the remote position until it reads zero
};

struct S2cOperation {
  const char* name;
  uint8_t id;
  uint8_t code;
  uint8_t direction;
  uint8_t request_length;
  uint8_t reply_length;
  uint8_t data_bytes;    // data bytes of the request frame
  uint8_t record_bytes;  // record the caller passes (set) or receives (get)
  uint8_t status;        // 0 none; reply byte 1 that a success needs
  S2cForm form;
  // Calls the named operation: record (in or out), a (number or first value),
  // b (second value).
  int (*call)(int fd, void* record, int a, int b);
};
constexpr int S2C_OPERATIONS = 82;
extern const S2cOperation s2c_operation_table[S2C_OPERATIONS];

constexpr int S2C_MAX_FRAME = 255;

// Builds and sends the request of row (id, direction) after draining the line;
// *reply_length = the row's R. 0, or -1 (no row, descriptor below 1).
int __ptz_s2c_send_cmd(int fd, int id, int direction, const uint8_t* data, uint32_t* reply_length);
// Receives one reply of exactly length bytes (up to 9 reads, 200 ms apart).
// length; -1 bad reply (not AC, 0x7F refusal, short); -2 nothing arrived.
int __ptz_s2c_recv_ack(int fd, uint8_t* buffer, int length);

// Operations: 0 success, -1 failure unless said otherwise. Sets take the record
// they write (its first L-4 bytes go on the line), gets fill the record (of
// the operation's record size).
#define PTZ_S2C_DECL_SET(n) int ptzS2C_##n(int fd, const void* record);
#define PTZ_S2C_DECL_TSET(n) PTZ_S2C_DECL_SET(n)
#define PTZ_S2C_DECL_GET(n) int ptzS2C_##n(int fd, void* record);
#define PTZ_S2C_DECL_POS(n) PTZ_S2C_DECL_GET(n)
#define PTZ_S2C_DECL_CHK(n) PTZ_S2C_DECL_GET(n)
#define PTZ_S2C_DECL_IGET(n) int ptzS2C_##n(int fd, int number, void* record);
#define PTZ_S2C_DECL_TGET(n) PTZ_S2C_DECL_IGET(n)
#define PTZ_S2C_DECL_NUM(n) int ptzS2C_##n(int fd, int number);
#define PTZ_S2C_DECL_NONE(n) int ptzS2C_##n(int fd);
#define PTZ_S2C_DECL_PAIR(n)
#define PTZ_S2C_DECL_DSTAT(n)
#define PTZ_S2C_DECL_CGET(n)
#define PTZ_S2C_DECL_CSET(n)
#define PTZ_S2C_DECL_CRES(n)
#define S2C_OP(kind, name, ...) PTZ_S2C_DECL_##kind(name)
#include "s2c_operations.inc"
#undef S2C_OP
// PositionGet: on failure the record's first six bytes read FF 00 00 FF 00 00.
// CheckDomeGet: -1 bad reply, -2 silent dome.
// TourGetOrvel: reply data 0..2 to record 0..2, 3..86 to record 9..92.
int ptzS2C_PatternSet(int fd, int first, int second);
// Polls the remote position every 5 ms until its first three data bytes are
// zero (0); -1 on a bad reply or when timeout_ms passed after a non-zero one.
int ptzS2C_GetDomeStatus(int fd, int timeout_ms);
// The codec thread's operations (signatures of ptz_services.h).
int ptzS2C_CameraGet(int line, uint8_t* out);
int ptzS2C_CameraSet(int line, uint32_t word0, uint32_t word1);
int ptzS2C_CamResolutionSet(int line, uint32_t word);
