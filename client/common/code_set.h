// Conversion between byte code sets through iconv (internal to the library).
// The ANSI code page of this process is UTF-8 unless SetAnsiCodeSet names
// another iconv code set (for example "CP949").
#pragma once

#include <string>
#include <string_view>

#pragma GCC visibility push(hidden) // linked into each client library, never exported

// Converts in from fromCode to toCode. A sequence that cannot be converted
// becomes "?" (or U+FFFD when toCode is UTF-8) and the conversion goes on.
// False when iconv does not know one of the code sets.
bool ConvertCodeSet(const char* toCode, const char* fromCode, std::string_view in, std::string& out);

void SetAnsiCodeSet(const char* name); // null or "" returns to UTF-8
std::string GetAnsiCodeSet();
bool AnsiIsUtf8();

#pragma GCC visibility pop
