// CSecurity: the TLS client channel of one connected socket (OpenSSL 3 over
// memory BIOs, so the owner keeps the record-level contract: it encrypts a
// block into one buffer, and decrypts the record at the front of what it has
// received, keeping the bytes that follow for the next call).
//
// The server's certificate is always verified: the chain to the system's
// default CAs, or to the CA file the application names (a process-wide
// setting), and the host name or IP address the owner connected to. A client
// certificate is offered only when the server asks and one is configured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

#pragma GCC visibility push(hidden) // linked into each client library, never exported

class CByteBuffer;
struct ssl_st;
struct bio_st;

class CSecurity {
public:
    // Decrypt results besides 0 and the error statuses.
    static constexpr int kIncompleteMessage = 234;   // the bytes do not yet hold a whole record
    static constexpr int kContextExpired = 590615;   // the server closed the channel
    static constexpr int kErrorStatus = -2146893018; // any other failure (0x80090326)

    CSecurity();
    virtual ~CSecurity();
    CSecurity(const CSecurity&) = delete;
    CSecurity& operator=(const CSecurity&) = delete;

    // The handshake on a connected socket for serverName (a host name, sent
    // as SNI, or an IP address). 1 when the channel is ready, 0 on any failure
    // (the reason goes to the debug output).
    int Connect(pc::SockHandle socket, const char* serverName);
    // Encrypts the block into out (Assign: out holds exactly the records).
    int Encrypt(const void* data, uint32_t length, CByteBuffer& out);
    // Decrypts the record at the front of data (after any bytes the handshake
    // left over) and appends its plain bytes to out; *remaining is the count
    // of data's bytes after that record. 0 (also for a record without
    // application data), kIncompleteMessage, kContextExpired, or kErrorStatus.
    int Decrypt(const void* data, uint32_t length, CByteBuffer& out, uint32_t* remaining);
    // Sends the close notification when connected, then frees everything;
    // safe to call more than once and after a failed Connect.
    void Close();
    bool IsConnected() const { return m_connected; }

    // Process-wide trust and client identity; null or "" returns to the
    // default (system CAs; no client certificate).
    static void SetCaFile(const char* path);
    static void SetClientCertificate(const char* certFile, const char* keyFile);

private:
    int FlushOutput();
    void Release();

    pc::SockHandle m_socket = pc::kInvalidSocket;
    ssl_st* m_ssl = nullptr;
    bio_st* m_in = nullptr;  // network bytes towards OpenSSL (owned by m_ssl)
    bio_st* m_out = nullptr; // OpenSSL's bytes towards the network (owned by m_ssl)
    bool m_connected = false;
    std::vector<unsigned char> m_pending; // received bytes not yet offered to OpenSSL
};

#pragma GCC visibility pop
