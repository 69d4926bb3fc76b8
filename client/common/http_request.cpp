// CHTTPRequest: connection, request head, response reception.
#include "http_request.h"

#include <cstring>

#include "base64.h"
#include "code_set.h"
#include "debug_trace.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "string_util.h"

namespace {

// Run indexes this table with the method number after checking it lies in 0 to 3, so the order is
// part of the interface and a longer table needs a wider check there.
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};

} // namespace

CHTTPRequest::CHTTPRequest()
{
    // tm_year counts from 1900 and tm_mon from 0, hence the additions in the format arguments.
    std::tm t = pc::LocalTime();
    FormatString(m_boundary, "------------------------%04d%02d%02d%02d%02d%02da", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

CHTTPRequest::~CHTTPRequest()
{
    Close();
}

void CHTTPRequest::SetCredentials(const char* user, const char* password)
{
    // Cleared first, so a null user or password, an overlong pair or a failed encoding leaves the
    // request without an Authorization line instead of with the previous one.
    m_authorization.clear();
    if (!user || !password)
        return;
    std::string pair = std::string(user) + ":" + password;
    // Base64 turns each 3 bytes into 4 characters, so 195 bytes give exactly 260.
    if (pair.size() > 195)
        return; // the encoded text would pass 260 characters
    char* encoded = Base64Encode(pair.data(), static_cast<int>(pair.size()));
    if (!encoded)
        return;
    // The line carries its own CR LF because Run pastes it into the head as it is; an empty string
    // then leaves no gap there.
    FormatString(m_authorization, "Authorization: Basic %s\r\n", encoded);
    free(encoded);
}

int CHTTPRequest::Connect(const char* host, uint16_t port, bool useTls, int family)
{
    // Dropping an earlier connection first keeps its socket from leaking when m_socket is
    // overwritten below.
    Close();
    if (!host || !*host)
        return 0;
    if (family != 2) {
        pc::WsaSetLastError(pc::kWsaEafnosupport);
        return 0;
    }
    sockaddr_in address;
    if (!pc::ResolveIPv4(host, port, &address))
        return 0;
    pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
    if (s == pc::kInvalidSocket)
        return 0;
    pc::SocketSetLinger(s, true, 0); // closing resets the connection
    // A time-out of 0 means waiting without limit here, as in SendAll.
    if (pc::SocketConnect(s, address, m_timeoutMs ? m_timeoutMs : pc::kInfinite) != 0) {
        DebugTrace("CHTTPRequest: connect to %s:%u failed (%d)\n", host, port, pc::WsaGetLastError());
        pc::SocketClose(s);
        return 0;
    }
    pc::SocketSetTimeouts(s, m_timeoutMs, m_timeoutMs);
    // Stored before the TLS handshake so that Close can release the socket when the handshake
    // fails. m_tlsOn is set only after success, so Close does not end a channel that never opened.
    m_socket = s;
    if (useTls) {
        if (!m_security.Connect(s, host)) {
            Close();
            return 0;
        }
        m_tlsOn = true;
    }
    return 1;
}

// The TLS channel is ended before the socket it runs over is closed. Both parts reset their state,
// so a second call, such as the destructor's after Run, does nothing.
void CHTTPRequest::Close()
{
    if (m_tlsOn) {
        m_security.Close();
        m_tlsOn = false;
    }
    if (m_socket != pc::kInvalidSocket) {
        pc::SocketClose(m_socket);
        m_socket = pc::kInvalidSocket;
    }
}

int CHTTPRequest::SendAll(const void* data, uint32_t length)
{
    const void* out = data;
    uint32_t outLength = length;
    // With TLS on, the data is encrypted into m_record and the record's length, not the caller's,
    // is what must go out. A partial send counts as failure.
    if (m_tlsOn) {
        if (m_security.Encrypt(data, length, m_record) != 0)
            return -1;
        out = m_record.GetData();
        outLength = m_record.GetLength();
    }
    if (outLength == 0)
        return 0;
    return pc::SocketSendAll(m_socket, out, outLength, m_timeoutMs ? m_timeoutMs : pc::kInfinite) ==
                   static_cast<int>(outLength)
               ? 0
               : -1;
}

// 0 when a whole response arrived, -1 otherwise.
int CHTTPRequest::ReceiveResponse()
{
    m_receive.Assign(nullptr, 0);
    m_response.Begin(m_callback, m_userValue, m_headersOnly);
    CByteBuffer raw(8192);
    for (;;) {
        if (raw.GetFreeSpace() < 1024 && !raw.EnsureSpace(raw.GetCapacity()))
            return -1;
        int n = pc::SocketRecv(m_socket, raw.GetWritePointer(), raw.GetFreeSpace());
        if (n < 0) {
            DebugTrace("CHTTPRequest: receive failed (%d)\n", pc::WsaGetLastError());
            return -1;
        }
        // A close by the peer is not an error in itself: it is how a body without a length ends,
        // so OnClose decides whether the response is whole.
        if (n == 0)
            return m_response.OnClose() == CHttpResponse::kComplete ? 0 : -1;
        // The bytes are already in place, written through GetWritePointer; the null source only
        // adds them to the length.
        raw.Append(nullptr, static_cast<uint32_t>(n));
        if (!m_tlsOn) {
            if (!m_receive.Append(raw.GetData(), raw.GetLength()))
                return -1;
            raw.Assign(nullptr, 0);
            int r = m_response.Parse(m_receive);
            if (r != CHttpResponse::kMore)
                return r == CHttpResponse::kComplete ? 0 : -1;
            continue;
        }
        // One read may bring several TLS records, or a piece of one. Each decrypted record is
        // parsed at once, so a finished response returns without another read that could block.
        while (raw.GetLength() > 0) {
            uint32_t remaining = 0;
            int d = m_security.Decrypt(raw.GetData(), raw.GetLength(), m_receive, &remaining);
            if (d == CSecurity::kIncompleteMessage)
                break;
            if (d == CSecurity::kContextExpired)
                return m_response.OnClose() == CHttpResponse::kComplete ? 0 : -1;
            if (d != 0)
                return -1;
            // remaining counts the bytes after the decrypted record: with 600 in raw and 88
            // remaining, the first 512 are removed and the loop goes on with the 88.
            raw.Remove(0, raw.GetLength() - remaining);
            int r = m_response.Parse(m_receive);
            if (r != CHttpResponse::kMore)
                return r == CHttpResponse::kComplete ? 0 : -1;
        }
    }
}

int CHTTPRequest::Run(const char* host, const char* path, uint16_t port, const void* body, uint32_t bodyLength,
                      int method, const char* user, const char* password, bool useTls, uint32_t timeoutMs)
{
    // Stored in the member, so the new time-out also holds for later calls that pass 0.
    if (timeoutMs != 0)
        m_timeoutMs = timeoutMs;
    if (method < 0 || method > 3 || !host || !path)
        return 0;
    if (!Connect(host, port, useTls, m_addressFamily))
        return 0;
    SetCredentials(user, password);
    m_response.statusCode = 0;
    m_request.Assign(nullptr, 0);
    std::string head;
    // The authorization and content type strings end with their own CR LF. The head is left
    // without its closing blank line, which the branches below add, after Content-Length when
    // there is a body: 5 bytes give "Content-Length: 5" and then the blank line.
    FormatString(head, "%s %s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%sConnection: Keep-Alive\r\n%s",
                 kMethods[method], path, m_userAgent.c_str(), host, m_authorization.c_str(), m_contentType.c_str());
    if (body && bodyLength > 0) {
        std::string length;
        FormatString(length, "Content-Length: %lu\r\n\r\n", static_cast<unsigned long>(bodyLength));
        head += length;
    } else {
        head += "\r\n";
    }
    // Head and body are joined in one buffer, so a single SendAll carries the whole request.
    int ok = m_request.Append(head.data(), static_cast<uint32_t>(head.size())) &&
             (!body || bodyLength == 0 || m_request.Append(body, bodyLength));
    int result = 0;
    if (ok && SendAll(m_request.GetData(), m_request.GetLength()) == 0 && ReceiveResponse() == 0)
        result = 1;
    // Reached on success and failure alike. The status, header and body live in m_response, so
    // they outlast the connection.
    Close();
    return result;
}

int CHTTPRequest::RunRequest(const char* host, const char* path, uint16_t port, const void* body, uint32_t bodyLength,
                             int method, const char* user, const char* password, bool useTls, uint32_t timeoutMs)
{
    // Without a callback the response collects the body in memory, where the getters find it.
    m_callback = nullptr;
    m_headersOnly = false;
    m_userValue = nullptr;
    return Run(host, path, port, body, bodyLength, method, user, password, useTls, timeoutMs);
}

int CHTTPRequest::RunRequestW(const wchar_t* host, const wchar_t* path, uint16_t port, const void* body,
                              uint32_t bodyLength, int method, const wchar_t* user, const wchar_t* password,
                              bool useTls, uint32_t timeoutMs)
{
    std::string h = WideToAnsi(host), p = WideToAnsi(path), u = WideToAnsi(user), w = WideToAnsi(password);
    // Null arguments are passed on as null, not as empty text, because Run rejects a null host or
    // path and a null user or password means no authentication.
    return RunRequest(host ? h.c_str() : nullptr, path ? p.c_str() : nullptr, port, body, bodyLength, method,
                      user ? u.c_str() : nullptr, password ? w.c_str() : nullptr, useTls, timeoutMs);
}

int CHTTPRequest::RunStreamRequest(void*, const char* host, const char* path, HttpStreamCallback callback,
                                   uint16_t port, bool headersOnly, void* userValue, const char* user,
                                   const char* password, bool useTls, uint32_t timeoutMs)
{
    m_callback = callback;
    m_headersOnly = headersOnly;
    m_userValue = userValue;
    int result = Run(host, path, port, nullptr, 0, 0, user, password, useTls, timeoutMs);
    // The callback and user value belong to this call alone; m_response got its own copy in Begin,
    // so it is told to forget them too.
    m_callback = nullptr;
    m_headersOnly = false;
    m_userValue = nullptr;
    m_response.ForgetCallback();
    return result;
}

int CHTTPRequest::RunStreamRequestW(void* context, const wchar_t* host, const wchar_t* path,
                                    HttpStreamCallback callback, uint16_t port, bool headersOnly, void* userValue,
                                    const wchar_t* user, const wchar_t* password, bool useTls, uint32_t timeoutMs)
{
    std::string h = WideToAnsi(host), p = WideToAnsi(path), u = WideToAnsi(user), w = WideToAnsi(password);
    return RunStreamRequest(context, host ? h.c_str() : nullptr, path ? p.c_str() : nullptr, callback, port,
                            headersOnly, userValue, user ? u.c_str() : nullptr, password ? w.c_str() : nullptr, useTls,
                            timeoutMs);
}

const wchar_t* CHTTPRequest::GetHeaderText()
{
    std::string text(reinterpret_cast<const char*>(m_response.header.GetData()), m_response.header.GetLength());
    // Kept in a member so the returned pointer stays valid after the return; the next call
    // replaces the text.
    m_headerText = AnsiToWide(text.c_str());
    return m_headerText.c_str();
}

const wchar_t* CHTTPRequest::GetBodyText()
{
    m_bodyText.clear();
    const char* data = reinterpret_cast<const char*>(m_response.body.GetData());
    uint32_t length = m_response.body.GetLength();
    if (!data || length == 0)
        return m_bodyText.c_str();
    std::string_view bytes(data, length);
    std::string utf8;
    // The codes are those set by ReadHeaderLine: 1 for UTF-16, 2 for EUC-KR. Everything is brought
    // to UTF-8 first, so one conversion to wide text serves all cases.
    switch (m_response.charset) {
        case 1: {
            const char* code = "UTF-16LE";
            // A byte order mark picks the byte order and is cut off; without one, little-endian is
            // assumed. For example FE FF 00 41 is read as big-endian 00 41, the letter A.
            if (length >= 2 && static_cast<unsigned char>(data[0]) == 0xFE &&
                static_cast<unsigned char>(data[1]) == 0xFF) {
                code = "UTF-16BE";
                bytes.remove_prefix(2);
            } else if (length >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
                       static_cast<unsigned char>(data[1]) == 0xFE) {
                bytes.remove_prefix(2);
            }
            if (!ConvertCodeSet("UTF-8", code, bytes, utf8))
                utf8.clear();
            break;
        }
        case 2:
            // CP949 extends EUC-KR, so it is tried first; if neither conversion succeeds the text
            // is empty.
            if (!ConvertCodeSet("UTF-8", "CP949", bytes, utf8) && !ConvertCodeSet("UTF-8", "EUC-KR", bytes, utf8))
                utf8.clear();
            break;
        default:
            utf8.assign(bytes);
            break;
    }
    m_bodyText = Utf8ToWide(utf8.data(), utf8.size());
    return m_bodyText.c_str();
}
