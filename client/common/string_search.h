// Boyer-Moore-Horspool searches over length-delimited bytes. The result is the
// offset of the first match, or -1. FindString and FindStringNoCase treat the
// text as text: a NUL at an inspected position ends the search. FindBytes is
// for binary data (JPEG parts, RTP payloads): NUL is an ordinary byte.
#pragma once

#pragma GCC visibility push(hidden) // linked into each client library, never exported

int FindString(const char* text, int textLength, const char* pattern, int patternLength);
int FindStringNoCase(const char* text, int textLength, const char* pattern, int patternLength);
int FindBytes(const void* text, int textLength, const void* pattern, int patternLength);

#pragma GCC visibility pop
