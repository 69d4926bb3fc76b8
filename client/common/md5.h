// MD5 of RFC 1321. Callers that need text write the 16 digest bytes as 32
// lower-case hexadecimal digits themselves.
#pragma once

#include <cstdint>

#pragma GCC visibility push(hidden) // linked into each client library, never exported

struct MD5Context {
    uint32_t state[4];
    uint32_t count[2]; // bits, low word first
    unsigned char buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, unsigned int length);
// Writes the digest and clears the context.
void MD5Final(unsigned char digest[16], MD5Context* context);

#pragma GCC visibility pop
