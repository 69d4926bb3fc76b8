// Debug trace: messages of at most 2047 characters to the debug output: the
// platform layer's debug sink (standard error when PC_DEBUG is set, nothing
// otherwise, or the sink a host installed).
#pragma once

#pragma GCC visibility push(hidden) // linked into each client library, never exported

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugTraceTime(int hour, int minute, int second, const char* format, ...) __attribute__((format(printf, 4, 5)));

// The debug output itself: the text as it stands.
void DebugOutput(const char* text);

#pragma GCC visibility pop
