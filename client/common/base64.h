// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once

#pragma GCC visibility push(hidden) // linked into each client library, never exported

// A new NUL-terminated text of 4 * ceil(n / 3) characters on the C heap (the
// caller frees it), or null when it cannot be allocated.
char* Base64Encode(const void* data, int n);

// Decodes in place over the start of text; reads groups of four characters
// while fewer than count have been read and the next one is not NUL. Returns
// the number of bytes, or -1 for a character outside the alphabet, a "="
// before the third place of a group, or a group cut by NUL or by count.
int Base64Decode(char* text, int count);

#pragma GCC visibility pop
