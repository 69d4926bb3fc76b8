// Dome protocol engine: protocol files, the evaluator of their command lines,
// the variables and the speed map.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dome_engine.h"
#include "kandor_host.h"

namespace {

// Loads a dome's command table from a text file into numbered slots and evaluates one slot's line
// into the bytes of a command. Loading, parameter changes and building all work on the single
// PtzProtocolState: a load sets the protocol, address and default speeds, ptzctrl_set_param
// changes the variables, and a build reads them to fill out and count. A slot has to be loaded
// before it can be built. The ptzctrl_ functions that touch this state take the line mutex
// themselves; ptz_engine and ptz_engine_build do not, so their caller holds it.
struct ProtocolFile {
  int protocol;
  const char* file;
  int default_speed;
};
// A protocol number without a row cannot be loaded. The last column becomes both PS and TS.
// Protocol 14 has a row but no scale in ptzctrl_map_speed, so its speeds stay at 5 whatever level
// is set.
constexpr ProtocolFile kFiles[] = {
    {1, "s0100.ptz", 3},    {2, "s0000.ptz", 4},   {7, "s0150.ptz", 3},  {9, "s0500.ptz", 20},
    {11, "s0600.ptz", 160}, {12, "s0001.ptz", 35}, {13, "s0200.ptz", 3}, {14, "s0301.ptz", 5},
};

// A character that is no hex digit counts as 0, and so does the '\0' the evaluator reads past the
// end of a line.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Leading decimal number of text (saturating; a non-digit gives 0).
long decimal_at(const char* text) {
  long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > 1000000000L) v = 1000000000L;
  }
  return v;
}

// Keeps the low 32 bits of a 64-bit result, so arithmetic in a command line wraps instead of
// overflowing a signed int: 2147483647 + 1 becomes -2147483648.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Reads one whitespace-separated token; 0 at the end of the file, 1 token,
// -1 a token longer than a slot's line.
int read_token(FILE* f, char* token) {
  int c;
  do c = std::fgetc(f);
  while (c != EOF && std::isspace(c));
  if (c == EOF) return 0;
  int n = 0;
  while (c != EOF && !std::isspace(c)) {
    // Leaves room for the terminator. On this return the token has no terminator, so the caller
    // must not read it as a string.
    if (n == PTZ_PROTOCOL_LINE - 1) return -1;
    token[n++] = static_cast<char>(c);
    c = std::fgetc(f);
  }
  token[n] = 0;
  return 1;
}

// The slot's byte count (positions 8-10); only command slots carry one.
long token_count(const char* token) { return std::strlen(token) > 8 ? decimal_at(token + 8) : 0; }

}  // namespace

// One instance for the whole process, created on first use. The reference outlives any lock, so
// hold ptzctrl_line_mutex for as long as it is used.
PtzProtocolState& ptz_engine() {
  static PtzProtocolState state;
  return state;
}

int32_t ptzctrl_apply_operator(int32_t acc, int32_t operand, int op) {
  switch (op) {
    case '+': return wrap(int64_t{acc} + operand);
    case '-': return wrap(int64_t{acc} - operand);
    case '*': return wrap(int64_t{acc} * operand);
    case '/':
      if (operand == 0) return 0;
      // This quotient does not fit in 32 bits and the division would be undefined, so the wrapped
      // value is returned.
      if (acc == INT32_MIN && operand == -1) return INT32_MIN;
      return acc / operand;
    case '%':
      // Any remainder by -1 is 0, and computing it for INT32_MIN would be undefined.
      if (operand == 0 || operand == -1) return 0;
      return acc % operand;
    case '<': {
      // Only the low byte of the operand is the shift count. Counts of 32 to 255 give 0, because
      // C++ does not define such a shift on 32 bits.
      unsigned shift = static_cast<uint32_t>(operand) & 0xFF;
      return shift >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(acc) << shift);
    }
    case '^': return acc ^ operand;
    // Turns a value into an ASCII digit: 7 gives '7', 10 gives 'A', 15 gives 'F'. From 20 on the
    // letters start again at 'A'.
    case '@': return acc <= 9 ? acc + 0x30 : acc % 10 + 0x41;
    case '~': return ~acc;
    default: return 0;
  }
}

// Converts a level of 1 to 8 into the protocol's own speed value. A level outside that range gives
// -1 and a protocol without a scale gives 0; ptzctrl_set_param takes both as "keep the old speed".
// Level 8 yields 55 for protocol 1, 63 for 9, and 250 for 11, where the formula alone would give
// 160.
int ptzctrl_map_speed(int protocol, int level) {
  if (level < 1 || level > 8) return -1;
  if (protocol < 1 || protocol > 13) return 0;
  static constexpr int kProto12[8] = {7, 22, 33, 40, 48, 55, 59, 63};
  switch (protocol) {
    case 1:
    case 7: return 7 * level - 1;
    case 2: return level < 7 ? level : 7;
    case 9: return 8 * level - 1;
    case 11: return level == 8 ? 250 : 20 * level;
    case 12: return kProto12[level - 1];
    case 13: return 2 * level - 1;
    default: return 0;
  }
}

// Returns 1 after a complete load, otherwise -1. Nothing is rolled back on failure: protocol,
// address and variables are set before the file is opened, and slots read before a bad token keep
// their new lines.
int ptzctrl_load_protocol(const PtzSerialSetting* setting) {
  if (!setting) return -1;
  DomeLineGuard guard(ptzctrl_line_mutex());
  PtzProtocolState& s = ptz_engine();
  s.protocol = setting->ptz1_protocol;
  s.AD = static_cast<int32_t>(setting->ptz1_device);
  s.PN = s.AN = s.TN = s.pn = 1;
  // The same values as parameter 8 with value 0, so loading protocol 2 or 12 also undoes an
  // earlier switch to the other set.
  if (s.protocol == 2) s.CT24 = 13, s.CT25 = 11, s.CTother = 15;
  if (s.protocol == 12) s.CT24 = 128, s.CT25 = 158, s.CTother = 150;
  const ProtocolFile* entry = nullptr;
  for (const ProtocolFile& f : kFiles)
    if (f.protocol == s.protocol) entry = &f;
  if (!entry) return -1;
  s.PS = s.TS = entry->default_speed;
  std::string path = host_path("/etc/conf.d/protocol/") + entry->file;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char token[PTZ_PROTOCOL_LINE];
  for (;;) {
    int r = read_token(f, token);
    if (r == 0) break;
    // A token that does not fit a slot, names no slot, or (in a command slot)
    // counts more bytes than a command holds ends the load.
    bool bad = r < 0;
    long index = 0;
    if (!bad) {
      // A slot starts with a three-character number and ':', and a command slot has its byte count
      // at positions 8 to 10. A token beginning "024:" goes to slot 24. Slots below 20 are not
      // checked for a count.
      const char* p = token;
      bool negative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      index = decimal_at(p);
      if (negative) index = -index;
      bad = index < 0 || index >= PTZ_PROTOCOL_SLOTS || std::strlen(token) < 4 || token[3] != ':' ||
            (index >= 20 && token_count(token) > PTZ_PROTOCOL_OUT);
    }
    if (bad) {
      std::fclose(f);
      return -1;
    }
    // Clearing the whole slot first removes the tail of a longer old line. read_token limits the
    // length, so a zero byte always remains after the copy.
    std::memset(s.lines[index], 0, PTZ_PROTOCOL_LINE);
    std::memcpy(s.lines[index], token, std::strlen(token));
  }
  ptzctrl_set_direction(0);
  std::fclose(f);
  return 1;
}

// Evaluates the text from position 12 on, item by item, until the declared number of bytes is
// reached. An item runs strictly left to right without operator precedence and yields one byte;
// quoted text yields one byte per character. With AD 5 and a count of 2, "vAD+001,h0F" gives 06
// 0F. The -1 returns all come before count is changed.
int ptz_engine_build(int n) {
  PtzProtocolState& s = ptz_engine();
  if (n < 0 || n >= PTZ_PROTOCOL_SLOTS) return -1;
  if (n == 0 || n == 2) {
    s.count = 0;
    return 0;
  }
  const char* line = s.lines[n];
  const int len = static_cast<int>(strnlen(line, PTZ_PROTOCOL_LINE - 1));
  const long declared = len > 8 ? decimal_at(line + 8) : 0;
  if (declared > PTZ_PROTOCOL_OUT) return -1;
  // s.count is a single byte, so a declared count whose low byte is 0 is treated as an empty
  // command.
  if ((declared & 0xFF) == 0) {
    s.count = 0;
    return 0;
  }
  if (len <= 11 || line[11] != ':') return -1;
  const int count = static_cast<int>(declared);
  s.count = static_cast<uint8_t>(count);
  // Reads past the text give '\0' and pass() stops at its end, so an operand cut off at the end of
  // a line cannot lead outside the slot.
  auto at = [&](int i) -> char { return i < len ? line[i] : '\0'; };
  auto pass = [&](int pos, int n) { return pos + n < len ? pos + n : len; };
  // vCT means a different value per slot: 24 and 25 have their own, all other slots share CTother.
  const int32_t ct = n == 24 ? s.CT24 : n == 25 ? s.CT25 : s.CTother;
  int k = 0;
  int pos = 12;
  while (k < count) {
    int32_t acc = 0;
    int op = '+';
    int d_index = 0;
    bool item_done = false;
    while (!item_done) {
      const char c = at(pos);
      bool term = false;
      int32_t value = 0;
      switch (c) {
        case '"': {
          pos = pass(pos, 1);
          while (pos < len && line[pos] != '"') {
            // Characters beyond the declared count are dropped, but the scan still runs on to the
            // closing quote.
            if (k < count) s.out[k++] = static_cast<uint8_t>(line[pos]);
            ++pos;
          }
          pos = pass(pos, 1);
          item_done = true;
          continue;
        }
        case 'h':
        case 'H':
          value = hex_digit(at(pos + 1)) * 16 + hex_digit(at(pos + 2));
          pos = pass(pos, 3);
          term = true;
          break;
        case 'v':
        case 'V': {
          const char a = at(pos + 1), b = at(pos + 2);
          pos = pass(pos, 3);
          const int32_t* var = nullptr;
          if (a == 'A' && b == 'D')
            var = &s.AD;
          else if (a == 'P' && b == 'S')
            var = &s.PS;
          else if (a == 'T' && b == 'S')
            var = &s.TS;
          else if (a == 'P' && b == 'N')
            var = &s.PN;
          else if (a == 'A' && b == 'N')
            var = &s.AN;
          else if (a == 'T' && b == 'N')
            var = &s.TN;
          else if (a == 'p' && b == 'n')
            var = &s.pn;
          else if (a == 'C' && b == 'T')
            var = &ct;
          // Variables are applied here, so term stays false and the common step below does not
          // apply them twice. An unknown name is skipped and leaves acc as it was.
          if (var) acc = ptzctrl_apply_operator(acc, *var, op);
          break;
        }
        case 'd':
        case 'D': {
          const char a = at(pos + 1), b = at(pos + 2);
          const int position = (std::isdigit(static_cast<unsigned char>(a)) ? a - '0' : 0) * 10 +
                               (std::isdigit(static_cast<unsigned char>(b)) ? b - '0' : 0);
          pos = pass(pos, 3);
          if (op == '#') {
            // Sums a range of bytes already built, as for a checksum. In "d01#d03" the first
            // operand loads out[1] and sets d_index to 1, then '#' adds out[2] and out[3]; bytes
            // 1, 2, 3 give 6. The range must lie before the current byte, since later positions
            // still hold an earlier command.
            for (int i = d_index + 1; i <= position && i < PTZ_PROTOCOL_OUT; ++i) acc = wrap(int64_t{acc} + s.out[i]);
          } else {
            d_index = position;
            value = s.out[position];
            term = true;
          }
          break;
        }
        case '\'':
          value = static_cast<unsigned char>(at(pos + 1));
          pos = pass(pos, 3);
          term = true;
          break;
        case '+':
        case '-':
        case '*':
        case '/':
        case '%':
        case '<':
        case '^':
        case '#':
          op = c;
          ++pos;
          break;
        case ',':
          op = '+';
          ++pos;
          break;
        case '@':
        case '~':
          // These two take no operand and change the accumulator at once, so "h0A@" gives 0x41.
          acc = ptzctrl_apply_operator(acc, 0, c);
          ++pos;
          break;
        default:
          if (c >= '0' && c <= '9') {
            value = static_cast<int32_t>(decimal_at(line + pos));
            // A decimal operand always occupies three positions, as in 005. With fewer digits the
            // step would also swallow the character after them.
            pos = pass(pos, 3);
            term = true;
            break;
          }
          // Anything else abandons the item; the end of the text ends the
          // evaluation, the bytes not reached keep their content.
          ++k;
          if (c == '\0') return 0;
          ++pos;
          item_done = true;
          continue;
      }
      if (term) acc = ptzctrl_apply_operator(acc, value, op);
      const char next = at(pos);
      if (next == ',' || next == '\0' || next == '\n') {
        // Only the low byte is sent: 300 becomes 0x2C and -1 becomes 0xFF. An empty item between
        // two commas gives 0.
        s.out[k++] = static_cast<uint8_t>(acc & 0xFF);
        item_done = true;
      }
    }
  }
  return 0;
}

int ptzctrl_build_command(int n) {
  DomeLineGuard guard(ptzctrl_line_mutex());
  return ptz_engine_build(n);
}

int ptzctrl_set_param(int kind, int value) {
  DomeLineGuard guard(ptzctrl_line_mutex());
  PtzProtocolState& s = ptz_engine();
  switch (kind) {
    case 0:
    case 1:
      std::printf("no process ");
      std::fflush(stdout);
      return 1;
    case 2:
    case 3: {
      int speed = ptzctrl_map_speed(s.protocol, value);
      // A level that maps to nothing keeps the old speed, yet the call still returns 1. For
      // protocol 1, level 4 stores 27.
      if (speed > 0) (kind == 2 ? s.PS : s.TS) = speed;
      return 1;
    }
    case 4: s.PN = value; return 1;
    case 5: s.AN = value; return 1;
    case 6: s.TN = value; return 1;
    case 7: s.pn = value; return 1;
    case 8:
      // Chooses between two sets of CT values. The second is the first plus 64 for protocol 2 (13
      // becomes 77) and plus 32 for protocol 12 (128 becomes 160); other protocols have no sets.
      if (s.protocol == 2) {
        if (value == 0)
          s.CT24 = 13, s.CT25 = 11, s.CTother = 15;
        else
          s.CT24 = 77, s.CT25 = 75, s.CTother = 79;
      } else if (s.protocol == 12) {
        if (value == 0)
          s.CT24 = 128, s.CT25 = 158, s.CTother = 150;
        else
          s.CT24 = 160, s.CT25 = 190, s.CTother = 182;
      }
      return -1;
    default: return -1;
  }
}

// Kinds 2 and 3 return the mapped speed, not the level that was set: level 4 on protocol 1 reads
// back as 27.
int ptzctrl_get_param(int kind) {
  DomeLineGuard guard(ptzctrl_line_mutex());
  const PtzProtocolState& s = ptz_engine();
  switch (kind) {
    case 0: return s.protocol;
    case 1: return s.AD;
    case 2: return s.PS;
    case 3: return s.TS;
    case 4: return s.PN;
    case 5: return s.AN;
    case 6: return s.TN;
    case 7: return s.pn;
    default: return -1;
  }
}

// The buffer must hold as many bytes as the count returned, which can be up to 255. A null pointer
// asks for the count alone.
int ptzctrl_last_command(uint8_t* out) {
  DomeLineGuard guard(ptzctrl_line_mutex());
  const PtzProtocolState& s = ptz_engine();
  if (out) std::memcpy(out, s.out, s.count);
  return s.count;
}

// Cuts the line to size and terminates it. A slot number out of range gives an empty string; a
// null buffer or a size below 1 is left untouched.
void ptzctrl_get_line(int n, char* out, int size) {
  if (!out || size <= 0) return;
  DomeLineGuard guard(ptzctrl_line_mutex());
  out[0] = 0;
  if (n >= 0 && n < PTZ_PROTOCOL_SLOTS) std::snprintf(out, static_cast<size_t>(size), "%s", ptz_engine().lines[n]);
}
