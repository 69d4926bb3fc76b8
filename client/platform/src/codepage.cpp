// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Code-page conversion through iconv.
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pc {

namespace {

// Converts text between code sets with iconv, putting a replacement in place of input that is
// malformed or that the target cannot hold. The public calls choose the code set names, ToWide and
// FromWide treat wide text as raw WCHAR_T bytes, and Convert runs the loop beneath them. The mutex
// guards the shared choice of the ANSI set, which is made on first use and kept until
// SetAnsiCodeSet changes or clears it.
std::mutex g_ansiMu;
std::string g_ansiSet;      // empty: not chosen yet
bool g_ansiChosen = false;

bool KnownCodeSet(const char* name) {
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Returns a copy, so the name stays valid after the lock is gone. The environment is consulted
// only when no choice stands; a missing, empty or unknown name falls back to UTF-8.
std::string AnsiSet() {
  std::lock_guard<std::mutex> lock(g_ansiMu);
  if (!g_ansiChosen) {
    g_ansiChosen = true;
    const char* env = std::getenv("PC_ANSI_CODESET");
    g_ansiSet = (env != nullptr && env[0] != '\0' && KnownCodeSet(env)) ? env : "UTF-8";
  }
  return g_ansiSet;
}

// Bytes of one code unit of a code set, for skipping a bad one.
std::size_t UnitSize(const char* set) {
  if (strncasecmp(set, "UTF-16", 6) == 0 || strncasecmp(set, "UCS-2", 5) == 0) return 2;
  if (strncasecmp(set, "UTF-32", 6) == 0 || strncasecmp(set, "UCS-4", 5) == 0 ||
      strcasecmp(set, "WCHAR_T") == 0)
    return 4;
  return 1;
}

bool IsUtf8(const char* set) {
  return strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0;
}

// Bytes of the UTF-8 sequence at p: the lead and the continuation bytes that
// follow it, at most as many as the lead announces (one character that the
// target cannot represent is one replacement, not one per byte).
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
  // For E2 82 41 the lead asks for 3 bytes, but 41 is no continuation byte, so the length is 2. A
  // stray byte such as 80 or FF counts as 1, and the length stays within left, which must be at
  // least 1.
  std::size_t want = 1;
  if (p[0] >= 0xC2 && p[0] <= 0xDF)
    want = 2;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF)
    want = 3;
  else if (p[0] >= 0xF0 && p[0] <= 0xF4)
    want = 4;
  std::size_t n = 1;
  while (n < want && n < left && (p[n] & 0xC0) == 0x80) ++n;
  return n;
}

// Converts in to out; each bad or unconvertible input unit becomes
// replacement (already in the target code set). False for an unknown set.
bool Convert(const char* from, const char* to, const char* in, std::size_t inLen,
             const std::string& replacement, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const std::size_t unit = UnitSize(from);
  const bool fromUtf8 = IsUtf8(from);
  out->clear();
  char* src = const_cast<char*>(in);
  std::size_t left = inLen;
  char chunk[4096];
  while (left > 0) {
    char* dst = chunk;
    std::size_t room = sizeof chunk;
    std::size_t r = iconv(cd, &src, &left, &dst, &room);
    int err = (r == static_cast<std::size_t>(-1)) ? errno : 0;
    // iconv may have converted part of the input before it stopped, so its output is kept before
    // the error is looked at. With E2BIG only the chunk is full, and the loop goes on from the
    // advanced src.
    out->append(chunk, static_cast<std::size_t>(dst - chunk));
    if (err == 0 || err == E2BIG) continue;
    if (err == EILSEQ) {  // bad input, or not representable in the target
      out->append(replacement);
      std::size_t skip = fromUtf8 ? Utf8SequenceLength(reinterpret_cast<unsigned char*>(src), left)
                                  : (unit < left ? unit : left);
      // At least one byte is skipped, so the loop makes progress: A, FF, B in UTF-8 gives A, one
      // replacement, B.
      src += skip;
      left -= skip;
      continue;
    }
    if (err == EINVAL) out->append(replacement);  // a sequence cut at the end
    break;
  }
  char* dst = chunk;
  std::size_t room = sizeof chunk;
  iconv(cd, nullptr, nullptr, &dst, &room);  // back to the initial shift state
  out->append(chunk, static_cast<std::size_t>(dst - chunk));
  iconv_close(cd);
  return true;
}

std::string WideReplacement() {
  const wchar_t r = 0xFFFD;
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

bool ToWide(const char* set, const char* in, std::size_t len, std::wstring* out) {
  std::string bytes;
  if (!Convert(set, "WCHAR_T", in, len, WideReplacement(), &bytes)) return false;
  out->assign(bytes.size() / sizeof(wchar_t), L'\0');
  if (!out->empty()) std::memcpy(out->data(), bytes.data(), out->size() * sizeof(wchar_t));
  return true;
}

bool FromWide(const char* set, const wchar_t* in, std::size_t len, std::string* out) {
  // The replacement must already be in the target's encoding: for UTF-16LE the question mark
  // becomes the two bytes 3F 00.
  std::string rep;
  if (!Convert("UTF-8", set, "?", 1, "", &rep)) return false;
  return Convert("WCHAR_T", set, reinterpret_cast<const char*>(in), len * sizeof(wchar_t), rep,
                 out);
}

}  // namespace

const char* CodeSetOfCodePage(std::uint32_t codePage) {
  switch (codePage) {
    case kCpAcp: {
      // The pointer stays good until the same thread asks for the ANSI set again; the other names
      // are literals.
      static thread_local std::string set;
      set = AnsiSet();
      return set.c_str();
    }
    case kCpUtf8: return "UTF-8";
    case 949: return "CP949";
    case 1252: return "CP1252";
    case 932: return "CP932";
    case 936: return "GBK";
    case 950: return "BIG5";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 51949: return "EUC-KR";
    default: return nullptr;
  }
}

bool SetAnsiCodeSet(const char* iconvCodeSet) {
  std::lock_guard<std::mutex> lock(g_ansiMu);
  // Null forgets the choice, so the next use reads the environment again.
  if (iconvCodeSet == nullptr) {
    g_ansiChosen = false;
    return true;
  }
  if (!KnownCodeSet(iconvCodeSet)) return false;
  g_ansiSet = iconvCodeSet;
  g_ansiChosen = true;
  return true;
}

// A negative srcLen takes in the terminator, so "ab" with -1 yields 3; with an explicit length no
// terminator is added. A dstLen of 0 only asks for the size, and a dst that is too small gets
// nothing and yields 0.
int MultiByteToWide(std::uint32_t codePage, const char* src, int srcLen, wchar_t* dst,
                    int dstLen) {
  const char* set = CodeSetOfCodePage(codePage);
  if (set == nullptr || src == nullptr || dstLen < 0) return 0;
  std::size_t len = srcLen < 0 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLen);
  std::wstring w;
  if (!ToWide(set, src, len, &w)) return 0;
  if (dstLen == 0) return static_cast<int>(w.size());
  if (static_cast<std::size_t>(dstLen) < w.size() || dst == nullptr) return 0;
  if (!w.empty()) std::memcpy(dst, w.data(), w.size() * sizeof(wchar_t));
  return static_cast<int>(w.size());
}

// srcLen counts wide characters, while dstLen and the result count bytes: one Hangul syllable and
// its terminator take 3 in CP949.
int WideToMultiByte(std::uint32_t codePage, const wchar_t* src, int srcLen, char* dst,
                    int dstLen) {
  const char* set = CodeSetOfCodePage(codePage);
  if (set == nullptr || src == nullptr || dstLen < 0) return 0;
  std::size_t len = srcLen < 0 ? std::wcslen(src) + 1 : static_cast<std::size_t>(srcLen);
  std::string b;
  if (!FromWide(set, src, len, &b)) return 0;
  if (dstLen == 0) return static_cast<int>(b.size());
  if (static_cast<std::size_t>(dstLen) < b.size() || dst == nullptr) return 0;
  if (!b.empty()) std::memcpy(dst, b.data(), b.size());
  return static_cast<int>(b.size());
}

std::wstring AnsiToWide(std::string_view text) {
  std::wstring w;
  ToWide(AnsiSet().c_str(), text.data(), text.size(), &w);
  return w;
}

std::string WideToAnsi(std::wstring_view text) {
  std::string b;
  FromWide(AnsiSet().c_str(), text.data(), text.size(), &b);
  return b;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring w;
  ToWide("UTF-8", text.data(), text.size(), &w);
  return w;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string b;
  FromWide("UTF-8", text.data(), text.size(), &b);
  return b;
}

std::optional<std::string> ConvertCodeSet(std::string_view bytes, const char* from,
                                          const char* to) {
  if (from == nullptr || to == nullptr) return std::nullopt;
  std::string rep;
  // An empty rep means that the target is known but has no U+FFFD, as with ASCII; then a question
  // mark is used.
  if (!Convert("UTF-8", to, "\xEF\xBF\xBD", 3, "", &rep) || rep.empty()) {
    if (!Convert("UTF-8", to, "?", 1, "", &rep)) return std::nullopt;
  }
  std::string out;
  if (!Convert(from, to, bytes.data(), bytes.size(), rep, &out)) return std::nullopt;
  return out;
}

}  // namespace pc
