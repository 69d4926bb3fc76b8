// domesim: the dome's PTZ controller on a pty, for tests and the demo.
//
//   domesim --pty PATH --root DIR --control SOCKET [--protocol N]
//
// PATH is this end of a pty pair (the camera's end is "<root>/dev/ttyS2").
// One byte stream carries three kinds of traffic, told apart by their first
// byte:
//   - S2C frames (AC): checksum checked; a get is answered AC, status, code
//     with bit 7, data, checksum; a set is stored and answered AC 80 code sum.
//     Code 19 (position) answers status 8A with the sink's position as data
//     (pan, tilt, zoom: signed 16-bit, big-endian). Each move also writes
//     the record of code 33 (remote position) in position units: pan
//     (0..153599, the sink's pan taken round) and tilt (0..42666) in 3
//     bytes, zoom (0..16383) in 2, big-endian; a set of code 33 moves the
//     sink there.
//   - maintenance packets (FA .. 47/48, FA .. 1F 34 00, C9, 5A, CA): the
//     controller side of the upload and backup transfers.
//   - engine packets of the configured protocol (fixed lengths per protocol);
//     the moves of protocols 1, 2 and 7 change the pan/tilt/zoom position.
// Log "<root>/var/log/domesim.log": "rx HEX..." and "tx HEX..." per frame
// (upper-case hex, space-separated), "pos PAN TILT ZOOM" on each change,
// "bad HEX..." for bytes that form no frame.
//
// Control channel: a stream socket; one command per line, answered "ok" (or
// "err ..."), "stats" answered with "engine N s2c N maint N bad N":
//   protocol N               configured protocol of the engine sink
//   s2c normal|refuse|short|garbage|silence     reply mode of S2C frames
//   s2c status HH            byte 1 of set replies (default 80)
//   record CODE HH HH ...    data that gets of CODE answer
//   rlen CODE R              reply length of gets of CODE
//   stale HH HH ...          writes the bytes on the line at once
//   maint accept|refuse      answer to maintenance and speed requests
//   upload resend IDX COUNT  answer 81 COUNT times to block IDX
//   upload finish IDX        answer 3 to block IDX
//   upload reset             no scripted answers
//   backup PATH              file the backup sends
//   backup badsum IDX        block IDX goes out with a wrong byte-sum
//   backup silent IDX        nothing is sent from block IDX on
//   stats                    frame counters
//   reset                    S2C records, reply lengths and reply mode as at start
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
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
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Sim {
  int line = -1;
  FILE* log = nullptr;
  int protocol = 1;
  // S2C
  std::string s2c_mode = "normal";
  uint8_t set_status = 0x80;
  std::map<int, Bytes> records;
  std::map<int, int> reply_lengths;
  // engine position
  int pan = 0, tilt = 0, zoom = 0;
  // maintenance
  bool maint_accept = true;
  enum { kIdle, kUpload, kBackup } maint = kIdle;
  int upload_blocks = 0;
  int resend_index = -1, resend_left = 0, finish_index = -1;
  std::string backup_path;
  int backup_badsum = -1, backup_silent = -1;
  Bytes backup_data;
  int backup_blocks = 0, backup_next = -1;
  // counters
  long engine = 0, s2c = 0, maint_frames = 0, bad = 0;
};

Sim g;

int64_t mono_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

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

uint8_t byte_sum(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

void send_bytes(const Bytes& b) {
  if (b.empty()) return;
  logf("tx %s", hex(b.data(), b.size()).c_str());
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

// ---- S2C responder --------------------------------------------------------

// Reply lengths of gets, the plain variant of each code.
int default_reply_length(int code) {
  static const std::map<int, int> kLengths = {
      {0, 6},   {1, 7},   {2, 16},  {3, 27},  {5, 34},  {6, 18},  {7, 91},  {9, 12},  {11, 36}, {13, 12}, {14, 30},
      {16, 21}, {17, 8},  {18, 9},  {19, 14}, {22, 12}, {23, 11}, {24, 6},  {25, 18}, {26, 12}, {27, 14}, {30, 7},
      {31, 25}, {32, 10}, {33, 12}, {34, 7},  {37, 10}, {38, 52}, {39, 40}, {40, 6},  {41, 5}};
  auto it = kLengths.find(code);
  return it == kLengths.end() ? 4 : it->second;
}

void put16(Bytes& d, size_t at, int v) {
  if (d.size() < at + 2) return;
  d[at] = static_cast<uint8_t>((v >> 8) & 0xFF);
  d[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

void answer_s2c(const uint8_t* f, size_t n) {
  const int code = f[2] & 0x7F;
  const bool get = f[2] & 0x80;
  if (!get) g.records[code] = Bytes(f + 3, f + n - 1);
  if (!get && code == 33 && n >= 3 + 8 + 1) {
    const uint8_t* d = f + 3;
    g.pan = d[0] << 16 | d[1] << 8 | d[2];
    g.tilt = d[3] << 16 | d[4] << 8 | d[5];
    g.zoom = d[6] << 8 | d[7];
    logf("pos %d %d %d", g.pan, g.tilt, g.zoom);
  }
  int R = 4;
  Bytes data;
  uint8_t status = g.set_status;
  if (get) {
    auto it = g.reply_lengths.find(code);
    R = it != g.reply_lengths.end() ? it->second : default_reply_length(code);
    data.assign(static_cast<size_t>(R - 4), 0);
    status = 0x80;
    if (code == 19) {
      status = 0x8A;
      put16(data, 0, g.pan);
      put16(data, 2, g.tilt);
      put16(data, 4, g.zoom);
    } else if (auto r = g.records.find(code); r != g.records.end()) {
      for (size_t i = 0; i < data.size() && i < r->second.size(); ++i) data[i] = r->second[i];
    }
  }
  if (g.s2c_mode == "silence") return;
  Bytes reply;
  reply.push_back(0xAC);
  reply.push_back(status);
  reply.push_back(g.s2c_mode == "refuse" ? 0x7F : f[2]);
  reply.insert(reply.end(), data.begin(), data.end());
  reply.push_back(byte_sum(reply.data() + 1, reply.size() - 1));
  if (g.s2c_mode == "short") reply.pop_back();
  if (g.s2c_mode == "garbage") reply.assign(reply.size(), 0x55);
  send_bytes(reply);
}

// ---- maintenance peer -----------------------------------------------------

void send_summed(Bytes b) {
  b.push_back(byte_sum(b.data(), b.size()));
  send_bytes(b);
}

void send_backup_block(int index) {
  if (g.backup_silent >= 0 && index >= g.backup_silent) return;
  Bytes b = {0x5A, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index & 0xFF)};
  for (int i = 0; i < 128; ++i) {
    size_t at = static_cast<size_t>(index) * 128 + static_cast<size_t>(i);
    b.push_back(at < g.backup_data.size() ? g.backup_data[at] : 0);
  }
  uint8_t sum = byte_sum(b.data(), b.size());
  if (index == g.backup_badsum) sum = static_cast<uint8_t>(sum + 1);
  b.push_back(sum);
  send_bytes(b);
}

void answer_maint(const uint8_t* f, size_t n) {
  ++g.maint_frames;
  if (byte_sum(f, n - 1) != f[n - 1]) {
    logf("bad sum");
    return;
  }
  switch (f[0]) {
    case 0xFA:
      if (f[3] == 0x47) g.maint = Sim::kUpload;
      if (f[3] == 0x48) g.maint = Sim::kBackup;
      send_summed({static_cast<uint8_t>(g.maint_accept ? 0xCC : 0xEE), f[1], f[2]});
      break;
    case 0xC9:
      g.upload_blocks = f[3] << 8 | f[4];
      send_summed({0xCA, 0x00, 0x00, 0x02});
      break;
    case 0x5A: {
      const int index = f[1] << 8 | f[2];
      uint8_t code = 1;
      if (index == g.resend_index && g.resend_left > 0) {
        --g.resend_left;
        code = 0x81;
      } else if (index == g.finish_index) {
        code = 3;
      }
      send_summed({0xCA, f[1], f[2], code});
      break;
    }
    case 0xCA: {
      const int index = f[1] << 8 | f[2];
      if (f[3] == 2) {
        g.backup_data.clear();
        if (FILE* in = std::fopen(g.backup_path.c_str(), "rb")) {
          uint8_t buf[4096];
          size_t got;
          while ((got = std::fread(buf, 1, sizeof buf, in)) > 0)
            g.backup_data.insert(g.backup_data.end(), buf, buf + got);
          std::fclose(in);
        }
        g.backup_blocks = static_cast<int>((g.backup_data.size() + 127) / 128);
        g.backup_next = 0;
        send_summed({0xC9, 0x50, 0x01, static_cast<uint8_t>(g.backup_blocks >> 8),
                     static_cast<uint8_t>(g.backup_blocks & 0xFF)});
      } else if (f[3] == 1) {
        // The header's acknowledgement asks for block 0, a block's for the next.
        int next = g.backup_next == 0 ? 0 : index + 1;
        g.backup_next = next + 1;
        if (next < g.backup_blocks) send_backup_block(next);
      } else if (f[3] == 3) {
        g.maint = Sim::kIdle;
      }
      break;
    }
  }
}

// ---- engine sink ----------------------------------------------------------

void move(int dpan, int dtilt, int dzoom) {
  if (!dpan && !dtilt && !dzoom) return;
  g.pan += dpan;
  g.tilt += dtilt;
  g.zoom += dzoom;
  logf("pos %d %d %d", g.pan, g.tilt, g.zoom);
  const int pan = ((g.pan % 153600) + 153600) % 153600;
  const int tilt = g.tilt < 0 ? 0 : g.tilt > 42666 ? 42666 : g.tilt;
  const int zoom = g.zoom < 0 ? 0 : g.zoom > 16383 ? 16383 : g.zoom;
  Bytes& r = g.records[33];
  if (r.size() < 8) r.resize(8, 0);
  const uint8_t units[8] = {uint8_t(pan >> 16), uint8_t(pan >> 8), uint8_t(pan),       uint8_t(tilt >> 16),
                            uint8_t(tilt >> 8), uint8_t(tilt),     uint8_t(zoom >> 8), uint8_t(zoom)};
  std::memcpy(r.data(), units, sizeof units);
}

// Direction bits of the D and P forms: 02 right, 04 left, 08 up, 10 down,
// 20 tele, 40 wide; speeds in the two data bytes.
void move_bits(uint8_t bits, int pan_speed, int tilt_speed) {
  if (bits & 0x01) return;  // extended commands (presets, patterns)
  int dp = (bits & 0x02 ? pan_speed : 0) - (bits & 0x04 ? pan_speed : 0);
  int dt = (bits & 0x08 ? tilt_speed : 0) - (bits & 0x10 ? tilt_speed : 0);
  int dz = (bits & 0x20 ? 1 : 0) - (bits & 0x40 ? 1 : 0);
  move(dp, dt, dz);
}

void engine_packet(const uint8_t* f, size_t n) {
  ++g.engine;
  if (g.protocol == 1 && n == 7 && f[2] == 0) move_bits(f[3], f[4], f[5]);
  if (g.protocol == 7 && n == 8 && f[2] == 0) move_bits(f[3], f[4], f[5]);
  if (g.protocol == 2 && n == 7 && f[2] == 0x10) {
    int dp = (f[4] >> 4) - 8, dt = (f[4] & 0x0F) - 8;
    int dz = (dp == 0 && dt == 0) ? (f[3] == 13 ? 1 : f[3] == 11 ? -1 : 0) : 0;
    move(dp, dt, dz);
  }
}

// Length of the engine packet that starts with b for the configured protocol;
// 0 when no packet starts so.
size_t engine_length(uint8_t b) {
  switch (g.protocol) {
    case 1: return b == 0xFF ? 7 : 0;
    case 2: return b == 0xA5 ? 7 : 0;
    case 7: return b == 0xA0 ? 8 : 0;
    case 9: return b == 0xA0 ? 9 : 0;
    case 11: return b == 0xAA ? 9 : 0;
    case 12: return b == 0xFA ? 7 : 0;
    case 13: return b == 0x87 ? 8 : b == 0x86 ? 7 : 0;
    case 14: return 3;
    default: return 0;
  }
}

// ---- framing --------------------------------------------------------------

Bytes g_in;
int64_t g_last_byte = 0;

// Length of the frame at the start of g_in: > 0 complete length known,
// 0 need more bytes, -1 no frame starts here.
long frame_length() {
  const Bytes& b = g_in;
  if (b.empty()) return 0;
  switch (b[0]) {
    case 0xAC: return b.size() < 2 ? 0 : b[1] + 4;
    case 0xFA:
      if (b.size() < 4) return 0;
      if (b[3] == 0x47 || b[3] == 0x48) return 5;
      if (b[3] == 0x1F) return 7;
      return g.protocol == 12 ? 7 : -1;
    case 0xC9: return 6;
    case 0x5A: return 132;
    case 0xCA: return g.protocol == 14 && g.maint == Sim::kIdle ? 3 : 5;
    default: {
      size_t n = engine_length(b[0]);
      return n ? static_cast<long>(n) : -1;
    }
  }
}

void take_frames(bool stale) {
  for (;;) {
    long n = frame_length();
    if (n < 0 || (stale && !g_in.empty() && static_cast<size_t>(n ? n : 1) > g_in.size())) {
      // Bytes that begin no frame, or a frame that stopped half-way.
      size_t drop = n < 0 ? 1 : g_in.size();
      logf("bad %s", hex(g_in.data(), drop).c_str());
      ++g.bad;
      g_in.erase(g_in.begin(), g_in.begin() + static_cast<long>(drop));
      continue;
    }
    if (n == 0 || g_in.size() < static_cast<size_t>(n)) return;
    Bytes f(g_in.begin(), g_in.begin() + n);
    g_in.erase(g_in.begin(), g_in.begin() + n);
    logf("rx %s", hex(f.data(), f.size()).c_str());
    const uint8_t first = f[0];
    if (first == 0xAC) {
      ++g.s2c;
      if (byte_sum(f.data() + 1, f.size() - 2) != f.back()) {
        logf("bad sum");
        ++g.bad;
        continue;
      }
      answer_s2c(f.data(), f.size());
    } else if ((first == 0xFA && (f[3] == 0x47 || f[3] == 0x48 || f[3] == 0x1F)) || first == 0xC9 || first == 0x5A ||
               (first == 0xCA && f.size() == 5)) {
      answer_maint(f.data(), f.size());
    } else {
      engine_packet(f.data(), f.size());
    }
  }
}

// ---- control channel ------------------------------------------------------

Bytes parse_hex(std::istringstream& in) {
  Bytes out;
  std::string word;
  while (in >> word) out.push_back(static_cast<uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
  return out;
}

std::string control(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, arg;
  in >> cmd;
  if (cmd == "protocol") {
    in >> g.protocol;
  } else if (cmd == "s2c") {
    in >> arg;
    if (arg == "status") {
      std::string v;
      in >> v;
      g.set_status = static_cast<uint8_t>(std::strtoul(v.c_str(), nullptr, 16));
    } else if (arg == "normal" || arg == "refuse" || arg == "short" || arg == "garbage" || arg == "silence") {
      g.s2c_mode = arg;
    } else {
      return "err s2c mode";
    }
  } else if (cmd == "record") {
    int code = -1;
    in >> code;
    g.records[code] = parse_hex(in);
  } else if (cmd == "rlen") {
    int code = -1, r = 4;
    in >> code >> r;
    if (r < 4 || r > 255) return "err length";
    g.reply_lengths[code] = r;
  } else if (cmd == "stale") {
    send_bytes(parse_hex(in));
  } else if (cmd == "maint") {
    in >> arg;
    g.maint_accept = arg != "refuse";
  } else if (cmd == "upload") {
    in >> arg;
    if (arg == "resend")
      in >> g.resend_index >> g.resend_left;
    else if (arg == "finish")
      in >> g.finish_index;
    else
      g.resend_index = g.finish_index = -1, g.resend_left = 0;
  } else if (cmd == "backup") {
    in >> arg;
    if (arg == "badsum")
      in >> g.backup_badsum;
    else if (arg == "silent")
      in >> g.backup_silent;
    else
      g.backup_path = arg, g.backup_badsum = g.backup_silent = -1;
  } else if (cmd == "reset") {
    g.records.clear();
    g.reply_lengths.clear();
    g.s2c_mode = "normal";
    g.set_status = 0x80;
  } else if (cmd == "stats") {
    char b[128];
    std::snprintf(b, sizeof b, "engine %ld s2c %ld maint %ld bad %ld", g.engine, g.s2c, g.maint_frames, g.bad);
    return b;
  } else {
    return "err unknown command";
  }
  return "ok";
}

int listen_on(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a {};
  a.sun_family = AF_UNIX;
  if (s < 0 || path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  unlink(path.c_str());
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) return -1;
  return s;
}

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string pty, root, control_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--pty")
      pty = argv[i + 1];
    else if (k == "--root")
      root = argv[i + 1];
    else if (k == "--control")
      control_path = argv[i + 1];
    else if (k == "--protocol")
      g.protocol = std::atoi(argv[i + 1]);
  }
  if (pty.empty() || control_path.empty()) {
    std::fprintf(stderr, "usage: domesim --pty PATH --root DIR --control SOCKET [--protocol N]\n");
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  std::string log_dir = root + "/var/log";
  mkdir((root + "/var").c_str(), 0755);
  mkdir(log_dir.c_str(), 0755);
  g.log = std::fopen((log_dir + "/domesim.log").c_str(), "a");
  g.line = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!g.log || g.line < 0) {
    std::fprintf(stderr, "domesim: cannot open %s or the log\n", pty.c_str());
    return 1;
  }
  struct termios t;
  if (tcgetattr(g.line, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(g.line, TCSANOW, &t);
  }
  int lsock = listen_on(control_path);
  if (lsock < 0) {
    std::fprintf(stderr, "domesim: cannot listen on %s\n", control_path.c_str());
    return 1;
  }
  std::vector<int> clients;
  std::map<int, std::string> pending;
  while (!g_stop) {
    std::vector<pollfd> fds = {{g.line, POLLIN, 0}, {lsock, POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    poll(fds.data(), fds.size(), g_in.empty() ? 500 : 50);
    if (fds[0].revents & POLLIN) {
      uint8_t buf[512];
      ssize_t n = read(g.line, buf, sizeof buf);
      if (n > 0) {
        g_in.insert(g_in.end(), buf, buf + n);
        g_last_byte = mono_ms();
      }
    }
    take_frames(false);
    // A frame that stopped half-way is dropped after 200 ms of quiet.
    if (!g_in.empty() && mono_ms() - g_last_byte > 200) take_frames(true);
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
        pending.erase(c);
        std::erase(clients, c);
        continue;
      }
      std::string& acc = pending[c];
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
