// Line and field scanners of the RTSP and HTTP texts the library reads.
#pragma once

// The start of the next line of text, or null. A text of at most one
// character, or one whose first character lies outside "A" to "z", has no
// next line; otherwise the line runs to its first CR or LF, and the next one
// starts after every CR and LF that follow (null when the text ends there).
const char* rtsp_get_next_line(const char* text);

// Formatted scan (sscanf rules) of one line: the text up to its first CR or LF,
// at most TEXTSCAN_LINE_MAX characters. Returns the number of fields read
// (0 when the line is empty or the arguments are null). Every %s and %[
// conversion must carry a width: the lines come from the network.
constexpr int TEXTSCAN_LINE_MAX = 1023;
int rtsp_vscan(const char* line, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// The same scan with a va_list (http_vscan shares it).
int textscan_vscan(const char* line, const char* format, __builtin_va_list args);
