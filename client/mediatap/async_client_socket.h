// CAsyncClientSocket: one asynchronous connect of a slot (internal).
//
// The layer's AsyncConnector starts the connect and posts message 1025
// (wParam the cookie given to Connect, lParam 16 | error << 16) to the
// target window or thread; no hidden window is made.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "live_types.h"
#include "platform/async_connect.h"

class CAsyncClientSocket {
public:
    CAsyncClientSocket() = default;
    ~CAsyncClientSocket() { Close(); }
    CAsyncClientSocket(const CAsyncClientSocket&) = delete;
    CAsyncClientSocket& operator=(const CAsyncClientSocket&) = delete;

    // A new TCP socket (linger on, 0 s); 0 when it cannot be made.
    int Create();
    // Starts the connect towards host:port; the result goes to targetWindow, or
    // to targetThread when the window is null, with wParam = cookie. 0 when
    // nothing was started (a name that does not resolve leaves 10022).
    int Connect(const char* hostName, std::uint16_t portNumber, LiveWindow targetWindow, std::uint32_t targetThread,
                std::int32_t cookie, int directionValue, std::uint32_t timeoutMs = pc::kDefaultConnectTimeoutMs);
    // The socket, handed to the caller; no message after this returns.
    pc::SockHandle Detach();
    void Close();
    sockaddr_in GetPeerAddress() const;

    std::string host; // url text (host and path)
    std::string user;
    std::string password;
    std::uint16_t port = 0;
    LIVE_CONNECTION_METHOD method = LIVE_CONNECTION_METHOD(0);
    _IStreamReceiver* receiver = nullptr;
    int direction = 1;
    std::int32_t cookie = -1;

private:
    pc::AsyncConnector connector_;
    bool created_ = false;
};
