// Inside the ZKR driver (haldevZKR): its state and the exchange helpers that
// the link, the operations and the IR lines share.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "visca_line.h"

#define ZKR_TAG "ZKR"
#define ZKR_SRC "haldevZKR"
#define ZKR_LOG(fmt, ...) VISCA_LOG(ZKR_TAG, ZKR_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ZKR_NOTE(fmt, ...) VISCA_NOTE(ZKR_TAG, ZKR_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ZKR_ERR(fmt, ...) VISCA_ERR(ZKR_TAG, ZKR_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)

struct ZkrDriver {
  int fd = -1;             // serial port 3; 1 or more counts as initialised
  uint32_t zoom = 0;       // last acknowledged zoom position 0..1295
  uint32_t dzoom = 0;      // last acknowledged digital zoom position 0..120
  uint32_t focus = 0;      // last acknowledged focus position 0..908
  uint8_t zoom_title = 0;  // title line 0 prepared for the zoom level
  // IR lines (zkr_ir.cpp), opened on the "AIO" form factor only.
  int gpio0 = -1, gpio64 = -1, gpio66 = -1;
};
extern ZkrDriver g_zkr;

constexpr const char* kZkrStorePath = "/mnt/user/conf.d/zkr_module.conf";
constexpr int kZkrPolls = 200;  // sleeps of a reply before it is given up
constexpr int64_t kZkrPollUs = 10'000;

// Writes the store with the three current words.
void zkr_save();

// One command: 0 when acknowledged (reply byte 2 FF), else -1 after logging
// send_fail or recv_fail (null: the defaults).
int zkr_cmd(int id, std::initializer_list<uint8_t> params, const char* send_fail = nullptr,
            const char* recv_fail = nullptr);
int zkr_cmd_n(int id, const uint8_t* params, int count, const char* send_fail = nullptr,
              const char* recv_fail = nullptr);
// One inquiry of length bytes into buf (32 bytes): 0 when the answer has 51
// as its second byte (register answers, register true: FF at byte 4).
int zkr_inq(int id, std::initializer_list<uint8_t> params, uint8_t* buf, int length, bool register_answer = false,
            const char* fail_text = nullptr);

inline int zkr_nibbles(const uint8_t* buf, int from, int count) {
  int v = 0;
  for (int i = 0; i < count; ++i) v = (v << 4) | (buf[from + i] & 0x0F);
  return v;
}
