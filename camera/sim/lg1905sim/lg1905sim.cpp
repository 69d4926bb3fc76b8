// lg1905sim: the LG1905 camera module on a pty, for tests and the demo.
//
//   lg1905sim --pty PATH --root DIR --control SOCKET
//
// Takes the module's command frames: E5, four code bytes (the first is 0x80
// plus the frame's length), data, a byte-sum. Every frame is logged and its
// sum checked; a status query (code 86 01 8x yy) is answered with its
// group's length: E5, 80 + length, 01, the query's code byte, its second
// byte, data bytes (the group's record, zeros by default), the sum.
// Log "<root>/var/log/lg1905sim.log", in hex: "rx HEX", "tx HEX",
// "badsum HEX" for a frame whose sum is wrong, "bad HEX" for bytes that form
// no frame.
//
// Control channel (one command per line, answered "ok" or "err ..."):
//   mode normal|badheader|short|silence  replies as they should be; starting
//        E4; two bytes short; none at all
//   status G HH ...   data bytes of status group G's reply
//   ack on|off        also answer every setter frame (E5 86 01 00 00 sum)
//   next HH ...       answers the next status query with exactly these bytes
//   stats             "frames N badsum N bad N"
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "serial_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes g_in;
std::string g_mode = "normal";
bool g_ack = false;
bool g_next_set = false;
Bytes g_next;
std::map<int, Bytes> g_status;
long g_frames = 0, g_badsum = 0, g_bad = 0;

constexpr int kStatusLength[13] = {10, 12, 10, 9, 7, 8, 7, 9, 8, 8, 7, 7, 11};

// Status group of a query's code bytes 3 and 4; -1 for a setter.
int status_group(uint8_t c3, uint8_t c4) {
  static const std::map<int, int> kGroups = {{0x8000, 0},  {0x8200, 1},  {0x8300, 2}, {0x8301, 3}, {0x8400, 4},
                                             {0x8401, 5},  {0x8600, 6},  {0x8700, 7}, {0x8900, 8}, {0x8A00, 9},
                                             {0x8D00, 10}, {0x8E00, 11}, {0x8C00, 12}};
  auto it = kGroups.find(c3 << 8 | c4);
  return it == kGroups.end() ? -1 : it->second;
}

uint8_t sum_of(const Bytes& b, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += b[i];
  return static_cast<uint8_t>(s);
}

void send(Bytes reply) {
  if (g_mode == "silence") return;
  if (g_mode == "badheader") reply[0] = 0xE4;
  if (g_mode == "short" && reply.size() > 2) reply.erase(reply.end() - 2, reply.end());
  serial_sim_log("tx %s", serial_sim_hex(reply.data(), reply.size()).c_str());
  serial_sim_send(reply.data(), reply.size());
}

void answer(const Bytes& f) {
  const int group = f.size() == 6 && f[1] == 0x86 && f[2] == 0x01 ? status_group(f[3], f[4]) : -1;
  if (group < 0) {
    if (g_ack) {
      Bytes ack = {0xE5, 0x86, 0x01, 0x00, 0x00};
      ack.push_back(sum_of(ack, ack.size()));
      send(ack);
    }
    return;
  }
  if (g_next_set) {
    g_next_set = false;
    serial_sim_log("tx %s", serial_sim_hex(g_next.data(), g_next.size()).c_str());
    serial_sim_send(g_next.data(), g_next.size());
    return;
  }
  const size_t length = static_cast<size_t>(kStatusLength[group]);
  Bytes reply = {0xE5, static_cast<uint8_t>(0x80 + length), 0x01, f[3], f[4]};
  const Bytes& data = g_status[group];
  for (size_t i = 0; reply.size() < length - 1; ++i) reply.push_back(i < data.size() ? data[i] : 0);
  reply.push_back(sum_of(reply, reply.size()));
  send(reply);
}

void drop(size_t n) {
  serial_sim_log("bad %s", serial_sim_hex(g_in.data(), n).c_str());
  ++g_bad;
  g_in.erase(g_in.begin(), g_in.begin() + static_cast<long>(n));
}

void take_frames(bool stale) {
  while (!g_in.empty()) {
    if (g_in[0] != 0xE5) {
      size_t n = 1;
      while (n < g_in.size() && g_in[n] != 0xE5) ++n;
      drop(n);
      continue;
    }
    if (g_in.size() < 2) break;
    const int length = g_in[1] - 0x80;
    if (length < 6 || length > 6 + 22) {
      drop(1);
      continue;
    }
    if (g_in.size() < static_cast<size_t>(length)) break;
    Bytes f(g_in.begin(), g_in.begin() + length);
    g_in.erase(g_in.begin(), g_in.begin() + length);
    ++g_frames;
    if (sum_of(f, f.size() - 1) != f.back()) {
      serial_sim_log("badsum %s", serial_sim_hex(f.data(), f.size()).c_str());
      ++g_badsum;
      continue;
    }
    serial_sim_log("rx %s", serial_sim_hex(f.data(), f.size()).c_str());
    answer(f);
  }
  if (stale && !g_in.empty()) drop(g_in.size());
}

void on_bytes(const uint8_t* b, size_t n) {
  g_in.insert(g_in.end(), b, b + n);
  if (g_in.size() > 4096) drop(g_in.size());
  take_frames(false);
}

void on_quiet(int64_t quiet_ms) {
  if (quiet_ms > 200) take_frames(true);
}

std::string on_control(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, a;
  in >> cmd;
  if (cmd == "mode") {
    in >> a;
    if (a != "normal" && a != "badheader" && a != "short" && a != "silence") return "err mode";
    g_mode = a;
  } else if (cmd == "status") {
    int group = -1;
    in >> group;
    if (group < 0 || group > 12) return "err group";
    Bytes data;
    while (in >> a) data.push_back(static_cast<uint8_t>(std::strtoul(a.c_str(), nullptr, 16)));
    g_status[group] = data;
  } else if (cmd == "next") {
    g_next.clear();
    while (in >> a) g_next.push_back(static_cast<uint8_t>(std::strtoul(a.c_str(), nullptr, 16)));
    g_next_set = true;
  } else if (cmd == "ack") {
    in >> a;
    g_ack = a == "on";
  } else if (cmd == "stats") {
    char out[96];
    std::snprintf(out, sizeof out, "frames %ld badsum %ld bad %ld", g_frames, g_badsum, g_bad);
    return out;
  } else {
    return "err unknown command";
  }
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  const SerialSim sim{"lg1905sim", on_bytes, on_quiet, on_control};
  return serial_sim_run(sim, argc, argv);
}
