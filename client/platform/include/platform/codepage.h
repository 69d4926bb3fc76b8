// Code-page conversion (MultiByteToWideChar / WideCharToMultiByte) through
// iconv.
//
// Wide strings are wchar_t (UTF-32 here). Code page 0 (kCpAcp), the "ANSI"
// code page, is UTF-8 unless the process names another iconv code set: with
// SetAnsiCodeSet(), or else with the environment variable
// PC_ANSI_CODESET (for example "CP949"), read at the first conversion.
// Numeric Windows code pages map to iconv code sets (65001 UTF-8, 949 CP949,
// 1252 CP1252, 932 CP932, 936 GBK, 950 BIG5, 1200 UTF-16LE, 1201 UTF-16BE,
// 20127 ASCII, 28591 ISO-8859-1, 51949 EUC-KR). Invalid input is not an
// error: each bad sequence becomes U+FFFD towards wide text and '?' towards
// bytes, as the original does without its strict flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

enum : std::uint32_t {
    kCpAcp = 0,
    kCpUtf8 = 65001,
};

// The like-named calls: srcLen -1 converts up to and with the terminating
// NUL; dstLen 0 asks for the size needed. Returns the number of characters
// written (or needed), 0 on failure (unknown code page, dst too small).
int MultiByteToWide(std::uint32_t codePage, const char* src, int srcLen, wchar_t* dst, int dstLen);
int WideToMultiByte(std::uint32_t codePage, const wchar_t* src, int srcLen, char* dst, int dstLen);

std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// Bytes in one iconv code set to another ("UTF-16LE" -> "UTF-8", "EUC-KR"
// -> "UTF-8", ...), bad sequences replaced; nullopt for an unknown code set.
std::optional<std::string> ConvertCodeSet(std::string_view bytes, const char* from, const char* to);

// The iconv code set of a Windows code page (kCpAcp: the ANSI code set);
// nullptr when unknown.
const char* CodeSetOfCodePage(std::uint32_t codePage);
// Names the ANSI code set for the whole process (nullptr: back to UTF-8 or
// the environment's); false when iconv does not know it.
bool SetAnsiCodeSet(const char* iconvCodeSet);

} // namespace pc
