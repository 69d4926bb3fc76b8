// Inside the FCB driver (haldevFCB): its state and the exchange helpers that
// the link, the operations and the IR lines share.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "visca_line.h"

#define FCB_TAG "FCB"
#define FCB_SRC "haldevFCB"
#define FCB_LOG(fmt, ...) VISCA_LOG(FCB_TAG, FCB_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)
#define FCB_NOTE(fmt, ...) VISCA_NOTE(FCB_TAG, FCB_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)
#define FCB_ERR(fmt, ...) VISCA_ERR(FCB_TAG, FCB_SRC, fmt __VA_OPT__(, ) __VA_ARGS__)

struct FcbDriver {
  int fd = -1;              // serial port 3; 1 or more counts as initialised
  uint32_t model_code = 0;  // 0x0462 or 0x045F once the version matched
  int sensor_model = 6;     // the camera's sensor model number, read at start
  bool aio = false;         // the "AIO" form factor, read at start
  uint32_t zoom = 0;        // last acknowledged zoom position (the store's word)
  // IR lines (fcb_ir.cpp).
  int gpio0 = -1, gpio64 = -1, gpio66 = -1;
  bool lines_open = false;
};
extern FcbDriver g_fcb;

constexpr const char* kFcbStorePath = "/mnt/user/conf.d/fcb_module.conf";

// Reply waits: commands (acknowledge and completion, a whole lens travel)
// and inquiries, on the host clock; polls 10 ms apart.
constexpr int64_t kFcbCommandWaitUs = 10'000'000;
constexpr int64_t kFcbInquiryWaitUs = 1'000'000;
constexpr int64_t kFcbPollUs = 10'000;

// Reads one reply into buf (zero-filled, at least 32 bytes) until it holds
// expected bytes, an error message has arrived, the read fails or the wait
// (wait_us on the host clock) has passed; the count, or -1 when nothing came.
int fcb_recv(uint8_t* buf, int expected, int64_t wait_us);

// One command: sends id with its parameters and reads acknowledge and
// completion. 0 when acknowledged; -1 after logging send_fail (the send
// failed) or recv_fail (no acknowledge). Null texts take the defaults.
int fcb_cmd(int id, std::initializer_list<uint8_t> params, const char* send_fail = nullptr,
            const char* recv_fail = nullptr);
int fcb_cmd_n(int id, const uint8_t* params, int count, const char* send_fail = nullptr,
              const char* recv_fail = nullptr);

// How an inquiry answer is judged.
enum class FcbJudge { Answer50, Byte3FF, Byte4FF, None };
// One inquiry: sends id with its parameters, reads length bytes into buf
// (32 bytes). 0 when the answer passes the judge, else -1 after logging
// fail_text (default "cannot recv data.").
int fcb_inq(int id, std::initializer_list<uint8_t> params, uint8_t* buf, int length,
            FcbJudge judge = FcbJudge::Answer50, const char* fail_text = nullptr);

// The IR-line set-up of the start (fcb_ir.cpp).
void fcb_ir_setup();

// Value of count nibble bytes starting at buf[from], most significant first.
inline int fcb_nibbles(const uint8_t* buf, int from, int count) {
  int v = 0;
  for (int i = 0; i < count; ++i) v = (v << 4) | (buf[from + i] & 0x0F);
  return v;
}
