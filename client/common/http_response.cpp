// The tables of this file are laid out by hand, a row a line.
// clang-format off
// Response framing: the header ends at the first blank line (CR LF CR LF,
// LF LF or LF CR LF, whichever comes first); header names are matched up to
// their colon, blanks after it optional. Bodies are plain (Content-Length),
// close-delimited, or chunked with optional extensions and trailer lines.
#include "http_response.h"

#include <atomic>
#include <cstring>
#include <strings.h>

#include "string_search.h"

namespace {

// One limit for all responses in the process, 64 MiB at the start. It is atomic because SetMaxBody
// may run on one thread while another is parsing.
std::atomic<uint32_t> g_maxBody{64u * 1024 * 1024};
constexpr uint32_t kMaxLine = 4096;     // chunk-size and trailer lines
// 15 hexadecimal digits are 60 bits, so a chunk size cannot overflow the 64-bit sum in
// ParseChunked.
constexpr int kMaxChunkDigits = 15;

// a points into a header line and has no terminating NUL, so its length is compared before any
// characters are.
bool EqualsNoCase(const char* a, uint32_t aLength, const char* b) {
    size_t bLength = strlen(b);
    return aLength == bLength && strncasecmp(a, b, bLength) == 0;
}

bool StartsNoCase(const char* a, uint32_t aLength, const char* b) {
    size_t bLength = strlen(b);
    return aLength >= bLength && strncasecmp(a, b, bLength) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void CHttpResponse::SetMaxBody(uint32_t bytes) { g_maxBody.store(bytes); }
uint32_t CHttpResponse::GetMaxBody() { return g_maxBody.load(); }

CHttpResponse::CHttpResponse() = default;

// Must run before the first Parse of each response. closeExpected starts true, so a response with
// neither a length nor a Connection line is read until the peer closes.
void CHttpResponse::Begin(HttpStreamCallback callback, void* userValue, bool headersOnly) {
    statusCode = 0;
    contentLength = 0;
    hasContentLength = false;
    closeExpected = true;
    chunked = false;
    headerComplete = false;
    streamedCount = 0;
    header.Assign(nullptr, 0);
    body.Assign(nullptr, 0);
    m_callback = callback;
    m_userValue = userValue;
    m_headersOnly = headersOnly;
    m_noBody = false;
    m_chunkState = kSizeLine;
    m_chunkLeft = 0;
    m_bodyTotal = 0;
}

// Called again whenever bytes were added to received; what cannot be used yet stays there for the
// next call. After the header it goes straight on to the body, since one read often brings the end
// of the one and the start of the other.
int CHttpResponse::Parse(CByteBuffer& received) {
    if (!headerComplete) {
        int r = ParseHeader(received);
        if (r != kComplete) return r;
        if (m_headersOnly) return kComplete;
        if (m_noBody) {
            received.Assign(nullptr, 0);
            return kComplete;
        }
    }
    return chunked ? ParseChunked(received) : ParsePlain(received);
}

// Tells whether the peer's close cut the response short. A chunked body must have reached its last
// line and a counted one its full length (60 bytes of 100 fail); a body with neither is ended by
// the close itself.
int CHttpResponse::OnClose() const {
    if (!headerComplete) return kFailed;
    if (m_headersOnly || m_noBody) return kComplete;
    if (chunked) return m_chunkState == kDone ? kComplete : kFailed;
    if (hasContentLength && m_bodyTotal < contentLength) return kFailed;
    return kComplete;
}

int CHttpResponse::ParseHeader(CByteBuffer& received) {
    const char* text = reinterpret_cast<const char*>(received.GetData());
    int length = static_cast<int>(received.GetLength());
    if (!text || length == 0) return kMore;
    // The third mark also occurs inside the first: with CR LF CR LF at 40, LF CR LF is found at
    // 41, and both end at 44. Comparing the ends rather than the starts therefore gives the same
    // header length.
    struct { const char* mark; int size; } ends[] = {{"\r\n\r\n", 4}, {"\n\n", 2}, {"\n\r\n", 3}};
    int end = -1;
    for (auto& e : ends) {
        int at = FindBytes(text, length, e.mark, e.size);
        if (at >= 0 && (end < 0 || at + e.size < end)) end = at + e.size;
    }
    // The search starts over on each call because a mark may be split between two reads; the limit
    // stops a header that never ends from growing the buffer.
    if (end < 0) return received.GetLength() > kMaxHeader ? kFailed : kMore;
    if (static_cast<uint32_t>(end) > kMaxHeader) return kFailed;
    // text points into received, so the header is copied out before Remove changes that buffer.
    if (!header.Assign(text, static_cast<uint32_t>(end))) return kFailed;
    received.Remove(0, static_cast<uint32_t>(end));
    headerComplete = true;

    const char* h = reinterpret_cast<const char*>(header.GetData());
    uint32_t size = header.GetLength();
    uint32_t pos = 0;
    // Lines are split at LF and lose one trailing CR, so all the accepted line endings read alike.
    while (pos < size) {
        uint32_t lineEnd = pos;
        while (lineEnd < size && h[lineEnd] != '\n') ++lineEnd;
        uint32_t n = lineEnd - pos;
        if (n > 0 && h[pos + n - 1] == '\r') --n;
        if (n > 0) ReadHeaderLine(h + pos, n);
        pos = lineEnd + 1;
    }
    // These statuses have no body in HTTP, so Parse finishes at the header and does not wait for
    // bytes that will not come.
    if (statusCode == 204 || statusCode == 304 || (statusCode >= 100 && statusCode < 200)) m_noBody = true;
    if (contentLength == UINT32_MAX && hasContentLength) return kFailed;   // unreadable length
    // Refuses a body that is too large before any of it is stored. Streamed bodies are not kept
    // and are exempt; chunked ones are checked chunk by chunk.
    if (!m_callback && !m_headersOnly && hasContentLength && !chunked && contentLength > GetMaxBody())
        return kFailed;
    return kComplete;
}

void CHttpResponse::ReadHeaderLine(const char* line, uint32_t n) {
    // The version is skipped up to the space so its digits are not taken for the status: "HTTP/1.1
    // 404 Not Found" gives 404. Stopping after 9 digits keeps the int from overflowing.
    if (StartsNoCase(line, n, "HTTP")) {
        uint32_t i = 0;
        while (i < n && line[i] != ' ') ++i;
        while (i < n && !(line[i] >= '0' && line[i] <= '9')) ++i;
        int code = 0;
        for (int digits = 0; i < n && line[i] >= '0' && line[i] <= '9' && digits < 9; ++i, ++digits)
            code = code * 10 + (line[i] - '0');
        statusCode = code;
        return;
    }
    const char* colon = static_cast<const char*>(memchr(line, ':', n));
    if (!colon) return;
    uint32_t nameLength = static_cast<uint32_t>(colon - line);
    uint32_t v = nameLength + 1;
    while (v < n && IsBlank(line[v])) ++v;
    uint32_t vEnd = n;
    while (vEnd > v && IsBlank(line[vEnd - 1])) --vEnd;
    const char* value = line + v;
    uint32_t valueLength = vEnd - v;

    if (EqualsNoCase(line, nameLength, "Content-Length")) {
        uint64_t number = 0;
        uint32_t i = 0;
        for (; i < valueLength && value[i] >= '0' && value[i] <= '9'; ++i) {
            number = number * 10 + static_cast<uint64_t>(value[i] - '0');
            // Stopping here keeps the 64-bit number from wrapping on a long run of digits.
            // UINT32_MAX itself marks an unreadable length, so the largest accepted value is
            // 4294967294.
            if (number >= UINT32_MAX) break;
        }
        hasContentLength = true;
        // No digits, trailing junk or a value beyond 32 bits: unreadable.
        contentLength = (i == 0 || i != valueLength || number >= UINT32_MAX) ? UINT32_MAX
                                                                              : static_cast<uint32_t>(number);
    } else if (EqualsNoCase(line, nameLength, "Connection")) {
        // Any other value, such as "keep-alive", clears the flag, which changes where ParsePlain
        // ends a body without a length.
        closeExpected = EqualsNoCase(value, valueLength, "close");
    } else if (EqualsNoCase(line, nameLength, "Content-Type")) {
        int at = FindStringNoCase(value, static_cast<int>(valueLength), "charset=", 8);
        if (at >= 0) {
            const char* cs = value + at + 8;
            uint32_t csLength = valueLength - static_cast<uint32_t>(at) - 8;
            // Only the opening quote needs skipping: the names are matched as prefixes, so a
            // closing quote or further parameters after them do no harm.
            if (csLength > 0 && *cs == '"') ++cs, --csLength;
            if (StartsNoCase(cs, csLength, "utf-8")) charset = 0;
            else if (StartsNoCase(cs, csLength, "utf-16")) charset = 1;
            else if (StartsNoCase(cs, csLength, "euc-kr")) charset = 2;
        }
    } else if (EqualsNoCase(line, nameLength, "Transfer-Encoding")) {
        chunked = EqualsNoCase(value, valueLength, "chunked");
    }
}

// Both body parsers deliver through here. A callback gets a pointer into the receive buffer, which
// the parsers empty or shift afterwards, so it must copy what it wants to keep. m_bodyTotal counts
// in both modes, as the length checks depend on it.
int CHttpResponse::TakeBody(const unsigned char* data, uint32_t length) {
    if (length == 0) return kComplete;
    m_bodyTotal += length;
    if (m_callback) {
        streamedCount += length;
        HttpBodyPiece piece{data, length, m_userValue};
        m_callback(nullptr, &piece);
        return kComplete;
    }
    // The sum is made in 64 bits so that it cannot wrap past the limit.
    if (static_cast<uint64_t>(body.GetLength()) + length > GetMaxBody()) return kFailed;
    return body.Append(data, length) ? kComplete : kFailed;
}

int CHttpResponse::ParsePlain(CByteBuffer& received) {
    uint32_t length = received.GetLength();
    // With a length of 100, 90 bytes taken and 30 received, only 10 are used. This also keeps
    // m_bodyTotal from passing contentLength, so the subtraction cannot go below zero.
    if (hasContentLength && m_bodyTotal + length > contentLength)
        length = static_cast<uint32_t>(contentLength - m_bodyTotal);   // bytes past the body are dropped
    int r = TakeBody(received.GetData(), length);
    received.Assign(nullptr, 0);
    if (r != kComplete) return r;
    // A length of 0 is complete at once, even with nothing received.
    if (hasContentLength) return m_bodyTotal >= contentLength ? kComplete : kMore;
    // Without a length a kept-alive response ends with the first bytes after
    // its header.
    return closeExpected || m_bodyTotal == 0 ? kMore : kComplete;
}

// Steps through size line, data and the CR LF after the data until a size of 0 leads to the
// trailer lines. "5", "hello", "0" and a blank line, each ended by CR LF, give a body of 5 bytes.
// The state is kept in members, so a chunk may be split between reads at any point.
int CHttpResponse::ParseChunked(CByteBuffer& received) {
    while (received.GetLength() > 0 && m_chunkState != kDone) {
        const char* text = reinterpret_cast<const char*>(received.GetData());
        uint32_t length = received.GetLength();
        switch (m_chunkState) {
        case kSizeLine:
        case kTrailer: {
            int at = FindBytes(text, static_cast<int>(length), "\r\n", 2);
            // An unfinished line stays in received until the rest arrives, unless it is already
            // too long.
            if (at < 0) return length > kMaxLine ? kFailed : kMore;
            uint32_t lineLength = static_cast<uint32_t>(at);
            if (lineLength > kMaxLine) return kFailed;
            if (m_chunkState == kTrailer) {
                received.Remove(0, lineLength + 2);
                if (lineLength == 0) m_chunkState = kDone;   // the blank line after the trailers
                break;
            }
            // Extensions after ";" and blanks before it are ignored: "1A;x=1" leaves two digits,
            // 26 bytes.
            uint32_t digitsEnd = 0;
            while (digitsEnd < lineLength && text[digitsEnd] != ';') ++digitsEnd;
            while (digitsEnd > 0 && IsBlank(text[digitsEnd - 1])) --digitsEnd;
            if (digitsEnd == 0 || digitsEnd > kMaxChunkDigits) return kFailed;
            uint64_t size = 0;
            for (uint32_t i = 0; i < digitsEnd; ++i) {
                int d = HexValue(text[i]);
                if (d < 0) return kFailed;
                size = size * 16 + static_cast<uint64_t>(d);
            }
            // The announced size is checked, so an oversized chunk fails before its data is
            // stored.
            if (!m_callback && m_bodyTotal + size > GetMaxBody()) return kFailed;
            received.Remove(0, lineLength + 2);
            m_chunkLeft = size;
            m_chunkState = size == 0 ? kTrailer : kData;
            break;
        }
        case kData: {
            // Takes what has arrived of the chunk: with 5000 bytes left and 2000 received, it
            // takes 2000 and stays in this state for the other 3000.
            uint32_t take = m_chunkLeft < length ? static_cast<uint32_t>(m_chunkLeft) : length;
            if (TakeBody(received.GetData(), take) != kComplete) return kFailed;
            received.Remove(0, take);
            m_chunkLeft -= take;
            if (m_chunkLeft == 0) m_chunkState = kDataEnd;
            break;
        }
        case kDataEnd:
            // The CR and LF may arrive in separate reads, so neither is judged until both are
            // there.
            if (length < 2) return kMore;
            if (text[0] != '\r' || text[1] != '\n') return kFailed;
            received.Remove(0, 2);
            m_chunkState = kSizeLine;
            break;
        case kDone:
            break;
        }
    }
    if (m_chunkState == kDone) {
        received.Assign(nullptr, 0);
        return kComplete;
    }
    return kMore;
}
