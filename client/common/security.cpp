// The TLS channel. OpenSSL runs over two memory BIOs: the handshake and the
// close notification go straight to the socket, application records pass
// through the owner's buffers. Records are framed here (5-byte header), so
// one Decrypt hands OpenSSL exactly one record and the owner keeps the rest.
#include "security.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>

#include "byte_buffer.h"
#include "debug_trace.h"

namespace {

// The size of one receive, not a limit on the handshake: a longer flight arrives over several
// turns of the loop in Connect.
constexpr uint32_t kHandshakeBuffer = 65536;
constexpr uint32_t kMaxRecord = 16384 + 2048; // largest TLS 1.2 ciphertext
constexpr uint32_t kSendTimeoutMs = 10000;
// Bounds the rounds in Connect, so that a server which keeps sending bytes without completing the
// handshake cannot keep the loop going forever.
constexpr int kMaxHandshakeSteps = 1000;

// Guards the three paths below. Connect copies them under the lock, so a change reaches the next
// Connect and leaves running channels as they are.
std::mutex g_settingsLock;
std::string g_caFile;
std::string g_certFile;
std::string g_keyFile;

// Empties OpenSSL's error queue, which belongs to the calling thread. Entries left behind could
// make a later SSL_get_error report a failure of an earlier call.
void TraceOpenSslErrors(const char* what)
{
    unsigned long e;
    char text[256];
    bool any = false;
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, text, sizeof text);
        DebugTrace("CSecurity: %s: %s\n", what, text);
        any = true;
    }
    if (!any)
        DebugTrace("CSecurity: %s\n", what);
}

bool IsAddressLiteral(const char* name)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two forms.
    unsigned char addr[16];
    return inet_pton(AF_INET, name, addr) == 1 || inet_pton(AF_INET6, name, addr) == 1;
}

} // namespace

CSecurity::CSecurity() = default;

CSecurity::~CSecurity()
{
    // May still send the close notification, so the owner should close the socket only after this
    // object is gone or closed.
    Close();
}

void CSecurity::SetCaFile(const char* path)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_caFile = path ? path : "";
}

void CSecurity::SetClientCertificate(const char* certFile, const char* keyFile)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_certFile = certFile ? certFile : "";
    // Without a key file the private key is expected in the certificate's own file.
    g_keyFile = keyFile ? keyFile : (certFile ? certFile : "");
}

// Moves everything OpenSSL has written to m_out onto the socket, block by block: 20000 pending
// bytes go out as 16384 and 3616. A block has left m_out once it is read, so after a failed send
// the record stream has a gap and the callers report failure.
int CSecurity::FlushOutput()
{
    unsigned char block[16384];
    while (BIO_ctrl_pending(m_out) > 0) {
        int n = BIO_read(m_out, block, sizeof block);
        if (n <= 0)
            break;
        if (pc::SocketSendAll(m_socket, block, static_cast<size_t>(n), kSendTimeoutMs) != n)
            return -1;
    }
    return 0;
}

// Returns the object to its unconnected state without sending anything. The socket handle is only
// forgotten, not closed; that stays with the owner.
void CSecurity::Release()
{
    if (m_ssl)
        SSL_free(m_ssl); // frees both BIOs
    m_ssl = nullptr;
    m_in = m_out = nullptr;
    m_connected = false;
    m_pending.clear();
    m_socket = pc::kInvalidSocket;
}

int CSecurity::Connect(pc::SockHandle socket, const char* serverName)
{
    // Lets the object be used again: an earlier channel is shut down before the new socket takes
    // its place.
    Close();
    if (socket == pc::kInvalidSocket)
        return 0;
    if (!serverName || !*serverName) {
        DebugTrace("CSecurity: no server name to verify the certificate against\n");
        return 0;
    }
    std::string caFile, certFile, keyFile;
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        caFile = g_caFile;
        certFile = g_certFile;
        keyFile = g_keyFile;
    }

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        TraceOpenSslErrors("no TLS context");
        return 0;
    }
    // A client does not insist on a valid chain by default; with this flag a failed verification
    // ends the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int trusted = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                 : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    if (trusted != 1) {
        TraceOpenSslErrors(caFile.empty() ? "cannot load the system CAs" : "cannot load the CA file");
        SSL_CTX_free(ctx);
        return 0;
    }
    // The certificate goes first because loading the key then also checks that the two belong
    // together.
    if (!certFile.empty() && (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
                              SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
        TraceOpenSslErrors("cannot load the client certificate");
        SSL_CTX_free(ctx);
        return 0;
    }
    m_ssl = SSL_new(ctx);
    SSL_CTX_free(ctx); // the channel holds its own reference
    if (!m_ssl) {
        TraceOpenSslErrors("no TLS channel");
        return 0;
    }
    m_socket = socket;

    bool nameOk;
    // An address is matched against the IP entries of the certificate and sent without SNI, which
    // carries host names only. For a host name, a wildcard in the certificate must stand for a
    // whole label.
    if (IsAddressLiteral(serverName)) {
        nameOk = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), serverName) == 1;
    } else {
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        nameOk = SSL_set1_host(m_ssl, serverName) == 1 && SSL_set_tlsext_host_name(m_ssl, serverName) == 1;
    }
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio the two BIOs do not belong to m_ssl, so they are freed here and cleared
    // before Release, which frees m_ssl alone.
    if (!nameOk || !m_in || !m_out) {
        if (m_in)
            BIO_free(m_in);
        if (m_out)
            BIO_free(m_out);
        m_in = m_out = nullptr;
        TraceOpenSslErrors("cannot set up the channel");
        Release();
        return 0;
    }
    BIO_set_mem_eof_return(m_in, -1); // an empty input asks for more, it is no end
    BIO_set_mem_eof_return(m_out, -1);
    // From here on SSL_free in Release frees both BIOs as well.
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_connect_state(m_ssl);

    std::vector<unsigned char> received(kHandshakeBuffer);
    // Each turn lets OpenSSL go as far as it can, sends what it produced, and feeds it the next
    // bytes from the server. The first turn has no input, so it yields the client's opening
    // message and asks for more.
    for (int step = 0;; ++step) {
        int r = SSL_do_handshake(m_ssl);
        // Flushed before the result is looked at: a successful last step can leave the client's
        // final message in m_out, and a failed one the alert that tells the server why.
        if (FlushOutput() != 0) {
            DebugTrace("CSecurity: handshake send to %s failed\n", serverName);
            Release();
            return 0;
        }
        if (r == 1)
            break;
        int err = SSL_get_error(m_ssl, r);
        if (err != SSL_ERROR_WANT_READ || step >= kMaxHandshakeSteps) {
            // The verification result names the exact certificate problem, where the error queue
            // tells only that verification failed.
            long verify = SSL_get_verify_result(m_ssl);
            if (verify != X509_V_OK)
                DebugTrace("CSecurity: certificate of %s refused: %s\n", serverName,
                           X509_verify_cert_error_string(verify));
            TraceOpenSslErrors("handshake failed");
            Release();
            return 0;
        }
        int n = pc::SocketRecv(m_socket, received.data(), received.size());
        if (n <= 0) {
            DebugTrace("CSecurity: %s closed or stalled during the handshake\n", serverName);
            Release();
            return 0;
        }
        BIO_write(m_in, received.data(), n);
    }
    // Bytes after the server's last handshake record already belong to the
    // application stream: they come first in the next Decrypt.
    size_t left = BIO_ctrl_pending(m_in);
    // OpenSSL reads record by record unless read-ahead is turned on, so the surplus is still in
    // m_in. It is taken out so that Decrypt can frame it like other input.
    m_pending.resize(left);
    if (left > 0 && BIO_read(m_in, m_pending.data(), static_cast<int>(left)) != static_cast<int>(left)) {
        Release();
        return 0;
    }
    m_connected = true;
    return 1;
}

int CSecurity::Encrypt(const void* data, uint32_t length, CByteBuffer& out)
{
    if (!m_connected)
        return kErrorStatus;
    // A memory BIO grows as needed, so the write does not stop halfway. A block of 20000 bytes
    // becomes two records, as one holds at most 16384 plain bytes; an empty block skips the write.
    if (length > 0 && SSL_write(m_ssl, data, static_cast<int>(length)) != static_cast<int>(length)) {
        TraceOpenSslErrors("encryption failed");
        return kErrorStatus;
    }
    size_t size = BIO_ctrl_pending(m_out);
    if (!out.Assign(nullptr, 0) || !out.EnsureSpace(static_cast<uint32_t>(size) + 1))
        return kErrorStatus;
    int n = size > 0 ? BIO_read(m_out, out.GetWritePointer(), static_cast<int>(size)) : 0;
    if (n < 0 || static_cast<size_t>(n) != size || !out.Append(nullptr, static_cast<uint32_t>(n)))
        return kErrorStatus;
    return 0;
}

int CSecurity::Decrypt(const void* data, uint32_t length, CByteBuffer& out, uint32_t* remaining)
{
    // Preset for the early returns: nothing of data has been consumed, so the owner must offer the
    // same bytes again, with more behind them.
    if (remaining)
        *remaining = length;
    if (!m_connected)
        return kErrorStatus;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t n = length;
    std::vector<unsigned char> joined;
    // Bytes left over from the handshake came earlier on the wire, so they go in front of data.
    // They stay in m_pending until a whole record is there.
    if (!m_pending.empty()) {
        joined.reserve(m_pending.size() + length);
        joined.insert(joined.end(), m_pending.begin(), m_pending.end());
        if (length > 0)
            joined.insert(joined.end(), p, p + length);
        p = joined.data();
        n = joined.size();
    }
    if (n < 5)
        return kIncompleteMessage;
    // The length is big-endian and excludes the header: bytes 01 2C mean 300, so the whole record
    // takes 305. An oversized length is refused at once instead of waiting for bytes to fill it.
    uint32_t recordLength = (static_cast<uint32_t>(p[3]) << 8) | p[4];
    if (recordLength > kMaxRecord) {
        DebugTrace("CSecurity: record of %u bytes refused\n", recordLength);
        return kErrorStatus;
    }
    size_t whole = 5 + static_cast<size_t>(recordLength);
    if (n < whole)
        return kIncompleteMessage;
    if (BIO_write(m_in, p, static_cast<int>(whole)) != static_cast<int>(whole))
        return kErrorStatus;

    size_t rest = n - whole;
    // With 30 pending bytes, 100 in data and a record of 50, rest is 80: the pending bytes are
    // used up and 80 of data remain. With 60 pending, 10 in data and a record of 40, rest is 30:
    // the last 20 pending bytes stay and all 10 of data remain.
    if (rest <= length) {
        m_pending.clear();
        if (remaining)
            *remaining = static_cast<uint32_t>(rest);
    } else {
        // The record ended inside the handshake's left-over bytes.
        m_pending.erase(m_pending.begin(), m_pending.end() - static_cast<long>(rest - length));
        if (remaining)
            *remaining = length;
    }

    unsigned char plain[16384];
    // Reads until OpenSSL asks for more input. A record without application data, such as a
    // session ticket, gets there on the first read and appends nothing.
    for (;;) {
        int r = SSL_read(m_ssl, plain, sizeof plain);
        if (r > 0) {
            if (!out.Append(plain, static_cast<uint32_t>(r)))
                return kErrorStatus;
            continue;
        }
        int err = SSL_get_error(m_ssl, r);
        if (err == SSL_ERROR_WANT_READ)
            break; // the record is used up
        if (err == SSL_ERROR_ZERO_RETURN)
            return kContextExpired;
        TraceOpenSslErrors("decryption failed");
        return kErrorStatus;
    }
    // Answers OpenSSL owes the server (key updates) go out at once.
    if (FlushOutput() != 0)
        return kErrorStatus;
    return 0;
}

void CSecurity::Close()
{
    if (m_connected && m_ssl) {
        // Writes the notification into m_out only. It is sent without waiting for the server's
        // own, so closing does not depend on an answer.
        SSL_shutdown(m_ssl);
        unsigned char block[1024];
        int n = BIO_read(m_out, block, sizeof block);
        if (n > 0)
            pc::SocketSend(m_socket, block, static_cast<size_t>(n)); // failures ignored
    }
    Release();
}
