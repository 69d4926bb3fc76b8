/*
 * Runs one asynchronous connect through a connector: Create must succeed before Connect will start
 * anything, and after Detach or Close it must be called again.
 */
#include "async_client_socket.h"

#include <cstring>

int CAsyncClientSocket::Create()
{
    if (created_)
        return 1;
    created_ = connector_.Create();
    return created_ ? 1 : 0;
}

int CAsyncClientSocket::Connect(const char* hostName, std::uint16_t portNumber, LiveWindow targetWindow,
                                std::uint32_t targetThread, std::int32_t cookieValue, int directionValue,
                                std::uint32_t timeoutMs)
{
    if (!created_ || !hostName || !*hostName)
        return 0;
    if (!connector_.Connect(hostName, portNumber, targetWindow, targetThread, cookieValue, timeoutMs)) {
        // Back to the idle value, so no cookie from an earlier attempt remains; created_ stays
        // set, so Connect can be called again.
        cookie = -1;
        return 0;
    }
    cookie = cookieValue;
    direction = directionValue;
    return 1;
}

pc::SockHandle CAsyncClientSocket::Detach()
{
    created_ = false;
    return connector_.Detach();
}

void CAsyncClientSocket::Close()
{
    connector_.Close();
    created_ = false;
}

sockaddr_in CAsyncClientSocket::GetPeerAddress() const
{
    return connector_.GetPeerAddress();
}
