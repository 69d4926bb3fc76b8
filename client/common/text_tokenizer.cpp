/*
 * Reads NUL-terminated text through a cursor and copies the pieces it reads into a growing heap
 * buffer, the token. The text is not copied, so the caller must keep it alive while the tokenizer
 * uses it. Movers change only the cursor, successful readers replace the token and advance, and
 * the prefix and span tests change neither. Readers stop in front of a delimiter, so a caller
 * usually steps over it with a mover before the next read.
 */
#include "text_tokenizer.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kDefaultTokenSize = 8192;

// Runs at compile time. For the three conditions below entry 0 stays 0, so a loop that continues
// while DigitStops is set ends at the NUL by itself.
template <typename Pred>
constexpr std::array<unsigned char, 256> MakeStops(Pred pred)
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = pred(i) ? 1 : 0;
    return t;
}

constexpr auto kLineEnd = MakeStops([](int c) { return c == 13 || c == 10; });
constexpr auto kSpace = MakeStops([](int c) { return (c >= 9 && c <= 13) || c == 32; });
constexpr auto kDigit = MakeStops([](int c) { return c >= '0' && c <= '9'; });

// The first byte is set so that the token is a valid empty string before any read. The memory
// comes from malloc because PutTokenChar resizes it with realloc.
char* AllocateToken(int size)
{
    auto p = static_cast<char*>(std::malloc(size_t(size)));
    if (!p)
        throw std::bad_alloc();
    p[0] = 0;
    return p;
}

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

// The exported tables are plain arrays (callers index and pass them); their
// values come from the generators above.
#define R4(t, b) t[b], t[b + 1], t[b + 2], t[b + 3]
#define R16(t, b) R4(t, b), R4(t, b + 4), R4(t, b + 8), R4(t, b + 12)
#define R64(t, b) R16(t, b), R16(t, b + 16), R16(t, b + 32), R16(t, b + 48)
// Expands to the 256 elements as a comma-separated list, since a plain array cannot be initialized
// from a std::array.
#define R256(t) R64(t, 0), R64(t, 64), R64(t, 128), R64(t, 192)
const unsigned char LineEndStops[256] = {R256(kLineEnd)};
const unsigned char SpaceStops[256] = {R256(kSpace)};
const unsigned char DigitStops[256] = {R256(kDigit)};
#undef R256
#undef R64
#undef R16
#undef R4

CTextTokenizer::CTextTokenizer() : m_token(AllocateToken(kDefaultTokenSize)), m_tokenCapacity(kDefaultTokenSize)
{}

CTextTokenizer::CTextTokenizer(const char* text) : m_cursor(text)
{
    // Room for the whole text, its NUL and one spare byte, so reading this text need not grow the
    // token. A text of 10000 characters gets 10002 bytes, while one of 100 gets the default 8192.
    size_t want = text ? std::strlen(text) + 2 : 0;
    if (want > size_t(INT_MAX))
        want = INT_MAX;
    m_tokenCapacity = want > size_t(kDefaultTokenSize) ? int(want) : kDefaultTokenSize;
    m_token = AllocateToken(m_tokenCapacity);
}

CTextTokenizer::~CTextTokenizer()
{
    std::free(m_token);
}

void CTextTokenizer::SetText(const char* text)
{
    if (text)
        m_cursor = text;
}

// Writes one character and grows the token when needed, to position plus old capacity: a write at
// 8192 into 8192 bytes gives 16384. It adds no NUL, so each reader has to finish with one.
void CTextTokenizer::PutTokenChar(int position, char c)
{
    if (position < 0)
        return;
    if (position >= m_tokenCapacity) {
        long long grown = (long long)position + m_tokenCapacity;
        if (grown > INT_MAX) {
            // Index INT_MAX would need one byte more than the largest capacity, so that character
            // is dropped.
            if (position == INT_MAX)
                return;
            grown = INT_MAX;
        }
        // The result goes into a local first: if realloc fails, m_token still owns the old block
        // and the destructor can free it.
        void* p = std::realloc(m_token, size_t(grown));
        if (!p)
            throw std::bad_alloc();
        m_token = static_cast<char*>(p);
        m_tokenCapacity = int(grown);
    }
    m_token[position] = c;
}

// Stops counting at atMost, so checking a short prefix does not scan the whole text.
int CTextTokenizer::Remaining(int atMost) const
{
    int n = 0;
    if (m_cursor)
        while (n < atMost && m_cursor[n])
            ++n;
    return n;
}

int CTextTokenizer::NextLine()
{
    if (!m_cursor)
        return 0;
    const char* p = m_cursor;
    while (*p && !LineEndStops[(unsigned char)*p])
        ++p;
    while (*p && LineEndStops[(unsigned char)*p])
        ++p;
    m_cursor = p;
    return *p != 0;
}

// Returns 0 both when c is missing and when it was the last character, as nothing is left to read
// in either case. For c = 0 the cursor stops on the NUL and does not pass it.
int CTextTokenizer::SkipPast(char c)
{
    if (!m_cursor)
        return 0;
    const char* p = m_cursor;
    while (*p && *p != c)
        ++p;
    if (*p)
        ++p;
    m_cursor = p;
    return *p != 0;
}

int CTextTokenizer::StartsWith(const char* s) const
{
    if (!s)
        return 0;
    size_t n = std::strlen(s);
    return n > size_t(INT_MAX) ? 0 : StartsWithN(s, int(n));
}

int CTextTokenizer::StartsWithN(const char* s, int n) const
{
    // Knowing that n characters are left lets the loop below index without looking for the NUL.
    if (!m_cursor || !s || n < 0 || Remaining(n) < n)
        return 0;
    for (int i = 0; i < n; ++i)
        if (FoldAscii(m_cursor[i]) != FoldAscii(s[i]))
            return 0;
    return 1;
}

void CTextTokenizer::ReadChars(int n)
{
    // Checked before the first write, so a short text leaves the old token and the cursor intact.
    if (n < 0 || Remaining(n) < n)
        return;
    for (int i = 0; i < n; ++i)
        PutTokenChar(i, m_cursor[i]);
    PutTokenChar(n, 0);
    if (n > 0)
        m_cursor += n;
}

// Null stops mean reading to the end of the text. If the cursor already stands on a stop, the
// token becomes empty and the cursor stays.
void CTextTokenizer::ReadUntilAny(const unsigned char* stops)
{
    int n = 0;
    if (m_cursor) {
        const char* p = m_cursor;
        while (*p && !(stops && stops[(unsigned char)*p]))
            PutTokenChar(n++, *p++);
        m_cursor = p;
    }
    PutTokenChar(n, 0);
}

void CTextTokenizer::ReadUntil(char c)
{
    int n = 0;
    if (m_cursor) {
        const char* p = m_cursor;
        while (*p && *p != c)
            PutTokenChar(n++, *p++);
        m_cursor = p;
    }
    PutTokenChar(n, 0);
}

int CTextTokenizer::ReadInt()
{
    int n = 0;
    int value = 0;
    if (m_cursor) {
        const char* p = m_cursor;
        while (DigitStops[(unsigned char)*p]) {
            int d = *p - '0';
            // Tests before multiplying, so int cannot overflow. With value 214748364 the digit 7
            // still fits and gives 2147483647, but for 8 the bound is 214748363 and the value
            // saturates.
            value = value > (INT_MAX - d) / 10 ? INT_MAX : value * 10 + d;
            PutTokenChar(n++, *p++);
        }
        m_cursor = p;
    }
    PutTokenChar(n, 0);
    return value;
}

float CTextTokenizer::ReadFloat()
{
    int n = 0;
    float value = 0.0f;
    if (m_cursor) {
        const char* p = m_cursor;
        while (DigitStops[(unsigned char)*p]) {
            value = value * 10.0f + float(*p - '0');
            PutTokenChar(n++, *p++);
        }
        if (*p == '.') {
            PutTokenChar(n++, *p++);
            float factor = 0.1f;
            while (DigitStops[(unsigned char)*p]) {
                // Each digit after the point weighs a tenth of the one before: ".25" adds 2 * 0.1
                // and 5 * 0.01. Neither a sign nor an exponent is read.
                value += float(*p - '0') * factor;
                factor *= 0.1f;
                PutTokenChar(n++, *p++);
            }
        }
        m_cursor = p;
    }
    PutTokenChar(n, 0);
    return value;
}

int CTextTokenizer::SpanToDelimiter(char* destination, const unsigned char* stops) const
{
    // SIZE_MAX means no bound, so the destination must have room for the whole span and its NUL.
    return SpanToDelimiter(destination, destination ? SIZE_MAX : 0, stops);
}

int CTextTokenizer::SpanToDelimiter(char* destination, size_t size, const unsigned char* stops) const
{
    int n = 0;
    if (m_cursor)
        while (m_cursor[n] && !(stops && stops[(unsigned char)m_cursor[n]]) && n < INT_MAX)
            ++n;
    if (destination && size > 0) {
        // Cuts the copy to size - 1 to leave room for the NUL, but the return value stays the full
        // span: a result of size or more tells the caller that text was cut.
        size_t copy = size_t(n) < size ? size_t(n) : size - 1;
        if (copy > 0)
            std::memcpy(destination, m_cursor, copy);
        destination[copy] = 0;
    }
    return n;
}
