// Debug trace: messages of at most 2047 characters to the debug output, which
// on this host is standard error when CLIENT_DEBUG is set (and nothing
// otherwise).
#pragma once

#pragma GCC visibility push(hidden)   // linked into each client library, never exported

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugTraceTime(int hour, int minute, int second, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The debug output itself: the text as it stands.
void DebugOutput(const char* text);

#pragma GCC visibility pop
