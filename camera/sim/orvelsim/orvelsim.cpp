// orvelsim: the dome camera block on a pty, for tests and the demo.
//
//   orvelsim --pty PATH --root DIR --control SOCKET
//
// Takes the block's ASCII register commands ":" + R/W/r/w + register (4 hex
// digits) + value (2 hex digits for R/W, 4 for r/w). A write is stored and
// echoed; a read is answered with the same letter and register and the
// register's value. Lens moves (register FCBB: 99 zoom in, 9B zoom out) move
// the zoom position that registers F714 and F720 read.
// Log "<root>/var/log/orvelsim.log", in characters: "rx FRAME", "tx FRAME",
// "bad TEXT" for characters that form no frame.
//
// Control channel (one command per line, answered "ok" or "err ..."):
//   mode normal|wrongecho|badhex|silence   replies as they should be; with
//        the register one higher; with a value digit 'G'; none at all
//   reg HHHH VVVV     sets a register (hex)
//   get HHHH          answers the register's value (4 hex digits)
//   stale TEXT        writes TEXT on the line at once
//   stats             "frames N bad N"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "serial_sim.h"

namespace {

std::string g_in;
std::string g_mode = "normal";
std::map<unsigned, unsigned> g_regs = {{0x0106, 0x0312}, {0xF714, 0x0000}, {0xF720, 0x0000}};
long g_frames = 0, g_bad = 0;
constexpr unsigned kZoomStep = 2000, kZoomEnd = 25600;

bool hex_text(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

void send_text(const std::string& s) {
  serial_sim_log("tx %s", s.c_str());
  serial_sim_send(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void set_zoom(unsigned p) {
  g_regs[0xF714] = p;
  g_regs[0xF720] = p;
}

void answer(char letter, unsigned reg, unsigned value) {
  const bool word = letter == 'r' || letter == 'w';
  if (letter == 'W' || letter == 'w') {
    g_regs[reg] = value;
    if (reg == 0xFCBB && value == 0x99) set_zoom(std::min(g_regs[0xF714] + kZoomStep, kZoomEnd));
    if (reg == 0xFCBB && value == 0x9B) set_zoom(g_regs[0xF714] > kZoomStep ? g_regs[0xF714] - kZoomStep : 0);
  } else {
    auto it = g_regs.find(reg);
    value = it == g_regs.end() ? 0 : it->second;
  }
  if (g_mode == "silence") return;
  if (g_mode == "wrongecho") reg = (reg + 1) & 0xFFFF;
  char out[16];
  if (word)
    std::snprintf(out, sizeof out, ":%c%04X%04X", letter, reg, value & 0xFFFF);
  else
    std::snprintf(out, sizeof out, ":%c%04X%02X", letter, reg, value & 0xFF);
  if (g_mode == "badhex") out[std::strlen(out) - 1] = 'G';
  send_text(out);
}

void drop(size_t n) {
  serial_sim_log("bad %s", g_in.substr(0, n).c_str());
  ++g_bad;
  g_in.erase(0, n);
}

// Takes every whole frame; with stale also drops a frame that stopped half-way.
void take_frames(bool stale) {
  while (!g_in.empty()) {
    if (g_in[0] != ':') {
      size_t next = g_in.find(':');
      drop(next == std::string::npos ? g_in.size() : next);
      continue;
    }
    if (g_in.size() < 2) break;
    const char letter = g_in[1];
    if (!std::strchr("RWrw", letter)) {
      drop(1);
      continue;
    }
    const size_t length = (letter == 'r' || letter == 'w') ? 10 : 8;
    if (g_in.size() < length) break;
    const std::string frame = g_in.substr(0, length);
    serial_sim_log("rx %s", frame.c_str());
    const std::string reg = frame.substr(2, 4), value = frame.substr(6);
    if (!hex_text(reg) || !hex_text(value)) {
      drop(length);
      continue;
    }
    g_in.erase(0, length);
    ++g_frames;
    answer(letter, std::strtoul(reg.c_str(), nullptr, 16), std::strtoul(value.c_str(), nullptr, 16));
  }
  if (stale && !g_in.empty()) drop(g_in.size());
}

void on_bytes(const uint8_t* b, size_t n) {
  g_in.append(reinterpret_cast<const char*>(b), n);
  if (g_in.size() > 4096) drop(g_in.size());
  take_frames(false);
}

void on_quiet(int64_t quiet_ms) {
  if (quiet_ms > 200) take_frames(true);
}

std::string on_control(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd;
  if (cmd == "mode") {
    in >> a;
    if (a != "normal" && a != "wrongecho" && a != "badhex" && a != "silence") return "err mode";
    g_mode = a;
  } else if (cmd == "reg") {
    in >> a >> b;
    if (!hex_text(a) || !hex_text(b)) return "err hex";
    g_regs[std::strtoul(a.c_str(), nullptr, 16) & 0xFFFF] = std::strtoul(b.c_str(), nullptr, 16) & 0xFFFF;
  } else if (cmd == "get") {
    in >> a;
    if (!hex_text(a)) return "err hex";
    char out[8];
    std::snprintf(out, sizeof out, "%04X", g_regs[std::strtoul(a.c_str(), nullptr, 16) & 0xFFFF]);
    return out;
  } else if (cmd == "stale") {
    std::getline(in, a);
    if (!a.empty() && a[0] == ' ') a.erase(0, 1);
    send_text(a);
  } else if (cmd == "stats") {
    char out[64];
    std::snprintf(out, sizeof out, "frames %ld bad %ld", g_frames, g_bad);
    return out;
  } else {
    return "err unknown command";
  }
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  const SerialSim sim{"orvelsim", on_bytes, on_quiet, on_control};
  return serial_sim_run(sim, argc, argv);
}
