// CHttpCommunicator: one persistent HTTP/1.1 connection per control object;
// short GET and POST requests with Basic authentication whose response
// bodies go to the notify window with sent (synchronous) messages.
// CHttpKeepAlive: the process-wide keep-alive registry, one thread that
// every 15 s asks each client silent for more than 15 s for a keep-alive.
// CHttpBaseCommunicator: the registry's client interface.
//
// Threads: the owner (the control's window thread) calls Connect,
// SetBaseUrl and SendRequest; the registry thread calls DoKeepAlive. One
// communicator's requests never overlap (a request lock); no message is sent
// with that lock or the registry lock held, and the registry calls
// DoKeepAlive outside its lock under a per-client guard that unregistering
// waits for (handling messages sent to the waiting thread meanwhile), so an
// owner destroying a communicator during its keep-alive cannot deadlock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "byte_buffer.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "security.h"

#pragma GCC visibility push(hidden) // linked into each client library, never exported

enum : uint32_t {
    WM_HTTP_RESPONSE = 1114,         // wParam the response text, lParam its length
    WM_HTTP_CLIENTS_COUNT = 1117,    // wParam the body, lParam its length ("get_clients")
    WM_HTTP_KEEPALIVE_FAILED = 1118, // wParam 1, lParam 0
    WM_HTTP_CLIPCOPY_SIZE = 1123,    // wParam the body, lParam its length ("get_clipcopy")
};

class CHttpBaseCommunicator {
public:
    // Sends one keep-alive: 0 on success, nonzero on failure.
    virtual int DoKeepAlive() = 0;
    // When a request was last sent completely (seconds since 1970, the clock's).
    std::atomic<int64_t> m_lastSendTime{0};

protected:
    ~CHttpBaseCommunicator() = default;
};

struct KeepAliveEntry;

class CHttpKeepAlive {
public:
    static constexpr uint32_t kPeriodMs = 15000;
    static constexpr int64_t kSilenceSeconds = 15;
    static constexpr uint32_t kStopWaitMs = 3000;

    explicit CHttpKeepAlive(CHttpBaseCommunicator* client);
    virtual ~CHttpKeepAlive();
    CHttpKeepAlive(const CHttpKeepAlive&) = delete;
    CHttpKeepAlive& operator=(const CHttpKeepAlive&) = delete;

    // Held by a client's DoKeepAlive while it sends its window a message:
    // the owner may then destroy the client (even from that message's
    // handler) without waiting for the keep-alive, which touches nothing of
    // the client after the send.
    class Notifying {
    public:
        explicit Notifying(const CHttpKeepAlive* registration);
        ~Notifying();
        Notifying(const Notifying&) = delete;
        Notifying& operator=(const Notifying&) = delete;

    private:
        std::shared_ptr<KeepAliveEntry> m_entry;
    };

private:
    std::shared_ptr<KeepAliveEntry> m_entry;
};

class CHttpCommunicator final : public CHttpBaseCommunicator {
public:
    static constexpr uint32_t kTextLimit = 128;     // host, path, authorization line (with NUL)
    static constexpr uint32_t kRequestLimit = 8192; // request text (with NUL)
    static constexpr uint32_t kSocketTimeoutMs = 10000;

    CHttpCommunicator();
    ~CHttpCommunicator();
    CHttpCommunicator(const CHttpCommunicator&) = delete;
    CHttpCommunicator& operator=(const CHttpCommunicator&) = delete;

    int Connect(const char* host, uint16_t port, bool useTls);
    void Disconnect();
    int IsConnected() const { return m_socket.load() != pc::kInvalidSocket; }
    // 1, or 0 when the path or the authorization line is too long (nothing stored).
    int SetBaseUrl(const char* path, const char* user, const char* password);
    // Method 0 GET (text is the query), 1 POST (text is the body); another
    // method returns 0 without sending. 0 when the response was handled, -1
    // when sending or receiving failed or the request is too long.
    int SendRequest(const char* text, int method);
    void SetNotifyWindow(pc::WindowHandle window) { m_notifyWindow.store(window); }
    int DoKeepAlive() override;

private:
    int RequestLocked(const char* text, int method, uint32_t* message, std::string* messageText);
    int ExamineLocked(uint32_t* message, std::string* messageText);
    void DispatchLocked(const char* body, uint32_t length, bool atOnce, uint32_t* message, std::string* messageText);
    void DisconnectLocked();
    void Notify(uint32_t message, const std::string& text);
    static void SendTo(pc::WindowHandle window, uint32_t message, const std::string& text);

    char m_host[kTextLimit] = {};
    uint16_t m_port = 80;
    std::atomic<pc::SockHandle> m_socket{pc::kInvalidSocket};
    char m_path[kTextLimit] = {};
    char m_authorization[kTextLimit] = {};
    char m_userAgent[kTextLimit] = "CHttpCommunicator";
    char m_requestText[kRequestLimit] = {};
    bool m_dead = false;
    CHttpKeepAlive* m_keepAlive = nullptr;
    bool m_tlsOn = false;
    CSecurity* m_security = nullptr;
    CByteBuffer* m_record = nullptr;
    CByteBuffer* m_response = nullptr;
    CByteBuffer* m_raw = nullptr;
    std::atomic<pc::WindowHandle> m_notifyWindow{nullptr};
    uint32_t m_pendingTotal = 0;
    uint32_t m_headerLength = 0;
    std::mutex m_requestLock;
    std::atomic<bool> m_closing{false};
};

#pragma GCC visibility pop
