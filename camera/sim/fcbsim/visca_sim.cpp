// The VISCA-style block simulator of fcbsim and zkrsim.
//
//   fcbsim|zkrsim --pty PATH --root DIR --control SOCKET [--model HHHH]
//                 [--rom HHHH] [--travel-ms N]
//
// PATH is this end of a pty pair (the camera's end is "<root>/dev/ttyS3").
// Frames end at FF. The block's address is 1 (replies start with 90):
//   - 88 01 00 01 FF (interface clear) is echoed;
//   - 81 09 00 02 FF (version) answers 90 AB 00 20 MM MM RR RR 02 FF
//     (AB 50 for the FCB, 51 for the ZKR; model and ROM version);
//   - commands 81 01 04 code .. FF answer 90 41 FF, then 90 51 FF: at once,
//     or for zoom and focus direct (and the ZKR's digital zoom direct) when
//     the lens arrives, after the share of the full travel time (--travel-ms,
//     default 1500) on the camera clock (CAMERA_FAKE_CLOCK when set);
//   - inquiries 81 09 04 code .. FF answer from the state: zoom, focus and
//     digital zoom positions, user memory (FCB code 23), registers (code 24,
//     closed by FF at byte 4), the privacy display word (FCB code 77), masks
//     (ZKR code 76 per mask) and the last parameters of every other command;
//   - the FCB adjust frames (81 01 7F ..; 81 09 7F 7F 01 0D 0C 06 FF reads the
//     auto-focus setting data) and data blocks (81 09 7E 7E 0b FF, 16 bytes).
// The title screen (lines 0-10: 20 characters (ZKR: 30, three groups of 10),
// x, colour, on/off) follows
// code 73 and 74 frames (the FCB's character code, the ZKR's ASCII).
//
// Log "<root>/var/log/NAME.log": "rx HEX..." and "tx HEX..." per frame,
// "pos zoom N", "pos focus N", "pos dzoom N" when a lens arrives, "title N
// on|off X C |TEXT|" when a line changes, "bad HEX..." for bytes that form no
// frame, "overlap HEX..." for a request that came before the previous
// request's completion.
//
// Control channel: a stream socket; one command per line, answered "ok" (or
// "err ..."):
//   mode normal|silence|short|garbage     how every reply goes out
//   mode error ZZ EE                       every request answered 90 ZZ EE FF
//   once ...                               the same for the next request only
//   model HHHH, rom HHHH, answer HH        version answer and answer byte
//   travel MS                              full zoom (and focus) travel time
//   zoom N, focus N, dzoom N               set a position at once
//   mem ADDR N, reg RR N                   user memory word, register (N: C syntax)
//   param CODE HH ..                       stored parameters of a command code
//   afdata V                               the auto-focus setting data
//   get zoom|focus|dzoom|power|afdata|overlap|frames|privacy
//   get mem ADDR | reg RR | param CODE     answered "N" or "HH HH .."
//   title N                                answered "on|off X C |TEXT|"
#include "visca_sim.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "kandor_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Lens {
  int pos = 0, from = 0, target = 0;
  int64_t start_us = 0, dur_us = 0;
  bool moving = false;
};

struct Title {
  char text[31] = {};  // FCB 20 characters, ZKR three groups of 10
  int x = 0, colour = 0;
  bool on = false;
};

struct Mode {
  std::string kind = "normal";  // normal silence short garbage error
  uint8_t z = 0x60, e = 0x02;
};

struct Sim {
  ViscaProfile p{};
  int line = -1;
  FILE* log = nullptr;
  int64_t travel_us = 1500000;
  Lens zoom, focus, dzoom;
  std::map<int, Bytes> params;
  std::map<int, int> regs;
  int mem[16] = {};
  uint32_t privacy = 0;
  std::map<int, Bytes> masks;
  Title titles[11];
  int afdata = 0;
  bool power = true;
  Mode mode, once;
  bool once_set = false;
  // Completion waiting for a lens; a request before it is sent is an overlap.
  bool pending = false;
  int64_t pending_due = 0;
  Lens* pending_lens = nullptr;
  long overlaps = 0, frames = 0;
};

Sim g;

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

void logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g.log, fmt, ap);
  va_end(ap);
  std::fputc('\n', g.log);
  std::fflush(g.log);
}

void write_line(const Bytes& b) {
  size_t done = 0;
  for (int tries = 0; done < b.size() && tries < 200; ++tries) {
    ssize_t n = write(g.line, b.data() + done, b.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    struct pollfd w {
      g.line, POLLOUT, 0
    };
    poll(&w, 1, 10);
  }
}

// Sends a reply through the current reply mode.
void send_reply(Bytes b, const Mode& m) {
  if (m.kind == "silence" || b.empty()) return;
  if (m.kind == "short") b.pop_back();
  if (m.kind == "garbage") b.assign(b.size(), 0x55);
  logf("tx %s", hex(b.data(), b.size()).c_str());
  write_line(b);
}

int64_t now_us() { return host_now_us(); }

int lens_now(Lens& l) {
  if (!l.moving) return l.pos;
  const int64_t t = now_us() - l.start_us;
  if (t >= l.dur_us) {
    l.pos = l.target;
    l.moving = false;
  } else {
    l.pos = l.from + static_cast<int>((int64_t{l.target} - l.from) * t / (l.dur_us > 0 ? l.dur_us : 1));
  }
  return l.pos;
}

void lens_move(Lens& l, int target, int max) {
  if (target < 0) target = 0;
  if (target > max) target = max;
  l.from = lens_now(l);
  l.target = target;
  l.start_us = now_us();
  const int span = target > l.from ? target - l.from : l.from - target;
  l.dur_us = max > 0 ? g.travel_us * span / max : 0;
  l.moving = true;
  lens_now(l);
}

void lens_stop(Lens& l) {
  lens_now(l);
  l.moving = false;
  l.target = l.pos;
}

const char* lens_name(const Lens* l) { return l == &g.zoom ? "zoom" : l == &g.focus ? "focus" : "dzoom"; }

int nib(const uint8_t* p, int count) {
  int v = 0;
  for (int i = 0; i < count; ++i) v = (v << 4) | (p[i] & 0x0F);
  return v;
}

void put_nibbles(Bytes& out, int v, int count) {
  for (int s = 4 * (count - 1); s >= 0; s -= 4) out.push_back(static_cast<uint8_t>((v >> s) & 0x0F));
}

// ---- titles ---------------------------------------------------------------

char from_title_code(uint8_t c) {
  if (c <= 0x19) return static_cast<char>('A' + c);
  if (c >= 0x1E && c <= 0x26) return static_cast<char>('1' + (c - 0x1E));
  switch (c) {
    case 0x27: return '0';
    case 0x1A: return '&';
    case 0x1B: return ' ';
    case 0x1D: return '!';
    case 0x41: return '$';
    case 0x49: return '"';
    case 0x4A: return ':';
    case 0x4B: return '\'';
    case 0x4C: return '.';
    case 0x4D: return ',';
    case 0x4E: return '/';
    case 0x4F: return '-';
    default: return '?';
  }
}

int width() { return g.p.zkr ? 30 : 20; }

void log_title(int n) {
  const Title& t = g.titles[n];
  logf("title %d %s %d %d |%-*s|", n, t.on ? "on" : "off", t.x, t.colour, width(), t.text);
}

void title_set(const uint8_t* p, size_t n) {
  if (n < 1) return;
  const int kind = p[0] >> 4, line = p[0] & 0x0F;
  if (line > 10) return;
  Title& t = g.titles[line];
  if (kind == 1) {
    if (n >= 4) t.x = p[2], t.colour = p[3];
  } else if (kind >= 2 && kind <= 4) {
    // FCB: 2 = characters 1-10, 3 = 11-20; ZKR: groups 0-2 (20, 30, 40) of 10.
    const int base = g.p.zkr ? 0 : (kind - 2) * 10;
    const int group = g.p.zkr ? (kind - 2) : 0;
    for (size_t i = 0; i + 1 < n && i < 10; ++i) {
      const int at = g.p.zkr ? group * 10 + static_cast<int>(i) : base + static_cast<int>(i);
      if (at >= 30) break;
      const uint8_t c = p[1 + i];
      t.text[at] = g.p.zkr ? (c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ') : from_title_code(c);
    }
    for (int i = 0; i < width(); ++i)
      if (!t.text[i]) t.text[i] = ' ';
  }
  log_title(line);
}

void title_line(uint8_t p) {
  const int kind = p >> 4, line = p & 0x0F;
  for (int n = 0; n < 11; ++n) {
    if (line != 0x0F && n != line) continue;
    Title& t = g.titles[n];
    if (kind == 1)
      std::memset(t.text, 0, sizeof t.text);
    else if (kind == 2)
      t.on = true;
    else if (kind == 3)
      t.on = false;
    log_title(n);
  }
}

// ---- requests ---------------------------------------------------------------

Bytes answer(std::initializer_list<uint8_t> data) {
  Bytes b = {0x90, g.p.answer_byte};
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0xFF);
  return b;
}

Bytes answer_of(const Bytes& data) {
  Bytes b = {0x90, g.p.answer_byte};
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0xFF);
  return b;
}

// Data bytes of an answer of len bytes for code from the stored parameters.
Bytes stored(int code, size_t data_len, uint8_t fallback) {
  Bytes d(data_len, 0);
  auto it = g.params.find(code);
  if (it == g.params.end()) {
    if (data_len == 1) d[0] = fallback;
    return d;
  }
  for (size_t i = 0; i < data_len && i < it->second.size(); ++i) d[i] = it->second[i];
  return d;
}

uint8_t default_byte(int code) {
  switch (code) {
    case 0x00: return g.power ? 0x02 : 0x03;
    case 0x38: return g.p.zkr ? 0x02 : 0x02;
    case 0x01: return 0x03;
    case 0x51: return g.p.zkr ? 0x00 : 0x03;
    case 0x06: return 0x03;
    case 0x36: return 0x00;
    default: return 0x00;
  }
}

Bytes inquiry(int code, const uint8_t* p, size_t n) {
  switch (code) {
    case 0x47: {
      Bytes d;
      put_nibbles(d, lens_now(g.zoom), 4);
      return answer_of(d);
    }
    case 0x48: {
      Bytes d;
      put_nibbles(d, lens_now(g.focus), 4);
      return answer_of(d);
    }
    case 0x24: {
      const int reg = n >= 1 ? p[0] : 0;
      auto it = g.regs.find(reg);
      const int v = it == g.regs.end() ? 0 : it->second;
      // Register answers: y0 AB 0h 0l FF.
      return answer({static_cast<uint8_t>((v >> 4) & 0x0F), static_cast<uint8_t>(v & 0x0F)});
    }
    default: break;
  }
  if (!g.p.zkr) {
    switch (code) {
      case 0x23: {
        const int a = n >= 1 ? (p[0] & 0x0F) : 0;
        Bytes d;
        put_nibbles(d, g.mem[a], 4);
        return answer_of(d);
      }
      case 0x77:
        return answer({static_cast<uint8_t>(g.privacy >> 24), static_cast<uint8_t>(g.privacy >> 16),
                       static_cast<uint8_t>(g.privacy >> 8), static_cast<uint8_t>(g.privacy)});
      case 0x28:
      case 0x43:
      case 0x44:
      case 0x4A:
      case 0x4B:
      case 0x4C:
      case 0x4D:
      case 0x4E:
      case 0x42:
      case 0x49:
      case 0x4F:
      case 0x21:
      case 0x29: return answer_of(stored(code, 4, 0));
      default: return answer_of(stored(code, 1, default_byte(code)));
    }
  }
  switch (code) {
    case 0x46: {
      Bytes d;
      put_nibbles(d, lens_now(g.dzoom), 2);
      return answer_of(d);
    }
    case 0x56: return answer_of(stored(code, 2, 0));
    case 0x13:
    case 0x89: return answer_of(stored(code, 8, 0));
    case 0x76: {
      const int m = n >= 1 ? p[0] : 0;
      Bytes d(8, 0);
      if (auto it = g.masks.find(m); it != g.masks.end())
        for (size_t i = 0; i < 8 && i < it->second.size(); ++i) d[i] = it->second[i];
      return answer_of(d);
    }
    case 0x21: return answer_of(stored(code, 7, 0));
    default: return answer_of(stored(code, 1, default_byte(code)));
  }
}

// A command: updates the state; the lens whose arrival completes it, or null.
Lens* command(int code, const uint8_t* p, size_t n) {
  g.params[code] = Bytes(p, p + n);
  const int zmax = g.p.zoom_max;
  switch (code) {
    case 0x00:
      if (n >= 1) g.power = p[0] == 0x02;
      return nullptr;
    case 0x07:
      if (n < 1) return nullptr;
      if ((p[0] & 0xF0) == 0x20)
        lens_move(g.zoom, zmax, zmax);
      else if ((p[0] & 0xF0) == 0x30)
        lens_move(g.zoom, 0, zmax);
      else
        lens_stop(g.zoom);
      return nullptr;
    case 0x47:
      if (n >= 4) lens_move(g.zoom, nib(p, 4), zmax);
      return &g.zoom;
    case 0x48:
      if (n >= 4) lens_move(g.focus, nib(p, 4), g.p.focus_max);
      return &g.focus;
    case 0x46:
      if (!g.p.zkr) return nullptr;
      if (n >= 2) lens_move(g.dzoom, nib(p, 2), 120);
      return &g.dzoom;
    case 0x08:
      if (n >= 1 && p[0] == 0x00) lens_stop(g.focus);
      return nullptr;
    case 0x24:
      if (n >= 3) g.regs[p[0]] = nib(p + 1, 2);
      return nullptr;
    case 0x73: title_set(p, n); return nullptr;
    case 0x74:
      if (n >= 1) title_line(p[0]);
      return nullptr;
    default: break;
  }
  if (!g.p.zkr) {
    if (code == 0x23 && n >= 5) g.mem[p[0] & 0x0F] = nib(p + 1, 4);
    if (code == 0x77 && n >= 4) g.privacy = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  } else {
    if (code == 0x76 && n >= 1) g.masks[p[0]] = Bytes(p + 1, p + n);
  }
  return nullptr;
}

void take_frame(const uint8_t* f, size_t n) {
  ++g.frames;
  logf("rx %s", hex(f, n).c_str());
  if (g.pending) {
    ++g.overlaps;
    logf("overlap %s", hex(f, n).c_str());
  }
  Mode m = g.mode;
  if (g.once_set) {
    m = g.once;
    g.once_set = false;
  }
  if (m.kind == "error") {
    send_reply({0x90, m.z, m.e, 0xFF}, Mode{});
    return;
  }
  const uint8_t* body = f + 4;
  const size_t body_len = n >= 5 ? n - 5 : 0;
  if (n == 5 && f[0] == 0x88 && f[1] == 0x01 && f[2] == 0x00 && f[3] == 0x01) {
    send_reply(Bytes(f, f + n), m);
    return;
  }
  if (n == 5 && f[0] == 0x81 && f[1] == 0x09 && f[2] == 0x00 && f[3] == 0x02) {
    send_reply(answer({0x00, 0x20, static_cast<uint8_t>(g.p.model >> 8), static_cast<uint8_t>(g.p.model),
                       static_cast<uint8_t>(g.p.rom >> 8), static_cast<uint8_t>(g.p.rom), 0x02}),
               m);
    return;
  }
  if (n >= 4 && f[0] == 0x81 && f[1] == 0x01 && f[2] == 0x7F) {
    // Adjust mode and adjust-data writes.
    if (n == 11 && f[3] == 0x7F && f[4] == 0x02 && f[5] == 0x0D && f[6] == 0x0C && f[7] == 0x06) g.afdata = f[9];
    send_reply({0x90, 0x41, 0xFF}, m);
    send_reply({0x90, 0x51, 0xFF}, m);
    return;
  }
  if (n == 9 && f[0] == 0x81 && f[1] == 0x09 && f[2] == 0x7F && f[3] == 0x7F) {
    send_reply(answer({0x00, 0x00, 0x00, static_cast<uint8_t>(g.afdata)}), m);
    return;
  }
  if (n == 6 && f[0] == 0x81 && f[1] == 0x09 && f[2] == 0x7E && f[3] == 0x7E) {
    Bytes d(13, 0);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(f[4] * 16 + i);
    send_reply(answer_of(d), m);
    return;
  }
  if (n >= 5 && f[0] == 0x81 && f[1] == 0x01 && f[2] == 0x04) {
    Lens* lens = command(f[3], body, body_len);
    send_reply({0x90, 0x41, 0xFF}, m);
    if (lens && lens->moving && m.kind != "silence") {
      g.pending = true;
      g.pending_due = lens->start_us + lens->dur_us;
      g.pending_lens = lens;
      return;
    }
    if (lens) logf("pos %s %d", lens_name(lens), lens_now(*lens));
    send_reply({0x90, 0x51, 0xFF}, m);
    return;
  }
  if (n >= 5 && f[0] == 0x81 && f[1] == 0x09 && f[2] == 0x04) {
    send_reply(inquiry(f[3], body, body_len), m);
    return;
  }
  logf("bad %s", hex(f, n).c_str());
  send_reply({0x90, 0x60, 0x02, 0xFF}, m);  // syntax error
}

Bytes g_in;

void take_bytes() {
  for (;;) {
    // Frames start with 8x.
    size_t start = 0;
    while (start < g_in.size() && (g_in[start] & 0xF0) != 0x80) ++start;
    if (start > 0) {
      logf("bad %s", hex(g_in.data(), start).c_str());
      g_in.erase(g_in.begin(), g_in.begin() + static_cast<long>(start));
    }
    size_t end = 1;
    while (end < g_in.size() && g_in[end] != 0xFF) ++end;
    if (end >= g_in.size()) {
      if (g_in.size() > 32) {
        logf("bad %s", hex(g_in.data(), g_in.size()).c_str());
        g_in.clear();
      }
      return;
    }
    take_frame(g_in.data(), end + 1);
    g_in.erase(g_in.begin(), g_in.begin() + static_cast<long>(end + 1));
  }
}

void check_pending() {
  if (!g.pending || now_us() < g.pending_due) return;
  g.pending = false;
  logf("pos %s %d", lens_name(g.pending_lens), lens_now(*g.pending_lens));
  send_reply({0x90, 0x51, 0xFF}, g.mode.kind == "error" ? Mode{} : g.mode);
}

// ---- control channel ----------------------------------------------------------

Bytes parse_hex(std::istream& in) {
  Bytes out;
  std::string t;
  while (in >> t) out.push_back(static_cast<uint8_t>(std::strtoul(t.c_str(), nullptr, 16)));
  return out;
}

long num(const std::string& s) { return std::strtol(s.c_str(), nullptr, 0); }

std::string parse_mode(std::istream& in, Mode* m) {
  std::string k;
  in >> k;
  if (k == "error") {
    std::string z, e;
    in >> z >> e;
    m->kind = k;
    m->z = static_cast<uint8_t>(std::strtoul(z.c_str(), nullptr, 16));
    m->e = static_cast<uint8_t>(std::strtoul(e.c_str(), nullptr, 16));
    return "ok";
  }
  if (k != "normal" && k != "silence" && k != "short" && k != "garbage") return "err mode";
  m->kind = k;
  return "ok";
}

void set_lens(Lens& l, int v) {
  l.pos = l.from = l.target = v;
  l.moving = false;
}

std::string control(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd;
  char out[128];
  if (cmd == "mode") return parse_mode(in, &g.mode);
  if (cmd == "once") {
    std::string r = parse_mode(in, &g.once);
    g.once_set = r == "ok";
    return r;
  }
  if (cmd == "model") {
    in >> a;
    g.p.model = static_cast<uint16_t>(std::strtoul(a.c_str(), nullptr, 16));
  } else if (cmd == "rom") {
    in >> a;
    g.p.rom = static_cast<uint16_t>(std::strtoul(a.c_str(), nullptr, 16));
  } else if (cmd == "answer") {
    in >> a;
    g.p.answer_byte = static_cast<uint8_t>(std::strtoul(a.c_str(), nullptr, 16));
  } else if (cmd == "travel") {
    in >> a;
    g.travel_us = num(a) * 1000;
  } else if (cmd == "zoom" || cmd == "focus" || cmd == "dzoom") {
    in >> a;
    set_lens(cmd == "zoom" ? g.zoom : cmd == "focus" ? g.focus : g.dzoom, static_cast<int>(num(a)));
  } else if (cmd == "mem") {
    in >> a >> b;
    g.mem[num(a) & 0x0F] = static_cast<int>(num(b));
  } else if (cmd == "reg") {
    in >> a >> b;
    g.regs[static_cast<int>(std::strtol(a.c_str(), nullptr, 16))] = static_cast<int>(num(b));
  } else if (cmd == "param") {
    in >> a;
    g.params[static_cast<int>(std::strtol(a.c_str(), nullptr, 16))] = parse_hex(in);
  } else if (cmd == "afdata") {
    in >> a;
    g.afdata = static_cast<int>(num(a));
  } else if (cmd == "get") {
    in >> a;
    long v = 0;
    if (a == "zoom")
      v = lens_now(g.zoom);
    else if (a == "focus")
      v = lens_now(g.focus);
    else if (a == "dzoom")
      v = lens_now(g.dzoom);
    else if (a == "power")
      v = g.power;
    else if (a == "afdata")
      v = g.afdata;
    else if (a == "overlap")
      v = g.overlaps;
    else if (a == "frames")
      v = g.frames;
    else if (a == "privacy")
      v = static_cast<long>(g.privacy);
    else if (a == "mem") {
      in >> b;
      v = g.mem[num(b) & 0x0F];
    } else if (a == "reg") {
      in >> b;
      auto it = g.regs.find(static_cast<int>(std::strtol(b.c_str(), nullptr, 16)));
      v = it == g.regs.end() ? 0 : it->second;
    } else if (a == "param") {
      in >> b;
      auto it = g.params.find(static_cast<int>(std::strtol(b.c_str(), nullptr, 16)));
      if (it == g.params.end()) return "";
      return hex(it->second.data(), it->second.size());
    } else {
      return "err get";
    }
    std::snprintf(out, sizeof out, "%ld", v);
    return out;
  } else if (cmd == "title") {
    in >> a;
    long n = num(a);
    if (n < 0 || n > 10) return "err line";
    const Title& t = g.titles[n];
    std::snprintf(out, sizeof out, "%s %d %d |%-*s|", t.on ? "on" : "off", t.x, t.colour, width(), t.text);
    return out;
  } else {
    return "err unknown command";
  }
  return "ok";
}

int listen_on(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (s < 0 || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  unlink(path.c_str());
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0) return -1;
  return s;
}

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

int visca_sim_main(const ViscaProfile& profile, int argc, char** argv) {
  g.p = profile;
  g.regs[0x72] = 0x06;
  g.regs[0x56] = 0x01;
  if (profile.zkr) {
    g.regs.clear();
    g.regs[0x70] = 0x01;
    g.regs[0x71] = 0x01;
  }
  std::string pty, root, control_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--pty")
      pty = argv[i + 1];
    else if (k == "--root")
      root = argv[i + 1];
    else if (k == "--control")
      control_path = argv[i + 1];
    else if (k == "--model")
      g.p.model = static_cast<uint16_t>(std::strtoul(argv[i + 1], nullptr, 16));
    else if (k == "--rom")
      g.p.rom = static_cast<uint16_t>(std::strtoul(argv[i + 1], nullptr, 16));
    else if (k == "--travel-ms")
      g.travel_us = std::atol(argv[i + 1]) * 1000;
  }
  if (pty.empty() || control_path.empty()) {
    std::fprintf(stderr,
                 "usage: %s --pty PATH --root DIR --control SOCKET [--model HHHH] [--rom HHHH] [--travel-ms N]\n",
                 profile.name);
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  const std::string log_dir = root + "/var/log";
  mkdir((root + "/var").c_str(), 0755);
  mkdir(log_dir.c_str(), 0755);
  g.log = std::fopen((log_dir + "/" + profile.name + ".log").c_str(), "a");
  g.line = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!g.log || g.line < 0) {
    std::fprintf(stderr, "%s: cannot open %s or the log\n", profile.name, pty.c_str());
    return 1;
  }
  struct termios t;
  if (tcgetattr(g.line, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(g.line, TCSANOW, &t);
  }
  int lsock = listen_on(control_path);
  if (lsock < 0) {
    std::fprintf(stderr, "%s: cannot listen on %s\n", profile.name, control_path.c_str());
    return 1;
  }
  std::vector<int> clients;
  std::map<int, std::string> partial;
  while (!g_stop) {
    std::vector<pollfd> fds = {{g.line, POLLIN, 0}, {lsock, POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    poll(fds.data(), fds.size(), g.pending ? 1 : 100);
    if (fds[0].revents & POLLIN) {
      uint8_t buf[256];
      ssize_t n = read(g.line, buf, sizeof buf);
      if (n > 0) g_in.insert(g_in.end(), buf, buf + n);
    }
    check_pending();
    take_bytes();
    if (fds[1].revents & POLLIN) {
      int c = accept4(lsock, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) clients.push_back(c);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int c = fds[i].fd;
      char buf[1024];
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) {
        close(c);
        partial.erase(c);
        std::erase(clients, c);
        continue;
      }
      std::string& acc = partial[c];
      acc.append(buf, static_cast<size_t>(n));
      if (acc.size() > 65536) acc.clear();
      size_t nl;
      while ((nl = acc.find('\n')) != std::string::npos) {
        std::string reply = control(acc.substr(0, nl)) + "\n";
        acc.erase(0, nl + 1);
        (void)!write(c, reply.data(), reply.size());
      }
    }
  }
  for (int c : clients) close(c);
  close(lsock);
  unlink(control_path.c_str());
  close(g.line);
  std::fclose(g.log);
  return 0;
}
