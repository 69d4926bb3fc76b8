// The tables of this file are laid out by hand, a row a line.
// clang-format off
// CDomeCtl2: the HTTP PTZ client. One persistent connection, one request at
// a time under the client's lock (the caller's requests and the registry's
// keep-alives share the socket and buffers).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DomeCtl.h"
#include "base64.h"
#include "byte_buffer.h"
#include "debug_trace.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "ptz_keep_alive.h"
#include "security.h"
#include "string_search.h"

namespace {

// Sends PTZ queries as HTTP requests over a kept-open TCP socket, with TLS when asked for. Connect
// opens the socket and SetBaseUrl stores the path and the Authorization header; DoPtzControl then
// formats a request, SendDataBL encrypts it if needed and sends it, and RecvData keeps reading
// until ProcessRecv finds a complete reply. The lock is recursive because these methods take it
// again inside each other, and DoPtzControl holds it from formatting to reply, so two requests
// cannot mix. A request without a connected socket fails with -1.
bool StartsNoCase(const char* s, size_t n, const char* prefix) {
    size_t k = std::strlen(prefix);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

CDomeCtl2::CDomeCtl2() : m_socket(pc::kInvalidSocket) {
    m_host[0] = m_path[0] = m_authorization[0] = m_request[0] = 0;
    std::snprintf(m_userAgent, sizeof m_userAgent, "%s", "Talvix DMX9");
    m_encrypted = new CByteBuffer(4096);
    m_response = new CByteBuffer(4096);
    m_raw = new CByteBuffer(4096);
    m_security = new CSecurity;
    // Created last, once the buffers and the security object that a keep-alive uses exist.
    m_keepAlive = new CPtzKeepAlive(this);
}

CDomeCtl2::~CDomeCtl2() {
    delete m_keepAlive;   // waits for a keep-alive in progress
    m_keepAlive = nullptr;
    // Must come before m_security is deleted, since DisconnectLocked calls into it.
    Disconnect();
    delete m_security;
    delete m_encrypted;
    delete m_response;
    delete m_raw;
}

// Returns 1 when connected and 0 on failure. The previous connection is dropped first, even if the
// new host is then refused.
int CDomeCtl2::Connect(const char* host, uint16_t port, int tls) {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    DisconnectLocked();
    if (!host || std::strlen(host) > kHostMax) return 0;
    pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
    if (s == pc::kInvalidSocket) return 0;
    sockaddr_in addr;
    if (!pc::ResolveIPv4(host, port, &addr)) {
        pc::SocketClose(s);
        // Set after the close, so that closing the socket cannot replace the error the caller
        // reads.
        pc::WsaSetLastError(pc::kWsaEinval);
        return 0;
    }
    // Linger on with a zero timeout makes a later close drop unsent data and return at once
    // instead of waiting for the peer.
    pc::SocketSetLinger(s, true, 0);
    if (pc::SocketConnect(s, addr, kTimeoutMs) != 0) {
        pc::SocketClose(s);
        return 0;
    }
    std::snprintf(m_host, sizeof m_host, "%s", host);
    pc::SocketSetTimeouts(s, kTimeoutMs, kTimeoutMs);
    // Stored before the handshake, so that DisconnectLocked closes the socket if the handshake
    // fails.
    m_socket = s;
    if (tls) {
        if (m_security->Connect(s, host) != 1) {
            DisconnectLocked();
            return 0;
        }
    }
    // Set only after the handshake; from here SendDataBL encrypts and RecvData decrypts.
    m_tls = tls ? 1 : 0;
    return 1;
}

void CDomeCtl2::Disconnect() {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    DisconnectLocked();
}

void CDomeCtl2::DisconnectLocked() {
    // The second test covers a session that exists while m_tls is still 0, as during Connect. TLS
    // is closed first, while its socket is still open.
    if (m_tls || m_security->IsConnected()) m_security->Close();
    if (m_socket != pc::kInvalidSocket) pc::SocketClose(m_socket);
    m_socket = pc::kInvalidSocket;
    m_tls = 0;
}

int CDomeCtl2::IsConnected() {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    return m_socket != pc::kInvalidSocket;
}

// Returns 0 for an over-long argument and then keeps the old path and header. An Authorization
// header is made only if both user and password are given; otherwise the old one is cleared.
int CDomeCtl2::SetBaseUrl(const char* path, const char* user, const char* password) {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    if (path && std::strlen(path) > kPathMax) return 0;
    bool credentials = user && password;
    if (credentials && (std::strlen(user) > kCredentialMax || std::strlen(password) > kCredentialMax)) return 0;
    std::snprintf(m_path, sizeof m_path, "%s", path ? path : "");
    m_authorization[0] = 0;
    if (credentials) {
        // Room for two credentials of full length, the colon and the terminating zero.
        char pair[2 * kCredentialMax + 2];
        int n = std::snprintf(pair, sizeof pair, "%s:%s", user, password);
        char* encoded = Base64Encode(pair, n);
        std::memset(pair, 0, sizeof pair);
        if (!encoded) return 0;
        // The line carries its own CRLF, so the request formats can insert it directly and an
        // empty string adds no blank line, which would end the headers early.
        std::snprintf(m_authorization, sizeof m_authorization, "Authorization: Basic %s\r\n", encoded);
        std::memset(encoded, 0, std::strlen(encoded));
        std::free(encoded);
    }
    return 1;
}

// GET puts the query in the URL after '?', POST sends it as the body with its length. Returns 0
// once a 2xx reply has arrived and -1 if formatting, sending or receiving fails; the socket stays
// open in either case.
int CDomeCtl2::DoPtzControl(const char* query, _HTTP_METHOD method) {
    if (method != HTTP_GET && method != HTTP_POST) return 0;
    std::lock_guard<std::recursive_mutex> l(m_lock);
    if (!query) query = "";
    int n;
    if (method == HTTP_GET)
        n = std::snprintf(m_request, sizeof m_request,
                          "GET %s?%s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%sConnection: Keep-Alive\r\n\r\n",
                          m_path, query, m_userAgent, m_host, m_authorization);
    else
        n = std::snprintf(m_request, sizeof m_request,
                          "POST %s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%sContent-Length: %d\r\n"
                          "Connection: Keep-Alive\r\n\r\n%s",
                          m_path, m_userAgent, m_host, m_authorization, static_cast<int>(std::strlen(query)), query);
    // snprintf returns the length it needed, so a value at or above the buffer size means the
    // request was cut off; it is not sent.
    if (n < 0 || n >= static_cast<int>(sizeof m_request)) return -1;
    m_requestLength = n;
    if (SendDataBL(m_request, n) != 0) return -1;
    return RecvData();
}

int CDomeCtl2::SendDataBL(const char* data, int length) {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    if (m_socket == pc::kInvalidSocket || length < 0) return -1;
    const void* out = data;
    uint32_t outLength = static_cast<uint32_t>(length);
    if (m_tls) {
        if (m_security->Encrypt(data, outLength, *m_encrypted) != 0) return -1;
        out = m_encrypted->GetData();
        outLength = m_encrypted->GetLength();
    }
    if (pc::SocketSendAll(m_socket, out, outLength, kTimeoutMs) != static_cast<int>(outLength)) return -1;
    // Updated only after the whole message has gone out, so a failed send does not count.
    m_lastSendTime.store(pc::Time());
    return 0;
}

int CDomeCtl2::RecvData() {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    if (m_socket == pc::kInvalidSocket) return -1;
    // Both buffers start empty, so bytes left from an earlier reply are not parsed as part of this
    // one.
    m_response->Assign(nullptr, 0);
    m_raw->Assign(nullptr, 0);
    for (;;) {
        if (m_raw->GetFreeSpace() < 1024 && !m_raw->EnsureSpace(m_raw->GetCapacity())) return -1;
        int got = pc::SocketRecv(m_socket, m_raw->GetWritePointer(), m_raw->GetFreeSpace());
        // A close by the peer (0) is also a failure, because a complete reply would already have
        // returned below.
        if (got <= 0) return -1;
        // The bytes already lie at the write pointer; this call only accounts for their length.
        m_raw->Append(nullptr, static_cast<uint32_t>(got));
        int r = 1;
        if (!m_tls) {
            if (!m_response->Append(m_raw->GetData(), m_raw->GetLength())) return -1;
            m_raw->Assign(nullptr, 0);
            r = ProcessRecv(reinterpret_cast<const char*>(m_response->GetData()), m_response->GetLength());
        } else {
            // One receive may bring several TLS messages or only part of one, so decryption
            // repeats until the reply is complete or the input runs out.
            while (r == 1 && m_raw->GetLength() > 0) {
                uint32_t remaining = 0;
                int d = m_security->Decrypt(m_raw->GetData(), m_raw->GetLength(), *m_response, &remaining);
                // The partial message stays in m_raw and is tried again after the next receive.
                if (d == CSecurity::kIncompleteMessage) break;
                if (d != 0) return -1;
                // Drops only what was consumed: with 500 bytes held and 120 remaining, the first
                // 380 go.
                m_raw->Remove(0, m_raw->GetLength() - remaining);
                r = ProcessRecv(reinterpret_cast<const char*>(m_response->GetData()), m_response->GetLength());
            }
        }
        if (r < 0) return -1;
        if (r == 0) return (m_lastStatus >= 200 && m_lastStatus <= 299) ? 0 : -1;
        // Bounds the encrypted bytes held while no complete message can be decrypted.
        if (m_raw->GetLength() > kResponseMax + 16384) return -1;
    }
}

// Returns 1 if more data is needed, 0 for a complete reply and -1 for one that is too large. It
// keeps no parse position: each call reads the accumulated text from the start.
int CDomeCtl2::ProcessRecv(const char* text, uint32_t length) {
    if (length > kResponseMax) return -1;
    int end = FindBytes(text, static_cast<int>(length), "\r\n\r\n", 4);
    if (end < 0) return 1;
    uint32_t headerLength = static_cast<uint32_t>(end) + 4;
    uint64_t contentLength = 0;
    bool hasLength = false;
    m_lastStatus = 0;
    for (uint32_t pos = 0; pos < static_cast<uint32_t>(end);) {
        const char* line = text + pos;
        uint32_t lineEnd = pos;
        while (lineEnd < static_cast<uint32_t>(end) && text[lineEnd] != '\r' && text[lineEnd] != '\n') ++lineEnd;
        size_t n = lineEnd - pos;
        // For "HTTP/1.1 200 OK" this skips to the first space and reads 200. Without such a line
        // the status stays 0, which RecvData treats as failure.
        if (StartsNoCase(line, n, "HTTP")) {
            size_t i = 0;
            while (i < n && line[i] != ' ') ++i;
            while (i < n && line[i] == ' ') ++i;
            int status = 0;
            for (; i < n && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i) status = status * 10 + (line[i] - '0');
            m_lastStatus = status;
        } else if (StartsNoCase(line, n, "Content-Length:")) {
            // 15 is the length of "Content-Length:".
            size_t i = 15;
            while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
            contentLength = 0;
            for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i) {
                contentLength = contentLength * 10 + static_cast<uint64_t>(line[i] - '0');
                // Checked after each digit, so a long number is refused before the multiplication
                // can overflow.
                if (contentLength > kResponseMax) return -1;
            }
            hasLength = true;
        }
        pos = lineEnd;
        while (pos < static_cast<uint32_t>(end) && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    }
    if (hasLength && headerLength + contentLength > kResponseMax) return -1;
    // With 120 header bytes and a Content-Length of 30, the reply is complete at 150 bytes.
    if (hasLength && length < headerLength + contentLength) return 1;
    return 0;
}

// Sends the current time as an ordinary GET. Unlike a plain DoPtzControl, a failure here also
// closes the connection, so later requests return -1 until Connect is called again.
int CDomeCtl2::DoKeepAlive() {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    char query[64];
    std::snprintf(query, sizeof query, "keepalive=%lld", static_cast<long long>(pc::Time()));
    int r = DoPtzControl(query, HTTP_GET);
    if (r != 0) DisconnectLocked();
    return r;
}
