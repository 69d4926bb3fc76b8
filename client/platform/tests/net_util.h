// Loopback helpers of the layer's tests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/socket.h"

namespace pctest {

inline sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP listener on 127.0.0.1 with a free port.
struct Listener {
    pc::SockHandle s = pc::kInvalidSocket;
    std::uint16_t port = 0;
    explicit Listener(int backlog = 16)
    {
        s = pc::SocketOpen(SOCK_STREAM);
        pc::SocketSetReuseAddress(s, true);
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(pc::SocketBind(s, a), 0);
        EXPECT_EQ(pc::SocketListen(s, backlog), 0);
        sockaddr_in bound{};
        pc::SocketLocalAddress(s, &bound);
        port = ntohs(bound.sin_port);
    }
    ~Listener() { pc::SocketClose(s); }
    pc::SockHandle Accept() { return pc::SocketAccept(s, nullptr); }
};

// A port on which nothing listens: bound once, then closed.
inline std::uint16_t ClosedPort()
{
    pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
    sockaddr_in a = Loopback(0);
    pc::SocketBind(s, a);
    sockaddr_in bound{};
    pc::SocketLocalAddress(s, &bound);
    pc::SocketClose(s);
    return ntohs(bound.sin_port);
}

// A connected pair over loopback: client (ours) and server (the accepted end).
struct Pair {
    Listener l;
    pc::SockHandle client = pc::kInvalidSocket;
    pc::SockHandle server = pc::kInvalidSocket;
    Pair()
    {
        client = pc::SocketOpen(SOCK_STREAM);
        EXPECT_EQ(pc::SocketConnect(client, Loopback(l.port), 5000), 0);
        server = l.Accept();
        EXPECT_NE(server, pc::kInvalidSocket);
    }
    ~Pair()
    {
        pc::SocketClose(client);
        pc::SocketClose(server);
    }
};

} // namespace pctest
