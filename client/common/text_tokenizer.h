// CTextTokenizer: a cursor over a NUL-terminated text (not copied, not owned)
// that reads lines, words and numbers into a reusable token buffer, and the
// stop tables its readers take (256 flag bytes indexed by the unsigned byte).
#pragma once

#include <cstddef>

#pragma GCC visibility push(hidden) // linked into each client library, never exported

extern const unsigned char LineEndStops[256]; // CR, LF
extern const unsigned char SpaceStops[256];   // 9..13 and space
extern const unsigned char DigitStops[256];   // '0'..'9'

class CTextTokenizer {
public:
    CTextTokenizer();
    explicit CTextTokenizer(const char* text);
    ~CTextTokenizer();
    CTextTokenizer(const CTextTokenizer&) = delete;
    CTextTokenizer& operator=(const CTextTokenizer&) = delete;

    void SetText(const char* text);

    // The movers return nonzero while text remains. Without a text every
    // reader behaves as at the end of one.
    int NextLine();
    int SkipPast(char c);

    int StartsWith(const char* s) const;
    int StartsWithN(const char* s, int n) const;

    void ReadChars(int n);
    void ReadUntilAny(const unsigned char* stops);
    void ReadUntil(char c);
    int ReadInt(); // saturates at INT_MAX
    float ReadFloat();

    // Counts the characters from the cursor (which stays) up to the end or the
    // first stop; with a destination copies them there and NUL-terminates.
    int SpanToDelimiter(char* destination, const unsigned char* stops) const;
    // The same, writing at most size - 1 characters and the NUL; the count is
    // that of the whole span.
    int SpanToDelimiter(char* destination, size_t size, const unsigned char* stops) const;

    const char* GetToken() const { return m_token; }
    const char* GetCursor() const { return m_cursor; }

    void PutTokenChar(int position, char c);

private:
    int Remaining(int atMost) const;

    const char* m_cursor = nullptr;
    char* m_token = nullptr;
    int m_tokenCapacity = 0;
};

#pragma GCC visibility pop
