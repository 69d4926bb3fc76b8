// HTTP stream sessions: the request side and the multipart reader.
#include "http_stream.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base64.h"
#include "byte_buffer.h"
#include "platform/socket.h"
#include "session_slot.h"
#include "string_search.h"

namespace {

// Sends the requests of an HTTP stream session and turns the response bytes, in whatever pieces
// they arrive, into typed parts. Feed only gathers bytes until the response header is complete;
// after that it adds body bytes to the caller's buffer, decoding chunks on the way, and TakeParts
// hands complete parts to the sink and removes them. The decoder state, the boundary and the last
// part type live in the parser between calls, so one parser and one buffer belong to one response.
// The request side builds its header in a fixed array and sends through the function that
// SetOverlapped selects.
constexpr std::uint32_t kMaxChunkLine = 1024;

bool StartsWithNoCase(std::string_view line, std::string_view prefix)
{
    // The size test must come first: the view has no terminator, so strncasecmp could otherwise
    // read past its end.
    return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Calls fn for each line of [text, text + length) split at CR LF.
template <typename Fn>
void ForEachLine(const unsigned char* text, std::uint32_t length, Fn fn)
{
    std::string_view all(reinterpret_cast<const char*>(text), length);
    while (!all.empty()) {
        std::size_t end = all.find("\r\n");
        std::string_view line = all.substr(0, end);
        fn(line);
        if (end == std::string_view::npos)
            break;
        all.remove_prefix(end + 2);
    }
}

// The boundary parameter of a Content-Type value (RFC 2046: a quoted string
// or a token); empty when there is none.
std::string BoundaryParameter(std::string_view value)
{
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t semi = value.find(';', at);
        // Without a further semicolon the count is npos, which takes the rest of the value.
        std::string_view param = Trim(value.substr(at, semi == std::string_view::npos ? semi : semi - at));
        if (StartsWithNoCase(param, "boundary")) {
            std::string_view rest = Trim(param.substr(8));
            if (!rest.empty() && rest.front() == '=') {
                rest = Trim(rest.substr(1));
                if (!rest.empty() && rest.front() == '"') {
                    // Quoted: up to the closing quote (the rest of the value
                    // when the quote is missing, semicolons included).
                    std::string_view q = value.substr(value.find('"', at) + 1);
                    std::size_t close = q.find('"');
                    return std::string(q.substr(0, close));
                }
                std::size_t end = rest.find_first_of(" \t");
                return std::string(rest.substr(0, end));
            }
        }
        if (semi == std::string_view::npos)
            break;
        at = semi + 1;
    }
    return {};
}

// A decimal number of at most 10 digits; -1 when there is none or it exceeds
// the most a stream may hold.
std::int64_t ContentLength(std::string_view value)
{
    value = Trim(value);
    if (value.empty())
        return -1;
    std::int64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
        // Tested after each digit, so n cannot overflow however long the number is. The -2 makes
        // TakeParts fail the stream, while -1 makes it look for the next boundary instead.
        if (n > std::int64_t(kHttpStreamMaxBuffered))
            return -2;
    }
    // Digits followed by other text still count: "12 x" gives 12, "x12" gives -1.
    return (value[0] >= '0' && value[0] <= '9') ? n : -1;
}

} // namespace

std::int32_t HttpPartFrameType(const char* value, std::size_t length)
{
    std::string_view v(value, length);
    // Parameters are dropped before the comparison, so " image/jpeg; a=1" gives 3. The results
    // equal the LIVE_FRAME_ constants for JPEG, XML, event text and other HTTP content in
    // live_types.h.
    v = Trim(v.substr(0, v.find(';')));
    if (v == "image/jpeg")
        return 3;
    if (v == "application/xml")
        return 201;
    if (v == "application/qx-event" || v == "application/event_streaming")
        return 202;
    return 200;
}

int HttpStreamParser::Feed(CByteBuffer& buffer, const unsigned char* data, std::uint32_t length, const Sink& sink)
{
    if (!headerDone_) {
        if (length && !buffer.Append(data, length))
            return kFailed;
        if (buffer.GetLength() > kHttpStreamMaxBuffered) {
            buffer.Reset(kHttpStreamInitialBuffer);
            return kFailed;
        }
        int r = ParseHeader(buffer);
        // Passes on 0, which equals kOk, while the header is incomplete; the bytes stay in the
        // buffer for the next call.
        if (r <= 0)
            return r;
        if (chunked_ && buffer.GetLength() > 0) {
            // Body bytes that arrived together with the header are still in chunked form. They are
            // copied out and the buffer emptied first, because Dechunk appends its decoded output
            // to that same buffer.
            std::string rest(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetLength());
            buffer.Remove(0, UINT32_MAX);
            if (Dechunk(buffer, reinterpret_cast<const unsigned char*>(rest.data()), std::uint32_t(rest.size())) < 0)
                return kFailed;
        }
    } else if (chunked_) {
        if (Dechunk(buffer, data, length) < 0)
            return kFailed;
    } else if (length && !buffer.Append(data, length)) {
        return kFailed;
    }
    // Checked before parts are taken, so the limit covers everything held at this moment, complete
    // parts included: 5242880 bytes pass, one more fails.
    if (buffer.GetLength() > kHttpStreamMaxBuffered) {
        buffer.Reset(kHttpStreamInitialBuffer);
        return kFailed;
    }
    return TakeParts(buffer, sink);
}

// 1 when the header was read and removed, 0 to wait for more, < 0 to fail.
int HttpStreamParser::ParseHeader(CByteBuffer& buffer)
{
    const unsigned char* d = buffer.GetData();
    std::uint32_t n = buffer.GetLength();
    // Compares only as many bytes as have arrived: "HT" passes and waits for more, while "RT"
    // fails at once without waiting for a blank line.
    std::uint32_t cmp = n < 4 ? n : 4;
    if (strncasecmp(reinterpret_cast<const char*>(d), "HTTP", cmp) != 0)
        return kFailed; // not an HTTP response
    int end = FindBytes(d, int(n), "\r\n\r\n", 4);
    if (end < 0)
        return 0;
    bool statusSeen = false;
    bool bad = false;
    ForEachLine(d, std::uint32_t(end), [&](std::string_view line) {
        if (!statusSeen && StartsWithNoCase(line, "HTTP")) {
            statusSeen = true;
            std::size_t blank = line.find(' ');
            int status = 0;
            if (blank != std::string_view::npos) {
                // For "HTTP/1.1 200 OK" the blank is at 8 and the digits give 200. A line without
                // a blank or digits leaves 0, which counts as a bad status.
                std::string_view s = Trim(line.substr(blank + 1));
                for (std::size_t i = 0; i < s.size() && i < 3 && s[i] >= '0' && s[i] <= '9'; ++i)
                    status = status * 10 + (s[i] - '0');
            }
            // Stored before the verdict, so Status() still tells the code after Feed has returned
            // kBadStatus.
            status_ = status;
            if (status != 200)
                bad = true;
        } else if (StartsWithNoCase(line, "Content-Type:")) {
            // Copied into a string, since line points into the buffer from which the header is
            // removed below. A value without the parameter leaves just "--".
            boundary_ = "--" + BoundaryParameter(line.substr(13));
        } else if (StartsWithNoCase(line, "Transfer-Encoding:")) {
            std::string_view v = Trim(line.substr(18));
            // Looks at every position, so a list such as "gzip, chunked" also matches; the bound
            // keeps the seven compared bytes inside the view.
            for (std::size_t i = 0; i + 7 <= v.size(); ++i)
                if (strncasecmp(v.data() + i, "chunked", 7) == 0)
                    chunked_ = true;
        }
    });
    if (bad)
        return kBadStatus;
    if (boundary_.empty())
        boundary_ = "--"; // no Content-Type line: the bare delimiter
    // end is where the blank-line sequence starts, so its four bytes go too and the buffer begins
    // with the body.
    buffer.Remove(0, std::uint32_t(end) + 4);
    headerDone_ = true;
    return 1;
}

// Decodes chunked input into buffer one state at a time. State, size line and remaining count are
// members, so input may break off anywhere, even within a size line.
int HttpStreamParser::Dechunk(CByteBuffer& buffer, const unsigned char* data, std::uint32_t length)
{
    std::uint32_t i = 0;
    while (i < length) {
        switch (chunkState_) {
            case Chunk::kSize: {
                char c = char(data[i++]);
                if (c != '\n') {
                    // Keeps a sender that never ends the size line from growing it without limit.
                    if (chunkLine_.size() >= kMaxChunkLine)
                        return -1;
                    chunkLine_ += c;
                    break;
                }
                std::uint64_t size = 0;
                std::size_t digits = 0;
                for (char h : chunkLine_) {
                    int v = (h >= '0' && h <= '9')   ? h - '0'
                            : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                            : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                     : -1;
                    // Stops at the carriage return or at an extension: "1A;x" reads 1, then 1 * 16
                    // + 10 = 26, and ends at the semicolon.
                    if (v < 0)
                        break;
                    size = size * 16 + std::uint64_t(v);
                    // Eight hex digits at most, leading zeros included, so a size fits in 32 bits.
                    if (++digits > 8)
                        return -1;
                }
                chunkLine_.clear();
                if (digits == 0)
                    return -1;
                chunkLeft_ = size;
                chunkState_ = size == 0 ? Chunk::kTrailer : Chunk::kData;
                break;
            }
            case Chunk::kData: {
                std::uint64_t take = length - i;
                // Takes the smaller of what arrived and what the chunk still lacks. With 100 bytes
                // left and 40 here, 40 are appended and the state stays kData with 60 to go.
                if (take > chunkLeft_)
                    take = chunkLeft_;
                if (!buffer.Append(data + i, std::uint32_t(take)))
                    return -1;
                i += std::uint32_t(take);
                chunkLeft_ -= take;
                if (chunkLeft_ == 0)
                    chunkState_ = Chunk::kDataEnd;
                if (buffer.GetLength() > kHttpStreamMaxBuffered)
                    return 0; // the caller's limit check closes the stream
                break;
            }
            case Chunk::kDataEnd: {
                char c = char(data[i++]);
                // The line end after the data may be split between calls, so it is read byte by
                // byte; anything other than CR or LF means the framing is lost.
                if (c == '\n')
                    chunkState_ = Chunk::kSize;
                else if (c != '\r')
                    return -1;
                break;
            }
            case Chunk::kTrailer:
                // No state follows this one, so later calls add nothing to the buffer either.
                return 0; // the body has ended; whatever follows is ignored
        }
    }
    return 0;
}

// Delivers parts until the buffer holds no complete one. An incomplete part is left untouched and
// its header is read again on the next call, so breaking out of the loop is not a failure.
int HttpStreamParser::TakeParts(CByteBuffer& buffer, const Sink& sink)
{
    const char* boundary = boundary_.data();
    const int boundaryLength = int(boundary_.size());
    for (;;) {
        // Fetched anew on each turn, since the Remove at the end of the loop changes the buffer.
        const unsigned char* d = buffer.GetData();
        const int n = int(buffer.GetLength());
        if (!d || n == 0)
            break;
        int b = FindBytes(d, n, boundary, boundaryLength);
        if (b < 0)
            break;
        // The part header: from the line after the boundary to the blank line
        // (a part without header lines has the blank line right after it).
        int afterBoundary = b + boundaryLength;
        int he = FindBytes(d + afterBoundary, n - afterBoundary, "\r\n\r\n", 4);
        if (he < 0)
            break;
        int headerStart = afterBoundary;
        int lineEnd = FindBytes(d + afterBoundary, n - afterBoundary, "\r\n", 2);
        if (lineEnd >= 0)
            headerStart = afterBoundary + lineEnd + 2;
        // For "--b", CR LF, "Content-Length: 5", CR LF CR LF: afterBoundary is 3, he 19,
        // headerStart 5, headerEnd 22 and payload 26, so the part is whole at 31 bytes. Without
        // header lines he is 0, headerStart lies beyond headerEnd and the line loop is skipped.
        int headerEnd = afterBoundary + he;
        int payload = headerEnd + 4;
        std::int32_t type = previousType_;
        std::int64_t contentLength = -1;
        if (headerStart < headerEnd) {
            ForEachLine(d + headerStart, std::uint32_t(headerEnd - headerStart), [&](std::string_view line) {
                if (StartsWithNoCase(line, "Content-Type:")) {
                    std::string_view v = line.substr(13);
                    type = HttpPartFrameType(v.data(), v.size());
                } else if (StartsWithNoCase(line, "Content-Length:")) {
                    contentLength = ContentLength(line.substr(15));
                }
            });
        }
        if (contentLength == -2)
            return kFailed; // a part larger than a stream may hold back
        std::uint32_t partLength;
        std::uint32_t consumed;
        if (contentLength >= 0) {
            // The sum is made in 64 bits. Nothing has been removed yet, so the wait can resume
            // from the same boundary.
            if (std::int64_t(n) < payload + contentLength)
                break; // wait for the rest of the part
            partLength = std::uint32_t(contentLength);
            consumed = std::uint32_t(payload) + partLength;
        } else {
            // No Content-Length: the part ends at the next boundary (and the
            // line end before it).
            int next = FindBytes(d + payload, n - payload, boundary, boundaryLength);
            if (next < 0)
                break;
            int end = payload + next;
            // The CR LF before a boundary belongs to the delimiter, not to the data; the length
            // test keeps an empty part from looking back into its header.
            if (end - payload >= 2 && d[end - 2] == '\r' && d[end - 1] == '\n')
                end -= 2;
            partLength = std::uint32_t(end - payload);
            // Stops in front of the next boundary, because the next turn needs it to find the
            // following part.
            consumed = std::uint32_t(payload + next);
        }
        // Set only once the part is complete, so a part still being waited for does not alter the
        // type the next attempt starts from.
        previousType_ = type;
        // The part points into the buffer, so it must be delivered before Remove, and the sink
        // must not change the buffer.
        sink(HttpStreamPart{type, d + payload, partLength});
        buffer.Remove(0, consumed);
    }
    return kOk;
}

// --- the request side -----------------------------------------------------------

CHTTPStreamReceiver::CHTTPStreamReceiver(pc::SockHandle s) : socket(s)
{
    requestText[0] = 0;
}

void CHTTPStreamReceiver::SetHost(const char* text)
{
    host = text ? text : "";
}

void CHTTPStreamReceiver::SetCredentials(const char* user, const char* password)
{
    // Cleared first, so a missing or empty user or password, or a failed encoding, leaves requests
    // without the header rather than with the former one.
    authorization.clear();
    if (!user || !*user || !password || !*password)
        return;
    std::string pair = std::string(user) + ":" + password;
    char* encoded = Base64Encode(pair.data(), int(pair.size()));
    if (!encoded)
        return;
    // Kept as a whole header line with its line end, so SendRequest can insert it as is and an
    // empty string adds nothing. "a" and "b" give "a:b", encoded as YTpi.
    authorization = std::string("Authorization: Basic ") + encoded + "\r\n";
    std::free(encoded);
}

void CHTTPStreamReceiver::SetOverlapped(int on, std::uint32_t slot, std::uint32_t generation)
{
    // Both functions share one signature, so SendRequest need not know the mode; slot and
    // generation are used by the overlapped one only.
    send_ = on ? SendOverlapped : SendBlocking;
    slot_ = slot;
    generation_ = generation;
}

int CHTTPStreamReceiver::SendRequest(const char* path, int method, const void* body, std::uint32_t bodyLength)
{
    // The order must match the method numbers, as method is the index.
    static const char* const kMethods[] = {"POST", "GET", "PUT", "DELETE"};
    if (!path || method < 0 || method > 3)
        return -1;
    int n = std::snprintf(requestText, sizeof requestText,
                          "%s %s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%s"
                          "Connection: Keep-Alive\r\n",
                          kMethods[method], path, userAgent.c_str(), host.c_str(), authorization.c_str());
    // snprintf returns the length the full text needs, so a result of 8192 or more means it was
    // cut.
    if (n < 0 || std::size_t(n) >= sizeof requestText)
        return -1; // a path that does not fit is not sent cut
    int m = (body && bodyLength) ? std::snprintf(requestText + n, sizeof requestText - std::size_t(n),
                                                 "Content-Length: %lu\r\n\r\n", static_cast<unsigned long>(bodyLength))
                                 : std::snprintf(requestText + n, sizeof requestText - std::size_t(n), "\r\n");
    if (m < 0 || std::size_t(n + m) >= sizeof requestText)
        return -1;
    // The body is not part of this length; it is sent separately below and so is not bound by the
    // size of requestText.
    requestLength = n + m;
    if (send_(this, requestText, std::uint32_t(requestLength)) < 0)
        return -1;
    if (body && bodyLength && send_(this, body, bodyLength) < 0)
        return -1;
    return 0;
}

int CHTTPStreamReceiver::SendOverlapped(CHTTPStreamReceiver* self, const void* data, std::uint32_t length)
{
    MTAPNS::_PER_IO_DATA* io = MTAPNS::NewSendRecord(data, length, self->slot_, self->generation_);
    if (!io)
        return -1;
    // Success therefore means that the record was made and posted, not that the bytes went out.
    MTAPNS::PostSendRecord(self->socket, io); // errors of the send are not reported
    return 0;
}

int CHTTPStreamReceiver::SendBlocking(CHTTPStreamReceiver* self, const void* data, std::uint32_t length)
{
    return pc::SocketSendAll(self->socket, data, length) < 0 ? -1 : 0;
}
