// The tables of this file are laid out by hand, a row a line.
// clang-format off
// CHttpCommunicator: connection, requests, response examination and dispatch.
#include "http_communicator.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base64.h"
#include "debug_trace.h"
#include "http_response.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "string_search.h"

namespace {

// The value of a "Name:" header line, blanks after the colon optional.
bool HeaderValue(const char* line, size_t length, const char* name, const char** value, size_t* valueLength) {
    size_t n = strlen(name);
    // The length test guarantees that line[n] lies inside the line. Requiring the colon right
    // after the name keeps a longer header name from matching.
    if (length <= n || strncasecmp(line, name, n) != 0 || line[n] != ':') return false;
    size_t v = n + 1;
    while (v < length && (line[v] == ' ' || line[v] == '\t')) ++v;
    *value = line + v;
    *valueLength = length - v;
    return true;
}

}  // namespace

CHttpCommunicator::CHttpCommunicator() {
    m_lastSendTime.store(pc::Time());
    m_record = new CByteBuffer(4096);
    m_response = new CByteBuffer(4096);
    m_raw = new CByteBuffer(4096);
    m_security = new CSecurity;
    // Made last, because it receives this object and its keep-alives go through the buffers and
    // m_security.
    m_keepAlive = new CHttpKeepAlive(this);
}

CHttpCommunicator::~CHttpCommunicator() {
    // A keep-alive blocked on this connection ends at once, and sends nothing
    // to the owner, who is destroying us.
    m_closing.store(true);
    // m_requestLock is not taken here, since a request blocked on the socket holds it. Shutting
    // down wakes that request, while the handle stays open until DisconnectLocked, so its number
    // cannot be reused under the request.
    pc::SockHandle s = m_socket.load();
    if (s != pc::kInvalidSocket) pc::SocketShutdown(s, SHUT_RDWR);
    delete m_keepAlive;   // waits for a keep-alive in progress
    {
        std::lock_guard<std::mutex> l(m_requestLock);
        DisconnectLocked();
    }
    delete m_security;
    delete m_record;
    delete m_response;
    delete m_raw;
}

int CHttpCommunicator::Connect(const char* host, uint16_t port, bool useTls) {
    std::lock_guard<std::mutex> l(m_requestLock);
    // The old connection goes first, even when the new host is then refused.
    DisconnectLocked();
    if (!host || strlen(host) >= kTextLimit) {
        pc::WsaSetLastError(pc::kWsaEinval);
        return 0;
    }
    pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
    if (s == pc::kInvalidSocket) return 0;
    sockaddr_in address;
    if (!pc::ResolveIPv4(host, port, &address)) {
        pc::SocketClose(s);
        pc::WsaSetLastError(pc::kWsaEinval);
        return 0;
    }
    pc::SocketSetLinger(s, true, 0);
    if (pc::SocketConnect(s, address) != 0) {
        // Saved because closing the socket may overwrite the last error, which the caller reads to
        // learn why connecting failed.
        int error = pc::WsaGetLastError();
        pc::SocketClose(s);
        pc::WsaSetLastError(error);
        return 0;
    }
    snprintf(m_host, sizeof m_host, "%s", host);
    m_port = port;
    pc::SocketSetTimeouts(s, kSocketTimeoutMs, kSocketTimeoutMs);
    // Stored before the TLS handshake, so that the destructor can shut down a handshake in
    // progress and DisconnectLocked can close the socket when it fails.
    m_socket.store(s);
    if (useTls && !m_security->Connect(s, host)) {
        DisconnectLocked();
        return 0;
    }
    m_tlsOn = useTls;
    // Lets keep-alives run again after an earlier one failed.
    m_dead = false;
    return 1;
}

void CHttpCommunicator::Disconnect() {
    std::lock_guard<std::mutex> l(m_requestLock);
    DisconnectLocked();
}

// The caller holds m_requestLock. TLS is closed while the socket is still open, and the member is
// set to invalid before the handle is closed, so a later load does not pick up a closed one.
void CHttpCommunicator::DisconnectLocked() {
    if (m_tlsOn) {
        m_security->Close();
        m_tlsOn = false;
    }
    pc::SockHandle s = m_socket.exchange(pc::kInvalidSocket);
    if (s != pc::kInvalidSocket) pc::SocketClose(s);
    // Connect comes through here as well, so SetBaseUrl has to be called after Connect, not before
    // it.
    m_path[0] = 0;
}

int CHttpCommunicator::SetBaseUrl(const char* path, const char* user, const char* password) {
    std::lock_guard<std::mutex> l(m_requestLock);
    // Cleared first, so that credentials of an earlier call do not survive a failure or a call
    // without user and password.
    m_authorization[0] = 0;
    if (!path || strlen(path) >= kTextLimit) {
        m_path[0] = 0;
        return 0;
    }
    snprintf(m_path, sizeof m_path, "%s", path);
    if (user && password) {
        std::string pair = std::string(user) + ":" + password;
        if (pair.size() > kTextLimit) return 0;
        char* encoded = Base64Encode(pair.data(), static_cast<int>(pair.size()));
        if (!encoded) return 0;
        // Holds the complete header line with its line end, so the request formats can insert it
        // as it is; when empty it adds nothing.
        int n = snprintf(m_authorization, sizeof m_authorization, "Authorization: Basic %s\r\n", encoded);
        free(encoded);
        if (n < 0 || static_cast<uint32_t>(n) >= sizeof m_authorization) {
            m_authorization[0] = 0;
            return 0;
        }
    }
    return 1;
}

void CHttpCommunicator::Notify(uint32_t message, const std::string& text) {
    SendTo(m_notifyWindow.load(), message, text);
}

// The window gets a pointer into the caller's string and its length, so the text is valid only as
// long as that string lives. A failed keep-alive carries 1 and 0 instead of a text.
void CHttpCommunicator::SendTo(pc::WindowHandle window, uint32_t message, const std::string& text) {
    if (!window || message == 0) return;
    if (message == WM_HTTP_KEEPALIVE_FAILED)
        pc::SendMessage(window, message, 1, 0);
    else
        pc::SendMessage(window, message, reinterpret_cast<pc::WParam>(text.c_str()),
                        static_cast<pc::LParam>(text.size()));
}

// Runs the request under the lock but notifies after releasing it. The mutex is not recursive, so
// a handler that sends another request from within the notification would otherwise deadlock.
// Failures are reported through the result alone.
int CHttpCommunicator::SendRequest(const char* text, int method) {
    uint32_t message = 0;
    std::string messageText;
    int result;
    {
        std::lock_guard<std::mutex> l(m_requestLock);
        result = RequestLocked(text, method, &message, &messageText);
    }
    if (result == 0) Notify(message, messageText);
    return result;
}

int CHttpCommunicator::DoKeepAlive() {
    uint32_t message = 0;
    std::string messageText;
    int result;
    {
        std::lock_guard<std::mutex> l(m_requestLock);
        // Without a live connection there is nothing to keep open, and 0 is returned without a
        // notification.
        if (m_dead || m_socket.load() == pc::kInvalidSocket) return 0;
        char query[32];
        // The time is cut to 32 bits; 10 characters of text, up to 11 of number and the NUL fit
        // into the 32 bytes.
        snprintf(query, sizeof query, "keepalive=%d", static_cast<int32_t>(static_cast<uint32_t>(pc::Time())));
        result = RequestLocked(query, 0, &message, &messageText);
        // Later keep-alives return early until Connect clears the flag, so a lost connection is
        // reported once and not at each attempt.
        if (result != 0) m_dead = true;
    }
    // The destructor has begun, so the owner must not be sent a message.
    if (m_closing.load()) return result;
    // Window and message are copied to locals here, before the point after which members may no
    // longer be read.
    pc::WindowHandle window = m_notifyWindow.load();
    if (result != 0) message = WM_HTTP_KEEPALIVE_FAILED;
    // From here on nothing of this object is touched: the owner may destroy
    // it while (or because) it handles the message.
    CHttpKeepAlive::Notifying notifying(m_keepAlive);
    SendTo(window, message, messageText);
    return result;
}

// Sends one request and receives until its response is complete, with m_requestLock held by the
// caller. Returns 0 with the notification to send left in message and messageText, or -1 on
// failure. Method 0 is a GET with text as the query, 1 a POST with text as the body; another
// method returns 0 with nothing sent and message untouched.
int CHttpCommunicator::RequestLocked(const char* text, int method, uint32_t* message, std::string* messageText) {
    if (method != 0 && method != 1) return 0;
    if (!text) text = "";
    pc::SockHandle s = m_socket.load();
    if (s == pc::kInvalidSocket || m_closing.load()) return -1;
    int n;
    if (method == 0)
        n = snprintf(m_requestText, sizeof m_requestText,
                     "GET %s?%s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%sConnection: Keep-Alive\r\n\r\n",
                     m_path, text, m_userAgent, m_host, m_authorization);
    else
        n = snprintf(m_requestText, sizeof m_requestText,
                     "POST %s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%sContent-Length: %d\r\n"
                     "Connection: Keep-Alive\r\n\r\n%s",
                     m_path, m_userAgent, m_host, m_authorization, static_cast<int>(strlen(text)), text);
    // snprintf returns the length the whole text would need, so a value at or above the buffer
    // size means the request was cut and must not be sent.
    if (n < 0 || static_cast<uint32_t>(n) >= sizeof m_requestText) {
        DebugTrace("CHttpCommunicator: request of %d characters refused\n", n);
        return -1;
    }
    const void* out = m_requestText;
    uint32_t outLength = static_cast<uint32_t>(n);
    // Under TLS the encrypted record goes out in place of the plain text, and its length replaces
    // the plain length for the send check.
    if (m_tlsOn) {
        if (m_security->Encrypt(m_requestText, outLength, *m_record) != 0) return -1;
        out = m_record->GetData();
        outLength = m_record->GetLength();
    }
    if (pc::SocketSendAll(s, out, outLength, kSocketTimeoutMs) != static_cast<int>(outLength)) return -1;
    m_lastSendTime.store(pc::Time());

    // What an earlier response left in the buffers must go before receiving, or it would be
    // examined as the start of this one.
    m_response->Assign(nullptr, 0);
    m_raw->Assign(nullptr, 0);
    m_pendingTotal = 0;
    m_headerLength = 0;
    for (;;) {
        // Asking for as much again as the present capacity at least doubles the block, so long
        // responses need few reallocations.
        if (m_raw->GetFreeSpace() < 1024 && !m_raw->EnsureSpace(m_raw->GetCapacity())) return -1;
        int got = pc::SocketRecv(s, m_raw->GetWritePointer(), m_raw->GetFreeSpace());
        // 0 means the peer has closed, a negative value an error; either way the response is
        // incomplete at this point.
        if (got <= 0) return -1;
        m_raw->Append(nullptr, static_cast<uint32_t>(got));
        if (!m_tlsOn) {
            if (!m_response->Append(m_raw->GetData(), m_raw->GetLength())) return -1;
            m_raw->Assign(nullptr, 0);
            int r = ExamineLocked(message, messageText);
            if (r != CHttpResponse::kMore) return r == CHttpResponse::kComplete ? 0 : -1;
            continue;
        }
        // One receive may bring several TLS records or just part of one. Whole records are
        // decrypted in turn, and an incomplete one stays in m_raw until more bytes arrive.
        while (m_raw->GetLength() > 0) {
            uint32_t remaining = 0;
            int d = m_security->Decrypt(m_raw->GetData(), m_raw->GetLength(), *m_response, &remaining);
            if (d == CSecurity::kIncompleteMessage) break;
            if (d != 0) return -1;
            // Drops what was decrypted: of 500 bytes with 120 remaining, 380 are removed.
            m_raw->Remove(0, m_raw->GetLength() - remaining);
            int r = ExamineLocked(message, messageText);
            if (r != CHttpResponse::kMore) return r == CHttpResponse::kComplete ? 0 : -1;
        }
    }
}

// Runs each time m_response has gained data and decides whether the response is complete. The
// first pass that finds the end of the header reads the body length; if the body is still short,
// the expected total is kept in m_pendingTotal and later passes only compare lengths.
int CHttpCommunicator::ExamineLocked(uint32_t* message, std::string* messageText) {
    const char* data = reinterpret_cast<const char*>(m_response->GetData());
    uint32_t length = m_response->GetLength();
    if (length > CHttpResponse::GetMaxBody()) return CHttpResponse::kFailed;
    // The header was examined before: 120 bytes of header and a length of 1000 made the total
    // 1120, and nothing is dispatched until that many are there.
    if (m_pendingTotal) {
        if (length < m_pendingTotal) return CHttpResponse::kMore;
        DispatchLocked(data + m_headerLength, m_pendingTotal - m_headerLength, false, message, messageText);
        m_pendingTotal = 0;
        return CHttpResponse::kComplete;
    }
    int end = FindBytes(data, static_cast<int>(length), "\r\n\r\n", 4);
    // A header without an end is waited for up to kMaxHeader bytes, then the response is given up.
    if (end < 0) return length > CHttpResponse::kMaxHeader ? CHttpResponse::kFailed : CHttpResponse::kMore;
    m_headerLength = static_cast<uint32_t>(end) + 4;
    uint64_t bodyLength = 0;
    bool hasLength = false;
    for (uint32_t pos = 0; pos < static_cast<uint32_t>(end);) {
        const char* line = data + pos;
        const char* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end) - pos));
        size_t n = lf ? static_cast<size_t>(lf - line) : static_cast<size_t>(end) - pos;
        if (n > 0 && line[n - 1] == '\r') --n;
        const char* value;
        size_t valueLength;
        if (HeaderValue(line, n, "Content-Length", &value, &valueLength)) {
            size_t i = 0;
            for (; i < valueLength && value[i] >= '0' && value[i] <= '9'; ++i) {
                bodyLength = bodyLength * 10 + static_cast<uint64_t>(value[i] - '0');
                // Checking after each digit keeps the number small, so a long row of digits cannot
                // overflow it.
                if (bodyLength > CHttpResponse::GetMaxBody()) return CHttpResponse::kFailed;
            }
            // A Content-Length whose value does not start with a digit counts as absent.
            hasLength = i > 0;
        }
        // The last header line has no line feed before end; adding its length and 2 takes pos to
        // end or past it, which stops the loop.
        pos += static_cast<uint32_t>(lf ? (lf - line) + 1 : static_cast<long>(n) + 2);
    }
    // Bytes beyond the announced length are not passed on. Without a length, whatever has arrived
    // with the header is taken as the whole body, and nothing more is waited for.
    if (hasLength) {
        uint64_t total = m_headerLength + bodyLength;
        if (length < total) {
            m_pendingTotal = static_cast<uint32_t>(total);
            return CHttpResponse::kMore;
        }
        DispatchLocked(data + m_headerLength, static_cast<uint32_t>(bodyLength), true, message, messageText);
    } else {
        DispatchLocked(data + m_headerLength, length - m_headerLength, true, message, messageText);
    }
    return CHttpResponse::kComplete;
}

// Picks the notification by searching the body, and copies the text because the response buffer is
// reused by the next request. The order counts: a body holding both names is reported as
// get_clipcopy. With atOnce the whole body is reported, otherwise just the part from a line that
// starts with "res=".
void CHttpCommunicator::DispatchLocked(const char* body, uint32_t length, bool atOnce, uint32_t* message,
                                       std::string* messageText) {
    int n = static_cast<int>(length);
    if (FindBytes(body, n, "get_clipcopy", 12) >= 0) {
        *message = WM_HTTP_CLIPCOPY_SIZE;
        messageText->assign(body, length);
    } else if (FindBytes(body, n, "get_clients", 11) >= 0) {
        *message = WM_HTTP_CLIENTS_COUNT;
        messageText->assign(body, length);
    } else if (atOnce) {
        *message = WM_HTTP_RESPONSE;
        messageText->assign(body, length);
    } else {
        // The body came after its header: from its first "res=" line on.
        for (uint32_t pos = 0; pos < length;) {
            // Tested at line starts and without regard to case: "ok", a line end and "RES=1"
            // report "RES=1", while "ok res=1" reports nothing.
            if (length - pos >= 4 && strncasecmp(body + pos, "res=", 4) == 0) {
                *message = WM_HTTP_RESPONSE;
                messageText->assign(body + pos, length - pos);
                return;
            }
            const char* lf = static_cast<const char*>(memchr(body + pos, '\n', length - pos));
            if (!lf) break;
            pos = static_cast<uint32_t>(lf - body) + 1;
        }
        *message = 0;   // no "res=" line: nothing to report
    }
}
