// Asynchronous TCP connects that report to a message target.
//
// In place of a socket whose connect events arrive at a hidden window as a
// private message (WSAAsyncSelect), an AsyncConnector starts a non-blocking
// connect and the layer's connect watcher posts the result straight to the
// target: message kAsyncSocketMessage (1025) with wParam = the slot given to
// Connect and lParam = kFdConnect | error << 16 (WSAMAKESELECTREPLY), error 0
// on success, else the Winsock number (10061 refused, 10060 when the time
// limit passed, ...). The target is a window, or a thread when the window is
// null. A connect that fails at once (refused on loopback) is reported the
// same way, never by Connect's result. The calling thread need not pump
// messages for its connects.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/base.h"
#include "platform/message.h"
#include "platform/socket.h"

namespace pc {

constexpr std::uint32_t kAsyncSocketMessage = kWmUser + 1; // 1025
constexpr std::uint32_t kFdRead = 1;
constexpr std::uint32_t kFdWrite = 2;
constexpr std::uint32_t kFdClose = 32;
constexpr std::uint32_t kFdConnect = 16;

// WSAMAKESELECTREPLY, WSAGETSELECTEVENT, WSAGETSELECTERROR.
constexpr LParam MakeSelectReply(std::uint32_t event, int error)
{
    return static_cast<LParam>((event & 0xFFFFu) | (static_cast<std::uint32_t>(error) << 16));
}
constexpr std::uint32_t SelectEvent(LParam l)
{
    return static_cast<std::uint32_t>(l) & 0xFFFFu;
}
constexpr int SelectError(LParam l)
{
    return static_cast<int>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFFu);
}

class AsyncConnector {
public:
    AsyncConnector();
    ~AsyncConnector(); // Close()
    AsyncConnector(const AsyncConnector&) = delete;
    AsyncConnector& operator=(const AsyncConnector&) = delete;

    // Create(SOCK_STREAM): a new socket with SO_LINGER on, 0 s. False when the
    // socket cannot be made.
    bool Create();

    // Resolves the host (dotted or by name), starts the connect and arms the
    // watcher. False (last error 10022 for a name that does not resolve) when
    // nothing was started; no message follows then. timeoutMs bounds the
    // connect (the synchronous path's 30 s by default).
    bool Connect(const char* host, std::uint16_t port, WindowHandle targetWindow, ThreadId targetThread,
                 std::int32_t slot, std::uint32_t timeoutMs = kDefaultConnectTimeoutMs);

    // Hands the socket to the caller and stops the watcher (no message after
    // Detach returns); kInvalidSocket when there is none.
    SockHandle Detach();
    // Closes the socket (if still owned) and stops the watcher.
    void Close();

    // The address being connected while the socket is open, else zeros.
    sockaddr_in GetPeerAddress() const;
    SockHandle socket() const { return socket_; }
    std::int32_t slot() const { return slot_; }

private:
    void Disarm();
    SockHandle socket_ = kInvalidSocket;
    sockaddr_in peer_{};
    std::int32_t slot_ = -1;
    std::uint64_t watchId_ = 0;
};

} // namespace pc
