/*
 * Finds a byte pattern by comparing from its last byte backwards and jumping ahead by a distance
 * looked up for the text byte under that last position. One template does the work; the three
 * public functions choose how bytes are compared and whether a NUL ends the scan. No state
 * outlives a call, so searches may run in parallel.
 */
#include "string_search.h"

namespace {

inline unsigned char Same(unsigned char c)
{
    return c;
}
// Folds ASCII letters only; bytes from 0x80 up must match exactly, whatever the code page.
inline unsigned char Fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

template <unsigned char (*Key)(unsigned char), bool StopAtNul>
int Horspool(const unsigned char* text, int textLength, const unsigned char* pattern, int patternLength)
{
    // An empty pattern is never found.
    if (!text || !pattern || patternLength <= 0 || textLength < patternLength)
        return -1;
    if (patternLength == 1) {
        unsigned char want = Key(pattern[0]);
        for (int i = 0; i < textLength; ++i)
            if (Key(text[i]) == want)
                return i;
        return -1;
    }
    int shift[256];
    for (int& s : shift)
        s = patternLength;
    // The last byte is left out, or its shift would be 0 and the scan would stand still. For
    // "abcab" the shifts are a=1, b=3, c=2 and 5 for other bytes; later occurrences overwrite
    // earlier ones.
    for (int p = 0; p <= patternLength - 2; ++p)
        shift[Key(pattern[p])] = patternLength - 1 - p;

    const unsigned char last = Key(pattern[patternLength - 1]);
    int pos = patternLength - 1;
    while (pos < textLength) {
        unsigned char c = text[pos];
        if (StopAtNul && c == 0)
            return -1;
        unsigned char k = Key(c);
        if (k == last) {
            int i = 1;
            while (i < patternLength && Key(text[pos - i]) == Key(pattern[patternLength - 1 - i]))
                ++i;
            if (i == patternLength)
                return pos - patternLength + 1;
        }
        // Compared before adding, so pos cannot overflow near the largest int.
        if (shift[k] > textLength - pos) // the next position would pass the end
            break;
        pos += shift[k];
    }
    return -1;
}

} // namespace

int FindString(const char* text, int textLength, const char* pattern, int patternLength)
{
    return Horspool<Same, true>(reinterpret_cast<const unsigned char*>(text), textLength,
                                reinterpret_cast<const unsigned char*>(pattern), patternLength);
}

int FindStringNoCase(const char* text, int textLength, const char* pattern, int patternLength)
{
    return Horspool<Fold, true>(reinterpret_cast<const unsigned char*>(text), textLength,
                                reinterpret_cast<const unsigned char*>(pattern), patternLength);
}

int FindBytes(const void* text, int textLength, const void* pattern, int patternLength)
{
    return Horspool<Same, false>(static_cast<const unsigned char*>(text), textLength,
                                 static_cast<const unsigned char*>(pattern), patternLength);
}
