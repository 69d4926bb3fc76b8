// RTP/RTCP port pairs (see port_pair.h).
#include "port_pair.h"

#include <netinet/in.h>

#include <cstring>

// Binds one UDP socket to all local addresses. A failure at any step returns kInvalidSocket with
// nothing left open, so the caller closes only handles it was given.
pc::SockHandle CreateSocketUDP(std::uint16_t port, bool multicast)
{
    pc::SockHandle s = pc::SocketOpen(SOCK_DGRAM);
    if (s == pc::kInvalidSocket)
        return s;
    if (multicast)
        pc::SocketSetReuseAddress(s, true);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (pc::SocketBind(s, a) != 0) {
        pc::SocketClose(s);
        return pc::kInvalidSocket;
    }
    return s;
}

int AllocatePortPair(pc::PortCounter* counter, std::uint16_t* port, bool multicast, pc::SockHandle* rtp,
                     pc::SockHandle* rtcp)
{
    // The lock spans the counter's read and write, so two processes cannot pick the same pair in
    // between.
    counter->Lock();
    std::uint16_t requested = *port;
    std::uint32_t next = counter->Read();
    int ok = 0;
    std::uint16_t pair = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Keeps pair + 1 within 16 bits: a counter of 65532 or 1000 restarts at 8000.
        if (next > 65530 || next < 1024)
            next = 8000;
        pair = multicast ? requested : static_cast<std::uint16_t>(next);
        pc::SockHandle a = CreateSocketUDP(pair, multicast);
        pc::SockHandle b = a == pc::kInvalidSocket ? pc::kInvalidSocket
                                                   : CreateSocketUDP(static_cast<std::uint16_t>(pair + 1), multicast);
        if (a == pc::kInvalidSocket || b == pc::kInvalidSocket) {
            // The first port was bound but the second was not; a pair counts only whole, so the
            // first is given back.
            if (a != pc::kInvalidSocket)
                pc::SocketClose(a);
            next += 2;
            continue;
        }
        pc::SocketSetRecvBuffer(a, kRtpReceiveBuffer);
        *rtp = a;
        *rtcp = b;
        ok = 1;
        break;
    }
    // A counter of 8000 yields ports 8000 and 8001 and stores 8002.
    if (ok && !multicast) {
        *port = pair;
        counter->Write(static_cast<std::uint16_t>(pair + 2));
    }
    counter->Unlock();
    return ok;
}
