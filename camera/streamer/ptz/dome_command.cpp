// Dome protocol engine: sending commands, the repeat timer of the moves, and
// the shortcut packet.
#include <cstdio>

#include "dome_engine.h"
#include "dome_seams.h"
#include "kandor.h"

namespace {

enum CommandClass { kRefused, kRepeat, kStop, kStopFallback, kSingle };

// Sorts a command index by how it must be sent. Indices outside the listed ranges, such as 32-39
// or 53-59, are refused before the engine state is touched.
CommandClass classify(int index) {
  if ((index >= 20 && index <= 29) || (index >= 100 && index <= 103) || (index >= 111 && index <= 114)) return kRepeat;
  if (index == 40) return kStop;
  if (index >= 41 && index <= 52) return kStopFallback;
  if ((index >= 30 && index <= 31) || (index >= 60 && index <= 65) || (index >= 70 && index <= 83) ||
      (index >= 90 && index <= 95) || (index >= 98 && index <= 99) || (index >= 104 && index <= 106) ||
      (index >= 108 && index <= 110) || (index >= 115 && index <= 116))
    return kSingle;
  return kRefused;
}

int64_t now_ms() { return host_now_us() / 1000; }

// Call with the dome-line mutex held. Clearing the handle also silences a callback that is already
// due, since ptzctrl_repeat_timer returns when it finds 0.
void stop_timer(PtzProtocolState& s) {
  if (s.timer > 0) remove_event(s.timer);
  s.timer = 0;
}

}  // namespace

// Builds the command into the engine's shared out and count, sends it once (a stop three times),
// then stops, keeps or starts the repeat timer. The mutex is held throughout, so the timer cannot
// send between these steps.
int ptzctrl_send_command(int fd, int index, int repeat, int duration_ms) {
  CommandClass cls = classify(index);
  if (cls == kRefused) return -1;
  DomeLineGuard guard(ptzctrl_line_mutex());
  PtzProtocolState& s = ptz_engine();
  if (ptz_engine_build(index) < 0) return -1;
  // An empty slot is an error except for 41-52, which fall back to the general stop in slot 40 and
  // are then sent three times like it.
  if (s.count == 0) {
    if (cls != kStopFallback) return -1;
    if (ptz_engine_build(40) < 0 || s.count == 0) return -1;
    cls = kStop;
  }
  switch (cls) {
    case kSingle:
    case kStopFallback:
      ptzctrl_send_packet(fd, s.out, s.count, 1);
      stop_timer(s);
      return 0;
    case kStop:
      for (int i = 0; i < 3; ++i) {
        // The pause lies between the packets only, so three sends have two pauses.
        if (i) dome_line_sleep_us(3000);
        ptzctrl_send_packet(fd, s.out, s.count, 1);
      }
      stop_timer(s);
      return 0;
    default: break;
  }
  ptzctrl_send_packet(fd, s.out, s.count, 1);
  s.fd = fd;
  if (!repeat) {
    s.deadline = 0;
    stop_timer(s);
    return 0;
  }
  // A running timer is kept together with its deadline. It reads out and count at each firing, so
  // it repeats the new move from now on.
  if (s.timer > 0) return 0;
  // A duration of 0 or less gives -1, which repeats until another command stops the timer.
  s.deadline = duration_ms > 0 ? now_ms() + duration_ms : -1;
  // The new number must be set before the timer is added, because it travels as the timer's
  // argument and tells this timer from an older one.
  ++s.generation;
  int handle =
      add_timer_event(s.protocol == 13 ? 20 : 200, 0, ptzctrl_repeat_timer, reinterpret_cast<void*>(s.generation));
  // If no timer could be added the handle stays 0: the move has been sent once and the call still
  // succeeds.
  s.timer = handle > 0 ? handle : 0;
  return 0;
}

void ptzctrl_repeat_timer(int, void* arg) {
  DomeLineGuard guard(ptzctrl_line_mutex());
  PtzProtocolState& s = ptz_engine();
  if (s.fd <= 0) {
    std::printf("fd is 0 ");
    std::fflush(stdout);
    return;
  }
  // A turn of the event loop may still run a timer that a command has just
  // removed (or replaced): only the current timer sends.
  if (s.timer == 0 || reinterpret_cast<uintptr_t>(arg) != s.generation) return;
  if (s.deadline == -1 || now_ms() < s.deadline) {
    // Without release the line stays in transmit between repeats; the next packet sent with
    // release returns it to receive.
    ptzctrl_send_packet(s.fd, s.out, s.count, 0);
    return;
  }
  s.deadline = 0;
  stop_timer(s);
}

int ptzctrl_send_shortcut(int fd, int dome_id, int on, int number) {
  DomeLineGuard guard(ptzctrl_line_mutex());
  const int protocol = ptz_engine().protocol;
  uint8_t p[7];
  if (protocol == 2) {
    p[0] = 0xA5;
    p[1] = 0x01;
    p[2] = on ? 0x2C : 0x2D;
    // The number is split into two parts, each with the top bit set: 35 gives 0x82 (35 / 16 = 2)
    // and 0x83 (remainder 3).
    p[3] = static_cast<uint8_t>(0x80 + ((number / 16) & 0x7F));
    p[4] = static_cast<uint8_t>(0x80 + (number & 0x0F));
    p[5] = 0x55;
  } else if (protocol == 12) {
    p[0] = 0xFA;
    // The dome id is split in the same way as in the controller link: 300 gives 0x51 and 0x2C.
    p[1] = static_cast<uint8_t>(0x50 + dome_id / 256);
    p[2] = static_cast<uint8_t>(dome_id % 256);
    p[3] = on ? 0x18 : 0x19;
    p[4] = static_cast<uint8_t>(number & 0xFF);
    p[5] = 0x00;
  } else {
    return -1;
  }
  // Both layouts fill six bytes, and the seventh is their byte-sum.
  p[6] = ptzctrl_byte_sum(p, 6);
  ptzctrl_send_packet(fd, p, 7, 1);
  return 1;
}

int ptzctrl_repeat_handle() {
  DomeLineGuard guard(ptzctrl_line_mutex());
  return ptz_engine().timer;
}

int64_t ptzctrl_repeat_deadline() {
  DomeLineGuard guard(ptzctrl_line_mutex());
  return ptz_engine().deadline;
}
