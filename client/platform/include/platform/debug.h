// The debug sink (OutputDebugString).
//
// Debug lines go nowhere unless the environment variable PC_DEBUG is set to
// something other than "" or "0" when the first line is written; then they go
// to stderr. A host may route them elsewhere with SetDebugSink.
#pragma once

namespace pc {

using DebugSink = void (*)(const char* line);

void OutputDebugString(const char* text);
// printf-style; lines are cut at 1023 bytes.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// nullptr: back to the environment's choice.
void SetDebugSink(DebugSink sink);
bool DebugEnabled();

} // namespace pc
