// Bus script reading and parsing (see busscript.h).
#include "busscript.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Loads a script into memory and turns its text into command records, one per call, for an I2C and
// an SPI dialect. The caller puts the text into a BusScript and keeps passing that same object,
// because its position and line number carry the parse from one call to the next. A parser skips
// empty and comment lines, reads a letter, lets small helpers consume the arguments, and then
// checks that the line ends there. Helpers return a BUS_ status and put the message in *err, so a
// failure travels straight up. The number reader is also used for command lines, and two further
// helpers handle shared options and exit codes.
constexpr char kBell = 0x07;

// Past the end this yields NUL, which is_eol accepts, so the scanning loops need no bounds check
// of their own.
char at(const BusScript* s, size_t i) { return i < s->text.size() ? s->text[i] : '\0'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

// End of a line or of the text. A CR ends a line only for I2C scripts.
bool is_eol(const BusScript* s, char c) {
  // NUL and kBell end the line here and also end the whole script in at_end.
  return c == '\n' || c == '\0' || c == kBell || (c == '\r' && s->dialect == BUS_DIALECT_I2C);
}

// Where a number's token stops.
bool ends_token(const BusScript* s, char c) { return is_blank(c) || c == '#' || is_eol(s, c); }

void skip_blanks(BusScript* s) {
  while (is_blank(at(s, s->pos))) ++s->pos;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass measures, the second fills a string of that size. A va_list is
// spent after one use, hence the copy. A formatting failure (negative n) gives an empty string.
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

// An error at a CR, or at a blank just after a CR LF, comes from CR LF line
// ends: say so under the message.
int syntax_error(const BusScript* s, size_t where, std::string message, std::string* err) {
  char c = at(s, where);
  // The blank case arises when the CR and LF were already consumed as line ends and an indented
  // line follows.
  bool crlf = c == '\r' || (is_blank(c) && where >= 2 && at(s, where - 1) == '\n' && at(s, where - 2) == '\r');
  if (crlf) message += "CR LF line ends are not accepted\n";
  *err = std::move(message);
  return BUS_E_SYNTAX;
}

// One number token (argument number argno for the message), then blanks.
int parse_int(BusScript* s, int base, int argno, int32_t* out, std::string* err) {
  skip_blanks(s);
  size_t start = s->pos;
  // The token is delimited first and converted afterwards, so the conversion cannot run on into
  // the next argument or line. An empty token, as at the end of a line, is an error.
  size_t end = start;
  while (!ends_token(s, at(s, end))) ++end;
  if (end == start || !BUS_ParseNumber(s->text.data() + start, s->text.data() + end, base, out))
    return syntax_error(s, start, format("Syntax error line #%u, expected integer as argument %d\n", s->line, argno),
                        err);
  // The position moves past the whole token, even if the number used just its first characters.
  s->pos = end;
  skip_blanks(s);
  return BUS_OK;
}

// A quoted string starting at s->pos: its text is [*first, *last). Either kind
// of quote closes it unless a backslash stands before it.
int scan_string(BusScript* s, size_t* first, size_t* last, std::string* err) {
  // Starting after the opening quote lets the i - 1 below stay in range, and makes "" an empty
  // string. A newline does not end the scan, so a string may span lines.
  size_t i = s->pos + 1;
  for (;; ++i) {
    char c = at(s, i);
    if (c == '\0' || c == kBell || i >= s->text.size())
      return syntax_error(s, i, format("Syntax error line #%u, non terminated string\n", s->line), err);
    // The backslash is not removed: it stays in the text handed back.
    if (is_quote(c) && s->text[i - 1] != '\\') break;
  }
  *first = s->pos + 1;
  *last = i;
  s->pos = i + 1;
  return BUS_OK;
}

bool starts_string(const BusScript* s) {
  return is_quote(at(s, s->pos)) && (s->pos == 0 || s->text[s->pos - 1] != '\\');
}

int parse_message(BusScript* s, ScriptCommand* cmd, std::string* err) {
  size_t first = 0, last = 0;
  int r = scan_string(s, &first, &last, err);
  if (r != BUS_OK) return r;
  // Longer strings are cut to 255 characters without an error, which leaves room for the NUL in
  // the 256-byte field. The position still moves past the full string.
  size_t n = std::min(last - first, BUS_MAX_MESSAGE);
  std::memcpy(cmd->message, s->text.data() + first, n);
  cmd->message[n] = '\0';
  skip_blanks(s);
  return BUS_OK;
}

// After the arguments: blanks, an optional comment, then the end of the line.
int parse_tail(BusScript* s, std::string* err) {
  skip_blanks(s);
  if (at(s, s->pos) == '#') {
    while (!is_eol(s, at(s, s->pos))) ++s->pos;
  }
  char c = at(s, s->pos);
  if (!is_eol(s, c)) {
    const char* rest = s->text.c_str() + s->pos;
    return syntax_error(s, s->pos, format("Expected end of line not found, line %u: ", s->line) + rest + "\n", err);
  }
  // NUL and kBell are left in place so that the next call sees the end of the text. The line
  // number is not touched here: the next call counts this line end.
  if (c == '\n' || c == '\r') ++s->pos;
  return BUS_OK;
}

// Expects blanks to be skipped already; parse_int leaves the position that way after each number.
bool values_end(const BusScript* s, bool stop_at_quote) {
  char c = at(s, s->pos);
  return is_eol(s, c) || c == '#' || (stop_at_quote && is_quote(c));
}

int too_many(const BusScript* s, std::string* err) {
  *err = format("Syntax error line #%u, more than %u values\n", s->line, BUS_MAX_VALUES);
  return BUS_E_SYNTAX;
}

// Values up to the end of the line (C also stops at a quote); value k is
// argument first_arg + k.
int parse_values(BusScript* s, uint8_t* values, uint32_t* count, int first_arg, bool stop_at_quote, std::string* err) {
  uint32_t n = 0;
  skip_blanks(s);
  while (!values_end(s, stop_at_quote)) {
    // Tested before the store, so 256 values fit and the 257th is refused before it could be
    // written past the array.
    if (n == BUS_MAX_VALUES) return too_many(s, err);
    int32_t v = 0;
    // With first_arg 2, the second value (n = 1) is reported as argument 3.
    int r = parse_int(s, 0, first_arg + static_cast<int>(n), &v, err);
    if (r != BUS_OK) return r;
    // Keeps the low byte: 0x1ff is stored as 0xff and -1 as 0xff, with no range error.
    values[n++] = static_cast<uint8_t>(v);
  }
  // The SPI parser passes null, since there the bit count gives the length.
  if (count) *count = n;
  return BUS_OK;
}

// Empty lines and comment lines before a command; false at a command letter
// or the end of the text.
bool skip_empty_and_comments(BusScript* s) {
  char c = at(s, s->pos);
  if (c == '\n') {
    ++s->line;
    ++s->pos;
    return true;
  }
  if (c == '#') {
    while (!is_eol(s, at(s, s->pos))) ++s->pos;
    // Counted even when the comment ends the text without a newline; the following pass then finds
    // NUL and stops the loop.
    ++s->line;
    char e = at(s, s->pos);
    if (e == '\n' || e == '\r') ++s->pos;
    return true;
  }
  return false;
}

bool at_end(const BusScript* s) {
  char c = at(s, s->pos);
  return s->pos >= s->text.size() || c == '\0' || c == kBell;
}

int unknown_command(const BusScript* s, std::string* err) {
  return syntax_error(s, s->pos, format("Error, unknown command %c, line #%u\n", at(s, s->pos), s->line), err);
}

}  // namespace

bool BUS_ParseNumber(const char* p, const char* end, int base, int32_t* out) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  // The sign may stand before a prefix, so "-0x10" gives -16.
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than any radix, so a character that is no digit ends the digit loop.
    return 99;
  };
  // Base 10 ignores prefixes: "0x10" gives 0, because the loop stops at the x. With base 0, "0x10"
  // gives 16 and "010" gives 8.
  int radix = base == 10 ? 10 : 0;
  bool any = false;
  if (radix == 0) {
    if (p < end && *p == '0') {
      any = true;  // "0", and "0x" without hex digits, read as 0
      ++p;
      // The x is consumed only if a hex digit follows. Otherwise radix 8 is chosen and the loop
      // stops at the x, leaving 0.
      if (p + 1 < end && (*p == 'x' || *p == 'X') && digit(p[1]) < 16) {
        radix = 16;
        ++p;
      } else {
        radix = 8;
      }
    } else {
      radix = 10;
    }
  }
  uint64_t value = 0;
  bool saturated = false;
  for (; p < end && digit(*p) < radix; ++p) {
    any = true;
    const uint64_t d = static_cast<uint64_t>(digit(*p));
    // Rearranged from value * radix + d > INT64_MAX so that the test itself cannot overflow. Once
    // saturated, the value is frozen but the remaining digits are still consumed.
    if (value > (static_cast<uint64_t>(INT64_MAX) - d) / static_cast<uint64_t>(radix)) saturated = true;
    if (!saturated) value = value * static_cast<uint64_t>(radix) + d;
  }
  // *out is left unchanged on failure; callers rely on this when they preset a default.
  if (!any) return false;
  // Out of range saturates, as the 32-bit C library of the board does.
  int64_t v = saturated ? (negative ? INT64_MIN : INT64_MAX)
                        : (negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
  *out = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  return true;
}

int BUS_ReadScript(const char* path, std::string* text, std::string* err) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    *err = format("Failed to open %s: %s\n", path, std::strerror(errno));
    return BUS_E_SYSTEM;
  }
  // Invariant of the loop: at least 1024 bytes are free after used. Both grow by 1024 on a full
  // read, so the fread below stays inside the buffer.
  size_t size = 1024;
  char* buf = static_cast<char*>(std::malloc(size));
  if (!buf) {
    std::fclose(f);
    *err = format("Not enough memory to allocate %d bytes\n", 1024);
    return BUS_E_SYSTEM;
  }
  size_t used = 0;
  for (;;) {
    size_t got = std::fread(buf + used, 1, 1024, f);
    used += got;
    // A short read means end of file or an error, and ferror tells them apart. A file of exactly
    // 1024 bytes takes a second read that returns 0.
    if (got < 1024) {
      if (std::ferror(f)) {
        *err = format("Failed to read %s: %s\n", path, std::strerror(errno));
        std::free(buf);
        std::fclose(f);
        return BUS_E_SYSTEM;
      }
      break;
    }
    // Reached after a full block. A file of 16 MiB is refused, and one byte less is accepted.
    if (size + 1024 > BUS_MAX_SCRIPT) {
      *err = format("Failed to read %s: %s\n", path, std::strerror(EFBIG));
      std::free(buf);
      std::fclose(f);
      return BUS_E_SYSTEM;
    }
    // Kept in a separate pointer because a failed realloc leaves the old block allocated, and it
    // must still be freed.
    char* grown = static_cast<char*>(std::realloc(buf, size + 1024));
    if (!grown) {
      *err = format("Not enough contiguous memory to store %d bytes\n", static_cast<int>(size + 1024));
      std::free(buf);
      std::fclose(f);
      return BUS_E_SYSTEM;
    }
    buf = grown;
    size += 1024;
  }
  std::fclose(f);
  // Assigned by length, so NUL bytes in the file are kept. The caller's text changes on success
  // alone.
  text->assign(buf, used);
  std::free(buf);
  return BUS_OK;
}

int BUS_ParseNextCommand(BusScript* s, ScriptCommand* cmd, std::string* err) {
  s->dialect = BUS_DIALECT_I2C;
  ++s->line;
  skip_blanks(s);
  while (skip_empty_and_comments(s)) {
  }
  // The message is reset per command, while the other fields keep earlier contents unless the
  // command sets them.
  cmd->message[0] = '\0';
  if (at_end(s)) {
    cmd->line = s->line;
    // The end of the text acts as a Q without a message. The position stays put, so another call
    // gives Q again.
    cmd->letter = 'Q';
    return BUS_OK;
  }
  char letter = at(s, s->pos);
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // strchr also matches the terminating NUL of the list, hence the separate test.
  if (!std::strchr("ACDQRW", letter) || letter == '\0') return unknown_command(s, err);
  ++s->pos;
  cmd->line = s->line;
  cmd->letter = letter;
  int r = BUS_OK;
  int32_t v = 0;
  switch (letter) {
    case 'A': {
      if ((r = parse_int(s, 0, 1, &v, err)) != BUS_OK) return r;
      if (v < 0 || v > 0xff) {
        *err =
            format("Syntax error line #%u, device address 0x%x is out of range\n", s->line, static_cast<unsigned>(v));
        return BUS_E_SYNTAX;
      }
      cmd->address = static_cast<uint32_t>(v);
      int32_t type = 0;
      // The device type is optional and defaults to 0, which overwrites whatever values[0] held.
      if (!values_end(s, false) && (r = parse_int(s, 0, 2, &type, err)) != BUS_OK) return r;
      if (type < 0 || type > 0xff) {
        *err = format("Syntax error line #%u, device type %d is out of range\n", s->line, type);
        return BUS_E_SYNTAX;
      }
      cmd->values[0] = static_cast<uint8_t>(type);
      break;
    }
    case 'C':
    case 'W': {
      if ((r = parse_int(s, 0, 1, &v, err)) != BUS_OK) return r;
      cmd->address = static_cast<uint32_t>(v);
      // For C, a quote at the start of a token ends the values and begins the message. For W it
      // goes to parse_int and is an error.
      if ((r = parse_values(s, cmd->values, &cmd->count, 2, letter == 'C', err)) != BUS_OK) return r;
      if (letter == 'C' && starts_string(s) && (r = parse_message(s, cmd, err)) != BUS_OK) return r;
      break;
    }
    case 'D': {
      uint32_t n = 0;
      skip_blanks(s);
      while (!values_end(s, false)) {
        if (n == BUS_MAX_VALUES) return too_many(s, err);
        // Delays are decimal and keep their 32 bits, unlike the byte values of C and W.
        if ((r = parse_int(s, 10, static_cast<int>(n) + 2, &cmd->delays[n], err)) != BUS_OK) return r;
        ++n;
      }
      cmd->count = n;
      break;
    }
    case 'R': {
      if ((r = parse_int(s, 0, 1, &v, err)) != BUS_OK) return r;
      cmd->address = static_cast<uint32_t>(v);
      if ((r = parse_int(s, 0, 1, &v, err)) != BUS_OK) return r;
      // A negative size becomes a huge unsigned number, so the single check below refuses it too:
      // -1 turns into 4294967295.
      cmd->count = static_cast<uint32_t>(v);
      if (cmd->count > BUS_MAX_VALUES) {
        *err = format("Syntax error line #%u, read size %u is more than %u\n", s->line, cmd->count, BUS_MAX_VALUES);
        return BUS_E_SYNTAX;
      }
      if (values_end(s, false)) break;
      if (!starts_string(s))
        return syntax_error(s, s->pos, format("Syntax error line #%u, expected string as argument %d\n", s->line, 2),
                            err);
      if ((r = parse_message(s, cmd, err)) != BUS_OK) return r;
      break;
    }
    case 'Q': {
      skip_blanks(s);
      if (values_end(s, false)) break;
      if (!starts_string(s))
        return syntax_error(s, s->pos, format("Syntax error line #%u, expected string as argument %d\n", s->line, 1),
                            err);
      if ((r = parse_message(s, cmd, err)) != BUS_OK) return r;
      break;
    }
  }
  // Runs before the caller gets BUS_OK, so a command with stray text behind it is reported as an
  // error instead of being executed.
  return parse_tail(s, err);
}

int SPI_ParseNextCommand(BusScript* s, SpiScriptCommand* cmd, std::string* err) {
  s->dialect = BUS_DIALECT_SPI;
  ++s->line;
  skip_blanks(s);
  while (skip_empty_and_comments(s)) {
  }
  cmd->message = nullptr;
  if (at_end(s)) {
    cmd->line = s->line;
    cmd->letter = 'Q';
    return BUS_OK;
  }
  char letter = at(s, s->pos);
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (!std::strchr("AQRW", letter) || letter == '\0') return unknown_command(s, err);
  ++s->pos;
  cmd->line = s->line;
  cmd->letter = letter;
  int r = BUS_OK;
  int32_t v = 0;
  switch (letter) {
    case 'A':
    case 'R':
    case 'W': {
      if ((r = parse_int(s, 0, 1, &v, err)) != BUS_OK) return r;
      // As unsigned, a negative bit count exceeds BUS_MAX_BITS (2048, the 256 value bytes) and is
      // refused.
      cmd->bits = static_cast<uint32_t>(v);
      if (cmd->bits > BUS_MAX_BITS) {
        *err = format("Syntax error line #%u, bit count %u is more than %u\n", s->line, cmd->bits, BUS_MAX_BITS);
        return BUS_E_SYNTAX;
      }
      // R takes no values, so extra text on its line fails in parse_tail.
      if (letter != 'R' && (r = parse_values(s, cmd->values, nullptr, 2, false, err)) != BUS_OK) return r;
      break;
    }
    case 'Q': {
      skip_blanks(s);
      if (values_end(s, false)) break;
      if (!starts_string(s))
        return syntax_error(s, s->pos, format("Syntax error line #%u, expected string as argument %d\n", s->line, 1),
                            err);
      size_t first = 0, last = 0;
      if ((r = scan_string(s, &first, &last, err)) != BUS_OK) return r;
      // The message stays in the text; nothing after it is read.
      s->text[last] = '\0';
      // Points into the script's own string: it is valid only while that text is neither changed
      // nor destroyed.
      cmd->message = s->text.c_str() + first;
      return BUS_OK;
    }
  }
  return parse_tail(s, err);
}

// Stores pointers into argv, not copies. args->script must be null on entry, since that is how the
// first plain argument is told from a surplus one.
int BUS_ParseArgs(int argc, char** argv, BusArgs* args, void (*usage)()) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-d") == 0 || std::strcmp(a, "--dev") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "Option %s needs an argument\n", a);
        usage();
        return BUS_E_SYSTEM;
      }
      args->dev = argv[++i];
    } else if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0) {
      args->verbose = 1;
    } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      // Acts at once: arguments after -h are not examined.
      usage();
      return 1;
    } else if (a[0] == '-') {
      std::fprintf(stderr, "Unknown option %s\n", a);
      usage();
      return BUS_E_SYSTEM;
    } else if (!args->script) {
      args->script = a;
    } else {
      std::fprintf(stderr, "What is %s ? Check the number of arguments\n", a);
      usage();
      return BUS_E_SYSTEM;
    }
  }
  if (!args->script) {
    std::fprintf(stderr, "Missing script name that is mandatory\n");
    usage();
    return BUS_E_SYSTEM;
  }
  return 0;
}

int BUS_ExitStatus(long status) {
  // Small negative codes pass through: BUS_E_SYNTAX (-3) reaches a POSIX shell as 253.
  if (status > 255 || status < -255) return 255;
  return static_cast<int>(status);
}
