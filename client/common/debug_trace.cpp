/*
 * Formats a message into a fixed buffer on the stack, cutting what does not fit, and passes it to
 * the platform's debug output. Null formats and texts are ignored.
 */
#include "debug_trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug.h"

namespace {

constexpr size_t kMessageSize = 2048; // 2047 characters and the NUL

} // namespace

void DebugOutput(const char* text)
{
    if (text)
        pc::OutputDebugString(text);
}

void DebugTrace(const char* format, ...)
{
    if (!format)
        return;
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    DebugOutput(message);
}

void DebugTraceTime(int hour, int minute, int second, const char* format, ...)
{
    if (!format)
        return;
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Three int values of up to 11 characters, two colons and a blank take at most 36 bytes, so
    // the prefix never cuts the message.
    char line[kMessageSize + 48];
    std::snprintf(line, sizeof line, "%2d:%2d:%2d %s", hour, minute, second, message);
    DebugOutput(line);
}
