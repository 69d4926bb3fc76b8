// Formatted strings, conversions between UTF-8, the ANSI code page and wide
// strings (wchar_t, UTF-32 here), splitting and replacing. A null input gives
// an empty result.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden) // linked into each client library, never exported

// printf-style formatting without a length limit; returns the length, or -1
// (and an empty out) when the format cannot be rendered.
int FormatString(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int FormatStringW(std::wstring& out, const wchar_t* format, ...);
int FormatStringV(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Invalid input (bad UTF-8, surrogates or values beyond U+10FFFF in a wide
// text) becomes U+FFFD.
std::string WideToUtf8(const wchar_t* text);
std::wstring Utf8ToWide(const char* text);
std::string WideToUtf8(const wchar_t* text, size_t length);
std::wstring Utf8ToWide(const char* text, size_t length);

// Through the process's ANSI code page (UTF-8 unless SetAnsiCodeSet in
// code_set.h names another). Characters the code page lacks become "?".
std::wstring AnsiToWide(const char* text);
std::string WideToAnsi(const wchar_t* text);

// Every separator ends a field (two in a row give an empty field); the last
// field is added only when it is not empty.
std::vector<std::string> SplitString(const char* text, char separator);
std::vector<std::wstring> SplitStringW(const wchar_t* text, wchar_t separator);

// Replaces every occurrence of from, going on after each inserted
// replacement; an empty from replaces nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);
std::string ReplaceAll(const char* text, const char* from, const char* to);
std::wstring ReplaceAllW(const std::wstring& text, const std::wstring& from, const std::wstring& to);
std::wstring ReplaceAllW(const wchar_t* text, const wchar_t* from, const wchar_t* to);

#pragma GCC visibility pop
