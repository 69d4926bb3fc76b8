/*
 * Formats, converts, splits and replaces strings, building each result in a string of its own.
 * Conversions between the ANSI code page and wide text go through UTF-8, so the UTF-8 coder and
 * decoder here serve both routes. Splitting and replacing are templates shared by the narrow and
 * wide functions. Malformed characters are replaced rather than reported, while formatting reports
 * failure through its return value.
 */
#include "string_util.h"

#include "code_set.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
// Ends the doubling in FormatStringW: from 256 characters, 18 doublings reach this size.
constexpr size_t kMaxWideFormat = size_t(64) << 20; // characters

void PutUtf8(std::string& out, uint32_t c)
{
    if (c >= 0xD800 && c <= 0xDFFF)
        c = kReplacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
        out += char(0xE0 | c >> 12);
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        // The replacement takes the three-byte branch, so this recursion ends after one step.
        PutUtf8(out, kReplacement);
    }
}

template <typename S>
std::vector<S> Split(const typename S::value_type* text, typename S::value_type separator)
{
    std::vector<S> fields;
    if (!text)
        return fields;
    S field;
    for (const auto* p = text; *p; ++p) {
        if (*p == separator) {
            fields.push_back(std::move(field));
            // A moved-from string has no specified content, so it is emptied before the next
            // field. "a,,b," gives "a", "" and "b".
            field.clear();
        } else {
            field += *p;
        }
    }
    if (!field.empty())
        fields.push_back(std::move(field));
    return fields;
}

template <typename S>
S Replace(const S& text, const S& from, const S& to)
{
    // find would match an empty string at the same place again and again, and the loop would not
    // end.
    if (from.empty())
        return text;
    S out;
    size_t at = 0;
    for (;;) {
        size_t hit = text.find(from, at);
        if (hit == S::npos)
            break;
        out.append(text, at, hit - at);
        out += to;
        // Goes on after the match in the source, so inserted text is not searched: "aaa" with "aa"
        // replaced by "a" gives "aa".
        at = hit + from.size();
    }
    out.append(text, at, S::npos);
    return out;
}

} // namespace

int FormatStringV(std::string& out, const char* format, va_list args)
{
    // Cleared before the arguments are read, so none of them may point into out.
    out.clear();
    if (!format)
        return 0;
    va_list measure;
    // Measuring uses up an argument list, and the text needs two passes, so the first one runs on
    // a copy.
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return -1;
    out.resize(size_t(n));
    // The extra character is the terminating NUL, which lands on the string's own terminator.
    std::vsnprintf(out.data(), size_t(n) + 1, format, args);
    return n;
}

int FormatString(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = FormatStringV(out, format, args);
    va_end(args);
    return n;
}

int FormatStringW(std::wstring& out, const wchar_t* format, ...)
{
    out.clear();
    if (!format)
        return 0;
    // vswprintf cannot measure: grow until the text fits.
    std::wstring buffer(256, L'\0');
    // The argument list is started anew on each turn because every attempt uses it up.
    for (;;) {
        va_list args;
        va_start(args, format);
        int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && size_t(n) < buffer.size()) {
            buffer.resize(size_t(n));
            out = std::move(buffer);
            return n;
        }
        if (buffer.size() >= kMaxWideFormat)
            return -1; // a bad format (or an unconvertible %s) never fits
        buffer.resize(buffer.size() * 2);
    }
}

std::string WideToUtf8(const wchar_t* text, size_t length)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(length);
    // Each wchar_t counts as a whole code point, so a surrogate pair gives two replacement
    // characters, not one character.
    for (size_t i = 0; i < length; ++i)
        PutUtf8(out, uint32_t(text[i]));
    return out;
}

std::string WideToUtf8(const wchar_t* text)
{
    return text ? WideToUtf8(text, std::wcslen(text)) : std::string();
}

std::wstring Utf8ToWide(const char* text, size_t length)
{
    std::wstring out;
    if (!text)
        return out;
    auto p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char b = p[i];
        uint32_t c;
        size_t need;
        // The smallest value that needs this many bytes. E0 80 80 decodes to 0, below 0x800, and
        // is refused as overlong.
        uint32_t min;
        if (b < 0x80) {
            out += wchar_t(b);
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F, need = 1, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F, need = 2, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07, need = 3, min = 0x10000;
        } else {
            // A stray continuation byte or an impossible lead (C0, C1, F5 and up) costs one byte
            // and gives one replacement.
            out += kReplacement;
            ++i;
            continue;
        }
        // k counts the bytes taken, lead included, and stops at the first that is no continuation.
        // E2 82 followed by "A" gives one replacement for two bytes, and "A" is then read by
        // itself.
        size_t k = 1;
        for (; k <= need && i + k < length && (p[i + k] & 0xC0) == 0x80; ++k)
            c = c << 6 | (p[i + k] & 0x3F);
        if (k <= need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += kReplacement; // the lead and the continuation bytes read
            i += k;
            continue;
        }
        out += wchar_t(c);
        i += k;
    }
    return out;
}

std::wstring Utf8ToWide(const char* text)
{
    return text ? Utf8ToWide(text, std::strlen(text)) : std::wstring();
}

std::wstring AnsiToWide(const char* text)
{
    if (!text)
        return {};
    if (AnsiIsUtf8())
        return Utf8ToWide(text);
    std::string utf8;
    // The target code set comes first, the source second.
    if (!ConvertCodeSet("UTF-8", GetAnsiCodeSet().c_str(), text, utf8))
        return Utf8ToWide(text); // an unknown code set: read the text as UTF-8
    return Utf8ToWide(utf8.data(), utf8.size());
}

std::string WideToAnsi(const wchar_t* text)
{
    if (!text)
        return {};
    std::string utf8 = WideToUtf8(text);
    if (AnsiIsUtf8())
        return utf8;
    std::string ansi;
    // If the conversion fails, the caller gets the UTF-8 text rather than nothing.
    if (!ConvertCodeSet(GetAnsiCodeSet().c_str(), "UTF-8", utf8, ansi))
        return utf8;
    return ansi;
}

std::vector<std::string> SplitString(const char* text, char separator)
{
    return Split<std::string>(text, separator);
}

std::vector<std::wstring> SplitStringW(const wchar_t* text, wchar_t separator)
{
    return Split<std::wstring>(text, separator);
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to)
{
    return Replace(text, from, to);
}

std::string ReplaceAll(const char* text, const char* from, const char* to)
{
    if (!text)
        return {};
    // A null from counts as empty and leaves the text unchanged; a null to deletes the matches.
    return Replace<std::string>(text, from ? from : "", to ? to : "");
}

std::wstring ReplaceAllW(const std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    return Replace(text, from, to);
}

std::wstring ReplaceAllW(const wchar_t* text, const wchar_t* from, const wchar_t* to)
{
    if (!text)
        return {};
    return Replace<std::wstring>(text, from ? from : L"", to ? to : L"");
}
